// The 22 gesture builtins: setters and getters of the recognisers' settings.
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/IO/IO_GestureLayer.h"

namespace {

// Exposes the fields of g_GestureSettings to scripts as pairs of set and get functions. Small
// templates take the field as a compile-time member pointer, so each setting gets its own plain
// function with the signature this macro spells out. Times are seconds on the script side and
// whole microseconds in the settings. Gesture_RegisterBuiltins must run before scripts can find
// the functions by name.
#define BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

GestureSettings& S() { return g_GestureSettings; }

// Seconds to whole microseconds.
template <int64_t GestureSettings::*Field>
BUILTIN(F_SetTime) {
  (void)result;
  // 0.5 seconds is stored as 500000; the cast drops any fraction of a microsecond. Without an
  // argument the setting is unchanged.
  if (argc >= 1) S().*Field = static_cast<int64_t>(Arg_GetReal(args, 0) * 1000000.0);
}
template <int64_t GestureSettings::*Field>
BUILTIN(F_GetTime) {
  (void)argc;
  (void)args;
  // Dividing as double keeps the fraction: 500000 reads back as 0.5.
  RValue_SetReal(&result, static_cast<double>(S().*Field) / 1000000.0);
}
template <float GestureSettings::*Field>
BUILTIN(F_SetFloat) {
  (void)result;
  if (argc >= 1) S().*Field = Arg_GetFloat(args, 0);
}
template <float GestureSettings::*Field>
BUILTIN(F_GetFloat) {
  (void)argc;
  (void)args;
  RValue_SetReal(&result, S().*Field);
}
BUILTIN(F_SetTapCount) {
  (void)result;
  if (argc >= 1) S().tapCount = Arg_GetBool(args, 0);
}
BUILTIN(F_GetTapCount) {
  (void)argc;
  (void)args;
  // The flag is returned as the number 1 or 0.
  RValue_SetReal(&result, S().tapCount ? 1 : 0);
}

}  // namespace

void Gesture_RegisterBuiltins() {
  using G = GestureSettings;
  // The names and functions are paired only by row, so a setter and its getter must name the same
  // field. The last column is the argument count handed to Function_Add: 1 for setters, 0 for
  // getters.
  const struct {
    const char* name;
    BuiltinFunction fn;
    int argc;
  } rows[] = {
      {"gesture_drag_time", F_SetTime<&G::dragTime>, 1},
      {"gesture_drag_distance", F_SetFloat<&G::dragDistance>, 1},
      {"gesture_flick_speed", F_SetFloat<&G::flickSpeed>, 1},
      {"gesture_double_tap_time", F_SetTime<&G::doubleTapTime>, 1},
      {"gesture_double_tap_distance", F_SetFloat<&G::doubleTapDistance>, 1},
      {"gesture_pinch_distance", F_SetFloat<&G::pinchDistance>, 1},
      {"gesture_pinch_angle_towards", F_SetFloat<&G::pinchAngleTowards>, 1},
      {"gesture_pinch_angle_away", F_SetFloat<&G::pinchAngleAway>, 1},
      {"gesture_rotate_time", F_SetTime<&G::rotateTime>, 1},
      {"gesture_rotate_angle", F_SetFloat<&G::rotateAngle>, 1},
      {"gesture_tap_count", F_SetTapCount, 1},
      {"gesture_get_drag_time", F_GetTime<&G::dragTime>, 0},
      {"gesture_get_drag_distance", F_GetFloat<&G::dragDistance>, 0},
      {"gesture_get_flick_speed", F_GetFloat<&G::flickSpeed>, 0},
      {"gesture_get_double_tap_time", F_GetTime<&G::doubleTapTime>, 0},
      {"gesture_get_double_tap_distance", F_GetFloat<&G::doubleTapDistance>, 0},
      {"gesture_get_pinch_distance", F_GetFloat<&G::pinchDistance>, 0},
      {"gesture_get_pinch_angle_towards", F_GetFloat<&G::pinchAngleTowards>, 0},
      {"gesture_get_pinch_angle_away", F_GetFloat<&G::pinchAngleAway>, 0},
      {"gesture_get_rotate_time", F_GetTime<&G::rotateTime>, 0},
      {"gesture_get_rotate_angle", F_GetFloat<&G::rotateAngle>, 0},
      {"gesture_get_tap_count", F_GetTapCount, 0},
  };
  for (const auto& r : rows) Function_Add(r.name, r.fn, r.argc);
}
