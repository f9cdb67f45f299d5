// The mixer: turns the playing sources into the device's output samples. Per block each
// source gets its per-channel gains from the 3D scene (distance model, cone, gain limits,
// panning through the device's pan table, doppler), is resampled to the device rate with
// linear interpolation on a 14-bit fraction and added into its bus with a gain ramp from
// the last block's gains; the bus graph then runs its effects and the sum is converted to
// the device format. Mixing never moves a source: the move after it, under the same locks,
// does, by the same frame count, so both see the same start position.
#pragma once
#include <cstdint>

#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"

struct ALCdevice_struct;

struct MixerGains {
  float gains[9];  // by output channel
  float dopplerRatio;
};

// Layout, channel count and pan table for the device's output format; the "layout" setting
// may move the speakers of any layout but mono.
void ALC_InitPanning(ALCdevice_struct* device);
// Audio settings by key. This system reads no audio settings file: every lookup answers the
// caller's default.
const char* ALC_GetConfigString(const char* key, const char* fallback);
// Moves speakers of a layout by a "name=angle, name=angle" text (cut to 255 characters):
// names front-left, front-right, front-center, back-left, back-right, back-center, side-left,
// side-right or fl, fr, fc, bl, br, bc, sl, sr; angles whole degrees in -180..180. Unknown
// names and angles out of range are reported on the debug console (naming the key) and
// skipped; a speaker not in the layout is left out. A non-empty text then sorts the speakers
// by angle (the first of equal angles stays first).
void ALC_SetSpeakerArrangement(const char* key, const char* text, int32_t count, int32_t* speakers,
                               int32_t* degrees);

// Fills frames of output in the device format (silence when it cannot mix: no context, no
// bus graph), then moves the playing sources on by the block; those that run out stop, and
// their names go to the ended sink after the locks are released. Holds "Audio Mixer Mutex"
// then the context lock for the whole block, mix and move together: nothing queued in
// between is moved over unheard.
void Mixer_MixAndAdvance(ALCdevice_struct* device, void* output, int32_t frames);
// The same without making samples, for a device whose output nobody hears or reads: the
// sources get all that a mix does to them (start offsets, gains, doppler ratios, bus,
// messages, the block's time) and are moved exactly as after a mix.
void Mixer_MixUnheardAndAdvance(ALCdevice_struct* device, int32_t frames);

void Mixer_CalcSourceGains(const ALsource* source, const ALCcontext* context, const ALCdevice_struct* device,
                           float gain, MixerGains* out);
int32_t Mixer_PanTableIndex(float re, float im);
float Mixer_StereoMatrixGain(const ALCdevice_struct* device, int32_t sourceChannels, int32_t deviceChannels,
                             int32_t sourceChannel, int32_t outputChannel);
float Mixer_DistanceAttenuation(int32_t model, float dist, float ref, float max, float roll);

// Resamples up to n frames of the source's current buffer (and its queue partners) into
// out as float frames of the buffer's channel count; returns the frames produced (fewer
// when the data ends). The source is not moved. Null when the format has no resampler.
using MixerResampler = int32_t (*)(float* out, int32_t n, const ALbuffer* buffer, const ALsource* source,
                                   const ALCdevice_struct* device);
MixerResampler Mixer_ChooseResampler(int32_t channels, int32_t bytesPerSample);
// Cursor step per output frame in 1/16384 frames.
uint32_t Mixer_SourceStep(const ALsource* source, const ALbuffer* buffer, const ALCdevice_struct* device);

// Where ended source names go (the end-of-playback manager installs it; mixing thread).
using MixerEndedSink = void (*)(const int32_t* names, int32_t count);
void Mixer_SetEndedSink(MixerEndedSink sink);
// Called once after a block in which a source playing a queue finished a buffer or stopped
// (the streamer installs it, so its threads refill when there is something to refill;
// mixing thread, after the lock).
void Mixer_SetQueueSink(void (*sink)());

// The time (microseconds) the last block finished mixing; 0 until the first audio tick
// seeds it. Start offsets inside a block are measured from it.
int64_t Mixer_GetPreviousBlockTime();
void Mixer_SetPreviousBlockTime(int64_t microseconds);
// The mixer's clock (tests inject one; null restores Timing_GetMicroseconds).
void Mixer_SetClock(int64_t (*clock)());

// Whether the source's voice is active (the voice layer installs the answer; without it
// every source counts as active). The debug panel shows buffer details only for those.
void Mixer_SetVoiceActiveQuery(bool (*query)(int32_t sourceName));
bool Mixer_SourceHasActiveVoice(int32_t sourceName);
