// Keyboard and mouse state: the message side the window procedure writes, the per-frame latch.
#include "Files/IO/IO_Main.h"

#include <array>
#include <cstring>

#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_FrameState.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Run/Run_CommandLine.h"
#include "Host/Input/Host_Input.h"

// Collects window messages in s_msg and copies them once per frame into s_frame, which the query
// functions read. IO_Update clears the previous edges in s_frame, then either takes the frame from
// the playback hook or runs LatchMessageInput, the gamepads, the virtual keys and the recorder,
// and ends with the record hook. The latch empties the edges in s_msg once it has taken them, so a
// press lasts one frame however long the key stays down. A setter whose value must outlive the
// next latch writes both states. IO_Init installs the hooks that IO_Update calls.
PointerEntry g_PointerTable[kPointerCount];
PointerEntry g_PointerCopy[kPointerCount];
IOUpdateHooks g_IOUpdateHooks;

namespace {
constexpr int kKeys = 256, kDevices = 10, kButtons = 5, kTextUnits = 1025;
constexpr int kShift = 16, kLeftShift = 160, kRightShift = 161;

using FrameState = IOFrameState;

// What the handlers have gathered since the last latch. The button arrays cover the system mouse
// alone, device 0; devices 1 to 9 have just the bits in pointerBits, and pointerSeen holds those
// bits as the previous latch found them.
struct MessageState {
  uint32_t lastChar;
  uint32_t text[kTextUnits];
  int lastKey, currentKey, previousKey;
  uint8_t held[kKeys], released[kKeys], pressed[kKeys];
  int lastButton, currentButton;
  uint8_t bHeld[kButtons], bReleased[kButtons], bPressed[kButtons];
  bool wheelUp, wheelDown;
  int mouseX, mouseY;
  int32_t pointerBits[kDevices], pointerSeen[kDevices];
};

FrameState s_frame;
MessageState s_msg;
int s_textCount = 0;   // one count for both copies of the text
// Identity before IO_Init too: the window may deliver keys first.
std::array<int, kKeys> s_keyMap = [] {
  std::array<int, kKeys> m{};
  for (int k = 0; k < kKeys; ++k) m[k] = k;
  return m;
}();
// IO_Init sets it again after IO_Clear, so state set between start-up and the first latch is
// carried over.
bool s_latchFirst = true;
// UTF-8 of up to 1,024 code points and the terminator.
char s_textUtf8[1024 * 4 + 1];

bool ValidKey(int k) { return k >= 0 && k < kKeys; }
bool ValidDevice(int d) { return d >= 0 && d < kDevices; }
bool ValidButton(int b, int d) { return b >= 1 && b <= kButtons && ValidDevice(d); }
// Buttons count from 1 and lie device by device: button 2 of device 3 is at 3 * 5 + 2 - 1 = 16.
int ButtonIndex(int b, int d) { return d * kButtons + b - 1; }

// Both states are cleared together, because a key left held in s_msg would come back at the next
// latch.
void ClearKeyFlags() {
  std::memset(s_frame.held, 0, sizeof s_frame.held);
  std::memset(s_frame.pressed, 0, sizeof s_frame.pressed);
  std::memset(s_frame.released, 0, sizeof s_frame.released);
  std::memset(s_msg.held, 0, sizeof s_msg.held);
  std::memset(s_msg.pressed, 0, sizeof s_msg.pressed);
  std::memset(s_msg.released, 0, sizeof s_msg.released);
  s_frame.injected = IOInjectedKeys{};
}

// The pointer bits of devices 1 to 9 are left alone, so a slot that is still down reads as held
// again after the next latch, without a new press edge.
void ClearDeviceButtons(int d) {
  std::memset(s_frame.bHeld + d * kButtons, 0, kButtons);
  std::memset(s_frame.bPressed + d * kButtons, 0, kButtons);
  std::memset(s_frame.bReleased + d * kButtons, 0, kButtons);
  s_frame.wheelUp[d] = s_frame.wheelDown[d] = 0;
  if (d == 0) {
    std::memset(s_msg.bHeld, 0, sizeof s_msg.bHeld);
    std::memset(s_msg.bPressed, 0, sizeof s_msg.bPressed);
    std::memset(s_msg.bReleased, 0, sizeof s_msg.bReleased);
    s_msg.wheelUp = s_msg.wheelDown = false;
  }
}

// Frame state -> message side, once, so a state set before the first frame is kept.
void CopyFrameToMessage() {
  // The mouse position and the pointer bits are not copied. By now IO_Update has zeroed the edges
  // in the frame, so what carries over is held flags, last and current values and text.
  s_msg.lastChar = s_frame.lastChar;
  std::memcpy(s_msg.text, s_frame.text, sizeof s_msg.text);
  s_msg.lastKey = s_frame.lastKey;
  s_msg.currentKey = s_frame.currentKey;
  std::memcpy(s_msg.held, s_frame.held, kKeys);
  std::memcpy(s_msg.released, s_frame.released, kKeys);
  std::memcpy(s_msg.pressed, s_frame.pressed, kKeys);
  s_msg.lastButton = s_frame.lastButton[0];
  s_msg.currentButton = s_frame.currentButton[0];
  std::memcpy(s_msg.bHeld, s_frame.bHeld, kButtons);
  std::memcpy(s_msg.bReleased, s_frame.bReleased, kButtons);
  std::memcpy(s_msg.bPressed, s_frame.bPressed, kButtons);
  s_msg.wheelUp = s_frame.wheelUp[0] != 0;
  s_msg.wheelDown = s_frame.wheelDown[0] != 0;
}

// Left and right Shift come as the generic Shift message; the sided state is asked of the
// system while the generic key is held.
void LatchSidedShift(int code) {
  // The generic flag must agree, so a sided key cannot stay held once the Shift message says it is
  // up.
  const bool down = (Host_Input_GetKeyState(code) & 0x80) != 0 && s_msg.held[kShift];
  if (down) {
    s_msg.held[code] = 1;
    s_msg.released[code] = 0;
    // s_frame still has the previous frame's held flag here, which makes this an edge test. It
    // therefore has to run before the latch copies the held keys.
    if (!s_frame.held[code]) s_msg.pressed[code] = 1;
  } else {
    s_msg.held[code] = 0;
    s_msg.pressed[code] = 0;
    if (s_frame.held[code]) s_msg.released[code] = 1;
  }
}

void LatchMessageInput() {
  if (s_latchFirst) {
    s_latchFirst = false;
    CopyFrameToMessage();
  }
  Host_Input_GetCursorPos(&s_frame.cursorX, &s_frame.cursorY);
  s_frame.devX[0] = s_frame.mouseX = s_msg.mouseX;
  s_frame.devY[0] = s_frame.mouseY = s_msg.mouseY;
  g_PointerCopy[0].x = s_msg.mouseX;
  g_PointerCopy[0].y = s_msg.mouseY;
  LatchSidedShift(kLeftShift);
  LatchSidedShift(kRightShift);

  s_frame.lastChar = s_msg.lastChar;
  std::memcpy(s_frame.text, s_msg.text, sizeof s_frame.text);
  s_frame.lastKey = s_msg.lastKey;
  s_frame.currentKey = s_msg.currentKey;
  std::memcpy(s_frame.held, s_msg.held, kKeys);
  // A key tapped between two latches arrives with pressed and released both set and held clear.
  for (int k = 0; k < kKeys; ++k) {
    if (s_msg.pressed[k]) s_frame.pressed[k] = 1;
    if (s_msg.released[k]) s_frame.released[k] = 1;
  }

  s_frame.lastButton[0] = s_msg.lastButton;
  s_frame.currentButton[0] = s_msg.currentButton;
  std::memcpy(s_frame.bHeld, s_msg.bHeld, kButtons);
  s_frame.wheelUp[0] = s_msg.wheelUp;
  s_frame.wheelDown[0] = s_msg.wheelDown;
  for (int b = 0; b < kButtons; ++b) {
    if (s_msg.bPressed[b]) s_frame.bPressed[b] = 1;
    if (s_msg.bReleased[b]) s_frame.bReleased[b] = 1;
  }

  // A change of the bits since the last latch becomes an edge: 1 after 0 gives held and pressed, 1
  // after 1 just held, 0 after 1 released. A slot that goes down and up between two latches leaves
  // no trace.
  for (int d = 1; d < kDevices; ++d) {
    const int32_t bits = s_msg.pointerBits[d];
    const int32_t changed = bits ^ s_msg.pointerSeen[d];
    for (int b = 0; b < 2; ++b) {
      const int i = ButtonIndex(b + 1, d);
      const bool now = (bits >> b) & 1;
      s_frame.bHeld[i] = now;
      if ((changed >> b) & 1) (now ? s_frame.bPressed : s_frame.bReleased)[i] = 1;
    }
    s_msg.pointerSeen[d] = bits;
  }

  std::memset(s_msg.pressed, 0, kKeys);
  std::memset(s_msg.released, 0, kKeys);
  std::memset(s_msg.bPressed, 0, kButtons);
  std::memset(s_msg.bReleased, 0, kButtons);
  s_msg.wheelUp = s_msg.wheelDown = false;
}

// Writes one to four bytes without a terminator and returns their number. U+20AC takes the
// three-byte branch: 0x20AC >> 12 is 2, giving E2, then 82 and AC follow. The caller keeps cp at
// or below 0x10FFFF.
size_t PutUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) { out[0] = static_cast<char>(cp); return 1; }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// One code point from UTF-8; malformed bytes give U+FFFD and advance by one.
uint32_t NextCodePoint(const unsigned char*& p) {
  const unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return 0xFFFD;
  // The mask shrinks with the length: 0x1F, 0x0F, 0x07 for one, two, three extra bytes. E2 82 AC
  // starts as 2, becomes 0x82, then 0x20AC.
  uint32_t cp = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // A terminator fails this test too, so a sequence cut off by the end of the string is not read
    // past it.
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  p += extra;
  return cp > 0x10FFFF ? 0xFFFD : cp;
}
}  // namespace

void IO_Init() {
  std::memset(g_PointerCopy, 0, sizeof g_PointerCopy);
  IO_Clear();
  IO_ResetKeyMap();
  // Has to follow IO_Clear, which turns the flag off.
  s_latchFirst = true;
  const CommandLineOptions& o = g_CommandLine;
  IO_OpenRecordFile(o.recordInput ? o.recordPath : std::string(), o.playbackInput ? o.playbackPath : std::string());
  IO_Recorder().Reset();
  IO_VirtualKey_Reset();
  g_IOUpdateHooks.playbackFrame = IO_PlaybackFileFrame;
  g_IOUpdateHooks.updateVirtualKeys = IO_UpdateVirtualKeys;
  g_IOUpdateHooks.recorderFrame = IO_RecorderStep;
  g_IOUpdateHooks.recordFrame = IO_RecordFileFrame;
}

void IO_End() {
  Gamepad_Shutdown();
  IO_CloseRecordFile();
  // The buffers went with the buffer table; the recorder only forgets their indices.
  IO_Recorder().Reset();
}
void IO_EmptyHook() {}

void IO_Clear() {
  // Both sides are equal afterwards: the first latch has nothing left to carry over.
  s_latchFirst = false;
  std::memset(s_frame.text, 0, sizeof s_frame.text);
  std::memset(s_msg.text, 0, sizeof s_msg.text);
  s_textCount = 0;
  s_frame.lastKey = s_frame.currentKey = 0;
  s_msg.lastKey = s_msg.currentKey = s_msg.previousKey = 0;
  s_frame.lastChar = s_msg.lastChar = 0;
  ClearKeyFlags();
  s_frame.lastButton[0] = s_frame.currentButton[0] = 0;
  s_msg.lastButton = s_msg.currentButton = 0;
  for (int d = 0; d < kDevices; ++d) ClearDeviceButtons(d);
}

void IO_ClearKeys() {
  s_frame.lastKey = s_frame.currentKey = 0;
  s_msg.lastKey = s_msg.currentKey = s_msg.previousKey = 0;
  s_frame.lastChar = s_msg.lastChar = 0;
  ClearKeyFlags();
}

void IO_ClearMouseDevice(int d) {
  if (!ValidDevice(d)) return;
  s_frame.lastButton[d] = s_frame.currentButton[d] = 0;
  if (d == 0) s_msg.lastButton = s_msg.currentButton = 0;
  ClearDeviceButtons(d);
}

void IO_ClearKey(int k) {
  if (!ValidKey(k)) return;
  s_frame.held[k] = s_frame.pressed[k] = s_frame.released[k] = 0;
  s_msg.held[k] = s_msg.pressed[k] = s_msg.released[k] = 0;
}

void IO_ClearMouseButton(int b, int d) {
  if (!ValidButton(b, d)) return;
  const int i = ButtonIndex(b, d);
  s_frame.bHeld[i] = s_frame.bPressed[i] = s_frame.bReleased[i] = 0;
  if (d == 0) s_msg.bHeld[b - 1] = s_msg.bPressed[b - 1] = s_msg.bReleased[b - 1] = 0;
}

void IO_Update() {
  // Edges and wheel flags go before the playback hook too, so once a recording has run out, held
  // keys may stay but nothing reads as newly pressed.
  std::memset(s_frame.pressed, 0, kKeys);
  std::memset(s_frame.released, 0, kKeys);
  std::memset(s_frame.bPressed, 0, sizeof s_frame.bPressed);
  std::memset(s_frame.bReleased, 0, sizeof s_frame.bReleased);
  std::memset(s_frame.wheelUp, 0, kDevices);
  std::memset(s_frame.wheelDown, 0, kDevices);
  if (!(g_IOUpdateHooks.playbackFrame && g_IOUpdateHooks.playbackFrame())) {
    LatchMessageInput();
    Gamepad_Update();
    if (g_IOUpdateHooks.updateVirtualKeys) g_IOUpdateHooks.updateVirtualKeys();
    // The recorder follows the virtual keys, so it records the frame as they left it and, when
    // playing back, has the last word over live input.
    if (g_IOUpdateHooks.recorderFrame) g_IOUpdateHooks.recorderFrame();
  }
  // Runs on played frames as well, and last, so it sees the finished frame.
  if (g_IOUpdateHooks.recordFrame) g_IOUpdateHooks.recordFrame();
}

// previousKey remembers one earlier key, which IO_OnKeyUp falls back to. With 65 held, pressing 66
// gives current 66 and previous 65; letting 66 go makes 65 current again.
void IO_OnKeyDown(int key, int, bool repeat) {
  const int code = IO_GetKeyMap(key);
  if (!ValidKey(code)) return;
  s_msg.previousKey = s_msg.currentKey;
  s_msg.currentKey = s_msg.lastKey = code;
  // Auto-repeat does not count as a press, even if the held flag was cleared in the meantime; it
  // does set held again.
  if (!s_msg.held[code] && !repeat) s_msg.pressed[code] = 1;
  s_msg.held[code] = 1;
}

void IO_OnKeyUp(int key, int) {
  const int code = IO_GetKeyMap(key);
  if (!ValidKey(code)) return;
  if (s_msg.currentKey == code) {
    const int prev = s_msg.previousKey;
    // The fallback must still be held and differ from the released key, as auto-repeat stores the
    // current key as its own predecessor. Otherwise no key is current.
    s_msg.currentKey = ValidKey(prev) && prev != code && s_msg.held[prev] ? prev : 0;
  }
  s_msg.held[code] = 0;
  s_msg.released[code] = 1;
}

void IO_OnChar(uint32_t c) {
  s_msg.lastChar = c;
  // Tested before the append: at 1,022 units the character still fits and makes 1,023; the next
  // one restarts the text as the last unit plus itself. IO_SetKeyboardString can bring the count
  // to 1,024, which also lands here.
  if (s_textCount >= kTextUnits - 2) {
    // The text restarts from its last unit, so it stays readable.
    const uint32_t last = s_msg.text[s_textCount - 1];
    std::memset(s_msg.text, 0, sizeof s_msg.text);
    s_msg.text[0] = last ? last : ' ';
    s_textCount = 1;
  }
  if (c == 8) {
    if (s_msg.text[0] != 0 && s_textCount > 0) --s_textCount;
  } else if (c >= 32) {
    s_msg.text[s_textCount++] = c;
  }
  s_msg.text[s_textCount] = 0;
}

void IO_OnMouseDown(int button, int x, int y) {
  IO_SetMessageMousePosition(x, y);
  if (!ValidButton(button, 0)) return;
  s_msg.lastButton = s_msg.currentButton = button;
  if (!s_msg.bHeld[button - 1]) s_msg.bPressed[button - 1] = 1;
  s_msg.bHeld[button - 1] = 1;
  if (button == 1) g_PointerTable[0] = PointerEntry{static_cast<int32_t>(0x80000003u), x, y, 0, 0};
}

void IO_OnMouseUp(int button, int x, int y) {
  IO_SetMessageMousePosition(x, y);
  s_msg.currentButton = 0;
  if (!ValidButton(button, 0)) return;
  // A press that was not latched yet is dropped, so a click between two latches shows as a release
  // alone, unlike a key tap.
  s_msg.bHeld[button - 1] = s_msg.bPressed[button - 1] = 0;
  s_msg.bReleased[button - 1] = 1;
  if (button == 1) g_PointerTable[0] = PointerEntry{0, x, y, 0, 0};
}

void IO_OnWheelUp(int, int, bool* handled) {
  // A flag, not a count: several notches between two latches read as one.
  s_msg.wheelUp = true;
  if (handled) *handled = true;
}

void IO_OnWheelDown(int, int, bool* handled) {
  s_msg.wheelDown = true;
  if (handled) *handled = true;
}

void IO_SetMessageMousePosition(int x, int y) {
  s_msg.mouseX = x;
  s_msg.mouseY = y;
}

void IO_SetDevicePosition(int d, int x, int y, bool down) {
  if (!ValidDevice(d)) return;
  s_frame.devX[d] = x;
  s_frame.devY[d] = y;
  if (d == 0) return;   // device 0's buttons are the mouse's
  s_msg.pointerBits[d] = down ? (s_msg.pointerBits[d] | 1) : (s_msg.pointerBits[d] & ~1);
}

bool IO_KeyDown(int k) { return ValidKey(k) && s_frame.held[k]; }
bool IO_KeyPressed(int k) { return ValidKey(k) && s_frame.pressed[k]; }
bool IO_KeyReleased(int k) { return ValidKey(k) && s_frame.released[k]; }
bool IO_AnyKeyFrom(int first) {
  uint8_t any = 0;
  for (int k = first < 0 ? 0 : first; k < kKeys; ++k) any |= s_frame.held[k] | s_frame.pressed[k] | s_frame.released[k];
  return any != 0;
}
bool IO_MouseButtonDown(int b, int d) { return ValidButton(b, d) && s_frame.bHeld[ButtonIndex(b, d)]; }
bool IO_MouseButtonPressed(int b, int d) { return ValidButton(b, d) && s_frame.bPressed[ButtonIndex(b, d)]; }
bool IO_MouseButtonReleased(int b, int d) { return ValidButton(b, d) && s_frame.bReleased[ButtonIndex(b, d)]; }
bool IO_MouseWheelUp(int d) { return ValidDevice(d) && s_frame.wheelUp[d]; }
bool IO_MouseWheelDown(int d) { return ValidDevice(d) && s_frame.wheelDown[d]; }
int IO_MouseX(int d) { return ValidDevice(d) ? s_frame.devX[d] : 0; }
int IO_MouseY(int d) { return ValidDevice(d) ? s_frame.devY[d] : 0; }
int IO_CursorX() { return s_frame.cursorX; }
int IO_CursorY() { return s_frame.cursorY; }
IOInjectedKeys& IO_InjectedKeys() { return s_frame.injected; }
IOFrameState& IO_Frame() { return s_frame; }

namespace {
bool s_windowVisible = true;
}  // namespace
bool IO_WindowVisible() { return s_windowVisible; }
void IO_SetWindowVisible(bool visible) { s_windowVisible = visible; }

int IO_GetKey() { return s_frame.currentKey; }
void IO_SetKey(int key) {
  if (ValidKey(key)) s_frame.currentKey = key;
}
int IO_LastKey() { return s_frame.lastKey; }
void IO_SetLastKey(int key) {
  s_frame.lastKey = s_msg.lastKey = key;
  s_msg.currentKey = 0;
}
uint32_t IO_LastChar() { return s_frame.lastChar; }
// The byte is sign-extended: 200 becomes -56 and is stored as 0xFFFFFFC8.
void IO_SetLastChar(uint32_t byte) {
  const int32_t c = static_cast<int8_t>(static_cast<uint8_t>(byte));
  s_frame.lastChar = s_msg.lastChar = static_cast<uint32_t>(c);
}

const char* IO_GetKeyboardString() {
  size_t n = 0;
  const uint32_t* t = s_frame.text;
  for (int i = 0; i < kTextUnits && t[i]; ++i) {
    uint32_t cp = t[i];
    // The window delivers UTF-16 units: a surrogate pair is one character.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < kTextUnits && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      // Each half gives ten bits: D83D DE00 is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      cp = 0xFFFD;
    }
    n += PutUtf8(cp, s_textUtf8 + n);
  }
  s_textUtf8[n] = 0;
  return s_textUtf8;
}

// Stores whole code points, one per unit, and null counts as empty. The zero fill supplies the
// terminator, and both states get the text so that the next latch keeps it and typing goes on
// behind it.
void IO_SetKeyboardString(const char* utf8) {
  std::memset(s_frame.text, 0, sizeof s_frame.text);
  int n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
  while (*p && n < kTextUnits - 1) s_frame.text[n++] = NextCodePoint(p);
  s_textCount = n;
  std::memcpy(s_msg.text, s_frame.text, sizeof s_msg.text);
}

int IO_GetMouseButton(int d) { return ValidDevice(d) ? s_frame.currentButton[d] : 0; }
void IO_SetMouseButton(int d, int button) {
  if (ValidDevice(d) && button >= 0 && button <= kButtons) s_frame.currentButton[d] = button;
}
int IO_GetMouseLastButton(int d) { return ValidDevice(d) ? s_frame.lastButton[d] : 0; }
void IO_SetMouseLastButton(int d, int button) {
  if (ValidDevice(d) && button >= 0 && button <= kButtons) s_frame.lastButton[d] = button;
}

int IO_GetKeyMap(int key) { return ValidKey(key) ? s_keyMap[key] : key; }
// The code is not checked here. The key handlers drop codes outside 0 to 255, so mapping a key to
// -1 silences it.
void IO_SetKeyMap(int key, int code) {
  if (ValidKey(key)) s_keyMap[key] = code;
}
void IO_ResetKeyMap() {
  for (int k = 0; k < kKeys; ++k) s_keyMap[k] = k;
}

// The latch refreshes just x and y of entry 0; states, ids and the other entries reach the copy
// through this call.
void IO_CopyPointers() { std::memcpy(g_PointerCopy, g_PointerTable, sizeof g_PointerTable); }
