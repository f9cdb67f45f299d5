// The variable and struct builtins: variables by name or id on the global struct, on
// instances and on structs, member lists and iteration, static structs, and deep copies
// that keep cycles (variable_clone).
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"

namespace {

// A typical body takes one route: Name reads the text argument, Target picks the object, IdOf
// turns the name into an id, and the variable layer reads or writes by that id.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// Passed as the array index to mean the variable as a whole and not one element of it.
constexpr int32_t kWhole = ARRAY_INDEX_NO_INDEX;
// The nesting limit for variable_clone when the script gives none.
constexpr int kCloneDepth = 128;

const char* Name(RValue* args, int argc, int i) { return i < argc ? Arg_GetString(args, i) : ""; }
bool IsInstance(const KvObjectBase* o) { return o && o->m_kind == OBJECT_KIND_INSTANCE; }

// A built-in variable's index, else the named variable's id (created when asked).
int32_t IdOf(const char* name, KvObjectBase* object, bool create) {
  // Built-in names are tried first, so they win over a named variable with the same spelling.
  // Without create an unknown name can give a negative id, which Read and Has take as missing.
  int b = Variable_BuiltIn_Find(name);
  if (b >= 0) return b;
  return create ? Variable_Instance_FindOrAdd(object, name) : Variable_FindName(object, name);
}

// True means the error has been raised and the caller must stop. F_Set asks before it calls IdOf,
// so a refused name is not created as a variable.
bool InternalName(const char* name) {
  if (std::strncmp(name, "@@", 2) != 0) return false;
  Error_Raise("illegal to use internal names (names that start with @@)");
  return true;
}

// The first argument as a target: an object itself, else the first instance it names.
KvObjectBase* Target(RValue* args, int argc, KvObjectBase* self, KvObjectBase* other) {
  if (argc < 1) return nullptr;
  // The object is returned as it is and may be null, so callers must check the result. A number
  // names one instance here, even when it stands for an object with many; F_Exists has its own
  // walk for that case.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) return args[0].pObj;
  if (!RValue_IsNumberKind(args[0].kind)) return nullptr;  // undefined and the like name no target
  int32_t t = RValue_ToInt32(&args[0]);
  if (t == TARGET_GLOBAL) return Variable_Global_Object();
  return g_ScriptObjectServices.instanceFirstOfTarget ? g_ScriptObjectServices.instanceFirstOfTarget(self, other, t)
                                                      : nullptr;
}

// Reads a whole variable; unset becomes undefined.
void Read(KvObjectBase* o, int32_t id, RValue* out) {
  // The order of the tests matters: a null object or negative id must stop before
  // Variable_GetValue is called. Whatever happens, out ends as a real value or as undefined.
  if (!o || id < 0 || !Variable_GetValue(o, id, kWhole, out, false, false) || RValue_Kind(out) == VALUE_UNSET)
    RValue_SetUndefined(out);
}

bool Has(KvObjectBase* o, int32_t id) {
  if (!o || id < 0) return false;
  // Instances are asked through Variable_GetValue, while structs are searched slot by slot.
  if (IsInstance(o)) {
    RValueScoped v;
    return Variable_GetValue(o, id, kWhole, v.get(), false, false) && RValue_Kind(v.get()) != VALUE_UNSET;
  }
  // Climbs the prototype chain, so members of the static struct count as well. An unset slot does
  // not end the search; a set one further up still gives true.
  for (KvObjectBase* p = o; p; p = p->m_prototype) {
    RValue* v = p->FindVarRef(id);
    if (v && RValue_Kind(v) != VALUE_UNSET) return true;
  }
  return false;
}

// ---- global variables --------------------------------------------------------------------
bool IsInstanceBuiltin(int32_t id) { return id >= 0 && id < g_BuiltinVariableInstanceMark; }

BUILTIN(F_GlobalExists) {
  const char* name = Name(args, argc, 0);
  int32_t id = IdOf(name, nullptr, false);
  RValueScoped v;
  // The name of a per-instance built-in counts as not existing here, just as F_GlobalGet answers
  // undefined for it. The value is fetched merely to see that it is not unset.
  RValue_SetBool(&result, id >= 0 && !IsInstanceBuiltin(id) && Variable_Global_GetValue(id, kWhole, v.get(), false, false) &&
                              RValue_Kind(v.get()) != VALUE_UNSET);
}
BUILTIN(F_GlobalGet) {
  int32_t id = IdOf(Name(args, argc, 0), nullptr, false);
  if (id < 0 || IsInstanceBuiltin(id) || !Variable_Global_GetValue(id, kWhole, &result, false, false) ||
      RValue_Kind(&result) == VALUE_UNSET)
    RValue_SetUndefined(&result);
}
BUILTIN(F_GlobalSet) {
  const char* name = Name(args, argc, 0);
  if (argc < 2) return;
  int b = Variable_BuiltIn_Find(name);
  // A built-in name ends here either way, so no ordinary global is ever added under it by this
  // call. Global built-ins are written through the global object, and writes to per-instance ones
  // are dropped silently.
  if (b >= 0) {
    if (!IsInstanceBuiltin(b)) Variable_SetValue(Variable_Global_Object(), b, kWhole, &args[1]);
    return;
  }
  Variable_Global_SetValue(Variable_Global_FindOrAdd(name), kWhole, &args[1]);
}

// ---- instances and structs ---------------------------------------------------------------
struct ExistsWalk {
  // The walk's callback captures nothing, so this struct carries the id in and the answer out
  // through its ctx pointer.
  int32_t id;
  bool found = false;
};

BUILTIN(F_Exists) {
  const char* name = Name(args, argc, 1);
  RValue_SetBool(&result, false);
  if (argc < 1) return;
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) return RValue_SetBool(&result, Has(args[0].pObj, IdOf(name, args[0].pObj, false)));
  if (!RValue_IsNumberKind(args[0].kind)) return;
  int32_t t = RValue_ToInt32(&args[0]);
  // Numbers from 0 up to kScriptIdBase are treated as object indices; negative and larger ones
  // fall through to Target, which looks at a single instance.
  if (t >= 0 && t < kScriptIdBase && g_InstanceServices.walkObject) {
    // Every live instance of the object is tried.
    ExistsWalk walk{IdOf(name, nullptr, false)};
    // Returning true continues the walk. Inactive instances are skipped, and the first one that
    // has the variable ends it. One id serves the whole walk, which is why it was looked up
    // without an object.
    g_InstanceServices.walkObject(t, false, [](KvObjectBase* inst, void* ctx) {
      auto* w = static_cast<ExistsWalk*>(ctx);
      if (g_InstanceServices.isActive && !g_InstanceServices.isActive(inst)) return true;
      w->found = Has(inst, w->id);
      return !w->found;
    }, &walk);
    return RValue_SetBool(&result, walk.found);
  }
  KvObjectBase* o = Target(args, argc, self, other);
  RValue_SetBool(&result, Has(o, IdOf(name, o, false)));
}
BUILTIN(F_Get) {
  KvObjectBase* o = Target(args, argc, self, other);
  // No target leaves result untouched, whereas a target without the variable gives undefined
  // through Read.
  if (!o) return;
  Read(o, IdOf(Name(args, argc, 1), o, false), &result);
}

// Chooses what a set builtin hands back. As a template argument it gives the plain, _pre and _post
// rows separate functions built from one body.
enum class SetResult { None, NewValue, OldValue };

template <SetResult R>
BUILTIN(F_Set) {
  const char* name = Name(args, argc, 1);
  if (InternalName(name)) return;
  KvObjectBase* o = Target(args, argc, self, other);
  if (!o || argc < 3) return;
  int32_t id = IdOf(name, o, true);
  // The old value has to be read before the write below. For a name that IdOf has just created,
  // that is undefined. The new value is returned from the argument and not read back from the
  // variable.
  if (R == SetResult::OldValue) Read(o, id, &result);
  Variable_SetValue(o, id, kWhole, &args[2]);
  if (R == SetResult::NewValue) RValue_Assign(&result, &args[2]);
}

// Calls f(id, value) for each member of o's member map, in storage order.
template <typename F>
void ForEachMember(KvObjectBase* o, F&& f) {
  // The table has empty slots, marked by hash 0, and the loop ends once m_numUsed members have
  // been seen: with 3 members in slots 0, 2 and 5 of 8, slots 6 and 7 are not visited. The
  // callback must not add or remove members, since the table is read live; use SnapshotMembers for
  // that.
  KvMemberMap* m = o ? o->m_members : nullptr;
  if (!m) return;
  int32_t seen = 0;
  for (int32_t i = 0; i < m->m_curSize && seen < m->m_numUsed; ++i) {
    KvMemberMap::Element& e = m->m_elements[i];
    if (e.hash == 0) continue;
    ++seen;
    f(e.key, static_cast<RValue*>(e.value));
  }
}

// A snapshot of o's members (ids and counted copies): callers run code that may change o.
void SnapshotMembers(KvObjectBase* o, std::vector<int32_t>* ids, ValueList* values) {
  ForEachMember(o, [&](int32_t id, RValue* v) {
    ids->push_back(id);
    values->Push(v);
  });
}

BUILTIN(F_GetNames) {
  KvObjectBase* o = Target(args, argc, self, other);
  // Names are collected before the array is made because an id may have no name and is then left
  // out. The array can thus be shorter than the count F_NamesCount gives.
  std::vector<const char*> names;
  ForEachMember(o, [&](int32_t id, RValue*) {
    const char* n = Variable_GetName(0, id);
    if (n) names.push_back(n);
  });
  RefDynamicArrayOfRValue* a = Array_NewInto(&result, static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) RValue_SetString(&a->m_Array[i], names[i]);
}
BUILTIN(F_NamesCount) {
  KvObjectBase* o = Target(args, argc, self, other);
  // Gives -1 without a target and 0 for an object that has no member map yet.
  RValue_SetReal(&result, !o ? -1 : o->m_members ? o->m_members->m_numUsed : 0);
}
BUILTIN(F_Remove) {
  KvObjectBase* o = Target(args, argc, self, other);
  if (!o || !o->m_members) return;
  const char* name = Name(args, argc, 1);
  // The built-in id is tried before the named one, and the first that is in the map is removed.
  // Members inherited from the prototype are not touched.
  int32_t ids[2] = {Variable_BuiltIn_Find(name), Variable_FindName(o, name)};
  for (int32_t id : ids) {
    RValue** found = id >= 0 ? MemberMap_Find(o->m_members, id) : nullptr;
    if (!found) continue;
    // The map entry goes, and the record it pointed at goes back to the pool.
    RValue* record = *found;
    RValue_SetUndefined(record);
    o->m_members->Remove(id);
    RValuePool_Release(record, nullptr);
    return;
  }
}
BUILTIN(F_GetFromHash) {
  KvObjectBase* o = Target(args, argc, self, other);
  // The hash is the variable id that F_GetHash returns. A missing argument becomes -1, which Read
  // answers with undefined.
  Read(o, argc > 1 ? Arg_GetInt32(args, 1) : -1, &result);
}
BUILTIN(F_SetFromHash) {
  KvObjectBase* o = Target(args, argc, self, other);
  if (o && argc > 2) Variable_SetValue(o, Arg_GetInt32(args, 1), kWhole, &args[2]);
}
// Asking for a hash registers the name if it is new. It goes straight to the named variables,
// without the built-in lookup of IdOf.
BUILTIN(F_GetHash) { RValue_SetReal(&result, Variable_Instance_FindOrAdd(self, Name(args, argc, 0))); }

BUILTIN(F_StructForeach) {
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj)
    return Error_Raise("struct_foreach :: argument 0 should be of type struct");
  KvObjectBase* o = args[0].pObj;
  RValue* fn = argc > 1 ? Arg_GetMethod(args, 1, self, other) : nullptr;
  if (!fn) return;
  RValueScoped method;
  RValue_CopyTo(method.get(), fn);
  std::vector<int32_t> ids;
  ValueList values;
  // The callback may change the struct, so the loop runs over copies: a member added meanwhile is
  // not visited, and a removed one is still passed with its old value.
  SnapshotMembers(o, &ids, &values);
  for (size_t i = 0; i < ids.size(); ++i) {
    RValueScoped name, r;
    const char* n = Variable_GetName(0, ids[i]);
    RValue_SetString(name.get(), n ? n : "");
    RValue* call[] = {name.get(), &values[i]};
    Method_Call(self, other, r.get(), 2, method.get(), call);
  }
}

BUILTIN(F_StaticGet) {
  if (argc < 1) return;
  KvObjectBase* o = RValue_Kind(&args[0]) == VALUE_OBJECT ? args[0].pObj : nullptr;
  if (o && !IsInstance(o)) {
    if (o->m_prototype) RValue_SetObject(&result, o->m_prototype);
    return;
  }
  // An instance has no static struct to give and leaves result alone. What comes after this is
  // read as a script number.
  if (o) return;
  KvObjectBase* fn = Script_GetMethodObject(RValue_ToInt32(&args[0]));
  if (fn) RValue_SetObject(&result, fn);
}
BUILTIN(F_StaticSet) {
  KvObjectBase* s = argc > 0 ? Arg_GetStruct(args, 0) : nullptr;
  KvObjectBase* t = argc > 1 ? Arg_GetStruct(args, 1) : nullptr;
  if (!s || !t) return;
  s->m_prototype = t;
  // The barrier follows the store because the collector has to learn that s now refers to t.
  GC_WriteBarrier(s, t);
}

// ---- variable_clone ----------------------------------------------------------------------
class Cloner {
 public:
  // Works by recursion, with depth as the number of container levels still to be copied. Plain
  // values are assigned; arrays and structs go to the functions below, which share the two maps of
  // copies already made.
  void Copy(RValue* out, const RValue* v, int depth) {
    switch (RValue_Kind(v)) {
      case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_PTR: case VALUE_REF:
      case VALUE_STRING: case VALUE_UNDEFINED:
        RValue_Assign(out, v);
        return;
      case VALUE_UNSET: return Error_Raise("STRING argument is unset");
      case VALUE_ARRAY: return CopyArray(out, v, depth);
      case VALUE_OBJECT: return CopyObject(out, v, depth);
      default: return;  // left as the caller preset it
    }
  }

 private:
  void CopyArray(RValue* out, const RValue* v, int depth) {
    RefDynamicArrayOfRValue* src = v->pArray;
    auto seen = arrays_.find(src);
    // An array met before gives the copy made the first time. Two references to one array stay two
    // references to one copy, and a cycle ends here.
    if (seen != arrays_.end()) {
      RValue c;
      RValue_InitArray(&c, seen->second);
      return RValue_Assign(out, &c);
    }
    // Once depth is used up the original array is shared. Cloning [[1]] with depth 1 copies the
    // outer array, and the inner one, reached at depth 0, is the same array in both.
    if (depth <= 0 || !src) return RValue_Assign(out, v);
    RefDynamicArrayOfRValue* copy = Array_NewInto(out, src->m_length);
    // Recorded before the elements are copied, so that an array containing itself finds its copy
    // instead of recursing until depth runs out.
    arrays_.emplace(src, copy);
    for (int32_t i = src->m_length - 1; i >= 0; --i) {
      // Both lengths are read again each round, and an index that has fallen past either end is
      // skipped.
      if (i >= src->m_length || i >= copy->m_length) continue;
      RValueScoped e;
      Copy(e.get(), &src->m_Array[i], depth - 1);
      Array_StoreAt(copy, i, e.get());
    }
  }

  void CopyObject(RValue* out, const RValue* v, int depth) {
    KvObjectBase* src = v->pObj;
    if (!src) return RValue_Assign(out, v);
    auto seen = objects_.find(src);
    if (seen != objects_.end()) return RValue_SetObject(out, seen->second);
    // Methods are shared as they are at this point; the member loop below handles those bound to
    // the struct being cloned.
    if (depth <= 0 || src->m_kind == OBJECT_KIND_METHOD) return RValue_Assign(out, v);
    KvObjectBase* copy = JS_NewStruct();
    RValue_SetObject(out, copy);
    copy->m_className = src->m_className;
    if (src->m_prototype) {
      // The prototype is shared and not cloned, so source and copy see the same static members.
      copy->m_prototype = src->m_prototype;
      GC_WriteBarrier(copy, src->m_prototype);
    }
    // Must come before the members are copied, for the same reason as with arrays: a struct that
    // refers to itself has to find this entry.
    objects_.emplace(src, copy);
    std::vector<int32_t> ids;
    ValueList values;
    SnapshotMembers(src, &ids, &values);
    for (size_t i = 0; i < ids.size(); ++i) {
      RValueScoped e;
      const RValue* m = &values[i];
      KvObjectBase* mo = RValue_Kind(m) == VALUE_OBJECT ? m->pObj : nullptr;
      if (mo && mo->m_kind == OBJECT_KIND_METHOD) {
        auto* method = static_cast<CScriptRef*>(mo);
        // Rebinding happens only if the method's self is the very struct being copied. A child's
        // method bound to its parent keeps pointing at the original parent.
        if (RValue_Kind(&method->m_boundSelf) == VALUE_OBJECT && method->m_boundSelf.pObj == src &&
            method->m_compiledFunction) {
          // A method bound to the source is bound to the copy instead.
          RValue_SetObject(e.get(), Method_CreateCompiled(method->m_compiledFunction, copy, 0, false,
                                                          method->m_constructPrototype));
        } else {
          RValue_Assign(e.get(), m);
        }
      } else {
        Copy(e.get(), m, depth - 1);
      }
      RValue* slot = copy->GetVarRefById(ids[i]);
      RValue_Assign(slot, e.get());
      GC_WriteBarrierValue(copy, slot);
    }
  }

  std::unordered_map<RefDynamicArrayOfRValue*, RefDynamicArrayOfRValue*> arrays_;
  std::unordered_map<KvObjectBase*, KvObjectBase*> objects_;
};

BUILTIN(F_VariableClone) {
  if (argc < 1) return;
  int depth = kCloneDepth;
  if (argc > 1) {
    depth = Arg_GetInt32(args, 1);
    // A negative depth acts as 0, where an array or struct is returned as a reference to the
    // original.
    if (depth < 0) depth = 0;
  }
  // A fresh Cloner for each call keeps its maps of raw pointers from outliving the values they
  // point to.
  Cloner c;
  c.Copy(&result, &args[0], depth);
}

#undef BUILTIN

// The instance, variable_struct and struct names share bodies, so a change to F_Get, for instance,
// alters variable_instance_get, variable_struct_get and struct_get alike.
const BuiltinBody kVariableBodies[] = {
    {"variable_global_exists", F_GlobalExists},
    {"variable_global_get", F_GlobalGet},
    {"variable_global_set", F_GlobalSet},
    {"variable_instance_exists", F_Exists},
    {"variable_instance_get", F_Get},
    {"variable_instance_set", F_Set<SetResult::None>},
    {"variable_instance_get_names", F_GetNames},
    {"variable_instance_names_count", F_NamesCount},
    {"variable_struct_exists", F_Exists},
    {"variable_struct_get", F_Get},
    {"variable_struct_set", F_Set<SetResult::None>},
    {"variable_struct_set_pre", F_Set<SetResult::NewValue>},
    {"variable_struct_set_post", F_Set<SetResult::OldValue>},
    {"variable_struct_get_names", F_GetNames},
    {"variable_struct_names_count", F_NamesCount},
    {"variable_struct_remove", F_Remove},
    {"variable_clone", F_VariableClone},
    {"variable_get_hash", F_GetHash},
    {"struct_exists", F_Exists},
    {"struct_get", F_Get},
    {"struct_get_from_hash", F_GetFromHash},
    {"struct_set", F_Set<SetResult::None>},
    {"struct_set_from_hash", F_SetFromHash},
    {"struct_get_names", F_GetNames},
    {"struct_names_count", F_NamesCount},
    {"struct_remove", F_Remove},
    {"struct_foreach", F_StructForeach},
    {"static_get", F_StaticGet},
    {"static_set", F_StaticSet},
};

}  // namespace

BuiltinBodies Function_VariableBodies() { return BodiesOf(kVariableBodies); }
