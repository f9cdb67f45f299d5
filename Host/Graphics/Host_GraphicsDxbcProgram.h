// The decoded form of a bytecode program (internal to the interpreter): operands and
// instructions read once from the tokens, with jump targets of the flow control resolved.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host/Graphics/Host_GraphicsDxbc.h"
#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx {

constexpr int kDxbcRegisters = 32;       // input and output registers
constexpr int kDxbcVaryingRegisters = kMaxVaryings / 4;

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

// Decodes a whole container; false with *reason.
bool Dxbc_Decode(bool vertexStage, const uint8_t* code, size_t size, DxProgram* out, std::string* reason);
// Runs a decoded program (Host_GraphicsDxbcRun.cpp).
std::unique_ptr<ShaderProgram> Dxbc_MakeProgram(DxProgram program);

}  // namespace hostgfx
