// Vector blocks of kind-1 sprite records: header and JPEG tables, bitmap and shape items,
// timeline, frames and masks.
#include "tools/archive/ArchiveWriter_Vector.h"

#include <cstring>

namespace kvarchive {
namespace {

// Serialises vector sprite data into one little-endian byte block. VectorBlock appends the parts
// in a fixed order, using Mesh for triangle data and VectorMaskRuns for masks. Out only grows and
// nothing is patched later, so each count is written ahead of its data from the size of the source
// list. Matrix extends six floats to nine with a last row of 0, 0, 1.
struct Out {
  std::vector<uint8_t> b;
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Matrix(const float m[6]) {
    for (int i = 0; i < 6; ++i) F32(m[i]);
    F32(0), F32(0), F32(1);
  }
};

// All counts come first and the arrays follow in the same order. Vertices are float pairs and
// triangles index triples, so 8 floats count as 4 vertices. The version test for the fringe counts
// must match the one for the fringe arrays, or a reader would lose its place.
void Mesh(Out& o, int version, const VectorMeshDesc& m) {
  const int32_t vf = static_cast<int32_t>(m.fillVerts.size() / 2), vl = static_cast<int32_t>(m.lineVerts.size() / 2);
  o.I32(0);
  o.I32(m.fill);
  o.I32(m.line);
  o.I32(vf);
  o.I32(0);   // no edges
  o.I32(static_cast<int32_t>(m.fillTris.size() / 3));
  o.I32(vl);
  o.I32(static_cast<int32_t>(m.lineTris.size() / 3));
  if (version >= 5) {
    o.I32(static_cast<int32_t>(m.fillFringe.size() / 2));
    o.I32(static_cast<int32_t>(m.fillFringeOffsets.size() / 2));
  }
  if (version >= 6) o.I32(0), o.I32(0);
  for (float f : m.fillVerts) o.F32(f);
  for (uint32_t i : m.fillTris) o.U32(i);
  for (float f : m.lineVerts) o.F32(f);
  for (uint32_t i : m.lineTris) o.U32(i);
  if (version >= 5) {
    for (uint32_t i : m.fillFringe) o.U32(i);
    for (float f : m.fillFringeOffsets) o.F32(f);
  }
}

}  // namespace

// Each byte holds a set flag in bit 7 and the run length less one below it, hence the limit of
// 128. 200 set pixels followed by 3 clear ones give 0xFF, 0xC7, 0x02.
std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> runs;
  for (size_t i = 0; i < pixels.size();) {
    size_t n = 1;
    while (i + n < pixels.size() && n < 128 && (pixels[i + n] != 0) == (pixels[i] != 0)) ++n;
    runs.push_back(static_cast<uint8_t>((pixels[i] ? 0x80 : 0) | (n - 1)));
    i += n;
  }
  return runs;
}

std::vector<uint8_t> VectorBlock(const VectorBlockDesc& d) {
  Out o;
  const uint32_t tables = static_cast<uint32_t>(d.jpegTables.size());
  // Version 4 has no version word. Others set the top bit of the table size to announce one: 100
  // bytes at version 8 give 0x80000064, then 8.
  if (d.version == 4) {
    o.U32(tables);
  } else {
    o.U32(0x80000000u | tables);
    o.I32(d.version);
  }
  o.b.insert(o.b.end(), d.jpegTables.begin(), d.jpegTables.end());
  while (o.b.size() % 4) o.b.push_back(0);
  o.I32(static_cast<int32_t>(d.bitmaps.size() + d.shapes.size()));
  for (const VectorBitmapDesc& bm : d.bitmaps) {
    o.I32(2);
    o.I32(bm.id);
    o.I32(bm.type);
    o.I32(bm.width);
    o.I32(bm.height);
    // From version 8 the bitmap names a page entry and carries no image bytes of its own.
    if (d.version >= 8) {
      o.I32(bm.entryIndex);
      continue;
    }
    o.I32(static_cast<int32_t>(bm.data.size()));
    o.I32(static_cast<int32_t>(bm.second.size()));
    o.I32(static_cast<int32_t>(bm.third.size()));
    for (const std::vector<uint8_t>* part : {&bm.data, &bm.second, &bm.third}) o.b.insert(o.b.end(), part->begin(), part->end());
    while (o.b.size() % 4) o.b.push_back(0);
  }
  for (size_t i = 0; i < d.shapes.size(); ++i) {
    o.I32(1);
    o.I32(static_cast<int32_t>(i));
    // Bounds are stored in twentieths, so 16 becomes 320.
    for (int k = 0; k < 4; ++k) o.F32(d.bounds[k] * 20);
    o.I32(static_cast<int32_t>(d.shapes[i].size()));
    for (const VectorSubshapeDesc& s : d.shapes[i]) {
      o.I32(static_cast<int32_t>(s.fills.size()));
      o.I32(static_cast<int32_t>(s.lineColours.size()));
      o.I32(static_cast<int32_t>(s.meshes.size()));
      for (const VectorFillDesc& f : s.fills) {
        o.I32(f.kind);
        if (f.kind == 1) {
          o.U32(f.colour);
        } else if (f.kind == 2) {
          o.I32(f.gradientType);
          if (d.version >= 8) o.I32(f.entryIndex);
          o.Matrix(f.matrix);
          o.I32(static_cast<int32_t>(f.stops.size()));
          for (const auto& [ratio, colour] : f.stops) o.I32(ratio), o.U32(colour);
        } else if (f.kind == 3) {
          o.I32(f.bitmapFillType);
          o.I32(f.bitmapId);
          o.Matrix(f.matrix);
        }
      }
      for (uint32_t c : s.lineColours) o.U32(c);
      for (const VectorMeshDesc& m : s.meshes) Mesh(o, d.version, m);
    }
  }
  o.I32(0);
  o.I32(static_cast<int32_t>(d.frames.size()));
  for (float f : d.bounds) o.F32(f * 20);
  o.I32(static_cast<int32_t>(d.masks.size()));
  o.I32(d.maskWidth);
  o.I32(d.maskHeight);
  for (const auto& frame : d.frames) {
    o.I32(static_cast<int32_t>(frame.size()));
    for (float f : d.bounds) o.F32(f * 20);
    for (const VectorObjectDesc& ob : frame) {
      o.I32(1);
      // Items are numbered with the bitmaps first and the shapes after them, while ob.item counts
      // shapes only. With 2 bitmaps, shape 1 is item 3.
      o.I32(static_cast<int32_t>(d.bitmaps.size()) + ob.item);
      o.I32(ob.depth);
      o.I32(ob.clipDepth);
      for (int k : {2, 1, 0, 3}) o.I32(ob.mul[k]);   // stored blue, green, red, alpha
      for (int k : {2, 1, 0, 3}) o.I32(ob.add[k]);
      for (float f : d.bounds) o.F32(f * 20);
      o.Matrix(ob.matrix);
    }
  }
  for (const auto& m : d.masks) {
    const std::vector<uint8_t> runs = VectorMaskRuns(m);
    // The size counts the run bytes alone; the padding after them is left out.
    o.I32(static_cast<int32_t>(runs.size()));
    o.b.insert(o.b.end(), runs.begin(), runs.end());
    while (o.b.size() % 4) o.b.push_back(0);
  }
  return o.b;
}

}  // namespace kvarchive
