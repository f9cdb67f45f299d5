// Runs lowered bytecode over a register file of L lanes: each instruction reads, works out
// and writes every lane of a component at once. Vertex stages run one vertex in lane 0 of
// four; pixel stages a 2x2 quad in four lanes, or a row of quads in kRowLanes (the top row
// of pixels in the first half of the lanes, the bottom row in the second), in lockstep,
// with lane masks for flow control, helper lanes for derivatives and discard per lane. A
// lane gives the same bits whichever width it runs in. IEEE single precision; mad is a
// multiply then an add.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "Host/Graphics/Host_GraphicsDxbcProgram.h"

namespace hostgfx {

namespace {
constexpr uint32_t kStepBudget = kDxbcStepBudget;


inline float F(uint32_t u) { float f; std::memcpy(&f, &u, 4); return f; }
inline uint32_t U(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; }
inline float Sat(float f) { return f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f; }   // NaN gives 0
inline float Min(float a, float b) { return a != a ? b : b != b ? a : (a < b ? a : b); }
inline float Max(float a, float b) { return a != a ? b : b != b ? a : (a > b ? a : b); }
inline int32_t ToInt(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}
inline uint32_t ToUint(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(f);
}
inline int32_t I(uint32_t u) { return static_cast<int32_t>(u); }

// r[k][l] = fn(k, l) for the components k in m, every lane l.
template <int L, class Fn>
inline void Each(uint8_t m, uint32_t (*r)[L], Fn fn) {
  for (int k = 0; k < 4; ++k) {
    if (!((m >> k) & 1)) continue;
    for (int l = 0; l < L; ++l) r[k][l] = fn(k, l);
  }
}

template <int L>
struct Invocation {
  using Lanes = uint32_t[L];
  static constexpr uint64_t kAll = L == 64 ? ~0ull : (1ull << L) - 1;
  const DxProgram& p;
  const DxLanes& q;
  const ShaderEnv& env;
  int lanes;                 // 1 for a vertex, L for pixels
  uint32_t* f;               // the register file: slot s is f[L s .. L s + L - 1]
  uint64_t discard = 0;

  // Pixel i (0 1 / 2 3) of quad q.
  static constexpr int Lane(int q, int i) { return (i >> 1) * (L / 2) + 2 * q + (i & 1); }

  // Points v[c] at the lanes of component c of a source; values not held in the file as they
  // are read go through scratch (only the components in need are read from there).
  inline void Fetch(const DxSrc& s, const uint32_t* v[4], Lanes* scratch, uint8_t need = 0xF) const {
    if (s.kind == SRC_LANES && L == 4) {
      for (int c = 0; c < 4; ++c) v[c] = s.lanes[c];
    } else if (s.kind == SRC_LANES) {
      for (int c = 0; c < 4; ++c) {
        v[c] = scratch[c];
        if (!((need >> c) & 1)) continue;
        const uint32_t x = s.lanes[c][0];
        for (int l = 0; l < L; ++l) scratch[c][l] = x;
      }
    } else if (s.kind == SRC_FILE && !s.abs && !s.neg) {
      for (int c = 0; c < 4; ++c) v[c] = f + L * s.slot[c];
    } else {
      FetchModified(s, v, scratch, need);
    }
  }

  // A word read with the source's abs and neg applied.
  static uint32_t Modify(const DxSrc& s, uint32_t x) {
    if (s.intMod) {
      if (s.abs && I(x) < 0) x = 0u - x;
      if (s.neg) x = 0u - x;
    } else {
      if (s.abs) x &= 0x7FFFFFFFu;
      if (s.neg) x ^= 0x80000000u;
    }
    return x;
  }

  void FetchModified(const DxSrc& s, const uint32_t* v[4], Lanes* scratch, uint8_t need) const {
    switch (s.kind) {
      case SRC_FILE:
        for (int c = 0; c < 4; ++c)
          if ((need >> c) & 1) std::memcpy(scratch[c], f + L * s.slot[c], 4 * L);
        break;
      case SRC_CB:
        if (s.relSlot < 0) {
          uint32_t row[4] = {0, 0, 0, 0};
          const uint8_t* cb = p.vertex ? env.vsCB[s.reg] : env.psCB[s.reg];
          const uint32_t size = p.vertex ? env.vsCBSize[s.reg] : env.psCBSize[s.reg];
          const uint64_t at = 16ull * s.elem;
          if (cb && at + 16 <= size) std::memcpy(row, cb + at, 16);
          for (int c = 0; c < 4; ++c)
            if ((need >> c) & 1)
              for (int l = 0; l < L; ++l) scratch[c][l] = row[s.swz[c]];
          break;
        }
        Gather(s, scratch);
        break;
      default: Gather(s, scratch); break;
    }
    if (s.abs || s.neg) {
      for (int c = 0; c < 4; ++c)
        for (int l = 0; l < L && ((need >> c) & 1); ++l) scratch[c][l] = Modify(s, scratch[c][l]);
    }
    for (int c = 0; c < 4; ++c) v[c] = scratch[c];
  }

  // A source whose index may differ per lane; outside its range it reads zeros.
  void Gather(const DxSrc& s, Lanes* out) const {
    for (int l = 0; l < L; ++l) {
      const uint32_t rel = s.relSlot >= 0 ? f[L * s.relSlot + l] : 0;
      uint32_t row[4] = {0, 0, 0, 0};
      if (s.kind == SRC_ARRAY) {
        const DxProgram::Array& a = p.arrays[s.reg];
        const uint32_t e = s.elem + rel;
        if (e < a.size)
          for (int c = 0; c < 4; ++c) row[c] = f[L * (q.xSlot + 4 * (a.base + e) + c) + l];
      } else if (s.kind == SRC_CB) {
        const uint8_t* cb = p.vertex ? env.vsCB[s.reg] : env.psCB[s.reg];
        const uint32_t size = p.vertex ? env.vsCBSize[s.reg] : env.psCBSize[s.reg];
        const uint64_t at = 16ull * (static_cast<uint64_t>(s.elem) + rel);
        if (cb && at + 16 <= size) std::memcpy(row, cb + at, 16);
      } else {
        const uint64_t at = 4ull * (static_cast<uint64_t>(s.elem) + rel);
        if (at + 4 <= p.icb.size()) std::memcpy(row, p.icb.data() + at, 16);
      }
      for (int c = 0; c < 4; ++c) out[c][l] = row[s.swz[c]];
    }
  }

  // Writes the components of d's mask in the lanes of exec (only those lanes of r are read).
  void Store(const DxDst& d, Lanes* r, uint64_t exec, bool saturate) {
    if (d.kind == DST_NONE || !exec) return;
    if (saturate) {
      for (int c = 0; c < 4; ++c)
        if ((d.mask >> c) & 1)
          for (int l = 0; l < L; ++l)
            if ((exec >> l) & 1) r[c][l] = U(Sat(F(r[c][l])));
    }
    if (d.kind == DST_FILE) {
      for (int c = 0; c < 4; ++c) {
        if (!((d.mask >> c) & 1)) continue;
        uint32_t* out = f + L * (d.slot + c);
        if (exec == kAll) {
          std::memcpy(out, r[c], 4 * L);
        } else {
          for (int l = 0; l < L; ++l)
            if ((exec >> l) & 1) out[l] = r[c][l];
        }
      }
      return;
    }
    const DxProgram::Array& a = p.arrays[d.reg];
    for (int l = 0; l < L; ++l) {
      if (!((exec >> l) & 1)) continue;
      const uint32_t e = d.elem + (d.relSlot >= 0 ? f[L * d.relSlot + l] : 0);
      if (e >= a.size) continue;
      for (int c = 0; c < 4; ++c)
        if ((d.mask >> c) & 1) f[L * (q.xSlot + 4 * (a.base + e) + c) + l] = r[c][l];
    }
  }

  // Lanes of mask where the first source's x passes the instruction's zero test.
  uint64_t Test(const DxOp& in, uint64_t mask) const {
    const DxSrc& s = in.src[0];
    if (s.kind == SRC_LANES || (s.kind == SRC_CB && s.relSlot < 0)) {
      // The same in every lane (a constant, a uniform): tested once.
      uint32_t x = s.lanes[0][0];
      if (s.kind == SRC_CB) {
        uint32_t row[4] = {0, 0, 0, 0};
        const uint8_t* cb = p.vertex ? env.vsCB[s.reg] : env.psCB[s.reg];
        const uint32_t size = p.vertex ? env.vsCBSize[s.reg] : env.psCBSize[s.reg];
        if (cb && 16ull * s.elem + 16 <= size) std::memcpy(row, cb + 16ull * s.elem, 16);
        x = Modify(s, row[s.swz[0]]);
      }
      return (in.nonzero ? x != 0 : x == 0) ? mask : 0;
    }
    Lanes scratch[4];
    const uint32_t* v[4];
    Fetch(s, v, scratch, 1);
    uint64_t zero = 0;   // lanes whose x is 0, four at a time
    for (int l = 0; l < L; l += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[0] + l));
      zero |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, _mm_setzero_si128())))) << l;
    }
    return (in.nonzero ? ~zero : zero) & mask;
  }

  void Alu(const DxOp& in, uint64_t exec);
  void Texel(const DxOp& in, const uint32_t* const* a, uint64_t exec, Lanes* r) const;
  void Sample(const DxOp& in, uint64_t mask);
  void Derivative(const DxOp& in, uint64_t mask);
  void Run(uint64_t live);
};

template <int L>
void Invocation<L>::Alu(const DxOp& in, uint64_t exec) {
  Lanes sa[4], sb[4], sc[4], scratch[4];
  // Every lane runs: the result goes straight to its slots (components are consecutive).
  const bool direct = in.direct && exec == kAll;
  Lanes* r = direct ? reinterpret_cast<Lanes*>(f + L * in.dst[0].slot) : scratch;
  const uint32_t *a[4] = {}, *b[4] = {}, *c[4] = {};
  // Component k of the result reads component k of the sources, but for these.
  const bool crosses = in.op == OP_DP2 || in.op == OP_DP3 || in.op == OP_DP4 || in.op == OP_SINCOS || in.op == OP_LD ||
                       in.op == OP_RESINFO;
  const uint8_t need = crosses ? 0xF : in.comps;
  if (in.nsrc > 0) Fetch(in.src[0], a, sa, need);
  if (in.nsrc > 1) Fetch(in.src[1], b, sb, need);
  if (in.nsrc > 2) Fetch(in.src[2], c, sc, need);
  const uint8_t m = in.comps;
  switch (in.op) {
    case OP_MOV: Each(m, r, [&](int k, int l) { return a[k][l]; }); break;
    case OP_MOVC: Each(m, r, [&](int k, int l) { return a[k][l] ? b[k][l] : c[k][l]; }); break;
    case OP_ADD: Each(m, r, [&](int k, int l) { return U(F(a[k][l]) + F(b[k][l])); }); break;
    case OP_MUL: Each(m, r, [&](int k, int l) { return U(F(a[k][l]) * F(b[k][l])); }); break;
    case OP_MAD: Each(m, r, [&](int k, int l) { float x = F(a[k][l]) * F(b[k][l]); return U(x + F(c[k][l])); }); break;
    case OP_DIV: Each(m, r, [&](int k, int l) { return U(F(a[k][l]) / F(b[k][l])); }); break;
    case OP_MIN: Each(m, r, [&](int k, int l) { return U(Min(F(a[k][l]), F(b[k][l]))); }); break;
    case OP_MAX: Each(m, r, [&](int k, int l) { return U(Max(F(a[k][l]), F(b[k][l]))); }); break;
    case OP_DP2: case OP_DP3: case OP_DP4: {
      const int n = in.op == OP_DP2 ? 2 : in.op == OP_DP3 ? 3 : 4;
      float s[L];
      for (int l = 0; l < L; ++l) s[l] = F(a[0][l]) * F(b[0][l]);
      for (int k = 1; k < n; ++k)
        for (int l = 0; l < L; ++l) s[l] = s[l] + F(a[k][l]) * F(b[k][l]);
      Each(m, r, [&](int, int l) { return U(s[l]); });
      break;
    }
    case OP_FRC: Each(m, r, [&](int k, int l) { float x = F(a[k][l]); return U(x - std::floor(x)); }); break;
    case OP_ROUND_NE: Each(m, r, [&](int k, int l) { return U(std::nearbyint(F(a[k][l]))); }); break;
    case OP_ROUND_NI: Each(m, r, [&](int k, int l) { return U(std::floor(F(a[k][l]))); }); break;
    case OP_ROUND_PI: Each(m, r, [&](int k, int l) { return U(std::ceil(F(a[k][l]))); }); break;
    case OP_ROUND_Z: Each(m, r, [&](int k, int l) { return U(std::trunc(F(a[k][l]))); }); break;
    case OP_RSQ: Each(m, r, [&](int k, int l) { return U(1.0f / std::sqrt(F(a[k][l]))); }); break;
    case OP_SQRT: Each(m, r, [&](int k, int l) { return U(std::sqrt(F(a[k][l]))); }); break;
    case OP_EXP: Each(m, r, [&](int k, int l) { return U(std::exp2(F(a[k][l]))); }); break;
    case OP_LOG: Each(m, r, [&](int k, int l) { return U(std::log2(F(a[k][l]))); }); break;
    case OP_LT: Each(m, r, [&](int k, int l) { return F(a[k][l]) < F(b[k][l]) ? ~0u : 0u; }); break;
    case OP_GE: Each(m, r, [&](int k, int l) { return F(a[k][l]) >= F(b[k][l]) ? ~0u : 0u; }); break;
    case OP_EQ: Each(m, r, [&](int k, int l) { return F(a[k][l]) == F(b[k][l]) ? ~0u : 0u; }); break;
    case OP_NE: Each(m, r, [&](int k, int l) { return F(a[k][l]) != F(b[k][l]) ? ~0u : 0u; }); break;
    case OP_AND: Each(m, r, [&](int k, int l) { return a[k][l] & b[k][l]; }); break;
    case OP_OR: Each(m, r, [&](int k, int l) { return a[k][l] | b[k][l]; }); break;
    case OP_XOR: Each(m, r, [&](int k, int l) { return a[k][l] ^ b[k][l]; }); break;
    case OP_NOT: Each(m, r, [&](int k, int l) { return ~a[k][l]; }); break;
    case OP_IADD: Each(m, r, [&](int k, int l) { return a[k][l] + b[k][l]; }); break;
    case OP_INEG: Each(m, r, [&](int k, int l) { return 0u - a[k][l]; }); break;
    case OP_ISHL: Each(m, r, [&](int k, int l) { return a[k][l] << (b[k][l] & 31); }); break;
    case OP_ISHR: Each(m, r, [&](int k, int l) { return static_cast<uint32_t>(I(a[k][l]) >> (b[k][l] & 31)); }); break;
    case OP_USHR: Each(m, r, [&](int k, int l) { return a[k][l] >> (b[k][l] & 31); }); break;
    case OP_ILT: Each(m, r, [&](int k, int l) { return I(a[k][l]) < I(b[k][l]) ? ~0u : 0u; }); break;
    case OP_IGE: Each(m, r, [&](int k, int l) { return I(a[k][l]) >= I(b[k][l]) ? ~0u : 0u; }); break;
    case OP_IEQ: Each(m, r, [&](int k, int l) { return a[k][l] == b[k][l] ? ~0u : 0u; }); break;
    case OP_INE: Each(m, r, [&](int k, int l) { return a[k][l] != b[k][l] ? ~0u : 0u; }); break;
    case OP_ULT: Each(m, r, [&](int k, int l) { return a[k][l] < b[k][l] ? ~0u : 0u; }); break;
    case OP_UGE: Each(m, r, [&](int k, int l) { return a[k][l] >= b[k][l] ? ~0u : 0u; }); break;
    case OP_IMIN: Each(m, r, [&](int k, int l) { return I(a[k][l]) < I(b[k][l]) ? a[k][l] : b[k][l]; }); break;
    case OP_IMAX: Each(m, r, [&](int k, int l) { return I(a[k][l]) > I(b[k][l]) ? a[k][l] : b[k][l]; }); break;
    case OP_UMIN: Each(m, r, [&](int k, int l) { return a[k][l] < b[k][l] ? a[k][l] : b[k][l]; }); break;
    case OP_UMAX: Each(m, r, [&](int k, int l) { return a[k][l] > b[k][l] ? a[k][l] : b[k][l]; }); break;
    case OP_FTOI: Each(m, r, [&](int k, int l) { return static_cast<uint32_t>(ToInt(F(a[k][l]))); }); break;
    case OP_FTOU: Each(m, r, [&](int k, int l) { return ToUint(F(a[k][l])); }); break;
    case OP_ITOF: Each(m, r, [&](int k, int l) { return U(static_cast<float>(I(a[k][l]))); }); break;
    case OP_UTOF: Each(m, r, [&](int k, int l) { return U(static_cast<float>(a[k][l])); }); break;
    case OP_SINCOS: {
      Lanes co[4];
      Each(m, r, [&](int k, int l) { return U(std::sin(F(a[k][l]))); });
      Each(in.dst[1].mask, co, [&](int k, int l) { return U(std::cos(F(a[k][l]))); });
      Store(in.dst[0], r, exec, in.saturate);
      Store(in.dst[1], co, exec, in.saturate);
      return;
    }
    case OP_LD: case OP_RESINFO: Texel(in, a, exec, r); break;
    default: return;
  }
  if (!direct) Store(in.dst[0], r, exec, in.saturate);
}

// ld and resinfo, lane by lane: ld reads texel (x, y) of level z unfiltered (outside the
// texture: zeros); resinfo gives the size of level x and the level count.
template <int L>
void Invocation<L>::Texel(const DxOp& in, const uint32_t* const* a, uint64_t exec, Lanes* r) const {
  const ShaderResourceView* v = env.srv[in.tex];
  for (int l = 0; l < lanes; ++l) {
    if (!((exec >> l) & 1)) continue;
    if (in.op == OP_LD) {
      float texel[4] = {0, 0, 0, 0};
      if (v && v->texture) {
        const Texture2D* tex = v->texture.get();
        const uint32_t x = a[0][l], y = a[1][l], z = a[2][l];
        const uint32_t level = v->mostDetailed + z;
        if (z < (v->mipCount ? v->mipCount : 1) && level < tex->levels.size() && x < tex->MipWidth(level) &&
            y < tex->MipHeight(level))
          DecodeTexel(tex->desc.format,
                      tex->Pixels(level) + (static_cast<size_t>(y) * tex->MipWidth(level) + x) * FormatBytes(tex->desc.format),
                      texel);
      }
      for (int k = 0; k < 4; ++k) r[k][l] = U(texel[in.texSwz[k]]);
      continue;
    }
    uint32_t info[4] = {0, 0, 0, 0};
    if (v && v->texture) {
      const Texture2D* tex = v->texture.get();
      const uint32_t levels = v->mipCount ? v->mipCount : 1;
      if (a[0][l] < levels) {
        info[0] = tex->MipWidth(v->mostDetailed + a[0][l]);
        info[1] = tex->MipHeight(v->mostDetailed + a[0][l]);
      }
      info[3] = levels;
    }
    const uint32_t mode = in.flags & 3;   // 0 float, 1 reciprocal float, 2 uint
    float fi[4];
    for (int k = 0; k < 4; ++k) {
      fi[k] = static_cast<float>(info[k]);
      if (mode == 1 && k < 3) fi[k] = 1.0f / fi[k];
    }
    for (int k = 0; k < 4; ++k) r[k][l] = mode == 2 ? info[in.texSwz[k]] : U(fi[in.texSwz[k]]);
    if (mode == 1) r[3][l] = U(static_cast<float>(info[in.texSwz[3]]));
  }
}

// The texel words of four lanes at once, when every coordinate is an ordinary number whose
// texel lies inside the level or wraps by a mask: PointSampler::Texel's arithmetic in vector
// registers. False sends the lanes one by one.
inline bool PointTexels4(const PointSampler& p, const uint32_t* u, const uint32_t* v, uint32_t out[4]) {
  const __m128 fu = _mm_mul_ps(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), _mm_set1_ps(p.fw));
  const __m128 fv = _mm_mul_ps(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), _mm_set1_ps(p.fh));
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), lim = _mm_set1_ps(1.0e9f);
  const __m128 ordinary = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(fu, absMask), lim), _mm_cmple_ps(_mm_and_ps(fv, absMask), lim));
  if (_mm_movemask_ps(ordinary) != 0xF) return false;   // NaN or saturated: as Floor does, lane by lane
  auto floorInt = [](__m128 f) {
    const __m128i i = _mm_cvttps_epi32(f);
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), f)));   // -1 where truncation went up
  };
  __m128i x = floorInt(fu), y = floorInt(fv);
  auto inside = [](__m128i c, int32_t n) {
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(c, _mm_set1_epi32(-1)), _mm_cmplt_epi32(c, _mm_set1_epi32(n)))) == 0xFFFF;
  };
  if (!inside(x, p.w)) {
    if (p.wrapW < 0) return false;
    x = _mm_and_si128(x, _mm_set1_epi32(p.wrapW));
  }
  if (!inside(y, p.h)) {
    if (p.wrapH < 0) return false;
    y = _mm_and_si128(y, _mm_set1_epi32(p.wrapH));
  }
  alignas(16) int32_t xs[4], ys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
  _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
  for (int i = 0; i < 4; ++i)
    std::memcpy(&out[i], p.pixels + (static_cast<size_t>(ys[i]) * static_cast<size_t>(p.w) + static_cast<size_t>(xs[i])) * 4, 4);
  return true;
}

template <int L>
void Invocation<L>::Sample(const DxOp& in, uint64_t mask) {
  Lanes su[4], sl[4], sm[4], scratch[4];
  const uint32_t *uv[4], *lodv[4], *by[4] = {};
  Fetch(in.src[0], uv, su, 0x3);
  // Every lane runs: texels go straight to their slots (each lane reads its coordinates
  // before its result is written).
  const bool direct = in.direct && mask == kAll;
  Lanes* r = direct ? reinterpret_cast<Lanes*>(f + L * in.dst[0].slot) : scratch;
  if (in.mulBy >= 0) Fetch(q.fused[in.mulBy], by, sm, in.comps);
  // The folded mul: r x by, component by component as the mul works it out.
  auto times = [&](int l) {
    if (in.mulBy < 0) return;
    for (int k = 0; k < 4; ++k)
      if ((in.comps >> k) & 1) r[k][l] = U(F(r[k][l]) * F(by[k][l]));
  };
  const ShaderResourceView* view = env.srv[in.tex];
  const SamplerDesc* smp = env.sampler[in.smp];
  static const SamplerDesc kDefault;
  const SamplerDesc* s = smp ? smp : &kDefault;
  PointSampler point;
  if (point.Prepare(view, s)) {
    // One level, point either side of it: the level of detail picks nothing.
    const bool plain = in.texSwz[0] == 0 && in.texSwz[1] == 1 && in.texSwz[2] == 2 && in.texSwz[3] == 3;
    const int red = point.bgra ? 2 : 0, blue = 2 - red;
    for (int l = 0; l < lanes; ++l) {
      if (!((mask >> l) & 1)) continue;
      alignas(16) uint32_t words[4];
      if (plain && l % 4 == 0 && l + 4 <= lanes && PointTexels4(point, uv[0] + l, uv[1] + l, words)) {
        // Bytes to floats as kUnormToFloat holds them: c x (1/255).
        const __m128i w4 = _mm_load_si128(reinterpret_cast<const __m128i*>(words)), bytes = _mm_set1_epi32(0xFF);
        const int at[4] = {red, 1, blue, 3};
        for (int k = 0; k < 4; ++k) {
          __m128 c = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w4, 8 * at[k]), bytes)), _mm_set1_ps(kUnormScale));
          if (in.mulBy >= 0) c = _mm_mul_ps(c, _mm_loadu_ps(reinterpret_cast<const float*>(by[k] + l)));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(r[k] + l), _mm_castps_si128(c));
        }
        l += 3;   // the four lanes are written (those outside mask are not stored)
        continue;
      }
      const uint8_t* p = point.Texel(F(uv[0][l]), F(uv[1][l]));
      if (p && plain) {
        r[0][l] = U(kUnormToFloat[p[red]]);
        r[1][l] = U(kUnormToFloat[p[1]]);
        r[2][l] = U(kUnormToFloat[p[blue]]);
        r[3][l] = U(kUnormToFloat[p[3]]);
        times(l);
        continue;
      }
      float texel[4];
      point.Sample(F(uv[0][l]), F(uv[1][l]), texel);
      for (int k = 0; k < 4; ++k) r[k][l] = U(texel[in.texSwz[k]]);
      times(l);
    }
    if (!direct) Store(in.dst[0], r, mask, in.saturate);
    return;
  }
  if (in.op != OP_SAMPLE) Fetch(in.src[3], lodv, sl, 0x1);
  const bool pixel = lanes >= 4;   // quads: derivatives are taken in each
  const bool lodMatters = SampleLodMatters(view, s);
  for (int qd = 0; qd < (pixel ? L / 4 : 1); ++qd) {
    const int tl = Lane(qd, 0), tr = Lane(qd, 1), bl = Lane(qd, 2);
    const uint64_t quadMask = pixel ? mask & ((3ull << tl) | (3ull << bl)) : mask & 1;
    if (!quadMask) continue;
    // Derivatives of the quad, taken across its top row and left column.
    float d[4] = {0, 0, 0, 0};
    if (pixel) {
      d[0] = F(uv[0][tr]) - F(uv[0][tl]);
      d[1] = F(uv[1][tr]) - F(uv[1][tl]);
      d[2] = F(uv[0][bl]) - F(uv[0][tl]);
      d[3] = F(uv[1][bl]) - F(uv[1][tl]);
    }
    // The quad shares its derivatives, so its level of detail is worked out once (as
    // SampleTexture would for each pixel).
    float quadLod = 0.0f;
    const bool perQuad = in.op == OP_SAMPLE && pixel;
    if (perQuad && lodMatters) {
      const float w0 = static_cast<float>(view->texture->MipWidth(view->mostDetailed));
      const float h0 = static_cast<float>(view->texture->MipHeight(view->mostDetailed));
      quadLod = ComputeLod(d[0] * w0, d[1] * h0, d[2] * w0, d[3] * h0) + s->MipLODBias;
    }
    for (int i = 0; i < (pixel ? 4 : 1); ++i) {
      const int l = Lane(qd, i);
      if (!((mask >> l) & 1)) continue;
      float texel[4];
      const float u = F(uv[0][l]), v = F(uv[1][l]);
      if (perQuad) {
        SampleTextureLod(view, s, u, v, quadLod, texel);
      } else {
        float lod = in.op != OP_SAMPLE ? F(lodv[0][l]) : 0.0f;
        if (in.op == OP_SAMPLE_B && pixel && view) {
          const float w0 = static_cast<float>(view->texture->MipWidth(view->mostDetailed));
          const float h0 = static_cast<float>(view->texture->MipHeight(view->mostDetailed));
          lod += ComputeLod(d[0] * w0, d[1] * h0, d[2] * w0, d[3] * h0);
        }
        SampleTextureLod(view, s, u, v, lod + s->MipLODBias, texel);
      }
      for (int k = 0; k < 4; ++k) r[k][l] = U(texel[in.texSwz[k]]);
      times(l);
    }
  }
  if (!direct) Store(in.dst[0], r, mask, in.saturate);
}

template <int L>
void Invocation<L>::Derivative(const DxOp& in, uint64_t mask) {
  Lanes sv[4], r[4] = {};
  const uint32_t* v[4];
  Fetch(in.src[0], v, sv, in.comps);
  if (lanes >= 4) {
    for (int l = 0; l < L; ++l) {
      // Across the pixel's row of its quad, or down its column.
      const int a = in.op == OP_DERIV_RTX ? l & ~1 : l & (L / 2 - 1), b = in.op == OP_DERIV_RTX ? a + 1 : a + L / 2;
      for (int k = 0; k < 4; ++k)
        if ((in.comps >> k) & 1) r[k][l] = U(F(v[k][b]) - F(v[k][a]));
    }
  }
  Store(in.dst[0], r, mask, in.saturate);
}

template <int L>
void Invocation<L>::Run(uint64_t live) {
  struct Frame { bool loop; uint64_t saved, cond, brk, cont; bool inElse; };
  Frame stack[64];
  int depth = 0;
  uint64_t mask = live, dead = 0;
  auto loopKilled = [&]() -> uint64_t {
    for (int i = depth - 1; i >= 0; --i)
      if (stack[i].loop) return stack[i].brk | stack[i].cont;
    return 0;
  };
  auto innermostLoop = [&]() -> Frame* {
    for (int i = depth - 1; i >= 0; --i)
      if (stack[i].loop) return &stack[i];
    return nullptr;
  };
  const auto& code = q.code;
  const int32_t n = static_cast<int32_t>(code.size());
  uint32_t steps = 0;
  int32_t pc = 0;
  while (pc < n) {
    if (++steps > kStepBudget) return;
    const DxOp& in = code[pc];
    int32_t next = pc + 1;
    switch (in.op) {
      case OP_IF: {
        const uint64_t c = Test(in, mask);
        if (depth == 64) return;
        stack[depth++] = {false, mask, c, 0, 0, false};
        mask = c;
        if (!mask) next = in.target;   // the else (which runs) or the endif
        break;
      }
      case OP_ELSE: {
        Frame& f = stack[depth - 1];
        f.inElse = true;
        mask = f.saved & ~f.cond & ~dead & ~loopKilled();
        if (!mask) next = in.target;
        break;
      }
      case OP_ENDIF: {
        const Frame f = stack[--depth];
        mask = f.saved & ~dead & ~loopKilled();
        break;
      }
      case OP_LOOP:
        if (depth == 64) return;
        stack[depth++] = {true, mask, 0, 0, 0, false};
        if (!mask) {
          --depth;
          next = in.target;
        }
        break;
      case OP_ENDLOOP: {
        Frame& f = stack[depth - 1];
        f.cont = 0;
        mask = f.saved & ~f.brk & ~dead;
        if (mask) {
          next = in.target;
        } else {
          mask = f.saved & ~dead;
          --depth;
        }
        break;
      }
      case OP_BREAK: case OP_CONTINUE: case OP_BREAKC: case OP_CONTINUEC: {
        const uint64_t c = in.op == OP_BREAKC || in.op == OP_CONTINUEC ? Test(in, mask) : mask;
        Frame* f = innermostLoop();
        if (in.op == OP_BREAK || in.op == OP_BREAKC) f->brk |= c;
        else f->cont |= c;
        mask &= ~c;
        break;
      }
      case OP_RET: case OP_RETC: {
        const uint64_t c = in.op == OP_RETC ? Test(in, mask) : mask;
        dead |= c;
        mask &= ~c;
        break;
      }
      case OP_DISCARD: discard |= Test(in, mask); break;
      case OP_NOP: break;
      case OP_SAMPLE: case OP_SAMPLE_L: case OP_SAMPLE_B: Sample(in, mask); break;
      case OP_DERIV_RTX: case OP_DERIV_RTY: Derivative(in, mask); break;
      default: Alu(in, mask); break;
    }
    // No lane left in this block: go to where some may come back.
    if (!mask && in.op != OP_IF && in.op != OP_ELSE && in.op != OP_LOOP) {
      if (depth == 0) return;
      const Frame& f = stack[depth - 1];
      if (f.loop) {
        // To the endloop of the innermost block, found by scanning forward.
        int32_t level = 0, k = next;
        for (; k < n; ++k) {
          const uint16_t op = code[k].op;
          if (op == OP_LOOP || op == OP_IF) ++level;
          else if (op == OP_ENDIF) --level;
          else if (op == OP_ENDLOOP) {
            if (level == 0) break;
            --level;
          }
        }
        next = k;
      } else {
        int32_t level = 0, k = next;
        for (; k < n; ++k) {
          const uint16_t op = code[k].op;
          if (op == OP_LOOP || op == OP_IF) ++level;
          else if (op == OP_ENDLOOP) --level;
          else if (op == OP_ENDIF || (op == OP_ELSE && !f.inElse)) {
            if (level == 0) break;
            if (op == OP_ENDIF) --level;
          }
        }
        next = k;
      }
    }
    pc = next;
  }
}

// The register file of this thread for a new invocation of L lanes: slots [0, keepFrom) and
// [keepTo, slots) zeroed; the caller fills the ones between.
uint32_t* FreshFile(int lanes, uint32_t slots, uint32_t keepFrom, uint32_t keepTo) {
  thread_local std::vector<uint32_t> file;
  const size_t L = static_cast<size_t>(lanes);
  const size_t words = L * static_cast<size_t>(slots);
  if (file.size() < words + L) file.resize(words + L);
  std::memset(file.data(), 0, 4 * L * static_cast<size_t>(keepFrom));
  std::memset(file.data() + L * static_cast<size_t>(keepTo), 0, 4 * L * static_cast<size_t>(slots - keepTo));
  return file.data();
}

// The same for a pixel stage: only the slots the program may read unwritten are zeroed (what
// an earlier invocation left in the others is never read).
uint32_t* FreshPixelFile(int lanes, const DxLanes& q) {
  uint32_t* f = FreshFile(lanes, q.slots, 0, q.slots);
  const size_t L = static_cast<size_t>(lanes);
  for (const auto& [from, to] : q.zeroRuns) std::memset(f + L * from, 0, 4 * L * (to - from));
  return f;
}

// Whether every lane of a pixel stage gives the same bits run in a row of quads as in its own
// quad: no loops (so no invocation meets the step budget, which counts the instructions of
// the whole group) and no nesting as deep as the flow stack.
bool RunsInRows(const DxProgram& p) {
  if (p.vertex || p.code.size() >= kStepBudget) return false;
  int depth = 0;
  for (const DxInst& in : p.code) {
    if (in.op == OP_LOOP) return false;
    if (in.op == OP_IF && ++depth >= 64) return false;
    if (in.op == OP_ENDIF) --depth;
  }
  return true;
}

class DxbcProgram final : public ShaderProgram {
 public:
  explicit DxbcProgram(DxProgram p) : p_(std::move(p)), q_(Dxbc_Lower(p_)) {
    rows_ = RunsInRows(p_);
    // The varyings a pixel stage reads: input slots named by a source, but the position's.
    const uint32_t passed = 4 * std::min<uint32_t>(q_.inRegs, kDxbcVaryingRegisters);
    std::vector<const DxSrc*> sources;
    for (const DxOp& op : q_.code)
      for (int k = 0; k < op.nsrc; ++k) sources.push_back(&op.src[k]);
    for (const DxSrc& src : q_.fused) sources.push_back(&src);
    for (const DxSrc* read : sources) {
        const DxSrc& src = *read;
        if (src.kind != SRC_FILE) continue;
        for (uint32_t slot : src.slot) {
          if (slot < q_.vSlot || slot >= q_.vSlot + passed) continue;
          const uint32_t v = slot - q_.vSlot;
          if (p_.positionIn < 0 || v / 4 != static_cast<uint32_t>(p_.positionIn)) rowInputs_.varyings |= 1u << v;
        }
      }
    rowInputs_.position = p_.positionIn >= 0;
  }
  std::vector<ShaderInput> Inputs() const override { return p_.inputs; }
  int VaryingCount() const override { return 4 * p_.varyingRegs; }

  void RunVertex(const ShaderEnv& env, const float (*inputs)[4], float pos[4], float* varyings) const override {
    uint32_t* f = FreshFile(4, q_.slots, q_.slots, q_.slots);
    for (size_t i = 0; i < p_.inputRegs.size(); ++i)
      for (int c = 0; c < 4; ++c) std::memcpy(f + 4 * (q_.vSlot + 4 * p_.inputRegs[i] + c), &inputs[i][c], 4);
    Invocation<4> inv{p_, q_, env, 1, f};
    inv.Run(1);
    auto out = [&](uint32_t reg, float* to) {
      for (int c = 0; c < 4; ++c) std::memcpy(to + c, f + 4 * (q_.oSlot + 4 * reg + c), 4);
    };
    out(static_cast<uint32_t>(p_.positionOut), pos);
    for (int r = 0; r < p_.varyingRegs; ++r)
      if (r != p_.positionOut) out(static_cast<uint32_t>(r), varyings + 4 * r);
  }

  uint32_t RunPixelQuad(const ShaderEnv& env, const QuadPosition& at, const float (*varyings)[kMaxVaryings],
                        float (*colour)[kMaxTargets][4], uint32_t* discard) const override {
    const uint32_t passed = 4 * std::min<uint32_t>(q_.inRegs, kDxbcVaryingRegisters);
    uint32_t* f = FreshPixelFile(4, q_);
    uint32_t* v = f + 4 * q_.vSlot;
    for (uint32_t k = 0; k < passed; ++k)
      for (int l = 0; l < 4; ++l) std::memcpy(v + 4 * k + l, &varyings[l][k], 4);
    if (p_.positionIn >= 0) {
      uint32_t* pos = v + 16 * p_.positionIn;
      for (int l = 0; l < 4; ++l) {
        pos[l] = U(static_cast<float>(at.x + (l & 1)) + 0.5f);
        pos[4 + l] = U(static_cast<float>(at.y + (l >> 1)) + 0.5f);
        pos[8 + l] = U(at.z ? at.z[l] : 0.0f);
        pos[12 + l] = U(1.0f);
      }
    }
    Invocation<4> inv{p_, q_, env, 4, f};
    inv.Run(0xF);
    *discard |= static_cast<uint32_t>(inv.discard);
    for (int t = 0; t < kMaxTargets; ++t) {
      if (!(p_.outputMask & (1u << t))) continue;
      const uint32_t* o = f + 4 * (q_.oSlot + 4 * t);
      for (int l = 0; l < 4; ++l)
        for (int c = 0; c < 4; ++c) std::memcpy(&colour[l][t][c], o + 4 * c + l, 4);
    }
    return p_.outputMask;
  }

  bool RunsRows(RowInputs* in) const override {
    if (rows_) *in = rowInputs_;
    return rows_;
  }

  uint32_t RunPixelRow(const ShaderEnv& env, PixelRow& row) const override {
    constexpr int L = kRowLanes;
    const uint32_t passed = 4 * std::min<uint32_t>(q_.inRegs, kDxbcVaryingRegisters);
    // Varyings not read are never looked at, so they are left as they are.
    uint32_t* f = FreshPixelFile(L, q_);
    uint32_t* v = f + L * q_.vSlot;
    for (uint32_t k = 0; k < passed; ++k)
      if ((rowInputs_.varyings >> k) & 1) std::memcpy(v + L * k, row.var[k], 4 * L);
    if (p_.positionIn >= 0) {
      uint32_t* pos = v + 4 * L * p_.positionIn;
      for (int l = 0; l < L; ++l) {
        pos[l] = U(static_cast<float>(row.x + l % (L / 2)) + 0.5f);
        pos[L + l] = U(static_cast<float>(row.y + l / (L / 2)) + 0.5f);
        pos[2 * L + l] = U(row.z ? row.z[l] : 0.0f);
        pos[3 * L + l] = U(1.0f);
      }
    }
    Invocation<L> inv{p_, q_, env, L, f};
    inv.Run(row.live);
    row.discard = inv.discard;
    // The results are read where they lie (the file stays as it is until the next call).
    for (int t = 0; t < kMaxTargets; ++t) {
      if (!(p_.outputMask & (1u << t))) continue;
      for (int c = 0; c < 4; ++c) row.colour[t][c] = reinterpret_cast<const float*>(f + L * (q_.oSlot + 4 * t + c));
    }
    return p_.outputMask;
  }

 private:
  DxProgram p_;
  DxLanes q_;
  bool rows_ = false;
  RowInputs rowInputs_;
};
}  // namespace

std::unique_ptr<ShaderProgram> Dxbc_MakeProgram(DxProgram program) {
  return std::make_unique<DxbcProgram>(std::move(program));
}

}  // namespace hostgfx
