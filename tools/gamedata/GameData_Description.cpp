// The make_archive description of the game: every asset in its slot, objects with the events
// and rooms with the creation code that the code table says are written.
#include <json-c/json.h>

#include <memory>

#include "tools/gamedata/GameData_Game.h"

namespace gamedata {

namespace {

using Json = json_object*;
Json Int(int v) { return json_object_new_int(v); }
Json Real(double v) { return json_object_new_double(v); }
Json Text(const std::string& s) { return json_object_new_string(s.c_str()); }
Json Bool(bool v) { return json_object_new_boolean(v); }
void Put(Json o, const char* key, Json v) { json_object_object_add(o, key, v); }
Json Ints(const std::vector<int>& v) {
  Json a = json_object_new_array();
  for (int x : v) json_object_array_add(a, Int(x));
  return a;
}

// An object event of a code name: tql_Object_<object>_<Event>_<sub>, the object the longest
// known name that fits.
struct EventName {
  int object = -1;
  std::string event, sub;
};
EventName ParseEvent(const std::string& code, const std::vector<ObjectSource>& objects) {
  const std::string rest = code.substr(std::string("tql_Object_").size());
  EventName e;
  size_t best = 0;
  for (const ObjectSource& o : objects)
    if (o.name.size() > best && rest.size() > o.name.size() + 1 && rest.compare(0, o.name.size(), o.name) == 0 &&
        rest[o.name.size()] == '_') {
      best = o.name.size();
      e.object = o.index;
    }
  if (e.object < 0) return e;
  const std::string tail = rest.substr(best + 1);
  const size_t cut = tail.find('_');
  if (cut == std::string::npos) return EventName{};
  e.event = tail.substr(0, cut);
  e.sub = tail.substr(cut + 1);
  return e;
}

}  // namespace

std::string Description_Write(const GameSources& g) {
  const std::string codeFile = "game/data/codetable.txt";
  std::map<std::string, int> roomIndex;
  for (const RoomSource& r : g.rooms) roomIndex[r.name] = r.index;
  // Every code name must name what it belongs to; written entries become references.
  std::vector<std::vector<std::pair<EventName, int>>> events(g.objects.size());
  std::map<std::pair<int, int>, int> roomMembers;   // (room, member) -> code index
  for (size_t i = 0; i < g.code.names.size(); ++i) {
    const std::string& name = g.code.names[i];
    if (name.rfind("tql_Object_", 0) == 0) {
      const EventName e = ParseEvent(name, g.objects);
      if (e.object < 0 || e.event.empty() || e.sub.empty())
        throw SourceError(codeFile, 0, "name", "\"" + name + "\" names no object's event");
      if (g.code.written[i]) events[static_cast<size_t>(e.object)].push_back({e, static_cast<int>(i)});
    } else if (name.rfind("tql_RoomCC_", 0) == 0) {
      const std::string rest = name.substr(std::string("tql_RoomCC_").size());
      const size_t end = rest.rfind("_Create"), cut = rest.rfind('_', end == std::string::npos ? 0 : end - 1);
      int room = -1, member = -1;
      if (end != std::string::npos && end + 7 == rest.size() && cut != std::string::npos && cut < end) {
        const auto it = roomIndex.find(rest.substr(0, cut));
        if (it != roomIndex.end()) room = it->second;
        const std::string n = rest.substr(cut + 1, end - cut - 1);
        if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) member = std::stoi(n);
      }
      // Rooms come in parts: an entry of a room not made yet waits unwritten.
      if (member < 0 || (room < 0 && g.code.written[i]))
        throw SourceError(codeFile, 0, "name", "\"" + name + "\" names no room's creation code");
      if (g.code.written[i]) roomMembers[{room, member}] = static_cast<int>(i);
    }
  }

  Json root = json_object_new_object();
  Json chunks = json_object_new_array();
  Put(root, "chunks", chunks);
  const auto chunk = [&](const char* tag) {
    Json c = json_object_new_object();
    Put(c, "tag", Text(tag));
    json_object_array_add(chunks, c);
    return c;
  };
  int nextId = 100000;
  for (const RoomSource& r : g.rooms) nextId += static_cast<int>(r.instances.size());
  {
    Json c = chunk("GEN8");
    Put(c, "gameName", Text("Varn"));
    Put(c, "displayName", Text("Varn"));
    Put(c, "windowWidth", Int(640));
    Put(c, "windowHeight", Int(480));
    Put(c, "gameId", Int(7100));
    Put(c, "nextInstanceId", Int(nextId));
    std::vector<int> order;
    for (const RoomSource& r : g.rooms) order.push_back(r.index);
    Put(c, "roomOrder", Ints(order));
    Put(c, "gameSpeed", Int(60));
  }
  {
    Json c = chunk("OPTN");
    Put(c, "newAudio", Bool(true));
    Put(c, "showCursor", Bool(false));
    Put(c, "windowColour", Json(json_object_new_int64(0xFF000000ll)));
  }
  Json lang = chunk("LANG");
  Put(lang, "entries", json_object_new_array());
  Put(lang, "languages", json_object_new_array());
  Put(chunk("FEAT"), "names", json_object_new_array());
  {
    Json list = json_object_new_array();
    size_t slots = 0;
    for (const SoundOut& s : g.sounds) slots = std::max(slots, static_cast<size_t>(s.index) + 1);
    std::vector<const SoundOut*> bySlot(slots, nullptr);
    for (const SoundOut& s : g.sounds) bySlot[static_cast<size_t>(s.index)] = &s;
    for (const SoundOut* s : bySlot) {
      if (!s) {
        json_object_array_add(list, nullptr);
        continue;
      }
      Json e = json_object_new_object();
      Put(e, "name", Text(s->name));
      Put(e, "kind", Int(s->kind));
      Put(e, "volume", Real(s->volume));
      Put(e, "source", Text(s->file));
      json_object_array_add(list, e);
    }
    Put(chunk("SOND"), "sounds", list);
    Put(chunk("AGRP"), "groups", json_object_new_array());
  }
  std::vector<std::string> spriteName;
  {
    Json list = json_object_new_array();
    size_t slots = 0;
    for (const SpriteOut& s : g.sprites) slots = std::max(slots, static_cast<size_t>(s.index) + 1);
    std::vector<const SpriteOut*> bySlot(slots, nullptr);
    for (const SpriteOut& s : g.sprites) bySlot[static_cast<size_t>(s.index)] = &s;
    for (const SpriteOut* s : bySlot) {
      spriteName.push_back(s ? s->name : "");
      if (!s) {
        json_object_array_add(list, nullptr);
        continue;
      }
      Json e = json_object_new_object();
      Put(e, "name", Text(s->name));
      Put(e, "strip", Text(s->strip));
      Put(e, "frameCount", Int(s->frames));
      Put(e, "origin", Ints({s->originX, s->originY}));
      Put(e, "speed", Real(s->speed));
      Put(e, "speedType", Int(1));
      Put(e, "bboxMode", Int(s->bboxMode));
      Put(e, "bbox", s->bboxGiven ? Ints({s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}) : Text("opaque"));
      json_object_array_add(list, e);
    }
    Put(chunk("SPRT"), "sprites", list);
  }
  {
    Json list = json_object_new_array();
    for (size_t k = 0; k < g.tilesets.size(); ++k) {
      const TilesetOut& t = g.tilesets[k];
      if (t.index != static_cast<int>(k)) throw SourceError("game/data/tilesets", 0, "index", "tileset indices are not dense at " + t.name);
      Json e = json_object_new_object();
      Put(e, "name", Text(t.name));
      Put(e, "sheet", Text(t.sheet));
      Put(e, "tileWidth", Int(t.tileWidth));
      Put(e, "tileHeight", Int(t.tileHeight));
      Put(e, "columns", Int(t.columns));
      Put(e, "count", Int(t.count));
      json_object_array_add(list, e);
    }
    Put(chunk("BGND"), "tilesets", list);
  }
  chunk("TXTR");
  Put(json_object_array_get_idx(chunks, json_object_array_length(chunks) - 1), "packed", Bool(true));
  {
    Json list = json_object_new_array();
    for (const ObjectSource& o : g.objects) {
      const auto sprite = [&](int s) { return s < 0 ? Int(-1) : Text(spriteName.at(static_cast<size_t>(s))); };
      Json e = json_object_new_object();
      Put(e, "name", Text(o.name));
      Put(e, "sprite", sprite(o.sprite));
      Put(e, "mask", sprite(o.mask));
      Put(e, "visible", Bool(o.visible));
      Put(e, "solid", Bool(o.solid));
      Put(e, "persistent", Bool(o.persistent));
      Put(e, "depth", Int(o.depth));
      if (!o.parent.empty()) Put(e, "parent", Text(o.parent));
      Json ev = json_object_new_array();
      for (const auto& [name, code] : events[static_cast<size_t>(o.index)]) {
        Json x = json_object_new_object();
        Put(x, "event", Text(name.event));
        const bool number = name.sub.find_first_not_of("0123456789") == std::string::npos;
        Put(x, "sub", number ? Int(std::stoi(name.sub)) : Text(name.sub));
        Put(x, "code", Int(code));
        json_object_array_add(ev, x);
      }
      Put(e, "events", ev);
      json_object_array_add(list, e);
    }
    Put(chunk("OBJT"), "objects", list);
  }
  {
    Json list = json_object_new_array();
    int id = 100000;
    for (const RoomSource& r : g.rooms) {
      Json e = json_object_new_object();
      Put(e, "name", Text(r.name));
      Put(e, "width", Int(r.width));
      Put(e, "height", Int(r.height));
      Put(e, "speed", Int(r.speed));
      Put(e, "colour", Int(r.colour));
      Put(e, "recordVersion", Int(2));
      Put(e, "viewsEnabled", Bool(r.views));
      if (r.views) {
        Json v = json_object_new_object();
        Put(v, "visible", Bool(true));
        Put(v, "x", Int(r.viewX));
        Put(v, "y", Int(r.viewY));
        Put(v, "width", Int(r.viewW));
        Put(v, "height", Int(r.viewH));
        Put(v, "portX", Int(r.portX));
        Put(v, "portY", Int(r.portY));
        Put(v, "portWidth", Int(r.portW));
        Put(v, "portHeight", Int(r.portH));
        Json views = json_object_new_array();
        json_object_array_add(views, v);
        Put(e, "views", views);
      }
      const int firstId = id;
      Json instances = json_object_new_array();
      for (const RoomInstance& in : r.instances) {
        Json x = json_object_new_object();
        Put(x, "object", Text(in.object));
        Put(x, "x", Int(in.x));
        Put(x, "y", Int(in.y));
        Put(x, "id", Int(id++));
        Put(x, "xscale", Real(in.xscale));
        Put(x, "yscale", Real(in.yscale));
        if (in.member >= 0) {
          const auto it = roomMembers.find({r.index, in.member});
          if (it != roomMembers.end()) Put(x, "creationCode", Int(it->second));
        }
        json_object_array_add(instances, x);
      }
      Put(e, "instances", instances);
      Json layers = json_object_new_array();
      int layerId = 1;
      for (const RoomLayer& l : r.layers) {
        Json x = json_object_new_object();
        Put(x, "name", Text(l.name));
        Put(x, "id", Int(layerId++));
        Put(x, "depth", Int(l.depth));
        Put(x, "kind", Text(l.kind == "instances" ? "instances" : l.kind == "tilemap" ? "tilemap" : "background"));
        if (l.kind == "tilemap") {
          Put(x, "tileset", Text(l.tileset));
          Put(x, "tilesWide", Int(l.tilesWide));
          Put(x, "tilesHigh", Int(l.tilesHigh));
          Put(x, "tileWords", Ints(l.tiles));
        } else if (l.kind == "background") {
          Put(x, "colour", Int(l.colour));
        } else {
          std::vector<int> ids;
          for (int k : l.instances) ids.push_back(firstId + k);
          Put(x, "instances", Ints(ids));
        }
        json_object_array_add(layers, x);
      }
      Put(e, "layers", layers);
      json_object_array_add(list, e);
    }
    Put(chunk("ROOM"), "rooms", list);
  }
  if (!g.shaderPixel.empty()) {
    Json s = json_object_new_object();
    Put(s, "name", Text("sh_flash"));
    Put(s, "kind", Int(1));
    Json attributes = json_object_new_array();
    for (const char* a : {"in_Position", "in_Colour", "in_TextureCoord"}) json_object_array_add(attributes, Text(a));
    Put(s, "attributes", attributes);
    Put(s, "vertex", Text(g.shaderVertex));
    Put(s, "pixel", Text(g.shaderPixel));
    Put(s, "version", Int(2));
    Json list = json_object_new_array();
    json_object_array_add(list, s);
    Put(chunk("SHDR"), "shaders", list);
  }
  chunk("AUDO");
  chunk("STRG");
  std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(root);
  return text + "\n";
}

}  // namespace gamedata
