// Message-recorded input latched per frame.
#include "Files/IO/IO_Basic.h"

#include <cstring>

// Collects keyboard, mouse and wheel messages and turns them into state that holds still for a
// frame. The message handlers write s_rec as messages arrive, and IO_Update copies it into s_state
// and then clears the edges, so it must run once per frame before the state is queried. Key,
// button and wheel queries read s_state. Positions, the last key and character, and the typed text
// come straight from s_rec and can change between updates. The left button also fills the first
// pointer entry, which IO_CopyPointers snapshots with the rest of the table.
PointerEntry g_PointerTable[kPointerCount];
PointerEntry g_PointerCopy[kPointerCount];

namespace {
// Buttons are numbered 1 to 5, so six columns are kept and column 0 stays unused.
constexpr int kKeys = 256, kDevices = 10, kButtons = 6;
// What messages recorded since the last frame.
struct Recorded {
  // The Down arrays hold the current level and last across frames; the WentDown and WentUp arrays
  // hold edges and last until the next IO_Update.
  bool keyDown[kKeys];
  bool keyWentDown[kKeys];
  bool keyWentUp[kKeys];
  bool buttonDown[kDevices][kButtons];
  bool buttonWentDown[kDevices][kButtons];
  bool buttonWentUp[kDevices][kButtons];
  bool wheelUp, wheelDown;
  int lastKey;
  int currentKey;          // the key last pressed while it is held (keyboard_key)
  uint32_t lastChar;
  int lastButton[kDevices];
  char keyboardString[1024];
  int mouseX[kDevices], mouseY[kDevices];
} s_rec;
// The frame's latched state.
struct Latched {
  bool held[kKeys], pressed[kKeys], released[kKeys];
  bool bHeld[kDevices][kButtons], bPressed[kDevices][kButtons], bReleased[kDevices][kButtons];
  bool wheelUp, wheelDown;
} s_state;

bool ValidKey(int k) { return k >= 0 && k < kKeys; }
bool ValidButton(int b, int d) { return b >= 1 && b < kButtons && d >= 0 && d < kDevices; }
}  // namespace

void IO_Init() { IO_Clear(); }
void IO_End() {}

void IO_Clear() {
  std::memset(&s_rec, 0, sizeof s_rec);
  std::memset(&s_state, 0, sizeof s_state);
}

// With keyDown cleared, letting go of a key that was held records no release, because IO_OnKeyUp
// asks for a recorded press. The last key, current key and typed text are kept.
void IO_ClearKeys() {
  std::memset(s_rec.keyDown, 0, sizeof s_rec.keyDown);
  std::memset(s_rec.keyWentDown, 0, sizeof s_rec.keyWentDown);
  std::memset(s_rec.keyWentUp, 0, sizeof s_rec.keyWentUp);
  std::memset(s_state.held, 0, sizeof s_state.held);
  std::memset(s_state.pressed, 0, sizeof s_state.pressed);
  std::memset(s_state.released, 0, sizeof s_state.released);
}

void IO_ClearMouseDevice(int d) {
  if (d < 0 || d >= kDevices) return;
  std::memset(s_rec.buttonDown[d], 0, sizeof s_rec.buttonDown[d]);
  std::memset(s_rec.buttonWentDown[d], 0, sizeof s_rec.buttonWentDown[d]);
  std::memset(s_rec.buttonWentUp[d], 0, sizeof s_rec.buttonWentUp[d]);
  std::memset(s_state.bHeld[d], 0, sizeof s_state.bHeld[d]);
  // Only device 0 has a wheel.
  if (d == 0) s_rec.wheelUp = s_rec.wheelDown = false;
}

void IO_Update() {
  for (int k = 0; k < kKeys; ++k) {
    s_state.pressed[k] = s_rec.keyWentDown[k];
    s_state.released[k] = s_rec.keyWentUp[k];
    // A tap that begins and ends between two updates leaves keyDown false but keyWentDown true.
    // Counting the edge makes it held for one frame, with pressed and released also set.
    s_state.held[k] = s_rec.keyDown[k] || s_rec.keyWentDown[k];
  }
  for (int d = 0; d < kDevices; ++d) {
    for (int b = 0; b < kButtons; ++b) {
      s_state.bPressed[d][b] = s_rec.buttonWentDown[d][b];
      s_state.bReleased[d][b] = s_rec.buttonWentUp[d][b];
      s_state.bHeld[d][b] = s_rec.buttonDown[d][b] || s_rec.buttonWentDown[d][b];
    }
  }
  s_state.wheelUp = s_rec.wheelUp;
  s_state.wheelDown = s_rec.wheelDown;
  // Edges are cleared only after the copy, so each shows for a single frame. The Down arrays stay,
  // which keeps a held key held.
  std::memset(s_rec.keyWentDown, 0, sizeof s_rec.keyWentDown);
  std::memset(s_rec.keyWentUp, 0, sizeof s_rec.keyWentUp);
  std::memset(s_rec.buttonWentDown, 0, sizeof s_rec.buttonWentDown);
  std::memset(s_rec.buttonWentUp, 0, sizeof s_rec.buttonWentUp);
  s_rec.wheelUp = s_rec.wheelDown = false;
}

void IO_OnKeyDown(int key, int, bool repeat) {
  if (!ValidKey(key)) return;
  // A held key or an auto-repeat is no new press.
  if (!s_rec.keyDown[key] && !repeat) s_rec.keyWentDown[key] = true;
  // Set for repeats too: after IO_ClearKeys an auto-repeat makes the key held again without a new
  // press.
  s_rec.keyDown[key] = true;
  s_rec.lastKey = key;
  s_rec.currentKey = key;
}

void IO_OnKeyUp(int key, int) {
  if (!ValidKey(key)) return;
  // A release without a recorded press makes no edge.
  if (s_rec.keyDown[key]) s_rec.keyWentUp[key] = true;
  s_rec.keyDown[key] = false;
  // Only the current key's own release clears it: press A, press B, release A, and B remains
  // current.
  if (s_rec.currentKey == key) s_rec.currentKey = 0;
}

void IO_OnChar(uint32_t c) {
  s_rec.lastChar = c;
  // The typed text: backspace takes the last byte off, other control characters are not text.
  size_t n = std::strlen(s_rec.keyboardString);
  if (c == 8) {
    if (n) s_rec.keyboardString[n - 1] = 0;
  } else if (c >= 32 && c < 256 && n + 1 < sizeof s_rec.keyboardString) {
    s_rec.keyboardString[n] = static_cast<char>(c);
    s_rec.keyboardString[n + 1] = 0;
  }
}

void IO_OnMouseDown(int button, int x, int y) {
  // The position is taken before the button is checked, so a message with an unknown button still
  // moves the mouse.
  IO_SetMessageMousePosition(x, y);
  if (!ValidButton(button, 0)) return;
  // The edge is set only on a change from up to down, so this test must come before the level is
  // stored.
  if (!s_rec.buttonDown[0][button]) s_rec.buttonWentDown[0][button] = true;
  s_rec.buttonDown[0][button] = true;
  s_rec.lastButton[0] = button;
  if (button == 1) g_PointerTable[0] = PointerEntry{static_cast<int32_t>(0x80000003u), x, y, 0, 0};
}

void IO_OnMouseUp(int button, int x, int y) {
  IO_SetMessageMousePosition(x, y);
  if (!ValidButton(button, 0)) return;
  if (s_rec.buttonDown[0][button]) s_rec.buttonWentUp[0][button] = true;
  s_rec.buttonDown[0][button] = false;
  if (button == 1) g_PointerTable[0] = PointerEntry{0, x, y, 0, 0};
}

void IO_OnWheelUp(int, int, bool* handled) {
  // A flag and not a count: several notches within one frame read as one.
  s_rec.wheelUp = true;
  if (handled) *handled = true;
}

void IO_OnWheelDown(int, int, bool* handled) {
  s_rec.wheelDown = true;
  if (handled) *handled = true;
}

void IO_SetMessageMousePosition(int x, int y) {
  s_rec.mouseX[0] = x;
  s_rec.mouseY[0] = y;
}

// Treats contact as button 1 of device d. Edges come from comparing down with the stored level, so
// repeated calls with the same value only move the position.
void IO_SetDevicePosition(int d, int x, int y, bool down) {
  if (d < 0 || d >= kDevices) return;
  s_rec.mouseX[d] = x;
  s_rec.mouseY[d] = y;
  if (down && !s_rec.buttonDown[d][1]) s_rec.buttonWentDown[d][1] = true;
  if (!down && s_rec.buttonDown[d][1]) s_rec.buttonWentUp[d][1] = true;
  s_rec.buttonDown[d][1] = down;
}

bool IO_KeyDown(int k) { return ValidKey(k) && s_state.held[k]; }
bool IO_KeyPressed(int k) { return ValidKey(k) && s_state.pressed[k]; }
bool IO_KeyReleased(int k) { return ValidKey(k) && s_state.released[k]; }
int IO_LastKey() { return s_rec.lastKey; }
uint32_t IO_LastChar() { return s_rec.lastChar; }
bool IO_MouseButtonDown(int b, int d) { return ValidButton(b, d) && s_state.bHeld[d][b]; }
bool IO_MouseButtonPressed(int b, int d) { return ValidButton(b, d) && s_state.bPressed[d][b]; }
bool IO_MouseButtonReleased(int b, int d) { return ValidButton(b, d) && s_state.bReleased[d][b]; }
bool IO_MouseWheelUp(int d) { return d == 0 && s_state.wheelUp; }
bool IO_MouseWheelDown(int d) { return d == 0 && s_state.wheelDown; }
int IO_MouseX(int d) { return d >= 0 && d < kDevices ? s_rec.mouseX[d] : 0; }
int IO_MouseY(int d) { return d >= 0 && d < kDevices ? s_rec.mouseY[d] : 0; }

int IO_GetKey() { return s_rec.currentKey; }
void IO_SetKey(int key) { s_rec.currentKey = key; }
void IO_SetLastKey(int key) { s_rec.lastKey = key; }
void IO_SetLastChar(uint32_t c) { s_rec.lastChar = c; }
const char* IO_GetKeyboardString() { return s_rec.keyboardString; }
void IO_SetKeyboardString(const char* text) {
  // strncpy adds no terminator when the text fills the space, so the last byte is set by hand.
  // Text is cut at 1023 bytes, and null empties the string.
  std::strncpy(s_rec.keyboardString, text ? text : "", sizeof s_rec.keyboardString - 1);
  s_rec.keyboardString[sizeof s_rec.keyboardString - 1] = 0;
}
// With several buttons held, the lowest number is returned; 0 means none.
int IO_GetMouseButton(int d) {
  if (d < 0 || d >= kDevices) return 0;
  for (int b = 1; b < kButtons; ++b)
    if (s_state.bHeld[d][b]) return b;
  return 0;
}
void IO_SetMouseButton(int d, int button) {
  if (d < 0 || d >= kDevices) return;
  // Both the latched and the recorded level are set, so the change shows at once and the next
  // IO_Update does not undo it. No edges are made. Button 0 matches no column and releases all
  // five.
  for (int b = 1; b < kButtons; ++b) s_state.bHeld[d][b] = s_rec.buttonDown[d][b] = b == button;
}
int IO_GetMouseLastButton(int d) { return d >= 0 && d < kDevices ? s_rec.lastButton[d] : 0; }
void IO_SetMouseLastButton(int d, int button) {
  if (d >= 0 && d < kDevices) s_rec.lastButton[d] = button;
}

void IO_CopyPointers() { std::memcpy(g_PointerCopy, g_PointerTable, sizeof g_PointerTable); }
