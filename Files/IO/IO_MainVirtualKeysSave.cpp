// The virtual-key block of a saved game: writer, checked parse and commit.
#include <string>
#include <unordered_set>

#include "Files/IO/IO_VirtualKeysSave.h"
#include "Files/Room/Room_SaveStream.h"

namespace {
constexpr int32_t kTag = 852;
constexpr int32_t kInUse = 1, kShown = 2;
constexpr int64_t kKeyBytes = 2 * 2 + 10 * 4;
}  // namespace

void IO_SaveVirtualKeys(SaveWriter& w) {
  w.S32(kTag);
  w.S32(kVirtualKeyCount);
  for (int i = 0; i < kVirtualKeyCount; ++i) {
    const VirtualKey* k = IO_VirtualKey_Get(i);
    w.S16(static_cast<int16_t>((k->inUse ? kInUse : 0) | (k->shown ? kShown : 0)));
    w.S16(static_cast<int16_t>(i));
    for (int32_t v : {k->left, k->top, k->right, k->bottom, k->width, k->height, k->key, k->state[0], k->state[1],
                      k->state[2]})
      w.S32(v);
  }
}

bool IO_ParseVirtualKeys(SaveReader& r, std::vector<SavedVirtualKey>* out) {
  const int32_t tag = r.S32();
  if (r.ok() && tag != kTag) return r.Fail("virtual-key tag " + std::to_string(tag) + " is not 852");
  const int32_t count = r.Count(kKeyBytes, "virtual-key");
  if (r.ok() && count > kVirtualKeyCount) return r.Fail("virtual-key count " + std::to_string(count) + " is above 128");
  std::unordered_set<int32_t> seen;
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    SavedVirtualKey s;
    const int16_t flags = r.S16();
    s.slot = r.S16();
    if (r.ok() && (s.slot < 0 || s.slot >= kVirtualKeyCount || !seen.insert(s.slot).second))
      return r.Fail("virtual-key slot " + std::to_string(s.slot) + " is outside the table or repeated");
    s.key.inUse = (flags & kInUse) != 0;
    s.key.shown = (flags & kShown) != 0;
    for (int32_t* v : {&s.key.left, &s.key.top, &s.key.right, &s.key.bottom, &s.key.width, &s.key.height, &s.key.key,
                       &s.key.state[0], &s.key.state[1], &s.key.state[2]})
      *v = r.S32();
    out->push_back(s);
  }
  return r.ok();
}

void IO_CommitVirtualKeys(const std::vector<SavedVirtualKey>& keys) {
  IO_VirtualKey_ClearAll();
  for (const SavedVirtualKey& s : keys)
    if (VirtualKey* k = IO_VirtualKey_Get(s.slot)) *k = s.key;
}
