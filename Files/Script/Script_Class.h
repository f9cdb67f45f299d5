// One script asset: a named, callable unit of the game's code bound to a compiled function.
#pragma once
#include <cstdint>
#include <string>

class CCode;
struct CompiledFunctionEntry;

class CScript {
 public:
  CScript() = default;
  virtual ~CScript() = default;
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  // Null: scripts run as compiled functions, not through code objects.
  CCode* GetCode() const { return code; }

  CCode* code = nullptr;
  const CompiledFunctionEntry* compiled = nullptr;  // set by Script_Prepare
  int32_t codeIndex = -1;                           // bit 31 is not part of the index
  const char* name = nullptr;                       // points into the archive image
};
