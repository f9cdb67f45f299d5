// Rooms, one a file under game/data/rooms/:
//   room <index> <name>
//   size <width> <height>            speed <steps per second>      colour <24-bit number>
//   view <x> <y> <w> <h> <portX> <portY> <portW> <portH>   (view 0; absent: no views)
//   layer <name> tilemap <depth> <tileset> <tiles wide> <tiles high>
//     tiles <n> ...                  one line per row of the map, left to right: the tile
//                                    numbers of the tileset's source, "." for no tile
//   layer <name> background <depth> <colour>
//   layer <name> instances <depth>   the layer of every instance of the room
//   instance <object> <x> <y> [member=<n>] [xscale=<s>] [yscale=<s>]
// Instances are created in the order given; member=n marks one whose creation code is the
// room's member n.
#include <algorithm>
#include <charconv>
#include <set>

#include "tools/gamedata/GameData_Game.h"

namespace gamedata {

namespace {

// The whole string has to be consumed: "1.5x" stops at the x and is refused, as is an empty value.
// std::from_chars ignores the locale, so the decimal separator is a point on every machine.
double Real(const std::string& file, int line, const std::string& field, const std::string& s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) throw SourceError(file, line, field, "\"" + s + "\" is not a number");
  return v;
}

// `n` counts the leading keyword too, while the message leaves it out: "size 320 240" has 3 fields
// and is reported as taking 2 values.
void Arity(const std::string& file, const SourceLine& line, size_t n) {
  if (line.fields.size() != n)
    throw SourceError(file, line.number, line.fields[0], "takes " + std::to_string(n - 1) + " values");
}

// Reads one room file in a single pass, where the order of lines matters: tile rows attach to the
// layer just before them, and instances need their layer to exist already. Object and tileset
// names are checked as they are met, while the row totals and member numbering can only be checked
// after the last line. Settings the file omits keep RoomSource's defaults.
RoomSource ReadRoom(const fs::path& path, const std::map<std::string, int>& objects,
                    const std::map<std::string, const TilesetOut*>& tilesets) {
  const std::string file = path.string();
  RoomSource r;
  r.file = file;
  const std::vector<SourceLine> lines = Source_ReadLines(path);
  if (lines.empty() || lines[0].fields[0] != "room") throw SourceError(file, lines.empty() ? 0 : lines[0].number, "room", "the file must start with \"room <index> <name>\"");
  Arity(file, lines[0], 3);
  r.index = Source_Int(file, lines[0], 1, "room");
  r.name = lines[0].fields[2];
  // A position in r.layers rather than a pointer, because layers added later can reallocate the
  // vector. -1 means no instances layer has been read yet.
  int instanceLayer = -1;
  std::set<int> members;
  for (size_t k = 1; k < lines.size(); ++k) {
    const SourceLine& line = lines[k];
    const std::string& what = line.fields[0];
    if (what == "size") {
      Arity(file, line, 3);
      r.width = Source_Int(file, line, 1, "size");
      r.height = Source_Int(file, line, 2, "size");
      if (r.width < 1 || r.height < 1) throw SourceError(file, line.number, "size", "must be above 0");
    } else if (what == "speed") {
      Arity(file, line, 2);
      r.speed = Source_Int(file, line, 1, "speed");
    } else if (what == "colour") {
      Arity(file, line, 2);
      r.colour = Source_Int(file, line, 1, "colour");
    } else if (what == "view") {
      Arity(file, line, 9);
      // The order of these targets is the order of the values on the line; fields 1 to 8 fill them
      // in turn.
      int* v[8] = {&r.viewX, &r.viewY, &r.viewW, &r.viewH, &r.portX, &r.portY, &r.portW, &r.portH};
      for (int i = 0; i < 8; ++i) *v[i] = Source_Int(file, line, static_cast<size_t>(i + 1), "view");
      r.views = true;
    } else if (what == "layer") {
      RoomLayer l;
      l.name = Source_Field(file, line, 1, "layer");
      l.kind = Source_Field(file, line, 2, "layer");
      // Name, kind and depth sit in the same place for all three kinds, so they are read before
      // the kind decides how many fields the line must have.
      l.depth = Source_Int(file, line, 3, "layer");
      if (l.kind == "tilemap") {
        Arity(file, line, 7);
        l.tileset = line.fields[4];
        if (!tilesets.count(l.tileset)) throw SourceError(file, line.number, "tileset", "unknown tileset \"" + l.tileset + "\"");
        l.tilesWide = Source_Int(file, line, 5, "tiles wide");
        l.tilesHigh = Source_Int(file, line, 6, "tiles high");
        if (l.tilesWide < 1 || l.tilesHigh < 1) throw SourceError(file, line.number, "layer", "a map of no tiles");
      } else if (l.kind == "background") {
        Arity(file, line, 5);
        l.colour = Source_Int(file, line, 4, "colour");
      } else if (l.kind == "instances") {
        Arity(file, line, 4);
        if (instanceLayer >= 0) throw SourceError(file, line.number, "layer", "a second instances layer");
        // Taken before the push_back below, so the current count is the position this layer is
        // about to get.
        instanceLayer = static_cast<int>(r.layers.size());
      } else {
        throw SourceError(file, line.number, "layer", "unknown kind \"" + l.kind + "\"");
      }
      r.layers.push_back(l);
    } else if (what == "tiles") {
      // Rows belong to the most recent layer only, so any other layer line between a tilemap and
      // its rows makes them an error.
      if (r.layers.empty() || r.layers.back().kind != "tilemap") throw SourceError(file, line.number, "tiles", "not under a tilemap layer");
      RoomLayer& l = r.layers.back();
      if (line.fields.size() != static_cast<size_t>(l.tilesWide) + 1)
        throw SourceError(file, line.number, "tiles", "a row of " + std::to_string(line.fields.size() - 1) + " tiles, the map is " +
                                                          std::to_string(l.tilesWide) + " wide");
      // Each accepted row adds exactly tilesWide entries, so the size is a whole number of rows
      // here. A 20 by 15 map is full at 300 entries, and a sixteenth row is refused.
      if (l.tiles.size() >= static_cast<size_t>(l.tilesWide) * l.tilesHigh)
        throw SourceError(file, line.number, "tiles", "more rows than the map's " + std::to_string(l.tilesHigh));
      const TilesetOut& ts = *tilesets.at(l.tileset);
      for (size_t i = 1; i < line.fields.size(); ++i) {
        if (line.fields[i] == ".") {
          l.tiles.push_back(0);
          continue;
        }
        const int t = Source_Int(file, line, i, "tiles");
        // Source tile numbers run from 0 to count - 1; with 64 tiles, 63 is the last one and is
        // stored as 64.
        if (t < 0 || t >= ts.count)
          throw SourceError(file, line.number, "tiles", "tile " + std::to_string(t) + " is not in " + ts.name + " (" + std::to_string(ts.count) + " tiles)");
        l.tiles.push_back(t + 1);   // the archive's tile 0 is the empty tile
      }
    } else if (what == "instance") {
      if (line.fields.size() < 4) throw SourceError(file, line.number, "instance", "needs an object, x and y");
      RoomInstance in;
      in.object = line.fields[1];
      if (!objects.count(in.object)) throw SourceError(file, line.number, "object", "unknown object \"" + in.object + "\"");
      in.x = Source_Int(file, line, 2, "x");
      in.y = Source_Int(file, line, 3, "y");
      for (size_t i = 4; i < line.fields.size(); ++i) {
        const std::string& f = line.fields[i];
        const size_t eq = f.find('=');
        // Without an '=' the whole field becomes the key and the value is empty, so a bare
        // "member" fails in Real and other stray words end as unknown keys.
        const std::string key = f.substr(0, eq), value = eq == std::string::npos ? "" : f.substr(eq + 1);
        if (key == "member") {
          in.member = static_cast<int>(Real(file, line.number, key, value));
          // The set refuses a number already used in this room, and it keeps the numbers sorted
          // for the gap check at the end.
          if (in.member < 0 || !members.insert(in.member).second)
            throw SourceError(file, line.number, key, "member " + value + " is negative or given twice");
        } else if (key == "xscale") {
          in.xscale = Real(file, line.number, key, value);
        } else if (key == "yscale") {
          in.yscale = Real(file, line.number, key, value);
        } else {
          throw SourceError(file, line.number, f, "unknown key");
        }
      }
      // The layer records the instance's position in r.instances, so this must run before the
      // instance is appended: the first one is recorded as 0.
      if (instanceLayer >= 0) r.layers[static_cast<size_t>(instanceLayer)].instances.push_back(static_cast<int>(r.instances.size()));
      else throw SourceError(file, line.number, "instance", "comes before the instances layer");
      r.instances.push_back(in);
    } else {
      throw SourceError(file, line.number, what, "unknown line");
    }
  }
  // Too many rows are refused while reading; this catches too few, including a tilemap with no
  // rows at all. It has to wait for the end because nothing in the file closes a layer.
  for (const RoomLayer& l : r.layers)
    if (l.kind == "tilemap" && l.tiles.size() != static_cast<size_t>(l.tilesWide) * l.tilesHigh)
      throw SourceError(file, lines.back().number, "tiles", "layer " + l.name + " has " + std::to_string(l.tiles.size() / l.tilesWide) +
                                                                " rows of its " + std::to_string(l.tilesHigh));
  // Members are numbered from 0 without gaps.
  int expect = 0;
  // The set iterates in ascending order whatever order the file used: 1, 0, 2 passes, while 0, 2
  // fails when 2 arrives and 1 was expected.
  for (int m : members)
    if (m != expect++) throw SourceError(file, 0, "member", "members are not numbered 0 to " + std::to_string(members.size() - 1));
  return r;
}

}  // namespace

// Builds the name lookups, reads the files in path order, then sorts the rooms by their own index,
// so file names do not decide room numbers. An empty folder gives an empty list, but a missing one
// is an error.
std::vector<RoomSource> Rooms_Read(const fs::path& dataDir, const std::vector<ObjectSource>& objects,
                                   const std::vector<TilesetOut>& tilesets) {
  std::map<std::string, int> objectNames;
  for (const ObjectSource& o : objects) objectNames[o.name] = o.index;
  std::map<std::string, const TilesetOut*> setNames;
  // These pointers refer to elements of the caller's vector, which stays unchanged during the
  // call; the finished rooms keep only the tileset's name.
  for (const TilesetOut& t : tilesets) setNames[t.name] = &t;
  std::vector<fs::path> files;
  const fs::path dir = dataDir / "rooms";
  if (!fs::is_directory(dir)) throw SourceError(dir.string(), 0, "rooms", "no such folder");
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());   // directory order differs between machines
  std::vector<RoomSource> rooms;
  for (const fs::path& f : files) rooms.push_back(ReadRoom(f, objectNames, setNames));
  std::sort(rooms.begin(), rooms.end(), [](const RoomSource& a, const RoomSource& b) { return a.index < b.index; });
  NameTable names;
  for (size_t i = 0; i < rooms.size(); ++i) {
    names.Add(rooms[i].file, 1, "room", rooms[i].index, rooms[i].name);
    // After sorting, index and position must agree, which rules out gaps, duplicates and negative
    // numbers together: indices 0, 1, 3 fail at position 2.
    if (rooms[i].index != static_cast<int>(i))
      throw SourceError(rooms[i].file, 1, "room", "index " + std::to_string(rooms[i].index) + " leaves room " + std::to_string(i) + " out");
  }
  return rooms;
}

}  // namespace gamedata
