// What the game-data generator's parts offer each other. The generator reads the text
// sources under game/data/ and writes, into one output folder, the art as PNG strips,
// the sounds as WAV and Ogg files, the archive description for make_archive and the
// code-table include. Every source fault stops the build with a SourceError that names
// the file, the line and the field; outputs are written whole (temp file, then rename).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace gamedata {

namespace fs = std::filesystem;

// "file:line: field: message" (line 0: the file as a whole).
struct SourceError : std::runtime_error {
  SourceError(const std::string& file, int line, const std::string& field, const std::string& message)
      : std::runtime_error(file + ":" + std::to_string(line) + ": " + field + ": " + message),
        file(file), line(line), field(field) {}
  std::string file;
  int line;
  std::string field;
};

// One sprite slot, from game/data/sprites/*.txt (dense indices 0..N-1).
struct SpriteOut {
  int index = 0;
  std::string name;
  std::string strip;               // PNG file name inside the output folder: frames left to right
  int frames = 1, width = 0, height = 0;  // frame count and the size of one frame
  int originX = 0, originY = 0;
  bool bboxGiven = false;          // false: the box of the opaque pixels over all frames
  int bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
  int bboxMode = 0;                // 0 automatic, 2 manual (bboxGiven)
  float speed = 1.0f;              // image frames per game frame
  bool finished = true;            // false: a silhouette kept until its art is drawn
};
// Reads game/data/palette.txt and game/data/sprites/*.txt, writes one strip per sprite.
std::vector<SpriteOut> Sprites_Build(const fs::path& dataDir, const fs::path& outDir);

// One tileset (a background asset), from game/data/tilesets/*.txt.
struct TilesetOut {
  int index = 0;
  std::string name;
  std::string sheet;               // PNG file name inside the output folder
  int tileWidth = 16, tileHeight = 16;
  int columns = 1, count = 1;      // tiles per row of the sheet, tiles in all
};
std::vector<TilesetOut> Tilesets_Build(const fs::path& dataDir, const fs::path& outDir);

// One sound, from game/data/sounds/*.txt.
struct SoundOut {
  int index = 0;
  std::string name;
  std::string file;                // WAV (kind 101) or Ogg (kind 102) inside the output folder
  int kind = 101;
  float volume = 1.0f;
  double seconds = 0.0;            // length of the rendered sound
};
// Sound indices without a source are left out; the archive writes their slots absent.
std::vector<SoundOut> Sounds_Build(const fs::path& dataDir, const fs::path& outDir);

// Writes bytes to dir/name whole: a temporary file renamed over the target.
void Output_WriteWhole(const fs::path& path, const std::vector<unsigned char>& bytes);

}  // namespace gamedata
