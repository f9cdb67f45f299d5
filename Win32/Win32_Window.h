// The main window's state and procedure: window messages become calls of the input layer,
// the display-reset countdown and the run state; and the message pump of the main loop.
#pragma once
#include <cstdint>

// What only the procedure keeps; focus, fullscreen, sizes and the pending size are the
// graphics layer's display record (GR_Display), shared with the display-mode code.
struct MainWindowState {
  bool exists = false;
  int captureCount = 0;
  bool borderDrag = false;
  bool skipFirstSize = true;
  bool sizeChanged = false;
};
extern MainWindowState g_MainWindow;
// Win32_MainWindowInactive: Run_Frame.h.

int64_t MainWndProc(uint32_t message, uint64_t wParam, int64_t lParam);
// Default handling of messages the procedure passes on (Alt+F4 closes the window).
int64_t Win32_DefWindowProc(uint32_t message, uint64_t wParam, int64_t lParam);

// Removes and dispatches every pending message; a WM_QUIT stops the game's main loop.
void Win32_ProcessMessages();
// Creates the window (none when headless or without a display); false on failure.
// windowFlags are the archive header's: 0x1 fullscreen, 0x10 keep aspect, 0x40 sizeable,
// 0x4000 borderless.
bool CreateMainWindow(int width, int height, const char* caption, uint32_t windowFlags);
void DestroyMainWindow();
bool Win32_HaveWindow();
struct HostWindow;
HostWindow* Win32_GetHostWindow();
void PostQuitToMainWindow();
