// Vector sprites on the sprite: the block read into the sprite (size, box, masks, frames) and
// one frame drawn: items placed by the frame matrix, clip items marking the stencil buffer,
// meshes streamed into the vertex batch with their fringes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

namespace {

constexpr int kMaxPoints = 65536;
constexpr int kBlockVerts = 16383;   // a multiple of 3 below the batch's 16,384

struct V24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// 2 x 3 affine matrices: x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
struct Affine {
  float m[6] = {1, 0, 0, 0, 1, 0};
  void Apply(float x, float y, float* ox, float* oy) const {
    *ox = m[0] * x + m[1] * y + m[2];
    *oy = m[3] * x + m[4] * y + m[5];
  }
  // this after other: p -> this(other(p)).
  Affine After(const Affine& o) const {
    Affine r;
    r.m[0] = m[0] * o.m[0] + m[1] * o.m[3];
    r.m[1] = m[0] * o.m[1] + m[1] * o.m[4];
    r.m[2] = m[0] * o.m[2] + m[1] * o.m[5] + m[2];
    r.m[3] = m[3] * o.m[0] + m[4] * o.m[3];
    r.m[4] = m[3] * o.m[1] + m[4] * o.m[4];
    r.m[5] = m[3] * o.m[2] + m[4] * o.m[5] + m[5];
    return r;
  }
};

uint8_t Channel(int c, int mul, int transform, int add) {
  return static_cast<uint8_t>(std::clamp(((c * mul) / 256 * transform) / 256 + add, 0, 255));
}
// A style colour through a colour transform (red, green, blue, alpha).
uint32_t Transformed(uint32_t c, const int mul[4], const int transform[4], const int add[4]) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k)
    out |= static_cast<uint32_t>(Channel(static_cast<int>((c >> (8 * k)) & 0xFF), mul[k], transform[k], add[k]))
           << (8 * k);
  return out;
}

TexturePage* LoadedPage(int page) {
  if (page < 0 || !GR_Texture_EnsureLoaded(page, false, false, false, true)) return nullptr;
  TexturePage* p = GR_Texture_Get(page, false, false, false, true);
  return p && p->texture ? p : nullptr;
}
D3DTexture* PageTexture(int page) {
  TexturePage* p = LoadedPage(page);
  return p ? p->texture : nullptr;
}

D3DTexture* White() {
  TexturePage* p = GR_Texture_GetLoadedPage(GR_D3D_GetWhitePage());
  return p ? p->texture : nullptr;
}

// What one item's meshes are drawn with.
struct ShapeDraw {
  const VectorData* data = nullptr;
  const std::vector<TexturePageEntry*>* entries = nullptr;   // the sprite's page entries
  // Solid fills and lines: the white page, or while a script shader is set the first entry's
  // page at its top-left texel.
  D3DTexture* solid = nullptr;
  float solidU = 0, solidV = 0;
  Affine world;
  float fringeScale = 1;
  bool fringes = false;
  int inner[4], outer[4], transform[4], innerAdd[4], outerAdd[4];
  int triangles = 0;
};

// Streams triangles of indices into the batch in blocks; uv of each point from `uv`.
template <class Point>
void EmitTriangles(D3DTexture* texture, const std::vector<uint16_t>& tris, Point point) {
  for (size_t at = 0; at < tris.size();) {
    const int n = static_cast<int>(std::min<size_t>(tris.size() - at, kBlockVerts));
    auto* v = static_cast<V24*>(VertexBuilder_AllocVerts(PR_TriangleList, texture, 24, n));
    if (!v) return;
    for (int i = 0; i < n; ++i) v[i] = point(tris[at + i]);
    at += n;
  }
}

// One mesh part (fill or line): transformed points, fringe quads, then the triangles.
bool DrawPart(ShapeDraw& d, D3DTexture* texture, const std::vector<float>& verts, const std::vector<uint16_t>& tris,
              const std::vector<uint16_t>& fringe, const std::vector<float>& offsets, uint32_t colour,
              const Affine* uvMatrix, bool cut) {
  int count = static_cast<int>(verts.size() / 2);
  if (count > kMaxPoints) {
    if (!cut) {
      DebugConsoleOutput("SWF subshape has too many verts!!");
      return false;
    }
    count = kMaxPoints;
  }
  static float px[kMaxPoints], py[kMaxPoints];   // the draw pass runs on the main thread only
  for (int i = 0; i < count; ++i) d.world.Apply(verts[2 * i], verts[2 * i + 1], &px[i], &py[i]);
  const uint32_t in = Transformed(colour, d.inner, d.transform, d.innerAdd);
  const uint32_t out = Transformed(colour, d.outer, d.transform, d.outerAdd);
  const float z = GR_CurrentDepth;
  auto uvOf = [&](float x, float y, float* u, float* v) {
    if (uvMatrix) uvMatrix->Apply(x, y, u, v);
    else *u = d.solidU, *v = d.solidV;
  };
  if (d.fringes && !offsets.empty()) {
    if (static_cast<int>(offsets.size() / 2) > kMaxPoints && !cut) {
      DebugConsoleOutput("SWF subshape has too many aa verts!!");
      return false;
    }
    // Each edge (i0, i1) gets the quad out to its fringe points, fading to the outer colour.
    std::vector<uint16_t> quad;
    for (size_t e = 0; e + 1 < fringe.size(); e += 2) {
      const uint16_t a = fringe[e], b = fringe[e + 1];
      if (a >= count || b >= count || 2u * b + 1 >= offsets.size() || 2u * a + 1 >= offsets.size()) continue;
      quad.insert(quad.end(), {a, b, static_cast<uint16_t>(a | 0x8000u)});
      quad.insert(quad.end(), {static_cast<uint16_t>(a | 0x8000u), b, static_cast<uint16_t>(b | 0x8000u)});
    }
    // Fringe points carry bit 15 (point indices stay below 32,768 here).
    EmitTriangles(texture, quad, [&](uint16_t k) {
      const int i = k & 0x7FFF;
      const bool outside = (k & 0x8000) != 0;
      float x = verts[2 * i], y = verts[2 * i + 1];
      if (outside) x += offsets[2 * i] * d.fringeScale, y += offsets[2 * i + 1] * d.fringeScale;
      float wx, wy, u, v;
      d.world.Apply(x, y, &wx, &wy);
      uvOf(x, y, &u, &v);
      return V24{u, v, outside ? out : in, wx, wy, z};
    });
    d.triangles += static_cast<int>(quad.size() / 3);
  }
  std::vector<uint16_t> kept;
  const std::vector<uint16_t>* list = &tris;
  if (count < static_cast<int>(verts.size() / 2)) {
    for (size_t t = 0; t + 2 < tris.size(); t += 3)
      if (tris[t] < count && tris[t + 1] < count && tris[t + 2] < count)
        kept.insert(kept.end(), {tris[t], tris[t + 1], tris[t + 2]});
    list = &kept;
  }
  EmitTriangles(texture, *list, [&](uint16_t i) {
    float u, v;
    uvOf(verts[2 * i], verts[2 * i + 1], &u, &v);
    return V24{u, v, in, px[i], py[i], z};
  });
  d.triangles += static_cast<int>(list->size() / 3);
  return true;
}

// Texture coordinates of gradient space (-16384..16384 on both axes) across 0..1.
Affine GradientSpace() {
  Affine toUv;
  toUv.m[0] = 1.0f / 32768, toUv.m[2] = 0.5f, toUv.m[4] = 1.0f / 32768, toUv.m[5] = 0.5f;
  return toUv;
}
Affine Scale(float sx, float sy) {
  Affine a;
  a.m[0] = sx, a.m[4] = sy;
  return a;
}
Affine FromStored(const float m[6]) {
  Affine a;
  std::memcpy(a.m, m, sizeof a.m);
  return a;
}
// 0..1 across an entry's image onto the entry's source rectangle on its page.
Affine OntoEntry(const TexturePageEntry& e, const TexturePage& p) {
  Affine a;
  a.m[0] = e.sourceWidth * p.rcpWidth, a.m[2] = e.sourceX * p.rcpWidth;
  a.m[4] = e.sourceHeight * p.rcpHeight, a.m[5] = e.sourceY * p.rcpHeight;
  return a;
}

// The texture and coordinates of a gradient or bitmap fill. `none`: this mesh draws no fill;
// `endSubshape`: a page entry's page is missing and the rest of the subshape is skipped.
struct FillTexture {
  D3DTexture* texture = nullptr;
  Affine uv;
  bool none = false, endSubshape = false;
};

// The entry at a vector page-entry index, with its loaded page.
bool EntryPage(const ShapeDraw& d, int index, const TexturePageEntry** entry, TexturePage** page) {
  *entry = index >= 0 && index < static_cast<int>(d.entries->size()) ? (*d.entries)[index] : nullptr;
  *page = *entry ? LoadedPage((*entry)->page) : nullptr;
  return *page != nullptr;
}

// The stored matrices take shape points into gradient space or bitmap pixels.
FillTexture GradientTexture(const ShapeDraw& d, const VectorFill& f) {
  FillTexture t;
  const Affine space = GradientSpace().After(FromStored(f.matrix));
  if (f.entryIndex >= 0) {
    const TexturePageEntry* e;
    TexturePage* p;
    if (!EntryPage(d, f.entryIndex, &e, &p)) return t.endSubshape = true, t;
    t.texture = p->texture;
    t.uv = OntoEntry(*e, *p).After(space);
    return t;
  }
  t.texture = PageTexture(f.page);
  t.none = t.texture == nullptr;
  t.uv = space;
  return t;
}

FillTexture BitmapTexture(const ShapeDraw& d, const VectorFill& f) {
  FillTexture t;
  const std::vector<VectorItem>& items = d.data->items;
  if (f.bitmapItem < 0 || f.bitmapItem >= static_cast<int>(items.size())) return t.none = true, t;
  const VectorItem& bitmap = items[f.bitmapItem];
  if (bitmap.entryIndex >= 0) {
    const TexturePageEntry* e;
    TexturePage* p;
    if (!EntryPage(d, bitmap.entryIndex, &e, &p)) return t.endSubshape = true, t;
    // Bitmap pixels across the entry's whole (bounding) image, then onto its source rectangle.
    const float bw = e->boundWidth > 0 ? e->boundWidth : 1, bh = e->boundHeight > 0 ? e->boundHeight : 1;
    t.texture = p->texture;
    t.uv = OntoEntry(*e, *p).After(Scale(1 / bw, 1 / bh)).After(FromStored(f.matrix));
    return t;
  }
  TexturePage* p = LoadedPage(bitmap.page);
  if (!p) return t.none = true, t;
  t.texture = p->texture;
  t.uv = Scale(p->rcpWidth, p->rcpHeight).After(FromStored(f.matrix));
  return t;
}

int DrawShape(const VectorItem& item, ShapeDraw& d) {
  for (const VectorSubshape& s : item.subshapes) {
    for (const VectorMesh& m : s.meshes) {
      bool fillOk = true;
      if (m.fill >= 0 && !m.fillTris.empty()) {
        const VectorFill& f = s.fills[m.fill];
        if (f.kind == kVectorFillSolid) {
          fillOk = DrawPart(d, d.solid, m.fillVerts, m.fillTris, m.fillFringe, m.fillFringeOffsets, f.colour, nullptr,
                            false);
        } else if (f.kind == kVectorFillGradient || f.kind == kVectorFillBitmap) {
          const bool gradient = f.kind == kVectorFillGradient;
          const FillTexture t = gradient ? GradientTexture(d, f) : BitmapTexture(d, f);
          if (t.endSubshape) break;
          // A fill without its texture draws nothing; its line still is.
          if (!t.none) {
            // Gradients clamp; bitmaps wrap unless the fill type has a bit besides bit 1.
            const int address = gradient || (f.bitmapFillType & ~2) != 0 ? 1 : 0;
            RenderStateManager::SetSamplerState(0, SS_AddressU, address);
            RenderStateManager::SetSamplerState(0, SS_AddressV, address);
            fillOk = DrawPart(d, t.texture, m.fillVerts, m.fillTris, m.fillFringe, m.fillFringeOffsets, 0xFFFFFFFFu,
                              &t.uv, false);
          }
        }
      }
      if (!fillOk) continue;
      if (m.line >= 0 && !m.lineTris.empty())
        DrawPart(d, d.solid, m.lineVerts, m.lineTris, m.lineFringe, m.lineFringeOffsets, s.lineColours[m.line], nullptr,
                 true);
    }
  }
  return d.triangles;
}

void StencilWrite(int func, int pass) {
  RenderStateManager::SetRenderState(RS_StencilEnable, 1);
  RenderStateManager::SetRenderState(RS_StencilFunc, func);
  RenderStateManager::SetRenderState(RS_StencilPass, pass);
  RenderStateManager::SetRenderState(RS_ColourWrite, 0);
  RenderStateManager::SetRenderState(RS_ZWriteEnable, 0);
}
void StencilTest(int ref, int colourWrite, int depthWrite) {
  RenderStateManager::SetRenderState(RS_StencilRef, ref);
  RenderStateManager::SetRenderState(RS_StencilFunc, 3);   // equal
  RenderStateManager::SetRenderState(RS_StencilPass, 1);   // keep
  RenderStateManager::SetRenderState(RS_ColourWrite, colourWrite);
  RenderStateManager::SetRenderState(RS_ZWriteEnable, depthWrite);
}

}  // namespace

bool CSprite::LoadVectorData(const uint8_t* block, uint64_t size, std::string* error) {
  auto d = std::make_unique<VectorData>();
  if (!block || !Vector_Read(block, size, static_cast<int>(frameOffsets.size()), d.get(), error)) return false;
  Vector_MakeGradientTextures(d.get());
  std::vector<std::string> failures;
  Vector_MakeBitmapTextures(d.get(), &failures);
  // An image that does not decode only leaves its fills empty.
  for (const std::string& f : failures) DebugConsoleOutput("Vector sprite %s: %s\n", name ? name : "", f.c_str());
  if (!d->masks.empty()) {
    width = d->maskWidth;
    height = d->maskHeight;
    if (!vectorFormat) precise = true;
    if (precise) {
      runtimeMasks.clear();
      for (std::vector<uint8_t>& m : d->masks) {
        SpriteMask mask;
        mask.size = static_cast<int32_t>(m.size());
        mask.bits = std::make_unique<uint8_t[]>(m.size());
        std::memcpy(mask.bits.get(), m.data(), m.size());
        runtimeMasks.push_back(std::move(mask));
      }
      perFrameMasks = d->masks.size() > 1;
    }
  } else {
    width = static_cast<int32_t>(d->bounds[1]);
    height = static_cast<int32_t>(d->bounds[3]);
    if (!vectorFormat) precise = false;
  }
  if (!vectorFormat || precise) {
    bbox = SpriteRect{d->bounds[0], d->bounds[2], d->bounds[1], d->bounds[3]};
    if (!vectorFormat) preload = true, bboxMode = kBBoxAutomatic;
  }
  frameCount = static_cast<int32_t>(d->frames.size());
  float r = 0;
  for (float cx : {bbox.left, bbox.right})
    for (float cy : {bbox.top, bbox.bottom}) r = std::max(r, std::hypot(cx - originX, cy - originY));
  cullRadius = static_cast<int32_t>(r);
  kind = kSpriteVector;
  vectorData = std::move(d);
  return true;
}

void CSprite::DrawVector(int frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                         float alpha) const {
  const VectorData* d = vectorData.get();
  if (!d || d->items.empty() || d->frames.empty()) return;
  const int savedU = RenderStateManager::GetSamplerState(0, SS_AddressU);
  const int savedV = RenderStateManager::GetSamplerState(0, SS_AddressV);
  const int saved[6] = {RenderStateManager::GetRenderState(RS_StencilRef), RenderStateManager::GetRenderState(RS_StencilEnable),
                        RenderStateManager::GetRenderState(RS_StencilFunc), RenderStateManager::GetRenderState(RS_StencilPass),
                        RenderStateManager::GetRenderState(RS_ColourWrite), RenderStateManager::GetRenderState(RS_ZWriteEnable)};
  int a = static_cast<int>(alpha * 255);
  a = a >= 256 ? 255 : a < 0 ? 0 : a;
  // The draw colour scales each channel (255 leaves it as it is).
  int drawColour[4] = {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                       static_cast<int>((colour >> 16) & 0xFF), a};
  for (int& c : drawColour) c += c >> 7;
  // Frame matrix: origin in twentieths of a pixel, scale to pixels, rotation, position.
  const float rad = angle * 3.1415927f / 180.0f, c = std::cos(rad), s = std::sin(rad);
  const float sx = xs * 0.05f, sy = ys * 0.05f;
  Affine frameMatrix;
  frameMatrix.m[0] = c * sx, frameMatrix.m[1] = s * sy;
  frameMatrix.m[3] = -s * sx, frameMatrix.m[4] = c * sy;
  const float ox = -originX * 20.0f, oy = -originY * 20.0f;
  frameMatrix.m[2] = frameMatrix.m[0] * ox + frameMatrix.m[1] * oy + x;
  frameMatrix.m[5] = frameMatrix.m[3] * ox + frameMatrix.m[4] * oy + y;
  const int n = static_cast<int>(d->frames.size());
  const VectorFrame& f = d->frames[((frame % n) + n) % n];
  const bool aa = Graphics_SwfAntialias();
  const float level = Graphics_SwfAntialiasLevel();
  ShapeDraw base;
  base.data = d;
  base.entries = &frames;
  base.solid = White();
  // A script shader samples its texture: solid fills then read the first entry's corner texel.
  const TexturePage* first =
      Shader_Pending() >= 0 && !frames.empty() && frames[0] ? LoadedPage(frames[0]->page) : nullptr;
  if (first) {
    base.solid = first->texture;
    base.solidU = (frames[0]->sourceX + 0.5f) * first->rcpWidth;
    base.solidV = (frames[0]->sourceY + 0.5f) * first->rcpHeight;
  }
  auto drawItem = [&](const VectorObject& o, bool antialias) {
    if (!o.draws || o.item < 0 || o.item >= static_cast<int>(d->items.size())) return;
    const VectorItem& item = d->items[o.item];
    if (item.kind != 1) return;
    ShapeDraw sd = base;
    Affine place;
    std::memcpy(place.m, o.matrix, sizeof place.m);
    sd.world = frameMatrix.After(place);
    sd.fringes = antialias;
    // The fringe width: the level over half the larger screen length of a unit step.
    const float lx = std::hypot(sd.world.m[0], sd.world.m[3]), ly = std::hypot(sd.world.m[1], sd.world.m[4]);
    const float half = std::max(lx, ly) / 2;
    sd.fringeScale = antialias ? (half > 0 ? level / half : level) : 1;
    for (int k = 0; k < 4; ++k) {
      sd.inner[k] = sd.outer[k] = o.mul[k];
      sd.transform[k] = drawColour[k];
      sd.innerAdd[k] = sd.outerAdd[k] = o.add[k];
    }
    sd.outer[3] = 0;   // the fringe fades out
    sd.outerAdd[3] = 0;
    DrawShape(item, sd);
  };
  std::vector<const VectorObject*> clips;
  for (const VectorObject& o : f.objects) {
    // Clips that end below this item's depth are taken out of the stencil first.
    for (size_t k = clips.size(); k-- > 0;) {
      if (clips[k]->clipDepth >= o.depth) continue;
      StencilWrite(8, 8);
      drawItem(*clips[k], false);
      clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(k));
      StencilTest(static_cast<int>(clips.size()), saved[4], saved[5]);
    }
    if (o.clipDepth > 0) {
      StencilWrite(8, 7);
      drawItem(o, false);
      clips.push_back(&o);
      StencilTest(static_cast<int>(clips.size()), saved[4], saved[5]);
      continue;
    }
    if (clips.empty()) RenderStateManager::SetRenderState(RS_StencilEnable, 0);
    drawItem(o, aa);
  }
  while (!clips.empty()) {
    StencilWrite(8, 8);
    drawItem(*clips.back(), false);
    clips.pop_back();
  }
  VertexBuilder_Flush();
  RenderStateManager::SetSamplerState(0, SS_AddressU, savedU);
  RenderStateManager::SetSamplerState(0, SS_AddressV, savedV);
  const int ids[6] = {RS_StencilRef, RS_StencilEnable, RS_StencilFunc, RS_StencilPass, RS_ColourWrite, RS_ZWriteEnable};
  for (int k = 0; k < 6; ++k) RenderStateManager::SetRenderState(ids[k], saved[k]);
}
