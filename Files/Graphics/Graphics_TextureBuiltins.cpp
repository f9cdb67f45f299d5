// texture_* and texturegroup_* builtins over the page table, the groups and the load manager.
#include "Files/Graphics/Graphics_TextureBuiltins.h"

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Builtins/Graphics3D_Private.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/Run_CommandLine.h"

namespace {

// Gives scripts control over which textures are loaded and resident, by single page or by whole
// group. Where a handler takes either, a string argument names a group and anything else is read
// as a page id. Apart from F_GroupGet, the handlers store a default result before checking their
// arguments, so an early return leaves that value for the script. The work is passed on to the
// page table, the texture groups and the load manager, and prefetching or flushing then refreshes
// the group's status. `s_debugLevel` is set by a script and steers the logging at the end.
int s_debugLevel = 0;

#define TEX_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

bool IsString(int argc, RValue* args) { return argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING; }
const char* Name(RValue* args) { return RValue_GetCString(&args[0]); }

// A page showing a lent texture is not ready; it needs its own texture with the TEX_Made flag set.
// Asking does not start a load.
bool Ready(int id) {
  const TexturePage* p = GR_Texture_GetLoadedPage(id);
  return p && !p->borrowed && p->texture && (p->texture->flags & TEX_Made);
}
int PageArg(RValue* args) { return Arg_GetInt32(args, 0); }

TEX_BUILTIN(F_TexturePrefetch) {
  RValue_SetReal(&result, -1);
  if (argc < 1) return;
  if (!IsString(argc, args)) {
    const int id = PageArg(args);
    Texture_PrefetchPage(id);
    if (const TexturePage* p = GR_Texture_GetLoadedPage(id); p && !p->borrowed) TextureGroup_UpdateStatus(p->groupIndex);
    return;
  }
  int index = -1;
  const TextureGroupInfo* g = TextureGroup_Find(Name(args), &index);
  if (!g) return DebugConsoleOutput("texture_prefetch(): Texture group %s not found\n", Name(args));
  // Walks a copy of the page list, so a change to `g->pages` during a prefetch cannot invalidate
  // the loop.
  for (int32_t page : std::vector<int32_t>(g->pages)) Texture_PrefetchPage(page);
  TextureGroup_UpdateStatus(index);
}

TEX_BUILTIN(F_TextureFlush) {
  RValue_SetReal(&result, -1);
  if (argc < 1) return;
  if (!IsString(argc, args)) {
    const int id = PageArg(args);
    // The pending load is cancelled before the flush, so that it does not bring the page straight
    // back.
    TextureLoadManager_CancelTextureLoad(id, true);
    return Texture_FlushPage(id);
  }
  int index = -1;
  const TextureGroupInfo* g = TextureGroup_Find(Name(args), &index);
  if (!g) return DebugConsoleOutput("texture_flush(): Texture group %s not found\n", Name(args));
  TextureLoadManager_CancelGroupLoad(index, true);
  // Quads already batched may use these textures, so the batch goes out before the pages are
  // released.
  VertexBuilder_Flush();
  for (int32_t page : g->pages) Texture_FlushPage(page);
  TextureGroup_UpdateStatus(index);
}

TEX_BUILTIN(F_TextureIsReady) {
  RValue_SetReal(&result, 0);
  if (argc < 1) return;
  if (!IsString(argc, args)) return RValue_SetReal(&result, Ready(PageArg(args)) ? 1 : 0);
  const TextureGroupInfo* g = TextureGroup_Find(Name(args));
  if (!g) return DebugConsoleOutput("texture_is_ready(): Texture group %s not found\n", Name(args));
  // Starts as true, so a group without pages counts as ready.
  bool all = true;
  for (int32_t page : g->pages) all = all && Ready(page);
  RValue_SetReal(&result, all ? 1 : 0);
}

// The values index `kNames` in F_GroupGet, so both must keep the same order.
enum class List { Textures, Sprites, Fonts, Tilesets };
template <List L>
TEX_BUILTIN(F_GroupGet) {
  static const char* const kNames[] = {"texturegroup_get_textures", "texturegroup_get_sprites",
                                       "texturegroup_get_fonts", "texturegroup_get_tilesets"};
  if (argc != 1) {
    RValue_SetReal(&result, -1);
    return Error_Raise("%s() - needs the name of the texture group", kNames[int(L)]);
  }
  const TextureGroupInfo* g = TextureGroup_Find(RValue_Kind(&args[0]) == VALUE_STRING ? Name(args) : nullptr);
  // Stays empty when no group is found, so the script gets an empty result and no error; only a
  // wrong argument count raises one.
  std::vector<double> values;
  if (g) {
    const std::vector<int32_t>& list =
        L == List::Textures ? g->pages : L == List::Sprites ? g->sprites : L == List::Fonts ? g->fonts : g->tilesets;
    values.assign(list.begin(), list.end());
  }
  g3d::ReturnReals(result, values.data(), static_cast<int>(values.size()));
}

// The group named by a string argument (-1 silently for anything else, with a note when absent).
int GroupArg(int argc, RValue* args) {
  if (!IsString(argc, args)) return -1;
  int index = -1;
  if (!TextureGroup_Find(Name(args), &index))
    DebugConsoleOutput("texturegroup_load(): Texture group %s not found\n", Name(args));
  return index;
}

TEX_BUILTIN(F_GroupLoad) {
  RValue_SetReal(&result, -1);
  const int g = GroupArg(argc, args);
  if (g < 0) return;
  // Prefetching is on unless the script passes a second argument that turns it off.
  const bool prefetch = argc > 1 ? Arg_GetBool(args, 1) : true;
  if (TextureLoadManager_LoadGroup(g, prefetch, TextureLoadManager_Settings().asynchronous)) RValue_SetReal(&result, 0);
}
TEX_BUILTIN(F_GroupUnload) {
  RValue_SetReal(&result, -1);
  const int g = GroupArg(argc, args);
  if (g >= 0 && TextureLoadManager_UnloadGroup(g)) RValue_SetReal(&result, 0);
}
TEX_BUILTIN(F_GroupStatus) {
  RValue_SetReal(&result, -1);
  const int g = GroupArg(argc, args);
  if (g < 0) return;
  const int status = TextureLoadManager_GetGroupStatus(g);
  // A negative status is reported on the console, and the script sees the -1 stored above.
  if (status < 0) return DebugConsoleOutput("texturegroup_load(): Texture group %s status can't be determined\n", Name(args));
  RValue_SetReal(&result, status);
}
TEX_BUILTIN(F_GroupSetMode) {
  RValue_SetReal(&result, -1);
  TextureLoadSettings& s = TextureLoadManager_Settings();
  // The script's flag means explicit loading, hence the inversion. With `implicit` off,
  // GR_Texture_EnsureLoaded requests only forced pages and those of engine groups. Arguments left
  // out keep their current settings.
  if (argc > 0) s.implicit = !Arg_GetBool(args, 0);
  if (argc > 1) {
    // The debug switch shows the overlay's texture-group panel (its bit in the debug flags).
    constexpr uint32_t kTextureGroupPanel = 0x80;
    s.debug = Arg_GetBool(args, 1);
    // Changes this one bit and keeps the others: flags of 0x81 become 0x01 when the switch goes
    // off.
    Runner_SetDebugFlags(s.debug ? Runner_DebugFlags() | kTextureGroupPanel : Runner_DebugFlags() & ~kTextureGroupPanel);
  }
  if (argc > 2) s.loadingSprite = Arg_GetInt32(args, 2);
}
TEX_BUILTIN(F_DebugMessages) {
  RValue_SetReal(&result, -1);
  // At 0, GR_Texture_OnD3DChanged logs nothing; other values log textures that belong to a group,
  // and those above 1 also log textures without one.
  if (argc > 0) s_debugLevel = Arg_GetInt32(args, 0);
}

const BuiltinBody kBodies[] = {
    {"texture_is_ready", F_TextureIsReady},
    {"texture_prefetch", F_TexturePrefetch},
    {"texture_flush", F_TextureFlush},
    {"texturegroup_get_textures", F_GroupGet<List::Textures>},
    {"texturegroup_get_sprites", F_GroupGet<List::Sprites>},
    {"texturegroup_get_fonts", F_GroupGet<List::Fonts>},
    {"texturegroup_get_tilesets", F_GroupGet<List::Tilesets>},
    {"texturegroup_load", F_GroupLoad},
    {"texturegroup_unload", F_GroupUnload},
    {"texturegroup_get_status", F_GroupStatus},
    {"texturegroup_set_mode", F_GroupSetMode},
    {"texture_debug_messages", F_DebugMessages},
};

void Log(const D3DTexture* t, const char* what) {
  // A negative page id means that no page is tied to the texture, so there is no id or group to
  // report.
  if (!t || t->pageId < 0) return;
  const TextureGroupInfo* g = TextureGroup_Get(TextureGroup_FindByTexture(t->pageId));
  if (g)
    OutputConsoleOutput("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what, g->name ? g->name : "",
                        t->pageId, t->width, t->height);
  else if (s_debugLevel > 1)
    OutputConsoleOutput("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, t->pageId, t->width,
                        t->height);
}

}  // namespace

void Texture_PrefetchPage(int id) {
  // The load is not forced, so with implicit loading off this uploads only what is already there,
  // engine groups aside. A lent texture is skipped because it belongs to another page.
  TexturePage* p = GR_Texture_Get(id, false, false, false, true);
  if (p && !p->borrowed && p->texture) GR_D3D_PrefetchTexture(p->texture);
}
// A surface's render target is never released here: its pixels exist only on the device.
void Texture_FlushPage(int id) {
  // Looks the page up without GR_Texture_Get, so that flushing a page does not start a load of it.
  TexturePage* p = GR_Texture_GetLoadedPage(id);
  if (p && !p->borrowed && p->texture && !p->texture->renderTarget) GR_D3D_ReleaseTexture(p->texture);
}

BuiltinBodies Texture_ResidencyBodies() { return BodiesOf(kBodies); }
int Texture_DebugLevel() { return s_debugLevel; }
void Texture_LogFlushed(const D3DTexture* t) { Log(t, "flushed"); }
void Texture_LogUnpacked(const D3DTexture* t) { Log(t, "unpacked"); }
