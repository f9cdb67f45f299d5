// The object base: members, prototypes, growth and deletes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <json-c/json.h>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "ObjectTestSupport.h"
#include "Platform/MemoryManager.h"
#include "tests/support/NumberedName.h"

using namespace objtest;

namespace {

// The tests below exercise the object model through its C++ entry points: member storage and
// flags, prototype lookup, the pool of freed objects, methods and constructors, the property
// operations, and the text and JSON forms of a struct. The set-up does its work only on the first
// call in a process, so in one process the tests share a global object, name table, prototypes and
// object pools. A test that depends on pool counts or global services therefore measures from the
// current state, or clears or restores that state itself.
class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { objtest::Setup(); }
};

// Fills one struct far enough that its member table must grow, then deletes the 100 even-numbered
// members. Each odd one must still be found with its own value, so neither growth nor a deletion
// may lose a neighbour.
TEST_F(ObjectTest, ManyMembersAreAllFoundAfterGrowthAndDeletes) {
  KvObjectBase* obj = JS_NewStruct();
  for (int i = 0; i < 200; ++i) obj->AddReal(NumberedName("m", i).c_str(), i, MEMBER_ALL);
  EXPECT_EQ(obj->m_members->Count(), 200);
  EXPECT_GE(obj->m_members->Capacity(), 256);
  RValue del;
  RValue_InitUnset(&del);
  // These deletes succeed because the members were added with MEMBER_ALL; a member flagged only as
  // enumerable refuses deletion, as PropertyProtocolPutDefineDelete shows.
  for (int i = 0; i < 200; i += 2) JS_DeleteProperty(obj, &del, NumberedName("m", i).c_str(), false);
  for (int i = 0; i < 200; ++i) {
    std::string name = NumberedName("m", i);
    EXPECT_EQ(obj->HasMember(name.c_str()), i % 2 == 1) << name;
    if (i % 2) {
      EXPECT_EQ(obj->FindMember(name.c_str())->val, i);
    }
  }
}

// Sets three lookups apart: FindVarRef looks at the object's own members only, GetVarRef also
// follows the prototype, and GetOwnVarRef makes an own member even where the prototype has one.
TEST_F(ObjectTest, ReadingCreatesOwnMemberAndPrototypeHitsStayInPrototype) {
  KvObjectBase* proto = JS_NewStruct();
  KvObjectBase* obj = JS_NewStruct();
  obj->m_prototype = proto;
  proto->AddReal("speed", 3, MEMBER_ALL);
  int32_t speed = FindOrAdd("speed");
  RValue* v = obj->GetVarRef(speed);
  ASSERT_EQ(v->kind, (uint32_t)VALUE_REAL);
  EXPECT_EQ(v->val, 3);
  EXPECT_EQ(obj->FindVarRef(speed), nullptr);      // still only in the prototype
  // After this the object has a speed of its own that hides the one in the prototype. A write
  // through the pointer from GetVarRef would have landed in the prototype, which other objects may
  // share.
  obj->GetOwnVarRef(speed)->kind = VALUE_REAL;     // a write creates the own member
  EXPECT_NE(obj->FindVarRef(speed), nullptr);
  // A name found nowhere on the chain is created as an unset own member, so this read changes the
  // object. Code that only wants to know whether a member exists should use FindVarRef or
  // HasMember.
  RValue* missing = obj->GetVarRef(FindOrAdd("neverSet"));
  EXPECT_EQ(missing->kind, (uint32_t)VALUE_UNSET);
  EXPECT_NE(obj->FindVarRef(FindOrAdd("neverSet")), nullptr);
}

// With the extensible flag cleared, adds are dropped quietly: nothing is thrown, and the member is
// simply absent afterwards.
TEST_F(ObjectTest, NonExtensibleObjectIgnoresAdds) {
  KvObjectBase* obj = JS_NewStruct();
  obj->m_flags &= ~KVOBJ_FLAG_EXTENSIBLE;
  obj->AddReal("x", 1);
  obj->AddString("s", "text");
  EXPECT_FALSE(obj->HasMember("x"));
  EXPECT_FALSE(obj->HasMember("s"));
}

// AddInt stores a real, so its kind is VALUE_REAL; only AddInt64 keeps an integer kind. The value
// 1LL << 40 does not fit in 32 bits, so a narrowing on the way in would show up in the last check.
TEST_F(ObjectTest, AddOperationsStoreKindsAndFlags) {
  KvObjectBase* obj = JS_NewStruct();
  obj->AddString("s", "hi", 5);
  obj->AddInt("i", 4);
  obj->AddInt64("l", 1LL << 40);
  obj->AddBool("b", true);
  struct { const char* name; uint32_t kind; } cases[] = {
      {"s", VALUE_STRING}, {"i", VALUE_REAL}, {"l", VALUE_INT64}, {"b", VALUE_BOOL}};
  for (auto c : cases) EXPECT_EQ(obj->FindMember(c.name)->kind, c.kind) << c.name;
  EXPECT_STREQ(RValue_GetCString(obj->FindMember("s")), "hi");
  // The optional last argument of AddString is stored as the member's flags, unchanged: 5 goes in
  // and 5 comes out.
  EXPECT_EQ(obj->FindMember("s")->flags, 5u);
  EXPECT_EQ(obj->FindMember("l")->v64, 1LL << 40);
}

// A value taken over becomes the member itself (the same text, no copy) and leaves its
// source unset; a slot and an existing member keep their flags, a new member has none.
TEST_F(ObjectTest, TakenValuesBecomeMembersKeepingTheMembersFlags) {
  // The two slots answer to ids 0 and 1, while ids from FindOrAdd start at 10000 and go to the
  // member map. The loop below thus covers a slot, an existing member and a new one through the
  // same call.
  KvObjectBase* obj = KvObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
  obj->m_slots[1].flags = 3;
  obj->AddString("kept", "old", 5);
  struct Case { int32_t id; uint32_t flags; };
  for (Case c : {Case{1, 3}, Case{FindOrAdd("kept"), 5}, Case{FindOrAdd("fresh"), 0}}) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetString(&v, "taken");
    // The pointer has to be saved before the take, because v is unset afterwards. Comparing it
    // with the member's pointer proves that the text moved and was not copied.
    RefString* text = v.pRefString;
    obj->TakeVarById(c.id, &v);
    EXPECT_EQ(v.kind, (uint32_t)VALUE_UNSET) << c.id;
    const RValue* member = obj->FindVarRef(c.id);
    ASSERT_NE(member, nullptr) << c.id;
    EXPECT_EQ(member->kind, (uint32_t)VALUE_STRING) << c.id;
    EXPECT_EQ(member->pRefString, text) << c.id;
    EXPECT_STREQ(RValue_GetCString(member), "taken");
    EXPECT_EQ(member->flags, c.flags) << c.id;
  }
  // The map holds only kept and fresh; the value taken under id 1 went to slot 1 and adds nothing
  // to the count.
  EXPECT_EQ(obj->m_members->Count(), 2);
}

// The stored member is a property object, yet GetVarRef hands back what its getter wrote. The
// getter fills in kind, flags and value itself, since its result is the whole value that the
// reader sees.
TEST_F(ObjectTest, PropertyMemberReadsAsGetterResult) {
  KvObjectBase* obj = JS_NewStruct();
  KvObjectBase* prop = Property_Create(nullptr, [](RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) {
    r.kind = VALUE_REAL; r.flags = 0; r.val = 99;
  }, nullptr);
  obj->AddObject("p", prop);
  RValue* v = obj->GetVarRef(FindOrAdd("p"));
  ASSERT_EQ(v->kind, (uint32_t)VALUE_REAL);
  EXPECT_EQ(v->val, 99);
}

// The first SetupClassPrototype call creates the prototype and leaves it in holder; the second
// finds holder filled and links b to the same object. The table's entry is reached through that
// prototype, so reading answer on a runs the getter and gives 42.
TEST_F(ObjectTest, ClassPrototypeIsMadeOnceAndAnswersThroughProperties) {
  static KvObjectBase* holder = nullptr;
  ClassPropertyEntry table[] = {{"answer", [](RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) {
                                   r.kind = VALUE_REAL; r.flags = 0; r.val = 42;
                                 }, nullptr}};
  KvObjectBase* a = JS_NewStruct();
  KvObjectBase* b = JS_NewStruct();
  a->SetupClassPrototype(&holder, "Gadget", "GadgetPrototype", table, 1);
  b->SetupClassPrototype(&holder, "Gadget", "GadgetPrototype", table, 1);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(a->m_prototype, holder);
  EXPECT_EQ(b->m_prototype, holder);
  EXPECT_STREQ(a->m_className, "Gadget");
  EXPECT_STREQ(holder->m_className, "GadgetPrototype");
  RValue* v = a->GetVarRef(FindOrAdd("answer"));
  ASSERT_EQ(v->kind, (uint32_t)VALUE_REAL);
  EXPECT_EQ(v->val, 42);
}

// A plain object freed by the collector goes to the pool for its kind, and the next Alloc of that
// kind returns the same memory. Nothing of its former life may remain: no member x, no prototype
// and no old slot values.
TEST_F(ObjectTest, RecycledPlainObjectComesBackEmpty) {
  KvObjectBase* a = KvObjectBase::Alloc(4, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
  a->AddReal("x", 1);
  a->m_prototype = JS_GetObjectPrototype();
  // Earlier tests in the same process may have left objects in the pool, so the count is compared
  // with this starting value and not with a fixed number.
  int before = ObjectPool_Count(OBJECT_KIND_STRUCT);
  KvObjectBase::FreeByCollector(a, true);
  EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), before + 1);
  // The second request differs on purpose: six slots instead of four, and VALUE_UNSET instead of
  // VALUE_UNDEFINED. Reuse must therefore provide the larger slot array and refill it, including
  // the four slots that existed before.
  KvObjectBase* b = KvObjectBase::Alloc(6, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->m_prototype, nullptr);
  EXPECT_FALSE(b->HasMember("x"));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b->m_slots[i].kind, (uint32_t)VALUE_UNSET);
}

// The pool is last in, first out. It is emptied first so that exact counts can be checked, and the
// three objects are allocated together before being freed, because freeing each in turn would just
// recycle one object.
TEST_F(ObjectTest, ReleaseOneDeletesThePoolHeadAndLeavesTheRestUsable) {
  ObjectPool_ReleaseAll();
  KvObjectBase* objs[3];
  for (KvObjectBase*& o : objs) o = KvObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
  for (KvObjectBase* o : objs) KvObjectBase::FreeByCollector(o, true);
  ASSERT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 3);
  // Bad or empty kinds release nothing and leave the pool alone.
  for (int32_t kind : {-1, (int32_t)OBJECT_KIND_COUNT, 1000, (int32_t)OBJECT_KIND_ACCESSOR})
    EXPECT_FALSE(ObjectPool_ReleaseOne(kind)) << kind;
  EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 3);
  // The last one pushed is the head and goes first; the next becomes a proper head.
  EXPECT_TRUE(ObjectPool_ReleaseOne(OBJECT_KIND_STRUCT));
  EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 2);
  KvObjectBase* reused = KvObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
  // Objects were pushed in the order 0, 1, 2, so objs[2] was the head and has just been deleted.
  // That makes objs[1] the new head and the next one handed out; the pointer in objs[2] must not
  // be used again.
  EXPECT_EQ(reused, objs[1]);
  EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 1);
  // Putting it back brings the count from 1 to 2, so exactly two more releases succeed and the
  // third reports false.
  KvObjectBase::FreeByCollector(reused, true);
  EXPECT_TRUE(ObjectPool_ReleaseOne(OBJECT_KIND_STRUCT));
  EXPECT_TRUE(ObjectPool_ReleaseOne(OBJECT_KIND_STRUCT));
  EXPECT_FALSE(ObjectPool_ReleaseOne(OBJECT_KIND_STRUCT));
  EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 0);
  // An empty pool hands out new objects again.
  KvObjectBase* fresh = KvObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
  ASSERT_NE(fresh, nullptr);
  KvObjectBase::FreeByCollector(fresh, true);
  EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 1);
}

// ---- methods, new, instanceof ------------------------------------------------------------
KvObjectBase* g_seenSelf = nullptr;
// Records which self the call arrived with and returns the argument count, so a test can check
// both from one call. Each call overwrites g_seenSelf, so it has to be read before the next one.
RValue* RecordSelf(KvObjectBase* self, KvObjectBase*, RValue* result, int argc, RValue** args) {
  g_seenSelf = self;
  result->kind = VALUE_REAL; result->flags = 0; result->val = argc;
  return result;
}

// Stores its two arguments on self and leaves result as it was; the tests get the new struct from
// the new operation, not from this return value. It does not look at argc, so a caller must pass
// at least two arguments.
RValue* PointCtor(KvObjectBase* self, KvObjectBase*, RValue* result, int argc, RValue** args) {
  self->AddValue("x", args[0], MEMBER_ALL);
  self->AddValue("y", args[1], MEMBER_ALL);
  return result;
}

// A bound self takes precedence over the caller, and a method bound to null runs with the caller
// as self. A value that is no function gives the status CALL_NOT_FUNCTION instead of an exception.
TEST_F(ObjectTest, BoundMethodUsesItsSelf) {
  KvObjectBase* bound = JS_NewStruct();
  KvObjectBase* caller = JS_NewStruct();
  CScriptRef* m = Method_CreateCompiled(RecordSelf, bound, 0, false, nullptr);
  RValue fn = ObjectValue(m);
  RValue result;
  RValue_InitUnset(&result);
  RValue args[2] = {Real(1), Real(2)};
  EXPECT_EQ(Method_CallValue(caller, &result, &fn, 2, args), CALL_DONE);
  EXPECT_EQ(g_seenSelf, bound);
  EXPECT_EQ(result.val, 2);
  CScriptRef* unbound = Method_CreateCompiled(RecordSelf, nullptr, 0, false, nullptr);
  RValue fn2 = ObjectValue(unbound);
  Method_CallValue(caller, &result, &fn2, 0, nullptr);
  EXPECT_EQ(g_seenSelf, caller);
  RValue notFn = Real(3);
  EXPECT_EQ(Method_CallValue(caller, &result, &notFn, 0, nullptr), CALL_NOT_FUNCTION);
}

TEST_F(ObjectTest, NewSetsPrototypeAndLeavesSharedConstructorUntouched) {
  KvObjectBase* pointProto = JS_NewStruct();
  // Only local C++ pointers hold the prototype at this point, so it is registered as a root to
  // keep a collection from freeing it; the constructor is rooted below for the same reason.
  GC_AddRootObject(pointProto);
  KvObjectBase* someone = JS_NewStruct();
  CScriptRef* ctor = Method_CreateCompiled(PointCtor, someone, 2, true, pointProto);
  GC_AddRootObject(ctor);
  // The first argument is the constructor and the rest are passed on to it, so PointCtor sees 4 as
  // args[0] and 5 as args[1], with a count of 2.
  RValue args[3] = {ObjectValue(ctor), Real(4), Real(5)};
  RValue result;
  RValue_InitUnset(&result);
  F_NewTQLObject(result, nullptr, nullptr, 3, args);
  ASSERT_EQ(result.kind, (uint32_t)VALUE_OBJECT);
  KvObjectBase* p = result.pObj;
  EXPECT_EQ(p->m_prototype, pointProto);
  EXPECT_EQ(p->FindMember("x")->val, 4);
  EXPECT_EQ(p->FindMember("y")->val, 5);
  // The constructor's bound self is not replaced by the new struct.
  EXPECT_EQ(ctor->m_boundSelf.pObj, someone);
  // In an ordinary call the bound self would win, but new runs the constructor on the new struct.
  // An x on someone would mean that the bound self had been used after all.
  EXPECT_FALSE(someone->HasMember("x"));

  // instanceof walks the left side's prototype chain.
  RValue ctorValue = ObjectValue(ctor);
  EXPECT_TRUE(JS_InstanceOf(&ctorValue, &result));
  // The match lies two steps up: derived leads to p, and p leads to pointProto, the constructor's
  // prototype.
  KvObjectBase* derived = JS_NewStruct();
  derived->m_prototype = p;
  RValue dv = ObjectValue(derived);
  EXPECT_TRUE(JS_InstanceOf(&ctorValue, &dv));
  RValue plain = ObjectValue(JS_NewStruct());
  EXPECT_FALSE(JS_InstanceOf(&ctorValue, &plain));
  // A left side that is not an object is simply no instance, so the answer is false; it is a wrong
  // right side that throws, as ConstructionErrors shows.
  RValue number = Real(1);
  EXPECT_FALSE(JS_InstanceOf(&ctorValue, &number));
}

// Here new gets a script id in place of a method. The makeMethod service turns the id into a
// constructor, which is then kept in the global object under the script's name without its prefix:
// tql_Script_Widget becomes Widget.
TEST_F(ObjectTest, NewWithScriptIndexMakesAndStoresTheMethod) {
  static CScriptRef* made = nullptr;
  // The two services are keyed differently: scriptCodeName receives the bare index 5, while
  // makeMethod receives the full id, kScriptIdBase + 5.
  g_ScriptObjectServices.scriptCodeName = [](int32_t i) -> const char* { return i == 5 ? "tql_Script_Widget" : nullptr; };
  g_ScriptObjectServices.makeMethod = [](RValue* out, int32_t id) {
    if (id != kScriptIdBase + 5) return false;
    made = Method_CreateCompiled(PointCtor, nullptr, 2, true, nullptr);
    *out = ObjectValue(made);
    return true;
  };
  RValue args[3] = {Real(kScriptIdBase + 5), Real(1), Real(2)};
  RValue result;
  RValue_InitUnset(&result);
  F_NewTQLObject(result, nullptr, nullptr, 3, args);
  ASSERT_NE(made, nullptr);
  RValue* stored = Global()->FindMember("Widget");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->pObj, made);
  EXPECT_EQ(result.pObj->FindMember("x")->val, 1);
  EXPECT_EQ(result.pObj->FindMember("y")->val, 2);
  // The services are shared by the whole process, so they go back to their defaults before another
  // test runs.
  g_ScriptObjectServices = ScriptObjectServices{};
}

// F_New accepts a native function only if it was created as a constructor, which is the last
// argument of JS_CreateNativeFunction. F_Null adds nothing, so the result is a bare struct of
// class Object; a plain function and a number both throw.
TEST_F(ObjectTest, NewThroughConstructOperation) {
  CScriptRef* ctor = JS_CreateNativeFunction(F_Null, 0, true);
  RValue args[1] = {ObjectValue(ctor)};
  RValue result;
  RValue_InitUnset(&result);
  F_New(result, nullptr, nullptr, 1, args);
  ASSERT_EQ(result.kind, (uint32_t)VALUE_OBJECT);
  EXPECT_STREQ(result.pObj->m_className, "Object");
  CScriptRef* plain = JS_CreateNativeFunction(F_Null, 0, false);
  RValue a2[1] = {ObjectValue(plain)};
  try {
    F_New(result, nullptr, nullptr, 1, a2);
    FAIL();
  } catch (const KvTQLException& e) {
    EXPECT_STREQ(RValue_GetCString(e.Value().pObj->FindMember("message")),
                 "Trying to construct something that does not have a constructor");
  }
  RValue number = Real(3);
  EXPECT_THROW(F_New(result, nullptr, nullptr, 1, &number), KvTQLException);
}

// Three wrong targets give three messages: a function that is no constructor, an unset value, and
// a struct on the right of instanceof.
TEST_F(ObjectTest, ConstructionErrors) {
  CScriptRef* plainFn = Method_CreateCompiled(RecordSelf, nullptr, 0, false, nullptr);
  RValue result;
  RValue_InitUnset(&result);
  RValue a1[1] = {ObjectValue(plainFn)};
  try {
    F_NewTQLObject(result, nullptr, nullptr, 1, a1);
    FAIL() << "expected an exception";
  } catch (const KvTQLException& e) {
    RValue* msg = e.Value().pObj->FindMember("message");
    EXPECT_STREQ(RValue_GetCString(msg), "target function for 'new' must be a constructor");
  }
  RValue a2[1];
  RValue_InitUnset(&a2[0]);
  try {
    F_NewTQLObject(result, nullptr, nullptr, 1, a2);
    FAIL() << "expected a ReferenceError";
  } catch (const KvTQLException& e) {
    KvObjectBase* err = e.Value().pObj;
    // The class name is the general Error; the specific type is found only in the name member, so
    // code that tells errors apart has to read that.
    EXPECT_STREQ(err->m_className, "Error");
    EXPECT_STREQ(RValue_GetCString(err->FindMember("name")), "ReferenceError");
    EXPECT_STREQ(RValue_GetCString(err->FindMember("message")), "Trying to find a constructor which does not exist");
  }
  RValue structRhs = ObjectValue(JS_NewStruct());
  RValue lhs = ObjectValue(JS_NewStruct());
  try {
    JS_InstanceOf(&structRhs, &lhs);
    FAIL();
  } catch (const KvTQLException& e) {
    EXPECT_STREQ(RValue_GetCString(e.Value().pObj->FindMember("message")),
                 "Trying to find instances of something which isn't a function (2)");
  }
}

// Arguments are taken as name and value pairs. With five of them, a and b get their values, and
// the last name, c, still becomes a member but holds undefined.
TEST_F(ObjectTest, NewObjectBuiltinPairsAndOddCount) {
  RValue args[5];
  RValue_InitString(&args[0], "a");
  args[1] = Real(1);
  RValue_InitString(&args[2], "b");
  args[3] = Real(2);
  RValue_InitString(&args[4], "c");  // no value follows
  RValue result;
  RValue_InitUnset(&result);
  F_NewObject(result, nullptr, nullptr, 5, args);
  KvObjectBase* o = result.pObj;
  EXPECT_EQ(o->FindMember("a")->val, 1);
  EXPECT_EQ(o->FindMember("b")->val, 2);
  EXPECT_EQ(o->FindMember("a")->flags, (uint32_t)MEMBER_ALL);
  EXPECT_EQ(o->FindMember("c")->kind, (uint32_t)VALUE_UNDEFINED);
  F_NewObject(result, nullptr, nullptr, 0, nullptr);
  // A struct without members may have no map yet, so code that walks m_members has to check for
  // null first.
  EXPECT_EQ(result.pObj->m_members == nullptr || result.pObj->m_members->Count() == 0, true);
  for (auto& a : args) RValue_FreeIfRef(&a);
}

// A member created by JS_Put gets MEMBER_ALL, so it can be deleted later, while
// JS_DefineOwnProperty keeps the flags given with the value. Refusals here are quiet: the put
// leaves 7 in place and the delete reports 0 instead of 1.
TEST_F(ObjectTest, PropertyProtocolPutDefineDelete) {
  KvObjectBase* o = JS_NewStruct();
  RValue one = Real(1);
  JS_Put(o, &one, "v", false);
  RValue got;
  JS_GetProperty(o, &got, "v");
  EXPECT_EQ(got.val, 1);
  EXPECT_EQ(got.flags, (uint32_t)MEMBER_ALL);
  // A read-only, non-configurable member refuses a new value and deletion.
  RValue ro = Real(7);
  ro.flags = MEMBER_ENUMERABLE;
  EXPECT_EQ(JS_DefineOwnProperty(o, "ro", &ro, false), 1);
  RValue eight = Real(8);
  JS_Put(o, &eight, "ro", false);
  JS_GetProperty(o, &got, "ro");
  EXPECT_EQ(got.val, 7);
  RValue del;
  RValue_InitUnset(&del);
  JS_DeleteProperty(o, &del, "ro", false);
  EXPECT_EQ(del.val, 0.0);
  JS_DeleteProperty(o, &del, "v", false);
  EXPECT_EQ(del.val, 1.0);
  EXPECT_FALSE(JS_HasProperty(o, "v"));
  EXPECT_TRUE(JS_HasProperty(o, "toString"));  // from the Object prototype
}

// The struct holds itself under me. The text gives a warning in place of the nested struct, which
// is what ends the descent.
TEST_F(ObjectTest, StructTextMarksRecursion) {
  KvObjectBase* o = JS_NewStruct();
  o->AddReal("a", 1);
  o->AddObject("me", o);
  char* text = Struct_ToText(o);
  EXPECT_NE(std::strstr(text, "a : 1"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "me : \"Warning: recursive struct found\""), nullptr) << text;
  EXPECT_EQ(std::strncmp(text, "{ ", 2), 0);
  // Struct_ToText hands over a buffer that the caller must release with MemFree.
  MemFree(text);
  char* empty = Struct_ToText(JS_NewStruct());
  // The two spaces come from the opening brace with its space and the closing brace with its own,
  // with no member between them.
  EXPECT_STREQ(empty, "{  }");
  MemFree(empty);
}

// JSON output also takes in members found on the prototype, so kind appears although o does not
// own it, and it leaves out members that hold functions.
TEST_F(ObjectTest, StructToJsonIncludesPrototypeAndSkipsFunctions) {
  KvObjectBase* proto = JS_NewStruct();
  proto->AddString("kind", "base");
  KvObjectBase* o = JS_NewStruct();
  o->m_prototype = proto;
  o->AddReal("n", 2.5);
  o->AddObject("fn", Method_CreateCompiled(RecordSelf, nullptr, 0, false, nullptr));
  json_object* j = Struct_ToJson(o);
  // The plain style writes no spaces, which the searches below depend on. The returned text
  // belongs to j, so it is copied into a string before json_object_put releases the object.
  std::string s = json_object_to_json_string_ext(j, JSON_C_TO_STRING_PLAIN);
  EXPECT_NE(s.find("\"n\":2.5"), std::string::npos) << s;
  EXPECT_NE(s.find("\"kind\":\"base\""), std::string::npos) << s;
  EXPECT_EQ(s.find("fn"), std::string::npos) << s;
  json_object_put(j);
}

TEST_F(ObjectTest, RegistersInternalBuiltinsInOrder) {
  // A lambda without captures can still reach a static, and the clear below keeps a repeated run
  // in the same process from counting the names twice.
  static std::vector<std::string> names;
  names.clear();
  JS_RegisterInternalBuiltins([](const char* n, BuiltinFunction f, int, bool) {
    // A failed assertion here leaves only the lambda, not the test; the name is then not recorded,
    // and the count of 27 below fails as well.
    ASSERT_NE(f, nullptr);
    names.push_back(n);
  });
  ASSERT_EQ(names.size(), 27u);
  EXPECT_EQ(names.front(), "@@NewTQLObject@@");
  EXPECT_EQ(names.back(), "@@CopyStatic@@");
}

}  // namespace
