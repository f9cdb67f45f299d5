// The save area's path rules, its link-proof opens, whole-or-nothing writes and folders.
#include <sys/stat.h>

#include "Host/System/Host_Files.h"
#include "tests/Files/IO/Files/FilesFixture.h"

namespace {
using namespace filestest;
namespace fs = std::filesystem;

using LoadSaveRules = FilesTest;

TEST_F(LoadSaveRules, NamesResolveIntoTheSaveAreaOrAreRefused) {
  const std::string S = save_.string(), G = game_.string(), B = base_.string();
  // Each row holds a requested name, then the save path and the bundle path it should become. An
  // empty expected path means refusal, and the two can differ: a full path in the save area is
  // kept for saving but has no bundle form.
  struct Case {
    std::string name, save, bundle;
  } cases[] = {
      {"save.dat", S + "/save.dat", G + "/save.dat"},
      {"sub\\data.txt", S + "/sub/data.txt", G + "/sub/data.txt"},
      {"./a/../b.txt", S + "/b.txt", G + "/b.txt"},
      {G + "/x.txt", S + "/x.txt", G + "/x.txt"},          // the game folder by its full path
      {S + "/in/y.txt", S + "/in/y.txt", ""},              // already in the save area
      {"../../x.txt", "", ""},                             // climbs out
      {"/etc/passwd", "", ""},
      {B + "/game2/x", "", ""},                            // "game" is no prefix of "game2"
      {B + "/save2/x", "", ""},
      {"sub/../../outside/z", "", ""},
  };
  for (const Case& c : cases) {
    // The junk value shows that a refusal clears the output. A refused name such as "/etc/passwd"
    // still returns 0, so a caller has to look for the empty path and not at the return value.
    std::string out = "junk";
    EXPECT_EQ(LoadSave_GetSavePath(&out, c.name.c_str()), 0) << c.name;
    EXPECT_EQ(out, c.save) << c.name;
    EXPECT_EQ(LoadSave_BundlePath(c.name.c_str()), c.bundle) << c.name;
  }
  EXPECT_NE(debug_.text.find("Error! not allowing file operation with filename '/etc/passwd'.\n"), std::string::npos);
  // The message gives the resolved path, not the name as passed in: "../../x.txt" goes up two
  // folders from the save or game folder and ends beside base_.
  EXPECT_NE(debug_.text.find("filename '" + base_.parent_path().string() + "/x.txt'"), std::string::npos);
  std::string out = "junk";
  EXPECT_EQ(LoadSave_GetSavePath(&out, ""), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(LoadSave_GetSavePath(&out, nullptr), -1);
  EXPECT_EQ(LoadSave_GetBundlePath(&out, nullptr), -1);
}

TEST_F(LoadSaveRules, WritesLandInTheSaveAreaAndReadersPreferIt) {
  WriteText(game_ / "save.dat", "shipped");
  std::vector<uint8_t> data;
  ASSERT_TRUE(LoadSave_ReadWholeFile(LoadSave_FindReadable("save.dat"), &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "shipped");
  EXPECT_TRUE(LoadSave_BundleFileExists("save.dat"));
  EXPECT_FALSE(LoadSave_SaveFileExists("save.dat"));

  ASSERT_TRUE(LoadSave_WriteSaveFile("save.dat", "mine", 4));
  ASSERT_TRUE(LoadSave_WriteSaveFile("sub\\deep\\data.txt", "d", 1));
  EXPECT_EQ(ReadText(save_ / "save.dat"), "mine");
  EXPECT_EQ(ReadText(save_ / "sub" / "deep" / "data.txt"), "d");
  EXPECT_EQ(ReadText(game_ / "save.dat"), "shipped");
  // The same vector is read into again, so the read must replace its bytes: appending would give
  // "shippedmine".
  ASSERT_TRUE(LoadSave_ReadWholeFile(LoadSave_FindReadable("save.dat"), &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "mine");

  for (const char* bad : {"../../x.txt", "/etc/passwd", "../outside/x.txt", ""})
    EXPECT_FALSE(LoadSave_WriteSaveFile(bad, "x", 1)) << bad;
  EXPECT_TRUE(FilesUnder(outside_).empty());
  EXPECT_EQ(FilesUnder(save_), (std::vector<std::string>{"save.dat", "sub/deep/data.txt"}));
}

// An empty prefix matches the start of every path, so a plain prefix test would accept "/tmp/x" as
// lying in the save area. An empty save root must therefore refuse all names rather than open up
// the whole disk.
TEST_F(LoadSaveRules, AnEmptySavePrefixRefusesEveryWrite) {
  LoadSaveRoots roots{"", game_.string() + "/"};
  LoadSave_OverrideRoots(&roots);
  for (const char* name : {"save.dat", "sub/x", "/tmp/x", "."}) {
    EXPECT_EQ(LoadSave_SavePath(name), "") << name;
    EXPECT_FALSE(LoadSave_WriteSaveFile(name, "x", 1)) << name;
  }
  EXPECT_TRUE(FilesUnder(game_).empty());
}

// By their text, names such as "l/x.txt" stay inside the save area and pass the path rules, so
// links have to be caught when a file or folder is opened. The links are a folder at the top, a
// folder one level down for the tree delete, and a file.
TEST_F(LoadSaveRules, LinksInTheSaveAreaLeadNowhere) {
  fs::create_directory_symlink(outside_, save_ / "l");
  fs::create_directories(save_ / "d");
  fs::create_directory_symlink(outside_, save_ / "d" / "link");
  WriteText(outside_ / "secret.txt", "secret");
  fs::create_symlink(outside_ / "secret.txt", save_ / "f.txt");

  // Through a linked folder: no write, no read, no listing, no delete.
  EXPECT_FALSE(LoadSave_WriteSaveFile("l/x.txt", "x", 1));
  EXPECT_FALSE(LoadSave_SaveFileExists("l/secret.txt"));
  std::vector<uint8_t> data;
  EXPECT_FALSE(LoadSave_ReadSaveFile("l/secret.txt", &data));
  EXPECT_FALSE(LoadSave_DeleteSaveFile("l/secret.txt"));
  std::vector<LoadSaveEntry> entries;
  EXPECT_FALSE(LoadSave_ListMatching(LoadSave_SavePath("l/*.*"), &entries));
  EXPECT_FALSE(LoadSave_CreateDirectoryTree(LoadSave_SavePath("l/new/deeper")));
  // A linked file is not read through; writing the name replaces the link, not its target.
  EXPECT_FALSE(LoadSave_SaveFileExists("f.txt"));
  EXPECT_FALSE(LoadSave_ReadSaveFile("f.txt", &data));
  EXPECT_TRUE(LoadSave_WriteSaveFile("f.txt", "new", 3));
  EXPECT_FALSE(fs::is_symlink(save_ / "f.txt"));
  // A tree delete removes the link inside it, never what it points at.
  EXPECT_TRUE(LoadSave_DeleteDirectory(LoadSave_SavePath("d")));
  EXPECT_FALSE(fs::exists(save_ / "d"));
  EXPECT_EQ(FilesUnder(outside_), (std::vector<std::string>{"secret.txt"}));
  EXPECT_EQ(ReadText(outside_ / "secret.txt"), "secret");
}

TEST_F(LoadSaveRules, AWriteFailingMidwayKeepsTheEarlierFile) {
  // The old and new contents differ in letter and in length, so a truncated, mixed or half-written
  // file cannot pass for the old one.
  const std::string before(5000, 'a');
  ASSERT_TRUE(LoadSave_WriteSaveFile("keys.ini", before.data(), before.size()));
  // The fault points are the start, one byte in, 4096 bytes in, and 9999, one byte short of the
  // full 10000, so even a nearly complete write must not replace the file.
  for (int64_t at : {0, 1, 4096, 9999}) {
    const std::string after(10000, 'b');
    Host_SetWriteFault(at);
    EXPECT_FALSE(LoadSave_WriteSaveFile("keys.ini", after.data(), after.size())) << at;
    Host_SetWriteFault(-1);
    EXPECT_EQ(ReadText(save_ / "keys.ini"), before) << at;
  }
  // No temporary file is left behind, and a healthy write goes through.
  EXPECT_EQ(FilesUnder(save_), (std::vector<std::string>{"keys.ini"}));
  ASSERT_TRUE(LoadSave_WriteSaveFile("keys.ini", "z", 1));
  EXPECT_EQ(ReadText(save_ / "keys.ini"), "z");
  // A null pointer is accepted when the length is 0.
  ASSERT_TRUE(LoadSave_WriteSaveFile("empty.txt", nullptr, 0));
  EXPECT_EQ(ReadText(save_ / "empty.txt"), "");
}

TEST_F(LoadSaveRules, SandboxSwitchAndAllowListsLetChosenPathsThrough) {
  const std::string out = outside_.string();
  const std::string a = out + "/a.txt";
  EXPECT_EQ(LoadSave_SavePath(a.c_str()), "");
  EXPECT_EQ(LoadSave_BundlePath(a.c_str()), "");

  // A folder entry holds at separator boundaries and with exact case.
  LoadSave_AddAllowedPath(kAllowWrite, out, true);
  EXPECT_TRUE(LoadSave_IsAllowedPath(kAllowWrite, a));
  // The text out + "side" starts with the allowed folder's full path, but no separator follows it,
  // so it is another folder.
  EXPECT_FALSE(LoadSave_IsAllowedPath(kAllowWrite, out + "side/b.txt"));
  EXPECT_FALSE(LoadSave_IsAllowedPath(kAllowRead, a));
  EXPECT_TRUE(LoadSave_IsAllowedDirectory(kAllowWrite, a));
  EXPECT_EQ(LoadSave_SavePath(a.c_str()), a);
  ASSERT_TRUE(LoadSave_WriteSaveFile(a.c_str(), "ok", 2));
  EXPECT_EQ(ReadText(outside_ / "a.txt"), "ok");
  // A file entry allows that path exactly.
  LoadSave_AddAllowedPath(kAllowRead, out + "/b.txt", false);
  EXPECT_TRUE(LoadSave_IsAllowedPath(kAllowRead, out + "/b.txt"));
  EXPECT_FALSE(LoadSave_IsAllowedPath(kAllowRead, out + "/B.txt"));
  EXPECT_FALSE(LoadSave_IsAllowedDirectory(kAllowRead, out + "/b.txt"));
  EXPECT_EQ(LoadSave_BundlePath((out + "/b.txt").c_str()), out + "/b.txt");
  // An allowed path inside the save area says where it was redirected.
  LoadSave_AddAllowedPath(kAllowWrite, game_.string() + "/r.txt", false);
  // The allow entry names the file in the game folder, yet the relative name still goes to the
  // save area. The entry brings the warning, not a different path.
  EXPECT_EQ(LoadSave_SavePath("r.txt"), save_.string() + "/r.txt");
  EXPECT_NE(debug_.text.find("Warning! Save location - redirected to: '" + save_.string() + "/r.txt'\n"),
            std::string::npos);

  g_GameOptions.fileSandboxOff = true;
  EXPECT_EQ(LoadSave_SavePath("/etc/passwd"), "/etc/passwd");
  EXPECT_EQ(LoadSave_BundlePath("/etc/passwd"), "/etc/passwd");
}

TEST_F(LoadSaveRules, FoldersAttributesAndListings) {
  const std::string S = save_.string();
  EXPECT_TRUE(LoadSave_CreateDirectoryTree(LoadSave_SavePath("a\\b\\c\\")));
  EXPECT_TRUE(fs::is_directory(save_ / "a" / "b" / "c"));
  EXPECT_TRUE(LoadSave_DirectoryExists(S + "/a/b"));
  EXPECT_FALSE(LoadSave_IsFile(S + "/a/b"));
  WriteText(save_ / "a" / "ro.txt", "r");
  chmod((save_ / "a" / "ro.txt").c_str(), 0444);
  WriteText(save_ / "a" / ".hidden", "h");
  WriteText(save_ / "a" / "b.txt", "b");
  WriteText(game_ / "only.txt", "g");

  // The value 16 marks a folder and the bit 2 a hidden file, here one whose name starts with a
  // dot. A missing name gives 0.
  EXPECT_EQ(LoadSave_GetFileAttributes("a"), 16);
  EXPECT_EQ(LoadSave_GetFileAttributes("a/.hidden") & 2, 2);
  EXPECT_EQ(LoadSave_GetFileAttributes("a/b.txt") & 16, 0);
  EXPECT_EQ(LoadSave_GetFileAttributes("missing.txt"), 0);

  std::vector<LoadSaveEntry> entries;
  ASSERT_TRUE(LoadSave_ListMatching(S + "/a/*.txt", &entries));
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "ro.txt"}));
  // The pattern "*.*" also matches names without a dot, such as the folder b, and names that start
  // with one. The entry list is reused, so the call must replace the earlier matches.
  ASSERT_TRUE(LoadSave_ListMatching(S + "/a/*.*", &entries));
  names.clear();
  // 18 is 16 + 2, so the folder and hidden bits remain and any other bit is masked away. In the
  // sorted result "b.txt:0" comes before "b:16" because '.' sorts before ':'.
  for (auto& e : entries) names.push_back(e.name + ":" + std::to_string(e.attributes & 18));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden:2", "b.txt:0", "b:16", "ro.txt:0"}));

  // The tree goes with its read-only file; the save area's own folder never goes.
  EXPECT_TRUE(LoadSave_DeleteDirectory(LoadSave_SavePath("a")));
  EXPECT_FALSE(fs::exists(save_ / "a"));
  EXPECT_FALSE(LoadSave_DeleteDirectory(LoadSave_SavePath(".")));
  // The text "sub/.." reduces to the save area itself, so it is refused just like ".".
  EXPECT_FALSE(LoadSave_DeleteDirectory(LoadSave_SavePath("sub/..")));
  EXPECT_TRUE(fs::is_directory(save_));

  // Rename within the save area.
  ASSERT_TRUE(LoadSave_WriteSaveFile("old.txt", "o", 1));
  // Nothing here has made the target folder n, so the rename has to create it. A result of 0 means
  // success.
  EXPECT_EQ(LoadSave_RenameFile(LoadSave_SavePath("old.txt"), LoadSave_SavePath("n/new.txt")), 0);
  EXPECT_EQ(ReadText(save_ / "n" / "new.txt"), "o");
  EXPECT_NE(LoadSave_RenameFile(LoadSave_SavePath("old.txt"), LoadSave_SavePath("x.txt")), 0);
}

TEST_F(LoadSaveRules, NamePartsAndTheTemporaryFolder) {
  EXPECT_EQ(LoadSave_GetFileName("a/b\\c.txt"), "c.txt");
  EXPECT_EQ(LoadSave_GetFileName("plain"), "plain");
  EXPECT_EQ(LoadSave_GetFileExtension("a/b.tar.gz"), ".gz");
  EXPECT_EQ(LoadSave_GetFileExtension("noext"), "");
  EXPECT_EQ(LoadSave_GetFileDrive("/a/b"), "");
  // The environment belongs to the whole process, so the old value is kept and put back for later
  // tests.
  const std::string had = Host_GetEnv("TMPDIR");
  setenv("TMPDIR", "/var/tmpx", 1);
  // The folder is worked out by this call, so it must run again after each change of TMPDIR before
  // the getter is asked.
  LoadSave_InitTempDirectory();
  EXPECT_EQ(LoadSave_GetTempDirectory(), "/var/tmpx");
  unsetenv("TMPDIR");
  LoadSave_InitTempDirectory();
  EXPECT_EQ(LoadSave_GetTempDirectory(), "/tmp");
  if (!had.empty()) setenv("TMPDIR", had.c_str(), 1);
  LoadSave_InitTempDirectory();
  EXPECT_EQ(LoadSave_GetCurrentDirectory(), game_.string());
}

}  // namespace
