// Nine-slice drawing: the slice geometry of a frame at a target size, corners kept at pixel
// size, edges and centre stretched, repeated, mirrored, shown once or hidden.
#include <algorithm>
#include <cmath>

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

struct Emitter {
  D3DTexture* texture;
  float rcpW, rcpH, srcX, srcY, trimX, trimY;  // texture coordinate of an edge: (e - trim + src) * rcp
  float signX, signY, offX, offY, x, y, c, s;
  bool rotated;
  uint32_t colours[4];
  void Quad(float x0, float y0, float x1, float y1, float su0, float sv0, float su1, float sv1) const {
    const float px[4] = {x0, x1, x1, x0}, py[4] = {y0, y0, y1, y1};
    float ox[4], oy[4];
    for (int i = 0; i < 4; ++i) {
      const float mx = px[i] * signX - offX, my = py[i] * signY - offY;
      if (rotated) {
        ox[i] = x + mx * c + my * s;
        oy[i] = y - mx * s + my * c;
      } else {
        ox[i] = x + mx;
        oy[i] = y + my;
      }
    }
    const float u0 = (su0 - trimX + srcX) * rcpW, u1 = (su1 - trimX + srcX) * rcpW;
    const float v0 = (sv0 - trimY + srcY) * rcpH, v1 = (sv1 - trimY + srcY) * rcpH;
    GR_Texture_EmitQuad(texture, ox[0], oy[0], ox[1], oy[1], ox[2], oy[2], ox[3], oy[3], u0, v0, u1, v1, colours[0],
                        colours[1], colours[2], colours[3]);
  }
};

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
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  float trimL = 0, trimT = 0, trimR = W, trimB = H;
  Emitter em{};
  em.texture = page->texture;
  em.rcpW = page->rcpWidth;
  em.rcpH = page->rcpHeight;
  if (e) {
    trimL = e->targetX, trimT = e->targetY, trimR = trimL + e->targetWidth, trimB = trimT + e->targetHeight;
    em.srcX = e->sourceX, em.srcY = e->sourceY, em.trimX = trimL, em.trimY = trimT;
  }
  const CNineSliceData& n = *nineSlice;
  Axis ax, ay;
  ax.Build(W, static_cast<float>(n.left), static_cast<float>(n.right), std::fabs(tw), trimL, trimR);
  ay.Build(H, static_cast<float>(n.top), static_cast<float>(n.bottom), std::fabs(th), trimT, trimB);
  em.signX = tw < 0 ? -1.0f : 1.0f;
  em.signY = th < 0 ? -1.0f : 1.0f;
  em.offX = ignoreOrigin ? 0 : (W > 0 ? std::fabs(tw) / W : 0) * originX * em.signX;
  em.offY = ignoreOrigin ? 0 : (H > 0 ? std::fabs(th) / H : 0) * originY * em.signY;
  em.x = x, em.y = y;
  em.rotated = angle != 0;
  const float a = angle * 3.1415927f / 180.0f;
  em.c = std::cos(a), em.s = std::sin(a);
  Colour_QuadCorners(em.colours, static_cast<int32_t>(colour & 0xFFFFFFu), alpha);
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
}
