// Drawing one line of a font: glyph quads into the vertex batch (plain, transformed, spaced),
// gradient lines through the page-entry routines, and sprite-font frames.
#include <cmath>

#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Kept.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {
// Turns a zero-terminated line of character codes into glyph quads or sprite frames, advancing a
// pen by the shift of each glyph found. Single-colour lines locate the texture with SheetOf and
// write their own vertices through GlyphUV and Quad; gradient lines pass texel rectangles and four
// corner colours to the texture drawing routines. DrawLine and DrawLineSpaced adjust the start
// position and end in DrawUpright. Walking the line can render glyphs into the font's cache and
// replace its texture, so the vertex paths check the sheet again before each quad.
struct Vertex24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// Where a font's glyphs are: the texture, its reciprocal size and the entry's page position.
struct GlyphSheet {
  D3DTexture* texture = nullptr;
  float rcpW = 1, rcpH = 1;
  // Set when the glyphs lie on a page entry; GlyphUV applies the inset only then.
  bool entry = false;
  float ex = 0, ey = 0;
  uint32_t cacheChanges = 0;   // the glyph cache's texture count when read
};

// A page entry takes precedence over the font's own texture. False means there is nothing to
// sample and the line is skipped. Without an entry the page offsets keep their zero defaults.
bool SheetOf(const CFontQd* f, GlyphSheet* s) {
  TexturePage* p = nullptr;
  if (TexturePageEntry* e = f->Entry()) {
    p = GR_Texture_Get(e->page, false, false, false, true);
    s->entry = true;
    s->ex = e->sourceX;
    s->ey = e->sourceY;
  } else if (f->texture >= 0) {
    p = GR_Texture_Get(f->texture, false, false, false, true);
  }
  if (!p || !p->texture) return false;
  s->texture = p->texture;
  s->rcpW = p->rcpWidth;
  s->rcpH = p->rcpHeight;
  s->cacheChanges = f->cache.textureChanges;
  return true;
}

// The sheet read again when a rendered glyph gave the cache a new texture; false when it went away.
bool SheetStill(const CFontQd* f, GlyphSheet* s) {
  // A counter tells the change where a pointer might not, since a new texture can land at a freed
  // one's address. SheetOf stores the new count, so one change costs one reread.
  return !f->HasGlyphCache() || s->cacheChanges == f->cache.textureChanges || SheetOf(f, s);
}

void Corners(uint32_t out[4], int32_t colour, float alpha) {
  // The colour's own top byte is dropped and replaced by the alpha.
  const uint32_t c = (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (Colour_AlphaByteTrunc(alpha) << 24);
  for (int i = 0; i < 4; ++i) out[i] = c;
  if (GR_GetCornerIdMode()) {
    // Bits 0 and 16 are cleared, then used to number the corners. White at full alpha, 0xFFFFFFFF,
    // becomes 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF in corner order.
    const uint32_t clear = c & ~0x010001u;
    out[0] = clear;
    out[1] = clear | 0x000001u;
    out[2] = clear | 0x010000u;
    out[3] = clear | 0x010001u;
  }
}

// Texture rectangle of a glyph: the entry's texels are widened by the inset, the own
// texture's are not.
void GlyphUV(const GlyphSheet& s, const FontGlyph* g, float inset, float uv[4]) {
  const float i = s.entry ? inset : 0.0f;
  // One texel of border is taken on both sides, hence minus 1 and plus 2. A glyph at x = 10 with w
  // = 8 and no offset or inset spans texels 9 to 19, which on a 256-wide sheet is u = 9/256 to
  // 19/256.
  uv[0] = (s.ex + g->x - 1 - i) * s.rcpW;
  uv[1] = (s.ey + g->y - 1 - i) * s.rcpH;
  uv[2] = (s.ex + g->x - 1 + g->w + 2 + i) * s.rcpW;
  uv[3] = (s.ey + g->y - 1 + g->h + 2 + i) * s.rcpH;
}

// Corners in order top-left, top-right, bottom-right, bottom-left; false when the batch has no room.
bool Quad(const GlyphSheet& s, const float px[4], const float py[4], const float uv[4], const uint32_t c[4]) {
  // Six vertices of 24 bytes, so Vertex24 must keep exactly that size. The two triangles share the
  // diagonal from top-left to bottom-right.
  auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PR_TriangleList, s.texture, 24, 6));
  if (!v) return false;
  const float z = GR_CurrentDepth;
  // Each corner made once and stored twice where repeated (copying a vertex back out of the
  // batch waits on the stores just made).
  const Vertex24 a{uv[0], uv[1], c[0], px[0], py[0], z}, b{uv[2], uv[1], c[1], px[1], py[1], z};
  const Vertex24 d{uv[2], uv[3], c[2], px[2], py[2], z}, e{uv[0], uv[3], c[3], px[3], py[3], z};
  v[0] = a;
  v[1] = b;
  v[2] = d;
  v[3] = d;
  v[4] = e;
  v[5] = a;
  return true;
}

// A glyph the cache could not hold has no place on the texture.
bool Drawable(const CFontQd* f, const FontGlyph* g) {
  // Blank glyphs have no area and are skipped here, while the callers still advance the pen by
  // their shift. The -1, -1 mark counts only for cached fonts.
  return g->w * g->h > 0 && !(f->HasGlyphCache() && g->x == -1 && g->y == -1);
}

// Ends the distance-field state on scope exit, so the early returns in the drawing loops cannot
// leave the shader set. A font that is not SDF stores null and changes no state.
struct SdfScope {
  CFontQd* font;
  explicit SdfScope(CFontQd* f) : font(f->IsSdf() ? f : nullptr) {
    if (font) Font_BeginSdfDraw(font);
  }
  ~SdfScope() {
    if (font) Font_EndSdfDraw();
  }
  // Zero for ordinary fonts, which lets the callers use one position formula for both kinds.
  float Spread() const { return font ? static_cast<float>(font->sdfSpread) : 0.0f; }
};

// An unturned glyph quad at pen (x, y), widened by the texel inset; false when the batch is
// full or the sheet went away.
bool UprightGlyph(const CFontQd* f, GlyphSheet* s, const FontGlyph* g, float x, float y, float p, const uint32_t col[4]) {
  if (!SheetStill(f, s)) return false;
  const float i = f->texelInset, sx = f->scaleX, sy = f->scaleY;
  const float left = x + (g->offset - p) * sx - 1 - i, top = y - 1 - p - i;
  // The border pixel and the inset are screen pixels, while the offset and the widened width
  // scale. With x = 100, offset 1, w 8, scale 2 and no spread or inset, left is 101 and right is
  // 101 + 20 = 121.
  const float right = x + (g->offset - p) * sx - 1 + i + (g->w + 2) * sx;
  const float bottom = y - 1 - p + i + (g->h + 2) * sy;
  const float px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
  float uv[4];
  GlyphUV(*s, g, i, uv);
  return Quad(*s, px, py, uv, col);
}

bool SpriteFontReady(const CFontQd* f) {
  const FontServices& s = Font_Services();
  return s.spriteValid && s.spriteValid(f->spriteIndex);
}
}  // namespace

// Unturned glyphs along the pen: `spacing` after every character and `extra` after every
// space (text items); sprite fonts draw the frame of each glyph.
void CFontQd::DrawUpright(float x, float y, const uint32_t* line, int32_t colour, float alpha, float spacing,
                          float extra) {
  // For sprite fonts the glyph's w is passed as the frame number, not used as a width. A space
  // draws no frame but still moves the pen, and a character without a glyph moves nothing.
  if (spriteIndex >= 0) {
    if (!SpriteFontReady(this) || !Font_Services().spriteDraw) return;
    for (const uint32_t* c = line; *c; ++c) {
      const FontGlyph* g = FindGlyph(*c);
      if (!g) continue;
      if (*c != 32) Font_Services().spriteDraw(spriteIndex, g->w, x + g->offset * scaleX, y, scaleX, scaleY, 0, colour, alpha);
      x += g->shift * scaleX + spacing;
    }
    return;
  }
  GlyphSheet s;
  if (!SheetOf(this, &s)) return;
  uint32_t col[4];
  Corners(col, colour, alpha);
  // Must come before the walk: it sets FreeType's spread, which glyphs rendered on the way depend
  // on.
  SdfScope sdfScope(this);
  const float p = sdfScope.Spread();
  const FontGlyph* prev = nullptr;
  GlyphWalk walk(this, line);
  for (const uint32_t* c = line; *c; ++c) {
    const FontGlyph* g = walk.Next(*c);
    if (g) {
      // Pairs are stored on the later glyph and looked up by the one before it. An amount of -1 at
      // scale 2 pulls the pen back by 2 before this glyph is placed.
      if (prev && g->pairCount > 0)
        if (const FontKerningPair* k = walk.Kerning(prev, g)) x += k->amount * scaleX;
      // A full batch or a lost sheet abandons the rest of the line, as later quads would meet the
      // same condition.
      if (Drawable(this, g) && !UprightGlyph(this, &s, g, x, y, p, col)) return;
      x += g->shift * scaleX;
    }
    prev = g;   // a character without a glyph breaks kerning
    x += spacing;
    if (*c == 32) x += extra;
  }
}

void CFontQd::DrawLine(float x, float y, const uint32_t* line, int32_t colour, float alpha) {
  // The ascender offset lifts the line by its scaled amount: an offset of 3 at scale 2 draws 6
  // pixels higher.
  DrawUpright(x, y - static_cast<float>(ascenderOffset) * scaleY, line, colour, alpha, 0, 0);
}

void CFontQd::DrawLineColour(float x, float y, const uint32_t* line, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                             float alpha) {
  const float W = static_cast<float>(MeasureLine(line, 0));
  y -= static_cast<float>(ascenderOffset) * scaleY;
  float s = 0;
  auto corners = [&](float advance, int32_t out[4]) {
    // The glyph's left and right edges as fractions of the line width. With W = 100, s = 40 and an
    // advance of 10, the left corners blend at 0.4 and the right ones at 0.5. A line of zero width
    // uses 0 for both, which avoids dividing by zero.
    const double t0 = W != 0 ? s / W : 0, t1 = W != 0 ? (s + advance) / W : 0;
    out[0] = static_cast<int32_t>(Colour_Merge(c1, c2, t0));
    out[1] = static_cast<int32_t>(Colour_Merge(c1, c2, t1));
    // The bottom edge runs from c4 to c3, so the results come out as top-left, top-right,
    // bottom-right, bottom-left.
    out[2] = static_cast<int32_t>(Colour_Merge(c4, c3, t1));
    out[3] = static_cast<int32_t>(Colour_Merge(c4, c3, t0));
  };
  if (spriteIndex >= 0) {
    if (!SpriteFontReady(this) || !Font_Services().spriteDrawGeneral) return;
    // Stays at zero when no origin service is set, and the line is then not shifted.
    float ox = 0, oy = 0;
    if (Font_Services().spriteOrigin) Font_Services().spriteOrigin(spriteIndex, &ox, &oy);
    x -= ox * scaleX;
    y -= oy * scaleY;
    for (const uint32_t* c = line; *c; ++c) {
      const FontGlyph* g = FindGlyph(*c);
      if (!g) continue;
      const float adv = g->shift * scaleX;
      int32_t k[4];
      corners(adv, k);
      if (*c != 32)
        Font_Services().spriteDrawGeneral(spriteIndex, g->w, x + g->offset * scaleX, y, scaleX, scaleY, k[0], k[1],
                                          k[2], k[3], alpha);
      x += adv;
      s += adv;
    }
    return;
  }
  GlyphSheet sheet;
  if (!SheetOf(this, &sheet)) return;
  SdfScope sdfScope(this);
  const float p = sdfScope.Spread();
  const FontGlyph* prev = nullptr;
  GlyphWalk walk(this, line);
  for (const uint32_t* c = line; *c; ++c) {
    const FontGlyph* g = walk.Next(*c);
    if (!g) continue;   // the previous glyph stays for kerning
    if (prev && g->pairCount > 0)
      if (const FontKerningPair* k = walk.Kerning(prev, g)) x += k->amount * scaleX;
    const float adv = g->shift * scaleX;
    if (Drawable(this, g)) {
      int32_t k[4];
      corners(adv, k);
      const float gx = g->x - 1.0f, gy = g->y - 1.0f, dx = x + (g->offset - p) * scaleX - 1, dy = y - 1 - p;
      if (TexturePageEntry* e = Entry())
        GR_Texture_DrawPageEntryGeneral(e, gx, gy, g->w + 2.0f, g->h + 2.0f, dx, dy, scaleX, scaleY, 0, k[0], k[1],
                                        k[2], k[3], alpha);
      else
        GR_Texture_DrawGeneral(texture, gx, gy, g->w + 2.0f, g->h + 2.0f, dx, dy, 1, 1, 0, k[0], k[1], k[2], k[3],
                               alpha);
    }
    // Pen and gradient position advance for undrawable glyphs too, so a space takes up its share
    // of the gradient.
    x += adv;
    s += adv;
    prev = g;
  }
}

void CFontQd::DrawLineTransformed(float x, float y, const uint32_t* line, float xs, float ys, float angle,
                                  int32_t colour, float alpha) {
  const bool flat = std::fabs(angle) < 0.001f;
  // The angle is in degrees. Nearly zero angles use exact values of 0 and 1, so upright text picks
  // up no rounding from the sine and cosine.
  const float rad = angle * 0.017453292f, sn = flat ? 0.0f : std::sin(rad), cs = flat ? 1.0f : std::cos(rad);
  // (dx, dy) from the line start onto the screen.
  auto map = [&](float dx, float dy, float* ox, float* oy) {
    *ox = x + dx * cs + dy * sn;
    *oy = y - dx * sn + dy * cs;
  };
  // Kept in line coordinates and mapped with the rest, so the line turns about (x, y) and not
  // about its shifted top.
  const float dy0 = -static_cast<float>(ascenderOffset) * ys;
  float pen = 0;   // along the line
  if (spriteIndex >= 0) {
    if (!SpriteFontReady(this) || !Font_Services().spriteDraw) return;
    for (const uint32_t* c = line; *c; ++c) {
      const FontGlyph* g = FindGlyph(*c);
      if (!g) continue;
      float sx, sy;
      map(pen + g->offset * xs, dy0, &sx, &sy);
      if (*c != 32) Font_Services().spriteDraw(spriteIndex, g->w, sx, sy, xs, ys, angle, colour, alpha);
      pen += g->shift * xs;
    }
    return;
  }
  GlyphSheet s;
  if (!SheetOf(this, &s)) return;
  uint32_t col[4];
  Corners(col, colour, alpha);
  SdfScope sdfScope(this);
  const float p = sdfScope.Spread(), i = texelInset;
  const FontGlyph* prev = nullptr;
  GlyphWalk walk(this, line);
  for (const uint32_t* c = line; *c; ++c) {
    const FontGlyph* g = walk.Next(*c);
    if (!g) {
      // A character without a glyph breaks kerning here and leaves the pen where it was.
      prev = nullptr;
      continue;
    }
    if (prev && g->pairCount > 0)
      if (const FontKerningPair* k = walk.Kerning(prev, g)) pen += k->amount * xs;
    if (Drawable(this, g)) {
      if (!SheetStill(this, &s)) return;
      const float l = pen + (g->offset - 1 - p) * xs, t = dy0 - (p + 1) * ys;
      const float r = l + (g->w + 2) * xs, b = t + (g->h + 2) * ys;
      float px[4], py[4];
      // An unturned mapping is a plain shift, so the inset can go in beforehand. A turned line
      // adds it after mapping, which keeps it in screen axes.
      if (flat) {
        const float xl[4] = {l - i, r + i, r + i, l - i}, yt[4] = {t - i, t - i, b + i, b + i};
        for (int k = 0; k < 4; ++k) map(xl[k], yt[k], &px[k], &py[k]);
      } else {
        const float xl[4] = {l, r, r, l}, yt[4] = {t, t, b, b};
        for (int k = 0; k < 4; ++k) map(xl[k], yt[k], &px[k], &py[k]);
        // The inset widens the top corners up and left, the bottom ones down and right.
        for (int k = 0; k < 2; ++k) px[k] -= i, py[k] -= i;
        for (int k = 2; k < 4; ++k) px[k] += i, py[k] += i;
      }
      float uv[4];
      GlyphUV(s, g, i, uv);
      if (!Quad(s, px, py, uv, col)) return;
    }
    pen += g->shift * xs;
    prev = g;
  }
}

void CFontQd::DrawLineTransformedColour(float x, float y, const uint32_t* line, float xs, float ys, float angle,
                                        int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) {
  const float W = static_cast<float>(MeasureLine(line, 0));
  // The radians are also what the texture routines below receive, whereas the sprite service in
  // DrawLineTransformed is given the angle as it came.
  const float rad = angle * 0.017453292f, sn = std::sin(rad), cs = std::cos(rad);
  auto map = [&](float dx, float dy, float* ox, float* oy) {
    *ox = x + dx * cs + dy * sn;
    *oy = y - dx * sn + dy * cs;
  };
  const float dy0 = -static_cast<float>(ascenderOffset) * ys;
  float s = 0, pen = 0;
  auto corners = [&](float advance, int32_t out[4]) {
    const double t0 = W != 0 ? s / W : 0, t1 = W != 0 ? (s + advance) / W : 0;
    out[0] = static_cast<int32_t>(Colour_Merge(c1, c2, t0));
    out[1] = static_cast<int32_t>(Colour_Merge(c1, c2, t1));
    out[2] = static_cast<int32_t>(Colour_Merge(c4, c3, t1));
    out[3] = static_cast<int32_t>(Colour_Merge(c4, c3, t0));
  };
  const bool sprite = spriteIndex >= 0;
  float ox = 0, oy = 0;
  if (sprite) {
    if (!SpriteFontReady(this) || !Font_Services().spriteDrawGeneral) return;
    if (Font_Services().spriteOrigin) Font_Services().spriteOrigin(spriteIndex, &ox, &oy);
  }
  GlyphSheet sheet;
  // Used purely as a check that a texture exists; the drawing calls below take the entry or
  // texture id themselves. Sprite fonts skip it.
  if (!sprite && !SheetOf(this, &sheet)) return;
  SdfScope sdfScope(this);
  const float p = sprite ? 0.0f : sdfScope.Spread();
  const FontGlyph* prev = nullptr;
  GlyphWalk walk(this, line);
  for (const uint32_t* c = line; *c; ++c) {
    const FontGlyph* g = walk.Next(*c);
    if (!g) continue;
    if (!sprite && prev && g->pairCount > 0)
      if (const FontKerningPair* k = walk.Kerning(prev, g)) pen += k->amount * xs;
    const float adv = g->shift * xs;
    int32_t k[4];
    corners(adv, k);
    float gx, gy;
    if (sprite) {
      map(pen + g->offset * xs - ox * xs, dy0 - oy * xs, &gx, &gy);
      if (*c != 32)
        Font_Services().spriteDrawGeneral(spriteIndex, g->w, gx, gy, xs, ys, k[0], k[1], k[2], k[3], alpha);
    } else if (Drawable(this, g)) {
      // Only the top-left corner is mapped here; scale and angle are handed on with it. Border and
      // spread are scaled along with the glyph, so they stay in proportion to it.
      map(pen + (g->offset - p - 1) * xs, dy0 - (p + 1) * ys, &gx, &gy);
      if (TexturePageEntry* e = Entry())
        GR_Texture_DrawPageEntryGeneral(e, g->x - 1.0f, g->y - 1.0f, g->w + 2.0f, g->h + 2.0f, gx, gy, xs, ys, rad, k[0],
                                        k[1], k[2], k[3], alpha);
      else
        GR_Texture_DrawGeneral(texture, g->x - 1.0f, g->y - 1.0f, g->w + 2.0f, g->h + 2.0f, gx, gy, xs, ys, rad, k[0],
                               k[1], k[2], k[3], alpha);
    }
    pen += adv;
    s += adv;
    prev = g;
  }
}

void CFontQd::DrawLineSpaced(float x, float y, const uint32_t* line, int32_t colour, float alpha, float spacing,
                             float extraPerBlank) {
  // Moves the line down by the part of the tallest glyph beyond the ascender. With tallest 14,
  // ascender 11, no offset and scale 1, y grows by 3. The ascender offset is included because
  // DrawUpright does not apply it.
  y += static_cast<float>(tallest - ascender - ascenderOffset) * scaleY;
  if (spriteIndex >= 0 && Font_Services().spriteOrigin) {
    // Each frame's top-left corner lands on the pen.
    float ox = 0, oy = 0;
    Font_Services().spriteOrigin(spriteIndex, &ox, &oy);
    x += ox * scaleX;
    y += oy * scaleY;
  }
  DrawUpright(x, y, line, colour, alpha, spacing, extraPerBlank);
}
