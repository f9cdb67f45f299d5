// Keyboard and mouse services the input layer asks of the system, over SDL2: key states by
// virtual-key code (as of the messages pumped, and live), the global cursor, Num Lock and
// key injection through the message pump. Names no SDL type.
#pragma once
#include <cstdint>

// State of a key as of the messages pumped so far: bit 0x80 while it is down, bit 0 toggled
// by every press. The pump records every key message here (the sided Shift, Ctrl and Alt
// codes 160..165 as well as the generic ones).
int Host_Input_GetKeyState(int virtualKey);
// The live state of the keyboard now (SDL's own keyboard state): bit 0x8000 when down.
int Host_Input_GetAsyncKeyState(int virtualKey);
// Called by the pump for every key message it delivers.
void Host_Input_NoteKey(int virtualKey, bool down);
// Forgets every recorded key (tests, focus changes of the whole process).
void Host_Input_ResetKeys();

// The mouse position on the desktop; false without a video subsystem (x, y left as given).
bool Host_Input_GetCursorPos(int* x, int* y);

// Num Lock as SDL's modifier flag says; setting changes that flag only.
bool Host_Input_GetNumLock();
void Host_Input_SetNumLock(bool on);

// Queues a key down or up of a virtual-key code behind the pending events; the next pump
// delivers it to the window procedure like a real key message.
void Host_Input_InjectKey(int virtualKey, bool down);
// The SDL event type the injected keys travel as (0 before the first injection).
uint32_t Host_Input_InjectedEventType();
