// Gesture touches and lists: settings, touch tracking, recogniser walk, instance collection,
// event posting and dispatch, and the layer installed behind the frame's gesture step.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Files/Function/Function_Varn.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_GestureLayer.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

// Owns the touches, recognisers and pending events, and supplies the phases that a gesture step
// runs over them. Button states become touches with sample rings, the recogniser walk posts
// events, and dispatch runs them on instances while event_data names the current map. Touches and
// recognisers that end are marked first and deleted later, so other phases can still look at them.
// Finished recognisers must be deleted before the next walk, and events cleared before the next
// dispatch, or they would be handled twice.
GestureSettings g_GestureSettings;

namespace {

struct GestureEvent {
  int type;
  int32_t map;
  std::vector<int32_t> instances;
};

std::vector<GestureTouch*> s_touches;
std::vector<CGesture*> s_recognisers;
std::vector<GestureEvent> s_pending;
std::vector<CGesture*> s_finished;
int32_t s_nextTouchId = 0;
int32_t s_nextGestureId = 0;
int32_t s_eventData = -1;
float s_dpiX = 96, s_dpiY = 96;

void ReadDpi() {
  s_dpiX = static_cast<float>(GetDisplayDPIX());
  s_dpiY = static_cast<float>(GetDisplayDPIY());
  // A zero or negative reading would break the divisions by DPI, so it falls back to 96.
  if (!(s_dpiX > 0)) s_dpiX = 96;
  if (!(s_dpiY > 0)) s_dpiY = 96;
}

// Pending events own their maps, and dispatch does not free them, so this is where the maps are
// destroyed. The early return avoids taking the lock when there is nothing to free.
void ClearEvents() {
  if (s_pending.empty()) return;
  std::lock_guard<DsLock> ds(DsMutex());
  for (GestureEvent& e : s_pending)
    if (e.map >= 0) DsMap_DestroySlot(e.map);
  s_pending.clear();
}

void UpdateTouches(int64_t now) {
  ReadDpi();
  std::vector<GestureTouch*> kept;
  for (GestureTouch* t : s_touches) {
    // A released touch stays in the list until the next call, so two-finger end events can still
    // read its device and last position. It goes even if the button is down again; the loop below
    // then makes a new touch with a new id.
    if (t->ended) {
      delete t;
      continue;
    }
    if (IO_MouseButtonDown(1, t->device)) {
      t->AddSample(now, IO_MouseX(t->device), IO_MouseY(t->device));
    } else {
      t->ended = true;
      t->endTime = now;
    }
    kept.push_back(t);
  }
  s_touches.swap(kept);
  for (int device = 0; device < 10; ++device) {
    if (!IO_MouseButtonDown(1, device)) continue;
    bool known = false;
    for (GestureTouch* t : s_touches) known = known || t->device == device;
    if (known) continue;
    auto* t = new GestureTouch();
    t->device = device;
    t->id = s_nextTouchId++;
    t->AddSample(now, IO_MouseX(device), IO_MouseY(device));
    // The first sample is kept apart because the ring eventually overwrites it, and pinch
    // detection measures travel from it.
    t->start = *t->LatestSample();
    s_touches.push_back(t);
  }
}

void UpdateRecognisers(int64_t now) {
  s_finished.clear();
  // Recognisers appended during the walk are reached by it.
  for (size_t i = 0; i < s_recognisers.size(); ++i) {
    CGesture* g = s_recognisers[i];
    g->Update(now);
    g->lastUpdate = now;
    // These pointers also remain in s_recognisers, which is still the owner.
    if (g->state == -1) s_finished.push_back(g);
  }
}

bool HasEvent(CInstance* inst, int sub) {
  CObject* o = inst->object ? inst->object : Object_FindByIndex(inst->objectIndex);
  return o && o->GetEvent(kEventGesture, sub) != nullptr;
}

void DispatchEvents() {
  for (size_t i = 0; i < s_pending.size(); ++i) {
    // A copy, because an event handler may cause more events to be posted and the vector to
    // reallocate. The index loop also reaches events added that way.
    const GestureEvent e = s_pending[i];
    // Instances with a passStamp later than this value are skipped for this event.
    const int64_t stamp = g_StepCounter++;
    s_eventData = e.map;
    const int sub = Gesture_EventSubKind(e.type, false), global = Gesture_EventSubKind(e.type, true);
    for (int32_t id : e.instances) {
      if (id < 0) continue;
      // The ids were collected earlier, so each instance is looked up again and may be gone.
      // HasEvent is checked too, since a drag or pinch list mixes instances that have different
      // events of the gesture.
      CInstance* inst = Instance_FindById(id);
      if (inst && inst->IsLive() && inst->passStamp <= stamp && HasEvent(inst, sub))
        Instance_PerformEvent(inst, inst, kEventGesture, sub);
    }
    for (int index : ObjectLists_Get(kEventGesture, global)) {
      CObject* o = Object_FindByIndex(index);
      if (!o) continue;
      for (InstanceListNode* node = o->instances.First(); node;) {
        // The next node is read first because the event may change the list.
        InstanceListNode* next = node->next;
        CInstance* inst = node->value;
        if (inst->IsLive() && inst->passStamp <= stamp) Instance_PerformEvent(inst, inst, kEventGesture, global);
        node = next;
      }
    }
    s_eventData = -1;
  }
}

// Each recogniser leaves the owning list before it is deleted, so no dangling pointer remains for
// DeviceClaimed or Shutdown.
void DeleteFinished() {
  for (CGesture* g : s_finished) {
    s_recognisers.erase(std::remove(s_recognisers.begin(), s_recognisers.end(), g), s_recognisers.end());
    delete g;
  }
  s_finished.clear();
}

bool DeviceClaimed(int device) {
  for (CGesture* g : s_recognisers)
    if (g->InvolvesDevice(device)) return true;
  return false;
}

void StartUnknown(int device, int64_t now, int x, int y) { s_recognisers.push_back(Gesture_NewUnknown(now, device, x, y)); }

bool Idle() { return s_touches.empty() && s_recognisers.empty() && s_pending.empty() && s_finished.empty(); }

}  // namespace

// For example, type 7 gives 7 for the instance form and 71 for the global form.
int Gesture_EventSubKind(int type, bool global) {
  if (type < 0 || type > 12) return -1;
  return global ? 64 + type : type;
}

void GestureTouch::AddSample(int64_t now, int px, int py) {
  // Must be read before write moves on; it is the sample the velocity is measured against.
  const int before = LatestIndex();
  GestureTouchSample& s = ring[write];
  s.time = now;
  s.x = px;
  s.y = py;
  s.ix = static_cast<float>(px) / Gesture_DpiX();
  s.iy = static_cast<float>(py) / Gesture_DpiY();
  s.vx = s.vy = 0;
  if (before >= 0) {
    const GestureTouchSample& p = ring[before];
    const double dt = static_cast<double>(now - p.time) / 1000000.0;
    // Two samples with the same time keep zero velocity instead of dividing by zero.
    if (dt != 0) {
      s.vx = static_cast<float>((s.ix - p.ix) / dt);
      s.vy = static_cast<float>((s.iy - p.iy) / dt);
    }
  }
  write = (write + 1) % kRing;
  // A full ring drops its oldest sample: after the 64th, write wraps to 0 and meets oldest, which
  // moves to 1. This keeps write equal to oldest only for an empty ring.
  if (write == oldest) oldest = (oldest + 1) % kRing;
}

const GestureTouchSample* GestureTouch::LatestSample() const {
  const int i = LatestIndex();
  return i < 0 ? nullptr : &ring[i];
}

// Ids come from one counter for all kinds, so a tap has a different id from the unknown press it
// came from.
CGesture::CGesture(int k) : id(s_nextGestureId++), kind(k) {}

std::vector<GestureTouch*>& Gesture_Touches() { return s_touches; }
const std::vector<CGesture*>& Gesture_Recognisers() { return s_recognisers; }

GestureTouch* Gesture_FindTouch(int32_t id) {
  for (GestureTouch* t : s_touches)
    if (t->id == id) return t;
  return nullptr;
}

void Gesture_Append(CGesture* recogniser) { s_recognisers.push_back(recogniser); }

// The instance list is copied, so the recogniser may change its own list or be deleted before
// dispatch. The event takes over the map.
void Gesture_Post(int type, int32_t map, const std::vector<int32_t>& instances) {
  s_pending.push_back(GestureEvent{type, map, instances});
}

void Gesture_CollectInstances(int sub, int x, int y, std::vector<int32_t>& list, bool append) {
  if (!append) list.clear();
  int rx = 0, ry = 0;
  GR_Window_MapMouseToRoom(x, y, &rx, &ry);
  const int64_t stamp = g_StepCounter++;
  for (int index : ObjectLists_Get(kEventGesture, sub)) {
    CObject* o = Object_FindByIndex(index);
    if (!o) continue;
    for (InstanceListNode* node = o->instances.First(); node; node = node->next) {
      CInstance* inst = node->value;
      if (!inst->IsLive() || inst->passStamp > stamp) continue;
      if (!inst->CollisionPoint(static_cast<float>(rx), static_cast<float>(ry), true)) continue;
      if (append && std::find(list.begin(), list.end(), inst->id) != list.end()) continue;
      list.push_back(inst->id);
    }
  }
}

// Each axis is scaled by its own DPI before the length is taken. Given pixels per second, it
// yields inches per second, as the flick test uses.
float Gesture_InchDistance(float dx, float dy) {
  const float ix = dx / s_dpiX, iy = dy / s_dpiY;
  return std::sqrt(ix * ix + iy * iy);
}

void Gesture_RoomPosition(int view, float x, float y, int* ox, int* oy) {
  const int wx = static_cast<int>(x), wy = static_cast<int>(y);
  if (view != -1) GR_Window_MapMouseToView(view, wx, wy, ox, oy);
  else GR_Window_MapMouseToRoom(wx, wy, ox, oy);
}

void Gesture_GuiPosition(float x, float y, float* gx, float* gy) { DeviceToGUICoords(x, y, gx, gy); }

float Gesture_DpiX() { return s_dpiX; }
float Gesture_DpiY() { return s_dpiY; }

void Gesture_Install() {
  GestureLayer layer;
  layer.clearEvents = ClearEvents;
  layer.updateTouches = UpdateTouches;
  layer.updateRecognisers = UpdateRecognisers;
  layer.dispatchEvents = DispatchEvents;
  layer.deleteFinished = DeleteFinished;
  layer.deviceClaimed = DeviceClaimed;
  layer.startUnknown = StartUnknown;
  layer.detectPinch = Gesture_DetectPinch;
  layer.detectRotate = Gesture_DetectRotate;
  layer.idle = Idle;
  Gesture_SetLayer(layer);
  // Reads the value at the time of the call, so it is the current event's map during dispatch and
  // -1 otherwise.
  g_InstanceVariableServices.eventData = [] { return static_cast<double>(s_eventData); };
}

// Finished recognisers are also in s_recognisers, so s_finished is only cleared; deleting from
// both would free them twice.
void Gesture_Shutdown() {
  for (CGesture* g : s_recognisers) delete g;
  s_recognisers.clear();
  s_finished.clear();
  for (GestureTouch* t : s_touches) delete t;
  s_touches.clear();
  ClearEvents();
  s_eventData = -1;
}

int Gesture_RecogniserCount() { return static_cast<int>(s_recognisers.size()); }
int Gesture_PendingEventCount() { return static_cast<int>(s_pending.size()); }
