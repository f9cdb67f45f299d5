// The frame state as the input layer's own steps read and write it whole: the recorders copy
// it to and from their files and the virtual keys add their edges to it. Everything outside
// the input layer goes through IO_Main.h.
#pragma once
#include <cstdint>

#include "Files/IO/IO_Main.h"

constexpr int kIOKeys = 256, kIODevices = 10, kIOButtons = 5, kIOTextUnits = 1025;

struct IOFrameState {
  uint32_t lastChar;
  uint32_t text[kIOTextUnits];   // zero-terminated
  int lastKey, currentKey;
  uint8_t held[kIOKeys], released[kIOKeys], pressed[kIOKeys];
  IOInjectedKeys injected;
  int lastButton[kIODevices], currentButton[kIODevices];
  // Button b (1..5) of device d at d * 5 + b - 1.
  uint8_t bHeld[kIODevices * kIOButtons], bReleased[kIODevices * kIOButtons], bPressed[kIODevices * kIOButtons];
  uint8_t wheelUp[kIODevices], wheelDown[kIODevices];
  int devX[kIODevices], devY[kIODevices];
  int mouseX, mouseY;
  int cursorX, cursorY;
};

IOFrameState& IO_Frame();
