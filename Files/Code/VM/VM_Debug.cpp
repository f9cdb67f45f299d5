// Bytecode checks before a buffer may run, the instruction listing and the source-line map.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM/VM_Internal.h"
#include "Files/Variable/Variable_Names.h"

namespace {
// Checks a buffer's words before they may run, prints them as text and turns code offsets into
// source lines. VM_VerifyCode walks the instructions in order, returns a message for the first
// problem, and otherwise leaves the verdict to VM_AnalyzeStack. The listing decodes one
// instruction per call and feeds the returned offset into the next call. For positions,
// Debug_FindLineInfo picks a pair of code offset and character position, which Debug_GetLineNumber
// and Debug_GetSourceLineText turn into a number or text.
bool KnownOpcode(uint32_t op) {
  switch (op) {
    case 0x05: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
    case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x45: case 0x80:
    case 0x84: case 0x86: case 0x99: case 0x9C: case 0x9D: case 0x9E: case 0xB6: case 0xB7: case 0xB8:
    case 0xBA: case 0xBB: case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xD9: case 0xFF: return true;
    default: return false;
  }
}
bool KnownType(uint32_t t) { return t <= 9 || t == 15; }

std::string At(uint32_t offset, const char* why) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "offset 0x%x: %s", offset, why);
  return buf;
}
}  // namespace

std::string VM_VerifyCode(const uint32_t* words, uint32_t size, int32_t stringCount) {
  if (size % 4) return At(size, "code length is not a multiple of 4");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  // One flag per word plus one for the end: 12 bytes of code give four flags. Operand words keep
  // 0, which is how a branch into the middle of an instruction is found.
  std::vector<uint8_t> start(size / 4 + 1, 0);
  std::vector<std::pair<uint32_t, uint32_t>> branches;  // instruction, target
  uint32_t pc = 0;
  while (pc < size) {
    uint32_t w = Load<uint32_t>(bytes + pc);
    uint32_t op = w >> 24, t1 = Type1(w), t2 = Type2(w);
    start[pc / 4] = 1;
    if (!KnownOpcode(op)) return At(pc, "unknown opcode");
    bool branch = op >= 0xB6 && op <= 0xBB;
    if (!branch && op != 0xFF && op != 0x84 && (!KnownType(t1) || !KnownType(t2))) return At(pc, "unknown operand type");
    uint32_t operand = (w & 0x40000000u) ? static_cast<uint32_t>(VM_OperandBytes(t1)) : 0;
    if (branch) operand = 0;
    // Summed in 64 bits so that an offset near the top of the 32-bit range cannot wrap. The
    // operand loads below rely on this test coming first.
    if (uint64_t(pc) + 4 + operand > size) return At(pc, "operand runs past the end of the code");
    if (op == 0xFF && (Imm(w) < -10 || Imm(w) > 0)) return At(pc, "unknown break sub-kind");
    if (op == 0xC0 && (t1 == 6 || t1 == 7) && operand) {
      int32_t s = Load<int32_t>(bytes + pc + 4);
      if (t1 == 6 && (s < 0 || s >= stringCount)) return At(pc, "string index outside the string table");
    }
    if (op == 0xD9) {
      if (t1 != 2) return At(pc, "call with a function operand that is not an int");
      if (Load<int32_t>(bytes + pc + 4) == 499999 && Imm(w) < 1) return At(pc, "call of script 499999 without an argument");
    }
    if (op == 0x99 && t1 != 5) return At(pc, "call of a value that is not a variable");
    if (branch) {
      // Shifting up and back down by 9 sign-extends the low 23 bits: 0x7FFFFF becomes -1, so the
      // target is one word before the branch.
      int32_t off = static_cast<int32_t>(w << 9) >> 9;
      int64_t target = int64_t(pc) + 4ll * off;
      if (target < 0 || target > size) return At(pc, "branch target outside the code");
      // Only noted here, since a forward target has not been walked yet and its start flag is
      // still 0.
      branches.push_back({pc, static_cast<uint32_t>(target)});
    }
    pc += 4 + operand;
  }
  start[size / 4] = 1;  // a branch to the end leaves the code
  for (auto& b : branches)
    if (!start[b.second / 4]) return At(b.first, "branch target inside an instruction");
  // Every path must agree on the kinds of the operand slots each instruction takes.
  StackShapes shapes;
  return VM_AnalyzeStack(words, size, &shapes);
}

// ---- listing -------------------------------------------------------------------------------
const char* VM_OpcodeName(uint32_t op, uint32_t w) {
  switch (op) {
    case 5: return "popv"; case 7: return "conv"; case 8: return "mul"; case 9: return "div"; case 10: return "rem";
    case 11: return "mod"; case 12: return "add"; case 13: return "sub"; case 14: return "and"; case 15: return "or";
    case 16: return "xor"; case 17: return "neg"; case 18: return "not"; case 19: return "shl"; case 20: return "shr";
    case 21: return "set"; case 69: return "pop"; case 128: return "pushv"; case 132: return "push.i";
    case 134: return "dup"; case 153: case 217: return "call"; case 156: return "ret"; case 157: return "exit";
    case 158: return "popz"; case 182: return "b"; case 183: return "bt"; case 184: return "bf";
    case 186: return "pushenv"; case 187: return "popenv"; case 192: return "push"; case 193: return "push.l";
    case 194: return "push.g"; case 195: return "push.b";
    case 255:
      switch (Imm(w)) {
        case -9: return "restorearef"; case -8: return "savearef"; case -7: return "setstatic";
        case -6: return "isstaticok"; case -5: return "setowner"; case -4: return "pushac"; case -3: return "popaf";
        case -2: return "pushaf"; case -1: return "chkindex"; default: return "break";
      }
    default: return "unknown";
  }
}

const char* VM_TypeSuffix(uint32_t t) {
  static const char* const kSuffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds", ".~", ".u", "", "", "", "", "", ".e"};
  return t < 16 ? kSuffix[t] : "";
}

int VM_GetOperandSize(uint32_t t) { return VM_OperandBytes(t); }

namespace {
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char buf[4097];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, not the length it wrote, so a longer text is cut to
  // the 4096 characters that fit; a negative result adds nothing.
  if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), 4096));
}
}  // namespace

// Appends one line and returns the offset of the next instruction. With fewer than 4 bytes left it
// writes nothing and returns size, which ends the caller's loop.
uint32_t Debug_DisassembleInstruction(std::string& out, const uint8_t* code, uint32_t size, uint32_t o,
                                      bool withAddress) {
  if (uint64_t(o) + 4 > size) return size;
  uint32_t w = Load<uint32_t>(code + o);
  uint32_t op = w >> 24, t1 = Type1(w), t2 = Type2(w);
  int imm = Imm(w);
  int operand = (op & 0x40) ? VM_GetOperandSize(t1) : 0;
  // An operand cut off by the end is treated as absent, so only the word's own 4 bytes are read.
  // haveBytes then turns false and the immediate is printed instead.
  if (uint64_t(o) + 4 + operand > size) operand = 0;
  if (withAddress) Append(out, "[%08x] ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code + o)));
  Append(out, "%08x : ", o);
  for (int i = 0; i < 4 + operand; ++i) Append(out, "%02x", code[o + i]);
  // The offset and separator take 11 characters and each byte takes 2, so a 4-byte operand uses 27
  // and gets 9 spaces. An 8-byte operand still leaves one.
  out.append(static_cast<size_t>(36 - (11 + 2 * (4 + operand))), ' ');
  const char* name = VM_OpcodeName(op, w);
  out += name;
  int suffixes = 0;
  // Bits 7 and 5 of the opcode decide the suffixes: 0xC0 has only bit 7 and gets one type, 0x07
  // has neither and gets two, 0xB6 has both and gets none.
  if ((op & 0xA0) == 0x80) {
    out += VM_TypeSuffix(t1);
    suffixes = 1;
  } else if ((op & 0xA0) == 0) {
    out += VM_TypeSuffix(t1);
    out += VM_TypeSuffix(t2);
    suffixes = 2;
  }
  int used = 36 + static_cast<int>(std::strlen(name)) + 2 * suffixes;
  if (used < 46) out.append(static_cast<size_t>(46 - used), ' ');
  const uint8_t* p = code + o + 4;
  const bool haveBytes = operand == VM_GetOperandSize(t1);
  if (op == 132) {
    Append(out, "%d", imm);
  } else if (op & 0x40) {
    switch (haveBytes ? t1 : 15u) {
      case 0: Append(out, "%f", Load<double>(p)); break;
      case 1: Append(out, "%f", static_cast<double>(Load<float>(p))); break;
      case 2: {
        int32_t v = Load<int32_t>(p);
        if (op == 217 && v >= 0 && v < 100000 && v < g_BuiltinCount) Append(out, "%s", g_BuiltinTable[v].name);
        else Append(out, "%d", v);
        break;
      }
      case 3: Append(out, "%" PRId64, Load<int64_t>(p)); break;
      case 4: out += Load<int32_t>(p) == 1 ? "true" : "false"; break;
      case 5: {
        uint32_t v = Load<uint32_t>(p);
        const char* vn = (v & (1u << 29)) ? Variable_GetName(0, static_cast<int32_t>(v & 0x07FFFFFF)) : nullptr;
        if (v & (1u << 29)) Append(out, "$%s$", vn ? vn : "unknown");
        else out += "$unknown$";
        break;
      }
      case 6: {
        const char* s = VM_GetString(Load<int32_t>(p));
        Append(out, "\"%s\"", s ? s : "");
        break;
      }
      case 7: out += "\"\""; break;
      case 15: Append(out, "%d", imm); break;
      default: break;
    }
  } else if (op & 0x20) {
    // Opcodes with bit 5 and without bit 6 get here, such as 0xB6. The offset counts words from
    // the branch itself: at 0x10 an offset of -2 prints 0x00000008.
    int32_t off = static_cast<int32_t>(w << 9) >> 9;
    Append(out, "0x%08x", static_cast<uint32_t>(static_cast<int64_t>(o) + 4ll * off));
  }
  out += "\n";
  return o + 4 + operand;
}

std::string Debug_DisassembleCode(const char* name, const uint8_t* code, uint32_t size, bool withAddress) {
  std::string out;
  (void)name;
  for (uint32_t o = 0; o < size;) o = Debug_DisassembleInstruction(out, code, size, o, withAddress);
  return out;
}

// ---- line map ------------------------------------------------------------------------------
namespace {
struct LineEntry {
  int32_t position;
  int32_t line;
  std::string file;
};
struct LineTable {
  int32_t lines = 0;
  std::vector<LineEntry> entries;
};
// Keyed by the address of the text, not by its characters, so a text has to stay unchanged in
// place once a line has been looked up in it.
std::unordered_map<const char*, LineTable> s_lineCache;

// Makes one entry per line plus an end marker. An entry starts at the newline before its line, so
// "ab\ncd" gives positions 0, 2 and 5, the last one being the marker.
void LineTable_Build(LineTable* t, const char* text) {
  t->entries.clear();
  t->entries.push_back({0, 1, {}});
  int32_t pos = 0, line = 1;
  std::string file;
  const char* p = text;
  while (*p) {
    const char* at = p;
    uint32_t c = UTF8_DecodeNext(&p);
    if (c == '\n') {
      // A "#line <file> <n>" directive on the following line (from its second byte) renames it.
      if (p[0] && std::strncmp(p + 1, "#line ", 6) == 0) {
        const char* q = p + 7;
        const char* e = q;
        while (*e && *e != ' ' && *e != '\t' && *e != '\n') ++e;
        file.assign(q, e);
        line = std::atoi(e) ;
      } else {
        ++line;
      }
      t->entries.push_back({pos, line, file});
    }
    (void)at;
    ++pos;
  }
  t->entries.push_back({pos, line, {}});
  t->lines = static_cast<int32_t>(t->entries.size()) - 1;
}
}  // namespace

// The list holds pairs of code offset and character position, sorted by offset. With pairs at
// offsets 0 and 8, offset 4 finds the first; an offset before the first pair gives null. The
// result points into the vector's own storage.
const int32_t* Debug_FindLineInfo(const std::vector<int32_t>& info, int32_t offset) {
  const int32_t* found = nullptr;
  for (size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i] > offset) break;
    found = &info[i];
  }
  return found;
}

uint32_t Debug_GetLineNumber(const int32_t* entry, const char* text, std::string* file) {
  if (!entry || !text) return 0xFFFFFFFFu;
  auto it = s_lineCache.find(text);
  if (it == s_lineCache.end()) {
    LineTable t;
    LineTable_Build(&t, text);
    it = s_lineCache.emplace(text, std::move(t)).first;
  }
  const std::vector<LineEntry>& e = it->second.entries;
  const int32_t p = entry[1];
  // The search leaves out the end marker so that mid + 1 is a valid entry. A position at or past
  // the marker gets no line, and an empty text has none at all.
  int lo = 0, hi = static_cast<int>(e.size()) - 2;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (p < e[mid].position) hi = mid - 1;
    else if (p >= e[mid + 1].position) lo = mid + 1;
    else {
      if (file && !e[mid].file.empty()) *file = e[mid].file;
      return static_cast<uint32_t>(e[mid].line);
    }
  }
  return 0xFFFFFFFFu;
}

// The text comes back in one static buffer, so it has to be used or copied before the next call.
const char* Debug_GetSourceLineText(const int32_t* entry, const char* text) {
  static char s_line[256];
  if (!entry || !text) return "<unknown source line>";
  int32_t chars = static_cast<int32_t>(UTF8_Length(text));
  // Clamped to the last character; an empty text gives -1 and the loop below does not run.
  int32_t p = std::min(entry[1], chars - 1);
  const char* q = text;
  const char* lineStart = text;
  for (int32_t i = 0; i < p && *q; ++i) {
    if (UTF8_DecodeNext(&q) == '\n') lineStart = q;
  }
  size_t n = 0;
  for (const char* r = lineStart; *r && *r != '\n' && n < 255;) {
    const char* before = r;
    UTF8_DecodeNext(&r);
    size_t len = static_cast<size_t>(r - before);
    // Stops before a character that would not fit whole, so a multi-byte sequence is not cut in
    // half.
    if (n + len > 255) break;
    std::memcpy(s_line + n, before, len);
    n += len;
  }
  s_line[n] = 0;
  return s_line;
}

std::string VM_DescribePosition() {
  const VMFrame* f = g_VMCurrentFrame;
  if (!f || !f->code) return {};
  const VMCodeEntry* e = VM_GetCodeEntry(f->code->index);
  // The table entry describes the running code only if both use the same words; otherwise its line
  // info would belong to other offsets.
  if (!e || !e->text || !f->code->vmBuffer || e->words != f->code->vmBuffer->words) return {};
  const int32_t* entry = Debug_FindLineInfo(e->lineInfo, static_cast<int32_t>(f->current));
  uint32_t line = Debug_GetLineNumber(entry, e->text, nullptr);
  if (line == 0xFFFFFFFFu) return {};
  char buf[512];
  std::snprintf(buf, sizeof buf, " at %s (line %u) - %s\n", f->code->name ? f->code->name : "", line,
                Debug_GetSourceLineText(entry, e->text));
  return buf;
}
