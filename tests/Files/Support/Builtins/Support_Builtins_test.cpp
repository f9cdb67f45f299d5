// The encoding and hashing builtins called through the builtin table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Builtins/Support_Builtins.h"
#include "Files/Support/Support_Paths.h"

namespace {

// A folder of its own per run: other builds may run the same tests at the same time.
std::filesystem::path FreshDir(const char* name) {
  // Only the name is built here. Each test creates the folder itself and removes it at its end.
  return std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(std::random_device{}()));
}

// Runs one builtin as a script call would: looks its name up in the function table, passes one
// string argument and gives the result back as text. The argument goes in through c_str(), so a
// text with a zero inside would be cut there.
std::string Call(const char* name, const std::string& text) {
  // The builtins are registered on the first call only; the flag lasts for the whole process, so
  // the tests can run in any order or alone.
  static bool registered = false;
  if (!registered) {
    Support_RegisterEncodingBuiltins();
    registered = true;
  }
  int index = -1;
  EXPECT_TRUE(Function_Find(name, &index)) << name;
  RValue arg, result;
  RValue_InitString(&arg, text.c_str());
  RValue_InitUnset(&result);
  RValue* args[] = {&arg};
  Function_CallBuiltin(nullptr, nullptr, &result, 1, index, args);
  // Copied into a std::string before the result is released, since the pointer belongs to the
  // RValue.
  std::string out = RValue_GetCString(&result);
  FREE_RValue(&arg);
  FREE_RValue(&result);
  return out;
}

TEST(EncodingBuiltins, Base64) {
  EXPECT_EQ(Call("base64_encode", "hi"), "aGk=");
  EXPECT_EQ(Call("base64_encode", ""), "");
  // Decoding ends at the padding, so the line break and the letters after it add nothing.
  EXPECT_EQ(Call("base64_decode", "aGk=\nmore"), "hi");
  // Missing padding is accepted: three characters carry 18 bits, which give two whole bytes.
  EXPECT_EQ(Call("base64_decode", "Zm8"), "fo");
  // Decoded bytes end at their first zero: "a\0b" encodes to YQBi.
  EXPECT_EQ(Call("base64_decode", "YQBi"), "a");
}

TEST(EncodingBuiltins, Digests) {
  // Empty text still has a digest, unlike a file that can't be read, which gives empty text.
  EXPECT_EQ(Call("md5_string_utf8", ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Call("sha1_string_utf8", ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Call("sha1_string_utf8", "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // "ab" in 16-bit units is the four bytes a 0 b 0.
  EXPECT_EQ(Call("md5_string_unicode", "ab"), "aa3a791e273bce9cf4a2a7caa9028b36");
  EXPECT_NE(Call("md5_string_unicode", "ab"), Call("md5_string_utf8", "ab"));
  // SHA-1 gives 20 bytes, written as two hex digits each.
  EXPECT_EQ(Call("sha1_string_unicode", "").size(), 40u);
}

TEST(EncodingBuiltins, FileDigestsLookInTheGameFolder) {
  std::filesystem::path dir = FreshDir("kv_builtin_files");
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "a.txt", std::ios::binary) << "abc"; }
  ResetShellPaths();
  // No data.win is written to disk; its path alone makes this folder the one where "a.txt" is
  // looked up.
  Archive_SetImage({}, (dir / "data.win").string());
  EXPECT_EQ(Call("md5_file", "a.txt"), "9098b617171e5464c43a69093fed6963");
  EXPECT_EQ(Call("sha1_file", "a.txt"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Call("md5_file", "missing.txt"), "");
  // Outside the game's folders with the sandbox on: nothing.
  std::filesystem::path other = FreshDir("kv_builtin_outside");
  std::filesystem::create_directories(other);
  { std::ofstream(other / "a.txt", std::ios::binary) << "abc"; }
  // The file exists with the same contents as the first, so the empty result comes from where it
  // lies.
  EXPECT_EQ(Call("md5_file", (other / "a.txt").string()), "");
  UnloadGameData();
  ResetShellPaths();
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(other);
}

TEST(EncodingBuiltins, FileDigestsDoNotClimbOutOfTheGameFolder) {
  std::filesystem::path dir = FreshDir("kv_builtin_climb");
  std::filesystem::create_directories(dir / "game" / "sub");
  { std::ofstream(dir / "secret.txt", std::ios::binary) << "abc"; }
  { std::ofstream(dir / "game" / "sub" / "in.txt", std::ios::binary) << "abc"; }
  ResetShellPaths();
  Options_Reset();
  Archive_SetImage({}, (dir / "game" / "data.win").string());
  // Relative names are taken against the current folder, the game's as a runner starts.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir / "game");
  // From game, the first two names lead to the existing secret.txt one folder up. The last stays
  // inside but names game/in.txt, which isn't created; in.txt lies in sub.
  for (const char* name : {"../secret.txt", "sub/../../secret.txt", "..\\secret.txt", "sub/../in.txt"})
    EXPECT_EQ(Call("md5_file", name), "") << name;
  EXPECT_EQ(Call("md5_file", "sub/in.txt"), "9098b617171e5464c43a69093fed6963");
  g_GameOptions.fileSandboxOff = true;
  // The name refused above now gives the digest of "abc", so it was the sandbox that stopped it.
  EXPECT_EQ(Call("md5_file", "../secret.txt"), "9098b617171e5464c43a69093fed6963");
  // The current folder and the options are shared by the whole process, so both are put back for
  // later tests, and the folder is left before it is deleted.
  std::filesystem::current_path(cwd);
  Options_Reset();
  UnloadGameData();
  ResetShellPaths();
  std::filesystem::remove_all(dir);
}

// The next game of a restart looks in its own folder, not in the first game's.
TEST(EncodingBuiltins, NextGameLooksInItsOwnFolder) {
  std::filesystem::path dir = FreshDir("kv_builtin_next");
  std::filesystem::create_directories(dir / "one");
  std::filesystem::create_directories(dir / "two");
  { std::ofstream(dir / "one" / "a.txt", std::ios::binary) << "abc"; }
  { std::ofstream(dir / "two" / "b.txt", std::ios::binary) << "abc"; }
  ResetShellPaths();
  Archive_SetImage({}, (dir / "one" / "data.win").string());
  EXPECT_EQ(Call("md5_file", "a.txt"), "9098b617171e5464c43a69093fed6963");
  // No ResetShellPaths between the two games: unloading and setting the next image must be enough
  // to switch folders.
  UnloadGameData();
  Archive_SetImage({}, (dir / "two" / "data.win").string());
  EXPECT_EQ(Call("md5_file", "b.txt"), "9098b617171e5464c43a69093fed6963");
  // one/a.txt is still on disk, so an empty result shows the first folder is no longer searched.
  EXPECT_EQ(Call("md5_file", "a.txt"), "");
  UnloadGameData();
  std::filesystem::remove_all(dir);
}

}  // namespace
