// The test game: scripts, events and room creation code written with the authoring layer,
// as the compiler would emit them from the scripts quoted above each one.
#include "tests/support/TestGame.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Variable/Variable_Names.h"

// ---- name references ----------------------------------------------------------------------------
KV_VAR(score);
KV_VAR(lives);
KV_VAR(hp);
KV_VAR(seen);
KV_VAR(px);
KV_VAR(py);
KV_VAR(x);
KV_VAR(id);
KV_FUNC(test_add);
KV_FUNC(test_fail);
KV_FUNC(test_log);
KV_FUNC(tql_Script_add);
KV_FUNC(ds_map_create);
KV_FUNC(ds_list_create);
KV_FUNC(ds_list_add);
KV_FUNC(ds_map_add_list);
KV_FUNC(ds_map_write);
KV_FUNC(buffer_create);
KV_FUNC(buffer_write);
KV_FUNC(buffer_save_async);

// ---- scripts ------------------------------------------------------------------------------------------
// function add(a, b) { return a + b; }
KV_SCRIPT(add) {
  KV_LINE(1);
  ctx.Return(ctx.Arg(0) + ctx.Arg(1));
}

// function second(a, b) { return b; }
KV_SCRIPT(second) {
  KV_LINE(1);
  ctx.Return(ctx.Arg(1));
}

// function level3() { test_fail("deep failure"); }
KV_SCRIPT(level3) {
  // The three nested scripts give line numbers of their own, 30 here, 20 in level2 and 10 in
  // level1, so their frames can be told apart in a call stack.
  KV_LINE(30);
  kv::Call(kvf_test_fail, ctx, "deep failure");
}
// function level2() { level3(); }
KV_SCRIPT(level2) {
  KV_LINE(20);
  kv::CallScript(tql_Script_level3, ctx);
}
// function level1() { level2(); }
KV_SCRIPT(level1) {
  KV_LINE(10);
  kv::CallScript(tql_Script_level2, ctx);
}

// function count_all(target) { var n = 0; with (target) { n += 1; seen += 1; test_log(id); } return n; }
KV_SCRIPT(count_all) {
  KV_LINE(1);
  kv::Value n = 0;
  KV_LINE(2);
  KV_WITH(ctx, ctx.Arg(0)) {
    KV_LINE(3);
    n += 1;
    // ctx stands for the visited instance here, so seen is counted on that instance, while n is a
    // C++ local that adds up over the whole loop.
    ctx[kvv_seen] += 1;
    kv::Call(kvf_test_log, ctx, ctx[kvv_id]);
  }
  KV_LINE(5);
  ctx.Return(n);
}

// function make_point(x, y) { return { px: x, py: y }; }
KV_SCRIPT(make_point) {
  KV_LINE(1);
  ctx.Return(kv::Struct({{kvv_px, ctx.Arg(0)}, {kvv_py, ctx.Arg(1)}}));
}

// function sum_list(a) { var l = [a, a + 1, a + 2]; return l[0] + l[1] + l[2]; }
KV_SCRIPT(sum_list) {
  KV_LINE(1);
  kv::Value a = ctx.Arg(0);
  // With a = 5 the array is 5, 6, 7 and the script returns 18.
  kv::Value l = kv::Array({a, a + 1, a + 2});
  KV_LINE(2);
  kv::Value sum = *RValue_GetArrayElement(&l, 0);
  sum += *RValue_GetArrayElement(&l, 1);
  sum += *RValue_GetArrayElement(&l, 2);
  ctx.Return(sum);
}

// function ds_probe(name) {
//   var m = ds_map_create(); var l = ds_list_create(); ds_list_add(l, 1, "two");
//   ds_map_add_list(m, "list", l);
//   var b = buffer_create(0, buffer_grow, 1); buffer_write(b, buffer_text, ds_map_write(m));
//   return buffer_save_async(b, name, 0, -1);
// }
KV_SCRIPT(ds_probe) {
  KV_LINE(1);
  kv::Value m = kv::Call(kvf_ds_map_create, ctx);
  kv::Value l = kv::Call(kvf_ds_list_create, ctx);
  kv::Call(kvf_ds_list_add, ctx, l, 1, "two");
  KV_LINE(2);
  kv::Call(kvf_ds_map_add_list, ctx, m, "list", l);
  KV_LINE(3);
  // The script's constants arrive as plain numbers: the second argument 1 is buffer_grow, and 13
  // in the next call is buffer_text.
  kv::Value b = kv::Call(kvf_buffer_create, ctx, 0, 1, 1);
  kv::Call(kvf_buffer_write, ctx, b, 13, kv::Call(kvf_ds_map_write, ctx, m));
  KV_LINE(4);
  ctx.Return(kv::Call(kvf_buffer_save_async, ctx, b, ctx.Arg(0), 0, -1));
}

// ---- events -------------------------------------------------------------------------------------------
// function game_init() { global.score = 0; global.lives = 3; }
KV_SCRIPT(game_init) {
  KV_LINE(1);
  kv::Global(kvv_score) = 0;
  KV_LINE(2);
  kv::Global(kvv_lives) = 3;
}

// obj_counter Create: hp = 3; seen = 0; x = 16; global.score += hp;
KV_EVENT(obj_counter, Create, 0) {
  KV_LINE(1);
  ctx[kvv_hp] = 3;
  ctx[kvv_seen] = 0;
  KV_LINE(2);
  ctx[kvv_x] = 16;
  KV_LINE(3);
  kv::Global(kvv_score) += ctx[kvv_hp];
}

// obj_counter Step: with (all) seen += 1; hp -= 1; if (hp <= 0) test_log("dead");
KV_EVENT(obj_counter, Step, 0) {
  KV_LINE(1);
  // -3 is the script's all, which includes the stepping instance itself. With two active counters,
  // one Step of each raises seen by 2 on both.
  KV_WITH(ctx, -3) { ctx[kvv_seen] += 1; }
  KV_LINE(2);
  ctx[kvv_hp] -= 1;
  KV_LINE(3);
  // From hp 3 the third Step is the first to log, and later ones log again as hp goes on falling.
  if (ctx[kvv_hp] <= 0) kv::Call(kvf_test_log, ctx, kv::Value::Literal("dead"));
}

// room rm_test, instance 0: hp = 10;
KV_ROOM_CC(rm_test, 0) {
  KV_LINE(1);
  // Run after Create, this replaces hp 3 with 10 but leaves the 3 already added to the score.
  ctx[kvv_hp] = 10;
}

// ---- the descriptor ---------------------------------------------------------------------------------
namespace {
// An entry's position is its code index, its script index and its offset from kScriptIdBase, so
// moving one changes the numbers the lookups below return. The table is not const because
// ResetReferences writes each entry's reference.
CompiledFunctionEntry g_CodeTable[] = {
    KV_CODE_SCRIPT(add),        KV_CODE_SCRIPT(second),         KV_CODE_SCRIPT(level1),
    KV_CODE_SCRIPT(level2),     KV_CODE_SCRIPT(level3),         KV_CODE_SCRIPT(count_all),
    KV_CODE_SCRIPT(make_point), KV_CODE_SCRIPT(sum_list),       KV_CODE_SCRIPT(game_init),     KV_CODE_EVENT(obj_counter, Create, 0),
    KV_CODE_EVENT(obj_counter, Step, 0), KV_CODE_ROOM_CC(rm_test, 0),  KV_CODE_SCRIPT(ds_probe),
};
constexpr int kCodeCount = static_cast<int>(sizeof g_CodeTable / sizeof g_CodeTable[0]);
NameRefEntry g_CodeRefs[kCodeCount];  // each entry's own reference

// Globals first, as the compiler lists them.
NameRefEntry* g_VariableRefs[] = {&kvv_score, &kvv_lives, &kvv_hp, &kvv_seen, &kvv_px,
                                  &kvv_py,    &kvv_x,     &kvv_id,  nullptr};
// Must match the number of globals at the head of g_VariableRefs, here score and lives.
constexpr int kGlobalCount = 2;
NameRefEntry* g_FunctionRefs[] = {&kvf_test_add,        &kvf_test_fail,       &kvf_test_log,        &kvf_tql_Script_add,
                                  &kvf_ds_map_create,   &kvf_ds_list_create,  &kvf_ds_list_add,     &kvf_ds_map_add_list,
                                  &kvf_ds_map_write,    &kvf_buffer_create,   &kvf_buffer_write,    &kvf_buffer_save_async,
                                  nullptr};

CompiledGameDescriptor g_Descriptor = {
    nullptr, 0, kGlobalCount, 64, kCodeCount, g_VariableRefs, g_FunctionRefs, g_CodeTable, &g_CallStackHead,
};

std::vector<std::string> g_Log;

bool IsScriptEntry(int i) { return std::strncmp(g_CodeTable[i].name, "tql_Script_", 11) == 0; }

// Script records of the test game: every "tql_Script_" entry, its code index as index.
int ScriptFindByName(const char* name) {
  for (int i = kCodeCount - 1; i >= 0; --i)
    if (IsScriptEntry(i) && std::strcmp(g_CodeTable[i].name, name) == 0) return i;
  return -1;
}
// The range test comes first so that IsScriptEntry never reads outside the table; an event's index
// is in range yet gives false.
bool ScriptExists(int index) { return index >= 0 && index < kCodeCount && IsScriptEntry(index); }
CompiledScriptFunction ScriptCompiled(int index) {
  return ScriptExists(index) ? reinterpret_cast<CompiledScriptFunction>(g_CodeTable[index].function) : nullptr;
}
int ScriptIndexOf(CompiledScriptFunction fn) {
  for (int i = 0; i < kCodeCount; ++i)
    if (ScriptCompiled(i) == fn) return i;
  return -1;
}

// ---- builtins ----
void F_TestAdd(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, Arg_GetReal(args, 0) + Arg_GetReal(args, 1));
}
void F_TestInt(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, Arg_GetInt32(args, 0));
}
void F_TestFail(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  // The text goes through "%s", so a percent sign in it is printed and not read as a format.
  Error_Raise("%s", argc > 0 ? Arg_GetString(args, 0) : "failed");
}
void F_TestLog(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  g_Log.emplace_back(argc > 0 ? Arg_GetString(args, 0) : "");
}

// ---- built-in variables ----
TestInstance* AsTest(KvObjectBase* o) {
  // The cast relies on TestInstance being the sole type that carries OBJECT_KIND_INSTANCE in the
  // test game; null and other kinds give nullptr.
  return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<TestInstance*>(o) : nullptr;
}
// Returns false and leaves v alone when self is no test instance; the other accessors that need an
// instance do the same.
bool GetX(KvObjectBase* self, int, RValue* v) {
  TestInstance* t = AsTest(self);
  if (!t) return false;
  RValue_SetReal(v, t->x);
  return true;
}
bool SetX(KvObjectBase* self, int, RValue* v) {
  TestInstance* t = AsTest(self);
  if (!t) return false;
  t->x = RValue_ToReal(v);
  return true;
}
bool GetId(KvObjectBase* self, int, RValue* v) {
  TestInstance* t = AsTest(self);
  if (!t) return false;
  RValue_SetReal(v, t->id);
  return true;
}
// Needs no self, so it also reads 42 outside an instance.
bool GetTestClock(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, 42);
  return true;
}

// ---- world ----
std::vector<TestInstance*> g_World;
// Holds borrowed pointers: TestWorld_Clear drops them without deleting, and WalkObject is the only
// walk that visits them.
std::vector<TestInstance*> g_Queue;
bool g_HasRoom = true;
int g_NextId = 100000;

// A deactivated instance fails here but passes ActiveById, so it still counts as active when
// addressed by id.
bool Active(KvObjectBase* o) {
  TestInstance* t = AsTest(o);
  return t && !t->deleted && !t->deactivated;
}
bool ActiveById(KvObjectBase* o) {
  TestInstance* t = AsTest(o);
  return t && !t->deleted;
}
// False means there is no room, not that the walk was cut short; a visitor that stops early still
// gives true. Deleted instances are visited too, as filtering is left to the active checks.
bool WalkRoom(InstanceVisitor visit, void* ctx) {
  if (!g_HasRoom) return false;
  for (TestInstance* t : g_World)
    if (!visit(t, ctx)) break;
  return true;
}
void WalkObject(int32_t objectIndex, bool, InstanceVisitor visit, void* ctx) {
  for (TestInstance* t : g_World)
    if (t->objectIndex == objectIndex && !visit(t, ctx)) return;
  for (TestInstance* t : g_Queue)
    if (t->objectIndex == objectIndex && !visit(t, ctx)) return;
}
// Finds a destroyed instance too until TestWorld_Clear frees it, but not one that is only queued.
KvObjectBase* FindById(int32_t id) {
  for (TestInstance* t : g_World)
    if (t->id == id) return t;
  return nullptr;
}
int32_t InstanceId(KvObjectBase* o) {
  TestInstance* t = AsTest(o);
  return t ? t->id : -4;
}
const char* ObjectName(int32_t index) {
  switch (index) {
    case kObjCounter: return "obj_counter";
    case kObjOther: return "obj_other";
    case kObjEmpty: return "obj_empty";
    default: return nullptr;
  }
}
const char* InstanceObjectName(KvObjectBase* o) {
  TestInstance* t = AsTest(o);
  return t ? ObjectName(t->objectIndex) : nullptr;
}

// Clears ids left by an earlier start and ties every table entry to its own reference, so entry 5
// gets the id kScriptIdBase + 5. TestGame_Start calls it before linking.
void ResetReferences() {
  for (NameRefEntry** p = g_VariableRefs; *p; ++p) (*p)->id = -1;
  for (NameRefEntry** p = g_FunctionRefs; *p; ++p) (*p)->id = 0;
  for (int i = 0; i < kCodeCount; ++i) {
    g_CodeRefs[i] = {g_CodeTable[i].name, kScriptIdBase + i, 0};
    g_CodeTable[i].reference = &g_CodeRefs[i];
  }
}
}  // namespace

TestInstance::TestInstance(int instanceId, int object) : KvObjectBase(0, VALUE_UNSET), id(instanceId), objectIndex(object) {
  m_kind = OBJECT_KIND_INSTANCE;
}

TestInstance* TestWorld_Add(int objectIndex) {
  // Ids run from 100000 upward in order of creation and restart there after TestWorld_Clear.
  auto* t = new TestInstance(g_NextId++, objectIndex);
  g_World.push_back(t);
  return t;
}
// Only marks the instance; the memory stays valid until TestWorld_Clear, so a walk under way is
// not left with a dangling pointer.
void TestWorld_Destroy(TestInstance* instance) { instance->deleted = true; }
void TestWorld_Queue(TestInstance* instance) { g_Queue.push_back(instance); }
void TestWorld_Clear() {
  for (TestInstance* t : g_World) delete t;
  g_World.clear();
  g_Queue.clear();
  g_NextId = 100000;
  g_HasRoom = true;
}
void TestWorld_SetHasRoom(bool hasRoom) { g_HasRoom = hasRoom; }
void TestWorld_Install() {
  InstanceServices s;
  s.walkRoom = WalkRoom;
  s.walkObject = WalkObject;
  s.findById = FindById;
  s.isActive = Active;
  s.isActiveById = ActiveById;
  s.instanceId = InstanceId;
  s.objectName = ObjectName;
  s.instanceObjectName = InstanceObjectName;
  g_InstanceServices = s;
}

const CompiledGameDescriptor& TestGame_Descriptor() { return g_Descriptor; }
std::vector<std::string>& TestGame_Log() { return g_Log; }

// Takes the full entry name and covers events and room code too, unlike ScriptFindByName; -1 when
// there is none.
int TestGame_CodeIndex(const char* name) {
  for (int i = 0; i < kCodeCount; ++i)
    if (std::strcmp(g_CodeTable[i].name, name) == 0) return i;
  return -1;
}

// TestGame_Start calls this first, so it also has to work when nothing was started.
void TestGame_Stop() {
  TestWorld_Clear();
  Code_FreeAll();
  Code_ResetMethodCaches();
  Function_FreeTable();
  Variable_BuiltIn_Clear();
  Variable_FreeNameTables();
  GC_Shutdown();
  GC_Reset();
  Variable_Global_SetObject(nullptr);
  g_FunctionLookup = FunctionLookupServices{};
  g_InstanceServices = InstanceServices{};
  g_Log.clear();
  Code_SetDescriptor(nullptr);
}

int TestGame_Start() {
  TestGame_Stop();
  ResetReferences();
  Function_Add("test_add", F_TestAdd, 2);
  Function_Add("test_int", F_TestInt, 1);
  Function_Add("test_fail", F_TestFail, 1);
  Function_Add("test_log", F_TestLog, 1);
  Function_Data_Structures_Init();
  Buffer_RegisterBuiltins();
  // x and id go before the instance end mark because their getters need an instance; test_clock
  // does not and goes after it.
  Variable_BuiltIn_Add("x", GetX, SetX);
  Variable_BuiltIn_Add("id", GetId, nullptr);
  Variable_BuiltIn_MarkInstanceEnd();
  Variable_BuiltIn_Add("test_clock", GetTestClock, nullptr);

  FunctionLookupServices f;
  f.scriptFindByName = ScriptFindByName;
  f.scriptExists = ScriptExists;
  f.scriptCompiled = ScriptCompiled;
  f.scriptIndexOf = ScriptIndexOf;
  g_FunctionLookup = f;

  Code_SetDescriptor(&g_Descriptor);
  // Builtins, variables and lookups are registered by now, so the names in the descriptor can be
  // resolved; the count of those that were not is the return value.
  int unresolved = Code_LinkDescriptor(g_Descriptor);
  KvObjectBase* global = Variable_Global_CreateObject(g_Descriptor.globalCount, g_Descriptor.instanceCount);
  GC_InitRoots(global);
  Variable_Global_InitFlags();
  for (int i = 0; i < kCodeCount; ++i) Code_Create(i, 0);
  TestWorld_Install();
  kv::Value ignored;
  // Writes the globals, so it has to follow Variable_Global_CreateObject; self and other are null
  // since no instance exists yet.
  tql_Script_game_init(nullptr, nullptr, &ignored, 0, nullptr);
  return unresolved;
}

namespace {
void ThrowTestError(const char* message, const char*) {
  char stack[2048];
  // Taken before the throw, because unwinding leaves the scripts the stack describes.
  Code_FormatCallStack(stack, sizeof stack, g_CallStackHead);
  throw TestGameError{message, stack};
}
}  // namespace

TestGameErrorCapture::TestGameErrorCapture() : m_saved(Error_GetHooks()) {
  // Changes one hook in a copy and keeps the rest. The destructor puts back the saved set, so
  // captures may nest as long as they end in reverse order.
  ErrorHooks h = m_saved;
  h.throwAsScriptException = ThrowTestError;
  Error_SetHooks(h);
  g_Error.suppressed = false;
}
TestGameErrorCapture::~TestGameErrorCapture() { Error_SetHooks(m_saved); }
