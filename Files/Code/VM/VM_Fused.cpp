// Fused forms of the fast loop: common runs of instructions over plain reals done by one
// handler (a compare of two reals and its branch; add, sub or mul of two reals into a local,
// with the branch after it, or onto the stack; a number stored into a local array by a real
// index), and the prepared element reads of locals and real-to-int conversions. Operands are
// locals, arguments, constants and elements of local arrays by a local real index.
// A fused handler stands at the run's first instruction only: a branch into the run, the
// debugger loop and any operand that is not a plain real take the instructions one by one
// (it runs just the first and the loop goes on from the second), so results, messages and
// stepping are the single instructions'.
#include <cmath>

#include "Files/Code/Array.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/VM/VM_Internal.h"

namespace {
// kElem: push.v local.i, conv.v.i, push.v local.a[] (the element of a local array).
enum Src : uint8_t { kLocal, kArg, kConst, kElem };
template <Src S> constexpr uint32_t Len() { return S == kConst ? 12 : S == kElem ? 20 : 8; }
constexpr uint32_t LenOf(Src s) { return s == kConst ? 12 : s == kElem ? 20 : 8; }

// The plain real a local holds (null when the slot is missing or holds anything else).
inline const RValue* LocalReal(const VMFrame* f, uint32_t ref) {
  const uint32_t id = ref & 0x07FFFFFF;
  const KvObjectBase* l = f->locals;
  if (!l || !l->m_slots || id >= l->m_slotCount) return nullptr;
  const RValue* v = &l->m_slots[id];
  return RValue_Kind(v) == VALUE_REAL ? v : nullptr;
}
// The next instruction started from a fused handler instead of the loop, as the loop starts
// it, a few times in a row (the loop sets the count; the calls are tail calls where the
// compiler makes them so, and a few nested frames where it does not).
inline uint8_t* ContinueRun(uint8_t* sp, VMFrame* f) {
  const uint32_t pc = f->pc;
  if (--f->chain <= 0 || pc >= f->codeSize || static_cast<uint64_t>(sp - f->page) < kVMStackRoom) return sp;
  f->current = pc;
  const PreparedOp& op = f->ops[pc >> 2];
  f->pc = op.next;
  f->sp = sp;
  return op.handler(Load<uint32_t>(f->bytes + pc), sp, f->bytes + pc + 4, f);
}

// A word of the run replaced by a breakpoint: one by one.
inline bool Armed(uint32_t word) { return (word >> 24) == 0xFF; }
// A real truncated as conv.v.i truncates it.
inline int32_t IndexOf(double d) {
  return static_cast<int32_t>((d == d && std::fabs(d) < 9.2e18) ? static_cast<int64_t>(d) : 0);
}

constexpr uint32_t kOpMul = 0x08, kOpAdd = 0x0C, kOpSub = 0x0D;

// A plain real the source names; false when it is anything else (or the slot is missing).
template <Src S> inline bool ReadReal(const uint8_t* operand, const VMFrame* f, double* out) {
  if constexpr (S == kConst) {
    *out = Load<double>(operand);
    return true;
  } else if constexpr (S == kLocal) {
    const RValue* v = LocalReal(f, Load<uint32_t>(operand));
    if (!v) return false;
    *out = v->val;
    return true;
  } else if constexpr (S == kArg) {
    const int32_t n = static_cast<int32_t>(Load<uint32_t>(operand) & 0xFF);
    if (n >= f->argc) return false;
    const RValue* v = &f->args[n];
    if (RValue_Kind(v) != VALUE_REAL) return false;
    *out = v->val;
    return true;
  } else {
    const RValue* index = LocalReal(f, Load<uint32_t>(operand));
    const uint32_t id = Load<uint32_t>(operand + 12) & 0x07FFFFFF;
    const KvObjectBase* l = f->locals;  // LocalReal found it
    if (!index || id >= l->m_slotCount || Armed(Load<uint32_t>(operand + 4)) || Armed(Load<uint32_t>(operand + 8)))
      return false;
    const RValue* slot = &l->m_slots[id];
    if (RValue_Kind(slot) != VALUE_ARRAY || !slot->pArray) return false;
    RefDynamicArrayOfRValue* a = slot->pArray;
    const int32_t i = IndexOf(index->val);
    if (i < 0 || i >= a->m_length || RValue_Kind(&a->m_Array[i]) != VALUE_REAL) return false;
    if (a->m_Owner == nullptr) a->m_Owner = g_CurrentArrayOwner;  // as the element read does
    *out = a->m_Array[i].val;
    return true;
  }
}

// The run's first instruction alone; the loop goes on with the second.
template <Src S> uint8_t* RunFirst(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  f->pc = f->current + (S == kElem ? 8 : Len<S>());
  if constexpr (S == kConst) return DoPush(w, sp, ops, f);
  else if constexpr (S == kArg) return DoPushArgumentFast(w, sp, ops, f);
  else return DoPushLocalVarFast(w, sp, ops, f);
}


inline double Arith(uint32_t op, double left, double right) {
  return op == kOpAdd ? left + right : op == kOpSub ? left - right : left * right;
}

// a, b, set.<b>.<a> kind, bt/bf target
template <Src A, Src B>
uint8_t* DoFusedCompareBranch(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  constexpr uint32_t la = Len<A>(), lb = Len<B>();
  const uint32_t set = Load<uint32_t>(ops + la + lb - 4), br = Load<uint32_t>(ops + la + lb);
  double left, right;
  if (!ReadReal<A>(ops, f, &left) || !ReadReal<B>(ops + la, f, &right) || Armed(set) || Armed(br))
    return RunFirst<A>(w, sp, ops, f);
  const double d = left - right;
  if (d != d) return RunFirst<A>(w, sp, ops, f);  // NaN and infinity rules
  const bool result = VM_DecideReal(static_cast<int>((set >> 8) & 15), d);
  VM_CountBranchInline();
  if (result == ((br >> 24) == 0xB7)) {
    const int32_t off = static_cast<int32_t>(br << 9) >> 9;
    VM_JumpInline(f, static_cast<uint32_t>(static_cast<int64_t>(f->current) + la + lb + 4 + 4ll * off));
  }
  return ContinueRun(sp, f);
}

// a, b, add/sub/mul, pop.v.v local (and with Branch, the b after it)
template <Src A, Src B, bool Branch>
uint8_t* DoFusedArithToLocal(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  constexpr uint32_t la = Len<A>(), lb = Len<B>();
  const uint32_t ar = Load<uint32_t>(ops + la + lb - 4), pop = Load<uint32_t>(ops + la + lb);
  const uint32_t id = Load<uint32_t>(ops + la + lb + 4) & 0x07FFFFFF;
  const uint32_t br = Branch ? Load<uint32_t>(ops + la + lb + 8) : 0;
  double left, right;
  KvObjectBase* l = f->locals;
  if (!ReadReal<A>(ops, f, &left) || !ReadReal<B>(ops + la, f, &right) || Armed(ar) || Armed(pop) || Armed(br) ||
      !l || !l->m_slots || id >= l->m_slotCount)
    return RunFirst<A>(w, sp, ops, f);
  RValue* slot = &l->m_slots[id];
  // Only a slot holding a number, undefined or nothing takes a plain store.
  if (!PlainNumberKind(RValue_Kind(slot))) return RunFirst<A>(w, sp, ops, f);
  slot->val = Arith((ar >> 24) & 0x1F, left, right);
  slot->flags = 0;
  slot->kind = VALUE_REAL;
  g_ArrayIndexError.pending = false;
  if constexpr (Branch) {
    VM_CountBranchInline();
    const int32_t off = static_cast<int32_t>(br << 9) >> 9;
    VM_JumpInline(f, static_cast<uint32_t>(static_cast<int64_t>(f->current) + la + lb + 12 + 4ll * off));
  }
  return ContinueRun(sp, f);
}

// push.v local.x, push.v local.i, conv.v.i, pop.v.v local.a[]: a number stored by a real index.
// The store itself is the pop's (growth, copy on write, owner, its errors at its offset).
uint8_t* DoFusedElementStore(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const uint32_t conv = Load<uint32_t>(ops + 12), pop = Load<uint32_t>(ops + 16);
  const uint32_t xid = Load<uint32_t>(ops) & 0x07FFFFFF, aid = Load<uint32_t>(ops + 20) & 0x07FFFFFF;
  const RValue* index = LocalReal(f, Load<uint32_t>(ops + 8));
  KvObjectBase* l = f->locals;
  if (!index || Armed(conv) || Armed(pop) || xid >= l->m_slotCount || aid >= l->m_slotCount)
    return RunFirst<kLocal>(w, sp, ops, f);
  const RValue* x = &l->m_slots[xid];
  const int32_t i = IndexOf(index->val);
  const uint32_t k = RValue_Kind(x);
  if (i < 0 || !(k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL))
    return RunFirst<kLocal>(w, sp, ops, f);
  RValue value;
  RValue_MoveBits(&value, x);
  f->current += 20;  // the pop: where its errors are reported and what the stack holds then
  g_ArrayIndexError.pending = false;
  Array_SetValue(&l->m_slots[aid], &value, l, i);
  return sp;
}

// a, b, add/sub/mul: the result pushed as a value
template <Src A, Src B>
uint8_t* DoFusedArithPush(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  constexpr uint32_t la = Len<A>(), lb = Len<B>();
  const uint32_t ar = Load<uint32_t>(ops + la + lb - 4);
  double left, right;
  if (!ReadReal<A>(ops, f, &left) || !ReadReal<B>(ops + la, f, &right) || Armed(ar))
    return RunFirst<A>(w, sp, ops, f);
  return PushReal(sp, Arith((ar >> 24) & 0x1F, left, right));
}

// ---- matching at preparation ---------------------------------------------------------------
bool LocalRef(uint32_t ref, bool indexed) {
  return (ref & (1u << 29)) && ((ref & 0x80000000u) != 0) == !indexed && !(ref & (3u << 27)) && !(ref & (1u << 30));
}
// push.v local (with an index on the stack when indexed)
bool PushLocalAt(const uint8_t* bytes, uint32_t pc, uint32_t size, bool indexed) {
  if (pc + 8 > size) return false;
  const uint32_t w = Load<uint32_t>(bytes + pc);
  return (w >> 24) == 0xC0 && Type1(w) == 5 && Imm(w) == -7 && LocalRef(Load<uint32_t>(bytes + pc + 4), indexed);
}
bool ConvVarToIntAt(const uint8_t* bytes, uint32_t pc, uint32_t size) {
  if (pc + 4 > size) return false;
  const uint32_t w = Load<uint32_t>(bytes + pc);
  return (w >> 24) == 0x07 && (w & 0x0F00) == 0 && ((w >> 16) & 0xFF) == 0x25;
}
// pop.v.v local (indexed: with the index under the value)
bool PopLocalAt(const uint8_t* bytes, uint32_t pc, uint32_t size, bool indexed) {
  if (pc + 8 > size) return false;
  const uint32_t w = Load<uint32_t>(bytes + pc);
  return (w >> 24) == 0x45 && Type1(w) == 5 && Type2(w) == 5 && Imm(w) == -7 &&
         LocalRef(Load<uint32_t>(bytes + pc + 4), indexed);
}

// The source an instruction (or the element read starting there) pushes, or false.
bool SourceAt(const uint8_t* bytes, uint32_t pc, uint32_t size, Src* out) {
  if (pc + 8 > size) return false;
  const uint32_t w = Load<uint32_t>(bytes + pc);
  if ((w >> 24) != 0xC0) return false;
  if (Type1(w) == 0) {
    if (pc + 12 > size) return false;
    *out = kConst;
    return true;
  }
  if (Type1(w) != 5 || !LocalRef(Load<uint32_t>(bytes + pc + 4), false)) return false;
  if (Imm(w) == -7) {
    *out = ConvVarToIntAt(bytes, pc + 8, size) && PushLocalAt(bytes, pc + 12, size, true) ? kElem : kLocal;
  } else if (Imm(w) == -13) {
    *out = kArg;
  } else {
    return false;
  }
  return true;
}

enum Tail { kCompareBranch, kArithToLocal, kArithToLocalBranch, kArithPush };

template <Src A, Src B> VMHandler Pick(Tail t) {
  switch (t) {
    case kCompareBranch: return DoFusedCompareBranch<A, B>;
    case kArithToLocal: return DoFusedArithToLocal<A, B, false>;
    case kArithToLocalBranch: return DoFusedArithToLocal<A, B, true>;
    default: return DoFusedArithPush<A, B>;
  }
}
template <Src A> VMHandler PickB(Src b, Tail t) {
  switch (b) {
    case kLocal: return Pick<A, kLocal>(t);
    case kArg: return Pick<A, kArg>(t);
    case kElem: return Pick<A, kElem>(t);
    default: return Pick<A, kConst>(t);
  }
}
}  // namespace

VMHandler VM_FusedHandler(const uint32_t* words, uint32_t pc, uint32_t size, uint32_t* end) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  if (PushLocalAt(bytes, pc, size, false) && PushLocalAt(bytes, pc + 8, size, false) &&
      ConvVarToIntAt(bytes, pc + 16, size) && PopLocalAt(bytes, pc + 20, size, true)) {
    *end = pc + 28;
    return DoFusedElementStore;
  }
  Src a, b;
  if (!SourceAt(bytes, pc, size, &a)) return nullptr;
  const uint32_t pb = pc + LenOf(a);
  if (!SourceAt(bytes, pb, size, &b) || (a == kConst && b == kConst)) return nullptr;
  const uint32_t p3 = pb + LenOf(b);
  if (p3 + 4 > size) return nullptr;
  const uint32_t w3 = Load<uint32_t>(bytes + p3), op3 = w3 >> 24;
  const uint32_t ta = a == kConst ? 0 : 5, tb = b == kConst ? 0 : 5;
  if (Type1(w3) != tb || Type2(w3) != ta) return nullptr;
  Tail tail;
  uint32_t stop;
  if (op3 == 0x15) {
    const uint32_t kind = (w3 >> 8) & 15;
    if (kind < 1 || kind > 6 || p3 + 8 > size) return nullptr;
    const uint32_t op4 = Load<uint32_t>(bytes + p3 + 4) >> 24;
    if (op4 != 0xB7 && op4 != 0xB8) return nullptr;
    tail = kCompareBranch;
    stop = p3 + 8;
  } else if ((op3 == kOpAdd || op3 == kOpSub || op3 == kOpMul) && (w3 & 0x0F00) == 0) {
    tail = kArithPush;
    stop = p3 + 4;
    if (PopLocalAt(bytes, p3 + 4, size, false)) {
      tail = kArithToLocal;
      stop = p3 + 12;
      if (p3 + 16 <= size && (Load<uint32_t>(bytes + p3 + 12) >> 24) == 0xB6) {
        tail = kArithToLocalBranch;
        stop = p3 + 16;
      }
    }
  } else {
    return nullptr;
  }
  *end = stop;
  switch (a) {
    case kLocal: return PickB<kLocal>(b, tail);
    case kArg: return PickB<kArg>(b, tail);
    case kElem: return PickB<kElem>(b, tail);
    default: return PickB<kConst>(b, tail);
  }
}

uint8_t* DoConvVarToIntFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  VM_NEED(16);
  const RValue* v = reinterpret_cast<const RValue*>(sp);
  if (RValue_Kind(v) != VALUE_REAL) return DoConv(w, sp, ops, f);
  const double d = v->val;
  const int64_t n = (d == d && std::fabs(d) < 9.2e18) ? static_cast<int64_t>(d) : 0;
  return PushI32(sp + 16, static_cast<int32_t>(n));
}

uint8_t* DoPushLocalElementFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const uint32_t id = Load<uint32_t>(ops) & 0x07FFFFFF;
  const KvObjectBase* l = f->locals;
  if (!l || !l->m_slots || id >= l->m_slotCount || sp + kSmall > reinterpret_cast<const uint8_t*>(f->record))
    return DoPush(w, sp, ops, f);
  const RValue* slot = &l->m_slots[id];
  if (RValue_Kind(slot) != VALUE_ARRAY || !slot->pArray) return DoPush(w, sp, ops, f);
  RefDynamicArrayOfRValue* a = slot->pArray;
  const int32_t i = Load<int32_t>(sp);
  if (i < 0 || i >= a->m_length) return DoPush(w, sp, ops, f);  // its message
  const RValue* e = &a->m_Array[i];
  const uint32_t k = RValue_Kind(e);
  if (k == VALUE_UNSET || k == VALUE_OBJECT) return DoPush(w, sp, ops, f);  // its message, a property
  if (a->m_Owner == nullptr) a->m_Owner = g_CurrentArrayOwner;
  g_ArrayIndexError.pending = false;
  RValue out;
  RValue_CopyTo(&out, e);
  return PushRValue(sp + kSmall, out);
}
