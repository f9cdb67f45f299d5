// Breakpoint table: adding, arming and resetting.
#include "Files/Base/VM_Breakpoints.h"

#include <gtest/gtest.h>

#include <vector>

// Checks the table that swaps code words for a break instruction and keeps the original words.
// Adding saves a word, arming writes the break over it unless breakpoints are suspended, and
// restoring writes the saved word back. The table is global, so each test resets it first.
TEST(VMBreakpoints, AddArmAndReset) {
  VM_ResetBreakpoints();
  std::vector<uint32_t> code(300);
  for (size_t i = 0; i < code.size(); ++i) code[i] = 0x1000u + static_cast<uint32_t>(i);
  EXPECT_EQ(VM_AddBreakpoint(&code[5], 1, nullptr), 0x1005u);
  EXPECT_EQ(VM_AddBreakpoint(&code[5], 2, nullptr), 0x1005u);  // already there: unchanged
  EXPECT_EQ(VM_FindBreakpoint(&code[5])->value, 1);
  VM_SetBreakpointsSuspended(true);
  VM_ArmBreakpoints();
  EXPECT_EQ(code[5], 0x1005u);
  VM_SetBreakpointsSuspended(false);
  VM_ArmBreakpoints();
  EXPECT_EQ(code[5], kVMBreakInstruction);
  EXPECT_EQ(VM_AddBreakpoint(&code[5], 3, nullptr), 0x1005u);  // the saved word, not the break

  // The entry for code[5] already takes one place, so one fewer than the capacity fills the table.
  for (int i = 10; i < 10 + kVMBreakpointCount - 1; ++i) VM_AddBreakpoint(&code[i], 0, nullptr);
  EXPECT_EQ(VM_BreakpointCount(), kVMBreakpointCount);
  EXPECT_EQ(VM_AddBreakpoint(&code[299], 0, nullptr), 0u);  // full: left unchanged
  EXPECT_EQ(VM_FindBreakpoint(&code[299]), nullptr);

  VM_ClearAllBreakpoints();
  EXPECT_EQ(VM_FindBreakpoint(&code[5]), nullptr);
  EXPECT_EQ(VM_BreakpointCount(), kVMBreakpointCount);  // only reset sets the count to 0
  VM_ResetBreakpoints();
  EXPECT_EQ(VM_BreakpointCount(), 0);
}

TEST(VMBreakpoints, RestoreWritesSavedWordsBackAndClearFreesOneEntry) {
  VM_ResetBreakpoints();
  uint32_t code[4] = {0xC0000001u, 0xC0000002u, 0xC0000003u, 0xC0000004u};
  VM_AddBreakpoint(&code[1], 0, nullptr);
  VM_AddBreakpoint(&code[3], 0, nullptr);
  VM_ArmBreakpoints();
  EXPECT_EQ(code[1], kVMBreakInstruction);
  EXPECT_EQ(code[3], kVMBreakInstruction);
  VM_RestoreBreakpoints();
  EXPECT_EQ(code[1], 0xC0000002u);
  EXPECT_EQ(code[3], 0xC0000004u);
  // Cleared after the restore, when the code already holds its own word; the other entry must
  // survive.
  VM_ClearBreakpoint(&code[1]);
  EXPECT_EQ(VM_FindBreakpoint(&code[1]), nullptr);
  ASSERT_NE(VM_FindBreakpoint(&code[3]), nullptr);
  VM_ArmBreakpoints();
  EXPECT_EQ(code[1], 0xC0000002u);  // a cleared entry is no longer armed
  EXPECT_EQ(code[3], kVMBreakInstruction);
  // Restore comes before reset, while the table still has the saved word of code[3].
  VM_RestoreBreakpoints();
  VM_ResetBreakpoints();
}
