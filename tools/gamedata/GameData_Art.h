// What the art parts share with their tests: the palette and the PNG encoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/gamedata/GameData.h"

namespace gamedata {

struct PaletteColour {
  char key = 0;
  uint8_t r = 0, g = 0, b = 0;
  std::string ramp;   // hue family; outlines use a ramp's two darkest shades
  int shade = 0;      // 0 darkest .. 3 lightest
};

struct Palette {
  std::vector<PaletteColour> colours;
  char unfinished = 0;                 // the key of the colour silhouettes are drawn in
  std::array<int, 256> byKey{};        // index + 1 into colours, 0 for no colour
  const PaletteColour* Find(char key) const {
    int i = byKey[static_cast<unsigned char>(key)];
    return i ? &colours[static_cast<size_t>(i - 1)] : nullptr;
  }
};

// game/data/palette.txt: 32 colours, one a line.
Palette Palette_Read(const fs::path& dataDir);

// RGBA pixels (rows top first) as a PNG file; the same pixels give the same bytes.
std::vector<unsigned char> Art_EncodePng(const std::vector<uint8_t>& rgba, int width, int height);

}  // namespace gamedata
