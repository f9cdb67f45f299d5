// The type tests, conversions, method values and weak references of the math area.
#include <cmath>
#include <cstring>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Conversion.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Registry.h"

namespace {

// Every body shares this signature so that one table type can hold them all. A body answers by
// writing result; one that returns without writing leaves whatever the caller had put there, and
// several functions below treat bad input that way instead of raising an error.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// A missing argument counts as undefined, so is_undefined() without arguments gives true and the
// other kind tests give false.
uint32_t KindOfArg(RValue* args, int argc) { return argc > 0 ? RValue_Kind(&args[0]) : VALUE_UNDEFINED; }
// Gives null both for a value that is no object and for an object value holding a null pointer, so
// callers need a single check.
KvObjectBase* ObjectOf(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr; }

// The kind is a template parameter so that each table row gets its own plain function. The match
// is exact: an int32 value fails is_real, although is_numeric accepts it.
template <uint32_t Kind>
BUILTIN(F_IsKind) {
  RValue_SetBool(&result, KindOfArg(args, argc) == Kind);
}
// Judges by kind alone, so a string such as "12" is not numeric, while a bool and a ref are.
BUILTIN(F_IsNumeric) {
  uint32_t k = KindOfArg(args, argc);
  RValue_SetBool(&result, k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF);
}
// Whatever object is not an instance passes, which includes methods, accessors and weak
// references. For a method value is_struct is therefore true although typeof says "method".
BUILTIN(F_IsStruct) {
  KvObjectBase* o = argc > 0 ? ObjectOf(&args[0]) : nullptr;
  RValue_SetBool(&result, o && o->m_kind != OBJECT_KIND_INSTANCE);
}
// The object test comes first, so a plain script number fails here; F_IsCallable leaves that
// decision to RValue_IsCallable.
BUILTIN(F_IsMethod) { RValue_SetBool(&result, argc > 0 && KindOfArg(args, argc) == VALUE_OBJECT && JS_IsCallable(&args[0])); }
BUILTIN(F_IsCallable) { RValue_SetBool(&result, argc > 0 && RValue_IsCallable(&args[0])); }

// Reads the argument as a real with errors recorded only (a non-number reads as 0).
double QuietReal(RValue* args, int argc) {
  if (argc < 1) return 0;
  bool saved = g_Error.suppressed, occurred = g_Error.occurred;
  g_Error.suppressed = true;
  double d = Arg_GetReal(args, 0);
  // Failure is recognised by the occurred flag going from false to true. If an error was already
  // pending the two cases can't be told apart, and the number from Arg_GetReal is used as it came.
  // Both flags are put back afterwards, so testing a string for NaN leaves no trace in g_Error.
  if (g_Error.occurred && !occurred) d = 0;
  g_Error.suppressed = saved;
  g_Error.occurred = occurred;
  return d;
}
BUILTIN(F_IsNan) { RValue_SetBool(&result, std::isnan(QuietReal(args, argc))); }
BUILTIN(F_IsInfinity) { RValue_SetBool(&result, std::isinf(QuietReal(args, argc))); }

BUILTIN(F_TypeOfValue) {
  if (argc < 1) {
    RValue_SetString(&result, "undefined");
    return;
  }
  const RValue* v = &args[0];
  const char* name;
  switch (RValue_Kind(v)) {
    case VALUE_REAL: name = "number"; break;
    case VALUE_STRING: name = "string"; break;
    case VALUE_ARRAY: name = "array"; break;
    case VALUE_PTR: name = "ptr"; break;
    case VALUE_VEC3: name = "vec3"; break;
    case VALUE_UNDEFINED: name = "undefined"; break;
    // Callability splits objects in two here, so a weak reference or an instance that is not
    // callable reads as "struct"; instanceof is the call that tells those kinds apart.
    case VALUE_OBJECT: name = JS_IsCallable(v) ? "method" : "struct"; break;
    case VALUE_INT32: name = "int32"; break;
    case VALUE_VEC4: name = "vec4"; break;
    case VALUE_VEC44: name = "vec44"; break;
    case VALUE_INT64: name = "int64"; break;
    case VALUE_ACCESSOR: name = "accessor"; break;
    case VALUE_NULL: name = "null"; break;
    case VALUE_BOOL: name = "bool"; break;
    case VALUE_ITERATOR: name = "iterator"; break;
    case VALUE_REF: name = "ref"; break;
    case VALUE_UNSET: return Error_Raise("typeof : argument is unset");
    default: name = "unknown"; break;
  }
  RValue_SetString(&result, name);
}

// A class name as scripts see it: the compiled-script prefix dropped, anonymous structs "struct".
const char* ScriptClassName(const char* name) {
  if (!name) return nullptr;
  // Skips 11 characters, so "tql_Script_Foo" becomes "Foo". The length test keeps the pointer
  // inside the string: a name of exactly 11 characters ends up at its terminator. The result
  // points into the argument or at a literal, so there is nothing to free and it lives no longer
  // than the name passed in.
  if (std::strncmp(name, "tql_Script_", 10) == 0 && std::strlen(name) >= 11) name += 11;
  // Tested after the prefix has been dropped, so anonymous struct names are recognised with or
  // without it.
  if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
  return name;
}

BUILTIN(F_InstanceOfValue) {
  if (argc != 1) return Error_Raise("too many arguments to instanceof");
  KvObjectBase* o = ObjectOf(&args[0]);
  if (!o) return;
  switch (o->m_kind) {
    case OBJECT_KIND_STRUCT: {
      // The prototype's class name wins and the struct's own name is the fallback. If both are
      // null, the global struct is recognised by its address and anything else becomes
      // "<unknown>".
      const char* name = o->m_prototype && o->m_prototype->m_className ? o->m_prototype->m_className : o->m_className;
      name = ScriptClassName(name);
      if (!name) name = o == ScriptObject_GetGlobal() ? "global" : "<unknown>";
      RValue_SetString(&result, name); return;
    }
    case OBJECT_KIND_INSTANCE: RValue_SetString(&result, "instance"); return;
    case OBJECT_KIND_ACCESSOR: RValue_SetString(&result, "accessor"); return;
    case OBJECT_KIND_METHOD: RValue_SetString(&result, "function"); return;
    case OBJECT_KIND_WEAKREF: RValue_SetString(&result, "weakref"); return;
    default: return;
  }
}

// The script index of a compiled function, -1 when none.
int ScriptIndexOfCompiled(CompiledScriptFunction fn) {
  return fn && g_FunctionLookup.scriptIndexOf ? g_FunctionLookup.scriptIndexOf(fn) : -1;
}

// The function index of a callable: script index + 100000, else the builtin, else -1.
int FunctionIndexOf(const RValue* v) {
  // A number is taken as an index already and handed back unchecked, so callers must test its
  // range themselves, as F_IsInstanceOf does.
  if (RValue_IsNumberKind(v->kind)) return RValue_ToInt32(v);
  KvObjectBase* o = ObjectOf(v);
  if (!o || o->m_kind != OBJECT_KIND_METHOD) return -1;
  auto* m = static_cast<CScriptRef*>(o);
  int s = ScriptIndexOfCompiled(m->m_compiledFunction);
  if (s >= 0) return s + kScriptIdBase;
  // Searches from the end, so when several names share one native body the highest index is
  // returned.
  if (m->m_nativeFunction)
    for (int i = g_BuiltinCount - 1; i >= 0; --i)
      if (g_BuiltinTable[i].function == m->m_nativeFunction) return i;
  return -1;
}

const char* ScriptName(int index) {
  if (!g_ScriptObjectServices.scriptCodeName) return nullptr;
  return ScriptClassName(g_ScriptObjectServices.scriptCodeName(index));
}

BUILTIN(F_IsInstanceOf) {
  // The answer starts as false so that the early returns below need not set it.
  RValue_SetBool(&result, false);
  if (argc < 2) return;
  int index = FunctionIndexOf(&args[1]);
  const char* name = nullptr;
  // Builtin indices and script ids are separate ranges. An index between g_BuiltinCount and
  // kScriptIdBase, or a negative one, finds no name and the answer stays false.
  if (index >= 0 && index < g_BuiltinCount) name = g_BuiltinTable[index].name;
  else if (index >= kScriptIdBase) name = ScriptName(index - kScriptIdBase);
  KvObjectBase* o = ObjectOf(&args[0]);
  if (!name || !o) return;
  bool match = false;
  switch (o->m_kind) {
    case OBJECT_KIND_STRUCT:
      // The walk starts at the prototype, not at the struct itself, and climbs until a class name
      // matches. Both sides have gone through ScriptClassName when the function is a script, so a
      // prefixed name still equals the plain one.
      for (KvObjectBase* p = o->m_prototype; p && !match; p = p->m_prototype)
        match = p->m_className && std::strcmp(ScriptClassName(p->m_className), name) == 0;
      break;
    case OBJECT_KIND_INSTANCE: {
      const char* objectName = g_InstanceServices.instanceObjectName ? g_InstanceServices.instanceObjectName(o) : nullptr;
      match = objectName && std::strcmp(objectName, name) == 0;
      break;
    }
    case OBJECT_KIND_ACCESSOR: match = std::strcmp(name, "accessor") == 0; break;
    case OBJECT_KIND_METHOD: match = std::strcmp(name, "function") == 0; break;
    case OBJECT_KIND_WEAKREF: match = std::strcmp(name, "weakref") == 0; break;
    default: break;
  }
  RValue_SetBool(&result, match);
}

// ---- conversions ---------------------------------------------------------------------
BUILTIN(F_Real) {
  if (argc < 1) return RValue_SetReal(&result, 0);
  RValue_SetReal(&result, RValue_Kind(&args[0]) == VALUE_REAL ? args[0].val : RValue_ToReal(&args[0]));
}
BUILTIN(F_Bool) { RValue_SetBool(&result, argc > 0 && RValue_ToBool(&args[0])); }
BUILTIN(F_Int64) { RValue_SetInt64(&result, argc > 0 ? RValue_ToInt64(&args[0]) : 0); }
BUILTIN(F_Ptr) { RValue_SetPtr(&result, argc > 0 ? RValue_ToPtr(&args[0]) : nullptr); }
BUILTIN(F_KvAsm) {}

// ---- methods ------------------------------------------------------------------------------
// Unbound method values made from script numbers, one per script, kept for the whole run.
std::unordered_map<int32_t, KvObjectBase*>& MethodCache() {
  static std::unordered_map<int32_t, KvObjectBase*> cache;
  return cache;
}

// The self of method(): false after raising "Unable to find instance".
bool ResolveSelf(const RValue* v, KvObjectBase* self, KvObjectBase* other, KvObjectBase** out) {
  *out = nullptr;
  // There are three outcomes: true with an object in out, true with null for an unbound method,
  // and false once the error has been raised. Undefined, unset and -16 all mean unbound, and -5
  // means the global struct. Any other number must find an instance.
  uint32_t k = RValue_Kind(v);
  if (k == VALUE_UNDEFINED || k == VALUE_UNSET) return true;
  if (k == VALUE_OBJECT) {
    *out = v->pObj;
    return true;
  }
  int32_t id = RValue_ToInt32(v);
  if (id == -16) return true;
  if (id == -5) *out = ScriptObject_GetGlobal();
  else if (g_ScriptObjectServices.instanceFirstOfTarget)
    *out = g_ScriptObjectServices.instanceFirstOfTarget(self, other, id);
  if (!*out) {
    Error_Raise("Unable to find instance for id %d", id);
    return false;
  }
  return true;
}

// Fills the bound-self value field by field and then tells the collector about the new reference
// from m. With a null object the method stays as it was created.
void Bind(CScriptRef* m, KvObjectBase* boundSelf) {
  if (!boundSelf) return;
  m->m_boundSelf.pObj = boundSelf;
  m->m_boundSelf.flags = 0;
  m->m_boundSelf.kind = VALUE_OBJECT;
  GC_WriteBarrier(m, boundSelf);
}

void SetObject(RValue& result, KvObjectBase* o) { RValue_SetObject(&result, o); }

BUILTIN(F_Method) {
  if (argc < 2) return;
  KvObjectBase* bound;
  if (!ResolveSelf(&args[0], self, other, &bound)) return;
  const RValue* f = &args[1];
  if (RValue_Kind(f) == VALUE_OBJECT) {
    KvObjectBase* o = f->pObj;
    if (!o || o->m_kind != OBJECT_KIND_METHOD) return;
    auto* m = static_cast<CScriptRef*>(o);
    if (!m->m_compiledFunction) return RValue_Assign(&result, f);  // a builtin's function object
    // A new method object is made instead of changing the one passed in, so the original keeps its
    // own bound self. The construct prototype is carried over.
    CScriptRef* made = Method_CreateCompiled(m->m_compiledFunction, bound, 0, false, m->m_constructPrototype);
    made->m_className = "method";
    return SetObject(result, made);
  }
  int32_t i = RValue_ToInt32(f);
  // The cache is consulted only for unbound requests, because a bound method depends on its self
  // as well as on the script number. Asking twice for the same unbound script therefore yields the
  // same object.
  if (!bound) {
    auto it = MethodCache().find(i);
    if (it != MethodCache().end()) return SetObject(result, it->second);
  }
  // Bit 24 rules a number out, and result is left alone. Small negative numbers have that bit set
  // too: -2 is 0xFFFFFFFE.
  if (i == -1 || (i & 0x1000000)) return;
  // Both tests are needed. For 0x2000005 the mask leaves 5, which looks like a builtin index, but
  // the whole number is above kScriptIdBase and so goes on to the script lookup.
  if ((i & 0xFFFFFF) < g_BuiltinCount && i < kScriptIdBase) {
    const BuiltinFunctionEntry& e = g_BuiltinTable[i & 0xFFFFFF];
    CScriptRef* fn = JS_CreateNativeFunction(e.function, e.argumentCount, false);
    Bind(fn, bound);
    return SetObject(result, fn);
  }
  if (i < kScriptIdBase || !g_FunctionLookup.scriptCompiled) return;
  CompiledScriptFunction compiled = g_FunctionLookup.scriptCompiled(i - kScriptIdBase);
  if (!compiled) return;
  // Script_GetMethodObject takes the full id, whereas scriptCompiled above takes the index with
  // kScriptIdBase subtracted.
  CScriptRef* made = Method_CreateCompiled(compiled, bound, 0, false, Script_GetMethodObject(i));
  made->m_className = "method";
  if (!bound) {
    // The cache is an ordinary map of raw pointers, so the method is made a root to keep it from
    // being collected while it is listed there.
    GC_AddRootObject(made);
    MethodCache().emplace(i, made);
  }
  SetObject(result, made);
}

BUILTIN(F_MethodGetIndex) {
  if (argc < 1 || !RValue_IsCallable(&args[0])) return;
  // A callable with neither a script nor a builtin index gives -1; a value that is not callable
  // leaves result untouched.
  RValue_SetReal(&result, FunctionIndexOf(&args[0]));
}
BUILTIN(F_MethodGetSelf) {
  KvObjectBase* o = argc > 0 ? ObjectOf(&args[0]) : nullptr;
  if (!o || o->m_kind != OBJECT_KIND_METHOD) return;
  KvObjectBase* bound = ObjectOf(&static_cast<CScriptRef*>(o)->m_boundSelf);
  if (!bound) return;
  // An instance is reported by its id, a struct as the object itself. An unbound method leaves
  // result untouched.
  if (bound->m_kind == OBJECT_KIND_INSTANCE && g_InstanceServices.instanceId)
    return RValue_SetReal(&result, g_InstanceServices.instanceId(bound));
  SetObject(result, bound);
}
BUILTIN(F_MethodCall) {
  if (argc < 2) return;
  if (RValue_Kind(&args[1]) != VALUE_ARRAY) return Error_Raise("method_call : argument 1 must be an array");
  RefDynamicArrayOfRValue* a = args[1].pArray;
  int32_t n = a ? a->m_length : 0;
  double o = argc > 2 ? Arg_GetInt32(args, 2) : 0;
  double l = argc > 3 ? Arg_GetInt32(args, 3) : n;
  ArrayWalk w = Array_WalkOf(n, o, l);
  ValueList values;
  values.Reserve(static_cast<size_t>(w.count));
  // The arguments are copied out of the array so that the called method may change or drop it
  // during the call. Pointers to them are taken in a second loop, after the last Push, when the
  // elements no longer move.
  for (int32_t k = 0; k < w.count; ++k) values.Push(&a->m_Array[w.At(k)]);
  std::vector<RValue*> ptrs(values.Size());
  for (size_t k = 0; k < values.Size(); ++k) ptrs[k] = &values[k];
  RValueScoped method;
  RValue_CopyTo(method.get(), &args[0]);
  Method_Call(self, other, &result, static_cast<int>(ptrs.size()), method.get(), ptrs.data());
}

// ---- weak references ---------------------------------------------------------------------
BUILTIN(F_WeakRefCreate) {
  if (argc != 1) return Error_Raise("incorrect number of arguments to weak_ref_create");
  KvObjectBase* o = ObjectOf(&args[0]);
  if (!o) return Error_Raise("invalid argument passed to weak_ref_create");
  SetObject(result, new CWeakRef(o));
}
CWeakRef* AsWeakRef(const RValue* v) {
  KvObjectBase* o = ObjectOf(v);
  return o && o->m_kind == OBJECT_KIND_WEAKREF ? static_cast<CWeakRef*>(o) : nullptr;
}
BUILTIN(F_WeakRefAlive) {
  if (argc != 1) return Error_Raise("incorrect number of arguments to weak_ref_alive");
  CWeakRef* w = AsWeakRef(&args[0]);
  // A null m_target is what counts as dead. A value that is no weak reference leaves result as it
  // was.
  if (w) RValue_SetBool(&result, w->m_target != nullptr);
}
BUILTIN(F_WeakRefAnyAlive) {
  if (argc < 1 || argc > 3) return Error_Raise("incorrect number of arguments to weak_ref_any_alive");
  if (RValue_Kind(&args[0]) != VALUE_ARRAY) return Error_Raise("first argument to weak_ref_any_alive is not an array");
  RefDynamicArrayOfRValue* a = args[0].pArray;
  if (!a || !a->m_Array) return Error_Raise("array passed to weak_ref_any_alive is invalid");
  // The range is worked out in 64 bits so that adding a large offset and length can't overflow.
  int64_t n = a->m_length;
  int64_t o = argc > 1 ? Arg_GetInt32(args, 1) : 0;
  int64_t l = argc > 2 ? Arg_GetInt32(args, 2) : n;
  // A negative offset shortens the range instead of counting from the end: offset -2 with length 5
  // becomes offset 0 with length 3. An empty range returns below without setting result.
  if (o < 0) {
    l += o;
    o = 0;
  }
  int64_t end = std::min(o + l, n);
  if (o >= n || end - o <= 0) return;
  RValue_SetBool(&result, false);
  bool undefined = false;
  for (int64_t i = o; i < end; ++i) {
    CWeakRef* w = AsWeakRef(&a->m_Array[i]);
    // One element that is no weak reference makes the whole answer undefined, even if a live one
    // was found, so the loop runs to the end. A live target sets just the number; the kind is
    // settled afterwards.
    if (!w) undefined = true;
    else if (w->m_target) result.val = 1.0;
  }
  if (undefined) result.kind = VALUE_UNDEFINED;
}

#undef BUILTIN

// A row carries no argument count, so a new body must check argc before it reads args, as the ones
// above do.
const BuiltinBody kTypeBodies[] = {
    {"is_bool", F_IsKind<VALUE_BOOL>},
    {"is_real", F_IsKind<VALUE_REAL>},
    {"is_numeric", F_IsNumeric},
    {"is_string", F_IsKind<VALUE_STRING>},
    {"is_array", F_IsKind<VALUE_ARRAY>},
    {"is_undefined", F_IsKind<VALUE_UNDEFINED>},
    {"is_int32", F_IsKind<VALUE_INT32>},
    {"is_int64", F_IsKind<VALUE_INT64>},
    {"is_ptr", F_IsKind<VALUE_PTR>},
    {"is_struct", F_IsStruct},
    {"is_callable", F_IsCallable},
    {"kvAsm", F_KvAsm},
    {"method", F_Method},
    {"method_get_index", F_MethodGetIndex},
    {"method_get_self", F_MethodGetSelf},
    {"method_call", F_MethodCall},
    {"is_method", F_IsMethod},
    {"is_nan", F_IsNan},
    {"is_infinity", F_IsInfinity},
    {"typeof", F_TypeOfValue},
    {"instanceof", F_InstanceOfValue},
    {"is_instanceof", F_IsInstanceOf},
    {"real", F_Real},
    {"bool", F_Bool},
    {"int64", F_Int64},
    {"ptr", F_Ptr},
    {"weak_ref_create", F_WeakRefCreate},
    {"weak_ref_alive", F_WeakRefAlive},
    {"weak_ref_any_alive", F_WeakRefAnyAlive},
};

}  // namespace

BuiltinBodies Function_TypeBodies() { return BodiesOf(kTypeBodies); }
