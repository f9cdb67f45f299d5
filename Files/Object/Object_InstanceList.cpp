// Object instance lists: append, O(1) unlink through the instance's membership chain, clear.
#include "Files/Object/Object_InstanceList.h"

#include "Files/Object/Instance.h"

void InstanceLinkedList::Add(CInstance* inst, InstanceListNode** membership) {
  auto* node = new InstanceListNode();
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
    delete node;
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
      delete node;
    }
  }
}

std::vector<CInstance*> InstanceLinkedList::ToVector() const {
  std::vector<CInstance*> out;
  out.reserve(m_count);
  for (CInstance* inst : *this) out.push_back(inst);
  return out;
}
