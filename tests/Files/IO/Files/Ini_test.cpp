// Ini files: the parser's rules, the flush's exact text and order, the builtins and entry
// points, and what a failed or missing write does.
#include "Files/Base/IniFile.h"
#include "Host/System/Host_Files.h"
#include "tests/Files/IO/Files/FilesFixture.h"

namespace {
using namespace filestest;
using bt::Call;
using bt::RaisedBy;
using bt::V;

// "section/key=value" lines of every key, in list order (newest first).
std::string Dump(const IniFile& ini) {
  std::string out;
  for (IniSection* s = ini.Sections(); s; s = s->next.get()) {
    out += "[" + s->name + "]";
    // The angle brackets make empty values and spaces at a value's end visible in the expected
    // text.
    for (IniKey* k = s->keys.get(); k; k = k->next.get()) out += " " + k->name + "=<" + k->value + ">";
    out += ";";
  }
  return out;
}

std::string Parsed(const std::string& text) {
  IniFile ini;
  ini.ParseText(text.data(), text.size());
  return Dump(ini);
}

// The expected texts are in Dump's form, newest first: UP before DOWN in the input gives DOWN
// before UP here.
TEST(IniParse, TheParserRules) {
  struct Case {
    const char* text;
    const char* sections;
  } cases[] = {
      {"[KEYS]\nUP=87\nDOWN = 83 ; comment", "[KEYS] DOWN=<83> UP=<87>;"},
      {"; c\r\n[A]\r\nk=v\r\n# c\r\n[B]\r\nx=1\r\n", "[B] x=<1>;[A] k=<v>;"},
      {"; c\n[A]\nk=v\n# c\n[B]\nx=1\n", "[B] x=<1>;[A] k=<v>;"},
      {"[S]\nempty=\nq=\"\"\n", "[S] q=<>;"},                         // nothing after "=": no key
      {"[S]\nk=\"a b  \" rest ; x\nu=a b   \n", "[S] u=<a b> k=<a b  >;"},
      {"[S]\nk='it\"s'\n", "[S] k=<it\"s>;"},
      {"[S]\nk=\"open\nn=1\n", "[S] n=<1> k=<open>;"},                // an unclosed quote ends at the line
      {"k=1\n[S]\nj=2", "[S] j=<2>;"},                                // keys before any header are ignored
      {"k=1\nj=2\n", ""},                                              // no header: no sections
      {"\xEF\xBB\xBF[S]\nk=1", "[S] k=<1>;"},
      {"[S]\nk=a=b\n", "[S] k=<a=b>;"},
      {"[S]\nk=1\n[T", "[S] k=<1>;"},                                 // a header without "]" ends the parse
      {"[S]\nk=1\n[S]\nk=2\n", "[S] k=<2>;[S] k=<1>;"},               // duplicates stay apart
      {"[S]\nname ;#=v\n", "[S] name=<v>;"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.sections) << c.text;
}

// Since lists are newest first, a search from the front meets the file's last entry first: k is 1,
// 2 and then 3 over two S sections, and Find gives 3.
TEST(IniParse, LookupsTakeTheLastOccurrenceInTheFile) {
  IniFile ini;
  const std::string text = "[S]\nk=1\nk=2\n[S]\nk=3\n";
  ini.ParseText(text.data(), text.size());
  ASSERT_NE(ini.Find("S", "k"), nullptr);
  EXPECT_EQ(ini.Find("S", "k")->value, "3");
  EXPECT_EQ(ini.Find("s", "k"), nullptr);   // names are exact
  EXPECT_FALSE(ini.DeleteKey("S", "missing"));
  // A delete that finds nothing is not a change, so it gives a later flush no reason to write.
  EXPECT_FALSE(ini.Changed());
  EXPECT_TRUE(ini.DeleteKey("S", "k"));
  EXPECT_TRUE(ini.Changed());
}

using IniFiles = FileBuiltinsTest;

// Parsing puts each new key at the front and the flush writes from the front, so every write and
// reload turns the order round: UP, DOWN in the file becomes DOWN, UP.
TEST_F(IniFiles, AWriteAndCloseGivesTheExactTextNewestFirst) {
  WriteText(game_ / "keys.ini", "[KEYS]\nUP=87\nDOWN = 83 ; c");
  Call("ini_open", {"keys.ini"});
  EXPECT_EQ(Call("ini_read_real", {"KEYS", "DOWN", 0}).Real(), 83);
  // UP already is 87, yet the file below appears in the save folder: writing an equal value counts
  // as a change.
  Call("ini_write_string", {"KEYS", "UP", "87"});
  EXPECT_EQ(Call("ini_close").Text(), "[KEYS]\r\nDOWN=\"83\"\r\nUP=\"87\"\r\n");
  EXPECT_EQ(ReadText(save_ / "keys.ini"), "[KEYS]\r\nDOWN=\"83\"\r\nUP=\"87\"\r\n");
  // The game folder's file is only read; the changed text goes to the save folder.
  EXPECT_EQ(ReadText(game_ / "keys.ini"), "[KEYS]\nUP=87\nDOWN = 83 ; c");
  // Two more cycles: the order flips back, then again.
  Call("ini_open", {"keys.ini"});
  // This open reads the saved copy, where DOWN comes first, so UP is now in front. A real is
  // stored with six decimals.
  Call("ini_write_real", {"KEYS", "UP", 1});
  EXPECT_EQ(Call("ini_close").Text(), "[KEYS]\r\nUP=\"1.000000\"\r\nDOWN=\"83\"\r\n");
  Call("ini_open", {"keys.ini"});
  // UP leads in the file by now, so DOWN is in front again, and the new section goes before KEYS.
  Call("ini_write_string", {"NEW", "a", "b"});
  EXPECT_EQ(Call("ini_close").Text(), "[NEW]\r\na=\"b\"\r\n[KEYS]\r\nDOWN=\"83\"\r\nUP=\"1.000000\"\r\n");
}

TEST_F(IniFiles, ReadsWritesAndDefaults) {
  Call("ini_open", {"cfg.ini"});
  Call("ini_write_real", {"S", "one", 1});
  // With six decimals 1e300 has 301 digits before the point, far more than a small fixed buffer
  // would hold.
  Call("ini_write_real", {"S", "big", 1e300});
  EXPECT_EQ(Call("ini_read_string", {"S", "one", ""}).Text(), "1.000000");
  EXPECT_EQ(Call("ini_read_real", {"S", "one", 0}).Real(), 1);
  EXPECT_EQ(Call("ini_read_real", {"S", "big", 0}).Real(), 1e300);   // written whole, not cut
  EXPECT_EQ(Call("ini_read_string", {"S", "none", 2}).Text(), "2");
  // A numeric default comes back as text: 2 gives "2", but 1.5 gives "1.50", with two decimals.
  EXPECT_EQ(Call("ini_read_string", {"S", "none", 1.5}).Text(), "1.50");
  EXPECT_EQ(Call("ini_read_real", {"S", "none", 7}).Real(), 7);
  Call("ini_write_string", {"S", "word", "abc"});
  // The default is for missing keys only. This key exists, and its text is no number, so the
  // result is 0 and not 7.
  EXPECT_EQ(Call("ini_read_real", {"S", "word", 7}).Real(), 0);
  EXPECT_EQ(Call("ini_key_exists", {"S", "one"}).Real(), 1);
  EXPECT_EQ(Call("ini_key_exists", {"S", "two"}).Real(), 0);
  EXPECT_EQ(Call("ini_section_exists", {"S"}).Real(), 1);
  Call("ini_key_delete", {"S", "one"});
  EXPECT_EQ(Call("ini_key_exists", {"S", "one"}).Real(), 0);
  Call("ini_section_delete", {"S"});
  EXPECT_EQ(Call("ini_section_exists", {"S"}).Real(), 0);
  // An empty name leaves the open ini as it is.
  Call("ini_write_string", {"T", "k", "v"});
  Call("ini_open", {""});
  EXPECT_EQ(Call("ini_read_string", {"T", "k", ""}).Text(), "v");
  Call("ini_close");
  // A second close finds no open ini; it gives an empty text and does not raise, unlike reads and
  // writes.
  EXPECT_EQ(Call("ini_close").Text(), "");
}

TEST_F(IniFiles, ValuesWithQuotesAndLineEndsAreSafe) {
  Call("ini_open", {"q.ini"});
  // A quote inside a value is allowed and has to come back whole from the file.
  Call("ini_write_string", {"S", "k", "a\"b"});
  // Stored as it is, this value would put an [EVIL] header into the file. The write raises and
  // keeps nothing, and section and key names are held to the same rule.
  EXPECT_EQ(RaisedBy("ini_write_string", {"S", "inject", "x\r\n[EVIL]\r\nk=1"}), "ini_write_string: line end in value");
  EXPECT_EQ(RaisedBy("ini_write_string", {"S\n[EVIL]", "k", "v"}), "ini_write_string: line end in name");
  EXPECT_EQ(RaisedBy("ini_write_real", {"S", "k\nx=1", 1}), "ini_write_real: line end in name");
  Call("ini_close");
  // Opened again so that the checks see what the file holds, not what was in memory.
  Call("ini_open", {"q.ini"});
  EXPECT_EQ(Call("ini_read_string", {"S", "k", ""}).Text(), "a\"b");
  EXPECT_EQ(Call("ini_key_exists", {"S", "inject"}).Real(), 0);
  EXPECT_EQ(Call("ini_section_exists", {"EVIL"}).Real(), 0);
}

TEST_F(IniFiles, NoOpenIniRaises) {
  // The message follows the kind of call: reads and existence checks say "read from", writes say
  // "write to" and deletes say "change".
  struct Case {
    const char* builtin;
    std::vector<V> args;
    const char* message;
  } cases[] = {
      {"ini_read_string", {"S", "k", ""}, "Trying to read from undefined INI file"},
      {"ini_read_real", {"S", "k", 0}, "Trying to read from undefined INI file"},
      {"ini_key_exists", {"S", "k"}, "Trying to read from undefined INI file"},
      {"ini_section_exists", {"S"}, "Trying to read from undefined INI file"},
      {"ini_write_string", {"S", "k", "v"}, "Trying to write to undefined INI file"},
      {"ini_write_real", {"S", "k", 1}, "Trying to write to undefined INI file"},
      {"ini_key_delete", {"S", "k"}, "Trying to change undefined INI file"},
      {"ini_section_delete", {"S"}, "Trying to change undefined INI file"},
  };
  for (Case& c : cases) EXPECT_EQ(RaisedBy(c.builtin, c.args), c.message) << c.builtin;
  // The direct entry points have to raise as well, not only the builtins.
  EXPECT_THROW(Ini_ReadReal("S", "k", 0), bt::Raised);
  EXPECT_THROW(Ini_WriteReal("S", "k", 0), bt::Raised);
}

TEST_F(IniFiles, FlushWritesOnlyChangesAndKeepsThemWhenTheWriteFails) {
  WriteText(save_ / "f.ini", "[S]\nk=1\n");
  Call("ini_open", {"f.ini"});
  // The returned text is in the flush's form, with quotes and CRLF, even when the file itself is
  // left alone.
  EXPECT_EQ(Call("ini_close").Text(), "[S]\r\nk=\"1\"\r\n");
  EXPECT_EQ(ReadText(save_ / "f.ini"), "[S]\nk=1\n");   // nothing changed: not rewritten

  // SYSTEM_COMMAND flushes at once and stores nothing.
  Ini_Open("f.ini");
  Ini_WriteReal("S", "k", 2);
  Call("ini_write_string", {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
  EXPECT_EQ(ReadText(save_ / "f.ini"), "[S]\r\nk=\"2.000000\"\r\n");
  EXPECT_EQ(Call("ini_section_exists", {"SYSTEM_COMMAND"}).Real(), 0);
  // The file is replaced behind the open ini's back, so a needless second write at the close would
  // show.
  WriteText(save_ / "f.ini", "marker");
  Call("ini_close");
  EXPECT_EQ(ReadText(save_ / "f.ini"), "marker");   // already flushed: not written again

  // A full disk at the close: the file stays as it was and the change stays pending.
  Ini_Open("f.ini");
  Ini_WriteReal("S", "k", 3);
  Host_SetWriteFault(2);
  // Starts as true, so the false below can only come from Flush.
  bool written = true;
  Ini_Current()->Flush(&written);
  // Taken off right after the flush: File_CloseAll below needs working writes to save the pending
  // 3.
  Host_SetWriteFault(-1);
  EXPECT_FALSE(written);
  EXPECT_TRUE(Ini_Current()->Changed());
  EXPECT_EQ(ReadText(save_ / "f.ini"), "marker");
  // Shutdown flushes what is still open.
  File_CloseAll();
  EXPECT_EQ(Ini_Current(), nullptr);
  EXPECT_EQ(ReadText(save_ / "f.ini"), "[S]\r\nk=\"3.000000\"\r\n");
}

TEST_F(IniFiles, OpenFromStringIsNeverWritten) {
  EXPECT_TRUE(Ini_OpenFromString("[A]\nb=c\n"));
  // "c" is not a number, so the result is 0 and not the default 5.
  EXPECT_EQ(Ini_ReadReal("A", "b", 5), 0);
  Call("ini_write_string", {"A", "b", "d"});
  // The close still returns the changed text, although no file appears in the save folder.
  EXPECT_EQ(Call("ini_close").Text(), "[A]\r\nb=\"d\"\r\n");
  EXPECT_TRUE(FilesUnder(save_).empty());
}

}  // namespace
