// The sound synthesiser: square, triangle and noise voices with envelopes and slides,
// played by a sequencer of up to four channels, mixed to mono 16-bit PCM at 44.1 kHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamedata {

constexpr int kSynthRate = 44100;

enum class Wave { Square, Triangle, Noise };

struct Instrument {
  std::string name;
  Wave wave = Wave::Square;
  double duty = 0.5;                 // square: the high part of a cycle
  double attack = 0.005, decay = 0.1, sustain = 0.7, release = 0.05;  // seconds, level 0..1
  double slide = 0.0;                // semitones per second from the note's start
  double vibratoDepth = 0.0, vibratoRate = 0.0;  // semitones, cycles per second
  double volume = 1.0;
};

// One note: from its start step for `steps` steps (then its release), at a MIDI pitch.
struct SynthNote {
  int start = 0, steps = 1;
  int pitch = 60;
};

struct SynthChannel {
  int instrument = 0;                // index into Song::instruments
  std::vector<SynthNote> notes;
};

struct Song {
  std::vector<Instrument> instruments;
  std::vector<SynthChannel> channels;   // at most four
  double stepSeconds = 0.125;
  int steps = 0;                        // the length in steps
  double tailSeconds = 0.0;             // rendered past the last step: notes ring out
  double peak = 0.84;                   // the mix is scaled down to at most this peak
};

// The song's samples; the same song gives the same samples.
std::vector<int16_t> Synth_Render(const Song& song);

}  // namespace gamedata
