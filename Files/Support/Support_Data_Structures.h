// The six data structures scripts address by index (list, stack, queue, priority queue,
// map, grid), their collector proxy, the nested-structure marks, the shared comparison
// precision, the pools that turn indices into structures and the engine entry points.
//
// CDS_Map walks in CRC-32 bucket order; nested marks end on cycles
// (DsInHand); pools are guarded by "DsMutex" (Support_Data_Structures_Lock.h). The ds text is written in version 3 and read in
// versions 1-3, every count checked against the bytes left.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Support/Support_Data_Structures_Lock.h"
#include "Platform/Hash.h"

// Kind word marks of a list element or map value naming an owned map or list.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARKS = DS_MARK_MAP | DS_MARK_LIST;

enum DsKind : int32_t {
  DS_KIND_MAP = 1,
  DS_KIND_LIST = 2,
  DS_KIND_STACK = 3,
  DS_KIND_QUEUE = 4,
  DS_KIND_GRID = 5,
  DS_KIND_PRIORITY = 6,
};

// Comparison precision of every structure (1e-8 at start).
extern double g_DsPrecision;
void DS_SetPrecision(double precision);
inline int DS_Compare(const RValue* a, const RValue* b);
// Storage above 4 GiB of values is refused with "<builtin>: size too large".
constexpr int64_t kDsMaxSlots = (int64_t(1) << 32) / int64_t(sizeof(RValue));
bool DS_CheckSlots(int64_t slots);

// Keeps the values of one structure alive for the collector.
class DS_GCProxy : public KvGCProxy {
 public:
  DS_GCProxy(int32_t dsKind, void* structure);
  void MarkReferences() override;
  int32_t m_dsKind;  // -1 once released by its structure
  void* m_structure;
};
// Sets the structure's proxy when the value needs one; forgets a proxy at release.
void DS_ProxyFor(DS_GCProxy** proxy, int32_t kind, void* structure, const RValue* value);
void DS_ReleaseProxy(DS_GCProxy** proxy);
// Copies v into slot, releasing the old value, with the proxy as a temporary root.
void DS_StoreValue(DS_GCProxy* proxy, RValue* slot, const RValue* v);
// Sorts row numbers by one column of a row-major-by-x cell array (bounded merge sort).
void DS_SortIndices(int32_t* rows, int32_t n, const RValue* cells, int32_t stride, int32_t column, int direction);

class CStream;

// ds text values: WriteValue appends one value; ReadValue replaces v by one value read in
// mode (0 version 3, 1 legacy strings, 2 version 1, 3 version 2), false for a count that
// cannot fit the bytes left or nesting too deep.
void WriteValue(CStream* stream, const RValue* v);
bool ReadValue(RValue* v, CStream* stream, int mode);
// The text of the hexadecimal pairs at the cursor up to ':' ',' or the end (caller frees).
char* DsMap_DecodeHexText(const char** cursor);

// ---- list, stack, queue, priority --------------------------------------------------------
// Bits of (kind & 31) that are copied with a reference or need the collector proxy (texts,
// arrays, objects, accessors); a value of any other kind is stored as its 16 bytes.
constexpr uint32_t kDsHeldKinds = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_OBJECT) | (1u << VALUE_ACCESSOR);
class CDS_List {
 public:
  CDS_List() = default;
  virtual ~CDS_List();
  CDS_List(const CDS_List&) = delete;
  CDS_List& operator=(const CDS_List&) = delete;

  // A value that holds no reference and needs no collector proxy (a number, a bool,
  // undefined...) goes into room the list has without a call. It is read by field, as
  // callers usually write it: a whole-record read of such stores waits for them to land.
  void Add(const RValue* v) {
    if (!AddPlain(v)) AddAny(v);
  }
  // Add for such a value while the list has room; false (nothing changed) otherwise.
  bool AddPlain(const RValue* v) {
    const uint32_t kind = v->kind;
    if (((kDsHeldKinds >> (kind & 31)) & 1) || m_count >= m_capacity) return false;
    const int32_t n = m_count;
    RValue* slot = &m_elements[n];
#if defined(__SSE2__)
    // Kept as three reads: the compiler would otherwise take flags and kind as one.
    const __m128i tag = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(v->flags)),
                                           _mm_cvtsi32_si128(static_cast<int>(kind)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot),
                     _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), tag));
#else
    slot->v64 = v->v64;
    slot->flags = v->flags;
    slot->kind = kind;
#endif
    m_count = n + 1;
    if (n >= m_written) m_written = n + 1;
    return true;
  }
  void AddAny(const RValue* v);
  void Insert(int32_t index, const RValue* v);
  RValue* Set(int32_t index, const RValue* v, RValue* previous);
  void Replace(int32_t index, const RValue* v);
  void Delete(int32_t index);
  RValue* GetItem(int32_t index) { return index >= 0 && index < m_count ? &m_elements[index] : nullptr; }
  int32_t FindIndex(const RValue* v);
  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  void Clear();
  void Copy(CDS_List* source);
  void Sort(bool ascending);
  void Shuffle();
  char* Write();
  bool Read(const char* text, bool legacy);

  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_elements = nullptr;
  uint32_t m_destroyStamp = 0;
  DS_GCProxy* m_proxy = nullptr;
  // Slots the storage block holds (at least the capacity): a long list's block doubles, so
  // that growing by an eighth of the capacity does not copy the list every eighth.
  int32_t m_storage = 0;
  // Slots below this hold values (at least the count); the ones from here up to the capacity
  // read as real 0 but are cleared only when something looks at them, so that a list filled
  // by adds writes each slot once.
  int32_t m_written = 0;

  // Clears the unwritten slots below `end` (at most the capacity).
  void ClearTo(int32_t end);
  // Releases every value, destroying marked nested structures; with rewrite the slots are
  // left undefined, as a cleared list shows them (a list going away skips those writes).
  void ReleaseValues(bool rewrite);
  // Capacity n (false past the limit, nothing changed); new slots are left unwritten.
  bool GrowTo(int64_t n);
};

class CDS_Stack {
 public:
  CDS_Stack() = default;
  virtual ~CDS_Stack();
  CDS_Stack(const CDS_Stack&) = delete;
  CDS_Stack& operator=(const CDS_Stack&) = delete;
  void Push(const RValue* v);
  bool Pop(RValue* out);  // out takes the value over; false when empty
  RValue* Top() { return m_count > 0 ? &m_elements[m_count - 1] : nullptr; }
  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  void Clear();
  void Copy(CDS_Stack* source);
  char* Write();
  bool Read(const char* text, bool legacy);

  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_elements = nullptr;
  DS_GCProxy* m_proxy = nullptr;
};

class CDS_Queue {
 public:
  CDS_Queue() = default;
  virtual ~CDS_Queue();
  CDS_Queue(const CDS_Queue&) = delete;
  CDS_Queue& operator=(const CDS_Queue&) = delete;
  void Enqueue(const RValue* v);
  bool Dequeue(RValue* out);  // out takes the value over; false when empty
  RValue* Head() { return m_head < m_count ? &m_elements[m_head] : nullptr; }
  RValue* Tail() { return m_head < m_count ? &m_elements[m_count - 1] : nullptr; }
  int32_t Size() const { return m_count - m_head; }
  bool Empty() const { return m_head == m_count; }
  void Clear();
  void Copy(CDS_Queue* source);
  char* Write();
  bool Read(const char* text, bool legacy);

  int32_t m_count = 0;
  int32_t m_head = 0;
  int32_t m_capacity = 0;
  RValue* m_elements = nullptr;
  DS_GCProxy* m_proxy = nullptr;
};

class CDS_Priority {
 public:
  CDS_Priority() = default;
  virtual ~CDS_Priority();
  CDS_Priority(const CDS_Priority&) = delete;
  CDS_Priority& operator=(const CDS_Priority&) = delete;
  void Add(const RValue* v, const RValue* priority);
  void ChangePriority(const RValue* v, const RValue* priority);
  RValue* FindPriority(const RValue* v);
  RValue* FindMax() { return m_count ? &m_values[Best(true)] : nullptr; }
  RValue* FindMin() { return m_count ? &m_values[Best(false)] : nullptr; }
  void DeleteMax(RValue* out) { DeleteBest(out, true); }
  void DeleteMin(RValue* out) { DeleteBest(out, false); }
  void DeleteValue(const RValue* v);
  int32_t Size() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  void Clear();
  void Copy(CDS_Priority* source);
  char* Write();
  bool Read(const char* text, bool legacy);

  int32_t m_count = 0;
  int32_t m_valueCapacity = 0;
  RValue* m_values = nullptr;
  int32_t m_priorityCapacity = 0;
  RValue* m_priorities = nullptr;
  DS_GCProxy* m_proxy = nullptr;

 private:
  int32_t Best(bool max) const;
  int32_t FindSlot(const RValue* v) const;
  void DeleteBest(RValue* out, bool max);
};

// ---- map -----------------------------------------------------------------------------
// One key and value; the map keeps its entries in blocks of its own (no allocation per
// entry) and chains them per bucket in the order scripts see. An entry is only its key and
// value (32 bytes, never across two cache lines): the bucket links lie apart from them in
// the same block, so that a find reads nothing it does not use.
struct SDsMapEntry {
  RValue key;
  RValue value;
  SDsMapEntry(const RValue* k, const RValue* v);
  ~SDsMapEntry();
  SDsMapEntry(const SDsMapEntry&) = delete;
  SDsMapEntry& operator=(const SDsMapEntry&) = delete;
};
// An entry's place in its bucket. Entries are linked by their number (place in the map's
// blocks, from 1).
struct SDsMapLink {
  uint32_t next;  // bucket order, 0 at a tail (the free list's link once released)
  uint32_t prev;
  int32_t crc;    // DsMap_HashKey: its bucket is crc & mask
};

int32_t DsMap_HashKey(const RValue* key);
// A number's hash in a map's private index: its bits modulo 2^32 - 1 (the sum of the
// halves, the carry added back). Numbers of one binary exponent that step evenly give
// hashes that step evenly, so keys made one after another sit in neighbouring homes (or in
// a few interleaved runs), and finds in about the order the keys came stay in cache.
inline uint32_t DsMap_RealIndexHash(uint64_t bits) {
  const uint64_t s = (bits & 0xFFFFFFFFu) + (bits >> 32);
  return static_cast<uint32_t>(s) + static_cast<uint32_t>(s >> 32);
}

class CDS_Map {
 public:
  struct Bucket {
    uint32_t head;  // entry numbers; 0: none
    uint32_t tail;
  };
  struct Table {
    Bucket* m_buckets = nullptr;
    int32_t m_mask = -1;  // bucket count - 1 (a count that is no power of two keeps count - 1)
    int32_t m_count = 0;
  };
  // A block of entry storage: the entries from kEntriesAt, then as many links. Entries are
  // built in place and never move.
  struct Block {
    int32_t capacity;
    int32_t used;
    static constexpr size_t kEntriesAt = 32;
    SDsMapEntry* At(uint32_t i) {
      return reinterpret_cast<SDsMapEntry*>(reinterpret_cast<char*>(this) + kEntriesAt) + i;
    }
    SDsMapLink* LinkAt(uint32_t i) { return reinterpret_cast<SDsMapLink*>(At(uint32_t(capacity))) + i; }
  };
  // Entry n (from 1) lives in block (n - 1) >> kBlockShift.
  static constexpr int kBlockShift = 14;
  static SDsMapEntry* EntryIn(Block* const* blocks, uint32_t number) {
    return blocks[(number - 1) >> kBlockShift]->At((number - 1) & ((1u << kBlockShift) - 1));
  }
  static SDsMapLink* LinkIn(Block* const* blocks, uint32_t number) {
    return blocks[(number - 1) >> kBlockShift]->LinkAt((number - 1) & ((1u << kBlockShift) - 1));
  }

  CDS_Map();
  explicit CDS_Map(int32_t bucketCount);
  ~CDS_Map();
  CDS_Map(const CDS_Map&) = delete;
  CDS_Map& operator=(const CDS_Map&) = delete;

  // A real key in a map with its index (a larger map) is found without a call.
  SDsMapEntry* Find(const RValue* key) {
    SDsMapEntry* e;
    if (key->kind == VALUE_REAL && FindRealBits(key, &e)) return e;
    return FindAny(key);
  }
  // Find of a real key without a comparison that could raise an error: true with *found the
  // entry (null: none), false when the key is NaN or a key of its hash is not a real (the
  // full comparison decides). A map with its index goes by the bits alone.
  bool FindRealBits(const RValue* key, SDsMapEntry** found) {
    if (!(key->val == key->val)) return false;
    if (m_index.slots == nullptr) return FindRealInBucket(key, found);
    return FindRealIndexed(key, found);
  }
  bool Indexed() const { return m_index.slots != nullptr; }
  // FindRealBits of a map with its index (Indexed) and a key that is not NaN: no call.
  bool FindRealIndexed(const RValue* key, SDsMapEntry** found) const {
    uint32_t last;
    return FindRealIndexedAt(key, found, &last);
  }
  // The same, with the slot a new entry of the key would follow (or take: an empty home)
  // when none is found.
  bool FindRealIndexedAt(const RValue* key, SDsMapEntry** found, uint32_t* last) const {
    const uint64_t bits = key->v64;
    const uint32_t h = DsMap_RealIndexHash(bits);
    const Slot* s = m_index.slots;
    uint32_t i = m_index.Home(h);
    *found = nullptr;
    *last = i;
    if (s[i].number == 0) return true;
    for (;;) {
      if (s[i].hash == h) {
        SDsMapEntry* e = EntryAt(s[i].number);
        if (e->key.kind != VALUE_REAL || (uint64_t)e->key.v64 != bits) return false;
        *found = e;
        return true;
      }
      if (s[i].next == 0) {
        *last = i;
        return true;
      }
      i = s[i].next - 1;
    }
  }
  // The same for a text key: stored texts are compared by their characters, as the full
  // comparison does; a key of another kind with its hash, or a missing text, is left to it.
  bool FindTextBits(const RValue* key, SDsMapEntry** found);
  bool Exists(const RValue* key) { return Find(key) != nullptr; }
  bool Add(const RValue* key, const RValue* value);
  bool AddKeyValue(const char* key, double number, const char* text);
  void Set(const RValue* key, const RValue* value, RValue* previous);
  // Set (without the previous value) of a real key FindRealBits decides; false otherwise,
  // nothing changed.
  bool SetRealBits(const RValue* key, const RValue* value);
  // SetRealBits of a map with its index (Indexed) and a key that is not NaN, in one call.
  bool SetRealIndexed(const RValue* key, const RValue* value);
  bool Replace(const RValue* key, const RValue* value);
  void Delete(const RValue* key);
  int32_t Size() const { return m_table.m_count; }
  bool Empty() const { return m_table.m_count == 0; }
  SDsMapEntry* FindFirst();
  SDsMapEntry* FindNext(const RValue* key);
  SDsMapEntry* FindLast();
  SDsMapEntry* FindPrevious(const RValue* key);
  void Clear();
  void Copy(CDS_Map* source);
  char* Write();
  bool Read(const char* text);
  SDsMapEntry* EntryAt(uint32_t number) const { return EntryIn(m_blocks, number); }
  SDsMapLink* LinkAt(uint32_t number) const { return LinkIn(m_blocks, number); }
  // Entries in map order (buckets first to last, each head to tail).
  template <class F>
  void ForEach(F&& fn) {
    for (int32_t b = 0; b <= m_table.m_mask; ++b)
      for (uint32_t n = m_table.m_buckets[b].head; n;) {
        fn(EntryAt(n));
        n = LinkAt(n)->next;
      }
  }
  // New entry at its bucket's tail without a look for the key.
  void InsertEntry(const RValue* key, const RValue* value);

  Table m_table;
  uint32_t m_destroyStamp = 0;
  DS_GCProxy* m_proxy = nullptr;

 private:
  // Look-ups of larger maps go through an index of a hash of their own: the buckets keep the
  // order scripts see, the index keeps finds from walking a long chain (and from computing the
  // buckets' CRC-32). A key's home slot is its hash modulo the home count (2^k - 1, odd);
  // further keys of one home are chained from it through a cellar of slots after the homes,
  // which are never anyone's home. Chains tolerate a hash that keeps neighbouring keys in
  // neighbouring homes.
  struct Slot {
    uint32_t hash;
    uint32_t number;  // the entry's number; 0: empty
    uint32_t next;    // the next slot of the chain (or of the cellar's free list) + 1; 0: none
  };
  struct Index {
    Slot* slots = nullptr;
    uint32_t homes = 0;       // home slots; the cellar follows them
    uint32_t slotCount = 0;   // homes and cellar
    uint32_t cellarUsed = 0;  // cellar slots below this one have been handed out
    uint32_t cellarFree = 0;  // a released cellar slot + 1; 0: none
    uint64_t magic = 0;       // for the modulo by a multiplication
    uint32_t Home(uint32_t hash) const {
      return static_cast<uint32_t>((static_cast<unsigned __int128>(magic * hash) * homes) >> 64);
    }
    bool Put(uint32_t number, uint32_t hash);  // false: the cellar is full
    bool PutChained(uint32_t number, uint32_t hash, uint32_t home);  // Put when the home is taken
    // Put where a look-up for the hash ended: its empty home, or its chain's last slot.
    bool PutAt(uint32_t number, uint32_t hash, uint32_t last);
    bool PutAfter(uint32_t number, uint32_t hash, uint32_t tail);  // a cellar slot after the chain's last
    void Remove(uint32_t number, uint32_t hash);
  };
  Index m_index;
  Block** m_blocks = nullptr;
  uint32_t m_blockCount = 0;
  uint32_t m_blockCapacity = 0;
  uint32_t m_free = 0;  // number of the first released entry, for reuse
  // Keys that are texts, and keys that are whole reals: a map of only one of these finds
  // the entry FindNext and FindPrevious start from through its hash.
  uint32_t m_textKeys = 0;
  uint32_t m_wholeKeys = 0;
  SDsMapEntry* FindAny(const RValue* key);
  bool FindRealInBucket(const RValue* key, SDsMapEntry** found);
  void StoreAt(SDsMapEntry* e, const RValue* key, const RValue* value);  // Set of a found key
  uint32_t FindHashed(const RValue* key, uint32_t indexHash);  // the entry's number, or 0
  void InsertHashed(const RValue* key, const RValue* value, uint32_t indexHash);
  // InsertHashed, inline; `last`: where the key's look-up in the index ended, if known.
  static constexpr uint32_t kNoSlot = ~0u;
  void InsertNew(const RValue* key, const RValue* value, uint32_t indexHash, uint32_t last = kNoSlot);
  uint32_t NewEntry(const RValue* key, const RValue* value, SDsMapLink** link);
  Block* AddBlock();  // the new last block, or null
  void ReleaseEntry(uint32_t number);
  uint32_t DetachAll();  // empties the map; its entries chained through next, in map order
  void FreeBlocks();
  void CountKey(const RValue* key, int32_t by);
  bool FindInOrder(const RValue* key, uint32_t* number);
  bool IndexGrow(bool larger);
  void IndexReset();
};

// ---- grid ----------------------------------------------------------------------------
void DsGrid_ApplyOp(int op, RValue* cell, const RValue* value);

class CDS_Grid {
 public:
  CDS_Grid(int32_t width, int32_t height);
  ~CDS_Grid();
  CDS_Grid(const CDS_Grid&) = delete;
  CDS_Grid& operator=(const CDS_Grid&) = delete;

  // False (nothing changed) when width x height cells would pass the storage limit.
  bool SetSize(int32_t width, int32_t height);
  void Copy(CDS_Grid* source);
  void Resize(int32_t width, int32_t height);
  void Clear(const RValue* value);
  RValue* Cell(int32_t x, int32_t y) { return &m_cells[int64_t(y) * m_width + x]; }
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && x < m_width && y >= 0 && y < m_height; }
  void StoreCell(int32_t x, int32_t y, const RValue* value);
  void ApplyCell(int32_t gridIndex, int op, int32_t x, int32_t y, const RValue* value);
  void ApplyRegion(int op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void ApplyDisk(int op, double xm, double ym, double r, const RValue* value);
  void ApplyGridRegion(int op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos,
                       int32_t ypos);
  void GetMax(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMin(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetSum(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMean(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetDiskMax(RValue* out, double xm, double ym, double r);
  void GetDiskMin(RValue* out, double xm, double ym, double r);
  void GetDiskSum(RValue* out, double xm, double ym, double r);
  void GetDiskMean(RValue* out, double xm, double ym, double r);
  // which: 0 exists (1/0), 1 x (or -1), 2 y (or -1).
  void ValueFind(RValue* out, int which, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void ValueDiskFind(RValue* out, int which, double xm, double ym, double r, const RValue* value);
  void Shuffle();
  void Sort(int32_t column, int direction);
  char* Write();
  bool Read(const char* text, bool legacy);

  RValue* m_cells = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
  DS_GCProxy* m_proxy = nullptr;
};

// Checked mode of the runtime (tql_release_mode); the grid min/max warnings need it on.
extern bool g_DsCheckedMode;

// ---- pools ---------------------------------------------------------------------------
template <class T>
struct DsPool {
  T** slots = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  // One unsigned comparison for both bounds (the count is never negative).
  T* Get(int32_t i) const { return static_cast<uint32_t>(i) < static_cast<uint32_t>(count) ? slots[i] : nullptr; }
};
extern DsPool<CDS_Map> g_DsMaps;
extern DsPool<CDS_List> g_DsLists;
extern DsPool<CDS_Stack> g_DsStacks;
extern DsPool<CDS_Queue> g_DsQueues;
extern DsPool<CDS_Grid> g_DsGrids;
extern DsPool<CDS_Priority> g_DsPriorities;

// The lock is made at its first use and lives to the end of the process; once made it is
// reached without a call.
extern std::atomic<DsLock*> g_DsMutex;
DsLock& DsMutex_Make();
inline DsLock& DsMutex() {
  DsLock* lock = g_DsMutex.load(std::memory_order_acquire);
  return lock ? *lock : DsMutex_Make();
}
void DsMutex_Lock();
void DsMutex_Unlock();

// Lowest free slot (grows the pool by 16 when none); the caller stores its structure.
int32_t DsMap_ReserveSlot();
int32_t DsList_ReserveSlot();
int32_t DsMap_Create(int32_t bucketCount = 256);
int32_t DsList_Create();
int32_t DsStack_Create();
int32_t DsQueue_Create();
int32_t DsPriority_Create();
int32_t DsGrid_Create(int32_t width, int32_t height);  // -1 when too large
// Destroys the structure and empties its slot; nested marked structures go too.
void DsMap_DestroySlot(int32_t index);
void DsList_DestroySlot(int32_t index);
// Destroys a marked nested structure of a holder being cleared (skips ones in hand).
void DS_DestroyMarked(const RValue* value);
// Marks a structure as being cleared or destroyed for its scope: nested destruction that
// leads back to it (a cycle of marks) leaves it alone.
struct DsInHand {
  explicit DsInHand(const void* structure);
  ~DsInHand();
  DsInHand(const DsInHand&) = delete;
  DsInHand& operator=(const DsInHand&) = delete;
};
void DS_FreeAll();

// Index of the map `async_load` names (-1 none).
extern int32_t g_AsyncLoadMap;

// Map functions for other subsystems.
struct DsMapPair {
  const char* key;
  double number;
  const char* text;  // the value when not null
};
int32_t DsMap_CreateFromPairs(int n, const DsMapPair* pairs);
CDS_Map* DsMap_Get(int32_t index);
bool DsMap_AddBool(int32_t index, const char* key, bool value);
bool DsMap_AddReal(int32_t index, const char* key, double value);
void DsMap_Destroy(int32_t index);
bool DsMap_AddStringLocked(int32_t index, const char* key, const char* value);
bool DsMap_AddRealLocked(int32_t index, const char* key, double value);
bool DsMap_AddInt64Locked(int32_t index, const char* key, int64_t value);
bool DsMap_AddListLocked(int32_t index, const char* key, int32_t list);
void DsMap_ClearLocked(int32_t index);
CDS_List* DsList_Get(int32_t index);
void DsList_AddInt64(int32_t index, int64_t value);
void DsList_AddMap(int32_t index, int32_t map);
void DsList_ClearLocked(int32_t index);
// For compiled game code: adds key and value to a live map; false when the key exists or
// the map does not ("Data structure with index %d, does not exist").
bool DsMap_AddValue(int32_t map, const RValue* key, const RValue* value);
// Live structures of a pool: the highest live index (-1 none) and the pool's count.
int32_t DsMap_CountInUse(int32_t* highest, int32_t* count);
int32_t DsList_CountInUse(int32_t* highest, int32_t* count);
int32_t DsStack_CountInUse(int32_t* highest, int32_t* count);
int32_t DsQueue_CountInUse(int32_t* highest, int32_t* count);
int32_t DsGrid_CountInUse(int32_t* highest, int32_t* count);
int32_t DsPriority_CountInUse(int32_t* highest, int32_t* count);

#include "Files/Code/RValue_Ops.h"
inline int DS_Compare(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DsPrecision, false); }
