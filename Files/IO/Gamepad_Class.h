// Gamepads: the slot list of CGamepad records, their value queries, and the two back ends
// that fill them. Slots 0..3 are the standard-layout controllers (read whole each frame),
// slots 4..11 the pool of eight pads for other joysticks, rearranged through the controller
// database when it knows the device. Gamepad_Update (from IO_Update) polls both and shifts
// current values to previous ones, so pressed and released are edges between two frames.
// Connection changes post the asynchronous system event. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/IO/Gamepad_Mapping.h"

// Value flags of the queries.
constexpr int kPadHalfAxis = 0x1000;       // button queries: an axis read as a button
constexpr int kPadNegativeHalf = 0x2000;   // with kPadHalfAxis: the negative half
constexpr int kPadIgnoredFlag = 0x4000;
constexpr int kPadNegateAxis = 0x8000;     // axis queries: the value negated
constexpr int kAsyncEventSystem = 75;

class CGamepad {
 public:
  CGamepad(int buttonCount, int axisCount);
  ~CGamepad();
  CGamepad(const CGamepad&) = delete;
  CGamepad& operator=(const CGamepad&) = delete;

  int AxisCount() const { return connected_ ? axisCount_ : 0; }
  int ButtonCount() const { return connected_ ? buttonCount_ : 0; }
  int HatCount() const { return connected_ ? hatCount_ : 0; }
  int HatValue(int n) const;
  float AxisValue(int value) const;
  bool ButtonDown(int value) const;
  bool ButtonPressed(int value) const;
  bool ButtonReleased(int value) const;
  float ButtonValue(int value) const;

  bool Connected() const { return connected_; }
  // Posts "gamepad discovered" or "gamepad lost" when the flag changes; disconnecting
  // clears every value and option.
  void SetConnected(bool connected);
  const char* Description() const { return description_; }
  void SetDescription(const char* text);
  // The database mapping of these GUID bytes: exact, else with the name checksum (bytes 2-3)
  // zeroed, else also with the version (bytes 12-13) zeroed.
  void SetMappingByGuid(const uint8_t guid[16]);
  void SetMappingFromString(const char* text);
  void RemoveMapping();
  const SControllerMapping* Mapping() const { return mapping_; }
  bool GetMappingText(std::string* out) const;
  bool GetGuid(std::string* out) const;

  float Threshold() const { return threshold_; }
  void SetThreshold(float t) { threshold_ = t; }
  float DeadZone() const { return deadZone_; }
  void SetDeadZone(float d) { deadZone_ = d; }
  float VibrationLeft() const { return vibrationLeft_; }
  float VibrationRight() const { return vibrationRight_; }
  void SetVibration(float left, float right);

  // Options by name (case-insensitive); no back end here defines any.
  RValue* FindOption(const char* name);
  bool SetOption(const char* name, const RValue* value);

  void UpdateValues(const float* buttons, const float* axes);
  void UpdateValuesWithHats(const float* buttons, const float* axes, const int* hats);
  void Resize(int buttonCount, int axisCount);
  void ResizeWithHats(int buttonCount, int axisCount, int hatCount);

 private:
  struct Option {
    std::string name;
    RValue value;
    bool changed;
  };
  float HalfValue(const std::vector<float>& axes, int value) const;
  void DropMapping();

  bool connected_ = false;
  int buttonCount_, axisCount_, hatCount_ = 0;
  std::vector<float> buttons_, prevButtons_, axes_, prevAxes_;
  std::vector<int> hats_, prevHats_;
  SControllerMapping* mapping_ = nullptr;
  std::string guid_;
  bool hasGuid_ = false;
  float threshold_ = 0.5f, deadZone_ = 0.0f;
  float vibrationLeft_ = 0.0f, vibrationRight_ = 0.0f;
  char description_[512] = {};
  std::vector<Option> options_;
};

// The slot list.
int Gamepad_Count();
CGamepad* Gamepad_Get(int slot);   // null outside the list
void Gamepad_SetCount(int count);
void Gamepad_SetSlot(int slot, CGamepad* pad);
int Gamepad_SlotOf(const CGamepad* pad);   // -1 when in no slot
// Slot constants of scripts (0x8001 face 1 ...) to the slot's button or axis.
int Gamepad_MapButton(int slot, int value);
int Gamepad_MapAxis(int slot, int value);

// Per-frame poll of both back ends; every slot's values shift to previous.
void Gamepad_Update();
void Gamepad_Shutdown();
// "gamepad discovered" for every connected slot (after a game restart).
void Gamepad_PostConnectedEvents();
// Whether the game has the input focus (polling the controllers needs it); default: yes.
void Gamepad_SetFocusQuery(bool (*hasFocus)());

// Controller slots 0..3.
bool XInput_Load();
bool XInput_IsLoaded();
void XInput_ReportMissing();
void XInput_Init(int joystickSlots);
void XInput_RefreshDevices();

// The joystick pool of slots 4..11.
void DirectInput_CreatePadPool();
int DirectInput_Init();
void DirectInput_AssignPads(int firstSlot, int count);
void DirectInput_Poll();
void DirectInput_RefreshDevices();
void DirectInput_Shutdown();
int DirectInput_MapButton(int value);
int DirectInput_MapAxis(int value);
