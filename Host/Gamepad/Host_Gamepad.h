// The two gamepad back ends the input layer reads, as the system offers them: controllers
// in a fixed standard layout (four slots, read whole with one state call, motors set with
// another) and plain joysticks (any number of buttons, axes and hats, by device). The SDL2
// back ends are the default; tests install the fake ones of Host_GamepadFake.h instead.
// Names no SDL type. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Controller button bits.
enum : uint16_t {
  kPadDpadUp = 0x0001, kPadDpadDown = 0x0002, kPadDpadLeft = 0x0004, kPadDpadRight = 0x0008,
  kPadStart = 0x0010, kPadBack = 0x0020, kPadLeftThumb = 0x0040, kPadRightThumb = 0x0080,
  kPadLeftShoulder = 0x0100, kPadRightShoulder = 0x0200, kPadA = 0x1000, kPadB = 0x2000,
  kPadX = 0x4000, kPadY = 0x8000,
};

// One controller's state: triggers 0..255, sticks -32768..32767 with up positive.
struct HostPadState {
  uint16_t buttons = 0;
  uint8_t leftTrigger = 0, rightTrigger = 0;
  int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};

class HostControllers {
 public:
  virtual ~HostControllers() = default;
  // Starts the back end; false when it is missing (no controller will ever be found).
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Takes in controllers that arrived and lets go of those that left (device change).
  virtual void Refresh() = 0;
  // Brings the devices' values up to date before a poll.
  virtual void Update() {}
  // False when no controller is in the slot (0..3).
  virtual bool GetState(int slot, HostPadState* state) = 0;
  // The controller's kind (1 gamepad, 2 wheel, ...) and its name; false when none.
  virtual bool GetCapabilities(int slot, int* subtype, std::string* name) = 0;
  // Motor speeds 0..65535; false when no controller is in the slot.
  virtual bool SetState(int slot, uint16_t left, uint16_t right) = 0;
};

struct HostJoystickInfo {
  uint64_t instance = 0;   // stable while the device stays attached
  uint8_t guid[16] = {};
  std::string name;
  int buttons = 0, axes = 0, hats = 0;   // known once opened
};

// Raw values: buttons 0/1, axes -32768..32767, hats as bits 1 up, 2 right, 4 down, 8 left.
struct HostJoystickState {
  std::vector<uint8_t> buttons;
  std::vector<int16_t> axes;
  std::vector<uint8_t> hats;
};

class HostJoysticks {
 public:
  virtual ~HostJoysticks() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // The attached joysticks that are not read as controllers, in the system's order.
  virtual void Enumerate(std::vector<HostJoystickInfo>* out) = 0;
  // Opens a listed device and fills in its counts; false when it cannot be opened.
  virtual bool Open(uint64_t instance, HostJoystickInfo* info) = 0;
  virtual void Close(uint64_t instance) = 0;
  // False when the device can no longer be read.
  virtual bool Poll(uint64_t instance, HostJoystickState* state) = 0;
};

HostControllers& Host_Gamepad_Controllers();
HostJoysticks& Host_Gamepad_Joysticks();
// Installs other back ends (null: SDL's again). The caller keeps ownership.
void Host_Gamepad_SetBackends(HostControllers* controllers, HostJoysticks* joysticks);

// SDL's own controller database as text, one mapping a line (empty when SDL's controller
// support cannot start).
std::string Host_Gamepad_BuiltInMappings();
// Whether SDL's controller support is running.
bool Host_Gamepad_Supported();
