// The two back ends that fill the gamepad slots: standard controllers in slots 0..3 and the
// joystick pool of slots 4..11, with the per-frame poll and shutdown.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Load.h"
#include "Host/Gamepad/Host_Gamepad.h"

namespace {
constexpr int kControllerSlots = 4;
constexpr int kPoolSize = 8;
// These set the size of a fresh pool pad and also cap what ConvertState accepts: input past 128
// buttons, 40 axes or 4 hats is dropped. ResizeWithHats then sets the pad to the counts really in
// use.
constexpr int kPoolButtons = 128, kPoolAxes = 40, kMaxHats = 4;
constexpr uint32_t kLostDevice = 0x8007001E;

bool s_controllersLoaded = false;
bool s_missingReported = false;
bool (*s_hasFocus)() = nullptr;

struct JoystickDevice {
  HostJoystickInfo info;
  CGamepad* pad = nullptr;
};
// Owns the pool pads until DirectInput_Shutdown deletes them. The free list, the devices and the
// slot list hold plain copies of these pointers, so they have to be cleared together with the
// pool.
std::vector<CGamepad*> s_pool;          // creation order: the pads of slots 4..11
std::vector<CGamepad*> s_freePads;      // the last is taken next
std::vector<std::unique_ptr<JoystickDevice>> s_devices;   // newest first

bool GamepadsDeclared() { return (g_Archive.header.featureMask & 4) != 0; }
bool HasFocus() { return !s_hasFocus || s_hasFocus(); }
bool JoysticksOn() { return !g_CommandLine.noDirectInput; }

const char* SubtypeName(int subtype) {
  switch (subtype) {
    case 1: return "XInput STANDARD GAMEPAD";
    case 2: return "XInput WHEEL";
    case 3: return "XInput ARCADE STICK";
    case 4: return "XInput FLIGHT STICK";
    case 5: return "XInput DANCE PAD";
    case 6: case 7: case 11: return "XInput GUITAR";
    case 8: return "XInput DRUM KIT";
    case 19: return "XInput ARCADE PAD";
    default: return "XInput device";
  }
}

CGamepad* TakePad() {
  if (s_freePads.empty()) return nullptr;
  CGamepad* pad = s_freePads.back();
  s_freePads.pop_back();
  return pad;
}

// With no free pad the device stays open with a null pad; its readings are skipped, and a later
// DirectInput_AssignPads may still bind it. The mapping is set before the description because the
// mapping's name is preferred to the device's own.
void BindPad(JoystickDevice& d) {
  d.pad = TakePad();
  if (!d.pad) return;
  d.pad->SetMappingByGuid(d.info.guid);
  d.pad->SetDescription(d.pad->Mapping() ? d.pad->Mapping()->name.c_str() : d.info.name.c_str());
}

// The device's values rearranged into the standard layout: buttons 0..15 and back as 16,
// the four stick axes, then every device button and axis no mapping entry uses.
void ApplyMapping(const JoystickDevice& d, const std::vector<float>& buttons, const std::vector<float>& axes,
                  const std::vector<int>& hats) {
  // Not null here: ConvertState takes this path only for a pad that has a mapping.
  const SControllerMapping* m = d.pad->Mapping();
  const int nb = static_cast<int>(buttons.size()), na = static_cast<int>(axes.size());
  const int nh = static_cast<int>(hats.size());
  std::vector<uint8_t> usedButtons(static_cast<size_t>(nb)), usedAxes(static_cast<size_t>(na));
  Mapping_MarkButtons(m, usedButtons.data(), nb);
  Mapping_MarkAxes(m, usedAxes.data(), na);
  std::vector<float> outButtons(17), outAxes(4);
  auto value = [&](int slot) {
    return getMappedPadValueForMappingInput(m, slot, axes.data(), na, buttons.data(), nb, hats.data(), nh);
  };
  for (int s = 0; s < 16; ++s) outButtons[s] = value(s);
  outButtons[16] = value(28);
  const int stickSlots[4] = {16, 19, 22, 25};
  for (int i = 0; i < 4; ++i) outAxes[i] = value(stickSlots[i]);
  // Leftovers go after the 17 fixed buttons and 4 fixed axes, where a plain index still reaches
  // them. A device with 12 buttons, 10 of them used by the mapping, ends with 17 + 2 = 19.
  for (int i = 0; i < nb; ++i)
    if (!usedButtons[i]) outButtons.push_back(buttons[i]);
  for (int i = 0; i < na; ++i)
    if (!usedAxes[i]) outAxes.push_back(axes[i]);
  // Has to come before UpdateValues, which reads as many floats as the pad's counts say. While the
  // counts stay the same the resize clears nothing, so the previous values that button edges need
  // survive. The hats went into the mapping lookup, so the pad itself shows none.
  d.pad->ResizeWithHats(static_cast<int>(outButtons.size()), static_cast<int>(outAxes.size()), 0);
  d.pad->UpdateValues(outButtons.data(), outAxes.data());
}

void ConvertState(const JoystickDevice& d, const HostJoystickState& s) {
  const size_t nb = std::min<size_t>(s.buttons.size(), kPoolButtons);
  const size_t na = std::min<size_t>(s.axes.size(), kPoolAxes);
  const size_t nh = std::min<size_t>(s.hats.size(), kMaxHats);
  std::vector<float> buttons(nb), axes(na);
  std::vector<int> hats(nh);
  for (size_t i = 0; i < nb; ++i) buttons[i] = s.buttons[i] ? 1.0f : 0.0f;
  // For a signed 16-bit reading, -32768 gives -1.0, 16384 gives 0.5 and 32767 just under 1.0.
  for (size_t i = 0; i < na; ++i) axes[i] = static_cast<float>(s.axes[i]) / 32768.0f;
  for (size_t i = 0; i < nh; ++i) hats[i] = s.hats[i] & 0xF;
  if (d.pad->Mapping()) {
    ApplyMapping(d, buttons, axes, hats);
  } else {
    d.pad->ResizeWithHats(static_cast<int>(nb), static_cast<int>(na), static_cast<int>(nh));
    d.pad->UpdateValuesWithHats(buttons.data(), axes.data(), hats.data());
  }
}

void DetectControllers() {
  HostControllers& host = Host_Gamepad_Controllers();
  host.Refresh();
  HostPadState state;
  for (int i = 0; i < kControllerSlots; ++i) {
    CGamepad* pad = Gamepad_Get(i);
    if (!pad) continue;
    if (!host.GetState(i, &state)) {
      if (pad->Connected()) pad->SetDescription("");
      pad->SetConnected(false);
      continue;
    }
    // A controller already marked connected is left alone, so its capabilities are read once per
    // arrival and not at each refresh.
    if (pad->Connected()) continue;
    pad->SetConnected(true);
    int subtype = 0;
    std::string name;
    if (host.GetCapabilities(i, &subtype, &name)) pad->SetDescription(name.empty() ? SubtypeName(subtype) : name.c_str());
  }
}

// Only connected controllers are read. With none, and no joystick open (their values come
// from the same update), there is nothing to bring up to date: arrivals reach us as device
// changes through the message pump, which looks for them itself.
bool AnyToPoll() {
  if (!s_devices.empty()) return true;
  for (int i = 0; i < kControllerSlots; ++i) {
    const CGamepad* pad = Gamepad_Get(i);
    if (pad && pad->Connected()) return true;
  }
  return false;
}

void PollControllers() {
  HostControllers& host = Host_Gamepad_Controllers();
  host.Update();
  HostPadState s;
  for (int i = 0; i < kControllerSlots; ++i) {
    CGamepad* pad = Gamepad_Get(i);
    if (!pad || !pad->Connected()) continue;
    if (!host.GetState(i, &s)) {
      pad->SetDescription("");
      pad->SetConnected(false);
      continue;
    }
    float buttons[16], axes[4];
    for (int b = 0; b < 16; ++b) buttons[b] = (s.buttons >> b) & 1 ? 1.0f : 0.0f;
    // The triggers replace whatever bits 10 and 11 gave, which makes these two buttons analogue. A
    // reading of 128 becomes 0.5 and just meets the default threshold of 0.5.
    buttons[10] = static_cast<float>(s.leftTrigger) / 256.0f;
    buttons[11] = static_cast<float>(s.rightTrigger) / 256.0f;
    axes[0] = s.thumbLX / 32768.0f;
    axes[1] = s.thumbLY / 32768.0f;
    axes[2] = s.thumbRX / 32768.0f;
    axes[3] = s.thumbRY / 32768.0f;
    pad->UpdateValues(buttons, axes);
    // Sent again after each successful read, so a strength stored by a script reaches the device
    // at the next poll. SetVibration has clamped it to 0..1, which keeps the product inside 16
    // bits: 0.5 gives 32767.
    host.SetState(i, static_cast<uint16_t>(pad->VibrationLeft() * 65535.0f),
                  static_cast<uint16_t>(pad->VibrationRight() * 65535.0f));
  }
}
}  // namespace

void Gamepad_SetFocusQuery(bool (*hasFocus)()) { s_hasFocus = hasFocus; }

bool XInput_Load() {
  s_controllersLoaded = Host_Gamepad_Controllers().Start();
  return s_controllersLoaded;
}

bool XInput_IsLoaded() { return s_controllersLoaded; }

void XInput_ReportMissing() {
  // Scripts may run the calling builtins many times a frame, so the message is printed once;
  // Gamepad_Shutdown allows it again.
  if (s_controllersLoaded || s_missingReported) return;
  s_missingReported = true;
  DebugConsoleOutput("!!!!! %s not found. Gamepad support disabled", "xinput1_3.dll");
}

// The count is set first because Gamepad_SetSlot ignores slots beyond it. A repeated call replaces
// the four controller pads with new, disconnected ones: thresholds and dead zones return to their
// defaults, and detection announces the controllers again.
void XInput_Init(int joystickSlots) {
  Gamepad_SetCount(kControllerSlots + joystickSlots);
  for (int i = 0; i < kControllerSlots; ++i) {
    delete Gamepad_Get(i);
    Gamepad_SetSlot(i, new CGamepad(16, 4));
  }
  if (JoysticksOn()) DirectInput_AssignPads(kControllerSlots, joystickSlots);
  if (s_controllersLoaded && GamepadsDeclared()) DetectControllers();
}

void XInput_RefreshDevices() {
  if (s_controllersLoaded && GamepadsDeclared()) DetectControllers();
}

// Has to run before DirectInput_Init. With an empty pool no device can get a pad and the joystick
// slots stay null.
void DirectInput_CreatePadPool() {
  if (!s_pool.empty()) return;
  for (int i = 0; i < kPoolSize; ++i) s_pool.push_back(new CGamepad(kPoolButtons, kPoolAxes));
  // Reversed because TakePad takes from the back: the first device bound gets s_pool[0], the pad
  // of slot 4.
  s_freePads.assign(s_pool.rbegin(), s_pool.rend());
}

// Returns -1 when joysticks are switched off or the host layer does not start, otherwise the
// number of devices opened, which can be 0. XInput_Init runs in each case and binds the pads,
// leaving 4 slots with joysticks off and 12 with them on.
int DirectInput_Init() {
  if (!JoysticksOn()) {
    XInput_Init(0);
    return -1;
  }
  int opened = -1;
  HostJoysticks& host = Host_Gamepad_Joysticks();
  if (host.Start()) {
    std::vector<HostJoystickInfo> found;
    host.Enumerate(&found);
    opened = 0;
    for (HostJoystickInfo& info : found) {
      if (!host.Open(info.instance, &info)) continue;
      auto d = std::make_unique<JoystickDevice>();
      d->info = info;
      s_devices.push_back(std::move(d));
      ++opened;
    }
  }
  XInput_Init(kPoolSize);
  return opened;
}

// The count limits how many devices are looked at, bound ones included, and a device that has a
// pad keeps it. Pool pads enter their slots whether or not a device uses them.
void DirectInput_AssignPads(int firstSlot, int count) {
  int n = 0;
  for (auto& d : s_devices) {
    if (n++ >= count) break;
    if (!d->pad) BindPad(*d);
  }
  for (int i = 0; i < kPoolSize && i < static_cast<int>(s_pool.size()); ++i) Gamepad_SetSlot(firstSlot + i, s_pool[i]);
}

void DirectInput_Poll() {
  HostJoysticks& host = Host_Gamepad_Joysticks();
  HostJoystickState state;
  for (auto& d : s_devices) {
    // A failed read does not forget the device: it keeps its pad, and the next successful read
    // connects it again. Because the message needs a pad that is still connected, it appears once
    // per loss.
    if (!host.Poll(d->info.instance, &state)) {
      if (d->pad && d->pad->Connected())
        DebugConsoleOutput("Lost device -> %s - %08x\n", d->info.name.c_str(), kLostDevice);
      if (d->pad) d->pad->SetConnected(false);
      continue;
    }
    if (!d->pad) continue;
    // Counts and values are filled in before the pad is marked connected, so the discovered event
    // is queued for a pad that can already be read.
    ConvertState(*d, state);
    d->pad->SetConnected(true);
  }
}

void DirectInput_RefreshDevices() {
  HostJoysticks& host = Host_Gamepad_Joysticks();
  std::vector<HostJoystickInfo> found;
  host.Enumerate(&found);
  auto listed = [&](uint64_t instance) {
    return std::any_of(found.begin(), found.end(), [&](const HostJoystickInfo& i) { return i.instance == instance; });
  };
  // Devices that left give their pads back first, so a device arriving at once can take one.
  for (auto it = s_devices.begin(); it != s_devices.end();) {
    if (listed((*it)->info.instance)) {
      ++it;
      continue;
    }
    if (CGamepad* pad = (*it)->pad) {
      pad->SetConnected(false);
      pad->SetDescription("");
      s_freePads.push_back(pad);
    }
    host.Close((*it)->info.instance);
    it = s_devices.erase(it);
  }
  for (HostJoystickInfo& info : found) {
    const bool known = std::any_of(s_devices.begin(), s_devices.end(),
                                   [&](const auto& d) { return d->info.instance == info.instance; });
    if (known || !host.Open(info.instance, &info)) continue;
    auto d = std::make_unique<JoystickDevice>();
    d->info = info;
    // The pad is only reserved here. It becomes connected, and the event is posted, when
    // DirectInput_Poll first reads the device.
    BindPad(*d);
    s_devices.insert(s_devices.begin(), std::move(d));
  }
}

void DirectInput_Shutdown() {
  HostJoysticks& host = Host_Gamepad_Joysticks();
  // Devices go first because they point at pool pads. Each slot is then emptied before its pad is
  // deleted, so Gamepad_Get cannot return a freed pad.
  for (auto& d : s_devices) host.Close(d->info.instance);
  s_devices.clear();
  host.Stop();
  for (CGamepad* pad : s_pool) {
    const int slot = Gamepad_SlotOf(pad);
    if (slot >= 0) Gamepad_SetSlot(slot, nullptr);
    delete pad;
  }
  s_pool.clear();
  s_freePads.clear();
}

void Gamepad_Update() {
  // The usual frame has no device: nothing is polled, and the window is not asked for focus.
  if (JoysticksOn() && !s_devices.empty()) DirectInput_Poll();
  // Controllers are read only with focus, while the joysticks above are read without asking for
  // it.
  if (s_controllersLoaded && GamepadsDeclared() && AnyToPoll() && HasFocus()) PollControllers();
}

// The slot list is emptied after DirectInput_Shutdown, which searches it for the pool pads. Only
// slots 0..3 are deleted here; the pool deletes its own pads, and freeing them here as well would
// free them twice.
void Gamepad_Shutdown() {
  for (int i = 0; i < kControllerSlots && i < Gamepad_Count(); ++i) {
    delete Gamepad_Get(i);
    Gamepad_SetSlot(i, nullptr);
  }
  DirectInput_Shutdown();
  Gamepad_SetCount(0);
  Host_Gamepad_Controllers().Stop();
  s_controllersLoaded = false;
  s_missingReported = false;
}
