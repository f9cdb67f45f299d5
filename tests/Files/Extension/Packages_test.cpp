// Extension packages from a writer-made EXTN chunk: the pre-scan reads them and defines their
// native functions, each library's initialise export gets the runner interface table,
// functions are called by id through the builtin table, the option readers and builtins,
// initialisation and finalisation, and refused chunks.
#include "tests/Files/Extension/ExtensionTestSupport.h"

#include "Files/Code/Code_Runtime.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Base64.h"
#include "tests/Files/Run/ShellFixture.h"
#include "tools/archive/ArchiveWriter.h"

namespace {

using namespace kvarchive;
using exttest::Call;
using exttest::RaisedBy;
using Value = bt::V;

// Writes an archive image in memory, pre-scans it and checks what the extension code made of its
// EXTN chunk. Packages() gives the common description, which some tests alter before Load writes
// it, and Load can also patch the finished bytes to damage them. Loading defines the native
// functions, which CallById finds by name and calls through the builtin table, while Call runs the
// option builtins. Option values are stored as base64, so each is encoded when described. The
// reload test frees the functions and the packages before loading new ones.
std::string B64(const std::string& s) { return Base64EncodeString(s.data(), s.size()); }

// The first name is the one looked up in the builtin table, and the second is the library's
// export. The type numbers differ from external_define: 2 is a real here, where that builtin uses
// 0, and 1 is a text in both.
ExtnFunctionDesc Fn(const char* name, const char* external, int id, uint32_t result, std::vector<uint32_t> types) {
  ExtnFunctionDesc f;
  f.name = name;
  f.externalName = external;
  f.id = id;
  f.returnType = result;
  f.argumentTypes = std::move(types);
  return f;
}

// Three packages: the probe with its functions and options, an empty one, and one with the id
// VarnGames. The empty one keeps its place, which puts Varn at index 2.
std::vector<ExtnPackageDesc> Packages() {
  ExtnPackageDesc p;
  p.id = "probe";
  p.name = "Probe";
  p.version = "1.2.3";
  ExtnFileDesc f;
  f.fileName = "native.so";
  // Both names refer to a function by its name in the list below, not by its export name,
  // kv_test_log.
  f.initName = "probe_log";
  f.finalName = "probe_log";
  f.functions = {Fn("probe_state", "kv_test_state", 3, 2, {2}), Fn("probe_length", "kv_test_length", 7, 2, {}),
                 Fn("probe_builtin", "kv_test_builtin", 8, 2, {}), Fn("probe_raise", "kv_test_raise", 9, 2, {}),
                 Fn("probe_log", "kv_test_log", 10, 1, {}),
                 Fn("probe_callbacks", "kv_test_RegisterCallbacks", 11, 2, {2, 2, 2, 2})};
  p.files = {f};
  // The third field picks the decoding: 0 for a bool, 1 for a real, 2 for a text. Type 5 matches
  // none of these and reads as undefined. "flag" appears twice to show that the first one wins.
  p.options = {{"flag", B64("True"), 0}, {"lower", B64("true"), 0}, {"speed", B64("2.5"), 1},
               {"title", B64("Hello"), 2}, {"odd", B64("x"), 5}, {"flag", B64("False"), 0}};
  ExtnPackageDesc varn;
  varn.id = "VarnGames";
  varn.name = "Varn";
  ExtnFileDesc vf;
  vf.fileName = "never.so";
  vf.functions = {Fn("varn_fn", "nothing", 40000, 2, {})};
  varn.files = {vf};
  varn.options = {{"key", B64("v"), 2}};
  return {p, ExtnPackageDesc{}, varn};
}

class PackageTest : public exttest::NativeTest {
 protected:
  // The base fixture prepares the folders, tables and consoles. Loaders left from elsewhere are
  // cleared before the extension code installs its own.
  void SetUp() override {
    NativeTest::SetUp();
    Archive_ClearChunkLoaders();
    Extension_Install();
  }
  void TearDown() override {
    Archive_ClearChunkLoaders();
    NativeTest::TearDown();
  }
  // Pre-scans an archive of a header and the given packages; patch edits the image first.
  ArchiveStatus Load(const std::vector<ExtnPackageDesc>& packages,
                     const std::function<void(std::vector<uint8_t>&, uint32_t)>& patch = nullptr) {
    // The patch receives the finished image and the offset of the EXTN body, so it can spoil
    // single fields that the writer itself would fill in correctly. The pre-scan then reads the
    // stored image, because the local one has been moved away.
    ArchiveWriter w;
    Gen8Desc g;
    g.gameName = "ExtProbe";
    w.AddGen8(g);
    const int extn = AddExtn(w, packages);
    w.AddStringsChunk();
    std::vector<uint8_t> image = w.Finish();
    if (patch) patch(image, w.BodyOffset(extn));
    Archive_SetImage(std::move(image), "");
    return PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
  }
  Value CallById(const char* name, std::vector<Value> args, KvObjectBase* self = nullptr) {
    int index = -1;
    // A fatal assertion cannot be used in a function that returns a value, so a missing name is
    // reported here and execution continues.
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    // The pointers refer to the values inside args, which is a copy held until the call has
    // returned.
    std::vector<RValue*> ptrs;
    for (Value& a : args) ptrs.push_back(&a.v);
    Value r;
    Function_CallBuiltin(self, self, &r.v, static_cast<int>(ptrs.size()), index, ptrs.data());
    return r;
  }
};

TEST_F(PackageTest, LibrariesGetTheTableAndFunctionsAnswerByIdThroughIt) {
  ArchiveStatus st = Load(Packages());
  ASSERT_TRUE(st.ok) << st.message;
  int index = -1;
  ASSERT_TRUE(Function_Find("probe_state", &index));
  // The table index is 500000 plus the function's id, here 3.
  EXPECT_EQ(index, 500003);
  EXPECT_EQ(CallById("probe_state", {0}).Real(), 792);
  EXPECT_EQ(CallById("probe_state", {1}).Real(), 1);  // initialised once
  EXPECT_EQ(CallById("probe_state", {2}).Real(), 4);  // the callbacks were handed over at definition
  // This function is described with no argument types, yet the array reaches it whole. A plain
  // number is answered with -1.
  EXPECT_EQ(CallById("probe_length", {bt::Arr({1, 2, 3})}).Real(), 3);
  EXPECT_EQ(CallById("probe_length", {2.5}).Real(), -1);
  Value self;
  Struct_Create(&self.v);
  // The answer shows whether an instance was given, then the argument count, then the arguments.
  // It is read as a text although the description gives result type 2.
  EXPECT_EQ(CallById("probe_builtin", {1, 2, 3}, self.v.pObj).Text(), "self 3: 1 2 3");
  EXPECT_EQ(CallById("probe_builtin", {}, nullptr).Text(), "none 0:");
  // An error the library reports reaches the script once the library has returned.
  try {
    // The next line runs only if nothing was thrown, so an error lost inside the library fails the
    // test.
    CallById("probe_raise", {});
    ADD_FAILURE() << "no error reached the caller";
  } catch (const bt::Raised& e) {
    EXPECT_STREQ(e.what(), "raised from the library: 7");
  }
  EXPECT_EQ(CallById("probe_state", {0}).Real(), 792);  // calls go on afterwards
  // The VarnGames package is read but its functions are never defined.
  EXPECT_EQ(Extension_FindPackage("Varn"), 2);
  // 40000 is the id described in the VarnGames package, 12 belongs to no described function, and
  // -1 is negative. Each must be turned down with false.
  EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 40000, 0, nullptr, &self.v));
  EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 12, 0, nullptr, &self.v));
  EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, -1, 0, nullptr, &self.v));
  EXPECT_TRUE(Extension_RunInitFunctions());
  EXPECT_TRUE(Extension_RunFinalFunctions());
}

TEST_F(PackageTest, OptionsReadTypedAndTheBuiltinsCheckTheirArguments) {
  ASSERT_TRUE(Load(Packages()).ok);
  EXPECT_EQ(Call("extension_exists", {"Probe"}).Real(), 1);
  EXPECT_EQ(Call("extension_exists", {"Nope"}).Real(), 0);
  EXPECT_EQ(Call("extension_get_version", {"Probe"}).Text(), "1.2.3");
  EXPECT_EQ(Call("extension_get_version", {"Nope"}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  // The count covers the repeated "flag" and the option with the unusable type, so it is 6 and not
  // the number of readable names.
  EXPECT_EQ(Call("extension_get_option_count", {"Probe"}).Real(), 6);
  Value names = Call("extension_get_option_names", {"Probe"});
  ASSERT_EQ(names.Length(), 6);
  EXPECT_EQ(names.At(3).Text(), "title");
  // "lower" holds "true" and still reads as 0, because the comparison with "True" is
  // case-sensitive. A null text marks the rows that are compared as numbers, and undefined rows
  // are checked by kind alone.
  const struct {
    const char* option;
    uint32_t kind;
    double real;
    const char* text;
  } cases[] = {{"flag", VALUE_BOOL, 1, nullptr},     {"lower", VALUE_BOOL, 0, nullptr},
               {"speed", VALUE_REAL, 2.5, nullptr},  {"title", VALUE_STRING, 0, "Hello"},
               {"odd", VALUE_UNDEFINED, 0, nullptr}, {"missing", VALUE_UNDEFINED, 0, nullptr}};
  for (int pass = 0; pass < 2; ++pass) {  // the second read comes from the kept decoding
    for (auto& c : cases) {
      Value v = Call("extension_get_option_value", {"Probe", c.option});
      EXPECT_EQ(v.Kind(), c.kind) << c.option << " pass " << pass;
      if (c.text) {
        EXPECT_EQ(v.Text(), c.text);
      } else if (c.kind != VALUE_UNDEFINED) {
        EXPECT_EQ(v.Real(), c.real) << c.option << " pass " << pass;
      }
    }
  }
  Value all = Call("extension_get_options", {"Probe"});
  ASSERT_EQ(all.Kind(), static_cast<uint32_t>(VALUE_OBJECT));
  EXPECT_EQ(RValue_ToReal(all.v.pObj->FindMember("flag")), 1);  // the first of a repeated name
  EXPECT_EQ(Extension_GetOptionReal("Probe", "speed"), 2.5);
  EXPECT_STREQ(Extension_GetOptionString("Probe", "title"), "Hello");
  // The options of the VarnGames package stay readable even though its functions are not defined.
  EXPECT_EQ(Call("extension_get_option_value", {"Varn", "key"}).Text(), "v");
  const char* oneArgument[] = {"extension_exists", "extension_get_version", "extension_get_option_count",
                               "extension_get_option_names", "extension_get_options"};
  for (const char* name : oneArgument)
    EXPECT_EQ(RaisedBy(name, {"a", "b"}), std::string(name) + "() - requires one argument to be passed in");
  EXPECT_EQ(RaisedBy("extension_get_option_value", {"a"}),
            "extension_get_option_value() - requires two arguments to be passed in");
}

TEST_F(PackageTest, OptionValuesFollowTheirTextAcrossAReload) {
  ASSERT_TRUE(Load(Packages()).ok);
  // These reads make the extension code keep decoded values, which the reload below must not bring
  // back.
  EXPECT_EQ(Call("extension_get_option_value", {"Probe", "speed"}).Real(), 2.5);
  EXPECT_EQ(Call("extension_get_option_value", {"Probe", "title"}).Text(), "Hello");
  EXPECT_EQ(Call("extension_get_option_value", {"Probe", "flag"}).Real(), 1);
  DLL_FreeAll();
  Extension_FreeAll();
  auto packages = Packages();
  // "lower" is gone, so "speed" moves from position 2 to 1 and "title" from 3 to 2, and each value
  // changes as well. A decoding kept from the old package would show up as a wrong value. The
  // exponent form "-7.25e1" must read as -72.5.
  packages[0].options = {{"flag", B64("False"), 0}, {"speed", B64("-7.25e1"), 1}, {"title", B64("Bye"), 2}};
  ASSERT_TRUE(Load(packages).ok);
  EXPECT_EQ(Call("extension_get_option_value", {"Probe", "speed"}).Real(), -72.5);
  EXPECT_EQ(Call("extension_get_option_value", {"Probe", "title"}).Text(), "Bye");
  EXPECT_EQ(Call("extension_get_option_value", {"Probe", "flag"}).Real(), 0);
  EXPECT_EQ(Extension_GetOptionReal("Probe", "speed"), -72.5);
}

TEST_F(PackageTest, MissingInitialisationFunctionStopsTheStart) {
  auto packages = Packages();
  packages[0].files[0].initName = "nowhere";
  // Loading still succeeds, because the missing name matters only once the initialisation
  // functions are run.
  ASSERT_TRUE(Load(packages).ok);
  EXPECT_FALSE(Extension_RunInitFunctions());
  EXPECT_TRUE(g_Error.occurred);
}

namespace {
void LogRoomEnd(CInstance*, CInstance*) { shelltest::Log().push_back("room end"); }
}  // namespace

// The game's last room still ends, its instances with it, when a finalisation is missing.
TEST_F(PackageTest, MissingFinalisationFunctionStillEndsTheRoom) {
  auto packages = Packages();
  packages[0].files[0].finalName = "nowhere";
  ASSERT_TRUE(Load(packages).ok);
  // The previous game's objects and rooms are dropped first, so that the object and the room added
  // below can both use index 0.
  Run_FreeGame();
  shelltest::Log().clear();
  CObject* o = shelltest::AddObject(0, "obj_ender");
  shelltest::On(o, kEventOther, kOtherRoomEnd, LogRoomEnd);
  shelltest::AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  // The event tables must be complete before the driver starts the room, or the handler added
  // above might not be found at its end.
  Object_InheritEvents();
  Room_SetOrder({0});
  FrameDriver driver;
  driver.Start();
  ASSERT_NE(g_RunRoom, nullptr);
  // The flag is cleared after the start, so that finding it set later points to the ending.
  g_Error.occurred = false;
  Run_EndGame();
  EXPECT_TRUE(g_Error.occurred);
  // The error does not cut the ending short: the handler ran exactly once, and afterwards neither
  // the room nor an instance is left.
  EXPECT_EQ(shelltest::Log(), std::vector<std::string>{"room end"});
  EXPECT_EQ(g_RunRoom, nullptr);
  EXPECT_EQ(Instance_Count(), 0u);
  Run_FreeGame();
}

TEST_F(PackageTest, BadRecordsRefuseTheArchiveNamingExtn) {
  auto packages = Packages();
  packages[0].files[0].functions[0].id = -1;
  ArchiveStatus st = Load(packages);
  EXPECT_FALSE(st.ok);
  EXPECT_EQ(st.exitCode, 1);
  EXPECT_EQ(st.message.rfind("EXTN: function id at offset 0x", 0), 0u) << st.message;
  EXPECT_NE(st.message.find("-1 is outside 0..65535"), std::string::npos) << st.message;
  // One bad id refuses the whole chunk: the valid functions beside it are not defined either.
  EXPECT_EQ(DLL_FunctionCount(), 0);

  st = Load(Packages(), [](std::vector<uint8_t>& image, uint32_t body) {
    // The offset points 100 bytes past the end of the image, so following it would read outside
    // the buffer.
    const uint32_t past = static_cast<uint32_t>(image.size()) + 100;
    std::memcpy(&image[body + 4], &past, 4);  // the first package record
  });
  EXPECT_FALSE(st.ok);
  EXPECT_EQ(st.exitCode, 1);
  EXPECT_EQ(st.message.rfind("EXTN: package offset at offset 0x", 0), 0u) << st.message;

  st = Load(Packages(), [](std::vector<uint8_t>& image, uint32_t body) {
    // The count is chosen so that four bytes per package offset makes exactly 2^32, which becomes
    // 0 in 32-bit arithmetic. A size check that multiplied in 32 bits would let it pass.
    const uint32_t huge = 0x40000000;
    std::memcpy(&image[body], &huge, 4);  // the package count
  });
  EXPECT_FALSE(st.ok);
  EXPECT_NE(st.message.find("package count"), std::string::npos) << st.message;
  EXPECT_EQ(Extension_PackageCount(), 0);
}

TEST_F(PackageTest, NoChunkNoPackages) {
  // An empty package list must load without error. Afterwards lookups give -1, the version at
  // index 0 is undefined, and running the initialisation functions succeeds with nothing to do.
  ASSERT_TRUE(Load({}).ok);
  EXPECT_EQ(Extension_FindPackage("Probe"), -1);
  Value v;
  Extension_GetVersion(0, &v.v);
  EXPECT_EQ(v.Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_TRUE(Extension_RunInitFunctions());
}

}  // namespace
