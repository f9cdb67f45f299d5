// Native library calls over a library the test build makes: every call shape, argument
// marshalling, definition rules and messages, freeing and defining again, loads refused
// outside the game's folder, explanations of files that are not libraries, and the
// pre-graphics call of the options file.
#include "tests/Files/Extension/ExtensionTestSupport.h"

#include <array>
#include <cstring>
#include <fstream>

#include "Files/Option/Option.h"
#include "tests/support/NumberedName.h"

namespace {

using exttest::Call;
using exttest::RaisedBy;
using exttest::NativeTest;
using Value = bt::V;

// The log the library keeps of its last call, as a text.

TEST_F(NativeTest, EveryShapeGetsItsValuesInTheDeclaredPositions) {
  struct Shape {
    std::string name;
    int count;
    // Bit i is set when argument i is a text, counting from the first argument as bit 0.
    unsigned textMask;
    bool textResult;
  };
  std::vector<Shape> shapes;
  // Up to four arguments may mix kinds, so each of the 2^n masks is listed with both result kinds:
  // (1 + 2 + 4 + 8 + 16) * 2 = 62 shapes.
  for (int n = 0; n <= 4; ++n)
    for (unsigned mask = 0; mask < (1u << n); ++mask)
      for (bool text : {false, true}) {
        std::string pattern;
        // The lowest bit is written first, so the letters follow argument order. With n = 2 and
        // mask = 2 the pattern is "rs", and the real-result export is "t2_rs_r". With n = 0 the
        // pattern is empty and the name has two underscores in a row, "t0__r".
        for (int i = 0; i < n; ++i) pattern += (mask >> i) & 1 ? 's' : 'r';
        shapes.push_back({NumberedName("t", n) + "_" + pattern + (text ? "_s" : "_r"), n, mask, text});
      }
  // Above four arguments a definition may not contain texts, so each count from 5 to 16 has just
  // its two result kinds: 12 * 2 = 24 shapes.
  for (int n = 5; n <= 16; ++n)
    for (bool text : {false, true}) shapes.push_back({NumberedName("r", n) + (text ? "_s" : "_r"), n, 0, text});
  ASSERT_EQ(shapes.size(), 62u + 24u);
  for (const Shape& s : shapes) {
    std::vector<int> types;
    std::vector<Value> args;
    // Rebuilds the line the library logs for the call: the export's name, then each argument, with
    // texts in brackets. For "t2_rs_r" this gives "t2_rs_r 1.5 [s1]".
    std::string expected = s.name;
    for (int i = 0; i < s.count; ++i) {
      const bool text = (s.textMask >> i) & 1;
      types.push_back(text ? 1 : 0);
      char buf[32];
      if (text) {
        args.emplace_back(NumberedName("s", i));
        expected.append(" [s").append(std::to_string(i)).append("]");
      } else {
        // Each position gets a different value with a fraction, so swapped arguments or a cut to
        // integers would change the log.
        args.emplace_back(i + 1.5);
        std::snprintf(buf, sizeof buf, " %g", i + 1.5);
        expected += buf;
      }
    }
    Value r = CallNative(s.name.c_str(), s.textResult ? 1 : 0, types, args);
    if (s.textResult) {
      EXPECT_EQ(r.Text(), expected) << s.name;
    } else {
      // A text export returns the log line itself, while a real one returns its length, 16 for
      // "t2_rs_r 1.5 [s1]". A length alone would not reveal swapped arguments, so the log is also
      // read back.
      EXPECT_EQ(r.Real(), static_cast<double>(expected.size())) << s.name;
      EXPECT_EQ(LastLog(), expected) << s.name;
    }
  }
  EXPECT_EQ(CallNative("kv_test_add", 0, {0, 0}, {2.25, 4}).Real(), 6.25);
  // The numbers are added and the texts joined, 1 + 2 and "a" + "b", so interleaved kinds must
  // each arrive in order.
  EXPECT_EQ(CallNative("kv_test_join", 1, {0, 1, 0, 1}, {1, "a", 2, "b"}).Text(), "3ab");
  EXPECT_EQ(CallNative("kv_test_null_text", 1, {}, {}).Text(), "");
}

TEST_F(NativeTest, ValuesOfTheOtherKindPassNullOrZeroAndWrongCountsCallNothing) {
  // Both arguments are of the wrong kind: the text "x" arrives as 0 in the real position, and the
  // number 5 arrives as a null text.
  CallNative("t2_rs_r", 0, {0, 1}, {"x", 5});
  EXPECT_EQ(LastLog(), "t2_rs_r 0 [(null)]");
  const int id = Define("t2_rr_r", 0, {0, 0});
  ASSERT_GE(id, 0);
  EXPECT_EQ(Call("external_call", {id, 1, 2}).Real(), std::string("t2_rr_r 1 2").size());
  EXPECT_EQ(Call("external_call", {id, 1, 2, 3}).Real(), 0);
  EXPECT_EQ(Call("external_call", {id, 7}).Real(), 0);
  // The log still shows the call with 1 and 2, so neither wrong count reached the library. The
  // returned 0 alone would not prove that.
  EXPECT_EQ(LastLog(), "t2_rr_r 1 2");
  // A negative id is answered with -1, while an id that was never given out is answered with 0.
  EXPECT_EQ(Call("external_call", {-1}).Real(), -1);
  EXPECT_EQ(Call("external_call", {9999}).Real(), 0);
  // Defining the same export again gives back the existing id.
  EXPECT_EQ(Define("t2_rr_r", 0, {0, 0}), id);

  // "-ext": typed calls give 0 uncalled; builtin-shaped exports are still called.
  g_CommandLine.nativeCalls = false;
  EXPECT_EQ(Call("external_call", {id, 5, 6}).Real(), 0);
  const int builtin = Define("kv_test_bad_argument", 0, {});
  ASSERT_GE(builtin, 0);
  EXPECT_EQ(DLL_GetFunction(builtin)->exportForm, kDLLExportBuiltin);
  // Typed calls must be on again before LastLog, which is itself a typed call and would otherwise
  // get no text. The unchanged log then shows that 5 and 6 never reached the library.
  g_CommandLine.nativeCalls = true;
  EXPECT_EQ(LastLog(), "t2_rr_r 1 2");
}

TEST_F(NativeTest, DefinitionRulesRaiseTheirMessages) {
  // The leading values are library, export, a 0, result type and argument count, followed by one
  // type per argument. Seventeen types are supplied so that the count agrees and the limit of 16
  // is what fails.
  std::vector<Value> seventeen = {library_, "r16_r", 0, 0, 17};
  for (int i = 0; i < 17; ++i) seventeen.emplace_back(0);
  EXPECT_EQ(RaisedBy("external_define", seventeen), "DLL functions can have at most 16 arguments");
  EXPECT_EQ(RaisedBy("external_define", {library_, "r5_r", 0, 0, 5, 0, 0, 1, 0, 0}),
            "DLL functions with more than 4 arguments cannot have string arguments");
  EXPECT_EQ(RaisedBy("external_define", {library_, "t2_rr_r", 0, 0, 2, 0}),
            "Wrong number of arguments to external_define()");
  EXPECT_EQ(RaisedBy("external_define", {library_, "t2_rr_r", 0, 0}), "Wrong number of arguments to external_define()");
  output_.lines.clear();
  EXPECT_EQ(RaisedBy("external_define", {library_, "no_such_export", 0, 0, 2, 1, 0}), "Error defining an external function.");
  EXPECT_TRUE(output_.Has("Could not find function \"no_such_export\" in \"" + Path("native.so") +
                          "\" with argument types [1, 0].\n"));
  // The debug lines of the registry itself.
  bool none[17] = {};
  // Calling the registry directly goes around the builtin's own message, so its -1 and its debug
  // line can be checked. The next definition, with 16, shows that the limit itself is still
  // accepted.
  EXPECT_EQ(DLL_Define(library_.c_str(), "r16_r", 0, 17, none, false), -1);
  EXPECT_TRUE(debug_.Has("ERROR :: DLL_Define :: function r16_r has too many parameters (limit 16) - has 17\n"));
  EXPECT_GE(DLL_Define(library_.c_str(), "r16_r", 0, 16, none, false), 0);
}

TEST_F(NativeTest, FreedLibrariesAnswerZeroAndDefiningAgainLoadsAfresh) {
  const int id = Define("kv_test_add", 0, {0, 0});
  EXPECT_EQ(Call("external_call", {id, 1, 2}).Real(), 3);
  Call("external_free", {library_});
  // Freeing clears the module but keeps the function's record. An old id therefore still resolves
  // and its calls answer 0, and defining the function again revives the same id.
  EXPECT_EQ(DLL_GetFunction(id)->module, nullptr);
  EXPECT_EQ(Call("external_call", {id, 1, 2}).Real(), 0);
  Call("external_free", {3});  // not a text: nothing
  const int again = Define("kv_test_add", 0, {0, 0});
  EXPECT_EQ(again, id);
  EXPECT_EQ(Call("external_call", {again, 1, 2}).Real(), 3);
  const int other = Define("kv_test_join", 1, {0, 1, 0, 1});
  // Two functions from one library share a single loaded module.
  EXPECT_EQ(DLL_GetFunction(other)->module, DLL_GetFunction(again)->module);
}

TEST_F(NativeTest, OnlyLibrariesInsideTheGameFolderLoad) {
  // The link lies inside the game folder but its target does not, so a check on the link's own
  // path would let it through.
  std::filesystem::create_symlink(KV_TEST_NATIVE, Path("outside.so"));
  std::filesystem::copy_file(KV_TEST_NATIVE, SavePath("saved.so"));
  for (const char* name : {"../x.so", "/usr/lib/x86_64-linux-gnu/libm.so.6", "outside.so"}) {
    const int before = DLL_FunctionCount();
    output_.lines.clear();
    EXPECT_EQ(RaisedBy("external_define", {name, "kv_test_add", 0, 0, 2, 0, 0}), "Error defining an external function.")
        << name;
    EXPECT_EQ(DLL_FunctionCount(), before) << name;
    ASSERT_EQ(output_.lines.size(), 1u) << name;
    // rfind from position 0 is a starts-with test, so the remainder of the refusal is left open.
    EXPECT_EQ(output_.lines[0].rfind(std::string("Refusing to load library \"") + name, 0), 0u) << output_.lines[0];
  }
  // A copy in the save area is not looked at: the game folder has no such library.
  output_.lines.clear();
  EXPECT_EQ(RaisedBy("external_define", {"saved.so", "kv_test_add", 0, 0, 2, 0, 0}), "Error defining an external function.");
  ASSERT_EQ(output_.lines.size(), 1u);
  EXPECT_NE(output_.lines[0].find(Path("saved.so") + "\") for function"), std::string::npos) << output_.lines[0];
  EXPECT_EQ(DLL_FunctionCount(), 0);
  EXPECT_EQ(RaisedBy("external_define", {std::string(1100, 'a') + ".so", "f", 0, 0, 0}),
            "Error defining an external function.");
  // A name that does not load is tried in this platform's library forms beside it.
  std::filesystem::copy_file(KV_TEST_NATIVE, Path("libalt_x64.so"));
  // "alt.dll" does not exist. The match needs the "lib" prefix, the "_x64" suffix and the ".so"
  // ending together. The temporary array of two false flags, meaning two real arguments, lives
  // until the call returns.
  EXPECT_GE(DLL_Define("alt.dll", "kv_test_add", 0, 2, std::array<bool, 2>{}.data(), false), 0);
}

TEST_F(NativeTest, FilesThatAreNotLibrariesAreExplained) {
  std::ofstream(Path("pe.so"), std::ios::binary) << "MZ" << std::string(200, '\x01');
  std::string elf(128, '\0');
  // A minimal ELF header: the magic bytes, then 64-bit, little-endian and version 1, with the type
  // at offset 16 marking a shared object. The machine type at offset 18 is set to 183 below, so
  // the machine is what fails to match.
  elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1, elf[6] = 1, elf[16] = 3;
  elf[18] = static_cast<char>(183);
  std::ofstream(Path("arm.so"), std::ios::binary) << elf;
  // The literal is split because a hex escape takes as many hex digits as follow, and the E would
  // be read as part of it.
  std::ofstream(Path("tiny.so"), std::ios::binary) << "\x7F" "ELF";
  const struct {
    const char* file;
    const char* explanation;
  } cases[] = {
      {"missing.so", ". File doesn't exist.\n"},
      {"pe.so", " Looks like a Windows binary (PE).\n"},
      {"arm.so", ". Machine type mismatch - library is type 183 (AArch64), game is type 62 (x86-64).\n"},
      {"tiny.so", ". The file is too small to be a valid library.\n"},
  };
  for (auto& c : cases) {
    output_.lines.clear();
    EXPECT_EQ(RaisedBy("external_define", {c.file, "f", 0, 0, 0}), "Error defining an external function.");
    ASSERT_EQ(output_.lines.size(), 1u) << c.file;
    const std::string& line = output_.lines[0];
    // The start and the end of the line are checked separately, because the loader's own error
    // text between them varies by system. The size test below keeps the subtraction from wrapping
    // when a line is shorter than the explanation.
    EXPECT_EQ(line.rfind("dlopen(\"" + Path(c.file) + "\") for function \"f\" failed (\"", 0), 0u) << line;
    EXPECT_TRUE(line.size() > std::strlen(c.explanation) &&
                line.compare(line.size() - std::strlen(c.explanation), std::string::npos, c.explanation) == 0)
        << line;
  }
}

TEST_F(NativeTest, PreGraphicsCallTakesTheFirstListedLibraryThereIs) {
  DLL_InstallPreGraphicsCall();
  // Reading the options makes the call. The list is split at the bar, the absent library is passed
  // over, and the argument arrives with its space intact.
  LoadRunnerOptions("[Windows]\nPreGraphicsInitFile=absent.so|native.so\nPreGraphicsInitArg=go now\n", false);
  EXPECT_EQ(CallNative("kv_test_pregraphics", 1, {}, {}).Text(), "go now");
  // The empty entry between the two bars is tolerated. When nothing in the list loads the result
  // is -1, and the debug line quotes the list as it was given.
  EXPECT_EQ(DLL_CallFromFileList("absent.so||other.so", "PreGraphicsInitialisation", "x"), -1);
  EXPECT_TRUE(debug_.Has("Failed to initialized extension, tried files: absent.so||other.so.\n"));
  // The hook is global, so it is removed to keep later option loads from calling into a library.
  Options_SetPreGraphicsCall(nullptr);
}

}  // namespace
