// Gamepads over the headless back ends: the controller slots and the joystick pool driven
// frame by frame, the value queries through the builtins, mappings on pool devices, and the
// connection events.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Code/Function_Table.h"
#include "Files/IO/Gamepad_Builtins.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Load.h"
#include "Host/Gamepad/Host_GamepadFake.h"
#include "tests/Files/Function/BuiltinTestSupport.h"
#include "tests/Files/IO/Input/GamepadTestSupport.h"

namespace {
using bt::Call;
using bt::RaisedBy;
using padtest::PadEvent;
using padtest::TakeEvents;
using Events = std::vector<PadEvent>;

// Plugs fake controllers and joysticks into the gamepad layer and checks, through the script
// builtins, what each pad reports. Fakes are changed directly, a Gamepad_Update then stands for
// one frame, and the builtins read the result, so a change shows only after the next update. Pads
// 0 to 3 are controller slots and 4 onwards the joystick pool. XInput_RefreshDevices and
// DirectInput_RefreshDevices stand for a device change in the one and the other. Connection events
// collect until TakeEvents reads them.
class GamepadTest : public bt::BuiltinTest {
 protected:
  FakeControllers controllers;
  FakeJoysticks joysticks;

  // The fakes are installed before Gamepad_Init, so nothing asks a real device. Start is left to
  // each test, which first plugs in devices or changes settings that matter at start-up.
  // TakeEvents at the end leaves the event list empty for the first check.
  void SetUp() override {
    bt::BuiltinTest::SetUp();
    Host_Gamepad_SetBackends(&controllers, &joysticks);
    g_Archive.header.featureMask = ~0ull;
    g_CommandLine.noDirectInput = false;
    Function_FreeTable();
    Gamepad_Init();
    TakeEvents();
  }
  // The fakes are members of the fixture, so the pads are shut down while these still exist, and
  // only then are the back ends taken away.
  void TearDown() override {
    Gamepad_Shutdown();
    Host_Gamepad_SetBackends(nullptr, nullptr);
    AsyncRequests_FreeAll();
    Mapping_ClearDatabase();
    Function_FreeTable();
    g_CommandLine.noDirectInput = false;
    bt::BuiltinTest::TearDown();
  }
  // What the window's creation does.
  void Start() {
    // The pool has to exist before DirectInput_Init can put joysticks into it.
    DirectInput_CreatePadPool();
    DirectInput_Init();
  }
  static double Num(const char* name, std::vector<bt::V> args) { return Call(name, std::move(args)).Real(); }
};

TEST_F(GamepadTest, ControllerSlotReadsButtonsTriggersAndSticksFrameByFrame) {
  controllers.pads[0].present = true;
  controllers.pads[0].name = "Virtual Pad";
  Start();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad discovered", 0}}));
  // Four controller slots and eight pool pads, counted whether or not a device is connected.
  EXPECT_EQ(Num("gamepad_get_device_count", {}), 12);
  EXPECT_EQ(Num("gamepad_is_connected", {0}), 1);
  EXPECT_EQ(Num("gamepad_is_connected", {1}), 0);
  EXPECT_EQ(Call("gamepad_get_description", {0}).Text(), "Virtual Pad");
  EXPECT_EQ(Num("gamepad_button_count", {0}), 16);
  EXPECT_EQ(Num("gamepad_axis_count", {0}), 4);
  EXPECT_EQ(Num("gamepad_button_count", {1}), 0);   // not connected

  controllers.pads[0].state.buttons = kPadA | kPadStart;
  controllers.pads[0].state.thumbLY = 32767;   // pushed up
  controllers.pads[0].state.leftTrigger = 154;
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_check_pressed", {0, 0x8001}), 1);
  // Named buttons such as 0x8001 are turned into the slot's own numbers: A is 12, start 4 and the
  // left trigger 10. Either form reads the same button.
  EXPECT_EQ(Num("gamepad_button_check", {0, 12}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x800A}), 1);   // start is button 4
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x8009}), 0);
  EXPECT_NEAR(Num("gamepad_axis_value", {0, 0x8012}), -1.0, 1e-4);   // up reads negative
  // The raw axis number gives the device's own sign, where up is positive; only the named axis
  // above turns it round.
  EXPECT_NEAR(Num("gamepad_axis_value", {0, 1}), 1.0, 1e-4);
  EXPECT_NEAR(Num("gamepad_button_value", {0, 10}), 154 / 256.0, 1e-6);
  // The state is unchanged, so the button stays down but no longer counts as pressed: that lasts
  // for the one frame in which it changes.
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_check_pressed", {0, 0x8001}), 0);
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x8001}), 1);
  controllers.pads[0].state.buttons = 0;
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_check_released", {0, 0x8001}), 1);
  EXPECT_EQ(Call("gamepad_get_guid", {0}).Text(), "none");
  EXPECT_EQ(Call("gamepad_get_mapping", {0}).Text(), "no mapping");
  // The text queries answer a bad index with a message instead of raising an error; 12 is the
  // first index past the end.
  EXPECT_EQ(Call("gamepad_get_mapping", {-1}).Text(), "device index out of range");
  EXPECT_EQ(Call("gamepad_get_guid", {12}).Text(), "device index out of range");

  // Unplugged, then found again by a device change: the same slot.
  controllers.pads[0].present = false;
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_is_connected", {0}), 0);
  EXPECT_EQ(Call("gamepad_get_description", {0}).Text(), "");
  controllers.pads[0].present = true;
  controllers.pads[0].name = "";
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_is_connected", {0}), 0);   // only a device change finds it
  XInput_RefreshDevices();
  // A controller with an empty name gets a general description.
  EXPECT_EQ(Call("gamepad_get_description", {0}).Text(), "XInput STANDARD GAMEPAD");
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad lost", 0}, {"gamepad discovered", 0}}));
  // Posts an arrival again for each connected pad, even if it was reported before.
  Gamepad_PostConnectedEvents();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad discovered", 0}}));
}

// The poll brings the back end up to date only when it then reads something from it: a
// connected controller or an open joystick. With neither, frames leave it alone (arrivals come
// as device changes), and a controller found by a device change is read fresh at once.
TEST_F(GamepadTest, PollUpdatesTheBackEndOnlyWhileSomethingIsRead) {
  Start();
  // Runs the given number of frames and returns how many back end updates they caused.
  const auto updatesOver = [&](int frames) {
    const int before = controllers.updates;
    for (int i = 0; i < frames; ++i) Gamepad_Update();
    return controllers.updates - before;
  };
  EXPECT_EQ(updatesOver(3), 0) << "nothing connected";
  controllers.pads[2].present = true;
  controllers.pads[2].state.buttons = kPadX;
  EXPECT_EQ(updatesOver(1), 0) << "plugged in, not yet found";
  XInput_RefreshDevices();
  EXPECT_EQ(updatesOver(2), 2) << "a connected controller";
  EXPECT_EQ(Num("gamepad_button_check", {2, 0x8003}), 1);
  controllers.pads[2].present = false;
  // The slot still counts as connected when this frame begins, so there is one last update, whose
  // read finds the controller gone.
  EXPECT_EQ(updatesOver(1), 1) << "the poll that finds it gone";
  EXPECT_EQ(Num("gamepad_is_connected", {2}), 0);
  EXPECT_EQ(updatesOver(2), 0) << "gone";
  joysticks.Add(9, "Stick", 4, 2, 0);
  DirectInput_RefreshDevices();
  // The same counter serves the joysticks: an open one is enough to cause one update a frame with
  // no controller present.
  EXPECT_EQ(updatesOver(2), 2) << "an open joystick";
}

TEST_F(GamepadTest, DeadZoneThresholdAndHalfAxes) {
  controllers.pads[0].present = true;
  Start();
  auto& s = controllers.pads[0].state;
  // Beyond the dead zone the rest of the range is stretched back to 0..1: 16384 is about 0.5, and
  // (0.5 - 0.25) / (1 - 0.25) is 1/3. 6554 is about 0.2, inside the zone, and reads 0. A dead zone
  // of 1 would divide by zero, so only a full deflection counts there: 32440, about 0.99, gives 0
  // and -32768 gives -1.
  struct Case {
    int16_t lx;
    double deadZone;
    double expect;
  } cases[] = {{16384, 0.25, 1.0 / 3}, {6554, 0.25, 0}, {-16384, 0.25, -1.0 / 3}, {16384, 0, 0.5},
               {32440, 1, 0},         {-32768, 1, -1}, {0, 1, 0}};
  for (const Case& c : cases) {
    s.thumbLX = c.lx;
    Gamepad_Update();
    // Set after the frame was read and still in effect below: the dead zone is applied when a
    // value is asked for, not when it is polled.
    Call("gamepad_set_axis_deadzone", {0, c.deadZone});
    EXPECT_NEAR(Num("gamepad_axis_value", {0, 0x8011}), c.expect, 1e-4) << c.lx << " dz " << c.deadZone;
  }
  // A trigger crossing the threshold between two frames is pressed.
  Call("gamepad_set_axis_deadzone", {0, 0});
  // With the default threshold of 0.5, 102 / 256 is about 0.4 and not down, while 154 / 256 is
  // about 0.6 and down.
  s.leftTrigger = 102;   // 0.4
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x8007}), 0);
  s.leftTrigger = 154;   // 0.6
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_check_pressed", {0, 0x8007}), 1);
  Call("gamepad_set_button_threshold", {0, 0.7});
  // No frame has passed since the threshold rose to 0.7, yet 0.6 no longer counts: the comparison
  // is made at each query.
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x8007}), 0);
  Call("gamepad_set_button_threshold", {0, 0.5});
  // The negative half of axis 1 read as a button.
  Call("gamepad_set_axis_deadzone", {0, 0.2});
  // 0x1000 marks an axis read as a button, 0x2000 picks its negative half and the low bits hold
  // the axis number.
  const int half = 0x1000 | 0x2000 | 1;
  s.thumbLY = -22938;   // -0.7
  Gamepad_Update();
  // A half axis is not stretched by the dead zone: the value is 0.7 and not (0.7 - 0.2) / 0.8 =
  // 0.625. The zone only turns small values into 0.
  EXPECT_NEAR(Num("gamepad_button_value", {0, half}), 0.7, 1e-4);
  EXPECT_EQ(Num("gamepad_button_check", {0, half}), 1);
  EXPECT_EQ(Num("gamepad_button_check_pressed", {0, half}), 1);
  EXPECT_EQ(Num("gamepad_button_check", {0, 0x1000 | 1}), 0);   // the positive half
  s.thumbLY = -3277;   // -0.1, inside the dead zone
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_value", {0, half}), 0);
  // The last frame had 0.7, above the threshold, and this one has 0, so the change counts as a
  // release.
  EXPECT_EQ(Num("gamepad_button_check_released", {0, half}), 1);
  EXPECT_EQ(Num("gamepad_axis_value", {0, 0x1000 | 12}), 0);   // a button read as an axis
}

TEST_F(GamepadTest, SettingsRangesVibrationAndInvalidDevices) {
  controllers.pads[0].present = true;
  Start();
  Call("gamepad_set_axis_deadzone", {0, 0.25});
  // A value outside 0..1 raises an error and leaves the earlier setting in place, as the next line
  // shows.
  EXPECT_EQ(RaisedBy("gamepad_set_axis_deadzone", {0, 1.5}), "Axis dead zone is outside the accepted range");
  EXPECT_EQ(Num("gamepad_get_axis_deadzone", {0}), 0.25);
  EXPECT_EQ(RaisedBy("gamepad_set_button_threshold", {0, -0.1}), "Button threshold is outside the accepted range");
  EXPECT_EQ(Num("gamepad_get_button_threshold", {0}), 0.5);
  // Strengths are limited to 0..1 without an error. They are stored at once, but reach the device
  // only with the next update, as 0 to 65535.
  Call("gamepad_set_vibration", {0, 2, -1});
  EXPECT_EQ(Gamepad_Get(0)->VibrationLeft(), 1.0f);
  EXPECT_EQ(Gamepad_Get(0)->VibrationRight(), 0.0f);
  Gamepad_Update();
  EXPECT_EQ(controllers.pads[0].left, 65535);
  EXPECT_EQ(controllers.pads[0].right, 0);
  // The device index is checked before the value: a dead zone of 7 raises nothing when there is no
  // such pad.
  for (int device : {-1, 12, 1000}) {
    EXPECT_EQ(Num("gamepad_is_connected", {device}), 0);
    EXPECT_EQ(Num("gamepad_button_check", {device, 0}), 0);
    EXPECT_EQ(Num("gamepad_get_axis_deadzone", {device}), 0);
    EXPECT_EQ(RaisedBy("gamepad_set_axis_deadzone", {device, 7}), "");
    EXPECT_EQ(Call("gamepad_get_description", {device}).Text(), "");
  }
  testing::internal::CaptureStdout();
  // Options are not supported here: setting one returns 0, reading one returns undefined, and both
  // print a line.
  EXPECT_EQ(Call("gamepad_set_option", {0, "light", 1}).Real(), 0);
  EXPECT_EQ(Call("gamepad_get_option", {0, "light"}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to set option 'light' for gamepad 0.\n"), std::string::npos);
  EXPECT_NE(out.find("Could not get option 'light' for gamepad 0.\n"), std::string::npos);
  EXPECT_EQ(Num("gamepad_is_supported", {}), 1);
}

TEST_F(GamepadTest, ControllersNeedTheGamepadFeatureAndTheFocus) {
  controllers.pads[1].present = true;
  // Clears only the bit that controllers depend on, so the slot stays empty although the device is
  // present. With the bit back, a device change is enough to find it.
  g_Archive.header.featureMask = ~0ull & ~4ull;
  Start();
  EXPECT_EQ(Num("gamepad_is_connected", {1}), 0);
  g_Archive.header.featureMask = ~0ull;
  XInput_RefreshDevices();
  EXPECT_EQ(Num("gamepad_is_connected", {1}), 1);
  // While the window has no focus, a held button reads as up. Taking the query away lets the input
  // through again, and the button, still held on the device, shows in the next frame.
  Gamepad_SetFocusQuery([] { return false; });
  controllers.pads[1].state.buttons = kPadB;
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_check", {1, 0x8002}), 0);
  Gamepad_SetFocusQuery(nullptr);
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_check", {1, 0x8002}), 1);
}

TEST_F(GamepadTest, PoolDeviceWithoutMappingReportsItsOwnCountsAndHats) {
  // The numbers after the name are the buttons, axes and hats; 7 is the joystick's ID, not its pad
  // index.
  FakeJoysticks::Device& d = joysticks.Add(7, "Stick", 12, 5, 1);
  Start();
  EXPECT_EQ(Num("gamepad_is_connected", {4}), 0);   // until its first poll
  EXPECT_EQ(Call("gamepad_get_description", {4}).Text(), "Stick");
  Gamepad_Update();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad discovered", 4}}));
  EXPECT_EQ(Num("gamepad_button_count", {4}), 12);
  EXPECT_EQ(Num("gamepad_axis_count", {4}), 5);
  EXPECT_EQ(Num("gamepad_hat_count", {4}), 1);
  // The fake has no GUID set, and a pool pad reports its bytes as they are, here all zeros, where
  // a controller slot answers "none".
  EXPECT_EQ(Call("gamepad_get_guid", {4}).Text(), "00000000000000000000000000000000");
  joysticks.Find(7)->state.hats[0] = 2;
  joysticks.Find(7)->state.buttons[0] = 1;
  joysticks.Find(7)->state.axes[3] = -16384;
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_hat_value", {4, 0}), 2);
  // The device has one hat, so hat 1 is past its count and reads 0.
  EXPECT_EQ(Num("gamepad_hat_value", {4, 1}), 0);
  EXPECT_EQ(Num("gamepad_button_check_pressed", {4, 0x8001}), 1);
  EXPECT_EQ(Num("gamepad_axis_value", {4, 0x8014}), -0.5);   // not negated on pool pads
  // Bits 8 and 1, left and up, pass through unchanged.
  joysticks.Find(7)->state.hats[0] = 9;
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_hat_value", {4, 0}), 9);
  // A read that fails disconnects the pad; a later one connects it again.
  testing::internal::CaptureStdout();
  d.readable = false;
  joysticks.Find(7)->readable = false;
  Gamepad_Update();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Lost device -> Stick - 8007001e"), std::string::npos);
  EXPECT_EQ(Num("gamepad_hat_value", {4, 0}), 0);
  joysticks.Find(7)->readable = true;
  // The joystick kept its pad, so an ordinary poll brings it back; a controller slot needs a
  // device change for that.
  Gamepad_Update();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad lost", 4}, {"gamepad discovered", 4}}));
}

TEST_F(GamepadTest, PoolDeviceWithAMappingTakesTheStandardLayout) {
  FakeJoysticks::Device& d = joysticks.Add(9, "Raw Name", 12, 4, 0);
  // Bytes 2 and 3 hold the checksum, 0xab 0xcd. The line added below has zeros in their place,
  // while gamepad_get_guid still reports the device's full GUID.
  const uint8_t guid[16] = {0x03, 0x00, 0xab, 0xcd, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0x14, 0x01, 0, 0};
  std::copy(guid, guid + 16, d.info.guid);
  // The database line has no name checksum: the lookup finds it with bytes 2-3 zeroed.
  Call("gamepad_add_hardware_mapping_from_string",
       {"030000005e0400008e02000014010000,Mapped Pad,a:b0,b:b1,x:b2,y:b3,back:b6,start:b7,guide:b8,leftx:a0,lefty:a1,"
        "platform:Linux"});
  // The mapping was added beforehand, so the pad already has the mapped name at start-up, before
  // its first poll.
  Start();
  EXPECT_EQ(Call("gamepad_get_description", {4}).Text(), "Mapped Pad");
  EXPECT_EQ(Call("gamepad_get_guid", {4}).Text(), "0300abcd5e0400008e02000014010000");
  // Device buttons 4, 6 and 8 are down: 6 is mapped to back, 8 to guide, and 4 to nothing. Button
  // 7, start, is up.
  joysticks.Find(9)->state.buttons = {0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0};
  joysticks.Find(9)->state.axes = {0, -32768, 0, 16384};
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_button_count", {4}), 17 + 5);   // device buttons 4, 5, 9, 10, 11 follow
  // Axes 0 and 1 are mapped; device axes 2 and 3 follow the four standard ones as 4 and 5.
  EXPECT_EQ(Num("gamepad_axis_count", {4}), 4 + 2);
  EXPECT_EQ(Num("gamepad_button_check", {4, 0x8009}), 1);   // select reads the guide entry
  EXPECT_EQ(Num("gamepad_button_check", {4, 16}), 1);       // back
  EXPECT_EQ(Num("gamepad_button_check", {4, 0x800A}), 0);
  EXPECT_EQ(Num("gamepad_button_check", {4, 17}), 1);       // device button 4, unmapped
  // A pool pad does not turn the vertical axis round as a controller slot does, so -32768 reads -1
  // under the named axis.
  EXPECT_EQ(Num("gamepad_axis_value", {4, 0x8012}), -1);
  EXPECT_EQ(Num("gamepad_axis_value", {4, 5}), 0.5);        // device axis 3, unmapped
  EXPECT_EQ(Num("gamepad_hat_count", {4}), 0);
  EXPECT_NE(Call("gamepad_get_mapping", {4}).Text().find("Mapped Pad,platform:linux,a:b0,"), std::string::npos);
  // A script's test mapping replaces it; removing leaves none.
  Call("gamepad_test_mapping", {4, "x,Test,a:b5"});
  EXPECT_EQ(Call("gamepad_get_mapping", {4}).Text(), "x,Test,platform:linux,a:b5,");
  Call("gamepad_remove_mapping", {4});
  EXPECT_EQ(Call("gamepad_get_mapping", {4}).Text(), "no mapping");
  Gamepad_Update();
  // Without a mapping the pad is back to the device's own 12 buttons, with no standard layout in
  // front.
  EXPECT_EQ(Num("gamepad_button_count", {4}), 12);
}

TEST_F(GamepadTest, UnpluggedPoolDeviceGivesItsPadToTheNextOne) {
  joysticks.Add(1, "First", 4, 2, 0);
  joysticks.Add(2, "Second", 4, 2, 0);
  Start();
  Gamepad_Update();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad discovered", 4}, {"gamepad discovered", 5}}));
  joysticks.Find(1)->attached = false;
  DirectInput_RefreshDevices();
  // The loss is posted by the device change itself, without a poll, whereas an arrival in the pool
  // is posted by the first poll that reads the device.
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad lost", 4}}));
  EXPECT_EQ(Call("gamepad_get_description", {4}).Text(), "");
  joysticks.Add(3, "Third", 6, 2, 0);
  DirectInput_RefreshDevices();
  // The new joystick takes the lowest free pad, and "Second" stays on 5, so a pad number in use
  // does not move when another device leaves.
  EXPECT_EQ(Call("gamepad_get_description", {4}).Text(), "Third");
  Gamepad_Update();
  EXPECT_EQ(TakeEvents(), (Events{{"gamepad discovered", 4}}));
  EXPECT_EQ(Num("gamepad_button_count", {4}), 6);
  EXPECT_EQ(Num("gamepad_button_count", {5}), 4);
}

TEST_F(GamepadTest, WithoutJoysticksOnlyTheFourControllerSlotsExist) {
  // Set before Start, because it decides whether the joystick pool is there at all.
  g_CommandLine.noDirectInput = true;
  joysticks.Add(1, "Ignored", 4, 2, 0);
  Start();
  Gamepad_Update();
  EXPECT_EQ(Num("gamepad_get_device_count", {}), 4);
  EXPECT_EQ(Num("gamepad_is_connected", {4}), 0);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(GamepadTest, HardwareMappingsNewestFirstAndBadStrings) {
  // Gamepad_Init may have put lines into the database already, so the count is compared with this
  // one and not with zero.
  const int before = Mapping_DatabaseCount();
  Call("gamepad_add_hardware_mapping_from_string", {"aaaa,First,a:b0"});
  Call("gamepad_add_hardware_mapping_from_string", {"bbbb,Second,b:b1"});
  testing::internal::CaptureStdout();
  Call("gamepad_add_hardware_mapping_from_string", {"one,comma"});
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to parse mapping string - one,comma\n"), std::string::npos);
  EXPECT_EQ(Mapping_DatabaseCount(), before + 2);
  const std::string all = Call("gamepad_get_hardware_mappings", {}).Text();
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // beginning of the text; entries that were there before may follow.
  EXPECT_EQ(all.rfind("bbbb,Second,platform:linux,b:b1,\naaaa,First,platform:linux,a:b0,\n", 0), 0u);
  EXPECT_EQ(Num("gamepad_add_hardware_mapping_from_file", {"missing.txt"}), 0);
  Mapping_ClearDatabase();
  EXPECT_EQ(Call("gamepad_get_hardware_mappings", {}).Text(), "");
}

TEST_F(GamepadTest, RegistersTheTwentyNineBuiltinsInOrder) {
  int first = -1, last = -1;
  ASSERT_TRUE(Function_Find("gamepad_is_supported", &first));
  ASSERT_TRUE(Function_Find("gamepad_get_option", &last));
  // The indexes are consecutive, so 29 builtins lie 28 apart from first to last; one added or left
  // out between these two changes the distance.
  EXPECT_EQ(last - first, 28);
  int colour = -1, color = -1;
  ASSERT_TRUE(Function_Find("gamepad_set_colour", &colour));
  ASSERT_TRUE(Function_Find("gamepad_set_color", &color));
  EXPECT_EQ(colour, color + 1);
}
}  // namespace
