// The chunk pass: pre-scan, the owners' loaders, header, FUNC/VARI patching, link, debug companion.
#include "Files/Run/Run_Load.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>

#include "Files/Run/Run_CommandLine.h"
#include "Host/System/Host_Files.h"
#include "Host/System/Host_System.h"

// Turns a game archive held in one memory image into linked tables. Archive_SetImage installs the
// image, PreScanChunks reads strings, header, variables and newer code, and ProcessChunks reads
// the rest and links names to ids. WalkChunks bounds the chunks and Body the fields inside them,
// and a failed ArchiveStatus ends the walk at once. Names, code words and texture pages are kept
// as pointers into the image, so it must not be resized or moved while they are in use. Several
// readers branch on the header's version, so the header chunk has to come before them.
LoadedArchive g_Archive;

namespace {

// Hooks the runner installs. An optional hook that is unset is passed over; a needed one makes the
// load fail through NeedService.
ArchiveLinkServices s_services;

// The debug companion file and its tables.
struct DebugCompanion {
  // Kept whole, because the offsets in the tables below are offsets into these bytes.
  std::vector<uint8_t> file;
  std::vector<uint32_t> entryOfCode;    // DBGI: code index -> debug-entry index
  std::vector<uint32_t> entryOffsets;   // DBGI: debug-entry index -> offset of its word block
  std::vector<uint32_t> codeTexts;      // SCPT
  uint32_t instanceCount = 0;           // INST
};
DebugCompanion s_debug;
// Set from VARI by the pre-scan, overridden by a compiled game's own counts, and then used by
// ProcessChunks to size the global object.
int s_variGlobalCount = 0, s_variInstanceCount = 0;

// The first letter goes into the lowest byte, which matches a tag read from the archive with U32
// on a little-endian machine: "GEN8" gives 0x384E4547.
uint32_t TagWord(const char* t) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

std::string TagText(uint32_t tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    // Bytes outside printable ASCII become '?', so the tag of a damaged chunk can't put control
    // characters into the log.
    char c = static_cast<char>(tag >> (8 * i));
    s.push_back(c >= 32 && c < 127 ? c : '?');
  }
  return s;
}

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  // Copied instead of read through a cast pointer, because many of the offsets given need not be
  // aligned to 4.
  std::memcpy(&v, p, 4);
  return v;
}
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

ArchiveStatus Fail(const std::string& message, int exitCode = 1) {
  ArchiveStatus s;
  s.ok = false;
  s.exitCode = exitCode;
  s.message = message;
  return s;
}

// Body-relative failure naming chunk, field and the field's archive offset.
ArchiveStatus FieldFail(const char* chunk, const std::string& field, uint64_t archiveOffset, const std::string& why) {
  return Fail(std::string("chunk ") + chunk + ": " + field + " at offset " + Hex(archiveOffset) + " " + why);
}

// Reads inside one chunk body with checks.
struct Body {
  const uint8_t* base;
  uint32_t size;
  // Used for messages only; reads go through base.
  uint32_t archiveOffset;  // of base
  // Not owned: the callers' tag strings must live as long as the Body.
  const char* tag;
  // Computed in 64 bits so that a large count can't wrap. A list of 0x40000000 words is
  // 0x100000000 bytes, which 32-bit arithmetic would turn into 0 and accept.
  bool Has(uint64_t at, uint64_t n) const { return at + n <= size; }
  // Does no check of its own; the caller must have established the range with Has.
  uint32_t Word(uint64_t at) const { return U32(base + at); }
  ArchiveStatus Short(const std::string& field, uint64_t at) const {
    return FieldFail(tag, field, archiveOffset + at, "lies past the end of the chunk (" + std::to_string(size) + " bytes)");
  }
  // A string field: out is null for 0.
  ArchiveStatus Str(const std::string& field, uint64_t at, const char** out) const {
    if (!Has(at, 4)) return Short(field, at);
    uint32_t o = Word(at);
    *out = nullptr;
    // An offset of 0 means no string and is not an error. The caller decides: the header falls
    // back to a default text, while FUNC and VARI refuse a missing name.
    if (o == 0) return {};
    *out = Archive_StringAt(o);
    if (!*out) return FieldFail(tag, field + " (string offset " + Hex(o) + ")", archiveOffset + at, "points outside the archive");
    return {};
  }
};

// Where each VARI name was patched into the bytecode. A compiled game's link starts the name
// tables again after the pre-scan; the bytecode's names are then registered once more and
// their words take the ids the tables now give.
struct VariPatch {
  // Points into the image, like the offsets in at, so an entry is good only for the image it was
  // collected from.
  const char* name;
  int32_t kind;
  int32_t varId;
  std::vector<uint32_t> at;  // archive offsets of the patched words
};
std::vector<VariPatch> s_variPatches;

// Does nothing without a compiled game, since the ids LoadVariableRefs wrote are then still the
// current ones. It replays the recorded offsets because the first patch overwrote the distances
// that chained the occurrences together.
void RelinkVariableRefs() {
  if (!s_services.descriptor || !s_services.variableGlobalRegister) return;
  uint8_t* img = g_Archive.image.data();
  for (const VariPatch& p : s_variPatches) {
    if (p.kind == -7 || p.at.empty()) continue;  // locals keep their slot
    // Must choose the kind the same way as LoadVariableRefs, or a name would be registered under
    // another kind the second time.
    int id = s_services.variableGlobalRegister(p.name, p.varId == -6 ? -6 : p.kind);
    if (id < 0) continue;
    // Keeps the top five bits of the word and replaces the low 27 with the id: 0xA0000010 with id
    // 5 becomes 0xA0000005.
    for (uint32_t at : p.at) PutU32(img + at, (U32(img + at) & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu));
  }
}

// Runs a registered loader; a refusal fails the pass with the loader's reason when it gave one.
ArchiveStatus RunLoader(ArchiveChunkLoader l, const std::string& tag, uint8_t* body, uint32_t len, uint8_t* archive,
                        uint32_t at) {
  // Throws away a reason left from an earlier call, which would otherwise be reported as this
  // loader's.
  Archive_TakeRefusal();
  if (l(body, len, archive)) return {};
  std::string why = Archive_TakeRefusal();
  // The offset given is that of the body, so subtracting 8 names the chunk's header.
  return Fail(why.empty() ? "chunk " + tag + " at offset " + Hex(at - 8) + ": its loader refused it" : why, 1);
}

// The header's fields, read the same way by the pre-scan and the general pass.
ArchiveStatus ReadHeaderFields(const Body& b) {
  GameHeader& h = g_Archive.header;
  // Starts from defaults because the header is read twice, by the pre-scan and by the general
  // pass, and a field its version lacks must not keep an older value.
  h = GameHeader{};
  // Covers the fields up to the major number at 0x2C, so the plain Word reads below need no check
  // of their own. Fields that came with later versions are checked where they are read.
  if (!b.Has(0, 0x30)) return b.Short("header fields", 0);
  h.present = true;
  h.debugDisable = b.base[0];
  h.version = b.base[1];
  const char* s = nullptr;
  if (auto st = b.Str("configuration name", 0x08, &s); !st.ok) return st;
  h.configName = s ? s : "Default";
  if (auto st = b.Str("game name", 0x28, &s); !st.ok) return st;
  h.gameName = s ? s : "";
  h.nextInstanceId = b.Word(0x0C);
  h.nextTileId = b.Word(0x10);
  h.gameId = b.Word(0x14);
  std::memcpy(h.identity, b.base + 0x18, 16);
  h.major = b.Word(0x2C);
  uint8_t v = h.version;
  if (v >= 8) {
    if (!b.Has(0x3C, 12)) return b.Short("window size and flags", 0x3C);
    h.windowWidth = b.Word(0x3C);
    h.windowHeight = b.Word(0x40);
    h.windowFlags = b.Word(0x44);
    // The command line's windowed mode overrides the archive by clearing bit 0.
    if (g_CommandLine.inAWindow) h.windowFlags &= ~1u;
  }
  h.steam = h.windowFlags & (1u << 12);
  h.runnerInterfaceBit = h.windowFlags & (1u << 16);
  if (v >= 10) {
    if (auto st = b.Str("display name", 0x64, &s); !st.ok) return st;
    h.displayName = s ? s : "";
  }
  // An archive before version 12 carries no mask, which counts as having every bit set.
  h.featureMask = ~0ull;
  if (v >= 12) {
    if (!b.Has(0x70, 8)) return b.Short("feature mask", 0x70);
    // The low word comes first: words 1 and 2 give 0x200000001.
    h.featureMask = uint64_t(b.Word(0x70)) | uint64_t(b.Word(0x74)) << 32;
  }
  h.newReferenceLayout = v >= 15;
  h.secondGeneration = h.major >= 2;
  return {};
}

ArchiveStatus ReadIndexList(const Body& b, const char* field, std::vector<uint32_t>& out) {
  out.clear();
  if (!b.Has(0, 4)) return b.Short(field, 0);
  uint32_t n = b.Word(0);
  // The count is checked against the chunk before memory is reserved, so a damaged count fails
  // here and not as a huge allocation.
  if (!b.Has(4, uint64_t(n) * 4)) return b.Short(std::string(field) + " (" + std::to_string(n) + " entries)", 4);
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) out.push_back(b.Word(4 + 4ull * i));
  return {};
}

// Checks an offset list of count entries at body offset at whose targets lie in the image.
ArchiveStatus CheckOffsetList(const Body& b, const char* field, uint32_t* count, uint32_t* listOffset) {
  // Nothing is copied: on success the caller gets the count and the image offset of the first
  // entry, and on failure both outputs stay as they were.
  if (!b.Has(0, 4)) return b.Short(field, 0);
  uint32_t n = b.Word(0);
  if (!b.Has(4, uint64_t(n) * 4)) return b.Short(std::string(field) + " (" + std::to_string(n) + " entries)", 4);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t o = b.Word(4 + 4ull * i);
    // At least four bytes must follow the target, enough for the first word of whatever is stored
    // there.
    if (uint64_t(o) + 4 > g_Archive.image.size())
      return FieldFail(b.tag, std::string(field) + " entry " + std::to_string(i) + " (" + Hex(o) + ")", b.archiveOffset + 4 + 4ull * i,
                       "points outside the archive");
  }
  *count = n;
  *listOffset = b.archiveOffset + 4;
  return {};
}

// Indexed by the five-bit opcode of the old format, so its 32 entries cover each value the mask in
// ConvertCode can give.
const uint8_t kOpcodeMap[32] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};

// Reads every CODE entry into g_Archive.bytecode: the entry inside the image, its name, a
// length that is a multiple of 4 and its words (with the parent offset) inside the image.
ArchiveStatus CollectCodeEntries(const Body& b) {
  if (!b.Has(0, 4)) return b.Short("code count", 0);
  const uint32_t n = b.Word(0);
  if (!b.Has(4, uint64_t(n) * 4)) return b.Short("code offsets (" + std::to_string(n) + ")", 4);
  const std::vector<uint8_t>& img = g_Archive.image;
  const bool v15 = g_Archive.header.version >= 15;
  // Version 15 entries have a 20-byte head with a relative offset to their words. In older ones
  // the words follow directly after the 8-byte name and length.
  const uint64_t head = v15 ? 20 : 8;
  // Filled on the side and moved into g_Archive at the end, so a failure halfway leaves the
  // previous table in place.
  std::vector<ArchiveBytecode> out(n);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string what = "code entry " + std::to_string(i);
    const uint32_t e = b.Word(4 + 4ull * i);
    if (uint64_t(e) + head > img.size()) return FieldFail("CODE", what, b.archiveOffset + 4 + 4ull * i, "points outside the archive");
    ArchiveBytecode& c = out[i];
    c.entryOffset = e;
    if (uint32_t nameAt = U32(&img[e]); nameAt != 0) {
      c.name = Archive_StringAt(nameAt);
      if (!c.name) return FieldFail("CODE", what + " name (string offset " + Hex(nameAt) + ")", e, "points outside the archive");
    }
    const std::string named = what + (c.name ? std::string(" (") + c.name + ")" : std::string());
    const uint32_t length = U32(&img[e + 4]);
    if (length % 4) return FieldFail("CODE", named + " length " + std::to_string(length), e + 4, "is not a multiple of 4");
    int64_t wordsAt = int64_t(e) + 8;
    if (v15) {
      uint16_t locals, argWord;
      std::memcpy(&locals, &img[e + 8], 2);
      std::memcpy(&argWord, &img[e + 10], 2);
      int32_t rel;
      std::memcpy(&rel, &img[e + 12], 4);
      const uint32_t parent = U32(&img[e + 16]);
      c.locals = locals;
      // The low 13 bits are the argument count and the top 3 the flags: 0x2003 gives 3 arguments
      // and flags 1.
      c.args = argWord & 0x1FFF;
      c.flags = argWord >> 13;
      // The relative offset is signed and counts from its own field at e + 12; the parent offset
      // is then added. With e = 1000, rel = -200 and parent = 16 the words start at 828. The sum
      // is kept in 64 signed bits so that a negative result is seen by the range check below.
      wordsAt = int64_t(e) + 12 + rel + int64_t(parent);
      if (parent % 4) return FieldFail("CODE", named + " parent offset " + Hex(parent), e + 16, "is not a multiple of 4");
    }
    // An empty entry keeps null words, which LinkCodeNames and CheckCodeEntries take to mean that
    // there is no bytecode to run.
    if (length == 0) continue;
    // The words are used through a uint32_t pointer, so their start must be a multiple of 4 as
    // well as inside the image.
    if (wordsAt < 0 || wordsAt % 4 || uint64_t(wordsAt) + length > img.size())
      return FieldFail("CODE", named + " words (" + Hex(static_cast<uint64_t>(wordsAt)) + ", " + std::to_string(length) + " bytes)",
                       v15 ? e + 12 : e + 4, "lie outside the archive");
    c.words = reinterpret_cast<const uint32_t*>(&img[static_cast<size_t>(wordsAt)]);
    c.size = length;
  }
  g_Archive.bytecode = std::move(out);
  return {};
}

// The code table the archive's indices run: entry i of the archive meets the module's entry
// of the same name, wherever the module has it, as an archive written for another game lists
// other codes at the same places. A name the module lacks runs the entry's bytecode; with
// none to run, the load stops. An unnamed entry has nothing to compare and keeps the module's
// entry at its place.
std::vector<ArchiveCodeEntry> s_linkedCode;

// Builds the table in a local list and publishes it only when each entry has found something to
// run; a failure leaves s_linkedCode empty.
ArchiveStatus LinkCodeNames() {
  s_linkedCode.clear();
  const ArchiveDescriptorView* d = s_services.descriptor;
  if (!d || !d->codeTable || g_Archive.bytecode.empty()) {
    // With no compiled table or no bytecode there is nothing to match, and the hook is told so
    // with a null table.
    if (s_services.linkCodeTable) s_services.linkCodeTable(nullptr, 0);
    return {};
  }
  const size_t moduleCount = static_cast<size_t>(std::max(d->codeCount, 0));
  std::unordered_map<std::string_view, size_t> byName;
  // Runs backwards so that a lower index overwrites a higher one: if entries 2 and 5 share a name,
  // 2 is what the map ends with.
  for (size_t i = moduleCount; i-- > 0;)
    if (d->codeTable[i].name) byName[d->codeTable[i].name] = i;  // the first of a name wins
  // The larger of the two counts, so compiled entries past the end of the archive's list keep
  // their places.
  const size_t n = std::max(moduleCount, g_Archive.bytecode.size());
  std::vector<ArchiveCodeEntry> linked(n, ArchiveCodeEntry{nullptr, nullptr, nullptr});
  for (size_t i = 0; i < n; ++i) {
    const ArchiveCodeEntry* own = i < moduleCount ? &d->codeTable[i] : nullptr;
    const ArchiveBytecode* c = i < g_Archive.bytecode.size() ? &g_Archive.bytecode[i] : nullptr;
    if (!c || !c->name || !*c->name || (own && own->name && std::strcmp(own->name, c->name) == 0)) {
      // An unnamed archive entry beyond the compiled table has no own entry to take and stays all
      // null.
      if (own) linked[i] = *own;
      continue;
    }
    if (auto it = byName.find(c->name); it != byName.end()) {
      linked[i] = d->codeTable[it->second];
      continue;
    }
    if (c->words) {
      // Carries the name but no function, which is how CheckCodeEntries knows that the bytecode at
      // this index will run.
      linked[i] = ArchiveCodeEntry{c->name, nullptr, nullptr};
      continue;
    }
    const std::string ownName = own ? (own->name ? "is " + std::string(own->name) : std::string("has no name"))
                                    : std::string("does not exist (it has ") + std::to_string(moduleCount) + " entries)";
    return Fail("chunk CODE: code entry " + std::to_string(i) + " of archive " + g_Archive.path + " is " + c->name +
                    ", a name the linked game does not have (its entry " + std::to_string(i) + " " + ownName +
                    "), and the entry carries no bytecode to run instead",
                1);
  }
  s_linkedCode = std::move(linked);
  // The hook gets a pointer to the storage of s_linkedCode, so that vector must outlive the use of
  // the table and not grow afterwards.
  if (s_services.linkCodeTable) s_services.linkCodeTable(s_linkedCode.data(), static_cast<int>(s_linkedCode.size()));
  return {};
}

// Every entry that can run (no compiled function at its index) passes the bytecode check.
ArchiveStatus CheckCodeEntries() {
  if (!s_services.checkBytecode) return {};
  for (size_t i = 0; i < g_Archive.bytecode.size(); ++i) {
    const ArchiveBytecode& c = g_Archive.bytecode[i];
    if (!c.words) continue;
    // An entry with a compiled function runs that function, so its bytecode is not checked.
    if (i < s_linkedCode.size() && s_linkedCode[i].function) continue;
    std::string why = s_services.checkBytecode(c.words, c.size, static_cast<int32_t>(g_Archive.stringCount));
    if (!why.empty())
      return Fail("chunk CODE: code " + std::string(c.name ? c.name : "<unnamed>") + " (entry " + std::to_string(i) +
                      " at " + Hex(c.entryOffset) + "): " + why,
                  1);
  }
  return {};
}

// Old-format bytecode is rewritten to the current opcode numbering in place.
ArchiveStatus ConvertCode(const Body& b) {
  if (!b.Has(0, 4)) return b.Short("code count", 0);
  uint32_t n = b.Word(0);
  if (!b.Has(4, uint64_t(n) * 4)) return b.Short("code offsets (" + std::to_string(n) + ")", 4);
  if (g_Archive.header.version >= 15) return {};  // the words need no rewriting
  std::vector<uint8_t>& img = g_Archive.image;
  // Entries that share words must not rewrite them twice (a second pass changes the
  // comparison kinds); each instruction word is converted once.
  std::vector<bool> converted(img.size());
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t e = b.Word(4 + 4ull * i);
    if (uint64_t(e) + 8 > img.size()) return FieldFail("CODE", "code entry " + std::to_string(i), b.archiveOffset + 4 + 4ull * i, "points outside the archive");
    uint32_t length = U32(&img[e + 4]);
    uint64_t start = uint64_t(e) + 8;
    if (start + length > img.size())
      return FieldFail("CODE", "code entry " + std::to_string(i) + " length " + std::to_string(length), e + 4, "runs past the end of the archive");
    uint64_t pos = 0;
    while (pos + 4 <= length) {
      // Each step reads one instruction word, rewrites it if needed and then steps over its
      // operand.
      uint8_t* wp = &img[start + pos];
      // The step below uses w as it was read. On a second visit that is the converted word, which
      // works because the rewrite touches only bits 24 to 28 and 8 to 15, not the operand flag in
      // bit 30 or the type in bits 16 to 19.
      uint32_t w = U32(wp);
      if (!converted[start + pos]) {
        converted[start + pos] = true;
        uint32_t o = (w >> 24) & 0x1F;
        uint32_t op = kOpcodeMap[o];
        // The three bits above the opcode stay as they are, the operand flag among them.
        uint32_t nw = (w & ~(0x1Fu << 24)) | (op << 24);
        // Several old opcodes merge into 21, so what told them apart moves into bits 8 to 15. A
        // top byte of 0x12 gives 0x12 - 16 = 2 there. Converting twice would compute this from the
        // new opcode, which is why converted words are marked.
        if (op == 21) nw = (nw & ~0xFF00u) | ((((w >> 24) - 16) & 0xFF) << 8);
        PutU32(wp, nw);
      }
      pos += 4;
      if (w & (1u << 30)) {
        uint32_t type = (w >> 16) & 0xF;
        // The operand's size depends on its type: 8 bytes for types 0 and 3, 4 for 1, 2 and 4 to
        // 6, none for the others. A wrong size here would make the loop take operand bytes for an
        // instruction.
        if (type == 0 || type == 3) pos += 8;
        else if (type == 1 || type == 2 || (type >= 4 && type <= 6)) pos += 4;
      }
    }
  }
  return {};
}

// Chunks that ProcessChunks accepts without doing anything; STRG and VARI among them were already
// read by the pre-scan.
const char* kNothingTags[] = {"EXTN", "STRG", "VARI", "DAFL", "HELP", "RASP", "PSPS", "STAT"};
// Chunks that are known but need a registered loader. Without one they are logged and skipped,
// while a tag that is in no list and has no loader makes the load fail as unknown.
const char* kOwnedTags[] = {"OPTN", "LANG", "SOND", "AUDO", "AGRP", "SPRT", "BGND", "FONT", "PATH", "SCPT", "TMLN", "OBJT", "ROOM",
                            "SHDR", "TXTR", "TGIN", "EMBI", "PSEM", "PSYS", "SEQN", "ACRV", "FEDS", "TAGS"};

bool IsOneOf(uint32_t tag, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) if (TagWord(list[i]) == tag) return true;
  return false;
}

bool IsHeaderTag(uint32_t tag) { return tag == TagWord("GEN8") || tag == TagWord("GEN7") || tag == TagWord("GENL"); }

// Walks the chunk headers; calls visit(tag, body, size, bodyOffset) for each.
template <class F>
ArchiveStatus WalkChunks(uint8_t* archive, uint32_t size, F visit) {
  // Skips the FORM tag and its size word.
  uint64_t off = 8;
  while (off < size) {
    if (off + 8 > size) return Fail("chunk header at offset " + Hex(off) + " is cut off by the end of the archive (" + std::to_string(size) + " bytes)");
    uint32_t tag = U32(archive + off), len = U32(archive + off + 4);
    // Written as a subtraction from the space left; the check above guarantees at least 8 bytes,
    // so it can't go below zero.
    if (uint64_t(len) > size - off - 8)
      return Fail("chunk " + TagText(tag) + ": body size " + std::to_string(len) + " at offset " + Hex(off + 4) +
                  " runs past the end of the archive (" + std::to_string(size) + " bytes)");
    if (auto st = visit(tag, archive + off + 8, len, static_cast<uint32_t>(off + 8)); !st.ok) return st;
    // Chunks lie back to back with no padding added, so one wrong size would shift every header
    // after it.
    off += 8 + uint64_t(len);
  }
  return {};
}

ArchiveStatus NeedService(bool present, const char* what, const char* chunk) {
  if (present) return {};
  return Fail(std::string("chunk ") + chunk + ": cannot link, the runner has not installed " + what);
}

ArchiveStatus LinkDescriptorVariablesBefore() {
  const ArchiveDescriptorView* d = s_services.descriptor;
  if (!d) return {};
  // A compiled game can't be linked without these tables, so their absence is an error and not a
  // step to leave out.
  if (auto st = NeedService(s_services.variableInitNameTables && s_services.variableGlobalRegister, "the variable tables", "(compiled game)"); !st.ok) return st;
  // A count of at least 1 from the compiled game wins; otherwise the count VARI gave the pre-scan
  // is used.
  int globals = d->globalCount >= 1 ? d->globalCount : s_variGlobalCount;
  int instances = d->instanceCount >= 1 ? d->instanceCount : s_variInstanceCount;
  s_variGlobalCount = globals;
  s_variInstanceCount = instances;
  // Starts the name tables afresh, which makes the ids already patched into the bytecode stale
  // until RelinkVariableRefs has run.
  s_services.variableInitNameTables(globals, instances, 0);
  // Stops at the first null reference or after globals entries, whichever comes first.
  for (int i = 0; d->variableRefs && i < globals && d->variableRefs[i]; ++i) {
    ArchiveNameRef& r = *d->variableRefs[i];
    if (!r.name) return Fail("compiled game: global variable reference " + std::to_string(i) + " has no name");
    // The id is written into the compiled game's own reference.
    r.id = s_services.variableGlobalRegister(r.name, 1);
    if (s_services.variableGlobalAddToList) s_services.variableGlobalAddToList(r.name, r.id);
  }
  return {};
}

ArchiveStatus LinkDescriptorAfter() {
  const ArchiveDescriptorView* d = s_services.descriptor;
  if (!d) return {};
  if (auto st = NeedService(s_services.variableGlobalFindOrAdd && s_services.variableAddName && s_services.variableSetInstanceName &&
                            s_services.functionFind, "the variable and function tables", "(compiled game)"); !st.ok) return st;
  for (ArchiveNameRef** r = d->variableRefs; r && *r; ++r) {
    ArchiveNameRef& e = **r;
    if (!e.name) return Fail("compiled game: a variable reference has no name");
    // Ids from 100000 up are instance variables and keep their id, with the name recorded under
    // the id less 100000: 100007 names slot 7. Lower ids are looked up again by name.
    if (e.id < 100000) {
      e.id = s_services.variableGlobalFindOrAdd(e.name);
    } else {
      s_services.variableSetInstanceName(e.id - 100000, e.name);
      s_services.variableAddName(e.name, e.id);
    }
  }
  for (ArchiveNameRef** r = d->functionRefs; r && *r; ++r) {
    if (!(*r)->name) return Fail("compiled game: a function reference has no name");
    (*r)->id = s_services.functionFind((*r)->name);
  }
  for (int i = 0; d->codeTable && i < d->codeCount; ++i) {
    ArchiveCodeEntry& c = d->codeTable[i];
    if (!c.ref || !c.name) continue;
    int id = s_services.functionFind(c.name);
    // A name that isn't found leaves the id that the reference already had.
    if (id > 0) c.ref->id = id;
  }
  return {};
}

}  // namespace

void Archive_SetLinkServices(const ArchiveLinkServices& services) { s_services = services; }
const ArchiveLinkServices& Archive_GetLinkServices() { return s_services; }

// Takes the image by value and moves it in, so the caller can hand it over without a copy. The
// tables of the previous archive are reset here; PreScanChunks and then LoadGameData have to fill
// them again.
void Archive_SetImage(std::vector<uint8_t> image, const std::string& path) {
  // Tables pointing into the image being replaced (the language texts) let go of it.
  Archive_ReleaseImage(false);
  g_Archive = LoadedArchive{};
  s_linkedCode.clear();
  g_Archive.image = std::move(image);
  g_Archive.path = path;
}

// Goes further than Archive_SetImage: the debug companion, the variable counts and the recorded
// patches go as well.
void UnloadGameData() {
  g_Archive = LoadedArchive{};
  s_linkedCode.clear();
  s_debug = DebugCompanion{};
  Archive_ReleaseImage(true);
  s_variGlobalCount = s_variInstanceCount = 0;
  s_variPatches.clear();
}

void Archive_DropDebugCompanion() { s_debug = DebugCompanion{}; }

ArchiveStatus Archive_LoadDebugCompanion(const std::string& path) {
  // Parsed into a local and moved to s_debug at the end, so a refused file leaves an earlier
  // companion in use.
  DebugCompanion d;
  std::string err;
  std::error_code sizeError;
  // Asked before reading, so an oversized file is not pulled into memory. An error from the query
  // itself is left for the read to report.
  if (uint64_t bytes = std::filesystem::file_size(path, sizeError); !sizeError && bytes > 0xFFFFFFFFull)
    return Fail("debug file " + path + ": larger than 4 GB; ignored");
  if (!Host_ReadWholeFile(path, d.file, &err)) return Fail("debug file " + err);
  const std::vector<uint8_t>& f = d.file;
  // The size word at offset 4 doesn't count the 8 header bytes: a file of 108 bytes must say 100.
  if (f.size() < 8 || f.size() > 0xFFFFFFFFull || uint64_t(U32(&f[4])) + 8 != f.size())
    return Fail("debug file " + path + ": its size does not match its header; ignored");
  // WalkChunks wants a writable pointer and the file is held const here, so the walk goes over a
  // copy.
  std::vector<uint8_t> copy = f;
  auto st = WalkChunks(copy.data(), static_cast<uint32_t>(copy.size()), [&](uint32_t tag, uint8_t* body, uint32_t len, uint32_t at) -> ArchiveStatus {
    std::string t = TagText(tag);
    Archive_Log(ArchiveConsole::Startup, "Process Chunk: %s   %d\n", t.c_str(), static_cast<int>(len));
    Body b{body, len, at, nullptr};
    b.tag = t.c_str();
    if (tag == TagWord("DBGI")) {
      if (auto s = ReadIndexList(b, "debug-entry indexes", d.entryOfCode); !s.ok) return s;
      // The chunk holds two lists back to back. With 3 entries in the first, the second starts at
      // 4 + 12 = 16. The subtraction can't wrap, because ReadIndexList has just checked that the
      // first list fits.
      Body rest{body + 4 + 4ull * d.entryOfCode.size(), static_cast<uint32_t>(len - 4 - 4ull * d.entryOfCode.size()),
                static_cast<uint32_t>(at + 4 + 4ull * d.entryOfCode.size()), b.tag};
      return ReadIndexList(rest, "debug word block offsets", d.entryOffsets);
    }
    if (tag == TagWord("SCPT")) return ReadIndexList(b, "code text offsets", d.codeTexts);
    if (tag == TagWord("INST")) {
      if (!b.Has(0, 4)) return b.Short("instance count", 0);
      d.instanceCount = b.Word(0);
    }
    return {};
  });
  if (!st.ok) return Fail("debug file " + path + ": " + st.message + "; ignored");
  s_debug = std::move(d);
  return {};
}

// Goes from code index to debug entry to offset and answers null at the first step that leads
// nowhere, including when no companion is loaded.
const uint32_t* GetCodeEntryData(int codeIndex) {
  if (codeIndex < 0 || static_cast<size_t>(codeIndex) >= s_debug.entryOfCode.size()) return nullptr;
  uint32_t entry = s_debug.entryOfCode[codeIndex];
  if (entry >= s_debug.entryOffsets.size()) return nullptr;
  uint32_t off = s_debug.entryOffsets[entry];
  const std::vector<uint8_t>& f = s_debug.file;
  // The offset must be aligned because the block is returned as a word pointer.
  if (off == 0 || off % 4 != 0 || uint64_t(off) + 4 > f.size()) return nullptr;
  // The first word counts the words that follow it: a count of 3 needs 16 bytes.
  if (uint64_t(off) + 4 + 4ull * U32(&f[off]) > f.size()) return nullptr;
  return reinterpret_cast<const uint32_t*>(&f[off]);
}

const char* Archive_DebugText(uint32_t off) {
  const std::vector<uint8_t>& f = s_debug.file;
  if (off < 4 || uint64_t(off) > f.size()) return nullptr;
  // The text's length is stored in the four bytes before it. For offset 100 and length 5, byte 105
  // must exist and be zero, which makes the result a proper C string.
  uint64_t end = uint64_t(off) + U32(&f[off - 4]);
  if (end >= f.size() || f[end] != 0) return nullptr;
  return reinterpret_cast<const char*>(&f[off]);
}

// Answers 0 for an unknown code; Archive_DebugText turns offsets below 4 into null, so the result
// can be passed straight on.
uint32_t Archive_DebugCodeTextOffset(int codeIndex) {
  if (codeIndex < 0 || static_cast<size_t>(codeIndex) >= s_debug.codeTexts.size()) return 0;
  return s_debug.codeTexts[codeIndex];
}

// The archive's length disagrees with the size its FORM header gives: says which and, for a
// file cut short, the first chunk the cut runs through.
static std::string DescribeSizeMismatch(const uint8_t* archive, uint32_t size, uint32_t form) {
  // The FORM size leaves out its own 8-byte header.
  const uint64_t told = uint64_t(form) + 8;
  std::string text = "The game archive holds " + std::to_string(size) + " bytes but its FORM header at offset 0x4 says " +
                     std::to_string(told) + ": ";
  if (told < size) return text + "there are " + std::to_string(size - told) + " bytes after its end at offset " + Hex(told);
  text += "the file is cut short";
  // Follows the chunk sizes by itself because it has to describe the first chunk that doesn't fit,
  // where WalkChunks would just fail.
  for (uint64_t off = 8; off < size;) {
    if (off + 8 > size) return text + ", inside the chunk header at offset " + Hex(off);
    const uint32_t tag = U32(archive + off), len = U32(archive + off + 4);
    if (uint64_t(len) > size - off - 8)
      return text + " inside chunk " + TagText(tag) + " at offset " + Hex(off) + " (" + std::to_string(len) +
             " bytes, of which " + std::to_string(size - off - 8) + " are present)";
    off += 8 + uint64_t(len);
  }
  // Reached when the cut falls exactly between two chunks.
  return text + ", after its last whole chunk at offset " + Hex(size);
}

// Every read is checked against the loaded image and references are patched through the
// pointer given: the two must be the same block.
static ArchiveStatus CheckIsLoadedImage(const uint8_t* archive, uint32_t size) {
  // A null archive passes: PreScanChunks has refused it before this call, and ProcessChunks does
  // so after its first link steps.
  if (archive && (archive != g_Archive.image.data() || size != g_Archive.image.size()))
    return Fail("the archive passed (" + std::to_string(size) + " bytes) is not the loaded game archive image (" +
                    std::to_string(g_Archive.image.size()) + " bytes): load it with Archive_SetImage first",
                1);
  return {};
}

// Visits the chunks in archive order and reads what the later pass depends on: string list,
// header, variable references and newer bytecode. It also calls the loaders registered for this
// pass, and chunks without one are left for ProcessChunks.
ArchiveStatus PreScanChunks(uint8_t* archive, uint32_t size) {
  if (!archive || size < 8) return Fail("Game archive too small: " + std::to_string(size) + " bytes", 1);
  if (auto st = CheckIsLoadedImage(archive, size); !st.ok) return st;
  uint32_t form = U32(archive + 4);
  if (uint64_t(form) != uint64_t(size) - 8) return Fail(DescribeSizeMismatch(archive, size, form), 1);
  return WalkChunks(archive, size, [&](uint32_t tag, uint8_t* body, uint32_t len, uint32_t at) -> ArchiveStatus {
    if (len == 0) return {};
    std::string t = TagText(tag);
    Body b{body, len, at, nullptr};
    b.tag = t.c_str();
    if (tag == TagWord("STRG")) {
      Archive_Log(ArchiveConsole::Startup, "ID_STRG\n");
      return CheckOffsetList(b, "string offsets", &g_Archive.stringCount, &g_Archive.stringListOffset);
    }
    if (tag == TagWord("CODE")) {
      Archive_Log(ArchiveConsole::Startup, "Code_Load()\n");
      g_Archive.hasCode = true;
      // With compiled code the bytecode is neither collected nor linked; hasCode still records
      // that the chunk was there.
      if (s_services.compiledCode) return {};
      if (auto st = CheckOffsetList(b, "code entry offsets", &g_Archive.codeCount, &g_Archive.codeListOffset); !st.ok) return st;
      if (g_Archive.header.version < 15) return {};  // read after the renumbering of the chunk pass
      if (auto st = CollectCodeEntries(b); !st.ok) return st;
      if (auto st = LinkCodeNames(); !st.ok) return st;
      // Comes after LinkCodeNames, so the linked table is in place when the bytecode is installed.
      if (s_services.installBytecode) s_services.installBytecode();
      return {};
    }
    if (tag == TagWord("VARI")) {
      Archive_Log(ArchiveConsole::Startup, "VARI_Load()\n");
      // Patches the variable ids into the code words in the image now; the chunk pass later leaves
      // VARI alone.
      if (auto st = LoadVariableRefs(body, len, archive); !st.ok) return st;
      g_Archive.variChunkOffset = at;
      g_Archive.variWords = len / 4;
      return {};
    }
    if (IsHeaderTag(tag)) {
      Archive_Log(ArchiveConsole::Startup, "Get Header Information\n");
      if (auto st = ReadHeaderFields(b); !st.ok) return st;
      Archive_Log(ArchiveConsole::Startup, "InitTQLFunctions\n");
      // The builtins are registered as soon as the header is known, so that their names can be
      // found when the chunk pass resolves FUNC.
      if (s_services.registerBuiltins) s_services.registerBuiltins();
      return {};
    }
    if (ArchiveChunkLoader l = Archive_FindChunkLoader(tag, ArchivePass::PreScan)) {
      return RunLoader(l, t, body, len, archive, at);
    }
    return {};
  });
}

ArchiveStatus LoadGeneralInfo(const uint8_t* header, uint32_t size) {
  // A header outside the loaded image gets offset 0, which affects only the places named in
  // messages.
  Body b{header, size, static_cast<uint32_t>(Archive_InImage(header, 0) ? header - g_Archive.image.data() : 0), "GEN8"};
  if (auto st = ReadHeaderFields(b); !st.ok) return st;
  const GameHeader& h = g_Archive.header;
  const uint8_t v = h.version;
  uint32_t countAt, listAt;
  // The room order sits behind the fields a version added, so its place moves with the version.
  // Version 12 puts an 8-byte feature mask at 0x70, and the count follows at 0x78.
  if (v < 8) { countAt = 0x2C; listAt = 0x30; }
  else if (v < 10) { countAt = 0x64; listAt = 0x68; }
  else if (v == 10) { countAt = 0x68; listAt = 0x6C; }
  else if (v == 11) { countAt = 0x70; listAt = 0x74; }
  else if (v == 12) { countAt = 0x78; listAt = 0x7C; }
  else if (v == 13) { countAt = 0x7C; listAt = 0x80; }
  else { countAt = 0x80; listAt = 0x84; }
  if (!b.Has(countAt, 4)) return b.Short("room order count", countAt);
  uint32_t n = b.Word(countAt);
  if (!b.Has(listAt, uint64_t(n) * 4)) return b.Short("room order (" + std::to_string(n) + " rooms)", listAt);
  g_Archive.roomOrder.assign(n, 0);
  for (uint32_t i = 0; i < n; ++i) g_Archive.roomOrder[i] = b.Word(listAt + 4ull * i);
  g_Archive.hasGameSpeed = false;
  if (v >= 14 && h.major >= 2) {
    // Lies a fixed 40 bytes behind the room list, which starts at 0x84 in these versions. With 10
    // rooms that is 0xAC + 40 = 0xD4.
    uint64_t at = 0xAC + 4ull * n;
    if (!b.Has(at, 4)) return b.Short("game speed", at);
    uint32_t bits = b.Word(at);
    // The bits are copied as they are, not converted as a number.
    std::memcpy(&g_Archive.gameSpeed, &bits, 4);
    g_Archive.hasGameSpeed = true;
  }
  return {};
}

// FUNC's code-locals list (v >= 15): the local names of each code, kept for messages.
static ArchiveStatus LoadCodeLocals(const Body& b, uint64_t at) {
  g_Archive.codeLocals.clear();
  // A chunk that ends exactly after the function entries has no list, which is fine; a few stray
  // bytes count as a cut-off list and fail.
  if (at == b.size) return {};  // no list
  if (!b.Has(at, 4)) return b.Short("code-locals count", at);
  const uint32_t codes = b.Word(at);
  at += 4;
  // The number of codes is not checked up front. Each round must find its 8 bytes, so a count that
  // is too large stops at the end of the chunk.
  for (uint32_t i = 0; i < codes; ++i) {
    if (!b.Has(at, 8)) return b.Short("code-locals entry " + std::to_string(i), at);
    const uint32_t n = b.Word(at);
    ArchiveCodeLocals c;
    if (auto st = b.Str("code-locals code name", at + 4, &c.codeName); !st.ok) return st;
    at += 8;
    if (!b.Has(at, uint64_t(n) * 8)) return b.Short("locals of code-locals entry " + std::to_string(i), at);
    // at moves on with each local, so after the loop it stands on the next code's entry.
    for (uint32_t k = 0; k < n; ++k, at += 8) {
      const char* name = nullptr;
      if (auto st = b.Str("local name", at + 4, &name); !st.ok) return st;
      c.locals.push_back({b.Word(at), name ? name : ""});
    }
    g_Archive.codeLocals.push_back(std::move(c));
  }
  return {};
}

ArchiveStatus LoadFunctionRefs(const uint8_t* body, uint32_t size, uint8_t* archive) {
  Body b{body, size, static_cast<uint32_t>(body - archive), "FUNC"};
  bool v15 = g_Archive.header.version >= 15;
  // Version 15 has a count word, then 12-byte entries, then the locals list. Older chunks are
  // nothing but entries, so the count comes from the size.
  uint64_t count, first;
  if (v15) {
    if (!b.Has(0, 4)) return b.Short("function count", 0);
    count = b.Word(0);
    first = 4;
    if (!b.Has(4, count * 12)) return b.Short("function entries (" + std::to_string(count) + ")", 4);
  } else {
    count = size / 12;
    first = 0;
  }
  // Asked for only when there are entries, so an archive with no function references loads without
  // a function table.
  if (count && !s_services.functionFind) return NeedService(false, "the function table", "FUNC");
  uint64_t imageSize = g_Archive.image.size();
  uint64_t totalOccurrences = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t e = first + 12 * i;
    const char* name = nullptr;
    if (auto st = b.Str("function name", e, &name); !st.ok) return st;
    if (!name) return FieldFail("FUNC", "function name", b.archiveOffset + e, "is missing");
    int id = s_services.functionFind(name);
    if (id < 0) return Fail(std::string("Error on load\nUnable to find function ") + name + "\n", 1);
    uint32_t occ = b.Word(e + 4);
    uint32_t off = b.Word(e + 8);
    if (occ > imageSize / 4) return FieldFail("FUNC", std::string("occurrence count of ") + name, b.archiveOffset + e + 4, "is larger than the archive can hold");
    // Every occurrence is a word of its own: chains that revisit words could otherwise make
    // the walk as long as entries times archive size.
    totalOccurrences += occ;
    if (totalOccurrences > imageSize / 4)
      return FieldFail("FUNC", std::string("occurrence count of ") + name, b.archiveOffset + e + 4,
                       "brings the chunk's occurrences to more than the archive has words");
    for (uint32_t k = 0; k < occ; ++k) {
      // Before version 15 an occurrence points at the instruction, whose operand lies 4 bytes on;
      // from 15 it points at the operand itself.
      uint64_t at = uint64_t(off) + (v15 ? 0 : 4);
      // Positions below 8 are refused so that a patch can't overwrite the FORM header.
      if (at < 8 || at + 4 > imageSize)
        return FieldFail("FUNC", std::string("occurrence ") + std::to_string(k) + " of " + name + " (" + Hex(at) + ")", b.archiveOffset + e + 8,
                         "points outside the archive");
      // Until it is patched, the word holds the distance to the next occurrence, so it has to be
      // read first. From 1000 with a distance of 40 the next one is at 1040. The 32-bit sum wraps,
      // which lets a distance such as 0xFFFFFFF8 step back by 8.
      uint32_t old = U32(archive + at);
      PutU32(archive + at, static_cast<uint32_t>(id));
      off += old;
    }
  }
  if (v15) return LoadCodeLocals(b, first + 12 * count);
  return {};
}

ArchiveStatus LoadVariableRefs(const uint8_t* body, uint32_t size, uint8_t* archive) {
  Body b{body, size, static_cast<uint32_t>(body - archive), "VARI"};
  s_variPatches.clear();
  // Too small for the 12-byte counts and one 20-byte entry, so it is taken as no variables and the
  // name tables are set up empty.
  if (size < 32) {
    if (s_services.variableInitNameTables) s_services.variableInitNameTables(0, 0, 0);
    return {};
  }
  bool v15 = g_Archive.header.version >= 15;
  if (v15) {
    if (auto st = NeedService(s_services.variableInitNameTables && s_services.variableGlobalRegister, "the variable tables", "VARI"); !st.ok) return st;
    // The counts size the name tables and the global object: an archive cannot declare more
    // variables than it has words.
    const char* countNames[3] = {"global variable count", "instance variable count", "maximum locals"};
    for (int i = 0; i < 3; ++i) {
      uint32_t c = b.Word(4ull * i);
      if (c > g_Archive.image.size() / 4 || c > 0x7FFFFFFFu)
        return FieldFail("VARI", std::string(countNames[i]) + " " + std::to_string(static_cast<int32_t>(c)), b.archiveOffset + 4ull * i,
                         "is negative or larger than the archive can hold");
    }
    int globals = static_cast<int>(b.Word(0));
    int instances = static_cast<int>(b.Word(4));
    if (instances == 0) instances = 2;
    s_variGlobalCount = globals;
    s_variInstanceCount = instances;
    // The middle argument is the number of entries that fit: a chunk of 12 + 5 * 20 = 112 bytes
    // gives 119 / 20 = 5.
    s_services.variableInitNameTables(globals, static_cast<int>((uint64_t(size) + 7) / 20), static_cast<int>(b.Word(8)));
    g_Archive.maxLocals = b.Word(8);
  } else {
    if (auto st = NeedService(s_services.variableGlobalFindOrAdd != nullptr, "the variable tables", "VARI"); !st.ok) return st;
  }
  uint64_t imageSize = g_Archive.image.size();
  uint64_t totalOccurrences = 0;
  uint64_t stride = v15 ? 20 : 12;
  uint32_t distMask = v15 ? 0x0FFFFFFFu : 0x1FFFFFFFu;
  int distBits = v15 ? 28 : 29;
  for (uint64_t e = v15 ? 12 : 0; e + stride <= size; e += stride) {
    uint32_t nameOff = b.Word(e);
    // In the newer layout a zero name ends the table early; in the older one it is refused as a
    // missing name.
    if (v15 && nameOff == 0) break;
    const char* name = nullptr;
    if (auto st = b.Str("variable name", e, &name); !st.ok) return st;
    if (!name) return FieldFail("VARI", "variable name", b.archiveOffset + e, "is missing");
    int id;
    uint32_t occ, off;
    if (v15) {
      int32_t kind = static_cast<int32_t>(b.Word(e + 4));
      int32_t varId = static_cast<int32_t>(b.Word(e + 8));
      // A local's id is its slot in the code's locals.
      id = kind == -7 ? varId : s_services.variableGlobalRegister(name, varId == -6 ? -6 : kind);
      occ = b.Word(e + 12);
      off = b.Word(e + 16);
    } else {
      id = s_services.variableGlobalFindOrAdd(name);
      occ = b.Word(e + 4);
      off = b.Word(e + 8);
    }
    // A negative id would corrupt the flag bits when merged into the words below, so the load
    // stops first.
    if (id < 0) return Fail(std::string("Error on load\nUnable to find variable ") + name + "\n", 1);
    // Recorded before the chain is walked, as the walk destroys the distances and
    // RelinkVariableRefs needs the positions. The patch reference stays valid because nothing else
    // is added to the list during this entry.
    s_variPatches.push_back({name, v15 ? static_cast<int32_t>(b.Word(e + 4)) : 0, v15 ? static_cast<int32_t>(b.Word(e + 8)) : 0, {}});
    VariPatch& patch = s_variPatches.back();
    if (occ > imageSize / 4) return FieldFail("VARI", std::string("occurrence count of ") + name, b.archiveOffset + e + (v15 ? 12 : 4), "is larger than the archive can hold");
    // Bounds the walk for the chunk as a whole: chains that revisit the same words could each pass
    // the single check and still add up to a very long loop.
    totalOccurrences += occ;
    if (totalOccurrences > imageSize / 4)
      return FieldFail("VARI", std::string("occurrence count of ") + name, b.archiveOffset + e + (v15 ? 12 : 4),
                       "brings the chunk's occurrences to more than the archive has words");
    // cur is the instruction's offset and at its operand 4 bytes on. It is signed and 64 bits
    // wide, so a backward chain that leaves the image shows up as a negative number.
    int64_t cur = off;
    for (uint32_t k = 0; k < occ; ++k) {
      int64_t at = cur + 4;
      if (cur < 0 || at < 8 || uint64_t(at) + 4 > imageSize)
        return FieldFail("VARI", std::string("occurrence ") + std::to_string(k) + " of " + name + " (" + Hex(static_cast<uint64_t>(cur)) + ")",
                         b.archiveOffset + e + (v15 ? 16 : 8), "points outside the archive");
      uint32_t old = U32(archive + at);
      // The old layout's distance reaches bit 28: only the top three bits are the reference's
      // there, or a backward link would leave the write-access flag (and an index pop) set.
      PutU32(archive + at, (old & (v15 ? 0xF8000000u : 0xE0000000u)) | (static_cast<uint32_t>(id) & 0x07FFFFFFu));
      patch.at.push_back(static_cast<uint32_t>(at));
      // The distance is a signed field of distBits bits.
      int64_t dist = static_cast<int64_t>(old & distMask);
      // Extends the sign by hand. In the 28-bit field 0x0FFFFFF8 has its top bit set, so
      // 0x10000000 is taken off and the distance becomes -8.
      if (dist & (int64_t(1) << (distBits - 1))) dist -= int64_t(1) << distBits;
      cur += dist;
    }
  }
  return {};
}

// Expects PreScanChunks to have run on the same image, because the variable counts, the string
// count and newer bytecode come from there. The compiled game's variables are registered before
// the chunks and its remaining names are resolved after them.
ArchiveStatus ProcessChunks(uint8_t* archive, uint32_t size) {
  Archive_Log(ArchiveConsole::Startup, "initialise everything! %p, %u\n", static_cast<void*>(archive), size);
  if (auto st = CheckIsLoadedImage(archive, size); !st.ok) return st;
  if (s_services.resetAssetTables) s_services.resetAssetTables();
  if (auto st = LinkDescriptorVariablesBefore(); !st.ok) return st;
  // Sized by the larger of the two counts, which the step above may just have replaced.
  if (s_services.makeGlobalObject) s_services.makeGlobalObject(std::max(s_variGlobalCount, s_variInstanceCount));
  if (!archive) return Fail("No game archive loaded", 1);
  std::string unknown;
  if (size > 8 && uint64_t(U32(archive + 4)) == uint64_t(size) - 8) {
    auto st = WalkChunks(archive, size, [&](uint32_t tag, uint8_t* body, uint32_t len, uint32_t at) -> ArchiveStatus {
      std::string t = TagText(tag);
      Archive_Log(ArchiveConsole::Startup, "Process Chunk: %s   %u  (%4.2fMB)\n", t.c_str(), len, len / 1048576.0);
      if (len == 0) return {};
      Body b{body, len, at, nullptr};
      b.tag = t.c_str();
      // Reads the header a second time, now with the room order and game speed.
      if (IsHeaderTag(tag)) return LoadGeneralInfo(body, len);
      if (IsOneOf(tag, kNothingTags, std::size(kNothingTags))) return {};
      if (tag == TagWord("NINE")) {
        Archive_Log(ArchiveConsole::Debug, "Nine-slice resource type not handled yet\n");
        return {};
      }
      if (tag == TagWord("GLOB")) return ReadIndexList(b, "global code list", g_Archive.globalInit);
      if (tag == TagWord("QDEN")) return ReadIndexList(b, "end-of-game code list", g_Archive.endOfGame);
      if (tag == TagWord("FEAT")) {
        std::vector<uint32_t> offs;
        if (auto s = ReadIndexList(b, "feature names", offs); !s.ok) return s;
        g_Archive.features.clear();
        for (size_t i = 0; i < offs.size(); ++i) {
          const char* name = nullptr;
          // The list read above gives only the count; each entry is read again through Str, which
          // checks that its text lies in the image.
          if (auto s = b.Str("feature name " + std::to_string(i), 4 + 4 * i, &name); !s.ok) return s;
          g_Archive.features.emplace_back(name ? name : "");
        }
        return {};
      }
      if (tag == TagWord("TPAG")) {
        // Kept as a pointer into the image, not copied.
        g_Archive.texturePages = body;
        g_Archive.texturePagesSize = len;
        return {};
      }
      if (tag == TagWord("FUNC")) return LoadFunctionRefs(body, len, archive);
      if (tag == TagWord("CODE")) {
        if (s_services.compiledCode || g_Archive.header.version >= 15) return {};  // v >= 15: read by the pre-scan
        // The order matters: the words are renumbered first, then collected and linked, and only
        // then installed. The pre-scan stopped short of this for old versions.
        if (auto st = ConvertCode(b); !st.ok) return st;
        if (auto st = CollectCodeEntries(b); !st.ok) return st;
        if (auto st = LinkCodeNames(); !st.ok) return st;
        if (s_services.installBytecode) s_services.installBytecode();
        return {};
      }
      // Asked before the loader lookup, so an unwanted chunk is passed over without a message and
      // can't count as unknown.
      if (!Archive_ChunkWanted(tag)) return {};
      if (ArchiveChunkLoader l = Archive_FindChunkLoader(tag, ArchivePass::Process)) {
        return RunLoader(l, t, body, len, archive, at);
      }
      if (IsOneOf(tag, kOwnedTags, std::size(kOwnedTags))) {
        Archive_Log(ArchiveConsole::Debug, "Chunk %s skipped: no loader is registered for it\n", t.c_str());
        return {};
      }
      char buf[64];
      std::snprintf(buf, sizeof buf, "unknown Chunk %s:%d\n", t.c_str(), static_cast<int>(tag));
      Archive_Log(ArchiveConsole::Debug, "%s", buf);
      // Only the first unknown chunk is remembered. The walk goes on and the link still runs; the
      // failure is returned at the very end.
      if (unknown.empty()) unknown = buf;
      return {};
    });
    if (!st.ok) return st;
  }
  if (s_services.afterChunks) s_services.afterChunks();
  if (auto st = LinkDescriptorAfter(); !st.ok) return st;
  // Follows the descriptor's link steps, so the names are registered against the tables the
  // compiled game has settled.
  RelinkVariableRefs();
  // Runs after the patching above, so the check sees the words as they will be executed.
  if (auto st = CheckCodeEntries(); !st.ok) return st;
  // Installed again, now that the variable ids in the words are final.
  if (!g_Archive.bytecode.empty() && s_services.installBytecode) s_services.installBytecode();
  if (!unknown.empty()) return Fail(unknown, 1);
  return {};
}

// Works on the image set by Archive_SetImage; with no image loaded, ProcessChunks reports the
// missing archive or a failed link step.
ArchiveStatus LoadGameData() {
  Archive_Log(ArchiveConsole::Startup, "LoadGameData()\n");
  return ProcessChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
}
