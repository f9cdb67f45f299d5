// Object instance lists: append, O(1) unlink through the instance's membership chain, clear.
#include "Files/Object/Object_InstanceList.h"

#include <memory>
#include <vector>

#include "Files/Object/Instance.h"

namespace {
size_t s_heldChains = 0;   // membership chains holding a node
size_t s_roomHeldChains = 0;   // those of instances rooted by room lists

bool RoomHeld(const CInstance* inst) { return inst && (inst->m_flags & KVOBJ_FLAG_HELD); }

#ifndef KV_SANITIZER_BUILD
// A room's start and end take and give back thousands of nodes: they come from blocks kept
// for the process and go back to a free list (linked through `next`), each an O(1) swap.
// When every node is back (a room ended with no instance carried), taking starts over at
// the first block, so a room's nodes lie in the order it takes them whatever order they
// came back in. Sanitizer builds take each node from the heap, so that the sanitizer sees it.
struct NodeStore {
  struct Block {
    std::unique_ptr<InstanceListNode[]> nodes;
    size_t size;
  };
  InstanceListNode* free = nullptr;
  std::vector<Block> blocks;
  // The untaken rest of the current block; blocks after it were not taken since the restart.
  InstanceListNode* bumpAt = nullptr;
  InstanceListNode* bumpEnd = nullptr;
  size_t bumpBlock = 0;
  size_t live = 0;
  size_t nextBlock = 256;

  InstanceListNode* Take() {
    InstanceListNode* node = free;
    if (node) {
      free = node->next;
    } else if (bumpAt != bumpEnd) {
      node = bumpAt++;
      // Nodes a dozen on are fetched for writing: a room's nodes lie cold since its last start.
      __builtin_prefetch(reinterpret_cast<const char*>(node) + 12 * sizeof(InstanceListNode), 1);
    } else {
      node = Bump();
    }
    ++live;
    return node;
  }
  void Give(InstanceListNode* node) {
    node->next = free;
    free = node;
    if (--live == 0) Restart();
  }
  // A list's nodes are already chained through `next`: they join the free list whole.
  void GiveChain(InstanceListNode* first, InstanceListNode* last, size_t count) {
    last->next = free;
    free = first;
    live -= count;
    if (live == 0) Restart();
  }
  void Restart() {
    free = nullptr;
    bumpBlock = 0;
    bumpAt = bumpEnd = nullptr;
    if (!blocks.empty()) Enter(0);
  }
  void Enter(size_t b) {
    bumpBlock = b;
    bumpAt = blocks[b].nodes.get();
    bumpEnd = bumpAt + blocks[b].size;
  }
  // The current block is used up (or there is none yet): the next one, made when missing.
  InstanceListNode* Bump() {
    const size_t b = bumpEnd ? bumpBlock + 1 : 0;
    if (b == blocks.size()) {
      blocks.push_back(Block{std::make_unique<InstanceListNode[]>(nextBlock), nextBlock});
      if (nextBlock < 16384) nextBlock *= 2;
    }
    Enter(b);
    return bumpAt++;
  }
};
// Built before any code runs and never destroyed: it outlives the objects' lists at exit,
// and taking a node reads no guard. Its lines are its own: no other global's writes share them.
union alignas(64) StoreHolder {
  NodeStore store;
  constexpr StoreHolder() : store() {}
  ~StoreHolder() {}
  char pad[128];
};
constinit StoreHolder s_store;
NodeStore& Store() { return s_store.store; }
InstanceListNode* NewNode() { return Store().Take(); }
void FreeNode(InstanceListNode* node) { Store().Give(node); }
void FreeChain(InstanceListNode* first, InstanceListNode* last, size_t count) { Store().GiveChain(first, last, count); }
size_t NodeCount() { return Store().live; }
#else
size_t s_nodeCount = 0;
InstanceListNode* NewNode() {
  ++s_nodeCount;
  return new InstanceListNode();
}
void FreeNode(InstanceListNode* node) {
  --s_nodeCount;
  delete node;
}
void FreeChain(InstanceListNode* first, InstanceListNode*, size_t count) {
  s_nodeCount -= count;
  while (first) {
    InstanceListNode* next = first->next;
    delete first;
    first = next;
  }
}
size_t NodeCount() { return s_nodeCount; }
#endif
}  // namespace

size_t InstanceList_NodeCount() { return NodeCount(); }
size_t InstanceList_HeldChains() { return s_heldChains; }
size_t InstanceList_RoomHeldChains() { return s_roomHeldChains; }
void InstanceList_ForgetChains(size_t emptied, size_t emptiedRoomHeld) {
  s_heldChains -= emptied;
  s_roomHeldChains -= emptiedRoomHeld;
}

// Writes every field of a node fresh from the store and appends it.
[[gnu::always_inline]] inline void InstanceLinkedList::LinkLast(InstanceListNode* node, CInstance* inst,
                                                                InstanceListNode* nextOfInstance) {
  node->next = nullptr;
  node->prev = m_last;
  node->value = inst;
  node->nextOfInstance = nextOfInstance;
  node->owner = this;
  if (m_last) m_last->next = node;
  else m_first = node;
  m_last = node;
  ++m_count;
}

void InstanceLinkedList::Add(CInstance* inst, InstanceListNode** membership) {
  InstanceListNode* node = NewNode();   // LinkLast writes every field
  if (*membership == nullptr) {
    ++s_heldChains;
    s_roomHeldChains += RoomHeld(inst);
  }
  LinkLast(node, inst, *membership);
  *membership = node;
}

void InstanceLinkedList::AddPair(InstanceLinkedList& first, InstanceLinkedList& second, CInstance* inst,
                                 InstanceListNode** membership) {
  InstanceListNode* a = NewNode();
  InstanceListNode* b = NewNode();
  InstanceListNode* const chain = *membership;
  if (chain == nullptr) {
    ++s_heldChains;
    s_roomHeldChains += RoomHeld(inst);
  }
  first.LinkLast(a, inst, chain);
  second.LinkLast(b, inst, a);
  *membership = b;
}

bool InstanceLinkedList::Remove(InstanceListNode** membership) {
  for (InstanceListNode** link = membership; *link; link = &(*link)->nextOfInstance) {
    InstanceListNode* node = *link;
    if (node->owner != this) continue;
    *link = node->nextOfInstance;
    if (*membership == nullptr) {
      --s_heldChains;
      s_roomHeldChains -= RoomHeld(node->value);
    }
    if (node->prev) node->prev->next = node->next;
    else m_first = node->next;
    if (node->next) node->next->prev = node->prev;
    else m_last = node->prev;
    --m_count;
    FreeNode(node);
    return true;
  }
  return false;
}

void InstanceLinkedList::Clear() {
  while (m_first) {
    CInstance* inst = m_first->value;
    if (!Remove(&inst->objectNodes)) {   // not in its chain: unlink the node alone
      InstanceListNode* node = m_first;
      m_first = node->next;
      if (m_first) m_first->prev = nullptr;
      else m_last = nullptr;
      --m_count;
      FreeNode(node);
    }
  }
}

void InstanceLinkedList::DropAllNodes() {
  if (m_first) FreeChain(m_first, m_last, m_count);
  m_first = m_last = nullptr;
  m_count = 0;
}

void InstanceLinkedList::RemoveDeadNodes() {
  for (InstanceListNode* node = m_first; node;) {
    InstanceListNode* next = node->next;
    if (!node->value) {
      if (node->prev) node->prev->next = next;
      else m_first = next;
      if (next) next->prev = node->prev;
      else m_last = node->prev;
      --m_count;
      FreeNode(node);
    }
    node = next;
  }
}

std::vector<CInstance*> InstanceLinkedList::ToVector() const {
  std::vector<CInstance*> out;
  out.reserve(m_count);
  for (CInstance* inst : *this) out.push_back(inst);
  return out;
}
