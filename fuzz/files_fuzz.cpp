// Fuzzes the ini parser (a parsed file flushes to text that parses to the same sections),
// the JSON map loader and json decoding, and secure map texts (signed, so the Base64 and
// JSON behind the header check are reached too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Files/Base/IniFile.h"
#include "Files/Function/Function_Data_Structures_Json.h"
#include "Files/Function/Function_Data_Structures_Secure.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {

std::string Dump(const IniFile& ini) {
  std::string out;
  for (IniSection* s = ini.Sections(); s; s = s->next.get()) {
    out += "[" + s->name + "]\n";
    for (IniKey* k = s->keys.get(); k; k = k->next.get()) out += k->name + "\n" + k->value + "\n";
  }
  return out;
}

void SetUpSaveArea() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/kv_files_fuzz_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  LoadSaveRoots roots{std::string(dir) + "/", ""};
  LoadSave_OverrideRoots(&roots);
  DsMap_SetSecureDeviceId("fuzz");
  DsMap_SecureText(-1);   // makes the key
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  SetUpSaveArea();
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      IniFile a;
      a.ParseText(text.data(), text.size());
      // Names or values holding line ends, quotes of both kinds or section brackets do not
      // survive a flush: only plain ones are compared.
      bool plain = true;
      for (IniSection* s = a.Sections(); s; s = s->next.get()) {
        if (s->name.find_first_of("[]\r\n") != std::string::npos) plain = false;
        for (IniKey* k = s->keys.get(); k; k = k->next.get())
          if (k->name.find_first_of("=#;[\r\n\t ") != std::string::npos || k->name.empty() ||
              k->value.find_first_of("\r\n") != std::string::npos ||
              (k->value.find('"') != std::string::npos && k->value.find('\'') != std::string::npos))
            plain = false;
      }
      const std::string flushed = a.Flush();
      IniFile b;
      b.ParseText(flushed.data(), flushed.size());
      IniFile c;
      const std::string again = b.Flush();
      c.ParseText(again.data(), again.size());
      if (plain && Dump(a) != Dump(c)) __builtin_trap();
      break;
    }
    case 1: {
      int32_t m = Json_LoadMap(text.c_str(), -1);
      if (m >= 0) {
        std::string out;
        if (!Json_MapToText(m, &out)) __builtin_trap();
        DsMap_DestroySlot(m);
      }
      break;
    }
    case 2: {
      int32_t m = DsMap_SecureLoadText(text.data(), text.size());
      if (m >= 0) DsMap_DestroySlot(m);
      const std::string signed_ = DsMap_SecureHeader(text) + text;
      m = DsMap_SecureLoadText(signed_.data(), signed_.size());
      if (m >= 0) DsMap_DestroySlot(m);
      break;
    }
  }
  return 0;
}
