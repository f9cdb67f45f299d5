// The generator's game-side sources: the code table, the objects and the rooms, and the
// outputs made from them (the code-table include and the make_archive description).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/gamedata/GameData.h"
#include "tools/gamedata/GameData_Source.h"

namespace gamedata {

// game/data/codetable.txt: "position name", or "position name written" for an entry whose
// function the game's code defines. Positions not listed are free: no name, no function.
struct CodeTable {
  std::vector<std::string> names;   // by position; "" free
  std::vector<bool> written;
  std::map<std::string, int> byName;
  bool Written(const std::string& name) const {
    const auto it = byName.find(name);
    return it != byName.end() && written[static_cast<size_t>(it->second)];
  }
};
CodeTable CodeTable_Read(const fs::path& dataDir);
// C++ text: a declaration of every written function and the table `kGameCodeTable` of
// `kGameCodeCount` entries, each with its name and its function or null.
std::string CodeTable_Include(const CodeTable& table);

// game/data/objects.txt: "index name key=value ...", keys sprite, mask (sprite indices, -1
// none), depth, visible (0/1), solid (0/1), persistent (0/1), parent (an object name).
struct ObjectSource {
  int index = 0, line = 0;
  std::string name, parent;
  int sprite = -1, mask = -1, depth = 0;
  bool visible = true, solid = false, persistent = false;
};
// Dense indices 0..n-1; sprite and mask indices below spriteCount; parents named and acyclic.
std::vector<ObjectSource> Objects_Read(const fs::path& dataDir, int spriteCount);

// game/data/rooms/*.txt, one room a file (grammar in GameData_Rooms.cpp).
struct RoomInstance {
  std::string object;
  int x = 0, y = 0, id = 0;
  int member = -1;                  // number of its creation code in the room, -1 none
  double xscale = 1, yscale = 1;
};
struct RoomLayer {
  std::string name, kind;           // "instances", "tilemap" or "background"
  int depth = 0;
  std::string tileset;              // tilemap
  int tilesWide = 0, tilesHigh = 0;
  std::vector<int> tiles;           // tilemap, row-major tile words: 0 none, else tile number + 1
  int colour = 0;                   // background
  std::vector<int> instances;       // instances layer: positions in the room's instance list
};
struct RoomSource {
  int index = 0;
  std::string name, file;
  int width = 320, height = 240, speed = 60, colour = 0;
  bool views = false;
  int viewX = 0, viewY = 0, viewW = 320, viewH = 240, portX = 0, portY = 0, portW = 640, portH = 480;
  std::vector<RoomLayer> layers;
  std::vector<RoomInstance> instances;
};
// Dense indices; objects known; tilesets known with tile numbers inside them; one instance
// layer holds every instance.
std::vector<RoomSource> Rooms_Read(const fs::path& dataDir, const std::vector<ObjectSource>& objects,
                                   const std::vector<TilesetOut>& tilesets);

// Everything the description is made of.
struct GameSources {
  std::vector<SpriteOut> sprites;
  std::vector<TilesetOut> tilesets;
  std::vector<SoundOut> sounds;
  std::vector<ObjectSource> objects;
  std::vector<RoomSource> rooms;
  CodeTable code;
  std::string shaderVertex, shaderPixel;   // assembly files inside the output folder
};
// The make_archive description (JSON text). Events come from the code table's written
// entries named tql_Object_<object>_<Event>_<sub>; room creation code from written
// tql_RoomCC_<room>_<member>_Create entries. Unwritten entries are not referred to.
std::string Description_Write(const GameSources& game);

}  // namespace gamedata
