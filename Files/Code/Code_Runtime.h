// Entry points that compiled game functions call besides the value operations:
// method calls, the three steps of `with`, struct and method creation, script function
// objects, and the instance services those need from the instance area.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Compiled.h"

struct RValue;
class KvObjectBase;

// ---- instance services (installed by the instance area) -----------------------------------
// Visitors return false to stop the walk.
using InstanceVisitor = bool (*)(KvObjectBase* instance, void* ctx);
struct InstanceServices {
  // Current room's instance list in order; false when there is no current room.
  bool (*walkRoom)(InstanceVisitor visit, void* ctx) = nullptr;
  // Instances of an object index and its descendants: the object's instance list, then
  // the object-change queue, then the activation queue entries whose object chain holds
  // the index. `includeActivationQueue` false stops after the object-change queue.
  void (*walkObject)(int32_t objectIndex, bool includeActivationQueue, InstanceVisitor visit,
                     void* ctx) = nullptr;
  // Instance with this id (deactivated ones included), null when none.
  KvObjectBase* (*findById)(int32_t id) = nullptr;
  // None of the deleted, deactivated and rollback-deferred flags.
  bool (*isActive)(KvObjectBase* instance) = nullptr;
  // Neither deleted nor rollback-deferred (a deactivated instance is found by id).
  bool (*isActiveById)(KvObjectBase* instance) = nullptr;
  int32_t (*instanceId)(KvObjectBase* instance) = nullptr;
  // Object name of an index; null when no object has it.
  const char* (*objectName)(int32_t objectIndex) = nullptr;
  // Object name of an instance (for messages).
  const char* (*instanceObjectName)(KvObjectBase* instance) = nullptr;
};
extern InstanceServices g_InstanceServices;

// Object kinds read here (the object base owns the field).
bool Object_IsInstance(const KvObjectBase* object);
int Object_Kind(const KvObjectBase* object);

// ---- calls -----------------------------------------------------------------------------------
// Calls a method value (or a builtin/script number) with the compiled-script convention.
RValue* Method_Call(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                    const RValue* method, RValue** args);
bool Method_IsMethodValue(const RValue* v);
// A method object, or a number below the builtin count, or 100000+ naming a script.
bool RValue_IsCallable(const RValue* v);
// v becomes a new unbound method value for a builtin index or script id.
void Method_CreateFromFunctionId(RValue* v, int32_t id);

// ---- with ------------------------------------------------------------------------------------
struct WithState {
  KvObjectBase* savedSelf;
  KvObjectBase* savedOther;
  KvObjectBase** snapshot;  // null entry first; iteration runs backwards to it
  KvObjectBase** cursor;
};
int With_Begin(WithState* state, KvObjectBase** self, KvObjectBase** other, const RValue* target);
bool With_Next(WithState* state, KvObjectBase** self);
void With_End(WithState* state, KvObjectBase** self, KvObjectBase** other);
void WithIterator_Free(WithState* state);

// ---- structs and methods -------------------------------------------------------------------
void Struct_Create(RValue* v);
void Method_CreateUnbound(RValue* v);
void Method_Create(RValue* v, CompiledScriptFunction fn, KvObjectBase* boundSelf);
RValue* RValue_ConstructMethod(RValue* v, CompiledScriptFunction fn, KvObjectBase* boundSelf);
KvObjectBase* Script_GetMethodObject(int32_t id);
// Forgets the cached script lookups (game end, restart).
void Code_ResetMethodCaches();

// Member value of an object for a variable id (own, else prototype, else new own member),
// and the own member (made when missing). Compiled code reads and writes through these.
RValue* KvObjectBase_CallGetVarRef(KvObjectBase* object, int32_t id);
RValue* KvObjectBase_CallGetOwnVarRef(KvObjectBase* object, int32_t id);

// ---- smaller entry points --------------------------------------------------------------------
// Plain object for the locals of interpreted code (class "Locals").
KvObjectBase* VM_NewLocals(int n);
// Reads one typed operand of a packed operand area into out; returns the position after it.
// Types: 0 double, 1 float, 2 int32, 3 int64 (all as reals), 4 int32 as bool, 5 a whole value,
// 6 a string record pointer, 9 undefined (no bytes); other types read nothing.
const uint8_t* Value_FromPacked(RValue* out, int type, const uint8_t* position);
// "function", or "function <name>" when the method carries a name (its tag field).
void Method_ToString(RValue* result, KvObjectBase* method);
// Memory and debug output offered to extensions.
void* Mem_Alloc(size_t n);
void* Mem_ReAlloc(void* block, size_t n);
void Mem_Free(void* block);
void Code_DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
