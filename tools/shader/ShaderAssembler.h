// A shader assembler: text close to the usual disassembly of shader model 4/5 programs
// ("ps_4_0", "dcl_temps 2", "mul r0.xyz, v1.xyzx, cb0[2].xyzx") plus directives for what the
// bytecode does not say, into a bytecode container and the stage blob's reflection tables.
//
//   .input  SEMANTIC index register mask     signature element read (".input TEXCOORD 0 v2 xy")
//   .output SEMANTIC index register mask     signature element written (SV_Position, SV_Target)
//   .cbuffer name slot size                  constant buffer of the reflection
//   .var name buffer offset size type columns rows elements   a variable of one of them
//   .sampler name slot                       sampler of the reflection
// Comments start with ';' or "//". Operands: r#, v#, o#, x#[i], cb#[i], icb[i], l(...), t#,
// s#, null; an index may be "r0.x + 2"; modifiers '-' and "|...|"; instruction suffixes
// "_sat", "_z" and "_nz"; "dcl_immediateConstantBuffer { {a, b, c, d}, ... }" on one line.
#pragma once
#include <string>

#include "tools/archive/ArchiveWriter_Shaders.h"

namespace kvshader {

// Assembles one stage; false with *error naming the line and what is wrong.
bool Assemble(const std::string& text, kvarchive::ShaderStageDesc* out, std::string* error);

}  // namespace kvshader
