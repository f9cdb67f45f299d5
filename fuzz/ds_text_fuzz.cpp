// Fuzzes the ds text readers of all six structures and zlib inflation of a stream. Even
// first bytes hex-encode the rest (the binary layouts); odd ones pass it as text (the hex
// parser and the older map text).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool legacy = (data[0] & 2) != 0;
  std::string text;
  if ((data[0] & 1) == 0) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 1; i < size; ++i) {
      text.push_back(kDigits[data[i] >> 4]);
      text.push_back(kDigits[data[i] & 15]);
    }
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  const char* t = text.c_str();
  {
    CDS_List l;
    l.Read(t, legacy);
    CDS_Stack s;
    s.Read(t, legacy);
    CDS_Queue q;
    if (q.Read(t, legacy) && (q.m_head > q.m_count || q.m_count > q.m_capacity)) __builtin_trap();
    CDS_Priority p;
    p.Read(t, legacy);
    CDS_Grid g(1, 1);
    g.Read(t, legacy);
    CDS_Map m;
    m.Read(t);
    // What was read writes and reads back the same.
    char* w = l.Write();
    CDS_List again;
    if (!again.Read(w, false)) __builtin_trap();
    char* w2 = again.Write();
    if (std::string(w) != w2) __builtin_trap();
    MemoryManager::Free(w);
    MemoryManager::Free(w2);
  }
  CStream src(0);
  src.Write(data + 1, int64_t(size - 1));
  src.Seek(0, 0);
  delete ZDecompressStream(&src);
  DS_FreeAll();
  return 0;
}
