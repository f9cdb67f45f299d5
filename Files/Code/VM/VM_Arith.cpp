// Arithmetic and logic instructions: typed forms by resolved operand pair, script forms over
// the script conversions, and the unary negation and not.
#include <cmath>
#include <cstdio>
#include <string>

#include "Files/Code/Conversion.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM/VM_Internal.h"

namespace {
// Runs the binary and unary arithmetic instructions on an operand stack that grows towards lower
// addresses, with the right operand on top. DoBinary decodes operator, operand types and mode from
// the instruction word, then takes one of two paths: script modes convert through the JS_
// functions, while typed modes pop Raw bytes, Resolve them to Num, compute in Arithmetic and store
// through PushResult. DoArithRealFast handles two real operands itself and hands everything else
// to DoBinary with the stack untouched. Each handler takes the stack pointer and returns the new
// one. The enum values are compared with the five opcode bits at bit 24 of the word.
enum Op { MUL = 8, DIV, REM, MOD, ADD, SUB, AND, OR, XOR, SHL = 19, SHR };

// Supplies the prefix of error messages; a value outside the listed cases reads as the right
// shift.
const char* OpName(int op) {
  switch (op) {
    case MUL: return "DoMul"; case DIV: return "DoDiv"; case REM: return "DoRem"; case MOD: return "DoMod";
    case ADD: return "DoAdd"; case SUB: return "DoSub"; case AND: return "DoAnd"; case OR: return "DoOr";
    case XOR: return "DoXor"; case SHL: return "DoShl"; default: return "DoShr";
  }
}
const char* OpSymbol(int op) {
  switch (op) {
    case MUL: return "*"; case DIV: return "/"; case REM: return "div"; case MOD: return "%";
    case ADD: return "+"; case SUB: return "-"; case AND: return "&"; case OR: return "|";
    case XOR: return "^"; case SHL: return "<<"; default: return ">>";
  }
}

// A typed operand after resolution: d double, i int, l int64, b bool, s string.
struct Num {
  // Selects the valid member: d for 'd', s for 's', and l for 'i', 'l' and 'b'.
  char t = 'd';
  double d = 0;
  int64_t l = 0;
  // Borrowed from the operand's text record, so the Raw it was resolved from must be released
  // after the last use of this pointer.
  const char* s = nullptr;
};

// Operand as popped: its declared type and bytes (strings and variables still owned).
struct Raw {
  uint32_t type;
  // Aligned to 8 because the buffer is also read in place as an RValue when the type is 5.
  alignas(8) uint8_t bytes[16];
};

// Moves the slot by plain byte copy without touching reference counts. Ownership passes to the
// Raw, which therefore needs exactly one ReleaseRaw.
uint8_t* PopRaw(uint8_t* sp, uint32_t type, Raw* r) {
  r->type = type;
  int n = VM_SlotSize(type);
  std::memcpy(r->bytes, sp, n);
  return sp + n;
}

// Type 5 is a variable and may own anything its kind allows; types 6 and 7 hold a text record that
// may be null. Other types own nothing and fall through.
void ReleaseRaw(Raw* r) {
  if (r->type == 5) RValue_FreeAny(reinterpret_cast<RValue*>(r->bytes));
  else if (r->type == 6 || r->type == 7) {
    if (RefString* s = Load<RefString*>(r->bytes)) RefString_Release(s);
  }
}

// The text record of a text operand (null reads as ""); *isText false for anything else.
const RefString* RawText(const Raw& r, bool* isText) {
  *isText = true;
  // A null record still counts as text here, so callers must test the pointer before asking for
  // its size.
  if (r.type == 6 || r.type == 7) return Load<RefString*>(r.bytes);
  const RValue* v = reinterpret_cast<const RValue*>(r.bytes);
  if (r.type == 5 && RValue_Kind(v) == VALUE_STRING) return v->pRefString;
  *isText = false;
  return nullptr;
}

// Resolves an operand for a typed operation. keepString: add and mul work on texts.
bool Resolve(const Raw& r, int op, const char* side, bool keepString, Num* n) {
  // Fills n with the operand's value, or reports an error and returns false. Where keepString is
  // false a text is parsed as a real, so "3.5" becomes type 'd' with 3.5; where it is true the
  // text pointer itself is handed on.
  const char* name = OpName(op);
  auto fail = [&](const char* what) {
    // The message prefix is only formatted when it is needed: this runs for every operand.
    char prefix[32] = "";
    // Multiplication messages carry no operator or side prefix, and one of them is worded
    // differently, which the next step swaps in.
    if (op != MUL) std::snprintf(prefix, sizeof prefix, "%s %s ", name, side);
    if (op == MUL && std::strcmp(what, "Malformed variable") == 0) what = "Variable is malformed";
    VM_Error("%s%s", prefix, what);
    return false;
  };
  auto text = [&](const char* s) {
    if (keepString) {
      n->t = 's';
      n->s = s;
      return true;
    }
    if (!Text_ToReal(s, &n->d)) {
      Error_Raise("unable to convert string \"%s\" to float", s);
      VM_Error("%s :: Execution Engine - Cannot operate on string type", name);
      return false;
    }
    n->t = 'd';
    return true;
  };
  switch (r.type) {
    case 0: n->t = 'd'; n->d = Load<double>(r.bytes); return true;
    case 1: n->t = 'd'; n->d = Load<float>(r.bytes); return true;
    // Type 15 is read exactly like a 32-bit int.
    case 2: case 15: n->t = 'i'; n->l = Load<int32_t>(r.bytes); return true;
    case 3: n->t = 'l'; n->l = Load<int64_t>(r.bytes); return true;
    // Normalised to 0 or 1, so a slot holding 7 takes part in later arithmetic as 1.
    case 4: n->t = 'b'; n->l = Load<int32_t>(r.bytes) != 0; return true;
    case 6: case 7: return text(SlotText(Load<RefString*>(r.bytes)));
    case 5: {
      const RValue* v = reinterpret_cast<const RValue*>(r.bytes);
      switch (RValue_Kind(v)) {
        // A bool inside a variable becomes a real, unlike a bool slot, which stays 'b'. The
        // bitwise AND of two variables holding true therefore gives the real 1 and not a bool.
        case VALUE_REAL: case VALUE_BOOL: n->t = 'd'; n->d = v->val; return true;
        case VALUE_STRING: return text(RValue_GetCString(v));
        case VALUE_INT32: n->t = 'i'; n->l = v->v32; return true;
        case VALUE_INT64: n->t = 'l'; n->l = v->v64; return true;
        case VALUE_ARRAY: return fail("illegal array use");
        case VALUE_PTR: return fail("illegal pointer use");
        case VALUE_UNDEFINED: return fail("undefined value");
        default: return fail("Malformed variable");
      }
    }
    default: return fail("Malformed variable");
  }
}

// Typed result: kind real, int32, int64, bool or string (owned text).
struct Result {
  // Tells which member holds the value: d for a real, s for a string, l for the rest. Shifts with
  // a real result fill l as well, because DoBinary may still work on the integer bits.
  uint32_t kind = VALUE_REAL;
  double d = 0;
  int64_t l = 0;
  std::string s;
};

// Returns false so that a caller can report the error and leave in one statement.
bool ZeroFail(int op) {
  VM_Error("%s :: Divide by zero", OpName(op));
  return false;
}

bool TextToInt(const char* s, int64_t* out) {
  if (VM_TextToInt64(s, out)) return true;
  Error_Raise("unable to convert string \"%s\" to int64", s);
  return false;
}

// Computes a op b, with a the left operand, and returns false once an error is reported. Texts are
// dealt with first; after that a real on either side outranks int64, and int64 outranks int32. The
// bool kind comes out only when AND, OR or XOR meets two bools.
bool Arithmetic(int op, const Num& a, const Num& b, Result* r) {
  const char L = a.t, R = b.t;
  auto fail = [&]() {
    VM_Error(op == SUB ? "DoSub:: Execution Error" : "%s :: Execution Error", OpName(op));
    return false;
  };
  if (L == 's' || R == 's') {
    if (op == ADD) {
      if (L == 's' && R == 's') { r->kind = VALUE_STRING; r->s = std::string(a.s) + b.s; return true; }
      // A number may stand before a text but not after it: 5 + "7" is computed, "7" + 5 is an
      // error.
      if (R != 's') return fail();
      if (L == 'd') {
        double d = 0;
        if (!Text_ToReal(b.s, &d)) Error_Raise("unable to convert string \"%s\" to float", b.s);
        r->kind = VALUE_REAL;
        // The text's value goes through VM_TruncInt32 before the sum, so 2.5 + "3" gives the real
        // 5.5.
        r->d = a.d + VM_TruncInt32(d);
        return true;
      }
      int64_t n = 0;
      TextToInt(b.s, &n);
      // The text is parsed as int64 for an integer or bool on the left. The left type decides the
      // result: int32 5 + "7" gives int32 12, with the sum cut to its low 32 bits.
      if (L == 'l') { r->kind = VALUE_INT64; r->l = a.l + n; }
      else { r->kind = VALUE_INT32; r->l = static_cast<int32_t>(a.l + n); }
      return true;
    }
    if (op == MUL && R == 's' && (L == 'd' || L == 'i' || L == 'b' || L == 'l')) {
      // The number on the left is a repeat count: 3 * "ab" gives "ababab". A text on the left of a
      // multiplication ends in the error below.
      int64_t count = L == 'd' ? VM_TruncInt64(a.d) : a.l;
      r->kind = VALUE_STRING;
      size_t len = std::strlen(b.s);
      if (count > 0 && len && static_cast<uint64_t>(count) * len > (1u << 30)) {
        VM_Error("DoMul :: Execution Error");
        return false;
      }
      if (len == 0 || count <= 0) return true;  // a huge count of an empty text is still empty
      // Doubling: a few appends instead of one per copy.
      const size_t total = static_cast<size_t>(count) * len;
      // Reserving the full length first keeps the appends of the string to itself from
      // reallocating as it grows.
      r->s.reserve(total);
      r->s.assign(b.s, len);
      while (r->s.size() * 2 <= total) r->s.append(r->s);
      // Adds what doubling could not reach. For 5 * "ab" the total is 10: the size goes 2, 4, 8,
      // and the first 2 bytes complete it. Since the text repeats from its start, a prefix is the
      // right continuation.
      r->s.append(r->s, 0, total - r->s.size());
      return true;
    }
    return fail();
  }
  const bool anyD = L == 'd' || R == 'd';
  const bool anyL = L == 'l' || R == 'l';
  // Integers beyond 2^53 can lose low bits here; these copies matter only where a real takes part.
  const double ad = L == 'd' ? a.d : static_cast<double>(a.l);
  const double bd = R == 'd' ? b.d : static_cast<double>(b.l);
  switch (op) {
    case ADD: case SUB: case MUL:
      if (anyD) {
        r->kind = VALUE_REAL;
        r->d = op == ADD ? ad + bd : op == SUB ? ad - bd : ad * bd;
      } else if (anyL) {
        r->kind = VALUE_INT64;
        // Unsigned arithmetic makes overflow wrap, where signed overflow would be undefined
        // behaviour.
        uint64_t x = static_cast<uint64_t>(a.l), y = static_cast<uint64_t>(b.l);
        r->l = static_cast<int64_t>(op == ADD ? x + y : op == SUB ? x - y : x * y);
      } else {
        r->kind = VALUE_INT32;
        // Wraps at 32 bits: 2147483647 + 1 gives -2147483648. Bool slots land here too, so true +
        // true is int32 2.
        uint32_t x = static_cast<uint32_t>(a.l), y = static_cast<uint32_t>(b.l);
        r->l = static_cast<int32_t>(op == ADD ? x + y : op == SUB ? x - y : x * y);
      }
      return true;
    case DIV:
      // A real on either side follows floating point rules: dividing by zero gives an infinity or
      // NaN and raises no error, unlike the integer division below.
      if (anyD) { r->kind = VALUE_REAL; r->d = ad / bd; return true; }
      if (b.l == 0) return ZeroFail(op);
      // The lowest value divided by -1 does not fit its type and can trap on the processor, so
      // that pair returns the lowest value unchanged. Both widths need the guard.
      if (anyL) { r->kind = VALUE_INT64; r->l = (a.l == INT64_MIN && b.l == -1) ? a.l : a.l / b.l; }
      else { r->kind = VALUE_INT32; r->l = (static_cast<int32_t>(a.l) == INT32_MIN && b.l == -1) ? INT32_MIN : static_cast<int32_t>(a.l) / static_cast<int32_t>(b.l); }
      return true;
    case REM: {
      if (anyD) {
        // With a real involved, both sides are made integers before dividing, so 7.5 div 2 is 7 /
        // 2 = 3 and not 3.75 cut down.
        int64_t x = L == 'd' ? VM_TruncInt64(a.d) : a.l;
        int64_t y = R == 'd' ? VM_TruncInt64(b.d) : b.l;
        if (static_cast<int32_t>(y) == 0) return ZeroFail(op);
        int64_t q = (x == INT64_MIN && y == -1) ? x : x / y;
        if (L == 'i' || L == 'b') q = static_cast<int32_t>(q);
        // A real divided by an int64 gives int64; the other pairs with a real give a real, even
        // though the quotient is whole.
        if (L == 'd' && R == 'l') { r->kind = VALUE_INT64; r->l = q; }
        else { r->kind = VALUE_REAL; r->d = static_cast<double>(q); }
        return true;
      }
      if (b.l == 0) return ZeroFail(op);
      if (anyL) { r->kind = VALUE_INT64; r->l = (a.l == INT64_MIN && b.l == -1) ? a.l : a.l / b.l; }
      else { r->kind = VALUE_INT32; r->l = (static_cast<int32_t>(a.l) == INT32_MIN && b.l == -1) ? INT32_MIN : static_cast<int32_t>(a.l) / static_cast<int32_t>(b.l); }
      return true;
    }
    case MOD:
      if (anyD) {
        // Divisors closer to zero than 1e-10 count as zero. The remainder otherwise keeps the sign
        // of the left operand, as fmod does: -7.5 mod 2 gives -1.5.
        if (std::fabs(bd) < 1e-10) return ZeroFail(op);
        r->kind = VALUE_REAL;
        r->d = std::fmod(ad, bd);
        return true;
      }
      if (b.l == 0) return ZeroFail(op);
      // Any integer divided by -1 leaves 0. Answering directly avoids the lowest value % -1, whose
      // quotient overflows.
      if (anyL) { r->kind = VALUE_INT64; r->l = b.l == -1 ? 0 : a.l % b.l; }
      else { r->kind = VALUE_INT32; r->l = b.l == -1 ? 0 : static_cast<int32_t>(a.l) % static_cast<int32_t>(b.l); }
      return true;
    default: break;
  }
  // Bitwise operators.
  if (op != SHL && op != SHR && L == 'b' && R == 'b') {
    // Two bools stay a bool: true XOR true gives false. A bool paired with another type goes on to
    // the integer path.
    r->kind = VALUE_BOOL;
    r->l = op == AND ? (a.l && b.l) : op == OR ? (a.l || b.l) : ((a.l != 0) != (b.l != 0));
    return true;
  }
  // This pairing is refused for XOR alone; AND and OR accept a bool with a real.
  if (op == XOR && ((L == 'b' && R == 'd') || (L == 'd' && R == 'b'))) return fail();
  auto asInt64 = [](const Num& n) -> int64_t {
    if (n.t != 'd') return n.l;
    // NaN and magnitudes from 9.2e18 up become 0, because casting a double outside the int64 range
    // is undefined. Other values lose their fraction towards zero: -2.7 gives -2.
    if (!(n.d == n.d) || std::fabs(n.d) >= 9.2e18) return 0;
    return static_cast<int64_t>(n.d);
  };
  int64_t x = asInt64(a), y = asInt64(b);
  if (op == SHL || op == SHR) {
    const bool clearSign = false;
    (void)clearSign;
    // A real or int64 on the left, with a real on at least one side, shifts in 64 bits. The count
    // is masked to 0..63, so 1.0 << 65 shifts by 1 and gives 2.
    if (anyD && !(L == 'i' || L == 'b')) {
      uint64_t v = op == SHL ? static_cast<uint64_t>(x) << (y & 63) : static_cast<uint64_t>(x >> (y & 63));
      r->kind = VALUE_REAL;
      r->d = static_cast<double>(op == SHR ? v : static_cast<uint64_t>(static_cast<int64_t>(v)));
      if (op == SHL) r->d = static_cast<double>(static_cast<int64_t>(v));
      // Keeps the integer bits beside the double, since DoBinary's 0x8000 step reads l and
      // rebuilds d from it.
      r->l = static_cast<int64_t>(v);
      return true;
    }
    if (anyD) {  // an int shifted by a double count: 32 bits, given as a real
      // The count is masked to 0..31 here, so int 1 << 33.0 shifts by 1 and gives the real 2.
      uint32_t v = op == SHL ? static_cast<uint32_t>(x) << (y & 31) : static_cast<uint32_t>(static_cast<int32_t>(x) >> (y & 31));
      r->kind = VALUE_REAL;
      r->d = op == SHR ? static_cast<double>(v) : static_cast<double>(static_cast<int32_t>(v));
      r->l = v;
      return true;
    }
    if (L == 'l') {
      r->kind = VALUE_INT64;
      // The left type alone sets the width: an int64 shifted by an int32 stays int64. The left
      // shift runs unsigned so that bits may move through the sign position.
      r->l = op == SHL ? static_cast<int64_t>(static_cast<uint64_t>(x) << (y & 63)) : x >> (y & 63);
      return true;
    }
    r->kind = VALUE_INT32;
    int32_t xi = static_cast<int32_t>(x);
    // An int32 or bool on the left stays int32 even when the count is an int64.
    r->l = op == SHL ? static_cast<int32_t>(static_cast<uint32_t>(xi) << (y & 31)) : xi >> (y & 31);
    return true;
  }
  // Works on 64-bit values, to which an int32 was sign-extended: int32 -1 AND an int64 returns
  // that int64 whole. With a real, 5 & 3.9 is 5 & 3 and gives the real 1.
  int64_t v = op == AND ? (x & y) : op == OR ? (x | y) : (x ^ y);
  if (anyD) { r->kind = VALUE_REAL; r->d = static_cast<double>(v); }
  else if (anyL) { r->kind = VALUE_INT64; r->l = v; }
  else { r->kind = VALUE_INT32; r->l = static_cast<int32_t>(v); }
  return true;
}

// The declared operand types, not the contents, choose the layout: if either was a variable the
// result is pushed as a variable, otherwise as a bare slot. That way the slot size is known from
// the instruction word.
uint8_t* PushResult(uint8_t* sp, uint32_t t1, uint32_t t2, Result& r) {
  if (t1 == 5 || t2 == 5) {
    RValue v;
    RValue_InitUnset(&v);
    switch (r.kind) {
      case VALUE_REAL: v.val = r.d; v.kind = VALUE_REAL; break;
      case VALUE_INT32: v.v32 = static_cast<int32_t>(r.l); v.kind = VALUE_INT32; break;
      case VALUE_INT64: v.v64 = r.l; v.kind = VALUE_INT64; break;
      case VALUE_BOOL: v.val = r.l ? 1.0 : 0.0; v.kind = VALUE_BOOL; break;
      default: RValue_InitString(&v, r.s.c_str()); break;
    }
    return PushRValue(sp, v);
  }
  switch (r.kind) {
    // A bool takes the same 4-byte slot as an int32.
    case VALUE_INT32: case VALUE_BOOL: return PushI32(sp, static_cast<int32_t>(r.l));
    case VALUE_INT64: sp -= 8; Store(sp, r.l); return sp;
    case VALUE_REAL: sp -= 8; Store(sp, r.d); return sp;
    // Stores a new text record whose reference belongs to the stack slot from here on.
    default: sp -= 8; Store(sp, RefString_New(r.s.c_str())); return sp;
  }
}

// Pops both operands into values for the script forms; false (and released) on unset.
bool PopScriptPair(uint8_t*& sp, uint32_t w, RValue* left, RValue* right, const char* symbol) {
  // The right operand is popped first because it lies on top; sp is a reference, so the caller's
  // pointer moves too.
  sp = PopToValue(sp, Type1(w), right);
  sp = PopToValue(sp, Type2(w), left);
  const char* side = RValue_Kind(left) == VALUE_UNSET ? "before" : RValue_Kind(right) == VALUE_UNSET ? "after" : nullptr;
  // Both values have already left the stack, so they are freed before the error is thrown; nothing
  // else would release them. If both are unset, the message names the left one.
  if (side) {
    RValue_FreeAny(left);
    RValue_FreeAny(right);
    char missing[64];
    std::snprintf(missing, sizeof missing, "could not find variable %s '%s'", side, symbol);
    Exception_ThrowReferenceError(missing);
  }
  return true;
}

// Pops two values, converts them with the script rules and pushes one variable. Failed conversions
// report an error and return sp with both operands gone and no result pushed.
uint8_t* ScriptBinary(int op, uint32_t w, uint8_t* sp) {
  RValue l, r;
  PopScriptPair(sp, w, &l, &r, OpSymbol(op));
  RValue out;
  RValue_InitUnset(&out);
  // The destructor frees both operands on every way out, including an exception thrown from a
  // conversion.
  struct Release {
    RValue *a, *b;
    ~Release() { RValue_FreeAny(a); RValue_FreeAny(b); }
  } release{&l, &r};
  // Script addition in mode 1 decides between joining and summing after reducing both sides to
  // primitives: 1 + "2" gives "12", 1 + 2 gives the real 3.
  if (op == ADD && ((w >> 8) & 15) == 1) {
    RValue pl, pr;
    RValue_InitUnset(&pl);
    RValue_InitUnset(&pr);
    struct R2 { RValue *a, *b; ~R2() { RValue_FreeAny(a); RValue_FreeAny(b); } } r2{&pl, &pr};
    if (F_JS_ToPrimitive(&pl, &l, 0) != JS_STATUS_OK) { Error_Raise("Could not convert left-hand-side of add operator to a primitive"); return sp; }
    if (F_JS_ToPrimitive(&pr, &r, 0) != JS_STATUS_OK) { Error_Raise("Could not convert right-hand-side of add operator to a primitive"); return sp; }
    if (RValue_Kind(&pl) == VALUE_STRING || RValue_Kind(&pr) == VALUE_STRING) {
      RValue sl, sr;
      RValue_InitUnset(&sl);
      RValue_InitUnset(&sr);
      JS_ToString(&sl, &pl);
      JS_ToString(&sr, &pr);
      std::string text = std::string(RValue_GetCString(&sl)) + RValue_GetCString(&sr);
      RValue_FreeAny(&sl);
      RValue_FreeAny(&sr);
      RValue_InitString(&out, text.c_str());
      return PushRValue(sp, out);
    }
    RValue nl, nr;
    RValue_InitUnset(&nl);
    RValue_InitUnset(&nr);
    if (JS_ToNumber(&nl, &pl, false) != JS_STATUS_OK) { Error_Raise("Could not convert left-hand-side of add operator to a number"); return sp; }
    if (JS_ToNumber(&nr, &pr, false) != JS_STATUS_OK) { Error_Raise("Could not convert right-hand-side of add operator to a number"); return sp; }
    return PushReal(sp, RValue_ToReal(&nl) + RValue_ToReal(&nr));
  }
  if (op == ADD || op == SUB || op == MUL || op == DIV || op == MOD) {
    RValue nl, nr;
    RValue_InitUnset(&nl);
    RValue_InitUnset(&nr);
    const char* sym = op == ADD ? "add" : op == SUB ? "subtraction" : op == MOD ? "'%'" : "'*'";
    if (JS_ToNumber(&nl, &l, false) != JS_STATUS_OK) { Error_Raise("Could not convert left-hand-side of %s operator to a number", sym); return sp; }
    if (JS_ToNumber(&nr, &r, false) != JS_STATUS_OK) { Error_Raise("Could not convert right-hand-side of %s operator to a number", sym); return sp; }
    double a = RValue_ToReal(&nl), b = RValue_ToReal(&nr);
    // Follows floating point rules throughout: division or modulo by zero yields an infinity or
    // NaN and no divide error.
    double v = op == ADD ? a + b : op == SUB ? a - b : op == MUL ? a * b : op == DIV ? a / b : std::fmod(a, b);
    return PushReal(sp, v);
  }
  // Bitwise script forms: 32-bit integers.
  const bool zeroFill = op == SHR && (w & 0x8000);
  RValue il, ir;
  RValue_InitUnset(&il);
  RValue_InitUnset(&ir);
  int sl = (op == SHR && zeroFill) ? JS_ToUint32(&il, &l) : JS_ToInt32(&il, &l);
  if (sl != JS_STATUS_OK) { Error_Raise("%s - could not convert lhs expr to a number", OpName(op)); return sp; }
  int sr = op == SHR ? JS_ToUint32(&ir, &r) : JS_ToInt32(&ir, &r);
  if (sr != JS_STATUS_OK) { Error_Raise("%s - could not convert rhs expr to a number", OpName(op)); return sp; }
  double a = RValue_ToReal(&il), b = RValue_ToReal(&ir);
  double v;
  if (op == SHR && zeroFill) v = static_cast<double>(static_cast<uint32_t>(a) >> (static_cast<uint32_t>(b) & 31));
  else if (op == SHR) v = static_cast<double>(static_cast<int32_t>(a) >> (static_cast<uint32_t>(b) & 31));
  else {
    int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
    // The left shift runs unsigned and is read back as signed, so 1 << 31 gives -2147483648.
    v = op == AND ? (x & y) : op == OR ? (x | y) : op == XOR ? (x ^ y) : static_cast<int32_t>(static_cast<uint32_t>(x) << (y & 31));
  }
  return PushReal(sp, v);
}
}  // namespace

// Entry for the binary operators. Type1 describes the right operand on top of the stack and Type2
// the left one below it. On a typed error the function returns with both operands popped and no
// result pushed.
uint8_t* DoBinary(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  const int op = (w >> 24) & 0x1F;
  const uint32_t t1 = Type1(w), t2 = Type2(w);
  // Covers both slots before either is popped.
  VM_NEED(VM_SlotSize(t1) + VM_SlotSize(t2));
  const int mode = (w >> 8) & 15;
  bool script = false;
  // The mode field picks script rules, but differently per operator: addition knows modes 1 and 2,
  // the bitwise group takes any nonzero mode, and REM has no script form, so it stays typed
  // whatever the mode.
  if (op == ADD) script = mode == 1 || mode == 2;
  else if (op == SUB || op == MUL || op == DIV || op == MOD) script = mode == 1;
  else if (op == AND || op == OR || op == XOR || op == SHL || op == SHR) script = mode != 0;
  if (script) {
    if (op == ADD && mode == 2) w = (w & ~0x0F00u) | 0x0000u, script = true;
    // Mode 2 addition converts both sides to numbers and does not join texts: "1" + "2" gives 3.
    if (op == ADD && mode == 2) {
      RValue l, r;
      PopScriptPair(sp, w, &l, &r, "+");
      RValue nl, nr;
      RValue_InitUnset(&nl);
      RValue_InitUnset(&nr);
      // The right side is converted only if the left one succeeded; otherwise it inherits the
      // failure, and the left side's message is raised. Both operands are freed before either
      // error.
      int s1 = JS_ToNumber(&nl, &l, false), s2 = s1 == JS_STATUS_OK ? JS_ToNumber(&nr, &r, false) : s1;
      RValue_FreeAny(&l);
      RValue_FreeAny(&r);
      if (s1 != JS_STATUS_OK) { Error_Raise("Could not convert left-hand-side of add operator to a number # 2"); return sp; }
      if (s2 != JS_STATUS_OK) { Error_Raise("Could not convert right-hand-side of add operator to a number # 2"); return sp; }
      return PushReal(sp, RValue_ToReal(&nl) + RValue_ToReal(&nr));
    }
    return ScriptBinary(op, w, sp);
  }
  Raw right, left;
  sp = PopRaw(sp, t1, &right);
  sp = PopRaw(sp, t2, &left);
  // Releases both operands on every exit below, errors included. It must outlive the Num values,
  // which point into these operands' texts.
  struct Release {
    Raw *a, *b;
    ~Release() { ReleaseRaw(a); ReleaseRaw(b); }
  } release{&left, &right};
  if (op == ADD) {
    // Two texts: one record of both lengths, each text copied once.
    bool isText[2];
    const RefString* texts[2] = {RawText(left, &isText[0]), RawText(right, &isText[1])};
    if (isText[0] && isText[1]) {
      const size_t na = texts[0] ? static_cast<size_t>(texts[0]->Size()) : 0;
      const size_t nb = texts[1] ? static_cast<size_t>(texts[1]->Size()) : 0;
      // Sized from the stored lengths, so neither text is measured again. The record is new and
      // shared with nobody, which allows writing through the const pointer.
      RefString* joined = RefString_NewWithLength(na + nb);
      char* out = const_cast<char*>(joined->m_pText);
      if (na) std::memcpy(out, texts[0]->Get(), na);
      if (nb) std::memcpy(out + na, texts[1]->Get(), nb);
      if (t1 == 5 || t2 == 5) {
        RValue v;
        RValue_InitUnset(&v);
        // Hands the new record itself to the variable without copying the text.
        RValue_TakeString(&v, joined);
        return PushRValue(sp, v);
      }
      sp -= 8;
      Store(sp, joined);
      return sp;
    }
  }
  const bool keep = op == ADD || op == MUL;
  Num a, b;
  // The right operand is resolved first, so when both are bad the message concerns the right one,
  // marked ":1:" except for the left shift.
  if (!Resolve(right, op, op == SHL ? "::" : ":1:", keep, &b)) return sp;
  if (!Resolve(left, op, ":2:", keep, &a)) return sp;
  Result r;
  if (!Arithmetic(op, a, b, &r)) return sp;
  if (op == SHR && (w & 0x8000)) {
    if (r.kind == VALUE_INT64) r.l &= INT64_MAX;
    else if (r.kind == VALUE_INT32) r.l = static_cast<int32_t>(static_cast<uint32_t>(r.l) & 0x7FFFFFFFu);
    else if (r.kind == VALUE_REAL) r.d = static_cast<double>(static_cast<uint64_t>(r.l) & (a.t == 'i' || a.t == 'b' ? 0x7FFFFFFFull : INT64_MAX));
  }
  return PushResult(sp, t1, t2, r);
}

namespace {
// A real operand of a double slot or a variable holding a real; false for anything else.
inline bool RealOperand(const uint8_t* p, uint32_t type, double* out) {
  if (type == 0) {
    *out = Load<double>(p);
    return true;
  }
  // Everything but type 0 is read as a variable, so callers may pass only types 0 and 5.
  const RValue* v = reinterpret_cast<const RValue*>(p);
  if (RValue_Kind(v) != VALUE_REAL) return false;
  *out = v->val;
  return true;
}
}  // namespace

// Shortcut for ADD, SUB and MUL on double slots and variables. Any other operator would be
// computed as a multiplication, so the dispatch must not send one here.
uint8_t* DoArithRealFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const uint32_t t1 = Type1(w), t2 = Type2(w);
  const int n1 = VM_SlotSize(t1), n2 = VM_SlotSize(t2);
  VM_NEED(n1 + n2);
  double right, left;
  // Both operands are only peeked at before this decision. DoBinary therefore gets the original sp
  // and can pop them itself.
  if (!RealOperand(sp, t1, &right) || !RealOperand(sp + n1, t2, &left)) return DoBinary(w, sp, ops, f);
  const int op = (w >> 24) & 0x1F;
  const double r = op == ADD ? left + right : op == SUB ? left - right : left * right;
  // Reals own no memory, so the slots are dropped without a release.
  sp += n1 + n2;
  if (t1 == 5 || t2 == 5) return PushReal(sp, r);
  sp -= 8;
  Store(sp, r);
  return sp;
}

// Negates the top of the stack. Mode 0 works by slot type, mostly in place; other modes go through
// the script number conversion and push a variable.
uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  const uint32_t t = Type1(w);
  VM_NEED(VM_SlotSize(t));
  const int mode = (w >> 8) & 15;
  if (mode != 0) {
    RValue v;
    sp = PopToValue(sp, t, &v);
    if (RValue_Kind(&v) == VALUE_UNSET) Exception_ThrowReferenceError(mode == 1 ? "could not find lhs variable in unary-" : "could not find lhs variable in unary - #2");
    RValue n;
    RValue_InitUnset(&n);
    int s = JS_ToNumber(&n, &v, false);
    RValue_FreeAny(&v);
    if (s != JS_STATUS_OK) {
      Error_Raise("Unary - could not convert expr to a number");
      return sp;
    }
    double d = RValue_ToReal(&n);
    // Modes other than 1 push the converted number without changing its sign.
    if (mode == 1) {
      if (d != d) {
        // NaN is replaced by one fixed NaN bit pattern instead of having its sign flipped.
        uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
        std::memcpy(&d, &bits, 8);
      } else {
        d = -d;
      }
    }
    return PushReal(sp, d);
  }
  switch (t) {
    case 0: Store(sp, -Load<double>(sp)); return sp;
    case 1: Store(sp, -Load<float>(sp)); return sp;
    // Subtracting from unsigned zero lets the lowest int32 wrap to itself. A bool slot is negated
    // as a number, so 1 becomes -1.
    case 2: case 4: Store(sp, static_cast<int32_t>(0u - Load<uint32_t>(sp))); return sp;
    case 3: Store(sp, static_cast<int64_t>(0ull - Load<uint64_t>(sp))); return sp;
    // The operand is released before an error travels (an unwinding error releases only what
    // lies below it); the slot then holds what the instruction leaves.
    case 6: {
      RefString* s = Load<RefString*>(sp);
      double d = 0;
      const bool ok = Text_ToReal(SlotText(s), &d);
      // Copied because the message needs the text after its record has been released.
      const std::string text = ok ? std::string() : SlotText(s);
      if (s) RefString_Release(s);
      // Drops the 8-byte text slot and pushes a variable, so the stack top changes size here.
      sp = PushReal(sp + 8, -d);
      if (!ok) Error_Raise("unable to convert string \"%s\" to float", text.c_str());
      return sp;
    }
    case 5: {
      RValue* v = reinterpret_cast<RValue*>(sp);
      // Leaves undefined in the slot after freeing the value, so that code unwinding the stack
      // does not find the freed contents.
      auto fail = [&](const char* message) {
        RValue_FreeAny(v);
        RValue_InitUnset(v);
        v->kind = VALUE_UNDEFINED;
        VM_Error("%s", message);
        return sp;
      };
      switch (RValue_Kind(v)) {
        case VALUE_REAL: case VALUE_BOOL: v->val = -v->val; return sp;
        case VALUE_INT32: v->v32 = static_cast<int32_t>(0u - static_cast<uint32_t>(v->v32)); return sp;
        case VALUE_INT64: v->v64 = static_cast<int64_t>(0ull - static_cast<uint64_t>(v->v64)); return sp;
        case VALUE_STRING: {
          double d = 0;
          const bool ok = Text_ToReal(RValue_GetCString(v), &d);
          // The message needs its own copy, as the next step overwrites the variable that holds
          // the text.
          const std::string text = ok ? std::string() : RValue_GetCString(v);
          RValue_SetReal(v, -d);
          if (!ok) Error_Raise("unable to convert string \"%s\" to float", text.c_str());
          return sp;
        }
        case VALUE_ARRAY: return fail("DoNeg :1: illegal array use");
        case VALUE_PTR: return fail("DoNeg :1: illegal pointer use");
        case VALUE_UNDEFINED: return fail("DoNeg :1: undefined value");
        default: return fail("DoNeg :1: Malformed variable");
      }
    }
    default: VM_Error("DoNeg :1: Malformed variable"); return sp;
  }
}

// Covers logical and bitwise not. Mode 1 is logical, other nonzero modes are the 32-bit script
// complement, and mode 0 goes by slot type, where only a bool slot is treated logically.
uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  const uint32_t t = Type1(w);
  VM_NEED(VM_SlotSize(t));
  const int mode = (w >> 8) & 15;
  // Gives 0 for NaN and for magnitudes from 9.2e18 up, where the cast would be undefined; their
  // complement is then -1.
  auto trunc64 = [](double d) -> int64_t { return (d == d && std::fabs(d) < 9.2e18) ? static_cast<int64_t>(d) : 0; };
  if (mode != 0) {
    RValue v;
    sp = PopToValue(sp, t, &v);
    if (RValue_Kind(&v) == VALUE_UNSET)
      Exception_ThrowReferenceError(mode == 1 ? "could not find lhs variable in logical not" : "could not find lhs variable in binary not");
    if (mode == 1) {
      bool b = JS_ToBoolean(&v);
      RValue_FreeAny(&v);
      // Pushes a bare int32 slot of 0 or 1, while the other script mode pushes a variable.
      return PushI32(sp, b ? 0 : 1);
    }
    RValue n;
    RValue_InitUnset(&n);
    int s = JS_ToInt32(&n, &v);
    RValue_FreeAny(&v);
    if (s != JS_STATUS_OK) {
      Error_Raise("Unary ~ could not convert expr to a number");
      return sp;
    }
    // The result is a real: 5 gives -6.
    return PushReal(sp, static_cast<double>(~VM_TruncInt32(RValue_ToReal(&n))));
  }
  switch (t) {
    // The fraction is cut before the complement: 2.9 becomes 2 and gives -3, written back to the
    // same slot as a double.
    case 0: Store(sp, static_cast<double>(~trunc64(Load<double>(sp)))); return sp;
    case 1: Store(sp, static_cast<float>(~VM_TruncInt32(Load<float>(sp)))); return sp;
    case 2: Store(sp, ~Load<int32_t>(sp)); return sp;
    case 3: Store(sp, ~Load<int64_t>(sp)); return sp;
    // Logical here: zero gives 1 and anything else gives 0.
    case 4: Store(sp, static_cast<int32_t>(Load<int32_t>(sp) == 0)); return sp;
    case 6: {
      RefString* s = Load<RefString*>(sp);
      double d = 0;
      if (!Text_ToReal(SlotText(s), &d)) Error_Raise("unable to convert string \"%s\" to float", SlotText(s));
      if (s) RefString_Release(s);
      return PushReal(sp + 8, static_cast<double>(~trunc64(d)));
    }
    case 5: {
      RValue* v = reinterpret_cast<RValue*>(sp);
      switch (RValue_Kind(v)) {
        // A bool held in a variable shares the numeric path, so true gives -2, whereas a bool slot
        // gives 0.
        case VALUE_REAL: case VALUE_BOOL: v->val = static_cast<double>(~trunc64(v->val)); return sp;
        case VALUE_INT32: v->v32 = ~v->v32; return sp;
        case VALUE_INT64: v->v64 = ~v->v64; return sp;
        case VALUE_STRING: {
          double d = 0;
          if (!Text_ToReal(RValue_GetCString(v), &d)) Error_Raise("unable to convert string \"%s\" to float", RValue_GetCString(v));
          RValue_SetReal(v, static_cast<double>(~trunc64(d)));
          return sp;
        }
        case VALUE_ARRAY: VM_Error("DoNot :: illegal array use"); return sp;
        default: VM_Error("DoNot :: Malformed variable"); return sp;
      }
    }
    default: VM_Error("DoNot :: Malformed variable"); return sp;
  }
}
