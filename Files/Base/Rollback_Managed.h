// What the interpreter reads of the rollback layer's managed-object state: while writes to
// managed objects are refused, a failed store reports the layer's reason.
#pragma once

struct RollbackManagedState {
  bool checkOn = false;     // the managed-object check is on
  int refuseCount = 0;      // above 0 while writes to managed objects are refused
  char reason[128] = "No error";
};
extern RollbackManagedState g_RollbackManaged;
