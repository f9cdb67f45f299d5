// Native library calls: the registry of defined native functions, loading libraries from the
// game's folder only, export lookup (plain name, then the builtin-signature function under
// this ABI's mangled name), calls of fixed shapes (0 to 4 reals or texts, 5 to 16 reals, the
// builtin signature), freeing, and the pre-graphics call the options file names.
// Main thread only. Calls never raise: a bad index, a freed library or a wrong argument
// count give the real 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Extension/Extension_DLLCall.h"

struct RValue;
class KvObjectBase;

constexpr int kDLLMaxArguments = 16;

enum DLLExportForm : int32_t { kDLLExportPlain = 0, kDLLExportBuiltin = 2 };

struct DLL_RFunction {
  std::string library;  // the resolved path it was defined from
  void* module = nullptr;  // null once the library was freed
  std::string name;
  void* address = nullptr;
  int32_t exportForm = kDLLExportPlain;
  int32_t argumentCount = 0;
  int32_t argumentTypes[kDLLMaxArguments] = {};  // 0 real, 1 text
  int32_t resultType = 0;                        // 0 real, 1 text
  DLL_Thunk thunk = nullptr;                     // the call shape, chosen at definition
};

// The native-call index of the definition, or -1 (with the reason on a console).
// textArguments has at least `count` flags (true: text).
int DLL_Define(const char* library, const char* name, int callingKind, int count, const bool* textArguments,
               bool textResult);
void DLL_Call(KvObjectBase* self, KvObjectBase* other, int index, int argc, RValue* args, RValue* result);
void DLL_Free(const char* library);
const DLL_RFunction* DLL_GetFunction(int index);
int DLL_FunctionCount();
// Frees every library and forgets every definition (shutdown, tests).
void DLL_FreeAll();

// Loads a library of the game's folder: the name must stay inside it (no absolute path, no
// "..", no link leading out), at most 1,023 bytes. With reuse, a library already loaded for
// a record is answered at once. The resolved path goes to *resolved. Null when refused or
// when loading fails (the reason on the output console).
void* DLL_Load(const char* library, const char* function, bool reuse, std::string* resolved);
// The export of `name`, trying the plain name then the builtin-signature mangled name.
void* DLL_GetProcAddress(void* module, const char* library, const char* name, int32_t* form, int count,
                         const int32_t* types);
// The builtin-signature export name of `name` under this ABI.
std::string DLL_BuiltinSignatureName(const char* name);

// Loads the library and calls its export `name` with one text: 0 called, -1 not found.
int DLL_CallNamedFunction(const char* library, const char* name, const char* text);
// The first of the libraries ("|" between names, empty pieces skipped) that the game's
// folder has is called as above; -1 with a debug line when none is there.
int DLL_CallFromFileList(const char* list, const char* name, const char* text);
// Installs DLL_CallFromFileList as the options file's pre-graphics call.
void DLL_InstallPreGraphicsCall();
