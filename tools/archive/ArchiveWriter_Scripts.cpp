// The script table chunk: a slot list of entry offsets, then one 8-byte entry per present script.
#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

int AddScpt(ArchiveWriter& writer, const std::vector<ScriptDesc>& scripts) {
  int id = writer.AddChunk("SCPT");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(scripts.size()));
  uint32_t entryAt = 4 + 4 * static_cast<uint32_t>(scripts.size());
  for (const ScriptDesc& s : scripts) {
    if (s.absent) {
      b.U32(0);
      continue;
    }
    b.Ref(id, entryAt);
    entryAt += 8;
  }
  for (const ScriptDesc& s : scripts) {
    if (s.absent) continue;
    b.Str(s.name);
    b.U32(s.codeIndex);
  }
  return id;
}

}  // namespace kvarchive
