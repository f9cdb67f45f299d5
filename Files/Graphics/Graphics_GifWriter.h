// Animated GIFs recorded from surfaces: the table of open GIFs (giflib encoders writing into
// grow buffers), frames in the fixed 256-colour palette or with their own palette from the
// neural-network quantiser, and the builtins over them.
#pragma once
#include <cstdint>
#include <vector>

struct RValue;
class KvObjectBase;

// The fixed palette's entry for a colour.
int Gif_FixedIndex(int red, int green, int blue);

// A 256-colour palette learnt from pixels (3 bytes each: red, green, blue) with black, white and
// the first pixel sampled reserved; Map gives a pixel's entry. At least 503 pixels are needed.
class GifQuantiser {
 public:
  GifQuantiser(const uint8_t* rgb, int count);
  void Run();  // learn, unbias, index
  int Map(int red, int green, int blue) const;
  // Entry i as red, green, blue.
  void Colour(int i, uint8_t out[3]) const;

 private:
  void Learn();
  int Contest(double b, double g, double r);
  void Move(int i, double a, double b, double g, double r);
  void MoveNeighbours(double a, int radius, int i, double b, double g, double r);
  void BuildIndex();
  const uint8_t* m_rgb;
  int m_count;
  double m_net[256][3];  // blue, green, red
  double m_freq[256], m_bias[256];
  int m_sorted[256][4];  // blue, green, red, original position
  int m_greenIndex[256];
};

// Closes every open GIF and deletes their buffers (game end, tests).
void Gif_FreeAll();

void F_GifOpen(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_GifAddSurface(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_GifSave(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_GifSaveBuffer(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
