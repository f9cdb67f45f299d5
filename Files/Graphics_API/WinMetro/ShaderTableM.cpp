// The shader table read from SHDR, the current and pending shader, the standard uniforms
// uploaded when a shader becomes current, and the compile errors raised for broken ones.
#include <cstring>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Graphics/Builtins/Graphics3D_Builtins.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {
std::vector<std::unique_ptr<CShader>> s_shaders;   // null slots never occur: offset 0 makes no record
int s_current = -1;
int s_pending = -1;
bool s_pendingDiffers = false;

const char* const kStandardNames[6] = {"qd_Matrices",      "qd_Lights_Direction", "qd_Lights_PosRange",
                                       "qd_Lights_Colour", "qd_AmbientColour",    "qd_LightingEnabled"};

struct EntryReader {
  const uint8_t* archive;
  uint32_t entry;
  CShader* shader;
  bool Word(uint32_t at, const char* field, uint32_t* out) {
    if (Archive_WordAt(archive, static_cast<uint64_t>(entry) + at, out)) return true;
    return Fail(field);
  }
  bool Fail(const char* field) {
    if (!shader->hasError) {
      shader->error = std::string("the shader entry's ") + field + " lies outside the archive";
      shader->hasError = true;
    }
    return false;
  }
  // A blob or text offset: null for 0; an offset outside the image is a fault of that field.
  bool Pointer(uint32_t offset, uint64_t bytes, const char* field, const uint8_t** out) {
    *out = nullptr;
    if (offset == 0) return true;
    if (!Archive_InImage(archive + offset, bytes ? bytes : 1)) return Fail(field);
    *out = archive + offset;
    return true;
  }
};

// Fills a record from its entry; false (with the error text set) at the first bad field.
bool ReadEntry(EntryReader& r) {
  CShader* s = r.shader;
  uint32_t w;
  if (!r.Word(0, "name offset", &w)) return false;
  if (const char* name = Archive_StringAt(w)) s->name = name;
  else if (w != 0) return r.Fail("name offset");
  if (!r.Word(4, "kind", &w)) return false;
  const bool versioned = (w & 0x80000000u) != 0;
  s->kind = static_cast<int32_t>(w & 0x7FFFFFFFu);
  static const char* const kTextFields[8] = {"text 1 offset", "text 2 offset", "text 3 offset", "text 4 offset",
                                             "text 5 offset", "text 6 offset", "vertex blob offset", "pixel blob offset"};
  for (int i = 0; i < 8; ++i) {
    if (!r.Word(8 + 4 * i, kTextFields[i], &w) || !r.Pointer(w, 1, kTextFields[i], &s->texts[i])) return false;
  }
  uint32_t n;
  if (!r.Word(40, "attribute count", &n)) return false;
  if (n > 4096) return r.Fail("attribute count");
  for (uint32_t i = 0; i < n; ++i) {
    if (!r.Word(44 + 4 * i, "attribute name offset", &w)) return false;
    const char* a = w ? Archive_StringAt(w) : nullptr;
    if (w && !a) return r.Fail("attribute name offset");
    s->attributes.push_back(a);
  }
  if (!versioned) return true;
  const uint32_t v0 = 44 + 4 * n;
  if (!r.Word(v0, "version", &s->version)) return false;
  if (s->version >= 1) {
    for (int i = 0; i < 4; ++i) {
      uint32_t off, size;
      if (!r.Word(v0 + 4 + 8 * i, "further blob offset", &off) || !r.Word(v0 + 8 + 8 * i, "further blob size", &size))
        return false;
      if (!r.Pointer(off, size, "further blob", &s->versionBlobs[i])) return false;
      s->versionSizes[i] = size;
    }
  }
  if (s->version >= 2) {
    for (int i = 0; i < 2; ++i) {
      uint32_t off, unused;
      if (!r.Word(v0 + 36 + 8 * i, "extra blob offset", &off) || !r.Word(v0 + 40 + 8 * i, "extra blob word", &unused) ||
          !r.Pointer(off, 1, "extra blob offset", &s->versionExtra[i]))
        return false;
    }
  }
  return true;
}

void SetStandardUniforms(CShader* s, ShaderD3D* d) {
  auto set = [&](int which, const void* data, uint32_t bytes) {
    if (s->standard[which] >= 0 && s->standard[which] < static_cast<int>(d->uniforms.size()))
      d->SetUniformData(s->standard[which], data, bytes);
  };
  Shader_UploadMatrices();
  const Graphics3D_Lights& lights = Graphics3D_GetLights();
  float ambient[4];
  for (int c = 0; c < 4; ++c) ambient[c] = static_cast<float>((lights.ambient >> (8 * c)) & 0xFF) / 255.0f;
  set(4, ambient, 16);
  float dir[32], pos[32], col[32];
  for (int l = 0; l < 8; ++l) {
    const Graphics3D_LightRecord& g = lights.lights[l];
    std::memcpy(dir + 4 * l, g.direction, 16);
    std::memcpy(pos + 4 * l, g.point, 16);
    for (int c = 0; c < 4; ++c) col[4 * l + c] = g.colour[c] * g.enabled;
  }
  set(1, dir, sizeof dir);
  set(3, col, sizeof col);
  set(2, pos, sizeof pos);
  const int32_t lighting = lights.lightingEnabled;
  set(5, &lighting, 4);
}
}  // namespace

bool Shader_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  Shader_FreeAll();
  if (size < 4) return Archive_RefuseChunk("SHDR: the chunk has no entry count");
  uint32_t count;
  std::memcpy(&count, body, 4);
  if (count > (size - 4) / 4) return Archive_RefuseChunk("SHDR: " + std::to_string(count) + " entries do not fit in the chunk");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset;
    std::memcpy(&offset, body + 4 + 4 * i, 4);
    if (offset == 0) continue;
    auto s = std::make_unique<CShader>();
    s->index = static_cast<int>(s_shaders.size());
    CShader* sp = s.get();
    s_shaders.push_back(std::move(s));
    EntryReader r{archive, offset, sp};
    if (!ReadEntry(r)) {
      sp->error = "Invalid shader: " + sp->error;
      DebugConsoleOutput("Shader %d \"%s\": %s\n", sp->index, sp->name, sp->error.c_str());
      continue;
    }
    if (!GR_Shader_Create(sp) && !sp->hasError) {
      DebugConsoleOutput("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", sp->name);
      sp->error = "Invalid shader";
      sp->hasError = true;
    }
  }
  return true;
}

void Shader_FreeAll() {
  VertexBuilder_Flush();
  s_shaders.clear();
  GR_Shader_FreeD3D();
  s_current = s_pending = -1;
  s_pendingDiffers = false;
  VertexBuilder_SetBaseStage(0);
}

int Shader_Count() { return static_cast<int>(s_shaders.size()); }

int Shader_Find(const char* name) {
  if (!name) return -1;
  for (const auto& s : s_shaders)
    if (std::strcmp(s->name, name) == 0) return s->index;
  return -1;
}

CShader* Shader_Get(int index) {
  return index >= 0 && index < static_cast<int>(s_shaders.size()) ? s_shaders[index].get() : nullptr;
}

bool Shader_IsValid(int index) { return Shader_Get(index) != nullptr; }

const char* Shader_GetName(int index) {
  const CShader* s = Shader_Get(index);
  return s ? s->name : "<undefined>";
}

bool GR_Shader_Create(CShader* s) {
  const uint8_t* vb = s->texts[6];
  const uint8_t* pb = s->texts[7];
  if (!vb || !pb) {
    if (!vb && !pb) return false;
    s->errorStage = vb ? 0 : 1;
    s->hasError = true;
    std::string text;
    const uint8_t* p = vb ? vb : pb;
    for (size_t n = 0; n < (1u << 20) && Archive_InImage(p + n, 1) && p[n]; ++n) text.push_back(static_cast<char>(p[n]));
    s->error = text;
    return false;
  }
  ShaderReflection refl[2];
  std::string why;
  if (!ShaderReflection_Parse(vb, "vertex", &refl[0], &why) || !ShaderReflection_Parse(pb, "pixel", &refl[1], &why)) {
    s->error = "Invalid shader: " + why;
    s->hasError = true;
    s->errorStage = why.find("pixel") != std::string::npos ? 1 : 0;
    return false;
  }
  int d = GR_Shader_CreateD3D(refl[0], refl[1], s->kind, &why);
  if (d < 0) {
    s->errorStage = d == -1 ? 0 : 1;
    s->error = std::string(d == -1 ? "Vertex" : "Pixel") + " shader not compatible with this device: " + why;
    s->hasError = true;
    s->incompatible = true;
    return false;
  }
  s->d3d = d;
  ShaderD3D* sd = GR_Shader_GetD3D(d);
  for (const auto& smp : sd->samplers) {
    if (smp.name == "qd_BaseTexture" || smp.name == "sampler__qd_BaseTexture") {
      s->baseSampler = static_cast<int>(smp.slot);
      break;
    }
  }
  for (int k = 0; k < 6; ++k) {
    const std::string under = std::string("_") + kStandardNames[k];
    for (size_t i = 0; i < sd->uniforms.size(); ++i) {
      if (sd->uniforms[i].name == kStandardNames[k] || sd->uniforms[i].name == under) {
        s->standard[k] = static_cast<int>(i);
        break;
      }
    }
  }
  return true;
}

void GR_Shader_ReportCompileError(CShader* s) {
  if (!s || !s->hasError) return;
  if (s->incompatible) {
    // The device cannot run this bytecode: draws use the built-in pairs; said once.
    if (!s->loggedFallback) {
      s->loggedFallback = true;
      DebugConsoleOutput("Shader \"%s\": %s; drawing without it\n", s->name, s->error.c_str());
    }
    return;
  }
  Error_SetShaderContext(s->name, s->errorStage);
  Error_RaiseText(s->error.c_str());
  Error_SetShaderContext(nullptr, 0);
}

void Shader_SetPending(int shader) {
  if (shader == s_pending) return;
  s_pending = shader;
  s_pendingDiffers = s_pending != s_current;
}

bool Shader_PendingDiffers() { return s_pendingDiffers; }

void Shader_ApplyPending() {
  VertexBuilder_Flush();
  s_current = s_pending;
  s_pendingDiffers = false;
  CShader* s = Shader_Get(s_current);
  GR_Shader_ReportCompileError(s);
  ShaderD3D* d = s ? GR_Shader_GetD3D(s->d3d) : nullptr;
  if (!d) {
    VertexBuilder_SetBaseStage(0);
    return;
  }
  VertexBuilder_SetBaseStage(s->baseSampler > 0 ? static_cast<uint32_t>(s->baseSampler) : 0);
  SetStandardUniforms(s, d);
}

void Shader_SetCurrent(int index) {
  if (index != -1 && !Shader_IsValid(index)) {
    Error_Raise("Illegal shader handle");
    return;
  }
  Shader_SetPending(index);
  if (s_pendingDiffers) Shader_ApplyPending();
}

int Shader_Current() { return s_current; }
int Shader_Pending() { return s_pending; }

ShaderD3D* Shader_CurrentD3D() {
  CShader* s = Shader_Get(s_current);
  ShaderD3D* d = s ? GR_Shader_GetD3D(s->d3d) : nullptr;
  return d && d->vs && d->ps ? d : nullptr;
}

void Shader_UploadMatrices() {
  CShader* s = Shader_Get(s_current);
  ShaderD3D* d = Shader_CurrentD3D();
  if (!d || s->standard[0] < 0) return;
  // The matrix set is kept in the uniform's order: view, projection, world, world x view, all.
  Matrix44 m[5];
  GR_GetMatrixSet(m);
  d->SetUniformData(s->standard[0], m, sizeof m);
}
