// The timeline table chunk: a slot list, each timeline's name and moments, then the moments'
// event entries with their one action record.
#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

int AddTmln(ArchiveWriter& writer, const std::vector<TmlnDesc>& timelines) {
  int id = writer.AddChunk("TMLN");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(timelines.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < timelines.size(); ++i) {
    slots.push_back(b.Size());
    b.U32(0);
  }
  for (size_t i = 0; i < timelines.size(); ++i) {
    const TmlnDesc& t = timelines[i];
    if (t.absent) continue;
    b.RefAt(slots[i], id, static_cast<uint32_t>(b.Size()));
    b.Str(t.name);
    b.I32(t.forceMomentCount != INT32_MIN ? t.forceMomentCount : static_cast<int32_t>(t.moments.size()));
    std::vector<size_t> eventSlots;
    for (const TmlnMomentDesc& m : t.moments) {
      b.I32(m.time);
      eventSlots.push_back(b.Size());
      b.U32(0);
    }
    for (size_t k = 0; k < t.moments.size(); ++k) {
      if (t.moments[k].codeIndex < 0) continue;
      // The event entry: sub-kind, action count, the action's offset; the action record's
      // code index is its word 8.
      b.RefAt(eventSlots[k], id, static_cast<uint32_t>(b.Size()));
      b.U32(0);
      b.U32(1);
      b.Ref(id, static_cast<uint32_t>(b.Size()) + 4);
      b.Zeros(32);
      b.I32(t.moments[k].codeIndex);
    }
  }
  return id;
}

}  // namespace kvarchive
