// What running bytecode holds stays alive through a collection that runs while it is on the
// stack: operand slots of every level, arguments, locals, self and `with` states, also of a
// frame below a nested one.
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/Script_Object.h"
#include "tests/Files/Code/VM/VmTestSupport.h"

namespace {

VmProgram* s_program = nullptr;
KvObjectBase* s_self = nullptr;

// test_make(n): a new struct whose member "v" is n; nothing but the caller holds it.
void F_TestMake(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  KvObjectBase* o = JS_NewStruct();
  kv::Value v(argc > 0 ? RValue_ToReal(&args[0]) : 0.0);
  o->AddValue("v", &v, MEMBER_ALL);
  RValue_FreeAny(&result);
  result.pObj = o;
  result.flags = 0;
  result.kind = VALUE_OBJECT;
}
double MemberV(KvObjectBase* o) {
  RValue* m = o ? o->FindMember("v") : nullptr;
  return m && RValue_IsNumberKind(m->kind) ? RValue_ToReal(m) : -1;
}
// test_read(s): s.v (-1 when s is no struct or has lost its member).
void F_TestRead(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  const bool object = argc > 0 && (args[0].kind & MASK_KIND_RVALUE) == VALUE_OBJECT;
  RValue_FreeAny(&result);
  RValue_SetReal(&result, MemberV(object ? args[0].pObj : nullptr));
}
void F_TestReadSelf(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  RValue_FreeAny(&result);
  RValue_SetReal(&result, MemberV(self));
}
// A full collection now, as a host pump or debugger that runs frames would start one.
void F_TestCollect(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  GC_CollectAll();
  RValue_FreeAny(&result);
  RValue_SetReal(&result, 0);
}
// Runs the code "collects" in a frame of its own, above the caller's.
void F_TestNested(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  RValue_FreeAny(&result);
  RValue_SetReal(&result, s_program->Run("collects", s_self).Real());
}

class VmRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TestGame_Start(), 0);
    int i;
    if (!Function_Find("test_make", &i)) {
      Function_Add("test_make", F_TestMake, 1);
      Function_Add("test_read", F_TestRead, 1);
      Function_Add("test_read_self", F_TestReadSelf, 0);
      Function_Add("test_collect", F_TestCollect, 0);
      Function_Add("test_nested", F_TestNested, 0);
    }
    self = TestWorld_Add(kObjCounter);
    s_self = self;
  }
  void TearDown() override {
    s_program = nullptr;
    TestGame_Stop();
  }
  TestInstance* self = nullptr;
};

// Each program keeps structs only where the case says, runs a collection and then reads them
// back. Without the frames as roots the collector frees them and the reads give -1 (or ASan
// reports the freed memory).
const char* kHelpers = R"(
.code collects 0
  call.i test_collect 0
  ret.v
.code inner_local 0 1
  push.d 30
  conv.d.v
  call.i test_make 1
  pop.v.v local.s
  call.i test_collect 0
  popz.v
  push.v local.s
  call.i test_read 1
  ret.v
.code inner_arg 1
  call.i test_collect 0
  popz.v
  push.v argument[0]
  call.i test_read 1
  ret.v
.code reads_self 0
  call.i test_collect 0
  popz.v
  call.i test_read_self 0
  ret.v
)";

TEST_F(VmRoots, ValuesRunningCodeHoldsSurviveACollection) {
  struct Case {
    const char* name;
    const char* main;
    double want;
  } cases[] = {
      {"a slot of the level's own stack under a builtin call",
       ".code main 1\n push.d 10\n conv.d.v\n call.i test_make 1\n call.i test_collect 0\n popz.v\n"
       " call.i test_read 1\n ret.v\n",
       10},
      {"a caller's slot under a bytecode call that collects",
       ".code main 1\n push.d 20\n conv.d.v\n call.i test_make 1\n call.i collects 0\n popz.v\n"
       " call.i test_read 1\n ret.v\n",
       20},
      {"a local of a called level", ".code main 1\n call.i inner_local 0\n ret.v\n", 30},
      {"an argument of a called level",
       ".code main 1\n push.d 40\n conv.d.v\n call.i test_make 1\n call.i inner_arg 1\n ret.v\n", 40},
      {"self of a method call on a struct",
       ".code main 1\n push.d 50\n conv.d.v\n call.i test_make 1\n push.v argument[0]\n call.v 0\n ret.v\n", 50},
      {"the target of a with over a struct",
       ".code main 1\n push.d 60\n conv.d.v\n call.i test_make 1\n push.i -9\n pushenv done\nbody:\n"
       " call.i test_collect 0\n popz.v\n call.i test_read_self 0\n pop.v.v global.roots_seen\ndone:\n"
       " popenv body\n push.v global.roots_seen\n ret.v\n",
       60},
      {"a slot of a frame below a nested one",
       ".code main 1\n push.d 70\n conv.d.v\n call.i test_make 1\n call.i test_nested 0\n popz.v\n"
       " call.i test_read 1\n ret.v\n",
       70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmProgram p(std::string(c.main) + kHelpers);
    ASSERT_TRUE(p.ok());
    s_program = &p;
    kv::Value method;
    Method_CreateFromFunctionId(&method, kScriptIdBase + kVmScriptBase + 4);  // reads_self
    GC_PushRoot(method.pObj);
    EXPECT_EQ(p.Run("main", self, {method}).Real(), c.want);
    // Once the code is done, nothing holds them: the next collection frees them.
    const int32_t live = GC_LiveCount();
    GC_CollectAll();
    EXPECT_LT(GC_LiveCount(), live);
    GC_PopRoots(1);
  }
}

}  // namespace
