// Nine-slice drawing: the slice geometry of a frame at a target size, corners kept at pixel
// size, edges and centre stretched, repeated, mirrored, shown once or hidden.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {
enum TileMode { kStretch = 0, kRepeat = 1, kMirror = 2, kBlank = 3, kHide = 4 };

// One axis of the slice geometry: source edges s[0..3] and target edges t[0..3] (unsigned).
struct Axis {
  float s[4], t[4];
  void Build(float size, float a, float b, float target, float trimLo, float trimHi) {
    float lp = a, rp = b;
    const float centre = size - a - b;
    // Slices that fill the frame leave no centre to scale (no division by zero).
    float k = centre > 0 ? (target - a - b) / centre : 0.0f;
    if (a > target) {
      lp = target, rp = 0, k = 0;
    } else if (target < a + b) {
      rp = target - a, k = 0;
    }
    s[0] = 0, s[1] = lp, s[2] = lp + centre, s[3] = s[2] + rp;
    for (float& e : s) e = std::clamp(e, trimLo, trimHi);
    t[0] = s[0], t[1] = s[1], t[2] = s[1] + (s[2] - s[1]) * k, t[3] = t[2] + (s[3] - s[2]);
  }
};

// Quads before placement: target corners (mirrored) and texture rectangle, 8 floats each.
struct Collector {
  float rcpW, rcpH, srcX, srcY, trimX, trimY;  // texture coordinate of an edge: (e - trim + src) * rcp
  float signX, signY;
  std::vector<float>* out;
  void Quad(float x0, float y0, float x1, float y1, float su0, float sv0, float su1, float sv1) const {
    const float q[8] = {x0 * signX, y0 * signY, x1 * signX, y1 * signY, (su0 - trimX + srcX) * rcpW,
                        (sv0 - trimY + srcY) * rcpH, (su1 - trimX + srcX) * rcpW, (sv1 - trimY + srcY) * rcpH};
    out->insert(out->end(), q, q + 8);
  }
};

// Places the quads: origin offset taken off, then rotated about (x, y) or moved there.
void EmitQuads(D3DTexture* texture, const std::vector<float>& quads, float offX, float offY, float x, float y,
               float angle, const uint32_t colours[4]) {
  const bool rotated = angle != 0;
  const float a = angle * 3.1415927f / 180.0f;
  const float c = std::cos(a), s = std::sin(a);
  for (size_t i = 0; i + 8 <= quads.size(); i += 8) {
    const float* q = &quads[i];
    const float px[4] = {q[0], q[2], q[2], q[0]}, py[4] = {q[1], q[1], q[3], q[3]};
    float ox[4], oy[4];
    for (int k = 0; k < 4; ++k) {
      const float mx = px[k] - offX, my = py[k] - offY;
      if (rotated) {
        ox[k] = x + mx * c + my * s;
        oy[k] = y - mx * s + my * c;
      } else {
        ox[k] = x + mx;
        oy[k] = y + my;
      }
    }
    GR_Texture_EmitQuad(texture, ox[0], oy[0], ox[1], oy[1], ox[2], oy[2], ox[3], oy[3], q[4], q[5], q[6], q[7],
                        colours[0], colours[1], colours[2], colours[3]);
  }
}

// Tiles of one region along one axis: target start, length, source start and tile size.
template <class Fn>
void Tiles(float t0, float len, float s0, float tile, int mode, Fn fn) {
  if (tile <= 0 || len <= 0) return;
  const int n = mode == kBlank ? 1 : static_cast<int>(std::ceil(len / tile));
  for (int i = 0; i < n; ++i) {
    const float a = t0 + i * tile;
    const float b = std::min(a + tile, t0 + len);
    const float cut = (b - a) / tile;
    float u0 = s0, u1 = s0 + tile * cut;
    if (mode == kMirror && (i & 1)) u0 = s0 + tile, u1 = s0 + tile - tile * cut;
    fn(a, b, u0, u1);
  }
}
}  // namespace

void CSprite::DrawNineSlice(int frame, float x, float y, float tw, float th, float angle, uint32_t colour,
                            float alpha, bool ignoreOrigin) const {
  if (kind != kSpriteBitmap || frameCount <= 0 || !nineSlice) return;
  const int f = WrapFrame(frame);
  const TexturePageEntry* e = Frame(f);
  const int pageId = e ? e->page : (f < static_cast<int>(frameTextures.size()) ? frameTextures[f] : -1);
  if (pageId < 0 || !GR_Texture_EnsureLoaded(pageId, false, false, false, true)) return;
  TexturePage* page = GR_Texture_Get(pageId, false, false, false, true);
  if (!page || !page->texture) return;
  CNineSliceData& n = *nineSlice;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float signX = tw < 0 ? -1.0f : 1.0f, signY = th < 0 ? -1.0f : 1.0f;
  const float offX = ignoreOrigin ? 0 : (W > 0 ? std::fabs(tw) / W : 0) * originX * signX;
  const float offY = ignoreOrigin ? 0 : (H > 0 ? std::fabs(th) / H : 0) * originY * signY;
  uint32_t colours[4];
  Colour_QuadCorners(colours, static_cast<int32_t>(colour & 0xFFFFFFu), alpha);
  bool tiled = false;
  for (int m : n.tileMode) tiled |= m != kStretch;
  // Tiled drawing is kept between draws of the same size, frame and sprite.
  if (tiled && !n.dirty && n.cacheWidth == tw && n.cacheHeight == th && n.cacheFrame == f && n.cacheSprite == index) {
    EmitQuads(page->texture, n.cacheQuads, offX, offY, x, y, angle, colours);
    return;
  }
  static std::vector<float> s_stretched;  // the draw pass runs on the main thread only
  std::vector<float>& quads = tiled ? n.cacheQuads : s_stretched;
  quads.clear();
  float trimL = 0, trimT = 0, trimR = W, trimB = H;
  Collector em{};
  em.rcpW = page->rcpWidth;
  em.rcpH = page->rcpHeight;
  em.signX = signX;
  em.signY = signY;
  em.out = &quads;
  if (e) {
    trimL = e->targetX, trimT = e->targetY, trimR = trimL + e->targetWidth, trimB = trimT + e->targetHeight;
    em.srcX = e->sourceX, em.srcY = e->sourceY, em.trimX = trimL, em.trimY = trimT;
  }
  Axis ax, ay;
  ax.Build(W, static_cast<float>(n.left), static_cast<float>(n.right), std::fabs(tw), trimL, trimR);
  ay.Build(H, static_cast<float>(n.top), static_cast<float>(n.bottom), std::fabs(th), trimT, trimB);
  // Region modes: corners stretch; edges and centre take theirs (left, top, right, bottom, centre).
  const int modes[3][3] = {{kStretch, n.tileMode[1], kStretch},
                           {n.tileMode[0], n.tileMode[4], n.tileMode[2]},
                           {kStretch, n.tileMode[3], kStretch}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      int mode = modes[r][c];
      if (mode == kHide) continue;
      if (mode < 0 || mode > kHide) mode = kBlank;
      const float sx0 = ax.s[c], sx1 = ax.s[c + 1], sy0 = ay.s[r], sy1 = ay.s[r + 1];
      const float tx0 = ax.t[c], tx1 = ax.t[c + 1], ty0 = ay.t[r], ty1 = ay.t[r + 1];
      if (sx1 <= sx0 || sy1 <= sy0 || tx1 <= tx0 || ty1 <= ty0) continue;
      if (mode == kStretch) {
        em.Quad(tx0, ty0, tx1, ty1, sx0, sy0, sx1, sy1);
        continue;
      }
      Tiles(ty0, ty1 - ty0, sy0, sy1 - sy0, mode, [&](float b0, float b1, float v0, float v1) {
        Tiles(tx0, tx1 - tx0, sx0, sx1 - sx0, mode, [&](float a0, float a1, float u0, float u1) {
          em.Quad(a0, b0, a1, b1, u0, v0, u1, v1);
        });
      });
    }
  }
  if (tiled) {
    n.dirty = false;
    n.cacheWidth = tw, n.cacheHeight = th, n.cacheFrame = f, n.cacheSprite = index;
    n.cacheOriginX = offX, n.cacheOriginY = offY;
  }
  EmitQuads(page->texture, quads, offX, offY, x, y, angle, colours);
}
