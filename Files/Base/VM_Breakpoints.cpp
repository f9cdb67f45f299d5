// Breakpoint table of the remote debugger.
#include "Files/Base/VM_Breakpoints.h"

namespace {
VMBreakpoint g_Breakpoints[kVMBreakpointCount];
// Counts entries added since the last reset; clearing entries does not lower it.
int g_Count = 0;
bool g_Suspended = false;
}  // namespace

// Only empties the table. Where breaks are armed, VM_RestoreBreakpoints must run first, as the
// saved words are lost here.
void VM_ClearAllBreakpoints() {
  for (VMBreakpoint& b : g_Breakpoints) {
    b.address = nullptr;
    b.savedWord = 0;
  }
}

void VM_ResetBreakpoints() {
  VM_ClearAllBreakpoints();
  g_Count = 0;
}

uint32_t VM_AddBreakpoint(uint32_t* address, int32_t value, void* data) {
  if (address == nullptr) return 0;
  // The whole table is searched before an empty entry is taken, so an address never gets two
  // entries. A repeated add keeps the old value and data, and returns the real instruction even
  // while the break is armed.
  for (VMBreakpoint& b : g_Breakpoints)
    if (b.address == address) return b.savedWord;
  for (VMBreakpoint& b : g_Breakpoints) {
    if (b.address != nullptr) continue;
    b.savedWord = *address;
    b.address = address;
    b.value = value;
    b.data = data;
    ++g_Count;
    return b.savedWord;
  }
  return 0;
}

void VM_ArmBreakpoints() {
  if (g_Suspended) return;
  for (VMBreakpoint& b : g_Breakpoints)
    if (b.address != nullptr) *b.address = kVMBreakInstruction;
}

// Stops later arming only: breaks already written stay in the code until VM_RestoreBreakpoints.
void VM_SetBreakpointsSuspended(bool suspended) { g_Suspended = suspended; }
bool VM_BreakpointsSuspended() { return g_Suspended; }

void VM_ClearBreakpoint(const uint32_t* address) {
  for (VMBreakpoint& b : g_Breakpoints) {
    if (b.address == nullptr || b.address != address) continue;
    b.address = nullptr;
    b.savedWord = 0;
  }
}

void VM_RestoreBreakpoints() {
  for (VMBreakpoint& b : g_Breakpoints)
    if (b.address != nullptr) *b.address = b.savedWord;
}

const VMBreakpoint* VM_FindBreakpoint(const uint32_t* address) {
  for (const VMBreakpoint& b : g_Breakpoints)
    if (b.address != nullptr && b.address == address) return &b;
  return nullptr;
}

int VM_BreakpointCount() { return g_Count; }
