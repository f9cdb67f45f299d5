// Control instructions: calls of builtins, scripts and method values, returns, branches and
// the `with` statement.
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/Script_Object.h"
#include "Files/Code/VM/VM_Internal.h"

// Runs the instructions that move control: calls, returns, branches and the loop over `with`
// targets. DoCall sends a fixed index through CallIndex, which picks builtin, script or extension
// by range, and a function value through CallValue. Bytecode scripts go on to VM_CallScript, while
// native callees run inside CallNative, which keeps the shared call-stack and current-builtin
// globals balanced even when an exception passes. Arguments lie on the VM stack with the first on
// top, and PlaceResult swaps them for one result. DoPushEnv and DoPopEnv must be paired, as the
// loop state lives on the stack between them.
RValue* (*g_VMCallExtension)(KvObjectBase* self, KvObjectBase* other, int index, int argc, RValue* args,
                             RValue* result) = nullptr;

namespace {
// Each slot is marked undefined after its release, so a later look at the same stack memory finds
// no dangling reference.
void ReleaseArgs(RValue* args, int argc) {
  for (int i = 0; i < argc; ++i) {
    RValue_FreeAny(&args[i]);
    args[i].kind = VALUE_UNDEFINED;
  }
}

// Replaces the argc arguments at sp by the result (which moves); returns the new top.
uint8_t* PlaceResult(uint8_t* sp, int argc, RValue* result) {
  ReleaseArgs(reinterpret_cast<RValue*>(sp), argc);
  if (argc > 0) {
    // The result takes the slot of the last argument. With three arguments the top moves up 32
    // bytes and 48 bytes shrink to 16; with none, the result needs a new slot.
    sp += 16 * (argc - 1);
    std::memcpy(sp, result, 16);
    return sp;
  }
  return PushRValue(sp, *result);
}

// Runs a native callee with the arguments in place; on an exception the arguments are
// released before it travels on.
template <class F>
uint8_t* CallNative(uint8_t* sp, int argc, VMFrame* f, const char* name, F&& call) {
  RValue* args = reinterpret_cast<RValue*>(sp);
  RValue result;
  RValue_InitUnset(&result);
  result.kind = VALUE_UNDEFINED;
  f->sp = sp + 16 * argc;  // where a try record made by the callee resumes
  // Saved because the callee, or calls nested in it, may change these globals.
  const char* savedName = g_CurrentBuiltinName;
  KvObjectBase* savedOwner = g_CurrentArrayOwner;
  // The record lives in this C++ frame, so it must be unlinked on both ways out, before the frame
  // disappears.
  CallStackFrame record{g_CallStackHead, name, -1};
  g_CallStackHead = &record;
  try {
    call(&result, args);
  } catch (...) {
    g_CallStackHead = record.previous;
    g_CurrentBuiltinName = savedName;
    g_CurrentArrayOwner = savedOwner;
    ReleaseArgs(args, argc);
    RValue_FreeAny(&result);
    throw;
  }
  g_CallStackHead = record.previous;
  g_CurrentBuiltinName = savedName;
  g_CurrentArrayOwner = savedOwner;
  return PlaceResult(sp, argc, &result);
}

uint8_t* CallBuiltin(int32_t index, int argc, uint8_t* sp, VMFrame* f) {
  if (index < 0 || index >= g_BuiltinCount) {
    // The arguments go before the error travels: the stack then holds what the call leaves.
    RValue u{};
    u.kind = VALUE_UNDEFINED;
    sp = PlaceResult(sp, argc, &u);
    VM_Error("function index %d is outside the builtin table (%d entries)", index, g_BuiltinCount);
    return sp;
  }
  const BuiltinFunctionEntry& e = g_BuiltinTable[index];
  ProfileScope profile(kProfileBuiltin, index);
  return CallNative(sp, argc, f, e.name, [&](RValue* result, RValue* args) {
    // Set inside the callback, after CallNative has saved the previous name, so that the caller's
    // name is restored afterwards.
    g_CurrentBuiltinName = e.name;
    e.function(*result, f->self, f->other, argc, args);
  });
}

uint8_t* CallCompiled(CompiledScriptFunction fn, const char* name, int argc, uint8_t* sp, VMFrame* f,
                      KvObjectBase* self) {
  return CallNative(sp, argc, f, name, [&](RValue* result, RValue* args) {
    // Compiled functions take an array of argument pointers. These point straight into the VM
    // stack, so the callee works on the slots themselves.
    std::vector<RValue*> pointers(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) pointers[static_cast<size_t>(i)] = &args[i];
    fn(self, f->other, result, argc, pointers.data());
  });
}

uint8_t* CallScriptId(int32_t id, int argc, uint8_t* sp, VMFrame* f) {
  // For this id the first argument names the script to run. It is taken off, and the remaining
  // arguments go to the target.
  if (id == 499999) {
    if (argc < 1) {
      VM_Error("call of script 499999 without the script argument");
      return PushRValue(sp, RValue{{0}, 0, VALUE_UNDEFINED});
    }
    int32_t target;
    try {
      target = Arg_GetInt32(reinterpret_cast<RValue*>(sp), 0);
    } catch (...) {
      ReleaseArgs(reinterpret_cast<RValue*>(sp), argc);
      throw;
    }
    RValue_FreeAny(reinterpret_cast<RValue*>(sp));
    reinterpret_cast<RValue*>(sp)->kind = VALUE_UNDEFINED;  // the collector may still read the slot
    sp += 16;
    --argc;
    // The argument may be a bare script index or a full id; a value below kScriptIdBase is taken
    // as an index and shifted up.
    id = target < kScriptIdBase ? target + kScriptIdBase : target;
  }
  const int index = id - kScriptIdBase;
  CCode* code = g_FunctionLookup.scriptCode ? g_FunctionLookup.scriptCode(index) : nullptr;
  // Bytecode is preferred, and a compiled function is used only when there is none. If neither
  // exists, the arguments are replaced by undefined.
  if (code && code->vmBuffer) return VM_CallScript(code, argc, sp, f, nullptr, 0, nullptr);
  CompiledScriptFunction fn = g_FunctionLookup.scriptCompiled ? g_FunctionLookup.scriptCompiled(index) : nullptr;
  if (fn) return CallCompiled(fn, code && code->name ? code->name : "script", argc, sp, f, f->self);
  RValue u{};
  u.kind = VALUE_UNDEFINED;
  sp = PlaceResult(sp, argc, &u);
  // A script that is known but has no body returns undefined quietly; only an unknown index is an
  // error.
  if (!code && !(g_FunctionLookup.scriptExists && g_FunctionLookup.scriptExists(index)))
    VM_Error("call to non-existent script\n");
  return sp;
}

// Indexes are split into ranges: builtins below kScriptIdBase, scripts above them, and extensions
// last, numbered from kExtensionIdBase.
uint8_t* CallIndex(int32_t index, int argc, uint8_t* sp, VMFrame* f) {
  if (index < kScriptIdBase) return CallBuiltin(index, argc, sp, f);
  if (index <= kExtensionIdBase) return CallScriptId(index, argc, sp, f);
  if (!g_VMCallExtension) {
    RValue u{};
    u.kind = VALUE_UNDEFINED;
    sp = PlaceResult(sp, argc, &u);
    VM_Error("extension function %d cannot be called: no extensions are loaded", index - kExtensionIdBase);
    return sp;
  }
  return CallNative(sp, argc, f, "extension", [&](RValue* result, RValue* args) {
    g_VMCallExtension(f->self, f->other, index - kExtensionIdBase, argc, args, result);
  });
}

// Bound arguments go in front of the given ones.
uint8_t* InsertBoundArgs(CScriptRef* m, int* argc, uint8_t* sp, VMFrame* f) {
  RValue* bound = m->FindMember("[[BoundArgs]]");
  if (!bound || RValue_Kind(bound) != VALUE_ARRAY || !bound->pArray) return sp;
  int k = bound->pArray->m_length;
  if (k <= 0) return sp;
  // The returned pointer must be used from here on, since making room may change where the top is.
  sp = VM_EnsureStackRoom(sp, f, 16ull * k);
  // The first argument has the lowest address, so moving the top down puts the bound values in
  // front. With two bound values and one given, argc becomes 3 and the top drops 32 bytes.
  sp -= 16 * k;
  for (int i = 0; i < k; ++i) RValue_CopyTo(reinterpret_cast<RValue*>(sp) + i, &bound->pArray->m_Array[i]);
  *argc += k;
  return sp;
}

// The stack holds the function value on top, then the self value, then the arguments.
uint8_t* CallValue(int argc, uint8_t* sp, VMFrame* f) {
  VM_NEED(32 + 16 * argc);
  RValue fn, selfValue;
  // Both values move into locals and their slots are dropped, so the Release guard below is what
  // frees them on every exit.
  std::memcpy(&fn, sp, 16);
  std::memcpy(&selfValue, sp + 16, 16);
  sp += 32;
  struct Release {
    RValue *a, *b;
    ~Release() { RValue_FreeAny(a); RValue_FreeAny(b); }
  } release{&fn, &selfValue};
  if (RValue_IsNumberKind(fn.kind)) {
    int32_t n = RValue_ToInt32(&fn);
    if (!RValue_IsCallable(&fn)) {
      RValue u{};
      u.kind = VALUE_UNDEFINED;
      sp = PlaceResult(sp, argc, &u);
      Error_Raise("attempting to call invalid function with script index %d", n);
      return sp;
    }
    // The number is replaced by a method object in fn itself, so the rest handles one form and the
    // guard frees the new object.
    Method_CreateFromFunctionId(&fn, n);
  }
  if (RValue_Kind(&fn) != VALUE_OBJECT || !fn.pObj || !fn.pObj->IsMethod()) {
    RValue u{};
    u.kind = VALUE_UNDEFINED;
    // The arguments are replaced before any error is raised, so the stack is already in its
    // after-call state. With g_VMBadRefsIgnore set, the bad call just yields undefined.
    sp = PlaceResult(sp, argc, &u);
    if (RValue_Kind(&fn) == VALUE_UNSET) Exception_ThrowReferenceError("Invalid callv target");
    if (!g_VMBadRefsIgnore) Error_Raise("Invalid callv target #2");
    return sp;
  }
  auto* m = static_cast<CScriptRef*>(fn.pObj);
  KvObjectBase* self = nullptr;
  // A self bound to the method wins over the one on the stack. Bound arguments are added only in
  // this case.
  if (RValue_Kind(&m->m_boundSelf) == VALUE_OBJECT && m->m_boundSelf.pObj) {
    self = m->m_boundSelf.pObj;
    sp = InsertBoundArgs(m, &argc, sp, f);
  } else {
    uint32_t k = RValue_Kind(&selfValue);
    if (k == VALUE_OBJECT) self = selfValue.pObj;
    else if (k == VALUE_PTR) self = nullptr;  // not checkably an object
    else if (g_ScriptObjectServices.instanceFirstOfTarget)
      self = g_ScriptObjectServices.instanceFirstOfTarget(f->self, f->other, RValue_ToInt32(&selfValue));
    if (!self) {
      // Script and compiled methods fall back to the caller's self when no object is found; for a
      // native method that is an error.
      if (m->m_script || m->m_compiledFunction) self = f->self;
      else {
        try {
          Error_Raise("Unable to get object for index %d\n", RValue_ToInt32(&selfValue));
        } catch (...) {
          ReleaseArgs(reinterpret_cast<RValue*>(sp), argc);
          throw;
        }
        self = f->self;
      }
    }
  }
  if (m->m_script) {
    auto* code = static_cast<CCode*>(m->m_script);
    KvObjectBase* locals = nullptr;
    // With this flag bit set no locals object is made here and null is passed on.
    if (!(code->vmFlags & 2)) {
      locals = VM_MakeLocals(code->vmBuffer ? code->vmBuffer->localsCount : 0);
      // The method's scope becomes the prototype of its locals, so a lookup that follows
      // prototypes continues from the locals into that scope.
      if (RValue_Kind(&m->m_scope) == VALUE_OBJECT && m->m_scope.pObj) locals->m_prototype = m->m_scope.pObj;
    }
    return VM_CallScript(code, argc, sp, f, locals, (code->vmFlags & 1) ? 1 : 0, self);
  }
  if (m->m_nativeFunction) {
    BuiltinFunction native = m->m_nativeFunction;
    // Keeps the collector from taking the method while its native code runs. The guard on the next
    // line removes the root even if the call throws.
    GC_PushRoot(m);
    struct Pop { ~Pop() { GC_PopRoots(1); } } pop;
    return CallNative(sp, argc, f, "method", [&](RValue* result, RValue* args) {
      native(*result, self, f->other, argc, args);
    });
  }
  if (m->m_compiledFunction) return CallCompiled(m->m_compiledFunction, "method", argc, sp, f, self);
  RValue u{};
  u.kind = VALUE_UNDEFINED;
  sp = PlaceResult(sp, argc, &u);
  Error_Raise("Invalid callv target #1");
  return sp;
}
}  // namespace

uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const int argc = Imm(w);
  if (argc < 0) {
    VM_Error("DoCall :: negative argument count %d", argc);
    return sp;
  }
  // The flag bit marks that the function index follows the instruction as an operand.
  if (Type1(w) == 2 && (w & 0x40000000u)) {
    VM_NEED(16 * argc);
    return CallIndex(Load<int32_t>(ops), argc, sp, f);
  }
  if (Type1(w) == 5) return CallValue(argc, sp, f);
  VM_Error("DoCall :: Execution Engine type error");
  return sp;
}

// Leaves out the type and flag tests of DoCall, so the word must already be known to call a
// builtin by index. CallBuiltin still checks the index against the table.
uint8_t* DoCallBuiltinFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const int argc = Imm(w);
  VM_NEED(16 * argc);
  return CallBuiltin(Load<int32_t>(ops), argc, sp, f);
}

uint8_t* DoCallScriptFast(uint32_t w, uint8_t* sp, const uint8_t* ops, VMFrame* f) {
  const int argc = Imm(w);
  VM_NEED(16 * argc);
  return CallScriptId(Load<int32_t>(ops), argc, sp, f);
}

uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  const uint32_t t = Type1(w);
  RValue v;
  RValue_InitUnset(&v);
  // Type 15 and types without a slot return undefined and pop nothing.
  if (t == 15 || VM_SlotSize(t) == 0) {
    v.kind = VALUE_UNDEFINED;
  } else if (t == 5) {
    VM_NEED(16);
    std::memcpy(&v, sp, 16);
    sp += 16;
  } else {
    VM_NEED(VM_SlotSize(t));
    sp = PopToValue(sp, t, &v);
  }
  // Above depth 0 the caller runs in this same VMFrame, so its state is restored and the value
  // pushed on its stack. The value is taken off first because unwinding moves the top.
  if (f->callDepth > 0) {
    uint8_t* end = VM_ReturnFromCall(sp, f, sp == reinterpret_cast<uint8_t*>(f->record));
    return PushRValue(end, v);
  }
  f->returned = true;
  // At depth 0, putting pc at the end of the code leaves nothing more to run.
  f->pc = f->codeSize;
  return PushRValue(sp, v);
}

uint8_t* DoExit(uint32_t, uint8_t* sp, const uint8_t*, VMFrame* f) {
  if (f->callDepth > 0) {
    uint8_t* end = VM_ReturnFromCall(sp, f);
    RValue u{};
    u.kind = VALUE_UNDEFINED;
    return PushRValue(end, u);
  }
  // Unlike DoRet, the outermost level pushes no value here and sets exited instead of returned.
  f->pc = f->codeSize;
  f->exited = true;
  return sp;
}

namespace {
uint32_t BranchTarget(uint32_t w, const VMFrame* f) {
  // The low 23 bits are a signed count of 4-byte words. Shifting left and back by 9 extends the
  // sign: 0x7FFFFF becomes -1, a jump to 4 bytes before the current instruction.
  int32_t off = static_cast<int32_t>(w << 9) >> 9;
  return static_cast<uint32_t>(static_cast<int64_t>(f->current) + 4ll * off);
}
}  // namespace

uint8_t* DoBranch(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  VM_CountBranchInline();
  VM_JumpInline(f, BranchTarget(w, f));
  return sp;
}
uint8_t* DoBranchTrue(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  VM_CountBranchInline();
  VM_NEED(kSmall);
  if (Load<int32_t>(sp) != 0) VM_JumpInline(f, BranchTarget(w, f));
  // The condition is popped whether or not the jump is taken, so both paths go on with the same
  // stack depth.
  return sp + kSmall;
}
uint8_t* DoBranchFalse(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  VM_CountBranchInline();
  VM_NEED(kSmall);
  if (Load<int32_t>(sp) == 0) VM_JumpInline(f, BranchTarget(w, f));
  return sp + kSmall;
}

uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  RValue target;
  RValue_InitUnset(&target);
  // The value is moved off the stack into target, which is released once With_Begin is done with
  // it.
  if (w & 0x00800000u) {  // the target is an object value on top
    VM_NEED(16);
    std::memcpy(&target, sp, 16);
    sp += 16;
    if (RValue_Kind(&target) != VALUE_OBJECT || !target.pObj) {
      RValue_FreeAny(&target);
      VM_Error("FOo");
      RValue_InitUnset(&target);
      target.kind = VALUE_UNDEFINED;
    }
  } else {
    VM_NEED(kSmall);
    int32_t t = Load<int32_t>(sp);
    sp += kSmall;
    // Here -9 means that the real target is a full value lying under the number. It is read only
    // if the code is known to have pushed one.
    if (t == -9 && VM_StackScopeKnown(f)) {
      VM_NEED(16);
      std::memcpy(&target, sp, 16);
      sp += 16;
    } else if (t == -9) {
      VM_Error("with target from the stack that the code does not push with it");
      target.kind = VALUE_UNDEFINED;
    } else {
      if (t == -5) VM_Error("Cannot use global in with statement");
      if (t == -7) VM_Error("Cannot use local in with statement");
      target.val = t;
      target.kind = VALUE_REAL;
    }
  }
  sp = VM_EnsureStackRoom(sp, f, sizeof(WithState));
  sp -= sizeof(WithState);
  WithState state;
  int n;
  try {
    // Gets the addresses of self and other, so it can redirect both for the body while state keeps
    // what the loop needs.
    n = With_Begin(&state, &f->self, &f->other, &target);
  } catch (...) {
    RValue_FreeAny(&target);
    throw;
  }
  RValue_FreeAny(&target);
  std::memcpy(sp, &state, sizeof state);
  // With no instance to visit the body is skipped, but the state is already on the stack. The
  // branch target must therefore be code that pops it.
  if (n <= 0) VM_Jump(f, BranchTarget(w, f));
  return sp;
}

uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  VM_NEED(static_cast<int>(sizeof(WithState)));
  WithState state;
  std::memcpy(&state, sp, sizeof state);
  // The value 0xF0 in bits 16 to 23 marks an early way out, such as leaving the loop: no further
  // instance is tried and the state is closed at once.
  if (((w >> 16) & 0xFF) != 0xF0 && With_Next(&state, &f->self)) {
    // The advanced state is written back to its slot, because the next round reads it from there.
    std::memcpy(sp, &state, sizeof state);
    VM_Jump(f, BranchTarget(w, f));
    return sp;
  }
  With_End(&state, &f->self, &f->other);
  return sp + sizeof(WithState);
}
