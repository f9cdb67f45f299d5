// The gamepad builtins and Gamepad_Init, which registers them and fills the controller database.
#include "Files/IO/Gamepad_Builtins.h"

#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/IO/Gamepad_Class.h"
#include "Host/Gamepad/Host_Gamepad.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// The two object pointers have no names because none of these builtins reads them.
#define BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// The pad of argument 0, or null when the device is not a slot.
CGamepad* PadArg(int argc, RValue* args, int* slot = nullptr) {
  // Without arguments *slot is left untouched, so callers that need it start it at -1. Otherwise
  // it receives the requested number even when no pad is there, which lets the option messages
  // name it.
  if (argc < 1) return nullptr;
  const int d = Arg_GetInt32(args, 0);
  if (slot) *slot = d;
  return Gamepad_Get(d);
}

BUILTIN(F_IsSupported) { RValue_SetReal(&result, XInput_IsLoaded() ? 1 : 0); }
// Counts slots, not connected pads: a list of 12 slots gives 12 with nothing plugged in.
BUILTIN(F_DeviceCount) { RValue_SetReal(&result, Gamepad_Count()); }

BUILTIN(F_IsConnected) {
  CGamepad* p = PadArg(argc, args);
  RValue_SetReal(&result, p && p->Connected() ? 1 : 0);
}

BUILTIN(F_Description) {
  CGamepad* p = PadArg(argc, args);
  RValue_SetString(&result, p ? p->Description() : "");
}

BUILTIN(F_GetThreshold) {
  CGamepad* p = PadArg(argc, args);
  RValue_SetReal(&result, p ? p->Threshold() : 0);
}

BUILTIN(F_SetThreshold) {
  RValue_SetUndefined(&result);
  CGamepad* p = PadArg(argc, args);
  if (!p || argc < 2) return;
  const double t = Arg_GetReal(args, 1);
  // Written as a negated range so that NaN is refused too, since comparisons with NaN are false.
  // Both ends, 0 and 1, are accepted.
  if (!(t >= 0.0 && t <= 1.0)) return Error_Raise("Button threshold is outside the accepted range");
  p->SetThreshold(static_cast<float>(t));
}

BUILTIN(F_GetDeadZone) {
  CGamepad* p = PadArg(argc, args);
  RValue_SetReal(&result, p ? p->DeadZone() : 0);
}

BUILTIN(F_SetDeadZone) {
  RValue_SetUndefined(&result);
  CGamepad* p = PadArg(argc, args);
  if (!p || argc < 2) return;
  const double d = Arg_GetReal(args, 1);
  // A dead zone of exactly 1 is allowed; CGamepad::AxisValue treats it apart because its scaling
  // would divide by zero.
  if (!(d >= 0.0 && d <= 1.0)) return Error_Raise("Axis dead zone is outside the accepted range");
  p->SetDeadZone(static_cast<float>(d));
}

BUILTIN(F_ButtonCount) {
  CGamepad* p = PadArg(argc, args);
  RValue_SetReal(&result, p ? p->ButtonCount() : 0);
}
BUILTIN(F_AxisCount) {
  CGamepad* p = PadArg(argc, args);
  RValue_SetReal(&result, p ? p->AxisCount() : 0);
}
BUILTIN(F_HatCount) {
  CGamepad* p = PadArg(argc, args);
  RValue_SetReal(&result, p ? p->HatCount() : 0);
}

// The queries that first report a missing controller layer.
enum Query { kDown, kPressed, kReleased, kButtonValue, kAxisValue, kHatValue };
template <Query Q>
BUILTIN(F_Query) {
  // Stored first so the early return below already has its answer: a bad slot or a missing second
  // argument reads as 0.
  RValue_SetReal(&result, 0);
  XInput_ReportMissing();
  int slot = -1;
  CGamepad* p = PadArg(argc, args, &slot);
  if (!p || argc < 2) return;
  const int v = Arg_GetInt32(args, 1);
  double r = 0;
  // Q is a template argument, so each table row has its own instance. Buttons and axes go through
  // the slot's translation, which lets one script constant serve both back ends: 0x8001 is button
  // 12 in slot 0 but button 0 in slot 4. Hat numbers are used as given.
  switch (Q) {
    case kDown: r = p->ButtonDown(Gamepad_MapButton(slot, v)); break;
    case kPressed: r = p->ButtonPressed(Gamepad_MapButton(slot, v)); break;
    case kReleased: r = p->ButtonReleased(Gamepad_MapButton(slot, v)); break;
    case kButtonValue: r = p->ButtonValue(Gamepad_MapButton(slot, v)); break;
    case kAxisValue: r = p->AxisValue(Gamepad_MapAxis(slot, v)); break;
    case kHatValue: r = p->HatValue(v); break;
  }
  RValue_SetReal(&result, r);
}

BUILTIN(F_RemoveMapping) {
  RValue_SetUndefined(&result);
  // From the next poll a joystick pad without a mapping takes the raw branch of ConvertState, so
  // scripts see the device's own button order and its hats.
  if (CGamepad* p = PadArg(argc, args)) p->RemoveMapping();
}

BUILTIN(F_TestMapping) {
  RValue_SetUndefined(&result);
  CGamepad* p = PadArg(argc, args);
  // Changes this one pad and leaves the database alone, unlike F_AddMappingFromString.
  if (p && argc >= 2) p->SetMappingFromString(Arg_GetString(args, 1));
}

BUILTIN(F_GetMapping) {
  CGamepad* p = PadArg(argc, args);
  std::string text;
  // Failure is reported as text as well, so a script tells a bad slot from a pad without a mapping
  // by the wording.
  if (!p) return (void)RValue_SetString(&result, "device index out of range");
  RValue_SetString(&result, p->GetMappingText(&text) ? text.c_str() : "no mapping");
}

BUILTIN(F_GetGuid) {
  CGamepad* p = PadArg(argc, args);
  std::string text;
  if (!p) return (void)RValue_SetString(&result, "device index out of range");
  // The text exists once SetMappingByGuid has run, which BindPad does for joysticks.
  // DetectControllers does not call it, so a pad it connects answers "none".
  RValue_SetString(&result, p->GetGuid(&text) ? text.c_str() : "none");
}

BUILTIN(F_SetVibration) {
  RValue_SetUndefined(&result);
  XInput_ReportMissing();
  CGamepad* p = PadArg(argc, args);
  if (p && argc >= 3) p->SetVibration(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

BUILTIN(F_AddMappingFromString) {
  RValue_SetUndefined(&result);
  if (argc < 1) return;
  const char* text = Arg_GetString(args, 0);
  // Helps pads bound from now on. A pad that has already looked up its GUID keeps the mapping it
  // found, or none.
  Gamepad_AddMappingString(text ? text : "");
}

BUILTIN(F_AddMappingFromFile) {
  RValue_SetReal(&result, argc >= 1 ? Mapping_LoadFile(Arg_GetString(args, 0)) : 0);
}

BUILTIN(F_GetHardwareMappings) {
  std::string text;
  // Follows the linked list from its head, one line per mapping; an empty database gives an empty
  // string.
  for (const SControllerMapping* m = Mapping_DatabaseHead(); m; m = m->next) {
    text += Mapping_ToString(m);
    text += '\n';
  }
  RValue_SetString(&result, text.c_str());
}

BUILTIN(F_SetColour) {
  RValue_SetUndefined(&result);
  XInput_ReportMissing();   // pads here have no light to colour
}

BUILTIN(F_SetOption) {
  RValue_SetBool(&result, false);
  XInput_ReportMissing();
  int slot = -1;
  CGamepad* p = PadArg(argc, args, &slot);
  if (!p || argc < 3) return;
  // The kind is tested instead of converting the value, so a number passed as the name counts as
  // no name and ends in the message below.
  const char* name = RValue_Kind(&args[1]) == VALUE_STRING ? RValue_GetCString(&args[1]) : nullptr;
  // SetOption changes an option the pad already has and does not create one. An unknown name is
  // therefore logged and the result stays false.
  if (name && p->SetOption(name, &args[2])) return RValue_SetBool(&result, true);
  DebugConsoleOutput("Failed to set option '%s' for gamepad %d.\n", name ? name : "", slot);
}

BUILTIN(F_GetOption) {
  RValue_SetUndefined(&result);
  XInput_ReportMissing();
  int slot = -1;
  CGamepad* p = PadArg(argc, args, &slot);
  if (!p || argc < 2) return;
  const char* name = RValue_Kind(&args[1]) == VALUE_STRING ? RValue_GetCString(&args[1]) : nullptr;
  // The script gets a copy because FindOption returns a pointer into the pad's own option list.
  if (const RValue* v = name ? p->FindOption(name) : nullptr) return RValue_CopyTo(&result, v);
  DebugConsoleOutput("Could not get option '%s' for gamepad %d.\n", name ? name : "", slot);
}

// The argument count is handed to Function_Add along with the name. The builtins still test argc
// themselves before they read args.
struct Row {
  const char* name;
  BuiltinFunction fn;
  int argc;
};
const Row kRows[] = {
    {"gamepad_is_supported", F_IsSupported, 0},
    {"gamepad_get_device_count", F_DeviceCount, 0},
    {"gamepad_is_connected", F_IsConnected, 1},
    {"gamepad_get_description", F_Description, 1},
    {"gamepad_get_button_threshold", F_GetThreshold, 1},
    {"gamepad_set_button_threshold", F_SetThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GetDeadZone, 1},
    {"gamepad_set_axis_deadzone", F_SetDeadZone, 2},
    {"gamepad_button_count", F_ButtonCount, 1},
    {"gamepad_button_check", F_Query<kDown>, 2},
    {"gamepad_button_check_pressed", F_Query<kPressed>, 2},
    {"gamepad_button_check_released", F_Query<kReleased>, 2},
    {"gamepad_button_value", F_Query<kButtonValue>, 2},
    {"gamepad_axis_count", F_AxisCount, 1},
    {"gamepad_axis_value", F_Query<kAxisValue>, 2},
    {"gamepad_hat_value", F_Query<kHatValue>, 2},
    {"gamepad_hat_count", F_HatCount, 1},
    {"gamepad_remove_mapping", F_RemoveMapping, 1},
    {"gamepad_test_mapping", F_TestMapping, 2},
    {"gamepad_get_mapping", F_GetMapping, 1},
    {"gamepad_get_guid", F_GetGuid, 1},
    {"gamepad_set_vibration", F_SetVibration, 3},
    {"gamepad_add_hardware_mapping_from_string", F_AddMappingFromString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_AddMappingFromFile, 1},
    {"gamepad_get_hardware_mappings", F_GetHardwareMappings, 0},
    {"gamepad_set_color", F_SetColour, 2},
    {"gamepad_set_colour", F_SetColour, 2},
    {"gamepad_set_option", F_SetOption, 3},
    {"gamepad_get_option", F_GetOption, 2},
};
}  // namespace

bool Gamepad_AddMappingString(const char* text) {
  SControllerMapping* m = Mapping_Parse(text);
  // Nothing has been added at this point, so a failed parse leaves the database as it was.
  if (!m) {
    DebugConsoleOutput("Unable to parse mapping string - %s\n", text);
    return false;
  }
  // Kept like a line of the database file, so pads opened later find it.
  Mapping_AddToDatabase(m);
  return true;
}

void Gamepad_FillDatabase() {
  // Pads hold database mappings: the database is refilled only while none exists.
  if (Gamepad_Count() > 0) return;
  Mapping_ClearDatabase();
  const std::string builtIn = Host_Gamepad_BuiltInMappings();
  Mapping_ParseDatabase(builtIn.data(), builtIn.size());
  Mapping_LoadFile("gamecontrollerdb.txt");
  // Null means the variable is not set. The text has to be released here, and only after the
  // mapping has been parsed from it.
  if (char* env = Env_GetVariableUTF8("SDL_GAMECONTROLLERCONFIG")) {
    Gamepad_AddMappingString(env);
    MemoryManager::Free(env);
  }
}

// Has to run before the slots are made: Gamepad_FillDatabase does nothing once there are any, and
// joystick pads look up their mapping when they are bound. XInput_Load only starts the back end;
// the controller pads come later, from XInput_Init.
void Gamepad_Init() {
  for (const Row& r : kRows) Function_Add(r.name, r.fn, r.argc);
  Gamepad_FillDatabase();
  XInput_Load();
}
