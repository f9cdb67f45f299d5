// The bytecode assembler: listings to code words, labels, variable and function references.
#include "tools/bytecode/Assembler.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace kvbytecode {
namespace {

// Turns a text listing into 32-bit code words, one named code block at a time, and appends the
// blocks and their strings to the caller's program. The input is split into lines, a line becomes
// tokens, and the first token selects a directive, a label or an instruction encoder. Branches and
// label operands go out with blank targets and are patched when the block closes, so a label may
// come after its use. The state for labels, pending patches and line marks belongs to the open
// block and is reset at the next .code. Variables and functions the resolver cannot number are
// left as id 0 plus an entry in the block's refs.
struct Base {
  const char* name;
  uint32_t op;
};
// Longest names first: "push.i" before "push".
const Base kBases[] = {
    {"restorearef", 0xFF}, {"isstaticok", 0xFF}, {"setstatic", 0xFF}, {"savearef", 0xFF}, {"setowner", 0xFF},
    {"chkindex", 0xFF},    {"pushenv", 0xBA},    {"pushaf", 0xFF},    {"pushac", 0xFF},   {"popenv", 0xBB},
    {"isundef", 0xFF},     {"push.i", 0x84},     {"push.l", 0xC1},    {"push.g", 0xC2},   {"push.b", 0xC3},
    {"popaf", 0xFF},       {"break", 0xFF},      {"pushv", 0x80},     {"push", 0xC0},     {"popv", 0x05},
    {"popz", 0x9E},        {"conv", 0x07},       {"call", 0xD9},      {"exit", 0x9D},     {"pop", 0x45},
    {"mul", 0x08},         {"div", 0x09},        {"rem", 0x0A},       {"mod", 0x0B},      {"add", 0x0C},
    {"sub", 0x0D},         {"and", 0x0E},        {"xor", 0x10},       {"neg", 0x11},      {"not", 0x12},
    {"shl", 0x13},         {"shr", 0x14},        {"set", 0x15},       {"dup", 0x86},      {"ret", 0x9C},
    {"or", 0x0F},          {"bt", 0xB7},         {"bf", 0xB8},        {"b", 0xB6},
};

// The numbers go straight into the 4-bit type fields of an instruction word, so a new suffix must
// map to 0..15. An unknown suffix gives -1, as does the empty one left by a trailing dot.
int SuffixType(const std::string& s) {
  static const std::map<std::string, int> k = {{"d", 0}, {"f", 1}, {"i", 2}, {"l", 3}, {"b", 4}, {"v", 5},
                                               {"s", 6}, {"ds", 7}, {"~", 8}, {"u", 9}, {"e", 15}};
  auto it = k.find(s);
  return it == k.end() ? -1 : it->second;
}

// The table must hold the name of every kBases entry whose op is 0xFF, because at() throws on a
// missing key instead of reporting a listing error.
int BreakKind(const std::string& n) {
  static const std::map<std::string, int> k = {{"break", 0},     {"chkindex", -1}, {"pushaf", -2},     {"popaf", -3},
                                               {"pushac", -4},    {"setowner", -5}, {"isstaticok", -6}, {"setstatic", -7},
                                               {"savearef", -8},  {"restorearef", -9}, {"isundef", -10}};
  return k.at(n);
}

int SetKind(const std::string& n) {
  static const std::map<std::string, int> k = {{"lt", 1},  {"le", 2},  {"eq", 3},   {"ne", 4},    {"ge", 5},
                                               {"gt", 6},  {"slt", 7}, {"sgt", 8},  {"sle", 9},   {"sge", 10},
                                               {"in", 11}, {"seq", 12}, {"sne", 13}, {"same", 14}, {"notsame", 15}};
  auto it = k.find(n);
  if (it != k.end()) return it->second;
  char* end = nullptr;
  long v = std::strtol(n.c_str(), &end, 0);
  return (*end || v < 1 || v > 15) ? -1 : static_cast<int>(v);
}

// Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8. The whole string has to be
// consumed, so "12a" fails, but *out has been written by then and must not be used after a false
// return.
bool ParseInt(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtoll(s.c_str(), &end, 0);
  return *end == 0;
}

// A word that waits for a label's position. The same record serves relative branches and absolute
// label operands; the list it sits in decides how EndCode patches it.
struct Fixup {
  size_t word;      // index of the branch word
  std::string label;
  int line;
};

class Assembler {
 public:
  Assembler(AsmProgram* out, const AsmResolver* r) : out_(out), resolve_(r) {}

  // Handles one listing line. The .code test comes before the check for an open block, since it is
  // what opens one; everything after that check may dereference code_.
  bool Line(const std::string& raw, int lineNo, std::string* error) {
    line_ = lineNo;
    std::vector<std::string> tok;
    if (!Tokenize(raw, &tok)) return Fail("unterminated string", error);
    if (tok.empty()) return true;
    if (tok[0] == ".code") return StartCode(tok, error);
    if (!code_) return Fail("instruction outside a .code block", error);
    if (tok[0] == ".src") {
      // Tokenize keeps the opening quote on string tokens, which is how a quoted string is told
      // from a bare word here. substr(1) below drops it.
      if (tok.size() != 2 || tok[1].empty() || tok[1][0] != '"') return Fail(".src takes one string", error);
      // The newline goes between pieces, not after them. Counting the directives instead of
      // testing for empty source keeps a blank first line: .src "" followed by .src "x" gives
      // "\nx".
      if (srcLines_++) code_->source += "\n";
      code_->source += tok[1].substr(1);
      return true;
    }
    if (tok[0] == ".line") {
      int64_t n;
      if (tok.size() != 2 || !ParseInt(tok[1], &n) || n < 1) return Fail(".line takes a line number", error);
      // Ties the source line to the next instruction to be emitted. It becomes a character
      // position in EndCode, because .src lines may still follow.
      lineMarks_.push_back({Offset(), static_cast<int32_t>(n)});
      return true;
    }
    // A label has to stand alone on its line; with more tokens after it the line is taken as an
    // instruction. tok[0] has at least one character, so back() is valid.
    if (tok[0].back() == ':' && tok.size() == 1) {
      std::string l = tok[0].substr(0, tok[0].size() - 1);
      // emplace leaves an existing entry alone and reports it through second, so a repeated name
      // is caught. Names need to be unique within one block, as StartCode clears the map.
      if (!labels_.emplace(l, Offset()).second) return Fail("label " + l + " defined twice", error);
      return true;
    }
    return Instruction(tok, error);
  }

  // Must follow the last Line call: the final block has no later .code to close it, and its
  // branches would keep empty targets.
  bool Finish(std::string* error) { return EndCode(error); }

 private:
  bool Fail(const std::string& why, std::string* error) {
    *error = "line " + std::to_string(line_) + ": " + why;
    return false;
  }
  // Byte position of the next word within the current block, not within the program.
  uint32_t Offset() const { return static_cast<uint32_t>(code_->words.size() * 4); }

  // Splits on blanks and commas, so "dup.i swap 4 5" and "dup.i swap, 4, 5" are the same. A string
  // token keeps its opening quote and loses the closing one. False means the string did not end on
  // this line.
  static bool Tokenize(const std::string& s, std::vector<std::string>* tok) {
    size_t i = 0;
    while (i < s.size()) {
      char c = s[i];
      // At the start of a token both characters open a comment. Inside a bare word only ';' ends
      // it, so "a#b" stays one token.
      if (c == ';' || c == '#') break;
      if (c == ' ' || c == '\t' || c == ',' || c == '\r') { ++i; continue; }
      if (c == '"') {
        std::string t = "\"";
        ++i;
        while (i < s.size() && s[i] != '"') {
          if (s[i] == '\\' && i + 1 < s.size()) {
            // Apart from n and t, an escaped character stands for itself, which is how a quote or
            // a backslash gets into a string.
            char e = s[++i];
            t += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          } else {
            t += s[i];
          }
          ++i;
        }
        if (i >= s.size()) return false;
        ++i;
        tok->push_back(t);
        continue;
      }
      size_t j = i;
      while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != ',' && s[j] != ';') ++j;
      tok->push_back(s.substr(i, j - i));
      i = j;
    }
    return true;
  }

  bool StartCode(const std::vector<std::string>& tok, std::string* error) {
    // The previous block has to be closed first, as its patches need the labels and fixups cleared
    // below.
    if (code_ && !EndCode(error)) return false;
    if (tok.size() < 2) return Fail(".code needs a name", error);
    out_->codes.emplace_back();
    // Taken again after every append, because emplace_back may move the blocks already in the
    // vector.
    code_ = &out_->codes.back();
    code_->name = tok[1];
    int64_t v;
    // The optional numbers fill these in order: ".code f 2 1" sets args to 2 and locals to 1 and
    // leaves flags as constructed.
    int32_t* fields[] = {&code_->args, &code_->locals, &code_->flags};
    for (size_t i = 2; i < tok.size() && i < 5; ++i) {
      if (!ParseInt(tok[i], &v)) return Fail("bad number " + tok[i], error);
      *fields[i - 2] = static_cast<int32_t>(v);
    }
    labels_.clear();
    fixups_.clear();
    offsetFixups_.clear();
    lineMarks_.clear();
    srcLines_ = 0;
    return true;
  }

  // Closes the open block: patches label uses, converts line marks to source positions and settles
  // the local count. Without an open block it does nothing, so an empty listing can be finished.
  bool EndCode(std::string* error) {
    if (!code_) return true;
    for (const Fixup& f : fixups_) {
      auto it = labels_.find(f.label);
      // Makes the error name the line that used the label, not the line where the block ended.
      line_ = f.line;
      if (it == labels_.end()) return Fail("unknown label " + f.label, error);
      // The distance is counted in words from the branch word itself. A branch at word 5 to a
      // label at byte 8 gives (8 - 20) / 4 = -3, stored in 23 bits as 0x7FFFFD.
      int64_t delta = (static_cast<int64_t>(it->second) - static_cast<int64_t>(f.word * 4)) / 4;
      // ORed in so that the opcode and bit 23, which pushenv may have set, survive.
      code_->words[f.word] |= static_cast<uint32_t>(delta) & 0x7FFFFF;
    }
    for (const Fixup& f : offsetFixups_) {
      auto it = labels_.find(f.label);
      line_ = f.line;
      if (it == labels_.end()) return Fail("unknown label " + f.label, error);
      // These operands take the label's byte offset in the block as a full word, replacing the
      // placeholder zero.
      code_->words[f.word] = it->second;
    }
    // Source positions (characters) of each line start.
    std::vector<int32_t> starts{0};
    int32_t chars = 0;
    for (unsigned char c : code_->source) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so positions
      // are in characters. The newline itself counts, so for "a\nbc" the second line starts at 2.
      if ((c & 0xC0) != 0x80) ++chars;
      if (c == '\n') starts.push_back(chars);
    }
    for (auto& m : lineMarks_) {
      // Line numbers are 1-based and were checked to be at least 1. A line past the stored source
      // maps to its end.
      int32_t pos = m.second - 1 < static_cast<int32_t>(starts.size()) ? starts[m.second - 1] : chars;
      // lineInfo is a flat list of pairs: code byte offset, then source character position.
      code_->lineInfo.push_back(static_cast<int32_t>(m.first));
      code_->lineInfo.push_back(pos);
    }
    // Named locals can exceed the count declared on .code. With 1 declared and three names used,
    // locals becomes 3; a larger declared count is kept.
    if (code_->locals < static_cast<int32_t>(code_->localNames.size()))
      code_->locals = static_cast<int32_t>(code_->localNames.size());
    code_ = nullptr;
    return true;
  }

  void Emit(uint32_t w) { code_->words.push_back(w); }
  // Low word first; operands of type d and l rely on this order.
  void Emit64(uint64_t v) {
    Emit(static_cast<uint32_t>(v));
    Emit(static_cast<uint32_t>(v >> 32));
  }
  // Packs opcode in bits 24-31, second type in 20-23, first type in 16-19 and the immediate in
  // 0-15. Negative immediates keep their low 16 bits: Word(0xC0, 5, 0, -7) is 0xC005FFF9.
  static uint32_t Word(uint32_t op, int t1, int t2, int32_t imm) {
    return (op << 24) | (static_cast<uint32_t>(t2 & 15) << 20) | (static_cast<uint32_t>(t1 & 15) << 16) |
           (static_cast<uint32_t>(imm) & 0xFFFF);
  }

  // The pool is shared by all blocks of the program, so equal texts get one index. Entries are
  // only appended, which keeps indices already written into code valid.
  int32_t StringIndex(const std::string& text) {
    for (size_t i = 0; i < out_->strings.size(); ++i)
      if (out_->strings[i] == text) return static_cast<int32_t>(i);
    out_->strings.push_back(text);
    return static_cast<int32_t>(out_->strings.size() - 1);
  }

  // Slots are numbered by first mention in the block, so reordering instructions can renumber
  // locals. EndCode uses the size of this list as the minimum local count.
  int32_t Local(const std::string& name) {
    for (size_t i = 0; i < code_->localNames.size(); ++i)
      if (code_->localNames[i] == name) return static_cast<int32_t>(i);
    code_->localNames.push_back(name);
    return static_cast<int32_t>(code_->localNames.size() - 1);
  }

  // scope.name[] -> the reference word and the immediate scope; refs left for names.
  bool VarRef(const std::string& text, uint32_t instrPos, uint32_t* ref, int32_t* imm, std::string* error) {
    std::string t = text;
    bool popIndex = false, writeAccess = false, grow = false;
    // The array suffix is stripped before the scope and name are parsed. "[]" clears bit 31 of the
    // reference, "[w]" clears it and sets bit 28, and "[+]" sets bit 28 but leaves bit 31 set.
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "[]") == 0) {
      popIndex = true;
      t.resize(t.size() - 2);
    } else if (t.size() > 3 && (t.compare(t.size() - 3, 3, "[w]") == 0 || t.compare(t.size() - 3, 3, "[+]") == 0)) {
      writeAccess = true;
      grow = t[t.size() - 2] == '+';
      popIndex = !grow;
      t.resize(t.size() - 3);
    }
    // This form has no scope and skips the resolver: argument[3] becomes reference 0xA0000003 with
    // immediate -13.
    if (t.compare(0, 9, "argument[") == 0 && t.back() == ']') {
      int64_t n;
      if (!ParseInt(t.substr(9, t.size() - 10), &n) || n < 0 || n > 255) return Fail("bad argument number", error);
      *ref = static_cast<uint32_t>(n) | 0x20000000u | 0x80000000u;
      *imm = -13;
      return true;
    }
    // The first dot separates the scope, so any later dots belong to the name.
    size_t dot = t.find('.');
    if (dot == std::string::npos) return Fail("variable " + text + " needs scope.name", error);
    std::string scope = t.substr(0, dot), name = t.substr(dot + 1);
    static const std::map<std::string, int32_t> kScopes = {
        {"self", -1},  {"other", -2},  {"all", -3},  {"noone", -4},      {"global", -5}, {"builtin", -6},
        {"local", -7}, {"localself", -8}, {"stack", -9}, {"container", -10}, {"static", -16}, {"arg", -15}};
    int32_t s;
    bool inImm = true, inst = false;
    // With "?" the immediate is 0 and bit 29 stays clear, marking that the scope is not in the
    // instruction.
    if (scope == "?") {
      inImm = false;
      s = 0;
    } else if (auto it = kScopes.find(scope); it != kScopes.end()) {
      s = it->second;
    } else {
      int64_t n;
      if (!ParseInt(scope, &n)) return Fail("unknown scope " + scope, error);
      // Numbers from 100000 up select the form with bit 30 set: 100005 becomes scope 5 plus that
      // bit. The limit of 32767 is applied after the subtraction, since the scope has to fit a
      // signed 16-bit immediate.
      if (n >= 100000) {
        inst = true;
        n -= 100000;
      }
      if (n > 32767) return Fail("scope " + scope + " out of range", error);
      s = static_cast<int32_t>(n);
    }
    int32_t id = -1;
    // Locals are numbered per block here and are not offered to the resolver.
    if (s == -7) {
      id = Local(name);
    } else if (resolve_ && resolve_->variable) {
      id = resolve_->variable(name, s);
    }
    // No resolver or a negative answer leaves id 0 in the code and records the name. The position
    // stored is that of the instruction word, not of the reference word after it.
    if (id < 0) {
      code_->refs.push_back({instrPos, name, inImm ? s : 0, false});
      id = 0;
    }
    *ref = (static_cast<uint32_t>(id) & 0x07FFFFFF) | (popIndex ? 0 : 0x80000000u) | (inImm ? 0x20000000u : 0) |
           (inst ? 0x40000000u : 0) | (writeAccess ? 0x10000000u : 0);
    *imm = s;
    return true;
  }

  // The index is taken before Emit, so it names the branch word itself. extra may use bit 23 but
  // must leave the low 23 bits zero, as EndCode ORs the distance into them.
  bool Branch(uint32_t op, const std::string& label, uint32_t extra) {
    fixups_.push_back({code_->words.size(), label, line_});
    Emit((op << 24) | extra);
    return true;
  }

  // Encodes one instruction: finds the base name, reads the dotted type suffixes, then emits the
  // opcode word and its operand words. A false return ends the assembly, so words already emitted
  // need no rollback.
  bool Instruction(const std::vector<std::string>& tok, std::string* error) {
    const std::string& m = tok[0];
    const Base* base = nullptr;
    // The first match wins. The dot check keeps "push" from matching "pushv", but "push.i.e" fits
    // both "push.i" and "push", so the dotted names have to come earlier in the table.
    for (const Base& b : kBases) {
      size_t n = std::strlen(b.name);
      if (m.compare(0, n, b.name) == 0 && (m.size() == n || m[n] == '.')) {
        base = &b;
        break;
      }
    }
    if (!base) return Fail("unknown instruction " + m, error);
    std::string baseName = base->name;
    std::string rest = m.substr(baseName.size());
    // "push.i 3", "push.l 5", "push.b true": a constant of that type (the dotted base names
    // take a further suffix).
    if ((baseName == "push.i" || baseName == "push.l" || baseName == "push.b") && rest.empty()) {
      rest = baseName.substr(4);
      baseName = "push";
      // The index of plain "push" in kBases; inserting or removing an entry before it means
      // changing this number. As a result "push.l 5" pushes a constant, while "push.l.v x" keeps
      // opcode 0xC1 and reads a local.
      base = &kBases[18];
    }
    std::vector<int> types;
    size_t p = 0;
    while (p < rest.size()) {
      size_t q = rest.find('.', p + 1);
      std::string s = rest.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
      int t = SuffixType(s);
      if (t < 0) return Fail("unknown type suffix ." + s, error);
      types.push_back(t);
      p = q == std::string::npos ? rest.size() : q;
    }
    // Missing suffixes count as type 0; cases that want another default test types itself.
    const int t1 = types.size() > 0 ? types[0] : 0, t2 = types.size() > 1 ? types[1] : 0;
    auto need = [&](size_t n) { return tok.size() >= n + 1; };
    const uint32_t op = base->op;
    // Captured before anything is emitted, so VarRef can record where the instruction begins.
    const uint32_t here = Offset();
    int64_t v = 0;

    if (op == 0xFF) {
      // The kind fills the low 16 bits: break gives 0xFFFF0000 and pushaf, -2, gives 0xFFFFFFFE.
      Emit(0xFFFF0000u | (static_cast<uint32_t>(BreakKind(baseName)) & 0xFFFF));
      return true;
    }
    if (op >= 0xB6 && op <= 0xBB) {
      // A fixed word with no target, so it bypasses the fixups. It also means popenv cannot branch
      // to a label called exit.
      if (op == 0xBB && need(1) && tok[1] == "exit") {
        Emit(0xBBF00000u);
        return true;
      }
      if (!need(1)) return Fail(baseName + " needs a label", error);
      uint32_t extra = (op == 0xBA && need(2) && tok[2] == "obj") ? 0x00800000u : 0;
      return Branch(op, tok[1], extra);
    }
    switch (op) {
      case 0xC0: {  // push
        if (types.size() != 1) return Fail("push takes one type", error);
        if (t1 == 15) {
          if (!need(1) || !ParseInt(tok[1], &v)) return Fail("push.e needs a number", error);
          // This type fits in the immediate, so there is no operand word: push.e -1 is 0x800FFFFF.
          Emit(Word(0x80, 15, 0, static_cast<int32_t>(v)));
          return true;
        }
        if (!need(1)) return Fail("push needs an operand", error);
        const std::string& a = tok[1];
        switch (t1) {
          // memcpy carries over the exact bit pattern. 1.0 gives operand words 0 and 0x3FF00000.
          case 0: { double d = std::strtod(a.c_str(), nullptr); uint64_t b; std::memcpy(&b, &d, 8); Emit(Word(0xC0, 0, 0, 0)); Emit64(b); return true; }
          case 1: { float f = std::strtof(a.c_str(), nullptr); uint32_t b; std::memcpy(&b, &f, 4); Emit(Word(0xC0, 1, 0, 0)); Emit(b); return true; }
          case 2:
            if (a.size() > 1 && a[0] == '@') {  // a label's code offset (try targets)
              Emit(Word(0xC0, 2, 0, 0));
              // Recorded after the opcode word is emitted, so the index points at the operand that
              // EndCode overwrites.
              offsetFixups_.push_back({code_->words.size(), a.substr(1), line_});
              Emit(0);
              return true;
            }
            if (!ParseInt(a, &v)) return Fail("bad int " + a, error);
            Emit(Word(0xC0, 2, 0, 0));
            Emit(static_cast<uint32_t>(v));
            return true;
          case 3: if (!ParseInt(a, &v)) return Fail("bad int64 " + a, error); Emit(Word(0xC0, 3, 0, 0)); Emit64(static_cast<uint64_t>(v)); return true;
          case 4: Emit(Word(0xC0, 4, 0, 0)); Emit(a == "true" ? 1u : a == "false" ? 0u : static_cast<uint32_t>(std::strtol(a.c_str(), nullptr, 0))); return true;
          case 6: {
            // An unquoted number is used directly as a string index; quoted text goes through the
            // pool.
            if (a.empty() || a[0] != '"') {
              if (!ParseInt(a, &v)) return Fail("push.s needs a string", error);
              Emit(Word(0xC0, 6, 0, 0));
              Emit(static_cast<uint32_t>(v));
              return true;
            }
            Emit(Word(0xC0, 6, 0, 0));
            Emit(static_cast<uint32_t>(StringIndex(a.substr(1))));
            return true;
          }
          case 5: {
            uint32_t ref;
            int32_t imm;
            if (!VarRef(a, here, &ref, &imm, error)) return false;
            Emit(Word(0xC0, 5, 0, imm));
            Emit(ref);
            return true;
          }
          default: return Fail("push of this type takes no operand", error);
        }
      }
      case 0x84:
        if (!need(1) || !ParseInt(tok[1], &v)) return Fail("push.i needs a number", error);
        // A single word with a 16-bit immediate, unlike "push.i 3", which was turned into a push
        // with a full operand word.
        Emit(Word(0x84, types.empty() ? 15 : t1, 0, static_cast<int32_t>(v)));
        return true;
      case 0xC1: case 0xC2: case 0xC3: {
        if (!need(1)) return Fail(baseName + " needs a variable", error);
        std::string a = tok[1];
        // A bare name gets the scope implied by the opcode. A name that already has a dot keeps
        // its own scope.
        if (a.find('.') == std::string::npos) a = std::string(op == 0xC1 ? "local." : op == 0xC2 ? "global." : "builtin.") + a;
        uint32_t ref;
        int32_t imm;
        if (!VarRef(a, here, &ref, &imm, error)) return false;
        Emit(Word(op, 5, 0, imm));
        Emit(ref);
        return true;
      }
      case 0x80:
        if (!need(1) || !ParseInt(tok[1], &v)) return Fail("pushv needs a scope", error);
        Emit(Word(0x80, 5, 0, static_cast<int32_t>(v)));
        return true;
      case 0x45: {
        if (types.size() != 2) return Fail("pop takes two types", error);
        if (t1 == 15) {
          int64_t rise = 0;
          if (!need(1) || !ParseInt(tok[1], &v) || (need(2) && !ParseInt(tok[2], &rise)))
            return Fail("pop.e needs a count", error);
          // The count goes in the low byte and the optional second number in the next: pop.e.v 5 2
          // encodes as 0x055F0205.
          Emit(Word(0x05, 15, t2, static_cast<int32_t>(((rise & 0xFF) << 8) | (v & 0xFF))));
          return true;
        }
        if (!need(1)) return Fail("pop needs a variable", error);
        uint32_t ref;
        int32_t imm;
        if (!VarRef(tok[1], here, &ref, &imm, error)) return false;
        Emit(Word(0x45, t1, t2, imm));
        Emit(ref);
        return true;
      }
      case 0x05:
        if (!need(1) || !ParseInt(tok[1], &v)) return Fail("popv needs a scope", error);
        Emit(Word(0x05, t1, t2, static_cast<int32_t>(v)));
        return true;
      case 0x9E: case 0x9C: case 0x9D:
        // Without a suffix the type is 5 here, not the general default of 0.
        Emit(Word(op, types.empty() ? 5 : t1, 0, 0));
        return true;
      case 0x07: {
        int32_t mode = 0;
        for (size_t i = 1; i < tok.size(); ++i) mode |= tok[i] == "bool" ? 0x100 : tok[i] == "num" ? 0x200 : 0;
        Emit(Word(0x07, t1, t2, mode));
        return true;
      }
      case 0x15: {
        if (!need(1)) return Fail("set needs a comparison", error);
        int k = SetKind(tok[1]);
        if (k < 0) return Fail("unknown comparison " + tok[1], error);
        // The comparison sits in bits 8-11 of the immediate: set.i.v lt gives 0x15520100.
        Emit(Word(0x15, t1, t2, k << 8));
        return true;
      }
      case 0x11: case 0x12: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
      case 0x0F: case 0x10: case 0x13: case 0x14: {
        int32_t imm = 0;
        for (size_t i = 1; i < tok.size(); ++i) {
          // Bit 15 is the zf flag, and a number puts its low four bits in bits 8-11. The two can
          // be combined in either order.
          if (tok[i] == "zf") imm |= 0x8000;
          else if (ParseInt(tok[i], &v)) imm |= static_cast<int32_t>((v & 15) << 8);
          else return Fail("bad operand " + tok[i], error);
        }
        // A single suffix applies to both type fields, so neg.i is 0x11220000.
        Emit(Word(op, t1, types.size() > 1 ? t2 : t1, imm));
        return true;
      }
      case 0x86: {
        int32_t imm = 0;
        if (need(1) && tok[1] == "swap") {
          int64_t n = 0, k = 0;
          if (!need(3) || !ParseInt(tok[2], &n) || !ParseInt(tok[3], &k)) return Fail("dup swap needs n m", error);
          // Bit 15 marks the swap form, the second number takes bits 11-14 and the first takes
          // bits 0-10: "swap 4 5" gives 0xA804.
          imm = static_cast<int32_t>(0x8000 | ((k & 15) << 11) | (n & 0x7FF));
        } else if (need(1)) {
          if (!ParseInt(tok[1], &v)) return Fail("bad dup count", error);
          imm = static_cast<int32_t>(v);
        }
        Emit(Word(0x86, t1, 0, imm));
        return true;
      }
      case 0xD9: {
        if (t1 == 5) {
          if (!need(1) || !ParseInt(tok[1], &v)) return Fail("call.v needs an argument count", error);
          // This form is one word; the argument count is its immediate and there is no function
          // operand.
          Emit(Word(0x99, 5, 0, static_cast<int32_t>(v)));
          return true;
        }
        int64_t argc;
        if (!need(2) || !ParseInt(tok[2], &argc)) return Fail("call.i needs a function and an argument count", error);
        int64_t id;
        Emit(Word(0xD9, 2, 0, static_cast<int32_t>(argc)));
        // A numeric function operand is taken as the id itself and skips the resolver.
        if (ParseInt(tok[1], &id)) {
          Emit(static_cast<uint32_t>(id));
          return true;
        }
        int32_t found = resolve_ && resolve_->function ? resolve_->function(tok[1]) : -1;
        if (found < 0) {
          // The call word is already out, so this records the offset of the operand word, four
          // bytes past the instruction. Variable refs record the instruction instead; the final
          // flag tells the two kinds apart.
          code_->refs.push_back({Offset(), tok[1], 0, true});
          found = 0;
        }
        Emit(static_cast<uint32_t>(found));
        return true;
      }
      // A kBases entry with a new opcode ends up here until it gets a case above.
      default: return Fail("unhandled instruction " + m, error);
    }
  }

  AsmProgram* out_;
  // May be null, and its two callbacks may be unset; both are tested before use.
  const AsmResolver* resolve_;
  // Points into out_->codes while a block is open and is null otherwise.
  AsmCode* code_ = nullptr;
  int line_ = 0;
  int srcLines_ = 0;
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
  std::vector<Fixup> offsetFixups_;
  // Pairs of code byte offset and 1-based source line, in listing order.
  std::vector<std::pair<uint32_t, int32_t>> lineMarks_;
};

}  // namespace

// Appends to *out and stops at the first error, by which time *out may already hold finished and
// partial blocks. error and resolve may be null.
bool Assemble(const std::string& text, AsmProgram* out, std::string* error, const AsmResolver* resolve) {
  out->codes.reserve(out->codes.size() + 64);
  Assembler a(out, resolve);
  std::string e;
  size_t start = 0;
  int line = 0;
  // The <= passes a final empty line when the text ends in a newline, and one empty line for empty
  // text; Line accepts both.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line;
    if (!a.Line(text.substr(start, end - start), line, &e)) {
      if (error) *error = e;
      return false;
    }
    start = end + 1;
  }
  if (!a.Finish(&e)) {
    if (error) *error = e;
    return false;
  }
  return true;
}

}  // namespace kvbytecode
