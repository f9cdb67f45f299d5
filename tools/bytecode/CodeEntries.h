// The interpreter's code entry (VM_SetCodeTable) for an assembled code block.
#pragma once
#include "Files/Code/VM/VM.h"
#include "tools/bytecode/Assembler.h"

namespace kvbytecode {

// The entry points into the block's storage: keep the program alive while it is used.
inline VMCodeEntry CodeEntry(const AsmCode& c) {
  VMCodeEntry e;
  e.name = c.name.c_str();
  e.words = c.words.data();
  e.size = static_cast<uint32_t>(c.words.size() * 4);
  e.locals = c.locals;
  e.args = c.args;
  e.flags = c.flags;
  e.text = c.source.empty() ? nullptr : c.source.c_str();
  e.lineInfo = c.lineInfo;
  e.localNames = c.localNames;
  return e;
}

}  // namespace kvbytecode
