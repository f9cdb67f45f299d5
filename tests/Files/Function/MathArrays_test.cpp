// The array builtins: access, construction, whole-array operations, walks over a range,
// and callbacks that change the array they walk.
#include <algorithm>
#include <cmath>

#include "Files/Code/Script_Object.h"
#include "Files/Function/Function_Array.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

using bt::Arr;
using bt::Call;
using bt::RaisedBy;
using bt::Show;
using bt::V;

namespace {

// Runs the array builtins by name through tables of arguments and expected results, compared
// mostly in printed form. Native wraps C++ functions as callbacks; some of them log the positions
// they receive in the list behind Visited, so a test can check which elements a walk touched and
// in what order. That list is shared by the tests and must be cleared before each walk that is
// checked. The callbacks that change the array in mid-walk reach it through global pointers, which
// a test sets just before the call and clears after it.
class ArrayBuiltins : public bt::BuiltinTest {};

V Native(BuiltinFunction fn) { return V::Object(JS_CreateNativeFunction(fn, 2, false)); }

// Callbacks: positions seen, and a few simple functions.
std::vector<int>& Visited() {
  static std::vector<int> v;
  return v;
}
void RecordPosition(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  // The position is the last argument, whatever comes before it.
  Visited().push_back(static_cast<int>(RValue_ToReal(&args[argc - 1])));
  RValue_SetBool(&r, true);
}
void IsEven(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  RValue_SetBool(&r, static_cast<int64_t>(RValue_ToReal(&args[0])) % 2 == 0);
}
void Double(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* args) { RValue_SetReal(&r, RValue_ToReal(&args[0]) * 2); }
void Sum(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  Visited().push_back(static_cast<int>(RValue_ToReal(&args[argc - 1])));
  // The first argument is the running total and the second the current element; the position
  // logged above comes last.
  RValue_SetReal(&r, RValue_ToReal(&args[0]) + RValue_ToReal(&args[1]));
}
void Below3(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* args) { RValue_SetBool(&r, RValue_ToReal(&args[0]) < 3); }

std::string RunOn(V& a, const char* name, std::vector<V> rest) {
  // The inserted copy shares its array with the caller's a, so an in-place builtin changes what
  // the caller sees.
  rest.insert(rest.begin(), a);
  return Show(Call(name, rest));
}

// Negative offsets count from the end and negative lengths run backwards: array_delete with 3, -10
// removes positions 3, 2, 1 and 0 and leaves 5. The _ext forms write their result over the front
// and keep the length, so filtering 1,2,3,4 for even numbers gives 2,4 followed by the old 3,4.
TEST_F(ArrayBuiltins, ChangesInPlace) {
  const struct {
    std::vector<V> start;
    const char* name;
    std::vector<V> rest;
    std::string after;
  } cases[] = {
      {{1, 2, 3, 4, 5}, "array_delete", {-1, 1}, "[ 1,2,3,4 ]"},
      {{1, 2, 3, 4, 5}, "array_delete", {1, -1}, "[ 1,3,4,5 ]"},
      {{1, 2, 3, 4, 5}, "array_delete", {10, 1}, "[ 1,2,3,4,5 ]"},
      {{1, 2, 3, 4, 5}, "array_delete", {3, -10}, "[ 5 ]"},
      {{1, 2, 3, 4, 5}, "array_insert", {-1, 9}, "[ 1,2,3,4,9,5 ]"},
      {{1}, "array_insert", {3, 7}, "[ 1,0,0,7 ]"},
      {{1, 2}, "array_push", {3, 4}, "[ 1,2,3,4 ]"},
      {{1, 2, 3, 4, 5}, "array_copy", {2, 0, 3}, "[ 1,2,1,2,3 ]"},  // source is the array itself
      {{1, 2, 3, 4, 5}, "array_copy", {0, 2, 3}, "[ 3,4,5,4,5 ]"},
      {{1, 2, 3}, "array_resize", {5}, "[ 1,2,3,0,0 ]"},
      {{1, 2, 3}, "array_resize", {-1}, "[  ]"},
      {{1, 2, 3, 4, 5}, "array_reverse_ext", {}, "[ 5,4,3,2,1 ]"},
      {{3, 3, 1, 3}, "array_unique_ext", {}, "[ 3,1,1,3 ]"},
      {{1, 2, 3, 4}, "array_filter_ext", {Native(IsEven)}, "[ 2,4,3,4 ]"},
      {{1, 2, 3}, "array_map_ext", {Native(Double), 1}, "[ 1,4,6 ]"},
      {{5, 1, 4, 2, 3}, "array_sort", {V::Bool(true)}, "[ 1,2,3,4,5 ]"},
      {{1, 2, 3, 4, 5}, "array_sort", {V::Bool(false)}, "[ 5,4,3,2,1 ]"},
      {{"b", "c", "a"}, "array_sort", {V::Bool(true)}, "[ \"a\",\"b\",\"c\" ]"},
  };
  for (auto& c : cases) {
    V a = Arr({});
    for (const V& x : c.start) Call("array_push", {a, x});
    std::vector<V> args = c.rest;
    // array_copy's source is the array itself: arguments dest, di, src, si, len.
    if (std::string(c.name) == "array_copy") args = {c.rest[0], a, c.rest[1], c.rest[2]};
    // The first array_copy case writes positions 0 to 2 onto 2 to 4. The ranges overlap: a plain
    // forward copy would read position 2 after overwriting it and end in 1 instead of 3.
    RunOn(a, c.name, args);
    EXPECT_EQ(Show(a), c.after) << c.name;
  }
}

// An offset past the end starts at the last position: array_contains for 3 from offset 10 looks
// only at the 5 and answers 0. A negative length searches backwards, yet the answer is still a
// position from the front: looking for 4 from -1 gives 3.
TEST_F(ArrayBuiltins, Results) {
  V a = Arr({1, 2, 3, 4, 5});
  const struct {
    const char* name;
    std::vector<V> args;
    std::string expected;
  } cases[] = {
      {"array_length", {1}, "undefined"},
      {"array_length", {Arr({})}, "0"},
      {"array_length_2d", {Arr({1, Arr({1, 2})}), 1}, "2"},
      {"array_height_2d", {Arr({1, 2})}, "2"},
      {"array_create", {3}, "[ 0,0,0 ]"},
      {"array_create", {-1}, "[  ]"},
      {"array_create", {}, "[  ]"},
      {"array_create", {2, "x"}, "[ \"x\",\"x\" ]"},
      {"array_get_index", {a, 4}, "3"},
      {"array_get_index", {a, 1, 1}, "-1"},
      {"array_get_index", {a, 4, -1, -5}, "3"},
      {"array_contains", {a, 3, 10}, "0"},
      {"array_contains_ext", {a, Arr({})}, "1"},
      {"array_contains_ext", {a, Arr({9, 1})}, "1"},
      {"array_contains_ext", {a, Arr({9, 1}), V::Bool(true)}, "0"},
      {"array_reverse", {a, 1, 3}, "[ 4,3,2 ]"},
      {"array_reduce", {Arr({}), Native(Sum), 7}, "7"},
      {"array_unique", {Arr({1, 1.000001, 2})}, "[ 1,2 ]"},
      {"array_union", {Arr({1, 2}), Arr({2, 3}), Arr({3, 1})}, "[ 1,2,3 ]"},
      {"array_intersection", {Arr({1, 2, 2, 3}), Arr({2, 3, 4})}, "[ 2,3 ]"},
      {"array_intersection", {Arr({1}), Arr({1}), Arr({2})}, "[  ]"},
      {"array_concat", {Arr({1}), Arr({}), Arr({2, 3})}, "[ 1,2,3 ]"},
      {"array_equals", {Arr({1, Arr({2})}), Arr({1, Arr({2})})}, "1"},
      {"array_equals", {Arr({1}), Arr({1, 2})}, "0"},
      {"array_pop", {Arr({})}, "undefined"},
      {"array_shift", {Arr({7, 8})}, "7"},
      {"array_first", {Arr({7, 8})}, "7"},
      {"array_last", {Arr({7, 8})}, "8"},
      {"array_get", {Arr({7, 8}), 1}, "8"},
      {"array_map", {a, Native(Double), 7, -2}, "[ 10 ]"},
      {"array_filter", {a, Native(IsEven)}, "[ 2,4 ]"},
      {"array_copy_while", {a, Native(Below3)}, "[ 1,2 ]"},
      {"array_all", {Arr({}), Native(IsEven)}, "1"},
      {"array_any", {Arr({}), Native(IsEven)}, "0"},
      {"array_find_index", {a, Native(IsEven), -1, -5}, "3"},
  };
  for (auto& c : cases) EXPECT_EQ(Show(Call(c.name, c.args)), c.expected) << c.name;
  // The cases share one array, so this shows that none of the builtins given it changed it.
  EXPECT_EQ(Show(a), "[ 1,2,3,4,5 ]");
}

// A walk stops at the array's ends, so 4, -10 visits 4 down to 0. Offset -2 without a length
// covers the last two positions, and a NaN offset counts as 0.
TEST_F(ArrayBuiltins, WalksVisitTheRangeRulesPositions) {
  V a = Arr({1, 2, 3, 4, 5});
  const struct {
    const char* name;
    std::vector<V> rangeArgs;
    std::vector<int> positions;
  } cases[] = {
      {"array_filter", {4, -10}, {4, 3, 2, 1, 0}},
      {"array_map", {7, -2}, {4}},
      {"array_foreach", {-2}, {3, 4}},
      {"array_foreach", {1, 2}, {1, 2}},
      {"array_foreach", {std::nan(""), 1}, {0}},
  };
  for (auto& c : cases) {
    Visited().clear();
    std::vector<V> args{a, Native(RecordPosition)};
    args.insert(args.end(), c.rangeArgs.begin(), c.rangeArgs.end());
    Call(c.name, args);
    EXPECT_EQ(Visited(), c.positions) << c.name;
  }
  Visited().clear();
  EXPECT_EQ(Call("array_reduce", {Arr({1, 2, 3}), Native(Sum)}).Real(), 6);
  // Without an initial value the first element becomes the total and the callback starts at
  // position 1: 1+2 is 3, then 3+3 is 6.
  EXPECT_EQ(Visited(), (std::vector<int>{1, 2}));
  ArrayWalk w = Array_WalkOf(5, 10, -2);  // from past the end: starts at the last position
  EXPECT_EQ(w.start, 4);
  EXPECT_EQ(w.count, 1);
}

TEST_F(ArrayBuiltins, Errors) {
  V frozen = Arr({1});
  Array_SetImmutable(frozen.Array(), true);
  const struct {
    const char* name;
    std::vector<V> args;
    const char* message;
  } cases[] = {
      {"array_reduce", {Arr({}), Native(Sum)}, "array_reduce :: called with both empty array and no initial value"},
      {"array_copy", {Arr({}), 0, Arr({})}, "array_copy :: takes 5 arguments"},
      {"array_delete", {Arr({}), 0}, "array_delete :: takes 3 arguments."},
      {"array_equals", {Arr({})}, "array_equals :: takes 2 arguments"},
      {"array_concat", {Arr({})}, "array_concat :: needs at least 2 arguments to operate on"},
      {"array_union", {Arr({})}, "array_union :: needs at least 2 arguments to operate on"},
      {"array_intersection", {Arr({})}, "array_intersection :: needs at least 2 arguments to operate on"},
      {"array_get", {Arr({1}), 3}, "array_get :: Index [3] out of range [1]"},
      {"array_set", {Arr({1}), -1, 0}, "array_set :: variable Index [-1] out of range [1]"},
      {"array_set", {5, 0, 0}, "array_set :: argument 0 is not an array"},
      {"array_get_2D", {Arr({1}), 0, 0}, "array_get_2D :: first referenced entry is not an array"},
      {"array_push", {frozen, 2}, "array_push :: argument 0 cannot be an immutable array"},
      {"array_sort", {5, V::Bool(true)}, "array_sort :: argument 0 is not an array"},
      {"array_foreach", {Arr({1}), "nope"}, "array_foreach :: argument 1 is neither a method or a function"},
  };
  // RaisedBy gives an empty string when nothing is raised, so a builtin that accepts the bad
  // arguments fails its case too.
  for (auto& c : cases) EXPECT_EQ(RaisedBy(c.name, c.args), c.message) << c.name;
}

TEST_F(ArrayBuiltins, TwoDimensionalAccess) {
  V a = Arr({});
  // Writing to [1][2] of an empty array creates what lies on the way: position 0 is filled with 0,
  // and position 1 becomes a row whose first two entries are 0.
  Call("array_set_2D", {a, 1, 2, "x"});
  EXPECT_EQ(Show(a), "[ 0,[ 0,0,\"x\" ] ]");
  EXPECT_EQ(Call("array_get_2D", {a, 1, 2}).Text(), "x");
  // The post form returns the value it replaced, the pre form the value it stored.
  EXPECT_EQ(Call("array_set_2D_post", {a, 1, 2, "y"}).Text(), "x");
  EXPECT_EQ(Call("array_set_2D_pre", {a, 1, 0, "z"}).Text(), "z");
  EXPECT_EQ(Call("array_set_post", {a, 0, 5}).Real(), 0);
  EXPECT_EQ(Show(a), "[ 5,[ \"z\",0,\"y\" ] ]");
}

// A comparison that pushes onto the array it sorts and answers at random: the sort works
// on its own copy, stays in bounds, and stores a permutation of what it started with.
V* g_sorted = nullptr;
// The fixed seed makes the answers the same on each run that starts from it.
uint32_t g_state = 1;
void PushingComparison(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) {
  V junk(99);
  Call("array_push", {*g_sorted, junk});
  g_state = g_state * 1103515245u + 12345u;
  // The upper 16 bits modulo 3, less 1, give -1, 0 or 1. From seed 1 the state becomes 1103527590,
  // its upper half is 16838, and the first answer is 1.
  RValue_SetReal(&r, static_cast<double>(static_cast<int>(g_state >> 16) % 3 - 1));
}

TEST_F(ArrayBuiltins, SortSurvivesAComparisonThatChangesTheArray) {
  V a = Arr({});
  // 37 and 300 have no common factor, so this yields each number from 0 to 299 once, in mixed
  // order; i = 9 gives 33. After sorting, element i must therefore equal i.
  for (int i = 0; i < 300; ++i) Call("array_push", {a, V((i * 37) % 300)});
  g_sorted = &a;
  Call("array_sort", {a, Native(PushingComparison)});
  g_sorted = nullptr;
  // The 99s pushed during the sort are gone, because the stored result replaces them.
  ASSERT_EQ(a.Length(), 300);
  std::vector<int> seen;
  for (int i = 0; i < 300; ++i) seen.push_back(static_cast<int>(a.At(i).Real()));
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

// A callback that pops the array it walks: the walk stops at the new end.
V* g_walked = nullptr;
void Popping(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  Visited().push_back(static_cast<int>(RValue_ToReal(&args[1])));
  Call("array_pop", {*g_walked});
  RValue_SetBool(&r, true);
}

// With six elements, the calls at positions 0, 1 and 2 leave lengths 5, 4 and 3. Position 3 is
// then past the end, so the walk stops after three calls.
TEST_F(ArrayBuiltins, WalksStopWhenTheCallbackShrinksTheArray) {
  for (const char* name : {"array_foreach", "array_map", "array_filter", "array_any", "array_copy_while"}) {
    V a = Arr({1, 2, 3, 4, 5, 6});
    g_walked = &a;
    Visited().clear();
    std::vector<V> args{a, Native(Popping)};
    Call(name, args);
    g_walked = nullptr;
    // array_any stops at the first true answer, and Popping returns true at position 0.
    if (std::string(name) == "array_any") {
      EXPECT_EQ(Visited(), (std::vector<int>{0})) << name;
    } else {
      EXPECT_EQ(Visited(), (std::vector<int>{0, 1, 2})) << name;
    }
  }
}

TEST_F(ArrayBuiltins, ShuffleKeepsTheElements) {
  V a = Arr({1, 2, 3, 4, 5});
  V s = Call("array_shuffle", {a, 4, -2});
  ASSERT_EQ(s.Length(), 2);
  // Offset 4 with length -2 takes positions 4 and 3, holding 5 and 4. The order is random, so only
  // the sum is checked.
  EXPECT_EQ(s.At(0).Real() + s.At(1).Real(), 9);
  EXPECT_EQ(Show(a), "[ 1,2,3,4,5 ]");
  Call("array_shuffle_ext", {a});
  double sum = 0;
  for (int i = 0; i < 5; ++i) sum += a.At(i).Real();
  EXPECT_EQ(sum, 15);
}

}  // namespace
