// The type tests, conversions, method calls and weak references.
#include <cmath>

#include "Files/Code/KvObject.h"
#include "Files/Code/Script_Object.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

using bt::Arr;
using bt::Call;
using bt::RaisedBy;
using bt::Show;
using bt::V;

namespace {

class TypeBuiltins : public bt::BuiltinTest {};

std::string& Seen() {
  // One log shared by Record and the tests. It only grows, so a test clears it before the call it
  // wants to check.
  static std::string s;
  return s;
}
// Logs the argument list of a call, such as "(2,3)", and returns the number of arguments. A call
// without arguments still leaves "()", which tells it apart from no call.
void Record(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  Seen() += "(";
  for (int i = 0; i < argc; ++i) Seen().append(i ? "," : "").append(bt::Show(V::Raw(args[i])));
  Seen() += ")";
  RValue_SetReal(&r, argc);
}

TEST_F(TypeBuiltins, TestsAndNames) {
  V method = V::Object(JS_CreateNativeFunction(Record, 2, false));
  V s = V::Object(JS_NewStruct());
  V i64;
  // A plain number passed to V becomes a real ("number" to typeof), so the 64-bit integer has to
  // be written into the value directly.
  RValue_SetInt64(&i64.v, 5);
  // A bool is numeric without being real, and a method counts as a struct although typeof tells
  // the two apart. int64 cuts 7.9 to 7 rather than rounding it.
  const struct {
    const char* name;
    V arg;
    std::string expected;
  } cases[] = {
      {"is_real", V::Bool(true), "0"},     {"is_numeric", V::Bool(true), "1"}, {"is_numeric", i64, "1"},
      {"is_struct", method, "1"},          {"is_struct", s, "1"},              {"is_struct", 5, "0"},
      {"is_method", method, "1"},          {"is_method", s, "0"},              {"is_nan", "abc", "0"},
      {"is_nan", std::nan(""), "1"},       {"is_infinity", -INFINITY, "1"},    {"typeof", method, "method"},
      {"typeof", s, "struct"},             {"typeof", 1, "number"},            {"typeof", i64, "int64"},
      {"typeof", V::Bool(false), "bool"},  {"typeof", Arr({}), "array"},       {"typeof", V(), "undefined"},
      {"instanceof", 5, "undefined"},      {"instanceof", method, "function"}, {"is_callable", method, "1"},
      {"is_callable", 1e9, "0"},           {"real", "12.5", "12.50"},          {"bool", 0.4, "0"},
      {"int64", 7.9, "7"},
  };
  for (auto& c : cases) EXPECT_EQ(Show(Call(c.name, {c.arg})), c.expected) << c.name << " of " << Show(c.arg);
  EXPECT_EQ(g_Error.occurred, false);  // is_nan of a text raised nothing
  EXPECT_EQ(RaisedBy("instanceof", {s, s}), "too many arguments to instanceof");
}

TEST_F(TypeBuiltins, MethodCallTakesTheRangeOfItsArray) {
  V f = V::Object(JS_CreateNativeFunction(Record, 2, false));
  V a = Arr({1, 2, 3});
  // The range is an offset and a length into the argument array. Offset -1 with length -2 passes 3
  // and then 2, -10 is held at the first element, and an offset of 3, just past the end, still
  // makes the call but passes nothing.
  const struct {
    std::vector<V> range;
    std::string calls;
  } cases[] = {{{1}, "(2,3)"}, {{-1, -2}, "(3,2)"}, {{-10}, "(1,2,3)"}, {{}, "(1,2,3)"}, {{3, 1}, "()"}};
  for (auto& c : cases) {
    Seen().clear();
    std::vector<V> args{f, a};
    args.insert(args.end(), c.range.begin(), c.range.end());
    Call("method_call", args);
    EXPECT_EQ(Seen(), c.calls);
  }
  EXPECT_EQ(RaisedBy("method_call", {f, 5}), "method_call : argument 1 must be an array");
}

TEST_F(TypeBuiltins, WeakReferences) {
  // This variable holds the struct for the whole test, so the reference made from it has a live
  // target in the checks below.
  V s = V::Object(JS_NewStruct());
  V ref = Call("weak_ref_create", {s});
  EXPECT_EQ(Call("typeof", {ref}).Text(), "struct");
  EXPECT_EQ(Show(Call("weak_ref_alive", {ref})), "1");
  EXPECT_EQ(Show(Call("weak_ref_any_alive", {Arr({ref})})), "1");
  // An element that is not a weak reference makes the whole answer undefined, even with a live one
  // ahead of it.
  EXPECT_EQ(Show(Call("weak_ref_any_alive", {Arr({ref, 5})})), "undefined");
  EXPECT_EQ(Show(Call("weak_ref_alive", {5})), "undefined");
  EXPECT_EQ(RaisedBy("weak_ref_any_alive", {Arr({})}), "array passed to weak_ref_any_alive is invalid");
  EXPECT_EQ(RaisedBy("weak_ref_create", {5}), "invalid argument passed to weak_ref_create");
  EXPECT_EQ(RaisedBy("weak_ref_create", {}), "incorrect number of arguments to weak_ref_create");
  EXPECT_EQ(RaisedBy("weak_ref_any_alive", {5}), "first argument to weak_ref_any_alive is not an array");
}

}  // namespace

namespace {
// A builtin's table index can stand for the function itself, with or without a struct bound to it.
// An undefined first argument leaves the method unbound, so method_get_self gives undefined.
TEST_F(TypeBuiltins, MethodsOfBuiltinIndices) {
  int abs = bt::IndexOf("abs");
  V m = Call("method", {V(), abs});
  // The calls below need a real method object, so the test stops here if none was made.
  ASSERT_EQ(m.Kind(), VALUE_OBJECT);
  EXPECT_EQ(Call("method_get_index", {m}).Real(), abs);
  EXPECT_EQ(Call("method_get_self", {m}).Kind(), VALUE_UNDEFINED);
  V s = V::Object(JS_NewStruct());
  V bound = Call("method", {s, abs});
  // Comparing the pointers shows that the method is bound to this very struct and not to a copy.
  EXPECT_EQ(Call("method_get_self", {bound}).v.pObj, s.v.pObj);
  EXPECT_EQ(Call("method", {V(), -1}).Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("method_get_index", {"abs"}).Kind(), VALUE_UNDEFINED);  // a text is not callable
  EXPECT_EQ(Call("method_get_index", {abs}).Real(), abs);                 // an index names itself
  // The array supplies the arguments, so this reaches abs with -3 and gives 3.
  EXPECT_EQ(Call("method_call", {m, Arr({-3})}).Real(), 3);
  EXPECT_EQ(Call("is_instanceof", {s, abs}).Real(), 0);  // a struct's chain names no builtin
}
}  // namespace
