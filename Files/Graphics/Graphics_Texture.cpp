// The texture page table, run-time pages and the whole-page quad routines.
#include "Files/Graphics/Graphics_Texture.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TextureBuiltins.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Base/Console.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

namespace {
// Keeps the table of texture pages, indexed by page id, and turns pages into textured quads for
// the vertex builder. The creating functions go through Adopt, which takes a slot and ties the
// texture to its page id. The drawing functions fetch their page through PageForDraw, which can
// request a load and meanwhile lend the page another page's texture. Such a loan is marked
// `borrowed`: the page does not own that texture, so it must not free it or count as loaded. The
// table holds pointers, so records keep their address when it grows.
TexturePage** s_pages = nullptr;
int s_count = 0;
bool s_surfaceDepth = true;

// Six four-byte fields make the 24-byte stride passed to VertexBuilder_AllocVerts; a change of
// layout must change those calls too.
struct Vertex24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// The image may fill only part of its texture, so the reciprocals come from the texture size: an
// image 100 wide in a texture 128 wide reaches u = 100 / 128 = 0.78125. A zero size gets a
// reciprocal of 1 to avoid dividing by zero.
void FillSizes(TexturePage* p, int imageW, int imageH) {
  p->imageWidth = static_cast<uint16_t>(imageW);
  p->imageHeight = static_cast<uint16_t>(imageH);
  int tw = p->texture ? p->texture->width : imageW, th = p->texture ? p->texture->height : imageH;
  p->textureWidth = static_cast<uint16_t>(tw);
  p->textureHeight = static_cast<uint16_t>(th);
  p->rcpWidth = tw > 0 ? 1.0f / static_cast<float>(tw) : 1.0f;
  p->rcpHeight = th > 0 ? 1.0f / static_cast<float>(th) : 1.0f;
}

// A null texture still gets a page and an id, so a returned id does not prove that the creation of
// the texture worked.
int Adopt(D3DTexture* t, int imageW, int imageH) {
  int id = GR_Texture_AllocPage();
  TexturePage* p = s_pages[id];
  p->texture = t;
  FillSizes(p, imageW, imageH);
  if (t) t->pageId = id;
  return id;
}

// Corner (px, py) relative to (cx, cy), turned by a (radians, counter-clockwise on screen).
void Turn(float cx, float cy, float px, float py, float c, float s, float* ox, float* oy) {
  *ox = cx + px * c + py * s;
  *oy = cy - px * s + py * c;
}

// Turns the rectangle about its top-left corner (x, y). Angles below `threshold` radians skip the
// trigonometry and leave the edges exactly upright.
void EmitRect(TexturePage* p, float x, float y, float w, float h, float angle, float threshold, float u0, float v0,
              float u1, float v1, const uint32_t col[4]) {
  float xs[4], ys[4];
  const float px[4] = {0, w, w, 0}, py[4] = {0, 0, h, h};
  if (std::fabs(angle) < threshold) {
    for (int i = 0; i < 4; ++i) {
      xs[i] = x + px[i];
      ys[i] = y + py[i];
    }
  } else {
    float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 4; ++i) Turn(x, y, px[i], py[i], c, s, &xs[i], &ys[i]);
  }
  GR_Texture_EmitQuad(p->texture, xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], xs[3], ys[3], u0, v0, u1, v1, col[0], col[1],
                      col[2], col[3]);
}

uint32_t OneColour(int32_t colour, float alpha) {
  return (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (Colour_AlphaByteTrunc(alpha) << 24);
}

// The page with its own image, or with a lent one while its own loads.
TexturePage* PageForDraw(int id) { return GR_Texture_Get(id, false, false, false, true); }
}  // namespace

// Reuses the lowest free slot, reset to defaults, before growing the table by one. An id can
// therefore come to mean a different page once its old page has been given up.
int GR_Texture_AllocPage() {
  for (int i = 0; i < s_count; ++i) {
    if (!s_pages[i]->inUse) {
      *s_pages[i] = TexturePage{};
      s_pages[i]->inUse = 1;
      return i;
    }
  }
  s_pages = static_cast<TexturePage**>(MemoryManager::ReAlloc(s_pages, sizeof(TexturePage*) * (s_count + 1), __FILE__, __LINE__));
  s_pages[s_count] = new TexturePage();
  s_pages[s_count]->inUse = 1;
  return s_count++;
}

int GR_Texture_CreateFromPixels(int width, int height, const void* data, uint32_t size) {
  D3DTexture* t;
  // The byte count decides how the data is read: 64 by 64 with 16384 bytes is raw pixels, while
  // another size is handed to the image decoder. The product is taken in 64 bits so that large
  // sizes do not wrap round to a false match.
  if (static_cast<uint64_t>(size) == static_cast<uint64_t>(width) * height * 4) {
    t = GR_D3D_CreateTextureFromPixels(data, size, width, height, nullptr, 6);
  } else {
    t = GR_D3D_CreateTextureFromImage(static_cast<const uint8_t*>(data), size, nullptr, true);
  }
  return Adopt(t, width, height);
}

int GR_Texture_CreateFromImage(const uint8_t* data, uint32_t size) {
  D3DTexture* t = GR_D3D_CreateTextureFromImage(data, size, nullptr, true);
  return Adopt(t, t ? t->width : 1, t ? t->height : 1);
}

int GR_Texture_CreateSurface(int width, int height, bool renderTarget, uint32_t optionBits, uint32_t format) {
  uint32_t flags = optionBits << 3;
  if (renderTarget) flags |= TCF_RenderTarget | (s_surfaceDepth ? TCF_Depth : 0u);
  D3DTexture* t = GR_D3D_CreateTexture(width, height, 0, flags, format);
  return Adopt(t, width, height);
}

int GR_Texture_AddForD3DTexture(D3DTexture* texture, int width, int height) { return Adopt(texture, width, height); }

// True means the page has its own texture, its group is loaded, or the caller accepts `anyState`.
// Loading starts only when it is forced, the page is in an engine group, or implicit loading is
// on. `synchronous` overrides the asynchronous setting.
bool GR_Texture_EnsureLoaded(int id, bool anyState, bool force, bool synchronous, bool byGroup) {
  if (id < 0 || id >= s_count || !s_pages[id]->inUse) return false;
  const TexturePage* p = s_pages[id];
  auto result = [&] { return anyState || (p->texture && !p->borrowed); };
  const TextureLoadSettings& settings = TextureLoadManager_Settings();
  if (!(force || p->engineGroup || settings.implicit)) return result();
  const bool queue = !synchronous && settings.asynchronous;
  const TextureGroupInfo* g = TextureGroup_Get(p->groupIndex);
  // A page or group that failed to load is not asked for again at each draw.
  if (!force && (p->loadFailed != 0 || (byGroup && g && g->failed))) return result();
  if (byGroup && g && g->loadType == 1) {
    if (g->loaded) return true;
    // The whole group is requested as one, and only if no request is pending, so repeated draws do
    // not pile up requests. The result is worked out afterwards, so a texture set during the call
    // counts.
    if (!TextureLoadManager_HasGroupRequest(p->groupIndex)) TextureLoadManager_RequestGroup(p->groupIndex, true, queue);
    return result();
  }
  if (p->texture && !p->borrowed) return true;
  if (!TextureLoadManager_HasPageRequest(id)) TextureLoadManager_RequestPage(id, true, queue);
  return result();
}

namespace {
// Lends the record of page `lender` (ensured first) to page `p`; false when it has none.
bool Lend(TexturePage* p, int lender, bool anyState) {
  // The lender is forced to load, even with implicit loading off, but alone and not with its
  // group. A lender that is itself on loan is refused. Only the texture pointer is lent: the page
  // keeps its own sizes and reciprocals.
  if (lender < 0 || !GR_Texture_EnsureLoaded(lender, anyState, true, false, false)) return false;
  const TexturePage* l = GR_Texture_GetLoadedPage(lender);
  if (!l || !l->texture || l->borrowed) return false;
  p->texture = l->texture;
  p->borrowed = 1;
  return true;
}
}  // namespace

// Callers must expect null, which means an unknown id or a page with neither its own image nor a
// lender. A loan does not satisfy GR_Texture_EnsureLoaded by itself, so later calls keep trying
// for the page's own image.
TexturePage* GR_Texture_Get(int id, bool anyState, bool force, bool synchronous, bool byGroup) {
  if (id < 0 || id >= s_count || !s_pages[id]->inUse) return nullptr;
  TexturePage* p = s_pages[id];
  if (GR_Texture_EnsureLoaded(id, anyState, force, synchronous, byGroup)) return p;
  if (p->texture && !p->borrowed) {
    DebugConsoleOutput("State error for texture %d\n", id);
    return p;
  }
  // While its own image loads the page shows the loading sprite's first frame, else the fallback.
  const int sprite = TextureLoadManager_Settings().loadingSprite;
  if (g_TextureLoadingSpritePage && sprite >= 0 && Lend(p, g_TextureLoadingSpritePage(sprite), true)) return p;
  if (g_TextureFallbackPage && Lend(p, g_TextureFallbackPage(), false)) return p;
  return nullptr;
}

bool GR_Texture_LoadFailed(int id) {
  const TexturePage* p = GR_Texture_GetLoadedPage(id);
  return p && p->loadFailed != 0;
}

bool GR_Texture_Awaited(int id) {
  const TexturePage* p = GR_Texture_GetLoadedPage(id);
  if (!p || (p->texture && !p->borrowed)) return false;
  return p->loadFailed != 0 || TextureLoadManager_HasPageRequest(id) ||
         TextureLoadManager_HasGroupRequest(p->groupIndex);
}

// Returns the record of a page in use without checking that it has a texture. Unlike
// GR_Texture_Get it starts no load and makes no loan.
TexturePage* GR_Texture_GetLoadedPage(int id) {
  return id >= 0 && id < s_count && s_pages[id]->inUse ? s_pages[id] : nullptr;
}

D3DTexture* GR_Texture_GetD3DTexture(int id) {
  TexturePage* p = GR_Texture_GetLoadedPage(id);
  return p && !p->borrowed ? p->texture : nullptr;
}

// Gives the share of the texture that the image covers, not a width in pixels; an unknown id gives
// 1.
float GR_Texture_GetWidth(int id) {
  TexturePage* p = GR_Texture_GetLoadedPage(id);
  return p ? p->imageWidth * p->rcpWidth : 1.0f;
}

float GR_Texture_GetHeight(int id) {
  TexturePage* p = GR_Texture_GetLoadedPage(id);
  return p ? p->imageHeight * p->rcpHeight : 1.0f;
}

// A freed record first ends its loans: no page keeps pointing at it.
namespace {
// The pages that borrowed this page's texture lose it with the page.
void ForgetBorrowers(const TexturePage* p) {
  // Borrowers are found by comparing texture pointers, so this must run before the owner's own
  // pointer is cleared.
  for (int i = 0; i < s_count; ++i)
    if (s_pages[i]->borrowed && s_pages[i]->texture == p->texture) {
      s_pages[i]->texture = nullptr;
      s_pages[i]->borrowed = 0;
    }
}
}  // namespace

void GR_Texture_Free(int id) {
  if (id < 0 || id >= s_count) return;
  TexturePage* p = s_pages[id];
  if (p->texture && !p->borrowed) {
    ForgetBorrowers(p);
    // When the device layer declines to free the texture, the page keeps it and stays in use.
    if (!GR_D3D_FreeTexture(p->texture)) return;
  }
  p->texture = nullptr;
  p->borrowed = 0;
  if (TextureGroupInfo* g = TextureGroup_Get(p->groupIndex)) g->loaded = 0;
  // Only pages with `txtrIndex` -1, the default that run-time pages keep, give their slot back.
  // Others stay in use, so their id remains valid and the image can be requested again.
  if (p->txtrIndex == -1) p->inUse = 0;
}

void GR_Texture_Release(int id) {
  if (id < 0 || id >= s_count) return;
  TexturePage* p = s_pages[id];
  if (p->texture && !p->borrowed) ForgetBorrowers(p);
  p->texture = nullptr;
  p->borrowed = 0;
  if (p->txtrIndex == -1) p->inUse = 0;
}

void GR_Texture_FreeAll() {
  // Textures go first, because GR_Texture_ResetTable deletes the records without freeing what they
  // point at.
  for (int i = 0; i < s_count; ++i) GR_Texture_Free(i);
  GR_Texture_ResetTable();
  GR_Surface_ClearTable();
}

void GR_Texture_ReleaseAllD3D(bool all) { GR_D3D_ReleaseAllTextures(all); }

void GR_Texture_OnD3DChanged(int pageId) {
  const TexturePage* p = GR_Texture_GetLoadedPage(pageId);
  if (!p) return;
  if (Texture_DebugLevel() != 0 && p->texture && !p->borrowed)
    (p->texture->flags & TEX_Made) ? Texture_LogUnpacked(p->texture) : Texture_LogFlushed(p->texture);
  TextureGroup_UpdateStatus(p->groupIndex);
}

void GR_Texture_ResetTable() {
  for (int i = 0; i < s_count; ++i) delete s_pages[i];
  MemoryManager::Free(s_pages);
  s_pages = nullptr;
  s_count = 0;
}

int GR_Texture_Count() { return s_count; }
void GR_Texture_SetSurfaceDepth(bool on) { s_surfaceDepth = on; }

void GR_Texture_EmitQuad(D3DTexture* texture, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                         float y3, float u0, float v0, float u1, float v1, uint32_t c0, uint32_t c1, uint32_t c2,
                         uint32_t c3) {
  // Two triangles, corners 0-1-2 and 2-3-0, share a diagonal, so corners 2 and 0 are written
  // twice. The corners must come in order round the edge.
  auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PR_TriangleList, texture, 24, 6));
  const float z = GR_CurrentDepth;
  v[0] = Vertex24{u0, v0, c0, x0, y0, z};
  v[1] = Vertex24{u1, v0, c1, x1, y1, z};
  v[2] = Vertex24{u1, v1, c2, x2, y2, z};
  v[3] = v[2];
  v[4] = Vertex24{u0, v1, c3, x3, y3, z};
  v[5] = v[0];
}

bool GR_Texture_DrawSimple(int id, float x, float y) {
  TexturePage* p = PageForDraw(id);
  if (!p) return false;
  uint32_t col[4];
  Colour_QuadCorners(col, -1, GR_Draw_GetAlpha());
  EmitRect(p, x, y, p->imageWidth, p->imageHeight, 0, 1, 0, 0, p->imageWidth * p->rcpWidth,
           p->imageHeight * p->rcpHeight, col);
  return true;
}

bool GR_Texture_Draw(int id, float ox, float oy, float x, float y, float xs, float ys, float angle, int32_t colour,
                     float alpha) {
  TexturePage* p = PageForDraw(id);
  if (!p) return false;
  // A page without a size is given 8 by 8 for good, with reciprocals of 0.125, so that the quad
  // has an area and spans the full texture (8 * 0.125 = 1).
  if (p->imageWidth == 0 || p->imageHeight == 0) {
    p->imageWidth = p->imageHeight = p->textureWidth = p->textureHeight = 8;
    p->rcpWidth = p->rcpHeight = 0.125f;
  }
  const uint32_t c = OneColour(colour, alpha);
  const uint32_t col[4] = {c, c, c, c};
  const float w = p->imageWidth * xs, h = p->imageHeight * ys;
  // The origin sits at (x, y): the picture's top-left corner is offset by it, then turned.
  float tlx = -ox * xs, tly = -oy * ys;
  float xsv[4], ysv[4];
  const float px[4] = {tlx, tlx + w, tlx + w, tlx}, py[4] = {tly, tly, tly + h, tly + h};
  if (std::fabs(angle) < 0.001f) {
    for (int i = 0; i < 4; ++i) {
      xsv[i] = x + px[i];
      ysv[i] = y + py[i];
    }
  } else {
    float cs = std::cos(angle), sn = std::sin(angle);
    // On screen y grows downwards, so at a quarter turn (cosine 0, sine 1) a corner 10 to the
    // right of the origin lands 10 above it.
    for (int i = 0; i < 4; ++i) Turn(x, y, px[i], py[i], cs, sn, &xsv[i], &ysv[i]);
  }
  GR_Texture_EmitQuad(p->texture, xsv[0], ysv[0], xsv[1], ysv[1], xsv[2], ysv[2], xsv[3], ysv[3], 0, 0,
                      p->imageWidth * p->rcpWidth, p->imageHeight * p->rcpHeight, col[0], col[1], col[2], col[3]);
  return true;
}

bool GR_Texture_DrawPart(int id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                         float angle, int32_t colour, float alpha) {
  TexturePage* p = PageForDraw(id);
  if (!p) return false;
  const uint32_t c = OneColour(colour, alpha);
  const uint32_t col[4] = {c, c, c, c};
  // The part is given in image pixels and is not clamped to the page. Scaling changes the quad but
  // not the texture coordinates.
  EmitRect(p, x, y, w * xs, h * ys, angle, 0.001f, left * p->rcpWidth, top * p->rcpHeight, (left + w) * p->rcpWidth,
           (top + h) * p->rcpHeight, col);
  return true;
}

bool GR_Texture_DrawGeneral(int id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                            float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) {
  TexturePage* p = PageForDraw(id);
  if (!p) return false;
  const uint32_t a = Colour_AlphaByteTrunc(alpha) << 24;
  const uint32_t col[4] = {(static_cast<uint32_t>(c1) & 0xFFFFFFu) | a, (static_cast<uint32_t>(c2) & 0xFFFFFFu) | a,
                           (static_cast<uint32_t>(c3) & 0xFFFFFFu) | a, (static_cast<uint32_t>(c4) & 0xFFFFFFu) | a};
  EmitRect(p, x, y, w * xs, h * ys, angle, 0.0001f, left * p->rcpWidth, top * p->rcpHeight, (left + w) * p->rcpWidth,
           (top + h) * p->rcpHeight, col);
  return true;
}

bool GR_Texture_DrawTiled(int id, float ox, float oy, float x, float y, float xs, float ys, bool across, bool down,
                          float rl, float rt, float rw, float rh, int32_t colour, float alpha) {
  TexturePage* p = PageForDraw(id);
  if (!p) return false;
  const int w = static_cast<int>(p->imageWidth * xs), h = static_cast<int>(p->imageHeight * ys);
  // Also keeps the step above zero: a zero step would divide by zero below and never advance the
  // loops.
  if (w <= 0 || h <= 0) return false;
  const uint32_t c = (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (Colour_AlphaByteRound(alpha) << 24);
  // Finds the first tile position on one axis. The remainder is moved to zero or below, then
  // stepped forward while that tile ends before the region starts. With at = 70, step 32 and a
  // region from 0, 70 % 32 = 6 becomes -26, so tiles fall at -26, 6, 38 and 70.
  auto first = [](float at, int step, float regionStart, bool tile) {
    long start = std::lrint(at);
    if (!tile) return static_cast<float>(start);
    long col = start % step;
    if (col > 0) col -= step;
    while (regionStart > static_cast<float>(col + step)) col += step;
    return static_cast<float>(col);
  };
  const float u1 = p->imageWidth * p->rcpWidth, v1 = p->imageHeight * p->rcpHeight;
  // Tiles keep their fractional size while the step is a whole number: an image 21 wide at scale
  // 0.5 is drawn 10.5 wide every 10 units, so neighbours overlap slightly instead of leaving gaps.
  const float pw = p->imageWidth * xs, ph = p->imageHeight * ys;
  for (float cx = first(x, w, rl, across); cx < rl + rw; cx += static_cast<float>(w)) {
    for (float cy = first(y, h, rt, down); cy < rt + rh; cy += static_cast<float>(h)) {
      const float x0 = cx - xs * ox, y0 = cy - ys * oy;
      auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PR_TriangleFan, p->texture, 24, 4));
      const float z = GR_CurrentDepth;
      v[0] = Vertex24{0, 0, c, x0, y0, z};
      v[1] = Vertex24{u1, 0, c, x0 + pw, y0, z};
      v[2] = Vertex24{u1, v1, c, x0 + pw, y0 + ph, z};
      v[3] = Vertex24{0, v1, c, x0, y0 + ph, z};
      if (!down) break;
    }
    if (!across) break;
  }
  return true;
}
