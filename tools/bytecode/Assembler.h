// Assembles bytecode from text, so tests and fixtures write programs as listings.
//
//   .code name [args] [locals] [flags]     starts a code block
//   .src "text"                            appends a source line to the block's text
//   .line N                                later instructions come from source line N
//   label:                                 a branch target
//   mnemonic[.type[.type]] operands         e.g. push.d 1.5, add.v.v, set.d.d lt, b loop
//
// Operands: numbers; "strings"; labels; variables as scope.name with scope self, other,
// all, noone, global, builtin, local, stack (target on the stack), static, an object
// index or 100000+ instance id, or ? (scope on the stack); a trailing [] pops an array
// index, [w] pops one for a write-mode read, [+] pops one for a read that grows the array;
// argument[n] names argument n. Functions by name or number (call.i name argc).
// Names the resolver cannot fill become references (FUNC and VARI chains of an archive).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvbytecode {

struct AsmRef {
  uint32_t pos;      // byte offset: the instruction (variables) or its operand word (functions)
  std::string name;
  int32_t scope;     // variables: the scope written (-5 global, -7 local, ...)
  bool function;
};

struct AsmCode {
  std::string name;
  int32_t args = 0, locals = 0, flags = 0;
  std::vector<uint32_t> words;
  std::vector<AsmRef> refs;              // unresolved names
  std::vector<std::string> localNames;   // by local slot
  std::vector<int32_t> lineInfo;         // {code offset, source position} pairs
  std::string source;                    // the .src lines joined by "\n"
};

struct AsmProgram {
  std::vector<AsmCode> codes;
  std::vector<std::string> strings;      // string table, in order of first use
};

// Fills ids the program knows now; -1 (or no resolver) leaves a reference.
struct AsmResolver {
  std::function<int32_t(const std::string& name)> function;
  std::function<int32_t(const std::string& name, int32_t scope)> variable;
};

// False with "line N: reason" in error.
bool Assemble(const std::string& text, AsmProgram* out, std::string* error, const AsmResolver* resolve = nullptr);

}  // namespace kvbytecode
