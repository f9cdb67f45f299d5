// Flat-colour triangles: untextured shapes of one colour (rectangles, circles, lines drawn as
// triangles) filled row by row. With one colour and a blend that treats each channel on its
// own, a target byte's new value depends only on its old value, so the rows are filled from a
// table of old value to new value per byte, whose entries the output merger itself gives the
// first time an old value is met: the bytes are the general path's by construction. A colour
// of whole bytes blends in integers as sprite texels do (the same bytes, proven for every byte
// triple).
// Depends on: Host_GraphicsRasterSetup.h.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "Host/Graphics/Host_GraphicsRasterSetup.h"

namespace hostgfx::raster {

namespace {

// The table of the last colour and blend this thread drew with (shapes come in runs of one
// colour: a circle is many triangles). Entries are learnt as old values are met.
struct FlatTable {
  bool valid = false;
  float colour[4] = {0, 0, 0, 0};
  Format fmt = Format::UNKNOWN;
  bool blend = false;
  Blend srcAlpha = Blend::One;
  uint64_t known[4][4];   // per byte, a bit per old value
  uint8_t bytes[4][256];
  bool Knows(const uint8_t* p) const {
    for (int j = 0; j < 4; ++j)
      if (!((known[j][p[j] >> 6] >> (p[j] & 63)) & 1)) return false;
    return true;
  }
};
thread_local FlatTable t_table;
std::atomic<uint64_t> g_flatTriangles{0};

// The merger on a one-pixel target standing in for the real one, starting from the bytes at p;
// each byte's result is that old value's entry.
void Learn(Setup& s, FlatTable& t, const uint8_t* p) {
  const Target real = s.rt[0];
  uint8_t px[4] = {p[0], p[1], p[2], p[3]};
  s.rt[0].base = px;
  s.rt[0].w = s.rt[0].h = 1;
  float col[kMaxTargets][4] = {};
  std::memcpy(col[0], t.colour, sizeof col[0]);
  WritePixel(s, 0, 0, 0.0f, true, col, 1u);
  s.rt[0] = real;
  for (int j = 0; j < 4; ++j) {
    t.bytes[j][p[j]] = px[j];
    t.known[j][p[j] >> 6] |= uint64_t{1} << (p[j] & 63);
  }
}

FlatTable& TableFor(const Setup& s, const float colour[4]) {
  FlatTable& t = t_table;
  const RenderTargetBlendDesc& b = s.blend;
  if (t.valid && std::memcmp(t.colour, colour, sizeof t.colour) == 0 && t.fmt == s.rt[0].fmt &&
      t.blend == b.BlendEnable && t.srcAlpha == b.SrcBlendAlpha)
    return t;
  std::memcpy(t.colour, colour, sizeof t.colour);
  t.fmt = s.rt[0].fmt;
  t.blend = b.BlendEnable;
  t.srcAlpha = b.SrcBlendAlpha;
  std::memset(t.known, 0, sizeof t.known);
  t.valid = true;
  return t;
}

// A colour whose channels are whole bytes over 255, as a texel's are, blends exactly as a
// white sprite texel does: the span loops' integer blend then fills its rows from a row of
// that colour (in the target's byte order). Null when it does not apply.
thread_local std::vector<uint32_t> t_solidRow;
thread_local uint32_t t_solidColour = 0;
const uint8_t* SolidRow(const Setup& s, const float colour[4]) {
  const Target& rt = s.rt[0];
  if (!WideVectors() || !g_intBlend.load(std::memory_order_relaxed) || rt.w < 8) return nullptr;
  uint8_t b[4];
  for (int k = 0; k < 4; ++k) {
    const float c = colour[k];
    if (!(c >= 0.0f && c <= 1.0f)) return nullptr;
    b[k] = static_cast<uint8_t>(c * 255.0f + 0.5f);
    if (static_cast<float>(b[k]) * kUnormScale != c) return nullptr;
  }
  if (rt.fmt == Format::B8G8R8A8_UNORM) std::swap(b[0], b[2]);
  uint32_t v;
  std::memcpy(&v, b, 4);
  if (t_solidRow.size() < rt.w || t_solidColour != v) {
    t_solidRow.assign(std::max<size_t>(rt.w, t_solidRow.size()), v);
    t_solidColour = v;
  }
  return reinterpret_cast<const uint8_t*>(t_solidRow.data());
}

}  // namespace

bool FlatTriangle(Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const Edge& e0,
                  const Edge& e1, const Edge& e2, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  for (int k = 0; k < 4; ++k)
    if (a.var[k] != b.var[k] || a.var[k] != c.var[k]) return false;   // a gradient
  // The pixel stage's only output is the colour; with the alpha test on it drops all or none.
  const float* colour = a.var;
  if (s.flatAlphaTest && s.flatAlphaRef >= colour[3]) return true;
  FlatTable& t = TableFor(s, colour);
  g_flatTriangles.fetch_add(1, std::memory_order_relaxed);
  const Target& rt = s.rt[0];
  // Without blending every pixel becomes the same bytes, whatever was there.
  uint32_t fill = 0;
  if (!t.blend) {
    uint8_t any[4] = {0, 0, 0, 0};
    if (!t.Knows(any)) Learn(s, t, any);
    const uint8_t bytes[4] = {t.bytes[0][0], t.bytes[1][0], t.bytes[2][0], t.bytes[3][0]};
    std::memcpy(&fill, bytes, 4);
  }
  const uint8_t* solid = t.blend ? SolidRow(s, colour) : nullptr;
  SpanParams sp{};
  if (solid) {
    sp.white = sp.blend = sp.intBlend = sp.linear = true;
    sp.alphaOne = s.blend.SrcBlendAlpha == Blend::One;
    sp.texW = static_cast<int32_t>(rt.w);
  }
  EdgeStepper st0, st1, st2;
  const int64_t Ys = static_cast<int64_t>(ys) * 256 + 128;
  st0.Init(e0, Ys);
  st1.Init(e1, Ys);
  st2.Init(e2, Ys);
  for (int32_t y = ys; y < ye; ++y) {
    int32_t lo = xs, hi = xe;
    st0.Clamp(&lo, &hi);
    st1.Clamp(&lo, &hi);
    st2.Clamp(&lo, &hi);
    st0.Step();
    st1.Step();
    st2.Step();
    if (lo >= hi) continue;
    uint8_t* p = rt.base + (static_cast<size_t>(y) * rt.w + static_cast<size_t>(lo)) * 4;
    const int32_t n = hi - lo;
    if (!t.blend) {
      for (int32_t i = 0; i < n; ++i) std::memcpy(p + 4 * i, &fill, 4);
      continue;
    }
    if (solid) {
      SpanBlendLinearWideCall(sp, solid, rt.base + static_cast<size_t>(y) * rt.w * 4, static_cast<int32_t>(rt.w), lo, hi);
      continue;
    }
    // Runs of equal pixels (a cleared or filled background) reuse the last result.
    uint32_t lastIn = 0, lastOut = 0;
    bool last = false;
    for (int32_t i = 0; i < n; ++i, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      if (last && v == lastIn) {
        std::memcpy(p, &lastOut, 4);
        continue;
      }
      if (!t.Knows(p)) Learn(s, t, p);
      p[0] = t.bytes[0][p[0]];
      p[1] = t.bytes[1][p[1]];
      p[2] = t.bytes[2][p[2]];
      p[3] = t.bytes[3][p[3]];
      lastIn = v;
      std::memcpy(&lastOut, p, 4);
      last = true;
    }
  }
  return true;
}

}  // namespace hostgfx::raster

namespace hostgfx {
uint64_t Raster_FlatTriangles() { return raster::g_flatTriangles.load(); }
}  // namespace hostgfx
