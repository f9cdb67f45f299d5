// The background_ and view_ variables over the running room's eight background and eight view
// slots (an index outside 0..7, or none, addresses slot 0; without a room reads give -1).
#include <cmath>

#include "Files/Code/RValue.h"
#include "Files/Draw/Draw_State.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

// Lets the running room's background and view settings be read and written as built-in variables.
// A read goes from the registered getter to the slot picked by Slot, and the field leaves as a
// real through Set; a write comes in through Num, Round or Flag and lands in the same field. The
// handlers keep no copy: they go through g_RunRoom at the time of the access, so a value belongs
// to whichever room runs then. The current view is the exception and comes from the draw state.
// Room_RegisterViewVariables must run before the names can reach these handlers.
double Num(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_AsReal(v); }
// Rounds in the current floating-point mode, by default to nearest with ties to even: 2.5 gives 2
// and 3.5 gives 4. The limits are tested before the cast because converting an out-of-range double
// to int32_t is undefined; 3000000000 becomes 2147483647.
int32_t Round(RValue* v) {
  const double d = std::nearbyint(Num(v));
  return d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(d);
}
// The threshold is strict: 0.5 and negative numbers count as false, 0.6 as true.
bool Flag(RValue* v) { return Num(v) > 0.5; }
// Keeps the array access in bounds for a stray index: 8 and -1 both land on slot 0, so a write
// there changes slot 0.
int Slot(int i) { return i >= 0 && i < 8 ? i : 0; }

// The constant true lets a getter end in a single return statement.
bool Set(RValue* out, double d) {
  RValue_SetReal(out, d);
  return true;
}

// A getter and setter pair for one field of a background or view slot.
#define KV_SLOT_VAR(Name, Array, Read, Write)                                  \
  bool GV_##Name(KvObjectBase*, int i, RValue* v) {                            \
    if (!g_RunRoom) return Set(v, -1);                                         \
    auto& s = g_RunRoom->Array[Slot(i)];                                       \
    return Set(v, static_cast<double>(Read));                                  \
  }                                                                            \
  bool SV_##Name(KvObjectBase*, int i, RValue* v) {                            \
    if (!g_RunRoom) return true;                                               \
    auto& s = g_RunRoom->Array[Slot(i)];                                       \
    Write;                                                                     \
    return true;                                                               \
  }

// In these lines s is the chosen slot and v the value passed in. Flags read back as 1 or 0
// whatever was written, so 5 reads as 1. Without a room a setter drops the value and still returns
// true.
KV_SLOT_VAR(BackgroundVisible, backgrounds, s.visible ? 1 : 0, s.visible = Flag(v))
KV_SLOT_VAR(BackgroundForeground, backgrounds, s.foreground ? 1 : 0, s.foreground = Flag(v))
KV_SLOT_VAR(BackgroundIndex, backgrounds, s.index, s.index = Round(v))
KV_SLOT_VAR(BackgroundX, backgrounds, s.x, s.x = static_cast<float>(Num(v)))
KV_SLOT_VAR(BackgroundY, backgrounds, s.y, s.y = static_cast<float>(Num(v)))
KV_SLOT_VAR(BackgroundHTiled, backgrounds, s.tileX ? 1 : 0, s.tileX = Flag(v))
KV_SLOT_VAR(BackgroundVTiled, backgrounds, s.tileY ? 1 : 0, s.tileY = Flag(v))
KV_SLOT_VAR(BackgroundXScale, backgrounds, s.xscale, s.xscale = static_cast<float>(Num(v)))
KV_SLOT_VAR(BackgroundYScale, backgrounds, s.yscale, s.yscale = static_cast<float>(Num(v)))
KV_SLOT_VAR(BackgroundHSpeed, backgrounds, s.speedX, s.speedX = static_cast<float>(Num(v)))
KV_SLOT_VAR(BackgroundVSpeed, backgrounds, s.speedY, s.speedY = static_cast<float>(Num(v)))
KV_SLOT_VAR(BackgroundBlend, backgrounds, static_cast<int32_t>(s.blend), s.blend = static_cast<uint32_t>(Round(v)))
KV_SLOT_VAR(BackgroundAlpha, backgrounds, s.alpha, s.alpha = static_cast<float>(Num(v)))
KV_SLOT_VAR(ViewXView, views, s.x, s.x = static_cast<float>(Num(v)))
KV_SLOT_VAR(ViewYView, views, s.y, s.y = static_cast<float>(Num(v)))
KV_SLOT_VAR(ViewWView, views, s.width, s.width = static_cast<float>(Num(v)))
KV_SLOT_VAR(ViewHView, views, s.height, s.height = static_cast<float>(Num(v)))
KV_SLOT_VAR(ViewAngle, views, s.angle, s.angle = static_cast<float>(Num(v)))
KV_SLOT_VAR(ViewHBorder, views, s.borderX, s.borderX = Round(v))
KV_SLOT_VAR(ViewVBorder, views, s.borderY, s.borderY = Round(v))
KV_SLOT_VAR(ViewHSpeed, views, s.speedX, s.speedX = Round(v))
KV_SLOT_VAR(ViewVSpeed, views, s.speedY, s.speedY = Round(v))
KV_SLOT_VAR(ViewObject, views, s.follow, s.follow = Round(v))

bool GV_BackgroundColour(KvObjectBase*, int, RValue* v) {
  // The cast keeps both branches signed. Were the colour left as uint32_t, the -1 would convert to
  // 4294967295.
  return Set(v, g_RunRoom ? static_cast<int32_t>(g_RunRoom->colour) : -1);
}
bool SV_BackgroundColour(KvObjectBase*, int, RValue* v) {
  // Round clamps before the cast, so -1 is stored as 0xFFFFFFFF and reads back as -1.
  if (g_RunRoom) g_RunRoom->colour = static_cast<uint32_t>(Round(v));
  return true;
}
bool GV_BackgroundShowColour(KvObjectBase*, int, RValue* v) {
  return Set(v, g_RunRoom ? (g_RunRoom->showColour ? 1 : 0) : -1);
}
bool SV_BackgroundShowColour(KvObjectBase*, int, RValue* v) {
  if (g_RunRoom) g_RunRoom->showColour = Flag(v);
  return true;
}
// The size belongs to the background the slot's index names and is looked up on each read, so it
// follows a change of background_index. With no room, or no background found, the result is 0
// rather than -1.
bool GV_BackgroundWidth(KvObjectBase*, int i, RValue* v) {
  const CBackground* b = g_RunRoom ? Background_Get(g_RunRoom->backgrounds[Slot(i)].index) : nullptr;
  return Set(v, b ? b->width : 0);
}
bool GV_BackgroundHeight(KvObjectBase*, int i, RValue* v) {
  const CBackground* b = g_RunRoom ? Background_Get(g_RunRoom->backgrounds[Slot(i)].index) : nullptr;
  return Set(v, b ? b->height : 0);
}
bool GV_ViewEnabled(KvObjectBase*, int, RValue* v) { return Set(v, g_RunRoom ? (g_RunRoom->viewsEnabled ? 1 : 0) : -1); }
bool SV_ViewEnabled(KvObjectBase*, int, RValue* v) {
  if (g_RunRoom) g_RunRoom->viewsEnabled = Flag(v);
  return true;
}
// Needs no running room, and the slot index is ignored.
bool GV_ViewCurrent(KvObjectBase*, int, RValue* v) { return Set(v, g_Draw.viewCurrent); }

}  // namespace

// From here on the handlers stand outside the unnamed namespace, so they have external linkage and
// their names must be unique across the program.
KV_SLOT_VAR(ViewVisible, views, s.visible ? 1 : 0, s.visible = Flag(v))
KV_SLOT_VAR(ViewXPort, views, s.portX, s.portX = Round(v))
KV_SLOT_VAR(ViewYPort, views, s.portY, s.portY = Round(v))
KV_SLOT_VAR(ViewWPort, views, s.portWidth, s.portWidth = Round(v))
KV_SLOT_VAR(ViewHPort, views, s.portHeight, s.portHeight = Round(v))
KV_SLOT_VAR(ViewSurfaceId, views, s.surface, s.surface = Round(v))

bool GV_ViewCamera(KvObjectBase*, int i, RValue* v) { return Set(v, g_RunRoom ? g_RunRoom->views[Slot(i)].camera : 0); }
// Stores just the number, without checking that such a camera exists. Without a room the matching
// getter gives 0, not -1.
bool SV_ViewCamera(KvObjectBase*, int i, RValue* v) {
  if (g_RunRoom) g_RunRoom->views[Slot(i)].camera = Round(v);
  return true;
}

#undef KV_SLOT_VAR

void Room_RegisterViewVariables() {
  Variable_BuiltIn_Add("background_color", GV_BackgroundColour, SV_BackgroundColour);
  Variable_BuiltIn_Add("background_showcolor", GV_BackgroundShowColour, SV_BackgroundShowColour);
  // Both spellings share one pair of handlers, so a write through either name shows in the other.
  Variable_BuiltIn_Add("background_colour", GV_BackgroundColour, SV_BackgroundColour);
  Variable_BuiltIn_Add("background_showcolour", GV_BackgroundShowColour, SV_BackgroundShowColour);
  Variable_BuiltIn_Add("background_visible", GV_BackgroundVisible, SV_BackgroundVisible);
  Variable_BuiltIn_Add("background_foreground", GV_BackgroundForeground, SV_BackgroundForeground);
  Variable_BuiltIn_Add("background_index", GV_BackgroundIndex, SV_BackgroundIndex);
  Variable_BuiltIn_Add("background_x", GV_BackgroundX, SV_BackgroundX);
  Variable_BuiltIn_Add("background_y", GV_BackgroundY, SV_BackgroundY);
  // Width and height are derived from the background and have no slot field to write, hence no
  // setter.
  Variable_BuiltIn_Add("background_width", GV_BackgroundWidth, nullptr);
  Variable_BuiltIn_Add("background_height", GV_BackgroundHeight, nullptr);
  Variable_BuiltIn_Add("background_htiled", GV_BackgroundHTiled, SV_BackgroundHTiled);
  Variable_BuiltIn_Add("background_vtiled", GV_BackgroundVTiled, SV_BackgroundVTiled);
  Variable_BuiltIn_Add("background_xscale", GV_BackgroundXScale, SV_BackgroundXScale);
  Variable_BuiltIn_Add("background_yscale", GV_BackgroundYScale, SV_BackgroundYScale);
  // CRoom::ScrollBackgrounds adds this to background_x on each call: x 10 with speed 2.5 becomes
  // 12.5.
  Variable_BuiltIn_Add("background_hspeed", GV_BackgroundHSpeed, SV_BackgroundHSpeed);
  Variable_BuiltIn_Add("background_vspeed", GV_BackgroundVSpeed, SV_BackgroundVSpeed);
  Variable_BuiltIn_Add("background_blend", GV_BackgroundBlend, SV_BackgroundBlend);
  Variable_BuiltIn_Add("background_alpha", GV_BackgroundAlpha, SV_BackgroundAlpha);
  Variable_BuiltIn_Add("view_enabled", GV_ViewEnabled, SV_ViewEnabled);
  Variable_BuiltIn_Add("view_current", GV_ViewCurrent, nullptr);
  Variable_BuiltIn_Add("view_visible", GV_ViewVisible, SV_ViewVisible);
  Variable_BuiltIn_Add("view_xview", GV_ViewXView, SV_ViewXView);
  Variable_BuiltIn_Add("view_yview", GV_ViewYView, SV_ViewYView);
  Variable_BuiltIn_Add("view_wview", GV_ViewWView, SV_ViewWView);
  Variable_BuiltIn_Add("view_hview", GV_ViewHView, SV_ViewHView);
  // Port fields hold whole numbers while view positions are floats: 10.6 is stored as 11 here but
  // stays fractional in view_xview.
  Variable_BuiltIn_Add("view_xport", GV_ViewXPort, SV_ViewXPort);
  Variable_BuiltIn_Add("view_yport", GV_ViewYPort, SV_ViewYPort);
  Variable_BuiltIn_Add("view_wport", GV_ViewWPort, SV_ViewWPort);
  Variable_BuiltIn_Add("view_hport", GV_ViewHPort, SV_ViewHPort);
  Variable_BuiltIn_Add("view_angle", GV_ViewAngle, SV_ViewAngle);
  Variable_BuiltIn_Add("view_hborder", GV_ViewHBorder, SV_ViewHBorder);
  Variable_BuiltIn_Add("view_vborder", GV_ViewVBorder, SV_ViewVBorder);
  // Unlike the background speeds this one is rounded, so 0.4 is stored as 0.
  Variable_BuiltIn_Add("view_hspeed", GV_ViewHSpeed, SV_ViewHSpeed);
  Variable_BuiltIn_Add("view_vspeed", GV_ViewVSpeed, SV_ViewVSpeed);
  Variable_BuiltIn_Add("view_object", GV_ViewObject, SV_ViewObject);
  // The surface outlasts CRoom::Clear and CRoom::Copy, which put it back after resetting or
  // overwriting the view.
  Variable_BuiltIn_Add("view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId);
  Variable_BuiltIn_Add("view_camera", GV_ViewCamera, SV_ViewCamera);
}
