// Random numbers: sequences for known seeds, seeding and ranges.
#include "Platform/Random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Pins the generator's raw output for four seeds, then its saved state and its ranged draws.
// Random_Next, Random_Int and Random_Real draw from one shared state, so a test seeds it, or puts
// a saved RandomState back, before comparing values. Replaying one saved state is how the ranged
// draws are checked against the raw draw.
TEST(Random, SequencesForKnownSeeds) {
  struct Case {
    uint32_t seed;
    uint32_t first[5];
  } cases[] = {
      {0, {0xcf0c5fec, 0xe6e40fce, 0x4d8d590e, 0xee447205, 0x8ca676e8}},
      {1, {0xae0b7c02, 0x97cdd7c5, 0x851854dd, 0xd219384b, 0xd9bdbd54}},
      {12345, {0x9f2e1bc8, 0xea6d9b00, 0x3610b680, 0x57740f7f, 0x855f164b}},
      {0xFFFFFFFFu, {0x012963b2, 0xd56008e0, 0xa3ed13c4, 0xc68d1b96, 0x0df8cfa6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Random_SetSeed(c.seed), c.seed);
    EXPECT_EQ(Random_GetSeed(), c.seed);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Random_Next(), c.first[i]) << "seed " << c.seed << " draw " << i;
  }
}

TEST(Random, SeedingRuleAndStateRoundTrip) {
  Random_SetSeed(0);
  RandomState s;
  Random_GetState(&s);
  EXPECT_EQ(s.words[0], 38u);  // 2531011 >> 16
  EXPECT_EQ(s.words[1], 162u);
  EXPECT_EQ(s.index, 0u);
  for (uint32_t w : s.words) EXPECT_LE(w, 0xFFFFu);
  static_assert(sizeof(RandomState) == 18 * 4, "saved state is 18 words");

  Random_SetSeed(777);
  for (int i = 0; i < 7; ++i) Random_Next();  // index somewhere in the middle
  RandomState saved;
  Random_GetState(&saved);
  std::vector<uint32_t> first;
  // Forty draws exceed the 18 words of state, so index has to wrap during the replay too.
  for (int i = 0; i < 40; ++i) first.push_back(Random_Next());
  // Moves the generator to another seed, so the 777 read back below can only come from the
  // restored state.
  Random_SetSeed(1);
  Random_SetState(&saved);
  EXPECT_EQ(Random_GetSeed(), 777u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Random_Next(), first[i]) << i;
  RandomState again;
  Random_GetState(&again);
  Random_GetState(&again);  // reading does not advance
  Random_SetState(&saved);
  EXPECT_EQ(Random_Next(), first[0]);
}

TEST(Random, RangesAndBounds) {
  RandomState s;
  Random_SetSeed(42);
  Random_GetState(&s);
  uint32_t pos = Random_Int(10);
  Random_SetState(&s);
  EXPECT_EQ(Random_Int(-10), pos);  // the bound's sign does not matter
  Random_SetState(&s);
  uint32_t raw = Random_Next();
  EXPECT_EQ(pos, raw % 10);
  Random_SetState(&s);
  // The magnitude of INT32_MIN, 2147483648, does not fit in int32_t, so the bound has to be taken
  // as unsigned.
  EXPECT_EQ(Random_Int(INT32_MIN), raw % 2147483648u);
  EXPECT_EQ(Random_Int(0), 0u);  // no fault for a zero bound
  for (int i = 0; i < 10000; ++i) {
    double r = Random_Real(1.0);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    // A negative range mirrors the interval: 0 can come up, -5 cannot.
    double n = Random_Real(-5.0);
    ASSERT_LE(n, 0.0);
    ASSERT_GT(n, -5.0);
  }
  EXPECT_EQ(Random_Real(0.0), 0.0);
  Random_SetState(&s);
  // One raw draw over 2^32: even the largest, 4294967295, stays just under 1.
  EXPECT_EQ(Random_Real(1.0), static_cast<double>(raw) / 4294967296.0);
  RandomState bad = s;
  bad.index = 99;
  Random_SetState(&bad);
  Random_Next();  // must stay inside the words
}

}  // namespace
