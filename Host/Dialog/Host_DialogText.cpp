// The dialog window's canvas and its DejaVu Sans text through FreeType: measuring, wrapping, drawing.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "Host/Dialog/Host_DialogPrivate.h"
#include "Host/System/Host_FontFolder.h"

namespace {
// Turns UTF-8 text into pixels of a plain array, with no window involved. DialogFont::Load must
// succeed before Width, Wrap or Draw is used, since they work on face_ without testing it. Wrap
// measures through Width, and Draw moves its pen by the same whole pixels that Width adds up, so
// measured and drawn text line up. Draw passes its glyph pixels through DialogCanvas::Blend, which
// does the clipping. Loading a character replaces the one before it in the face, so a font must
// not be used by two threads at once.
FT_Face Face(void* f) { return static_cast<FT_Face>(f); }
}  // namespace

void DialogCanvas::Resize(int w, int h, uint32_t colour) {
  width = w;
  height = h;
  pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), colour);
}

void DialogCanvas::Fill(const DialogRect& r, uint32_t colour) {
  // Clamping to the canvas lets callers pass rectangles partly or wholly outside it; a negative
  // width or height fills nothing.
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, height); ++y)
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, width); ++x) pixels[size_t(y) * size_t(width) + size_t(x)] = colour;
}

void DialogCanvas::Frame(const DialogRect& r, uint32_t colour) {
  Fill({r.x, r.y, r.w, 1}, colour);
  Fill({r.x, r.y + r.h - 1, r.w, 1}, colour);
  Fill({r.x, r.y, 1, r.h}, colour);
  Fill({r.x + r.w - 1, r.y, 1, r.h}, colour);
}

void DialogCanvas::Blend(int x, int y, uint32_t colour, int alpha, const DialogRect& clip) {
  if (alpha <= 0 || !clip.Contains(x, y) || x < 0 || y < 0 || x >= width || y >= height) return;
  uint32_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
  auto mix = [&](int shift) {
    const int a = (colour >> shift) & 0xFF, b = (p >> shift) & 0xFF;
    // alpha weighs the new colour against the old one: black at 128 over white gives (0 * 128 +
    // 255 * 127) / 255 = 127.
    return static_cast<uint32_t>((a * alpha + b * (255 - alpha)) / 255) << shift;
  };
  p = 0xFF000000u | mix(16) | mix(8) | mix(0);
}

DialogFont::~DialogFont() {
  if (face_) FT_Done_Face(Face(face_));
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool DialogFont::Load(int pixels) {
  const std::string path = Host_FindSystemFont("DejaVuSans.ttf");
  if (path.empty()) return false;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  // Stored as soon as it exists, so the destructor releases it even when a later step fails.
  library_ = lib;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) return false;
  face_ = face;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) return false;
  // FreeType gives these metrics in 1/64 pixel, so the shift by 6 leaves whole pixels. Both are
  // set after the last call that can fail, which keeps Loaded false until then.
  ascent_ = static_cast<int>(face->size->metrics.ascender >> 6);
  lineHeight_ = static_cast<int>(face->size->metrics.height >> 6);
  return lineHeight_ > 0;
}

int DialogFont::Width(const std::string& utf8) const {
  FT_Face face = Face(face_);
  int w = 0;
  for (uint32_t c : Dialog_DecodeUtf8(utf8))
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) w += static_cast<int>(face->glyph->advance.x >> 6);
  return w;
}

void DialogFont::Draw(DialogCanvas& c, int x, int y, const std::string& utf8, uint32_t colour,
                      const DialogRect& clip) const {
  FT_Face face = Face(face_);
  int pen = x;
  for (uint32_t ch : Dialog_DecodeUtf8(utf8)) {
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& b = g->bitmap;
    // The baseline lies ascent_ below y, and bitmap_top counts upwards from it to the glyph's
    // first row.
    const int left = pen + g->bitmap_left, top = y + ascent_ - g->bitmap_top;
    for (unsigned row = 0; row < b.rows; ++row)
      for (unsigned col = 0; col < b.width; ++col)
        c.Blend(left + int(col), top + int(row), colour, b.buffer[row * unsigned(b.pitch) + col], clip);
    pen += static_cast<int>(g->advance.x >> 6);
  }
}

std::vector<std::string> DialogFont::Wrap(const std::string& utf8, int width) const {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = utf8.find('\n', start);
    const std::string para = utf8.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    std::string line;
    size_t p = 0;
    while (p <= para.size()) {
      size_t space = para.find(' ', p);
      if (space == std::string::npos) space = para.size();
      const std::string word = para.substr(p, space - p);
      const std::string tried = line.empty() ? word : line + " " + word;
      // A break needs a word already on the line, so a word wider than the width gets a line to
      // itself and runs over.
      if (!line.empty() && Width(tried) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = tried;
      }
      p = space + 1;
    }
    // Pushed even when empty, so two '\n' in a row keep their blank line and empty text gives one
    // line.
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<uint32_t> Dialog_DecodeUtf8(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
    // The whole sequence must lie inside the string; a lead byte cut off at the end fails here,
    // before the loop could read past it.
    bool good = n >= 0 && i + size_t(n) < s.size() + (n == 0 ? 1 : 0);
    for (int k = 1; good && k <= n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + size_t(k)]);
      good = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    if (!good) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so decoding picks up again right after the bad one.
      ++i;
      continue;
    }
    out.push_back(c);
    i += size_t(n) + 1;
  }
  return out;
}

std::string Dialog_DropLastCharacter(const std::string& utf8) {
  size_t n = utf8.size();
  if (n == 0) return utf8;
  --n;
  while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  // For the bytes 61 C3 A9, n goes from 3 to 2, then past the continuation byte A9 to 1, which
  // leaves just 61.
  return utf8.substr(0, n);
}
