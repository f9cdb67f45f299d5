// The miscellaneous area's registration order and its event, debug, collector,
// game-speed and alarm builtins.
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_GifWriter.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Run/Run_TimeSource.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Code/VM/VM.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/System/Host_Time.h"
#include "Host/Window/Host_Messages.h"
#include "Platform/MemoryManager.h"

// Supplies the builtins for events, debug output, the collector, game speed, alarms, window
// handles and the clipboard, and fixes the registration order of this area. The event and alarm
// bodies narrow the calling object with AsInstance, most integers are read with Int, and the work
// goes to other engine modules. Function_Misc_Init adds the row tables in sequence, leaving some
// out according to the archive header and command line, and Function_Misc_Count applies the same
// conditions. The two function pointers here start as null, and their users test for that before
// calling.
void (*g_AsyncEventQueueMap)(int kind, int map) = nullptr;
// ResourceCounts calls this for the kinds that are not data structures; while it is null those
// kinds report 0.
bool (*g_DebugResourceStats)(const char* kind, int* count, int* maxIndex, int* allocated) = nullptr;

namespace {

#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// Kind 7 holds the other events; user event n is its sub-kind n + 10.
constexpr int kOtherEvents = 7;
constexpr int kUserEventBase = 10;

// Gives null both for a null object and for one that is not an instance, such as a struct. Each
// caller then decides whether that is an error, a reason to do nothing, or a null to pass on.
CInstance* AsInstance(KvObjectBase* o) {
  return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}
// A missing integer argument counts as 0.
int32_t Int(RValue* args, int argc, int i) { return i < argc ? Arg_GetInt32(args, i) : 0; }

// ---- events ------------------------------------------------------------------------------
BUILTIN(F_EventInherited) { Event_PerformInherited(self, other); }
BUILTIN(F_EventUser) { Event_PerformUser(self, other, Int(args, argc, 0)); }
BUILTIN(F_EventPerform) {
  CInstance* i = AsInstance(self);
  // Self has to be an instance, while other may be something else and is then passed on as null.
  if (!i) return Error_Raise("Attempt to dispatch event on non-instance object");
  Instance_PerformEvent(i, AsInstance(other), Int(args, argc, 0), Int(args, argc, 1));
}
BUILTIN(F_EventPerformObject) {
  // Argument 0 is the object whose event runs, followed by event type and number, so
  // event_perform's two arguments are shifted by one here.
  PerformEvent(AsInstance(self), AsInstance(other), Int(args, argc, 0), Int(args, argc, 1), Int(args, argc, 2));
}
BUILTIN(F_EventPerformAsync) {
  if (!g_AsyncEventQueueMap) return Error_Raise("event_perform_async: not available yet");
  g_AsyncEventQueueMap(Int(args, argc, 0), Int(args, argc, 1));
}

// ---- debug output ----------------------------------------------------------------------
void PrintText(const char* text, size_t length) {
  if (length <= 1024) {
    // The text must be null-terminated, because the output relies on %s rather than on length.
    OutputConsoleOutput("%s\n", text);
    return;
  }
  // Subtracting 1 first leaves 1 to 1023 characters for the final call: length 2046 gives one
  // piece and a rest of 1023, length 2047 gives two pieces and a rest of 1.
  size_t pieces = (length - 1) / 1023;
  char piece[1024];
  for (size_t k = 0; k < pieces; ++k) {
    // Takes 1023 characters so that the terminator still fits in the 1024-byte buffer. The pieces
    // are printed without a line break, so the whole text still reads as one line.
    std::memcpy(piece, text + k * 1023, 1023);
    piece[1023] = 0;
    OutputConsoleOutput("%s", piece);
  }
  OutputConsoleOutput("%s\n", text + pieces * 1023);
}

void PrintSubstituted(const char* format, const char* const* texts, int count) {
  char* s = String_SubstitutePlaceholders(format, texts, count);
  PrintText(s, std::strlen(s));
  MemFree(s);
}

BUILTIN(F_ShowDebugMessage) {
  if (argc < 1) return;
  // A string counts as a format only when more arguments follow; on its own it is printed
  // unchanged, so a lone {0} stays visible. When the first value is not a string, further
  // arguments are ignored.
  if (RValue_Kind(&args[0]) == VALUE_STRING && argc > 1) {
    std::vector<const char*> texts;
    for (int i = 1; i < argc; ++i) texts.push_back(Arg_GetString(args, i));
    return PrintSubstituted(RValue_GetCString(&args[0]), texts.data(), argc - 1);
  }
  Debug_PrintValue(&args[0]);
}
BUILTIN(F_ShowDebugMessageExt) {
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) return Error_Raise("string_build_ext :: argument 0 is not a string");
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) return Error_Raise("string_build_ext :: argument 1 is not an array");
  RefDynamicArrayOfRValue* a = args[1].pArray;
  std::vector<const char*> texts;
  // The array pointer is tested in the loop condition, so a null array yields no texts and the
  // format is printed with its placeholders left in place.
  for (int32_t i = 0; a && i < a->m_length; ++i) {
    RValue e = a->m_Array[i];
    texts.push_back(Arg_GetString(&e, 0));
  }
  PrintSubstituted(RValue_GetCString(&args[0]), texts.data(), static_cast<int>(texts.size()));
}

// debug_event's command names, matched on their first n characters.
bool Command(const char* command, const char* name, size_t n) { return std::strncmp(command, name, n) == 0; }

void AddStat(KvObjectBase* s, const char* key, double v) { s->AddReal(key, v); }

// Fills the struct in both modes, and prints the readable listing as well unless silent is set.
void ResourceCounts(KvObjectBase* s, bool silent) {
  static const char* const kKinds[] = {"list",   "map",    "queue",        "grid",       "priority", "stack",
                                       "mpGrid", "buffer", "audioEmitter", "partSystem", "partType"};
  // Kept beyond the loop because the listing at the end prints the same numbers.
  int counts[11] = {};
  using DsCount = int32_t (*)(int32_t* highest, int32_t* count);
  // Indexed in step with the first six names in kKinds, so a change of order in one table needs
  // the same change in the other.
  static const DsCount kDs[6] = {DsList_CountInUse, DsMap_CountInUse,   DsQueue_CountInUse,
                                 DsGrid_CountInUse, DsPriority_CountInUse, DsStack_CountInUse};
  for (int k = 0; k < 11; ++k) {
    // Reset for each kind, so a kind nobody reports on is stored as zeros instead of the previous
    // kind's numbers.
    int count = 0, maxIndex = 0, allocated = 0;
    if (k < 6) {
      int32_t highest = -1, handedOut = 0;
      count = kDs[k](&highest, &handedOut);
      maxIndex = highest;
      allocated = handedOut;
    } else if (g_DebugResourceStats) {
      g_DebugResourceStats(kKinds[k], &count, &maxIndex, &allocated);
    }
    counts[k] = count;
    std::string base = kKinds[k];
    // Each kind yields three keys built from its name: list gives listCount, listMaxIndex and
    // listArrayAllocatedSize.
    AddStat(s, (base + "Count").c_str(), count);
    AddStat(s, (base + "MaxIndex").c_str(), maxIndex);
    AddStat(s, (base + "ArrayAllocatedSize").c_str(), allocated);
  }
  int rooms = Room_Count();
  for (const char* key : {"surfaceCount", "partEmitterCount", "timeSourceCount", "spriteCount", "pathCount", "fontCount",
                          "timelineCount"})
    AddStat(s, key, std::strcmp(key, "timeSourceCount") == 0 ? TimeSources_GetCount() : 0);
  AddStat(s, "roomCount", rooms);
  // Counts deactivated instances too. Without a running room the instanceCount key and the printed
  // line are both left out, rather than shown as 0.
  int instances = g_RunRoom ? g_RunRoom->active.count + g_RunRoom->deactivated.count : 0;
  if (g_RunRoom) AddStat(s, "instanceCount", instances);
  if (silent) return;
  DebugConsoleOutput("Resource Counts\n");
  const char* labels[] = {"DS Lists", "DS Maps", "DS Queues", "DS Grids", "DS Priority", "DS Stacks", "MP Grids", "Buffers"};
  // The labels follow the first eight entries of kKinds. The last three are printed separately
  // below, because other lines come between them.
  for (int k = 0; k < 8; ++k) DebugConsoleOutput("%s: %d\n", labels[k], counts[k]);
  DebugConsoleOutput("Surfaces: %d\n", 0);
  DebugConsoleOutput("Audio Emitters: %d\n", counts[8]);
  DebugConsoleOutput("Particle Systems: %d\n", counts[9]);
  DebugConsoleOutput("Particle Emitters: %d\n", 0);
  DebugConsoleOutput("Particle Types: %d\n", counts[10]);
  DebugConsoleOutput("Time Sources: %d\n", TimeSources_GetCount());
  for (const char* label : {"Sprites", "Paths", "Fonts"}) DebugConsoleOutput("%s: %d\n", label, 0);
  DebugConsoleOutput("Rooms: %d\n", rooms);
  DebugConsoleOutput("Timelines: %d\n", 0);
  if (g_RunRoom) DebugConsoleOutput("Instances: %d\n", instances);
}

BUILTIN(F_DebugEvent) {
  const char* command = argc > 0 ? Arg_GetString(args, 0) : "";
  bool silent = argc > 1 && Arg_GetBool(args, 1);
  KvObjectBase* s = JS_NewStruct();
  // Stored before the command is examined, so a command that is unknown or adds no values returns
  // an empty struct.
  RValue_SetObject(&result, s);
  // Only the first six characters are compared, so DumpMem matches too. In every branch, text
  // after the compared length is ignored.
  if (Command(command, "DumpMemory", 6)) {
    // The lambda captures nothing so that it can convert to a plain function pointer; the struct
    // reaches it through the user argument instead.
    MemoryManager::DumpMemory(
        [](void* user, const char* name, int64_t value) { static_cast<KvObjectBase*>(user)->AddInt64(name, value); }, s,
        silent);
  } else if (Command(command, "CrashNow", 8)) {
    // Ends the process at once, so the script gets no result back.
    std::abort();
  } else if (Command(command, "gg_callback", 11)) {
  } else if (Command(command, "VMTraceOn", 9)) {
    g_VMTrace = true;
  } else if (Command(command, "VMTraceOff", 10)) {
    g_VMTrace = false;
  } else if (Command(command, "VMBadRefsIgnore", 15)) {
    g_VMBadRefsIgnore = true;
  } else if (Command(command, "VMBadRefsCrash", 14)) {
    g_VMBadRefsIgnore = false;
  } else if (Command(command, "MultithreadGCOn", 15)) {
    // Fifteen characters cover the whole On name and reach the first f of Off, which is enough to
    // tell the two commands apart.
    GC_SetThreaded(true);
  } else if (Command(command, "MultithreadGCOff", 15)) {
    GC_SetThreaded(false);
  } else if (Command(command, "OutputDebugOn", 13)) {
    Console_SetDebugStringOutput(true);
  } else if (Command(command, "OutputDebugOff", 14)) {
    Console_SetDebugStringOutput(false);
  } else if (Command(command, "ResourceCounts", 14)) {
    ResourceCounts(s, silent);
  } else if (Command(command, "GetUsedMem", 10)) {
    s->AddInt64("usedMem", Host_ProcessPrivateBytes());
  }
}

// Records of the compiled call stack, innermost first, as "name:line+1" (or the bare name),
// then a real 0 closing the array.
BUILTIN(F_DebugGetCallstack) {
  int limit = argc > 0 ? Arg_GetInt32(args, 0) : 100;
  std::vector<std::string> lines;
  // The limit is tested before each record, so a limit of 0 or less yields no records, just the
  // closing element.
  for (const CallStackFrame* f = g_CallStackHead; f && static_cast<int>(lines.size()) < limit; f = f->previous) {
    std::string line = f->name ? f->name : "";
    // Lines are stored from 0 and shown from 1, so a stored 4 prints as name:5. A negative line
    // means none is known. Widening to 64 bits first keeps the addition from overflowing.
    if (f->line >= 0) line.append(":").append(std::to_string(static_cast<int64_t>(f->line) + 1));
    lines.push_back(line);
  }
  RValue_SetUndefined(&result);
  // One element more than the records, so three frames give length 4; the loop below leaves the
  // last element as it was created.
  RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int32_t>(lines.size()) + 1);
  RValue_InitArray(&result, a);
  for (size_t i = 0; i < lines.size(); ++i) RValue_SetString(&a->m_Array[i], lines[i].c_str());
}

// ---- collector -------------------------------------------------------------------------
BUILTIN(F_GcCollect) { GC_RequestCollection(); }
// Called without an argument, this turns automatic collection off.
BUILTIN(F_GcEnable) { GC_SetAutomatic(argc > 0 && Arg_GetBool(args, 0)); }
BUILTIN(F_GcIsEnabled) { RValue_SetReal(&result, GC_IsAutomatic() ? 1 : 0); }
BUILTIN(F_GcGetStats) {
  // Cleared first, so a field GC_GetStats did not write would read as 0 rather than as stack
  // garbage.
  GCStats st{};
  GC_GetStats(&st);
  KvObjectBase* s = JS_NewStruct();
  RValue_SetObject(&result, s);
  s->AddReal("objects_touched", st.objectsTouched);
  s->AddReal("objects_collected", st.objectsCollected);
  s->AddReal("traversal_time", static_cast<double>(st.traversalTime));
  s->AddReal("collection_time", static_cast<double>(st.collectionTime));
  s->AddReal("gc_frame", st.gcFrame);
  s->AddReal("generation_collected", st.generationCollected);
  s->AddReal("num_generations", GC_GENERATIONS);
  RValue counts;
  RValue_InitUnset(&counts);
  RValue_InitArray(&counts, Array_CreateSized(GC_GENERATIONS));
  // One element per generation, indexed by generation number; the array was created with exactly
  // GC_GENERATIONS elements.
  for (int g = 0; g < GC_GENERATIONS; ++g) RValue_SetReal(&counts.pArray->m_Array[g], st.objectsInGeneration[g]);
  s->AddValue("num_objects_in_generation", &counts);
  RValue_FreeAny(&counts);
}
BUILTIN(F_GcTargetFrameTime) { GC_SetTargetFrameTime(argc > 0 ? Arg_GetInt64(args, 0) : 0); }
BUILTIN(F_GcGetTargetFrameTime) { RValue_SetInt64(&result, GC_GetTargetFrameTime()); }

// ---- game speed and alarms ---------------------------------------------------------------
BUILTIN(F_GameGetSpeed) {
  // The timer's own rate: at 0 frames run unpaced and there is no speed to read, though
  // FrameTimer_GetFPS then gives the measured rate.
  int kind = Int(args, argc, 0);
  if (g_FrameTimer.fps <= 0) return RValue_SetReal(&result, 0);
  double fps = FrameTimer_GetFPS();
  // Kind 0 returns frames per second and other kinds return microseconds per frame: 60 frames per
  // second gives about 16666.67.
  RValue_SetReal(&result, kind == 0 ? fps : 1000000.0 / fps);
}
BUILTIN(F_GameSetSpeed) {
  double value = argc > 0 ? Arg_GetReal(args, 0) : 0;
  int kind = Int(args, argc, 1);
  if (value < 0) return Error_Raise("game_set_speed() - game time can't run backwards");
  // Handled before the kinds because the microsecond form below would divide by zero; 0 means
  // unpaced in either unit.
  if (value == 0) return FrameTimer_SetFPS(0);
  // For kind 1 the value is microseconds per frame, so 20000 sets 50 frames per second. Other
  // kinds change nothing.
  if (kind == 0) FrameTimer_SetFPS(value);
  else if (kind == 1) FrameTimer_SetFPS(1000000.0 / value);
}
// ---- window, device, overlay, clipboard ----------------------------------------------------
BUILTIN(F_WindowHandle) { RValue_SetPtr(&result, GR_Display().window); }
BUILTIN(F_WindowDevice) { RValue_SetPtr(&result, GR_D3D_Device()); }
BUILTIN(F_ShowDebugOverlay) {
  const uint32_t flags = Runner_DebugFlags();
  // Changes the overlay bit alone and writes the other debug flags back as they were read; a
  // missing argument counts as false.
  Runner_SetDebugFlags(argc > 0 && Arg_GetBool(args, 0) ? flags | kDebugFlagOverlay : flags & ~kDebugFlagOverlay);
}
BUILTIN(F_ClipboardHasText) { RValue_SetReal(&result, Host_Messages_HasClipboardText() ? 1 : 0); }
BUILTIN(F_ClipboardSetText) { Host_Messages_SetClipboardText(argc > 0 ? Arg_GetString(args, 0) : ""); }
BUILTIN(F_ClipboardGetText) { RValue_SetString(&result, Host_Messages_GetClipboardText().c_str()); }

BUILTIN(F_AlarmGet) {
  CInstance* i = AsInstance(self);
  int n = Int(args, argc, 0);
  // An index outside the alarm range, or a self that is not an instance, reads as -1 without
  // raising an error.
  RValue_SetReal(&result, i && n >= 0 && n < CInstance::kAlarmCount ? i->GetAlarm(n) : -1);
}
BUILTIN(F_AlarmSet) {
  CInstance* i = AsInstance(self);
  int n = Int(args, argc, 0);
  int value = Int(args, argc, 1);
  // A bad index or a self that is not an instance is silently ignored, in line with the -1 that
  // alarm_get returns.
  if (i && n >= 0 && n < CInstance::kAlarmCount) i->SetAlarm(n, value);
}

#undef BUILTIN

// Supplies code for part of the rows below. The other names are looked up in the date and variable
// lists, and a name found in none of the three registers with the not-available body.
const BuiltinBody kMiscBodies[] = {
    {"event_inherited", F_EventInherited},
    {"event_perform", F_EventPerform},
    {"event_perform_async", F_EventPerformAsync},
    {"event_user", F_EventUser},
    {"event_perform_object", F_EventPerformObject},
    {"show_debug_message", F_ShowDebugMessage},
    {"show_debug_message_ext", F_ShowDebugMessageExt},
    {"debug_event", F_DebugEvent},
    {"debug_get_callstack", F_DebugGetCallstack},
    {"gif_open", F_GifOpen},
    {"gif_add_surface", F_GifAddSurface},
    {"gif_save", F_GifSave},
    {"gif_save_buffer", F_GifSaveBuffer},
    {"window_handle", F_WindowHandle},
    {"window_device", F_WindowDevice},
    {"show_debug_overlay", F_ShowDebugOverlay},
    {"clipboard_has_text", F_ClipboardHasText},
    {"clipboard_set_text", F_ClipboardSetText},
    {"clipboard_get_text", F_ClipboardGetText},
    {"alarm_set", F_AlarmSet},
    {"alarm_get", F_AlarmGet},
    {"gc_collect", F_GcCollect},
    {"gc_enable", F_GcEnable},
    {"gc_is_enabled", F_GcIsEnabled},
    {"gc_get_stats", F_GcGetStats},
    {"gc_target_frame_time", F_GcTargetFrameTime},
    {"gc_get_target_frame_time", F_GcGetTargetFrameTime},
    {"game_set_speed", F_GameSetSpeed},
    {"game_get_speed", F_GameGetSpeed},
};

// The rows are divided into tables at the points where a group can be left out. Order inside a
// table and between tables both count, since each row is appended as it is met.
const BuiltinRow kEventRows[] = {
    {"event_inherited", 0}, {"event_perform", 2}, {"event_perform_async", 2}, {"event_user", 1},
    {"event_perform_object", 3},
};
const BuiltinRow kExternalRows[] = {{"external_define", -1}, {"external_call", -1}, {"external_free", 1}};
const BuiltinRow kDebugRows[] = {
    {"window_handle", 0}, {"window_device", 0}, {"show_debug_message", -1}, {"show_debug_message_ext", 2},
    {"show_debug_overlay", 1}, {"debug_event", -1}, {"debug_get_callstack", 0},
};
const BuiltinRow kGifRows[] = {{"gif_add_surface", 3}, {"gif_save", 2}, {"gif_save_buffer", 1}, {"gif_open", -1}};
const BuiltinRow kAlarmAndVariableRows[] = {
    {"alarm_set", 2}, {"alarm_get", 1},
    {"variable_global_exists", 1}, {"variable_global_get", 1}, {"variable_global_set", 2},
    {"variable_instance_exists", 2}, {"variable_instance_get", 2}, {"variable_instance_set", 3},
    {"variable_instance_get_names", 1}, {"variable_instance_names_count", 1}, {"variable_struct_exists", 2},
    {"variable_struct_get", 2}, {"variable_struct_set", 3}, {"variable_struct_set_pre", 3},
    {"variable_struct_set_post", 3}, {"variable_struct_get_names", 1}, {"variable_struct_names_count", 1},
    {"variable_struct_remove", 2}, {"variable_clone", -1}, {"variable_get_hash", 1}, {"struct_exists", 2},
    {"struct_get", 2}, {"struct_get_from_hash", 2}, {"struct_set", 3}, {"struct_set_from_hash", 3},
    {"struct_get_names", 1}, {"struct_names_count", 1}, {"struct_remove", 2}, {"struct_foreach", 2},
    {"static_get", 1}, {"static_set", 2},
    {"gc_collect", 0}, {"gc_enable", 1}, {"gc_is_enabled", 0}, {"gc_get_stats", 0},
};
// Kept apart from the other collector rows because only the newer mode has them; they are added
// directly after that table, so the collector names stay together.
const BuiltinRow kGcNewerRows[] = {{"gc_target_frame_time", 1}, {"gc_get_target_frame_time", 1}};
const BuiltinRow kClipboardRows[] = {{"clipboard_has_text", 0}, {"clipboard_set_text", 1}, {"clipboard_get_text", 0}};
const BuiltinRow kDateRows[] = {
    {"date_current_datetime", 0}, {"date_create_datetime", 6}, {"date_valid_datetime", 6}, {"date_inc_year", 2},
    {"date_inc_month", 2}, {"date_inc_week", 2}, {"date_inc_day", 2}, {"date_inc_hour", 2}, {"date_inc_minute", 2},
    {"date_inc_second", 2}, {"date_get_year", 1}, {"date_get_month", 1}, {"date_get_day", 1}, {"date_get_hour", 1},
    {"date_get_minute", 1}, {"date_get_second", 1}, {"date_get_weekday", 1}, {"date_get_day_of_year", 1},
    {"date_get_hour_of_year", 1}, {"date_get_minute_of_year", 1}, {"date_get_second_of_year", 1},
    {"date_get_week", 1}, {"date_year_span", 2}, {"date_month_span", 2}, {"date_week_span", 2},
    {"date_day_span", 2}, {"date_hour_span", 2}, {"date_minute_span", 2}, {"date_second_span", 2},
    {"date_compare_datetime", 2}, {"date_compare_date", 2}, {"date_compare_time", 2}, {"date_date_of", 1},
    {"date_time_of", 1}, {"date_datetime_string", 1}, {"date_date_string", 1}, {"date_time_string", 1},
    {"date_days_in_month", 1}, {"date_days_in_year", 1}, {"date_leap_year", 1}, {"date_is_today", 1},
    {"date_set_timezone", 1}, {"date_get_timezone", 0},
};
const BuiltinRow kSpeedAndExtensionRows[] = {
    {"game_set_speed", 2}, {"game_get_speed", 2}, {"extension_exists", 1}, {"extension_get_version", 1},
    {"extension_get_options", 1}, {"extension_get_option_count", 1}, {"extension_get_option_names", 1},
    {"extension_get_option_value", 2},
};

// Takes the array by reference so that the compiler deduces its length; a plain pointer is refused
// at build time instead of giving a wrong count.
template <size_t N>
constexpr size_t Count(const BuiltinRow (&)[N]) {
  return N;
}

}  // namespace

// Has to mirror Function_Misc_Init: a table added there but not here, or under another condition,
// makes the count differ from the rows registered. The modes come in as parameters, so it can be
// asked without touching the global state.
int Function_Misc_Count(bool newerMode, bool steam) {
  size_t n = Count(kEventRows) + Count(kDebugRows) + Count(kAlarmAndVariableRows) + Count(kClipboardRows) +
             Count(kDateRows) + Count(kSpeedAndExtensionRows);
  if (!steam) n += Count(kExternalRows);
  if (newerMode) n += Count(kGifRows) + Count(kGcNewerRows);
  return static_cast<int>(n);
}

void Function_Misc_Init() {
  // The archive header and the command line must be filled in before this runs, because they
  // decide which tables are added.
  bool newer = g_Archive.header.secondGeneration;
  bool steam = g_CommandLine.steam;
  // The list's storage lasts as long as this variable, so the lambda below may hold it by
  // reference but must not be kept beyond this function.
  const std::initializer_list<BuiltinBodies> bodies = {BodiesOf(kMiscBodies), Function_DateBodies(),
                                                       Function_VariableBodies()};
  auto add = [&](const BuiltinRow* rows, size_t n) { Function_AddRows(rows, n, bodies); };
  // These calls fix the area's order; moving one shifts the position of every row after it, even
  // though lookup by name would still work.
  add(kEventRows, Count(kEventRows));
  if (!steam) add(kExternalRows, Count(kExternalRows));
  add(kDebugRows, Count(kDebugRows));
  if (newer) add(kGifRows, Count(kGifRows));
  add(kAlarmAndVariableRows, Count(kAlarmAndVariableRows));
  if (newer) add(kGcNewerRows, Count(kGcNewerRows));
  add(kClipboardRows, Count(kClipboardRows));
  add(kDateRows, Count(kDateRows));
  add(kSpeedAndExtensionRows, Count(kSpeedAndExtensionRows));
}

// Finds the object whose event is running from g_CurrentEvent and runs the same event type and
// number on its parent, with self and other unchanged. It therefore depends on g_CurrentEvent
// describing the calling event.
void Event_PerformInherited(KvObjectBase* self, KvObjectBase* other) {
  CObject* current = Object_FindByIndex(g_CurrentEvent.object);
  if (!current) return Error_Raise("Attempt to dispatch event on non-instance object");
  PerformEvent(AsInstance(self), AsInstance(other), current->parent, g_CurrentEvent.type, g_CurrentEvent.number);
}

// Turns user event n into the engine's other-event numbering, so n = 3 runs sub-kind 13. A self
// that is not an instance raises an error first.
void Event_PerformUser(KvObjectBase* self, KvObjectBase* other, int n) {
  CInstance* i = AsInstance(self);
  if (!i) return Error_Raise("Attempt to dispatch event on non-instance object");
  // Not range-checked: a sub-kind without a handler runs nothing.
  Instance_PerformEvent(i, AsInstance(other), kOtherEvents, n + kUserEventBase);
}

// Strings go straight to PrintText without an intermediate buffer; other kinds are first written
// as text into a TextBuffer, which is freed after printing.
void Debug_PrintValue(const RValue* value) {
  if (RValue_Kind(value) == VALUE_STRING) {
    const char* t = RValue_GetCString(value);
    return PrintText(t, std::strlen(t));
  }
  TextBuffer tb{};
  TextBuffer_AppendValue(&tb, value);
  // The buffer starts with no text, so a value that appends nothing may leave the pointer null;
  // empty text then goes to the %s output instead.
  PrintText(tb.text ? tb.text : "", tb.length);
  TextBuffer_Free(&tb);
}
