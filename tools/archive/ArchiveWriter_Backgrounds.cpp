// The BGND chunk: background and tileset records with their page entries and tile-frame tables.
#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

// Writes a count, a slot table and one record per present background, and returns the chunk id. An
// absent background leaves a zero slot, so later ones keep their index. Images go to the shared
// packer.
int AddBgnd(ArchiveWriter& writer, TexturePacker& packer, const std::vector<BgndDesc>& backgrounds) {
  int id = writer.AddChunk("BGND");
  packer.TpagChunk(writer);
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(backgrounds.size()));
  size_t slots = b.Size();
  b.Zeros(4 * backgrounds.size());
  for (size_t i = 0; i < backgrounds.size(); ++i) {
    const BgndDesc& d = backgrounds[i];
    if (d.absent) continue;
    b.RefAt(slots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    if (d.name.empty()) b.U32(0);
    else b.Str(d.name);
    b.U32(d.transparent);
    b.U32(d.smooth);
    b.U32(d.preload);
    if (d.image.width > 0) {
      int entry = packer.Add(d.image);
      // Size() is read before the zero below is written, so PointAt receives that word's position.
      // Without an image the word stays zero.
      packer.PointAt(id, b.Size(), entry);
    }
    b.U32(0);
    b.U32(d.tilesetVersion);
    for (int32_t w : {d.tileWidth, d.tileHeight, d.borderX, d.borderY, d.columns, d.framesPerTile,
                      d.forceTileCount >= 0 ? d.forceTileCount : d.tileCount, 0})
      b.I32(w);
    b.U64(static_cast<uint64_t>(d.frameLength));
    for (uint32_t f : d.frames) b.U32(f);
  }
  return id;
}

}  // namespace kvarchive
