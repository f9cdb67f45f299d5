// The shader assembler: lines to tokens, the signatures and the container, and the
// reflection tables of the stage blob.
#include "tools/shader/ShaderAssembler.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Host/Graphics/Host_GraphicsDxbc.h"

namespace kvshader {

using namespace hostgfx;

namespace {
// Thrown anywhere in the parsing and caught in Assemble, which puts the line number in front of
// the text.
struct Fail { std::string text; };

// One row of an input or output signature. The mask has bit 0 for x up to bit 3 for w.
struct SigElement { std::string name; uint32_t index, reg, mask, sysValue; };

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Splits at commas outside brackets and parentheses.
std::vector<std::string> SplitOperands(const std::string& s) {
  // The depth count keeps "l(1, 2, 3, 4)" or an index in brackets together as one operand. An
  // empty piece between two commas is kept, while an empty last one is dropped.
  std::vector<std::string> out;
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!Trim(cur).empty()) out.push_back(Trim(cur));
  return out;
}

// Gives the 32 bits to store, whatever the notation: "1.0" becomes the float pattern 0x3F800000,
// "1" the integer 1 and "-1" 0xFFFFFFFF. The dot or exponent decides, so a float must be written
// with one of them.
uint32_t Number(const std::string& s) {
  const std::string t = Trim(s);
  if (t.empty()) throw Fail{"missing number"};
  char* end = nullptr;
  // Hexadecimal is ruled out first because its digits may include an E, as in 0x1E.
  if (t.find_first_of(".eE") != std::string::npos && t.find("0x") == std::string::npos) {
    const float f = std::strtof(t.c_str(), &end);
    if (*end) throw Fail{"bad number \"" + t + "\""};
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }
  // Base 0 reads the prefix: 0x means hexadecimal and a leading zero octal, so "010" is 8.
  const long long v = std::strtoll(t.c_str(), &end, 0);
  if (*end) throw Fail{"bad number \"" + t + "\""};
  return static_cast<uint32_t>(v);
}

uint32_t Component(char c) {
  switch (c) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: throw Fail{std::string("bad component '") + c + "'"};
  }
}

// "xz" gives 1 | 4 = 5; the order of the letters and repeats make no difference.
uint32_t MaskOf(const std::string& letters) {
  uint32_t m = 0;
  for (char c : letters) m |= 1u << Component(c);
  return m;
}

// Turns operand text into DXBC operand words, appended to a vector that the caller owns and must
// keep alive.
class Encoder {
 public:
  explicit Encoder(std::vector<uint32_t>* out) : out_(out) {}

  // Encodes one operand; a destination takes its letters as a write mask.
  void Operand(std::string s, bool dst) {
    s = Trim(s);
    // Bit 0 negates and bit 1 takes the absolute value; "-|r0.x|" sets both, because the minus is
    // taken off first.
    uint32_t mod = 0;
    if (!s.empty() && s[0] == '-') {
      mod |= 1;
      s = Trim(s.substr(1));
    }
    if (s.size() > 2 && s.front() == '|' && s.back() == '|') {
      mod |= 2;
      s = Trim(s.substr(1, s.size() - 2));
    } else if (s.size() > 2 && s.front() == '|') {
      // The letters may also follow the closing bar: "|r0|.x" is put back together as "r0.x".
      const size_t bar = s.find('|', 1);
      if (bar == std::string::npos) throw Fail{"unclosed |"};
      mod |= 2;
      s = Trim(s.substr(1, bar - 1)) + s.substr(bar + 1);
    }
    if (s == "null") {
      // The null operand is a single word with no components and no indices.
      out_->push_back(13u << 12);
      return;
    }
    if (s.rfind("l(", 0) == 0) {
      if (s.back() != ')') throw Fail{"unclosed l("};
      const auto parts = SplitOperands(s.substr(2, s.size() - 3));
      if (parts.size() != 1 && parts.size() != 4) throw Fail{"an immediate has one or four numbers"};
      // The low bits give the component count code, 1 for one number and 2 for four, and the
      // numbers follow as raw words: "l(1.0)" becomes 0x4001, 0x3F800000.
      out_->push_back((parts.size() == 4 ? 2u : 1u) | (4u << 12));
      for (const auto& p : parts) out_->push_back(Number(p));
      return;
    }
    // Letters after the last '.' that follows any ']'.
    std::string letters;
    // A dot inside brackets belongs to the index register: "cb0[r1.x]" has no letters of its own,
    // while "cb0[r1.x].y" has "y".
    const size_t close = s.rfind(']');
    const size_t dot = s.rfind('.');
    if (dot != std::string::npos && (close == std::string::npos || dot > close)) {
      letters = s.substr(dot + 1);
      s = s.substr(0, dot);
    }
    uint32_t type;
    std::string rest;
    if (s.rfind("icb", 0) == 0) type = OPD_IMMEDIATE_CONSTANT_BUFFER, rest = s.substr(3);
    else if (s.rfind("cb", 0) == 0) type = OPD_CONSTANT_BUFFER, rest = s.substr(2);
    else if (s[0] == 'r') type = OPD_TEMP, rest = s.substr(1);
    else if (s[0] == 'v') type = OPD_INPUT, rest = s.substr(1);
    else if (s[0] == 'o') type = OPD_OUTPUT, rest = s.substr(1);
    else if (s[0] == 'x') type = OPD_INDEXABLE_TEMP, rest = s.substr(1);
    else if (s[0] == 't') type = OPD_RESOURCE, rest = s.substr(1);
    else if (s[0] == 's') type = OPD_SAMPLER, rest = s.substr(1);
    else throw Fail{"unknown operand \"" + s + "\""};
    // Indices: a leading number, then bracketed ones.
    std::vector<std::string> indices;
    // "r2" gives the index "2", "cb0[3]" gives "0" and "3", and "icb[r0.x]" has just the bracketed
    // one.
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    if (i > 0) indices.push_back(rest.substr(0, i));
    while (i < rest.size()) {
      if (rest[i] != '[') throw Fail{"bad operand \"" + s + "\""};
      const size_t e = rest.find(']', i);
      if (e == std::string::npos) throw Fail{"unclosed ["};
      indices.push_back(rest.substr(i + 1, e - i - 1));
      i = e + 1;
    }
    uint32_t tok = type << 12;
    // A sampler without letters is written as an operand with zero components.
    const bool noComponents = type == OPD_SAMPLER && letters.empty();
    if (!noComponents) {
      tok |= 2;   // four components
      if (dst) {
        // A destination without letters writes all four components. Mask mode is selection mode 0,
        // so no mode bits are set.
        const uint32_t m = letters.empty() ? 0xF : MaskOf(letters);
        tok |= m << 4;
      } else if (letters.size() == 1) {
        // A single letter uses selection mode 2, which reads one component, rather than a swizzle
        // that repeats it.
        tok |= (2u << 2) | (Component(letters[0]) << 4);
      } else {
        // A shorter swizzle repeats its last letter, so "xy" reads as "xyyy". Each component then
        // takes two bits from bit 4 up; "xyzw" packs to 0xE4 there.
        std::string l = letters.empty() ? "xyzw" : letters;
        while (l.size() < 4) l.push_back(l.back());
        if (l.size() > 4) throw Fail{"too many components"};
        tok |= 1u << 2;
        for (int c = 0; c < 4; ++c) tok |= Component(l[c]) << (4 + 2 * c);
      }
    }
    tok |= static_cast<uint32_t>(indices.size()) << 20;
    // Index words wait here because the modifier word, if there is one, must come directly after
    // the operand token.
    std::vector<uint32_t> tail;
    for (size_t d = 0; d < indices.size(); ++d) {
      const std::string ix = Trim(indices[d]);
      const size_t plus = ix.find('+');
      // An index with a register, such as "r1.x + 2", is relative; a plain number goes into the
      // tail as it is.
      if (ix[0] == 'r' || plus != std::string::npos) {
        std::string reg = Trim(plus == std::string::npos ? ix : ix.substr(0, plus));
        const uint32_t imm = plus == std::string::npos ? 0 : Number(ix.substr(plus + 1));
        // Each index has a three-bit form field from bit 22 up; 3 means an immediate plus a
        // register. The immediate is written even when it is 0, followed by the register as a
        // complete operand.
        tok |= 3u << (22 + 3 * d);
        tail.push_back(imm);
        std::vector<uint32_t> sub;
        // The index register is encoded by the same routine into a separate vector, always as a
        // source.
        Encoder(&sub).Operand(reg, false);
        tail.insert(tail.end(), sub.begin(), sub.end());
      } else {
        tail.push_back(Number(ix));
      }
    }
    if (mod) {
      // Bit 31 announces an extra word, whose low bits 1 mark it as a modifier, with the flags
      // from bit 6 up: plain negation gives 0x41.
      tok |= 1u << 31;
      out_->push_back(tok);
      out_->push_back(1u | (mod << 6));
    } else {
      out_->push_back(tok);
    }
    out_->insert(out_->end(), tail.begin(), tail.end());
  }

 private:
  std::vector<uint32_t>* out_;
};

// Everything gathered from one program. Assemble sets `desc` before the first call to Line, since
// directives write straight into it; Container then packs the code and signatures once all lines
// are in.
struct Assembly {
  std::vector<uint32_t> code;
  std::vector<SigElement> inputs, outputs;
  bool vertex = false;
  uint32_t major = 4, minor = 0;
  kvarchive::ShaderStageDesc* desc;

  // Writes an instruction whose first `dsts` operands are destinations and the others sources.
  // `extra` is given relative to bit 11, where the opcode field ends.
  void Instruction(uint32_t op, uint32_t extra, const std::vector<std::string>& ops, int dsts) {
    const size_t start = code.size();
    code.push_back(op | (extra << 11));
    Encoder e(&code);
    for (size_t i = 0; i < ops.size(); ++i) e.Operand(ops[i], static_cast<int>(i) < dsts);
    const size_t len = code.size() - start;
    // The length field has seven bits, from bit 24, and counts words including the opcode word. It
    // is filled in last, as operands vary in size.
    if (len > 127) throw Fail{"instruction too long"};
    code[start] |= static_cast<uint32_t>(len) << 24;
  }

  void Line(const std::string& raw) {
    std::string line = raw;
    // Comments are cut before anything is parsed, so neither mark can appear inside a name.
    for (const char* c : {";", "//"})
      if (size_t p = line.find(c); p != std::string::npos) line = line.substr(0, p);
    line = Trim(line);
    if (line.empty()) return;
    std::istringstream words(line);
    std::string head;
    words >> head;
    std::string rest = Trim(line.substr(head.size()));
    if (head.size() == 6 && (head.rfind("vs_", 0) == 0 || head.rfind("ps_", 0) == 0)) {
      // The length test fixes the form to one digit each: "ps_5_0" has its major version at 3 and
      // its minor at 5.
      vertex = head[0] == 'v';
      major = static_cast<uint32_t>(head[3] - '0');
      minor = static_cast<uint32_t>(head[5] - '0');
      return;
    }
    // The stream has already passed the head, so Directive starts at its first argument.
    if (head[0] == '.') return Directive(head, words);
    if (head == "dcl_immediateConstantBuffer") {
      std::vector<uint32_t> data;
      // SplitOperands treats braces as nesting, so they become commas here to flatten the rows
      // into one list; the empty pieces this makes are skipped below.
      for (char& c : rest)
        if (c == '{' || c == '}') c = ',';
      for (const auto& n : SplitOperands(rest))
        if (!n.empty()) data.push_back(Number(n));
      if (data.size() % 4) throw Fail{"the immediate constant buffer needs rows of four"};
      // A custom data block keeps its length in a word of its own, so it bypasses Instruction and
      // its 127-word limit. That length counts both leading words: one row of four gives 6.
      code.push_back(OP_CUSTOMDATA | (3u << 11));
      code.push_back(static_cast<uint32_t>(data.size() + 2));
      code.insert(code.end(), data.begin(), data.end());
      return;
    }
    // Stops at the first handler that knows the name. The throw is reached when both return false.
    Declaration(head, rest) || Operation(head, rest) || (throw Fail{"unknown instruction \"" + head + "\""}, false);
  }

  // Reads the dot lines, which emit no code: they fill the signatures and the reflection tables in
  // `desc`.
  void Directive(const std::string& head, std::istringstream& w) {
    std::string name, reg, mask;
    uint32_t a = 0, b = 0;
    if (head == ".input" || head == ".output") {
      if (!(w >> name >> a >> reg >> mask)) throw Fail{head + " needs a semantic, an index, a register and a mask"};
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const uint32_t sv = upper == "SV_POSITION" ? 1 : 0;
      // The register's letter is dropped, so "v2" gives 2. The signature keeps the name's spelling
      // as written.
      SigElement e{name, a, Number(reg.substr(1)), MaskOf(mask), sv};
      (head == ".input" ? inputs : outputs).push_back(e);
      // `vertex` is false until the vs_ line has been read, so a vertex shader's .input lines must
      // come after it to be listed here.
      if (head == ".input" && vertex && sv == 0) desc->inputs.push_back({upper, a});
    } else if (head == ".cbuffer") {
      if (!(w >> name >> a >> b)) throw Fail{".cbuffer needs a name, a slot and a size"};
      desc->buffers.push_back({name, a, b});
    } else if (head == ".var") {
      kvarchive::ShaderStageDesc::Variable v;
      if (!(w >> v.name >> v.buffer >> v.offset >> v.size >> v.type >> v.columns >> v.rows >> v.elements))
        throw Fail{".var needs a name, buffer, offset, size, type, columns, rows and elements"};
      desc->variables.push_back(v);
    } else if (head == ".sampler") {
      if (!(w >> name >> a)) throw Fail{".sampler needs a name and a slot"};
      desc->samplers.push_back({name, a});
    } else {
      throw Fail{"unknown directive " + head};
    }
  }

  // Handles the declarations whose layout differs from ordinary instructions. False means the name
  // is not one of them, and Line goes on to Operation.
  bool Declaration(const std::string& head, std::string rest) {
    auto ops = SplitOperands(rest);
    if (head == "dcl_globalFlags") {
      code.push_back(OP_DCL_GLOBAL_FLAGS | (1u << 11) | (1u << 24));
    } else if (head == "dcl_temps") {
      code.push_back(OP_DCL_TEMPS | (2u << 24));
      code.push_back(Number(rest));
    } else if (head == "dcl_indexableTemp") {
      // x0[4], 4
      if (ops.size() != 2 || ops[0][0] != 'x') throw Fail{"dcl_indexableTemp x#[size], components"};
      const size_t br = ops[0].find('[');
      code.push_back(OP_DCL_INDEXABLE_TEMP | (4u << 24));
      // "x0[4], 4" writes register 0, size 4 and 4 components after the opcode word, which makes
      // up the length of 4.
      code.push_back(Number(ops[0].substr(1, br - 1)));
      code.push_back(Number(ops[0].substr(br + 1, ops[0].find(']') - br - 1)));
      code.push_back(Number(ops[1]));
    } else if (head == "dcl_constantbuffer") {
      const bool dynamic = ops.size() > 1 && ops[1] == "dynamicIndexed";
      // The extra bit marks a buffer that is indexed by a register. A missing operand makes at()
      // throw, which Assemble reports with the line number.
      Instruction(OP_DCL_CONSTANT_BUFFER, dynamic ? 1 : 0, {ops.at(0) + ".xyzw"}, 0);
    } else if (head == "dcl_sampler") {
      Instruction(OP_DCL_SAMPLER, 0, {ops.at(0)}, 0);
    } else if (head == "dcl_resource_texture2d") {
      // (float,float,float,float) t0
      const size_t p = rest.rfind(')');
      // The return types in parentheses are not examined; the register is what follows the last
      // ')'.
      const std::string t = Trim(p == std::string::npos ? rest : rest.substr(p + 1));
      const size_t start = code.size();
      Instruction(OP_DCL_RESOURCE, 3, {t}, 0);
      code.push_back(0x5555);   // four float components
      // The return type word was added after Instruction had set the length, so the length field
      // is raised by one.
      code[start] += 1u << 24;
    } else if (head == "dcl_input" || head == "dcl_output") {
      Instruction(head == "dcl_input" ? OP_DCL_INPUT : OP_DCL_OUTPUT, 0, {ops.at(0)}, 1);
    } else if (head == "dcl_input_ps" || head == "dcl_input_ps_siv" || head == "dcl_output_siv") {
      // Operands are split at commas, so the interpolation words arrive in front of the register,
      // as in "linear v1.xy", and are taken off here.
      std::string first = ops.at(0);
      uint32_t mode = 0;
      // Each word is tried once in this order, so the source must keep to it: "linear
      // noperspective v1" first sets 2, then 4.
      for (const char* m : {"constant", "linear", "noperspective", "centroid", "sample"}) {
        const std::string word = m;
        if (first.rfind(word + " ", 0) == 0) {
          if (word == "constant") mode = 1;
          else if (word == "linear" && mode == 0) mode = 2;
          else if (word == "noperspective") mode = 4;
          first = Trim(first.substr(word.size()));
        }
      }
      const uint32_t op = head == "dcl_input_ps" ? OP_DCL_INPUT_PS : head == "dcl_input_ps_siv" ? OP_DCL_INPUT_PS_SIV : OP_DCL_OUTPUT_SIV;
      const size_t start = code.size();
      Instruction(op, head == "dcl_output_siv" ? 0 : mode, {first}, 1);
      if (op != OP_DCL_INPUT_PS) {
        if (ops.size() < 2 || ops[1] != "position") throw Fail{"only the position system value is known"};
        code.push_back(1);
        code[start] += 1u << 24;   // the length counts the system value word
      }
    } else {
      return false;
    }
    return true;
  }

  // Takes suffixes off the name until the bare opcode name is left, and turns them into control
  // bits. False means the name is unknown.
  bool Operation(const std::string& head, const std::string& rest) {
    std::string name = head;
    bool sat = false, nz = false, z = false;
    // The saturate suffix stands last, so it goes first: "round_z_sat" leaves "round_z", which is
    // a full opcode name and keeps its ending.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_sat") == 0) sat = true, name.resize(name.size() - 4);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "_nz") == 0) nz = true, name.resize(name.size() - 3);
    else if (name.size() > 2 && name.compare(name.size() - 2, 2, "_z") == 0 && name != "round_z")
      z = true, name.resize(name.size() - 2);
    uint32_t resinfoMode = 0;
    if (name == "resinfo_uint") resinfoMode = 2, name = "resinfo";
    else if (name == "resinfo_rcpFloat") resinfoMode = 1, name = "resinfo";
    int op = Dxbc_OpcodeOf(name.c_str());
    // Declaration opcodes are refused here, because they need words that an ordinary instruction
    // does not write.
    if (op < 0 || (op >= int(OP_DCL_RESOURCE) && op <= int(OP_DCL_GLOBAL_FLAGS))) return false;
    (void)z;
    auto ops = SplitOperands(rest);
    int dsts = 1;
    // Instructions listed with 0 have sources or no operands; for example, the register of
    // discard_nz is read, not written. Operand needs to know, since letters mean a mask on a
    // destination and a swizzle on a source.
    switch (op) {
      case OP_IF: case OP_BREAKC: case OP_CONTINUEC: case OP_RETC: case OP_DISCARD: case OP_ELSE: case OP_ENDIF:
      case OP_LOOP: case OP_ENDLOOP: case OP_BREAK: case OP_CONTINUE: case OP_RET: case OP_NOP: dsts = 0; break;
      case OP_SINCOS: dsts = 2; break;
      default: break;
    }
    // Instruction shifts these by 11, so saturate lands on bit 13 and the nonzero test on bit 18.
    // A "_z" test is the same instruction with bit 18 clear.
    const uint32_t extra = (sat ? 1u << 2 : 0) | (nz ? 1u << 7 : 0) | resinfoMode;
    Instruction(static_cast<uint32_t>(op), extra, ops, dsts);
    return true;
  }

  // Packs the signatures and the program into a DXBC container: a header, a table of chunk
  // offsets, then each chunk with its tag and size.
  std::vector<uint8_t> Container() const {
    auto signature = [](const std::vector<SigElement>& els) {
      // Signature layout: 8 bytes of header, 24 for each element, then the names. Zero bytes at
      // the end keep the next chunk on a word boundary.
      std::vector<uint8_t> b(8 + 24 * els.size(), 0);
      auto put = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
      put(0, static_cast<uint32_t>(els.size()));
      // Offset of the first element, directly after the header.
      put(4, 8);
      for (size_t i = 0; i < els.size(); ++i) {
        const size_t at = 8 + 24 * i;
        // The name's offset is the block's size before the name is appended. Offsets count from
        // the start of the chunk's data.
        put(at, static_cast<uint32_t>(b.size()));
        b.insert(b.end(), els[i].name.begin(), els[i].name.end());
        b.push_back(0);
        put(at + 4, els[i].index);
        put(at + 8, els[i].sysValue);
        // Component type 3 is a 32-bit float.
        put(at + 12, 3);
        put(at + 16, els[i].reg);
        b[at + 20] = static_cast<uint8_t>(els[i].mask);
        b[at + 21] = static_cast<uint8_t>(els[i].mask);
      }
      while (b.size() % 4) b.push_back(0);
      return b;
    };
    std::vector<uint8_t> program(8 + 4 * code.size());
    // vs_4_0 gives 0x10040 and ps_5_0 gives 0x50. The length that follows counts these two words
    // as well as the code.
    const uint32_t version = minor | (major << 4) | ((vertex ? 1u : 0u) << 16);
    const uint32_t length = static_cast<uint32_t>(2 + code.size());
    std::memcpy(&program[0], &version, 4);
    std::memcpy(&program[4], &length, 4);
    std::memcpy(&program[8], code.data(), 4 * code.size());
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks = {
        {"ISGN", signature(inputs)}, {"OSGN", signature(outputs)}, {major >= 5 ? "SHEX" : "SHDR", program}};
    // 32 bytes of header and one offset for each chunk, so three chunks begin at byte 44.
    std::vector<uint8_t> out(32 + 4 * chunks.size(), 0);
    std::memcpy(&out[0], "DXBC", 4);
    uint32_t one = 1, count = static_cast<uint32_t>(chunks.size());
    std::memcpy(&out[20], &one, 4);
    std::memcpy(&out[28], &count, 4);
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Taken before the chunk is appended, so it points at the chunk's tag, counted from the
      // start of the container.
      const uint32_t at = static_cast<uint32_t>(out.size());
      std::memcpy(&out[32 + 4 * i], &at, 4);
      out.insert(out.end(), chunks[i].first, chunks[i].first + 4);
      // The size leaves out the chunk's own tag and size word.
      const uint32_t size = static_cast<uint32_t>(chunks[i].second.size());
      out.insert(out.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
      out.insert(out.end(), chunks[i].second.begin(), chunks[i].second.end());
    }
    // Known once the last chunk is in, so the total is filled in at the end.
    const uint32_t total = static_cast<uint32_t>(out.size());
    std::memcpy(&out[24], &total, 4);
    return out;
  }
};
}  // namespace

// Assembles a whole program. `out` is cleared first and its bytecode is set on success alone;
// after a failure it may still hold tables from directives already read. `error` must not be null,
// as it is written without a check.
bool Assemble(const std::string& text, kvarchive::ShaderStageDesc* out, std::string* error) {
  *out = kvarchive::ShaderStageDesc{};
  Assembly a;
  a.desc = out;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool sawVersion = false;
  try {
    while (std::getline(lines, line)) {
      ++number;
      const std::string t = Trim(line);
      // Uses the same test as Line, so the two agree on what a version line is. Blank lines,
      // comments and directives may come before it.
      if (t.size() == 6 && (t.rfind("vs_", 0) == 0 || t.rfind("ps_", 0) == 0)) sawVersion = true;
      else if (!sawVersion && !t.empty() && t[0] != ';' && t.rfind("//", 0) != 0 && t[0] != '.')
        throw Fail{"the program must begin with vs_4_0, ps_4_0, vs_5_0 or ps_5_0"};
      a.Line(line);
    }
  } catch (const Fail& f) {
    *error = "line " + std::to_string(number) + ": " + f.text;
    return false;
  } catch (const std::exception& e) {
    *error = "line " + std::to_string(number) + ": " + e.what();
    return false;
  }
  // Reached by a text that holds nothing but blank lines, comments and directives.
  if (!sawVersion) {
    *error = "no vs_ or ps_ line";
    return false;
  }
  out->bytecode = a.Container();
  return true;
}

}  // namespace kvshader
