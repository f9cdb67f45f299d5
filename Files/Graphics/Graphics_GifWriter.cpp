// The GIF table, frame building, the colour quantiser and the gif_* builtins.
#include "Files/Graphics/Graphics_GifWriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

namespace {

// Collects surface pictures as palette frames and encodes them as an animated GIF when the script
// saves. gif_open claims a slot in s_gifs with a giflib encoder that writes into a growing buffer;
// gif_add_surface reads pixels, turns them into palette indexes and stores a Frame. Nothing is
// encoded until Finish, which writes it all and empties the slot. Colours come either from the
// fixed global palette or from a GifQuantiser, a small self-organising network trained on the
// frame. The quantiser must Run before Map or Colour is used.
constexpr int kReserved = 3;
// The largest step Learn can take through the pixels; gif_add_surface checks for this many before
// a palette is learned.
constexpr int kMinPixels = 503;
constexpr double kBeta = 1.0 / 1024.0, kBetaGamma = 1.0;

// A frame kept until the file is written: its raster, its own colour map (none: the global
// one) and its delay.
struct Frame {
  std::vector<GifByteType> raster;
  // Owned here as a plain pointer and freed by Release, so a copied Frame must not be released as
  // well.
  ColorMapObject* map = nullptr;
  int delay = 0;
};
struct OpenGif {
  GifFileType* gif = nullptr;
  int32_t buffer = -1;
  int width = 0, height = 0, background = 0;
  ColorMapObject* palette = nullptr;
  std::vector<Frame> frames;
};
// Starts with one empty slot because gif_open grows the table by doubling, which would get nowhere
// from zero.
std::vector<OpenGif> s_gifs(1);

int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int n) {
  // UserData holds the buffer's index itself, cast to a pointer; it is not an address.
  Buffer_WriteRaw(static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData)), bytes, n);
  return n;
}

ColorMapObject* FixedPalette() {
  GifColorType colours[256];
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 8; ++k)
      for (int l = 0; l < 4; ++l) {
        GifColorType& c = colours[32 * j + 4 * k + l];
        // Takes the middle of each band: red level 0 becomes 15 and level 7 becomes 239. The index
        // layout must match Gif_FixedIndex, which picks the entry for a pixel.
        c.Red = static_cast<GifByteType>((j + 0.5) * 255 / 8);
        c.Green = static_cast<GifByteType>((k + 0.5) * 255 / 8);
        c.Blue = static_cast<GifByteType>((l + 0.5) * 255 / 4);
      }
  return GifMakeMapObject(256, colours);
}

OpenGif* Named(int argc, RValue* args) {
  const int32_t index = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  // An empty slot counts as no GIF, so an index stops working once its GIF is saved. The returned
  // pointer is good until gif_open enlarges the table.
  if (index < 0 || static_cast<size_t>(index) >= s_gifs.size() || !s_gifs[index].gif) return nullptr;
  return &s_gifs[index];
}

// One frame: the loop block, the timing block, the descriptor and the rows.
bool WriteFrame(GifFileType* gif, const OpenGif& g, const Frame& f) {
  // Sub-block 1 with a 16-bit repeat count of 0, which means loop for ever.
  const GifByteType loop[3] = {1, 0, 0};
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
  gcb.UserInputFlag = false;
  gcb.DelayTime = f.delay;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType control[4];
  const size_t n = EGifGCBToExtension(&gcb, control);
  // The && chain keeps the order the format needs and stops at the first failed write.
  bool ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
            EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
            EGifPutExtensionTrailer(gif) == GIF_OK &&
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), control) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, g.width, g.height, false, f.map) == GIF_OK;
  for (int r = 0; ok && r < g.height; ++r)
    ok = EGifPutLine(gif, const_cast<GifByteType*>(f.raster.data()) + size_t(r) * g.width, g.width) == GIF_OK;
  return ok;
}

// Closes neither the encoder nor the buffer: callers must have dealt with both first, as the reset
// forgets them. Frames on the global palette have a null map, which giflib's free accepts.
void Release(OpenGif* g) {
  for (Frame& f : g->frames) GifFreeMapObject(f.map);
  GifFreeMapObject(g->palette);
  *g = OpenGif{};
}

// giflib writes the whole file into the GIF's buffer (header, screen with the global map, each
// frame, trailer) and frees its encoder; the slot empties. Returns the buffer.
int32_t Finish(OpenGif* g) {
  GifFileType* gif = g->gif;
  // Must come before the screen descriptor, since giflib writes the version header there. Frames
  // use extension blocks, which need GIF89a.
  EGifSetGifVersion(gif, !g->frames.empty());
  bool ok = EGifPutScreenDesc(gif, g->width, g->height, 8, g->background, g->palette) == GIF_OK;
  for (const Frame& f : g->frames)
    if (ok) ok = WriteFrame(gif, *g, f);
  // Runs even after a failed write, so the encoder is freed in any case. giflib works on its own
  // copies of the colour maps; ours are freed in Release.
  EGifCloseFile(gif, nullptr);
  const int32_t buffer = g->buffer;
  Release(g);
  return buffer;
}

// The canvas pixels (3 bytes each) from the surface at an offset; outside pixels stay black.
bool Canvas(int surface, int w, int h, int x, int y, std::vector<uint8_t>* rgb, std::vector<uint8_t>* inside) {
  const SurfaceRecord* s = GR_Surface_Get(surface);
  D3DTexture* t = s ? GR_Texture_GetD3DTexture(s->page) : nullptr;
  if (!t) return false;
  // Sends queued drawing out first, so that the pixels read back include it.
  VertexBuilder_Flush();
  uint8_t* px = GR_D3D_ReadTexturePixels(t, 0, 0, t->width, t->height);
  if (!px) return false;
  rgb->assign(size_t(w) * h * 3, 0);
  inside->assign(size_t(w) * h, 0);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // 64-bit sums keep a large script offset from overflowing. With x = -10, canvas columns 0 to
      // 9 fall outside the surface and are skipped.
      const int64_t sx = int64_t(x) + c, sy = int64_t(y) + r;
      if (sx < 0 || sy < 0 || sx >= t->width || sy >= t->height) continue;
      const uint8_t* p = px + (sy * t->width + sx) * 4;
      std::memcpy(rgb->data() + (size_t(r) * w + c) * 3, p, 3);
      (*inside)[size_t(r) * w + c] = 1;
    }
  MemoryManager::Free(px);
  return true;
}

void AddFrame(OpenGif* g, const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& inside, bool fixed, int delay) {
  Frame f;
  f.delay = delay;
  const size_t n = size_t(g->width) * g->height;
  // With the fixed palette, pixels outside the surface keep this background index. With a learned
  // palette every pixel is mapped, so they come out as the nearest match to black.
  f.raster.assign(n, static_cast<GifByteType>(g->background));
  if (fixed) {
    for (size_t i = 0; i < n; ++i)
      if (inside[i]) f.raster[i] = static_cast<GifByteType>(Gif_FixedIndex(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
  } else {
    GifQuantiser q(rgb.data(), static_cast<int>(n));
    q.Run();
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
      uint8_t c[3];
      q.Colour(i, c);
      colours[i] = GifColorType{c[0], c[1], c[2]};
    }
    f.map = GifMakeMapObject(256, colours);
    // Without its map the frame's indexes would be read against the global palette, so the frame
    // is dropped.
    if (!f.map) return;
    for (size_t i = 0; i < n; ++i) f.raster[i] = static_cast<GifByteType>(q.Map(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
  }
  g->frames.push_back(std::move(f));
}

}  // namespace

// For channels from 0 to 255 the divisions give 8, 8 and 4 bands. (200, 100, 50) falls in bands 6,
// 3 and 0: 192 + 12 + 0 = 204.
int Gif_FixedIndex(int red, int green, int blue) { return 32 * (red * 8 / 256) + 4 * (green * 8 / 256) + blue * 4 / 256; }

// ---- quantiser ---------------------------------------------------------------------------------
GifQuantiser::GifQuantiser(const uint8_t* rgb, int count) : m_rgb(rgb), m_count(count) {
  // Channels are stored blue, green, red. Entries 0 and 1 are fixed at black and white, entry 2
  // waits for the first sampled pixel, and the rest start spread along the grey line.
  for (int c = 0; c < 3; ++c) m_net[0][c] = 0, m_net[1][c] = 255;
  for (int i = 0; i < 256; ++i) {
    m_freq[i] = 1.0 / 256;
    m_bias[i] = 0;
    if (i >= kReserved)
      for (int c = 0; c < 3; ++c) m_net[i][c] = (i - kReserved) * 255.0 / (256 - kReserved);
  }
  for (int c = 0; c < 3; ++c) m_net[2][c] = 0;
}

void GifQuantiser::Run() {
  Learn();
  for (int i = 0; i < 256; ++i) {
    // Rounds to the nearest whole value; the clamp keeps green usable as an index into
    // m_greenIndex.
    for (int c = 0; c < 3; ++c) m_sorted[i][c] = std::clamp(static_cast<int>(m_net[i][c] + 0.5), 0, 255);
    m_sorted[i][3] = i;
  }
  BuildIndex();
}

// Finds two winners: the entry nearest by summed channel differences, whose frequency is raised,
// and the nearest after bias, which is returned to be moved. Bias grows for entries that seldom
// win and drops by 1 for the nearest one, so a common colour cannot keep claiming the same entry.
int GifQuantiser::Contest(double b, double g, double r) {
  double bestDist = 1e300, bestBiased = 1e300;
  int best = kReserved, bestBias = kReserved;
  for (int i = kReserved; i < 256; ++i) {
    const double dist = std::fabs(m_net[i][0] - b) + std::fabs(m_net[i][1] - g) + std::fabs(m_net[i][2] - r);
    if (dist < bestDist) bestDist = dist, best = i;
    const double biased = dist - m_bias[i];
    if (biased < bestBiased) bestBiased = biased, bestBias = i;
    m_freq[i] -= kBeta * m_freq[i];
    m_bias[i] += kBetaGamma * m_freq[i];
  }
  m_freq[best] += kBeta;
  m_bias[best] -= kBetaGamma;
  return bestBias;
}

// Moves an entry the fraction a of the way to the colour: with a = 0.5, a channel at 100 aimed at
// 200 becomes 150.
void GifQuantiser::Move(int i, double a, double b, double g, double r) {
  m_net[i][0] -= a * (m_net[i][0] - b);
  m_net[i][1] -= a * (m_net[i][1] - g);
  m_net[i][2] -= a * (m_net[i][2] - r);
}

void GifQuantiser::MoveNeighbours(double a, int radius, int i, double b, double g, double r) {
  // Both bounds are exclusive; the lower one stops at 2, so the reserved entries are not moved.
  const int lo = std::max(i - radius, kReserved - 1), hi = std::min(i + radius, 256);
  int up = i + 1, down = i - 1, q = 0;
  const double r2 = double(radius) * radius;
  while (up < hi || down > lo) {
    // The pull fades with distance: at radius 32, q = 16 gives a * (1024 - 256) / 1024 = 0.75a.
    const double f = a * (r2 - double(q) * q) / r2;
    ++q;
    if (up < hi) Move(up++, f, b, g, r);
    if (down > lo) Move(down--, f, b, g, r);
  }
}

void GifQuantiser::Learn() {
  // Samples one pixel in 30 and cools about 100 times: 640 x 480 gives 10240 samples and a cooling
  // step after every 102.
  const int samples = m_count / 30;
  const int delta = std::max(samples / 100, 1);
  int step = 499;
  // The steps are primes; one that does not divide the pixel count visits every pixel before it
  // repeats, so the samples spread over the whole picture.
  if (m_count % 499 == 0) step = m_count % 491 != 0 ? 491 : m_count % 487 != 0 ? 487 : 503;
  // The radius is kept in 1/64ths so that it can shrink by less than one entry: 2048 is 32, and
  // the first cooling leaves 1980, which is 30.
  int biasRadius = 32 << 6;
  int radius = biasRadius >> 6;
  if (radius <= 1) radius = 0;
  double alpha = 1024;
  int64_t pos = 0;
  for (int i = 0; i < samples;) {
    const uint8_t* p = m_rgb + pos * 3;
    const double b = p[2], g = p[1], r = p[0];
    // The first sampled colour goes into the palette exactly. That sample then matches a reserved
    // entry and trains nothing.
    if (i == 0) m_net[2][0] = b, m_net[2][1] = g, m_net[2][2] = r;
    int winner = -1;
    for (int k = 0; k < kReserved && winner < 0; ++k)
      if (m_net[k][0] == b && m_net[k][1] == g && m_net[k][2] == r) winner = k;
    if (winner < 0) winner = Contest(b, g, r);
    if (winner >= kReserved) {
      const double a = alpha / 1024;
      Move(winner, a, b, g, r);
      if (radius > 0) MoveNeighbours(a, radius, winner, b, g, r);
    }
    pos = (pos + step) % m_count;
    if (++i % delta == 0) {
      // Falls by 1/39 each time, so about 7 per cent of the pull remains after 100 coolings. Early
      // samples place the entries roughly and late ones only adjust them.
      alpha -= alpha / 39;
      biasRadius -= biasRadius / 30;
      radius = biasRadius >> 6;
      if (radius <= 1) radius = 0;
    }
  }
}

// Sorts the palette by green, then notes for each green value where Map should start. A value in
// use points to the middle of its run, a gap to the next higher entry: with green 10 in entries 4
// to 7 and 13 in entry 8, value 10 gives 6, and 11 and 12 give 8.
void GifQuantiser::BuildIndex() {
  int previous = 0, start = 0;
  for (int i = 0; i < 256; ++i) {
    int smallest = i;
    for (int j = i + 1; j < 256; ++j)
      if (m_sorted[j][1] < m_sorted[smallest][1]) smallest = j;
    if (smallest != i)
      for (int c = 0; c < 4; ++c) std::swap(m_sorted[i][c], m_sorted[smallest][c]);
    const int green = m_sorted[i][1];
    if (green != previous) {
      m_greenIndex[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < green; ++j) m_greenIndex[j] = i;
      previous = green;
      start = i;
    }
  }
  m_greenIndex[previous] = (start + 255) >> 1;
  for (int j = previous + 1; j < 256; ++j) m_greenIndex[j] = 255;
}

int GifQuantiser::Map(int red, int green, int blue) const {
  // 1000 exceeds the largest possible distance, 3 * 255 = 765, so the first entry considered is
  // always taken.
  int best = 0, bestDist = 1000;
  int up = m_greenIndex[green], down = up - 1;
  auto consider = [&](int i, int greenDist) {
    const int d = greenDist + std::abs(m_sorted[i][0] - blue) + std::abs(m_sorted[i][2] - red);
    if (d < bestDist) bestDist = d, best = i;
  };
  // Walks outwards from the starting entry both ways. As the entries are sorted by green, a side
  // ends once its green difference alone reaches the best distance. Upwards the difference is
  // negative when the green lies above every entry, hence the abs.
  while (up < 256 || down >= 0) {
    if (up < 256) {
      const int d = m_sorted[up][1] - green;
      if (d >= bestDist) up = 256;
      else consider(up++, std::abs(d));
    }
    if (down >= 0) {
      const int d = green - m_sorted[down][1];
      if (d >= bestDist) down = -1;
      else consider(down--, std::abs(d));
    }
  }
  return best;
}

void GifQuantiser::Colour(int i, uint8_t out[3]) const {
  // Turns the stored blue, green, red order back into red, green, blue.
  out[0] = static_cast<uint8_t>(m_sorted[i][2]);
  out[1] = static_cast<uint8_t>(m_sorted[i][1]);
  out[2] = static_cast<uint8_t>(m_sorted[i][0]);
}

// ---- builtins ------------------------------------------------------------------------------------
void F_GifOpen(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  if (argc < 2) return Error_Raise("gif_open: must specify dimensions for gif");
  const int32_t w = Arg_GetInt32(args, 0), h = Arg_GetInt32(args, 1);
  // GIF stores its dimensions in 16 bits.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return;
  size_t slot = 0;
  while (slot < s_gifs.size() && s_gifs[slot].gif) ++slot;
  // The old size is then the first new free slot. Growing may move the slots, so no OpenGif
  // pointer may be held across it.
  if (slot == s_gifs.size()) s_gifs.resize(s_gifs.size() * 2);
  const int32_t buffer = Buffer_Create(16384, BUFFER_GROW, 1);
  int error = 0;
  GifFileType* gif = EGifOpen(reinterpret_cast<void*>(static_cast<intptr_t>(buffer)), WriteToBuffer, &error);
  if (!gif) {
    Buffer_Free(buffer);
    return;
  }
  OpenGif& g = s_gifs[slot];
  g.gif = gif;
  g.buffer = buffer;
  g.width = w;
  g.height = h;
  g.palette = FixedPalette();
  if (argc > 2) {
    const uint32_t c = Arg_GetUInt32(args, 2);
    g.background = Gif_FixedIndex(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  }
  RValue_SetReal(&result, double(slot));
}

void F_GifAddSurface(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  OpenGif* g = Named(argc, args);
  const int32_t surface = argc > 1 ? Arg_GetInt32(args, 1) : -1;
  if (!g || !GR_Surface_Exists(surface)) return;
  const int delay = argc > 2 ? Arg_GetInt32(args, 2) : 0;
  // The offset counts only when both x and y are given.
  const int x = argc >= 5 ? Arg_GetInt32(args, 3) : 0, y = argc >= 5 ? Arg_GetInt32(args, 4) : 0;
  const bool fixed = argc >= 6 && Arg_GetInt32(args, 5) == 0;
  // Canvas copies the first three of four bytes per pixel as red, green and blue, so other layouts
  // are refused.
  if (GR_Surface_GetFormat(surface) != 6)
    return DebugConsoleOutput("gif_add_surface - can't add surface with format %s, must be %s\n",
                              GR_Surface_FormatName(GR_Surface_GetFormat(surface)), "surface_rgba8unorm");
  RValue_SetReal(&result, 0);
  const int w = g->width, h = g->height;
  if (!fixed && int64_t(w) * h < kMinPixels) return Error_Raise("Gif too small");
  std::vector<uint8_t> rgb, inside;
  if (!Canvas(surface, w, h, x, y, &rgb, &inside)) return;
  AddFrame(g, rgb, inside, fixed, delay);
}

void F_GifSave(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  OpenGif* g = Named(argc, args);
  if (!g) return;
  const char* name = argc > 1 ? Arg_GetString(args, 1) : "";
  // The slot is emptied here whether or not the save below succeeds.
  const int32_t buffer = Finish(g);
  if (IBuffer* b = Buffer_Get(buffer)) b->Save(name ? name : "", 0, b->m_usedSize);
  Buffer_Free(buffer);
  RValue_SetReal(&result, 0);
}

void F_GifSaveBuffer(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  // The buffer now belongs to the script; unlike gif_save, nothing here frees it.
  if (OpenGif* g = Named(argc, args)) RValue_SetReal(&result, Finish(g));
}

void Gif_FreeAll() {
  for (OpenGif& g : s_gifs)
    if (g.gif) {
      // Closing still writes the GIF trailer into the buffer, so the buffer is freed afterwards.
      EGifCloseFile(g.gif, nullptr);
      Buffer_Free(g.buffer);
      Release(&g);
    }
  s_gifs.assign(1, OpenGif{});
}
