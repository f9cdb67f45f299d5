// Touch gestures through the frame's mouse phase on the frame driver's clock: taps with and
// without counting, double taps, drags and flicks, pinch and rotate, event maps, dispatch to
// instances under the gesture and to global listeners, and the builtins' settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Function_Table.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_GestureLayer.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Support/Support_Data_Structures.h"
#include "tests/Files/Function/BuiltinTestSupport.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

constexpr int64_t kFrame = 16667;   // microseconds, 60 frames a second

struct Seen {
  int sub;
  int instance;
  std::map<std::string, double> data;
  double Get(const char* key) const {
    auto it = data.find(key);
    return it == data.end() ? NAN : it->second;
  }
};
std::vector<Seen> s_seen;
int s_makeOnCall = -1;   // the handler call that makes a new instance (-1 none)
int s_calls = 0;

void Record(CInstance* self, CInstance*) {
  Seen s{g_CurrentEvent.number, self->id, {}};
  const int map = static_cast<int>(g_InstanceVariableServices.eventData());
  if (CDS_Map* m = DsMap_Get(map))
    for (SDsMapEntry* e = m->FindFirst(); e; e = m->FindNext(&e->key)) s.data[RValue_GetCString(&e->key)] = e->value.val;
  s_seen.push_back(std::move(s));
  if (s_calls++ == s_makeOnCall) g_RunRoom->CreateInstance(self->objectIndex, self->x, self->y);
}

class Gestures : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_ArchiveMajorVersion = 2;
    Instance_SetSpriteSource(Square16Sprite);
    IO_Init();
    IO_Update();
    IO_SetWindowVisible(true);
    savedDisplay_ = GR_Display();
    GR_Display().clientWidth = 320;
    GR_Display().clientHeight = 240;
    GR_Window_SetMouseSource([](int device, int* x, int* y) {
      *x = IO_MouseX(device);
      *y = IO_MouseY(device);
      return true;
    });
    Gesture_Install();
    Gesture_ResetListeners();
    s_seen.clear();
    s_makeOnCall = -1;
    s_calls = 0;
  }
  void TearDown() override {
    Gesture_Shutdown();
    g_GestureSettings = GestureSettings{};
    Gesture_SetLayer(GestureLayer{});
    g_InstanceVariableServices.eventData = nullptr;
    IO_Clear();
    for (int d = 1; d < 10; ++d) IO_SetDevicePosition(d, 0, 0, false);
    Instance_SetSpriteSource(nullptr);
    GR_Display() = savedDisplay_;
    GR_Window_SetMouseSource(nullptr);
    ShellTest::TearDown();
  }
  // An object (a 16-pixel square) listening for the gesture sub-kinds, one instance at (x, y).
  void Listen(std::vector<int> subs, float x = 20, float y = 20) {
    CObject* o = AddObject(0, "obj_touch");
    o->sprite = 0;
    for (int sub : subs) On(o, kEventGesture, sub, Record);
    AddRoom(0, 60, {RoomInstanceDef{x, y, 0, 0}});
    StartGame();
  }
  // One frame of input: the clock moves, the input is latched and the mouse phase runs.
  void Frame(int64_t dt = kFrame) {
    driver.Advance(dt);
    IO_Update();
    HandleMouseEvents();
  }
  static void Finger(int device, int x, int y, bool down) {
    if (device == 0) {
      IO_SetMessageMousePosition(x, y);
      if (down != IO_MouseButtonDown(1, 0)) down ? IO_OnMouseDown(1, x, y) : IO_OnMouseUp(1, x, y);
    } else {
      IO_SetDevicePosition(device, x, y, down);
    }
  }
  void Tap(int x, int y) {
    Finger(0, x, y, true);
    Frame();
    Finger(0, x, y, false);
    Frame();
  }
  static std::vector<int> Subs() {
    std::vector<int> out;
    for (const Seen& s : s_seen) out.push_back(s.sub);
    return out;
  }
  GR_DisplayState savedDisplay_;
};

TEST_F(Gestures, QuickTapsCountAndTheSecondIsADoubleTap) {
  Listen({kGestureTap, kGestureDoubleTap});
  Tap(25, 25);
  Tap(26, 25);
  Tap(25, 26);
  ASSERT_EQ(Subs(), (std::vector<int>{0, 0, 1, 0}));
  EXPECT_EQ(s_seen[0].Get("tapcount"), 1);
  EXPECT_EQ(s_seen[1].Get("tapcount"), 2);
  EXPECT_TRUE(std::isnan(s_seen[2].Get("tapcount")));   // the double tap has no count
  EXPECT_EQ(s_seen[3].Get("tapcount"), 3);
  const Seen& first = s_seen[0];
  EXPECT_EQ(first.data.size(), 21u);
  EXPECT_EQ(first.Get("touch"), 0);
  EXPECT_EQ(first.Get("rawposX"), 25);
  EXPECT_EQ(first.Get("posX"), 25);   // the window shows the room at its own size
  EXPECT_EQ(first.Get("rawstartposY"), 25);
  EXPECT_EQ(s_seen[1].Get("gesture"), first.Get("gesture"));   // one recogniser counts them
  // After the double-tap time the tap recogniser ends and its touch went a step after the lift.
  Frame(200000);
  EXPECT_EQ(Gesture_RecogniserCount(), 0);
  EXPECT_TRUE(Gesture_Touches().empty());
  EXPECT_EQ(g_InstanceVariableServices.eventData(), -1);   // outside the events
  // Away from the instance nothing reaches it.
  s_seen.clear();
  Frame(200000);
  Tap(200, 200);
  Frame(200000);
  EXPECT_TRUE(s_seen.empty());
}

TEST_F(Gestures, WithoutCountingASingleTapWaitsForTheDoubleTapTime) {
  Listen({kGestureTap, kGestureDoubleTap});
  g_GestureSettings.tapCount = false;
  Tap(25, 25);
  Frame();
  Frame();
  EXPECT_TRUE(s_seen.empty());   // 50 ms: a second press could still come
  Frame(100000);
  ASSERT_EQ(Subs(), (std::vector<int>{0}));
  EXPECT_EQ(s_seen[0].Get("tapcount"), 1);
  s_seen.clear();
  Frame(200000);
  Tap(25, 25);
  Tap(25, 25);
  Frame(200000);
  EXPECT_EQ(Subs(), (std::vector<int>{1}));   // a double tap and no single tap
}

// The frame skips the gesture step while the layer says it is idle and no finger is down,
// so it must stay busy while a touch, a recogniser or a posted event is left.
TEST_F(Gestures, TheLayerIsIdleOnlyWithNothingTrackedOrPosted) {
  Listen({kGestureTap, kGestureDoubleTap});
  g_GestureSettings.tapCount = false;
  const GestureLayer& g = Gesture_Layer();
  Frame();
  EXPECT_TRUE(g.idle());
  Finger(0, 25, 25, true);
  Frame();
  EXPECT_FALSE(g.idle());   // the touch and its recogniser
  Finger(0, 25, 25, false);
  Frame();
  EXPECT_FALSE(g.idle());   // released: the touch ends at the next step
  Frame();
  EXPECT_FALSE(g.idle());   // no finger, but the tap waits for a second press
  Frame(100000);
  ASSERT_EQ(Subs(), (std::vector<int>{0}));
  EXPECT_FALSE(g.idle());   // the tap's event map is freed at the next step
  Frame();
  EXPECT_TRUE(g.idle());
  Frame();
  EXPECT_EQ(Subs().size(), 1u);
}

TEST_F(Gestures, AHeldPressDragsAndAFastReleaseFlicks) {
  Listen({kGestureDragStart, kGestureDragging, kGestureDragEnd, kGestureFlick});
  Finger(0, 25, 25, true);
  for (int i = 0; i < 12; ++i) Frame();   // 0.2 s without moving
  ASSERT_EQ(Subs(), (std::vector<int>{2}));
  EXPECT_EQ(s_seen[0].Get("rawposX"), 25);
  EXPECT_EQ(s_seen[0].Get("rawdiffX"), 0);
  Frame();
  EXPECT_EQ(Subs().size(), 1u);   // no movement, no dragging event
  Finger(0, 35, 27, true);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{2, 3}));
  EXPECT_EQ(s_seen[1].Get("rawdiffX"), 10);
  EXPECT_EQ(s_seen[1].Get("diffY"), 2);
  EXPECT_EQ(s_seen[1].Get("rawstartposX"), 25);
  // Released while moving 10 pixels a frame (about 6 inches a second): drag end, then flick.
  Finger(0, 45, 27, false);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(s_seen[2].Get("isflick"), 1);

  // A slow release: drag end without a flick. Starting with a move past the drag distance
  // drags at once.
  s_seen.clear();
  Frame(200000);
  Finger(0, 25, 25, true);
  Frame();
  Finger(0, 40, 25, true);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{2}));
  Finger(0, 42, 25, true);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{2, 3}));
  Frame();
  Finger(0, 42, 25, false);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(s_seen[2].Get("isflick"), 0);
}

TEST_F(Gestures, TwoFingersClosingPinchIn) {
  Listen({kGesturePinchStart, kGesturePinchIn, kGesturePinchOut, kGesturePinchEnd}, 90, 20);
  // Fingers 80 pixels apart around the instance, each moving 10 pixels (about 0.1 inch) inwards.
  Finger(0, 58, 28, true);
  Finger(1, 138, 28, true);
  Frame();
  for (int step = 1; step <= 2; ++step) {
    Finger(0, 58 + 10 * step, 28, true);
    Finger(1, 138 - 10 * step, 28, true);
    Frame();
  }
  ASSERT_EQ(Subs(), (std::vector<int>{6}));   // detected at the second move, started the step after
  const Seen& start = s_seen[0];
  EXPECT_EQ(start.data.size(), 23u);
  EXPECT_EQ(start.Get("touch1"), 0);
  EXPECT_EQ(start.Get("touch2"), 1);
  EXPECT_EQ(start.Get("rawmidpointX"), 98);
  EXPECT_EQ(start.Get("relativescale"), 1);
  Finger(0, 88, 28, true);
  Finger(1, 108, 28, true);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{6, 7}));
  EXPECT_NEAR(s_seen[1].Get("relativescale"), 20.0 / 40.0, 1e-5);
  EXPECT_NEAR(s_seen[1].Get("absolutescale"), 20.0 / 40.0, 1e-5);
  Frame();   // no movement: nothing
  Finger(1, 128, 28, true);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{6, 7, 8}));
  Finger(1, 128, 28, false);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{6, 7, 8, 9}));
  EXPECT_EQ(s_seen[3].Get("touch2"), 1);   // the lifted touch is still listed this step
}

TEST_F(Gestures, TwoFingersMovingTheSameWayDoNotPinch) {
  Listen({kGesturePinchStart});
  Finger(0, 50, 50, true);
  Finger(1, 150, 50, true);
  Frame();
  for (int step = 1; step <= 4; ++step) {
    Finger(0, 50 + 15 * step, 50, true);
    Finger(1, 150 + 15 * step, 50, true);
    Frame();
  }
  EXPECT_TRUE(s_seen.empty());
  for (CGesture* g : Gesture_Recognisers()) EXPECT_EQ(g->TouchCount(), 1);   // two drags, no pinch
}

TEST_F(Gestures, TwoFingersCirclingRotate) {
  Listen({kGestureRotateStart, kGestureRotating, kGestureRotateEnd}, 152, 112);
  // Two fingers 100 pixels apart around (160, 120), turning 1 degree a frame for 0.25 s.
  auto place = [](double degrees) {
    const double r = degrees * M_PI / 180.0;
    Finger(0, static_cast<int>(std::lround(160 - 50 * std::sin(r))), static_cast<int>(std::lround(120 - 50 * std::cos(r))), true);
    Finger(1, static_cast<int>(std::lround(160 + 50 * std::sin(r))), static_cast<int>(std::lround(120 + 50 * std::cos(r))), true);
  };
  // Turning back and forth by 4 degrees across the +y direction never adds up past the
  // rotate angle.
  for (int i = 0; i < 30; ++i) {
    place((i % 8 < 4 ? i % 8 : 8 - i % 8) - 2);
    Frame();
  }
  EXPECT_TRUE(s_seen.empty());
  Finger(0, 0, 0, false);
  Finger(1, 0, 0, false);
  Frame();
  Frame();
  // From -8 degrees on, so the turn passes the +y direction (angle 0) on the way.
  int frames = 0;
  for (double a = -8; s_seen.empty() && frames < 30; a += 1, ++frames) {
    place(a);
    Frame();
  }
  ASSERT_EQ(Subs(), (std::vector<int>{10}));
  EXPECT_GE(frames, 10);   // needs history over the whole rotate time, and more than 5 degrees
  EXPECT_EQ(s_seen[0].Get("relativeangle"), 0);
  EXPECT_EQ(s_seen[0].Get("rawpivotX"), 160);
  place(frames - 4.0);   // 5 degrees on from the last place
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{10, 11}));
  EXPECT_NEAR(std::fabs(s_seen[1].Get("relativeangle")), 5, 1.5);
  EXPECT_LT(std::fabs(s_seen[1].Get("absoluteangle")), 10);   // never a step near 360 degrees
  Finger(0, 0, 0, false);
  Frame();
  ASSERT_EQ(Subs(), (std::vector<int>{10, 11, 12}));
  EXPECT_NEAR(s_seen[2].Get("absoluteangle"), s_seen[1].Get("absoluteangle"), 1e-4);
}

TEST_F(Gestures, APinchAndARotateOnOnePairBothPostTheirEvents) {
  Listen({kGesturePinchStart, kGesturePinchIn, kGestureRotateStart, kGestureRotating}, 152, 112);
  // Two fingers spiralling in around (160, 120): 2 pixels closer and 1 degree on each frame.
  for (int i = 0; i < 16; ++i) {
    const double r = i * M_PI / 180.0, radius = 60 - 2 * i;
    Finger(0, static_cast<int>(std::lround(160 - radius * std::sin(r))), static_cast<int>(std::lround(120 - radius * std::cos(r))), true);
    Finger(1, static_cast<int>(std::lround(160 + radius * std::sin(r))), static_cast<int>(std::lround(120 + radius * std::cos(r))), true);
    Frame();
  }
  const std::vector<int> subs = Subs();
  auto count = [&](int sub) { return std::count(subs.begin(), subs.end(), sub); };
  EXPECT_EQ(count(kGesturePinchStart), 1);
  EXPECT_EQ(count(kGestureRotateStart), 1);
  EXPECT_GE(count(kGesturePinchIn), 1);
  EXPECT_GE(count(kGestureRotating), 1);
  int twoFinger = 0;
  for (CGesture* g : Gesture_Recognisers()) twoFinger += g->TouchCount() == 2;
  EXPECT_EQ(twoFinger, 2);
}

TEST_F(Gestures, AnInstanceMadeInAHandlerMissesThatEventButNotTheNext) {
  // Global tap and global double tap reach every instance; the second tap's handler on the
  // first instance makes another.
  Listen({64 + kGestureTap, 64 + kGestureDoubleTap}, 200, 200);
  const int first = g_RunRoom->active.head->id;
  s_makeOnCall = 1;
  Tap(25, 25);
  Tap(25, 25);
  ASSERT_EQ(Subs(), (std::vector<int>{64, 64, 65, 65}));
  EXPECT_EQ(s_seen[1].instance, first);
  EXPECT_NE(s_seen[3].instance, first);   // the new one got the double tap of the same step
  EXPECT_EQ(s_seen[2].instance, first);
}

TEST_F(Gestures, BuiltinsSetAndReadTheSettings) {
  Function_FreeTable();
  Gesture_RegisterBuiltins();
  bt::Call("gesture_drag_time", {0.5});
  bt::Call("gesture_double_tap_distance", {0.25});
  bt::Call("gesture_tap_count", {0});
  bt::Call("gesture_rotate_time", {0.0000015});
  EXPECT_EQ(bt::Call("gesture_get_drag_time").Real(), 0.5);
  EXPECT_EQ(g_GestureSettings.dragTime, 500000);
  EXPECT_EQ(bt::Call("gesture_get_double_tap_distance").Real(), 0.25);
  EXPECT_EQ(bt::Call("gesture_get_tap_count").Real(), 0);
  EXPECT_EQ(g_GestureSettings.rotateTime, 1);   // truncated to whole microseconds
  EXPECT_EQ(bt::Call("gesture_get_pinch_angle_away").Real(), 45);
  EXPECT_EQ(bt::Call("gesture_get_flick_speed").Real(), 2);
  bt::Call("gesture_tap_count", {1});
  EXPECT_EQ(bt::Call("gesture_get_tap_count").Real(), 1);
  Function_FreeTable();
}

}  // namespace
