// Lowers a decoded program to the form the interpreter runs: every operand resolved once to
// slots of the four-lane register file (swizzles applied), values known at load spread over
// the lanes with their modifiers, and per instruction what it computes.
#include <algorithm>

#include "Host/Graphics/Host_GraphicsDxbcProgram.h"

namespace hostgfx {

namespace {

bool IsIntegerOp(uint32_t op) {
  switch (op) {
    case OP_AND: case OP_OR: case OP_XOR: case OP_NOT: case OP_IADD: case OP_INEG: case OP_ISHL: case OP_ISHR:
    case OP_USHR: case OP_ILT: case OP_IGE: case OP_IEQ: case OP_INE: case OP_ULT: case OP_UGE: case OP_IMIN:
    case OP_IMAX: case OP_UMIN: case OP_UMAX: case OP_ITOF: case OP_UTOF: case OP_LD:
      return true;
    default: return false;
  }
}

// Instructions whose result is bits, not a float: _sat leaves it alone.
bool HasBitsResult(const DxInst& in) {
  switch (in.op) {
    case OP_LT: case OP_GE: case OP_EQ: case OP_NE: case OP_AND: case OP_OR: case OP_XOR: case OP_NOT: case OP_IADD:
    case OP_INEG: case OP_ISHL: case OP_ISHR: case OP_USHR: case OP_ILT: case OP_IGE: case OP_IEQ: case OP_INE:
    case OP_ULT: case OP_UGE: case OP_IMIN: case OP_IMAX: case OP_UMIN: case OP_UMAX: case OP_FTOI: case OP_FTOU:
      return true;
    case OP_RESINFO: return (in.flags & 3) == 2;
    default: return false;
  }
}

// Whether a source is read as integers (abs and neg then act on two's complement values).
// movc is a float instruction like mov: neg and abs on the values it picks flip and clear
// their sign ("c ? -a : b" is one movc).
bool ReadsIntegers(const DxInst& in, int k) {
  switch (in.op) {
    case OP_IF: case OP_BREAKC: case OP_CONTINUEC: case OP_RETC: case OP_DISCARD: return true;
    default: return IsIntegerOp(in.op);
  }
}

uint32_t Modified(uint32_t v, bool abs, bool neg, bool integer) {
  if (integer) {
    if (abs && static_cast<int32_t>(v) < 0) v = 0u - v;
    if (neg) v = 0u - v;
    return v;
  }
  if (abs) v &= 0x7FFFFFFFu;
  if (neg) v ^= 0x80000000u;
  return v;
}

struct Lowering {
  const DxProgram& p;
  DxLanes& out;

  int32_t RelSlot(const DxOperand& o) const {
    return o.relReg >= 0 ? static_cast<int32_t>(out.tSlot + 4 * o.relReg + o.relComp) : -1;
  }

  // A value known now: its four words (before the swizzle) spread over the lanes.
  void Spread(DxSrc& s, const uint32_t words[4]) const {
    s.kind = SRC_LANES;
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = Modified(words ? words[s.swz[c]] : 0u, s.abs, s.neg, s.intMod);
      for (int l = 0; l < 4; ++l) s.lanes[c][l] = v;
    }
  }

  DxSrc Source(const DxOperand& o, bool integer) const {
    DxSrc s;
    s.abs = o.abs;
    s.neg = o.neg;
    s.intMod = integer;
    std::copy(o.swz, o.swz + 4, s.swz);
    s.reg = o.reg;
    s.elem = o.elem;
    s.relSlot = RelSlot(o);
    uint32_t base = 0;
    switch (o.type) {
      case OPD_TEMP: base = out.tSlot; break;
      case OPD_INPUT: base = out.vSlot; break;
      case OPD_OUTPUT: base = out.oSlot; break;
      case OPD_IMMEDIATE32: Spread(s, o.imm); return s;
      case OPD_CONSTANT_BUFFER: s.kind = SRC_CB; return s;
      case OPD_INDEXABLE_TEMP: s.kind = SRC_ARRAY; return s;
      case OPD_IMMEDIATE_CONSTANT_BUFFER: {
        if (s.relSlot >= 0) {
          s.kind = SRC_ICB;
          return s;
        }
        const uint64_t at = 4ull * o.elem;
        Spread(s, at + 4 <= p.icb.size() ? p.icb.data() + at : nullptr);
        return s;
      }
      default: Spread(s, nullptr); return s;   // samplers, textures, null: zeros
    }
    // Registers: a relative part of their index is not used.
    s.kind = SRC_FILE;
    s.relSlot = -1;
    for (int c = 0; c < 4; ++c) s.slot[c] = base + 4 * o.reg + o.swz[c];
    return s;
  }

  DxDst Destination(const DxOperand& o) const {
    DxDst d;
    d.mask = o.mask;
    switch (o.type) {
      case OPD_TEMP: d.kind = DST_FILE; d.slot = out.tSlot + 4 * o.reg; break;
      case OPD_OUTPUT: d.kind = DST_FILE; d.slot = out.oSlot + 4 * o.reg; break;
      case OPD_INDEXABLE_TEMP:
        d.kind = DST_ARRAY;
        d.reg = o.reg;
        d.elem = o.elem;
        d.relSlot = RelSlot(o);
        break;
      default: d.mask = 0; break;
    }
    return d;
  }

  DxOp Op(const DxInst& in) const {
    DxOp op;
    op.op = in.op;
    op.nonzero = in.nonzero;
    op.saturate = in.sat && !HasBitsResult(in);
    op.nsrc = in.nsrc;
    op.flags = in.flags;
    op.target = in.target;
    for (int k = 0; k < in.ndst; ++k) op.dst[k] = Destination(in.dst[k]);
    for (int k = 0; k < in.nsrc; ++k) op.src[k] = Source(in.src[k], ReadsIntegers(in, k));
    op.comps = op.dst[0].mask;
    if (in.nsrc > 1) {
      op.tex = static_cast<uint8_t>(in.src[1].reg & 7);
      std::copy(in.src[1].swz, in.src[1].swz + 4, op.texSwz);
    }
    if (in.nsrc > 2) op.smp = static_cast<uint8_t>(in.src[2].reg & 7);
    return op;
  }
};

// Input and output registers the program names anywhere, plus one.
void CountRegisters(const DxProgram& p, uint32_t* in, uint32_t* out) {
  uint32_t nIn = 0, nOut = 0;
  for (const DxInst& i : p.code) {
    for (int k = 0; k < i.ndst + i.nsrc; ++k) {
      const DxOperand& o = k < i.ndst ? i.dst[k] : i.src[k - i.ndst];
      if (o.type == OPD_INPUT) nIn = std::max(nIn, o.reg + 1);
      if (o.type == OPD_OUTPUT) nOut = std::max(nOut, o.reg + 1);
    }
  }
  for (uint32_t r : p.inputRegs) nIn = std::max(nIn, r + 1);
  if (p.positionIn >= 0) nIn = std::max(nIn, static_cast<uint32_t>(p.positionIn) + 1);
  if (p.positionOut >= 0) nOut = std::max(nOut, static_cast<uint32_t>(p.positionOut) + 1);
  nOut = std::max(nOut, static_cast<uint32_t>(p.varyingRegs));
  for (uint32_t t = 0; t < 32; ++t)
    if (p.outputMask & (1u << t)) nOut = std::max(nOut, t + 1);
  *in = nIn;
  *out = nOut;
}

// Whether op may write its result straight into the register file (DxOp::direct): component
// k of an element-wise instruction reads component k of its sources, so only a source slot of
// another component that the destination overwrites first is in the way.
bool MayWriteDirect(const DxOp& op) {
  const DxDst& d = op.dst[0];
  if (d.kind != DST_FILE || op.saturate || op.dst[1].kind != DST_NONE) return false;
  switch (op.op) {
    case OP_DP2: case OP_DP3: case OP_DP4: case OP_SINCOS: case OP_LD: case OP_RESINFO: case OP_DERIV_RTX:
    case OP_DERIV_RTY: case OP_SAMPLE_L: case OP_SAMPLE_B:
      return false;
    case OP_SAMPLE: return d.mask == 0xF;   // it works out all four components lane by lane
    default: break;
  }
  for (int k = 0; k < op.nsrc; ++k) {
    const DxSrc& s = op.src[k];
    if (s.kind != SRC_FILE) continue;
    for (int c = 0; c < 4; ++c)
      for (int j = c + 1; j < 4; ++j)
        if (((d.mask >> c) & 1) && ((op.comps >> j) & 1) && s.slot[j] == d.slot + c) return false;
  }
  return true;
}

// "sample r, ...; mul r, r, v" (either order of the mul's sources, the same components, no
// _sat, v an input): the sample multiplies as it writes, and the mul is left as a nop (it
// still counts as a step). Both run under the same lanes, as nothing lies between them.
void FuseSampleMul(DxLanes& q) {
  for (size_t i = 0; i + 1 < q.code.size(); ++i) {
    DxOp& s = q.code[i];
    DxOp& m = q.code[i + 1];
    if (s.op != OP_SAMPLE || m.op != OP_MUL || s.saturate || m.saturate || s.dst[0].kind != DST_FILE ||
        m.dst[0].kind != DST_FILE || m.dst[0].slot != s.dst[0].slot || m.dst[0].mask != s.dst[0].mask || !s.direct)
      continue;
    auto isResult = [&](const DxSrc& x) {
      if (x.kind != SRC_FILE || x.abs || x.neg) return false;
      for (int c = 0; c < 4; ++c)
        if (((m.comps >> c) & 1) && x.slot[c] != s.dst[0].slot + c) return false;
      return true;
    };
    auto isInput = [&](const DxSrc& x) {
      if (x.kind != SRC_FILE) return false;
      for (int c = 0; c < 4; ++c)
        if (((m.comps >> c) & 1) && (x.slot[c] < q.vSlot || x.slot[c] >= q.oSlot)) return false;
      return true;
    };
    const int by = isResult(m.src[0]) && isInput(m.src[1]) ? 1 : isResult(m.src[1]) && isInput(m.src[0]) ? 0 : -1;
    if (by < 0) continue;
    s.mulBy = static_cast<int16_t>(q.fused.size());
    q.fused.push_back(m.src[by]);
    m.op = OP_NOP;
    m.nsrc = 0;
    m.dst[0] = DxDst{};
  }
}

// "X r; and r, r, u" with u a uniform (a constant buffer row or a value known at load) and X
// an instruction that only writes r (every slot of it overwritten by the and): where u is 0
// at run time the and writes zeros whatever X gave, so X is skipped (DxOp::zeroedBy). An
// alpha test switched off by its uniform is the case. Nothing jumps between the two: jumps
// land on flow control or just after it.
void FindZeroedResults(DxLanes& q) {
  auto uniform = [](const DxSrc& s) { return s.kind == SRC_LANES || (s.kind == SRC_CB && s.relSlot < 0); };
  for (size_t i = 0; i + 1 < q.code.size(); ++i) {
    DxOp& x = q.code[i];
    const DxOp& a = q.code[i + 1];
    switch (x.op) {
      case OP_IF: case OP_ELSE: case OP_ENDIF: case OP_LOOP: case OP_ENDLOOP: case OP_BREAK: case OP_BREAKC:
      case OP_CONTINUE: case OP_CONTINUEC: case OP_RET: case OP_RETC: case OP_DISCARD: case OP_NOP: case OP_SAMPLE:
      case OP_SAMPLE_L: case OP_SAMPLE_B: case OP_DERIV_RTX: case OP_DERIV_RTY: case OP_SINCOS:
        continue;
      default: break;
    }
    if (a.op != OP_AND || x.dst[0].kind != DST_FILE || x.dst[1].kind != DST_NONE || a.dst[0].kind != DST_FILE ||
        a.dst[0].slot != x.dst[0].slot || (x.dst[0].mask & ~a.dst[0].mask) != 0)
      continue;
    const int by = uniform(a.src[1]) ? 1 : uniform(a.src[0]) ? 0 : -1;
    if (by < 0) continue;
    x.zeroedBy = static_cast<int8_t>(by);
    if (i + 2 < q.code.size()) {
      const DxOp& d = q.code[i + 2];
      const DxSrc& t = d.src[0];
      x.zeroTested = d.op == OP_DISCARD && t.kind == SRC_FILE && t.slot[0] >= a.dst[0].slot && t.slot[0] < a.dst[0].slot + 4 &&
                     ((a.dst[0].mask >> (t.slot[0] - a.dst[0].slot)) & 1);
    }
  }
}

// Where the caller reads each colour (DxLanes::result). A program that ends with "mov o, r"
// of all four components (then only ret), outside any if, with no lane gone by ret or a loop
// before it, leaves o equal to r in every lane that runs: the caller reads r and the mov is
// a nop (its source still counts as read).
void FindResults(DxLanes& q) {
  for (int t = 0; t < kMaxTargets; ++t) q.result[t] = q.oSlot + 4 * t;
  int32_t last = static_cast<int32_t>(q.code.size()) - 1;
  while (last >= 0 && (q.code[last].op == OP_RET || q.code[last].op == OP_NOP)) --last;
  if (last < 0 || q.code.size() >= kDxbcStepBudget) return;
  for (int32_t i = 0; i < last; ++i) {
    const uint16_t op = q.code[i].op;
    if (op == OP_IF || op == OP_LOOP || op == OP_RET || op == OP_RETC) {
      // Only an if closed before the mov may stand; find its endif and go on after it.
      if (op != OP_IF) return;
      int depth = 0;
      for (; i < last; ++i) {
        if (q.code[i].op == OP_IF) ++depth;
        else if (q.code[i].op == OP_ENDIF && --depth == 0) break;
        else if (q.code[i].op == OP_LOOP || q.code[i].op == OP_RET || q.code[i].op == OP_RETC) return;
      }
      if (depth != 0) return;
    }
  }
  DxOp& mov = q.code[last];
  const DxDst& d = mov.dst[0];
  const DxSrc& s = mov.src[0];
  if (mov.op != OP_MOV || mov.saturate || d.kind != DST_FILE || d.mask != 0xF || d.slot < q.oSlot ||
      (d.slot - q.oSlot) % 4 != 0 || (d.slot - q.oSlot) / 4 >= kMaxTargets || s.kind != SRC_FILE || s.abs || s.neg ||
      s.slot[0] >= q.xSlot || s.slot[0] % 4 != 0)
    return;
  for (uint32_t c = 1; c < 4; ++c)
    if (s.slot[c] != s.slot[0] + c) return;
  q.result[(d.slot - q.oSlot) / 4] = s.slot[0];
  mov.op = OP_NOP;
  mov.dst[0] = DxDst{};
}

// The slots a pixel stage's fresh register file must zero: the indexable temps, and every temp
// or output that may be read (by the program, or as a result by the caller) before it is
// surely written. A write is sure when it is outside any if and no lane has left by ret or
// a loop yet: it then covers every running lane (lanes that do not run are never read). The
// passed varyings [vSlot, vSlot + passed) are the caller's.
void FindZeroRuns(DxLanes& q, uint32_t passed, uint32_t targets) {
  // sure: written outside any block with every lane still there. blocks: the slots written in
  // each open if or else part and loop body, whose later reads in that block (or one inside
  // it) run in lanes that wrote them: lanes only leave a block, and join at else, endif and
  // endloop.
  std::vector<uint8_t> sure(q.slots, 0), zero(q.slots, 0);
  std::vector<std::vector<uint8_t>> blocks;
  auto read = [&](int64_t slot) {
    if (slot < 0 || slot >= q.slots || sure[slot]) return;
    for (const auto& b : blocks)
      if (b[slot]) return;
    zero[slot] = 1;
  };
  bool left = q.code.size() >= kDxbcStepBudget;   // the budget may stop it anywhere
  for (const DxOp& op : q.code) {
    for (int k = 0; k < op.nsrc; ++k) {
      const DxSrc& s = op.src[k];
      read(s.relSlot);
      if (s.kind == SRC_FILE)
        for (uint32_t slot : s.slot) read(slot);
    }
    for (const DxDst& d : op.dst) {
      read(d.relSlot);
      if (d.kind != DST_FILE) continue;
      std::vector<uint8_t>& to = blocks.empty() ? sure : blocks.back();
      if (blocks.empty() && left) continue;
      for (int c = 0; c < 4; ++c)
        if ((d.mask >> c) & 1) to[d.slot + c] = 1;
    }
    switch (op.op) {
      case OP_IF: case OP_LOOP: blocks.emplace_back(q.slots, 0); break;
      case OP_ELSE: if (!blocks.empty()) blocks.back().assign(q.slots, 0); break;
      case OP_ENDIF: case OP_ENDLOOP: if (!blocks.empty()) blocks.pop_back(); break;
      default: break;
    }
    if (op.op == OP_LOOP || op.op == OP_RET || op.op == OP_RETC) left = true;
  }
  for (uint32_t s = q.xSlot; s < q.vSlot; ++s) zero[s] = 1;
  for (int t = 0; t < kMaxTargets; ++t)   // the caller reads the results
    if ((targets >> t) & 1)
      for (uint32_t c = 0; c < 4; ++c) read(q.result[t] + c);
  for (uint32_t s = q.vSlot; s < q.vSlot + passed; ++s) zero[s] = 0;
  for (uint32_t s = q.vSlot + passed; s < q.oSlot; ++s) zero[s] = 1;
  for (uint32_t s = 0; s < q.slots; ++s) {
    if (!zero[s]) continue;
    if (!q.zeroRuns.empty() && q.zeroRuns.back().second == s) ++q.zeroRuns.back().second;
    else q.zeroRuns.push_back({s, s + 1});
  }
}

}  // namespace

DxLanes Dxbc_Lower(const DxProgram& p) {
  DxLanes out;
  CountRegisters(p, &out.inRegs, &out.outRegs);
  out.tSlot = 0;
  out.xSlot = out.tSlot + 4 * p.temps;
  out.vSlot = out.xSlot + p.arrayWords;
  out.oSlot = out.vSlot + 4 * out.inRegs;
  out.slots = out.oSlot + 4 * out.outRegs;
  const Lowering lower{p, out};
  out.code.reserve(p.code.size());
  for (const DxInst& in : p.code) out.code.push_back(lower.Op(in));
  for (DxOp& op : out.code) op.direct = MayWriteDirect(op);
  if (!p.vertex) FuseSampleMul(out);
  FindZeroedResults(out);
  if (!p.vertex) {
    FindResults(out);
    FindZeroRuns(out, 4 * std::min<uint32_t>(out.inRegs, kDxbcVaryingRegisters), p.outputMask);
  }
  return out;
}

}  // namespace hostgfx
