// The vector block reader: header and JPEG tables, shape and bitmap items, the timeline and
// its frames, run-length masks; every count, offset and index checked against the block.
// Also gradient sampling and the gradient textures.
#include "Files/Sprite/Sprite_Vector.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"

namespace {

// Bounds-checked little-endian words; the first failure is kept with its offset.
struct Reader {
  const uint8_t* p;
  uint64_t size, at = 0;
  std::string* error;
  // Once false it stays false: Has then fails for any n, even 0, so later word reads give 0
  // without moving the cursor. Callers can therefore read several words and test ok once.
  bool ok = true;
  bool Fail(const char* what) {
    if (ok) {
      char text[160];
      std::snprintf(text, sizeof text, "vector data: %s at offset %llu", what, static_cast<unsigned long long>(at));
      *error = text;
    }
    ok = false;
    return false;
  }
  // at <= size comes first so the subtraction cannot wrap; the sum at + n could overflow for a
  // large n.
  bool Has(uint64_t n) const { return ok && at <= size && size - at >= n; }
  uint32_t U32(const char* what) {
    if (!Has(4)) return Fail(what), 0u;
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    at += 4;
    return v;
  }
  int32_t I32(const char* what) { return static_cast<int32_t>(U32(what)); }
  float F32(const char* what) {
    const uint32_t v = U32(what);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // A count of elements of `bytes` bytes each that must fit in the rest of the block.
  bool Count(const char* what, int32_t n, uint64_t bytes) {
    // The product is taken in 64 bits, so a count near 2^31 does not wrap. Nothing is consumed
    // here.
    if (n < 0 || !Has(static_cast<uint64_t>(n) * bytes)) return Fail(what);
    return true;
  }
  // Unchecked: the caller must have passed Has for the same n first.
  void Skip(uint64_t n) { at += n; }
};

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. Byte data in the block is padded this way,
// and the padding must be skipped with it.
uint64_t Pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

bool ReadFloats(Reader& r, const char* what, int32_t pairs, std::vector<float>* out) {
  if (!r.Count(what, pairs, 8)) return false;
  // Sized only after Count has passed, so the allocation is bounded by the bytes really present.
  out->resize(static_cast<size_t>(pairs) * 2);
  for (float& f : *out) f = r.F32(what);
  return r.ok;
}

// Indices kept as 16-bit values; each must name one of `limit` vertices.
bool ReadIndices(Reader& r, const char* what, int32_t groups, int per, int32_t limit, std::vector<uint16_t>* out) {
  // limit is a vertex count that ReadMesh has already had accepted by ReadFloats, so it is not
  // negative and the unsigned compare below holds. A limit of 0 rejects any index.
  if (!r.Count(what, groups, 4ull * per)) return false;
  out->resize(static_cast<size_t>(groups) * per);
  for (uint16_t& v : *out) {
    const uint32_t i = r.U32(what);
    if (i >= static_cast<uint32_t>(limit) || i > 0xFFFF) {
      // Steps back over the word just read, so the message gives the offset of the bad index.
      r.at -= 4;
      return r.Fail(what);
    }
    v = static_cast<uint16_t>(i);
  }
  return r.ok;
}

// Nine words are stored, 36 bytes; the last three are read just to move past them.
void ReadMatrix(Reader& r, const char* what, float m[6]) {
  float v[9];
  for (float& f : v) f = r.F32(what);
  m[0] = v[0], m[1] = v[1], m[2] = v[2], m[3] = v[3], m[4] = v[4], m[5] = v[5];
}

// Reads the kind word, then the fields that kind has; an unknown kind takes no more words. The
// block gives no length per fill, so one word too many or too few here shifts everything after it.
bool ReadFill(Reader& r, int version, int pageEntries, VectorFill* f) {
  f->kind = r.I32("fill kind");
  if (f->kind == kVectorFillSolid) {
    f->colour = r.U32("solid colour");
  } else if (f->kind == kVectorFillGradient) {
    f->gradientType = r.I32("gradient type");
    // Older blocks do not have this word.
    if (version >= 8) {
      f->entryIndex = r.I32("gradient page entry");
      if (f->entryIndex < -1 || f->entryIndex >= pageEntries) return r.Fail("gradient page entry");
    }
    ReadMatrix(r, "gradient matrix", f->matrix);
    const int32_t n = r.I32("gradient record count");
    if (!r.Count("gradient records", n, 8)) return false;
    f->stops.resize(n);
    for (VectorStop& s : f->stops) {
      s.ratio = r.I32("gradient ratio");
      s.colour = r.U32("gradient colour");
    }
  } else if (f->kind == kVectorFillBitmap) {
    f->bitmapFillType = r.I32("bitmap fill type");
    f->bitmapId = r.I32("bitmap id");
    ReadMatrix(r, "bitmap matrix", f->matrix);
  }
  return r.ok;
}

bool ReadMesh(Reader& r, int version, const VectorSubshape& sub, VectorMesh* m) {
  // Words an older header lacks stay 0, so its fringe counts are 0 and those arrays come out
  // empty.
  int32_t h[12] = {};
  // 8 words have no fringes, 10 add the two fill fringe counts and 12 the two line fringe counts.
  const int words = version >= 6 ? 12 : version >= 5 ? 10 : 8;
  for (int i = 0; i < words; ++i) h[i] = r.I32("mesh header");
  if (!r.ok) return false;
  m->fill = h[1];
  m->line = h[2];
  // Style and line indices name entries of this subshape (-1: none).
  if (m->fill < -1 || m->fill >= static_cast<int32_t>(sub.fills.size())) return r.Fail("mesh fill style index");
  if (m->line < -1 || m->line >= static_cast<int32_t>(sub.lineColours.size())) return r.Fail("mesh line colour index");
  const int32_t vf = h[3], edges = h[4], tf = h[5], vl = h[6], tl = h[7], af = h[8], of = h[9], al = h[10], ol = h[11];
  // The edge pairs are checked and then dropped; they have to be read to keep the cursor in step.
  std::vector<uint16_t> unusedEdges;
  // This is the order of the block. Each vertex array also precedes the indices into it, so vf and
  // vl are known to be valid counts before they serve as limits.
  if (!ReadFloats(r, "fill vertices", vf, &m->fillVerts) ||
      !ReadIndices(r, "mesh edges", edges, 2, vf, &unusedEdges) ||
      !ReadIndices(r, "fill triangle vertex index", tf, 3, vf, &m->fillTris) ||
      !ReadFloats(r, "line vertices", vl, &m->lineVerts) ||
      !ReadIndices(r, "line triangle vertex index", tl, 3, vl, &m->lineTris) ||
      !ReadIndices(r, "fill fringe vertex index", af, 2, vf, &m->fillFringe) ||
      !ReadFloats(r, "fill fringe offsets", of, &m->fillFringeOffsets) ||
      !ReadIndices(r, "line fringe vertex index", al, 2, vl, &m->lineFringe) ||
      !ReadFloats(r, "line fringe offsets", ol, &m->lineFringeOffsets))
    return false;
  // One offset per vertex, when there are any.
  if ((of != 0 && of != vf) || (ol != 0 && ol != vl)) return r.Fail("fringe offset count");
  return true;
}

bool ReadShape(Reader& r, int version, int pageEntries, VectorItem* item) {
  // Stored in twentieths of a pixel: 200 becomes 10.
  for (float& b : item->bounds) b = r.F32("shape bounds") * 0.05f;
  const int32_t n = r.I32("subshape count");
  // 12 bytes is the least a subshape takes, its three counts. In the same way 4 below is a fill's
  // kind word and 32 the eight header words of the shortest mesh.
  if (!r.Count("subshapes", n, 12)) return false;
  item->subshapes.resize(n);
  for (VectorSubshape& s : item->subshapes) {
    const int32_t fills = r.I32("fill style count"), lines = r.I32("line colour count"), meshes = r.I32("mesh count");
    if (!r.Count("fill styles", fills, 4) || !r.Count("line colours", lines, 4) || !r.Count("meshes", meshes, 32))
      return false;
    s.fills.resize(fills);
    for (VectorFill& f : s.fills)
      if (!ReadFill(r, version, pageEntries, &f)) return false;
    s.lineColours.resize(lines);
    for (uint32_t& c : s.lineColours) c = r.U32("line colour");
    s.meshes.resize(meshes);
    // Meshes come last because ReadMesh checks their style indices against the fills and line
    // colours just read.
    for (VectorMesh& m : s.meshes)
      if (!ReadMesh(r, version, s, &m)) return false;
  }
  return r.ok;
}

bool ReadBitmap(Reader& r, int version, int pageEntries, VectorItem* item) {
  item->bitmapType = r.I32("bitmap type");
  item->width = r.I32("bitmap width");
  item->height = r.I32("bitmap height");
  // From version 8 the item ends here and encoded stays empty, so Vector_MakeBitmapTextures passes
  // over it.
  if (version >= 8) {
    item->entryIndex = r.I32("bitmap page entry");
    if (item->entryIndex < -1 || item->entryIndex >= pageEntries) return r.Fail("bitmap page entry");
    return r.ok;
  }
  const int32_t a = r.I32("bitmap data size"), b = r.I32("bitmap second size"), c = r.I32("bitmap third size");
  if (!r.ok) return false;
  // Summed in 64 bits, as three sizes near 2^31 would wrap in 32. The parts lie back to back and
  // are padded once: 5 + 0 + 2 bytes take up 8.
  const uint64_t total = uint64_t(uint32_t(a)) + uint64_t(uint32_t(b)) + uint64_t(uint32_t(c));
  if (a < 0 || b < 0 || c < 0 || !r.Has(Pad4(total))) return r.Fail("bitmap data");
  // Kept until the textures are made (Vector_MakeBitmapTextures).
  item->encoded.assign(r.p + r.at, r.p + r.at + total);
  item->sizes[0] = static_cast<uint32_t>(a), item->sizes[1] = static_cast<uint32_t>(b), item->sizes[2] = static_cast<uint32_t>(c);
  r.Skip(Pad4(total));
  return r.ok;
}

bool ReadTimeline(Reader& r, VectorData* d) {
  d->timelineWord = r.I32("timeline");
  const int32_t frames = r.I32("frame count");
  for (float& b : d->bounds) b = r.F32("timeline bounds") * 0.05f;
  const int32_t masks = r.I32("mask count");
  d->maskWidth = r.I32("mask width");
  d->maskHeight = r.I32("mask height");
  // 20 bytes is a frame without objects: its object count and four bounds.
  if (!r.Count("frames", frames, 20)) return false;
  d->frames.resize(frames);
  for (VectorFrame& f : d->frames) {
    const int32_t n = r.I32("object count");
    for (float& b : f.bounds) b = r.F32("frame bounds") * 0.05f;
    // An object is 25 words: 4 fields, 8 for colour, 4 bounds and 9 for the matrix.
    if (!r.Count("frame objects", n, 100)) return false;
    f.objects.resize(n);
    for (VectorObject& o : f.objects) {
      o.draws = r.I32("object");
      o.item = r.I32("object item");
      o.depth = r.I32("object depth");
      o.clipDepth = r.I32("object clip depth");
      int32_t mul[4], add[4];
      for (int32_t& v : mul) v = r.I32("colour multiplier");
      for (int32_t& v : add) v = r.I32("colour offset");
      // Stored blue, green, red, alpha; kept red, green, blue, alpha.
      const int order[4] = {2, 1, 0, 3};
      for (int k = 0; k < 4; ++k) o.mul[k] = mul[order[k]], o.add[k] = add[order[k]];
      for (float& b : o.bounds) b = r.F32("object bounds") * 0.05f;
      ReadMatrix(r, "object matrix", o.matrix);
      // An object with draws 0 may hold any item index, so code using a frame must test draws
      // before it looks up the item.
      if (o.draws && (o.item < 0 || o.item >= static_cast<int32_t>(d->items.size()))) {
        // All 100 bytes of the object have been read; 96 back is its second word, the item index.
        r.at -= 96;
        return r.Fail("object item index");
      }
    }
  }
  // The size matters only when there are masks. Vector_DecodeMask divides by the width, so it must
  // be positive.
  if (masks < 0 || (masks > 0 && (d->maskWidth <= 0 || d->maskHeight <= 0 || d->maskWidth > 32767 ||
                                  d->maskHeight > 32767)))
    return r.Fail("mask count or size");
  d->masks.resize(masks);
  for (std::vector<uint8_t>& m : d->masks) {
    const int32_t n = r.I32("mask size");
    if (n < 0 || !r.Has(Pad4(static_cast<uint64_t>(n)))) return r.Fail("mask data");
    // Takes n without the padding, so pad bytes are not read as runs.
    if (!Vector_DecodeMask(r.p + r.at, static_cast<uint32_t>(n), d->maskWidth, d->maskHeight, &m))
      return r.Fail("mask runs");
    r.Skip(Pad4(static_cast<uint64_t>(n)));
  }
  return r.ok;
}

}  // namespace

// The data owns the textures named by page. entryIndex names a page entry instead and is not freed
// here.
VectorData::~VectorData() {
  for (VectorItem& item : items) {
    for (VectorSubshape& s : item.subshapes)
      for (VectorFill& f : s.fills)
        if (f.page >= 0) GR_Texture_Free(f.page);
    if (item.page >= 0) GR_Texture_Free(item.page);
  }
}

// One pass from front to back: tables, items, then the timeline. On false, d keeps whatever had
// been read by then.
bool Vector_Read(const uint8_t* block, uint64_t size, int pageEntryCount, VectorData* d, std::string* error) {
  Reader r{block, size, 0, error};
  const int32_t first = r.I32("header");
  uint64_t tables = static_cast<uint32_t>(first);
  d->version = 4;
  // A set top bit marks the newer header: 0x80000010 means 16 bytes of tables, with the version in
  // the next word. Otherwise the whole word is the table length and the version stays 4.
  if (first < 0) {
    tables = static_cast<uint32_t>(first) & 0x7FFFFFFFu;
    d->version = r.I32("format version");
  }
  if (!r.Has(Pad4(tables))) return r.Fail("JPEG tables");
  d->jpegTables.assign(block + r.at, block + r.at + tables);
  r.Skip(Pad4(tables));
  const int32_t items = r.I32("item count");
  if (!r.Count("items", items, 8)) return false;
  d->items.resize(items);
  for (int32_t i = 0; i < items; ++i) {
    VectorItem& item = d->items[i];
    item.kind = r.I32("item kind");
    item.id = r.I32("item id");
    // An item of any other kind has no body: its kind and id are all that is read.
    if (item.kind == 1 && !ReadShape(r, d->version, pageEntryCount, &item)) return false;
    if (item.kind == 2 && !ReadBitmap(r, d->version, pageEntryCount, &item)) return false;
    if (!r.ok) return false;
  }
  // Bitmap fills find their bitmap: the first earlier item with that id.
  for (int32_t i = 0; i < items; ++i)
    for (VectorSubshape& s : d->items[i].subshapes)
      for (VectorFill& f : s.fills) {
        if (f.kind != kVectorFillBitmap) continue;
        // Where an id occurs twice the lower index wins; without a match bitmapItem stays -1.
        for (int32_t j = 0; j < i && f.bitmapItem < 0; ++j)
          if (d->items[j].id == f.bitmapId) f.bitmapItem = j;
      }
  // Read after the items because each drawing object's index is checked against their number.
  return ReadTimeline(r, d);
}

// Expects stops in rising order of ratio. It takes the first stop at or past the ratio and mixes
// it with the one before; outside the stops the end colours hold, and no stops give 0.
uint32_t VectorGradient_Sample(const std::vector<VectorStop>& stops, int ratio) {
  if (stops.empty()) return 0;
  const int t = ratio < 0 ? 0 : ratio > 255 ? 255 : ratio;
  if (t < stops.front().ratio) return stops.front().colour;
  for (size_t i = 1; i < stops.size(); ++i) {
    if (stops[i].ratio < t) continue;
    const int r0 = stops[i - 1].ratio, r1 = stops[i].ratio;
    // w runs from 0 to 256. Between ratios 0 and 255, t = 128 gives 128 * 256 / 255 = 128, and
    // bytes 0 and 255 then mix to 255 * 128 / 256 = 127. At t = r1 w is 256, which gives c1
    // exactly. Equal ratios would divide by zero, so they take the earlier colour.
    const uint32_t w = r1 == r0 ? 0u : static_cast<uint32_t>(((t - r0) * 256) / (r1 - r0));
    const uint32_t c0 = stops[i - 1].colour, c1 = stops[i].colour;
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
      const uint32_t a = (c0 >> s) & 0xFF, b = (c1 >> s) & 0xFF;
      out |= ((b * w + a * (256 - w)) / 256) << s;
    }
    return out;
  }
  return stops.back().colour;
}

bool Vector_DecodeMask(const uint8_t* runs, uint32_t size, int width, int height, std::vector<uint8_t>* mask) {
  const int stride = (width + 7) / 8;
  mask->assign(static_cast<size_t>(stride) * height, 0);
  const int64_t total = static_cast<int64_t>(width) * height;
  int64_t at = 0;
  for (uint32_t i = 0; i < size && at < total; ++i) {
    // 0x85 is 6 set pixels and 0x05 is 6 clear ones. With the 1 added no run is empty, so each
    // byte moves forward.
    const int n = (runs[i] & 0x7F) + 1;
    // Tested before any bit is set, as a run past the end would write outside the mask.
    if (at + n > total) return false;
    if (runs[i] & 0x80)
      for (int k = 0; k < n; ++k, ++at) {
        // Runs carry on across row ends, so the place is worked out per pixel. At width 10 the
        // stride is 2 and pixel 13 is x 3, y 1: byte 2, bit 0x10.
        const int x = static_cast<int>(at % width), y = static_cast<int>(at / width);
        (*mask)[static_cast<size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    else
      at += n;
  }
  // Runs that end early fail here; bytes left over once the mask is full are ignored.
  return at == total;
}

void Vector_MakeGradientTextures(VectorData* d) {
  for (VectorItem& item : d->items)
    for (VectorSubshape& s : item.subshapes)
      for (VectorFill& f : s.fills) {
        // A fill that already has a page is passed over, so a second call does not make it again.
        if (f.kind != kVectorFillGradient || f.page >= 0) continue;
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        if (f.gradientType == 0) {
          w = 256, h = 1;
          for (int t = 0; t < 256; ++t) px.push_back(VectorGradient_Sample(f.stops, t));
        } else if (f.gradientType == 1) {
          w = h = 64;
          // The centre is texel (31, 31), and ratio 255 is reached 31 texels out: x = 10, y = 0
          // gives 10 / 31 * 255 = 82. The corner x = y = 32 gives 372, which VectorGradient_Sample
          // clamps to 255.
          for (int y = -31; y <= 32; ++y)
            for (int x = -31; x <= 32; ++x)
              px.push_back(VectorGradient_Sample(f.stops, static_cast<int>(std::sqrt(float(x * x + y * y)) / 31 * 255)));
        } else {
          continue;
        }
        f.page = GR_Texture_CreateFromPixels(w, h, px.data(), static_cast<uint32_t>(px.size() * 4));
      }
}
