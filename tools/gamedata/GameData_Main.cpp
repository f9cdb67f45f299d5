// The game-data generator: game/data/ in, into one output folder the art (PNG strips), the
// sounds (WAV, Ogg), the hit-flash shader's stages, the make_archive description "game.json"
// and the code-table include "GameCodeTable.inc". A fault in a source stops it with the file,
// line and field named; what it writes is written whole.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/gamedata/GameData_Game.h"

using namespace gamedata;

namespace {

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

std::vector<unsigned char> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw SourceError(p.string(), 0, "file", "cannot be read");
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gamedata <game/data folder> <output folder>\n");
    return 2;
  }
  const fs::path data = argv[1], out = argv[2];
  try {
    fs::create_directories(out);
    GameSources g;
    g.code = CodeTable_Read(data);
    g.sprites = Sprites_Build(data, out);
    g.tilesets = Tilesets_Build(data, out);
    g.sounds = Sounds_Build(data, out);
    g.objects = Objects_Read(data, static_cast<int>(g.sprites.size()));
    g.rooms = Rooms_Read(data, g.objects, g.tilesets);
    g.shaderVertex = "flash.vs.asm";
    g.shaderPixel = "flash.ps.asm";
    for (const std::string& s : {g.shaderVertex, g.shaderPixel}) Output_WriteWhole(out / s, ReadAll(data / "shaders" / s));
    const std::string description = Description_Write(g);
    Output_WriteWhole(out / "GameCodeTable.inc", Bytes(CodeTable_Include(g.code)));
    Output_WriteWhole(out / "game.json", Bytes(description));
  } catch (const SourceError& e) {
    std::fprintf(stderr, "gamedata: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gamedata: %s\n", e.what());
    return 1;
  }
  return 0;
}
