// Built-in variable table and its name map.
#include "Files/Variable/Variable_BuiltIn.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"

// Keeps a fixed table of built-in variables, each with a getter and an optional setter, and a map
// from name to table index. Registration appends an entry and indexes it, so the index is the
// variable's id; reads and writes check the id against the count, then forward to the entry's
// callback. The map's keys point into strings the entries own, which ties the order of clearing to
// the order of freeing.
BuiltinVariableEntry g_BuiltinVariables[kBuiltinVariableCapacity];
int g_BuiltinVariableCount = 0;
int g_BuiltinVariableInstanceMark = 0;
void (*g_VariableShowMessage)(const char* text) = nullptr;

namespace {
// Keys view the names owned by the entries; the texts are compared, not only hashed.
std::unordered_map<std::string_view, int>& NameMap() {
  static std::unordered_map<std::string_view, int> map(128);
  return map;
}
}  // namespace

void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                          bool /*flag*/) {
  if (g_BuiltinVariableCount >= kBuiltinVariableCapacity) {
    const char* text = "INTERNAL ERROR: Adding too many variables";
    if (g_VariableShowMessage) g_VariableShowMessage(text);
    else OutputConsoleOutput("%s\n", text);
    return;
  }
  BuiltinVariableEntry& e = g_BuiltinVariables[g_BuiltinVariableCount];
  if (e.name) MemFree(e.name);
  e.name = Mem_StrDup(name ? name : "");
  e.getter = getter;
  e.setter = setter;
  e.writable = setter != nullptr;
  // The first registration of a name wins: emplace leaves an existing key alone, so a repeated
  // name still takes a table entry but lookup returns the earlier id.
  NameMap().emplace(std::string_view(e.name), g_BuiltinVariableCount);
  ++g_BuiltinVariableCount;
}

void Variable_BuiltIn_MarkInstanceEnd() { g_BuiltinVariableInstanceMark = g_BuiltinVariableCount; }

int Variable_BuiltIn_Find(const char* name) {
  if (!name) return -1;
  auto& map = NameMap();
  auto it = map.find(std::string_view(name));
  return it == map.end() ? -1 : it->second;
}

const char* Variable_BuiltIn_GetName(int id) {
  if (id < 0 || id >= g_BuiltinVariableCount) return "<unknown built-in variable>";
  return g_BuiltinVariables[id].name;
}

bool Variable_BuiltIn_Get(KvObjectBase* self, int id, int arrayIndex, RValue* out) {
  // The result is freed before anything is checked, so it must hold a valid value on entry; a bad
  // id leaves it unset.
  FREE_RValue(out);
  RValue_InitUnset(out);
  if (id < 0 || id >= g_BuiltinVariableCount || !g_BuiltinVariables[id].getter) return false;
  return g_BuiltinVariables[id].getter(self, arrayIndex, out);
}

bool Variable_BuiltIn_Set(KvObjectBase* self, int id, int arrayIndex, RValue* value) {
  if (id < 0 || id >= g_BuiltinVariableCount || !g_BuiltinVariables[id].setter) return false;
  return g_BuiltinVariables[id].setter(self, arrayIndex, value);
}

void Variable_BuiltIn_Clear() {
  // Emptied before the names are freed, because its keys view those strings.
  NameMap().clear();
  for (auto& e : g_BuiltinVariables) {
    MemFree(e.name);
    e = BuiltinVariableEntry{};
  }
  g_BuiltinVariableCount = 0;
  g_BuiltinVariableInstanceMark = 0;
  Variable_Global_FreeFlags();
}
