// Texture records, their device objects, CPU copies, mip chains, targets and stage binding.
#include "Files/Graphics_API/WinMetro/TexturesM.h"

#include "Files/Graphics/Graphics_BuiltinImages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ImageSeam.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

using namespace hostgfx;

namespace {
// Level 0, the 17 levels of nested surface targets and the engine's own pushes (the present
// copy, multi-target clears), so the deepest surface nesting scripts are promised never fails here.
constexpr int kTargetLevels = 22;
// One level of the target stack. A null colour slot draws nothing, and depth holds the texture
// whose depth buffer is used, which GR_D3D_SetTarget keeps equal to colour 0.
struct TargetLevel {
  D3DTexture* colour[4] = {};
  D3DTexture* depth = nullptr;
};

// Head of the linked list through D3DTexture::next. Each record joins it in D3DTexture_Init and
// leaves it in Unlink, and GR_D3D_ReleaseAllTextures walks it.
D3DTexture* s_all = nullptr;
// Entries 0 to s_level are live. Entries above that may hold leftover pointers, which is harmless
// because GR_D3D_PushTargets overwrites an entry before it becomes current.
TargetLevel s_targets[kTargetLevels];
int s_level = 0;
// Texture last bound to each pixel shader stage. Null means the stage shows the default texture's
// view, not that the device slot is empty.
D3DTexture* s_stages[8] = {};
D3DTexture* s_default = nullptr;
D3DTexture* s_backBuffer = nullptr;
// Upper bound for the sides of textures made with a CPU copy. It stays at 2048 until
// GR_D3D_SetMaxTextureSize has run.
int s_maxTextureSize = 2048;
uint64_t s_binds = 0;

// The 16 bytes asked for are the whole header, so the reads at offsets 4, 8 and 12 stay inside the
// data once this returns true.
bool IsRaw(const uint8_t* d, uint32_t n) { return n >= 16 && std::memcmp(d, "RAW ", 4) == 0; }
// Reads little-endian whatever the alignment: bytes 00 01 00 00 give 256. The top byte is cast
// first because shifting it as an int could run into the sign bit.
uint32_t ReadU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Walks the links themselves rather than the records, so removing the head needs no special case.
// A record that is not in the list leaves it unchanged.
void Unlink(D3DTexture* t) {
  for (D3DTexture** p = &s_all; *p; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      return;
    }
  }
}

// Objects made on an earlier device cannot be used on the present one, so a changed generation
// counts the same as having no objects.
bool Stale(const D3DTexture* t) { return !t->objects || t->objects->deviceGeneration != GR_D3D_DeviceGeneration(); }

// Builds and uploads the mip levels after level 0 (four 8-bit channels per pixel; means truncated).
void BuildMips(Texture2D* tex, const uint8_t* pixels, int width, int height, uint32_t levels) {
  DeviceContext* ctx = GR_D3D_Context();
  // Sized for level 1, the largest level built here, so both buffers are big enough for every
  // later one.
  size_t scratch = static_cast<size_t>(std::max(width / 2, 1)) * std::max(height / 2, 1) * 4;
  // The two buffers take turns: level 1 is written to the first, level 2 reads that and writes the
  // second, and so on. With one buffer a level would overwrite its own source.
  std::vector<uint8_t> bufs[2] = {std::vector<uint8_t>(scratch), std::vector<uint8_t>(scratch)};
  const uint8_t* src = pixels;
  int w = width, h = height;
  for (uint32_t level = 1; level < levels; ++level) {
    int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    uint8_t* dst = bufs[(level - 1) & 1].data();
    // Once one side is down to 1 there is no second row or column to average, so pixels are paired
    // along the other side: 4 by 1 becomes 2 by 1 from pixels 0 and 1, then 2 and 3.
    if (w == 1 || h == 1) {
      int n = nw * nh;
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) dst[i * 4 + c] = static_cast<uint8_t>((src[(2 * i) * 4 + c] + src[(2 * i + 1) * 4 + c]) / 2);
    } else {
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
          for (int c = 0; c < 4; ++c) {
            // Row offsets use the source width w while dst uses nw. With an odd w the last column
            // is not read: a width of 5 gives 2, made from columns 0 to 3.
            const uint8_t* r0 = src + (static_cast<size_t>(2 * y) * w) * 4;
            const uint8_t* r1 = src + (static_cast<size_t>(2 * y + 1) * w) * 4;
            // Sums a 2 by 2 block per channel as int, since four bytes can reach 1020. Values 10,
            // 11, 11 and 11 sum to 43 and store 10.
            int sum = r0[(2 * x) * 4 + c] + r0[(2 * x + 1) * 4 + c] + r1[(2 * x) * 4 + c] + r1[(2 * x + 1) * 4 + c];
            dst[(static_cast<size_t>(y) * nw + x) * 4 + c] = static_cast<uint8_t>(sum / 4);
          }
    }
    ctx->UpdateSubresource(tex, level, nullptr, dst, static_cast<uint32_t>(nw * 4), 0);
    src = dst;
    w = nw;
    h = nh;
    if (w == 1 && h == 1) break;
  }
}

// Level 0 of a CPU copy with unwritten bands: those are sent from one band of the fill, so
// the copy's own memory for them stays untouched.
void UploadUnfilled(const D3DTexture* t, Texture2D* tex) {
  const uint32_t pitch = static_cast<uint32_t>(t->width) * 4;
  std::vector<uint32_t> fill;
  // Band numbers here must match those of GR_D3D_FillTexture and GR_D3D_TextureRows, where band n
  // starts at row n * kTextureFillBandRows. The last band may be shorter.
  for (int first = 0, band = 0; first < t->height; first += kTextureFillBandRows, ++band) {
    const int last = std::min(first + kTextureFillBandRows, t->height);
    const uint8_t* rows = t->cpuCopy + static_cast<size_t>(first) * pitch;
    if (t->unfilledBands[band]) {
      // Made on the first unwritten band and reused for the rest, so the extra memory is one band
      // however tall the texture is.
      if (fill.empty()) fill.assign(static_cast<size_t>(t->width) * kTextureFillBandRows, t->fillValue);
      rows = reinterpret_cast<const uint8_t*>(fill.data());
    }
    // Order is left, top, front, right, bottom, back, with the last three exclusive. The box spans
    // the full width, so the pitch is the same for both sources.
    const Box box{0, static_cast<uint32_t>(first), 0, static_cast<uint32_t>(t->width), static_cast<uint32_t>(last), 1};
    GR_D3D_Context()->UpdateSubresource(tex, 0, &box, rows, pitch, 0);
  }
}

// The caller passes its own call text and line so that a failed result is reported at the place
// that asked for the texture. On failure the caller must test *out before using it.
void MakeTexture(Texture2DDesc& d, Ref<Texture2D>* out, const char* call, int line) {
  Texture2D* t = nullptr;
  HRESULT hr = GR_D3D_Device()->CreateTexture2D(&d, nullptr, &t);
  GR_D3D_CheckResult(hr, call, __FILE__, line);
  *out = Ref<Texture2D>(t);
  // Creation hands back a reference of its own. Dropping it here leaves the texture's lifetime to
  // the Ref in *out.
  if (t) t->Release();
}

// Gives a stage the default texture's view, or a null view if there is no default texture or it
// could not be made. It leaves s_stages alone, so callers must keep that table right.
void BindDefaultView(uint32_t stage) {
  ShaderResourceView* view = nullptr;
  if (s_default) {
    GR_D3D_EnsureTexture(s_default, true, -1);
    if (s_default->objects) view = s_default->objects->srv.get();
  }
  GR_D3D_Context()->PSSetShaderResources(stage, 1, &view);
}
}  // namespace

// Maps the engine's format numbers to device formats. Numbers without a case give UNKNOWN.
Format GR_D3D_FormatToDXGI(uint32_t f) {
  switch (f) {
    case 1: case 2: return Format::BC1_UNORM;
    case 3: case 4: return Format::BC2_UNORM;
    case 5: return Format::BC3_UNORM;
    case 6: return Format::R8G8B8A8_UNORM;
    case 9: return Format::R16_FLOAT;
    case 10: return Format::R32_FLOAT;
    case 11: return Format::B4G4R4A4_UNORM;
    case 12: return Format::R8_UNORM;
    case 13: return Format::R8G8_UNORM;
    case 14: return Format::R16G16B16A16_FLOAT;
    case 15: return Format::R32G32B32A32_FLOAT;
    default: return Format::UNKNOWN;
  }
}

// Every format without a case counts as 1, which covers the single-channel format 12 and also the
// block-compressed formats 1 to 5.
uint32_t Surface_GetBytesPerPixel(uint32_t f) {
  switch (f) {
    case 6: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
  }
}

// Clears the record and puts it at the head of s_all. Call it once per record: a second call on
// the head would make its next pointer refer to itself and the list would never end.
void D3DTexture_Init(D3DTexture* t, int width, int height, uint32_t mipLimit) {
  *t = D3DTexture{};
  t->width = width;
  t->height = height;
  t->mipLimit = mipLimit;
  t->next = s_all;
  s_all = t;
}

D3DTexture* GR_D3D_CreateTexture(int width, int height, uint32_t mipLimit, uint32_t createFlags, uint32_t format) {
  auto* t = new D3DTexture();
  // An empty texture is still a valid, listed record, but it has no CPU copy and none of the
  // creation flags. CopySurface returns early for it, and SetupD3DTexture makes no objects.
  if (width == 0 || height == 0) {
    D3DTexture_Init(t, 0, 0, mipLimit);
    t->format = format;
    return t;
  }
  bool rt = (createFlags & TCF_RenderTarget) != 0;
  // Only textures with a CPU copy are clamped to the device limit; targets keep the size asked
  // for.
  if (!rt) {
    width = std::min(width, s_maxTextureSize);
    height = std::min(height, s_maxTextureSize);
  }
  // A mipLimit of 0 means no limit in SetupD3DTexture, but targets get a single level there
  // anyway.
  D3DTexture_Init(t, width, height, rt ? 0 : mipLimit);
  t->format = format;
  t->renderTarget = rt;
  if (rt && (createFlags & TCF_Depth)) t->flags |= TEX_HasDepth;
  if (createFlags & TCF_MipMarked) t->flags |= TEX_MipMarked;
  if (createFlags & TCF_Keep) t->flags |= TEX_KeepOnFlush;
  // Targets have no CPU copy because their pixels are drawn on the device. Code that needs pixels
  // therefore has to test cpuCopy, as the fill and update functions do.
  if (!rt) {
    uint64_t bytes = static_cast<uint64_t>(width) * height * Surface_GetBytesPerPixel(format);
    t->cpuCopy = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
  }
  return t;
}

D3DTexture* GR_D3D_CreateTextureFromPixels(const void* pixels, uint32_t length, int width, int height,
                                           TextureInfo* info, uint32_t format) {
  D3DTexture* t = GR_D3D_CreateTexture(width, height, 0, 0, format);
  // The full source size is passed even if the texture was clamped, because it gives the source's
  // row pitch. With a limit of 4096, a source 5000 wide keeps its first 4096 columns; it is
  // cropped, not scaled.
  Graphics::CopySurface(t, width, height, pixels, length, format);
  if (info) {
    info->width = std::min(width, s_maxTextureSize);
    info->height = std::min(height, s_maxTextureSize);
    info->bitsPerPixel = static_cast<int>(8 * Surface_GetBytesPerPixel(format));
    info->format = format;
  }
  return t;
}

// Reads only the size and format; pixels are decoded when SetupD3DTexture first needs them. The
// record keeps the data pointer without copying, so the data must outlive the record or its last
// rebuild.
D3DTexture* GR_D3D_CreateTextureFromImage(const uint8_t* data, uint32_t size, TextureInfo* info, bool allowDownscale) {
  if (!data || size < 4) return nullptr;
  ImageKind kind = Image_Recognise(data, size);
  if (kind == ImageKind::None) return nullptr;
  auto* t = new D3DTexture();
  D3DTexture_Init(t, 1, 1, 0);
  t->imageData = data;
  t->imageSize = size;
  if (kind == ImageKind::Raw) {
    t->width = static_cast<int32_t>(ReadU32(data + 4));
    t->height = static_cast<int32_t>(ReadU32(data + 8));
    t->format = ReadU32(data + 12) == 1 ? 11 : 6;
  } else {
    int w = 0, h = 0;
    // When the size cannot be read, the record is still returned with the 1 by 1 size set above.
    if (Image_GetSize(kind, data, size, &w, &h)) {
      t->width = w;
      t->height = h;
      t->format = 6;
    } else {
      DebugConsoleOutput("an error occured");
    }
  }
  if (!allowDownscale) t->flags |= TEX_FullSize;
  if (info) {
    info->width = t->width;
    info->height = t->height;
    info->bitsPerPixel = t->format == 6 ? 32 : 16;
    info->format = t->format;
  }
  return t;
}

// Fills lazily: each band is only marked, and its rows are written when GR_D3D_TextureRows is
// asked for them. The value is stored as one 32-bit word per pixel, so formats of any other pixel
// size are ignored.
void GR_D3D_FillTexture(D3DTexture* t, uint32_t value) {
  if (!t || !t->cpuCopy || Surface_GetBytesPerPixel(t->format) != 4) return;
  // Rounds up so a partial last band is counted: two full bands and one more row make three.
  const int bands = (t->height + kTextureFillBandRows - 1) / kTextureFillBandRows;
  t->unfilledBands.assign(static_cast<size_t>(bands), 1);
  t->unfilledCount = bands;
  t->fillValue = value;
  if (t->objects && t->objects->texture)   // already on the device: it sees the fill now
    GR_D3D_Context()->UpdateSubresource(t->objects->texture.get(), 0, nullptr, GR_D3D_TexturePixels(t),
                                        static_cast<uint32_t>(t->width) * 4, 0);
}

// Writes the pending fill into every band that rows top to bottom (exclusive) touch, then returns
// the start of the whole copy, not of row top. Call it before reading or writing those rows
// through cpuCopy; otherwise stale memory is read, or a later fill wipes what was written.
uint8_t* GR_D3D_TextureRows(D3DTexture* t, int top, int bottom) {
  if (!t) return nullptr;
  top = std::max(top, 0);
  bottom = std::min(bottom, t->height);
  // With nothing pending, unfilledBands may be empty, so this must return before the loop indexes
  // it.
  if (t->unfilledCount == 0 || top >= bottom) return t->cpuCopy;
  auto* px = reinterpret_cast<uint32_t*>(t->cpuCopy);
  for (int band = top / kTextureFillBandRows; band * kTextureFillBandRows < bottom; ++band) {
    if (!t->unfilledBands[band]) continue;
    // The whole band is filled even if the request covers one of its rows, because there is only
    // one flag per band.
    const int first = band * kTextureFillBandRows, last = std::min(first + kTextureFillBandRows, t->height);
    std::fill(px + static_cast<size_t>(first) * t->width, px + static_cast<size_t>(last) * t->width, t->fillValue);
    t->unfilledBands[band] = 0;
    --t->unfilledCount;
  }
  if (t->unfilledCount == 0) t->unfilledBands = std::vector<uint8_t>();
  return t->cpuCopy;
}

uint8_t* GR_D3D_TexturePixels(D3DTexture* t) { return GR_D3D_TextureRows(t, 0, t ? t->height : 0); }

// Copies the overlapping top-left part into the CPU copy and, if the texture is already on the
// device, sends level 0 again. Nothing to copy counts as success; false means a format mismatch,
// too little data or a texture without a CPU copy.
bool Graphics::CopySurface(D3DTexture* t, int width, int height, const void* pixels, uint32_t length, uint32_t format) {
  if (!t || t->width == 0 || t->height == 0 || width == 0 || height == 0) return true;
  if (format != t->format) {
    DebugConsoleOutput("Graphics::CopySurface - source buffer does not match format of destination texture\n");
    return false;
  }
  const uint32_t bpp = Surface_GetBytesPerPixel(format);
  // Only the rows that will be copied must be present, at the source's full width. A source 10
  // wide and 20 high at 4 bytes per pixel needs 320 bytes when the texture has 8 rows.
  if (!pixels || length < static_cast<uint64_t>(bpp) * std::min(t->height, height) * width) {
    DebugConsoleOutput("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    return false;
  }
  // Pending fill must be written first, or a later request for those rows would paint over the
  // copied pixels. This also turns away targets, which have no CPU copy.
  if (!GR_D3D_TexturePixels(t)) return false;
  const auto* src = static_cast<const uint8_t*>(pixels);
  const int cw = std::min(width, t->width), ch = std::min(height, t->height);
  const size_t dstPitch = static_cast<size_t>(t->width) * bpp, srcPitch = static_cast<size_t>(width) * bpp;
  for (int y = 0; y < ch; ++y) {
    uint8_t* d = t->cpuCopy + y * dstPitch;
    std::memcpy(d, src + y * srcPitch, cw * bpp);
    // A narrower source repeats its last column once, so filtering at the edge sees no garbage.
    if (width < t->width) std::memcpy(d + cw * bpp, d + (cw - 1) * bpp, bpp);
  }
  // A shorter source likewise has its last row repeated once below, including the corner pixel,
  // for the same filtering reason.
  if (height < t->height) {
    uint8_t* below = t->cpuCopy + ch * dstPitch;
    const uint8_t* last = t->cpuCopy + (ch - 1) * dstPitch;
    std::memcpy(below, last, cw * bpp);
    if (width < t->width) std::memcpy(below + cw * bpp, last + (cw - 1) * bpp, bpp);
  }
  if (t->objects && t->objects->texture)
    GR_D3D_Context()->UpdateSubresource(t->objects->texture.get(), 0, nullptr, t->cpuCopy, static_cast<uint32_t>(dstPitch), 0);
  return true;
}

// Sends one rectangle of the CPU copy to the device after a caller has changed it. With no device
// texture yet it reports success, because SetupD3DTexture uploads the whole copy later.
bool GR_D3D_UpdateTextureRect(D3DTexture* t, int x, int y, int w, int h) {
  if (!t || !t->cpuCopy) return false;
  if (!t->objects || !t->objects->texture) return true;
  // Clips to the texture, with right and bottom exclusive: x = -5 and w = 20 become columns 0 to
  // 15. A rectangle wholly outside is a success with nothing sent.
  int l = std::max(x, 0), tp = std::max(y, 0), r = std::min(x + w, t->width), b = std::min(y + h, t->height);
  if (r <= l || b <= tp) return true;
  GR_D3D_TextureRows(t, tp, b);
  const uint32_t bpp = Surface_GetBytesPerPixel(t->format);
  // Rows are packed without gaps, so the upload pitch is the rectangle's width and not the
  // texture's.
  std::vector<uint8_t> tight(static_cast<size_t>(r - l) * (b - tp) * bpp);
  for (int row = tp; row < b; ++row)
    std::memcpy(&tight[static_cast<size_t>(row - tp) * (r - l) * bpp],
                t->cpuCopy + (static_cast<size_t>(row) * t->width + l) * bpp, static_cast<size_t>(r - l) * bpp);
  Box box{static_cast<uint32_t>(l), static_cast<uint32_t>(tp), 0, static_cast<uint32_t>(r), static_cast<uint32_t>(b), 1};
  GR_D3D_Context()->UpdateSubresource(t->objects->texture.get(), 0, &box, tight.data(), (r - l) * bpp, 0);
  return true;
}

// Creates the device texture, its views and any depth buffer. The pixels come from the CPU copy,
// the caller's pixels, a raw image or a decoded one, in that order of choice. It overwrites
// t->objects, so old objects must be deleted first, as GR_D3D_EnsureTexture does.
void SetupD3DTexture(D3DTexture* t, int mipMode, const void* pixels, int width, int height) {
  if (!GR_D3D_Device()) return;
  const uint8_t* src = nullptr;
  uint8_t* decoded = nullptr;
  int w = t->width, h = t->height;
  bool rt = false;
  if (!t->imageData) {
    src = t->cpuCopy;
    rt = !src && t->renderTarget;
  } else if (pixels) {
    src = static_cast<const uint8_t*>(pixels);
    w = width;
    h = height;
  } else if (IsRaw(t->imageData, t->imageSize)) {
    w = static_cast<int>(ReadU32(t->imageData + 4));
    h = static_cast<int>(ReadU32(t->imageData + 8));
    // Computed in 64 bits so large sides cannot wrap. A 64 by 64 image in format 6 needs 16384
    // bytes after the header, 16400 in all; if the data is shorter, src stays null and the texture
    // is created without an upload.
    uint64_t need = static_cast<uint64_t>(w) * h * Surface_GetBytesPerPixel(t->format);
    if (16 + need <= t->imageSize) src = t->imageData + 16;
  } else {
    // The decoder receives w and h by address, so the device texture may differ in size from the
    // record. The buffer returned is owned here and is freed on every way out.
    decoded = Image_Decode(t->imageData, t->imageSize, (t->flags & TEX_FullSize) == 0, &w, &h);
    src = decoded;
  }
  if (w > 16384 || h > 16384) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the maximum "
                  "allowable dimension (%d)\n",
                  t->width, t->height, 16384);
    GR_ShowMessage(text);
    MemoryManager::Free(decoded);
    return;
  }
  if (w < 1 || h < 1) {
    MemoryManager::Free(decoded);
    return;
  }
  auto* o = new D3DTextureObjects();
  o->deviceGeneration = GR_D3D_DeviceGeneration();
  const Format fmt = GR_D3D_FormatToDXGI(t->format);
  const uint32_t bpp = Surface_GetBytesPerPixel(t->format);
  if (fmt == Format::R8G8B8A8_UNORM && !t->renderTarget) o->state |= OBJ_MayMip;
  uint32_t levels = 1;
  // Mode 1 asks for mips on any texture that may have them, mode 2 only on marked ones. Modes 0
  // and -1 build a single level.
  if ((o->state & OBJ_MayMip) && (mipMode == 1 || (mipMode == 2 && (t->flags & TEX_MipMarked)))) {
    levels = 1;
    // Counts halvings of the longer side down to 1: 256 by 64 gives 9 levels. A mipLimit of 3 then
    // cuts that to 4, level 0 plus three.
    for (int m = std::max(w, h); m > 1; m /= 2) ++levels;
    if (t->mipLimit >= 1) levels = std::min(levels, t->mipLimit + 1);
  }
  Texture2DDesc& d = o->desc;
  d.Width = static_cast<uint32_t>(w);
  d.Height = static_cast<uint32_t>(h);
  d.MipLevels = levels;
  d.format = fmt;
  d.BindFlags = BIND_SHADER_RESOURCE;
  // No multisampling here (the anti-aliasing level stays 0), so targets render straight in.
  if (t->renderTarget) d.BindFlags |= BIND_RENDER_TARGET;
  MakeTexture(d, &o->texture, "GR_D3D_Device->CreateTexture2D", __LINE__);
  // Mips are made from the whole image; without them unwritten bands go up from one band of the fill.
  const bool fromCopy = !t->imageData && src;
  // This also brings unfilledCount to 0, so the full upload branch below is taken and BuildMips
  // reads finished pixels.
  if (fromCopy && levels >= 2) GR_D3D_TexturePixels(t);
  if (o->texture && fromCopy && t->unfilledCount > 0) {
    UploadUnfilled(t, o->texture.get());
  } else if (o->texture && src) {
    GR_D3D_Context()->UpdateSubresource(o->texture.get(), 0, nullptr, src, static_cast<uint32_t>(w) * bpp, 0);
    if (levels >= 2) {
      BuildMips(o->texture.get(), src, w, h, levels);
      o->state |= OBJ_MipsBuilt;
    }
  }
  if (o->texture) {
    ShaderResourceView* v = nullptr;
    HRESULT hr = GR_D3D_Device()->CreateShaderResourceView(o->texture.get(), nullptr, &v);
    GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateShaderResourceView", __FILE__, __LINE__);
    o->srv = Ref<ShaderResourceView>(v);
    if (v) v->Release();
  }
  if (o->texture && t->renderTarget) {
    RenderTargetView* v = nullptr;
    HRESULT hr = GR_D3D_Device()->CreateRenderTargetView(o->texture.get(), nullptr, &v);
    GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateRenderTargetView", __FILE__, __LINE__);
    o->rtv = Ref<RenderTargetView>(v);
    if (v) v->Release();
    if (t->flags & TEX_HasDepth) {
      // Copied from the colour description so both have the same width and height, as views bound
      // together need. Only levels, format and binding differ.
      Texture2DDesc dd = d;
      dd.MipLevels = 1;
      dd.format = Format::D24_UNORM_S8_UINT;
      dd.BindFlags = BIND_DEPTH_STENCIL;
      MakeTexture(dd, &o->depth, "GR_D3D_Device->CreateTexture2D", __LINE__);
      if (o->depth) {
        DepthStencilView* dv = nullptr;
        HRESULT h2 = GR_D3D_Device()->CreateDepthStencilView(o->depth.get(), nullptr, &dv);
        GR_D3D_CheckResult(h2, "GR_D3D_Device->CreateDepthStencilView", __FILE__, __LINE__);
        o->dsv = Ref<DepthStencilView>(dv);
        if (dv) dv->Release();
      }
    }
  }
  (void)rt;
  t->objects = o;
  MemoryManager::Free(decoded);
  // The page is told only when the texture goes from unmade to made. A rebuild through
  // GR_D3D_EnsureTexture leaves TEX_Made set and so sends no second notice;
  // GR_D3D_ReleaseTextureObjects clears it.
  if (!(t->flags & TEX_Made)) {
    t->flags |= TEX_Made;
    GR_Texture_OnD3DChanged(t->pageId);
  }
}

// Makes the device objects if they are absent, belong to an earlier device or do not suit mipMode,
// and otherwise does nothing. Mode -1 accepts whatever levels exist, for uses where mips do not
// matter. t->objects may still be null afterwards, so callers check it.
void GR_D3D_EnsureTexture(D3DTexture* t, bool /*resolve: nothing is multisampled here*/, int mipMode,
                          const void* pixels, int width, int height) {
  if (!t) return;
  bool stale = Stale(t);
  if (!stale && mipMode != -1) {
    const uint32_t s = t->objects->state;
    // Mode 0 rebuilds a texture that has mips. Mode 1 rebuilds one without them, but only if its
    // format may have them, or such a texture would be remade on every bind.
    const bool built = (s & OBJ_MipsBuilt) != 0;
    if (mipMode == 0 && built) stale = true;
    else if (mipMode == 1 && !built && (s & OBJ_MayMip)) stale = true;
    else if (mipMode == 2 && built != ((t->flags & TEX_MipMarked) != 0)) stale = true;
  }
  if (!stale) return;
  if (t->objects) {
    delete t->objects;
    t->objects = nullptr;
  }
  SetupD3DTexture(t, mipMode, pixels, width, height);
}

void GR_D3D_PrefetchTexture(D3DTexture* t) { GR_D3D_EnsureTexture(t, true, RenderStateManager::GetAppliedSamplerState(0, SS_MipEnable)); }

// Drops the device side only. The record, CPU copy and image data remain, so a later
// GR_D3D_EnsureTexture can rebuild from them; a target's pixels are lost.
void GR_D3D_ReleaseTextureObjects(D3DTexture* t) {
  if (!t || !t->objects) return;
  if (t->flags & TEX_Made) {
    t->flags &= ~static_cast<uint32_t>(TEX_Made);
    GR_Texture_OnD3DChanged(t->pageId);
  }
  delete t->objects;
  t->objects = nullptr;
}

void GR_D3D_ReleaseTexture(D3DTexture* t) {
  if (!t) return;
  VertexBuilder_ForgetTexture(t);
  for (int l = 0; l <= s_level; ++l) {
    for (D3DTexture*& c : s_targets[l].colour)
      if (c == t) c = nullptr;
    if (s_targets[l].depth == t) s_targets[l].depth = nullptr;
  }
  GR_D3D_ReleaseTextureObjects(t);
}

// Destroys the record and all it owns, after removing every pointer to it from the target levels,
// the stages and the list. Returns false, changing nothing, while the texture is a colour target
// at any live level; the back buffer is exempt because it is replaced while bound.
bool GR_D3D_FreeTexture(D3DTexture* t) {
  if (!t) return true;
  if (t != s_backBuffer) {
    for (int l = 0; l <= s_level; ++l)
      for (D3DTexture* c : s_targets[l].colour)
        if (c == t) {
          Error_Raise("Cannot free this surface - call surface_reset_target before calling surface_free\n");
          return false;
        }
  }
  RenderStateManager::ForgetTexture(t);
  VertexBuilder_ForgetTexture(t);
  // For ordinary textures the check above has already ruled out the colour slots, so this matters
  // for depth slots and for the back buffer.
  for (int l = 0; l <= s_level; ++l) {
    for (D3DTexture*& c : s_targets[l].colour)
      if (c == t) c = nullptr;
    if (s_targets[l].depth == t) s_targets[l].depth = nullptr;
  }
  for (uint32_t stage = 0; stage < 8; ++stage) {
    if (s_stages[stage] == t) {
      RenderStateManager::SetTexture(stage, nullptr);
      GR_D3D_BindTexture(stage, nullptr, false);
      // GR_D3D_BindTexture returns before touching the table when there is no device context, so
      // the slot is cleared here as well to leave no pointer to the deleted record.
      s_stages[stage] = nullptr;
    }
  }
  GR_D3D_ReleaseTextureObjects(t);
  // Image data is freed only if the record owns it and it is not one of the embedded images, which
  // are not heap blocks to be freed here.
  if (t->ownsImage && !GR_EmbeddedImages_Contains(t->imageData)) MemoryManager::Free(const_cast<uint8_t*>(t->imageData));
  MemoryManager::Free(t->cpuCopy);
  Unlink(t);
  delete t;
  return true;
}

// A flush (all false) keeps render targets: their pixels exist only on the device.
void GR_D3D_ReleaseAllTextures(bool all) {
  // Releasing drops device objects but keeps records in the list, so t->next is still valid for
  // the next step.
  for (D3DTexture* t = s_all; t; t = t->next)
    if (all || (!(t->flags & TEX_KeepOnFlush) && !t->renderTarget)) GR_D3D_ReleaseTexture(t);
}

// Opaque white, 16 by 16 at 4 bytes per pixel, hence 1024 bytes. Stages without a texture sample
// this.
void GR_D3D_CreateDefaultTexture() {
  s_default = GR_D3D_CreateTexture(16, 16, 1, 0, 6);
  std::vector<uint8_t> white(1024, 0xFF);
  Graphics::CopySurface(s_default, 16, 16, white.data(), 1024, 6);
}

void GR_D3D_CreateBackBufferTexture() {
  // At least 1 each way, since a zero side would take the empty texture path and give a record
  // that is not a render target.
  int w = std::max(GR_Display().clientWidth, 1), h = std::max(GR_Display().clientHeight, 1);
  s_backBuffer = GR_D3D_CreateTexture(w, h, 1, TCF_Keep | TCF_Depth | TCF_RenderTarget, 6);
  GR_D3D_EnsureTexture(s_backBuffer, true, -1);
}

void GR_D3D_FreeSpecialTextures() {
  GR_D3D_FreeTexture(s_default);
  GR_D3D_FreeTexture(s_backBuffer);
  s_default = s_backBuffer = nullptr;
}

void GR_D3D_RecreateSpecialTextures() {
  GR_D3D_FreeSpecialTextures();
  GR_D3D_CreateDefaultTexture();
  GR_D3D_CreateBackBufferTexture();
}

void GR_D3D_RecreateBackBufferTexture() {
  D3DTexture* b = s_backBuffer;
  // Noted before the free, because GR_D3D_FreeTexture clears the back buffer out of the target
  // slots.
  bool bound = b && s_targets[s_level].colour[0] == b;
  GR_D3D_FreeTexture(b);
  s_backBuffer = nullptr;
  GR_D3D_CreateBackBufferTexture();
  if (bound) GR_D3D_SetTarget(0, s_backBuffer);
}

D3DTexture* GR_D3D_GetBackBufferTexture() { return s_backBuffer; }
D3DTexture* GR_D3D_GetDefaultTexture() { return s_default; }

// Copies the current level upward, so the targets in effect do not change and the device needs no
// call. From level 0, 21 pushes succeed and the next returns false.
bool GR_D3D_PushTargets() {
  if (s_level >= kTargetLevels - 1) return false;
  s_targets[s_level + 1] = s_targets[s_level];
  ++s_level;
  return true;
}

bool GR_D3D_PopTargets() {
  // Queued vertices belong to the targets being left, so they must be drawn before the level
  // changes.
  VertexBuilder_Flush();
  if (s_level > 0) --s_level;
  GR_D3D_ApplyTargets();
  return true;
}

bool GR_D3D_SetTarget(int index, D3DTexture* t) {
  VertexBuilder_Flush();
  if (index < 0 || index > 3) return false;
  s_targets[s_level].colour[index] = t;
  // Colour 0 also chooses the depth buffer, so a null here clears both. A texture made without
  // depth simply yields no depth view in GR_D3D_ApplyTargets.
  if (index == 0) s_targets[s_level].depth = t;
  GR_D3D_ApplyTargets();
  return true;
}

// Puts the current level on the device, making the targets' objects if needed. It is called after
// each change to the level, so s_targets is the source and the device follows it.
void GR_D3D_ApplyTargets() {
  DeviceContext* ctx = GR_D3D_Context();
  if (!ctx) return;
  RenderTargetView* views[4] = {};
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    D3DTexture* t = s_targets[s_level].colour[i];
    if (!t) continue;
    GR_D3D_EnsureTexture(t, false, -1);
    if (!t->objects || !t->objects->rtv) continue;
    views[i] = t->objects->rtv.get();
    any = true;
    // The state record lets go too: a state block pushed while t is the target would
    // otherwise bind it again on its pop (refused, with a console line, every time).
    for (uint32_t stage = 0; stage < 8; ++stage) {
      // A texture cannot be read by a shader while it is drawn to, so it leaves its stages before
      // the targets are bound.
      if (s_stages[stage] == t) GR_D3D_BindTexture(stage, nullptr, true);
      if (RenderStateManager::GetTexture(stage) == t) RenderStateManager::SetTexture(stage, nullptr);
    }
  }
  DepthStencilView* dsv = nullptr;
  if (D3DTexture* d = s_targets[s_level].depth) {
    GR_D3D_EnsureTexture(d, false, -1);
    if (d->objects) dsv = d->objects->dsv.get();
  }
  // With no usable target at this level, drawing goes straight to the swap chain, without depth.
  if (!any && !dsv) {
    views[0] = GR_D3D_SwapChainView();
    ctx->OMSetRenderTargets(1, views, nullptr);
    return;
  }
  // All four slots are passed, null ones included, so targets left from an earlier level are
  // unbound.
  ctx->OMSetRenderTargets(4, views, dsv);
}

// Clears only the table; the device keeps its present views until GR_D3D_ApplyTargets runs.
void GR_D3D_ResetTargets() {
  for (TargetLevel& l : s_targets) l = TargetLevel{};
  s_level = 0;
}

int GR_D3D_TargetLevel() { return s_level; }
D3DTexture* GR_D3D_GetTarget(int index) { return index >= 0 && index < 4 ? s_targets[s_level].colour[index] : nullptr; }
D3DTexture* GR_D3D_GetDepthTarget() { return s_targets[s_level].depth; }

void GR_SetTexture(uint32_t stage, D3DTexture* t) {
  RenderStateManager::SetTexture(stage, t);
  GR_D3D_BindTexture(stage, t, false);
}

// Binds a texture, or the default view for null, to a stage. Unless forced, it skips an unchanged
// binding and, above level 0, refuses a texture that is a current target.
void GR_D3D_BindTexture(uint32_t stage, D3DTexture* t, bool force) {
  if (stage > 7) return;
  if (!force) {
    if (s_stages[stage] == t) return;
    if (s_level > 0 && t) {
      if (s_targets[s_level].depth == t) {
        DebugConsoleOutput("Trying to set texture that is also bound as depth buffer - bailing...\n");
        return;
      }
      for (D3DTexture* c : s_targets[s_level].colour)
        if (c == t) {
          DebugConsoleOutput("Trying to set texture that is also bound as surface - bailing...\n");
          return;
        }
    }
  }
  if (!GR_D3D_Context()) return;
  const bool wasEmpty = s_stages[stage] == nullptr;
  s_stages[stage] = t;
  // Stage 0 marks 0x10 and stage 7 marks 0x800, which together span SD_Samplers. Only a stage
  // going from empty to filled needs this.
  if (wasEmpty && t) GR_D3D_MarkStatesDirty(0x10u << stage);
  ++s_binds;
  if (!t) {
    BindDefaultView(stage);
    return;
  }
  GR_D3D_EnsureTexture(t, true, RenderStateManager::GetAppliedSamplerState(stage, SS_MipEnable));
  if (t->objects && t->objects->srv) {
    ShaderResourceView* v = t->objects->srv.get();
    GR_D3D_Context()->PSSetShaderResources(stage, 1, &v);
  } else {
    BindDefaultView(stage);
    // Left empty so that the next bind of the same texture tries again instead of returning as
    // unchanged.
    s_stages[stage] = nullptr;
  }
}

// Forgets all bindings and puts the default view on each stage. The state manager's own record of
// textures is not changed here.
void GR_D3D_ResetTextureStages() {
  for (uint32_t stage = 0; stage < 8; ++stage) {
    s_stages[stage] = nullptr;
    if (GR_D3D_Context()) BindDefaultView(stage);
  }
}

bool GR_D3D_StageHasTexture(int stage) { return stage >= 0 && stage < 8 && s_stages[stage] != nullptr; }
D3DTexture* GR_D3D_StageTexture(int stage) { return stage >= 0 && stage < 8 ? s_stages[stage] : nullptr; }

// Sets the clamp used by GR_D3D_CreateTexture from the device's feature level. Textures created
// earlier keep their size, so it belongs before the first creation.
void GR_D3D_SetMaxTextureSize() {
  switch (GR_D3D_FeatureLevel()) {
    case FeatureLevel::L11_0: case FeatureLevel::L11_1: s_maxTextureSize = 16384; break;
    case FeatureLevel::L10_0: case FeatureLevel::L10_1: s_maxTextureSize = 8192; break;
    case FeatureLevel::L9_3: s_maxTextureSize = 4096; break;
    default: s_maxTextureSize = 2048; break;
  }
}

int GR_D3D_GetMaxTextureSize() { return s_maxTextureSize; }
uint64_t GR_D3D_TextureBinds() { return s_binds; }
