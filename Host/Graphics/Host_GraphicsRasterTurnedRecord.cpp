// Rectangle records of quarter-turned pairs (a tile turned or turned and mirrored: u follows
// the rows' y alone, v the columns' x alone). The record's column table holds each column's
// texel row and its row table each row's texel column, the tables the turned triangles make
// (AffineTriangle); its rows are drawn by the same loops with the same texel indices, so every
// pixel gets the bytes its triangle would have given it, without the pair's setup.
// Depends on: Host_GraphicsRasterQuad.h.
#include <algorithm>
#include <vector>

#include "Host/Graphics/Host_GraphicsRasterQuad.h"

namespace hostgfx::raster {

void DrawTurnedRows(Setup& s, SpanParams& p, const QuadChunk& c, const QuadItem& q, int32_t y0, int32_t y1) {
  const Texture2D* tex = s.fastTex;
  const int32_t tw = static_cast<int32_t>(tex->MipWidth(0)), th = static_cast<int32_t>(tex->MipHeight(0));
  const uint8_t* tpix = tex->Pixels(0);
  const int32_t* vRows = c.tables.data() + q.colOff + kColPad - q.x0;   // by column
  const int32_t* uCols = c.tables.data() + q.rowOff - q.y0;             // by row
  const Target& rt = s.rt[0];
  if (WideVectors() && p.intBlend && !p.alphaTest) {
    int32_t lo[8], hi[8];
    std::fill(lo, lo + 8, q.x0);
    std::fill(hi, hi + 8, q.x1);
    for (int32_t y = y0; y < y1; y += 8) {
      QuarterBandWide(p, tpix, vRows, uCols, tw, q.x1, rt.base, static_cast<int32_t>(rt.w), y, std::min(8, y1 - y), lo, hi, q.x0,
                      q.x1);
    }
    return;
  }
  // Each row's texels as indices into the whole texture, as the turned triangles' rows take
  // them; the padding (texel 0) serves the loops' lanes outside the row.
  const int32_t texW = p.texW;
  p.texW = tw * th;
  thread_local std::vector<int32_t> idx;
  idx.assign(static_cast<size_t>(q.x1 - q.x0 + 2 * kColPad), 0);
  int32_t* cols = idx.data() + kColPad - q.x0;
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t u = uCols[y];
    for (int32_t x = q.x0; x < q.x1; ++x) cols[x] = vRows[x] * tw + u;
    RunSpanAt(s, p, tpix, cols, y, q.x0, q.x1);
  }
  p.texW = texW;
}

}  // namespace hostgfx::raster
