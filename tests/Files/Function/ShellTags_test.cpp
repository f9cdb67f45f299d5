// Asset tags: the TAGS chunk (version check, refused offsets), adding, removing, clearing and
// asking for tags through the builtins, and listing tagged assets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Function/Function_ResourceTags.h"
#include "Files/Run/Run_Load.h"
#include "tests/support/TestGame.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

// Builds small archives in memory, loads their tag chunk and calls the tag builtins by name,
// checking results, console text and raised errors. Two of these capturing consoles stand in for
// the global ones during a test and gather the printed text. The fixture builds script values for
// the arguments, Call frees them after use, and Texts turns an array result into strings and frees
// it. Tags are global state, so they are reset before and after each test.
struct Capture : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[512];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    text += buf;
  }
};

class Tags : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tags are cleared first so that a test which loads no chunk starts with none.
    Tags_Reset();
    savedOut = g_OutputConsole;
    savedDebug = g_DebugConsole;
    g_OutputConsole = &out;
    g_DebugConsole = &debug;
    Function_FreeTable();
    const char* names[] = {"tag_get_asset_ids", "tag_get_assets", "asset_get_tags", "asset_add_tags",
                           "asset_remove_tags", "asset_has_tags", "asset_has_any_tag", "asset_clear_tags"};
    std::vector<BuiltinRow> rows;
    for (const char* n : names) rows.push_back({n, -1});
    Function_AddRows(rows.data(), rows.size(), {Tag_Bodies()});
  }
  void TearDown() override {
    Function_FreeTable();
    g_OutputConsole = savedOut;
    g_DebugConsole = savedDebug;
    Tags_Reset();
    UnloadGameData();
  }
  // Writes a complete archive image but loads just its tag chunk. The strings chunk is written
  // after the tags, once they have named the strings they need. The return value is that of the
  // loader.
  bool LoadTags(const TagsDesc& d, std::string* why = nullptr) {
    ArchiveWriter w;
    Gen8Desc g;
    w.AddGen8(g);
    int tags = AddTags(w, d);
    w.AddStringsChunk();
    Archive_SetImage(w.Finish(), "");
    uint8_t* a = g_Archive.image.data();
    uint32_t at = w.BodyOffset(tags), size = 0;
    // The chunk's size is the four bytes directly before its body, so it is read from there
    // instead of being computed again.
    std::memcpy(&size, a + at - 4, 4);
    // Takes away any refusal left from earlier, so the text given back through why can come only
    // from this load.
    Archive_TakeRefusal();
    const bool ok = Tags_Load(a + at, size, a);
    if (why) *why = Archive_TakeRefusal();
    return ok;
  }
  static RValue Str(const char* s) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetString(&v, s);
    return v;
  }
  static RValue Real(double d) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, d);
    return v;
  }
  // Makes an array value with one string for each item. An empty list gives an array of length 0,
  // which the tests use as a refused argument.
  static RValue Strings(std::vector<const char*> items) {
    RValue v;
    RValue_InitUnset(&v);
    RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int32_t>(items.size()));
    a->m_Owner = nullptr;
    for (size_t i = 0; i < items.size(); ++i) RValue_SetString(&a->m_Array[i], items[i]);
    RValue_InitArray(&v, a);
    return v;
  }
  // Owns the arguments: they arrive by value and are freed after the call, so callers can pass
  // temporaries. The result belongs to the caller.
  RValue Call(const char* name, std::vector<RValue> args) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue*> ptrs;
    for (RValue& a : args) ptrs.push_back(&a);
    RValue result;
    RValue_InitUnset(&result);
    Function_CallBuiltin(nullptr, nullptr, &result, static_cast<int>(args.size()), index, ptrs.data());
    for (RValue& a : args) RValue_FreeAny(&a);
    return result;
  }
  // Reads the number directly without checking the kind, so it suits builtins that answer with a
  // number.
  double Num(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
  std::vector<std::string> Texts(RValue v) {
    std::vector<std::string> out;
    if (RValue_Kind(&v) == VALUE_ARRAY)
      for (int i = 0; i < v.pArray->m_length; ++i) {
        const RValue* e = &v.pArray->m_Array[i];
        // Numbers are turned into integer text, so asset id 4 compares as "4" next to real
        // strings.
        out.push_back(RValue_Kind(e) == VALUE_STRING ? RValue_GetCString(e) : std::to_string(int(e->val)));
      }
    RValue_FreeAny(&v);
    return out;
  }
  Capture out, debug;
  tagIConsole* savedOut = nullptr;
  tagIConsole* savedDebug = nullptr;
};

TEST_F(Tags, TheChunkGivesEachAssetItsListAndOtherVersionsGiveNone) {
  TagsDesc d;
  d.tags = {"red", "blue", "big"};
  // The key holds the asset type in the bits from 24 up and the index below them: 1u << 24 | 3 is
  // asset 3 of type 1, and the other is asset 7 of type 0.
  d.assets = {{1u << 24 | 3, {"red", "big"}}, {0u << 24 | 7, {"blue"}}};
  ASSERT_TRUE(LoadTags(d));
  EXPECT_EQ(Texts(Call("asset_get_tags", {Real(3), Real(1)})), (std::vector<std::string>{"red", "big"}));
  // A type of -1 asks across types, so "big" finds asset 3 and "blue" finds asset 7. With type 1
  // in the next call, "blue" finds nothing, as its only holder has type 0.
  EXPECT_EQ(Texts(Call("tag_get_asset_ids", {Strings({"big", "blue"}), Real(-1)})).size(), 2u);
  EXPECT_EQ(Texts(Call("tag_get_asset_ids", {Str("blue"), Real(1)})), std::vector<std::string>{});
  d.version = 2;
  // Another version is not a failed load: the loader answers true, prints a line and leaves no
  // tags, not even those of the earlier load.
  ASSERT_TRUE(LoadTags(d));
  EXPECT_EQ(out.text, "unknown TAGS_VERSION:2 expected:1\n");
  EXPECT_EQ(Texts(Call("asset_get_tags", {Real(3), Real(1)})), std::vector<std::string>{});
}

TEST_F(Tags, AddingRemovingAndAskingFollowTheTagRules) {
  // One new tag twice in one call is added once; again later adds nothing.
  EXPECT_EQ(Num("asset_add_tags", {Real(2), Strings({"a", "b", "a"}), Real(1)}), 1);
  // The answer tells whether anything changed, so adding a tag that is already there gives 0.
  EXPECT_EQ(Num("asset_add_tags", {Real(2), Str("a"), Real(1)}), 0);
  EXPECT_EQ(Texts(Call("asset_get_tags", {Real(2), Real(1)})), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Num("asset_has_tags", {Real(2), Str("A"), Real(1)}), 0);   // case counts
  EXPECT_EQ(Num("asset_add_tags", {Real(2), Str("c"), Real(1)}), 1);
  // An unknown tag makes the all-form false, not the any-form.
  EXPECT_EQ(Num("asset_has_tags", {Real(2), Strings({"a", "never"}), Real(1)}), 0);
  EXPECT_EQ(Num("asset_has_any_tag", {Real(2), Strings({"a", "never"}), Real(1)}), 1);
  // An empty array is refused with a message on the debug console and the answer 0, rather than
  // counting as "has all of no tags".
  EXPECT_EQ(Num("asset_has_tags", {Real(2), Strings({}), Real(1)}), 0);   // no item storage
  EXPECT_NE(debug.text.find("asset_has_tag: array parameter 2 invalid\n"), std::string::npos);
  // Removing the first of three moves the last into its place.
  EXPECT_EQ(Num("asset_remove_tags", {Real(2), Str("a"), Real(1)}), 1);
  // The list was a, b, c. Removing a puts c in slot 0 and shortens the list, so the order of
  // adding is not kept.
  EXPECT_EQ(Texts(Call("asset_get_tags", {Real(2), Real(1)})), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(Num("asset_add_tags", {Real(2), Real(5), Real(1)}), 0);
  EXPECT_NE(debug.text.find("asset_add_tags: parameter 2 should be string or array of strings\n"), std::string::npos);
  EXPECT_EQ(Num("asset_clear_tags", {Real(2), Real(1)}), 1);
  // Asset 9 never had a tag, so there is nothing to clear and the answer is 0.
  EXPECT_EQ(Num("asset_clear_tags", {Real(9), Real(1)}), 0);
  // An asset with two of the asked tags is listed once.
  Num("asset_add_tags", {Real(4), Strings({"x", "y"}), Real(0)});
  EXPECT_EQ(Texts(Call("tag_get_asset_ids", {Strings({"x", "y"}), Real(-1)})), (std::vector<std::string>{"4"}));
  // Asset 4 was tagged as type 0, so asking for type 1 leaves it out.
  EXPECT_EQ(Texts(Call("tag_get_asset_ids", {Strings({"x"}), Real(1)})), std::vector<std::string>{});
  // While this object lives, a raised error arrives as a TestGameError exception. The ADD_FAILURE
  // after each call is reached only if nothing was thrown.
  TestGameErrorCapture errors;
  try {
    Call("asset_add_tags", {Real(2), Str("z")});
    ADD_FAILURE();
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "asset_add_tags() - asset type argument is required");
  }
  try {
    Call("asset_has_tags", {Real(2)});
    ADD_FAILURE();
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "asset_has_tag() - wrong number of arguments");
  }
}

}  // namespace
