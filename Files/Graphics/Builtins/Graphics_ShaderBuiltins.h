// The eighteen shader builtins (shader_*, texture_set_stage, the texel sizes).
#pragma once
#include <cstdint>

void Graphics_RegisterShaderBuiltins();
// Binds a texture handle (a page id or a live page entry) to a sampler stage after the batch
// is flushed: a page still loading keeps the stage's texture, anything else unbinds it.
void Shader_BindStageTexture(int32_t stage, int64_t value);
// shader_set and shader_reset: the script shader for what is drawn next ("Illegal shader
// handle" for an index that names none; -1 the default), and back to the default after a flush.
void Shader_SetScript(int32_t index);
void Shader_ResetScript();
