// The encoding and hashing builtins and where md5_file and sha1_file look.
#include "Files/Support/Builtins/Support_Builtins.h"

#include <string>

#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Support/Support_Paths.h"
#include "Host/System/Host_System.h"

// Script functions that turn their first argument into base64 text, decoded text or a hash string.
// The handlers fetch that argument through Text, where a call without arguments counts as an empty
// string, and leave their answer in result. The file digests first resolve the name to a readable
// path, then hash what lies there. Nothing is reachable from scripts until the registration
// function at the end has run.
std::string Support_ResolveReadableFile(const char* name) { return LoadSave_FindReadable(name); }

namespace {

const char* Text(RValue* args, int argc) { return argc > 0 ? Arg_GetString(args, 0) : ""; }

void F_Base64Encode(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  const char* t = Text(args, argc);
  std::string s = t ? t : "";
  RValue_SetString(&result, Base64EncodeString(s.data(), s.size()).c_str());
}

void F_Base64Decode(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  const char* t = Text(args, argc);
  std::string s = t ? t : "";
  // Four characters carry three bytes, so this bound covers the decoded data plus the closing
  // zero: 8 characters give a 10-byte buffer for at most 6 bytes.
  std::string out(s.size() * 3 / 4 + 4, '\0');
  Base64Decode(s.c_str(), out.size(), reinterpret_cast<uint8_t*>(out.data()), true);
  // The text ends at the first zero byte of the decoded data.
  RValue_SetString(&result, out.c_str());
}

template <std::string (*Digest)(const void*, size_t), bool Units>
void F_Digest(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  const char* t = Text(args, argc);
  std::string s = t ? t : "";
  // The conversion comes before hashing, so the digest covers the converted bytes. Their count is
  // passed along, so a zero byte among them does not cut the input short.
  if (Units) s = Text_To16BitUnits(s);
  RValue_SetString(&result, Digest(s.data(), s.size()).c_str());
}

template <std::string (*FileDigest)(const std::string&)>
void F_FileDigest(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  std::string path = Support_ResolveReadableFile(Text(args, argc));
  // An unresolved name yields an empty string without calling the digest.
  RValue_SetString(&result, path.empty() ? "" : FileDigest(path).c_str());
}

}  // namespace

void Support_RegisterEncodingBuiltins() {
  Function_Add("base64_encode", F_Base64Encode, 1);
  Function_Add("base64_decode", F_Base64Decode, 1);
  Function_Add("md5_string_utf8", F_Digest<Md5_Hex, false>, 1);
  Function_Add("md5_string_unicode", F_Digest<Md5_Hex, true>, 1);
  Function_Add("md5_file", F_FileDigest<Md5_FileHex>, 1);
  Function_Add("sha1_string_utf8", F_Digest<Sha1_Hex, false>, 1);
  Function_Add("sha1_string_unicode", F_Digest<Sha1_Hex, true>, 1);
  Function_Add("sha1_file", F_FileDigest<Sha1_FileHex>, 1);
}
