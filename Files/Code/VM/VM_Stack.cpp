// Operand-stack shapes: the kind of every slot on the stack before each instruction, found by
// following all paths through the code. The loader refuses code whose paths disagree or that
// takes a slot as the wrong kind (a number read as a text record); the interpreter uses the
// shapes to release what a return, an error or a caught exception leaves on the stack.
#include <cstdio>
#include <unordered_map>

#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM/VM_Internal.h"

// Interprets the code abstractly from offset 0: each instruction's effect on the stack is applied
// to a shape, and the result is carried to its successors until no offset's shape changes. Shapes
// are nodes of one shared tree in StackShapes, each naming its top entry and its parent, so a
// single id stands for a whole stack. Analyzer fills the tree and the per-offset tables, which
// must be complete before the functions in the lower half read them. Those functions take the
// shape at a frame's current offset, drop the entries a running instruction has taken, and walk
// the parents to release slots or mark them for the collector.
static_assert(sizeof(WithState) == kWithStateBytes, "with states are slots of the operand stack");

namespace {
// Push answers -1 beyond 65536 entries on one stack or 4194304 nodes in the tree, so hostile or
// runaway code ends in an error and ids stay well inside int32_t.
constexpr int32_t kMaxDepth = 1 << 16;
constexpr size_t kMaxNodes = 1u << 22;

// Different nodes may share a key, so an equal key is just a candidate: Push compares the fields
// themselves before it reuses a node.
uint64_t NodeKey(int32_t parent, uint8_t tag, bool known, int32_t value) {
  // parent (32 bits) and tag/known (4 bits) identify the node; the constant joins through a hash.
  return (static_cast<uint64_t>(static_cast<uint32_t>(parent)) << 32) ^
         (static_cast<uint64_t>(tag) << 28 | (known ? 1ull << 27 : 0)) ^
         (known ? static_cast<uint64_t>(static_cast<uint32_t>(value)) * 0x9E3779B1ull : 0);
}

// Gives the slot kind for a type code; 0 means the type occupies no slot. Type 15 counts as a
// number here, so cases where it takes or pushes nothing have to test for it before calling this.
uint8_t TagOf(uint32_t type) {
  if (type <= 4 || type == 15) return kSlotNumber;
  if (type == 6 || type == 7) return kSlotString;
  if (type == 5) return kSlotValue;
  return 0;
}
}  // namespace

// Returns the node for stack `id` with one more entry on top, reusing an existing one if there is
// a match. Because of that reuse, two stacks with the same kinds and constants have the same id,
// and Flow can compare shapes with a plain ==. A negative id passes through as -1, so a chain of
// pushes needs one check at its end.
int32_t StackShapes::Push(int32_t id, uint8_t tag, bool known, int32_t value) {
  if (id < 0) return -1;
  // An unknown entry must have one form; a leftover value would make two equal shapes get
  // different ids.
  if (!known) value = 0;
  uint64_t key = NodeKey(id, tag, known, value);
  auto range = index.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    const StackShapeNode& n = nodes[static_cast<size_t>(it->second)];
    if (n.parent == id && n.tag == tag && n.known == known && n.value == value) return it->second;
  }
  const StackShapeNode& p = nodes[static_cast<size_t>(id)];
  if (p.depth + 1 > kMaxDepth || nodes.size() >= kMaxNodes) return -1;
  // `end` is the distance in bytes from the level's base down to the far edge of this entry: a
  // number (8 bytes) with a value (16 bytes) above it gives ends of 8 and 24. The node is built
  // before push_back, which can move the array and leave `p` dangling.
  StackShapeNode n{id, p.depth + 1, p.end + VM_TagBytes(tag), tag, known, value};
  nodes.push_back(n);
  int32_t made = static_cast<int32_t>(nodes.size() - 1);
  index.emplace(key, made);
  return made;
}

// Gives -1 when fewer than n entries exist, while taking exactly all of them gives 0, the empty
// stack. With two entries, Pop(id, 2) is 0 and Pop(id, 3) is -1.
int32_t StackShapes::Pop(int32_t id, int32_t n) const {
  while (id > 0 && n-- > 0) id = nodes[static_cast<size_t>(id)].parent;
  return n > 0 ? -1 : id;
}

// Compares kinds and depth and ignores constants. The walk can stop as soon as both sides reach
// the same node, since everything below it is shared.
bool StackShapes::SameKinds(int32_t a, int32_t b) const {
  if (a < 0 || b < 0) return false;
  while (a != b) {
    if (a == 0 || b == 0) return false;
    const StackShapeNode &x = nodes[static_cast<size_t>(a)], &y = nodes[static_cast<size_t>(b)];
    if (x.tag != y.tag || x.depth != y.depth) return false;
    a = x.parent;
    b = y.parent;
  }
  return true;
}

// Answers -1 for an offset that is misaligned, past the end or not reached by any path followed.
// The end of the code has an entry of its own.
int32_t StackShapes::At(uint32_t offset) const {
  if (offset & 3) return -1;
  size_t i = offset / 4;
  return i < at.size() ? at[i] : -1;
}

namespace {
// One instruction's effect on a shape.
struct Step {
  int32_t out = -1;         // shape after it (fall-through)
  int32_t target = -1;      // branch target offset, -1 when none
  int32_t targetShape = -1; // shape at the branch target
  // Counted from the top of the incoming shape. The release and marking code pops this many
  // entries when an instruction is interrupted midway, so it must match what the instruction
  // really takes.
  int32_t consumed = 0;     // entries it takes
  bool fall = true;         // control may reach the next instruction
  bool known = false;       // a scope or with-target read from the stack was a constant
  const char* error = nullptr;
};

class Analyzer {
 public:
  Analyzer(const uint32_t* words, uint32_t size, StackShapes* s) : words_(words), size_(size), s_(*s) {}

  std::string Run();

 private:
  uint32_t Word(uint32_t pc) const { return VM_SavedWord(words_ + pc / 4, Load<uint32_t>(Bytes() + pc)); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(words_); }
  // Offset of the following instruction. Operand bytes follow the word when bit 30 is set;
  // branches are excluded because their displacement lies in the word itself.
  uint32_t Next(uint32_t pc) const {
    uint32_t w = Word(pc);
    bool branch = (w >> 24) >= 0xB6 && (w >> 24) <= 0xBB;
    return pc + 4 + ((w & 0x40000000u) && !branch ? static_cast<uint32_t>(VM_OperandBytes(Type1(w))) : 0);
  }
  Step Effect(uint32_t pc, int32_t in);
  bool Flow(uint32_t to, int32_t shape, uint32_t from);
  int32_t Join(int32_t a, int32_t b);
  bool Seeds();

  // Stack helpers over the current step.
  bool Take(Step& st, int32_t& id, uint8_t tag) {
    // 0 is the empty stack and -1 a failed push; both must stop here, before the id indexes the
    // node array. A zero tag accepts an entry of any kind.
    if (id <= 0) return Fail(st, "takes a slot below the code's own stack");
    const StackShapeNode& n = s_.nodes[static_cast<size_t>(id)];
    if (tag && n.tag != tag) return Fail(st, "takes a slot of another kind than it holds");
    id = n.parent;
    ++st.consumed;
    return true;
  }
  bool TakeType(Step& st, int32_t& id, uint32_t type) {
    uint8_t tag = TagOf(type);
    if (!tag) return true;  // sizeless types take nothing
    return Take(st, id, tag);
  }
  bool Fail(Step& st, const char* why) {
    // Keeps the first reason, so a follow-on failure does not hide the cause. The false result
    // lets callers write `return Fail(...)`.
    if (!st.error) st.error = why;
    return false;
  }
  int32_t Put(int32_t id, uint8_t tag, bool known = false, int32_t value = 0) { return s_.Push(id, tag, known, value); }
  int32_t PutType(int32_t id, uint32_t type) {
    uint8_t tag = TagOf(type);
    return tag ? Put(id, tag) : id;
  }
  bool Access(Step& st, int32_t& id, uint32_t w, uint32_t ref, bool hasRef);
  bool Rotate(Step& st, int32_t& id, int topEntries, int topBytes, int belowBytes, uint8_t needTag);

  const uint32_t* words_;
  uint32_t size_;
  StackShapes& s_;
  std::vector<uint32_t> work_;
  std::string error_;
};

// Takes the entries that locate a variable, from the top down: an index, the scope, then the value
// or values the scope calls for. With ref 0 and a constant -9 on the stack, it takes the index,
// the -9 and one value, three entries in all. With bit 30 also set the scope becomes 99991, which
// matches neither special case, and just two are taken.
bool Analyzer::Access(Step& st, int32_t& id, uint32_t w, uint32_t ref, bool hasRef) {
  bool popIndex = hasRef && (!(ref & 0x80000000u) || (ref & (1u << 28)));
  if (popIndex && !Take(st, id, kSlotNumber)) return false;
  int32_t scope = Imm(w);
  bool known = true;
  if (hasRef && !(ref & (1u << 29))) {
    if (id <= 0) return Fail(st, "takes a slot below the code's own stack");
    // The constant has to be read before Take moves `id` past it, because the scope decides how
    // many more entries follow.
    const StackShapeNode& n = s_.nodes[static_cast<size_t>(id)];
    known = n.known;
    scope = n.value;
    if (!Take(st, id, kSlotNumber)) return false;
    st.known = known;
  }
  if (hasRef && (ref & (1u << 30))) scope += 100000;
  if (!known) return true;  // the interpreter refuses a stack-target scope it was not shown
  if (scope == -9) return Take(st, id, kSlotValue);
  if (scope == -10) return Take(st, id, kSlotValue) && Take(st, id, kSlotValue);
  return true;
}

// Moves the top entries (topBytes) below the next belowBytes; both must be whole entries.
bool Analyzer::Rotate(Step& st, int32_t& id, int topEntries, int topBytes, int belowBytes, uint8_t needTag) {
  int32_t cur = id;
  // Takes whole entries worth `want` bytes (at most maxEntries when not negative), copied:
  // pushing may grow the node table.
  auto collect = [&](int want, int maxEntries, std::vector<StackShapeNode>* out) {
    int bytes = 0;
    while (bytes < want && (maxEntries < 0 || static_cast<int>(out->size()) < maxEntries)) {
      if (cur <= 0) return Fail(st, "rotates slots below the code's own stack");
      const StackShapeNode& n = s_.nodes[static_cast<size_t>(cur)];
      // A string is let through where a number is asked for, since the move shifts slots without
      // reading them; a value or with state is refused.
      if (needTag && n.tag != needTag && !(needTag == kSlotNumber && n.tag == kSlotString))
        return Fail(st, "rotates slots of another size");
      out->push_back(n);
      bytes += static_cast<int>(VM_TagBytes(n.tag));
      cur = n.parent;
    }
    return bytes == want || Fail(st, "rotates part of a slot");
  };
  std::vector<StackShapeNode> t, b;
  if (!collect(topBytes, topEntries, &t) || !collect(belowBytes, -1, &b)) return false;
  // `t` and `b` were collected from the top down, so each is pushed back in reverse. Pushing `t`
  // first puts the former top entries underneath.
  for (auto it = t.rbegin(); it != t.rend(); ++it) cur = Put(cur, it->tag, it->known, it->value);
  for (auto it = b.rbegin(); it != b.rend(); ++it) cur = Put(cur, it->tag, it->known, it->value);
  st.consumed += static_cast<int32_t>(t.size() + b.size());
  id = cur;
  return id >= 0 || Fail(st, "stack too deep");
}

// Applies the instruction at pc to shape `in` and reports what leaves it on each path. It changes
// no per-offset table, so Run can call it again for the same offset. Any failed step leaves an
// error in the Step, and the caller must then ignore the shapes.
Step Analyzer::Effect(uint32_t pc, int32_t in) {
  Step st;
  int32_t id = in;
  const uint32_t w = Word(pc), op = w >> 24, t1 = Type1(w), t2 = Type2(w);
  const uint8_t* ops = Bytes() + pc + 4;
  // The low 23 bits are a signed count of words relative to the branch itself: shifting left and
  // right by 9 copies bit 22 upward. 0x7FFFFF becomes -1, which is pc - 4.
  auto branchTarget = [&] { return static_cast<int32_t>(static_cast<int64_t>(pc) + 4ll * (static_cast<int32_t>(w << 9) >> 9)); };
  switch (op) {
    case 0x07: {  // conv
      if (!TakeType(st, id, t1)) break;
      if (w & 0x0300) id = Put(id, (w & 0x0100) ? kSlotNumber : kSlotValue);
      else if (((w >> 16) & 0xFF) == 0x52 && (w & 0x0F00) == 0) id = Put(id, kSlotValue);
      else if (t1 > 6 || t2 > 6) Fail(st, "converts a type that has no conversion");
      else id = PutType(id, t2);
      break;
    }
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10:
    case 0x13: case 0x14: {
      // Both types must own a slot, otherwise TakeType would take nothing and the result would be
      // one entry too many.
      if (!TagOf(t1) || !TagOf(t2)) { Fail(st, "arithmetic on a type without a value"); break; }
      if (!TakeType(st, id, t1) || !TakeType(st, id, t2)) break;
      const int mode = (w >> 8) & 15, code = op & 0x1F;
      // Picks out the mode values for which the result is a full value whatever the operand types.
      // For opcode 0x0C those are 1 and 2, for some others just 1, for the rest of the listed ones
      // any nonzero mode.
      bool script = code == 0x0C ? (mode == 1 || mode == 2)
                    : (code == 0x0D || code == 0x08 || code == 0x09 || code == 0x0B) ? mode == 1
                    : (code == 0x0E || code == 0x0F || code == 0x10 || code == 0x13 || code == 0x14) ? mode != 0
                    : false;
      // t1 describes the top entry and t2 the one under it. In mode 0, opcode 0x0C gives a string
      // when both are strings and a number when just t2 is; opcode 0x08 gives a string when t1 is
      // one.
      if (script || t1 == 5 || t2 == 5) id = Put(id, kSlotValue);
      else if (code == 0x0C && TagOf(t2) == kSlotString) id = Put(id, TagOf(t1) == kSlotString ? kSlotString : kSlotNumber);
      else if (code == 0x08 && TagOf(t1) == kSlotString) id = Put(id, kSlotString);
      else id = Put(id, kSlotNumber);
      break;
    }
    case 0x11: case 0x12: {  // neg, not
      if (!TagOf(t1)) { Fail(st, "operation on a type without a value"); break; }
      if (!TakeType(st, id, t1)) break;
      const int mode = (w >> 8) & 15;
      if (mode != 0) id = Put(id, (op == 0x12 && mode == 1) ? kSlotNumber : kSlotValue);
      else if (t1 == 6 || t1 == 5) id = Put(id, kSlotValue);
      else if (TagOf(t1) == kSlotNumber) id = Put(id, kSlotNumber);
      else Fail(st, "operation on a type without a value");
      break;
    }
    case 0x15: {  // set (compare)
      const int kind = (w >> 8) & 15;
      if (kind == 0) { Fail(st, "comparison without a kind"); break; }
      // From kind 7 upward a type without a slot is accepted and takes nothing; the result is a
      // number either way.
      if (kind < 7 && (!TagOf(t1) || !TagOf(t2))) { Fail(st, "comparison of a type without a value"); break; }
      if (!TakeType(st, id, t1) || !TakeType(st, id, t2)) break;
      id = Put(id, kSlotNumber);
      break;
    }
    case 0x05: case 0x45: {  // popv, pop
      const bool hasRef = (w & 0x40000000u) != 0;
      if (t1 == 15) {  // rotation, then the stack rises
        int s = t2 >= 7 ? 0 : VM_SlotSize(t2);
        int v = static_cast<int8_t>(w & 0xFF) * 4;
        // A negative distance or a sizeless type makes the whole instruction a no-op for the
        // shape, including the rise that would follow.
        if (v < 0 || s == 0) break;
        if (!Rotate(st, id, 1, s, v, 0)) break;
        int rise = static_cast<int8_t>((w >> 8) & 0xFF) * 4;
        if (rise < 0) { Fail(st, "lowers the stack into slots it never filled"); break; }
        // The rise discards slots without releasing them, so each must be a number; a string,
        // value or with state dropped here would lose its reference. A rise of 16 drops two
        // numbers, while 12 would cut the second in half and is refused.
        for (int bytes = 0; bytes < rise;) {
          if (id <= 0) { Fail(st, "takes a slot below the code's own stack"); break; }
          const StackShapeNode& n = s_.nodes[static_cast<size_t>(id)];
          if (n.tag != kSlotNumber) { Fail(st, "drops a slot that holds a reference"); break; }
          bytes += 8;
          id = n.parent;
          ++st.consumed;
          if (bytes > rise) Fail(st, "drops part of a slot");
        }
        break;
      }
      if (t1 != 2 && t1 != 5) { Fail(st, "pop of a malformed form"); break; }
      if (t2 > 9 && t2 != 15) { Fail(st, "pop of a type without a value"); break; }
      const uint32_t ref = hasRef ? Load<uint32_t>(ops) : 0;
      // Types 8 and 9 store nothing taken from the stack. For the other types, t1 decides the
      // order: with 2 the value lies above the entries that locate the variable, with 5 it lies
      // below them.
      auto value = [&] { return t2 == 8 || t2 == 9 ? true : TakeType(st, id, t2); };
      if (t1 == 2 && !value()) break;
      if (!Access(st, id, w, ref, hasRef)) break;
      if (t1 == 5 && !value()) break;
      if (t2 == 8) id = Put(id, kSlotNumber);
      break;
    }
    case 0x80: case 0xC0: {  // push
      const bool hasOperand = (w & 0x40000000u) != 0;
      if (!hasOperand) {
        // Constants are recorded as known because a later instruction may use the entry as a
        // scope, and Access and pushenv need its value to tell how many entries they take.
        if (t1 == 15) id = Put(id, kSlotNumber, true, Imm(w));
        else if (t1 == 5) {
          if (Access(st, id, w, 0, false)) id = Put(id, kSlotValue);
        }
        break;
      }
      if (t1 == 5) {
        // The locating entries come off before the result goes on, so a read through a stack scope
        // can leave the stack shallower than it was.
        if (Access(st, id, w, Load<uint32_t>(ops), true)) id = Put(id, kSlotValue);
      } else if (t1 == 2) {
        id = Put(id, kSlotNumber, true, Load<int32_t>(ops));
      } else if (t1 <= 4) {
        id = Put(id, kSlotNumber);
      } else if (t1 == 6 || t1 == 7) {
        id = Put(id, kSlotString);
      }
      break;
    }
    case 0xC1: case 0xC2: case 0xC3:
      id = t1 == 5 ? Put(id, kSlotValue) : t1 == 2 ? Put(id, kSlotNumber, true, Load<int32_t>(ops)) : PutType(id, t1);
      // PutType would have added a number for type 15; with these opcodes that type leaves the
      // stack as it was.
      if (t1 == 15 || t1 > 7) id = in;
      break;
    case 0x84: id = Put(id, kSlotNumber, true, Imm(w)); break;
    case 0x86: {  // dup
      // A nonzero second type, or a first type without a slot, leaves the shape unchanged.
      if (t2 != 0) break;
      const uint8_t tag = TagOf(t1);
      if (!tag) break;
      const int size = VM_SlotSize(t1);
      if (w & 0x8000) {
        if (t1 != 2 && t1 != 5) { Fail(st, "dup swap of a type it cannot move"); break; }
        // n entries from the top move below the next m. Low bits 0x9001 give n = 1 and m = 2, so A
        // B C becomes C A B.
        int n = w & 0x7FF, m = (w >> 11) & 0xF;
        if (n == 0 || m == 0) break;
        Rotate(st, id, n, n * size, m * size, tag == kSlotValue ? kSlotValue : kSlotNumber);
        break;
      }
      // The low 15 bits hold the count less one: with 1 in them, A B becomes A B A B. Entries are
      // copied to a local vector first, since Put can move the node array while they are being
      // pushed.
      const int count = (w & 0x7FFF) + 1;
      std::vector<StackShapeNode> copies;
      int32_t cur = id;
      for (int i = 0; i < count; ++i) {
        if (cur <= 0) { Fail(st, "duplicates slots below the code's own stack"); break; }
        const StackShapeNode& n = s_.nodes[static_cast<size_t>(cur)];
        if (n.tag != tag) { Fail(st, "duplicates a slot of another kind"); break; }
        copies.push_back(n);
        cur = n.parent;
      }
      if (st.error) break;
      st.consumed += count;
      for (auto it = copies.rbegin(); it != copies.rend() && id >= 0; ++it) id = Put(id, it->tag, it->known, it->value);
      // dup leaves the originals: the entries it reads are not taken.
      st.consumed -= count;
      break;
    }
    case 0x99: {  // call a value: function, self, then the arguments
      const int argc = Imm(w);
      if (argc < 0) { Fail(st, "negative argument count"); break; }
      // The two extra entries are the function and self. All must be full values, so code has to
      // convert numbers and strings before the call.
      for (int i = 0; i < argc + 2 && !st.error; ++i) Take(st, id, kSlotValue);
      if (!st.error) id = Put(id, kSlotValue);
      break;
    }
    case 0xD9: {
      const int argc = Imm(w);
      if (argc < 0) { Fail(st, "negative argument count"); break; }
      for (int i = 0; i < argc && !st.error; ++i) Take(st, id, kSlotValue);
      if (!st.error) id = Put(id, kSlotValue);
      break;
    }
    case 0x9C:  // ret
      st.fall = false;
      // Type 15 returns nothing, yet TagOf would count it as a number, hence the separate test.
      if (t1 != 15 && VM_SlotSize(t1) != 0) TakeType(st, id, t1);
      break;
    case 0x9D: st.fall = false; break;
    case 0x9E:  // popz
      if (t1 < 7) TakeType(st, id, t1);
      break;
    case 0xB6:
      st.fall = false;
      st.target = branchTarget();
      st.targetShape = id;
      break;
    case 0xB7: case 0xB8:
      // The condition is taken before the target shape is set, so both the jump and the
      // fall-through see the stack without it.
      if (!Take(st, id, kSlotNumber)) break;
      st.target = branchTarget();
      st.targetShape = id;
      break;
    case 0xBA: {  // pushenv
      // Bit 23 lies just outside the branch displacement and chooses the form: set, the target is
      // one full value; clear, it is a number, and the constant -9 means that a value lies beneath
      // it.
      if (w & 0x00800000u) {
        if (!Take(st, id, kSlotValue)) break;
      } else {
        if (id <= 0) { Fail(st, "takes a slot below the code's own stack"); break; }
        const StackShapeNode n = s_.nodes[static_cast<size_t>(id)];
        if (!Take(st, id, kSlotNumber)) break;
        st.known = n.known;
        if (n.known && n.value == -9 && !Take(st, id, kSlotValue)) break;
      }
      id = Put(id, kSlotWith);
      st.target = branchTarget();
      // The with state stays on the stack along both paths, which lets the popenv at the end of
      // the loop find it on top.
      st.targetShape = id;
      break;
    }
    case 0xBB: {  // popenv
      if (id <= 0 || s_.nodes[static_cast<size_t>(id)].tag != kSlotWith) { Fail(st, "popenv without its with state on top"); break; }
      // The loop branch keeps the with state for the next pass, and the fall-through loses it in
      // the Take below. With 0xF0 in this field there is no branch, so the displacement bits are
      // not read as one.
      if (((w >> 16) & 0xFF) != 0xF0) {
        st.target = branchTarget();
        st.targetShape = id;
      }
      Take(st, id, kSlotWith);
      break;
    }
    case 0xFF:
      // The immediate selects the operation. -1 and -10 look at the top entry without taking it,
      // so it does not count as consumed; an immediate not listed has no effect on the shape.
      switch (Imm(w)) {
        case -1: if (id <= 0 || s_.nodes[static_cast<size_t>(id)].tag != kSlotNumber) Fail(st, "chkindex without an index on top"); break;
        case -2: if (Take(st, id, kSlotNumber) && Take(st, id, kSlotValue)) id = Put(id, kSlotValue); break;
        case -3: Take(st, id, kSlotNumber) && Take(st, id, kSlotValue) && Take(st, id, kSlotValue); break;
        case -4: if (Take(st, id, kSlotNumber) && Take(st, id, kSlotValue)) id = Put(id, kSlotValue); break;
        case -5: Take(st, id, kSlotNumber); break;
        case -6: id = Put(id, kSlotNumber); break;
        case -10:
          if (id <= 0 || s_.nodes[static_cast<size_t>(id)].tag != kSlotValue) Fail(st, "undefined test without a value on top");
          else id = Put(id, kSlotNumber);
          break;
        default: break;
      }
      break;
    default: Fail(st, "unknown opcode"); break;
  }
  // A push over the limits left -1 in `id`; this turns it into an error before any caller stores
  // it as a shape.
  if (!st.error && id < 0) Fail(st, "stack too deep");
  st.out = id;
  if (st.target >= 0 && st.targetShape < 0) st.targetShape = st.out;
  return st;
}

// Two shapes meeting: equal ones, or ones that differ only in known constants (which become
// unknown). -1 when they differ in kind or depth.
int32_t Analyzer::Join(int32_t a, int32_t b) {
  // If one path pushes 1 and another 2, the result is a number with no known constant. A join can
  // remove constants but cannot add any, so the shape at an offset changes a limited number of
  // times and loops in the code settle.
  if (a == b) return a;
  if (a < 0 || b < 0 || !s_.SameKinds(a, b)) return -1;
  std::vector<StackShapeNode> x, y;
  // Both stacks are copied from the top down, then rebuilt from the bottom up, because a changed
  // entry needs new nodes for everything above it.
  for (int32_t i = a; i > 0; i = s_.nodes[static_cast<size_t>(i)].parent) x.push_back(s_.nodes[static_cast<size_t>(i)]);
  for (int32_t i = b; i > 0; i = s_.nodes[static_cast<size_t>(i)].parent) y.push_back(s_.nodes[static_cast<size_t>(i)]);
  int32_t id = 0;
  for (size_t k = x.size(); k-- > 0 && id >= 0;) {
    bool known = x[k].known && y[k].known && x[k].value == y[k].value;
    id = s_.Push(id, x[k].tag, known, known ? x[k].value : 0);
  }
  return id;
}

// Merges a shape into offset `to` and queues that offset again if its shape changed, since its
// successors were worked out from the old one.
bool Analyzer::Flow(uint32_t to, int32_t shape, uint32_t from) {
  if (to > size_ || (to & 3)) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "offset 0x%x: branch target outside the code", from);
    error_ = buf;
    return false;
  }
  // This reference stays valid across Join, which can grow the node array but not `at`.
  int32_t& have = s_.at[to / 4];
  if (have == shape) return true;
  int32_t joined = have < 0 ? shape : Join(have, shape);
  if (joined < 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "offset 0x%x: paths reach 0x%x with different stacks", from, to);
    error_ = buf;
    return false;
  }
  if (joined != have) {
    have = joined;
    // Falling off the end is allowed and its shape is recorded, but there is no instruction there
    // to process.
    if (to < size_) work_.push_back(to);
  }
  return true;
}

// Catch and finally blocks are entered by a caught exception, with the stack of the try's
// start and the exception value on top: the targets the try hook is given as constants.
bool Analyzer::Seeds() {
  // Returns true if it gave a shape to at least one block, which tells Run to go on. Without the
  // hook function there is nothing to look for.
  int hook;
  if (!Function_Find("@@try_hook@@", &hook)) return false;
  std::vector<uint32_t> starts;
  std::vector<uint8_t> isStart(size_ / 4 + 1, 0);
  // Steps through the code in order to find where instructions begin, so that a constant pointing
  // into an operand is not accepted as a block.
  for (uint32_t pc = 0; pc < size_; pc = Next(pc)) {
    starts.push_back(pc);
    isStart[pc / 4] = 1;
  }
  bool added = false;
  // Starts at 4 because the look-back below reaches four instructions before the call.
  for (size_t i = 4; i < starts.size(); ++i) {
    const uint32_t pc = starts[i], w = Word(pc);
    if ((w >> 24) != 0xD9 || Type1(w) != 2 || Imm(w) != 2 || Load<int32_t>(Bytes() + pc + 4) != hook) continue;
    int32_t in = s_.At(pc);
    // No shape has reached this call yet. A later round can still find it, for instance when it
    // sits inside a catch block that is seeded now.
    if (in < 0) continue;
    // The two entries are the hook's own arguments; what lies under them is the stack the block
    // starts with.
    int32_t base = s_.Pop(in, 2);
    int32_t entry = s_.Push(base, kSlotValue, false, 0);
    if (base < 0 || entry < 0) continue;
    // push.i C; conv; push.i F; conv; call: the node constants carry C and F.
    for (int k : {1, 3}) {
      const uint32_t cw = Word(starts[i - k]), pw = Word(starts[i - k - 1]);
      if ((cw >> 24) != 0x07) continue;
      int32_t value;
      if ((pw >> 24) == 0x84) value = Imm(pw);
      else if ((pw >> 24) == 0xC0 && Type1(pw) == 2) value = Load<int32_t>(Bytes() + starts[i - k - 1] + 4);
      else continue;
      // Skips negative or out-of-range constants and offsets that already have a shape. The last
      // test matters for ending: without it each round would seed the same blocks and report
      // progress again.
      if (value < 0 || static_cast<uint32_t>(value) >= size_ || (value & 3) || !isStart[static_cast<size_t>(value) / 4] ||
          s_.at[static_cast<size_t>(value) / 4] >= 0)
        continue;
      s_.at[static_cast<size_t>(value) / 4] = entry;
      work_.push_back(static_cast<uint32_t>(value));
      added = true;
    }
  }
  return added;
}

std::string Analyzer::Run() {
  // Node 0 is the empty stack and its own parent. It must exist before any Push, and it is why
  // every walk stops at id 0.
  s_.nodes.assign(1, StackShapeNode{0, 0, 0, 0, false, 0});
  s_.index.clear();
  s_.at.assign(size_ / 4 + 1, -1);
  s_.consumed.assign(size_ / 4 + 1, 0);
  s_.known.assign(size_ / 4 + 1, 0);
  if (size_ == 0) return {};
  s_.at[0] = 0;
  work_.push_back(0);
  // A seeded block can contain further try hooks, whose calls get a shape only once the block has
  // been followed, so following and seeding alternate.
  for (int round = 0; round < 16; ++round) {
    while (!work_.empty()) {
      uint32_t pc = work_.back();
      work_.pop_back();
      Step st = Effect(pc, s_.at[pc / 4]);
      if (st.error) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "offset 0x%x: %s", pc, st.error);
        return buf;
      }
      if (st.fall && !Flow(Next(pc), st.out, pc)) return error_;
      if (st.target >= 0 && !Flow(static_cast<uint32_t>(st.target), st.targetShape, pc)) return error_;
    }
    if (!Seeds()) break;
  }
  // Repeats each reached instruction with its final shape. Counts taken during the first pass
  // could be stale, because a later join may have erased the constant that decided how many
  // entries were taken.
  for (uint32_t pc = 0; pc < size_; pc = Next(pc)) {
    if (s_.at[pc / 4] < 0) continue;
    Step st = Effect(pc, s_.at[pc / 4]);
    s_.consumed[pc / 4] = st.consumed;
    s_.known[pc / 4] = st.known ? 1 : 0;
  }
  return {};
}
}  // namespace

// Returns an empty string on success, otherwise a message with the offset of the failing
// instruction. `out` is reset first, and its tables are to be used just on success. The size is
// rounded down to whole words.
std::string VM_AnalyzeStack(const uint32_t* words, uint32_t size, StackShapes* out) {
  Analyzer a(words, size & ~3u, out);
  return a.Run();
}

// Releases the current level's entries above keepDepth, counted in entries; 0 releases them all.
// With five entries, a running instruction that takes two and keepDepth 1, the third and second
// are released and the first stays.
void VM_ReleaseLevel(VMFrame* f, int32_t keepDepth) {
  const Prepared* p = f->buffer && f->buffer->prepared ? f->buffer->prepared : nullptr;
  const StackShapes* s = p ? p->shapes : nullptr;
  if (!s || f->current > f->codeSize) return;
  int32_t id = s->At(f->current);
  if (id < 0) return;
  // Entries already taken by the running instruction are its own to release; doing it here too
  // would free them twice.
  if (f->running) id = s->Pop(id, s->consumed[f->current / 4]);
  uint8_t* base = reinterpret_cast<uint8_t*>(f->record);
  while (id > 0 && s->nodes[static_cast<size_t>(id)].depth > keepDepth) {
    const StackShapeNode& n = s->nodes[static_cast<size_t>(id)];
    // The stack grows down from the call record, so `end` leads straight to the lowest byte of the
    // slot.
    uint8_t* at = base - n.end;
    if (n.tag == kSlotString) {
      if (RefString* r = Load<RefString*>(at)) RefString_Release(r);
      // The emptied slot is written back, here and for the other kinds, so a later pass over the
      // same memory does not release the reference again.
      Store(at, static_cast<RefString*>(nullptr));
    } else if (n.tag == kSlotValue) {
      RValue v;
      std::memcpy(&v, at, 16);
      RValue_FreeAny(&v);
      RValue_InitUnset(&v);
      std::memcpy(at, &v, 16);
    } else if (n.tag == kSlotWith) {
      WithState state;
      std::memcpy(&state, at, sizeof state);
      WithIterator_Free(&state);
      std::memcpy(at, &state, sizeof state);
    }
    id = n.parent;
  }
}

// Tells whether the scope or with target that the current instruction reads from the stack was a
// constant. The answer means something just for instructions that read one there: others also have
// 0 recorded. Without shapes it answers true, so unchecked code is not refused.
bool VM_StackScopeKnown(const VMFrame* f) {
  const Prepared* p = f->buffer ? f->buffer->prepared : nullptr;
  if (!p || !p->shapes || f->current >= f->codeSize) return true;
  return p->shapes->known[f->current / 4] != 0;
}

// ---- collector roots -------------------------------------------------------------------------
namespace {
// With the cursor at entry 3 of the snapshot, entries 2 and 1 are marked; the loop stops before
// entry 0.
void MarkWithState(const WithState& w) {
  GC_MarkRootObject(w.savedSelf);
  GC_MarkRootObject(w.savedOther);
  // What the iteration has still to visit: the entries under the cursor, down to the null
  // entry first in the snapshot (the current one is the level's self).
  if (w.snapshot && w.cursor)
    for (KvObjectBase** p = w.cursor - 1; p > w.snapshot; --p) GC_MarkRootObject(*p);
}

// The slots of a level: shape `id` read from the level's base (its call record) down.
void MarkLevelSlots(const StackShapes* s, int32_t id, const uint8_t* base) {
  while (id > 0) {
    const StackShapeNode& n = s->nodes[static_cast<size_t>(id)];
    const uint8_t* at = base - n.end;
    // Numbers and strings are passed over: a number refers to nothing, and a string slot is held
    // by its reference count.
    if (n.tag == kSlotValue) {
      RValue v;
      std::memcpy(&v, at, 16);
      GC_MarkRootValue(&v);
    } else if (n.tag == kSlotWith) {
      WithState w;
      std::memcpy(&w, at, sizeof w);
      MarkWithState(w);
    }
    id = n.parent;
  }
}

// Clearing bit 6 of the opcode makes 0xD9 equal to 0x99, so both call forms match.
bool IsCall(const VMBuffer* b, uint32_t at) {
  const uint32_t* word = b->words + at / 4;
  return ((VM_SavedWord(word, *word) >> 24) & 0xBF) == 0x99;
}

// One call level as the collector sees it.
struct LevelView {
  KvObjectBase* self;
  KvObjectBase* other;
  KvObjectBase* locals;
  const RValue* args;
  int32_t argc;
  const VMCallRecord* record;
  const VMBuffer* buffer;
  uint32_t at;       // the instruction the level is at
  bool running;      // it has taken its operands
  bool innermost;
};

// The active try records keep their own self and other, which may differ from the level's current
// ones, so the whole chain is marked as well.
void MarkLevel(const LevelView& l) {
  GC_MarkRootObject(l.self);
  GC_MarkRootObject(l.other);
  GC_MarkRootObject(l.locals);
  for (int32_t i = 0; i < l.argc; ++i) GC_MarkRootValue(&l.args[i]);
  for (const VMTryRecord* t = l.record->tryRecord; t; t = t->previous) {
    GC_MarkRootObject(t->self);
    GC_MarkRootObject(t->other);
  }
  const StackShapes* s = l.buffer && l.buffer->prepared ? l.buffer->prepared->shapes : nullptr;
  if (!s || l.at > l.buffer->size) return;  // unchecked code (tests only): its slots are unknown
  int32_t id = s->At(l.at);
  if (id < 0) return;
  // A running instruction's operands may already be moved out and released, except those of
  // the innermost call: a builtin or compiled callee works on them in place. (An outer
  // level's call gave its arguments to the level above, which marks them as its own.)
  if (l.running && !(l.innermost && l.at < l.buffer->size && IsCall(l.buffer, l.at))) id = s->Pop(id, s->consumed[l.at / 4]);
  if (id > 0) MarkLevelSlots(s, id, reinterpret_cast<const uint8_t*>(l.record));
}
}  // namespace

// Goes through all active frames and, inside each, from the innermost call level out to the
// frame's first.
void VM_MarkFrameRoots() {
  for (const VMFrame* f = g_VMCurrentFrame; f; f = f->outer) {
    if (!f->record || !f->buffer) continue;
    // The innermost level's state lives in the frame itself. Its flag is true for outer frames
    // too, because a callee may have started another frame while this one's call still has its
    // operands in place.
    LevelView l{f->self, f->other, f->locals, f->args, f->argc, f->record, f->buffer, f->current, f->running, true};
    for (int32_t depth = f->callDepth;; --depth) {
      MarkLevel(l);
      const VMCallRecord* r = l.record;
      // A call record holds the state of its caller, so the record of the level just marked
      // describes the next one out. The marker and offset are checked before the record is
      // followed.
      if (depth <= 0 || !r->buffer || r->marker != kVMRecordMarker || r->previousOffset < 0) break;
      // The outer level is treated as running at callPc, so that offset must be the call
      // instruction itself: its consumed count is used to leave out the arguments already handed
      // to the callee.
      l = LevelView{r->self, r->other, r->locals,
                    reinterpret_cast<const RValue*>(f->AtOffset(r->callerArgsOffset)), r->callerArgc,
                    reinterpret_cast<const VMCallRecord*>(f->AtOffset(r->previousOffset)), r->buffer,
                    static_cast<uint32_t>(r->callPc), true, false};
    }
  }
}
