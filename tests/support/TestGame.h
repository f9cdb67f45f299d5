// A small hand-written compiled game for tests: a few scripts, object events and a room
// creation code in the three calling conventions, its builtins and built-in variables,
// and a minimal world of test instances that serves the instance lookups of the runtime.
//
// Typical use:
//   TestGame_Start();                        // fresh tables, builtins, link, global object
//   TestInstance* a = TestWorld_Add(kObjCounter);
//   Code_Run(a, a, code, &result, 0); ...
//   TestGame_Stop();
#pragma once
#include <string>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Code_Authoring.h"
#include "Files/Code/KvObject.h"

// Object indexes of the test game.
constexpr int kObjCounter = 0;
constexpr int kObjOther = 1;
constexpr int kObjEmpty = 2;  // an object without instances

// ---- the compiled game --------------------------------------------------------------------
const CompiledGameDescriptor& TestGame_Descriptor();
// Resets every runtime table, registers the test builtins and built-in variables, links the
// descriptor, makes the global object and installs the test world. Returns the number of
// names that did not resolve (0).
int TestGame_Start();
void TestGame_Stop();
// Code-table index of a code name, -1 when none.
int TestGame_CodeIndex(const char* name);
// Texts that the builtin test_log received, in order.
std::vector<std::string>& TestGame_Log();

// Name references of the test game (resolved by TestGame_Start).
KV_EXTERN_VAR(score);  // global
KV_EXTERN_VAR(lives);  // global
KV_EXTERN_VAR(hp);
KV_EXTERN_VAR(seen);
KV_EXTERN_VAR(px);
KV_EXTERN_VAR(py);
KV_EXTERN_VAR(x);      // built-in instance variable
KV_EXTERN_VAR(id);     // built-in, read-only
KV_EXTERN_FUNC(test_add);
KV_EXTERN_FUNC(test_fail);
KV_EXTERN_FUNC(test_log);
KV_EXTERN_FUNC(tql_Script_add);

// Compiled functions of the test game.
RValue* tql_Script_add(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue** args);
RValue* tql_Script_second(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue** args);
RValue* tql_Script_level1(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue** args);
RValue* tql_Script_count_all(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue** args);
RValue* tql_Script_make_point(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue** args);
RValue* tql_Script_sum_list(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue** args);
// Builds a map holding a list, writes its ds text into a buffer and saves it asynchronously
// under the given name; returns the request id.
RValue* tql_Script_ds_probe(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue** args);
RValue* tql_Script_game_init(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue** args);
void tql_Object_obj_counter_Create_0(KvObjectBase* self, KvObjectBase* other);
void tql_Object_obj_counter_Step_0(KvObjectBase* self, KvObjectBase* other);
void tql_RoomCC_rm_test_0_Create(KvObjectBase* self, KvObjectBase* other);

// ---- the test world --------------------------------------------------------------------------
// A minimal instance: an object of kind 1 with an id, an object index, x and flags.
class TestInstance : public KvObjectBase {
 public:
  TestInstance(int id, int objectIndex);
  int id;
  int objectIndex;
  double x = 0;
  bool deleted = false;
  bool deactivated = false;
};

// Instances are kept in creation order (the room's list) and freed by TestWorld_Clear.
TestInstance* TestWorld_Add(int objectIndex);
void TestWorld_Destroy(TestInstance* instance);  // marks it deleted (stays in the list)
// Puts an instance on the object-change queue too; object walks visit the queue after the list.
void TestWorld_Queue(TestInstance* instance);
void TestWorld_Clear();
// With `hasRoom` false the room walks report that there is no current room.
void TestWorld_SetHasRoom(bool hasRoom);
void TestWorld_Install();

// ---- errors ----------------------------------------------------------------------------------
// While alive, every raised error is thrown as a TestGameError carrying the message and
// the compiled call stack at the moment of raising (innermost first).
struct TestGameError {
  std::string message;
  std::string callStack;
};
class TestGameErrorCapture {
 public:
  TestGameErrorCapture();
  ~TestGameErrorCapture();

 private:
  ErrorHooks m_saved;
};
