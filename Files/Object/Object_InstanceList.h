// The instance lists of an object: doubly linked, in the order instances were added, with
// O(1) unlink. Each instance chains the nodes that hold it (its membership), so leaving an
// object's lists never searches them.
#pragma once
#include <cstddef>
#include <vector>

class CInstance;
class InstanceLinkedList;

struct InstanceListNode {
  InstanceListNode* next = nullptr;
  InstanceListNode* prev = nullptr;
  CInstance* value = nullptr;
  InstanceListNode* nextOfInstance = nullptr;   // the instance's next membership
  InstanceLinkedList* owner = nullptr;
};

// Nodes in all lists together (every list's size summed, wherever the list lives).
size_t InstanceList_NodeCount();
// Membership chains holding at least one node: counted where the lists give a chain its
// first node or take its last; a caller that empties chains itself (dropping the nodes with
// DropAllNodes or RemoveDeadNodes) tells how many.
size_t InstanceList_HeldChains();
// Of those, the chains of instances rooted by room lists (KVOBJ_FLAG_HELD).
size_t InstanceList_RoomHeldChains();
void InstanceList_ForgetChains(size_t emptied, size_t emptiedRoomHeld);

class InstanceLinkedList {
 public:
  InstanceLinkedList() = default;
  ~InstanceLinkedList() { Clear(); }
  InstanceLinkedList(const InstanceLinkedList&) = delete;
  InstanceLinkedList& operator=(const InstanceLinkedList&) = delete;

  // Appends the instance; the node joins the membership chain at *membership.
  void Add(CInstance* inst, InstanceListNode** membership);
  // first.Add then second.Add (two different lists), in one step: an object's own and
  // recursive lists take each instance it makes.
  static void AddPair(InstanceLinkedList& first, InstanceLinkedList& second, CInstance* inst,
                      InstanceListNode** membership);
  // Unlinks and frees the node of this list in the membership chain; false when absent.
  bool Remove(InstanceListNode** membership);
  // Empties the list; the instances' membership chains lose these nodes.
  void Clear();
  // Lets go of every node at once, leaving the membership chains alone: for callers that
  // drop every member's chain themselves (a room freeing all of a list's instances).
  void DropAllNodes();
  // Unlinks and frees the nodes whose instance was cleared (value null): the remains of a bulk
  // drop whose instances cut their membership chains themselves, in a list that keeps others.
  void RemoveDeadNodes();

  // Nodes of this list counted by a bulk drop; 0 outside one.
  size_t m_dropTally = 0;

  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  std::vector<CInstance*> ToVector() const;

  class iterator {
   public:
    explicit iterator(InstanceListNode* n) : m_node(n) {}
    CInstance* operator*() const { return m_node->value; }
    iterator& operator++() {
      m_node = m_node->next;
      return *this;
    }
    bool operator!=(const iterator& o) const { return m_node != o.m_node; }
    bool operator==(const iterator& o) const { return m_node == o.m_node; }

   private:
    InstanceListNode* m_node;
  };
  iterator begin() const { return iterator(m_first); }
  iterator end() const { return iterator(nullptr); }
  InstanceListNode* First() const { return m_first; }

 private:
  void LinkLast(InstanceListNode* node, CInstance* inst, InstanceListNode* nextOfInstance);
  InstanceListNode* m_first = nullptr;
  InstanceListNode* m_last = nullptr;
  size_t m_count = 0;
};
