// The time_source_*, call_later, call_cancel and bpm builtins over the time-source trees.
#include <cmath>
#include <limits>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Run/Run_TimeSource.h"

// Lets scripts create, control and query time sources by numeric id. Each builtin decodes its
// arguments and then either passes them to a TimeSource function or finds the source and reads its
// fields. Create and reconfigure share ReadConfiguration for their optional arguments. Most
// getters go through Configurable to find the source and through Answer to return the value, with
// -1 between them meaning that there is none. Time_RegisterBuiltins puts them all in the function
// table.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

namespace {

// A configurable source (kinds 2 and 3) for the getters; null, with the message for a
// missing one, otherwise.
CConfigurableTimeSource* Configurable(RValue* args) {
  const int32_t id = Arg_GetInt32(args, 0);
  CTimeSource* s = TimeSource_Find(id);
  if (!s) {
    DebugConsoleOutput("Error: Index %d does not correspond to an existing time source\n", id);
    return nullptr;
  }
  // The kind is tested before the downcast, which relies on kTSConfigurable and the kinds above it
  // being CConfigurableTimeSource objects. An existing source of a lower kind gives null without a
  // message.
  return s->kind >= kTSConfigurable ? static_cast<CConfigurableTimeSource*>(s) : nullptr;
}

// Getters answer -1 as undefined.
void Answer(RValue& result, double v) {
  // The marker is compared by value, so a field that itself holds -1 is answered as undefined too.
  if (v == -1) {
    RValue_SetUndefined(&result);
    // Set after RValue_SetUndefined so that the undefined result still carries -1 as its number.
    result.val = -1;
  } else {
    RValue_SetReal(&result, v);
  }
}

// Times are stored as whole microseconds when the unit is seconds, so 1500000 reads back as 1.5.
// In the other unit the stored count is returned unchanged.
double InUnits(const CConfigurableTimeSource* s, int64_t v) {
  return s->units == kTSSeconds ? static_cast<double>(v) / 1000000.0 : static_cast<double>(v);
}

// The shared argument reading of create and reconfigure: 4 to 7 arguments from `first`.
struct Configuration {
  // Still in the script's own unit, unlike the stored period that InUnits converts back.
  double period;
  int32_t units;
  // This pointer and the next one point into the caller's argument array, so a Configuration must
  // not outlive the builtin call that made it.
  const RValue* callback;
  // Stays null when the script gives no argument list.
  const RValue* arguments = nullptr;
  int64_t repetitions = 1;
  int32_t expiry = 1;
};
// Reads the three required values, then as many optional ones as were passed. argc counts the
// leading id too: with first = 1, four arguments give n = 3 and leave all defaults in place, while
// seven give n = 6 and fill every field. The callers must have checked argc, because the first
// three slots are read untested.
Configuration ReadConfiguration(int argc, RValue* args, int first) {
  Configuration c{Arg_GetReal(args, first), Arg_GetInt32(args, first + 1), &args[first + 2]};
  const int n = argc - first;
  if (n >= 4) c.arguments = &args[first + 3];
  if (n >= 5) c.repetitions = Arg_GetInt64(args, first + 4);
  if (n >= 6) c.expiry = Arg_GetInt32(args, first + 5);
  return c;
}

BUILTIN(F_TimeSourceCreate) {
  if (argc < 4 || argc > 7) {
    Error_Raise("time_source_create: 4-7 arguments are required");
    RValue_SetReal(&result, -1);
    return;
  }
  // Slot 0 goes to TimeSource_Create by itself, so the configuration starts at slot 1.
  const Configuration c = ReadConfiguration(argc, args, 1);
  RValue_SetReal(&result, TimeSource_Create(Arg_GetInt32(args, 0), c.period, c.units, c.callback, c.arguments,
                                            c.repetitions, c.expiry));
}

BUILTIN(F_TimeSourceDestroy) {
  const int32_t id = Arg_GetInt32(args, 0);
  // The second argument is optional, and testing argc first keeps a missing slot from being read.
  // Without it only the single source is destroyed, not its tree.
  if (argc > 1 && Arg_GetBool(args, 1)) TimeSource_DestroyTree(id);
  else TimeSource_Destroy(id);
}

// These five do no lookup of their own and pass the id straight on, unlike reconfigure and the
// getters.
BUILTIN(F_TimeSourceStart) { TimeSource_Start(Arg_GetInt32(args, 0)); }
BUILTIN(F_TimeSourceStop) { TimeSource_Stop(Arg_GetInt32(args, 0)); }
BUILTIN(F_TimeSourcePause) { TimeSource_Pause(Arg_GetInt32(args, 0)); }
BUILTIN(F_TimeSourceResume) { TimeSource_Resume(Arg_GetInt32(args, 0)); }
BUILTIN(F_TimeSourceReset) { TimeSource_Reset(Arg_GetInt32(args, 0)); }

BUILTIN(F_TimeSourceReconfigure) {
  if (argc < 4 || argc > 7) {
    Error_Raise("time_source_reconfigure: 4-7 arguments are required");
    return;
  }
  const int32_t id = Arg_GetInt32(args, 0);
  CTimeSource* s = TimeSource_Find(id);
  if (!s) {
    DebugConsoleOutput("Error: Index %d does not correspond to an existing time source\n", id);
    return;
  }
  // Guards the downcast below, since built-in sources have no Configure.
  if (s->kind < kTSConfigurable) {
    DebugConsoleOutput("Error: Cannot reset a built-in time source\n");
    return;
  }
  const Configuration c = ReadConfiguration(argc, args, 1);
  // The existing object is changed in place. Optional arguments left out are passed as their
  // defaults, not as the earlier settings: a source set to 10 repetitions and reconfigured with
  // four arguments is given 1.
  static_cast<CConfigurableTimeSource*>(s)->Configure(c.period, c.units, c.callback, c.arguments, c.repetitions,
                                                       c.expiry);
}

BUILTIN(F_TimeSourceGetPeriod) {
  const CConfigurableTimeSource* s = Configurable(args);
  Answer(result, s ? InUnits(s, s->period) : -1);
}
BUILTIN(F_TimeSourceGetRepsCompleted) {
  const CConfigurableTimeSource* s = Configurable(args);
  Answer(result, s ? static_cast<double>(s->repetitionsCompleted) : -1);
}
BUILTIN(F_TimeSourceGetRepsRemaining) {
  const CConfigurableTimeSource* s = Configurable(args);
  Answer(result, s ? static_cast<double>(s->repetitionsRemaining) : -1);
}
BUILTIN(F_TimeSourceGetUnits) {
  const CConfigurableTimeSource* s = Configurable(args);
  Answer(result, s ? s->units : -1);
}
BUILTIN(F_TimeSourceGetTimeRemaining) {
  const CConfigurableTimeSource* s = Configurable(args);
  // Clamped at 0, so a source that has run past its period never shows negative time. A 2 second
  // period with 500000 elapsed gives 1.5.
  Answer(result, s ? InUnits(s, std::max<int64_t>(s->period - s->elapsed, 0)) : -1);
}
BUILTIN(F_TimeSourceGetState) {
  const int32_t id = Arg_GetInt32(args, 0);
  CTimeSource* s = TimeSource_Find(id);
  if (!s) DebugConsoleOutput("Error: Index %d does not correspond to an existing time source\n", id);
  // Accepts a different set of kinds from Configurable: stateful built-in sources have a state to
  // report, so this getter does its own lookup.
  const bool stateful = s && (s->kind == kTSStateful || s->kind == kTSConfigurable);
  Answer(result, stateful ? static_cast<CStatefulTimeSource*>(s)->state : -1);
}
BUILTIN(F_TimeSourceGetParent) {
  const CConfigurableTimeSource* s = Configurable(args);
  // Only configurable sources get as far as reading the parent; a built-in one is answered as
  // undefined.
  Answer(result, s ? s->parent->id : -1);
}

BUILTIN(F_TimeSourceGetChildren) {
  const int32_t id = Arg_GetInt32(args, 0);
  CTimeSource* s = TimeSource_Find(id);
  if (!s) {
    DebugConsoleOutput("Error: Index %d does not correspond to an existing time source\n", id);
    return;
  }
  // The array is sized once and filled by position with no bounds test, so ChildCount must equal
  // the number of children ForEachChild visits. A source without children gives an empty array.
  RefDynamicArrayOfRValue* a = Array_CreateSized(s->ChildCount());
  int32_t i = 0;
  s->ForEachChild([&](CConfigurableTimeSource* c) { RValue_SetReal(&a->m_Array[i++], c->id); });
  RValue_SetUndefined(&result);
  RValue_InitArray(&result, a);
}

// Prints no message for an unknown id, as asking about one is an ordinary use here.
BUILTIN(F_TimeSourceExists) { RValue_SetBool(&result, TimeSource_Find(Arg_GetInt32(args, 0)) != nullptr); }

BUILTIN(F_TimeBpm) {
  const double x = Arg_GetReal(args, 0);
  // Dividing 60 by the value converts both ways, so one function serves both names: 120 bpm is 0.5
  // seconds and 0.5 seconds is 120 bpm. Zero, negative and NaN input all fail the test and give
  // infinity.
  RValue_SetReal(&result, x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity());
}

BUILTIN(F_CallLater) {
  if (argc < 3) {
    Error_Raise("call_later: 3-4 arguments are required");
    RValue_SetReal(&result, -1);
    return;
  }
  // The fourth argument is optional, and without it the call does not repeat.
  const bool repeat = argc >= 4 && Arg_GetBool(args, 3);
  RValue_SetReal(&result, TimeSource_CallLater(Arg_GetReal(args, 0), Arg_GetInt32(args, 1), &args[2], repeat));
}

BUILTIN(F_CallCancel) { TimeSource_CallCancel(Arg_GetInt32(args, 0)); }

}  // namespace

void Time_RegisterBuiltins() {
  struct Row {
    const char* name;
    BuiltinFunction fn;
    int count;
  };
  // Rows with -1 are the functions that look at argc themselves; the rest read a single argument
  // and say so with 1.
  static const Row kRows[] = {
      {"time_source_create", F_TimeSourceCreate, -1},
      {"time_source_destroy", F_TimeSourceDestroy, -1},
      {"time_source_start", F_TimeSourceStart, 1},
      {"time_source_stop", F_TimeSourceStop, 1},
      {"time_source_pause", F_TimeSourcePause, 1},
      {"time_source_resume", F_TimeSourceResume, 1},
      {"time_source_reset", F_TimeSourceReset, 1},
      {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
      {"time_source_get_period", F_TimeSourceGetPeriod, 1},
      {"time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1},
      {"time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1},
      {"time_source_get_units", F_TimeSourceGetUnits, 1},
      {"time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1},
      {"time_source_get_state", F_TimeSourceGetState, 1},
      {"time_source_get_parent", F_TimeSourceGetParent, 1},
      {"time_source_get_children", F_TimeSourceGetChildren, 1},
      {"time_source_exists", F_TimeSourceExists, 1},
      {"time_seconds_to_bpm", F_TimeBpm, 1},
      {"time_bpm_to_seconds", F_TimeBpm, 1},
      {"call_later", F_CallLater, -1},
      {"call_cancel", F_CallCancel, 1},
  };
  for (const Row& r : kRows) Function_Add(r.name, r.fn, r.count);
}
