// The engine's built-in shader pairs as native code (there is no bytecode for them here),
// and the seam through which the bytecode interpreter is installed. Without one,
// creating a shader from Direct3D bytecode fails and says why.
// Depends on: Host_GraphicsInternal.h.
#include "Host/Graphics/Host_GraphicsShader.h"

#include <immintrin.h>

#include <mutex>

namespace hostgfx {

namespace {
// A built-in blob: "KVBI", the id, and a check word so arbitrary data is not mistaken for one.
struct BuiltinBlobData { char magic[4]; uint32_t id; uint32_t check; };
// Each blob stores this value XORed with its id, so id 1 carries 0x5EEDF00C, and a blob whose id
// was altered on its own no longer passes the check in Shader_CreateProgram.
constexpr uint32_t kCheck = 0x5EEDF00Du;
// Static storage matters here: BuiltinShaderBlob hands out pointers into this table. Ids 1 to 4
// are accepted as vertex shaders, 11 and 12 as pixel shaders.
const BuiltinBlobData kBlobs[] = {
    {{'K', 'V', 'B', 'I'}, 1, kCheck ^ 1}, {{'K', 'V', 'B', 'I'}, 2, kCheck ^ 2}, {{'K', 'V', 'B', 'I'}, 3, kCheck ^ 3},
    {{'K', 'V', 'B', 'I'}, 4, kCheck ^ 4}, {{'K', 'V', 'B', 'I'}, 11, kCheck ^ 11}, {{'K', 'V', 'B', 'I'}, 12, kCheck ^ 12},
};

std::atomic<BytecodeInterpreter> g_interpreter{nullptr};

// Reads past the end of the buffer, or from a null one, give 0, so a short constant buffer acts as
// if padded with zeros. With size 16, offset 12 is the last that yields data. The memcpy allows
// any alignment.
inline float CBFloat(const uint8_t* cb, uint32_t size, uint32_t offset) {
  if (!cb || offset + 4 > size) return 0.0f;
  float f;
  memcpy(&f, cb + offset, 4);
  return f;
}
inline int32_t CBInt(const uint8_t* cb, uint32_t size, uint32_t offset) {
  if (!cb || offset + 4 > size) return 0;
  int32_t v;
  memcpy(&v, cb + offset, 4);
  return v;
}
void MulPoint(const uint8_t* cb, uint32_t size, uint32_t off, const float p[3], float out[4]) {
  Shader_MulPoint(cb, size, off, p, out);
}

class BuiltinVertex final : public ShaderProgram {
 public:
  explicit BuiltinVertex(BuiltinShader id) : id_(id) {}
  uint32_t BuiltinId() const override { return static_cast<uint32_t>(id_); }
  // The order listed here is the order in which RunVertex indexes its in array; change both
  // together.
  std::vector<ShaderInput> Inputs() const override {
    switch (id_) {
      case BuiltinShader::VS_Plain: return {{"POSITION", 0}, {"COLOR", 0}};
      case BuiltinShader::VS_Textured: return {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
      default: return {{"POSITION", 0}, {"NORMAL", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    }
  }
  int VaryingCount() const override { return kBuiltinVaryings; }
  void RunVertex(const ShaderEnv& env, const float (*in)[4], float pos[4], float* var) const override {
    const float* p = in[0];
    const float* col = in[1];
    const float* uv = nullptr;
    const float* normal = nullptr;
    if (id_ == BuiltinShader::VS_Textured) uv = in[2];
    if (id_ == BuiltinShader::VS_3D || id_ == BuiltinShader::VS_Lit3D) { normal = in[1]; col = in[2]; uv = in[3]; }
    const uint8_t* cb0 = env.vsCB[0];
    uint32_t s0 = env.vsCBSize[0];
    MulPoint(cb0, s0, 128, p, pos);
    const uint8_t* cb1 = env.vsCB[1];
    uint32_t s1 = env.vsCBSize[1];
    float fog = 0.0f;
    // Fog is linear in the z of the position transformed by the matrix at byte 64: with start 10
    // and scale 0.1, a z of 15 gives 0.5. It is left unclamped here; BuiltinPixelTail clamps it
    // per pixel.
    if (Shader_BuiltinFogOn(env)) {
      float vpos[4];
      MulPoint(cb0, s0, 64, p, vpos);
      fog = (vpos[2] - CBFloat(cb1, s1, 8)) * CBFloat(cb1, s1, 12);
    }
    var[0] = col[0]; var[1] = col[1]; var[2] = col[2]; var[3] = col[3];
    // Must come after the plain colour copy, because Light overwrites var[0] to var[3].
    if (id_ == BuiltinShader::VS_Lit3D && CBInt(cb1, s1, 0) != 0) Light(env, p, normal, col, var);
    var[4] = uv ? uv[0] : 0.0f;
    var[5] = uv ? uv[1] : 0.0f;
    var[6] = fog;
  }

 private:
  void Light(const ShaderEnv& env, const float p[3], const float nrm[3], const float col[4], float* var) const {
    const uint8_t* cb0 = env.vsCB[0];
    uint32_t s0 = env.vsCBSize[0];
    const uint8_t* cb2 = env.vsCB[2];
    uint32_t s2 = env.vsCBSize[2];
    float w[16];
    for (int i = 0; i < 16; ++i) w[i] = CBFloat(cb0, s0, 4 * i);
    float n[3];
    // Row vector times the upper 3x3 of the matrix at byte 0; its translation in w[12] to w[14]
    // must not affect a normal.
    for (int j = 0; j < 3; ++j) n[j] = nrm[0] * w[j] + nrm[1] * w[4 + j] + nrm[2] * w[8 + j];
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A zero normal stays zero rather than dividing by zero, leaving only the ambient term.
    if (len > 0.0f) { n[0] /= len; n[1] /= len; n[2] /= len; }
    float wp[4];
    MulPoint(cb0, s0, 0, p, wp);
    float diff[3] = {0, 0, 0};
    for (int l = 0; l < 8; ++l) {
      // The ambient colour comes first, then eight 32-byte directional lights, so light 7 starts
      // at 240 and ends at 272, where the point lights begin. Slots left at zero add nothing.
      uint32_t o = 16 + 32 * l;
      float d[3] = {CBFloat(cb2, s2, o), CBFloat(cb2, s2, o + 4), CBFloat(cb2, s2, o + 8)};
      // Negated because the stored vector points the way the light travels; surfaces facing away
      // are clamped to 0 below.
      float k = -(n[0] * d[0] + n[1] * d[1] + n[2] * d[2]);
      if (k < 0.0f) k = 0.0f;
      for (int c = 0; c < 3; ++c) diff[c] += k * CBFloat(cb2, s2, o + 16 + 4 * c);
    }
    for (int l = 0; l < 8; ++l) {
      uint32_t o = 16 + 256 + 32 * l;
      float lp[3] = {CBFloat(cb2, s2, o), CBFloat(cb2, s2, o + 4), CBFloat(cb2, s2, o + 8)};
      float range = CBFloat(cb2, s2, o + 12);
      float v[3] = {wp[0] - lp[0], wp[1] - lp[1], wp[2] - lp[2]};
      float dist = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // Written as negated comparisons so that NaN distances are skipped too. A range of 0
      // disables the light, and a vertex exactly at the light is skipped before the division by
      // dist.
      if (!(dist < range) || !(dist > 0.0f)) continue;
      float k = -(n[0] * v[0] + n[1] * v[1] + n[2] * v[2]) / dist;
      if (k < 0.0f) k = 0.0f;
      for (int c = 0; c < 3; ++c) diff[c] += k * CBFloat(cb2, s2, o + 16 + 4 * c);
    }
    for (int c = 0; c < 3; ++c) {
      // Only the upper end is clamped: diffuse 0.5 times colour 0.8 plus ambient 0.7 gives 1.1,
      // stored as 1.
      float r = diff[c] * col[c] + CBFloat(cb2, s2, 4 * c);
      var[c] = r < 1.0f ? r : 1.0f;
    }
    var[3] = col[3];
  }
  BuiltinShader id_;
};

class BuiltinPixel final : public ShaderProgram {
 public:
  explicit BuiltinPixel(BuiltinShader id) : id_(id) {}
  uint32_t BuiltinId() const override { return static_cast<uint32_t>(id_); }
  uint32_t RunPixelQuad(const ShaderEnv& env, const QuadPosition&, const float (*v)[kMaxVaryings], float (*out)[kMaxTargets][4],
                        uint32_t* discard) const override {
    // Texture coordinate differences of pixels 1 and 2 against pixel 0; all four pixels sample
    // with this one set.
    float d[4] = {v[1][4] - v[0][4], v[1][5] - v[0][5], v[2][4] - v[0][4], v[2][5] - v[0][5]};
    for (int px = 0; px < 4; ++px) {
      float c[4] = {v[px][0], v[px][1], v[px][2], v[px][3]};
      if (id_ == BuiltinShader::PS_Textured) {
        float t[4];
        SampleTexture(env.srv[0], env.sampler[0], v[px][4], v[px][5], d, t);
        for (int i = 0; i < 4; ++i) c[i] = t[i] * c[i];
      }
      if (BuiltinPixelTail(env, v[px][6], c)) *discard |= 1u << px;
      memcpy(out[px][0], c, 16);
    }
    return 1;
  }

 private:
  BuiltinShader id_;
};
}  // namespace

// Returns true when the pixel is to be discarded, leaving c untouched. The alpha test sees alpha
// after texturing and also rejects equality: 0.5 against a threshold of 0.5 is dropped. Fog then
// blends the colour channels and keeps alpha.
bool BuiltinPixelTail(const ShaderEnv& env, float fogCoord, float c[4]) {
  const uint8_t* cb = env.psCB[0];
  uint32_t s = env.psCBSize[0];
  if (CBInt(cb, s, 16) != 0 && CBFloat(cb, s, 20) >= c[3]) return true;
  if (CBInt(cb, s, 0) != 0) {
    float f = fogCoord < 0.0f ? 0.0f : (fogCoord > 1.0f ? 1.0f : fogCoord);
    for (int i = 0; i < 3; ++i) c[i] = c[i] + f * (CBFloat(cb, s, 4 + 4 * i) - c[i]);
  }
  return false;
}

ShaderBlob BuiltinShaderBlob(BuiltinShader id) {
  for (const auto& b : kBlobs) {
    if (b.id == static_cast<uint32_t>(id)) return {&b, sizeof b};
  }
  return {nullptr, 0};
}

void SetBytecodeInterpreter(BytecodeInterpreter fn) { g_interpreter.store(fn); }

// On failure returns null and writes *reason, which must therefore be a valid pointer; on success
// *reason is left alone.
std::unique_ptr<ShaderProgram> Shader_CreateProgram(bool vertexStage, const void* code, size_t size, std::string* reason) {
  if (!code || size < 4) {
    *reason = "no shader code given";
    return nullptr;
  }
  if (size == sizeof(BuiltinBlobData) && memcmp(code, "KVBI", 4) == 0) {
    BuiltinBlobData b;
    memcpy(&b, code, sizeof b);
    // A wrong check word is not an error in itself: the data falls through to the interpreter path
    // like any other code.
    if (b.check == (kCheck ^ b.id)) {
      bool isVertex = b.id >= 1 && b.id <= 4, isPixel = b.id == 11 || b.id == 12;
      if (vertexStage && isVertex) return std::make_unique<BuiltinVertex>(static_cast<BuiltinShader>(b.id));
      if (!vertexStage && isPixel) return std::make_unique<BuiltinPixel>(static_cast<BuiltinShader>(b.id));
      *reason = vertexStage ? "built-in shader id " + std::to_string(b.id) + " is not a vertex shader"
                            : "built-in shader id " + std::to_string(b.id) + " is not a pixel shader";
      return nullptr;
    }
  }
  // Loaded once, so the null test and the call use the same function even if another thread
  // installs a different one meanwhile.
  BytecodeInterpreter interp = g_interpreter.load();
  if (!interp) {
    *reason = memcmp(code, "DXBC", 4) == 0
                  ? "Direct3D shader bytecode cannot run: no bytecode interpreter is installed in this build"
                  : "the shader code is neither a built-in shader nor Direct3D bytecode";
    return nullptr;
  }
  std::string why;
  auto p = interp(vertexStage, code, size, &why);
  if (!p) *reason = why.empty() ? "the bytecode interpreter refused the shader" : why;
  return p;
}

}  // namespace hostgfx
