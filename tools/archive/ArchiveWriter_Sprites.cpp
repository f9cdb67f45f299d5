// The SPRT chunk of the archive writer and the texture packer that places sprite frames on
// TXTR pages with their TPAG entries.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

namespace {
// Packs sprite frames onto texture pages and writes the sprite records that refer to them. AddSprt
// hands frames to TexturePacker::Add, keeps the entry indices it returns, and marks with PointAt
// each word that needs an entry's offset. Places are decided later in WriteTxtr, which lays out
// all images, encodes the pages with EncodeQoi, writes the TPAG body and fills in the recorded
// pointers. WriteTxtr therefore has to follow the last AddSprt, and PagesOf has an answer only
// after it. The packer's images, groups and entries are parallel lists joined by index.
constexpr int kPageWidth = 2048;

// Gives the float's bit pattern rather than its rounded value, so 1.0f becomes 0x3F800000.
uint32_t F32Bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}
}  // namespace

std::vector<uint8_t> EncodeQoi(const FrameImage& image) {
  std::vector<uint8_t> out = {'f', 'i', 'o', 'q'};
  auto u16 = [&](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  u16(static_cast<uint32_t>(image.width));
  u16(static_cast<uint32_t>(image.height));
  // Bytes 8 to 11 are held for the total length, which is known only after the pixels are encoded.
  out.insert(out.end(), 4, 0);
  // Full-colour ops, with runs of up to 32 repeats of the previous pixel.
  uint32_t previous = 0xFF000000u;
  size_t i = 0;
  const size_t n = image.pixels.size();
  while (i < n) {
    if (image.pixels[i] == previous) {
      size_t run = 1;
      while (run < 32 && i + run < n && image.pixels[i + run] == previous) ++run;
      // The run is stored less one, so 1 to 32 repeats fit the low five bits. Forty equal pixels,
      // not opaque black, give one full-colour op, then 0x5F for 32 repeats and 0x46 for the last
      // 7.
      out.push_back(static_cast<uint8_t>(0x40 | (run - 1)));
      i += run;
      continue;
    }
    const uint32_t p = image.pixels[i++];
    out.push_back(0xFF);
    for (int c = 0; c < 4; ++c) out.push_back(static_cast<uint8_t>(p >> (8 * c)));
    previous = p;
  }
  // The length counts the 12-byte head too, so an image without pixels gives 12.
  const uint32_t len = static_cast<uint32_t>(out.size());
  std::memcpy(&out[8], &len, 4);
  return out;
}

// One bit per pixel, highest bit leftmost, set where the top (alpha) byte is not zero. Each row
// starts on a new byte: at width 10 a row takes 2 bytes, and x = 9 sets 0x40 in the second.
std::vector<uint8_t> MaskOf(const FrameImage& image) {
  const int bpr = (image.width + 7) / 8;
  std::vector<uint8_t> m(static_cast<size_t>(bpr) * image.height, 0);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.pixels[static_cast<size_t>(y) * image.width + x] >> 24)
        m[static_cast<size_t>(y) * bpr + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
  return m;
}

// Keeps a copy of the image and returns its entry index. Source, target and bound sizes are all
// the full image, since nothing is trimmed; page and position are filled in by WriteTxtr.
int TexturePacker::Add(const FrameImage& image, const std::string& group) {
  images_.push_back(image);
  groupOf_.push_back(group);
  TpagDesc e;
  e.sourceWidth = e.targetWidth = e.boundWidth = static_cast<int16_t>(image.width);
  e.sourceHeight = e.targetHeight = e.boundHeight = static_cast<int16_t>(image.height);
  entries_.push_back(e);
  return static_cast<int>(entries_.size()) - 1;
}

int TexturePacker::TpagChunk(ArchiveWriter& writer) {
  // The chunk is made on first use and its id kept, so AddSprt and WriteTxtr reach the same TPAG.
  if (tpag_ < 0) tpag_ = writer.AddChunk("TPAG");
  return tpag_;
}

int TexturePacker::WriteTxtr(ArchiveWriter& writer) {
  // Shelves, tallest images first, each page group on pages of its own (common pages first);
  // a one-pixel gap keeps filtering inside each image.
  std::vector<std::string> groups{""};
  for (const std::string& g : groupOf_)
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  std::vector<int> order(images_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Only indices are sorted, because callers already hold entry numbers. The stable sort keeps
  // images of equal height in the order they were added, which makes the layout repeatable.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return images_[a].height > images_[b].height; });
  std::vector<FrameImage> pages;
  std::vector<int> pageHeights;
  pageGroup_.clear();
  for (const std::string& group : groups) {
    int page = -1, x = 0, y = 0, shelf = 0;
    for (int i : order) {
      if (groupOf_[i] != group) continue;
      const FrameImage& im = images_[i];
      // Starts a new shelf when the image would pass the right edge. Images of 1000x300, 1000x200
      // and 1000x100 land at (0, 0), (1001, 0) and (0, 301): the third would end at 3002, so y
      // moves down by the shelf's 300 plus the gap.
      if (page < 0 || x + im.width > kPageWidth) {
        y += shelf + (page < 0 ? 0 : 1);
        x = 0;
        shelf = 0;
        // The same limit of 2048 holds for the height. A page index of -1 at the start of each
        // group forces a new page, so groups never share one.
        if (page < 0 || y + im.height > kPageWidth) {
          pageHeights.push_back(0);
          pageGroup_.push_back(group);
          page = static_cast<int>(pageHeights.size()) - 1;
          y = 0;
        }
      }
      entries_[i].sourceX = static_cast<int16_t>(x);
      entries_[i].sourceY = static_cast<int16_t>(y);
      entries_[i].page = static_cast<int16_t>(page);
      pageHeights[page] = std::max(pageHeights[page], y + im.height);
      x += im.width + 1;
      shelf = std::max(shelf, im.height);
    }
  }
  // Pages are allocated only after the layout is complete, because each is cut to the height its
  // images use. Unused pixels stay 0, fully transparent.
  for (int h : pageHeights) {
    FrameImage p;
    p.width = kPageWidth;
    p.height = std::max(1, h);
    p.pixels.assign(static_cast<size_t>(p.width) * p.height, 0);
    pages.push_back(std::move(p));
  }
  for (size_t i = 0; i < images_.size(); ++i) {
    const FrameImage& im = images_[i];
    FrameImage& p = pages[entries_[i].page];
    for (int row = 0; row < im.height; ++row)
      std::memcpy(&p.pixels[static_cast<size_t>(entries_[i].sourceY + row) * p.width + entries_[i].sourceX],
                  &im.pixels[static_cast<size_t>(row) * im.width], 4 * static_cast<size_t>(im.width));
  }
  std::vector<TxtrDesc> txtr;
  externalPages_.clear();
  std::map<std::string, int> numbers;
  for (size_t k = 0; k < pages.size(); ++k) {
    const FrameImage& p = pages[k];
    TxtrDesc d;
    // Pages are numbered from 0 within their own group: groups "", "" and "ui" give 0, 1 and 0.
    d.groupNumber = static_cast<uint32_t>(numbers[pageGroup_[k]]++);
    // A page of an external group keeps its record and size in TXTR but carries no image there;
    // its encoded bytes go to externalPages_ instead.
    if (std::find(external_.begin(), external_.end(), pageGroup_[k]) != external_.end()) {
      d.width = static_cast<uint32_t>(p.width);
      d.height = static_cast<uint32_t>(p.height);
      externalPages_.push_back({pageGroup_[k], static_cast<int>(d.groupNumber), EncodeQoi(p)});
    } else {
      d.image = EncodeQoi(p);
    }
    txtr.push_back(std::move(d));
  }
  const int id = AddTxtr(writer, txtr);
  // The TPAG body goes into the chunk made earlier (or a new one).
  const int tpag = TpagChunk(writer);
  WriteTpagBody(writer, tpag, entries_);
  // Pointers are resolved last because the TPAG offset table grows with the entry count, so no
  // record's place is final until all entries are in.
  for (const Pointer& p : pointers_) writer.Body(p.chunk).RefAt(p.pos, tpag, EntryPos(p.index));
  return id;
}

std::vector<uint32_t> TexturePacker::PagesOf(const std::string& group) const {
  std::vector<uint32_t> out;
  for (size_t k = 0; k < pageGroup_.size(); ++k)
    if (pageGroup_[k] == group) out.push_back(static_cast<uint32_t>(k));
  return out;
}

int AddSprt(ArchiveWriter& writer, TexturePacker& packer, const std::vector<SprtDesc>& sprites, bool newerMode) {
  // Frames are added first so every entry's place in TPAG is known.
  std::vector<std::vector<int>> frameIndex(sprites.size());
  for (size_t i = 0; i < sprites.size(); ++i) {
    if (sprites[i].absent) continue;
    for (const FrameImage& f : sprites[i].frames) frameIndex[i].push_back(packer.Add(f, sprites[i].pageGroup));
    // These are indices of entries that already exist, so no image is added. A negative one ends
    // up as a 0 offset.
    for (int32_t t : sprites[i].tpagFrames) frameIndex[i].push_back(t);
  }
  packer.TpagChunk(writer);
  const int id = writer.AddChunk("SPRT");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(sprites.size()));
  const size_t slots = b.Size();
  b.Zeros(4 * sprites.size());
  for (size_t i = 0; i < sprites.size(); ++i) {
    const SprtDesc& s = sprites[i];
    if (s.absent) continue;
    b.RefAt(slots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    const size_t start = b.Size();
    b.Str(s.name);
    b.I32(s.width);
    b.I32(s.height);
    b.I32(s.bboxLeft);
    // A negative right or bottom edge means the whole sprite, so a width of 32 gives 31.
    b.I32(s.bboxRight < 0 ? s.width - 1 : s.bboxRight);
    b.I32(s.bboxBottom < 0 ? s.height - 1 : s.bboxBottom);
    b.I32(s.bboxTop);
    b.I32(s.transparent);
    b.I32(s.smooth);
    b.I32(s.preload);
    b.I32(s.bboxMode);
    b.I32(s.collisionKind);
    b.I32(s.originX);
    b.I32(s.originY);
    // A versioned record of an older archive carries no frame list (its count stays 0).
    const int count = s.versioned && !newerMode ? 0 : static_cast<int>(frameIndex[i].size());
    // 0 can stand for "no such word" because the body starts with the sprite count, so no record
    // word sits there.
    size_t nineSliceWord = 0;
    if (s.versioned) {
      // This sits where an unversioned record has its frame count, which is never negative, so the
      // two forms can be told apart.
      b.I32(-1);
      b.I32(s.version);
      b.I32(s.kind);
      if (newerMode) {
        b.U32(F32Bits(s.speed));
        b.I32(s.speedType);
        if (s.version >= 2) b.U32(0);  // no embedded sequence
        if (s.version >= 3) {
          nineSliceWord = b.Size();
          b.U32(0);
        }
        if (s.kind == 1) {
          b.I32(s.vectorVersion);
          if (s.vectorVersion >= 8) {
            // The frames are the page entries of the vector data's bitmaps and gradients.
            b.U32(static_cast<uint32_t>(frameIndex[i].size()));
            for (size_t f = 0; f < frameIndex[i].size(); ++f) {
              if (f == 0 && s.forceFrameOffset >= 0) {
                b.U32(static_cast<uint32_t>(s.forceFrameOffset));
                continue;
              }
              // The position is taken before the placeholder is written, so it names the 0 word
              // that follows.
              if (frameIndex[i][f] >= 0) packer.PointAt(id, b.Size(), frameIndex[i][f]);
              b.U32(0);
            }
          }
          b.Bytes(s.vectorBlock.data(), s.vectorBlock.size());
          while ((b.Size() - start) % 4) b.U8(0);
          continue;
        }
        if (s.kind == 2) {
          // The atlas pages' entries, then the skeleton header and its texts.
          b.U32(static_cast<uint32_t>(count));
          for (int f = 0; f < count; ++f) {
            if (f == 0 && s.forceFrameOffset >= 0) {
              b.U32(static_cast<uint32_t>(s.forceFrameOffset));
              continue;
            }
            if (frameIndex[i][f] >= 0) packer.PointAt(id, b.Size(), frameIndex[i][f]);
            b.U32(0);
          }
          const SkeletonDesc& k = s.skeleton;
          for (uint32_t v : {static_cast<uint32_t>(k.version), 0u, static_cast<uint32_t>(k.json.size()),
                             static_cast<uint32_t>(k.atlas.size())})
            b.U32(v);
          if (k.version <= 1) {
            b.U32(0), b.U32(static_cast<uint32_t>(s.width)), b.U32(static_cast<uint32_t>(s.height));
          } else if (k.version <= 3) {
            b.U32(static_cast<uint32_t>(count));
          }
          b.Bytes(reinterpret_cast<const uint8_t*>(k.json.data()), k.json.size());
          b.Bytes(reinterpret_cast<const uint8_t*>(k.atlas.data()), k.atlas.size());
          // Only frames given as images have a known size. With one image and two tpagFrames, the
          // last two records hold zeros.
          if (k.version == 2 || k.version == 3)
            for (int f = 0; f < count; ++f) {
              const bool known = f < static_cast<int>(s.frames.size());
              b.U32(known ? static_cast<uint32_t>(s.frames[f].width) : 0);
              b.U32(known ? static_cast<uint32_t>(s.frames[f].height) : 0);
              b.U32(0);
            }
          while ((b.Size() - start) % 4) b.U8(0);
          continue;
        }
        b.U32(static_cast<uint32_t>(count));
      }
    } else {
      b.I32(count);
    }
    for (int f = 0; f < count; ++f) {
      if (f == 0 && s.forceFrameOffset >= 0) b.U32(static_cast<uint32_t>(s.forceFrameOffset));
      else if (frameIndex[i][f] < 0) b.U32(0);
      else {
        packer.PointAt(id, b.Size(), frameIndex[i][f]);
        b.U32(0);
      }
    }
    // A negative maskCount means one mask per frame.
    const int masks = s.versioned && !newerMode ? 0 : (s.maskCount < 0 ? count : s.maskCount);
    b.I32(masks);
    for (int m = 0; m < masks; ++m) {
      if (!s.frames.empty()) {
        // Masks beyond the last frame repeat it: 2 frames and 4 masks use frames 0, 1, 1, 1.
        // Without any images the mask is solid, at the sprite's own size.
        FrameImage im = s.frames[std::min<size_t>(m, s.frames.size() - 1)];
        b.Bytes(MaskOf(im).data(), MaskOf(im).size());
      } else {
        const size_t bytes = static_cast<size_t>((s.width + 7) / 8) * s.height;
        b.Bytes(std::vector<uint8_t>(bytes, 0xFF).data(), bytes);
      }
    }
    while ((b.Size() - start) % 4) b.U8(0);
    // The nine-slice data follows the padded masks, and its offset goes back into the word
    // reserved near the record's head.
    if (s.hasNineSlice && nineSliceWord) {
      b.RefAt(nineSliceWord, id, static_cast<uint32_t>(b.Size()));
      const NineSliceDesc& n = s.nineSlice;
      for (int32_t v : {n.left, n.top, n.right, n.bottom, static_cast<int32_t>(n.enabled), n.tileModes[0],
                        n.tileModes[1], n.tileModes[2], n.tileModes[3], n.tileModes[4]})
        b.I32(v);
    }
  }
  return id;
}

}  // namespace kvarchive
