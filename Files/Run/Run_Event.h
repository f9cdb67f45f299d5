// Event records and their dispatch: PerformEvent with its nesting limit and its rule for
// pending room changes, dispatch to all instances, and the per-frame event phases.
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
  kEventCleanUp = 12,
  kEventPreCreate = 14,
};
enum StepSubKind { kStepNormal = 0, kStepBegin = 1, kStepEnd = 2 };
enum OtherSubKind {
  kOtherOutsideRoom = 0, kOtherBoundary = 1, kOtherGameStart = 2, kOtherGameEnd = 3,
  kOtherRoomStart = 4, kOtherRoomEnd = 5, kOtherAnimationEnd = 7, kOtherEndOfPath = 8,
};

// Engine-side handlers (built-in objects, tools, tests) run as plain functions.
using EventNativeFn = void (*)(CInstance* self, CInstance* other);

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

// The event being performed (event_object, event_type, event_number).
struct CurrentEvent {
  int object = -1;
  int type = -1;
  int number = -1;
};
extern CurrentEvent g_CurrentEvent;
extern int g_EventDepth;
constexpr int kMaxEventDepth = 32;

void PerformEvent(CInstance* inst, CInstance* other, int objectIndex, int kind, int subKind);
void Instance_PerformEvent(CInstance* inst, CInstance* other, int kind, int subKind);
void PerformEventAll(int kind, int subKind);
void PerformEvent_Async(CInstance* inst, CInstance* other, int objectIndex, int kind, int subKind);
void PerformAsyncEvent(int subKind);

// Frame phases.
void HandleStepEvents(int subKind);
void HandleAlarmEvents();
void HandleTimelines();
void TickTimeSources();
void HandleOtherEvents();
void HandleAsyncHttpEvents();
void HandleJoystickEvents();
void HandleKeyboardEvents();
void HandleMouseEvents();
void HandleCollisionEvents();
// The draw pass's share of events: Draw (kind 8) on visible instances of the running room.
void HandleDrawEvents();

// Step counter: advanced at the start of every phase that walks instances.
extern int64_t g_StepCounter;
