// Platform bitmaps: a block holding a 52-byte bitmap header and pixels behind IBitmap, and a
// loader that wraps raw 32-bit pixels as such a block. A block remembers how its pixel offset
// counts (from the block, or from a file image two bytes before it), so copies find their
// pixels where they are.
#pragma once
#include <cstdint>

constexpr uint32_t kBitmapHeaderSize = 52;
// Formats: 1 (1 bit), 2 (4), 3 (8), 4 (15), 5 (16), 6 (24), 7 (32).
enum BitmapFormat : int32_t { BITMAP_1 = 1, BITMAP_4, BITMAP_8, BITMAP_15, BITMAP_16, BITMAP_24, BITMAP_32 };

class IBitmap {
 public:
  virtual ~IBitmap() = default;
  virtual void SetWidth(int32_t width) = 0;
  virtual int32_t GetWidth() const = 0;
  virtual void SetHeight(int32_t height) = 0;
  virtual int32_t GetHeight() const = 0;
  virtual void SetFormat(int32_t format) = 0;
  virtual int32_t GetFormat() const = 0;
  // Pixel base; the pitch and the address of `row` when asked.
  virtual uint8_t* Lock(int32_t row, uint8_t** rowOut, int32_t* pitchOut) = 0;
  virtual void Unlock() = 0;
  virtual void Assign(const IBitmap* other) = 0;
  virtual void FreePixels() = 0;
  virtual const void* GetSource() const = 0;
  // Adopts a block whose pixel offset counts from its own start.
  virtual void Init(uint8_t* block, uint32_t size) = 0;
};

class TBitmap : public IBitmap {
 public:
  static TBitmap* Create();
  ~TBitmap() override;
  void SetWidth(int32_t width) override;
  int32_t GetWidth() const override { return m_width; }
  void SetHeight(int32_t height) override;
  int32_t GetHeight() const override { return m_height; }
  void SetFormat(int32_t format) override;
  int32_t GetFormat() const override { return m_format; }
  uint8_t* Lock(int32_t row, uint8_t** rowOut, int32_t* pitchOut) override;
  void Unlock() override {}
  void Assign(const IBitmap* other) override;
  void FreePixels() override;
  const void* GetSource() const override { return m_source; }
  void Init(uint8_t* block, uint32_t size) override;
  // Adopts a bitmap file image without its two-byte signature (offset counts from the file).
  void InitFileImage(uint8_t* block, uint32_t size);
  void SetSource(const void* source) { m_source = source; }
  int32_t Pitch() const { return m_pitch; }
  int32_t Changes() const { return m_changes; }
  // Bytes of the block from the pixel pointer on (0 without a block).
  uint64_t PixelBytes() const { return m_block ? m_blockSize - uint64_t(m_pixels - m_block) : 0; }
  static int32_t CalcPitch(int32_t format, int32_t width);

 private:
  void Adopt(uint8_t* block, uint32_t size, uint32_t offsetBase);
  uint8_t* m_block = nullptr;
  const void* m_source = nullptr;
  uint8_t* m_pixels = nullptr;
  uint32_t m_blockSize = 0;
  uint32_t m_offsetBase = 0;  // 0: offset from the block; 2: from the file image
  int32_t m_format = BITMAP_32;
  int32_t m_width = 0, m_height = 0, m_pitch = 0;
  int32_t m_changes = -1;
};

class IBitmapLoader {
 public:
  virtual ~IBitmapLoader() = default;
  virtual bool Unused() { return false; }
  virtual int32_t Count() const = 0;
  virtual IBitmap* GetBitmap(int32_t index) = 0;
};

class BitmapLoader : public IBitmapLoader {
 public:
  // Null when the size is not positive or the block cannot be had.
  static BitmapLoader* Create(const void* pixels, int32_t width, int32_t height);
  ~BitmapLoader() override;
  int32_t Count() const override { return m_count; }
  // A new TBitmap over a copy of the block; null for an index not below the count.
  IBitmap* GetBitmap(int32_t index) override;

 private:
  uint8_t* m_block = nullptr;
  uint32_t m_size = 0;
  int32_t m_count = 0;
  int32_t m_loaded = 1;
};
