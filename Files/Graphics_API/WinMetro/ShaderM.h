// Game shaders: the SHDR chunk's records (CShader), their device side (ShaderD3D: the two
// stage programs, CPU copies of the constant buffers, uniform and sampler tables, input
// layouts per vertex format), the current and pending shader, the standard uniforms and
// the release and re-creation around a device loss. Main thread only.
//
// Every offset the chunk and the stage blobs give is checked against the archive image: a
// bad one leaves that shader with an error text naming the field instead of being trusted.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host/Graphics/Host_Graphics.h"

// A stage blob's reflection tables and bytecode, parsed and copied.
struct ShaderReflection {
  struct ConstantBuffer { std::string name; uint32_t slot = 0, unused0 = 0, unused1 = 0, size = 0; };
  struct Variable {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, type = 0, columns = 0, rows = 0, elements = 0;
  };
  struct Sampler { std::string name; uint32_t slot = 0, unused = 0; };
  struct Input { std::string semantic; uint32_t index = 0, unused[3] = {0, 0, 0}; };
  uint32_t header = 0, furtherCount = 0;
  std::vector<ConstantBuffer> buffers;
  std::vector<Variable> variables;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  std::vector<uint8_t> bytecode;
};

// Parses a stage blob at `blob` inside the archive image; false with *error naming the bad
// field (and the stage: "vertex" or "pixel").
bool ShaderReflection_Parse(const uint8_t* blob, const char* stage, ShaderReflection* out, std::string* error);

struct ShaderD3D {
  struct ConstantBuffer {
    uint32_t slot = 0;
    int32_t size = 0;
    int stage = 0;   // 0 vertex, 1 pixel
    std::vector<uint8_t> cpu;
    hostgfx::Ref<hostgfx::Buffer> buffer;
    bool dirty = true;
  };
  struct Sampler { std::string name; uint32_t slot = 0; int stage = 0; };
  struct Uniform {
    std::string name;
    int buffer = 0;
    uint32_t offset = 0, size = 0, type = 0, columns = 0, rows = 0, elements = 0;
  };
  struct Input { uint32_t usage = 0, index = 0; };
  struct Layout { uint32_t format = 0; hostgfx::Ref<hostgfx::InputLayout> layout; };

  hostgfx::Ref<hostgfx::VertexShader> vs;
  hostgfx::Ref<hostgfx::PixelShader> ps;
  ShaderReflection reflection[2];
  std::vector<ConstantBuffer> buffers;   // vertex-stage buffers first
  std::vector<Sampler> samplers;         // vertex-stage entries first
  std::vector<Uniform> uniforms;         // vertex-stage variables first
  std::vector<Input> inputs;
  std::vector<Layout> layouts;
  int lastLayout = -1;
  int kind = 0;   // the owning shader's kind (1: matrices are stored transposed)
  std::vector<uint32_t> layoutFailures;   // formats whose failure was printed

  void SetUniformData(int uniform, const void* data, uint32_t bytes);
  void BindConstantBuffers();
  hostgfx::InputLayout* GetInputLayout(uint32_t vertexFormat);
  uint8_t* UniformData(const Uniform& u) { return buffers[u.buffer].cpu.data() + u.offset; }
};

struct CShader {
  int index = 0;
  const char* name = "";
  int32_t kind = 0;
  const uint8_t* texts[8] = {};   // six texts or blobs for other back ends, then vertex and pixel blob
  uint32_t version = 0;
  const uint8_t* versionBlobs[4] = {};
  uint32_t versionSizes[4] = {};
  const uint8_t* versionExtra[2] = {};
  std::string error;       // empty: the shader is fine
  bool hasError = false;
  int errorStage = 0;      // 0 vertex, 1 pixel
  std::vector<const char*> attributes;
  int d3d = -1;
  int baseSampler = -1;
  int standard[6] = {-1, -1, -1, -1, -1, -1};   // qd_Matrices, Lights_Direction, _PosRange, _Colour, Ambient, Enabled
  bool incompatible = false;   // the device refused the bytecode (not a build error)
  bool loggedFallback = false;
};

// ---- the table and the chunk ----
bool Shader_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
void Shader_FreeAll();
int Shader_Count();
int Shader_Find(const char* name);
CShader* Shader_Get(int index);
bool Shader_IsValid(int index);
const char* Shader_GetName(int index);

// ---- device side ----
bool GR_Shader_Create(CShader* shader);
// -1: the vertex stage cannot be made, -2: the pixel stage; *reason says why.
int GR_Shader_CreateD3D(const ShaderReflection& vertex, const ShaderReflection& pixel, int kind, std::string* reason);
ShaderD3D* GR_Shader_GetD3D(int index);
int GR_Shader_GetUniform(int shader, const char* name);
int GR_Shader_GetSamplerIndex(int shader, const char* name);
bool GR_Shader_SetUniformI(int uniform, int count, int32_t x, int32_t y, int32_t z, int32_t w);
bool GR_Shader_SetUniformF(int uniform, int count, float x, float y, float z, float w);
bool GR_Shader_SetUniformArray(int uniform, int count, const void* values);
bool GR_Shader_SetUniformMatrix(int uniform, int count, const float* matrices);
void GR_Shader_ReleaseAll();
// Drops every ShaderD3D (the table is freed).
void GR_Shader_FreeD3D();
void GR_Shader_RecreateAll();
void GR_Shader_ForgetFormat(uint32_t format);
void GR_Shader_ReportCompileError(CShader* shader);

// ---- current and pending ----
void Shader_SetPending(int shader);
void Shader_ApplyPending();
bool Shader_PendingDiffers();
void Shader_SetCurrent(int index);
int Shader_Current();
int Shader_Pending();
// The current shader's device object, null when none is current or it has none.
ShaderD3D* Shader_CurrentD3D();
// The matrix code calls this after every matrix change.
void Shader_UploadMatrices();
