// The native-function registry: definitions, loading from the game's folder, export lookup,
// calls, freeing, and the pre-graphics call.
#include "Files/Extension/Extension_DLL.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Code/Exception.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_Adapters.h"
#include "Files/Extension/Extension_DLLCall.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Library/Host_Library.h"
#include "Host/System/Host_OS.h"

namespace {

// Keeps a list of native functions that scripts call by index. DLL_Define resolves the library
// name inside the game's folder, loads it, finds the export and picks a thunk for its argument
// shape; DLL_Call then converts script values and runs that thunk, or calls a builtin-signature
// export directly. Freeing a library clears the module of its records but keeps the records, so
// indexes stay stable until DLL_FreeAll. The one-text calls at the end load and look up in the
// same way without making a record.
constexpr size_t kMaxLibraryName = 1023;

// A position in this vector is the id that scripts hold, so single records are not erased;
// DLL_FreeAll empties it whole. The unique_ptr keeps a record at one address while the vector
// grows, so a pointer from DLL_GetFunction survives later definitions.
std::vector<std::unique_ptr<DLL_RFunction>> g_Functions;
std::string g_LastFailedPath, g_LastExplanation;

// The alternative file names tried when a name does not load, from its part before the
// first ".": the library naming of this platform with the machine suffixes.
const char* const kAlternativeForms[] = {"lib%s.so",     "%s_x64.so",   "lib%s_x64.so",  "%s_arm.so",
                                         "lib%s_arm.so", "%s_arm64.so", "lib%s_arm64.so"};

// The path of a library name inside the game's folder, or false when the name could lead
// out of it (links resolved) or is too long. A missing file resolves to its lexical path.
bool ResolveLibrary(const std::string& name, std::string* path) {
  if (name.empty() || name.size() > kMaxLibraryName || !Options_LibraryPathAllowed(name)) return false;
  const std::string& game = LoadSave_GameDirectory();
  std::string root;
  if (game.empty() || !Host_OS_RealPath(game, &root)) return false;
  // The trailing slash makes the prefix test below end at a folder boundary: without it
  // /games/ab/x.so would pass for a game in /games/a.
  if (root.back() != '/') root += '/';
  std::string relative = name;
  for (char& c : relative)
    if (c == '\\') c = '/';
  const std::string lexical = root + relative;
  std::string real;
  // A name that does not resolve is not refused here, so that DLL_Load can go on to try it and
  // then the alternative names.
  if (!Host_OS_RealPath(lexical, &real)) {
    *path = lexical;
    return true;
  }
  if (real.compare(0, root.size(), root) != 0) return false;
  *path = real;
  return true;
}

// Host_Library_Explain runs again only when the path differs from the last failure, so several
// functions defined from one failing library share its text.
void ReportLoadFailure(const std::string& path, const char* function, const std::string& error) {
  if (path != g_LastFailedPath) {
    g_LastFailedPath = path;
    g_LastExplanation = Host_Library_Explain(path);
  }
  const bool explained = !g_LastExplanation.empty();
  OutputConsoleOutput("dlopen(\"%s\") for function \"%s\" failed (\"%s\")%s%s\n", path.c_str(), function,
                      error.c_str(), explained ? ". " : "", explained ? g_LastExplanation.c_str() : "");
}

void* LoadAlternatives(const std::string& library, const std::string& firstError, std::string* path) {
  std::string bare = library;
  const size_t slash = bare.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : bare.substr(0, slash + 1);
  if (slash != std::string::npos) bare = bare.substr(slash + 1);
  const size_t dot = bare.find('.');
  if (dot == std::string::npos) return nullptr;
  bare.resize(dot);
  for (const char* form : kAlternativeForms) {
    char name[kMaxLibraryName + 1];
    const int n = std::snprintf(name, sizeof name, form, bare.c_str());
    // A name cut short by snprintf would point at a different file, so it is skipped.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) continue;
    std::string candidate;
    if (!ResolveLibrary(folder + name, &candidate)) continue;
    std::string ignored;
    if (void* m = Host_Library_Open(candidate, &ignored)) {
      *path = candidate;
      return m;
    }
  }
  (void)firstError;
  return nullptr;
}

}  // namespace

void* DLL_Load(const char* library, const char* function, bool reuse, std::string* resolved) {
  std::string path;
  if (!library || !ResolveLibrary(library, &path)) {
    OutputConsoleOutput("Refusing to load library \"%s\" for function \"%s\": only libraries inside the game's "
                        "folder load\n",
                        library ? library : "", function ? function : "");
    return nullptr;
  }
  if (resolved) *resolved = path;
  if (reuse) {
    // The search starts at the newest record and stops at the first one with this path; if that
    // one's library was freed, the library is opened anew below.
    for (auto it = g_Functions.rbegin(); it != g_Functions.rend(); ++it) {
      if ((*it)->library != path) continue;
      if ((*it)->module) return (*it)->module;
      break;
    }
  }
  std::string error;
  void* module = Host_Library_Open(path, &error);
  if (!module) {
    std::string other;
    module = LoadAlternatives(library, error, &other);
    // *resolved then names the file that really opened, which DLL_Define stores and compares as
    // the record's library.
    if (module && resolved) *resolved = other;
  }
  if (!module) ReportLoadFailure(path, function ? function : "", error);
  return module;
}

// Follows the Itanium C++ mangling: the name's length, the name, then the parameters. "foo" gives
// _Z3foo and the fixed tail, in which S2_ repeats CInstance* and PS_ is a pointer to the RValue
// seen first. Changing the builtin signature means changing this tail.
std::string DLL_BuiltinSignatureName(const char* name) {
  // void name(RValue&, CInstance*, CInstance*, int, RValue*)
  return "_Z" + std::to_string(std::strlen(name)) + name + "R6RValueP9CInstanceS2_iPS_";
}

// The plain name wins when a library exports both, and *form tells DLL_Call which of its two call
// paths fits. A miss is printed only when the caller gives types.
void* DLL_GetProcAddress(void* module, const char* library, const char* name, int32_t* form, int count,
                         const int32_t* types) {
  if (void* a = Host_Library_Symbol(module, name)) {
    *form = kDLLExportPlain;
    return a;
  }
  if (void* a = Host_Library_Symbol(module, DLL_BuiltinSignatureName(name).c_str())) {
    *form = kDLLExportBuiltin;
    return a;
  }
  if (types) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? ", " : "") + std::to_string(types[i]);
    OutputConsoleOutput("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name, library,
                        list.c_str());
  }
  return nullptr;
}

// Defining the same name from the same resolved path again updates the existing record and gives
// the same id. The third parameter is not read. Each return of -1 comes before a record is changed
// or added, so a failed definition leaves the registry as it was.
int DLL_Define(const char* library, const char* name, int, int count, const bool* text, bool textResult) {
  if (!name) name = "";
  if (count > kDLLMaxArguments) {
    DebugConsoleOutput("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n", name, count);
    return -1;
  }
  if (count < 0) count = 0;
  int32_t types[kDLLMaxArguments] = {};
  for (int i = 0; i < count; ++i) types[i] = text[i] ? 1 : 0;
  if (count > 4) {
    for (int i = 0; i < count; ++i) {
      if (types[i] != 0) {
        DebugConsoleOutput("ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n",
                           name);
        return -1;
      }
    }
  }
  std::string resolved;
  void* module = DLL_Load(library, name, true, &resolved);
  if (!module) return -1;
  int index = -1;
  for (int i = static_cast<int>(g_Functions.size()) - 1; i >= 0 && index < 0; --i)
    if (g_Functions[i]->library == resolved && g_Functions[i]->name == name) index = i;
  DLL_RFunction* f = nullptr;
  if (index >= 0) {
    f = g_Functions[index].get();
    if (!f->module) {
      // Freed since: the library was loaded anew, so the export is looked up afresh.
      int32_t form = kDLLExportPlain;
      void* address = DLL_GetProcAddress(module, resolved.c_str(), name, &form, count, types);
      if (!address) return -1;
      f->module = module;
      f->address = address;
      f->exportForm = form;
    }
  } else {
    auto made = std::make_unique<DLL_RFunction>();
    made->library = resolved;
    made->module = module;
    made->name = name;
    made->address = DLL_GetProcAddress(module, resolved.c_str(), name, &made->exportForm, count, types);
    if (!made->address) return -1;
    f = made.get();
    index = static_cast<int>(g_Functions.size());
    g_Functions.push_back(std::move(made));
  }
  f->argumentCount = count;
  // The whole array is copied, so types left from an earlier, longer definition become 0.
  std::memcpy(f->argumentTypes, types, sizeof types);
  f->resultType = textResult ? 1 : 0;
  unsigned mask = 0;
  // Bit i marks a text at position i: text, real, text gives 1 + 4 = 5.
  for (int i = 0; i < count; ++i) mask |= (types[i] == 1 ? 1u : 0u) << i;
  f->thunk = DLL_FindThunk(count, mask, textResult);
  // Runs on each successful definition of a name that contains this word, also for a reused
  // record. The library gets the four functions in this fixed order.
  if (std::strstr(name, "RegisterCallbacks")) {
    using Register = void (*)(void*, void*, void*, void*);
    reinterpret_cast<Register>(f->address)(reinterpret_cast<void*>(&KvAsyncQueueMap),
                                           reinterpret_cast<void*>(&KvDsMapCreateFrom),
                                           reinterpret_cast<void*>(&DsMap_AddRealLocked),
                                           reinterpret_cast<void*>(&DsMap_AddStringLocked));
  }
  return index;
}

void DLL_Call(KvObjectBase* self, KvObjectBase* other, int index, int argc, RValue* args, RValue* result) {
  const DLL_RFunction* found = index >= 0 && index < static_cast<int>(g_Functions.size()) ? g_Functions[index].get() : nullptr;
  if (!found || !found->module || !found->address) {
    RValue_SetReal(result, 0);
    return;
  }
  const DLL_RFunction& f = *found;
  // This form takes the script values as they are, so the argument count, nativeCalls and thunk
  // checks below do not apply to it. The result is set to 0 first in case the function leaves it
  // alone.
  if (f.exportForm == kDLLExportBuiltin) {
    RValue_SetReal(result, 0);
    reinterpret_cast<BuiltinFunction>(f.address)(*result, self, other, argc, args);
    // An error raised through the interface table was kept while the library ran; it goes on from
    // here, once the library's frames are gone.
    if (Exception_HasCaptured()) Exception_RethrowCaptured();
    return;
  }
  if (argc != f.argumentCount || !g_CommandLine.nativeCalls || !f.thunk) {
    RValue_SetReal(result, 0);
    return;
  }
  // Only the first argc slots are read by the thunk; clearing the whole arrays cost more
  // than the call itself.
  double reals[kDLLMaxArguments];
  void* texts[kDLLMaxArguments];
  // Both arrays get a slot per argument, and the thunk picks one by the defined type, not by the
  // value's kind. A number in a text position therefore arrives as a null text, and a string in a
  // real position as 0.
  for (int i = 0; i < argc; ++i) {
    const RValue* a = &args[i];
    reals[i] = 0;
    texts[i] = nullptr;
    switch (RValue_Kind(a)) {
      case VALUE_REAL: reals[i] = a->val; break;
      case VALUE_INT32:
      case VALUE_INT64:
      case VALUE_BOOL:
      case VALUE_REF: reals[i] = RValue_ToReal(a); break;
      case VALUE_PTR: texts[i] = a->ptr; break;
      // The text is lent, not copied, so the pointer is good only while the argument keeps its
      // string.
      case VALUE_STRING: texts[i] = a->pRefString ? const_cast<char*>(a->pRefString->m_pText) : nullptr; break;
      default: break;
    }
  }
  // The thunk stores the result over what the value held.
  f.thunk(f.address, reals, texts, result);
  if (Exception_HasCaptured()) Exception_RethrowCaptured();
}

// The records stay with a null module, so their ids remain taken: DLL_Call answers 0 for them and
// a new DLL_Define can bring them back under the same id.
void DLL_Free(const char* library) {
  if (!library) return;
  std::string path;
  if (!ResolveLibrary(library, &path)) path = library;
  void* closing = nullptr;
  for (auto& f : g_Functions) {
    if ((f->library != path && f->library != library) || !f->module) continue;
    if (!closing) closing = f->module;
    f->module = nullptr;
  }
  Host_Library_Close(closing);
}

const DLL_RFunction* DLL_GetFunction(int index) {
  return index >= 0 && index < static_cast<int>(g_Functions.size()) ? g_Functions[index].get() : nullptr;
}
int DLL_FunctionCount() { return static_cast<int>(g_Functions.size()); }

void DLL_FreeAll() {
  std::vector<void*> closed;
  for (auto& f : g_Functions) {
    if (!f->module) continue;
    bool seen = false;
    // Functions of one library can share a handle, so handles are gathered without repeats before
    // closing.
    for (void* m : closed) seen |= m == f->module;
    if (!seen) closed.push_back(f->module);
  }
  for (void* m : closed) Host_Library_Close(m);
  g_Functions.clear();
  g_LastFailedPath.clear();
  g_LastExplanation.clear();
}

// Opens the library without the reuse search and makes no record. An export found only under the
// builtin signature is refused, since it cannot take a bare text.
int DLL_CallNamedFunction(const char* library, const char* name, const char* text) {
  void* module = DLL_Load(library, name, false, nullptr);
  if (!module) return -1;
  int32_t form = kDLLExportPlain;
  const int32_t types[1] = {1};
  void* address = DLL_GetProcAddress(module, library, name, &form, 1, types);
  if (!address || form != kDLLExportPlain) return -1;
  reinterpret_cast<void (*)(const char*)>(address)(text ? text : "");
  return 0;
}

int DLL_CallFromFileList(const char* list, const char* name, const char* text) {
  const std::string all = list ? list : "";
  size_t start = 0;
  // After the last piece start becomes size + 1, which ends the loop. An empty list gives one
  // empty piece, then the debug line.
  while (start <= all.size()) {
    size_t end = all.find('|', start);
    if (end == std::string::npos) end = all.size();
    const std::string piece = all.substr(start, end - start);
    start = end + 1;
    std::string path;
    if (piece.empty() || !ResolveLibrary(piece, &path) || !LoadSave_IsFile(path)) continue;
    // The first file that exists decides: if its export is not found, -1 goes back and later files
    // are not tried.
    return DLL_CallNamedFunction(piece.c_str(), name, text);
  }
  DebugConsoleOutput("Failed to initialized extension, tried files: %s.\n", all.c_str());
  return -1;
}

void DLL_InstallPreGraphicsCall() {
  // Joins the names into the form DLL_CallFromFileList splits again: a.so and b.so become
  // "a.so|b.so".
  Options_SetPreGraphicsCall([](const std::vector<std::string>& libraries, const std::string& argument) {
    std::string list;
    for (const std::string& l : libraries) list += (list.empty() ? "" : "|") + l;
    DLL_CallFromFileList(list.c_str(), "PreGraphicsInitialisation", argument.c_str());
  });
}
