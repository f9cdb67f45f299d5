// The texture-group fixture: an archive with a red page in the archive, two external pages
// (group "ext", files under "pages/") and an engine-group page, over an in-memory bundle and
// save area.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Graphics/Graphics_EmbeddedImages.h"
#include "Files/Graphics/Graphics_TextureBuiltins.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/Files/Graphics/TestPng.h"
#include "tools/archive/ArchiveWriter.h"

namespace gfxgroups {
using namespace gfxtest;
using namespace kvarchive;


// Builds and loads a small archive of four texture pages in three groups, with the files outside
// it kept in two in-memory maps. SetUp fills the maps and points the global file hooks at them,
// and TearDown puts the hooks back. A test then calls LoadGroups, turns a TXTR number into a page
// with Page, and uses Drawn to see which colour that page shows. The maps are shared by all tests
// in the process, so a test may change them after SetUp and the next one starts afresh.
inline std::map<std::string, std::vector<uint8_t>>& Bundle() {
  static std::map<std::string, std::vector<uint8_t>> m;
  return m;
}
inline std::map<std::string, std::vector<uint8_t>>& SaveArea() {
  static std::map<std::string, std::vector<uint8_t>> m;
  return m;
}
// When the name is missing, out is left as it was; otherwise its contents are replaced by a copy.
inline bool ReadFrom(std::map<std::string, std::vector<uint8_t>>& m, const std::string& name, std::vector<uint8_t>* out) {
  auto it = m.find(name);
  if (it == m.end()) return false;
  *out = it->second;
  return true;
}
inline void Quiet(ArchiveConsole, const char*) {}

// Red is in the lowest byte and alpha in the highest, the order SolidPng takes, so 0xFF0000FF is
// opaque red and not blue.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;

class TextureGroups : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(64, 64);
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    // Static, so the texture functions are added to the function table once per process, not once
    // per test.
    static bool registered = false;
    if (!registered) {
      const BuiltinBodies b = Texture_ResidencyBodies();
      for (size_t i = 0; i < b.count; ++i) Function_Add(b.rows[i].name, b.rows[i].function, -1);
    }
    registered = true;
    // Saved before the hooks are replaced, so that TearDown can restore the whole set.
    saved_ = g_BufferFiles;
    g_BufferFiles.readBundleFile = [](const std::string& n, std::vector<uint8_t>* o) { return ReadFrom(Bundle(), n, o); };
    g_BufferFiles.saveFileExists = [](const std::string& n) { return SaveArea().count(n) > 0; };
    g_BufferFiles.readSaveFile = [](const std::string& n, std::vector<uint8_t>* o) { return ReadFrom(SaveArea(), n, o); };
    Bundle() = {{"pages/ext_0.png", SolidPng(4, 4, kGreen)}, {"pages/ext_1.png", SolidPng(4, 4, kGreen)}};
    // ext_1 exists in both places, green in the bundle and blue in the save area, so the colour
    // drawn tells which file was read. ext_0 is only in the bundle.
    SaveArea() = {{"pages/ext_1.png", SolidPng(4, 4, kBlue)}};
    g_TextureLoadingSpritePage = nullptr;
  }
  void TearDown() override {
    g_TextureLoadingSpritePage = nullptr;
    // Restored before the game data is unloaded, so the in-memory files are already out of reach
    // by then.
    g_BufferFiles = saved_;
    UnloadGameData();
    Archive_SetLinkServices(ArchiveLinkServices{});
    GraphicsTest::TearDown();
  }
  // TXTR 0 in the archive (red, group "main"), TXTR 1 and 2 external (group "ext"), TXTR 3 in
  // an engine group.
  bool LoadGroups(uint32_t version = 1, uint32_t embiVersion = 0) {
    ArchiveWriter w;
    w.AddGen8({});
    if (embiVersion) {
      // Entry 0 places the white page: named as the fallback and as a particle shape.
      const int tpag = AddTpag(w, {TpagDesc{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 3}, TpagDesc{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}});
      AddEmbi(w, tpag, {EmbiDesc{"game_pt_shape_disk_big", 1}, EmbiDesc{"my_fallbacktexture", 0}, EmbiDesc{"none", -1}},
              embiVersion);
    }
    AddTgin(w,
            {TginDesc{"main", "", "", 0, {0}, {7}, {}, {}}, TginDesc{"ext", "pages", ".png", 1, {1, 2}, {}, {3}, {}},
             TginDesc{"__Kv__embedded", "", "", 0, {3}, {}, {}, {}}},
            version);
    TxtrDesc red, e0, e1, white;
    red.image = SolidPng(4, 4, kRed);
    // The external pages carry a size but no image. The group's directory and extension, with the
    // numbers 0 and 1, match the file names pages/ext_0.png and pages/ext_1.png.
    e0.width = e0.height = e1.width = e1.height = 4;
    e1.groupNumber = 1;
    white.image = SolidPng(4, 4, kWhite);
    AddTxtr(w, {red, e0, e1, white});
    w.AddStringsChunk();
    Archive_SetImage(w.Finish(), "t.win");
    // Read from the global archive, which has taken over the finished image.
    uint8_t* p = g_Archive.image.data();
    const uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus st = PreScanChunks(p, n);
    return st.ok && ProcessChunks(p, n).ok;
  }
  static int Page(int txtr) { return GR_Texture_TxtrPage(txtr); }
  static uint32_t Drawn(int page) {
    // Cleared to opaque black, which none of the page colours is, so black as a result means the
    // page drew nothing. Pixel (1, 1) lies inside a 4 x 4 page drawn at the origin.
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    GR_Texture_DrawSimple(page, 0, 0);
    VertexBuilder_Flush();
    return PixelAt(GR_D3D_GetBackBufferTexture(), 1, 1);
  }
  BufferFileServices saved_;
};

}  // namespace gfxgroups
