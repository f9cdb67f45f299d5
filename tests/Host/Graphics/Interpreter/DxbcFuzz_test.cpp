// A short, seeded fuzz run of the bytecode interpreter: assembled programs with bytes and
// words changed, cut short or spliced, decoded and, when accepted, run. Nothing may read or
// write out of bounds or loop for ever (the sanitizers and the time limit watch). Longer runs
// use the libFuzzer target (fuzz/dxbc_fuzz.cpp).
#include <gtest/gtest.h>

#include <random>

#include "fuzz/DxbcFuzzOne.h"
#include "tests/Host/Graphics/Interpreter/DxbcPrograms.h"
#include "tools/shader/ShaderAssembler.h"

namespace {

TEST(DxbcFuzz, MutatedProgramsAreRefusedOrRunSafely) {
  const std::pair<const char*, bool> seeds[] = {
      {dxbcprograms::kTexturedVs, true}, {dxbcprograms::kTexturedPs, false}, {dxbcprograms::kPlainVs, true},
      {dxbcprograms::kPlainPs, false}, {dxbcprograms::kFlashPs, false},
      {"ps_4_0\n.input SV_Position 0 v0 xyzw\n.output SV_Target 0 o0 xyzw\n"
       "dcl_input_ps_siv linear noperspective v0.xy, position\ndcl_output o0.xyzw\ndcl_temps 3\n"
       "dcl_indexableTemp x0[4], 4\ndcl_immediateConstantBuffer { { 1.0, 2.0, 3.0, 4.0 }, { 5, 6, 7, 8 } }\n"
       "ftou r2.x, v0.x\nand r2.x, r2.x, l(3)\nmov x0[r2.x + 0].xyzw, v0.xyxy\nmov r0.x, l(0.0)\nloop\n"
       "  ge r1.x, r0.x, v0.x\n  breakc_nz r1.x\n  if_nz r2.x\n    continuec_z r1.x\n  endif\n"
       "  add r0.x, r0.x, l(1.0)\nendloop\nand r2.y, r2.x, l(1)\nmov r1, icb[r2.y + 0].xyzw\n"
       "deriv_rtx r1.x, r0.x\nsample_l r0, v0.xyxx, t0.xyzw, s0, l(1.5)\nresinfo_uint r1, l(0), t0.xyzw\n"
       "ld r1, l(1, 1, 0, 0), t0.xyzw\nsincos r0.x, r0.y, r1.x\ndiscard_nz r2.y\nmov o0, x0[r2.x + 0].xyzw\nret\n",
       false},
  };
  std::vector<std::vector<uint8_t>> corpus;
  for (const auto& [text, vertex] : seeds) {
    kvarchive::ShaderStageDesc d;
    std::string error;
    ASSERT_TRUE(kvshader::Assemble(text, &d, &error)) << error;
    std::vector<uint8_t> input{static_cast<uint8_t>(vertex ? 1 : 0)};
    input.insert(input.end(), d.bytecode.begin(), d.bytecode.end());
    EXPECT_TRUE(dxbcfuzz::RunOne(input.data(), input.size())) << text;
    corpus.push_back(std::move(input));
  }
  std::mt19937 rng(20261214);
  // A fixed count, not a time budget: on a loaded machine a timed run may do almost nothing.
  constexpr int kRuns = 8000;
  int accepted = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<uint8_t> in = corpus[rng() % corpus.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % in.size();
      switch (rng() % 5) {
        case 0: in[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: in[at] = static_cast<uint8_t>(rng()); break;
        case 2:
          if (at + 4 <= in.size()) {
            const uint32_t small = rng() % 40;
            std::memcpy(&in[at], &small, 4);
          }
          break;
        case 3: in.resize(std::max<size_t>(1, at)); break;
        default: {
          const auto& other = corpus[rng() % corpus.size()];
          const size_t from = rng() % other.size(), n = std::min<size_t>(rng() % 16, in.size() - at);
          for (size_t k = 0; k < n && from + k < other.size(); ++k) in[at + k] = other[from + k];
        }
      }
    }
    accepted += dxbcfuzz::RunOne(in.data(), in.size()) ? 1 : 0;
  }
  // The mutations reach both the decoder's refusals and the running of accepted programs.
  EXPECT_GT(accepted, kRuns / 50);
  EXPECT_LT(accepted, kRuns - kRuns / 50);
}

}  // namespace
