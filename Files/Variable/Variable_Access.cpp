// Variable access by id on objects and targets.
#include "Files/Variable/Variable_Access.h"

#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"

// Resolves a target (object, struct, instance id, object index or special negative code) to one or
// more objects, then reads or writes a variable by id there. Reads end in Variable_GetValue, which
// tries built-ins, own slots and the prototype chain; writes end in Variable_SetValue or, for
// element stores on instances, StoreElement. Instances are found through the optional
// g_InstanceServices callbacks. Lookup failures pass through g_VariableNotFound, which the
// target-level reads reset and RaiseReadError consults to choose its message, so an error must be
// raised before another lookup.
KvObjectBase* g_CurrentVariableOwner = nullptr;
bool g_VariableNotFound = false;
namespace {
// Every compiled function makes its self the array owner on entry.
KvObjectBase* ArrayOwnerAsSelf() { return g_CurrentArrayOwner; }
}  // namespace
// Replaceable hook; its callers here accept a null pointer as "no running self".
KvObjectBase* (*g_VariableRunningSelf)() = ArrayOwnerAsSelf;

namespace {

// Restores the previous owner on every exit path, so a nested access leaves the outer access's
// owner in place.
struct OwnerScope {
  KvObjectBase* saved;
  OwnerScope() : saved(g_CurrentVariableOwner) {}
  ~OwnerScope() { g_CurrentVariableOwner = saved; }
};

// Pops one root on exit, so these scopes must nest strictly: whatever is pushed inside must be
// popped before the scope ends.
struct RootScope {
  explicit RootScope(KvObjectBase* o) { GC_PushRoot(o); }
  ~RootScope() { GC_PopRoots(1); }
};

// On a struct the same id is an ordinary member, hence the instance test. The range tests also
// guard Variable_SetValue, which indexes g_BuiltinVariables with the id once this returns true.
bool IsBuiltinInstanceVariable(KvObjectBase* object, int32_t id) {
  return id >= 0 && id < kBuiltinVariableIdLimit && id < g_BuiltinVariableInstanceMark &&
         Object_IsInstance(object);
}

// The object's own slot for id, never created.
// (GetVarRefById would add a member for an id outside the slot array, hiding the
// prototype's value and turning a failed read into an unset one.)
// Unmarked: a caller that stores into it notes what it stored (NoteMemberStored); a read
// that hands the slot out for writing marks it (MarkedSlot).
RValue* OwnSlot(KvObjectBase* object, int32_t id) { return object->FindVarRefUnmarked(id); }
RValue* MarkedSlot(KvObjectBase* object, int32_t id) { return object->FindVarRef(id); }

// Without the callback an instance counts as active, whereas FindById without its callback finds
// nothing.
bool Active(KvObjectBase* inst) {
  return g_InstanceServices.isActive ? g_InstanceServices.isActive(inst) : true;
}
bool ActiveById(KvObjectBase* inst) {
  return g_InstanceServices.isActiveById ? g_InstanceServices.isActiveById(inst) : true;
}
KvObjectBase* FindById(int32_t id) {
  return g_InstanceServices.findById ? g_InstanceServices.findById(id) : nullptr;
}

// Visitor result: true asks the walk for the next instance, false stops it. An inactive instance
// is skipped, and ctx receives the first active one.
bool FirstActiveVisitor(KvObjectBase* inst, void* ctx) {
  if (!Active(inst)) return true;
  *static_cast<KvObjectBase**>(ctx) = inst;
  return false;
}

// First active instance of the current room; false when there is no room.
bool FirstInRoom(KvObjectBase** out) {
  *out = nullptr;
  if (!g_InstanceServices.walkRoom) return false;
  // A true result with a null instance means a room without active instances, a case
  // Variable_GetFromId reports separately from having no room.
  return g_InstanceServices.walkRoom(FirstActiveVisitor, out);
}

KvObjectBase* FirstOfObject(int32_t objectIndex) {
  KvObjectBase* found = nullptr;
  if (g_InstanceServices.walkObject) g_InstanceServices.walkObject(objectIndex, true, FirstActiveVisitor, &found);
  return found;
}

const char* ObjectNameOrNull(int32_t objectIndex) {
  const char* n = g_InstanceServices.objectName ? g_InstanceServices.objectName(objectIndex) : nullptr;
  return n ? n : "(null)";
}

// A struct as running self has no instance id, so it gives -1 just as a missing self does.
int32_t RunningSelfId() {
  KvObjectBase* self = g_VariableRunningSelf ? g_VariableRunningSelf() : nullptr;
  if (self && Object_IsInstance(self) && g_InstanceServices.instanceId) return g_InstanceServices.instanceId(self);
  return -1;
}

// Raises the read failure in the order: pending index error, not found, the caller's text.
void RaiseReadError(int32_t target, int32_t id, int arrayIndex) {
  if (g_ArrayIndexError.pending) {
    // Cleared before raising, so a later unrelated failure is not reported as this index error.
    g_ArrayIndexError.pending = false;
    // The id is printed twice: index 5, length 3, target 100, id 7 and arrayIndex 5 give "Variable
    // Index [5] out of range [3] - 100.7(7,5)".
    Error_Raise("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
                g_ArrayIndexError.length, target, id, id, arrayIndex);
  } else if (g_VariableNotFound) {
    Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                g_InstanceServices.objectName && g_InstanceServices.objectName(target)
                    ? g_InstanceServices.objectName(target)
                    : "<undefined>");
  } else {
    // For TARGET_SELF the message shows the running instance's id in place of -1.
    Error_Raise("Variable Get %d (%d, %d)", target == TARGET_SELF ? RunningSelfId() : target, id, arrayIndex);
  }
}

// Targets of these kinds are converted with RValue_ToInt32 and then read as an id, object index or
// TARGET_ code. Strings, among others, are neither number nor struct targets.
bool IsNumberTarget(const RValue* v) {
  uint32_t k = RValue_Kind(v);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF;
}
bool IsStructTarget(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT && v->pObj; }

}  // namespace

// The result is unset before the lookup starts, so a failed lookup leaves no old value in it. A
// plain read of an absent variable returns false; a write-access read creates it.
bool Variable_GetValue(KvObjectBase* object, int32_t id, int arrayIndex, RValue* out, bool write, bool grow) {
  FREE_RValue(out);  // a destination that held a text or array would otherwise keep its count
  RValue_InitUnset(out);
  if (!object) return false;
  if (IsBuiltinInstanceVariable(object, id)) return Variable_BuiltIn_Get(object, id, arrayIndex, out);
  OwnerScope owner;
  // A write-access read hands the slot out (or turns it into an array): that marks it.
  RValue* slot = write ? MarkedSlot(object, id) : OwnSlot(object, id);
  // The object whose slot is used, which may be a prototype. It becomes the current owner, so
  // array work is attributed to the object that really holds the array.
  KvObjectBase* holder = object;
  if (!slot) {
    for (KvObjectBase* p = object->m_prototype; p && !slot; p = p->m_prototype) {
      slot = write ? MarkedSlot(p, id) : OwnSlot(p, id);
      if (slot) holder = p;
    }
    if (!slot) {
      if (!write) return false;
      // Write access to a variable found nowhere on the chain puts a new array on the object
      // itself, leaving its prototypes unchanged.
      slot = object->GetOwnVarRef(id);
      FREE_RValue(slot);
      RValue_InitArray(slot, Array_Create());
      holder = object;
    }
  }
  g_CurrentVariableOwner = holder;
  return Array_GetElement(out, slot, holder, arrayIndex, write, grow);
}

// Stores on the object itself even where a prototype has a plain value for the id; from then on
// the own slot is found first by reads.
bool Variable_SetValue(KvObjectBase* object, int32_t id, int arrayIndex, const RValue* value) {
  if (!object) return false;
  if (IsBuiltinInstanceVariable(object, id)) {
    // A read-only built-in raises an error naming the variable and stores nothing.
    if (g_BuiltinVariables[id].writable)
      return Variable_BuiltIn_Set(object, id, arrayIndex, const_cast<RValue*>(value));
    Error_Raise("unable to set built in variable %s\n", Variable_BuiltIn_GetName(id));
    return false;
  }
  // Keeps the object rooted while the store runs, since creating a member or an array element may
  // allocate.
  RootScope root(object);
  OwnerScope owner;
  g_CurrentVariableOwner = object;
  RValue* slot = OwnSlot(object, id);
  if (!slot && object->m_prototype) {
    RValue* inherited = OwnSlot(object->m_prototype, id);
    // A property on the prototype receives the value with this object as owner. Returning here
    // matters: creating a member below would hide the property from later reads.
    if (inherited && RValue_Kind(inherited) == VALUE_OBJECT && inherited->pObj &&
        Object_Kind(inherited->pObj) == OBJECT_KIND_PROPERTY) {
      Array_SetValue(inherited, value, object, arrayIndex);
      return true;
    }
  }
  if (!slot) slot = object->GetVarRefByIdUnmarked(id);
  Array_SetValue(slot, value, object, arrayIndex);
  // Must follow the store, because the slot was fetched unmarked and this call notes the value it
  // now holds.
  object->NoteMemberStored(slot);
  return true;
}

bool Variable_GetFromObjectChecked(int32_t objectIndex, int32_t id, int arrayIndex, RValue* out, bool write,
                                   bool grow) {
  KvObjectBase* inst = FirstOfObject(objectIndex);
  if (!inst) {
    // Sets the flag without resetting it first; Variable_GetFromTarget clears it before calling.
    g_VariableNotFound = true;
    return false;
  }
  return Variable_GetValue(inst, id, arrayIndex, out, write, grow);
}

// Finds one instance and raises no lookup error itself; Variable_ReportGetError adds that. The
// negative codes other than TARGET_ALL match no branch and end as not found, so self and other
// must be resolved by the caller.
bool Variable_GetFromTarget(int32_t target, int32_t id, int arrayIndex, RValue* out, bool write, bool grow) {
  g_VariableNotFound = false;
  KvObjectBase* inst = nullptr;
  if (target == TARGET_ALL) {
    // The result can be ignored: having no room and having no active instance both leave inst
    // null.
    FirstInRoom(&inst);
  } else if (target >= 0 && target < kScriptIdBase) {
    return Variable_GetFromObjectChecked(target, id, arrayIndex, out, write, grow);
  } else if (target >= kScriptIdBase) {
    inst = FindById(target);
    // An inactive instance is reported exactly like a missing one.
    if (inst && !ActiveById(inst)) inst = nullptr;
  }
  if (!inst) {
    g_VariableNotFound = true;
    return false;
  }
  return Variable_GetValue(inst, id, arrayIndex, out, write, grow);
}

bool Variable_GetFromObjectIndex(int32_t objectIndex, int32_t id, int arrayIndex, RValue* out, bool write,
                                 bool grow) {
  KvObjectBase* inst = FirstOfObject(objectIndex);
  if (!inst) return true;  // no instance: succeeds and leaves out as it was
  return Variable_GetValue(inst, id, arrayIndex, out, write, grow);
}

// Unlike Variable_GetFromTarget, this raises its own errors, accepts TARGET_GLOBAL and
// TARGET_NOONE, and treats a missing instance id or object instance as success. Callers therefore
// must not take true as proof that a value was read.
bool Variable_GetFromId(int32_t target, int32_t id, int arrayIndex, RValue* out, bool write, bool grow) {
  g_VariableNotFound = false;
  if (target == TARGET_ALL) {
    KvObjectBase* inst = nullptr;
    // Without a room the read fails with no message.
    if (!FirstInRoom(&inst)) return false;
    if (!inst) {
      g_VariableNotFound = true;
      RaiseReadError(target, id, arrayIndex);
      return false;
    }
    if (Variable_GetValue(inst, id, arrayIndex, out, write, grow)) return true;
  } else if (target == TARGET_GLOBAL) {
    KvObjectBase* g = Variable_Global_Object();
    if (g && Variable_GetValue(g, id, arrayIndex, out, write, grow)) return true;
  } else if (target >= kScriptIdBase) {
    KvObjectBase* inst = FindById(target);
    // For a missing or inactive instance, out keeps what the caller had in it.
    if (!inst || !ActiveById(inst)) return true;
    if (Variable_GetValue(inst, id, arrayIndex, out, write, grow)) return true;
  } else if (target >= 0) {
    if (Variable_GetFromObjectIndex(target, id, arrayIndex, out, write, grow)) return true;
  } else if (target == TARGET_NOONE) {
    // Reading from no one succeeds with undefined. The old value is released before its fields are
    // overwritten, otherwise its reference would be lost.
    FREE_RValue(out);
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNDEFINED;
    return true;
  }
  // Reached by a failed read, a missing global object, or a code with no branch, such as
  // TARGET_SELF.
  RaiseReadError(target, id, arrayIndex);
  return false;
}

bool Variable_ReportGetError(int32_t target, int32_t id, int arrayIndex, RValue* out) {
  if (Variable_GetFromTarget(target, id, arrayIndex, out, false, false)) return true;
  RaiseReadError(target, id, arrayIndex);
  return false;
}

void Variable_GetOnTarget(const RValue* target, int32_t id, int arrayIndex, RValue* out, KvObjectBase* self,
                          KvObjectBase* other) {
  if (IsNumberTarget(target)) {
    int32_t t = RValue_ToInt32(target);
    if (t == TARGET_SELF || t == TARGET_OTHER) {
      KvObjectBase* o = t == TARGET_SELF ? self : other;
      if (o && !Object_IsInstance(o)) {  // a struct self is read directly
        if (!Variable_GetValue(o, id, arrayIndex, out, false, false)) RaiseReadError(t, id, arrayIndex);
        return;
      }
      // An instance goes on through its id, so the activity test in Variable_GetFromTarget applies
      // to self and other too. A null self or other becomes TARGET_NOONE, which that function
      // reports as not found.
      t = (o && g_InstanceServices.instanceId) ? g_InstanceServices.instanceId(o) : TARGET_NOONE;
    }
    Variable_ReportGetError(t, id, arrayIndex, out);
  } else if (IsStructTarget(target)) {
    // A missing struct member leaves out unset and raises nothing here.
    Variable_GetValue(target->pObj, id, arrayIndex, out, false, false);
  }
}

bool Variable_GetOnTargetChecked(const RValue* target, int32_t id, int arrayIndex, RValue* out, bool write,
                                 bool grow) {
  bool ok = false;
  if (IsStructTarget(target)) ok = Variable_GetValue(target->pObj, id, arrayIndex, out, write, grow);
  else if (IsNumberTarget(target)) return Variable_GetFromId(RValue_ToInt32(target), id, arrayIndex, out, write, grow);
  if (!ok) {
    Error_Raise("Unable to get variable %s from object %p\n", Variable_GetName(0, id),
                static_cast<void*>(g_VariableRunningSelf ? g_VariableRunningSelf() : nullptr));
  }
  return ok;
}

// The returned text is borrowed, from a literal, the instance services or the object's class name,
// so the caller must not free it. Ids are not tested for activity, so an inactive instance can
// still be named.
const char* Variable_GetOwnerName(int32_t target, KvObjectBase* self, KvObjectBase* other) {
  KvObjectBase* obj = nullptr;
  g_VariableNotFound = false;
  if (target == TARGET_SELF) obj = self;
  else if (target == TARGET_OTHER) obj = other;
  else if (target == TARGET_ALL) FirstInRoom(&obj);
  else if (target == TARGET_GLOBAL) obj = Variable_Global_Object();
  else if (target >= kScriptIdBase) obj = FindById(target);
  else if (target >= 0) obj = FirstOfObject(target);
  if (!obj) {
    g_VariableNotFound = true;
    return "<unknown_object>";
  }
  switch (Object_Kind(obj)) {
    case OBJECT_KIND_INSTANCE: {
      const char* n = g_InstanceServices.instanceObjectName ? g_InstanceServices.instanceObjectName(obj) : nullptr;
      return n ? n : "<unknown_object>";
    }
    case OBJECT_KIND_ACCESSOR: return "accessor";
    case OBJECT_KIND_METHOD: return "function";
    default: break;
  }
  const char* cls = obj->m_className ? obj->m_className : "struct";
  // Names beginning with the 12-character marker all become "struct". The next test drops its
  // 11-character prefix, so "tql_Script_Foo" gives "Foo".
  if (std::strncmp(cls, "___struct___", 12) == 0) return "struct";
  if (std::strncmp(cls, "tql_Script_", 11) == 0) return cls + 11;
  return cls;
}

// ---- writes ---------------------------------------------------------------------------------
namespace {
// Carried through the instance walks as a void pointer. elementWise picks the kind of store, and
// count tells the caller afterwards whether an active instance was met.
struct SetCtx {
  int32_t id;
  int arrayIndex;
  const RValue* value;
  bool elementWise;
  int count;
};

// Goes straight to the instance's own slot, creating it if absent, without the built-in and
// prototype property handling of Variable_SetValue.
void StoreElement(KvObjectBase* inst, const SetCtx& c) {
  RootScope root(inst);
  RValue* slot = OwnSlot(inst, c.id);
  if (!slot) slot = inst->GetVarRefByIdUnmarked(c.id);
  Array_SetValue(slot, c.value, inst, c.arrayIndex);
  inst->NoteMemberStored(slot);
}

bool SetVisitor(KvObjectBase* inst, void* p) {
  auto* c = static_cast<SetCtx*>(p);
  if (!Active(inst)) return true;
  // Counted before the store, so a write refused by a read-only built-in does not also produce a
  // "no instance" error.
  ++c->count;
  if (c->elementWise) StoreElement(inst, *c);
  else Variable_SetValue(inst, c->id, c->arrayIndex, c->value);
  // Continues the walk, since a write to a room or an object applies to every active instance
  // visited.
  return true;
}
}  // namespace

bool Variable_SetOnTargetId(int32_t target, int32_t id, int arrayIndex, const RValue* value) {
  SetCtx c{id, arrayIndex, value, false, 0};
  if (target == TARGET_ALL) {
    // No room fails without a message; a room with no active instance raises one.
    if (!g_InstanceServices.walkRoom || !g_InstanceServices.walkRoom(SetVisitor, &c)) return false;
    if (c.count == 0) {
      Error_Raise("Unable to find any instance for object index '%d'", target);
      return false;
    }
    return true;
  }
  if (target >= kScriptIdBase) {
    KvObjectBase* inst = FindById(target);
    if (!inst) {
      Error_Raise("Unable to find any instance for object index '%d'", target);
      return false;
    }
    // An inactive instance refuses the write without an error, unlike an id that finds nothing.
    if (!ActiveById(inst)) return false;
    return Variable_SetValue(inst, id, arrayIndex, value);
  }
  if (target >= 0) {
    if (g_InstanceServices.walkObject) g_InstanceServices.walkObject(target, true, SetVisitor, &c);
    if (c.count == 0) {
      Error_Raise("Unable to find any instance for object index '%d' name '%s'", target, ObjectNameOrNull(target));
      return false;
    }
    return true;
  }
  // Self, other, noone and global are not resolved here; the write is refused without a message.
  return false;
}

bool Variable_SetOnTarget(const RValue* target, int32_t id, int arrayIndex, const RValue* value) {
  if (IsNumberTarget(target)) return Variable_SetOnTargetId(RValue_ToInt32(target), id, arrayIndex, value);
  if (IsStructTarget(target)) return Variable_SetValue(target->pObj, id, arrayIndex, value);
  return false;
}

// The quiet counterpart of Variable_SetOnTargetId: no room, no instance or an inactive one still
// returns true and raises nothing here. False means a negative code other than TARGET_ALL.
bool Variable_SetElementOnTargetId(int32_t target, int32_t id, int arrayIndex, const RValue* value) {
  SetCtx c{id, arrayIndex, value, true, 0};
  if (target == TARGET_ALL) {
    if (g_InstanceServices.walkRoom) g_InstanceServices.walkRoom(SetVisitor, &c);
    return true;
  }
  if (target >= kScriptIdBase) {
    KvObjectBase* inst = FindById(target);
    if (inst && ActiveById(inst)) StoreElement(inst, c);
    return true;
  }
  if (target >= 0) {
    if (g_InstanceServices.walkObject) g_InstanceServices.walkObject(target, false, SetVisitor, &c);
    return true;
  }
  return false;
}

bool Variable_SetElementOnTarget(const RValue* target, int32_t id, int arrayIndex, const RValue* value) {
  // Struct targets take the full Variable_SetValue path, so properties on their prototype are
  // honoured.
  if (IsStructTarget(target)) return Variable_SetValue(target->pObj, id, arrayIndex, value);
  return Variable_SetElementOnTargetId(RValue_ToInt32(target), id, arrayIndex, value);
}
