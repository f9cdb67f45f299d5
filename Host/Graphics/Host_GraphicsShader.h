// Shader programs of the software device (internal): the engine's built-in pairs, which stand
// in for its compiled shader bytecode, and the seam for a bytecode interpreter.
// Depends on: Host_GraphicsInternal.h.
#pragma once
#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx {

// Varyings of the built-in pairs: 0..3 colour, 4..5 texture coordinate, 6 fog coordinate.
constexpr int kBuiltinVaryings = 7;

// Builds a program from a built-in blob or, through the installed interpreter, from bytecode.
// Null with *reason set when it cannot.
std::unique_ptr<ShaderProgram> Shader_CreateProgram(bool vertexStage, const void* code, size_t size,
                                                    std::string* reason);
// Alpha test and fog of the built-in pixel stage: true when the pixel is discarded.
bool BuiltinPixelTail(const ShaderEnv& env, float fogCoord, float rgba[4]);

}  // namespace hostgfx
