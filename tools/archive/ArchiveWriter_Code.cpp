// The CODE chunk: bytecode entries of both layouts, with parent entries sharing words.
#include <stdexcept>

#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

// Writes the code entries behind a table of offsets, in one of two layouts. From version 15 the
// words of all owning codes come first and the entries refer back to them; before that, each entry
// carries its words inline. In the newer layout a code with a parent owns no words and points into
// the parent's, so the parent must stand earlier in the vector. wordsPos, when given, receives
// where each code's words start.
int ArchiveWriter::AddCode(const std::vector<CodeDesc>& codes, std::vector<uint32_t>* wordsPos) {
  const int id = AddChunk("CODE");
  ChunkBody& b = Body(id);
  const bool v15 = version_ >= 15;
  const uint32_t n = static_cast<uint32_t>(codes.size());
  b.U32(n);
  const size_t offsets = b.Size();
  b.Zeros(4ull * n);
  std::vector<uint32_t> pos(n, 0);
  if (v15) {
    // The words of every entry that owns some, then the entries.
    for (uint32_t i = 0; i < n; ++i) {
      if (codes[i].parent >= 0) {
        if (static_cast<uint32_t>(codes[i].parent) >= i) throw std::invalid_argument("a parent code must come first");
        pos[i] = pos[static_cast<size_t>(codes[i].parent)] + codes[i].parentOffset;
        continue;
      }
      pos[i] = static_cast<uint32_t>(b.Size());
      for (uint32_t w : codes[i].words) b.U32(w);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const CodeDesc& c = codes[i];
      const uint32_t entry = static_cast<uint32_t>(b.Size());
      b.RefAt(offsets + 4ull * i, id, entry);
      b.Str(c.name);
      uint32_t start = c.parent >= 0 ? pos[static_cast<size_t>(c.parent)] : pos[i];
      uint32_t length = c.parent >= 0 ? static_cast<uint32_t>(codes[static_cast<size_t>(c.parent)].words.size() * 4) - c.parentOffset
                                      : static_cast<uint32_t>(c.words.size() * 4);
      b.U32(length);
      b.U16(c.locals);
      b.U16(static_cast<uint16_t>((c.args & 0x1FFF) | (c.flags << 13)));
      // The start is stored relative to this very word, 12 bytes into the entry after name,
      // length, locals and arguments. Words at 100 and an entry at 300 give 100 - 312 = -212.
      b.I32(static_cast<int32_t>(int64_t(start) - int64_t(entry + 12)));
      b.U32(c.parent >= 0 ? c.parentOffset : 0);
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      const CodeDesc& c = codes[i];
      const uint32_t entry = static_cast<uint32_t>(b.Size());
      b.RefAt(offsets + 4ull * i, id, entry);
      b.Str(c.name);
      b.U32(static_cast<uint32_t>(c.words.size() * 4));
      pos[i] = static_cast<uint32_t>(b.Size());
      for (uint32_t w : c.words) b.U32(w);
    }
  }
  if (wordsPos) *wordsPos = pos;
  return id;
}

}  // namespace kvarchive
