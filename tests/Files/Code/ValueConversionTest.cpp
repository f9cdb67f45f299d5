// Script conversions and comparisons, with a small stand-in object model behind the hooks.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Files/Code/Conversion.h"
#include "Files/Code/RValue_Ops.h"
#include "tests/Files/Code/ValueTestUtil.h"

namespace {
// Stand-in objects: the values layer only sees them through RValueObjectHooks.
struct FakeObject {
  // Returned as is by the objectKind hook. The tests leave 0 for plain structs, set 1 for an
  // object that converts to its id, and Method sets 3 for function objects.
  int kind = 0;
  std::string cls = "Object";
  int32_t id = 0;
  std::map<std::string, std::shared_ptr<Val>> members;
  // Function objects: what a call answers (status 2 when throws is set).
  std::function<Val(FakeObject* self)> body;
  // A throwing function object may have an empty body, so isFunction accepts either one and the
  // call hook tests this flag before it touches body.
  bool throws = false;
  KvObjectBase* base() { return reinterpret_cast<KvObjectBase*>(this); }
};
// Undoes base(). No real KvObjectBase exists behind the pointer, so it may be cast back here but
// must not be read as a KvObjectBase; a pointer that did not come from FakeObject::base() would be
// misread.
FakeObject* F(KvObjectBase* o) { return reinterpret_cast<FakeObject*>(o); }

// Builds the table that SetUp installs in g_RValueObjectHooks. The lambdas capture nothing and
// find their data through the object pointer they are given, so one table serves any number of
// fake objects.
RValueObjectHooks FakeHooks() {
  RValueObjectHooks h;
  h.objectKind = [](KvObjectBase* o) { return F(o)->kind; };
  // The pointer refers to the string inside the object, so it stays good only while that object
  // lives and its cls is not changed.
  h.className = [](KvObjectBase* o) { return F(o)->cls.c_str(); };
  h.isFunction = [](KvObjectBase* o) { return static_cast<bool>(F(o)->body) || F(o)->throws; };
  h.instanceId = [](KvObjectBase* o) { return F(o)->id; };
  // A missing name is not an error: out keeps what the caller put there and the status is still 0.
  // The caller has to recognise absence from the contents of out.
  h.getMember = [](RValue* out, KvObjectBase* o, const char* name) {
    auto it = F(o)->members.find(name);
    if (it != F(o)->members.end()) RValue_Assign(out, it->second->p());
    return 0;
  };
  // Status 2 stands for a script throw and leaves out unwritten. Otherwise the body runs with self
  // as a FakeObject, and its answer is assigned to out before the local result goes out of scope.
  h.call = [](RValue* out, const RValue* fn, KvObjectBase* self) {
    FakeObject* f = F(fn->pObj);
    // Has to come before the body call: the throwing object in these tests has a null body, and
    // calling an empty std::function would throw a C++ exception instead of giving status 2.
    if (f->throws) return 2;
    Val r = f->body(F(self));
    RValue_Assign(out, r.p());
    return 0;
  };
  return h;
}

// Returns a bare heap object that nobody owns yet. Hand it to Keep, or to SetMember which calls
// Keep, or it leaks.
FakeObject* Method(std::function<Val(FakeObject*)> body) {
  auto* m = new FakeObject;
  m->kind = 3;
  m->body = std::move(body);
  return m;
}

// Folds both numeric result kinds into a double so that the tables can compare plain values. This
// hides whether the result was int64 or real, so tests that care about the kind call JS_ToNumber
// themselves.
double Num(const RValue* v, bool wantInt64 = false) {
  Val out;
  EXPECT_EQ(JS_ToNumber(out.p(), v, wantInt64), 0);
  return out.kind() == VALUE_INT64 ? static_cast<double>(out.v.v64) : out.v.val;
}
// Copies the text into a std::string because the character pointer belongs to out, which ends with
// this function.
std::string Str(const RValue* v) {
  Val out;
  EXPECT_EQ(JS_ToString(out.p(), v), 0);
  return RValue_GetCString(out.p());
}
}  // namespace

// Fixture that owns the fake objects and keeps the fake hooks installed while a test body runs.
// Tests make objects through Struct and SetMember and leave deletion to TearDown.
class ConversionTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    g_RValueObjectHooks = FakeHooks();
  }
  void TearDown() override {
    // The hooks go first, so no conversion can reach an object through them once the deletes below
    // begin. The objects then release their member values before the base fixture is torn down.
    g_RValueObjectHooks = RValueObjectHooks{};
    for (FakeObject* o : owned_) delete o;
    ValueTest::TearDown();
  }
  // Takes ownership until TearDown. Passing the same object twice would delete it twice.
  FakeObject* Keep(FakeObject* o) {
    owned_.push_back(o);
    return o;
  }
  FakeObject* Struct() { return Keep(new FakeObject); }
  // Also takes ownership of fn through Keep, so a caller must not Keep it again. A second member
  // of the same name replaces the first, while both functions live until TearDown.
  void SetMember(FakeObject* o, const char* name, FakeObject* fn) {
    o->members[name] = std::make_shared<Val>(Val::Obj(Keep(fn)->base()));
  }
  std::vector<FakeObject*> owned_;
};

TEST_F(ConversionTest, StringsToNumbers) {
  // White space is dropped at the ends but not inside: " 42 " gives 42, "4 2" gives NaN. Some
  // literals are split in two because a hex escape swallows following hex digits, so "\x80" "12"
  // written as one literal would be a single oversized escape.
  struct Case {
    const char* text;
    double value;  // NaN means NaN
  } cases[] = {
      {" 42 ", 42},       {"4 2", NAN},        {"0x1F", 31},         {"0x", NAN},          {"-Infinity", -INFINITY},
      {"+Infinity", INFINITY}, {"Infinity", INFINITY}, {"Inf", NAN}, {"", 0},             {" \t\n", 0},
      {"1e3", 1000},      {".5", 0.5},         {"+.5e-1", 0.05},     {"1e", NAN},          {"-", NAN},
      {"12abc", NAN},     {"0x1Fz", NAN},      {"\xE3\x80\x80" "12", 12}, {"12\xC2\xA0", 12}, {"\xE2\x80\x8B" "7", 7},
      {"abc", NAN},       {"-0", 0},
  };
  for (auto& c : cases) {
    double d = Num(Val::Str(c.text).p());
    // NaN is unequal to itself, so the equality check below could not confirm it. That check also
    // treats -0.0 and 0 as equal, so the "-0" row says nothing about the sign.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(d)) << c.text;
    else
      EXPECT_EQ(d, c.value) << c.text;
  }
  Val out;
  // 0x100000000 is 2^32, one past the 32-bit range. It comes back as int64 although the caller did
  // not ask for that kind.
  JS_ToNumber(out.p(), Val::Str("0x100000000").p(), false);
  EXPECT_EQ(out.kind(), VALUE_INT64);
  EXPECT_EQ(out.v.v64, 4294967296ll);
  // With the last argument true even a small value such as 16 is delivered as int64.
  JS_ToNumber(out.p(), Val::Str("0x10").p(), true);
  EXPECT_EQ(out.kind(), VALUE_INT64);
  EXPECT_EQ(out.v.v64, 16);
  // An int64 has no NaN, so text that fails to parse is reported as INT64_MAX when int64 is
  // wanted.
  JS_ToNumber(out.p(), Val::Str("0x10 q").p(), true);
  EXPECT_EQ(out.v.v64, INT64_MAX);
  Val nullString;
  // Builds a string value with no string record behind it. It has to convert to 0, as the empty
  // string does, without following the null pointer.
  nullString.v.pRefString = nullptr;
  nullString.v.flags = 0;
  nullString.v.kind = VALUE_STRING;
  EXPECT_EQ(Num(nullString.p()), 0.0);
}

TEST_F(ConversionTest, OtherKindsToNumbers) {
  EXPECT_EQ(Num(Val::Bool(1).p()), 1.0);
  EXPECT_EQ(Num(Val::I32(-3).p()), -3.0);
  EXPECT_EQ(Num(Val::I64(1ll << 40).p()), 1099511627776.0);
  EXPECT_EQ(Num(Val::Null().p()), 0.0);
  // Undefined gives 0 here, whereas ECMAScript gives NaN. The ordering table in RelationalOrder
  // depends on this: undefined < 1 is true because 0 < 1.
  EXPECT_EQ(Num(Val::Undef().p()), 0.0);
  // Starts at 5 so that an untouched output can be told from one that was written with 0.
  Val out(5.0);
  JS_ToNumber(out.p(), Val::Arr().p(), false);  // left unchanged
  EXPECT_EQ(out.v.val, 5.0);
  FakeObject* inst = Struct();
  // An object of kind 1 converts to its instance id. It has no members, so the 100007 cannot have
  // come from a valueOf.
  inst->kind = 1;
  inst->id = 100007;
  EXPECT_EQ(Num(Val::Obj(inst->base()).p()), 100007.0);
}

TEST_F(ConversionTest, StructsThroughValueOfAndToString) {
  FakeObject* withValueOf = Struct();
  SetMember(withValueOf, "valueOf", Method([](FakeObject*) { return Val(7.0); }));
  EXPECT_EQ(Num(Val::Obj(withValueOf->base()).p()), 7.0);
  // The C++ side conversions must reach the same valueOf as JS_ToNumber, so both the real and the
  // int32 form are checked against the 7.
  EXPECT_EQ(RValue_ToReal(Val::Obj(withValueOf->base()).p()), 7.0);
  EXPECT_EQ(RValue_ToInt32(Val::Obj(withValueOf->base()).p()), 7);

  FakeObject* onlyText = Struct();
  SetMember(onlyText, "toString", Method([](FakeObject*) { return Val::Str("S"); }));
  // "S" is not numeric, so NaN is the right answer whether or not toString was consulted. The case
  // shows that the status is still 0.
  EXPECT_TRUE(std::isnan(Num(Val::Obj(onlyText->base()).p())));
  EXPECT_EQ(Str(Val::Obj(onlyText->base()).p()), "S");
  EXPECT_EQ(ValueText(Val::Obj(onlyText->base()).p()), "S");
  // ValueText gives an empty string for a struct with no methods, while JS_ToString further down
  // reports status 1 for the same kind of struct.
  EXPECT_EQ(ValueText(Val::Obj(Struct()->base()).p()), "");

  // Date: the default hint asks toString first.
  FakeObject* date = Struct();
  // The class name alone makes this a date to the conversion code. Its two methods answer
  // differently, "when" and 3, so the result reveals which one was asked first.
  date->cls = "Date";
  SetMember(date, "toString", Method([](FakeObject*) { return Val::Str("when"); }));
  SetMember(date, "valueOf", Method([](FakeObject*) { return Val(3.0); }));
  Val prim;
  EXPECT_EQ(F_JS_ToPrimitive(prim.p(), Val::Obj(date->base()).p(), VALUE_UNDEFINED), 0);
  EXPECT_STREQ(RValue_GetCString(prim.p()), "when");
  // An explicit number hint overrides the date preference, so valueOf is asked first and its 3 is
  // returned.
  EXPECT_EQ(F_JS_ToPrimitive(prim.p(), Val::Obj(date->base()).p(), VALUE_REAL), 0);
  EXPECT_EQ(prim.v.val, 3.0);

  // A text conversion with no method giving a primitive fails with status 1.
  Val out;
  EXPECT_EQ(JS_ToString(out.p(), Val::Obj(Struct()->base()).p()), 1);
  // A method that throws unwinds as status 2.
  FakeObject* thrower = Struct();
  // The null body leaves the throws flag as the sole reason this object counts as callable.
  // Without the flag it would be taken for a plain struct.
  FakeObject* t = Method(nullptr);
  t->throws = true;
  SetMember(thrower, "valueOf", t);
  EXPECT_EQ(JS_ToNumber(out.p(), Val::Obj(thrower->base()).p(), false), 2);
  // A comparison has to pass on the status of a failed operand conversion instead of turning it
  // into a result.
  EXPECT_EQ(JS_Compare(out.p(), Val::Obj(thrower->base()).p(), Val(1.0).p(), true), 2);

  // A struct member that is an array is no method.
  FakeObject* odd = Struct();
  // Written into the map directly because SetMember accepts function objects alone. The conversion
  // finds the member, asks whether it is callable, and that question raises for an array.
  odd->members["valueOf"] = std::make_shared<Val>(Val::Arr());
  EXPECT_EQ(RaisedMessage([&] { JS_ToNumber(out.p(), Val::Obj(odd->base()).p(), false); }),
            "unhandled type for JS_IsCallable 2");
  EXPECT_EQ(RaisedMessage([&] { F_JS_ToPrimitive(out.p(), Val::Arr().p(), 0); }),
            "unhandled type for F_JS_ToPrimitive (2)");
}

TEST_F(ConversionTest, ShortestRealText) {
  // Text uses the fewest digits that read back as the same double, so 0.1 + 0.2 needs all 17. In
  // these rows decimal exponents from -4 to 5 print plainly (1e-4 as 0.0001) and those outside get
  // an exponent of at least two digits without a plus sign (1e6 as 1e06). Negative zero loses its
  // sign.
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},       {-0.0, "0"},           {5, "5"},          {-1.5, "-1.5"},     {123.456, "123.456"},
      {100, "100"},       {1e21, "1e21"},        {1e6, "1e06"},     {123456, "123456"}, {1.5e-7, "1.5e-07"},
      {0.000123, "0.000123"}, {1e-4, "0.0001"}, {1e-5, "1e-05"},   {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e308"}, {5e-324, "5e-324"},
      {NAN, "NaN"},       {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"},
  };
  for (auto& c : cases) EXPECT_EQ(Str(Val(c.d).p()), c.text) << c.text;
  EXPECT_EQ(Str(Val::I32(5).p()), "5");
  EXPECT_EQ(Str(Val::I64(-42).p()), "-42");
  EXPECT_EQ(Str(Val::Bool(0).p()), "false");
  // A bool holds its value as a real, and NaN in it counts as true. A plain real NaN is false, as
  // the truth tests show.
  EXPECT_EQ(Str(Val::Bool(NAN).p()), "true");
  EXPECT_EQ(Str(Val::Undef().p()), "undefined");
  EXPECT_EQ(Str(Val::Null().p()), "null");
  EXPECT_EQ(Str(Val::Str("s").p()), "s");
  // An array yields a fixed placeholder with status 0; it does not raise.
  EXPECT_EQ(Str(Val::Arr().p()), "[[unknown]]");
}

TEST_F(ConversionTest, TruthIntegersCallabilityAndTypeNames) {
  EXPECT_TRUE(JS_ToBoolean(Val::I64(-1).p()));
  // For strings only emptiness matters, so the word "false" is true.
  EXPECT_TRUE(JS_ToBoolean(Val::Str("false").p()));
  EXPECT_FALSE(JS_ToBoolean(Val::Str("").p()));
  EXPECT_FALSE(JS_ToBoolean(Val::Undef().p()));
  // The same NaN gives opposite answers by kind: false as a real, true as a bool.
  EXPECT_FALSE(JS_ToBoolean(Val(NAN).p()));
  EXPECT_TRUE(JS_ToBoolean(Val::Bool(NAN).p()));
  EXPECT_TRUE(JS_ToBoolean(Val::Obj(Struct()->base()).p()));
  EXPECT_EQ(RaisedMessage([] { JS_ToBoolean(Val::Ptr(nullptr).p()); }), "unhandled type (3) for JS_ToBoolean");

  // Values are cut toward zero and then reduced modulo 2^32: -1.5 becomes -1, which is 4294967295
  // unsigned, and 3 * 2^32 + 7 becomes 7. 2^31 stays positive as unsigned but wraps to -2^31 as
  // signed. NaN and infinity become 0.
  struct IntCase {
    double in, i32, u32;
  } ints[] = {{2147483648.0, -2147483648.0, 2147483648.0}, {4294967295.0, -1, 4294967295.0}, {-1.5, -1, 4294967295.0},
              {NAN, 0, 0},                                  {INFINITY, 0, 0},                 {4294967296.0 * 3 + 7, 7, 7}};
  for (auto& c : ints) {
    Val out;
    JS_ToInt32(out.p(), Val(c.in).p());
    // The integer result is read as a real, which holds the full unsigned 32-bit range exactly.
    EXPECT_EQ(out.v.val, c.i32) << c.in;
    JS_ToUint32(out.p(), Val(c.in).p());
    EXPECT_EQ(out.v.val, c.u32) << c.in;
  }

  FakeObject* fn = Method([](FakeObject*) { return Val(1.0); });
  // This function is not stored as a member, so SetMember has not taken ownership and it must be
  // kept here.
  Keep(fn);
  EXPECT_TRUE(JS_IsCallable(Val::Obj(fn->base()).p()));
  EXPECT_FALSE(JS_IsCallable(Val::Obj(Struct()->base()).p()));
  // An unset value is simply not callable, while an array in the same place raises.
  EXPECT_FALSE(JS_IsCallable(Val().p()));
  EXPECT_EQ(RaisedMessage([] { JS_IsCallable(Val::Arr().p()); }), "unhandled type for JS_IsCallable 2");
  // Both values have the object kind; the name depends on whether the object is a function.
  EXPECT_STREQ(RValue_KindName(Val::Obj(fn->base()).p()), "method");
  EXPECT_STREQ(RValue_KindName(Val::Obj(Struct()->base()).p()), "struct");

  // Null reports "object" as in JavaScript, and an unset value reports "undefined" just like a
  // real undefined. Arrays get the placeholder and no error.
  struct TypeCase {
    Val v;
    const char* name;
  } types[] = {{Val(1.0), "number"},       {Val::I64(1), "number"},  {Val::Ref(1), "number"},
               {Val::Str("x"), "string"},  {Val::Undef(), "undefined"}, {Val(), "undefined"},
               {Val::Obj(fn->base()), "function"}, {Val::Obj(Struct()->base()), "object"},
               {Val::Null(), "object"},    {Val::Bool(1), "boolean"}, {Val::Arr(), "[[unknown]]"}};
  for (auto& c : types) {
    Val out;
    JS_TypeOf(out.p(), c.v.p());
    EXPECT_STREQ(RValue_GetCString(out.p()), c.name);
  }
}

TEST_F(ConversionTest, Equality) {
  FakeObject* seven = Struct();
  SetMember(seven, "valueOf", Method([](FakeObject*) { return Val(7.0); }));
  Val s7 = Val::Obj(seven->base());
  // Mixed kinds are converted before comparing, so the struct answering 7 equals both 7.0 and "7".
  // Null and undefined equal each other, but undefined is not equal to 0 although it converts to
  // 0. NaN differs from itself, and an object equals itself by identity.
  struct Case {
    Val x, y;
    bool eq;
  } cases[] = {
      {Val::Null(), Val::Undef(), true}, {Val::Undef(), Val::Null(), true},   {Val(1.0), Val::Str("1"), true},
      {Val::Str("1"), Val(1.0), true},   {Val::Bool(1), Val(1.0), true},      {Val(1.0), Val::Bool(1), true},
      {Val(0.0), Val(-0.0), true},       {Val(NAN), Val(NAN), false},         {Val::I32(5), Val::I32(5), false},
      {Val::Str("a"), Val::Str("a"), true}, {Val::Str("a"), Val::Undef(), false}, {s7, Val(7.0), true},
      {Val(7.0), s7, true},              {s7, s7, true},                      {Val::Str("7"), s7, true},
      {Val::Bool(1), Val::Str("1"), true}, {Val::Undef(), Val(0.0), false},
  };
  for (auto& c : cases) {
    Val out;
    // The return value is a status; the answer itself is written to out as 1.0 or 0.0.
    EXPECT_EQ(JS_AbstractEquals(out.p(), c.x.p(), c.y.p()), 0);
    EXPECT_EQ(out.v.val, c.eq ? 1.0 : 0.0) << (&c - cases);
  }
  Val out;
  FakeObject* none = Struct();
  // A struct without valueOf becomes NaN, which equals nothing.
  EXPECT_EQ(JS_AbstractEquals(out.p(), Val::Str("x").p(), Val::Obj(none->base()).p()), 0);
  EXPECT_EQ(out.v.val, 0.0);

  // Strict equality still looks across the numeric kinds, bool included, and compares by value.
  // What it refuses is conversion from text, so 5.0 and "5" differ.
  EXPECT_TRUE(JS_StrictEquals(Val(5.0).p(), Val::I32(5).p()));
  EXPECT_TRUE(JS_StrictEquals(Val::I32(5).p(), Val(5.0).p()));
  EXPECT_TRUE(JS_StrictEquals(Val::I64(5).p(), Val::Bool(5).p()));
  EXPECT_FALSE(JS_StrictEquals(Val(5.0).p(), Val::Str("5").p()));
  EXPECT_FALSE(JS_StrictEquals(Val(NAN).p(), Val(NAN).p()));
  EXPECT_TRUE(JS_StrictEquals(Val::Str("q").p(), Val::Str("q").p()));
  EXPECT_TRUE(JS_StrictEquals(Val::Null().p(), Val::Null().p()));
  EXPECT_FALSE(JS_StrictEquals(Val::Null().p(), Val::Undef().p()));
  Val arr = Val::Arr();
  // An array is not strictly equal even to itself, unlike the object checked below.
  EXPECT_FALSE(JS_StrictEquals(arr.p(), arr.p()));
  EXPECT_TRUE(JS_StrictEquals(s7.p(), s7.p()));
}

TEST_F(ConversionTest, RelationalOrder) {
  // The result answers x < y. Two strings compare by bytes, so the two-byte UTF-8 letter, starting
  // at 0xC3, sorts after "z". With a number on either side both convert: "2" < 10 is true because
  // 2 < 10, though as text it would be false. Null counts as 0, and text that is no number makes
  // the result undefined.
  struct Case {
    Val x, y;
    int result;  // 1 true, 0 false, -1 undefined
  } cases[] = {
      {Val::Str("ab"), Val::Str("abc"), 1},   {Val::Str("abc"), Val::Str("ab"), 0},    {Val::Str("ab"), Val::Str("ab"), 0},
      {Val::Str("b"), Val::Str("a"), 0},      {Val::Str("\xC3\xA9"), Val::Str("z"), 0}, {Val(NAN), Val(1.0), -1},
      {Val(1.0), Val::Str("x"), -1},          {Val(1.0), Val(2.0), 1},                 {Val(2.0), Val(1.0), 0},
      {Val(0.0), Val(-0.0), 0},               {Val(INFINITY), Val(1.0), 0},            {Val(1.0), Val(INFINITY), 1},
      {Val(-INFINITY), Val(1.0), 1},          {Val(1.0), Val(-INFINITY), 0},           {Val::Str("2"), Val(10.0), 1},
      {Val::I32(1), Val::I64(2), 1},          {Val::Undef(), Val(1.0), 1},             {Val::Null(), Val(-1.0), 0},
  };
  for (auto& c : cases) {
    Val out;
    EXPECT_EQ(JS_Compare(out.p(), c.x.p(), c.y.p(), true), 0);
    // An undefined answer is visible only in the kind, so the numeric field is not read for it.
    if (c.result < 0)
      EXPECT_EQ(out.kind(), VALUE_UNDEFINED) << (&c - cases);
    else
      EXPECT_EQ(out.v.val, static_cast<double>(c.result)) << (&c - cases);
  }
  Val out;
  int st = 0;
  // With errors suppressed the call returns after raising, and status 1 is then the sign to the
  // caller that there is no usable answer.
  EXPECT_TRUE(RaisedSuppressed([&] { st = JS_Compare(out.p(), Val::Arr().p(), Val(1.0).p(), false); }));
  EXPECT_EQ(st, 1);
}

TEST_F(ConversionTest, ScriptWhiteSpace) {
  // The set is wider than the ECMAScript one: zero width space, a combining vowel sign (0x0903)
  // and a private use character count as white, while 133 does not. This is why StringsToNumbers
  // can accept U+200B before the 7. 0x110000 lies past the last Unicode code point and must give
  // false.
  struct Case {
    uint32_t cp;
    bool white;
  } cases[] = {{32, true},      {9, true},        {13, true},      {160, true},     {8232, true},  {0x3000, true},
               {0x200B, true},  {0x0903, true},   {0xE000, true},  {0xFEFF, true},  {0x0301, false}, {'a', false},
               {133, false},    {0x10FFFF, false}, {0x110000, false}};
  for (auto& c : cases) EXPECT_EQ(JS_IsWhiteSpace(c.cp), c.white) << std::hex << c.cp;
}

TEST_F(ConversionTest, MissingObjectModelFailsLoudly) {
  // Undoes what SetUp installed, leaving the conversions with an empty hook table.
  g_RValueObjectHooks = RValueObjectHooks{};
  Val out;
  // Supplies a non-null address and nothing more. The missing hooks must be noticed before
  // anything is read through it.
  int dummy = 0;
  Val obj = Val::Obj(reinterpret_cast<KvObjectBase*>(&dummy));
  EXPECT_EQ(RaisedMessage([&] { JS_ToNumber(out.p(), obj.p(), false); }),
            "object model not installed: cannot convert a struct");
  EXPECT_EQ(RaisedMessage([&] { ValueText(obj.p()); }), "object model not installed: cannot print a struct");
}

TEST_F(ConversionTest, EveryOperatorSurvivesAValueOfThatReassignsItsTarget) {
  // target op= obj where obj.valueOf stores a string into target and answers 4: the
  // operation works from the target as it was, the string is released once, and the
  // target ends with the result.
  static Val* target = nullptr;
  FakeObject* obj = Struct();
  // The lambda needs no capture because target is static; the loop below points it at the left
  // operand of the current row before each call.
  SetMember(obj, "valueOf", Method([](FakeObject*) {
              RValue_SetString(target->p(), "replaced");
              return Val(4.0);
            }));
  Val o = Val::Obj(obj->base());
  using OpFn = RValue* (*)(RValue*, const RValue*);
  const OpFn add = [](RValue* l, const RValue* r) { return RValue_AddAssign(l, r); };
  const OpFn sub = [](RValue* l, const RValue* r) { return RValue_SubAssign(l, r); };
  const OpFn mul = [](RValue* l, const RValue* r) { return RValue_MulAssign(l, r); };
  const OpFn addAny = RValue_AddAssignAny, div = RValue_DivAssign, mod = RValue_ModAssign;
  // Each result is worked from 10 and 4. Int32 and int64 keep their kind for add and subtract, but
  // multiply, divide and modulo against an object end as a real, so 10 / 4 is 2.5 and not 2. The
  // string rows convert "10" first.
  struct Case {
    Val l;
    OpFn op;
    uint32_t kind;
    double result;
  } cases[] = {
      {Val(10.0), add, VALUE_REAL, 14},      {Val(10.0), sub, VALUE_REAL, 6},      {Val(10.0), mul, VALUE_REAL, 40},
      {Val(10.0), div, VALUE_REAL, 2.5},     {Val(10.0), mod, VALUE_REAL, 2},      {Val(10.0), addAny, VALUE_REAL, 14},
      {Val::I32(10), add, VALUE_INT32, 14},  {Val::I32(10), sub, VALUE_INT32, 6},  {Val::I32(10), mul, VALUE_REAL, 40},
      {Val::I32(10), div, VALUE_REAL, 2.5},  {Val::I32(10), mod, VALUE_REAL, 2},   {Val::I64(10), add, VALUE_INT64, 14},
      {Val::I64(10), sub, VALUE_INT64, 6},   {Val::I64(10), mul, VALUE_REAL, 40},  {Val::I64(10), div, VALUE_REAL, 2.5},
      {Val::Str("10"), sub, VALUE_REAL, 6},  {Val::Str("10"), div, VALUE_REAL, 2.5},
  };
  int n = 0;
  for (auto& c : cases) {
    // Must be set before the operator runs, since valueOf writes through it during the call.
    target = &c.l;
    c.op(c.l.p(), o.p());
    // Stops the test on a wrong kind, because the next line picks the field to read by the
    // expected kind.
    ASSERT_EQ(c.l.kind(), c.kind) << "case " << n;
    double got = c.kind == VALUE_INT32 ? c.l.v.v32 : c.kind == VALUE_INT64 ? static_cast<double>(c.l.v.v64) : c.l.v.val;
    EXPECT_EQ(got, c.result) << "case " << n;
    ++n;
  }
  // The static outlives the table it points into, so it is cleared before the table goes.
  target = nullptr;
}

TEST_F(ConversionTest, TwoOperandFormSurvivesAValueOfThatReassignsTheLeftVariable) {
  // d = a + obj (and a - obj) where obj.valueOf stores a string into a: d is computed from
  // a as it was, a keeps the string, and each string is released once.
  static Val* left = nullptr;
  FakeObject* obj = Struct();
  SetMember(obj, "valueOf", Method([](FakeObject*) {
              RValue_SetString(left->p(), "replaced");
              return Val(4.0);
            }));
  Val o = Val::Obj(obj->base());
  for (bool add : {true, false}) {
    // Made anew in each pass, because the previous one left a string in it.
    Val a = Val::I32(10);
    left = &a;
    Val d;
    add ? RValue_Add(d.p(), a.p(), o.p()) : RValue_Sub(d.p(), a.p(), o.p());
    // Kind and value both come from the int32 10 that a held at the start: 10 + 4 and 10 - 4. The
    // string that valueOf stored must not take part.
    EXPECT_EQ(d.kind(), VALUE_INT32);
    EXPECT_EQ(d.v.v32, add ? 14 : 6);
    EXPECT_STREQ(RValue_GetCString(a.p()), "replaced");
  }
  left = nullptr;
}

TEST_F(ConversionTest, ErrorRaisedInsideAValueOfLeavesTheTargetAsTheScriptLeftIt) {
  // The conversion stores into the target, then raises: the operation stops, the store
  // stands, and the operator's private references are released (no leak under ASan).
  static Val* target = nullptr;
  FakeObject* obj = Struct();
  SetMember(obj, "valueOf", Method([](FakeObject*) {
              // The store comes before the raise, so the target has already changed when the
              // operation is abandoned.
              RValue_SetString(target->p(), "replaced");
              Error_Raise("stopped in valueOf");
              return Val(4.0);
            }));
  Val o = Val::Obj(obj->base());
  Val s = Val::Str("10");
  Val r(10.0);
  // One target starts with a reference to a string and the other with a plain number, so the
  // operator is checked both with and without something of its own to release.
  for (Val* t : {&s, &r}) {
    target = t;
    EXPECT_EQ(RaisedMessage([&] { RValue_SubAssign(t->p(), o.p()); }), "stopped in valueOf");
    EXPECT_STREQ(RValue_GetCString(t->p()), "replaced");
    // A count of 1 means the target is the sole holder of the new string.
    EXPECT_EQ(t->v.pRefString->m_refCount, 1);
  }
  target = nullptr;
}

TEST_F(ConversionTest, OperatorErrorTextSurvivesAToStringThatReleasesTheRightOperand) {
  // obj += s where printing obj (for the message) reassigns s: the message still shows
  // the string s held when the operation began.
  static Val* right = nullptr;
  FakeObject* obj = Struct();
  SetMember(obj, "toString", Method([](FakeObject*) {
              // Turning the right operand into a number drops its reference to the long string
              // while the message is still being put together.
              RValue_SetReal(right->p(), 1.0);
              return Val::Str("OBJ");
            }));
  Val o = Val::Obj(obj->base());
  Val s = Val::Str(std::string(40, 'r').c_str());  // not a short literal: a record of its own
  right = &s;
  std::string message = RaisedMessage([&] { RValue_AddAssign(o.p(), s.p()); });
  // Looks for the string as a fragment, so the rest of the wording may change without breaking
  // this test.
  EXPECT_NE(message.find(std::string(40, 'r')), std::string::npos) << message;
  // Confirms that toString really ran, without which the message check would prove nothing.
  EXPECT_EQ(s.kind(), VALUE_REAL);
  EXPECT_EQ(o.kind(), VALUE_OBJECT);
  right = nullptr;
}

TEST_F(ConversionTest, OperatorSurvivesAValueOfThatReassignsTheLeftVariable) {
  // s -= obj where obj.valueOf assigns a new string to s: the string s held must neither
  // be used after release nor released twice, and s ends with the result.
  static Val* target = nullptr;
  Val s = Val::Str("10");
  target = &s;
  FakeObject* obj = Struct();
  SetMember(obj, "valueOf", Method([](FakeObject*) {
              RValue_SetString(target->p(), "replaced");
              return Val(4.0);
            }));
  Val o = Val::Obj(obj->base());
  // The left side is converted from the text it had at the start: 10 - 4 = 6. Had the new text
  // been used, "replaced" would not have converted at all.
  RValue_SubAssign(s.p(), o.p());
  EXPECT_EQ(s.kind(), VALUE_REAL);
  EXPECT_EQ(s.v.val, 6.0);
  target = nullptr;
}
