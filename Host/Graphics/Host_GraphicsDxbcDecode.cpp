// Bytecode container and token decoding: the container's checks, the signatures, the
// declarations and instructions read once into a DxProgram, and the names of the opcodes.
#include <cstring>

#include "Host/Graphics/Host_GraphicsDxbcProgram.h"

namespace hostgfx {

namespace {
// Position is the opcode number, so a missing or swapped entry would rename those after it: "mul"
// sits at 56, the value of OP_MUL. Names of instructions that are not run stay in the table, both
// to keep the numbering and so that a refusal can name them.
const char* const kNames[] = {
    "add", "and", "break", "breakc", "call", "callc", "case", "continue", "continuec", "cut", "default", "deriv_rtx",
    "deriv_rty", "discard", "div", "dp2", "dp3", "dp4", "else", "emit", "emitthencut", "endif", "endloop",
    "endswitch", "eq", "exp", "frc", "ftoi", "ftou", "ge", "iadd", "if", "ieq", "ige", "ilt", "imad", "imax", "imin",
    "imul", "ine", "ineg", "ishl", "ishr", "itof", "label", "ld", "ld_ms", "log", "loop", "lt", "mad", "min", "max",
    "customdata", "mov", "movc", "mul", "ne", "nop", "not", "or", "resinfo", "ret", "retc", "round_ne", "round_ni",
    "round_pi", "round_z", "rsq", "sample", "sample_c", "sample_c_lz", "sample_l", "sample_d", "sample_b", "sqrt",
    "switch", "sincos", "udiv", "ult", "uge", "umul", "umad", "umax", "umin", "ushr", "utof", "xor", "dcl_resource",
    "dcl_constantbuffer", "dcl_sampler", "dcl_index_range", "dcl_outputtopology", "dcl_inputprimitive",
    "dcl_maxout", "dcl_input", "dcl_input_sgv", "dcl_input_siv", "dcl_input_ps", "dcl_input_ps_sgv",
    "dcl_input_ps_siv", "dcl_output", "dcl_output_sgv", "dcl_output_siv", "dcl_temps", "dcl_indexableTemp",
    "dcl_globalFlags", "reserved0", "lod", "gather4", "sample_pos", "sample_info"};
constexpr uint32_t kNameCount = sizeof kNames / sizeof kNames[0];

// Cursor over the program's words, shared by the functions below. Once ok is false it stays false,
// and ReadProgram lowers n to the program's own length, so reads cannot run on into the rest of
// the chunk.
struct Reader {
  const uint32_t* t;
  size_t n;
  size_t at = 0;
  std::string* reason;
  const char* stage;
  bool ok = true;
  // Past the end this yields 0 and clears ok instead of stopping, so a caller may read several
  // words and test ok once afterwards.
  uint32_t Next() {
    if (at >= n) {
      ok = false;
      return 0;
    }
    return t[at++];
  }
  // Returns false so that a caller can leave with "return r.Fail(...)".
  bool Fail(const std::string& why) {
    if (ok) *reason = why + " in " + stage + " shader";
    ok = false;
    return false;
  }
};

std::string OpName(uint32_t op) {
  const char* n = Dxbc_OpcodeName(op);
  // A number past the table still gets a usable text: 200 becomes "opcode 200".
  return n ? n : "opcode " + std::to_string(op);
}

// One operand; relative parts must come from a temp's component.
bool ReadOperand(Reader& r, DxOperand* o) {
  const uint32_t tok = r.Next();
  // Example: 0x00100E46 gives comps 2 (four components), mode 1 (swizzle), type 0 (a temp) and
  // dims 1, so one index word follows; its swizzle bits 0xE4 read as 0, 1, 2, 3, which is xyzw.
  const uint32_t comps = tok & 3, mode = (tok >> 2) & 3, type = (tok >> 12) & 0xFF, dims = (tok >> 20) & 3;
  o->type = static_cast<uint8_t>(type);
  if (comps == 2) {
    if (mode == 0) {
      o->mask = static_cast<uint8_t>((tok >> 4) & 0xF);
      // An empty mask is taken as all four components.
      if (o->mask == 0) o->mask = 0xF;
    } else if (mode == 1) {
      // Two bits per component, x lowest: 0x1B gives 3, 2, 1, 0, which is wzyx.
      for (int c = 0; c < 4; ++c) o->swz[c] = static_cast<uint8_t>((tok >> (4 + 2 * c)) & 3);
    } else if (mode == 2) {
      // One selected component is repeated over all four, so later code can treat it like any
      // other swizzle.
      for (int c = 0; c < 4; ++c) o->swz[c] = static_cast<uint8_t>((tok >> 4) & 3);
    } else {
      return r.Fail("bad component selection");
    }
  } else if (comps == 1) {
    for (int c = 0; c < 4; ++c) o->swz[c] = 0;
  } else if (comps == 3) {
    return r.Fail("unsupported operand component count");
  }
  bool extended = (tok >> 31) != 0;
  // Extended tokens form a chain in which bit 31 says that another follows. They stand before the
  // immediate values and indices, so they have to be consumed first.
  while (extended) {
    const uint32_t ext = r.Next();
    extended = (ext >> 31) != 0;
    if ((ext & 0x3F) == 1) {
      const uint32_t mod = (ext >> 6) & 0xFF;
      if (mod > 3) return r.Fail("unsupported operand modifier");
      // Modifier 1 is negate, 2 is absolute value and 3 sets both, which the lowering applies as
      // -|x|: the absolute value first, then the sign.
      o->neg = (mod & 1) != 0;
      o->abs = (mod & 2) != 0;
    } else if ((ext & 0x3F) != 0) {
      return r.Fail("unsupported extended operand");
    }
  }
  switch (type) {
    case OPD_TEMP: case OPD_INPUT: case OPD_OUTPUT: case OPD_INDEXABLE_TEMP: case OPD_IMMEDIATE32: case OPD_SAMPLER:
    case OPD_RESOURCE: case OPD_CONSTANT_BUFFER: case OPD_IMMEDIATE_CONSTANT_BUFFER: case OPD_NULL: break;
    default: return r.Fail("unsupported operand type " + std::to_string(type));
  }
  if (type == OPD_IMMEDIATE32) {
    // Immediates carry their values in place of indices: four words for a vector, one for a
    // scalar, which is then copied to the other three.
    const int n = comps == 2 ? 4 : comps == 1 ? 1 : 0;
    for (int c = 0; c < n; ++c) o->imm[c] = r.Next();
    if (n == 1) o->imm[1] = o->imm[2] = o->imm[3] = o->imm[0];
    return r.ok || r.Fail("truncated operand");
  }
  uint32_t index[2] = {0, 0};
  for (uint32_t d = 0; d < dims; ++d) {
    const uint32_t form = (tok >> (22 + 3 * d)) & 7;
    // The two-bit dimension count can be 3, but index holds two entries; this test comes before
    // the third would be written.
    if (d >= 2) return r.Fail("unsupported three-dimensional operand index");
    // Form 0 is an immediate word, 2 a relative operand alone (the immediate part stays 0), 3
    // both, the word first. For cb0[r1.x + 3] the forms are 0 and 3: index becomes {0, 3}, relReg
    // 1 and relComp 0.
    if (form == 0 || form == 3) index[d] = r.Next();
    if (form == 2 || form == 3) {
      // An operand has room for one relative part, and the lowering adds it to elem, so it may
      // belong to the last index alone.
      if (d + 1 != dims) return r.Fail("unsupported relative index before the last one");
      DxOperand rel;
      if (!ReadOperand(r, &rel)) return false;
      if (rel.type != OPD_TEMP) return r.Fail("unsupported relative index through operand type " + std::to_string(rel.type));
      o->relReg = static_cast<int16_t>(rel.reg);
      o->relComp = rel.swz[0];
    } else if (form != 0 && form != 3) {
      return r.Fail("unsupported operand index form " + std::to_string(form));
    }
  }
  // With two indices the first picks the buffer or array and the second the row: cb2[5] gives reg
  // 2, elem 5. A single index goes into both fields, because temps are looked up by reg while the
  // immediate constant buffer is looked up by elem.
  if (dims == 2) {
    o->reg = index[0];
    o->elem = index[1];
  } else {
    o->reg = index[0];
    o->elem = index[0];
  }
  return r.ok || r.Fail("truncated operand");
}

// Operand counts of the instructions run: {destinations, sources}.
bool Shape(uint32_t op, uint8_t* nd, uint8_t* ns) {
  // Textures and samplers count as sources: sample has coordinate, texture and sampler, and
  // sample_l and sample_b add a level or bias. ReadProgram reads exactly this many operands, and
  // an opcode that reaches the default is refused as unsupported. A new instruction needs its
  // entry here before it can be decoded.
  switch (op) {
    case OP_MOV: case OP_FRC: case OP_ROUND_NE: case OP_ROUND_NI: case OP_ROUND_PI: case OP_ROUND_Z: case OP_RSQ:
    case OP_SQRT: case OP_EXP: case OP_LOG: case OP_NOT: case OP_INEG: case OP_FTOI: case OP_FTOU: case OP_ITOF:
    case OP_UTOF: case OP_DERIV_RTX: case OP_DERIV_RTY:
      *nd = 1; *ns = 1; return true;
    case OP_ADD: case OP_MUL: case OP_DIV: case OP_DP2: case OP_DP3: case OP_DP4: case OP_MIN: case OP_MAX:
    case OP_LT: case OP_GE: case OP_EQ: case OP_NE: case OP_AND: case OP_OR: case OP_XOR: case OP_IADD: case OP_ISHL:
    case OP_ISHR: case OP_USHR: case OP_ILT: case OP_IGE: case OP_IEQ: case OP_INE: case OP_ULT: case OP_UGE:
    case OP_IMIN: case OP_IMAX: case OP_UMIN: case OP_UMAX: case OP_LD: case OP_RESINFO:
      *nd = 1; *ns = 2; return true;
    case OP_MAD: case OP_MOVC: case OP_SAMPLE:
      *nd = 1; *ns = 3; return true;
    case OP_SAMPLE_L: case OP_SAMPLE_B:
      *nd = 1; *ns = 4; return true;
    case OP_SINCOS:
      *nd = 2; *ns = 1; return true;
    case OP_IF: case OP_BREAKC: case OP_CONTINUEC: case OP_RETC: case OP_DISCARD:
      *nd = 0; *ns = 1; return true;
    case OP_ELSE: case OP_ENDIF: case OP_LOOP: case OP_ENDLOOP: case OP_BREAK: case OP_CONTINUE: case OP_RET: case OP_NOP:
      *nd = 0; *ns = 0; return true;
    default: return false;
  }
}

// Elements of one signature chunk. The input signature is what gives a vertex program's input
// registers their semantic names.
struct Signature {
  struct Element { std::string name; uint32_t index, sysValue, reg; uint8_t mask; };
  std::vector<Element> elements;
};

// Appends the elements of one chunk to out. stride is the element size and skip the leading stream
// word where the layout has one: ISG1 uses 32 and 4, so the name offset lies at byte 4 of an
// element and the mask at byte 24. d is the chunk's data, from which name offsets count.
bool ReadSignature(const uint8_t* d, uint32_t size, uint32_t stride, uint32_t skip, Signature* out) {
  if (size < 8) return false;
  uint32_t count;
  std::memcpy(&count, d, 4);
  // The product is taken in 64 bits so that it cannot wrap before it is compared with the size.
  if (count > 64 || 8 + static_cast<uint64_t>(count) * stride > size) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = d + 8 + i * stride + skip;
    uint32_t w[5];
    std::memcpy(w, e, 20);
    if (w[0] >= size) return false;
    const char* name = reinterpret_cast<const char*>(d + w[0]);
    // The name must end with a zero inside the chunk; strnlen stops at the chunk's last byte, and
    // a length equal to the space left means no terminator was found.
    const size_t len = strnlen(name, size - w[0]);
    if (len == size - w[0]) return false;
    std::string upper(name, len);
    // ASCII upper case, independent of the locale, so "TexCoord" and "TEXCOORD" come out as the
    // same name.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    out->elements.push_back({upper, w[1], w[2], w[4], e[20]});
  }
  return true;
}

// Entered with the cursor just after the opcode token, and must leave it at end, which ReadProgram
// checks. Branches that need nothing more from the declaration jump to end themselves.
bool ReadDeclaration(Reader& r, uint32_t op, uint32_t tok, size_t end, DxProgram* p, const Signature& in) {
  DxOperand o;
  switch (op) {
    // The flags lie in the opcode token itself and are ignored; no further word is read.
    case OP_DCL_GLOBAL_FLAGS: return true;
    case OP_DCL_TEMPS:
      // This count later bounds the temp registers that operands name, and sets the size of the
      // temp area in the lowered register file.
      p->temps = r.Next();
      if (p->temps > 4096) return r.Fail("too many temps");
      return true;
    case OP_DCL_INDEXABLE_TEMP: {
      const uint32_t reg = r.Next(), size = r.Next();
      // The third word, the components per element, is passed over, since an element takes four
      // words here regardless.
      r.Next();
      if (reg > 64 || size > 4096 || p->arrayWords / 4 + size > 16384) return r.Fail("indexable temp too large");
      if (p->arrays.size() <= reg) p->arrays.resize(reg + 1);
      // Arrays are laid end to end, with start and size counted in elements: x0[10] then x1[6]
      // gives {0, 10} and {10, 6}, and arrayWords ends at 64. Register numbers skipped over keep
      // size 0, by which ReadProgram refuses their use.
      p->arrays[reg] = {p->arrayWords / 4, size};
      p->arrayWords += 4 * size;
      return true;
    }
    // Buffer sizes and sampler modes are not kept; the register numbers are checked where
    // instructions use them.
    case OP_DCL_CONSTANT_BUFFER: case OP_DCL_SAMPLER: r.at = end; return true;
    case OP_DCL_RESOURCE: {
      if (!ReadOperand(r, &o)) return false;
      // Dimension 3 is a two-dimensional texture, the one kind accepted.
      const uint32_t dim = (tok >> 11) & 0x1F;
      if (dim != 3) return r.Fail("unsupported resource dimension " + std::to_string(dim));
      r.at = end;
      return true;
    }
    case OP_DCL_INPUT: case OP_DCL_INPUT_SGV: case OP_DCL_INPUT_SIV: case OP_DCL_INPUT_PS: case OP_DCL_INPUT_PS_SGV:
    case OP_DCL_INPUT_PS_SIV: {
      if (!ReadOperand(r, &o)) return false;
      if (o.type != OPD_INPUT || o.reg >= kDxbcRegisters) return r.Fail("unsupported input declaration");
      uint32_t sv = 0;
      if (op == OP_DCL_INPUT_SIV || op == OP_DCL_INPUT_SGV || op == OP_DCL_INPUT_PS_SIV || op == OP_DCL_INPUT_PS_SGV)
        sv = r.Next();
      // System value 1 is the position. A pixel program's position register is remembered here; a
      // vertex input may carry no system value at all.
      if (!p->vertex && sv == 1) p->positionIn = static_cast<int>(o.reg);
      if (!p->vertex && sv > 1) return r.Fail("unsupported system value " + std::to_string(sv));
      if (p->vertex && sv != 0) return r.Fail("unsupported system value " + std::to_string(sv));
      if (p->vertex) {
        // Ties the register to its semantic so that vertex data can be matched by name and index.
        // inputs and inputRegs grow together: entry i of one belongs to entry i of the other. If
        // several elements share the register, the last counts.
        const Signature::Element* e = nullptr;
        for (const auto& s : in.elements)
          if (s.reg == o.reg) e = &s;
        if (!e) return r.Fail("input register v" + std::to_string(o.reg) + " has no signature element");
        if (p->inputs.size() == 16) return r.Fail("more than 16 vertex inputs");
        p->inputs.push_back({e->name, e->index});
        p->inputRegs.push_back(o.reg);
      } else if (sv == 0 && o.reg >= static_cast<uint32_t>(kDxbcVaryingRegisters)) {
        // The position register is exempt from this limit, as it is tracked through positionIn.
        return r.Fail("input register v" + std::to_string(o.reg) + " lies beyond the varyings");
      }
      r.at = end;
      return true;
    }
    case OP_DCL_OUTPUT: case OP_DCL_OUTPUT_SIV: case OP_DCL_OUTPUT_SGV: {
      if (!ReadOperand(r, &o)) return false;
      if (o.type != OPD_OUTPUT || o.reg >= kDxbcRegisters) return r.Fail("unsupported output declaration");
      const uint32_t sv = op == OP_DCL_OUTPUT ? 0 : r.Next();
      if (p->vertex) {
        // The position is kept apart from the varyings. varyingRegs is the highest varying
        // register plus one, not a count: o1 and o3 alone give 4.
        if (sv == 1) p->positionOut = static_cast<int>(o.reg);
        else if (sv != 0) return r.Fail("unsupported system value " + std::to_string(sv));
        else if (o.reg >= static_cast<uint32_t>(kDxbcVaryingRegisters)) return r.Fail("output register o" + std::to_string(o.reg) + " lies beyond the varyings");
        else p->varyingRegs = std::max(p->varyingRegs, static_cast<int>(o.reg) + 1);
      } else {
        if (sv != 0 || o.reg >= static_cast<uint32_t>(kMaxTargets)) return r.Fail("unsupported pixel output");
        // One bit per colour target written: o0 and o2 give 5.
        p->outputMask |= 1u << o.reg;
      }
      r.at = end;
      return true;
    }
    default:
      return r.Fail("unsupported declaration " + OpName(op));
  }
}

// Works in two passes. The first decodes declarations and instructions and links if, else and loop
// as they close; the second aims break and continue and checks registers, once the temp and array
// sizes and the loop ends are known. Jump targets are indices into p->code, not word positions.
bool ReadProgram(Reader& r, DxProgram* p, const Signature& in) {
  const uint32_t version = r.Next();
  const uint32_t length = r.Next();
  const uint32_t kind = version >> 16, major = (version >> 4) & 0xF;
  // The length is in words and includes the version and length words, hence at least 2.
  if (!r.ok || length < 2 || length > r.n) return r.Fail("bad program length");
  if (major < 4 || major > 5) return r.Fail("unsupported shader model " + std::to_string(major));
  if (kind != (p->vertex ? 1u : 0u)) return r.Fail(std::string("a ") + (kind == 1 ? "vertex" : kind == 0 ? "pixel" : "other") + " program given");
  r.n = length;
  std::vector<int32_t> blocks;   // open if/loop instruction indices
  while (r.at < r.n) {
    const size_t start = r.at;
    const uint32_t tok = r.Next();
    const uint32_t op = tok & 0x7FF;
    // Must come before the common length handling: custom data keeps its length in a second word,
    // and the bits above the opcode hold its class instead. Class 3 is the immediate constant
    // buffer; the length includes both leading words, so 10 means 8 data words, or two rows.
    if (op == OP_CUSTOMDATA) {
      const uint32_t len = r.Next();
      if (len < 2 || start + len > r.n) return r.Fail("bad custom data length");
      if ((tok >> 11) != 3) return r.Fail("unsupported custom data class " + std::to_string(tok >> 11));
      p->icb.assign(r.t + start + 2, r.t + start + len);
      r.at = start + len;
      continue;
    }
    const uint32_t len = (tok >> 24) & 0x7F;
    if (len == 0 || start + len > r.n) return r.Fail("bad length of " + OpName(op));
    const size_t end = start + len;
    if (op >= OP_DCL_RESOURCE && op <= OP_DCL_GLOBAL_FLAGS) {
      if (!ReadDeclaration(r, op, tok, end, p, in)) return false;
      // A declaration that read more or less than its stated length is refused, since the next
      // opcode would otherwise be taken from the wrong word.
      if (r.at != end) return r.Fail("bad length of " + OpName(op));
      continue;
    }
    DxInst inst;
    if (!Shape(op, &inst.ndst, &inst.nsrc)) return r.Fail("unsupported instruction " + OpName(op));
    if (op == OP_DISCARD && p->vertex) return r.Fail("unsupported instruction discard");
    inst.op = static_cast<uint16_t>(op);
    inst.sat = (tok >> 13) & 1;
    inst.nonzero = (tok >> 18) & 1;
    // Bits 11 to 23 kept raw, overlapping sat and nonzero above; the lowering takes resinfo's
    // result type from the lowest two.
    inst.flags = (tok >> 11) & 0x1FFF;
    bool extended = (tok >> 31) != 0;
    while (extended) {
      const uint32_t ext = r.Next();
      extended = (ext >> 31) != 0;
      const uint32_t type = ext & 0x3F;
      // Offsets of zero change nothing and pass; any other is refused. Extended types 2 and 3 are
      // read past without being kept.
      if (type == 1 && (ext >> 9) & 0xFFF) return r.Fail("unsupported texel offsets on " + OpName(op));
      if (type > 3) return r.Fail("unsupported extended opcode on " + OpName(op));
    }
    for (int d = 0; d < inst.ndst; ++d)
      if (!ReadOperand(r, &inst.dst[d])) return false;
    for (int s = 0; s < inst.nsrc; ++s)
      if (!ReadOperand(r, &inst.src[s])) return false;
    if (r.at != end) return r.Fail("bad length of " + OpName(op));
    // Shape fixes how many operands there are, not their kind. The lowering takes texture and
    // sampler numbers from src[1] and src[2] without looking at the type, so it is settled here.
    const bool texturing = op == OP_SAMPLE || op == OP_SAMPLE_L || op == OP_SAMPLE_B || op == OP_LD || op == OP_RESINFO;
    if (texturing && (inst.src[1].type != OPD_RESOURCE ||
                      ((op == OP_SAMPLE || op == OP_SAMPLE_L || op == OP_SAMPLE_B) && inst.src[2].type != OPD_SAMPLER)))
      return r.Fail("a texture or sampler operand of " + OpName(op) + " is of another type");
    // The index this instruction will have once pushed; declarations and custom data take none.
    const int32_t here = static_cast<int32_t>(p->code.size());
    switch (op) {
      case OP_IF: case OP_LOOP: blocks.push_back(here); break;
      case OP_ELSE:
        if (blocks.empty() || p->code[blocks.back()].op != OP_IF) return r.Fail("else without if");
        // The if jumps to its else, and the else replaces it as the open block, so that endif
        // patches the else. With if at 0, else at 2 and endif at 4, the targets become 2 for the
        // if and 4 for the else.
        p->code[blocks.back()].target = here;
        blocks.back() = here;
        break;
      case OP_ENDIF:
        if (blocks.empty() || (p->code[blocks.back()].op != OP_IF && p->code[blocks.back()].op != OP_ELSE))
          return r.Fail("endif without if");
        p->code[blocks.back()].target = here;
        blocks.pop_back();
        break;
      case OP_ENDLOOP:
        if (blocks.empty() || p->code[blocks.back()].op != OP_LOOP) return r.Fail("endloop without loop");
        // A loop's target is just past its endloop, and the endloop's is the first instruction of
        // the body: loop at 5 and endloop at 8 give 9 and 6.
        p->code[blocks.back()].target = here + 1;
        inst.target = blocks.back() + 1;
        blocks.pop_back();
        break;
      default: break;
    }
    p->code.push_back(inst);
  }
  if (!blocks.empty()) return r.Fail("unclosed if or loop");
  // Break and continue go to their loop's endloop; checks of register numbers.
  std::vector<int32_t> loops;
  for (size_t i = 0; i < p->code.size(); ++i) {
    DxInst& inst = p->code[i];
    // The loop's target lies one past its endloop, so one less is the endloop itself. The first
    // pass has already proved the nesting, so the pop below finds an entry.
    if (inst.op == OP_LOOP) loops.push_back(inst.target - 1);
    if (inst.op == OP_ENDLOOP) loops.pop_back();
    if (inst.op == OP_BREAK || inst.op == OP_BREAKC || inst.op == OP_CONTINUE || inst.op == OP_CONTINUEC) {
      if (loops.empty()) return r.Fail(OpName(inst.op) + " outside a loop");
      inst.target = loops.back();
    }
    for (int k = 0; k < inst.ndst + inst.nsrc; ++k) {
      const DxOperand& o = k < inst.ndst ? inst.dst[k] : inst.src[k - inst.ndst];
      // Applies to destinations and sources alike, and to the temp that supplies a relative index.
      // The lowering computes register file slots straight from these numbers, so they must be in
      // range by now.
      const bool bad = (o.type == OPD_TEMP && o.reg >= p->temps) ||
                       (o.relReg >= 0 && static_cast<uint32_t>(o.relReg) >= p->temps) ||
                       ((o.type == OPD_INPUT || o.type == OPD_OUTPUT) && o.reg >= kDxbcRegisters) ||
                       (o.type == OPD_INDEXABLE_TEMP && (o.reg >= p->arrays.size() || p->arrays[o.reg].size == 0)) ||
                       (o.type == OPD_CONSTANT_BUFFER && o.reg >= 14) ||
                       ((o.type == OPD_SAMPLER || o.type == OPD_RESOURCE) && o.reg >= 8);
      if (bad) return r.Fail("register out of range in " + OpName(inst.op));
      // Null is allowed as a destination, which lets sincos drop one of its two results.
      if (k < inst.ndst && o.type != OPD_TEMP && o.type != OPD_OUTPUT && o.type != OPD_INDEXABLE_TEMP && o.type != OPD_NULL)
        return r.Fail("unsupported destination in " + OpName(inst.op));
    }
  }
  return true;
}
}  // namespace

const char* Dxbc_OpcodeName(uint32_t opcode) { return opcode < kNameCount ? kNames[opcode] : nullptr; }

int Dxbc_OpcodeOf(const char* name) {
  for (uint32_t i = 0; i < kNameCount; ++i)
    if (std::strcmp(kNames[i], name) == 0) return static_cast<int>(i);
  return -1;
}

// Validates the container, gathers the chunks, then decodes the program. The chunks are walked in
// full first because vertex input declarations need the input signature, wherever it stands. On
// failure out may be partly filled and should be discarded, as Dxbc_CreateProgram does.
bool Dxbc_Decode(bool vertexStage, const uint8_t* code, size_t size, DxProgram* out, std::string* reason) {
  const char* stage = vertexStage ? "vertex" : "pixel";
  auto fail = [&](const std::string& why) {
    *reason = why + " in " + stage + " shader";
    return false;
  };
  if (size < 32 || std::memcmp(code, "DXBC", 4) != 0) return fail("no bytecode container (\"DXBC\")");
  uint32_t total, count;
  std::memcpy(&total, code + 24, 4);
  std::memcpy(&count, code + 28, 4);
  // The code may be longer than the container; later bounds are taken from total, so trailing
  // bytes are never looked at.
  if (total > size || total < 32) return fail("container size " + std::to_string(total) + " does not match the code");
  if (count > 64 || 32 + 4ull * count > total) return fail("bad container chunk count");
  const uint8_t* program = nullptr;
  uint32_t programSize = 0;
  Signature in;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t off, csize;
    std::memcpy(&off, code + 32 + 4 * i, 4);
    // The chunk's tag and size must fit before its size can be read below; the sum is widened so
    // that a large offset cannot wrap.
    if (off < 32 || off % 4 || static_cast<uint64_t>(off) + 8 > total) return fail("container chunk " + std::to_string(i) + " lies outside it");
    std::memcpy(&csize, code + off + 4, 4);
    if (static_cast<uint64_t>(off) + 8 + csize > total) return fail("container chunk " + std::to_string(i) + " runs past its end");
    const uint8_t* d = code + off + 8;
    const char* tag = reinterpret_cast<const char*>(code + off);
    if (std::memcmp(tag, "SHDR", 4) == 0 || std::memcmp(tag, "SHEX", 4) == 0) {
      // If there is more than one program chunk, the last is used.
      program = d;
      programSize = csize;
    } else if (std::memcmp(tag, "ISGN", 4) == 0 || std::memcmp(tag, "ISG1", 4) == 0) {
      const bool v1 = tag[3] == '1';
      if (!ReadSignature(d, csize, v1 ? 32 : 24, v1 ? 4 : 0, &in)) return fail("bad input signature");
    } else if (std::memcmp(tag, "OSGN", 4) == 0 || std::memcmp(tag, "OSG5", 4) == 0 || std::memcmp(tag, "OSG1", 4) == 0) {
      // Output signatures are parsed just to refuse malformed ones; the result is dropped, as
      // outputs are taken from the declarations.
      Signature o;
      const uint32_t stride = tag[3] == 'N' ? 24 : tag[3] == '5' ? 28 : 32;
      if (!ReadSignature(d, csize, stride, stride == 24 ? 0 : 4, &o)) return fail("bad output signature");
    }
  }
  if (!program || programSize < 8 || programSize % 4) return fail("no program chunk (SHDR or SHEX)");
  // Copied because the container is a plain byte pointer that need not be aligned for 32-bit
  // reads. The reader points into this vector, so it has to outlive the decoding.
  std::vector<uint32_t> words(programSize / 4);
  std::memcpy(words.data(), program, programSize);
  *out = DxProgram{};
  out->vertex = vertexStage;
  Reader r{words.data(), words.size(), 0, reason, stage};
  if (!ReadProgram(r, out, in)) {
    if (r.ok) *reason = std::string("bad program in ") + stage + " shader";
    return false;
  }
  // A vertex program must declare a position output; a pixel program has no such requirement.
  if (vertexStage && out->positionOut < 0) return fail("no SV_Position output");
  return true;
}

std::unique_ptr<ShaderProgram> Dxbc_CreateProgram(bool vertexStage, const void* code, size_t size, std::string* reason) {
  DxProgram p;
  if (!Dxbc_Decode(vertexStage, static_cast<const uint8_t*>(code), size, &p, reason)) return nullptr;
  return Dxbc_MakeProgram(std::move(p));
}

}  // namespace hostgfx
