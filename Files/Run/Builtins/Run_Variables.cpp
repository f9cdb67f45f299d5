// The global built-in variables in their registration order: script arguments and constants,
// room and game, input, the legacy score display, time, the running event and errors, and
// the stand-ins of the os, rollback and wallpaper registrars.
#include "Files/Run/Builtins/Run_Variables.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Load.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Support/Support_Paths.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Host/System/Host_OS.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Timing.h"

// Implements the global built-in variables as small getter and setter functions and registers them
// by name. Reading or writing such a variable calls its function, which copies between the script
// value and the runtime state: the running script's arguments, the loaded archive's header, input,
// frame statistics, the current event, the last error or the g_RunGlobals defined here. Functions
// that differ only in a field or a number are templates, instantiated in the registration list.
// Run_RegisterGlobalVariables at the end ties names to functions, and that list sets the order.
RunGlobals g_RunGlobals;

void RunGlobals_ResetForGame() {
  // Only these four fields are reset; health, captions and show flags keep their values. Starting
  // lives at -1 also means that a first assignment of 0 raises no event, since SetLives needs an
  // old value above 0.
  g_RunGlobals.score = 0;
  g_RunGlobals.lives = -1;
  g_RunGlobals.transitionKind = 0;
  g_RunGlobals.cursorSprite = -1;
}

namespace {
using Getter = BuiltinVariableGetter;
using Setter = BuiltinVariableSetter;
// Setters use this signature too: v is the output of a getter and the input of a setter. Returning
// false reports that the access failed.
#define GETTER(name) bool name([[maybe_unused]] KvObjectBase* self, [[maybe_unused]] int index, [[maybe_unused]] RValue* v)

// Reals take the direct path; other kinds go through conversion.
double Number(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_AsReal(v); }
// In the default rounding mode, halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
int Rounded(RValue* v) { return static_cast<int>(std::nearbyint(Number(v))); }
// Because of that rounding, exactly 0.5 counts as false, while 0.6 counts as true.
bool AboveHalf(RValue* v) { return Rounded(v) >= 1; }

// ---- arguments --------------------------------------------------------------------------------
constexpr const char* kNotProvided = "illegal access of argument, argument is not provided to script";
// Shared gate for argument access that may fail: it raises the script error itself, so a caller
// only has to return false. Valid slots run from 0 to count - 1, and a null argument list fails as
// well.
bool Provided(int slot) {
  if (slot >= 0 && slot < g_ScriptArguments.count && g_ScriptArguments.args) return true;
  Error_Raise("%s", kNotProvided);
  return false;
}
GETTER(GetArgument) {
  if (!Provided(index)) return false;
  RValue_Assign(v, g_ScriptArguments.args[index]);
  return true;
}
GETTER(SetArgument) {
  // An index outside 0 to 15 falls back to slot 0. One inside that range is kept even if too high
  // for this call: with three arguments, index 5 stays 5 and is then refused.
  int slot = index >= 0 && index < 16 ? index : 0;
  // The storage holds only the arguments the script was given: a write past them is refused.
  if (!Provided(slot)) return false;
  // The index has already picked the argument, so the value is replaced as a whole instead of
  // being indexed a second time.
  Array_SetValue(g_ScriptArguments.args[slot], v, self, kArrayIndexWhole);
  return true;
}
template <int N>
GETTER(GetArgumentN) {
  // Reading a numbered argument that was not passed is allowed and gives undefined, whereas
  // argument[n] and writes raise an error through Provided.
  if (N >= g_ScriptArguments.count || !g_ScriptArguments.args) {
    RValue_SetUndefined(v);
    return true;
  }
  RValue* arg = g_ScriptArguments.args[N];
  // Here N picks the argument and index applies to its value, so argument0[3] reads element 3 of
  // an array passed first.
  if (index == kArrayIndexWhole) RValue_Assign(v, arg);
  else Array_GetElement(v, arg, self, index, false, false);
  return true;
}
template <int N>
GETTER(SetArgumentN) {
  if (!Provided(N)) return false;
  Array_SetValue(g_ScriptArguments.args[N], v, self, index);
  return true;
}
GETTER(GetArgumentCount) {
  RValue_SetReal(v, g_ScriptArguments.count);
  return true;
}

// ---- constants ------------------------------------------------------------------------------------
template <int N>
GETTER(GetConstant) {
  RValue_SetReal(v, N);
  return true;
}
GETTER(GetDebugMode) {
  // The header's lowest bit says that debugging is disabled, so it is inverted: 0 gives 1 and 1
  // gives 0. Other bits are ignored.
  RValue_SetReal(v, (g_Archive.header.debugDisable & 1) == 0 ? 1 : 0);
  return true;
}
template <intptr_t P>
GETTER(GetPointer) {
  // P is the address itself: 0 makes the null pointer, and -1 makes one with all bits set.
  RValue_SetPtr(v, reinterpret_cast<void*>(P));
  return true;
}
GETTER(GetUndefined) {
  RValue_SetUndefined(v);
  return true;
}
// The bus graph's main bus (a script object); undefined while audio is off.
GETTER(GetAudioBusMain) {
  // The manager is tested before it is asked for a bus, and a manager without a main bus also
  // reads as undefined.
  if (g_AudioBusManager && g_AudioBusManager->GetMainBus()) RValue_SetObject(v, g_AudioBusManager->GetMainBus());
  else RValue_SetUndefined(v);
  return true;
}
GETTER(GetNaN) {
  RValue_SetReal(v, std::numeric_limits<double>::quiet_NaN());
  return true;
}
GETTER(GetInfinity) {
  RValue_SetReal(v, std::numeric_limits<double>::infinity());
  return true;
}
// A setter that reports success and changes nothing, for variables whose writes are accepted but
// have no effect.
GETTER(Accept) { return true; }

// ---- game -------------------------------------------------------------------------------------------
GETTER(GetTransitionKind) {
  RValue_SetReal(v, g_RunGlobals.transitionKind);
  return true;
}
GETTER(SetTransitionKind) {
  g_RunGlobals.transitionKind = Rounded(v);
  DebugConsoleOutput("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
  g_RunGlobals.transitionKind = 0;
  return true;
}
// The field is a template argument, so one body serves each plain int of RunGlobals without a
// lookup at run time.
template <int RunGlobals::*F>
GETTER(GetInt) {
  RValue_SetReal(v, g_RunGlobals.*F);
  return true;
}
template <int RunGlobals::*F>
GETTER(SetRounded) {
  g_RunGlobals.*F = Rounded(v);
  return true;
}
GETTER(SetLives) {
  const int old = g_RunGlobals.lives;
  g_RunGlobals.lives = Rounded(v);
  // Fires only when the count crosses from above 0 to 0 or below: 3 to 0 does, 0 to -1 does not.
  // The new value is stored first, so event code reads it, and code that sets lives again from
  // there starts at 0 or less and does not trigger the event anew.
  if (old > 0 && g_RunGlobals.lives <= 0) PerformEventAll(kEventOther, 6);   // no more lives
  return true;
}
GETTER(GetHealth) {
  RValue_SetReal(v, g_RunGlobals.health);
  return true;
}
GETTER(SetHealth) {
  const double old = g_RunGlobals.health;
  // Health is not rounded, so 0.4 still counts as alive, while the same value written to lives
  // would become 0.
  g_RunGlobals.health = Number(v);
  if (old > 0 && g_RunGlobals.health <= 0) PerformEventAll(kEventOther, 9);   // no more health
  return true;
}
GETTER(GetGameId) {
  // Read as a signed 32-bit number, so an id with its top bit set appears negative to scripts.
  RValue_SetReal(v, static_cast<int32_t>(g_Archive.header.gameId));
  return true;
}
GETTER(GetDisplayName) {
  // Without a loaded header a fixed title is returned.
  RValue_SetString(v, g_Archive.header.present ? g_Archive.header.displayName.c_str() : "Made with Brenvor");
  return true;
}
GETTER(GetProjectName) {
  RValue_SetString(v, g_Archive.header.gameName.c_str());
  return true;
}
// A directory string ends in one separator.
void SetDirectory(RValue* v, std::string text) {
  // Empty text stays empty, since adding a separator would turn an unknown directory into the file
  // system root. "/save/x" becomes "/save/x/", and text that already ends in either kind of slash
  // is kept as it is.
  if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
  RValue_SetString(v, text.c_str());
}
GETTER(GetSaveId) {
  SetDirectory(v, GetSavePrePend());
  return true;
}
GETTER(GetWorkingDirectory) {
  // With no archive loaded there is no path to take a directory from, so the result is empty.
  SetDirectory(v, g_Archive.path.empty() ? std::string() : GetGameFileDirectory(g_Archive.path));
  return true;
}
GETTER(GetTempDirectory) {
  SetDirectory(v, LoadSave_GetTempDirectory());
  return true;
}
GETTER(GetProgramDirectory) {
  const std::string& exe = GetExecutablePath();
  // Keeps everything up to the last slash: in "/opt/game/run" it is found at 9, so 10 characters
  // remain, "/opt/game/". Without a slash, npos + 1 wraps to 0 and the result is empty.
  SetDirectory(v, exe.substr(0, exe.rfind('/') + 1));
  return true;
}

// ---- input --------------------------------------------------------------------------------------------
GETTER(GetMouseX) {
  // The hook gives the position as seen through the view. Until one is installed, the input
  // layer's own position is used.
  RValue_SetReal(v, g_RoomCommands.viewMouseX ? g_RoomCommands.viewMouseX(0) : IO_MouseX(0));
  return true;
}
GETTER(GetMouseY) {
  RValue_SetReal(v, g_RoomCommands.viewMouseY ? g_RoomCommands.viewMouseY(0) : IO_MouseY(0));
  return true;
}
GETTER(GetMouseButton) {
  RValue_SetReal(v, IO_GetMouseButton(0));
  return true;
}
GETTER(SetMouseButton) {
  IO_SetMouseButton(0, Rounded(v));
  return true;
}
GETTER(GetMouseLastButton) {
  RValue_SetReal(v, IO_GetMouseLastButton(0));
  return true;
}
GETTER(SetMouseLastButton) {
  IO_SetMouseLastButton(0, Rounded(v));
  return true;
}
GETTER(GetKey) {
  RValue_SetReal(v, IO_GetKey());
  return true;
}
GETTER(SetKey) {
  IO_SetKey(Rounded(v));
  return true;
}
GETTER(GetLastKey) {
  RValue_SetReal(v, IO_LastKey());
  return true;
}
GETTER(SetLastKey) {
  IO_SetLastKey(Rounded(v));
  return true;
}
GETTER(GetLastChar) {
  // Encodes the stored code point as UTF-8, choosing one to four bytes by its size.
  uint32_t c = IO_LastChar();
  // Room for four bytes and the terminator. The zero fill ends the text after the bytes written,
  // and code point 0 gives an empty string.
  char text[5] = {};
  if (c < 0x80) {
    text[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes: 0xE9 splits into 3 and 0x29, giving C3 A9.
    text[0] = static_cast<char>(0xC0 | (c >> 6));
    text[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes: 0x20AC gives E2 82 AC.
    text[0] = static_cast<char>(0xE0 | (c >> 12));
    text[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text[2] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Four bytes: 0x1F600 gives F0 9F 98 80.
    text[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    text[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text[3] = static_cast<char>(0x80 | (c & 0x3F));
  }
  RValue_SetString(v, text);
  return true;
}
GETTER(SetLastChar) {
  const char* t = RValue_Kind(v) == VALUE_STRING ? RValue_GetCString(v) : nullptr;
  // Empty strings and values of other kinds are ignored, leaving the last character as it was. The
  // cast through unsigned char keeps bytes from 0x80 up from turning negative where char is
  // signed.
  if (t && *t) IO_SetLastChar(static_cast<unsigned char>(*t));
  return true;
}
GETTER(GetKeyboardString) {
  RValue_SetString(v, IO_GetKeyboardString());
  return true;
}
GETTER(SetKeyboardString) {
  // A value that is not a string clears the text.
  IO_SetKeyboardString(RValue_Kind(v) == VALUE_STRING ? RValue_GetCString(v) : "");
  return true;
}

// ---- score display --------------------------------------------------------------------------------------
template <bool RunGlobals::*F>
GETTER(GetShow) {
  RValue_SetReal(v, g_RunGlobals.*F ? 1 : 0);
  return true;
}
template <bool RunGlobals::*F>
GETTER(SetShow) {
  // Records that the script has written show_score at all, even if it wrote false. The other two
  // flags keep no such record.
  if (F == &RunGlobals::showScore) g_RunGlobals.showScoreSet = true;
  g_RunGlobals.*F = AboveHalf(v);
  return true;
}
template <std::string RunGlobals::*F>
GETTER(GetCaption) {
  RValue_SetString(v, (g_RunGlobals.*F).c_str());
  return true;
}
template <std::string RunGlobals::*F>
GETTER(SetCaption) {
  g_RunGlobals.*F = RValue_GetCString(v);
  return true;
}
GETTER(GetFps) {
  RValue_SetReal(v, g_FrameStats.fpsReal);
  return true;
}
GETTER(GetFpsReal) {
  const double body = static_cast<double>(g_FrameStats.bodyDelta);
  // Rate from the measured body time in microseconds: 4000 gives 250. Before there is a
  // measurement, the frame statistic stands in, which avoids dividing by zero.
  RValue_SetReal(v, body > 0 ? 1e6 / body : g_FrameStats.fpsReal);
  return true;
}

// ---- time, events, errors ---------------------------------------------------------------------------------
GETTER(GetCurrentTime) {
  // The division is done on integers, so only whole milliseconds are returned: 1999 microseconds
  // read as 1.
  RValue_SetReal(v, static_cast<double>(Timing_GetMicroseconds() / 1000));
  return true;
}
template <int Field>
GETTER(GetDate) {
  // The clock is read again for each variable, so a script reading the hour and then the minute
  // may see them fall on either side of a change.
  std::time_t now = std::time(nullptr);
  const std::tm* t = std::localtime(&now);   // main thread only
  // Years count from 1900 and months from 0 in std::tm, hence the additions; weekdays are left as
  // they are, with Sunday as 0. Field indexes this array, so its order must match the GetDate
  // numbers used at registration.
  const int values[7] = {t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_wday, t->tm_hour, t->tm_min, t->tm_sec};
  RValue_SetReal(v, values[Field]);
  return true;
}
GETTER(GetEventType) {
  RValue_SetReal(v, g_CurrentEvent.type);
  return true;
}
GETTER(GetEventNumber) {
  RValue_SetReal(v, g_CurrentEvent.number);
  return true;
}
GETTER(GetEventObject) {
  RValue_SetReal(v, g_CurrentEvent.object);
  return true;
}
GETTER(GetErrorOccurred) {
  RValue_SetReal(v, g_Error.occurred ? 1 : 0);
  return true;
}
GETTER(SetErrorOccurred) {
  // Compared directly, so 0.5 counts as true here, unlike in AboveHalf.
  g_Error.occurred = Number(v) >= 0.5;
  return true;
}
GETTER(GetErrorLast) {
  RValue_SetString(v, Error_GetLastError().c_str());
  return true;
}
GETTER(SetErrorLast) {
  Error_SetLastError(RValue_GetCString(v));
  return true;
}
GETTER(GetApplicationSurface) {
  // The cast to signed comes first, so scripts see -17899859 and not 4277067437.
  RValue_SetReal(v, static_cast<int32_t>(0xFEEEDEADu));   // no application surface yet
  return true;
}
GETTER(GetFontPageSize) {
  RValue_SetInt64(v, Font_GetCacheTextureSize());
  return true;
}
GETTER(SetFontPageSize) {
  // The value is passed as if it were an argument list of length one, so the usual argument
  // conversion applies.
  Font_SetCacheTextureSize(Arg_GetInt32(v, 0));
  return true;
}
GETTER(GetOsVersion) {
  RValue_SetReal(v, static_cast<double>(Host_OS_KernelVersion()));
  return true;
}
// The main window's client size (0 without a window).
template <bool Width>
GETTER(GetBrowserSize) {
  int w = 0, h = 0;
  // Both sizes go back to 0 when there is no window or the query fails, so a half-filled result is
  // never returned.
  if (!GR_Display().window || !Host_Window_GetClientSize(GR_Display().window, &w, &h)) w = h = 0;
  RValue_SetReal(v, Width ? w : h);
  return true;
}
GETTER(GetRollbackFrame) {
  RValue_SetInt64(v, -1);
  return true;
}
GETTER(GetFalse) {
  RValue_SetBool(v, false);
  return true;
}
GETTER(GetEmptyText) {
  RValue_SetString(v, "");
  return true;
}
#undef GETTER

// Names registered without a setter pass null for it.
void Add(const char* name, Getter g, Setter s = nullptr) { Variable_BuiltIn_Add(name, g, s); }

// The comma fold expands from left to right, which registers argument0 up to argument15 in numeric
// order.
template <int... N>
void AddArguments(std::integer_sequence<int, N...>) {
  (Add(("argument" + std::to_string(N)).c_str(), GetArgumentN<N>, SetArgumentN<N>), ...);
}
}  // namespace

void Run_RegisterGlobalVariables() {
  Add("argument_relative", GetConstant<0>);
  Add("argument", GetArgument, SetArgument);
  // Gives each numbered argument its own pair of functions, with the slot fixed at compile time.
  AddArguments(std::make_integer_sequence<int, 16>());
  Add("argument_count", GetArgumentCount);
  Add("debug_mode", GetDebugMode);
  Add("pointer_invalid", GetPointer<-1>);
  Add("pointer_null", GetPointer<0>);
  Add("undefined", GetUndefined);
  Add("NaN", GetNaN);
  Add("infinity", GetInfinity);
  Add("room", GV_Room, SV_Room);
  Add("room_first", GV_RoomFirst);
  Add("room_last", GV_RoomLast);
  Add("transition_kind", GetTransitionKind, SetTransitionKind);
  // Reads as 0 whatever is written, because Accept drops the value.
  Add("transition_steps", GetConstant<0>, Accept);
  Add("score", GetInt<&RunGlobals::score>, SetRounded<&RunGlobals::score>);
  Add("lives", GetInt<&RunGlobals::lives>, SetLives);
  Add("health", GetHealth, SetHealth);
  Add("game_id", GetGameId);
  Add("game_display_name", GetDisplayName);
  Add("game_project_name", GetProjectName);
  Add("game_save_id", GetSaveId);
  Add("working_directory", GetWorkingDirectory);
  Add("temp_directory", GetTempDirectory);
  Add("program_directory", GetProgramDirectory);
  Add("instance_count", GV_InstanceCount);
  Add("instance_id", GV_InstanceId);
  Add("room_width", GV_RoomWidth, SV_RoomWidth);
  Add("room_height", GV_RoomHeight, SV_RoomHeight);
  Add("room_caption", GV_RoomCaption, SV_RoomCaption);
  Add("room_speed", GV_RoomSpeed, SV_RoomSpeed);
  Add("room_persistent", GV_RoomPersistent, SV_RoomPersistent);
  // The room code adds its view variables at this point, so they fall between the room and mouse
  // names.
  Room_RegisterViewVariables();
  Add("mouse_x", GetMouseX);
  Add("mouse_y", GetMouseY);
  Add("mouse_button", GetMouseButton, SetMouseButton);
  Add("mouse_lastbutton", GetMouseLastButton, SetMouseLastButton);
  Add("keyboard_key", GetKey, SetKey);
  Add("keyboard_lastkey", GetLastKey, SetLastKey);
  Add("keyboard_lastchar", GetLastChar, SetLastChar);
  Add("keyboard_string", GetKeyboardString, SetKeyboardString);
  Add("cursor_sprite", GetInt<&RunGlobals::cursorSprite>, SetRounded<&RunGlobals::cursorSprite>);
  Add("show_score", GetShow<&RunGlobals::showScore>, SetShow<&RunGlobals::showScore>);
  Add("show_lives", GetShow<&RunGlobals::showLives>, SetShow<&RunGlobals::showLives>);
  Add("show_health", GetShow<&RunGlobals::showHealth>, SetShow<&RunGlobals::showHealth>);
  Add("caption_score", GetCaption<&RunGlobals::captionScore>, SetCaption<&RunGlobals::captionScore>);
  Add("caption_lives", GetCaption<&RunGlobals::captionLives>, SetCaption<&RunGlobals::captionLives>);
  Add("caption_health", GetCaption<&RunGlobals::captionHealth>, SetCaption<&RunGlobals::captionHealth>);
  Add("fps", GetFps);
  Add("fps_real", GetFpsReal);
  Add("current_time", GetCurrentTime);
  // The numbers are positions in the values array of GetDate and have to change along with it.
  Add("current_year", GetDate<0>);
  Add("current_month", GetDate<1>);
  Add("current_day", GetDate<2>);
  Add("current_weekday", GetDate<3>);
  Add("current_hour", GetDate<4>);
  Add("current_minute", GetDate<5>);
  Add("current_second", GetDate<6>);
  Add("event_type", GetEventType);
  Add("event_number", GetEventNumber);
  Add("event_object", GetEventObject);
  Add("event_action", GetConstant<0>);
  Add("error_occurred", GetErrorOccurred, SetErrorOccurred);
  Add("error_last", GetErrorLast, SetErrorLast);
  Add("application_surface", GetApplicationSurface);
  Add("font_texture_page_size", GetFontPageSize, SetFontPageSize);
  Add("audio_bus_main", GetAudioBusMain);
  // The os, rollback and wallpaper registrars' names, with their no-session values.
  Add("os_type", GetConstant<0>);
  Add("os_device", GetConstant<-1>);
  Add("os_version", GetOsVersion);
  Add("os_browser", GetConstant<-1>);
  Add("browser_width", GetBrowserSize<true>);
  Add("browser_height", GetBrowserSize<false>);
  // These three share one getter, which answers -1.
  Add("rollback_current_frame", GetRollbackFrame);
  Add("rollback_confirmed_frame", GetRollbackFrame);
  Add("rollback_event_id", GetRollbackFrame);
  Add("rollback_event_param", GetUndefined);
  Add("rollback_game_running", GetFalse);
  Add("rollback_api_server", GetEmptyText);
  Add("wallpaper_config", GetUndefined);
}
