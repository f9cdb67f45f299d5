// bytecode_asm: assembles a bytecode listing and prints each code block's instruction listing
// (names the program leaves open are listed as references).
//
//   bytecode_asm program.asm
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Files/Code/VM/VM.h"
#include "tools/bytecode/Assembler.h"

// Reads one listing, assembles it without a resolver, so unknown names stay as references, then
// verifies and prints each block. Exit status is 2 for wrong usage, 1 for an unreadable file or a
// listing that does not assemble, and 0 otherwise, even when the verifier refuses a block.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bytecode_asm program.asm\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bytecode_asm: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kvbytecode::AsmProgram program;
  std::string error;
  if (!kvbytecode::Assemble(text, &program, &error)) {
    std::fprintf(stderr, "bytecode_asm: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::vector<const char*> strings;
  // These pointers borrow from program.strings, so program must stay alive and unchanged while the
  // table is in use.
  for (const std::string& s : program.strings) strings.push_back(s.c_str());
  VM_SetStringTable(strings);
  for (const kvbytecode::AsmCode& c : program.codes) {
    std::printf("%s (%d arguments, %d locals, flags %d)\n", c.name.c_str(), c.args, c.locals, c.flags);
    // Sizes are passed in bytes: three words give 12.
    std::string err = VM_VerifyCode(c.words.data(), static_cast<uint32_t>(c.words.size() * 4),
                                    static_cast<int32_t>(strings.size()));
    // A refusal is only reported; the block's listing and references still follow.
    if (!err.empty()) std::printf("  refused: %s\n", err.c_str());
    // The returned string is a temporary that lives until fputs has finished.
    std::fputs(Debug_DisassembleCode(c.name.c_str(), reinterpret_cast<const uint8_t*>(c.words.data()),
                                     static_cast<uint32_t>(c.words.size() * 4), false)
                   .c_str(),
               stdout);
    for (const kvbytecode::AsmRef& r : c.refs)
      std::printf("  reference %s %s at 0x%x\n", r.function ? "function" : "variable", r.name.c_str(), r.pos);
  }
  return 0;
}
