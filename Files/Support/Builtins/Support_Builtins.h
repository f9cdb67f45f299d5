// The encoding and hashing builtins: base64_encode, base64_decode, md5_string_utf8,
// md5_string_unicode, md5_file, sha1_string_utf8, sha1_string_unicode, sha1_file.
#pragma once

// Registers them into the builtin table; Runner_RegisterBuiltins calls it.
void Support_RegisterEncodingBuiltins();
// Where md5_file and sha1_file look: the save area first, then the bundle (game) folder.
// An absolute name, or one with a ".." part, is used only with the file sandbox off. "" when
// in neither.
#include <string>
std::string Support_ResolveReadableFile(const char* name);
