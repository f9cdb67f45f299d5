// The dispatch loop used while a remote debugger is attached: stepping, pause requests,
// ticks inside long scripts, breakpoints (with conditions) and the general handler table.
#include "Files/Base/Debug_State.h"
#include "Files/Base/VM_Breakpoints.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM/VM_Internal.h"

namespace {
bool s_evaluating = false;  // a breakpoint condition runs: no stepping, errors only recorded
uint32_t s_instructions = 0;

constexpr uint32_t kPauseWord = 0xFF0F0000u;  // break family, sub-kind 0

bool IsPlainBreak(uint32_t w) { return (w >> 24) == 0xFF && (w & 0xFFFF) == 0; }

// Source text and line of the frame's current instruction; false without line information.
bool CurrentLine(const VMFrame* f, const void** source, int32_t* line) {
  const VMCodeEntry* e = f->code ? VM_GetCodeEntry(f->code->index) : nullptr;
  if (!e || !e->text || !f->code->vmBuffer || e->words != f->code->vmBuffer->words || f->buffer != f->code->vmBuffer)
    return false;
  const int32_t* entry = Debug_FindLineInfo(e->lineInfo, static_cast<int32_t>(f->current));
  uint32_t l = Debug_GetLineNumber(entry, e->text, nullptr);
  if (l == 0xFFFFFFFFu) return false;
  *source = e->text;
  *line = static_cast<int32_t>(l);
  return true;
}

bool StepEnds(const VMFrame* f) {
  const DebuggerState& d = g_DebuggerState;
  if (d.stepMode < 0) return false;
  const void* source = nullptr;
  int32_t line = -1;
  if (!CurrentLine(f, &source, &line)) return false;
  if (line == d.stepLine && source == d.stepSource) return false;
  if (d.stepMode == 0) return true;
  if (VM_TotalDepth() > d.stepDepth) return false;
  return d.stepMode != 2 || source != d.stepSource;
}

// Keeps the link serviced inside long scripts.
void TickIfDue() {
  if (!g_DebuggerState.tickDuringScripts || ++s_instructions <= 20000) return;
  s_instructions = 0;
  if (Debug_NowMicros() - g_DebuggerState.lastTickMicros > 500000) Debug_Tick();
}

// Runs the instruction at the current offset through the general table.
uint8_t* RunCurrent(uint8_t* sp, VMFrame* f) {
  const uint32_t pc = f->current;
  const uint32_t w = Load<uint32_t>(f->bytes + pc);
  const uint32_t next = pc + 4 + ((w & 0x40000000u) ? VM_OperandBytes(Type1(w)) : 0);
  if (next > f->codeSize) return DoBad(w, sp, nullptr, f);
  f->pc = next;
  f->running = true;
  return VM_GeneralHandler(w)(w, sp, f->bytes + pc + 4, f);
}
}  // namespace

VMHandler VM_GeneralHandler(uint32_t w) {
  static const VMHandler kTable[32] = {
      DoPush,       DoPushLocal,   DoPushGlobal,   DoPushBuiltin, DoPushImmediate, DoPop,    DoDup,    DoConv,
      DoBinary,     DoBinary,      DoBinary,       DoBinary,      DoBinary,        DoBinary, DoBinary, DoBinary,
      DoBinary,     DoNeg,         DoNot,          DoBinary,      DoBinary,        DoSet,    DoBranch, DoBranchTrue,
      DoBranchFalse, DoCall,       DoPushEnv,      DoPopEnv,      DoRet,           DoExit,   DoPopNull, DoPopNull};
  return kTable[(w >> 24) & 0x1F];
}

int32_t VM_TotalDepth() {
  int32_t depth = 0;
  for (const VMFrame* f = g_VMCurrentFrame; f; f = f->outer) depth += f->callDepth + 1;
  return depth;
}

bool VM_BeginStep(int32_t mode) {
  DebuggerState& d = g_DebuggerState;
  d.stepMode = -1;
  const VMFrame* f = g_VMCurrentFrame;
  if (!f || mode < 0 || mode > 2) return false;
  const void* source = nullptr;
  int32_t line = -1;
  CurrentLine(f, &source, &line);
  d.stepMode = mode;
  d.stepLine = line;
  d.stepSource = source;
  d.stepDepth = VM_TotalDepth();
  return true;
}

bool VM_EvaluatingCondition() { return s_evaluating; }

double VM_EvaluateCondition(CCode* condition, bool* error) {
  *error = false;
  VMFrame* f = g_VMCurrentFrame;
  if (!condition || !condition->vmBuffer) return 0.0;
  const bool wasEvaluating = s_evaluating, wasSuppressed = g_Error.suppressed, hadOccurred = g_Error.occurred;
  s_evaluating = true;
  g_Error.suppressed = true;
  g_Error.occurred = false;
  RValue result;
  RValue_InitUnset(&result);
  result.kind = VALUE_UNDEFINED;
  try {
    VM_Exec(condition, f ? f->self : nullptr, f ? f->other : nullptr, &result, f ? f->locals : nullptr, 0, nullptr);
  } catch (...) {
    *error = true;
  }
  if (g_Error.occurred) *error = true;
  s_evaluating = wasEvaluating;
  g_Error.suppressed = wasSuppressed;
  g_Error.occurred = hadOccurred;
  double v = *error ? 0.0 : RValue_ToReal(&result);
  RValue_FreeAny(&result);
  return v;
}

uint8_t* VM_Breakpoint(uint8_t* sp, VMFrame* f) {
  f->running = false;  // the instruction behind the break has not taken its operands yet
  auto* at = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(f->bytes + f->current));
  const VMBreakpoint* b = VM_FindBreakpoint(at);
  bool stop = true;
  if (g_DebuggerState.conditions && b && b->data) {
    bool error = false;
    double v = VM_EvaluateCondition(static_cast<CCode*>(b->data), &error);
    stop = error || v > 0.5;
  }
  if (stop && g_ProfilerCalls.setPaused) g_ProfilerCalls.setPaused(true);
  f->pc = f->current;
  VM_RestoreBreakpoints();
  struct Rearm {
    ~Rearm() { VM_ArmBreakpoints(); }
  } rearm;
  if (stop && g_DebuggerState.attached && !s_evaluating) Debug_PausedLoop();
  // A break the code carries itself (no saved instruction behind it) is stepped over.
  const uint32_t w = Load<uint32_t>(f->bytes + f->current);
  if (IsPlainBreak(w)) {
    // Past the word and the operand bytes its type gives it (the prepared table's view).
    const uint32_t next = f->current + 4 + ((w & 0x40000000u) ? VM_OperandBytes(Type1(w)) : 0);
    f->pc = next <= f->codeSize ? next : f->codeSize;
    f->running = true;
    return sp;
  }
  return RunCurrent(sp, f);
}

uint32_t VM_SavedWord(const uint32_t* at, uint32_t word) {
  if (word != kVMBreakInstruction) return word;
  const VMBreakpoint* b = VM_FindBreakpoint(at);
  return b ? b->savedWord : word;
}

void VM_ExecLoop(VMFrame* f) {
  uint8_t* sp = f->sp;
  for (;;) {
    while (f->pc < f->codeSize) {
      f->current = f->pc;
      f->running = false;  // until the instruction runs: ticks and pauses come first
      if (static_cast<uint64_t>(sp - f->page) < kVMStackRoom) sp = VM_EnsureStackRoom(sp, f);
      f->sp = sp;
      if (!s_evaluating) {
        TickIfDue();
        if (g_DebuggerState.pauseRequested || StepEnds(f)) {
          g_DebuggerState.pauseRequested = false;
          g_DebuggerState.stepMode = -1;
          sp = DoBreak(kPauseWord, sp, nullptr, f);
          continue;
        }
      }
      sp = RunCurrent(sp, f);
    }
    if (!VM_FellOffCallee(f, &sp)) break;
  }
  f->sp = sp;
}
