// The shader builtins: choosing shaders, finding and setting uniforms, binding textures to
// sampler stages and the texel sizes of textures.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Builtins/Graphics3D_Builtins.h"
#include "Files/Graphics/Builtins/Graphics_ShaderBuiltins.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {
// Implements the shader functions that scripts call, on top of the renderer's own shader and
// texture calls. Each builtin reads its arguments from args, and a failed check raises an error
// and returns before result is written or anything is uploaded. Choosing a shader sets a pending
// index, which is applied when it differs from the current one. The uniform setters flush the
// batched vertices, apply that pending shader and only then upload.
// Graphics_RegisterShaderBuiltins ties the script names to these functions.
#define SB(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// A missing argument reads as 0, so a short call goes on with index, offset or count 0 and meets
// the checks made on that value.
int32_t Int(int argc, RValue* args, int i) { return i < argc ? Arg_GetInt32(args, i) : 0; }

// Flush, then make the pending shader current, so uniforms reach the shader that draws next.
void FlushAndApply() {
  // Vertices already batched must be drawn before the shader or its uniforms change, or they would
  // pick up the new values.
  VertexBuilder_Flush();
  if (Shader_PendingDiffers()) Shader_ApplyPending();
}

// Writes *out even when the check fails, so callers must test the returned bool before using it.
bool ShaderArg(int argc, RValue* args, int* out) {
  *out = Int(argc, args, 0);
  if (Shader_IsValid(*out)) return true;
  Error_Raise("Illegal shader handle");
  return false;
}

// Returns a pointer into args, not a copy. A non-null return promises an array with at least one
// element, which SetUniformArray relies on to size its upload.
const RValue* ArrayArg(int argc, RValue* args, int i) {
  // The kind is tested before pArray is read, since the pointer means something only for an array
  // value.
  if (i >= argc || RValue_Kind(&args[i]) != VALUE_ARRAY || !args[i].pArray) {
    Error_Raise("Illegal argument type");
    return nullptr;
  }
  if (args[i].pArray->m_length <= 0) {
    Error_Raise("Illegal array count");
    return nullptr;
  }
  return &args[i];
}

// Does no bounds check: callers keep i below m_length. Values that are not plain reals go through
// RValue_ToReal.
double Element(const RValue* a, int i) {
  const RValue* e = &a->pArray->m_Array[i];
  return RValue_Kind(e) == VALUE_REAL ? e->val : RValue_ToReal(e);
}

// The page a texture value names: a page id, or the address of a live page entry. Any other
// value names nothing (-1).
int PageOf(int64_t value, bool* isEntry) {
  *isEntry = false;
  // Small numbers are taken as page ids first. With 10 pages, 3 is page 3, while 10 is looked up
  // as an entry address and -1 names nothing.
  if (value >= 0 && value < GR_Texture_Count()) return static_cast<int>(value);
  void* p = reinterpret_cast<void*>(static_cast<intptr_t>(value));
  if (value > 0 && GR_TexturePageEntry_IsLive(p)) {
    *isEntry = true;
    // The cast is made only after the liveness test, because a script can pass any number as an
    // address.
    return static_cast<const TexturePageEntry*>(p)->page;
  }
  return -1;
}

SB(F_ShaderSet) {
  (void)result;
  Shader_SetScript(Int(argc, args, 0));
}

SB(F_ShaderGetName) {
  const int32_t index = Int(argc, args, 0);
  if (!Shader_IsValid(index)) {
    Error_Raise("Illegal shader index %d", index);
    return;
  }
  RValue_SetString(&result, Shader_GetName(index));
}

SB(F_ShaderReset) {
  (void)result;
  (void)argc;
  (void)args;
  Shader_ResetScript();
}

SB(F_ShaderCurrent) {
  (void)argc;
  (void)args;
  // Reports the pending shader rather than the one last applied.
  RValue_SetReal(&result, Shader_Pending());
}

SB(F_ShaderGetUniform) {
  int s;
  if (!ShaderArg(argc, args, &s)) return;
  RValue_SetReal(&result, GR_Shader_GetUniform(s, argc > 1 ? Arg_GetString(args, 1) : nullptr));
}

SB(F_ShaderGetSamplerIndex) {
  int s;
  if (!ShaderArg(argc, args, &s)) return;
  RValue_SetReal(&result, GR_Shader_GetSamplerIndex(s, argc > 1 ? Arg_GetString(args, 1) : nullptr));
}

// Shared body of the integer and float setters. The handle is passed on unchecked, and the pending
// shader is the one made current for it.
template <bool Integer>
void SetUniformNumbers(int argc, RValue* args) {
  const int32_t handle = Int(argc, args, 0);
  // Values past the fourth are ignored: a handle and six values give count 4. A handle alone gives
  // 0 and returns before the flush.
  const int count = std::min(argc - 1, 4);
  if (count < 1) return;
  FlushAndApply();
  if (Integer) {
    // Zero-filled because all four components are passed on whatever count says.
    int32_t v[4] = {};
    for (int i = 0; i < count; ++i) v[i] = Arg_GetInt32(args, 1 + i);
    GR_Shader_SetUniformI(handle, count, v[0], v[1], v[2], v[3]);
  } else {
    float v[4] = {};
    for (int i = 0; i < count; ++i) v[i] = Arg_GetFloat(args, 1 + i);
    GR_Shader_SetUniformF(handle, count, v[0], v[1], v[2], v[3]);
  }
}
SB(F_SetUniformI) { (void)result; SetUniformNumbers<true>(argc, args); }
SB(F_SetUniformF) { (void)result; SetUniformNumbers<false>(argc, args); }

template <bool Integer>
void SetUniformArray(int argc, RValue* args) {
  const int32_t handle = Int(argc, args, 0);
  const RValue* a = ArrayArg(argc, args, 1);
  if (!a) return;
  FlushAndApply();
  const int n = a->pArray->m_length;
  // One 32-bit word per element holds either an int or a float, so both kinds share a single
  // upload call.
  std::vector<uint32_t> words(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (Integer) {
      // The fraction is cut off, so 2.9 is sent as 2.
      const int32_t v = static_cast<int32_t>(Element(a, i));
      std::memcpy(&words[i], &v, 4);
    } else {
      const float v = static_cast<float>(Element(a, i));
      // Copies the bits instead of converting the number: 1.0f is stored as 0x3F800000.
      std::memcpy(&words[i], &v, 4);
    }
  }
  GR_Shader_SetUniformArray(handle, n, words.data());
}
SB(F_SetUniformIArray) { (void)result; SetUniformArray<true>(argc, args); }
SB(F_SetUniformFArray) { (void)result; SetUniformArray<false>(argc, args); }

// Reads count floats from a buffer, starting at a byte offset. Every check comes before the flush,
// so a refused call leaves the batch alone.
SB(F_SetUniformFBuffer) {
  (void)result;
  const int32_t handle = Int(argc, args, 0);
  const int32_t index = Int(argc, args, 1);
  const int32_t offset = Int(argc, args, 2);
  const int32_t count = Int(argc, args, 3);
  IBuffer* b = Buffer_Get(index);
  if (!b) {
    Error_Raise("Illegal Buffer Index %d", index);
    return;
  }
  if (offset < 0) {
    Error_Raise("Illegal Buffer Offset %d", offset);
    return;
  }
  // Offset 8 with count 4 needs 8 + 16 = 24 bytes. The sum is done in 64 bits so that a large
  // count cannot wrap round and pass.
  if (count <= 0 || b->m_size < static_cast<int64_t>(offset) + 4 * static_cast<int64_t>(count)) {
    Error_Raise("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
    return;
  }
  FlushAndApply();
  std::vector<float> values(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    RValue v{};
    b->Peek(offset + 4 * static_cast<int64_t>(i), 8, &v);
    values[i] = static_cast<float>(RValue_AsReal(&v));
  }
  GR_Shader_SetUniformArray(handle, count, values.data());
}

// Takes no matrix from the script: it uploads the world matrix in force at the time of the call.
SB(F_SetUniformMatrix) {
  (void)result;
  const int32_t handle = Int(argc, args, 0);
  FlushAndApply();
  Matrix44 world;
  GR_GetMatrix(MATRIX_WORLD, &world);
  GR_Shader_SetUniformMatrix(handle, 1, world.m);
}

SB(F_SetUniformMatrixArray) {
  (void)result;
  const int32_t handle = Int(argc, args, 0);
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY || !args[1].pArray) {
    Error_Raise("Illegal argument type");
    return;
  }
  const RValue* a = &args[1];
  const int n = a->pArray->m_length;
  // Needs one whole matrix, a stricter minimum than ArrayArg's, hence the separate checks.
  if (n < 16) {
    Error_Raise("Illegal array count");
    return;
  }
  FlushAndApply();
  // Elements beyond the last full matrix are dropped: 40 elements make 2 matrices and the final 8
  // are not sent.
  const int matrices = n / 16;
  std::vector<float> values(static_cast<size_t>(matrices) * 16);
  for (int i = 0; i < matrices * 16; ++i) values[i] = static_cast<float>(Element(a, i));
  GR_Shader_SetUniformMatrix(handle, matrices, values.data());
}

SB(F_ShaderIsCompiled) {
  int s;
  if (!ShaderArg(argc, args, &s)) return;
  RValue_SetReal(&result, Shader_Get(s)->hasError ? 0 : 1);
}

SB(F_ShadersAreSupported) {
  (void)argc;
  (void)args;
  RValue_SetReal(&result, 1);
}

SB(F_TextureSetStage) {
  (void)result;
  const int32_t stage = Int(argc, args, 0);
  // A missing texture argument becomes -1, which names no page and so unbinds the stage.
  const int64_t value = argc > 1 ? Arg_GetPtrOrNumber(args, 1) : -1;
  Shader_BindStageTexture(stage, value);
}

// Asking for a size also requests that the page be loaded. Until a loaded page is available the
// answer is 1.0.
template <bool Width>
void TexelSize(RValue& result, int argc, RValue* args) {
  bool entry;
  const int page = PageOf(argc > 0 ? Arg_GetPtrOrNumber(args, 0) : -1, &entry);
  TexturePage* p = page >= 0 && GR_Texture_EnsureLoaded(page, false, false, false, true) ? GR_Texture_GetLoadedPage(page)
                                                                                          : nullptr;
  RValue_SetReal(&result, p ? (Width ? p->rcpWidth : p->rcpHeight) : 1.0);
}
SB(F_TexelWidth) { TexelSize<true>(result, argc, args); }
SB(F_TexelHeight) { TexelSize<false>(result, argc, args); }
}  // namespace

void Shader_BindStageTexture(int32_t stage, int64_t value) {
  // Flushed before the stage is checked, so a call with a stage outside 0 to 7 still ends the
  // batch.
  VertexBuilder_Flush();
  if (stage < 0 || stage >= 8) return;
  bool entry;
  // entry settles what happens when the page is not ready: a value given as an entry address
  // leaves the stage as it is, while a plain page id unbinds it.
  const int page = PageOf(value, &entry);
  if (page >= 0 && GR_Texture_EnsureLoaded(page, false, false, false, true)) {
    GR_SetTexture(static_cast<uint32_t>(stage), GR_Texture_GetD3DTexture(page));
    return;
  }
  // A page still loading keeps what the stage has; anything naming no texture unbinds it.
  if (page < 0 || !entry) GR_SetTexture(static_cast<uint32_t>(stage), nullptr);
}

void Shader_SetScript(int32_t index) {
  // -1 is let through as the default shader. An illegal index returns here with the pending shader
  // unchanged.
  if (index != -1 && !Shader_IsValid(index)) {
    Error_Raise("Illegal shader handle");
    return;
  }
  Shader_SetPending(index);
  // Choosing the shader that is already current costs no switch.
  if (Shader_PendingDiffers()) Shader_ApplyPending();
}

void Shader_ResetScript() {
  // What was batched under the script's shader has to be drawn before the default returns.
  VertexBuilder_Flush();
  Shader_SetPending(-1);
  if (Shader_PendingDiffers()) Shader_ApplyPending();
}

void Graphics_RegisterShaderBuiltins() {
  Function_Add("shader_set", F_ShaderSet, 1);
  Function_Add("shader_get_name", F_ShaderGetName, 1);
  Function_Add("shader_reset", F_ShaderReset, 1);
  Function_Add("shader_current", F_ShaderCurrent, 0);
  Function_Add("shader_get_uniform", F_ShaderGetUniform, 2);
  Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2);
  // The number setters register -1 instead of a fixed count, as they work out from argc how many
  // values came.
  Function_Add("shader_set_uniform_i", F_SetUniformI, -1);
  Function_Add("shader_set_uniform_i_array", F_SetUniformIArray, 2);
  Function_Add("shader_set_uniform_f", F_SetUniformF, -1);
  Function_Add("shader_set_uniform_f_array", F_SetUniformFArray, 2);
  Function_Add("shader_set_uniform_f_buffer", F_SetUniformFBuffer, 4);
  Function_Add("shader_set_uniform_matrix", F_SetUniformMatrix, 1);
  Function_Add("shader_set_uniform_matrix_array", F_SetUniformMatrixArray, 2);
  Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1);
  Function_Add("shaders_are_supported", F_ShadersAreSupported, 0);
  Function_Add("texture_set_stage", F_TextureSetStage, 2);
  Function_Add("texture_get_texel_width", F_TexelWidth, 1);
  Function_Add("texture_get_texel_height", F_TexelHeight, 1);
}
