// The software device: creation of resources, views, state objects, shaders and input
// layouts, with the validation a Direct3D 11 runtime would do (refusals are logged and
// return an error code, never crash). Feature level 11_0, one sample per pixel.
// Depends on: Host_GraphicsInternal.h, Host_GraphicsShader.h, Host/Window (output size).
#include <algorithm>
#include <cctype>

#include "Host/Graphics/Host_GraphicsShader.h"
#include "Host/Window/Host_Window.h"

namespace hostgfx {

namespace {
// Shared by texture creation, the format query and the sample query, so adding a format here makes
// it creatable and also reports it as sampleable, mippable, renderable and blendable.
// D24_UNORM_S8_UINT is left out on purpose: each caller tests it separately because it gets
// different rules.
bool IsColourFormat(Format f) {
  switch (f) {
    case Format::R8G8B8A8_UNORM: case Format::B8G8R8A8_UNORM: case Format::R8_UNORM: case Format::R8G8_UNORM:
    case Format::B4G4R4A4_UNORM: case Format::R16_FLOAT: case Format::R32_FLOAT: case Format::R16G16B16A16_FLOAT:
    case Format::R32G32B32A32_FLOAT:
      return true;
    default:
      return false;
  }
}
// Halves the larger side, rounding down, until it reaches 1, and counts the steps plus the top
// level. 256 x 64 gives 9 levels; 5 x 3 goes 5, 2, 1 and gives 3.
uint32_t FullMipCount(uint32_t w, uint32_t h) {
  uint32_t n = 1, m = std::max(w, h);
  while (m > 1) { m >>= 1; ++n; }
  return n;
}
// A null pointer becomes an empty string. The cast to unsigned char is needed because toupper is
// undefined for negative values, which a plain char above 127 can be.
std::string Upper(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}
}  // namespace

// Expects MipLevels to be resolved already: a zero would leave the texture without any storage,
// which is why CreateTexture2D replaces it first. Every level starts zero-filled.
Texture2D::Texture2D(const Texture2DDesc& d) : Resource(ResourceKind::Texture2D), desc(d) {
  levels.resize(desc.MipLevels);
  for (uint32_t m = 0; m < desc.MipLevels; ++m) {
    // One factor is widened first so that the product is computed in size_t.
    levels[m].assign(static_cast<size_t>(RowPitch(m)) * MipHeight(m), 0);
  }
}

// The context is created together with the device, which keeps one reference to it until its
// destructor.
Device::Device() : context_(new DeviceContext(this)) {}

Device::~Device() {
  // Release gives up only the device's own reference, and a caller of GetImmediateContext may
  // still hold another. The state is therefore cleared explicitly instead of being left to the
  // context's destruction.
  context_->ClearState();
  context_->Release();
}

// The caller receives a reference of its own and must release it.
void Device::GetImmediateContext(DeviceContext** out) {
  context_->AddRef();
  *out = context_;
}

void Device::GetAdapterDesc(AdapterDesc* out) const {
  *out = AdapterDesc();
  out->Description = "Software rasteriser (hostgfx)";
  // 512 shifted left by 20 is 536,870,912 bytes, or 512 MiB. Fields not set here keep the values
  // of a default AdapterDesc.
  out->SharedSystemMemory = 512ull << 20;
}

// When the window layer has no size to give, 1920 x 1080 is reported as a success, so callers
// cannot tell the fallback from a real desktop size.
bool Device::GetOutputSize(int* width, int* height) const {
  if (Host_Window_DesktopSize(width, height)) return true;
  *width = 1920;
  *height = 1080;
  return true;
}

// Hands out a stored failure once: the pending slot is reset, so the next call returns S_OK unless
// another failure has been stored meanwhile. The code is copied to removedReason_ and so outlives
// the reset.
HRESULT Device::TakePendingPresentFailure() {
  HRESULT hr = pendingPresentFailure_;
  if (hr != S_OK) {
    pendingPresentFailure_ = S_OK;
    removedReason_ = hr;
  }
  return hr;
}

// Returns from the enclosing function, so anything allocated before it must be released first. The
// do/while wrapper makes it a single statement, which lets it follow an unbraced if.
#define GFX_REFUSE(code, ...) \
  do {                        \
    Log(__VA_ARGS__);         \
    return (code);            \
  } while (0)
// Needs a parameter called out in the enclosing function and must run before that pointer is
// written. Removal is tested first, so on a removed device the caller's pointer is left untouched,
// whereas later refusals leave it null.
#define GFX_CHECK_REMOVED()                                         \
  do {                                                              \
    if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;                \
    if (!out) GFX_REFUSE(E_INVALIDARG, "%s: no output pointer", __func__); \
  } while (0)

// Works on a copy of the description, so the resolved mip count ends up in the texture while the
// caller's structure stays unchanged. Everything except the initial data is checked before
// anything is allocated.
HRESULT Device::CreateTexture2D(const Texture2DDesc* d, const SubresourceData* init, Texture2D** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!d) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: no description");
  Texture2DDesc desc = *d;
  if (desc.Width < 1 || desc.Height < 1 || desc.Width > MAX_TEXTURE_DIMENSION || desc.Height > MAX_TEXTURE_DIMENSION)
    GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: size %u x %u outside 1..%u", desc.Width, desc.Height, MAX_TEXTURE_DIMENSION);
  bool depth = desc.format == Format::D24_UNORM_S8_UINT;
  if (!IsColourFormat(desc.format) && !depth)
    GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: format %u is not supported by the software device",
               static_cast<unsigned>(desc.format));
  if (desc.ArraySize != 1) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: texture arrays (size %u) are not supported", desc.ArraySize);
  if (desc.Sample.Count != 1 || desc.Sample.Quality != 0)
    GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: %u samples, quality %u: only single-sampled textures exist here",
               desc.Sample.Count, desc.Sample.Quality);
  uint32_t full = FullMipCount(desc.Width, desc.Height);
  // Zero asks for the full chain. It has to be resolved before the usage checks and the
  // constructor: a 256 x 64 dynamic texture with 0 becomes 9 levels here and is then refused for
  // having more than one.
  if (desc.MipLevels == 0) desc.MipLevels = full;
  if (desc.MipLevels > full) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: %u mip levels, at most %u", desc.MipLevels, full);
  // Depth and colour formats are kept apart in both directions: this test bars depth textures from
  // sampling and colour output, and the next bars colour formats from depth-stencil use.
  if (depth && (desc.BindFlags & (BIND_SHADER_RESOURCE | BIND_RENDER_TARGET)))
    GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: a D24S8 texture can only be bound as depth-stencil");
  if (!depth && (desc.BindFlags & BIND_DEPTH_STENCIL))
    GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: format %u cannot be a depth-stencil target", static_cast<unsigned>(desc.format));
  if (desc.BindFlags & (BIND_VERTEX_BUFFER | BIND_INDEX_BUFFER | BIND_CONSTANT_BUFFER))
    GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: buffer bind flags on a texture");
  switch (desc.usage) {
    case Usage::Staging:
      if (desc.BindFlags) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: a staging texture cannot be bound");
      if (!desc.CPUAccessFlags) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: a staging texture needs CPU access");
      break;
    case Usage::Dynamic:
      // An exact comparison, so read and write together are refused as well. CreateBuffer is
      // looser and only requires the write bit.
      if (desc.CPUAccessFlags != CPU_ACCESS_WRITE) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: a dynamic texture needs CPU write access only");
      if (desc.MipLevels != 1) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: a dynamic texture has one mip level");
      if (desc.BindFlags & (BIND_RENDER_TARGET | BIND_DEPTH_STENCIL)) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: a dynamic texture cannot be a target");
      break;
    case Usage::Immutable:
      if (!init) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: an immutable texture needs initial data");
      // Immutable textures share the ban on CPU access with default usage.
      [[fallthrough]];
    default:
      if (desc.CPUAccessFlags) GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: default/immutable usage has no CPU access");
      break;
  }
  auto* t = new Texture2D(desc);
  if (init) {
    // init must point to one entry per level of the resolved count, not of the requested one: a
    // request for 0 levels at 256 x 64 reads nine entries.
    for (uint32_t m = 0; m < desc.MipLevels; ++m) {
      const SubresourceData& s = init[m];
      uint32_t row = t->RowPitch(m);
      if (!s.pSysMem || s.SysMemPitch < row) {
        // The refusal returns at once, so the half-filled texture has to be released here or it
        // would leak.
        t->Release();
        GFX_REFUSE(E_INVALIDARG, "CreateTexture2D: initial data of level %u missing or pitch %u below %u", m, s.SysMemPitch, row);
      }
      for (uint32_t y = 0; y < t->MipHeight(m); ++y) {
        // Copied row by row because the source may have padding between rows. With a row of 12
        // bytes and a source pitch of 16, row 2 is read from byte 32 and written at byte 24.
        memcpy(t->Pixels(m) + static_cast<size_t>(y) * row, static_cast<const uint8_t*>(s.pSysMem) + static_cast<size_t>(y) * s.SysMemPitch, row);
      }
    }
  }
  *out = t;
  return S_OK;
}

HRESULT Device::CreateBuffer(const BufferDesc* d, const SubresourceData* init, Buffer** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!d || d->ByteWidth == 0) GFX_REFUSE(E_INVALIDARG, "CreateBuffer: empty buffer");
  // A size of 32 passes and 20 is refused; the zero size, also a multiple of 16, was turned away
  // above.
  if ((d->BindFlags & BIND_CONSTANT_BUFFER) && (d->ByteWidth % 16 != 0 || d->ByteWidth > 65536))
    GFX_REFUSE(E_INVALIDARG, "CreateBuffer: constant buffer size %u must be a multiple of 16 up to 65536", d->ByteWidth);
  if ((d->BindFlags & BIND_CONSTANT_BUFFER) && (d->BindFlags & ~BIND_CONSTANT_BUFFER))
    GFX_REFUSE(E_INVALIDARG, "CreateBuffer: a constant buffer cannot have other bind flags");
  if (d->usage == Usage::Staging && d->BindFlags) GFX_REFUSE(E_INVALIDARG, "CreateBuffer: a staging buffer cannot be bound");
  if (d->usage == Usage::Dynamic && !(d->CPUAccessFlags & CPU_ACCESS_WRITE))
    GFX_REFUSE(E_INVALIDARG, "CreateBuffer: a dynamic buffer needs CPU write access");
  if ((d->usage == Usage::Default || d->usage == Usage::Immutable) && d->CPUAccessFlags)
    GFX_REFUSE(E_INVALIDARG, "CreateBuffer: default/immutable usage has no CPU access");
  if (d->usage == Usage::Immutable && !init) GFX_REFUSE(E_INVALIDARG, "CreateBuffer: an immutable buffer needs initial data");
  auto* b = new Buffer(*d);
  if (init) {
    if (!init->pSysMem) { b->Release(); GFX_REFUSE(E_INVALIDARG, "CreateBuffer: initial data pointer is null"); }
    // Reads ByteWidth bytes in one block, so the caller must supply at least that many; the pitch
    // in init is not looked at.
    memcpy(b->data.data(), init->pSysMem, d->ByteWidth);
  }
  *out = b;
  return S_OK;
}

// mc is either null, which selects the whole chain, or two values: the first level and the number
// of levels.
HRESULT Device::CreateShaderResourceView(Resource* res, const uint32_t* mc, ShaderResourceView** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!res || res->Kind() != ResourceKind::Texture2D) GFX_REFUSE(E_INVALIDARG, "CreateShaderResourceView: only 2D textures can be viewed");
  auto* t = static_cast<Texture2D*>(res);
  if (!(t->desc.BindFlags & BIND_SHADER_RESOURCE)) GFX_REFUSE(E_INVALIDARG, "CreateShaderResourceView: texture lacks the shader-resource bind flag");
  uint32_t most = mc ? mc[0] : 0, count = mc ? mc[1] : t->desc.MipLevels - most;
  // All ones means every level from the first one down: first level 3 of 9 gives 6. If the first
  // level lies beyond the chain this subtraction wraps, but the next line then refuses on the
  // first level alone.
  if (count == 0xFFFFFFFFu) count = t->desc.MipLevels - most;
  if (most >= t->desc.MipLevels || count == 0 || most + count > t->desc.MipLevels)
    GFX_REFUSE(E_INVALIDARG, "CreateShaderResourceView: levels %u + %u outside the texture's %u", most, count, t->desc.MipLevels);
  *out = new ShaderResourceView(t, most, count);
  return S_OK;
}

HRESULT Device::CreateRenderTargetView(Resource* res, const uint32_t* mip, RenderTargetView** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!res || res->Kind() != ResourceKind::Texture2D) GFX_REFUSE(E_INVALIDARG, "CreateRenderTargetView: only 2D textures can be targets");
  auto* t = static_cast<Texture2D*>(res);
  if (!(t->desc.BindFlags & BIND_RENDER_TARGET)) GFX_REFUSE(E_INVALIDARG, "CreateRenderTargetView: texture lacks the render-target bind flag");
  // A null mip pointer selects the top level.
  uint32_t m = mip ? *mip : 0;
  if (m >= t->desc.MipLevels) GFX_REFUSE(E_INVALIDARG, "CreateRenderTargetView: mip %u outside the texture", m);
  *out = new RenderTargetView(t, m);
  return S_OK;
}

HRESULT Device::CreateDepthStencilView(Resource* res, const uint32_t* mip, DepthStencilView** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!res || res->Kind() != ResourceKind::Texture2D) GFX_REFUSE(E_INVALIDARG, "CreateDepthStencilView: only 2D textures can be depth targets");
  auto* t = static_cast<Texture2D*>(res);
  if (!(t->desc.BindFlags & BIND_DEPTH_STENCIL)) GFX_REFUSE(E_INVALIDARG, "CreateDepthStencilView: texture lacks the depth-stencil bind flag");
  uint32_t m = mip ? *mip : 0;
  if (m >= t->desc.MipLevels) GFX_REFUSE(E_INVALIDARG, "CreateDepthStencilView: mip %u outside the texture", m);
  *out = new DepthStencilView(t, m);
  return S_OK;
}

HRESULT Device::CreateBlendState(const BlendDesc* d, BlendState** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!d) GFX_REFUSE(E_INVALIDARG, "CreateBlendState: no description");
  // Unserved features are logged but accepted, so a caller that sets them still gets a state
  // object.
  if (d->AlphaToCoverageEnable) Log("CreateBlendState: alpha-to-coverage has no effect with one sample per pixel");
  if (d->IndependentBlendEnable) Log("CreateBlendState: independent blending is not served; every target uses target 0's settings");
  const RenderTargetBlendDesc& r = d->RenderTarget[0];
  // Accepts 1 to 11, 14 and 15; 0, 12, 13 and anything above 15 fail.
  auto okF = [](Blend b) { uint32_t v = static_cast<uint32_t>(b); return (v >= 1 && v <= 11) || v == 14 || v == 15; };
  auto okOp = [](BlendOp o) { uint32_t v = static_cast<uint32_t>(o); return v >= 1 && v <= 5; };
  // Only target 0 is checked, as its settings serve for all targets. The factors must be valid
  // even if blending is switched off, so a zeroed description is refused.
  if (!okF(r.SrcBlend) || !okF(r.DestBlend) || !okF(r.SrcBlendAlpha) || !okF(r.DestBlendAlpha) || !okOp(r.BlendOpColor) || !okOp(r.BlendOpAlpha))
    GFX_REFUSE(E_INVALIDARG, "CreateBlendState: invalid blend factor or operation");
  auto colourOnly = [](Blend b) { return b == Blend::SrcColor || b == Blend::InvSrcColor || b == Blend::DestColor || b == Blend::InvDestColor; };
  if (colourOnly(r.SrcBlendAlpha) || colourOnly(r.DestBlendAlpha))
    GFX_REFUSE(E_INVALIDARG, "CreateBlendState: colour factors are not allowed for alpha");
  *out = new BlendState(*d);
  return S_OK;
}

HRESULT Device::CreateDepthStencilState(const DepthStencilDesc* d, DepthStencilState** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!d) GFX_REFUSE(E_INVALIDARG, "CreateDepthStencilState: no description");
  auto okC = [](Comparison c) { uint32_t v = static_cast<uint32_t>(c); return v >= 1 && v <= 8; };
  // Both faces go through this check whether or not depth or stencil testing is enabled. Zero is
  // outside 1 to 8, so unused fields still need valid values.
  auto okS = [&](const DepthStencilOpDesc& f) {
    auto o = [](StencilOp s) { uint32_t v = static_cast<uint32_t>(s); return v >= 1 && v <= 8; };
    return o(f.StencilFailOp) && o(f.StencilDepthFailOp) && o(f.StencilPassOp) && okC(f.StencilFunc);
  };
  if (!okC(d->DepthFunc) || !okS(d->FrontFace) || !okS(d->BackFace))
    GFX_REFUSE(E_INVALIDARG, "CreateDepthStencilState: invalid comparison or stencil operation");
  *out = new DepthStencilState(*d);
  return S_OK;
}

HRESULT Device::CreateRasterizerState(const RasterizerDesc* d, RasterizerState** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!d) GFX_REFUSE(E_INVALIDARG, "CreateRasterizerState: no description");
  uint32_t fm = static_cast<uint32_t>(d->fillMode), cm = static_cast<uint32_t>(d->cullMode);
  // Zero is invalid for both modes, so a zero-initialised description is refused.
  if (fm < 2 || fm > 3 || cm < 1 || cm > 3) GFX_REFUSE(E_INVALIDARG, "CreateRasterizerState: invalid fill or cull mode");
  if (d->DepthBias != 0 || d->SlopeScaledDepthBias != 0.0f) Log("CreateRasterizerState: depth bias is not served and is ignored");
  *out = new RasterizerState(*d);
  return S_OK;
}

HRESULT Device::CreateSamplerState(const SamplerDesc* d, SamplerState** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!d) GFX_REFUSE(E_INVALIDARG, "CreateSamplerState: no description");
  auto okA = [](AddressMode a) { uint32_t v = static_cast<uint32_t>(a); return v >= 1 && v <= 5; };
  if (!okA(d->AddressU) || !okA(d->AddressV) || !okA(d->AddressW)) GFX_REFUSE(E_INVALIDARG, "CreateSamplerState: invalid address mode");
  // The mask below would catch this bit too; testing it first gives comparison filters a message
  // of their own.
  if (d->filter & 0x80) GFX_REFUSE(E_INVALIDARG, "CreateSamplerState: comparison filters are not served");
  // Only bits 0, 2, 4 and 6 may be set: 0x15 passes, 0x16 fails on bit 1.
  if ((d->filter & ~0x55u) != 0) GFX_REFUSE(E_INVALIDARG, "CreateSamplerState: unknown filter 0x%x", d->filter);
  if (d->MaxAnisotropy > 16) GFX_REFUSE(E_INVALIDARG, "CreateSamplerState: anisotropy %u above 16", d->MaxAnisotropy);
  if (d->MinLOD > d->MaxLOD) GFX_REFUSE(E_INVALIDARG, "CreateSamplerState: minimum LOD above maximum");
  *out = new SamplerState(*d);
  return S_OK;
}

// On a failed build the explanation goes to the log and, if reason is given, to the caller; on
// success reason is not written. The new shader object takes over the program.
HRESULT Device::CreateVertexShader(const void* code, size_t size, VertexShader** out, std::string* reason) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  std::string why;
  auto p = Shader_CreateProgram(true, code, size, &why);
  if (!p && reason) *reason = why;
  if (!p) GFX_REFUSE(E_INVALIDARG, "CreateVertexShader: %s", why.c_str());
  *out = new VertexShader(std::move(p));
  return S_OK;
}

HRESULT Device::CreatePixelShader(const void* code, size_t size, PixelShader** out, std::string* reason) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  std::string why;
  // The false flag selects the pixel stage; otherwise this mirrors CreateVertexShader.
  auto p = Shader_CreateProgram(false, code, size, &why);
  if (!p && reason) *reason = why;
  if (!p) GFX_REFUSE(E_INVALIDARG, "CreatePixelShader: %s", why.c_str());
  *out = new PixelShader(std::move(p));
  return S_OK;
}

// Builds a program from the vertex code just to learn which inputs it reads. That program is local
// and the layout does not keep it; the layout holds only its own element list.
HRESULT Device::CreateInputLayout(const InputElementDesc* elems, uint32_t count, const void* vsCode, size_t vsSize,
                                  InputLayout** out) {
  GFX_CHECK_REMOVED();
  *out = nullptr;
  if (!elems || count == 0) GFX_REFUSE(E_INVALIDARG, "CreateInputLayout: no elements");
  std::string why;
  auto vs = Shader_CreateProgram(true, vsCode, vsSize, &why);
  if (!vs) GFX_REFUSE(E_INVALIDARG, "CreateInputLayout: vertex stage code: %s", why.c_str());
  auto* l = new InputLayout();
  for (uint32_t i = 0; i < count; ++i) {
    const InputElementDesc& e = elems[i];
    float probe[4];
    // Sixteen zero bytes give the decoder something to read. The decoded values are ignored; only
    // its verdict on the format counts.
    uint8_t zero[16] = {};
    if (e.InputSlot != 0 || e.InputSlotClass != 0) {
      l->Release();
      GFX_REFUSE(E_INVALIDARG, "CreateInputLayout: element %u (%s): only per-vertex data in slot 0 is served", i, e.SemanticName ? e.SemanticName : "?");
    }
    // The name is tested before the element is stored, since Upper would quietly turn a null into
    // an empty semantic.
    if (!e.SemanticName || !DecodeVertexElement(e.format, zero, probe)) {
      l->Release();
      GFX_REFUSE(E_INVALIDARG, "CreateInputLayout: element %u (%s) has no name or an unsupported format %u", i,
                 e.SemanticName ? e.SemanticName : "?", static_cast<unsigned>(e.format));
    }
    // Stored in upper case so that the match below ignores case: "Position" in the layout
    // satisfies "POSITION" in the shader.
    l->elements.push_back({Upper(e.SemanticName), e.SemanticIndex, e.format, e.AlignedByteOffset});
  }
  // Checked in one direction only: each shader input needs an element with the same name and
  // index, while surplus elements are accepted. TEXCOORD0 does not satisfy TEXCOORD1.
  for (const ShaderInput& in : vs->Inputs()) {
    bool found = false;
    for (const auto& e : l->elements) found = found || (e.semantic == Upper(in.semantic.c_str()) && e.index == in.index);
    if (!found) {
      l->Release();
      GFX_REFUSE(E_INVALIDARG, "CreateInputLayout: the vertex stage reads %s%u, which the layout does not provide",
                 in.semantic.c_str(), in.index);
    }
  }
  *out = l;
  return S_OK;
}

// The tests add up, so one format can be reported both as a texture and as vertex data. A format
// that passes none of them leaves 0 in support and returns E_FAIL.
HRESULT Device::CheckFormatSupport(Format f, uint32_t* support) const {
  if (!support) return E_INVALIDARG;
  *support = 0;
  if (IsColourFormat(f)) {
    *support = FORMAT_SUPPORT_TEXTURE2D | FORMAT_SUPPORT_SHADER_SAMPLE | FORMAT_SUPPORT_MIP | FORMAT_SUPPORT_RENDER_TARGET |
               FORMAT_SUPPORT_BLENDABLE | FORMAT_SUPPORT_CPU_LOCKABLE;
  } else if (f == Format::D24_UNORM_S8_UINT) {
    *support = FORMAT_SUPPORT_TEXTURE2D | FORMAT_SUPPORT_DEPTH_STENCIL;
  }
  float probe[4];
  uint8_t zero[16] = {};
  if (DecodeVertexElement(f, zero, probe)) *support |= FORMAT_SUPPORT_BUFFER | FORMAT_SUPPORT_IA_VERTEX_BUFFER;
  if (f == Format::R16_UINT || f == Format::R32_UINT) *support |= FORMAT_SUPPORT_BUFFER | FORMAT_SUPPORT_IA_INDEX_BUFFER;
  return *support ? S_OK : E_FAIL;
}

// An unsupported combination is not an error: the call succeeds and the answer is 0 levels. Four
// samples give 0 for every format.
HRESULT Device::CheckMultisampleQualityLevels(Format f, uint32_t samples, uint32_t* levels) const {
  if (!levels) return E_INVALIDARG;
  *levels = (samples == 1 && (IsColourFormat(f) || f == Format::D24_UNORM_S8_UINT)) ? 1 : 0;
  return S_OK;
}

HRESULT CreateDevice(DriverType driver, uint32_t flags, const FeatureLevel* levels, uint32_t levelCount, Device** device,
                     FeatureLevel* obtained, DeviceContext** context) {
  if (driver == DriverType::Hardware)
    GFX_REFUSE(DXGI_ERROR_UNSUPPORTED, "CreateDevice: there is no hardware driver; the software (WARP) device is available");
  if (driver != DriverType::Warp && driver != DriverType::Software && driver != DriverType::Unknown)
    GFX_REFUSE(DXGI_ERROR_UNSUPPORTED, "CreateDevice: driver type %u is not available", static_cast<unsigned>(driver));
  // An empty list states no demand and is accepted, and levels is then never read.
  bool ok = levelCount == 0;
  // The loop does not stop at a match, so 11_1 anywhere in the list fails the call, even after
  // 11_0. Lower levels are skipped and do no harm as long as 11_0 is listed too.
  for (uint32_t i = 0; i < levelCount; ++i) {
    if (levels[i] == FeatureLevel::L11_1) return E_INVALIDARG;   // as a runtime that predates 11_1
    if (levels[i] == FeatureLevel::L11_0) ok = true;
  }
  if (!ok) GFX_REFUSE(E_INVALIDARG, "CreateDevice: the software device offers feature level 11_0 only");
  auto* d = new Device();
  if (obtained) *obtained = FeatureLevel::L11_0;
  if (context) d->GetImmediateContext(context);
  if (device) {
    *device = d;
  } else {
    // Without a device pointer the creation reference is dropped here. A call with neither device
    // nor context thus works as a probe that still fills obtained.
    d->Release();
  }
  return S_OK;
}

}  // namespace hostgfx
