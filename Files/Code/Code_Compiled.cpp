// Descriptor, link step of the name references, call-stack text and code objects.
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Profile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM/VM.h"
#include "Files/Variable/Variable_Names.h"
#include "Platform/MemoryManager.h"

// Connects ahead-of-time compiled functions to the runtime and runs them. A descriptor is
// installed first, optionally given a replacement code table, and linking then fills its name
// references with ids. Code_Create wraps entries in CCode objects, which settle on compiled code,
// bytecode or a stored constant, and Code_Run dispatches on that choice. The descriptor in force
// is shared state that CCode reads while being constructed, so a compiled function is found only
// if the descriptor was in place before.
CallStackFrame* g_CallStackHead = nullptr;
ScriptArguments g_ScriptArguments = {nullptr, 0};
CCode* g_CodeList = nullptr;
int g_CodeListCount = 0;
bool g_CodeExecutionOn = true;

namespace {
const CompiledGameDescriptor* g_Descriptor = nullptr;  // the module's, or g_Linked
const CompiledGameDescriptor* g_Module = nullptr;
CompiledGameDescriptor g_Linked;
std::vector<CompiledFunctionEntry> g_LinkedTable;
// A slot's position is the handle Code_Create returns; slots may be null, and the table owns its
// objects.
CCode** g_CodeTable = nullptr;
int g_CodeTableCount = 0;
int g_CodeTableCapacity = 0;

bool StartsWith(const char* s, const char* prefix, size_t n) { return s && std::strncmp(s, prefix, n) == 0; }
}  // namespace

namespace {
CallStackFrame* CurrentCallStack() { return g_CallStackHead; }
}  // namespace

void Code_SetDescriptor(const CompiledGameDescriptor* descriptor) {
  g_Descriptor = g_Module = descriptor;
  g_LinkedTable.clear();
  g_ExceptionCallStackHead = CurrentCallStack;  // exception structs record this stack
}
const CompiledGameDescriptor* Code_GetDescriptor() { return g_Descriptor; }

// The array is copied, so the caller may release it, but the names and references inside stay
// shared. Code objects keep pointers into this copy, so a new table must not be set while objects
// made from the old one are in use.
void Code_SetLinkedCodeTable(const CompiledFunctionEntry* table, int count) {
  if (!g_Module || !table || count < 0) {
    g_LinkedTable.clear();
    g_Descriptor = g_Module;
    return;
  }
  g_LinkedTable.assign(table, table + count);
  g_Linked = *g_Module;
  g_Linked.codeTable = g_LinkedTable.data();
  g_Linked.codeCount = count;
  g_Descriptor = &g_Linked;
}

// Order matters: the name tables are set up first, then the leading globalCount references are
// registered before another name can take a slot.
int Code_LinkDescriptor(const CompiledGameDescriptor& d) {
  int unresolved = 0;
  Variable_InitNameTables(d.globalCount, d.instanceCount);
  // Globals first: they take the first slots, in the order the compiled code lists them.
  if (d.variableRefs) {
    for (int i = 0; i < d.globalCount && d.variableRefs[i]; ++i) {
      NameRefEntry* r = d.variableRefs[i];
      r->id = Variable_Global_Register(r->name);
    }
    for (NameRefEntry** p = d.variableRefs; *p; ++p) {
      NameRefEntry* r = *p;
      // An id of 100000 or more is already a slot and is kept; a lower one is looked up, and is
      // recorded only if the lookup gives a slot.
      if (r->id < kVariableSlotBase) r->id = Variable_Global_FindOrAdd(r->name);
      if (r->id >= kVariableSlotBase) Variable_RecordSlotName(r->name, r->id);
    }
  }
  if (d.functionRefs) {
    for (NameRefEntry** p = d.functionRefs; *p; ++p) {
      NameRefEntry* r = *p;
      int id;
      if (!Function_Find(r->name, &id)) {
        OutputConsoleOutput("Unable to find function %s\n", r->name ? r->name : "(null)");
        ++unresolved;
      }
      r->id = id;
    }
  }
  if (d.codeTable) {
    for (int i = 0; i < d.codeCount; ++i) {
      const CompiledFunctionEntry& e = d.codeTable[i];
      int id;
      // A failed lookup here leaves the reference as it was and is not added to the returned
      // count.
      if (e.reference && Function_Find(e.name, &id) && id > 0) e.reference->id = id;
    }
  }
  return unresolved;
}

// Lines are copied whole or not at all. With capacity 20 and two lines of 12 characters, the first
// is written with its terminator, the second would need 25 bytes and is dropped, and 24 is
// returned. A result of capacity or more therefore means that lines were left out.
int Code_FormatCallStack(char* out, int capacity, const CallStackFrame* head) {
  int length = 0;
  if (capacity > 0) out[0] = '\0';
  for (const CallStackFrame* f = head; f; f = f->previous) {
    char line[512];
    int n = f->line < 0 ? std::snprintf(line, sizeof line, "%s\n", f->name ? f->name : "")
                        : std::snprintf(line, sizeof line, "%s (line %d)\n", f->name ? f->name : "", f->line);
    if (n < 0) continue;
    if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
    if (length + n < capacity) std::memcpy(out + length, line, static_cast<size_t>(n) + 1);
    else if (length < capacity) out[length] = '\0';
    length += n;
  }
  return length;
}

const char* Code_CurrentFunctionName() { return g_CallStackHead ? g_CallStackHead->name : nullptr; }

// ---- code objects ----------------------------------------------------------------------
CCode::CCode(int32_t idx, int32_t k) {
  kind = k + 1;
  // The sign bit is a flag, not part of the index: 0x80000005 gives index 5, and puts the value 4
  // into vmFlags if the code turns out to be bytecode.
  index = idx & 0x7FFFFFFF;
  if (g_Descriptor && g_Descriptor->codeTable && index < g_Descriptor->codeCount) {
    compiled = &g_Descriptor->codeTable[index];
    name = compiled->name;
    isScript = StartsWith(name, "tql_Script", 10) || StartsWith(name, "tql_GlobalScript", 16);
  }
  if (!compiled || !compiled->function) {
    // One archive may mix both: an index without a compiled function runs its bytecode.
    const VMCodeEntry* e = VM_GetCodeEntry(index);
    if (e && e->words && e->size > 0) {
      compiled = nullptr;
      name = e->name;
      text = e->text ? e->text : "";
      vmLocals = e->locals;
      vmArgs = e->args;
      vmFlags = e->flags | ((idx < 0) ? 4 : 0);
      vmBuffer = new VMBuffer(e->words, e->size, e->locals, e->args);
      VM_InstallHooks();
    }
  }
  next = g_CodeList;
  g_CodeList = this;
  ++g_CodeListCount;
}

CCode::~CCode() {
  // An unlisted object skips the search but still lowers the count, because the constructor raised
  // it.
  if (!unlisted) {
    for (CCode** p = &g_CodeList; *p; p = &(*p)->next) {
      if (*p == this) {
        *p = next;
        break;
      }
    }
  }
  --g_CodeListCount;
  if (constant) {
    FREE_RValue(constant);
    delete constant;
  }
  // The collector owns the method object; dropping the root lets it be reclaimed, so it is not
  // deleted here.
  if (methodObject) GC_RemoveRootObject(methodObject);
  delete vmBuffer;
}

void CCode::SetConstant(const RValue& value) {
  if (!constant) {
    constant = new RValue;
    RValue_InitUnset(constant);
  }
  RValue_Assign(constant, &value);
}

KvObjectBase* CCode::GetMethodObject() {
  if (!methodObject) {
    KvObjectBase* o = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    o->m_className = "[[Method]]";
    o->m_prototype = g_KvStructPrototype ? g_KvStructPrototype() : nullptr;
    o->m_flags |= KVOBJ_FLAG_EXTENSIBLE;
    // Rooted so that the object lives as long as this code object holds a plain pointer to it; the
    // destructor removes the root.
    GC_AddRootObject(o);
    methodObject = o;
  }
  return methodObject;
}

int Code_Create(int32_t entryIndex, int32_t kind) {
  if (g_CodeTableCount == g_CodeTableCapacity) {
    // Starts at the descriptor's code count, or 16, then grows by half rounded up: 16, 24, 36.
    // Rounding up lets a table of 1 grow to 2.
    int capacity = g_CodeTableCapacity == 0
                       ? (g_Descriptor && g_Descriptor->codeCount > 0 ? g_Descriptor->codeCount : 16)
                       : (g_CodeTableCapacity * 3 + 1) / 2;
    g_CodeTable = static_cast<CCode**>(MemReAlloc(g_CodeTable, sizeof(CCode*) * static_cast<size_t>(capacity)));
    g_CodeTableCapacity = capacity;
  }
  CCode* code = nullptr;
  // Index -1 still takes a slot, left null. Its handle is in range, Code_Get returns null for it,
  // and Code_Run accepts that as nothing to do.
  if (entryIndex != -1 && (g_Descriptor || VM_CodeEntryCount() > 0)) code = new CCode(entryIndex, kind);
  g_CodeTable[g_CodeTableCount] = code;
  return g_CodeTableCount++;
}

CCode* Code_Get(int codeIndex) {
  if (codeIndex < 0 || codeIndex >= g_CodeTableCount) return nullptr;
  return g_CodeTable[codeIndex];
}

int Code_Count() { return g_CodeTableCount; }

void Code_FreeAll() {
  for (int i = 0; i < g_CodeTableCount; ++i) delete g_CodeTable[i];
  MemFree(g_CodeTable);
  g_CodeTable = nullptr;
  g_CodeTableCount = g_CodeTableCapacity = 0;
}

bool Code_Run(KvObjectBase* self, KvObjectBase* other, CCode* code, RValue* result, int /*argc*/) {
  // Nothing to run counts as success, and the result and the error flag are left untouched.
  if (!g_CodeExecutionOn || !code) return true;
  g_Error.occurred = false;
  ProfileScope profile(kProfileCode, code->index);
  if ((code->kind == 1 || code->kind == 2) && code->compiled && code->compiled->function) {
    if (code->isScript) {
      auto fn = reinterpret_cast<CompiledScriptFunction>(code->compiled->function);
      if (result) {
        fn(self, other, result, 0, nullptr);
      } else {  // a caller without a result slot: the script still needs one
        RValue discard;
        RValue_InitUnset(&discard);
        // A destructor frees the value so that an exception leaving the script does not leak it.
        struct Release {
          RValue* v;
          ~Release() { FREE_RValue(v); }
        } release{&discard};
        fn(self, other, &discard, 0, nullptr);
      }
    } else {
      auto fn = reinterpret_cast<CompiledEventFunction>(code->compiled->function);
      fn(self, other);
    }
  } else if ((code->kind == 1 || code->kind == 2) && code->vmBuffer && code->vmBuffer->size) {
    VM_Exec(code, self, other, result, nullptr, 0, nullptr);
  } else if (code->kind == 3 && result) {
    if (code->constant) {
      RValue_Assign(result, code->constant);
    } else {
      FREE_RValue(result);
      RValue_InitUnset(result);
    }
  }
  return true;
}

bool Code_Execute(KvObjectBase* self, KvObjectBase* other, CCode* code, RValue* result, int argc) {
  return Code_Run(self, other, code, result, argc);
}

bool Code_ExecuteOrErrorValue(KvObjectBase* self, KvObjectBase* other, CCode* code, RValue* result,
                              int argc) {
  if (!Code_Run(self, other, code, result, argc) && result) RValue_SetString(result, "ERROR");
  return true;
}
