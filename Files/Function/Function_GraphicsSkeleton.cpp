// The skeleton rows of the graphics builtins. No skeletal-animation runtime is built into this
// runner, so no instance ever has skeleton state and no sprite carries skeleton data: every
// row answers what it answers for an instance or sprite without a skeleton, with the same
// argument checks, messages and raised errors.
#include <cstdint>
#include <iterator>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {

// Supplies table-driven bodies for the skeleton builtins, most of them tiny functions shared by
// many script names because the fixed answer is the same. Longer bodies exist where a row has to
// check arguments or print before it answers. kBodies pairs script names with functions and leaves
// the file through Graphics_SkeletonBodies. The one piece of state is s_blendModes, written by one
// builtin and read by another and by Graphics_SkeletonBlendModes.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// Starts off and lasts for the whole run; setting it changes nothing else in this file.
bool s_blendModes = false;

// Sizes the array from the list, hands it to result, then fills it through the raw pointer. {-1}
// gives a one-element array, {0, 0, 0, 0} one of four.
void SetReals(RValue& result, std::initializer_list<double> values) {
  RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int32_t>(values.size()));
  RValue_InitArray(&result, a);
  int i = 0;
  for (double v : values) RValue_SetReal(&a->m_Array[i++], v);
}

BUILTIN(F_Zero) { RValue_SetReal(&result, 0); }
BUILTIN(F_MinusOne) { RValue_SetReal(&result, -1); }
// A real bool, whereas F_Zero answers the number 0; scripts can tell the two kinds apart, so the
// rows are not interchangeable.
BUILTIN(F_False) { RValue_SetBool(&result, false); }
BUILTIN(F_NoText) { RValue_SetString(&result, ""); }
BUILTIN(F_Undefined) { RValue_SetUndefined(&result); }
BUILTIN(F_EventFrames) { SetReals(result, {-1}); }
BUILTIN(F_MinMax) { SetReals(result, {0, 0, 0, 0}); }
// Two elements are needed for index 1 to exist. Element 0 keeps whatever Array_CreateSized put
// there.
BUILTIN(F_Bounds) {
  RefDynamicArrayOfRValue* a = Array_CreateSized(2);
  RValue_InitArray(&result, a);
  RValue_SetString(&a->m_Array[1], "");
}
// An empty array rather than undefined, so a script can take its length without a test.
BUILTIN(F_FindSlot) { RValue_InitArray(&result, Array_CreateSized(0)); }

// The names must be an array of strings, checked element by element before any skeleton is
// asked for; without one the result is undefined.
BUILTIN(F_SkinCreate) {
  // No path below writes result again, so undefined is the answer for good names as well as bad
  // ones.
  RValue_SetUndefined(&result);
  // A missing second argument becomes a null pointer, which the test below reports as "undefined"
  // instead of reading past the arguments.
  RValue* names = argc > 1 ? &args[1] : nullptr;
  // The mask strips flag bits from kind, so the comparison sees the bare type.
  if (!names || (names->kind & MASK_KIND_RVALUE) != VALUE_ARRAY) {
    Error_Raise("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                names ? RValue_KindName(names) : "undefined");
    return;
  }
  const RefDynamicArrayOfRValue* a = names->pArray;
  // A null array pointer counts as an empty list and raises nothing. The scan stops at the first
  // bad element: for "a", 5, 7 it reports element 1 and never reaches element 2.
  for (int32_t i = 0; a && i < a->m_length; ++i)
    if ((a->m_Array[i].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
      Error_Raise("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                  RValue_KindName(&a->m_Array[i]));
      return;
    }
}

// Sprite queries: only a skeleton sprite with a usable list gets as far as its (empty) data.
bool SkeletonSpriteAndList(RValue* args, int argc, const char* message) {
  // The sprite is tested before the list, so when both are bad the sprite message is the one
  // raised.
  const CSprite* sp = Sprite_Get(Arg_GetInt32(args, 0));
  if (!sp || sp->kind != kSpriteSkeletal) {
    // Passed through "%s" so that a percent sign in message could not be taken as a format.
    Error_Raise("%s", message);
    return false;
  }
  // An absent list argument is looked up as -1 and goes through the same check as a bad index.
  if (DsList_Get(argc > 1 ? Arg_GetInt32(args, 1) : -1) == nullptr) {
    Error_Raise("Data structure with index does not exist.");
    return false;
  }
  return true;
}
BUILTIN(F_AnimationList) {
  // Set before the checks and left alone after them; the helper's return value is ignored because
  // passing and failing answer the same.
  RValue_SetReal(&result, -1);
  SkeletonSpriteAndList(args, argc, "skeleton_animation_list: Sprite is not a Skeleton");
}
BUILTIN(F_SkinList) {
  RValue_SetReal(&result, -1);
  SkeletonSpriteAndList(args, argc, "skeleton_skin_list: Sprite is not a Skeleton");
}
BUILTIN(F_SlotData) {
  RValue_SetReal(&result, -1);
  // Unlike the two list queries, success is visible here: 1 when both checks pass, otherwise the
  // -1 set above. Nothing is added to the list.
  if (SkeletonSpriteAndList(args, argc, "skeleton_slot_map: Sprite is not a Skeleton")) RValue_SetReal(&result, 1);
}

BUILTIN(F_DrawSkeletonInstance) {
  RValue_SetReal(&result, -1);
  const int id = Arg_GetInt32(args, 0);
  // Negative ids skip the lookup and end in the "could not find" message. An instance that is
  // found but no longer live is treated the same way.
  CInstance* inst = id >= 0 ? Instance_FindById(id) : nullptr;
  if (!inst || !inst->IsLive()) {
    DebugConsoleOutput("skeleton_draw_instance: could not find specified instance %d\n", id);
    return;
  }
  // Reached with a live instance. It prints a console line and raises no error, so the script
  // carries on with -1.
  DebugConsoleOutput("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
}
BUILTIN(F_EnableBlendModes) {
  RValue_SetReal(&result, -1);
  // The setter always answers -1, not the previous setting; a script that wants to restore the
  // flag must read it first.
  s_blendModes = Arg_GetBool(args, 0);
}
BUILTIN(F_GetBlendModes) { RValue_SetReal(&result, s_blendModes ? 1 : 0); }

// Names and functions only, with no argument counts. Both spellings of colour need their own
// entry, since each entry carries a single name.
const BuiltinBody kBodies[] = {
    {"skeleton_animation_set", F_Zero}, {"skeleton_animation_set_ext", F_MinusOne},
    {"skeleton_animation_get", F_NoText}, {"skeleton_animation_get_ext", F_NoText},
    {"skeleton_animation_mix", F_MinusOne}, {"skeleton_animation_clear", F_Zero},
    {"skeleton_animation_get_duration", F_Zero}, {"skeleton_animation_get_frames", F_Zero},
    {"skeleton_animation_get_frame", F_MinusOne}, {"skeleton_animation_set_frame", F_Zero},
    {"skeleton_animation_get_position", F_MinusOne}, {"skeleton_animation_set_position", F_Zero},
    {"skeleton_animation_is_looping", F_False}, {"skeleton_animation_is_finished", F_False},
    {"skeleton_animation_get_event_frames", F_EventFrames},
    {"skeleton_skin_set", F_MinusOne}, {"skeleton_skin_get", F_NoText}, {"skeleton_skin_create", F_SkinCreate},
    {"skeleton_attachment_set", F_MinusOne}, {"skeleton_attachment_get", F_NoText},
    {"skeleton_attachment_create", F_MinusOne}, {"skeleton_attachment_create_colour", F_MinusOne},
    {"skeleton_attachment_create_color", F_MinusOne}, {"skeleton_attachment_replace", F_MinusOne},
    {"skeleton_attachment_replace_colour", F_MinusOne}, {"skeleton_attachment_replace_color", F_MinusOne},
    {"skeleton_attachment_destroy", F_Undefined}, {"skeleton_attachment_exists", F_Undefined},
    {"skeleton_collision_draw_set", F_MinusOne},
    {"skeleton_bone_data_get", F_MinusOne}, {"skeleton_bone_data_set", F_MinusOne},
    {"skeleton_bone_state_get", F_MinusOne}, {"skeleton_bone_state_set", F_MinusOne},
    {"skeleton_slot_colour_set", F_MinusOne}, {"skeleton_slot_color_set", F_MinusOne},
    {"skeleton_slot_colour_get", F_MinusOne}, {"skeleton_slot_color_get", F_MinusOne},
    {"skeleton_slot_alpha_get", F_MinusOne}, {"skeleton_slot_data_instance", F_MinusOne},
    {"skeleton_get_minmax", F_MinMax}, {"skeleton_get_num_bounds", F_Zero}, {"skeleton_get_bounds", F_Bounds},
    {"skeleton_find_slot", F_FindSlot},
    {"skeleton_animation_list", F_AnimationList}, {"skeleton_skin_list", F_SkinList},
    {"skeleton_bone_list", F_SkinList}, {"skeleton_slot_list", F_SkinList}, {"skeleton_slot_data", F_SlotData},
    {"draw_skeleton", F_MinusOne}, {"draw_skeleton_time", F_MinusOne}, {"draw_skeleton_collision", F_MinusOne},
    {"draw_skeleton_instance", F_DrawSkeletonInstance},
    {"draw_enable_skeleton_blendmodes", F_EnableBlendModes},
    {"draw_get_enable_skeleton_blendmodes", F_GetBlendModes},
};

}  // namespace

BuiltinBodies Graphics_SkeletonBodies() { return BodiesOf(kBodies); }
// Gives other C++ code the flag, which the unnamed namespace hides from it.
bool Graphics_SkeletonBlendModes() { return s_blendModes; }
