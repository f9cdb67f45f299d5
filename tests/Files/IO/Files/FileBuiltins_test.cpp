// The file, folder, binary and text file builtins over the save area and the game's folder.
#include "Files/IO/LoadSaveFile.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

#include <atomic>
#include <chrono>
#include <thread>
#include "Host/System/Host_Files.h"
#include "Files/Run/Run_CommandLine.h"
#include "tests/Files/IO/Files/FilesFixture.h"
#include "tests/support/NumberedName.h"

namespace {
using namespace filestest;
using bt::Call;
using bt::RaisedBy;
using bt::V;
namespace fs = std::filesystem;

using FileBuiltins = FileBuiltinsTest;

// Tries to leave the save area by parent steps, by an absolute path and through a link, and then
// checks the disk as well as the return values.
TEST_F(FileBuiltins, ScriptsCannotWriteOutsideTheSaveArea) {
  // The link lies inside the save area but leads out of it, so a check of the name alone would not
  // notice it.
  fs::create_directory_symlink(outside_, save_ / "l");
  for (const char* bad : {"../../x.txt", "/etc/passwd", "l/x.txt", "l/sub/x.txt"}) {
    debug_.text.clear();
    EXPECT_EQ(Call("file_text_open_write", {bad}).Real(), -1) << bad;
    EXPECT_EQ(Call("file_bin_open", {bad, 1}).Real(), -1) << bad;
    EXPECT_EQ(Call("file_text_open_append", {bad}).Real(), -1) << bad;
    // Names with parent steps or a leading slash are refused with a message. The two that go
    // through the link look harmless as text and fail without that message. The console text is
    // cleared on each pass so that it speaks for one name only.
    const bool refusedByName = bad[0] != 'l';
    EXPECT_EQ(debug_.text.find("Error! not allowing file operation with filename") != std::string::npos, refusedByName)
        << bad;
  }
  EXPECT_EQ(Call("file_copy", {"x", "/etc/passwd"}).Real(), -1);
  EXPECT_EQ(Call("directory_create", {"../../made"}).Real(), 0);
  EXPECT_FALSE(fs::exists(base_.parent_path() / "made"));
  EXPECT_TRUE(FilesUnder(outside_).empty());
  // The listing holds files and links and does not descend into the link, so only the link itself
  // may remain.
  EXPECT_EQ(FilesUnder(save_), (std::vector<std::string>{"l"}));
}

TEST_F(FileBuiltins, BinaryFiles) {
  WriteText(game_ / "ten.bin", "0123456789");
  const double id = Call("file_bin_open", {"ten.bin", 0}).Real();
  ASSERT_GE(id, 1);
  Call("file_bin_seek", {id, 4});
  EXPECT_EQ(Call("file_bin_size", {id}).Real(), 10);
  EXPECT_EQ(Call("file_bin_position", {id}).Real(), 4);
  EXPECT_EQ(Call("file_bin_read_byte", {id}).Real(), '4');
  Call("file_bin_write_byte", {id, 65});   // a read-only slot ignores it
  // Position 10 equals the size, so there is no byte left to read and the read raises an error
  // instead of returning a value.
  Call("file_bin_seek", {id, 10});
  EXPECT_EQ(RaisedBy("file_bin_read_byte", {id}), "Error reading byte.");
  Call("file_bin_close", {id});
  EXPECT_FALSE(fs::exists(save_ / "ten.bin"));

  // Mode 2 of a shipped file: the loaded bytes are kept, the changes written to the save area.
  const double rw = Call("file_bin_open", {"ten.bin", 2}).Real();
  Call("file_bin_write_byte", {rw, 300});   // low 8 bits: 44
  Call("file_bin_write_byte", {rw, 'B'});
  Call("file_bin_close", {rw});
  // Mode 2 starts writing at position 0: 300 keeps its low byte 44, a comma, and B follows at
  // position 1. The other eight bytes come from the shipped file, which itself stays unchanged.
  EXPECT_EQ(ReadText(save_ / "ten.bin"), ",B23456789");
  EXPECT_EQ(ReadText(game_ / "ten.bin"), "0123456789");

  const double w = Call("file_bin_open", {"sub/new.bin", 1}).Real();
  EXPECT_EQ(RaisedBy("file_bin_read_byte", {w}), "Error reading byte.");
  Call("file_bin_write_byte", {w, 1});
  // Rewriting empties the file and returns to its start, so the byte 1 is gone and only the byte 2
  // reaches the disk.
  Call("file_bin_rewrite", {w});
  Call("file_bin_write_byte", {w, 2});
  Call("file_bin_close", {w});
  EXPECT_EQ(ReadText(save_ / "sub" / "new.bin"), std::string(1, '\x02'));

  EXPECT_EQ(Call("file_bin_open", {"missing.bin", 0}).Real(), -1);
  EXPECT_NE(debug_.text.find("Error opening binary file missing.bin\n"), std::string::npos);
  const double e = Call("file_bin_open", {"empty.bin", 1}).Real();
  Call("file_bin_close", {e});
  EXPECT_EQ(ReadText(save_ / "empty.bin"), "");
  // The slot was freed by the first close, so its id is no longer valid.
  EXPECT_EQ(RaisedBy("file_bin_close", {e}), "Trying to close unopened file.");
  // Ids start at 1 and end at 31, so 0 and 40 lie outside the range on either side.
  EXPECT_EQ(RaisedBy("file_bin_position", {0}), "File is not opened.");
  EXPECT_EQ(RaisedBy("file_bin_rewrite", {40}), "Trying to rewrite unopened file.");
}

// Fills the slots of one kind in order, giving ids 1 to 31. The next open raises an error, unlike
// a file that can't be opened, which gives -1.
TEST_F(FileBuiltins, ThirtyOneFilesOfEachKind) {
  for (const char* open : {"file_bin_open", "file_text_open_write"}) {
    std::vector<double> ids;
    for (int i = 0; i < 31; ++i) {
      std::vector<V> args{V(NumberedName("f", i))};
      // The binary open takes a mode as its second argument, the text open only a name.
      if (std::string(open) == "file_bin_open") args.push_back(V(1));
      ids.push_back(Call(open, args).Real());
      EXPECT_EQ(ids.back(), i + 1) << open;
    }
    std::vector<V> args{V("more")};
    if (std::string(open) == "file_bin_open") args.push_back(V(1));
    EXPECT_EQ(RaisedBy(open, args), "Cannot open another file (maximum exceeded).") << open;
    // Frees the slots, so the next kind starts again at id 1 and the next test finds none taken.
    File_CloseAll();
  }
}

TEST_F(FileBuiltins, TextFilesReadLineByLine) {
  // Reading a string stops in front of the line break and leaves it there, so eoln is then true.
  // Only readln takes the break, returns it and moves on to "def". At the end of the text it
  // returns an empty string and raises nothing.
  const double id = Call("file_text_open_from_string", {"abc\r\ndef"}).Real();
  EXPECT_EQ(Call("file_text_read_string", {id}).Text(), "abc");
  EXPECT_EQ(Call("file_text_eoln", {id}).Real(), 1);
  EXPECT_EQ(Call("file_text_readln", {id}).Text(), "\r\n");
  EXPECT_EQ(Call("file_text_read_string", {id}).Text(), "def");
  EXPECT_EQ(Call("file_text_eof", {id}).Real(), 1);
  EXPECT_EQ(Call("file_text_readln", {id}).Text(), "");
  EXPECT_EQ(RaisedBy("file_text_write_string", {id, "x"}), "File not opened for writing.");
  Call("file_text_close", {id});
  EXPECT_EQ(RaisedBy("file_text_read_string", {id}), "File is not opened for reading.");
  Call("file_text_close", {5});   // not open: nothing
  // Numbers outside 1 to 31 raise an error, whereas 5 above is a possible slot that is merely not
  // open and is ignored.
  EXPECT_EQ(RaisedBy("file_text_close", {0}), "Trying to close text file that has not been opened.");
  EXPECT_EQ(RaisedBy("file_text_close", {32}), "Trying to close text file that has not been opened.");
  // A number in place of the text is logged and gives -1; it is not raised as an error.
  EXPECT_EQ(Call("file_text_open_from_string", {5}).Real(), -1);
  EXPECT_NE(debug_.text.find("ERROR!!! :: wrong type for filename\n"), std::string::npos);

  // The byte order mark and the leading spaces are skipped before the number. Reading stops at the
  // comma, which stays for the next read.
  WriteText(game_ / "bom.txt", "\xEF\xBB\xBF  12.5,x");
  const double b = Call("file_text_open_read", {"bom.txt"}).Real();
  EXPECT_EQ(Call("file_text_read_real", {b}).Real(), 12.5);
  EXPECT_EQ(Call("file_text_read_string", {b}).Text(), ",x");
  EXPECT_EQ(Call("file_text_open_read", {"none.txt"}).Real(), -1);
  EXPECT_NE(debug_.text.find("ERROR!!! :: Failed to open file: none.txt\n"), std::string::npos);
}

TEST_F(FileBuiltins, TextFilesWriteAndAppend) {
  // The backslash counts as a folder separator, so the file ends up as t.txt in a folder "out"
  // that is made for it.
  const double w = Call("file_text_open_write", {"out\\t.txt"}).Real();
  // A lone line feed is written as a carriage return and line feed, while a pair that is already
  // complete is not doubled.
  Call("file_text_write_string", {w, "a\nb\r\nc"});
  Call("file_text_writeln", {w});
  Call("file_text_write_real", {w, 2.5});
  EXPECT_EQ(RaisedBy("file_text_read_string", {w}), "File is not opened for reading.");
  EXPECT_FALSE(fs::exists(save_ / "out" / "t.txt"));   // nothing before the close
  Call("file_text_close", {w});
  // The last line break comes from writeln, and the space after 2.5 is added by write_real.
  EXPECT_EQ(ReadText(save_ / "out" / "t.txt"), "a\r\nb\r\nc\r\n2.5 ");

  WriteText(game_ / "log.txt", "shipped\r\n");
  // Appending to a shipped file starts from its contents but writes the result to the save area,
  // so the game's own copy keeps only its first line.
  const double a = Call("file_text_open_append", {"log.txt"}).Real();
  Call("file_text_write_string", {a, "more"});
  // Still open at shutdown: written all the same.
  File_CloseAll();
  EXPECT_EQ(ReadText(save_ / "log.txt"), "shipped\r\nmore");
  EXPECT_EQ(ReadText(game_ / "log.txt"), "shipped\r\n");
}

TEST_F(FileBuiltins, HandlesFollowTheirModes) {
  WriteText(save_ / "ten", "0123456789");
  LoadSaveFile* f = LoadSave_FOpen("ten", "a+");
  ASSERT_NE(f, nullptr);
  // Append mode starts at the end of the existing ten bytes.
  EXPECT_EQ(LoadSave_FTell(f), 10);
  LoadSave_FWrite("AB", 1, 2, f);
  EXPECT_TRUE(LoadSave_FClose(f));
  EXPECT_EQ(ReadText(save_ / "ten"), "0123456789AB");
  EXPECT_EQ(LoadSave_FOpen("missing", "rb"), nullptr);
  f = LoadSave_FOpen("ten", "rb");
  // The seek returns the new position; origin 2 counts from the end and origin 1 from the current
  // position.
  EXPECT_EQ(LoadSave_FSeek(f, 0, 2), 12);
  EXPECT_TRUE(LoadSave_FEof(f));
  EXPECT_EQ(LoadSave_FGetC(f), 0xFF);
  EXPECT_EQ(LoadSave_FGetC(f), 0xFF);
  // Each of the two reads past the end still moved the position by one, from 12 to 14, and 14 - 5
  // is 9.
  EXPECT_EQ(LoadSave_FSeek(f, -5, 1), 9);
  // 9 - 50 would be negative, so the position stops at 0.
  EXPECT_EQ(LoadSave_FSeek(f, -50, 1), 0);
  EXPECT_EQ(LoadSave_FSeek(f, 3, 7), 0);
  EXPECT_TRUE(LoadSave_FClose(f));
  f = LoadSave_FOpen("t", "wb");
  // The lone line feed grows to two bytes and the complete pair stays as it is: 1 + 2 + 1 + 2 = 6.
  // The count returned is that of the bytes written, not of the text passed in.
  EXPECT_EQ(LoadSave_FPutText(f, "a\nb\r\n"), 6);
  EXPECT_EQ(LoadSave_FPutText(f, "\n"), 2);
  // A full disk at the close is reported and the earlier file survives.
  WriteText(save_ / "t", "old");
  // The text is held in memory until the close, so that is where the fault strikes. It is switched
  // off right after, or later writes would meet it too.
  Host_SetWriteFault(1);
  EXPECT_FALSE(LoadSave_FClose(f));
  Host_SetWriteFault(-1);
  EXPECT_EQ(ReadText(save_ / "t"), "old");
}

TEST_F(FileBuiltins, ExistenceDeleteRenameAndCopy) {
  WriteText(game_ / "shipped.txt", "s");
  EXPECT_EQ(Call("file_exists", {"shipped.txt"}).Real(), 1);
  // The file exists only in the game's folder, which scripts can read but not change, so nothing
  // is deleted and the result is 0.
  EXPECT_EQ(Call("file_delete", {"shipped.txt"}).Real(), 0);
  EXPECT_TRUE(fs::exists(game_ / "shipped.txt"));
  // Copying reports success as 0 and failure as -1, while deleting and renaming report success as
  // 1.
  EXPECT_EQ(Call("file_copy", {"shipped.txt", "copy.txt"}).Real(), 0);
  EXPECT_EQ(ReadText(save_ / "copy.txt"), "s");
  EXPECT_EQ(Call("file_copy", {"copy.txt", "copy.txt"}).Real(), 0);   // onto itself: unchanged
  EXPECT_EQ(ReadText(save_ / "copy.txt"), "s");
  EXPECT_EQ(Call("file_copy", {"none.txt", "x.txt"}).Real(), -1);
  EXPECT_NE(debug_.text.find("Unable to open source file none.txt\n"), std::string::npos);
  // The target folder "d" does not exist yet and is made by the rename.
  EXPECT_EQ(Call("file_rename", {"copy.txt", "d/renamed.txt"}).Real(), 1);
  EXPECT_EQ(ReadText(save_ / "d" / "renamed.txt"), "s");
  // Renaming a file that only the game's folder holds gives undefined, not 0.
  EXPECT_EQ(Call("file_rename", {"shipped.txt", "y.txt"}).Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("file_delete", {"d/renamed.txt"}).Real(), 1);
  EXPECT_EQ(Call("file_exists", {"d/renamed.txt"}).Real(), 0);
  EXPECT_EQ(Call("directory_exists", {"d"}).Real(), 1);
  Call("directory_destroy", {"d"});
  EXPECT_EQ(Call("directory_exists", {"d"}).Real(), 0);
  // The root of the save area cannot be destroyed through its own name.
  Call("directory_destroy", {"."});
  EXPECT_TRUE(fs::is_directory(save_));
  EXPECT_EQ(Call("directory_create", {"a/b"}).Real(), 1);
  EXPECT_TRUE(fs::is_directory(save_ / "a" / "b"));
}

TEST_F(FileBuiltins, FindingFiles) {
  WriteText(save_ / "same.txt", "1");
  WriteText(game_ / "same.txt", "1");
  WriteText(game_ / "bundle.txt", "1");
  WriteText(save_ / "a.txt", "1");
  WriteText(save_ / ".h.txt", "1");
  fs::create_directories(save_ / "dir.txt");
  // An empty name marks the end of the search, so the helper gathers names until one comes back.
  auto all = [&](double attributes) {
    std::vector<std::string> names;
    for (std::string n = Call("file_find_first", {"*.txt", attributes}).Text(); !n.empty();
         n = Call("file_find_next").Text())
      names.push_back(n);
    return names;
  };
  // Names from the save area come first, in order, followed by those only the game's folder has;
  // same.txt exists in both and is listed once. With attributes 0 the hidden file is included but
  // the folder is not.
  EXPECT_EQ(all(0), (std::vector<std::string>{".h.txt", "a.txt", "same.txt", "bundle.txt"}));
  // The value 16 adds folders to the plain files, while 2 narrows the list to hidden ones.
  EXPECT_EQ(all(16), (std::vector<std::string>{".h.txt", "a.txt", "dir.txt", "same.txt", "bundle.txt"}));
  EXPECT_EQ(all(2), (std::vector<std::string>{".h.txt"}));
  EXPECT_EQ(Call("file_find_next").Text(), "");
  Call("file_find_close");
  EXPECT_EQ(Call("file_find_next").Text(), "");
  EXPECT_EQ(Call("file_find_first", {"*.none", 0}).Text(), "");
  // The result is the requested bit itself, 16 for a folder, and 0 when the bit is not set.
  EXPECT_EQ(Call("file_attributes", {"dir.txt", 16}).Real(), 16);
  EXPECT_EQ(Call("file_attributes", {"dir.txt", 1}).Real(), 0);
}

TEST_F(FileBuiltins, NamePartsParametersAndEnvironment) {
  struct Case {
    const char *name, *ext, *changed;
  } cases[] = {{"a.old", ".txt", "a.txt"}, {"a.old", "txt", "atxt"}, {"a", "txt", "a.txt"}, {"a", "", "a"}, {"a", ".x", "a.x"}};
  // The old extension goes together with its dot and the new one is added as given, so "a.old"
  // with "txt" becomes "atxt". Only a name that had no extension gets a dot put in, and an empty
  // extension adds nothing.
  for (const Case& c : cases) EXPECT_EQ(Call("filename_change_ext", {c.name, c.ext}).Text(), c.changed) << c.name << c.ext;
  EXPECT_EQ(Call("filename_name", {"dir\\x.txt"}).Text(), "x.txt");
  EXPECT_EQ(Call("filename_ext", {"dir/x.tar.gz"}).Text(), ".gz");
  EXPECT_EQ(Call("filename_path", {"dir\\x.txt"}).Text(), "dir\\");
  EXPECT_EQ(Call("filename_dir", {"dir/x.txt"}).Text(), "dir");
  WriteText(save_ / "x.txt", "1");
  // A bare name has no folder part, so the folder where the file is found is returned; a name
  // found nowhere gives an empty string.
  EXPECT_EQ(Call("filename_path", {"x.txt"}).Text(), save_.string() + "/");
  EXPECT_EQ(Call("filename_dir", {"x.txt"}).Text(), save_.string());
  EXPECT_EQ(Call("filename_path", {"nowhere.txt"}).Text(), "");
  EXPECT_EQ(Call("filename_drive", {"/a/b"}).Text(), "");

  // The program name counts as a parameter, so the count is 3 and the valid indexes are 0 to 2;
  // others give an empty string.
  g_Parameters = {"runner", "-game", "data.win"};
  EXPECT_EQ(Call("parameter_count").Real(), 3);
  EXPECT_EQ(Call("parameter_string", {2}).Text(), "data.win");
  EXPECT_EQ(Call("parameter_string", {-1}).Text(), "");
  EXPECT_EQ(Call("parameter_string", {3}).Text(), "");
  setenv("KV_FILES_TEST_VAR", "value", 1);
  EXPECT_EQ(Call("environment_get_variable", {"KV_FILES_TEST_VAR"}).Text(), "value");
  unsetenv("KV_FILES_TEST_VAR");
  EXPECT_EQ(Call("environment_get_variable", {"KV_FILES_TEST_VAR"}).Text(), "");
  EXPECT_EQ(RaisedBy("load_csv", {3}), "load_csv - parameter should be a filename");
}

TEST_F(FileBuiltins, LoadCsvFillsAGridFromTheSaveArea) {
  WriteText(save_ / "t.csv", "a,b\n1,2\n");
  const double grid = Call("load_csv", {"t.csv"}).Real();
  ASSERT_GE(grid, 0);
  EXPECT_EQ(Call("ds_grid_width", {grid}).Real(), 2);
  // Column 1, row 1 is the last field of the second line. Cells hold text, even where the field
  // looks like a number.
  EXPECT_EQ(Call("ds_grid_get", {grid, 1, 1}).Text(), "2");
  Call("ds_grid_destroy", {grid});
  EXPECT_EQ(Call("load_csv", {"none.csv"}).Real(), -1);
}

}  // namespace

namespace {
using namespace filestest;

// Written by the callback on a worker and read by the test thread. The other fields are plain, so
// they may be read only after a change in calls has been seen.
struct AsyncRead {
  std::atomic<int> calls{0};
  std::string text;
  int32_t size = -2;
  uint64_t user = 0;
  bool null = false;
};
AsyncRead s_read;

// The callback receives ownership of the block and has to free it; a null block reports a failed
// read.
void OnRead(uint8_t* block, int32_t size, uint64_t user) {
  s_read.null = block == nullptr;
  if (block) {
    s_read.text.assign(reinterpret_cast<char*>(block), size_t(size));
    // The block has one zero byte beyond its size, so reading at that index is valid.
    EXPECT_EQ(block[size], 0);
    MemoryManager::Free(block);
  }
  s_read.size = size;
  s_read.user = user;
  // Must stay the last step: the atomic increment is what makes the fields written before it
  // visible to the waiting thread.
  s_read.calls.fetch_add(1);
}

TEST_F(FileBuiltins, BundleFilesReadOnAJobWorker) {
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync("x", OnRead, 1));   // no workers yet
  JobManager jobs;
  jobs.Init(2);
  jobs.StartWorkers();
  JobManager* saved = g_pJobManager;
  // The read looks for its workers through this global, so the test's own manager is installed for
  // its duration.
  g_pJobManager = &jobs;
  WriteText(game_ / "shipped.bin", "abc");
  ASSERT_TRUE(LoadSave_ReadBundleFileAsync("shipped.bin", OnRead, 77));
  // Waits at least 2 seconds, 1000 steps of 2 ms, before giving up, so a lost callback fails the
  // checks instead of hanging the run.
  for (int i = 0; i < 1000 && s_read.calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(s_read.text, "abc");
  EXPECT_EQ(s_read.size, 3);
  EXPECT_EQ(s_read.user, 77u);
  ASSERT_TRUE(LoadSave_ReadBundleFileAsync("missing.bin", OnRead, 5));
  // The counter stands at 1 after the first read, so this waits for the second callback: a missing
  // file is accepted and its failure reported later.
  for (int i = 0; i < 1000 && s_read.calls.load() == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(s_read.null);
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync(nullptr, OnRead, 1));
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync("x", nullptr, 1));
  // The workers are stopped before the global is put back and before jobs, a local object, is
  // destroyed.
  jobs.StopWorkers();
  g_pJobManager = saved;
}

}  // namespace
