// 128 voices of 16-bit mono 44.1 kHz PCM (pitch 0.5..2, half looping, half positional)
// mixed into 48 kHz stereo float in 1,024-frame blocks on the memory device, beside SDL
// doing the same voices through one SDL_AudioStream each (44.1 kHz x pitch -> 48 kHz
// float stereo) and SDL_MixAudioFormat into one block.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Sound/KvOpenAL/Mixer.h"
#include "tests/Files/Code/ObjectTestSupport.h"

namespace {

// Mixes the same 128 generated clips at the same pitches through the engine's mixer and through
// SDL, and reports both costs in the same two counters. The clips are built before the timed
// loops. The engine benchmark requests memory output, opens the device, sets up and plays its
// sources, then pulls blocks and restarts stopped voices. The SDL benchmark tops up each stream
// until it can give a whole block, then adds that block to the sum.
constexpr int kVoices = 128;
constexpr int kBlock = 1024;
constexpr int kRate = 44100;
constexpr int kSourceFrames = kRate * 4;  // four seconds each

std::vector<int16_t> MakePcm(int voice) {
  std::vector<int16_t> pcm(kSourceFrames);
  // Each voice has its own tone, from 110 Hz for voice 0 to 999 Hz for voice 127.
  const double hz = 110.0 + 7.0 * voice;
  for (int i = 0; i < kSourceFrames; ++i)
    pcm[(size_t)i] = (int16_t)(8000.0 * std::sin(2.0 * 3.14159265358979 * hz * i / kRate));
  return pcm;
}

// Dividing by kVoices - 1 makes the last voice reach exactly 2.0; it needs at least two voices.
float PitchOf(int voice) { return 0.5f + 1.5f * (float)voice / (kVoices - 1); }

struct Voices {
  std::vector<std::vector<int16_t>> pcm;
  Voices() {
    for (int v = 0; v < kVoices; ++v) pcm.push_back(MakePcm(v));
  }
};
const Voices& TheVoices() {
  static Voices v;
  return v;
}

void BM_MixerMemoryDevice(benchmark::State& state) {
  const Voices& voices = TheVoices();
  objtest::Setup();  // buses are script objects: names and the object model
  ALC_SetOutputRequest({ALC_OUTPUT_MEMORY, AL_FORMAT_STEREO_FLOAT32, 48000});
  if (!alcOpenDevice(nullptr, nullptr)) {
    state.SkipWithError("no memory device");
    return;
  }
  g_AudioBusManager = new AudioBusManager();
  std::vector<ALuint> sources(kVoices), buffers(kVoices);
  alGenSources(kVoices, sources.data());
  alGenBuffers(kVoices, buffers.data());
  for (int v = 0; v < kVoices; ++v) {
    // The size is in bytes, two per mono frame: 176,400 frames make 352,800 bytes.
    alBufferData(buffers[(size_t)v], AL_FORMAT_MONO16, voices.pcm[(size_t)v].data(), kSourceFrames * 2, kRate);
    ALuint s = sources[(size_t)v];
    alSourcei(s, AL_BUFFER, (ALint)buffers[(size_t)v]);
    alSourcef(s, AL_PITCH, PitchOf(v));
    alSourcei(s, AL_LOOPING, v % 2);
    // Together with v % 2 above, this gives 32 voices to each mix of looping or one-shot,
    // positional or not: voice 1 loops with a position, voice 2 does neither.
    if (v % 4 < 2) {
      alSource3f(s, AL_POSITION, (float)(v % 13) - 6.0f, 0.0f, -(float)(v % 7) - 1.0f);
    } else {
      alSourcei(s, AL_UNSPATIALISED, 1);
    }
    alSourcePlay(s);
  }
  std::vector<float> out((size_t)kBlock * 2);
  for (auto _ : state) {
    ALC_MemoryDevicePull(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    // Voices that ran out start again, so every block mixes all 128.
    for (ALuint s : sources) {
      ALint st;
      // Voice 0, a one-shot at pitch 0.5, lasts 8 s, or 375 blocks. This query and the restart are
      // inside the timed loop.
      alGetSourcei(s, AL_SOURCE_STATE, &st);
      if (st != AL_PLAYING) alSourcePlay(s);
    }
  }
  state.counters["ns_per_voice_frame"] = benchmark::Counter(
      (double)state.iterations() * kVoices * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The division by 1000 turns the inverted rate from seconds into milliseconds: a block holds
  // 21.33 ms of sound, so 0.2 ms per block reads as about 9.4.
  state.counters["ms_per_audio_second"] = benchmark::Counter(
      (double)state.iterations() * kBlock / 48000.0 / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (ALuint s : sources) {
    alSourceStop(s);
    alSourcei(s, AL_BUFFER, 0);
  }
  alDeleteSources(kVoices, sources.data());
  ALCcontext* c = alcGetCurrentContext();
  alcCloseDevice(alcGetContextsDevice(c));
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(c);
  delete g_AudioBusManager;
  g_AudioBusManager = nullptr;
}

void BM_SdlAudioStreams(benchmark::State& state) {
  const Voices& voices = TheVoices();
  std::vector<SDL_AudioStream*> streams(kVoices);
  std::vector<size_t> cursor(kVoices, 0);
  for (int v = 0; v < kVoices; ++v) {
    // Pitch as SDL can have it: the source rate scaled, converted to the device rate.
    int inRate = (int)std::lround(kRate * PitchOf(v));
    // A higher input rate uses up the clip faster, which raises the pitch: voice 0 enters at
    // 22,050 Hz, voice 127 at 88,200 Hz.
    streams[(size_t)v] = SDL_NewAudioStream(AUDIO_S16SYS, 1, inRate, AUDIO_F32SYS, 2, 48000);
    if (!streams[(size_t)v]) {
      state.SkipWithError(SDL_GetError());
      return;
    }
  }
  std::vector<float> block((size_t)kBlock * 2), voice((size_t)kBlock * 2);
  const int wantBytes = kBlock * 2 * (int)sizeof(float);
  for (auto _ : state) {
    // SDL_MixAudioFormat adds to its destination, so the last block's sum must be cleared.
    std::fill(block.begin(), block.end(), 0.0f);
    for (int v = 0; v < kVoices; ++v) {
      SDL_AudioStream* s = streams[(size_t)v];
      const std::vector<int16_t>& pcm = voices.pcm[(size_t)v];
      // 512 source frames give roughly 1,115 output frames for voice 0 but 279 for voice 127,
      // which needs about four feeds per block. Output beyond the block stays in the stream for
      // the next one.
      while (SDL_AudioStreamAvailable(s) < wantBytes) {
        // Feed 512 source frames at a time, wrapping (looping) over the clip.
        size_t& at = cursor[(size_t)v];
        // 176,400 is not a multiple of 512, so the last feed of a clip is 272 frames, after which
        // the cursor returns to 0.
        size_t n = std::min<size_t>(512, pcm.size() - at);
        SDL_AudioStreamPut(s, pcm.data() + at, (int)(n * 2));
        at = (at + n) % pcm.size();
      }
      SDL_AudioStreamGet(s, voice.data(), wantBytes);
      SDL_MixAudioFormat(reinterpret_cast<Uint8*>(block.data()), reinterpret_cast<const Uint8*>(voice.data()),
                         AUDIO_F32SYS, (Uint32)wantBytes, SDL_MIX_MAXVOLUME);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["ns_per_voice_frame"] = benchmark::Counter(
      (double)state.iterations() * kVoices * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ms_per_audio_second"] = benchmark::Counter(
      (double)state.iterations() * kBlock / 48000.0 / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (SDL_AudioStream* s : streams) SDL_FreeAudioStream(s);
}

}  // namespace

BENCHMARK(BM_MixerMemoryDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdlAudioStreams)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
