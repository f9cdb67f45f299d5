// Comparison (`set`) and conversion (`conv`) instructions with the checked text conversions.
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <strings.h>

#include "Files/Code/Conversion.h"
#include "Files/Code/Exception.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Code/Script_Object.h"
#include "Files/Code/VM/VM_Internal.h"



// Parses text into integers and decides comparisons and conversions of values on the VM stack.
// DoSet brings both operands to a tagged Cmp and lets TypedCompare choose the rule, while
// comparison kinds 7 and up follow script-language rules in ScriptSet. DoSetRealFast answers the
// plain real case and hands the rest to DoSet with the stack untouched. DoConv reads the source by
// type, releases it, then writes the target type. Both paths share the checked text parsers, which
// raise an error or merely report failure as the caller asks.
bool VM_TextToInt64(const char* s, int64_t* out) {
  *out = 0;
  while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  int base = 10;
  // The prefix is looked for after the sign, so "-0b11" gives -3. A bare "0b" has no digit after
  // it and counts as a failed parse.
  if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s += 2;
  }
  uint64_t v = 0;
  bool any = false;
  for (; *s; ++s) {
    // A character that is no decimal digit becomes 99, which is above either base and ends the
    // loop. Trailing text is therefore ignored: "12abc" gives 12, and "0b12" gives 1 because 2 is
    // not a binary digit.
    int d = (*s >= '0' && *s <= '9') ? *s - '0' : 99;
    if (d >= base) break;
    // The sum is unsigned so that overlong input wraps instead of causing signed overflow, and so
    // that the lowest int64 can be built before it is negated.
    v = v * base + d;
    any = true;
  }
  *out = neg ? static_cast<int64_t>(0ull - v) : static_cast<int64_t>(v);
  return any;
}

namespace {
double Epsilon() { return g_GMLMathEpsilon; }

// With report off the caller must look at failed, since the returned number alone does not show
// whether the text parsed.
double RealChecked(const char* s, bool report, bool* failed) {
  double d = 0;
  *failed = false;
  if (!Text_ToReal(s, &d)) {
    *failed = true;
    if (report) Error_Raise("unable to convert string \"%s\" to float", s);
  }
  return d;
}
int64_t Int64Checked(const char* s, bool report, bool* failed) {
  int64_t v = 0;
  *failed = false;
  if (!VM_TextToInt64(s, &v)) {
    *failed = true;
    if (report) Error_Raise("unable to convert string \"%s\" to int64", s);
    return 0;
  }
  return v;
}
// Numeric text is tried first and is true above 0.5, so "1" is true and "0.5" is false. Then the
// words true and false are accepted in any letter case.
bool BoolChecked(const char* s, bool report, bool* failed) {
  double d = 0;
  *failed = false;
  if (Text_ToReal(s, &d)) return d > 0.5;
  if (strcasecmp(s, "true") == 0) return true;
  if (strcasecmp(s, "false") == 0) return false;
  *failed = true;
  if (report) Error_Raise("unable to convert string \"%s\" to bool", s);
  return false;
}

// A comparison operand: n number (d/i/l/b), f float, s string, a address, u undefined.
struct Cmp {
  // The tag tells which field is valid: d and f use d; i, l and b use l; s uses s; a and A use a;
  // u uses none. A marks an array until TypedCompare has checked that arrays are allowed, and then
  // becomes a.
  char t;
  double d = 0;
  int64_t l = 0;
  // Borrowed from the operand on the stack, so it is valid only until that operand is released.
  const char* s = nullptr;
  intptr_t a = 0;
};

// The side only picks the error text. A false return means that the operand has a type or kind
// with no comparison rule and that the error has already been reported.
bool ResolveCmp(const uint8_t* p, uint32_t type, int side, Cmp* c) {
  switch (type) {
    case 0: c->t = 'd'; c->d = Load<double>(p); return true;
    case 1: c->t = 'f'; c->d = Load<float>(p); return true;
    case 2: case 15: c->t = 'i'; c->l = Load<int32_t>(p); return true;
    case 3: c->t = 'l'; c->l = Load<int64_t>(p); return true;
    // Any nonzero stored value becomes 1, so two true operands compare equal whatever bits they
    // held.
    case 4: c->t = 'b'; c->l = Load<int32_t>(p) != 0; return true;
    case 6: case 7: c->t = 's'; c->s = SlotText(Load<RefString*>(p)); return true;
    case 5: {
      const RValue* v = reinterpret_cast<const RValue*>(p);
      switch (RValue_Kind(v)) {
        // A bool held in a variable is tagged as a real, so it does not take the special bool path
        // that type 4 operands take in TypedCompare.
        case VALUE_REAL: case VALUE_BOOL: c->t = 'd'; c->d = v->val; return true;
        case VALUE_INT32: case VALUE_REF: c->t = 'i'; c->l = v->v32; return true;
        case VALUE_INT64: c->t = 'l'; c->l = v->v64; return true;
        case VALUE_STRING: c->t = 's'; c->s = RValue_GetCString(v); return true;
        // Pointers and objects are compared by address, never by content.
        case VALUE_PTR: case VALUE_OBJECT: c->t = 'a'; c->a = reinterpret_cast<intptr_t>(v->ptr); return true;
        case VALUE_ARRAY: c->t = 'A'; c->a = reinterpret_cast<intptr_t>(v->ptr); return true;
        case VALUE_UNDEFINED: c->t = 'u'; return true;
        default: break;
      }
      break;
    }
    default: break;
  }
  VM_Error(side == 1 ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
  return false;
}

bool Decide(int kind, double d) { return VM_DecideReal(kind, d); }
// Takes the sign of a comparison, not an operand. Kinds 1 to 5 are <, <=, ==, != and >=, and what
// remains is >.
bool DecideInt(int kind, int64_t d) {
  switch (kind) {
    case 1: return d < 0;
    case 2: return d <= 0;
    case 3: return d == 0;
    case 4: return d != 0;
    case 5: return d >= 0;
    default: return d > 0;
  }
}

bool IsNum(char t) { return t == 'd' || t == 'i' || t == 'l' || t == 'b'; }

// Both operands are taken by value because the steps below retag and convert them in place.
bool TypedCompare(int kind, Cmp a, Cmp b) {
  if (a.t == 'A' || b.t == 'A') {
    // An array may meet a different type only in == and !=, or when the other side is undefined.
    // An array < 3 is an error, while an array == 3 gets through and ends at the last return as
    // false.
    bool ok = kind == 3 || kind == 4 || a.t == b.t || a.t == 'u' || b.t == 'u';
    if (!ok) {
      VM_Error("illegal array use");
      return false;
    }
    a.t = a.t == 'A' ? 'a' : a.t;
    b.t = b.t == 'A' ? 'a' : b.t;
  }
  // A string against a number: parse it the number's way.
  if ((a.t == 's') != (b.t == 's') && (IsNum(a.t) || a.t == 'f' || IsNum(b.t) || b.t == 'f')) {
    Cmp& s = a.t == 's' ? a : b;
    const Cmp& n = a.t == 's' ? b : a;
    // Text that does not parse is an error for an ordering, but for == and != it simply means the
    // two sides differ.
    const bool eq = kind == 3 || kind == 4;
    bool failed = false;
    if (n.t == 'd' || n.t == 'f') {
      s.d = RealChecked(s.s, !eq, &failed);
      s.t = 'd';
      // The float is retagged as a real so that the pair reaches the numeric branch below, whose
      // IsNum test does not accept f.
      if (n.t == 'f') const_cast<Cmp&>(n).t = 'd';
    } else if (n.t == 'b') {
      s.l = BoolChecked(s.s, !eq, &failed);
      s.t = 'b';
    } else {
      s.l = Int64Checked(s.s, !eq, &failed);
      s.t = 'l';
    }
    // For example "abc" == 5 gives false and "abc" != 5 gives true, both without an error.
    if (failed && eq) return kind == 4;
    // Equal infinities satisfy <=, == and >=. They are settled here because subtracting them would
    // give NaN.
    if (a.t == 'd' && b.t == 'd' && std::isinf(a.d) && a.d == b.d) return kind == 2 || kind == 3 || kind == 5;
  }
  if (IsNum(a.t) && IsNum(b.t)) {
    if (a.t == 'd' || b.t == 'd') {
      double x = a.t == 'd' ? a.d : static_cast<double>(a.l);
      double y = b.t == 'd' ? b.d : static_cast<double>(b.l);
      double d = x - y;
      if (d != d) {
        // Infinity minus the same infinity is NaN, so the difference is set to 0 to make them
        // equal. Opposite infinities don't get here, as their difference is infinite.
        if (a.t == 'd' && b.t == 'd' && std::isinf(x) && std::isinf(y)) d = 0;
        else if (x != x && y != y) d = 2 * Epsilon();
        else return false;
      }
      if (a.t == 'b' || b.t == 'b') d = static_cast<double>(VM_TruncInt32(d));
      return Decide(kind, d);
    }
    return DecideInt(kind, static_cast<int64_t>(static_cast<uint64_t>(a.l) - static_cast<uint64_t>(b.l)) < 0   ? -1
                           : a.l == b.l                                                                         ? 0
                           : (a.l < b.l ? -1 : 1));
  }
  // Ordering is by bytes, so case matters and "10" sorts before "9".
  if (a.t == 's' && b.t == 's') {
    int c = std::strcmp(a.s, b.s);
    return DecideInt(kind, c < 0 ? -1 : c > 0 ? 1 : 0);
  }
  if (a.t == 'a' && b.t == 'a') return DecideInt(kind, a.a < b.a ? -1 : a.a > b.a ? 1 : 0);
  if (a.t == 'u' && b.t == 'u') return DecideInt(kind, 0);
  // Pairs with no common rule are merely unequal: undefined against 5 is true for != and false for
  // the other kinds.
  return kind == 4;
}

uint8_t* ScriptSet(int kind, uint32_t w, uint8_t* sp) {
  RValue r, l;
  // The right operand was pushed last, so it comes off first.
  sp = PopToValue(sp, Type1(w), &r);
  sp = PopToValue(sp, Type2(w), &l);
  // Frees both popped operands on every way out, including the reference errors thrown below.
  struct Release {
    RValue *a, *b;
    ~Release() { RValue_FreeAny(a); RValue_FreeAny(b); }
  } release{&l, &r};
  const bool lu = RValue_Kind(&l) == VALUE_UNSET, ru = RValue_Kind(&r) == VALUE_UNSET;
  if (lu || ru) {
    if (kind <= 10) Exception_ThrowReferenceError("could not find lhs variable on assignment");
    if (kind == 11) Exception_ThrowReferenceError(lu ? "could not find variable before 'in'" : "could not find variable after 'in'");
    if (kind <= 13) Exception_ThrowReferenceError(lu ? "could not find variable before comparison" : "could not find variable after comparison");
    Exception_ThrowReferenceError(lu ? "could not find variable before '==='/'!=='" : "could not find variable after '==='/'!=='");
  }
  bool result = false;
  if (kind >= 7 && kind <= 10) {
    RValue out;
    RValue_InitUnset(&out);
    // All four orderings are built from one "less than" test. Kinds 7 and 10 ask whether left is
    // below right, kinds 8 and 9 whether right is below left; 9 and 10 then negate the answer. The
    // flag keeps the left operand converted first even when the two are swapped.
    int s = (kind == 7 || kind == 10) ? JS_Compare(&out, &l, &r, true) : JS_Compare(&out, &r, &l, false);
    if (s != JS_STATUS_OK) return sp;
    // Undefined means the operands have no order, as with NaN. It must be false for the negated
    // kinds too, so it is caught before the negation.
    if (RValue_Kind(&out) == VALUE_UNDEFINED) result = false;
    else {
      double v = RValue_ToReal(&out);
      result = (kind == 7 || kind == 8) ? v == 1.0 : v == 0.0;
    }
    RValue_FreeAny(&out);
  } else if (kind == 11) {
    if (RValue_Kind(&r) != VALUE_OBJECT || !r.pObj) {
      Error_Raise("right-hand side of in operator must be an object");
      return sp;
    }
    RValue name;
    RValue_InitUnset(&name);
    if (JS_ToString(&name, &l) != JS_STATUS_OK) {
      RValue_FreeAny(&name);
      Error_Raise("could not convert left-hand side of in operator to a string");
      return sp;
    }
    result = false;
    // Inherited members count as well: the walk goes up the prototypes and stops at the first
    // object that has the name.
    for (KvObjectBase* o = r.pObj; o && !result; o = o->m_prototype) result = o->FindMember(RValue_GetCString(&name)) != nullptr;
    RValue_FreeAny(&name);
  } else if (kind == 12 || kind == 13) {
    RValue out;
    RValue_InitUnset(&out);
    if (JS_AbstractEquals(&out, &l, &r) != JS_STATUS_OK) return sp;
    bool eq = RValue_ToReal(&out) != 0.0;
    RValue_FreeAny(&out);
    result = kind == 12 ? eq : !eq;
  } else {
    bool eq = JS_StrictEquals(&l, &r);
    result = kind == 14 ? eq : !eq;
  }
  return PushI32(sp, result ? 1 : 0);
}
}  // namespace

// The right operand is on top and the left one lies n1 bytes above it in memory. Bits 8 to 11 of
// the word hold the comparison kind.
uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  const uint32_t t1 = Type1(w), t2 = Type2(w);
  const int n1 = VM_SlotSize(t1), n2 = VM_SlotSize(t2);
  VM_NEED(n1 + n2);
  const int kind = (w >> 8) & 15;
  if (kind >= 7) return ScriptSet(kind, w, sp);
  if (kind == 0) {
    VM_Error("DoSet :: Execution Error");
    return sp;
  }
  Cmp right{}, left{};
  // If the right operand is malformed the left one is not examined, and the result stays false.
  // Both are still released below.
  bool ok = ResolveCmp(sp, t1, 1, &right) && ResolveCmp(sp + n1, t2, 2, &left);
  bool result = false;
  // Operands stay on the stack until the comparison is done: their texts are read in place.
  struct Release {
    uint8_t* p;
    uint32_t t1, t2;
    int n1;
    ~Release() {
      ReleaseTop(p, t1);
      ReleaseTop(p + n1, t2);
    }
  };
  {
    // The inner block ends before PushI32 runs, because the pushed result overwrites the slots
    // that the release has to read.
    Release release{sp, t1, t2, n1};
    if (ok) result = TypedCompare(kind, left, right);
  }
  return PushI32(sp + n1 + n2, result ? 1 : 0);
}

// Type 0 is read as a raw double and every other type as a variable, so this handler may only be
// chosen when both types are real or variable.
uint8_t* DoSetRealFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const uint32_t t1 = Type1(w), t2 = Type2(w);
  const int n1 = VM_SlotSize(t1), n2 = VM_SlotSize(t2);
  VM_NEED(n1 + n2);
  auto real = [](const uint8_t* p, uint32_t type, double* out) {
    if (type == 0) {
      *out = Load<double>(p);
      return true;
    }
    const RValue* v = reinterpret_cast<const RValue*>(p);
    if (RValue_Kind(v) != VALUE_REAL) return false;
    *out = v->val;
    return true;
  };
  double right, left;
  // Nothing has been popped at this point, so DoSet sees the operands exactly as they were.
  if (!real(sp, t1, &right) || !real(sp + n1, t2, &left)) return DoSet(w, sp, ops, f);
  const double d = left - right;
  if (d != d) return DoSet(w, sp, ops, f);  // NaN and infinity rules
  // The operands are dropped without a release, since real values own nothing.
  return PushI32(sp + n1 + n2, Decide(static_cast<int>((w >> 8) & 15), d) ? 1 : 0);
}

// The value is loaded before the push because the wider result overlaps the small slot. A double
// holds every int32 exactly.
uint8_t* DoConvIntToVarFast(uint32_t, uint8_t* sp, const uint8_t*, VMFrame* f) {
  VM_NEED(kSmall);
  double d = Load<int32_t>(sp);
  return PushReal(sp + kSmall, d);
}

uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  uint32_t from = Type1(w);
  const uint32_t to = Type2(w);
  VM_NEED(VM_SlotSize(from));
  // These two bits ask for script-language conversions and ignore the target type: 0x0100 gives a
  // boolean, otherwise the result is a number.
  if (w & 0x0300) {
    RValue v;
    sp = PopToValue(sp, from, &v);
    if (RValue_Kind(&v) == VALUE_UNSET) Exception_ThrowReferenceError("could not find lhs variable on conv");
    if (w & 0x0100) {
      bool b = JS_ToBoolean(&v);
      RValue_FreeAny(&v);
      return PushI32(sp, b ? 1 : 0);
    }
    RValue n;
    RValue_InitUnset(&n);
    int s = JS_ToNumber(&n, &v, false);
    RValue_FreeAny(&v);
    if (s != JS_STATUS_OK) {
      RValue_FreeAny(&n);
      Error_Raise("DoConv - could not convert expr to a number");
      return sp;
    }
    return PushReal(sp, RValue_ToReal(&n));
  }
  if (from > 6 || (to > 6)) {
    VM_Error("DoConv :: Execution Error");
    return sp;
  }
  // Resolve a variable source by the kind it holds.
  double d = 0;
  int64_t l = 0;
  // Says which of d, l and text holds the source, whether it came from a typed slot or from inside
  // a variable.
  char src;  // d, f, i, l, b, s
  const char* text = nullptr;
  RefString* srcString = nullptr;
  RValue var;
  RValue_InitUnset(&var);
  switch (from) {
    case 0: src = 'd'; d = Load<double>(sp); break;
    case 1: src = 'f'; d = Load<float>(sp); break;
    case 2: src = 'i'; l = Load<int32_t>(sp); break;
    case 3: src = 'l'; l = Load<int64_t>(sp); break;
    case 4: src = 'b'; l = Load<int32_t>(sp) != 0; break;
    case 6: src = 's'; srcString = Load<RefString*>(sp); text = SlotText(srcString); break;
    default: {
      // A raw copy that takes no reference, so var and the slot share one. Only one of them may be
      // released.
      std::memcpy(&var, sp, 16);
      switch (RValue_Kind(&var)) {
        case VALUE_REAL: case VALUE_BOOL: src = 'd'; d = var.val; break;
        case VALUE_STRING: src = 's'; text = RValue_GetCString(&var); break;
        case VALUE_PTR: case VALUE_OBJECT: case VALUE_INT64: src = 'l'; l = var.v64; break;
        case VALUE_INT32: case VALUE_REF: src = 'i'; l = var.v32; break;
        case VALUE_UNDEFINED: case VALUE_NULL:
          // Undefined and null convert to false when a bool is wanted and are an error for every
          // other target.
          if (to == 4) { src = 'b'; l = 0; break; }
          VM_Error("DoConv :1: illegal undefined/null use");
          return sp;
        case VALUE_ARRAY:
          // Released before the error travels; the slot reads as undefined.
          RValue_FreeAny(reinterpret_cast<RValue*>(sp));
          RValue_InitUnset(reinterpret_cast<RValue*>(sp));
          reinterpret_cast<RValue*>(sp)->kind = VALUE_UNDEFINED;
          VM_Error("DoConv :1: illegal array use");
          return sp;
        case VALUE_UNSET: VM_Error("DoConv :1: Could not find variable"); return sp;
        default: VM_Error("DoConv :1: Malformed variable"); return sp;
      }
    }
  }
  // A string moving to a string or variable keeps its reference.
  if (src == 's' && (to == 6 || to == 5)) {
    if (from == 6 && to == 5) {
      RValue v;
      RValue_InitUnset(&v);
      // The reference moves from the string slot into the variable, so the slot is not released.
      if (srcString) RValue_TakeString(&v, srcString);
      else RValue_InitString(&v, "");
      return PushRValue(sp + 8, v);
    }
    if (from == 5 && to == 6) {
      // The new string is made before var is freed, because text points into the string that var
      // holds.
      RefString* r = RefString_New(text);
      RValue_FreeAny(&var);
      sp += 16;
      sp -= 8;
      Store(sp, r);
      return sp;
    }
    return sp;  // same type
  }
  std::string made;
  bool haveText = src == 's';
  // Copied because the source may lose its last reference in the next steps, while the parsers and
  // their error messages still need the text.
  std::string parsedText = haveText ? text : "";
  sp += VM_SlotSize(from);
  // Release the source now; its text was copied.
  if (from == 6 && srcString) RefString_Release(srcString);
  if (from == 5) RValue_FreeAny(&var);
  text = parsedText.c_str();
  bool failed = false;
  switch (to) {
    case 0: case 1: {
      double v = src == 'd' ? d : src == 'f' ? static_cast<double>(VM_TruncInt32(d)) : src == 's' ? RealChecked(text, true, &failed) : static_cast<double>(l);
      if (src == 'f' && to == 1) v = d;
      if (to == 0) { sp -= 8; Store(sp, v); } else { sp -= kSmall; Store(sp, static_cast<float>(v)); }
      return sp;
    }
    case 2: case 3: {
      // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and magnitudes from
      // 9.2e18 up give 0, because casting an out-of-range double to an integer is undefined in
      // C++.
      int64_t v = (src == 'd' || src == 'f') ? ((d == d && std::fabs(d) < 9.2e18) ? static_cast<int64_t>(d) : 0)
                  : src == 's' ? Int64Checked(text, true, &failed) : l;
      // Only the low 32 bits are kept: 4294967297 becomes 1.
      if (to == 2) return PushI32(sp, static_cast<int32_t>(v));
      sp -= 8;
      Store(sp, v);
      return sp;
    }
    case 4: {
      // Reals must be above 0.5 and integers above 0, so 0.5 and -1 are both false.
      bool b = (src == 'd' || src == 'f') ? d > 0.5 : src == 's' ? BoolChecked(text, true, &failed) : l > 0;
      return PushI32(sp, b ? 1 : 0);
    }
    case 5: {
      RValue v;
      RValue_InitUnset(&v);
      if (src == 'd' || src == 'f') { v.val = d; v.kind = VALUE_REAL; }
      else if (src == 'i') { v.val = static_cast<double>(l); v.kind = VALUE_REAL; }
      else if (src == 'l') { v.v64 = l; v.kind = VALUE_INT64; }
      else { v.val = l ? 1.0 : 0.0; v.kind = VALUE_BOOL; }
      return PushRValue(sp, v);
    }
    default: {
      char buf[64];
      // Six significant digits at most: 1234567.0 becomes "1.23457e+06".
      if (src == 'd' || src == 'f') std::snprintf(buf, sizeof buf, "%g", d);
      else if (src == 'i') std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(l));
      else if (src == 'l') std::snprintf(buf, sizeof buf, "%" PRId64, l);
      else std::snprintf(buf, sizeof buf, "%s", l ? "true" : "false");
      sp -= 8;
      Store(sp, RefString_New(buf));
      return sp;
    }
  }
}
