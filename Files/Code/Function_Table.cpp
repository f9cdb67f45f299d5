// Builtin function table, calls by index and the scratch arena.
#include "Files/Code/Function_Table.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Code/Function_Fast.h"

#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files/Base/Error.h"
#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

BuiltinFunctionEntry* g_BuiltinTable = nullptr;
int g_BuiltinCount = 0;
int g_BuiltinCapacity = 0;
const char* g_CurrentBuiltinName = "";
FunctionLookupServices g_FunctionLookup;

namespace {
// Beside the table, index for index (sized with its capacity); null where a builtin has none.
BuiltinFastEntry* g_BuiltinFast = nullptr;
}  // namespace

void Function_Add(const char* name, BuiltinFunction function, int argumentCount, bool /*flag*/) {
  if (g_BuiltinCount == g_BuiltinCapacity) {
    g_BuiltinCapacity += kBuiltinTableGrowth;
    g_BuiltinTable = static_cast<BuiltinFunctionEntry*>(
        MemReAlloc(g_BuiltinTable, sizeof(BuiltinFunctionEntry) * static_cast<size_t>(g_BuiltinCapacity)));
    // MemReAlloc clears the added part: the new builtins have no fast form.
    g_BuiltinFast = static_cast<BuiltinFastEntry*>(
        MemReAlloc(g_BuiltinFast, sizeof(BuiltinFastEntry) * static_cast<size_t>(g_BuiltinCapacity)));
  }
  BuiltinFunctionEntry& e = g_BuiltinTable[g_BuiltinCount++];
  std::memset(e.name, 0, sizeof(e.name));
  if (name) {
    size_t n = std::strlen(name);
    if (n >= sizeof(e.name)) {
      // Longer names could never be found again; keep the entry so indices stay stable.
      Error_Raise("Function_Add: builtin name too long (%zu characters): %.64s", n, name);
      n = sizeof(e.name) - 1;
    }
    std::memcpy(e.name, name, n);
  }
  e.function = function;
  e.argumentCount = argumentCount;
  e.reserved = -1;
}

bool Function_Find(const char* name, int* outIndex) {
  *outIndex = -1;
  if (name == nullptr || name[0] == '\0') return false;
  if (g_FunctionLookup.scriptFindByName) {
    int s = g_FunctionLookup.scriptFindByName(name);
    if (s >= 0 && s <= INT32_MAX - kScriptIdBase) {
      *outIndex = s + kScriptIdBase;
      return true;
    }
  }
  if (g_FunctionLookup.extensionFind) {
    int x = g_FunctionLookup.extensionFind(name);
    if (x >= 0 && x <= INT32_MAX - kExtensionIdBase) {
      *outIndex = x + kExtensionIdBase;
      return true;
    }
  }
  for (int i = 0; i < g_BuiltinCount; ++i) {
    if (std::strcmp(g_BuiltinTable[i].name, name) == 0) {
      *outIndex = i;
      return true;
    }
  }
  return false;
}

bool Function_GetInfo(int index, const char** outName, BuiltinFunction* outFunction, int* outCount) {
  if (index < 0 || index >= g_BuiltinCount) return false;
  const BuiltinFunctionEntry& e = g_BuiltinTable[index];
  if (outName) *outName = e.name;
  if (outFunction) *outFunction = e.function;
  if (outCount) *outCount = e.argumentCount;
  return true;
}

void Function_AddFast(const char* name, BuiltinFunction function, int argumentCount, BuiltinFastEntry fast) {
  Function_Add(name, function, argumentCount);
  g_BuiltinFast[g_BuiltinCount - 1] = fast;
}

void Function_Replace(const char* name, BuiltinFunction function) {
  if (!name) return;
  for (int i = 0; i < g_BuiltinCount; ++i) {
    if (std::strcmp(g_BuiltinTable[i].name, name) == 0) {
      g_BuiltinTable[i].function = function;
      g_BuiltinFast[i] = nullptr;  // it did the replaced builtin's work
      return;
    }
  }
}

void Function_FreeTable() {
  MemFree(g_BuiltinTable);
  MemFree(g_BuiltinFast);
  g_BuiltinTable = nullptr;
  g_BuiltinFast = nullptr;
  g_BuiltinCount = 0;
  g_BuiltinCapacity = 0;
}

namespace {
// Restores the builtin name on every exit, a thrown script exception included.
struct BuiltinNameScope {
  const char* saved;
  explicit BuiltinNameScope(const char* name) : saved(g_CurrentBuiltinName) { g_CurrentBuiltinName = name; }
  ~BuiltinNameScope() { g_CurrentBuiltinName = saved; }
};
constexpr int kInlineArgs = 16;

// Callers often build an argument just before the call, field by field; a 16-byte read of it
// then cannot be forwarded from those stores and waits for them to reach the cache (about a
// dozen cycles an argument). Reading the fields as they were written and storing the copy
// as one unit forwards in both directions: from pieces or a whole record here, and to
// builtins that read the copy whole or by field.
inline void CopyArgument(RValue* dst, const RValue* src) {
#if defined(__SSE2__)
  const __m128i payload = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
  const __m128i tag = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(src->flags)),
                                         _mm_cvtsi32_si128(static_cast<int>(src->kind)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi64(payload, tag));
#else
  std::memcpy(dst, src, sizeof(RValue));
#endif
}
}  // namespace

namespace {
// Rare cases: many arguments (heap copy), or the result slot also passed as an argument,
// whose payload must outlive the call, so the reference it held is kept until return.
RValue* CallBuiltinSlow(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                        const BuiltinFunctionEntry& e, RValue** args) {
  struct Scratch {
    RValue* copy = nullptr;
    RValue held;
    ~Scratch() {
      MemFree(copy);
      FREE_RValue(&held);
    }
  } s;
  RValue_InitUnset(&s.held);
  s.copy = static_cast<RValue*>(MemAllocNoClear(sizeof(RValue) * static_cast<size_t>(argc)));
  bool aliased = false;
  for (int i = 0; i < argc; ++i) {
    std::memcpy(&s.copy[i], args[i], sizeof(RValue));
    aliased |= args[i] == result;
  }
  if (aliased) RValue_CopyTo(&s.held, result);
  FREE_RValue(result);
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_UNDEFINED;
  BuiltinNameScope scope(e.name);
  e.function(*result, self, other, argc, s.copy);
  return result;
}
}  // namespace

namespace {
// Extension functions live above the builtins in the id space; they borrow the arguments
// as builtins do.
RValue* CallExtension(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, int index, RValue** args) {
  std::vector<RValue> copy(argc > 0 ? static_cast<size_t>(argc) : 0);
  for (size_t i = 0; i < copy.size(); ++i) std::memcpy(&copy[i], args[i], sizeof(RValue));
  RValueScoped out;
  if (!g_FunctionLookup.extensionCall(self, other, index - kExtensionIdBase, static_cast<int>(copy.size()), copy.data(),
                                      out.get())) {
    Error_Raise("attempting to call invalid builtin function index %d", index);
    return result;
  }
  RValue_Assign(result, out.get());
  return result;
}
}  // namespace

namespace {
// The call itself: the arguments copied to one array, the result released (unless it is
// known to hold nothing) and undefined, the builtin's name current for its messages.
// Without the release the builtin is the only call, so little has to live across it.
template <bool kRelease>
inline RValue* CallWithCopies(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                              const BuiltinFunctionEntry& e, RValue** args) {
  RValue copy[kInlineArgs];
  for (int i = 0; i < argc; ++i) {
    // A result holding nothing to release may also be an argument: its copy is taken before
    // the result is cleared, and nothing has to outlive the call.
    if (kRelease && args[i] == result) return CallBuiltinSlow(self, other, result, argc, e, args);
    CopyArgument(&copy[i], args[i]);
  }
  if constexpr (kRelease) FREE_RValue(result);
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_UNDEFINED;
  BuiltinNameScope scope(e.name);
  e.function(*result, self, other, argc, copy);
  return result;
}

// Extension ids, indices outside the table, argument counts below 0 or above the inline
// copy, results that hold a value to release, and every call while the profiler runs.
[[gnu::noinline]] RValue* CallBuiltinOther(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                                           int index, RValue** args) {
  if (index >= kExtensionIdBase && g_FunctionLookup.extensionCall) return CallExtension(self, other, result, argc, index, args);
  if (index < 0 || index >= g_BuiltinCount) {
    Error_Raise("attempting to call invalid builtin function index %d", index);
    return result;
  }
  if (argc < 0) argc = 0;
  ProfileScope profile(kProfileBuiltin, index);
  const BuiltinFunctionEntry& e = g_BuiltinTable[index];
  if (argc > kInlineArgs) return CallBuiltinSlow(self, other, result, argc, e, args);
  return CallWithCopies<true>(self, other, result, argc, e, args);
}
}  // namespace

[[gnu::noinline]] RValue* Function_CallBuiltinCopied(KvObjectBase* self, KvObjectBase* other, RValue* result,
                                                     int argc, int index, RValue** args) {
  return CallWithCopies<false>(self, other, result, argc, g_BuiltinTable[index], args);
}

RValue* Function_CallBuiltin(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                             int index, RValue** args) {
  if (static_cast<unsigned>(index) >= static_cast<unsigned>(g_BuiltinCount) ||
      static_cast<unsigned>(argc) > static_cast<unsigned>(kInlineArgs) || g_ProfilerActive || RValue_HoldsRelease(result->kind, result->flags))
    return CallBuiltinOther(self, other, result, argc, index, args);
  // Both are tail calls: the checks above need no frame of their own.
  if (BuiltinFastEntry fast = g_BuiltinFast[index]) return fast(self, other, result, argc, index, args);
  return Function_CallBuiltinCopied(self, other, result, argc, index, args);
}

// ---- scratch arena ---------------------------------------------------------------------
namespace {
struct ArenaChunk {
  ArenaChunk* next;
  size_t capacity;
  size_t used;
  // text follows
  char* Data() { return reinterpret_cast<char*>(this + 1); }
};
constexpr size_t kArenaInitial = 16384;
char* g_ArenaBase = nullptr;
size_t g_ArenaBaseCapacity = 0;
size_t g_ArenaBaseUsed = 0;
size_t g_ArenaCapacity = kArenaInitial;  // capacity wanted for the next base block
ArenaChunk* g_ArenaChunks = nullptr;    // newest first
}  // namespace

void* TempArena_Alloc(size_t n) {
  // Rounding and the 1.5x growth below would wrap for such sizes and hand out a tiny block.
  if (n > (SIZE_MAX >> 2)) return nullptr;
  n = (n + 15) & ~size_t(15);
  if (n == 0) n = 16;
  if (!g_ArenaBase) {
    g_ArenaBaseCapacity = g_ArenaCapacity;
    g_ArenaBase = static_cast<char*>(MemAlloc(g_ArenaBaseCapacity));
    g_ArenaBaseUsed = 0;
  }
  if (!g_ArenaChunks && g_ArenaBaseCapacity - g_ArenaBaseUsed >= n) {
    void* p = g_ArenaBase + g_ArenaBaseUsed;
    g_ArenaBaseUsed += n;
    return p;
  }
  if (g_ArenaChunks && g_ArenaChunks->capacity - g_ArenaChunks->used >= n) {
    void* p = g_ArenaChunks->Data() + g_ArenaChunks->used;
    g_ArenaChunks->used += n;
    return p;
  }
  size_t grown = g_ArenaCapacity + g_ArenaCapacity / 2;
  size_t atLeast = n + n / 2;
  g_ArenaCapacity = grown > atLeast ? grown : atLeast;
  auto* chunk = static_cast<ArenaChunk*>(MemAlloc(sizeof(ArenaChunk) + g_ArenaCapacity));
  chunk->next = g_ArenaChunks;
  chunk->capacity = g_ArenaCapacity;
  chunk->used = n;
  g_ArenaChunks = chunk;
  return chunk->Data();
}

void TempArena_Reset() {
  while (g_ArenaChunks) {
    ArenaChunk* next = g_ArenaChunks->next;
    MemFree(g_ArenaChunks);
    g_ArenaChunks = next;
  }
  if (g_ArenaBase && g_ArenaCapacity != g_ArenaBaseCapacity) {
    MemFree(g_ArenaBase);
    g_ArenaBase = nullptr;  // reallocated at the grown capacity on next use
  }
  g_ArenaBaseUsed = 0;
}

void TempArena_Free() {
  TempArena_Reset();
  MemFree(g_ArenaBase);
  g_ArenaBase = nullptr;
  g_ArenaBaseCapacity = 0;
  g_ArenaCapacity = kArenaInitial;
}
