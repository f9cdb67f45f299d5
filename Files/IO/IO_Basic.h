// The least of the input layer the shell needs: what the window procedure records from key,
// character and mouse messages, latched once per frame by IO_Update into held, pressed and
// released states. Gamepads, recording and playback belong to the full input layer.
#pragma once
#include <cstdint>

void IO_Init();
void IO_End();
void IO_Clear();
void IO_ClearKeys();
void IO_ClearMouseDevice(int device);
void IO_Update();

void IO_OnKeyDown(int key, int modifiers, bool repeat);
void IO_OnKeyUp(int key, int modifiers);
void IO_OnChar(uint32_t character);
void IO_OnMouseDown(int button, int x, int y);
void IO_OnMouseUp(int button, int x, int y);
void IO_OnWheelUp(int x, int y, bool* handled);
void IO_OnWheelDown(int x, int y, bool* handled);
void IO_SetMessageMousePosition(int x, int y);
void IO_SetDevicePosition(int device, int x, int y, bool down);

bool IO_KeyDown(int key);
bool IO_KeyPressed(int key);
bool IO_KeyReleased(int key);
int IO_LastKey();
uint32_t IO_LastChar();
bool IO_MouseButtonDown(int button, int device);
bool IO_MouseButtonPressed(int button, int device);
bool IO_MouseButtonReleased(int button, int device);
bool IO_MouseWheelUp(int device);
bool IO_MouseWheelDown(int device);
int IO_MouseX(int device);
int IO_MouseY(int device);
// What the input built-in variables read and write: the held key, the typed text (backspace
// removes its last character), the held and the last pressed mouse button.
int IO_GetKey();
void IO_SetKey(int key);
void IO_SetLastKey(int key);
void IO_SetLastChar(uint32_t c);
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);
int IO_GetMouseButton(int device);            // 0: none held
void IO_SetMouseButton(int device, int button);
int IO_GetMouseLastButton(int device);
void IO_SetMouseLastButton(int device, int button);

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
