// ROOM: slot list, room records with their background, view, instance and tile lists; the
// layer and sequence lists are checked and kept for their loaders.
#include "Files/Room/Room_Load.h"

#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Camera/Camera_Class.h"

namespace {

// The chunk being read: every record and list must lie inside it.
struct Chunk {
  const uint8_t* archive;
  // Positions are counted from the start of the archive, not of the chunk; end is one past the
  // last byte.
  uint64_t begin, end;
  // The range is tested first, so an offset outside the chunk never reaches the archive read.
  bool Word(uint64_t at, uint32_t* out) const { return at >= begin && at + 4 <= end && Archive_WordAt(archive, at, out); }
  // Compares with the space remaining instead of adding, so a huge size cannot wrap. With end at
  // 200, 12 bytes at 190 are refused because just 10 remain.
  bool Holds(uint64_t at, uint64_t bytes) const { return at >= begin && at <= end && bytes <= end - at; }
};

// Reinterprets the word's bits as a float; IntAsFloat below instead converts the word's signed
// integer value. Which one applies depends on how the field is stored.
float Float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
float IntAsFloat(uint32_t w) { return static_cast<float>(static_cast<int32_t>(w)); }

// The archive's float goes into an int field: truncate, but NaN reads 0 and values beyond
// the field's range stop at its ends (a plain cast of those is undefined).
int32_t FloatToInt32(float f) {
  if (std::isnan(f)) return 0;
  // The bound is 2 to the 31st because INT32_MAX itself has no exact float form.
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// Hands back the result of Archive_RefuseChunk, so callers can report and return in one statement.
// The room is -1 when the slot list itself is at fault.
bool Refuse(const char* what, int room, uint64_t offset) {
  char text[200];
  std::snprintf(text, sizeof text, "ROOM: %s of room %d at offset %llu lies outside the chunk", what, room,
                static_cast<unsigned long long>(offset));
  return Archive_RefuseChunk(text);
}

CCode* CodeOf(uint32_t index) {
  // A negative index means that there is no code: 0xFFFFFFFF reads as -1 and gives null.
  if (static_cast<int32_t>(index) < 0) return nullptr;
  int code = Code_Create(static_cast<int32_t>(index), 0);
  return code >= 0 ? Code_Get(code) : nullptr;
}

// A list (count, offsets) whose records are recordWords long; each record's words go to
// read(position, words). An offset of 0 is an empty list.
template <int Words, class Read>
bool ReadList(const Chunk& c, uint32_t listAt, const char* what, int room, Read read) {
  if (listAt == 0) return true;
  uint32_t count = 0;
  // The size is computed in 64 bits, so a count of 0xFFFFFFFF asks for about 16 GiB and is refused
  // instead of wrapping to a small number.
  if (!c.Word(listAt, &count) || !c.Holds(listAt + 4ull, 4ull * count)) return Refuse(what, room, listAt);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t at = 0, w[Words];
    // The result can be ignored because the whole offset table was checked above. The same holds
    // for the record's words after the next test.
    c.Word(listAt + 4ull + 4ull * k, &at);
    if (!c.Holds(at, 4ull * Words)) return Refuse(what, room, listAt + 4ull + 4ull * k);
    for (int f = 0; f < Words; ++f) c.Word(at + 4ull * f, &w[f]);
    // A callback that returns false has already reported its reason, so nothing is added here. To
    // skip a record and carry on, it returns true.
    if (!read(k, w)) return false;
  }
  return true;
}

// Reads the four lists whose offsets are words 10 to 13 of the room record. The first failure
// stops the rest, since each step runs only while ok holds.
bool ReadRecordLists(const Chunk& c, CRoom* r, const uint32_t* w) {
  const int i = r->index;
  bool ok = ReadList<10>(c, w[10], "background list", i, [&](uint32_t k, const uint32_t* b) {
    if (k >= kRoomBackgrounds) return true;   // the rest are ignored
    RoomBackground& g = r->backgrounds[k];
    g.visible = b[0] != 0;
    g.foreground = b[1] != 0;
    g.index = static_cast<int32_t>(b[2]);
    g.x = IntAsFloat(b[3]);
    g.y = IntAsFloat(b[4]);
    g.tileX = b[5] != 0;
    g.tileY = b[6] != 0;
    g.speedX = IntAsFloat(b[7]);
    g.speedY = IntAsFloat(b[8]);
    g.stretch = b[9] != 0;
    // The record has no blend or alpha, so full white and opaque are filled in.
    g.blend = 0xFFFFFF;
    g.alpha = 1;
    return true;
  });
  ok = ok && ReadList<14>(c, w[11], "view list", i, [&](uint32_t k, const uint32_t* v) {
    if (k >= kRoomViews) return true;
    RoomView& view = r->views[k];
    view.visible = v[0] != 0;
    view.x = IntAsFloat(v[1]);
    view.y = IntAsFloat(v[2]);
    view.width = IntAsFloat(v[3]);
    view.height = IntAsFloat(v[4]);
    view.portX = static_cast<int32_t>(v[5]);
    view.portY = static_cast<int32_t>(v[6]);
    view.portWidth = static_cast<int32_t>(v[7]);
    view.portHeight = static_cast<int32_t>(v[8]);
    view.borderX = static_cast<int32_t>(v[9]);
    view.borderY = static_cast<int32_t>(v[10]);
    view.speedX = static_cast<int32_t>(v[11]);
    view.speedY = static_cast<int32_t>(v[12]);
    view.follow = static_cast<int32_t>(v[13]);
    view.angle = 0;
    return true;
  });
  ok = ok && ReadList<12>(c, w[12], "instance list", i, [&](uint32_t k, const uint32_t* e) {
    RoomInstanceDef d;
    d.x = IntAsFloat(e[0]);
    d.y = IntAsFloat(e[1]);
    d.objectIndex = static_cast<int32_t>(e[2]);
    d.id = static_cast<int32_t>(e[3]);
    // Skipped before the object lookup, so an empty entry is not an error and simply adds no
    // instance.
    if (d.objectIndex < 0) return true;   // no instance
    // Objects must already be loaded when rooms are read, or each instance here would be refused.
    if (!Object_FindByIndex(d.objectIndex)) {
      char text[300];
      std::snprintf(text, sizeof text, "ROOM: room %d (%s): instance %u (id %d) names object %d, which does not exist", i,
                    r->name.c_str(), k, d.id, d.objectIndex);
      return Archive_RefuseChunk(text);
    }
    d.creationCode = CodeOf(e[4]);
    d.xscale = Float(e[5]);
    d.yscale = Float(e[6]);
    d.imageSpeed = Float(e[7]);
    d.imageIndex = IntAsFloat(e[8]);
    d.colour = e[9];
    d.angle = Float(e[10]);
    d.preCreateCode = CodeOf(e[11]);
    r->instances.push_back(d);
    return true;
  });
  ok = ok && ReadList<12>(c, w[13], "tile list", i, [&](uint32_t, const uint32_t* t) {
    RoomTile tile;
    tile.x = IntAsFloat(t[0]);
    tile.y = IntAsFloat(t[1]);
    tile.background = static_cast<int32_t>(t[2]);
    tile.left = static_cast<int32_t>(t[3]);
    tile.top = static_cast<int32_t>(t[4]);
    tile.width = static_cast<int32_t>(t[5]);
    tile.height = static_cast<int32_t>(t[6]);
    tile.depth = IntAsFloat(t[7]);
    tile.id = static_cast<int32_t>(t[8]);
    tile.xscale = Float(t[9]);
    tile.yscale = Float(t[10]);
    // One word packs both: the low 24 bits are the colour and the top byte the alpha. 0x80FFFFFF
    // gives blend 0xFFFFFF and alpha 128/255, about 0.5.
    tile.blend = t[11] & 0xFFFFFF;
    tile.alpha = static_cast<float>(t[11] >> 24) / 255.0f;
    r->tiles.push_back(tile);
    return true;
  });
  return ok;
}

// The layer and sequence lists: only their count words and offsets are checked here.
bool CheckPlainList(const Chunk& c, uint32_t listAt, const char* what, int room) {
  if (listAt == 0) return true;
  uint32_t count = 0;
  if (!c.Word(listAt, &count) || !c.Holds(listAt + 4ull, 4ull * count)) return Refuse(what, room, listAt);
  return true;
}

// Fills a room whose index is already set. On false the room may be partly filled, and Room_Load
// deletes it.
bool ReadRoom(const Chunk& c, CRoom* r, uint32_t at) {
  const int i = r->index;
  uint32_t w[22] = {};
  // 88 bytes are the 22 words that each record has; the layer and sequence offsets that follow
  // depend on the version and are checked separately.
  if (!c.Holds(at, 88)) return Refuse("record", i, at);
  for (int f = 0; f < 22; ++f) c.Word(at + 4ull * f, &w[f]);
  // Offset 0 means no text, and a null result also ends up as an empty string.
  const char* name = w[0] ? Archive_StringAt(w[0]) : nullptr;
  const char* caption = w[1] ? Archive_StringAt(w[1]) : nullptr;
  r->name = name ? name : "";
  r->caption = caption ? caption : "";
  r->width = static_cast<int32_t>(w[2]);
  r->height = static_cast<int32_t>(w[3]);
  r->speed = static_cast<int32_t>(w[4]);
  r->persistent = w[5] != 0;
  r->colour = w[6];
  r->showColour = w[7] != 0;
  r->creationCode = CodeOf(w[8]);
  const uint16_t flags = static_cast<uint16_t>(w[9] & 0xFFFF);
  // The word holds the flags in its low half and the version in its high half: 0x00020005 is flags
  // 5, version 2.
  const int16_t version = static_cast<int16_t>(w[9] >> 16);
  r->viewsEnabled = (flags & 1) != 0;
  r->clearViewBackground = (flags & 2) != 0;
  // This bit works the other way round: set means do not clear. With flags 5 views are enabled and
  // the display buffer is not cleared.
  r->clearDisplayBuffer = (flags & 4) == 0;
  // Older formats leave the physics fields at what CRoom set them to.
  if (Archive_FormatVersion() >= 6) {
    r->physicsWorld = w[14] != 0;
    r->gravityX = FloatToInt32(Float(w[19]));
    r->gravityY = FloatToInt32(Float(w[20]));
    r->pixelsToMetres = Float(w[21]);
  }
  if (version >= 2) {
    // The offset sits right behind the 22 words, at byte 88, and the sequence list's follows at
    // byte 92.
    if (!c.Word(at + 88ull, &r->layerList)) return Refuse("layer list offset", i, at + 88ull);
    if (!CheckPlainList(c, r->layerList, "layer list", i)) return false;
  }
  if (version >= 3) {
    if (!c.Word(at + 92ull, &r->sequenceList)) return Refuse("sequence list offset", i, at + 92ull);
    if (!CheckPlainList(c, r->sequenceList, "sequence list", i)) return false;
  }
  // Stretched backgrounds fill the room (sizes come from the background assets when they land).
  if (!ReadRecordLists(c, r, w)) return false;
  // Layers are built last, on a room whose other lists are filled. Records below version 2 have no
  // layer list and succeed here.
  return version < 2 || Layer_BuildRoomLayers(r, c.archive, c.begin, c.end, r->layerList);
}

}  // namespace

bool Room_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  // The archive's view cameras are made here, so the table starts afresh.
  CCameraManager::Clear();
  CCameraManager::SetArchiveBoundary(0);
  // Turns the chunk body into an archive position, because the offsets stored in the chunk count
  // from the archive's start.
  const uint64_t base = static_cast<uint64_t>(body - archive);
  const Chunk c{archive, base, base + size};
  uint32_t n = 0;
  if (!c.Word(base, &n) || !c.Holds(base + 4, 4ull * n)) return Refuse("slot list", -1, base);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = 0;
    c.Word(base + 4 + 4ull * i, &at);
    // An offset of 0 is an unused slot. It is passed over but still uses up its number, so a
    // room's index is its slot position.
    if (at == 0) continue;
    auto* r = new CRoom();
    r->index = static_cast<int>(i);
    if (!ReadRoom(c, r, at)) {
      delete r;
      return false;
    }
    // Until Room_Add accepts the room it belongs to this loop, which must delete it on failure.
    // Rooms added earlier stay where they are.
    if (!Room_Add(r)) {
      delete r;
      return Refuse("slot", static_cast<int>(i), base + 4 + 4ull * i);
    }
    if (Layer_SystemActive())
      for (RoomView& v : r->views) v.camera = CCameraManager::CreateFromRoomView(v)->id;
  }
  // Read after the loop, so the index takes in the view cameras made for the rooms above.
  CCameraManager::SetArchiveBoundary(CCameraManager::CachedIndex());
  return true;
}
