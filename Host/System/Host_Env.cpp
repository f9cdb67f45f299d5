// Stands in for the wide environment block; Linux keeps it as UTF-8 bytes already.
#include "Host/System/Host_Env.h"

#include <cstdlib>

bool Host_GetEnvironmentVariable(const char* name, std::string* value) {
  if (name == nullptr || *name == '\0') return false;
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  if (value) *value = v;
  return true;
}
