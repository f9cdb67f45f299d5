// The built-in instance variables in their registration order (ids 0..90): position and
// motion, flags, image and sprite, path and timeline, event maps, the physics stand-ins,
// display and frame values, layer and sequence.
#include <cmath>
#include <string_view>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Variable/Variable_BuiltIn.h"

// Connects script-visible variable names to instance state through getter and setter pairs, which
// Object_RegisterBuiltinVariables adds in a fixed order. Most accessors first turn the generic
// object into an instance and return false when it is not one. Setters convert the script value,
// then either store it in a field or call the instance method that does the job. Values owned by
// other areas are fetched through this table of hooks, with a fallback while a hook is null.
InstanceVariableServices g_InstanceVariableServices;

namespace {
// The kind is checked before the cast, so another sort of object or null gives null and not a
// wrongly typed pointer.
CInstance* Inst(KvObjectBase* o) { return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr; }
// Reals are read directly; other kinds go through the general conversion.
double Number(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_AsReal(v); }
// Fields are floats, so script doubles lose precision here, before any rounding or rule is
// applied.
float Narrow(RValue* v) { return static_cast<float>(Number(v)); }
// Nearest integer, halves to even.
double Rounded(double d) { return std::nearbyint(d); }
// For flags where a negative counts as on: -1 and 0.6 are true, while 0.5 rounds to the even 0 and
// is false.
bool RoundedNonZero(double d) { return Rounded(d) != 0; }
// For flags where a negative counts as off: 0.6 is true, but -1 and 0.5 are false.
bool RoundedAboveHalf(double d) { return Rounded(d) >= 1; }

// Both macros expand to the one signature the variable table expects; they differ only to show
// which role a function plays.
#define GETTER(name) bool name(KvObjectBase* self, int index, RValue* v)
#define SETTER(name) bool name(KvObjectBase* self, int index, RValue* v)
// Expands to several statements that declare i and may return, so it has to stand on its own at
// the top of an accessor body.
#define INSTANCE_OR_FAIL \
  CInstance* i = Inst(self); \
  if (!i) return false; \
  (void)index

// The field is a template argument, so each one gets a function of its own whose plain address can
// go into the table.
template <float CInstance::*F>
GETTER(GetF) {
  INSTANCE_OR_FAIL;
  RValue_SetReal(v, i->*F);
  return true;
}
// Only for fields whose change needs no follow-up work; the others use SetVia or a setter of their
// own.
template <float CInstance::*F>
SETTER(SetPlain) {
  INSTANCE_OR_FAIL;
  i->*F = Narrow(v);
  return true;
}
// Hands the value to a member function of the instance, for variables where storing the field
// alone is not enough.
template <void (CInstance::*Setter)(float)>
SETTER(SetVia) {
  INSTANCE_OR_FAIL;
  (i->*Setter)(Narrow(v));
  return true;
}
template <uint32_t Flag>
GETTER(GetFlag) {
  INSTANCE_OR_FAIL;
  RValue_SetReal(v, (i->flags & Flag) ? 1 : 0);
  return true;
}
// The rule decides which numbers count as on, as the variables do not agree about negative values.
template <uint32_t Flag, bool (*Rule)(double)>
SETTER(SetFlag) {
  INSTANCE_OR_FAIL;
  if (Rule(Narrow(v))) {
    i->flags |= Flag;
    // Remembers that some instance was made persistent; clearing the flag on an instance does not
    // take this back.
    if constexpr (Flag == kInstPersistent) g_InstancePersistenceSeen = true;
  } else {
    i->flags &= ~Flag;
  }
  return true;
}

SETTER(SetX) {
  INSTANCE_OR_FAIL;
  // Moves through SetPosition with the other coordinate unchanged, not by writing x, so the method
  // sees the move.
  i->SetPosition(Narrow(v), i->y);
  return true;
}
SETTER(SetY) {
  INSTANCE_OR_FAIL;
  i->SetPosition(i->x, Narrow(v));
  return true;
}
GETTER(GetObjectIndex) {
  INSTANCE_OR_FAIL;
  RValue_SetReal(v, i->objectIndex);
  return true;
}
GETTER(GetId) {
  // Checked ahead of the instance test because an object with this class name answers -1 instead
  // of failing.
  if (self && self->m_className && std::string_view(self->m_className) == "Object") {
    RValue_SetReal(v, -1);
    return true;
  }
  INSTANCE_OR_FAIL;
  // The value is filled in by hand below, so whatever it held must be released first, before its
  // payload is overwritten.
  FREE_RValue(v);
  // Puts the id in the low bits; together with the kind set below the result is a reference and
  // not a real number.
  v->v64 = static_cast<int64_t>(i->id) | static_cast<int64_t>(0x7FF8000000000000ull);
  v->flags = 0;
  v->kind = VALUE_REF;
  return true;
}
// An index outside 0..11 (or none) addresses alarm 0.
int AlarmSlot(int index) { return static_cast<unsigned>(index) < static_cast<unsigned>(CInstance::kAlarmCount) ? index : 0; }
GETTER(GetAlarm) {
  INSTANCE_OR_FAIL;
  // The slot check compares as unsigned, so -1 turns into a huge number and one comparison catches
  // both ends of the range.
  RValue_SetReal(v, i->GetAlarm(AlarmSlot(index)));
  return true;
}
SETTER(SetAlarm) {
  INSTANCE_OR_FAIL;
  // The fraction is dropped toward zero, not rounded: 2.9 sets the alarm to 2.
  i->SetAlarm(AlarmSlot(index), static_cast<int>(std::trunc(Number(v))));
  return true;
}
SETTER(SetSolid) {
  INSTANCE_OR_FAIL;
  if (RoundedNonZero(Narrow(v))) {
    // A newly solid instance may be missing from the collision tree, so its box is marked for
    // recomputation and it is queued for an update.
    i->flags |= kInstSolid | kInstBBoxDirty;
    i->QueueCollisionUpdate();
  } else {
    i->flags &= ~kInstSolid;
    // Kept in the tree only while something looks for it there: left in, its entry would go
    // stale as it moves, and a later query naming its object would take the entry as current.
    const bool wanted = i->object && (i->object->flags & (kObjectCollisionA | kObjectCollisionB));
    // Removal needs both conditions: the tree is not holding all instances, and the object has
    // neither collision flag set.
    if (!g_CollisionTreeAllInstances && !wanted) CollisionTree_Remove(i);
  }
  return true;
}
SETTER(SetDepth) {
  INSTANCE_OR_FAIL;
  i->SetDepth(Narrow(v));   // the same depth queues nothing; a change queues the instance once
  return true;
}
template <int Edge>
GETTER(GetBBox) {
  INSTANCE_OR_FAIL;
  const BBox& b = i->GetBBox();
  // The order left, right, top, bottom must match the template numbers 0 to 3 used at
  // registration.
  const float edges[4] = {b.left, b.right, b.top, b.bottom};
  RValue_SetReal(v, edges[Edge]);
  return true;
}
GETTER(GetSpriteIndex) {
  INSTANCE_OR_FAIL;
  RValue_SetReal(v, i->spriteIndex);
  return true;
}
SETTER(SetSpriteIndex) {
  INSTANCE_OR_FAIL;
  i->SetSpriteIndex(RValue_ToInt32(v));
  return true;
}
GETTER(GetImageSingle) {
  INSTANCE_OR_FAIL;
  // Reads -1 while the image animates and the frame number once it is held still.
  RValue_SetReal(v, i->imageSpeed != 0 || std::isnan(i->imageSpeed) ? -1 : i->imageIndex);
  return true;
}
SETTER(SetImageSingle) {
  INSTANCE_OR_FAIL;
  double n = Number(v);
  // A negative value restarts the animation at speed 1 and keeps the current frame; any other sets
  // the frame and stops it. Writing 3 therefore reads back 3, and writing -5 reads back -1.
  if (n < 0) {
    i->imageSpeed = 1;
  } else {
    i->imageIndex = static_cast<float>(n);
    i->imageSpeed = 0;
  }
  return true;
}
GETTER(GetImageNumber) {
  INSTANCE_OR_FAIL;
  RValue_SetReal(v, i->GetImageNumber());
  return true;
}
// Sprite size or origin times the scale; 0 without a sprite.
template <int What>
GETTER(GetSpriteMeasure) {
  INSTANCE_OR_FAIL;
  SpriteShape s;
  double r = 0;
  if (Instance_GetSpriteShape(i->spriteIndex, &s)) {
    const double values[4] = {s.right - s.left, s.bottom - s.top, double(s.originX), double(s.originY)};
    // Even entries are horizontal and odd ones vertical, which selects the scale. The sign is
    // kept, so a sprite 32 wide at scale -2 measures -64.
    r = values[What] * (What % 2 == 0 ? i->imageXScale : i->imageYScale);
  }
  RValue_SetReal(v, r);
  return true;
}
SETTER(SetImageAlpha) {
  INSTANCE_OR_FAIL;
  i->imageAlpha = Narrow(v);
  // Called after the store, so that the draw flag is worked out from the new alpha.
  i->UpdateSimpleDrawFlag();
  return true;
}
GETTER(GetImageBlend) {
  INSTANCE_OR_FAIL;
  RValue_SetReal(v, i->imageBlend);
  return true;
}
SETTER(SetImageBlend) {
  INSTANCE_OR_FAIL;
  i->imageBlend = Arg_GetUInt32(v, 0);
  i->UpdateSimpleDrawFlag();
  return true;
}
GETTER(GetMaskIndex) {
  INSTANCE_OR_FAIL;
  RValue_SetReal(v, i->maskIndex);
  return true;
}
SETTER(SetMaskIndex) {
  INSTANCE_OR_FAIL;
  // Rounds where the alarm and layer setters truncate: 2.6 becomes 3, and 2.5 goes to the even 2.
  i->SetMaskIndex(static_cast<int>(Rounded(Narrow(v))));
  return true;
}

// Path and timeline: reads without a record give the record-less values; writes make it.
template <class T, T InstancePathState::*F, int Absent>
GETTER(GetPath) {
  INSTANCE_OR_FAIL;
  // Asks for the record without making one, so merely reading a path variable does not allocate.
  // Absent is then the answer: -1 for the indices, timeline position and timeline speed, 0 for the
  // rest.
  const InstancePathState* p = i->PathStateIfAny();
  RValue_SetReal(v, p ? static_cast<double>(p->*F) : Absent);
  return true;
}
template <float InstancePathState::*F>
SETTER(SetPathFloat) {
  INSTANCE_OR_FAIL;
  // PathState comes without a null check because it creates the record when there is none.
  i->PathState()->*F = Narrow(v);
  return true;
}
template <int InstancePathState::*F>
SETTER(SetPathInt) {
  INSTANCE_OR_FAIL;
  i->PathState()->*F = static_cast<int>(Rounded(Narrow(v)));
  return true;
}
SETTER(SetPathPosition) {
  INSTANCE_OR_FAIL;
  i->SetPathPosition(Narrow(v));
  return true;
}
SETTER(SetPathPositionPrevious) {
  INSTANCE_OR_FAIL;
  float p = Narrow(v);
  // Clamped to the range 0 to 1, so 1.2 is stored as 1 and -0.5 as 0.
  i->PathState()->previousPosition = p < 0 ? 0 : (p > 1 ? 1 : p);
  return true;
}

// Values other areas own, through their seams (stand-ins until those areas land).
template <double (*InstanceVariableServices::*Hook)()>
GETTER(GetService) {
  (void)self;
  (void)index;
  // The hook is looked up at each read, so an area may install it after the variables were
  // registered.
  auto hook = g_InstanceVariableServices.*Hook;
  RValue_SetReal(v, hook ? hook() : -1);
  return true;
}
GETTER(GetAsyncLoad) {
  // The hook is a whole getter: it receives the object and index, and its own success result is
  // passed on.
  if (g_InstanceVariableServices.asyncLoad) return g_InstanceVariableServices.asyncLoad(self, index, v);
  RValue_SetReal(v, -1);
  return true;
}
GETTER(GetDeltaTime) {
  (void)self;
  (void)index;
  // Kept as a 64-bit integer, unlike the other numeric values here, which are reals.
  RValue_SetInt64(v, g_InstanceVariableServices.deltaTime ? g_InstanceVariableServices.deltaTime() : 0);
  return true;
}
GETTER(GetOne) {
  (void)self;
  (void)index;
  RValue_SetReal(v, 1);
  return true;
}
GETTER(GetZero) {
  (void)self;
  (void)index;
  RValue_SetReal(v, 0);
  return true;
}
GETTER(GetLayer) {
  INSTANCE_OR_FAIL;
  // The order matters: the flag and the hook are tested before the call, so the hook is never
  // called while null. An instance on a layer that is not a user layer reads -1.
  bool on = (i->flags & kInstOnLayer) && g_InstanceVariableServices.layerIsUserLayer &&
            g_InstanceVariableServices.layerIsUserLayer(i->layer);
  RValue_SetReal(v, on ? i->layer : -1);
  return true;
}
SETTER(SetLayer) {
  INSTANCE_OR_FAIL;
  int id = static_cast<int>(std::trunc(Number(v)));
  // Without a hook only the number is stored. With one, the whole move is left to it and the field
  // is not written here.
  if (g_InstanceVariableServices.moveToLayer) g_InstanceVariableServices.moveToLayer(i, id);
  else i->layer = id;
  return true;
}
GETTER(GetSequenceInstance) {
  INSTANCE_OR_FAIL;
  RValue_SetUndefined(v);   // no sequence drives an instance until sequences land
  return true;
}
SETTER(SetDrawnBySequence) {
  INSTANCE_OR_FAIL;
  // Uses the boolean conversion instead of one of the rounding rules that SetFlag takes.
  if (Arg_GetBool(v, 0)) i->flags |= kInstDrawnBySequence;
  else i->flags &= ~kInstDrawnBySequence;
  return true;
}
// The physics family reads unset until the physics layer installs its own pairs.
GETTER(GetPhysicsStandIn) {
  (void)self;
  (void)index;
  (void)v;
  return true;
}

#undef GETTER
#undef SETTER
#undef INSTANCE_OR_FAIL

// The order fixes the ids of this block, 56 to 83. The array bound must match the list: with fewer
// names the remaining entries would be null and still be registered.
constexpr const char* kPhysicsNames[28] = {
    "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity", "phy_linear_velocity_x",
    "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_speed", "phy_angular_damping",
    "phy_linear_damping", "phy_bullet", "phy_fixed_rotation", "phy_active", "phy_mass", "phy_inertia",
    "phy_com_x", "phy_com_y", "phy_dynamic", "phy_kinematic", "phy_sleeping", "phy_position_xprevious",
    "phy_position_yprevious", "phy_collision_points", "phy_collision_x", "phy_collision_y", "phy_col_normal_x",
    "phy_col_normal_y"};
}  // namespace

// The position of each call is the variable's id, so inserting, removing or swapping a line shifts
// the ids after it, and the total must stay at kInstanceVariableCount.
void Object_RegisterBuiltinVariables() {
  // A null setter stands for a variable that has no write function.
  auto add = [](const char* name, BuiltinVariableGetter g, BuiltinVariableSetter s) { Variable_BuiltIn_Add(name, g, s); };
  add("x", GetF<&CInstance::x>, SetX);
  add("y", GetF<&CInstance::y>, SetY);
  add("xprevious", GetF<&CInstance::xprevious>, SetPlain<&CInstance::xprevious>);
  add("yprevious", GetF<&CInstance::yprevious>, SetPlain<&CInstance::yprevious>);
  add("xstart", GetF<&CInstance::xstart>, SetPlain<&CInstance::xstart>);
  add("ystart", GetF<&CInstance::ystart>, SetPlain<&CInstance::ystart>);
  // The four motion variables all go through methods, while friction and gravity below are plain
  // stores.
  add("hspeed", GetF<&CInstance::hspeed>, SetVia<&CInstance::SetHSpeed>);
  add("vspeed", GetF<&CInstance::vspeed>, SetVia<&CInstance::SetVSpeed>);
  add("direction", GetF<&CInstance::direction>, SetVia<&CInstance::SetDirection>);
  add("speed", GetF<&CInstance::speed>, SetVia<&CInstance::SetSpeed>);
  add("friction", GetF<&CInstance::friction>, SetPlain<&CInstance::friction>);
  add("gravity", GetF<&CInstance::gravity>, SetPlain<&CInstance::gravity>);
  add("gravity_direction", GetF<&CInstance::gravityDirection>, SetPlain<&CInstance::gravityDirection>);
  add("in_collision_tree", GetFlag<kInstInCollisionTree>, nullptr);
  add("object_index", GetObjectIndex, nullptr);
  add("id", GetId, nullptr);
  add("alarm", GetAlarm, SetAlarm);
  add("solid", GetFlag<kInstSolid>, SetSolid);
  add("visible", GetFlag<kInstVisible>, SetFlag<kInstVisible, RoundedNonZero>);
  add("managed", GetFlag<kInstManaged>, nullptr);
  add("persistent", GetFlag<kInstPersistent>, SetFlag<kInstPersistent, RoundedNonZero>);
  add("depth", GetF<&CInstance::depth>, SetDepth);
  add("bbox_left", GetBBox<0>, nullptr);
  add("bbox_right", GetBBox<1>, nullptr);
  add("bbox_top", GetBBox<2>, nullptr);
  add("bbox_bottom", GetBBox<3>, nullptr);
  add("sprite_index", GetSpriteIndex, SetSpriteIndex);
  add("image_index", GetF<&CInstance::imageIndex>, SetPlain<&CInstance::imageIndex>);
  add("image_single", GetImageSingle, SetImageSingle);
  add("image_number", GetImageNumber, nullptr);
  add("sprite_width", GetSpriteMeasure<0>, nullptr);
  add("sprite_height", GetSpriteMeasure<1>, nullptr);
  add("sprite_xoffset", GetSpriteMeasure<2>, nullptr);
  add("sprite_yoffset", GetSpriteMeasure<3>, nullptr);
  add("image_xscale", GetF<&CInstance::imageXScale>, SetVia<&CInstance::SetImageXScale>);
  add("image_yscale", GetF<&CInstance::imageYScale>, SetVia<&CInstance::SetImageYScale>);
  add("image_angle", GetF<&CInstance::imageAngle>, SetVia<&CInstance::SetImageAngle>);
  add("image_alpha", GetF<&CInstance::imageAlpha>, SetImageAlpha);
  add("image_blend", GetImageBlend, SetImageBlend);
  add("image_speed", GetF<&CInstance::imageSpeed>, SetPlain<&CInstance::imageSpeed>);
  add("mask_index", GetMaskIndex, SetMaskIndex);
  // The path index has no setter, although the other path values can be written.
  add("path_index", GetPath<int, &InstancePathState::pathIndex, -1>, nullptr);
  add("path_position", GetPath<float, &InstancePathState::position, 0>, SetPathPosition);
  add("path_positionprevious", GetPath<float, &InstancePathState::previousPosition, 0>, SetPathPositionPrevious);
  add("path_speed", GetPath<float, &InstancePathState::speed, 0>, SetPathFloat<&InstancePathState::speed>);
  add("path_scale", GetPath<float, &InstancePathState::scale, 0>, SetPathFloat<&InstancePathState::scale>);
  add("path_orientation", GetPath<float, &InstancePathState::orientation, 0>, SetPathFloat<&InstancePathState::orientation>);
  add("path_endaction", GetPath<int, &InstancePathState::endAction, 0>, SetPathInt<&InstancePathState::endAction>);
  add("timeline_index", GetPath<int, &InstancePathState::timelineIndex, -1>, SetPathInt<&InstancePathState::timelineIndex>);
  add("timeline_position", GetPath<float, &InstancePathState::timelinePosition, -1>,
      SetPathFloat<&InstancePathState::timelinePosition>);
  add("timeline_speed", GetPath<float, &InstancePathState::timelineSpeed, -1>, SetPathFloat<&InstancePathState::timelineSpeed>);
  // The two timeline switches use the stricter rule, so writing -1 turns them off, whereas it
  // turns visible and persistent on.
  add("timeline_running", GetFlag<kInstTimelineRunning>, SetFlag<kInstTimelineRunning, RoundedAboveHalf>);
  add("timeline_loop", GetFlag<kInstTimelineLoop>, SetFlag<kInstTimelineLoop, RoundedAboveHalf>);
  add("async_load", GetAsyncLoad, nullptr);
  add("event_data", GetService<&InstanceVariableServices::eventData>, nullptr);
  add("iap_data", GetService<&InstanceVariableServices::iapData>, nullptr);
  // All 28 share one getter and have no setter; they hold their places so that the entries after
  // them keep ids 84 to 90.
  for (const char* name : kPhysicsNames) add(name, GetPhysicsStandIn, nullptr);
  add("display_aa", GetService<&InstanceVariableServices::displayAA>, nullptr);
  add("delta_time", GetDeltaTime, nullptr);
  // Reads 1 for any object, even one that is not an instance.
  add("webgl_enabled", GetOne, nullptr);
  add("layer", GetLayer, SetLayer);
  add("in_sequence", GetFlag<kInstInSequence>, nullptr);
  add("sequence_instance", GetSequenceInstance, nullptr);
  add("drawn_by_sequence", GetFlag<kInstDrawnBySequence>, SetDrawnBySequence);
  (void)GetZero;
}
