// The script object model: structs, function objects and their calls with a bound self,
// accessor and property objects, the shared "Object" and "Function" prototypes, the
// property protocol (get, put, define, delete with member flags), `new`, `instanceof`,
// the text and JSON forms of a struct, and the engine-internal "@@" builtins.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"

struct json_object;

// Installs the object model into the object base, the collector and the value record.
void ScriptObject_Init();

// ---- shared objects ---------------------------------------------------------------------
KvObjectBase* JS_GetObjectPrototype();    // made on first use
KvObjectBase* JS_CreateObjectPrototype();
KvObjectBase* Method_GetPrototype();      // the "[[Method]]" prototype of method objects
void ScriptObject_SetGlobal(KvObjectBase* global);
KvObjectBase* ScriptObject_GetGlobal();
void ScriptObject_ForgetShared();         // collector shutdown

// ---- making objects -----------------------------------------------------------------------
void JS_NewObject(RValue* result);
KvObjectBase* JS_NewStruct();
CScriptRef* JS_CreateNativeFunction(BuiltinFunction fn, int paramCount, bool constructible);
// A method value over a compiled script function; boundSelf may be null (unbound).
CScriptRef* Method_CreateCompiled(CompiledScriptFunction fn, KvObjectBase* boundSelf, int paramCount,
                                  bool constructor, KvObjectBase* constructPrototype);
// A new method object like source (function, scope, members) bound to boundSelf instead.
CScriptRef* Method_CopyBound(const CScriptRef* source, KvObjectBase* boundSelf);
// Property object (kind 4): target, getter and setter as pointer values in slots 0..2.
KvObjectBase* Property_Create(KvObjectBase* target, BuiltinFunction getter, BuiltinFunction setter);
// A property that also takes element reads and writes (ClassPropertyEntry::indexed).
KvObjectBase* Property_CreateIndexed(KvObjectBase* target, BuiltinFunction getter, BuiltinFunction setter);
// Accessor object (kind 2): getter in slot 0, setter in slot 1.
KvObjectBase* Accessor_Create(const RValue* getter, const RValue* setter);

// ---- calls ----------------------------------------------------------------------------------
enum : int { CALL_DONE = 0, CALL_NOT_FUNCTION = 1, CALL_UNWINDING = 2 };
int ScriptRef_Call(KvObjectBase* self, KvObjectBase* other, RValue* result, CScriptRef* fn, int argc,
                   RValue* args);
int Method_CallValue(KvObjectBase* self, RValue* result, const RValue* fn, int argc, RValue* args);
int Method_CallValueSelfOther(KvObjectBase* self, KvObjectBase* other, RValue* result, const RValue* fn,
                              int argc, RValue* args);
void Accessor_CallGetter(KvObjectBase* obj, RValue* result, const RValue* property);
void Accessor_CallSetter(KvObjectBase* obj, const RValue* value, const RValue* property);

// ---- property protocol ------------------------------------------------------------------------
void JS_DefaultGetOwnProperty(KvObjectBase* obj, RValue* out, const char* name);
int JS_DefaultDefineOwnProperty(KvObjectBase* obj, const char* name, RValue* value, bool strict);
void JS_DefaultDeleteProperty(KvObjectBase* obj, RValue* result, const char* name, bool strict);
void JS_GetProperty(KvObjectBase* obj, RValue* out, const char* name);       // borrowed view
void JS_GetOwnProperty(KvObjectBase* obj, RValue* out, const char* name);    // borrowed view
void JS_GetPropertyValue(KvObjectBase* obj, RValue* out, const char* name);  // owned copy
bool JS_HasProperty(KvObjectBase* obj, const char* name);
void JS_Put(KvObjectBase* obj, const RValue* value, const char* name, bool strict);
int JS_DefineOwnProperty(KvObjectBase* obj, const char* name, RValue* value, bool strict);
void JS_DeleteProperty(KvObjectBase* obj, RValue* result, const char* name, bool strict);

// ---- text and JSON --------------------------------------------------------------------------
// "{ name : value, ... }" as a memory-manager block the caller frees.
char* Struct_ToText(KvObjectBase* obj);
json_object* Struct_ToJson(KvObjectBase* obj);  // the caller owns the result

// ---- construction and instanceof -------------------------------------------------------------
int JS_HasInstancePrototypeChain(KvObjectBase* fn, const RValue* value);
bool JS_InstanceOf(const RValue* rhs, const RValue* lhs);

// ---- internal builtins -----------------------------------------------------------------------
using BuiltinRegistrar = void (*)(const char* name, BuiltinFunction fn, int argumentCount, bool flag);
void JS_RegisterInternalBuiltins(BuiltinRegistrar add);
void F_NewTQLObject(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_NewTQLArray(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_This(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_Global(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_Print(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_Fail(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_TypeOf(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_New(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_Delete(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_InstanceOf(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_Null(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_NullObject(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_Other(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_GetInstance(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_NewObject(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_NewProperty(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_CopyStatic(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_ObjectToString(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);

// What later areas supply (scripts, instances, code objects); all may stay null.
struct ScriptObjectServices {
  // First instance of a target (-1 self, -2 other, -3 all, object index, instance id).
  KvObjectBase* (*instanceFirstOfTarget)(KvObjectBase* self, KvObjectBase* other, int32_t target) = nullptr;
  // Code-table name of script `index` ("tql_Script_<name>"), null when there is none.
  const char* (*scriptCodeName)(int32_t index) = nullptr;
  // The function object of script `index`'s code, null when it has none yet.
  KvObjectBase* (*scriptFunctionObject)(int32_t index) = nullptr;
  // A method value for a function index (builtin, or 100000 + script) with self undefined.
  bool (*makeMethod)(RValue* out, int32_t functionIndex) = nullptr;
  int32_t (*builtinCount)() = nullptr;
  // Runs a bytecode script record (a method's m_script) with the arguments in place.
  void (*runBytecode)(void* script, KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                      RValue* args) = nullptr;
};
extern ScriptObjectServices g_ScriptObjectServices;
