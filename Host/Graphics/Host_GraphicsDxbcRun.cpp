// Runs lowered bytecode over a register file of L lanes: each instruction reads, works out
// and writes every lane of a component at once. Vertex stages run one vertex in lane 0 of
// four; pixel stages a 2x2 quad in four lanes, or a row of quads in kRowLanes (the top row
// of pixels in the first half of the lanes, the bottom row in the second), in lockstep,
// with lane masks for flow control, helper lanes for derivatives and discard per lane. A
// lane gives the same bits whichever width it runs in. IEEE single precision; mad is a
// multiply then an add.
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "Host/Graphics/Host_GraphicsDxbcProgram.h"
#include "Host/Graphics/Host_GraphicsRasterSetup.h"

namespace hostgfx {

namespace {

// floor of eight ordinary numbers, and whether eight values lie in [0, n).
__attribute__((target("avx2"), always_inline)) inline __m256i FloorInt8(__m256 f) {
  const __m256i i = _mm256_cvttps_epi32(f);
  return _mm256_add_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(i), f, _CMP_GT_OS)));   // -1 where truncation went up
}
__attribute__((target("avx2"), always_inline)) inline bool Inside8(__m256i c, int32_t n) {
  const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(c, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(_mm256_set1_epi32(n), c));
  return _mm256_movemask_epi8(in) == -1;
}

// Sample's plain point path (PointTexels4, then the bytes to floats and the folded mul) eight
// lanes at a time over a row's lanes: every group of eight with a lane in mask whose
// coordinates are all ordinary and whose texels lie inside or wrap by a mask is written to
// out[k] (times by[k] when by is given). Returns the lanes of the groups written.
__attribute__((target("avx2"))) uint64_t PointSamples8(const PointSampler& p, const uint32_t* u, const uint32_t* v, uint64_t mask,
                                                       const uint32_t* const* by, uint32_t* const* out) {
  if (static_cast<int64_t>(p.w) * p.h > (int64_t{1} << 29)) return 0;   // texel indices stay far inside int32
  const int red = p.bgra ? 2 : 0;
  const int at[4] = {red, 1, 2 - red, 3};
  const __m256 fw = _mm256_set1_ps(p.fw), fh = _mm256_set1_ps(p.fh);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)), lim = _mm256_set1_ps(1.0e9f);
  const __m256i bytes = _mm256_set1_epi32(0xFF);
  // The pointers held in locals: a vector store may alias anything, so pointers read through
  // out and by would be read again after every store.
  uint32_t* const to[4] = {out[0], out[1], out[2], out[3]};
  const uint32_t* const times[4] = {by ? by[0] : nullptr, by ? by[1] : nullptr, by ? by[2] : nullptr, by ? by[3] : nullptr};
  const bool multiply = by != nullptr;
  uint64_t done = 0;
  for (int l = 0; l < kRowLanes; l += 8) {
    if (!((mask >> l) & 0xFF)) continue;
    const __m256 fu = _mm256_mul_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(u + l)), fw);
    const __m256 fv = _mm256_mul_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(v + l)), fh);
    const __m256 ordinary = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(fu, absMask), lim, _CMP_LE_OS),
                                          _mm256_cmp_ps(_mm256_and_ps(fv, absMask), lim, _CMP_LE_OS));
    if (_mm256_movemask_ps(ordinary) != 0xFF) continue;
    __m256i x = FloorInt8(fu), y = FloorInt8(fv);
    if (!Inside8(x, p.w)) {
      if (p.wrapW < 0) continue;
      x = _mm256_and_si256(x, _mm256_set1_epi32(p.wrapW));
    }
    if (!Inside8(y, p.h)) {
      if (p.wrapH < 0) continue;
      y = _mm256_and_si256(y, _mm256_set1_epi32(p.wrapH));
    }
    const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(p.w)), x);
    // Eight texels side by side in one row (a sprite drawn one to one) are one load.
    const int32_t first = _mm256_cvtsi256_si32(index);
    const bool row = _mm256_movemask_epi8(_mm256_cmpeq_epi32(
                         index, _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)))) == -1;
    const __m256i words = row ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.pixels + static_cast<size_t>(first) * 4))
                              : _mm256_i32gather_epi32(reinterpret_cast<const int*>(p.pixels), index, 4);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      __m256 c = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(words, 8 * at[k]), bytes)),
                               _mm256_set1_ps(kUnormScale));
      if (multiply) c = _mm256_mul_ps(c, _mm256_loadu_ps(reinterpret_cast<const float*>(times[k] + l)));
      _mm256_storeu_ps(reinterpret_cast<float*>(to[k] + l), c);
    }
    done |= 0xFFull << l;
  }
  return done;
}

// GCC's AVX-512 headers read an undefined vector on purpose.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// FloorInt8 and Inside8 over sixteen lanes: floor of ordinary numbers is truncation, less one
// where it went up.
__attribute__((target("avx512f"), always_inline)) inline __m512i FloorInt16(__m512 f) {
  const __m512i i = _mm512_cvttps_epi32(f);
  return _mm512_mask_sub_epi32(i, _mm512_cmp_ps_mask(_mm512_cvtepi32_ps(i), f, _CMP_GT_OS), i, _mm512_set1_epi32(1));
}
__attribute__((target("avx512f"), always_inline)) inline bool Inside16(__m512i c, __m512i n) {
  return (_mm512_cmpge_epi32_mask(c, _mm512_setzero_si512()) & _mm512_cmplt_epi32_mask(c, n)) == 0xFFFF;
}

// PointSamples8 sixteen lanes at a time (AVX-512): the same operations, groups of sixteen.
__attribute__((target("avx512f"))) uint64_t PointSamples16(const PointSampler& p, const uint32_t* u, const uint32_t* v,
                                                           uint64_t mask, const uint32_t* const* by, uint32_t* const* out) {
  if (static_cast<int64_t>(p.w) * p.h > (int64_t{1} << 29)) return 0;   // texel indices stay far inside int32
  const int red = p.bgra ? 2 : 0;
  const int at[4] = {red, 1, 2 - red, 3};
  const __m512 fw = _mm512_set1_ps(p.fw), fh = _mm512_set1_ps(p.fh), lim = _mm512_set1_ps(1.0e9f);
  const __m512i bytes = _mm512_set1_epi32(0xFF), w = _mm512_set1_epi32(p.w), h = _mm512_set1_epi32(p.h);
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  uint32_t* const to[4] = {out[0], out[1], out[2], out[3]};
  const uint32_t* const times[4] = {by ? by[0] : nullptr, by ? by[1] : nullptr, by ? by[2] : nullptr, by ? by[3] : nullptr};
  const bool multiply = by != nullptr;
  uint64_t done = 0;
  for (int l = 0; l < kRowLanes; l += 16) {
    if (!((mask >> l) & 0xFFFF)) continue;
    const __m512 fu = _mm512_mul_ps(_mm512_loadu_ps(u + l), fw);
    const __m512 fv = _mm512_mul_ps(_mm512_loadu_ps(v + l), fh);
    if ((_mm512_cmp_ps_mask(_mm512_abs_ps(fu), lim, _CMP_LE_OS) & _mm512_cmp_ps_mask(_mm512_abs_ps(fv), lim, _CMP_LE_OS)) != 0xFFFF)
      continue;
    __m512i x = FloorInt16(fu), y = FloorInt16(fv);
    if (!Inside16(x, w)) {
      if (p.wrapW < 0) continue;
      x = _mm512_and_si512(x, _mm512_set1_epi32(p.wrapW));
    }
    if (!Inside16(y, h)) {
      if (p.wrapH < 0) continue;
      y = _mm512_and_si512(y, _mm512_set1_epi32(p.wrapH));
    }
    const __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(y, w), x);
    // Sixteen texels side by side in one row are one load.
    const int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(index));
    const bool row = _mm512_cmpeq_epi32_mask(index, _mm512_add_epi32(_mm512_set1_epi32(first), iota)) == 0xFFFF;
    const __m512i words = row ? _mm512_loadu_si512(p.pixels + static_cast<size_t>(first) * 4)
                              : _mm512_i32gather_epi32(index, p.pixels, 4);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      __m512 c = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(words, 8 * at[k]), bytes)),
                               _mm512_set1_ps(kUnormScale));
      if (multiply) c = _mm512_mul_ps(c, _mm512_loadu_ps(times[k] + l));
      _mm512_storeu_ps(to[k] + l, c);
    }
    done |= 0xFFFFull << l;
  }
  return done;
}
#pragma GCC diagnostic pop

// The lane loops for any processor, and again for AVX2.
namespace narrow {
#include "Host/Graphics/Host_GraphicsDxbcLanes.inc"
}  // namespace narrow
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
#include "Host/Graphics/Host_GraphicsDxbcLanes.inc"
}  // namespace wide
#pragma GCC pop_options
using narrow::Invocation;
using narrow::U;


// The register file of this thread for a new invocation of L lanes: slots [0, keepFrom) and
// [keepTo, slots) zeroed; the caller fills the ones between.
uint32_t* FreshFile(int lanes, uint32_t slots, uint32_t keepFrom, uint32_t keepTo) {
  thread_local std::vector<uint32_t> file;
  const size_t L = static_cast<size_t>(lanes);
  const size_t words = L * static_cast<size_t>(slots);
  if (file.size() < words + L) file.resize(words + L);
  if (keepFrom) std::memset(file.data(), 0, 4 * L * static_cast<size_t>(keepFrom));
  if (keepTo < slots) std::memset(file.data() + L * static_cast<size_t>(keepTo), 0, 4 * L * static_cast<size_t>(slots - keepTo));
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
  if (p.vertex || p.code.size() >= kDxbcStepBudget) return false;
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
    // The varyings a pixel stage reads: input slots named by a source, but the position's;
    // the position is worked out only when a source names it (a declared one may go unread).
    const uint32_t passed = 4 * std::min<uint32_t>(q_.inRegs, kDxbcVaryingRegisters);
    std::vector<const DxSrc*> sources;
    for (const DxOp& op : q_.code)
      for (int k = 0; k < op.nsrc; ++k) sources.push_back(&op.src[k]);
    for (const DxSrc& src : q_.fused) sources.push_back(&src);
    const uint32_t position = q_.vSlot + 4 * static_cast<uint32_t>(std::max(p_.positionIn, 0));
    for (const DxSrc* read : sources) {
      if (read->kind != SRC_FILE) continue;
      for (uint32_t slot : read->slot) {
        if (p_.positionIn >= 0 && slot - position < 4) rowInputs_.position = true;
        else if (slot >= q_.vSlot && slot < q_.vSlot + passed) rowInputs_.varyings |= 1u << (slot - q_.vSlot);
      }
    }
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
    if (rowInputs_.position) {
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
      const uint32_t* o = f + 4 * q_.result[t];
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
    // The varyings are read where the row path put them; the position goes in the file.
    // (A varying not read may point anywhere: nothing reads it through in.)
    const uint32_t* in[kMaxVaryings];
    std::memcpy(in, row.var, sizeof in);
    if (rowInputs_.position) {
      for (uint32_t k = 4 * p_.positionIn; k < std::min(passed, 4u * p_.positionIn + 4); ++k) in[k] = v + L * k;
      uint32_t* pos = v + 4 * L * p_.positionIn;
      for (int l = 0; l < L; ++l) {
        pos[l] = U(static_cast<float>(row.x + l % (L / 2)) + 0.5f);
        pos[L + l] = U(static_cast<float>(row.y + l / (L / 2)) + 0.5f);
        pos[2 * L + l] = U(row.z ? row.z[l] : 0.0f);
        pos[3 * L + l] = U(1.0f);
      }
    }
    if (raster::WideVectors()) {
      wide::Invocation<L> inv{p_, q_, env, L, f, 0, in, passed};
      inv.Run(row.live);
      row.discard = inv.discard;
    } else {
      Invocation<L> inv{p_, q_, env, L, f, 0, in, passed};
      inv.Run(row.live);
      row.discard = inv.discard;
    }
    // The results are read where they lie (the file stays as it is until the next call).
    for (uint32_t targets = p_.outputMask & ((1u << kMaxTargets) - 1); targets; targets &= targets - 1) {
      const int t = std::countr_zero(targets);
      for (int c = 0; c < 4; ++c) row.colour[t][c] = reinterpret_cast<const float*>(f + L * (q_.result[t] + c));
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
