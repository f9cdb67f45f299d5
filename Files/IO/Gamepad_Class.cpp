// CGamepad values and queries, the slot list, the constants of scripts, connection events.
#include "Files/IO/Gamepad_Class.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {
// Holds the pads without owning them. Shrinking or overwriting the list deletes nothing, so the
// back ends have to delete their pads themselves: XInput_Init and Gamepad_Shutdown for slots 0..3,
// DirectInput_Shutdown for the pool.
std::vector<CGamepad*> s_slots;

// An index outside the vector reads as 0, so an unknown button or axis looks idle.
float At(const std::vector<float>& v, int i) { return i >= 0 && i < static_cast<int>(v.size()) ? v[i] : 0.0f; }
}  // namespace

CGamepad::CGamepad(int buttonCount, int axisCount)
    : buttonCount_(buttonCount), axisCount_(axisCount),
      buttons_(static_cast<size_t>(buttonCount)), prevButtons_(static_cast<size_t>(buttonCount)),
      axes_(static_cast<size_t>(axisCount)), prevAxes_(static_cast<size_t>(axisCount)) {}

CGamepad::~CGamepad() {
  DropMapping();
  for (Option& o : options_) RValue_FreeAny(&o.value);
}

// The pointer is nulled so that a later mapping change or the destructor does not release the same
// mapping twice.
void CGamepad::DropMapping() {
  Mapping_Release(mapping_);
  mapping_ = nullptr;
}

// HatCount is 0 while disconnected, so a lost pad reads as centred.
int CGamepad::HatValue(int n) const { return n >= 0 && n < HatCount() && n < static_cast<int>(hats_.size()) ? hats_[n] : 0; }

// Reads one half of an axis as a positive amount. 0x3001 means the negative half of axis 1: with a
// dead zone of 0.2, a value of -0.8 gives 0.8, while -0.1 or any positive value gives 0. Unlike
// AxisValue, it does not rescale what lies beyond the dead zone.
float CGamepad::HalfValue(const std::vector<float>& axes, int value) const {
  const bool negative = (value & kPadNegativeHalf) != 0;
  const int axis = value & ~(kPadHalfAxis | kPadIgnoredFlag | kPadNegativeHalf);
  if (axis >= axisCount_) return 0.0f;
  const float a = At(axes, axis);
  if (negative) return a < -deadZone_ ? std::fabs(a) : 0.0f;
  return a > deadZone_ ? a : 0.0f;
}

bool CGamepad::ButtonDown(int v) const {
  if (v < 0) return false;
  if (v & kPadHalfAxis) return HalfValue(axes_, v) >= threshold_;
  return v < buttonCount_ && At(buttons_, v) >= threshold_;
}

// True for the one update in which the value crosses the threshold upwards: with 0.5, going from
// 0.3 to 0.7 counts and staying at 0.7 does not. Both frames are compared with the present
// threshold.
bool CGamepad::ButtonPressed(int v) const {
  if (v < 0) return false;
  if (v & kPadHalfAxis) return HalfValue(axes_, v) >= threshold_ && HalfValue(prevAxes_, v) < threshold_;
  return v < buttonCount_ && At(buttons_, v) >= threshold_ && At(prevButtons_, v) < threshold_;
}

bool CGamepad::ButtonReleased(int v) const {
  if (v < 0) return false;
  if (v & kPadHalfAxis) return HalfValue(axes_, v) < threshold_ && HalfValue(prevAxes_, v) >= threshold_;
  return v < buttonCount_ && At(buttons_, v) < threshold_ && At(prevButtons_, v) >= threshold_;
}

// Gives the analogue amount without applying the threshold, so a half-pulled trigger reads about
// 0.5 here.
float CGamepad::ButtonValue(int v) const {
  if (v < 0) return 0.0f;
  if (v & kPadHalfAxis) return HalfValue(axes_, v);
  return v < buttonCount_ ? At(buttons_, v) : 0.0f;
}

float CGamepad::AxisValue(int v) const {
  if (v < 0) return 0.0f;
  // In an axis query this flag has the opposite sense to the button queries: the low bits name a
  // button whose value is returned as the axis.
  if (v & kPadHalfAxis) {
    const int b = v & ~kPadHalfAxis;
    return b < buttonCount_ ? At(buttons_, b) : 0.0f;
  }
  float s = 1.0f;
  if (v & kPadNegateAxis) {
    s = -1.0f;
    v &= ~kPadNegateAxis;
  }
  if (v >= axisCount_) return 0.0f;
  const float a = At(axes_, v);
  if (deadZone_ <= 0.0f) return a * s;
  const float sign = a < 0.0f ? -1.0f : 1.0f;
  // Apart from the general case, whose divisor 1 - deadZone_ would be 0. Only full deflection
  // counts, as -1 or 1.
  if (deadZone_ >= 1.0f) return std::fabs(a) < deadZone_ ? 0.0f : sign * s;
  if (std::fabs(a) < deadZone_) return 0.0f;
  // Stretches the range outside the dead zone back to 0..1 so there is no jump at its edge. With a
  // dead zone of 0.2, -0.6 becomes -(0.6 - 0.2) / 0.8 = -0.5, and the negate flag turns that into
  // 0.5.
  return sign * (std::fabs(a) - deadZone_) / (1.0f - deadZone_) * s;
}

// May be called each frame, as an event is queued only when the state changes. The pad should
// already be in the slot list, or pad_index is -1.
void CGamepad::SetConnected(bool connected) {
  if (connected != connected_) {
    connected_ = connected;
    const DsMapPair pairs[] = {
        {"event_type", 0, connected ? "gamepad discovered" : "gamepad lost"},
        {"pad_index", static_cast<double>(Gamepad_SlotOf(this)), nullptr},
    };
    AsyncEvent_QueueMap(DsMap_CreateFromPairs(2, pairs), kAsyncEventSystem);
  }
  if (!connected) {
    // Previous values are cleared together with the current ones, so a button held when the pad is
    // lost does not show up as released.
    std::fill(buttons_.begin(), buttons_.end(), 0.0f);
    std::fill(prevButtons_.begin(), prevButtons_.end(), 0.0f);
    std::fill(axes_.begin(), axes_.end(), 0.0f);
    std::fill(prevAxes_.begin(), prevAxes_.end(), 0.0f);
    std::fill(hats_.begin(), hats_.end(), 0);
    std::fill(prevHats_.begin(), prevHats_.end(), 0);
    for (Option& o : options_) {
      RValue_SetUndefined(&o.value);
      o.changed = false;
    }
  }
}

void CGamepad::SetDescription(const char* text) {
  if (!text) text = "";
  // Only the first 511 characters are kept, so only those are compared.
  if (std::strncmp(description_, text, sizeof description_ - 1) == 0) return;
  std::strncpy(description_, text, sizeof description_ - 1);
  description_[sizeof description_ - 1] = 0;
}

void CGamepad::SetMappingByGuid(const uint8_t guid[16]) {
  DropMapping();
  // Copied, not moved from the temporary: the link-time optimiser reads that move as an overread.
  const std::string text = Mapping_GuidText(guid);
  guid_.assign(text);
  hasGuid_ = true;
  uint8_t loose[16];
  std::memcpy(loose, guid, 16);
  SControllerMapping* m = Mapping_FindByGuid(loose);
  if (!m) {
    // The zeroed bytes stay zero for the next attempt, so each search is looser than the one
    // before. guid_ keeps the text of the unchanged bytes for scripts and for the message.
    loose[2] = loose[3] = 0;
    m = Mapping_FindByGuid(loose);
  }
  if (!m) {
    loose[12] = loose[13] = 0;
    m = Mapping_FindByGuid(loose);
  }
  mapping_ = m;
  if (!m) DebugConsoleOutput("No gamepad mapping found for GUID %s\n", guid_.c_str());
}

// The old mapping is dropped before parsing, so text that cannot be parsed leaves the pad with no
// mapping. The GUID is not touched.
void CGamepad::SetMappingFromString(const char* text) {
  DropMapping();
  mapping_ = Mapping_Parse(text);
}

void CGamepad::RemoveMapping() { DropMapping(); }

bool CGamepad::GetMappingText(std::string* out) const {
  if (!mapping_) return false;
  *out = Mapping_ToString(mapping_);
  return true;
}

bool CGamepad::GetGuid(std::string* out) const {
  if (!hasGuid_) return false;
  *out = guid_;
  return true;
}

void CGamepad::SetVibration(float left, float right) {
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  vibrationLeft_ = clamp01(left);
  vibrationRight_ = clamp01(right);
}

// The pointer leads into options_ and stays good only as long as that vector is not changed.
RValue* CGamepad::FindOption(const char* name) {
  if (!name) return nullptr;
  for (Option& o : options_)
    if (strcasecmp(o.name.c_str(), name) == 0) return &o.value;
  return nullptr;
}

bool CGamepad::SetOption(const char* name, const RValue* value) {
  if (!name || !value) return false;
  for (Option& o : options_)
    if (strcasecmp(o.name.c_str(), name) == 0) {
      RValue_FreeAny(&o.value);
      RValue_CopyTo(&o.value, value);
      o.changed = true;
      return true;
    }
  return false;
}

// The arrays must hold at least buttonCount_ and axisCount_ floats, so resize first. A null array
// keeps the current values, which then equal the previous ones and produce no edges.
void CGamepad::UpdateValues(const float* buttons, const float* axes) {
  prevButtons_ = buttons_;
  prevAxes_ = axes_;
  if (buttons) buttons_.assign(buttons, buttons + buttonCount_);
  if (axes) axes_.assign(axes, axes + axisCount_);
}

void CGamepad::UpdateValuesWithHats(const float* buttons, const float* axes, const int* hats) {
  UpdateValues(buttons, axes);
  prevHats_ = hats_;
  if (hats) hats_.assign(hats, hats + hatCount_);
}

// A changed count clears both frames, so indexes with a new meaning are not compared with old
// values. A button held through the change reads as pressed after the next update, 0 before and 1
// now.
void CGamepad::Resize(int buttonCount, int axisCount) {
  if (buttonCount != buttonCount_) {
    buttonCount_ = buttonCount;
    buttons_.assign(static_cast<size_t>(buttonCount), 0.0f);
    prevButtons_.assign(static_cast<size_t>(buttonCount), 0.0f);
  }
  if (axisCount != axisCount_) {
    axisCount_ = axisCount;
    axes_.assign(static_cast<size_t>(axisCount), 0.0f);
    prevAxes_.assign(static_cast<size_t>(axisCount), 0.0f);
  }
}

void CGamepad::ResizeWithHats(int buttonCount, int axisCount, int hatCount) {
  Resize(buttonCount, axisCount);
  if (hatCount != hatCount_) {
    hatCount_ = hatCount;
    hats_.assign(static_cast<size_t>(hatCount), 0);
    prevHats_.assign(static_cast<size_t>(hatCount), 0);
  }
}

int Gamepad_Count() { return static_cast<int>(s_slots.size()); }
CGamepad* Gamepad_Get(int slot) { return slot >= 0 && slot < Gamepad_Count() ? s_slots[slot] : nullptr; }

// New slots start as null. Pads in slots cut off the end are not deleted.
void Gamepad_SetCount(int count) {
  StartupConsoleOutput("Attempting to set gamepadcount to %d\n", count);
  if (count < 0) count = 0;
  s_slots.resize(static_cast<size_t>(count), nullptr);
}

void Gamepad_SetSlot(int slot, CGamepad* pad) {
  if (slot >= 0 && slot < Gamepad_Count()) s_slots[slot] = pad;
}

int Gamepad_SlotOf(const CGamepad* pad) {
  for (int i = 0; i < Gamepad_Count(); ++i)
    if (s_slots[i] == pad) return i;
  return -1;
}

// Values below 0x8000 are plain indexes or flagged values and pass unchanged. The table follows
// the bit order PollControllers uses: 0x8007 is entry 6 and gives button 10, the left trigger.
int Gamepad_MapButton(int slot, int v) {
  if (v < 0x8000) return v;
  if (slot >= 4) return DirectInput_MapButton(v);
  static const int kStandard[] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
  return v >= 0x8001 && v <= 0x8010 ? kStandard[v - 0x8001] : 0;
}

int Gamepad_MapAxis(int slot, int v) {
  if (v < 0x8000) return v;
  if (slot >= 4) return DirectInput_MapAxis(v);
  switch (v) {
    case 0x8011: return 0;
    // The vertical axes are negated for controllers: a raw thumbLY of 16384 is stored as 0.5 and
    // read by scripts as -0.5.
    case 0x8012: return kPadNegateAxis | 1;
    case 0x8013: return 2;
    case 0x8014: return kPadNegateAxis | 3;
    default: return 0;
  }
}

// Joystick constants map straight to an index, 0x8001 to 0 and 0x8010 to 15, matching the order in
// which ApplyMapping writes its first 16 buttons.
int DirectInput_MapButton(int v) { return v >= 0x8001 && v <= 0x8010 ? v - 0x8001 : v; }
int DirectInput_MapAxis(int v) { return v >= 0x8011 && v <= 0x8014 ? v - 0x8011 : v; }

// SetConnected posts only on a change, so pads that stayed connected would otherwise go
// unannounced. No pad state is altered here.
void Gamepad_PostConnectedEvents() {
  for (int i = 0; i < Gamepad_Count(); ++i) {
    if (!s_slots[i] || !s_slots[i]->Connected()) continue;
    const DsMapPair pairs[] = {{"event_type", 0, "gamepad discovered"}, {"pad_index", static_cast<double>(i), nullptr}};
    AsyncEvent_QueueMap(DsMap_CreateFromPairs(2, pairs), kAsyncEventSystem);
  }
}
