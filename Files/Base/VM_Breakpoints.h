// The remote debugger's breakpoint table: up to 256 code addresses whose instruction
// word is replaced by the break instruction while armed.
#pragma once
#include <cstdint>

struct VMBreakpoint {
  uint32_t savedWord = 0;         // the instruction the break replaced
  uint32_t* address = nullptr;    // null: an empty entry
  int32_t value = 0;
  void* data = nullptr;
};

constexpr int kVMBreakpointCount = 256;
constexpr uint32_t kVMBreakInstruction = 0xFFFF0000u;

void VM_ResetBreakpoints();     // game launch: every entry empty, count 0
void VM_ClearAllBreakpoints();  // every entry empty
// An entry already at the address is kept; else the first empty entry takes the word now
// at the address. Returns the saved word, or 0 with the table unchanged when it is full.
uint32_t VM_AddBreakpoint(uint32_t* address, int32_t value, void* data);
// Writes the break instruction at every entry unless breakpoints are suspended.
void VM_ArmBreakpoints();
void VM_SetBreakpointsSuspended(bool suspended);
bool VM_BreakpointsSuspended();
// Frees the entry at the address (its saved word zeroed).
void VM_ClearBreakpoint(const uint32_t* address);
// Writes every entry's saved word back to its address.
void VM_RestoreBreakpoints();
const VMBreakpoint* VM_FindBreakpoint(const uint32_t* address);
int VM_BreakpointCount();
