// Script-semantics conversions: to primitive, number, text and truth value, callability,
// type names and the ==, === and < comparisons.
#include "Files/Code/Conversion.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Error.h"
#include "Files/Code/RefString.h"

namespace {
// Masks off the bits of the kind field that lie outside MASK_KIND_RVALUE, so the result can be
// compared with the VALUE_ constants. Comparing v->kind directly would miss a value that has any
// other bit set.
inline uint32_t K(const RValue* v) { return v->kind & MASK_KIND_RVALUE; }

inline bool IsPrimitiveKind(uint32_t k) {
  return k == VALUE_REAL || k == VALUE_STRING || k == VALUE_UNDEFINED || k == VALUE_INT32 || k == VALUE_INT64 ||
         k == VALUE_NULL || k == VALUE_BOOL || k == VALUE_REF;
}

// Releases what out held before overwriting it, so out must already be an initialised value. d
// arrives by value, which lets a caller pass a number read from the same slot.
inline void SetRealOut(RValue* out, double d) {
  RValue_FreeAny(out);
  out->val = d;
  out->flags = 0;
  out->kind = VALUE_REAL;
}

// Reads pRefString without looking at the kind, so call it only for string values. A missing
// record and a record without text both give null, which the callers treat as an empty string.
inline const char* TextOrNull(const RValue* v) {
  return (v->pRefString && v->pRefString->m_pText) ? v->pRefString->m_pText : nullptr;
}

// Member values that cannot be called and are not plain non-callables.
inline bool IsUncallableOddKind(uint32_t k) {
  return k == VALUE_ARRAY || k == VALUE_PTR || k == VALUE_VEC3 || k == VALUE_VEC4 || k == VALUE_VEC44 ||
         k == VALUE_ACCESSOR || k == VALUE_ITERATOR || (k > VALUE_REF && k != VALUE_UNSET);
}

// Checks only the two hooks a conversion cannot do without. className, isFunction, objectKind and
// instanceId are tested where they are used, and a missing one just turns off that case.
bool HooksReady() {
  if (g_RValueObjectHooks.getMember && g_RValueObjectHooks.call) return true;
  Error_Raise("object model not installed: cannot convert a struct");
  return false;
}

// Default value of an object for a hint: valueOf/toString in the order the hint asks.
int DefaultValue(RValue* out, KvObjectBase* o, int hint) {
  // Without a text hint only valueOf is tried; the null second entry ends the loop below. toString
  // takes part only when textOrder is set.
  const char* order[2] = {"valueOf", nullptr};
  bool textOrder = false;
  if (hint == VALUE_STRING) {
    order[0] = "toString";
    order[1] = "valueOf";
    textOrder = true;
  } else if (hint != VALUE_REAL && hint != VALUE_INT32 && hint != VALUE_INT64) {
    // A hint that is neither string nor number lets the object choose: a "Date" prefers its text,
    // everything else its number.
    const char* cls = g_RValueObjectHooks.className ? g_RValueObjectHooks.className(o) : nullptr;
    if (cls && std::strcmp(cls, "Date") == 0) {
      order[0] = "toString";
      order[1] = "valueOf";
      textOrder = true;
    }
  }
  if (!HooksReady()) return JS_STATUS_FAILED;
  for (const char* name : order) {
    if (name == nullptr) break;
    RValueScoped fn;
    int st = g_RValueObjectHooks.getMember(fn.get(), o, name);
    // A script exception that is unwinding must reach the caller at once; trying the next member
    // would run more script code in the middle of it.
    if (st == JS_STATUS_THROWING) return st;
    uint32_t fk = K(fn.get());
    if (IsUncallableOddKind(fk)) Error_Raise("unhandled type for JS_IsCallable %d", static_cast<int>(fk));
    if (fk == VALUE_OBJECT && fn.v.pObj && g_RValueObjectHooks.isFunction && g_RValueObjectHooks.isFunction(fn.v.pObj)) {
      RValueScoped res;
      st = g_RValueObjectHooks.call(res.get(), fn.get(), o);
      if (st == JS_STATUS_THROWING) return st;
      // A method that answers with another object does not count, and the loop goes on to the next
      // name. Callers rely on this: a status of OK means a primitive, so their recursive calls end
      // after one more level.
      if (IsPrimitiveKind(K(res.get()))) {
        RValue_FreeAny(out);
        *out = res.v;
        RValue_InitUnset(res.get());  // moved into out
        return JS_STATUS_OK;
      }
    }
  }
  // The two orders end differently when no method gave a primitive: text order reports failure and
  // leaves out alone, number order succeeds with NaN.
  if (textOrder) return JS_STATUS_FAILED;
  SetRealOut(out, std::nan(""));
  return JS_STATUS_OK;
}

// Reads a number without converting. Strings, null and undefined give NaN here, while JS_ToNumber
// turns null and undefined into 0, so run other kinds through JS_ToNumber first. An int64 beyond
// 2^53 is rounded to the nearest double.
double NumberOf(const RValue* v) {
  switch (K(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32:
    case VALUE_REF: return static_cast<double>(v->v32);
    case VALUE_INT64: return static_cast<double>(v->v64);
    default: return std::nan("");
  }
}

// Decodes one code point at p (bounded by the terminating zero) and reports its size.
inline uint32_t PeekCodePoint(const char* p, const char** next) {
  const char* q = p;
  uint32_t cp = UTF8_DecodeNext(&q);
  *next = q;
  return cp;
}

const char* SkipWhite(const char* p) {
  for (;;) {
    const char* next;
    uint32_t cp = PeekCodePoint(p, &next);
    if (cp == 0 || !JS_IsWhiteSpace(cp)) return p;
    p = next;
  }
}

// Parses white space, one number, then white space. Empty or blank text is 0, text that does not
// start like a number is NaN, and anything left over after the number replaces the result with
// kTrailingGarbage. wantInt64 matters only for hexadecimal text.
void StringToNumber(RValue* out, const char* text, bool wantInt64) {
  // Serves both result kinds: as an int64 it is the largest value, and read as the bits of a
  // double it is a NaN, because the exponent bits are all ones and the fraction is not zero.
  constexpr int64_t kTrailingGarbage = 0x7FFFFFFFFFFFFFFFll;
  const char* p = text ? SkipWhite(text) : nullptr;
  if (p == nullptr || *p == 0) {
    SetRealOut(out, 0.0);
    return;
  }
  bool isInt64 = false;
  double d = 0;
  int64_t i64 = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    uint64_t h = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
      char c = *p;
      int x;
      if (c >= '0' && c <= '9')
        x = c - '0';
      else if (c >= 'a' && c <= 'f')
        x = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        x = c - 'A' + 10;
      else
        break;
      // Digits beyond sixteen push the earliest ones out at the top, so only the low 64 bits of a
      // longer number remain.
      h = (h << 4) | static_cast<uint64_t>(x);
    }
    if (digits == 0) {
      SetRealOut(out, std::nan(""));
      return;
    }
    // Values above the int32 maximum become int64 even when not asked for: "0x7FFFFFFF" gives a
    // real, "0x80000000" the int64 2147483648. Callers must therefore accept both kinds, as
    // NumberOf does.
    if (h > 2147483647ull || wantInt64) {
      isInt64 = true;
      i64 = static_cast<int64_t>(h);
    } else {
      d = static_cast<double>(h);
    }
  } else if (std::strncmp(p, "Infinity", 8) == 0) {
    d = INFINITY;
    p += 8;
  } else if ((p[0] == '-' || p[0] == '+') && std::strncmp(p + 1, "Infinity", 8) == 0) {
    d = p[0] == '-' ? -INFINITY : INFINITY;
    p += 9;
  } else if (p[0] == '-' || p[0] == '+' || p[0] == '.' || (p[0] >= '0' && p[0] <= '9')) {
    // Longest prefix of the form sign digits [. digits] [e sign digits].
    const char* s = p;
    const char* q = p;
    if (*q == '-' || *q == '+') ++q;
    // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." and "-" are
    // NaN.
    int mant = 0;
    while (*q >= '0' && *q <= '9') ++q, ++mant;
    if (*q == '.') {
      ++q;
      while (*q >= '0' && *q <= '9') ++q, ++mant;
    }
    if (mant == 0) {
      SetRealOut(out, std::nan(""));
      return;
    }
    if (*q == 'e' || *q == 'E') {
      // The exponent is taken only when it has a digit. In "1e" the scan stays before the "e",
      // which then counts as trailing garbage and makes the result NaN.
      const char* e = q + 1;
      if (*e == '-' || *e == '+') ++e;
      if (*e >= '0' && *e <= '9') {
        while (*e >= '0' && *e <= '9') ++e;
        q = e;
      }
    }
    // The copy ends where the scan stopped, so strtod sees only the form accepted above and
    // nothing that follows it.
    std::string number(s, static_cast<size_t>(q - s));
    d = std::strtod(number.c_str(), nullptr);
    p = q;
  } else {
    SetRealOut(out, std::nan(""));
    return;
  }
  p = SkipWhite(p);
  // p still points into the source text and is read again below, so out must not be the value that
  // owns that text.
  RValue_FreeAny(out);
  out->flags = 0;
  if (isInt64) {
    out->kind = VALUE_INT64;
    out->v64 = *p ? kTrailingGarbage : i64;
  } else {
    out->kind = VALUE_REAL;
    if (*p)
      out->v64 = kTrailingGarbage;
    else
      out->val = d;
  }
}
}  // namespace

bool JS_IsWhiteSpace(uint32_t cp) {
  if (cp == 32 || (cp >= 9 && cp <= 13) || cp == 160 || cp == 8232) return true;
  // Below this point the ICU category decides. The other control characters up to 160 are cut off
  // here, since U_CONTROL_CHAR would otherwise accept them, and numbers past the Unicode range
  // never reach u_charType.
  if (cp <= 160 || cp >= 0x110000) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_COMBINING_SPACING_MARK:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR: return true;
    default: return false;
  }
}

int Real_ToShortestText(double d, char* out) {
  char* o = out;
  // NaN is handled before the sign, because a NaN can carry a sign bit and must not print as
  // "-NaN".
  if (std::isnan(d)) return static_cast<int>(std::strlen(std::strcpy(out, "NaN")));
  if (std::signbit(d)) {
    d = -d;
    // Negative zero gets no minus sign and prints as "0".
    if (d != 0) *o++ = '-';
  }
  if (std::isinf(d)) {
    std::strcpy(o, "Infinity");
    return static_cast<int>(o - out) + 8;
  }
  if (d == 0) {
    std::strcpy(out, "0");
    return 1;
  }
  // Shortest round-trip digits, then laid out: plain for moderate exponents, else
  // d.ddde[-]XX with at least two exponent digits.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  *r.ptr = 0;
  // The scientific form of a finite positive number starts with its first digit.
  char digits[32];
  // Splits the scientific form into bare digits and a decimal point position: 123.45 arrives as
  // "1.2345e+02", giving digits 12345, nd 5, exp10 2 and decpt 3, so the point follows the third
  // digit.
  digits[0] = sci[0];
  int nd = 1;
  const char* s = sci + 1;
  for (; *s && *s != 'e'; ++s)
    if (*s != '.') digits[nd++] = *s;
  int exp10 = std::atoi(s + 1);
  int decpt = exp10 + 1;
  // The upper limit grows with the digit count. 100000 has nd 1 and decpt 6, which is not above 6,
  // so it prints plainly; 1000000 has decpt 7 and prints as "1e06". On the small side 0.0001
  // (decpt -3) stays plain and 0.00001 (decpt -4) becomes "1e-05".
  if (decpt <= -4 || decpt > nd + 5) {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      for (int i = 1; i < nd; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    int e = decpt - 1;
    if (e < 0) {
      *o++ = '-';
      e = -e;
    }
    if (e < 10) *o++ = '0';
    auto er = std::to_chars(o, o + 8, e);
    o = er.ptr;
  } else if (decpt <= 0) {
    *o++ = '0';
    *o++ = '.';
    // decpt counts the zeros after the point as a negative number: 0.05 has decpt -1, so one zero
    // comes before the 5.
    for (int i = decpt; i < 0; ++i) *o++ = '0';
    for (int i = 0; i < nd; ++i) *o++ = digits[i];
  } else {
    for (int i = 0; i < nd; ++i) {
      *o++ = digits[i];
      if (i + 1 == decpt && i + 1 < nd) *o++ = '.';
    }
    // Fills up whole numbers whose digits end before the point: 1200 has digits 12 and decpt 4, so
    // two zeros follow.
    for (int i = nd; i < decpt; ++i) *o++ = '0';
  }
  *o = 0;
  return static_cast<int>(o - out);
}

// The hint matters only for objects; a primitive is copied as it is. An object value with a null
// pointer is treated like an unsupported kind and fails.
int F_JS_ToPrimitive(RValue* out, const RValue* v, int hint) {
  uint32_t k = K(v);
  if (IsPrimitiveKind(k)) {
    RValue_Assign(out, v);
    return JS_STATUS_OK;
  }
  if (k == VALUE_OBJECT && v->pObj) return DefaultValue(out, v->pObj, hint);
  Error_Raise("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(k));
  return JS_STATUS_FAILED;
}

// OK does not promise that out was written: kinds without a numeric meaning leave it as it was, so
// initialise out and read it with NumberOf.
int JS_ToNumber(RValue* out, const RValue* v, bool wantInt64) {
  switch (K(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: SetRealOut(out, v->val); return JS_STATUS_OK;
    case VALUE_INT32:
    case VALUE_REF: SetRealOut(out, static_cast<double>(v->v32)); return JS_STATUS_OK;
    case VALUE_INT64: SetRealOut(out, static_cast<double>(v->v64)); return JS_STATUS_OK;
    case VALUE_NULL:
    case VALUE_UNDEFINED: SetRealOut(out, 0.0); return JS_STATUS_OK;
    case VALUE_STRING: StringToNumber(out, TextOrNull(v), wantInt64); return JS_STATUS_OK;
    case VALUE_OBJECT: {
      // Objects of kind 1 convert to their instance id, without calling any script method.
      if (v->pObj && g_RValueObjectHooks.objectKind && g_RValueObjectHooks.objectKind(v->pObj) == 1 &&
          g_RValueObjectHooks.instanceId) {
        SetRealOut(out, static_cast<double>(g_RValueObjectHooks.instanceId(v->pObj)));
        return JS_STATUS_OK;
      }
      RValueScoped prim;
      int st = F_JS_ToPrimitive(prim.get(), v, VALUE_REAL);
      if (st == JS_STATUS_OK) st = JS_ToNumber(out, prim.get(), wantInt64);
      return st;
    }
    default: return JS_STATUS_OK;  // arrays, pointers, vectors...: out unchanged
  }
}

int JS_ToString(RValue* out, const RValue* v) {
  char buf[256];
  switch (K(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
      Real_ToShortestText(NumberOf(v), buf);
      RValue_SetString(out, buf);
      return JS_STATUS_OK;
    case VALUE_STRING: RValue_Assign(out, v); return JS_STATUS_OK;
    case VALUE_UNDEFINED: RValue_SetString(out, "undefined"); return JS_STATUS_OK;
    case VALUE_NULL: RValue_SetString(out, "null"); return JS_STATUS_OK;
    case VALUE_BOOL: RValue_SetString(out, v->val == 0.0 ? "false" : "true"); return JS_STATUS_OK;
    case VALUE_OBJECT: {
      RValueScoped prim;
      // With the string hint an object that offers no primitive through toString or valueOf fails
      // here, and out keeps its old value.
      int st = F_JS_ToPrimitive(prim.get(), v, VALUE_STRING);
      if (st == JS_STATUS_OK) st = JS_ToString(out, prim.get());
      return st;
    }
    default: RValue_SetString(out, "[[unknown]]"); return JS_STATUS_OK;
  }
}

bool JS_ToBoolean(const RValue* v) {
  uint32_t k = K(v);
  switch (k) {
    case VALUE_REAL: return !(v->val == 0.0 || std::isnan(v->val));
    case VALUE_INT32:
    case VALUE_REF: return v->v32 != 0;
    case VALUE_INT64: return v->v64 != 0;
    case VALUE_OBJECT: return true;
    // Only emptiness counts, not content: "0" and "false" are both true.
    case VALUE_STRING: return TextOrNull(v) != nullptr && *TextOrNull(v) != 0;
    case VALUE_BOOL: return v->val != 0.0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    default: Error_Raise("unhandled type (%d) for JS_ToBoolean", static_cast<int>(k)); return false;
  }
}

namespace {
// Wraps modulo 2^32 and stores the result as a real. NaN and infinities become 0, as does any kind
// JS_ToNumber leaves without a number.
int ToInteger32(RValue* out, const RValue* v, bool isSigned) {
  RValueScoped n;
  int st = JS_ToNumber(n.get(), v, false);
  if (st != JS_STATUS_OK) return st;
  double d = NumberOf(n.get());
  if (std::isnan(d) || std::isinf(d) || d == 0) {
    SetRealOut(out, 0.0);
    return JS_STATUS_OK;
  }
  double t = std::trunc(d);
  double m = std::fmod(t, 4294967296.0);
  // fmod keeps the sign of its dividend, so -1 becomes 4294967295 here. The signed form then
  // subtracts 2^32 from the upper half, bringing it back to -1; likewise 3000000000 becomes
  // -1294967296.
  if (m < 0) m += 4294967296.0;
  if (isSigned && m >= 2147483648.0) m -= 4294967296.0;
  SetRealOut(out, m);
  return JS_STATUS_OK;
}
}  // namespace

int JS_ToInt32(RValue* out, const RValue* v) { return ToInteger32(out, v, true); }
int JS_ToUint32(RValue* out, const RValue* v) { return ToInteger32(out, v, false); }

bool JS_IsCallable(const RValue* v) {
  uint32_t k = K(v);
  switch (k) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
    case VALUE_UNSET: return false;
    case VALUE_OBJECT:
      return v->pObj != nullptr && g_RValueObjectHooks.isFunction && g_RValueObjectHooks.isFunction(v->pObj);
    default: Error_Raise("unhandled type for JS_IsCallable %d", static_cast<int>(k)); return false;
  }
}

void JS_TypeOf(RValue* out, const RValue* v) {
  const char* name;
  switch (K(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: name = "number"; break;
    case VALUE_STRING: name = "string"; break;
    case VALUE_UNDEFINED:
    case VALUE_UNSET: name = "undefined"; break;
    case VALUE_OBJECT:
      name = (v->pObj && g_RValueObjectHooks.isFunction && g_RValueObjectHooks.isFunction(v->pObj)) ? "function"
                                                                                                   : "object";
      break;
    case VALUE_NULL: name = "object"; break;
    case VALUE_BOOL: name = "boolean"; break;
    default: name = "[[unknown]]"; break;
  }
  RValue_SetString(out, name);
}

namespace {
// Converts one operand per step and calls itself until the kinds match or no rule applies. true ==
// "1" first turns true into 1, then "1" into 1, and compares two reals. Pairs without a rule are
// unequal: undefined == false becomes undefined against 0 and answers false.
int AbstractEquals(bool* eq, const RValue* x, const RValue* y) {
  const uint32_t xk = K(x), yk = K(y);
  *eq = false;
  if (xk == yk) {
    switch (xk) {
      case VALUE_UNDEFINED:
      case VALUE_NULL: *eq = true; break;
      case VALUE_REAL: *eq = x->val == y->val; break;  // NaN never equal; +0 == -0
      case VALUE_STRING: {
        const char* a = TextOrNull(x);
        const char* b = TextOrNull(y);
        *eq = std::strcmp(a ? a : "", b ? b : "") == 0;
        break;
      }
      case VALUE_BOOL: *eq = x->val == y->val; break;
      case VALUE_OBJECT: *eq = x->pObj == y->pObj; break;
      default: break;
    }
    return JS_STATUS_OK;
  }
  if ((xk == VALUE_UNDEFINED || xk == VALUE_NULL) && (yk == VALUE_UNDEFINED || yk == VALUE_NULL)) {
    *eq = true;
    return JS_STATUS_OK;
  }
  // Converts one side and compares again.
  auto again = [&](const RValue* side, bool right, bool primitive, const char* msg) {
    RValueScoped c;
    int st = primitive ? F_JS_ToPrimitive(c.get(), side, VALUE_REAL) : JS_ToNumber(c.get(), side, false);
    if (st == JS_STATUS_FAILED && primitive && !right) st = F_JS_ToPrimitive(c.get(), side, VALUE_REAL);
    if (st != JS_STATUS_OK) {
      if (st == JS_STATUS_FAILED) Error_Raise("%s", msg);
      return st;
    }
    return right ? AbstractEquals(eq, x, c.get()) : AbstractEquals(eq, c.get(), y);
  };
  if (xk == VALUE_REAL && yk == VALUE_STRING)
    return again(y, true, false, "Failed to convert right-hand-side of == to a number.");
  if (xk == VALUE_STRING && yk == VALUE_REAL)
    return again(x, false, false, "Failed to convert left-hand-side of == to a number.");
  // Booleans are turned into numbers before objects are looked at, so a boolean against an object
  // continues as a number against an object.
  if (yk == VALUE_BOOL) return again(y, true, false, "Failed to convert right-hand-side of == to a number.");
  if (xk == VALUE_BOOL) return again(x, false, false, "Failed to convert left-hand-side of == to a number.");
  if ((xk == VALUE_REAL || xk == VALUE_STRING) && yk == VALUE_OBJECT)
    return again(y, true, true, "Failed to convert right-hand-side of == to a primitive.");
  if (xk == VALUE_OBJECT && (yk == VALUE_REAL || yk == VALUE_STRING))
    return again(x, false, true, "Failed to convert left-hand-side of == to a primitive.");
  return JS_STATUS_OK;
}
}  // namespace

// out is written last, and also on failure, where it holds 0; only the status tells a failed
// comparison from an unequal one.
int JS_AbstractEquals(RValue* out, const RValue* x, const RValue* y) {
  bool eq = false;
  int st = AbstractEquals(&eq, x, y);
  SetRealOut(out, eq ? 1.0 : 0.0);
  return st;
}

bool JS_StrictEquals(const RValue* x, const RValue* y) {
  const uint32_t xk = K(x), yk = K(y);
  auto numeric = [](uint32_t k) {
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF;
  };
  // All numeric kinds, booleans included, compare by value, so a true boolean strictly equals the
  // real 1. NaN differs from itself.
  if (numeric(xk) && numeric(yk)) return RValue_ToReal(x) == RValue_ToReal(y);
  if (xk != yk) return false;
  switch (xk) {
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_STRING: {
      const char* a = TextOrNull(x);
      const char* b = TextOrNull(y);
      return std::strcmp(a ? a : "", b ? b : "") == 0;
    }
    case VALUE_OBJECT: return x->pObj == y->pObj;
    default: return false;
  }
}

// Answers x < y as 1 or 0, or undefined when either side is not a number. leftFirst changes only
// which operand is converted first, which matters because valueOf can run script code; a caller
// that swaps the operands can still keep their written order.
int JS_Compare(RValue* out, const RValue* x, const RValue* y, bool leftFirst) {
  RValueScoped sx, sy;
  RValue& px = sx.v;
  RValue& py = sy.v;
  int st;
  if (leftFirst) {
    st = F_JS_ToPrimitive(&px, x, VALUE_REAL);
    if (st == JS_STATUS_OK) st = F_JS_ToPrimitive(&py, y, VALUE_REAL);
  } else {
    st = F_JS_ToPrimitive(&py, y, VALUE_REAL);
    if (st == JS_STATUS_OK) st = F_JS_ToPrimitive(&px, x, VALUE_REAL);
  }
  if (st == JS_STATUS_FAILED) Error_Raise("Comparison failed to convert left argument to primitive value.");
  if (st != JS_STATUS_OK) return st;
  bool less;
  if (K(&px) == VALUE_STRING && K(&py) == VALUE_STRING) {
    const char* a = TextOrNull(&px);
    const char* b = TextOrNull(&py);
    if (!a) a = "";
    if (!b) b = "";
    size_t na = std::strlen(a), nb = std::strlen(b);
    // Also catches equal strings, which are not less. "abc" against "ab" ends here, "ab" against
    // "abc" in the next branch.
    if (std::strncmp(a, b, nb) == 0 && nb <= na) {
      less = false;  // y is a prefix of x
    } else if (std::strncmp(a, b, na) == 0 && na <= nb) {
      less = true;
    } else {
      uint32_t ca, cb;
      do {
        // Neither string is a prefix of the other here, so the first differing code point decides
        // the order.
        ca = UTF8_DecodeNext(&a);
        cb = UTF8_DecodeNext(&b);
      } while (ca == cb && ca != 0);
      less = ca < cb;
    }
  } else {
    RValueScoped nx, ny;
    // Both sides are primitives by now, so these conversions run no script code and their statuses
    // need no check. Null and undefined count as 0.
    JS_ToNumber(nx.get(), &px, false);
    JS_ToNumber(ny.get(), &py, false);
    double l = NumberOf(nx.get()), r = NumberOf(ny.get());
    if (std::isnan(l) || std::isnan(r)) {
      RValue_SetUndefined(out);
      return JS_STATUS_OK;
    }
    if (l == r)
      less = false;
    else if (l == INFINITY)
      less = false;
    else if (r == INFINITY)
      less = true;
    else if (r == -INFINITY)
      less = false;
    else if (l == -INFINITY)
      less = true;
    else
      less = l < r;
  }
  SetRealOut(out, less ? 1.0 : 0.0);
  return JS_STATUS_OK;
}
