// Effect instances of the kinds besides gain: bit crusher, delay, filters, reverb, tremolo.
//
// Parameter changes arrive on the main thread; each instance posts them and takes them
// in at the start of its next block on the mixing thread, so its state has one owner.
#include "Files/Sound/Effects/Audio_Effects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Output.h"
#include "Files/Sound/Effects/WavetableLFO.h"

namespace {

// Sizes the per-channel state arrays below. Every Run except the delay's stops at this many
// channels, so in a wider block the channels from the ninth on pass through unchanged.
constexpr int32_t kMaxChannels = 8;
// The length of a parameter ramp in frames, whatever the output rate: 15 ms at 48000 Hz.
constexpr int64_t kRampFrames = 720;

// The index goes unchecked into the table, so callers must pass one that the type's table holds.
const AudioEffectParamInfo& Info(int32_t type, int32_t index) {
  int32_t n = 0;
  return AudioEffect_ParamTable(type, &n)[index];
}

float Clamped(int32_t type, int32_t index, float v) { return AudioEffect_ClampParam(Info(type, index), v); }

// Values posted by the main thread, taken in by the mixing thread.
class PendingParams {
 public:
  // The value is stored before its bit is raised with release order, so a thread that sees the bit
  // also sees the value. Two posts to one index before the next block leave just the later value.
  void Post(int32_t index, float value) {
    m_values[index].store(value, std::memory_order_relaxed);
    m_dirty.fetch_or(1u << index, std::memory_order_release);
  }
  // Claims all raised bits at once, then applies them from the lowest index up, not in the order
  // they were posted. A post that lands after the exchange raises its bit again, so its value may
  // be applied twice but is not lost.
  template <class F> void Take(F&& apply) {
    uint32_t mask = m_dirty.exchange(0, std::memory_order_acquire);
    while (mask) {
      int32_t i = __builtin_ctz(mask);
      apply(i, m_values[i].load(std::memory_order_relaxed));
      // Clears the lowest set bit: 0b0110 yields index 1, becomes 0b0100, then yields index 2.
      mask &= mask - 1;
    }
  }

 private:
  std::atomic<float> m_values[8] = {};
  std::atomic<uint32_t> m_dirty{0};
};

// Moves in equal steps to a target. Set starts from the current value, so a change in the middle
// of a ramp bends its course without a jump; going from 0 to 1 adds 1/720 per frame.
struct LinearRamp {
  float target = 0, current = 0, increment = 0;
  int64_t remaining = 0;
  void Reset(float v) { target = current = v, increment = 0, remaining = 0; }
  void Set(float v) {
    target = v;
    remaining = kRampFrames;
    increment = (target - current) / (float)kRampFrames;
  }
  float Next() {
    // Once the steps are used up the value snaps to the target, which removes the rounding error
    // the additions gathered.
    if (remaining == 0) {
      current = target;
      increment = 0;
    } else {
      --remaining;
      current += increment;
    }
    return current;
  }
};

// Approaches the target exponentially: each frame keeps kB of the remaining distance, so 720
// frames leave e^(-2 pi), about 0.2 percent. A change needs just a write to target, with no step
// count to restart.
struct Smoother {
  static constexpr double kB = 0.99131101;  // e^(-pi / 360)
  float target = 0, applied = 0;
  void Reset(float v) { target = applied = v; }
  float Next() {
    applied = applied * (float)kB + target * (1.0f - (float)kB);
    return applied;
  }
};

// The shared part of every kind: bypass at index 0, the rest posted.
class PostedEffect : public virtual AudioEffect {
 public:
  // Bypass goes straight to the base class instead of waiting for the next block. The bounds keep
  // the index inside the eight posted values; others are ignored.
  void SetParam(int32_t index, float value) override {
    if (index == 0) SetBypass(value);
    else if (index > 0 && index < 8) m_pending.Post(index, value);
  }
  // Posted values are taken in before Run, so parameters such as filter coefficients stay fixed
  // for the whole block.
  void Process(float* data, int32_t channels, int32_t frames) override {
    m_pending.Take([this](int32_t i, float v) { Apply(i, v); });
    Run(data, channels, frames);
  }

 protected:
  // Receives the value as it was posted, so each kind limits it to its own range here.
  virtual void Apply(int32_t index, float value) = 0;
  virtual void Run(float* data, int32_t channels, int32_t frames) = 0;

 private:
  PendingParams m_pending;
};

// Lowers the sample rate by holding one input sample for m_factor frames, and the bit depth by
// rounding the held sample to a grid, then mixes the result with the input.
class BitcrusherEffect final : public PostedEffect {
 public:
  // Writes the state directly, since no block can run before construction ends. Reset puts gain
  // and mix at their starting values, so a new instance does not fade in from zero.
  explicit BitcrusherEffect(const float* p) {
    SetBypass(p[0]);
    m_gain.Reset(Clamped(AUDIO_EFFECT_BITCRUSHER, 1, p[1]));
    m_factor = (int32_t)Clamped(AUDIO_EFFECT_BITCRUSHER, 2, p[2]);
    m_resolution = (int32_t)Clamped(AUDIO_EFFECT_BITCRUSHER, 3, p[3]);
    m_mix.Reset(Clamped(AUDIO_EFFECT_BITCRUSHER, 4, p[4]));
  }

 private:
  void Apply(int32_t i, float v) override {
    v = Clamped(AUDIO_EFFECT_BITCRUSHER, i, v);
    if (i == 1) m_gain.target = v;
    else if (i == 2) m_factor = (int32_t)v;
    else if (i == 3) m_resolution = (int32_t)v;
    else if (i == 4) m_mix.Set(v);
  }
  void Run(float* data, int32_t channels, int32_t frames) override {
    const bool bypassed = Bypassed();
    const int32_t n = std::min(channels, kMaxChannels);
    for (int32_t f = 0; f < frames; ++f) {
      const float gain = m_gain.Next(), mix = m_mix.Next();
      const int32_t levels = 1 << (m_resolution - 1);
      float* x = data + (size_t)f * (size_t)channels;
      for (int32_t c = 0; c < n; ++c) {
        // A new sample is taken when the counter is at 0: with a factor of 4, frames 0, 4 and 8
        // are captured and those between repeat them. This comes before the bypass test so that
        // the hold stays current while bypassed.
        if (m_counter == 0) m_held[c] = std::clamp(gain * x[c], -1.0f, 1.0f);
        if (bypassed) continue;
        // Matches the uneven range of signed integers: at resolution 8, levels is 128, so positive
        // samples round to steps of 1/127 and the rest to steps of 1/128.
        const float scale = m_held[c] > 0 ? (float)(levels - 1) : (float)levels;
        m_held[c] = std::round(scale * m_held[c]) / scale;
        x[c] = (1 - mix) * x[c] + mix * m_held[c];
      }
      // m_factor is a divisor, so its parameter range must not reach 0. The modulo also brings the
      // counter back in range after the factor shrinks: at 7 with a new factor of 4 it goes to 0.
      m_counter = (m_counter + 1) % m_factor;
    }
  }
  Smoother m_gain;
  int32_t m_factor, m_resolution;
  LinearRamp m_mix;
  float m_held[kMaxChannels] = {};
  int64_t m_counter = 0;
};

// A line holding five seconds of every output channel, with a write position per channel.
class DelayLine : public AudioBuffer {
 public:
  DelayLine(int32_t channels, int64_t rate) {
    // The extra frame lets a delay of exactly five seconds reach the oldest sample instead of
    // wrapping round to the newest.
    Resize((uint64_t)std::max(channels, 1), (uint64_t)(rate * 5 + 1));
    m_positions.assign(Channels(), 0);
  }
  std::vector<uint64_t> m_positions;
};

// An echo with feedback. Each channel reads its line at a fractional distance behind the newest
// sample, then writes the input plus the fed-back echo.
class DelayEffect final : public PostedEffect {
 public:
  explicit DelayEffect(const float* p)
      : m_rate(Audio_GetOutputRate()), m_line(Audio_GetOutputChannels(), m_rate) {
    SetBypass(p[0]);
    m_time.Reset(Clamped(AUDIO_EFFECT_DELAY, 1, p[1]));
    m_feedback.Reset(Clamped(AUDIO_EFFECT_DELAY, 2, p[2]));
    m_mix.Reset(Clamped(AUDIO_EFFECT_DELAY, 3, p[3]));
  }

 private:
  void Apply(int32_t i, float v) override {
    v = Clamped(AUDIO_EFFECT_DELAY, i, v);
    if (i == 1) m_time.Set(v);
    else if (i == 2) m_feedback.Set(v);
    else if (i == 3) m_mix.Set(v);
  }
  void Run(float* data, int32_t channels, int32_t frames) override {
    const bool bypassed = Bypassed();
    const uint64_t len = m_line.Frames(), lineChannels = m_line.Channels();
    float* line = m_line.Data();
    for (int32_t f = 0; f < frames; ++f) {
      const float time = m_time.Next(), feedback = m_feedback.Next();
      float mix = m_mix.Next();
      // A zero mix passes the input through while the line goes on filling, so the echoes are up
      // to date when bypass ends.
      if (bypassed) mix = 0;
      // Splits the delay into whole frames and a fraction: 0.25001 s at 48000 Hz is 12000.48
      // frames, so n is 12000 and t about 0.48.
      const double d = (double)m_rate * time;
      const int64_t n = (int64_t)d;
      const float t = (float)(d - (double)n);
      float* x = data + (size_t)f * (size_t)channels;
      for (int32_t c = 0; c < channels; ++c) {
        // Channels the line has no room for keep a silent echo, so they are still scaled by 1 -
        // mix.
        float delayed = 0;
        if ((uint64_t)c < lineChannels) {
          uint64_t& pos = m_line.m_positions[(size_t)c];
          // r2 is one frame older than r1, and both wrap below zero: with pos 10, n 100 and 240001
          // frames, r1 becomes 239911 and r2 239910.
          int64_t r1 = (int64_t)pos - n, r2 = r1 - 1;
          while (r1 < 0) r1 += (int64_t)len;
          while (r2 < 0) r2 += (int64_t)len;
          const float a = line[(uint64_t)c + (uint64_t)r1 * lineChannels];
          const float b = line[(uint64_t)c + (uint64_t)r2 * lineChannels];
          delayed = a + (b - a) * t;
          // The position advances before the write, so between frames it names the newest sample.
          // The reads above come first, so even a delay of 0 returns the previous frame's entry.
          pos = (pos + 1) % len;
          line[(uint64_t)c + pos * lineChannels] = x[c] + feedback * delayed;
        }
        x[c] = (1 - mix) * x[c] + mix * delayed;
      }
    }
  }
  // Must stay declared before m_line, whose construction uses it: members are built in declaration
  // order.
  int64_t m_rate;
  DelayLine m_line;
  LinearRamp m_time, m_feedback, m_mix;
};

class BiquadEffect final : public PostedEffect {
 public:
  BiquadEffect(int32_t type, const float* p) : m_type(type) {
    SetBypass(p[0]);
    m_cutoff = AudioEffect_FilterCutoff(p[1]);
    m_q = Clamped(type, 2, p[2]);
    Tune();
  }

 private:
  void Apply(int32_t i, float v) override {
    if (i == 1) m_cutoff = AudioEffect_FilterCutoff(v);
    else if (i == 2) m_q = Clamped(m_type, 2, v);
    else return;
    Tune();
  }
  // Works out the coefficients for the current cutoff and q, already divided by a0 so that Run
  // needs no division. The low-pass passes a constant input at gain 1; in the high-pass the b
  // terms sum to 0, which removes it. The filter memories are left alone, so retuning does not
  // restart the signal.
  void Tune() {
    const float fs = (float)Audio_GetOutputRate();
    const float w = 2.0f * 3.14159265f * m_cutoff / fs;
    const float c = std::cos(w), s = std::sin(w);
    const float alpha = s / (2.0f * m_q), a0 = 1.0f + alpha;
    if (m_type == AUDIO_EFFECT_HPF2) {
      m_b0 = m_b2 = (1.0f + c) / 2.0f / a0;
      m_b1 = -(1.0f + c) / a0;
    } else {
      m_b0 = m_b2 = (1.0f - c) / 2.0f / a0;
      m_b1 = (1.0f - c) / a0;
    }
    m_a1 = -2.0f * c / a0;
    m_a2 = (1.0f - alpha) / a0;
  }
  void Run(float* data, int32_t channels, int32_t frames) override {
    const bool bypassed = Bypassed();
    const int32_t n = std::min(channels, kMaxChannels);
    for (int32_t f = 0; f < frames; ++f) {
      float* x = data + (size_t)f * (size_t)channels;
      for (int32_t c = 0; c < n; ++c) {
        Memory& m = m_memory[c];
        const float in = x[c];
        const float y = m_b0 * in + m_b1 * m.x1 + m_b2 * m.x2 - m_a1 * m.y1 - m_a2 * m.y2;
        // The older values must move first; assigning x1 or y1 earlier would overwrite what x2 and
        // y2 need.
        m.x2 = m.x1, m.x1 = in, m.y2 = m.y1, m.y1 = y;
        if (!bypassed) x[c] = y;  // the memories keep up while bypassed
      }
    }
  }
  struct Memory {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  int32_t m_type;
  float m_cutoff, m_q;
  float m_b0 = 0, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
  Memory m_memory[kMaxChannels];
};

// Eight comb filters run in parallel on each channel and their sum passes through four all-pass
// filters in series, which thicken the echoes into a tail.
class Reverb1Effect final : public PostedEffect {
 public:
  explicit Reverb1Effect(const float* p) {
    // Buffer lengths in frames, not scaled to the output rate. Odd channels use lengths 23 frames
    // longer than even ones, so the two sides of a stereo pair get different tails.
    static const int32_t combEven[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int32_t combOdd[8] = {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640};
    static const int32_t passEven[4] = {556, 441, 341, 225};
    static const int32_t passOdd[4] = {579, 464, 364, 248};
    for (int32_t c = 0; c < kMaxChannels; ++c) {
      const bool odd = c & 1;
      for (int32_t i = 0; i < 8; ++i) m_combs[c][i].buffer.assign((size_t)(odd ? combOdd : combEven)[i], 0.0f);
      for (int32_t i = 0; i < 4; ++i) m_passes[c][i].buffer.assign((size_t)(odd ? passOdd : passEven)[i], 0.0f);
    }
    SetBypass(p[0]);
    SetSize(Clamped(AUDIO_EFFECT_REVERB1, 1, p[1]));
    SetDamp(Clamped(AUDIO_EFFECT_REVERB1, 2, p[2]));
    m_mix.Reset(Clamped(AUDIO_EFFECT_REVERB1, 3, p[3]));
  }

 private:
  struct Comb {
    float damp1 = 0, damp2 = 1, feedback = 0, store = 0;
    std::vector<float> buffer;
    size_t pos = 0;
  };
  struct AllPass {
    std::vector<float> buffer;
    size_t pos = 0;
  };
  void SetSize(float size) {
    // Sizes from 0 to 1 give a feedback of 0.7 to 0.98, below 1 so that the tail dies away.
    const float room = std::clamp(size * 0.28f + 0.7f, 0.0f, 1.0f);
    for (auto& channel : m_combs)
      for (Comb& comb : channel) comb.feedback = room;
  }
  void SetDamp(float damp) {
    // The two weights add up to 1, so damping dulls the high frequencies without changing the
    // level of a steady signal: a damp of 1 gives 0.4 and 0.6.
    const float d = std::clamp(damp * 0.4f, 0.0f, 1.0f);
    for (auto& channel : m_combs)
      for (Comb& comb : channel) comb.damp1 = d, comb.damp2 = 1 - d;
  }
  void Apply(int32_t i, float v) override {
    v = Clamped(AUDIO_EFFECT_REVERB1, i, v);
    if (i == 1) SetSize(v);
    else if (i == 2) SetDamp(v);
    else if (i == 3) m_mix.Set(v);
  }
  void Run(float* data, int32_t channels, int32_t frames) override {
    const bool bypassed = Bypassed();
    const int32_t n = std::min(channels, kMaxChannels);
    for (int32_t f = 0; f < frames; ++f) {
      float mix = m_mix.Next();
      if (bypassed) mix = 0;
      float* x = data + (size_t)f * (size_t)channels;
      for (int32_t c = 0; c < n; ++c) {
        // Scaled down because the combs build up: at a feedback of 0.98 a steady input grows up to
        // 50 times in each, and eight of them are summed.
        const float input = x[c] * 0.015f;
        float v = 0;
        for (Comb& comb : m_combs[c]) {
          const float o = comb.buffer[comb.pos];
          // The oldest sample is smoothed with the previous result before it is fed back, so high
          // frequencies fade faster on each pass.
          comb.store = o * comb.damp2 + comb.store * comb.damp1;
          comb.buffer[comb.pos] = input + comb.store * comb.feedback;
          if (++comb.pos == comb.buffer.size()) comb.pos = 0;
          v += o;
        }
        for (AllPass& pass : m_passes[c]) {
          const float o = pass.buffer[pass.pos];
          const float output = o - v;
          pass.buffer[pass.pos] = v + o * 0.5f;
          if (++pass.pos == pass.buffer.size()) pass.pos = 0;
          // Hands this stage's output to the next as its input, so the order of the stages is the
          // signal path.
          v = output;
        }
        x[c] = (1 - mix) * x[c] + mix * v;
      }
    }
  }
  Comb m_combs[kMaxChannels][8];
  AllPass m_passes[kMaxChannels][4];
  LinearRamp m_mix;
};

// Varies the volume with one oscillator per channel; the phase offset goes to odd channels alone,
// which lets the two sides of a stereo pair swing apart.
class TremoloEffect final : public PostedEffect {
 public:
  explicit TremoloEffect(const float* p) {
    SetBypass(p[0]);
    const float rate = Clamped(AUDIO_EFFECT_TREMOLO, 1, p[1]);
    const float offset = Clamped(AUDIO_EFFECT_TREMOLO, 3, p[3]);
    const int32_t shape = (int32_t)Clamped(AUDIO_EFFECT_TREMOLO, 4, p[4]);
    const int64_t outputRate = Audio_GetOutputRate();
    for (int32_t c = 0; c < kMaxChannels; ++c) {
      m_lfo[c].SetFrequency(rate);
      if (c & 1) m_lfo[c].SetPhaseOffset(offset);
      m_lfo[c].SetShape(shape);
      m_lfo[c].SetSampleRate(outputRate);
    }
    m_intensity.Reset(Clamped(AUDIO_EFFECT_TREMOLO, 2, p[2]));
  }

 private:
  void Apply(int32_t i, float v) override {
    v = Clamped(AUDIO_EFFECT_TREMOLO, i, v);
    for (int32_t c = 0; c < kMaxChannels; ++c) {
      if (i == 1) m_lfo[c].SetFrequency(v);
      else if (i == 3 && (c & 1)) m_lfo[c].SetPhaseOffset(v);
      else if (i == 4) m_lfo[c].SetShape((int32_t)v);
    }
    // Kept outside the loop because one smoothed intensity serves all channels.
    if (i == 2) m_intensity.target = v;
  }
  void Run(float* data, int32_t channels, int32_t frames) override {
    const bool bypassed = Bypassed();
    const int32_t n = std::min(channels, kMaxChannels);
    for (int32_t f = 0; f < frames; ++f) {
      const float intensity = m_intensity.Next();
      float* x = data + (size_t)f * (size_t)channels;
      for (int32_t c = 0; c < n; ++c) {
        const float v = m_lfo[c].Next();  // the oscillators run while bypassed too
        // The sample is scaled by 1 - intensity + intensity * v: an intensity of 0.5 with the
        // oscillator at 0.2 gives 0.6.
        if (!bypassed) x[c] = (1 - intensity) * x[c] + intensity * v * x[c];
      }
    }
  }
  Smoother m_intensity;
  WavetableLFO m_lfo[kMaxChannels];
};

}  // namespace

// Returns a newly allocated instance, or null for a type not built here. The array must reach the
// kind's last parameter: index 4 for bit crusher and tremolo, 3 for delay and reverb, 2 for the
// filters.
AudioEffect* AudioEffect_CreateKind(int32_t type, const float* params) {
  switch (type) {
    case AUDIO_EFFECT_BITCRUSHER: return new BitcrusherEffect(params);
    case AUDIO_EFFECT_DELAY: return new DelayEffect(params);
    case AUDIO_EFFECT_HPF2:
    case AUDIO_EFFECT_LPF2: return new BiquadEffect(type, params);
    case AUDIO_EFFECT_REVERB1: return new Reverb1Effect(params);
    case AUDIO_EFFECT_TREMOLO: return new TremoloEffect(params);
    default: return nullptr;
  }
}
