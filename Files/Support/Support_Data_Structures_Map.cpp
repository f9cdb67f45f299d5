// Maps (chained buckets in CRC-32 order) and grids with their range operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Random.h"

// ---- map --------------------------------------------------------------------------------
SDsMapEntry::SDsMapEntry(const RValue* k, const RValue* v) {
  RValue_CopyTo(&key, k);
  RValue_CopyTo(&value, v);
}

SDsMapEntry::~SDsMapEntry() {
  RValue_FreeAny(&key);
  RValue_FreeAny(&value);
}

namespace {
// Calls bytes(b) with the 8 bytes a key is hashed by, or text(t) with a string key's text
// (null when it has none): keys the map treats as one give the same input (ints and bools
// as their real value).
template <class Bytes, class Text>
uint32_t HashKeyWith(const RValue* key, Bytes&& bytes, Text&& text) {
  switch (key->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
      return bytes(key->v64);
    case VALUE_STRING:
      return text(key->pRefString ? key->pRefString->m_pText : nullptr);
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
      return 0;
    default: {
      const double d = RValue_ToReal(key);
      uint64_t b;
      std::memcpy(&b, &d, 8);
      return bytes(b);
    }
  }
}

inline uint32_t Mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

inline uint64_t Load64(const char* t) {
  uint64_t w;
  std::memcpy(&w, t, 8);
  return w;
}
inline uint32_t Load32(const char* t) {
  uint32_t w;
  std::memcpy(&w, t, 4);
  return w;
}

// The last (up to) eight bytes of a text as a big-endian number, the last byte lowest, plus
// a mix of the bytes before them: texts that differ only near their end (counters such as
// "enemy17", "enemy18") hash to nearby values, and so to nearby homes, as real keys made
// one after another do; the rest is mixed. No text and "" hash alike, as their CRCs do.
uint32_t TextHash(const char* t) {
  if (t == nullptr) t = "";
  const size_t n = std::strlen(t);
  const auto* u = reinterpret_cast<const unsigned char*>(t);
  uint64_t h;
  if (n >= 8) {
    h = __builtin_bswap64(Load64(t + n - 8));
    if (n > 8) {
      uint64_t m = 0x9E3779B97F4A7C15ull ^ n;
      size_t i = 0;
      for (; i + 8 <= n - 8; i += 8) m = ((m ^ Load64(t + i)) * 0x87C37B91114253D5ull) ^ (m >> 29);
      uint64_t w = 0;
      std::memcpy(&w, t + i, n - 8 - i);
      h += Mix64(m ^ w) * 0x9E3779B97F4A7C15ull;
    }
  } else if (n >= 4) {
    // Two overlapping loads: a byte they share lands in the same place from both.
    h = (uint64_t(__builtin_bswap32(Load32(t))) << (8 * (n - 4))) | __builtin_bswap32(Load32(t + n - 4));
  } else if (n > 0) {
    h = (uint64_t(u[0]) << (8 * (n - 1))) | (uint64_t(u[n / 2]) << (8 * (n - 1 - n / 2))) | u[n - 1];
  } else {
    h = 0;
  }
  // The low half (the last four bytes) stays in order; the high half is spread over it.
  return static_cast<uint32_t>(h) + static_cast<uint32_t>(h >> 32) * 0x9E3779B1u;
}

// The private index's hash: cheaper than the CRC-32 the buckets (and so the order scripts
// see) are chosen by, and taken from the same bytes.
inline uint32_t IndexHash(const RValue* key) {
  if ((key->kind & MASK_KIND_RVALUE) == VALUE_REAL) return DsMap_RealIndexHash(key->v64);
  return HashKeyWith(key, [](uint64_t b) { return DsMap_RealIndexHash(b); }, [](const char* t) { return TextHash(t); });
}

constexpr int32_t kIndexFrom = 32;        // smaller maps walk their bucket
constexpr int32_t kFirstBlock = 8;        // entries in a map's first block
constexpr int32_t kLargestBlock = 16384;  // blocks double up to this many entries

// The same string record, or the same real bits (not NaN), is the same key without a look
// at the text.
inline bool KeysMatch(const RValue* a, const RValue* b) {
  if (a->kind != b->kind || a->v64 != b->v64) return DS_Compare(a, b) == 0;
  return a->kind == VALUE_STRING || (a->kind == VALUE_REAL && a->val == a->val) || DS_Compare(a, b) == 0;
}
}  // namespace

int32_t DsMap_HashKey(const RValue* key) {
  CRC32_InitTable();
  return static_cast<int32_t>(HashKeyWith(
      key, [](uint64_t b) { return CRC32_Eight(&b); },
      [](const char* t) { return t ? CRC32_String(t) : 0xFFFFFFFFu; }));
}

namespace {
// DsMap_HashKey for a map's own use (its constructor has built the CRC tables).
inline int32_t BucketHash(const RValue* key) {
  uint64_t b = key->v64;
  if ((key->kind & MASK_KIND_RVALUE) == VALUE_REAL) return static_cast<int32_t>(CRC32_Eight(&b));
  return static_cast<int32_t>(HashKeyWith(
      key, [](uint64_t bytes) { return CRC32_Eight(&bytes); },
      [](const char* t) { return t ? CRC32_String(t) : 0xFFFFFFFFu; }));
}
}  // namespace

static_assert(sizeof(SDsMapEntry) == 32 && CDS_Map::Block::kEntriesAt % 32 == 0, "an entry is half a cache line");

CDS_Map::CDS_Map() : CDS_Map(256) {}

CDS_Map::CDS_Map(int32_t bucketCount) {
  CRC32_InitTable();
  int32_t n = 1;
  while (n < bucketCount) n <<= 1;
  m_table.m_buckets =
      static_cast<Bucket*>(MemoryManager::Alloc(uint64_t(n) * sizeof(Bucket), __FILE__, __LINE__, true));
  // A count that is no power of two keeps count - 1 as its mask: some buckets stay empty.
  if (m_table.m_buckets) m_table.m_mask = bucketCount >= 1 ? bucketCount - 1 : n - 1;
}

CDS_Map::~CDS_Map() {
  Clear();
  DS_ReleaseProxy(&m_proxy);
  MemoryManager::Free(m_table.m_buckets);
}

CDS_Map::Block* CDS_Map::AddBlock() {
  Block* last = m_blockCount ? m_blocks[m_blockCount - 1] : nullptr;
  if (m_blockCount == (1u << (32 - kBlockShift)) - 1) return nullptr;  // numbers run out
  if (m_blockCount == m_blockCapacity) {
    uint32_t capacity = m_blockCapacity ? m_blockCapacity * 2 : 4;
    auto* table = static_cast<Block**>(MemoryManager::ReAlloc(m_blocks, capacity * sizeof(Block*), __FILE__, __LINE__));
    if (table == nullptr) return nullptr;
    m_blocks = table;
    m_blockCapacity = capacity;
  }
  int32_t capacity = last ? std::min(last->capacity * 2, kLargestBlock) : kFirstBlock;
  // Pool slots are aligned to their size; larger blocks are asked for a cache line.
  const size_t bytes = Block::kEntriesAt + (sizeof(SDsMapEntry) + sizeof(SDsMapLink)) * size_t(capacity);
  last = static_cast<Block*>(bytes <= 512 ? MemoryManager::Alloc(bytes, __FILE__, __LINE__, false)
                                          : MemoryManager::AllocAligned(bytes, 64, __FILE__, __LINE__, false));
  if (last == nullptr) return nullptr;
  last->capacity = capacity;
  last->used = 0;
  m_blocks[m_blockCount++] = last;
  return last;
}

// Inline (used only in this file): an entry goes into room the last block has without a call.
inline uint32_t CDS_Map::NewEntry(const RValue* key, const RValue* value, SDsMapLink** link) {
  uint32_t number = m_free;
  SDsMapEntry* at;
  if (number) {
    at = EntryAt(number);
    *link = LinkAt(number);
    m_free = (*link)->next;
  } else {
    Block* last = m_blockCount ? m_blocks[m_blockCount - 1] : nullptr;
    if (last == nullptr || last->used == last->capacity) {
      last = AddBlock();
      if (last == nullptr) return 0;
    }
    number = ((m_blockCount - 1) << kBlockShift) + uint32_t(last->used) + 1;
    *link = last->LinkAt(uint32_t(last->used));
    at = last->At(uint32_t(last->used++));
  }
  new (at) SDsMapEntry(key, value);
  return number;
}

namespace {
constexpr uint32_t kReleasedKind = 0x00FFFFFFu;  // key kind of an entry on the free list

// Ends every entry of detached blocks (first: the same entries chained in map order) and
// frees the blocks. Entries are ended in memory order; marked nested structures, when any,
// are destroyed first, in map order.
void DestroyEntries(CDS_Map::Block** blocks, uint32_t count, uint32_t first, bool destroyMarked) {
  auto each = [&](auto&& fn) {
    for (uint32_t b = 0; b < count; ++b)
      for (int32_t i = 0; i < blocks[b]->used; ++i)
        if (SDsMapEntry* e = blocks[b]->At(uint32_t(i)); e->key.kind != kReleasedKind) fn(e);
  };
  bool marked = false;
  if (destroyMarked) each([&](SDsMapEntry* e) { marked |= (e->value.kind & DS_MARKS) != 0; });
  if (marked)
    for (uint32_t n = first; n;) {
      SDsMapEntry* e = CDS_Map::EntryIn(blocks, n);
      if (e->value.kind & DS_MARKS) DS_DestroyMarked(&e->value);
      n = CDS_Map::LinkIn(blocks, n)->next;
    }
  each([](SDsMapEntry* e) {
    e->value.kind &= 0x0000FFFFu;
    e->~SDsMapEntry();
  });
  for (uint32_t b = 0; b < count; ++b) MemoryManager::Free(blocks[b]);
  MemoryManager::Free(blocks);
}

// 1: a text; 2: a whole real other than -0 below 2^53 in size (two different ones differ by
// at least 1); 0: any other key.
int KeyClass(const RValue* key) {
  const uint32_t kind = key->kind & MASK_KIND_RVALUE;
  if (kind == VALUE_STRING) return 1;
  if (kind != VALUE_REAL) return 0;
  // Read from the bits (each set of a new key asks): +0 is whole; otherwise a magnitude in
  // [1, 2^53) whose bits below its units are clear. -0, NaN and infinities are not.
  const uint64_t bits = static_cast<uint64_t>(key->v64);
  if (bits == 0) return 2;
  const uint32_t exponent = static_cast<uint32_t>(bits >> 52) & 0x7FFu;
  if (exponent < 1023 || exponent >= 1023 + 53) return 0;
  const uint32_t fractionBits = 52 - (exponent - 1023);
  return (bits & ((uint64_t(1) << fractionBits) - 1)) == 0 ? 2 : 0;
}
}  // namespace

void CDS_Map::CountKey(const RValue* key, int32_t by) {
  switch (KeyClass(key)) {
    case 1: m_textKeys += uint32_t(by); break;
    case 2: m_wholeKeys += uint32_t(by); break;
    default: break;
  }
}

void CDS_Map::ReleaseEntry(uint32_t number) {
  SDsMapEntry* e = EntryAt(number);
  e->~SDsMapEntry();
  e->key.kind = kReleasedKind;
  LinkAt(number)->next = m_free;
  m_free = number;
}

void CDS_Map::FreeBlocks() {
  Block** blocks = m_blocks;
  const uint32_t count = m_blockCount;
  const uint32_t first = DetachAll();
  m_blocks = nullptr;
  m_blockCount = m_blockCapacity = 0;
  m_free = 0;
  DestroyEntries(blocks, count, first, false);
}

// ---- the private index (homes, and a cellar for the chains) ------------------------------
// Inline (used only in this file): a key whose home is free takes it without a call.
inline bool CDS_Map::Index::Put(uint32_t number, uint32_t hash) {
  const uint32_t home = Home(hash);
  if (slots[home].number == 0) {
    slots[home] = {hash, number, 0};
    return true;
  }
  return PutChained(number, hash, home);
}

bool CDS_Map::Index::PutChained(uint32_t number, uint32_t hash, uint32_t home) {
  // At the chain's end: entries of one key keep the order they came in.
  uint32_t p = home;
  while (slots[p].next) p = slots[p].next - 1;
  return PutAfter(number, hash, p);
}

inline bool CDS_Map::Index::PutAfter(uint32_t number, uint32_t hash, uint32_t tail) {
  Slot* s = slots;
  uint32_t c;
  if (cellarFree) {
    c = cellarFree - 1;
    cellarFree = s[c].next;
  } else if (cellarUsed < slotCount) {
    c = cellarUsed++;
  } else {
    return false;
  }
  s[tail].next = c + 1;
  s[c] = {hash, number, 0};
  return true;
}

inline bool CDS_Map::Index::PutAt(uint32_t number, uint32_t hash, uint32_t last) {
  if (slots[last].number == 0) {
    slots[last] = {hash, number, 0};
    return true;
  }
  return PutAfter(number, hash, last);
}

void CDS_Map::Index::Remove(uint32_t number, uint32_t hash) {
  Slot* s = slots;
  const uint32_t home = Home(hash);
  uint32_t p = home, previous = 0;
  if (s[home].number == 0) return;
  while (s[p].number != number) {
    if (s[p].next == 0) return;
    previous = p + 1;
    p = s[p].next - 1;
  }
  if (previous) {
    s[previous - 1].next = s[p].next;
  } else if (const uint32_t next = s[p].next) {
    // The chain's head stays in its home.
    p = next - 1;
    s[home] = s[p];
  } else {
    s[home] = {0, 0, 0};
    return;
  }
  s[p] = {0, 0, cellarFree};  // a cellar slot: released for reuse
  cellarFree = p + 1;
}

// Builds the index anew for the entries there are: 2^k - 1 homes for at least as many
// entries, and a cellar of half as many slots. Larger: at least twice the homes there were
// (the cellar ran out first); a build that fills its cellar is tried again twice as large.
bool CDS_Map::IndexGrow(bool larger) {
  const uint64_t need = uint64_t(m_table.m_count) + 1;
  uint64_t capacity = 64;
  while (capacity - 1 < need || (larger && capacity - 1 <= m_index.homes)) capacity *= 2;
  for (;; capacity *= 2) {
    Index index;
    const uint64_t count = capacity - 1 + capacity / 2;
    if (count >= (uint64_t(1) << 31)) return false;
    // Only the homes start empty; a cellar slot is written when it is handed out.
    index.slots = static_cast<Slot*>(MemoryManager::Alloc(count * sizeof(Slot), __FILE__, __LINE__, false));
    if (index.slots == nullptr) return false;
    std::memset(static_cast<void*>(index.slots), 0, (capacity - 1) * sizeof(Slot));
    index.homes = static_cast<uint32_t>(capacity - 1);
    index.slotCount = static_cast<uint32_t>(count);
    index.cellarUsed = index.homes;
    index.magic = ~uint64_t(0) / index.homes + 1;
    bool built = true;
    if (m_index.slots == nullptr) {
      // Map order keeps entries of one key in the order they came (text may repeat a key).
      for (int32_t b = 0; built && b <= m_table.m_mask; ++b)
        for (uint32_t n = m_table.m_buckets[b].head; built && n; n = LinkAt(n)->next)
          built = index.Put(n, IndexHash(&EntryAt(n)->key));
    } else {
      // Chain by chain, each from its home: entries of one key keep their order.
      const Slot* old = m_index.slots;
      for (uint32_t i = 0; built && i < m_index.homes; ++i)
        if (old[i].number)
          for (uint32_t j = i + 1; built && j; j = old[j - 1].next) built = index.Put(old[j - 1].number, old[j - 1].hash);
    }
    if (built) {
      MemoryManager::Free(m_index.slots);
      m_index = index;
      return true;
    }
    MemoryManager::Free(index.slots);
  }
}

void CDS_Map::IndexReset() {
  MemoryManager::Free(m_index.slots);
  m_index = Index();
}

namespace {
// A find in a map without its index: the key's bucket, walked.
uint32_t FindInBucket(const CDS_Map* m, const RValue* key) {
  if (m->m_table.m_count == 0) return 0;
  const int32_t h = BucketHash(key);
  for (uint32_t n = m->m_table.m_buckets[static_cast<uint32_t>(h) & static_cast<uint32_t>(m->m_table.m_mask)].head; n;) {
    const SDsMapLink* l = m->LinkAt(n);
    if (l->crc == h && DS_Compare(&m->EntryAt(n)->key, key) == 0) return n;
    n = l->next;
  }
  return 0;
}
}  // namespace

// Inline (used only in this file): finds, adds, sets and deletes go through the index
// without a call.
inline uint32_t CDS_Map::FindHashed(const RValue* key, uint32_t indexHash) {
  if (m_index.slots == nullptr) return FindInBucket(this, key);
  const Slot* s = m_index.slots;
  uint32_t i = m_index.Home(indexHash);
  if (s[i].number == 0) return 0;
  for (;;) {
    if (s[i].hash == indexHash && KeysMatch(&EntryAt(s[i].number)->key, key)) return s[i].number;
    if (s[i].next == 0) return 0;
    i = s[i].next - 1;
  }
}

// FindInBucket for FindRealBits: two reals compare without raising an error.
bool CDS_Map::FindRealInBucket(const RValue* key, SDsMapEntry** found) {
  *found = nullptr;
  if (m_table.m_count == 0) return true;
  const int32_t h = BucketHash(key);
  for (uint32_t n = m_table.m_buckets[static_cast<uint32_t>(h) & static_cast<uint32_t>(m_table.m_mask)].head; n;) {
    const SDsMapLink* l = LinkAt(n);
    if (l->crc == h) {
      SDsMapEntry* e = EntryAt(n);
      if (e->key.kind != VALUE_REAL || !(e->key.val == e->key.val)) return false;
      if (DS_Compare(&e->key, key) == 0) {
        *found = e;
        return true;
      }
    }
    n = l->next;
  }
  return true;
}

bool CDS_Map::FindTextBits(const RValue* key, SDsMapEntry** found) {
  const char* text = key->pRefString ? key->pRefString->m_pText : nullptr;
  if (m_index.slots == nullptr || text == nullptr) return false;
  const uint32_t h = TextHash(text);
  const Slot* s = m_index.slots;
  uint32_t i = m_index.Home(h);
  *found = nullptr;
  if (s[i].number == 0) return true;
  for (;;) {
    if (s[i].hash == h) {
      SDsMapEntry* e = EntryAt(s[i].number);
      if (e->key.kind != VALUE_STRING) return false;
      if (e->key.v64 == key->v64) {  // the same record
        *found = e;
        return true;
      }
      const char* stored = e->key.pRefString ? e->key.pRefString->m_pText : nullptr;
      if (stored == nullptr) return false;
      if (std::strcmp(stored, text) == 0) {
        *found = e;
        return true;
      }
    }
    if (s[i].next == 0) return true;
    i = s[i].next - 1;
  }
}

SDsMapEntry* CDS_Map::FindAny(const RValue* key) {
  const uint32_t n = FindHashed(key, IndexHash(key));
  return n ? EntryAt(n) : nullptr;
}

// Inline (used only in this file): a set of a new key reaches it without a further call.
[[gnu::always_inline]] inline void CDS_Map::InsertNew(const RValue* key, const RValue* value, uint32_t indexHash,
                                                      uint32_t last) {
  if (m_table.m_buckets == nullptr) return;
  uint32_t n;
  SDsMapLink* l;
  if (RValue_IsNumberKind(key->kind) && RValue_IsNumberKind(value->kind)) {
    n = NewEntry(key, value, &l);  // numbers: no proxy, nothing allocates, nothing can collect
  } else {
    DS_ProxyFor(&m_proxy, DS_KIND_MAP, this, key);
    DS_ProxyFor(&m_proxy, DS_KIND_MAP, this, value);
    if (!RValue_IsRefKind(key->kind) && !RValue_IsRefKind(value->kind)) {
      n = NewEntry(key, value, &l);  // plain copies: nothing allocates, nothing can collect
    } else {
      GC_PushRoot(m_proxy);
      n = NewEntry(key, value, &l);
      GC_PopRoots(1);
    }
  }
  if (n == 0) return;
  l->crc = BucketHash(key);
  Bucket& b = m_table.m_buckets[static_cast<uint32_t>(l->crc) & static_cast<uint32_t>(m_table.m_mask)];
  l->next = 0;
  l->prev = b.tail;
  if (b.tail)
    LinkAt(b.tail)->next = n;
  else
    b.head = n;
  b.tail = n;
  ++m_table.m_count;
  CountKey(key, 1);
  if (m_index.slots) {
    // More entries than homes, or the cellar full: the old slots move to a rebuilt index,
    // the new entry goes in after.
    const bool more = uint32_t(m_table.m_count) > m_index.homes;
    const bool put = !more && (last != kNoSlot ? m_index.PutAt(n, indexHash, last) : m_index.Put(n, indexHash));
    if (!put && (!IndexGrow(!more) || !m_index.Put(n, indexHash)))
      IndexReset();  // finds walk the buckets
  } else if (m_table.m_count > kIndexFrom) {
    IndexGrow(false);  // built from the buckets, the new entry included
  }
}

void CDS_Map::InsertHashed(const RValue* key, const RValue* value, uint32_t indexHash) {
  InsertNew(key, value, indexHash);
}

void CDS_Map::InsertEntry(const RValue* key, const RValue* value) { InsertHashed(key, value, IndexHash(key)); }

bool CDS_Map::Add(const RValue* key, const RValue* value) {
  const uint32_t h = IndexHash(key);
  if (FindHashed(key, h)) return false;
  InsertHashed(key, value, h);
  return true;
}

bool CDS_Map::AddKeyValue(const char* key, double number, const char* text) {
  RValueScoped k, v;
  RValue_InitString(k.get(), key);
  if (text) {
    RValue_InitString(v.get(), text);
  } else {
    v.v.val = number;
    v.v.flags = 0;
    v.v.kind = VALUE_REAL;
  }
  return Add(k.get(), v.get());
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* previous) {
  uint32_t k = key->kind & MASK_KIND_RVALUE;
  if (k == VALUE_VEC3 || k == VALUE_VEC4 || k == VALUE_VEC44 || k == VALUE_ACCESSOR || k == VALUE_NULL ||
      k == VALUE_ITERATOR || k > 15)
    Error_Raise("Illegal key type for ds_map");
  const uint32_t h = IndexHash(key);
  const uint32_t n = FindHashed(key, h);
  if (n == 0) {
    if (previous) {
      RValue_FreeAny(previous);
      RValue_CopyTo(previous, value);
    }
    InsertHashed(key, value, h);
    return;
  }
  SDsMapEntry* e = EntryAt(n);
  if (previous) {
    RValue_FreeAny(previous);
    RValue_CopyTo(previous, &e->value);
  }
  StoreAt(e, key, value);
}

void CDS_Map::StoreAt(SDsMapEntry* e, const RValue* key, const RValue* value) {
  DS_ProxyFor(&m_proxy, DS_KIND_MAP, this, key);
  DS_ProxyFor(&m_proxy, DS_KIND_MAP, this, value);
  // The key given replaces the one stored (an equal key of another kind or text record).
  CountKey(&e->key, -1);
  DS_StoreValue(m_proxy, &e->key, key);
  CountKey(&e->key, 1);
  DS_StoreValue(m_proxy, &e->value, value);
}

bool CDS_Map::SetRealBits(const RValue* key, const RValue* value) {
  SDsMapEntry* e;
  if (key->kind != VALUE_REAL || !FindRealBits(key, &e)) return false;
  if (e == nullptr)
    InsertHashed(key, value, DsMap_RealIndexHash(key->v64));
  else
    StoreAt(e, key, value);
  return true;
}

bool CDS_Map::SetRealIndexed(const RValue* key, const RValue* value) {
  SDsMapEntry* e;
  uint32_t last;
  if (!FindRealIndexedAt(key, &e, &last)) return false;
  if (e == nullptr)
    InsertNew(key, value, DsMap_RealIndexHash(key->v64), last);
  else
    StoreAt(e, key, value);
  return true;
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
  const uint32_t h = IndexHash(key);
  const uint32_t n = FindHashed(key, h);
  if (n == 0) {
    InsertHashed(key, value, h);
    return false;
  }
  DS_ProxyFor(&m_proxy, DS_KIND_MAP, this, value);
  DS_StoreValue(m_proxy, &EntryAt(n)->value, value);
  return true;
}

void CDS_Map::Delete(const RValue* key) {
  const uint32_t h = IndexHash(key);
  const uint32_t n = FindHashed(key, h);
  if (n == 0) return;
  const SDsMapLink* l = LinkAt(n);
  if (m_index.slots) m_index.Remove(n, h);
  Bucket& b = m_table.m_buckets[static_cast<uint32_t>(l->crc) & static_cast<uint32_t>(m_table.m_mask)];
  if (l->prev)
    LinkAt(l->prev)->next = l->next;
  else
    b.head = l->next;
  if (l->next)
    LinkAt(l->next)->prev = l->prev;
  else
    b.tail = l->prev;
  --m_table.m_count;
  CountKey(&EntryAt(n)->key, -1);
  ReleaseEntry(n);
}

SDsMapEntry* CDS_Map::FindFirst() {
  for (int32_t b = 0; b <= m_table.m_mask; ++b)
    if (m_table.m_buckets[b].head) return EntryAt(m_table.m_buckets[b].head);
  return nullptr;
}

SDsMapEntry* CDS_Map::FindLast() {
  for (int32_t b = m_table.m_mask; b >= 0; --b)
    if (m_table.m_buckets[b].tail) return EntryAt(m_table.m_buckets[b].tail);
  return nullptr;
}

// FindNext and FindPrevious start from the first entry in map order whose key compares
// equal to the key given. In a map of only texts, or only whole reals (with a precision
// below 1), a key of the same sort compares equal to exactly the keys that are the same
// text or number, which hash alike: the hashed look-up finds that entry without a walk.
bool CDS_Map::FindInOrder(const RValue* key, uint32_t* number) {
  const uint32_t count = uint32_t(m_table.m_count);
  switch (KeyClass(key)) {
    case 1:
      if (m_textKeys != count) return false;
      break;
    case 2:
      if (m_wholeKeys != count || !(g_DsPrecision < 1)) return false;
      break;
    default:
      return false;
  }
  *number = FindHashed(key, IndexHash(key));
  return true;
}

SDsMapEntry* CDS_Map::FindNext(const RValue* key) {
  if (uint32_t n; FindInOrder(key, &n)) {
    if (n == 0) return nullptr;
    const SDsMapLink* l = LinkAt(n);
    if (l->next) return EntryAt(l->next);
    for (int32_t b = int32_t(uint32_t(l->crc) & uint32_t(m_table.m_mask)) + 1; b <= m_table.m_mask; ++b)
      if (m_table.m_buckets[b].head) return EntryAt(m_table.m_buckets[b].head);
    return nullptr;
  }
  bool found = false;
  for (int32_t b = 0; b <= m_table.m_mask; ++b)
    for (uint32_t n = m_table.m_buckets[b].head; n;) {
      SDsMapEntry* e = EntryAt(n);
      if (found) return e;
      if (DS_Compare(&e->key, key) == 0) found = true;
      n = LinkAt(n)->next;
    }
  return nullptr;
}

SDsMapEntry* CDS_Map::FindPrevious(const RValue* key) {
  if (uint32_t n; FindInOrder(key, &n)) {
    if (n == 0) return nullptr;
    const SDsMapLink* l = LinkAt(n);
    if (l->prev) return EntryAt(l->prev);
    for (int32_t b = int32_t(uint32_t(l->crc) & uint32_t(m_table.m_mask)) - 1; b >= 0; --b)
      if (m_table.m_buckets[b].tail) return EntryAt(m_table.m_buckets[b].tail);
    return nullptr;
  }
  SDsMapEntry* previous = nullptr;
  for (int32_t b = 0; b <= m_table.m_mask; ++b)
    for (uint32_t n = m_table.m_buckets[b].head; n;) {
      SDsMapEntry* e = EntryAt(n);
      if (DS_Compare(&e->key, key) == 0) return previous;
      previous = e;
      n = LinkAt(n)->next;
    }
  return nullptr;
}

uint32_t CDS_Map::DetachAll() {
  uint32_t first = 0;
  SDsMapLink* last = nullptr;
  for (int32_t b = 0; b <= m_table.m_mask; ++b) {
    Bucket& bucket = m_table.m_buckets[b];
    if (bucket.head == 0) continue;
    if (last)
      last->next = bucket.head;
    else
      first = bucket.head;
    last = LinkAt(bucket.tail);
    bucket.head = bucket.tail = 0;
  }
  m_table.m_count = 0;
  m_textKeys = m_wholeKeys = 0;
  IndexReset();
  return first;
}

void CDS_Map::Clear() {
  std::lock_guard<DsLock> lock(DsMutex());
  DsInHand inHand(this);
  // Detach the entries and their blocks first: nested destruction never walks a
  // half-cleared table, and may use this map again meanwhile.
  const uint32_t first = DetachAll();
  Block** blocks = m_blocks;
  const uint32_t count = m_blockCount;
  m_blocks = nullptr;
  m_blockCount = m_blockCapacity = 0;
  m_free = 0;
  DestroyEntries(blocks, count, first, true);
  DS_ReleaseProxy(&m_proxy);
}

void CDS_Map::Copy(CDS_Map* source) {
  if (source == this) return;
  FreeBlocks();
  if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(DS_KIND_MAP, this);
  source->ForEach([this](SDsMapEntry* e) { InsertEntry(&e->key, &e->value); });
}

// ---- grid -------------------------------------------------------------------------------
namespace {

struct Rect {
  int32_t x0, x1, y0, y1;
};
Rect Clip(const CDS_Grid* g, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return {std::max(0, std::min(x1, x2)), std::min(g->m_width - 1, std::max(x1, x2)), std::max(0, std::min(y1, y2)),
          std::min(g->m_height - 1, std::max(y1, y2))};
}

// Calls fn(x, y) for every cell of the disk, column by column.
template <class F>
void ForDisk(const CDS_Grid* g, double xm, double ym, double r, F&& fn) {
  double fx0 = std::max(0.0, std::floor(xm - r)), fx1 = std::min(double(g->m_width - 1), std::ceil(xm + r));
  double fy0 = std::max(0.0, std::floor(ym - r)), fy1 = std::min(double(g->m_height - 1), std::ceil(ym + r));
  if (!(fx0 <= fx1) || !(fy0 <= fy1)) return;
  for (int32_t x = int32_t(fx0); x <= int32_t(fx1); ++x)
    for (int32_t y = int32_t(fy0); y <= int32_t(fy1); ++y)
      if ((x - xm) * (x - xm) + (y - ym) * (y - ym) <= r * r) fn(x, y);
}
template <class F>
void ForRect(const Rect& r, F&& fn) {
  for (int32_t x = r.x0; x <= r.x1; ++x)
    for (int32_t y = r.y0; y <= r.y1; ++y) fn(x, y);
}

double Number(const RValue* v) { return (v->kind & MASK_KIND_RVALUE) == VALUE_REAL ? v->val : RValue_ToReal(v); }

void SetReal(RValue* v, double d) {
  RValue_FreeAny(v);
  v->val = d;
  v->flags = 0;
  v->kind = VALUE_REAL;
}

}  // namespace

void DsGrid_ApplyOp(int op, RValue* cell, const RValue* value) {
  uint32_t ck = cell->kind & MASK_KIND_RVALUE, vk = value->kind & MASK_KIND_RVALUE;
  switch (op) {
    case 1:
      DS_StoreValue(nullptr, cell, value);
      break;
    case 2:
      if (ck == VALUE_STRING && vk == VALUE_STRING) {
        std::string joined = std::string(RValue_GetCString(cell)) + RValue_GetCString(value);
        RValue_SetString(cell, joined.c_str());
      } else if (ck == VALUE_OBJECT || vk == VALUE_OBJECT || ck == VALUE_STRING || vk == VALUE_STRING) {
        DS_StoreValue(nullptr, cell, value);
      } else {
        SetReal(cell, Number(cell) + Number(value));
      }
      break;
    case 3:
      if (ck != VALUE_STRING && vk != VALUE_STRING) SetReal(cell, Number(cell) * Number(value));
      break;
    default:
      break;
  }
}

CDS_Grid::CDS_Grid(int32_t width, int32_t height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() {
  SetSize(0, 0);
  DS_ReleaseProxy(&m_proxy);
}

bool CDS_Grid::SetSize(int32_t width, int32_t height) {
  int64_t n = width > 0 && height > 0 ? int64_t(width) * height : 0;
  if (!DS_CheckSlots(n)) return false;
  RValue* cells = nullptr;
  if (n > 0) {
    cells = static_cast<RValue*>(MemoryManager::Alloc(uint64_t(n) * sizeof(RValue), __FILE__, __LINE__, true));
    if (cells == nullptr) return false;
  }
  int64_t old = m_cells ? int64_t(m_width) * m_height : 0;
  for (int64_t i = 0; i < old; ++i) RValue_FreeAny(&m_cells[i]);
  MemoryManager::Free(m_cells);
  m_cells = cells;
  m_width = width;
  m_height = height;
  return true;
}

void CDS_Grid::Copy(CDS_Grid* source) {
  if (source == this || !SetSize(source->m_width, source->m_height)) return;
  if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(DS_KIND_GRID, this);
  int64_t n = m_cells ? int64_t(m_width) * m_height : 0;
  for (int64_t i = 0; i < n; ++i) DS_StoreValue(m_proxy, &m_cells[i], &source->m_cells[i]);
}

void CDS_Grid::Resize(int32_t width, int32_t height) {
  int64_t n = width > 0 && height > 0 ? int64_t(width) * height : 0;
  if (!DS_CheckSlots(n)) return;
  RValue* old = m_cells;
  int32_t ow = m_width, oh = m_height;
  m_cells = nullptr;
  m_width = m_height = 0;
  SetSize(width, height);
  if (old) {
    for (int32_t x = 0; x < std::min(ow, width); ++x)
      for (int32_t y = 0; y < std::min(oh, height); ++y) DS_StoreValue(m_proxy, Cell(x, y), &old[int64_t(y) * ow + x]);
    for (int64_t i = 0; i < int64_t(ow) * oh; ++i) RValue_FreeAny(&old[i]);
    MemoryManager::Free(old);
  }
}

void CDS_Grid::Clear(const RValue* value) {
  DS_ProxyFor(&m_proxy, DS_KIND_GRID, this, value);
  if (!m_cells) return;
  for (int32_t x = 0; x < m_width; ++x)
    for (int32_t y = 0; y < m_height; ++y) DS_StoreValue(m_proxy, Cell(x, y), value);
}

void CDS_Grid::StoreCell(int32_t x, int32_t y, const RValue* value) {
  DS_ProxyFor(&m_proxy, DS_KIND_GRID, this, value);
  DS_StoreValue(m_proxy, Cell(x, y), value);
}

namespace {
void Apply(CDS_Grid* g, int op, int32_t x, int32_t y, const RValue* value) {
  GC_PushRoot(g->m_proxy);
  DsGrid_ApplyOp(op, g->Cell(x, y), value);
  GC_PopRoots(1);
}
}  // namespace

void CDS_Grid::ApplyCell(int32_t gridIndex, int op, int32_t x, int32_t y, const RValue* value) {
  if (!Inside(x, y) || !m_cells) {
    OutputConsoleOutput("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y, m_width,
                        m_height);
    return;
  }
  DS_ProxyFor(&m_proxy, DS_KIND_GRID, this, value);
  Apply(this, op, x, y, value);
}

void CDS_Grid::ApplyRegion(int op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  if (!m_cells) return;
  DS_ProxyFor(&m_proxy, DS_KIND_GRID, this, value);
  ForRect(Clip(this, x1, y1, x2, y2), [&](int32_t x, int32_t y) { Apply(this, op, x, y, value); });
}

void CDS_Grid::ApplyDisk(int op, double xm, double ym, double r, const RValue* value) {
  if (!m_cells) return;
  DS_ProxyFor(&m_proxy, DS_KIND_GRID, this, value);
  ForDisk(this, xm, ym, r, [&](int32_t x, int32_t y) { Apply(this, op, x, y, value); });
}

void CDS_Grid::ApplyGridRegion(int op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos,
                               int32_t ypos) {
  if (!m_cells || !source->m_cells) return;
  int64_t sx0 = std::max(0, std::min(x1, x2)), sx1 = std::min(source->m_width - 1, std::max(x1, x2));
  int64_t sy0 = std::max(0, std::min(y1, y2)), sy1 = std::min(source->m_height - 1, std::max(y1, y2));
  int64_t dx0 = std::max(0, xpos), dy0 = std::max(0, ypos);
  if (xpos < 0) sx0 -= xpos;
  if (ypos < 0) sy0 -= ypos;
  if (dx0 + (sx1 - sx0) > m_width - 1) sx1 = m_width - 1 - dx0 + sx0;
  if (dy0 + (sy1 - sy0) > m_height - 1) sy1 = m_height - 1 - dy0 + sy0;
  if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(DS_KIND_GRID, this);
  if (sx0 > sx1 || sy0 > sy1) return;
  // Walk away from the destination so that a copy inside one grid reads every source cell
  // before it is overwritten.
  bool xDown = dx0 > sx0, yDown = dy0 > sy0;
  RValueScoped held;
  for (int64_t i = 0; i <= sx1 - sx0; ++i) {
    int64_t sx = xDown ? sx1 - i : sx0 + i;
    for (int64_t j = 0; j <= sy1 - sy0; ++j) {
      int64_t sy = yDown ? sy1 - j : sy0 + j;
      int64_t dx = sx + dx0 - sx0, dy = sy + dy0 - sy0;
      if (sx < 0 || sy < 0 || sx >= source->m_width || sy >= source->m_height || dx >= m_width || dy >= m_height)
        continue;
      // A copy of the source cell: the op may replace the very cell it reads.
      RValue_FreeAny(held.get());
      RValue_CopyTo(held.get(), source->Cell(int32_t(sx), int32_t(sy)));
      Apply(this, op, int32_t(dx), int32_t(dy), held.get());
    }
  }
}

namespace {
template <class ForRange>
void Extreme(CDS_Grid* g, RValue* out, bool max, const char* warning, ForRange&& forRange) {
  RValue* best = nullptr;
  bool mixed = false;
  forRange([&](int32_t x, int32_t y) {
    RValue* c = g->Cell(x, y);
    if (best == nullptr) {
      best = c;
      return;
    }
    if (g_DsCheckedMode && (((best->kind & MASK_KIND_RVALUE) == VALUE_STRING) != ((c->kind & MASK_KIND_RVALUE) == VALUE_STRING)))
      mixed = true;
    int cmp = DS_Compare(best, c);
    if (max ? cmp < 0 : cmp > 0) best = c;
  });
  if (best == nullptr) return;
  if (mixed) OutputConsoleOutput("%s", warning);
  RValue_FreeAny(out);
  RValue_CopyTo(out, best);
}

template <class ForRange>
void SumReals(CDS_Grid* g, RValue* out, bool mean, ForRange&& forRange) {
  double sum = 0;
  int64_t n = 0;
  forRange([&](int32_t x, int32_t y) {
    RValue* c = g->Cell(x, y);
    if (c->kind == VALUE_REAL) {
      sum += c->val;
      ++n;
    }
  });
  SetReal(out, mean ? (n ? sum / double(n) : 0.0) : sum);
}

template <class ForRange>
void FindValue(CDS_Grid* g, RValue* out, int which, const RValue* value, ForRange&& forRange) {
  SetReal(out, which == 0 ? 0 : -1);
  bool found = false;
  forRange([&](int32_t x, int32_t y) {
    if (found || DS_Compare(g->Cell(x, y), value) != 0) return;
    found = true;
    SetReal(out, which == 0 ? 1 : which == 1 ? x : y);
  });
}

const char kMaxWarning[] = "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n";
const char kMinWarning[] = "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n";
const char kDiskMinWarning[] =
    "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n";
}  // namespace

#define KV_GRID_RECT [&](auto fn) { if (m_cells) ForRect(Clip(this, x1, y1, x2, y2), fn); }
#define KV_GRID_DISK [&](auto fn) { if (m_cells) ForDisk(this, xm, ym, r, fn); }

void CDS_Grid::GetMax(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Extreme(this, out, true, kMaxWarning, KV_GRID_RECT);
}
void CDS_Grid::GetMin(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Extreme(this, out, false, kMinWarning, KV_GRID_RECT);
}
void CDS_Grid::GetDiskMax(RValue* out, double xm, double ym, double r) {
  Extreme(this, out, true, kMaxWarning, KV_GRID_DISK);
}
void CDS_Grid::GetDiskMin(RValue* out, double xm, double ym, double r) {
  Extreme(this, out, false, kDiskMinWarning, KV_GRID_DISK);
}
void CDS_Grid::GetSum(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  double sum = 0;
  if (m_cells) ForRect(Clip(this, x1, y1, x2, y2), [&](int32_t x, int32_t y) { sum += Arg_GetReal(Cell(x, y), 0); });
  SetReal(out, sum);
}
void CDS_Grid::GetMean(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  SumReals(this, out, true, KV_GRID_RECT);
}
void CDS_Grid::GetDiskSum(RValue* out, double xm, double ym, double r) { SumReals(this, out, false, KV_GRID_DISK); }
void CDS_Grid::GetDiskMean(RValue* out, double xm, double ym, double r) { SumReals(this, out, true, KV_GRID_DISK); }
void CDS_Grid::ValueFind(RValue* out, int which, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  FindValue(this, out, which, value, KV_GRID_RECT);
}
void CDS_Grid::ValueDiskFind(RValue* out, int which, double xm, double ym, double r, const RValue* value) {
  FindValue(this, out, which, value, KV_GRID_DISK);
}
#undef KV_GRID_RECT
#undef KV_GRID_DISK

void CDS_Grid::Shuffle() {
  if (!m_cells) return;
  for (int64_t k = 0; k < int64_t(m_width) * m_height * 8; ++k) {
    int32_t x1 = int32_t(Random_Int(m_width)), x2 = int32_t(Random_Int(m_width));
    int32_t y1 = int32_t(Random_Int(m_height)), y2 = int32_t(Random_Int(m_height));
    if (x1 != x2 || y1 != y2) std::swap(*Cell(x1, y1), *Cell(x2, y2));
  }
}

void CDS_Grid::Sort(int32_t column, int direction) {
  if (column < 0 || column >= m_width || !m_cells) return;
  auto* rows = static_cast<int32_t*>(MemoryManager::Alloc(uint64_t(m_height) * sizeof(int32_t), __FILE__, __LINE__, false));
  auto* cells = static_cast<RValue*>(MemoryManager::Alloc(uint64_t(m_width) * m_height * sizeof(RValue), __FILE__, __LINE__, false));
  if (rows && cells) {
    for (int32_t i = 0; i < m_height; ++i) rows[i] = i;
    DS_SortIndices(rows, m_height, m_cells, m_width, column, direction);
    for (int32_t j = 0; j < m_height; ++j)
      std::memcpy(static_cast<void*>(&cells[int64_t(j) * m_width]), &m_cells[int64_t(rows[j]) * m_width],
                  size_t(m_width) * sizeof(RValue));
    std::swap(cells, m_cells);
  }
  MemoryManager::Free(rows);
  MemoryManager::Free(cells);
}
