// Shared set-up of the font tests: a headless device, archives with FONT records built by the
// writer (glyph sheets as PNG pages), in-memory fonts of given advances, and pixel scans.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Paths.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tools/archive/ArchiveWriter.h"

namespace fonttest {

inline void Quiet(ArchiveConsole, const char*) {}

// A sheet glyph: a solid w x h block at (x, y) of the sheet.
struct Block {
  uint16_t ch;
  int16_t x, y, w, h, shift, offset;
};

inline std::string DejaVu(const char* file) { return std::string("/usr/share/fonts/truetype/dejavu/") + file; }

class FontTest : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(160, 120);
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    Font_Init();
    Text_ResetState();
    Font_SetCacheTextureSize(1024);
    Font_SetAddEnableAa(true);
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_font_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    Text_Shutdown();
    Font_SetServices(FontServices{});
    UnloadGameData();
    Font_Free();
    Archive_SetLinkServices(ArchiveLinkServices{});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ResetShellPaths();
    gfxtest::GraphicsTest::TearDown();
  }
  ArchiveStatus Load(kvarchive::ArchiveWriter& w) {
    Archive_SetImage(w.Finish(), (dir_ / "t.win").string());
    ResetShellPaths();
    uint8_t* p = g_Archive.image.data();
    const uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus s = PreScanChunks(p, n);
    return s.ok ? ProcessChunks(p, n) : s;
  }
  // An archive of the given format version with the fonts and, when blocks are given, one
  // 64 x 32 sheet page (TPAG entry 0) on which each block is solid.
  ArchiveStatus LoadFonts(uint8_t version, const std::vector<kvarchive::FontDesc>& fonts,
                          const std::vector<Block>& blocks = {}) {
    kvarchive::ArchiveWriter w;
    kvarchive::Gen8Desc g;
    g.version = version;
    w.AddGen8(g);
    int tpag = -1;
    std::vector<kvarchive::TxtrDesc> pages;
    if (!blocks.empty()) {
      std::vector<uint8_t> alpha(64 * 32, 0);
      for (const Block& b : blocks)
        for (int y = 0; y < b.h; ++y)
          for (int x = 0; x < b.w; ++x) alpha[(b.y + y) * 64 + b.x + x] = 255;
      kvarchive::TxtrDesc page;
      page.image = kvarchive::EncodeAlphaPng(64, 32, alpha);
      pages.push_back(page);
      tpag = kvarchive::AddTpag(w, {kvarchive::TpagDesc{0, 0, 64, 32, 0, 0, 64, 32, 64, 32, 0}});
    }
    kvarchive::AddFont(w, fonts, tpag);
    if (!pages.empty()) kvarchive::AddTxtr(w, pages);
    return Load(w);
  }
  static kvarchive::FontDesc SheetFont(const std::vector<Block>& blocks) {
    kvarchive::FontDesc f;
    f.name = "fnt_sheet";
    f.faceName = "Sheet";
    f.entry = 0;
    for (const Block& b : blocks) {
      kvarchive::FontGlyphDesc g;
      g.ch = b.ch;
      g.x = b.x;
      g.y = b.y;
      g.w = b.w;
      g.h = b.h;
      g.shift = b.shift;
      g.offset = b.offset;
      f.glyphs.push_back(g);
    }
    return f;
  }
  // Copies a system face into the game's folder under a name.
  void Bundle(const char* face, const char* as) {
    std::filesystem::copy_file(DejaVu(face), dir_ / as, std::filesystem::copy_options::overwrite_existing);
  }
  // Loads an archive with nothing but a header, so the game's folder is the test's folder.
  void LoadEmptyGame() {
    kvarchive::ArchiveWriter w;
    w.AddGen8({});
    ASSERT_TRUE(Load(w).ok);
  }
  // Back-buffer rows in [x0, x1) x [y0, y1) holding a pixel other than the clear colour.
  static std::vector<int> PaintedRows(int x0, int y0, int x1, int y1) {
    std::vector<int> rows;
    const std::vector<uint8_t> px = ReadAll(GR_D3D_GetBackBufferTexture());
    const int w = GR_D3D_GetBackBufferTexture()->width;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        if (p[0] | p[1] | p[2]) {
          rows.push_back(y);
          break;
        }
      }
    return rows;
  }
  void BeginFrame() {
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_SetAlpha(1.0f);
  }
  std::filesystem::path dir_;
};

// A font of glyphs with the given advances (no texture), appended to the table and made current.
inline int MetricsFont(const std::vector<std::pair<uint16_t, int16_t>>& advances, int tallest = 10) {
  auto* f = new CFontQd();
  f->glyphCount = static_cast<int32_t>(advances.size());
  f->ownsGlyphs = true;
  f->glyphs = static_cast<FontGlyph**>(std::calloc(advances.size(), sizeof(FontGlyph*)));
  for (size_t i = 0; i < advances.size(); ++i) {
    auto* g = static_cast<FontGlyph*>(std::calloc(1, sizeof(FontGlyph)));
    g->ch = advances[i].first;
    g->shift = advances[i].second;
    g->w = advances[i].second;
    g->h = static_cast<int16_t>(tallest);
    f->glyphs[i] = g;
  }
  f->tallest = tallest;
  const int index = Font_Append(f);
  Text_SetFont(index);
  return index;
}

// Letters a..z and the space, each 6 wide.
inline int LetterFont() {
  std::vector<std::pair<uint16_t, int16_t>> adv = {{32, 6}};
  for (uint16_t c = 'a'; c <= 'z'; ++c) adv.push_back({c, 6});
  adv.push_back({'A', 6});
  adv.push_back({'B', 6});
  std::sort(adv.begin(), adv.end());
  return MetricsFont(adv);
}

}  // namespace fonttest
