// The virtual-key block of a saved game: writer, checked parse and commit.
#include <algorithm>
#include <string>

#include "Files/IO/IO_VirtualKeysSave.h"
#include "Files/Room/Room_SaveStream.h"

namespace {
constexpr int32_t kTag = 852;
constexpr int32_t kInUse = 1, kShown = 2;
constexpr int64_t kKeyBytes = 2 * 2 + 10 * 4;
}  // namespace

void IO_SaveVirtualKeys(SaveWriter& w) {
  const int count = IO_VirtualKey_Count();
  w.S32(kTag);
  w.S32(count);
  for (int i = 0; i < count; ++i) {
    const VirtualKey* k = IO_VirtualKey_Get(i);
    w.S16(static_cast<int16_t>((k->inUse ? kInUse : 0) | (k->shown ? kShown : 0)));
    w.S16(static_cast<int16_t>(i));
    for (int32_t v : {k->left, k->top, k->right, k->bottom, k->width, k->height, k->further[0], k->further[1], k->key,
                      k->button})
      w.S32(v);
  }
}

bool IO_ParseVirtualKeys(SaveReader& r, SavedVirtualKeys* out) {
  const int32_t tag = r.S32();
  if (!r.ok() || tag != kTag) return r.ok();
  // Negative counts and entries past the stream are refused here.
  const int32_t count = r.Count(kKeyBytes, "virtual-key");
  if (!r.ok()) return false;
  out->present = true;
  out->count = std::min(count, kVirtualKeyCount);
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    VirtualKey k;
    const int16_t flags = r.S16();
    r.S16();   // the slot's index: entries are stored in slot order
    k.inUse = (flags & kInUse) != 0;
    k.shown = (flags & kShown) != 0;
    for (int32_t* v : {&k.left, &k.top, &k.right, &k.bottom, &k.width, &k.height, &k.further[0], &k.further[1], &k.key,
                       &k.button})
      *v = r.S32();
    // Entries past the table's 128 slots are read and not kept.
    if (i < kVirtualKeyCount) out->keys.push_back(k);
  }
  return r.ok();
}

void IO_CommitVirtualKeys(const SavedVirtualKeys& saved) {
  if (!saved.present) return;
  IO_VirtualKey_ClearAll();
  IO_VirtualKey_SetCount(saved.count);
  for (size_t i = 0; i < saved.keys.size(); ++i) *IO_VirtualKey_Get(static_cast<int>(i)) = saved.keys[i];
}
