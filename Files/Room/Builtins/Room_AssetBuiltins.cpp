// The room asset builtins: query and change rooms before they are entered, add, duplicate
// and assign rooms, and the instance definitions a room creates.
#include <cstdint>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Room/Room_Class.h"

namespace {
// Gives scripts functions that read and change rooms by index. Room_RegisterAssetBuiltins ties
// each handler to its script name and argument count, and handlers read their arguments by
// position, with the room index first where one is taken. RoomArg and ViewArg turn those indices
// into pointers that may be null: the setters then do nothing, while the getters still return a
// value.
CRoom* RoomArg(RValue* args) { return Room_Get(Arg_GetInt32(args, 0)); }
// A view slot 0..7 (negative indices fail as unsigned).
RoomView* ViewArg(CRoom* room, RValue* args) {
  uint32_t v = static_cast<uint32_t>(Arg_GetInt32(args, 1));
  // The room is tested here, so callers can pass RoomArg's result straight in without checking it.
  return room && v < static_cast<uint32_t>(kRoomViews) ? &room->views[v] : nullptr;
}

void F_RoomExists(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  // Scripts get the answer as the number 1 or 0.
  RValue_SetReal(&r, Room_Exists(Arg_GetInt32(a, 0)) ? 1 : 0);
}
void F_RoomGetName(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  RValue_SetString(&r, Room_GetName(Arg_GetInt32(a, 0)));
}
void F_RoomSetWidth(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (CRoom* room = RoomArg(a)) room->width = Arg_GetInt32(a, 1);
}
void F_RoomSetHeight(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (CRoom* room = RoomArg(a)) room->height = Arg_GetInt32(a, 1);
}
void F_RoomSetCaption(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (CRoom* room = RoomArg(a)) room->caption = Arg_GetString(a, 1);
}
void F_RoomSetPersistent(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (CRoom* room = RoomArg(a)) room->persistent = Arg_GetBool(a, 1);
}
void F_RoomSetBackgroundColour(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (CRoom* room = RoomArg(a)) {
    room->colour = static_cast<uint32_t>(Arg_GetInt32(a, 1));
    // The colour is stored even when this flag is false, so hiding it does not lose it.
    room->showColour = Arg_GetBool(a, 2);
  }
}
void F_RoomSetViewport(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (RoomView* v = ViewArg(RoomArg(a), a)) {
    v->visible = Arg_GetBool(a, 2);
    v->portX = Arg_GetInt32(a, 3);
    v->portY = Arg_GetInt32(a, 4);
    v->portWidth = Arg_GetInt32(a, 5);
    v->portHeight = Arg_GetInt32(a, 6);
  }
}
void F_RoomGetViewport(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  // The result has five elements whether or not the view exists, so scripts can index it either
  // way. The order is visible, x, y, width, height, matching arguments 2 to 6 of
  // F_RoomSetViewport.
  RefDynamicArrayOfRValue* out = Array_CreateSized(5);
  out->m_Owner = nullptr;
  if (RoomView* v = ViewArg(RoomArg(a), a)) {
    const double values[5] = {v->visible ? 1.0 : 0.0, double(v->portX), double(v->portY), double(v->portWidth),
                              double(v->portHeight)};
    for (int i = 0; i < 5; ++i) RValue_SetReal(&out->m_Array[i], values[i]);
  }
  // The array is complete before the result's old contents are released and replaced.
  FREE_RValue(&r);
  RValue_InitArray(&r, out);
}
void F_RoomSetViewEnabled(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (CRoom* room = RoomArg(a)) room->viewsEnabled = Arg_GetBool(a, 1);
}
void F_RoomAdd(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) { RValue_SetReal(&r, Room_Add()); }
void F_RoomDuplicate(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  // In newer archives the copy's views look through cameras of its own (kept past room ends).
  RValue_SetReal(&r, Room_Duplicate(Arg_GetInt32(a, 0)));
}
void F_RoomAssign(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  // A false result from Room_Assign becomes a script error, unlike the setters above, which pass
  // over a missing room silently.
  if (!Room_Assign(Arg_GetInt32(a, 0), Arg_GetInt32(a, 1))) Error_Raise("Error assigning a room.");
}
void F_RoomInstanceAdd(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  CRoom* room = RoomArg(a);
  // A missing room gives the id -1 instead of an error.
  int id = room ? room->AddInstanceDefinition(Arg_GetFloat(a, 1), Arg_GetFloat(a, 2), Arg_GetInt32(a, 3)) : -1;
  FREE_RValue(&r);
  // The id sits in the low 32 bits under a fixed top pattern: id 100001 (0x186A1) becomes
  // 0x7FF80000000186A1. An id of -1 is sign-extended to 64 one bits first, so the pattern changes
  // nothing and the value stays -1.
  r.v64 = static_cast<int64_t>(id) | static_cast<int64_t>(0x7FF8000000000000ull);
  r.flags = 0;
  // The fields are written by hand, so the kind has to be set to match the payload in v64.
  r.kind = VALUE_REF;
}
void F_RoomInstanceClear(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (CRoom* room = RoomArg(a)) room->instances.clear();
}
void F_RoomGetCamera(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  RoomView* v = ViewArg(RoomArg(a), a);
  // -1 stands for a missing room or a view index outside the range.
  RValue_SetReal(&r, v ? v->camera : -1);
}
void F_RoomSetCamera(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  if (RoomView* v = ViewArg(RoomArg(a), a)) v->camera = Arg_GetInt32(a, 2);
}
}  // namespace

// The number given with each name is its argument count and has to cover the highest position its
// handler reads. F_RoomSetViewport reads up to a[6], hence 7; raise the count along with the
// handler when adding an argument.
void Room_RegisterAssetBuiltins(bool newerArchive) {
  Function_Add("room_exists", F_RoomExists, 1);
  Function_Add("room_get_name", F_RoomGetName, 1);
  Function_Add("room_set_width", F_RoomSetWidth, 2);
  Function_Add("room_set_height", F_RoomSetHeight, 2);
  Function_Add("room_set_caption", F_RoomSetCaption, 2);
  Function_Add("room_set_persistent", F_RoomSetPersistent, 2);
  // Both spellings share one handler, so a change to it reaches both.
  Function_Add("room_set_background_color", F_RoomSetBackgroundColour, 3);
  Function_Add("room_set_background_colour", F_RoomSetBackgroundColour, 3);
  // With an older archive these names are not registered here; the same flag guards the camera
  // pair below.
  if (newerArchive) {
    Function_Add("room_set_viewport", F_RoomSetViewport, 7);
    Function_Add("room_get_viewport", F_RoomGetViewport, 2);
  }
  Function_Add("room_set_view_enabled", F_RoomSetViewEnabled, 2);
  Function_Add("room_add", F_RoomAdd, 0);
  Function_Add("room_duplicate", F_RoomDuplicate, 1);
  Function_Add("room_assign", F_RoomAssign, 2);
  Function_Add("room_instance_add", F_RoomInstanceAdd, 4);
  Function_Add("room_instance_clear", F_RoomInstanceClear, 1);
  if (newerArchive) {
    Function_Add("room_get_camera", F_RoomGetCamera, 2);
    Function_Add("room_set_camera", F_RoomSetCamera, 3);
  }
}
