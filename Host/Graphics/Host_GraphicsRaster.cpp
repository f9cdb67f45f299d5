// The back of the software pipeline: the draw dispatcher, primitive assembly, clipping,
// viewport mapping, general rasterisation and the output merger.
//  - vertex positions snap to 1/256 pixel; triangles use exact integer edge functions with
//    the top-left fill rule, so shared edges are drawn once;
//  - clipping against the near and far planes (and a wide guard band) in clip space;
//  - attributes are interpolated perspective-correct unless all three w are equal;
//  - lines light the pixels whose diamond they exit; points cover one pixel;
//  - blending is done in float and written back as round(f x 255) for 8-bit targets.
// Sprite triangles take the span loop (Host_GraphicsRasterSpan.cpp) and sprite pairs of a
// triangle list rectangle records (Host_GraphicsRasterQuad.cpp); large draws run in bands of
// rows on the worker pool, each band owning its rows, so the bytes do not depend on the
// thread count.
// Depends on: Host_GraphicsRasterSetup.h, Host_GraphicsShader.h.
#include <algorithm>

#include "Host/Graphics/Host_GraphicsRasterSetup.h"
#include "Host/Graphics/Host_GraphicsShader.h"

namespace hostgfx::raster {

namespace {

inline bool Compare(Comparison c, uint32_t a, uint32_t b) {
  switch (c) {
    case Comparison::Never: return false;
    case Comparison::Less: return a < b;
    case Comparison::Equal: return a == b;
    case Comparison::LessEqual: return a <= b;
    case Comparison::Greater: return a > b;
    case Comparison::NotEqual: return a != b;
    case Comparison::GreaterEqual: return a >= b;
    default: return true;
  }
}

inline uint32_t StencilApply(StencilOp op, uint32_t cur, uint32_t ref) {
  switch (op) {
    case StencilOp::Zero: return 0;
    case StencilOp::Replace: return ref & 0xFF;
    case StencilOp::IncrSat: return cur < 255 ? cur + 1 : 255;
    case StencilOp::DecrSat: return cur > 0 ? cur - 1 : 0;
    case StencilOp::Invert: return ~cur & 0xFF;
    case StencilOp::Incr: return (cur + 1) & 0xFF;
    case StencilOp::Decr: return (cur - 1) & 0xFF;
    default: return cur;
  }
}

inline float Factor(Blend f, const float* s, const float* d, const float* bf, int ch) {
  switch (f) {
    case Blend::Zero: return 0.0f;
    case Blend::One: return 1.0f;
    case Blend::SrcColor: return s[ch];
    case Blend::InvSrcColor: return 1.0f - s[ch];
    case Blend::SrcAlpha: return s[3];
    case Blend::InvSrcAlpha: return 1.0f - s[3];
    case Blend::DestAlpha: return d[3];
    case Blend::InvDestAlpha: return 1.0f - d[3];
    case Blend::DestColor: return d[ch];
    case Blend::InvDestColor: return 1.0f - d[ch];
    case Blend::SrcAlphaSat: return ch == 3 ? 1.0f : std::min(s[3], 1.0f - d[3]);
    case Blend::BlendFactor: return bf[ch];
    case Blend::InvBlendFactor: return 1.0f - bf[ch];
  }
  return 0.0f;
}

inline float BlendOpApply(BlendOp op, float s, float d) {
  switch (op) {
    case BlendOp::Subtract: return s - d;
    case BlendOp::RevSubtract: return d - s;
    case BlendOp::Min: return std::min(s, d);
    case BlendOp::Max: return std::max(s, d);
    default: return s + d;
  }
}

}  // namespace

void WritePixel(Setup& s, int32_t x, int32_t y, float z, bool front, const float (*col)[4], uint32_t written) {
  if (s.depthActive) {
    uint32_t& cell = s.ds[static_cast<size_t>(y) * s.dsW + x];
    uint32_t stencil = cell >> 24, stored = cell & 0xFFFFFF;
    float zc = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;   // NaN counts as 0
    uint32_t zq = static_cast<uint32_t>(static_cast<double>(zc) * 16777215.0 + 0.5);
    const DepthStencilOpDesc& face = front ? s.depth.FrontFace : s.depth.BackFace;
    bool stencilPass = true;
    if (s.depth.StencilEnable) {
      uint32_t rm = s.depth.StencilReadMask;
      stencilPass = Compare(face.StencilFunc, s.stencilRef & rm, stencil & rm);
    }
    bool depthPass = !s.depth.DepthEnable || Compare(s.depth.DepthFunc, zq, stored);
    if (s.depth.StencilEnable) {
      StencilOp op = !stencilPass ? face.StencilFailOp : (!depthPass ? face.StencilDepthFailOp : face.StencilPassOp);
      uint32_t nv = StencilApply(op, stencil, s.stencilRef), wm = s.depth.StencilWriteMask;
      stencil = (stencil & ~wm) | (nv & wm);
    }
    if (stencilPass && depthPass && s.depth.DepthEnable && s.depth.DepthWriteAll) stored = zq;
    cell = (stencil << 24) | stored;
    if (!(stencilPass && depthPass)) return;
  }
  for (int i = 0; i < kMaxTargets; ++i) {
    if (!(s.rtMask & (1u << i)) || !(written & (1u << i))) continue;
    Target& t = s.rt[i];
    uint8_t* p = t.base + (static_cast<size_t>(y) * t.w + x) * t.bpp;
    float src[4] = {col[i][0], col[i][1], col[i][2], col[i][3]};
    if (t.unorm) {
      for (float& c : src) c = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
    }
    const RenderTargetBlendDesc& b = s.blend;
    float out[4];
    float dst[4];
    bool needDst = b.BlendEnable || b.RenderTargetWriteMask != COLOR_WRITE_ALL;
    if (needDst) DecodeTexel(t.fmt, p, dst);
    if (b.BlendEnable) {
      for (int ch = 0; ch < 4; ++ch) {
        bool a = ch == 3;
        float sf = Factor(a ? b.SrcBlendAlpha : b.SrcBlend, src, dst, s.blendFactor, ch);
        float df = Factor(a ? b.DestBlendAlpha : b.DestBlend, src, dst, s.blendFactor, ch);
        float ts = src[ch] * sf;
        float td = dst[ch] * df;
        out[ch] = BlendOpApply(a ? b.BlendOpAlpha : b.BlendOpColor, ts, td);
        if (b.BlendOpColor == BlendOp::Min || b.BlendOpColor == BlendOp::Max) {
          if (!a) out[ch] = BlendOpApply(b.BlendOpColor, src[ch], dst[ch]);
        }
        if (a && (b.BlendOpAlpha == BlendOp::Min || b.BlendOpAlpha == BlendOp::Max)) out[ch] = BlendOpApply(b.BlendOpAlpha, src[ch], dst[ch]);
      }
    } else {
      memcpy(out, src, 16);
    }
    if (b.RenderTargetWriteMask != COLOR_WRITE_ALL) {
      for (int ch = 0; ch < 4; ++ch) {
        if (!(b.RenderTargetWriteMask & (1 << ch))) out[ch] = dst[ch];
      }
      if (b.RenderTargetWriteMask == 0) continue;
    }
    EncodeTexel(t.fmt, out, p);
  }
}

namespace {

// Runs the pixel stage on a quad and merges the covered, surviving pixels.
void ShadeQuad(Setup& s, int32_t qx, int32_t qy, uint32_t cover, const float (*var)[kMaxVaryings], const float* z, bool front) {
  float col[4][kMaxTargets][4];
  uint32_t discard = 0, written = 0;
  const QuadPosition at{qx, qy, z};
  if (s.ps) written = s.ps->RunPixelQuad(s.env, at, var, col, &discard);
  for (int i = 0; i < 4; ++i) {
    if (!(cover & (1u << i)) || (discard & (1u << i))) continue;
    WritePixel(s, qx + (i & 1), qy + (i >> 1), z[i], front, col[i], written);
  }
}

void RasterTriangle(Setup& s, const ScreenVertex* a, const ScreenVertex* b, const ScreenVertex* c, bool front) {
  int64_t area = (b->X - a->X) * (c->Y - a->Y) - (c->X - a->X) * (b->Y - a->Y);
  if (area == 0) return;
  if (area < 0) {
    std::swap(b, c);
    area = -area;
  }
  Edge e0 = MakeEdge(*a, *b), e1 = MakeEdge(*b, *c), e2 = MakeEdge(*c, *a);   // weights of c, a, b
  int64_t minX = std::min({a->X, b->X, c->X}), maxX = std::max({a->X, b->X, c->X});
  int64_t minY = std::min({a->Y, b->Y, c->Y}), maxY = std::max({a->Y, b->Y, c->Y});
  int32_t xs = static_cast<int32_t>(std::max<int64_t>(s.cx0, (minX >> 8) - 1));
  int32_t xe = static_cast<int32_t>(std::min<int64_t>(s.cx1, (maxX >> 8) + 2));
  int32_t ys = static_cast<int32_t>(std::max<int64_t>(s.cy0, (minY >> 8) - 1));
  int32_t ye = static_cast<int32_t>(std::min<int64_t>(s.cy1, (maxY >> 8) + 2));
  if (xs >= xe || ys >= ye) return;
  const int nv = s.nvar;
  const double det = 1.0 / static_cast<double>(area);   // planes multiply by the inverse
  const int64_t dXb = b->X - a->X, dYb = b->Y - a->Y, dXc = c->X - a->X, dYc = c->Y - a->Y;
  bool affine = a->invw == b->invw && a->invw == c->invw;
  // Planes 0..nv-1: varyings (divided by w when not affine); nv: z; nv + 1: 1/w.
  Plane planes[kMaxVaryings + 2];
  if (s.fastOk && affine) {
    planes[4] = MakePlane(a->var[4], b->var[4], c->var[4], dXb, dYb, dXc, dYc, det);
    planes[5] = MakePlane(a->var[5], b->var[5], c->var[5], dXb, dYb, dXc, dYc, det);
    // Colours that differ are planes too (the span loop takes one changing only down the rows).
    for (int k = 0; k < 4; ++k) {
      if (!(a->var[k] == b->var[k] && a->var[k] == c->var[k]))
        planes[k] = MakePlane(a->var[k], b->var[k], c->var[k], dXb, dYb, dXc, dYc, det);
    }
    if (FastTriangle(s, *a, *b, *c, e0, e1, e2, planes, xs, xe, ys, ye)) return;
  }
  FlushFast(s);
  if (s.flatOk && affine && FlatTriangle(s, *a, *b, *c, e0, e1, e2, xs, xe, ys, ye)) return;
  for (int k = 0; k < nv; ++k) {
    double va = a->var[k], vb = b->var[k], vc = c->var[k];
    if (!affine) {
      va *= a->invw;
      vb *= b->invw;
      vc *= c->invw;
    }
    planes[k] = MakePlane(va, vb, vc, dXb, dYb, dXc, dYc, det);
  }
  planes[nv] = MakePlane(a->z, b->z, c->z, dXb, dYb, dXc, dYc, det);
  planes[nv + 1] = MakePlane(a->invw, b->invw, c->invw, dXb, dYb, dXc, dYc, det);
  if (s.rowOk) {
    RowTriangle(s, *a, e0, e1, e2, planes, affine, xs, xe, ys, ye, front);
    return;
  }
  float var[4][kMaxVaryings];
  float z[4];
  for (int32_t qy = ys & ~1; qy < ye; qy += 2) {
    for (int32_t qx = xs & ~1; qx < xe; qx += 2) {
      uint32_t cover = 0;
      for (int i = 0; i < 4; ++i) {
        int32_t x = qx + (i & 1), y = qy + (i >> 1);
        int64_t X = static_cast<int64_t>(x) * 256 + 128, Y = static_cast<int64_t>(y) * 256 + 128;
        if (e0.Eval(X, Y) + e0.bias >= 0 && e1.Eval(X, Y) + e1.bias >= 0 && e2.Eval(X, Y) + e2.bias >= 0 && InClip(s, x, y))
          cover |= 1u << i;
      }
      if (!cover) continue;
      for (int i = 0; i < 4; ++i) {
        int64_t dX = static_cast<int64_t>(qx + (i & 1)) * 256 + 128 - a->X;
        int64_t dY = static_cast<int64_t>(qy + (i >> 1)) * 256 + 128 - a->Y;
        z[i] = planes[nv].At(dX, dY);
        if (affine) {
          for (int k = 0; k < nv; ++k) var[i][k] = planes[k].At(dX, dY);
        } else {
          float w = 1.0f / planes[nv + 1].At(dX, dY);
          for (int k = 0; k < nv; ++k) var[i][k] = planes[k].At(dX, dY) * w;
        }
      }
      ShadeQuad(s, qx, qy, cover, var, z, front);
    }
  }
}

// ---- lines and points ----
void LinePixel(Setup& s, int32_t x, int32_t y, const ScreenVertex& a, const ScreenVertex& b, double t) {
  if (!InClip(s, x, y)) return;
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  float tf = static_cast<float>(t);
  float z = a.z + tf * (b.z - a.z);
  float tv = tf;
  if (a.invw != b.invw) {
    float q = (1.0f - tf) * a.invw + tf * b.invw;
    tv = tf * b.invw / q;
  }
  float var[4][kMaxVaryings];
  for (int k = 0; k < s.nvar; ++k) var[0][k] = a.var[k] + tv * (b.var[k] - a.var[k]);
  for (int i = 1; i < 4; ++i) memcpy(var[i], var[0], sizeof var[0]);
  float zz[4] = {z, z, z, z};
  ShadeQuad(s, x, y, 1u, var, zz, true);
}

// Distance along the travel axis from the crossing of the pixel's centre line to the point
// where the line leaves that pixel's diamond. d is the minor-axis offset from the centre.
inline double ExitDistance(double d, double m) {
  if (1.0 + m > 0.0) {
    double u = (0.5 - d) / (1.0 + m);
    if (d + m * u >= 0.0) return u;
  }
  return (0.5 + d) / (1.0 - m);
}

void RasterLine(Setup& s, const ScreenVertex& a, const ScreenVertex& b) {
  FlushFast(s);
  double x0 = static_cast<double>(a.X) / 256.0, y0 = static_cast<double>(a.Y) / 256.0;
  double x1 = static_cast<double>(b.X) / 256.0, y1 = static_cast<double>(b.Y) / 256.0;
  double dx = x1 - x0, dy = y1 - y0;
  if (dx == 0.0 && dy == 0.0) return;
  bool xMajor = std::fabs(dx) >= std::fabs(dy);
  // Work in (major, minor) coordinates.
  double p0 = xMajor ? x0 : y0, q0 = xMajor ? y0 : x0, dp = xMajor ? dx : dy, dq = xMajor ? dy : dx;
  double len = std::fabs(dp), dir = dp > 0 ? 1.0 : -1.0, m = dq / len;
  int64_t first = static_cast<int64_t>(std::floor(std::min(p0, p0 + dp))) - 1;
  int64_t last = static_cast<int64_t>(std::floor(std::max(p0, p0 + dp))) + 1;
  for (int64_t i = first; i <= last; ++i) {
    double c = static_cast<double>(i) + 0.5;
    double along = (c - p0) * dir;   // distance travelled when the centre line is crossed
    double qat = q0 + along * m;
    double j = std::floor(qat);
    double d = qat - (j + 0.5);
    double exit = along + ExitDistance(d, m);
    if (!(exit > 0.0 && exit <= len)) continue;
    int32_t px = static_cast<int32_t>(xMajor ? i : static_cast<int64_t>(j));
    int32_t py = static_cast<int32_t>(xMajor ? static_cast<int64_t>(j) : i);
    LinePixel(s, px, py, a, b, along / len);
  }
}

void RasterPoint(Setup& s, const ScreenVertex& v) {
  FlushFast(s);
  int32_t x = static_cast<int32_t>(FloorDiv(v.X - 1, 256)), y = static_cast<int32_t>(FloorDiv(v.Y - 1, 256));
  if (!InClip(s, x, y)) return;
  float var[4][kMaxVaryings];
  for (int i = 0; i < 4; ++i) memcpy(var[i], v.var, sizeof v.var);
  float zz[4] = {v.z, v.z, v.z, v.z};
  ShadeQuad(s, x, y, 1u, var, zz, true);
}

// ---- clipping ----
inline float PlaneDist(const ClipVertex& v, int plane) {
  const float* p = v.pos;
  switch (plane) {
    case 0: return p[3] - 1.0e-6f;           // in front of the eye
    case 1: return p[2];                      // near
    case 2: return p[3] - p[2];               // far
    case 3: return kGuard * p[3] - p[0];
    case 4: return kGuard * p[3] + p[0];
    case 5: return kGuard * p[3] - p[1];
    default: return kGuard * p[3] + p[1];
  }
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t, int nv) {
  ClipVertex r;
  for (int i = 0; i < 4; ++i) r.pos[i] = a.pos[i] + t * (b.pos[i] - a.pos[i]);
  for (int k = 0; k < nv; ++k) r.var[k] = a.var[k] + t * (b.var[k] - a.var[k]);
  for (int k = nv; k < kMaxVaryings; ++k) r.var[k] = 0.0f;
  return r;
}

int PlaneCount(const Setup& s) { return 7; }
bool PlaneActive(const Setup& s, int plane) { return !(plane == 1 || plane == 2) || s.raster.DepthClipEnable; }

void CullAndRaster(Setup& s, const ScreenVertex& p0, const ScreenVertex& p1, const ScreenVertex& p2, bool front) {
  if ((s.raster.cullMode == CullMode::Back && !front) || (s.raster.cullMode == CullMode::Front && front)) return;
  if (s.raster.fillMode == FillMode::Wireframe) {
    RasterLine(s, p0, p1);
    RasterLine(s, p1, p2);
    RasterLine(s, p2, p0);
  } else {
    RasterTriangle(s, &p0, &p1, &p2, front);
  }
}

// A triangle whose vertices all lie inside the clip volume, already projected.
inline void DrawProjected(Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  bool degenerate = false;
  bool front = FrontFacing(s, a, b, c, &degenerate);
  if (!degenerate) CullAndRaster(s, a, b, c, front);
}

}  // namespace

void DrawTriangle(Setup& s, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c) {
  if (!FinitePos(a) || !FinitePos(b) || !FinitePos(c)) return;   // a vertex stage that made NaN or infinity
  const ClipVertex* tri[3] = {&a, &b, &c};
  bool allIn = InsideAll(s, a) && InsideAll(s, b) && InsideAll(s, c);
  thread_local std::vector<ClipVertex> in, out;
  if (!allIn) {
    in.assign({a, b, c});
    for (int p = 0; p < PlaneCount(s) && !in.empty(); ++p) {
      if (!PlaneActive(s, p)) continue;
      out.clear();
      for (size_t i = 0; i < in.size(); ++i) {
        const ClipVertex& u = in[i];
        const ClipVertex& w = in[(i + 1) % in.size()];
        float du = PlaneDist(u, p), dw = PlaneDist(w, p);
        if (du >= 0.0f) out.push_back(u);
        // The crossing is computed from the edge's inside end, whichever way this triangle runs
        // the edge, so the triangle on the other side of a shared edge gets the same point, bit
        // for bit, and the edge stays watertight after clipping.
        if ((du >= 0.0f) != (dw >= 0.0f))
          out.push_back(du >= 0.0f ? Lerp(u, w, du / (du - dw), s.nvar) : Lerp(w, u, dw / (dw - du), s.nvar));
      }
      in.swap(out);
    }
    if (in.size() < 3) return;
  }
  ScreenVertex sv[3];
  if (allIn) {
    for (int i = 0; i < 3; ++i) sv[i] = Project(s, *tri[i]);
  }
  std::vector<ScreenVertex> sp;
  if (!allIn) {
    for (const auto& v : in) sp.push_back(Project(s, v));
  }
  bool degenerate = false, front = true;
  if (allIn) {
    front = FrontFacing(s, sv[0], sv[1], sv[2], &degenerate);
    if (degenerate) return;
  } else {
    // Facing from the clipped polygon: the original may project through infinity.
    bool any = false;
    for (size_t i = 1; i + 1 < sp.size() && !any; ++i) {
      bool deg;
      bool f = FrontFacing(s, sp[0], sp[i], sp[i + 1], &deg);
      if (!deg) { front = f; any = true; }
    }
    if (!any) return;
  }
  const ScreenVertex* base = allIn ? sv : sp.data();
  size_t n = allIn ? 3 : sp.size();
  for (size_t i = 1; i + 1 < n; ++i) CullAndRaster(s, base[0], base[i], base[i + 1], front);
}

namespace {

// Screen positions of the vertices that need no clipping, made once per draw and shared
// by every band.
struct ProjectedCache {
  std::vector<ScreenVertex> sv;
  std::vector<uint8_t> inside;
  // Banded solid triangle lists: per triangle the rows RasterTriangle would consider, before
  // the band's clip ([first, end)); a band skips a triangle outside them without reading its
  // vertices. Empty when not banded.
  std::vector<int32_t> rows;
};

void DrawLine(Setup& s, ClipVertex a, ClipVertex b) {
  if (!FinitePos(a) || !FinitePos(b)) return;
  for (int p = 0; p < PlaneCount(s); ++p) {
    if (!PlaneActive(s, p)) continue;
    float da = PlaneDist(a, p), db = PlaneDist(b, p);
    if (da < 0.0f && db < 0.0f) return;
    // From the inside end, as for triangles: a line gives the same points either way round.
    if (da < 0.0f) a = Lerp(b, a, db / (db - da), s.nvar);
    else if (db < 0.0f) b = Lerp(a, b, da / (da - db), s.nvar);
  }
  RasterLine(s, Project(s, a), Project(s, b));
}

// One triangle of a list (first entry at list position i), as the list loop draws it.
inline void DrawListTriangle(Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order,
                             const ProjectedCache& pc, size_t i) {
  if (order[i] == UINT32_MAX || order[i + 1] == UINT32_MAX || order[i + 2] == UINT32_MAX) return;
  uint32_t i0 = order[i], i1 = order[i + 1], i2 = order[i + 2];
  if (pc.inside[i0] && pc.inside[i1] && pc.inside[i2]) {
    DrawProjected(s, pc.sv[i0], pc.sv[i1], pc.sv[i2]);
    return;
  }
  DrawTriangle(s, verts[i0], verts[i1], verts[i2]);
}

void RunPrimitives(Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order, Topology topology,
                   const ProjectedCache& pc) {

  auto clipOf = [&](uint32_t idx, ClipVertex& c) {
    const ShadedVertex& v = verts[idx];
    memcpy(c.pos, v.pos, sizeof c.pos);
    memcpy(c.var, v.var, sizeof c.var);
  };
  size_t n = order.size();
  ClipVertex c0, c1, c2;
  switch (topology) {
    case Topology::PointList:
      for (size_t i = 0; i < n; ++i) {
        if (order[i] == UINT32_MAX) continue;
        clipOf(order[i], c0);
        if (FinitePos(c0) && InsideAll(s, c0)) RasterPoint(s, Project(s, c0));
      }
      break;
    case Topology::LineList:
      for (size_t i = 0; i + 1 < n; i += 2) {
        if (order[i] == UINT32_MAX || order[i + 1] == UINT32_MAX) continue;
        clipOf(order[i], c0);
        clipOf(order[i + 1], c1);
        DrawLine(s, c0, c1);
      }
      break;
    case Topology::LineStrip: {
      size_t run = 0;
      for (size_t i = 0; i < n; ++i) {
        if (order[i] == UINT32_MAX) { run = 0; continue; }
        if (run >= 1) {
          clipOf(order[i - 1], c0);
          clipOf(order[i], c1);
          DrawLine(s, c0, c1);
        }
        ++run;
      }
      break;
    }
    case Topology::TriangleList:
      for (size_t i = 0; i + 2 < n; i += 3) {
        if (!pc.rows.empty()) {
          const int32_t* r = &pc.rows[(i / 3) * 2];
          if (r[0] >= s.cy1 || r[1] <= s.cy0) continue;   // RasterTriangle would find no rows
        }
        DrawListTriangle(s, verts, order, pc, i);
      }
      break;
    case Topology::TriangleStrip: {
      size_t run = 0;
      for (size_t i = 0; i < n; ++i) {
        if (order[i] == UINT32_MAX) { run = 0; continue; }
        if (run >= 2) {
          bool odd = (run & 1) != 0;   // every other triangle keeps the winding by swapping its first two
          clipOf(order[odd ? i - 1 : i - 2], c0);
          clipOf(order[odd ? i - 2 : i - 1], c1);
          clipOf(order[i], c2);
          DrawTriangle(s, c0, c1, c2);
        }
        ++run;
      }
      break;
    }
    default:
      Log("Draw: topology %u is not served", static_cast<unsigned>(topology));
      break;
  }
  FlushFast(s);
}

// Rough pixel count of a draw: the screen boxes of its vertices' projections (w > 0 only).
double EstimatePixels(const Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order) {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (uint32_t idx : order) {
    if (idx == UINT32_MAX) continue;
    const ShadedVertex& v = verts[idx];
    if (!(v.pos[3] > 0.0f)) return 1e30;
    float x = v.pos[0] / v.pos[3], y = v.pos[1] / v.pos[3];
    x0 = std::min(x0, x); x1 = std::max(x1, x); y0 = std::min(y0, y); y1 = std::max(y1, y);
  }
  double w = std::min<double>(x1 - x0, 2.0) * 0.5 * s.vp.Width, h = std::min<double>(y1 - y0, 2.0) * 0.5 * s.vp.Height;
  // Many primitives over one box overlap: count each vertex's share of covered area too.
  return std::max(w * h, static_cast<double>(order.size()) * 64.0);
}

// ---- the draw dispatcher ----
// A draw goes one of two ways:
//  - a triangle list the sprite span loop may serve (TakesRectangleRecords) is drawn through
//    rectangle records (Host_GraphicsRasterQuad.cpp);
//  - everything else is shaded, projected and drawn primitive by primitive; sprite triangles
//    among them still take the span loop (FastTriangle).
// Either way a large draw runs in bands of rows on the pool.

// The bound targets and depth buffer; *w, *h the smallest bound size. False when nothing is
// bound to draw into.
bool BindTargets(const PipelineState& st, Setup& s, uint32_t* w, uint32_t* h) {
  *w = UINT32_MAX;
  *h = UINT32_MAX;
  for (int i = 0; i < kMaxTargets; ++i) {
    if (!st.rtv[i]) continue;
    Texture2D* t = st.rtv[i]->texture.get();
    uint32_t mip = st.rtv[i]->mip;
    Target& r = s.rt[i];
    t->DetachCopies();   // a texture standing for these bytes takes its own before they change
    r.base = t->DrawnPixels(mip);   // DrawShaded reports what the draw writes
    r.tex = t;
    r.mip = mip;
    r.w = t->MipWidth(mip);
    r.h = t->MipHeight(mip);
    r.fmt = t->desc.format;
    r.bpp = FormatBytes(r.fmt);
    r.unorm = r.fmt == Format::R8G8B8A8_UNORM || r.fmt == Format::B8G8R8A8_UNORM || r.fmt == Format::R8_UNORM ||
              r.fmt == Format::R8G8_UNORM || r.fmt == Format::B4G4R4A4_UNORM;
    s.rtMask |= 1u << i;
    *w = std::min(*w, r.w);
    *h = std::min(*h, r.h);
  }
  if (st.depth) s.depth = st.depth->desc;
  if (st.blend) s.blend = st.blend->desc.RenderTarget[0];
  if (st.raster) s.raster = st.raster->desc;
  if (st.dsv) {
    Texture2D* t = st.dsv->texture.get();
    s.ds = reinterpret_cast<uint32_t*>(t->Pixels(st.dsv->mip));
    s.dsW = t->MipWidth(st.dsv->mip);
    *w = std::min(*w, s.dsW);
    *h = std::min(*h, t->MipHeight(st.dsv->mip));
    s.depthActive = s.depth.DepthEnable || s.depth.StencilEnable;
  }
  return *w != UINT32_MAX;
}

// The viewport and the pixels the draw may touch (viewport, targets of w x h, scissor). False
// when there are none.
bool ClipRectangle(const PipelineState& st, uint32_t w, uint32_t h, Setup& s) {
  if (!st.hasViewport) {
    Log("Draw: no viewport set; nothing drawn");
    return false;
  }
  s.vp = st.viewport;
  s.stencilRef = st.stencilRef;
  memcpy(s.blendFactor, st.blendFactor, sizeof s.blendFactor);
  s.cx0 = std::max(0, static_cast<int32_t>(std::ceil(s.vp.TopLeftX - 0.5f)));
  s.cy0 = std::max(0, static_cast<int32_t>(std::ceil(s.vp.TopLeftY - 0.5f)));
  s.cx1 = std::min(static_cast<int32_t>(w), static_cast<int32_t>(std::ceil(s.vp.TopLeftX + s.vp.Width - 0.5f)));
  s.cy1 = std::min(static_cast<int32_t>(h), static_cast<int32_t>(std::ceil(s.vp.TopLeftY + s.vp.Height - 0.5f)));
  if (s.raster.ScissorEnable) {
    if (!st.hasScissor) return false;   // scissor on with no rectangle: everything is outside
    s.cx0 = std::max(s.cx0, st.scissor.left);
    s.cy0 = std::max(s.cy0, st.scissor.top);
    s.cx1 = std::min(s.cx1, st.scissor.right);
    s.cy1 = std::min(s.cy1, st.scissor.bottom);
  }
  return s.cx0 < s.cx1 && s.cy0 < s.cy1;
}

// What the pixel stage reads: constant buffers, views, samplers, and its program.
void BindShaderInputs(const PipelineState& st, Setup& s) {
  static std::atomic<uint64_t> draws{0};
  s.env.draw = draws.fetch_add(1, std::memory_order_relaxed) + 1;
  for (int i = 0; i < 14; ++i) {
    if (st.psCB[i]) { s.env.psCB[i] = st.psCB[i]->data.data(); s.env.psCBSize[i] = st.psCB[i]->desc.ByteWidth; }
  }
  for (int i = 0; i < 8; ++i) {
    s.env.srv[i] = st.srv[i].get();
    s.env.sampler[i] = st.sampler[i] ? &st.sampler[i]->desc : nullptr;
    // A view of a level this draw writes reads as unbound, as on Direct3D 11: pixels would
    // otherwise read texels the draw already wrote, in an order that differs between paths
    // and, with bands on several threads, with timing.
    const ShaderResourceView* view = s.env.srv[i];
    if (!view) continue;
    auto writes = [&](const Texture2D* t, uint32_t mip) {
      const uint32_t count = view->mipCount ? view->mipCount : 1;
      return t == view->texture.get() && mip >= view->mostDetailed && mip - view->mostDetailed < count;
    };
    bool hazard = st.dsv && writes(st.dsv->texture.get(), st.dsv->mip);
    for (int k = 0; k < kMaxTargets && !hazard; ++k) hazard = st.rtv[k] && writes(st.rtv[k]->texture.get(), st.rtv[k]->mip);
    if (hazard) {
      Log("Draw: shader resource %d is a level this draw writes into; it reads as unbound", i);
      s.env.srv[i] = nullptr;
    }
  }
  s.ps = st.ps ? st.ps->program.get() : nullptr;
}

// Whether the sprite span loop may serve this draw (s.fastOk), and what it reads.
void ChooseSpritePath(bool fastPaths, Setup& s) {
  const RenderTargetBlendDesc& b = s.blend;
  bool standardBlend = b.SrcBlend == Blend::SrcAlpha && b.DestBlend == Blend::InvSrcAlpha && b.BlendOpColor == BlendOp::Add &&
                       (b.SrcBlendAlpha == Blend::SrcAlpha || b.SrcBlendAlpha == Blend::One) &&
                       b.DestBlendAlpha == Blend::InvSrcAlpha && b.BlendOpAlpha == BlendOp::Add;
  const ShaderResourceView* v0 = s.env.srv[0];
  const SamplerDesc* sm = s.env.sampler[0];
  static const SamplerDesc kDefaultSampler;
  if (!sm) sm = &kDefaultSampler;
  const uint8_t* pcb = s.env.psCB[0];
  uint32_t pcs = s.env.psCBSize[0];
  int32_t fogOn = 0, atOn = 0;
  float aref = 0;
  // Each field read where it lies inside the buffer, as the built-in pixel stage reads it: a
  // 16-byte buffer still switches fog on.
  if (pcb && pcs >= 4) memcpy(&fogOn, pcb, 4);
  if (pcb && pcs >= 20) memcpy(&atOn, pcb + 16, 4);
  if (pcb && pcs >= 24) memcpy(&aref, pcb + 20, 4);
  s.fastOk = fastPaths && s.ps && s.ps->BuiltinId() == static_cast<uint32_t>(BuiltinShader::PS_Textured) &&
             s.nvar == kBuiltinVaryings && s.rtMask == 1u &&
             (s.rt[0].fmt == Format::R8G8B8A8_UNORM || s.rt[0].fmt == Format::B8G8R8A8_UNORM) && !s.depthActive &&
             (!b.BlendEnable || standardBlend) && b.RenderTargetWriteMask == COLOR_WRITE_ALL && v0 && v0->mipCount == 1 &&
             v0->mostDetailed == 0 && (v0->texture->desc.format == Format::R8G8B8A8_UNORM || v0->texture->desc.format == Format::B8G8R8A8_UNORM) &&
             (sm->filter & 0x54u) == 0 && fogOn == 0 && s.raster.fillMode == FillMode::Solid;
  s.fastTex = v0 ? v0->texture.get() : nullptr;
  s.fastSampler = sm;
  s.fastAlphaTest = atOn != 0;
  s.fastAlphaRef = aref;
  s.fastAlphaOne = b.SrcBlendAlpha == Blend::One;
  // Untextured shapes: the same conditions without the texture.
  s.flatOk = fastPaths && s.ps && s.ps->BuiltinId() == static_cast<uint32_t>(BuiltinShader::PS_Plain) &&
             s.nvar == kBuiltinVaryings && s.rtMask == 1u &&
             (s.rt[0].fmt == Format::R8G8B8A8_UNORM || s.rt[0].fmt == Format::B8G8R8A8_UNORM) && !s.depthActive &&
             (!b.BlendEnable || standardBlend) && b.RenderTargetWriteMask == COLOR_WRITE_ALL && fogOn == 0 &&
             s.raster.fillMode == FillMode::Solid;
  s.flatAlphaTest = atOn != 0;
  s.flatAlphaRef = aref;
}

// Every entry of a lazily shaded draw shaded before anything is drawn, in pieces on the pool.
void ShadeAll(TilePool& pool, size_t n, const Rasterizer::ShadeRange& lazy) {
  constexpr size_t kShadeChunk = 4096;
  const size_t chunks = (n + kShadeChunk - 1) / kShadeChunk;
  if (pool.PaysOff(chunks, static_cast<double>(n) * TilePool::kWorkPerVertex)) {
    pool.Run(static_cast<int>(chunks), [&](int i) {
      const size_t first = static_cast<size_t>(i) * kShadeChunk;
      lazy(first, std::min(n, first + kShadeChunk));
    });
  } else {
    lazy(0, n);
  }
}

// Screen positions of the vertices inside the clip volume, made once per draw (triangle lists
// only; other topologies project as they go).
void ProjectVertices(TilePool& pool, const Setup& s, const std::vector<ShadedVertex>& verts,
                     const std::vector<uint32_t>& order, Topology topology, ProjectedCache& pc) {
  uint32_t maxIndex = 0;
  for (uint32_t idx : order) {
    if (idx != UINT32_MAX && idx > maxIndex) maxIndex = idx;
  }
  const size_t nverts = std::min(verts.size(), static_cast<size_t>(maxIndex) + 1);
  pc.sv.resize(nverts);
  pc.inside.assign(nverts, 0);
  if (topology != Topology::TriangleList) return;
  // Every vertex up to the highest index: the vertex arrays hold only vertices the draw uses
  // (and projecting one more would change nothing). Pure per vertex, so split over the pool.
  auto project = [&](size_t first, size_t end) {
    for (size_t idx = first; idx < end; ++idx) {
      const ClipVertex& c = verts[idx];
      if (FinitePos(c) && InsideAll(s, c)) {
        pc.sv[idx] = Project(s, c);
        pc.inside[idx] = 1;
      }
    }
  };
  constexpr size_t kProjectChunk = 4096;
  const size_t chunks = (nverts + kProjectChunk - 1) / kProjectChunk;
  if (pool.PaysOff(chunks, static_cast<double>(nverts) * TilePool::kWorkPerProjection)) {
    pool.Run(static_cast<int>(chunks), [&](int i) {
      const size_t first = static_cast<size_t>(i) * kProjectChunk;
      project(first, std::min(nverts, first + kProjectChunk));
    });
  } else {
    project(0, nverts);
  }
}

// Per solid list triangle, the rows RasterTriangle would consider, so that a band skips the
// triangles outside it without reading their vertices.
void NoteTriangleRows(const std::vector<uint32_t>& order, ProjectedCache& pc) {
  pc.rows.resize(order.size() / 3 * 2);
  for (size_t i = 0; i + 2 < order.size(); i += 3) {
    int32_t* r = &pc.rows[(i / 3) * 2];
    uint32_t i0 = order[i], i1 = order[i + 1], i2 = order[i + 2];
    r[0] = INT32_MIN;   // clipped or cut triangles: always looked at
    r[1] = INT32_MAX;
    if (i0 == UINT32_MAX || i1 == UINT32_MAX || i2 == UINT32_MAX || !pc.inside[i0] || !pc.inside[i1] || !pc.inside[i2]) continue;
    int64_t minY = std::min({pc.sv[i0].Y, pc.sv[i1].Y, pc.sv[i2].Y}), maxY = std::max({pc.sv[i0].Y, pc.sv[i1].Y, pc.sv[i2].Y});
    r[0] = static_cast<int32_t>(std::clamp<int64_t>((minY >> 8) - 1, INT32_MIN, INT32_MAX));
    r[1] = static_cast<int32_t>(std::clamp<int64_t>((maxY >> 8) + 2, INT32_MIN, INT32_MAX));
  }
}

// The general way: every primitive in order, in bands of rows on the pool when the draw is
// large; returns the triangles the span loop drew.
uint64_t DrawPrimitives(TilePool& pool, const Setup& s, const std::vector<ShadedVertex>& verts,
                        const std::vector<uint32_t>& order, Topology topology, const Rasterizer::ShadeRange* lazy) {
  if (lazy) ShadeAll(pool, order.size(), *lazy);
  thread_local ProjectedCache cacheOfThisThread;
  ProjectedCache& pc = cacheOfThisThread;   // the workers must see this thread's cache
  ProjectVertices(pool, s, verts, order, topology, pc);
  // Large draws are split into bands of rows, one per thread; each band runs every primitive
  // in order over its own pixels, so the result does not depend on the thread count. Sprite
  // triangles among them take the span loop; other pixels run the pixel stage.
  const int32_t rows = s.cy1 - s.cy0;
  const int bands = pool.Threads() < 2 || rows < 64 ? 1 : pool.Bands(rows, EstimatePixels(s, verts, order) * (s.fastOk || s.flatOk ? 1.0 : TilePool::kWorkPerShadedPixel));
  pc.rows.clear();
  if (bands > 1 && topology == Topology::TriangleList && s.raster.fillMode == FillMode::Solid) NoteTriangleRows(order, pc);
  return DrawInBands(pool, s, bands, [&](Setup& band) { RunPrimitives(band, verts, order, topology, pc); });
}

}  // namespace

}  // namespace hostgfx::raster

namespace hostgfx {

void Rasterizer::DrawShaded(DeviceContext& ctx, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order,
                            Topology topology, int nvar, const ShadeRange* lazy, const SpriteStream* sprite) {
  using namespace raster;
  const PipelineState& st = ctx.State();
  Setup s;
  s.nvar = nvar;
  uint32_t w = 0, h = 0;
  if (!BindTargets(st, s, &w, &h)) return;   // nothing bound to draw into
  if (!ClipRectangle(st, w, h, s)) return;
  BindShaderInputs(st, s);
  ChooseSpritePath(ctx.fastPaths_, s);
  ChoosePixelRows(s);
  Clear_WriteSampled(st);
  TilePool& pool = TilePool::Get();
  if (TakesRectangleRecords(s, topology, order.size())) {
    // Settles the target's pending clear itself, once it knows what the draw covers, and
    // marks what its records draw.
    ctx.fastTriangles_ += DrawRectangleRecords(pool, s, verts, order, lazy, lazy ? sprite : nullptr);
    Raster_MarkTargetsDrawn(s, 1);
  } else {
    Raster_WriteTargetClears(s);
    Raster_MarkTargetsDrawn(s);
    ctx.fastTriangles_ += DrawPrimitives(pool, s, verts, order, topology, lazy);
  }
}

}  // namespace hostgfx
