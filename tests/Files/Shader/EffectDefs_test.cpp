// Effect definitions from their JSON texts: types and shader or constructor names, parameter
// types, value blocks (array and single forms, the preferred keys, blocks longer than the
// values given), sampler options, malformed entries and text that does not parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Shader/EffectsManager.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/support/TestGame.h"

namespace {

// Puts a capturing console in place of the global one for each test, so warnings printed while
// parsing can be compared as text.
class EffectDefs : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_DebugConsole;
    g_DebugConsole = &console_;
  }
  // The old pointer must come back here, since console_ is destroyed together with the fixture.
  void TearDown() override { g_DebugConsole = saved_; }
  EffectDefinition Parse(const std::string& json) {
    EffectDefinition d;
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(EffectDef_Parse(&d, json.c_str())) << json;
    return d;
  }
  // A definition holding one parameter object.
  EffectParameterDef Param(const std::string& object) {
    // Wraps the object in a minimal filter named "p", so a case spells out only the parameter it
    // is about.
    EffectDefinition d = Parse(R"({"name":"p","type":"filter","parameters":[)" + object + "]}");
    EXPECT_EQ(d.parameters.size(), 1u) << object;
    // An entry that was dropped yields an empty parameter, so the caller's checks fail without
    // reading past the end of the vector.
    return d.parameters.empty() ? EffectParameterDef{} : std::move(d.parameters[0]);
  }
  gfxtest::CaptureConsole console_;
  tagIConsole* saved_ = nullptr;
};

// A filter's shader is its name plus "_shader", while an effect keeps the bare name as its
// constructor. An unknown or missing type gives EFFECT_TYPE_NONE but still gets the suffix.
TEST_F(EffectDefs, TypesNameTheShaderOrTheConstructor) {
  struct Case {
    const char* json;
    int32_t type;
    const char* shader;
  } cases[] = {
      {R"({"name":"_filter_wave","displayname":"Wave","type":"filter"})", EFFECT_TYPE_FILTER, "_filter_wave_shader"},
      {R"({"name":"_effect_rain","type":"effect"})", EFFECT_TYPE_SCRIPT, "_effect_rain"},
      {R"({"name":"odd","type":"shader"})", EFFECT_TYPE_NONE, "odd_shader"},
      {R"({"name":"untyped"})", EFFECT_TYPE_NONE, "untyped_shader"},
  };
  for (const Case& c : cases) {
    EffectDefinition d = Parse(c.json);
    EXPECT_EQ(d.type, c.type) << c.json;
    EXPECT_EQ(d.shaderName, c.shader) << c.json;
  }
  EXPECT_EQ(Parse(cases[0].json).displayName, "Wave");
}

// A block has elements times arraysize values: 4 x 2 = 8, so four given values are followed by
// four zeros. The type picks the storage: floats go to floats, while ints and bools go to ints,
// where 7.9 becomes 7 and true becomes 1.
TEST_F(EffectDefs, ValueBlocksTakeTheGivenValuesAndZeroTheRest) {
  struct Case {
    const char* object;
    int32_t type, count;
    // Each case fills one of these two lists and expects the other to stay empty, which also
    // catches values stored under the wrong type.
    std::vector<float> floats;
    std::vector<int32_t> ints;
  } cases[] = {
      {R"({"name":"c","type":"float","elements":4,"defaults":[0.25,0.5,0.75,1]})", EFFECT_PARAM_FLOAT, 4,
       {0.25f, 0.5f, 0.75f, 1}, {}},
      {R"({"name":"c","type":"float","elements":4,"arraysize":2,"defaults":[1,2,3,4]})", EFFECT_PARAM_FLOAT, 8,
       {1, 2, 3, 4, 0, 0, 0, 0}, {}},
      // More values than the block holds: only the block's count is read.
      {R"({"name":"c","type":"float","elements":2,"defaults":[1,2,3]})", EFFECT_PARAM_FLOAT, 2, {1, 2}, {}},
      // The array under "defaults" is preferred to "default"; a single value needs one plain element.
      {R"({"name":"c","type":"float","elements":1,"default":3,"defaults":[2]})", EFFECT_PARAM_FLOAT, 1, {2}, {}},
      {R"({"name":"c","type":"float","elements":1,"default":0.5})", EFFECT_PARAM_FLOAT, 1, {0.5f}, {}},
      {R"({"name":"c","type":"float","elements":1,"defaults":0.75})", EFFECT_PARAM_FLOAT, 1, {0.75f}, {}},
      {R"({"name":"c","type":"int","elements":1,"default":7.9})", EFFECT_PARAM_INT, 1, {}, {7}},
      {R"({"name":"c","type":"bool","elements":1,"default":true})", EFFECT_PARAM_BOOL, 1, {}, {1}},
      {R"({"name":"c","type":"bool","elements":3,"defaults":[true,false,true]})", EFFECT_PARAM_BOOL, 3, {}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    EffectParameterDef p = Param(c.object);
    EXPECT_EQ(p.type, c.type) << c.object;
    EXPECT_EQ(p.Count(), c.count) << c.object;
    // Has to stop the test here, as the next two lines read through the pointer.
    ASSERT_NE(p.defaults, nullptr) << c.object;
    EXPECT_EQ(p.defaults->floats, c.floats) << c.object;
    EXPECT_EQ(p.defaults->ints, c.ints) << c.object;
  }
  // A single value is no block for a vector parameter.
  EXPECT_EQ(Param(R"({"name":"c","type":"float","elements":4,"default":1})").defaults, nullptr);
  // Bounds for numbers only.
  EffectParameterDef ranged = Param(R"({"name":"c","type":"float","elements":1,"min":[-1],"max":2})");
  // Bounds accept both forms as well: min is given as an array and max as a single number.
  ASSERT_NE(ranged.min, nullptr);
  ASSERT_NE(ranged.max, nullptr);
  EXPECT_EQ(ranged.min->floats, std::vector<float>{-1});
  EXPECT_EQ(ranged.max->floats, std::vector<float>{2});
  EffectParameterDef flag = Param(R"({"name":"c","type":"bool","elements":1,"min":[0],"max":[1]})");
  // A bool parameter drops its bounds even when they are well formed.
  EXPECT_EQ(flag.min, nullptr);
  EXPECT_EQ(flag.max, nullptr);
}

TEST_F(EffectDefs, SamplersReadTheirOptionsAndSpriteNames) {
  // A sampler's default is the name of a sprite and lands in texts. The options are words joined
  // by a bar, and each one sets its own flag.
  EffectParameterDef s =
      Param(R"({"name":"g_Noise","type":"sampler","elements":1,"default":"spr_noise","options":"repeat|filter"})");
  EXPECT_EQ(s.type, EFFECT_PARAM_SAMPLER);
  EXPECT_TRUE(s.repeat);
  EXPECT_TRUE(s.filter);
  ASSERT_NE(s.defaults, nullptr);
  EXPECT_EQ(s.defaults->texts, std::vector<std::string>{"spr_noise"});
  EffectParameterDef one = Param(R"({"name":"g","type":"sampler","elements":1,"options":"filter"})");
  // A word that is absent leaves its flag off, so "filter" alone does not turn on repeat.
  EXPECT_FALSE(one.repeat);
  EXPECT_TRUE(one.filter);
  // The same options on a float parameter are ignored, since only the sampler type reads them
  // here.
  EffectParameterDef f = Param(R"({"name":"g","type":"float","elements":1,"options":"repeat|filter"})");
  EXPECT_FALSE(f.repeat);
  EXPECT_FALSE(f.filter);
}

TEST_F(EffectDefs, MalformedEntriesAreSkippedAndBadTextRaises) {
  // Of the four entries, 3 and "x" are not objects and are dropped. The one with the unknown type
  // "vec9" stays, with type 0 and no defaults, so two parameters remain in their original order.
  EffectDefinition d = Parse(R"({"name":"_filter_m","type":"filter","parameters":[3,{"name":"a","type":"vec9"},)"
                             R"("x",{"name":"b","type":"int","elements":1}]})");
  ASSERT_EQ(d.parameters.size(), 2u);
  EXPECT_EQ(d.parameters[0].name, "a");
  EXPECT_EQ(d.parameters[0].type, 0);
  EXPECT_EQ(d.parameters[0].defaults, nullptr);
  EXPECT_EQ(d.parameters[1].name, "b");
  // One line for each dropped entry, naming the effect; the unknown type prints nothing.
  EXPECT_EQ(console_.text, "Malformed parameter in filter/effect _filter_m\nMalformed parameter in filter/effect _filter_m\n");

  // An object cut off after its key, plain words, and an array that is never closed.
  for (const char* bad : {"{\"name\":", "not json", "[1, 2"}) {
    TestGameErrorCapture capture;
    // Declared outside the try so that it can still be examined after the throw.
    EffectDefinition empty;
    // Stays empty if nothing is thrown, so a parse that wrongly succeeds fails the comparison
    // below.
    std::string message;
    try {
      EffectDef_Parse(&empty, bad);
    } catch (const TestGameError& e) {
      message = e.message;
    }
    EXPECT_EQ(message, "JSON parse error") << bad;
    // The definition must be left as it was built, with no type or name from the part read before
    // the error.
    EXPECT_EQ(empty.type, EFFECT_TYPE_NONE) << bad;
    EXPECT_TRUE(empty.name.empty()) << bad;
  }
}

}  // namespace
