/*
 * Renders a song to 16-bit samples in three passes: each channel's notes are added into one buffer
 * of doubles, the loudest sample is found, and the whole mix is scaled and converted. Synth_Render
 * works out where each note may sound, RenderNote generates its waveform there, and Envelope gives
 * its loudness at each moment. Notes in a channel must be in start order, because each one is cut
 * off where the next begins.
 */
#include "tools/gamedata/GameData_Synth.h"

#include <algorithm>
#include <cmath>

namespace gamedata {

namespace {

// Level of a note `t` seconds after its start, when it is held for `held` seconds. The release
// falls from whatever level was reached at that point: with attack 0.1 and held 0.05 it starts
// from 0.5, not from sustain.
double Envelope(const Instrument& ins, double t, double held) {
  double attack = std::max(ins.attack, 0.001);
  auto level = [&](double u) {
    if (u < attack) return u / attack;
    u -= attack;
    if (u < ins.decay) return 1.0 - (1.0 - ins.sustain) * (u / ins.decay);
    return ins.sustain;
  };
  if (t < held) return level(t);
  double release = std::max(ins.release, 0.002);
  double r = (t - held) / release;
  return r >= 1.0 ? 0.0 : level(held) * (1.0 - r);
}

// Adds one note into the mix from sample `from` up to (not including) sample `until`.
void RenderNote(const Instrument& ins, const SynthNote& note, double stepSeconds, size_t from, size_t until,
                std::vector<double>& mix) {
  double held = note.steps * stepSeconds;
  double phase = 0.0;
  // The register must not start at zero, since it would then stay zero. Restarting it for each
  // note makes equal notes sound alike.
  uint32_t lfsr = 0x7FFF;
  double noiseLevel = 1.0;
  for (size_t s = from; s < until && s < mix.size(); ++s) {
    double t = static_cast<double>(s - from) / kSynthRate;
    double env = Envelope(ins, t, held);
    // The envelope is also zero on the first sample of the attack, so silence ends the note only
    // once the held time is over.
    if (env <= 0.0 && t >= held) break;
    double semis = note.pitch - 69 + ins.slide * t;
    if (ins.vibratoDepth != 0.0) semis += ins.vibratoDepth * std::sin(2.0 * M_PI * ins.vibratoRate * t);
    double freq = 440.0 * std::pow(2.0, semis / 12.0);
    double v = 0.0;
    switch (ins.wave) {
      case Wave::Square:
        phase += freq / kSynthRate;
        phase -= std::floor(phase);
        v = phase < ins.duty ? 1.0 : -1.0;
        break;
      case Wave::Triangle:
        phase += freq / kSynthRate;
        phase -= std::floor(phase);
        v = 4.0 * std::fabs(phase - 0.5) - 1.0;
        break;
      case Wave::Noise:
        // A 15-bit shift register clocked at eight times the note's frequency.
        phase += std::min(freq * 8.0, static_cast<double>(kSynthRate)) / kSynthRate;
        while (phase >= 1.0) {
          phase -= 1.0;
          uint32_t bit = (lfsr ^ (lfsr >> 1)) & 1u;
          lfsr = (lfsr >> 1) | (bit << 14);
          noiseLevel = (lfsr & 1u) ? 1.0 : -1.0;
        }
        v = noiseLevel;
        break;
    }
    mix[s] += v * env * ins.volume;
  }
}

}  // namespace

std::vector<int16_t> Synth_Render(const Song& song) {
  // Steps are rounded to whole samples, so 0.125 s becomes 5513 samples and every channel shares
  // the same grid.
  size_t stepSamples = static_cast<size_t>(std::lround(song.stepSeconds * kSynthRate));
  size_t total = stepSamples * static_cast<size_t>(song.steps) +
                 static_cast<size_t>(std::lround(song.tailSeconds * kSynthRate));
  std::vector<double> mix(total, 0.0);
  for (const SynthChannel& ch : song.channels) {
    const Instrument& ins = song.instruments.at(static_cast<size_t>(ch.instrument));
    for (size_t n = 0; n < ch.notes.size(); ++n) {
      const SynthNote& note = ch.notes[n];
      size_t from = stepSamples * static_cast<size_t>(note.start);
      // One voice a channel: a note's release stops where the next note starts.
      size_t until = n + 1 < ch.notes.size() ? stepSamples * static_cast<size_t>(ch.notes[n + 1].start) : total;
      RenderNote(ins, note, song.stepSeconds, from, until, mix);
    }
  }
  double peak = 0.0;
  for (double v : mix) peak = std::max(peak, std::fabs(v));
  // Quiet mixes are left as they are; the gain never exceeds 1.
  double gain = peak > song.peak ? song.peak / peak : 1.0;
  std::vector<int16_t> pcm(total);
  for (size_t s = 0; s < total; ++s) {
    double v = std::clamp(mix[s] * gain, -1.0, 1.0);
    pcm[s] = static_cast<int16_t>(std::lround(v * 32767.0));
  }
  return pcm;
}

}  // namespace gamedata
