// Vector sprites: pre-tessellated shapes (subshapes of triangle meshes with solid, gradient or
// bitmap fills, line colours and antialiasing fringes) placed by a timeline of frames, read
// from a sprite's vector block (Sprite_Vector.cpp) and drawn through the vertex batch with
// clip items in the stencil buffer (Sprite_VectorDraw.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct D3DTexture;

enum VectorFillKind : int32_t { kVectorFillSolid = 1, kVectorFillGradient = 2, kVectorFillBitmap = 3 };

struct VectorStop {
  int32_t ratio;
  uint32_t colour;   // 0xAABBGGRR
};

// One fill style; the fields of its kind are used. Matrices are 2 x 3 (x' = m0 x + m1 y + m2,
// y' = m3 x + m4 y + m5).
struct VectorFill {
  int32_t kind = 0;
  uint32_t colour = 0;
  int32_t gradientType = -1;   // 0 linear, 1 radial
  int32_t entryIndex = -1;     // a page entry holding the gradient or bitmap (newer blocks)
  float matrix[6] = {1, 0, 0, 0, 1, 0};
  std::vector<VectorStop> stops;
  int32_t page = -1;           // the gradient's own texture page
  int32_t bitmapFillType = 0, bitmapId = -1, bitmapItem = -1;
};

struct VectorMesh {
  int32_t fill = -1, line = -1;
  std::vector<float> fillVerts, lineVerts;   // x, y pairs
  std::vector<uint16_t> fillTris, lineTris;  // three indices each
  std::vector<uint16_t> fillFringe, lineFringe;          // edges: two vertex indices each
  std::vector<float> fillFringeOffsets, lineFringeOffsets;  // dx, dy per vertex
};

struct VectorSubshape {
  std::vector<VectorFill> fills;
  std::vector<uint32_t> lineColours;
  std::vector<VectorMesh> meshes;
};

struct VectorItem {
  int32_t kind = 0, id = 0;   // 1 shape, 2 bitmap
  float bounds[4] = {0, 0, 0, 0};
  std::vector<VectorSubshape> subshapes;
  // Bitmaps: width and height are the decoded image's once it is a texture.
  int32_t bitmapType = 0, width = 0, height = 0;
  int32_t page = -1;          // the bitmap's texture page
  int32_t entryIndex = -1;    // or the page entry holding it (newer blocks)
  // Older blocks: the encoded image, second (alpha) and third (palette) data, until decoded.
  std::vector<uint8_t> encoded;
  uint32_t sizes[3] = {0, 0, 0};
};

// A placed item of a frame: colour transform (red, green, blue, alpha; multipliers in 1/256)
// and placement matrix.
struct VectorObject {
  int32_t draws = 0, item = 0, depth = 0, clipDepth = 0;
  int32_t mul[4] = {256, 256, 256, 256}, add[4] = {0, 0, 0, 0};
  float bounds[4] = {0, 0, 0, 0};
  float matrix[6] = {1, 0, 0, 0, 1, 0};
};

struct VectorFrame {
  float bounds[4] = {0, 0, 0, 0};
  std::vector<VectorObject> objects;
};

struct VectorData {
  int32_t version = 4;
  std::vector<uint8_t> jpegTables;
  std::vector<VectorItem> items;
  int32_t timelineWord = 0;
  float bounds[4] = {0, 0, 0, 0};   // x min, x max, y min, y max (pixels)
  std::vector<VectorFrame> frames;
  int32_t maskWidth = 0, maskHeight = 0;
  std::vector<std::vector<uint8_t>> masks;   // one bit per pixel, rows of (width + 7) / 8 bytes
  ~VectorData();   // frees the textures made for fills and bitmaps
};

// Reads a vector block (the part after the sprite record's prefix); false with the reason and
// the offset within the block in *error when a count, offset or index is out of range.
// pageEntryCount bounds the page-entry indices of newer blocks.
bool Vector_Read(const uint8_t* block, uint64_t size, int pageEntryCount, VectorData* out, std::string* error);
// The colour of a gradient at a ratio (0..255): stops mixed by weight w as
// (c1 w + c0 (256 - w)) / 256 per byte.
uint32_t VectorGradient_Sample(const std::vector<VectorStop>& stops, int ratio);
// Run-length mask bytes (bit 7 the pixel, bits 0..6 the run length - 1) into a one-bit mask
// of width x height; false when the runs do not cover it exactly.
bool Vector_DecodeMask(const uint8_t* runs, uint32_t size, int width, int height, std::vector<uint8_t>* mask);
// The gradient textures of every gradient fill (256 x 1 linear, 64 x 64 radial).
void Vector_MakeGradientTextures(VectorData* data);

// Decodes one embedded bitmap into a texture page kept by the item (its width and height
// become the image's), by kind: 0 JPEG with `table` (the JPEG tables) in front, 1 JPEG, 2 JPEG
// with a zlib alpha plane, 3 PNG, 4 GIF, 5 and 8 palette indices (rows padded to 4 bytes,
// `table` the r, g, b, a entries), 6, 7 and 9 32-bit pixels; kinds above 9 give no texture.
// false with the reason in *failure when the data do not decode.
bool VectorFill_LoadBitmap(VectorItem* bitmap, int kind, int width, int height, const uint8_t* data,
                           uint32_t dataSize, const uint8_t* alpha, uint32_t alphaSize, const uint8_t* table,
                           uint32_t tableSize, std::string* failure);
// Every embedded bitmap of an older block decoded (the encoded bytes are dropped); one line
// per bitmap that does not decode in *failures.
void Vector_MakeBitmapTextures(VectorData* data, std::vector<std::string>* failures);
