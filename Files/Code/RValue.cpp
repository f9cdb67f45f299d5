// The value record: copy/free/assign, conversions, kind names, hash, text form and the
// save-buffer encoding.
#include "Files/Code/RValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Conversion.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

// Copies, releases, converts and prints the tagged value records that scripts work with, and
// encodes them for save buffers. Payload handling follows the masked kind: strings and arrays are
// counted references, pointers may be owned, and objects are left to the collector, which hears of
// stored arrays and objects through hooks. Text parsers serve the conversions of string values.
// Printing walks nested values while sharing global state that stops cycles and bounds depth, and
// it can re-enter through a struct's toString. Saving and loading mirror each other as recursive
// walks over a kind followed by its payload.
RValueObjectHooks g_RValueObjectHooks;
RValueCollectorHooks g_RValueCollectorHooks;

// ---- copy, free, assign ---------------------------------------------------------------

void RValue_CopyRef(RValue* dst, const RValue* src) {
  // Only the payload is written here. Kind and flags are the caller's to fill in, as
  // RValue_CopyRecord does by copying the whole record first.
  switch (src->kind & MASK_KIND_RVALUE) {
    case VALUE_STRING:
      dst->pRefString = src->pRefString;
      if (src->pRefString) RefString_AddRef(src->pRefString);
      break;
    case VALUE_ARRAY: {
      RefDynamicArrayOfRValue* a = src->pArray;
      dst->pArray = a;
      if (a) {
        ++a->m_refCount;
        // An array without an owner takes the current one on its first counted copy; an owner
        // already set is kept.
        if (a->m_Owner == nullptr) a->m_Owner = g_CurrentArrayOwner;
        // The hook runs after the payload is in place, so the collector is handed a record that
        // already refers to the array.
        if (g_RValueCollectorHooks.valueStored) g_RValueCollectorHooks.valueStored(dst);
      }
      break;
    }
    case VALUE_OBJECT:
      dst->pObj = src->pObj;
      if (src->pObj && g_RValueCollectorHooks.valueStored) g_RValueCollectorHooks.valueStored(dst);
      break;
    default:
      dst->v64 = src->v64;
      break;
  }
}

void RValue_Free(RValue* v) {
  // Drops what the record holds but leaves its kind as it was. Setters that reuse the record
  // therefore write payload, flags and kind afterwards.
  switch (v->kind & MASK_KIND_RVALUE) {
    case VALUE_STRING: {
      RefString* r = v->pRefString;
      // The field is cleared before the release, so freeing the same record again finds null and
      // does not drop a second reference.
      v->pRefString = nullptr;
      // With a sole reference and the text stored inline, header and text are one block, so a
      // single free is enough. Other strings go through the counted release.
      if (r && RefString_SoleWithInlineText(r))
        MemoryManager::Free(r);
      else
        RefString_Release(r);
      break;
    }
    case VALUE_ARRAY: {
      RefDynamicArrayOfRValue* a = v->pArray;
      v->pArray = nullptr;
      if (a) Array_Release(a);
      break;
    }
    case VALUE_PTR:
      if ((v->flags & RVALUE_FLAG_OWNED_PTR) && v->ptr) {
        RValueOwnedObject* o = static_cast<RValueOwnedObject*>(v->ptr);
        // Pointer and ownership flag are both cleared before the delete, so a destructor that
        // reaches this record again cannot delete the object twice.
        v->ptr = nullptr;
        v->flags &= ~RVALUE_FLAG_OWNED_PTR;
        delete o;
      }
      break;
    default:
      break;  // objects belong to the collector
  }
}

void RValue_FreeRecord(RValue v) { RValue_Free(&v); }
RValue RValue_CopyRecord(RValue src) {
  RValue copy = src;
  RValue_CopyRef(&copy, &src);
  return copy;
}

void RValue_AssignAny(RValue* dst, const RValue* src) {
  if (dst == src) return;
  // Take the new reference before releasing the old one: src may be reachable only
  // through what dst holds (an element of dst's array, or the same array).
  RValue tmp;
  // tmp holds the new reference, and the plain record copy at the end passes it to dst. That is
  // why tmp is not freed here.
  RValue_CopyTo(&tmp, src);
  RValue_FreeAny(dst);
  *dst = tmp;
}

// Despite the name, the number is stored as a real. Integers beyond 2^53 are rounded:
// 9007199254740993 becomes 9007199254740992. Use RValue_SetInt64 to keep all 64 bits.
void RValue_AssignInt(RValue* v, int64_t n) {
  RValue_FreeAny(v);
  RValue_ConstructInt(v, n);
}
// Releases nothing, so the record must not hold a reference or an owned pointer; RValue_AssignInt
// frees it first.
void RValue_ConstructInt(RValue* v, int64_t n) {
  v->val = static_cast<double>(n);
  v->flags = 0;
  v->kind = VALUE_REAL;
}
void RValue_SetInt64(RValue* v, int64_t n) {
  RValue_FreeAny(v);
  v->v64 = n;
  v->flags = 0;
  v->kind = VALUE_INT64;
}
void RValue_SetReal(RValue* v, double d) {
  RValue_FreeAny(v);
  v->val = d;
  v->flags = 0;
  v->kind = VALUE_REAL;
}
void RValue_SetInt32(RValue* v, int32_t n) {
  RValue_FreeAny(v);
  // Clears the whole 64-bit payload first, so code that looks at v64 finds no leftover bits beside
  // the 32-bit number.
  v->v64 = 0;
  v->v32 = n;
  v->flags = 0;
  v->kind = VALUE_INT32;
}
void RValue_SetBool(RValue* v, bool b) {
  RValue_FreeAny(v);
  // Booleans live in the double field as 1.0 or 0.0, which lets the conversions and the save code
  // treat them together with reals.
  v->val = b ? 1.0 : 0.0;
  v->flags = 0;
  v->kind = VALUE_BOOL;
}
void RValue_SetUndefined(RValue* v) {
  RValue_FreeAny(v);
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}
void RValue_SetPtr(RValue* v, void* p) {
  RValue_FreeAny(v);
  v->ptr = p;
  // Zero flags mean the pointer is not owned, so RValue_Free will leave its target alone.
  v->flags = 0;
  v->kind = VALUE_PTR;
}
void RValue_SetObject(RValue* v, KvObjectBase* o) {
  RValue_FreeAny(v);
  v->pObj = o;
  v->flags = 0;
  v->kind = VALUE_OBJECT;
  if (o && g_RValueCollectorHooks.valueStored) g_RValueCollectorHooks.valueStored(v);
}

// ---- text parsers ---------------------------------------------------------------------

namespace {
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Expects the text after "0b" and stops at the first other character: "101x" gives ((1*2)+0)*2+1 =
// 5. Without a single digit it fails, though out has then been set to 0.
bool ReadBinary(const char* p, double* out) {
  double r = 0;
  int digits = 0;
  for (; *p == '0' || *p == '1'; ++p, ++digits) r = r * 2 + (*p - '0');
  *out = r;
  return digits > 0;
}

bool ReadRealPrefix(const char* text, double* out) {
  char* end = nullptr;
  double d = std::strtod(text, &end);
  // strtod leaves end at the start when nothing could be read. Trailing text is accepted, so
  // "12abc" gives 12.
  if (end == text) return false;
  *out = d;
  return true;
}

// Accepts "0b" digits, or optional white space, a sign and decimal digits, and ignores what
// follows: "12.9" gives 12. Sums are kept in the unsigned type so that overflow wraps instead of
// being undefined; for int32, "4294967297" gives 1. A negative is formed as 0 - r, so "-5" becomes
// 0xFFFFFFFB, which is -5.
template <typename T>
bool ReadInteger(const char* text, T* out) {
  using U = std::make_unsigned_t<T>;
  const char* p = text;
  U r = 0;
  if (p[0] == '0' && p[1] == 'b') {
    int digits = 0;
    for (p += 2; *p == '0' || *p == '1'; ++p, ++digits) r = static_cast<U>((r << 1) | static_cast<U>(*p - '0'));
    // A bare "0b" is a failure, not the number 0 that its first character would give.
    if (digits == 0) return false;
    *out = static_cast<T>(r);
    return true;
  }
  while (IsSpace(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) r = static_cast<U>(r * 10 + static_cast<U>(*p - '0'));
  if (digits == 0) return false;
  *out = static_cast<T>(neg ? static_cast<U>(0 - r) : r);
  return true;
}
}  // namespace

// Binary is tested first because strtod would read "0b101" as 0 and stop at the b. The "ref " form
// matches what AppendValue prints for a reference, so "ref 12" reads back as 12.
bool Text_ToReal(const char* text, double* out) {
  if (text == nullptr) return false;
  if (text[0] == '0' && text[1] == 'b') return ReadBinary(text + 2, out);
  if (ReadRealPrefix(text, out)) return true;
  if (std::strncmp(text, "ref ", 4) == 0) {
    const char* t = text + 4;
    if (t[0] == '0' && t[1] == 'b') return ReadBinary(t + 2, out);
    return ReadRealPrefix(t, out);
  }
  return false;
}

bool Text_ToInt32(const char* text, int32_t* out) { return text && ReadInteger<int32_t>(text, out); }
bool Text_ToInt64(const char* text, int64_t* out) { return text && ReadInteger<int64_t>(text, out); }

// ASCII letters only, as the words compared are: no locale is consulted.
static bool EqualsIgnoringCase(const char* a, const char* b) {
  // Both strings advance together, and the end of the shorter one counts as a mismatch, so neither
  // is read past its terminator.
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

bool Text_ToBool(const char* text, bool* out) {
  if (text == nullptr) return false;
  double d;
  // A numeric prefix decides before the words are tried. The test is strictly above one half, so
  // "0.5" is false and "1" is true.
  if (Text_ToReal(text, &d)) {
    *out = d > 0.5;
    return true;
  }
  if (EqualsIgnoringCase(text, "true")) {
    *out = true;
    return true;
  }
  if (EqualsIgnoringCase(text, "false")) {
    *out = false;
    return true;
  }
  return false;
}

// ---- conversions ----------------------------------------------------------------------

namespace {
// Truncation as the processor does it: NaN and out-of-range give the most negative value.
inline int32_t RealToInt32(double d) {
  // Both bounds are exclusive because the cast drops the fraction: -2147483648.9 still fits as
  // -2147483648, and 2147483647.9 as 2147483647. The negated form also catches NaN, for which both
  // comparisons are false.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}
inline int64_t RealToInt64Raw(double d) {
  // The lower bound can be inclusive here: doubles just below -2^63 lie 2048 apart, so none
  // truncates to -2^63 from outside the range.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(d);
}
inline const char* StringText(const RValue* v) {
  return (v->pRefString && v->pRefString->m_pText) ? v->pRefString->m_pText : nullptr;
}
// A struct's number through the script conversion; NaN when it fails.
void ObjectToNumber(RValue* n, const RValue* v) {
  // A failed conversion may have left something in n, so it is freed before NaN replaces it. Each
  // caller then converts n again by its own rules, so NaN ends as INT32_MIN in RValue_ToInt32 but
  // as 0 in RValue_ToInt64.
  if (JS_ToNumber(n, v, false) != JS_STATUS_OK) {
    RValue_FreeAny(n);
    n->val = std::nan("");
    n->flags = 0;
    n->kind = VALUE_REAL;
  }
}
}  // namespace

// Returns fixed strings that the caller must not free. An object is called "method" only if the
// kind hook is installed and answers 3 (OBJECT_KIND_METHOD); otherwise, and for a null object, it
// is "struct".
const char* RValue_KindName(const RValue* v) {
  if (v == nullptr) return "unknown";
  switch (v->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:
      if (v->pObj && g_RValueObjectHooks.objectKind && g_RValueObjectHooks.objectKind(v->pObj) == 3) return "method";
      return "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    case VALUE_REF: return "ref";
    default: return "unknown";
  }
}

// Does not convert: a number or a null string gives "". The returned text is borrowed from the
// string and must not be kept after the string is released.
const char* RValue_GetCString(const RValue* v) {
  if (v == nullptr || (v->kind & MASK_KIND_RVALUE) != VALUE_STRING || v->pRefString == nullptr) return "";
  return v->pRefString->Get();
}

bool RValue_ToBool(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  switch (k) {
    case VALUE_REAL:
    // Reals need more than 0.5 to be true, so 0.5 and -3 are false. The integer kinds below use >
    // 0, so there too negatives are false.
    case VALUE_BOOL: return v->val > 0.5;
    case VALUE_STRING: {
      const char* t = StringText(v);
      if (t == nullptr) return false;
      bool b;
      if (Text_ToBool(t, &b)) return b;
      Error_Raise("unable to convert string \"%s\" to bool", t);
      return false;
    }
    case VALUE_ARRAY: Error_Raise("bool argument is array"); return false;
    case VALUE_PTR: return v->ptr != nullptr;
    case VALUE_UNDEFINED: return false;
    case VALUE_OBJECT: return v->pObj != nullptr;
    case VALUE_INT32:
    case VALUE_REF: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_UNSET: Error_Raise("bool argument is unset"); return false;
    default: Error_Raise("bool argument incorrect type %d", static_cast<int>(k)); return false;
  }
}

int32_t RValue_ToInt32(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  switch (k) {
    case VALUE_REAL:
    // Reals out of range collapse to INT32_MIN, whereas the pointer and int64 cases below keep
    // their low 32 bits: the int64 4294967297 gives 1.
    case VALUE_BOOL: return RealToInt32(v->val);
    case VALUE_STRING: {
      const char* t = StringText(v);
      if (t == nullptr) return 0;
      int32_t n;
      if (Text_ToInt32(t, &n)) return n;
      Error_Raise("unable to convert string \"%s\" to integer", t);
      return 0;
    }
    case VALUE_ARRAY: Error_Raise("I32 argument is array"); return 0;
    case VALUE_PTR: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_UNDEFINED: Error_Raise("I32 argument is undefined"); return 0;
    case VALUE_OBJECT: {
      RValueScoped n;
      // The object becomes a number in a temporary, which is then converted by this same function,
      // so its result follows the rules for the kind that JS_ToNumber produced.
      ObjectToNumber(n.get(), v);
      return RValue_ToInt32(n.get());
    }
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    case VALUE_INT64: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_UNSET: Error_Raise("I32 argument is unset"); return 0;
    default: Error_Raise("I32 argument incorrect type %d", static_cast<int>(k)); return 0;
  }
}

int64_t RValue_ToInt64(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      double d = v->val;
      // NaN gives 0 and the infinities saturate. Finite values out of range do not saturate: 1e19
      // comes back from RealToInt64Raw as INT64_MIN.
      if (std::isnan(d)) return 0;
      if (std::isinf(d)) return d > 0 ? INT64_MAX : INT64_MIN;
      return RealToInt64Raw(d);
    }
    case VALUE_STRING: {
      const char* t = StringText(v);
      if (t == nullptr) return 0;
      int64_t n;
      if (Text_ToInt64(t, &n)) return n;
      Error_Raise("unable to convert string \"%s\" to int64", t);
      return 0;
    }
    case VALUE_ARRAY: Error_Raise("INT64 argument is array"); return 0;
    case VALUE_PTR: return v->v64;
    case VALUE_UNDEFINED: Error_Raise("I64 argument is undefined"); return 0;
    case VALUE_OBJECT: {
      RValueScoped n;
      ObjectToNumber(n.get(), v);
      return RValue_ToInt64(n.get());
    }
    case VALUE_INT32:
    case VALUE_REF: return static_cast<int64_t>(v->v32);
    case VALUE_INT64: return v->v64;
    case VALUE_UNSET: Error_Raise("I64 argument is unset"); return 0;
    default: Error_Raise("I64 argument incorrect type %d", static_cast<int>(k)); return 0;
  }
}

double RValue_ToReal(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_STRING: {
      const char* t = StringText(v);
      if (t == nullptr) return 0;
      double d;
      if (Text_ToReal(t, &d)) return d;
      Error_Raise("unable to convert string \"%s\" to number", t);
      return 0;
    }
    case VALUE_OBJECT: {
      RValueScoped n;
      ObjectToNumber(n.get(), v);
      return RValue_ToReal(n.get());
    }
    case VALUE_INT32:
    case VALUE_REF: return static_cast<double>(v->v32);
    // Loses precision beyond 2^53, as a double has 53 significant bits.
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_UNSET: Error_Raise("REAL argument is unset"); return 0;
    default: Error_Raise("REAL argument incorrect type %s", RValue_KindName(v)); return 0;
  }
}

void* RValue_ToPtr(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: return reinterpret_cast<void*>(RealToInt64Raw(v->val));
    case VALUE_STRING: {
      const char* t = StringText(v);
      if (t == nullptr) return nullptr;
      // The text is read as hexadecimal with or without a "0x" prefix: "1F" gives address 31. Text
      // without hexadecimal digits gives null and raises no error.
      return reinterpret_cast<void*>(static_cast<uintptr_t>(std::strtoull(t, nullptr, 16)));
    }
    case VALUE_ARRAY: return v->pArray;
    case VALUE_PTR:
    case VALUE_INT64: return v->ptr;
    case VALUE_UNDEFINED: Error_Raise("PTR argument is undefined"); return nullptr;
    case VALUE_OBJECT: return v->pObj;
    case VALUE_INT32:
    case VALUE_REF: return reinterpret_cast<void*>(static_cast<intptr_t>(v->v32));
    case VALUE_UNSET: Error_Raise("PTR argument is unset"); return nullptr;
    default: Error_Raise("PTR argument incorrect type %d", static_cast<int>(k)); return nullptr;
  }
}

uint32_t RValue_Hash(const RValue* v) {
  switch (v->kind & MASK_KIND_RVALUE) {
    // The fraction is dropped, so 3.2 and 3.9 both hash to 3, as does the int64 3. Equal hashes
    // therefore do not mean equal values.
    case VALUE_REAL: return static_cast<uint32_t>(RealToInt32(v->val));
    case VALUE_STRING:
      if (v->pRefString == nullptr) return 0;
      // A string object without text hashes differently from a record without a string object,
      // which gives 0.
      if (v->pRefString->m_pText == nullptr) return 0xFFFFFFFFu;
      return CRC32_String(v->pRefString->m_pText);
    case VALUE_ARRAY:
      // Hashes the address of the element storage, not the contents: records sharing one array
      // agree, while two arrays with equal elements normally differ.
      return v->pArray ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->pArray->m_Array)) : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_UNSET:
      Error_Raise("HASH argument is unset");
      return static_cast<uint32_t>(v->v64);
    default: return static_cast<uint32_t>(v->v64);
  }
}

// ---- text form --------------------------------------------------------------------------

namespace {
// Objects (arrays and structs) being printed, kept sorted by address; reused between calls.
struct VisitedList {
  const void** items = nullptr;
  int count = 0;
  int capacity = 0;
  // Binary search that returns the position of p, or the place where it would go. With addresses
  // 10, 20, 30 and p = 25, lo moves to 2, hi then drops to 2, and the answer is 2 with found
  // false.
  int Find(const void* p, bool* found) const {
    int lo = 0, hi = count;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (items[mid] < p)
        lo = mid + 1;
      else
        hi = mid;
    }
    *found = lo < count && items[lo] == p;
    return lo;
  }
  bool Contains(const void* p) const {
    bool f;
    Find(p, &f);
    return f;
  }
  void Insert(const void* p) {
    bool f;
    int at = Find(p, &f);
    if (count == capacity) {
      // Grows by half with a minimum of 10, giving capacities 10, 15, 22.
      int nc = capacity + capacity / 2;
      if (nc < 10) nc = 10;
      items = static_cast<const void**>(MemoryManager::ReAlloc(items, sizeof(void*) * nc, __FILE__, __LINE__));
      capacity = nc;
    }
    std::memmove(items + at + 1, items + at, sizeof(void*) * (count - at));
    items[at] = p;
    ++count;
  }
  void Remove(const void* p) {
    bool f;
    int at = Find(p, &f);
    if (!f) {
      DebugConsoleOutput("This should not happen\n");
      return;
    }
    std::memmove(items + at, items + at + 1, sizeof(void*) * (count - at - 1));
    --count;
  }
};
// Holds just the containers on the path now being printed: each is inserted on entry and removed
// on exit. An array that appears twice side by side is printed twice, and only one that contains
// itself meets the warning.
VisitedList g_Visited;
// Counts the arrays and structs currently open. Above zero, strings are printed in quotes.
int g_TextNesting = 0;
// Nesting printed in full; deeper containers print the recursion marker, so the stack a
// print uses is bounded whatever the depth of the value.
constexpr int kTextNestingLimit = 256;
// Counts running RValue_AppendText calls, since a toString may print again. The shared state is
// reset only around the outermost one.
int g_TextDepth = 0;

// Writes through the caller's own cursor, base and capacity, so the caller sees the buffer move
// and grow. The cursor stays on the terminating zero, which the next append overwrites.
struct Out {
  char** cursor;
  char** base;
  size_t* capacity;
  void Append(const char* s, size_t n) {
    size_t used = *base ? static_cast<size_t>(*cursor - *base) : 0;
    // The extra byte is for the terminator. With 250 of 256 bytes used, adding 10 needs 261, so
    // the capacity doubles to 512; a single large text gets exactly what it needs. The cursor is
    // then rebuilt from its offset because the block may have moved.
    if (*base == nullptr || used + n + 1 > *capacity) {
      size_t need = used + n + 1;
      size_t nc = *capacity * 2;
      if (nc < need) nc = need;
      *base = static_cast<char*>(MemoryManager::ReAlloc(*base, nc, __FILE__, __LINE__));
      *capacity = nc;
      *cursor = *base + used;
    }
    std::memcpy(*cursor, s, n);
    *cursor += n;
    **cursor = 0;
  }
  void Append(const char* s) { Append(s, std::strlen(s)); }
};

void AppendValue(Out& out, const RValue* v);

void AppendReal(Out& out, double d) {
  if (std::isnan(d)) {
    out.Append("NaN", 3);
    return;
  }
  if (std::isinf(d)) {
    out.Append(d < 0 ? "-inf" : "inf");
    return;
  }
  // The range is checked before the cast, since casting a double that does not fit is undefined.
  // Whole numbers print without decimals and others with two: 3.0 gives "3", 2.5 gives "2.50".
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
      static_cast<double>(static_cast<int64_t>(d)) == d) {
    char buf[256];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
    out.Append(buf, static_cast<size_t>(r.ptr - buf));
    return;
  }
  // Large reals reach this branch too. The largest double has 309 digits before the point, so with
  // sign and ".00" it still fits.
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.2f", d);
  out.Append(buf, static_cast<size_t>(n));
}

void AppendArray(Out& out, RefDynamicArrayOfRValue* a) {
  ++g_TextNesting;
  if (a && (g_TextNesting > kTextNestingLimit || g_Visited.Contains(a))) {
    out.Append("\"Warning: recursive array found\"");
  } else {
    if (a) g_Visited.Insert(a);
    out.Append("[ ", 2);
    int n = a ? a->m_length : 0;
    for (int i = 0; i < n; ++i) {
      if (i) out.Append(",", 1);
      RValue* e = &a->m_Array[i];
      if ((e->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && e->pObj && g_RValueObjectHooks.objectKind &&
          g_RValueObjectHooks.objectKind(e->pObj) == 4) {
        RValueScoped got;
        // Kind 4 is a property object, whose value comes from its getter, so the element is read
        // through Array_GetElement. The container record made for that call borrows the array
        // without counting a reference, and so must not be freed.
        RValue container;
        container.pArray = a;
        container.flags = 0;
        container.kind = VALUE_ARRAY;
        Array_GetElement(got.get(), &container, nullptr, i, false, false);
        AppendValue(out, got.get());
      } else {
        AppendValue(out, e);
      }
      n = a->m_length;  // a getter may have changed the array
    }
    out.Append(" ]", 2);
    if (a) g_Visited.Remove(a);
  }
  --g_TextNesting;
}

void AppendObject(Out& out, KvObjectBase* o) {
  if (o == nullptr) {
    out.Append("null", 4);
    return;
  }
  ++g_TextNesting;
  if (g_TextNesting > kTextNestingLimit || g_Visited.Contains(o)) {
    out.Append("\"Warning: recursive struct found\"");
  } else {
    // Entered before toString runs, so a struct that prints itself from there finds its own entry
    // and gets the warning instead of recursing without end.
    g_Visited.Insert(o);
    if (g_RValueObjectHooks.getMember == nullptr || g_RValueObjectHooks.call == nullptr) {
      Error_Raise("object model not installed: cannot print a struct");
    } else {
      RValueScoped fn;
      g_RValueObjectHooks.getMember(fn.get(), o, "toString");
      if (RValue_Kind(fn.get()) == VALUE_OBJECT && JS_IsCallable(fn.get())) {
        RValueScoped res;
        g_RValueObjectHooks.call(res.get(), fn.get(), o);
        const RValue* r = res.get();
        // The text is added without quotes even inside a container, and a result that is not a
        // string adds nothing.
        if (RValue_Kind(r) == VALUE_STRING && r->pRefString && r->pRefString->m_pText) out.Append(r->pRefString->m_pText);
      }
    }
    g_Visited.Remove(o);
  }
  --g_TextNesting;
}

void AppendValue(Out& out, const RValue* v) {
  char buf[256];
  switch (v->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: AppendReal(out, v->val); break;
    case VALUE_STRING: {
      const char* t = (v->pRefString && v->pRefString->m_pText) ? v->pRefString->m_pText : nullptr;
      if (t == nullptr) break;
      if (g_TextNesting > 0) {
        out.Append("\"", 1);
        out.Append(t);
        out.Append("\"", 1);
      } else {
        out.Append(t);
      }
      break;
    }
    case VALUE_ARRAY: AppendArray(out, v->pArray); break;
    case VALUE_PTR:
      if (v->ptr) {
        int n = std::snprintf(buf, sizeof buf, "%p", v->ptr);
        out.Append(buf, static_cast<size_t>(n));
      } else {
        out.Append("null", 4);
      }
      break;
    case VALUE_UNDEFINED: out.Append("undefined", 9); break;
    case VALUE_OBJECT: AppendObject(out, v->pObj); break;
    case VALUE_INT32: {
      auto r = std::to_chars(buf, buf + sizeof buf, v->v32);
      out.Append(buf, static_cast<size_t>(r.ptr - buf));
      break;
    }
    case VALUE_INT64: {
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v->v64));
      out.Append(buf, static_cast<size_t>(r.ptr - buf));
      break;
    }
    // Prints a digit, not the words "true" and "false" that Text_ToBool also accepts.
    case VALUE_BOOL: out.Append(v->val != 0.0 ? "1" : "0", 1); break;
    case VALUE_REF: {
      int n = std::snprintf(buf, sizeof buf, "ref %d", v->v32);
      out.Append(buf, static_cast<size_t>(n));
      break;
    }
    case VALUE_UNSET: Error_Raise("STRING argument is unset"); break;
    default: break;
  }
}

// Restores the counters when a raised error unwinds out of a nested print.
struct TextDepthGuard {
  int nesting;
  TextDepthGuard() : nesting(g_TextNesting) {
    if (g_TextDepth == 0) g_Visited.count = 0;
    ++g_TextDepth;
  }
  ~TextDepthGuard() {
    --g_TextDepth;
    // An error that unwinds skips the decrements and removals in AppendArray and AppendObject, so
    // the outermost guard clears both. An inner print must leave them alone, because the outer one
    // is still using them.
    if (g_TextDepth == 0) {
      g_TextNesting = 0;
      g_Visited.count = 0;
    }
  }
};
}  // namespace

// The buffer must come from MemoryManager, or base may be null to have one allocated; the caller
// frees it.
void RValue_AppendText(char** cursor, char** base, size_t* capacity, const RValue* v) {
  TextDepthGuard guard;
  Out out{cursor, base, capacity};
  // Gives the caller a terminated empty string even when the value's kind prints nothing.
  if (*base == nullptr) out.Append("", 0);
  AppendValue(out, v);
}

void TextBuffer_Reserve(TextBuffer* tb, size_t n) {
  // Room is needed for n characters and the zero. Text is tested for null first because an empty
  // buffer has capacity 0, and the subtraction would wrap.
  if (tb->text != nullptr && tb->capacity - tb->length - 1 >= n) return;
  size_t nc = tb->text ? tb->capacity + tb->capacity / 2 : n + n / 2;
  // Leaves half as much again spare. With capacity 16, length 10 and n = 10, only 5 characters are
  // free; nc is 24, least is 20 + 10 + 1 = 31, so 31 bytes are allocated.
  size_t least = (tb->length + n) + (tb->length + n) / 2 + 1;
  if (nc < least) nc = least;
  char* p = static_cast<char*>(MemoryManager::Alloc(nc, __FILE__, __LINE__, false));
  if (tb->text) std::memcpy(p, tb->text, tb->length);
  p[tb->length] = 0;
  MemoryManager::Free(tb->text);
  tb->text = p;
  tb->capacity = nc;
}

// The text must not point into tb's own buffer, because reserving may free that buffer before the
// copy is made. Null counts as empty.
void TextBuffer_Append(TextBuffer* tb, const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  TextBuffer_Reserve(tb, n);
  std::memcpy(tb->text + tb->length, text, n);
  tb->length += n;
  tb->text[tb->length] = 0;
}

void TextBuffer_AppendValue(TextBuffer* tb, const RValue* v) {
  size_t capacity = 256;
  char* base = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
  char* cursor = base;
  *base = 0;
  // Holds the address of base, not its value, as printing may move the block. It also frees the
  // block when an error unwinds, in which case tb has not been touched.
  struct FreeOnExit {
    char** p;
    ~FreeOnExit() { MemoryManager::Free(*p); }
  } guard{&base};
  RValue_AppendText(&cursor, &base, &capacity, v);
  TextBuffer_Append(tb, base);
}

void TextBuffer_Free(TextBuffer* tb) {
  MemoryManager::Free(tb->text);
  tb->text = nullptr;
  tb->capacity = 0;
  tb->length = 0;
}

// ---- save-buffer encoding ---------------------------------------------------------------

namespace {
// Nesting bound of saved arrays: keeps a hostile save (or an array holding itself) from
// exhausting the stack.
constexpr int kMaxSaveDepth = 1024;

template <typename T>
bool Put(IValueBuffer* b, T x) {
  return b->Write(&x, sizeof x);
}
template <typename T>
bool Get(IValueBuffer* b, T* x) {
  // Checks the remaining length first, so a stream that is too short fails before anything is
  // read.
  return b->Remaining() >= sizeof(T) && b->Read(x, sizeof(T));
}

// Writes the 4-byte kind and then the payload, in the machine's byte order. An array of the real 1
// and the string "a" takes 4 + 4 for kind and count, 4 + 8 for the real and 4 + 2 for the string,
// 26 bytes in all. On failure, what was already written stays in the buffer.
bool WriteValue(const RValue* v, IValueBuffer* b, int depth) {
  if (depth > kMaxSaveDepth) return false;
  uint32_t kind = v->kind;
  if (!Put<uint32_t>(b, kind)) return false;
  switch (kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL: return Put<double>(b, v->val);
    case VALUE_STRING: {
      const char* t = RValue_GetCString(v);
      return b->Write(t, std::strlen(t) + 1);
    }
    case VALUE_ARRAY: {
      RefDynamicArrayOfRValue* a = v->pArray;
      if (a == nullptr) return true;
      if (!Put<int32_t>(b, a->m_length)) return false;
      for (int i = 0; i < a->m_length; ++i)
        if (!WriteValue(&a->m_Array[i], b, depth + 1)) return false;
      return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: return Put<uint64_t>(b, static_cast<uint64_t>(v->v64));
    case VALUE_INT32: return Put<int32_t>(b, v->v32);
    // Kinds without a case, objects among them, are stored as the kind alone; ReadValue returns
    // them with a zero payload.
    default: return true;
  }
}

bool ReadValue(RValue* v, IValueBuffer* b, int depth) {
  // Overwrites v without releasing it, so v must own nothing. Starting as undefined means an early
  // failure leaves a record that can be freed.
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
  if (depth > kMaxSaveDepth) return false;
  int32_t kind;
  if (!Get(b, &kind)) return false;
  uint32_t k = static_cast<uint32_t>(kind) & MASK_KIND_RVALUE;
  switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      double d;
      if (!Get(b, &d)) return false;
      v->val = d;
      break;
    }
    case VALUE_STRING: {
      // The text runs to its terminating zero, which must lie inside the stream.
      size_t cap = 64, n = 0;
      char* text = static_cast<char*>(MemoryManager::Alloc(cap, __FILE__, __LINE__, false));
      for (;;) {
        char c;
        if (!Get(b, &c)) {
          MemoryManager::Free(text);
          return false;
        }
        // Keeps space for one more character: at n = 63 the 64-byte block doubles to 128 before
        // the write.
        if (n + 1 >= cap) {
          cap *= 2;
          text = static_cast<char*>(MemoryManager::ReAlloc(text, cap, __FILE__, __LINE__));
        }
        text[n] = c;
        if (c == 0) break;
        ++n;
      }
      // The block now belongs to the string, so it is not freed here.
      RValue_SetStringOwned(v, text, n);
      return true;
    }
    case VALUE_ARRAY: {
      int32_t count;
      if (!Get(b, &count)) return false;
      // Every element takes at least its 4-byte kind: a count the rest of the stream
      // cannot hold is damage, not a reason to allocate.
      if (count < 0 || static_cast<uint64_t>(count) > b->Remaining() / 4) return false;
      RefDynamicArrayOfRValue* a = Array_Create();
      // v takes the array before its elements are read, so on a failure the free in
      // RValue_ReadFromBuffer also reaches the elements loaded so far.
      RValue_InitArray(v, a);
      if (!Array_Resize(a, count)) return false;
      for (int32_t i = 0; i < count; ++i) {
        if (!ReadValue(&a->m_Array[i], b, depth + 1)) {
          // Drops the elements not yet read but keeps the failed one, which may already hold part
          // of a nested array that has to be released with the rest.
          Array_Resize(a, i + 1);
          return false;
        }
      }
      return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: {
      uint64_t x;
      if (!Get(b, &x)) return false;
      v->v64 = static_cast<int64_t>(x);
      break;
    }
    case VALUE_INT32: {
      int32_t x;
      if (!Get(b, &x)) return false;
      v->v32 = x;
      break;
    }
    default: break;
  }
  // Set last, with the bits outside the mask as they were saved, once the payload is complete.
  v->kind = static_cast<uint32_t>(kind);
  return true;
}
}  // namespace

bool RValue_WriteToBuffer(const RValue* v, IValueBuffer* buffer) { return WriteValue(v, buffer, 0); }

bool RValue_ReadFromBuffer(RValue* v, IValueBuffer* buffer) {
  if (ReadValue(v, buffer, 0)) return true;
  // Releases whatever was partly loaded, so a failed read leaves the caller with undefined rather
  // than half an array.
  RValue_FreeAny(v);
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
  return false;
}
