// Gamepads over SDL2 itself, with SDL's virtual devices: a virtual game controller lands in
// a controller slot, a virtual joystick SDL cannot map in the pool; arrival and removal
// reach the input layer through the message pump as a device change.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Files/Code/Function_Table.h"
#include "Files/IO/Gamepad_Builtins.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Paths.h"
#include "Host/Window/Host_Messages.h"
#include "Win32/Win32_Window.h"
#include "tests/Files/Function/BuiltinTestSupport.h"
#include "tests/Files/IO/Input/GamepadTestSupport.h"

namespace {
using bt::Call;
using padtest::TakeEvents;
using Events = std::vector<padtest::PadEvent>;
namespace fs = std::filesystem;

// Drives the input layer with virtual SDL devices and checks what the gamepad builtins report
// after each frame. The fixture points the save area at a temporary folder, and Start then
// registers the builtins, reads the mapping database and creates the joystick pool. Frame pumps
// the messages before it updates the input, so device changes and new values are in place when the
// pads are read. Attach and Detach keep a list of open joysticks for TearDown to close. Rumble
// records what a device was last told, and the last test counts device updates through the message
// pump alone.
struct Rumble {
  int calls = 0;
  Uint16 low = 0, high = 0;
};

// SDL calls this for the virtual device with the user pointer from its description; returning 0
// reports success.
int SDLCALL RecordRumble(void* user, Uint16 low, Uint16 high) {
  auto* r = static_cast<Rumble*>(user);
  ++r->calls;
  r->low = low;
  r->high = high;
  return 0;
}

// A device's index shifts when others come or go, while its instance ID stays the same, so the
// index is looked up just before it is used. An ID that is no longer present gives -1.
int DeviceIndexOf(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  return -1;
}

class GamepadSdlTest : public bt::BuiltinTest {
 protected:
  fs::path root;

  // The message layer and SDL's controller subsystem must be running before a test attaches a
  // device. Start is left to the tests, because some need a device or a database file in place
  // first.
  void SetUp() override {
    bt::BuiltinTest::SetUp();
    ASSERT_TRUE(Host_Messages_Init());
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    g_Archive.header.featureMask = ~0ull;
    g_CommandLine.noDirectInput = false;
    g_Run = RunState{};
    g_Run.running = true;
    root = fs::temp_directory_path() / ("kv_pads_" + std::to_string(getpid()));
    fs::create_directories(root / "padgame");
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    g_Archive.header.gameName = "padgame";
    ResetShellPaths();
    IO_Clear();
  }
  // The input layer lets go first, then the test's own handles are closed and the devices
  // detached. Detaching index 0 moves the rest down, so the loop stays at 0. The flush keeps
  // leftover arrival and removal events from reaching the next test.
  void TearDown() override {
    Gamepad_Shutdown();
    for (SDL_Joystick* j : opened_) SDL_JoystickClose(j);
    while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0)) SDL_JoystickDetachVirtual(0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    AsyncRequests_FreeAll();
    Mapping_ClearDatabase();
    Function_FreeTable();
    fs::remove_all(root);
    unsetenv("XDG_DATA_HOME");
    g_Archive.header.gameName.clear();
    ResetShellPaths();
    bt::BuiltinTest::TearDown();
  }
  // Registration (the database read) and the window's creation, as start-up runs them.
  void Start() {
    // The table is emptied first because Gamepad_Init registers the builtins into it again. A
    // database file has to be written before this point to be read.
    Function_FreeTable();
    Gamepad_Init();
    DirectInput_CreatePadPool();
    DirectInput_Init();
  }
  void Frame() {
    Win32_ProcessMessages();
    IO_Update();
  }
  // The setters for virtual buttons, axes and hats take an open joystick, so the test opens its
  // own handle beside the one the input layer may hold.
  SDL_Joystick* Attach(const SDL_VirtualJoystickDesc& desc) {
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    opened_.push_back(j);
    return j;
  }
  // The index is found while the handle is still valid, since closing it ends its use. Taking it
  // off the list keeps TearDown from closing it a second time.
  void Detach(SDL_Joystick* j) {
    const int index = DeviceIndexOf(SDL_JoystickInstanceID(j));
    SDL_JoystickClose(j);
    opened_.erase(std::find(opened_.begin(), opened_.end(), j));
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  }
  static double Num(const char* name, std::vector<bt::V> args) { return Call(name, std::move(args)).Real(); }

  std::vector<SDL_Joystick*> opened_;
};

// The game controller type lets SDL supply a mapping for the device, which is what brings it into
// a controller slot instead of the pool.
SDL_VirtualJoystickDesc ControllerDesc(Rumble* rumble) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.name = "Virtual Controller";
  d.userdata = rumble;
  d.Rumble = RecordRumble;
  return d;
}

TEST_F(GamepadSdlTest, VirtualControllerLandsInSlotZeroAndIsReadFrameByFrame) {
  Start();
  EXPECT_EQ(Num("gamepad_is_supported", {}), 1);
  Rumble rumble;
  SDL_Joystick* j = Attach(ControllerDesc(&rumble));
  // The device came after Start, so it can only be found through the device change that this
  // frame's pump delivers.
  Frame();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad discovered", 0}}));
  EXPECT_EQ(Num("gamepad_is_connected", {0}), 1);
  EXPECT_EQ(Call("gamepad_get_description", {0}).Text(), "Virtual Controller");
  EXPECT_EQ(Call("gamepad_get_guid", {0}).Text(), "none");

  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, -32768);   // pushed up
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  Frame();
  EXPECT_EQ(Num("gamepad_button_check_pressed", {0, 0x8001}), 1);
  EXPECT_NEAR(Num("gamepad_axis_value", {0, 0x8012}), -1.0, 1e-3);
  // A full pull arrives as the byte 255 and is divided by 256, so it reads 0.99609375 and not 1.
  EXPECT_NEAR(Num("gamepad_button_value", {0, 0x8008}), 255 / 256.0, 1e-6);
  Frame();
  EXPECT_EQ(Num("gamepad_button_check_pressed", {0, 0x8001}), 0);
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x8001}), 1);

  // Strengths are limited to 0..1: 2 becomes 1, sent as 65535, and -1 becomes 0.
  Call("gamepad_set_vibration", {0, 2, -1});
  Frame();
  EXPECT_EQ(rumble.calls, 1);
  EXPECT_EQ(rumble.low, 65535);
  EXPECT_EQ(rumble.high, 0);
  Frame();
  EXPECT_EQ(rumble.calls, 1);   // sent again only when it changes

  Detach(j);
  Frame();
  EXPECT_EQ(Num("gamepad_is_connected", {0}), 0);
  SDL_Joystick* again = Attach(ControllerDesc(&rumble));
  Frame();
  // The events were not taken after the removal, so both arrive together, and the new device gets
  // the freed slot 0.
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad lost", 0}, {"gamepad discovered", 0}}));
  EXPECT_EQ(Num("gamepad_is_connected", {0}), 1);
  (void)again;
}

// SDL has no mapping for a flight stick with these IDs, so it goes to the pool, whose first pad is
// 4. The vendor and product numbers become part of the GUID that a database line can name.
SDL_VirtualJoystickDesc StickDesc() {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
  d.naxes = 3;
  d.nbuttons = 10;
  d.nhats = 1;
  d.vendor_id = 0x1234;
  d.product_id = 0x5678;
  d.name = "Generic Stick";
  return d;
}

TEST_F(GamepadSdlTest, VirtualJoystickLandsInThePoolWithItsOwnCountsAndHats) {
  SDL_Joystick* j = Attach(StickDesc());
  Start();
  Frame();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad discovered", 4}}));
  EXPECT_EQ(Num("gamepad_is_connected", {0}), 0);
  EXPECT_EQ(Call("gamepad_get_description", {4}).Text(), "Generic Stick");
  EXPECT_EQ(Num("gamepad_button_count", {4}), 10);
  EXPECT_EQ(Num("gamepad_axis_count", {4}), 3);
  EXPECT_EQ(Num("gamepad_hat_count", {4}), 1);
  // 32 hex digits and the terminator.
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), guid, sizeof guid);
  EXPECT_EQ(Call("gamepad_get_guid", {4}).Text(), guid);
  // The value is a set of bits, up 1, right 2, down 4 and left 8, so left and up together give 9.
  struct Case {
    Uint8 hat;
    double expect;
  } cases[] = {{SDL_HAT_RIGHT, 2}, {SDL_HAT_LEFTUP, 9}, {SDL_HAT_CENTERED, 0}, {SDL_HAT_DOWN, 4}};
  for (const Case& c : cases) {
    SDL_JoystickSetVirtualHat(j, 0, c.hat);
    Frame();
    EXPECT_EQ(Num("gamepad_hat_value", {4, 0}), c.expect) << int(c.hat);
  }
  // -16384 / 32768 is exactly -0.5, so no tolerance is needed.
  SDL_JoystickSetVirtualAxis(j, 2, -16384);
  SDL_JoystickSetVirtualButton(j, 3, 1);
  Frame();
  EXPECT_EQ(Num("gamepad_axis_value", {4, 2}), -0.5);
  EXPECT_EQ(Num("gamepad_button_check_pressed", {4, 0x8004}), 1);
  Detach(j);
  Frame();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad lost", 4}}));
}

TEST_F(GamepadSdlTest, VirtualJoystickWithADatabaseLineTakesTheStandardLayout) {
  // Attached before Start, because its GUID goes into the file that Start reads.
  SDL_Joystick* j = Attach(StickDesc());
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), guid, sizeof guid);
  std::ofstream(root / "padgame" / "gamecontrollerdb.txt")
      << "# test pads\n"
      << guid << ",Mapped Stick,a:b0,b:b1,back:b2,guide:b3,start:b4,leftx:a0,lefty:a1,dpup:h0.1,platform:Linux,\n";
  Start();
  Frame();
  EXPECT_EQ(Call("gamepad_get_description", {4}).Text(), "Mapped Stick");
  // The line uses b0 to b4 of ten buttons and a0 and a1 of three axes. What is left over follows
  // the 17 standard buttons and 4 standard axes, so device button 5 is number 17 and device axis 2
  // is number 4.
  EXPECT_EQ(Num("gamepad_button_count", {4}), 17 + 5);   // device buttons 5..9 unmapped
  EXPECT_EQ(Num("gamepad_axis_count", {4}), 4 + 1);
  EXPECT_EQ(Num("gamepad_hat_count", {4}), 0);
  SDL_JoystickSetVirtualButton(j, 3, 1);   // guide
  SDL_JoystickSetVirtualButton(j, 2, 1);   // back
  SDL_JoystickSetVirtualButton(j, 7, 1);
  SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_UP);
  Frame();
  EXPECT_EQ(Num("gamepad_button_check", {4, 0x8009}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {4, 16}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {4, 0x800A}), 0);   // start
  EXPECT_EQ(Num("gamepad_button_check", {4, 0x800D}), 1);   // d-pad up from the hat
  EXPECT_EQ(Num("gamepad_button_check", {4, 17 + 2}), 1);   // device button 7
}

// SDL calls a virtual device's Update each time it brings that joystick up to date, so the count
// shows how often this happened.
void SDLCALL CountUpdate(void* user) { ++*static_cast<int*>(user); }
int64_t IgnoreMessage(uint32_t, uint64_t, int64_t) { return 0; }

// The message pump brings the open joysticks up to date itself, once a pump however many
// events it finds, and SDL's own update in the pump no longer runs beside it; unless the user
// set SDL's hint: then SDL's own update is left alone and the pump adds none.
TEST_F(GamepadSdlTest, EveryPumpBringsOpenJoysticksUpToDateOnce) {
  struct Case {
    const char* what;
    bool userHint;
    int events;
    int updates;
  } cases[] = {
      {"no event", false, 0, 1},
      {"one event", false, 1, 1},
      {"three events", false, 3, 1},
      {"the user's hint, no event", true, 0, 1},
      {"the user's hint, two events", true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A pump decides on the hint once after the start of the messages: start them again.
    Host_Messages_Shutdown();
    // Override priority keeps a setting of lower priority from replacing the user's value.
    if (c.userHint) SDL_SetHintWithPriority(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "1", SDL_HINT_OVERRIDE);
    ASSERT_TRUE(Host_Messages_Init());
    int updates = 0;
    SDL_VirtualJoystickDesc d = StickDesc();
    d.userdata = &updates;
    d.Update = CountUpdate;
    SDL_Joystick* j = Attach(d);
    for (int pump = 0; pump < 3; ++pump) {
      // Attaching a device queues events of its own; they are dropped so that the pump meets just
      // the number the case asks for.
      SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
      for (int i = 0; i < c.events; ++i) {
        SDL_Event e{};
        e.type = SDL_USEREVENT;
        SDL_PushEvent(&e);
      }
      // Reset last, so that updates made while attaching or by the previous pump are not counted.
      updates = 0;
      EXPECT_TRUE(Host_Messages_Pump(IgnoreMessage));
      EXPECT_EQ(updates, c.updates) << "pump " << pump;
    }
    // The device holds a pointer to this round's counter and has to be gone before the round ends.
    Detach(j);
    Host_Messages_Shutdown();
    EXPECT_TRUE(SDL_GetHintBoolean(SDL_HINT_AUTO_UPDATE_JOYSTICKS, SDL_TRUE)) << "SDL's default is back";
    // Removes the user's value so that the next case starts without one.
    SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS);
    ASSERT_TRUE(Host_Messages_Init());
  }
}
}  // namespace
