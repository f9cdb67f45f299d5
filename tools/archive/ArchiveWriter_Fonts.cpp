// The FONT chunk of the archive writer, and glyph sheets rasterised from TrueType faces.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cmath>

#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

// Writes the font table, renders glyph sheets from TrueType data with FreeType, and converts
// images to and from PNG with libpng. RasteriseFont yields glyph records of the type the font
// table stores, together with an alpha sheet that EncodeAlphaPng can turn into a PNG by way of
// EncodePng. The font table refers to page entries in another chunk by computing their place from
// that chunk's leading count, so the count must already be written when the fonts are added.
int AddFont(ArchiveWriter& writer, const std::vector<FontDesc>& fonts, int tpagChunk) {
  const bool newLayout = writer.Version() >= 17;
  // Without a page chunk, or with one too short to hold its count, this is 0 and every font gets a
  // zero page word.
  const uint32_t entries =
      tpagChunk >= 0 && writer.Body(tpagChunk).Size() >= 4 ? writer.Body(tpagChunk).ReadU32(0) : 0;
  int id = writer.AddChunk("FONT");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(fonts.size()));
  const size_t slots = b.Size();
  b.Zeros(4 * fonts.size());
  for (size_t i = 0; i < fonts.size(); ++i) {
    const FontDesc& f = fonts[i];
    if (f.absent) continue;
    b.RefAt(slots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    b.Str(f.name);
    b.Str(f.faceName);
    if (newLayout) b.F32(f.size);
    else b.I32(static_cast<int32_t>(f.size));
    b.U32(f.bold);
    b.U32(f.italic);
    // One word holds three fields: first from bit 0, the charset from bit 16 and the antialias
    // byte from bit 24.
    b.U32(f.first | (static_cast<uint32_t>(f.charset) << 16) | (static_cast<uint32_t>(f.antialiasByte) << 24));
    b.U32(f.last);
    // The place skips the count, one 4-byte slot per entry and the 24-byte entries before this
    // one. With 3 entries, entry 2 lies at 4 + 12 + 48 = 64.
    if (f.entry >= 0 && tpagChunk >= 0 && static_cast<uint32_t>(f.entry) < entries)
      b.Ref(tpagChunk, 4 + 4 * entries + 24 * static_cast<uint32_t>(f.entry));
    else
      b.U32(0);
    b.F32(f.scaleX);
    b.F32(f.scaleY);
    if (newLayout) {
      b.I32(f.ascenderOffset);
      b.I32(f.ascender);
      b.I32(f.sdfSpread);
    }
    b.U32(static_cast<uint32_t>(f.glyphs.size()));
    const size_t glyphSlots = b.Size();
    b.Zeros(4 * f.glyphs.size());
    for (size_t g = 0; g < f.glyphs.size(); ++g) {
      const FontGlyphDesc& d = f.glyphs[g];
      // Only the first glyph's slot can be forced, and its record is still written in the usual
      // place.
      if (g == 0 && f.forceGlyphOffset >= 0) b.PatchU32(glyphSlots, static_cast<uint32_t>(f.forceGlyphOffset));
      else b.RefAt(glyphSlots + 4 * g, id, static_cast<uint32_t>(b.Size()));
      b.U16(d.ch);
      // The seventh value is the number of kerning pairs that follow, so a glyph takes 16 bytes
      // plus 4 per pair.
      for (int16_t v : {d.x, d.y, d.w, d.h, d.shift, d.offset, static_cast<int16_t>(d.kerning.size())})
        b.U16(static_cast<uint16_t>(v));
      for (const auto& [other, amount] : d.kerning) {
        b.U16(static_cast<uint16_t>(other));
        b.U16(static_cast<uint16_t>(amount));
      }
    }
  }
  return id;
}

namespace {
// Turns FreeType's 1/64 pixel units into whole pixels, rounding up: 64 gives 1 and 65 gives 2.
int Ceil26(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

// libpng calls this with each piece of output; the io pointer is the vector that EncodePng
// registered.
void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}
}  // namespace

bool RasteriseFont(const std::vector<uint8_t>& ttf, float points, uint32_t first, uint32_t last, int width,
                   GlyphSheetImage* out, std::string* error) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // Usable at every stage, since both handles start null and only those already made are released.
  // The face goes before its library.
  auto fail = [&](const char* why) {
    if (error) *error = why;
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
    return false;
  };
  if (FT_Init_FreeType(&lib)) return fail("FreeType did not start");
  if (FT_New_Memory_Face(lib, ttf.data(), static_cast<FT_Long>(ttf.size()), 0, &face)) return fail("not a font file");
  // The size is in 1/64 points and the zero width means same as the height. At 96 dpi, 12 points
  // become 768 units, or 16 pixels per em.
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(points * 64), 96, 96)) return fail("size refused");
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  const FT_Pos ascender = face->size->metrics.ascender;
  struct Img { FontGlyphDesc d; std::vector<uint8_t> px; };
  std::vector<Img> imgs;
  for (uint32_t c = first; c <= last; ++c) {
    const FT_UInt gi = FT_Get_Char_Index(face, c);
    // Index 0 means the face lacks the character, which is then left out. The space is kept even
    // so, because its advance is needed.
    if (gi == 0 && c != 32) continue;
    if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) continue;
    const FT_GlyphSlot s = face->glyph;
    // Blank rows above the bitmap line all glyphs up on a common ascender. An ascender of 960 and
    // a bearing of 704 leave 256 units, or 4 rows.
    const int top = std::max(0, Ceil26(ascender - s->metrics.horiBearingY));
    Img im;
    im.d.ch = static_cast<uint16_t>(c);
    im.d.w = static_cast<int16_t>(s->bitmap.width);
    im.d.h = static_cast<int16_t>(s->bitmap.rows ? top + static_cast<int>(s->bitmap.rows) : 0);
    im.d.shift = static_cast<int16_t>(Ceil26(s->metrics.horiAdvance));
    im.d.offset = static_cast<int16_t>(s->bitmap_left);
    im.px.assign(static_cast<size_t>(im.d.w) * std::max<int>(im.d.h, 0), 0);
    for (unsigned r = 0; r < s->bitmap.rows; ++r)
      for (unsigned x = 0; x < s->bitmap.width; ++x)
        im.px[(top + r) * im.d.w + x] = s->bitmap.buffer[r * s->bitmap.pitch + x];
    if (FT_HAS_KERNING(face)) {
      // Pairs are stored with the right-hand glyph and keyed by the character before it, so p is
      // the left glyph in the kerning query.
      for (uint32_t p = first; p <= last; ++p) {
        FT_Vector v;
        const FT_UInt pg = FT_Get_Char_Index(face, p);
        if (pg && FT_Get_Kerning(face, pg, gi, FT_KERNING_DEFAULT, &v) == 0 && v.x != 0)
          im.d.kerning.emplace_back(static_cast<int16_t>(p), static_cast<int16_t>(Ceil26(v.x)));
      }
    }
    imgs.push_back(std::move(im));
  }
  // Rows of glyphs, 2 clear pixels on every side of each.
  int x = 2, y = 2, rowH = 0;
  for (Img& im : imgs) {
    // A glyph that would break the right margin starts a new row. On a sheet 64 wide, glyphs 20
    // wide go to x = 2 and 26; the third would need 50 + 22 = 72, so it wraps.
    if (x + im.d.w + 2 > width) {
      x = 2;
      y += rowH + 4;
      rowH = 0;
    }
    // Checked against an empty row, where a glyph needs its width plus both margins. Failing here
    // leaves out untouched, as it is filled only afterwards.
    if (im.d.w + 4 > width) return fail("a glyph is wider than the sheet");
    im.d.x = static_cast<int16_t>(x);
    im.d.y = static_cast<int16_t>(y);
    x += im.d.w + 4;
    rowH = std::max<int>(rowH, im.d.h);
  }
  out->width = width;
  out->height = y + rowH + 2;
  out->alpha.assign(static_cast<size_t>(out->width) * out->height, 0);
  out->glyphs.clear();
  for (Img& im : imgs) {
    for (int r = 0; r < im.d.h; ++r)
      for (int c = 0; c < im.d.w; ++c) out->alpha[(im.d.y + r) * out->width + im.d.x + c] = im.px[r * im.d.w + c];
    out->glyphs.push_back(im.d);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return true;
}

std::vector<uint8_t> EncodePng(const FrameImage& image) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 4);
  for (int y = 0; y < image.height; ++y) {
    // Pixels are copied as raw memory, so the RGBA byte order relies on a little-endian machine
    // with red in the lowest byte and alpha in the highest.
    std::memcpy(row.data(), &image.pixels[static_cast<size_t>(y) * image.width], row.size());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool DecodePng(const std::vector<uint8_t>& png, FrameImage* out, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    *error = std::string("not a PNG image (") + image.message + ")";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  // The size is known from the header alone, so the limits are applied before any pixel memory is
  // reserved.
  if (image.width < 1 || image.height < 1 || image.width > 16384 || image.height > 16384) {
    *error = "a PNG image must be 1 to 16384 pixels each way";
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels.assign(static_cast<size_t>(out->width) * out->height, 0);
  // A stride of 0 tells libpng that rows are tightly packed. If this step fails, out already has
  // its new size.
  if (!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) {
    *error = std::string("a broken PNG image (") + image.message + ")";
    png_image_free(&image);
    return false;
  }
  return true;
}

// Finds one box around all pixels with non-zero alpha across every image, with inclusive edges: a
// lone pixel at (3, 5) gives 3, 5, 3, 5. When there is none it returns false and leaves the
// outputs alone.
bool OpaqueBox(const std::vector<FrameImage>& images, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  int l = INT32_MAX, t = INT32_MAX, r = -1, b = -1;
  for (const FrameImage& im : images)
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x)
        if (im.pixels[static_cast<size_t>(y) * im.width + x] >> 24) {
          l = std::min(l, x);
          t = std::min(t, y);
          r = std::max(r, x);
          b = std::max(b, y);
        }
  if (r < 0) return false;
  *left = l;
  *top = t;
  *right = r;
  *bottom = b;
  return true;
}

std::vector<uint8_t> EncodeAlphaPng(int width, int height, const std::vector<uint8_t>& alpha) {
  FrameImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height);
  // Every pixel is white and only alpha varies, so alpha must hold at least width times height
  // bytes.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = 0x00FFFFFFu | (static_cast<uint32_t>(alpha[i]) << 24);
  return EncodePng(image);
}

}  // namespace kvarchive
