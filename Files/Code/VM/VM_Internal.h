// Interpreter internals shared by the handler files: the frame, call and try records, the
// prepared table, operand slot sizes and the typed push/pop helpers.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM/VM.h"

class CCode;
struct VMFrame;
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* ops, VMFrame* f);

constexpr uint32_t kVMRecordMarker = 0xAABBCCDDu;
constexpr uint32_t kVMPageSize = 32768;
constexpr uint32_t kVMStackRoom = 1024;
constexpr uint64_t kVMStackCap = 64ull << 20;

// One per code word: the handler of the instruction starting there (null inside operands)
// and the byte offset of the next instruction.
struct PreparedOp {
  VMHandler handler;
  uint32_t next;
};
// Operand-stack shapes (VM_Stack.cpp). Slot kinds: numbers (8 bytes), text records (8),
// values (16) and `with` states. A shape is a node chain from the top entry down to node 0,
// the empty stack; nodes are shared, so equal shapes have equal ids.
enum : uint8_t { kSlotNumber = 1, kSlotString = 2, kSlotValue = 3, kSlotWith = 4 };
constexpr uint32_t kWithStateBytes = 32;
inline uint32_t VM_TagBytes(uint8_t tag) { return tag == kSlotValue ? 16 : tag == kSlotWith ? kWithStateBytes : 8; }
struct StackShapeNode {
  int32_t parent;
  int32_t depth;   // entries
  uint32_t end;    // bytes from the bottom of the level through this entry
  uint8_t tag;
  bool known;      // a number pushed as a constant (scopes and with targets read it)
  int32_t value;
};
struct StackShapes {
  std::vector<StackShapeNode> nodes;
  std::unordered_multimap<uint64_t, int32_t> index;
  std::vector<int32_t> at;        // per code word (one past the end too): shape there, -1 when unreached
  std::vector<int32_t> consumed;  // per code word: entries the instruction there takes
  std::vector<uint8_t> known;     // per code word: its scope or with target from the stack was a constant
  int32_t Push(int32_t id, uint8_t tag, bool known = false, int32_t value = 0);
  int32_t Pop(int32_t id, int32_t n) const;
  int32_t At(uint32_t offset) const;
  bool SameKinds(int32_t a, int32_t b) const;
};
// Follows every path through the code: empty when the stack agrees everywhere, else the
// reason with "offset 0x...".
std::string VM_AnalyzeStack(const uint32_t* words, uint32_t size, StackShapes* out);
// Releases what the running level holds below the current instruction's operands, down to
// keepDepth entries (0: all).
void VM_ReleaseLevel(VMFrame* f, int32_t keepDepth);
// Names to the collector what the running frames hold: every level's stack slots by shape,
// arguments, locals, self and other, try records and `with` states.
void VM_MarkFrameRoots();
// Whether a scope (or with target) the current instruction reads from the stack was checked
// as a constant when the code was loaded (always true for code never checked).
bool VM_StackScopeKnown(const VMFrame* f);

struct Prepared {
  const uint32_t* words;
  uint32_t size;
  PreparedOp* ops;  // size / 4 entries
  int users;
  StackShapes* shapes = nullptr;  // null when the code does not pass the stack check
};

struct VMTryRecord {
  VMTryRecord* previous;
  KvObjectBase* self;
  KvObjectBase* other;
  int64_t stackOffset;  // from the page end: resume position (just past the hook's arguments)
  int32_t catchTarget;
  int32_t finallyTarget;
  int32_t argc;
  int64_t argsOffset;   // from the page end
  int32_t baseShape;    // stack shape at the hook without its arguments, -1 when unknown
};

struct VMCallRecord {
  uint32_t marker;
  int32_t returnPc;
  int32_t callPc;           // the caller's call instruction
  int32_t callerArgc;
  int32_t callerLocalsGiven;
  int64_t previousOffset;   // from the page end; -1 in the bottom record
  int64_t callerArgsOffset; // from the page end
  KvObjectBase* self;
  KvObjectBase* other;
  CCode* code;
  VMBuffer* buffer;         // null marks the bottom record
  KvObjectBase* locals;
  VMTryRecord* tryRecord;
  KvObjectBase* savedPrototype;
  bool profiled;            // the call pushed a profiler section
};

struct VMFrame {
  VMFrame* inner = nullptr;
  VMFrame* outer = nullptr;
  uint8_t* page = nullptr;
  uint64_t pageSize = 0;
  int32_t localsGiven = 0;
  KvObjectBase* locals = nullptr;
  KvObjectBase* self = nullptr;
  KvObjectBase* other = nullptr;
  CCode* code = nullptr;
  RValue* args = nullptr;
  int32_t argc = 0;
  VMCallRecord* record = nullptr;
  VMBuffer* buffer = nullptr;
  const uint8_t* bytes = nullptr;
  const PreparedOp* ops = nullptr;
  uint32_t pc = 0;
  int32_t callDepth = 0;
  uint32_t codeSize = 0;
  uint32_t current = 0;     // offset of the instruction being run
  bool returned = false;    // a `ret` at depth 0 left the result on top
  bool ended = false;       // an error ended a condition's frame: no caller resumes
  bool exited = false;      // `exit` at depth 0
  bool running = true;      // the current instruction has taken its operands (false while
                            // the stack grows, ticks or a breakpoint pauses before it runs)
  uint8_t* sp = nullptr;    // kept current across handlers that may grow the page
  int32_t chain = 0;        // fused handlers that may still start the next one themselves

  uint8_t* End() const { return page + pageSize; }
  int64_t OffsetOf(const void* p) const { return End() - static_cast<const uint8_t*>(p); }
  uint8_t* AtOffset(int64_t off) const { return End() - off; }
};

extern VMFrame* g_VMCurrentFrame;

// Slot bytes of a type on the operand stack. The 4-byte types (float, int, bool, immediate)
// take 8 bytes, value in the low half, so every value record on the stack stays 8-aligned.
constexpr int kSmall = 8;
inline int VM_SlotSize(uint32_t type) {
  static const int8_t kSizes[16] = {8, 8, 8, 8, 8, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 8};
  return kSizes[type & 15];
}
inline int VM_OperandBytes(uint32_t type) {
  static const int8_t kSizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  return kSizes[type & 15];
}
inline uint32_t Type1(uint32_t w) { return (w >> 16) & 15; }
inline uint32_t Type2(uint32_t w) { return (w >> 20) & 15; }
inline int32_t Imm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

// Reals truncated to integers; NaN and values out of range give 0 (a plain cast would be
// undefined for them).
inline int64_t VM_TruncInt64(double d) { return (d == d && d > -9.2e18 && d < 9.2e18) ? static_cast<int64_t>(d) : 0; }
inline int32_t VM_TruncInt32(double d) { return (d == d && d > -2147483649.0 && d < 2147483648.0) ? static_cast<int32_t>(d) : 0; }

// Kinds a store may overwrite or copy as plain bits (no reference, object or property).
inline bool PlainNumberKind(uint32_t k) {
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_UNDEFINED ||
         k == VALUE_UNSET;
}

template <class T> inline T Load(const uint8_t* p) { T v; std::memcpy(&v, p, sizeof v); return v; }
template <class T> inline void Store(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }

// Checks that n bytes may be popped without reaching into the call record; raises the
// stack error and answers false otherwise.
bool VM_PopUnderflow(VMFrame* f);
inline bool VM_CheckPop(VMFrame* f, const uint8_t* sp, int n) {
  return sp + n <= reinterpret_cast<const uint8_t*>(f->record) || VM_PopUnderflow(f);
}
#define VM_NEED(n)                                 \
  do {                                             \
    if (!VM_CheckPop(f, sp, (n))) return sp;       \
  } while (0)

// Pushing values (sp moves down first).
inline uint8_t* PushRValue(uint8_t* sp, const RValue& v) { sp -= 16; std::memcpy(sp, &v, 16); return sp; }
inline uint8_t* PushReal(uint8_t* sp, double d) {
  RValue v; v.val = d; v.flags = 0; v.kind = VALUE_REAL;
  return PushRValue(sp, v);
}
inline uint8_t* PushI32(uint8_t* sp, int32_t n) { sp -= kSmall; std::memset(sp, 0, kSmall); Store(sp, n); return sp; }

// Moves the top operand of a type into a value (strings keep their reference, a variable
// moves). Returns the new stack pointer.
uint8_t* PopToValue(uint8_t* sp, uint32_t type, RValue* out);
// Releases one operand of a type on top and pops it.
uint8_t* ReleaseTop(uint8_t* sp, uint32_t type);
// Pushes a value as a slot of type (conversion for typed slots; the value's reference moves).
uint8_t* PushAsType(uint8_t* sp, uint32_t type, RValue* v);

// Handlers by file.
uint8_t* DoConv(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoConvIntToVarFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoSet(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoBinary(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoNeg(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoNot(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPush(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPushLocal(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPushGlobal(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPushBuiltin(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPushImmediate(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPop(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPopNull(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoDup(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoBreak(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoCall(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
// Prepared forms: `call` of a builtin or of a script by an int operand, `pop` of a variable
// into a local named in the word. Results and messages are the general handlers'.
uint8_t* DoCallBuiltinFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoCallScriptFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPopLocalFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
// Prepared forms for reals: add, sub and mul (plain mode) and the plain comparisons of
// double slots and variables, and `push` of a local without index. Operands that are not
// plain reals (or a local that is unset or an array) take the general handler.
uint8_t* DoArithRealFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoSetRealFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPushLocalVarFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPushArgumentFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
// Prepared element read of a local array by an index on the stack, conv of a real variable
// to int, and the fused runs of VM_Fused.cpp (VM_FusedHandler: the handler of the run
// starting at pc and its end, or null).
uint8_t* DoPushLocalElementFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoConvVarToIntFast(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
VMHandler VM_FusedHandler(const uint32_t* words, uint32_t pc, uint32_t size, uint32_t* end);
// A plain comparison (kinds 1..6) of two reals by their difference (not NaN): equal within
// the math epsilon.
inline bool VM_DecideReal(int kind, double d) {
  const double e = g_GMLMathEpsilon;
  switch (kind) {
    case 1: return d < -e;
    case 2: return d <= e;
    case 3: return d >= -e && d <= e;
    case 4: return d < -e || d > e;
    case 5: return d >= -e;
    default: return d > e;
  }
}
uint8_t* DoRet(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoExit(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoBranch(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoBranchTrue(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoBranchFalse(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPushEnv(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoPopEnv(uint32_t, uint8_t*, const uint8_t*, VMFrame*);
uint8_t* DoBad(uint32_t, uint8_t*, const uint8_t*, VMFrame*);

// Frame services the handlers use.
uint8_t* VM_EnsureStackRoom(uint8_t* sp, VMFrame* f, uint64_t extra = 0);
void VM_Jump(VMFrame* f, uint32_t target);
// The same, the common case inline.
inline void VM_JumpInline(VMFrame* f, uint32_t target) {
  if (target < f->codeSize && !(target & 3) && f->ops[target / 4].handler) f->pc = target;
  else VM_Jump(f, target);
}
// Every branch counts; each 4,096th pumps the host's messages.
extern uint32_t g_VMBranchCount;
inline void VM_CountBranchInline() {
  if ((++g_VMBranchCount & 4095) == 0 && g_VMPumpMessages) g_VMPumpMessages();
}
// stackEmpty: the caller knows the level's stack is empty (nothing to release by shape).
uint8_t* VM_ReturnFromCall(uint8_t* sp, VMFrame* f, bool stackEmpty = false);
// Enters a bytecode script inside the frame; sp points at its argc arguments.
uint8_t* VM_CallScript(CCode* code, int argc, uint8_t* sp, VMFrame* f, KvObjectBase* locals, int flagsKeep,
                       KvObjectBase* newSelf = nullptr);
KvObjectBase* VM_MakeLocals(int32_t count);
// Frees the level's locals object when the level made it (locals-given clear).
void VM_FreeLocals(VMFrame* f);
// The current level's code ran out: a script called inside the frame gives its caller real
// 0 and the loop goes on there (true); otherwise the loop ends.
inline bool VM_FellOffCallee(VMFrame* f, uint8_t** sp) {
  if (f->returned || f->ended || f->exited) return false;
  f->current = f->codeSize;  // what is left is the stack at the end of the code
  if (f->callDepth <= 0) return false;
  *sp = PushReal(VM_ReturnFromCall(*sp, f), 0.0);
  return true;
}

// Debugger support (VM_DebugLoop.cpp): the loop used while a debugger is attached, the
// handler of an instruction by its opcode, the breakpoint, and the instruction a break
// word replaced (the word itself when none).
void VM_ExecLoop(VMFrame* f);
VMHandler VM_GeneralHandler(uint32_t word);
uint8_t* VM_Breakpoint(uint8_t* sp, VMFrame* f);
uint32_t VM_SavedWord(const uint32_t* at, uint32_t word);
bool VM_EvaluatingCondition();
// Text of a string slot operand (null record reads as "").
inline const char* SlotText(const RefString* r) { return r ? r->Get() : ""; }
// Parses an integer text: base 2 after "0b", else base 10 with optional space and sign.
bool VM_TextToInt64(const char* text, int64_t* out);
