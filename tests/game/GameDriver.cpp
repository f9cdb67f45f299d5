/*
 * Runs the whole game inside the test process and hands control to the test after every frame. Run
 * sets up fake pads, a private save folder and a headless environment, installs AfterFrame as the
 * engine's frame hook and enters WinMain, which returns when the game ends. The hook and Run share
 * the statics below, so only one run can be active at a time. The lookups, builtin calls and pixel
 * reads go straight to the engine's live state, so their answers depend on when they are called.
 */
#include "tests/game/GameDriver.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/IO/IO_Main.h"
#include "Platform/MemoryManager.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Names.h"
#include "Win32/WinMain.h"
#include "game/Game.h"

namespace gametest {

namespace {
std::function<bool(int)> s_each;
int s_frame = 0, s_maxFrames = 0;
bool s_ending = false;
FakeControllers s_pads;
FakeJoysticks s_joysticks;

// The test's function is asked first, so it also sees the last allowed frame: with a limit of 10
// it gets 1 to 10. Since the end takes effect a frame later, the hook runs again after asking for
// it; s_ending keeps the test from being called then.
void AfterFrame() {
  ++s_frame;
  if (s_ending) return;
  if (!s_each(s_frame) || s_frame >= s_maxFrames) {
    s_ending = true;
    Command_GameEnd(0);
  }
}

// An environment variable set for the run and put back after it.
struct EnvSet {
  // `had` tells an unset variable from an empty one. The old value is copied because setenv may
  // invalidate what getenv returned.
  std::string name, old;
  bool had;
  EnvSet(const char* n, const char* value) : name(n), had(getenv(n) != nullptr) {
    if (had) old = getenv(n);
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~EnvSet() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

RValue Real(double v) {
  RValue r{};
  r.val = v;
  r.kind = VALUE_REAL;
  return r;
}
}  // namespace

int GameDriver::Run(const std::function<bool(int)>& each, int maxFrames, std::string* output) {
  namespace fs = std::filesystem;
  // The random suffix keeps test processes running side by side out of each other's saves.
  const fs::path saves = fs::temp_directory_path() / ("kv_game_" + std::to_string(std::random_device{}()));
  fs::create_directories(saves);
  s_each = each;
  s_frame = 0;
  s_maxFrames = maxFrames;
  s_ending = false;
  // Fresh fakes, so that buttons or pads left from an earlier run don't carry over.
  s_pads = FakeControllers{};
  s_joysticks = FakeJoysticks{};
  Host_Gamepad_SetBackends(&s_pads, &s_joysticks);
  g_RunAfterFrame = AfterFrame;
  int code = 0;
  {
    // A null value unsets the variable for the run. The enclosing block puts all four back before
    // Run returns.
    EnvSet display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), headless("KV_HEADLESS", "1");
    EnvSet data("XDG_DATA_HOME", saves.string().c_str());
    FrameDriver clock;
    // argv needs writable characters, hence strings rather than literals; the closing null isn't
    // counted in the 4.
    std::string a0 = "runner", a1 = "-game", a2 = KV_GAME_ARCHIVE, a3 = "-noerrors";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    if (output) {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
    }
    code = WinMain(4, argv, Game_Descriptor());
    if (output) *output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  }
  // s_each still refers to the test's locals after the run, so the hook must not fire again.
  g_RunAfterFrame = nullptr;
  Host_Gamepad_SetBackends(nullptr, nullptr);
  std::error_code ec;
  // The error_code form doesn't throw, so a failed clean-up can't fail the test.
  fs::remove_all(saves, ec);
  return code;
}

void GameDriver::KeyDown(int vk) { IO_OnKeyDown(vk, 0, false); }
void GameDriver::KeyUp(int vk) { IO_OnKeyUp(vk, 0); }
FakeControllers& GameDriver::Pads() { return s_pads; }
int GameDriver::Room() { return g_RunRoomIndex; }

int GameDriver::FirstInstance(int object) {
  // Own and descendants' instances, in the order they were made.
  const CObject* o = Object_FindByIndex(object);
  for (const InstanceListNode* n = o ? o->recursive.First() : nullptr; n; n = n->next)
    if (n->value) return n->value->id;
  return -1;
}

CInstance* GameDriver::Instance(int id) { return Instance_FindById(id); }

bool GameDriver::Variable(int instanceId, const char* name, RValue* out) {
  CInstance* inst = Instance_FindById(instanceId);
  if (!inst) return false;
  const int32_t id = Variable_FindName(inst, name);
  // An unknown name gives a negative id, and `out` is then left untouched.
  return id >= 0 && Variable_GetValue(inst, id, ARRAY_INDEX_NO_INDEX, out, false, false);
}

bool GameDriver::Global(const char* name, RValue* out) {
  KvObjectBase* global = GC_GetGlobalObject();
  const int32_t id = global ? Variable_FindName(global, name) : -1;
  return id >= 0 && Variable_GetValue(global, id, ARRAY_INDEX_NO_INDEX, out, false, false);
}

double GameDriver::Call(const char* name, const std::vector<double>& args) {
  return CallArgs(name, std::vector<Arg>(args.begin(), args.end()));
}

double GameDriver::CallArgs(const char* name, const std::vector<Arg>& args) {
  int index = -1;
  // An unknown function gives -1, which a caller can't tell from a real result of -1.
  if (!Function_Find(name, &index)) return -1;
  std::vector<RValue> values(args.size(), RValue{});
  for (size_t i = 0; i < args.size(); ++i) {
    if (const double* d = std::get_if<double>(&args[i])) values[i] = Real(*d);
    else RValue_SetString(&values[i], std::get<std::string>(args[i]).c_str());
  }
  // Pointers are taken only once `values` has its final size; growing it later would leave them
  // dangling.
  std::vector<RValue*> argp;
  for (RValue& v : values) argp.push_back(&v);
  RValue r{};
  Function_CallBuiltin(nullptr, nullptr, &r, static_cast<int>(argp.size()), index, argp.data());
  const double result = RValue_IsNumberKind(r.kind) ? RValue_AsReal(&r) : 0;   // a builtin of no result: 0
  RValue_Free(&r);
  for (RValue& v : values) RValue_Free(&v);
  return result;
}

uint32_t GameDriver::Pixel(int x, int y) {
  // The view (320 x 240) is presented twice its size on the 640 x 480 back buffer.
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  uint8_t* p = back ? GR_D3D_ReadTexturePixels(back, 2 * x, 2 * y, 1, 1) : nullptr;
  if (!p) return 0;
  // Red is the lowest byte: 255, 0, 0, 255 gives 0xFF0000FF. Alpha is cast first because shifting
  // 255 by 24 doesn't fit a signed int.
  const uint32_t c = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  MemFree(p);
  return c;
}

}  // namespace gametest
