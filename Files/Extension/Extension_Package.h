// Extension packages from the archive's EXTN chunk: packages with their files, functions and
// options, the function ids (500000 + id in the builtin id space), the native set-up that
// defines every native function and hands each library the runner interface table, the
// initialisation and finalisation calls at game start and end, and the option readers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RValue;
class KvObjectBase;

constexpr int kExtensionMaxFunctionId = 65535;

struct CExtensionFunction {
  std::string name, externalName;
  int32_t callingKind = 0, id = 0, argumentCount = -1;
  int32_t types[17] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};  // 16 arguments, then the result
  int32_t ArgumentType(int i) const { return i >= 0 && i < 16 ? types[i] : 2; }
  int32_t ResultType() const { return types[16]; }
};
struct CExtensionFile {
  std::string fileName, initName, finalName;
  int32_t kind = 0;
  std::vector<CExtensionFunction> functions;
};
struct CExtensionOption {
  std::string name, value;  // value: Base64
  int32_t type = 0;
  // The decoded text (to its first zero) and its number, kept for the value they came from:
  // scripts read options every frame.
  mutable std::string decodedFrom, decoded;
  mutable double decodedReal = 0;
  mutable bool hasDecoded = false;
};
struct CExtensionPackage {
  std::string id, name, version, extra;
  std::vector<CExtensionFile> files;
  std::vector<CExtensionOption> options;
  const CExtensionFunction* Find(const char* functionName) const;
};

// Reads the chunk (every count, offset and id checked against the chunk and the archive);
// false with the error naming EXTN, the field and its offset. Registered for the pre-scan.
bool Extension_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* archive, std::string* error);
void Extension_InitNative();
bool Extension_RunInitFunctions();
bool Extension_RunFinalFunctions();
// Registers the chunk loader, the id lookups and the calls by id.
void Extension_Install();
void Extension_FreeAll();

bool Extension_CallFunction(KvObjectBase* self, KvObjectBase* other, int id, int argc, RValue* args, RValue* result);
int Extension_FindPackage(const char* name);
int Extension_FindFunction(const char* name);
int Extension_PackageCount();
const CExtensionPackage* Extension_GetPackage(int index);
// Out-value readers: undefined when the index is out of range (or no such option).
void Extension_GetVersion(int package, RValue* out);
void Extension_GetOptionCount(int package, RValue* out);
void Extension_GetOptionNames(int package, RValue* out);
void Extension_GetOptions(int package, RValue* out);
void Extension_GetOptionValue(int package, const char* option, RValue* out);
// By package name, for the interface table.
void Extension_GetOption(const char* package, const char* option, RValue* out);
double Extension_GetOptionReal(const char* package, const char* option);
// The text form; valid until the next call.
const char* Extension_GetOptionString(const char* package, const char* option);
