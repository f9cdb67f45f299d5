// The value record every script local, argument, result and variable slot holds:
// 8 payload bytes, a flags word and a kind word. Copy, free and the reference-kind
// test are inline because compiled game code calls them on every statement.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class KvObjectBase;              // object base (owned by the object area)
struct RefString;                // Files/Code/RefString.h
struct RefDynamicArrayOfRValue;  // Files/Code/Array.h

// Kinds (low 24 bits of RValue::kind).
enum : uint32_t {
  VALUE_REAL = 0,
  VALUE_STRING = 1,
  VALUE_ARRAY = 2,
  VALUE_PTR = 3,
  VALUE_VEC3 = 4,
  VALUE_UNDEFINED = 5,
  VALUE_OBJECT = 6,
  VALUE_INT32 = 7,
  VALUE_VEC4 = 8,
  VALUE_VEC44 = 9,
  VALUE_INT64 = 10,
  VALUE_ACCESSOR = 11,
  VALUE_NULL = 12,
  VALUE_BOOL = 13,
  VALUE_ITERATOR = 14,
  VALUE_REF = 15,
  VALUE_UNSET = 0x00FFFFFF,
};
constexpr uint32_t MASK_KIND_RVALUE = 0x00FFFFFF;
// Bits of (kind & 31) that hold a counted reference: string, array, object.
constexpr uint32_t RVALUE_REF_KIND_MASK = 0x46;
// Flags bit 3: a pointer payload (kind 3) is owned and deleted with the value.
constexpr uint32_t RVALUE_FLAG_OWNED_PTR = 8;
// Whole-variable index of the array write paths.
constexpr int32_t ARRAY_INDEX_NO_INDEX = static_cast<int32_t>(0x80000000u);

// Engine objects that a pointer value may own (flag 8) derive from this, so that
// freeing the value can delete them through their virtual destructor.
struct RValueOwnedObject {
  virtual ~RValueOwnedObject() = default;
};

struct RValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
    RefString* pRefString;
    RefDynamicArrayOfRValue* pArray;
    KvObjectBase* pObj;
  };
  uint32_t flags;
  uint32_t kind;
};
static_assert(sizeof(RValue) == 16, "compiled code relies on the 16-byte value record");
static_assert(offsetof(RValue, flags) == 8, "flags follow the payload");
static_assert(offsetof(RValue, kind) == 12, "kind is the last word");

inline uint32_t RValue_Kind(const RValue* v) { return v->kind & MASK_KIND_RVALUE; }
inline bool RValue_IsRefKind(uint32_t kind) { return ((RVALUE_REF_KIND_MASK >> (kind & 31)) & 1u) != 0; }
inline bool RValue_IsNumberKind(uint32_t k) {
  k &= MASK_KIND_RVALUE;
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

// ---- copy, free, assign ----------------------------------------------------------
void RValue_CopyRef(RValue* dst, const RValue* src);  // payload and reference only
void RValue_Free(RValue* v);                          // release the payload; kind unchanged
void RValue_AssignAny(RValue* dst, const RValue* src);
// The same on a record passed by value (in registers): no reload of a just-stored record.
void RValue_FreeRecord(RValue v);       // releases what v holds
RValue RValue_CopyRecord(RValue src);   // src with a reference of its own taken

inline void RValue_InitUnset(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNSET;
}
// Releases what v holds through a copy of the record, leaving v as RValue_Free would
// (payload cleared first, objects untouched): the address of v never reaches the
// out-of-line release, so a local that holds a number can live in registers.
inline void RValue_FreeHeld(RValue* v) {
  RValue held = *v;
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  if (k != VALUE_OBJECT) v->v64 = 0;
  if (k == VALUE_PTR) v->flags &= ~RVALUE_FLAG_OWNED_PTR;
  RValue_FreeRecord(held);
}
inline void RValue_FreeIfRef(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_FreeHeld(v);
}
// Whether a value of this kind and flags holds something to release: a reference, or a
// pointer that owns its pointee. Taken by value, so callers need not give up a local's address.
[[gnu::always_inline]] inline bool RValue_HoldsRelease(uint32_t kind, uint32_t flags) {
  return RValue_IsRefKind(kind) || ((flags & RVALUE_FLAG_OWNED_PTR) && (kind & MASK_KIND_RVALUE) == VALUE_PTR);
}
// Releases a pointer value that owns its pointee as well (any kind).
inline void RValue_FreeAny(RValue* v) {
  if (RValue_HoldsRelease(v->kind, v->flags)) RValue_FreeHeld(v);
}
// References are taken on copies of the records, for the same reason as RValue_FreeHeld.
inline void RValue_CopyTo(RValue* dst, const RValue* src) {
  dst->kind = src->kind;
  dst->flags = src->flags;
  if (RValue_IsRefKind(src->kind)) {
    dst->v64 = RValue_CopyRecord(*src).v64;
  } else {
    dst->v64 = src->v64;
  }
}
inline RValue* RValue_CopyConstruct(RValue* dst, const RValue* src) {
  RValue_CopyTo(dst, src);
  return dst;
}
// The record moves as one 16-byte unit (one load, one store): a later whole-record read of
// dst then forwards from a single store instead of stalling on pieces.
inline void RValue_MoveBits(RValue* dst, const RValue* src) { __builtin_memcpy(dst, src, sizeof(RValue)); }
// Assignment: plain payloads are copied inline; otherwise the new reference is taken
// before the old one is released (src may be reachable only through what dst holds), both
// on copies of the records, and dst holds the new value before the old one goes.
// The plain copy moves two 8-byte words through general registers, and src's kind is taken
// from the loaded word: a record stored just before (a[k] = a[j] walking an array) then
// forwards to the loads, where a 16-byte vector copy, or a 4-byte read of its kind, waits
// for the store (about three times slower per copy). The empty asm keeps the compiler from
// joining the words back into one vector move.
inline void RValue_Assign(RValue* dst, const RValue* src) {
  uint64_t payload, tail;  // tail: flags, then kind
  __builtin_memcpy(&payload, src, 8);
  __builtin_memcpy(&tail, reinterpret_cast<const char*>(src) + 8, 8);
  asm("" : "+r"(payload), "+r"(tail));
  if (!RValue_IsRefKind(static_cast<uint32_t>(tail >> 32)) && !RValue_IsRefKind(dst->kind) &&
      !(dst->flags & RVALUE_FLAG_OWNED_PTR)) [[likely]] {
    __builtin_memcpy(dst, &payload, 8);
    __builtin_memcpy(reinterpret_cast<char*>(dst) + 8, &tail, 8);
    return;
  }
  if (dst == src) return;
  RValue to = RValue_IsRefKind(src->kind) ? RValue_CopyRecord(*src) : *src;
  RValue old = *dst;
  RValue_MoveBits(dst, &to);
  RValue_FreeAny(&old);
}
inline void RValue_Set(RValue* dst, const RValue* src) { RValue_Assign(dst, src); }

// A local value released when it leaves scope, also when a raised error unwinds through it.
struct RValueScoped {
  RValue v;
  RValueScoped() { RValue_InitUnset(&v); }
  ~RValueScoped() { RValue_FreeAny(&v); }
  RValueScoped(const RValueScoped&) = delete;
  RValueScoped& operator=(const RValueScoped&) = delete;
  RValue* get() { return &v; }
};

// Short forms used throughout the runtime.
#define FREE_RValue(v) RValue_FreeAny(v)
#define COPY_RValue(dst, src) RValue_CopyTo((dst), (src))

// ---- setters ------------------------------------------------------------------------
void RValue_AssignInt(RValue* v, int64_t n);        // free, then the real n
void RValue_ConstructInt(RValue* v, int64_t n);     // the real n, no free
void RValue_SetInt64(RValue* v, int64_t n);         // free, then int64 n
void RValue_SetReal(RValue* v, double d);           // free, then real d
void RValue_SetInt32(RValue* v, int32_t n);         // free, then int32 n
void RValue_SetBool(RValue* v, bool b);             // free, then bool
void RValue_SetUndefined(RValue* v);                // free, then undefined
void RValue_SetPtr(RValue* v, void* p);             // free, then ptr (not owned)
void RValue_SetObject(RValue* v, KvObjectBase* o);  // free, then object (write barrier)

// ---- conversions --------------------------------------------------------------------
// Each raises the conversion's message through Error_Raise and returns 0/false after it.
const char* RValue_KindName(const RValue* v);
const char* RValue_GetCString(const RValue* v);  // "" for non-strings or null
bool RValue_ToBool(const RValue* v);
int32_t RValue_ToInt32(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
double RValue_ToReal(const RValue* v);
void* RValue_ToPtr(const RValue* v);
inline double RValue_AsReal(const RValue* v) {
  return (v->kind & MASK_KIND_RVALUE) == VALUE_REAL ? v->val : RValue_ToReal(v);
}
inline int32_t RValue_AsInt32(const RValue* v) { return RValue_ToInt32(v); }

// Text parsers shared by the conversions, the operators and the argument readers.
// Each returns whether at least one character was consumed; trailing text is ignored.
bool Text_ToReal(const char* text, double* out);
bool Text_ToInt32(const char* text, int32_t* out);
bool Text_ToInt64(const char* text, int64_t* out);
bool Text_ToBool(const char* text, bool* out);

uint32_t RValue_Hash(const RValue* v);

// ---- text form ------------------------------------------------------------------------
// Appends the text of v to a growable buffer (memory-manager block) given as
// cursor/base/capacity; the buffer doubles (or grows to the need) when full.
void RValue_AppendText(char** cursor, char** base, size_t* capacity, const RValue* v);

struct TextBuffer {
  char* text;
  size_t capacity;
  size_t length;
};
void TextBuffer_Reserve(TextBuffer* tb, size_t n);
void TextBuffer_Append(TextBuffer* tb, const char* text);
void TextBuffer_AppendValue(TextBuffer* tb, const RValue* v);
void TextBuffer_Free(TextBuffer* tb);

// ---- save-buffer encoding -------------------------------------------------------------
// Little-endian byte stream of values used by game saves. Reads are bounded by the
// bytes that remain, so a damaged save fails cleanly instead of over-reading.
class IValueBuffer {
 public:
  virtual ~IValueBuffer() = default;
  virtual bool Write(const void* data, size_t n) = 0;
  virtual bool Read(void* data, size_t n) = 0;
  virtual size_t Remaining() const = 0;
};
bool RValue_WriteToBuffer(const RValue* v, IValueBuffer* buffer);
// False (v left undefined) when the stream is short or malformed.
bool RValue_ReadFromBuffer(RValue* v, IValueBuffer* buffer);

// ---- hooks filled by the object area --------------------------------------------------
// Objects (kind 6) belong to the object model, which installs these at start-up. With no
// hooks installed objects behave as plain structs with no members; the operations that
// would have to run object code (toString, valueOf, property accessors) raise
// "object model not installed".
struct RValueObjectHooks {
  int (*objectKind)(KvObjectBase* obj) = nullptr;           // object kind field (1 instance, 3 method, 4 property)
  const char* (*className)(KvObjectBase* obj) = nullptr;    // "Date", "Object", ...
  bool (*isFunction)(KvObjectBase* obj) = nullptr;          // callable function object
  int32_t (*instanceId)(KvObjectBase* obj) = nullptr;       // id of an instance (object kind 1)
  // Reads a member by name through the object's get hook and prototype chain, accessors
  // resolved; out is unset when missing. Returns the status of script conversions
  // (0 done, 2 a script exception is unwinding).
  int (*getMember)(RValue* out, KvObjectBase* obj, const char* name) = nullptr;
  // Calls a function value with obj as self and other, no arguments; status as above.
  int (*call)(RValue* out, const RValue* fn, KvObjectBase* self) = nullptr;
  // Property objects (kind 4) standing in an array element or slot.
  void (*propertyGet)(RValue* out, KvObjectBase* prop, KvObjectBase* self, int64_t index) = nullptr;
  void (*propertySet)(KvObjectBase* prop, KvObjectBase* self, int64_t index, const RValue* value) = nullptr;
};
extern RValueObjectHooks g_RValueObjectHooks;

// Collector seam: the collector installs these; all may stay null (tests, tools).
struct RValueCollectorHooks {
  // A value holding an array or object was copied by native code: the collector records a
  // barrier from its current source (top temporary root, else the global object).
  void (*valueStored)(const RValue* stored) = nullptr;
  // An array or object reference was stored into the elements of `container`.
  void (*arrayStore)(RefDynamicArrayOfRValue* container, const RValue* stored) = nullptr;
  // A new array was made; the collector takes it over (GC slot, generation). When this is
  // null arrays are freed as soon as their count reaches 0.
  void (*arrayCreated)(RefDynamicArrayOfRValue* array) = nullptr;
};
extern RValueCollectorHooks g_RValueCollectorHooks;
