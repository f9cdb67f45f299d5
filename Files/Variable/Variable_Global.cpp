// The global object, global flags and the global part of game saves.
#include "Files/Variable/Variable_Global.h"

#include <cstring>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Names.h"
#include "Platform/MemoryManager.h"

namespace {
// Stores global variables as slots of one object, beside a byte table of flags, and moves both to
// and from a save buffer. Values are saved in the order of the global name list and carry no
// names, so that list must match between saving and loading. Loading parses the whole block into a
// record and commits it only when every read succeeded. Value access fails without the object, and
// flag reads give 0 without the table.
KvObjectBase* g_GlobalObject = nullptr;
uint8_t* g_GlobalFlags = nullptr;
int32_t g_GlobalFlagCount = 0;
constexpr int32_t kGlobalFlagInitial = 10000;

// Holds the object on the collector's root stack for one scope. Scopes must nest, since the pop
// removes the latest root.
struct RootScope {
  explicit RootScope(KvObjectBase* o) { GC_PushRoot(o); }
  ~RootScope() { GC_PopRoots(1); }
};

bool WriteI32(IValueBuffer* b, int32_t v) { return b->Write(&v, sizeof v); }
bool ReadI32(IValueBuffer* b, int32_t* v) { return b->Remaining() >= sizeof *v && b->Read(v, sizeof *v); }
}  // namespace

KvObjectBase* Variable_Global_CreateObject(int globalCount, int instanceCount) {
  int n = globalCount > instanceCount ? globalCount : instanceCount;
  g_GlobalObject = KvObjectBase::Alloc(n, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  return g_GlobalObject;
}

KvObjectBase* Variable_Global_Object() { return g_GlobalObject; }
void Variable_Global_SetObject(KvObjectBase* global) { g_GlobalObject = global; }

bool Variable_Global_GetValue(int32_t id, int arrayIndex, RValue* out, bool write, bool grow) {
  KvObjectBase* g = g_GlobalObject;
  if (!g || g->m_slotCount == 0) return false;
  RValue* slot = g->GetOwnVarRef(id);
  // A write needs an array to work on: any other value in the slot is discarded and replaced by a
  // new array.
  if (write && RValue_Kind(slot) != VALUE_ARRAY) {
    FREE_RValue(slot);
    RValue_InitArray(slot, Array_Create());
  }
  KvObjectBase* savedOwner = g_CurrentVariableOwner;
  g_CurrentVariableOwner = g;
  bool ok = Array_GetElement(out, slot, g, arrayIndex, write, grow);
  g_CurrentVariableOwner = savedOwner;
  // An unset result falls back to a built-in function of the same name, so out can hold a method
  // while the return value still tells how the element read went.
  if (RValue_Kind(out) == VALUE_UNSET) {
    int fn;
    if (Function_Find(Variable_GetName(0, id), &fn) && fn >= 0 && fn < g_BuiltinCount)
      Method_CreateFromFunctionId(out, fn);
  }
  return ok;
}

bool Variable_Global_SetValue(int32_t id, int arrayIndex, const RValue* value) {
  KvObjectBase* g = g_GlobalObject;
  if (!g || g->m_slotCount == 0) return false;
  RootScope root(g);
  RValue* slot = g->GetOwnVarRef(id);
  // State and flags are taken before the write: a first assignment ends with MEMBER_ALL, a later
  // one keeps the flags the slot had.
  bool wasUnset = RValue_Kind(slot) == VALUE_UNSET;
  uint32_t flags = slot->flags;
  Array_SetValue(slot, value, g, arrayIndex);
  slot->flags = wasUnset ? MEMBER_ALL : flags;
  return true;
}

void Variable_Global_InitFlags() {
  Variable_Global_FreeFlags();
  g_GlobalFlags = static_cast<uint8_t*>(MemAlloc(kGlobalFlagInitial));
  g_GlobalFlagCount = kGlobalFlagInitial;
}

void Variable_Global_FreeFlags() {
  MemFree(g_GlobalFlags);
  g_GlobalFlags = nullptr;
  g_GlobalFlagCount = 0;
}

uint8_t Variable_Global_GetFlag(int32_t id) {
  // Widened to 64 bits so that a very negative id cannot overflow the subtraction. With 10000
  // flags, base + 9999 is the last valid id and base + 10000 reads as 0.
  int64_t i = static_cast<int64_t>(id) - kVariableSlotBase;
  return (g_GlobalFlags && i >= 0 && i < g_GlobalFlagCount) ? g_GlobalFlags[i] : 0;
}

void Variable_Global_SetFlag(int32_t id, uint8_t flag) {
  int64_t i = static_cast<int64_t>(id) - kVariableSlotBase;
  if (g_GlobalFlags && i >= 0 && i < g_GlobalFlagCount) g_GlobalFlags[i] = flag;
}

bool Variable_Global_Save(IValueBuffer* buffer) {
  KvObjectBase* g = g_GlobalObject;
  int count = Variable_Global_ListCount();
  if (!WriteI32(buffer, count)) return false;
  for (int i = 0; i < count; ++i) {
    RValue unset;
    RValue_InitUnset(&unset);
    // A global with no slot is still written, as unset, to keep the values aligned with list
    // positions.
    RValue* v = g ? g->FindVarRef(Variable_Global_ListId(i)) : nullptr;
    if (!RValue_WriteToBuffer(v ? v : &unset, buffer)) return false;
  }
  if (!WriteI32(buffer, g_GlobalFlagCount)) return false;
  for (int32_t i = 0; i < g_GlobalFlagCount; ++i)
    if (!WriteI32(buffer, g_GlobalFlags[i])) return false;
  return true;
}

bool Variable_Global_Parse(IValueBuffer* buffer, GlobalSaveRecord* out, bool* countDiffers) {
  if (countDiffers) *countDiffers = false;
  int32_t count;
  if (!ReadI32(buffer, &count)) return false;
  if (count != Variable_Global_ListCount()) {
    if (countDiffers) *countDiffers = true;
    return false;
  }
  std::vector<RValue>& values = out->values;
  values.assign(static_cast<size_t>(count), RValue{});
  bool ok = true;
  int read = 0;
  for (; read < count && ok; ++read) {
    RValue_InitUnset(&values[static_cast<size_t>(read)]);
    ok = RValue_ReadFromBuffer(&values[static_cast<size_t>(read)], buffer);
  }
  // Keeps the entries initialised so far, including the one that failed: a failure at index 2
  // leaves read at 3, so the drop below frees three values.
  values.resize(static_cast<size_t>(read));
  int32_t flagCount = 0;
  // Each flag takes four bytes, so a count of 10000 needs 40000 bytes left; checking first keeps a
  // damaged count from forcing a huge resize.
  if (ok) ok = ReadI32(buffer, &flagCount) && flagCount >= 0 &&
               static_cast<uint64_t>(flagCount) * 4 <= buffer->Remaining();
  if (ok) {
    out->flags.resize(static_cast<size_t>(flagCount));
    for (int32_t i = 0; i < flagCount && ok; ++i) {
      int32_t f;
      ok = ReadI32(buffer, &f);
      out->flags[static_cast<size_t>(i)] = f > 0 ? 1 : 0;  // written 0/1: "above 0.5" on the integer
    }
  }
  if (!ok) Variable_Global_DropRecord(out);
  return ok;
}

void Variable_Global_DropRecord(GlobalSaveRecord* record) {
  for (RValue& v : record->values) FREE_RValue(&v);
  record->values.clear();
  record->flags.clear();
}

// Positions turn into ids through the current name list, so the list must not change between parse
// and commit.
void Variable_Global_Commit(GlobalSaveRecord* record) {
  KvObjectBase* g = g_GlobalObject;
  for (size_t i = 0; i < record->values.size(); ++i) {
    RValue* v = &record->values[i];
    if (g) {
      RValue* slot = g->GetOwnVarRef(Variable_Global_ListId(static_cast<int>(i)));
      // Held aside because the copy overwrites the whole RValue, while the member flags belong to
      // the slot and not to the save.
      uint32_t memberFlags = slot->flags;
      FREE_RValue(slot);
      std::memcpy(slot, v, sizeof(RValue));  // takes over the read value's reference
      slot->flags = memberFlags;
    } else {
      FREE_RValue(v);
    }
  }
  // Cleared without freeing: each value now belongs to a slot or was freed above.
  record->values.clear();
  Variable_Global_FreeFlags();
  // The table takes the saved size; an empty record leaves no table at all.
  if (!record->flags.empty()) {
    g_GlobalFlags = static_cast<uint8_t*>(MemAlloc(record->flags.size()));
    std::memcpy(g_GlobalFlags, record->flags.data(), record->flags.size());
    g_GlobalFlagCount = static_cast<int32_t>(record->flags.size());
  }
  record->flags.clear();
}

bool Variable_Global_Load(IValueBuffer* buffer) {
  // Read everything first so a damaged stream leaves the globals as they were.
  GlobalSaveRecord record;
  if (!Variable_Global_Parse(buffer, &record, nullptr)) {
    Error_Raise("Save game format has changed");
    return false;
  }
  Variable_Global_Commit(&record);
  return true;
}
