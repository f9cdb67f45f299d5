// The main window over the host window: size from the archive header fitted to the desktop,
// styles from the header's window flags; none at all when there is no display.
#include <vector>

#include "Files/Base/Console.h"
#include "Host/Window/Host_Messages.h"
#include "Host/Window/Host_Window.h"
#include "Win32/Win32_Window.h"

namespace {
HostWindow* s_window = nullptr;
std::vector<uint8_t> s_frame;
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
  g_MainWindow.width = width;
  g_MainWindow.height = height;
  g_MainWindow.fullscreen = (windowFlags & 0x1) != 0;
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
  if (windowFlags & 0x1) Host_Window_SetFullscreen(s_window, true);
  return true;
}

void DestroyMainWindow() {
  if (s_window) Host_Window_Destroy(s_window);
  s_window = nullptr;
  g_MainWindow.exists = false;
  s_frame.clear();
}

void Win32_PresentBlank(uint32_t colour) {
  if (!s_window) return;
  int w = g_MainWindow.width, h = g_MainWindow.height;
  s_frame.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < s_frame.size(); i += 4) {
    s_frame[i] = static_cast<uint8_t>((colour >> 16) & 0xFF);   // colours are 0xBBGGRR
    s_frame[i + 1] = static_cast<uint8_t>((colour >> 8) & 0xFF);
    s_frame[i + 2] = static_cast<uint8_t>(colour & 0xFF);
    s_frame[i + 3] = 0xFF;
  }
  Host_Window_Present(s_window, s_frame.data(), w, h, w * 4);
}

bool Win32_HaveWindow() { return s_window != nullptr; }
