// `with` over the target kinds: all instances, an object index, an instance id, structs,
// and the targets that run nothing.
#include <gtest/gtest.h>

#include "Files/Code/Code_Authoring.h"
#include "tests/support/TestGame.h"

namespace {

// Checks which instances a KV_WITH loop makes self, in what order, and that self and other come
// back afterwards. SetUp starts a fresh game and adds two instances that act as the calling self
// and other. Run loops over one target and returns the ids visited, so many tests just compare id
// lists. The struct, error and compiled-event tests build their own context, because they check
// more than ids.
class CodeWith : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TestGame_Start(), 0);
    caller = TestWorld_Add(kObjOther);
    callerOther = TestWorld_Add(kObjOther);
  }
  void TearDown() override { TestGame_Stop(); }

  // Ids of the selves a with over `target` runs with, in order.
  std::vector<int> Run(const kv::Value& target) {
    std::vector<int> ids;
    kv::Event ctx("test_with", caller, callerOther);
    KV_WITH(ctx, target) {
      // Inside the body, other is the self that entered the with, not the other it had.
      EXPECT_EQ(ctx.other, caller);
      ids.push_back(static_cast<TestInstance*>(ctx.self)->id);
    }
    EXPECT_EQ(ctx.self, caller);
    EXPECT_EQ(ctx.other, callerOther);
    return ids;
  }
  TestInstance* caller = nullptr;
  TestInstance* callerOther = nullptr;
};

TEST_F(CodeWith, AllRunsLastInstanceFirstThenBackwards) {
  // The restart drops the two instances SetUp added; otherwise -3 would visit them too and the
  // list would hold five ids. Run builds its context from caller and callerOther, so both must
  // then be pointed at new instances.
  TestGame_Stop();
  ASSERT_EQ(TestGame_Start(), 0);
  TestInstance* a = TestWorld_Add(kObjCounter);
  TestInstance* b = TestWorld_Add(kObjCounter);
  TestInstance* c = TestWorld_Add(kObjCounter);
  caller = a;
  callerOther = b;
  EXPECT_EQ(Run(kv::Value(-3)), (std::vector<int>{c->id, b->id, a->id}));
}

TEST_F(CodeWith, ObjectIndexInstanceIdAndSelfOther) {
  TestInstance* a = TestWorld_Add(kObjCounter);
  TestInstance* b = TestWorld_Add(kObjCounter);
  EXPECT_EQ(Run(kv::Value(kObjCounter)), (std::vector<int>{b->id, a->id}));
  // An instance met again on the object-change queue runs once.
  TestWorld_Queue(a);
  EXPECT_EQ(Run(kv::Value(kObjCounter)), (std::vector<int>{b->id, a->id}));
  EXPECT_EQ(Run(kv::Value(a->id)), (std::vector<int>{a->id}));
  EXPECT_EQ(Run(kv::Value(static_cast<int64_t>(b->id))), (std::vector<int>{b->id}));
  // -1 names the context's self and -2 its other, so each runs exactly one instance.
  EXPECT_EQ(Run(kv::Value(-1)), (std::vector<int>{caller->id}));
  EXPECT_EQ(Run(kv::Value(-2)), (std::vector<int>{callerOther->id}));
}

TEST_F(CodeWith, TargetsThatRunNothing) {
  TestInstance* gone = TestWorld_Add(kObjCounter);
  TestInstance* asleep = TestWorld_Add(kObjCounter);
  asleep->deactivated = true;
  TestWorld_Destroy(gone);
  // kObjCounter belongs in this list because one counter is destroyed and the other deactivated,
  // which leaves that object index nothing to run.
  const kv::Value targets[] = {kv::Value(gone->id), kv::Value(asleep->id), kv::Value(kObjEmpty),
                               kv::Value(kObjCounter), kv::Value(-4), kv::Value(-5),
                               kv::Value(-7), kv::Value(-8), kv::Value(-9),
                               kv::Value(-12), kv::Value(123456), kv::Value::Undefined()};
  for (const kv::Value& t : targets) EXPECT_TRUE(Run(t).empty()) << RValue_ToReal(&t);
  // Without a room even -3 visits nothing, although the two instances from SetUp were never
  // destroyed.
  TestWorld_SetHasRoom(false);
  EXPECT_TRUE(Run(kv::Value(-3)).empty());
}

TEST_F(CodeWith, StructRunsOnceWithStructAsSelf) {
  kv::Event ctx("test_with", caller, callerOther);
  kv::Value point = kv::CallScript(tql_Script_make_point, ctx, 3, 4);
  int runs = 0;
  KV_WITH(ctx, point) {
    ++runs;
    EXPECT_EQ(ctx.self, point.Obj());
    EXPECT_EQ(ctx.other, caller);
    // The bracket read goes through the current self, here the struct, so px is 3, the first
    // argument given to make_point.
    EXPECT_EQ(ctx[kvv_px].Read().Real(), 3.0);
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ctx.self, caller);
}

TEST_F(CodeWith, InvalidReferenceAndExceptionLeaveSelfRestored) {
  TestGameErrorCapture errors;
  TestWorld_Add(kObjCounter);
  // The context outlives both try blocks, so its self and other can still be checked after the
  // throws.
  kv::Event ctx("test_with", caller, callerOther);
  try {
    KV_WITH(ctx, kv::Array({1})) { ADD_FAILURE() << "body ran"; }
    FAIL() << "no error";
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "invalid with reference");
  }
  try {
    KV_WITH(ctx, kv::Value(-3)) { kv::Call(kvf_test_fail, ctx, "inside with"); }
    FAIL() << "no error";
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "inside with");
  }
  EXPECT_EQ(ctx.self, caller);
  EXPECT_EQ(ctx.other, callerOther);
}

TEST_F(CodeWith, CompiledEventsUseWith) {
  TestInstance* a = TestWorld_Add(kObjCounter);
  TestInstance* b = TestWorld_Add(kObjCounter);
  kv::Value result;
  CCode* create = Code_Get(TestGame_CodeIndex("tql_Object_obj_counter_Create_0"));
  for (KvObjectBase* o : {static_cast<KvObjectBase*>(a), static_cast<KvObjectBase*>(b)}) Code_Run(o, o, create, &result, 0);
  // These two never run the counter's Create event, so their seen count is set by hand before the
  // first Step.
  for (KvObjectBase* o : {static_cast<KvObjectBase*>(caller), static_cast<KvObjectBase*>(callerOther)})
    kv::Var(o, kvv_seen) = kv::Value(0);
  Code_Run(a, a, Code_Get(TestGame_CodeIndex("tql_Object_obj_counter_Step_0")), &result, 0);
  // Four instances in the room; each was seen once.
  for (KvObjectBase* o : {static_cast<KvObjectBase*>(caller), static_cast<KvObjectBase*>(a),
                          static_cast<KvObjectBase*>(b)})
    EXPECT_EQ(kv::Var(o, kvv_seen).Read().Real(), 1.0);  // after the first Step
  EXPECT_EQ(kv::Var(a, kvv_hp).Read().Real(), 2.0);
  Code_Run(a, a, Code_Get(TestGame_CodeIndex("tql_Object_obj_counter_Step_0")), &result, 0);
  Code_Run(a, a, Code_Get(TestGame_CodeIndex("tql_Object_obj_counter_Step_0")), &result, 0);
  EXPECT_EQ(TestGame_Log(), (std::vector<std::string>{"dead"}));
  // Dropping "dead" leaves only the ids that count_all logs, last added first.
  TestGame_Log().clear();
  kv::Event ctx("test", a, a);
  EXPECT_EQ(kv::CallScript(tql_Script_count_all, ctx, kObjCounter).Real(), 2.0);
  EXPECT_EQ(TestGame_Log(), (std::vector<std::string>{std::to_string(b->id), std::to_string(a->id)}));
}

}  // namespace
