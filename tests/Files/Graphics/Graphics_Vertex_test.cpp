// Vertex formats and script vertex buffers called by name: offsets and ids, checked and
// unchecked writers, submits read back as pixels (batched, split, frozen, textured), and
// buffers made from general buffers with their bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "tests/Files/Graphics/BuiltinCall.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;
using namespace gfxcall;

namespace {

// Calls the vertex builtins by name, as a script would, and checks the ids they return, the
// structures behind them, the errors raised and the pixels drawn. The usual path is to build a
// format, begin a buffer with it, write whole vertices, end the buffer and submit it; several
// tests break that order to see it refused. The builtins are registered once for the whole run,
// while formats and buffers are freed after each test. Each test starts in a running frame on a
// black target.
class GraphicsVertex : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(64, 64);
    static bool registered = false;
    if (!registered) {
      VertexFormat_RegisterFunctions();
      VertexBuffer_RegisterFunctions();
      Buffer_RegisterBuiltins();
    }
    registered = true;
    // True selects the writers that check each element against the format; false selects those
    // that only append bytes.
    VertexBuffer_SetReleaseMode(true);
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  }
  void TearDown() override {
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
    Buffer_FreeAll();
    GraphicsTest::TearDown();
  }
  // A format from add builtins named by their suffix; its id.
  static double Format(std::initializer_list<const char*> adds) {
    Call("vertex_format_begin");
    for (const char* a : adds) Call((std::string("vertex_format_add_") + a).c_str());
    return Num("vertex_format_end");
  }
  static uint32_t At(int x, int y) {
    VertexBuilder_Flush();
    return PixelAt(GR_D3D_GetBackBufferTexture(), x, y) & 0xFFFFFFu;
  }
  // Two triangles covering the pixels x0..x1-1, y0..y1-1 in a position-colour buffer.
  static void Quad(double vb, double x0, double y0, double x1, double y1, double colour) {
    // Both triangles run from (x0, y0) to (x1, y1) along their shared diagonal. The far edges are
    // not covered: a quad from 2 to 6 lights pixels 2 to 5.
    const double corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    for (const auto& c : corners) {
      // Position goes before colour because the checked writers warn about any other order than
      // the format's.
      Call("vertex_position", {vb, c[0], c[1]});
      Call("vertex_colour", {vb, colour, 1});
    }
  }
};

TEST_F(GraphicsVertex, FormatsPackTheirElementsAndCountIdsFromBitTwentyFour) {
  const double a = Format({"position", "colour", "texcoord"});
  // The first id is 1 << 24, which keeps format ids apart from small numbers such as buffer ids.
  EXPECT_EQ(a, 16777216);
  const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(a));
  ASSERT_NE(f, nullptr);
  // A position takes 8 bytes, a colour 4 and a texture coordinate 8: 20 in all, with offsets 0, 8
  // and 12.
  EXPECT_EQ(f->byteSize, 20u);
  EXPECT_EQ(f->elements[1].offset, 8u);
  EXPECT_EQ(f->elements[2].offset, 12u);
  // 22 is binary 10110, so bits 1, 2 and 4 are set, one for each kind of element in the format.
  EXPECT_EQ(f->usageMask, 22u);
  // The spellings color and textcoord must work like colour and texcoord. The size is 12 + 12 + 4
  // + 8 = 36, which puts the last element at 28.
  const double b = Format({"position_3d", "normal", "color", "textcoord"});
  const VertexFormat* g = VertexFormat_Find(static_cast<uint32_t>(b));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->byteSize, 36u);
  EXPECT_EQ(g->elements[3].offset, 28u);
  EXPECT_STREQ(g->inputElements[2].SemanticName, "COLOR");
  Call("vertex_format_delete", {a});
  EXPECT_EQ(VertexFormat_Find(static_cast<uint32_t>(a)), nullptr);
  Call("vertex_format_delete", {12345});  // names nothing
  // The third format gets the third id even though the first was deleted; deleted ids are not
  // handed out again here.
  EXPECT_EQ(Format({"position", "colour"}), 0x1000002);
  // Custom usages 5 and 6 are texture coordinates; each texture coordinate counts its index.
  Call("vertex_format_begin");
  Call("vertex_format_add_custom", {1, 5});
  Call("vertex_format_add_custom", {4, 4});
  const VertexFormat* c = VertexFormat_Find(static_cast<uint32_t>(Num("vertex_format_end")));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->elements[0].usage, 4u);
  EXPECT_EQ(c->inputElements[1].SemanticIndex, 1u);
  EXPECT_EQ(c->byteSize, 20u);
}

TEST_F(GraphicsVertex, TheBuilderRefusesWhatItCannotHold) {
  // The calls in before bring the builder into the state that the tested call must refuse.
  struct Case { std::vector<const char*> before; const char* name; std::vector<A> args; const char* message; };
  const Case cases[] = {
      {{}, "vertex_format_add_position", {}, "vertex_format_add_position(): haven't started a new format."},
      {{}, "vertex_format_add_custom", {1, 1}, "vertex_format_add_custom(): haven't started a new format."},
      {{"vertex_format_begin"}, "vertex_format_add_custom", {7, 1}, "vertex_format_add_custom(): illegal types"},
      {{"vertex_format_begin"}, "vertex_format_add_custom", {1, 15}, "vertex_format_add_custom(): illegal usage"},
      {{"vertex_format_begin"}, "vertex_format_begin", {}, "Can't start a new format, still creating another one."},
      {{}, "vertex_format_end", {}, "vertex_format_end(): Can't end format, you haven't started one yet."},
  };
  for (const Case& c : cases) {
    RaisedErrors().clear();
    for (const char* b : c.before) Call(b);
    Call(c.name, c.args);
    EXPECT_TRUE(Raised(c.message)) << c.name << ": " << RaisedErrors();
    // Drops a format left open by the case, or the next vertex_format_begin would be refused for
    // the wrong reason.
    VertexFormat_FreeAll();
  }
  Call("vertex_format_begin");
  // 32 elements are allowed. The 33rd is refused through both the plain and the custom call, and
  // the format can still be ended with its 32 elements of 12 bytes.
  for (int i = 0; i < 32; ++i) Call("vertex_format_add_normal");
  EXPECT_TRUE(RaisedErrors().find("Too many") == std::string::npos);
  Call("vertex_format_add_normal");
  EXPECT_TRUE(Raised("vertex_format_add_normal(): Too many elements"));
  Call("vertex_format_add_custom", {1, 1});
  EXPECT_TRUE(Raised("vertex_format_add_custom(): Too many elements"));
  EXPECT_EQ(VertexFormat_Find(static_cast<uint32_t>(Num("vertex_format_end")))->byteSize, 32u * 12u);
}

TEST_F(GraphicsVertex, CheckedWritersFollowTheFormatAndWarnOutOfOrder) {
  const double fmt = Format({"position", "colour", "texcoord"});
  const double vb = Num("vertex_create_buffer");
  EXPECT_EQ(Num("vertex_get_buffer_size", {vb}), 32768);
  Call("vertex_begin", {vb, fmt});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Num("vertex_position", {vb, 1.0 + i, 2}), 0);
    Call("vertex_colour", {vb, 0x112233, 0.5});
    Call("vertex_texcoord", {vb, 0.25, 0.75});
  }
  VertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(vb));
  ASSERT_NE(b, nullptr);
  // Three vertices of 20 bytes. The length counts bytes written, not the 32768 the buffer can
  // hold.
  EXPECT_EQ(b->length, 60u);
  EXPECT_EQ(Num("vertex_get_number", {vb}), 3);
  uint32_t colour;
  // Colour sits at byte 8, after the two position floats. Alpha 0.5 is stored as 0x7F in the top
  // byte, and the colour below it is kept as given.
  std::memcpy(&colour, b->data + 8, 4);
  EXPECT_EQ(colour, 0x7F112233u);
  // Colour before position: one warning, both land in their own slots.
  CaptureConsole out;
  tagIConsole* saved = g_OutputConsole;
  // The console is swapped for a private one, so the comparison below sees the output of these
  // three writes alone. It is put back before the next calls.
  g_OutputConsole = &out;
  Call("vertex_colour", {vb, 0xFF, 1});
  Call("vertex_position", {vb, 9, 10});
  Call("vertex_texcoord", {vb, 0, 0});
  g_OutputConsole = saved;
  // Comparing the whole text, not searching in it, shows that the warning came once and that the
  // two later writes added nothing.
  EXPECT_EQ(out.text, "warning - vertex_colour - vertex buffer is being filled out of order, should be filled in same "
                      "order as format declaration\n");
  float x;
  // The fourth vertex starts at byte 60, so its position is at 60 and its colour at 68, whichever
  // was written first.
  std::memcpy(&x, b->data + 60, 4);
  EXPECT_EQ(x, 9.0f);
  std::memcpy(&colour, b->data + 68, 4);
  EXPECT_EQ(colour, 0xFF0000FFu);
  Call("vertex_end", {vb});
  EXPECT_TRUE(RaisedErrors().empty()) << RaisedErrors();
  // The calls run in turn: the earlier ones set the state up and the last one should raise the
  // message.
  struct Refusal { std::vector<std::pair<const char*, std::vector<A>>> calls; const char* message; };
  // The first case relies on the vertex_end above having closed the buffer. Later cases that need
  // an open buffer begin it again, which also discards a half-written vertex.
  const Refusal refusals[] = {
      {{{"vertex_position", {vb, 1, 1}}}, "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"},
      {{{"vertex_begin", {vb, fmt}}, {"vertex_position", {vb, 1, 1}}, {"vertex_position", {vb, 1, 1}}},
       "VERTEX BUILDER: element already written, must write the whole vertex first"},
      {{{"vertex_begin", {vb, fmt}}, {"vertex_normal", {vb, 1, 1, 1}}}, "Vertex format does not contain selected type."},
      {{{"vertex_begin", {vb, fmt}}, {"vertex_position", {vb, 1, 1}}, {"vertex_colour", {vb, 1, 1}}, {"vertex_end", {vb}}},
       "Must finish writing vertex before end."},
      {{{"vertex_position", {vb, 1}}}, "VERTEX BUILDER: Illegal argument count"},
      {{{"vertex_position", {77, 1, 1}}}, "VERTEX BUILDER: Illegal vertex buffer specified."},
      {{{"vertex_begin", {vb, 42}}}, "Illegal vertex format specified"},
      {{{"vertex_delete_buffer", {77}}}, "vertex_delete_buffer: Invalid vertex buffer specified"},
      {{{"vertex_get_buffer_size", {-3}}}, "Vertex Buffer index is out of range"},
  };
  for (const Refusal& r : refusals) {
    // Text left from an earlier case could otherwise satisfy the search for this one.
    RaisedErrors().clear();
    console.text.clear();
    for (const auto& [name, args] : r.calls) Call(name, args);
    EXPECT_TRUE(Raised(r.message)) << r.message << ": " << RaisedErrors();
  }
  (void)x;
}

TEST_F(GraphicsVertex, SubmittedBuffersDrawTheirPixelsBatchedFrozenAndTextured) {
  const double fmt = Format({"position", "colour"});
  const double vb = Num("vertex_create_buffer_ext", {10});
  // A request for 10 bytes is raised to the minimum of 256.
  EXPECT_EQ(Num("vertex_get_buffer_size", {vb}), 256);
  Call("vertex_begin", {vb, fmt});
  Quad(vb, 2, 2, 6, 6, 0x0000FF);
  Call("vertex_end", {vb});
  RaisedErrors().clear();
  // Primitive 4 is a triangle list and -1 means no texture. The call returns -1 on success too, so
  // errors are judged by the raised text and not by the result.
  EXPECT_EQ(Num("vertex_submit", {vb, 4, -1}), -1);
  EXPECT_TRUE(RaisedErrors().empty()) << RaisedErrors();
  EXPECT_EQ(At(2, 2), 0x0000FFu);
  EXPECT_EQ(At(5, 5), 0x0000FFu);
  EXPECT_EQ(At(6, 6), 0u);
  // Frozen: the same pixels, drawn straight from the device buffer; fans are refused.
  const double frozen = Num("vertex_create_buffer");
  Call("vertex_begin", {frozen, fmt});
  Quad(frozen, 10, 2, 14, 6, 0x00FF00);
  Call("vertex_end", {frozen});
  EXPECT_EQ(Num("vertex_freeze", {frozen}), 0);
  // Freezing hands the vertices to a device buffer and drops the copy in memory, so code that
  // reads data must expect null here.
  EXPECT_EQ(VertexBuffer_Get(static_cast<int32_t>(frozen))->data, nullptr);
  const uint64_t draws = DeviceDraws();
  Call("vertex_submit", {frozen, 4, -1});
  EXPECT_EQ(At(10, 2), 0x00FF00u);
  EXPECT_EQ(At(13, 5), 0x00FF00u);
  EXPECT_EQ(At(14, 6), 0u);
  // At flushes the vertex builder before reading, so a total of one draw shows that the frozen
  // buffer was drawn directly and left nothing pending.
  EXPECT_EQ(DeviceDraws(), draws + 1);
  Call("vertex_submit", {frozen, 6, -1});
  EXPECT_TRUE(Raised("vertex_submit: Primitive type error."));
  // A frozen buffer cannot be frozen a second time.
  Call("vertex_freeze", {frozen});
  EXPECT_TRUE(Raised("vertex_freeze: Illegal vertex buffer specified."));
  // Textured through a page; a stray number is refused, never followed.
  const double tfmt = Format({"position", "colour", "texcoord"});
  const double tb = Num("vertex_create_buffer");
  Call("vertex_begin", {tb, tfmt});
  // Each row is x, y, u, v; the coordinates span the whole page over a 4 by 4 square.
  const double corners[6][4] = {{20, 2, 0, 0}, {24, 2, 1, 0}, {24, 6, 1, 1}, {20, 2, 0, 0}, {24, 6, 1, 1}, {20, 6, 0, 1}};
  for (const auto& c : corners) {
    Call("vertex_position", {tb, c[0], c[1]});
    Call("vertex_colour", {tb, 0xFFFFFF, 1});
    Call("vertex_texcoord", {tb, c[2], c[3]});
  }
  Call("vertex_end", {tb});
  const int page = SolidPage(4, 4, 0xFFFF0000u);
  Call("vertex_submit", {tb, 4, double(page)});
  EXPECT_EQ(At(21, 3), 0xFF0000u);
  RaisedErrors().clear();
  Call("vertex_submit", {tb, 4, 123456789.0});
  EXPECT_TRUE(Raised("Illegal texture supplied."));
  // A buffer that was never begun or ended has no finished vertices to draw.
  const double never = Num("vertex_create_buffer");
  Call("vertex_submit", {never, 4, -1});
  EXPECT_TRUE(Raised("vertex_submit: Must finish with vertex_end() before submitting."));
}

TEST_F(GraphicsVertex, LargeBuffersDrawInWholeTrianglesAndLargeStripsAreRefused) {
  const double fmt = Format({"position", "colour"});
  const double list = Num("vertex_create_buffer");
  Call("vertex_begin", {list, fmt});
  // 20,001 vertices: one quad at the end lights (30..33, 30..33); the rest are degenerate.
  for (int i = 0; i < 6665; ++i)
    for (int k = 0; k < 3; ++k) {
      Call("vertex_position", {list, 1, 1});
      Call("vertex_colour", {list, 0xFFFFFF, 1});
    }
  Quad(list, 30, 30, 34, 34, 0x00FFFF);
  Call("vertex_end", {list});
  EXPECT_EQ(Num("vertex_get_number", {list}), 20001);
  Call("vertex_submit", {list, 4, -1});
  // The quad comes last, so it is drawn correctly only if each split falls on a multiple of three;
  // any other split would mix its corners with those of other triangles.
  EXPECT_EQ(At(30, 30), 0x00FFFFu);
  EXPECT_EQ(At(33, 33), 0x00FFFFu);
  console.text.clear();
  const uint64_t draws = DeviceDraws();
  // The same vertices as a strip. Neighbouring pieces of a strip share vertices, so it is turned
  // down with a console message and not cut up.
  Call("vertex_submit", {list, 3, -1});
  // Sends out anything still pending, so that a draw which slipped through would be counted.
  VertexBuilder_Flush();
  EXPECT_NE(console.text.find("vertex_submit()::size exceeds maximum allowable size"), std::string::npos);
  EXPECT_EQ(DeviceDraws(), draws);
}

TEST_F(GraphicsVertex, UncheckedWritersAppendBySizeAndStillRefuseAMissingBuffer) {
  const double fmt = Format({"position", "colour"});
  const double vb = Num("vertex_create_buffer");
  VertexBuffer_SetReleaseMode(false);
  Call("vertex_begin", {vb, fmt});
  Quad(vb, 40, 40, 44, 44, 0xFF00FF);
  Call("vertex_end", {vb});
  EXPECT_EQ(Num("vertex_get_number", {vb}), 6);
  // 8 bytes of position and 4 of colour make 12 for each vertex. The length grows by what is
  // written, without a check against the format.
  EXPECT_EQ(VertexBuffer_Get(static_cast<int32_t>(vb))->length, 6u * 12u);
  Call("vertex_submit", {vb, 4, -1});
  EXPECT_EQ(At(41, 41), 0xFF00FFu);
  RaisedErrors().clear();
  // All three messages are looked for after one clear, since raised errors add up. Turning the
  // element checks off must not turn off the lookup of the buffer id.
  Call("vertex_position", {99, 1, 1});
  Call("vertex_submit", {99, 4, -1});
  Call("vertex_freeze", {99});
  EXPECT_TRUE(Raised("VERTEX BUILDER: Illegal vertex buffer specified."));
  EXPECT_TRUE(Raised("vertex_submit: Illegal vertex buffer specified."));
  EXPECT_TRUE(Raised("vertex_freeze: Illegal vertex buffer specified."));
  VertexBuffer_SetReleaseMode(true);
}

// The buffer builtins find vertex buffers through the services this table installs: bytes copied
// whole or from a first vertex, frozen and unfinished buffers refused.
TEST_F(GraphicsVertex, GeneralBuffersAreMadeFromVertexBuffersThroughTheInstalledServices) {
  VertexBuffer_InstallBufferServices();
  const double fmt = Format({"position", "colour"});
  const double vb = Num("vertex_create_buffer");
  Call("vertex_begin", {vb, fmt});
  Quad(vb, 1, 2, 3, 4, 0x0000FF);
  Call("vertex_end", {vb});
  const VertexBuffer* v = VertexBuffer_Get(static_cast<int32_t>(vb));
  const double whole = Num("buffer_create_from_vertex_buffer", {vb, double(BUFFER_FIXED), 1});
  ASSERT_GE(whole, 0) << RaisedErrors();
  const IBuffer* w = Buffer_Get(static_cast<int32_t>(whole));
  ASSERT_EQ(w->m_size, 6 * 12);
  EXPECT_EQ(std::memcmp(w->m_data, v->data, 72), 0);
  // Asks for five vertices from vertex 4 on, but only vertices 4 and 5 exist, so the copy shrinks
  // to 24 bytes starting at byte 48.
  const double part = Num("buffer_create_from_vertex_buffer_ext", {vb, double(BUFFER_FIXED), 1, 4, 5});
  ASSERT_GE(part, 0) << RaisedErrors();
  const IBuffer* p = Buffer_Get(static_cast<int32_t>(part));
  ASSERT_EQ(p->m_size, 2 * 12);  // cut to the vertices after the fourth
  EXPECT_EQ(std::memcmp(p->m_data, v->data + 48, 24), 0);
  const double copyTo = Buffer_Create(40, BUFFER_FIXED, 1);
  // Two vertices from vertex 1 on are bytes 12 to 35 of the source. They land at byte 4 of the
  // target and end at 28, within its 40.
  Call("buffer_copy_from_vertex_buffer", {vb, 1, 2, copyTo, 4});
  EXPECT_EQ(std::memcmp(Buffer_Get(static_cast<int32_t>(copyTo))->m_data + 4, v->data + 12, 24), 0);

  const double empty = Num("vertex_create_buffer");
  RaisedErrors().clear();
  // An empty source gives -1 and an error, not a buffer of size zero.
  EXPECT_EQ(Num("buffer_create_from_vertex_buffer", {empty, double(BUFFER_FIXED), 1}), -1);
  EXPECT_TRUE(Raised("buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.")) << RaisedErrors();
  // Freezing comes last because it takes away the bytes that the comparisons above read through v.
  Call("vertex_freeze", {vb});
  RaisedErrors().clear();
  EXPECT_EQ(Num("buffer_create_from_vertex_buffer", {vb, double(BUFFER_FIXED), 1}), -1);
  EXPECT_TRUE(Raised("buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.")) << RaisedErrors();
  // Empties the global service table again, so later tests do not find it installed.
  g_BufferVertexBuffers = BufferVertexServices{};
}

TEST_F(GraphicsVertex, BuffersFromGeneralBuffersCountWholeVerticesAndStayInBounds) {
  const double fmt = Format({"position", "colour", "texcoord"});
  const int32_t src = Buffer_Create(128, BUFFER_FIXED, 1);
  IBuffer* s = Buffer_Get(src);
  for (int i = 0; i < 128; ++i) s->m_data[i] = static_cast<uint8_t>(i);
  // The used size, not the 128 bytes allocated, decides the vertex count: 70 / 20 gives 3, where
  // 128 would give 6.
  s->m_usedSize = 70;
  const double vb = Num("vertex_create_buffer_from_buffer", {double(src), fmt});
  VertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(vb));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->vertexCount, 3);
  EXPECT_EQ(b->capacity, 256u);
  // All 70 used bytes are copied, including the 10 left over after the third vertex.
  EXPECT_EQ(b->data[69], 69);
  const double ext = Num("vertex_create_buffer_from_buffer_ext", {double(src), fmt, 8, 2});
  VertexBuffer* e = VertexBuffer_Get(static_cast<int32_t>(ext));
  ASSERT_NE(e, nullptr);
  // An explicit count gives exactly 2 * 20 bytes, without the minimum of 256 that the plain call
  // applies.
  EXPECT_EQ(e->capacity, 40u);
  EXPECT_EQ(e->data[0], 8);
  // A wrap buffer wraps; offsets and counts that would read outside any other buffer are refused.
  const int32_t wrap = Buffer_Create(30, BUFFER_WRAP, 1);
  for (int i = 0; i < 30; ++i) Buffer_Get(wrap)->m_data[i] = static_cast<uint8_t>(100 + i);
  VertexBuffer* w = VertexBuffer_Get(static_cast<int32_t>(Num("vertex_create_buffer_from_buffer_ext", {double(wrap), fmt, 25, 1})));
  ASSERT_NE(w, nullptr);
  // Reading starts at byte 25 of 30, so the first five bytes are 125 to 129 and the sixth comes
  // from the start again, as 100.
  EXPECT_EQ(w->data[4], 129);
  EXPECT_EQ(w->data[5], 100);
  // A negative offset, a negative count, a range ending at 100 + 2 * 20 = 140 in a 128-byte
  // buffer, and a count whose byte size, 1e9 * 20, does not fit in 32 bits.
  for (std::vector<A> bad : {std::vector<A>{double(src), fmt, -1, 1}, std::vector<A>{double(src), fmt, 0, -1},
                             std::vector<A>{double(src), fmt, 100, 2}, std::vector<A>{double(src), fmt, 0, 1e9}}) {
    RaisedErrors().clear();
    EXPECT_EQ(Num("vertex_create_buffer_from_buffer_ext", bad), -1);
    EXPECT_TRUE(Raised("vertex_create_buffer_from_buffer_ext: could not create vertex buffer")) << RaisedErrors();
  }
  Call("vertex_create_buffer_from_buffer", {999, fmt});
  EXPECT_TRUE(Raised("vertex_create_buffer_from_buffer: specified buffer doesn't exists"));
  // Format ids start at 1 << 24, so 5 cannot name one.
  Call("vertex_create_buffer_from_buffer", {double(src), 5});
  EXPECT_TRUE(Raised("vertex_create_buffer_from_buffer: specified vertex format doesn't exist"));
}

}  // namespace
