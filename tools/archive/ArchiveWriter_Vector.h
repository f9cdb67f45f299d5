// Vector blocks for SPRT records of kind 1: bitmaps and shapes of solid, gradient, bitmap and
// line meshes placed by frames, with run-length masks, in the layout the runner's reader takes.
#pragma once
#include <cstdint>
#include <vector>

namespace kvarchive {

// Fill matrices take shape points (twentieths of a pixel) into gradient space (-16384..16384)
// or bitmap pixels: x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
struct VectorFillDesc {
  int32_t kind = 1;            // 1 solid, 2 gradient, 3 bitmap
  uint32_t colour = 0;         // 0xAABBGGRR
  int32_t gradientType = 0;    // 0 linear, 1 radial
  int32_t entryIndex = -1;     // version 8 on: the page entry holding the gradient (-1: built)
  float matrix[6] = {1, 0, 0, 0, 1, 0};
  std::vector<std::pair<int32_t, uint32_t>> stops;   // ratio, colour
  int32_t bitmapFillType = 0, bitmapId = -1;
};
// A bitmap item: before version 8 its encoded image (data), second data (a zlib alpha plane)
// and third data (a palette); from version 8 on the index of the page entry holding it.
struct VectorBitmapDesc {
  int32_t id = 1000, type = 3, width = 0, height = 0;
  int32_t entryIndex = 0;
  std::vector<uint8_t> data, second, third;
};
struct VectorMeshDesc {
  int32_t fill = 0, line = -1;
  std::vector<float> fillVerts, lineVerts;              // x, y pairs (twentieths of a pixel)
  std::vector<uint32_t> fillTris, lineTris;             // three indices each
  std::vector<uint32_t> fillFringe;                     // edges, two indices each
  std::vector<float> fillFringeOffsets;                 // dx, dy per fill vertex
};
struct VectorSubshapeDesc {
  std::vector<VectorFillDesc> fills;
  std::vector<uint32_t> lineColours;
  std::vector<VectorMeshDesc> meshes;
};
struct VectorObjectDesc {
  int32_t item = 0, depth = 1, clipDepth = 0;
  int32_t mul[4] = {256, 256, 256, 256}, add[4] = {0, 0, 0, 0};   // red, green, blue, alpha
  float matrix[6] = {1, 0, 0, 0, 1, 0};
};
struct VectorBlockDesc {
  int32_t version = 6;                                  // 4 to 8 (8: bitmaps on page entries)
  std::vector<uint8_t> jpegTables;                      // before the items
  std::vector<VectorBitmapDesc> bitmaps;                // the first items
  // Then item bitmaps.size() + i is shape i (id i); objects name shapes by i.
  std::vector<std::vector<VectorSubshapeDesc>> shapes;
  std::vector<std::vector<VectorObjectDesc>> frames;
  float bounds[4] = {0, 0, 0, 0};                       // x min, x max, y min, y max in pixels
  int32_t maskWidth = 0, maskHeight = 0;
  std::vector<std::vector<uint8_t>> masks;              // one byte per pixel, 0 or 1
};

// The block (after the record's version word); the record writes the version itself.
std::vector<uint8_t> VectorBlock(const VectorBlockDesc& d);
// Run-length bytes of a one-byte-per-pixel mask (runs of up to 128).
std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& pixels);

}  // namespace kvarchive
