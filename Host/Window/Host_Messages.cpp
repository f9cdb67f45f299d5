// SDL events -> window messages. Keys use scancodes, so a key means the same physical key on
// every keyboard layout, as the virtual-key codes of the games' key tables expect.
#include "Host/Window/Host_Messages.h"

#include <SDL2/SDL.h>
#include <time.h>

#include "Host/Audio/Host_Audio.h"
#include "Host/Input/Host_Input.h"
#include "Host/System/Host_Signal.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

using namespace hostmsg;

namespace {
bool s_inited = false;
bool s_endsWithProcess = false;   // the process ends when the host shuts down
uint32_t s_quitEvent = 0;
bool s_closeSeen = false;   // SDL follows the last window's close with SDL_QUIT: one close is enough
std::unordered_map<SDL_FingerID, uint16_t> s_fingers;
uint16_t s_nextPointer = 1;

// SDL brings joysticks up to date on every pump, and that looks for arrivals each time: two
// poll() calls (its udev monitor and HIDAPI's) and cold code, every frame of an idle game.
// The pump does it itself instead: every pump while a joystick is present (its state and its
// removal, as before), at every look while none is. A user's own setting of SDL's hint is
// left to SDL.
//
// Without video SDL's pump fetches nothing: every event reaches the queue pushed (ours, the
// joystick update's, other threads'), and a watch counts the pushes. A pump with nothing pushed
// since, no joystick present and no look due calls no SDL at all: entering SDL's cold code was
// most of an idle pump. A look, every kLookNs, runs SDL's pump whatever: it takes what was
// queued without a push. SIGINT and SIGTERM are read from our own handler at every pump.
constexpr int64_t kLookNs = 100000000;
enum class JoystickUpdates { Undecided, Ours, Sdls };
JoystickUpdates s_joystickUpdates = JoystickUpdates::Undecided;
bool s_joysticksPresent = false;
std::atomic<uint32_t> s_pushed{0};
uint32_t s_quietMark = 0;      // the push count when the queue was last seen empty
bool s_quietAllowed = false;   // no video, and no joystick updates left to SDL (as last seen)
bool s_looked = false;
int64_t s_lastLook = 0;

// The look's interval needs no finer clock than the kernel's tick (a few milliseconds), and
// the coarse clock is a tenth of the precise one's cost, paid on every pump of every frame.
int64_t CoarseNowNs() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int SDLCALL NotePush(void*, SDL_Event* e) {
  if (e->type != SDL_POLLSENTINEL) s_pushed.fetch_add(1, std::memory_order_release);
  return 0;
}

void UpdateJoysticks(bool look) {
  s_joysticksPresent = false;
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return;
  if (s_joystickUpdates == JoystickUpdates::Undecided)
    s_joystickUpdates = SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0") ? JoystickUpdates::Ours : JoystickUpdates::Sdls;
  if (s_joystickUpdates != JoystickUpdates::Ours) return;
  s_joysticksPresent = SDL_NumJoysticks() > 0;
  if (s_joysticksPresent || look) SDL_JoystickUpdate();
}

uint32_t VirtualKey(SDL_Scancode sc, bool* extended) {
  *extended = false;
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 0x70 + (sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 0x7C + (sc - SDL_SCANCODE_F13);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 0x61 + (sc - SDL_SCANCODE_KP_1);
  switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_KP_0: return 0x60;
    case SDL_SCANCODE_RETURN: return VK_RETURN;
    case SDL_SCANCODE_KP_ENTER: *extended = true; return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_MINUS: return 0xBD;
    case SDL_SCANCODE_EQUALS: return 0xBB;
    case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
    case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
    case SDL_SCANCODE_BACKSLASH: return 0xDC;
    case SDL_SCANCODE_SEMICOLON: return 0xBA;
    case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    case SDL_SCANCODE_GRAVE: return 0xC0;
    case SDL_SCANCODE_COMMA: return 0xBC;
    case SDL_SCANCODE_PERIOD: return 0xBE;
    case SDL_SCANCODE_SLASH: return 0xBF;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0xE2;
    case SDL_SCANCODE_CAPSLOCK: return 0x14;
    case SDL_SCANCODE_PRINTSCREEN: *extended = true; return 0x2C;
    case SDL_SCANCODE_SCROLLLOCK: return 0x91;
    case SDL_SCANCODE_PAUSE: return 0x13;
    case SDL_SCANCODE_INSERT: *extended = true; return 0x2D;
    case SDL_SCANCODE_HOME: *extended = true; return 0x24;
    case SDL_SCANCODE_PAGEUP: *extended = true; return 0x21;
    case SDL_SCANCODE_DELETE: *extended = true; return 0x2E;
    case SDL_SCANCODE_END: *extended = true; return 0x23;
    case SDL_SCANCODE_PAGEDOWN: *extended = true; return 0x22;
    case SDL_SCANCODE_RIGHT: *extended = true; return 0x27;
    case SDL_SCANCODE_LEFT: *extended = true; return 0x25;
    case SDL_SCANCODE_DOWN: *extended = true; return 0x28;
    case SDL_SCANCODE_UP: *extended = true; return 0x26;
    case SDL_SCANCODE_NUMLOCKCLEAR: *extended = true; return 0x90;
    case SDL_SCANCODE_KP_DIVIDE: *extended = true; return 0x6F;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
    case SDL_SCANCODE_KP_MINUS: return 0x6D;
    case SDL_SCANCODE_KP_PLUS: return 0x6B;
    case SDL_SCANCODE_KP_PERIOD: return 0x6E;
    case SDL_SCANCODE_APPLICATION: *extended = true; return 0x5D;
    case SDL_SCANCODE_LCTRL: return VK_CONTROL;
    case SDL_SCANCODE_RCTRL: *extended = true; return VK_CONTROL;
    case SDL_SCANCODE_LSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LALT: return VK_MENU;
    case SDL_SCANCODE_RALT: *extended = true; return VK_MENU;
    case SDL_SCANCODE_LGUI: *extended = true; return 0x5B;
    case SDL_SCANCODE_RGUI: *extended = true; return 0x5C;
    default: return 0;
  }
}

int64_t PointLParam(int x, int y) {
  return static_cast<int64_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                              static_cast<uint16_t>(x));
}

void AppendUtf16Chars(const char* utf8, std::vector<HostMessage>& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    uint32_t cp;
    int extra;
    if (*p < 0x80) { cp = *p; extra = 0; }
    else if ((*p & 0xE0) == 0xC0) { cp = *p & 0x1F; extra = 1; }
    else if ((*p & 0xF0) == 0xE0) { cp = *p & 0x0F; extra = 2; }
    else if ((*p & 0xF8) == 0xF0) { cp = *p & 0x07; extra = 3; }
    else { ++p; continue; }   // a stray continuation byte: skip it
    ++p;
    bool bad = false;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) { bad = true; break; }
      cp = (cp << 6) | (*p & 0x3F);
    }
    if (bad) continue;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back({WM_CHAR, 0xD800u + (cp >> 10), 1});
      out.push_back({WM_CHAR, 0xDC00u + (cp & 0x3FF), 1});
    } else {
      out.push_back({WM_CHAR, cp, 1});
    }
  }
}

uint64_t WheelKeyFlags() {
  uint64_t f = 0;
  SDL_Keymod mod = SDL_GetModState();
  if (mod & KMOD_SHIFT) f |= MK_SHIFT;
  if (mod & KMOD_CTRL) f |= MK_CONTROL;
  uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
  if (buttons & SDL_BUTTON_LMASK) f |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) f |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) f |= MK_MBUTTON;
  return f;
}

bool FingerPoint(const SDL_TouchFingerEvent& f, int* x, int* y) {
  int w = 1, h = 1;
  if (SDL_Window* win = SDL_GetWindowFromID(f.windowID)) SDL_GetWindowSize(win, &w, &h);
  *x = static_cast<int>(f.x * static_cast<float>(w));
  *y = static_cast<int>(f.y * static_cast<float>(h));
  return true;
}

// The pump's key table: the generic code and, for Shift, Ctrl and Alt, the sided one.
void NoteKey(SDL_Scancode sc, uint32_t vk, bool down) {
  auto generic = [&](int left, int right) {
    Host_Input_NoteKey(static_cast<int>(vk), ((Host_Input_GetKeyState(left) | Host_Input_GetKeyState(right)) & 0x80) != 0);
  };
  switch (sc) {
    case SDL_SCANCODE_LSHIFT: Host_Input_NoteKey(VK_LSHIFT, down); break;
    case SDL_SCANCODE_RSHIFT: Host_Input_NoteKey(VK_RSHIFT, down); break;
    case SDL_SCANCODE_LCTRL: Host_Input_NoteKey(VK_LCONTROL, down); break;
    case SDL_SCANCODE_RCTRL: Host_Input_NoteKey(VK_RCONTROL, down); break;
    case SDL_SCANCODE_LALT: Host_Input_NoteKey(VK_LMENU, down); break;
    case SDL_SCANCODE_RALT: Host_Input_NoteKey(VK_RMENU, down); break;
    default: Host_Input_NoteKey(static_cast<int>(vk), down); return;
  }
  // The generic code stays down while either side is.
  if (vk == VK_SHIFT) generic(VK_LSHIFT, VK_RSHIFT);
  else if (vk == VK_CONTROL) generic(VK_LCONTROL, VK_RCONTROL);
  else generic(VK_LMENU, VK_RMENU);
}

// SDL's text input gives no characters for these keys; the typed text needs them.
void AppendControlChar(uint32_t vk, std::vector<HostMessage>& out) {
  if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) out.push_back({WM_CHAR, vk, 1});
}

// A key a script pressed or released: delivered as the window would get a real one.
void TranslateInjected(const SDL_Event& e, std::vector<HostMessage>& out) {
  const int vk = e.user.code;
  if (vk < 0 || vk > 255) return;
  const bool down = e.user.data1 != nullptr;
  int64_t l = 1;
  if (down && (Host_Input_GetKeyState(vk) & 0x80)) l |= kKeyRepeatBit;
  if (!down) l |= kKeyRepeatBit | (1ll << 31);
  Host_Input_NoteKey(vk, down);
  out.push_back({down ? WM_KEYDOWN : WM_KEYUP, static_cast<uint64_t>(vk), l});
  if (down) AppendControlChar(static_cast<uint32_t>(vk), out);
}

void Translate(const SDL_Event& e, std::vector<HostMessage>& out) {
  if (e.type != 0 && e.type == Host_Input_InjectedEventType()) {
    TranslateInjected(e, out);
    return;
  }
  switch (e.type) {
    case SDL_QUIT:
      if (!s_closeSeen) out.push_back({WM_CLOSE, 0, 0});
      s_closeSeen = true;
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          out.push_back({WM_CLOSE, 0, 0});
          s_closeSeen = true;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          out.push_back({WM_ACTIVATEAPP, 1, 0});
          out.push_back({WM_ACTIVATE, WA_ACTIVE, 0});
          out.push_back({WM_SETFOCUS, 0, 0});
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          out.push_back({WM_KILLFOCUS, 0, 0});
          out.push_back({WM_ACTIVATE, WA_INACTIVE, 0});
          out.push_back({WM_ACTIVATEAPP, 0, 0});
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          out.push_back({WM_SIZE, SIZE_RESTORED, PointLParam(e.window.data1, e.window.data2)});
          break;
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_MINIMIZED: {
          int w = 0, h = 0;
          if (SDL_Window* win = SDL_GetWindowFromID(e.window.windowID)) SDL_GetWindowSize(win, &w, &h);
          uint64_t kind = e.window.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_MINIMIZED;
          out.push_back({WM_SIZE, kind, PointLParam(w, h)});
          break;
        }
        default: break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      bool extended = false;
      uint32_t vk = VirtualKey(e.key.keysym.scancode, &extended);
      if (vk == 0) break;
      bool down = e.type == SDL_KEYDOWN;
      bool altHeld = (SDL_GetModState() & KMOD_ALT) != 0 || vk == VK_MENU;
      uint32_t msg = down ? (altHeld ? WM_SYSKEYDOWN : WM_KEYDOWN) : (altHeld ? WM_SYSKEYUP : WM_KEYUP);
      int64_t l = 1 | (static_cast<int64_t>(e.key.keysym.scancode & 0xFF) << 16);
      if (extended) l |= kKeyExtendedBit;
      if (down && e.key.repeat) l |= kKeyRepeatBit;
      if (!down) l |= kKeyRepeatBit | (1ll << 31);
      NoteKey(e.key.keysym.scancode, vk, down);
      out.push_back({msg, vk, l});
      if (down) AppendControlChar(vk, out);
      break;
    }
    case SDL_TEXTINPUT: AppendUtf16Chars(e.text.text, out); break;
    case SDL_MOUSEMOTION:
      if (e.motion.which != SDL_TOUCH_MOUSEID) out.push_back({WM_MOUSEMOVE, 0, PointLParam(e.motion.x, e.motion.y)});
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) break;   // touches arrive as pointer messages
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      uint32_t msg = 0;
      uint64_t w = 0;
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case SDL_BUTTON_RIGHT: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        case SDL_BUTTON_MIDDLE: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        case SDL_BUTTON_X1: msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; w = 1ull << 16; break;
        case SDL_BUTTON_X2: msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; w = 2ull << 16; break;
        default: break;
      }
      if (msg) out.push_back({msg, w, PointLParam(e.button.x, e.button.y)});
      break;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.y == 0) break;
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      int delta = (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y) * 120;
      uint64_t w = (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16) | WheelKeyFlags();
      out.push_back({WM_MOUSEWHEEL, w, PointLParam(x, y)});
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      int x = 0, y = 0;
      FingerPoint(e.tfinger, &x, &y);
      uint16_t id;
      auto it = s_fingers.find(e.tfinger.fingerId);
      if (it == s_fingers.end()) {
        if (e.type != SDL_FINGERDOWN) break;
        id = s_nextPointer++;
        if (s_nextPointer == 0) s_nextPointer = 1;
        s_fingers[e.tfinger.fingerId] = id;
      } else {
        id = it->second;
      }
      uint32_t msg = e.type == SDL_FINGERDOWN ? WM_POINTERDOWN : (e.type == SDL_FINGERUP ? WM_POINTERUP : WM_POINTERUPDATE);
      if (e.type == SDL_FINGERUP) s_fingers.erase(e.tfinger.fingerId);
      out.push_back({msg, id, PointLParam(x, y)});
      break;
    }
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      out.push_back({WM_DEVICECHANGE, 7, 0});   // "device nodes changed"
      break;
    default:
      break;
  }
}
}  // namespace

bool Host_Messages_Init() {
  if (s_inited) return true;
  // SIGTERM and SIGINT are ours: SDL's handlers would only queue a quit the game takes for a
  // window close, and would keep a process in a modal dialog from ending.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  Host_Signal_InstallTermination();
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return false;
  s_quitEvent = SDL_RegisterEvents(1);
  if (s_quitEvent == static_cast<uint32_t>(-1)) return false;
  SDL_AddEventWatch(NotePush, nullptr);
  s_looked = false;
  s_inited = true;
  return true;
}

void Host_Messages_EndWithProcess(bool ends) { s_endsWithProcess = ends; }

void Host_Messages_Shutdown() {
  if (!s_inited) return;
  // An audio driver still being given back on its own thread finishes before SDL goes; one
  // still held keeps SDL, as a subsystem would. When the process ends next, SDL is left as it
  // stands rather than wait for a release (up to 100 ms, its device watcher's sleep).
  if (s_endsWithProcess && !HostAudio_Settled()) return;
  const bool audioDone = HostAudio_Settle();
  SDL_DelEventWatch(NotePush, nullptr);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  if (s_joystickUpdates == JoystickUpdates::Ours) SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS);
  s_joystickUpdates = JoystickUpdates::Undecided;
  s_joysticksPresent = false;
  s_quietAllowed = false;
  s_fingers.clear();
  s_inited = false;
  s_closeSeen = false;
  if (audioDone && SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool Host_Messages_Pump(HostWindowProc proc) {
  if (!s_inited) return true;
  if (Host_Signal_Termination() != 0) return false;   // asked to end: as a quit, at once
  const int64_t now = CoarseNowNs();
  const bool look = !s_looked || now - s_lastLook >= kLookNs;
  if (!look && s_quietAllowed && !s_joysticksPresent && s_pushed.load(std::memory_order_acquire) == s_quietMark)
    return true;
  if (look) {
    s_looked = true;
    s_lastLook = now;
  }
  UpdateJoysticks(look);
  s_quietAllowed = !SDL_WasInit(SDL_INIT_VIDEO) && s_joystickUpdates != JoystickUpdates::Sdls;
  SDL_Event e;
  std::vector<HostMessage> messages;
  while (SDL_PollEvent(&e)) {
    if (e.type == s_quitEvent) return false;
    messages.clear();
    Translate(e, messages);
    for (const HostMessage& m : messages) proc(m.message, m.wParam, m.lParam);
  }
  // SDL ends a drain at its sentinel, so what the messages pushed meanwhile may still be
  // queued: only a queue seen empty marks the count. (Another thread's push counted before
  // its event is queued waits for the next push or look.)
  const uint32_t pushed = s_pushed.load(std::memory_order_acquire);
  if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) s_quietMark = pushed;
  return true;
}

void Host_Messages_PostQuit() {
  if (!s_inited) return;
  SDL_Event e{};
  e.type = s_quitEvent;
  SDL_PushEvent(&e);
}

void Host_Messages_PushClose() {
  if (!Host_Messages_Init()) return;
  // The same event the window's close box gives.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    if (SDL_Window* w = SDL_GetKeyboardFocus()) e.window.windowID = SDL_GetWindowID(w);
    else e.window.windowID = 1;
  }
  SDL_PushEvent(&e);
}

int Host_Messages_Modifiers() {
  SDL_Keymod mod = SDL_GetModState();
  return ((mod & KMOD_SHIFT) ? 1 : 0) | ((mod & KMOD_ALT) ? 2 : 0) | ((mod & KMOD_CTRL) ? 4 : 0);
}

bool Host_Messages_HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

namespace {
std::mutex s_clipboardMutex;
std::string s_ownClipboard;

bool SystemClipboard() {
  if (!Host_Messages_HaveDisplay()) return false;
  return SDL_WasInit(SDL_INIT_VIDEO) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}
}  // namespace

void Host_Messages_SetClipboardText(const char* utf8) {
  if (SystemClipboard()) {
    SDL_SetClipboardText(utf8 ? utf8 : "");
    return;
  }
  std::lock_guard<std::mutex> lock(s_clipboardMutex);
  s_ownClipboard = utf8 ? utf8 : "";
}

std::string Host_Messages_GetClipboardText() {
  if (SystemClipboard()) {
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }
  std::lock_guard<std::mutex> lock(s_clipboardMutex);
  return s_ownClipboard;
}

bool Host_Messages_HasClipboardText() {
  if (SystemClipboard()) return SDL_HasClipboardText() == SDL_TRUE;
  std::lock_guard<std::mutex> lock(s_clipboardMutex);
  return !s_ownClipboard.empty();
}
