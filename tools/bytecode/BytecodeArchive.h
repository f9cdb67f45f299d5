// Puts assembled bytecode into an archive being written: CODE entries by code index, the
// string table's first places, FUNC and VARI chains for the names the program left open,
// FUNC's local names, and the ".kvdebug" companion with line tables and source texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/archive/ArchiveWriter.h"
#include "tools/bytecode/Assembler.h"

namespace kvbytecode {

// codes[i] is code index i; null writes an empty entry (a compiled index). Returns the CODE
// chunk id. The program's strings must be the ones its codes index (AsmProgram::strings).
// FUNC and VARI chunks are written too, with extra references (the compiled game's) merged.
int AddBytecode(kvarchive::ArchiveWriter& w, const std::vector<const AsmCode*>& codes,
                const std::vector<std::string>& strings, std::vector<kvarchive::RefDesc> extraFuncs = {},
                std::vector<kvarchive::RefDesc> extraVars = {});

// The companion file: DBGI with each code's {offset, source position} pairs, SCPT with its
// source text (0 for codes without one).
std::vector<uint8_t> BuildDebugCompanion(const std::vector<const AsmCode*>& codes);

}  // namespace kvbytecode
