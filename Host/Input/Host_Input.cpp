// Key states by virtual-key code, the cursor, Num Lock and injected keys over SDL2.
#include "Host/Input/Host_Input.h"

#include <SDL2/SDL.h>

#include <atomic>

namespace {
// Only the main thread pumps, but tools may read from elsewhere: plain bytes are enough.
uint8_t s_down[256];
// Only bit 0 is used. Host_Input_ResetKeys clears s_down alone, so the toggles outlast it.
uint8_t s_toggled[256];
// 0 until the first injection registers an SDL event type.
std::atomic<uint32_t> s_injectType{0};

// Guards the 256-entry tables: codes outside them read as up and are ignored when noted.
bool ValidKey(int vk) { return vk >= 0 && vk < 256; }

// Scancodes of a virtual-key code for the live state (the generic modifier codes have two).
int ScancodesOf(int vk, SDL_Scancode out[2]) {
  // SDL numbers its letter scancodes consecutively, so 'C' maps to SDL_SCANCODE_A + 2.
  if (vk >= 'A' && vk <= 'Z') { out[0] = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (vk - 'A')); return 1; }
  // SDL places 0 after 9 in both the digit row and the keypad, so the two zeros cannot use this
  // arithmetic and sit in the table below.
  if (vk >= '1' && vk <= '9') { out[0] = static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (vk - '1')); return 1; }
  // F1 to F12 only: 0x74 gives SDL_SCANCODE_F1 + 4, which is F5.
  if (vk >= 0x70 && vk <= 0x7B) { out[0] = static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + (vk - 0x70)); return 1; }
  if (vk >= 0x61 && vk <= 0x69) { out[0] = static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + (vk - 0x61)); return 1; }
  struct Pair { int vk; SDL_Scancode a, b; };
  static const Pair kPairs[] = {
      {'0', SDL_SCANCODE_0, SDL_SCANCODE_UNKNOWN},          {0x60, SDL_SCANCODE_KP_0, SDL_SCANCODE_UNKNOWN},
      {0x0D, SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER},   {0x1B, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_UNKNOWN},
      {0x08, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_UNKNOWN}, {0x09, SDL_SCANCODE_TAB, SDL_SCANCODE_UNKNOWN},
      {0x20, SDL_SCANCODE_SPACE, SDL_SCANCODE_UNKNOWN},     {0x25, SDL_SCANCODE_LEFT, SDL_SCANCODE_UNKNOWN},
      {0x26, SDL_SCANCODE_UP, SDL_SCANCODE_UNKNOWN},        {0x27, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UNKNOWN},
      {0x28, SDL_SCANCODE_DOWN, SDL_SCANCODE_UNKNOWN},      {0x2D, SDL_SCANCODE_INSERT, SDL_SCANCODE_UNKNOWN},
      {0x2E, SDL_SCANCODE_DELETE, SDL_SCANCODE_UNKNOWN},    {0x24, SDL_SCANCODE_HOME, SDL_SCANCODE_UNKNOWN},
      {0x23, SDL_SCANCODE_END, SDL_SCANCODE_UNKNOWN},       {0x21, SDL_SCANCODE_PAGEUP, SDL_SCANCODE_UNKNOWN},
      {0x22, SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_UNKNOWN},  {0x10, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT},
      {0x11, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL},       {0x12, SDL_SCANCODE_LALT, SDL_SCANCODE_RALT},
      {0xA0, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_UNKNOWN},    {0xA1, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UNKNOWN},
      {0xA2, SDL_SCANCODE_LCTRL, SDL_SCANCODE_UNKNOWN},     {0xA3, SDL_SCANCODE_RCTRL, SDL_SCANCODE_UNKNOWN},
      {0xA4, SDL_SCANCODE_LALT, SDL_SCANCODE_UNKNOWN},      {0xA5, SDL_SCANCODE_RALT, SDL_SCANCODE_UNKNOWN},
      {0x14, SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_UNKNOWN},  {0x90, SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_UNKNOWN},
  };
  for (const Pair& p : kPairs)
    if (p.vk == vk) {
      out[0] = p.a;
      out[1] = p.b;
      // The result is the number of scancodes to test; the second entry counts only for keys with
      // two physical positions.
      return p.b == SDL_SCANCODE_UNKNOWN ? 1 : 2;
    }
  // A code without a mapping has no scancodes, so Host_Input_GetAsyncKeyState reports it as up.
  return 0;
}
}  // namespace

int Host_Input_GetKeyState(int vk) {
  if (!ValidKey(vk)) return 0;
  return (s_down[vk] ? 0x80 : 0) | (s_toggled[vk] & 1);
}

int Host_Input_GetAsyncKeyState(int vk) {
  if (!ValidKey(vk)) return 0;
  int count = 0;
  // SDL owns this array, so it is not freed. Injected keys do not show up in it, because they
  // travel as user events. For 0x10, either Shift key is enough to report down.
  const Uint8* state = SDL_GetKeyboardState(&count);
  if (!state) return 0;
  SDL_Scancode codes[2] = {SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_UNKNOWN};
  const int n = ScancodesOf(vk, codes);
  for (int i = 0; i < n; ++i)
    if (codes[i] < count && state[codes[i]]) return 0x8000;
  return 0;
}

void Host_Input_NoteKey(int vk, bool down) {
  if (!ValidKey(vk)) return;
  // Tested before s_down is updated, so that only a change from up to down flips the toggle and
  // auto-repeat does not. The sequence down, down, up, down flips it twice, back to where it
  // began.
  if (down && !s_down[vk]) s_toggled[vk] ^= 1;
  s_down[vk] = down ? 1 : 0;
}

void Host_Input_ResetKeys() {
  for (int i = 0; i < 256; ++i) s_down[i] = 0;
}

bool Host_Input_GetCursorPos(int* x, int* y) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  SDL_GetGlobalMouseState(x, y);
  return true;
}

bool Host_Input_GetNumLock() { return (SDL_GetModState() & KMOD_NUM) != 0; }

void Host_Input_SetNumLock(bool on) {
  // The other modifier flags are read first and written back unchanged.
  const int mod = SDL_GetModState();
  SDL_SetModState(static_cast<SDL_Keymod>(on ? (mod | KMOD_NUM) : (mod & ~KMOD_NUM)));
}

uint32_t Host_Input_InjectedEventType() { return s_injectType.load(); }

void Host_Input_InjectKey(int vk, bool down) {
  // Registering and pushing events needs SDL's event subsystem; if it cannot be started, the key
  // is dropped without notice.
  if (!SDL_WasInit(SDL_INIT_EVENTS) && SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return;
  uint32_t type = s_injectType.load();
  if (type == 0) {
    type = SDL_RegisterEvents(1);
    // SDL has no event numbers left. Nothing is stored, so the next injection tries again.
    if (type == static_cast<uint32_t>(-1)) return;
    // Stored before the push, so the pump can already recognise the event when it arrives.
    s_injectType.store(type);
  }
  SDL_Event e{};
  e.type = type;
  e.user.code = vk;
  // The pointer field carries the plain value 1 or 0, so there is no memory for the receiver to
  // free.
  e.user.data1 = reinterpret_cast<void*>(static_cast<intptr_t>(down ? 1 : 0));
  SDL_PushEvent(&e);
}
