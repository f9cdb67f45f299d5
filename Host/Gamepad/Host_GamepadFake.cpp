// Headless gamepad back ends driven by tests.
#include "Host/Gamepad/Host_GamepadFake.h"

// Serves controller and joystick reads from plain fields that tests set by hand, so a call returns
// whatever was last stored there. Each controller call checks the slot range and the present flag
// first, and a refusal leaves the caller's outputs untouched. A joystick is listed, opened and
// then polled, and the flags on its Device entry let a test make opening or polling fail
// separately.
bool FakeControllers::Start() {
  started = startResult;
  return startResult;
}

void FakeControllers::Stop() { started = false; }

bool FakeControllers::GetState(int slot, HostPadState* state) {
  if (slot < 0 || slot >= 4 || !pads[slot].present) return false;
  *state = pads[slot].state;
  return true;
}

bool FakeControllers::GetCapabilities(int slot, int* subtype, std::string* name) {
  if (slot < 0 || slot >= 4 || !pads[slot].present) return false;
  *subtype = pads[slot].subtype;
  *name = pads[slot].name;
  return true;
}

bool FakeControllers::SetState(int slot, uint16_t left, uint16_t right) {
  if (slot < 0 || slot >= 4 || !pads[slot].present) return false;
  pads[slot].left = left;
  pads[slot].right = right;
  // Counts repeated speeds too, so a test can tell a resent value from no call.
  ++pads[slot].motorCalls;
  return true;
}

// The returned reference points into the devices vector, so a later Add may reallocate and leave
// it dangling; use Find to get the device again.
FakeJoysticks::Device& FakeJoysticks::Add(uint64_t instance, const char* name, int buttons, int axes, int hats) {
  Device d;
  d.info.instance = instance;
  d.info.name = name;
  d.info.buttons = buttons;
  d.info.axes = axes;
  d.info.hats = hats;
  d.state.buttons.assign(static_cast<size_t>(buttons), 0);
  d.state.axes.assign(static_cast<size_t>(axes), 0);
  d.state.hats.assign(static_cast<size_t>(hats), 0);
  devices.push_back(d);
  return devices.back();
}

FakeJoysticks::Device* FakeJoysticks::Find(uint64_t instance) {
  for (Device& d : devices)
    if (d.info.instance == instance) return &d;
  return nullptr;
}

void FakeJoysticks::Stop() {
  for (Device& d : devices) d.open = false;
}

void FakeJoysticks::Enumerate(std::vector<HostJoystickInfo>* out) {
  out->clear();
  for (const Device& d : devices) {
    if (!d.attached) continue;
    // Works on a copy, because the device's own counts must survive for Open to report.
    HostJoystickInfo info = d.info;
    info.buttons = info.axes = info.hats = 0;   // known once opened
    out->push_back(info);
  }
}

bool FakeJoysticks::Open(uint64_t instance, HostJoystickInfo* info) {
  Device* d = Find(instance);
  if (!d || !d->attached || !d->opens) return false;
  d->open = true;
  info->buttons = d->info.buttons;
  info->axes = d->info.axes;
  info->hats = d->info.hats;
  return true;
}

void FakeJoysticks::Close(uint64_t instance) {
  if (Device* d = Find(instance)) d->open = false;
}

bool FakeJoysticks::Poll(uint64_t instance, HostJoystickState* state) {
  Device* d = Find(instance);
  // Detaching does not clear open, so a device that a test attaches again can be polled without
  // another Open.
  if (!d || !d->open || !d->attached || !d->readable) return false;
  *state = d->state;
  return true;
}
