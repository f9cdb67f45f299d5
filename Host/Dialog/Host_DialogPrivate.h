// What the dialog window's files share: a pixel canvas and DejaVu Sans text through FreeType.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DialogRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// 32-bit 0xAARRGGBB pixels.
struct DialogCanvas {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  void Resize(int w, int h, uint32_t colour);
  void Fill(const DialogRect& r, uint32_t colour);
  void Frame(const DialogRect& r, uint32_t colour);
  void Blend(int x, int y, uint32_t colour, int alpha, const DialogRect& clip);
};

class DialogFont {
 public:
  DialogFont() = default;
  ~DialogFont();
  DialogFont(const DialogFont&) = delete;
  DialogFont& operator=(const DialogFont&) = delete;
  // DejaVu Sans from the system font folder at the pixel size; false when it cannot be read.
  bool Load(int pixels);
  bool Loaded() const { return lineHeight_ > 0; }
  int LineHeight() const { return lineHeight_; }
  int Width(const std::string& utf8) const;
  // Draws one line with its top at y, clipped.
  void Draw(DialogCanvas& c, int x, int y, const std::string& utf8, uint32_t colour, const DialogRect& clip) const;
  // Lines of the text wrapped at word breaks to the width ('\n' breaks too).
  std::vector<std::string> Wrap(const std::string& utf8, int width) const;

 private:
  void* library_ = nullptr;
  void* face_ = nullptr;
  int lineHeight_ = 0, ascent_ = 0;
};

// Code points of UTF-8 text (bad bytes read as U+FFFD).
std::vector<uint32_t> Dialog_DecodeUtf8(const std::string& utf8);
// The text without its last character.
std::string Dialog_DropLastCharacter(const std::string& utf8);
