// InstanceIterator: the walker over the instances a target value names (self, other, every
// instance of the room, the global object, an object with its descendants, an instance id).
#pragma once
#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Runtime.h"
#include "Files/Variable/Variable_Access.h"

class KvObjectBase;
class CInstance;
struct InstanceListNode;

// Instance ids start here; target values below it name objects (or self, other, all,
// global: the TARGET_ values of Variable_Access.h).
constexpr int32_t kInstanceIdBase = 100000;

// Walks the instances of a target. Nothing is filtered for single targets, the room list
// and an object's instance list: deleted or deactivated instances are yielded as they stand
// and callers test the flags. An object target then yields the instances whose object change
// (to the target or a descendant) is still queued, then the queued activation changes, then,
// with include-inactive, the room's deactivated list.
// The lists walked are the live ones: instances added during the walk are reached, and the
// current instance must stay in its list until Next (lists change between event phases).
class InstanceIterator {
 public:
  InstanceIterator() = default;
  InstanceIterator(int32_t target, KvObjectBase* self, KvObjectBase* other, bool includeInactive) {
    Init(target, self, other, includeInactive);
  }
  void Init(int32_t target, KvObjectBase* self, KvObjectBase* other, bool includeInactive);
  // The current candidate (moving on to the next one that passes its phase's filter), or
  // null at the end.
  KvObjectBase* Get();
  void Next();
  // Whether the walk has gone past the object-change queue (into the activation queue or
  // the inactive list): walks that stop at the object-change queue test it.
  bool PastObjectChanges() const { return m_phase >= kActivations; }

 private:
  enum Phase : uint8_t { kDone, kSingle, kRoom, kObjectList, kObjectChanges, kActivations, kInactive };
  bool Accept(const CInstance* inst) const;
  void EnterPhase(Phase phase);

  Phase m_phase = kDone;
  int32_t m_target = 0;
  bool m_includeInactive = false;
  KvObjectBase* m_single = nullptr;
  InstanceListNode* m_node = nullptr;   // object list position
  CInstance* m_inst = nullptr;          // room list position
  size_t m_at = 0;                      // queue position
};

// The instance services' walks (g_InstanceServices), through the iterator: the room's
// active list (false without a room), and an object target with its descendants, stopping
// before the activation queue unless asked. Visitors return false to stop.
bool Instance_WalkRoom(InstanceVisitor visit, void* ctx);
void Instance_WalkObject(int32_t objectIndex, bool includeActivationQueue, InstanceVisitor visit, void* ctx);
