// The contract between the ahead-of-time compiled game functions and the runtime:
// the descriptor, the code table and name references, the call-stack frames every
// compiled function pushes, the code objects bound to events and scripts, and the
// index spaces of functions and variables.
#pragma once
#include <cstdint>

#include "Files/Code/Array.h"  // g_CurrentArrayOwner

struct RValue;
class KvObjectBase;
class VMBuffer;

// ---- calling conventions --------------------------------------------------------
// Self and other are objects: an instance, or a struct/method when a `with` or a
// bound method made one the self. Instance-only code checks the object kind.
using BuiltinFunction = void (*)(RValue& result, KvObjectBase* self, KvObjectBase* other,
                                 int argc, RValue* args);
using CompiledScriptFunction = RValue* (*)(KvObjectBase* self, KvObjectBase* other,
                                           RValue* result, int argc, RValue** args);
using CompiledEventFunction = void (*)(KvObjectBase* self, KvObjectBase* other);
// Generic pointer kept by the code table; cast back by the name's form.
using CompiledFunctionPtr = void (*)();

// ---- index spaces ---------------------------------------------------------------
constexpr int32_t kScriptIdBase = 100000;          // 100000 + script index
constexpr int32_t kExtensionIdBase = 500000;       // 500000 + extension function index
constexpr int32_t kBuiltinVariableMax = 500;       // built-in variable ids 0..499
constexpr int32_t kBuiltinVariableIdLimit = 10000; // ids below this are built-ins
constexpr int32_t kVariableSlotBase = 100000;      // 100000 + slot
constexpr int32_t kArrayIndexWhole = INT32_MIN;    // 0x80000000: the whole variable

// ---- descriptor, code table, name references ------------------------------------
struct NameRefEntry {
  const char* name;
  int32_t id;       // filled at link time; compiled code reads it on every use
  int32_t reserved; // zero
};

struct CompiledFunctionEntry {
  const char* name;             // "tql_Script_...", "tql_Object_...", ...
  CompiledFunctionPtr function; // script or event convention, by the name's form
  NameRefEntry* reference;      // the function's own reference, or null
};

struct CallStackFrame {
  CallStackFrame* previous;
  const char* name;  // code-table name of the running function
  int32_t line;      // line of the running statement; 0 at entry, negative: none
};

struct CompiledGameDescriptor {
  const void* archiveImage;   // an archive linked into the program, or null
  int32_t archiveImageSize;
  int32_t globalCount;        // slots of the global object
  int32_t instanceCount;      // instance-variable name table size
  int32_t codeCount;          // entries of the code table
  NameRefEntry** variableRefs; // null-terminated
  NameRefEntry** functionRefs; // null-terminated
  CompiledFunctionEntry* codeTable;
  CallStackFrame** callStackHead;
};

// Innermost compiled frame; null outside script code.
extern CallStackFrame* g_CallStackHead;

// The arguments of the innermost running script (the argument built-in variables read and
// write them); count 0 outside scripts.
struct ScriptArguments {
  RValue** args;
  int32_t count;
};
extern ScriptArguments g_ScriptArguments;

// The descriptor the runtime runs (installed by the game before loading).
void Code_SetDescriptor(const CompiledGameDescriptor* descriptor);
const CompiledGameDescriptor* Code_GetDescriptor();
// The code table as the archive's code indices run it (the link matched them to the module's
// entries by name): Code_GetDescriptor then gives the module's descriptor with this table,
// copied. Null goes back to the module's own table; so does Code_SetDescriptor.
void Code_SetLinkedCodeTable(const CompiledFunctionEntry* table, int count);

// Resolves every name reference of the descriptor: variable references through the
// variable tables, function references through Function_Find, the code table's own
// references to script ids. Names that resolve to nothing are reported on the output
// console ("Unable to find function %s") and counted; returns that count (0 = linked).
int Code_LinkDescriptor(const CompiledGameDescriptor& descriptor);

// ---- call-stack frame guard ----------------------------------------------------------
// The current array owner is set to self on entry and restored on every exit,
// exceptions included; the frame is pushed and popped in three stores each.

class CodeFrame {
 public:
  CodeFrame(const char* name, KvObjectBase* self) noexcept
      : m_frame{g_CallStackHead, name, 0}, m_savedOwner(g_CurrentArrayOwner) {
    g_CallStackHead = &m_frame;
    g_CurrentArrayOwner = self;
  }
  ~CodeFrame() {
    g_CallStackHead = m_frame.previous;
    g_CurrentArrayOwner = m_savedOwner;
  }
  CodeFrame(const CodeFrame&) = delete;
  CodeFrame& operator=(const CodeFrame&) = delete;
  void Line(int32_t line) noexcept { m_frame.line = line; }
  const CallStackFrame& Frame() const { return m_frame; }

 private:
  CallStackFrame m_frame;
  KvObjectBase* m_savedOwner;
};

// Call-stack lines, innermost first: "%s (line %d)", or the bare name for a negative
// line. Writes at most capacity bytes (always terminated); returns the full length.
int Code_FormatCallStack(char* out, int capacity, const CallStackFrame* head);
// Name of the innermost compiled function, or null.
const char* Code_CurrentFunctionName();

// ---- code objects ------------------------------------------------------------------
class CCode {
 public:
  // index: code-table index (top bit reserved); kind: 0/1 run code, 2 returns the constant.
  CCode(int32_t index, int32_t kind);
  virtual ~CCode();
  CCode(const CCode&) = delete;
  CCode& operator=(const CCode&) = delete;

  CCode* next = nullptr;
  int32_t kind = 0;                  // 1 + constructor kind
  const char* text = "";
  RValue* constant = nullptr;        // kind 3: the stored result (owned)
  const char* name = nullptr;
  int32_t index = 0;
  const CompiledFunctionEntry* compiled = nullptr;
  bool unlisted = false;
  bool isScript = false;             // "tql_Script" / "tql_GlobalScript"
  KvObjectBase* methodObject = nullptr;
  // Bytecode code (an index without a compiled function whose code entry has words).
  VMBuffer* vmBuffer = nullptr;
  int32_t vmLocals = 0;
  int32_t vmArgs = 0;
  int32_t vmFlags = 0;              // 1 keep locals, 2 no locals, 4 prototype swap

  // Replaces the constant returned by a kind-3 code object.
  void SetConstant(const RValue& value);
  // The code's function object ("[[Method]]"), made once.
  KvObjectBase* GetMethodObject();
};

extern CCode* g_CodeList;
extern int g_CodeListCount;

int Code_Create(int32_t entryIndex, int32_t kind);
CCode* Code_Get(int codeIndex);
int Code_Count();
void Code_FreeAll();
// Runs a code object: scripts as fn(self, other, result, 0, null), events as fn(self, other);
// kind 3 copies the constant into the result. Always true.
bool Code_Run(KvObjectBase* self, KvObjectBase* other, CCode* code, RValue* result, int argc);
bool Code_Execute(KvObjectBase* self, KvObjectBase* other, CCode* code, RValue* result, int argc);
bool Code_ExecuteOrErrorValue(KvObjectBase* self, KvObjectBase* other, CCode* code,
                              RValue* result, int argc);
// "-oldexec" switches code execution off.
extern bool g_CodeExecutionOn;
