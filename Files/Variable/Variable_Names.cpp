// Name <-> id tables of slot variables.
#include "Files/Variable/Variable_Names.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"

namespace {
// Assigns ids to variable names and maps ids back to names. A slot id is the slot base plus a
// position in the slot-name list; ids below the base go to the built-in table, which the
// find-or-add functions consult before making a new slot. Map keys and list entries point at
// strings held in `owned`, so all of them are dropped together. Initialising also installs the
// lookup hooks that objects use, among them a counter that rises with each map insertion attempt
// or reset.
struct NameTables {
  bool exist = false;
  // Names are owned by `owned` and never removed while the tables live.
  std::vector<char*> owned;
  std::unordered_map<std::string_view, int32_t> nameToId;  // variable-name map
  std::vector<const char*> globalNames;                    // global name list
  std::vector<int32_t> globalIds;
  std::vector<const char*> slotNames;                      // variable-name list (id - 100000)
  std::vector<const char*> instanceNames;                  // instance-variable name table
  size_t instanceCount = 0;
};
NameTables g_Names;
// Never reset: rebuilt tables must not read as the old ones.
uint64_t g_NameChanges = 0;

// A name already in the map keeps its first id; the counter rises either way.
void AddToMap(const char* copy, int32_t id) {
  g_Names.nameToId.emplace(copy, id);
  ++g_NameChanges;
}

const char* Own(const char* name) {
  char* copy = Mem_StrDup(name ? name : "");
  g_Names.owned.push_back(copy);
  return copy;
}

// Growing the list can leave null holes before the new position, which Variable_Instance_FindOrAdd
// fills later. A position that already has a name keeps it.
void PutSlotName(const char* name, int32_t id) {
  size_t pos = static_cast<size_t>(id - kVariableSlotBase);
  if (g_Names.slotNames.size() <= pos) g_Names.slotNames.resize(pos + 1, nullptr);
  if (!g_Names.slotNames[pos]) g_Names.slotNames[pos] = name;
}

int32_t NameServiceFindOrAdd(const char* name) { return Variable_Instance_FindOrAdd(nullptr, name); }
int32_t NameServiceFind(const char* name) { return Variable_FindNameId(name); }
const char* NameServiceGetName(int32_t id) { return Variable_GetName(0, id); }
uint64_t NameServiceChanges() { return g_NameChanges; }
}  // namespace

void Variable_FreeNameTables() {
  for (char* p : g_Names.owned) MemFree(p);
  g_Names = NameTables{};
  ++g_NameChanges;
}

void Variable_InitNameTables(int globalCount, int instanceCount) {
  // Comes first because it resets the whole structure, including the fields set below.
  Variable_FreeNameTables();
  g_Names.exist = true;
  g_Names.nameToId.reserve(128);
  g_Names.globalNames.reserve(globalCount > 0 ? static_cast<size_t>(globalCount) : 0);
  g_Names.slotNames.reserve(instanceCount > 0 ? static_cast<size_t>(instanceCount) : 0);
  g_Names.instanceCount = instanceCount > 0 ? static_cast<size_t>(instanceCount) : 0;
  g_KvObjectNames.findOrAdd = NameServiceFindOrAdd;
  g_KvObjectNames.find = NameServiceFind;
  g_KvObjectNames.getName = NameServiceGetName;
  g_KvObjectNames.builtinFind = Variable_BuiltIn_Find;
  g_KvObjectNames.changes = NameServiceChanges;
}

bool Variable_NameTablesExist() { return g_Names.exist; }

int32_t Variable_Global_Register(const char* name) {
  if (!name) return -1;
  // A global already listed keeps the id it was given (its list position is no id).
  for (size_t i = 0; i < g_Names.globalNames.size(); ++i)
    if (CStr_Equal(g_Names.globalNames[i], name)) return g_Names.globalIds[i];
  int32_t id;
  auto it = g_Names.nameToId.find(name);
  if (it != g_Names.nameToId.end()) {
    id = it->second;
  } else {
    int b = Variable_BuiltIn_Find(name);
    if (b >= 0) return b;  // a built-in global is no slot of the global object
    const char* copy = Own(name);
    // A new global goes at the end and never into a hole: with three slot names, positions 0 to 2,
    // its id is base + 3.
    id = kVariableSlotBase + static_cast<int32_t>(g_Names.slotNames.size());
    g_Names.slotNames.push_back(copy);
    AddToMap(copy, id);
  }
  // Every global the compiled code names is listed: the game save walks this list.
  Variable_Global_AddToList(name, id);
  return id;
}

// The list is keyed by id: a second name for a listed id is not added, so each slot is saved once.
void Variable_Global_AddToList(const char* name, int32_t id) {
  for (int32_t listed : g_Names.globalIds)
    if (listed == id) return;
  g_Names.globalNames.push_back(Own(name));
  g_Names.globalIds.push_back(id);
}
int Variable_Global_ListCount() { return static_cast<int>(g_Names.globalIds.size()); }
int32_t Variable_Global_ListId(int position) {
  return position >= 0 && position < Variable_Global_ListCount() ? g_Names.globalIds[static_cast<size_t>(position)] : -1;
}
const char* Variable_Global_ListName(int position) {
  return position >= 0 && position < Variable_Global_ListCount() ? g_Names.globalNames[static_cast<size_t>(position)]
                                                                   : nullptr;
}

int32_t Variable_Global_FindOrAdd(const char* name) {
  if (!name) return -1;
  int b = Variable_BuiltIn_Find(name);
  if (b >= 0) return b;
  // Positions in this table are ids minus the base, so the index of a match gives the id directly.
  for (size_t i = 0; i < g_Names.instanceNames.size(); ++i)
    if (g_Names.instanceNames[i] && CStr_Equal(g_Names.instanceNames[i], name))
      return kVariableSlotBase + static_cast<int32_t>(i);
  // A name the variable-name map already holds keeps its slot: one name, one id.
  auto it = g_Names.nameToId.find(name);
  if (it != g_Names.nameToId.end()) {
    // The name is already in the map, so this call inserts nothing there and `it` stays valid for
    // the return.
    Variable_RecordSlotName(name, it->second);
    return it->second;
  }
  const char* copy = Own(name);
  // The end of the instance table is tried first. With 2 instance names and 5 slot names, position
  // 2 is the candidate; if it is already named, the id becomes base + 5.
  int32_t id = kVariableSlotBase + static_cast<int32_t>(g_Names.instanceNames.size());
  if (static_cast<size_t>(id - kVariableSlotBase) < g_Names.slotNames.size() &&
      g_Names.slotNames[static_cast<size_t>(id - kVariableSlotBase)])
    id = kVariableSlotBase + static_cast<int32_t>(g_Names.slotNames.size());  // position taken
  Variable_RecordSlotName(copy, id);
  return id;
}

void Variable_RecordSlotName(const char* name, int32_t id) {
  if (!name || id < kVariableSlotBase) return;
  size_t pos = static_cast<size_t>(id - kVariableSlotBase);
  const char* copy = nullptr;
  // A known name reuses the string behind its map key. Keys are built from terminated copies, so
  // data() works as a C string.
  auto it = g_Names.nameToId.find(name);
  if (it != g_Names.nameToId.end()) copy = it->first.data();
  else copy = Own(name);
  if (g_Names.instanceNames.size() <= pos) g_Names.instanceNames.resize(pos + 1, nullptr);
  // The first name recorded at a position stays; a later name for the same id is only entered in
  // the map.
  if (!g_Names.instanceNames[pos]) g_Names.instanceNames[pos] = copy;
  PutSlotName(copy, id);
  if (it == g_Names.nameToId.end()) AddToMap(copy, id);
}

int32_t Variable_Instance_FindOrAdd(KvObjectBase* /*object*/, const char* name) {
  if (!name) return -1;
  // The map is asked before the built-ins, the reverse of Variable_Global_FindOrAdd, so a mapped
  // name that is also a built-in resolves to its mapped id here.
  auto it = g_Names.nameToId.find(name);
  if (it != g_Names.nameToId.end()) return it->second;
  int b = Variable_BuiltIn_Find(name);
  if (b >= 0) return b;
  const char* copy = Own(name);
  // Takes the first hole, or appends when there is none: with only positions 0 and 3 named, the
  // next new name gets base + 1.
  size_t pos = 0;
  while (pos < g_Names.slotNames.size() && g_Names.slotNames[pos]) ++pos;
  if (pos == g_Names.slotNames.size()) g_Names.slotNames.push_back(copy);
  else g_Names.slotNames[pos] = copy;
  int32_t id = kVariableSlotBase + static_cast<int32_t>(pos);
  AddToMap(copy, id);
  return id;
}

// Fills the map but no slot list, so Variable_GetName reaches such an id through its map scan
// unless a list already names that position.
void Variable_AddName(const char* name, int32_t id) {
  if (!name) return;
  const char* copy = Own(name);
  AddToMap(copy, id);
}

int32_t Variable_FindNameId(const char* name) {
  if (!name) return -1;
  auto it = g_Names.nameToId.find(name);
  return it == g_Names.nameToId.end() ? -1 : it->second;
}

int32_t Variable_FindName(KvObjectBase* /*object*/, const char* name) { return Variable_FindNameId(name); }

int32_t Variable_FindByKind(const char* name, int kind) {
  int b = Variable_BuiltIn_Find(name);
  if (b >= 0) return b;
  // These kinds share the one map; for other kinds only built-ins can be found.
  if (kind == 0 || kind == 1 || kind == 2 || kind == 4) return Variable_FindNameId(name);
  return -1;
}

// Tries direct indexing first and scans the whole map only when both lists have no name for the
// id. Slot names returned here are borrowed from the tables and end with Variable_FreeNameTables.
// An unknown id gives a placeholder text, not null, so callers cannot test for null to detect it.
const char* Variable_GetName(int /*kind*/, int32_t id) {
  if (id < kVariableSlotBase) return Variable_BuiltIn_GetName(id);
  size_t pos = static_cast<size_t>(id - kVariableSlotBase);
  if (pos < g_Names.slotNames.size() && g_Names.slotNames[pos]) return g_Names.slotNames[pos];
  if (pos < g_Names.instanceNames.size() && g_Names.instanceNames[pos]) return g_Names.instanceNames[pos];
  for (const auto& [name, value] : g_Names.nameToId)
    if (value == id) return name.data();
  return "<unknown variable>";
}
