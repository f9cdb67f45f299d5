// Event records: the event kinds and sub-kinds, the engine-side handler type and CEvent,
// which runs a compiled handler through the code executor the code layer installs.
#pragma once
#include <cstdint>

class CInstance;
class CCode;
class KvObjectBase;

enum EventKind {
  kEventCreate = 0,
  kEventDestroy = 1,
  kEventAlarm = 2,
  kEventStep = 3,
  kEventCollision = 4,
  kEventKeyboard = 5,
  kEventMouse = 6,
  kEventOther = 7,
  kEventDraw = 8,
  kEventKeyPress = 9,
  kEventKeyRelease = 10,
  kEventGesture = 13,
  kEventCleanUp = 12,
  kEventPreCreate = 14,
};
enum StepSubKind { kStepNormal = 0, kStepBegin = 1, kStepEnd = 2 };
enum MouseSubKind { kMouseEnter = 10, kMouseLeave = 11 };
enum OtherSubKind {
  kOtherOutsideRoom = 0, kOtherBoundary = 1, kOtherGameStart = 2, kOtherGameEnd = 3,
  kOtherRoomStart = 4, kOtherRoomEnd = 5, kOtherAnimationEnd = 7, kOtherEndOfPath = 8,
};

// Engine-side handlers (built-in objects, tools, tests) run as plain functions.
using EventNativeFn = void (*)(CInstance* self, CInstance* other);

// The event being performed (event_object, event_type, event_number); camera scripts set
// the object to their camera's id while they run.
struct CurrentEvent {
  int object = -1;
  int type = -1;
  int number = -1;
};
extern CurrentEvent g_CurrentEvent;

struct CEvent {
  CCode* code = nullptr;           // compiled handler
  EventNativeFn native = nullptr;  // or an engine-side handler
  int owner = -1;                  // object that defined it
  bool Execute(CInstance* self, CInstance* other);
};

// Runs compiled code as an event handler; installed by the code layer at start-up.
using CodeExecuteHook = bool (*)(KvObjectBase* self, KvObjectBase* other, CCode* code);
void Event_SetCodeExecutor(CodeExecuteHook hook);
bool Event_ExecuteCode(KvObjectBase* self, KvObjectBase* other, CCode* code);

// Runs an event of an instance's object for it as the frame loop does (nesting limit, pending
// room changes); defined with the loop's events (Run_Event.cpp). Rooms run Clean Up with it.
void Instance_PerformEvent(CInstance* inst, CInstance* other, int kind, int subKind);
