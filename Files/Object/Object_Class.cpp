// Object table, inheritance of event tables along the parent chain, instance lists.
#include "Files/Object/Object_Class.h"

#include <algorithm>
#include <cstdio>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"

namespace {
std::vector<CObject*> s_objects;
}  // namespace

void CObject::SetEvent(int kind, int sub, CEvent* ev) {
  uint64_t key = Key(kind, sub);
  auto it = ownEvents.find(key);
  if (it != ownEvents.end()) delete it->second;
  ev->owner = index;
  ownEvents[key] = ev;
  events[key] = ev;
  UpdateEventFlags();
}

void CObject::UpdateEventFlags() {
  hasAnimationEnd = GetEvent(kEventOther, kOtherAnimationEnd) != nullptr;
  hasDraw = GetEvent(kEventDraw, 0) != nullptr;
}

bool CObject::IsChildOf(int ancestorIndex) const {
  int guard = 0;
  for (int p = parent; p >= 0 && guard < 10000; ++guard) {
    if (p == ancestorIndex) return true;
    CObject* o = Object_FindByIndex(p);
    if (!o) break;
    p = o->parent;
  }
  return false;
}

void CObject::AddInstance(CInstance* inst) {
  instances.Add(inst, &inst->objectNodes);
  recursive.Add(inst, &inst->objectNodes);
  int guard = 0;
  for (int p = parent; p >= 0 && guard < 10000; ++guard) {
    CObject* o = Object_FindByIndex(p);
    if (!o) break;
    o->recursive.Add(inst, &inst->objectNodes);
    p = o->parent;
  }
}

void CObject::RemoveInstance(CInstance* inst) {
  instances.Remove(&inst->objectNodes);
  recursive.Remove(&inst->objectNodes);
  int guard = 0;
  for (int p = parent; p >= 0 && guard < 10000; ++guard) {
    CObject* o = Object_FindByIndex(p);
    if (!o) break;
    o->recursive.Remove(&inst->objectNodes);
    p = o->parent;
  }
}

CObject* Object_FindByIndex(int index) {
  if (index < 0 || static_cast<size_t>(index) >= s_objects.size()) return nullptr;
  return s_objects[static_cast<size_t>(index)];
}

int Object_Count() { return static_cast<int>(s_objects.size()); }

bool Object_Add(CObject* object) {
  if (!object || object->index < 0) return false;
  size_t i = static_cast<size_t>(object->index);
  if (i >= s_objects.size()) s_objects.resize(i + 1, nullptr);
  if (s_objects[i]) return false;
  s_objects[i] = object;
  return true;
}

void Object_InheritEvents() {
  for (CObject* o : s_objects) {
    if (!o) continue;
    o->events = o->ownEvents;
    // Walk up the chain; the nearest definition wins. A cycle stops the walk.
    std::vector<int> seen{o->index};
    for (int p = o->parent; p >= 0;) {
      if (std::find(seen.begin(), seen.end(), p) != seen.end()) {
        DebugConsoleOutput("Object %s has a parent cycle\n", o->name.c_str());
        break;
      }
      seen.push_back(p);
      CObject* a = Object_FindByIndex(p);
      if (!a) break;
      for (auto& [key, ev] : a->ownEvents) o->events.emplace(key, ev);
      p = a->parent;
    }
  }
  // A collision handler against an object also serves that object's descendants, unless a
  // handler for the descendant itself is present; the nearest ancestor's handler is taken.
  for (CObject* o : s_objects) {
    if (!o) continue;
    for (CObject* d : s_objects) {
      if (!d || o->events.count(CObject::Key(kEventCollision, d->index))) continue;
      int guard = 0;
      for (int p = d->parent; p >= 0 && guard < 10000; ++guard) {
        if (CEvent* ev = o->GetEvent(kEventCollision, p)) {
          o->events.emplace(CObject::Key(kEventCollision, d->index), ev);
          break;
        }
        CObject* a = Object_FindByIndex(p);
        if (!a) break;
        p = a->parent;
      }
    }
    o->UpdateEventFlags();
  }
}

const char* Object_GetName(int index) {
  CObject* o = Object_FindByIndex(index);
  return o ? o->name.c_str() : "<undefined>";
}

bool Object_Prepare() {
  int n = 0;
  for (CObject* o : s_objects) n += o ? 1 : 0;
  OutputConsoleOutput("Preparing %d objects:\n", n);
  return true;
}

void Object_ClearAllInstanceLists() {
  for (CObject* o : s_objects) {
    if (!o) continue;
    o->instances.Clear();
    o->recursive.Clear();
  }
}

void Object_FreeAll() {
  for (CObject* o : s_objects) {
    if (!o) continue;
    for (auto& [key, ev] : o->ownEvents) delete ev;
    delete o;
  }
  s_objects.clear();
}
