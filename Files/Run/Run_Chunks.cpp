// Registration of every chunk loader: OPTN, LANG, OBJT, ROOM, SCPT, PATH, TMLN, SPRT, BGND, TAGS, TPAG, TGIN, TXTR,
// EMBI, FONT, SHDR, SOND, AUDO, EXTN and AGRP (only under the audio option).
#include "Files/Run/Run_Chunks.h"

#include "Files/Extension/Extension_Package.h"

#include <string>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics/Graphics_EmbeddedImages.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Language/Language.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Load.h"
#include "Files/Option/Option.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Load.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Function/Function_ResourceTags.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {
bool LoadOptionsChunk(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  std::string err;
  if (LoadOptions(body, size, archive, &err)) {
    g_IntegerBBoxes = g_GameOptions.integerBoundingBoxes;   // the collision code's own switch
    return true;
  }
  // Only another layout version keeps the defaults; a cut chunk is broken.
  if (err.find(" is not 2") != std::string::npos) {
    Archive_Log(ArchiveConsole::Debug, "%s: options left at their defaults\n", err.c_str());
    return true;
  }
  return Archive_RefuseChunk(err);
}

bool LoadLanguageChunk(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  std::string err;
  return Language_Load(body, size, archive, &err) || Archive_RefuseChunk(err);
}

// The language texts point into the image.
void ReleaseLanguage(bool) { Language_Free(); }

// Sprites name their frames by TPAG offset; once the pages are read the frames are linked.
bool LoadTexturesThenLinkSprites(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  if (!LoadTexturePages(body, size, archive)) return false;
  GR_EmbeddedImage_LinkEntries();
  return Sprite_InitTextures() && Background_InitTextures();
}
// Sprites point into the image (frames, masks).
void ReleaseSprites(bool) { Sprite_Free(); }
// Archive fonts read their glyphs in place; every font goes with the image.
void ReleaseFonts(bool) { Font_Free(); }
// The distance-field text shader is looked up once the shaders exist, whichever of the two
// chunks comes first.
bool LoadShadersThenFindSdf(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  const bool ok = Shader_Load(body, size, archive);
  Font_FindSdfShader();
  return ok;
}
void ReleaseBackgrounds(bool) { Background_Free(); }
}  // namespace

void Run_RegisterChunkLoaders() {
  Extension_Install();
  Archive_RegisterChunkLoader("OPTN", LoadOptionsChunk);
  Archive_RegisterChunkLoader("LANG", LoadLanguageChunk);
  Archive_RegisterChunkLoader("OBJT", Object_Load);
  Archive_RegisterChunkLoader("ROOM", Room_Load);
  Archive_RegisterChunkLoader("SCPT", Script_Load);
  Archive_RegisterChunkLoader("PATH", Path_Load);
  Archive_RegisterChunkLoader("TMLN", TimeLine_Load);
  Archive_RegisterChunkLoader("TPAG", GR_Texture_LoadTpag, ArchivePass::PreScan);
  Archive_RegisterChunkLoader("TGIN", TextureGroup_LoadChunk, ArchivePass::PreScan);
  Archive_RegisterChunkLoader("SPRT", Sprite_Load);
  Archive_RegisterChunkLoader("BGND", Background_Load);
  Archive_RegisterChunkLoader("TAGS", Tags_Load);
  Archive_RegisterChunkLoader("TXTR", LoadTexturesThenLinkSprites);
  Archive_RegisterChunkLoader("EMBI", GR_EmbeddedImage_LoadChunk);
  Archive_RegisterChunkLoader("FONT", Font_Load);
  Archive_RegisterChunkLoader("SHDR", LoadShadersThenFindSdf);
  Archive_RegisterChunkLoader("FEDS", EffectDefs_Load);
  Audio_RegisterChunkLoaders();
  Archive_SetChunkCondition("AGRP", [] { return g_GameOptions.newAudio; });
  Archive_RegisterImageRelease(ReleaseLanguage);
  Archive_RegisterImageRelease(ReleaseSprites);
  Archive_RegisterImageRelease(ReleaseFonts);
  Archive_RegisterImageRelease(ReleaseBackgrounds);
  Archive_RegisterImageRelease(GR_Texture_ReleaseArchivePages);
  Archive_RegisterImageRelease([](bool) { GR_EmbeddedImage_FreeAll(); });
  Archive_RegisterImageRelease([](bool) { Shader_FreeAll(); });
}
