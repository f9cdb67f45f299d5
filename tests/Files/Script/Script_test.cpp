// The script table: loading from an archive made by the writer, lookups by name and id,
// calls through Script_Perform and through a compiled call by id, refused offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Object.h"
#include "Files/Run/Run_Load.h"
#include "Files/Variable/Variable_Names.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {
// Adds the arguments through RValue_AsReal, so a call with none gives 0.
RValue* ScriptSum(KvObjectBase*, KvObjectBase*, RValue* result, int argc, RValue** args) {
  double sum = 0;
  for (int i = 0; i < argc; ++i) sum += RValue_AsReal(args[i]);
  RValue_SetReal(result, sum);
  return result;
}
// Adds 1000 to the argument count and leaves the values alone, so one number shows both that this
// body ran and how many arguments reached it.
RValue* ScriptCount(KvObjectBase*, KvObjectBase*, RValue* result, int argc, RValue**) {
  RValue_SetReal(result, 1000 + argc);
  return result;
}

// The row number is the code index a ScriptDesc gives: 0 runs ScriptSum, 1 runs ScriptCount.
// Changing the order of the rows changes what the tests below call.
CompiledFunctionEntry s_table[] = {
    {"tql_Script_sum", reinterpret_cast<CompiledFunctionPtr>(ScriptSum), nullptr},
    {"tql_Script_count", reinterpret_cast<CompiledFunctionPtr>(ScriptCount), nullptr},
};
NameRefEntry* s_none[] = {nullptr};
// The 2 equals the number of rows in s_table, and both name lists share the one null entry of
// s_none.
CompiledGameDescriptor s_game = {nullptr, 0, 0, 0, 2, s_none, s_none, s_table, &g_CallStackHead};

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Code_SetDescriptor(&s_game);
    Script_InstallLookups();
    ScriptObject_Init();
    Variable_InitNameTables(0, 0);
  }
  // Scripts are freed while the image and the descriptor are still set; the descriptor goes last,
  // after the collection and the name tables.
  void TearDown() override {
    // Whatever Script_Free prints is captured and dropped, which keeps it out of the test log.
    testing::internal::CaptureStdout();
    Script_Free();
    testing::internal::GetCapturedStdout();
    Archive_SetImage({}, "");
    Code_ResetMethodCaches();
    GC_CollectAll();
    Variable_FreeNameTables();
    Code_SetDescriptor(nullptr);
  }
  // Writes the archive, makes it the loaded image and runs the SCPT loader over its chunk;
  // change may alter the finished image first.
  bool Load(ArchiveWriter& w, int scpt, const std::function<void(std::vector<uint8_t>&, uint32_t)>& change = nullptr) {
    std::vector<uint8_t> finished = w.Finish();
    // The change gets the offset of the chunk body in the finished image, so it can patch words at
    // fixed distances from there.
    if (change) change(finished, w.BodyOffset(scpt));
    Archive_SetImage(std::move(finished), "");
    // Taken from g_Archive because finished has just been moved from. Offsets in the chunk count
    // from this base, so Script_Load gets it along with the body.
    const uint8_t* image = g_Archive.image.data();
    const uint32_t at = w.BodyOffset(scpt);
    uint32_t size = 0;
    // The chunk's size is the 32-bit word just before its body.
    std::memcpy(&size, image + at - 4, 4);
    return Script_Load(image + at, size, image);
  }
  bool Load(const std::vector<ScriptDesc>& scripts) {
    ArchiveWriter w;
    int id = AddScpt(w, scripts);
    w.AddStringsChunk();
    return Load(w, id);
  }
};

TEST_F(ScriptTest, FoundByNameAndIdWithTheHighestIndexWinning) {
  // The slots are 0 to 4, with slot 1 left empty. "jump" sits at 3 and 4, and the lookup must give
  // 4.
  ASSERT_TRUE(Load({{"tql_Script_move", 0}, {"", 0, true}, {"move", 1}, {"jump", 0}, {"jump", 1}}));
  // The empty slot counts too, so the indices after it do not shift.
  EXPECT_EQ(Script_Count(), 5);
  EXPECT_EQ(Script_FindByName("move"), 2);
  EXPECT_EQ(Script_FindByName("jump"), 4);
  EXPECT_EQ(Script_FindByName("tql_Script_move"), 0);
  EXPECT_EQ(Script_FindByName("absent"), -1);
  // An id is the index plus 100000, so index 2 gives 100002. A missing name gives plain -1, with
  // nothing added.
  EXPECT_EQ(Script_FindId("move"), 100002);
  EXPECT_EQ(Script_FindId("jump"), 100004);
  EXPECT_EQ(Script_FindId("nothing"), -1);
  // Both forms are accepted, the index and the id; an empty slot fails in either form.
  EXPECT_TRUE(Script_Exists(4));
  EXPECT_TRUE(Script_Exists(100004));
  EXPECT_FALSE(Script_Exists(1));
  EXPECT_FALSE(Script_Exists(100001));
  EXPECT_FALSE(Script_Exists(5));
  EXPECT_EQ(Script_Get(1), nullptr);
  EXPECT_EQ(Script_Get(-1), nullptr);
  // The reported name has lost its tql_Script_ prefix, though the lookup above finds slot 0 by the
  // full name.
  EXPECT_STREQ(Script_GetName(0), "move");
  EXPECT_STREQ(Script_GetName(100002), "move");
  EXPECT_STREQ(Script_GetName(1), "<undefined>");
  EXPECT_STREQ(Script_GetName(77), "<undefined>");
  // Loading alone binds no function; that waits for Script_Prepare.
  EXPECT_EQ(Script_Get(0)->GetCode(), nullptr);
}

TEST_F(ScriptTest, RunsWithArgumentsThroughPerformAndACompiledCallById) {
  // Script and code indices are crossed on purpose: script 0 uses row 1 and script 1 uses row 0,
  // so mixing them up changes the results. The top bit set on the second code index must not stop
  // it from reaching row 0.
  ASSERT_TRUE(Load({{"count", 1}, {"sum", 0 | 0x80000000u}}));
  ASSERT_TRUE(Script_Prepare());
  EXPECT_EQ(Script_FindByFunction(ScriptSum), Script_Get(1));
  RValue result, args[3];
  RValue_InitUnset(&result);
  for (int i = 0; i < 3; ++i) {
    RValue_InitUnset(&args[i]);
    // The arguments become 2, 3 and 4, hence the sum of 9 below.
    RValue_SetReal(&args[i], i + 2);
  }
  ASSERT_TRUE(Script_Perform(100001, nullptr, nullptr, 3, &result, args));
  EXPECT_EQ(RValue_AsReal(&result), 9);
  ASSERT_TRUE(Script_Perform(0, nullptr, nullptr, 2, &result, args));
  EXPECT_EQ(RValue_AsReal(&result), 1002);
  // Index 2 is one past the last script; it and a negative index are refused with false.
  EXPECT_FALSE(Script_Perform(2, nullptr, nullptr, 0, &result, nullptr));
  EXPECT_FALSE(Script_Perform(-5, nullptr, nullptr, 0, &result, nullptr));

  // The function table resolves the name and calls the script by its id, as compiled code does.
  int id = -1;
  ASSERT_TRUE(Function_Find("sum", &id));
  EXPECT_EQ(id, 100001);
  RValue method;
  RValue_InitUnset(&method);
  RValue_SetReal(&method, id);
  // Script_Perform took a row of values, while Method_Call takes pointers to them. Skipping
  // args[1] gives 2 + 4 = 6.
  RValue* pointers[] = {&args[0], &args[2]};
  Method_Call(nullptr, nullptr, &result, 2, &method, pointers);
  EXPECT_EQ(RValue_AsReal(&result), 6);
  FREE_RValue(&method);
  FREE_RValue(&result);
}

// Kept outside the test because the dialog hook captures nothing and needs somewhere to append its
// text.
std::string s_raised;

TEST_F(ScriptTest, AScriptWhoseCodeIndexNamesNoFunctionIsNotBound) {
  // Code index 9 lies past the two rows of s_table, while "sum" is valid, so the message has to
  // name the second script.
  ASSERT_TRUE(Load({{"sum", 0}, {"lost", 9}}));
  ErrorHooks saved = Error_GetHooks();
  ErrorState savedState = g_Error;
  ErrorHooks hooks;
  hooks.showDialog = [](const char* text, bool) {
    s_raised += text;
    return false;
  };
  Error_SetHooks(hooks);
  g_Error = ErrorState{};
  s_raised.clear();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  bool ok = Script_Prepare();
  // Dialog text and both streams are joined, so the check holds whichever way the error is
  // reported.
  s_raised += testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  // Hooks and error state go back before the expectations, so a failing check cannot leave them
  // changed for later tests.
  Error_SetHooks(saved);
  g_Error = savedState;
  EXPECT_FALSE(ok);
  EXPECT_NE(s_raised.find("COMPILATION ERROR in Script: lost"), std::string::npos) << s_raised;
}

// Overwrites four bytes in place without a bounds check, so at + 4 must not pass the end of the
// image.
void Put(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); }

// Body words: count, slot 0, slot 1, entry 0 (name, code), entry 1 (name, code).
struct BadOffset {
  // Also the text expected right after "SCPT: " in the output, so it has to match the loader's
  // wording.
  const char* what;
  std::function<void(std::vector<uint8_t>&, uint32_t)> breakIt;
};

TEST_F(ScriptTest, OffsetsOutsideTheArchiveFailTheLoadNamingThePlace) {
  // From the body start, the slots are at +4 and +8, the names at +12 and +20. A count of
  // 0x40000000 times 4 bytes is 2^32, which wraps to 0 in 32 bits. An entry at size - 6 starts
  // inside the image, but its 8 bytes end 2 past it. A name offset of 0 is refused as well.
  const BadOffset cases[] = {
      {"slot list", [](std::vector<uint8_t>& im, uint32_t at) { Put(im, at, 0x40000000u); }},
      {"entry of script 1", [](std::vector<uint8_t>& im, uint32_t at) { Put(im, at + 8, 0x7FFFFFF0u); }},
      {"entry of script 0",
       [](std::vector<uint8_t>& im, uint32_t at) { Put(im, at + 4, static_cast<uint32_t>(im.size() - 6)); }},
      {"name of script 0", [](std::vector<uint8_t>& im, uint32_t at) { Put(im, at + 12, 0); }},
      {"name of script 1",
       [](std::vector<uint8_t>& im, uint32_t at) { Put(im, at + 20, static_cast<uint32_t>(im.size() + 100)); }},
  };
  for (const BadOffset& c : cases) {
    // Each case patches a fresh archive, so no damage carries over to the next.
    ArchiveWriter w;
    int id = AddScpt(w, {{"a", 0}, {"b", 1}});
    w.AddStringsChunk();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    bool ok = Load(w, id, c.breakIt);
    std::string out = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(out.find(std::string("SCPT: ") + c.what), std::string::npos) << c.what << ": " << out;
    // A failed load leaves no scripts at all, even when only script 1 was damaged.
    EXPECT_EQ(Script_Count(), 0) << c.what;
  }
}
}  // namespace
