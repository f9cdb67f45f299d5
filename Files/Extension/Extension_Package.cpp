// The EXTN chunk, the package tables, the native set-up, initialisation and finalisation,
// calls by extension id and the option readers.
#include "Files/Extension/Extension_Package.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Function/Function_Array.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Base64.h"
// A macro affects just the text after it, so this define has to stay above the include that
// follows.
#define KV_ENGINE_VALUES 1
#include "Files/Extension/KvRunnerInterface.h"

namespace {

std::vector<std::unique_ptr<CExtensionPackage>> g_Packages;  // null: an empty position
// Indexed by function id 0..M.
std::vector<int> g_NativeIndex;
std::vector<int> g_Kind;  // 0 native, -1 none
// Borrowed pointers into the function vectors held by g_Packages, so they are valid no longer than
// those packages.
std::vector<const CExtensionFunction*> g_Records;
std::vector<std::unique_ptr<KvRunnerInterface>> g_Tables;  // one per library, kept for it
// Backing store for the pointer Extension_GetOptionString returns.
std::string g_OptionText;

// Tests the package id, not its name. Extension_InitNative leaves a matching package out, so its
// functions get no dispatch entry there.
bool IsVarnGames(const CExtensionPackage& p) { return p.id == "VarnGames"; }

// ---- reading the chunk ----------------------------------------------------------------------
struct Reader {
  const uint8_t* archive;
  // Both are offsets from the archive start, and end is one past the last byte. Offsets stored in
  // the chunk use the same base, so they compare directly with these.
  uint64_t begin, end;  // the chunk body within the archive
  std::string* error;
  // Returns false whatever happens, so a reader can report and leave in one return statement. A
  // null error drops the message.
  bool Fail(const std::string& field, uint64_t at, const std::string& what) {
    char where[32];
    std::snprintf(where, sizeof where, "0x%llx", static_cast<unsigned long long>(at));
    if (error) *error = "EXTN: " + field + " at offset " + where + " " + what;
    return false;
  }
  bool Word(const std::string& field, uint64_t at, uint32_t* out) {
    // The sum is done in 64 bits, so a position near the top of the 32-bit range cannot wrap round
    // and pass.
    if (at < begin || at + 4 > end) return Fail(field, at, "lies outside the chunk");
    std::memcpy(out, archive + at, 4);
    return true;
  }
  // A record offset: 0 (none) or a place inside the chunk with room for `bytes`.
  bool Record(const std::string& field, uint64_t at, uint32_t offset, uint64_t bytes) {
    // Zero passes here, so callers must test for it before they read through the offset.
    if (offset != 0 && (offset < begin || offset + bytes > end))
      return Fail(field, at, "points outside the chunk (" + std::to_string(offset) + ")");
    return true;
  }
  // A list: count then count offsets, all inside the chunk.
  bool Count(const std::string& field, uint64_t at, uint32_t* count) {
    if (!Word(field + " count", at, count)) return false;
    // Word has already shown that at + 4 fits, so the subtraction cannot go below zero. With 12
    // bytes left from the count word, 8 follow it, and a count of 3 is refused. This also bounds
    // the vectors sized from the count.
    if (*count > (end - at - 4) / 4) return Fail(field + " count", at, std::to_string(*count) + " runs past the chunk");
    return true;
  }
  // Offset 0 gives empty text and succeeds. Other offsets are resolved by Archive_StringAt and not
  // compared with begin and end, so the text need not lie in this chunk.
  bool Text(const std::string& field, uint64_t at, std::string* out) {
    uint32_t offset = 0;
    if (!Word(field, at, &offset)) return false;
    out->clear();
    if (offset == 0) return true;
    const char* s = Archive_StringAt(offset);
    if (!s) return Fail(field, at, "names no text (" + std::to_string(offset) + ")");
    out->assign(s);
    return true;
  }
};

bool ReadFunction(Reader& r, uint32_t at, CExtensionFunction* f) {
  uint32_t id = 0, kind = 0, result = 0, argc = 0;
  // The fixed part is 24 bytes, six words from name to argument count, with the argument types
  // following at + 24. The chain stops at the first failure, so the error names the earliest bad
  // field.
  if (!r.Record("function record", at, at, 24) || !r.Text("function name", at, &f->name) ||
      !r.Word("function id", at + 4, &id) || !r.Word("calling kind", at + 8, &kind) ||
      !r.Word("return type", at + 12, &result) || !r.Text("external name", at + 16, &f->externalName) ||
      !r.Count("argument type", at + 20, &argc))
    return false;
  // The comparison is unsigned, so a stored 0xFFFFFFFF is refused as too large and reported as -1.
  // Extension_InitNative relies on this bound when it sizes and indexes its tables by id.
  if (id > static_cast<uint32_t>(kExtensionMaxFunctionId))
    return r.Fail("function id", at + 4, std::to_string(static_cast<int32_t>(id)) + " is outside 0..65535");
  f->id = static_cast<int32_t>(id);
  f->callingKind = static_cast<int32_t>(kind);
  // Slots 0 to 15 hold argument types and slot 16 the return type, all in one array.
  f->types[16] = static_cast<int32_t>(result);
  f->argumentCount = static_cast<int32_t>(argc);
  // Stops at sixteen so that the return type in slot 16 is not overwritten; argumentCount still
  // keeps the full number.
  for (uint32_t i = 0; i < argc && i < 16; ++i) {
    uint32_t t = 0;
    if (!r.Word("argument type", at + 24 + 4 * i, &t)) return false;
    f->types[i] = static_cast<int32_t>(t);
  }
  return true;
}

bool ReadFile(Reader& r, uint32_t at, CExtensionFile* file) {
  uint32_t kind = 0, count = 0;
  if (!r.Text("file name", at, &file->fileName) || !r.Text("finalisation name", at + 4, &file->finalName) ||
      !r.Text("initialisation name", at + 8, &file->initName) || !r.Word("file kind", at + 12, &kind) ||
      !r.Count("function", at + 16, &count))
    return false;
  file->kind = static_cast<int32_t>(kind);
  file->functions.assign(count, CExtensionFunction{});
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t slot = at + 20 + 4ull * i;
    uint32_t offset = 0;
    if (!r.Word("function offset", slot, &offset) || !r.Record("function offset", slot, offset, 24)) return false;
    // A zero offset leaves the default record in place, so position i here still matches position
    // i in the chunk.
    if (offset && !ReadFunction(r, offset, &file->functions[i])) return false;
  }
  return true;
}

// A zero list offset means an empty list: count stays 0 and the read succeeds. Otherwise the word
// at the offset is the count, checked against the chunk end.
bool ReadList(Reader& r, uint64_t listAt, const char* field, uint32_t* count) {
  *count = 0;
  uint32_t offset = 0;
  if (!r.Word(std::string(field) + " list", listAt, &offset) || !r.Record(std::string(field) + " list", listAt, offset, 4))
    return false;
  return offset == 0 || r.Count(field, offset, count);
}

bool ReadPackage(Reader& r, uint32_t at, CExtensionPackage* p) {
  if (!r.Record("package record", at, at, 24) || !r.Text("package id", at, &p->id) ||
      !r.Text("package name", at + 4, &p->name) || !r.Text("version", at + 8, &p->version) ||
      !r.Text("package text", at + 12, &p->extra))
    return false;
  uint32_t files = 0, options = 0, filesAt = 0, optionsAt = 0;
  if (!ReadList(r, at + 16, "file", &files) || !ReadList(r, at + 20, "option", &options)) return false;
  // ReadList has already checked both words, so these reads cannot fail and their results are
  // dropped. A missing list leaves its offset at 0, but its count is 0 too, so no slot is worked
  // out from it.
  r.Word("file list", at + 16, &filesAt);
  r.Word("option list", at + 20, &optionsAt);
  p->files.assign(files, CExtensionFile{});
  for (uint32_t i = 0; i < files; ++i) {
    uint32_t offset = 0;
    const uint64_t slot = filesAt + 4 + 4ull * i;
    if (!r.Word("file offset", slot, &offset) || !r.Record("file offset", slot, offset, 20)) return false;
    if (offset && !ReadFile(r, offset, &p->files[i])) return false;
  }
  p->options.assign(options, CExtensionOption{});
  for (uint32_t i = 0; i < options; ++i) {
    uint32_t offset = 0, type = 0;
    const uint64_t slot = optionsAt + 4 + 4ull * i;
    if (!r.Word("option offset", slot, &offset) || !r.Record("option offset", slot, offset, 12)) return false;
    if (!offset) continue;
    CExtensionOption& o = p->options[i];
    if (!r.Text("option name", offset, &o.name) || !r.Text("option value", offset + 4, &o.value) ||
        !r.Word("option type", offset + 8, &type))
      return false;
    o.type = static_cast<int32_t>(type);
  }
  return true;
}

// Native set-up runs after a successful parse, because it walks the packages that parse has
// published.
bool LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  std::string error;
  if (!Extension_LoadChunk(body, size, archive, &error)) return Archive_RefuseChunk(error);
  Extension_InitNative();
  return true;
}

// ---- option values --------------------------------------------------------------------------
void DecodeOption(const CExtensionOption& o, RValue* out) {
  // The decoded form is cached in the option and keyed by the encoded text, so a changed value is
  // decoded again on the next read.
  if (!o.hasDecoded || o.decodedFrom != o.value) {
    // Four base64 characters carry three bytes, so 8 characters need 6 and get 10 here. The spare
    // bytes stay zero and end the text when it is read as a C string below.
    const size_t room = (o.value.size() * 3) / 4 + 4;
    std::vector<uint8_t> buf(room, 0);
    Base64Decode(o.value.c_str(), room, buf.data(), true);
    o.decoded = reinterpret_cast<const char*>(buf.data());
    // Worked out whatever the option type; text that does not start with a number gives 0.
    o.decodedReal = std::strtod(o.decoded.c_str(), nullptr);
    o.decodedFrom = o.value;
    o.hasDecoded = true;
  }
  switch (o.type) {
    // The match is exact, so "true" or "1" reads as false.
    case 0: RValue_SetBool(out, o.decoded == "True"); break;
    case 1: RValue_SetReal(out, o.decodedReal); break;
    case 2: RValue_SetString(out, o.decoded.c_str()); break;
    default: RValue_SetUndefined(out); break;
  }
}

const CExtensionOption* FindOption(const CExtensionPackage& p, const char* name) {
  for (const CExtensionOption& o : p.options)
    if (name && o.name == name) return &o;
  return nullptr;
}

// ---- initialisation and finalisation ---------------------------------------------------------
bool RunFileFunctions(bool init) {
  for (auto& p : g_Packages) {
    if (!p) continue;
    for (const CExtensionFile& f : p->files) {
      const std::string& name = init ? f.initName : f.finalName;
      if (name.empty()) continue;
      std::string failure;
      auto* temp = new CInstance(0, 0, 0, Object_InternalIndex(), false);
      // The root keeps the collector from reclaiming the temporary instance while the call runs.
      // The handlers below let no exception out, so the matching removal is reached on each path.
      GC_AddRootObject(temp);
      try {
        // A script takes precedence over an extension function of the same name: for "Boot",
        // tql_Script_Boot is tried first, then the package's own functions.
        const int script = Script_FindByName(("tql_Script_" + name).c_str());
        if (script >= 0) {
          RValueScoped result;
          if (!Script_Perform(script, temp, temp, 0, result.get(), nullptr)) failure = "Script " + name + " failed";
        } else if (const CExtensionFunction* fn = p->Find(name.c_str())) {
          RValueScoped result;
          Extension_CallFunction(temp, temp, fn->id, 0, nullptr, result.get());
        } else {
          char text[1024];
          std::snprintf(text, sizeof text, init ? "Could not locate initialization function %s"
                                                : "Could not locate finalization function %s",
                        name.c_str());
          failure = text;
        }
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "Extension function " + name + " raised an error";
      }
      GC_RemoveRootObject(temp);
      if (!failure.empty()) {
        Error_Handle(failure.c_str(), true, true);
        return false;
      }
    }
  }
  return true;
}

int FindFunctionId(const char* name) { return Extension_FindFunction(name); }
bool CallByIndex(KvObjectBase* self, KvObjectBase* other, int id, int argc, RValue* args, RValue* result) {
  return Extension_CallFunction(self, other, id, argc, args, result);
}

}  // namespace

// Searches by script-side name, not external name. The first match in file order wins, and a null
// name finds nothing.
const CExtensionFunction* CExtensionPackage::Find(const char* functionName) const {
  for (const CExtensionFile& f : files)
    for (const CExtensionFunction& fn : f.functions)
      if (functionName && fn.name == functionName) return &fn;
  return nullptr;
}

bool Extension_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* archive, std::string* error) {
  // The old tables go before parsing starts, so a refused chunk leaves no packages rather than the
  // previous ones.
  Extension_FreeAll();
  Reader r{archive, static_cast<uint64_t>(body - archive), static_cast<uint64_t>(body - archive) + size, error};
  uint32_t count = 0;
  if (!r.Count("package", r.begin, &count)) return false;
  // Parsing fills this local vector, and g_Packages receives it once every record has been read,
  // so a half-read list is not published.
  std::vector<std::unique_ptr<CExtensionPackage>> packages(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0;
    const uint64_t slot = r.begin + 4 + 4ull * i;
    if (!r.Word("package offset", slot, &offset) || !r.Record("package offset", slot, offset, 24)) return false;
    if (!offset) continue;
    packages[i] = std::make_unique<CExtensionPackage>();
    if (!ReadPackage(r, offset, packages[i].get())) return false;
  }
  g_Packages = std::move(packages);
  return true;
}

void Extension_InitNative() {
  int highest = 0;
  for (auto& p : g_Packages)
    if (p && !IsVarnGames(*p))
      for (auto& f : p->files)
        for (auto& fn : f.functions) highest = fn.id > highest ? fn.id : highest;
  // Ids index these tables directly, so the size is the highest id plus one: ids 3 and 7 give
  // eight entries, with the six unused ones left at -1. With no functions there is still one empty
  // entry.
  g_NativeIndex.assign(highest + 1, -1);
  g_Kind.assign(highest + 1, -1);
  g_Records.assign(highest + 1, nullptr);
  for (auto& p : g_Packages) {
    if (!p || IsVarnGames(*p)) continue;
    for (auto& f : p->files) {
      const size_t dot = f.fileName.rfind('.');
      // Files whose extension begins with tql, in lower case, get no native entries and no
      // initialise call. Their functions can still be found by name, but calling them by id
      // returns false.
      if (dot != std::string::npos && f.fileName.compare(dot + 1, 3, "tql") == 0) continue;
      for (auto& fn : f.functions) {
        // If two functions share an id, the later one replaces the earlier in all three tables.
        g_Records[fn.id] = &fn;
        bool text[kDLLMaxArguments] = {};
        const int n = fn.argumentCount < 0 ? 0 : fn.argumentCount;
        // Type 1 marks a text argument; the flags tell DLL_Define which arguments are strings.
        for (int i = 0; i < n && i < kDLLMaxArguments; ++i) text[i] = fn.ArgumentType(i) == 1;
        g_NativeIndex[fn.id] = DLL_Define(f.fileName.c_str(), fn.externalName.c_str(), fn.callingKind != 12, n, text,
                                          fn.ResultType() == 1);
        g_Kind[fn.id] = 0;
      }
      std::string resolved;
      void* module = DLL_Load(f.fileName.c_str(), "KvExtensionInitialise", true, &resolved);
      void* init = nullptr;
      int32_t form = 0;
      // The second name is the C++ mangled form of the same function, for libraries that export it
      // without C linkage. The plain name wins when both exist.
      for (const char* name : {"KvExtensionInitialise", "_Z21KvExtensionInitialisePK17KvRunnerInterfacem"}) {
        if (module && !init) init = DLL_GetProcAddress(module, resolved.c_str(), name, &form, 0, nullptr);
      }
      if (!init || form != kDLLExportPlain) continue;
      // Each table is a separate heap object, so its address stays put when the vector grows and a
      // library may hold on to the pointer.
      g_Tables.push_back(std::make_unique<KvRunnerInterface>());
      Extension_FillInterface(g_Tables.back().get());
      reinterpret_cast<void (*)(const KvRunnerInterface*, size_t)>(init)(g_Tables.back().get(), sizeof(KvRunnerInterface));
      // An error captured during the call is rethrown here so that it can be caught and logged.
      // The loop then goes on to the next file.
      if (Exception_HasCaptured()) {
        try {
          Exception_RethrowCaptured();
        } catch (...) {
          DebugConsoleOutput("KvExtensionInitialise of %s raised an error\n", f.fileName.c_str());
        }
      }
    }
  }
}

bool Extension_RunInitFunctions() { return RunFileFunctions(true); }
bool Extension_RunFinalFunctions() { return RunFileFunctions(false); }

bool Extension_CallFunction(KvObjectBase* self, KvObjectBase* other, int id, int argc, RValue* args, RValue* result) {
  // Refuses ids outside the tables and ids with no native entry. True means the call was
  // dispatched; it says nothing about how the callee fared.
  if (id < 0 || id >= static_cast<int>(g_Kind.size()) || g_Kind[id] != 0) return false;
  DLL_Call(self, other, g_NativeIndex[id], argc, args, result);
  return true;
}

// Matches the package name, not its id, and returns the position that the functions taking a
// package number expect, or -1.
int Extension_FindPackage(const char* name) {
  for (size_t i = 0; i < g_Packages.size(); ++i)
    if (g_Packages[i] && name && g_Packages[i]->name == name) return static_cast<int>(i);
  return -1;
}

int Extension_FindFunction(const char* name) {
  for (auto& p : g_Packages)
    if (p)
      if (const CExtensionFunction* fn = p->Find(name)) return fn->id;
  return -1;
}

// Empty positions are counted, so a caller looping up to this number must expect null from
// Extension_GetPackage.
int Extension_PackageCount() { return static_cast<int>(g_Packages.size()); }
const CExtensionPackage* Extension_GetPackage(int i) {
  return i >= 0 && i < static_cast<int>(g_Packages.size()) ? g_Packages[i].get() : nullptr;
}

void Extension_GetVersion(int package, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (!p) return RValue_SetUndefined(out);
  RValue_SetString(out, p->version.c_str());
}
void Extension_GetOptionCount(int package, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (!p) return RValue_SetUndefined(out);
  RValue_SetReal(out, static_cast<double>(p->options.size()));
}
void Extension_GetOptionNames(int package, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  if (!p) return RValue_SetUndefined(out);
  RValue_SetUndefined(out);
  RefDynamicArrayOfRValue* a = Array_NewInto(out, static_cast<int32_t>(p->options.size()));
  // Names are listed in chunk order with repeats kept, whereas Extension_GetOptions folds repeats
  // into one member.
  for (size_t i = 0; i < p->options.size(); ++i) RValue_SetString(&a->m_Array[i], p->options[i].name.c_str());
}
void Extension_GetOptions(int package, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  RValue_SetUndefined(out);
  if (!p) return;
  Struct_Create(out);
  KvObjectBase* s = out->pObj;
  for (const CExtensionOption& o : p->options) {
    if (s->HasMember(o.name.c_str())) continue;  // a repeated name keeps the first value
    RValueScoped v;
    DecodeOption(o, v.get());
    s->AddValue(o.name.c_str(), v.get());
  }
}
void Extension_GetOptionValue(int package, const char* option, RValue* out) {
  const CExtensionPackage* p = Extension_GetPackage(package);
  const CExtensionOption* o = p ? FindOption(*p, option) : nullptr;
  if (!o) return RValue_SetUndefined(out);
  DecodeOption(*o, out);
}
void Extension_GetOption(const char* package, const char* option, RValue* out) {
  // An unknown package gives -1, which Extension_GetPackage turns into null, so the result is
  // undefined.
  Extension_GetOptionValue(Extension_FindPackage(package), option, out);
}
double Extension_GetOptionReal(const char* package, const char* option) {
  RValueScoped v;
  Extension_GetOption(package, option, v.get());
  const uint32_t k = RValue_Kind(v.get());
  // Text is not converted: an option of type 2 holding "12" gives 0 here, while the same text
  // under type 1 gives 12.
  return k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_INT32 || k == VALUE_INT64 ? RValue_ToReal(v.get()) : 0;
}
// The returned pointer refers to shared storage that the next call overwrites, so copy the text if
// it has to last. Values that are not strings are formatted as text first.
const char* Extension_GetOptionString(const char* package, const char* option) {
  RValueScoped v;
  Extension_GetOption(package, option, v.get());
  if (RValue_Kind(v.get()) == VALUE_STRING) {
    g_OptionText = RValue_GetCString(v.get());
  } else {
    TextBuffer tb{};
    TextBuffer_AppendValue(&tb, v.get());
    g_OptionText.assign(tb.text ? tb.text : "", tb.length);
    TextBuffer_Free(&tb);
  }
  return g_OptionText.c_str();
}

void Extension_Install() {
  // Registers the loader for the chunk, while the two hooks below let function lookup find
  // extension functions by name and call them by id.
  Archive_RegisterChunkLoader("EXTN", LoadChunk, ArchivePass::PreScan);
  g_FunctionLookup.extensionFind = FindFunctionId;
  g_FunctionLookup.extensionCall = CallByIndex;
}

// Safe to repeat, and the clears belong together because g_Records points into the packages.
// g_Tables is left alone, since libraries already initialised may still hold those pointers.
void Extension_FreeAll() {
  g_Packages.clear();
  g_NativeIndex.clear();
  g_Kind.clear();
  g_Records.clear();
}
