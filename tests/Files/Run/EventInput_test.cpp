// The keyboard and mouse phases: the order of key events with the any-key events, events of
// instances under the mouse, the held step's place by archive version, entering and leaving,
// and the hidden window.
#include <gtest/gtest.h>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

// Handlers log "kind,sub" from the current event.
void Logged(CInstance*, CInstance*) {
  Log().push_back(std::to_string(g_CurrentEvent.type) + "," + std::to_string(g_CurrentEvent.number));
}
int s_made = 0;
void MakeAnother(CInstance* self, CInstance*) {
  Logged(self, self);
  if (s_made++ == 0) g_RunRoom->CreateInstance(self->objectIndex, 100, 100);
}

class InputPhaseTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Instance_SetSpriteSource(Square16Sprite);
    IO_Init();
    IO_Update();   // the first latch takes the frame state over to the message side
    IO_SetWindowVisible(true);
    s_made = 0;
    // The window shows the room (320 x 240) at its own size: window pixels are room pixels.
    savedDisplay_ = GR_Display();
    GR_Display().clientWidth = 320;
    GR_Display().clientHeight = 240;
    GR_Window_SetMouseSource([](int device, int* x, int* y) {
      *x = IO_MouseX(device);
      *y = IO_MouseY(device);
      return true;
    });
  }
  void TearDown() override {
    IO_Clear();
    IO_SetWindowVisible(true);
    IO_InjectedKeys() = IOInjectedKeys{};
    Instance_SetSpriteSource(nullptr);
    GR_Display() = savedDisplay_;
    GR_Window_SetMouseSource(nullptr);
    ShellTest::TearDown();
  }
  // An object (sprite 0: a 16-pixel square) with logging handlers, one instance at (x, y).
  CObject* Listener(std::vector<std::pair<int, int>> events, float x = 0, float y = 0) {
    CObject* o = AddObject(0, "obj_listener");
    o->sprite = 0;
    for (auto [kind, sub] : events) On(o, kind, sub, Logged);
    AddRoom(0, 60, {RoomInstanceDef{x, y, 0, 0}});
    StartGame();
    Log().clear();
    return o;
  }
  static std::vector<std::string> Keys() {
    Log().clear();
    HandleKeyboardEvents();
    return Log();
  }
  static std::vector<std::string> Mouse() {
    Log().clear();
    HandleMouseEvents();
    return Log();
  }
  GR_DisplayState savedDisplay_;
};

TEST_F(InputPhaseTest, KeyEventsComeInKeyOrderThenTheAnyKeyEvents) {
  Listener({{5, 65}, {9, 65}, {10, 65}, {5, 200}, {5, 0}, {5, 1}, {9, 0}, {9, 1}, {10, 0}, {10, 1}, {5, 7}});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"5,0", "9,0", "10,0"}));   // idle
  IO_OnKeyDown(65, 0, false);
  IO_OnKeyDown(200, 0, false);
  IO_OnKeyDown(7, 0, false);   // below 8: never an event
  IO_Update();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"5,65", "9,65", "5,200", "5,1", "9,1", "10,0"}));
  IO_Update();   // held, no longer pressed
  EXPECT_EQ(Keys(), (std::vector<std::string>{"5,65", "5,200", "5,1", "9,0", "10,0"}));
  IO_OnKeyUp(65, 0);
  IO_OnKeyUp(200, 0);
  IO_OnKeyUp(7, 0);
  IO_Update();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"10,65", "5,0", "9,0", "10,1"}));
  // Playback's any-key flags seed the any-key events.
  IO_Update();
  IO_InjectedKeys() = IOInjectedKeys{true, false, false};
  EXPECT_EQ(Keys(), (std::vector<std::string>{"5,1", "9,1", "10,0"}));
}

// The first and last keys with events, alone: pressed, held, released.
TEST_F(InputPhaseTest, TheEdgeKeysAloneStillGetTheirEvents) {
  Listener({{5, 8}, {9, 8}, {10, 8}, {5, 255}, {9, 255}, {10, 255}});
  for (int key : {8, 255}) {
    const std::string k = std::to_string(key);
    IO_OnKeyDown(key, 0, false);
    IO_Update();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"5," + k, "9," + k})) << key;
    IO_Update();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"5," + k})) << key;
    IO_OnKeyUp(key, 0);
    IO_Update();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"10," + k})) << key;
    IO_Update();
    EXPECT_EQ(Keys(), (std::vector<std::string>{})) << key;
  }
}

TEST_F(InputPhaseTest, AnInstanceMadeByAKeyEventWaitsForTheNextDispatch) {
  CObject* o = AddObject(0, "obj_maker");
  On(o, kEventKeyboard, 1, MakeAnother);
  On(o, kEventKeyPress, 1, Logged);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  IO_OnKeyDown(70, 0, false);
  IO_Update();
  // The keyboard dispatch ran once (on the first instance); the press dispatch sees both.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"5,1", "9,1", "9,1"}));
}

TEST_F(InputPhaseTest, MouseEventsOfInstancesUnderThePointer) {
  Listener({{6, 0}, {6, 3}, {6, 4}, {6, 7}, {6, 12}, {6, 50}, {6, 53}, {6, 56}}, 20, 20);
  IO_SetMessageMousePosition(25, 25);
  IO_Update();
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,3"}));   // over it, no button
  IO_OnMouseDown(1, 25, 25);
  IO_Update();
  g_ArchiveMajorVersion = 1;   // held before pressed
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,0", "6,50", "6,4", "6,12", "6,53"}));
  IO_OnMouseUp(1, 25, 25);
  IO_Update();
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,3", "6,7", "6,56"}));   // nothing held: sub-kind 3
  IO_OnMouseDown(1, 25, 25);
  IO_Update();
  g_ArchiveMajorVersion = 2;   // pressed before held
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,4", "6,12", "6,53", "6,0", "6,50"}));
  // Away from the instance only the global events run.
  IO_SetMessageMousePosition(90, 90);
  IO_OnMouseUp(1, 90, 90);
  IO_Update();
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,56"}));
}

TEST_F(InputPhaseTest, EnterAndLeaveFireOnceEachCrossing) {
  Listener({{6, 10}, {6, 11}}, 20, 20);
  IO_SetMessageMousePosition(90, 90);
  IO_Update();
  EXPECT_TRUE(Mouse().empty());   // starts not over: no leave
  IO_SetMessageMousePosition(25, 25);
  IO_Update();
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,10"}));
  EXPECT_TRUE(Mouse().empty());   // still over
  IO_SetMessageMousePosition(5, 5);
  IO_Update();
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,11"}));
  EXPECT_TRUE(Mouse().empty());
  // A deactivated instance gets nothing and keeps its state.
  CInstance* inst = g_RunRoom->active.head;
  inst->flags |= kInstDeactivated;
  IO_SetMessageMousePosition(25, 25);
  IO_Update();
  EXPECT_TRUE(Mouse().empty());
  inst->flags &= ~kInstDeactivated;
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,10"}));
}

// A global press or release event that moves the mouse away from the instance: the events
// after it in the phase still test the instance against where the mouse was at its start.
void MoveAway(CInstance* self, CInstance*) {
  Logged(self, self);
  IO_SetDevicePosition(0, 200, 200, false);
}
TEST_F(InputPhaseTest, TheWholeMousePhaseUsesThePositionAtItsStart) {
  CObject* o = AddObject(0, "obj_listener");
  o->sprite = 0;
  for (int sub : {0, int(kMouseEnter)}) On(o, kEventMouse, sub, Logged);
  for (int sub : {12, 13}) On(o, kEventMouse, sub, MoveAway);
  AddRoom(0, 60, {RoomInstanceDef{20, 20, 0, 0}});
  StartGame();
  g_ArchiveMajorVersion = 2;   // the global press runs before the held event
  IO_SetMessageMousePosition(90, 90);
  IO_Update();
  EXPECT_TRUE(Mouse().empty());
  IO_SetMessageMousePosition(25, 25);
  IO_OnMouseDown(1, 25, 25);
  IO_Update();
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,12", "6,0", "6,10"}));
  IO_SetMessageMousePosition(90, 90);
  IO_Update();
  EXPECT_TRUE(Mouse().empty());   // held away from it: it is left
  IO_SetMessageMousePosition(25, 25);
  IO_OnMouseUp(1, 25, 25);
  IO_Update();
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,13", "6,10"}));
}

int s_gestureSteps = 0;
TEST_F(InputPhaseTest, AHiddenWindowGetsNoMouseEventsOrGestures) {
  CObject* o = Listener({{6, 3}, {6, 10}, {6, 60}, {13, 0}}, 20, 20);
  (void)o;
  GestureLayer layer;
  layer.updateTouches = [](int64_t) { ++s_gestureSteps; };
  Gesture_SetLayer(layer);
  s_gestureSteps = 0;
  g_ArchiveMajorVersion = 2;
  IO_SetMessageMousePosition(25, 25);
  bool handled = false;
  IO_OnWheelUp(25, 25, &handled);
  IO_Update();
  IO_SetWindowVisible(false);
  EXPECT_TRUE(Mouse().empty());
  EXPECT_EQ(s_gestureSteps, 0);
  IO_SetWindowVisible(true);
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"6,3", "6,10", "6,60"}));
  EXPECT_EQ(s_gestureSteps, 1);   // a gesture listener exists
  g_ArchiveMajorVersion = 1;
  Mouse();
  EXPECT_EQ(s_gestureSteps, 1);   // older archives have no gesture step
  Gesture_SetLayer(GestureLayer{});
}


// The gesture step is skipped only when the layer has nothing left and no device holds its
// button 1: a finger on any of the ten devices, or a busy layer, runs it.
int s_touchSteps = 0;
bool s_layerIdle = false;
TEST_F(InputPhaseTest, AnIdleGestureLayerIsSkippedOnlyWithNoFingerDown) {
  Listener({{13, 0}}, 20, 20);
  g_ArchiveMajorVersion = 2;
  GestureLayer layer;
  layer.updateTouches = [](int64_t) { ++s_touchSteps; };
  layer.idle = [] { return s_layerIdle; };
  Gesture_SetLayer(layer);
  struct Case {
    bool idle;
    int device;   // the device with button 1 held, -1 none
    int steps;
  };
  const Case cases[] = {{false, -1, 1}, {true, -1, 0}, {true, 0, 1}, {true, 4, 1}, {true, 9, 1}, {false, 3, 1}};
  auto press = [](int device, bool down) {
    if (device == 0) down ? IO_OnMouseDown(1, 25, 25) : IO_OnMouseUp(1, 25, 25);
    else if (device > 0) IO_SetDevicePosition(device, 25, 25, down);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("idle " + std::to_string(c.idle) + ", device " + std::to_string(c.device));
    s_layerIdle = c.idle;
    press(c.device, true);
    IO_Update();
    s_touchSteps = 0;
    Mouse();
    EXPECT_EQ(s_touchSteps, c.steps);
    press(c.device, false);
    IO_Update();
  }
  Gesture_SetLayer(GestureLayer{});
}

}  // namespace
