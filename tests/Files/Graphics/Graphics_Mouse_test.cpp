// Mouse-to-view mapping, letterboxing and the application position.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;

namespace {
// Checks how window pixels become room points and back, through the letterboxed application
// surface, recorded view ports or the room size alone. Each test starts its own device; the view
// tests initialise the ports and record them before mapping. Room callbacks and the mouse source
// are set outside the fixture object, so teardown puts back empty ones before the next test.
class GraphicsMouse : public GraphicsTest {
 protected:
  void TearDown() override {
    GR_Window_SetRoomViews(GR_RoomViews{});
    GR_Window_SetMouseSource(nullptr);
    GraphicsTest::TearDown();
  }
};

bool RoomOf640(int* w, int* h) {
  *w = 640;
  *h = 480;
  return true;
}
bool EveryViewOnScreen(int) { return true; }

TEST_F(GraphicsMouse, KeptAspectLetterboxesTheApplicationSurface) {
  StartDevice(1280, 720, GRF_KeepAspect);
  // The draw pass keeps the application surface's id and size.
  g_ApplicationSurface = GR_Surface_Create(640, 480, -1, 6);
  g_ApplicationSurfaceWidth = 640;
  g_ApplicationSurfaceHeight = 480;
  int l, t, r, b;
  GR_GetApplicationPosition(&l, &t, &r, &b);
  // 1280 / 640 is 2 and 720 / 480 is 1.5; the smaller scale wins, giving 960 x 720. The spare 320
  // columns split into 160 on each side, so the right edge is 1120.
  EXPECT_EQ(l, 160);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(r, 1120);
  EXPECT_EQ(b, 720);
  int lx, ly;
  GR_Window_LetterboxOffsets(&lx, &ly);
  EXPECT_EQ(lx, 160);
  EXPECT_EQ(ly, 0);
  GR_SetKeepAspect(false);
  GR_GetApplicationPosition(&l, &t, &r, &b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 1280);
}

TEST_F(GraphicsMouse, OlderArchivesMapThroughTheViewBothWays) {
  StartDevice(640, 480, 0, 1);
  GR_Window_InitViewPorts();
  GR_Window_RecordViewPort(0, 0, 0, 640, 480, 100, 50, 320, 240, 0, 0, -1);
  // -7 is a value no mapping here produces, so an untouched output can be told from a written one.
  int x = -7, y = -7;
  GR_Window_MapMouseToView(0, 64, 48, &x, &y);
  // The port shows 320 x 240 room units on 640 x 480 pixels: 100 + 64 / 2 is 132 and 50 + 48 / 2
  // is 74.
  EXPECT_EQ(x, 132);
  EXPECT_EQ(y, 74);
  GR_Window_MapViewToWindow(0, 132, 74, &x, &y);
  EXPECT_EQ(x, 64);
  EXPECT_EQ(y, 48);
  // A cleared slot leaves the outputs alone; an unrecorded one maps back the room point rounded.
  GR_Window_ClearViewPort(0);
  x = y = -7;
  GR_Window_MapMouseToView(0, 64, 48, &x, &y);
  EXPECT_EQ(x, -7);
  GR_Window_MapViewToWindow(0, 10.5f, 11.5f, &x, &y);
  // Halves round to the even neighbour: 10.5 gives 10 and 11.5 gives 12.
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 12);
  // The view mouse of an unrecorded slot is the mouse unmapped.
  GR_Window_SetMouseSource([](int, int* mx, int* my) { *mx = 33; *my = 44; return true; });
  EXPECT_EQ(GR_Window_ViewMouseGetX(5), 33);
  EXPECT_EQ(GR_Window_ViewMouseGetY(5), 44);
  EXPECT_EQ(GR_Window_ViewsMouseGetX(10), 0);
  EXPECT_EQ(GR_Window_ViewsMouseGetX(0), 33);   // no room: the raw window position
}

TEST_F(GraphicsMouse, OverlappingViewsMapThroughTheHigherSlotAndRoomsScaleWithoutViews) {
  StartDevice(640, 480, 0, 1);
  GR_Window_InitViewPorts();
  GR_RoomViews rv;
  rv.roomSize = RoomOf640;
  // viewOnScreen is still unset, so no view can be picked and only the room size counts.
  GR_Window_SetRoomViews(rv);
  int x, y;
  GR_Window_MapMouseToRoom(320, 240, &x, &y);   // no eligible view: scaled by the room
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 240);
  rv.viewOnScreen = EveryViewOnScreen;
  GR_Window_SetRoomViews(rv);
  GR_Window_RecordViewPort(0, 0, 0, 640, 480, 0, 0, 640, 480, 0, 0, -1);
  GR_Window_RecordViewPort(1, 0, 0, 320, 240, 1000, 1000, 320, 240, 0, 0, -1);
  // The point lies in both ports and slot 1 wins. That port maps one to one from 1000, hence 1100
  // below.
  EXPECT_EQ(GR_Window_FindViewAt(100, 100), 1);
  GR_Window_MapMouseToRoom(100, 100, &x, &y);
  EXPECT_EQ(x, 1100);
  EXPECT_EQ(y, 1100);
  EXPECT_EQ(GR_Window_FindViewAt(500, 400), 0);
}

TEST_F(GraphicsMouse, AWindowWithoutClientAreaSaturatesInsteadOfOverflowing) {
  StartDevice(640, 480, 0, 2);
  GR_Window_InitViewPorts();
  GR_Window_RecordViewPort(0, 0, 0, 640, 480, 0, 0, 640, 480, 0, 0, -1);
  g_ApplicationSurface = GR_Surface_Create(640, 480, -1, 6);
  g_ApplicationSurfaceWidth = 640;
  g_ApplicationSurfaceHeight = 480;
  GR_Display().clientWidth = 0;   // minimised
  GR_Display().clientHeight = 0;
  int x = 0, y = 0;
  GR_Window_MapMouseToView(0, 10, 10, &x, &y);
  // A zero client size leaves no finite scale, so the positive mouse position ends at the top of
  // the int range.
  EXPECT_EQ(x, INT_MAX);
  EXPECT_EQ(y, INT_MAX);
  struct Case { double in; int out; };
  // Converting NaN or an out-of-range double to int is undefined in C++, so those have fixed
  // results; ordinary values are cut toward zero, -2.7 to -2.
  for (Case c : {Case{NAN, 0}, Case{1e300, INT_MAX}, Case{-1e300, INT_MIN}, Case{-2.7, -2}, Case{2.7, 2}})
    EXPECT_EQ(GR_SaturateToInt(c.in), c.out) << c.in;
}
}  // namespace
