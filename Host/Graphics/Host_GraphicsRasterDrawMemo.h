// Private to the rasteriser's files: whole sprite lists kept with their records, so that a list
// drawn again unchanged is drawn from them, and one drawn with a few items changed takes the
// rest from its earlier draw.
//  - Host_GraphicsRasterDrawMemo.cpp: the keys and the lookup;
//  - Host_GraphicsRasterQuad.cpp: the records themselves and their drawing.
// Depends on: Host_GraphicsRasterQuad.h.
#pragma once
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#include "Host/Graphics/Host_GraphicsRasterQuad.h"

namespace hostgfx::raster {

// What a sprite list's records depend on besides its vertex bytes and the stage's constants:
// the stream's layout, the clip, the viewport, the facing rules, the texture's size, its
// address modes, the target's byte order and the switches that choose the way they are made.
struct DrawKey {
  uint64_t entries = 0;
  uint32_t stride = 0, posOff = 0, colOff = 0, uvOff = 0, extent = 0, cb0Size = 0;
  int32_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
  uint32_t vp[4] = {};   // width, height, left, top, as bits
  uint32_t tw = 0, th = 0;
  uint8_t addressU = 0, addressV = 0, cull = 0, ccw = 0, depthClip = 0, swapDst = 0, bgra = 0, grid = 0, wide = 0;
  uint8_t pad[7] = {};
  bool operator==(const DrawKey& o) const {   // word by word, inline: every kept draw is asked
    uint64_t a[sizeof(DrawKey) / 8], b[sizeof(DrawKey) / 8];
    memcpy(a, this, sizeof a);
    memcpy(b, &o, sizeof b);
    uint64_t differs = 0;
    for (size_t i = 0; i < std::size(a); ++i) differs |= a[i] ^ b[i];
    return differs == 0;
  }
};
static_assert(sizeof(DrawKey) == 88 && std::has_unique_object_representations_v<DrawKey>);

DrawKey MakeDrawKey(const Setup& s, const SpriteStream& st, size_t entries);

// Records of whole sprite lists, kept per thread across draws. A frame draws most of its
// lists again unchanged (text, a still tilemap, the full-target fills and copies); a list
// with the same key, vertex bytes and stage constants as a kept one gets the same records,
// so they are drawn again without being made. Only how records are made is skipped: the
// draw itself (texels, blending, the target's contents) runs as always.
struct DrawMemo {
  static constexpr int kDraws = 16;
  static constexpr size_t kMaxBytes = size_t{256} << 10;   // larger lists are made each time
  struct Entry {
    DrawKey key;
    // The first vertex bytes (zero past a shorter list), asked before the kept bytes: those are
    // cold, and most lists of the same key (single sprites) differ in their first corner.
    uint64_t lead[4] = {};
    std::vector<uint8_t> bytes;   // the vertex bytes the list spans, then the stage's constants
    std::vector<QuadChunk> chunks;
    uint64_t records = 0, tiles = 0, tris = 0;   // what the chunks hold, summed
    double pixels = 0;
    int8_t rowsInOrder = -1;   // whether its one record reads texel row y at row y (-1: not asked yet)
  };
  // What a lookup reads of every entry, together: an entry's own lines are cold by the next
  // frame, and a lookup used to touch each entry before the one it found. A tag is a hash of
  // the key (and the lead), never 0 for a valid entry; equal tags are confirmed on the entry.
  struct Slot {
    uint64_t tag = 0;      // key and lead; 0: the entry is not valid
    uint64_t keyTag = 0;   // key alone
    uint64_t lastUse = 0;
  };
  Slot slots[kDraws];
  Entry entries[kDraws];
  std::vector<QuadChunk> scratch;   // for lists not kept
  uint64_t clock = 0;

  struct Lead {
    uint64_t w[4] = {};
    Lead(const uint8_t* vb, size_t vbBytes) { memcpy(w, vb, std::min(sizeof w, vbBytes)); }
  };
  static uint64_t Mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  }
  static uint64_t KeyTag(const DrawKey& k) {
    uint64_t w[sizeof(DrawKey) / 8];
    memcpy(w, &k, sizeof w);
    uint64_t h = 0;
    for (uint64_t x : w) h = Mix(h, x);
    return h | 1;
  }
  static uint64_t Tag(uint64_t keyTag, const Lead& lead) {
    uint64_t h = keyTag;
    for (uint64_t x : lead.w) h = Mix(h, x);
    return h | 1;
  }
  static bool Same(const Entry& e, const DrawKey& k, const Lead& lead, const uint8_t* vb, size_t vbBytes, const uint8_t* cb) {
    const uint64_t leadDiffers =
        (e.lead[0] ^ lead.w[0]) | (e.lead[1] ^ lead.w[1]) | (e.lead[2] ^ lead.w[2]) | (e.lead[3] ^ lead.w[3]);
    return e.key == k && leadDiffers == 0 && e.bytes.size() == vbBytes + k.cb0Size &&
           memcmp(e.bytes.data(), vb, vbBytes) == 0 &&
           (k.cb0Size == 0 || memcmp(e.bytes.data() + vbBytes, cb, k.cb0Size) == 0);
  }
  // The kept list of key k and the same stage constants used last (not `besides`): most
  // likely this list as drawn before. Null when there is none.
  const Entry* Earlier(const DrawKey& k, uint64_t keyTag, size_t vbBytes, const uint8_t* cb, const Entry* besides) const {
    const Entry* best = nullptr;
    uint64_t bestUse = 0;
    for (int i = 0; i < kDraws; ++i) {
      const Entry& e = entries[i];
      if (&e == besides || slots[i].tag == 0 || slots[i].keyTag != keyTag) continue;
      if (!(e.key == k) || e.bytes.size() != vbBytes + k.cb0Size) continue;
      if (k.cb0Size && memcmp(e.bytes.data() + vbBytes, cb, k.cb0Size) != 0) continue;
      if (!best || slots[i].lastUse > bestUse) {
        best = &e;
        bestUse = slots[i].lastUse;
      }
    }
    return best;
  }
  // The least recently used entry other than `besides` (an invalid one first).
  Entry* Oldest(const Entry* besides) {
    int out = -1;
    for (int i = 0; i < kDraws; ++i) {
      if (&entries[i] == besides) continue;
      if (out < 0 || (slots[out].tag != 0 && (slots[i].tag == 0 || slots[i].lastUse < slots[out].lastUse))) out = i;
    }
    return out < 0 ? nullptr : &entries[out];
  }
};

// This thread's kept lists.
DrawMemo& Draws();

// Looks up list st of `entries` list entries (ntris triangles) under the draw's state. True
// when it is kept whole (*entry holds its records). Otherwise *entry is the entry its records
// are to be made into (null when the list is too large to keep), *earlier the same list as
// drawn before with other bytes in places (or null), and *entryTag the tag the entry takes
// once made.
bool DrawMemo_Find(DrawMemo& memo, const Setup& s, const SpriteStream& st, size_t entries, size_t ntris,
                   DrawMemo::Entry** entry, const DrawMemo::Entry** earlier, uint64_t* entryTag);

}  // namespace hostgfx::raster
