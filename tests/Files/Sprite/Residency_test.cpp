// sprite_prefetch, sprite_flush and their _multi forms: frame pages made on and released from
// the device, the kinds they refuse, and the walk over an array that stops at such a kind.
#include "tests/Files/Sprite/SpriteFixture.h"

#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Sprite/Sprite_Residency.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

// Runs the residency built-ins by name through the function table and judges them by three things:
// the returned number, the exact console text and whether a sprite's page has its device objects.
// Sprites 0 and 3 are the plain ones whose pages move; 1 and 2 exist to be refused.
class SpriteResidency : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    // The table is emptied first so that the indices Call looks up come from the two registrations
    // below.
    Function_FreeTable();
    Function_Resource_Init();
    Sprite_RegisterResidencyBuiltins();
    // Sprite 0 on the archive's page, 1 and 2 change kind; sprite 3 is made at run time on a
    // page of its own.
    ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(8, 8, 0xFF0000FFu), Solid(8, 8, 0xFF00FF00u)}),
                             SpriteOf("vector", {Solid(2, 2, 0xFFFFFFFFu)}), SpriteOf("skeleton", {Solid(2, 2, 0xFFFFFFFFu)})})
                    .ok);
    // Both were loaded as ordinary bitmap sprites; overwriting the kind afterwards is enough to
    // reach the refusals without real vector or skeleton data.
    Sprite_Get(1)->kind = kSpriteVector;
    Sprite_Get(2)->kind = kSpriteSkeletal;
    ASSERT_EQ(Sprite_AddEmpty(), 3);
    SpriteBitmap b;
    b.width = b.height = 4;
    b.pixels.assign(16, 0xFFFF0000u);
    Sprite_Get(3)->SetFramesFromBitmaps({b}, 0, 0);
  }
  void TearDown() override {
    RValue_FreeAny(&last_);
    Function_FreeTable();
    SpriteTest::TearDown();
  }
  // Takes over the argument: it is freed here after the call, so a value from Real or Array must
  // not be used again. The result stays in last_ until the next call or TearDown frees it, and
  // starts as undefined so that no earlier result can be read by mistake.
  double Call(const char* name, RValue arg) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    RValue* args[1] = {&arg};
    RValue_FreeAny(&last_);
    last_ = RValue{};
    last_.kind = VALUE_UNDEFINED;
    Function_CallBuiltin(nullptr, nullptr, &last_, 1, index, args);
    RValue_FreeAny(&arg);
    return RValue_AsReal(&last_);
  }
  static RValue Real(double d) {
    RValue v{};
    RValue_SetReal(&v, d);
    return v;
  }
  static RValue Array(std::vector<double> items) {
    RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) RValue_SetReal(&a->m_Array[i], items[i]);
    RValue v{};
    RValue_InitArray(&v, a);
    return v;
  }
  // Looks at frame 0 only, which stands for the whole sprite in these tests.
  static int PageOf(int sprite) { return Sprite_Get(sprite)->Frame(0)->page; }
  // A loaded page is not enough: its texture must also have device objects and carry the made
  // flag.
  static bool OnDevice(int sprite) {
    const TexturePage* p = GR_Texture_GetLoadedPage(PageOf(sprite));
    return p && p->texture && p->texture->objects && (p->texture->flags & TEX_Made);
  }
  RValue last_{};
};

TEST_F(SpriteResidency, OneSpritesPagesGoOnAndOffTheDevice) {
  // With a shared page, prefetching sprite 0 would bring in sprite 3 too and the checks below
  // would prove nothing.
  ASSERT_NE(PageOf(0), PageOf(3));
  EXPECT_FALSE(OnDevice(0));
  EXPECT_EQ(Call("sprite_prefetch", Real(0)), 0);
  EXPECT_TRUE(OnDevice(0));
  EXPECT_FALSE(OnDevice(3));
  EXPECT_EQ(Call("sprite_flush", Real(0)), 0);
  EXPECT_FALSE(OnDevice(0));
  console.text.clear();
  // An unknown id gives 0 like a success and differs only by its message, while a refused kind
  // gives -1.
  const struct {
    const char* builtin;
    double sprite, result;
    const char* message;
  } cases[] = {
      {"sprite_prefetch", 9, 0, "sprite_prefetch: Sprite id 9 not found\n"},
      {"sprite_flush", -1, 0, "sprite_flush: Sprite id -1 not found\n"},
      {"sprite_prefetch", 1, -1, "sprite_prefetch: not supported for vector sprites (sprite id 1)\n"},
      {"sprite_flush", 1, -1, "sprite_flush: not supported for vector sprites (sprite id 1)\n"},
      {"sprite_prefetch", 2, -1, "sprite_prefetch: spine sprite does not have skeleton (sprite id 2)\n"},
      {"sprite_flush", 2, -1, "sprite_flush: spine sprite does not have skeleton (sprite id 2)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    console.text.clear();
    EXPECT_EQ(Call(c.builtin, Real(c.sprite)), c.result);
    EXPECT_EQ(console.text, c.message);
  }
}

TEST_F(SpriteResidency, TheMultiFormsWalkTheArrayUntilAKindTheyRefuse) {
  console.text.clear();
  // The unknown id 9 is reported and skipped, so 0 and 3 are still loaded and the result stays 0.
  EXPECT_EQ(Call("sprite_prefetch_multi", Array({9, 0, 3})), 0);
  EXPECT_EQ(console.text, "sprite_prefetch_multi: Sprite id 9 not found\n");
  EXPECT_TRUE(OnDevice(0));
  EXPECT_TRUE(OnDevice(3));
  // The vector sprite ends the walk: sprite 3 after it stays on the device.
  console.text.clear();
  EXPECT_EQ(Call("sprite_flush_multi", Array({0, 1, 3})), -1);
  EXPECT_EQ(console.text, "sprite_flush_multi: not supported for vector sprites (sprite id 1)\n");
  EXPECT_FALSE(OnDevice(0));
  EXPECT_TRUE(OnDevice(3));
  console.text.clear();
  // The refused sprite comes first, so sprite 0, flushed above, is never reached.
  EXPECT_EQ(Call("sprite_prefetch_multi", Array({2, 0})), -1);
  EXPECT_EQ(console.text, "sprite_prefetch_multi: spine sprite does not have skeleton (sprite id 2)\n");
  EXPECT_FALSE(OnDevice(0));
  console.text.clear();
  // A plain number and an empty array both give -1 but with different messages; the console is not
  // cleared between the calls, so the two lines are compared together.
  EXPECT_EQ(Call("sprite_flush_multi", Real(1)), -1);
  EXPECT_EQ(Call("sprite_prefetch_multi", Array({})), -1);
  EXPECT_EQ(console.text,
            "sprite_flush_multi: parameter should be array of sprite indices\n"
            "sprite_prefetch_multi: array parameter invalid\n");
  EXPECT_TRUE(OnDevice(3));
}

}  // namespace
