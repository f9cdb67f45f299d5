// An X client that closes every top-level window the moment it is mapped, as a window
// manager's close button does: a WM_DELETE_WINDOW message to the window. For tests that run
// under their own X server (PrivateXServer).
#pragma once
#include <X11/Xlib.h>
#include <poll.h>

class CloseOnSight {
 public:
  bool Open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    // The window may be gone by the time the message is sent: that is no error here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    return true;
  }
  ~CloseOnSight() {
    if (display_) XCloseDisplay(display_);
  }
  // Waits up to 5 ms for the server, then closes what was mapped since.
  void Pump() {
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    poll(&p, 1, 5);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type != MapNotify || e.xmap.override_redirect) continue;
      XEvent m{};
      m.xclient.type = ClientMessage;
      m.xclient.window = e.xmap.window;
      m.xclient.message_type = protocols_;
      m.xclient.format = 32;
      m.xclient.data.l[0] = static_cast<long>(deleteWindow_);
      m.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, e.xmap.window, False, NoEventMask, &m);
      XFlush(display_);
      ++closed;
    }
  }
  int closed = 0;

 private:
  Display* display_ = nullptr;
  Atom protocols_ = 0, deleteWindow_ = 0;
};
