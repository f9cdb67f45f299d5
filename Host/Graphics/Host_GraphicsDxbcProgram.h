// The decoded form of a bytecode program (internal to the interpreter): operands and
// instructions read once from the tokens, with jump targets of the flow control resolved;
// then the form the interpreter runs, over a register file of four lanes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Host/Graphics/Host_GraphicsDxbc.h"
#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx {

constexpr int kDxbcRegisters = 32;       // input and output registers
constexpr int kDxbcVaryingRegisters = kMaxVaryings / 4;
// Instructions one invocation may run: a loop that never ends stops here, the same way
// every time.
constexpr uint32_t kDxbcStepBudget = 1u << 16;

struct DxOperand {
  uint8_t type = OPD_NULL;
  bool neg = false, abs = false;
  uint8_t mask = 0xF;                     // destination write mask
  uint8_t swz[4] = {0, 1, 2, 3};
  uint32_t reg = 0;                       // register, slot or array
  uint32_t elem = 0;                      // second index (constant buffer row, array element)
  int16_t relReg = -1;                    // temp holding a relative part of the last index
  uint8_t relComp = 0;
  uint32_t imm[4] = {0, 0, 0, 0};
};

struct DxInst {
  uint16_t op = 0;
  bool sat = false, nonzero = false;
  uint8_t nsrc = 0, ndst = 0;
  uint32_t flags = 0;                     // opcode-specific bits 11..23 (resinfo's return type)
  int32_t target = -1;                    // if: else or endif; else: endif; loop: after endloop;
                                          // endloop: loop body start; break/continue: loop's endloop
  DxOperand dst[2];
  DxOperand src[4];
};

struct DxProgram {
  bool vertex = false;
  uint32_t temps = 0;
  struct Array { uint32_t base = 0, size = 0; };
  std::vector<Array> arrays;              // indexable temps x#, laid out one after the other
  uint32_t arrayWords = 0;                // 4 words per element
  std::vector<uint32_t> icb;
  std::vector<DxInst> code;
  std::vector<ShaderInput> inputs;        // vertex: in register order of `inputRegs`
  std::vector<uint32_t> inputRegs;
  int positionOut = -1;                   // vertex: the output register of SV_Position
  int positionIn = -1;                    // pixel: the input register of SV_Position
  int varyingRegs = 0;                    // vertex: output registers passed on
  uint32_t outputMask = 0;                // pixel: render targets written
};

// The register file the interpreter runs on is made of slots: one slot is one component of
// one register in all four lanes (the pixels of a quad, or one vertex in lane 0), so an
// instruction reads and writes each component of a quad at once. Slots lie in this order:
// temps, indexable temps (4 per element), inputs, outputs.
enum DxSrcKind : uint8_t {
  SRC_FILE,      // slots of the register file, the swizzle applied (slot[c])
  SRC_LANES,     // a value known at load (immediates, the immediate constant buffer), spread
  SRC_CB,        // a constant buffer row (relative index per lane when relSlot >= 0)
  SRC_ICB,       // the immediate constant buffer with a relative index
  SRC_ARRAY,     // an indexable temp element
};
enum DxDstKind : uint8_t { DST_NONE, DST_FILE, DST_ARRAY };

struct DxSrc {
  uint8_t kind = SRC_LANES;
  bool abs = false, neg = false, intMod = false;   // intMod: abs/neg of integers, not of floats
  uint8_t swz[4] = {0, 1, 2, 3};
  uint32_t slot[4] = {0, 0, 0, 0};
  uint32_t reg = 0, elem = 0;                     // buffer or array, and row or element
  int32_t relSlot = -1;                           // slot of the relative part of the index
  alignas(16) uint32_t lanes[4][4] = {};          // SRC_LANES, modifiers applied
};

struct DxDst {
  uint8_t kind = DST_NONE;
  uint8_t mask = 0;
  uint32_t slot = 0;                              // DST_FILE: slot of component x
  uint32_t reg = 0, elem = 0;                     // DST_ARRAY
  int32_t relSlot = -1;
};

struct DxOp {
  uint16_t op = 0;
  bool nonzero = false;
  bool saturate = false;                          // _sat on an instruction with a float result
  uint8_t nsrc = 0;
  uint8_t comps = 0;                              // destination components worked out
  uint8_t tex = 0, smp = 0;                       // texture and sampler slots
  uint8_t texSwz[4] = {0, 1, 2, 3};
  uint32_t flags = 0;
  int32_t target = -1;
  // The result may be worked out straight into the register file when every lane runs: one
  // destination in the file, no _sat, and no component written before another reads it.
  bool direct = false;
  int16_t mulBy = -1;                             // sample: DxLanes::fused source it is multiplied by
  // The next instruction is "and" over this one's destination and a uniform (its source
  // zeroedBy): where the uniform is 0 in the and's components, this result is overwritten by
  // zeros and need not be worked out. zeroTested: the instruction after the and is a discard
  // testing one of those zeros.
  int8_t zeroedBy = -1;
  bool zeroTested = false;
  DxDst dst[2];
  DxSrc src[4];
};

struct DxLanes {
  std::vector<DxOp> code;
  uint32_t tSlot = 0, xSlot = 0, vSlot = 0, oSlot = 0, slots = 0;
  uint32_t inRegs = 0, outRegs = 0;               // input and output registers the file holds
  // Pixel stages: the runs [first, end) of slots outside the varyings passed in that a fresh
  // register file must zero, the others being written before anything reads them.
  std::vector<std::pair<uint32_t, uint32_t>> zeroRuns;
  // Sources of a mul folded into the sample before it ("sample r, ...; mul r, r, v"): the
  // sample multiplies by one of these and the mul becomes a nop.
  std::vector<DxSrc> fused;
  // Pixel stages: the first of the four slots colour t is read from after a run (the output
  // register's, or the temp a final "mov o, r" copied, that mov then being a nop).
  uint32_t result[kMaxTargets] = {};
};

// Decodes a whole container; false with *reason.
bool Dxbc_Decode(bool vertexStage, const uint8_t* code, size_t size, DxProgram* out, std::string* reason);
// The four-lane form of a decoded program (Host_GraphicsDxbcLower.cpp).
DxLanes Dxbc_Lower(const DxProgram& program);
// Runs a decoded program (Host_GraphicsDxbcRun.cpp).
std::unique_ptr<ShaderProgram> Dxbc_MakeProgram(DxProgram program);

}  // namespace hostgfx
