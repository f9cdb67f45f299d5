// The ds text encoding through the write and read builtins, refusals of damaged text,
// the memory stream and zlib inflation.
#include <zlib.h>

#include <cstring>
#include <string>

#include "DsTestSupport.h"
#include "Files/Code/Array.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

using namespace dstest;
using objtest::Real;

namespace {

using DsText = DsTest;

// Writes data structures to their hex text and reads them back through the builtins, checking both
// the exact digits and the structures that result. The fixture's Num, Text and Kind make the
// calls, and the pools are looked into directly for a kind word or a queue's head. Some input
// texts are put together item by item in a CStream, turned into digits here and given to a read
// builtin. The last tests hand a stream straight to ZDecompressStream.
std::string Hex(CStream& s) {
  char* t = s.ConvertToString();
  std::string out = t ? t : "";
  MemoryManager::Free(t);
  return out;
}

TEST_F(DsText, ListTextsOfTheFormat) {
  double l = Num("ds_list_create", {});
  // Numbers stand lowest byte first: 2F010000 is the header 303 (0x12F), and the next eight digits
  // are the count, 0.
  EXPECT_EQ(Text("ds_list_write", {l}), "2F01000000000000");
  Num("ds_list_add", {l, 1.0});
  // The count is now 1; then come the kind word 0 and the eight bytes of 1.0, so its leading 3FF0
  // ends the text as F03F.
  EXPECT_EQ(Text("ds_list_write", {l}), "2F0100000100000000000000000000000000F03F");
  // A marked element is written as its plain number and read back unmarked.
  double m = Num("ds_map_create", {});
  Num("ds_list_add", {l, m});
  Num("ds_list_mark_as_map", {l, 1.0});
  std::string text = Text("ds_list_write", {l});
  double copy = Num("ds_list_create", {});
  Num("ds_list_read", {copy, text.c_str()});
  EXPECT_EQ(Num("ds_list_size", {copy}), 2);
  // The whole kind word is compared, so a mark bit left in it fails here even though the size is
  // right.
  EXPECT_EQ(g_DsLists.Get(int32_t(copy))->GetItem(1)->kind, VALUE_REAL);
}

TEST_F(DsText, DamagedTextsLeaveTheListAsItWas) {
  struct Case {
    const char* what;
    const char* text;
  };
  // The array case reads as header 303, count 1, kind 2 and an array count of 0x7FFF0000, with no
  // elements after it.
  for (Case c : {Case{"header 304", "3001000000000000"}, Case{"the lowest header", "0000008000000000"}, Case{"count 2^31 - 1 and no values", "2F010000FFFFFF7F"},
                 Case{"negative count", "2F010000FFFFFFFF"},
                 Case{"array count past the text", "2F01000001000000020000000000FF7F"}}) {
    SCOPED_TRACE(c.what);
    double l = Num("ds_list_create", {});
    Num("ds_list_add", {l, 5.0});
    int64_t bytesBefore = MemoryManager::GetLargeBytes();
    Num("ds_list_read", {l, c.text});
    // A count must not size an allocation before it is held against the text: room for 2^31 - 1
    // values would go far past this 1 MiB bound.
    EXPECT_LT(MemoryManager::GetLargeBytes() - bytesBefore, 1 << 20);
    EXPECT_EQ(Num("ds_list_size", {l}), 1);
    EXPECT_EQ(Num("ds_list_find_value", {l, 0.0}), 5);
  }
}

TEST_F(DsText, EveryKindRoundTrips) {
  double s = Num("ds_stack_create", {}), q = Num("ds_queue_create", {}), p = Num("ds_priority_create", {});
  double g = Num("ds_grid_create", {2.0, 3.0}), m = Num("ds_map_create", {});
  Num("ds_stack_push", {s, 1.0, "two", 3.0});
  Num("ds_queue_enqueue", {q, 1.0, 2.0, 3.0, 4.0, 5.0});
  Num("ds_queue_dequeue", {q});
  Num("ds_queue_dequeue", {q});
  Num("ds_priority_add", {p, "low", 1.0});
  Num("ds_priority_add", {p, "high", 9.0});
  Num("ds_grid_set", {g, 1.0, 2.0, "corner"});
  RValue arr;
  RValue_InitArray(&arr, Array_CreateSized(2));
  RValue inner;
  RValue_InitArray(&inner, Array_CreateSized(1));
  // Only element 1 is set, so the map's text has to carry an array nested in an array.
  Array_SetElement(&arr, &inner, nullptr, 1);
  Num("ds_map_add", {m, "arr", arr});
  Num("ds_map_add", {m, 5.0, "five"});
  struct Case {
    const char* write;
    const char* read;
    const char* create;
    double index;
  };
  for (Case c : {Case{"ds_stack_write", "ds_stack_read", "ds_stack_create", s},
                 Case{"ds_queue_write", "ds_queue_read", "ds_queue_create", q},
                 Case{"ds_priority_write", "ds_priority_read", "ds_priority_create", p},
                 Case{"ds_grid_write", "ds_grid_read", nullptr, g}, Case{"ds_map_write", "ds_map_read", "ds_map_create", m}}) {
    SCOPED_TRACE(c.write);
    std::string text = Text(c.write, {c.index});
    // ds_grid_create needs a size, hence the null create name; the 1 by 1 grid has to become 2 by
    // 3 through the read.
    double copy = c.create ? Num(c.create, {}) : Num("ds_grid_create", {1.0, 1.0});
    Num(c.read, {copy, text.c_str()});
    // Writing the copy again compares all that the text holds at once, including the order in
    // which the entries come out.
    EXPECT_EQ(Text(c.write, {copy}), text);
  }
  // The queue keeps its spent slots: head 2 of count 5.
  double q2 = Num("ds_queue_create", {});
  // The temporary string lives to the end of this statement, so its characters outlast the call.
  Num("ds_queue_read", {q2, Text("ds_queue_write", {q}).c_str()});
  EXPECT_EQ(g_DsQueues.Get(int32_t(q2))->m_head, 2);
  // Slots 0 and 1 held the dequeued 1 and 2, so the head at slot 2 gives 3.
  EXPECT_EQ(Num("ds_queue_head", {q2}), 3);
  // CallV releases only its own argument values; these two remain the test's to release.
  RValue_FreeAny(&arr);
  RValue_FreeAny(&inner);
}

TEST_F(DsText, OlderVersionsLegacyModeAndMapText) {
  // Version 2 (302): an array count of 1 is followed by the real count; the array is flat.
  CStream s;
  s.WriteInt32(302);
  s.WriteInt32(1);
  // Kind 2 is an array; the 1 and the 3 written next are the two counts.
  s.WriteInt32(2);
  s.WriteInt32(1);
  s.WriteInt32(3);
  for (double d : {4.0, 5.0, 6.0}) {
    s.WriteInt32(0);
    s.WriteReal(d);
  }
  double l = Num("ds_list_create", {});
  Num("ds_list_read", {l, Hex(s).c_str()});
  RValue* e = g_DsLists.Get(int32_t(l))->GetItem(0);
  ASSERT_EQ(e->kind, VALUE_ARRAY);
  ASSERT_EQ(e->pArray->m_length, 3);
  EXPECT_EQ(e->pArray->m_Array[2].val, 6);
  // Legacy flag: every value reads as its text.
  CStream legacy;
  legacy.WriteInt32(303);
  legacy.WriteInt32(1);
  legacy.WriteInt32(0);
  // The entry has kind 0 and carries both a number and a text; the last argument of ds_list_read
  // decides which one becomes the value.
  legacy.WriteReal(7);
  legacy.WriteString("seven");
  Num("ds_list_read", {l, Hex(legacy).c_str(), 1.0});
  EXPECT_EQ(Text("ds_list_find_value", {l, 0.0}), "seven");
  // Item 0 turns from a text into a number, so a read replaces what the list held instead of
  // adding to it.
  Num("ds_list_read", {l, Hex(legacy).c_str(), 0.0});
  EXPECT_EQ(Kind("ds_list_find_value", {l, 0.0}), VALUE_REAL);
  // The older map text: flag 1 (string key), key "A", value 1.0 most significant byte first.
  double m = Num("ds_map_create", {});
  // A number's digits may stop early: 3FF0 stands for 3FF0000000000000.
  Num("ds_map_read", {m, "1:41:3FF0"});
  EXPECT_EQ(Num("ds_map_size", {m}), 1);
  EXPECT_EQ(Num("ds_map_find_value", {m, "A"}), 1);
  // Flag 3 makes key and value both texts, 41 for "A" and 42 for "B". Flag 0 makes both numbers:
  // 3FF0 is 1.0 and 4000000000000000 is 2.0, the digits beyond the sixteenth changing nothing.
  Num("ds_map_read", {m, "3:41:42,0:3FF0:40000000000000000000"});
  EXPECT_EQ(Text("ds_map_find_value", {m, "A"}), "B");
  EXPECT_EQ(Num("ds_map_find_value", {m, 1.0}), 2);
  // Lower-case digits are read in the current formats.
  double l2 = Num("ds_list_create", {});
  Num("ds_list_read", {l2, "2f0100000100000000000000000000000000f03f"});
  EXPECT_EQ(Num("ds_list_find_value", {l2, 0.0}), 1);
}

TEST_F(DsText, MarksNeverComeFromText) {
  double victim = Num("ds_map_create", {});
  CStream s;
  s.WriteInt32(303);
  s.WriteInt32(1);
  s.WriteInt32(int32_t(0x80000000u));  // a map mark on a real naming map 0
  s.WriteReal(victim);
  double l = Num("ds_list_create", {});
  Num("ds_list_read", {l, Hex(s).c_str()});
  // Had the mark been taken over, clearing the list would destroy the map along with its element.
  Num("ds_list_clear", {l});
  EXPECT_NE(g_DsMaps.Get(int32_t(victim)), nullptr);
}

TEST_F(DsText, StreamItemsAndEnds) {
  CStream s;
  s.WriteInt32(303);
  EXPECT_EQ(Hex(s), "2F010000");
  CStream d;
  d.ConvertFromString("2F01ZZ");
  // Two digits make a byte, so 2F and 01 are kept and ZZ adds nothing.
  EXPECT_EQ(d.m_capacity, 2);
  CStream empty;
  EXPECT_EQ(empty.ReadInt32(), 0);
  EXPECT_EQ(empty.m_position, 0);
  CStream str;
  // The length in front says 5 while three characters follow; the string read must end with those.
  str.WriteInt32(5);
  str.Write("abc", 3);
  str.Seek(0, 0);
  char* t = str.ReadString();
  EXPECT_STREQ(t, "abc");
  MemoryManager::Free(t);
  EXPECT_EQ(str.Seek(-4, 2), str.m_capacity - 4);
  // An int32 cut short by the end reads what is there and no further.
  CStream cut;
  cut.ConvertFromString("0102");
  // The bytes 01 and 02 fill the low half and the absent upper half reads as zero.
  EXPECT_EQ(cut.ReadInt32(), 0x0201);
}

TEST_F(DsText, ZDecompressStreamNeedsTheRightLength) {
  const char payload[] = "the quick brown fox jumps over the lazy dog, again and again and again";
  // n goes into compress as the room available and comes back as the bytes used, which the loop
  // below relies on.
  uLongf n = compressBound(sizeof payload);
  std::vector<uint8_t> z(n);
  ASSERT_EQ(compress(z.data(), &n, reinterpret_cast<const Bytef*>(payload), sizeof payload), Z_OK);
  for (uint32_t length : {0u, uint32_t(n)}) {
    CStream src;
    src.Write(&length, 4);
    src.Write(z.data(), int64_t(n));
    src.Seek(0, 0);
    CStream* out = ZDecompressStream(&src);
    if (length == 0) {
      EXPECT_EQ(out, nullptr);  // the length field is read as data
    } else {
      ASSERT_NE(out, nullptr);
      // The result may be larger than its data, so the size is only a lower bound and the
      // comparison covers just the payload.
      EXPECT_GE(out->Size(), int32_t(sizeof payload));
      EXPECT_EQ(std::memcmp(out->m_data, payload, sizeof payload), 0);
      EXPECT_EQ(out->m_position, 0);
    }
    delete out;
  }
  CStream garbage;
  // The length 4 is right here, but the data starts with 01, whose low four bits are not zlib's
  // deflate method 8.
  garbage.ConvertFromString("0400000001020304");
  EXPECT_EQ(ZDecompressStream(&garbage), nullptr);
}

TEST_F(DsText, ZDecompressStreamStopsAtItsLimit) {
  // A megabyte of zeros in about a kilobyte.
  std::vector<uint8_t> zeros(1 << 20, 0);
  uLongf n = compressBound(uLong(zeros.size()));
  std::vector<uint8_t> z(n);
  ASSERT_EQ(compress(z.data(), &n, zeros.data(), uLong(zeros.size())), Z_OK);
  struct Case { int64_t limit; bool whole; };
  // The limit is inclusive: 1048575 is one byte short of the data and refuses it, 1048576 lets it
  // through.
  for (const Case c : {Case{1 << 16, false}, Case{(1 << 20) - 1, false}, Case{1 << 20, true}, Case{kStreamInflateLimit, true}}) {
    SCOPED_TRACE(c.limit);
    CStream src;
    const uint32_t length = uint32_t(n);
    src.Write(&length, 4);
    src.Write(z.data(), int64_t(n));
    src.Seek(0, 0);
    Debug().lines.clear();
    CStream* out = ZDecompressStream(&src, c.limit);
    EXPECT_EQ(out != nullptr, c.whole);
    if (out) {
      EXPECT_GE(out->Size(), 1 << 20);
    }
    int refusals = 0;
    for (auto& l : Debug().lines) refusals += l.find("inflate past") != std::string::npos;
    // A refusal gives no stream and exactly one debug line; the lines are cleared per case so that
    // an earlier refusal is not counted again.
    EXPECT_EQ(refusals, c.whole ? 0 : 1);
    delete out;
  }
}

}  // namespace
