// Headless gamepad back ends whose devices tests set directly: four controller slots and a
// list of joysticks, each with the state the next poll reads.
#pragma once
#include "Host/Gamepad/Host_Gamepad.h"

class FakeControllers final : public HostControllers {
 public:
  struct Pad {
    bool present = false;
    int subtype = 1;
    std::string name;
    HostPadState state;
    uint16_t left = 0, right = 0;   // motors as last set
    int motorCalls = 0;
  };
  Pad pads[4];
  bool startResult = true;
  bool started = false;
  int updates = 0;   // back-end updates asked for

  bool Start() override;
  void Stop() override;
  void Refresh() override {}
  void Update() override { ++updates; }
  bool GetState(int slot, HostPadState* state) override;
  bool GetCapabilities(int slot, int* subtype, std::string* name) override;
  bool SetState(int slot, uint16_t left, uint16_t right) override;
};

class FakeJoysticks final : public HostJoysticks {
 public:
  struct Device {
    HostJoystickInfo info;   // counts: what Open reports
    HostJoystickState state;
    bool attached = true;
    bool opens = true;
    bool readable = true;
    bool open = false;
  };
  std::vector<Device> devices;
  bool startResult = true;

  // A device with these counts, all values at rest.
  Device& Add(uint64_t instance, const char* name, int buttons, int axes, int hats);
  Device* Find(uint64_t instance);

  bool Start() override { return startResult; }
  void Stop() override;
  void Enumerate(std::vector<HostJoystickInfo>* out) override;
  bool Open(uint64_t instance, HostJoystickInfo* info) override;
  void Close(uint64_t instance) override;
  bool Poll(uint64_t instance, HostJoystickState* state) override;
};
