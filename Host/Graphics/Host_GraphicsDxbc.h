// Direct3D shader model 4/5 bytecode as this device reads it: the container's chunk tags,
// the token numbers of the instructions, operands and declarations the interpreter runs,
// their names (the assembler writes the same numbers from the same table), and the
// interpreter that SetBytecodeInterpreter installs.
//
// Container: "DXBC", 16 checksum bytes (not checked), u32 1, u32 total size, u32 chunk
// count, one u32 offset per chunk; a chunk is a tag, a u32 size and its bytes. Signatures
// (ISGN/OSGN 24-byte elements, OSG5 28 with the stream first, ISG1/OSG1 32 with the stream
// first and the precision last): u32 count, u32 8, elements {name offset from the chunk's
// data, semantic index, system value, component type, register, mask byte, used mask byte}.
// Program (SHDR/SHEX): a version token (minor in bits 0-3, major 4-7, kind in 16-31: 0 pixel,
// 1 vertex), the length in words, then instructions: an opcode token (opcode in bits 0-10,
// length in 24-30, extended-token flag in 31; _sat in bit 13; the "nonzero" test in bit 18)
// followed by operands: a token (component count 0-1, selection mode 2-3, mask / swizzle /
// select-1 from bit 4, type 12-19, index dimension 20-21, index forms 22-24, 25-27, 28-30,
// extended-token flag 31), then per index an immediate word and/or a relative operand.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Host/Graphics/Host_Graphics.h"

namespace hostgfx {

enum DxbcOpcode : uint32_t {
  OP_ADD = 0, OP_AND = 1, OP_BREAK = 2, OP_BREAKC = 3, OP_CONTINUE = 7, OP_CONTINUEC = 8, OP_DERIV_RTX = 11,
  OP_DERIV_RTY = 12, OP_DISCARD = 13, OP_DIV = 14, OP_DP2 = 15, OP_DP3 = 16, OP_DP4 = 17, OP_ELSE = 18,
  OP_ENDIF = 21, OP_ENDLOOP = 22, OP_EQ = 24, OP_EXP = 25, OP_FRC = 26, OP_FTOI = 27, OP_FTOU = 28, OP_GE = 29,
  OP_IADD = 30, OP_IF = 31, OP_IEQ = 32, OP_IGE = 33, OP_ILT = 34, OP_IMAX = 36, OP_IMIN = 37, OP_INE = 39,
  OP_INEG = 40, OP_ISHL = 41, OP_ISHR = 42, OP_ITOF = 43, OP_LD = 45, OP_LOG = 47, OP_LOOP = 48, OP_LT = 49,
  OP_MAD = 50, OP_MIN = 51, OP_MAX = 52, OP_CUSTOMDATA = 53, OP_MOV = 54, OP_MOVC = 55, OP_MUL = 56, OP_NE = 57,
  OP_NOP = 58, OP_NOT = 59, OP_OR = 60, OP_RESINFO = 61, OP_RET = 62, OP_RETC = 63, OP_ROUND_NE = 64,
  OP_ROUND_NI = 65, OP_ROUND_PI = 66, OP_ROUND_Z = 67, OP_RSQ = 68, OP_SAMPLE = 69, OP_SAMPLE_L = 72,
  OP_SAMPLE_B = 74, OP_SQRT = 75, OP_SINCOS = 77, OP_ULT = 79, OP_UGE = 80, OP_UMAX = 83, OP_UMIN = 84,
  OP_USHR = 85, OP_UTOF = 86, OP_XOR = 87,
  OP_DCL_RESOURCE = 88, OP_DCL_CONSTANT_BUFFER = 89, OP_DCL_SAMPLER = 90, OP_DCL_INPUT = 95, OP_DCL_INPUT_SGV = 96,
  OP_DCL_INPUT_SIV = 97, OP_DCL_INPUT_PS = 98, OP_DCL_INPUT_PS_SGV = 99, OP_DCL_INPUT_PS_SIV = 100,
  OP_DCL_OUTPUT = 101, OP_DCL_OUTPUT_SGV = 102, OP_DCL_OUTPUT_SIV = 103, OP_DCL_TEMPS = 104,
  OP_DCL_INDEXABLE_TEMP = 105, OP_DCL_GLOBAL_FLAGS = 106,
};

enum DxbcOperandType : uint32_t {
  OPD_TEMP = 0, OPD_INPUT = 1, OPD_OUTPUT = 2, OPD_INDEXABLE_TEMP = 3, OPD_IMMEDIATE32 = 4, OPD_SAMPLER = 6,
  OPD_RESOURCE = 7, OPD_CONSTANT_BUFFER = 8, OPD_IMMEDIATE_CONSTANT_BUFFER = 9, OPD_NULL = 13,
};

// The instruction's name as disassembly writes it ("mul", "dcl_temps", "gather4"); null for a
// number without a name.
const char* Dxbc_OpcodeName(uint32_t opcode);
// The opcode of a name (without suffixes such as "_sat" or "_nz"); -1 when none.
int Dxbc_OpcodeOf(const char* name);

// Checks and decodes bytecode into a program for the stage, or null with *reason naming
// what it cannot run ("unsupported instruction gather4 in pixel shader").
std::unique_ptr<ShaderProgram> Dxbc_CreateProgram(bool vertexStage, const void* code, size_t size, std::string* reason);

}  // namespace hostgfx
