// Reference-counted strings, text helpers and the UTF-8 walkers.
#include "Files/Code/RefString.h"

#include <unicode/uchar.h>

#include <atomic>
#include <cstring>
#include <new>

#include "Platform/MemoryManager.h"

namespace {
const char g_EmptyText[1] = {0};

// Counts change under the memory manager's lock: the collector thread releases strings.
struct StringCountLock {
  StringCountLock() { MemoryManager::Lock(); }
  ~StringCountLock() { MemoryManager::Unlock(); }
};

// Records come from the memory manager (see RefString_InlineText).
RefString* NewRecord() {
  return static_cast<RefString*>(MemoryManager::Alloc(sizeof(RefString), __FILE__, __LINE__, false));
}

char* CopyText(const char* text, size_t n) {
  char* p = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, false));
  std::memcpy(p, text, n);
  p[n] = 0;
  return p;
}
}  // namespace

void RefString_Init(RefString* record, const char* text) {
  record->m_refCount = 1;
  if (text == nullptr) {
    record->m_pText = nullptr;
    record->m_length = 0;
    return;
  }
  size_t n = std::strlen(text);
  record->m_pText = CopyText(text, n);
  record->m_length = static_cast<int32_t>(n & 0x7FFFFFFF);
}

RefString* RefString_New(const char* text) {
  if (text == nullptr) {
    RefString* r = NewRecord();
    RefString_Init(r, nullptr);
    return r;
  }
  size_t n = std::strlen(text);
  RefString* r = RefString_NewWithLength(n);
  std::memcpy(const_cast<char*>(r->m_pText), text, n);
  return r;
}

// Counts are read and written through atomic_ref so that the lock-free read below is
// well defined; every change of a shared count still happens under the lock.
void RefString_AddRef(RefString* record) {
  if (record == nullptr) return;
  StringCountLock lock;
  std::atomic_ref<int32_t> count(record->m_refCount);
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void RefString_Release(RefString* record) {
  if (record == nullptr) return;
  std::atomic_ref<int32_t> count(record->m_refCount);
  // The holder of the last reference is the only one who can reach the record, so no
  // other thread can be changing its count: that release needs no lock.
  bool dead = count.load(std::memory_order_acquire) == 1;
  if (!dead) {
    StringCountLock lock;
    int32_t n = count.load(std::memory_order_relaxed) - 1;
    // Release pairs with the acquire load of a thread that later drops the last count.
    count.store(n, std::memory_order_release);
    dead = n <= 0;
  }
  if (!dead) return;
  if (!record->IsLiteral() && record->m_pText != nullptr && record->m_pText != RefString_InlineText(record))
    MemoryManager::Free(const_cast<char*>(record->m_pText));
  MemoryManager::Free(record);
}

void RValue_InitConstString(RValue* v, const char* text) {
  RefString* r = NewRecord();
  r->m_pText = text;
  r->m_refCount = 1;
  r->m_length = text ? static_cast<int32_t>((std::strlen(text) & 0x7FFFFFFF) | REFSTRING_LITERAL_BIT) : 0;
  v->pRefString = r;
  v->flags = 0;
  v->kind = VALUE_STRING;
}

void RValue_InitString(RValue* v, const char* text) {
  v->pRefString = RefString_New(text);
  v->flags = 0;
  v->kind = VALUE_STRING;
}

RefString* RValue_SetString(RValue* v, const char* text) {
  // Copy first: text may live in the record being released.
  RefString* r = RefString_New(text);
  RValue_FreeAny(v);
  v->pRefString = r;
  v->flags = 0;
  v->kind = VALUE_STRING;
  return r;
}

void RValue_SetStringRecord(RValue* v, const RefString* record) {
  RefString* r = NewRecord();
  r->m_pText = record ? record->m_pText : nullptr;
  r->m_refCount = 1;
  // The copy shares the text, so it must never free it: mark it a literal.
  r->m_length = (record && record->m_pText) ? static_cast<int32_t>(static_cast<uint32_t>(record->m_length) | REFSTRING_LITERAL_BIT) : 0;
  RValue_FreeAny(v);
  v->pRefString = r;
  v->flags = 0;
  v->kind = VALUE_STRING;
}

void RValue_TakeString(RValue* v, RefString* record) {
  RValue_FreeAny(v);
  v->pRefString = record;
  v->flags = 0;
  v->kind = VALUE_STRING;
}

void RValue_SetStringOwned(RValue* v, char* text, size_t length) {
  RefString* r = NewRecord();
  r->m_pText = text;
  r->m_refCount = 1;
  r->m_length = text ? static_cast<int32_t>(length & 0x7FFFFFFF) : 0;
  RValue_FreeAny(v);
  v->pRefString = r;
  v->flags = 0;
  v->kind = VALUE_STRING;
}

char* String_Concat(const char* a, const char* b) {
  if (a == nullptr && b == nullptr) return nullptr;
  size_t na = a ? std::strlen(a) : 0;
  size_t nb = b ? std::strlen(b) : 0;
  char* p = static_cast<char*>(MemoryManager::Alloc(na + nb + 1, __FILE__, __LINE__, false));
  if (na) std::memcpy(p, a, na);
  if (nb) std::memcpy(p + na, b, nb);
  p[na + nb] = 0;
  return p;
}

char* Mem_StrDup(const char* text) { return text ? CopyText(text, std::strlen(text)) : nullptr; }

const char* String_Empty() { return g_EmptyText; }

size_t Text_BoundedLength(const char* text, size_t n) {
  if (text == nullptr) return 0;
  const void* z = std::memchr(text, 0, n);
  return z ? static_cast<size_t>(static_cast<const char*>(z) - text) : n;
}

// ---- UTF-8 -------------------------------------------------------------------------

namespace {
constexpr uint32_t kReplacement = 0xFFFD;

// Decodes at p; returns the code point and the byte count consumed. A sequence cut
// short by the terminating zero consumes up to (not including) the zero.
inline uint32_t DecodeAt(const unsigned char* p, int* used) {
  uint32_t b0 = p[0];
  if (b0 < 0x80) {
    *used = b0 ? 1 : 0;
    return b0;
  }
  int n;
  uint32_t cp;
  if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 7;
  } else if (b0 & 0x20) {
    n = 3;
    cp = b0 & 0xF;
  } else {
    n = 2;
    cp = b0 & 0x1F;
  }
  for (int i = 1; i < n; ++i) {
    uint32_t b = p[i];
    if (b == 0) {
      *used = i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  *used = n;
  return cp;
}
}  // namespace

uint32_t UTF8_DecodeNext(const char** position) {
  int used;
  uint32_t cp = DecodeAt(reinterpret_cast<const unsigned char*>(*position), &used);
  *position += used;
  return cp;
}

uint32_t UTF8_Decode(const char* position) {
  int used;
  return DecodeAt(reinterpret_cast<const unsigned char*>(position), &used);
}

void UTF8_Encode(char** cursor, uint32_t cp) {
  unsigned char* p = reinterpret_cast<unsigned char*>(*cursor);
  if (cp < 0x80) {
    *p++ = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
    *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
    *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 7));
    *p++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  *cursor = reinterpret_cast<char*>(p);
}

size_t UTF8_Length(const char* text) {
  if (text == nullptr) return 0;
  // Length first, so the word loop never reads beyond the text.
  size_t n = std::strlen(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t continuation = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // A continuation byte has bit 7 set and bit 6 clear.
    uint64_t m = w & ~(w << 1) & 0x8080808080808080ull;
    // One bit per byte: a multiply sums them into the top byte (the builtin is a libgcc call
    // on the base target).
    continuation += static_cast<size_t>(((m >> 7) * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) continuation += (p[i] & 0xC0) == 0x80;
  return n - continuation;
}

bool UTF8_IsWhitespaceCodePoint(uint32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160 || c == 5760 || c == 6158 ||
         (c >= 8192 && c <= 8205) || c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 8288 ||
         c == 12288 || c == 65279;
}

bool UTF8_IsWhitespace(const char* position) {
  return position != nullptr && UTF8_IsWhitespaceCodePoint(UTF8_Decode(position));
}

int UTF8_CompareNoCase(const char* a, const char* b) {
  if (a == nullptr) a = g_EmptyText;
  if (b == nullptr) b = g_EmptyText;
  for (;;) {
    uint32_t ca = UTF8_DecodeNext(&a);
    uint32_t cb = UTF8_DecodeNext(&b);
    // Lower-casing covers the 16-bit range only, as the wide-character mapping does.
    uint32_t la = ca <= 0xFFFF ? static_cast<uint32_t>(u_tolower(static_cast<UChar32>(ca))) : ca;
    uint32_t lb = cb <= 0xFFFF ? static_cast<uint32_t>(u_tolower(static_cast<UChar32>(cb))) : cb;
    if (la != lb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

int UTF8_CompareN(const char* a, const char* b, int n) {
  if (a == nullptr) a = g_EmptyText;
  if (b == nullptr) b = g_EmptyText;
  uint32_t ca, cb;
  int i = 0;
  do {
    ca = UTF8_DecodeNext(&a);
    cb = UTF8_DecodeNext(&b);
    ++i;
  } while (ca == cb && ca != 0 && i < n);
  return static_cast<int>(ca) - static_cast<int>(cb);
}

const char* UTF8_Prev(const char* start, const char* position) {
  if (position <= start) return start;
  const char* p = position - 1;
  while (p > start && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
  return p;
}

const char* UTF8_FindLastOfEither(const char* text, char c1, char c2) {
  if (text == nullptr) return nullptr;
  const char* p = text + std::strlen(text);
  const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c1)));
  const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c2)));
  while (p > text) {
    p = UTF8_Prev(text, p);
    uint32_t cp = UTF8_Decode(p);
    if (cp == a || cp == b) return p;
  }
  return nullptr;
}

// ---- text keys ---------------------------------------------------------------------

uint32_t CStr_Hash(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text);
  const size_t len = std::strlen(text);
  const size_t nblocks = len / 4;
  uint32_t h = 0;
  const uint32_t c1 = 0xCC9E2D51, c2 = 0x1B873593;
  for (size_t i = 0; i < nblocks; ++i) {
    uint32_t k;
    std::memcpy(&k, data + i * 4, 4);
    k *= c1;
    k = (k << 15) | (k >> 17);
    k *= c2;
    h ^= k;
    h = (h << 13) | (h >> 19);
    h = h * 5 + 0xE6546B64;
  }
  const unsigned char* tail = data + nblocks * 4;
  uint32_t k = 0;
  switch (len & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = (k << 15) | (k >> 17);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<uint32_t>(len);
  h ^= h >> 16;
  h *= 0x85EBCA6B;
  h ^= h >> 13;
  h *= 0xC2B2AE35;
  h ^= h >> 16;
  return h;
}

bool CStr_Equal(const char* a, const char* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}
