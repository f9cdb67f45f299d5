// Reference-counted UTF-8 strings that string values point to, the text helpers around
// them and the engine's UTF-8 walkers.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

// Bit 31 of the length: the text belongs to someone else and is never freed.
constexpr uint32_t REFSTRING_LITERAL_BIT = 0x80000000u;

struct RefString {
  const char* m_pText;  // zero-terminated UTF-8, or null (reads as "")
  int32_t m_refCount;   // changed only under MemoryManager::Lock
  int32_t m_length;     // byte length; bit 31 marks a literal
  const char* Get() const { return m_pText ? m_pText : ""; }
  int32_t Size() const { return static_cast<int32_t>(static_cast<uint32_t>(m_length) & ~REFSTRING_LITERAL_BIT); }
  bool IsLiteral() const { return (static_cast<uint32_t>(m_length) & REFSTRING_LITERAL_BIT) != 0; }
};

RefString* RefString_New(const char* text);           // owned copy, count 1
// Where a record made together with its text holds the text: right behind it, in the same
// block (one allocation per string).
inline char* RefString_InlineText(RefString* record) { return reinterpret_cast<char*>(record + 1); }
// A record of count 1 with room for n bytes of text (terminated) to be filled in. Inline:
// a concatenation's result is made without a call.
inline RefString* RefString_NewWithLength(size_t n) {
  RefString* r = static_cast<RefString*>(MemoryManager::Alloc(sizeof(RefString) + n + 1, __FILE__, __LINE__, false));
  char* text = RefString_InlineText(r);
  text[n] = 0;
  r->m_pText = text;
  r->m_refCount = 1;
  r->m_length = static_cast<int32_t>(n & 0x7FFFFFFF);
  return r;
}
// Whether the caller's reference is the record's only one and its text lies behind it: no
// other thread can reach such a record, so it may be freed without the lock (the value
// release does so inline) or its text rewritten in place.
inline bool RefString_SoleWithInlineText(RefString* record) {
  return record->m_pText == RefString_InlineText(record) &&
         std::atomic_ref<int32_t>(record->m_refCount).load(std::memory_order_acquire) == 1;
}
// Fills a record (from RefString_New*/the memory manager) with an owned copy of text.
void RefString_Init(RefString* record, const char* text);
void RefString_AddRef(RefString* record);
void RefString_Release(RefString* record);            // count - 1; frees at 0
inline void RefString_Destroy(RefString* record, bool /*deleting*/) { RefString_Release(record); }

void RValue_InitConstString(RValue* v, const char* text);  // literal, text not copied
void RValue_InitString(RValue* v, const char* text);       // uninitialised v, owned copy
RefString* RValue_SetString(RValue* v, const char* text);  // release, then owned copy
void RValue_SetStringRecord(RValue* v, const RefString* record);  // shares the record's text
// Releases what v held and makes it a string holding `record` (takes over its count).
void RValue_TakeString(RValue* v, RefString* record);
// Takes over a text already allocated through the memory manager (no copy).
void RValue_SetStringOwned(RValue* v, char* text, size_t length);

char* String_Concat(const char* a, const char* b);  // null+null -> null
char* Mem_StrDup(const char* text);                 // null -> null
const char* String_Empty();
size_t Text_BoundedLength(const char* text, size_t n);

// UTF-8. Decoders stop at the terminating zero: a sequence cut short by it decodes as
// U+FFFD and the position stays on the zero, so nothing reads past the end of the text.
uint32_t UTF8_DecodeNext(const char** position);
uint32_t UTF8_Decode(const char* position);
void UTF8_Encode(char** cursor, uint32_t codePoint);
size_t UTF8_Length(const char* text);
bool UTF8_IsWhitespaceCodePoint(uint32_t codePoint);
bool UTF8_IsWhitespace(const char* position);
int UTF8_CompareNoCase(const char* a, const char* b);
int UTF8_CompareN(const char* a, const char* b, int n);
const char* UTF8_FindLastOfEither(const char* text, char c1, char c2);
// Start of the code point before `position`, never before `start`.
const char* UTF8_Prev(const char* start, const char* position);

uint32_t CStr_Hash(const char* text);
bool CStr_Equal(const char* a, const char* b);
