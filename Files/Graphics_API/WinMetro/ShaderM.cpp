// The device side of game shaders: stage blobs parsed into reflections, ShaderD3D objects
// with their constant buffers, uniforms, samplers and input layouts, and their release and
// re-creation around a device loss.
#include "Files/Graphics_API/WinMetro/ShaderM.h"

#include <algorithm>
#include <cstring>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

using namespace hostgfx;

namespace {
// Turns stage blobs into device shaders and keeps their uniforms, constant buffers and input
// layouts. ShaderReflection_Parse copies a blob's tables out of the archive, and
// GR_Shader_CreateD3D joins a vertex and a pixel reflection into one ShaderD3D, whose index in
// s_d3d is its handle. Uniform setters write to CPU copies and mark the buffer dirty;
// BindConstantBuffers uploads what is dirty. Around a device loss, GR_Shader_ReleaseAll drops the
// device objects and GR_Shader_RecreateAll rebuilds them from the kept reflections and CPU bytes.
std::vector<std::unique_ptr<ShaderD3D>> s_d3d;

// Hands a newly created object to its slot: Ref takes a reference of its own, so the creation
// reference is released here and the slot is left as owner. A null object empties the slot.
template <class T>
void Adopt(Ref<T>* slot, T* fresh) {
  *slot = Ref<T>(fresh);
  if (fresh) fresh->Release();
}

// Copied bytewise because an offset taken from the blob need not be four-byte aligned.
bool WordIn(const uint8_t* p, uint32_t* out) {
  if (!Archive_InImage(p, 4)) return false;
  std::memcpy(out, p, 4);
  return true;
}

// A zero-terminated text inside the image (at most 64 KiB).
bool TextIn(const uint8_t* p, std::string* out) {
  // Every byte is checked before it is read, so a text without a terminator ends in false instead
  // of running past the image.
  for (size_t n = 0; n < 65536; ++n) {
    if (!Archive_InImage(p + n, 1)) return false;
    if (p[n] == 0) {
      out->assign(reinterpret_cast<const char*>(p), n);
      return true;
    }
  }
  return false;
}

// Bundles the blob with what an error message needs. Fail returns false, so a check can end in "or
// Fail" and pass the result straight up. error must not be null.
struct BlobReader {
  const uint8_t* blob;
  const char* stage;
  std::string* error;
  bool Fail(const char* field) {
    *error = std::string("the ") + stage + " stage blob's " + field + " lies outside the archive";
    return false;
  }
  bool Word(uint32_t at, const char* field, uint32_t* out) { return WordIn(blob + at, out) || Fail(field); }
  // A table of count entries of `entry` bytes at blob offset `offset`.
  bool Table(uint32_t offset, uint32_t count, uint32_t entry, const char* field) {
    // An empty table passes whatever its offset says, since no entry of it will be read.
    if (count == 0) return true;
    // Offset 0 means no table, which is an error once entries are announced. Checking the whole
    // extent here is what allows At to read entries without a check.
    if (offset == 0 || count > (1u << 20) || !Archive_InImage(blob + offset, static_cast<uint64_t>(count) * entry))
      return Fail(field);
    return true;
  }
  bool Name(uint32_t offset, const char* field, std::string* out) {
    // Offset 0 is a missing name and gives an empty string, not an error.
    if (offset == 0) {
      out->clear();
      return true;
    }
    return TextIn(blob + offset, out) || Fail(field);
  }
  // Has no bounds check: use it only inside a table that Table has accepted.
  uint32_t At(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, blob + offset, 4);
    return v;
  }
};

// The usage number is the position in the list plus one, ignoring case: "texcoord" is at index 3
// and gives 4. An unknown semantic gives 4 as well.
uint32_t UsageOf(const std::string& semantic) {
  static const char* const kNames[] = {"POSITION", "COLOR",  "NORMAL",  "TEXCOORD",  "BLENDWEIGHT", "BLENDINDICES",
                                       "PSIZE",    "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT",   "FOG"};
  for (uint32_t i = 0; i < 12; ++i)
    if (strcasecmp(semantic.c_str(), kNames[i]) == 0) return i + 1;
  return 4;
}

// Rebuilds the merged tables from the two reflections. The order depends only on the reflections,
// so uniform indices handed out earlier still fit after a re-creation.
void BuildTables(ShaderD3D* d) {
  d->buffers.clear();
  d->samplers.clear();
  d->uniforms.clear();
  d->inputs.clear();
  size_t vertexBuffers = d->reflection[0].buffers.size();
  for (int stage = 0; stage < 2; ++stage) {
    for (const auto& b : d->reflection[stage].buffers) {
      ShaderD3D::ConstantBuffer cb;
      cb.slot = b.slot;
      cb.size = static_cast<int32_t>(b.size);
      cb.stage = stage;
      cb.cpu.assign(b.size, 0);
      d->buffers.push_back(std::move(cb));
    }
  }
  for (int stage = 0; stage < 2; ++stage) {
    for (const auto& s : d->reflection[stage].samplers) d->samplers.push_back({s.name, s.slot, stage});
    const size_t own = stage == 0 ? vertexBuffers : d->reflection[1].buffers.size();
    for (const auto& v : d->reflection[stage].variables) {
      // The parser does not reject a variable whose buffer index is past its stage's table;
      // dropping it here keeps UniformData from indexing a buffer that does not exist.
      if (v.buffer >= own) continue;
      // Pixel-stage buffers follow the vertex-stage ones, so with two vertex buffers, pixel buffer
      // 1 becomes buffer 3.
      ShaderD3D::Uniform u{v.name, static_cast<int>(v.buffer + (stage == 1 ? vertexBuffers : 0)), v.offset, v.size,
                           v.type, v.columns, v.rows, v.elements};
      d->uniforms.push_back(u);
    }
  }
  for (const auto& in : d->reflection[0].inputs) d->inputs.push_back({UsageOf(in.semantic), in.index});
}

// Device objects of one ShaderD3D: the two stages and a buffer per constant buffer.
int MakeDeviceObjects(ShaderD3D* d, std::string* reason) {
  Device* dev = GR_D3D_Device();
  if (!dev) return 0;   // made with the device (GR_Shader_RecreateAll)
  VertexShader* vs = nullptr;
  std::string why;
  if (Failed(dev->CreateVertexShader(d->reflection[0].bytecode.data(), d->reflection[0].bytecode.size(), &vs, &why))) {
    *reason = why;
    return -1;
  }
  Adopt(&d->vs, vs);
  PixelShader* ps = nullptr;
  if (Failed(dev->CreatePixelShader(d->reflection[1].bytecode.data(), d->reflection[1].bytecode.size(), &ps, &why))) {
    // Drops the vertex shader again, so a failure never leaves half a pair behind.
    d->vs = Ref<VertexShader>();
    *reason = why;
    return -2;
  }
  Adopt(&d->ps, ps);
  for (auto& cb : d->buffers) {
    BufferDesc desc;
    desc.ByteWidth = static_cast<uint32_t>(cb.size);
    desc.BindFlags = BIND_CONSTANT_BUFFER;
    Buffer* b = nullptr;
    // A buffer of size 0 gets no device object, and BindConstantBuffers passes over it.
    if (cb.size > 0)
      GR_D3D_CheckResult(dev->CreateBuffer(&desc, nullptr, &b), "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    Adopt(&cb.buffer, b);
    // The new device buffer has no contents yet; the mark makes the next bind upload the CPU copy.
    cb.dirty = true;
  }
  return 0;
}

// Uniform indices are taken against the current shader. This is the range check that
// SetUniformData itself does not make; out is written only on success.
bool CurrentUniform(int uniform, ShaderD3D** out) {
  ShaderD3D* d = Shader_CurrentD3D();
  if (uniform < 0 || !d || uniform >= static_cast<int>(d->uniforms.size())) return false;
  *out = d;
  return true;
}
}  // namespace

// Reads 13 header words, checks the extent of each table it uses, then copies the entries. out is
// reset after the header and filled as parsing goes on, so it is complete only when the result is
// true.
bool ShaderReflection_Parse(const uint8_t* blob, const char* stage, ShaderReflection* out, std::string* error) {
  BlobReader r{blob, stage, error};
  uint32_t h[13];
  static const char* const kFields[13] = {
      "header word", "constant buffer count", "variable count", "sampler count", "further table count",
      "input element count", "bytecode size", "constant buffer table offset", "variable table offset",
      "sampler table offset", "further table offset", "input element table offset", "bytecode offset"};
  for (uint32_t i = 0; i < 13; ++i)
    if (!r.Word(4 * i, kFields[i], &h[i])) return false;
  *out = ShaderReflection{};
  out->header = h[0];
  out->furtherCount = h[4];
  // The entry sizes are five, eight, three and five words, matching the reads below. The further
  // table is not read, so its offset goes unchecked and only its count is kept.
  if (!r.Table(h[7], h[1], 20, "constant buffer table") || !r.Table(h[8], h[2], 32, "variable table") ||
      !r.Table(h[9], h[3], 12, "sampler table") || !r.Table(h[11], h[5], 20, "input element table"))
    return false;
  if (h[6] == 0 || h[12] == 0 || !Archive_InImage(blob + h[12], h[6])) return r.Fail("bytecode (offset and size)");
  for (uint32_t i = 0; i < h[1]; ++i) {
    uint32_t at = h[7] + 20 * i;
    ShaderReflection::ConstantBuffer b;
    if (!r.Name(r.At(at), "constant buffer name", &b.name)) return false;
    b.slot = r.At(at + 4);
    b.unused0 = r.At(at + 8);
    b.unused1 = r.At(at + 12);
    b.size = r.At(at + 16);
    // Slots 0 to 13 and up to 65,536 bytes pass, the Direct3D 11 limits for a constant buffer.
    if (b.size > (1u << 16) || b.slot >= 14) {
      *error = std::string("the ") + stage + " stage's constant buffer \"" + b.name + "\" has a bad slot or size";
      return false;
    }
    out->buffers.push_back(std::move(b));
  }
  for (uint32_t i = 0; i < h[2]; ++i) {
    uint32_t at = h[8] + 32 * i;
    ShaderReflection::Variable v;
    if (!r.Name(r.At(at), "variable name", &v.name)) return false;
    v.buffer = r.At(at + 4);
    v.offset = r.At(at + 8);
    v.size = r.At(at + 12);
    v.type = r.At(at + 16);
    v.columns = r.At(at + 20);
    v.rows = r.At(at + 24);
    v.elements = r.At(at + 28);
    // Added in 64 bits so that a huge offset cannot wrap round and pass. Offset 48 with size 32
    // ends at 80 and fails in a 64-byte buffer. Later uniform writes rely on this range.
    if (v.buffer < out->buffers.size() &&
        static_cast<uint64_t>(v.offset) + v.size > out->buffers[v.buffer].size) {
      *error = std::string("the ") + stage + " stage's variable \"" + v.name + "\" lies outside its constant buffer";
      return false;
    }
    out->variables.push_back(std::move(v));
  }
  for (uint32_t i = 0; i < h[3]; ++i) {
    uint32_t at = h[9] + 12 * i;
    ShaderReflection::Sampler s;
    if (!r.Name(r.At(at), "sampler name", &s.name)) return false;
    s.slot = r.At(at + 4);
    s.unused = r.At(at + 8);
    if (s.slot >= 8) {
      *error = std::string("the ") + stage + " stage's sampler \"" + s.name + "\" has a bad slot";
      return false;
    }
    out->samplers.push_back(std::move(s));
  }
  for (uint32_t i = 0; i < h[5]; ++i) {
    uint32_t at = h[11] + 20 * i;
    ShaderReflection::Input in;
    if (!r.Name(r.At(at), "input element name", &in.semantic)) return false;
    in.index = r.At(at + 4);
    for (int k = 0; k < 3; ++k) in.unused[k] = r.At(at + 8 + 4 * k);
    out->inputs.push_back(std::move(in));
  }
  // The bytecode is copied, as the names are, so the reflection does not depend on the archive
  // staying in memory.
  out->bytecode.assign(blob + h[12], blob + h[12] + h[6]);
  return true;
}

// Only a shader that succeeds is stored, so a negative code leaves the table unchanged. Without a
// device it still succeeds, and the device objects follow in GR_Shader_RecreateAll.
int GR_Shader_CreateD3D(const ShaderReflection& vertex, const ShaderReflection& pixel, int kind, std::string* reason) {
  auto d = std::make_unique<ShaderD3D>();
  d->reflection[0] = vertex;
  d->reflection[1] = pixel;
  d->kind = kind;
  BuildTables(d.get());
  int code = MakeDeviceObjects(d.get(), reason);
  if (code != 0) return code;
  s_d3d.push_back(std::move(d));
  return static_cast<int>(s_d3d.size()) - 1;
}

// The pointer stays good when the table grows, because the table holds owning pointers and not the
// objects; GR_Shader_FreeD3D ends its life.
ShaderD3D* GR_Shader_GetD3D(int index) {
  return index >= 0 && index < static_cast<int>(s_d3d.size()) ? s_d3d[index].get() : nullptr;
}

void GR_Shader_FreeD3D() { s_d3d.clear(); }

// Writes into the CPU copy only; the device sees it at the next BindConstantBuffers. index must
// already be valid.
void ShaderD3D::SetUniformData(int index, const void* data, uint32_t bytes) {
  const Uniform& u = uniforms[index];
  uint8_t* dst = UniformData(u);
  const auto* src = static_cast<const uint8_t*>(data);
  // Shader constant packing starts each array element on a new 16-byte register, so tightly packed
  // source elements are spread out: a two-float array takes 8 source bytes each for offsets 0, 16
  // and 32.
  if (u.columns != 4 && u.elements != 0 && u.rows == 1) {
    const uint32_t element = u.columns * 4;
    const uint32_t n = element ? bytes / element : 0;
    if (n < 1) {
      OutputConsoleOutput("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
      return;
    }
    // The last element needs only its own bytes, not a full register: three two-float elements
    // need 40 bytes, and a fourth raises that to 56. Too much data leaves the uniform unchanged.
    if (static_cast<uint64_t>(n) * 16 + element - 16 > u.size) {
      OutputConsoleOutput("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
      return;
    }
    for (uint32_t i = 0; i < n; ++i) std::memcpy(dst + 16 * i, src + element * i, element);
    const uint32_t rest = bytes - n * element;
    // Bytes short of a whole element go to the next register, cut to the room left in the uniform.
    const uint32_t room = u.size > 16 * n ? u.size - 16 * n : 0;
    if (rest) std::memcpy(dst + 16 * n, src + element * n, std::min(rest, room));
  } else if (u.columns == 4 && u.rows == 4 && u.type == 5 && kind == 1) {
    // Only whole 64-byte matrices are copied, as many as both source and uniform hold. Each is
    // transposed on the way, so in[1] ends up in t[4].
    const uint32_t n = std::min(bytes / 64, u.size / 64);
    for (uint32_t m = 0; m < n; ++m) {
      float in[16], t[16];
      std::memcpy(in, src + 64 * m, 64);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t[r * 4 + c] = in[c * 4 + r];
      std::memcpy(dst + 64 * m, t, 64);
    }
  } else {
    // Surplus data is cut off silently here, unlike in the array case above.
    std::memcpy(dst, src, std::min(bytes, u.size));
  }
  buffers[u.buffer].dirty = true;
}

// Every existing buffer is bound on each call, but only dirty ones are uploaded, so drawing again
// with unchanged uniforms costs no update.
void ShaderD3D::BindConstantBuffers() {
  DeviceContext* ctx = GR_D3D_Context();
  if (!ctx) return;
  for (auto& cb : buffers) {
    if (!cb.buffer) continue;
    if (cb.dirty) {
      ctx->UpdateSubresource(cb.buffer.get(), 0, nullptr, cb.cpu.data(), 0, 0);
      cb.dirty = false;
    }
    Buffer* b = cb.buffer.get();
    if (cb.stage == 1) ctx->PSSetConstantBuffers(cb.slot, 1, &b);
    else ctx->VSSetConstantBuffers(cb.slot, 1, &b);
  }
}

// Finds or makes the layout that joins this vertex shader to a vertex format, trying the last one
// used first. The result may be null, and the caller does not own it.
InputLayout* ShaderD3D::GetInputLayout(uint32_t format) {
  if (lastLayout >= 0 && layouts[lastLayout].format == format) return layouts[lastLayout].layout.get();
  for (size_t i = 0; i < layouts.size(); ++i) {
    if (layouts[i].format == format) {
      lastLayout = static_cast<int>(i);
      return layouts[i].layout.get();
    }
  }
  std::vector<InputElementDesc> elems;
  if (format & kCustomFormatBit) {
    if (const VertexFormat* f = VertexFormat_Find(format)) {
      // Walks the shader's inputs, so format elements the shader does not read are left out. The
      // first element with the same semantic and index wins.
      for (const Input& in : inputs) {
        for (const InputElementDesc& e : f->inputElements) {
          if (e.SemanticName && std::strcmp(e.SemanticName, VertexFormat_SemanticName(in.usage)) == 0 &&
              e.SemanticIndex == in.index) {
            elems.push_back(e);
            break;
          }
        }
      }
    }
  } else {
    // The built-in formats are numbered by vertex size in bytes: 24 is texture coordinates (8),
    // colour (4) and position (12). The usage numbers are those UsageOf returns.
    struct Slot { uint32_t usage; Format fmt; uint32_t offset; };
    static const Slot k16[] = {{1, Format::R32G32B32_FLOAT, 0}, {2, Format::R8G8B8A8_UNORM, 12}};
    static const Slot k24[] = {{4, Format::R32G32_FLOAT, 0}, {2, Format::R8G8B8A8_UNORM, 8}, {1, Format::R32G32B32_FLOAT, 12}};
    static const Slot k36[] = {{1, Format::R32G32B32_FLOAT, 0}, {3, Format::R32G32B32_FLOAT, 12},
                               {2, Format::R8G8B8A8_UNORM, 24}, {4, Format::R32G32_FLOAT, 28}};
    const Slot* slots = format == 16 ? k16 : format == 24 ? k24 : format == 36 ? k36 : nullptr;
    const int count = format == 16 ? 2 : format == 24 ? 3 : format == 36 ? 4 : 0;
    for (int s = 0; s < count; ++s) {
      // Inputs that share a usage each get an element at the same offset, so TEXCOORD0 and
      // TEXCOORD1 read the same data.
      for (const Input& in : inputs) {
        if (in.usage != slots[s].usage) continue;
        InputElementDesc e;
        e.SemanticName = VertexFormat_SemanticName(in.usage);
        e.SemanticIndex = in.index;
        e.format = slots[s].fmt;
        e.AlignedByteOffset = slots[s].offset;
        elems.push_back(e);
      }
    }
  }
  InputLayout* made = nullptr;
  if (!elems.empty() && GR_D3D_Device()) {
    // Direct3D checks a layout against the vertex shader's input signature, hence the vertex
    // bytecode.
    const auto& code = reflection[0].bytecode;
    if (Failed(GR_D3D_Device()->CreateInputLayout(elems.data(), static_cast<uint32_t>(elems.size()), code.data(),
                                                  code.size(), &made))) {
      made = nullptr;
      // The message appears once per format and shader, and the list outlives
      // GR_Shader_ReleaseAll, so a device loss does not repeat it.
      if (std::find(layoutFailures.begin(), layoutFailures.end(), format) == layoutFailures.end()) {
        layoutFailures.push_back(format);
        DebugConsoleOutput("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
      }
    }
  }
  // A null layout is cached too, which stops a failing format from being tried again at every
  // draw.
  Layout l;
  l.format = format;
  Adopt(&l.layout, made);
  layouts.push_back(std::move(l));
  lastLayout = static_cast<int>(layouts.size()) - 1;
  return layouts.back().layout.get();
}

// Accepts the name with or without a leading underscore. A name present in both stages gives the
// vertex entry, which comes first. The index fits this shader alone, while the setters apply it to
// the current one.
int GR_Shader_GetUniform(int shader, const char* name) {
  CShader* s = Shader_Get(shader);
  ShaderD3D* d = s ? GR_Shader_GetD3D(s->d3d) : nullptr;
  if (!d || !name) return -1;
  const std::string under = std::string("_") + name;
  for (size_t i = 0; i < d->uniforms.size(); ++i)
    if (d->uniforms[i].name == name || d->uniforms[i].name == under) return static_cast<int>(i);
  return -1;
}

// Returns the sampler's slot, not its place in the table.
int GR_Shader_GetSamplerIndex(int shader, const char* name) {
  CShader* s = Shader_Get(shader);
  ShaderD3D* d = s ? GR_Shader_GetD3D(s->d3d) : nullptr;
  if (!d || !name) return -1;
  const std::string prefixed = std::string("sampler__") + name;
  for (const auto& smp : d->samplers)
    if (smp.name == name || smp.name == prefixed) return static_cast<int>(smp.slot);
  return -1;
}

bool GR_Shader_SetUniformI(int uniform, int count, int32_t x, int32_t y, int32_t z, int32_t w) {
  ShaderD3D* d;
  if (!CurrentUniform(uniform, &d)) return false;
  const int32_t v[4] = {x, y, z, w};
  // Clamping means a count of 0 still sets one component, and more than 4 never reads past v.
  d->SetUniformData(uniform, v, static_cast<uint32_t>(std::clamp(count, 1, 4)) * 4);
  return true;
}

bool GR_Shader_SetUniformF(int uniform, int count, float x, float y, float z, float w) {
  ShaderD3D* d;
  if (!CurrentUniform(uniform, &d)) return false;
  const float v[4] = {x, y, z, w};
  d->SetUniformData(uniform, v, static_cast<uint32_t>(std::clamp(count, 1, 4)) * 4);
  return true;
}

// count is in four-byte components, and values must hold that many. True means the uniform exists;
// SetUniformData may still have refused the data.
bool GR_Shader_SetUniformArray(int uniform, int count, const void* values) {
  ShaderD3D* d;
  if (!CurrentUniform(uniform, &d) || count < 0) return false;
  d->SetUniformData(uniform, values, static_cast<uint32_t>(count) * 4);
  return true;
}

// count is in matrices of 16 floats, 64 bytes each.
bool GR_Shader_SetUniformMatrix(int uniform, int count, const float* matrices) {
  ShaderD3D* d;
  if (!CurrentUniform(uniform, &d) || count < 0) return false;
  d->SetUniformData(uniform, matrices, static_cast<uint32_t>(count) * 64);
  return true;
}

// Keeps the entries, reflections and CPU blocks. With the uniform table empty, setters return
// false until GR_Shader_RecreateAll has run.
void GR_Shader_ReleaseAll() {
  for (auto& d : s_d3d) {
    d->vs = Ref<VertexShader>();
    d->ps = Ref<PixelShader>();
    for (auto& cb : d->buffers) cb.buffer = Ref<Buffer>();
    d->samplers.clear();
    d->uniforms.clear();
    d->inputs.clear();
    d->layouts.clear();
    d->lastLayout = -1;
  }
}

void GR_Shader_RecreateAll() {
  for (auto& d : s_d3d) {
    // The CPU blocks keep the uniform values across the loss.
    std::vector<std::vector<uint8_t>> kept;
    for (auto& cb : d->buffers) kept.push_back(cb.cpu);
    BuildTables(d.get());
    // BuildTables has zeroed the blocks, so the saved bytes go back before the new device buffers
    // are made and marked dirty.
    for (size_t i = 0; i < d->buffers.size() && i < kept.size(); ++i) d->buffers[i].cpu = kept[i];
    std::string why;
    // A shader that fails stays in the table without its programs, so the other indices do not
    // shift.
    if (MakeDeviceObjects(d.get(), &why) != 0) DebugConsoleOutput("Could not re-create a shader: %s\n", why.c_str());
  }
}

void GR_Shader_ForgetFormat(uint32_t format) {
  for (auto& d : s_d3d) {
    for (size_t i = 0; i < d->layouts.size(); ++i) {
      if (d->layouts[i].format != format) continue;
      d->layouts.erase(d->layouts.begin() + static_cast<std::ptrdiff_t>(i));
      // Erasing moves the later layouts down, so the remembered index could point to the wrong one
      // or past the end.
      d->lastLayout = -1;
      // GetInputLayout searches before it adds, so a shader has at most one layout per format.
      break;
    }
  }
}
