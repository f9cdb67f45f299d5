// Method calls, `with`, struct and method creation for compiled code.
#include "Files/Code/Code_Runtime.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Script_Object.h"
#include "Platform/MemoryManager.h"

// Carries out operations for compiled code: calling a value as a function, looping with `with`,
// and building structs and methods. A callable is either a method object or a number, and
// Method_Call turns numbers into temporary methods so that both take one path. A `with` keeps its
// state in a WithState that passes from With_Begin through repeated With_Next to With_End, which
// restores self and other. Script lookups and instance walks go through installed hooks, and two
// caches remember script results until Code_ResetMethodCaches clears them.
InstanceServices g_InstanceServices;

bool Object_IsInstance(const KvObjectBase* object) {
  return object && object->m_kind == OBJECT_KIND_INSTANCE;
}
int Object_Kind(const KvObjectBase* object) { return object ? object->m_kind : -1; }

RValue* KvObjectBase_CallGetVarRef(KvObjectBase* object, int32_t id) { return object->GetVarRef(id); }
RValue* KvObjectBase_CallGetOwnVarRef(KvObjectBase* object, int32_t id) { return object->GetOwnVarRef(id); }

// ---- method values ------------------------------------------------------------------------
bool Method_IsMethodValue(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_METHOD;
}

namespace {
bool ScriptExists(int index) {
  if (g_FunctionLookup.scriptExists) return g_FunctionLookup.scriptExists(index);
  return g_FunctionLookup.scriptCompiled && g_FunctionLookup.scriptCompiled(index) != nullptr;
}

// The range is tested in 64 bits before narrowing: 4294967301 would otherwise turn into 5 and
// could name a builtin. Ids from 100000 up are scripts, so 100003 asks for script 3.
bool FunctionIdCallable(int64_t n) {
  return (n >= 0 && n < g_BuiltinCount) ||
         (n >= kScriptIdBase && n <= INT32_MAX && ScriptExists(static_cast<int>(n - kScriptIdBase)));
}

void SetUndefined(RValue* v) {
  FREE_RValue(v);
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}
}  // namespace

bool RValue_IsCallable(const RValue* v) {
  if (Method_IsMethodValue(v)) return true;
  if (!RValue_IsNumberKind(v->kind)) return false;
  uint32_t k = RValue_Kind(v);
  if (k == VALUE_INT32) return FunctionIdCallable(v->v32);
  if (k == VALUE_INT64) return FunctionIdCallable(v->v64);
  // NaN and reals beyond 64 bits name no function (and must not be converted).
  if (!(v->val >= -9223372036854775808.0 && v->val < 9223372036854775808.0)) return false;
  return FunctionIdCallable(static_cast<int64_t>(v->val));
}

// Picks, in this order, a builtin, a bytecode script, a compiled script, or an empty method when
// none applies. The old content of v is released after the new object has been built.
void Method_CreateFromFunctionId(RValue* v, int32_t id) {
  KvObjectBase* m = nullptr;
  if (id >= 0 && id < g_BuiltinCount) {
    m = JS_CreateNativeFunction(g_BuiltinTable[id].function, g_BuiltinTable[id].argumentCount, false);
  } else if (CCode* code = id >= kScriptIdBase && g_FunctionLookup.scriptCode ? g_FunctionLookup.scriptCode(id - kScriptIdBase) : nullptr;
             code && code->vmBuffer) {
    // A script whose record marks it a constructor (the code's sign-bit flag) may be used
    // with `new`; its structs take the script's shared prototype.
    CScriptRef* ref = Method_CreateCompiled(nullptr, nullptr, code->vmArgs, (code->vmFlags & 4) != 0,
                                            Script_GetMethodObject(id));
    ref->m_script = code;
    ref->m_tag = const_cast<char*>(code->name);
    m = ref;
  } else if (id >= kScriptIdBase && g_FunctionLookup.scriptCompiled) {
    m = Method_CreateCompiled(g_FunctionLookup.scriptCompiled(id - kScriptIdBase), nullptr, 0, false,
                              Script_GetMethodObject(id));
  } else {
    m = new CScriptRef();
  }
  FREE_RValue(v);
  v->pObj = m;
  v->flags = 0;
  v->kind = VALUE_OBJECT;
}

RValue* Method_Call(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, const RValue* method,
                    RValue** args) {
  RValue temp;
  RValue_InitUnset(&temp);
  // The guards in this function release on every way out, exceptions included. They are destroyed
  // in reverse order, so the method is unrooted before the temporary holding it is freed.
  struct TempRelease {
    RValue* v;
    ~TempRelease() { FREE_RValue(v); }
  } release{&temp};

  if (RValue_IsNumberKind(method->kind)) {
    int32_t n = RValue_ToInt32(method);
    if (!FunctionIdCallable(n)) {
      Error_Raise("attempting to call invalid function with script index %d", n);
      return result;
    }
    Method_CreateFromFunctionId(&temp, n);
    method = &temp;
  }
  if (!Method_IsMethodValue(method)) {
    Error_Raise("argument is not a method, unable to call");
    return result;
  }
  auto* m = static_cast<CScriptRef*>(method->pObj);
  // The callee may overwrite the variable the method came from, so the root keeps the object alive
  // until the call returns.
  GC_PushRoot(m);
  struct PopRoot {
    ~PopRoot() { GC_PopRoots(1); }
  } pop;
  // The result is cleared before the call: an argument that is the result slot itself
  // is passed as a copy taken first, or the callee would read it as undefined.
  RValue held;
  RValue_InitUnset(&held);
  struct HeldRelease {
    RValue* v;
    ~HeldRelease() { FREE_RValue(v); }
  } heldRelease{&held};
  // Filled only when an argument is the result slot. With args {a, result, b}, held takes a copy
  // of the result and the callee sees {a, &held, b}; the caller's array is not changed.
  std::vector<RValue*> redirected;
  for (int i = 0; i < argc; ++i) {
    if (args[i] != result) continue;
    if (redirected.empty()) {
      RValue_CopyTo(&held, result);
      redirected.assign(args, args + argc);
    }
    redirected[static_cast<size_t>(i)] = &held;
  }
  if (!redirected.empty()) args = redirected.data();
  SetUndefined(result);
  KvObjectBase* callSelf = self;
  if (RValue_Kind(&m->m_boundSelf) == VALUE_OBJECT && m->m_boundSelf.pObj) callSelf = m->m_boundSelf.pObj;
  if (m->m_compiledFunction) {
    m->m_compiledFunction(callSelf, other, result, argc, args);
    return result;
  }
  // A builtin or a bytecode script behind the method: the object model calls it with a
  // contiguous copy of the arguments.
  std::vector<RValue> copies(static_cast<size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) RValue_CopyTo(&copies[static_cast<size_t>(i)], args[i]);
  struct Release {
    std::vector<RValue>& v;
    ~Release() {
      for (auto& r : v) FREE_RValue(&r);
    }
  } rel{copies};
  ScriptRef_Call(self, other, result, m, argc, copies.data());
  return result;
}

// ---- with -------------------------------------------------------------------------------------
namespace {
KvObjectBase* g_WithNullEntry = nullptr;  // the one-entry snapshot of a single iteration

// The cursor starts one past the null entry, so the first With_Next steps onto it and ends the
// loop; a single iteration needs no allocation.
void RunOnce(WithState* s, KvObjectBase** self, KvObjectBase** other, KvObjectBase* newSelf) {
  s->snapshot = &g_WithNullEntry;
  s->cursor = s->snapshot + 1;
  *other = s->savedSelf;
  *self = newSelf;
}

struct Gather {
  std::vector<KvObjectBase*> list;
  // An object's walk may meet an instance twice (its list and a queue); the room's may not.
  bool dedupe = false;
  std::unordered_set<KvObjectBase*> seen;
};

bool GatherActive(KvObjectBase* inst, void* ctx) {
  auto* g = static_cast<Gather*>(ctx);
  bool active = g_InstanceServices.isActive ? g_InstanceServices.isActive(inst) : true;
  if (!active) return true;
  if (g->dedupe && !g->seen.insert(inst).second) return true;
  g->list.push_back(inst);
  return true;
}

// Last gathered runs now; the others follow from the snapshot in reverse order.
int RunList(WithState* s, KvObjectBase** self, KvObjectBase** other, const std::vector<KvObjectBase*>& list) {
  int n = static_cast<int>(list.size());
  if (n == 0) return 0;
  auto* snap = static_cast<KvObjectBase**>(MemAllocNoClear(sizeof(KvObjectBase*) * static_cast<size_t>(n)));
  // The null at the front stops the walk. For {A, B, C} the snapshot is {null, A, B} with the
  // cursor one past B: C runs now, then B, then A. Because the list is copied, instances the body
  // creates do not join the loop.
  snap[0] = nullptr;
  for (int i = 0; i + 1 < n; ++i) snap[i + 1] = list[static_cast<size_t>(i)];
  s->snapshot = snap;
  s->cursor = snap + n;
  *other = s->savedSelf;
  *self = list[static_cast<size_t>(n - 1)];
  return n;
}
}  // namespace

// Returns the number of iterations, 0 when there is nothing to run, or -1 for undefined and for
// the numbers -4, -5 and -7. If the result is positive, self already holds the first target, so
// the body runs before With_Next is called. In the other cases self and other are unchanged.
int With_Begin(WithState* s, KvObjectBase** self, KvObjectBase** other, const RValue* target) {
  s->savedSelf = *self;
  s->savedOther = *other;
  s->snapshot = nullptr;
  s->cursor = nullptr;
  uint32_t k = RValue_Kind(target);
  switch (k) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: break;
    case VALUE_UNDEFINED: return -1;
    case VALUE_OBJECT:
      if (!target->pObj) return 0;
      RunOnce(s, self, other, target->pObj);
      return 1;
    default:
      Error_Raise("invalid with reference");
      return 0;
  }
  int32_t t = RValue_ToInt32(target);
  if (g_Error.suppressed && g_Error.occurred && k == VALUE_STRING) return 0;
  if (t == -1 || t == -6) {
    RunOnce(s, self, other, *self);
    return 1;
  }
  if (t == -2) {
    // Self and other trade places for the one iteration.
    RunOnce(s, self, other, s->savedOther);
    return 1;
  }
  if (t == -3) {
    Gather g;
    if (!g_InstanceServices.walkRoom || !g_InstanceServices.walkRoom(GatherActive, &g)) return 0;
    return RunList(s, self, other, g.list);
  }
  if (t == -4 || t == -5 || t == -7) return -1;
  if (t < 0) return 0;  // -8, -9 (a number names no object), -10 and below
  // Numbers below 100000 are object indices and may give many instances; from 100000 up a number
  // is the id of one instance.
  if (t < kScriptIdBase) {
    Gather g;
    g.dedupe = true;
    if (g_InstanceServices.walkObject) g_InstanceServices.walkObject(t, true, GatherActive, &g);
    return RunList(s, self, other, g.list);
  }
  KvObjectBase* inst = g_InstanceServices.findById ? g_InstanceServices.findById(t) : nullptr;
  if (!inst || (g_InstanceServices.isActive && !g_InstanceServices.isActive(inst))) return 0;
  RunOnce(s, self, other, inst);
  return 1;
}

// Moves self only; other keeps the value With_Begin gave it. After false the cursor rests on the
// null entry, and another call would step in front of the snapshot, so the loop must stop there.
bool With_Next(WithState* s, KvObjectBase** self) {
  if (!s->snapshot) return false;
  --s->cursor;
  if (*s->cursor == nullptr) return false;
  *self = *s->cursor;
  return true;
}

// The pointers are cleared, so a second call, such as the one in With_End after an early free,
// does nothing.
void WithIterator_Free(WithState* s) {
  if (s->snapshot && s->snapshot != &g_WithNullEntry) MemFree(s->snapshot);
  s->snapshot = nullptr;
  s->cursor = nullptr;
}

// Needed on every way out of the body, since With_Next does not restore self or other when the
// loop ends.
void With_End(WithState* s, KvObjectBase** self, KvObjectBase** other) {
  WithIterator_Free(s);
  *self = s->savedSelf;
  *other = s->savedOther;
}

// ---- structs and methods --------------------------------------------------------------------
namespace {
int g_StructSlotCount = 0;
std::unordered_map<CompiledScriptFunction, int> g_ScriptOfCompiled(8);
std::unordered_map<int32_t, KvObjectBase*> g_ScriptMethodObjects(8);
}  // namespace

// The caches hold raw pointers and indices, so they must be cleared when code objects are freed or
// scripts change; a stale entry would be returned without another lookup.
void Code_ResetMethodCaches() {
  g_ScriptOfCompiled.clear();
  g_ScriptMethodObjects.clear();
}

// Overwrites v without releasing it, so v must not hold a value that needs freeing. The slot count
// is the descriptor's instanceCount, or 0 without a descriptor.
void Struct_Create(RValue* v) {
  const CompiledGameDescriptor* d = Code_GetDescriptor();
  g_StructSlotCount = d ? d->instanceCount : 0;
  KvObjectBase* o = KvObjectBase::Alloc(g_StructSlotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  v->pObj = o;
  v->flags = 0;
  v->kind = VALUE_OBJECT;
}

void Method_CreateUnbound(RValue* v) {
  v->pObj = new CScriptRef();
  v->flags = 0;
  v->kind = VALUE_OBJECT;
}

// Overwrites v without releasing it, as Struct_Create does. The prototype comes from the script fn
// belongs to: script 7 is looked up as id 100007.
void Method_Create(RValue* v, CompiledScriptFunction fn, KvObjectBase* boundSelf) {
  auto* m = new CScriptRef();
  m->m_compiledFunction = fn;
  v->pObj = m;
  v->flags = 0;
  v->kind = VALUE_OBJECT;
  if (boundSelf) {
    m->m_boundSelf.pObj = boundSelf;
    m->m_boundSelf.flags = 0;
    m->m_boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(m, boundSelf);
  }
  auto& s_ScriptOf = g_ScriptOfCompiled;
  int index = -1;
  auto it = s_ScriptOf.find(fn);
  if (it != s_ScriptOf.end()) {
    index = it->second;
  } else if (g_FunctionLookup.scriptIndexOf) {
    index = g_FunctionLookup.scriptIndexOf(fn);
    // A failed lookup is not cached, so a script that becomes known later is still found.
    if (index >= 0) s_ScriptOf.emplace(fn, index);
  }
  if (index >= 0) m->m_constructPrototype = Script_GetMethodObject(kScriptIdBase + index);
}

RValue* RValue_ConstructMethod(RValue* v, CompiledScriptFunction fn, KvObjectBase* boundSelf) {
  Method_Create(v, fn, boundSelf);
  return v;
}

// Asks the cache, then the installed hook, then the list of code objects, where GetMethodObject
// builds the object on demand. A null result is not cached, so the search is repeated next time.
KvObjectBase* Script_GetMethodObject(int32_t id) {
  if (id < kScriptIdBase) return nullptr;
  auto& s_Objects = g_ScriptMethodObjects;
  int32_t i = id - kScriptIdBase;
  auto it = s_Objects.find(i);
  if (it != s_Objects.end()) return it->second;
  KvObjectBase* o = g_FunctionLookup.scriptMethodObject ? g_FunctionLookup.scriptMethodObject(i) : nullptr;
  if (!o) {
    for (CCode* c = g_CodeList; c; c = c->next) {
      if (c->index == i) {
        o = c->GetMethodObject();
        break;
      }
    }
  }
  if (o) s_Objects.emplace(i, o);
  return o;
}

// ---- smaller entry points --------------------------------------------------------------------
KvObjectBase* VM_NewLocals(int n) {
  KvObjectBase* o = KvObjectBase::Alloc(n, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  o->m_className = "Locals";
  return o;
}

// Reads one value of the given type and returns the address just past it: 8 bytes for types 0 and
// 3, 4 for 1, 2 and 4. Type 9 has no data, and an unknown type leaves both out and the position
// alone. memcpy is used because p need not be aligned.
const uint8_t* Value_FromPacked(RValue* out, int type, const uint8_t* p) {
  auto real = [out](double d) {
    out->v64 = 0;
    out->val = d;
    out->flags = 0;
    out->kind = VALUE_REAL;
  };
  switch (type) {
    case 0: { double d; std::memcpy(&d, p, 8); real(d); return p + 8; }
    case 1: { float f; std::memcpy(&f, p, 4); real(f); return p + 4; }
    case 2: { int32_t n; std::memcpy(&n, p, 4); real(n); return p + 4; }
    // A double holds integers exactly up to 2^53; 9007199254740993 becomes 9007199254740992.
    case 3: { int64_t n; std::memcpy(&n, p, 8); real(static_cast<double>(n)); return p + 8; }
    case 4: {
      int32_t n;
      std::memcpy(&n, p, 4);
      real(n != 0 ? 1.0 : 0.0);
      out->kind = VALUE_BOOL;
      return p + 4;
    }
    case 5: {
      RValue v;
      std::memcpy(&v, p, sizeof v);
      // The packed bytes are a bare image of a value, so out gets a proper copy, and the image is
      // not released.
      RValue_CopyTo(out, &v);
      return p + sizeof v;
    }
    case 6: {
      const RefString* r;
      std::memcpy(&r, p, sizeof r);
      RValue_InitUnset(out);
      if (r) RValue_SetStringRecord(out, r);
      else RValue_InitString(out, "");
      return p + sizeof r;
    }
    case 9:
      out->v64 = 0;
      out->flags = 0;
      out->kind = VALUE_UNDEFINED;
      return p;
    default: return p;
  }
}

void Method_ToString(RValue* result, KvObjectBase* method) {
  const char* name = nullptr;
  if (method && method->m_kind == OBJECT_KIND_METHOD)
    name = static_cast<const char*>(static_cast<CScriptRef*>(method)->m_tag);
  if (name && name[0]) {
    char* text = String_Concat("function ", name);
    RValue_SetString(result, text);
    MemFree(text);
  } else {
    RValue_SetString(result, "function");
  }
}

void* Mem_Alloc(size_t n) { return MemAllocNoClear(n); }
void* Mem_ReAlloc(void* block, size_t n) { return MemReAlloc(block, n); }
void Mem_Free(void* block) { MemFree(block); }

// Text beyond 1023 characters is cut.
void Code_DebugPrintf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed as an argument, not as the format, so percent signs in the text are not interpreted a
  // second time.
  DebugConsoleOutput("%s", text);
}
