// kv::Value operators as compiled code writes them: assignment from a sum or difference (in
// place when the target is the left operand), comparisons, moves and element reads, each
// against the record forms it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "Files/Code/Code_Authoring.h"
#include "tests/Files/Code/ValueTestUtil.h"

namespace {

struct Outcome {
  uint32_t kind;
  std::string text;  // the number's bits, or the string
  std::string error;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{kind " << o.kind << ", " << o.text << ", error \"" << o.error << "\"}";
}

Outcome Describe(const RValue& v, std::string error) {
  uint32_t kind = v.kind & MASK_KIND_RVALUE;
  char bits[32];
  std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(v.v64));
  std::string text = kind == VALUE_STRING ? RValue_GetCString(&v) : bits;
  if (kind == VALUE_UNDEFINED) text.clear();
  return {kind, text, std::move(error)};
}

class ValueOperators : public ValueTest {};

Val Nan() { return Val(std::numeric_limits<double>::quiet_NaN()); }

struct OperandCase {
  const char* name;
  Val (*a)();
  Val (*b)();
};
const OperandCase kOperands[] = {
    {"reals", [] { return Val(1.5); }, [] { return Val(2.25); }},
    {"int32 and real", [] { return Val::I32(7); }, [] { return Val(0.5); }},
    {"int64 and int32", [] { return Val::I64(int64_t(1) << 40); }, [] { return Val::I32(-3); }},
    {"bool and real", [] { return Val::Bool(1); }, [] { return Val(2); }},
    {"strings", [] { return Val::Str("ab"); }, [] { return Val::Str("cd"); }},
    {"string and real", [] { return Val::Str("ab"); }, [] { return Val(1); }},
    {"real and string", [] { return Val(1); }, [] { return Val::Str("ab"); }},
    {"undefined and real", [] { return Val::Undef(); }, [] { return Val(1); }},
    {"NaN and real", [] { return Nan(); }, [] { return Val(1); }},
};

// `acc = acc + x` runs in place; `v = a + b` and `acc = x + acc` compute a new value. All
// three give what the two-operand record form gives (value and message), and a refused
// operation leaves the target as it was.
TEST_F(ValueOperators, AssignmentFromASumMatchesTheTwoOperandForm) {
  for (bool minus : {false, true}) {
    for (const OperandCase& c : kOperands) {
      SCOPED_TRACE(std::string(c.name) + (minus ? " (-)" : " (+)"));
      Val a = c.a(), b = c.b();
      auto reference = [&](const RValue& l, const RValue& r) {
        RValue out;
        RValue_InitUnset(&out);
        std::string error = RaisedMessage([&] { minus ? RValue_Sub(&out, &l, &r) : RValue_Add(&out, &l, &r); });
        Outcome o = Describe(out, error);
        RValue_FreeAny(&out);
        return o;
      };
      const Outcome leftFirst = reference(a.v, b.v);
      const Outcome rightFirst = reference(b.v, a.v);
      const Outcome unchanged = Describe(a.v, leftFirst.error);

      kv::Value acc(a.v), x(b.v);
      std::string error = RaisedMessage([&] { acc = minus ? acc - x : acc + x; });
      EXPECT_EQ(Describe(acc, error), leftFirst.error.empty() ? leftFirst : unchanged) << "acc = acc op x";

      kv::Value left(a.v), right(b.v), v(99);
      error = RaisedMessage([&] { v = minus ? left - right : left + right; });
      if (leftFirst.error.empty()) EXPECT_EQ(Describe(v, error), leftFirst) << "v = a op b";
      else EXPECT_EQ(error, leftFirst.error) << "v = a op b";

      kv::Value acc2(a.v), x2(b.v);
      error = RaisedMessage([&] { acc2 = minus ? x2 - acc2 : x2 + acc2; });
      if (rightFirst.error.empty()) EXPECT_EQ(Describe(acc2, error), rightFirst) << "acc = x op acc";
      else EXPECT_EQ(Describe(acc2, error), (Outcome{unchanged.kind, unchanged.text, rightFirst.error}));
    }
  }
}

// t = a + b over two texts into a target that may reuse its own text: the result is the
// joined text whatever t held, t's text is rewritten only when t is its sole holder and the
// joined text fits (else a new record), and no other holder, operand or literal changes.
TEST_F(ValueOperators, JoiningTextsIntoATargetLeavesEveryOtherHolderAlone) {
  static const char kLiteral[] = "a literal text long enough";
  struct Case {
    const char* name;
    kv::Value (*target)();
    bool share;   // another value holds t's text too
    bool reused;  // t's record rewritten in place
    const char* a;
    const char* b;
  } cases[] = {
      {"sole, same length", [] { return kv::Value("hello world"); }, false, true, "hello ", "world"},
      {"sole, longer", [] { return kv::Value("a much longer old text"); }, false, true, "ab", "cd"},
      {"sole, empty result", [] { return kv::Value("xyz"); }, false, true, "", ""},
      {"sole, too short", [] { return kv::Value("x"); }, false, false, "ab", "cd"},
      {"shared", [] { return kv::Value("hello world"); }, true, false, "hello ", "world"},
      {"literal", [] { return kv::Value::Literal(kLiteral); }, false, false, "ab", "cd"},
      {"real", [] { return kv::Value(99.0); }, false, false, "ab", "cd"},
      {"unset", [] { return kv::Value(); }, false, false, "ab", "cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::Value t = c.target(), a(c.a), b(c.b);
    kv::Value other;
    if (c.share) other = t;
    const std::string before = t.Kind() == VALUE_STRING ? t.Text() : "";
    const RefString* record = t.Kind() == VALUE_STRING ? t.pRefString : nullptr;
    t = a + b;
    ASSERT_EQ(t.Kind(), VALUE_STRING);
    EXPECT_EQ(std::string(t.Text()), std::string(c.a) + c.b);
    EXPECT_EQ(static_cast<size_t>(t.pRefString->Size()), std::strlen(c.a) + std::strlen(c.b));
    EXPECT_EQ(t.pRefString->m_refCount, 1);
    EXPECT_EQ(t.pRefString == record, c.reused);
    EXPECT_STREQ(a.Text(), c.a);
    EXPECT_STREQ(b.Text(), c.b);
    if (c.share) {
      EXPECT_EQ(std::string(other.Text()), before);
      EXPECT_EQ(other.pRefString->m_refCount, 1);
    }
    EXPECT_STREQ(kLiteral, "a literal text long enough");
  }
  // The target as an operand: t = a + t, t = t + t, and t = a + b where a holds t's text.
  kv::Value t("0123456789"), a("ab");
  t = a + t;
  EXPECT_STREQ(t.Text(), "ab0123456789");
  t = t + t;
  EXPECT_STREQ(t.Text(), "ab0123456789ab0123456789");
  kv::Value same = t, tail("!");
  t = same + tail;
  EXPECT_STREQ(t.Text(), "ab0123456789ab0123456789!");
  EXPECT_STREQ(same.Text(), "ab0123456789ab0123456789");
  // Repeated joins of changing lengths into one target, as in a loop.
  const char* pieces[] = {"a", "bcdefgh", "", "ijklmnopqrstuvwxyz0123456789", "z"};
  kv::Value u;
  for (const char* x : pieces) {
    for (const char* y : pieces) {
      kv::Value l(x), r(y);
      u = l + r;
      ASSERT_EQ(std::string(u.Text()), std::string(x) + y);
      ASSERT_EQ(static_cast<size_t>(u.pRefString->Size()), std::strlen(x) + std::strlen(y));
    }
  }
}

// A running total over reals and its own double: the in-place form and the record form agree
// bit for bit over many steps (the in-place add must round exactly as a + b does).
TEST_F(ValueOperators, RunningTotalsMatchTheRecordFormStepForStep) {
  kv::Value acc(0.1), twice(0.1), x(1.0 / 3.0);
  RValue ref = acc;
  for (int i = 0; i < 1000; ++i) {
    acc = acc + x;
    twice = twice + twice;
    if (i % 7 == 0) acc = acc - twice;
    RValue t;
    RValue_Add(&t, &ref, &x);
    ref = t;
    if (i % 7 == 0) {
      RValue_Sub(&t, &ref, &twice);
      ref = t;
    }
    ASSERT_EQ(acc.v64, ref.v64) << i;
    ASSERT_EQ(acc.kind, ref.kind) << i;
  }
}

// The comparison operators' general path (records by value) answers as the pointer form.
TEST_F(ValueOperators, ComparisonsOfAnyKindsMatchTheGeneralForm) {
  struct Case {
    const char* name;
    Val (*a)();
    Val (*b)();
  } cases[] = {
      {"less", [] { return Val(1); }, [] { return Val(2); }},
      {"greater", [] { return Val(2); }, [] { return Val(1); }},
      {"within epsilon", [] { return Val(1); }, [] { return Val(1 + 1e-7); }},
      {"NaN", [] { return Nan(); }, [] { return Val(1); }},
      {"NaN on the right", [] { return Val(1); }, [] { return Nan(); }},
      {"both NaN", [] { return Nan(); }, [] { return Nan(); }},
      // The inline relations decide reals by one compare against the epsilon: its edges.
      {"below by exactly epsilon", [] { return Val(0.0); }, [] { return Val(g_GMLMathEpsilon); }},
      {"above by exactly epsilon", [] { return Val(g_GMLMathEpsilon); }, [] { return Val(0.0); }},
      {"below by twice epsilon", [] { return Val(0.0); }, [] { return Val(2 * g_GMLMathEpsilon); }},
      {"above by twice epsilon", [] { return Val(2 * g_GMLMathEpsilon); }, [] { return Val(0.0); }},
      {"negative zero", [] { return Val(-0.0); }, [] { return Val(0.0); }},
      {"infinities", [] { return Val(-INFINITY); }, [] { return Val(INFINITY); }},
      {"same infinity", [] { return Val(INFINITY); }, [] { return Val(INFINITY); }},
      {"strings", [] { return Val::Str("apple"); }, [] { return Val::Str("pear"); }},
      {"same strings", [] { return Val::Str("pear"); }, [] { return Val::Str("pear"); }},
      {"int32 and real", [] { return Val::I32(3); }, [] { return Val(3.5); }},
      {"int64 and bool", [] { return Val::I64(1); }, [] { return Val::Bool(1); }},
      {"string and real", [] { return Val::Str("1"); }, [] { return Val(1); }},
      {"undefined and real", [] { return Val::Undef(); }, [] { return Val(0); }},
      {"unset and real", [] { return Val(); }, [] { return Val(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Val a = c.a(), b = c.b();
    int expected = 0;
    std::string expectedError = RaisedMessage([&] { expected = RValue_CompareAny(&a.v, &b.v, g_GMLMathEpsilon, true); });
    kv::Value l(a.v), r(b.v);
    int got = 0;
    bool less = false, greater = false, lessEq = false, greaterEq = false;
    std::string error = RaisedMessage([&] {
      got = kv::Compare(l, r);
      less = l < r;
      greater = l > r;
      lessEq = l <= r;
      greaterEq = l >= r;
    });
    EXPECT_EQ(error, expectedError);
    if (!expectedError.empty()) continue;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(less, expected == -1);
    EXPECT_EQ(greater, expected == 1);
    EXPECT_EQ(lessEq, expected == -1 || expected == 0);
    EXPECT_EQ(greaterEq, expected == 1 || expected == 0);
    EXPECT_EQ(RValue_Less(&l, &r), expected == -1);
    EXPECT_EQ(RValue_Greater(&l, &r), expected == 1);
  }
}

// A comparison's error is kept while its out-of-line part returns and thrown right after:
// it still unwinds a compiled frame with a running total and a held string, pops the frame,
// releases the string, and leaves nothing kept for the comparisons after it.
TEST_F(ValueOperators, ACompareErrorUnwindsThroughTheFrameOfTheLoop) {
  kv::Value text("held text");
  RefString* held = text.pRefString;
  CallStackFrame* head = g_CallStackHead;
  static unsigned char self[64];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    double reached = -1;
    std::string error = RaisedMessage([&] {
      kv::Event frame("compare_in_loop", reinterpret_cast<KvObjectBase*>(self), nullptr);
      kv::Value copy(text);
      kv::Value total = 0.0;
      kv::Value bound = 3.0;
      for (int i = 0; i < 8; ++i) {
        kv::Value a = i < 5 ? kv::Value(static_cast<double>(i)) : kv::Value();
        if (a < bound) total += 1.0;
        reached = total.val;
      }
    });
    EXPECT_EQ(error, "Cannot compare unset variables");
    EXPECT_EQ(reached, 3.0);
    EXPECT_EQ(g_CallStackHead, head);
    EXPECT_EQ(held->m_refCount, 1);
    // Nothing kept from the error: a general comparison after it returns its result.
    EXPECT_TRUE(kv::Value("apple") < kv::Value("pear"));
  }
}

// A value leaving scope releases what it holds from a copy of its record: each counted kind
// and an owned pointer, on a normal exit and when an operator's error unwinds a loop that
// keeps a running total beside them.
struct OwnedByValue : RValueOwnedObject {
  static int deleted;
  ~OwnedByValue() override { ++deleted; }
};
int OwnedByValue::deleted = 0;

TEST_F(ValueOperators, ValuesLeavingScopeReleaseWhatTheyHold) {
  Val text = Val::Str("held text");
  Val arr = Val::Arr();
  for (bool unwind : {false, true}) {
    SCOPED_TRACE(unwind ? "unwinding" : "normal exit");
    OwnedByValue::deleted = 0;
    double reached = -1;
    std::string error = RaisedMessage([&] {
      kv::Value s(text.v), a(arr.v);
      kv::Value owner;
      owner.ptr = new OwnedByValue;
      owner.flags = RVALUE_FLAG_OWNED_PTR;
      owner.kind = VALUE_PTR;
      EXPECT_EQ(text.v.pRefString->m_refCount, 2);
      EXPECT_EQ(arr.v.pArray->m_refCount, 2);
      kv::Value total = 0.0;
      kv::Value step = 1.0;
      for (int i = 0; i < 6; ++i) {
        if (unwind && i == 4) step = kv::Value::Undefined();
        total += step;
        reached = total.val;
      }
    });
    EXPECT_EQ(reached, unwind ? 4.0 : 6.0);
    EXPECT_EQ(error.empty(), !unwind) << error;
    EXPECT_EQ(text.v.pRefString->m_refCount, 1);
    EXPECT_EQ(arr.v.pArray->m_refCount, 1);
    EXPECT_EQ(OwnedByValue::deleted, 1);
  }
}

// A move hands the record over whole and releases what the target held afterwards.
TEST_F(ValueOperators, MoveAssignmentReleasesTheOldValueAndEmptiesTheSource) {
  kv::Value holder("old text");
  kv::Value target(holder);  // two holders of one string
  RefString* old = holder.pRefString;
  ASSERT_EQ(old->m_refCount, 2);
  kv::Value source("new text");
  RefString* fresh = source.pRefString;
  target = std::move(source);
  EXPECT_EQ(target.pRefString, fresh);
  EXPECT_EQ(fresh->m_refCount, 1);
  EXPECT_EQ(old->m_refCount, 1);
  EXPECT_EQ(source.Kind(), VALUE_UNSET);
  kv::Value& same = target;
  target = std::move(same);
  EXPECT_STREQ(target.Text(), "new text");
}

// Reads outside a compiled frame stay inline and leave an array unowned; inside a frame the
// first read makes the frame's self the owner, as before.
TEST_F(ValueOperators, ElementReadsInAndOutsideACompiledFrame) {
  Val arr;
  for (int i = 0; i < 4; ++i) {
    Val v(i * 1.5);
    RValue_Assign(Array_GetElementForWrite(arr.p(), i), &v.v);
  }
  ASSERT_EQ(arr.v.pArray->m_Owner, nullptr);
  EXPECT_EQ(RValue_GetArrayElement(arr.p(), 3)->val, 4.5);
  EXPECT_EQ(arr.v.pArray->m_Owner, nullptr);
  EXPECT_EQ(RaisedMessage([&] { RValue_GetArrayElement(arr.p(), 4); }), "index out of bounds request 4 maximum size is 4");
  alignas(16) static unsigned char selfStorage[64];
  KvObjectBase* self = reinterpret_cast<KvObjectBase*>(selfStorage);
  {
    CodeFrame frame("reader", self);
    EXPECT_EQ(RValue_GetArrayElement(arr.p(), 1)->val, 1.5);
    EXPECT_EQ(arr.v.pArray->m_Owner, self);
  }
  EXPECT_EQ(RValue_GetArrayElement(arr.p(), 2)->val, 3.0);
  EXPECT_EQ(arr.v.pArray->m_Owner, self);
}

}  // namespace
