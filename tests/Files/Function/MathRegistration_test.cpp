// The math area's builtin table and its math builtins and entry points.
#include <cmath>
#include <limits>

#include "Files/Function/Function_Registry.h"
#include "Platform/Random.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

using bt::Arr;
using bt::Call;
using bt::RaisedBy;
using bt::V;

namespace {

// Fixture for the math tests. The builtins work on global state, among it g_GMLMathEpsilon,
// g_RollbackSeedLocked and the random seed, so a test that changes either of the first two puts it
// back before it ends.
class MathBuiltins : public bt::BuiltinTest {};

TEST_F(MathBuiltins, TableHoldsTheAreaInItsOrder) {
  int first = bt::IndexOf("is_bool");
  // Positions are offsets from is_bool, so rows registered ahead of the area may grow without
  // touching this table. They are kept as text to share one array type with the names, and atoi
  // turns them back into numbers.
  const char* expectAt[][2] = {{"0", "is_bool"},          {"12", "method"},         {"22", "array_length"},
                               {"23", "array_length_1d"}, {"69", "@@array_set_owner@@"}, {"70", "random"},
                               {"117", "string"},         {"160", "point_distance"}, {"176", "weak_ref_any_alive"}};
  for (auto& row : expectAt) {
    const char* name = nullptr;
    // A failed lookup ends the test here, before name is compared while still null.
    ASSERT_TRUE(Function_GetInfo(first + std::atoi(row[0]), &name, nullptr, nullptr));
    EXPECT_STREQ(name, row[1]) << "position " << row[0];
  }
  // Every name is distinct, and the pairs share one body.
  BuiltinFunction a = nullptr, b = nullptr;
  Function_GetInfo(bt::IndexOf("array_length"), nullptr, &a, nullptr);
  Function_GetInfo(bt::IndexOf("array_length_1d"), nullptr, &b, nullptr);
  EXPECT_EQ(a, b);
  Function_GetInfo(bt::IndexOf("randomize"), nullptr, &a, nullptr);
  Function_GetInfo(bt::IndexOf("randomise"), nullptr, &b, nullptr);
  EXPECT_EQ(a, b);
  int count = 0;
  Function_GetInfo(bt::IndexOf("angle_difference"), nullptr, nullptr, &count);
  EXPECT_EQ(count, 1);  // registered with one, reads two
  // The call passes both angles although the row is registered with one. 10 - 350 is -340, and one
  // full turn added brings it to 20.
  EXPECT_EQ(Call("angle_difference", {10, 350}).Real(), 20);
  // Every row of the area has a body of its own: none raises the placeholder message.
  for (int i = first; i < first + kMathBuiltinCount; ++i) {
    BuiltinFunction fn = nullptr;
    const char* name = nullptr;
    Function_GetInfo(i, &name, &fn, nullptr);
    EXPECT_NE(fn, &F_NotAvailable) << name;
  }
}

// A row added with no body must still take a place in the table and answer calls by raising.
// Replacing it later swaps the body in place, so an index looked up earlier still names the same
// builtin.
TEST_F(MathBuiltins, PlaceholderRaisesAndKeepsItsIndexWhenReplaced) {
  const BuiltinRow rows[] = {{"test_future_builtin", 2}};
  // New rows go at the end, so the count before the call is the index the new row must get.
  int before = g_BuiltinCount;
  Function_AddRows(rows, 1, {});
  int index = bt::IndexOf("test_future_builtin");
  EXPECT_EQ(index, before);
  EXPECT_EQ(RaisedBy("test_future_builtin"), "test_future_builtin: not available yet");
  Function_Replace("test_future_builtin", [](RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) {
    RValue_SetReal(&r, 7);
  });
  EXPECT_EQ(bt::IndexOf("test_future_builtin"), index);
  EXPECT_EQ(Call("test_future_builtin").Real(), 7);
}

// One call and its exact result. The args are in call order, and expected also carries the sign
// wanted for a zero.
struct RealCase {
  const char* name;
  std::vector<double> args;
  double expected;
};

// Results are compared exactly, without a tolerance, which pins down where a builtin works in
// single precision: point_distance over 0.1 must give 0.10000000149011612, the float nearest to
// 0.1, and lengthdir_x of 10 at 60 degrees stays just under 5.
TEST_F(MathBuiltins, RealResults) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves round to the even neighbour (2.5 to 2, 3.5 to 4). The median of four values is the
  // upper middle one, 3. Clamp does not swap reversed bounds: 5 is raised to 10, then cut to 0.
  // Lerp goes on past its end, so an amount of 2 gives 20. Directions run counterclockwise with y
  // pointing down, so (1, 1) lies at 315. For angle_difference, 350 - 10 = 340 wraps to -20, and
  // -900 plus two turns stays at -180.
  const RealCase cases[] = {
      {"round", {2.5}, 2},
      {"round", {3.5}, 4},
      {"round", {-2.5}, -2},
      {"round", {-0.5}, 0},
      {"round", {inf}, inf},
      {"round", {9007199254740993.0}, 9007199254740993.0},
      {"round", {1e300}, 1e300},
      {"sign", {nan}, -1},
      {"sign", {-0.0}, 0},
      {"sign", {-3}, -1},
      {"frac", {-1.25}, -0.25},
      {"floor", {-0.5}, -1},
      {"ceil", {-0.5}, -0.0},
      {"sqrt", {-0.0}, -0.0},
      {"logn", {2, 8}, 3},
      {"ln", {0}, -inf},
      {"log2", {8}, 3},
      {"power", {2, 10}, 1024},
      {"arccos", {1.000001}, 0},
      {"darcsin", {1}, 90},
      {"darctan2", {1, 1}, 45},
      {"degtorad", {180}, 3.141592653589793},
      {"radtodeg", {3.141592653589793}, 180},
      {"median", {1, 2, 3, 4}, 3},
      {"median", {}, 0},
      {"mean", {}, 0},
      {"mean", {1, 2, 6}, 3},
      {"clamp", {5, 10, 0}, 0},
      {"lerp", {10, 20, 0.25}, 12.5},
      {"lerp", {0, 10, 2}, 20},
      {"point_direction", {0, 0, 1, 1}, 315},
      {"point_direction", {5, 5, 5, 5}, 0},
      {"point_direction", {0, 0, 0, 1}, 270},
      {"point_direction", {0, 0, -1, 0}, 180},
      {"point_direction", {0, 0, 0, -1}, 90},
      {"lengthdir_x", {10, 60}, 4.999999523162842},
      {"lengthdir_x", {10, 90}, -0.0},  // -4.4e-7 snaps to its integer part
      {"lengthdir_y", {10, 90}, -10},
      {"point_distance", {0, 0, 0.1, 0}, 0.10000000149011612},
      {"point_distance_3d", {0, 0, 0, 2, 3, 6}, 7},
      {"dot_product", {1, 2, 3, 4}, 11},
      {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
      {"dot_product_normalised", {2, 0, 0, 3}, 0},
      {"angle_difference", {350, 10}, -20},
      {"angle_difference", {0, 900}, -180},
  };
  for (const RealCase& c : cases) {
    std::vector<V> args(c.args.begin(), c.args.end());
    V r = Call(c.name, args);
    EXPECT_EQ(r.Kind(), VALUE_REAL) << c.name;
    // NaN is unequal to itself, so the plain comparison would fail even on the right result.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(r.Real())) << c.name;
    } else {
      EXPECT_EQ(r.Real(), c.expected) << c.name << " of " << (c.args.empty() ? 0 : c.args[0]);
      // 0.0 and -0.0 compare equal, so only the sign bit tells round(-0.5), which gives 0, from
      // ceil(-0.5), which gives -0.0.
      EXPECT_EQ(std::signbit(r.Real()), std::signbit(c.expected)) << c.name;
    }
  }
  // A vector of length zero has no direction to normalise, and the result is NaN rather than 0 or
  // an error.
  EXPECT_TRUE(std::isnan(Call("dot_product_normalized", {0, 0, 1, 1}).Real()));
}

// The degree variants raise the message of their radian counterparts, so darccos reports arccos().
// The value 1.1 lies well outside the small tolerance that lets arccos accept 1.000001 in
// RealResults. For sqrt, NaN has a message apart from the one for negative numbers.
TEST_F(MathBuiltins, DomainErrors) {
  const struct {
    const char* name;
    double arg;
    const char* message;
  } cases[] = {
      {"arccos", 1.1, "Error in function arccos()."},
      {"darccos", -1.1, "Error in function arccos()."},
      {"arcsin", std::nan(""), "Error in function arcsin()."},
      {"darcsin", 2, "Error in function arcsin()."},
      {"sqrt", -1, "Cannot apply sqrt to negative number."},
      {"sqrt", std::nan(""), "Cannot apply sqrt to NaN"},
  };
  for (auto& c : cases) EXPECT_EQ(RaisedBy(c.name, {c.arg}), c.message) << c.name;
  EXPECT_NE(RaisedBy("abs", {"abc"}).find("abs argument 1 incorrect type (string)"), std::string::npos);
}

// Arguments are compared by numeric value, but the winner comes back in its own kind. Between 1
// and "5" the result is the text "5". Between "10" and 9 it is the number 9, where a comparison as
// text would have picked "10". With no arguments the result is 0.
TEST_F(MathBuiltins, AggregatesReturnTheChosenArgumentItself) {
  V m = Call("max", {3, 3.0, 1});
  EXPECT_EQ(m.Real(), 3);
  V s = Call("max", {1, "5"});
  EXPECT_EQ(s.Text(), "5");
  V n = Call("min", {"10", 9});
  EXPECT_EQ(n.Kind(), VALUE_REAL);
  EXPECT_EQ(n.Real(), 9);
  EXPECT_EQ(Call("max").Real(), 0);
  EXPECT_EQ(Call("choose").Real(), 0);
  V c = Call("choose", {"only"});
  EXPECT_EQ(c.Text(), "only");
}

TEST_F(MathBuiltins, RandomSeedsAndRanges) {
  // The seed is kept as an unsigned 32-bit number, so -1 reads back as 4294967295.
  Call("random_set_seed", {-1});
  EXPECT_EQ(Call("random_get_seed").Real(), 4294967295.0);
  Call("random_set_seed", {42});
  std::vector<double> first;
  for (int i = 0; i < 5; ++i) first.push_back(Call("random", {100}).Real());
  Call("random_set_seed", {42});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call("random", {100}).Real(), first[static_cast<size_t>(i)]);
  // Five draws later the getter still returns the seed that was set, not the advanced state of the
  // generator.
  EXPECT_EQ(Call("random_get_seed").Real(), 42);
  // Integer ranges include both ends, and random_range leaves out the upper one. A negative limit
  // spans from itself up to 0, and reversed bounds such as (5, 2) cover the same values as (2, 5).
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(Call("irandom", {0}).Real(), 0);
    double a = Call("irandom", {-3}).Real();
    EXPECT_TRUE(a >= -3 && a <= 0 && a == std::floor(a)) << a;
    double b = Call("irandom_range", {5, 2}).Real();
    EXPECT_TRUE(b >= 2 && b <= 5 && b == std::floor(b)) << b;
    double c = Call("random_range", {4, 2}).Real();
    EXPECT_TRUE(c >= 2 && c < 4) << c;
  }
  // While the lock is on, both ways of changing the seed raise. It has to come off again before
  // the randomise call below, which would raise too.
  g_RollbackSeedLocked = true;
  EXPECT_EQ(RaisedBy("random_set_seed", {1}), "The random number seed is set to be read-only");
  EXPECT_EQ(RaisedBy("randomize"), "The random number seed is set to be read-only");
  g_RollbackSeedLocked = false;
  // The call returns the seed it picked, so a run can be repeated from that value.
  double seed = Call("randomise").Real();
  EXPECT_EQ(Call("random_get_seed").Real(), seed);
}

TEST_F(MathBuiltins, Epsilon) {
  double start = g_GMLMathEpsilon;
  EXPECT_EQ(Call("math_get_epsilon").Real(), 0.00001);
  // Zero is accepted but raised to the smallest epsilon, 1e-11. The three calls after the next
  // check (1, -0.1 and NaN) are ignored and leave that value standing.
  Call("math_set_epsilon", {0});
  EXPECT_EQ(Call("math_get_epsilon").Real(), 1e-11);
  Call("math_set_epsilon", {1});
  Call("math_set_epsilon", {-0.1});
  Call("math_set_epsilon", {std::nan("")});
  EXPECT_EQ(Call("math_get_epsilon").Real(), 1e-11);
  // With a tiny epsilon the widened inverse range is gone.
  EXPECT_EQ(RaisedBy("arccos", {1.000001}), "Error in function arccos().");
  // RealResults needs the starting epsilon back, because its arccos(1.000001) gives 0 only inside
  // the wider tolerance.
  Call("math_set_epsilon", {start});
}

// Each entry point gives what its builtin gives, over a spread of inputs.
TEST_F(MathBuiltins, EntryPointsEqualTheirBuiltins) {
  const double xs[] = {-721.5, -90, -1, -0.0, 0, 0.1, 1, 2.5, 45, 60, 90, 179.99, 1e6};
  for (double x : xs) {
    EXPECT_EQ(Math_Abs(x), Call("abs", {x}).Real());
    EXPECT_EQ(Math_Sign(x), Call("sign", {x}).Real());
    EXPECT_EQ(Math_DegToRad(x), Call("degtorad", {x}).Real());
    for (double y : {-3.0, 0.0, 7.25}) {
      // The entry point takes floats while the builtin gets doubles. Equal results for values such
      // as 179.99, which no float holds exactly, show that the builtin narrows its arguments in
      // the same way.
      EXPECT_EQ(static_cast<double>(Math_LengthDirX(static_cast<float>(y), static_cast<float>(x))),
                Call("lengthdir_x", {y, x}).Real());
      EXPECT_EQ(static_cast<double>(Math_LengthDirY(static_cast<float>(y), static_cast<float>(x))),
                Call("lengthdir_y", {y, x}).Real());
      EXPECT_EQ(static_cast<double>(Math_PointDirection(0, static_cast<float>(y), static_cast<float>(x), 1)),
                Call("point_direction", {0, y, x, 1}).Real());
    }
  }
  EXPECT_TRUE(std::isnan(Math_Sign(std::nan(""))) == false);
  // Both sides draw from the generator, so each is given the same seed first. Without the second
  // reset, the builtin would get the next number in the sequence.
  Random_SetSeed(9);
  double viaEntry = Math_RandomRange(10, 2);
  Random_SetSeed(9);
  EXPECT_EQ(viaEntry, Call("random_range", {10, 2}).Real());
  V a("1"), b(2), c("10");
  // The entry points take an array of pointers to values, not an array of values.
  RValue* args[] = {&a.v, &b.v, &c.v};
  V r;
  Math_Max(&r.v, 3, args);
  EXPECT_EQ(r.Text(), "10");
  // Starting one further on leaves out "1", so the smallest of 2 and "10" is the number 2.
  Math_Min(&r.v, 2, args + 1);
  EXPECT_EQ(r.Real(), 2);
  Random_SetSeed(3);
  Math_Choose(&r.v, 3, args);
  V viaChoose = r;
  Random_SetSeed(3);
  EXPECT_EQ(bt::Show(Call("choose", {a, b, c})), bt::Show(viaChoose));
}

}  // namespace
