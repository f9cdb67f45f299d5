// Operators across kind pairs, their messages, and the general comparison.
#include <cmath>

#include "Files/Code/RValue_Ops.h"
#include "tests/Files/Code/ValueTestUtil.h"

namespace {
// The numeric value appears in failure labels, as in "op3" for DIV.
enum Op { ADD, SUB, MUL, DIV, MOD };
// Changes l in place and passes on the pointer that the operator returns. MOD is the default
// branch, so a new enumerator needs its own case or it would run as modulo.
RValue* Apply(Op op, RValue* l, const RValue* r) {
  switch (op) {
    case ADD: return RValue_AddAssign(l, r);
    case SUB: return RValue_SubAssign(l, r);
    case MUL: return RValue_MulAssign(l, r);
    case DIV: return RValue_DivAssign(l, r);
    default: return RValue_ModAssign(l, r);
  }
}
}  // namespace

TEST_F(ValueTest, OperatorResultsAcrossKinds) {
  // A real operand turns an integer left side into a real, and int32 with int64 gives int64. A
  // bool on the left stays a bool even when 1 + 1 stores 2. A string on the right of an int32 is
  // converted and the int32 kind kept (2 + "5" = 7), while a string on the left of a subtraction
  // becomes a real.
  struct Case {
    Val l;
    Op op;
    // A string here repeats under MUL as often as the left number says: 3 gives "ababab", while 0
    // and -2 give an empty string.
    Val r;
    // Integer results wrap and division cuts toward zero: 2147483647 + 1 gives the minimum, and -7
    // / 2 gives -3. Modulo takes the sign of the left side. Minimum / -1 and minimum % -1 need
    // handling of their own, since the plain C++ expressions overflow; here they give the minimum
    // and 0.
    uint32_t kind;
    // Compared through ValueText, which prints whole reals without decimals and the fractional
    // ones here with two, so 3.5 reads "3.50".
    const char* text;
  } cases[] = {
      {Val(1.5), ADD, Val(2.0), VALUE_REAL, "3.50"},
      {Val(1.0), ADD, Val::I32(2), VALUE_REAL, "3"},
      {Val::Bool(1), ADD, Val(1.0), VALUE_BOOL, "1"},
      {Val::Str("ab"), ADD, Val::Str("cd"), VALUE_STRING, "abcd"},
      {Val::I32(2), ADD, Val(0.5), VALUE_REAL, "2.50"},
      {Val::I32(2), ADD, Val::I64(1ll << 40), VALUE_INT64, "1099511627778"},
      {Val::I32(2147483647), ADD, Val::I32(1), VALUE_INT32, "-2147483648"},
      {Val::I32(2), ADD, Val::Str("5"), VALUE_INT32, "7"},
      {Val::I64(5), ADD, Val(0.25), VALUE_REAL, "5.25"},
      {Val::I64(5), ADD, Val::I32(-6), VALUE_INT64, "-1"},
      {Val::Str("5"), SUB, Val(2.0), VALUE_REAL, "3"},
      {Val::I32(5), SUB, Val::I64(7), VALUE_INT64, "-2"},
      {Val::Bool(1), SUB, Val(1.0), VALUE_BOOL, "0"},
      {Val(3.0), MUL, Val::Str("ab"), VALUE_STRING, "ababab"},
      {Val(0.0), MUL, Val::Str("ab"), VALUE_STRING, ""},
      {Val::I32(-2), MUL, Val::Str("ab"), VALUE_STRING, ""},
      {Val::I32(6), MUL, Val::I32(7), VALUE_INT32, "42"},
      {Val::I32(6), MUL, Val::I64(7), VALUE_INT64, "42"},
      {Val::I32(3), MUL, Val(0.5), VALUE_REAL, "1.50"},
      {Val::I64(3), MUL, Val::I32(-4), VALUE_INT64, "-12"},
      {Val::I32(7), DIV, Val::I32(2), VALUE_INT32, "3"},
      {Val::I32(-7), DIV, Val::I32(2), VALUE_INT32, "-3"},
      {Val::I32(7), DIV, Val(2.0), VALUE_REAL, "3.50"},
      {Val::I32(INT32_MIN), DIV, Val::I32(-1), VALUE_INT32, "-2147483648"},
      {Val::I64(9), DIV, Val::I32(2), VALUE_INT64, "4"},
      {Val::Str("9"), DIV, Val(2.0), VALUE_REAL, "4.50"},
      {Val(1.0), DIV, Val(0.0), VALUE_REAL, "inf"},
      {Val(-7.0), MOD, Val(3.0), VALUE_REAL, "-1"},
      {Val::I32(-7), MOD, Val::I32(3), VALUE_INT32, "-1"},
      {Val::I32(7), MOD, Val::I64(4), VALUE_INT64, "3"},
      {Val::I32(7), MOD, Val(2.5), VALUE_REAL, "2"},
      {Val::I64(INT64_MIN), MOD, Val::I64(-1), VALUE_INT64, "0"},
      {Val::Str("7"), MOD, Val(4.0), VALUE_REAL, "3"},
  };
  for (auto& c : cases) {
    // Built before the operator runs, because the left operand is overwritten by the result.
    std::string where = ValueText(c.l.p()) + " op" + std::to_string(c.op) + " " + ValueText(c.r.p());
    Apply(c.op, c.l.p(), c.r.p());
    EXPECT_EQ(c.l.kind(), c.kind) << where;
    EXPECT_EQ(ValueText(c.l.p()), c.text) << where;
  }
}

TEST_F(ValueTest, BoolArithmeticKeepsOrDropsTheKind) {
  Val b = Val::Bool(1);
  // The stored number grows to 2 while the kind stays bool, so the text is still "1".
  RValue_AddAssignInt(b.p(), 1);
  EXPECT_EQ(b.kind(), VALUE_BOOL);
  EXPECT_EQ(b.v.val, 2.0);
  EXPECT_EQ(ValueText(b.p()), "1");
  Val inc = Val::Bool(1);
  // Increment turns a bool into a real, while the decrement below leaves it a bool.
  RValue_Increment(inc.p());
  EXPECT_EQ(inc.kind(), VALUE_REAL);
  EXPECT_EQ(inc.v.val, 2.0);
  Val dec = Val::Bool(1);
  RValue_Decrement(dec.p());
  EXPECT_EQ(dec.kind(), VALUE_BOOL);
  EXPECT_EQ(dec.v.val, 0.0);
  Val s = Val::Str("4");
  // A numeric string is converted and replaced by the real result.
  RValue_Increment(s.p());
  EXPECT_EQ(s.kind(), VALUE_REAL);
  EXPECT_EQ(s.v.val, 5.0);
  Val i = Val::I32(INT32_MAX);
  // Int32 increment wraps from the maximum to the minimum without an error.
  RValue_Increment(i.p());
  EXPECT_EQ(i.v.v32, INT32_MIN);
}

TEST_F(ValueTest, OperatorErrorsLeaveTheLeftUnchanged) {
  // The messages give each operand as text with its kind number. Division by zero raises only for
  // integers, since 1.0 / 0.0 gives infinity in the table above, but modulo raises for a real zero
  // and for NaN too.
  struct Case {
    Val l;
    Op op;
    Val r;
    const char* message;
  } cases[] = {
      {Val::Str("5"), ADD, Val(2.0), "unable to add a number to string"},
      {Val::I32(7), DIV, Val::I32(0), "divide by zero"},
      {Val::I64(7), DIV, Val::I32(0), "divide by zero"},
      {Val::I32(7), DIV, Val::I64(0), "divide by zero"},
      {Val::I32(7), MOD, Val::I32(0), "unable to mod by 0"},
      {Val(7.0), MOD, Val(0.0), "unable to mod by 0"},
      {Val(7.0), MOD, Val(NAN), "unable to mod by 0"},
      {Val::Undef(), ADD, Val(1.0), "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)"},
      {Val::Str("a"), MUL, Val(2.0), "invalid type for *= lhs=a (type=1), rhs=2 (type=0)"},
      {Val(1.0), DIV, Val::Ptr(nullptr), "invalid type for /= lhs=1 (type=0), rhs=null (type=3)"},
      {Val::I64(1), MOD, Val::Ptr(nullptr), "invalid type for %= lhs=1 (type=10), rhs=null (type=3)"},
      {Val(), SUB, Val(1.0), "invalid type for -= lhs=unset (type=16777215), rhs=1 (type=0)"},
      {Val::Str("abc"), SUB, Val(1.0), "unable to convert string \"abc\" to number"},
  };
  for (auto& c : cases) {
    // An unset value is not printed here; for that row the kind check alone shows that the left
    // side was untouched.
    std::string before = c.l.kind() == VALUE_UNSET ? "" : ValueText(c.l.p());
    uint32_t kind = c.l.kind();
    EXPECT_EQ(RaisedMessage([&] { Apply(c.op, c.l.p(), c.r.p()); }), c.message);
    EXPECT_EQ(c.l.kind(), kind) << c.message;
    if (kind != VALUE_UNSET) {
      EXPECT_EQ(ValueText(c.l.p()), before) << c.message;
    }
  }
  Val n = Val::Null();
  // The message names the operand on both sides, because increment has no right operand of its
  // own. Null appears as empty text here.
  EXPECT_EQ(RaisedMessage([&] { RValue_Increment(n.p()); }),
            "invalid type for ++ lhs= (type=12), rhs= (type=12)");
  EXPECT_EQ(RaisedMessage([&] { RValue_AddAssignReal(Val::Str("x").p(), 1.0); }), "unable to add a number to string");
}

namespace {
// Counts destructor runs, so a test can tell whether an owned pointer was freed, and how often.
// The counter is static and carries over between tests, so each user resets it first.
struct OwnedPayload : RValueOwnedObject {
  static int deleted;
  ~OwnedPayload() override { ++deleted; }
};
int OwnedPayload::deleted = 0;
}  // namespace

TEST_F(ValueTest, RefusedOperatorKeepsATargetThatHoldsAReference) {
  // Errors suppressed: the operator returns after raising, and the target must keep its
  // one reference (not released, not doubled) and, for an owned pointer, its pointee.
  OwnedPayload::deleted = 0;
  Val str = Val::Str("abc");
  Val arr = Val::Arr();
  Val ptr;
  ptr.v.ptr = new OwnedPayload;
  // The flag makes the value the owner of the payload. Without it, RValue_FreeAny at the end would
  // have no ownership mark to go by.
  ptr.v.flags = RVALUE_FLAG_OWNED_PTR;
  ptr.v.kind = VALUE_PTR;
  for (Op op : {ADD, SUB, MUL, DIV, MOD}) {
    for (Val* target : {&str, &arr, &ptr}) {
      // Keeps the raw fields for comparison. The 64-bit field overlays the pointers, so one check
      // on it covers the string, the array and the owned pointer.
      RValue before = target->v;
      Val one(1.0);
      EXPECT_TRUE(RaisedSuppressed([&] { Apply(op, target->p(), one.p()); })) << op;
      // Add and multiply refuse a string on the left before converting it, so those two fall
      // through to the unchanged checks below.
      if (target == &str && (op == SUB || op == DIV || op == MOD)) {
        // "abc" converts (with its error) to a number: the target becomes that number.
        EXPECT_EQ(target->kind(), VALUE_REAL) << op;
        // Restores the string, as the following operators would otherwise start from a number.
        str = Val::Str("abc");
        continue;
      }
      EXPECT_EQ(target->v.kind, before.kind) << op;
      EXPECT_EQ(target->v.v64, before.v64) << op;
      EXPECT_EQ(target->v.flags, before.flags) << op;
    }
  }
  EXPECT_EQ(str.v.pRefString->m_refCount, 1);
  // The same array has been through all five refusals, so an extra or missing reference from any
  // of them would show up in this count.
  EXPECT_EQ(arr.v.pArray->m_refCount, 1);
  EXPECT_EQ(OwnedPayload::deleted, 0);
  // The form that takes a plain double has to keep the reference in the same way.
  EXPECT_TRUE(RaisedSuppressed([&] { RValue_AddAssignReal(str.p(), 2.0); }));
  EXPECT_STREQ(RValue_GetCString(str.p()), "abc");
  EXPECT_EQ(str.v.pRefString->m_refCount, 1);
  RValue_FreeAny(ptr.p());
  // Exactly one deletion, made by the explicit free: none of the refused operators freed the
  // payload earlier.
  EXPECT_EQ(OwnedPayload::deleted, 1);
}

TEST_F(ValueTest, RefusedTwoOperandFormGivesAnUnowningCopyOfTheLeft) {
  OwnedPayload::deleted = 0;
  Val ptr;
  ptr.v.ptr = new OwnedPayload;
  ptr.v.flags = RVALUE_FLAG_OWNED_PTR;
  ptr.v.kind = VALUE_PTR;
  Val one(1.0);
  for (bool add : {true, false}) {
    Val d;
    // With errors suppressed the call returns, so the destination can be inspected for what a
    // refused operation leaves in it.
    EXPECT_TRUE(RaisedSuppressed([&] { add ? RValue_Add(d.p(), ptr.p(), one.p()) : RValue_Sub(d.p(), ptr.p(), one.p()); }));
    EXPECT_EQ(d.kind(), VALUE_PTR);
    EXPECT_EQ(d.v.ptr, ptr.v.ptr);
    EXPECT_EQ(d.v.flags & RVALUE_FLAG_OWNED_PTR, 0u);  // one owner: the left operand
  }
  // Both destinations have gone out of scope by now. Had either copied the owning flag, the
  // payload could have been deleted while ptr still pointed at it.
  EXPECT_EQ(OwnedPayload::deleted, 0);
  Val s = Val::Str("abc");
  Val d;
  EXPECT_TRUE(RaisedSuppressed([&] { RValue_Add(d.p(), s.p(), one.p()); }));
  EXPECT_STREQ(RValue_GetCString(d.p()), "abc");
  EXPECT_EQ(s.v.pRefString, d.v.pRefString);
  // Strings are shared where owned pointers are not: one reference belongs to s and one to the
  // copy in d.
  EXPECT_EQ(s.v.pRefString->m_refCount, 2);
}

TEST_F(ValueTest, AddOfANumberLiteralAcrossKinds) {
  // Adding a double turns int32 and int64 into a real even when the sum is whole: 2^40 + 1.0
  // prints as 1099511627777 but is no longer an int64. Only the bool row keeps its kind.
  struct Case {
    Val l;
    double x;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {Val(1.5), 2.0, VALUE_REAL, "3.50"},
      {Val::I32(2), 0.5, VALUE_REAL, "2.50"},
      {Val::I64(1ll << 40), 1.0, VALUE_REAL, "1099511627777"},
      {Val::Bool(1), 1.0, VALUE_BOOL, "1"},  // a bool stays a bool, printed as true
  };
  for (auto& c : cases) {
    RValue_AddAssignReal(c.l.p(), c.x);
    EXPECT_EQ(c.l.kind(), c.kind) << c.text;
    EXPECT_EQ(ValueText(c.l.p()), c.text);
  }
  EXPECT_EQ(RaisedMessage([&] { RValue_AddAssignReal(Val::Undef().p(), 1.0); }),
            "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)");
}

TEST_F(ValueTest, SuppressedModByZeroGivesNaN) {
  Val l(7.0);
  EXPECT_TRUE(RaisedSuppressed([&] { RValue_ModAssign(l.p(), Val(0.0).p()); }));
  // After a suppressed error the real modulo stores NaN in the left operand, whereas the integer
  // division below leaves its 7 in place.
  EXPECT_TRUE(std::isnan(l.v.val));
  Val i = Val::I32(7);
  EXPECT_TRUE(RaisedSuppressed([&] { RValue_DivAssign(i.p(), Val::I32(0).p()); }));
  EXPECT_EQ(i.v.v32, 7);
}

TEST_F(ValueTest, TwoOperandFormsCopyTheLeftAndReleaseOnError) {
  Val a = Val::Str("x");
  Val b = Val::Str("y");
  Val d;
  RValue_Add(d.p(), a.p(), b.p());
  EXPECT_STREQ(RValue_GetCString(d.p()), "xy");
  EXPECT_STREQ(RValue_GetCString(a.p()), "x");
  // The destination began as a copy of a. Once the append gave d its own "xy", the shared
  // reference was returned and a is the sole holder again.
  EXPECT_EQ(a.v.pRefString->m_refCount, 1);

  Val e;
  EXPECT_EQ(RaisedMessage([&] { RValue_Add(e.p(), a.p(), Val(1.0).p()); }), "unable to add a number to string");
  // The error left the call before a result was stored, so the destination reads as undefined and
  // not as a leftover copy of "x".
  EXPECT_EQ(e.kind(), VALUE_UNDEFINED);
  EXPECT_EQ(a.v.pRefString->m_refCount, 1);  // the copy made for the destination was released

  Val f;
  // The int32 kind survives this helper (1 + 4 = 5), while RValue_SubtractInt below turns 1 - 3
  // into a real.
  RValue_AddFour(f.p(), Val::I32(1).p());
  EXPECT_EQ(f.kind(), VALUE_INT32);
  EXPECT_EQ(f.v.v32, 5);
  Val g;
  RValue_SubtractInt(g.p(), Val::I32(1).p(), 3);
  EXPECT_EQ(g.kind(), VALUE_REAL);
  EXPECT_EQ(g.v.val, -2.0);
  Val h;
  // Type 10 is the int64 kind, so the constant 4 is presented to the message as an int64 even
  // though the int32 sum above stays int32.
  EXPECT_EQ(RaisedMessage([&] { RValue_AddFour(h.p(), Val::Undef().p()); }),
            "invalid type for += lhs=undefined (type=5), rhs=4 (type=10)");
}

// A refused two-operand add or subtract leaves its target undefined, whatever the target's
// record held before (it is uninitialised to these forms): never the stale number. The
// optimiser may drop stores made to the target before the call that raises, so each form runs
// inline on a target of a frame of its own, read back after the error.
class TwoOperandRefusal : public ValueTest {
 protected:
  // Takes the form as a template parameter so that each lambda gets an instance, and with it a
  // frame, of its own. Returns the kind found in the target and the error text, which lets the
  // caller check both after the frame is gone.
  template <typename Form>
  static std::pair<uint32_t, std::string> TargetAfterARefusal(Form form) {
    // The 7 plays the stale content: a real kind in the returned pair would mean that it had
    // survived.
    Val target(7.0);
    const Val text = Val::Str("x");
    const std::string error = RaisedMessage([&] { form(target.p(), &text.v, Val(1.0).p()); });
    // The left string was copied toward the target before the refusal, and that extra reference
    // must have been returned.
    EXPECT_EQ(text.v.pRefString->m_refCount, 1);
    return {target.kind(), error};
  }
};

TEST_F(TwoOperandRefusal, LeavesNoStaleValueInItsTarget) {
  const std::pair<uint32_t, std::string> after[] = {
      TargetAfterARefusal([](RValue* d, const RValue* a, const RValue* b) { RValue_Add(d, a, b); }),
      TargetAfterARefusal([](RValue* d, const RValue* a, const RValue* b) { RValue_Sub(d, a, b); }),
      TargetAfterARefusal([](RValue* d, const RValue* a, const RValue* b) { RValue_AddAny(d, a, b); }),
      TargetAfterARefusal([](RValue* d, const RValue* a, const RValue* b) { RValue_SubAny(d, a, b); }),
  };
  // Runs parallel to the results above, so a new form needs its name at the same position and the
  // loop bound raised.
  const char* names[] = {"inline add", "inline subtract", "add", "subtract"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(after[i].first, VALUE_UNDEFINED);
    // Any text will do. It proves that the form really raised, without which an undefined target
    // would mean little.
    EXPECT_NE(after[i].second, "");
  }
}

TEST_F(ValueTest, CompareTable) {
  // These ints lend their addresses to the object values and are never meant to be read as
  // objects.
  int marker = 0, other = 0;
  KvObjectBase* o1 = reinterpret_cast<KvObjectBase*>(&marker);
  KvObjectBase* o2 = reinterpret_cast<KvObjectBase*>(&other);
  // The compiler decides which local lies lower in memory, so the pair is sorted before the table
  // relies on an order.
  KvObjectBase* lo = o1 < o2 ? o1 : o2;
  KvObjectBase* hi = o1 < o2 ? o2 : o1;
  Val arr = Val::Arr();
  Val arr2 = Val::Arr();
  Val nullStr;
  nullStr.v.pRefString = nullptr;
  nullStr.v.flags = 0;
  nullStr.v.kind = VALUE_STRING;
  // Reals match within the tolerance of 0.00001, so 1.0 and 1.000001 give 0. The real 16777217
  // matches the int32 16777216 because 2^24 + 1 has no exact single precision form. INT32_MIN
  // against 1 must give -1, which a wrapping subtraction would get wrong.
  struct Case {
    // A string facing a number or bool is converted: "10" beats 9.5 numerically though not as
    // text, "0b11" is 3 and "true" is 1. Two strings compare by unsigned bytes. A null string
    // equals the empty one.
    Val a, b;
    // -1, 0 and 1 give the order, and -2 marks a pair with no order, such as undefined with a
    // number. Not every mismatch gets -2: a string or an array against undefined gives 1. Objects
    // and pointers run against their addresses, the lower one counting as greater.
    int expect;
  } cases[] = {
      {Val(0.1 + 0.2), Val(0.3), 0},
      {Val(1.0), Val(2.0), -1},
      {Val(2.0), Val(1.0), 1},
      {Val(1.0), Val(1.000001), 0},
      {Val(INFINITY), Val(INFINITY), 0},
      {Val(NAN), Val(1.0), 1},
      {Val(16777217.0), Val::I32(16777216), 0},
      {Val::I32(16777216), Val(16777217.0), 0},
      {Val(1.0), Val::I64(2), -1},
      {Val::I64(3), Val(2.0), 1},
      {Val::I32(INT32_MIN), Val::I32(1), -1},
      {Val::I32(-1), Val::I64(0), -1},
      {Val::I64(5), Val::Ref(5), 0},
      {Val::Ref(2), Val::Ref(3), -1},
      {Val::Ref(2), Val::I32(2), 1},
      {Val::Bool(1), Val::I32(1), 0},
      {Val::I32(0), Val::Bool(1), -1},
      {Val::Bool(1), Val::I64(0), 1},
      {Val::Str("abc"), Val::Str("abd"), -1},
      {Val::Str("\xC3\xA9"), Val::Str("z"), 1},
      {Val::Str(""), nullStr, 0},
      {nullStr, Val::Str("a"), 1},
      {Val::Str("10"), Val(9.5), 1},
      {Val::Str("abc"), Val(1.0), 1},
      {Val(9.5), Val::Str("10"), -1},
      {Val::Str("7"), Val::I32(7), 0},
      {Val::I32(8), Val::Str("7"), 1},
      {Val::Str("0b11"), Val::I64(3), 0},
      {Val::Str("true"), Val::Bool(1), 0},
      {Val::Bool(0), Val::Str("true"), -1},
      {arr, arr, 0},
      {arr, arr2, 1},
      {arr, Val::Undef(), 1},
      {Val::Undef(), arr, 1},
      {Val::Undef(), Val::Undef(), 0},
      {Val(1.0), Val::Undef(), -2},
      {Val::Undef(), Val::I32(1), -2},
      {Val::Obj(o1), Val::Undef(), -2},
      {Val::Str("a"), Val::Undef(), 1},
      {Val::Obj(o1), Val::Obj(o1), 0},
      {Val::Obj(lo), Val::Obj(hi), 1},
      {Val::Obj(hi), Val::Obj(lo), -1},
      {Val::Ptr(lo), Val::Ptr(hi), 1},
      {Val(1.0), Val::Null(), -1},
      {Val::Null(), Val(1.0), 1},
  };
  for (auto& c : cases)
    EXPECT_EQ(RValue_Compare(c.a.p(), c.b.p(), 0.00001, false), c.expect)
        << RValue_KindName(c.a.p()) << " " << RValue_KindName(c.b.p()) << " " << &c - cases;
}

TEST_F(ValueTest, CompareErrors) {
  Val arr = Val::Arr();
  EXPECT_EQ(RaisedMessage([&] { RValue_Compare(arr.p(), Val(1.0).p(), 1e-5, true); }), "Illegal array use");
  EXPECT_EQ(RaisedMessage([&] { RValue_Compare(Val(1.0).p(), arr.p(), 1e-5, true); }), "Illegal array use");
  // With the errors flag off the same array comparison passes silently, so the caught message is
  // empty.
  EXPECT_EQ(RaisedMessage([&] { RValue_Compare(arr.p(), Val(1.0).p(), 1e-5, false); }), "");
  // Unset raises whatever the errors flag says.
  EXPECT_EQ(RaisedMessage([&] { RValue_Compare(Val().p(), Val(1.0).p(), 1e-5, false); }),
            "Cannot compare unset variables");
  EXPECT_EQ(RaisedMessage([&] { RValue_Compare(Val(1.0).p(), Val().p(), 1e-5, false); }),
            "Cannot compare unset variables");
  // The wording names the kind the text had to become, which follows the other operand: float,
  // int64 or bool.
  EXPECT_EQ(RaisedMessage([&] { RValue_Compare(Val::Str("abc").p(), Val(1.0).p(), 1e-5, true); }),
            "unable to convert string \"abc\" to float");
  EXPECT_EQ(RaisedMessage([&] { RValue_Compare(Val::Str("q").p(), Val::I64(1).p(), 1e-5, true); }),
            "unable to convert string \"q\" to int64");
  EXPECT_EQ(RaisedMessage([&] { RValue_Compare(Val::Str("q").p(), Val::Bool(1).p(), 1e-5, true); }),
            "unable to convert string \"q\" to bool");
  // Starts at a value that the comparison does not return, so the 0 below must have come from the
  // call.
  int r = 5;
  EXPECT_TRUE(RaisedSuppressed([&] { r = RValue_Compare(Val().p(), Val(1.0).p(), 1e-5, false); }));
  EXPECT_EQ(r, 0);
}

TEST_F(ValueTest, CompareHelpers) {
  Val one(1.0);
  Val undef = Val::Undef();
  // A number against undefined compares as -2. That is negative, so a plain sign test would
  // wrongly report less; less, greater and equal must all be false, and none of them can be
  // derived by negating another.
  EXPECT_FALSE(RValue_Less(one.p(), undef.p()));
  EXPECT_FALSE(RValue_Greater(one.p(), undef.p()));
  EXPECT_FALSE(RValue_Equal(one.p(), undef.p()));
  EXPECT_TRUE(RValue_Less(one.p(), Val(2.0).p()));
  EXPECT_TRUE(RValue_EqualInt(Val(3.000001).p(), 3));
  EXPECT_TRUE(RValue_EqualsInt64(Val::I32(3).p(), 3));
  EXPECT_TRUE(RValue_GreaterInt(Val(4.0).p(), 3));
  EXPECT_TRUE(RValue_LessThanInt(Val::I32(2).p(), 3));
  EXPECT_FALSE(RValue_LessThanInt(undef.p(), 3));
  EXPECT_TRUE(RValue_LessThanInt64(Val::I64(2).p(), 3));
  EXPECT_TRUE(RValue_AtMostFour(Val(4.0).p()));
  EXPECT_FALSE(RValue_AtMostFour(Val(5.0).p()));
  // Undefined is not at most four, so this helper cannot be written as the negation of a
  // greater-than test.
  EXPECT_FALSE(RValue_AtMostFour(undef.p()));
  EXPECT_FALSE(RValue_GreaterThanEpsilon(Val(0.0).p()));
  EXPECT_TRUE(RValue_GreaterThanEpsilon(Val(0.5).p()));
  // The tolerance is a global shared with other tests, so it is put back before this one ends.
  double saved = g_GMLMathEpsilon;
  EXPECT_TRUE(RValue_SetEpsilon(0.5));
  // 1.0 and 1.4 differ by 0.4, which lies inside the tolerance of 0.5.
  EXPECT_TRUE(RValue_Equal(Val(1.0).p(), Val(1.4).p()));
  // The accepted range starts at 0 and stops short of 1. A refused value returns false and leaves
  // the earlier 0.5 in force.
  EXPECT_FALSE(RValue_SetEpsilon(1.0));
  EXPECT_FALSE(RValue_SetEpsilon(-0.1));
  EXPECT_FALSE(RValue_SetEpsilon(NAN));
  EXPECT_EQ(g_GMLMathEpsilon, 0.5);
  // Zero is accepted but raised to a floor of 1e-11, so a difference of 1e-9 now counts as
  // unequal.
  EXPECT_TRUE(RValue_SetEpsilon(0.0));
  EXPECT_EQ(g_GMLMathEpsilon, 1e-11);
  EXPECT_FALSE(RValue_Equal(Val(1.0).p(), Val(1.0 + 1e-9).p()));
  g_GMLMathEpsilon = saved;
  // Repeats the 1.0 and 1.4 pair to show that restoring the global took effect.
  EXPECT_FALSE(RValue_Equal(Val(1.0).p(), Val(1.4).p()));
}
