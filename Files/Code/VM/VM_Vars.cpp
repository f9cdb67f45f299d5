// Variable access instructions: constants, variables of every scope, stores, discards,
// duplication and the array-chain and static members of the break family.
#include <cstdio>
#include <cstring>

#include "Files/Base/Rollback_Managed.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Conversion.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/Script_Object.h"
#include "Files/Code/VM/VM_Internal.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"

namespace {
// Array whose element the last pushac pointed at. popaf clears it, and break -8 and -9 park it in
// s_chainSaved and bring it back, so an inner chain does not lose the outer one. There is a single
// saved place: a second -8 before the -9 overwrites the first.
RefDynamicArrayOfRValue* s_chainArray = nullptr;
RefDynamicArrayOfRValue* s_chainSaved = nullptr;
// Id in a function's method object that records that its statics have been set up. Break -7 stores
// 1 under it and break -6 tests whether anything is there, so a static must not use this id
// itself.
constexpr int32_t kStaticMarkerId = 99999;

// Name of a local for error messages. The pointer refers to the string inside the code entry, so
// it must not be kept beyond the entry. A frame without code, or an id outside the name table,
// gives the placeholder.
const char* LocalName(VMFrame* f, int32_t id) {
  const VMCodeEntry* e = f->code ? VM_GetCodeEntry(f->code->index) : nullptr;
  if (e && id >= 0 && static_cast<size_t>(id) < e->localNames.size()) return e->localNames[static_cast<size_t>(id)].c_str();
  return "<local>";
}

// Finds the storage of a local in either form of locals object. With a slot array the size is
// fixed, so an id outside it gives null even when create is set. With a member map, create adds
// the member, and a plain lookup gives null if it is absent. A frame with localsGiven set and no
// locals object also gives null.
RValue* LocalSlot(VMFrame* f, int32_t id, bool create) {
  KvObjectBase* l = f->locals;
  if (!l && create && !f->localsGiven) l = f->locals = VM_MakeLocals(0);  // made on first write
  if (!l) return nullptr;
  if (l->m_slots) return id >= 0 && static_cast<uint32_t>(id) < l->m_slotCount ? &l->m_slots[id] : nullptr;
  return create ? l->GetVarRefById(id) : l->FindVarRef(id);
}

// Scope -5 looks its ids up in name table 1, the other scopes in table 0. The result is never
// null, so it can go straight into a %s.
const char* NameOf(int32_t scope, int32_t id) {
  const char* n = Variable_GetName(scope == -5 ? 1 : 0, id);
  return n ? n : "<unknown>";
}

// Reads the object a scope -9 target value names (null when none).
KvObjectBase* TargetObject(VMFrame* f, const RValue* t, int32_t id, int32_t index) {
  // Resolves in order: object, undefined or unset, then a number taken as an instance reference.
  // An object value whose pointer is null returns null without raising here, and ReadScope then
  // reads it as undefined.
  uint32_t k = RValue_Kind(t);
  if (k == VALUE_OBJECT) return t->pObj;
  // Pointer values here point at values (array elements, write-access reads) or at memory a
  // builtin handed out, never checkably at an object: such a target does not resolve.
  if (k == VALUE_PTR) k = VALUE_UNDEFINED;
  // With g_VMBadRefsIgnore set both kinds quietly give null. Otherwise an unset target throws a
  // reference error, while an undefined one raises the error that names the variable.
  if (k == VALUE_UNDEFINED || k == VALUE_UNSET) {
    if (g_VMBadRefsIgnore) return nullptr;  // reads undefined
    if (k == VALUE_UNSET) Exception_ThrowReferenceError("Variable cannot be resolved.");
    Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>", NameOf(0, id), id, index);
    return nullptr;
  }
  // -1 and -2 map to the frame's self and other without a lookup. Other numbers go through the
  // service hook, and if the hook is not installed found stays null and the same "unable to find"
  // error is raised.
  int32_t n = RValue_ToInt32(t);
  KvObjectBase* found = nullptr;
  if (n == -1) return f->self;
  if (n == -2) return f->other;
  if (g_ScriptObjectServices.instanceFirstOfTarget) found = g_ScriptObjectServices.instanceFirstOfTarget(f->self, f->other, n);
  if (!found) Error_Raise("Unable to find instance for object index %d", n);
  return found;
}

// Decoded operands of one variable instruction. PopAccess fills it and moves target and key off
// the stack, so whoever calls PopAccess must end with FreeAccess on the normal and the throwing
// path alike.
struct Access {
  int32_t id;
  int32_t scope;
  int32_t index;  // ARRAY_INDEX_NO_INDEX when none
  bool write;
  bool grow;
  RValue target;  // scope -9 / -10 (container), owned
  RValue key;     // scope -10, owned
};

// Pops what the reference word says lies on the stack: index, scope, targets.
uint8_t* PopAccess(uint32_t w, uint32_t ref, bool hasRef, uint8_t* sp, VMFrame* f, Access* a, bool* ok) {
  *ok = false;
  // The low 27 bits of the reference word are the variable id and the bits above are flags.
  // Without a reference word the id is -1, and the scope alone has to say what is meant.
  a->id = hasRef ? static_cast<int32_t>(ref & 0x07FFFFFF) : -1;
  a->write = hasRef && (ref & (1u << 28));
  a->index = ARRAY_INDEX_NO_INDEX;
  a->grow = false;
  // Both values are initialised before the first pop, so FreeAccess can be called for scopes that
  // fill neither of them.
  RValue_InitUnset(&a->target);
  RValue_InitUnset(&a->key);
  // An index lies on the stack when bit 31 is clear, or when bit 28 is set whatever bit 31 says.
  // So 0x00000005 is variable 5 with an index, 0x80000005 is variable 5 without one, and
  // 0x90000005 is variable 5 with an index and both write and grow set.
  bool popIndex = hasRef && (!(ref & 0x80000000u) || (ref & (1u << 28)));
  if (popIndex) {
    VM_NEED(kSmall);
    a->index = Load<int32_t>(sp);
    sp += kSmall;
    a->grow = (ref & 0x80000000u) != 0;
  }
  // The scope comes from the instruction if there is no reference word or bit 29 is set. Otherwise
  // it is on the stack beneath the index, which is why the index has to be popped first.
  if (!hasRef || (ref & (1u << 29))) {
    a->scope = Imm(w);
  } else {
    VM_NEED(kSmall);
    a->scope = Load<int32_t>(sp);
    sp += kSmall;
  }
  // Bit 30 shifts the scope up by 100000, so scope 3 becomes 100003. This happens before the tests
  // for -9 and -10, which therefore see the shifted number.
  if (hasRef && (ref & (1u << 30))) a->scope += 100000;
  if ((a->scope == -9 || a->scope == -10) && hasRef && !(ref & (1u << 29)) && !VM_StackScopeKnown(f)) {
    // The loader only lets a stack-target scope come from the stack as a constant it saw.
    VM_Error("Variable scope %d from the stack names targets the code does not push with it", a->scope);
    return sp;
  }
  if (a->scope == -9) {
    // The 16 bytes are moved rather than copied with a new reference: once sp has stepped past
    // them, the Access owns the target.
    VM_NEED(16);
    std::memcpy(&a->target, sp, 16);
    sp += 16;
  } else if (a->scope == -10) {
    // Room for container and key is checked in one go, so the pair is taken whole or not at all.
    // The container lies on top with its key directly beneath it.
    VM_NEED(32);
    std::memcpy(&a->target, sp, 16);
    std::memcpy(&a->key, sp + 16, 16);
    sp += 32;
  }
  *ok = true;
  return sp;
}

void FreeAccess(Access* a) {
  RValue_FreeAny(&a->target);
  RValue_FreeAny(&a->key);
}

// Reading an argument that was not passed gives undefined instead of an error. Scope -15 relies on
// this, while scope -13 reports the same situation as an error.
bool ArgumentRead(VMFrame* f, int32_t n, RValue* out) {
  if (n < 0 || n >= f->argc) {
    out->kind = VALUE_UNDEFINED;
    return true;
  }
  RValue_CopyTo(out, &f->args[n]);
  return true;
}

// The argument built-in variables: "argument" takes the index, argumentN its number.
int32_t ArgumentNumber(int32_t id, int32_t index) {
  // Id of argument_relative, looked up on the first call and then kept; -2 means not looked up
  // yet.
  static int32_t s_relative = -2;
  if (s_relative == -2) s_relative = Variable_BuiltIn_Find("argument_relative");
  // The ids after argument_relative are taken as consecutive. If it has id r, then r+1 is
  // "argument" and uses the index (0 when none is given), r+2 is argument 0 and r+5 is argument 3.
  // There is no upper limit here, so the callers compare the result with argc.
  if (s_relative < 0 || id <= s_relative) return -1;
  if (id == s_relative + 1) return index == ARRAY_INDEX_NO_INDEX ? 0 : index;
  return id - s_relative - 2;
}

// A member read of an object container by key: "Array" objects by element index (slot 1
// holds the element object, its slot count the length), others by the key's text through
// the prototype chain.
bool ReadMember(KvObjectBase* o, const RValue* key, RValue* out) {
  // Objects with this class name keep their elements in a second object. A key that is undefined,
  // negative, past the end or on an unset element leaves the result undefined, and the prototype
  // chain is not asked.
  if (o->m_className && std::strcmp(o->m_className, "Array") == 0) {
    out->kind = VALUE_UNDEFINED;
    const RValue* holder = o->m_slots && o->m_slotCount > 1 ? &o->m_slots[1] : nullptr;
    KvObjectBase* elements = holder && RValue_Kind(holder) == VALUE_OBJECT ? holder->pObj : nullptr;
    if (RValue_Kind(key) == VALUE_UNDEFINED || !elements || !elements->m_slots) return true;
    const int32_t i = RValue_ToInt32(key);
    if (i >= 0 && static_cast<uint32_t>(i) < elements->m_slotCount && RValue_Kind(&elements->m_slots[i]) != VALUE_UNSET)
      RValue_CopyTo(out, &elements->m_slots[i]);
    return true;
  }
  // Holds the key's text for the property lookup below, and releases it on each way out of the
  // function.
  RValueScoped name;
  if (JS_ToString(name.get(), key) != JS_STATUS_OK) {
    Error_Raise("could not convert array-style access key to a string");
    out->kind = VALUE_UNDEFINED;
    return true;
  }
  JS_GetPropertyValue(o, out, RValue_GetCString(name.get()));
  // A missing property must not stay unset, because PushVariable would report it as a variable
  // that was not set before reading.
  if (RValue_Kind(out) == VALUE_UNSET) out->kind = VALUE_UNDEFINED;
  return true;
}

// Reads one variable into out, which the caller has set to unset. There are three outcomes: true
// with a value, true with out still unset, which PushVariable reports as "not set before reading",
// and false, which it reports as a failed get or a bad index.
bool ReadScope(VMFrame* f, Access& a, RValue* out) {
  const int32_t id = a.id, idx = a.index;
  switch (a.scope) {
    case -1: return Variable_GetValue(f->self, id, idx, out, a.write, a.grow);
    case -2: return Variable_GetValue(f->other, id, idx, out, a.write, a.grow);
    case -4: VM_Error("Unable to find any instance for object index '%d' name '%s'", -4, "<noone>"); return true;
    case -5: return Variable_Global_GetValue(id, idx, out, a.write, a.grow);
    case -6:
      // An id counts as built-in only if it is below both the number registered and the fixed id
      // limit. Other ids in this scope are ordinary variables of self.
      if (id >= 0 && id < g_BuiltinVariableCount && id < kBuiltinVariableIdLimit) return Variable_BuiltIn_Get(f->self, id, idx, out);
      return Variable_GetValue(f->self, id, idx, out, a.write, a.grow);
    case -7:
    case -8: {
      // Scope -7 means locals and nothing else. Scope -8 looks at the locals only for ids from
      // kVariableSlotBase up, and falls back to a variable of self when no local is set.
      RValue* slot = (a.scope == -7 || id >= kVariableSlotBase) ? LocalSlot(f, id, false) : nullptr;
      // Slot-array locals have a fixed size, so an id past it gets its own message here. For
      // locals in a member map only a negative id is rejected, since an absent member simply
      // counts as not set.
      if (a.scope == -7 && (id < 0 || (f->locals && f->locals->m_slots && static_cast<uint32_t>(id) >= f->locals->m_slotCount))) {
        VM_Error("local variable id %d is outside the locals of %s", id, f->code && f->code->name ? f->code->name : "");
        return true;
      }
      if (slot && RValue_Kind(slot) != VALUE_UNSET) return Array_GetElement(out, slot, f->locals, idx, a.write, a.grow);
      // Leaves out unset on purpose, so that PushVariable can raise the message that names the
      // local.
      if (a.scope == -7) return true;
      return Variable_GetValue(f->self, id, idx, out, a.write, a.grow);
    }
    case -9: {
      KvObjectBase* o = TargetObject(f, &a.target, id, idx);
      if (!o) {
        out->kind = VALUE_UNDEFINED;
        return true;
      }
      return Variable_GetValue(o, id, idx, out, a.write, a.grow);
    }
    case -10: {
      // The container is indexed directly if it is an array, and read by key if it is an object.
      // An array index out of range returns false without setting the pending index error, so the
      // general "Variable Get" message results.
      const RValue* c = &a.target;
      if (RValue_Kind(c) == VALUE_ARRAY) {
        int32_t i = RValue_ToInt32(&a.key);
        RValue* e = c->pArray && i >= 0 && i < c->pArray->m_length ? &c->pArray->m_Array[i] : nullptr;
        if (!e) return false;
        RValue_CopyTo(out, e);
        return true;
      }
      if (RValue_Kind(c) == VALUE_OBJECT && c->pObj) return ReadMember(c->pObj, &a.key, out);
      return false;
    }
    case -13: {
      // The argument number is the low byte of the id, so this scope reaches arguments 0 to 255.
      int32_t n = id & 0xFF;
      if (n >= f->argc) {
        VM_Error("argument %d is beyond the %d arguments given", n, f->argc);
        return true;
      }
      RValue_CopyTo(out, &f->args[n]);
      return true;
    }
    case -15: {
      int32_t n = ArgumentNumber(id, idx);
      if (n < 0) return false;
      return ArgumentRead(f, n, out);
    }
    case -16: {
      if (!f->code) return false;
      KvObjectBase* m = f->code->GetMethodObject();
      // Looks the static up without creating it. A static that has not been written yet therefore
      // leaves out unset and is reported as such.
      RValue* v = m->FindVarRef(id);
      if (!v || RValue_Kind(v) == VALUE_UNSET) return true;
      RValue_CopyTo(out, v);
      return true;
    }
    default:
      if (a.scope >= 0 || a.scope == -3) return Variable_GetFromTarget(a.scope, id, idx, out, a.write, a.grow);
      return false;
  }
}

// Stores value into one variable. The value stays the caller's, which frees it afterwards. False
// means the store was refused and lets DoPop raise "set failed"; branches that have raised their
// own error return true so that it is not reported twice.
bool WriteScope(VMFrame* f, Access& a, const RValue* value) {
  const int32_t id = a.id, idx = a.index;
  switch (a.scope) {
    case -1: return Variable_SetValue(f->self, id, idx, value);
    case -2: return Variable_SetValue(f->other, id, idx, value);
    case -5: return Variable_Global_SetValue(id, idx, value);
    case -6:
      if (id >= 0 && id < g_BuiltinVariableCount && id < kBuiltinVariableIdLimit) {
        if (!g_BuiltinVariables[id].writable) {
          Error_Raise("unable to set built in variable %s\n", Variable_BuiltIn_GetName(id));
          return true;
        }
        return Variable_BuiltIn_Set(f->self, id, idx, const_cast<RValue*>(value));
      }
      return Variable_SetValue(f->self, id, idx, value);
    case -7:
    case -8: {
      // A scope -8 write goes to a local only if the id is in the slot range and the local's
      // storage already exists. Otherwise it lands on self, so this scope does not create locals;
      // scope -7 does, through LocalSlot with create set.
      if (a.scope == -8 && id < kVariableSlotBase) return Variable_SetValue(f->self, id, idx, value);
      if (a.scope == -8 && !LocalSlot(f, id, false)) return Variable_SetValue(f->self, id, idx, value);
      RValue* slot = LocalSlot(f, id, true);
      if (!slot) {
        VM_Error("local variable id %d is outside the locals of %s", id, f->code && f->code->name ? f->code->name : "");
        return true;
      }
      Array_SetValue(slot, value, f->locals, idx);
      // The locals object now refers to the value, so the collector has to be told. A store into
      // locals without this barrier could leave a live value unmarked.
      GC_WriteBarrierValue(f->locals, value);
      return true;
    }
    case -9: {
      uint32_t k = RValue_Kind(&a.target);
      // A numeric target goes on as an id rather than being resolved to one object by TargetObject
      // as on reads.
      if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF)
        return Variable_SetOnTargetId(RValue_ToInt32(&a.target), id, idx, value);
      if (k == VALUE_OBJECT && a.target.pObj) return Variable_SetValue(a.target.pObj, id, idx, value);
      // A null object drops the write; a pointer (not checkably an object, as on read) does
      // not resolve.
      if (k == VALUE_OBJECT || g_VMBadRefsIgnore) return true;
      Error_Raise("Variable %s.%s(%d, %d) cannot be resolved.", "<target>", NameOf(0, id), id, idx);
      return true;
    }
    case -10: {
      RValue* c = &a.target;
      if (RValue_Kind(c) == VALUE_ARRAY) {
        Array_SetElement(c, value, f->self, RValue_ToInt32(&a.key));
        return true;
      }
      // With an index the key names a member of the object, and the value goes into one element of
      // it. The member is added if it does not exist yet. Without an index the branch below sets
      // the member itself.
      if (RValue_Kind(c) == VALUE_OBJECT && c->pObj && idx != ARRAY_INDEX_NO_INDEX) {
        int32_t vid = Variable_Instance_FindOrAdd(c->pObj, RValue_GetCString(&a.key));
        return Variable_SetValue(c->pObj, vid, idx, value);  // an element of the member
      }
      if (RValue_Kind(c) == VALUE_OBJECT && c->pObj) {
        RValueScoped name;
        if (JS_ToString(name.get(), &a.key) != JS_STATUS_OK) {
          Error_Raise("could not convert array-style access key to a string");
          return true;
        }
        // The object's put protocol: an accessor's setter, else a property through its hook.
        JS_Put(c->pObj, value, RValue_GetCString(name.get()), false);
        return true;
      }
      if (!g_VMBadRefsIgnore)
        Error_Raise("Variable %s[%s](%d, %d) cannot be resolved.", "<container>", RValue_GetCString(&a.key), id, idx);
      return true;
    }
    case -13: {
      int32_t n = id & 0xFF;
      if (n >= f->argc) {
        VM_Error("argument %d is beyond the %d arguments given", n, f->argc);
        return true;
      }
      Array_SetValue(&f->args[n], value, f->self, idx);
      return true;
    }
    case -15: {
      int32_t n = ArgumentNumber(id, idx);
      // Unlike a read, which gives undefined, a write to an argument that was not passed returns
      // false and ends in DoPop's "set failed" message.
      if (n < 0 || n >= f->argc) return false;
      RValue_Assign(&f->args[n], value);
      return true;
    }
    case -16: {
      if (!f->code) return false;
      KvObjectBase* m = f->code->GetMethodObject();
      // Statics live in the function's method object, so they are shared by its calls.
      // GetVarRefById supplies the storage on the first write, where the read path only looks.
      RValue_Assign(m->GetVarRefById(id), value);
      GC_WriteBarrierValue(m, value);
      return true;
    }
    default:
      if (a.scope >= 0) return Variable_SetOnTargetId(a.scope, id, idx, value);
      VM_Error("Pop :: Execution Error - Variable references invalid object (%d).%s", a.scope, NameOf(0, id));
      return true;
  }
}

// Pops the operands, reads the variable and pushes the result. Error reporting comes last, so the
// operands are released and the result is on the stack before any message is raised.
uint8_t* PushVariable(uint32_t w, uint32_t ref, bool hasRef, uint8_t* sp, VMFrame* f) {
  Access a;
  bool ok;
  sp = PopAccess(w, ref, hasRef, sp, f, &a, &ok);
  if (!ok) return sp;
  RValue out;
  RValue_InitUnset(&out);
  // Both flags are global and may still be set from an earlier access. They are cleared so that
  // the checks below see only what this read caused.
  g_ArrayIndexError.pending = false;
  g_VariableNotFound = false;
  bool read = false;
  try {
    read = ReadScope(f, a, &out);
  } catch (...) {
    // The target and key have left the stack and exist only in this function, so an exception
    // passing through has to release them here.
    FreeAccess(&a);
    RValue_FreeAny(&out);
    throw;
  }
  FreeAccess(&a);
  // From here the stack owns the value. The local out is used afterwards only to look at its kind
  // and must not be freed.
  sp = PushRValue(sp, out);
  if (!read) {
    // The most specific cause is tested first: a bad index, then a missing instance, and the
    // general message if neither flag was set.
    if (g_ArrayIndexError.pending)
      VM_Error("Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_ArrayIndexError.index,
               g_ArrayIndexError.length, a.scope, NameOf(a.scope, a.id), a.id, a.index);
    else if (g_VariableNotFound)
      VM_Error("Unable to find any instance for object index '%d' name '%s'", a.scope,
               g_InstanceServices.objectName && g_InstanceServices.objectName(a.scope) ? g_InstanceServices.objectName(a.scope) : "<undefined>");
    else
      VM_Error("Push :: Execution Error - Variable Get %d.%s(%d, %d)", a.scope, NameOf(a.scope, a.id), a.id, a.index);
  } else if (RValue_Kind(&out) == VALUE_UNSET) {
    if (a.scope == -7)
      VM_Error("local variable %s(%d) not set before reading it.", LocalName(f, a.id), a.id);
    else
      VM_Error("Variable %s.%s(%d, %d) not set before reading it.",
               Variable_GetOwnerName(a.scope, f->self, f->other), NameOf(a.scope, a.id), a.id, a.index);
  }
  return sp;
}
}  // namespace

// ---- operand helpers -----------------------------------------------------------------------
uint8_t* PopToValue(uint8_t* sp, uint32_t type, RValue* out) {
  // Takes the top stack element of the given type as an RValue owned by the caller and returns the
  // new stack top. The sizes used here have to agree with VM_SlotSize, which ReleaseTop uses to
  // step over the same elements.
  RValue_InitUnset(out);
  switch (type) {
    case 0: out->val = Load<double>(sp); out->kind = VALUE_REAL; return sp + 8;
    case 1: out->val = Load<float>(sp); out->kind = VALUE_REAL; return sp + kSmall;
    case 2: out->val = Load<int32_t>(sp); out->kind = VALUE_REAL; return sp + kSmall;
    // 64-bit integers become doubles, exact only up to 2^53: 9007199254740993 arrives as
    // 9007199254740992. DoPop avoids this for its type 3 values when the first type is 5.
    case 3: out->val = static_cast<double>(Load<int64_t>(sp)); out->kind = VALUE_REAL; return sp + 8;
    case 4: out->val = Load<int32_t>(sp) != 0 ? 1.0 : 0.0; out->kind = VALUE_BOOL; return sp + kSmall;
    case 5: std::memcpy(out, sp, 16); return sp + 16;
    case 6:
    case 7: {
      // The string's reference moves from the stack into out, so it is not released here. A null
      // pointer on the stack is treated as the empty string.
      RefString* r = Load<RefString*>(sp);
      if (r) RValue_TakeString(out, r);
      else RValue_InitString(out, "");
      return sp + 8;
    }
    case 15: out->val = Load<int32_t>(sp); out->kind = VALUE_REAL; return sp + kSmall;
    default: out->kind = VALUE_UNDEFINED; return sp;
  }
}

// Drops the top element without using it. Types 5, 6 and 7 hold references that have to be given
// back; for the others moving the stack pointer is enough.
uint8_t* ReleaseTop(uint8_t* sp, uint32_t type) {
  if (type == 5) {
    RValue v;
    std::memcpy(&v, sp, 16);
    RValue_FreeAny(&v);
  } else if (type == 6 || type == 7) {
    if (RefString* r = Load<RefString*>(sp)) RefString_Release(r);
  }
  return sp + VM_SlotSize(type);
}

// Uses up v: after a conversion the original is freed at the end. The default branch returns early
// because the value's bits go onto the stack with their reference, and freeing v as well would
// release it twice.
uint8_t* PushAsType(uint8_t* sp, uint32_t type, RValue* v) {
  switch (type) {
    case 0: sp -= 8; Store(sp, RValue_ToReal(v)); break;
    case 1: sp -= kSmall; Store(sp, static_cast<float>(RValue_ToReal(v))); break;
    case 2: sp -= kSmall; Store(sp, RValue_ToInt32(v)); break;
    case 3: sp -= 8; Store(sp, RValue_ToInt64(v)); break;
    case 4: sp -= kSmall; Store(sp, static_cast<int32_t>(RValue_ToBool(v) ? 1 : 0)); break;
    case 6: sp -= 8; Store(sp, RefString_New(RValue_GetCString(v))); break;
    default: return PushRValue(sp, *v);
  }
  RValue_FreeAny(v);
  return sp;
}

// ---- handlers ------------------------------------------------------------------------------
uint8_t* DoPushImmediate(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame*) { return PushI32(sp, Imm(w)); }

uint8_t* DoPush(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const uint32_t t = Type1(w);
  // Bit 30 says that operand data follows the instruction. Without it only type 15, an immediate
  // integer, and type 5, a variable without a reference word, push anything.
  if (!(w & 0x40000000u)) {
    if (t == 15) return PushI32(sp, Imm(w));
    if (t == 5) return PushVariable(w, 0, false, sp, f);
    return sp;
  }
  switch (t) {
    case 0: case 3: sp -= 8; std::memcpy(sp, ops, 8); return sp;
    // The slot is cleared before the four operand bytes go in, so a slot wider than four bytes has
    // no stale data behind them.
    case 1: case 2: case 4: sp -= kSmall; std::memset(sp, 0, kSmall); std::memcpy(sp, ops, 4); return sp;
    case 5: return PushVariable(w, Load<uint32_t>(ops), true, sp, f);
    case 6: case 7: {
      const char* text = VM_GetString(Load<int32_t>(ops));
      if (!text) {
        VM_Error("string index %d is outside the string table", Load<int32_t>(ops));
        text = "";
      }
      sp -= 8;
      // A new string object is made for each push, because the stack element owns its reference
      // and the pop will release it.
      Store(sp, RefString_New(text));
      return sp;
    }
    default: return sp;
  }
}

// Shortcut for a local without index or scope operands. It takes the id bits alone from the
// reference word, and other types go to DoPush. The value is pushed before an unset local is
// reported, so the stack already has its final shape.
uint8_t* DoPushLocal(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  if (Type1(w) != 5) return DoPush(w, sp, ops, f);
  int32_t id = static_cast<int32_t>(Load<uint32_t>(ops) & 0x07FFFFFF);
  RValue* slot = LocalSlot(f, id, false);
  RValue out;
  RValue_InitUnset(&out);
  if (slot) RValue_CopyTo(&out, slot);
  sp = PushRValue(sp, out);
  if (RValue_Kind(&out) == VALUE_UNSET) VM_Error("local variable %s(%d) not set before reading it.", LocalName(f, id), id);
  return sp;
}

uint8_t* DoPushGlobal(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  if (Type1(w) != 5) return DoPush(w, sp, ops, f);
  int32_t id = static_cast<int32_t>(Load<uint32_t>(ops) & 0x07FFFFFF);
  RValue out;
  RValue_InitUnset(&out);
  // The return value is not needed: a global that could not be read leaves out unset, which is
  // tested below.
  Variable_Global_GetValue(id, ARRAY_INDEX_NO_INDEX, &out, false, false);
  sp = PushRValue(sp, out);
  if (RValue_Kind(&out) == VALUE_UNSET)
    VM_Error("global variable name '%s' index (%d) not set before reading it.", NameOf(-5, id), id);
  return sp;
}

uint8_t* DoPushBuiltin(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  if (Type1(w) != 5) return DoPush(w, sp, ops, f);
  int32_t id = static_cast<int32_t>(Load<uint32_t>(ops) & 0x07FFFFFF);
  RValue out;
  RValue_InitUnset(&out);
  // Starting from undefined means that an id past the table still pushes a defined value before
  // the error is raised.
  out.kind = VALUE_UNDEFINED;
  if (id < g_BuiltinVariableCount) Variable_BuiltIn_Get(nullptr, id, ARRAY_INDEX_NO_INDEX, &out);
  sp = PushRValue(sp, out);
  if (id >= g_BuiltinVariableCount)
    VM_Error("DoPushBuiltin :: variable index is out of range %d max is %d", id, g_BuiltinVariableCount);
  return sp;
}

uint8_t* DoPop(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const uint32_t t1 = Type1(w), t2 = Type2(w);
  if (t1 == 15) {  // swap: the top element moves below the next v bytes
    int s = t2 >= 7 ? 0 : VM_SlotSize(t2);
    // The low byte is a signed count of 4-byte units. With a type 5 element (16 bytes) and a count
    // of 4, v is 16: the top value and the 16 bytes beneath it change places.
    int v = static_cast<int8_t>(w & 0xFF) * 4;
    if (v < 0 || s == 0) return sp;
    VM_NEED(s + v);
    uint8_t tmp[16];
    std::memcpy(tmp, sp, s);
    std::memmove(sp, sp + s, v);
    std::memcpy(sp + v, tmp, s);
    // The second byte, also in 4-byte units, then discards that much from the top after the move;
    // 2 drops 8 bytes. The bytes are skipped without releasing anything.
    int rise = static_cast<int8_t>((w >> 8) & 0xFF) * 4;
    if (rise > 0) VM_NEED(rise);
    return sp + rise;
  }
  if (t1 != 2 && t1 != 5) {
    VM_Error("Pop :: Execution Error - Instruction malformed");
    return sp;
  }
  const bool hasRef = (w & 0x40000000u) != 0;
  const uint32_t ref = hasRef ? Load<uint32_t>(ops) : 0;
  RValue value;
  RValue_InitUnset(&value);
  // Takes the value operand off the stack. It is a lambda because its turn depends on the first
  // type: for type 2 the value lies above the index, scope and target, for type 5 beneath them.
  auto takeValue = [&](uint8_t* p) -> uint8_t* {
    int n = VM_SlotSize(t2);
    if (!VM_CheckPop(f, p, n)) return p;
    // Keeps the integer exact, where PopToValue would turn it into a double.
    if (t2 == 3 && t1 == 5) {
      value.v64 = Load<int64_t>(p);
      value.flags = 0;
      value.kind = VALUE_INT64;
      return p + 8;
    }
    if (t2 == 9 || t2 == 8) return p;
    if (t2 > 7) {
      VM_Error("Pop :: Execution Engine");
      return p;
    }
    return PopToValue(p, t2, &value);
  };
  if (t1 == 2) sp = takeValue(sp);  // value first
  Access a;
  bool ok;
  sp = PopAccess(w, ref, hasRef, sp, f, &a, &ok);
  if (!ok) {
    // For type 2 the value is already off the stack when PopAccess fails, so it has to be freed
    // here. For type 5 it is still unset.
    RValue_FreeAny(&value);
    return sp;
  }
  if (t1 == 5) sp = takeValue(sp);  // value last
  if (hasRef && (ref & (1u << 28))) value.flags &= ~2u;
  g_ArrayIndexError.pending = false;
  bool written = true;
  try {
    if (t2 == 8) {
      // delete: a local reads as undefined afterwards
      RValue* slot = a.scope == -7 ? LocalSlot(f, a.id, false) : nullptr;
      bool wasUndefined = slot && RValue_Kind(slot) == VALUE_UNDEFINED;
      // The result pushed is 1 if the local was already undefined and 0 otherwise. For a scope
      // other than -7 there is no slot, so nothing is changed and 0 is pushed.
      if (slot) RValue_SetUndefined(slot);
      sp -= kSmall;
      Store(sp, static_cast<int32_t>(wasUndefined));
    } else {
      written = WriteScope(f, a, &value);
    }
  } catch (...) {
    FreeAccess(&a);
    RValue_FreeAny(&value);
    throw;
  }
  FreeAccess(&a);
  RValue_FreeAny(&value);
  // Checked ahead of written, because a store can return true and still have flagged a bad index.
  // A refused write adds the rollback reason only while refuseCount is above zero.
  if (g_ArrayIndexError.pending)
    VM_Error("Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_ArrayIndexError.index,
             g_ArrayIndexError.length, a.scope, NameOf(a.scope, a.id), a.id, a.index);
  else if (!written && g_RollbackManaged.refuseCount <= 0)
    VM_Error("Pop :: Execution Error - Variable set failed %s - read only variable?", NameOf(a.scope, a.id));
  else if (!written)
    VM_Error("Pop :: Execution Error - Variable set failed %s. %s", NameOf(a.scope, a.id), g_RollbackManaged.reason);
  return sp;
}

// Handles the common case of a plain local in a slot array. Every fallback to DoPush happens
// before sp is touched, so the general path starts from the original stack.
uint8_t* DoPushLocalVarFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const int32_t id = static_cast<int32_t>(Load<uint32_t>(ops) & 0x07FFFFFF);
  KvObjectBase* l = f->locals;
  if (!l || !l->m_slots || static_cast<uint32_t>(id) >= l->m_slotCount) return DoPush(w, sp, ops, f);
  const RValue* slot = &l->m_slots[id];
  const uint32_t k = RValue_Kind(slot);
  if (k == VALUE_UNSET || k == VALUE_ARRAY) return DoPush(w, sp, ops, f);  // its message, its owner
  RValue out;
  RValue_CopyTo(&out, slot);
  return PushRValue(sp, out);
}

uint8_t* DoPushArgumentFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const int32_t n = static_cast<int32_t>(Load<uint32_t>(ops) & 0xFF);
  // Missing and unset arguments are left to DoPush, which has not lost any operands at this point.
  // The test on argc has to come first, as it keeps args[n] in range.
  if (n >= f->argc || RValue_Kind(&f->args[n]) == VALUE_UNSET) return DoPush(w, sp, ops, f);  // its message
  RValue out;
  RValue_CopyTo(&out, &f->args[n]);
  return PushRValue(sp, out);
}

uint8_t* DoPopLocalFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const uint32_t ref = Load<uint32_t>(ops);
  const int32_t id = static_cast<int32_t>(ref & 0x07FFFFFF);
  KvObjectBase* l = f->locals;
  // Locals held in a member map and ids outside the slots take the general path (its errors).
  if (!l || !l->m_slots || static_cast<uint32_t>(id) >= l->m_slotCount) return DoPop(w, sp, ops, f);
  // Bit 31 clear means an index lies above the value, as in PopAccess. Both are checked in a
  // single step before anything is taken off.
  const bool hasIndex = !(ref & 0x80000000u);
  VM_NEED(16 + (hasIndex ? kSmall : 0));
  if (!hasIndex) {
    // A number over a number (or nothing): a plain store, no release, property or barrier.
    RValue* slot = &l->m_slots[id];
    // Both sides have to be plain numbers. An old value holding a reference would need releasing,
    // and a new one would need the barrier, so those cases go on to Array_SetValue.
    if (PlainNumberKind(RValue_Kind(reinterpret_cast<const RValue*>(sp))) && PlainNumberKind(RValue_Kind(slot))) {
      RValue_MoveBits(slot, reinterpret_cast<const RValue*>(sp));
      g_ArrayIndexError.pending = false;
      return sp + 16;
    }
  }
  int32_t index = ARRAY_INDEX_NO_INDEX;
  if (hasIndex) {
    index = Load<int32_t>(sp);
    sp += kSmall;
  }
  RValue value;
  std::memcpy(&value, sp, 16);
  sp += 16;
  g_ArrayIndexError.pending = false;
  try {
    Array_SetValue(&l->m_slots[id], &value, l, index);
    GC_WriteBarrierValue(l, &value);
  } catch (...) {
    // The value has left the stack and belongs to this function, so it is freed on the throwing
    // path as well as on the normal one below.
    RValue_FreeAny(&value);
    throw;
  }
  RValue_FreeAny(&value);
  if (g_ArrayIndexError.pending)
    VM_Error("Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_ArrayIndexError.index,
             g_ArrayIndexError.length, -7, NameOf(-7, id), id, index);
  return sp;
}

uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  // Break instructions share this handler and are told apart by a top byte of 0xFF. This test must
  // come before the type is read, since their bits do not describe a stack element.
  if (w >= 0xFF000000u) return DoBreak(w, sp, ops, f);
  const uint32_t t = Type1(w);
  VM_NEED(VM_SlotSize(t));
  // Discarding an unset value is an error: the result of an expression statement must at least
  // have been found.
  if (t == 5 && RValue_Kind(reinterpret_cast<RValue*>(sp)) == VALUE_UNSET) {
    sp += 16;
    Exception_ThrowReferenceError("DoPopNull : Could not find variable");
  }
  if (t >= 7) return sp;
  return ReleaseTop(sp, t);
}

uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  const uint32_t t = Type1(w);
  if (Type2(w) != 0) return sp;
  const int size = VM_SlotSize(t);
  if (w & 0x8000) {  // swap: the top n elements move below the next m
    // n is the low 11 bits and m the 4 bits above them. With type 5 and low bits 0x8801 both are
    // 1, so the top two 16-byte values are exchanged.
    int n = w & 0x7FF, m = (w >> 11) & 0xF;
    if (t != 2 && t != 5) {
      Error_Raise("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(t));
      return sp;
    }
    int a = n * size, b = m * size;
    VM_NEED(a + b);
    if (a == 0 || b == 0) return sp;
    // Elements are moved as raw bytes. Each exists once before and after, so no reference has to
    // be added or released.
    std::vector<uint8_t> tmp(sp, sp + a);
    std::memmove(sp, sp + a, b);
    std::memcpy(sp + b, tmp.data(), a);
    return sp;
  }
  // The field holds the count minus one: 0 duplicates the top element, and 1 with type 5
  // duplicates two values, 32 bytes, in their order.
  const int count = (w & 0x7FFF) + 1;
  const int bytes = count * size;
  if (size == 0) return sp;
  VM_NEED(bytes);
  // The stack top may be different after this call, so dst must be worked out from the returned sp
  // and not earlier.
  sp = VM_EnsureStackRoom(sp, f, bytes);
  uint8_t* dst = sp - bytes;
  std::memcpy(dst, sp, bytes);
  // After the raw copy both halves hold the same references. Each copied value or string gets one
  // of its own here, otherwise popping both halves would release a single reference twice.
  for (int i = 0; i < count; ++i) {
    uint8_t* p = dst + i * size;
    if (t == 5) {
      RValue v;
      std::memcpy(&v, p, 16);
      RValue c;
      RValue_CopyTo(&c, &v);
      std::memcpy(p, &c, 16);
    } else if (t == 6 || t == 7) {
      RefString* r = Load<RefString*>(p);
      Store(p, r ? RefString_New(r->Get()) : static_cast<RefString*>(nullptr));
    }
  }
  return dst;
}

// ---- break family --------------------------------------------------------------------------
namespace {
// Gives the array value an element stands for. The first step of a chain has the array itself on
// the stack, later steps have the pointer left by pushac, so both are accepted.
RValue* ArrayValueAt(uint8_t* p) {
  RValue* v = reinterpret_cast<RValue*>(p);
  if (RValue_Kind(v) == VALUE_PTR && v->ptr) return static_cast<RValue*>(v->ptr);
  return v;
}
}  // namespace

uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  switch (Imm(w)) {
    case 0: return VM_Breakpoint(sp, f);
    case -1: {
      // Checks the index and leaves it on the stack for the instruction that uses it. Accepted
      // values are 0 to 31999.
      VM_NEED(kSmall);
      int32_t i = Load<int32_t>(sp);
      if (i < 0) VM_Error("Array index must be positive");
      else if (i >= 32000) VM_Error("Array index must be < %d", 32000);
      return sp;
    }
    case -2: {  // pushaf
      VM_NEED(kSmall + 16);
      int32_t i = Load<int32_t>(sp);
      sp += kSmall;
      RValue* holder = reinterpret_cast<RValue*>(sp);
      RValue* arr = ArrayValueAt(sp);
      RValue out;
      RValue_InitUnset(&out);
      g_ArrayIndexError.pending = false;
      // The element is read before the holder is freed, because arr may be the holder itself and
      // freeing it could release the array being read. The result then takes over the holder's
      // slot, so only the index leaves the stack.
      bool ok = Array_GetElement(&out, arr, g_CurrentArrayOwner, i, false, false);
      RValue_FreeAny(holder);
      std::memcpy(holder, &out, 16);
      if (!ok && g_ArrayIndexError.pending)
        Error_Raise("Variable Index [%d] out of range [%d]", i, g_ArrayIndexError.length);
      return sp;
    }
    case -4: {  // pushac
      VM_NEED(kSmall + 16);
      int32_t i = Load<int32_t>(sp);
      sp += kSmall;
      RValue* holder = reinterpret_cast<RValue*>(sp);
      RValue* arr = ArrayValueAt(sp);
      // The holder goes before an error travels (an unwinding error releases only what lies
      // below this instruction's operands); the slot then reads as undefined.
      auto fail = [&](int32_t length, bool notArray) {
        RValue_FreeAny(holder);
        RValue_InitUnset(holder);
        holder->kind = VALUE_UNDEFINED;
        if (notArray) Error_Raise("variable is not an array");
        else Error_Raise("Variable Index [%d] out of range [%d]", i, length);
        return sp;
      };
      if (RValue_Kind(arr) != VALUE_ARRAY) return fail(0, true);
      RefDynamicArrayOfRValue* a = arr->pArray;
      if (!a || i < 0) return fail(a ? a->m_length : 0, false);
      if (!a->m_Owner) a->m_Owner = g_CurrentArrayOwner;
      // An index past the end grows the array: index 5 on length 3 gives length 6. The length is
      // tested again afterwards in case the array did not grow.
      if (i >= a->m_length) Array_Resize(a, i + 1);
      if (i >= a->m_length) return fail(a->m_length, false);
      RValue* e = &a->m_Array[i];
      // The chain continues into this element, so it has to be an array. Anything else stored
      // there is released and replaced by a new empty array.
      if (RValue_Kind(e) != VALUE_ARRAY) {
        RValue_FreeAny(e);
        RValue_InitArray(e, Array_Create());
        GC_WriteBarrierElement(a, e);
      }
      s_chainArray = a;
      RValue p;
      // Leaves the element's address on the stack in place of the array, so the next pushac or
      // pushaf, or the closing popaf, works on the nested array inside its parent.
      p.ptr = e;
      p.flags = 0;
      p.kind = VALUE_PTR;
      RValue_FreeAny(holder);
      std::memcpy(holder, &p, 16);
      return sp;
    }
    case -3: {  // popaf: index, pointer, value
      VM_NEED(kSmall + 32);
      int32_t i = Load<int32_t>(sp);
      RValue* ptr = reinterpret_cast<RValue*>(sp + kSmall);
      RValue value;
      std::memcpy(&value, sp + kSmall + 16, 16);
      sp += kSmall + 32;
      // popaf needs the pointer left by pushac. Since sp has already moved past all three
      // operands, both values are released before the error is raised.
      if (RValue_Kind(ptr) != VALUE_PTR || !ptr->ptr) {
        RValue_FreeAny(ptr);
        RValue_FreeAny(&value);
        Error_Raise("Array setup incorrect");
        return sp;
      }
      g_ArrayIndexError.pending = false;
      Array_SetElement(static_cast<RValue*>(ptr->ptr), &value, g_CurrentArrayOwner, i);
      s_chainArray = nullptr;
      RValue_FreeAny(&value);
      if (g_ArrayIndexError.pending) Error_Raise("Variable Index [%d] out of range [%d]", i, g_ArrayIndexError.length);
      return sp;
    }
    case -5: {
      VM_NEED(kSmall);
      int32_t id = Load<int32_t>(sp);
      // The popped number is stored as the owner in pointer form. pushaf, pushac and popaf pass it
      // on, so this has to run before the array instructions it is meant for.
      g_CurrentArrayOwner = reinterpret_cast<KvObjectBase*>(static_cast<intptr_t>(id));
      return sp + kSmall;
    }
    case -6: {
      bool ok = false;
      // Only the presence of the marker counts, not its value. A frame without code pushes 0, as
      // does a function whose marker has not been set.
      if (f->code) {
        RValue* v = f->code->GetMethodObject()->FindVarRef(kStaticMarkerId);
        ok = v && RValue_Kind(v) != VALUE_UNSET;
      }
      return PushI32(sp, ok ? 1 : 0);
    }
    case -7: {
      if (f->code) {
        RValue one;
        one.val = 1.0;
        one.flags = 0;
        one.kind = VALUE_REAL;
        // From this point break -6 pushes 1 for this function, in later calls too, because the
        // marker sits in the method object and not in the frame.
        RValue_Assign(f->code->GetMethodObject()->GetVarRefById(kStaticMarkerId), &one);
      }
      return sp;
    }
    case -8: s_chainSaved = s_chainArray; return sp;
    case -9: s_chainArray = s_chainSaved; s_chainSaved = nullptr; return sp;
    case -10: {
      VM_NEED(16);
      const RValue* v = reinterpret_cast<const RValue*>(sp);
      uint32_t k = RValue_Kind(v);
      // The tested value stays on the stack beneath the pushed result. Undefined and null pointers
      // count as missing; an unset value does not.
      return PushI32(sp, k == VALUE_UNDEFINED || (k == VALUE_PTR && !v->ptr));
    }
    default:
      VM_Error("Unhandled break instruction %08x", static_cast<uint32_t>(Imm(w)));
      return sp;
  }
}
