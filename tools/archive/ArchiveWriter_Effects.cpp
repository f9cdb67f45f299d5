// The FEDS chunk: a word the runner does not read, then each effect definition's name and
// JSON text.
#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

int AddFeds(ArchiveWriter& writer, const std::vector<EffectDefDesc>& definitions) {
  int id = writer.AddChunk("FEDS");
  ChunkBody& b = writer.Body(id);
  b.U32(1);
  b.U32(static_cast<uint32_t>(definitions.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < definitions.size(); ++i) {
    slots.push_back(b.Size());
    b.U32(0);
  }
  for (size_t i = 0; i < definitions.size(); ++i) {
    b.RefAt(slots[i], id, static_cast<uint32_t>(b.Size()));
    b.Str(definitions[i].name);
    b.Str(definitions[i].json);
  }
  return id;
}

}  // namespace kvarchive
