// The script bytecode interpreter: code buffers, the table of bytecode code entries the
// archive (or a test) provides, the string table the instructions index, and the entry
// that runs a bytecode code object. Calls between bytecode scripts do not nest natively:
// they push call records on the frame's operand stack.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RValue;
class KvObjectBase;
class CCode;
struct VMFrame;

// Code words with their prepared dispatch table (built on first run, shared by buffers
// over the same words).
class VMBuffer {
 public:
  VMBuffer(const uint32_t* words, uint32_t sizeBytes, int32_t locals, int32_t args);
  virtual ~VMBuffer();
  VMBuffer(const VMBuffer&) = delete;
  VMBuffer& operator=(const VMBuffer&) = delete;

  uint32_t size;         // bytes, a multiple of 4
  int32_t localsCount;
  int32_t argsCount;
  const uint32_t* words;
  struct Prepared* prepared = nullptr;  // shared; owned by the code-buffer map

  // Takes the prepared table of the buffer over the same words, or builds and registers it.
  void LookupShared();
  void RemoveFromHash();
};

// One bytecode code entry: words inside the archive image (or a test's storage).
struct VMCodeEntry {
  const char* name = "";
  const uint32_t* words = nullptr;
  uint32_t size = 0;       // bytes
  int32_t locals = 0;
  int32_t args = 0;        // low 13 bits of the argument word
  int32_t flags = 0;       // its top 3 bits: 1 keep locals, 2 no locals, 4 self's prototype swap
  const char* text = nullptr;               // source text, when the debug companion has it
  std::vector<int32_t> lineInfo;            // {code offset, source position} pairs
  std::vector<std::string> localNames;      // by local id, for messages
};

// The code entries a CCode without a compiled function takes its bytecode from.
void VM_SetCodeTable(std::vector<VMCodeEntry> entries);
const VMCodeEntry* VM_GetCodeEntry(int codeIndex);
int VM_CodeEntryCount();
// Locals slot count of code that the archive's variable chunk declares (VARI maximum).
void VM_SetDefaultLocals(int32_t count);
// The string table `push.s` indexes (texts stay owned by the caller: the archive image).
void VM_SetStringTable(std::vector<const char*> texts);
const char* VM_GetString(int32_t index);  // null outside the table
int32_t VM_StringCount();
// Forgets the code and string tables and the prepared buffers (game end, tests).
void VM_Reset();

// Runs a bytecode code object: args (argc values) are copied in and back, result receives
// the returned value (untouched when the code returns none). locals may be null.
void VM_Exec(CCode* code, KvObjectBase* self, KvObjectBase* other, RValue* result, KvObjectBase* locals,
             int argc, RValue* args);
// The innermost bytecode frame's code name and current line (-1 when unknown), or false.
bool VM_CurrentPosition(const char** name, int32_t* line, int32_t* offset);
// The innermost running frame's code object, or null.
CCode* VM_CurrentCode();

// Debugger: the total depth (every frame's calls plus one), the start of a step (0 into,
// 1 over, 2 out) from the current position, and a breakpoint condition evaluated on the
// current frame's self, other and locals (errors only set *error).
int32_t VM_TotalDepth();
bool VM_BeginStep(int32_t mode);
double VM_EvaluateCondition(CCode* condition, bool* error);

// Installs the interpreter's hooks into the exception and object-model layers (idempotent).
void VM_InstallHooks();

// Fatal runtime error of the interpreter (formats into 1,024 bytes, then the error path).
void VM_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Switches: "-trace" prints every code entered; messages are pumped every 4,096 branches.
extern bool g_VMTrace;
// While set, a target that cannot be resolved reads undefined and a write to it is dropped
// without a message (debug_event "VMBadRefsIgnore"; "VMBadRefsCrash" clears it).
extern bool g_VMBadRefsIgnore;
extern void (*g_VMPumpMessages)();
// Ends the process after a stack overflow (tests replace it).
extern void (*g_VMStackOverflow)(const char* codeName);
// Checks a buffer before it may run: every instruction inside the code, branch targets on
// instruction starts, known opcode and type pairs and break sub-kinds, string indices
// inside the string table, a 499,999 call with an argument. Empty when good, else the
// reason with "offset 0x..." of the bad instruction.
std::string VM_VerifyCode(const uint32_t* words, uint32_t sizeBytes, int32_t stringCount);

// " at <code> (line N) - <source line>\n" for the running bytecode, "" outside it (or
// without line information).
std::string VM_DescribePosition();

// Listing (disassembler) and line map.
const char* VM_OpcodeName(uint32_t opcode, uint32_t word);
const char* VM_TypeSuffix(uint32_t type);
int VM_GetOperandSize(uint32_t type);
// Appends one listing line for the instruction at offset; returns the next offset.
uint32_t Debug_DisassembleInstruction(std::string& out, const uint8_t* code, uint32_t size, uint32_t offset,
                                      bool withAddress);
std::string Debug_DisassembleCode(const char* name, const uint8_t* code, uint32_t size, bool withAddress);
// Debug entry {code offset, source position} at or before offset; null when none.
const int32_t* Debug_FindLineInfo(const std::vector<int32_t>& info, int32_t offset);
// Line number of an entry in the source text (0xFFFFFFFF when none); file from "#line".
uint32_t Debug_GetLineNumber(const int32_t* entry, const char* text, std::string* file);
// The source line's text (at most 255 bytes), or "<unknown source line>".
const char* Debug_GetSourceLineText(const int32_t* entry, const char* text);
