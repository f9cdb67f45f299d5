// Shared set-up of the layer effect tests: a layered room run frame by frame on the headless
// device with assembled filter shaders and FEDS definitions in the archive, the effect
// builtins called by name, and script effects built by a test constructor.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Files/Camera/Camera_Class.h"
#include "Files/Code/Array.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Main.h"
#include "Files/Shader/EffectBuiltins.h"
#include "Files/Shader/EffectInstance.h"
#include "Files/Code/GC.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/Files/Run/ShellFixture.h"
#include "tests/Files/Sprite/SpriteFixture.h"
#include "tests/support/TestGame.h"
#include "tools/archive/ArchiveWriter_Shaders.h"
#include "tools/shader/ShaderAssembler.h"

namespace effecttest {

using namespace kvarchive;

constexpr uint32_t kGrey = 0xFF808080u, kRed = 0xFF0000FFu, kWindow = 0xFF000000u;

// Clip-space positions through the standard matrices, colour and texture coordinate on.
inline const char* kVertexStage = R"(vs_4_0
.input POSITION 0 v0 xyz
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.output SV_Position 0 o0 xyzw
.output COLOR 0 o1 xyzw
.output TEXCOORD 0 o2 xy
.cbuffer $Globals 0 320
.var qd_Matrices 0 0 320 5 4 4 5
dcl_constantbuffer cb0[20], immediateIndexed
dcl_input v0.xyz
dcl_input v1.xyzw
dcl_input v2.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xy
dcl_temps 1
mov r0.xyz, v0.xyzx
mov r0.w, l(1.0)
dp4 o0.x, r0.xyzw, cb0[16].xyzw
dp4 o0.y, r0.xyzw, cb0[17].xyzw
dp4 o0.z, r0.xyzw, cb0[18].xyzw
dp4 o0.w, r0.xyzw, cb0[19].xyzw
mov o1.xyzw, v1.xyzw
mov o2.xy, v2.xyxx
ret
)";

inline const char* kPixelHead = R"(ps_4_0
.input SV_Position 0 v0 xyzw
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.output SV_Target 0 o0 xyzw
)";

// The source texel times the float4 parameter g_Tint.
inline std::string TintStage() {
  return std::string(kPixelHead) + R"(.cbuffer $Globals 0 16
.var g_Tint 0 0 16 3 4 1 0
.sampler gm_BaseTexture 0
dcl_constantbuffer cb0[1], immediateIndexed
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul o0.xyzw, r0.xyzw, cb0[0].xyzw
ret
)";
}

// The standard uniforms as a colour: texel size x 16 in red and green, the time in blue.
inline std::string FactsStage() {
  return std::string(kPixelHead) + R"(.cbuffer $Globals 0 16
.var qd_pSurfaceTexelSize 0 0 8 3 2 1 0
.var qd_pTime 0 8 4 3 1 1 0
dcl_constantbuffer cb0[1], immediateIndexed
dcl_output o0.xyzw
mul o0.xy, cb0[0].xyxx, l(16.0, 16.0, 0.0, 0.0)
mov o0.z, cb0[0].z
mov o0.w, l(1.0)
ret
)";
}

// A sampler parameter's facts as a colour: its sprite's width / 64 in red, its texel height x 4
// in green (the sampler itself is declared so that the parameter finds its stage).
inline std::string SamplerFactsStage() {
  return std::string(kPixelHead) + R"(.cbuffer $Globals 0 16
.var g_PatternDimensions 0 0 8 3 2 1 0
.var g_PatternTexelSize 0 8 8 3 2 1 0
.sampler g_Pattern 1
dcl_constantbuffer cb0[1], immediateIndexed
dcl_sampler s1, mode_default
dcl_resource_texture2d (float,float,float,float) t1
dcl_output o0.xyzw
mul o0.x, cb0[0].x, l(0.015625)
mul o0.y, cb0[0].w, l(4.0)
mov o0.z, l(0.0)
mov o0.w, l(1.0)
ret
)";
}

inline std::vector<uint8_t> Stage(const std::string& text) {
  ShaderStageDesc stage;
  std::string error;
  EXPECT_TRUE(kvshader::Assemble(text, &stage, &error)) << error;
  return ShaderStageBlob(stage);
}

inline ShdrDesc Shader(const std::string& name, const std::string& pixel) {
  ShdrDesc d;
  d.name = name;
  d.kind = 1;
  d.vertex = Stage(kVertexStage);
  d.pixel = Stage(pixel);
  return d;
}

inline const char* kTintJson =
    R"({"name":"_filter_tint","displayname":"Tint","type":"filter","parameters":[)"
    R"({"name":"g_Tint","type":"float","elements":4,"defaults":[0.5,1.0,0.25,1.0]}]})";

inline RValue Real(double d) {
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetReal(&v, d);
  return v;
}
inline RValue Str(const char* s) {
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetString(&v, s);
  return v;
}
inline RValue Obj(KvObjectBase* o) {
  RValue v;
  RValue_InitUnset(&v);
  v.kind = VALUE_OBJECT;
  v.flags = 0;
  v.pObj = o;
  return v;
}

// A builtin's result, owned by the caller's holder until freed.
struct Held {
  RValue v{};
  Held() { RValue_InitUnset(&v); }
  ~Held() { RValue_FreeAny(&v); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  double Real() const { return RValue_Kind(&v) == VALUE_REAL || RValue_Kind(&v) == VALUE_BOOL ? v.val : -12345; }
};

inline BuiltinFunction Body(const char* name) {
  BuiltinBodies b = Effect_Bodies();
  for (size_t i = 0; i < b.count; ++i)
    if (std::string(b.rows[i].name) == name) return b.rows[i].function;
  ADD_FAILURE() << "no body " << name;
  return nullptr;
}

// Calls an effect builtin; the arguments are freed, the result lands in *out.
inline void Fx(const char* name, std::vector<RValue> args, Held* out) {
  BuiltinFunction f = Body(name);
  if (f) f(out->v, nullptr, nullptr, static_cast<int>(args.size()), args.data());
  for (RValue& a : args) RValue_FreeAny(&a);
}
inline double FxReal(const char* name, std::vector<RValue> args) {
  Held h;
  Fx(name, std::move(args), &h);
  return h.Real();
}
inline std::string FxError(const char* name, std::vector<RValue> args) {
  TestGameErrorCapture capture;
  try {
    Held h;
    Fx(name, std::move(args), &h);
  } catch (const TestGameError& e) {
    return e.message;
  }
  return "";
}

class EffectTest : public spritetest::SpriteTest {
 protected:
  void SetUp() override {}
  void TearDown() override {
    if (g_RunRoom) Run_EndGame();
    EffectsManager::Reset();
    EffectInstance_SetClock(nullptr);
    Run_FreeGame();
    driver_.reset();
    g_FrameHooks = FrameHooks{};
    Instance_SetSpriteSource(nullptr);
    Instance_SetSpriteCollider(SpriteCollider{});
    if (g_ApplicationSurface >= 0) GR_Surface_Free(g_ApplicationSurface, true);
    g_ApplicationSurface = kNoApplicationSurface;
    GR_EndFrame(false);
    SpriteTest::TearDown();
  }

  // A 64 x 48 room seen whole in a 64 x 48 window: the layers given, obj_red (a 16 x 16 red
  // square with origin 0) at the instance positions, the shaders and FEDS definitions.
  void StartRoom(std::vector<LayerDesc> layers, std::vector<RoomInstanceDesc> instances,
                 std::vector<ShdrDesc> shaders, std::vector<EffectDefDesc> definitions,
                 const std::function<void(ArchiveWriter&)>& extra = nullptr,
                 const std::function<void()>& beforeStart = nullptr) {
    Start(64, 48);
    Run_FreeGame();
    EffectsManager::Reset();
    g_ArchiveMajorVersion = 2;
    auto more = [&](ArchiveWriter& w) {
      ObjtDesc red;
      red.name = "obj_red";
      red.spriteWord = 0;
      AddObjt(w, {red});
      RoomDesc r;
      r.name = "rm";
      r.width = 64;
      r.height = 48;
      r.recordVersion = 2;
      r.showColour = false;
      r.instances = instances;
      r.layers = layers;
      AddRoom(w, {r});
      if (!shaders.empty()) AddShdr(w, shaders);
      if (!definitions.empty()) AddFeds(w, definitions);
      if (extra) extra(w);
    };
    ASSERT_TRUE(LoadSprites({spritetest::SpriteOf("spr_red", {spritetest::Solid(16, 16, kRed)})}, 2, more).ok);
    // Effect hosts keep their parameters as members by name, and globals may define effects.
    if (!Variable_NameTablesExist()) Variable_InitNameTables(64, 64);
    if (!Variable_Global_Object()) {
      KvObjectBase* global = Variable_Global_CreateObject(64, 64);
      GC_InitRoots(global);
      ScriptObject_SetGlobal(global);
    }
    if (beforeStart) beforeStart();
    Sprite_InstallInstanceSeams();
    GR_Window_SetColour(kWindow & 0xFFFFFFu);
    g_Draw = DrawState{};
    Object_InheritEvents();
    Room_SetOrder({0});
    g_FrameHooks.startFrame = [] {
      if (GR_StartFrame()) GR_D3D_Clear(GR_Window_GetColour() | 0xFF000000u, 1.0f, 7);
    };
    g_FrameHooks.endFrame = [](bool) { VertexBuilder_Flush(); };
    Draw_Install();
    driver_ = std::make_unique<FrameDriver>();
    driver_->Start();
    ASSERT_NE(g_RunRoom, nullptr);
  }

  static LayerDesc ColourLayer(int id, int depth, uint32_t colour) {
    LayerDesc l;
    l.name = "Colour" + std::to_string(id);
    l.id = id;
    l.kind = 1;
    l.depth = depth;
    l.background.sprite = -1;
    l.background.colour = colour;
    return l;
  }
  static LayerDesc InstanceLayer(int id, int depth, std::vector<int32_t> instances) {
    LayerDesc l;
    l.name = "Instances" + std::to_string(id);
    l.id = id;
    l.kind = 2;
    l.depth = depth;
    l.instances = std::move(instances);
    return l;
  }
  static RoomInstanceDesc RedAt(int x, int y, int id) {
    RoomInstanceDesc d;
    d.x = x;
    d.y = y;
    d.object = 0;
    d.id = id;
    return d;
  }
  CLayer* Layer(const char* name) { return Layer_FindByName(g_RunRoom, name); }

  std::unique_ptr<FrameDriver> driver_;
};

}  // namespace effecttest
