// The archive writer: chunk bodies, references between chunks and the string pool.
#include "tools/archive/ArchiveWriter.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace kvarchive {

void ChunkBody::U8(uint8_t v) { data_.push_back(v); }
void ChunkBody::U16(uint16_t v) { U8(v & 0xFF); U8(v >> 8); }
// The lowest byte goes first: 0x12345678 is stored as 78 56 34 12. U16 and U64 keep the same
// order.
void ChunkBody::U32(uint32_t v) { for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i))); }
void ChunkBody::U64(uint64_t v) { U32(static_cast<uint32_t>(v)); U32(static_cast<uint32_t>(v >> 32)); }
// Copies the bit pattern of the float; a cast would convert its value to a whole number.
void ChunkBody::F32(float v) { uint32_t u; std::memcpy(&u, &v, 4); U32(u); }
void ChunkBody::Bytes(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + n);
}
void ChunkBody::Zeros(size_t n) { data_.insert(data_.end(), n, 0); }
// Writes a zero word and notes its position, because the address of the text is known only when
// Finish lays out the pool. The position is taken before U32 appends, so it names the zero word
// itself.
void ChunkBody::Str(const std::string& text) { strFixes_.push_back({data_.size(), text}); U32(0); }
// Leaves a zero word that Finish replaces with the file position of bodyPos in the given chunk,
// plus delta. The target chunk may still grow or be moved back by others until then.
void ChunkBody::Ref(int chunkId, uint32_t bodyPos, int32_t delta) {
  refFixes_.push_back({data_.size(), chunkId, bodyPos, delta});
  U32(0);
}
// Overwrites four bytes already written and does not extend the body, so the space must have been
// reserved first.
void ChunkBody::PatchU32(size_t pos, uint32_t v) {
  if (pos + 4 > data_.size()) throw std::out_of_range("ChunkBody::PatchU32 beyond the body");
  for (int i = 0; i < 4; ++i) data_[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t ChunkBody::ReadU32(size_t pos) const {
  if (pos + 4 > data_.size()) throw std::out_of_range("ChunkBody::ReadU32 beyond the body");
  // The top byte is widened to unsigned before the shift, since shifting it by 24 as an int could
  // reach the sign bit.
  return data_[pos] | (data_[pos + 1] << 8) | (data_[pos + 2] << 16) | (uint32_t(data_[pos + 3]) << 24);
}

// Where the GEN8 body holds the room count and, four bytes later, the list of rooms. It depends on
// the version: 7 gives 0x2C and 0x30, and 14 and above give 0x80 and 0x84.
std::pair<uint32_t, uint32_t> RoomOrderOffsets(uint8_t v) {
  if (v < 8) return {0x2C, 0x30};
  if (v < 10) return {0x64, 0x68};
  if (v == 10) return {0x68, 0x6C};
  if (v == 11) return {0x70, 0x74};
  if (v == 12) return {0x78, 0x7C};
  if (v == 13) return {0x7C, 0x80};
  return {0x80, 0x84};
}

// The returned id is the chunk's place in the file order, and references and occurrences use it to
// name the chunk. The tag must have four characters because Finish reckons with a header of
// exactly eight bytes.
int ArchiveWriter::AddChunk(const std::string& tag) {
  if (tag.size() != 4) throw std::invalid_argument("chunk tag must be four characters: " + tag);
  chunks_.push_back(Chunk{tag, {}, false, false, 0, 0});
  return static_cast<int>(chunks_.size() - 1);
}

int ArchiveWriter::AddRawChunk(const std::string& tag, const std::vector<uint8_t>& body) {
  int id = AddChunk(tag);
  Body(id).Bytes(body.data(), body.size());
  return id;
}

// Fixes where the string pool stands among the chunks; its body is filled in by Finish. Without
// this call Finish adds the pool as the last chunk if there are any strings.
int ArchiveWriter::AddStringsChunk() {
  int id = AddChunk("STRG");
  chunks_[id].isStrings = true;
  return id;
}

// Must be called before AddFunc and AddVari, which choose their layouts by the version stored
// here.
int ArchiveWriter::AddGen8(const Gen8Desc& d) {
  version_ = d.version;
  int id = AddChunk("GEN8");
  ChunkBody& b = Body(id);
  auto [countAt, listAt] = RoomOrderOffsets(d.version);
  uint32_t n = static_cast<uint32_t>(d.roomOrder.size());
  // The end of the fixed fields. The conditions build on each other and the last one that holds
  // wins, so version 12 ends at 0x78.
  size_t fixedEnd = 0x3C;
  if (d.version >= 8) fixedEnd = 0x64;
  if (d.version >= 10) fixedEnd = 0x68;
  if (d.version >= 11) fixedEnd = 0x70;
  if (d.version >= 12) fixedEnd = 0x78;
  if (d.version >= 13) fixedEnd = 0x7C;
  if (d.version >= 14) fixedEnd = 0x80;
  // The body must cover the room list too: version 12 with three rooms needs 0x7C + 12 = 0x88,
  // which is beyond 0x78.
  size_t end = std::max<size_t>(fixedEnd, listAt + 4 * n);
  bool speed = d.version >= 14 && d.major >= 2;
  // The game speed lies behind the room list and moves with its length: with two rooms it is at
  // 0xB4 and the body is at least 0xB8 long.
  if (speed) end = std::max<size_t>(end, 0xAC + 4 * n + 4);
  // Written in field order; the room order and game speed are patched in afterwards.
  b.U8(d.debugDisable);
  b.U8(d.version);
  b.Zeros(2 + 4);
  // An empty name is written as a plain zero, not as a reference to an empty string, so it adds
  // nothing to the pool.
  if (d.configName.empty()) b.U32(0); else b.Str(d.configName);
  b.U32(d.nextInstanceId);
  b.U32(d.nextTileId);
  b.U32(d.gameId);
  b.Zeros(16);
  if (d.gameName.empty()) b.U32(0); else b.Str(d.gameName);
  b.U32(d.major);
  b.Zeros(12);
  if (d.version >= 8) {
    b.U32(d.windowWidth);
    b.U32(d.windowHeight);
    b.U32(d.windowFlags);
    b.Zeros(28);
  }
  if (d.version >= 10) { if (d.displayName.empty()) b.U32(0); else b.Str(d.displayName); }
  if (d.version >= 11) b.Zeros(8);
  if (d.version >= 12) b.U64(d.featureMask);
  if (d.version >= 13) b.U32(0);
  if (d.version >= 14) b.U32(0);
  // The patches below throw outside the body, so it is filled up to its full length first.
  if (b.Size() < end) b.Zeros(end - b.Size());
  // A room order placed over fields of the layout (v < 8) must not leave a dangling string fix.
  auto& fixes = b.strFixes_;
  for (size_t i = 0; i < fixes.size();) {
    // Only fixes that overlap the count or the list are dropped. One that ends exactly where the
    // count begins stays: in version 7 the game name at 0x28 ends at 0x2C. After an erase i stays
    // put, because the next fix has moved into its place.
    if (fixes[i].pos + 4 > countAt && fixes[i].pos < listAt + 4 * n) fixes.erase(fixes.begin() + i); else ++i;
  }
  b.PatchU32(countAt, n);
  for (uint32_t i = 0; i < n; ++i) b.PatchU32(listAt + 4 * i, d.roomOrder[i]);
  if (speed) {
    uint32_t u;
    std::memcpy(&u, &d.gameSpeed, 4);
    b.PatchU32(0xAC + 4 * n, u);
  }
  return id;
}

// Writes the options in one of two layouts, a single word of flag bits or separate words at fixed
// places, and then the constants, which are the same in both. The old layout has no place for
// extraFlags, layoutVersion, integerBBoxes, sandboxOff or arrayCopyOnWrite, so they are ignored
// there.
int ArchiveWriter::AddOptn(const OptnDesc& d) {
  int id = AddChunk("OPTN");
  ChunkBody& b = Body(id);
  if (d.newLayout) {
    // The switches can only add bits: one already set in extraFlags stays set even when its switch
    // is off.
    uint32_t flags = d.extraFlags;
    if (d.newAudio) flags |= 1u << 2;
    if (d.showCursor) flags |= 1u << 4;
    if (d.altEnterFullscreen) flags |= 1u << 9;
    if (d.freezeInactive) flags |= 1u << 15;
    if (d.errorsFatal) flags |= 1u << 21;
    if (d.integerBBoxes) flags |= 1u << 27;
    if (d.sandboxOff) flags |= 1u << 28;
    if (d.arrayCopyOnWrite) flags |= 1u << 29;
    b.I32(-1);
    b.I32(d.layoutVersion);
    b.U64(flags);
    b.U32(1);  // scale
    b.U32(d.windowColour);
    // The fields so far take 4 + 4 + 8 + 4 + 4 = 24 bytes; the constants begin at 60.
    b.Zeros(60 - 24);
  } else {
    b.Zeros(140);
    b.PatchU32(8, d.newAudio);
    b.PatchU32(16, d.showCursor);
    b.PatchU32(32, d.windowColour);
    b.PatchU32(60, d.altEnterFullscreen);
    b.PatchU32(88, d.freezeInactive);
    b.PatchU32(128, d.errorsFatal);
  }
  b.U32(static_cast<uint32_t>(d.constants.size()));
  for (auto& [name, value] : d.constants) {
    b.Str(name);
    b.Str(value);
  }
  return id;
}

int ArchiveWriter::AddLang(const LangDesc& d) {
  int id = AddChunk("LANG");
  ChunkBody& b = Body(id);
  b.U32(1);
  // A forced count of 0 or more is written in place of the true one, while the entries that follow
  // stay as they are. A negative value means the true count.
  b.I32(d.forceLanguageCount >= 0 ? d.forceLanguageCount : static_cast<int32_t>(d.languages.size()));
  b.I32(d.forceEntryCount >= 0 ? d.forceEntryCount : static_cast<int32_t>(d.entries.size()));
  for (auto& e : d.entries) b.Str(e);
  for (auto& l : d.languages) {
    b.Str(l.name);
    b.Str(l.region);
    for (size_t i = 0; i < d.entries.size(); ++i) {
      // Each language must have one word per entry, so missing texts become 0 and surplus ones are
      // left out.
      if (i < l.texts.size()) b.Str(l.texts[i]); else b.U32(0);
    }
  }
  return id;
}

// Only records the chain; Finish links it once the chunk positions are known. wordDelta says how
// far behind the occurrence the word to patch lies, and mask which of its bits hold the distance.
void ArchiveWriter::AddChain(const std::vector<Occurrence>& occ, uint32_t wordDelta, uint32_t mask) {
  if (!occ.empty()) chains_.push_back({occ, wordDelta, mask});
}

// Each entry holds the name, the number of uses and the position of the first use; the others are
// found by following the distances stored at the uses themselves. From version 15 on a count leads
// the list and the distance word is at the occurrence itself, otherwise four bytes later.
int ArchiveWriter::AddFunc(const std::vector<RefDesc>& refs) {
  int id = AddChunk("FUNC");
  ChunkBody& b = Body(id);
  bool v15 = version_ >= 15;
  if (v15) b.U32(static_cast<uint32_t>(refs.size()));
  for (auto& r : refs) {
    b.Str(r.name);
    b.U32(static_cast<uint32_t>(r.occurrences.size()));
    if (r.occurrences.empty()) b.U32(0); else b.Ref(r.occurrences[0].chunk, r.occurrences[0].pos);
    AddChain(r.occurrences, v15 ? 0 : 4, 0xFFFFFFFFu);
  }
  if (v15) b.U32(0);  // code-locals list: no entries
  return id;
}

int ArchiveWriter::AddFunc(const std::vector<RefDesc>& refs, const std::vector<CodeLocalsDesc>& codeLocals) {
  int id = AddFunc(refs);
  if (version_ < 15) return id;
  ChunkBody& b = Body(id);
  // This relies on the other AddFunc ending with that empty count. No string or reference fix
  // points at those four bytes, so they can be removed without leaving one behind.
  b.data_.erase(b.data_.end() - 4, b.data_.end());  // the empty list AddFunc wrote
  b.U32(static_cast<uint32_t>(codeLocals.size()));
  for (const CodeLocalsDesc& c : codeLocals) {
    b.U32(static_cast<uint32_t>(c.locals.size()));
    b.Str(c.codeName);
    for (const auto& [slot, name] : c.locals) {
      b.U32(slot);
      b.Str(name);
    }
  }
  return id;
}

// Distances use the low 28 bits of their word from version 15 on and the low 29 before; the bits
// above them are kept. The entries have no count in front of them in either layout.
int ArchiveWriter::AddVari(const std::vector<RefDesc>& refs, uint32_t globals, uint32_t instances,
                           uint32_t maxLocals) {
  int id = AddChunk("VARI");
  ChunkBody& b = Body(id);
  bool v15 = version_ >= 15;
  if (v15) { b.U32(globals); b.U32(instances); b.U32(maxLocals); }
  for (auto& r : refs) {
    b.Str(r.name);
    if (v15) { b.I32(r.instanceKind); b.I32(r.varId); }
    b.U32(static_cast<uint32_t>(r.occurrences.size()));
    if (r.occurrences.empty()) b.U32(0); else b.Ref(r.occurrences[0].chunk, r.occurrences[0].pos);
    AddChain(r.occurrences, 4, v15 ? 0x0FFFFFFFu : 0x1FFFFFFFu);
  }
  return id;
}

int ArchiveWriter::AddIndexList(const std::string& tag, const std::vector<uint32_t>& values) {
  int id = AddChunk(tag);
  Body(id).U32(static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) Body(id).U32(v);
  return id;
}

int ArchiveWriter::AddFeat(const std::vector<std::string>& names) {
  int id = AddChunk("FEAT");
  Body(id).U32(static_cast<uint32_t>(names.size()));
  for (auto& n : names) Body(id).Str(n);
  return id;
}

// The steps depend on each other. All strings must be collected before the pool is written, the
// pool must have its final size before the chunks get their positions, and only then can addresses
// and distances be filled in.
std::vector<uint8_t> ArchiveWriter::Finish() {
  // The string pool, in order of first use.
  std::vector<std::string> pool;
  // Maps each text to its place in the pool, so a string used many times is stored once. Reserved
  // strings come first, whether used or not.
  std::map<std::string, size_t> index;
  for (const std::string& r : reserved_)
    if (index.emplace(r, pool.size()).second) pool.push_back(r);
  for (auto& c : chunks_)
    for (auto& f : c.body.strFixes_)
      if (index.emplace(f.text, pool.size()).second) pool.push_back(f.text);
  int strg = -1;
  for (size_t i = 0; i < chunks_.size(); ++i) if (chunks_[i].isStrings) strg = static_cast<int>(i);
  if (strg < 0 && !pool.empty()) strg = AddStringsChunk();
  if (strg >= 0) {
    ChunkBody& s = chunks_[strg].body;
    // The body starts anew: a count, then a table with one word per string, then the strings.
    s.data_.clear();
    s.U32(static_cast<uint32_t>(pool.size()));
    s.Zeros(4 * pool.size());
  }
  std::vector<uint32_t> stringPos(pool.size());
  if (strg >= 0) {
    ChunkBody& s = chunks_[strg].body;
    for (size_t i = 0; i < pool.size(); ++i) {
      // The position of the length word. A string takes its length, its bytes and a closing zero:
      // a pool of just "ab" has the entry at 8, the text at 12 and ends at 15.
      stringPos[i] = static_cast<uint32_t>(s.Size());
      s.U32(static_cast<uint32_t>(pool[i].size()));
      s.Bytes(pool[i].data(), pool[i].size());
      s.U8(0);
    }
  }
  // Skips the eight bytes of the FORM header. Each chunk has a header of eight more, so the first
  // body begins at 16. The sum is kept in 64 bits so that exceeding the 32-bit positions is
  // noticed.
  uint64_t offset = 8;
  for (auto& c : chunks_) {
    c.bodyOffset = static_cast<uint32_t>(offset + 8);
    offset += 8 + c.body.Size();
  }
  if (offset > 0xFFFFFFFFull) throw std::length_error("archive larger than 4 GB");
  if (strg >= 0) {
    ChunkBody& s = chunks_[strg].body;
    // The table points at the length words, while the references patched below point four bytes
    // further, at the text itself.
    for (size_t i = 0; i < pool.size(); ++i) s.PatchU32(4 + 4 * i, chunks_[strg].bodyOffset + stringPos[i]);
  }
  auto abs = [&](int chunk, uint32_t pos) -> uint32_t { return chunks_.at(chunk).bodyOffset + pos; };
  for (auto& c : chunks_) {
    for (auto& f : c.body.strFixes_) c.body.PatchU32(f.pos, chunks_[strg].bodyOffset + stringPos[index[f.text]] + 4);
    for (auto& f : c.body.refFixes_) c.body.PatchU32(f.pos, abs(f.chunk, f.bodyPos) + f.delta);
  }
  for (auto& ch : chains_) {
    // Each use receives the distance to the next one and the last receives 0. Uses at 100, 148 and
    // 130 get 48, -18 and 0, so they need not be in ascending order.
    for (size_t i = 0; i < ch.occ.size(); ++i) {
      ChunkBody& b = chunks_.at(ch.occ[i].chunk).body;
      uint32_t at = ch.occ[i].pos + ch.wordDelta;
      uint32_t dist = 0;
      if (i + 1 < ch.occ.size()) {
        int64_t d = int64_t(abs(ch.occ[i + 1].chunk, ch.occ[i + 1].pos)) - int64_t(abs(ch.occ[i].chunk, ch.occ[i].pos));
        // The distance is a signed field of the mask's width; one that does not fit would
        // send the loader's walk elsewhere.
        if (ch.mask != 0xFFFFFFFFu) {
          // For the 28-bit mask this is 134217728, so distances from -134217728 to 134217727 fit.
          int64_t half = (int64_t(ch.mask) + 1) / 2;
          if (d < -half || d >= half)
            throw std::length_error("reference occurrences " + std::to_string(d) + " bytes apart do not fit the chain's distance field");
        }
        dist = static_cast<uint32_t>(d);
      }
      uint32_t old = b.ReadU32(at);
      // The old variable layout's distance field takes bit 28, the write-access flag: such a
      // reference cannot be written there.
      if (ch.mask == 0x1FFFFFFFu && (old & 0x10000000u))
        throw std::invalid_argument("a write-access variable reference (chunk offset " + std::to_string(at) +
                                    ") cannot be written in the old variable layout");
      // Bits outside the mask belong to the reference and are kept. A single use has no chain, and
      // its word is left untouched.
      if (ch.occ.size() > 1) b.PatchU32(at, (old & ~ch.mask) | (dist & ch.mask));
    }
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(offset));
  auto put = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  for (char c : {'F', 'O', 'R', 'M'}) out.push_back(static_cast<uint8_t>(c));
  // The size in the header does not count the header's own eight bytes; formDelta_ shifts the
  // written number without changing the data.
  put(static_cast<uint32_t>(static_cast<int64_t>(offset - 8) + formDelta_));
  for (auto& c : chunks_) {
    out.insert(out.end(), c.tag.begin(), c.tag.end());
    // A declared size replaces the true one in the header only; the body is still written in full.
    put(c.hasDeclared ? c.declared : static_cast<uint32_t>(c.body.Size()));
    out.insert(out.end(), c.body.data_.begin(), c.body.data_.end());
  }
  return out;
}

}  // namespace kvarchive
