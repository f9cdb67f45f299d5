// The path table chunk: a slot list of entry offsets, then each present path's settings and points.
#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

int AddPath(ArchiveWriter& writer, const std::vector<PathDesc>& paths) {
  int id = writer.AddChunk("PATH");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(paths.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < paths.size(); ++i) {
    slots.push_back(b.Size());
    b.U32(0);
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    const PathDesc& p = paths[i];
    if (p.absent) continue;
    b.RefAt(slots[i], id, static_cast<uint32_t>(b.Size()));
    b.Str(p.name);
    b.I32(p.kind);
    b.U32(p.closed ? 1 : 0);
    b.I32(p.precision);
    b.I32(p.forcePointCount != INT32_MIN ? p.forcePointCount : static_cast<int32_t>(p.points.size()));
    for (const PathPointDesc& q : p.points) {
      b.F32(q.x);
      b.F32(q.y);
      b.F32(q.speed);
    }
  }
  return id;
}

}  // namespace kvarchive
