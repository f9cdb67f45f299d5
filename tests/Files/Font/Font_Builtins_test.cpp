// The font and text builtins through the builtin table, and sprite fonts over a stand-in
// sprite: mapping, the appended space, replacement and drawing frames.
#include "tests/Files/Font/FontFixture.h"

#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/Script_Object.h"
#include "Files/Font/Font_Builtins.h"
#include "Files/Font/Font_Sprite.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

using namespace fonttest;
using Value = bt::V;

namespace {

// Sprite 3: "spr_digits", 12 x 16, ten frames; frame i's image spans [1, 1 + i) across.
struct DrawnFrame {
  int frame;
  float x, y;
};
// The record is a function-local static because the spriteDraw callback captures nothing and needs
// a fixed place to write to. It outlives each test, so SetUp empties it.
std::vector<DrawnFrame>& Drawn() {
  static std::vector<DrawnFrame> d;
  return d;
}
FontServices SpriteServices() {
  FontServices s;
  s.spriteValid = [](int sprite) { return sprite == 3; };
  s.spriteFacts = [](int sprite, const char** name, int* w, int* h, int* frames) {
    if (sprite != 3) return false;
    *name = "spr_digits";
    *w = 12;
    *h = 16;
    *frames = 10;
    return true;
  };
  // Frame d is d pixels wide, so a glyph's advance tells which frame it was measured from. Frame 0
  // is the edge case: both its edges are at 1 and its image is empty.
  s.spriteFrameBox = [](int, int frame, float* left, float* right) {
    *left = 1;
    *right = 1.0f + static_cast<float>(frame);
    return true;
  };
  s.spriteDraw = [](int, int frame, float x, float y, float, float, float, int32_t, float) {
    Drawn().push_back({frame, x, y});
  };
  return s;
}

// SetUp starts from an empty builtin table and an empty drawing record, and puts the sprite
// services in after the base fixture is up. TearDown drops the error hook and the table before the
// base fixture goes.
class FontBuiltins : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    objtest::Setup();
    Function_FreeTable();
    Font_RegisterBuiltins();
    errors_ = std::make_unique<bt::ErrorsThrow>();
    Font_SetServices(SpriteServices());
    Drawn().clear();
  }
  void TearDown() override {
    errors_.reset();
    Function_FreeTable();
    FontTest::TearDown();
  }
  // Looks the builtin up by name and calls it by index. The pointers in ptrs point into args,
  // which is held by value and so stays alive until the builtin has returned.
  Value Call(const char* name, std::vector<Value> args = {}) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue*> ptrs;
    for (Value& a : args) ptrs.push_back(&a.v);
    Value r;
    Function_CallBuiltin(nullptr, nullptr, &r.v, static_cast<int>(ptrs.size()), index, ptrs.data());
    return r;
  }
  // Returns an empty string when nothing was raised, so comparing with a message also fails if the
  // error is missing. It needs errors_ alive, which makes builtin errors arrive as bt::Raised.
  std::string Raised(const char* name, std::vector<Value> args = {}) {
    try {
      Call(name, std::move(args));
    } catch (const bt::Raised& e) {
      return e.what();
    }
    return "";
  }
  std::unique_ptr<bt::ErrorsThrow> errors_;
};

double Real(const Value& v) { return v.v.val; }

TEST_F(FontBuiltins, SpriteFontsMapFramesAndGiveTheSpaceTheWidestAdvance) {
  const int index = static_cast<int>(Real(Call("font_add_sprite", {3, 48, Value::Bool(true), 2})));
  ASSERT_GE(index, 0);
  CFontQd* f = Font_Get(index);
  EXPECT_EQ(f->name, "spr_digits");
  EXPECT_EQ(f->spriteIndex, 3);
  // Ten frames from character 48 ('0') on, plus the appended space.
  ASSERT_EQ(f->glyphCount, 11);
  for (int d = 0; d < 10; ++d) {
    const FontGlyph* g = f->FindGlyph('0' + d);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->w, d);                 // the frame
    EXPECT_EQ(g->shift, d + 2);         // right - left + separation
    EXPECT_EQ(g->offset, -1);
  }
  EXPECT_EQ(f->FindGlyph(' ')->shift, 11);   // the widest digit's advance
  // The space (32) lies below '0' (48), so appending it moves the start of the font's range.
  EXPECT_EQ(f->first, 32);
  EXPECT_EQ(f->tallest, 16);
  // Drawing "19 0" draws frames 1, 9 and 0 along the pen; the space only advances.
  Text_SetFont(index);
  Text_Draw(100, 50, "19 0", -1, -1);
  // Frame 0 counts as a draw although its image is empty; the space does not.
  ASSERT_EQ(Drawn().size(), 3u);
  EXPECT_EQ(Drawn()[0].frame, 1);
  EXPECT_EQ(Drawn()[0].x, 99);
  EXPECT_EQ(Drawn()[1].frame, 9);
  EXPECT_EQ(Drawn()[1].x, 99 + 3);
  EXPECT_EQ(Drawn()[2].frame, 0);
  // The pen stands at 100, 103, 114 and 125: '1' advances 3, '9' and the space 11 each. The offset
  // of -1 puts every frame one pixel left of the pen, so '0' lands at 124.
  EXPECT_EQ(Drawn()[2].x, 99 + 3 + 11 + 11);
}

TEST_F(FontBuiltins, ASpriteFontFromCharactersKeepsItsOwnSpaceAndReplacingKeepsIndexAndName) {
  const int index = static_cast<int>(Real(Call("font_add_sprite_ext", {3, "AB C", Value::Bool(false), 0})));
  CFontQd* f = Font_Get(index);
  // Characters take frames in string order: 'A' 0, 'B' 1, the space 2, 'C' 3. The string has its
  // own space, so none is appended.
  ASSERT_EQ(f->glyphCount, 4);
  EXPECT_EQ(f->FindGlyph(' ')->w, 2);
  EXPECT_EQ(f->FindGlyph('C')->w, 3);
  // With proportional widths off, the advance is the sprite's full width plus the separation, 12 +
  // 0, and the frame's box does not matter.
  EXPECT_EQ(f->FindGlyph('A')->shift, 12);
  EXPECT_EQ(Real(Call("font_replace_sprite", {index, 3, 65, Value::Bool(false), 1})), 1);
  EXPECT_STREQ(Font_GetName(index), ("__newfont" + std::to_string(index)).c_str());
  // The replacement maps from 65 ('A'), so 'J' (74) takes frame 74 - 65 = 9. The font is fetched
  // again by index rather than through f, which was taken before the replacement.
  EXPECT_EQ(Font_Get(index)->FindGlyph('J')->w, 9);
  EXPECT_EQ(Raised("font_add_sprite", {7, 48, Value::Bool(true), 0}), "Trying to create font from non-existing sprite.");
  // The failed add must not use up an index, so the font made above is still the last one.
  EXPECT_EQ(Font_Count(), index + 1);
  EXPECT_EQ(Raised("font_replace_sprite", {index, 7, 48, Value::Bool(true), 0}),
            "Trying to replace font from non-existing sprite.");
}

TEST_F(FontBuiltins, FontQueriesOfMissingFontsAndDeletion) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  const int index = static_cast<int>(Real(Call("font_add", {"DejaVuSans.ttf", 12, Value::Bool(true), Value::Bool(false), 32, 127})));
  ASSERT_GE(index, 0);
  EXPECT_EQ(Real(Call("font_exists", {index})), 1);
  EXPECT_EQ(Real(Call("font_get_bold", {index})), 1);
  EXPECT_EQ(Real(Call("font_get_size", {index})), 12);
  EXPECT_EQ(Real(Call("font_get_last", {index})), 127);
  EXPECT_EQ(Real(Call("font_delete", {index})), 1);
  // After deletion the queries answer with fixed defaults instead of raising; a second font_delete
  // does raise.
  EXPECT_EQ(Real(Call("font_get_first", {index})), -1);
  EXPECT_EQ(Real(Call("font_get_size", {index})), 0);
  // Both results are held in locals so that the C strings read from them below still have a living
  // owner.
  const Value fontname = Call("font_get_fontname", {index}), name = Call("font_get_name", {index});
  EXPECT_STREQ(RValue_GetCString(&fontname.v), "");
  EXPECT_STREQ(RValue_GetCString(&name.v), "<undefined>");
  EXPECT_EQ(Raised("font_delete", {index}), "Trying to delete non-existing font.");
  EXPECT_EQ(Call("font_get_info", {index}).v.kind, VALUE_UNDEFINED);
  Call("font_add_enable_aa", {Value::Bool(false)});
  EXPECT_EQ(Real(Call("font_add_get_enable_aa")), 0);
}

TEST_F(FontBuiltins, InfoReportsGlyphsAndKerningAndSdfBuiltinsCheckTheirArguments) {
  kvarchive::FontDesc a = SheetFont({{'A', 2, 2, 4, 10, 5, 0}});
  a.glyphs[0].kerning = {{'a', 1}, {'b', -2}, {'c', 3}};
  ASSERT_TRUE(LoadFonts(17, {a}, {{'A', 2, 2, 4, 10, 5, 0}}).ok);
  Value info = Call("font_get_info", {0});
  ASSERT_EQ(info.v.kind, VALUE_OBJECT);
  RValue glyphs, glyph, kerning;
  // Descends from the info object through "glyphs", keyed by the character itself, to that glyph's
  // kerning. The kinds are asserted on the way because each step reads the previous value's
  // pointer.
  JS_GetProperty(info.v.pObj, &glyphs, "glyphs");
  ASSERT_EQ(glyphs.kind, VALUE_OBJECT);
  JS_GetProperty(glyphs.pObj, &glyph, "A");
  ASSERT_EQ(glyph.kind, VALUE_OBJECT);
  JS_GetProperty(glyph.pObj, &kerning, "kerning");
  ASSERT_EQ(kerning.kind, VALUE_ARRAY);
  // The pairs come back as one flat array, character code then amount, so three pairs make six
  // numbers.
  const double want[] = {'a', 1, 'b', -2, 'c', 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kerning.pArray->m_Array[i].val, want[i]);
  EXPECT_EQ(Raised("font_enable_sdf", {0, Value::Bool(true)}),
            "font_enable_sdf() - SDF rendering can only be enabled for freetype fonts");
  EXPECT_EQ(Raised("font_get_sdf_spread", {5}), "font_get_sdf_spread() - font not found");
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  ResetShellPaths();
  const int ttf = Font_AddFromFile("DejaVuSans.ttf", 12, false, false, 32, 127);
  ASSERT_GE(ttf, 0);
  // One value just outside each end of the range, and a negative one. A bad spread is reported on
  // the console, not raised, and clearing the text first makes each value produce its own message.
  for (int bad : {1, 33, -5}) {
    console.text.clear();
    Call("font_sdf_spread", {ttf, bad});
    EXPECT_NE(console.text.find("out of range (must be between 2 and 32)"), std::string::npos);
  }
  Call("font_sdf_spread", {ttf, 32});
  EXPECT_EQ(Real(Call("font_get_sdf_spread", {ttf})), 32);
  // Measuring and the text state through the table.
  Call("draw_set_font", {0});
  EXPECT_EQ(Real(Call("draw_get_font")), 0);
  EXPECT_EQ(Real(Call("string_width", {"AA"})), 10);
  EXPECT_EQ(Real(Call("string_height", {""})), 0);
  // One separation of 3 down to the second line, plus that line's height of 10.
  EXPECT_EQ(Real(Call("string_height_ext", {"A\nA", 3, -1})), 13);
  Call("draw_set_valign", {7});
  EXPECT_EQ(Real(Call("draw_get_valign")), 0);
}

}  // namespace
