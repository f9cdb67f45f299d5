// Platform bitmaps over header-and-pixel blocks, and the loader of raw 32-bit pixels.
#include "Platform/TBitmap.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {
// Keeps pixels and their header in one owned block, from which size, depth and pixel position can
// be read back. A block arises in Lock on first use, is copied by Assign, or is handed in through
// Init and InitFileImage; the last three place it through Adopt after FreePixels has dropped the
// old one. BitmapLoader keeps one such block and gives every caller a bitmap over its own copy.
// Header fields go through memcpy, so their addresses need no alignment.
uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Write32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Write16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

int32_t FormatOfBits(uint16_t bits) {
  switch (bits) {
    case 1: return BITMAP_1;
    case 4: return BITMAP_4;
    case 8: return BITMAP_8;
    case 15: return BITMAP_15;
    case 16: return BITMAP_16;
    case 24: return BITMAP_24;
    default: return BITMAP_32;
  }
}
uint16_t BitsOfFormat(int32_t format) {
  // Entry 0 only fills the place before format 1, so a format indexes the table directly.
  const uint16_t bits[] = {32, 1, 4, 8, 15, 16, 24, 32};
  return format >= 1 && format <= 7 ? bits[format] : 32;
}
// A 52-byte header for 32-bit pixels after it.
void WriteHeader(uint8_t* block, int32_t width, int32_t height, int32_t format) {
  // Fields sit two bytes earlier than in a bitmap file, whose signature is left out here. Bytes 0
  // to 7 and 32 to 51 are not written.
  Write32(block + 8, kBitmapHeaderSize);
  Write32(block + 12, 40);
  Write32(block + 16, static_cast<uint32_t>(width));
  Write32(block + 20, static_cast<uint32_t>(height));
  Write16(block + 24, 1);
  Write16(block + 26, BitsOfFormat(format));
  Write32(block + 28, 0);
}
}  // namespace

TBitmap* TBitmap::Create() { return new TBitmap(); }

TBitmap::~TBitmap() {
  FreePixels();
}

int32_t TBitmap::CalcPitch(int32_t format, int32_t width) {
  switch (format) {
    case BITMAP_1: return width / 8;
    case BITMAP_4: return width / 2;
    case BITMAP_8: return width;
    case BITMAP_15: case BITMAP_16: return width * 2;
    case BITMAP_24: return width * 3;
    default: return width * 4;
  }
}

// The setters leave a held block as it is; a new size or format shapes memory only when Lock
// allocates again after FreePixels.
void TBitmap::SetWidth(int32_t width) {
  m_width = width;
  ++m_changes;
  m_pitch = CalcPitch(m_format, m_width);
}
void TBitmap::SetHeight(int32_t height) {
  m_height = height;
  ++m_changes;
  m_pitch = CalcPitch(m_format, m_width);
}
void TBitmap::SetFormat(int32_t format) {
  m_format = format;
  ++m_changes;
  m_pitch = CalcPitch(m_format, m_width);
}

uint8_t* TBitmap::Lock(int32_t row, uint8_t** rowOut, int32_t* pitchOut) {
  if (!m_block) {
    // Negative dimensions count as 0, and the 64-bit product cannot wrap as a 32-bit one would.
    const uint64_t size = kBitmapHeaderSize + uint64_t(m_pitch > 0 ? m_pitch : 0) * uint64_t(m_height > 0 ? m_height : 0);
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, true));
    if (!block) return nullptr;
    WriteHeader(block, m_width, m_height, m_format);
    m_block = block;
    m_blockSize = static_cast<uint32_t>(size);
    m_offsetBase = 0;
    m_pixels = block + kBitmapHeaderSize;
  }
  if (pitchOut) *pitchOut = m_pitch;
  if (rowOut) *rowOut = m_pixels + static_cast<int64_t>(row) * m_pitch;
  return m_pixels;
}

// Assigning a bitmap to itself keeps it as it is (its block would be freed before the copy).
void TBitmap::Assign(const IBitmap* other) {
  if (other == this || !other) return;
  FreePixels();
  m_width = other->GetWidth();
  m_height = other->GetHeight();
  const auto* o = dynamic_cast<const TBitmap*>(other);
  // A source that is no TBitmap, or has no block yet, passes on only its width and height.
  if (!o || !o->m_block) return;
  auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(o->m_blockSize, __FILE__, __LINE__, false));
  if (!copy) return;
  std::memcpy(copy, o->m_block, o->m_blockSize);
  Adopt(copy, o->m_blockSize, o->m_offsetBase);
  // The depth comes from the copied header, so a SetFormat made on the source after its block
  // existed does not carry over.
  m_format = FormatOfBits(Read16(copy + 26));
  m_pitch = CalcPitch(m_format, m_width);
}

// Takes ownership of the block without freeing the previous one, so callers run FreePixels first;
// they also set format and pitch afterwards.
void TBitmap::Adopt(uint8_t* block, uint32_t size, uint32_t offsetBase) {
  m_block = block;
  m_blockSize = size;
  m_offsetBase = offsetBase;
  const uint32_t offset = size >= kBitmapHeaderSize ? Read32(block + 8) : kBitmapHeaderSize;
  // A file image with offset 54 and base 2 has its pixels at block + 52. An offset outside the
  // block puts the pointer at its end, which makes PixelBytes 0.
  m_pixels = offset >= offsetBase && offset - offsetBase <= size ? block + (offset - offsetBase) : block + size;
  if (size >= kBitmapHeaderSize) {
    m_width = static_cast<int32_t>(Read32(block + 16));
    m_height = static_cast<int32_t>(Read32(block + 20));
  }
}

void TBitmap::Init(uint8_t* block, uint32_t size) {
  FreePixels();
  Adopt(block, size, 0);
  m_format = BITMAP_32;
  m_pitch = m_width * 4;
}

void TBitmap::InitFileImage(uint8_t* block, uint32_t size) {
  FreePixels();
  Adopt(block, size, 2);
  m_format = size >= kBitmapHeaderSize ? FormatOfBits(Read16(block + 26)) : BITMAP_32;
  m_pitch = CalcPitch(m_format, m_width);
}

// Width, height, format and pitch stay, so a later Lock can allocate the same shape again. The
// change count rises even when no block was held.
void TBitmap::FreePixels() {
  ++m_changes;
  MemoryManager::Free(m_block);
  m_block = m_pixels = nullptr;
  m_blockSize = 0;
}

BitmapLoader* BitmapLoader::Create(const void* pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !pixels) return nullptr;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  // Keeps header and pixels within a signed 32-bit size, so the cast to m_size loses nothing:
  // 23170 x 23170 passes, 23171 x 23171 is refused.
  if (bytes > 0x7FFFFFFFu - kBitmapHeaderSize) return nullptr;
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(kBitmapHeaderSize + bytes, __FILE__, __LINE__, true));
  if (!block) return nullptr;
  WriteHeader(block, width, height, BITMAP_32);
  std::memcpy(block + kBitmapHeaderSize, pixels, bytes);
  auto* l = new BitmapLoader();
  l->m_block = block;
  l->m_size = static_cast<uint32_t>(kBitmapHeaderSize + bytes);
  l->m_count = 1;
  return l;
}

BitmapLoader::~BitmapLoader() { MemoryManager::Free(m_block); }

// The caller owns the returned bitmap, which owns its copy and so may outlive the loader.
IBitmap* BitmapLoader::GetBitmap(int32_t index) {
  if (index < 0 || index >= m_count) return nullptr;
  auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(m_size, __FILE__, __LINE__, false));
  if (!copy) return nullptr;
  std::memcpy(copy, m_block, m_size);
  TBitmap* b = TBitmap::Create();
  b->Init(copy, m_size);
  return b;
}
