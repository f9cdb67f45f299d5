// The rollback layer's managed-object state (its reason text reads "No error" until set).
#include "Files/Base/Rollback_Managed.h"

RollbackManagedState g_RollbackManaged;
