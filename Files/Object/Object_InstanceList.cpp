// Object instance lists: append, O(1) unlink through the instance's membership chain, clear.
#include "Files/Object/Object_InstanceList.h"

#include <memory>
#include <vector>

#include "Files/Object/Instance.h"

namespace {
#ifndef KV_SANITIZER_BUILD
// A room's start and end take and give back thousands of nodes: they come from blocks kept
// for the process and go back to a free list (linked through `next`), each an O(1) swap.
// Sanitizer builds take each node from the heap, so that the sanitizer sees it.
struct NodeStore {
  InstanceListNode* free = nullptr;
  std::vector<std::unique_ptr<InstanceListNode[]>> blocks;
  size_t nextBlock = 256;

  InstanceListNode* Take() {
    if (!free) Grow();
    InstanceListNode* node = free;
    free = node->next;
    *node = InstanceListNode{};
    return node;
  }
  void Give(InstanceListNode* node) {
    node->next = free;
    free = node;
  }
  void Grow() {
    const size_t n = nextBlock;
    if (nextBlock < 16384) nextBlock *= 2;
    blocks.push_back(std::make_unique<InstanceListNode[]>(n));
    InstanceListNode* b = blocks.back().get();
    for (size_t i = 0; i + 1 < n; ++i) b[i].next = &b[i + 1];
    b[n - 1].next = free;
    free = b;
  }
};
NodeStore& Store() {
  static NodeStore* store = new NodeStore();   // outlives the objects' lists at exit
  return *store;
}
InstanceListNode* NewNode() { return Store().Take(); }
void FreeNode(InstanceListNode* node) { Store().Give(node); }
#else
InstanceListNode* NewNode() { return new InstanceListNode(); }
void FreeNode(InstanceListNode* node) { delete node; }
#endif
}  // namespace

void InstanceLinkedList::Add(CInstance* inst, InstanceListNode** membership) {
  InstanceListNode* node = NewNode();
  node->value = inst;
  node->owner = this;
  node->prev = m_last;
  if (m_last) m_last->next = node;
  else m_first = node;
  m_last = node;
  ++m_count;
  node->nextOfInstance = *membership;
  *membership = node;
}

bool InstanceLinkedList::Remove(InstanceListNode** membership) {
  for (InstanceListNode** link = membership; *link; link = &(*link)->nextOfInstance) {
    InstanceListNode* node = *link;
    if (node->owner != this) continue;
    *link = node->nextOfInstance;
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

std::vector<CInstance*> InstanceLinkedList::ToVector() const {
  std::vector<CInstance*> out;
  out.reserve(m_count);
  for (CInstance* inst : *this) out.push_back(inst);
  return out;
}
