// Event records: CEvent running its handler, and the code executor the code layer installs.
#include "Files/Object/Object_Event.h"

#include "Files/Base/Error.h"
#include "Files/Object/Instance.h"

namespace {
CodeExecuteHook s_codeExecutor = nullptr;
}  // namespace

CurrentEvent g_CurrentEvent;

void Event_SetCodeExecutor(CodeExecuteHook hook) { s_codeExecutor = hook; }

bool Event_ExecuteCode(KvObjectBase* self, KvObjectBase* other, CCode* code) {
  if (!code) return false;
  if (!s_codeExecutor) {
    Error_Raise("Compiled code cannot run: no code executor is installed");
    return false;
  }
  return s_codeExecutor(self, other, code);
}

bool CEvent::Execute(CInstance* self, CInstance* other) {
  if (code) return Event_ExecuteCode(self, other, code);
  if (native) {
    native(self, other);
    return true;
  }
  return false;
}
