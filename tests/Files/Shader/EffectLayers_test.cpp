// Layer effects in a running room read back from the frame: an effect layer filtering all
// that lies below it, a single-layer effect captured and composited, the standard uniforms
// and the time, enabling and disabling, the naming rules and FEDS, the manager's temporary
// surfaces, and script effects receiving their layer's calls.
#include "tests/Files/Shader/EffectFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Files/Buffer/IBuffer.h"

#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"

using namespace effecttest;

namespace {

// Channels within one step of each other (rounding of x 0.5 may go either way).
::testing::AssertionResult Near(uint32_t got, uint32_t want) {
  for (int s = 0; s < 32; s += 8) {
    const int a = static_cast<int>((got >> s) & 0xFF), b = static_cast<int>((want >> s) & 0xFF);
    if (std::abs(a - b) > 1) {
      char text[64];
      std::snprintf(text, sizeof text, "got 0x%08X, want 0x%08X", got, want);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

LayerDesc EffectLayer(int id, int depth, const char* type) {
  LayerDesc l;
  l.name = "Effect" + std::to_string(id);
  l.id = id;
  l.kind = 6;
  l.depth = depth;
  l.effectType = type;
  return l;
}

std::vector<LayerEffectEntryDesc> Tint(float r, float g, float b, float a) {
  std::vector<LayerEffectEntryDesc> out;
  for (float v : {r, g, b, a}) {
    LayerEffectEntryDesc e;
    e.type = 0;
    e.name = "g_Tint";
    e.value = std::to_string(v);
    out.push_back(e);
  }
  return out;
}

}  // namespace

class EffectLayers : public EffectTest {
 protected:
  // Grey, then red at (8, 8), then the tint effect layer, then red at (40, 8) on top.
  void StartTintedRoom() {
    StartRoom({ColourLayer(1, 300, kGrey), InstanceLayer(2, 200, {100001}), EffectLayer(3, 100, "_filter_tint"),
               InstanceLayer(4, 0, {100002})},
              {RedAt(8, 8, 100001), RedAt(40, 8, 100002)}, {Shader("_filter_tint_shader", TintStage())},
              {{"_filter_tint", kTintJson}});
  }
};

TEST_F(EffectLayers, AnEffectLayerFiltersEverythingDrawnBelowIt) {
  StartTintedRoom();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  // Grey 0x80 through (0.5, 1, 0.25, 1): 0x40, 0x80, 0x20.
  EXPECT_TRUE(Near(Pixel(30, 40), 0xFF208040u));
  // The lower red square: red halved, no green or blue.
  EXPECT_TRUE(Near(Pixel(12, 12), 0xFF000080u));
  // The square above the effect layer is drawn after the filter, untouched.
  EXPECT_EQ(Pixel(44, 12), kRed);
  // The pass borrowed one target-sized surface and gave it back.
  EXPECT_EQ(EffectsManager::TempSurfaceCount(), 1);
  CLayer* fx = Layer("Effect3");
  ASSERT_NE(fx, nullptr);
  EXPECT_TRUE(EffectInstance_Check(&fx->effect));
  EXPECT_EQ(g_RunRoom->layers.effectLayers, std::vector<int>{fx->id});
  // Game end takes the effects off the room definitions and frees the pool; the next game
  // start attaches them again.
  Run_EndGame();
  CRoom* definition = Room_Get(0);
  CLayer* stored = Layer_FindByName(definition, "Effect3");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(RValue_Kind(&stored->effect), (uint32_t)VALUE_UNDEFINED);
  EXPECT_TRUE(definition->layers.effectLayers.empty());
  EXPECT_EQ(EffectsManager::TempSurfaceCount(), 0);
  EXPECT_FALSE(EffectsManager::Initialised());
  EffectsManager::Init();
  EXPECT_TRUE(EffectInstance_Check(&stored->effect));
  EXPECT_EQ(definition->layers.effectLayers, std::vector<int>{stored->id});
}

TEST_F(EffectLayers, ASingleLayerEffectIsCapturedAndCompositedOverTheRest) {
  LayerDesc reds = InstanceLayer(2, 100, {100001});
  reds.effectType = "_filter_tint";
  reds.effectEntries = Tint(0, 1, 0, 1);   // room data over the definition's defaults
  StartRoom({ColourLayer(1, 200, kGrey), reds}, {RedAt(8, 8, 100001)}, {Shader("_filter_tint_shader", TintStage())},
            {{"_filter_tint", kTintJson}});
  ASSERT_EQ(driver_->RunFrames(1), 1);
  // Only the square's own pixels pass through the filter: red x (0, 1, 0, 1) is black.
  EXPECT_EQ(Pixel(8, 8), 0xFF000000u);
  EXPECT_EQ(Pixel(23, 23), 0xFF000000u);
  // Around it the capture was transparent: the grey below is left exactly as it was.
  EXPECT_EQ(Pixel(7, 8), kGrey);
  EXPECT_EQ(Pixel(24, 23), kGrey);
  EXPECT_EQ(Pixel(50, 40), kGrey);
  EffectInstance* e = EffectInstance_From(&Layer("Instances2")->effect);
  ASSERT_NE(e, nullptr);
  RValue* single = EffectInstance_GetHostMember(e, "qdAffectsSingleLayerOnly");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(RValue_ToInt32(single), 1);
  // The capture went back to the pool: the next frame takes the same surface.
  ASSERT_EQ(driver_->RunFrames(2), 2);
  EXPECT_EQ(EffectsManager::TempSurfaceCount(), 1);
  EXPECT_EQ(Pixel(12, 12), 0xFF000000u);
}

TEST_F(EffectLayers, DisabledOrClearedEffectsDrawTheLayerPlain) {
  StartTintedRoom();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  ASSERT_TRUE(Near(Pixel(30, 40), 0xFF208040u));
  EXPECT_EQ(FxReal("layer_fx_is_enabled", {Str("Effect3")}), 1);
  EXPECT_EQ(FxReal("layer_enable_fx", {Str("Effect3"), Real(0)}), -1);
  EXPECT_EQ(FxReal("layer_fx_is_enabled", {Str("Effect3")}), 0);
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(Pixel(30, 40), kGrey);
  EXPECT_EQ(Pixel(12, 12), kRed);
  FxReal("layer_enable_fx", {Str("Effect3"), Real(1)});
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_TRUE(Near(Pixel(30, 40), 0xFF208040u));
  // Moved to the top layer by id, then cleared from the effect layer.
  Held fx;
  Fx("layer_get_fx", {Str("Effect3")}, &fx);
  ASSERT_TRUE(EffectInstance_Check(&fx.v));
  const int top = Layer("Instances4")->id;
  EXPECT_EQ(FxReal("layer_clear_fx", {Str("Effect3")}), -1);
  EXPECT_EQ(FxReal("layer_get_fx", {Str("Effect3")}), -1);
  FxReal("fx_set_single_layer", {Obj(fx.v.pObj), Real(1)});
  FxReal("layer_set_fx", {Real(top), Obj(fx.v.pObj)});
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(Pixel(30, 40), kGrey);
  EXPECT_EQ(Pixel(12, 12), kRed);
  EXPECT_TRUE(Near(Pixel(44, 12), 0xFF000080u));
  EXPECT_EQ(g_RunRoom->layers.effectLayers, std::vector<int>{top});
}

namespace {
int64_t s_now = 0;
int64_t TestClock() { return s_now; }
}  // namespace

TEST_F(EffectLayers, TheShaderSeesTheSurfaceTexelSizeAndTheTimeSinceTheFirstStep) {
  s_now = 5000000;
  EffectInstance_SetClock(TestClock);
  StartRoom({ColourLayer(1, 200, kGrey), EffectLayer(2, 100, "_filter_facts")}, {},
            {Shader("_filter_facts_shader", FactsStage())}, {});
  ASSERT_EQ(driver_->RunFrames(1), 1);
  // 64 x 48 target: 16/64 = 0.25 and 16/48 = 0.333 of full scale; time 0 on the first frame.
  EXPECT_TRUE(Near(Pixel(5, 5), 0xFF005540u));
  s_now += 400000;
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_TRUE(Near(Pixel(5, 5), 0xFF665540u));   // 0.4 s
  s_now += 200000;
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_TRUE(Near(Pixel(60, 40), 0xFF995540u));   // 0.6 s
}

TEST_F(EffectLayers, ASamplerParameterGivesItsSpritesSizeToTheShader) {
  const std::string pattern = R"({"name":"_filter_pattern","type":"filter","parameters":[)"
                              R"({"name":"g_Pattern","type":"sampler","elements":1,"default":"spr_red"}]})";
  StartRoom({ColourLayer(1, 200, kGrey), EffectLayer(2, 100, "_filter_pattern")}, {},
            {Shader("_filter_pattern_shader", SamplerFactsStage())}, {{"_filter_pattern", pattern}});
  ASSERT_EQ(driver_->RunFrames(1), 1);
  // spr_red is 16 x 16: 16 / 64 and (1 / 16) x 4 are both a quarter of full scale.
  EXPECT_TRUE(Near(Pixel(20, 20), 0xFF004040u));
  EffectInstance* e = EffectInstance_From(&Layer("Effect2")->effect);
  ASSERT_NE(e, nullptr);
  auto* host = static_cast<FilterHost*>(e->host);
  ASSERT_EQ(host->handle.size(), 1u);
  EXPECT_EQ(host->handle[0], 1);   // the sampler's stage
  EXPECT_GE(host->dimensions[0], 0);
  EXPECT_GE(host->texelSize[0], 0);
}

TEST_F(EffectLayers, FedsEntriesGlobalsAndLayerNamesMakeTheDefinitions) {
  LayerDesc filterX;
  filterX.name = "filter_x", filterX.id = 5, filterX.kind = 2, filterX.depth = 50;
  LayerDesc effectGlow;
  effectGlow.name = "effect_glow", effectGlow.id = 6, effectGlow.kind = 2, effectGlow.depth = 60;
  LayerDesc tinted;
  tinted.name = "filter_tint", tinted.id = 7, tinted.kind = 2, tinted.depth = 70;
  const std::string first = R"({"name":"_filter_tint","type":"filter","parameters":[{"name":"g_Tint","type":"float","elements":4,"defaults":[9,9,9,9]}]})";
  StartRoom({filterX, effectGlow, tinted}, {}, {Shader("_filter_tint_shader", TintStage())},
            {{"_filter_tint", first}, {"_filter_tint", kTintJson}});
  // A second entry of one name replaces the first.
  EffectDefinition* tint = EffectsManager::FindDefinition("_filter_tint");
  ASSERT_EQ(tint->parameters.size(), 1u);
  ASSERT_NE(tint->parameters[0].defaults, nullptr);
  EXPECT_EQ(tint->parameters[0].defaults->floats, (std::vector<float>{0.5f, 1, 0.25f, 1}));
  // "filter_x": a filter named by the rule; its shader does not exist, so the layer has no effect.
  EffectDefinition* x = EffectsManager::FindDefinition("_filter_x");
  EXPECT_EQ(x->type, EFFECT_TYPE_FILTER);
  EXPECT_EQ(x->shaderName, "_filter_x_shader");
  EXPECT_EQ(RValue_Kind(&Layer("filter_x")->effect), (uint32_t)VALUE_UNDEFINED);
  // "effect_glow": a script effect built by the script of the same name (there is none).
  EffectDefinition* glow = EffectsManager::FindDefinition("_effect_glow");
  EXPECT_EQ(glow->type, EFFECT_TYPE_SCRIPT);
  EXPECT_EQ(glow->shaderName, "_effect_glow");
  EXPECT_EQ(RValue_Kind(&Layer("effect_glow")->effect), (uint32_t)VALUE_UNDEFINED);
  // "filter_tint" finds the FEDS definition and its shader: an effect over the whole target.
  EffectInstance* e = EffectInstance_From(&Layer("filter_tint")->effect);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->definition, tint);
  EXPECT_EQ(RValue_ToInt32(EffectInstance_GetHostMember(e, "qdAffectsSingleLayerOnly")), 0);
  // A "<name>_info" global defines a name met later.
  RValue text = Str(R"({"name":"_filter_y","type":"effect"})");
  Variable_Global_SetValue(Variable_Global_FindOrAdd("_filter_y_info"), ARRAY_INDEX_NO_INDEX, &text);
  RValue_FreeAny(&text);
  EffectDefinition* y = EffectsManager::FindDefinition("_filter_y");
  EXPECT_EQ(y->type, EFFECT_TYPE_SCRIPT);
  EXPECT_EQ(y->name, "_filter_y");
  EXPECT_EQ(EffectsManager::FindDefinition("_filter_y"), y);
}

TEST_F(EffectLayers, ATemporarySurfaceLingersTwoStepsAfterItsRelease) {
  StartRoom({ColourLayer(1, 100, kGrey)}, {}, {}, {});
  struct Case {
    int takenAgainIn;   // the frame whose draw takes it again (-1: none)
    int freedBy;        // the frame whose step frees it
  } cases[] = {{-1, 13}, {12, 15}};
  for (const Case& c : cases) {
    EffectsManager::Reset();
    for (int f = 0; f <= 10; ++f) EffectsManager::Step(nullptr);   // the steps of frames 0..10
    // Frame 10's draw: two of one size (the first is in use when the second is asked for).
    const int s = EffectsManager::AcquireTempSurface(32, 16);
    const int other = EffectsManager::AcquireTempSurface(32, 16);
    ASSERT_GE(s, 0);
    EXPECT_NE(other, s);
    EffectsManager::ReleaseTempSurface(s);
    EffectsManager::ReleaseTempSurface(other);
    for (int frame = 11; frame <= c.freedBy; ++frame) {
      EffectsManager::Step(nullptr);
      EXPECT_EQ(GR_Surface_Exists(s), frame < c.freedBy) << "after the step of frame " << frame;
      if (frame == c.takenAgainIn) {
        EXPECT_EQ(EffectsManager::AcquireTempSurface(32, 16), s);
        EffectsManager::ReleaseTempSurface(s);
      }
    }
    EXPECT_FALSE(GR_Surface_Exists(other));
    EXPECT_EQ(EffectsManager::TempSurfaceCount(), 0);
  }
}

namespace {
// A host member's values as reals: one for a number, each element for an array; and whether
// the member holds integers.
std::vector<double> Values(EffectInstance* e, const char* name, bool* integer) {
  std::vector<double> out;
  const RValue* v = EffectInstance_GetHostMember(e, name);
  if (!v) return out;
  *integer = RValue_Kind(v) != VALUE_REAL;
  if (RValue_Kind(v) != VALUE_ARRAY) return {RValue_ToReal(v)};
  for (int32_t i = 0; i < v->pArray->m_length; ++i) {
    if (RValue_Kind(&v->pArray->m_Array[i]) == VALUE_REAL) *integer = false;
    out.push_back(RValue_ToReal(&v->pArray->m_Array[i]));
  }
  return out;
}
}  // namespace

// A saved layer keeps its effect: a room's effect layer from its definition, and an effect
// made by script with parameters set at run time (reals no float holds exactly), single-layer
// and disabled, come back from their records with the same definition, parameters and state.
TEST_F(EffectLayers, SavedLayersKeepTheirEffectsParametersAndEnabledState) {
  StartTintedRoom();
  g_LayerEffectHooks.describe = EffectsManager::DescribeLayerEffect;
  g_LayerEffectHooks.restore = EffectsManager::RestoreLayerEffect;
  Held fx;
  Fx("fx_create", {Str("_filter_tint")}, &fx);
  ASSERT_TRUE(EffectInstance_Check(&fx.v));
  FxReal("fx_set_parameter", {Obj(fx.v.pObj), Str("g_Tint"), Real(0.7), Real(0.1), Real(1.0 / 3), Real(1)});
  FxReal("fx_set_single_layer", {Obj(fx.v.pObj), Real(1)});
  FxReal("layer_set_fx", {Str("Instances4"), Obj(fx.v.pObj)});
  FxReal("layer_enable_fx", {Str("Instances4"), Real(0)});
  ASSERT_EQ(driver_->RunFrames(1), 1);
  auto target = std::make_unique<CRoom>();
  for (const char* name : {"Effect3", "Instances4", "Colour1"}) {
    SCOPED_TRACE(name);
    CLayer* layer = Layer(name);
    ASSERT_NE(layer, nullptr);
    Buffer_Standard b;
    Layer_WriteToBuffer(layer, &b);
    b.Seek(0, 0);
    CLayer* back = Layer_ReadFromBuffer(target.get(), &b);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->effectEnabled, layer->effectEnabled);
    EffectInstance* was = EffectInstance_From(&layer->effect);
    EffectInstance* now = EffectInstance_From(&back->effect);
    if (!was) {
      EXPECT_EQ(now, nullptr);
      continue;
    }
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->definition, was->definition);
    EXPECT_NE(now, was);
    for (const char* param : {"g_Tint", "qdAffectsSingleLayerOnly"}) {
      bool wasInteger = false, nowInteger = false;
      const std::vector<double> before = Values(was, param, &wasInteger);
      EXPECT_FALSE(before.empty()) << param;
      EXPECT_EQ(Values(now, param, &nowInteger), before) << param;
      EXPECT_EQ(nowInteger, wasInteger) << param;
    }
    const std::vector<int>& listed = target->layers.effectLayers;
    EXPECT_NE(std::find(listed.begin(), listed.end(), back->id), listed.end());
  }
  EXPECT_FALSE(Layer_FindByName(target.get(), "Instances4")->effectEnabled);
}
