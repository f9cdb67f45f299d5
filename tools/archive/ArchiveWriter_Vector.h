// Vector blocks for SPRT records of kind 1: shapes of solid, gradient and line meshes placed
// by frames, with run-length masks, written in the layout the runner's vector reader takes.
#pragma once
#include <cstdint>
#include <vector>

namespace kvarchive {

struct VectorFillDesc {
  int32_t kind = 1;            // 1 solid, 2 gradient (3 bitmap: id only)
  uint32_t colour = 0;         // 0xAABBGGRR
  int32_t gradientType = 0;    // 0 linear, 1 radial
  float matrix[6] = {1, 0, 0, 0, 1, 0};
  std::vector<std::pair<int32_t, uint32_t>> stops;   // ratio, colour
  int32_t bitmapId = -1;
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
  int32_t version = 6;                                  // 4 to 7 (no page entries)
  std::vector<std::vector<VectorSubshapeDesc>> shapes;  // item i is shape i (id i)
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
