// The TXTR and TPAG chunks of the archive writer.
#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

// Writes the texture pages, page entries, texture groups and embedded images as chunks of offset
// tables and records. AddTxtr and AddTgin write all records before the data they point to, and
// fill in those offsets on a second pass. WriteTpagBody serves both AddTpag and the texture
// packer. AddEmbi computes entry offsets from the layout WriteTpagBody produces, so the TPAG body
// must be complete before it runs.
int AddTxtr(ArchiveWriter& writer, const std::vector<TxtrDesc>& pages) {
  int id = writer.AddChunk("TXTR");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(pages.size()));
  const size_t slots = b.Size();
  b.Zeros(4 * pages.size());
  std::vector<size_t> dataWords(pages.size(), 0);
  for (size_t i = 0; i < pages.size(); ++i) {
    const TxtrDesc& p = pages[i];
    if (p.absent) continue;
    b.RefAt(slots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    b.U32(p.flags);
    b.U32(p.mipLevels);
    b.U32(static_cast<uint32_t>(p.image.size()));
    b.U32(p.width);
    b.U32(p.height);
    b.U32(p.groupNumber);
    dataWords[i] = b.Size();
    b.U32(0);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    // A page without image bytes keeps 0 as its data offset and its size.
    if (pages[i].absent || pages[i].image.empty()) continue;
    b.RefAt(dataWords[i], id, static_cast<uint32_t>(b.Size()));
    b.Bytes(pages[i].image.data(), pages[i].image.size());
    while (b.Size() % 4) b.U8(0);
  }
  return id;
}

// The chunk must still be empty, since AddEmbi reads the count at offset 0. Eleven 16-bit fields
// and the closing pad make 24 bytes a record.
void WriteTpagBody(ArchiveWriter& writer, int id, const std::vector<TpagDesc>& entries) {
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(entries.size()));
  const size_t slots = b.Size();
  b.Zeros(4 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TpagDesc& e = entries[i];
    b.RefAt(slots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    for (int16_t v : {e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY, e.targetWidth,
                      e.targetHeight, e.boundWidth, e.boundHeight, e.page})
      b.U16(static_cast<uint16_t>(v));
    b.U16(0);  // keeps the next record on a word
  }
}

int AddTpag(ArchiveWriter& writer, const std::vector<TpagDesc>& entries) {
  int id = writer.AddChunk("TPAG");
  WriteTpagBody(writer, id, entries);
  return id;
}

int AddTgin(ArchiveWriter& writer, const std::vector<TginDesc>& groups, uint32_t version) {
  const int id = writer.AddChunk("TGIN");
  ChunkBody& b = writer.Body(id);
  b.U32(version);
  b.U32(static_cast<uint32_t>(groups.size()));
  const size_t slots = b.Size();
  b.Zeros(4 * groups.size());
  std::vector<size_t> listWords(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    const TginDesc& g = groups[i];
    b.RefAt(slots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    for (const std::string* t : {&g.name, &g.directory, &g.extension}) {
      // The address test singles out the name, which is written as a string even when empty; an
      // empty directory or extension becomes 0.
      if (t->empty() && t != &g.name)
        b.U32(0);
      else
        b.Str(*t);
    }
    b.U32(g.loadType);
    listWords[i] = b.Size();
    b.Zeros(16);
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    const TginDesc& g = groups[i];
    const std::vector<uint32_t>* lists[4] = {&g.pages, &g.sprites, &g.fonts, &g.tilesets};
    for (int k = 0; k < 4; ++k) {
      // An empty list still gets an offset, pointing at a count of 0.
      b.RefAt(listWords[i] + 4 * k, id, static_cast<uint32_t>(b.Size()));
      b.U32(static_cast<uint32_t>(lists[k]->size()));
      for (uint32_t v : *lists[k]) b.U32(v);
    }
  }
  return id;
}

int AddEmbi(ArchiveWriter& writer, int tpagChunk, const std::vector<EmbiDesc>& images, uint32_t version) {
  const int id = writer.AddChunk("EMBI");
  ChunkBody& b = writer.Body(id);
  b.U32(version);
  b.U32(static_cast<uint32_t>(images.size()));
  for (const EmbiDesc& e : images) {
    b.Str(e.name);
    if (e.entry < 0) {
      b.U32(0);
      continue;
    }
    // Records follow the count and the offsets, 24 bytes each (WriteTpagBody).
    const uint32_t count = writer.Body(tpagChunk).ReadU32(0);
    // With 3 entries, entry 2 lies at 4 + 12 + 48 = 64.
    b.Ref(tpagChunk, 4 + 4 * count + 24 * static_cast<uint32_t>(e.entry));
  }
  return id;
}

}  // namespace kvarchive
