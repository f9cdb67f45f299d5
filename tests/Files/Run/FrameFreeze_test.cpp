// Games that freeze while their window is inactive: input is still read, Step and Draw stop.
#include <gtest/gtest.h>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/Option.h"
#include "Host/Window/Host_Messages.h"
#include "Win32/Win32_Window.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {
void Step(CInstance*, CInstance*) { Log().push_back("step"); }
void Draw(CInstance*, CInstance*) { Log().push_back("draw"); }

class FrameFreezeTest : public ShellTest {
 protected:
  // The freeze option, window state and focus flag are globals, so they are put back here.
  // Otherwise a later test in the same process could start frozen or without focus.
  void TearDown() override {
    g_GameOptions.freezeWhenInactive = false;
    g_MainWindow = MainWindowState{};
    GR_Display().hasFocus = false;
    ShellTest::TearDown();
  }
  // Ends with the window focused and the log empty, so the counts in the test begin with its own
  // frames.
  void StartProbe() {
    CObject* o = AddObject(0, "obj_probe");
    On(o, kEventStep, kStepNormal, Step);
    On(o, kEventDraw, 0, Draw);
    AddRoom(0, 30, {RoomInstanceDef{0, 0, 0, 100001}});
    StartGame();
    // The main window exists and has the focus.
    g_MainWindow.exists = true;
    MainWndProc(hostmsg::WM_SETFOCUS, 0, 0);
    Log().clear();
  }
};

TEST_F(FrameFreezeTest, StepAndDrawStopWithoutFocusOnlyWhenTheGameAsks) {
  struct Case { bool freeze; int stepsUnfocused; };
  // Each case ends and frees its game at the bottom of the loop, because StartProbe adds object 0
  // and room 0 again on the next pass.
  for (Case c : {Case{true, 0}, Case{false, 3}}) {
    SCOPED_TRACE(c.freeze ? "freezes" : "runs on");
    g_GameOptions.freezeWhenInactive = c.freeze;
    StartProbe();
    driver.RunFrames(2);
    EXPECT_EQ(Count("step"), 2);
    MainWndProc(hostmsg::WM_KILLFOCUS, 0, 0);
    // Cleared after the focus is lost, so the counts below cover just the three unfocused frames.
    Log().clear();
    IO_OnKeyDown(65, 0, false);
    driver.RunFrames(3);
    EXPECT_EQ(Count("step"), c.stepsUnfocused);
    EXPECT_EQ(Count("draw"), c.stepsUnfocused);
    // Input was read while frozen: the key is held.
    EXPECT_TRUE(IO_KeyDown(65));
    // Released before the next case, which presses the same key.
    IO_OnKeyUp(65, 0);
    MainWndProc(hostmsg::WM_SETFOCUS, 0, 0);
    Log().clear();
    driver.RunFrames(2);
    EXPECT_EQ(Count("step"), 2);
    EXPECT_EQ(Count("draw"), 2);
    Run_EndGame();
    Run_FreeGame();
  }
}
}  // namespace
