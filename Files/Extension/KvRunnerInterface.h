// For authors of native extension libraries: the value record, the runner interface table a
// library's initialise export receives, and the export shapes the runner calls.
//
// Exports the runner looks up (plain C names, or the C++ names this ABI gives the shapes):
//   extern "C" void KvExtensionInitialise(const KvRunnerInterface* runner, size_t size);
//       called once at load with the table and its size in bytes (792); also found as the
//       C++ function void KvExtensionInitialise(const KvRunnerInterface*, size_t).
//   Functions of 0 to 4 arguments, each a double or a const char*, returning a double or a
//   const char* (the runner copies the text); functions of 5 to 16 doubles.
//   The builtin shape, a C++ function:
//       void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
//   A function whose name holds "RegisterCallbacks" is called once when it is defined, with
//   KvAsyncQueueMapFn, KvDsMapCreateFromFn, KvDsMapAddRealFn and KvDsMapAddStringFn.
// Sprites from a library's own downloads (slots 36 to 38): spriteAddEmpty(&index, xorigin,
// yorigin, frames, flags) makes an empty sprite and returns its record (flags: 1 precise
// masks, 2 remove background, 4 smooth); httpGet(url, 0, httpSpriteProcess,
// httpSpriteCleanup, record) downloads the image into it, reports image event 60 and frees
// the record.
// Table entries that report an error (raiseError, the arg* readers, dsMapAddList,
// dsListAddMap, dsListAddInt64, argStruct) never unwind through the library: they record the
// error and answer 0 or null; the runner raises it once the library's function returns.
#pragma once
#include <cstddef>
#include <cstdint>

#ifndef KV_ENGINE_VALUES
// The runtime's 16-byte value record: payload, flags, kind (low 24 bits: 0 real, 1 string,
// 2 array, 3 pointer, 5 undefined, 6 object, 7 int32, 10 int64, 13 bool, 15 reference).
struct RValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
  };
  uint32_t flags;
  uint32_t kind;
};
class CInstance;
#endif

using KvAsyncQueueMapFn = void (*)(int32_t map, int32_t kind);
using KvDsMapCreateFromFn = int32_t (*)(int count, ...);  // key, double, text (null: the real) each
using KvDsMapAddRealFn = bool (*)(int32_t map, const char* key, double value);
using KvDsMapAddStringFn = bool (*)(int32_t map, const char* key, const char* value);
using KvHttpProcessFn = int (*)(void* request, void* userData, int32_t* map);
using KvHttpCleanupFn = void (*)(void* request);

struct KvRunnerInterface {
  void (*printDebug)(const char* format, ...);                       // 0
  void (*printOutput)(const char* format, ...);                      // 1
  void (*showMessage)(const char* text);                             // 2
  void (*raiseError)(const char* format, ...);                       // 3
  void* (*memAlloc)(size_t size);                                    // 4
  void* (*memRealloc)(void* block, size_t size);                     // 5
  void (*memFree)(void* block);                                      // 6
  char* (*memStrDup)(const char* text);                              // 7
  bool (*argBool)(RValue* args, int index);                          // 8
  float (*argFloat)(RValue* args, int index);                        // 9
  double (*argReal)(RValue* args, int index);                        // 10
  int32_t (*argInt32)(RValue* args, int index);                      // 11
  uint32_t (*argUInt32)(RValue* args, int index);                    // 12
  int64_t (*argInt64)(RValue* args, int index);                      // 13
  void* (*argPointer)(RValue* args, int index);                      // 14
  int64_t (*argPointerOrNumber)(RValue* args, int index);            // 15
  const char* (*argString)(RValue* args, int index);                 // 16
  bool (*valueToBool)(const RValue* value);                          // 17
  double (*valueToReal)(const RValue* value);                        // 18
  void* (*valueToPointer)(const RValue* value);                      // 19
  int64_t (*valueToInt64)(const RValue* value);                      // 20
  int32_t (*valueToInt32)(const RValue* value);                      // 21
  int32_t (*valueHash)(const RValue* value);                         // 22
  void (*arraySetValue)(RValue* array, const RValue* value, int ignored, int index);           // 23
  bool (*arrayGetValue)(RValue* out, const RValue* array, void* owner, int index, int flags);  // 24
  void (*valueCopy)(RValue* destination, const RValue* source);      // 25
  int (*valueKind)(const RValue* value);                             // 26
  void (*valueFree)(RValue* value);                                  // 27
  void (*valueSetString)(RValue* value, const char* text);           // 28
  void (*valueSetRealArray)(RValue* value, int count, const double* reals);  // 29
  int (*scriptFind)(const char* name);                               // 30
  void* unused31;                                                    // 31
  bool (*functionFind)(const char* name, int* index);                // 32
  void* (*httpGet)(const char* url, int ignored, KvHttpProcessFn process, KvHttpCleanupFn cleanup, void* user);  // 33
  void* (*httpPost)(const char* url, const char* body, KvHttpProcessFn process, KvHttpCleanupFn cleanup,
                  void* user);                                       // 34
  void* (*httpRequest)(const char* url, const char* method, const char* headers, const void* body,
                     KvHttpProcessFn process, KvHttpCleanupFn cleanup, void* user, int bodyLength);  // 35
  KvHttpProcessFn httpSpriteProcess;                                 // 36
  KvHttpCleanupFn httpSpriteCleanup;                                 // 37
  void* (*spriteAddEmpty)(int* index, ...);                          // 38
  int64_t (*timeMicroseconds)();                                     // 39
  void (*sleepMicroseconds)(int64_t microseconds, bool spin);        // 40
  void* (*mutexCreate)(const char* name);                            // 41
  void (*mutexDestroy)(void* mutex);                                 // 42
  void (*mutexLock)(void* mutex);                                    // 43
  void (*mutexUnlock)(void* mutex);                                  // 44
  void* (*asyncQueueMap)(int32_t map, int kind);                     // 45
  void* (*asyncQueueMapBuffer)(int32_t map, int32_t buffer, int kind);  // 46
  KvDsMapCreateFromFn dsMapCreateFrom;                               // 47
  KvDsMapAddRealFn dsMapAddReal;                                     // 48
  KvDsMapAddStringFn dsMapAddString;                                 // 49
  bool (*dsMapAddInt64)(int32_t map, const char* key, int64_t value);  // 50
  bool (*bufferGetContent)(int index, void** block, int* size);      // 51
  int (*bufferSetContent)(int index, int offset, const void* data, int size, bool sourceWrap,
                          bool destinationWrap);                     // 52
  int (*bufferCreate)(int size, int type, int alignment);            // 53
  int32_t* libraryWord;                                              // 54: the library's to use
  int32_t* asyncRequestCounter;                                      // 55
  int32_t (*dsListCreate)();                                         // 56
  void (*dsMapAddList)(int32_t map, const char* key, int32_t list);  // 57
  void (*dsListAddMap)(int32_t list, int32_t map);                   // 58
  void (*dsMapClear)(int32_t map);                                   // 59
  void (*dsListClear)(int32_t list);                                 // 60
  bool (*bundleFileExists)(const char* name);                        // 61
  bool (*bundleFilePath)(char* out, int size, const char* name);     // 62
  bool (*saveFileExists)(const char* name);                          // 63
  bool (*saveFilePath)(char* out, int size, const char* name);       // 64
  bool (*base64Encode)(const void* data, size_t length, char* out, size_t outSize);  // 65
  void (*dsListAddInt64)(int32_t list, int64_t value);               // 66
  void (*allowReadDirectory)(const char* name);                      // 67
  void (*allowReadFile)(const char* name);                           // 68
  void (*allowWriteDirectory)(const char* name);                     // 69
  void (*allowWriteFile)(const char* name);                          // 70
  const char* (*valueKindName)(const RValue* value);                 // 71
  void (*dsMapAddBool)(int32_t map, const char* key, bool value);    // 72
  void (*dsMapAddValue)(int32_t map, const char* key, const RValue* value);  // 73
  void (*dsMapDestroy)(int32_t map);                                 // 74
  void (*structCreate)(RValue* out);                                 // 75
  void (*structAddBool)(RValue* object, const char* name, bool value);       // 76
  void (*structAddReal)(RValue* object, const char* name, double value);     // 77
  void (*structAddInt32)(RValue* object, const char* name, int32_t value);   // 78
  void (*structAddValue)(RValue* object, const char* name, const RValue* value);  // 79
  void (*structAddString)(RValue* object, const char* name, const char* value);   // 80
  bool (*isReadDirectoryAllowed)(const char* name);                  // 81
  bool (*isWritePathAllowed)(const char* name);                      // 82
  void (*allowRead)(const char* name, bool directory);               // 83
  bool (*directoryExists)(const char* name);                         // 84
  void* (*bufferGet)(int index);                                     // 85
  int (*bufferTell)(void* buffer);                                   // 86
  void* (*requestUserData)(void* request);                           // 87
  const char* (*savePrefix)();                                       // 88
  void (*structAddInt)(RValue* object, const char* name, int32_t value);     // 89
  void (*structAddInt64)(RValue* object, const char* name, int64_t value);   // 90
  RValue* (*structGetMember)(RValue* object, const char* name);      // 91
  int (*structGetMemberNames)(RValue* object, const char** names, int* count);  // 92
  RValue* (*argStruct)(RValue* args, int index);                     // 93
  void (*extensionOption)(RValue* out, const char* extension, const char* option);  // 94
  const char* (*extensionOptionString)(const char* extension, const char* option);  // 95
  double (*extensionOptionReal)(const char* extension, const char* option);         // 96
  int (*gameFlag16)();                                               // 97
  int (*arrayLength)(const RValue* value);                           // 98
};

static_assert(sizeof(void*) == 8, "the table has 8-byte slots");
static_assert(sizeof(RValue) == 16, "the value record is 16 bytes");
static_assert(sizeof(KvRunnerInterface) == 792, "99 slots of 8 bytes");
#define KV_SLOT(member, slot) static_assert(offsetof(KvRunnerInterface, member) == 8 * (slot), #member)
KV_SLOT(printDebug, 0); KV_SLOT(printOutput, 1); KV_SLOT(showMessage, 2); KV_SLOT(raiseError, 3);
KV_SLOT(memAlloc, 4); KV_SLOT(memRealloc, 5); KV_SLOT(memFree, 6); KV_SLOT(memStrDup, 7);
KV_SLOT(argBool, 8); KV_SLOT(argFloat, 9); KV_SLOT(argReal, 10); KV_SLOT(argInt32, 11);
KV_SLOT(argUInt32, 12); KV_SLOT(argInt64, 13); KV_SLOT(argPointer, 14); KV_SLOT(argPointerOrNumber, 15);
KV_SLOT(argString, 16); KV_SLOT(valueToBool, 17); KV_SLOT(valueToReal, 18); KV_SLOT(valueToPointer, 19);
KV_SLOT(valueToInt64, 20); KV_SLOT(valueToInt32, 21); KV_SLOT(valueHash, 22); KV_SLOT(arraySetValue, 23);
KV_SLOT(arrayGetValue, 24); KV_SLOT(valueCopy, 25); KV_SLOT(valueKind, 26); KV_SLOT(valueFree, 27);
KV_SLOT(valueSetString, 28); KV_SLOT(valueSetRealArray, 29); KV_SLOT(scriptFind, 30); KV_SLOT(unused31, 31);
KV_SLOT(functionFind, 32); KV_SLOT(httpGet, 33); KV_SLOT(httpPost, 34); KV_SLOT(httpRequest, 35);
KV_SLOT(httpSpriteProcess, 36); KV_SLOT(httpSpriteCleanup, 37); KV_SLOT(spriteAddEmpty, 38);
KV_SLOT(timeMicroseconds, 39); KV_SLOT(sleepMicroseconds, 40); KV_SLOT(mutexCreate, 41);
KV_SLOT(mutexDestroy, 42); KV_SLOT(mutexLock, 43); KV_SLOT(mutexUnlock, 44); KV_SLOT(asyncQueueMap, 45);
KV_SLOT(asyncQueueMapBuffer, 46); KV_SLOT(dsMapCreateFrom, 47); KV_SLOT(dsMapAddReal, 48);
KV_SLOT(dsMapAddString, 49); KV_SLOT(dsMapAddInt64, 50); KV_SLOT(bufferGetContent, 51);
KV_SLOT(bufferSetContent, 52); KV_SLOT(bufferCreate, 53); KV_SLOT(libraryWord, 54);
KV_SLOT(asyncRequestCounter, 55); KV_SLOT(dsListCreate, 56); KV_SLOT(dsMapAddList, 57);
KV_SLOT(dsListAddMap, 58); KV_SLOT(dsMapClear, 59); KV_SLOT(dsListClear, 60); KV_SLOT(bundleFileExists, 61);
KV_SLOT(bundleFilePath, 62); KV_SLOT(saveFileExists, 63); KV_SLOT(saveFilePath, 64);
KV_SLOT(base64Encode, 65); KV_SLOT(dsListAddInt64, 66); KV_SLOT(allowReadDirectory, 67);
KV_SLOT(allowReadFile, 68); KV_SLOT(allowWriteDirectory, 69); KV_SLOT(allowWriteFile, 70);
KV_SLOT(valueKindName, 71); KV_SLOT(dsMapAddBool, 72); KV_SLOT(dsMapAddValue, 73); KV_SLOT(dsMapDestroy, 74);
KV_SLOT(structCreate, 75); KV_SLOT(structAddBool, 76); KV_SLOT(structAddReal, 77);
KV_SLOT(structAddInt32, 78); KV_SLOT(structAddValue, 79); KV_SLOT(structAddString, 80);
KV_SLOT(isReadDirectoryAllowed, 81); KV_SLOT(isWritePathAllowed, 82); KV_SLOT(allowRead, 83);
KV_SLOT(directoryExists, 84); KV_SLOT(bufferGet, 85); KV_SLOT(bufferTell, 86); KV_SLOT(requestUserData, 87);
KV_SLOT(savePrefix, 88); KV_SLOT(structAddInt, 89); KV_SLOT(structAddInt64, 90);
KV_SLOT(structGetMember, 91); KV_SLOT(structGetMemberNames, 92); KV_SLOT(argStruct, 93);
KV_SLOT(extensionOption, 94); KV_SLOT(extensionOptionString, 95); KV_SLOT(extensionOptionReal, 96);
KV_SLOT(gameFlag16, 97); KV_SLOT(arrayLength, 98);
#undef KV_SLOT
