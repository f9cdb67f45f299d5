// Stands in for the Direct3D 11 device, its immediate context and the DXGI swap chain.
// Everything is drawn in software into memory, deterministically: the same calls give
// the same bytes on every run and machine, so tests can read pixels back and compare.
// Limits: feature level 11_0 only, one sample per pixel (multisample quality 0), vertex
// slot 0 only, no geometry/hull/domain/compute stages, no block-compressed formats.
// The engine's built-in shader pairs are native code (see BuiltinShader); archive
// bytecode needs an interpreter installed with SetBytecodeInterpreter, else creating a
// shader from it fails with a clear reason. Calls it cannot serve are refused and logged.
// Depends on: the C++ standard library; presenting goes through Host/Window.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HostWindow;

namespace hostgfx {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET = static_cast<HRESULT>(0x887A0007u);
constexpr HRESULT DXGI_ERROR_NOT_CURRENTLY_AVAILABLE = static_cast<HRESULT>(0x887A0022u);
constexpr HRESULT DXGI_STATUS_OCCLUDED = static_cast<HRESULT>(0x087A0001u);
inline bool Failed(HRESULT hr) { return hr < 0; }

// Log sink for refusals and diagnostics (default: standard error). Thread-safe to set.
using LogSink = void (*)(const char* text);
void SetLogSink(LogSink sink);
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- enumerations (numbering follows the Direct3D 11 / DXGI values) ----
enum class Format : uint32_t {
  UNKNOWN = 0,
  R32G32B32A32_FLOAT = 2,
  R32G32B32_FLOAT = 6,
  R16G16B16A16_FLOAT = 10,
  R32G32_FLOAT = 16,
  R8G8B8A8_UNORM = 28,
  R8G8B8A8_UINT = 30,
  R32_FLOAT = 41,
  R32_UINT = 42,
  D24_UNORM_S8_UINT = 45,
  R8G8_UNORM = 49,
  R16_FLOAT = 54,
  R16_UINT = 57,
  R8_UNORM = 61,
  BC1_UNORM = 71,
  BC2_UNORM = 74,
  BC3_UNORM = 77,
  B8G8R8A8_UNORM = 87,
  B4G4R4A4_UNORM = 115,
};
// Bytes per element of a format (0 for formats this device does not store).
uint32_t FormatBytes(Format f);

enum class FeatureLevel : uint32_t {
  L9_1 = 0x9100, L9_2 = 0x9200, L9_3 = 0x9300, L10_0 = 0xa000, L10_1 = 0xa100,
  L11_0 = 0xb000, L11_1 = 0xb100,
};
enum class DriverType : uint32_t { Unknown = 0, Hardware = 1, Reference = 2, Null = 3, Software = 4, Warp = 5 };
constexpr uint32_t CREATE_DEVICE_BGRA_SUPPORT = 0x20;
constexpr uint32_t MAX_TEXTURE_DIMENSION = 16384;

enum class Usage : uint32_t { Default = 0, Immutable = 1, Dynamic = 2, Staging = 3 };
enum BindFlag : uint32_t {
  BIND_VERTEX_BUFFER = 0x1, BIND_INDEX_BUFFER = 0x2, BIND_CONSTANT_BUFFER = 0x4,
  BIND_SHADER_RESOURCE = 0x8, BIND_RENDER_TARGET = 0x20, BIND_DEPTH_STENCIL = 0x40,
};
enum CpuAccess : uint32_t { CPU_ACCESS_WRITE = 0x10000, CPU_ACCESS_READ = 0x20000 };
enum class MapType : uint32_t { Read = 1, Write = 2, ReadWrite = 3, WriteDiscard = 4, WriteNoOverwrite = 5 };
enum FormatSupport : uint32_t {
  FORMAT_SUPPORT_BUFFER = 0x1, FORMAT_SUPPORT_IA_VERTEX_BUFFER = 0x2, FORMAT_SUPPORT_IA_INDEX_BUFFER = 0x4,
  FORMAT_SUPPORT_TEXTURE2D = 0x20, FORMAT_SUPPORT_SHADER_SAMPLE = 0x200, FORMAT_SUPPORT_MIP = 0x1000,
  FORMAT_SUPPORT_RENDER_TARGET = 0x4000, FORMAT_SUPPORT_BLENDABLE = 0x8000, FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000,
  FORMAT_SUPPORT_CPU_LOCKABLE = 0x20000,
};
enum class Topology : uint32_t { Undefined = 0, PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5 };

enum class Blend : uint32_t {
  Zero = 1, One = 2, SrcColor = 3, InvSrcColor = 4, SrcAlpha = 5, InvSrcAlpha = 6, DestAlpha = 7,
  InvDestAlpha = 8, DestColor = 9, InvDestColor = 10, SrcAlphaSat = 11, BlendFactor = 14, InvBlendFactor = 15,
};
enum class BlendOp : uint32_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };
enum class Comparison : uint32_t { Never = 1, Less = 2, Equal = 3, LessEqual = 4, Greater = 5, NotEqual = 6, GreaterEqual = 7, Always = 8 };
enum class StencilOp : uint32_t { Keep = 1, Zero = 2, Replace = 3, IncrSat = 4, DecrSat = 5, Invert = 6, Incr = 7, Decr = 8 };
enum class FillMode : uint32_t { Wireframe = 2, Solid = 3 };
enum class CullMode : uint32_t { None = 1, Front = 2, Back = 3 };
enum class AddressMode : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5 };
// Filter bits: 0x1 linear mip, 0x4 linear magnification, 0x10 linear minification; 0x55 anisotropic
// (sampled as trilinear).
enum Filter : uint32_t {
  FILTER_MIN_MAG_MIP_POINT = 0x0, FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1, FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x4,
  FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x5, FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10, FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
  FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14, FILTER_MIN_MAG_MIP_LINEAR = 0x15, FILTER_ANISOTROPIC = 0x55,
};
enum ClearFlag : uint32_t { CLEAR_DEPTH = 0x1, CLEAR_STENCIL = 0x2 };
enum ColorWrite : uint8_t { COLOR_WRITE_RED = 1, COLOR_WRITE_GREEN = 2, COLOR_WRITE_BLUE = 4, COLOR_WRITE_ALPHA = 8, COLOR_WRITE_ALL = 15 };

// ---- descriptions ----
struct SampleDesc { uint32_t Count = 1; uint32_t Quality = 0; };
struct Texture2DDesc {
  uint32_t Width = 0, Height = 0, MipLevels = 1, ArraySize = 1;
  Format format = Format::UNKNOWN;
  SampleDesc Sample;
  Usage usage = Usage::Default;
  uint32_t BindFlags = 0, CPUAccessFlags = 0, MiscFlags = 0;
};
struct BufferDesc {
  uint32_t ByteWidth = 0;
  Usage usage = Usage::Default;
  uint32_t BindFlags = 0, CPUAccessFlags = 0, MiscFlags = 0, StructureByteStride = 0;
};
struct SubresourceData { const void* pSysMem = nullptr; uint32_t SysMemPitch = 0; uint32_t SysMemSlicePitch = 0; };
struct Box { uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 1; };
struct MappedSubresource { void* pData = nullptr; uint32_t RowPitch = 0; uint32_t DepthPitch = 0; };
struct Viewport { float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1; };
struct Rect { int32_t left = 0, top = 0, right = 0, bottom = 0; };

struct RenderTargetBlendDesc {
  bool BlendEnable = false;
  Blend SrcBlend = Blend::One, DestBlend = Blend::Zero;
  BlendOp BlendOpColor = BlendOp::Add;
  Blend SrcBlendAlpha = Blend::One, DestBlendAlpha = Blend::Zero;
  BlendOp BlendOpAlpha = BlendOp::Add;
  uint8_t RenderTargetWriteMask = COLOR_WRITE_ALL;
};
struct BlendDesc {
  bool AlphaToCoverageEnable = false;
  bool IndependentBlendEnable = false;   // only render target 0 is honoured; others copy it
  RenderTargetBlendDesc RenderTarget[8];
};
struct DepthStencilOpDesc {
  StencilOp StencilFailOp = StencilOp::Keep, StencilDepthFailOp = StencilOp::Keep, StencilPassOp = StencilOp::Keep;
  Comparison StencilFunc = Comparison::Always;
};
struct DepthStencilDesc {
  bool DepthEnable = true;
  bool DepthWriteAll = true;             // depth write mask: all (true) or zero (false)
  Comparison DepthFunc = Comparison::Less;
  bool StencilEnable = false;
  uint8_t StencilReadMask = 0xFF, StencilWriteMask = 0xFF;
  DepthStencilOpDesc FrontFace, BackFace;
};
struct RasterizerDesc {
  FillMode fillMode = FillMode::Solid;
  CullMode cullMode = CullMode::Back;
  bool FrontCounterClockwise = false;
  int32_t DepthBias = 0; float DepthBiasClamp = 0, SlopeScaledDepthBias = 0;
  bool DepthClipEnable = true, ScissorEnable = false, MultisampleEnable = false, AntialiasedLineEnable = false;
};
struct SamplerDesc {
  uint32_t filter = FILTER_MIN_MAG_MIP_LINEAR;
  AddressMode AddressU = AddressMode::Clamp, AddressV = AddressMode::Clamp, AddressW = AddressMode::Clamp;
  float MipLODBias = 0; uint32_t MaxAnisotropy = 1;
  Comparison ComparisonFunc = Comparison::Never;
  float BorderColor[4] = {1, 1, 1, 1};
  float MinLOD = -3.402823466e+38f, MaxLOD = 3.402823466e+38f;
};
struct InputElementDesc {
  const char* SemanticName = nullptr; uint32_t SemanticIndex = 0;
  Format format = Format::UNKNOWN; uint32_t InputSlot = 0, AlignedByteOffset = 0;
  uint32_t InputSlotClass = 0;           // 0 per-vertex; per-instance data is refused
  uint32_t InstanceDataStepRate = 0;
};

// ---- objects: reference counted, created by the device ----
class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;
  uint32_t AddRef() { return ++refs_; }
  uint32_t Release();
  uint32_t RefCount() const { return refs_.load(); }
 private:
  std::atomic<uint32_t> refs_{1};
};

// Holds one reference; the context uses it for everything bound.
template <class T> class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) { if (p_) p_->AddRef(); }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref& operator=(const Ref& o) { Ref t(o); std::swap(p_, t.p_); return *this; }
  ~Ref() { if (p_) p_->Release(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
 private:
  T* p_ = nullptr;
};

class Device;
enum class ResourceKind { Buffer, Texture2D };

class Resource : public Object {
 public:
  ResourceKind Kind() const { return kind_; }
 protected:
  explicit Resource(ResourceKind k) : kind_(k) {}
 private:
  ResourceKind kind_;
};

class Buffer final : public Resource {
 public:
  explicit Buffer(const BufferDesc& d) : Resource(ResourceKind::Buffer), desc(d), data(d.ByteWidth) {}
  void GetDesc(BufferDesc* out) const { *out = desc; }
  BufferDesc desc;
  std::vector<uint8_t> data;
  bool mapped = false;
};

class Texture2D final : public Resource {
 public:
  explicit Texture2D(const Texture2DDesc& d);
  ~Texture2D() override;
  void GetDesc(Texture2DDesc* out) const { *out = desc; }
  uint32_t MipWidth(uint32_t mip) const { uint32_t w = desc.Width >> mip; return w ? w : 1; }
  uint32_t MipHeight(uint32_t mip) const { uint32_t h = desc.Height >> mip; return h ? h : 1; }
  uint32_t RowPitch(uint32_t mip) const { return MipWidth(mip) * FormatBytes(desc.format); }
  // A level's bytes, to change: level 0's pending content is written first, and a texture
  // whose level 0 stands for this one's takes its own copy before these bytes change.
  uint8_t* Pixels(uint32_t mip) {
    if (mip == 0) {
      if (clearPending_ || copyOf_ || copiedBy_) SettleForWrite();
      fill_.known = false;
    }
    return levels[mip].data();
  }
  // A level's bytes, to read: level 0's pending content is written first.
  const uint8_t* Pixels(uint32_t mip) const {
    if (mip == 0 && (clearPending_ || copyOf_)) WritePending();
    return levels[mip].data();
  }
  // A clear of a level 0 of 4-byte texels to `word`, kept until its bytes are next used: a
  // draw that writes every pixel without reading the target drops it, anything else writes it.
  // It supersedes any content pending before it.
  void RecordClear(uint32_t word) {
    DropPending();
    clearPending_ = true;
    clearWord_ = word;
  }
  // Level 0 takes src's level 0 by exchanging their bytes; src's level 0 then stands for
  // this one's until either is next used (a copy without the pass over the bytes). Both of one
  // size, byte layout and single level, src with nothing pending and no texture standing for it.
  bool CanTakeLevel0Of(const Texture2D& src) const;
  void TakeLevel0Of(Texture2D* src);
  // Whether level 0's content is pending (a clear, or another texture's bytes).
  bool ContentPending() const { return clearPending_ || copyOf_; }
  bool ClearPending() const { return clearPending_; }
  void DropPending();
  void WritePending() const;
  // A texture whose level 0 stands for this one's takes its own copy (these bytes will change).
  void DetachCopies() const {
    if (copiedBy_) copiedBy_->WritePending();
  }
  // Level bytes as they lie, pending content left pending (for the draw that settles it).
  uint8_t* StoredPixels(uint32_t mip) {
    if (mip == 0) fill_.known = false;
    return levels[mip].data();
  }
  // The same for a draw that reports what it writes of level 0 (MarkDrawn).
  uint8_t* DrawnPixels(uint32_t mip) { return levels[mip].data(); }
  // What is known of level 0's bytes, kept with them (exchanged by TakeLevel0Of): after a fill
  // of one word, every 4-byte texel outside the blocks drawn on since still holds it. A later
  // fill of the same word then rewrites only those blocks (Host_GraphicsClear.cpp).
  bool FillKnown(uint32_t word) const { return fill_.known && fill_.word == word; }
  bool FillKnown() const { return fill_.known; }
  void ForgetFill() { fill_.known = false; }
  // Pixels [x0, x1) x [y0, y1) of level 0 are about to change (clipped to the level).
  void MarkDrawn(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // Whether every block is marked drawn (or nothing is known): the next fill writes it all.
  bool FillAllDrawn() const;
  // Writes `word` over rows [firstRow, height) of level 0 (4-byte texels), only where the
  // known fill says they differ; rows above firstRow must hold it already. Level 0 is then
  // known as that fill, nothing drawn.
  void FillLevel0(uint32_t word, uint32_t firstRow);
  Texture2DDesc desc;
  std::vector<std::vector<uint8_t>> levels;   // one per mip level, rows packed (row pitch = width x bytes)
  uint32_t mappedMask = 0;                    // bit per mapped level

 private:
  void SettleForWrite() {
    DetachCopies();
    if (ContentPending()) WritePending();
  }
  mutable bool clearPending_ = false;
  uint32_t clearWord_ = 0;
  // A pending copy: level 0 is copyOf_'s level 0 as it lies, and copyOf_->copiedBy_ is this.
  mutable Texture2D* copyOf_ = nullptr;
  mutable Texture2D* copiedBy_ = nullptr;
  struct KnownFill {
    bool known = false;
    uint32_t word = 0;
    uint32_t colShift = 0;         // a block is 8 rows of 1 << colShift texels
    std::vector<uint64_t> drawn;   // a bit per block, a word per 8 rows
  };
  mutable KnownFill fill_;
};

class ShaderResourceView final : public Object {
 public:
  ShaderResourceView(Texture2D* t, uint32_t most, uint32_t count) : texture(t), mostDetailed(most), mipCount(count) {}
  Ref<Texture2D> texture; uint32_t mostDetailed, mipCount;
};
class RenderTargetView final : public Object {
 public:
  RenderTargetView(Texture2D* t, uint32_t m) : texture(t), mip(m) {}
  Ref<Texture2D> texture; uint32_t mip;
};
class DepthStencilView final : public Object {
 public:
  DepthStencilView(Texture2D* t, uint32_t m) : texture(t), mip(m) {}
  Ref<Texture2D> texture; uint32_t mip;
};
class BlendState final : public Object {
 public:
  explicit BlendState(const BlendDesc& d) : desc(d) {}
  void GetDesc(BlendDesc* out) const { *out = desc; }
  BlendDesc desc;
};
class DepthStencilState final : public Object {
 public:
  explicit DepthStencilState(const DepthStencilDesc& d) : desc(d) {}
  void GetDesc(DepthStencilDesc* out) const { *out = desc; }
  DepthStencilDesc desc;
};
class RasterizerState final : public Object {
 public:
  explicit RasterizerState(const RasterizerDesc& d) : desc(d) {}
  void GetDesc(RasterizerDesc* out) const { *out = desc; }
  RasterizerDesc desc;
};
class SamplerState final : public Object {
 public:
  explicit SamplerState(const SamplerDesc& d) : desc(d) {}
  void GetDesc(SamplerDesc* out) const { *out = desc; }
  SamplerDesc desc;
};

// ---- shaders ----
// The engine's built-in pairs. Their "bytecode" is a small tagged blob from BuiltinShaderBlob,
// passed to CreateVertexShader / CreatePixelShader / CreateInputLayout like real bytecode.
//   Vertex stage constant buffers (row-vector matrices, 16 floats row by row, as the engine keeps them):
//     slot 0 (192 bytes): world, world x view, world x view x projection
//     slot 1 (16 bytes): int lightingenable, int fogenable, float fogstart, float rcpfogrange
//     slot 2 (528 bytes, lit only): float4 ambient, 8 x {float4 direction, float4 colour},
//                                   8 x {float4 position+range, float4 colour}
//   Pixel stage constant buffer slot 0 (32 bytes): int fogenable, float fogcol[3],
//     int alphatestenable, float alpharef (0..1), 8 bytes padding. Texture and sampler: stage 0.
enum class BuiltinShader : uint32_t {
  VS_Plain = 1,      // POSITION, COLOR
  VS_Textured = 2,   // POSITION, COLOR, TEXCOORD
  VS_3D = 3,         // POSITION, NORMAL, COLOR, TEXCOORD
  VS_Lit3D = 4,      // as VS_3D, with the eight directional and eight point lights
  PS_Plain = 11,     // colour
  PS_Textured = 12,  // texel x colour
};
struct ShaderBlob { const void* data; size_t size; };
ShaderBlob BuiltinShaderBlob(BuiltinShader id);

// What a vertex stage reads, by semantic.
struct ShaderInput { std::string semantic; uint32_t index; };

// Eight registers of four floats pass from the vertex to the pixel stage.
constexpr int kMaxVaryings = 32;
constexpr int kMaxTargets = 4;
struct ShaderEnv;   // bound constant buffers, textures and samplers (Host_GraphicsShader.h)
// Where a pixel quad lies: its top-left pixel and the depth of its four pixels.
struct QuadPosition { int32_t x = 0, y = 0; const float* z = nullptr; };

// A row of pixel quads side by side, for a pixel stage that runs many per call: quad q covers
// pixels (x + 2q, y) to (x + 2q + 1, y + 1). Lane i < kRowLanes / 2 is pixel (x + i, y), lane
// kRowLanes / 2 + i pixel (x + i, y + 1), so the quad of four lanes (0 1 / 2 3) is the row's
// first; helper lanes of a quad run with its covered ones, as in RunPixelQuad.
constexpr int kRowQuads = 16;
constexpr int kRowLanes = 4 * kRowQuads;
struct PixelRow {
  int32_t x = 0, y = 0;
  uint64_t live = 0;                      // the lanes of the quads that run
  const float* z = nullptr;               // a depth per lane (when the stage reads the position)
  const float* var[kMaxVaryings] = {};    // a value per lane of each varying the stage reads
  // Written by the stage: a value per lane of each target's red, green, blue and alpha (valid
  // until the stage runs again on this thread), and bit l set for a discarded lane l.
  const float* colour[kMaxTargets][4] = {};
  uint64_t discard = 0;
};
// What a stage that runs rows reads: bit k of varyings for varying k, and whether it reads the
// pixel position.
struct RowInputs { uint32_t varyings = 0; bool position = false; };

// A programmable stage as the pipeline runs it. Native built-ins and a bytecode interpreter
// both implement this.
class ShaderProgram {
 public:
  virtual ~ShaderProgram() = default;
  // Vertex stage: inputs[i] is the decoded value of inputs()[i]; writes the clip position and
  // varyingCount() floats.
  virtual std::vector<ShaderInput> Inputs() const { return {}; }
  virtual int VaryingCount() const { return 0; }
  virtual void RunVertex(const ShaderEnv& env, const float (*inputs)[4], float pos[4], float* varyings) const {}
  // Pixel stage over a 2x2 quad (pixels 0 1 / 2 3; all four are given, helpers included, so
  // derivatives can be taken): writes colour[pixel][target][rgba]; returns the bit mask of
  // targets written; sets bit p of *discard for a discarded pixel.
  virtual uint32_t RunPixelQuad(const ShaderEnv& env, const QuadPosition& at, const float (*varyings)[kMaxVaryings],
                                float (*colour)[kMaxTargets][4], uint32_t* discard) const { return 0; }
  // Whether the pixel stage runs rows of quads (RunPixelRow), each lane exactly as
  // RunPixelQuad would run it; *in says what it reads.
  virtual bool RunsRows(RowInputs* in) const { return false; }
  // Pixel stage over a row of quads: returns the bit mask of targets written.
  virtual uint32_t RunPixelRow(const ShaderEnv& env, PixelRow& row) const { return 0; }
  // Built-in id, 0 for bytecode programs.
  virtual uint32_t BuiltinId() const { return 0; }
};

// Seam for the bytecode interpreter (Dxbc_CreateProgram, Host_GraphicsDxbc.h): given Direct3D
// shader bytecode, build a program or return null with *reason set.
using BytecodeInterpreter = std::unique_ptr<ShaderProgram> (*)(bool vertexStage, const void* code, size_t size,
                                                              std::string* reason);
void SetBytecodeInterpreter(BytecodeInterpreter fn);

class VertexShader final : public Object {
 public:
  explicit VertexShader(std::unique_ptr<ShaderProgram> p) : program(std::move(p)) {}
  std::unique_ptr<ShaderProgram> program;
};
class PixelShader final : public Object {
 public:
  explicit PixelShader(std::unique_ptr<ShaderProgram> p) : program(std::move(p)) {}
  std::unique_ptr<ShaderProgram> program;
};
class InputLayout final : public Object {
 public:
  struct Element { std::string semantic; uint32_t index; Format format; uint32_t offset; };
  std::vector<Element> elements;   // every element given, semantic names in upper case
};

// ---- device, context, swap chain ----
class DeviceContext;
struct AdapterDesc {
  std::string Description; uint32_t VendorId = 0, DeviceId = 0, SubSysId = 0, Revision = 0;
  uint64_t DedicatedVideoMemory = 0, DedicatedSystemMemory = 0, SharedSystemMemory = 0;
};

class Device final : public Object {
 public:
  Device();
  ~Device() override;
  HRESULT CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* init, Texture2D** out);
  HRESULT CreateBuffer(const BufferDesc* desc, const SubresourceData* init, Buffer** out);
  // desc is optional: null gives the whole mip chain / mip 0.
  HRESULT CreateShaderResourceView(Resource* res, const uint32_t* mostDetailedAndCount, ShaderResourceView** out);
  HRESULT CreateRenderTargetView(Resource* res, const uint32_t* mip, RenderTargetView** out);
  HRESULT CreateDepthStencilView(Resource* res, const uint32_t* mip, DepthStencilView** out);
  HRESULT CreateBlendState(const BlendDesc* desc, BlendState** out);
  HRESULT CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** out);
  HRESULT CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** out);
  HRESULT CreateSamplerState(const SamplerDesc* desc, SamplerState** out);
  // On failure *reason (when given) says why the code was refused.
  HRESULT CreateVertexShader(const void* code, size_t size, VertexShader** out, std::string* reason = nullptr);
  HRESULT CreatePixelShader(const void* code, size_t size, PixelShader** out, std::string* reason = nullptr);
  // Fails (E_INVALIDARG, logged) when an input of the vertex stage has no element.
  HRESULT CreateInputLayout(const InputElementDesc* elems, uint32_t count, const void* vsCode, size_t vsSize,
                            InputLayout** out);
  HRESULT CheckFormatSupport(Format f, uint32_t* support) const;
  HRESULT CheckMultisampleQualityLevels(Format f, uint32_t samples, uint32_t* levels) const;
  FeatureLevel GetFeatureLevel() const { return FeatureLevel::L11_0; }
  HRESULT GetDeviceRemovedReason() const { return removedReason_; }
  void GetImmediateContext(DeviceContext** out);
  void GetAdapterDesc(AdapterDesc* out) const;
  // Desktop size of output 0 (the display under a window, 1920 x 1080 headless).
  bool GetOutputSize(int* width, int* height) const;

  // Test hook: the next Present reports this code (DXGI_ERROR_DEVICE_REMOVED or _RESET) and the
  // device counts as removed from then on.
  void TestHook_FailNextPresent(HRESULT code) { pendingPresentFailure_ = code; }
  HRESULT TakePendingPresentFailure();
  bool Removed() const { return removedReason_ != S_OK; }
  DeviceContext* Context() const { return context_; }

 private:
  DeviceContext* context_;
  HRESULT removedReason_ = S_OK;
  HRESULT pendingPresentFailure_ = S_OK;
};

// Create a device. Only the WARP (software) driver type exists: hardware reports
// DXGI_ERROR_UNSUPPORTED. A level list naming 11_1 is refused with E_INVALIDARG, as an older
// runtime does; the device is level 11_0.
HRESULT CreateDevice(DriverType driver, uint32_t flags, const FeatureLevel* levels, uint32_t levelCount,
                     Device** device, FeatureLevel* obtained, DeviceContext** context);

struct SwapChainDesc {
  uint32_t Width = 0, Height = 0;
  Format format = Format::B8G8R8A8_UNORM;
  uint32_t BufferCount = 1;
  HostWindow* window = nullptr;          // null: headless, Present only keeps the image
  bool Windowed = true;
};
class Output final : public Object {
 public:
  explicit Output(float hz) : refreshHz(hz) {}
  // Sleeps until the next vertical-blank boundary of a clock at refreshHz.
  HRESULT WaitForVBlank();
  float refreshHz;
};
class SwapChain final : public Object {
 public:
  SwapChain(Device* d, const SwapChainDesc& desc);
  HRESULT GetBuffer(uint32_t index, Texture2D** out);
  HRESULT ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format f, uint32_t flags);
  HRESULT SetFullscreenState(bool fullscreen);
  bool GetFullscreenState() const { return fullscreen_; }
  HRESULT GetContainingOutput(Output** out);
  HRESULT Present(uint32_t syncInterval, uint32_t flags);
  void GetDesc(SwapChainDesc* out) const { *out = desc_; }
  uint64_t PresentCount() const { return presents_; }
 private:
  Ref<Device> device_;
  SwapChainDesc desc_;
  Ref<Texture2D> buffer_;
  bool fullscreen_ = false;
  uint64_t presents_ = 0;
};
HRESULT CreateSwapChain(Device* device, const SwapChainDesc* desc, SwapChain** out);

struct PipelineState;   // internal

class DeviceContext final : public Object {
 public:
  explicit DeviceContext(Device* device);
  ~DeviceContext() override;
  void IASetInputLayout(InputLayout* layout);
  void IASetVertexBuffers(uint32_t start, uint32_t count, Buffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets);
  void IASetIndexBuffer(Buffer* buffer, Format f, uint32_t offset);
  void IASetPrimitiveTopology(Topology t);
  void VSSetShader(VertexShader* s);
  void PSSetShader(PixelShader* s);
  void VSSetConstantBuffers(uint32_t start, uint32_t count, Buffer* const* buffers);
  void PSSetConstantBuffers(uint32_t start, uint32_t count, Buffer* const* buffers);
  void PSSetShaderResources(uint32_t start, uint32_t count, ShaderResourceView* const* views);
  void PSSetSamplers(uint32_t start, uint32_t count, SamplerState* const* samplers);
  void OMSetRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* dsv);
  void OMGetRenderTargets(uint32_t count, RenderTargetView** views, DepthStencilView** dsv);
  void OMSetBlendState(BlendState* s, const float factor[4], uint32_t sampleMask);
  void OMSetDepthStencilState(DepthStencilState* s, uint32_t stencilRef);
  void RSSetState(RasterizerState* s);
  void RSSetViewports(uint32_t count, const Viewport* vps);
  void RSSetScissorRects(uint32_t count, const Rect* rects);
  void ClearRenderTargetView(RenderTargetView* v, const float rgba[4]);
  void ClearDepthStencilView(DepthStencilView* v, uint32_t flags, float depth, uint8_t stencil);
  void Draw(uint32_t vertexCount, uint32_t startVertex);
  void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
  HRESULT Map(Resource* r, uint32_t subresource, MapType type, uint32_t flags, MappedSubresource* out);
  void Unmap(Resource* r, uint32_t subresource);
  void UpdateSubresource(Resource* r, uint32_t subresource, const Box* box, const void* data, uint32_t rowPitch,
                         uint32_t depthPitch);
  void CopyResource(Resource* dst, Resource* src);
  void CopySubresourceRegion(Resource* dst, uint32_t dstSub, uint32_t x, uint32_t y, uint32_t z, Resource* src,
                             uint32_t srcSub, const Box* srcBox);
  void ResolveSubresource(Resource* dst, uint32_t dstSub, Resource* src, uint32_t srcSub, Format f);
  void ClearState();
  void Flush() {}
  // The draws until the hint is withdrawn hold a tilemap's tiles (among other quads, maybe):
  // the rasteriser tries its tile grid on them. Changes how the bytes are found, not what they are.
  void SetTileQuadsHint(bool on) { tileQuads_ = on; }

  // Statistics and switches for tests and benchmarks.
  uint64_t DrawCalls() const { return drawCalls_; }
  // Off: every draw takes the general per-quad path (used to prove the fast path byte-identical).
  void SetFastPathsEnabled(bool on) { fastPaths_ = on; }
  uint64_t FastPathTriangles() const { return fastTriangles_; }
  Device* GetDevice() const { return device_; }
  PipelineState& State() { return *state_; }

 private:
  void DrawPrimitives(uint32_t count, const uint32_t* indices, uint32_t startVertex, int32_t baseVertex);
  Device* device_;   // not owned: the device owns its context
  std::unique_ptr<PipelineState> state_;
  uint64_t drawCalls_ = 0;
  uint64_t fastTriangles_ = 0;
  bool fastPaths_ = true;
  bool tileQuads_ = false;
  friend class Rasterizer;
};

// ---- helpers ----
// Writes mip 0 of any colour texture as an RGBA PNG, whole or not at all. false on failure (logged).
bool Graphics_WritePNG(const Texture2D* texture, const std::string& path);
// Reads mip 0 of a texture converted to RGBA8 bytes (rows packed), for tests and PNG writing.
std::vector<uint8_t> Graphics_ReadRGBA8(const Texture2D* texture, uint32_t mip = 0);

}  // namespace hostgfx
