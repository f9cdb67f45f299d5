// Script table: SCPT loading, lookups, calls by index and the binding step.
#include "Files/Script/Script_Main.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Archive/Archive_Loaded.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Script_Object.h"
#include "Files/Code/VM/VM.h"
#include "Files/Script/Script_Class.h"
#include "Files/Variable/Variable_Global.h"

namespace {
constexpr const char kPrefix[] = "tql_Script_";
// sizeof counts the terminating null, so the 1 comes off: 11 characters to compare or skip.
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

std::vector<CScript*> s_scripts;
// Each string sits in its own heap block, so the c_str pointer kept in CScript::name holds until
// Script_Init deletes it.
std::vector<std::string*> s_names;      // owned copies, parallel to s_scripts
// Filled on demand by FunctionObject, so it may be shorter than s_scripts; a null entry has not
// been asked for yet.
std::vector<KvObjectBase*> s_functionObjects;
std::vector<CCode*> s_globalCodes;
std::vector<CCode*> s_scriptCodes;  // bytecode scripts' code objects

// Returns false in every case, so a loader can report and leave in one statement. Slot -1 stands
// for the chunk's own header rather than a script.
bool LoadFail(const char* what, int slot, uint64_t offset) {
  DebugConsoleOutput("SCPT: %s of script %d at offset %llu lies outside the archive\n", what, slot,
                     static_cast<unsigned long long>(offset));
  return false;
}

// With a base of 100000, 100005 and 5 both give 5. Negative input passes through unchanged and
// Script_Get then turns it into null.
int ToIndex(int indexOrId) { return indexOrId >= kScriptIdBase ? indexOrId - kScriptIdBase : indexOrId; }

bool NameIs(const CScript* s, const char* name) { return s && s->name && std::strcmp(s->name, name) == 0; }

// Names the code table and the function references use: the plain name or the prefixed one.
int FindForLink(const char* name) {
  int i = Script_FindByName(name);
  // An exact match wins at any index; only when there is none is "tql_Script_foo" retried as
  // "foo".
  if (i < 0 && std::strncmp(name, kPrefix, kPrefixLength) == 0) i = Script_FindByName(name + kPrefixLength);
  return i;
}

bool Exists(int index) { return Script_Get(index) != nullptr; }

// Linear search, lowest index first. Script_Prepare binds only entries with a function, so
// bytecode scripts are not found here and a null fn gives -1.
int IndexOf(CompiledScriptFunction fn) {
  for (size_t i = 0; i < s_scripts.size(); ++i)
    if (s_scripts[i] && s_scripts[i]->compiled &&
        reinterpret_cast<CompiledScriptFunction>(s_scripts[i]->compiled->function) == fn)
      return static_cast<int>(i);
  return -1;
}

// Creates the script's object on the first request and returns the same one afterwards, so its
// identity and members last until Script_Init.
KvObjectBase* FunctionObject(int index) {
  CScript* s = Script_Get(index);
  if (!s) return nullptr;
  // New slots must be null, as that marks an object still to be made. The resize comes before the
  // reference below is taken, because growing the vector would invalidate it.
  if (s_functionObjects.size() < s_scripts.size()) s_functionObjects.resize(s_scripts.size(), nullptr);
  KvObjectBase*& o = s_functionObjects[static_cast<size_t>(index)];
  if (!o) {
    o = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    o->m_className = s->name ? s->name : "[[Method]]";
    o->m_flags |= KVOBJ_FLAG_EXTENSIBLE;
    // Registered as a root so the collector keeps it while this table holds it; Script_Init
    // removes the root again.
    GC_AddRootObject(o);
  }
  return o;
}

const char* CodeName(int32_t index) {
  CScript* s = Script_Get(index);
  if (s && s->compiled) return s->compiled->name;
  return s && s->code ? s->code->name : nullptr;
}

CCode* BytecodeOf(int index) {
  CScript* s = Script_Get(index);
  return s && s->code && s->code->vmBuffer ? s->code : nullptr;
}

// Asked with the masked index before a CCode is built, so an entry without words or with size 0
// ends as a binding error.
bool HasBytecode(int codeIndex) {
  const VMCodeEntry* e = VM_GetCodeEntry(codeIndex);
  return e && e->words && e->size > 0;
}

// The index is wrapped as a real because the callable check takes a value. On false, out is left
// untouched.
bool MakeMethod(RValue* out, int32_t functionIndex) {
  RValue id;
  RValue_InitUnset(&id);
  RValue_SetReal(&id, functionIndex);
  if (!RValue_IsCallable(&id)) return false;
  Method_CreateFromFunctionId(out, functionIndex);
  return true;
}

int32_t BuiltinCount() { return g_BuiltinCount; }
}  // namespace

void Script_Init() {
  if (!s_scripts.empty()) OutputConsoleOutput("Script_Init called with Script_Main_number %d\n", Script_Count());
  for (CScript* s : s_scripts) delete s;
  for (std::string* n : s_names) delete n;
  s_scripts.clear();
  s_names.clear();
  for (KvObjectBase* o : s_functionObjects)
    if (o) GC_RemoveRootObject(o);
  s_functionObjects.clear();
}

// The old table goes first, so a failed load leaves an empty table, not the previous scripts.
bool Script_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  Script_Init();
  const uint64_t base = static_cast<uint64_t>(body - archive);
  uint32_t n = 0;
  if (size < 4 || !Archive_WordAt(archive, base, &n)) return LoadFail("slot count", -1, base);
  // The sum is done in 64 bits: n = 0x40000000 needs 4294967300 bytes, which 32-bit arithmetic
  // would wrap to 4 and accept.
  if (4ull + 4ull * n > size) return LoadFail("slot list", -1, base);
  s_scripts.assign(n, nullptr);
  s_names.assign(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = 0, nameAt = 0, code = 0;
    Archive_WordAt(archive, base + 4 + 4ull * i, &at);
    // An offset of 0 is an empty slot. It stays null in the table so that later scripts keep their
    // indices.
    if (at == 0) continue;
    if (!Archive_WordAt(archive, at, &nameAt) || !Archive_WordAt(archive, at + 4ull, &code)) {
      // Drops the scripts built so far, so no half-filled table remains.
      Script_Init();
      return LoadFail("entry", static_cast<int>(i), at);
    }
    const char* name = Archive_StringAt(nameAt);
    if (!name) {
      Script_Init();
      return LoadFail("name", static_cast<int>(i), nameAt);
    }
    auto* s = new CScript;
    s_names[i] = new std::string(name);
    s->name = s_names[i]->c_str();
    s->codeIndex = static_cast<int32_t>(code);
    s_scripts[i] = s;
  }
  return true;
}

// Binds all scripts before running any global code, since that code may call scripts. Compiled
// functions take precedence over bytecode, and the first failure ends the whole step.
bool Script_Prepare(bool (*gameEnding)()) {
  const CompiledGameDescriptor* d = Code_GetDescriptor();
  for (CScript* s : s_scripts) {
    if (!s) continue;
    // Bit 31 is a flag: 0x80000005 looks up entry 5. The mask also makes the index non-negative,
    // so the upper bound is the only range check needed.
    const int32_t index = s->codeIndex & 0x7FFFFFFF;
    const bool compiled = d && d->codeTable && index < d->codeCount && d->codeTable[index].function;
    if (!compiled && HasBytecode(index)) {
      // A script carried as bytecode: its code object runs in the interpreter.
      s->code = new CCode(s->codeIndex, 0);  // the top bit marks a constructor
      // CScript does not delete its code object; this list owns it until Script_Free.
      s_scriptCodes.push_back(s->code);
      continue;
    }
    if (!compiled) {
      const char* why = d ? "its code index names no compiled function" : "the program carries no compiled code";
      // Start-up stops here; the report must not unwind through the launch as a script exception.
      std::string text = std::string("COMPILATION ERROR in Script: ") + s->name + "\n" + why + " (code index " +
                         std::to_string(index) + ")";
      Error_Handle(text.c_str(), true, true);
      return false;
    }
    s->compiled = &d->codeTable[index];
  }
  KvObjectBase* global = Variable_Global_Object();
  for (uint32_t index : g_Archive.globalInit) {
    // Stopping here is not a failure: the remaining global codes are skipped and the function
    // still returns true.
    if (gameEnding && gameEnding()) break;
    auto* code = new CCode(static_cast<int32_t>(index), 0);
    // Stored before the check below, so Script_Free also deletes it when preparation fails.
    s_globalCodes.push_back(code);
    if (!code->compiled && !code->vmBuffer) {
      std::string text = "Global initialisation code " + std::to_string(index) + " names no compiled function";
      Error_Handle(text.c_str(), true, true);
      return false;
    }
    RValue result;
    RValue_InitUnset(&result);
    try {
      Code_Execute(global, global, code, &result, 0);
    } catch (const KvTQLException& e) {
      FREE_RValue(&result);
      Exception_ReportUncaught(&e.Value());
      return false;
    }
    FREE_RValue(&result);
  }
  return true;
}

void Script_Free() {
  OutputConsoleOutput("Script_Free called with %d and global %d\n", Script_Count(), static_cast<int>(s_globalCodes.size()));
  for (CCode* c : s_globalCodes) delete c;
  s_globalCodes.clear();
  for (CCode* c : s_scriptCodes) delete c;
  s_scriptCodes.clear();
  Script_Init();
}

int Script_Count() { return static_cast<int>(s_scripts.size()); }

CScript* Script_Get(int index) {
  if (index < 0 || index >= Script_Count()) return nullptr;
  return s_scripts[static_cast<size_t>(index)];
}

bool Script_Exists(int indexOrId) { return Script_Get(ToIndex(indexOrId)) != nullptr; }

// Searches downwards, so with duplicate names the script loaded last is found.
int Script_FindByName(const char* name) {
  if (!name) return -1;
  for (int i = Script_Count() - 1; i >= 0; --i)
    if (NameIs(s_scripts[static_cast<size_t>(i)], name)) return i;
  return -1;
}

// Both spellings are tested in one downward pass, so index decides, not spelling: "foo" at 3 and
// "tql_Script_foo" at 7 give 100007.
int Script_FindId(const char* name) {
  if (!name) return -1;
  std::string prefixed = std::string(kPrefix) + name;
  for (int i = Script_Count() - 1; i >= 0; --i) {
    const CScript* s = s_scripts[static_cast<size_t>(i)];
    if (NameIs(s, prefixed.c_str()) || NameIs(s, name)) return i + kScriptIdBase;
  }
  return -1;
}

CScript* Script_FindByFunction(CompiledScriptFunction fn) { return Script_Get(IndexOf(fn)); }

// Only scripts bound to bytecode have a code object, so compiled ones are never returned.
CScript* Script_FindByCodeIndex(int codeIndex) {
  for (CScript* s : s_scripts)
    if (s && s->code && s->code->index == codeIndex) return s;
  return nullptr;
}

// The result points into the script's own name, past the prefix if there is one, and is valid
// until Script_Init.
const char* Script_GetName(int indexOrId) {
  const CScript* s = Script_Get(ToIndex(indexOrId));
  if (!s || !s->name) return "<undefined>";
  return std::strncmp(s->name, kPrefix, kPrefixLength) == 0 ? s->name + kPrefixLength : s->name;
}

CompiledScriptFunction Script_GetFunction(int index) {
  const CScript* s = Script_Get(index);
  return s && s->compiled ? reinterpret_cast<CompiledScriptFunction>(s->compiled->function) : nullptr;
}

// Runs the compiled function if there is one, otherwise the bytecode. False means nothing ran: a
// negative argc, or an empty, unknown or unbound script.
bool Script_Perform(int indexOrId, KvObjectBase* self, KvObjectBase* other, int argc, RValue* result,
                    RValue* args) {
  CompiledScriptFunction fn = Script_GetFunction(ToIndex(indexOrId));
  if (argc < 0) return false;
  if (!fn) {
    CCode* code = BytecodeOf(ToIndex(indexOrId));
    if (!code) return false;
    VM_Exec(code, self, other, result, nullptr, argc, args);
    return true;
  }
  // Compiled functions take an array of pointers, while args is a contiguous array of values; the
  // interpreter above takes args as it is.
  std::vector<RValue*> pointers(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) pointers[static_cast<size_t>(i)] = &args[i];
  RValue discard;
  RValue_InitUnset(&discard);
  // A compiled function always gets a place for its result; discard takes it when the caller
  // passes null, and is freed afterwards.
  fn(self, other, result ? result : &discard, argc, argc ? pointers.data() : nullptr);
  FREE_RValue(&discard);
  return true;
}

// The installed functions read the tables when called, so this may run before loading. Those
// taking a script index expect a plain one: Exists does not convert an id such as 100005.
void Script_InstallLookups() {
  g_FunctionLookup.scriptFindByName = FindForLink;
  g_FunctionLookup.scriptExists = Exists;
  g_FunctionLookup.scriptCompiled = Script_GetFunction;
  g_FunctionLookup.scriptIndexOf = IndexOf;
  g_FunctionLookup.scriptMethodObject = FunctionObject;
  g_FunctionLookup.scriptCode = BytecodeOf;
  g_ScriptObjectServices.scriptCodeName = CodeName;
  g_ScriptObjectServices.scriptFunctionObject = FunctionObject;
  g_ScriptObjectServices.makeMethod = MakeMethod;
  g_ScriptObjectServices.builtinCount = BuiltinCount;
}
