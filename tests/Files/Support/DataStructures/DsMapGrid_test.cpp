// Maps (key identity, bucket order, nested marks) and grids (bounds, regions, disks,
// queries, resize and sort), through the builtins where scripts reach them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DsTestSupport.h"
#include "Files/Code/Function_Fast.h"
#include "Files/Code/Array.h"
#include "tests/support/NumberedName.h"

using namespace dstest;
using objtest::Real;

namespace {

using DsMaps = DsTest;
using DsGrids = DsTest;

// Reflected CRC-32 without the final inversion, written out bit by bit.
uint32_t ModelCrc(const void* data, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c;
}

RValue Int32(int32_t n) {
  RValue v;
  v.v64 = 0;
  v.v32 = n;
  v.flags = 0;
  v.kind = VALUE_INT32;
  return v;
}

TEST_F(DsMaps, KeyIdentity) {
  struct Case {
    const char* what;
    RValue a, b;
    int entries;
  };
  RValue s1;
  RValue_InitString(&s1, "1");
  std::vector<Case> cases = {{"int32 1 and real 1", Int32(1), Real(1), 1},
                             {"string \"1\" and real 1", s1, Real(1), 2},
                             {"0.3 and 0.1 + 0.2", Real(0.3), Real(0.1 + 0.2), 2}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    double m = Num("ds_map_create", {});
    Num("ds_map_set", {m, c.a, 10.0});
    Num("ds_map_set", {m, c.b, 20.0});
    EXPECT_EQ(Num("ds_map_size", {m}), c.entries);
  }
  RValue_FreeAny(&s1);
}

TEST_F(DsMaps, KeysToArrayFollowsTheBucketOrderOfCrc32) {
  double m = Num("ds_map_create", {});
  std::vector<std::pair<uint32_t, std::string>> model;
  for (int i = 0; i < 100; ++i) {
    std::string key = "key" + std::to_string(i * 7919);
    Num("ds_map_add", {m, key.c_str(), double(i)});
    model.push_back({ModelCrc(key.data(), key.size()) & 255u, key});
  }
  std::stable_sort(model.begin(), model.end(), [](auto& x, auto& y) { return x.first < y.first; });
  RValue arr = CallV("ds_map_keys_to_array", {m});
  ASSERT_EQ(arr.kind, VALUE_ARRAY);
  ASSERT_EQ(arr.pArray->m_length, 100);
  for (int i = 0; i < 100; ++i) EXPECT_STREQ(RValue_GetCString(&arr.pArray->m_Array[i]), model[i].second.c_str()) << i;
  // find_first / find_next walk the same order, ending in undefined.
  RValue k = CallV("ds_map_find_first", {m});
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(k.kind, VALUE_STRING);
    EXPECT_STREQ(RValue_GetCString(&k), model[i].second.c_str());
    RValue next = CallV("ds_map_find_next", {m, k});
    RValue_FreeAny(&k);
    k = next;
  }
  EXPECT_EQ(k.kind, VALUE_UNDEFINED);
  EXPECT_EQ(Kind("ds_map_find_previous", {m, model[0].second.c_str()}), VALUE_UNDEFINED);
  EXPECT_EQ(Kind("ds_map_find_next", {m, "absent"}), VALUE_UNDEFINED);
  // Appending after an array's own elements; a number instead of an array is refused.
  RValue two;
  RValue_InitArray(&two, Array_CreateSized(2));
  RValue more = CallV("ds_map_values_to_array", {m, two});
  EXPECT_EQ(more.pArray->m_length, 102);
  EXPECT_EQ(Kind("ds_map_keys_to_array", {m, 5.0}), VALUE_UNDEFINED);
  EXPECT_TRUE(Raised("expected array got number"));
  double empty = Num("ds_map_create", {});
  EXPECT_EQ(Kind("ds_map_keys_to_array", {empty}), VALUE_UNDEFINED);
  RValue_FreeAny(&arr);
  RValue_FreeAny(&two);
  RValue_FreeAny(&more);
}

TEST_F(DsMaps, AddSetReplaceAndTheirResults) {
  double m = Num("ds_map_create", {});
  EXPECT_EQ(Num("ds_map_add", {m, "a", 1.0}), 1);
  EXPECT_EQ(Num("ds_map_add", {m, "a", 2.0}), 0);
  EXPECT_EQ(Num("ds_map_find_value", {m, "a"}), 1);
  EXPECT_EQ(Num("ds_map_replace", {m, "b", 3.0}), 0);  // added
  EXPECT_EQ(Num("ds_map_replace", {m, "b", 4.0}), 1);
  EXPECT_EQ(Num("ds_map_set_post", {m, "a", 5.0}), 1);
  EXPECT_EQ(Num("ds_map_set_post", {m, "c", 6.0}), 6);
  EXPECT_EQ(Num("ds_map_set_pre", {m, "c", 7.0}), 7);
  EXPECT_EQ(Kind("ds_map_find_value", {m, "zz"}), VALUE_UNDEFINED);
  RValue vec;
  vec.v64 = 0;
  vec.flags = 0;
  vec.kind = VALUE_VEC3;
  CallV("ds_map_set", {m, vec, 1.0});
  EXPECT_TRUE(Raised("Illegal key type for ds_map"));
  RValue undef;
  undef.v64 = 0;
  undef.flags = 0;
  undef.kind = VALUE_UNDEFINED;
  Num("ds_map_set", {m, undef, 9.0});
  EXPECT_EQ(Num("ds_map_find_value", {m, undef}), 9);
}

TEST_F(DsMaps, NestedMarksAndTheirChecks) {
  double m = Num("ds_map_create", {});
  double l = Num("ds_list_create", {});
  Num("ds_list_create", {});
  Num("ds_list_create", {});
  double l3 = Num("ds_list_create", {});
  EXPECT_EQ(Num("ds_map_add_list", {m, "l", l}), 1);
  RValue isList = CallV("ds_map_is_list", {m, "l"});
  EXPECT_EQ(isList.kind, VALUE_BOOL);
  EXPECT_TRUE(RValue_ToBool(&isList));
  EXPECT_EQ(Num("ds_map_find_value", {m, "l"}), l);  // marks are not handed out
  // The digit 3 as a string: add_list refuses, replace_list takes it.
  Num("ds_map_add_list", {m, "s", "3"});
  EXPECT_TRUE(Raised("Invalid list index for value"));
  EXPECT_EQ(Num("ds_map_replace_list", {m, "s", "3"}), 0);
  EXPECT_EQ(Num("ds_map_add_map", {m, "self", m}), 1);
  Num("ds_map_replace_map", {m, "self", m});
  EXPECT_TRUE(Raised("Unable to use same map for replace"));
  // Delete releases without destroying; clear destroys.
  Num("ds_map_delete", {m, "s"});
  EXPECT_NE(g_DsLists.Get(int32_t(l3)), nullptr);
  Num("ds_map_clear", {m});
  EXPECT_EQ(g_DsLists.Get(int32_t(l)), nullptr);
  EXPECT_NE(g_DsMaps.Get(int32_t(m)), nullptr);
  // A map that holds itself and another that holds it back are destroyed once each.
  double a = Num("ds_map_create", {}), b = Num("ds_map_create", {});
  Num("ds_map_add_map", {a, "self", a});
  Num("ds_map_add_map", {a, "b", b});
  Num("ds_map_add_map", {b, "a", a});
  Num("ds_map_destroy", {a});
  EXPECT_EQ(g_DsMaps.Get(int32_t(a)), nullptr);
  EXPECT_EQ(g_DsMaps.Get(int32_t(b)), nullptr);
  Num("ds_map_destroy", {a});  // an empty slot in range: silent
  EXPECT_FALSE(Raised("does not exist"));
}

TEST_F(DsMaps, LargeMapsFindDeleteAndKeepTheirOrder) {
  double m = Num("ds_map_create", {});
  for (int i = 0; i < 2000; ++i) Num("ds_map_add", {m, double(i), double(i * 2)});
  // Keys equal within the precision but of other bits stay apart; an int32 key finds a real.
  Num("ds_map_add", {m, 5.000000001, 1.0});
  EXPECT_EQ(Num("ds_map_size", {m}), 2001);
  EXPECT_EQ(Num("ds_map_find_value", {m, objtest::Real(5)}), 10);
  for (int i = 0; i < 2000; i += 3) Num("ds_map_delete", {m, double(i)});
  std::vector<double> expect;
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 2000; ++i) {
      double d = i;
      if (i % 3 != 0 && int(ModelCrc(&d, 8) & 255u) == b) expect.push_back(d);
    }
  RValue keys = CallV("ds_map_keys_to_array", {m});
  std::vector<double> got;
  for (int i = 0; i < keys.pArray->m_length; ++i)
    if (keys.pArray->m_Array[i].val != 5.000000001) got.push_back(keys.pArray->m_Array[i].val);
  EXPECT_EQ(got, expect);
  RValue_FreeAny(&keys);
  for (int i : {0, 1, 2, 3, 1999}) EXPECT_EQ(Num("ds_map_exists", {m, double(i)}), i % 3 != 0) << i;
  RValue one = Int32(1);
  EXPECT_EQ(Num("ds_map_find_value", {m, one}), 2);
  Num("ds_map_clear", {m});
  Num("ds_map_add", {m, 7.0, 1.0});
  EXPECT_EQ(Num("ds_map_find_value", {m, 7.0}), 1);
}

// A real key finds the entry of the same number stored under another kind (int32, int64,
// bool), in a map small enough to walk its bucket and in an indexed one alike; a NaN key
// finds the same in both, and a text value comes back whole.
TEST_F(DsMaps, RealKeysFindEqualKeysOfOtherKindsInSmallAndIndexedMaps) {
  RValue int64Key;
  int64Key.v64 = 8;
  int64Key.flags = 0;
  int64Key.kind = VALUE_INT64;
  RValue boolKey;
  boolKey.val = 1;  // a bool holds a real
  boolKey.flags = 0;
  boolKey.kind = VALUE_BOOL;
  const double nan = std::nan("");
  std::vector<double> nanFinds;
  for (int filler : {4, 1000}) {
    SCOPED_TRACE(filler);
    const double m = Num("ds_map_create", {});
    for (int i = 0; i < filler; ++i) Num("ds_map_set", {m, i + 100.5, double(i)});
    Num("ds_map_set", {m, Int32(7), 70.0});
    Num("ds_map_set", {m, int64Key, 80.0});
    Num("ds_map_set", {m, boolKey, 10.0});
    Num("ds_map_set", {m, nan, 99.0});
    Num("ds_map_set", {m, 9.0, "nine"});
    EXPECT_EQ(Num("ds_map_find_value", {m, 7.0}), 70);
    EXPECT_EQ(Num("ds_map_find_value", {m, 8.0}), 80);
    EXPECT_EQ(Num("ds_map_find_value", {m, 1.0}), 10);
    EXPECT_EQ(Text("ds_map_find_value", {m, 9.0}), "nine");
    EXPECT_EQ(Kind("ds_map_find_value", {m, 7.5}), VALUE_UNDEFINED);
    EXPECT_EQ(Num("ds_map_find_value", {m, filler + 99.5}), filler - 1);
    nanFinds.push_back(Num("ds_map_find_value", {m, nan}));
  }
  EXPECT_EQ(nanFinds[0], nanFinds[1]);
}

// ds_map_find_value and ds_map_set through Function_CallBuiltin, where their fast forms take
// real (and for finds text) keys of larger maps, against the builtins alone
// (Function_CallBuiltinCopied), each on a fresh copy of one state: the same result, errors,
// console lines and map contents in map order.
TEST_F(DsMaps, FindValueAndSetActTheSameThroughTheirFastForms) {
  // Map 0 indexed: reals, the int64 8, a text key, a text value, a value marked as map 1;
  // map 1 small (no index): 1, "one", the int64 8; map 2 destroyed.
  auto build = [] {
    double m0 = Num("ds_map_create", {}), m1 = Num("ds_map_create", {}), m2 = Num("ds_map_create", {});
    for (int i = 0; i < 100; ++i) Num("ds_map_set", {m0, i * 0.5 + 0.25, double(i)});
    RValue int64Key;
    int64Key.v64 = 8;
    int64Key.flags = 0;
    int64Key.kind = VALUE_INT64;
    Num("ds_map_set", {m0, int64Key, 80.0});
    Num("ds_map_set", {m0, "name", "value"});
    Num("ds_map_set", {m0, 3.0, "three"});
    Num("ds_map_add_map", {m0, 4.0, m1});
    Num("ds_map_set", {m1, 1.0, 10.0});
    Num("ds_map_set", {m1, "one", 11.0});
    Num("ds_map_set", {m1, int64Key, 81.0});
    Num("ds_map_destroy", {m2});
  };
  auto state = [&](const RValue& result) {
    std::string d = DescribeCallOutcome(result);
    for (int32_t i = 0; i < 2; ++i) {
      d += "\nmap " + std::to_string(i) + ":";
      g_DsMaps.Get(i)->ForEach([&](SDsMapEntry* e) { d.append(" ").append(DescribeValue(e->key)).append("=").append(DescribeValue(e->value)); });
    }
    return d;
  };
  const double nan = std::nan("");
  const char* find = "ds_map_find_value";
  const char* set = "ds_map_set";
  const std::vector<BothWaysCall> cases = {
      {find, {0.0, 0.25}},          {find, {0.0, 49.75}, kNumber}, {find, {0.0, 49.75}, kArgument},
      {find, {0.0, 0.5}},           {find, {0.0, 0.5}, kNumber},   {find, {0.0, 8.0}},
      {find, {0.0, 3.0}},           {find, {0.0, 3.0}, kArgument}, {find, {0.0, 4.0}},
      {find, {0.0, nan}},           {find, {0.0, 0.25 + 1e-12}},   {find, {0.0, "name"}},
      {find, {0.0, "nam"}},         {find, {0.0, "8"}},            {find, {0.0, ""}},
      {find, {1.0, 1.0}},           {find, {1.0, "one"}},          {find, {2.0, 1.0}},
      {find, {1.0, 8.0}},           {find, {1.0, 2.0}},            {find, {1.0, nan}},
      {find, {7.0, 1.0}, kNumber},  {find, {-1.0, 1.0}},           {find, {"0", 0.25}},
      {find, {0.0}},                {find, {0.0, 0.25, 1.0}},
      {set, {0.0, 0.25, 5.0}},      {set, {0.0, 0.25, 5.0}, kNumber}, {set, {0.0, 0.25, 5.0}, kArgument},
      {set, {0.0, 0.25, "five"}},   {set, {0.0, 0.5, 5.0}},        {set, {0.0, 0.5, "five"}},
      {set, {0.0, 3.0, 5.0}},       {set, {0.0, 4.0, 5.0}},        {set, {0.0, 8.0, 5.0}},
      {set, {0.0, nan, 5.0}},       {set, {0.0, "name", 5.0}},     {set, {0.0, 0.25 + 1e-12, 5.0}},
      {set, {1.0, 2.0, 5.0}},       {set, {1.0, 1.0, 5.0}},        {set, {1.0, 8.0, 5.0}},
      {set, {2.0, 1.0, 5.0}},       {set, {"0", 1.0, 5.0}},
      {set, {0.0, 1.0}},            {set, {0.0, 1.0, 5.0, 6.0}},
  };
  ExpectBothWaysAgree(cases, build, state);
}

// Text keys of many lengths (the index hashes them eight bytes a step), each a new string
// record, deleted and added again: finds, sizes and the bucket order scripts see hold.
TEST_F(DsMaps, LargeMapsOfTextKeysFindDeleteAndAddAgain) {
  const double m = Num("ds_map_create", {});
  auto key = [](int i) { return std::string(size_t(i % 23), 'x') + std::to_string(i); };
  std::vector<std::vector<std::string>> buckets(256);
  auto add = [&](const std::string& k, double v) {
    Num("ds_map_add", {m, k.c_str(), v});
    buckets[ModelCrc(k.data(), k.size()) & 255u].push_back(k);
  };
  for (int i = 0; i < 3000; ++i) add(key(i), i);
  add("", -1);
  EXPECT_EQ(Num("ds_map_size", {m}), 3001);
  for (int i = 0; i < 3000; i += 2) {
    Num("ds_map_delete", {m, key(i).c_str()});
    auto& b = buckets[ModelCrc(key(i).data(), key(i).size()) & 255u];
    b.erase(std::find(b.begin(), b.end(), key(i)));
  }
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(Num("ds_map_exists", {m, key(i).c_str()}), i % 2) << key(i);
  for (int i = 0; i < 3000; i += 2) add(key(i), i + 10000);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(Num("ds_map_find_value", {m, key(i).c_str()}), i % 2 ? i : i + 10000) << key(i);
  EXPECT_EQ(Num("ds_map_find_value", {m, ""}), -1);
  EXPECT_EQ(Num("ds_map_size", {m}), 3001);
  std::vector<std::string> expect, got;
  for (auto& b : buckets) expect.insert(expect.end(), b.begin(), b.end());
  RValue keys = CallV("ds_map_keys_to_array", {m});
  for (int i = 0; i < keys.pArray->m_length; ++i) got.push_back(RValue_GetCString(&keys.pArray->m_Array[i]));
  RValue_FreeAny(&keys);
  EXPECT_EQ(got, expect);
}

// Random adds, sets and deletes over a few thousand keys (the index grows, wraps and closes
// the holes deletes leave) against a model of the values and of the bucket order.
TEST_F(DsMaps, IndexedMapsFollowAModelThroughGrowthAndDeletes) {
  const double m = Num("ds_map_create", {});
  std::mt19937 random(21);
  std::map<int, double> values;
  std::vector<std::vector<int>> buckets(256);
  auto bucketOf = [](int k) {
    double d = k * 0.75;
    return ModelCrc(&d, 8) & 255u;
  };
  for (int step = 0; step < 20000; ++step) {
    const int k = int(random() % 4000), op = int(random() % 4);
    const double key = k * 0.75;
    if (op == 0) {
      Num("ds_map_delete", {m, key});
      if (values.erase(k)) {
        auto& b = buckets[bucketOf(k)];
        b.erase(std::find(b.begin(), b.end(), k));
      }
    } else if (op == 3) {
      ASSERT_EQ(Num("ds_map_exists", {m, key}), values.count(k)) << step;
      if (values.count(k)) {
        ASSERT_EQ(Num("ds_map_find_value", {m, key}), values[k]) << step;
      }
    } else {
      if (!values.count(k)) buckets[bucketOf(k)].push_back(k);
      values[k] = step;
      Num(op == 1 ? "ds_map_set" : "ds_map_replace", {m, key, double(step)});
    }
  }
  ASSERT_EQ(Num("ds_map_size", {m}), double(values.size()));
  for (auto& [k, v] : values) ASSERT_EQ(Num("ds_map_find_value", {m, k * 0.75}), v) << k;
  std::vector<double> expect, got;
  for (auto& b : buckets)
    for (int k : b) expect.push_back(k * 0.75);
  RValue keys = CallV("ds_map_keys_to_array", {m});
  for (int i = 0; i < keys.pArray->m_length; ++i) got.push_back(keys.pArray->m_Array[i].val);
  RValue_FreeAny(&keys);
  EXPECT_EQ(got, expect);
}

// The index chains keys of one home: keys whose index hashes are equal (number bits whose
// halves sum alike), keys whose hashes meet in one home at one index size only, texts that
// end alike or differ in their last character, beside ordinary keys. Adds grow the index
// several times, deletes take heads, middles and ends out of chains (and shrink it on the
// next rebuild), adds fill the holes again; values and bucket order follow a model.
TEST_F(DsMaps, ChainedIndexFollowsAModelThroughCollisionsDeletesAndGrowth) {
  auto fromBits = [](uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  auto bitsOf = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
  };
  struct Key {
    bool text;
    double d;
    std::string s;
    Arg arg() const { return text ? Arg(s.c_str()) : Arg(d); }
    uint32_t bucket() const { return (text ? ModelCrc(s.data(), s.size()) : ModelCrc(&d, 8)) & 255u; }
  };
  std::vector<Key> keys;
  std::vector<uint64_t> seen;
  auto addReal = [&](uint64_t bits) {
    if (std::find(seen.begin(), seen.end(), bits) != seen.end()) return;
    seen.push_back(bits);
    keys.push_back({false, fromBits(bits), {}});
  };
  for (uint64_t j = 0; j < 150; ++j) addReal(((0x40F00000u + j) << 32) | (0x80000000u - j));  // one hash
  for (uint64_t k = 6; k <= 12; ++k)
    for (uint64_t t = 0; t < 20; ++t) addReal((0x40100000u + t * ((1u << k) - 1)) << 32);  // one home at 2^k
  for (int i = 0; i < 800; ++i) addReal(bitsOf(i * 0.75));
  keys.push_back({true, 0, ""});
  for (char c = 'a'; c <= 'z'; ++c) keys.push_back({true, 0, std::string(1, c)});
  for (int i = 0; i < 100; ++i) keys.push_back({true, 0, NumberedName("h", i * 7) + "-the-same-tail"});
  for (int i = 0; i < 100; ++i) keys.push_back({true, 0, "enemy" + std::to_string(i)});
  const int n = int(keys.size());

  const double m = Num("ds_map_create", {});
  std::mt19937 random(2112);
  std::map<int, double> values;
  std::vector<std::vector<int>> buckets(256);
  auto check = [&](int i, int step) {
    ASSERT_EQ(Num("ds_map_exists", {m, keys[size_t(i)].arg()}), values.count(i)) << i << " at " << step;
    if (values.count(i)) {
      ASSERT_EQ(Num("ds_map_find_value", {m, keys[size_t(i)].arg()}), values[i]) << i;
    }
  };
  for (int step = 0; step < 24000; ++step) {
    // Mostly adds, then mostly deletes, then both.
    const int addPercent = step < 8000 ? 75 : step < 16000 ? 20 : 45, deletePercent = step < 8000 ? 10 : step < 16000 ? 65 : 35;
    const int roll = int(random() % 100), i = int(random() % uint32_t(n));
    const Key& key = keys[size_t(i)];
    if (roll < addPercent) {
      if (!values.count(i)) buckets[key.bucket()].push_back(i);
      values[i] = step;
      Num(roll % 2 ? "ds_map_set" : "ds_map_replace", {m, key.arg(), double(step)});
    } else if (roll < addPercent + deletePercent) {
      Num("ds_map_delete", {m, key.arg()});
      if (values.erase(i)) {
        auto& b = buckets[key.bucket()];
        b.erase(std::find(b.begin(), b.end(), i));
      }
    } else {
      check(i, step);
    }
    if (step % 8000 == 7999)
      for (int j = 0; j < n; ++j) check(j, step);
  }
  ASSERT_EQ(Num("ds_map_size", {m}), double(values.size()));
  std::vector<int> expect;
  for (auto& b : buckets) expect.insert(expect.end(), b.begin(), b.end());
  RValue got = CallV("ds_map_keys_to_array", {m});
  ASSERT_EQ(got.pArray->m_length, int(expect.size()));
  for (size_t j = 0; j < expect.size(); ++j) {
    const RValue& v = got.pArray->m_Array[j];
    const Key& key = keys[size_t(expect[j])];
    if (key.text)
      ASSERT_EQ(std::string(RValue_GetCString(&v)), key.s) << j;
    else
      ASSERT_EQ(v.v64, bitsOf(key.d)) << j;
  }
  RValue_FreeAny(&got);

  // A key twice in older text, in a chain of keys of one hash: through the growth of the
  // index that follows, finds still give the first entry, and deleting it shows the second.
  auto field = [&](double d) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(bitsOf(d)));
    return std::string(hex);
  };
  std::string text;
  for (int j = 0; j < 40; ++j) text += "0:" + field(keys[size_t(j)].d) + ":" + field(j) + ",";
  text += "0:" + field(keys[5].d) + ":" + field(99);
  const double r = Num("ds_map_create", {});
  Num("ds_map_read", {r, text.c_str()});
  for (int j = 0; j < 3000; ++j) Num("ds_map_set", {r, 1000.5 + j, double(j)});
  EXPECT_EQ(Num("ds_map_size", {r}), 3041);
  EXPECT_EQ(Num("ds_map_find_value", {r, keys[5].d}), 5);
  Num("ds_map_delete", {r, keys[5].d});
  EXPECT_EQ(Num("ds_map_find_value", {r, keys[5].d}), 99);
  for (int j = 0; j < 40; ++j) {
    if (j != 5) {
      ASSERT_EQ(Num("ds_map_find_value", {r, keys[size_t(j)].d}), j) << j;
    }
  }
}

// Clearing a large map whose deletes left released entries among the live ones ends each
// live entry once (text keys and values are shared records) and destroys its nested list.
TEST_F(DsMaps, ClearingAfterDeletesEndsEachEntryOnce) {
  const double m = Num("ds_map_create", {}), l = Num("ds_list_create", {});
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("key" + std::to_string(i));
  for (int i = 0; i < 100; ++i) Num("ds_map_add", {m, keys[size_t(i)].c_str(), keys[size_t(99 - i)].c_str()});
  Num("ds_map_add_list", {m, "nested", l});
  for (int i = 0; i < 100; i += 3) Num("ds_map_delete", {m, keys[size_t(i)].c_str()});
  EXPECT_EQ(Num("ds_map_size", {m}), 100 - 34 + 1);
  Num("ds_map_add", {m, "again", 1.0});  // takes a released entry's place
  EXPECT_EQ(Num("ds_map_find_value", {m, "again"}), 1);
  EXPECT_EQ(Text("ds_map_find_value", {m, keys[1].c_str()}), keys[98]);
  EXPECT_EQ(Num("ds_map_exists", {m, keys[3].c_str()}), 0);
  Num("ds_map_clear", {m});
  EXPECT_EQ(g_DsLists.Get(int32_t(l)), nullptr);
  EXPECT_EQ(Num("ds_map_size", {m}), 0);
  Num("ds_map_add", {m, keys[1].c_str(), 2.0});
  EXPECT_EQ(Num("ds_map_find_value", {m, keys[1].c_str()}), 2);
}

// Older map text may name a key twice: both entries are kept, finds give the first, and
// deleting it shows the second, in maps large enough to be indexed.
TEST_F(DsMaps, RepeatedKeysOfOlderTextFindTheFirstEntry) {
  auto field = [](double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(bits));
    return std::string(hex);
  };
  std::string text;
  for (int i = 0; i < 40; ++i) text += "0:" + field(i) + ":" + field(i) + ",";
  text += "0:" + field(5) + ":" + field(99);
  const double m = Num("ds_map_create", {});
  Num("ds_map_read", {m, text.c_str()});
  EXPECT_EQ(Num("ds_map_size", {m}), 41);
  EXPECT_EQ(Num("ds_map_find_value", {m, 5.0}), 5);
  Num("ds_map_delete", {m, 5.0});
  EXPECT_EQ(Num("ds_map_find_value", {m, 5.0}), 99);
  Num("ds_map_delete", {m, 5.0});
  EXPECT_EQ(Num("ds_map_exists", {m, 5.0}), 0);
  EXPECT_EQ(Num("ds_map_size", {m}), 39);
  EXPECT_EQ(Num("ds_map_find_value", {m, 39.0}), 39);
}

// find_next and find_previous start from the first entry in map order whose key compares
// equal to the one given (the precision, texts against numbers, kinds). Each map below is
// probed with each of its own keys and with keys it lacks, against that walk written out;
// some maps take a shortcut through the hash, the others must give the walk's answers too.
TEST_F(DsMaps, FindNextAndPreviousStartFromTheFirstEqualKeyInMapOrder) {
  auto text = [](const char* t) {
    RValue v;
    RValue_InitString(&v, t);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<RValue> keys{};  // added in this order (a repeat is a second entry from text)
    std::vector<RValue> absent{};
    double precision = 0.00000001;
    std::vector<int32_t> setInt32{};  // then set with these as int32 keys, which replace the real ones
  };
  std::vector<Case> cases;
  {
    Case c{"texts, indexed"};
    for (int i = 0; i < 300; ++i) c.keys.push_back(text(NumberedName("k", i * 37).c_str()));
    c.absent = {text("k1"), text(""), Real(37), Int32(0)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"texts, small, with the empty text"};
    for (const char* t : {"a", "", "bb", "5", "1e1"}) c.keys.push_back(text(t));
    c.absent = {text("zz"), Real(5), Real(10), Int32(5)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"whole reals, indexed"};
    for (int i = -150; i < 150; ++i) c.keys.push_back(Real(i * 3.0));
    c.keys.push_back(Real(9007199254740990.0));
    c.absent = {Real(1), Real(3.000000001), Real(-0.0), Int32(3), text("3"), Real(9007199254740991.0)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"whole reals under a precision of 2"};
    for (int i = 0; i < 60; ++i) c.keys.push_back(Real(i));
    c.absent = {Real(100), Real(61.5)};
    c.precision = 2;
    cases.push_back(std::move(c));
  }
  {
    Case c{"whole reals with 0 and -0, and a near twin"};
    for (int i = 1; i < 50; ++i) c.keys.push_back(Real(i));
    c.keys.push_back(Real(-0.0));
    c.keys.push_back(Real(0.0));
    c.keys.push_back(Real(7 + 1e-9));
    c.absent = {Real(7 + 5e-9), Real(0.5)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"texts and the numbers they parse as"};
    for (int i = 0; i < 40; ++i) {
      c.keys.push_back(text(std::to_string(i).c_str()));
      c.keys.push_back(Real(i));
    }
    c.absent = {text("x"), Real(0.5)};
    cases.push_back(std::move(c));
  }
  {
    // Above 2^24 an int32 and a real compare through floats: 16777217 equals 16777216.
    Case c{"whole reals, some set again as int32s"};
    for (int i = 0; i < 40; ++i) c.keys.push_back(Real(16777200 + i));
    for (int i = 1; i < 40; i += 2) c.setInt32.push_back(16777200 + i);
    c.absent = {Real(16777240)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"a whole real twice, from older text"};
    for (int i = 0; i < 40; ++i) c.keys.push_back(Real(i));
    c.keys.push_back(Real(5));
    c.keys.push_back(Real(11));
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    DS_SetPrecision(c.precision);
    CDS_Map map;
    RValue value = Real(1);
    for (RValue& k : c.keys) map.InsertEntry(&k, &value);
    // Deletes and adds again: released entries are reused, the chains relinked.
    if (c.keys.size() > 100) {
      for (size_t i = 0; i < c.keys.size(); i += 7) map.Delete(&c.keys[i]);
      for (size_t i = 0; i < c.keys.size(); i += 14) map.Set(&c.keys[i], &value, nullptr);
    }
    for (int32_t n : c.setInt32) {
      RValue k = Int32(n);
      map.Set(&k, &value, nullptr);
    }
    std::vector<SDsMapEntry*> order;
    map.ForEach([&](SDsMapEntry* e) { order.push_back(e); });
    ASSERT_EQ(int(order.size()), map.Size());
    auto walk = [&](const RValue* key, int step) -> SDsMapEntry* {
      for (size_t i = 0; i < order.size(); ++i)
        if (DS_Compare(&order[i]->key, key) == 0) {
          const size_t j = i + size_t(step);
          return step < 0 && i == 0 ? nullptr : j < order.size() ? order[j] : nullptr;
        }
      return nullptr;
    };
    std::vector<const RValue*> probes;
    for (SDsMapEntry* e : order) probes.push_back(&e->key);
    for (RValue& k : c.absent) probes.push_back(&k);
    size_t visited = 0;
    for (const RValue* p : probes) {
      ASSERT_EQ(map.FindNext(p), walk(p, 1)) << visited;
      ASSERT_EQ(map.FindPrevious(p), walk(p, -1)) << visited;
      ++visited;
    }
    // A find_next loop visits every entry once, in map order.
    size_t n = 0;
    for (SDsMapEntry* e = map.FindFirst(); e && n <= order.size(); e = map.FindNext(&e->key)) ++n;
    if (c.keys.size() > 100) {
      EXPECT_EQ(n, order.size());
    }
    for (RValue& k : c.keys) RValue_FreeAny(&k);
    for (RValue& k : c.absent) RValue_FreeAny(&k);
  }
  DS_SetPrecision(0.00000001);
}

TEST_F(DsMaps, BucketCountsBelowOneUseTheDefault) {
  double m = Num("ds_map_create", {0.0});
  EXPECT_EQ(g_DsMaps.Get(int32_t(m))->m_table.m_mask, 255);
  double odd = Num("ds_map_create", {100.0});
  EXPECT_EQ(g_DsMaps.Get(int32_t(odd))->m_table.m_mask, 99);
  for (int i = 0; i < 300; ++i) Num("ds_map_add", {odd, double(i), double(i)});
  EXPECT_EQ(Num("ds_map_size", {odd}), 300);
  EXPECT_EQ(Num("ds_map_find_value", {odd, 299.0}), 299);
}

TEST_F(DsGrids, ReadingOutsideTheGridPrintsAndGivesUndefined) {
  double g = Num("ds_grid_create", {4.0, 3.0});
  EXPECT_EQ(g, 0);
  RValue r = CallV("ds_grid_get", {g, 4.0, 0.0});
  EXPECT_EQ(r.kind, VALUE_UNDEFINED);
  EXPECT_TRUE(Out().Has("Grid 0, index out of bounds writing [4,0] - size is [4,3]"));
  Out().lines.clear();
  CallV("ds_grid_set", {g, -1.0, 2.0, 5.0});
  EXPECT_TRUE(Out().Has("Grid 0, index out of bounds writing [-1,2] - size is [4,3]"));
  EXPECT_EQ(Num("ds_grid_set_post", {g, 1.0, 1.0, 5.0}), 0);
  EXPECT_EQ(Num("ds_grid_set_pre", {g, 1.0, 1.0, 6.0}), 6);
  EXPECT_EQ(Num("ds_grid_get", {g, 1.0, 1.0}), 6);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DsGrids, HugeGridsAreRefused) {
  Num("ds_grid_create", {70000.0, 70000.0});
  EXPECT_TRUE(Raised("ds_grid_create: size too large"));
  EXPECT_EQ(DsGrid_CountInUse(nullptr, nullptr), 0);
  double g = Num("ds_grid_create", {2.0, 2.0});
  Num("ds_grid_resize", {g, 70000.0, 70000.0});
  EXPECT_EQ(Num("ds_grid_width", {g}), 2);
}

TEST_F(DsGrids, GridRegionCopiesOntoItselfWithoutSmearing) {
  struct Case {
    int width;
    std::vector<double> expect;
  };
  for (Case c : {Case{4, {1, 1, 2, 3}}, Case{3, {1, 1, 2}}}) {
    double g = Num("ds_grid_create", {double(c.width), 1.0});
    for (int x = 0; x < c.width; ++x) Num("ds_grid_set", {g, double(x), 0.0, double(x + 1)});
    Num("ds_grid_set_grid_region", {g, g, 0.0, 0.0, 2.0, 0.0, 1.0, 0.0});
    std::vector<double> got;
    for (int x = 0; x < c.width; ++x) got.push_back(Num("ds_grid_get", {g, double(x), 0.0}));
    EXPECT_EQ(got, c.expect) << c.width;
  }
}

TEST_F(DsGrids, OperationsOnCellsRegionsAndDisks) {
  double g = Num("ds_grid_create", {3.0, 3.0});
  Num("ds_grid_set_region", {g, 0.0, 0.0, 2.0, 2.0, 1.0});
  EXPECT_EQ(Num("ds_grid_get_sum", {g, -5.0, -5.0, 10.0, 10.0}), 9);
  Num("ds_grid_set_disk", {g, 1.0, 1.0, 0.0, 5.0});
  EXPECT_EQ(Num("ds_grid_get_sum", {g, 0.0, 0.0, 2.0, 2.0}), 13);
  Num("ds_grid_set_disk", {g, 1.5, 1.5, 0.0, 100.0});  // touches no cell
  EXPECT_EQ(Num("ds_grid_get_disk_sum", {g, 1.0, 1.0, 1.5}), 13);
  EXPECT_EQ(Num("ds_grid_value_x", {g, 0.0, 0.0, 2.0, 2.0, 5.0}), 1);
  EXPECT_EQ(Num("ds_grid_value_exists", {g, 0.0, 0.0, 0.0, 0.0, 5.0}), 0);
  EXPECT_EQ(Num("ds_grid_value_disk_y", {g, 1.0, 1.0, 1.0, 5.0}), 1);
  // Strings: add joins two texts, a number replaces a text, multiply leaves texts.
  Num("ds_grid_set", {g, 0.0, 0.0, "x"});
  Num("ds_grid_add", {g, 0.0, 0.0, "a"});
  Num("ds_grid_add", {g, 0.0, 0.0, "b"});
  EXPECT_EQ(Text("ds_grid_get", {g, 0.0, 0.0}), "xab");
  Num("ds_grid_multiply", {g, 0.0, 0.0, 3.0});
  EXPECT_EQ(Text("ds_grid_get", {g, 0.0, 0.0}), "xab");
  Num("ds_grid_add", {g, 0.0, 0.0, 2.0});
  EXPECT_EQ(Num("ds_grid_get", {g, 0.0, 0.0}), 2);
  Num("ds_grid_multiply_region", {g, 0.0, 0.0, 2.0, 0.0, 10.0});
  EXPECT_EQ(Num("ds_grid_get", {g, 1.0, 0.0}), 10);
  double fresh = Num("ds_grid_create", {2.0, 2.0});
  EXPECT_EQ(Num("ds_grid_get_mean", {fresh, 0.0, 0.0, 1.0, 1.0}), 0);
}

TEST_F(DsGrids, MaxOfMixedValuesWarnsOnceInCheckedMode) {
  double g = Num("ds_grid_create", {3.0, 1.0});
  Num("ds_grid_set", {g, 0.0, 0.0, 3.0});
  Num("ds_grid_set", {g, 1.0, 0.0, "b"});
  Num("ds_grid_set", {g, 2.0, 0.0, 5.0});
  EXPECT_EQ(Num("ds_grid_get_max", {g, 0.0, 0.0, 2.0, 0.0}), 5);
  EXPECT_EQ(std::count_if(Out().lines.begin(), Out().lines.end(),
                          [](auto& l) { return l.find("ds_grid_get_max called on grid with mix") != std::string::npos; }),
            1);
  // Release mode: no warning; ds_grid_get gives the same value through its unchecked body.
  Out().lines.clear();
  DsGrid_SetReleaseMode(false);
  Num("ds_grid_get_max", {g, 0.0, 0.0, 2.0, 0.0});
  EXPECT_TRUE(Out().lines.empty());
  EXPECT_EQ(Num("ds_grid_get", {g, 2.0, 0.0}), 5);
  Num("ds_grid_get", {g, 9.0, 0.0});
  EXPECT_TRUE(Out().lines.empty());
  DsGrid_SetReleaseMode(true);
}

TEST_F(DsGrids, ResizeKeepsTheOverlapAndSortMovesWholeRows) {
  double g = Num("ds_grid_create", {4.0, 4.0});
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) Num("ds_grid_set", {g, double(x), double(y), double(10 * x + y)});
  Num("ds_grid_resize", {g, 2.0, 6.0});
  EXPECT_EQ(Num("ds_grid_get", {g, 1.0, 3.0}), 13);
  EXPECT_EQ(Num("ds_grid_get", {g, 1.0, 5.0}), 0);
  double s = Num("ds_grid_create", {2.0, 3.0});
  const double col0[] = {2, 9, 4};
  for (int y = 0; y < 3; ++y) {
    Num("ds_grid_set", {s, 0.0, double(y), col0[y]});
    Num("ds_grid_set", {s, 1.0, double(y), double(y)});
  }
  Num("ds_grid_sort", {s, 0.0, 0.0});  // descending
  std::vector<double> key, row;
  for (int y = 0; y < 3; ++y) {
    key.push_back(Num("ds_grid_get", {s, 0.0, double(y)}));
    row.push_back(Num("ds_grid_get", {s, 1.0, double(y)}));
  }
  EXPECT_EQ(key, (std::vector<double>{9, 4, 2}));
  EXPECT_EQ(row, (std::vector<double>{1, 2, 0}));
  Num("ds_grid_sort", {s, 7.0, 1.0});  // a column outside: unchanged
  EXPECT_EQ(Num("ds_grid_get", {s, 0.0, 0.0}), 9);
}

}  // namespace
