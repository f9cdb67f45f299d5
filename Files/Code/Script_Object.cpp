// The object model: structs, function objects, accessors, the property protocol, struct text and JSON.
#include "Files/Code/Script_Object.h"

#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Conversion.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

// Gives scripts their objects: property reads and writes along prototype chains, function objects
// and calls to them, accessors, struct text and JSON, and the builtins that compiled scripts call
// by name. A read asks the nearest get hook at each level and climbs m_prototype; a write passes
// the permission check in JS_Put, then a define hook, and by default ends in StoreMember. Calls by
// value reach CallWithSelf, which picks bytecode, native or compiled code. ScriptObject_Init
// installs the callbacks through which the collector and the value code reach these functions. The
// shared prototypes are built on first use and dropped by ScriptObject_ForgetShared.
ScriptObjectServices g_ScriptObjectServices;

extern KvObjectBase* (*g_KvMethodPrototype)();
extern KvObjectBase* (*g_KvCreateProperty)(KvObjectBase*, BuiltinFunction, BuiltinFunction);

namespace {
// Null until JS_GetObjectPrototype is first asked for it, and null again after
// ScriptObject_ForgetShared.
KvObjectBase* s_objectPrototype = nullptr;
KvObjectBase* s_functionPrototype = nullptr;
// Null until ScriptObject_SetGlobal is called, so F_NewTQLObject tests it before looking up a
// member.
KvObjectBase* s_global = nullptr;
// Cached id of the name "length"; -1 means it must be looked up again.
int32_t s_lengthId = -1;
// Where class prototypes are kept: the collector's shutdown lets go of the prototypes, so the
// next game (in the same process) must make its own.
std::vector<KvObjectBase**> s_prototypeHolders;

// The mask drops any extra bits stored in kind, so comparisons with the VALUE_ constants go
// through here rather than reading v->kind directly.
uint32_t Kind(const RValue* v) { return v->kind & MASK_KIND_RVALUE; }
bool IsStruct(const RValue* v) { return Kind(v) == VALUE_OBJECT; }
// An object value may hold a null pointer (F_NullObject makes one), so pObj is tested before
// IsMethod is called on it.
bool IsFunctionValue(const RValue* v) { return IsStruct(v) && v->pObj && v->pObj->IsMethod(); }
// This and SetObject overwrite v without releasing it. A live value must go through RValue_FreeAny
// first, and a slot inside an object needs a write barrier afterwards.
void SetUndefined(RValue* v) { v->v64 = 0; v->flags = 0; v->kind = VALUE_UNDEFINED; }
void SetObject(RValue* v, KvObjectBase* o) { v->pObj = o; v->flags = 0; v->kind = VALUE_OBJECT; }

// Finds the first object, starting with o itself, that has the wanted hook: 0 is get, 1 is delete,
// 2 is define. Null means that nobody on the chain has one, and the callers then use the
// JS_Default functions.
KvObjectBase* NearestHolderOf(KvObjectBase* o, int which) {
  for (KvObjectBase* p = o; p; p = p->m_prototype) {
    if (which == 0 && p->m_getHook) return p;
    if (which == 1 && p->m_deleteHook) return p;
    if (which == 2 && p->m_defineHook) return p;
  }
  return nullptr;
}
KvGetHook NearestGet(KvObjectBase* o) {
  KvObjectBase* h = NearestHolderOf(o, 0);
  return h ? h->m_getHook : nullptr;
}

// Gives o its own three hooks, so NearestHolderOf stops at o instead of climbing to a prototype.
// The flag is OR-ed in to keep bits that are already set. Only the pointer to className is kept,
// so the text must outlive the object.
void InitStructObject(KvObjectBase* o, const char* className) {
  o->m_flags |= KVOBJ_FLAG_EXTENSIBLE;
  o->m_className = className;
  o->m_getHook = JS_DefaultGetOwnProperty;
  o->m_deleteHook = JS_DefaultDeleteProperty;
  o->m_defineHook = JS_DefaultDefineOwnProperty;
}

// The first call may add the name to the table; later calls return the stored id.
int32_t LengthId() {
  if (s_lengthId < 0) s_lengthId = KvObject_FindOrAddName("length");
  return s_lengthId;
}

// Runs a property's getter without an index. A property with fewer than three slots, or without a
// getter, leaves out as it was, so the caller must have initialised it.
void PropertyRead(RValue* out, KvObjectBase* prop, KvObjectBase* self) {
  // Slot 1 holds the getter as a pointer value.
  if (prop->m_slots == nullptr || prop->m_slotCount < 3) return;
  BuiltinFunction getter = (BuiltinFunction)prop->m_slots[1].ptr;
  // A null target means the property is shared, as those made by SetupClassPrototype are: the
  // getter then works on the object being read. That object is passed as other in both cases.
  KvObjectBase* target = (KvObjectBase*)prop->m_slots[0].ptr;
  if (getter) getter(*out, target ? target : self, self, 0, nullptr);
}

// Slot 3, when present, marks a property that takes element reads and writes.
bool PropertyIndexed(const KvObjectBase* prop) { return prop->m_slotCount >= 4 && prop->m_slots[3].val != 0; }

void PropertyGetHook(RValue* out, KvObjectBase* prop, KvObjectBase* self, int64_t index) {
  if (index == ARRAY_INDEX_NO_INDEX) {
    PropertyRead(out, prop, self);
    return;
  }
  // PropertyIndexed also proves that there are at least four slots, so the slot reads below need
  // no count check of their own.
  if (!PropertyIndexed(prop)) {
    Error_Raise("trying to index a property which is not an array");
    return;
  }
  BuiltinFunction getter = (BuiltinFunction)prop->m_slots[1].ptr;
  KvObjectBase* target = (KvObjectBase*)prop->m_slots[0].ptr;
  // The element index reaches the getter as its single argument, converted to a real.
  RValue arg;
  RValue_InitUnset(&arg);
  RValue_SetReal(&arg, (double)index);
  if (getter) getter(*out, target ? target : self, self, 1, &arg);
}

void PropertySetHook(KvObjectBase* prop, KvObjectBase* self, int64_t index, const RValue* value) {
  if (prop->m_slots == nullptr || prop->m_slotCount < 3) return;
  BuiltinFunction setter = (BuiltinFunction)prop->m_slots[2].ptr;
  KvObjectBase* target = (KvObjectBase*)prop->m_slots[0].ptr;
  // The value is always the first argument and still belongs to the caller; only what the setter
  // leaves in discard is released here.
  RValue args[2] = {*value, {}};
  int argc = 1;
  // The index follows as a second argument only for a property that takes elements. Otherwise the
  // setter sees the value alone, with argc 1.
  if (index != ARRAY_INDEX_NO_INDEX && PropertyIndexed(prop)) {
    RValue_InitUnset(&args[1]);
    RValue_SetReal(&args[1], (double)index);
    argc = 2;
  }
  RValue discard;
  RValue_InitUnset(&discard);
  if (setter) setter(discard, target ? target : self, self, argc, args);
  RValue_FreeAny(&discard);
}

// Called by the collector through g_GCCallDispose. The object is both self and other, and whatever
// the method returns is dropped.
void CallDispose(KvObjectBase* obj, RValue* method) {
  RValue result;
  RValue_InitUnset(&result);
  Method_CallValue(obj, &result, method, 0, nullptr);
  RValue_FreeAny(&result);
}

// Hooks the value record uses for objects.
int HookObjectKind(KvObjectBase* o) { return o->m_kind; }
const char* HookClassName(KvObjectBase* o) { return o->m_className ? o->m_className : "Object"; }
bool HookIsFunction(KvObjectBase* o) { return o->IsMethod(); }
int HookGetMember(RValue* out, KvObjectBase* o, const char* name) {
  JS_GetPropertyValue(o, out, name);
  return 0;
}
// Only CALL_UNWINDING becomes 2. Every other outcome is 0, including CALL_NOT_FUNCTION, where out
// has not been written.
int HookCall(RValue* out, const RValue* fn, KvObjectBase* self) {
  int r = Method_CallValue(self, out, fn, 0, nullptr);
  return r == CALL_UNWINDING ? 2 : 0;
}

// Decides whether a define would change anything. Nothing is converted, so a real 1 and an int32 1
// differ; strings compare by content and objects by identity. Kinds not listed, arrays among them,
// count as different, which makes the define go on to its checks and the store.
bool ValuesEqualForDefine(const RValue* a, const RValue* b) {
  if (Kind(a) != Kind(b)) return false;
  switch (Kind(a)) {
    case VALUE_REAL: case VALUE_BOOL: return a->val == b->val;
    case VALUE_INT32: return a->v32 == b->v32;
    case VALUE_INT64: return a->v64 == b->v64;
    case VALUE_REF: return a->v32 == b->v32;
    case VALUE_STRING: return std::strcmp(RValue_GetCString(a), RValue_GetCString(b)) == 0;
    case VALUE_UNDEFINED: case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
  }
}

// An accessor is stored as an ordinary object value and told apart by m_kind alone, so code that
// handles members has to ask this before treating one as data.
bool IsAccessorValue(const RValue* v) {
  return IsStruct(v) && v->pObj && v->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

// Visited structs of the text form in progress.
thread_local std::vector<KvObjectBase*> t_textVisited;

void AppendText(TextBuffer* tb, const char* s) { TextBuffer_Append(tb, s); }

void AppendStructText(TextBuffer* tb, KvObjectBase* obj);
// Counts structs that are open at the same moment, not all structs printed, because t_textVisited
// shrinks again as each one is finished.
constexpr size_t kStructTextNestingLimit = 256;

// Writes one member. Undefined, plain structs and accessors are handled here; other values,
// functions included, go to TextBuffer_AppendValue.
void AppendMemberValue(TextBuffer* tb, KvObjectBase* owner, const RValue* v) {
  if (Kind(v) == VALUE_UNDEFINED) { AppendText(tb, "undefined"); return; }
  if (IsStruct(v) && v->pObj) {
    KvObjectBase* o = v->pObj;
    // Past the nesting limit a struct prints like a cycle, so the stack stays bounded.
    bool seenBefore = t_textVisited.size() >= kStructTextNestingLimit;
    // The list holds only the structs around this value. A struct that sits in two sibling members
    // is therefore printed twice, and only one that contains itself gives the warning.
    for (KvObjectBase* seen : t_textVisited) seenBefore |= seen == o;
    if (seenBefore) { AppendText(tb, "\"Warning: recursive struct found\""); return; }
    if (o->m_kind == OBJECT_KIND_ACCESSOR) {
      RValue r;
      RValue_InitUnset(&r);
      // The getter runs on the struct that owns the member. Its result goes through this function
      // again, so a getter that returns a struct gets the same cycle and depth checks.
      Accessor_CallGetter(owner, &r, v);
      AppendMemberValue(tb, owner, &r);
      RValue_FreeAny(&r);
      return;
    }
    if (o->m_kind == OBJECT_KIND_STRUCT) {
      AppendStructText(tb, o);
      return;
    }
  }
  TextBuffer_AppendValue(tb, v);
}

void AppendStructText(TextBuffer* tb, KvObjectBase* obj) {
  t_textVisited.push_back(obj);
  // The destructor removes the entry even when a script getter throws. A leftover entry would make
  // later texts on this thread report recursion for a struct that has none.
  struct Pop { ~Pop() { t_textVisited.pop_back(); } } pop;
  AppendText(tb, "{ ");
  // The comma depends on whether a member was printed, not on the index, because empty and deleted
  // cells are skipped.
  bool first = true;
  if (obj->m_members) {
    int32_t seen = 0;
    // Members lie scattered over the table, so the scan ends once numUsed of them were met. With
    // cells 1 and 4 of 8 in use, it stops after index 4.
    for (int32_t i = 0; i < obj->m_members->m_curSize && seen < obj->m_members->m_numUsed; ++i) {
      KvMemberMap::Element& e = obj->m_members->m_elements[i];
      RValue* ev = (RValue*)e.value;
      // Hash 0 marks an empty cell. Its value pointer has been read above but must not be followed
      // before this test.
      if (e.hash == 0) continue;
      // Counted before the unset test, since a member deleted by JS_DefaultDeleteProperty keeps
      // its cell and merely becomes unset.
      ++seen;
      if (Kind(ev) == VALUE_UNSET) continue;
      if (!first) AppendText(tb, ", ");
      first = false;
      const char* name = KvObject_GetName(e.key);
      AppendText(tb, name ? name : "?");
      AppendText(tb, " : ");
      AppendMemberValue(tb, obj, ev);
    }
  }
  AppendText(tb, " }");
}

json_object* ValueToJson(KvObjectBase* owner, const RValue* v, int depth);

// Builds an object from the members of obj and of each prototype above it, so inherited data
// appears in the result as well.
json_object* StructToJson(KvObjectBase* obj, int depth) {
  json_object* out = json_object_new_object();
  for (KvObjectBase* level = obj; level; level = level->m_prototype) {
    if (!level->m_members) continue;
    int32_t seen = 0;
    for (int32_t i = 0; i < level->m_members->m_curSize && seen < level->m_members->m_numUsed; ++i) {
      KvMemberMap::Element& e = level->m_members->m_elements[i];
      RValue* ev = (RValue*)e.value;
      if (e.hash == 0) continue;
      ++seen;
      // Skipping functions also keeps the toString of the shared object prototype out of the
      // output.
      if (Kind(ev) == VALUE_UNSET || IsFunctionValue(ev)) continue;
      const char* name = KvObject_GetName(e.key);
      if (!name) continue;
      json_object* j;
      if (IsAccessorValue(ev)) {
        RValue r;
        RValue_InitUnset(&r);
        // The getter gets obj, not level: an accessor found on a prototype must read the object
        // being converted.
        Accessor_CallGetter(obj, &r, ev);
        j = ValueToJson(obj, &r, depth + 1);
        RValue_FreeAny(&r);
      } else {
        j = ValueToJson(obj, ev, depth + 1);
      }
      // json-c takes over the reference to j here, so j must not be released afterwards. A null j
      // is stored as JSON null.
      json_object_object_add(out, name, j);  // a later name replaces an earlier one
    }
  }
  return out;
}

void AppendArrayJson(RValue* e, void* ctx) {
  json_object* arr = (json_object*)ctx;
  json_object_array_add(arr, ValueToJson(nullptr, e, 1));
}

// Returns a new json-c object that the caller owns. A null pointer is a valid result and stands
// for JSON null; functions, null objects and kinds without a case give it.
json_object* ValueToJson(KvObjectBase* owner, const RValue* v, int depth) {
  if (depth > 64) return nullptr;  // cycles end as null instead of running away
  switch (Kind(v)) {
    case VALUE_REAL: {
      double d = v->val;
      // Whole reals are written without a fraction: 3.0 becomes 3, while 2.5 stays a double. Below
      // 9e15, which is under 2^53, a double holds whole numbers exactly and the cast cannot
      // overflow. Infinity fails the size test and NaN the equality, so both take the double path.
      if (d == std::floor(d) && std::fabs(d) < 9e15) return json_object_new_int64((int64_t)d);
      return json_object_new_double(d);
    }
    case VALUE_INT32: return json_object_new_int(v->v32);
    case VALUE_INT64: return json_object_new_int64(v->v64);
    case VALUE_BOOL: return json_object_new_boolean(v->val != 0);
    case VALUE_STRING: return json_object_new_string(RValue_GetCString(v));
    case VALUE_ARRAY: {
      json_object* arr = json_object_new_array();
      if (v->pArray) Array_ForEachElement(v->pArray, AppendArrayJson, arr);
      return arr;
    }
    case VALUE_OBJECT:
      if (v->pObj && !v->pObj->IsMethod()) return StructToJson(v->pObj, depth);
      return nullptr;
    default: return nullptr;
  }
}

}  // namespace

// ---- shared objects -------------------------------------------------------------------------
KvObjectBase* JS_CreateObjectPrototype() {
  KvObjectBase* proto = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  InitStructObject(proto, "Object");
  // Rooted before toString is made, so the prototype stays reachable while further objects are
  // allocated.
  GC_AddRootObject(proto);
  // Only the first one made becomes the shared prototype; a later direct call returns a separate
  // rooted object.
  if (s_objectPrototype == nullptr) s_objectPrototype = proto;
  CScriptRef* toString = JS_CreateNativeFunction(F_ObjectToString, 0, false);
  toString->m_hasInstance = JS_HasInstancePrototypeChain;
  RValue v;
  SetObject(&v, toString);
  // MEMBER_ENUMERABLE is left out on purpose: scripts may replace or delete toString, but it is
  // not marked as enumerable.
  v.flags = MEMBER_CONFIGURABLE | MEMBER_WRITABLE;
  RValue* slot = proto->GetOrAddMember("toString");
  *slot = v;
  // Every store of an object into another object is followed by a barrier naming holder and value,
  // so that the collector learns of the new link.
  GC_WriteBarrier(proto, toString);
  return proto;
}

KvObjectBase* JS_GetObjectPrototype() {
  if (s_objectPrototype == nullptr) JS_CreateObjectPrototype();
  return s_objectPrototype;
}

// The prototype of native functions, made on first use and rooted like the object prototype.
KvObjectBase* Method_GetPrototype() {
  if (s_functionPrototype == nullptr) {
    KvObjectBase* proto = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    InitStructObject(proto, "[[Method]]");
    s_functionPrototype = proto;
    GC_AddRootObject(proto);
  }
  return s_functionPrototype;
}

// Keeps the bare pointer and adds no root, unlike the two prototypes above.
void ScriptObject_SetGlobal(KvObjectBase* global) { s_global = global; }
KvObjectBase* ScriptObject_GetGlobal() { return s_global; }

// The collector calls this through g_GCForgetCachedObjects. All cached pointers must go together,
// or the next game would use objects the collector has let go of.
void ScriptObject_ForgetShared() {
  s_objectPrototype = nullptr;
  s_functionPrototype = nullptr;
  s_global = nullptr;
  s_lengthId = -1;
  // Each class's holder is set back to null, which makes the next SetupClassPrototype call build a
  // fresh prototype. The holders are written through their addresses, so they must still exist at
  // this point.
  for (KvObjectBase** holder : s_prototypeHolders) *holder = nullptr;
  s_prototypeHolders.clear();
}

// Only stores function pointers and creates no object. Must run before values or the collector
// need to reach objects through these hooks.
void ScriptObject_Init() {
  g_KvPropertyRead = PropertyRead;
  g_KvStructPrototype = JS_GetObjectPrototype;
  g_KvMethodPrototype = Method_GetPrototype;
  g_KvCreateProperty = Property_Create;
  g_GCCallDispose = CallDispose;
  g_GCForgetCachedObjects = ScriptObject_ForgetShared;
  g_RValueObjectHooks.objectKind = HookObjectKind;
  g_RValueObjectHooks.className = HookClassName;
  g_RValueObjectHooks.isFunction = HookIsFunction;
  g_RValueObjectHooks.getMember = HookGetMember;
  g_RValueObjectHooks.call = HookCall;
  g_RValueObjectHooks.propertyGet = PropertyGetHook;
  g_RValueObjectHooks.propertySet = PropertySetHook;
}

// ---- making objects -----------------------------------------------------------------------
KvObjectBase* JS_NewStruct() {
  // Fetched before o is allocated, since the first call creates objects itself. That way no other
  // object is made here while o is still held by nothing.
  KvObjectBase* proto = JS_GetObjectPrototype();
  KvObjectBase* o = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  InitStructObject(o, "Object");
  o->m_prototype = proto;
  GC_WriteBarrier(o, proto);
  return o;
}

// Overwrites result without releasing it, so callers such as ConstructPlainObject free it first.
void JS_NewObject(RValue* result) { SetObject(result, JS_NewStruct()); }

// The construct operation of constructible native functions: a new plain struct.
static void ConstructPlainObject(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  RValue_FreeAny(&result);
  JS_NewObject(&result);
}

// Wraps a C++ function as a script function object with the shared function prototype. Only a
// constructible one gets m_construct, which F_New requires.
CScriptRef* JS_CreateNativeFunction(BuiltinFunction fn, int paramCount, bool constructible) {
  CScriptRef* f = new CScriptRef();
  InitStructObject(f, "Function");
  f->m_prototype = Method_GetPrototype();
  GC_WriteBarrier(f, f->m_prototype);
  f->m_nativeFunction = fn;
  f->m_hasInstance = JS_HasInstancePrototypeChain;
  if (constructible) f->m_construct = ConstructPlainObject;
  RValue* len = f->GetVarRefById(LengthId());
  len->kind = VALUE_REAL;
  len->val = paramCount;
  // With no flags set, length is read-only: CanPut refuses an assignment and
  // JS_DefaultDeleteProperty refuses to remove it.
  len->flags = 0;
  return f;
}

// Wraps a compiled script function. A bound self, when given, later replaces the self of each call
// made through ScriptRef_Call.
CScriptRef* Method_CreateCompiled(CompiledScriptFunction fn, KvObjectBase* boundSelf, int paramCount,
                                  bool constructor, KvObjectBase* constructPrototype) {
  CScriptRef* f = new CScriptRef();
  InitStructObject(f, "[[Method]]");
  f->m_compiledFunction = fn;
  f->m_hasInstance = JS_HasInstancePrototypeChain;
  if (boundSelf) {
    SetObject(&f->m_boundSelf, boundSelf);
    GC_WriteBarrier(f, boundSelf);
  }
  // F_NewTQLObject accepts only functions with this flag, while F_New looks at m_construct
  // instead.
  if (constructor) f->m_flags |= KVOBJ_FLAG_CONSTRUCTOR;
  f->m_constructPrototype = constructPrototype;
  if (constructPrototype) GC_WriteBarrier(f, constructPrototype);
  RValue* len = f->GetVarRefById(LengthId());
  len->kind = VALUE_REAL;
  len->val = paramCount;
  len->flags = 0;
  return f;
}

// Makes a second function object with the same code, scope and members but its own bound self. The
// source's bound self is not carried over.
CScriptRef* Method_CopyBound(const CScriptRef* source, KvObjectBase* boundSelf) {
  CScriptRef* f = new CScriptRef();
  InitStructObject(f, source->m_className);
  // Of the source's flags only the constructor bit is taken; the others belong to that one object.
  f->m_flags |= source->m_flags & KVOBJ_FLAG_CONSTRUCTOR;
  f->m_prototype = source->m_prototype;
  if (f->m_prototype) GC_WriteBarrier(f, f->m_prototype);
  f->m_script = source->m_script;
  f->m_nativeFunction = source->m_nativeFunction;
  f->m_compiledFunction = source->m_compiledFunction;
  f->m_hasInstance = source->m_hasInstance;
  f->m_construct = source->m_construct;
  f->m_tag = source->m_tag;
  RValue_Assign(&f->m_scope, &source->m_scope);
  GC_WriteBarrierValue(f, &f->m_scope);
  f->m_constructPrototype = source->m_constructPrototype;
  if (f->m_constructPrototype) GC_WriteBarrier(f, f->m_constructPrototype);
  if (boundSelf) {
    SetObject(&f->m_boundSelf, boundSelf);
    GC_WriteBarrier(f, boundSelf);
  }
  if (source->m_members) {
    // Each member gets a slot of its own in the copy, so later assignments on one function do not
    // show on the other. Objects held by the members are still shared.
    source->m_members->ForEach([f](auto& e) {
      RValue* to = f->GetVarRefById(e.key);
      RValue_Assign(to, static_cast<const RValue*>(e.value));
      GC_WriteBarrierValue(f, to);
    });
  }
  return f;
}

// Slots 0 to 2 hold target, getter and setter as raw pointers, the layout that PropertyRead and
// PropertySetHook rely on. With a null target the functions work on the object being accessed.
KvObjectBase* Property_Create(KvObjectBase* target, BuiltinFunction getter, BuiltinFunction setter) {
  KvObjectBase* p = KvObjectBase::Alloc(3, VALUE_UNDEFINED, OBJECT_KIND_PROPERTY, true);
  p->m_slots[0].kind = VALUE_PTR; p->m_slots[0].ptr = target;
  p->m_slots[1].kind = VALUE_PTR; p->m_slots[1].ptr = (void*)getter;
  p->m_slots[2].kind = VALUE_PTR; p->m_slots[2].ptr = (void*)setter;
  if (target) GC_WriteBarrier(p, target);
  return p;
}

KvObjectBase* Property_CreateIndexed(KvObjectBase* target, BuiltinFunction getter, BuiltinFunction setter) {
  KvObjectBase* p = KvObjectBase::Alloc(4, VALUE_UNDEFINED, OBJECT_KIND_PROPERTY, true);
  p->m_slots[0].kind = VALUE_PTR; p->m_slots[0].ptr = target;
  p->m_slots[1].kind = VALUE_PTR; p->m_slots[1].ptr = (void*)getter;
  p->m_slots[2].kind = VALUE_PTR; p->m_slots[2].ptr = (void*)setter;
  // The nonzero fourth slot is what PropertyIndexed tests; apart from it the layout is that of
  // Property_Create.
  p->m_slots[3].kind = VALUE_REAL; p->m_slots[3].val = 1;
  if (target) GC_WriteBarrier(p, target);
  return p;
}

// Pairs a getter (slot 0) with a setter (slot 1), both script values rather than raw pointers. A
// null argument leaves its slot unset, which the accessor calls read as missing.
KvObjectBase* Accessor_Create(const RValue* getter, const RValue* setter) {
  KvObjectBase* a = KvObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, true);
  // Nothing refers to the new accessor yet, so it is rooted while the two values are copied in.
  GC_PushRoot(a);
  if (getter) { RValue_CopyTo(&a->m_slots[0], getter); GC_WriteBarrierValue(a, &a->m_slots[0]); }
  if (setter) { RValue_CopyTo(&a->m_slots[1], setter); GC_WriteBarrierValue(a, &a->m_slots[1]); }
  GC_PopRoots(1);
  return a;
}

// Prepares an object of a built-in class and links it to the prototype that its class shares. The
// first object of the class builds that prototype from table; later ones find it in *holder.
void KvObjectBase::SetupClassPrototype(KvObjectBase** holder, const char* className, const char* protoClassName,
                                       const ClassPropertyEntry* table, int count) {
  m_flags |= KVOBJ_FLAG_EXTENSIBLE;
  m_getHook = JS_DefaultGetOwnProperty;
  m_deleteHook = JS_DefaultDeleteProperty;
  m_defineHook = JS_DefaultDefineOwnProperty;
  m_className = className;
  // Without a holder the object gets its hooks and class name, but no class prototype.
  if (holder == nullptr) return;
  if (*holder == nullptr) {
    KvObjectBase* proto = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    proto->m_flags |= KVOBJ_FLAG_EXTENSIBLE;
    proto->m_className = protoClassName;
    proto->m_getHook = JS_DefaultGetOwnProperty;
    GC_PushRoot(proto);
    // The temporary root protects the prototype during the allocations in the loop and is popped
    // even if one of them throws. The lasting root is added before the pop, so there is no gap.
    struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
    for (int i = 0; i < count; ++i) {
      // Built-in names are looked up first, so the property gets the id already in use for that
      // name. A result of -1 falls back to the general name table.
      int32_t id = g_KvObjectNames.builtinFind ? g_KvObjectNames.builtinFind(table[i].name) : -1;
      if (id == -1) id = KvObject_FindOrAddName(table[i].name);
      KvObjectBase* prop = table[i].indexed ? Property_CreateIndexed(nullptr, table[i].getter, table[i].setter)
                                            : Property_Create(nullptr, table[i].getter, table[i].setter);
      RValue* slot = proto->GetVarRefById(id);
      // Releases what the slot held, so a name that occurs twice in the table ends with its last
      // entry.
      RValue_FreeAny(slot);
      SetObject(slot, prop);
      GC_WriteBarrier(proto, prop);
    }
    GC_AddRootObject(proto);
    *holder = proto;
    // Recorded so that ScriptObject_ForgetShared can clear the holder again.
    s_prototypeHolders.push_back(holder);
  }
  m_prototype = *holder;
  GC_WriteBarrier(this, m_prototype);
}

// ---- calls ---------------------------------------------------------------------------------
static int CallWithSelf(KvObjectBase* self, KvObjectBase* other, RValue* result, CScriptRef* fn, int argc,
                        RValue* args) {
  // Bytecode is tried first, then native code, then compiled code. A function with none of them
  // returns CALL_DONE and leaves result unchanged.
  if (fn->m_script != nullptr) {
    if (!g_ScriptObjectServices.runBytecode) {
      Error_Raise("bytecode scripts cannot run: no interpreter is installed");
      return CALL_DONE;
    }
    GC_PushRoot(self);
    // Pops the root on every way out, including an exception thrown by the script.
    struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
    g_ScriptObjectServices.runBytecode(fn->m_script, self, other, result, argc, args);
    return CALL_DONE;
  }
  if (fn->m_nativeFunction) {
    GC_PushRoot(self);
    struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
    fn->m_nativeFunction(*result, self, other, argc, args);
  } else if (fn->m_compiledFunction) {
    GC_PushRoot(self);
    struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
    // Compiled functions take pointers to their arguments. Up to 8 need no allocation, while a
    // ninth moves the list to the vector. The pointers lead to the caller's own args, so a
    // function that writes to a parameter changes that array.
    RValue* small[8];
    std::vector<RValue*> big;
    RValue** ptrs = small;
    if (argc > 8) { big.resize((size_t)argc); ptrs = big.data(); }
    for (int i = 0; i < argc; ++i) ptrs[i] = &args[i];
    fn->m_compiledFunction(self, other, result, argc, ptrs);
  }
  return CALL_DONE;
}

int ScriptRef_Call(KvObjectBase* self, KvObjectBase* other, RValue* result, CScriptRef* fn, int argc,
                   RValue* args) {
  // A bound self takes the place of the one passed in, while other stays as given. F_NewTQLObject
  // calls CallWithSelf directly to avoid this replacement.
  if (Kind(&fn->m_boundSelf) == VALUE_OBJECT && fn->m_boundSelf.pObj) self = fn->m_boundSelf.pObj;
  return CallWithSelf(self, other, result, fn, argc, args);
}

int Method_CallValueSelfOther(KvObjectBase* self, KvObjectBase* other, RValue* result, const RValue* fn,
                              int argc, RValue* args) {
  // Returned without touching result, so the caller can tell a value that is not callable from a
  // finished call.
  if (!IsFunctionValue(fn)) return CALL_NOT_FUNCTION;
  return ScriptRef_Call(self, other, result, static_cast<CScriptRef*>(fn->pObj), argc, args);
}

int Method_CallValue(KvObjectBase* self, RValue* result, const RValue* fn, int argc, RValue* args) {
  return Method_CallValueSelfOther(self, self, result, fn, argc, args);
}

// Runs one half of an accessor; argc 0 means the getter. A native function is called directly,
// with obj as self and other, so a bound self plays no part.
static void AccessorCall(KvObjectBase* obj, RValue* result, const RValue* fnValue, int argc, RValue* args) {
  if (!IsStruct(fnValue) || fnValue->pObj == nullptr) return;
  KvObjectBase* g = fnValue->pObj;
  if (g->IsMethod()) {
    CScriptRef* f = static_cast<CScriptRef*>(g);
    if (f->m_nativeFunction) {
      GC_PushRoot(obj);
      struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
      f->m_nativeFunction(*result, obj, obj, argc, args);
      return;
    }
  }
  // The other form is an object that carries a raw function pointer under this name. That function
  // gets a single value pointer: result to fill for a getter, or the argument for a setter.
  RValue* native = g->FindMember("[[Call_Cpp_Builtin]]");
  if (native && Kind(native) == VALUE_PTR && native->ptr) {
    using NativeAccessor = void (*)(KvObjectBase*, int, RValue*);
    GC_PushRoot(obj);
    struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
    ((NativeAccessor)native->ptr)(obj, 0, argc == 0 ? result : args);
  }
}

void Accessor_CallGetter(KvObjectBase* obj, RValue* result, const RValue* property) {
  if (!IsAccessorValue(property)) return;
  KvObjectBase* acc = property->pObj;
  const RValue* getter = acc->m_slots && acc->m_slotCount > 0 ? &acc->m_slots[0] : nullptr;
  // A missing getter reads as undefined, not unset, because unset would tell the caller that the
  // member does not exist.
  if (!getter || Kind(getter) == VALUE_UNSET || Kind(getter) == VALUE_UNDEFINED) {
    RValue_FreeAny(result);
    SetUndefined(result);
    return;
  }
  AccessorCall(obj, result, getter, 0, nullptr);
}

void Accessor_CallSetter(KvObjectBase* obj, const RValue* value, const RValue* property) {
  if (!IsAccessorValue(property)) return;
  KvObjectBase* acc = property->pObj;
  const RValue* setter = acc->m_slots && acc->m_slotCount > 1 ? &acc->m_slots[1] : nullptr;
  // Without a setter the write is dropped silently. For an accessor on the object itself, JS_Put
  // has already refused in CanPut.
  if (!setter || Kind(setter) == VALUE_UNSET || Kind(setter) == VALUE_UNDEFINED) return;
  RValue discard;
  RValue_InitUnset(&discard);
  RValue arg = *value;
  AccessorCall(obj, &discard, setter, 1, &arg);
  RValue_FreeAny(&discard);
}

// ---- property protocol --------------------------------------------------------------------------
void JS_DefaultGetOwnProperty(KvObjectBase* obj, RValue* out, const char* name) {
  // Unset is the answer for "no such member" throughout the property protocol, so out is set to it
  // before any early return.
  RValue_InitUnset(out);
  if (obj->m_members == nullptr && obj->m_slots == nullptr) return;
  // This lookup does not add the name. A name without an id cannot belong to a member, so the
  // search ends there.
  int32_t id = KvObject_FindName(name);
  if (id < 0) return;
  // The value is handed out as a view, flags included. The callers here read it without releasing
  // it and use RValue_CopyTo when they need to keep it.
  RValue* v = obj->FindVarRef(id);
  if (v) *out = *v;
}

// The hook may come from a prototype, but it is always called with obj, so it answers for this
// object.
static void GetOwnThroughHook(KvObjectBase* obj, RValue* out, const char* name) {
  KvGetHook h = NearestGet(obj);
  if (h) h(obj, out, name);
  else JS_DefaultGetOwnProperty(obj, out, name);
}

void JS_GetOwnProperty(KvObjectBase* obj, RValue* out, const char* name) { GetOwnThroughHook(obj, out, name); }

// Climbs from obj until some level has the member. An accessor is returned as it is, not called,
// so that JS_Put can find its setter here.
void JS_GetProperty(KvObjectBase* obj, RValue* out, const char* name) {
  RValue_InitUnset(out);
  for (KvObjectBase* level = obj; level; level = level->m_prototype) {
    GetOwnThroughHook(level, out, name);
    // Only unset continues the climb. A member that holds undefined hides the same name on a
    // prototype.
    if (Kind(out) != VALUE_UNSET) return;
  }
}

// Like JS_GetProperty, but yields a finished value: an accessor is called, and anything else is
// copied into out. Out is written without a release, so a live value there must be freed first.
void JS_GetPropertyValue(KvObjectBase* obj, RValue* out, const char* name) {
  RValue view;
  JS_GetProperty(obj, &view, name);
  if (IsAccessorValue(&view)) {
    RValue_InitUnset(out);
    // The getter runs on obj, where the read began, even if the accessor was found on a prototype.
    Accessor_CallGetter(obj, out, &view);
    return;
  }
  RValue_CopyTo(out, &view);
}

bool JS_HasProperty(KvObjectBase* obj, const char* name) {
  RValue v;
  GetOwnThroughHook(obj, &v, name);
  if (Kind(&v) != VALUE_UNSET) return true;
  if (obj->m_prototype == nullptr) return false;
  JS_GetProperty(obj->m_prototype, &v, name);
  return Kind(&v) != VALUE_UNSET;
}

static bool CanPut(KvObjectBase* obj, const char* name) {
  RValue own;
  GetOwnThroughHook(obj, &own, name);
  // An own member holding undefined is treated as absent here, so the prototype and the extensible
  // flag decide instead of its writable flag.
  if (Kind(&own) != VALUE_UNSET && Kind(&own) != VALUE_UNDEFINED) {
    // An accessor can be written exactly when it has a setter; its writable flag is not consulted.
    if (IsAccessorValue(&own)) {
      KvObjectBase* a = own.pObj;
      return a->m_slots && a->m_slotCount > 1 && Kind(&a->m_slots[1]) != VALUE_UNSET &&
             Kind(&a->m_slots[1]) != VALUE_UNDEFINED;
    }
    return (own.flags & MEMBER_WRITABLE) != 0;
  }
  RValue inherited;
  RValue_InitUnset(&inherited);
  if (obj->m_prototype) JS_GetProperty(obj->m_prototype, &inherited, name);
  // A read-only data member on a prototype also blocks creating the same name on obj. An inherited
  // accessor does not and leaves the decision to IsExtensible.
  if (Kind(&inherited) != VALUE_UNSET && Kind(&inherited) != VALUE_UNDEFINED && !IsAccessorValue(&inherited))
    return (inherited.flags & MEMBER_WRITABLE) != 0;
  return obj->IsExtensible();
}

static int DefineThroughHook(KvObjectBase* obj, const char* name, RValue* value, bool strict) {
  KvObjectBase* h = NearestHolderOf(obj, 2);
  if (h) return h->m_defineHook(obj, name, value, strict);
  return JS_DefaultDefineOwnProperty(obj, name, value, strict);
}

// Assignment as scripts see it: check permission, then call a setter or define the value. A
// refused write raises an error in strict mode and is otherwise ignored.
void JS_Put(KvObjectBase* obj, const RValue* value, const char* name, bool strict) {
  if (!CanPut(obj, name)) {
    if (strict) Error_Raise("NoMessage");
    return;
  }
  RValue own;
  GetOwnThroughHook(obj, &own, name);
  if (Kind(&own) == VALUE_UNSET || IsAccessorValue(&own)) {
    RValue found;
    // Searches the whole chain, so a setter on a prototype is called with obj instead of a new
    // member hiding it.
    JS_GetProperty(obj, &found, name);
    if (IsAccessorValue(&found)) {
      Accessor_CallSetter(obj, value, &found);
      return;
    }
    RValue v = *value;
    // A member created by plain assignment gets all flags. They are set on a local copy, as value
    // belongs to the caller.
    v.flags = MEMBER_ALL;
    DefineThroughHook(obj, name, &v, strict);
    return;
  }
  RValue v = *value;
  // Assigning to an existing member keeps its flags; only a direct define can change them.
  v.flags = own.flags;
  DefineThroughHook(obj, name, &v, strict);
}

int JS_DefineOwnProperty(KvObjectBase* obj, const char* name, RValue* value, bool strict) {
  return DefineThroughHook(obj, name, value, strict);
}

static void StoreMember(KvObjectBase* obj, const char* name, const RValue* value, uint32_t flags) {
  RValue* slot = obj->GetVarRefById(KvObject_FindOrAddName(name));
  // The value may be the slot itself. Releasing the slot would then destroy the value, so only the
  // flags are set.
  if (slot == value) { slot->flags = flags; return; }
  RValue keep;
  // Copied before the old content is released, because value may be reachable only through what
  // the slot holds now.
  RValue_CopyTo(&keep, value);
  RValue_FreeAny(slot);
  *slot = keep;
  slot->flags = flags;
  // Every value the collector follows, arrays included: the copy above names no holder.
  GC_WriteBarrierValue(obj, slot);
}

// Stores a member if the flags of an existing one allow it. Returns 1 when done or when nothing
// had to change; a refusal is 2 in strict mode and 0 otherwise.
int JS_DefaultDefineOwnProperty(KvObjectBase* obj, const char* name, RValue* value, bool strict) {
  int reject = strict ? 2 : 0;
  RValue current;
  GetOwnThroughHook(obj, &current, name);
  uint32_t want = value->flags & MEMBER_ALL;
  // Undefined counts as absent: the flags of such a member give no protection, but the object must
  // be extensible.
  if (Kind(&current) == VALUE_UNSET || Kind(&current) == VALUE_UNDEFINED) {
    if (!obj->IsExtensible()) return reject;
    StoreMember(obj, name, value, want);
    return 1;
  }
  // An unset value carries nothing to store, so an existing member stays as it is.
  if (Kind(value) == VALUE_UNSET) return 1;
  uint32_t have = current.flags & MEMBER_ALL;
  if (ValuesEqualForDefine(&current, value) && have == want) return 1;
  // A member that is not configurable can neither become configurable nor be made enumerable.
  if (!(have & MEMBER_CONFIGURABLE)) {
    if (want & MEMBER_CONFIGURABLE) return reject;
    if ((want & MEMBER_ENUMERABLE) && !(have & MEMBER_ENUMERABLE)) return reject;
  }
  bool curAcc = IsAccessorValue(&current), newAcc = IsAccessorValue(value);
  if (curAcc != newAcc) {
    if (!(have & MEMBER_CONFIGURABLE)) return reject;
    // When data and accessor change places, enumerable and configurable survive only if old and
    // new both have them. For example, old configurable alone with all three wanted gives
    // configurable and writable.
    want = (want & ~(MEMBER_ENUMERABLE | MEMBER_CONFIGURABLE)) | (want & have & (MEMBER_ENUMERABLE | MEMBER_CONFIGURABLE));
  } else if (curAcc && newAcc) {
    Error_Raise("these are both accessors i guess??");
    return reject;
  } else if (!(have & MEMBER_CONFIGURABLE) && !(have & MEMBER_WRITABLE)) {
    // A locked member cannot become writable or take another value. The length of a function,
    // stored with no flags, is such a case; defining the same real with no flags has already
    // returned 1 above.
    if ((want & MEMBER_WRITABLE) || !ValuesEqualForDefine(&current, value)) return reject;
  }
  StoreMember(obj, name, value, want);
  return 1;
}

void JS_DefaultDeleteProperty(KvObjectBase* obj, RValue* result, const char* name, bool strict) {
  RValue_FreeAny(result);
  result->kind = VALUE_BOOL;
  result->flags = 0;
  // Deleting a name that is not there counts as success. Only the object itself is searched, so a
  // member on a prototype stays.
  result->val = 1.0;
  int32_t id = KvObject_FindName(name);
  RValue* v = id < 0 ? nullptr : obj->FindVarRef(id);
  if (v == nullptr || Kind(v) == VALUE_UNSET) return;
  if (!(v->flags & MEMBER_CONFIGURABLE)) {
    result->val = 0.0;
    if (strict) Error_Raise("Trying to delete a non-configurable variable in a strict mode script.");
    return;
  }
  RValue_FreeAny(v);
  // The cell stays in the member table as unset, which is why loops over members test for that
  // kind.
  RValue_InitUnset(v);
}

// Takes the nearest delete hook on the chain, but always applies it to obj.
void JS_DeleteProperty(KvObjectBase* obj, RValue* result, const char* name, bool strict) {
  KvObjectBase* h = NearestHolderOf(obj, 1);
  if (h) h->m_deleteHook(obj, result, name, strict);
  else JS_DefaultDeleteProperty(obj, result, name, strict);
}

// ---- text and JSON ---------------------------------------------------------------------------------
char* Struct_ToText(KvObjectBase* obj) {
  TextBuffer tb{nullptr, 0, 0};
  TextBuffer_Reserve(&tb, 64);
  // Getters run while the text is being built and may throw; the guard then frees the buffer.
  // Setting done hands the text to the caller, who must free it or pass it on.
  struct Guard {
    TextBuffer* tb;
    bool done = false;
    ~Guard() { if (!done) TextBuffer_Free(tb); }
  } guard{&tb};
  AppendStructText(&tb, obj);
  guard.done = true;
  return tb.text;
}

// The caller receives the reference to the finished tree and must drop it with json_object_put.
json_object* Struct_ToJson(KvObjectBase* obj) {
  // Script getters may throw: the partial tree is released on the way out.
  struct Guard {
    json_object* j = nullptr;
    ~Guard() { if (j) json_object_put(j); }
  } guard;
  guard.j = StructToJson(obj, 0);
  json_object* out = guard.j;
  guard.j = nullptr;
  return out;
}

void F_ObjectToString(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  RValue_FreeAny(&result);
  // A null self gives "{ }" with one space, while a struct without members prints its opening and
  // closing parts together, which makes two spaces.
  if (self == nullptr) { RValue_InitString(&result, "{ }"); return; }
  char* text = Struct_ToText(self);
  // The string takes over the buffer without copying, so text must not be freed here.
  RValue_SetStringOwned(&result, text, std::strlen(text));
}

// ---- construction and instanceof ---------------------------------------------------------------
int JS_HasInstancePrototypeChain(KvObjectBase* fn, const RValue* value) {
  // The result is 1 for an instance, 0 for none and 2 when fn has no prototype to look for. A
  // value that is not an object is simply no instance.
  if (!IsStruct(value) || value->pObj == nullptr) return 0;
  KvObjectBase* proto = nullptr;
  if (fn->IsMethod()) proto = static_cast<CScriptRef*>(fn)->m_constructPrototype;
  // Functions without a construct prototype, and objects that are not functions, may keep the
  // prototype in slot 0.
  if (proto == nullptr && fn->m_slots && fn->m_slotCount > 0 && IsStruct(&fn->m_slots[0])) proto = fn->m_slots[0].pObj;
  if (proto == nullptr) return 2;
  // Starts at the value's prototype, so the prototype object itself is not an instance of its own
  // function.
  for (KvObjectBase* p = value->pObj->m_prototype; p; p = p->m_prototype)
    if (p == proto) return 1;
  return 0;
}

// Takes the right-hand side, the function, first. Both operands are checked before the function's
// own m_hasInstance decides.
bool JS_InstanceOf(const RValue* rhs, const RValue* lhs) {
  if (Kind(lhs) == VALUE_UNSET) { Exception_ThrowReferenceError("lhs of instanceof does not exist"); return false; }
  if (Kind(rhs) == VALUE_UNSET) { Exception_ThrowReferenceError("rhs of instanceof does not exist"); return false; }
  if (!IsStruct(rhs)) { Error_Raise("Trying to look for instances of something which isn't an object"); return false; }
  // A null object on the right gives false without raising an error.
  if (rhs->pObj == nullptr) return false;
  if (!rhs->pObj->IsMethod()) { Error_Raise("Trying to find instances of something which isn't a function (2)"); return false; }
  CScriptRef* r = static_cast<CScriptRef*>(rhs->pObj);
  if (r->m_hasInstance == nullptr) { Error_Raise("Trying to find instances of something which isn't a function (1)"); return false; }
  int a = r->m_hasInstance(r, lhs);
  if (a == 2) { Error_Raise("Left-hand side of instanceof is not an object"); return false; }
  return a == 1;
}

// ---- internal builtins ---------------------------------------------------------------------------
void F_NewTQLObject(RValue& result, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  RValue_FreeAny(&result);
  KvObjectBase* obj = JS_NewStruct();
  SetObject(&result, obj);
  if (argc < 1) { Exception_ThrowReferenceError("Trying to find a constructor which does not exist"); return; }
  // The first argument is either the constructor itself or a script id that must be turned into
  // one.
  RValue c = args[0];
  if (Kind(&c) == VALUE_UNSET) {
    Exception_ThrowReferenceError("Trying to find a constructor which does not exist");
  } else if (!IsStruct(&c)) {
    int32_t n = RValue_ToInt32(&c);
    if (n >= kScriptIdBase && g_ScriptObjectServices.scriptCodeName) {
      const char* code = g_ScriptObjectServices.scriptCodeName(n - kScriptIdBase);
      if (code) {
        // Drops the first 11 characters of a longer code name: one of 15 leaves its last 4. Names
        // of up to 11 characters are kept whole, so the pointer never passes the end.
        const char* name = std::strlen(code) > 11 ? code + 11 : code;
        KvObjectBase* global = ScriptObject_GetGlobal();
        RValue* member = global ? global->FindMember(name) : nullptr;
        if (member && Kind(member) != VALUE_UNSET) {
          c = *member;
        } else if (global && g_ScriptObjectServices.makeMethod) {
          RValue m;
          RValue_InitUnset(&m);
          if (g_ScriptObjectServices.makeMethod(&m, n)) {
            // Kept on the global object, so the next construction by the same id finds this
            // function instead of making another.
            global->AddValue(name, &m, MEMBER_ALL);
            // Read back from the global object, because m is released just below.
            c = *global->FindMember(name);
          }
          RValue_FreeAny(&m);
        }
      }
    }
  }
  if (!IsFunctionValue(&c)) { Error_Raise("Trying to construct something that isn't a function"); return; }
  CScriptRef* fn = static_cast<CScriptRef*>(c.pObj);
  // Replaces the default object prototype from JS_NewStruct. A null construct prototype leaves the
  // struct without a chain.
  obj->m_prototype = fn->m_constructPrototype;
  if (obj->m_prototype) GC_WriteBarrier(obj, obj->m_prototype);
  if (fn->m_script && fn->m_tag) {  // a bytecode constructor names its structs
    obj->m_className = static_cast<const char*>(fn->m_tag);
    if (obj->m_prototype) obj->m_prototype->m_className = obj->m_className;
  }
  if (!(fn->m_flags & KVOBJ_FLAG_CONSTRUCTOR)) {
    Error_Raise("target function for 'new' must be a constructor");
    return;
  }
  // The new struct is the self of this one call; the constructor's own bound self is
  // left as it was, so no other caller ever sees the struct through it.
  GC_PushRoot(obj);
  struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
  // What the constructor returns is thrown away; the result of the builtin stays the new struct.
  RValue discard;
  RValue_InitUnset(&discard);
  struct Free { RValue* v; ~Free() { RValue_FreeAny(v); } } freeDiscard{&discard};
  // The object that runs the construction becomes other, and the constructor's own arguments begin
  // after args[0].
  CallWithSelf(obj, self, &discard, fn, argc - 1, args + 1);
}

void F_NewTQLArray(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_FreeAny(&result);
  RefDynamicArrayOfRValue* a = Array_CreateSized(argc);
  for (int i = argc - 1; i >= 0; --i) {
    RValue* e = &a->m_Array[i];
    // RValue_CopyTo does not release its target, so the element is freed before it is filled.
    RValue_FreeAny(e);
    RValue_CopyTo(e, &args[i]);
    GC_WriteBarrierElement(a, e);
  }
  RValue_InitArray(&result, a);
}

void F_This(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  RValue_FreeAny(&result);
  SetObject(&result, self);
}

void F_Other(RValue& result, KvObjectBase*, KvObjectBase* other, int, RValue*) {
  RValue_FreeAny(&result);
  SetObject(&result, other);
}

void F_Global(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  RValue_FreeAny(&result);
  SetObject(&result, ScriptObject_GetGlobal());
}

void F_Print(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  // The text goes through "%s" so that percent signs in it are printed rather than read as format
  // directives. F_Fail does the same.
  if (argc > 0) DebugConsoleOutput("%s", RValue_GetCString(&args[0]));
}

void F_Fail(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  Error_Raise("%s", argc > 0 ? RValue_GetCString(&args[0]) : "");
}

void F_TypeOf(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_FreeAny(&result);
  RValue u;
  SetUndefined(&u);
  JS_TypeOf(&result, argc > 0 ? &args[0] : &u);
}

void F_New(RValue& result, KvObjectBase*, KvObjectBase* other, int argc, RValue* args) {
  // This path needs a native construct operation, unlike F_NewTQLObject, which makes the struct
  // itself and then runs the constructor on it.
  if (argc >= 1 && IsFunctionValue(&args[0]) && static_cast<CScriptRef*>(args[0].pObj)->m_construct) {
    CScriptRef* fn = static_cast<CScriptRef*>(args[0].pObj);
    GC_PushRoot(fn);
    struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
    // The construct operation gets the function as self and the remaining arguments, and fills
    // result itself.
    fn->m_construct(result, fn, other, argc - 1, args + 1);
    return;
  }
  if (argc >= 1 && IsFunctionValue(&args[0])) Error_Raise("Trying to construct something that does not have a constructor");
  else if (argc >= 1 && IsStruct(&args[0])) Error_Raise("Trying to construct something that isn't a function");
  else if (argc < 1 || Kind(&args[0]) == VALUE_UNSET) Exception_ThrowReferenceError("Trying to find a constructor which does not exist");
  else Error_Raise("Trying to construct something which isn't an object");
}

// Sets the first argument to undefined in place and returns undefined. Removing a member is the
// work of JS_DeleteProperty.
void F_Delete(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  if (argc > 0) {
    RValue_FreeAny(&args[0]);
    SetUndefined(&args[0]);
  }
  RValue_FreeAny(&result);
  SetUndefined(&result);
}

void F_InstanceOf(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue unset;
  RValue_InitUnset(&unset);
  // The first argument is the right-hand side. A missing one is passed as unset, which
  // JS_InstanceOf reports as a reference error.
  bool r = JS_InstanceOf(argc > 0 ? &args[0] : &unset, argc > 1 ? &args[1] : &unset);
  RValue_FreeAny(&result);
  result.kind = VALUE_BOOL;
  result.flags = 0;
  result.val = r ? 1.0 : 0.0;
}

void F_Null(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  RValue_FreeAny(&result);
  result.v64 = 0; result.flags = 0; result.kind = VALUE_NULL;
}

void F_NullObject(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  RValue_FreeAny(&result);
  // An object value with a null pointer, distinct from the VALUE_NULL that F_Null returns. This is
  // why object tests here also check pObj.
  SetObject(&result, nullptr);
}

// Returns null, not undefined, when no instance matches, when the argument is missing or when the
// service is not installed.
void F_GetInstance(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args) {
  RValue_FreeAny(&result);
  KvObjectBase* inst = nullptr;
  if (argc > 0 && g_ScriptObjectServices.instanceFirstOfTarget)
    inst = g_ScriptObjectServices.instanceFirstOfTarget(self, other, RValue_ToInt32(&args[0]));
  if (inst) SetObject(&result, inst);
  else { result.v64 = 0; result.flags = 0; result.kind = VALUE_NULL; }
}

void F_NewObject(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_FreeAny(&result);
  KvObjectBase* obj = JS_NewStruct();
  SetObject(&result, obj);
  // Adding members can allocate, so the new struct is rooted until the loop is done.
  GC_PushRoot(obj);
  struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
  // Rounds up to cover a last name without a value: 4 arguments give 2 pairs and 5 give 3.
  int pairs = argc > 0 ? (argc - 1) / 2 + 1 : 0;
  for (int i = 0; i < pairs; ++i) {
    const char* name = RValue_GetCString(&args[2 * i]);
    RValue undefined;
    SetUndefined(&undefined);
    // An odd count leaves the last name without a value: it reads as undefined.
    const RValue* value = 2 * i + 1 < argc ? &args[2 * i + 1] : &undefined;
    // Stored directly, without hooks or permission checks, as the struct is new. A repeated name
    // keeps its last value.
    StoreMember(obj, name, value, MEMBER_ALL);
  }
}

void F_NewProperty(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_FreeAny(&result);
  // The arguments arrive as setter, then getter, the reverse of what Accessor_Create takes.
  KvObjectBase* a = Accessor_Create(argc > 1 ? &args[1] : nullptr, argc > 0 ? &args[0] : nullptr);
  SetObject(&result, a);
}

void F_CopyStatic(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  if (argc < 1 || self == nullptr || g_ScriptObjectServices.scriptFunctionObject == nullptr) return;
  int32_t index = RValue_ToInt32(&args[0]);
  // Accepts a script id as well as a plain index; the service expects the index.
  if (index >= kScriptIdBase) index -= kScriptIdBase;
  KvObjectBase* fnObj = g_ScriptObjectServices.scriptFunctionObject(index);
  if (fnObj && self->m_prototype) {
    // Puts the function object above self's prototype, so members stored on the function are found
    // through the chain. The change reaches every object that shares this prototype.
    self->m_prototype->m_prototype = fnObj;
    GC_WriteBarrier(self->m_prototype, fnObj);
  }
}

// Hands each builtin to the registrar under the exact name that scripts use. Several names may
// lead to one function, as with F_Fail and F_Global.
void JS_RegisterInternalBuiltins(BuiltinRegistrar add) {
  add("@@NewTQLObject@@", F_NewTQLObject, 0, false);
  add("@@NewTQLArray@@", F_NewTQLArray, 0, false);
  add("@@This@@", F_This, 0, false);
  add("@@Global@@", F_Global, 0, false);
  add("@@try_hook@@", F_TryHook, 2, false);
  add("@@try_unhook@@", F_TryUnhook, 0, false);
  add("@@throw@@", F_Throw, 1, false);
  add("@@finish_catch@@", F_FinishCatch, 0, false);
  add("@@finish_finally@@", F_FinishFinally, 0, false);
  add("$PRINT", F_Print, 1, false);
  add("$FAIL", F_Fail, 1, false);
  add("$ERROR", F_Fail, 1, false);
  add("ERROR", F_Fail, 1, false);
  add("testFailed", F_Fail, 1, false);
  add("@@typeof@@", F_TypeOf, 1, false);
  add("@@new@@", F_New, 1, false);
  add("@@delete@@", F_Delete, 1, false);
  add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1, false);
  add("@@instanceof@@", F_InstanceOf, 2, false);
  add("@@Null@@", F_Null, 0, false);
  add("@@NullObject@@", F_NullObject, 0, false);
  add("@@Other@@", F_Other, 0, false);
  add("@@GetInstance@@", F_GetInstance, 1, false);
  add("@@GlobalScope@@", F_Global, 0, false);
  add("@@NewObject@@", F_NewObject, 0, false);
  add("@@NewProperty@@", F_NewProperty, 0, false);
  add("@@CopyStatic@@", F_CopyStatic, 1, false);
}
