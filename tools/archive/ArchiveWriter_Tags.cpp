// The TAGS chunk: the tag texts and each tagged asset's key with its tags.
#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

int AddTags(ArchiveWriter& writer, const TagsDesc& d) {
  int id = writer.AddChunk("TAGS");
  ChunkBody& b = writer.Body(id);
  b.U32(d.version);
  b.U32(static_cast<uint32_t>(d.tags.size()));
  for (const std::string& t : d.tags) b.Str(t);
  b.U32(static_cast<uint32_t>(d.assets.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < d.assets.size(); ++i) {
    slots.push_back(b.Size());
    b.U32(0);
  }
  for (size_t i = 0; i < d.assets.size(); ++i) {
    b.RefAt(slots[i], id, static_cast<uint32_t>(b.Size()));
    b.U32(d.assets[i].key);
    b.U32(static_cast<uint32_t>(d.assets[i].tags.size()));
    for (const std::string& t : d.assets[i].tags) b.Str(t);
  }
  return id;
}

}  // namespace kvarchive
