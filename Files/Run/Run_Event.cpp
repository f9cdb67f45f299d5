// Event dispatch and the per-frame event phases that walk the per-event object tables.
#include "Files/Run/Run_Event.h"

#include <algorithm>

#include "Files/Base/Error.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Run/Run_TimeSource.h"
#include "Platform/Timing.h"

int g_EventDepth = 0;

namespace {
// Runs an event with the nesting limit; no gate.
[[gnu::always_inline]] inline void RunEvent(CInstance* inst, CInstance* other, CEvent* ev, int kind, int sub) {
  struct DepthGuard {
    DepthGuard() { ++g_EventDepth; }
    ~DepthGuard() { --g_EventDepth; }
  } depth;
  if (g_EventDepth > kMaxEventDepth) {
    Error_Raise("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    return;
  }
  struct EventGuard {
    CurrentEvent saved = g_CurrentEvent;
    ~EventGuard() { g_CurrentEvent = saved; }
  } restore;
  g_CurrentEvent = CurrentEvent{ev->owner, kind, sub};
  ev->Execute(inst, other);
}

void RunWithDepth(CInstance* inst, CInstance* other, int objectIndex, int kind, int sub) {
  CObject* o = Object_FindByIndex(objectIndex);
  if (!o) return;
  CEvent* ev = o->GetEvent(kind, sub);
  if (!ev) return;
  RunEvent(inst, other, ev, kind, sub);
}

// Whether an event of this kind may run on the instance now (pending room changes, errors).
bool GateOpen(CInstance* inst, int kind) {
  if (!g_RunRoom) return false;
  if (kind == kEventCleanUp) return !(g_Error.occurred && g_RoomChange == kRoomChangeEndAfterError);
  if (g_RoomChange == kRoomChangeNone) return true;
  bool persistent = (inst->flags & kInstPersistent) || g_RunRoom->persistent;
  bool allowedKind = kind == kEventCreate || kind == kEventDestroy || kind == kEventAlarm || kind == kEventOther ||
                     kind == kEventPreCreate;
  return persistent && allowedKind;
}

// The common walk: objects of the (kind, sub) table, each object's own instances in order,
// skipping instances that are not live or were made after the walk began.
template <typename Fn>
void WalkTable(int kind, int sub, Fn&& fn) {
  const int64_t s = g_StepCounter++;
  const std::vector<int>& table = ObjectLists_Get(kind, sub);
  for (size_t t = 0; t < table.size(); ++t) {
    CObject* o = Object_FindByIndex(table[t]);
    if (!o) continue;
    CEvent* ev = o->GetEvent(kind, sub);
    if (!ev) continue;
    // Instances an event adds join the list's end and are skipped by their pass stamp;
    // lists change only between event passes otherwise.
    for (InstanceListNode* node = o->instances.First(); node;) {
      InstanceListNode* next = node->next;
      CInstance* inst = node->value;
      if (inst->IsLive() && !Instance_MadeAfter(inst, s)) fn(inst, ev);
      node = next;
    }
  }
}

// PerformEvent for an instance whose object's event is already known.
void PerformFound(CInstance* inst, CEvent* ev, int kind, int sub) {
  if (GateOpen(inst, kind)) RunEvent(inst, inst, ev, kind, sub);
}
}  // namespace

void PerformEvent(CInstance* inst, CInstance* other, int objectIndex, int kind, int sub) {
  if (!inst || inst->ObjectKind() != CInstance::kObjectKind) {
    Error_Raise("Attempt to dispatch event on non-instance object");
    return;
  }
  if (!GateOpen(inst, kind)) return;
  RunWithDepth(inst, other, objectIndex, kind, sub);
}

void Instance_PerformEvent(CInstance* inst, CInstance* other, int kind, int sub) {
  if (!inst) return;
  // Script exceptions are reported by the code layer's executor before they reach here.
  PerformEvent(inst, other, inst->objectIndex, kind, sub);
}

namespace {
// PerformEvent for an instance a room made, with the kind fixed (its table key is then known
// before the run).
template <int kKind>
[[gnu::always_inline]] inline void PerformMadeInstanceEvent(CInstance* inst) {
  if (!GateOpen(inst, kKind)) return;   // (a record made as an instance keeps the instance kind)
  static_assert(kKind == kEventPreCreate || kKind == kEventCreate);
  if (CObject* o = Object_FindByIndex(inst->objectIndex))
    if (CEvent* ev = kKind == kEventPreCreate ? o->preCreateEvent : o->createEvent) RunEvent(inst, inst, ev, kKind, 0);
}
}  // namespace

// A room starts thousands of instances: each event is looked up and run here, without the
// calls PerformEvent passes through.
void Instance_PerformCreationEvents(CInstance* inst) {
  PerformMadeInstanceEvent<kEventPreCreate>(inst);
  if (inst->preCreateCode) Event_ExecuteCode(inst, inst, inst->preCreateCode);
  PerformMadeInstanceEvent<kEventCreate>(inst);
  if (inst->creationCode) Event_ExecuteCode(inst, inst, inst->creationCode);
  inst->flags |= kInstCreated;
}

void PerformEventAll(int kind, int sub) {
  if (g_RoomChange != kRoomChangeNone || !g_RunRoom) return;
  // No object has the event: the walk over every instance would run nothing.
  if (ObjectLists_Covers(kind, sub) && ObjectLists_Get(kind, sub).empty()) return;
  for (CInstance* inst = g_RunRoom->active.head; inst;) {
    CInstance* next = inst->nextInRoom;
    if (inst->IsLive()) PerformEvent(inst, inst, inst->objectIndex, kind, sub);
    inst = next;
  }
}

void PerformEvent_Async(CInstance* inst, CInstance* other, int objectIndex, int kind, int sub) {
  RunWithDepth(inst, other, objectIndex, kind, sub);
}

void PerformAsyncEvent(int sub) {
  if (sub < 60 || sub > 80 || sub == 65 || (sub >= 76 && sub <= 79)) return;
  WalkTable(kEventOther, sub, [&](CInstance* inst, CEvent* ev) { RunEvent(inst, inst, ev, kEventOther, sub); });
}

void HandleStepEvents(int sub) {
  ProfileScope profile(kProfileEngine, kProfHandleStep);
  WalkTable(kEventStep, sub, [&](CInstance* inst, CEvent* ev) { PerformFound(inst, ev, kEventStep, sub); });
}

void HandleAlarmEvents() {
  ProfileScope profile(kProfileEngine, kProfHandleAlarm);
  ++g_StepCounter;
  for (int i = 0; i < CInstance::kAlarmCount; ++i) {
    WalkTable(kEventAlarm, i, [&](CInstance* inst, CEvent* ev) {
      if (inst->alarms[i] >= 0) {
        --inst->alarms[i];
        if (inst->alarms[i] == 0) PerformFound(inst, ev, kEventAlarm, i);
      }
    });
  }
}

void TickTimeSources() {
  // Game time moves by the frame's delta time (the time between the last two frame bodies).
  TimeSources_Tick(static_cast<uint64_t>(std::max<int64_t>(0, g_FrameStats.bodyDelta)));
}

void HandleOtherEvents() {
  ProfileScope profile(kProfileEngine, kProfHandleOther);
  if (!g_RunRoom) return;
  const float w = static_cast<float>(g_RunRoom->width), h = static_cast<float>(g_RunRoom->height);
  auto hasShape = [](CInstance* inst) {
    SpriteShape sp;
    return Instance_GetSpriteShape(inst->spriteIndex, &sp) || Instance_GetSpriteShape(inst->maskIndex, &sp);
  };
  WalkTable(kEventOther, kOtherOutsideRoom, [&](CInstance* inst, CEvent* ev) {
    bool inside;
    if (hasShape(inst)) {
      const BBox& b = inst->GetBBox();
      inside = b.right >= 0 && b.left <= w && b.bottom >= 0 && b.top <= h;
    } else {
      inside = inst->x >= 0 && inst->x <= w && inst->y >= 0 && inst->y <= h;
    }
    if (inside) {
      inst->flags &= ~kInstOutsideRoom;
    } else {
      if (!(inst->flags & kInstOutsideRoom)) PerformFound(inst, ev, kEventOther, kOtherOutsideRoom);
      inst->flags |= kInstOutsideRoom;
    }
  });
  WalkTable(kEventOther, kOtherBoundary, [&](CInstance* inst, CEvent* ev) {
    bool crossing;
    if (hasShape(inst)) {
      const BBox& b = inst->GetBBox();
      crossing = b.left < 0 || b.right > w || b.top < 0 || b.bottom > h;
    } else {
      crossing = inst->x < 0 || inst->x > w || inst->y < 0 || inst->y > h;
    }
    if (crossing) PerformFound(inst, ev, kEventOther, kOtherBoundary);
  });
  // Views come with the camera and layer areas; until then no view is visible.
}

void HandleAsyncHttpEvents() { AsyncRequests_Walk(PerformAsyncEvent); }

void HandleJoystickEvents() {
  // No legacy joysticks are probed on this platform.
}

namespace {
// One dispatch of an input event: the common walk, or just its pass number when no object
// has the event.
template <typename Fn>
void Dispatch(int kind, int sub, Fn&& fn) {
  if (ObjectLists_Get(kind, sub).empty()) {
    ++g_StepCounter;   // every dispatch takes its own pass number
    return;
  }
  WalkTable(kind, sub, fn);
}
void PerformInput(int kind, int sub) {
  Dispatch(kind, sub, [&](CInstance* inst, CEvent* ev) { PerformFound(inst, ev, kind, sub); });
}

// The mouse phase's room position of mouse device 0. Only events change what it is mapped
// from, so taking it before the phase's first event runs or is tested against it gives what
// taking it at the start would; a phase with no mouse event to run never maps it.
int s_mouseX = 0, s_mouseY = 0;
bool s_mouseTaken = false;
// Objects listening for gestures; counted once per run (-1 until then).
int s_gestureListeners = -1;

void TakeMouse() {
  if (s_mouseTaken) return;
  s_mouseTaken = true;
  GR_Window_ViewsMouseGet(0, &s_mouseX, &s_mouseY);
}

// Dispatch for the mouse phase: the position is taken before any of its events runs.
template <typename Fn>
void MouseDispatch(int sub, Fn&& fn) {
  if (!ObjectLists_Get(kEventMouse, sub).empty()) TakeMouse();
  Dispatch(kEventMouse, sub, fn);
}

void MouseEvent_PerformAll(int sub) {
  MouseDispatch(sub, [&](CInstance* inst, CEvent* ev) { PerformFound(inst, ev, kEventMouse, sub); });
}

void MouseEvent_PerformAtMouse(int sub) {
  MouseDispatch(sub, [&](CInstance* inst, CEvent* ev) {
    if (inst->CollisionPoint(static_cast<float>(s_mouseX), static_cast<float>(s_mouseY), true))
      PerformFound(inst, ev, kEventMouse, sub);
  });
}

// Walks the instances of the objects listed for a sub-kind without the event lookup.
template <typename Fn>
void EachListed(int sub, int64_t s, Fn&& fn) {
  for (int index : ObjectLists_Get(kEventMouse, sub)) {
    CObject* o = Object_FindByIndex(index);
    if (!o) continue;
    for (InstanceListNode* node = o->instances.First(); node;) {
      InstanceListNode* next = node->next;
      if (node->value->IsLive()) fn(node->value, s);
      node = next;
    }
  }
}

void MouseEvent_EnterLeave() {
  if (!ObjectLists_Get(kEventMouse, kMouseEnter).empty() || !ObjectLists_Get(kEventMouse, kMouseLeave).empty())
    TakeMouse();
  const float mx = static_cast<float>(s_mouseX), my = static_cast<float>(s_mouseY);
  const int64_t s = g_StepCounter++;
  auto update = [&](CInstance* inst, int64_t stamp) {
    if (inst->passStamp >= stamp) return;
    inst->passStamp = stamp;   // an instance listed for both is updated once
    const uint16_t current = inst->CollisionPoint(mx, my, true) ? 1 : 2;
    inst->mouseOverState = static_cast<uint16_t>((((inst->mouseOverState & 3) ^ current) << 2) | current);
  };
  EachListed(kMouseEnter, s, update);
  EachListed(kMouseLeave, s, update);
  MouseDispatch(kMouseEnter, [](CInstance* inst, CEvent* ev) {
    if ((inst->mouseOverState & 0x5) == 0x5) PerformFound(inst, ev, kEventMouse, kMouseEnter);
  });
  MouseDispatch(kMouseLeave, [](CInstance* inst, CEvent* ev) {
    if ((inst->mouseOverState & 0xA) == 0xA) PerformFound(inst, ev, kEventMouse, kMouseLeave);
  });
}
}  // namespace

void HandleKeyboardEvents() {
  const IOInjectedKeys& injected = IO_InjectedKeys();
  bool anyHeld = injected.held || injected.pressed, anyPressed = injected.pressed, anyReleased = injected.released;
  // Nothing runs before the first key with a state, so a frame with none skips the walk.
  for (int key = IO_AnyKeyFrom(8) ? 8 : 256; key <= 255; ++key) {
    const bool pressed = IO_KeyPressed(key);
    if (IO_KeyDown(key) || pressed) {
      PerformInput(kEventKeyboard, key);
      anyHeld = true;
    }
    if (pressed) {
      PerformInput(kEventKeyPress, key);
      anyPressed = true;
    }
    if (IO_KeyReleased(key)) {
      PerformInput(kEventKeyRelease, key);
      anyReleased = true;
    }
  }
  PerformInput(kEventKeyboard, anyHeld ? 1 : 0);
  PerformInput(kEventKeyPress, anyPressed ? 1 : 0);
  PerformInput(kEventKeyRelease, anyReleased ? 1 : 0);
}

void Gesture_Update() {
  if (g_ArchiveMajorVersion < 2) return;
  if (s_gestureListeners < 0) {
    s_gestureListeners = 0;
    for (int sub = 0; sub <= 76; sub = sub == 12 ? 64 : sub + 1)
      s_gestureListeners += static_cast<int>(ObjectLists_Get(kEventGesture, sub).size());
  }
  if (s_gestureListeners <= 0) return;
  const GestureLayer& g = Gesture_Layer();
  // Most frames have no finger down and nothing left from earlier ones: every step would do
  // nothing, yet the touch step asks the host for the display's DPI each time.
  if (g.idle()) {
    bool anyDown = false;
    for (int device = 0; device < 10 && !anyDown; ++device) anyDown = IO_MouseButtonDown(1, device);
    if (!anyDown) return;
  }
  g.clearEvents();
  const int64_t now = Timing_GetMicroseconds();
  g.updateTouches(now);
  g.updateRecognisers(now);
  g.dispatchEvents();
  g.deleteFinished();
  for (int device = 0; device < 10; ++device)
    if (IO_MouseButtonDown(1, device) && !g.deviceClaimed(device))
      g.startUnknown(device, now, IO_MouseX(device), IO_MouseY(device));
  g.detectPinch(now);
  g.detectRotate(now);
}

void Gesture_ResetListeners() { s_gestureListeners = -1; }

void HandleMouseEvents() {
  ProfileScope profile(kProfileEngine, kProfHandleMouse);
  if (!IO_WindowVisible()) return;
  Gesture_Update();
  s_mouseTaken = false;
  auto heldStep = [] {
    bool any = false;
    for (int button = 1; button <= 3; ++button) {
      if (IO_MouseButtonDown(button, 0) || IO_MouseButtonPressed(button, 0)) {
        MouseEvent_PerformAtMouse(button - 1);
        MouseEvent_PerformAll(button + 49);
        any = true;
      }
    }
    if (!any) MouseEvent_PerformAtMouse(3);
  };
  if (g_ArchiveMajorVersion < 2) heldStep();
  for (int button = 1; button <= 3; ++button) {
    if (!IO_MouseButtonPressed(button, 0)) continue;
    MouseEvent_PerformAtMouse(button + 3);
    MouseEvent_PerformAll(12);
    MouseEvent_PerformAll(button + 52);
  }
  if (g_ArchiveMajorVersion >= 2) heldStep();
  for (int button = 1; button <= 3; ++button) {
    if (!IO_MouseButtonReleased(button, 0)) continue;
    MouseEvent_PerformAtMouse(button + 6);
    MouseEvent_PerformAll(13);
    MouseEvent_PerformAll(button + 55);
  }
  MouseEvent_EnterLeave();
  if (IO_MouseWheelUp(0)) MouseEvent_PerformAll(60);
  if (IO_MouseWheelDown(0)) MouseEvent_PerformAll(61);
}

void HandleDrawEvents() {
  if (!g_RunRoom || ObjectLists_Get(kEventDraw, 0).empty()) return;
  for (CInstance* inst = g_RunRoom->active.head; inst;) {
    CInstance* next = inst->nextInRoom;
    if (inst->IsLive() && (inst->flags & kInstVisible) && inst->object && inst->object->hasDraw)
      PerformEvent(inst, inst, inst->objectIndex, kEventDraw, 0);
    inst = next;
  }
}
