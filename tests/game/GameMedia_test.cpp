// The game's font and sounds through the running engine: the TrueType face beside data.win
// draws every character of the HUD's and title's texts as its own glyph, each text inside the
// room the HUD leaves it, and every sound of the game's first act loads and plays.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/game/GameDriver.h"

namespace {

using gametest::GameDriver;
constexpr double kWhite = 16777215;

// The ink of a surface's top-left w x h pixels, row by row (0 where clear).
struct Ink {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;   // bounds of the ink
  std::string Key() const { return std::string(reinterpret_cast<const char*>(px.data()), px.size() * 4); }
};

Ink ReadInk(double surface, int w, int h) {
  Ink ink;
  ink.w = w;
  ink.h = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = static_cast<uint32_t>(GameDriver::Call("surface_getpixel_ext", {surface, double(x), double(y)}));
      const uint32_t v = (c >> 24) ? c : 0;
      ink.px.push_back(v);
      if (!v) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  return ink;
}

// Draws `text` white at the surface's top-left corner, nothing else on it.
void DrawOn(double surface, double font, const std::string& text) {
  GameDriver::Call("surface_set_target", {surface});
  GameDriver::Call("draw_clear_alpha", {0, 0});
  GameDriver::Call("draw_set_font", {font});
  GameDriver::Call("draw_set_colour", {kWhite});
  GameDriver::Call("draw_set_alpha", {1});
  GameDriver::CallArgs("draw_text", {0.0, 0.0, text});
  GameDriver::Call("surface_reset_target", {});
}

// A text and the gap the HUD or title leaves it: its width up to what follows it on the row,
// its height up to the next row (rows are 10 px apart).
struct Gap {
  const char* text;
  int maxWidth, maxHeight;
};
const Gap kGaps[] = {
    {"0123456789", 144, 10},       // the digits of the counters and rests
    {"REST-06", 144, 10},          // the area block's second row, to the right edge
    {"BOSS-", 40, 10},             // the boss cells start 40 px after the label
    {"PRESS ENTER KEY", 320, 10},  // centred on the title
};

TEST(GameFont, TheTrueTypeFaceDrawsDistinctGlyphsInsideTheHudGaps) {
  double font = -1;
  std::map<char, Ink> glyphs;
  std::vector<Ink> texts;
  std::vector<double> widths, heights;
  std::string out;
  GameDriver::Run(
      [&](int frame) {
        if (frame != 2) return true;
        font = GameDriver::CallArgs("font_add", {std::string("font"), 6.0, 0.0, 0.0, 32.0, 127.0});
        if (font < 0 || !GameDriver::Call("font_exists", {font})) return false;
        const double surface = GameDriver::Call("surface_create", {320, 16});
        std::set<char> chars;
        for (const Gap& g : kGaps)
          for (const char* c = g.text; *c; ++c)
            if (*c != ' ') chars.insert(*c);
        for (char c : chars) {
          DrawOn(surface, font, std::string(1, c));
          glyphs[c] = ReadInk(surface, 16, 16);
        }
        for (const Gap& g : kGaps) {
          GameDriver::Call("draw_set_font", {font});
          widths.push_back(GameDriver::CallArgs("string_width", {std::string(g.text)}));
          heights.push_back(GameDriver::CallArgs("string_height", {std::string(g.text)}));
          DrawOn(surface, font, g.text);
          texts.push_back(ReadInk(surface, 320, 16));
        }
        GameDriver::Call("surface_free", {surface});
        return false;
      },
      10, &out);
  ASSERT_GE(font, 0) << out;
  ASSERT_EQ(texts.size(), std::size(kGaps)) << out;

  // Every character leaves ink, and no two the same pattern.
  std::map<std::string, char> seen;
  for (const auto& [c, ink] : glyphs) {
    EXPECT_GE(ink.right, 0) << "no ink for '" << c << "'";
    const auto [at, fresh] = seen.emplace(ink.Key(), c);
    EXPECT_TRUE(fresh) << "'" << c << "' draws as '" << at->second << "'";
  }
  // Glyphs that read at 320 x 240: at least 5 px tall for the capitals and digits.
  EXPECT_GE(glyphs['0'].bottom - glyphs['0'].top + 1, 5);
  EXPECT_GE(glyphs['E'].bottom - glyphs['E'].top + 1, 5);

  for (size_t i = 0; i < std::size(kGaps); ++i) {
    const Gap& g = kGaps[i];
    const Ink& ink = texts[i];
    SCOPED_TRACE(g.text);
    ASSERT_GE(ink.right, 0);
    // The ink stays inside the measured box and the box inside the gap.
    EXPECT_GE(ink.left, 0);
    EXPECT_LT(ink.right, widths[i]);
    EXPECT_LT(ink.bottom, heights[i] + 1);
    EXPECT_LE(widths[i], g.maxWidth);
    EXPECT_LT(ink.right, g.maxWidth);
    EXPECT_LT(ink.bottom, g.maxHeight);
  }
  std::cout << "font widths:";
  for (size_t i = 0; i < std::size(kGaps); ++i) std::cout << " \"" << kGaps[i].text << "\" " << widths[i];
  std::cout << "\n";
}

// The act's music and effects by index.
const int kMusic[] = {47, 42, 1, 9, 3, 7, 49, 17};
const int kEffects[] = {0, 4, 5, 6, 11, 14, 15, 18, 20, 21, 22, 23, 24, 26, 27, 29, 35, 38, 39, 40, 41};

TEST(GameSounds, TheActsSoundsLoadAndPlay) {
  struct Heard {
    int sound;
    double exists, length, voice, playing, stopped;
  };
  std::vector<Heard> heard;
  std::string out;
  GameDriver::Run(
      [&](int frame) {
        if (frame != 2) return true;
        std::vector<int> all(std::begin(kMusic), std::end(kMusic));
        all.insert(all.end(), std::begin(kEffects), std::end(kEffects));
        for (int s : all) {
          Heard h{s, 0, 0, -1, 0, 1};
          h.exists = GameDriver::Call("audio_exists", {double(s)});
          h.length = GameDriver::Call("audio_sound_length", {double(s)});
          h.voice = GameDriver::Call("audio_play_sound", {double(s), 0, 0});
          h.playing = GameDriver::Call("audio_is_playing", {h.voice});
          GameDriver::Call("audio_stop_sound", {h.voice});
          h.stopped = GameDriver::Call("audio_is_playing", {h.voice});
          heard.push_back(h);
        }
        return false;
      },
      10, &out);
  ASSERT_EQ(heard.size(), std::size(kMusic) + std::size(kEffects)) << out;
  std::set<double> voices;
  std::cout << "music lengths (s):";
  for (size_t i = 0; i < heard.size(); ++i) {
    const Heard& h = heard[i];
    const bool music = i < std::size(kMusic);
    SCOPED_TRACE("sound " + std::to_string(h.sound));
    EXPECT_EQ(h.exists, 1);
    EXPECT_GT(h.length, 0);
    if (music) {
      EXPECT_GE(h.length, 3.0);
    }
    EXPECT_GE(h.voice, 0);
    EXPECT_TRUE(voices.insert(h.voice).second) << "voice " << h.voice << " given twice";
    EXPECT_EQ(h.playing, 1);
    EXPECT_EQ(h.stopped, 0);
    if (music) {
      std::cout << " " << h.sound << "=" << h.length;
    }
  }
  std::cout << "\n";
}

}  // namespace
