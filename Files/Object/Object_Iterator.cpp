// InstanceIterator: phases over self/other, the room list, object lists and the change queues.
#include "Files/Object/Object_Iterator.h"

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_Global.h"

// Turns a target value into a walk over instances, held as a phase plus one position: a single
// object, a node, a room link or a queue index. Init picks the first phase, or leaves the walk
// done when there is no room, no such object or no such instance. Get settles on the next
// acceptable candidate, entering later phases as earlier ones run out, and Next steps past it. An
// object target goes through its recursive list, the object-change queue, the activation queue and
// then the inactive list.
void InstanceIterator::Init(int32_t target, KvObjectBase* self, KvObjectBase* other, bool includeInactive) {
  m_target = target;
  m_includeInactive = includeInactive;
  m_single = nullptr;
  m_node = nullptr;
  m_inst = nullptr;
  m_at = 0;
  m_phase = kDone;
  switch (target) {
    case TARGET_SELF: m_single = self; break;
    case TARGET_OTHER: m_single = other; break;
    case TARGET_GLOBAL: m_single = Variable_Global_Object(); break;
    case TARGET_ALL:
      if (g_RunRoom) {
        m_inst = g_RunRoom->active.head;
        m_phase = kRoom;
      }
      return;
    default:
      if (target >= kInstanceIdBase) {
        m_single = Instance_FindById(target);
      } else if (target >= 0 && Object_FindByIndex(target)) {
        EnterPhase(kObjectList);
        return;
      }
      break;
  }
  if (m_single) m_phase = kSingle;
}

void InstanceIterator::EnterPhase(Phase phase) {
  m_phase = phase;
  m_at = 0;
  switch (phase) {
    case kObjectList: {
      CObject* o = Object_FindByIndex(m_target);
      m_node = o ? o->recursive.First() : nullptr;
      break;
    }
    case kInactive:
      // Without include-inactive, or with no room, the walk ends here; this overrides the phase
      // stored above.
      if (!m_includeInactive || !g_RunRoom) {
        m_phase = kDone;
        return;
      }
      m_inst = g_RunRoom->deactivated.head;
      break;
    default: break;
  }
}

// Whether an instance found in a queue or the inactive list belongs to the target object.
bool InstanceIterator::Accept(const CInstance* inst) const {
  const CObject* o = inst->object;
  return o && (o->index == m_target || o->IsChildOf(m_target));
}

KvObjectBase* InstanceIterator::Get() {
  for (;;) {
    switch (m_phase) {
      case kDone: return nullptr;
      case kSingle: return m_single;
      case kRoom: return m_inst;
      case kObjectList:
        if (m_node) return m_node->value;
        EnterPhase(kObjectChanges);
        break;
      case kObjectChanges: {
        // The position is an index and the queue is looked up again on each Get, so a queue that
        // grows and reallocates between steps does not upset the walk.
        const auto& q = g_Pending.objectChange;
        while (m_at < q.size() && !Accept(q[m_at])) ++m_at;
        if (m_at < q.size()) return q[m_at];
        EnterPhase(kActivations);
        break;
      }
      case kActivations: {
        const auto& q = g_Pending.activation;
        while (m_at < q.size() && !((q[m_at]->flags & kInstInDeactivatedList) && Accept(q[m_at]))) ++m_at;
        if (m_at < q.size()) return q[m_at];
        EnterPhase(kInactive);
        break;
      }
      case kInactive:
        while (m_inst && !Accept(m_inst)) m_inst = m_inst->nextInRoom;
        if (m_inst) return m_inst;
        m_phase = kDone;
        break;
    }
  }
}

void InstanceIterator::Next() {
  // Get may skip rejected entries or change phase, so it has to settle the position before the
  // step; it also ensures that the pointer advanced below is not null.
  if (!Get()) return;
  switch (m_phase) {
    case kSingle: m_phase = kDone; break;
    case kRoom:
    case kInactive: m_inst = m_inst->nextInRoom; break;
    case kObjectList: m_node = m_node->next; break;
    case kObjectChanges:
    case kActivations: ++m_at; break;
    case kDone: break;
  }
}

bool Instance_WalkRoom(InstanceVisitor visit, void* ctx) {
  if (!g_RunRoom) return false;
  for (InstanceIterator it(TARGET_ALL, nullptr, nullptr, false); KvObjectBase* i = it.Get(); it.Next())
    if (!visit(i, ctx)) break;
  return true;
}

void Instance_WalkObject(int32_t objectIndex, bool includeActivationQueue, InstanceVisitor visit, void* ctx) {
  // An instance id would otherwise walk as a single target.
  if (objectIndex < 0 || objectIndex >= kInstanceIdBase) return;
  for (InstanceIterator it(objectIndex, nullptr, nullptr, false); KvObjectBase* i = it.Get(); it.Next()) {
    // Get has already moved to the candidate's phase, so this test stops before an instance from
    // the activation queue is visited.
    if (!includeActivationQueue && it.PastObjectChanges()) return;
    if (!visit(i, ctx)) return;
  }
}
