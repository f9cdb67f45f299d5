// The ds text encoding: hexadecimal records of every structure kind, written in version 3,
// read in versions 1 to 3 (and a legacy all-strings mode), plus the older key:value map text.
// Readers check every count against the bytes left and change nothing on a refusal.
#include <cstring>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace {

// Deeper nesting is refused on read and written as an empty array (arrays can hold
// themselves).
constexpr int kMaxArrayDepth = 256;

// Older map text takes upper-case digits only; anything else reads as 0.
int Nibble(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0; }

// These values do not follow the version numbers: version 3 is 0 and version 1 is 2. None is
// negative, because Open returns -1 for a refused header.
enum ReadMode { kModeV3 = 0, kModeLegacy = 1, kModeV1 = 2, kModeV2 = 3 };

// Overwrites without releasing, so v must not own anything. The zero payload matters: the version
// 1 reader sets just the kind and relies on the value already being 0.
void SetUndefined(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

// Writes a kind word and then a payload whose form depends on the kind. The mask drops the map and
// list marks, so nested structures are written as plain index numbers and not followed.
void WriteValueAt(CStream* s, const RValue* v, int depth) {
  uint32_t kind = v->kind & MASK_KIND_RVALUE;
  s->WriteInt32(static_cast<int32_t>(kind));
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      s->WriteReal(v->val);
      break;
    case VALUE_STRING:
      s->WriteString(v->pRefString ? v->pRefString->m_pText : nullptr);
      break;
    case VALUE_ARRAY: {
      RefDynamicArrayOfRValue* a = v->pArray;
      // Ends the recursion for an array that contains itself: the top value has depth 0, and an
      // array met at depth 256 is written with length 0.
      if (a == nullptr || depth >= kMaxArrayDepth) {
        s->WriteInt32(0);
        break;
      }
      s->WriteInt32(a->m_length);
      for (int32_t i = 0; i < a->m_length; ++i) WriteValueAt(s, &a->m_Array[i], depth + 1);
      break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      s->WriteInt64(v->v64);
      break;
    case VALUE_UNDEFINED:
      break;
    case VALUE_INT32:
      s->WriteInt32(v->v32);
      break;
    default:
      // The kind word is already out and no payload follows. ReadValueAt likewise consumes nothing
      // more for such a kind, so the next record stays aligned.
      DebugConsoleOutput("Attempting to WriteValue for unsupported type %d\n", int(v->kind));
      break;
  }
}

// A count is plausible when every item it announces could still have its kind word.
bool CountFits(CStream* s, int64_t count, int64_t bytesPerItem = 4) {
  // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 40
  // bytes left and 4 per item, 10 passes and 11 is refused, before any memory is allocated for it.
  return count >= 0 && count <= s->Remaining() / bytesPerItem;
}

// Hands the decoded buffer to the value without copying it. A null buffer becomes an empty string,
// not undefined.
void SetText(RValue* v, char* text) {
  if (text) {
    RValue_SetStringOwned(v, text, std::strlen(text));
  } else {
    SetUndefined(v);
    RValue_SetString(v, "");
  }
}

bool ReadValueAt(RValue* v, CStream* s, int mode, int depth);

// An array of n values read in mode, held as a temporary root while it fills.
bool ReadFlatArray(RValue* v, CStream* s, int mode, int depth, int64_t n) {
  if (!CountFits(s, n) || depth >= kMaxArrayDepth) return false;
  RValue av;
  RValue_InitArray(&av, Array_CreateSized(static_cast<int32_t>(n)));
  KvObjectBase* root = GC_ArrayObject(av.pArray);
  // The array is reachable just from this local while nested reads allocate more, so without the
  // root a collection could take it half filled.
  GC_PushRoot(root);
  bool ok = true;
  for (int64_t i = 0; i < n && ok; ++i) {
    RValue e;
    SetUndefined(&e);
    ok = ReadValueAt(&e, s, mode, depth + 1);
    if (ok) Array_SetElement(&av, &e, nullptr, static_cast<int32_t>(i));
    // The temporary is released whether or not it was stored. A failed read left it undefined, so
    // this is harmless then.
    RValue_FreeAny(&e);
  }
  GC_PopRoots(1);
  if (!ok) {
    // The partly filled array goes and v is untouched, which keeps the promise that a refused
    // value stays undefined. On success the array passes to v without a release here.
    RValue_FreeAny(&av);
    return false;
  }
  *v = av;
  return true;
}

// r rows, each an int32 count and that many values.
bool ReadRows(RValue* v, CStream* s, int mode, int depth, int64_t rows) {
  if (!CountFits(s, rows) || depth >= kMaxArrayDepth) return false;
  RValue av;
  RValue_InitArray(&av, Array_CreateSized(static_cast<int32_t>(rows)));
  GC_PushRoot(GC_ArrayObject(av.pArray));
  bool ok = true;
  for (int64_t r = 0; r < rows && ok; ++r) {
    RValue row;
    SetUndefined(&row);
    // A row uses up a nesting level of its own: for an array at depth 0 the rows are read at depth
    // 1 and their values at depth 2.
    ok = ReadFlatArray(&row, s, mode, depth + 1, s->ReadInt32());
    if (ok) Array_SetElement(&av, &row, nullptr, static_cast<int32_t>(r));
    RValue_FreeAny(&row);
  }
  GC_PopRoots(1);
  if (!ok) {
    RValue_FreeAny(&av);
    return false;
  }
  *v = av;
  return true;
}

// Reads one value into v (undefined on entry). False for a count that cannot be right or
// nesting beyond the limit; v stays undefined then.
bool ReadValueAt(RValue* v, CStream* s, int mode, int depth) {
  // Marks never come from text: they would let a text destroy other structures.
  uint32_t kind = static_cast<uint32_t>(s->ReadInt32()) & MASK_KIND_RVALUE;
  // A legacy item has a kind, a real and a string, whatever the kind says. The real must still be
  // read to reach the string, which is the part kept.
  if (mode == kModeLegacy) {
    s->ReadReal();
    SetText(v, s->ReadString());
    return true;
  }
  switch (kind) {
    case VALUE_REAL:
      RValue_SetReal(v, s->ReadReal());
      return true;
    case VALUE_BOOL:
      // Version 1 has no payload for a bool, so this leaves the switch and keeps the kind with a
      // zero value below.
      if (mode == kModeV1) break;
      v->val = s->ReadReal();
      v->kind = VALUE_BOOL;
      return true;
    case VALUE_STRING:
      SetText(v, s->ReadString());
      return true;
    case VALUE_ARRAY: {
      int64_t n = s->ReadInt32();
      if (mode == kModeV1) return ReadRows(v, s, mode, depth, n);
      // In version 2 a first count of 1 is followed by the length of a flat array, and another
      // count gives a number of rows. So 1, 3 means one array of three values, while 2 means two
      // rows, each starting with its own length.
      if (mode == kModeV2) return n == 1 ? ReadFlatArray(v, s, mode, depth, s->ReadInt32()) : ReadRows(v, s, mode, depth, n);
      return ReadFlatArray(v, s, mode, depth, n);
    }
    default:
      break;
  }
  if (mode == kModeV1) {
    // Older texts keep other kinds with an empty payload; only kinds for which that is a
    // valid value are kept.
    if (kind == VALUE_PTR || kind == VALUE_UNDEFINED || kind == VALUE_INT32 || kind == VALUE_INT64 ||
        kind == VALUE_BOOL || kind == VALUE_REF)
      v->kind = kind;
    return true;
  }
  switch (kind) {
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      v->v64 = s->ReadInt64();
      v->kind = kind;
      return true;
    case VALUE_UNDEFINED:
      return true;
    case VALUE_INT32:
      v->v32 = s->ReadInt32();
      v->kind = VALUE_INT32;
      return true;
    default:
      DebugConsoleOutput("Attempting to ReadValue for unsupported type %d\n", int(kind));
      return true;
  }
}

// A block of values read in one go, released unless taken.
struct ValueBlock {
  RValue* v = nullptr;
  int64_t n = 0;
  // n counts the values that were read completely, so after a failure only those are released,
  // followed by the memory.
  ~ValueBlock() {
    for (int64_t i = 0; i < n; ++i) RValue_FreeAny(&v[i]);
    MemoryManager::Free(v);
  }
  bool Read(CStream* s, int mode, int64_t count) {
    // A legacy item always carries a real and a string besides its kind, so it is charged 16 bytes
    // instead of 4: with 40 bytes left, two items fit and not ten.
    if (!CountFits(s, count, mode == kModeLegacy ? 16 : 4)) return false;
    if (count == 0) return true;
    v = static_cast<RValue*>(MemoryManager::Alloc(uint64_t(count) * sizeof(RValue), __FILE__, __LINE__, true));
    if (v == nullptr) return false;
    // The member n is the loop counter, so the destructor knows how far the read got. The value
    // that failed is not counted, and it was left undefined.
    for (n = 0; n < count; ++n) {
      SetUndefined(&v[n]);
      if (!ReadValueAt(&v[n], s, mode, 0)) return false;
    }
    return true;
  }
  // Passes ownership to the caller and resets n to 0, so a reader that needs block.n must copy it
  // before calling this.
  RValue* Take() {
    RValue* p = v;
    v = nullptr;
    n = 0;
    return p;
  }
};

char* Finish(CStream& s) { return s.ConvertToString(); }

// Opens the text: the read mode, or -1 for a header not of this kind.
int Open(CStream& s, const char* text, int kind, bool legacy) {
  s.ConvertFromString(text);
  int32_t header = s.ReadInt32();
  // The header is the kind times 100 plus the version. For kind 3, 303 gives version 3 and 301
  // version 1, while 403 leaves 103 and is refused. The subtraction is done in 64 bits so that an
  // extreme header cannot overflow.
  int64_t version = int64_t(header) - int64_t(kind) * 100;
  if (version < 1 || version > 3) return -1;
  // Legacy mode overrides the version, but the header must still have passed the check above.
  if (legacy) return kModeLegacy;
  return version == 1 ? kModeV1 : version == 2 ? kModeV2 : kModeV3;
}

// Offers the values in turn until one of them yields a proxy. If the structure already has one,
// nothing is done.
void AttachProxy(DS_GCProxy** proxy, int32_t kind, void* structure, const RValue* v, int64_t n) {
  for (int64_t i = 0; i < n && *proxy == nullptr; ++i) DS_ProxyFor(proxy, kind, structure, &v[i]);
}

}  // namespace

void WriteValue(CStream* s, const RValue* v) { WriteValueAt(s, v, 0); }
bool ReadValue(RValue* v, CStream* s, int mode) {
  // Releases the old content first, so v must hold a valid value on entry. It ends up undefined if
  // the read is refused.
  RValue_FreeAny(v);
  SetUndefined(v);
  return ReadValueAt(v, s, mode, 0);
}

// ---- writers ------------------------------------------------------------------------------
char* CDS_List::Write() {
  CStream s(0);
  s.WriteInt32(303);
  s.WriteInt32(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_elements[i]);
  return Finish(s);
}

char* CDS_Stack::Write() {
  CStream s(0);
  s.WriteInt32(103);
  s.WriteInt32(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_elements[i]);
  return Finish(s);
}

char* CDS_Queue::Write() {
  CStream s(0);
  s.WriteInt32(203);
  s.WriteInt32(m_count);
  s.WriteInt32(m_head);
  s.WriteInt32(m_capacity);
  // Writes the whole storage, unused slots included, so that the saved head still points at the
  // right slot after reading.
  for (int32_t i = 0; i < m_capacity; ++i) WriteValue(&s, &m_elements[i]);
  return Finish(s);
}

char* CDS_Priority::Write() {
  CStream s(0);
  s.WriteInt32(503);
  s.WriteInt32(m_count);
  // The priorities come first as one run, then the values in the same order; Read depends on this
  // layout.
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_priorities[i]);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_values[i]);
  return Finish(s);
}

char* CDS_Grid::Write() {
  CStream s(0);
  s.WriteInt32(603);
  s.WriteInt32(m_width);
  s.WriteInt32(m_height);
  if (m_cells)
    for (int32_t x = 0; x < m_width; ++x)
      for (int32_t y = 0; y < m_height; ++y) WriteValue(&s, Cell(x, y));
  return Finish(s);
}

char* CDS_Map::Write() {
  CStream s(0);
  s.WriteInt32(403);
  // The count is in pairs, so twice as many values follow.
  s.WriteInt32(Size());
  ForEach([&](SDsMapEntry* e) {
    WriteValue(&s, &e->key);
    WriteValue(&s, &e->value);
  });
  return Finish(s);
}

// ---- readers ------------------------------------------------------------------------------
bool CDS_List::Read(const char* text, bool legacy) {
  CStream s(0);
  int mode = Open(s, text, 3, legacy);
  ValueBlock block;
  if (mode < 0 || !block.Read(&s, mode, s.ReadInt32())) return false;
  Clear();
  // Releases the old slots up to m_written, which is tracked separately from m_count, before their
  // storage is freed.
  for (int32_t i = 0; i < m_written; ++i) RValue_FreeAny(&m_elements[i]);
  MemoryManager::Free(m_elements);
  // The new storage has no spare room, so the four counters agree. They are set before Take, which
  // zeroes block.n.
  m_count = m_capacity = m_storage = m_written = static_cast<int32_t>(block.n);
  m_elements = block.Take();
  AttachProxy(&m_proxy, DS_KIND_LIST, this, m_elements, m_count);
  return true;
}

bool CDS_Stack::Read(const char* text, bool legacy) {
  CStream s(0);
  int mode = Open(s, text, 1, legacy);
  ValueBlock block;
  if (mode < 0 || !block.Read(&s, mode, s.ReadInt32())) return false;
  Clear();
  m_count = m_capacity = static_cast<int32_t>(block.n);
  m_elements = block.Take();
  AttachProxy(&m_proxy, DS_KIND_STACK, this, m_elements, m_count);
  return true;
}

bool CDS_Queue::Read(const char* text, bool legacy) {
  CStream s(0);
  int mode = Open(s, text, 2, legacy);
  if (mode < 0) return false;
  int32_t count = s.ReadInt32(), head = s.ReadInt32(), capacity = s.ReadInt32();
  // The slots in use must lie inside the storage read.
  if (head < 0 || head > count || count > capacity) return false;
  ValueBlock block;
  if (!block.Read(&s, mode, capacity)) return false;
  Clear();
  MemoryManager::Free(m_elements);
  m_capacity = static_cast<int32_t>(block.n);
  m_elements = block.Take();
  m_count = count;
  m_head = head;
  // Scans the full capacity, because slots outside the current contents were read from the text
  // too.
  AttachProxy(&m_proxy, DS_KIND_QUEUE, this, m_elements, m_capacity);
  return true;
}

bool CDS_Priority::Read(const char* text, bool legacy) {
  CStream s(0);
  int mode = Open(s, text, 5, legacy);
  if (mode < 0) return false;
  int32_t count = s.ReadInt32();
  // Checks room for both runs at once, in 64 bits: a count of 3 needs at least six kind words, or
  // 24 bytes.
  if (!CountFits(&s, int64_t(count) * 2)) return false;
  ValueBlock priorities, values;
  // Both blocks are complete before Clear runs, so a failure in the second still leaves the old
  // contents in place.
  if (!priorities.Read(&s, mode, count) || !values.Read(&s, mode, count)) return false;
  Clear();
  m_count = m_valueCapacity = m_priorityCapacity = count;
  m_priorities = priorities.Take();
  m_values = values.Take();
  AttachProxy(&m_proxy, DS_KIND_PRIORITY, this, m_values, m_count);
  AttachProxy(&m_proxy, DS_KIND_PRIORITY, this, m_priorities, m_count);
  return true;
}

bool CDS_Grid::Read(const char* text, bool legacy) {
  CStream s(0);
  int mode = Open(s, text, 6, legacy);
  if (mode < 0) return false;
  int32_t width = s.ReadInt32(), height = s.ReadInt32();
  int64_t cells = width > 0 && height > 0 ? int64_t(width) * height : 0;
  ValueBlock block;
  if (!block.Read(&s, mode, cells)) return false;
  if (!SetSize(0, 0)) return false;
  // AttachProxy does nothing while a proxy is set, so the old one goes first and the new cells
  // decide whether one is needed.
  DS_ReleaseProxy(&m_proxy);
  m_width = width;
  m_height = height;
  // The text runs column by column; cells are stored row by row.
  if (cells > 0) {
    m_cells = static_cast<RValue*>(MemoryManager::Alloc(uint64_t(cells) * sizeof(RValue), __FILE__, __LINE__, false));
    RValue* read = block.v;
    // For width 2 and height 3, cell (1, 2) comes from read[1 * 3 + 2], the last of the six
    // values.
    for (int32_t x = 0; x < width; ++x)
      for (int32_t y = 0; y < height; ++y) *Cell(x, y) = read[int64_t(x) * height + y];
    // The values were moved into the cells bit by bit. Taking the block frees just its memory;
    // leaving it to the destructor would release values the grid now owns.
    MemoryManager::Free(block.Take());
    AttachProxy(&m_proxy, DS_KIND_GRID, this, m_cells, cells);
  }
  return true;
}

// Decodes two digits per character up to ':' or ',' or the end, and leaves the cursor on that
// separator. For 41424 the result is AB: the odd last digit is dropped, and the buffer has 3 bytes
// so that a terminator fits.
char* DsMap_DecodeHexText(const char** cursor) {
  const char* p = *cursor;
  size_t n = 0;
  while (p[n] && p[n] != ':' && p[n] != ',') ++n;
  auto* text = static_cast<char*>(MemoryManager::Alloc(n / 2 + 1, __FILE__, __LINE__, true));
  for (size_t i = 0; i + 1 < n; i += 2) text[i / 2] = static_cast<char>(Nibble(p[i]) << 4 | Nibble(p[i + 1]));
  *cursor = p + n;
  return text;
}

namespace {

// Records flag:key:value separated by ','; a number field is the double's bytes, most
// significant first (surplus digits ignored).
void ReadOlderMapText(CDS_Map* map, const char* text) {
  const char* p = text;
  while (*p) {
    char flag = *p++;
    if (*p != ':') break;
    ++p;
    RValueScoped key, value;
    for (int f = 0; f < 2; ++f) {
      RValue* out = f == 0 ? key.get() : value.get();
      // Bit 0 of the flag character describes the key and bit 1 the value. The low bits of the
      // digits '0' to '3' equal their number, so '1' is a string key with a number value and '3'
      // is two strings.
      bool isString = (flag >> f) & 1;
      const char* end = p;
      while (*end && *end != ':' && *end != ',') ++end;
      if (isString) {
        char* t = DsMap_DecodeHexText(&p);
        RValue_SetStringOwned(out, t, std::strlen(t));
      } else {
        uint8_t bytes[8] = {};
        // The first pair goes to bytes[7], giving the little-endian layout that memcpy needs.
        // 3FF0000000000000 becomes 1.0, and so does the short 3FF0, because missing pairs stay
        // zero.
        for (int i = 0; i < 8 && p + 2 * i + 1 < end; ++i)
          bytes[7 - i] = static_cast<uint8_t>(Nibble(p[2 * i]) << 4 | Nibble(p[2 * i + 1]));
        double d;
        std::memcpy(&d, bytes, 8);
        RValue_SetReal(out, d);
        p = end;
      }
      if (f == 0) {
        // A record without a value ends the reading; records inserted before it stay in the map.
        if (*p != ':') return;
        ++p;
      }
    }
    map->InsertEntry(key.get(), value.get());
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
}

}  // namespace

bool CDS_Map::Read(const char* text) {
  // The map is emptied before the text is examined, so a false return leaves it empty.
  Clear();
  if (text == nullptr || std::strlen(text) < 2) return false;
  // The older text has a one-character flag and then a colon, whereas the newer form starts with
  // the hexadecimal digits of its header.
  if (text[1] == ':') {
    ReadOlderMapText(this, text);
    return true;
  }
  CStream s(0);
  int mode = Open(s, text, 4, false);
  if (mode < 0) return false;
  int32_t count = s.ReadInt32();
  ValueBlock block;
  if (!CountFits(&s, int64_t(count) * 2) || !block.Read(&s, mode, int64_t(count) * 2)) return false;
  // Keys and values alternate, so pair 1 is at positions 2 and 3. The block is not taken, and
  // releases its own values on return.
  for (int32_t i = 0; i < count; ++i) Add(&block.v[2 * i], &block.v[2 * i + 1]);
  return true;
}
