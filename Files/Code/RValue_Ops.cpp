// Operators and the general comparison of values.
#include "Files/Code/RValue_Ops.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

// Does arithmetic and comparison for operands the inline real paths do not settle. The by-value
// operators pass both records to OnCopies, which lets an in-place body work on a private copy and
// returns a new value or the keep marker; RValue_StoreResult then writes the variable and releases
// what it holds by then. Two strings are joined directly, without those copies. Comparisons reach
// RValue_CompareAny through CompareRecords, which holds references meanwhile, and a thrown error
// is parked per thread until RValue_RaiseCompareError throws it again. The epsilon is shared by
// all threads and read by the constant comparisons at the end.
double g_GMLMathEpsilon = 0.00001;

bool RValue_SetEpsilon(double epsilon) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(epsilon >= 0.0 && epsilon < 1.0)) return false;
  g_GMLMathEpsilon = epsilon == 0.0 ? 1e-11 : epsilon;
  return true;
}

namespace {
// Drops the bits of kind outside the mask, so the switches below see the bare type.
inline uint32_t K(const RValue* v) { return v->kind & MASK_KIND_RVALUE; }
// For kinds other than real this converts, which may raise an error or run a struct's script code;
// callers must not count on a variable being unchanged afterwards.
inline double Real(const RValue* v) { return K(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

// Overwrites the payload without releasing it, so it is only for targets that hold no reference.
// String targets go through RValue_SetReal instead.
inline void MakeReal(RValue* v, double d) {
  v->val = d;
  v->kind = VALUE_REAL;
}
inline void MakeInt64(RValue* v, int64_t n) {
  v->v64 = n;
  v->kind = VALUE_INT64;
}
// Two's-complement wrap without signed-overflow undefined behaviour.
inline int32_t Add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// 65536 * 65536 is 2^32, whose low 32 bits are 0, so the product wraps to 0.
inline int32_t Mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int64_t Add64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t Sub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t Mul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// The most negative value divided by -1 wraps to itself; its remainder is 0.
template <typename T>
inline T DivWrap(T a, T b) { return (b == -1) ? static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(a)) : a / b; }
// Callers rule out b == 0 first. The -1 case is split off because the most negative value % -1
// overflows in C++. The sign follows the dividend: -7 % 3 is -1.
template <typename T>
inline T ModWrap(T a, T b) { return (b == -1) ? 0 : a % b; }

std::string TextOf(const RValue* v) {
  // An unset operand is named, not printed: printing it would raise a second error.
  if (K(v) == VALUE_UNSET) return "unset";
  size_t cap = 64;
  char* base = static_cast<char*>(MemoryManager::Alloc(cap, __FILE__, __LINE__, false));
  char* cursor = base;
  *base = 0;
  // Holds the address of base, not its value: RValue_AppendText may move the buffer to grow it,
  // and whatever base points to at the end is what must be freed, also when printing throws.
  struct Release {
    char** p;
    ~Release() { MemoryManager::Free(*p); }
  } release{&base};
  RValue_AppendText(&cursor, &base, &cap, v);
  // The length is taken from the cursor, and the string is copied out before the guard frees the
  // buffer.
  return std::string(base, static_cast<size_t>(cursor - base));
}

// Fills in flags as well, so that the IsPlain test and any copy of this temporary read no
// uninitialised field. It holds nothing to release.
inline RValue RealValue(double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}
inline RValue Int64Value(int64_t n) {
  RValue v;
  v.v64 = n;
  v.flags = 0;
  v.kind = VALUE_INT64;
  return v;
}

// n bytes from s to d. Texts of up to sixteen bytes (most that scripts join) move as two
// overlapping words, which stay inside both texts, without a call.
template <typename Word>
inline void CopyEnds(char* d, const char* s, size_t n) {   // sizeof(Word) <= n <= 2 sizeof(Word)
  Word x, y;
  std::memcpy(&x, s, sizeof x);
  // For 11 bytes and an 8-byte word, x holds bytes 0 to 7 and y bytes 3 to 10. Bytes 3 to 7 are
  // stored twice with the same values. memcpy of a fixed size keeps unaligned access legal.
  std::memcpy(&y, s + n - sizeof y, sizeof y);
  std::memcpy(d, &x, sizeof x);
  std::memcpy(d + n - sizeof y, &y, sizeof y);
}
inline void CopyText(char* d, const char* s, size_t n) {
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    CopyEnds<uint64_t>(d, s, n);
  } else if (n >= 4) {
    CopyEnds<uint32_t>(d, s, n);
  } else {
    // Zero to three bytes. With n == 0 the pointers are not touched, so a null text from an empty
    // record may be passed.
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

// A new record holding the text of l followed by the text of r.
RefString* Concatenated(const RValue* l, const RValue* rhs) {
  const RefString* a = l->pRefString;
  const RefString* b = rhs->pRefString;
  const char* ta = a ? a->m_pText : nullptr;
  const char* tb = b ? b->m_pText : nullptr;
  // A null record or a null text counts as empty. Lengths come from the record and not from a scan
  // for the terminator.
  size_t na = ta ? static_cast<size_t>(a->Size()) : 0;
  size_t nb = tb ? static_cast<size_t>(b->Size()) : 0;
  RefString* r = RefString_NewWithLength(na + nb);
  // Writing through the const text pointer is allowed here because the record was just made and
  // nobody else holds it yet. Only the text bytes are filled in below.
  char* p = const_cast<char*>(r->m_pText);
  CopyText(p, ta, na);
  CopyText(p + na, tb, nb);
  return r;
}

// dst becomes the text of l followed by the text of r (dst may be l).
void ConcatInto(RValue* dst, const RValue* l, const RValue* rhs) { RValue_TakeString(dst, Concatenated(l, rhs)); }

bool CheckRealDivisor(double d) {
  // The first test also catches -0.0. NaN needs its own test because it compares unequal to
  // everything.
  if (d == 0.0 || std::isnan(d)) {
    Error_Raise("unable to mod by 0");
    return false;
  }
  return true;
}
}  // namespace

// Error_Raise may return instead of throwing, so callers reach this with the target untouched and
// simply fall out of their switch afterwards. The texts live in locals to keep the c_str pointers
// valid during the call.
void RValue_ReportOperatorError(const char* op, const RValue* lhs, const RValue* rhs) {
  std::string l = TextOf(lhs), r = TextOf(rhs);
  Error_Raise("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op, l.c_str(), static_cast<int>(K(lhs)), r.c_str(),
              static_cast<int>(K(rhs)));
}

// ---- compound operators ----------------------------------------------------------------------
// The bodies below change *lhs in place. They run on a private copy of the target (see
// OnCopies), never on the variable itself: script code run by a conversion of the right
// operand may reassign that variable.
namespace {
// The left kind picks the rule and the right kind may widen it: int32 plus real gives a real,
// int32 plus int64 gives an int64, and other right operands are converted to int32.
void AddInPlace(RValue* lhs, const RValue* rhs) {
  uint32_t rk = K(rhs);
  switch (K(lhs)) {
    case VALUE_REAL:
    // Only val changes, so a bool target keeps its kind: a bool holding 1 plus the real 2 leaves a
    // bool holding 3.
    case VALUE_BOOL: lhs->val += Real(rhs); break;
    case VALUE_STRING:
      if (rk == VALUE_STRING)
        ConcatInto(lhs, lhs, rhs);
      else
        Error_Raise("unable to add a number to string");
      break;
    case VALUE_INT32:
      if (rk == VALUE_REAL)
        MakeReal(lhs, static_cast<double>(lhs->v32) + rhs->val);
      else if (rk == VALUE_INT64)
        MakeInt64(lhs, Add64(lhs->v32, rhs->v64));
      else {
        int32_t r = RValue_ToInt32(rhs);
        lhs->v32 = Add32(lhs->v32, r);
      }
      break;
    case VALUE_INT64:
      // An int64 turns into a real here, which holds integers exactly only up to 2^53; larger ones
      // may be rounded before the addition.
      if (rk == VALUE_REAL)
        MakeReal(lhs, static_cast<double>(lhs->v64) + rhs->val);
      else
        lhs->v64 = Add64(lhs->v64, RValue_ToInt64(rhs));
      break;
    default: RValue_ReportOperatorError("+=", lhs, rhs); break;
  }
}

// Gives what AddInPlace gives for a real right operand, with the addend passed as a plain double.
// An int32 becomes a real even for a whole addend: 3 plus 2.0 is the real 5.
void AddRealInPlace(RValue* lhs, double x) {
  switch (K(lhs)) {
    case VALUE_REAL:
    case VALUE_BOOL: lhs->val += x; break;
    case VALUE_STRING: Error_Raise("unable to add a number to string"); break;
    case VALUE_INT32: MakeReal(lhs, static_cast<double>(lhs->v32) + x); break;
    case VALUE_INT64: MakeReal(lhs, static_cast<double>(lhs->v64) + x); break;
    default: {
      // The record is built only because the error report prints its operands from records.
      RValue r = RealValue(x);
      RValue_ReportOperatorError("+=", lhs, &r);
      break;
    }
  }
}
}  // namespace

// Works on the variable itself and not on a copy: n needs no conversion, so no script code can run
// between reading the target and writing it.
RValue* RValue_AddAssignInt(RValue* lhs, int64_t n) {
  switch (K(lhs)) {
    case VALUE_REAL:
    case VALUE_BOOL: lhs->val += static_cast<double>(n); break;
    case VALUE_STRING: Error_Raise("unable to add a number to string"); break;
    // n is cut to its low 32 bits and the kind stays int32: 5 plus 4294967297 gives 6.
    case VALUE_INT32: lhs->v32 = Add32(lhs->v32, static_cast<int32_t>(n)); break;
    case VALUE_INT64: lhs->v64 = Add64(lhs->v64, n); break;
    default: {
      RValue r = RealValue(static_cast<double>(n));
      RValue_ReportOperatorError("+=", lhs, &r);
      break;
    }
  }
  return lhs;
}

namespace {
void SubInPlace(RValue* lhs, const RValue* rhs) {
  uint32_t rk = K(rhs);
  switch (K(lhs)) {
    case VALUE_REAL:
    case VALUE_BOOL: lhs->val -= Real(rhs); break;
    case VALUE_STRING: {
      // Subtraction reads a text as a number where addition refuses it. Both operands are
      // converted before the string is replaced, so a conversion that throws leaves the text in
      // place.
      double l = RValue_ToReal(lhs);
      double r = Real(rhs);
      RValue_SetReal(lhs, l - r);
      break;
    }
    case VALUE_INT32:
      if (rk == VALUE_REAL)
        MakeReal(lhs, static_cast<double>(lhs->v32) - rhs->val);
      else if (rk == VALUE_INT64)
        MakeInt64(lhs, Sub64(lhs->v32, rhs->v64));
      else {
        int32_t r = RValue_ToInt32(rhs);
        lhs->v32 = Sub32(lhs->v32, r);
      }
      break;
    case VALUE_INT64:
      if (rk == VALUE_REAL)
        MakeReal(lhs, static_cast<double>(lhs->v64) - rhs->val);
      else
        lhs->v64 = Sub64(lhs->v64, RValue_ToInt64(rhs));
      break;
    default: RValue_ReportOperatorError("-=", lhs, rhs); break;
  }
}
}  // namespace

// countValue is both the input count and the place for the result, so the count is read out before
// anything is stored.
void RValue_RepeatString(RValue* countValue, const RValue* stringValue) {
  int32_t count = RValue_ToInt32(countValue);
  const RefString* r = stringValue->pRefString;
  const char* t = r ? r->m_pText : nullptr;
  size_t n = t ? static_cast<size_t>(r->Size()) : 0;
  // Negative counts must stop here, before the unsigned product below turns them into huge ones. A
  // null text has n == 0 and stops here too, so memcpy gets no null source.
  if (count <= 0 || n == 0) {
    RValue_SetString(countValue, "");
    return;
  }
  // Multiplied in 64 bits so that the limit is tested on the true size: 100000 bytes repeated
  // 30000 times is 3000000000, which would not fit an int32. On refusal countValue still holds the
  // number.
  uint64_t total = static_cast<uint64_t>(n) * static_cast<uint64_t>(count);
  if (total >= 0x7FFFFFFFull) {
    Error_Raise("string too long to repeat (%llu bytes)", static_cast<unsigned long long>(total));
    return;
  }
  RefString* rec = RefString_NewWithLength(total);
  char* p = const_cast<char*>(rec->m_pText);
  for (int32_t i = 0; i < count; ++i) std::memcpy(p + static_cast<size_t>(i) * n, t, n);
  RValue_TakeString(countValue, rec);
}

namespace {
void MulInPlace(RValue* lhs, const RValue* rhs) {
  uint32_t lk = K(lhs), rk = K(rhs);
  // Repetition needs the number on the left: 3 * "ab" gives "ababab", while "ab" * 3 reaches the
  // default case and is refused.
  if (rk == VALUE_STRING && (lk == VALUE_REAL || lk == VALUE_INT32 || lk == VALUE_INT64 || lk == VALUE_BOOL)) {
    RValue_RepeatString(lhs, rhs);
    return;
  }
  switch (lk) {
    case VALUE_REAL:
    case VALUE_BOOL: lhs->val *= Real(rhs); break;
    case VALUE_INT32:
      // Only the two integer kinds keep the result an integer. Unlike addition, int32 times a bool
      // or other convertible kind gives a real.
      if (rk == VALUE_INT32)
        lhs->v32 = Mul32(lhs->v32, rhs->v32);
      else if (rk == VALUE_INT64)
        MakeInt64(lhs, Mul64(lhs->v32, rhs->v64));
      else
        MakeReal(lhs, static_cast<double>(lhs->v32) * Real(rhs));
      break;
    case VALUE_INT64:
      if (rk == VALUE_INT32)
        lhs->v64 = Mul64(lhs->v64, rhs->v32);
      else if (rk == VALUE_INT64)
        lhs->v64 = Mul64(lhs->v64, rhs->v64);
      else
        MakeReal(lhs, static_cast<double>(lhs->v64) * Real(rhs));
      break;
    default: RValue_ReportOperatorError("*=", lhs, rhs); break;
  }
}

void DivInPlace(RValue* lhs, const RValue* rhs) {
  uint32_t rk = K(rhs);
  switch (K(lhs)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // A real target has no zero test: dividing by 0 gives infinity or NaN by floating-point
      // rules, also when the right operand is an integer 0. Only integer by integer raises.
      if (rk == VALUE_PTR)
        RValue_ReportOperatorError("/=", lhs, rhs);
      else
        lhs->val /= Real(rhs);
      break;
    case VALUE_STRING: {
      double l = RValue_ToReal(lhs);
      double r = Real(rhs);
      RValue_SetReal(lhs, l / r);
      break;
    }
    case VALUE_INT32:
      // Two integers stay integers and truncate toward zero: -7 / 2 is -3.
      if (rk == VALUE_INT32) {
        if (rhs->v32 == 0)
          Error_Raise("divide by zero");
        else
          lhs->v32 = DivWrap<int32_t>(lhs->v32, rhs->v32);
      } else if (rk == VALUE_INT64) {
        // The left side is widened first, so -2147483648 / -1 is 2147483648 here, where the int32
        // branch above wraps back to -2147483648.
        if (rhs->v64 == 0)
          Error_Raise("divide by zero");
        else
          MakeInt64(lhs, DivWrap<int64_t>(lhs->v32, rhs->v64));
      } else {
        double r = Real(rhs);
        MakeReal(lhs, static_cast<double>(lhs->v32) / r);
      }
      break;
    case VALUE_INT64:
      if (rk == VALUE_PTR) {
        RValue_ReportOperatorError("/=", lhs, rhs);
      } else if (rk == VALUE_INT32 || rk == VALUE_INT64) {
        // An int32 divisor is widened, so both integer kinds share one zero test and one division.
        int64_t r = rk == VALUE_INT32 ? rhs->v32 : rhs->v64;
        if (r == 0)
          Error_Raise("divide by zero");
        else
          lhs->v64 = DivWrap<int64_t>(lhs->v64, r);
      } else {
        double r = Real(rhs);
        MakeReal(lhs, static_cast<double>(lhs->v64) / r);
      }
      break;
    default: RValue_ReportOperatorError("/=", lhs, rhs); break;
  }
}

// The remainder takes the sign of the left operand for reals and integers alike, since fmod and %
// agree on this: -7 mod 3 is -1.
void ModInPlace(RValue* lhs, const RValue* rhs) {
  uint32_t rk = K(rhs);
  switch (K(lhs)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      if (rk == VALUE_PTR) {
        RValue_ReportOperatorError("%=", lhs, rhs);
      } else {
        double d = Real(rhs);
        CheckRealDivisor(d);
        lhs->val = std::fmod(lhs->val, d);
      }
      break;
    case VALUE_STRING: {
      // The text is converted to a number first, and RValue_SetReal replaces the string only after
      // the remainder is known.
      double l = RValue_ToReal(lhs);
      double d = Real(rhs);
      CheckRealDivisor(d);
      RValue_SetReal(lhs, std::fmod(l, d));
      break;
    }
    case VALUE_INT32:
      if (rk == VALUE_PTR) {
        RValue_ReportOperatorError("%=", lhs, rhs);
      } else if (rk == VALUE_INT32) {
        if (rhs->v32 == 0)
          Error_Raise("unable to mod by 0");
        else
          lhs->v32 = ModWrap<int32_t>(lhs->v32, rhs->v32);
      } else if (rk == VALUE_INT64) {
        if (rhs->v64 == 0)
          Error_Raise("unable to mod by 0");
        else
          MakeInt64(lhs, ModWrap<int64_t>(lhs->v32, rhs->v64));
      } else {
        double d = Real(rhs);
        CheckRealDivisor(d);
        MakeReal(lhs, std::fmod(static_cast<double>(lhs->v32), d));
      }
      break;
    case VALUE_INT64:
      if (rk == VALUE_PTR) {
        RValue_ReportOperatorError("%=", lhs, rhs);
      } else if (rk == VALUE_INT32 || rk == VALUE_INT64) {
        int64_t r = rk == VALUE_INT32 ? rhs->v32 : rhs->v64;
        if (r == 0)
          Error_Raise("unable to mod by 0");
        else
          lhs->v64 = ModWrap<int64_t>(lhs->v64, r);
      } else {
        double d = Real(rhs);
        CheckRealDivisor(d);
        MakeReal(lhs, std::fmod(static_cast<double>(lhs->v64), d));
      }
      break;
    default: RValue_ReportOperatorError("%=", lhs, rhs); break;
  }
}

// Kinds whose conversion or printing may run script code (a struct's valueOf/toString, also
// for structs inside an array), which may reassign or release the operands' variables.
inline bool MayRunScript(const RValue& v) {
  uint32_t k = K(&v);
  return k == VALUE_OBJECT || k == VALUE_ARRAY;
}
// A record that holds nothing to release: copies of it need no reference.
inline bool IsPlain(const RValue& v) {
  // The owned flag counts only together with the pointer kind; the same bit on a number means
  // nothing to release.
  return !RValue_IsRefKind(v.kind) && !((v.flags & RVALUE_FLAG_OWNED_PTR) && K(&v) == VALUE_PTR);
}
// The marker is compared against the whole kind field, not the masked type. The payload is zeroed
// so that the record carries no stray pointer.
inline RValue KeepTarget() {
  RValue r;
  r.v64 = 0;
  r.flags = 0;
  r.kind = RVALUE_KIND_KEEP;
  return r;
}

// Runs an in-place body on a private copy of the target and returns the new value of the
// target (its own reference) or KeepTarget() when the body changed nothing of a target
// holding a reference (refused with its error raised and not thrown).
// With keepLeft (two-operand forms) a refused operation answers the copy instead.
template <typename Op>
RValue OnCopies(const RValue& l, const RValue& r, Op op, bool keepLeft = false) {
  // The plain record copy shares the variable's reference. The next step gives the copy one of its
  // own, or clears the ownership flag of an owned pointer, so two records do not both claim one
  // pointee.
  RValue target = l;
  if (RValue_IsRefKind(l.kind))
    RValue_CopyRef(&target, &l);
  else if (!IsPlain(l))
    target.flags &= ~RVALUE_FLAG_OWNED_PTR;  // the variable keeps the pointee
  // The right operand needs a reference of its own only when script code may run.
  RValue right = r;
  // For int32 += string neither side can run script code, so the right record is borrowed and its
  // reference count stays untouched.
  const bool ownRight = RValue_IsRefKind(r.kind) && (MayRunScript(l) || MayRunScript(r));
  if (ownRight) RValue_CopyRef(&right, &r);
  // Runs on the normal and on the throwing path, so a body that throws halfway does not leak the
  // copy's reference.
  struct Release {
    RValue* target;
    RValue* right;
    bool ownRight;
    ~Release() {
      RValue_FreeIfRef(target);
      if (ownRight) RValue_FreeIfRef(right);
    }
  } release{&target, &right, ownRight};
  op(&target, &right);
  // A refused operation leaves the same kind and payload, for example the same string record after
  // string += number. Plain targets skip this test: 5 + 0 is also unchanged, and storing it again
  // costs nothing. The guard drops the copy's reference.
  if (!keepLeft && !IsPlain(l) && target.kind == l.kind && target.v64 == l.v64) return KeepTarget();
  RValue result = target;
  // Without this the guard would release the reference that result now carries.
  target.kind = VALUE_UNDEFINED;  // handed over
  return result;
}
}  // namespace

namespace {
// No script code can run: the concatenation is made from the records as they are.
RValue Concatenation(const RValue& a, const RValue& b) {
  RValue result;
  result.pRefString = Concatenated(&a, &b);
  result.flags = 0;
  result.kind = VALUE_STRING;
  return result;
}
}  // namespace

RValue RValue_ConcatOver(RValue target, RValue a, RValue b) {
  if (K(&target) == VALUE_STRING) {
    // a and b may be other variables sharing t's record; writing in place would then overwrite the
    // text while it is being read, hence the pointer tests below.
    RefString* t = target.pRefString;
    const RefString* ra = a.pRefString;
    const RefString* rb = b.pRefString;
    // Written in place only when neither operand's text is the target's own.
    if (t && t != ra && t != rb && RefString_SoleWithInlineText(t)) {
      const char* ta = ra ? ra->m_pText : nullptr;
      const char* tb = rb ? rb->m_pText : nullptr;
      size_t na = ta ? static_cast<size_t>(ra->Size()) : 0;
      size_t nb = tb ? static_cast<size_t>(rb->Size()) : 0;
      // Room is judged by the target's present length: a text of 10 bytes takes 4 + 6 in place,
      // while 4 + 7 gets a new record.
      if (na + nb <= static_cast<size_t>(t->Size())) {
        char* p = RefString_InlineText(t);
        CopyText(p, ta, na);
        CopyText(p + na, tb, nb);
        // The joined text may be shorter than the old one, whose remaining bytes would otherwise
        // still follow it for readers such as strcmp.
        p[na + nb] = 0;
        t->m_length = static_cast<int32_t>(na + nb);
        target.flags = 0;
        return target;
      }
    }
  }
  // Joined before the target is released, so an operand that shares the target's record is still
  // readable.
  RValue result = Concatenation(a, b);
  RValue_FreeAny(&target);
  return result;
}

RValue RValue_AddValues(RValue lhs, RValue rhs) {
  // Two strings need no conversion and cannot be refused, so the copies and their reference
  // counting are skipped.
  if (K(&lhs) == VALUE_STRING && K(&rhs) == VALUE_STRING) return Concatenation(lhs, rhs);
  return OnCopies(lhs, rhs, AddInPlace);
}
RValue RValue_AddToNew(RValue a, RValue b) {
  if (K(&a) == VALUE_STRING && K(&b) == VALUE_STRING) return Concatenation(a, b);
  // keepLeft is set because a new destination has no old content to keep; the keep marker would be
  // stored there as if it were a value.
  return OnCopies(a, b, AddInPlace, true);
}
RValue RValue_SubToNew(RValue a, RValue b) { return OnCopies(a, b, SubInPlace, true); }
RValue RValue_AddRealValue(RValue lhs, double x) {
  // The body uses the captured x and ignores its second argument; the real record only fills the
  // right operand's place in OnCopies.
  return OnCopies(lhs, RealValue(x), [x](RValue* t, const RValue*) { AddRealInPlace(t, x); });
}
RValue RValue_SubValues(RValue lhs, RValue rhs) { return OnCopies(lhs, rhs, SubInPlace); }
RValue RValue_MulValues(RValue lhs, RValue rhs) { return OnCopies(lhs, rhs, MulInPlace); }

RValue* RValue_AddAssignAny(RValue* lhs, const RValue* rhs) {
  // The operands go in by value, so lhs and rhs may be the same variable. The store reads *lhs
  // only after the addition is done, and so releases what script code may have put there.
  RValue_StoreResult(lhs, RValue_AddValues(*lhs, *rhs));
  return lhs;
}
RValue* RValue_SubAssignAny(RValue* lhs, const RValue* rhs) {
  RValue_StoreResult(lhs, RValue_SubValues(*lhs, *rhs));
  return lhs;
}
RValue* RValue_MulAssignAny(RValue* lhs, const RValue* rhs) {
  RValue_StoreResult(lhs, RValue_MulValues(*lhs, *rhs));
  return lhs;
}
RValue* RValue_DivAssign(RValue* lhs, const RValue* rhs) {
  RValue_StoreResult(lhs, OnCopies(*lhs, *rhs, DivInPlace));
  return lhs;
}
RValue* RValue_ModAssign(RValue* lhs, const RValue* rhs) {
  RValue_StoreResult(lhs, OnCopies(*lhs, *rhs, ModInPlace));
  return lhs;
}

// Changes the variable directly. Structs and arrays end in the error case, so no conversion here
// can run their script code.
RValue* RValue_Increment(RValue* v) {
  switch (K(v)) {
    case VALUE_REAL: v->val += 1.0; break;
    // A bool becomes a real: one holding 1 ends as the real 2.
    case VALUE_BOOL: MakeReal(v, v->val + 1.0); break;
    case VALUE_STRING: {
      double d = RValue_ToReal(v);
      RValue_SetReal(v, d + 1.0);
      break;
    }
    case VALUE_INT32: v->v32 = Add32(v->v32, 1); break;
    case VALUE_INT64: v->v64 = Add64(v->v64, 1); break;
    default: RValue_ReportOperatorError("++", v, v); break;
  }
  return v;
}

RValue* RValue_Decrement(RValue* v) {
  switch (K(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: v->val -= 1.0; break;
    case VALUE_STRING: {
      double d = RValue_ToReal(v);
      RValue_SetReal(v, d - 1.0);
      break;
    }
    // Wraps at the low end: -2147483648 becomes 2147483647.
    case VALUE_INT32: v->v32 = Sub32(v->v32, 1); break;
    case VALUE_INT64: v->v64 = Sub64(v->v64, 1); break;
    default: RValue_ReportOperatorError("--", v, v); break;
  }
  return v;
}

// ---- two-operand forms -------------------------------------------------------------------

namespace {
template <typename F>
RValue* Binary(RValue* dst, const RValue* a, F op) {
  // The body works on dst alone, so a keeps its value. dst may hold garbage before this line and
  // is not released first.
  RValue_CopyTo(dst, a);
  try {
    op(dst);
  } catch (...) {
    // What the copy holds is released, then the record is reset so that a later release of dst
    // does not free it again.
    RValue_FreeAny(dst);
    dst->v64 = 0;
    dst->flags = 0;
    dst->kind = VALUE_UNDEFINED;
    throw;
  }
  return dst;
}
}  // namespace

// The inline forms make the target undefined where an error leaves (see RValue_Add).
RValue* RValue_AddAny(RValue* dst, const RValue* a, const RValue* b) { return RValue_Add(dst, a, b); }
RValue* RValue_AddInt(RValue* dst, const RValue* a, int64_t n) {
  return Binary(dst, a, [n](RValue* d) { RValue_AddAssignInt(d, n); });
}
RValue* RValue_SubAny(RValue* dst, const RValue* a, const RValue* b) { return RValue_Sub(dst, a, b); }
RValue* RValue_SubtractInt(RValue* dst, const RValue* a, int64_t n) {
  // n travels as a real, so an int32 7 minus 2 gives the real 5, whereas RValue_AddInt keeps the
  // int32 kind.
  RValue r = RealValue(static_cast<double>(n));
  return Binary(dst, a, [&r](RValue* d) { RValue_SubAssign(d, &r); });
}
RValue* RValue_MulInt(RValue* dst, const RValue* a, int64_t n) {
  // As in RValue_SubtractInt, an integer operand comes out as a real. The lambda may hold r by
  // reference because Binary runs it before returning.
  RValue r = RealValue(static_cast<double>(n));
  return Binary(dst, a, [&r](RValue* d) { RValue_MulAssign(d, &r); });
}
RValue* RValue_AddFour(RValue* dst, const RValue* a) {
  return Binary(dst, a, [](RValue* d) {
    switch (K(d)) {
      case VALUE_REAL:
      case VALUE_BOOL: d->val += 4.0; break;
      // Integers keep their kind and wrap.
      case VALUE_INT32: d->v32 = Add32(d->v32, 4); break;
      case VALUE_INT64: d->v64 = Add64(d->v64, 4); break;
      case VALUE_STRING: Error_Raise("unable to add a number to string"); break;
      default: {
        RValue four = Int64Value(4);
        RValue_ReportOperatorError("+=", d, &four);
        break;
      }
    }
  });
}

// ---- comparison ---------------------------------------------------------------------------

namespace {
inline int NumDiff(double diff, double eps) {
  // The bound is inclusive: with an epsilon of 0.5, a difference of exactly 0.5 counts as equal.
  if (std::fabs(diff) <= eps) return 0;
  if (diff < 0) return -1;
  if (diff > 0) return 1;
  return 1;  // NaN
}
// Left minus right of two reals; a NaN difference of two same-signed infinities is equal.
inline int RealDiff(double l, double r, double eps) {
  double d = l - r;
  if (std::isnan(d)) return (std::isinf(l) && std::isinf(r)) ? 0 : 1;
  return NumDiff(d, eps);
}
template <typename T>
inline int IntDiff(T l, T r) {
  // Compares instead of subtracting, because the difference of two distant int64 values could
  // overflow.
  return l == r ? 0 : (l < r ? -1 : 1);
}
inline int64_t TruncReal(double d) {
  // Casting a double outside the int64 range is undefined, so such values and NaN map to
  // INT64_MIN. The upper bound is exclusive because 2^63 itself does not fit. In range the
  // fraction is dropped: -1.9 gives -1.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}
inline const char* Text(const RValue* v) {
  return (v->pRefString && v->pRefString->m_pText) ? v->pRefString->m_pText : "";
}
// A false return means the text is no number, with errors off or with an error that did not throw;
// RValue_CompareAny then answers 1. ParseInt and ParseBool follow the same rule.
bool ParseReal(const RValue* v, bool errors, double* out) {
  if (Text_ToReal(Text(v), out)) return true;
  if (errors) Error_Raise("unable to convert string \"%s\" to float", Text(v));
  return false;
}
bool ParseInt(const RValue* v, bool errors, int64_t* out) {
  if (Text_ToInt64(Text(v), out)) return true;
  if (errors) Error_Raise("unable to convert string \"%s\" to int64", Text(v));
  return false;
}
bool ParseBool(const RValue* v, bool errors, int64_t* out) {
  bool b;
  if (Text_ToBool(Text(v), &b)) {
    *out = b ? 1 : 0;
    return true;
  }
  if (errors) Error_Raise("unable to convert string \"%s\" to bool", Text(v));
  return false;
}
// Kinds that face undefined with -2 and arrays with "Illegal array use".
inline bool IsScalarLike(uint32_t k) {
  return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
         k == VALUE_REF;
}
// Strings, undefined and pointers are left out, so comparing those with unset answers 1 without an
// error.
inline bool IsUnsetPartner(uint32_t k) { return IsScalarLike(k) || k == VALUE_ARRAY || k == VALUE_UNSET; }
inline bool IsIntRef(uint32_t k) { return k == VALUE_INT32 || k == VALUE_REF; }
}  // namespace

namespace {
// What the last comparison on this thread threw, until RValue_RaiseCompareError throws it.
thread_local std::exception_ptr t_compareError;

int CompareRecords(RValue a, RValue b, double eps, bool errors) {
  // A struct's valueOf may reassign the variables the operands came from: the records
  // compared keep what they refer to alive until the comparison is done.
  RValue left = RValue_IsRefKind(a.kind) ? RValue_CopyRecord(a) : a;
  RValue right = RValue_IsRefKind(b.kind) ? RValue_CopyRecord(b) : b;
  // Unwinding runs this before the handler in RValue_CompareValuesCaught is entered, so the
  // references are dropped even when the comparison throws.
  struct Release {
    RValue* l;
    RValue* r;
    ~Release() {
      RValue_FreeIfRef(l);
      RValue_FreeIfRef(r);
    }
  } release{&left, &right};
  return RValue_CompareAny(&left, &right, eps, errors);
}
}  // namespace

int RValue_CompareValuesCaught(RValue a, RValue b, double eps, bool errors) noexcept {
  try {
    return CompareRecords(a, b, eps, errors);
  } catch (...) {
    // The returned marker lies far outside the results -2 to 1, so it cannot be mistaken for one.
    t_compareError = std::current_exception();
    return RVALUE_COMPARE_RAISED;
  }
}

void RValue_RaiseCompareError() {
  // Call this only after RVALUE_COMPARE_RAISED, on the same thread: rethrowing a null pointer is
  // undefined. The slot is emptied first so that the thread does not keep the exception alive.
  std::exception_ptr e = std::move(t_compareError);
  t_compareError = nullptr;
  std::rethrow_exception(e);
}

// Unset is settled before the switch, since its answer depends on the partner and not on the order
// of operands. Callers test for exactly -1 or 0, so results must stay within -2 to 1.
int RValue_CompareAny(const RValue* a, const RValue* b, double eps, bool errors) {
  const uint32_t lk = K(a), rk = K(b);
  if (lk == VALUE_REAL && rk == VALUE_REAL) return RealDiff(a->val, b->val, eps);
  if (lk == VALUE_UNSET || rk == VALUE_UNSET) {
    if ((lk == VALUE_UNSET && IsUnsetPartner(rk)) || (rk == VALUE_UNSET && IsUnsetPartner(lk))) {
      Error_Raise("Cannot compare unset variables");
      return 0;
    }
    return lk == VALUE_REAL ? -1 : 1;
  }
  switch (lk) {
    case VALUE_REAL:
    case VALUE_BOOL:
      if (rk == VALUE_REAL || rk == VALUE_BOOL) return RealDiff(a->val, b->val, eps);
      if (lk == VALUE_REAL && IsIntRef(rk)) {
        // Both sides are narrowed to float, so large integers lose their low bits: the int32
        // 16777217 equals the real 16777216. Against an int64 the comparison uses double.
        float d = static_cast<float>(a->val) - static_cast<float>(b->v32);
        return NumDiff(static_cast<double>(d), eps);
      }
      if (lk == VALUE_REAL && rk == VALUE_INT64) return NumDiff(a->val - static_cast<double>(b->v64), eps);
      // A bool is compared with integers by its whole part and without the epsilon.
      if (lk == VALUE_BOOL && IsIntRef(rk)) return IntDiff<int64_t>(TruncReal(a->val), b->v32);
      if (lk == VALUE_BOOL && rk == VALUE_INT64) return IntDiff<int64_t>(TruncReal(a->val), b->v64);
      if (rk == VALUE_STRING) {
        if (lk == VALUE_REAL) {
          double p;
          // An unreadable text counts as different, so equality is false.
          if (!ParseReal(b, errors, &p)) return 1;
          return RealDiff(a->val, p, eps);
        }
        int64_t p;
        if (!ParseBool(b, errors, &p)) return 1;
        return IntDiff<int64_t>(TruncReal(a->val), p);
      }
      break;
    case VALUE_INT32:
    case VALUE_REF:
      if (rk == VALUE_REAL) {
        float d = static_cast<float>(a->v32) - static_cast<float>(b->val);
        return NumDiff(static_cast<double>(d), eps);
      }
      if (lk == VALUE_INT32 && rk == VALUE_INT32) return IntDiff<int32_t>(a->v32, b->v32);
      // Two refs are compared by all 64 bits, whereas against other kinds only v32 is read.
      if (lk == VALUE_REF && rk == VALUE_REF) return IntDiff<int64_t>(a->v64, b->v64);
      if (rk == VALUE_INT64) return IntDiff<int64_t>(a->v32, b->v64);
      if (rk == VALUE_BOOL) return IntDiff<int64_t>(a->v32, TruncReal(b->val));
      if (rk == VALUE_STRING) {
        int64_t p;
        if (!ParseInt(b, errors, &p)) return 1;
        // The parsed number is cut to 32 bits before comparing, so the text "4294967297" equals
        // the int32 1.
        return IntDiff<int32_t>(a->v32, static_cast<int32_t>(p));
      }
      break;
    case VALUE_INT64:
      if (rk == VALUE_REAL) return NumDiff(static_cast<double>(a->v64) - b->val, eps);
      if (IsIntRef(rk)) return IntDiff<int64_t>(a->v64, b->v32);
      if (rk == VALUE_INT64) return IntDiff<int64_t>(a->v64, b->v64);
      if (rk == VALUE_BOOL) return IntDiff<int64_t>(a->v64, TruncReal(b->val));
      if (rk == VALUE_STRING) {
        int64_t p;
        if (!ParseInt(b, errors, &p)) return 1;
        return IntDiff<int64_t>(a->v64, p);
      }
      break;
    case VALUE_STRING:
      switch (rk) {
        case VALUE_STRING: {
          const char* lt = (a->pRefString && a->pRefString->m_pText) ? a->pRefString->m_pText : nullptr;
          const char* rt = (b->pRefString && b->pRefString->m_pText) ? b->pRefString->m_pText : nullptr;
          // A null text equals an empty one. Against a longer text the answer is 1 whichever side
          // is null.
          if (lt == nullptr || rt == nullptr) {
            const char* other = lt ? lt : rt;
            return (other == nullptr || *other == 0) ? 0 : 1;
          }
          int c = std::strcmp(lt, rt);
          // strcmp promises only a sign, and callers test for exactly -1.
          return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case VALUE_REAL: {
          double p;
          if (!ParseReal(a, errors, &p)) return 1;
          return RealDiff(p, b->val, eps);
        }
        case VALUE_INT32:
        case VALUE_REF: {
          int64_t p;
          if (!ParseInt(a, errors, &p)) return 1;
          return IntDiff<int32_t>(static_cast<int32_t>(p), b->v32);
        }
        case VALUE_INT64: {
          int64_t p;
          if (!ParseInt(a, errors, &p)) return 1;
          return IntDiff<int64_t>(p, b->v64);
        }
        case VALUE_BOOL: {
          int64_t p;
          if (!ParseBool(a, errors, &p)) return 1;
          return IntDiff<int64_t>(p, TruncReal(b->val));
        }
        default: break;
      }
      break;
    case VALUE_ARRAY:
      // Arrays are equal only when they are the same non-null array; contents are not looked at.
      if (rk == VALUE_ARRAY) return (a->pArray != nullptr && a->pArray == b->pArray) ? 0 : 1;
      // An array value without an array behind it equals undefined.
      if (rk == VALUE_UNDEFINED) return a->pArray ? 1 : 0;
      if (IsScalarLike(rk)) {
        if (errors) Error_Raise("Illegal array use");
        return 1;
      }
      break;
    case VALUE_UNDEFINED:
      if (rk == VALUE_UNDEFINED) return 0;
      if (rk == VALUE_ARRAY) return b->pArray ? 1 : 0;
      if (IsScalarLike(rk)) return -2;
      break;
    case VALUE_PTR:
      if (rk == VALUE_PTR) return a->ptr == b->ptr ? 0 : (a->ptr < b->ptr ? 1 : -1);
      break;
    case VALUE_OBJECT:
      // Two structs are compared by identity, so no valueOf is needed.
      if (rk == VALUE_OBJECT) return a->pObj == b->pObj ? 0 : (a->pObj < b->pObj ? 1 : -1);
      break;
    default: break;
  }
  // Pairs not decided above: the scalars against undefined or arrays.
  if (IsScalarLike(lk) && rk == VALUE_UNDEFINED) return -2;
  if (IsScalarLike(lk) && rk == VALUE_ARRAY) {
    if (errors) Error_Raise("Illegal array use");
    return 1;
  }
  // Pairs without a rule: a real on the left gives -1, any other left kind 1. Neither is 0, so
  // such pairs are not equal.
  return lk == VALUE_REAL ? -1 : 1;
}

bool RValue_EqualInt(const RValue* a, int64_t n) {
  // n becomes a real, so a real within the epsilon matches: 1.000001 equals 1 at the starting
  // epsilon. Errors are off, so an unreadable text is simply unequal.
  RValue r = RealValue(static_cast<double>(n));
  return RValue_Compare(a, &r, g_GMLMathEpsilon, false) == 0;
}
bool RValue_EqualsInt64(const RValue* a, int64_t n) {
  // Keeping n an int64 makes the test exact for integer operands; as a real, 2^53 + 1 would round
  // to 2^53 and match it.
  RValue r = Int64Value(n);
  return RValue_Compare(a, &r, g_GMLMathEpsilon, false) == 0;
}
bool RValue_GreaterInt(const RValue* a, int64_t n) {
  RValue r = RealValue(static_cast<double>(n));
  return RValue_Compare(a, &r, g_GMLMathEpsilon, true) > 0;
}
bool RValue_LessThanInt(const RValue* a, int64_t n) {
  RValue r = RealValue(static_cast<double>(n));
  // Tests for exactly -1 because undefined against a number gives -2, which must not count as
  // less.
  return RValue_Compare(a, &r, g_GMLMathEpsilon, true) == -1;
}
bool RValue_LessThanInt64(const RValue* a, int64_t n) {
  RValue r = Int64Value(n);
  return RValue_Compare(a, &r, g_GMLMathEpsilon, true) == -1;
}
bool RValue_AtMostFour(const RValue* a) {
  RValue r = Int64Value(4);
  int c = RValue_Compare(a, &r, g_GMLMathEpsilon, true);
  // 3 gives -1 and 4 gives 0, both accepted; undefined gives -2, which is below 0 and so has to be
  // excluded by name.
  return c <= 0 && c != -2;
}
bool RValue_GreaterThanEpsilon(const RValue* a) {
  // The epsilon counts twice, as the value compared with and as the tolerance: at 0.00001 a real
  // must exceed about 0.00002, and 0.000015 is still refused.
  RValue r = RealValue(g_GMLMathEpsilon);
  return RValue_Compare(a, &r, g_GMLMathEpsilon, true) > 0;
}
