// JSON builtins: values and structs to text and back, markers, ds_map trees, decoding rules.
#include <cmath>

#include <json-c/json.h>

#include "Files/Code/KvObject.h"
#include "Files/Code/Script_Object.h"
#include "Files/Function/Function_Data_Structures_Json.h"
#include "Files/Support/Support_Data_Structures.h"
#include "tests/Files/IO/Files/FilesFixture.h"
#include "tests/support/NumberedName.h"

namespace {
using namespace filestest;
using bt::Call;
using bt::RaisedBy;
using bt::V;

using Json = FileBuiltinsTest;

// Gives an empty V when the struct has no such member. s has to hold an object or a null one,
// since pObj is read without a look at the kind.
V Member(const V& s, const char* name) {
  RValue* m = s.v.pObj ? s.v.pObj->FindMember(name) : nullptr;
  return m ? V::Raw(*m) : V();
}

// Reads through the builtin, as a script would; StoredKind is the one to use for the marks.
V MapValue(double map, const char* key) { return Call("ds_map_find_value", {map, key}); }

// The stored value itself, marks included.
uint32_t StoredKind(double map, const char* key) {
  CDS_Map* m = g_DsMaps.Get(int32_t(map));
  V k(key);
  SDsMapEntry* e = m ? m->Find(&k.v) : nullptr;
  // 0 stands for a missing map or key; the tests compare with marked kinds, so a missing entry
  // fails them.
  return e ? e->value.kind : 0;
}

TEST_F(Json, StringifyValuesAndMarkers) {
  KvObjectBase* obj = JS_NewStruct();
  V a(1);
  obj->AddValue("a", &a.v);
  V s = V::Object(obj);
  // A whole real is printed with ".0", which keeps it apart from a small int64 such as the 5
  // below.
  EXPECT_EQ(Call("json_stringify", {s}).Text(), "{\"a\":1.0}");
  const std::string pretty = Call("json_stringify", {s, V::Bool(true)}).Text();
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  EXPECT_NE(pretty.find("\"a\":1.0"), std::string::npos);

  // Three ways to print an int64: 5 as a plain integer, 1 << 40 like a real, as 1099511627776.0,
  // and (1 << 62) + 1 as a marked hex string, because a double cannot hold it exactly. The
  // negative one shows its two's complement bits, bfffffffffffffff.
  V i40, i62, small, neg;
  RValue_SetInt64(&i40.v, int64_t(1) << 40);
  RValue_SetInt64(&i62.v, (int64_t(1) << 62) + 1);
  RValue_SetInt64(&small.v, 5);
  RValue_SetInt64(&neg.v, -((int64_t(1) << 62) + 1));
  struct Case {
    V value;
    const char* text;
  } cases[] = {
      {V(std::nan("")), "\"@@nan$$\""},
      {V(INFINITY), "\"@@infinity$$\""},
      {V(-INFINITY), "\"@@-infinity$$\""},
      {i40, "1099511627776.0"},
      {i62, "\"@i64@4000000000000001$i64$\""},
      {neg, "\"@i64@bfffffffffffffff$i64$\""},
      {small, "5"},
      {V("q\"x"), "\"q\\\"x\""},
      {V(), "null"},
      {V::Bool(false), "false"},
      {bt::Arr({1, "b"}), "[1.0,\"b\"]"},
      {V(0.5), "0.5"},
  };
  for (Case& c : cases) EXPECT_EQ(Call("json_stringify", {c.value}).Text(), c.text) << c.text;
  EXPECT_EQ(RaisedBy("json_stringify"), "json_stringify expects a parameter");
}

TEST_F(Json, ParseGivesStructsArraysAndMarkedValues) {
  // 3000000000 is above the 32-bit limit of 2147483647 and becomes an int64, while 3 becomes a
  // real. The marked strings turn back into the values json_stringify writes that way: NaN and
  // 2^62 + 1.
  V n = Call("json_parse", {"{\"n\":3000000000,\"m\":3,\"b\":true,\"s\":\"@@nan$$\",\"w\":\"@i64@4000000000000001$i64$\"}"});
  ASSERT_EQ(n.Kind(), VALUE_OBJECT);
  EXPECT_STREQ(n.v.pObj->m_className, "___struct___");
  EXPECT_EQ(Member(n, "n").Kind(), VALUE_INT64);
  EXPECT_EQ(Member(n, "n").v.v64, 3000000000LL);
  EXPECT_EQ(Member(n, "m").Kind(), VALUE_REAL);
  EXPECT_EQ(Member(n, "m").Real(), 3);
  EXPECT_EQ(Member(n, "b").Real(), 1);
  EXPECT_TRUE(std::isnan(Member(n, "s").Real()));
  EXPECT_EQ(Member(n, "w").v.v64, (int64_t(1) << 62) + 1);

  V arr = Call("json_parse", {"[1, null]"});
  ASSERT_EQ(arr.Length(), 2);
  EXPECT_EQ(arr.At(0).Real(), 1);
  // A JSON null becomes a null pointer value, in an array or alone. Undefined is kept for the
  // empty text below.
  EXPECT_EQ(arr.At(1).Kind(), VALUE_PTR);
  EXPECT_EQ(arr.At(1).v.ptr, nullptr);
  EXPECT_EQ(Call("json_parse", {"null"}).Kind(), VALUE_PTR);
  // A bare number ends at the text's end (the tokener reads the terminator to know).
  EXPECT_EQ(Call("json_parse", {"5"}).Real(), 5);
  EXPECT_EQ(Call("json_parse", {" -2.5e1 "}).Real(), -25);
  EXPECT_EQ(Call("json_parse", {""}).Kind(), VALUE_UNDEFINED);

  // Each text breaks another rule: an object left open, a missing comma, text after the value, a
  // literal cut short and a missing colon.
  for (const char* bad : {"{", "[1 2]", "{\"a\":1} trailing", "nul", "{\"a\" 1}"})
    EXPECT_EQ(RaisedBy("json_parse", {bad}), "JSON parse error") << bad;
  EXPECT_EQ(RaisedBy("json_parse", {5}), "json_parse : expects a string argument");
  // Nesting past 128 levels is refused, not recursed into.
  EXPECT_EQ(RaisedBy("json_parse", {std::string(200, '[') + std::string(200, ']')}), "JSON parse error");
  // The same shape with 100 levels stays under the limit and parses.
  EXPECT_EQ(Call("json_parse", {std::string(100, '[') + std::string(100, ']')}).Kind(), VALUE_ARRAY);
}

// The direct printer gives json-c's own text for the same tree.
TEST_F(Json, ThePlainPrinterMatchesJsonC) {
  // The text brings a nested map, a list with a null, and a string with a quote, slash, backslash,
  // control characters and a non-ASCII letter.
  const double m = Call("json_decode", {"{\"a\":{\"b\":[1,null,\"x\"]},\"s\":\"q\\\"/\\\\\\n\\t\\u0001\\u00e9\"}"}).Real();
  V marked;
  RValue_SetReal(&marked.v, m);
  // json_decode returns the id as a plain real. The mark is added by hand so that both printers
  // follow it as a map and don't print the number.
  marked.v.kind = VALUE_REAL | DS_MARK_MAP;
  V i62;
  RValue_SetInt64(&i62.v, (int64_t(1) << 62) + 1);
  KvObjectBase* obj = JS_NewStruct();
  V one(1.25);
  obj->AddValue("k", &one.v);
  // A struct holding a struct, and one whose prototype repeats a name (the nearer level's place).
  KvObjectBase* outer = JS_NewStruct();
  V inner = V::Object(obj);
  outer->AddValue("in", &inner.v);
  KvObjectBase* proto = JS_NewStruct();
  V two(2.0), three(3.0);
  proto->AddValue("k", &two.v);
  proto->AddValue("p", &three.v);
  KvObjectBase* child = JS_NewStruct();
  child->AddValue("k", &one.v);
  // k is on both levels, 1.25 in child and 2.0 in proto, while p comes from proto alone.
  child->m_prototype = proto;
  // proto is held by a value of its own until the test ends, and the link from child is taken off
  // before either of them goes.
  V keepProto = V::Object(proto);
  // The numbers include the ends of the double range, 5e-324 and 1.7976931348623157e308, and the
  // double just below 1e17, 99999999999999984. 9007199254740993 is 2^53 + 1, which already rounds
  // to ...992 as a literal.
  V values[] = {V(0.1), V(1e300), V(-0.0), V(123456789012.0), V(1e-7), V(std::nan("")), V("a/b\"c\x01"), i62,
                V::Bool(true), V(), bt::Arr({1, bt::Arr({"x", 2.5}), V()}), marked, V::Object(obj),
                // Numbers about where the integral shortcut ends and the general form begins.
                V(0.0), V(-2.25), V(1e16), V(1e17), V(-1e17), V(99999999999999984.0), V(123456789012345678.0),
                V(9007199254740993.0), V(-9007199254740992.0), V(5e-324), V(1e21), V(1e-5), V(0.0001),
                V(123.456), V(1.7976931348623157e308), V(-1e-300), V(2.5e-3),
                V(""), V("plain text run"), V("\x1f\x7f\r\b\f"), V::Object(outer), V::Object(child)};
  for (V& v : values) {
    // Each value goes two ways, through a json-c tree and through the direct printer, and the two
    // texts must be equal byte for byte.
    json_object* o = Json_ValueToObject(&v.v);
    const char* t = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    // The text belongs to the json object, so it is copied before json_object_put frees it.
    const std::string tree = t ? t : "null";
    json_object_put(o);
    EXPECT_EQ(Json_PrintPlain(&v.v), tree);
  }
  child->m_prototype = nullptr;
  Call("ds_map_destroy", {m});
}

// Getters run while a struct is printed: an own accessor prints its getter's value, and a
// getter further down that grows an enclosing struct's table never makes the printer read
// the freed table (ASan); the text stays JSON.
KvObjectBase* g_growTarget = nullptr;

TEST_F(Json, GettersThatChangeStructsWhilePrinted) {
  // Wraps a getter as a native function and that function as an accessor, ready to be added as a
  // member.
  auto accessor = [](BuiltinFunction getter) {
    V fn = V::Object(JS_CreateNativeFunction(getter, 0, false));
    return V::Object(Accessor_Create(&fn.v, nullptr));
  };
  // The getter prints JSON itself while the outer text is being printed.
  KvObjectBase* plain = JS_NewStruct();
  V g = accessor([](RValue& r, KvObjectBase*, KvObjectBase* self, int, RValue*) {
    // Prints the struct under k of the struct being printed and returns the text. In the outer
    // JSON it is therefore a string with escaped quotes, not a nested object.
    V k = V::Object(self->FindMember("k")->pObj);
    Json_StringifyPlain(&r, &k.v);
  });
  plain->AddValue("g", &g.v);
  KvObjectBase* kept = JS_NewStruct();
  V seven(7.0), keptV = V::Object(kept);
  kept->AddValue("seven", &seven.v);
  plain->AddValue("k", &keptV.v);
  V p = V::Object(plain);
  json_object* o = Json_ValueToObject(&p.v);
  const std::string tree = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
  json_object_put(o);
  EXPECT_EQ(Json_PrintPlain(&p.v), tree);
  EXPECT_NE(tree.find("\"g\":\"{\\\"seven\\\":7.0}\""), std::string::npos) << tree;
  // The tree, the direct printer and the builtin must agree, though the getter runs anew for each
  // of them.
  EXPECT_EQ(Call("json_stringify", {p}).Text(), tree);

  // The names exist before printing, so only the struct's table changes.
  for (int i = 0; i < 200; ++i) KvObject_FindOrAddName(NumberedName("m", i).c_str());
  KvObjectBase* outer = JS_NewStruct();
  // The getter captures nothing, so it reaches outer through this global, which is cleared again
  // at the end.
  g_growTarget = outer;
  KvObjectBase* inner = JS_NewStruct();
  V grow = accessor([](RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) {
    // This runs while the printer is in the middle of outer's members. 200 additions make outer's
    // table grow, so a pointer kept into the old table would be stale.
    for (int i = 0; i < 200; ++i) {
      V n{double(i)};
      g_growTarget->AddValue(NumberedName("m", i).c_str(), &n.v);
    }
    RValue_SetReal(&r, 1);
  });
  inner->AddValue("grow", &grow.v);
  V in = V::Object(inner), a(2.0);
  outer->AddValue("a", &a.v);
  outer->AddValue("in", &in.v);
  // a and z are there so that outer has more to print than the member whose getter changes it.
  outer->AddValue("z", &a.v);
  V out = V::Object(outer);
  const std::string text = Json_PrintPlain(&out.v);
  EXPECT_NE(text.find("\"in\":{\"grow\":1.0}"), std::string::npos) << text;
  // Whether the added members show up in the text is not checked; it only has to parse as JSON.
  json_object* back = json_tokener_parse(text.c_str());
  EXPECT_NE(back, nullptr) << text;
  json_object_put(back);
  g_growTarget = nullptr;
}

TEST_F(Json, ArraysThatHoldThemselvesPrintNullThere) {
  V a = bt::Arr({1, 2});
  // The second element is now the array itself, so a printer that simply followed it would never
  // end.
  RValue_Assign(&a.v.pArray->m_Array[1], &a.v);
  EXPECT_EQ(Call("json_stringify", {a}).Text(), "[1.0,null]");
  RValue_SetReal(&a.v.pArray->m_Array[1], 0);   // break the cycle
}

TEST_F(Json, DecodeBuildsMarkedMapsAndListsAndEncodeGivesThemBack) {
  const double m = Call("json_decode", {"{\"a\":{\"b\":1},\"k\":null,\"l\":[null,2],\"n\":3000000000}"}).Real();
  ASSERT_GE(m, 0);
  V a = MapValue(m, "a");
  // A nested map is stored as its id, a real, and the mark on the kind says that the number names
  // a map. The list l is stored the same way with its own mark.
  EXPECT_EQ(StoredKind(m, "a"), VALUE_REAL | DS_MARK_MAP);
  EXPECT_EQ(MapValue(a.Real(), "b").Real(), 1);
  EXPECT_EQ(MapValue(m, "k").Kind(), VALUE_PTR);
  V l = MapValue(m, "l");
  EXPECT_EQ(StoredKind(m, "l"), VALUE_REAL | DS_MARK_LIST);
  // A null in a list comes back as undefined, unlike the one in the map above, which is a null
  // pointer value.
  EXPECT_EQ(Call("ds_list_find_value", {l.Real(), 0}).Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("ds_list_find_value", {l.Real(), 1}).Real(), 2);
  EXPECT_EQ(MapValue(m, "n").Kind(), VALUE_INT64);   // not clamped to 32 bits
  const std::string encoded = Call("json_encode", {m}).Text();
  // The marks let json_encode write the ids back as an object and an array; without them they
  // would be mere numbers.
  EXPECT_NE(encoded.find("\"a\":{\"b\":1.0}"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find("\"l\":[null,2.0]"), std::string::npos) << encoded;
  EXPECT_EQ(Call("json_encode", {-1}).Text(), "");
  Call("ds_map_destroy", {m});
  EXPECT_EQ(Call("ds_exists", {a.Real(), 1}).Real(), 0);   // nested maps go with it

  // Input whose top level is not an object ends up under the single key "default": broken JSON and
  // numbers as text, 5 as "5.00", an array as a marked list.
  struct Case {
    V input;
    const char* defaultText;   // the string under "default"; null: a list
  } cases[] = {{V("hello"), "hello"},
               {V(5), "5.00"},
               {V("a\", \"x\": \"y"), "a\", \"x\": \"y"},
               {V("{\"broken\": }"), "{\"broken\": }"},
               {V("[1,2]"), nullptr}};
  for (Case& c : cases) {
    const double d = Call("json_decode", {c.input}).Real();
    ASSERT_GE(d, 0);
    // Pasted into JSON without escaping, the third input would close its string and add a key x,
    // and the size would be 2.
    EXPECT_EQ(Call("ds_map_size", {d}).Real(), 1);
    V v = MapValue(d, "default");
    if (c.defaultText) {
      EXPECT_EQ(v.Text(), c.defaultText);
    } else {
      ASSERT_EQ(StoredKind(d, "default"), VALUE_REAL | DS_MARK_LIST);
      EXPECT_EQ(Call("ds_list_size", {v.Real()}).Real(), 2);
    }
    Call("ds_map_destroy", {d});
  }
  // An empty text gives no map at all, not one with an empty default.
  EXPECT_EQ(Call("json_decode", {""}).Real(), -1);
}

TEST_F(Json, LoadMapAndMapText) {
  // Unlike json_decode this takes only an object at the top level, so an array gives -1 just as
  // broken text does.
  EXPECT_EQ(Json_LoadMap("[1]", -1), -1);
  EXPECT_EQ(Json_LoadMap("{", -1), -1);
  const int32_t m = Json_LoadMap("{\"x\":\"y\"}", -1);
  ASSERT_GE(m, 0);
  // With an existing map the entries are merged into it. The result is -1 here too, although the
  // merge worked: w is found below.
  EXPECT_EQ(Json_LoadMap("{\"x\":\"z\",\"w\":1,\"a\":{\"b\":[]}}", m), -1);
  int32_t highest = 0, count = 0;
  // Taken after the merge, when m already holds a, so that a map left over from the next load
  // would raise the count.
  const int32_t before = DsMap_CountInUse(&highest, &count);
  EXPECT_EQ(Json_LoadMap("{\"a\":{\"c\":1}}", m), -1);
  EXPECT_EQ(DsMap_CountInUse(&highest, &count), before);   // the repeated a's new map is not kept
  EXPECT_EQ(MapValue(m, "x").Text(), "y");   // present keys are kept
  EXPECT_EQ(MapValue(m, "w").Real(), 1);
  std::string text;
  ASSERT_TRUE(Json_MapToText(m, &text));
  // This form has a space after the colon, unlike the plain text of json_stringify.
  EXPECT_NE(text.find("\"x\": \"y\""), std::string::npos) << text;
  // An id that names no map gives false.
  EXPECT_FALSE(Json_MapToText(-5, &text));
  Call("ds_map_destroy", {m});
}

}  // namespace
