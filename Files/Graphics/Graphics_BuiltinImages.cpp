// The built-in image block: its pictures drawn here, its table and its texture records.
#include "Files/Graphics/Graphics_BuiltinImages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_DebugFont.h"
#include "Files/Graphics_API/Image/Image_WritePNG.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"

namespace {

// Draws small white pictures whose alpha carries the shape, packs them behind a table of sizes and
// offsets, and makes texture records from a registered block. GR_EmbeddedImages_BuiltinBlock
// builds the bytes but does not register them: creating a texture or testing an address looks at
// the block last given to GR_EmbeddedImages_Set. That call keeps the pointer without a copy, so
// the block must stay in memory while it is registered.
const uint8_t* s_block = nullptr;
uint32_t s_size = 0;

// Goes through memcpy because p need not be aligned for an int32_t. The value is taken in the
// host's byte order, which agrees with Put32's lowest-byte-first order on a little-endian machine.
int32_t Read(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A white pixel with the given alpha, byte by byte (GCC 12 warns falsely of an overflow when
// a short list is inserted into a vector that may be empty).
void PutWhite(std::vector<uint8_t>* out, uint8_t alpha) {
  for (uint8_t b : {uint8_t(255), uint8_t(255), uint8_t(255), alpha}) out->push_back(b);
}

// White with an alpha from the shape's coverage at (x, y) in [-1, 1]^2 (cx, cy pixel centre).
using Shape = float (*)(float x, float y);
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float Radius(float x, float y) { return std::sqrt(x * x + y * y); }
// The fractional part of a large sine: it depends on the coordinates alone, so no random state is
// needed.
float Noise(float x, float y) {
  const float s = std::sin(x * 12.9898f + y * 78.233f) * 43758.5453f;
  return s - std::floor(s);
}
// Entry i becomes image 1 + i, so reordering the shapes renumbers the images. On a 64-pixel side
// the centres lie at odd multiples of 1/64: the first shape's limit of 0.04 keeps 0.015625 and
// drops 0.046875, which leaves a dot of 2 x 2 pixels.
const Shape kShapes[14] = {
    [](float x, float y) { return std::fabs(x) < 0.04f && std::fabs(y) < 0.04f ? 1.0f : 0.0f; },     // pixel
    [](float x, float y) { return Radius(x, y) < 0.9f ? 1.0f : 0.0f; },                               // disk
    [](float x, float y) { return std::fabs(x) < 0.8f && std::fabs(y) < 0.8f ? 1.0f : 0.0f; },        // square
    [](float x, float y) { return std::fabs(y) < 0.06f ? Clamp01(1 - std::fabs(x)) : 0.0f; },        // line
    [](float x, float y) {                                                                            // star
      // |cos(2.5a)| peaks every 72 degrees, which makes five points; the edge swings between
      // radius 0.35 in the notches and 0.9 at the tips.
      const float a = std::atan2(y, x), r = Radius(x, y);
      return r < 0.35f + 0.55f * std::pow(std::fabs(std::cos(2.5f * a)), 3.0f) ? 1.0f : 0.0f;
    },
    [](float x, float y) { return std::fabs(Radius(x, y) - 0.8f) < 0.08f ? 1.0f : 0.0f; },            // circle
    [](float x, float y) { return Clamp01(1 - std::fabs(Radius(x, y) - 0.65f) / 0.25f); },            // ring
    [](float x, float y) { return Clamp01(1 - Radius(x, y)); },                                      // sphere
    [](float x, float y) { return Clamp01(std::pow(Clamp01(1 - Radius(x, y)), 3.0f) * 1.5f); },      // flare
    [](float x, float y) {                                                                            // spark
      return Clamp01(std::max(1 - std::fabs(x) * 12 - std::fabs(y), 1 - std::fabs(y) * 12 - std::fabs(x)));
    },
    [](float x, float y) { return Clamp01((1 - Radius(x, y)) * (0.6f + 0.4f * Noise(x, y))); },       // explosion
    [](float x, float y) { return Clamp01((1 - Radius(x, y)) * (0.5f + 0.5f * Noise(x * 0.3f, y * 0.3f))); },  // cloud
    [](float x, float y) { return Clamp01((0.8f - Radius(x, y)) * 0.7f); },                           // smoke
    [](float x, float y) {                                                                            // snow
      const float a = std::atan2(y, x), r = Radius(x, y);
      // |sin(3a)| falls to zero every 60 degrees, which makes six arms; the r < 0.15 test below
      // fills the hub where they meet.
      const float arm = std::fabs(std::sin(3 * a));
      return r < 0.9f && (arm < 0.12f || r < 0.15f) ? 1.0f : 0.0f;
    },
};

// "RAW " header, then 64 x 64 RGBA pixels of white with the shape's alpha.
void AppendRaw(std::vector<uint8_t>* out, int w, int h, float (*alpha)(float, float)) {
  for (char c : {'R', 'A', 'W', ' '}) out->push_back(static_cast<uint8_t>(c));
  Put32(out, static_cast<uint32_t>(w));
  Put32(out, static_cast<uint32_t>(h));
  Put32(out, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Samples at pixel centres so that the picture is symmetric: of 64 columns, column 0 gives
      // 0.5 * 2 / 64 - 1 = -0.984375 and column 63 gives +0.984375.
      const float fx = (x + 0.5f) * 2 / w - 1, fy = (y + 0.5f) * 2 / h - 1;
      const uint8_t a = static_cast<uint8_t>(std::lround(Clamp01(alpha(fx, fy)) * 255));
      PutWhite(out, a);
    }
}

std::vector<uint8_t> BuildBlock() {
  std::vector<std::vector<uint8_t>> images(kBuiltinImageCount);
  AppendRaw(&images[0], 64, 64, [](float, float) { return 1.0f; });
  for (int i = 0; i < 14; ++i) AppendRaw(&images[1 + i], 64, 64, kShapes[i]);
  GR_DebugFont_AppendImage(&images[kBuiltinDebugFont]);
  std::vector<uint8_t> picture;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t a = static_cast<uint8_t>(std::lround(Clamp01(1 - Radius((x - 31.5f) / 32, (y - 31.5f) / 32)) * 255));
      PutWhite(&picture, a);
    }
  Image_EncodePNG(picture.data(), 64, 64, &images[16]);
  std::vector<uint8_t> block;
  Put32(&block, kBuiltinImageCount);
  // Data starts after the count and the table, at 4 + 8 * 17 = 140. A 64 x 64 raw image takes 16 +
  // 16384 = 16400 bytes, so image 1 starts at 16540. The data loop below must keep the order of
  // this one, or the offsets point at the wrong images.
  uint32_t offset = 4 + 8 * kBuiltinImageCount;
  for (const auto& img : images) {
    Put32(&block, static_cast<uint32_t>(img.size()));
    Put32(&block, img.empty() ? 0 : offset);
    offset += static_cast<uint32_t>(img.size());
  }
  for (const auto& img : images) block.insert(block.end(), img.begin(), img.end());
  return block;
}

}  // namespace

void GR_EmbeddedImages_Set(const uint8_t* block, uint32_t totalSize) {
  s_block = block;
  s_size = totalSize;
}

const uint8_t* GR_EmbeddedImages_BuiltinBlock(uint32_t* totalSize) {
  // The vector is not changed after its construction, so the returned pointer stays good for later
  // calls.
  static const std::vector<uint8_t> block = BuildBlock();
  if (totalSize) *totalSize = static_cast<uint32_t>(block.size());
  return block.data();
}

// Each slot is checked against the block, so a bad table gives a record from no data.
D3DTexture* GR_EmbeddedImages_CreateTexture(int n) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  // The order matters: the count is read only once four bytes are known to exist, and the slot
  // only once its table entry is known to fit. 8ull keeps the sum in 64 bits.
  if (s_block && s_size >= 4 && n >= 0 && n < Read(s_block) && 4 + 8ull * (n + 1) <= s_size) {
    const int32_t sz = Read(s_block + 4 + 8 * n), off = Read(s_block + 8 + 8 * n);
    // Added as 64-bit values, so a large offset plus a large size cannot wrap round and pass the
    // test.
    if (sz > 0 && off >= 0 && uint64_t(off) + uint64_t(sz) <= s_size) data = s_block + off, size = uint32_t(sz);
  }
  if (data) return GR_D3D_CreateTextureFromImage(data, size, nullptr, false);
  // A failed check still gives the caller a new record, not null.
  auto* t = new D3DTexture();
  D3DTexture_Init(t, 1, 1, 0);
  return t;
}

bool GR_EmbeddedImages_Contains(const void* address) {
  const auto* p = static_cast<const uint8_t*>(address);
  return s_block && p >= s_block && p < s_block + s_size;
}
