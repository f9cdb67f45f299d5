// The "Varn.." registrar and the os, display, device, GUI, application-surface, cloud,
// analytics builtins (the video rows registered in their place); the pause event.
#include "Files/Function/Function_Varn.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Function/Function_ArrayValues.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Video.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Room/Builtins/Room_LayerBuiltins.h"
#include "Files/Run/Builtins/Run_Builtins.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Builtins/Support_Builtins.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Graphics/Host_Graphics.h"
#include "Host/System/Host_OS.h"
#include "Host/Window/Host_Window.h"
#include "Host/Window/Host_WindowOps.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

namespace {

// registered is the request noted since the last update, paused the state that scripts see.
// OS_UpdatePauseEvent turns the first into the second.
struct PauseState {
  bool registered = false, paused = false;
};
PauseState g_Pause;

#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

void SetReal(RValue& r, double d) { RValue_SetReal(&r, d); }

// ---- virtual keys ------------------------------------------------------------------------
BUILTIN(F_VirtualKeyAdd) {
  const int x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1), w = Arg_GetInt32(args, 2),
            h = Arg_GetInt32(args, 3), key = Arg_GetInt32(args, 4);
  // Slots count from 0 and script handles from 1, so slot 0 is returned as handle 1. With no free
  // slot the answer is -1.
  const int slot = IO_VirtualKey_FindFree();
  if (slot < 0) return SetReal(result, -1);
  VirtualKey& k = *IO_VirtualKey_Get(slot);
  // Clears what an earlier key left in the slot. Both the edges and the size are stored: x 10 with
  // w 50 gives left 10, right 60 and width 50.
  k = VirtualKey{};
  k.inUse = true;
  k.left = x;
  k.top = y;
  k.right = x + w;
  k.bottom = y + h;
  k.width = w;
  k.height = h;
  k.key = key;
  SetReal(result, slot + 1);
}
VirtualKey* KeyOfHandle(RValue* args) {
  // Turns the handle back into a slot by subtracting 1. On a null result the error has already
  // been raised, so callers simply do nothing.
  VirtualKey* k = IO_VirtualKey_Get(Arg_GetInt32(args, 0) - 1);
  if (!k) Error_Raise("Illegal virtual key handle");
  return k;
}
BUILTIN(F_VirtualKeyDelete) {
  if (KeyOfHandle(args)) IO_VirtualKey_Delete(Arg_GetInt32(args, 0) - 1);
}
BUILTIN(F_VirtualKeyShow) {
  if (VirtualKey* k = KeyOfHandle(args)) k->shown = true;
}
BUILTIN(F_VirtualKeyHide) {
  if (VirtualKey* k = KeyOfHandle(args)) k->shown = false;
}

// ---- cloud (nothing is sent on this platform) ---------------------------------------------
bool CloudArgsOk(int argc, RValue* args) {
  // False means the error has been raised and the caller must return without a request id.
  if (argc != 2) {
    Error_Raise("Illegal argument count");
    return false;
  }
  if (RValue_Kind(&args[0]) != VALUE_STRING && RValue_Kind(&args[1]) != VALUE_STRING) {
    Error_Raise("Illegal argument type");
    return false;
  }
  return true;
}
BUILTIN(F_CloudFileSave) {
  if (!CloudArgsOk(argc, args)) return;
  const char* name = Arg_GetString(args, 0);
  std::vector<uint8_t> bytes;
  const std::string path = LoadSave_FindReadable(name);
  // The file is read just to learn whether it can be; its bytes are dropped when the function
  // returns. Failure is reported on the console and answered with 0, not raised as a script error.
  if (path.empty() || !LoadSave_ReadWholeFile(path, &bytes)) {
    DebugConsoleOutput("ERROR!!! :: Failed to open file: %s\n", name);
    return SetReal(result, 0);
  }
  SetReal(result, *AsyncRequests_NextId());
}
BUILTIN(F_CloudStringSave) {
  if (CloudArgsOk(argc, args)) SetReal(result, *AsyncRequests_NextId());
}
BUILTIN(F_CloudSynchronise) { SetReal(result, *AsyncRequests_NextId()); }

// ---- links ------------------------------------------------------------------------------------
BUILTIN(F_UrlOpen) {
  // Uses the first argument alone. The further arguments that url_open_ext and url_open_full are
  // registered with are ignored.
  if (argc < 1) return Error_Raise("Illegal argument count");
  if (RValue_Kind(&args[0]) != VALUE_STRING) return Error_Raise("Illegal argument type");
  SetReal(result, OS_OpenURLText(RValue_GetCString(&args[0])));
}
BUILTIN(F_UrlOpenExactlyOne) {
  // url_open demands a single argument, so the count is checked here before the shared body runs.
  if (argc != 1) return Error_Raise("Illegal argument count");
  F_UrlOpen(result, self, other, argc, args);
}
BUILTIN(F_UrlGetDomain) { RValue_SetString(&result, "localhost"); }
BUILTIN(F_ShopLeaveRating) {
  // The texts are fetched and dropped, four at most, and result is not written.
  for (int i = 0; i < argc && i < 4; ++i) Arg_GetString(args, i);
}

// ---- os and device queries ----------------------------------------------------------------
BUILTIN(F_GetTimer) { SetReal(result, static_cast<double>(Timing_GetMicroseconds())); }
// The three constant bodies serve many rows: F_Zero answers the tilt queries, the keypad query and
// os_lock_orientation. To give one of them real behaviour, write a new body and change its row.
BUILTIN(F_MinusOne) { SetReal(result, -1); }
BUILTIN(F_Zero) { SetReal(result, 0); }
BUILTIN(F_One) { SetReal(result, 1); }
BUILTIN(F_OsGetConfig) { RValue_SetString(&result, g_Archive.header.configName.c_str()); }
BUILTIN(F_OsGetLanguage) {
  std::string language, region;
  Host_OS_Locale(&language, &region);
  RValue_SetString(&result, language.c_str());
}
BUILTIN(F_OsGetRegion) {
  std::string language, region;
  Host_OS_Locale(&language, &region);
  RValue_SetString(&result, region.c_str());
}
// F_OsGetInfo calls this while it holds DsMutex. The key and value are scoped and are released on
// return.
void MapAddPointer(int32_t map, const char* key, void* p) {
  RValueScoped k, v;
  RValue_SetString(k.get(), key);
  RValue_SetPtr(v.get(), p);
  DsMap_AddValue(map, k.get(), v.get());
}
BUILTIN(F_OsGetInfo) {
  // Held until the function returns, so code that takes the same lock can't see the map half
  // filled.
  std::lock_guard<DsLock> lock(DsMutex());
  const int32_t map = DsMap_Create();
  hostgfx::AdapterDesc a;
  // Without a device the description keeps its initial values, and the adapter keys are still
  // added.
  if (hostgfx::Device* device = GR_D3D_Device()) device->GetAdapterDesc(&a);
  DsMap_AddStringLocked(map, "video_adapter_description", a.Description.c_str());
  DsMap_AddRealLocked(map, "video_adapter_vendorid", a.VendorId);
  DsMap_AddRealLocked(map, "video_adapter_deviceid", a.DeviceId);
  DsMap_AddRealLocked(map, "video_adapter_subsysid", a.SubSysId);
  DsMap_AddRealLocked(map, "video_adapter_revision", a.Revision);
  DsMap_AddRealLocked(map, "video_adapter_dedicatedvideomemory", static_cast<double>(a.DedicatedVideoMemory));
  DsMap_AddRealLocked(map, "video_adapter_dedicatedsystemmemory", static_cast<double>(a.DedicatedSystemMemory));
  DsMap_AddRealLocked(map, "video_adapter_sharedsystemmemory", static_cast<double>(a.SharedSystemMemory));
  MapAddPointer(map, "video_d3d11_device", GR_D3D_Device());
  MapAddPointer(map, "video_d3d11_context", GR_D3D_Context());
  MapAddPointer(map, "video_d3d11_swapchain", GR_D3D_SwapChain());
  const std::string udid = OS_GetDeviceId();
  // This text is the marker for having no device id, in which case the udid key is left out and
  // scripts must check that it exists. A longer id is cut to 2047 characters.
  if (udid != "NOT YET SUPPORTED") DsMap_AddStringLocked(map, "udid", udid.substr(0, 2047).c_str());
  DsMap_AddRealLocked(map, "is64bit", 1);
  // The script receives the map's id and has to destroy the map, since nothing here does.
  SetReal(result, map);
}
BUILTIN(F_DpiX) { SetReal(result, GetDisplayDPIX()); }
BUILTIN(F_DpiY) { SetReal(result, GetDisplayDPIY()); }
BUILTIN(F_OsIsPaused) { SetReal(result, g_Pause.paused ? 1 : 0); }
BUILTIN(F_WindowHasFocus) {
  // Without a window the answer is 0 and the focus query is skipped.
  HostWindow* w = GR_Display().window;
  SetReal(result, w && Host_WindowOps_HasInputFocus(w) ? 1 : 0);
}
BUILTIN(F_OsIsNetworkConnected) {
  // The parameter defaults to 1 and must lie in 0 to 3. It is checked but has no influence on the
  // query below.
  const int attempt = argc > 0 ? Arg_GetInt32(args, 0) : 1;
  if (attempt < 0 || attempt > 3) {
    Error_Raise("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
    return RValue_SetBool(&result, false);
  }
  RValue_SetBool(&result, Host_OS_NetworkConnected());
}
BUILTIN(F_ReadBool) {
  if (argc > 0) Arg_GetBool(args, 0);
}
BUILTIN(F_OsSetOrientationLock) {
  // The arguments are read and dropped, and the answer is 0 whatever they say.
  for (int i = 0; i < argc && i < 2; ++i) Arg_GetBool(args, i);
  SetReal(result, 0);
}
BUILTIN(F_AnalyticsEvent) {
  if (argc > 0) Arg_GetString(args, 0);
}
BUILTIN(F_AnalyticsEventExt) {
  if (argc > 0) Arg_GetString(args, 0);
  // Arguments after the event name are checked in pairs, a string followed by a number. A last one
  // without a partner is not looked at: with four arguments, the pair at 1 and 2 is checked and
  // number 3 is skipped.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (RValue_Kind(&args[i]) != VALUE_STRING || !RValue_IsNumberKind(RValue_Kind(&args[i + 1])))
      return Error_Raise("malformed analytics parameter must be string, number pair");
  }
}
BUILTIN(F_TqlReleaseMode) {
  // The flag is turned round on its way: no argument or a value below 0.5 passes true, and 1
  // passes false. Testing argc first keeps args from being read when it is empty.
  Runner_ApplyReleaseMode(argc < 1 || Arg_GetReal(args, 0) < 0.5);
  RValue_SetUndefined(&result);
}

// ---- GUI size ------------------------------------------------------------------------------
void ApplyGuiNow() {
  // A change made while the GUI is being drawn must take effect at once. At other times the stored
  // values are enough.
  if (g_Draw.drawingGui) Draw_ApplyGuiTransform();
}
BUILTIN(F_DisplaySetGuiSize) {
  g_Draw.guiWidth = static_cast<float>(Arg_GetInt32(args, 0));
  g_Draw.guiHeight = static_cast<float>(Arg_GetInt32(args, 1));
  // A fixed size ends the maximised mode and resets the scales and offsets, so nothing from an
  // earlier display_set_gui_maximise call remains.
  g_Draw.guiMaximise = false;
  g_Draw.guiXScale = g_Draw.guiYScale = 1;
  g_Draw.guiXOffset = g_Draw.guiYOffset = 2147483648.0f;
  ApplyGuiNow();
  SetReal(result, 0);
}
BUILTIN(F_DisplaySetGuiMaximise) {
  DrawState& d = g_Draw;
  d.guiMaximise = true;
  // A negative size means that none is fixed; GuiExtent then works it out from the window or the
  // surface.
  d.guiWidth = d.guiHeight = -1;
  d.guiXScale = d.guiYScale = 1;
  d.guiXOffset = d.guiYOffset = 2147483648.0f;
  // Exactly two arguments of -1 restore the defaults set above. Otherwise the arguments replace x
  // scale, y scale, x offset and y offset in that order, and those not given keep their defaults:
  // (2, 2) sets both scales and leaves the offsets.
  const bool bothMinusOne = argc == 2 && Arg_GetReal(args, 0) == -1 && Arg_GetReal(args, 1) == -1;
  if (!bothMinusOne) {
    float* fields[] = {&d.guiXScale, &d.guiYScale, &d.guiXOffset, &d.guiYOffset};
    for (int i = 0; i < argc && i < 4; ++i) *fields[i] = Arg_GetFloat(args, i);
  }
  ApplyGuiNow();
  SetReal(result, 0);
}
int GuiExtent(bool horizontal) {
  const DrawState& d = g_Draw;
  float size = horizontal ? d.guiWidth : d.guiHeight;
  if (size < 0) {
    const bool app = d.appSurfaceInUse && GR_Surface_Exists(g_ApplicationSurface);
    // A maximised GUI follows the window, as does one without a usable application surface.
    // Otherwise the surface's own size is taken.
    if (d.guiMaximise || !app) {
      int w = 0, h = 0;
      // With no window, or if its client size can't be read, the swap chain size stands in.
      if (!GR_Display().window || !Host_Window_GetClientSize(GR_Display().window, &w, &h)) {
        w = GR_Display().swapWidth;
        h = GR_Display().swapHeight;
      }
      size = static_cast<float>(horizontal ? w : h);
    } else {
      size = static_cast<float>(horizontal ? GR_Surface_GetWidth(g_ApplicationSurface)
                                           : GR_Surface_GetHeight(g_ApplicationSurface));
    }
  }
  float scale = horizontal ? d.guiXScale : d.guiYScale;
  // Avoids dividing by zero. The cast below drops the fraction: 1366 at scale 1.5 gives 910.
  if (scale == 0) scale = 1;
  return static_cast<int>(size / scale);
}
BUILTIN(F_DisplayGetGuiWidth) { SetReal(result, GuiExtent(true)); }
BUILTIN(F_DisplayGetGuiHeight) { SetReal(result, GuiExtent(false)); }

// ---- device positions ------------------------------------------------------------------------
BUILTIN(F_DeviceMouseRawX) { SetReal(result, GetDeviceMouseWindowX(Arg_GetInt32(args, 0))); }
BUILTIN(F_DeviceMouseRawY) { SetReal(result, GetDeviceMouseWindowY(Arg_GetInt32(args, 0))); }
void DeviceToGui(RValue& result, RValue* args, bool horizontal) {
  const int device = Arg_GetInt32(args, 0);
  if (device < 0 || device > 9) return;  // the caller's prepared result stays
  float gx = 0, gy = 0;
  DeviceToGUICoords(static_cast<float>(IO_MouseX(device)), static_cast<float>(IO_MouseY(device)), &gx, &gy);
  // Rounds down and not towards zero, so a position of -0.5 becomes -1 and does not merge with 0.
  SetReal(result, std::floor(horizontal ? gx : gy));
}
BUILTIN(F_DeviceMouseXToGui) { DeviceToGui(result, args, true); }
BUILTIN(F_DeviceMouseYToGui) { DeviceToGui(result, args, false); }

// ---- application surface -----------------------------------------------------------------------
BUILTIN(F_AppSurfaceEnable) {
  DrawState& d = g_Draw;
  // The size is recorded before the flag changes, whenever the surface is enabled and exists, even
  // if this call enables it again.
  if (d.appSurfaceEnabled && GR_Surface_Exists(g_ApplicationSurface)) {
    d.savedWidth = GR_Surface_GetWidth(g_ApplicationSurface);
    d.savedHeight = GR_Surface_GetHeight(g_ApplicationSurface);
  }
  d.appSurfaceEnabled = Arg_GetReal(args, 0) > 0.5;
}
BUILTIN(F_AppSurfaceIsEnabled) { SetReal(result, g_Draw.appSurfaceEnabled ? 1 : 0); }
BUILTIN(F_AppSurfaceDrawEnable) { g_Draw.appSurfaceDraw = Arg_GetReal(args, 0) > 0.5; }
BUILTIN(F_AppGetPosition) {
  int l = 0, t = 0, r = 0, b = 0;
  GR_GetApplicationPosition(&l, &t, &r, &b);
  Array_CreateReals(&result, 4, double(l), double(t), double(r), double(b));
}
BUILTIN(F_EmptyText) { RValue_SetString(&result, ""); }

#undef BUILTIN

// The rows in registration order; a null body keeps the placeholder (the area is not built).
struct VarnRow {
  const char* name;
  const char* alias;  // the old Varn_ name sharing the body, or null
  // Null registers F_NotAvailable instead, so the name still exists for scripts.
  BuiltinFunction fn;
  // The row for analytics_event_ext has -1 here; its body takes a varying number of arguments and
  // checks them itself.
  int argc;
};
// The rows are split in two because the device mouse builtins are registered between them. A row
// moved from one table to the other changes its place in the order.
const VarnRow kRowsBeforeDeviceMouse[] = {
    {"virtual_key_add", "Varn_AddVirtualKey", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", "Varn_DeleteVirtualKey", F_VirtualKeyDelete, 1},
    {"virtual_key_show", "Varn_ShowVirtualKey", F_VirtualKeyShow, 1},
    {"virtual_key_hide", "Varn_HideVirtualKey", F_VirtualKeyHide, 1},
    {"cloud_file_save", nullptr, F_CloudFileSave, 2},
    {"cloud_string_save", nullptr, F_CloudStringSave, 2},
    {"cloud_synchronise", nullptr, F_CloudSynchronise, 0},
    {"url_open", "Varn_OpenURL", F_UrlOpenExactlyOne, 1},
    {"url_open_ext", "Varn_OpenURL_ext", F_UrlOpen, 2},
    {"url_open_full", "Varn_OpenURL_full", F_UrlOpen, 3},
    {"url_get_domain", nullptr, F_UrlGetDomain, 1},
    {"shop_leave_rating", nullptr, F_ShopLeaveRating, 4},
    {"get_timer", "Varn_GetTimer", F_GetTimer, 0},
    {"Varn_GetDevice", nullptr, F_MinusOne, 0},
    {"Varn_GetCPUDetails", nullptr, F_Zero, 0},
    {"os_get_config", "Varn_GetConfig", F_OsGetConfig, 0},
    {"os_get_info", nullptr, F_OsGetInfo, 0},
    {"os_get_language", nullptr, F_OsGetLanguage, 0},
    {"os_get_region", nullptr, F_OsGetRegion, 0},
    {"code_is_compiled", nullptr, F_One, 0},
    {"display_get_dpi_x", nullptr, F_DpiX, 0},
    {"display_get_dpi_y", nullptr, F_DpiY, 0},
    {"display_set_gui_size", nullptr, F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", nullptr, F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", nullptr, F_DisplaySetGuiMaximise, 2},
    {"display_get_gui_width", nullptr, F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", nullptr, F_DisplayGetGuiHeight, 0},
};
const VarnRow kRowsAfterDeviceMouse[] = {
    {"device_mouse_raw_x", "Varn_MouseXRaw", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_y", "Varn_MouseYRaw", F_DeviceMouseRawY, 1},
    {"device_mouse_x_to_gui", nullptr, F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", nullptr, F_DeviceMouseYToGui, 1},
    {"device_get_tilt_x", "Varn_GetTiltX", F_Zero, 0},
    {"device_get_tilt_y", "Varn_GetTiltY", F_Zero, 0},
    {"device_get_tilt_z", "Varn_GetTiltZ", F_Zero, 0},
    {"device_is_keypad_open", "Varn_IsKeypadOpen", F_Zero, 0},
    {"os_is_paused", nullptr, F_OsIsPaused, 0},
    {"window_has_focus", nullptr, F_WindowHasFocus, 0},
    {"os_is_network_connected", nullptr, F_OsIsNetworkConnected, 0},
    {"os_powersave_enable", nullptr, F_ReadBool, 1},
    {"os_lock_orientation", nullptr, F_Zero, 1},
    {"os_set_orientation_lock", nullptr, F_OsSetOrientationLock, 2},
    {"analytics_event", nullptr, F_AnalyticsEvent, 1},
    {"analytics_event_ext", nullptr, F_AnalyticsEventExt, -1},
    {"tql_release_mode", nullptr, F_TqlReleaseMode, 1},
    {"application_surface_enable", nullptr, F_AppSurfaceEnable, 1},
    {"application_surface_is_enabled", nullptr, F_AppSurfaceIsEnabled, 0},
    {"application_surface_draw_enable", nullptr, F_AppSurfaceDrawEnable, 1},
    {"application_get_position", nullptr, F_AppGetPosition, 0},
    {"extension_stubfunc_string", nullptr, F_EmptyText, 0},
    // Input recording and playback: the input layer's recorder.
    {"kst_record_input_playback", nullptr, F_KstRecordInputPlayback, 1},
    {"kst_save_input_playback", nullptr, F_KstSaveInputPlayback, 1},
    {"kst_input_playback", nullptr, F_KstInputPlayback, 1},
};

template <size_t N>
void AddRows(const VarnRow (&rows)[N]) {
  // An alias is registered directly after its name with the same body and count, so such a row
  // adds two entries.
  for (const VarnRow& r : rows) {
    BuiltinFunction fn = r.fn ? r.fn : F_NotAvailable;
    Function_Add(r.name, fn, r.argc);
    if (r.alias) Function_Add(r.alias, fn, r.argc);
  }
}

}  // namespace

// The sequence of calls is the registration order. Builtins are identified by their index in
// g_BuiltinTable, which scripts can read through method_get_index, so new registrations should not
// be slipped in between without need.
void Function_Varn_Init() {
  AddRows(kRowsBeforeDeviceMouse);
  Interaction_RegisterDeviceMouseBuiltins();
  AddRows(kRowsAfterDeviceMouse);
  Video_RegisterBuiltins();
  Support_RegisterEncodingBuiltins();
  Varn_RegisterStubs();
}

// ---- pause event ---------------------------------------------------------------------------------
void OS_RegisterPauseEvent() { g_Pause.registered = true; }
// Meant to run once per frame. A request in frame 1 sets paused and is used up; if frame 2 brings
// no new one, paused is cleared. Staying paused therefore takes a fresh request each frame.
void OS_UpdatePauseEvent() {
  if (g_Pause.registered) {
    DebugConsoleOutput("Pause event has been registered for this frame\n");
    g_Pause.paused = true;
    g_Pause.registered = false;
  } else if (g_Pause.paused) {
    DebugConsoleOutput("Pause event has been unregistered\n");
    g_Pause.paused = false;
  }
}
bool OS_IsPaused() { return g_Pause.paused; }
// Drops a pending request along with the state, without the console message that a normal end
// prints.
void OS_ResetPauseEvent() { g_Pause = PauseState{}; }

// ---- display and device helpers ------------------------------------------------------------------
namespace {
double Dpi(bool horizontal) {
  float h = 0, v = 0;
  // Falls back to 96 on both axes if the display can't be queried.
  if (!Host_WindowOps_DisplayDPI(GR_Display().window, &h, &v)) return 96;
  return horizontal ? h : v;
}
}  // namespace
double GetDisplayDPIX() { return Dpi(true); }
double GetDisplayDPIY() { return Dpi(false); }
// A device outside 0 to 9 gives 0 here, while DeviceToGui leaves its result untouched for the same
// input.
int GetDeviceMouseWindowX(int device) { return device >= 0 && device <= 9 ? IO_MouseX(device) : 0; }
int GetDeviceMouseWindowY(int device) { return device >= 0 && device <= 9 ? IO_MouseY(device) : 0; }

void DeviceToGUICoords(float x, float y, float* gx, float* gy) {
  Matrix44 view, inverse;
  float xs, ys, xo, yo;
  // Only the inverse is used; the other outputs are there because the call fills them.
  Draw_BuildGuiMatrices(&view, &inverse, &xs, &ys, &xo, &yo);
  // Multiplies the point, with z taken as 0, by the inverse matrix, whose offsets sit in m[12] and
  // m[13]. With m[0] 0.5, m[4] 0 and m[12] -10, x 100 becomes 40. Both outputs are written, so
  // neither pointer may be null.
  const float* m = inverse.m;
  *gx = x * m[0] + y * m[4] + m[12];
  *gy = x * m[1] + y * m[5] + m[13];
}
