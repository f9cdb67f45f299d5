// Built-in variables, variable access by id and by target, and the global save.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Authoring.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Object.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/support/TestGame.h"

namespace {

// Starts a new game for each test and stops it afterwards, because names, globals and instances
// are process-wide state.
class Variables : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TestGame_Start(), 0); }
  void TearDown() override { TestGame_Stop(); }
};

// Runs fn and gives back the message of the error it raised. The "<no error>" result makes a
// missing error fail the caller's comparison. fn is a plain function pointer, so only lambdas
// without captures fit, and tests hand values to them through static locals.
std::string RaisedBy(void (*fn)()) {
  TestGameErrorCapture errors;
  try {
    fn();
  } catch (const TestGameError& e) {
    return e.message;
  }
  return "<no error>";
}

bool NoGetter(KvObjectBase*, int, RValue*) { return false; }

TEST_F(Variables, BuiltInTableHoldsFiveHundred) {
  std::vector<std::string> shown;
  static std::vector<std::string>* s_shown;
  // The lambda below captures nothing, so it reaches the local vector through this static pointer.
  s_shown = &shown;
  g_VariableShowMessage = [](const char* text) { s_shown->push_back(text); };
  // Starts at the current count, so the entry at index i is named bv_i and the last one is bv_499.
  for (int i = g_BuiltinVariableCount; i < 500; ++i)
    Variable_BuiltIn_Add(("bv_" + std::to_string(i)).c_str(), NoGetter, nullptr);
  EXPECT_EQ(g_BuiltinVariableCount, 500);
  EXPECT_TRUE(shown.empty());
  // Filling the table to exactly 500 is silent. Only the add after that shows the message, and it
  // leaves the count and the names as they were.
  Variable_BuiltIn_Add("one_too_many", NoGetter, nullptr);
  EXPECT_EQ(g_BuiltinVariableCount, 500);
  EXPECT_EQ(shown, (std::vector<std::string>{"INTERNAL ERROR: Adding too many variables"}));
  EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
  EXPECT_STREQ(Variable_BuiltIn_GetName(-1), "<unknown built-in variable>");
  EXPECT_STREQ(Variable_BuiltIn_GetName(500), "<unknown built-in variable>");
  EXPECT_STREQ(Variable_BuiltIn_GetName(499), "bv_499");
  // The hook writes into shown, which ends with this test, so it must not stay installed.
  g_VariableShowMessage = nullptr;
}

TEST_F(Variables, NamesMapToOneIdEach) {
  int x = Variable_BuiltIn_Find("x");
  // The name of a built-in gives back the built-in's own id; only an unknown name gets a new one,
  // from kVariableSlotBase upward.
  EXPECT_EQ(Variable_Instance_FindOrAdd(nullptr, "x"), x);
  int32_t fresh = Variable_Instance_FindOrAdd(nullptr, "brand_new");
  EXPECT_GE(fresh, kVariableSlotBase);
  EXPECT_EQ(Variable_Instance_FindOrAdd(nullptr, "brand_new"), fresh);
  // This look-up only searches. Unlike FindOrAdd it does not enter an unknown name, and
  // DisposeNameAddedAfterACollectionIsFoundWhicheverWayItEntered below relies on that.
  EXPECT_EQ(Variable_FindNameId("never_seen"), -1);
  EXPECT_STREQ(Variable_GetName(0, 999999), "<unknown variable>");
  EXPECT_EQ(Variable_FindByKind("brand_new", 3), -1);
  EXPECT_EQ(Variable_FindByKind("brand_new", 1), fresh);
}

TEST_F(Variables, InstanceBuiltInsGoThroughGettersAndSetters) {
  TestInstance* a = TestWorld_Add(kObjCounter);
  kv::Var(a, kvv_x) = kv::Value(12);
  // The write reaches the instance's native field and makes no separate variable, so engine code
  // and scripts see the same x.
  EXPECT_EQ(a->x, 12.0);
  kv::Value v;
  ASSERT_TRUE(Variable_GetFromId(a->id, kvv_x.id, kArrayIndexWhole, &v, false, false));
  EXPECT_EQ(v.Real(), 12.0);
  static TestInstance* s_a;
  s_a = a;
  // The built-in id refuses a write. The newline at the end is part of the message.
  EXPECT_EQ(RaisedBy([] {
              kv::Value one(1);
              Variable_SetValue(s_a, kvv_id.id, kArrayIndexWhole, &one);
            }),
            "unable to set built in variable id\n");
  // On a struct a built-in id is an ordinary member id.
  kv::Value s;
  Struct_Create(&s);
  kv::Value five(5);
  EXPECT_TRUE(Variable_SetValue(s.Obj(), kvv_x.id, kArrayIndexWhole, &five));
  EXPECT_TRUE(Variable_GetValue(s.Obj(), kvv_x.id, kArrayIndexWhole, &v, false, false));
  EXPECT_EQ(v.Real(), 5.0);
}

TEST_F(Variables, StructsReadPrototypesAndGrowInWriteMode) {
  kv::Value proto, obj;
  Struct_Create(&proto);
  Struct_Create(&obj);
  obj.Obj()->m_prototype = proto.Obj();
  kv::Var(proto.Obj(), kvv_hp) = kv::Value(7);
  kv::Value v;
  // hp exists only on the prototype, so the 7 shows that the read followed m_prototype.
  EXPECT_TRUE(Variable_GetValue(obj.Obj(), kvv_hp.id, kArrayIndexWhole, &v, false, false));
  EXPECT_EQ(v.Real(), 7.0);
  // The same missing member is read twice. With the fifth argument false the read fails; with it
  // true the read succeeds and leaves an array as a new member on the object.
  EXPECT_FALSE(Variable_GetValue(obj.Obj(), kvv_seen.id, kArrayIndexWhole, &v, false, false));
  EXPECT_TRUE(Variable_GetValue(obj.Obj(), kvv_seen.id, kArrayIndexWhole, &v, true, false));
  RValue* member = obj.Obj()->FindVarRef(kvv_seen.id);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(RValue_Kind(member), VALUE_ARRAY);
}

TEST_F(Variables, ObjectsWithSlotArraysReadPrototypesWithoutAddingMembers) {
  kv::Value proto;
  Struct_Create(&proto);
  kv::Var(proto.Obj(), kvv_hp) = kv::Value(7);
  kv::Value obj = kv::Value::Object(KvObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT, true));
  // Without a slot array the test would only repeat the ordinary struct case above.
  ASSERT_NE(obj.Obj()->m_slots, nullptr);
  obj.Obj()->m_prototype = proto.Obj();
  kv::Value v;
  EXPECT_TRUE(Variable_GetValue(obj.Obj(), kvv_hp.id, kArrayIndexWhole, &v, false, false));
  EXPECT_EQ(v.Real(), 7.0);
  EXPECT_FALSE(Variable_GetValue(obj.Obj(), kvv_seen.id, kArrayIndexWhole, &v, false, false));
  // Finding hp through the prototype must not copy it onto the object, and failing to find seen
  // must not create it.
  EXPECT_EQ(obj.Obj()->FindVarRef(kvv_hp.id), nullptr);
  EXPECT_EQ(obj.Obj()->FindVarRef(kvv_seen.id), nullptr);
  // A write still lands on the object itself.
  kv::Value nine(9);
  EXPECT_TRUE(Variable_SetValue(obj.Obj(), kvv_hp.id, kArrayIndexWhole, &nine));
  EXPECT_TRUE(Variable_GetValue(obj.Obj(), kvv_hp.id, kArrayIndexWhole, &v, false, false));
  EXPECT_EQ(v.Real(), 9.0);
  // The write of 9 hides the prototype's 7 for this object only; others sharing the prototype
  // would still read 7.
  EXPECT_EQ(kv::Var(proto.Obj(), kvv_hp).Read().Real(), 7.0);
}

TEST_F(Variables, ReadsIntoAHeldValueReleaseWhatItHeld) {
  kv::Value s;
  Struct_Create(&s);
  kv::Value text(std::string(30, 't').c_str());
  ASSERT_TRUE(Variable_SetValue(s.Obj(), kvv_hp.id, kArrayIndexWhole, &text));
  RefString* record = text.pRefString;
  // This is the baseline for the counts below. A read into out adds one reference and has to drop
  // the one out held before, so the count stays at held + 1; a leak would show as held + 2 on the
  // second read.
  const int32_t held = record->m_refCount;  // text and the member
  kv::Value out;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Variable_GetValue(s.Obj(), kvv_hp.id, kArrayIndexWhole, &out, false, false));
    EXPECT_EQ(record->m_refCount, held + 1) << "read " << i;
  }
  // A failed read also leaves nothing behind.
  EXPECT_FALSE(Variable_GetValue(s.Obj(), kvv_seen.id, kArrayIndexWhole, &out, false, false));
  EXPECT_EQ(record->m_refCount, held);
  // Built-in getters too.
  TestInstance* a = TestWorld_Add(kObjCounter);
  // Puts the count back to held + 1, so that the number read over it can be seen to release the
  // string.
  out = text;
  EXPECT_TRUE(Variable_BuiltIn_Get(a, kvv_x.id, kArrayIndexWhole, &out));
  EXPECT_EQ(record->m_refCount, held);
}

// A holder promoted out of the young generation, reachable only through a global; young
// collections do not walk it, so what it holds must reach the collector by its barrier.
class OldHolder : public Variables {
 protected:
  void SetUp() override {
    Variables::SetUp();
    // The collector's settings and hooks are process-wide; they are kept here for TearDown to put
    // back.
    enabled = GC_IsEnabled();
    automatic = GC_IsAutomatic();
    hooks = g_RValueCollectorHooks;
    GC_SetEnabled(true);
    GC_SetAutomatic(true);
    GC_SetThreaded(false);
    Struct_Create(&holder);
    kv::Global(kvv_score) = holder;
    // Collects at depth 4 until the holder reaches generation 2, for four rounds at most.
    // Generation 1 is enough to go on; a holder still in the young generation would be walked by
    // the collection under test, and the barrier would not be exercised.
    for (int i = 0; i < 4 && holder.Obj()->m_generation < 2; ++i) Collect(4);
    ASSERT_GE(holder.Obj()->m_generation, 1);
  }
  void TearDown() override {
    GC_SetAutomatic(automatic);
    GC_SetEnabled(enabled);
    g_RValueCollectorHooks = hooks;
    // The member outlives TearDown, so it has to let go of its object here, while the game still
    // runs.
    holder = kv::Value();
    Variables::TearDown();
  }
  // Depth 0 is the young collection and higher depths reach older generations. The wait and the
  // free lists come last, so that an object wrongly taken for dead is really gone before the test
  // looks at it.
  static void Collect(int depth) {
    for (int i = 0; i < 3; ++i) GC_Collect(depth);
    GC_WaitForThread();
    GC_ProcessFreeLists();
  }
  // The px value is a mark: reading it back later shows that the child is still the struct that
  // was stored.
  static kv::Value NewStruct(double px) {
    kv::Value s;
    Struct_Create(&s);
    kv::Var(s.Obj(), kvv_px) = px;
    return s;
  }
  kv::Value holder;
  bool enabled = false, automatic = false;
  RValueCollectorHooks hooks;
};

TEST_F(OldHolder, NewStructInAMemberSurvivesAYoungCollection) {
  kv::Var(holder.Obj(), kvv_hp) = NewStruct(5);  // the holder has the only reference
  // If storing the member did not tell the collector about the child, this collection would free
  // it, since the old holder is not walked.
  Collect(0);
  kv::Value child = kv::Var(holder.Obj(), kvv_hp).Read();
  ASSERT_NE(child.Obj(), nullptr);
  EXPECT_EQ(kv::Var(child.Obj(), kvv_px).Read().Real(), 5.0);
}

TEST_F(OldHolder, NewStructInAnArrayLiteralSurvivesAYoungCollection) {
  GC_InstallValueHooks();  // element stores report to the collector through these
  {
    kv::Event ctx("test", holder.Obj(), holder.Obj());  // the holder owns the new array
    // ctx ends with this block, so by the time of the collection the array is held by the member
    // and the struct by the array alone.
    ctx[kvv_seen] = kv::Array({NewStruct(6)});
  }
  Collect(0);
  kv::Value element = kv::Var(holder.Obj(), kvv_seen).At(0);
  ASSERT_NE(element.Obj(), nullptr);
  EXPECT_EQ(kv::Var(element.Obj(), kvv_px).Read().Real(), 6.0);
}

// The array literal is the new struct's only holder. Both kinds of array: counted ones
// (the collector's value hooks not installed) and arrays the collector owns.
TEST_F(Variables, NewArrayStoredInAnOldObjectsMemberKeepsItsStructThroughCollections) {
  // Kept for the end of the test, because this fixture, unlike OldHolder, does not restore them.
  const bool wasEnabled = GC_IsEnabled(), wasAutomatic = GC_IsAutomatic();
  const RValueCollectorHooks savedHooks = g_RValueCollectorHooks;
  GC_SetEnabled(true);
  GC_SetAutomatic(true);
  GC_SetThreaded(false);
  auto collect = [](int depth) {
    for (int i = 0; i < 3; ++i) GC_Collect(depth);
    GC_WaitForThread();
    GC_ProcessFreeLists();
  };
  // The order matters: the hooks installed in the second round stay until the end of the test, so
  // the counted arrays have to come first.
  for (bool collectorOwnsArrays : {false, true}) {
    SCOPED_TRACE(collectorOwnsArrays ? "collector-owned array" : "counted array");
    if (collectorOwnsArrays) GC_InstallValueHooks();
    kv::Value holder;
    Struct_Create(&holder);
    kv::Global(kvv_score) = holder;
    // Up to six rounds try for generation 3 and at least 2 is required, so the holder is well out
    // of the young generation when the array is stored.
    for (int i = 0; i < 6 && holder.Obj()->m_generation < 3; ++i) collect(4);
    ASSERT_GE(holder.Obj()->m_generation, 2);
    {
      kv::Value child;
      Struct_Create(&child);
      kv::Var(child.Obj(), kvv_px) = 5;
      // child ends with this block, which leaves the array as the struct's only holder.
      kv::Var(holder.Obj(), kvv_hp) = kv::Array({child});
    }
    // Goes from the young collection to deeper ones and back. The array and its struct are read
    // after each, so a loss is reported with the depth that caused it.
    for (int depth : {0, 1, 2, 0}) {
      collect(depth);
      kv::Value list = kv::Var(holder.Obj(), kvv_hp).Read();
      ASSERT_EQ(RValue_Kind(&list), VALUE_ARRAY) << "depth " << depth;
      RValue* e = Array_GetElementPtr(&list, 0);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(RValue_Kind(e), VALUE_OBJECT) << "depth " << depth;
      EXPECT_EQ(kv::Var(e->pObj, kvv_px).Read().Real(), 5.0) << "depth " << depth;
    }
    // Drops the root, so the first round's holder does not stay reachable during the second.
    kv::Global(kvv_score) = kv::Value();
  }
  g_RValueCollectorHooks = savedHooks;
  GC_SetAutomatic(wasAutomatic);
  GC_SetEnabled(wasEnabled);
}

// Global because the dispose hook captures nothing; it is set to 0 for each case.
int g_namedDisposals = 0;
// An empty method body. The test needs a method to exist under the name, and the hook that counts
// takes the place of the call.
RValue* NoCall(KvObjectBase*, KvObjectBase*, RValue* result, int, RValue**) { return result; }

// The collector skips its look-up of the dispose names while the name tables are unchanged:
// a name that enters them after a collection, by any route, still has its method run.
TEST_F(Variables, DisposeNameAddedAfterACollectionIsFoundWhicheverWayItEntered) {
  // One case for each way a name can enter the tables, using both spellings the collector looks
  // for. The two routes that take an id get different ones, 4000 and 4001 above the slot base.
  struct Case {
    const char* route;
    const char* name;
    void (*add)(const char* name);
  } cases[] = {
      {"member name", "dispose", [](const char* n) { Variable_Instance_FindOrAdd(nullptr, n); }},
      {"global", "@@Dispose@@", [](const char* n) { Variable_Global_Register(n); }},
      {"instance global", "dispose", [](const char* n) { Variable_Global_FindOrAdd(n); }},
      {"name with its id", "@@Dispose@@", [](const char* n) { Variable_AddName(n, kVariableSlotBase + 4000); }},
      {"slot name", "dispose", [](const char* n) { Variable_RecordSlotName(n, kVariableSlotBase + 4001); }},
  };
  void (*const savedCall)(KvObjectBase*, RValue*) = g_GCCallDispose;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + ": " + c.name);
    // Names stay in the tables for the life of a game, so each case needs a new one in which its
    // name is still unknown; the assertion on Variable_FindNameId checks this. The last game
    // started here is stopped by TearDown.
    TestGame_Stop();
    ASSERT_EQ(TestGame_Start(), 0);
    const bool wasEnabled = GC_IsEnabled(), wasAutomatic = GC_IsAutomatic(), mayRun = GC_ScriptsMayRun();
    GC_SetEnabled(true);
    GC_SetAutomatic(true);
    GC_SetThreaded(false);
    GC_SetScriptsMayRun(true);
    g_GCCallDispose = [](KvObjectBase*, RValue*) { ++g_namedDisposals; };
    ASSERT_EQ(Variable_FindNameId(c.name), -1);
    for (int i = 0; i < 2; ++i) GC_Collect(0);  // steps that find the name unknown
    c.add(c.name);
    ASSERT_NE(Variable_FindNameId(c.name), -1);
    g_namedDisposals = 0;
    // Nothing keeps the new struct, so it is garbage at once and the next collections must dispose
    // of it.
    JS_NewStruct()->AddObject(c.name, Method_CreateCompiled(NoCall, nullptr, 0, false, nullptr));
    for (int i = 0; i < 3; ++i) GC_Collect(0);
    GC_WaitForThread();
    GC_ProcessFreeLists();
    // Exactly one over three collections: the method has to run, and must not run again for the
    // same object.
    EXPECT_EQ(g_namedDisposals, 1);
    g_GCCallDispose = savedCall;
    GC_SetScriptsMayRun(mayRun);
    GC_SetAutomatic(wasAutomatic);
    GC_SetEnabled(wasEnabled);
  }
}

TEST_F(Variables, ReadsThroughTargets) {
  TestInstance* a = TestWorld_Add(kObjCounter);
  kv::Var(a, kvv_hp) = kv::Value(9);
  kv::Value v;
  // With one instance in the world, an object index and the target -3 both lead to it.
  EXPECT_TRUE(Variable_ReportGetError(kObjCounter, kvv_hp.id, kArrayIndexWhole, &v));
  EXPECT_EQ(v.Real(), 9.0);
  EXPECT_TRUE(Variable_ReportGetError(-3, kvv_hp.id, kArrayIndexWhole, &v));
  EXPECT_EQ(v.Real(), 9.0);

  // An object index without instances.
  EXPECT_EQ(RaisedBy([] {
              kv::Value out;
              Variable_ReportGetError(kObjEmpty, kvv_hp.id, kArrayIndexWhole, &out);
            }),
            "Unable to find any instance for object index '2' name 'obj_empty'");
  // Through Variable_GetFromId the same read succeeds and leaves the destination alone;
  // so does a missing instance id.
  kv::Value keep("kept");
  EXPECT_TRUE(Variable_GetFromId(kObjEmpty, kvv_hp.id, kArrayIndexWhole, &keep, false, false));
  EXPECT_TRUE(Variable_GetFromId(123456, kvv_hp.id, kArrayIndexWhole, &keep, false, false));
  EXPECT_STREQ(keep.Text(), "kept");
  // Unlike the two reads above, the target -4 does write the destination: it succeeds and leaves
  // undefined there.
  EXPECT_TRUE(Variable_GetFromId(-4, kvv_hp.id, kArrayIndexWhole, &keep, false, false));
  EXPECT_EQ(keep.Kind(), VALUE_UNDEFINED);
  // A deactivated instance is found by id but not by object index.
  a->deactivated = true;
  EXPECT_TRUE(Variable_GetFromTarget(a->id, kvv_hp.id, kArrayIndexWhole, &v, false, false));
  EXPECT_FALSE(Variable_GetFromTarget(kObjCounter, kvv_hp.id, kArrayIndexWhole, &v, false, false));
  // Variable_GetFromTarget raises nothing itself. It returns false and sets this flag.
  EXPECT_TRUE(g_VariableNotFound);
  // A pending index error is reported first.
  a->deactivated = false;
  static int s_id;
  s_id = a->id;
  EXPECT_EQ(RaisedBy([] {
              kv::Value out;
              Variable_ReportGetError(s_id, kvv_hp.id, 3, &out);
            }),
            "trying to index a variable which is not an array");
  kv::Var(a, kvv_seen) = kv::Array({1, 2});
  // The message gives the index, the array's length, the instance id and the variable id twice.
  // For index 5 in the array of two it begins "Variable Index [5] out of range [2]".
  EXPECT_EQ(RaisedBy([] {
              kv::Value out;
              Variable_ReportGetError(s_id, kvv_seen.id, 5, &out);
            }),
            "Variable Index [5] out of range [2] - " + std::to_string(s_id) + "." + std::to_string(kvv_seen.id) +
                "(" + std::to_string(kvv_seen.id) + ",5)");
}

TEST_F(Variables, MissingMembersNameTheTargetAndTheRunningSelf) {
  static TestInstance* s_a;
  s_a = TestWorld_Add(kObjCounter);
  // The number is what kArrayIndexWhole prints as, so a read without an index shows it in the
  // message.
  const std::string ids = std::string("(").append(std::to_string(kvv_px.id)).append(", -2147483648)");
  EXPECT_EQ(RaisedBy([] {
              kv::Value out;
              Variable_ReportGetError(s_a->id, kvv_px.id, kArrayIndexWhole, &out);
            }),
            "Variable Get " + std::to_string(s_a->id) + " " + ids);
  EXPECT_EQ(RaisedBy([] {
              // The frame makes s_a the running self, so target -1 resolves to it and the message
              // carries its real id instead of -1.
              CodeFrame frame("tql_Script_probe", s_a);
              kv::Value out;
              Variable_GetFromId(-1, kvv_px.id, kArrayIndexWhole, &out, false, false);
            }),
            "Variable Get " + std::to_string(s_a->id) + " " + ids);
}

TEST_F(Variables, WritesThroughTargets) {
  // These three writes must come before TestWorld_Add, as they rely on an empty world. The message
  // has no name for -3, the object's name for index 2 and "(null)" for 77, which has no object.
  EXPECT_EQ(RaisedBy([] {
              kv::Value one(1);
              Variable_SetOnTargetId(-3, kvv_hp.id, kArrayIndexWhole, &one);
            }),
            "Unable to find any instance for object index '-3'");
  EXPECT_EQ(RaisedBy([] {
              kv::Value one(1);
              Variable_SetOnTargetId(kObjEmpty, kvv_hp.id, kArrayIndexWhole, &one);
            }),
            "Unable to find any instance for object index '2' name 'obj_empty'");
  EXPECT_EQ(RaisedBy([] {
              kv::Value one(1);
              Variable_SetOnTargetId(77, kvv_hp.id, kArrayIndexWhole, &one);
            }),
            "Unable to find any instance for object index '77' name '(null)'");
  TestInstance* a = TestWorld_Add(kObjCounter);
  TestInstance* b = TestWorld_Add(kObjCounter);
  TestInstance* c = TestWorld_Add(kObjOther);
  kv::Value two(2);
  // A write to an object index reaches all its instances: a and b get 2, while c, of another
  // object, stays unset.
  EXPECT_TRUE(Variable_SetOnTargetId(kObjCounter, kvv_hp.id, kArrayIndexWhole, &two));
  EXPECT_EQ(kv::Var(a, kvv_hp).Read().Real(), 2.0);
  EXPECT_EQ(kv::Var(b, kvv_hp).Read().Real(), 2.0);
  EXPECT_EQ(kv::Var(c, kvv_hp).Read().Kind(), VALUE_UNSET);
  kv::Value target(c->id);
  kv::SetOn(target, kvv_hp, kv::Value(5));
  kv::Event ctx("test", a, b);
  // The context's self and other, a and b, both hold 2. Reading 5 shows that the value came from
  // the target c.
  EXPECT_EQ(kv::GetOn(ctx, target, kvv_hp).Real(), 5.0);
  // The target -3 includes c, which had no such member, so the write has to create the array
  // before element 1 can be read back.
  EXPECT_TRUE(Variable_SetElementOnTargetId(-3, kvv_seen.id, 1, &two));
  kv::Value element;
  Variable_GetValue(c, kvv_seen.id, 1, &element, false, false);
  EXPECT_EQ(element.Real(), 2.0);
  EXPECT_TRUE(Variable_SetElementOnTargetId(kObjEmpty, kvv_seen.id, 1, &two));  // never reports
}

TEST_F(Variables, OwnerNames) {
  TestInstance* a = TestWorld_Add(kObjCounter);
  EXPECT_STREQ(Variable_GetOwnerName(-1, a, a), "obj_counter");
  EXPECT_STREQ(Variable_GetOwnerName(kObjEmpty, a, a), "<unknown_object>");
  kv::Value s;
  Struct_Create(&s);
  // The prefix is cut from a struct's class name, so "tql_Script_Point" is shown as "Point".
  s.Obj()->m_className = "tql_Script_Point";
  EXPECT_STREQ(Variable_GetOwnerName(-1, s.Obj(), a), "Point");
}

// A byte buffer in memory for saves.
class MemoryBuffer : public IValueBuffer {
 public:
  // Appends at the end and leaves position alone, so a buffer just saved to can be loaded from the
  // start without a rewind.
  bool Write(const void* data, size_t n) override {
    const size_t at = bytes.size();
    bytes.resize(at + n);
    if (n) std::memcpy(bytes.data() + at, data, n);
    return true;
  }
  // Gives all n bytes or none. A short read fails without moving position, which keeps the
  // subtraction in Remaining from wrapping below zero.
  bool Read(void* data, size_t n) override {
    if (n > Remaining()) return false;
    std::memcpy(data, bytes.data() + position, n);
    position += n;
    return true;
  }
  size_t Remaining() const override { return bytes.size() - position; }
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

TEST_F(Variables, GlobalSaveAndLoadRoundTrip) {
  kv::Global(kvv_score) = kv::Value(1234.5);
  // Nested, and with a string, an int64 and a bool, so the save has to keep each element's kind as
  // well as its value.
  kv::Global(kvv_lives) = kv::Array({kv::Value("three"), kv::Array({int64_t{7}}), kv::Value(true)});
  Variable_Global_SetFlag(kvv_score.id, 1);
  MemoryBuffer save;
  ASSERT_TRUE(Variable_Global_Save(&save));

  // Both globals get another kind of value first, so the checks cannot pass on what was left in
  // them.
  kv::Global(kvv_score) = kv::Value("changed");
  kv::Global(kvv_lives) = kv::Value(0);
  Variable_Global_SetFlag(kvv_score.id, 0);
  ASSERT_TRUE(Variable_Global_Load(&save));
  // Nothing left over means the loader read exactly as many bytes as the save wrote.
  EXPECT_EQ(save.Remaining(), 0u);
  EXPECT_EQ(kv::Global(kvv_score).Read().Real(), 1234.5);
  kv::Value lives = kv::Global(kvv_lives);
  ASSERT_EQ(lives.Kind(), VALUE_ARRAY);
  ASSERT_EQ(lives.pArray->m_length, 3);
  EXPECT_STREQ(RValue_GetCString(&lives.pArray->m_Array[0]), "three");
  RValue* inner = &lives.pArray->m_Array[1];
  ASSERT_EQ(RValue_Kind(inner), VALUE_ARRAY);
  EXPECT_EQ(inner->pArray->m_Array[0].v64, 7);
  EXPECT_EQ(RValue_Kind(&inner->pArray->m_Array[0]), VALUE_INT64);
  EXPECT_EQ(RValue_Kind(&lives.pArray->m_Array[2]), VALUE_BOOL);
  EXPECT_EQ(Variable_Global_GetFlag(kvv_score.id), 1);
}

TEST_F(Variables, LoadOfAnotherFormatFailsAndKeepsGlobals) {
  kv::Global(kvv_score) = kv::Value(5);
  MemoryBuffer wrongCount;
  int32_t three = 3;
  wrongCount.Write(&three, sizeof three);
  EXPECT_EQ(RaisedBy([] {}), "<no error>");
  {
    // Written out instead of using RaisedBy, because the lambda could not reach the local buffer.
    TestGameErrorCapture errors;
    try {
      Variable_Global_Load(&wrongCount);
      // Reached only if the load returns without raising the error.
      ADD_FAILURE();
    } catch (const TestGameError& e) {
      EXPECT_EQ(e.message, "Save game format has changed");
    }
  }
  // A truncated stream fails the same way and changes nothing.
  MemoryBuffer save;
  ASSERT_TRUE(Variable_Global_Save(&save));
  // Three bytes short, so the last read asks for more than remains and the buffer refuses it.
  save.bytes.resize(save.bytes.size() - 3);
  // The stream still carries 5 for this global. Finding 6 after the failed load shows that nothing
  // from the stream was applied.
  kv::Global(kvv_score) = kv::Value(6);
  // While errors are suppressed the load reports its failure by returning false instead of
  // throwing. The flag is global and is cleared straight after.
  g_Error.suppressed = true;
  EXPECT_FALSE(Variable_Global_Load(&save));
  g_Error.suppressed = false;
  EXPECT_EQ(kv::Global(kvv_score).Read().Real(), 6.0);
}

TEST_F(Variables, GlobalReadOfABuiltinNameGivesAFunction) {
  // The name belongs to a built-in function and the global is never written, so the read has no
  // stored value to give and produces a method for the function.
  int32_t id = Variable_Global_Register("test_add");
  kv::Value out;
  Variable_Global_GetValue(id, kArrayIndexWhole, &out, false, false);
  EXPECT_TRUE(Method_IsMethodValue(&out));
}

}  // namespace
