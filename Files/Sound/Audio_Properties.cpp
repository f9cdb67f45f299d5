// Sound and instance properties: gain, pitch, loop flag and points, track position, listener
// mask, audio group and type, by sound id or instance id.
#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"

namespace {
// An id at or above kAudioInstanceBase is looked up as a voice with Audio_FindVoice, and a lower
// one as a sound with Audio_GetSound. Setters store the value on what they find and, where it can
// take effect at once, pass it on: to g_OggAudio for a streamed voice's loop and position, to the
// voice's al source otherwise. Sound-level changes to pitch, loop points or unfaded gain also walk
// g_Voices, so voices already on that sound follow. Getters fall back to a fixed default when
// audio is inactive or the id finds nothing.
bool IsQueueId(int32_t id) { return id >= kAudioQueueBase && id < kAudioStreamBase; }

// A length of zero or less counts as not yet measured. Audio_GetLength is then called for what it
// stores in the record, since its result is dropped and s->length is read again. An unknown sound
// gives 0, which pulls the loop points clamped against it down to 0.
double SoundLength(int32_t soundId) {
  cAudio_Sound* s = Audio_GetSound(soundId);
  if (s == nullptr) return 0;
  if (s->length <= 0) Audio_GetLength(soundId);
  return s->length;
}
}  // namespace

// A loopEnd of 0 means no end is set, so the whole sound is the limit: for a 10-second sound,
// loopEnd 4 gives 4 and loopEnd 0 gives 10.
double CNoise::GetLoopLimit() const {
  return loopEnd > 0 ? loopEnd : SoundLength(static_cast<int32_t>(soundId));
}

void CNoise::SetGain(float value, int32_t milliseconds) {
  if (milliseconds != 0) {
    gain.Set(value, milliseconds);
    return;
  }
  gain.Set(value, 0);
  // Without an active voice that holds a slot and is not stopping, the value just stays in gain.
  if (active && stopCounter == 0 && slot >= 0) SendGain();
}

void CNoise::SetLoop(bool flag) {
  if (!Live()) return;
  loop = flag;
  if (streamed) g_OggAudio.SetLoop(this, flag);
  else alSourcei(Source(), AL_LOOPING, flag ? 1 : 0);
}

// The start is held to the present end, so the order of calls matters. Moving a loop from 1..4 to
// 6..8 needs the end first: setting the start first would cut 6 down to 4.
void CNoise::SetLoopStart(double x) {
  if (!Live()) return;
  const double limit = GetLoopLimit();
  loopStart = std::min(std::max(x, 0.0), limit);
  if (streamed) g_OggAudio.SetLoopStart(this, loopStart);
  else alSourced(Source(), AL_LOOP_START_SEC, loopStart);
}

void CNoise::SetLoopEnd(double x) {
  if (!Live()) return;
  // Zero or less clears the end, as loopEnd becomes 0 and GetLoopLimit then uses the full length.
  // A positive end cannot fall before loopStart: with a start of 3 in a 10-second sound, 2 becomes
  // 3 and 12 becomes 10.
  const double floor = x <= 0 ? 0 : loopStart;
  loopEnd = std::min(std::max(x, floor), SoundLength(static_cast<int32_t>(soundId)));
  if (streamed) g_OggAudio.SetLoopEnd(this, loopEnd);
  else alSourced(Source(), AL_LOOP_END_SEC, loopEnd);
}

void Audio_SetGain(int32_t id, float gain, int32_t milliseconds) {
  if (!Audio_Active()) return;
  if (gain < 0) gain = 0;
  if (id >= kAudioInstanceBase) {
    if (CNoise* v = Audio_FindVoice(id)) v->SetGain(gain, milliseconds);
    return;
  }
  cAudio_Sound* s = Audio_GetSound(id);
  if (s == nullptr) return;
  // A timed change only sets up the fade on the sound; the voices are not sent anything from here.
  if (milliseconds != 0) {
    s->gain.Set(gain, milliseconds);
    return;
  }
  s->gain.Set(gain, 0);
  for (CNoise* v : g_Voices)
    if (v->active && v->stopCounter == 0 && v->slot >= 0 && v->soundId == static_cast<uint32_t>(id))
      v->SendGain();
}

double Audio_GetGain(int32_t id) {
  if (!Audio_Active()) return 0;
  if (id >= kAudioInstanceBase) {
    const CNoise* v = Audio_FindVoice(id);
    return v ? v->gain.Get() : 0;
  }
  const cAudio_Sound* s = Audio_GetSound(id);
  return s ? s->gain.Get() : 0;
}

void Audio_SetPitch(int32_t id, float pitch) {
  if (!Audio_Active()) return;
  // Zero and negative pitches are raised to 0.0039 before they are stored, so the getter returns
  // the clamped value and not the one passed in.
  pitch = std::min(std::max(pitch, 0.0039f), 256.0f);
  if (id >= kAudioInstanceBase) {
    CNoise* v = Audio_FindVoice(id);
    if (v == nullptr) return;
    v->pitch = pitch;
    if (v->slot >= 0) alSourcef(v->Source(), AL_PITCH, v->GetPitch());
    return;
  }
  cAudio_Sound* s = Audio_GetSound(id);
  if (s == nullptr) return;
  s->pitch = pitch;
  for (CNoise* v : g_Voices)
    if (v->active && v->stopCounter == 0 && v->soundId == static_cast<uint32_t>(id))
      alSourcef(v->Source(), AL_PITCH, v->GetPitch());
}

double Audio_GetPitch(int32_t id) {
  if (!Audio_Active()) return 1;
  if (id >= kAudioInstanceBase) {
    const CNoise* v = Audio_FindVoice(id);
    return v ? v->pitch : 1;
  }
  const cAudio_Sound* s = Audio_GetSound(id);
  return s ? s->pitch : 1;
}

void Audio_SetLoop(int32_t id, bool flag) {
  if (!Audio_Active() || id < kAudioInstanceBase) return;
  CNoise* v = Audio_FindVoice(id);
  // Queue voices are left out: their buffers must finish and be released one by one, and
  // Audio_QueueBufferSound turns AL_LOOPING off with each append.
  if (v && !IsQueueId(static_cast<int32_t>(v->soundId))) v->SetLoop(flag);
}

bool Audio_GetLoop(int32_t id) {
  if (!Audio_Active() || id < kAudioInstanceBase) return false;
  const CNoise* v = Audio_FindVoice(id);
  return v && v->Live() && v->loop;
}

void Audio_SetLoopStart(int32_t id, double x) {
  if (!Audio_Active()) return;
  if (id >= kAudioInstanceBase) {
    CNoise* v = Audio_FindVoice(id);
    if (v && !IsQueueId(static_cast<int32_t>(v->soundId))) v->SetLoopStart(x);
    return;
  }
  cAudio_Sound* s = Audio_GetSound(id);
  if (s == nullptr || IsQueueId(id)) return;
  // The length has to be known before the clamp below, which uses it as the limit when the sound
  // has no loop end.
  if (s->length <= 0) Audio_GetLength(id);
  s->loopStart = std::min(std::max(x, 0.0), s->GetLoopLimit());
  // Each voice clamps again against its own loopEnd, so it can differ from the sound: a start of 6
  // becomes 4 on a voice whose loop ends at 4.
  for (CNoise* v : g_Voices)
    if (v->soundId == static_cast<uint32_t>(id)) v->SetLoopStart(s->loopStart);
}

void Audio_SetLoopEnd(int32_t id, double x) {
  if (!Audio_Active()) return;
  if (id >= kAudioInstanceBase) {
    CNoise* v = Audio_FindVoice(id);
    if (v && !IsQueueId(static_cast<int32_t>(v->soundId))) v->SetLoopEnd(x);
    return;
  }
  cAudio_Sound* s = Audio_GetSound(id);
  if (s == nullptr || IsQueueId(id)) return;
  if (s->length <= 0) Audio_GetLength(id);
  const double floor = x <= 0 ? 0 : s->loopStart;
  s->loopEnd = std::min(std::max(x, floor), double(s->length));
  for (CNoise* v : g_Voices)
    if (v->soundId == static_cast<uint32_t>(id)) v->SetLoopEnd(s->loopEnd);
}

double Audio_GetLoopStart(int32_t id) {
  if (!Audio_Active()) return 0;
  if (id >= kAudioInstanceBase) {
    const CNoise* v = Audio_FindVoice(id);
    return v && v->Live() ? v->loopStart : 0;
  }
  const cAudio_Sound* s = Audio_GetSound(id);
  return s ? s->loopStart : 0;
}

double Audio_GetLoopEnd(int32_t id) {
  if (!Audio_Active()) return 0;
  if (id >= kAudioInstanceBase) {
    const CNoise* v = Audio_FindVoice(id);
    return v && v->Live() ? v->loopEnd : 0;
  }
  const cAudio_Sound* s = Audio_GetSound(id);
  return s ? s->loopEnd : 0;
}

void Audio_SetTrackPosition(int32_t id, double x) {
  if (!Audio_Active()) return;
  if (x < 0) x = 0;
  // Queue ids lie below kAudioInstanceBase, so without this test they would be taken for plain
  // sounds further down.
  if (IsQueueId(id)) {
    DebugConsoleOutput("Error: audio_sound_set_track_position not supported on sound queues.\n");
    return;
  }
  if (id < 0) return;
  if (id < kAudioInstanceBase) {
    cAudio_Sound* s = Audio_GetSound(id);
    // An offset at or past the end is ignored and the old one stays: for a 5-second sound, 4.9 is
    // kept and 5 is not.
    if (s && x < Audio_GetLength(id)) s->startOffset = static_cast<float>(x);
    return;
  }
  CNoise* v = Audio_FindVoice(id);
  if (v == nullptr) return;
  if (v->streamed) {
    g_OggAudio.SetStartPosition(v, static_cast<float>(x));
    return;
  }
  if (!v->IsPlaying()) return;
  alSourcef(v->Source(), AL_SEC_OFFSET, static_cast<float>(x));
  Audio_CheckError("Set track position failed");
}

double Audio_GetTrackPosition(int32_t id) {
  if (!Audio_Active() || id < 0) return 0;
  const CNoise* v = nullptr;
  if (id >= kAudioInstanceBase) {
    v = Audio_FindVoice(id);
  } else if (IsQueueId(id)) {
    // A queue's position is that of the voice playing it. A plain sound id instead gives the
    // stored start offset, not the progress of any instance.
    v = Audio_FindVoiceForSound(id);
  } else {
    const cAudio_Sound* s = Audio_GetSound(id);
    return s ? s->startOffset : 0;
  }
  if (v == nullptr || Audio_GetSound(static_cast<int32_t>(v->soundId)) == nullptr) return 0;
  if (v->streamed) return g_OggAudio.GetTrackPosition(const_cast<CNoise*>(v));
  float seconds = 0;
  alGetSourcef(v->Source(), AL_SEC_OFFSET, &seconds);
  return seconds;
}

void Audio_SetSoundListenerMask(int32_t id, uint32_t mask) {
  if (!Audio_Active() || id < kAudioInstanceBase) return;
  CNoise* v = Audio_FindVoice(id);
  if (v == nullptr) return;
  v->listenerMask = mask;
  alSourcePlayMask(v->Source(), mask);
}

uint32_t Audio_GetSoundListenerMask(int32_t id) {
  if (!Audio_Active() || id < kAudioInstanceBase) return 1;
  const CNoise* v = Audio_FindVoice(id);
  return v ? v->listenerMask : 1;
}

int32_t Audio_GetAudioGroup(int32_t id) {
  if (!Audio_Active()) return -1;
  if (id >= kAudioInstanceBase) {
    const CNoise* v = Audio_FindVoice(id);
    if (v == nullptr) return -1;
    // From here on an instance is treated as the sound it plays, since the group belongs to the
    // sound.
    id = static_cast<int32_t>(v->soundId);
  }
  const cAudio_Sound* s = Audio_GetSound(id);
  return s ? s->audioGroup : -1;
}

int32_t Audio_GetType(int32_t id) {
  if (g_Audio.noAudio) return -1;
  if (id >= kAudioInstanceBase) {
    const CNoise* v = Audio_FindVoice(id);
    if (v == nullptr) return -1;
    id = static_cast<int32_t>(v->soundId);
  }
  const cAudio_Sound* s = Audio_GetSound(id);
  if (s == nullptr) return -1;
  return s->streamed ? 1 : 0;
}
