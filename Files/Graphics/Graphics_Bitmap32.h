// The engine's 32-bit CPU bitmap: made at a size, from platform bitmaps (24 or 32 bits, with
// optional background keying and edge smoothing), copied or cut from another; bounding boxes,
// alpha masks, nearest-neighbour resizing, and conversion back to a platform bitmap.
#pragma once
#include <cstdint>
#include <utility>

class IBitmap;
class TBitmap;

class CBitmap32 {
 public:
  CBitmap32() = default;
  virtual ~CBitmap32();
  CBitmap32(const CBitmap32&) = delete;
  CBitmap32& operator=(const CBitmap32&) = delete;

  void InitSize(int32_t width, int32_t height, uint32_t colour);
  void InitFromBitmapPixels(IBitmap* bitmap, bool removeBackground, bool smooth);
  void InitFromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth);
  void InitFromBitmapKeyed(IBitmap* bitmap, bool removeBackground, bool smooth);
  void InitFromBitmapStrip(IBitmap* bitmap, bool removeBackground, bool smooth, bool keyed);
  void InitCopy(const CBitmap32* other);
  void InitSubImage(const CBitmap32* other, int32_t x, int32_t y, int32_t width, int32_t height);
  void Assign(const CBitmap32* other);
  // {left, top, right, bottom}; the caller frees it with delete[].
  float* ComputeBoundingBox() const;
  TBitmap* ToBitmap() const;
  std::pair<int32_t, uint32_t*> GetPixelData() const { return {m_byteSize, m_pixels}; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  bool IsValid() const { return m_valid; }
  void ApplyAlphaMask(const CBitmap32* mask);

  bool m_valid = false;
  int32_t m_width = 0, m_height = 0;
  int32_t m_byteSize = 0;
  uint32_t* m_pixels = nullptr;

 private:
  void Clear();
  bool Allocate(int32_t width, int32_t height);
  void ReadRows(IBitmap* bitmap, int bytesPerPixel, bool keepAlpha);
  void KeyBackground(bool smooth);
};

void CBitmap32_Resize(CBitmap32* bitmap, int32_t width, int32_t height);
