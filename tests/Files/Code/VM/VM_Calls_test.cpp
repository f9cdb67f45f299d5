// Calls, returns, exceptions and `with` in the interpreter, and calls between bytecode and
// compiled code.
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Object.h"
#include "Files/Variable/Variable_Access.h"
#include "Host/System/Host_Stack.h"
#include "tests/Files/Code/VM/VmTestSupport.h"

namespace {

// Each test gets a freshly started game with one counter instance, self, to run its bytecode on.
// Tests hand results back through globals, read with Global(), through the value Run returns or
// through the test log.
class VmCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on a game that did not
    // start.
    ASSERT_EQ(TestGame_Start(), 0);
    int i;
    // One lookup stands for all five builtins, since they are added together; it keeps a later
    // test from adding them a second time.
    if (!Function_Find("@@try_hook@@", &i)) {
      Function_Add("@@try_hook@@", F_TryHook, 2);
      Function_Add("@@try_unhook@@", F_TryUnhook, 0);
      Function_Add("@@throw@@", F_Throw, 1);
      Function_Add("@@finish_catch@@", F_FinishCatch, 0);
      Function_Add("@@finish_finally@@", F_FinishFinally, 0);
    }
    self = TestWorld_Add(kObjCounter);
  }
  void TearDown() override {
    // Some tests let scripts catch and leave through a throw; both are undone here so that the
    // next test starts with catching off and nothing pending.
    Exception_SetScriptsCanCatch(false);
    Exception_ResetState();
    TestGame_Stop();
  }
  // The global's number, -1 when it was never set.
  double Global(const char* name) {
    // A global that holds no number, text included, also reads as -1. Tests that expect 0 or more
    // can therefore tell a stored result from code that did not run.
    kv::Value v;
    Variable_Global_GetValue(Variable_Global_Register(name), ARRAY_INDEX_NO_INDEX, &v, false, false);
    return RValue_IsNumberKind(v.kind) ? v.Real() : -1;
  }
  TestInstance* self = nullptr;
};

// down(n) = n == 0 ? 0 : down(n - 1) + 1, one call level per step.
const char* kDown = R"(
.code down 1
  push.v argument[0]
  push.d 0
  set.d.v le
  bf deeper
  push.d 0
  ret.d
deeper:
  push.v argument[0]
  push.d 1
  sub.d.v
  call.i down 1
  push.d 1
  add.d.v
  ret.v
)";

// 256 KB over some 10,000 levels is about 26 bytes a level, far too little for a C++ frame each.
// The test passes only if a bytecode call does not nest a native call in the interpreter.
TEST_F(VmCalls, RecursionTenThousandDeepOnASmallThreadStack) {
  VmProgram p(kDown);
  ASSERT_TRUE(p.ok());
  struct Ctx {
    VmProgram* p;
    KvObjectBase* self;
    double result = -1;
  } ctx{&p, self};
  // The lambda captures nothing, because what it needs comes through the void pointer; ctx
  // outlives the call. Its result starts at -1, so a body that was not run cannot pass.
  ASSERT_TRUE(Host_RunWithStack(256 * 1024, [](void* c) {
    auto* x = static_cast<Ctx*>(c);
    x->result = x->p->Run("down", x->self, {kv::Value(10000)}).Real();
  }, &ctx));
  EXPECT_EQ(ctx.result, 10000.0);
}

// Arguments are pushed last first: 4, then 3, then the id. The count of 3 includes the id, which
// is taken off before the call, so pair gets (3, 4) and returns 3 * 10 + 4 = 34. A global still at
// -1 would mean that its call stored nothing, which keeps the 0 of the last case meaningful.
TEST_F(VmCalls, ScriptIdFromTheFirstArgumentPaddingAndFallingOffTheEnd) {
  VmProgram p(R"(
.code main 0
  push.d 4
  conv.d.v
  push.d 3
  conv.d.v
  push.d 105001        ; script 5001 is pair
  conv.d.v
  call.i 499999 3
  pop.v.v global.viaId
  push.d 2
  conv.d.v
  call.i third 1
  pop.v.v global.padded
  call.i nothing 0
  pop.v.v global.fell
  exit.i
.code pair 2
  push.v argument[0]
  push.d 10
  mul.d.v
  push.v argument[1]
  add.v.v
  ret.v
.code third 3
  push.v argument[2]
  isundef
  conv.b.v
  ret.v
.code nothing 0
  push.d 5
  popz.d
)");
  ASSERT_TRUE(p.ok());
  p.Run("main", self);
  EXPECT_EQ(Global("viaId"), 34.0);   // pair(3, 4)
  EXPECT_EQ(Global("padded"), 1.0);   // the third argument was padded with undefined
  EXPECT_EQ(Global("fell"), 0.0);     // no ret: real 0
}

// The code declares three arguments but the caller passes one. The write to argument[0] must land
// in the caller's own slot, while argument[2] exists only in the padding, which the caller cannot
// see or free.
TEST_F(VmCalls, ArgumentChangesReachTheCallerAndPaddingIsReleased) {
  VmProgram p(R"(
.code change 3
  push.s "new text"
  conv.s.v
  pop.v.v argument[0]
  push.s "padding text"
  conv.s.v
  pop.v.v argument[2]
  exit.i
)");
  ASSERT_TRUE(p.ok());
  RValue args[1];
  RValue_InitString(&args[0], "old");
  // VM_Exec is called directly so that the test owns the argument array and can look at it
  // afterwards.
  VM_Exec(p.Code("change"), self, self, nullptr, nullptr, 1, args);
  EXPECT_STREQ(RValue_GetCString(&args[0]), "new text");
  // The slot now holds the script's text instead of "old", and the array is plain RValue, so the
  // test releases what it finds there.
  RValue_FreeAny(&args[0]);
}

// joined gives each argument its own decimal place, so the result shows the order: bound 1 and 2,
// then 7 from the call, make 1 * 100 + 2 * 10 + 7 = 127. Bound arguments put last would give 712.
TEST_F(VmCalls, BoundMethodPutsItsBoundArgumentsFirst) {
  VmProgram p(R"(
.code main 1
  push.d 7
  conv.d.v
  push.d -1
  conv.d.v
  push.v argument[0]
  call.v 1
  ret.v
.code joined 3
  push.v argument[0]
  push.d 100
  mul.d.v
  push.v argument[1]
  push.d 10
  mul.d.v
  add.v.v
  push.v argument[2]
  add.v.v
  ret.v
)");
  ASSERT_TRUE(p.ok());
  kv::Value method;
  // Script ids follow the order of the .code blocks: main is the base and joined the base plus 1.
  Method_CreateFromFunctionId(&method, kScriptIdBase + kVmScriptBase + 1);
  auto* m = static_cast<CScriptRef*>(method.pObj);
  m->m_boundSelf.pObj = self;
  m->m_boundSelf.kind = VALUE_OBJECT;
  // Only val is written, which relies on the new array's slots already being reals.
  RefDynamicArrayOfRValue* bound = Array_CreateSized(2);
  bound->m_Array[0].val = 1;
  bound->m_Array[1].val = 2;
  kv::Value boundValue;
  RValue_InitArray(&boundValue, bound);
  // The call finds the bound arguments in this member, as an array; the name must match exactly.
  RValue_Assign(m->GetOrAddMember("[[BoundArgs]]"), &boundValue);
  EXPECT_EQ(p.Run("main", self, {method}).Real(), 127.0);
}

// The hook takes the address of the finally part and that of the catch part. The throw drops
// level3, level2 and level1, the last with a text still on its operand stack, and goes on at
// caught with the thrown 3 on outer's stack. The catch part then runs on into fin, where the path
// without a throw would have jumped.
TEST_F(VmCalls, ThrowThreeCallsDeepIsCaughtOutsideAndFinallyRuns) {
  Exception_InstallErrorHook();
  Exception_SetScriptsCanCatch(true);
  VmProgram p(R"(
.code outer 0
  push.i @fin
  conv.i.v
  push.i @caught
  conv.i.v
  call.i @@try_hook@@ 2
  popz.v
  push.s "kept"
  conv.s.v
  pop.v.v global.before
  call.i level1 0
  popz.v
  push.d 99
  conv.d.v
  pop.v.v global.after
  call.i @@try_unhook@@ 0
  popz.v
  b fin
caught:
  pop.v.v global.caught
  call.i @@finish_catch@@ 0
  popz.v
  call.i @@try_unhook@@ 0
  popz.v
fin:
  push.d 1
  conv.d.v
  pop.v.v global.finally
  call.i @@finish_finally@@ 0
  popz.v
  exit.i
.code level1 0
  push.s "level one text"
  conv.s.v
  call.i level2 0
  add.v.v
  ret.v
.code level2 0
  call.i level3 0
  ret.v
.code level3 0
  push.d 3
  conv.d.v
  call.i @@throw@@ 1
  ret.v
)");
  ASSERT_TRUE(p.ok());
  p.Run("outer", self);
  // The value went through three levels unchanged: level3 threw 3.
  EXPECT_EQ(Global("caught"), 3.0);
  EXPECT_EQ(Global("finally"), 1.0);
  EXPECT_EQ(Global("after"), -1.0) << "the code after the throw must not run";
  // Catching must also clear the pending state, or later code would still see an exception under
  // way.
  EXPECT_FALSE(Exception_Pending());
}

// What a call level leaves on its operand stack is released when it returns, exits, falls
// off its end or is left by an error or a throw, caught or not: the text's count comes back.
TEST_F(VmCalls, WhatALevelLeavesOnTheStackIsReleased) {
  Exception_InstallErrorHook();
  Exception_SetScriptsCanCatch(true);
  // The thrower has the text under its thrown value, so its own level too has something to
  // release.
  const char* kThrower = ".code thrower 0\n  push.v global.text\n  push.d 1\n  conv.d.v\n  call.i @@throw@@ 1\n  ret.v\n";
  struct Case {
    const char* name;
    std::string code;
    // True when the exception is expected to leave Run; a throw that the code catches itself
    // counts as false.
    bool throws;
  };
  // In the last case the hook gets -1 where the finally address would go, so there is only a catch
  // part. One text lies below the hook, two more are pushed after it and one in the thrower. The
  // catch must cut the stack back to the height at the hook: the last popz.v before exit.i then
  // removes exactly the first text.
  const Case cases[] = {
      {"values under a returned result", ".code t 0\n  call.i leaves 0\n  popz.v\n  exit.i\n.code leaves 0\n"
       "  push.v global.text\n  push.v global.text\n  push.d 3\n  ret.d\n", false},
      {"values left at exit", ".code t 0\n  call.i leaves 0\n  popz.v\n  exit.i\n.code leaves 0\n  push.v global.text\n  exit.i\n",
       false},
      {"values left at the end of a called script", ".code t 0\n  call.i leaves 0\n  popz.v\n  exit.i\n.code leaves 0\n"
       "  push.v global.text\n  push.v global.text\n", false},
      {"values left at the end of the code run", ".code t 0\n  push.v global.text\n  push.v global.text\n", false},
      {"values under a result returned from the code run", ".code t 0\n  push.v global.text\n  push.d 2\n  ret.d\n", false},
      {"an uncaught throw two levels down", std::string(".code t 0\n  push.v global.text\n  call.i thrower 0\n  popz.v\n"
       "  popz.v\n  exit.i\n") + kThrower, true},
      {"a runtime error", ".code t 0\n  push.v global.text\n  push.v global.text\n  push.v global.never_set\n  exit.i\n", true},
      {"a throw caught by the outer level", std::string(R"(
.code t 0
  push.v global.text
  push.i -1
  conv.i.v
  push.i @caught
  conv.i.v
  call.i @@try_hook@@ 2
  popz.v
  push.v global.text
  push.v global.text
  call.i thrower 0
  add.v.v
  add.v.v
  popz.v
  call.i @@try_unhook@@ 0
  popz.v
  popz.v
  exit.i
caught:
  pop.v.v global.caught
  call.i @@finish_catch@@ 0
  popz.v
  call.i @@try_unhook@@ 0
  popz.v
  popz.v
  exit.i
)") + kThrower, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::Value text("a text the code copies");
    // The global is what the code pushes from; setting it anew gives each case its own string.
    Variable_Global_SetValue(Variable_Global_Register("text"), ARRAY_INDEX_NO_INDEX, &text);
    // Read after the global has taken its share, so any difference later comes from the code run.
    const int32_t before = text.pRefString->m_refCount;
    {
      // The program lives in an inner scope and is gone before the count is compared.
      VmProgram p(c.code.c_str());
      ASSERT_TRUE(p.ok());
      bool threw = false;
      try {
        p.Run("t", self);
      } catch (const KvTQLException&) {
        threw = true;
      }
      EXPECT_EQ(threw, c.throws);
    }
    // An uncaught throw may leave state behind; it is cleared before the count is read and before
    // the next case starts.
    Exception_ResetState();
    EXPECT_EQ(text.pRefString->m_refCount, before);
  }
  // Only the last case stores this global, with the thrower's 1, which proves that its catch part
  // ran.
  EXPECT_EQ(Global("caught"), 1.0);
}

// Each call makes a locals object; the call frees it when it returns (as the code run frees
// its own), so a thousand calls leave the collector's live count where it was. Code with flag
// bit 1 keeps its locals for the collector.
TEST_F(VmCalls, LocalsMadeForACallAreFreedWhenItReturns) {
  VmProgram p(R"(
.code t 0
  push.d 0
  conv.d.v
  pop.v.v local.i
top:
  push.v local.i
  push.d 1000
  set.d.v lt
  bf done
  push.v local.i
  call.i uses_locals 1
  pop.v.v local.i
  b top
done:
  exit.i
.code uses_locals 1
  push.v argument[0]
  push.d 1
  add.d.v
  pop.v.v local.n
  push.v local.n
  ret.v
.code keeps 0 1 1
  push.d 1
  conv.d.v
  pop.v.v local.n
  exit.i
)");
  ASSERT_TRUE(p.ok());
  const int32_t before = GC_LiveCount();
  p.Run("t", self);
  // No collection is asked for in between, so an equal count means that the objects were freed
  // directly, those of the calls and the one of t itself.
  EXPECT_EQ(GC_LiveCount(), before);
  p.Run("keeps", self);
  // The one object more is the locals of this single run.
  EXPECT_EQ(GC_LiveCount(), before + 1) << "flag bit 1 leaves the locals to the collector";
}

// Code run with no declared locals makes its locals object only when it first writes one,
// as a call does: code that writes none (most event code, every frame) makes no object, and
// one that writes a local still reads it back and frees the object when it ends. Code that
// declares locals has its object from the start; flag bit 1 has it too, left to the collector.
TEST_F(VmCalls, CodeWithoutDeclaredLocalsMakesItsLocalsOnTheFirstWrite) {
  int i;
  if (!Function_Find("@@live@@", &i))
    Function_Add("@@live@@", [](RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
      RValue_SetReal(&result, GC_LiveCount());
    }, 0);
  VmProgram p(R"(
.code none 0
  call.i @@live@@ 0
  pop.v.v global.during
  exit.i
.code writes 0
  push.d 7
  conv.d.v
  pop.v.v local.n
  call.i @@live@@ 0
  pop.v.v global.during
  push.v local.n
  pop.v.v global.read
  exit.i
.code declares 0 1
  call.i @@live@@ 0
  pop.v.v global.during
  exit.i
.code keeps 0 0 1
  call.i @@live@@ 0
  pop.v.v global.during
  exit.i
)");
  ASSERT_TRUE(p.ok());
  const struct {
    const char* code;
    int during;   // objects live while it runs, over those before
    int after;    // and once it has ended
  } cases[] = {{"none", 0, 0}, {"writes", 1, 0}, {"declares", 1, 0}, {"keeps", 1, 1}};
  // The expected counts are offsets, because "keeps" leaves an object behind and shifts the
  // absolute number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Taken anew for each case, just before its run.
    const int32_t before = GC_LiveCount();
    p.Run(c.code, self);
    EXPECT_EQ(Global("during"), before + c.during);
    EXPECT_EQ(GC_LiveCount(), before + c.after);
  }
  // Written before the builtin call and read after it, so the object made on the first write kept
  // its value across a call.
  EXPECT_EQ(Global("read"), 7.0);
}

// While the profiler runs, a bytecode call is a section of its code and a builtin call one
// of its index, each popped when it ends, also when a throw leaves it.
TEST_F(VmCalls, CallsAreProfilerSectionsWhileItRuns) {
  Exception_InstallErrorHook();
  Exception_SetScriptsCanCatch(true);
  VmProgram p(R"(
.code t 0
  push.d 2
  conv.d.v
  call.i u 1
  popz.v
  call.i thrower 0
  popz.v
  exit.i
.code u 1
  push.v argument[0]
  push.d 3
  conv.d.v
  call.i test_add 2
  ret.v
.code thrower 0
  push.d 1
  conv.d.v
  call.i @@throw@@ 1
  ret.v
)");
  ASSERT_TRUE(p.ok());
  // Static because the hooks are plain functions without captures; cleared since it would keep its
  // lines if the test ran again.
  static std::vector<std::string> s_log;
  s_log.clear();
  const ProfilerCalls saved = g_ProfilerCalls;
  g_ProfilerCalls.push = [](int32_t kind, int32_t id) { s_log.push_back("push " + std::to_string(kind) + ":" + std::to_string(id)); };
  g_ProfilerCalls.pop = [] { s_log.push_back("pop"); };
  g_ProfilerActive = true;
  // Restoring in a destructor puts the hooks back and the flag off on every way out, also when an
  // ASSERT returns early.
  struct Restore {
    ProfilerCalls calls;
    ~Restore() {
      g_ProfilerCalls = calls;
      g_ProfilerActive = false;
    }
  } restore{saved};
  EXPECT_THROW(p.Run("t", self), KvTQLException);
  int add = -1, raise = -1;
  ASSERT_TRUE(Function_Find("test_add", &add));
  ASSERT_TRUE(Function_Find("@@throw@@", &raise));
  // Sections carry the code's index, taken from the program rather than written out.
  const std::string u = std::to_string(p.Code("u")->index), thrower = std::to_string(p.Code("thrower")->index);
  // Kind 1 is bytecode and kind 0 a builtin. u and test_add open and close nested; the last two
  // pops are those of @@throw@@ and thrower, made while the exception leaves them.
  const std::vector<std::string> want = {"push 1:" + u, "push 0:" + std::to_string(add), "pop", "pop",
                                         "push 1:" + thrower, "push 0:" + std::to_string(raise), "pop", "pop"};
  EXPECT_EQ(s_log, want);
}

// With no hook set, the throw comes out of Run as a C++ exception that carries the script's value.
// The text argument gives the abandoned run a counted value to hold.
TEST_F(VmCalls, UncaughtThrowLeavesTheInterpreterAsAScriptException) {
  Exception_InstallErrorHook();
  Exception_SetScriptsCanCatch(true);
  VmProgram p(".code t 1\n  push.d 8\n  conv.d.v\n  call.i @@throw@@ 1\n  ret.v\n");
  ASSERT_TRUE(p.ok());
  // Written as a try block, not EXPECT_THROW, because the value inside the exception is checked
  // too.
  try {
    p.Run("t", self, {kv::Value("argument text")});
    FAIL() << "no exception";
  } catch (const KvTQLException& e) {
    EXPECT_EQ(RValue_ToReal(&e.Value()), 8.0);
  }
}

// The body logs builtin.id, which follows the current self, so the log is the order of the visits.
// popenv goes back to body while instances are left and then restores the self from before the
// loop, which the last log line shows.
TEST_F(VmCalls, WithVisitsFourInstancesLastCollectedFirst) {
  std::vector<TestInstance*> others;
  for (int i = 0; i < 4; ++i) others.push_back(TestWorld_Add(kObjOther));
  VmProgram p(R"(
.code t 0
  push.i 1
  pushenv done
body:
  push.v builtin.id
  call.i test_log 1
  popz.v
done:
  popenv body
  push.v builtin.id
  call.i test_log 1
  popz.v
  exit.i
)");
  ASSERT_TRUE(p.ok());
  p.Run("t", self);
  std::vector<std::string> want;
  // Built from the last instance added to the first, the reverse of how they were created.
  for (int i = 3; i >= 0; --i) want.push_back(std::to_string(others[static_cast<size_t>(i)]->id));
  want.push_back(std::to_string(self->id));  // self is back after the loop
  EXPECT_EQ(TestGame_Log(), want);
}

// With nothing to visit, pushenv jumps to done, which is the popenv itself; that must end the
// empty loop without going back to body.
TEST_F(VmCalls, WithOverNooneSkipsTheBody) {
  VmProgram p(".code t 0\n  push.i -4\n  pushenv done\nbody:\n  push.d 1\n  conv.d.v\n  pop.v.v global.ran\ndone:\n  popenv body\n  exit.i\n");
  ASSERT_TRUE(p.ok());
  p.Run("t", self);
  // -1 means that the global was not set, so the body did not run even once.
  EXPECT_EQ(Global("ran"), -1.0);
}

// Control goes from C++ into bytecode, from there into the compiled tql_Script_add, and back the
// same way with a result at each step: (20 + 1) * 2 = 42.
TEST_F(VmCalls, CompiledCodeCallsABytecodeMethodWhichCallsCompiledCodeBack) {
  VmProgram p(R"(
.code twice_add 2
  push.v argument[1]
  push.v argument[0]
  call.i tql_Script_add 2
  push.d 2
  mul.d.v
  ret.v
)");
  ASSERT_TRUE(p.ok());
  kv::Value method;
  // The base id with nothing added is the first .code block, twice_add.
  Method_CreateFromFunctionId(&method, kScriptIdBase + kVmScriptBase);
  kv::Value a(20), b(1);
  // Method_Call takes an array of pointers to the arguments, not an array of values.
  RValue* args[] = {&a, &b};
  kv::Value result;
  Method_Call(self, self, &result, 2, &method, args);
  EXPECT_EQ(result.Real(), 42.0);
}

// new Point(1, 2) through the construction builtin with the script's id; a script without
// the constructor mark is refused.
const char* kConstruct = R"(
.code make 1
  push.d 2
  conv.d.v
  push.d 1
  conv.d.v
  push.v argument[0]
  call.i @@NewTQLObject@@ 3
  ret.v
.code tql_Script_Point 2 0 4
  push.v argument[0]
  pop.v.v self.x
  push.v argument[1]
  pop.v.v self.y
  exit.i
.code plain 2
  exit.i
)";

// make passes the id it was given, then 1 and 2, to the construction builtin. Point has 4 as its
// flags, the constructor mark, and plain has none, so the same call must build a struct from one
// and raise an error for the other. The services are replaced so that the names and the prototype
// come from this test.
TEST_F(VmCalls, NewOnABytecodeConstructorMakesANamedStructWithTheScriptsPrototype) {
  int index;
  if (!Function_Find("@@NewTQLObject@@", &index)) Function_Add("@@NewTQLObject@@", F_NewTQLObject, -1);
  VmProgram p(kConstruct);
  ASSERT_TRUE(p.ok());
  // Static so that the lookup lambda below, which captures nothing, can reach it.
  static KvObjectBase* s_proto;
  s_proto = JS_NewStruct();
  // Only a C++ pointer names this struct, which the collector does not see; as a root it stays
  // alive.
  GC_AddRootObject(s_proto);
  ScriptObjectServices savedServices = g_ScriptObjectServices;
  g_ScriptObjectServices.scriptCodeName = [](int32_t index) -> const char* {
    static const char* const kNames[] = {"make", "tql_Script_Point", "plain"};
    // Script indexes start at kVmScriptBase, so the difference is the place in the list of names;
    // anything outside the three blocks gets null.
    int i = index - kVmScriptBase;
    return i >= 0 && i < 3 ? kNames[i] : nullptr;
  };
  g_ScriptObjectServices.makeMethod = [](RValue* out, int32_t id) {
    Method_CreateFromFunctionId(out, id);
    return true;
  };
  g_FunctionLookup.scriptMethodObject = [](int index) -> KvObjectBase* {
    return index == kVmScriptBase + 1 ? s_proto : nullptr;
  };
  // An empty global struct takes the place of the real one, so a "Point" found in it later was put
  // there by the construction.
  KvObjectBase* savedGlobal = ScriptObject_GetGlobal();
  KvObjectBase* global = JS_NewStruct();
  GC_AddRootObject(global);
  ScriptObject_SetGlobal(global);
  // Methods cached earlier were resolved with the former services and global, so they are dropped
  // here and again after the old ones return.
  Code_ResetMethodCaches();
  const int pointId = kScriptIdBase + kVmScriptBase + 1, plainId = kScriptIdBase + kVmScriptBase + 2;

  TestGameErrorCapture firstCapture;
  kv::Value made;
  try {
    made = p.Run("make", self, {kv::Value(pointId)});
  } catch (const TestGameError& e) {
    FAIL() << e.message;
  }
  ASSERT_EQ(made.Kind(), VALUE_OBJECT);
  KvObjectBase* o = made.pObj;
  EXPECT_STREQ(o->m_className, "tql_Script_Point");
  EXPECT_EQ(o->m_prototype, s_proto);
  // The prototype was made without a name; the construction gives it the script's name as well.
  EXPECT_STREQ(s_proto->m_className, "tql_Script_Point");
  kv::Value x, y;
  Variable_GetValue(o, Variable_Global_Register("x"), ARRAY_INDEX_NO_INDEX, &x, false, false);
  Variable_GetValue(o, Variable_Global_Register("y"), ARRAY_INDEX_NO_INDEX, &y, false, false);
  EXPECT_EQ(x.Real(), 1.0);
  EXPECT_EQ(y.Real(), 2.0);
  // The constructor stored in the global struct under the script's name answers instanceof.
  RValue* ctor = ScriptObject_GetGlobal()->FindMember("Point");
  // The member is stored under the name without its tql_Script_ prefix.
  ASSERT_NE(ctor, nullptr);
  EXPECT_TRUE(JS_InstanceOf(ctor, &made));

  TestGameErrorCapture capture;
  try {
    p.Run("make", self, {kv::Value(plainId)});
    // ADD_FAILURE does not return from the test, so the services and the global below are still
    // put back.
    ADD_FAILURE() << "a script without the constructor mark was constructed";
  } catch (const TestGameError& e) {
    EXPECT_NE(e.message.find("target function for 'new' must be a constructor"), std::string::npos) << e.message;
  }
  g_ScriptObjectServices = savedServices;
  ScriptObject_SetGlobal(savedGlobal);
  Code_ResetMethodCaches();
}

// The builtin walks the call stack from its head through the previous links. It should find its
// own record first, then the one that the test has linked in as the compiled caller.
TEST_F(VmCalls, BuiltinsCalledFromBytecodeStandOnTheCallStack) {
  static std::vector<std::string> s_seen;
  s_seen.clear();
  int index;
  if (!Function_Find("probe_stack", &index))
    Function_Add("probe_stack", [](RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {
      // Each record is copied into a string, since the builtin's own is popped when the call ends.
      for (const CallStackFrame* f = g_CallStackHead; f; f = f->previous)
        s_seen.push_back(std::string(f->name) + ":" + std::to_string(f->line));
    }, 0);
  VmProgram p(".code t 0\ncall.i probe_stack 0\npopz.v\nexit.i\n");
  ASSERT_TRUE(p.ok());
  CallStackFrame* saved = g_CallStackHead;
  // This record lives on the test's C++ stack, so the head must be set back before it goes out of
  // scope.
  CallStackFrame caller{saved, "tql_Script_caller", 6};
  g_CallStackHead = &caller;
  p.Run("t", self);
  g_CallStackHead = saved;
  // Older records may follow these two, so only a minimum is asked for; it also guards the two
  // index reads below.
  ASSERT_GE(s_seen.size(), 2u);
  EXPECT_EQ(s_seen[0], "probe_stack:-1");  // the builtin's record, without a line
  EXPECT_EQ(s_seen[1], "tql_Script_caller:6");
  EXPECT_EQ(g_CallStackHead, saved);  // popped after the call
}

}  // namespace
