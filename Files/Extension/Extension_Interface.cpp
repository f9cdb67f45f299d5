// The runner interface table: the slots and the adapters that exist only for it. Slots that
// report errors keep the raised error (never unwinding through the library's frames); the
// caller of the library raises it once the library has returned.
#define KV_ENGINE_VALUES 1
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Extension/KvRunnerInterface.h"
#include "Files/Extension/Extension_Interface.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_Adapters.h"
#include "Files/Extension/Extension_Package.h"
#include "Files/Function/Function_ArrayValues.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/LoadSaveHttp.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Run/Run_Load.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Paths.h"
#include "Files/Variable/Variable_Names.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

namespace {

// Fills a table of function pointers through which a native library works with script values,
// maps, lists, buffers, files, requests and structs. Most slots are thin adapters here that fix
// argument order, types and null handling; the rest point straight at runtime functions. Adapters
// whose runtime call can raise run it through Guarded or GuardedVoid, which keep the error and
// answer a fallback, and DLL_Call raises it again after the library returns. Data structure and
// buffer slots take DsMutex or the frame lock where they look up an object and then use it.
int g_LibraryWord = 0;

// Runs f, keeping a raised error for the caller of the library; fallback when it raised.
template <class R, class F>
R Guarded(R fallback, F&& f) {
  R out = fallback;
  // The fallback is also what the library sees after an error, so a 0, false or null from these
  // slots can mean either a real value or a kept error.
  if (!Exception_GuardCall([&] { out = f(); })) return fallback;
  return out;
}
template <class F>
void GuardedVoid(F&& f) {
  Exception_GuardCall(std::forward<F>(f));
}

void PrintDebug(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text goes through "%s" so that percent signs in it are not read as a format
  // again. Text beyond 1,023 characters was cut by vsnprintf.
  DebugConsoleOutput("%s", text);
}
void PrintOutput(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* text = nullptr;
  // vasprintf sizes the text itself, so long output is printed whole, unlike in PrintDebug.
  const int n = vasprintf(&text, format, ap);
  va_end(ap);
  if (n >= 0) OutputConsoleOutput("%s", text);
  std::free(text);
}
void ShowMessage(const char* text) { ShowMessageBox(text ? text : ""); }
void RaiseError(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Formatting is done before the guard, so the guarded call does nothing but raise. Control
  // returns to the library, which must return by itself before the error takes effect.
  GuardedVoid([&] { Error_Raise("%s", text); });
}

bool ArgBool(RValue* a, int i) { return Guarded(false, [&] { return Arg_GetBool(a, i); }); }
float ArgFloat(RValue* a, int i) { return Guarded(0.0f, [&] { return Arg_GetFloat(a, i); }); }
double ArgReal(RValue* a, int i) { return Guarded(0.0, [&] { return Arg_GetReal(a, i); }); }
int32_t ArgInt32(RValue* a, int i) { return Guarded(int32_t(0), [&] { return Arg_GetInt32(a, i); }); }
uint32_t ArgUInt32(RValue* a, int i) { return Guarded(uint32_t(0), [&] { return Arg_GetUInt32(a, i); }); }
int64_t ArgInt64(RValue* a, int i) { return Guarded(int64_t(0), [&] { return Arg_GetInt64(a, i); }); }
// The type is spelled out because nullptr alone would make R a null pointer type that cannot hold
// the result.
void* ArgPointer(RValue* a, int i) { return Guarded<void*>(nullptr, [&] { return Arg_GetPtr(a, i); }); }
int64_t ArgPointerOrNumber(RValue* a, int i) {
  return Guarded(int64_t(0), [&] { return Arg_GetPtrOrNumber(a, i); });
}
const char* ArgString(RValue* a, int i) {
  return Guarded<const char*>(nullptr, [&] { return Arg_GetString(a, i); });
}
// Gives back the argument slot itself, not a copy, so the pointer lasts no longer than the
// argument array. Any other kind raises an error with a position counted from 1 and leaves the
// library with null.
RValue* ArgStruct(RValue* a, int i) {
  return Guarded<RValue*>(nullptr, [&]() -> RValue* {
    const uint32_t k = RValue_Kind(&a[i]);
    if (k == VALUE_OBJECT) return &a[i];
    Error_Raise("%s argument %d incorrect type (%s) expecting a struct (object)",
                g_CurrentBuiltinName ? g_CurrentBuiltinName : "", i + 1, RValue_KindName(&a[i]));
    return nullptr;
  });
}

int32_t ValueHash(const RValue* v) { return static_cast<int32_t>(RValue_Hash(v)); }
double ValueToReal(const RValue* v) { return RValue_AsReal(v); }
// The unnamed third number is not used; index alone selects the element.
void ArraySetValue(RValue* array, const RValue* value, int, int index) {
  GuardedVoid([&] { Array_SetElement(array, value, nullptr, index); });
}
// Bit 0 and bit 1 of flags become the two switches of Array_GetElement, so 3 sets both. False with
// a kept error means that out should not be relied on.
bool ArrayGetValue(RValue* out, const RValue* array, void* owner, int index, int flags) {
  return Guarded(false, [&] {
    return Array_GetElement(out, const_cast<RValue*>(array), static_cast<KvObjectBase*>(owner), index,
                            (flags & 1) != 0, (flags & 2) != 0);
  });
}
void ValueCopy(RValue* d, const RValue* s) { RValue_Set(d, s); }
int ValueKind(const RValue* v) { return static_cast<int>(RValue_Kind(v)); }
// Sets the value to undefined, which lets go of what it held; the RValue's own memory stays with
// the library.
void ValueFree(RValue* v) { RValue_SetUndefined(v); }
void ValueSetString(RValue* v, const char* text) { RValue_SetString(v, text ? text : ""); }
// The old content is released before the new array is put in. A count of 0 or less gives an empty
// array and never reads reals.
void ValueSetRealArray(RValue* v, int n, const double* reals) {
  RValue_SetUndefined(v);
  RefDynamicArrayOfRValue* a = Array_CreateSized(n > 0 ? n : 0);
  RValue_InitArray(v, a);
  for (int i = 0; i < n; ++i) RValue_SetReal(&a->m_Array[i], reals[i]);
}
int ScriptFind(const char* name) {
  const int id = Script_FindId(name);
  // Script ids are handed out with 100000 added, so script 7 becomes 100007 and cannot be taken
  // for a small index. A missing script stays -1.
  return id >= 0 ? id + 100000 : -1;
}

// The unnamed number is not used. The callbacks are cast, not wrapped, so the library's callback
// types must keep the same parameters as AsyncProcessFn and AsyncCleanupFn.
void* HttpGet(const char* url, int, KvHttpProcessFn p, KvHttpCleanupFn c, void* user) {
  return Http_Get(url, reinterpret_cast<AsyncProcessFn>(p), reinterpret_cast<AsyncCleanupFn>(c), user);
}
void* HttpPost(const char* url, const char* body, KvHttpProcessFn p, KvHttpCleanupFn c, void* user) {
  return Http_Post(url, body, reinterpret_cast<AsyncProcessFn>(p), reinterpret_cast<AsyncCleanupFn>(c), user);
}
// The slot has the body length last, while Http_Request wants it right after the body; here the
// order is changed.
void* HttpRequest(const char* url, const char* method, const char* headers, const void* body, KvHttpProcessFn p,
                  KvHttpCleanupFn c, void* user, int bodyLength) {
  return Http_Request(url, method, headers, body, bodyLength, false, reinterpret_cast<AsyncProcessFn>(p),
                      reinterpret_cast<AsyncCleanupFn>(c), user);
}

// Sprites from a library's own downloads: an empty sprite and its record (index, then the
// four integers reordered as frames, x origin, y origin, flags), the process callback that
// decodes the download into it and the cleanup that frees the record.
int HttpSpriteProcess(void* request, void* record, int32_t* map) {
  return SpriteLoad_ProcessHttp(static_cast<HTTP_REQ_CONTEXT*>(request), record, map);
}
void HttpSpriteCleanup(void* request) { SpriteLoad_FreeHttpRecord(static_cast<HTTP_REQ_CONTEXT*>(request)); }
void* SpriteAddEmpty(int* index, ...) {
  va_list ap;
  va_start(ap, index);
  // Exactly four ints must follow index. They are read in separate declarators, which run from
  // left to right; as arguments of one call their order would not be fixed.
  const int a = va_arg(ap, int), b = va_arg(ap, int), c = va_arg(ap, int), d = va_arg(ap, int);
  va_end(ap);
  return Sprite_AddEmptyForExtension(index, a, b, c, d);
}

// The mutex handed out owns a copy of its name.
struct NamedMutex {
  std::string name;
  Mutex mutex;
  // name is declared before mutex and so is built first, which makes name.c_str() valid when the
  // mutex is made. Swapping the two members would break that.
  explicit NamedMutex(const char* n) : name(n ? n : "Mutex"), mutex(name.c_str()) {}
};
// Gives null when the object itself cannot be allocated; lock, unlock and destroy all accept null.
// The library owns the mutex and must give it back to MutexDestroy.
void* MutexCreate(const char* name) { return new (std::nothrow) NamedMutex(name); }
void MutexDestroy(void* m) { delete static_cast<NamedMutex*>(m); }
void MutexLock(void* m) {
  if (m) static_cast<NamedMutex*>(m)->mutex.Lock();
}
void MutexUnlock(void* m) {
  if (m) static_cast<NamedMutex*>(m)->mutex.Unlock();
}
void* AsyncQueueMap(int32_t map, int kind) { return AsyncEvent_QueueMap(map, kind); }
void* AsyncQueueMapBuffer(int32_t map, int32_t buffer, int kind) { return AsyncEvent_QueueMapBuffer(map, buffer, kind); }
bool DsMapAddInt64(int32_t map, const char* key, int64_t value) {
  return Guarded(false, [&] { return DsMap_AddInt64Locked(map, key, value); });
}
bool DsMapAddReal(int32_t map, const char* key, double value) {
  return Guarded(false, [&] { return DsMap_AddRealLocked(map, key, value); });
}
bool DsMapAddString(int32_t map, const char* key, const char* value) {
  return Guarded(false, [&] { return DsMap_AddStringLocked(map, key, value); });
}

// Hands the library its own copy of the used bytes, so later changes to the buffer do not reach
// it. The copy comes from Mem_Alloc, the function behind the memAlloc slot. An empty buffer or a
// failed allocation still answers true, with a null block and size 0; false means there is no such
// buffer.
bool BufferGetContent(int index, void** block, int* size) {
  // Held from the lookup to the end of the copy, because the buffer pointer is used all that time.
  std::lock_guard<Mutex> frame(Run_GetFrameLock());
  IBuffer* b = Buffer_Get(index);
  if (!b) return false;
  const int64_t used = b->m_usedSize;
  void* copy = nullptr;
  if (used > 0) {
    copy = Mem_Alloc(static_cast<size_t>(used));
    if (copy) std::memcpy(copy, b->m_data, static_cast<size_t>(used));
  }
  if (block) *block = copy;
  if (size) *size = copy ? static_cast<int>(used) : 0;
  return true;
}
int BufferSetContent(int index, int offset, const void* data, int size, bool sourceWrap, bool destinationWrap) {
  std::lock_guard<Mutex> frame(Run_GetFrameLock());
  IBuffer* b = Buffer_Get(index);
  // -1 covers a missing buffer, null data and a negative size, and nothing is copied then.
  if (!b || !data || size < 0) return -1;
  // The copy starts at 0 in the source and at offset in the buffer. The wrap switches go in as
  // destination, then source, the reverse of this slot's own order.
  return static_cast<int>(Buffer_CopyMemory(b, static_cast<const uint8_t*>(data), size, 0, size, offset, false,
                                            destinationWrap, sourceWrap));
}
int BufferCreate(int size, int type, int alignment) { return Buffer_Create(size, type, alignment); }

int32_t DsListCreate() {
  std::lock_guard<DsLock> lock(DsMutex());
  return DsList_Create();
}
void DsMapAddList(int32_t map, const char* key, int32_t list) {
  GuardedVoid([&] { DsMap_AddListLocked(map, key, list); });
}
void DsListAddMap(int32_t list, int32_t map) {
  GuardedVoid([&] { DsList_AddMap(list, map); });
}
void DsMapClear(int32_t map) {
  GuardedVoid([&] { DsMap_ClearLocked(map); });
}
void DsListClear(int32_t list) {
  GuardedVoid([&] { DsList_ClearLocked(list); });
}
void DsListAddInt64(int32_t list, int64_t value) {
  GuardedVoid([&] {
    // The lock is taken inside the guarded call, so it is released before the guard returns to the
    // library.
    std::lock_guard<DsLock> lock(DsMutex());
    DsList_AddInt64(list, value);
  });
}
void DsMapAddBool(int32_t map, const char* key, bool value) {
  std::lock_guard<DsLock> lock(DsMutex());
  // Looks up the map and adds to it under one lock, so the map cannot go away in between through
  // another holder of DsMutex. An unknown map or a null key does nothing.
  if (DsMap_Get(map) && key) DsMap_AddBool(map, key, value);
}
void DsMapAddValue(int32_t map, const char* key, const RValue* value) {
  std::lock_guard<DsLock> lock(DsMutex());
  if (!key || !value || !g_DsMaps.Get(map)) return;
  // DsMap_AddValue takes its key as a value, so a temporary string value is made from the text;
  // the scoped holder releases it on leaving, also after an error.
  RValueScoped k;
  RValue_SetString(k.get(), key);
  GuardedVoid([&] { DsMap_AddValue(map, k.get(), value); });
}
void DsMapDestroy(int32_t map) {
  std::lock_guard<DsLock> lock(DsMutex());
  // Checked first so that destroying an unknown or already destroyed map does nothing.
  if (g_DsMaps.Get(map)) DsMap_Destroy(map);
}

bool CopyPath(char* out, int size, const std::string& path) {
  // The path needs one byte more than its length for the closing zero: a size of 10 takes at most
  // 9 characters. A longer path is refused whole and out is left untouched, since a shortened path
  // would name another file.
  if (path.empty() || !out || size <= 0 || path.size() >= static_cast<size_t>(size)) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}
bool BundleFileExists(const char* name) { return LoadSave_BundleFileExists(name); }
bool SaveFileExists(const char* name) { return LoadSave_SaveFileExists(name); }
bool BundleFilePath(char* out, int size, const char* name) {
  std::string p;
  // 0 is success from the path lookup, and CopyPath runs only then, so p is read only when it was
  // found.
  return LoadSave_GetBundlePath(&p, name) == 0 && CopyPath(out, size, p);
}
bool SaveFilePath(char* out, int size, const char* name) {
  std::string p;
  return LoadSave_GetSavePath(&p, name) == 0 && CopyPath(out, size, p);
}
bool Base64EncodeSlot(const void* data, size_t length, char* out, size_t outSize) {
  const size_t groups = (length + 2) / 3;
  // Asks for one group of four beyond the encoded text, which leaves room for the closing zero. 3
  // bytes make 1 group, so outSize 8 passes (8 / 4 - 1 = 1) and 7 does not (0). The test for 4
  // comes first because outSize / 4 - 1 would wrap round at 0.
  if (outSize < 4 || outSize / 4 - 1 < groups) return false;
  return Base64Encode(data, length, out, outSize);
}
void Allow(LoadSaveList list, const char* name, bool directory) {
  if (!name) return;
  const std::string full = LoadSave_FullPath(name);
  // A path that the list already covers is not added again, so a library can ask repeatedly
  // without growing the list. The check uses the full path, while the name is added as it was
  // given.
  if (directory ? LoadSave_IsAllowedDirectory(list, full) : LoadSave_IsAllowedPath(list, full)) return;
  LoadSave_AddAllowedPath(list, name, directory);
}
void AllowReadDirectory(const char* n) { Allow(kAllowRead, n, true); }
void AllowReadFile(const char* n) { Allow(kAllowRead, n, false); }
void AllowWriteDirectory(const char* n) { Allow(kAllowWrite, n, true); }
void AllowWriteFile(const char* n) { Allow(kAllowWrite, n, false); }
void AllowRead(const char* n, bool directory) {
  // Adds without first looking whether the path is already allowed, unlike AllowReadDirectory and
  // AllowReadFile.
  if (n) LoadSave_AddAllowedPath(kAllowRead, n, directory);
}
bool IsReadDirectoryAllowed(const char* n) { return n && LoadSave_IsAllowedDirectory(kAllowRead, LoadSave_FullPath(n)); }
bool IsWritePathAllowed(const char* n) { return n && LoadSave_IsAllowedPath(kAllowWrite, LoadSave_FullPath(n)); }
bool DirectoryExists(const char* n) { return n && LoadSave_DirectoryExists(n); }

// The gate of the struct slots: null or a value that is not a struct gives null, and the add slots
// then do nothing.
KvObjectBase* StructOf(RValue* v) { return v && RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr; }
void StructCreate(RValue* out) {
  // Releases what out held before the new struct is stored in it, so out must already be a valid
  // value.
  RValue_SetUndefined(out);
  Struct_Create(out);
}
void StructAddBool(RValue* s, const char* n, bool b) {
  if (KvObjectBase* o = StructOf(s)) o->AddBool(n, b);
}
void StructAddReal(RValue* s, const char* n, double d) {
  if (KvObjectBase* o = StructOf(s)) o->AddReal(n, d);
}
void StructAddInt32(RValue* s, const char* n, int32_t i) {
  // Stored as a real, which holds any 32-bit integer exactly. StructAddInt64 uses AddInt64
  // instead, since a real is exact only up to 2^53.
  if (KvObjectBase* o = StructOf(s)) o->AddReal(n, i);
}
void StructAddInt64(RValue* s, const char* n, int64_t i) {
  if (KvObjectBase* o = StructOf(s)) o->AddInt64(n, i);
}
void StructAddValue(RValue* s, const char* n, const RValue* v) {
  if (KvObjectBase* o = StructOf(s)) o->AddValue(n, v);
}
void StructAddString(RValue* s, const char* n, const char* t) {
  if (KvObjectBase* o = StructOf(s)) o->AddString(n, t ? t : "");
}
RValue* StructGetMember(RValue* s, const char* n) {
  KvObjectBase* o = StructOf(s);
  // Points at the member inside the struct, not at a copy, so writing through it changes the
  // struct.
  return o && n ? o->FindMember(n) : nullptr;
}
// On entry *count is the room in names, on return the number written, while the result is the
// number found. With 5 members and room for 3, three names are written, *count becomes 3 and 5 is
// returned, so a caller can ask again with enough room. A null count writes no names.
int StructGetMemberNames(RValue* s, const char** names, int* count) {
  KvObjectBase* o = StructOf(s);
  if (!o) {
    if (count) *count = 0;
    return 0;
  }
  std::vector<const char*> all;
  if (KvMemberMap* m = o->m_members) {
    int32_t seen = 0;
    // Stops as soon as the used members have been met, without walking the rest of the table.
    for (int32_t i = 0; i < m->m_curSize && seen < m->m_numUsed; ++i) {
      // A hash of 0 marks an empty slot.
      if (m->m_elements[i].hash == 0) continue;
      ++seen;
      // The names are lent from the variable name table, so the library must not free them. A
      // member without a name is left out of the result.
      if (const char* n = Variable_GetName(0, m->m_elements[i].key)) all.push_back(n);
    }
  }
  int written = 0;
  const int room = count ? *count : 0;
  for (; written < room && written < static_cast<int>(all.size()); ++written) names[written] = all[written];
  if (count) *count = written;
  return static_cast<int>(all.size());
}
void* BufferGet(int index) { return Buffer_Get(index); }
int BufferTell(void* b) { return b ? static_cast<int>(static_cast<IBuffer*>(b)->m_position) : 0; }
void* RequestUserData(void* request) { return request ? static_cast<HTTP_REQ_CONTEXT*>(request)->m_userData : nullptr; }
// The pointer belongs to the string that GetSavePrePend returns; the library gets no copy.
const char* SavePrefix() { return GetSavePrePend().c_str(); }
int GameFlag16() { return g_Archive.header.runnerInterfaceBit ? 1 : 0; }
int ArrayLength(const RValue* v) { return RValue_ArrayLength(v); }
void ExtensionOption(RValue* out, const char* package, const char* option) { Extension_GetOption(package, option, out); }

}  // namespace

// The same word is reachable through the libraryWord slot, so both see one shared value.
int* Extension_LibraryWord() { return &g_LibraryWord; }

void Extension_FillInterface(KvRunnerInterface* t) {
  // Cleared first, so a slot that gets no function below is null and not a stray address.
  std::memset(t, 0, sizeof *t);
  t->printDebug = PrintDebug;
  t->printOutput = PrintOutput;
  t->showMessage = ShowMessage;
  t->raiseError = RaiseError;
  t->memAlloc = Mem_Alloc;
  t->memRealloc = Mem_ReAlloc;
  t->memFree = Mem_Free;
  t->memStrDup = Mem_StrDup;
  t->argBool = ArgBool;
  t->argFloat = ArgFloat;
  t->argReal = ArgReal;
  t->argInt32 = ArgInt32;
  t->argUInt32 = ArgUInt32;
  t->argInt64 = ArgInt64;
  t->argPointer = ArgPointer;
  t->argPointerOrNumber = ArgPointerOrNumber;
  t->argString = ArgString;
  t->valueToBool = RValue_ToBool;
  t->valueToReal = ValueToReal;
  t->valueToPointer = RValue_ToPtr;
  t->valueToInt64 = RValue_ToInt64;
  t->valueToInt32 = RValue_ToInt32;
  t->valueHash = ValueHash;
  t->arraySetValue = ArraySetValue;
  t->arrayGetValue = ArrayGetValue;
  t->valueCopy = ValueCopy;
  t->valueKind = ValueKind;
  t->valueFree = ValueFree;
  t->valueSetString = ValueSetString;
  t->valueSetRealArray = ValueSetRealArray;
  t->scriptFind = ScriptFind;
  t->functionFind = Function_Find;
  t->httpGet = HttpGet;
  t->httpPost = HttpPost;
  t->httpRequest = HttpRequest;
  t->httpSpriteProcess = HttpSpriteProcess;
  t->httpSpriteCleanup = HttpSpriteCleanup;
  t->spriteAddEmpty = SpriteAddEmpty;
  t->timeMicroseconds = Timing_GetMicroseconds;
  t->sleepMicroseconds = Timing_SleepPrecise;
  t->mutexCreate = MutexCreate;
  t->mutexDestroy = MutexDestroy;
  t->mutexLock = MutexLock;
  t->mutexUnlock = MutexUnlock;
  t->asyncQueueMap = AsyncQueueMap;
  t->asyncQueueMapBuffer = AsyncQueueMapBuffer;
  t->dsMapCreateFrom = KvDsMapCreateFrom;
  t->dsMapAddReal = DsMapAddReal;
  t->dsMapAddString = DsMapAddString;
  t->dsMapAddInt64 = DsMapAddInt64;
  t->bufferGetContent = BufferGetContent;
  t->bufferSetContent = BufferSetContent;
  t->bufferCreate = BufferCreate;
  // The slot holds the address, not the value, so what the library writes there is seen through
  // Extension_LibraryWord.
  t->libraryWord = &g_LibraryWord;
  t->asyncRequestCounter = AsyncRequests_NextId();
  t->dsListCreate = DsListCreate;
  t->dsMapAddList = DsMapAddList;
  t->dsListAddMap = DsListAddMap;
  t->dsMapClear = DsMapClear;
  t->dsListClear = DsListClear;
  t->bundleFileExists = BundleFileExists;
  t->bundleFilePath = BundleFilePath;
  t->saveFileExists = SaveFileExists;
  t->saveFilePath = SaveFilePath;
  t->base64Encode = Base64EncodeSlot;
  t->dsListAddInt64 = DsListAddInt64;
  t->allowReadDirectory = AllowReadDirectory;
  t->allowReadFile = AllowReadFile;
  t->allowWriteDirectory = AllowWriteDirectory;
  t->allowWriteFile = AllowWriteFile;
  t->valueKindName = RValue_KindName;
  t->dsMapAddBool = DsMapAddBool;
  t->dsMapAddValue = DsMapAddValue;
  t->dsMapDestroy = DsMapDestroy;
  t->structCreate = StructCreate;
  t->structAddBool = StructAddBool;
  t->structAddReal = StructAddReal;
  t->structAddInt32 = StructAddInt32;
  t->structAddValue = StructAddValue;
  t->structAddString = StructAddString;
  t->isReadDirectoryAllowed = IsReadDirectoryAllowed;
  t->isWritePathAllowed = IsWritePathAllowed;
  t->allowRead = AllowRead;
  t->directoryExists = DirectoryExists;
  t->bufferGet = BufferGet;
  t->bufferTell = BufferTell;
  t->requestUserData = RequestUserData;
  t->savePrefix = SavePrefix;
  // Shares its adapter with structAddInt32, so both slots store a real.
  t->structAddInt = StructAddInt32;
  t->structAddInt64 = StructAddInt64;
  t->structGetMember = StructGetMember;
  t->structGetMemberNames = StructGetMemberNames;
  t->argStruct = ArgStruct;
  t->extensionOption = ExtensionOption;
  t->extensionOptionString = Extension_GetOptionString;
  t->extensionOptionReal = Extension_GetOptionReal;
  t->gameFlag16 = GameFlag16;
  t->arrayLength = ArrayLength;
}
