// Rectangle records of pairs whose colour changes only down the rows (a title with a top and a
// bottom colour): the record keeps one colour per row, the one each triangle of the pair gives
// that row on the span loops' way (GradientTriangle), and is made only when both triangles give
// every row of the rectangle the same bits. Each row is then drawn as a record row of that one
// colour, so every pixel gets the texel and colour its triangle would have given it.
// Depends on: Host_GraphicsRasterQuad.h.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Host/Graphics/Host_GraphicsRasterQuad.h"

namespace hostgfx::raster {

namespace {

// The colour of rows [y0, y1) as triangle a, b, cc of the pair (in list order) gives them through
// RasterTriangle and GradientTriangle, into out (four floats a row, target byte order). False
// where the span loops would not take the triangle as a gradient, or a row's colour lies
// outside [0, 1].
bool TriangleRowColours(const Setup& s, const PairVertex* a, const PairVertex* b, const PairVertex* cc, int32_t y0, int32_t y1,
                        float* out) {
  int64_t area = (b->X - a->X) * (cc->Y - a->Y) - (cc->X - a->X) * (b->Y - a->Y);
  if (area == 0) return false;
  if (area < 0) {
    std::swap(b, cc);
    area = -area;
  }
  const double det = 1.0 / static_cast<double>(area);
  const int64_t dXb = b->X - a->X, dYb = b->Y - a->Y, dXc = cc->X - a->X, dYc = cc->Y - a->Y;
  // The triangle's own box start: GradientTriangle adds the x term there (a zero, signed).
  const int64_t minX = std::min({a->X, b->X, cc->X});
  const int32_t xs = static_cast<int32_t>(std::max<int64_t>(s.cx0, (minX >> 8) - 1));
  const int64_t dX = static_cast<int64_t>(xs) * 256 + 128 - a->X;
  double base[4], gy[4];
  bool varying[4];
  for (int k = 0; k < 4; ++k) {
    varying[k] = !(a->var[k] == b->var[k] && a->var[k] == cc->var[k]);
    if (!varying[k]) {
      if (!(a->var[k] >= 0.0f && a->var[k] <= 1.0f)) return false;
      continue;
    }
    const Plane pl = MakePlane(a->var[k], b->var[k], cc->var[k], dXb, dYb, dXc, dYc, det);
    if (pl.gx != 0.0) return false;
    base[k] = pl.a + pl.gx * static_cast<double>(dX);
    gy[k] = pl.gy;
  }
  const bool swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM;
  for (int32_t y = y0; y < y1; ++y, out += 4) {
    const double dY = static_cast<double>(static_cast<int64_t>(y) * 256 + 128 - a->Y);
    float col[4];
    for (int k = 0; k < 4; ++k) {
      col[k] = varying[k] ? static_cast<float>(base[k] + gy[k] * dY) : a->var[k];
      if (!(col[k] >= 0.0f && col[k] <= 1.0f)) return false;
    }
    out[0] = col[swapDst ? 2 : 0];
    out[1] = col[1];
    out[2] = col[swapDst ? 0 : 2];
    out[3] = col[3];
  }
  return true;
}

}  // namespace

bool GradientRecordColours(const Setup& s, const PairVertex* const* v, int32_t y0, int32_t y1, QuadChunk& c, uint32_t* off) {
  const size_t n = static_cast<size_t>(y1 - y0) * 4;
  thread_local std::vector<float> first, second;
  first.resize(n);
  second.resize(n);
  if (!TriangleRowColours(s, v[0], v[1], v[2], y0, y1, first.data()) || !TriangleRowColours(s, v[3], v[4], v[5], y0, y1, second.data()) ||
      memcmp(first.data(), second.data(), n * sizeof(float)) != 0)
    return false;
  *off = static_cast<uint32_t>(c.tables.size());
  memcpy(c.tables.Append(n), first.data(), n * sizeof(float));
  return true;
}

void DrawGradientRows(Setup& s, SpanParams& p, const QuadChunk& c, const QuadItem& q, int32_t y0, int32_t y1) {
  const Texture2D* tex = s.fastTex;
  const size_t texRowBytes = static_cast<size_t>(tex->MipWidth(0)) * 4;
  const uint8_t* tpix = tex->Pixels(0);
  const uint8_t* texEnd = tpix + texRowBytes * tex->MipHeight(0);
  const int32_t* rows = c.tables.data() + q.rowOff - q.y0;
  const int32_t* cols = c.tables.data() + q.colOff + kColPad - q.x0;
  const Target& rt = s.rt[0];
  // The rows' colours as floats (the store holds their bits).
  thread_local std::vector<float> colours;
  colours.resize(static_cast<size_t>(y1 - y0) * 4);
  memcpy(colours.data(), c.tables.data() + q.tintOff + static_cast<size_t>(y0 - q.y0) * 4, colours.size() * sizeof(float));
  auto white = [&](int32_t y) {
    const float* f = &colours[static_cast<size_t>(y - y0) * 4];
    return f[0] == 1.0f && f[1] == 1.0f && f[2] == 1.0f && f[3] == 1.0f;
  };
  const bool intBlend = p.blend && g_intBlend.load(std::memory_order_relaxed);
  // Rows the span loops would give the tint rows (blended, one to one, no alpha test): a run of
  // rows of colours other than white in one call, each row with its own colour's constants.
  const bool tintRows = WideVectors() && p.blend && p.linear && !p.alphaTest && rt.w >= 8;
  for (int32_t y = y0; y < y1;) {
    const float* colour = &colours[static_cast<size_t>(y - y0) * 4];
    if (tintRows && !white(y)) {
      int32_t end = y + 1;
      while (end < y1 && !white(end)) ++end;
      p.white = p.intBlend = false;
      memcpy(p.colour, colour, sizeof p.colour);
      RectTintRowColoursWide(p, tpix, texRowBytes, rows, colour, rt.base, static_cast<int32_t>(rt.w), y, end, q.x0, q.x1, texEnd);
      y = end;
      continue;
    }
    // As TakeRowColour sets a gradient triangle's row.
    memcpy(p.colour, colour, sizeof p.colour);
    p.white = white(y);
    p.intBlend = p.white && intBlend;
    RunSpanAt(s, p, tpix + static_cast<size_t>(rows[y]) * texRowBytes, cols, y, q.x0, q.x1);
    ++y;
  }
}

}  // namespace hostgfx::raster
