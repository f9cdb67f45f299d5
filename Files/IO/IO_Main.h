// The input layer's keyboard and mouse state. The window procedure's handlers write a
// message-side copy whenever messages are pumped; IO_Update latches it once per frame into
// the frame state everything else reads, so a frame sees one stable state. Pressed and
// released flags are edges: cleared at the start of IO_Update and set only by what happened
// since the previous latch. Main thread only.
#pragma once
#include <cstdint>

// Life cycle: IO_Init at start-up, IO_Update once per frame, IO_End at shutdown.
void IO_Init();
void IO_End();
void IO_Update();
// The shutdown hook the shell calls (nothing to do).
void IO_EmptyHook();

// Clearing. IO_Clear: typed text, keys, device 0's buttons and every wheel, both sides.
void IO_Clear();
// Last key, current key, last character and every key flag on both sides (not the text).
void IO_ClearKeys();
// One device's last and current button, button flags and wheel (device 0 also message side).
void IO_ClearMouseDevice(int device);
void IO_ClearKey(int key);
void IO_ClearMouseButton(int button, int device);

// Window-message handlers. Keys pass through the key map; codes above 255 are dropped.
void IO_OnKeyDown(int key, int modifiers, bool repeat);
void IO_OnKeyUp(int key, int modifiers);
void IO_OnChar(uint32_t character);
void IO_OnMouseDown(int button, int x, int y);
void IO_OnMouseUp(int button, int x, int y);
void IO_OnWheelUp(int x, int y, bool* handled);
void IO_OnWheelDown(int x, int y, bool* handled);
void IO_SetMessageMousePosition(int x, int y);
// A pointer slot (device 1..9) moved or changed its first button: the position goes to the
// frame state at once, the button at the next latch.
void IO_SetDevicePosition(int device, int x, int y, bool down);

// Frame state; 0 or false outside keys 0..255, buttons 1..5, devices 0..9.
bool IO_KeyDown(int key);
bool IO_KeyPressed(int key);
bool IO_KeyReleased(int key);
// Whether any key from `first` to 255 is held, pressed or released in the frame state.
bool IO_AnyKeyFrom(int first);
bool IO_MouseButtonDown(int button, int device);
bool IO_MouseButtonPressed(int button, int device);
bool IO_MouseButtonReleased(int button, int device);
bool IO_MouseWheelUp(int device);
bool IO_MouseWheelDown(int device);
// A device's position in window pixels as latched (device 0 the system mouse).
int IO_MouseX(int device);
int IO_MouseY(int device);
// The desktop position of the cursor as of the last latch.
int IO_CursorX();
int IO_CursorY();
// Flags input playback sets: pressed, released and held of "some key".
struct IOInjectedKeys {
  bool pressed, released, held;
};
IOInjectedKeys& IO_InjectedKeys();
// Whether the main window is visible (window_get_visible); true until a game hides it. The
// mouse phase does nothing while it is hidden.
bool IO_WindowVisible();
void IO_SetWindowVisible(bool visible);

// What the input variables read and write (device 0 unless given).
int IO_GetKey();                      // keyboard_key; 0 when none
void IO_SetKey(int key);              // frame side only; 256 and above or negative keep the old
int IO_LastKey();                     // keyboard_lastkey
void IO_SetLastKey(int key);          // both sides; the message current key becomes 0
uint32_t IO_LastChar();               // keyboard_lastchar
void IO_SetLastChar(uint32_t byte);   // the byte as a signed 8-bit code, both sides
const char* IO_GetKeyboardString();   // UTF-8, valid until the next call
void IO_SetKeyboardString(const char* utf8);  // at most 1,024 code points
int IO_GetMouseButton(int device);
void IO_SetMouseButton(int device, int button);
int IO_GetMouseLastButton(int device);
void IO_SetMouseLastButton(int device, int button);

// The key map: the code a key message arrives as (identity by default).
int IO_GetKeyMap(int key);
void IO_SetKeyMap(int key, int code);
void IO_ResetKeyMap();

// Steps of IO_Update that later parts of the input layer fill: when playback returns true
// the frame's state came from a recording and the message latch is skipped.
struct IOUpdateHooks {
  bool (*playbackFrame)() = nullptr;
  void (*updateVirtualKeys)() = nullptr;
  void (*recorderFrame)() = nullptr;
  void (*recordFrame)() = nullptr;
};
extern IOUpdateHooks g_IOUpdateHooks;

// The pointer table the window procedure fills from touch messages (and mouse button 1).
struct PointerEntry {
  int32_t state;   // 0 free, 0x80000003 down, 0x80000002 moved
  int32_t x, y;
  int32_t unused;
  int32_t id;
};
constexpr int kPointerCount = 128;
extern PointerEntry g_PointerTable[kPointerCount];   // written by the window procedure
extern PointerEntry g_PointerCopy[kPointerCount];    // the frame's copy
void IO_CopyPointers();
