// Writes the SHDR chunk and the stage blobs its entries point at.
#include "tools/archive/ArchiveWriter_Shaders.h"

#include <cstring>
#include <stdexcept>

namespace kvarchive {

namespace {
// Builds stage blobs and writes the shader table that points at such blobs. Offsets inside a stage
// blob count from the blob's own start, while the table's offsets are references into its chunk.
// Both parts reserve words first and fill them once the data they lead to has been placed.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Align4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}
}  // namespace

std::vector<uint8_t> ShaderStageBlob(const ShaderStageDesc& s) {
  const uint32_t nb = static_cast<uint32_t>(s.buffers.size()), nv = static_cast<uint32_t>(s.variables.size());
  const uint32_t ns = static_cast<uint32_t>(s.samplers.size()), ni = static_cast<uint32_t>(s.inputs.size());
  // The head is 13 words, or 52 bytes, and the tables follow in a fixed order. One buffer, two
  // variables and one sampler put the later tables at 72, 136 and 148.
  const uint32_t cbAt = 52, varAt = cbAt + 20 * nb, smpAt = varAt + 32 * nv, inAt = smpAt + 12 * ns;
  std::vector<uint8_t> b(size_t(inAt) + 20 * size_t(ni), 0);
  std::vector<std::pair<size_t, std::string>> names;
  for (uint32_t i = 0; i < nb; ++i) {
    names.push_back({cbAt + 20 * i, s.buffers[i].name});
    Put(b, cbAt + 20 * i + 4, s.buffers[i].slot);
    Put(b, cbAt + 20 * i + 16, s.buffers[i].size);
  }
  for (uint32_t i = 0; i < nv; ++i) {
    const auto& v = s.variables[i];
    const size_t at = varAt + 32 * i;
    names.push_back({at, v.name});
    const uint32_t w[7] = {v.buffer, v.offset, v.size, v.type, v.columns, v.rows, v.elements};
    for (int k = 0; k < 7; ++k) Put(b, at + 4 + 4 * k, w[k]);
  }
  for (uint32_t i = 0; i < ns; ++i) {
    names.push_back({smpAt + 12 * i, s.samplers[i].name});
    Put(b, smpAt + 12 * i + 4, s.samplers[i].slot);
  }
  for (uint32_t i = 0; i < ni; ++i) {
    names.push_back({inAt + 20 * i, s.inputs[i].semantic});
    Put(b, inAt + 20 * i + 4, s.inputs[i].index);
  }
  // Names go behind the tables as zero-terminated text, and each record's first word then receives
  // its name's offset.
  for (const auto& [at, text] : names) {
    Put(b, at, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
  }
  Align4(b);
  const uint32_t codeAt = static_cast<uint32_t>(b.size());
  b.insert(b.end(), s.bytecode.begin(), s.bytecode.end());
  // The head is written last because the bytecode's place depends on the length of the names. An
  // empty table gets offset 0.
  const uint32_t head[13] = {s.header, nb, nv, ns, 0, ni, static_cast<uint32_t>(s.bytecode.size()),
                             nb ? cbAt : 0, nv ? varAt : 0, ns ? smpAt : 0, 0, ni ? inAt : 0, codeAt};
  for (int k = 0; k < 13; ++k) Put(b, 4 * k, head[k]);
  return b;
}

int AddShdr(ArchiveWriter& writer, const std::vector<ShdrDesc>& shaders) {
  const int id = writer.AddChunk("SHDR");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(shaders.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < shaders.size(); ++i) {
    slots.push_back(b.Size());
    b.U32(0);
  }
  // Entries first, their blobs after them; blob places are patched in once known.
  struct Pending { size_t word; std::vector<uint8_t> bytes; };
  std::vector<Pending> blobs;
  for (size_t i = 0; i < shaders.size(); ++i) {
    const ShdrDesc& s = shaders[i];
    if (s.absent) continue;
    if (s.furtherBlobs.size() > 4) throw std::invalid_argument("AddShdr: at most four further blobs");
    b.RefAt(slots[i], id, static_cast<uint32_t>(b.Size()));
    b.Str(s.name);
    b.U32(s.kind | (s.versioned ? 0x80000000u : 0));
    for (int t = 0; t < 6; ++t) b.U32(0);
    // Error text takes the place of a stage's blob, and a failure in the other stage drops this
    // one's blob. With only a vertex error, the first word leads to that text and the second stays
    // zero.
    auto stage = [&](const std::vector<uint8_t>& blob, const std::string& error, bool otherFailed) {
      std::vector<uint8_t> bytes;
      if (!error.empty()) {
        bytes.assign(error.begin(), error.end());
        bytes.push_back(0);
      } else if (!otherFailed && !blob.empty()) {
        bytes = blob;
      }
      if (bytes.empty()) {
        b.U32(0);
        return;
      }
      // The position is taken before the zero is written, so it names the word to be filled later.
      blobs.push_back({b.Size(), std::move(bytes)});
      b.U32(0);
    };
    stage(s.vertex, s.vertexError, !s.pixelError.empty());
    stage(s.pixel, s.pixelError, !s.vertexError.empty());
    b.U32(static_cast<uint32_t>(s.attributes.size()));
    for (const std::string& a : s.attributes) b.Str(a);
    if (s.versioned) {
      b.U32(s.version);
      if (s.version >= 1) {
        // All four offset and size pairs are written from version 1 on; a missing or empty blob
        // leaves a pair of zeros, so the layout stays fixed.
        for (size_t k = 0; k < 4; ++k) {
          if (k < s.furtherBlobs.size() && !s.furtherBlobs[k].empty()) {
            blobs.push_back({b.Size(), s.furtherBlobs[k]});
            b.U32(0);
            b.U32(static_cast<uint32_t>(s.furtherBlobs[k].size()));
          } else {
            b.U32(0);
            b.U32(0);
          }
        }
      }
      if (s.version >= 2) b.Zeros(16);
    }
  }
  // Blobs wait until every entry is written, then follow in queue order, each starting at a
  // multiple of 4 within the chunk body.
  for (Pending& p : blobs) {
    while (b.Size() % 4) b.U8(0);
    b.RefAt(p.word, id, static_cast<uint32_t>(b.Size()));
    b.Bytes(p.bytes.data(), p.bytes.size());
  }
  return id;
}

}  // namespace kvarchive
