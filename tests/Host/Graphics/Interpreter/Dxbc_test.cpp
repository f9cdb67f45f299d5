// Bytecode written by the shader assembler and run by the device's interpreter: assembled
// equivalents of the built-in pairs give the same bytes, a flash shader, flow control that
// diverges inside a quad, derivatives, discard, and the refusals that name what they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Host/Graphics/Host_GraphicsDxbc.h"
#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"
#include "tests/Host/Graphics/Interpreter/DxbcFixture.h"
#include "tests/Host/Graphics/Interpreter/DxbcPrograms.h"
#include "tools/shader/ShaderAssembler.h"

using namespace gfxtest;
using namespace dxbcprograms;

namespace {

// Assembles shader text to bytecode, has the interpreter run it, and compares the resulting pixels
// byte for byte with the native shaders or with colours worked out by hand. The fixture for
// hand-made programs wraps a short body in a complete pixel stage and draws it over a cleared
// target, so a test supplies only instructions and the expected bytes. Refusals skip drawing: they
// ask for a program directly and look for a phrase in the reason. The container tests patch or
// rebuild the assembled bytes at fixed offsets, and the last test uses the assembler alone.
TEST_F(Interpreter, AssembledBuiltInPairsGiveTheNativeBytes) {
  Own<VertexShader> vsT, vsP;
  Own<PixelShader> psT, psP;
  MakeVs(kTexturedVs, vsT);
  MakePs(kTexturedPs, psT);
  MakeVs(kPlainVs, vsP);
  MakePs(kPlainPs, psP);
  Own<Texture2D> tex;
  Own<ShaderResourceView> srv;
  MakeSprite(tex, srv);
  // The address mode comes last with a default, so the first six rows can leave it out and get
  // Clamp.
  struct Case {
    uint32_t filter; bool blend; bool fog; bool alphaTest; float fogStart, rcpRange;
    AddressMode address = AddressMode::Clamp;
  };
  const Case cases[] = {
      {FILTER_MIN_MAG_MIP_POINT, false, false, false, 0, 0},  {FILTER_MIN_MAG_MIP_LINEAR, false, false, false, 0, 0},
      {FILTER_MIN_MAG_MIP_POINT, true, false, false, 0, 0},   {FILTER_MIN_MAG_MIP_LINEAR, true, false, true, 0, 0},
      {FILTER_MIN_MAG_MIP_LINEAR, true, true, false, -2, 0.25f}, {FILTER_MIN_MAG_MIP_POINT, false, true, true, -1, 2},
      {FILTER_MIN_MAG_MIP_POINT, true, false, false, 0, 0, AddressMode::Wrap},
      {FILTER_MIN_MAG_MIP_POINT, false, false, true, 0, 0, AddressMode::Mirror},
  };
  // State and constants are set once per case and shared by the native and the assembled frame, so
  // the shaders are the only difference between the two.
  for (const Case& c : cases) {
    SetSampler(c.filter, c.address);
    SetBlend(c.blend);
    SetVsConstants(0, c.fog ? 1 : 0, c.fogStart, c.rcpRange);
    const float fogCol[3] = {0.2f, 0.9f, 0.4f};
    SetPsConstants(c.fog ? 1 : 0, fogCol, c.alphaTest ? 1 : 0, 0.4f);
    std::vector<V24> quads;
    Quad24(quads, 1.5f, 2.25f, 13.7f, 11.1f, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
    // Here u runs from -0.25 to 1.3, past both ends of the 0 to 1 range, so the address mode of
    // the case shows in the pixels. The first quad stays within the range.
    Quad24(quads, 6, 4, 30, 29.5f, -0.25f, 0.1f, 1.3f, 0.9f, RGBA(200, 120, 40, 170));
    // Quad24 is given no depth, so z is filled in afterwards.
    for (V24& v : quads) v.z = 0.3f;
    std::vector<V16> flat;
    Quad16(flat, 20, 1, 31, 9, 0.6f, RGBA(10, 220, 130, 150));
    // Each frame starts from the same clear, because blending mixes with what the target already
    // holds. The textured and the plain pair draw into one frame, and a single comparison covers
    // both.
    auto frame = [&](VertexShader* vt, PixelShader* pt, VertexShader* vp, PixelShader* pp) {
      Clear(0.1f, 0.2f, 0.3f, 1.0f);
      DrawWith(vt, pt, quads, srv);
      DrawWith16(vp, pp, flat);
      return Pixels();
    };
    // The bare clear is kept for comparison: without it, two frames in which nothing was drawn
    // would count as equal.
    Clear(0.1f, 0.2f, 0.3f, 1.0f);
    const auto cleared = Pixels();
    const auto native = frame(vsTex, psTex, vsPlain, psPlain);
    EXPECT_NE(native, cleared);
    const auto assembled = frame(vsT, psT, vsP, psP);
    EXPECT_EQ(assembled, native) << "filter " << c.filter << " blend " << c.blend << " fog " << c.fog << " alpha test "
                                 << c.alphaTest << " address " << static_cast<int>(c.address);
  }
}

// The 8 x 8 texture covers 16 x 16 pixels, so with point sampling each texel fills a 2 x 2 block.
// Vertex alpha is 255, which leaves the texel's alpha as the blend weight: 255 writes pure white,
// 0 keeps the background.
TEST_F(Interpreter, AFlashShaderWhitensExactlyTheOpaqueTexels) {
  // Varyings pass by register: the flash stage pairs with the assembled vertex stage.
  Own<VertexShader> vs;
  Own<PixelShader> flash;
  MakeVs(kTexturedVs, vs);
  MakePs(kFlashPs, flash);
  Own<Texture2D> tex;
  Own<ShaderResourceView> srv;
  std::vector<uint8_t> px;
  // The texel colour 50, 60, 70 must not appear in the result, since the shader takes only alpha
  // from the texture.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) px.insert(px.end(), {50, 60, 70, static_cast<uint8_t>((x * y) % 3 == 0 ? 255 : 0)});
  MakeTexture(8, 8, px, tex, srv);
  SetSampler(FILTER_MIN_MAG_MIP_POINT);
  SetBlend(true);
  Clear(0.0f, 0.5f, 0.0f, 1.0f);
  std::vector<V24> quad;
  Quad24(quad, 4, 4, 20, 20, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
  DrawWith(vs, flash, quad, srv);
  const auto p = Pixels();
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      const uint8_t* c = At(p, x, y);
      const bool inside = x >= 4 && x < 20 && y >= 4 && y < 20;
      // Pixel (8, 6) falls on texel (2, 1), whose product 2 is not a multiple of 3, so it stays
      // background; (10, 6) falls on texel (3, 1) and turns white. The test of inside comes first
      // because x and y are unsigned, and x - 4 would wrap left of the quad.
      const bool opaque = inside && ((x - 4) / 2) * ((y - 4) / 2) % 3 == 0;
      // The clear value 0.5 becomes 127.5 in bytes and is stored as 128.
      const uint32_t want = opaque ? RGBA(255, 255, 255, 255) : RGBA(0, 128, 0, 255);
      ASSERT_EQ(RGBA(c[0], c[1], c[2], c[3]), want) << x << "," << y;
    }
}

// A pixel stage over SV_Position drawn over the whole target; returns the pixels.
class Divergence : public Interpreter {
 protected:
  // The body must end with a newline, because ret is appended directly to it, and it may use r0 up
  // to r(temps - 1). Position arrives at pixel centres, so v0.x is x + 0.5. The target is cleared
  // to zero, so a pixel that is discarded, or returns before writing its colour, reads 0, 0, 0, 0.
  std::vector<uint8_t> Run(const std::string& body, int temps = 3) {
    const std::string text = std::string("ps_4_0\n.input SV_Position 0 v0 xyzw\n.output SV_Target 0 o0 xyzw\n") +
                             "dcl_input_ps_siv linear noperspective v0.xy, position\ndcl_output o0.xyzw\ndcl_temps " +
                             std::to_string(temps) + "\n" + body + "ret\n";
    Own<PixelShader> ps;
    MakePs(text, ps);
    Clear(0, 0, 0, 0);
    std::vector<V16> quad;
    Quad16(quad, 0, 0, 32, 32, 0.5f, RGBA(255, 255, 255, 255));
    DrawWith16(vsPlain, ps, quad);
    return Pixels();
  }
};

TEST_F(Divergence, IfLoopDerivativesAndDiscardGiveTheExpectedPixels) {
  // A divergent if: columns left of x = 5 red, the rest green (quad 4..5 splits).
  auto p = Run(
      "lt r0.x, v0.x, l(5.0)\n"
      "if_nz r0.x\n  mov o0.xyzw, l(1.0, 0.0, 0.0, 1.0)\nelse\n  mov o0.xyzw, l(0.0, 1.0, 0.0, 1.0)\nendif\n");
  // Column 4 has its centre at 4.5 and passes the compare with 5.0, while column 5 at 5.5 fails.
  // One row is enough, since the program does not read y.
  for (uint32_t x = 0; x < W; ++x) EXPECT_EQ(At(p, x, 3)[0], x < 5 ? 255 : 0) << x;
  for (uint32_t x = 0; x < W; ++x) EXPECT_EQ(At(p, x, 3)[1], x < 5 ? 0 : 255) << x;

  // A loop left by breakc counts up to the pixel's centre: x + 1 iterations, a different
  // count in each lane.
  p = Run(
      "mov r0.x, l(0.0)\nloop\n  ge r1.x, r0.x, v0.x\n  breakc_nz r1.x\n  add r0.x, r0.x, l(1.0)\nendloop\n"
      "mul o0.x, r0.x, l(0.00392156886)\nmov o0.yzw, l(0.0, 0.0, 0.0, 1.0)\n");
  // At x = 2 the centre is 2.5: the counter goes 0, 1, 2, 3 and the loop breaks at 3, which is x +
  // 1. The factor 0.00392156886 is 1/255, so the count itself lands in the byte.
  for (uint32_t x = 0; x < W; ++x) EXPECT_EQ(At(p, x, 7)[0], x + 1) << x;

  // Derivatives across the quad: d(x^2)/dx = 4 (x >> 1) + 2 on both pixels of a pair, d(y^2)/dy likewise.
  p = Run(
      "mul r0.xy, v0.xyxx, v0.xyxx\nderiv_rtx r1.x, r0.x\nderiv_rty r1.y, r0.y\n"
      "mul o0.xy, r1.xyxx, l(0.00392156886, 0.00392156886, 0, 0)\nmov o0.zw, l(0, 0, 0, 1.0)\n");
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      // For the pair x = 2 and 3 the squares of the centres are 6.25 and 12.25; their difference 6
      // equals 4 * 1 + 2, and both pixels get it.
      EXPECT_EQ(At(p, x, y)[0], 4 * (x >> 1) + 2) << x << "," << y;
      EXPECT_EQ(At(p, x, y)[1], 4 * (y >> 1) + 2) << x << "," << y;
    }

  // Discard per lane: a checker of kept and discarded pixels; a derivative after the discard
  // still sees the discarded lanes (helpers).
  p = Run(
      "add r0.x, v0.x, v0.y\nftou r0.x, r0.x\nand r0.x, r0.x, l(1)\ndiscard_z r0.x\n"
      "deriv_rtx r1.x, v0.x\nmov o0.xyzw, l(0.0, 0.0, 1.0, 1.0)\nmul o0.x, r1.x, l(0.5)\n");
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      // The two halves of the pixel centre add up to 1, so the shader tests x + y + 1; discard_z
      // drops the pixels where its low bit is 0.
      const bool kept = ((x + y + 1) & 1) != 0;
      EXPECT_EQ(At(p, x, y)[2], kept ? 255 : 0) << x << "," << y;
      if (kept) {
        // In a checker the horizontal neighbour of a kept pixel is a discarded one, so the
        // derivative is 1 only if that lane still takes part. Halved, it is stored as 128.
        EXPECT_EQ(At(p, x, y)[0], 128) << x << "," << y;
      }
    }
}

// A draw large enough to split: the programs run on the device's workers (vertices in
// pieces, pixels in bands of rows), each with its own registers; the bytes do not depend on it.
class Bands : public Interpreter {
 protected:
  // This replaces the inherited SetUp without calling it, so the interpreter has to be installed
  // here as well. The tall target leaves many rows to divide into bands.
  void SetUp() override {
    SetBytecodeInterpreter(Dxbc_CreateProgram);
    Init(40, 128);
  }
};

// Three frames separate the possible causes of a difference: native unsplit is the reference,
// interpreted unsplit checks the arithmetic, and interpreted split checks the division of work.
TEST_F(Bands, ADrawSplitOverTheWorkersGivesTheNativeBytes) {
  // With a single thread there is nobody to share the draw with, and the check on parallel runs at
  // the end could not hold.
  if (TilePool::Get().Threads() < 2) GTEST_SKIP() << "the device runs on one thread here";
  Own<VertexShader> vs;
  Own<PixelShader> ps;
  MakeVs(kTexturedVs, vs);
  MakePs(kTexturedPs, ps);
  Own<Texture2D> tex;
  Own<ShaderResourceView> srv;
  MakeSprite(tex, srv);
  SetSampler(FILTER_MIN_MAG_MIP_LINEAR);
  SetBlend(true);
  SetVsConstants(0, 0, 0, 0);
  const float fogCol[3] = {0, 0, 0};
  SetPsConstants(0, fogCol, 0, 0);
  std::vector<V24> quads;   // over 8,192 vertices: more than one piece of vertex shading
  // At six vertices a quad this makes 8,400 vertices, just over the 8,192 of one piece; lowering
  // the count below 1,366 would leave vertex shading in one piece.
  for (int i = 0; i < 1400; ++i) {
    // The remainders scatter the quads over the target so that they overlap heavily. With blending
    // on, a pixel's bytes depend on the order of its layers, so a split that changed the order
    // would show.
    const float x = static_cast<float>(i * 7 % 37), y = static_cast<float>(i * 13 % 123) + 0.25f * static_cast<float>(i % 5);
    // The remainders also keep the colour values inside a byte: red goes down to 56, green up to
    // 189 and alpha up to 249, so no quad is fully opaque.
    Quad24(quads, x, y, x + 3.5f + static_cast<float>(i % 4), y + 4.25f, 0.1f * static_cast<float>(i % 7), 0, 1, 0.9f,
           RGBA(static_cast<uint8_t>(255 - i % 200), static_cast<uint8_t>(40 + i % 150), 90, static_cast<uint8_t>(120 + i % 130)));
  }
  // The split switch is static and outlives the frame, so it is turned off again right after the
  // draw; otherwise later draws would be split as well.
  auto frame = [&](VertexShader* v, PixelShader* p, bool split) {
    Clear(0.1f, 0.2f, 0.3f, 1.0f);
    TilePool::SetSplitAlways(split);
    DrawWith(v, p, quads, srv);
    TilePool::SetSplitAlways(false);
    return Pixels();
  };
  const auto native = frame(vsTex, psTex, false);
  EXPECT_EQ(frame(vs, ps, false), native);
  // The counter is read after the unsplit frames, so a rise can only come from the split draw.
  // Equal bytes alone would not show that the work was divided.
  const uint64_t before = TilePool::Get().ParallelRuns();
  EXPECT_EQ(frame(vs, ps, true), native);
  EXPECT_GT(TilePool::Get().ParallelRuns(), before) << "the draw was not split";
}

// Operands whose index, modifier or mask differs per pixel of a quad: each lane reads and
// writes only its own registers and rows.
TEST_F(Divergence, PerPixelIndicesModifiersAndMasksStayInTheirLane) {
  const float rows[8] = {0, 0, 11, 0, 0, 0, 22, 0};   // the pixel stage's buffer: z of row 0 and 1
  // Run uploads no constants, so this one write serves the cases below that read cb0.
  ctx->UpdateSubresource(cbPs, 0, nullptr, rows, 0, 0);
  // Bodies leave their result in r1 in units of bytes, and this line scales it by 1/255 into the
  // output: 100.0 is stored as 100, and negative values end up as 0.
  const std::string toBytes = "mul o0.xyzw, r1.xyzw, l(0.00392156886, 0.00392156886, 0.00392156886, 0.00392156886)\n";
  struct Case {
    const char* what;
    std::string body;
    // A plain function pointer, so the lambdas below cannot capture anything and must work from x
    // and y alone.
    uint32_t (*want)(uint32_t x, uint32_t y);
  };
  // Expected bytes can be traced by hand. In the swizzle case r1 starts as 10, 20, 30 and the swap
  // makes it 20, 10, 30; the add then needs the old y and z, giving y = 30 + 1 and z = 10 + 2. In
  // the movc case the right side picks |-5| + 10 = 15 and then -3, which is stored as 0. A read
  // past the end of a buffer or an indexable temp gives 0.
  const Case cases[] = {
      {"indexable temp: a store and loads at a per-lane index, one past the end",
       "dcl_indexableTemp x0[4], 4\nftou r0.x, v0.x\nand r0.x, r0.x, l(3)\n"
       "mov x0[0].x, l(10.0)\nmov x0[1].x, l(20.0)\nmov x0[2].x, l(30.0)\nmov x0[3].x, l(40.0)\n"
       "mov x0[r0.x + 0].x, l(100.0)\nmov r1.x, x0[r0.x + 0].x\nmov r1.y, x0[1].x\nmov r1.z, x0[r0.x + 2].x\n"
       "mov r1.w, l(255.0)\n" + toBytes,
       [](uint32_t x, uint32_t) {
         // For i = 1 the store hits x0[1], so the fixed load of that entry reads 100 and not 20.
         // The load at i + 2 gives 30 or 40 for i = 0 or 1; for 2 and 3 it is past the four
         // entries and gives 0.
         const uint32_t i = x & 3;
         return RGBA(100, i == 1 ? 100 : 20, i == 0 ? 30 : i == 1 ? 40 : 0, 255);
       }},
      {"immediate and dynamic constant buffers at a per-lane row, one past the end",
       "dcl_immediateConstantBuffer { {5.0, 6.0, 7.0, 8.0}, {50.0, 60.0, 70.0, 80.0} }\n"
       "dcl_constantbuffer cb0[2], dynamicIndexed\nftou r0.x, v0.y\nand r0.x, r0.x, l(1)\n"
       "mov r1.xy, icb[r0.x + 0].ywxx\nmov r1.z, cb0[r0.x + 0].z\nmov r1.w, icb[r0.x + 1].x\n" + toBytes,
       [](uint32_t, uint32_t y) { return (y & 1) ? RGBA(60, 80, 22, 0) : RGBA(6, 8, 11, 50); }},
      {"integer and float abs and neg",
       "ftoi r0.x, v0.x\niadd r0.y, r0.x, l(-5)\niadd r0.z, |r0.y|, l(100)\niadd r0.w, -r0.y, l(50)\n"
       "itof r1.xy, r0.zwzz\nitof r2.x, r0.y\nadd r1.z, |r2.x|, l(10.0)\nadd r1.w, -r2.x, l(250.0)\n" + toBytes,
       [](uint32_t x, uint32_t) {
         // This is the distance of x from 5, written as a choice because x is unsigned. At x = 2
         // the shader holds -3 in r0.y, and the bytes are 103, 53, 13 and 253.
         const uint32_t d = x > 5 ? x - 5 : 5 - x;
         return RGBA(static_cast<uint8_t>(d + 100), static_cast<uint8_t>(55 - x), static_cast<uint8_t>(d + 10),
                     static_cast<uint8_t>(255 - x));
       }},
      {"movc's neg and abs act on floats",
       "lt r0.x, v0.x, l(4.0)\nmov r2.xy, l(3.0, -5.0, 0, 0)\nmovc r1.x, r0.x, -r2.x, |r2.y|\n"
       "add r1.x, r1.x, l(10.0)\nmovc r1.y, r0.x, |r2.y|, -r2.x\nmov r1.zw, l(0, 0, 0, 255.0)\n" + toBytes,
       [](uint32_t x, uint32_t) { return x < 4 ? RGBA(7, 5, 0, 255) : RGBA(15, 0, 0, 255); }},
      {"both sincos destinations under a divergent if, _sat",
       "mov r1.xyzw, l(0.0, 0.0, 0.0, 255.0)\nmov r2.xy, l(1.57079637, 0.0, 0.0, 0.0)\nftou r0.x, v0.x\n"
       "and r0.x, r0.x, l(1)\nif_nz r0.x\n  sincos r1.x, r1.y, r2.xyxx\n  mul r1.xy, r1.xyxx, l(255.0, 255.0, 0, 0)\nendif\n"
       "add_sat r1.z, v0.y, l(-2.5)\nmul r1.z, r1.z, l(255.0)\n" + toBytes,
       [](uint32_t x, uint32_t y) { return RGBA((x & 1) ? 255 : 0, (x & 1) ? 255 : 0, y >= 3 ? 255 : 0, 255); }},
      {"a swizzle reading components the same instruction overwrites",
       "mov r1.xyzw, l(10.0, 20.0, 30.0, 255.0)\nmov r1.xy, r1.yxyy\nadd r1.yz, r1.zzyz, l(0.0, 1.0, 2.0, 0.0)\n" + toBytes,
       [](uint32_t, uint32_t) { return RGBA(20, 31, 12, 255); }},
      // Rows 0-1 write r2.x under an if, rows from 4 on return before writing their colour:
      // what the pixels before them left in the registers must not show.
      {"registers written under an if or after a retc read zero elsewhere, as do ones never written",
       "lt r0.x, v0.y, l(2.0)\nif_nz r0.x\n  mov r2.x, l(200.0)\n  mov r1.x, r2.x\nelse\n  add r1.x, r2.x, l(5.0)\nendif\n"
       "add r1.y, r3.y, l(7.0)\n"
       "mov r1.zw, l(0.0, 0.0, 9.0, 255.0)\nge r0.z, v0.y, l(4.0)\nretc_nz r0.z\n" + toBytes,
       [](uint32_t, uint32_t y) { return y >= 4 ? RGBA(0, 0, 0, 0) : y < 2 ? RGBA(200, 7, 9, 255) : RGBA(5, 7, 9, 255); }},
      {"a colour copied last, after some lanes returned under an if",
       "mov r1.xyzw, l(100.0, 50.0, 25.0, 255.0)\nmul r1.xyzw, r1.xyzw, l(0.00392156886, 0.00392156886, 0.00392156886, 0.00392156886)\n"
       "ge r0.z, v0.y, l(4.0)\nif_nz r0.z\n  ret\nendif\nmov o0.xyzw, r1.xyzw\n",
       [](uint32_t, uint32_t y) { return y >= 4 ? RGBA(0, 0, 0, 0) : RGBA(100, 50, 25, 255); }},
      // cb0[0].x is 0 and cb0[0].z 11.0: a compare and-ed with the first is zeros whatever it
      // gave (and what the register held before), with the second it stands.
      {"a compare and-ed with a uniform 0 gives zeros and discards none, with a nonzero uniform it stands",
       "dcl_constantbuffer cb0[1], immediateIndexed\nmov r0.xy, l(7.0, 7.0, 0, 0)\n"
       "ge r0.x, v0.x, l(3.0)\nand r0.x, r0.x, cb0[0].x\ndiscard_nz r0.x\n"
       "ge r0.y, v0.x, l(3.0)\nand r0.y, r0.y, cb0[0].z\ndiscard_z r0.y\n"
       "add r1.x, r0.x, l(1.0)\nmov r1.y, r0.y\nmov r1.zw, l(0, 0, 0, 255.0)\n" + toBytes,
       [](uint32_t x, uint32_t) { return x < 3 ? RGBA(0, 0, 0, 0) : RGBA(1, 11, 0, 255); }},
      {"discard_z of a compare and-ed with a uniform 0 discards every pixel",
       "dcl_constantbuffer cb0[1], immediateIndexed\n"
       "ge r0.x, v0.x, l(3.0)\nand r0.x, cb0[0].x, r0.x\ndiscard_z r0.x\nmov r1.xyzw, l(255.0, 255.0, 255.0, 255.0)\n" + toBytes,
       [](uint32_t, uint32_t) { return RGBA(0, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Four temps rather than the default three, because one case reads r3, a register it never
    // writes.
    const auto p = Run(c.body, 4);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        const uint8_t* px = At(p, x, y);
        ASSERT_EQ(RGBA(px[0], px[1], px[2], px[3]), c.want(x, y)) << x << "," << y;
      }
  }
}

// Every text has to get through the assembler, since the refusal under test is the interpreter's.
// A refusal means a null program together with a reason containing the given phrase.
TEST_F(Interpreter, WhatTheInterpreterCannotRunIsRefusedByName) {
  struct Case { bool vertex; std::string text; const char* reason; };
  // A valid beginning with a single temp: r5 is therefore out of range, and given as a vertex
  // program the same text is of the wrong kind.
  const std::string ps = "ps_4_0\n.output SV_Target 0 o0 xyzw\ndcl_output o0.xyzw\ndcl_temps 1\n";
  const Case cases[] = {
      {false, ps + "gather4 r0.xyzw, l(0.5, 0.5, 0, 0), t0.xyzw, s0\nret\n", "unsupported instruction gather4 in pixel shader"},
      {false, ps + "imul null, r0.x, r0.x, r0.x\nret\n", "unsupported instruction imul in pixel shader"},
      {false, ps + "mov r5.x, l(1.0)\nret\n", "register out of range"},
      {false, ps + "endif\nret\n", "endif without if"},
      {false, ps + "loop\nret\n", "unclosed if or loop"},
      {true, "vs_4_0\n.output SV_Position 0 o0 xyzw\ndcl_output_siv o0.xyzw, position\ndiscard_nz l(1)\nret\n",
       "unsupported instruction discard"},
      {true, ps, "a pixel program given"},
  };
  for (const Case& c : cases) {
    const auto code = Assembled(c.text);
    std::string why;
    std::unique_ptr<ShaderProgram> p = Dxbc_CreateProgram(c.vertex, code.data(), code.size(), &why);
    EXPECT_EQ(p, nullptr) << c.reason;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  // The container itself: magic, sizes and chunk offsets are checked.
  std::vector<uint8_t> code = Assembled(ps + "ret\n");
  // Each entry overwrites one 32-bit word: the magic at 0, the total size at 24, the number of
  // chunks at 28 and the first chunk's offset at 32.
  struct Broken { size_t at; uint32_t value; const char* reason; };
  const Broken broken[] = {{0, 0x43425859u, "no bytecode container"}, {24, 100000, "container size"},
                           {28, 1000, "chunk count"}, {32, 99999, "lies outside"}};
  for (const Broken& b : broken) {
    // A fresh copy each time, so that only one word is wrong and the reason can be tied to it.
    std::vector<uint8_t> bad = code;
    std::memcpy(&bad[b.at], &b.value, 4);
    std::string why;
    EXPECT_EQ(Dxbc_CreateProgram(false, bad.data(), bad.size(), &why), nullptr) << b.reason;
    EXPECT_NE(why.find(b.reason), std::string::npos) << why;
  }
  std::string why;
  // The untouched bytes must be accepted, which shows that the failures above came from the
  // patched words.
  EXPECT_NE(Dxbc_CreateProgram(false, code.data(), code.size(), &why), nullptr) << why;
}

// The container rewritten with its signatures in the longer forms: ISG1/OSG1 (stream word
// first, precision word last, 32 bytes an element) or OSG5 (stream first, 28 bytes).
std::vector<uint8_t> WithLongSignatures(const std::vector<uint8_t>& code, const char* inTag, const char* outTag) {
  // The chunk count sits at byte 28 and the table of chunk offsets follows from byte 32. Each
  // chunk is a four-letter tag, a 32-bit size and then that many bytes of data.
  uint32_t count;
  std::memcpy(&count, &code[28], 4);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t off, size;
    std::memcpy(&off, &code[32 + 4 * i], 4);
    std::memcpy(&size, &code[off + 4], 4);
    std::string tag(reinterpret_cast<const char*>(&code[off]), 4);
    std::vector<uint8_t> data(code.begin() + off + 8, code.begin() + off + 8 + size);
    const std::string to = tag == "ISGN" ? inTag : tag == "OSGN" ? outTag : tag;
    if (to != tag) {
      const uint32_t stride = to.back() == '5' ? 28 : 32;
      uint32_t n;
      std::memcpy(&n, &data[0], 4);
      std::vector<uint8_t> out(8 + stride * n, 0);
      // The first 8 bytes of a signature, beginning with the element count, are the same in both
      // forms and are copied as they are.
      std::memcpy(&out[0], &data[0], 8);
      for (uint32_t e = 0; e < n; ++e) {
        // The old 24-byte element goes 4 bytes into the new one. The stream word before it, and in
        // the 32-byte form the precision word after it, keep the zeros the buffer was filled with.
        std::memcpy(&out[8 + stride * e + 4], &data[8 + 24 * e], 24);
        uint32_t name;
        std::memcpy(&name, &data[8 + 24 * e], 4);
        // Name offsets count from the start of the chunk data, and the names move back by the
        // growth of all elements. With three elements of 32 bytes the names begin at 104 instead
        // of 80, so 24 is added to each offset.
        name += (stride - 24) * n;
        std::memcpy(&out[8 + stride * e + 4], &name, 4);
      }
      out.insert(out.end(), data.begin() + 8 + 24 * n, data.end());
      tag = to;
      data = out;
    }
    chunks.push_back({tag, data});
  }
  // Header and offset table keep their size because the number of chunks does not change; the old
  // offsets are overwritten one by one as the chunks are appended.
  std::vector<uint8_t> out(code.begin(), code.begin() + 32 + 4 * count);
  for (uint32_t i = 0; i < count; ++i) {
    // The position is taken before anything is appended, so it points at the chunk's tag, as the
    // offset table requires.
    const uint32_t at = static_cast<uint32_t>(out.size()), size = static_cast<uint32_t>(chunks[i].second.size());
    std::memcpy(&out[32 + 4 * i], &at, 4);
    out.insert(out.end(), chunks[i].first.begin(), chunks[i].first.end());
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
    out.insert(out.end(), chunks[i].second.begin(), chunks[i].second.end());
  }
  // Longer signatures make the container longer, and its stated size at byte 24 has to follow,
  // since the interpreter checks it.
  const uint32_t total = static_cast<uint32_t>(out.size());
  std::memcpy(&out[24], &total, 4);
  return out;
}

TEST(DxbcSignatures, TheLongerSignatureFormsGiveTheSameInputs) {
  const std::vector<uint8_t> code = Assembled(kTexturedVs);
  std::string why;
  const auto plain = Dxbc_CreateProgram(true, code.data(), code.size(), &why);
  ASSERT_NE(plain, nullptr) << why;
  // The second pair keeps the input signature in its short form and lengthens only the output one.
  for (const auto& [in, out] : {std::pair<const char*, const char*>{"ISG1", "OSG1"}, {"ISGN", "OSG5"}}) {
    const std::vector<uint8_t> longer = WithLongSignatures(code, in, out);
    const auto p = Dxbc_CreateProgram(true, longer.data(), longer.size(), &why);
    ASSERT_NE(p, nullptr) << in << " " << out << ": " << why;
    // Only the inputs are compared; for the output forms the check is that the program is
    // accepted.
    const auto a = plain->Inputs(), b = p->Inputs();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].semantic + std::to_string(a[i].index), b[i].semantic + std::to_string(b[i].index));
  }
}

TEST(ShaderAssembler, ErrorsNameTheLine) {
  kvarchive::ShaderStageDesc d;
  std::string error;
  EXPECT_FALSE(kvshader::Assemble("ps_4_0\ndcl_temps 1\nmul r0.q, r0.x, r0.x\n", &d, &error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  EXPECT_FALSE(kvshader::Assemble("ps_4_0\nfrobnicate r0.x\n", &d, &error));
  EXPECT_NE(error.find("line 2: unknown instruction \"frobnicate\""), std::string::npos) << error;
  EXPECT_FALSE(kvshader::Assemble("mov r0.x, r1.x\n", &d, &error));
  ASSERT_TRUE(kvshader::Assemble(std::string(kFlashPs), &d, &error)) << error;
  // The size is asserted before the element is read, since indexing an empty list would be
  // undefined.
  ASSERT_EQ(d.samplers.size(), 1u);
  EXPECT_EQ(d.samplers[0].name, "gm_BaseTexture");
  ASSERT_TRUE(kvshader::Assemble(std::string(kTexturedVs), &d, &error)) << error;
  // The same description was filled by the flash shader just before, which has two inputs; exactly
  // three here means the earlier ones were replaced and not added to.
  ASSERT_EQ(d.inputs.size(), 3u);
  // Inputs keep the order of the .input lines, in which POSITION is third.
  EXPECT_EQ(d.inputs[2].semantic, "POSITION");
}

}  // namespace
