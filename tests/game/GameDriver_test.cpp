// The game driven headless: it runs its logo room, a key or a pad button held down in one
// frame is pressed in that frame only, the controller outlives a room change, and the logo is drawn as its sprite.
#include <gtest/gtest.h>

#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "tests/game/GameDriver.h"

namespace {

using gametest::GameDriver;
constexpr int kVkZ = 90;

TEST(GameDriver, RunsTheLogoRoomAndReadsKeysFrameByFrame) {
  std::vector<int> rooms;
  std::vector<double> pressed, held;
  int logo = -1;
  double logoX = 0, logoY = 0;
  std::string out;
  const int code = GameDriver::Run(
      [&](int frame) {
        rooms.push_back(GameDriver::Room());
        pressed.push_back(GameDriver::Call("keyboard_check_pressed", {kVkZ}));
        held.push_back(GameDriver::Call("keyboard_check", {kVkZ}));
        if (frame == 1) {
          logo = GameDriver::FirstInstance(Object_FindByName("o_logo"));
          if (const CInstance* i = GameDriver::Instance(logo)) {
            logoX = i->x;
            logoY = i->y;
          }
        }
        if (frame == 40) GameDriver::KeyDown(kVkZ);   // seen from frame 41
        if (frame == 44) GameDriver::KeyUp(kVkZ);
        return frame < 100;
      },
      150, &out);
  EXPECT_EQ(code, 0) << out;
  ASSERT_GE(rooms.size(), 100u) << out;
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(rooms[i], 0) << i;
  EXPECT_GE(logo, 100000);
  EXPECT_EQ(logoX, 160);
  EXPECT_EQ(logoY, 120);
  // Frame n is rooms[n - 1]: pressed in frame 41 only, held in frames 41 to 44.
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(pressed[i], i == 40 ? 1 : 0) << "frame " << i + 1;
    EXPECT_EQ(held[i], i >= 40 && i < 44 ? 1 : 0) << "frame " << i + 1;
  }
}

// A fake controller plugged into slot 0: its face button, down from the end of frame 20 to the
// end of frame 23, is pressed in frame 21 only and held in frames 21 to 23; slot 1 stays empty.
TEST(GameDriver, ReadsPadButtonsFrameByFrame) {
  constexpr double kFace1 = 0x8001;
  std::vector<double> connected, pressed, held, released, other;
  std::string out;
  const int code = GameDriver::Run(
      [&](int frame) {
        connected.push_back(GameDriver::Call("gamepad_is_connected", {0}));
        pressed.push_back(GameDriver::Call("gamepad_button_check_pressed", {0, kFace1}));
        held.push_back(GameDriver::Call("gamepad_button_check", {0, kFace1}));
        released.push_back(GameDriver::Call("gamepad_button_check_released", {0, kFace1}));
        other.push_back(GameDriver::Call("gamepad_button_check", {1, kFace1}));
        FakeControllers& pads = GameDriver::Pads();
        if (frame == 1) {
          pads.pads[0].present = true;   // arrives as the window's device change reports it
          XInput_RefreshDevices();
        }
        if (frame == 20) pads.pads[0].state.buttons = kPadA;
        if (frame == 23) pads.pads[0].state.buttons = 0;
        return frame < 30;
      },
      40, &out);
  EXPECT_EQ(code, 0) << out;
  ASSERT_GE(pressed.size(), 30u) << out;
  EXPECT_EQ(connected[0], 0);
  EXPECT_EQ(connected[1], 1);
  // Frame n is pressed[n - 1].
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(pressed[i], i == 20 ? 1 : 0) << "frame " << i + 1;
    EXPECT_EQ(held[i], i >= 20 && i < 23 ? 1 : 0) << "frame " << i + 1;
    EXPECT_EQ(released[i], i == 23 ? 1 : 0) << "frame " << i + 1;
    EXPECT_EQ(other[i], 0) << "frame " << i + 1;
  }
}

TEST(GameDriver, TheControllerOutlivesARoomChange) {
  std::vector<int> rooms, controllers;
  std::string out;
  GameDriver::Run(
      [&](int frame) {
        rooms.push_back(GameDriver::Room());
        controllers.push_back(GameDriver::FirstInstance(120));
        if (frame == 3) GameDriver::Call("room_goto", {1});
        return frame < 8;
      },
      20, &out);
  ASSERT_GE(rooms.size(), 8u) << out;
  EXPECT_EQ(rooms[2], 0);
  EXPECT_EQ(rooms[3], 1) << out;
  EXPECT_GE(controllers[2], 100000);
  EXPECT_EQ(controllers[5], controllers[2]);   // the same persistent instance
  EXPECT_EQ(GameDriver::FirstInstance(Object_FindByName("o_logo")), -1);
}

TEST(GameDriver, TheLogoIsDrawnAsItsSprite) {
  std::vector<uint32_t> drawn, opaque;
  int width = 0, height = 0, originX = 0, originY = 0;
  std::string out;
  GameDriver::Run(
      [&](int frame) {
        if (frame != 2) return true;
        const CSprite* s = Sprite_Get(Object_FindByIndex(Object_FindByName("o_logo"))->sprite);
        width = s->width;
        height = s->height;
        originX = s->originX;
        originY = s->originY;
        // The sprite's mask says which of its pixels are opaque; the screen shows them over
        // the black room.
        for (int y = 0; y < height; y += 2)
          for (int x = 0; x < width; x += 2) {
            const uint8_t* bits = s->GetMaskData(0);
            opaque.push_back(bits && CSprite::MaskPixelSet(x, y, bits, width) ? 1 : 0);
            drawn.push_back(GameDriver::Pixel(160 - originX + x, 120 - originY + y) & 0xFFFFFF);
          }
        return false;
      },
      10, &out);
  ASSERT_FALSE(drawn.empty()) << out;
  int lit = 0;
  for (size_t i = 0; i < drawn.size(); ++i) {
    if (!opaque[i]) EXPECT_EQ(drawn[i], 0u) << i;
    else lit += drawn[i] != 0;
  }
  EXPECT_GT(lit, 0);
}

// Shader 0, the hit flash: the logo drawn through it onto a clear surface is white wherever the
// sprite is opaque, with the sprite's alpha, and stays clear elsewhere.
TEST(GameDriver, ShaderZeroWhitensOpaquePixelsOnly) {
  std::vector<double> pixels;
  std::vector<int> opaque;
  std::string out;
  GameDriver::Run(
      [&](int frame) {
        if (frame != 2) return true;
        const int logo = Object_FindByIndex(Object_FindByName("o_logo"))->sprite;
        const CSprite* s = Sprite_Get(logo);
        const double surface = GameDriver::Call("surface_create", {64, 64});
        GameDriver::Call("surface_set_target", {surface});
        GameDriver::Call("draw_clear_alpha", {0, 0});
        GameDriver::Call("shader_set", {0});
        GameDriver::Call("draw_sprite", {static_cast<double>(logo), 0, static_cast<double>(s->originX),
                                         static_cast<double>(s->originY)});
        GameDriver::Call("shader_reset", {});
        GameDriver::Call("surface_reset_target", {});
        for (int y = 0; y < s->height; ++y)
          for (int x = 0; x < s->width; ++x) {
            pixels.push_back(GameDriver::Call("surface_getpixel_ext", {surface, static_cast<double>(x), static_cast<double>(y)}));
            opaque.push_back(CSprite::MaskPixelSet(x, y, s->GetMaskData(0), s->width) ? 1 : 0);
          }
        return false;
      },
      10, &out);
  ASSERT_FALSE(pixels.empty()) << out;
  int white = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t c = static_cast<uint32_t>(pixels[i]);
    if (opaque[i]) {
      EXPECT_EQ(c, 0xFFFFFFFFu) << i;
      white += c == 0xFFFFFFFFu;
    } else {
      EXPECT_EQ(c >> 24, 0u) << i;
    }
  }
  EXPECT_GT(white, 0);
}

}  // namespace
