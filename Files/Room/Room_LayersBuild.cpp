// Room layers from the archive's layer lists, copies of a room's layers, element run-time
// parts at room start and end, freeing a room's layers, and the per-frame layer update.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Prefetch.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/HashPrefetch.h"
#include "Platform/HashSizing.h"

namespace {

// Checked reads over the ROOM chunk; the first read outside it refuses the chunk naming the
// room, the field and the offset.
struct LayerReader {
  // `begin` and `end` are offsets into `archive`, on the same scale as every `at`; `end` is
  // exclusive.
  const uint8_t* archive;
  uint64_t begin, end;
  int room;
  // Once set it stays set: later reads give 0 and report nothing, so a caller can read a run of
  // fields and test this once afterwards.
  bool failed = false;
  // Offsets are 64-bit, so adding to a 32-bit archive offset cannot wrap. With `end` at 200, a
  // word at 196 is read and one at 197 is refused.
  uint32_t Word(uint64_t at, const char* field) {
    uint32_t w = 0;
    if (failed) return 0;
    if (at < begin || at + 4 > end || !Archive_WordAt(archive, at, &w)) {
      char text[200];
      std::snprintf(text, sizeof text, "ROOM: %s of room %d's layer list at offset %llu lies outside the chunk", field,
                    room, static_cast<unsigned long long>(at));
      Archive_RefuseChunk(text);
      failed = true;
      return 0;
    }
    return w;
  }
  int32_t Int(uint64_t at, const char* field) { return static_cast<int32_t>(Word(at, field)); }
  float Float(uint64_t at, const char* field) {
    uint32_t w = Word(at, field);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
  }
  // Checks a whole range before a loop or a copy relies on it. Comparing `bytes` with the room
  // left avoids a sum that could overflow: with `end` at 200 and `at` at 180, 20 bytes pass and 21
  // do not.
  bool Holds(uint64_t at, uint64_t bytes, const char* field) {
    if (failed) return false;
    if (at >= begin && at <= end && bytes <= end - at) return true;
    // A word starting at `end` can never fit, so this read is sure to set `failed`.
    Word(end, field);   // refuses with the field's name
    return false;
  }
  // Offset 0 stands for no text and gives an empty string, as does a failed lookup. Neither sets
  // `failed`.
  std::string Text(uint32_t offset) {
    const char* t = offset ? Archive_StringAt(offset) : nullptr;
    return t ? t : "";
  }
};

// The top byte holds the alpha: 0x80FFFFFF gives 128 / 255, about 0.502.
float AlphaOf(uint32_t colour) { return static_cast<float>(colour >> 24) / 255.0f; }

// A colour text "#RRGGBBAA"-style: at most eight hexadecimal digits after the hash sign.
uint32_t ParseHexColour(const char* text) {
  // Eight digits and a terminating zero. The caller has already checked for the hash sign, which
  // is skipped unread; strtoul stops at the first character that is not hexadecimal, so "#12G4"
  // gives 0x12.
  char digits[9] = {};
  size_t n = 0;
  for (const char* p = text + 1; *p && n < 8; ++p) digits[n++] = *p;
  return static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
}

// Turns a flat run of 12-byte entries (type, name offset, value offset) into parameters holding
// one or more values each. The returned record is allocated here and belongs to the layer it is
// stored in.
LayerEffectInfo* ReadEffect(LayerReader& r, uint64_t at, uint32_t typeName, int32_t entries, bool effectLayer) {
  auto* info = new LayerEffectInfo();
  info->type = r.Text(typeName);
  info->singleLayer = !effectLayer;
  uint32_t previousName = 0;
  bool any = false;
  for (int32_t i = 0; i < entries && !r.failed; ++i) {
    const uint64_t e = at + 12ull * static_cast<uint64_t>(i);
    const int32_t type = r.Int(e, "effect parameter type");
    const uint32_t nameAt = r.Word(e + 4, "effect parameter name");
    const uint32_t valueAt = r.Word(e + 8, "effect parameter value");
    // A skipped entry leaves `previousName` alone, so entries of one name on both sides of it
    // still join into one parameter.
    if (r.failed || valueAt == 0) continue;
    const std::string value = r.Text(valueAt);
    if (value.find(".png") != std::string::npos || value.find(".jpg") != std::string::npos) continue;
    // Names are compared by offset and only with the last kept entry: offsets 100, 100, 200, 100
    // make three parameters, the first with two values.
    if (!any || nameAt != previousName) {
      LayerEffectParam p;
      p.name = r.Text(nameAt);
      // Entry type 2 fills `texts` and is marked 4; numbers and colours both fill `floats` and
      // share the mark 1.
      p.type = type == 2 ? 4 : 1;
      info->params.push_back(std::move(p));
    }
    any = true;
    previousName = nameAt;
    LayerEffectParam& p = info->params.back();
    if (type == 0) {
      p.floats.push_back(static_cast<float>(std::strtod(value.c_str(), nullptr)));
    } else if (type == 1) {
      // Text that does not start with '#' gives four zeros.
      const uint32_t c = !value.empty() && value[0] == '#' ? ParseHexColour(value.c_str()) : 0;
      // The lowest byte goes first: "#11223344" gives 0x44, 0x33, 0x22 and 0x11, each divided by
      // 255.
      for (int b = 0; b < 4; ++b) p.floats.push_back(static_cast<float>((c >> (8 * b)) & 0xFF) / 255.0f);
    } else if (type == 2) {
      p.texts.push_back(value);
    }
  }
  return info;
}

// The id is set before the insert because a listed element is filed in the room's table under its
// own id.
void Add(CRoom* room, CLayer* layer, CLayerElement* e) {
  e->id = Layer_NextElementId();
  Layer_InsertElement(room, layer, e, false);
}

// A list {count, offsets} of records of `words` words; read(at) reads one record.
template <class Read>
void ReadAssetList(LayerReader& r, uint32_t listAt, uint64_t words, const char* what, Read read) {
  // Offset 0 means the list is absent, which is not an error. It is also what a failed read of the
  // offset yields, so nothing further is attempted then.
  if (listAt == 0) return;
  const int32_t count = r.Int(listAt, what);
  if (count <= 0 || !r.Holds(listAt + 4ull, 4ull * static_cast<uint64_t>(count), what)) return;
  for (int32_t k = 0; k < count && !r.failed; ++k) {
    const uint32_t at = r.Word(listAt + 4ull + 4ull * k, what);
    // The whole record is checked before `read` takes an element from the pool, so `words` must
    // cover the last field read: a tile's 12 words are 48 bytes, and its colour sits at 44.
    if (!r.Holds(at, 4 * words, what)) return;
    read(static_cast<uint64_t>(at));
  }
}

// A placed asset record: name, index, x, y, scales, colour, then (sprites and sequences)
// speed, speed type and frame, and the rotation last.
struct Placed {
  std::string name;
  int32_t index = 0;
  float x = 0, y = 0, xscale = 1, yscale = 1;
  uint32_t colour = 0;
  float speed = 0;
  int32_t speedType = 0;
  float frame = 0, rotation = 0;
};

// `animated` picks the layout and has to agree with the word count given to ReadAssetList: 11
// words with the three animation fields, rotation at byte 40; 8 words without them, rotation at
// byte 28.
Placed ReadPlaced(LayerReader& r, uint64_t at, bool animated, const char* what) {
  Placed p;
  p.name = r.Text(r.Word(at, what));
  p.index = r.Int(at + 4, what);
  // Positions are stored as whole numbers, unlike the scales, which are stored as floats.
  p.x = static_cast<float>(r.Int(at + 8, what));
  p.y = static_cast<float>(r.Int(at + 12, what));
  p.xscale = r.Float(at + 16, what);
  p.yscale = r.Float(at + 20, what);
  p.colour = r.Word(at + 24, what);
  if (animated) {
    p.speed = r.Float(at + 28, what);
    p.speedType = r.Int(at + 32, what);
    p.frame = r.Float(at + 36, what);
    p.rotation = r.Float(at + 40, what);
  } else {
    p.rotation = r.Float(at + 28, what);
  }
  return p;
}

void ReadAssets(LayerReader& r, CRoom* room, CLayer* layer, uint64_t at) {
  uint32_t lists[4];
  // The four offsets name, in order, the tile, sprite, sequence and particle system lists; each
  // may be 0 on its own.
  for (int i = 0; i < 4; ++i) lists[i] = r.Word(at + 4ull * i, "asset list offset");
  ReadAssetList(r, lists[0], 12, "legacy tile list", [&](uint64_t t) {
    auto* e = static_cast<CLayerTileElement*>(Layer_TakeElement(kElementTile));
    e->visible = 1;
    e->x = static_cast<float>(r.Int(t, "tile"));
    e->y = static_cast<float>(r.Int(t + 4, "tile"));
    e->background = r.Int(t + 8, "tile");
    e->sourceX = r.Int(t + 12, "tile");
    e->sourceY = r.Int(t + 16, "tile");
    e->width = r.Int(t + 20, "tile");
    e->height = r.Int(t + 24, "tile");
    e->xscale = r.Float(t + 36, "tile");
    e->yscale = r.Float(t + 40, "tile");
    const uint32_t c = r.Word(t + 44, "tile");
    // One word carries both: the low 24 bits are the blend colour and the top byte the alpha.
    e->blend = c & 0xFFFFFF;
    e->alpha = AlphaOf(c);
    Add(room, layer, e);
  });
  ReadAssetList(r, lists[1], 11, "sprite list", [&](uint64_t at) {
    const Placed p = ReadPlaced(r, at, true, "sprite");
    auto* e = static_cast<CLayerSpriteElement*>(Layer_TakeElement(kElementSprite));
    e->name = p.name;
    e->spriteIndex = p.index;
    e->x = p.x;
    e->y = p.y;
    e->xscale = p.xscale;
    e->yscale = p.yscale;
    e->blend = p.colour & 0xFFFFFF;
    e->alpha = AlphaOf(p.colour);
    e->imageSpeed = p.speed;
    e->speedType = p.speedType;
    // Both positions start at the stored frame; CopyElement likewise sets the sequence position
    // from the image index.
    e->imageIndex = e->sequencePosition = p.frame;
    e->angle = p.rotation;
    Add(room, layer, e);
  });
  ReadAssetList(r, lists[2], 11, "sequence list", [&](uint64_t at) {
    const Placed p = ReadPlaced(r, at, true, "sequence");
    auto* e = static_cast<CLayerSequenceElement*>(Layer_TakeElement(kElementSequence));
    e->name = p.name;
    e->sequence = p.index;
    e->x = p.x;
    e->y = p.y;
    e->xscale = p.xscale;
    e->yscale = p.yscale;
    e->blend = p.colour & 0xFFFFFF;
    e->alpha = AlphaOf(p.colour);
    e->speedScale = p.speed;
    e->speedType = p.speedType;
    e->headPosition = p.frame;
    e->angle = p.rotation;
    Add(room, layer, e);
  });
  ReadAssetList(r, lists[3], 8, "particle system list", [&](uint64_t at) {
    const Placed p = ReadPlaced(r, at, false, "particle system");
    auto* e = static_cast<CLayerParticleElement*>(Layer_TakeElement(kElementParticle));
    e->name = p.name;
    e->asset = p.index;
    e->x = p.x;
    e->y = p.y;
    e->xscale = p.xscale;
    e->yscale = p.yscale;
    e->blend = p.colour & 0xFFFFFF;
    e->alpha = AlphaOf(p.colour);
    e->angle = p.rotation;
    Add(room, layer, e);
  });
}

// Adds the elements that a layer's kind calls for. Kinds other than 1 to 4 add none, among them 6,
// which BuildLayer treats as an effect layer.
void ReadKindData(LayerReader& r, CRoom* room, CLayer* layer, int32_t kind, uint64_t at) {
  switch (kind) {
    case 1: {
      auto* e = static_cast<CLayerBackgroundElement*>(Layer_TakeElement(kElementBackground));
      // Each background element has a data record of its own; CopyElement duplicates it and never
      // shares it.
      auto* d = new LayerBackgroundData();
      d->visible = r.Word(at, "background") != 0;
      d->foreground = r.Word(at + 4, "background") != 0;
      d->spriteIndex = r.Int(at + 8, "background");
      d->htiled = r.Word(at + 12, "background") != 0;
      d->vtiled = r.Word(at + 16, "background") != 0;
      d->stretch = r.Word(at + 20, "background") != 0;
      const uint32_t c = r.Word(at + 24, "background");
      d->blend = c & 0xFFFFFF;
      d->alpha = AlphaOf(c);
      d->imageIndex = r.Float(at + 28, "background");
      d->imageSpeed = r.Float(at + 32, "background");
      d->speedType = r.Int(at + 36, "background");
      e->data = d;
      e->name = layer->name;
      Add(room, layer, e);
      break;
    }
    case 2: {
      const int32_t n = r.Int(at, "instance count");
      if (n <= 0 || !r.Holds(at + 4, 4ull * static_cast<uint64_t>(n), "instance ids")) break;
      for (int32_t k = 0; k < n; ++k) {
        auto* e = static_cast<CLayerInstanceElement*>(Layer_TakeElement(kElementInstance));
        // Only the id is known here. Layer_CreateElementRuntime looks the instance up and binds it
        // when the room starts.
        e->instanceId = r.Int(at + 4 + 4ull * k, "instance id");
        Add(room, layer, e);
      }
      break;
    }
    case 3:
      ReadAssets(r, room, layer, at);
      break;
    case 4: {
      const int32_t tileset = r.Int(at, "tilemap tileset");
      const int32_t w = r.Int(at + 4, "tilemap width");
      const int32_t h = r.Int(at + 8, "tilemap height");
      // A tilemap without a tileset adds no element; the layer itself is still built.
      if (r.failed || tileset < 0) break;
      // The product is taken in 64 bits: 70000 by 70000 cells is 4.9 billion, more than 32 bits
      // hold. Even the largest two sizes times four bytes still fit.
      const uint64_t cells = w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
      if (!r.Holds(at + 12, 4 * cells, "tilemap cells")) break;
      auto* e = static_cast<CLayerTilemapElement*>(Layer_TakeElement(kElementTilemap));
      e->tileset = tileset;
      // If either size is zero or negative both become 0, so width times height always equals the
      // number of tiles held.
      e->width = cells ? w : 0;
      e->height = cells ? h : 0;
      e->tiles.resize(cells);
      if (cells) std::memcpy(e->tiles.data(), r.archive + at + 12, 4 * cells);
      e->name = layer->name;
      Add(room, layer, e);
      break;
    }
    default:
      break;
  }
}

// A layer is a 48-byte record, then 12 bytes for each effect entry, then the data of its kind.
// With three entries the kind data starts at `at` + 84.
bool BuildLayer(LayerReader& r, CRoom* room, uint64_t at) {
  if (!r.Holds(at, 48, "layer record")) return false;
  CLayer* layer = Layer_TakeLayer();
  const uint32_t nameAt = r.Word(at, "layer name");
  if (nameAt) {
    layer->name = r.Text(nameAt);
    // Keeps a layer without a name apart from one whose name is empty text.
    layer->hasName = true;
  }
  layer->id = r.Int(at + 4, "layer id");
  const int32_t kind = r.Int(at + 8, "layer kind");
  layer->depth = r.Int(at + 12, "layer depth");
  layer->x = r.Float(at + 16, "layer x");
  layer->y = r.Float(at + 20, "layer y");
  layer->hspeed = r.Float(at + 24, "layer hspeed");
  layer->vspeed = r.Float(at + 28, "layer vspeed");
  layer->visible = r.Word(at + 32, "layer visible") != 0;
  layer->effectEnabled = layer->effectEnabledThisFrame = r.Word(at + 36, "layer effect enabled") != 0;
  const uint32_t effectType = r.Word(at + 40, "layer effect type");
  const int32_t entries = r.Int(at + 44, "layer effect entry count");
  uint64_t data = at + 48;
  if (!r.failed && entries > 0) {
    if (!r.Holds(data, 12ull * static_cast<uint64_t>(entries), "layer effect entries")) {
      // The layer is not linked into the room yet, so it has to be handed back here.
      Layer_ReturnToPool(layer);
      return false;
    }
    data += 12ull * static_cast<uint64_t>(entries);
  }
  // An effect may have a type and no entries; it then gets a record with an empty parameter list.
  if (!r.failed && effectType != 0) layer->effectInfo = ReadEffect(r, at + 48, effectType, entries, kind == 6);
  if (!r.failed) ReadKindData(r, room, layer, kind, data);
  // Reached even when the kind data failed, so the room owns the layer and frees it along with any
  // elements it already took.
  Layer_InsertByDepth(room, layer);
  // Keeps the floor at or above the largest id read: ids 3, 9 and 5 leave it at 9 or more.
  if (layer->id > Layer_IdFloor()) Layer_SetIdFloor(layer->id);
  return !r.failed;
}

LayerBackgroundData* CopyBackground(const LayerBackgroundData* d) { return d ? new LayerBackgroundData(*d) : nullptr; }

// Copies one element into a fresh one of the same kind, not linked to a layer. Null means there is
// nothing worth copying, and the caller skips it.
CLayerElement* CopyElement(const CLayerElement* src) {
  CLayerElement* e = Layer_TakeElement(src->kind);
  if (!e) return nullptr;
  switch (src->kind) {
    case kElementBackground: {
      auto* s = static_cast<const CLayerBackgroundElement*>(src);
      if (!s->data) {
        Layer_ReleaseElement(e);
        return nullptr;
      }
      static_cast<CLayerBackgroundElement*>(e)->data = CopyBackground(s->data);
      break;
    }
    case kElementInstance:
      // The binding is not copied: the new element finds its instance by id when its own room
      // starts.
      static_cast<CLayerInstanceElement*>(e)->instanceId = static_cast<const CLayerInstanceElement*>(src)->instanceId;
      break;
    case kElementOldTilemap: {
      auto* s = static_cast<const CLayerOldTilemapElement*>(src);
      auto* d = static_cast<CLayerOldTilemapElement*>(e);
      if (s->legacy.empty() && s->blocks.empty()) {
        Layer_ReleaseElement(e);
        return nullptr;
      }
      d->legacy = s->legacy;
      d->tileCount = s->tileCount;
      for (const OldTileBlock* b : s->blocks) {
        // Blocks are duplicated because each element returns its own to the pool on cleanup;
        // shared ones would be returned twice.
        OldTileBlock* copy = Layer_TakeOldTileBlock();
        std::copy(std::begin(b->tiles), std::end(b->tiles), copy->tiles);
        copy->used = b->used;
        d->blocks.push_back(copy);
      }
      // Copied blocks count as built. Left not ready, the element would go through
      // Layer_BuildOldTilemapBlocks at room start, which appends, and would hold its tiles twice.
      if (!d->blocks.empty()) d->runtimeReady = 1;
      break;
    }
    case kElementSprite: {
      auto* d = static_cast<CLayerSpriteElement*>(e);
      *d = *static_cast<const CLayerSpriteElement*>(src);
      d->sequencePosition = d->imageIndex;
      d->playbackDirection = 1;
      break;
    }
    case kElementTilemap: {
      auto* d = static_cast<CLayerTilemapElement*>(e);
      *d = *static_cast<const CLayerTilemapElement*>(src);
      d->mask = 0x7FFFFFFF;
      break;
    }
    case kElementParticle:
      *static_cast<CLayerParticleElement*>(e) = *static_cast<const CLayerParticleElement*>(src);
      break;
    case kElementTile:
      *static_cast<CLayerTileElement*>(e) = *static_cast<const CLayerTileElement*>(src);
      break;
    case kElementSequence: {
      auto* d = static_cast<CLayerSequenceElement*>(e);
      *d = *static_cast<const CLayerSequenceElement*>(src);
      d->changed = 0;
      break;
    }
    default: break;
  }
  // The whole-record copies above took the source's links: the copy starts unlinked.
  const uint8_t ready = src->kind == kElementOldTilemap ? e->runtimeReady : 0;
  e->kind = src->kind;
  // The copy keeps the source's id. It is filed in the target room's own table, so the two do not
  // meet.
  e->id = src->id;
  e->name = src->name;
  e->layer = nullptr;
  e->next = e->prev = nullptr;
  // Apart from copied tile blocks, a copy starts not ready, so Layer_StartElements sets up its
  // run-time part afresh.
  e->runtimeReady = ready;
  return e;
}

// Copies a layer's own fields only; Layer_CopyRoomLayers then fills in the elements and links the
// layer.
CLayer* CopyLayer(CRoom* target, const CLayer* s) {
  CLayer* l = Layer_TakeLayer();
  l->id = s->id;
  l->depth = s->depth;
  l->x = s->x;
  l->y = s->y;
  l->hspeed = s->hspeed;
  l->vspeed = s->vspeed;
  l->visible = s->visible;
  l->hasName = s->hasName;
  l->name = s->name;
  l->SetBeginScript(&s->beginScript);
  l->SetEndScript(&s->endScript);
  l->effectEnabled = s->effectEnabled;
  l->effectEnabledThisFrame = s->effectEnabledThisFrame;
  if (RValue_Kind(&s->effect) != VALUE_UNDEFINED) l->SetEffect(&s->effect);
  // Needs the id set above. The target's earlier registrations were cleared before the first layer
  // was copied.
  if (RValue_Kind(&l->effect) == VALUE_OBJECT) target->RegisterEffectLayer(l->id);
  l->shader = s->shader;
  if (s->effectInfo) l->effectInfo = new LayerEffectInfo(*s->effectInfo);
  // A layer with a begin or end script needs the script instance to exist; Layer_RoomEnd drops it
  // again.
  if (l->HasBeginScript() || l->HasEndScript()) Layer_EnsureScriptInstance();
  return l;
}

// Links at the tail without looking at depths: layers arrive in the source room's order, which is
// kept. The links, the count and the id map have to change together.
void AppendLayer(CRoom* room, CLayer* layer) {
  RoomLayerState& s = room->layers;
  layer->prev = s.tail;
  layer->next = nullptr;
  if (s.tail) s.tail->next = layer;
  else s.head = layer;
  s.tail = layer;
  ++s.count;
  s.layers.Insert(layer->id, layer);
}

}  // namespace

// True also covers a room with no list or an empty one. False means a read was refused; layers
// built before that point stay in the room.
bool Layer_BuildRoomLayers(CRoom* room, const uint8_t* archive, uint64_t begin, uint64_t end, uint32_t listAt) {
  if (!room || listAt == 0) return true;
  Layer_InitPools();
  LayerReader r{archive, begin, end, room->index};
  const int32_t count = r.Int(listAt, "layer count");
  if (r.failed) return false;
  if (count <= 0) return true;
  if (!r.Holds(listAt + 4ull, 4ull * static_cast<uint64_t>(count), "layer offsets")) return false;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = r.Word(listAt + 4ull + 4ull * i, "layer offset");
    if (r.failed || !BuildLayer(r, room, at)) return false;
  }
  return true;
}

void Layer_CopyRoomLayers(CRoom* target, const CRoom* source) {
  // Copying a room onto itself has to stop here, since the next step frees the target's layers and
  // would destroy the source.
  if (!target || !source || target == source) return;
  Layer_FreeRoomLayers(target);
  target->ClearEffectLayers();
  for (const CLayer* s = source->layers.head; s; s = s->next) {
    CLayer* l = CopyLayer(target, s);
    for (const CLayerElement* se = s->head; se; se = se->next) {
      CLayerElement* e = CopyElement(se);
      if (!e) continue;
      // Kept at the source's tail end: insert in source order at the tail.
      Layer_InsertElement(target, l, e, true);
    }
    AppendLayer(target, l);
  }
}

namespace {
// Element walks over a whole room touch each instance element's instance: the records of
// elements a few ahead are fetched meanwhile.
constexpr int kInstanceAhead = 12;
// How many record strides ahead of the walk Layer_FreeRoomLayers prefetches.
constexpr intptr_t kElementSteps = 8;

// Fetches for writing, because cleaning up a bound element clears the instance's flag and layer
// id.
void FetchInstance(const CLayerElement* e) {
  if (!e || e->kind != kElementInstance) return;
  if (const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance) {
    __builtin_prefetch(&inst->flags, 1);
    __builtin_prefetch(&inst->layer, 1);
  }
}

// Gives null when the list is shorter than `steps`; the walks then simply fetch nothing.
const CLayerElement* Advance(const CLayerElement* e, int steps) {
  for (int k = 0; k < steps && e; ++k) e = e->next;
  return e;
}

// Whether the element table names exactly the elements the layers list, all of instance
// kind. The table only ever names listed elements, each under its own id (every path that
// lists one files it, every path that unlists one takes its id out), so equal counts mean
// the same elements.
bool FiledElementsAreAllInstances(const RoomLayerState& s) {
  int64_t listed = 0;
  for (const CLayer* l = s.head; l; l = l->next) {
    // Equal counts mean every element of this layer is an instance element, learned without
    // touching the elements.
    if (l->instanceCount != l->count) return false;
    listed += l->count;
  }
  return listed == s.elements.Count();
}
}  // namespace

// With `instancesGo` the instances are being freed too, so their layer fields are left as they
// are. Otherwise each bound instance is unbound through Layer_CleanupElement before its element is
// released.
void Layer_FreeRoomLayers(CRoom* room, bool instancesGo) {
  if (!room) return;
  RoomLayerState& s = room->layers;
  // Whole layers go: their elements are let go without unlinking them one by one or leaving
  // the id tables (cleared whole below), and the sequence list is cleared whole.
  // An instance element whose instance goes too is only read for its link and kind: it
  // goes back to the pool unwritten, a batch at a time.
  constexpr size_t kBatch = 64;
  CLayerInstanceElement* going[kBatch];
  size_t goingCount = 0;
  if (instancesGo && FiledElementsAreAllInstances(s)) {
    // Nothing to clean up in any element: they go back as the table names them, unread.
    if (s.elements.Count()) Layer_ReleaseFiledInstanceElements(s.elements);
    // The elements are already back in the pool, so the lists are emptied before the loop below
    // could follow them; it then only returns the layers.
    for (CLayer* l = s.head; l; l = l->next) {
      l->head = l->tail = nullptr;
      l->count = l->instanceCount = 0;
    }
  }
  while (CLayer* l = s.head) {
    const CLayerElement* near = instancesGo ? nullptr : Advance(l->head, kInstanceAhead);
    for (CLayerElement* e = l->head; e;) {
      // Read before the element is released, after which its links are no longer its own.
      CLayerElement* next = e->next;
      FetchInstance(near);
      near = near ? near->next : nullptr;
      if (instancesGo && e->kind == kElementInstance) {
        // Elements taken together lie one record apart: the one several steps on is
        // fetched where this step points.
        if (next) __builtin_prefetch(reinterpret_cast<const char*>(next) + (reinterpret_cast<const char*>(next) - reinterpret_cast<const char*>(e)) * kElementSteps);
        going[goingCount++] = static_cast<CLayerInstanceElement*>(e);
        // The batch runs on across layers: 150 instance elements go back as 64, 64 and, after the
        // last layer, 22.
        if (goingCount == kBatch) {
          Layer_ReleaseInstanceElements(going, goingCount);
          goingCount = 0;
        }
        e = next;
        continue;
      }
      // Cleaning up a sequence element would take it out of the room's sequence list one at a
      // time; that list is cleared whole below, so only the ready mark is reset.
      if (e->kind == kElementSequence) e->runtimeReady = 0;
      else Layer_CleanupElement(room, e);
      Layer_ReleaseElement(e);
      e = next;
    }
    l->head = l->tail = nullptr;
    l->count = l->instanceCount = 0;
    Layer_Unlink(room, l);
    Layer_ReturnToPool(l);
  }
  if (goingCount) Layer_ReleaseInstanceElements(going, goingCount);   // no pools made for none
  s.layers.FreeStorage();
  s.elements.Clear();
  s.instances.Clear();
  s.sequenceElements.clear();
  s.effectLayers.clear();
  s.live = false;
}

// Gives an element its run-time part once. Each early return leaves it not ready, so a later room
// start tries again; an element that is already ready is left alone.
void Layer_CreateElementRuntime(CRoom* room, CLayer* layer, CLayerElement* e) {
  if (!room || !layer || !e || e->runtimeReady || e->kind < 1 || e->kind > 8) return;
  switch (e->kind) {
    case kElementInstance: {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      CInstance* inst = ie->instanceId >= 0 ? Instance_FindById(ie->instanceId) : nullptr;
      if (!inst) return;
      if ((inst->flags & kInstOnLayer) && inst->layer != -1) {
        // Bound elsewhere (a carried instance): this element takes over.
        if (CLayer* other = Layer_FindById(room, inst->layer)) {
          for (CLayerElement* c = other->head; c; c = c->next) {
            if (c == e || c->kind != kElementInstance || static_cast<CLayerInstanceElement*>(c)->instance != inst) continue;
            // Taken out of the table while its id can still be read, before the element goes back
            // to the pool.
            room->layers.elements.Remove(c->id);
            Layer_UnlinkElement(other, c);
            Layer_ReleaseElement(c);
            // Leaving the loop is required: `c` has been released and its link must not be
            // followed.
            break;
          }
        }
      }
      room->layers.instances.Insert(ie->instanceId, ie);
      ie->instance = inst;
      inst->flags |= kInstOnLayer;
      inst->layer = layer->id;
      inst->depth = static_cast<float>(layer->depth);   // an instance stands at its layer's depth
      break;
    }
    case kElementOldTilemap:
      Layer_BuildOldTilemapBlocks(room, layer, static_cast<CLayerOldTilemapElement*>(e));
      break;
    case kElementSequence:
      // Sequence instances are made by the sequence player, which this build does not have:
      // the element stays not ready and is retried at the next room start.
      DebugConsoleOutput("Couldn't create new sequence instance for layer element\n");
      return;
    default:
      break;   // particle systems wait for the particle player; the rest need nothing
  }
  e->runtimeReady = 1;
}

// Spreads the legacy tiles over blocks of 32: 70 tiles make three blocks using 32, 32 and 6 slots,
// and tile 40 is slot 8 of the second. Blocks are appended, so the element must hold none
// beforehand.
void Layer_BuildOldTilemapBlocks(CRoom*, CLayer*, CLayerOldTilemapElement* e) {
  if (!e) return;
  const size_t n = e->legacy.size();
  e->tileCount = static_cast<int32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    if (i % 32 == 0) e->blocks.push_back(Layer_TakeOldTileBlock());
    OldTileBlock* b = e->blocks.back();
    const LegacyTileRecord& s = e->legacy[i];
    OldTilemapTile& t = b->tiles[i % 32];
    t.x = static_cast<float>(s.x);
    t.y = static_cast<float>(s.y);
    t.depth = s.depth;
    t.background = s.background;
    t.sourceX = s.sourceX;
    t.sourceY = s.sourceY;
    t.width = s.width;
    t.height = s.height;
    t.tileId = s.tileId;
    t.xscale = s.xscale;
    t.yscale = s.yscale;
    t.blend = s.colour & 0xFFFFFF;
    t.alpha = static_cast<float>(s.colour >> 24) / 255.0f;
    t.visible = 1;
    ++b->used;
  }
  e->runtimeReady = 1;
}

// Undoes Layer_CreateElementRuntime and leaves the element in its layer. An element that is not
// ready is passed over, so a second call does nothing.
void Layer_CleanupElement(CRoom* room, CLayerElement* e) {
  if (!e || !e->runtimeReady) return;
  switch (e->kind) {
    case kElementInstance: {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      // A ready element holds the instance it was bound to (bound only by id, and unbound
      // before the instance goes).
      if (CInstance* inst = ie->instance; inst && ie->instanceId >= 0) {
        // Without the flag the instance can be placed again; with layer -1 Layer_AddInstance goes
        // by its depth.
        inst->flags &= ~kInstOnLayer;
        inst->layer = -1;
      }
      ie->instance = nullptr;
      break;
    }
    case kElementOldTilemap: {
      auto* o = static_cast<CLayerOldTilemapElement*>(e);
      for (OldTileBlock* b : o->blocks) Layer_GiveOldTileBlock(b);
      // The legacy records stay, so the next room start can build the blocks again.
      o->blocks.clear();
      break;
    }
    case kElementSequence:
      if (room) room->RemoveSequenceElement(e->id);
      break;
    default:
      break;
  }
  e->runtimeReady = 0;
}

void Layer_RoomStart(CRoom* room) {
  if (!room || !Layer_SystemActive()) return;
  // Elements come first: they bind the instances they name and set kInstOnLayer, and
  // Layer_StartInstances then places only those left over.
  Layer_StartElements(room);
  Layer_StartInstances(room, nullptr);
}

// True only while the room is not live and no instance is filed in its map yet.
bool Layer_CanStartElementsFirst(const CRoom* room) {
  return room && Layer_SystemActive() && !room->layers.live && room->layers.instances.Count() == 0;
}

void Layer_StartElements(CRoom* room) {
  room->layers.live = true;
  for (CLayer* l = room->layers.head; l; l = l->next)
    for (CLayerElement* e = l->head; e;) {
      CLayerElement* next = e->next;
      Layer_CreateElementRuntime(room, l, e);
      e = next;
    }
}

// `placed` is the last instance of the active list that already has its place, so that walk starts
// after it; null walks the whole list. The deactivated list is always walked from its head.
void Layer_StartInstances(CRoom* room, const CInstance* placed) {
  // The fields placing reads and writes are fetched a few instances ahead. Every instance an
  // element is bound to stands in one of the room's lists, so the walk also tells whether any
  // element has to move for a deactivated instance (those placed already are new: none is).
  constexpr int kAhead = 16;
  bool anyDeactivated = false;
  LayerDepthHint hint;   // no code runs while they are placed
  for (InstanceList* list : {&room->active, &room->deactivated}) {
    CInstance* first = list == &room->active && placed ? placed->nextInRoom : list->head;
    CInstance* ahead = first;
    for (int k = 0; k < kAhead && ahead; ++k) ahead = ahead->nextInRoom;
    for (CInstance* inst = first; inst; inst = inst->nextInRoom) {
      if (ahead) {
        __builtin_prefetch(&ahead->flags, 1);
        __builtin_prefetch(&ahead->depth, 1);
        __builtin_prefetch(&ahead->layer, 1);
        ahead = ahead->nextInRoom;
      }
      anyDeactivated |= (inst->flags & kInstDeactivated) != 0;
      if (!(inst->flags & kInstOnLayer)) Layer_AddInstance(room, inst, &hint);
    }
  }
  if (!anyDeactivated) return;
  // Elements of deactivated instances go to the tail of their layers (walked from the tail,
  // so they end there in reverse of their previous order).
  std::vector<CLayerElement*> moving;
  for (CLayer* l = room->layers.head; l; l = l->next) {
    moving.clear();
    // Collected first and moved afterwards, so the walk does not follow links it is changing. With
    // a and b active, the order a, d1, b, d2 becomes a, b, d2, d1.
    for (CLayerElement* e = l->tail; e; e = e->prev) {
      if (e->kind != kElementInstance) continue;
      CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
      if (inst && (inst->flags & kInstDeactivated)) moving.push_back(e);
    }
    for (CLayerElement* e : moving) {
      Layer_UnlinkElement(l, e);
      Layer_LinkElementBefore(l, nullptr, e);
    }
  }
}

// With `freedNext` the layers are freed right after, and the cleanup is left to
// Layer_FreeRoomLayers. Otherwise elements lose their run-time parts but stay listed for the next
// start.
void Layer_RoomEnd(CRoom* room, bool freedNext) {
  if (!room) return;
  for (CLayer* l = freedNext ? nullptr : room->layers.head; l; l = l->next) {
    const CLayerElement* near = Advance(l->head, kInstanceAhead);
    for (CLayerElement* e = l->head; e; e = e->next) {
      FetchInstance(near);
      near = near ? near->next : nullptr;
      Layer_CleanupElement(room, e);
    }
  }
  room->layers.live = false;
  Layer_DropScriptInstance();
}
