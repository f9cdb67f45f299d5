// The builtin function table: registration by name, lookup of callable names into the
// builtin, script and extension id spaces, calls by index, and the argument readers
// through which builtins convert their arguments and report wrong ones.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Compiled.h"

struct RValue;
class KvObjectBase;

struct BuiltinFunctionEntry {
  // 64 characters plus the terminator: the longest registered name has 64.
  char name[72];
  BuiltinFunction function;
  int32_t argumentCount;  // -1: any number
  int32_t reserved;       // -1
};

constexpr int kBuiltinTableGrowth = 500;

extern BuiltinFunctionEntry* g_BuiltinTable;
extern int g_BuiltinCount;
extern int g_BuiltinCapacity;
// Name of the builtin that Function_CallBuiltin is running, for argument messages.
extern const char* g_CurrentBuiltinName;

void Function_Add(const char* name, BuiltinFunction function, int argumentCount, bool flag = false);
bool Function_Find(const char* name, int* outIndex);
bool Function_GetInfo(int index, const char** outName, BuiltinFunction* outFunction, int* outCount);
void Function_Replace(const char* name, BuiltinFunction function);
void Function_FreeTable();

// Calls builtin `index` with the values behind `args` (copied bitwise: the builtin
// borrows them). The result is released and set undefined first. Returns result.
RValue* Function_CallBuiltin(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                             int index, RValue** args);

// ---- lookups that later areas provide ----------------------------------------------
struct FunctionLookupServices {
  // Index of the script named exactly `name` (highest index wins), -1 when none.
  int (*scriptFindByName)(const char* name) = nullptr;
  // Whether script index `index` exists.
  bool (*scriptExists)(int index) = nullptr;
  // Extension function index of `name`, -1 when none.
  int (*extensionFind)(const char* name) = nullptr;
  // Calls extension function `id` (its index minus 500000); false when there is none.
  bool (*extensionCall)(KvObjectBase* self, KvObjectBase* other, int id, int argc, RValue* args,
                        RValue* result) = nullptr;
  // Compiled function of script index `index`, null when none.
  CompiledScriptFunction (*scriptCompiled)(int index) = nullptr;
  // Script index whose compiled function is `fn`, -1 when none.
  int (*scriptIndexOf)(CompiledScriptFunction fn) = nullptr;
  // Function object of script index `index` (made once, class = the script's name), or null.
  KvObjectBase* (*scriptMethodObject)(int index) = nullptr;
  // Code object of script index `index` when it runs as bytecode, else null.
  CCode* (*scriptCode)(int index) = nullptr;
};
extern FunctionLookupServices g_FunctionLookup;

// ---- scratch arena ----------------------------------------------------------------------
// Per-frame bump allocator for texts handed to builtins; valid until the next reset.
// Null for a size that no block could hold.
void* TempArena_Alloc(size_t n);
void TempArena_Reset();
void TempArena_Free();

// ---- argument readers ----------------------------------------------------------------------
// `i` is 0-based; messages name the current builtin and the kind of the argument.
double Arg_GetReal(RValue* args, int i);
float Arg_GetFloat(RValue* args, int i);
int32_t Arg_GetInt32(RValue* args, int i);
uint32_t Arg_GetUInt32(RValue* args, int i);
int64_t Arg_GetInt64(RValue* args, int i);
bool Arg_GetBool(RValue* args, int i);
const char* Arg_GetString(RValue* args, int i);
void* Arg_GetPtr(RValue* args, int i);
int64_t Arg_GetPtrOrNumber(RValue* args, int i);
KvObjectBase* Arg_GetStruct(RValue* args, int i);
struct RefDynamicArrayOfRValue;
RefDynamicArrayOfRValue* Arg_GetArray(RValue* args, int i, bool refuseImmutable);
// A callable argument as a method value (numbers become new method values); null otherwise.
RValue* Arg_GetMethod(RValue* args, int i, KvObjectBase* self, KvObjectBase* other);
