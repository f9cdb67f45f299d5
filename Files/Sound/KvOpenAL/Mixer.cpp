// Mixing one block: collecting sources, start offsets, gain ramps into the buses, the bus
// graph, the output conversion; advancing sources and handing on those that ended.
#include "Files/Sound/KvOpenAL/Mixer.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Platform/Timing.h"

namespace {

std::atomic<int64_t> g_previousBlockTime{0};
std::atomic<int64_t (*)()> g_clock{nullptr};
std::atomic<MixerEndedSink> g_endedSink{nullptr};
std::atomic<void (*)()> g_queueSink{nullptr};
std::atomic<bool (*)(int32_t)> g_voiceActive{nullptr};

int64_t Now() {
  int64_t (*clock)() = g_clock.load(std::memory_order_relaxed);
  return clock ? clock() : Timing_GetMicroseconds();
}

constexpr float kRampEpsilon = 1.1920929e-7f;
constexpr float kSilentGain = 0.001f;

void WriteSilence(const ALCdevice_struct* d, void* out, int32_t frames) {
  int32_t bytes = alFormatBytes(d->format), channels = alFormatChannels(d->format);
  if (bytes <= 0 || channels <= 0 || frames <= 0) return;
  std::memset(out, bytes == 1 ? 0x80 : 0, (size_t)frames * (size_t)channels * (size_t)bytes);
}

void AccumulateRamped(const ALCdevice_struct* d, int32_t S, const float* scratch, int32_t C, float* dest,
                      const float* start, const float* target, int32_t ramp, int32_t frames) {
  for (int32_t j = 0; j < S; ++j) {
    for (int32_t k = 0; k < C; ++k) {
      const float m = Mixer_StereoMatrixGain(d, S, C, j, k);
      float g = m * start[k];
      const float d1 = ramp >= 1 ? (m * target[k] - g) / (float)ramp : 0.0f;
      int32_t f = 0;
      if (std::fabs(d1) > kRampEpsilon) {
        const int32_t n = frames < ramp ? frames : ramp;
        for (; f < n; ++f) {
          dest[f * C + k] += g * scratch[f * S + j];
          g += d1;
        }
      }
      if (f < frames && std::fabs(g) > kSilentGain) {
        // A finished ramp leaves the target exactly, not the sum of its steps.
        if (f > 0) g = m * target[k];
        for (; f < frames; ++f) dest[f * C + k] += g * scratch[f * S + j];
      }
    }
  }
}

void WriteOutput(const ALCdevice_struct* d, const float* mixed, void* output, int32_t frames, int32_t C) {
  const int32_t B = alFormatBytes(d->format);
  const size_t count = (size_t)frames * (size_t)C;
  if (B == 2) {
    int16_t* o = static_cast<int16_t*>(output);
    for (size_t i = 0; i < count; ++i) {
      float v = mixed[i] * 32768.0f;
      v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
      o[i] = (int16_t)v;
    }
  } else if (B == 4) {
    std::memcpy(output, mixed, count * sizeof(float));
  }
}

// What a block does to a source before its samples are made (bus, start offset, first
// gains, target gains, doppler ratio); the locks of the graph and of the context are held.
// Null when its format has no resampler: nothing more of the block touches it.
MixerResampler PrepareSource(ALCdevice_struct* d, const ALCcontext* ctx, ALsource* s, AudioBusManager* graph,
                             int32_t frames, int64_t previousBlock, int32_t* skipped, bool* ramped,
                             MixerGains* target) {
  const ALbuffer* b = s->currentBuffer;
  if (!s->bus) s->bus = graph->GetMainBus();
  *skipped = 0;
  s->framesAfterStart = 0;
  if (s->bufferPosition == 0 && previousBlock != 0) {
    int64_t h = (s->startTime - previousBlock) * (int64_t)b->frequency / 1000000;
    if (h >= 1 && h < frames) {
      *skipped = (int32_t)h;
      s->framesAfterStart = frames - (int32_t)h;
    }
  }
  if (s->justStarted) {
    s->appliedGain = s->gain;
    MixerGains first;
    Mixer_CalcSourceGains(s, ctx, d, s->gain, &first);
    std::memcpy(s->previousGains, first.gains, sizeof first.gains);
    s->previousRatio = first.dopplerRatio;
  }
  *ramped = !s->justStarted;
  s->justStarted = 0;
  Mixer_CalcSourceGains(s, ctx, d, s->gain, target);
  s->dopplerRatio = target->dopplerRatio;
  const int32_t S = alFormatChannels(b->format), bytes = alFormatBytes(b->format);
  MixerResampler resample = Mixer_ChooseResampler(S, bytes);
  if (!resample) DebugConsoleOutput("no mixing function for %d source channels %d source bytes\n", S, bytes);
  return resample;
}

// The block's gains become the source's last ones.
void FinishSource(ALsource* s, const MixerGains& target) {
  std::memcpy(s->previousGains, target.gains, sizeof target.gains);
  s->previousRatio = target.dopplerRatio;
  s->appliedGain = s->gain;
}

// Mixes one source into its bus; the lock of the graph and of the context are held.
void MixSource(ALCdevice_struct* d, const ALCcontext* ctx, ALsource* s, AudioBusManager* graph, int32_t frames,
               int32_t C, int64_t previousBlock) {
  int32_t skipped = 0;
  bool ramped = false;
  MixerGains target;
  MixerResampler resample = PrepareSource(d, ctx, s, graph, frames, previousBlock, &skipped, &ramped, &target);
  if (!resample) return;
  float* dest = s->bus->GetBuffer().Data() + (size_t)skipped * (size_t)C;
  const int32_t n = frames - skipped, S = alFormatChannels(s->currentBuffer->format);
  float* scratch = graph->GetScratchBuffer().Data();
  int32_t produced = resample(scratch, n, s->currentBuffer, s, d);
  AccumulateRamped(d, S, scratch, C, dest, s->previousGains, target.gains, ramped ? n : 0,
                   produced < n ? produced : n);
  FinishSource(s, target);
}

// The sources a block mixes: playing, with data, heard by this device.
bool Mixes(const ALsource* s, const ALCdevice_struct* d) {
  return s->state == AL_PLAYING && s->currentBuffer && s->currentBuffer->data && (s->playMask & d->deviceMask);
}

}  // namespace

void Mixer_SetVoiceActiveQuery(bool (*query)(int32_t)) { g_voiceActive.store(query); }
bool Mixer_SourceHasActiveVoice(int32_t name) {
  bool (*query)(int32_t) = g_voiceActive.load();
  return query ? query(name) : true;
}

void Mixer_SetEndedSink(MixerEndedSink sink) { g_endedSink.store(sink, std::memory_order_release); }
void Mixer_SetQueueSink(void (*sink)()) { g_queueSink.store(sink, std::memory_order_release); }
int64_t Mixer_GetPreviousBlockTime() { return g_previousBlockTime.load(std::memory_order_relaxed); }
void Mixer_SetPreviousBlockTime(int64_t t) { g_previousBlockTime.store(t, std::memory_order_relaxed); }
void Mixer_SetClock(int64_t (*clock)()) { g_clock.store(clock, std::memory_order_relaxed); }

namespace {

// Sources that ran out in a block, and whether a queue moved: told to the sinks once the
// locks are released.
struct Moved {
  std::vector<int32_t> ended;
  bool queueMoved = false;
};

void MixLocked(ALCdevice_struct* d, ALCcontext* ctx, AudioBusManager* graph, void* output, int32_t frames) {
  if (!graph->GetMainBus()) {
    WriteSilence(d, output, frames);
    return;
  }
  // The collected sources sit on the stack for the usual counts.
  ALsource* local[256];
  std::vector<ALsource*> spill;
  ALsource** list = local;
  int32_t count = 0, capacity = 256, maxChannels = 1;
  int32_t left = ctx->playingSources;
  for (ALsource* s = ctx->sourcesHead; s && left > 0; s = s->next) {
    if (s->state != AL_PLAYING) continue;
    --left;
    if (!Mixes(s, d)) continue;
    if (count == capacity) {
      spill.assign(list, list + count);
      spill.resize((size_t)capacity * 2);
      capacity *= 2;
      list = spill.data();
    }
    list[count++] = s;
    int32_t ch = alFormatChannels(s->currentBuffer->format);
    if (ch > maxChannels) maxChannels = ch;
  }
  const int32_t C = alFormatChannels(d->format);
  graph->Prepare(maxChannels, C, frames);
  const int64_t previousBlock = Mixer_GetPreviousBlockTime();
  for (int32_t i = 0; i < count; ++i) MixSource(d, ctx, list[i], graph, frames, C, previousBlock);
  AudioBuffer& scratch = graph->GetScratchBuffer();
  scratch.Resize((uint64_t)C, (uint64_t)frames);
  graph->Process(scratch.Data(), C, frames);
  WriteOutput(d, scratch.Data(), output, frames, C);
  Mixer_SetPreviousBlockTime(Now());
}

void MixUnheardLocked(ALCdevice_struct* d, ALCcontext* ctx, AudioBusManager* graph, int32_t frames) {
  if (!graph->GetMainBus()) return;
  const int64_t previousBlock = Mixer_GetPreviousBlockTime();
  int32_t left = ctx->playingSources;
  for (ALsource* s = ctx->sourcesHead; s && left > 0; s = s->next) {
    if (s->state != AL_PLAYING) continue;
    --left;
    if (!Mixes(s, d)) continue;
    int32_t skipped = 0;
    bool ramped = false;
    MixerGains target;
    if (PrepareSource(d, ctx, s, graph, frames, previousBlock, &skipped, &ramped, &target)) FinishSource(s, target);
  }
  Mixer_SetPreviousBlockTime(Now());
}

// ctx->lock held.
void AdvanceLocked(ALCdevice_struct* d, ALCcontext* ctx, int32_t frames, Moved& moved) {
  std::vector<int32_t>& ended = moved.ended;
  bool& queueMoved = moved.queueMoved;
  {
    // Counted before the walk: sources it stops are still met.
    int32_t left = ctx->playingSources;
    for (ALsource* s = ctx->sourcesHead; s && left > 0; s = s->next) {
      if (s->state != AL_PLAYING) continue;
      --left;
      ALbuffer* b = s->currentBuffer;
      if (!b) continue;
      const int32_t n = s->framesAfterStart > 0 ? s->framesAfterStart : frames;
      // 64 bits: pitch 256 on long blocks overflows 32.
      const uint64_t t = (uint64_t)n * Mixer_SourceStep(s, b, d) + s->fraction;
      s->fraction = (uint32_t)(t & 0x3FFF);
      const uint64_t advance = t >> 14;
      uint64_t pos = (uint64_t)s->bufferPosition + advance;
      bool stopped = false;
      for (;;) {
        b = s->currentBuffer;
        if (s->looping && pos >= b->loopEnd && pos - advance < b->loopEnd && b->loopEnd > b->loopStart) {
          pos = (pos - b->loopEnd) % (b->loopEnd - b->loopStart) + b->loopStart;
          break;
        }
        if (pos < b->length) break;
        if (s->queueHead) {
          queueMoved = true;
          pos -= b->length;
          ALbuffer* next = b->queueNext;
          AL_SetCurrentBuffer(s, next);
          ++s->buffersProcessed;
          if (next && next->data) continue;
          AL_SetCurrentBuffer(s, nullptr);
          s->buffersProcessed = s->buffersQueued;
        }
        stopped = true;
        break;
      }
      if (stopped) {
        AL_SetSourceState(ctx, s, AL_STOPPED);
        s->bufferPosition = 0;
        ended.push_back(s->name);
      } else {
        s->bufferPosition = (uint32_t)pos;
      }
      s->framesAfterStart = 0;
    }
  }
}

void Tell(const Moved& moved) {
  if (!moved.ended.empty())
    if (MixerEndedSink sink = g_endedSink.load(std::memory_order_acquire)) sink(moved.ended.data(), (int32_t)moved.ended.size());
  if (moved.queueMoved)
    if (void (*sink)() = g_queueSink.load(std::memory_order_acquire)) sink();
}

// A block mixed (or, without output, made unheard) and the sources moved on by it under one
// hold of the locks: a buffer queued between the two would otherwise be moved over unheard
// (the mix found the source's queue at its end, the move found more).
void MixAndAdvance(ALCdevice_struct* d, void* output, int32_t frames) {
  ALCcontext* ctx = AL_CurrentContext();
  AudioBusManager* graph = g_AudioBusManager;
  if (!ctx || frames <= 0) {
    if (output) WriteSilence(d, output, frames);
    return;
  }
  Moved moved;
  if (!graph) {
    if (output) WriteSilence(d, output, frames);
    std::lock_guard<Mutex> contextLock(ctx->lock);
    AdvanceLocked(d, ctx, frames, moved);
  } else {
    std::lock_guard<Mutex> graphLock(graph->GetMutex());
    std::lock_guard<Mutex> contextLock(ctx->lock);
    if (output) MixLocked(d, ctx, graph, output, frames);
    else MixUnheardLocked(d, ctx, graph, frames);
    AdvanceLocked(d, ctx, frames, moved);
  }
  Tell(moved);
}

}  // namespace

void Mixer_MixAndAdvance(ALCdevice_struct* d, void* output, int32_t frames) { MixAndAdvance(d, output, frames); }
void Mixer_MixUnheardAndAdvance(ALCdevice_struct* d, int32_t frames) { MixAndAdvance(d, nullptr, frames); }
