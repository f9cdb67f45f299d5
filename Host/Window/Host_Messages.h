// Stands in for the Windows message queue: SDL events become the window messages
// (message, wParam, lParam) that the engine's window procedure expects, with Windows
// virtual-key codes, the repeat and extended-key bits, and the pointer messages of touch.
// Depends on SDL2's event subsystem only; works without any window (headless).
#pragma once
#include <cstdint>
#include <string>

namespace hostmsg {
enum : uint32_t {
  WM_DESTROY = 0x0002, WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014,
  WM_ACTIVATEAPP = 0x001C, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208, WM_MOUSEWHEEL = 0x020A, WM_XBUTTONDOWN = 0x020B, WM_XBUTTONUP = 0x020C,
  WM_DEVICECHANGE = 0x0219, WM_POINTERUPDATE = 0x0245, WM_POINTERDOWN = 0x0246, WM_POINTERUP = 0x0247,
};
enum : uint32_t { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum : uint32_t { WA_INACTIVE = 0, WA_ACTIVE = 1 };
enum : uint32_t { MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 0x10 };
enum : uint32_t {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
  VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_F4 = 0x73, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1,
  VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5,
};
constexpr int64_t kKeyExtendedBit = 1ll << 24;
constexpr int64_t kKeyRepeatBit = 1ll << 30;
}  // namespace hostmsg

struct HostMessage {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// The window procedure that receives every translated message; its result is ignored here.
using HostWindowProc = int64_t (*)(uint32_t message, uint64_t wParam, int64_t lParam);

// Starts SDL's event subsystem (idempotent); false when SDL cannot start.
bool Host_Messages_Init();
void Host_Messages_Shutdown();
// Told by a program that ends when the runner returns: its shutdown then leaves SDL to the
// exit instead of waiting for an audio driver still being given back.
void Host_Messages_EndWithProcess(bool ends);
// Removes every pending event, translates it and hands the messages to the procedure in
// order; stops at the first WM_QUIT (posted by Host_Messages_PostQuit) and returns false
// then, true otherwise. Once SIGTERM or SIGINT has asked the run to end (Host_Signal.h) it
// returns false at once. Init installs that handler in place of SDL's.
bool Host_Messages_Pump(HostWindowProc proc);
// Queues WM_QUIT behind the pending messages.
void Host_Messages_PostQuit();
// Queues a window close request, as the window's close box does (tests and tools).
void Host_Messages_PushClose();
// Whether the Shift, Ctrl or Alt key is held now (bit 0 Shift, bit 1 Alt, bit 2 Ctrl).
int Host_Messages_Modifiers();

// The clipboard as UTF-8 text. Without a display to reach the system's clipboard through,
// the clipboard is this process's own, so what is set can still be read back.
void Host_Messages_SetClipboardText(const char* utf8);
std::string Host_Messages_GetClipboardText();   // "" when it holds no text
bool Host_Messages_HasClipboardText();
// Whether a display can be opened (DISPLAY or WAYLAND_DISPLAY set).
bool Host_Messages_HaveDisplay();
