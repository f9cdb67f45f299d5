// Main window procedure and the pump that feeds it.
#include "Win32/Win32_Window.h"

#include "Files/Function/Function_Varn.h"

#include <cstdio>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Main.h"
#include "Host/Window/Host_Messages.h"

using namespace hostmsg;

// Translates window messages into input calls and changes to shared display and run state.
// Win32_ProcessMessages hands MainWndProc to the host pump, and what the procedure does not handle
// falls through to Win32_DefWindowProc. Slow work is not done inside a message: a resize only
// records the wanted size and starts g_DisplayResetCountdown, and a close only sets the exit code
// and posts a quit, which the pump later reports by returning false.
MainWindowState g_MainWindow;

namespace {
// The cast keeps the sign, so 0xFFFF gives -1 and positions left of or above the window stay
// negative. Callers that need an unsigned value mask the result again.
int LowWord(int64_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int HighWord(int64_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

void ForwardKeyDown(int key, bool repeat) { IO_OnKeyDown(key, Host_Messages_Modifiers(), repeat); }
void ForwardKeyUp(int key) { IO_OnKeyUp(key, Host_Messages_Modifiers()); }

void StartDisplayReset(int w, int h) {
  g_MainWindow.sizeChanged = true;
  GR_Display().pendingWidth = w;
  GR_Display().pendingHeight = h;
  // The user placed the window: the reset keeps it where it is.
  GR_Display().keepPosition = true;
  g_DisplayResetCountdown = 10;
}

// The extra buttons share one message and differ in the high word of wParam: 1 gives button 4,
// anything else button 5.
int ButtonOf(uint32_t message, uint64_t wParam) {
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: return 1;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: return 2;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: return 3;
    default: return ((wParam >> 16) & 0xFFFF) == 1 ? 4 : 5;
  }
}

// An entry is in use while its state is negative, which the top bit of 0x80000003 and 0x80000002
// ensures; state 0 marks it free. A press takes the first free slot, and later messages find that
// slot by pointer id. With no free slot the press is dropped, and its updates then match nothing.
// Only slots 0 to 9 are passed on as input devices.
int64_t Pointer(uint32_t message, uint64_t wParam, int64_t lParam) {
  const int id = static_cast<int>(wParam & 0xFFFF);
  const int x = LowWord(lParam), y = HighWord(lParam);
  int slot = -1;
  if (message == WM_POINTERDOWN) {
    for (int i = 0; i < kPointerCount; ++i)
      if (g_PointerTable[i].state >= 0) { slot = i; break; }
    if (slot < 0) return Win32_DefWindowProc(message, wParam, lParam);
    g_PointerTable[slot] = PointerEntry{static_cast<int32_t>(0x80000003u), x, y, 0, id};
    if (slot < 10) IO_SetDevicePosition(slot, x, y, true);
    return Win32_DefWindowProc(message, wParam, lParam);
  }
  for (int i = 0; i < kPointerCount; ++i)
    if (g_PointerTable[i].state < 0 && g_PointerTable[i].id == id) { slot = i; break; }
  if (slot < 0) return Win32_DefWindowProc(message, wParam, lParam);
  if (message == WM_POINTERUPDATE) {
    g_PointerTable[slot] = PointerEntry{static_cast<int32_t>(0x80000002u), x, y, 0, id};
    if (slot < 10) IO_SetDevicePosition(slot, x, y, true);
  } else {
    if (slot < 10) IO_SetDevicePosition(slot, x, y, false);
    g_PointerTable[slot] = PointerEntry{0, x, y, 0, 0};
  }
  return Win32_DefWindowProc(message, wParam, lParam);
}
}  // namespace

int64_t Win32_DefWindowProc(uint32_t message, uint64_t wParam, int64_t lParam) {
  if (message == WM_SYSKEYDOWN && wParam == VK_F4) return MainWndProc(WM_CLOSE, 0, 0);
  return 0;
}

int64_t MainWndProc(uint32_t message, uint64_t wParam, int64_t lParam) {
  switch (message) {
    case WM_DESTROY:
      Host_Messages_PostQuit();
      return 0;
    case WM_SIZE:
      if (!g_MainWindow.borderDrag && !GR_Display().fullscreenRequested &&
          (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) && g_DisplayResetCountdown == 0) {
        // CreateMainWindow resets the flag, so for each new window the first size message to get
        // this far starts no reset.
        if (g_MainWindow.skipFirstSize) {
          g_MainWindow.skipFirstSize = false;
        } else {
          // Masking undoes the sign extension: a width of 40000 comes back from LowWord as -25536
          // and is 40000 again here. If either side is zero, both become -1.
          int w = LowWord(lParam) & 0xFFFF, h = HighWord(lParam) & 0xFFFF;
          if (w == 0 || h == 0) w = h = -1;
          StartDisplayReset(w, h);
        }
      }
      return 0;
    case WM_ACTIVATE:
      // Losing the foreground to another application's window pauses the game for a frame.
      if ((wParam & 0xFFFF) == WA_INACTIVE && lParam == 0) OS_RegisterPauseEvent();
      return 0;
    case WM_SETFOCUS: GR_Display().hasFocus = true; return 0;
    case WM_KILLFOCUS: GR_Display().hasFocus = false; return 0;
    case WM_CLOSE:
      OutputConsoleOutput("###game_end###254\n");
      std::fflush(stdout);
      g_Run.exitCode = 254;
      Host_Messages_PostQuit();
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_ACTIVATEAPP:
      // Keys and buttons are cleared on leaving as well as on returning, since a release that goes
      // to another application would otherwise leave them held.
      IO_ClearKeys();
      IO_ClearMouseDevice(0);
      GR_Display().hasFocus = wParam != 0;
      if (wParam != 0 && GR_Display().fullscreenRequested && !GR_Display().fullscreenApplied) {
        DebugConsoleOutput("Trying to reset display as we're not in fullscreen\n");
        g_DisplayResetCountdown = 10;
      }
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      bool repeat = (lParam & kKeyRepeatBit) != 0;
      int extended = (lParam & kKeyExtendedBit) ? 1 : 0;
      if (wParam == VK_MENU) {
        ForwardKeyDown(VK_MENU, repeat);
        // Alt and Ctrl are reported twice, as the general key and as the left or right one; the
        // extended bit adds 1 to the left code to give the right. The release below must mirror
        // this, or one of the two codes would stay down.
        ForwardKeyDown(VK_LMENU + extended, repeat);
      } else if (wParam == VK_CONTROL) {
        ForwardKeyDown(VK_CONTROL, repeat);
        ForwardKeyDown(VK_LCONTROL + extended, repeat);
      } else if (message == WM_SYSKEYDOWN && wParam == VK_F4) {
        return Win32_DefWindowProc(message, wParam, lParam);
      } else {
        ForwardKeyDown(static_cast<int>(wParam), repeat);
      }
      return 0;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      int extended = (lParam & kKeyExtendedBit) ? 1 : 0;
      if (wParam == VK_MENU) {
        ForwardKeyUp(VK_MENU);
        ForwardKeyUp(VK_LMENU + extended);
      } else if (wParam == VK_CONTROL) {
        ForwardKeyUp(VK_CONTROL);
        ForwardKeyUp(VK_LCONTROL + extended);
      } else {
        ForwardKeyUp(static_cast<int>(wParam));
      }
      return 0;
    }
    case WM_CHAR: IO_OnChar(static_cast<uint32_t>(wParam)); return 0;
    case WM_MOUSEMOVE: IO_SetMessageMousePosition(LowWord(lParam), HighWord(lParam)); return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
      ++g_MainWindow.captureCount;
      IO_OnMouseDown(ButtonOf(message, wParam), LowWord(lParam) & 0xFFFF, HighWord(lParam));
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
      // A release whose press was not counted would take the count to -1, so it is held at 0.
      if (--g_MainWindow.captureCount <= 0) g_MainWindow.captureCount = 0;
      IO_OnMouseUp(ButtonOf(message, wParam), LowWord(lParam) & 0xFFFF, HighWord(lParam));
      return 0;
    case WM_MOUSEWHEEL: {
      bool handled = false;
      // The wheel delta is signed: a high word of 0xFF88 is -120 and scrolls down. Zero calls
      // neither handler and returns 1.
      int delta = static_cast<int16_t>((wParam >> 16) & 0xFFFF);
      if (delta > 0) IO_OnWheelUp(LowWord(lParam), HighWord(lParam), &handled);
      else if (delta < 0) IO_OnWheelDown(LowWord(lParam), HighWord(lParam), &handled);
      return handled ? 0 : 1;
    }
    case WM_DEVICECHANGE:
      XInput_RefreshDevices();
      if (!g_CommandLine.noDirectInput) DirectInput_RefreshDevices();
      return 0;
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP:
      return Pointer(message, wParam, lParam);
    default:
      return Win32_DefWindowProc(message, wParam, lParam);
  }
}

void Win32_ProcessMessages() {
  // Only flags are set here, so the main loop still finishes its current pass, including the
  // after-frame hook, before it tests running.
  if (!Host_Messages_Pump(MainWndProc)) {
    g_Run.running = false;
    g_Run.endedByQuit = true;
  }
}

void PostQuitToMainWindow() { Host_Messages_PostQuit(); }

// Without a window this is false whatever the focus flag says, so a windowless run still has its
// gamepads read.
bool Win32_MainWindowInactive() { return g_MainWindow.exists && !GR_Display().hasFocus; }
