// sprite_prefetch, sprite_flush and their _multi forms: a sprite's frame pages on or off the device.
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_TextureBuiltins.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Residency.h"

namespace {

// Prefetches or flushes the texture pages behind a sprite's frames, for one sprite or an array of
// them. The four builtins are thin wrappers that pass a direction flag to One or Multi, which
// validate the arguments and leave each sprite to HandleSprite. The result starts at -1 and
// becomes 0 only once no sprite has stopped the call.
#define BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// Done also covers a missing sprite, so that call still returns 0. Stop marks an unsupported kind
// and ends a whole _multi call.
enum class Outcome { Done, Stop };

// One sprite by the rules both builtins share; `name` prefixes the messages. Missing sprites
// are reported and passed over.
Outcome HandleSprite(int index, bool prefetch, const char* name) {
  const CSprite* s = Sprite_Get(index);
  if (!s) {
    DebugConsoleOutput("%s: Sprite id %d not found\n", name, index);
    return Outcome::Done;
  }
  if (s->kind == kSpriteVector) {
    DebugConsoleOutput("%s: not supported for vector sprites (sprite id %d)\n", name, index);
    return Outcome::Stop;
  }
  if (s->kind == kSpriteSkeletal) {
    // No skeleton records exist here, so a skeletal sprite never has its atlas pages.
    DebugConsoleOutput("%s: spine sprite does not have skeleton (sprite id %d)\n", name, index);
    return Outcome::Stop;
  }
  // Pages are requested frame by frame, repeats included, but the group status is updated once,
  // from the last page requested.
  int last = -1;
  for (int i = 0; i < static_cast<int>(s->frames.size()); ++i) {
    const TexturePageEntry* e = s->Frame(i);
    if (!e) continue;
    if (prefetch) {
      Texture_PrefetchPage(e->page);
      last = e->page;
    } else {
      Texture_FlushPage(e->page);
    }
  }
  if (prefetch) {
    // With no page requested, or the last one not loaded, the group passed on is -1.
    const TexturePage* p = last >= 0 ? GR_Texture_GetLoadedPage(last) : nullptr;
    TextureGroup_UpdateStatus(p ? p->groupIndex : -1);
  }
  return Outcome::Done;
}

void One(RValue& result, int argc, RValue* args, bool prefetch) {
  RValue_SetReal(&result, -1);
  if (argc < 1) return;
  const int index = RValue_ToInt32(&args[0]);
  // Batched vertices go out before any page is flushed. A missing sprite flushes no page, so the
  // batch is left alone.
  if (!prefetch && Sprite_Get(index)) VertexBuilder_Flush();
  const char* name = prefetch ? "sprite_prefetch" : "sprite_flush";
  if (HandleSprite(index, prefetch, name) == Outcome::Done) RValue_SetReal(&result, 0);
}

void Multi(RValue& result, int argc, RValue* args, bool prefetch) {
  RValue_SetReal(&result, -1);
  const char* name = prefetch ? "sprite_prefetch_multi" : "sprite_flush_multi";
  // The count is tested first, so args[0] is not read when there are no arguments.
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_ARRAY) {
    DebugConsoleOutput("%s: parameter should be array of sprite indices\n", name);
    return;
  }
  const RefDynamicArrayOfRValue* a = args[0].pArray;
  if (!a || !a->m_Array) {
    DebugConsoleOutput("%s: array parameter invalid\n", name);
    return;
  }
  if (!prefetch) VertexBuilder_Flush();
  // Work done before a stop is kept: for a bitmap sprite, a vector sprite and another bitmap
  // sprite, the first is handled, the third is not, and the result stays -1.
  for (int32_t i = 0; i < a->m_length; ++i)
    if (HandleSprite(RValue_ToInt32(&a->m_Array[i]), prefetch, name) == Outcome::Stop) return;
  RValue_SetReal(&result, 0);
}

BUILTIN(F_SpritePrefetch) { One(result, argc, args, true); }
BUILTIN(F_SpriteFlush) { One(result, argc, args, false); }
BUILTIN(F_SpritePrefetchMulti) { Multi(result, argc, args, true); }
BUILTIN(F_SpriteFlushMulti) { Multi(result, argc, args, false); }

}  // namespace

void Sprite_RegisterResidencyBuiltins() {
  Function_Replace("sprite_prefetch", F_SpritePrefetch);
  Function_Replace("sprite_flush", F_SpriteFlush);
  Function_Replace("sprite_prefetch_multi", F_SpritePrefetchMulti);
  Function_Replace("sprite_flush_multi", F_SpriteFlushMulti);
}
