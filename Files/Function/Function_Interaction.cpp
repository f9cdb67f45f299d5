// Keyboard and mouse builtins and the interaction registrar; the dialog and high-score rows
// keep their places here, their bodies are their areas'.
#include "Files/Function/Function_Interaction.h"

#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_InteractionDialog.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/IO/IO_GestureLayer.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Score.h"
#include "Host/Input/Host_Input.h"

namespace {

// Answers script questions about keys and mouse buttons from the state the IO layer keeps, and
// registers those builtins along with the dialog and high-score ones. CheckKeys and CheckButtons
// add the "any" and "none" codes on top of a per-key or per-button test, chosen as a template
// argument for down, pressed or released. Script builtins and the exported C++ functions share
// these helpers, so both give the same answers. Registration depends on the archive header, which
// must be loaded by then.
constexpr int kNumLock = 0x90;

// Key 1 asks whether any key has the flag, key 0 whether none has. The scan stops at the first
// hit: with just key 65 down, 1 gives true and 0 gives false. Codes below 0 or above 255 answer
// false without reaching Flag.
template <bool (*Flag)(int)>
bool CheckKeys(int key) {
  if (key == 0 || key == 1) {
    bool any = false;
    for (int k = 0; k < 256 && !any; ++k) any = Flag(k);
    return key == 0 ? !any : any;
  }
  return key >= 2 && key <= 255 && Flag(key);
}

// The special codes differ from the keyboard's: -1 means any button and 0 means none. Real buttons
// are 1 to 5, and other numbers answer false without a call to Flag.
template <bool (*Flag)(int, int)>
bool CheckButtons(int button, int device) {
  if (button == 0 || button == -1) {
    bool any = false;
    for (int b = 1; b <= 5 && !any; ++b) any = Flag(b, device);
    return button == 0 ? !any : any;
  }
  return button >= 1 && button <= 5 && Flag(button, device);
}

#define BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// A missing argument answers 0, since the && stops before the argument is read.
template <bool (*Flag)(int)>
BUILTIN(F_KeyboardCheck) {
  RValue_SetReal(&result, argc >= 1 && CheckKeys<Flag>(Arg_GetInt32(args, 0)) ? 1 : 0);
}

// Asks the host for the key's present state and bypasses IO's flags, so a key cleared by
// keyboard_clear can still read as down here. Code 1 means any key, but 0 has no special meaning
// and goes to the host as it is.
BUILTIN(F_KeyboardCheckDirect) {
  RValue_SetReal(&result, 0);
  if (argc < 1) return;
  const int key = Arg_GetInt32(args, 0);
  bool down = false;
  if (key == 1) {
    // Starts at 8 because the lower codes in this numbering include the mouse buttons, which must
    // not count as keys. The top bit, 0x8000, marks a key that is down now; other bits are
    // ignored.
    for (int k = 8; k <= 254 && !down; ++k) down = (Host_Input_GetAsyncKeyState(k) & 0x8000) != 0;
  } else {
    down = (Host_Input_GetAsyncKeyState(key) & 0x8000) != 0;
  }
  RValue_SetReal(&result, down ? 1 : 0);
}

BUILTIN(F_KeyboardGetNumLock) { RValue_SetReal(&result, Host_Input_GetNumLock() ? 1 : 0); }

BUILTIN(F_KeyboardSetNumLock) {
  RValue_SetUndefined(&result);
  if (argc < 1) return;
  const bool wish = Arg_GetBool(args, 0);
  // The host is called only on a difference, so asking for the present state does nothing.
  if (Host_Input_GetNumLock() != wish) Host_Input_SetNumLock(wish);
}

// Press and release share one body; Down is fixed at compile time by the table entry.
template <bool Down>
BUILTIN(F_KeyboardKey) {
  RValue_SetUndefined(&result);
  if (argc >= 1) Host_Input_InjectKey(Arg_GetInt32(args, 0), Down);
}

BUILTIN(F_KeyboardSetMap) {
  RValue_SetUndefined(&result);
  if (argc >= 2) IO_SetKeyMap(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}
// Without an argument the answer is 0, not an error.
BUILTIN(F_KeyboardGetMap) { RValue_SetReal(&result, argc >= 1 ? IO_GetKeyMap(Arg_GetInt32(args, 0)) : 0); }
BUILTIN(F_KeyboardUnsetMap) {
  RValue_SetUndefined(&result);
  IO_ResetKeyMap();
}

BUILTIN(F_KeyboardClear) {
  RValue_SetUndefined(&result);
  // Pending messages are handled first, so that input they deliver is cleared too instead of
  // arriving after the clear. This happens even when no key was given.
  ProcessMessages();
  if (argc >= 1) IO_ClearKey(Arg_GetInt32(args, 0));
}

BUILTIN(F_IoClear) {
  RValue_SetUndefined(&result);
  ProcessMessages();
  IO_Clear();
}

template <bool (*Check)(int, int)>
BUILTIN(F_MouseCheck) {
  // Scripts name no device in this form, so device 0 is used.
  RValue_SetReal(&result, argc >= 1 && Check(Arg_GetInt32(args, 0), 0) ? 1 : 0);
}

// Scripts pass the device first and the button second, while Check takes them the other way round;
// hence arguments 1 and 0 in that order.
template <bool (*Check)(int, int)>
BUILTIN(F_DeviceMouseCheck) {
  RValue_SetReal(&result, argc >= 2 && Check(Arg_GetInt32(args, 1), Arg_GetInt32(args, 0)) ? 1 : 0);
}

BUILTIN(F_DeviceMouseX) { RValue_SetReal(&result, argc >= 1 ? GR_Window_ViewsMouseGetX(Arg_GetInt32(args, 0)) : 0); }
BUILTIN(F_DeviceMouseY) { RValue_SetReal(&result, argc >= 1 ? GR_Window_ViewsMouseGetY(Arg_GetInt32(args, 0)) : 0); }

// Wheel direction is picked at compile time, and the answer comes from device 0.
template <bool Up>
BUILTIN(F_MouseWheel) {
  RValue_SetReal(&result, (Up ? IO_MouseWheelUp(0) : IO_MouseWheelDown(0)) ? 1 : 0);
}

BUILTIN(F_MouseClear) {
  RValue_SetUndefined(&result);
  ProcessMessages();
  if (argc < 1) return;
  const int button = Arg_GetInt32(args, 0);
  // -1 clears buttons 1 to 5 in turn. Other values, 0 included, go to IO as given, and devices
  // other than 0 are not touched.
  if (button == -1) {
    for (int b = 1; b <= 5; ++b) IO_ClearMouseButton(b, 0);
  } else {
    IO_ClearMouseButton(button, 0);
  }
}

BUILTIN(F_DbClickEnable) {
  if (argc >= 1) (void)Arg_GetBool(args, 0);   // no double-click setting on this platform
  RValue_SetUndefined(&result);
}

// Stands in for calls that have no effect here, so scripts using them still run and get undefined.
BUILTIN(F_Nothing) { RValue_SetUndefined(&result); }

// Matched to the rows below by name, so the order here is free. The virtual keyboard entries stay
// in the table even when their rows are not added.
const BuiltinBody kBodies[] = {
    {"keyboard_get_numlock", F_KeyboardGetNumLock},
    {"keyboard_set_numlock", F_KeyboardSetNumLock},
    {"keyboard_key_press", F_KeyboardKey<true>},
    {"keyboard_key_release", F_KeyboardKey<false>},
    {"keyboard_set_map", F_KeyboardSetMap},
    {"keyboard_get_map", F_KeyboardGetMap},
    {"keyboard_unset_map", F_KeyboardUnsetMap},
    {"keyboard_check", F_KeyboardCheck<IO_KeyDown>},
    {"keyboard_check_pressed", F_KeyboardCheck<IO_KeyPressed>},
    {"keyboard_check_released", F_KeyboardCheck<IO_KeyReleased>},
    {"keyboard_check_direct", F_KeyboardCheckDirect},
    {"mouse_check_button", F_MouseCheck<Mouse_CheckButton>},
    {"mouse_check_button_pressed", F_MouseCheck<Mouse_CheckButtonPressed>},
    {"mouse_check_button_released", F_MouseCheck<Mouse_CheckButtonReleased>},
    {"mouse_wheel_up", F_MouseWheel<true>},
    {"mouse_wheel_down", F_MouseWheel<false>},
    {"keyboard_virtual_show", F_Nothing},
    {"keyboard_virtual_hide", F_Nothing},
    {"keyboard_virtual_status", F_Nothing},
    {"keyboard_virtual_height", F_Nothing},
    {"browser_input_capture", F_Nothing},
    {"keyboard_clear", F_KeyboardClear},
    {"mouse_clear", F_MouseClear},
    {"io_clear", F_IoClear},
    {"device_mouse_dbclick_enable", F_DbClickEnable},
};

// Each number is the argument count to register. Names without an entry in kBodies, such as
// show_message, get their bodies from the dialog and high-score sets.
const BuiltinRow kRowsBeforeVirtual[] = {
    {"show_message", 1},         {"show_question", 1},          {"show_message_async", 1},
    {"show_question_async", 1},  {"show_error", 2},             {"show_info", 0},
    {"load_info", 1},            {"highscore_clear", 0},        {"highscore_add", 2},
    {"highscore_value", 1},      {"highscore_name", 1},         {"draw_highscore", 4},
    {"get_integer", 2},          {"get_integer_async", 2},      {"get_string", 2},
    {"get_string_async", 2},     {"get_login_async", 2},        {"get_open_filename", 2},
    {"get_save_filename", 2},    {"get_open_filename_ext", 4},  {"get_save_filename_ext", 4},
    {"keyboard_get_numlock", 0}, {"keyboard_set_numlock", 1},   {"keyboard_key_press", 1},
    {"keyboard_key_release", 1}, {"keyboard_set_map", 2},       {"keyboard_get_map", 1},
    {"keyboard_unset_map", 0},   {"keyboard_check", 1},         {"keyboard_check_pressed", 1},
    {"keyboard_check_released", 1}, {"keyboard_check_direct", 1}, {"mouse_check_button", 1},
    {"mouse_check_button_pressed", 1}, {"mouse_check_button_released", 1}, {"mouse_wheel_up", 0},
    {"mouse_wheel_down", 0},
};
// Kept apart because these rows are conditional and belong between the other two groups; when
// added, they push the later rows down by four.
const BuiltinRow kRowsVirtual[] = {
    {"keyboard_virtual_show", 4}, {"keyboard_virtual_hide", 0}, {"keyboard_virtual_status", 0},
    {"keyboard_virtual_height", 0},
};
const BuiltinRow kRowsAfterVirtual[] = {
    {"keyboard_clear", 1}, {"mouse_clear", 1}, {"io_clear", 0}, {"device_mouse_dbclick_enable", 0},
    {"browser_input_capture", 1},
};
}  // namespace

// Gives C++ callers the answer keyboard_check gives, with the same meaning for 0 and 1.
bool IO_KeyboardCheck(int key) { return CheckKeys<IO_KeyDown>(key); }
// Also passed as a template argument to the builtins above, so scripts and C++ code run this same
// function.
bool Mouse_CheckButton(int button, int device) { return CheckButtons<IO_MouseButtonDown>(button, device); }
bool Mouse_CheckButtonPressed(int button, int device) { return CheckButtons<IO_MouseButtonPressed>(button, device); }
bool Mouse_CheckButtonReleased(int button, int device) { return CheckButtons<IO_MouseButtonReleased>(button, device); }

void Function_Interaction_Init() {
  const BuiltinBodies bodies = BodiesOf(kBodies);
  // Three body sets are supplied because this group mixes keyboard, mouse, high-score and dialog
  // names.
  Function_AddRows(kRowsBeforeVirtual, sizeof kRowsBeforeVirtual / sizeof kRowsBeforeVirtual[0],
                   {bodies, HighScore_Bodies(), Dialog_Bodies()});
  // The virtual keyboard exists only for archives of the layered format.
  if (g_Archive.header.secondGeneration)
    Function_AddRows(kRowsVirtual, sizeof kRowsVirtual / sizeof kRowsVirtual[0], {bodies});
  Function_AddRows(kRowsAfterVirtual, sizeof kRowsAfterVirtual / sizeof kRowsAfterVirtual[0], {bodies});
  // Tests the same header flag again, because the gesture builtins must follow the last group of
  // rows.
  if (g_Archive.header.secondGeneration) Gesture_RegisterBuiltins();
}

// Separate from Function_Interaction_Init, so the caller decides where these rows land. Each
// function is registered under two names with the same argument count, which makes ten rows from
// five entries.
void Interaction_RegisterDeviceMouseBuiltins() {
  struct Row {
    const char* name;
    const char* second;
    BuiltinFunction fn;
    int argc;
  } const rows[] = {
      {"device_mouse_check_button", "Varn_MouseCheckButton", F_DeviceMouseCheck<Mouse_CheckButton>, 2},
      {"device_mouse_check_button_pressed", "Varn_MouseCheckButtonPressed", F_DeviceMouseCheck<Mouse_CheckButtonPressed>, 2},
      {"device_mouse_check_button_released", "Varn_MouseCheckButtonReleased", F_DeviceMouseCheck<Mouse_CheckButtonReleased>, 2},
      {"device_mouse_x", "Varn_MouseX", F_DeviceMouseX, 1},
      {"device_mouse_y", "Varn_MouseY", F_DeviceMouseY, 1},
  };
  for (const Row& r : rows) {
    // The two names of an entry are added next to each other, so changing this loop changes the
    // order of the rows.
    Function_Add(r.name, r.fn, r.argc);
    Function_Add(r.second, r.fn, r.argc);
  }
}
