// Pools and the common builtin rules: slots, the index error, destroy rules, ds_exists,
// the registration, and the list, stack, queue and priority builtins' own decisions.
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "DsTestSupport.h"
#include "Files/Code/Function_Fast.h"

using namespace dstest;
using objtest::Real;

namespace {

using DsPools = DsTest;

// Slots are reused lowest first. With lists 0, 1 and 2 alive, destroying 1 makes the next create
// return 1, and the one after it moves on to 3.
TEST_F(DsPools, LowestFreeSlotAndGrowthBy16) {
  EXPECT_EQ(Num("ds_list_create", {}), 0);
  EXPECT_EQ(Num("ds_list_create", {}), 1);
  EXPECT_EQ(Num("ds_list_create", {}), 2);
  Num("ds_list_destroy", {1.0});
  EXPECT_EQ(Num("ds_list_create", {}), 1);
  EXPECT_EQ(Num("ds_list_create", {}), 3);
  // The loop runs for i = 4 to 16, so it makes 13 stacks, which fit in 16 slots just as the four
  // live lists do. The four creates after it bring the total to 17, one more than 16 slots can
  // hold, and the pool grows to 32.
  for (int i = 4; i < 17; ++i) Num("ds_stack_create", {});
  EXPECT_EQ(g_DsLists.capacity, 16);
  EXPECT_EQ(g_DsStacks.capacity, 16);
  Num("ds_stack_create", {});
  Num("ds_stack_create", {});
  Num("ds_stack_create", {});
  Num("ds_stack_create", {});
  EXPECT_EQ(g_DsStacks.capacity, 32);
}

// Destroying the same slot twice is silent for a list but raises for a stack, so the kinds can't
// share one destroy check.
TEST_F(DsPools, DestroyRulesDifferByKind) {
  Num("ds_list_create", {});
  Num("ds_stack_create", {});
  Num("ds_list_destroy", {0.0});
  Num("ds_list_destroy", {0.0});
  EXPECT_TRUE(Errors().empty());
  Num("ds_stack_destroy", {0.0});
  EXPECT_TRUE(Errors().empty());
  Num("ds_stack_destroy", {0.0});
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Data structure with index does not exist.");
  Errors().clear();
  // Index 5 was never handed out, and that does raise for a list, unlike slot 0, which once held
  // one and was emptied.
  Num("ds_list_destroy", {5.0});
  EXPECT_TRUE(Raised("Data structure with index does not exist."));
}

// Each builtin sets its result before it checks its arguments, so a failed call still yields a
// definite value: 0, -1 or undefined depending on the builtin.
TEST_F(DsPools, IndexErrorsOfEveryKindLeaveThePreset) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    double preset;  // NaN: undefined
  };
  // This must equal the number Num gives for a result that is undefined. NaN could not serve here,
  // since it compares unequal even to itself and EXPECT_EQ would fail.
  const double undef = -12345.678;
  std::vector<Case> cases = {{"ds_list_size", {3.0}, 0},         {"ds_grid_width", {3.0}, 0},
                             {"ds_map_add", {3.0, "k", 1.0}, 0}, {"ds_list_mark_as_list", {3.0, 0.0}, -1},
                             {"ds_stack_pop", {3.0}, undef},     {"ds_priority_find_max", {3.0}, undef},
                             {"ds_list_add", {0.0}, undef},      {"ds_stack_push", {0.0}, undef}};
  // List 0 and stack 0 have to exist for the last two cases: there the index is good and only the
  // values to add are missing, yet the same index error is raised. The other cases use index 3,
  // which is never created.
  Num("ds_list_create", {});
  Num("ds_stack_create", {});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared on each pass so that an error left by the previous case can't satisfy this one's
    // check.
    Errors().clear();
    EXPECT_EQ(Num(c.name, c.args), c.preset);
    EXPECT_TRUE(Raised("Data structure with index does not exist."));
  }
  // The queue's enqueue with only its index does nothing and raises nothing.
  Num("ds_queue_create", {});
  Errors().clear();
  Num("ds_queue_enqueue", {0.0});
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DsPools, ExistsAndPrecision) {
  Num("ds_list_create", {});
  struct Case {
    double index, kind, expect;
  };
  // Only list 0 is alive. Kind 2 finds it, while kind 1 with the same index gives 0, so the kind
  // selects which pool is searched. A negative or unused index also answers 0 and raises nothing.
  for (Case c : {Case{0, 2, 1}, Case{5, 7, 0}, Case{-1, 1, 0}, Case{0, 1, 0}}) EXPECT_EQ(Num("ds_exists", {c.index, c.kind}), c.expect);
  Num("ds_list_destroy", {0.0});
  EXPECT_EQ(Num("ds_exists", {0.0, 2.0}), 0);
  EXPECT_TRUE(Errors().empty());
  // The sign is dropped: -0.001 is stored as 0.001.
  Num("ds_set_precision", {-0.001});
  EXPECT_EQ(g_DsPrecision, 0.001);
}

// Checks positions relative to ds_exists and ds_grid_sort instead of absolute ids, so builtins
// registered before this block don't matter. Adding or moving a ds_ name inside it changes these
// numbers.
TEST_F(DsPools, RegistrationHas136NamesInGroupOrder) {
  int first = -1, last = -1, stack = -1, grid = -1;
  ASSERT_TRUE(Function_Find("ds_exists", &first));
  ASSERT_TRUE(Function_Find("ds_grid_sort", &last));
  ASSERT_TRUE(Function_Find("ds_stack_create", &stack));
  ASSERT_TRUE(Function_Find("ds_grid_create", &grid));
  EXPECT_EQ(last - first + 1, 136);
  EXPECT_EQ(stack, first + 2);
  // A distance of 39 means 40 names from ds_grid_create to ds_grid_sort, both included.
  EXPECT_EQ(grid, last - 39);
  int secure = -1;
  ASSERT_TRUE(Function_Find("ds_map_secure_save_buffer", &secure));
  int prio = -1;
  ASSERT_TRUE(Function_Find("ds_priority_create", &prio));
  EXPECT_EQ(prio, secure + 1);
  // The id range alone would not show a name registered twice; collecting the names in a set does,
  // because a repeat would leave fewer than 136.
  std::set<std::string> names;
  for (int i = first; i <= last; ++i) {
    const char* n = nullptr;
    Function_GetInfo(i, &n, nullptr, nullptr);
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 136u);
}

TEST_F(DsPools, ListBuiltinsMarksAndSets) {
  double l = Num("ds_list_create", {});
  Num("ds_list_add", {l, 4.0, 5.0});
  // Marking returns the entry's value, here 4, and gives -1 when the position is past the end, as
  // with 9 further down.
  EXPECT_EQ(Num("ds_list_mark_as_list", {l, 0.0}), 4);
  Num("ds_list_mark_as_map", {l, 0.0});
  // Marks accumulate: marking entry 0 as a map leaves its list mark in place, so both questions
  // answer true.
  RValue isList = CallV("ds_list_is_list", {l, 0.0}), isMap = CallV("ds_list_is_map", {l, 0.0});
  EXPECT_TRUE(RValue_ToBool(&isList));
  EXPECT_TRUE(RValue_ToBool(&isMap));
  // The marks live in the kind's bits but are stripped on the way out, so the caller sees a plain
  // real.
  EXPECT_EQ(Kind("ds_list_find_value", {l, 0.0}), VALUE_REAL);
  EXPECT_EQ(Kind("ds_list_is_map", {l, 2.0}), VALUE_UNDEFINED);
  EXPECT_EQ(Kind("ds_list_find_value", {l, 2.0}), VALUE_UNDEFINED);
  EXPECT_EQ(Kind("ds_list_find_value", {l, -1.0}), VALUE_UNDEFINED);
  EXPECT_EQ(Num("ds_list_mark_as_list", {l, 9.0}), -1);
  // A negative position in ds_list_set only prints a console line, whereas the _pre and _post
  // forms raise an error.
  Num("ds_list_set", {l, -1.0, 1.0});
  EXPECT_TRUE(Out().Has("LIST 0 index is negative (-1)"));
  EXPECT_TRUE(Errors().empty());
  // The _post form returns the value being replaced (5) and the _pre form the new one (9). With a
  // negative position _pre still returns its value, and the list keeps its size of 2.
  EXPECT_EQ(Num("ds_list_set_post", {l, 1.0, 8.0}), 5);
  EXPECT_EQ(Num("ds_list_set_pre", {l, 1.0, 9.0}), 9);
  EXPECT_EQ(Num("ds_list_set_pre", {l, -2.0, 3.0}), 3);
  EXPECT_TRUE(Raised("DS_LIST index is negative (-2)"));
  Num("ds_list_set_post", {l, -1.0, 3.0});
  EXPECT_TRUE(Raised("DS_LIST index is negative (-1)"));
  EXPECT_EQ(Num("ds_list_size", {l}), 2);
}

// ds_list_add and ds_list_find_value through Function_CallBuiltin, where their fast forms take
// the usual calls, against the builtins alone (Function_CallBuiltinCopied), each on a fresh
// copy of one state: the same result, errors, console lines and list contents.
TEST_F(DsPools, ListAddAndFindValueActTheSameThroughTheirFastForms) {
  // List 0: a real, a text, a real marked as map 0, an int64, a bool; list 1 full (no room
  // left); list 2 destroyed.
  auto build = [] {
    double l0 = Num("ds_list_create", {}), l1 = Num("ds_list_create", {}), l2 = Num("ds_list_create", {});
    double m = Num("ds_map_create", {});
    RValue i64, b;
    i64.v64 = -7;
    i64.flags = 0;
    i64.kind = VALUE_INT64;
    b.v64 = 1;
    b.flags = 0;
    b.kind = VALUE_BOOL;
    Num("ds_list_add", {l0, 4.5, "text", m, i64, b});
    Num("ds_list_mark_as_map", {l0, 2.0});
    // Filling stops when size equals capacity, so the next add to list 1 has to grow its storage.
    // The test for size 0 gets the loop started even if an empty list has no capacity yet.
    CDS_List* full = g_DsLists.Get(int32_t(l1));
    while (full->Size() == 0 || full->Size() < full->m_capacity) Num("ds_list_add", {l1, double(full->Size())});
    // Destroyed last, so that index 2 is a slot emptied after use while index 3 was never used;
    // the cases below try both.
    Num("ds_list_destroy", {l2});
  };
  auto state = [&](const RValue& result) {
    std::string d = DescribeCallOutcome(result);
    // Only lists 0 and 1 are walked, because list 2 is gone and the pointer from Get is used
    // without a null check.
    for (int32_t i = 0; i < 2; ++i) {
      CDS_List* l = g_DsLists.Get(i);
      d.append("\nlist ").append(std::to_string(i)).append(":");
      for (int32_t j = 0; j < l->Size(); ++j) d.append(" ").append(DescribeValue(*l->GetItem(j)));
    }
    return d;
  };
  const double nan = std::nan("");
  // No expected values are listed, since the plain builtin is the yardstick. The inputs sit at the
  // limits of the fast forms: fractional, NaN, huge, negative and text indices, dead slots, and
  // too few or too many arguments. List 0 holds five entries, so position 4 is the last and 5 is
  // just past the end.
  const std::vector<BothWaysCall> cases = {
      {"ds_list_add", {0.0, 8.0}},
      {"ds_list_add", {0.0, 8.0}, kNumber},
      {"ds_list_add", {0.0, 8.0}, kArgument},
      {"ds_list_add", {0.0, 8.0}, kUndefined, VALUE_INT64},
      {"ds_list_add", {0.0, 1.0}, kUndefined, VALUE_BOOL},
      {"ds_list_add", {0.0, 0.0}, kUndefined, VALUE_UNDEFINED},
      {"ds_list_add", {0.0, 3.0}, kUndefined, VALUE_REAL | DS_MARK_LIST},
      {"ds_list_add", {0.0, "more"}},
      {"ds_list_add", {0.9, 8.0}},
      {"ds_list_add", {1.0, 8.0}},
      {"ds_list_add", {2.0, 8.0}},
      {"ds_list_add", {3.0, 8.0}},
      {"ds_list_add", {-1.0, 8.0}},
      {"ds_list_add", {nan, 8.0}},
      {"ds_list_add", {1e300, 8.0}},
      {"ds_list_add", {"0", 8.0}},
      {"ds_list_add", {0.0}},
      {"ds_list_add", {0.0, 8.0, 9.0}},
      {"ds_list_find_value", {0.0, 0.0}},
      {"ds_list_find_value", {0.0, 0.0}, kNumber},
      {"ds_list_find_value", {0.0, 0.0}, kArgument},
      {"ds_list_find_value", {0.0, 1.0}},
      {"ds_list_find_value", {0.0, 1.0}, kArgument},
      {"ds_list_find_value", {0.0, 2.0}},
      {"ds_list_find_value", {0.0, 3.9}},
      {"ds_list_find_value", {0.0, 4.0}, kNumber},
      {"ds_list_find_value", {0.0, 5.0}, kNumber},
      {"ds_list_find_value", {0.0, -1.0}, kNumber},
      {"ds_list_find_value", {0.0, nan}},
      {"ds_list_find_value", {0.0, 1e300}, kNumber},
      {"ds_list_find_value", {0.0, 2.0}, kUndefined, VALUE_INT64},
      {"ds_list_find_value", {0.0, "1"}},
      {"ds_list_find_value", {"0", 1.0}},
      {"ds_list_find_value", {1.0, 3.0}},
      {"ds_list_find_value", {2.0, 0.0}, kNumber},
      {"ds_list_find_value", {7.0, 0.0}, kNumber},
      {"ds_list_find_value", {0.0}},
      {"ds_list_find_value", {0.0, 1.0, 2.0}},
  };
  ExpectBothWaysAgree(cases, build, state);
}

TEST_F(DsPools, StackQueuePriorityBuiltins) {
  double s = Num("ds_stack_create", {});
  // Values are pushed left to right, so the last argument ends on top and the pops return 3, 2, 1,
  // then undefined.
  Num("ds_stack_push", {s, 1.0, 2.0, 3.0});
  EXPECT_EQ(Num("ds_stack_top", {s}), 3);
  EXPECT_EQ(Num("ds_stack_pop", {s}), 3);
  EXPECT_EQ(Num("ds_stack_pop", {s}), 2);
  EXPECT_EQ(Num("ds_stack_pop", {s}), 1);
  EXPECT_EQ(Kind("ds_stack_pop", {s}), VALUE_UNDEFINED);
  double q = Num("ds_queue_create", {});
  Num("ds_queue_enqueue", {q, "a", "b"});
  EXPECT_EQ(Text("ds_queue_tail", {q}), "b");
  EXPECT_EQ(Text("ds_queue_dequeue", {q}), "a");
  EXPECT_EQ(Num("ds_queue_size", {q}), 1);
  double p = Num("ds_priority_create", {});
  // On an empty priority queue, deleting gives 0 while finding gives undefined.
  EXPECT_EQ(Num("ds_priority_delete_max", {p}), 0);
  EXPECT_EQ(Kind("ds_priority_find_max", {p}), VALUE_UNDEFINED);
  Num("ds_priority_add", {p, "x", 2.0});
  Num("ds_priority_add", {p, "y", 1.0});
  EXPECT_EQ(Num("ds_priority_find_priority", {p, "y"}), 1);
  EXPECT_EQ(Text("ds_priority_delete_min", {p}), "y");
  EXPECT_EQ(Num("ds_priority_size", {p}), 1);
  double c = Num("ds_priority_create", {});
  Num("ds_priority_copy", {c, p});
  EXPECT_EQ(Text("ds_priority_find_min", {c}), "x");
  Num("ds_priority_copy", {c, 40.0});
  EXPECT_TRUE(Raised("Data structure with index does not exist."));
}

TEST_F(DsPools, EngineEntryPoints) {
  // A pair with a null third member carries its number; otherwise the text is the value. The
  // repeated "id" is dropped, so four pairs make three entries.
  DsMapPair pairs[] = {{"id", 7, nullptr}, {"status", 1, nullptr}, {"url", 0, "http://x"}, {"id", 9, nullptr}};
  int32_t m = DsMap_CreateFromPairs(4, pairs);
  EXPECT_EQ(Num("ds_map_size", {double(m)}), 3);
  EXPECT_EQ(Num("ds_map_find_value", {double(m), "id"}), 7);  // the first wins
  EXPECT_EQ(Text("ds_map_find_value", {double(m), "url"}), "http://x");
  RValue k, v = Real(2);
  RValue_InitString(&k, "two");
  EXPECT_TRUE(DsMap_AddValue(m, &k, &v));
  // Adding an existing key returns false, as does a map index that isn't in use, but the latter
  // also raises an error naming the index.
  EXPECT_FALSE(DsMap_AddValue(m, &k, &v));
  EXPECT_FALSE(DsMap_AddValue(99, &k, &v));
  EXPECT_TRUE(Raised("Data structure with index 99, does not exist"));
  RValue_FreeAny(&k);
  int32_t l = DsList_Create();
  DsList_AddMap(l, m);
  EXPECT_EQ(g_DsLists.Get(l)->GetItem(0)->kind, VALUE_REAL | DS_MARK_MAP);
  // Clearing the list also destroys the map it holds, because the entry carries the map mark. The
  // list itself survives and is the one counted below, with its own index as the highest in use.
  DsList_ClearLocked(l);
  EXPECT_EQ(g_DsMaps.Get(m), nullptr);
  int32_t highest = 0, count = 0;
  EXPECT_EQ(DsList_CountInUse(&highest, &count), 1);
  EXPECT_EQ(highest, l);
}

}  // namespace
