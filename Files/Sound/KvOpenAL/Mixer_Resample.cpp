// The resamplers: a source's PCM to float frames at the device rate, linear interpolation
// on a 14-bit fraction, following loop points and queued buffers.
#include <cmath>

#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/Mixer.h"

namespace {

// Converts a source's samples to float frames at the device rate for MixSource to add into a bus.
// Mixer_ChooseResampler picks the Resample instance for a format, and that walks a private Cursor
// through loops and queued buffers by the step from Mixer_SourceStep. The source itself is left
// alone: AdvanceLocked moves it afterwards with the same step and the same wrapping rules, so a
// change to either must be made in both.
constexpr uint32_t kFracBits = 14;
constexpr uint32_t kFracMask = (1u << kFracBits) - 1;
constexpr float kFracScale = 1.0f / 16384.0f;

// Declared without a general body, so a sample type needs its own specialisation.
template <class T> float ToFloat(T v);
// Unsigned samples rest at 128: 0 becomes -1, 128 becomes 0 and 255 about 0.992.
template <> inline float ToFloat<uint8_t>(uint8_t v) { return ((float)v - 128.0f) * (1.0f / 128.0f); }
template <> inline float ToFloat<int16_t>(int16_t v) { return (float)v * (1.0f / 32768.0f); }
template <> inline float ToFloat<float>(float v) { return v; }

struct Cursor {
  const ALbuffer* buffer;
  uint32_t frame;
};

// The frame after the cursor, by the loop and queue rules.
inline Cursor PartnerOf(const Cursor& c, bool looping, bool queued) {
  const ALbuffer* b = c.buffer;
  uint32_t p = c.frame + 1;
  // With a loop from 100 to 500, frame 499 blends towards frame 100. A cursor already past the
  // loop end does not loop and plays on to the buffer's end.
  if (looping && c.frame < b->loopEnd && p >= b->loopEnd) return {b, b->loopStart + (p - b->loopEnd)};
  if (p >= b->length) {
    const ALbuffer* next = queued ? b->queueNext : nullptr;
    if (next && next->data && p - b->length < next->length) return {next, p - b->length};
    // With nothing to follow, the frame is its own partner, so the last sample is held instead of
    // reading past the data.
    return c;
  }
  return {b, p};
}

// Where the cursor stops being simple: the loop end while before it, else the length.
inline uint32_t EdgeOf(const Cursor& c, bool looping) {
  const ALbuffer* b = c.buffer;
  return looping && c.frame < b->loopEnd ? b->loopEnd : b->length;
}

// The step is taken once from the first buffer, and later queued buffers are read as the same T
// and C, so a queue has to share one format and rate.
template <class T, int C>
int32_t Resample(float* out, int32_t n, const ALbuffer* first, const ALsource* s, const ALCdevice_struct* dev) {
  const uint32_t step = Mixer_SourceStep(s, first, dev);
  const bool looping = s->looping != 0;
  const bool queued = s->queueHead != nullptr;
  Cursor cur{first, s->bufferPosition};
  uint32_t frac = s->fraction & kFracMask;
  uint32_t edge = EdgeOf(cur, looping);
  if (cur.frame >= cur.buffer->length) return 0;
  for (int32_t i = 0; i < n; ++i) {
    const T* data = static_cast<const T*>(cur.buffer->data);
    const float f = (float)frac * kFracScale;
    // Fast path: this frame and the next both lie before the edge, so they are adjacent in memory.
    if (cur.frame + 1 < edge) {
      const T* a = data + (size_t)cur.frame * C;
      for (int ch = 0; ch < C; ++ch) {
        float x = ToFloat<T>(a[ch]), y = ToFloat<T>(a[C + ch]);
        out[i * C + ch] = x + (y - x) * f;
      }
    } else {
      Cursor p = PartnerOf(cur, looping, queued);
      const T* a = data + (size_t)cur.frame * C;
      const T* b = static_cast<const T*>(p.buffer->data) + (size_t)p.frame * C;
      for (int ch = 0; ch < C; ++ch) {
        float x = ToFloat<T>(a[ch]), y = ToFloat<T>(b[ch]);
        out[i * C + ch] = x + (y - x) * f;
      }
    }
    const uint32_t t = frac + step;
    frac = t & kFracMask;
    // Kept because the loop applies just when this step crosses its end.
    const uint32_t before = cur.frame;
    cur.frame += t >> kFracBits;
    if (cur.frame < edge) continue;
    const ALbuffer* b = cur.buffer;
    if (looping && before < b->loopEnd && b->loopEnd > b->loopStart) {
      // The remainder handles steps longer than the loop: with a loop from 100 to 500, frame 905
      // becomes 100 + 405 % 400 = 105.
      cur.frame = b->loopStart + (cur.frame - b->loopEnd) % (b->loopEnd - b->loopStart);
    } else {
      // One large step can pass over several short buffers.
      while (cur.frame >= cur.buffer->length) {
        const ALbuffer* next = queued ? cur.buffer->queueNext : nullptr;
        if (!next || !next->data) return i;  // the frame just written is not counted
        cur.frame -= cur.buffer->length;
        cur.buffer = next;
      }
    }
    // A wrap or a new buffer changes where the fast path has to stop.
    edge = EdgeOf(cur, looping);
  }
  return n;
}

}  // namespace

// At pitch 1 without doppler, 44100 Hz into 48000 Hz gives 0.91875 * 16384, cut to 15052.
uint32_t Mixer_SourceStep(const ALsource* s, const ALbuffer* b, const ALCdevice_struct* dev) {
  float step = s->dopplerRatio * s->pitch * (float)b->frequency / (float)dev->frequency * 16384.0f;
  // Written this way round so that NaN also gives 0, which holds the cursor still.
  if (!(step > 0)) return 0;
  // Converting a float beyond the range of uint32_t is undefined, so it saturates first.
  if (step >= 4294967295.0f) return 0xFFFFFFFFu;
  return (uint32_t)step;
}

MixerResampler Mixer_ChooseResampler(int32_t channels, int32_t bytes) {
  // Five exceeds the largest sample size of 4 bytes, so no two pairs listed here share a key: mono
  // float is 9, stereo 8-bit is 11.
  switch (channels * 5 + bytes) {
    case 1 * 5 + 1: return Resample<uint8_t, 1>;   // Mix_Mono8
    case 1 * 5 + 2: return Resample<int16_t, 1>;   // Mix_Mono16
    case 1 * 5 + 4: return Resample<float, 1>;     // Mix_MonoFloat
    case 2 * 5 + 1: return Resample<uint8_t, 2>;   // Mix_Stereo8
    case 2 * 5 + 2: return Resample<int16_t, 2>;   // Mix_Stereo16
    case 2 * 5 + 4: return Resample<float, 2>;     // Mix_StereoFloat
    default: return nullptr;
  }
}
