// Objects: dense indices, sprites and masks by sprite index (the sprites' names are the art's
// to choose), parents by name.
#include <set>

#include "tools/gamedata/GameData_Game.h"

namespace gamedata {

namespace {

// Accepts exactly "0" or "1"; an empty value or a word such as "true" throws with the key as the
// field.
bool Flag(const std::string& file, int line, const std::string& key, const std::string& value) {
  if (value == "0") return false;
  if (value == "1") return true;
  throw SourceError(file, line, key, "must be 0 or 1, not \"" + value + "\"");
}

// Wraps the value in a one-field line so that Source_Int, which takes a line and a field position,
// can parse text cut out of a key=value pair.
int Number(const std::string& file, int line, const std::string& key, const std::string& value) {
  SourceLine l;
  l.number = line;
  l.fields = {value};
  return Source_Int(file, l, 0, key);
}

}  // namespace

std::vector<ObjectSource> Objects_Read(const fs::path& dataDir, int spriteCount) {
  const fs::path path = dataDir / "objects.txt";
  const std::string file = path.string();
  std::vector<ObjectSource> out;
  NameTable names;
  for (const SourceLine& line : Source_ReadLines(path)) {
    ObjectSource o;
    o.line = line.number;
    o.index = Source_Int(file, line, 0, "index");
    // The index must equal the number of objects read so far, so it is also the object's position
    // in `out`: the third object has to carry 2. The ancestor walk below indexes `out` on that
    // basis.
    if (o.index != static_cast<int>(out.size()))
      throw SourceError(file, line.number, "index", "expected " + std::to_string(out.size()) + " (indices are dense and in order)");
    o.name = Source_Field(file, line, 1, "name");
    names.Add(file, line.number, "name", o.index, o.name);
    for (size_t k = 2; k < line.fields.size(); ++k) {
      const std::string& f = line.fields[k];
      const size_t eq = f.find('=');
      if (eq == std::string::npos) throw SourceError(file, line.number, f, "not key=value");
      const std::string key = f.substr(0, eq), value = f.substr(eq + 1);
      if (key == "sprite" || key == "mask") {
        const int s = Number(file, line.number, key, value);
        // -1 stands for none; with 10 sprites the accepted range is -1 to 9.
        if (s < -1 || s >= spriteCount)
          throw SourceError(file, line.number, key, "sprite " + value + " does not exist (" + std::to_string(spriteCount) + " sprites)");
        (key == "sprite" ? o.sprite : o.mask) = s;
      } else if (key == "depth") {
        o.depth = Number(file, line.number, key, value);
      } else if (key == "visible") {
        o.visible = Flag(file, line.number, key, value);
      } else if (key == "solid") {
        o.solid = Flag(file, line.number, key, value);
      } else if (key == "persistent") {
        o.persistent = Flag(file, line.number, key, value);
      } else if (key == "parent") {
        // Kept as text, since the parent may be defined on a later line; it is checked after the
        // whole list is read.
        o.parent = value;
      } else {
        throw SourceError(file, line.number, key, "unknown key");
      }
    }
    out.push_back(o);
  }
  // Parents name objects, and no object is its own ancestor.
  for (const ObjectSource& o : out)
    if (!o.parent.empty()) names.Find(file, o.line, "parent", o.parent);
  // Climbs the parent names from each object until one has no parent. With A under B and B under
  // A, the walk from A adds B to `seen`, meets A again and throws, so a cycle cannot loop forever.
  for (const ObjectSource& o : out) {
    std::set<std::string> seen{o.name};
    for (std::string p = o.parent; !p.empty(); p = out[static_cast<size_t>(names.byName.at(p))].parent)
      if (!seen.insert(p).second) throw SourceError(file, o.line, "parent", "\"" + o.name + "\" is its own ancestor");
  }
  return out;
}

}  // namespace gamedata
