// The nine-slice struct scripts see: its six members with their errors, its life under the
// collector, and how a sprite attaches it through its proxy root.
#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Object.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

constexpr int32_t kModes = 5;
KvObjectBase* g_nineSlicePrototype = nullptr;

CNineSliceData* Of(KvObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(self) : nullptr;
}

// The four slices and "enabled" are plain numbers: an index is an error.
bool Unindexed(int argc, int indexArg) {
  if (argc > indexArg) {
    Error_Raise("trying to index a property which is not an array");
    return false;
  }
  return true;
}

template <int32_t CNineSliceData::*Field>
void SliceGet(RValue& result, KvObjectBase* self, KvObjectBase*, int argc, RValue*) {
  CNineSliceData* n = Of(self);
  if (n && Unindexed(argc, 0)) RValue_SetReal(&result, n->*Field);
}
template <int32_t CNineSliceData::*Field>
void SliceSet(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  CNineSliceData* n = Of(self);
  if (!n || argc < 1 || !Unindexed(argc, 1)) return;
  n->*Field = RValue_ToInt32(&args[0]);
  n->dirty = true;
}

void EnabledGet(RValue& result, KvObjectBase* self, KvObjectBase*, int argc, RValue*) {
  CNineSliceData* n = Of(self);
  if (n && Unindexed(argc, 0)) RValue_SetReal(&result, n->enabled ? 1.0 : 0.0);
}
void EnabledSet(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  CNineSliceData* n = Of(self);
  if (n && argc >= 1 && Unindexed(argc, 1)) n->enabled = RValue_ToBool(&args[0]);
}

bool ModeIndex(const RValue* arg, int32_t* index) {
  const int32_t i = RValue_ToInt32(arg);
  if (i < 0 || i >= kModes) {
    Error_Raise("trying to access index %d from an array with %d elements", i, kModes);
    return false;
  }
  *index = i;
  return true;
}

// Without an index: a new array of the five modes each time; with one, that mode.
void TileModeGet(RValue& result, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  CNineSliceData* n = Of(self);
  if (!n) return;
  if (argc >= 1) {
    int32_t i;
    if (ModeIndex(&args[0], &i)) RValue_SetReal(&result, n->tileMode[i]);
    return;
  }
  RefDynamicArrayOfRValue* a = Array_CreateSized(kModes);
  for (int32_t i = 0; i < kModes; ++i) RValue_SetReal(&a->m_Array[i], n->tileMode[i]);
  RValue_FreeAny(&result);
  RValue_InitArray(&result, a);
}

// One element by index is stored as given (a mode outside 0..4 draws as blank); a whole
// array is checked, a bad element becoming stretch with a console note.
void TileModeSet(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  CNineSliceData* n = Of(self);
  if (!n || argc < 1) return;
  if (argc >= 2) {
    int32_t i;
    if (!ModeIndex(&args[1], &i)) return;
    n->tileMode[i] = RValue_ToInt32(&args[0]);
    n->dirty = true;
    return;
  }
  if ((args[0].kind & MASK_KIND_RVALUE) != VALUE_ARRAY) return;
  const RefDynamicArrayOfRValue* a = args[0].pArray;
  if (a && a->m_length != 0 && !a->m_Array) {
    Error_Raise("Invalid array passed to tilemode property");
    return;
  }
  if (!a || a->m_length < kModes) {
    Error_Raise("Array passed to tilemode property is too small - should have %d elements", kModes);
    return;
  }
  for (int32_t i = 0; i < kModes; ++i) {
    int32_t mode = RValue_ToInt32(&a->m_Array[i]);
    if (mode < 0 || mode > 4) {
      DebugConsoleOutput("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                         mode);
      mode = 0;
    }
    n->tileMode[i] = mode;
  }
  n->dirty = true;
}

// Every member takes the indexed form so that a stray index gets the member's own error.
const ClassPropertyEntry kMembers[] = {
    {"left", SliceGet<&CNineSliceData::left>, SliceSet<&CNineSliceData::left>, true},
    {"top", SliceGet<&CNineSliceData::top>, SliceSet<&CNineSliceData::top>, true},
    {"right", SliceGet<&CNineSliceData::right>, SliceSet<&CNineSliceData::right>, true},
    {"bottom", SliceGet<&CNineSliceData::bottom>, SliceSet<&CNineSliceData::bottom>, true},
    {"enabled", EnabledGet, EnabledSet, true},
    {"tilemode", TileModeGet, TileModeSet, true},
};

}  // namespace

CNineSliceData::CNineSliceData() {
  m_kind = OBJECT_KIND_NINESLICE;
  GC_NoteNewObject(this);
  EnsureScriptClass();
}

CNineSliceData::~CNineSliceData() = default;

void CNineSliceData::EnsureScriptClass() {
  // Sprites read from the archive may come before the variable names; the builtins that hand
  // the struct to scripts ask again.
  if (m_prototype || !g_KvObjectNames.findOrAdd) return;
  SetupClassPrototype(&g_nineSlicePrototype, "NineSlice", "NineSlicePrototype", kMembers,
                      static_cast<int>(sizeof kMembers / sizeof kMembers[0]));
}

void CNineSliceData::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void CNineSliceData::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

void CNineSliceData::CopySettings(const CNineSliceData& o) {
  left = o.left, top = o.top, right = o.right, bottom = o.bottom;
  enabled = o.enabled;
  for (int i = 0; i < kModes; ++i) tileMode[i] = o.tileMode[i];
  dirty = true;
}

void SpriteGCProxy::MarkReferences() {
  if (sprite && sprite->nineSlice) GC_MarkObject(sprite->nineSlice, false);
}

// The previous data is left to the collector (scripts may still hold it); it is never
// deleted here, even with the collector off.
void CSprite::SetNineSlice(CNineSliceData* data) {
  nineSlice = data;
  if (data) {
    if (!gcProxy) {
      gcProxy = new SpriteGCProxy(this);
      GC_AddRootObject(gcProxy);
    }
    GC_WriteBarrier(gcProxy, data);
  } else if (gcProxy) {
    gcProxy->sprite = nullptr;
    GC_RemoveRootObject(gcProxy);
    gcProxy = nullptr;
  }
}
