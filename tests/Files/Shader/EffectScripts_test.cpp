// The effect builtins as scripts call them (parameters read and set, the single-layer switch,
// their errors) and script effects: a struct built by the effect's constructor script that
// receives its layer's step, pass and room calls.
#include "tests/Files/Shader/EffectFixture.h"

#include "Files/Code/Code_Compiled.h"

using namespace effecttest;

namespace {

// Each test gets its own instance of this fixture, so the copy of the script object services taken
// at construction predates whatever the test body installs. Tests may therefore replace the global
// function pointers freely, and the copy keeps later tests from seeing them.
class EffectScripts : public EffectTest {
 protected:
  // The services go back before the base teardown, so whatever that runs no longer reaches a
  // test's own constructor hooks.
  void TearDown() override {
    g_ScriptObjectServices = savedServices_;
    EffectTest::TearDown();
  }
  // Starts a room whose layers carry no effect, so a test creates the effects it needs by name.
  // Both filters are given a shader called after them with "_shader" appended, because a filter
  // whose shader is absent yields no effect. The two share one shader stage, which is enough as
  // these tests read stored values and run no frame.
  void StartWithDefinitions() {
    // One parameter for each conversion: a bool, a sampler naming a sprite that cannot be found,
    // and a sampler naming one that can.
    const std::string kinds =
        R"({"name":"_filter_kinds","type":"filter","parameters":[)"
        R"({"name":"g_On","type":"bool","elements":1,"default":true},)"
        R"({"name":"g_Gone","type":"sampler","elements":1,"default":"spr_missing"},)"
        R"({"name":"g_Red","type":"sampler","elements":1,"default":"spr_red"}]})";
    StartRoom({ColourLayer(1, 300, kGrey), InstanceLayer(2, 200, {100001})}, {RedAt(8, 8, 100001)},
              {Shader("_filter_tint_shader", TintStage()), Shader("_filter_kinds_shader", TintStage())},
              {{"_filter_tint", kTintJson}, {"_filter_kinds", kinds}});
  }
  ScriptObjectServices savedServices_ = g_ScriptObjectServices;
};

// Anything but an array gives an empty vector, so a wrong kind fails the comparison instead of
// being read as an array.
std::vector<double> Reals(const RValue& v) {
  std::vector<double> out;
  if (RValue_Kind(&v) != VALUE_ARRAY) return out;
  for (int i = 0; i < v.pArray->m_length; ++i) out.push_back(RValue_ToReal(&v.pArray->m_Array[i]));
  return out;
}

TEST_F(EffectScripts, ParametersAreReadAndSetThroughTheBuiltins) {
  StartWithDefinitions();
  Held fx;
  Fx("fx_create", {Str("_filter_tint")}, &fx);
  ASSERT_TRUE(EffectInstance_Check(&fx.v));
  KvObjectBase* e = fx.v.pObj;
  // Stays rooted to the end of the test; the struct made further down is the second root, and both
  // are popped together.
  GC_PushRoot(e);
  EXPECT_EQ(FxReal("fx_create", {Str("_filter_without_shader")}), -1);
  Held name, names, tint;
  Fx("fx_get_name", {Obj(e)}, &name);
  EXPECT_STREQ(RValue_GetCString(&name.v), "_filter_tint");
  Fx("fx_get_parameter_names", {Obj(e)}, &names);
  ASSERT_EQ(RValue_Kind(&names.v), (uint32_t)VALUE_ARRAY);
  ASSERT_EQ(names.v.pArray->m_length, 1);
  EXPECT_STREQ(RValue_GetCString(&names.v.pArray->m_Array[0]), "g_Tint");
  // Four elements: an array of four reals from the defaults.
  Fx("fx_get_parameter", {Obj(e), Str("g_Tint")}, &tint);
  EXPECT_EQ(Reals(tint.v), (std::vector<double>{0.5, 1, 0.25, 1}));
  EXPECT_EQ(FxReal("fx_get_parameter", {Obj(e), Str("g_Other")}), -1);
  // Three arguments pass the value; more pass an array of the values from the third on.
  struct Case {
    // The number of values is independent of the four elements declared: {1, 0} makes four
    // arguments and is stored as an array of two, while {7} makes three and is stored as a plain
    // real.
    std::vector<double> values;
    std::vector<double> stored;   // empty: the single real values[0]
  } cases[] = {{{1, 0}, {1, 0}}, {{7}, {}}, {{0.25, 0.5, 0.75, 1}, {0.25, 0.5, 0.75, 1}}};
  // The cases run in order on one effect, each overwriting the last. The final one leaves g_Tint
  // at {0.25, 0.5, 0.75, 1}, which the parameter struct check below relies on, so a new case
  // belongs before it.
  for (const Case& c : cases) {
    std::vector<RValue> args = {Obj(e), Str("g_Tint")};
    for (double v : c.values) args.push_back(Real(v));
    // The builtin returns -1 on success as well, so only reading the parameter back shows that the
    // value was stored.
    EXPECT_EQ(FxReal("fx_set_parameter", std::move(args)), -1);
    Held got;
    Fx("fx_get_parameter", {Obj(e), Str("g_Tint")}, &got);
    if (c.stored.empty()) EXPECT_EQ(got.Real(), c.values[0]);
    else EXPECT_EQ(Reals(got.v), c.stored);
  }
  // A name the definition does not have changes nothing.
  FxReal("fx_set_parameter", {Obj(e), Str("g_Other"), Real(3)});
  // The cast is valid because EffectInstance_Check accepted this object above.
  EffectInstance* effect = static_cast<EffectInstance*>(e);
  EXPECT_EQ(EffectInstance_GetHostMember(effect, "g_Other"), nullptr);
  // The single-layer switch.
  EXPECT_EQ(FxReal("fx_get_single_layer", {Obj(e)}), 0);
  FxReal("fx_set_single_layer", {Obj(e), Real(1)});
  EXPECT_EQ(FxReal("fx_get_single_layer", {Obj(e)}), 1);
  // The parameter struct, and setting from one: only the definition's names are taken.
  Held params;
  Fx("fx_get_parameters", {Obj(e)}, &params);
  ASSERT_EQ(RValue_Kind(&params.v), (uint32_t)VALUE_OBJECT);
  EXPECT_STREQ(params.v.pObj->m_className, "EffectParameterObject");
  ASSERT_NE(params.v.pObj->m_prototype, nullptr);
  EXPECT_STREQ(params.v.pObj->m_prototype->m_className, "[[EffectParameterObject]]");
  EXPECT_EQ(Reals(*params.v.pObj->FindMember("g_Tint")), (std::vector<double>{0.25, 0.5, 0.75, 1}));
  // Held only by a raw pointer here, so it is rooted while the builtins run.
  KvObjectBase* values = JS_NewStruct();
  GC_PushRoot(values);
  RValue three = Real(3), four = Real(4);
  values->AddValue("g_Tint", &three, MEMBER_ALL);
  values->AddValue("g_Other", &four, MEMBER_ALL);
  EXPECT_EQ(FxReal("fx_set_parameters", {Obj(e), Obj(values)}), -1);
  // The struct's member is taken as it is: a single real 3 replaces the whole array of four and is
  // not spread over the elements.
  EXPECT_EQ(RValue_ToReal(EffectInstance_GetHostMember(effect, "g_Tint")), 3);
  EXPECT_EQ(EffectInstance_GetHostMember(effect, "g_Other"), nullptr);
  GC_PopRoots(2);
}

// Defaults are converted when the effect is created: true becomes 1, the missing sprite -1 and
// spr_red its index 0, each held as a 32-bit integer and not as a real.
TEST_F(EffectScripts, StoredValuesBecomeIntsArraysAndSpriteIndices) {
  StartWithDefinitions();
  EffectInstance* e = EffectsManager::CreateEffect("_filter_kinds");
  ASSERT_NE(e, nullptr);
  struct Case {
    const char* name;
    int32_t value;
  } cases[] = {{"g_On", 1}, {"g_Gone", -1}, {"g_Red", 0}};
  for (const Case& c : cases) {
    RValue* v = EffectInstance_GetHostMember(e, c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(RValue_Kind(v), (uint32_t)VALUE_INT32) << c.name;
    EXPECT_EQ(RValue_ToInt32(v), c.value) << c.name;
  }
  // Takes the typed data route, bypassing the script builtins, to show that a bool set later is
  // stored as an integer too.
  EffectValues off;
  off.ints = {0};
  EffectInstance_SetParameterFromData(e, "g_On", EFFECT_PARAM_BOOL, 1, off);
  EXPECT_EQ(RValue_ToInt32(EffectInstance_GetHostMember(e, "g_On")), 0);
}

// Each case has one fault and is otherwise well formed, so the message can come only from the
// check it names. The effect is rooted because the argument lists hold it until their calls are
// made.
TEST_F(EffectScripts, BuiltinsRaiseTheirCountAndKindErrors) {
  StartWithDefinitions();
  EffectInstance* e = EffectsManager::CreateEffect("_filter_tint");
  ASSERT_NE(e, nullptr);
  GC_PushRoot(e);
  struct Case {
    const char* name;
    std::vector<RValue> args;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"fx_create", {}, "fx_create() - wrong number of arguments"});
  cases.push_back({"fx_get_name", {Real(3)}, "fx_get_name() - parameter should be an FX object"});
  cases.push_back({"fx_get_parameter_names", {}, "fx_get_parameter_names() - wrong number of arguments"});
  cases.push_back({"fx_get_parameter", {Real(3), Str("g")}, "fx_get_parameter() - first parameter should be an FX object"});
  cases.push_back({"fx_get_parameters", {Str("x")}, "fx_get_parameters() - parameter should be an FX object"});
  cases.push_back({"fx_get_single_layer", {Str("x")}, "fx_get_single_layer() - parameter should be an FX object"});
  cases.push_back({"fx_set_parameter", {Obj(e), Str("g_Tint")}, "fx_set_parameter() - wrong number of arguments"});
  cases.push_back({"fx_set_parameter", {Real(1), Str("g_Tint"), Real(1)},
                   "fx_set_parameter() - first parameter should be an FX object"});
  cases.push_back({"fx_set_parameters", {Obj(e), Real(1)},
                   "fx_set_parameters() - second parameter should be a parameter struct"});
  cases.push_back({"fx_set_single_layer", {Real(0), Real(1)}, "fx_set_single_layer() - first parameter should be an FX object"});
  // Checked before the layer is looked up: a layer that does not exist still raises.
  cases.push_back({"layer_set_fx", {Str("nowhere"), Real(5)}, "layer_set_fx() - second parameter should be an FX object"});
  cases.push_back({"layer_get_fx", {}, "layer_get_fx() - wrong number of arguments"});
  cases.push_back({"layer_clear_fx", {}, "layer_get_fx() - wrong number of arguments"});
  cases.push_back({"layer_enable_fx", {Str("x")}, "layer_enable_fx() - wrong number of arguments"});
  cases.push_back({"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"});
  for (Case& c : cases) EXPECT_EQ(FxError(c.name, std::move(c.args)), c.message) << c.name;
  // Layers that do not exist: the presets.
  EXPECT_EQ(FxReal("layer_fx_is_enabled", {Str("nowhere")}), 1);
  EXPECT_EQ(FxReal("layer_get_fx", {Real(987654)}), -1);
  EXPECT_EQ(FxReal("layer_set_fx", {Str("nowhere"), Obj(e)}), -1);
  // Setting an effect on a layer that was not found must not list any layer as having one.
  EXPECT_TRUE(g_RunRoom->layers.effectLayers.empty());
  GC_PopRoots(1);
}

// ---- script effects ---------------------------------------------------------------------------

std::vector<std::string> s_calls;
// Written by ProbeConstructor so the test can see which instance was passed as "other".
KvObjectBase* s_constructedWith = nullptr;
// The position in this list ties everything together: Record<I> logs kMethods[I], and the
// constructor pairs kMethods[i] with kRecorders[i]. A new method needs an entry in both arrays at
// the same index, and the constructor's loop bound of 6 raised.
constexpr const char* kMethods[] = {"step", "layer_begin", "layer_end", "room_start", "room_end", "cleanup"};

// A native method is a plain function pointer and cannot capture its name, so the index is a
// template argument. The first argument, if there is one, is appended as an integer: a call with
// layer id 7 logs "layer_begin 7", one without arguments just "step".
template <int I>
void Record(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  std::string call = kMethods[I];
  if (argc > 0) call += " " + std::to_string(RValue_ToInt32(&args[0]));
  s_calls.push_back(call);
}
constexpr BuiltinFunction kRecorders[] = {Record<0>, Record<1>, Record<2>, Record<3>, Record<4>, Record<5>};

// The constructor script: the new struct gets a recording method for every call.
RValue* ProbeConstructor(KvObjectBase* self, KvObjectBase* other, RValue* result, int, RValue**) {
  // The new struct arrives as self and is filled in place, so the result is passed back untouched.
  s_constructedWith = other;
  for (int i = 0; i < 6; ++i) self->AddObject(kMethods[i], JS_CreateNativeFunction(kRecorders[i], 1, false), MEMBER_ALL);
  return result;
}

// The layer has no effect type of its own; its name "effect_probe" selects the script
// "_effect_probe". That script has index 0, which is why the hooks below answer only for index 0
// and for the id kScriptIdBase.
TEST_F(EffectScripts, AScriptEffectGetsItsLayersStepPassesAndRoomCalls) {
  s_calls.clear();
  LayerDesc probe = InstanceLayer(7, 100, {100001});
  probe.name = "effect_probe";
  auto scripts = [](ArchiveWriter& w) { AddScpt(w, {{"_effect_probe", 0}}); };
  auto constructors = [] {
    g_ScriptObjectServices.scriptCodeName = [](int32_t i) -> const char* { return i == 0 ? "tql_Script__effect_probe" : nullptr; };
    g_ScriptObjectServices.makeMethod = [](RValue* out, int32_t id) {
      if (id != kScriptIdBase) return false;
      *out = Obj(Method_CreateCompiled(ProbeConstructor, nullptr, 0, true, nullptr));
      return true;
    };
  };
  StartRoom({ColourLayer(1, 200, kGrey), probe}, {RedAt(8, 8, 100001)}, {}, {}, scripts, constructors);
  CLayer* layer = Layer("effect_probe");
  ASSERT_NE(layer, nullptr);
  EffectInstance* e = EffectInstance_From(&layer->effect);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(s_constructedWith, EffectsManager::ScratchInstance());
  // ProbeConstructor adds no such member, so its presence shows that creating the effect put it on
  // the struct.
  RValue* dispose = EffectInstance_GetHostMember(e, "@@Dispose@@");
  ASSERT_NE(dispose, nullptr);
  EXPECT_EQ(RValue_Kind(dispose), (uint32_t)VALUE_OBJECT);
  const std::string id = std::to_string(layer->id);
  // room_start has already come during StartRoom, before any frame, and without an argument.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"room_start"}));
  s_calls.clear();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(s_calls, (std::vector<std::string>{"step", "layer_begin " + id, "layer_end " + id}));
  // The script effect draws nothing itself: the layer shows as it is.
  EXPECT_EQ(Pixel(12, 12), kRed);
  // Hidden and disabled: no step and no passes, yet the enabled flag is latched.
  s_calls.clear();
  // Hiding the layer as well shows that the enabled flag is copied for the frame even when the
  // layer is not drawn.
  layer->visible = false;
  FxReal("layer_enable_fx", {Real(layer->id), Real(0)});
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_TRUE(s_calls.empty());
  EXPECT_FALSE(layer->effectEnabledThisFrame);
  EXPECT_EQ(Pixel(12, 12), kGrey);
  // Shown and enabled again: stepped once a frame.
  layer->visible = true;
  FxReal("layer_enable_fx", {Real(layer->id), Real(1)});
  ASSERT_EQ(driver_->RunFrames(2), 2);
  EXPECT_EQ(s_calls, (std::vector<std::string>{"step", "layer_begin " + id, "layer_end " + id, "step",
                                               "layer_begin " + id, "layer_end " + id}));
  // The frame counter has already moved on when RunFrames returns, so the last step belongs to the
  // frame before it.
  EXPECT_EQ(e->lastStepped, EffectsManager::FrameCounter() - 1);
  s_calls.clear();
  Run_EndGame();
  // The exact comparison also pins that ending the game does not call the struct's cleanup method
  // by this point.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"room_end"}));
}

}  // namespace
