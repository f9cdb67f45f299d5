// Virtual keys: pointers mapped through the GUI's inverse matrix press, hold and release the
// keys and buttons their rectangles stand for, in every slot of the table; the shown keys
// drawn over the frame; the saved-game block's checks.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/IO/IO_VirtualKeysSave.h"
#include "Files/Room/Room_SaveStream.h"
#include "Files/Run/Run_CommandLine.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

namespace {

// The flags of a key or of device 0's button as "pressed/held/released", one letter each.
std::string KeyState(int key) {
  return std::string(IO_KeyPressed(key) ? "p" : "-") + (IO_KeyDown(key) ? "h" : "-") + (IO_KeyReleased(key) ? "r" : "-");
}
std::string ButtonState(int button) {
  return std::string(IO_MouseButtonPressed(button, 0) ? "p" : "-") + (IO_MouseButtonDown(button, 0) ? "h" : "-") +
         (IO_MouseButtonReleased(button, 0) ? "r" : "-");
}

void AddKey(int slot, int left, int top, int right, int bottom, int key, int button = 0) {
  VirtualKey* k = IO_VirtualKey_Get(slot);
  *k = VirtualKey{};
  k->inUse = true;
  k->left = left;
  k->top = top;
  k->right = right;
  k->bottom = bottom;
  k->key = key;
  k->button = button;
}

class VirtualKeys : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(160, 120);
    g_CommandLine = CommandLineOptions{};
    std::memset(g_PointerTable, 0, sizeof g_PointerTable);
    IO_Init();
    IO_Update();   // the first latch takes the frame state as the message side's start
    // A GUI of half the window's size: GUI positions are half the window's.
    g_Draw.guiWidth = 80;
    g_Draw.guiHeight = 60;
  }
  void TearDown() override {
    std::memset(g_PointerTable, 0, sizeof g_PointerTable);
    IO_VirtualKey_Reset();
    IO_Clear();
    g_Draw = DrawState{};
    gfxtest::GraphicsTest::TearDown();
  }
  // One frame with the given pointer slots down at window positions.
  static void Frame(std::vector<std::pair<int, std::pair<int, int>>> touches) {
    std::memset(g_PointerTable, 0, sizeof g_PointerTable);
    for (auto& [slot, at] : touches) g_PointerTable[slot] = PointerEntry{int32_t(0x80000002u), at.first, at.second, 0, slot};
    IO_CopyPointers();
    IO_Update();
  }
};

TEST_F(VirtualKeys, ATouchPressesHoldsAndReleasesTheKeyInItsRectangleInGuiCoordinates) {
  AddKey(0, 50, 25, 55, 30, 65);   // GUI (50, 25)-(55, 30): window (100, 50)-(110, 60)
  AddKey(1, 0, 0, 5, 5, 0, 1);     // device 0's left button
  AddKey(100, 70, 0, 80, 5, 66);   // a slot far past the first 32
  const struct {
    const char* name;
    int slot;
    std::pair<int, int> at;
    std::string (*state)(int);
    int which;
  } cases[] = {
      {"key 65", 3, {100, 50}, KeyState, 65},
      {"key 65 at its last pixel", 7, {109, 59}, KeyState, 65},
      {"button 1", 2, {5, 5}, ButtonState, 1},
      {"slot 100", 127, {150, 0}, KeyState, 66},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    for (int f = 0; f < 3; ++f) {
      Frame({{c.slot, c.at}});
      seen.push_back(c.state(c.which));
    }
    Frame({});
    seen.push_back(c.state(c.which));
    Frame({});
    seen.push_back(c.state(c.which));
    EXPECT_EQ(seen, (std::vector<std::string>{"p--", "-h-", "-h-", "--r", "---"}));
  }
  // Outside the rectangles (edges are exclusive, the window position is not the GUI one),
  // or on a key not in use: nothing.
  IO_VirtualKey_Get(1)->inUse = false;
  for (std::pair<int, int> at : {std::pair{110, 50}, std::pair{100, 60}, std::pair{52, 27}, std::pair{5, 5}}) {
    Frame({{4, at}});
    EXPECT_EQ(KeyState(65) + ButtonState(1), "------") << at.first << "," << at.second;
  }
  // Pointers the step has seen are marked so.
  Frame({{9, {100, 50}}});
  EXPECT_EQ(g_PointerCopy[9].state, 0);
}

TEST_F(VirtualKeys, TwoPointersOnOneKeyCountOnceAndKeysAddToTheKeyboard) {
  AddKey(0, 50, 25, 55, 30, 65);
  IO_OnKeyDown(66, 0, false);
  Frame({{1, {100, 50}}, {2, {105, 55}}});
  EXPECT_EQ(KeyState(65), "p--");
  EXPECT_EQ(KeyState(66), "ph-");   // the keyboard's own key is kept
  Frame({{2, {105, 55}}});          // one finger lifts, the other stays
  EXPECT_EQ(KeyState(65), "-h-");
}

using Bytes = std::vector<uint8_t>;
Bytes Block(int32_t tag, int32_t count, int entries, int32_t key0 = 65) {
  Bytes out;
  SaveWriter w(&out);
  w.S32(tag);
  w.S32(count);
  for (int i = 0; i < entries; ++i) {
    w.S16(1);
    w.S16(static_cast<int16_t>(i));
    for (int32_t v : {i, 0, i + 10, 10, 10, 10, 0, 0, i == 0 ? key0 : 70, 0}) w.S32(v);
  }
  return out;
}

TEST_F(VirtualKeys, TheSavedBlockRoundTripsAndItsCountIsChecked) {
  AddKey(3, 1, 2, 3, 4, 77, 0);
  IO_VirtualKey_Get(3)->shown = true;
  IO_VirtualKey_Get(3)->further[1] = 9;
  IO_VirtualKey_Get(5)->button = 2;
  Bytes saved;
  {
    SaveWriter w(&saved);
    IO_SaveVirtualKeys(w);
  }
  EXPECT_EQ(saved.size(), 8u + 128 * 44);
  IO_VirtualKey_Reset();
  {
    SaveReader r(saved.data(), int64_t(saved.size()));
    SavedVirtualKeys keys;
    ASSERT_TRUE(IO_ParseVirtualKeys(r, &keys));
    IO_CommitVirtualKeys(keys);
  }
  const VirtualKey* k = IO_VirtualKey_Get(3);
  EXPECT_TRUE(k->inUse && k->shown);
  EXPECT_EQ(k->key, 77);
  EXPECT_EQ(k->bottom, 4);
  EXPECT_EQ(k->further[1], 9);
  EXPECT_EQ(IO_VirtualKey_Get(5)->button, 2);

  const struct {
    const char* name;
    Bytes block;
    bool ok;
    int count;        // the table's count afterwards
    int32_t key0;     // slot 0's key afterwards
  } cases[] = {
      {"tag 851 keeps the table", Block(851, 2, 2, 80), true, 128, 65},
      {"count 1,000 stores 128", Block(852, 1000, 1000, 81), true, 128, 81},
      {"count 3 bounds the table", Block(852, 3, 3, 82), true, 3, 82},
      {"a negative count", Block(852, -1, 0, 83), false, 128, 65},
      {"entries past the block", Block(852, 5, 4, 84), false, 128, 65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IO_VirtualKey_Reset();
    AddKey(0, 0, 0, 1, 1, 65);
    SaveReader r(c.block.data(), int64_t(c.block.size()));
    SavedVirtualKeys keys;
    EXPECT_EQ(IO_ParseVirtualKeys(r, &keys), c.ok) << r.Reason();
    if (c.ok) IO_CommitVirtualKeys(keys);
    EXPECT_EQ(IO_VirtualKey_Count(), c.count);
    EXPECT_EQ(IO_VirtualKey_Get(0)->key, c.key0);
  }
  // A table of three slots hands out only those.
  IO_VirtualKey_SetCount(3);
  for (int i = 0; i < 3; ++i) IO_VirtualKey_Get(i)->inUse = true;
  EXPECT_EQ(IO_VirtualKey_FindFree(), -1);
}

class VirtualKeysDrawn : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(160, 120);
    IO_VirtualKey_Reset();
  }
  void TearDown() override {
    IO_VirtualKey_Reset();
    g_Draw = DrawState{};
    gfxtest::GraphicsTest::TearDown();
  }
};

TEST_F(VirtualKeysDrawn, ShownKeysAreWhiteRectanglesInWindowCoordinates) {
  g_Draw.guiWidth = 80;   // half the window: GUI (10, 10)-(20, 15) is window (20, 20)-(40, 30)
  g_Draw.guiHeight = 60;
  AddKey(0, 10, 10, 20, 15, 65);
  AddKey(1, 40, 40, 50, 50, 66);   // in use but not shown
  IO_VirtualKey_Get(0)->shown = true;
  ASSERT_TRUE(GR_StartFrame());
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  IO_DrawVirtualKeys();
  VertexBuilder_Flush();
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  const struct {
    int x, y;
    uint32_t colour;
  } pixels[] = {{20, 20, 0xFFFFFFFFu}, {39, 29, 0xFFFFFFFFu}, {40, 29, 0xFF000000u}, {39, 30, 0xFF000000u},
                {19, 20, 0xFF000000u}, {85, 85, 0xFF000000u}};
  for (const auto& p : pixels) EXPECT_EQ(PixelAt(back, p.x, p.y), p.colour) << p.x << "," << p.y;
  GR_EndFrame(false);
}

}  // namespace
