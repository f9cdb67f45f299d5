// The object and room chunks: OBJT entries with physics, vertices and event lists, and ROOM
// records with their background, view, instance, tile, layer and sequence lists.
#include <cstring>

#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {
namespace {

// A list of records: count, one offset per record, the records. write(i) writes record i.
template <class Write>
void List(ChunkBody& b, int chunk, size_t count, uint32_t declared, Write write) {
  // The declared count comes in apart from count, so a caller can state a number that differs from
  // what follows; the slots and records below go by count alone.
  b.U32(declared);
  std::vector<size_t> slots;
  for (size_t i = 0; i < count; ++i) {
    slots.push_back(b.Size());
    b.U32(0);
  }
  // Each offset is taken just before write(i) appends, so a slot points at the exact start of its
  // record even when records differ in length or hold lists of their own.
  for (size_t i = 0; i < count; ++i) {
    b.RefAt(slots[i], chunk, static_cast<uint32_t>(b.Size()));
    write(i);
  }
}

// Two levels of lists: one outer slot per event kind, each leading to a list of the events of that
// kind in the order they have in o.events. An event whose kind lies outside 0 to eventKinds - 1
// matches no pass of the loop and is not written.
void EventBlock(ChunkBody& b, int chunk, const ObjtDesc& o) {
  b.U32(o.eventKinds);
  std::vector<size_t> kindSlots;
  for (uint32_t k = 0; k < o.eventKinds; ++k) {
    kindSlots.push_back(b.Size());
    b.U32(0);
  }
  for (uint32_t k = 0; k < o.eventKinds; ++k) {
    std::vector<const ObjtEventDesc*> of;
    for (const ObjtEventDesc& e : o.events)
      if (e.kind == static_cast<int32_t>(k)) of.push_back(&e);
    // A kind without events keeps its zero slot instead of pointing at an empty list. With three
    // kinds and events of kinds 0 and 2 only, the middle slot stays 0.
    if (of.empty()) continue;
    b.RefAt(kindSlots[k], chunk, static_cast<uint32_t>(b.Size()));
    List(b, chunk, of.size(), static_cast<uint32_t>(of.size()), [&](size_t i) {
      b.I32(of[i]->sub);
      b.U32(of[i]->actions);
      // Size() is read before this word is written, so adding 4 gives the place right behind it,
      // where the action record starts: a word at 100 refers to 104.
      b.Ref(chunk, static_cast<uint32_t>(b.Size()) + 4);
      // The action record: only its code index (word 8) is read.
      b.Zeros(32);
      b.I32(of[i]->codeIndex);
    });
  }
}

// The entry has no field tags, so the order of the writes is the format. The archive version
// decides which physics words exist, and the event block follows directly after whatever was
// written.
void ObjectEntry(ChunkBody& b, int chunk, const ObjtDesc& o, uint8_t version) {
  if (o.name.empty()) b.U32(0); else b.Str(o.name);
  b.U32(o.spriteWord);
  b.U32(o.visible);
  b.U32(o.managed);
  b.U32(o.solid);
  b.I32(o.depth);
  b.U32(o.persistent);
  b.I32(o.parent);
  b.I32(o.mask);
  if (version >= 6) {
    b.U32(o.physics);
    b.U32(o.sensor);
    b.I32(o.shape);
    b.F32(o.density);
    b.F32(o.restitution);
    b.I32(o.group);
    b.F32(o.linearDamping);
    b.F32(o.angularDamping);
    // A negative forceVertexCount means the real count. A forced count changes this word only; the
    // loop below still writes each vertex in o.vertices.
    b.I32(o.forceVertexCount >= 0 ? o.forceVertexCount : static_cast<int32_t>(o.vertices.size()));
    // These three words sit between the vertex count and the vertices, so the vertices start 12
    // bytes later from version 9 on.
    if (version >= 9) {
      b.F32(o.friction);
      b.U32(o.awake);
      b.U32(o.kinematic);
    }
    for (auto [x, y] : o.vertices) {
      b.F32(x);
      b.F32(y);
    }
  }
  EventBlock(b, chunk, o);
}

// The 48-byte legacy tile record of room tile lists and asset layers.
void TileRecord(ChunkBody& b, const RoomTileDesc& t) {
  // Nine integer words, two floats and a colour make the 12 words, or 48 bytes. A tile must keep
  // that size whether it comes from a room or from a layer.
  for (int32_t w : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id}) b.I32(w);
  b.F32(t.xscale);
  b.F32(t.yscale);
  b.U32(t.colour);
}

// Writes a zero word for an empty string instead of a reference to empty text. Both forms take one
// word, so the fields after it do not move.
void Str0(ChunkBody& b, const std::string& text) {
  if (text.empty()) b.U32(0);
  else b.Str(text);
}

// A common head and the effect entries come first for every layer, then a body whose shape depends
// on the kind. A kind other than 1 to 4 ends after the common part.
void LayerRecord(ChunkBody& b, int chunk, const LayerDesc& l) {
  Str0(b, l.name);
  b.I32(l.id);
  b.I32(l.kind);
  b.I32(l.depth);
  b.F32(l.x);
  b.F32(l.y);
  b.F32(l.hspeed);
  b.F32(l.vspeed);
  b.U32(l.visible);
  b.U32(l.effectEnabled);
  Str0(b, l.effectType);
  b.U32(static_cast<uint32_t>(l.effectEntries.size()));
  for (const LayerEffectEntryDesc& e : l.effectEntries) {
    b.I32(e.type);
    Str0(b, e.name);
    // noValue writes a zero word, while an empty value without that flag still goes through Str,
    // so the two cases stay distinct here.
    if (e.noValue) b.U32(0);
    else b.Str(e.value);
  }
  switch (l.kind) {
    case 1: {
      const LayerBackgroundDesc& g = l.background;
      b.U32(g.visible);
      b.U32(g.foreground);
      b.I32(g.sprite);
      b.U32(g.htiled);
      b.U32(g.vtiled);
      b.U32(g.stretch);
      b.U32(g.colour);
      b.F32(g.imageIndex);
      b.F32(g.imageSpeed);
      b.I32(g.speedType);
      break;
    }
    case 2:
      b.U32(static_cast<uint32_t>(l.instances.size()));
      for (int32_t id : l.instances) b.I32(id);
      break;
    case 3: {
      // Four offset words are reserved for the tile, sprite, sequence and particle lists, at +0,
      // +4, +8 and +12. Each is filled when its list begins; an empty list still gets an offset,
      // leading to a zero count.
      size_t lists = b.Size();
      b.Zeros(16);
      b.RefAt(lists, chunk, static_cast<uint32_t>(b.Size()));
      List(b, chunk, l.tiles.size(), static_cast<uint32_t>(l.tiles.size()), [&](size_t i) { TileRecord(b, l.tiles[i]); });
      // Sprites and sequences share one record shape: k = 0 fills the word at lists + 4 and k = 1
      // the word at lists + 8.
      for (int k = 0; k < 2; ++k) {
        const std::vector<LayerSpriteDesc>& v = k == 0 ? l.sprites : l.sequences;
        b.RefAt(lists + 4 + 4 * k, chunk, static_cast<uint32_t>(b.Size()));
        List(b, chunk, v.size(), static_cast<uint32_t>(v.size()), [&](size_t i) {
          const LayerSpriteDesc& s = v[i];
          Str0(b, s.name);
          b.I32(s.index);
          b.I32(s.x);
          b.I32(s.y);
          b.F32(s.xscale);
          b.F32(s.yscale);
          b.U32(s.colour);
          b.F32(s.speed);
          b.I32(s.speedType);
          b.F32(s.frame);
          b.F32(s.rotation);
        });
      }
      b.RefAt(lists + 12, chunk, static_cast<uint32_t>(b.Size()));
      List(b, chunk, l.particles.size(), static_cast<uint32_t>(l.particles.size()), [&](size_t i) {
        const LayerParticleDesc& p = l.particles[i];
        Str0(b, p.name);
        b.I32(p.asset);
        b.I32(p.x);
        b.I32(p.y);
        b.F32(p.xscale);
        b.F32(p.yscale);
        b.U32(p.colour);
        b.F32(p.rotation);
      });
      break;
    }
    case 4:
      b.I32(l.tileset);
      b.I32(l.tilesWide);
      b.I32(l.tilesHigh);
      // No count stands before the tile words, unlike the instance ids of kind 2; only the two
      // dimensions precede them.
      for (uint32_t w : l.tileWords) b.U32(w);
      break;
    default:
      break;
  }
}

// Writes the fixed head with zero words where the list offsets belong, then appends the lists in
// turn and fills each word as its list starts.
void RoomRecord(ChunkBody& b, int chunk, const RoomDesc& r) {
  if (r.name.empty()) b.U32(0); else b.Str(r.name);
  if (r.caption.empty()) b.U32(0); else b.Str(r.caption);
  b.I32(r.width);
  b.I32(r.height);
  b.I32(r.speed);
  b.U32(r.persistent);
  b.U32(r.colour);
  b.U32(r.showColour);
  b.I32(r.creationCode);
  b.U16(r.flags);
  b.U16(static_cast<uint16_t>(r.recordVersion));
  size_t lists = b.Size();
  b.Zeros(16);  // background, view, instance and tile list offsets
  b.U32(r.physicsWorld);
  b.Zeros(16);
  b.F32(r.gravityX);
  b.F32(r.gravityY);
  b.F32(r.pixelsToMetres);
  // The position is noted even when no word follows, but it is used only under the same version
  // tests. Version 2 has the layer word alone; version 3 adds a second one at layers + 4.
  size_t layers = b.Size();
  if (r.recordVersion >= 2) b.U32(0);
  if (r.recordVersion >= 3) b.U32(0);

  b.RefAt(lists, chunk, static_cast<uint32_t>(b.Size()));
  List(b, chunk, r.backgrounds.size(), static_cast<uint32_t>(r.backgrounds.size()), [&](size_t i) {
    const RoomBackgroundDesc& g = r.backgrounds[i];
    b.U32(g.visible);
    b.U32(g.foreground);
    b.I32(g.background);
    b.I32(g.x);
    b.I32(g.y);
    b.U32(g.tileX);
    b.U32(g.tileY);
    b.I32(g.speedX);
    b.I32(g.speedY);
    b.U32(g.stretch);
  });
  b.RefAt(lists + 4, chunk, static_cast<uint32_t>(b.Size()));
  List(b, chunk, r.views.size(), static_cast<uint32_t>(r.views.size()), [&](size_t i) {
    const RoomViewDesc& v = r.views[i];
    // The cast gives all elements of the braced list one type, without which the loop would not
    // compile.
    for (int32_t w : {int32_t(v.visible), v.x, v.y, v.width, v.height, v.portX, v.portY, v.portWidth,
                      v.portHeight, v.borderX, v.borderY, v.speedX, v.speedY, v.follow})
      b.I32(w);
  });
  b.RefAt(lists + 8, chunk, static_cast<uint32_t>(b.Size()));
  // A forced count alters only the declared number: 5 with two instances writes 5, then two slots
  // and two records.
  uint32_t declared = r.forceInstanceCount >= 0 ? static_cast<uint32_t>(r.forceInstanceCount)
                                                 : static_cast<uint32_t>(r.instances.size());
  List(b, chunk, r.instances.size(), declared, [&](size_t i) {
    const RoomInstanceDesc& d = r.instances[i];
    b.I32(d.x);
    b.I32(d.y);
    b.I32(d.object);
    b.I32(d.id);
    b.I32(d.creationCode);
    b.F32(d.xscale);
    b.F32(d.yscale);
    b.F32(d.imageSpeed);
    b.I32(d.imageIndex);
    b.U32(d.colour);
    b.F32(d.angle);
    b.I32(d.preCreateCode);
  });
  b.RefAt(lists + 12, chunk, static_cast<uint32_t>(b.Size()));
  List(b, chunk, r.tiles.size(), static_cast<uint32_t>(r.tiles.size()), [&](size_t i) { TileRecord(b, r.tiles[i]); });
  if (r.recordVersion >= 2) {
    // A non-zero forced offset is stored as a plain number rather than a reference. The layer list
    // is still written below, and zero means nothing is forced.
    if (r.forceLayerListOffset) b.PatchU32(layers, r.forceLayerListOffset);
    else b.RefAt(layers, chunk, static_cast<uint32_t>(b.Size()));
    List(b, chunk, r.layers.size(), static_cast<uint32_t>(r.layers.size()),
         [&](size_t i) { LayerRecord(b, chunk, r.layers[i]); });
  }
  if (r.recordVersion >= 3) {
    b.RefAt(layers + 4, chunk, static_cast<uint32_t>(b.Size()));
    // The sequence list is always empty: its offset leads to a zero count.
    b.U32(0);
  }
}

// The slot list of a chunk, then each present entry written by write(i).
template <class Desc, class Write>
int SlotChunk(ArchiveWriter& w, const char* tag, const std::vector<Desc>& items, Write write) {
  int id = w.AddChunk(tag);
  ChunkBody& b = w.Body(id);
  // The count includes absent items, whose slots stay zero, so an item's index in the chunk equals
  // its index in the vector. With the second of three absent, the slots at 4 and 12 are filled and
  // the one at 8 is not.
  b.U32(static_cast<uint32_t>(items.size()));
  size_t slots = b.Size();
  b.Zeros(4 * items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].absent) continue;
    b.RefAt(slots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    write(b, id, items[i]);
  }
  return id;
}

}  // namespace

// The version is read once and captured, because ObjectEntry receives only the chunk body and
// cannot ask the writer.
int AddObjt(ArchiveWriter& writer, const std::vector<ObjtDesc>& objects) {
  const uint8_t version = writer.Version();
  return SlotChunk(writer, "OBJT", objects,
                   [&](ChunkBody& b, int id, const ObjtDesc& o) { ObjectEntry(b, id, o, version); });
}

// Needs no archive version: each room's own recordVersion selects its layout.
int AddRoom(ArchiveWriter& writer, const std::vector<RoomDesc>& rooms) {
  return SlotChunk(writer, "ROOM", rooms, [](ChunkBody& b, int id, const RoomDesc& r) { RoomRecord(b, id, r); });
}

}  // namespace kvarchive
