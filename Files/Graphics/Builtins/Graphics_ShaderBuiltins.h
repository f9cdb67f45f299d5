// The eighteen shader builtins (shader_*, texture_set_stage, the texel sizes).
#pragma once

void Graphics_RegisterShaderBuiltins();
