// Text of values for test messages.
#include "tests/Files/Code/ValueTestUtil.h"

#include "Platform/MemoryManager.h"

std::string ValueText(const RValue* v) {
  size_t cap = 16;
  char* base = static_cast<char*>(MemoryManager::Alloc(cap, __FILE__, __LINE__, false));
  char* cursor = base;
  *base = 0;
  // Holding the address of base frees whichever buffer is current after growth, also when
  // RValue_AppendText raises an error and the exception leaves this function.
  struct Release {
    char** p;
    ~Release() { MemoryManager::Free(*p); }
  } release{&base};
  RValue_AppendText(&cursor, &base, &cap, v);
  return std::string(base, static_cast<size_t>(cursor - base));
}
