// The SDL2 gamepad back ends: game controllers in four fixed slots, other joysticks by device.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "Host/Gamepad/Host_Gamepad.h"

namespace {
// Reads SDL2 game controllers and joysticks for the input layer, through back ends that a caller
// can replace. Both classes share one SDL subsystem and the s_slots table: ClaimControllers gives
// controllers their slots, and the joystick listing leaves out whatever holds one. Start has to
// succeed first, then Refresh or Enumerate takes devices in. The joystick Poll does not update SDL
// itself, so its values are only as fresh as the last SDL update.
constexpr int kSlots = 4;

// The check keeps repeated starts from raising SDL's count for the subsystem. The game controller
// flag brings up joystick support as well, so both back ends can use it.
bool StartSubsystem() {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return true;
  return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

struct ControllerSlot {
  SDL_GameController* controller = nullptr;
  SDL_JoystickID instance = -1;
  uint16_t left = 0, right = 0;   // motor speeds last sent
};
ControllerSlot s_slots[kSlots];

// Testing the handle first matters: an empty slot holds instance -1, which is also what SDL
// returns for an invalid device index.
bool Claimed(SDL_JoystickID id) {
  for (const ControllerSlot& s : s_slots)
    if (s.controller && s.instance == id) return true;
  return false;
}

// Controllers that left free their slot; new ones take the lowest free slot, while there is one.
void ClaimControllers() {
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
  // Lets SDL notice arrivals and departures before the attachment checks and the device count
  // below.
  SDL_JoystickUpdate();
  // Departures go first so that a freed slot can be reused in the same call: with all four taken
  // and the one in slot 1 gone, a new controller lands in slot 1.
  for (ControllerSlot& s : s_slots) {
    if (s.controller && !SDL_GameControllerGetAttached(s.controller)) {
      SDL_GameControllerClose(s.controller);
      // Also zeroes the remembered motor speeds, so the next controller in this slot does not
      // inherit them.
      s = ControllerSlot{};
    }
  }
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // Device indexes shift as devices come and go; the instance id stays with the device, so that
    // is what the slot stores.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (Claimed(id)) continue;
    ControllerSlot* free = nullptr;
    for (ControllerSlot& s : s_slots)
      if (!s.controller) { free = &s; break; }
    // With all four slots taken, a further controller stays unclaimed and Enumerate lists it as a
    // joystick.
    if (!free) return;
    if (SDL_GameController* c = SDL_GameControllerOpen(i)) {
      free->controller = c;
      free->instance = id;
    }
  }
}

// Negating in int matters at one end: -32768 becomes 32768, which does not fit in 16 bits and is
// clamped to 32767.
int16_t Negated(int16_t v) { return static_cast<int16_t>(std::clamp(-static_cast<int>(v), -32768, 32767)); }
// Scales 0..32767 to 0..255, rounding to nearest: 16384 gives 127.504 and so 128. Negative values
// count as 0.
uint8_t TriggerByte(int16_t v) {
  return static_cast<uint8_t>(std::lround(std::clamp(static_cast<int>(v), 0, 32767) * 255.0 / 32767.0));
}

class SdlControllers final : public HostControllers {
 public:
  bool Start() override { return StartSubsystem(); }
  void Stop() override {
    for (ControllerSlot& s : s_slots) {
      if (s.controller) SDL_GameControllerClose(s.controller);
      s = ControllerSlot{};
    }
  }
  void Refresh() override { ClaimControllers(); }
  void Update() override {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerUpdate();
  }
  bool GetState(int slot, HostPadState* out) override {
    SDL_GameController* c = Controller(slot);
    if (!c) return false;
    static const struct {
      SDL_GameControllerButton button;
      uint16_t bit;
    } kButtons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDpadUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDpadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDpadLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDpadRight},
        {SDL_CONTROLLER_BUTTON_START, kPadStart},          {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
        {SDL_CONTROLLER_BUTTON_A, kPadA}, {SDL_CONTROLLER_BUTTON_B, kPadB},
        {SDL_CONTROLLER_BUTTON_X, kPadX}, {SDL_CONTROLLER_BUTTON_Y, kPadY},
    };
    HostPadState s;
    for (const auto& b : kButtons)
      if (SDL_GameControllerGetButton(c, b.button)) s.buttons |= b.bit;
    s.leftTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s.rightTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    // SDL's vertical axes grow downwards; these grow upwards.
    s.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    s.thumbLY = Negated(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    s.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    s.thumbRY = Negated(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    *out = s;
    return true;
  }
  bool GetCapabilities(int slot, int* subtype, std::string* name) override {
    SDL_GameController* c = Controller(slot);
    if (!c) return false;
    *subtype = 1;
    // SDL may have no name and return null, which a std::string must not be built from.
    const char* n = SDL_GameControllerName(c);
    *name = n ? n : "";
    return true;
  }
  bool SetState(int slot, uint16_t left, uint16_t right) override {
    SDL_GameController* c = Controller(slot);
    if (!c) return false;
    // Controller has already range-checked the slot, so this index is within the table.
    ControllerSlot& s = s_slots[slot];
    if (s.left != left || s.right != right) {
      SDL_GameControllerRumble(c, left, right, 0xFFFF);
      s.left = left;
      s.right = right;
    }
    return true;
  }

 private:
  // A controller that was unplugged but not yet released by ClaimControllers counts as absent, so
  // callers see an empty slot at once.
  static SDL_GameController* Controller(int slot) {
    if (slot < 0 || slot >= kSlots) return nullptr;
    SDL_GameController* c = s_slots[slot].controller;
    return c && SDL_GameControllerGetAttached(c) ? c : nullptr;
  }
};

class SdlJoysticks final : public HostJoysticks {
 public:
  bool Start() override { return StartSubsystem(); }
  void Stop() override {
    for (auto& [id, j] : open_) SDL_JoystickClose(j);
    open_.clear();
  }
  void Enumerate(std::vector<HostJoystickInfo>* out) override {
    out->clear();
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    ClaimControllers();   // controllers in the four slots are not joysticks here
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
      const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
      // SDL gives -1 for an index that is no longer valid; cast to uint64_t it would look like a
      // huge, real instance.
      if (id < 0 || Claimed(id)) continue;
      HostJoystickInfo info;
      info.instance = static_cast<uint64_t>(id);
      const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
      std::copy(guid.data, guid.data + 16, info.guid);
      const char* name = SDL_JoystickNameForIndex(i);
      info.name = name ? name : "";
      out->push_back(info);
    }
  }
  bool Open(uint64_t instance, HostJoystickInfo* info) override {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
      // Searches by instance because the device's index may have moved since Enumerate.
      if (static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(i)) != instance) continue;
      SDL_Joystick* j = SDL_JoystickOpen(i);
      if (!j) return false;
      // SDL counts opens of one device, so opening it twice adds two entries and each needs its
      // own Close.
      open_.push_back({instance, j});
      info->buttons = std::max(0, SDL_JoystickNumButtons(j));
      info->axes = std::max(0, SDL_JoystickNumAxes(j));
      info->hats = std::max(0, SDL_JoystickNumHats(j));
      return true;
    }
    return false;
  }
  void Close(uint64_t instance) override {
    for (size_t i = 0; i < open_.size(); ++i)
      if (open_[i].first == instance) {
        SDL_JoystickClose(open_[i].second);
        open_.erase(open_.begin() + static_cast<long>(i));
        return;
      }
  }
  bool Poll(uint64_t instance, HostJoystickState* state) override {
    SDL_Joystick* j = nullptr;
    for (auto& [id, js] : open_)
      if (id == instance) j = js;
    // A detached device keeps its entry and handle until Close or Stop, so the caller still has to
    // close it after a failed poll.
    if (!j || !SDL_JoystickGetAttached(j)) return false;
    // SDL reports errors as negative counts; without the clamp, the cast to size_t would ask for
    // an enormous vector.
    state->buttons.resize(static_cast<size_t>(std::max(0, SDL_JoystickNumButtons(j))));
    state->axes.resize(static_cast<size_t>(std::max(0, SDL_JoystickNumAxes(j))));
    state->hats.resize(static_cast<size_t>(std::max(0, SDL_JoystickNumHats(j))));
    for (size_t i = 0; i < state->buttons.size(); ++i) state->buttons[i] = SDL_JoystickGetButton(j, static_cast<int>(i));
    for (size_t i = 0; i < state->axes.size(); ++i) state->axes[i] = SDL_JoystickGetAxis(j, static_cast<int>(i));
    // SDL's hat bits already match the layout of HostJoystickState, so up and right together
    // arrive as 1 + 2 = 3.
    for (size_t i = 0; i < state->hats.size(); ++i) state->hats[i] = SDL_JoystickGetHat(j, static_cast<int>(i));
    return true;
  }

 private:
  std::vector<std::pair<uint64_t, SDL_Joystick*>> open_;
};

SdlControllers s_sdlControllers;
SdlJoysticks s_sdlJoysticks;
// Neither pointer is ever null, since SetBackends turns null into the SDL object; the accessors
// dereference them unchecked.
HostControllers* s_controllers = &s_sdlControllers;
HostJoysticks* s_joysticks = &s_sdlJoysticks;
}  // namespace

HostControllers& Host_Gamepad_Controllers() { return *s_controllers; }
HostJoysticks& Host_Gamepad_Joysticks() { return *s_joysticks; }

// Only switches the pointers: nothing is stopped or started here, and references taken earlier
// still lead to the previous back end. An installed object must outlive its use.
void Host_Gamepad_SetBackends(HostControllers* controllers, HostJoysticks* joysticks) {
  s_controllers = controllers ? controllers : &s_sdlControllers;
  s_joysticks = joysticks ? joysticks : &s_sdlJoysticks;
}

// Works before either Start, as it brings the subsystem up itself and leaves it running.
std::string Host_Gamepad_BuiltInMappings() {
  if (!StartSubsystem()) return std::string();
  std::string text;
  const int n = SDL_GameControllerNumMappings();
  for (int i = 0; i < n; ++i) {
    char* m = SDL_GameControllerMappingForIndex(i);
    if (!m) continue;
    text += m;
    text += '\n';
    // SDL allocates each mapping string for the caller, who must release it with SDL_free.
    SDL_free(m);
  }
  return text;
}

// Only asks and never starts anything, so the answer can change after a Start or
// Host_Gamepad_BuiltInMappings.
bool Host_Gamepad_Supported() { return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0; }
