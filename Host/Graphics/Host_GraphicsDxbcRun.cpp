// Runs decoded bytecode: vertex stages one vertex at a time, pixel stages a 2x2 quad at a
// time in lockstep, with lane masks for flow control, helper lanes for derivatives and
// discard per lane. IEEE single precision; mad is a multiply then an add.
#include <cmath>
#include <cstring>

#include "Host/Graphics/Host_GraphicsDxbcProgram.h"

namespace hostgfx {

namespace {
// Instructions one invocation may run: a loop that never ends stops here, the same way
// every time.
constexpr uint32_t kStepBudget = 1u << 16;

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

bool IsIntegerOp(uint32_t op) {
  switch (op) {
    case OP_AND: case OP_OR: case OP_XOR: case OP_NOT: case OP_IADD: case OP_INEG: case OP_ISHL: case OP_ISHR:
    case OP_USHR: case OP_ILT: case OP_IGE: case OP_IEQ: case OP_INE: case OP_ULT: case OP_UGE: case OP_IMIN:
    case OP_IMAX: case OP_UMIN: case OP_UMAX: case OP_ITOF: case OP_UTOF: case OP_MOVC: case OP_LD:
      return true;
    default: return false;
  }
}

struct Invocation {
  const DxProgram& p;
  const ShaderEnv& env;
  int lanes;
  uint32_t* regs;            // per lane: temps, arrays, inputs, outputs
  uint32_t laneWords;
  uint32_t tBase, xBase, vBase, oBase;
  uint32_t discard = 0;

  uint32_t* Lane(int l) { return regs + static_cast<size_t>(l) * laneWords; }

  // Address of the four words an operand names in lane l (null: zeros).
  const uint32_t* Source(const DxOperand& o, int l, uint32_t* scratch) {
    uint32_t* lane = Lane(l);
    uint32_t rel = 0;
    if (o.relReg >= 0) rel = lane[tBase + 4 * o.relReg + o.relComp];
    switch (o.type) {
      case OPD_TEMP: return lane + tBase + 4 * o.reg;
      case OPD_INPUT: return lane + vBase + 4 * o.reg;
      case OPD_OUTPUT: return lane + oBase + 4 * o.reg;
      case OPD_IMMEDIATE32: return o.imm;
      case OPD_INDEXABLE_TEMP: {
        const DxProgram::Array& a = p.arrays[o.reg];
        const uint32_t e = o.elem + rel;
        if (e >= a.size) return nullptr;
        return lane + xBase + 4 * (a.base + e);
      }
      case OPD_CONSTANT_BUFFER: {
        const uint8_t* cb = p.vertex ? env.vsCB[o.reg] : env.psCB[o.reg];
        const uint32_t size = p.vertex ? env.vsCBSize[o.reg] : env.psCBSize[o.reg];
        const uint64_t at = 16ull * (static_cast<uint64_t>(o.elem) + rel);
        if (!cb || at + 16 > size) return nullptr;
        std::memcpy(scratch, cb + at, 16);
        return scratch;
      }
      case OPD_IMMEDIATE_CONSTANT_BUFFER: {
        const uint64_t at = 4ull * (static_cast<uint64_t>(o.elem) + rel);
        if (at + 4 > p.icb.size()) return nullptr;
        return p.icb.data() + at;
      }
      default: return nullptr;
    }
  }

  void Read(const DxOperand& o, int l, bool integer, uint32_t out[4]) {
    uint32_t scratch[4];
    const uint32_t* s = Source(o, l, scratch);
    for (int c = 0; c < 4; ++c) out[c] = s ? s[o.swz[c]] : 0;
    if (o.abs || o.neg) {
      for (int c = 0; c < 4; ++c) {
        if (integer) {
          int32_t v = static_cast<int32_t>(out[c]);
          if (o.abs && v < 0) v = static_cast<int32_t>(0u - static_cast<uint32_t>(v));
          if (o.neg) v = static_cast<int32_t>(0u - static_cast<uint32_t>(v));
          out[c] = static_cast<uint32_t>(v);
        } else {
          if (o.abs) out[c] &= 0x7FFFFFFFu;
          if (o.neg) out[c] ^= 0x80000000u;
        }
      }
    }
  }

  void Write(const DxInst& in, const DxOperand& o, int l, const uint32_t v[4], bool floatResult) {
    uint32_t* lane = Lane(l);
    uint32_t* d;
    switch (o.type) {
      case OPD_TEMP: d = lane + tBase + 4 * o.reg; break;
      case OPD_OUTPUT: d = lane + oBase + 4 * o.reg; break;
      case OPD_INDEXABLE_TEMP: {
        const DxProgram::Array& a = p.arrays[o.reg];
        const uint32_t e = o.elem + (o.relReg >= 0 ? lane[tBase + 4 * o.relReg + o.relComp] : 0);
        if (e >= a.size) return;
        d = lane + xBase + 4 * (a.base + e);
        break;
      }
      default: return;
    }
    for (int c = 0; c < 4; ++c) {
      if (!(o.mask & (1u << c))) continue;
      d[c] = in.sat && floatResult ? U(Sat(F(v[c]))) : v[c];
    }
  }

  bool Test(const DxInst& in, int l) {
    uint32_t v[4];
    Read(in.src[0], l, true, v);
    return in.nonzero ? v[0] != 0 : v[0] == 0;
  }

  void Alu(const DxInst& in, int l);
  void Sample(const DxInst& in, uint32_t mask);
  void Derivative(const DxInst& in, uint32_t mask);
  void Run(uint32_t live);
};

void Invocation::Alu(const DxInst& in, int l) {
  const bool integer = IsIntegerOp(in.op);
  uint32_t a[4], b[4], c[4], r[4];
  if (in.nsrc > 0) Read(in.src[0], l, integer && in.op != OP_MOVC, a);
  if (in.nsrc > 1) Read(in.src[1], l, integer, b);
  if (in.nsrc > 2) Read(in.src[2], l, integer, c);
  bool floatResult = true;
  auto each = [&](auto fn) { for (int k = 0; k < 4; ++k) r[k] = fn(k); };
  switch (in.op) {
    case OP_MOV: std::memcpy(r, a, 16); break;
    case OP_MOVC: each([&](int k) { return a[k] ? b[k] : c[k]; }); break;
    case OP_ADD: each([&](int k) { return U(F(a[k]) + F(b[k])); }); break;
    case OP_MUL: each([&](int k) { return U(F(a[k]) * F(b[k])); }); break;
    case OP_MAD: each([&](int k) { float m = F(a[k]) * F(b[k]); return U(m + F(c[k])); }); break;
    case OP_DIV: each([&](int k) { return U(F(a[k]) / F(b[k])); }); break;
    case OP_MIN: each([&](int k) { return U(Min(F(a[k]), F(b[k]))); }); break;
    case OP_MAX: each([&](int k) { return U(Max(F(a[k]), F(b[k]))); }); break;
    case OP_DP2: case OP_DP3: case OP_DP4: {
      const int n = in.op == OP_DP2 ? 2 : in.op == OP_DP3 ? 3 : 4;
      float s = F(a[0]) * F(b[0]);
      for (int k = 1; k < n; ++k) s = s + F(a[k]) * F(b[k]);
      each([&](int) { return U(s); });
      break;
    }
    case OP_FRC: each([&](int k) { float x = F(a[k]); return U(x - std::floor(x)); }); break;
    case OP_ROUND_NE: each([&](int k) { return U(std::nearbyint(F(a[k]))); }); break;
    case OP_ROUND_NI: each([&](int k) { return U(std::floor(F(a[k]))); }); break;
    case OP_ROUND_PI: each([&](int k) { return U(std::ceil(F(a[k]))); }); break;
    case OP_ROUND_Z: each([&](int k) { return U(std::trunc(F(a[k]))); }); break;
    case OP_RSQ: each([&](int k) { return U(1.0f / std::sqrt(F(a[k]))); }); break;
    case OP_SQRT: each([&](int k) { return U(std::sqrt(F(a[k]))); }); break;
    case OP_EXP: each([&](int k) { return U(std::exp2(F(a[k]))); }); break;
    case OP_LOG: each([&](int k) { return U(std::log2(F(a[k]))); }); break;
    case OP_LT: each([&](int k) { return F(a[k]) < F(b[k]) ? ~0u : 0u; }); floatResult = false; break;
    case OP_GE: each([&](int k) { return F(a[k]) >= F(b[k]) ? ~0u : 0u; }); floatResult = false; break;
    case OP_EQ: each([&](int k) { return F(a[k]) == F(b[k]) ? ~0u : 0u; }); floatResult = false; break;
    case OP_NE: each([&](int k) { return F(a[k]) != F(b[k]) ? ~0u : 0u; }); floatResult = false; break;
    case OP_AND: each([&](int k) { return a[k] & b[k]; }); floatResult = false; break;
    case OP_OR: each([&](int k) { return a[k] | b[k]; }); floatResult = false; break;
    case OP_XOR: each([&](int k) { return a[k] ^ b[k]; }); floatResult = false; break;
    case OP_NOT: each([&](int k) { return ~a[k]; }); floatResult = false; break;
    case OP_IADD: each([&](int k) { return a[k] + b[k]; }); floatResult = false; break;
    case OP_INEG: each([&](int k) { return 0u - a[k]; }); floatResult = false; break;
    case OP_ISHL: each([&](int k) { return a[k] << (b[k] & 31); }); floatResult = false; break;
    case OP_ISHR: each([&](int k) { return static_cast<uint32_t>(static_cast<int32_t>(a[k]) >> (b[k] & 31)); }); floatResult = false; break;
    case OP_USHR: each([&](int k) { return a[k] >> (b[k] & 31); }); floatResult = false; break;
    case OP_ILT: each([&](int k) { return static_cast<int32_t>(a[k]) < static_cast<int32_t>(b[k]) ? ~0u : 0u; }); floatResult = false; break;
    case OP_IGE: each([&](int k) { return static_cast<int32_t>(a[k]) >= static_cast<int32_t>(b[k]) ? ~0u : 0u; }); floatResult = false; break;
    case OP_IEQ: each([&](int k) { return a[k] == b[k] ? ~0u : 0u; }); floatResult = false; break;
    case OP_INE: each([&](int k) { return a[k] != b[k] ? ~0u : 0u; }); floatResult = false; break;
    case OP_ULT: each([&](int k) { return a[k] < b[k] ? ~0u : 0u; }); floatResult = false; break;
    case OP_UGE: each([&](int k) { return a[k] >= b[k] ? ~0u : 0u; }); floatResult = false; break;
    case OP_IMIN: each([&](int k) { return static_cast<int32_t>(a[k]) < static_cast<int32_t>(b[k]) ? a[k] : b[k]; }); floatResult = false; break;
    case OP_IMAX: each([&](int k) { return static_cast<int32_t>(a[k]) > static_cast<int32_t>(b[k]) ? a[k] : b[k]; }); floatResult = false; break;
    case OP_UMIN: each([&](int k) { return a[k] < b[k] ? a[k] : b[k]; }); floatResult = false; break;
    case OP_UMAX: each([&](int k) { return a[k] > b[k] ? a[k] : b[k]; }); floatResult = false; break;
    case OP_FTOI: each([&](int k) { return static_cast<uint32_t>(ToInt(F(a[k]))); }); floatResult = false; break;
    case OP_FTOU: each([&](int k) { return ToUint(F(a[k])); }); floatResult = false; break;
    case OP_ITOF: each([&](int k) { return U(static_cast<float>(static_cast<int32_t>(a[k]))); }); break;
    case OP_UTOF: each([&](int k) { return U(static_cast<float>(a[k])); }); break;
    case OP_SINCOS: {
      uint32_t s[4], co[4];
      for (int k = 0; k < 4; ++k) {
        s[k] = U(std::sin(F(a[k])));
        co[k] = U(std::cos(F(a[k])));
      }
      Write(in, in.dst[0], l, s, true);
      Write(in, in.dst[1], l, co, true);
      return;
    }
    case OP_LD: {
      // Texel (x, y) of level z, unfiltered; outside the texture gives zeros.
      const DxOperand& t = in.src[1];
      const ShaderResourceView* v = env.srv[t.reg];
      float texel[4] = {0, 0, 0, 0};
      if (v && v->texture) {
        const Texture2D* tex = v->texture.get();
        const uint32_t level = v->mostDetailed + a[2];
        if (a[2] < (v->mipCount ? v->mipCount : 1) && level < tex->levels.size() && a[0] < tex->MipWidth(level) &&
            a[1] < tex->MipHeight(level))
          DecodeTexel(tex->desc.format, tex->Pixels(level) + (static_cast<size_t>(a[1]) * tex->MipWidth(level) + a[0]) *
                                                                 FormatBytes(tex->desc.format), texel);
      }
      for (int k = 0; k < 4; ++k) r[k] = U(texel[t.swz[k]]);
      break;
    }
    case OP_RESINFO: {
      const DxOperand& t = in.src[1];
      const ShaderResourceView* v = env.srv[t.reg];
      uint32_t info[4] = {0, 0, 0, 0};
      float fi[4] = {0, 0, 0, 0};
      if (v && v->texture) {
        const Texture2D* tex = v->texture.get();
        const uint32_t levels = v->mipCount ? v->mipCount : 1;
        if (a[0] < levels) {
          info[0] = tex->MipWidth(v->mostDetailed + a[0]);
          info[1] = tex->MipHeight(v->mostDetailed + a[0]);
        }
        info[3] = levels;
      }
      const uint32_t mode = in.flags & 3;   // 0 float, 1 reciprocal float, 2 uint
      for (int k = 0; k < 4; ++k) {
        fi[k] = static_cast<float>(info[k]);
        if (mode == 1 && k < 3) fi[k] = 1.0f / fi[k];
      }
      for (int k = 0; k < 4; ++k) r[k] = mode == 2 ? info[t.swz[k]] : U(fi[t.swz[k]]);
      if (mode == 2) floatResult = false;
      if (mode == 1) r[3] = U(static_cast<float>(info[t.swz[3]]));
      break;
    }
    default: return;
  }
  Write(in, in.dst[0], l, r, floatResult);
}

void Invocation::Sample(const DxInst& in, uint32_t mask) {
  float uv[4][2];
  for (int l = 0; l < lanes; ++l) {
    uint32_t a[4];
    Read(in.src[0], l, false, a);
    uv[l][0] = F(a[0]);
    uv[l][1] = F(a[1]);
  }
  const DxOperand& t = in.src[1];
  const ShaderResourceView* view = env.srv[t.reg];
  const SamplerDesc* smp = env.sampler[in.src[2].reg];
  static const SamplerDesc kDefault;
  const SamplerDesc* s = smp ? smp : &kDefault;
  // Derivatives of the quad, taken across its top row and left column.
  float d[4] = {0, 0, 0, 0};
  if (lanes == 4) d[0] = uv[1][0] - uv[0][0], d[1] = uv[1][1] - uv[0][1], d[2] = uv[2][0] - uv[0][0], d[3] = uv[2][1] - uv[0][1];
  for (int l = 0; l < lanes; ++l) {
    if (!(mask & (1u << l))) continue;
    float texel[4];
    if (in.op == OP_SAMPLE && lanes == 4) {
      SampleTexture(view, s, uv[l][0], uv[l][1], d, texel);
    } else {
      uint32_t x[4];
      float lod = 0.0f;
      if (in.op != OP_SAMPLE) {
        Read(in.src[3], l, false, x);
        lod = F(x[0]);
      }
      if (in.op == OP_SAMPLE_B && lanes == 4 && view) {
        const float w0 = static_cast<float>(view->texture->MipWidth(view->mostDetailed));
        const float h0 = static_cast<float>(view->texture->MipHeight(view->mostDetailed));
        lod += ComputeLod(d[0] * w0, d[1] * h0, d[2] * w0, d[3] * h0);
      }
      SampleTextureLod(view, s, uv[l][0], uv[l][1], lod + s->MipLODBias, texel);
    }
    uint32_t r[4];
    for (int k = 0; k < 4; ++k) r[k] = U(texel[t.swz[k]]);
    Write(in, in.dst[0], l, r, true);
  }
}

void Invocation::Derivative(const DxInst& in, uint32_t mask) {
  uint32_t v[4][4];
  for (int l = 0; l < lanes; ++l) Read(in.src[0], l, false, v[l]);
  for (int l = 0; l < lanes; ++l) {
    if (!(mask & (1u << l))) continue;
    uint32_t r[4] = {0, 0, 0, 0};
    if (lanes == 4) {
      const int a = in.op == OP_DERIV_RTX ? (l & 2) : (l & 1), b = in.op == OP_DERIV_RTX ? a + 1 : a + 2;
      for (int k = 0; k < 4; ++k) r[k] = U(F(v[b][k]) - F(v[a][k]));
    }
    Write(in, in.dst[0], l, r, true);
  }
}

void Invocation::Run(uint32_t live) {
  struct Frame { bool loop; uint32_t saved, cond, brk, cont; bool inElse; };
  Frame stack[64];
  int depth = 0;
  uint32_t mask = live, dead = 0;
  auto loopKilled = [&]() -> uint32_t {
    for (int i = depth - 1; i >= 0; --i)
      if (stack[i].loop) return stack[i].brk | stack[i].cont;
    return 0;
  };
  auto innermostLoop = [&]() -> Frame* {
    for (int i = depth - 1; i >= 0; --i)
      if (stack[i].loop) return &stack[i];
    return nullptr;
  };
  const auto& code = p.code;
  const int32_t n = static_cast<int32_t>(code.size());
  uint32_t steps = 0;
  int32_t pc = 0;
  while (pc < n) {
    if (++steps > kStepBudget) return;
    const DxInst& in = code[pc];
    int32_t next = pc + 1;
    switch (in.op) {
      case OP_IF: {
        uint32_t c = 0;
        for (int l = 0; l < lanes; ++l)
          if ((mask >> l) & 1 && Test(in, l)) c |= 1u << l;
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
        uint32_t c = mask;
        if (in.op == OP_BREAKC || in.op == OP_CONTINUEC) {
          c = 0;
          for (int l = 0; l < lanes; ++l)
            if ((mask >> l) & 1 && Test(in, l)) c |= 1u << l;
        }
        Frame* f = innermostLoop();
        if (in.op == OP_BREAK || in.op == OP_BREAKC) f->brk |= c;
        else f->cont |= c;
        mask &= ~c;
        break;
      }
      case OP_RET: case OP_RETC: {
        uint32_t c = mask;
        if (in.op == OP_RETC) {
          c = 0;
          for (int l = 0; l < lanes; ++l)
            if ((mask >> l) & 1 && Test(in, l)) c |= 1u << l;
        }
        dead |= c;
        mask &= ~c;
        break;
      }
      case OP_DISCARD:
        for (int l = 0; l < lanes; ++l)
          if ((mask >> l) & 1 && Test(in, l)) discard |= 1u << l;
        break;
      case OP_NOP: break;
      case OP_SAMPLE: case OP_SAMPLE_L: case OP_SAMPLE_B: Sample(in, mask); break;
      case OP_DERIV_RTX: case OP_DERIV_RTY: Derivative(in, mask); break;
      default:
        for (int l = 0; l < lanes; ++l)
          if ((mask >> l) & 1) Alu(in, l);
        break;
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

class DxbcProgram final : public ShaderProgram {
 public:
  explicit DxbcProgram(DxProgram p) : p_(std::move(p)) {
    tBase_ = 0;
    xBase_ = tBase_ + 4 * p_.temps;
    vBase_ = xBase_ + p_.arrayWords;
    oBase_ = vBase_ + 4 * kDxbcRegisters;
    laneWords_ = oBase_ + 4 * kDxbcRegisters;
  }
  std::vector<ShaderInput> Inputs() const override { return p_.inputs; }
  int VaryingCount() const override { return 4 * p_.varyingRegs; }

  void RunVertex(const ShaderEnv& env, const float (*inputs)[4], float pos[4], float* varyings) const override {
    thread_local std::vector<uint32_t> regs;
    regs.assign(laneWords_, 0);
    Invocation inv = Make(env, 1, regs.data());
    for (size_t i = 0; i < p_.inputRegs.size(); ++i) std::memcpy(regs.data() + vBase_ + 4 * p_.inputRegs[i], inputs[i], 16);
    inv.Run(1);
    std::memcpy(pos, regs.data() + oBase_ + 4 * p_.positionOut, 16);
    for (int r = 0; r < p_.varyingRegs; ++r) {
      if (r == p_.positionOut) continue;
      std::memcpy(varyings + 4 * r, regs.data() + oBase_ + 4 * r, 16);
    }
  }

  uint32_t RunPixelQuad(const ShaderEnv& env, const QuadPosition& at, const float (*varyings)[kMaxVaryings],
                        float (*colour)[kMaxTargets][4], uint32_t* discard) const override {
    thread_local std::vector<uint32_t> regs;
    regs.assign(static_cast<size_t>(laneWords_) * 4, 0);
    Invocation inv = Make(env, 4, regs.data());
    for (int l = 0; l < 4; ++l) {
      uint32_t* lane = regs.data() + static_cast<size_t>(l) * laneWords_;
      std::memcpy(lane + vBase_, varyings[l], sizeof(float) * kMaxVaryings);
      if (p_.positionIn >= 0) {
        const float pos[4] = {static_cast<float>(at.x + (l & 1)) + 0.5f, static_cast<float>(at.y + (l >> 1)) + 0.5f,
                              at.z ? at.z[l] : 0.0f, 1.0f};
        std::memcpy(lane + vBase_ + 4 * p_.positionIn, pos, 16);
      }
    }
    inv.Run(0xF);
    *discard |= inv.discard;
    for (int l = 0; l < 4; ++l) {
      const uint32_t* lane = regs.data() + static_cast<size_t>(l) * laneWords_;
      for (int t = 0; t < kMaxTargets; ++t)
        if (p_.outputMask & (1u << t)) std::memcpy(colour[l][t], lane + oBase_ + 4 * t, 16);
    }
    return p_.outputMask;
  }

 private:
  Invocation Make(const ShaderEnv& env, int lanes, uint32_t* regs) const {
    return Invocation{p_, env, lanes, regs, laneWords_, tBase_, xBase_, vBase_, oBase_};
  }
  DxProgram p_;
  uint32_t tBase_, xBase_, vBase_, oBase_, laneWords_;
};
}  // namespace

std::unique_ptr<ShaderProgram> Dxbc_MakeProgram(DxProgram program) {
  return std::make_unique<DxbcProgram>(std::move(program));
}

}  // namespace hostgfx
