// The interpreter's frame, operand stack, dispatch loop, prepared buffers and entry point.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Base/Debug_State.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/Script_Object.h"
#include "Files/Code/VM/VM_Internal.h"
#include "Host/System/Host_Stack.h"
#include "Platform/MemoryManager.h"

// Runs compiled code on a frame whose operand page fills downwards. VM_Exec builds the frame,
// links it as g_VMCurrentFrame and starts a loop; VM_CallScript enters a callee by putting a call
// record on the same page instead of nesting C++ calls, and VM_ReturnFromCall undoes that. RunLoop
// dispatches through handler tables that Prepare builds from the words and that buffers over the
// same words share. A KvTQLException goes to ResumeAtHandler, which looks for a try record left by
// TryHook and leaves call levels until one fits.
VMFrame* g_VMCurrentFrame = nullptr;
bool g_VMTrace = false;
bool g_VMBadRefsIgnore = false;
void (*g_VMPumpMessages)() = nullptr;

namespace {
// VM_GetCodeEntry hands out pointers into this vector, so replacing or clearing the table ends
// them.
std::vector<VMCodeEntry> s_codes;
std::vector<const char*> s_strings;
int32_t s_defaultLocals = 0;
// Handler tables by the address of their words, so buffers over the same code share one table.
std::unordered_map<const uint32_t*, Prepared*> s_shared;

[[noreturn]] void DefaultStackOverflow(const char* name) {
  std::fputs("Stack Overflow detected!!! exiting...\n", stdout);
  std::fflush(stdout);
  if (g_Error.dialogsOff) Error_Raise("Stack overflow detected - %s", name);
  else Error_Show(name, true);
  std::exit(1);
}
}  // namespace

// Must not return: VM_EnsureStackRoom and VM_Exec go straight on to use the page after calling it,
// even when malloc gave null.
void (*g_VMStackOverflow)(const char* codeName) = DefaultStackOverflow;

// ---- tables --------------------------------------------------------------------------------
void VM_SetCodeTable(std::vector<VMCodeEntry> entries) { s_codes = std::move(entries); }
const VMCodeEntry* VM_GetCodeEntry(int i) {
  return i >= 0 && static_cast<size_t>(i) < s_codes.size() ? &s_codes[static_cast<size_t>(i)] : nullptr;
}
int VM_CodeEntryCount() { return static_cast<int>(s_codes.size()); }
void VM_SetDefaultLocals(int32_t count) { s_defaultLocals = count < 0 ? 0 : count; }
void VM_SetStringTable(std::vector<const char*> texts) { s_strings = std::move(texts); }
const char* VM_GetString(int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < s_strings.size() ? s_strings[static_cast<size_t>(i)] : nullptr;
}
int32_t VM_StringCount() { return static_cast<int32_t>(s_strings.size()); }

void VM_Reset() {
  s_codes.clear();
  s_strings.clear();
  s_defaultLocals = 0;
}

void VM_Error(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // A breakpoint condition that fails only ends its own frame; the error is recorded.
  if (VM_EvaluatingCondition() && g_VMCurrentFrame) {
    g_VMCurrentFrame->pc = g_VMCurrentFrame->codeSize;
    g_VMCurrentFrame->ended = true;
  }
  Error_Raise("%s", text);
}

bool VM_PopUnderflow(VMFrame* f) {
  VM_Error("Stack underflow in %s at offset 0x%x", f->code && f->code->name ? f->code->name : "<code>", f->current);
  return false;
}

// ---- prepared buffers ----------------------------------------------------------------------
namespace {
// Settles at preparation time what the word and its reference decide, so the fast handlers are
// picked once and not at each run. A form that fails one of the tests gets the general handler.
// The caller has checked that the operand lies inside the buffer, so ops may be read.
VMHandler HandlerFor(uint32_t w, const uint8_t* ops) {
  uint32_t op = w >> 24;
  switch (op) {
    case 0x45: {
      // A variable into a local named in the word: no scope from the stack, no write access.
      // (Only a variable form carries the 4-byte reference word.)
      const uint32_t ref = Type1(w) == 5 ? Load<uint32_t>(ops) : 0;
      if (Type1(w) == 5 && Type2(w) == 5 && Imm(w) == -7 && (ref & (1u << 29)) && !(ref & (1u << 30)) &&
          !(ref & (1u << 28)))
        return DoPopLocalFast;
      return DoPop;
    }
    case 0x05: return DoPop;
    case 0x07:
      if ((w & 0x0F00) == 0 && ((w >> 16) & 0xFF) == 0x52) return DoConvIntToVarFast;
      if ((w & 0x0F00) == 0 && ((w >> 16) & 0xFF) == 0x25) return DoConvVarToIntFast;
      return DoConv;
    case 0x08: case 0x0C: case 0x0D:
      if ((w & 0x0F00) == 0 && (Type1(w) == 0 || Type1(w) == 5) && (Type2(w) == 0 || Type2(w) == 5)) return DoArithRealFast;
      return DoBinary;
    case 0x09: case 0x0A: case 0x0B: case 0x0E: case 0x0F: case 0x10:
    case 0x13: case 0x14: return DoBinary;
    case 0x11: return DoNeg;
    case 0x12: return DoNot;
    case 0x15: {
      const uint32_t kind = (w >> 8) & 15;
      if (kind >= 1 && kind <= 6 && (Type1(w) == 0 || Type1(w) == 5) && (Type2(w) == 0 || Type2(w) == 5)) return DoSetRealFast;
      return DoSet;
    }
    case 0xC0: {
      // A local named in the word: scope -7 in the immediate, no index, no write access.
      const uint32_t ref = Type1(w) == 5 ? Load<uint32_t>(ops) : 0;
      if (Type1(w) == 5 && Imm(w) == -7 && (ref & (1u << 29)) && (ref & 0x80000000u) && !(ref & (3u << 27)) &&
          !(ref & (1u << 30)))
        return DoPushLocalVarFast;
      // The same with an index on the stack: an element of a local array.
      if (Type1(w) == 5 && Imm(w) == -7 && (ref & (1u << 29)) && !(ref & 0x80000000u) && !(ref & (3u << 27)) &&
          !(ref & (1u << 30)))
        return DoPushLocalElementFast;
      // An argument of the frame by number: scope -13 in the immediate, no index.
      if (Type1(w) == 5 && Imm(w) == -13 && (ref & (1u << 29)) && (ref & 0x80000000u) && !(ref & (3u << 27)) &&
          !(ref & (1u << 30)))
        return DoPushArgumentFast;
      return DoPush;
    }
    case 0x80: return DoPush;
    case 0xC1: return DoPushLocal;
    case 0xC2: return DoPushGlobal;
    case 0xC3: return DoPushBuiltin;
    case 0x84: return DoPushImmediate;
    case 0x86: return DoDup;
    case 0x99: return DoCall;
    case 0xD9:
      // Needs an int operand and a count that is not negative. Indices below kScriptIdBase go to
      // builtins, those from there up to kExtensionIdBase to scripts; 499999 is kept out and stays
      // with DoCall.
      if (Type1(w) == 2 && (w & 0x40000000u) && Imm(w) >= 0) {
        const int32_t index = Load<int32_t>(ops);
        if (index >= 0 && index < kScriptIdBase) return DoCallBuiltinFast;
        if (index >= kScriptIdBase && index <= kExtensionIdBase && index != 499999) return DoCallScriptFast;
      }
      return DoCall;
    case 0x9C: return DoRet;
    case 0x9D: return DoExit;
    case 0x9E: return DoPopNull;
    case 0xB6: return DoBranch;
    case 0xB7: return DoBranchTrue;
    case 0xB8: return DoBranchFalse;
    case 0xBA: return DoPushEnv;
    case 0xBB: return DoPopEnv;
    case 0xFF: return DoBreak;
    default: return DoBad;
  }
}

// Builds one slot per word, so pc / 4 finds the slot of an instruction. Operand words keep a null
// handler, and VM_Jump uses that to refuse a target inside an instruction. Each slot also holds
// the offset of the following instruction, so RunLoop need not work out operand sizes.
Prepared* Prepare(const uint32_t* words, uint32_t size) {
  auto* p = new Prepared{words, size, nullptr, 0, nullptr};
  // Code the loader checked passes; code that does not (only tests build such code) runs
  // without shapes: nothing is released for it on errors.
  auto* shapes = new StackShapes;
  if (VM_AnalyzeStack(words, size, shapes).empty()) p->shapes = shapes;
  else delete shapes;
  uint32_t n = size / 4;
  p->ops = new PreparedOp[n ? n : 1];
  for (uint32_t i = 0; i < n; ++i) p->ops[i] = {nullptr, 0};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  uint32_t pc = 0;
  while (pc + 4 <= size) {
    // A word overwritten by a breakpoint is replaced by the one saved for it; otherwise the slot
    // would get the handler and operand size of the break.
    uint32_t w = VM_SavedWord(words + pc / 4, Load<uint32_t>(bytes + pc));
    uint32_t next = pc + 4 + ((w & 0x40000000u) ? VM_OperandBytes(Type1(w)) : 0);
    // An instruction whose operand runs past the end cannot run (the reader refuses it).
    p->ops[pc / 4] = {next <= size ? HandlerFor(w, bytes + pc + 4) : DoBad, next <= size ? next : size};
    pc = next;
  }
  // Fused runs replace the handler of their first instruction only (the others keep theirs,
  // for branches into the run). Code without shapes (tests only) is left unfused.
  for (pc = 0; p->shapes && pc + 4 <= size; pc = p->ops[pc / 4].next) {
    if (!p->ops[pc / 4].handler || p->ops[pc / 4].next <= pc) break;
    uint32_t end = 0;
    // The slot's next becomes the end of the run, so one handler covers the whole run and the
    // search goes on behind it.
    if (VMHandler h = VM_FusedHandler(words, pc, size, &end)) p->ops[pc / 4] = {h, end};
  }
  return p;
}
}  // namespace

VMBuffer::VMBuffer(const uint32_t* w, uint32_t s, int32_t l, int32_t a)
    : size(s & ~3u), localsCount(l), argsCount(a), words(w) {}
VMBuffer::~VMBuffer() { RemoveFromHash(); }

// Does nothing once a table is attached, so it can be called before each use. The table is built
// on first need and found again by the address of the words.
void VMBuffer::LookupShared() {
  if (prepared) return;
  auto it = s_shared.find(words);
  if (it != s_shared.end() && it->second->size == size) {
    prepared = it->second;
  } else {
    prepared = Prepare(words, size);
    // Only the first size seen for these words is listed. A private table starts at -1000000, so
    // its one user brings it to -999999 and the release back to -1000000, which RemoveFromHash
    // takes as unused.
    if (it == s_shared.end()) s_shared.emplace(words, prepared);
    else prepared->users = -1000000;  // a second size over the same words: private table
  }
  ++prepared->users;
}

void VMBuffer::RemoveFromHash() {
  if (!prepared) return;
  if (--prepared->users == 0 || prepared->users == -1000000) {
    auto it = s_shared.find(words);
    // Erases the entry only if it is this very table; a private one must not remove the shared
    // table listed under the same words.
    if (it != s_shared.end() && it->second == prepared) s_shared.erase(it);
    delete[] prepared->ops;
    delete prepared->shapes;
    delete prepared;
  }
  prepared = nullptr;
}

// ---- stack ---------------------------------------------------------------------------------
namespace {
struct PagePool {
  std::vector<uint8_t*> free;
  ~PagePool() {
    for (uint8_t* p : free) std::free(p);
  }
};
PagePool s_pool;

// Only pages of the standard size are reused; a grown page goes back to the heap. The contents are
// not cleared, and a failed malloc comes back as null for the caller to handle.
uint8_t* TakePage(uint64_t size) {
  if (size == kVMPageSize && !s_pool.free.empty()) {
    uint8_t* p = s_pool.free.back();
    s_pool.free.pop_back();
    return p;
  }
  return static_cast<uint8_t*>(std::malloc(size));
}
void GivePage(uint8_t* p, uint64_t size) {
  if (size == kVMPageSize && s_pool.free.size() < 16) s_pool.free.push_back(p);
  else std::free(p);
}
const char* CodeName(const VMFrame* f) { return f->code && f->code->name ? f->code->name : "<code>"; }
}  // namespace

// The stack grows down from End(), so the free room is sp - page. When it is short, the used bytes
// move to the top of a page at least twice as large and keep their distance from the end. Pointers
// into the old page are dead afterwards: the frame's record, args and sp are set anew here, and
// the caller must go on with the returned sp.
uint8_t* VM_EnsureStackRoom(uint8_t* sp, VMFrame* f, uint64_t extra) {
  if (static_cast<uint64_t>(sp - f->page) >= kVMStackRoom + extra) return sp;
  uint64_t used = f->End() - sp;
  uint64_t size = f->pageSize * 2;
  while (size < used + kVMStackRoom * 2 + extra) size *= 2;
  if (size > kVMStackCap) g_VMStackOverflow(CodeName(f));
  uint8_t* page = static_cast<uint8_t*>(std::malloc(size));
  if (!page) g_VMStackOverflow(CodeName(f));
  std::memcpy(page + size - used, sp, used);
  // Taken while page and pageSize still describe the old block, since the offsets are measured
  // from its end.
  int64_t recordOff = f->OffsetOf(f->record), argsOff = f->OffsetOf(f->args);
  GivePage(f->page, f->pageSize);
  f->page = page;
  f->pageSize = size;
  f->record = reinterpret_cast<VMCallRecord*>(f->AtOffset(recordOff));
  f->args = reinterpret_cast<RValue*>(f->AtOffset(argsOff));
  f->sp = f->AtOffset(used);
  return f->sp;
}

void VM_Jump(VMFrame* f, uint32_t target) {
  // A target equal to codeSize is allowed and ends the code. The size is compared first so that
  // the handler lookup stays inside the table.
  if (target > f->codeSize || (target < f->codeSize && !f->ops[target / 4].handler) || (target & 3)) {
    VM_Error("Branch to 0x%x is not an instruction in %s", target, CodeName(f));
    f->pc = f->codeSize;
    return;
  }
  f->pc = target;
}

KvObjectBase* VM_MakeLocals(int32_t count) {
  KvObjectBase* o = KvObjectBase::Alloc(count, VALUE_UNSET, OBJECT_KIND_STRUCT, count > 0);
  o->m_className = "Locals";
  for (int32_t i = 0; i < count && o->m_slots; ++i) RValue_InitUnset(&o->m_slots[i]);
  return o;
}

// Frees only an object made for this level; a nonzero localsGiven means that it was handed in or
// is left to the collector.
void VM_FreeLocals(VMFrame* f) {
  KvObjectBase* o = f->locals;
  if (!o || f->localsGiven) return;
  // Made for this level and not kept by its code: it goes now instead of waiting for the
  // collector (most calls make one, and nothing outside the level holds it).
  f->locals = nullptr;
  GC_ForgetObject(o);
  KvObjectBase::FreeByCollector(o, false);
}

// ---- calls inside a frame ------------------------------------------------------------------
namespace {
// Copies what the loop needs from the buffer into the frame. The table has to be attached before
// ops is read, and pc is left to the caller.
void EnterBuffer(VMFrame* f, CCode* code) {
  VMBuffer* b = code->vmBuffer;
  b->LookupShared();
  f->code = code;
  f->buffer = b;
  f->bytes = reinterpret_cast<const uint8_t*>(b->words);
  f->ops = b->prepared->ops;
  f->codeSize = b->size;
}
}  // namespace

// Does not run the callee: it points the frame at the callee's code and the loop carries on there.
// The arguments lie at sp, the first one lowest, 16 bytes each. The result is the callee's empty
// stack, which starts at the new record just below the arguments. Without code it raises an error
// and returns sp as it was.
uint8_t* VM_CallScript(CCode* code, int argc, uint8_t* sp, VMFrame* f, KvObjectBase* locals, int flagsKeep,
                       KvObjectBase* newSelf) {
  if (!code || !code->vmBuffer) {
    VM_Error("call to non-existent script\n");
    return sp;
  }
  if (g_VMTrace) DebugConsoleOutput("script call = %s\n", code->name ? code->name : "");
  int n = std::max(argc, code->vmBuffer->argsCount);
  const uint64_t extra = 16ull * (n - argc) + sizeof(VMCallRecord);
  if (static_cast<uint64_t>(sp - f->page) < kVMStackRoom + extra) sp = VM_EnsureStackRoom(sp, f, extra);
  if (n > argc) {
    // With 1 argument passed and 3 declared, the argument moves down 32 bytes and slots 1 and 2
    // above it become undefined. Old and new places can overlap, hence memmove.
    uint8_t* moved = sp - 16 * (n - argc);
    std::memmove(moved, sp, 16ull * argc);
    for (int i = argc; i < n; ++i) {
      RValue u{};
      u.kind = VALUE_UNDEFINED;
      std::memcpy(moved + 16 * i, &u, 16);
    }
    sp = moved;
  }
  auto* rec = reinterpret_cast<VMCallRecord*>(sp - sizeof(VMCallRecord));
  rec->marker = kVMRecordMarker;
  // The loop has already moved pc past the call, so this is where the caller goes on; callPc keeps
  // the call itself for positions.
  rec->returnPc = static_cast<int32_t>(f->pc);
  rec->callPc = static_cast<int32_t>(f->current);
  rec->callerArgc = f->argc;
  rec->callerLocalsGiven = f->localsGiven;
  // Stored as an offset, not a pointer, because the page may be replaced while the callee runs.
  rec->previousOffset = f->OffsetOf(f->record);
  rec->callerArgsOffset = f->OffsetOf(f->args);
  rec->self = f->self;
  rec->other = f->other;
  rec->code = f->code;
  rec->buffer = f->buffer;
  rec->locals = f->locals;
  rec->tryRecord = nullptr;
  if (newSelf) f->self = newSelf;
  // Read after self is switched, so the value saved belongs to the object the callee runs on.
  rec->savedPrototype = f->self ? f->self->m_prototype : nullptr;
  f->record = rec;
  f->args = reinterpret_cast<RValue*>(sp);
  f->argc = n;
  EnterBuffer(f, code);
  if ((code->vmFlags & 4) && f->self) f->self->m_prototype = code->GetMethodObject();
  f->pc = 0;
  if (code->vmFlags & 2) {
    f->locals = nullptr;
    f->localsGiven = 1;
  } else if (locals) {
    f->locals = locals;
    f->localsGiven = flagsKeep;
  } else {
    // Code that declares no locals gets its object only when it first writes one.
    const int32_t count = std::max(code->vmBuffer->localsCount, s_defaultLocals);
    f->locals = count > 0 ? VM_MakeLocals(count) : nullptr;
    f->localsGiven = 0;
  }
  g_CurrentArrayOwner = f->self;
  ++f->callDepth;
  // Remembered per call, so the return does not pop a timing that this call never pushed, even if
  // profiling starts in between.
  rec->profiled = g_ProfilerActive;
  if (rec->profiled) g_ProfilerCalls.push(kProfileCode, code->index);
  return reinterpret_cast<uint8_t*>(rec);
}

// Undoes VM_CallScript and returns the caller's sp with the arguments gone; putting a result there
// is left to whoever called. What belongs to the callee is released while code, self and args
// still describe it, and only then are the caller's values put back.
uint8_t* VM_ReturnFromCall(uint8_t* sp, VMFrame* f, bool stackEmpty) {
  VMCallRecord* rec = f->record;
  if (rec->marker != kVMRecordMarker) {
    std::fputs("bytecode call record damaged\n", stderr);
    std::abort();
  }
  (void)sp;
  // The outermost record has no buffer, as VM_Exec zeroes it, so there is no call to undo.
  if (!rec->buffer) return reinterpret_cast<uint8_t*>(rec + 1);
  if (!stackEmpty) VM_ReleaseLevel(f, 0);  // what the level leaves on its stack
  VM_FreeLocals(f);
  --f->callDepth;
  if (rec->profiled && g_ProfilerActive) g_ProfilerCalls.pop();  // a pause has stopped all timing
  if ((f->code->vmFlags & 4) && f->self) f->self->m_prototype = rec->savedPrototype;
  uint8_t* argsEnd = reinterpret_cast<uint8_t*>(f->args + f->argc);
  for (int i = 0; i < f->argc; ++i) RValue_FreeIfRef(&f->args[i]);
  for (VMTryRecord* t = rec->tryRecord; t;) {
    VMTryRecord* prev = t->previous;
    delete t;
    t = prev;
  }
  f->self = rec->self;
  f->other = rec->other;
  f->code = rec->code;
  f->buffer = rec->buffer;
  f->bytes = reinterpret_cast<const uint8_t*>(rec->buffer->words);
  rec->buffer->LookupShared();
  f->ops = rec->buffer->prepared->ops;
  f->codeSize = rec->buffer->size;
  f->pc = static_cast<uint32_t>(rec->returnPc);
  f->current = static_cast<uint32_t>(rec->callPc);
  f->running = true;
  f->locals = rec->locals;
  f->localsGiven = rec->callerLocalsGiven;
  f->args = reinterpret_cast<RValue*>(f->AtOffset(rec->callerArgsOffset));
  f->argc = rec->callerArgc;
  f->record = reinterpret_cast<VMCallRecord*>(f->AtOffset(rec->previousOffset));
  g_CurrentArrayOwner = f->self;
  return argsEnd;
}

// ---- try records ---------------------------------------------------------------------------
namespace {
void TryHook(int32_t catchTarget, int32_t finallyTarget, KvObjectBase* self, KvObjectBase* other) {
  VMFrame* f = g_VMCurrentFrame;
  if (!f || !f->record) return;
  int32_t base = -1;
  if (const StackShapes* s = f->buffer && f->buffer->prepared ? f->buffer->prepared->shapes : nullptr) {
    // The shape at this instruction still includes the slots it takes, so those are popped to get
    // the stack the try block starts with. Without shapes base stays -1.
    int32_t at = s->At(f->current);
    if (at >= 0) base = s->Pop(at, s->consumed[f->current / 4]);
  }
  auto* t = new VMTryRecord{f->record->tryRecord, self, other, f->OffsetOf(f->sp), catchTarget, finallyTarget,
                            f->argc, f->OffsetOf(f->args), base};
  f->record->tryRecord = t;
}

void TryUnhook() {
  VMFrame* f = g_VMCurrentFrame;
  if (!f || !f->record || !f->record->tryRecord) return;
  VMTryRecord* t = f->record->tryRecord;
  f->self = t->self;
  f->other = t->other;
  f->record->tryRecord = t->previous;
  delete t;
}

// Leaves call levels until one holds an open try record; resumes there. False: no handler
// in this frame (the levels left are gone, the frame ends).
bool ResumeAtHandler(VMFrame* f, const RValue& value) {
  // Each pass drops records that are spent or do not fit, leaves one call level, or resumes, so
  // the search comes to an end.
  for (;;) {
    VMTryRecord* t = f->record->tryRecord;
    while (t && t->catchTarget == -1 && t->finallyTarget == -1) {
      f->record->tryRecord = t->previous;
      delete t;
      t = f->record->tryRecord;
    }
    if (t) {
      int32_t target = t->catchTarget != -1 ? t->catchTarget : t->finallyTarget;
      bool push = true;
      uint8_t* sp = f->AtOffset(t->stackOffset);
      if (const StackShapes* s = f->buffer->prepared ? f->buffer->prepared->shapes : nullptr) {
        // The target must expect the try's stack, with or without the exception value on top;
        // a record whose target does not is passed over.
        const int32_t want = t->baseShape >= 0 ? s->At(static_cast<uint32_t>(target)) : -1;
        const StackShapeNode* top = want > 0 ? &s->nodes[static_cast<size_t>(want)] : nullptr;
        const bool withValue = top && top->tag == kSlotValue && s->SameKinds(top->parent, t->baseShape);
        if (!withValue && !(want >= 0 && s->SameKinds(want, t->baseShape))) {
          f->record->tryRecord = t->previous;
          delete t;
          continue;
        }
        // A target that expects the value gets it on the stack; one that does not finds it only
        // through Exception_SetPending.
        push = withValue;
        VM_ReleaseLevel(f, s->nodes[static_cast<size_t>(t->baseShape)].depth);
        sp = reinterpret_cast<uint8_t*>(f->record) - s->nodes[static_cast<size_t>(t->baseShape)].end;
      }
      f->self = t->self;
      f->other = t->other;
      f->args = reinterpret_cast<RValue*>(f->AtOffset(t->argsOffset));
      f->argc = t->argc;
      // With catch at 0x40 and finally at 0x80, the first throw resumes at 0x40 and the record
      // stays; a second throw finds only 0x80 and removes it.
      if (t->catchTarget != -1 && t->finallyTarget != -1) {
        t->catchTarget = -1;  // a throw inside the catch block runs the finally block
      } else {
        f->record->tryRecord = t->previous;
        delete t;
      }
      if (push) {
        // The stack gets a copy of its own, since value stays with the exception object.
        RValue copy;
        RValue_CopyTo(&copy, &value);
        sp -= 16;
        std::memcpy(sp, &copy, 16);
      }
      Exception_SetPending(&value);
      f->sp = sp;
      f->returned = false;
      f->current = static_cast<uint32_t>(target);
      f->running = true;
      VM_Jump(f, static_cast<uint32_t>(target));
      return true;
    }
    if (f->callDepth == 0) return false;
    // The returned sp is ignored because a handler further out sets its own from its record.
    VM_ReturnFromCall(f->sp, f);
  }
}

// Looks through the call levels of the current frame and of the frames outside it; previousOffset
// links the levels, and -1 marks the outermost.
bool HasTryHandler() {
  for (VMFrame* f = g_VMCurrentFrame; f; f = f->outer) {
    VMCallRecord* r = f->record;
    for (int k = 0; r && k <= f->callDepth; ++k) {
      if (r->marker != kVMRecordMarker) break;
      for (VMTryRecord* t = r->tryRecord; t; t = t->previous)
        if (t->catchTarget != -1 || t->finallyTarget != -1) return true;
      if (r->previousOffset < 0) break;
      r = reinterpret_cast<VMCallRecord*>(f->AtOffset(r->previousOffset));
    }
  }
  return false;
}

void RunBytecode(void* script, KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, RValue* args) {
  VM_Exec(static_cast<CCode*>(script), self, other, result, nullptr, argc, args);
}

// ---- the loop ------------------------------------------------------------------------------
void RunLoop(VMFrame* f) {
  uint8_t* sp = f->sp;
  for (;;) {
    while (f->pc < f->codeSize) {
      const uint32_t pc = f->pc;
      f->current = pc;
      // Ensures at least kVMStackRoom free bytes before each instruction. running is false during
      // the growth because the instruction has not taken its operands yet.
      if (static_cast<uint64_t>(sp - f->page) < kVMStackRoom) {
        f->running = false;
        sp = VM_EnsureStackRoom(sp, f);
        f->running = true;
      }
      const PreparedOp& op = f->ops[pc >> 2];
      // Set before the handler runs, so a branch or a call can simply overwrite it.
      f->pc = op.next;
      f->sp = sp;
      f->chain = 16;
      sp = op.handler(Load<uint32_t>(f->bytes + pc), sp, f->bytes + pc + 4, f);
    }
    if (!VM_FellOffCallee(f, &sp)) break;
  }
  f->sp = sp;
}
}  // namespace

uint32_t g_VMBranchCount = 0;

void VM_InstallHooks() {
  g_ExceptionTryHooks.hook = TryHook;
  g_ExceptionTryHooks.unhook = TryUnhook;
  g_ExceptionTryHooks.hasHandler = HasTryHandler;
  g_ScriptObjectServices.runBytecode = RunBytecode;
  g_GCScanCodeRoots = VM_MarkFrameRoots;
}

// ---- entry ---------------------------------------------------------------------------------
namespace {
// Cleans up on both ways out of VM_Exec, return and exception, as its destructor runs in either
// case.
struct FrameExit {
  VMFrame* f;
  int argc;
  RValue* callerArgs;
  ScriptArguments savedArgs;
  ~FrameExit() {
    // Unlink first: the copy-back below must not be seen by the frame's handlers.
    g_VMCurrentFrame = f->outer;
    if (f->outer) f->outer->inner = nullptr;
    // Arguments go back to the caller always (also when an exception leaves the frame): the
    // code may have freed or replaced what it was given. Padding is released here.
    while (f->callDepth > 0) VM_ReturnFromCall(f->sp, f);
    VM_ReleaseLevel(f, 0);
    VM_FreeLocals(f);
    int n = f->argc;
    // The references go back to the caller with the bytes, so only the padding from argc on is
    // released here.
    if (argc > 0 && callerArgs) std::memcpy(callerArgs, f->args, 16ull * argc);
    for (int i = argc; i < n; ++i) RValue_FreeIfRef(&f->args[i]);
    for (VMTryRecord* t = f->record ? f->record->tryRecord : nullptr; t;) {
      VMTryRecord* p = t->previous;
      delete t;
      t = p;
    }
    GivePage(f->page, f->pageSize);
    g_ScriptArguments = savedArgs;
  }
};
}  // namespace

// Runs code to its end in a frame of its own. The argument bytes are moved into the page and back
// at exit, so args has to stay valid throughout. result is freed before it is replaced, so it must
// hold a proper value on entry; it stays as it was when the code is missing, empty or returns
// nothing.
void VM_Exec(CCode* code, KvObjectBase* self, KvObjectBase* other, RValue* result, KvObjectBase* locals, int argc,
             RValue* args) {
  VMBuffer* buf = code ? code->vmBuffer : nullptr;
  if (!buf || buf->size == 0) return;
  VM_InstallHooks();
  if (Host_StackRemaining() < 128 * 1024) g_VMStackOverflow(code->name ? code->name : "<code>");
  if (g_VMTrace) DebugConsoleOutput("script = %s\n", code->name ? code->name : "");
  if (argc < 0) argc = 0;
  VMFrame f;
  const int n = std::max(argc, buf->argsCount);
  uint64_t need = 16ull * n + sizeof(VMCallRecord) + 4 * kVMStackRoom;
  f.pageSize = kVMPageSize;
  while (f.pageSize < need) f.pageSize *= 2;
  f.page = TakePage(f.pageSize);
  if (!f.page) g_VMStackOverflow(code->name ? code->name : "<code>");
  // The page fills from the top: arguments, then the outermost record, then the operand stack
  // growing down.
  f.args = reinterpret_cast<RValue*>(f.End() - 16ull * n);
  if (argc) std::memcpy(f.args, args, 16ull * argc);
  for (int i = argc; i < n; ++i) {
    RValue_InitUnset(&f.args[i]);
    f.args[i].kind = VALUE_UNDEFINED;
  }
  f.argc = n;
  f.record = reinterpret_cast<VMCallRecord*>(reinterpret_cast<uint8_t*>(f.args) - sizeof(VMCallRecord));
  std::memset(f.record, 0, sizeof(VMCallRecord));
  f.record->marker = kVMRecordMarker;
  f.record->previousOffset = -1;
  f.sp = reinterpret_cast<uint8_t*>(f.record);
  f.self = self;
  f.other = other;
  EnterBuffer(&f, code);
  if (locals) {
    f.locals = locals;
    f.localsGiven = 1;
  } else {
    int32_t count = std::max(buf->localsCount, s_defaultLocals);
    f.localsGiven = (code->vmFlags & 1) ? 1 : 0;  // flag bit 1: the collector frees it
    // As for a call, code that declares no locals gets its object only when it first writes
    // one (the frame walk marks it then): most event code runs every frame and writes none.
    const bool lazy = count == 0 && !f.localsGiven;
    f.locals = (code->vmFlags & 2) || lazy ? nullptr : VM_MakeLocals(count);
  }
  g_CurrentArrayOwner = self;
  f.outer = g_VMCurrentFrame;
  if (f.outer) f.outer->inner = &f;
  g_VMCurrentFrame = &f;
  // Declared before rootPop so that it is destroyed after it: the root is popped first, then the
  // locals are freed.
  FrameExit exit{&f, argc, args, g_ScriptArguments};
  if (locals == nullptr && f.locals) GC_PushRoot(f.locals);
  struct RootPop {
    bool on;
    ~RootPop() {
      if (on) GC_PopRoots(1);
    }
  } rootPop{locals == nullptr && f.locals != nullptr};
  // Read once, so a debugger attached during the run takes effect from the next VM_Exec on.
  const bool debugger = g_DebuggerState.attached;
  for (;;) {
    try {
      if (debugger) VM_ExecLoop(&f);
      else RunLoop(&f);
      break;
    } catch (const KvTQLException& e) {
      // On success the frame already points at the handler and the loop starts again; if not, the
      // exception goes on to the caller and FrameExit cleans up.
      if (!ResumeAtHandler(&f, e.Value())) throw;
    }
  }
  if (f.returned && f.sp + 16 <= reinterpret_cast<uint8_t*>(f.record)) {
    RValue v;
    std::memcpy(&v, f.sp, 16);
    // Takes the value off the stack, so that FrameExit does not release it a second time.
    f.sp += 16;
    if (result) {
      RValue_FreeAny(result);
      std::memcpy(result, &v, 16);
    } else {
      RValue_FreeAny(&v);
    }
  }
}

// Returns false only when nothing runs. Each pointer may be null, and line is -1 when the code has
// no matching source information.
bool VM_CurrentPosition(const char** name, int32_t* line, int32_t* offset) {
  VMFrame* f = g_VMCurrentFrame;
  if (!f) return false;
  if (name) *name = CodeName(f);
  if (offset) *offset = static_cast<int32_t>(f->current);
  if (line) {
    *line = -1;
    const VMCodeEntry* e = f->code ? VM_GetCodeEntry(f->code->index) : nullptr;
    if (e && e->text && f->code->vmBuffer && e->words == f->code->vmBuffer->words) {
      const int32_t* entry = Debug_FindLineInfo(e->lineInfo, static_cast<int32_t>(f->current));
      uint32_t l = Debug_GetLineNumber(entry, e->text, nullptr);
      if (l != 0xFFFFFFFFu) *line = static_cast<int32_t>(l);
    }
  }
  return true;
}

CCode* VM_CurrentCode() { return g_VMCurrentFrame ? g_VMCurrentFrame->code : nullptr; }

// Also stands in for an instruction whose operand is cut off. Moving pc to the end stops the code
// if VM_Error returns.
uint8_t* DoBad(uint32_t w, uint8_t* sp, const uint8_t*, VMFrame* f) {
  VM_Error("Unknown instruction %08x in %s at offset 0x%x", w, CodeName(f), f->current);
  f->pc = f->codeSize;
  return sp;
}
