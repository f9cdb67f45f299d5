// The miscellaneous area of the builtin library: events, debug output and commands, the
// collector's controls, game speed, alarms, variables and dates, and the entry points the
// game's compiled code calls for inherited and user events.
#pragma once
#include <cstdint>

class KvObjectBase;
struct RValue;

// Registers the area's builtins in their fixed order ("Misc.."): 110 in the newer archive
// mode without "-steam"; the extension calls only without "-steam", the GIF and two
// collector builtins only in the newer mode.
void Function_Misc_Init();
int Function_Misc_Count(bool newerMode, bool steam);

// event_inherited and event_user for compiled code.
void Event_PerformInherited(KvObjectBase* self, KvObjectBase* other);
void Event_PerformUser(KvObjectBase* self, KvObjectBase* other, int n);

// Prints a value to the output console, long texts in pieces of 1,023 bytes.
void Debug_PrintValue(const RValue* value);

// Filled by the data-structure area: queues a finished asynchronous event of `kind` whose
// async_load is ds_map `map` (fired in the next asynchronous phase, the map destroyed
// after). Null until that area installs it; event_perform_async then reports it missing.
extern void (*g_AsyncEventQueueMap)(int kind, int map);
// Filled by the owners of counted resources for debug_event("ResourceCounts") beside the
// data structures: the live count, highest live index and table size of a kind ("mpGrid",
// "buffer", "audioEmitter", "partSystem", "partType").
// False when the kind has no owner yet (then all three read 0).
extern bool (*g_DebugResourceStats)(const char* kind, int* count, int* maxIndex, int* allocated);
