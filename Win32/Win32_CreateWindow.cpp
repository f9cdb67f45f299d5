// The main window over the host window: size from the archive header fitted to the desktop,
// styles from the header's window flags; none at all when there is no display.
#include "Files/Base/Console.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Host/Window/Host_Messages.h"
#include "Host/Window/Host_Window.h"
#include "Win32/Win32_Window.h"

namespace {
HostWindow* s_window = nullptr;
}  // namespace

bool CreateMainWindow(int width, int height, const char* caption, uint32_t windowFlags) {
  g_MainWindow = MainWindowState{};
  if (width <= 0) width = 640;
  if (height <= 0) height = 480;
  int dw = 0, dh = 0;
  if (!Host_Window_IsHeadless() && Host_Window_DesktopSize(&dw, &dh)) {
    // Keep the window on the desktop; with bit 4 the aspect is kept.
    if (width > dw) {
      if (windowFlags & 0x10) height = static_cast<int>(height * (static_cast<double>(dw) / width));
      width = dw;
    }
    if (height > dh) {
      if (windowFlags & 0x10) width = static_cast<int>(width * (static_cast<double>(dh) / height));
      height = dh;
    }
  }
  GR_DisplayState& d = GR_Display();
  d.clientWidth = d.swapWidth = d.lastWindowedWidth = width;
  d.clientHeight = d.swapHeight = d.lastWindowedHeight = height;
  d.fullscreenRequested = (windowFlags & 0x1) != 0;
  d.sizeable = (windowFlags & 0x40) != 0;
  d.borderless = (windowFlags & 0x4000) != 0;
  if (Host_Window_IsHeadless()) return true;   // no display: the game runs without a window
  StartupConsoleOutput("CreateWindowEx\n");
  uint32_t flags = 0;
  if (windowFlags & 0x40) flags |= HOST_WINDOW_RESIZABLE;
  if (windowFlags & 0x4000) flags |= HOST_WINDOW_BORDERLESS;
  s_window = Host_Window_Create(width, height, caption ? caption : "", flags);
  if (!s_window) {
    OutputConsoleOutput("Failed to create mainwindow\n");
    return false;
  }
  g_MainWindow.exists = true;
  // A new window has the input focus (the first focus message may come later).
  d.hasFocus = true;
  return true;
}

void DestroyMainWindow() {
  if (s_window) Host_Window_Destroy(s_window);
  s_window = nullptr;
  g_MainWindow.exists = false;
}

bool Win32_HaveWindow() { return s_window != nullptr; }
HostWindow* Win32_GetHostWindow() { return s_window; }
