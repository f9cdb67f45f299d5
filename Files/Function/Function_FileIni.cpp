// The ini builtins over the current ini object.
#include <cstdlib>
#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File.h"

namespace {

// All builtins here work on one ini object, the one Ini_Current returns, so a script opens it,
// reads or writes, and closes it. Each access goes through CurrentOr, which raises an error and
// gives null when nothing is open; the builtin then skips its work. Writes pass Writable first,
// while reads and deletes go straight to the object. Closing hands the ini's text back to the
// script.
#define INI_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// A missing or null argument becomes "", so section and key names can be used without null checks.
const char* Str(int argc, RValue* args, int i) {
  const char* s = i < argc ? Arg_GetString(args, i) : nullptr;
  return s ? s : "";
}

IniFile* CurrentOr(const char* message) {
  IniFile* ini = Ini_Current();
  // The message goes through "%s", so a percent sign in it is not taken as a format. Callers must
  // still test the returned pointer.
  if (!ini) Error_Raise("%s", message);
  return ini;
}

// A line end in a name or value would become a line of its own in the file (a key of its
// own when read back): refused.
bool Writable(const char* builtin, const char* section, const char* key, const char* value) {
  // Covers both CR and LF, in the section as well as the key; one of them is enough to refuse the
  // write.
  if (std::strpbrk(section, "\r\n") || std::strpbrk(key, "\r\n")) {
    Error_Raise("%s: line end in name", builtin);
    return false;
  }
  // value is null when the caller has only a number to write, and then just the names are checked.
  if (value && std::strpbrk(value, "\r\n")) {
    Error_Raise("%s: line end in value", builtin);
    return false;
  }
  return true;
}

INI_BUILTIN(F_IniOpenFromString) { Ini_OpenFromString(argc > 0 ? Arg_GetString(args, 0) : ""); }

INI_BUILTIN(F_IniOpen) { Ini_Open(Str(argc, args, 0)); }

INI_BUILTIN(F_IniClose) {
  std::string text;
  // Puts nothing in the place of the current ini and collects the old one's text. With no text
  // delivered the script gets "".
  Ini_Replace(nullptr, &text);
  RValue_SetString(&result, text.c_str());
}

INI_BUILTIN(F_IniReadString) {
  IniFile* ini = CurrentOr("Trying to read from undefined INI file");
  if (!ini) return;
  // A key that exists with an empty value returns "", not the default; only a missing key leads on
  // to the default below.
  if (IniKey* k = ini->Find(Str(argc, args, 0), Str(argc, args, 1))) {
    RValue_SetString(&result, k->value.c_str());
    return;
  }
  TextBuffer tb{};
  // The default may be of any kind and is turned into text, so a script can pass a number. Without
  // one the result is "".
  if (argc > 2) TextBuffer_AppendValue(&tb, &args[2]);
  RValue_SetString(&result, tb.text ? tb.text : "");
  TextBuffer_Free(&tb);
}

INI_BUILTIN(F_IniReadReal) {
  const double fallback = argc > 2 ? Arg_GetReal(args, 2) : 0;
  // Set before the lookup, so the fallback also stands when no ini is open.
  RValue_SetReal(&result, fallback);
  IniFile* ini = CurrentOr("Trying to read from undefined INI file");
  if (!ini) return;
  // atof reads the leading number only: "12px" gives 12, and text without a number gives 0, not
  // the fallback.
  if (IniKey* k = ini->Find(Str(argc, args, 0), Str(argc, args, 1))) RValue_SetReal(&result, std::atof(k->value.c_str()));
}

INI_BUILTIN(F_IniWriteString) {
  IniFile* ini = CurrentOr("Trying to write to undefined INI file");
  const char *s = Str(argc, args, 0), *k = Str(argc, args, 1), *v = Str(argc, args, 2);
  // Both tests must pass: an ini is open, and none of the three texts holds a line end.
  if (ini && Writable("ini_write_string", s, k, v)) ini->Write(s, k, v);
}

INI_BUILTIN(F_IniWriteReal) {
  IniFile* ini = CurrentOr("Trying to write to undefined INI file");
  const char *s = Str(argc, args, 0), *k = Str(argc, args, 1);
  // The value is produced by Ini_RealText and not by the script, so null is passed and only the
  // names are checked.
  if (ini && Writable("ini_write_real", s, k, nullptr))
    ini->Write(s, k, Ini_RealText(argc > 2 ? Arg_GetReal(args, 2) : 0).c_str());
}

INI_BUILTIN(F_IniKeyExists) {
  IniFile* ini = CurrentOr("Trying to read from undefined INI file");
  // With no ini open the error is raised and result stays unwritten.
  if (ini) RValue_SetReal(&result, ini->Find(Str(argc, args, 0), Str(argc, args, 1)) ? 1 : 0);
}

INI_BUILTIN(F_IniSectionExists) {
  IniFile* ini = CurrentOr("Trying to read from undefined INI file");
  if (ini) RValue_SetReal(&result, ini->FindSection(Str(argc, args, 0)) ? 1 : 0);
}

INI_BUILTIN(F_IniKeyDelete) {
  if (IniFile* ini = CurrentOr("Trying to change undefined INI file")) ini->DeleteKey(Str(argc, args, 0), Str(argc, args, 1));
}

INI_BUILTIN(F_IniSectionDelete) {
  if (IniFile* ini = CurrentOr("Trying to change undefined INI file")) ini->DeleteSection(Str(argc, args, 0));
}

}  // namespace

// Runs first among the group registrations in Function_File_Init. The read builtins are registered
// with 3 arguments, the last being the default.
void File_RegisterIniBuiltins() {
  Function_Add("ini_open_from_string", F_IniOpenFromString, 1);
  Function_Add("ini_open", F_IniOpen, 1);
  Function_Add("ini_close", F_IniClose, 0);
  Function_Add("ini_read_string", F_IniReadString, 3);
  Function_Add("ini_read_real", F_IniReadReal, 3);
  Function_Add("ini_write_string", F_IniWriteString, 3);
  Function_Add("ini_write_real", F_IniWriteReal, 3);
  Function_Add("ini_key_exists", F_IniKeyExists, 2);
  Function_Add("ini_section_exists", F_IniSectionExists, 1);
  Function_Add("ini_key_delete", F_IniKeyDelete, 2);
  Function_Add("ini_section_delete", F_IniSectionDelete, 1);
}
