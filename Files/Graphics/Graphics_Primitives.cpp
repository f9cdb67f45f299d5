// Shapes, clears, circle tables and user primitives over the vertex batch.
#include "Files/Graphics/Graphics_Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {
// The layout is handed to the batch as raw memory: its 16 bytes must match the stride given in
// Alloc16.
struct V16 {
  float x, y, z;
  uint32_t colour;
};
// Here the texture coordinates and colour come before the position. The 24 bytes must match the
// stride used in Alloc24 and in GR_Draw_PrimitiveEnd.
struct V24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

constexpr float kOffset = 1.0f;   // added to shape positions (rectangles: the far corner only)
constexpr int kCaptureMax = 1001;

int s_precision = 24;
// Room for the largest precision, 64 steps, plus a closing entry that repeats the first.
float s_cos[65], s_sin[65];

// The one user primitive being recorded: PrimitiveBegin resets it, the vertex calls append to it
// and PrimitiveEnd copies it to the batch. entry is set only when the texture was given as an
// entry's address, and page is -1 when it draws untextured.
struct Capture {
  int32_t kind = 0;
  int32_t page = -1;
  const TexturePageEntry* entry = nullptr;
  float pageW = 0, pageH = 0;
  V24 verts[kCaptureMax];
  int count = 0;
} s_capture;

// Untextured shapes are drawn with the white page's texture; this is null while that page is not
// loaded.
D3DTexture* White() {
  TexturePage* p = GR_Texture_GetLoadedPage(GR_D3D_GetWhitePage());
  return p ? p->texture : nullptr;
}
// Fill the returned vertices before reserving again, since a further reservation may move the
// batch.
V16* Alloc16(int32_t kind, int n) { return static_cast<V16*>(VertexBuilder_AllocVerts(kind, White(), 16, n)); }
V24* Alloc24(int32_t kind, int n) { return static_cast<V24*>(VertexBuilder_AllocVerts(kind, White(), 24, n)); }
V24 P24(float x, float y, uint32_t c) { return V24{0, 0, c, x, y, GR_CurrentDepth}; }
V16 P16(float x, float y, uint32_t c) { return V16{x, y, GR_CurrentDepth, c}; }
// Colours given to a shape take the draw alpha; their own top byte is ignored.
uint32_t Explicit(uint32_t c) { return Colour_WithAlpha(c, GR_Draw_GetAlphaByte()); }
// A whole-number far edge is pushed just past itself so that its pixel column is covered.
float PastWhole(float v) { return v == std::floor(v) ? v + 0.01f : v; }
}  // namespace

// Red sits in the lowest byte and the top byte stays 0. Each channel is masked, not clamped, so
// 256 becomes 0 and -1 becomes 255.
uint32_t Colour_FromRGB(int32_t r, int32_t g, int32_t b) {
  return (static_cast<uint32_t>(r) & 255u) | ((static_cast<uint32_t>(g) & 255u) << 8) |
         ((static_cast<uint32_t>(b) & 255u) << 16);
}
// The product is truncated, so an alpha of 0.5 gives 127.
uint32_t Colour_AlphaToByte(float alpha) { return static_cast<uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f); }
uint32_t Colour_WithAlpha(uint32_t colour, uint32_t alphaByte) { return (alphaByte << 24) | (colour & 0xFFFFFFu); }
// Blends the three colour channels separately and leaves the top byte 0, so callers must add an
// alpha afterwards. t should lie in 0..1, because a channel outside 0..255 would wrap in the mask.
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float ca = static_cast<float>((a >> shift) & 255u), cb = static_cast<float>((b >> shift) & 255u);
    out |= (static_cast<uint32_t>(std::lrint(ca * (1.0f - t) + cb * t)) & 255u) << shift;
  }
  return out;
}

// Must run before round shapes are drawn: s_precision already starts at 24, but the sine and
// cosine tables hold zeros until they are filled here.
void GR_Draw_Init() { GR_Draw_SetCirclePrecision(24); }

void GR_Draw_SetCirclePrecision(int n) {
  // Limits n to 4..64 and rounds it down to a multiple of 4, so 30 becomes 28. Rounded rectangles
  // rely on this to split the table into four equal quarters.
  n = n < 4 ? 4 : n > 64 ? 64 : n / 4 * 4;
  s_precision = n;
  for (int i = 0; i <= n; ++i) {
    const float a = static_cast<float>(2 * i) * 3.1415927f / static_cast<float>(n);
    s_cos[i] = std::cos(a);
    s_sin[i] = std::sin(a);
  }
  // The closing entry is copied because the computed sine of a full turn is not exactly 0, and
  // outlines should end on the very point where they began.
  s_cos[n] = s_cos[0];
  s_sin[n] = s_sin[0];
}
int GR_Draw_GetCirclePrecision() { return s_precision; }

void GR_Draw_Point(float x, float y) { GR_Draw_Point_Colour(x, y, GR_Draw_GetColour()); }
void GR_Draw_Point_Colour(float x, float y, uint32_t colour) {
  *Alloc16(PR_PointList, 1) = P16(x + kOffset, y + kOffset, Explicit(colour));
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) {
  GR_Draw_Line_Colour(x1, y1, x2, y2, GR_Draw_GetColour(), GR_Draw_GetColour());
}
void GR_Draw_Line_Colour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
  V16* v = Alloc16(PR_LineList, 2);
  v[0] = P16(x1 + kOffset, y1 + kOffset, Explicit(c1));
  v[1] = P16(x2 + kOffset, y2 + kOffset, Explicit(c2));
}

// xy holds count pairs. Unlike the other line calls, this one adds no kOffset and uses the draw
// colour as it stands, alpha included.
void GR_Draw_LineStrip(const float* xy, int count) {
  if (count <= 0) return;
  const uint32_t c = GR_Draw_GetColour();
  V16* v = Alloc16(PR_LineStrip, count);
  if (!v) return;
  for (int i = 0; i < count; ++i) v[i] = P16(xy[2 * i], xy[2 * i + 1], c);
}

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
  GR_Draw_LineWidth_Colour(x1, y1, x2, y2, width, GR_Draw_GetColour(), GR_Draw_GetColour());
}
void GR_Draw_LineWidth_Colour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
  c1 = Explicit(c1), c2 = Explicit(c2);
  const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  // A line without length has no direction to widen across, and the next line divides by len.
  if (len == 0) return;
  // (ox, oy) is half the width, turned square to the line. From (0,0) to (10,0) with width 4, h is
  // 2, ox is 0 and oy is 2, so the corners lie 2 above and 2 below. They are written in order
  // around the edge, as the fan needs.
  const float h = width / 2, ox = (y2 - y1) * h / len, oy = (x2 - x1) * h / len;
  x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset;
  V16* v = Alloc16(PR_TriangleFan, 4);
  v[0] = P16(x1 - ox, y1 + oy, c1);
  v[1] = P16(x2 - ox, y2 + oy, c2);
  v[2] = P16(x2 + ox, y2 - oy, c2);
  v[3] = P16(x1 + ox, y1 - oy, c1);
}

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float head) {
  const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  if (len == 0) return;
  // The head is never longer than the line. Its base reaches a third of its length to either side,
  // so a head of 6 is 4 wide.
  const float s = std::min(len, head), dx = (x2 - x1) * s / len, dy = (y2 - y1) * s / len;
  GR_Draw_Line(x1, y1, x2, y2);
  const uint32_t c = GR_Draw_GetColour();
  // Added only now because GR_Draw_Line applies the offset itself; doing it earlier would shift
  // the shaft twice.
  x2 += kOffset, y2 += kOffset;
  V24* v = Alloc24(PR_TriangleList, 3);
  v[0] = P24(x2 - dx - dy / 3, y2 - dy + dx / 3, c);
  v[1] = P24(x2, y2, c);
  v[2] = P24(x2 - dx + dy / 3, y2 - dy - dx / 3, c);
}

void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, uint8_t outline) {
  const uint32_t c = GR_Draw_GetColour();
  GR_Draw_Rectangle_Colour(x1, y1, x2, y2, c, c, c, c, outline);
}
void GR_Draw_Rectangle_Colour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                              uint8_t outline) {
  c1 = Explicit(c1), c2 = Explicit(c2), c3 = Explicit(c3), c4 = Explicit(c4);
  x2 += kOffset;
  y2 += kOffset;
  // Only the coordinates are swapped. The colours stay with the sorted corners: c1 top left, c2
  // top right, c3 bottom right, c4 bottom left.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // A rectangle given as 0 to 9 has its far edge at 10 after the offset and ends at 10.01.
  x2 = PastWhole(x2);
  y2 = PastWhole(y2);
  // The fifth vertex repeats the first, which closes the outline strip and lets the same array
  // serve the fan.
  const V24 corners[5] = {P24(x1, y1, c1), P24(x2, y1, c2), P24(x2, y2, c3), P24(x1, y2, c4), P24(x1, y1, c1)};
  std::memcpy(Alloc24(outline == 1 ? PR_LineStrip : PR_TriangleFan, 5), corners, sizeof corners);
  // The corner pixels as points (a second reservation may move the batch: copy from here).
  if (outline != 0) std::memcpy(Alloc24(PR_PointList, 4), corners, 4 * sizeof(V24));
}

void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cw, float ch, uint8_t outline) {
  GR_Draw_RoundRect_Colour(x1, y1, x2, y2, cw, ch, GR_Draw_GetColour(), GR_Draw_GetColour(), outline);
}
void GR_Draw_RoundRect_Colour(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre,
                              uint32_t edge, uint8_t outline) {
  centre = Explicit(centre), edge = Explicit(edge);
  const float right = PastWhole(std::max(x1, x2)) + kOffset, bottom = PastWhole(std::max(y1, y2)) + kOffset;
  const float left = std::min(x1, x2) + kOffset, top = std::min(y1, y2) + kOffset;
  const float w = std::fabs(right - left), h = std::fabs(bottom - top);
  const float cx = (left + right) / 2, cy = (top + bottom) / 2;
  // The corner width and height are full diameters, so limiting them to the box keeps opposite
  // arcs from crossing.
  cw = std::min(w, cw);
  ch = std::min(h, ch);
  // ax and ay lead from the middle to the arc centres. A box 100 wide with cw = 20 gives ax = 40
  // and rx = 10, which together reach the edge at 50.
  const float ax = w / 2 - cw / 2, ay = h / 2 - ch / 2, rx = cw / 2, ry = ch / 2;
  const int n = s_precision;
  // One centre, four arcs of n / 4 + 1 points and one closing point make n + 6, or 30 for a
  // precision of 24.
  V24* v = Alloc24(outline == 1 ? PR_LineStrip : PR_TriangleFan, n + 6);
  v[0] = P24(cx, cy, centre);
  int k = 1;
  // The order follows the signs of cosine and sine through the table, so each arc bulges outwards
  // from its own corner.
  const float centres[4][2] = {{cx + ax, cy + ay}, {cx - ax, cy + ay}, {cx - ax, cy - ay}, {cx + ax, cy - ay}};
  // Neighbouring quarters both include their shared angle; the two copies sit at different arc
  // centres, and the step between them forms the straight side.
  for (int q = 0; q < 4; ++q)
    for (int i = q * n / 4; i <= (q + 1) * n / 4; ++i)
      v[k++] = P24(centres[q][0] + rx * s_cos[i], centres[q][1] + ry * s_sin[i], edge);
  v[k] = v[1];
  // A strip has no use for the middle, so its first vertex is moved onto the edge; otherwise a
  // line would run out from the centre.
  if (outline == 1) v[0] = v[1];
}

void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, uint8_t outline) {
  GR_Draw_Ellipse_Colour(x1, y1, x2, y2, GR_Draw_GetColour(), GR_Draw_GetColour(), outline);
}
void GR_Draw_Ellipse_Colour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, uint8_t outline) {
  centre = Explicit(centre), edge = Explicit(edge);
  x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset;
  // The absolute values allow the two corners to come in either order.
  const float rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2, cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  const int n = s_precision;
  if (outline == 1) {
    V16* v = Alloc16(PR_LineStrip, n + 1);
    for (int i = 0; i <= n; ++i) v[i] = P16(cx + rx * s_cos[i], cy + ry * s_sin[i], edge);
    return;
  }
  // Filled ellipses are separate triangles, three vertices for each step. The last one reads entry
  // n, the closing copy, so no gap is left.
  V16* v = Alloc16(PR_TriangleList, 3 * n);
  for (int i = 0; i < n; ++i) {
    v[3 * i] = P16(cx, cy, centre);
    v[3 * i + 1] = P16(cx + rx * s_cos[i], cy + ry * s_sin[i], edge);
    v[3 * i + 2] = P16(cx + rx * s_cos[i + 1], cy + ry * s_sin[i + 1], edge);
  }
}

void GR_Draw_Circle(float x, float y, float r, uint8_t outline) {
  GR_Draw_Ellipse_Colour(x - r, y - r, x + r, y + r, GR_Draw_GetColour(), GR_Draw_GetColour(), outline);
}
void GR_Draw_Circle_Colour(float x, float y, float r, uint32_t centre, uint32_t edge, uint8_t outline) {
  GR_Draw_Ellipse_Colour(x - r, y - r, x + r, y + r, centre, edge, outline);
}

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint8_t outline) {
  const uint32_t c = GR_Draw_GetColour();
  GR_Draw_Triangle_Colour(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}
void GR_Draw_Triangle_Colour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                             uint32_t c3, uint8_t outline) {
  c1 = Explicit(c1), c2 = Explicit(c2), c3 = Explicit(c3);
  x1 += kOffset, y1 += kOffset, x2 += kOffset, y2 += kOffset, x3 += kOffset, y3 += kOffset;
  const bool line = outline == 1;
  // The outline needs a fourth vertex to return to the first corner.
  V24* v = Alloc24(line ? PR_LineStrip : PR_TriangleList, line ? 4 : 3);
  v[0] = P24(x1, y1, c1);
  v[1] = P24(x2, y2, c2);
  v[2] = P24(x3, y3, c3);
  if (line) v[3] = v[0];
}

void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minimum,
                       uint32_t middle, uint32_t maximum, int direction, bool showBack, bool showBorder) {
  const uint32_t black = Explicit(0);
  if (showBack) {
    const uint32_t b = Explicit(back);
    GR_Draw_Rectangle_Colour(x1, y1, x2, y2, b, b, b, b, 0);
    if (showBorder) GR_Draw_Rectangle_Colour(x1, y1, x2, y2, black, black, black, black, 1);
  }
  // amount is a percentage. At 0 the bar itself is skipped, and only the background drawn above
  // remains.
  amount = std::min(std::max(amount, 0.0f), 100.0f);
  if (amount == 0) return;
  const float t = amount / 100 * (x2 - x1), u = amount / 100 * (y2 - y1);
  // The direction picks the side the bar grows from: 1 right, 2 top, 3 bottom, anything else left.
  // For a bar from 0 to 200 at 25 percent, t is 50, so direction 1 moves x1 to 150.
  switch (direction) {
    case 1: x1 = x2 - t; break;
    case 2: y2 = y1 + u; break;
    case 3: y1 = y2 - u; break;
    default: x2 = x1 + t; break;
  }
  // The colour runs through two ranges that meet at middle: 25 lies halfway from minimum to middle
  // and 75 halfway from middle to maximum. The blend has no alpha, so Explicit adds it.
  const uint32_t c = Explicit(amount > 50 ? Colour_Lerp(middle, maximum, (amount - 50) / 50)
                                          : Colour_Lerp(minimum, middle, amount / 50));
  GR_Draw_Rectangle_Colour(x1, y1, x2, y2, c, c, c, c, 0);
  if (showBorder) GR_Draw_Rectangle_Colour(x1, y1, x2, y2, black, black, black, black, 1);
}

// Two triangles split along the diagonal give a light top left and a dark bottom right, swapped
// when the button is down. The face is drawn last, inset by 2, so that only a thin bevel stays
// visible.
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up) {
  uint32_t light = Explicit(0xFFFFFF), dark = Explicit(0x808080);
  if (!up) std::swap(light, dark);
  GR_Draw_Triangle_Colour(x1, y1, x2, y1, x1, y2, light, light, light, 0);
  GR_Draw_Triangle_Colour(x1, y2, x2, y1, x2, y2, dark, dark, dark, 0);
  GR_Draw_Rectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, 0);
}

void GR_Draw_Clear(uint32_t colour) {
  // Shapes still waiting in the batch must go out before the clear, or they would be drawn on top
  // of it.
  VertexBuilder_Flush();
  GR_D3D_Clear(colour, 1.0f, 7);
}
// The alpha is merged with OR, so the colour's own top byte must be 0 for the result to be exact.
void GR_Draw_ClearAlpha(uint32_t colour, float alpha) { GR_Draw_Clear(colour | (Colour_AlphaToByte(alpha) << 24)); }

// texture may be -1 for none, a page number from 0 to 16384, or the address of a page entry. After
// a refused texture the capture remains usable and is drawn with the white texture.
void GR_Draw_PrimitiveBegin(int32_t kind, int64_t texture) {
  Capture& c = s_capture;
  c.kind = kind;
  c.page = static_cast<int32_t>(texture);
  c.count = 0;
  // Cleared before the early returns; a leftover entry would make Append remap coordinates meant
  // for a whole page.
  c.entry = nullptr;
  if (texture == -1) return;
  if (texture >= 0 && texture <= 16384) {
    // A page of the table whose image is still on its way draws untextured meanwhile.
    if (!GR_Texture_GetLoadedPage(c.page)) {
      c.page = -1;
      Error_Raise("Illegal texture supplied.");
      return;
    }
    GR_Texture_EnsureLoaded(c.page, false, false, false, true);
    return;
  }
  // Anything else must be the address of a live entry; a stray number is never followed.
  const auto* e = reinterpret_cast<const TexturePageEntry*>(static_cast<uintptr_t>(texture));
  // The address must pass this check before e->page is read below.
  if (!GR_TexturePageEntry_IsLive(e)) {
    c.page = -1;
    Error_Raise("Illegal texture supplied.");
    return;
  }
  c.entry = e;
  c.page = e->page;
  TexturePage* p = GR_Texture_GetLoadedPage(e->page);
  // A page that is not loaded leaves the size at 0, and Append then keeps the coordinates unscaled
  // instead of dividing by it.
  c.pageW = p ? static_cast<float>(p->textureWidth) : 0;
  c.pageH = p ? static_cast<float>(p->textureHeight) : 0;
}

namespace {
void Append(float x, float y, float u, float v, uint32_t colour) {
  Capture& c = s_capture;
  // Vertices beyond the capacity of 1001 are dropped without an error.
  if (c.count >= kCaptureMax) return;
  if (c.entry && c.pageW > 0 && c.pageH > 0) {
    // Turns coordinates within the entry into coordinates within its page. With targetWidth 64,
    // sourceX 128 and a page 256 wide, u = 0.5 becomes (32 + 128) / 256 = 0.625.
    u = (c.entry->targetWidth * u + c.entry->sourceX) / c.pageW;
    v = (c.entry->targetHeight * v + c.entry->sourceY) / c.pageH;
  }
  c.verts[c.count++] = V24{u, v, colour, x, y, GR_CurrentDepth};
}
}  // namespace

void GR_Draw_Vertex(float x, float y) { Append(x, y, 0, 0, GR_Draw_GetColour()); }
void GR_Draw_Vertex_Colour(float x, float y, uint32_t colour, float alpha) {
  Append(x, y, 0, 0, Colour_WithAlpha(colour, Colour_AlphaToByte(alpha)));
}
void GR_Draw_VertexTexture(float x, float y, float u, float v) { Append(x, y, u, v, GR_Draw_GetColour()); }
void GR_Draw_VertexTexture_Colour(float x, float y, float u, float v, uint32_t colour, float alpha) {
  Append(x, y, u, v, Colour_WithAlpha(colour, Colour_AlphaToByte(alpha)));
}

void GR_Draw_PrimitiveEnd() {
  const Capture& c = s_capture;
  // Counts complete primitives only to decide whether to draw: two vertices of a triangle list
  // give 0 and nothing is reserved. Otherwise all the captured vertices are passed on.
  int whole = 0;
  switch (c.kind) {
    case PR_PointList: whole = c.count; break;
    case PR_LineList: whole = c.count / 2; break;
    case PR_LineStrip: whole = c.count - 1; break;
    case PR_TriangleList: whole = c.count / 3; break;
    case PR_TriangleStrip:
    case PR_TriangleFan: whole = c.count - 2; break;
    default: return;
  }
  if (whole <= 0) return;
  // Only the page's own image fits the captured coordinates: anything lent meanwhile is not.
  TexturePage* p = c.page >= 0 ? GR_Texture_Get(c.page, false, false, false, true) : nullptr;
  D3DTexture* t = p && p->texture && !p->borrowed ? p->texture : White();
  auto* v = static_cast<V24*>(VertexBuilder_AllocVerts(c.kind, t, 24, c.count));
  std::memcpy(v, c.verts, sizeof(V24) * c.count);
}

// The count survives PrimitiveEnd and returns to 0 only at the next PrimitiveBegin.
int GR_Draw_CapturedVertices() { return s_capture.count; }
