// Voices: play requests, slot choice and stealing, starting on a source, stops, pause and
// resume, the playing queries, and the end-of-playback records.
#include "Files/Sound/Audio_Voice.h"

#include <bit>
#include <cmath>
#include <mutex>

#include "Files/Base/Console.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Script_Object.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Support/Support_Data_Structures.h"

std::vector<CNoise*> g_Voices;
EndOfPlaybackManager g_EndOfPlayback;

namespace {
constexpr int kAsyncEventPlaybackEnded = 80;

// Play queues take the ids from kAudioQueueBase up to, but not including, kAudioStreamBase. Their
// voices are treated apart throughout: they never loop, get no end-of-playback record, and can
// hold queued buffers while inactive.
bool IsQueueId(uint32_t id) { return id >= uint32_t(kAudioQueueBase) && id < uint32_t(kAudioStreamBase); }

ALint SourceState(const CNoise* v) {
  // AL_INITIAL stands if the query writes nothing, so a voice without a usable source reads as not
  // playing.
  ALint state = AL_INITIAL;
  alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
  return state;
}
// A paused source counts as live: it will go on, so its voice must not be taken for a finished
// one.
bool SourceLive(const CNoise* v) {
  const ALint s = SourceState(v);
  return s == AL_PLAYING || s == AL_PAUSED;
}
}  // namespace

// ---- CNoise --------------------------------------------------------------------------------
uint32_t CNoise::Source() const {
  // A slot is an index into g_Audio.sources. The range check matters after the sources have been
  // deleted, when voices may still exist; 0 then stands for no source.
  return slot >= 0 && static_cast<size_t>(slot) < g_Audio.sources.size() ? g_Audio.sources[slot] : 0;
}

// True for a paused voice as well, since a paused source is live and a stream is judged only by
// its flags.
bool CNoise::IsPlaying() const {
  if (!active) return false;
  const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(soundId));
  if (s == nullptr) return false;
  // A stopped stream waits for its thread to close it; it no longer plays.
  if (s->IsStreamed()) return !stopped;
  return SourceLive(this);
}

// Multiplies the gains of voice, sound, emitter and audio group: 0.5, 0.8, 1 and 0.5 give 0.2. A
// missing sound or emitter counts as 1, and without a sound the group is left out.
float CNoise::GetGain() const {
  const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(soundId));
  float g = gain.Get() * (s ? s->gain.Get() : 1.0f);
  if (emitter) g *= emitter->gain;
  if (s) g *= AudioGroup_GainOf(s->audioGroup);
  return g;
}

float CNoise::GetPitch() const {
  const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(soundId));
  return (s ? s->pitch : 1.0f) * pitch * (emitter ? emitter->pitch : 1.0f);
}

float CNoise::GetStartOffset() const {
  // An offset of -1 means the play request gave none, so the sound's own applies. An explicit 0
  // starts at the beginning even if the sound has an offset.
  if (startOffset != -1) return startOffset;
  const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(soundId));
  return s ? s->startOffset : 0.0f;
}

AudioBus* CNoise::GetBus() const { return emitter ? emitter->bus : nullptr; }

// Sends the gain and remembers value, source and context, which SendGainIfChanged compares before
// it sends again. Code that sets AL_GAIN on the source directly would make that memory wrong.
void CNoise::SendGain() {
  const float g = GetGain();
  const uint32_t src = Source();
  alSourcef(src, AL_GAIN, g);
  // A gain the layer refuses raises an error each time it is set: it is never taken as set.
  sentTo = g >= 0 && g <= INFINITY ? alcGetCurrentContext() : nullptr;
  sentGain = g;
  sentSource = src;
}

// The source and the context are compared along with the value, because a voice may come to use
// another source, and a new context holds none of the old settings.
void CNoise::SendGainIfChanged() {
  // Setting the gain the source holds (to the bit: -0 is not 0) changes nothing, and takes the
  // layer's lock.
  if (sentTo != nullptr && std::bit_cast<uint32_t>(GetGain()) == std::bit_cast<uint32_t>(sentGain) &&
      Source() == sentSource && alcGetCurrentContext() == sentTo)
    return;
  SendGain();
}

// A soft stop silences the voice now and leaves the real stop to Audio_TickVoices two ticks later;
// an immediate one stops the source here. An inactive voice is ignored unless it belongs to a
// queue, which may still hold buffers.
void CNoise::Stop(bool immediate) {
  if (g_Audio.noAudio || (!active && !IsQueueId(soundId))) return;
  const bool queue = IsQueueId(soundId);
  const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(soundId));
  if (immediate) {
    // A soft stop has already marked the record. When the tick comes back here with the counter at
    // 2, marking again could hit a record that is not this play's.
    if (!queue && stopCounter <= 0) g_EndOfPlayback.MarkStopped(Source());
    stopped = true;
    if (s && s->IsStreamed()) {
      // The streaming thread closes the channel; the tick then releases the voice.
      g_OggAudio.StopSound(this);
      return;
    }
    alSourceStop(Source());
    // Reading the error here also clears it, so it is not blamed on a later step.
    if (const ALenum e = alGetError()) DebugConsoleOutput("Error stopping sound %d error code %d\n", soundId, e);
    Reset();
    return;
  }
  // A second soft stop while one is under way does nothing, so the countdown is not restarted.
  if (stopCounter != 0) return;
  stopCounter = 1;
  gain.Set(0, 0);
  // Far below ordinary priorities, so a voice on its way out is the first choice when
  // Audio_AllocateVoice has to steal.
  priority = -1.0e9f;
  SendGain();
  if (!queue) g_EndOfPlayback.MarkStopped(Source());
}

// Makes the voice free for reuse. The source must already be stopped, as a buffer cannot be
// detached from a playing one. The soundId stays, so Audio_FindVoiceForSound can still find a
// queue's idle voice.
void CNoise::Reset() {
  active = false;
  stopCounter = 0;
  stopped = false;
  if (emitter) emitter->RemoveVoice(this);
  emitter = nullptr;
  // A queue's buffers are released before the source is emptied below, while the source can still
  // be asked about them.
  if (IsQueueId(soundId)) Audio_ReleaseProcessedBuffers(this, static_cast<int32_t>(soundId), true);
  alSourcei(Source(), AL_BUFFER, 0);
}

// Streams are paused through the streamer, other voices on the source itself. A source that is not
// playing is left as it is.
void CNoise::Pause() {
  if (!active || g_Audio.noAudio) return;
  const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(soundId));
  if (s == nullptr) return;
  if (s->IsStreamed()) {
    g_OggAudio.PauseSound(this);
    return;
  }
  if (SourceState(this) != AL_PLAYING) return;
  alSourcePause(Source());
  if (const ALenum e = alGetError()) DebugConsoleOutput("Error pausing sound %d error code %d\n", soundId, e);
}

void CNoise::Resume() {
  if (!active || g_Audio.noAudio) return;
  const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(soundId));
  if (s == nullptr) return;
  if (s->IsStreamed()) {
    g_OggAudio.ResumeSound(this);
    return;
  }
  // Only a paused source is played: playing one that already runs would start it again from the
  // beginning.
  if (SourceState(this) != AL_PAUSED) return;
  // The mask call names no source, so it is set anew just before each play.
  alSetPlayMask(listenerMask);
  alSourcePlay(Source());
  if (const ALenum e = alGetError()) DebugConsoleOutput("Error resuming sound %d error code %d\n", soundId, e);
}

// ---- play requests -------------------------------------------------------------------------
void AudioPlayParams::SetCommon(int32_t soundIndex, int32_t emitterIndex_, float priority_, bool loop_) {
  soundId = soundIndex;
  sound = Audio_GetSound(soundIndex);
  emitterIndex = emitterIndex_;
  emitter = emitterIndex_ >= 0 && static_cast<size_t>(emitterIndex_) < g_Emitters.size() ? g_Emitters[emitterIndex_] : nullptr;
  priority = priority_;
  loop = loop_;
  gain = 1;
  // -1 leaves the choice to the sound's own start offset; see CNoise::GetStartOffset.
  offset = -1;
  pitch = 1;
  listenerMask = emitter ? emitter->listenerMask : 1;
}

void AudioPlayParams::Init(int32_t soundIndex, float priority_, bool loop_) {
  kind = 0;
  x = y = z = falloffRef = 0;
  falloffMax = falloffFactor = 1;
  SetCommon(soundIndex, -1, priority_, loop_);
}

void AudioPlayParams::InitAtPosition(int32_t soundIndex, bool loop_, float priority_, const AudioPosition& p) {
  kind = 1;
  x = p.x;
  y = p.y;
  z = p.z;
  falloffRef = p.falloffRef;
  falloffMax = p.falloffMax;
  falloffFactor = p.falloffFactor;
  SetCommon(soundIndex, -1, priority_, loop_);
}

// Position and falloff here are only placeholders: for kind 2, StartVoice reads them from the
// emitter when the sound starts.
void AudioPlayParams::InitOnEmitter(int32_t emitterIndex_, int32_t soundIndex, bool loop_, float priority_) {
  kind = 2;
  x = y = z = 0;
  falloffMax = falloffFactor = 1;
  SetCommon(soundIndex, emitterIndex_, priority_, loop_);
}

// Starts from the defaults and overwrites only what the struct holds as a real, an int32 or a
// bool. A missing field or one of another type, such as a string, keeps its default. Nothing is
// reported here; Validate does that.
void AudioPlayParams::FromStruct(KvObjectBase* object) {
  *this = AudioPlayParams{};
  if (object == nullptr) return;
  auto read = [](KvObjectBase* o, const char* key, double* out) {
    RValue v;
    JS_GetProperty(o, &v, key);
    const uint32_t k = RValue_Kind(&v);
    if (k != VALUE_REAL && k != VALUE_INT32 && k != VALUE_BOOL) return false;
    *out = k == VALUE_REAL ? v.val : (k == VALUE_INT32 ? double(v.v32) : double(v.v32 != 0));
    return true;
  };
  double d;
  if (read(object, "sound", &d)) soundId = static_cast<int32_t>(d);
  sound = Audio_GetSound(soundId);
  if (read(object, "emitter", &d)) emitterIndex = static_cast<int32_t>(d);
  // A position counts only when no emitter is named. Any other index makes this an emitter play,
  // so an index out of range leaves a null emitter, which Validate refuses.
  if (emitterIndex == -1) {
    RValue pos;
    JS_GetProperty(object, &pos, "position");
    if (RValue_Kind(&pos) == VALUE_OBJECT && pos.pObj) {
      kind = 1;
      KvObjectBase* p = pos.pObj;
      if (read(p, "x", &d)) x = static_cast<float>(d);
      if (read(p, "y", &d)) y = static_cast<float>(d);
      if (read(p, "z", &d)) z = static_cast<float>(d);
      if (read(p, "falloff_ref", &d)) falloffRef = static_cast<float>(d);
      if (read(p, "falloff_max", &d)) falloffMax = static_cast<float>(d);
      if (read(p, "falloff_factor", &d)) falloffFactor = static_cast<float>(d);
    }
  } else {
    kind = 2;
    emitter = emitterIndex >= 0 && static_cast<size_t>(emitterIndex) < g_Emitters.size() ? g_Emitters[emitterIndex] : nullptr;
  }
  if (read(object, "priority", &d)) priority = static_cast<float>(d);
  if (read(object, "loop", &d)) loop = d != 0;
  if (read(object, "gain", &d)) gain = d > 0 ? static_cast<float>(d) : 0.0f;
  // -1 keeps the default, meaning the sound's own offset. Other negatives become 0, so -3 starts
  // at the beginning.
  if (read(object, "offset", &d) && d != -1) offset = d > 0 ? static_cast<float>(d) : 0.0f;
  if (read(object, "pitch", &d)) pitch = d > 0 ? static_cast<float>(d) : 0.0f;
  // Goes through int64 because a full mask does not fit an int32: 4294967295 keeps all 32 bits,
  // and -1 gives the same mask.
  if (read(object, "listener_mask", &d)) listenerMask = static_cast<uint32_t>(static_cast<int64_t>(d));
}

// True means the request must not be played, the reverse of what the name suggests. Inactive audio
// is refused without a message; the other cases say why on the console.
bool AudioPlayParams::Validate() const {
  if (!Audio_Active()) return true;
  if (sound == nullptr) {
    DebugConsoleOutput("Error: No sound found for asset index %d\n", soundId);
    return true;
  }
  if (!AudioGroup_IsLoaded(sound->audioGroup)) {
    DebugConsoleOutput("Error: Audio group for %s (%d) is not loaded\n", Audio_GetName(soundId).c_str(), sound->audioGroup);
    return true;
  }
  if (kind == 2) {
    if (emitter == nullptr) {
      DebugConsoleOutput("Error: No emitter found for index %d\n", emitterIndex);
      return true;
    }
    if (!emitter->active) {
      DebugConsoleOutput("Error: Emitter %d is inactive\n", emitterIndex);
      return true;
    }
  }
  return false;
}

namespace {
// Sets up the source before it is played. Sources pass from voice to voice and keep their
// settings, so position, velocity, pitch, gain and bus are written at each start.
void StartVoice(CNoise* v, const AudioPlayParams& r) {
  const uint32_t src = v->Source();
  const cAudio_Sound* s = r.sound;
  if (s->IsStreamed()) {
    // Clears the flag a looping sound may have left on this source.
    alSourcei(src, AL_LOOPING, 0);
  } else if (!IsQueueId(v->soundId)) {
    // An alBuffer of 0 or -1 means none; both become 0, which leaves the source empty.
    alSourcei(src, AL_BUFFER, s->alBuffer > 0 ? s->alBuffer : 0);
    alSourcef(src, AL_SEC_OFFSET, v->GetStartOffset());
    alSourcei(src, AL_LOOPING, r.loop ? 1 : 0);
    alSourced(src, AL_LOOP_START_SEC, v->loopStart);
    alSourced(src, AL_LOOP_END_SEC, v->loopEnd);
  }
  v->SendGain();
  alSourcef(src, AL_PITCH, v->GetPitch());
  alSourceBus(src, v->GetBus());
  alSetPlayMask(v->listenerMask);
  if (r.kind == 1 || (r.kind == 2 && r.emitter)) {
    const bool e = r.kind == 2;
    alSourcef(src, AL_MAX_DISTANCE, e ? r.emitter->falloffMax : r.falloffMax);
    alSourcei(src, AL_SOURCE_RELATIVE, 0);
    if (e) {
      alSource3f(src, AL_POSITION, r.emitter->x, r.emitter->y, r.emitter->z);
      alSource3f(src, AL_VELOCITY, r.emitter->vx, r.emitter->vy, r.emitter->vz);
    } else {
      alSource3f(src, AL_POSITION, r.x, r.y, r.z);
      alSource3f(src, AL_VELOCITY, 0, 0, 0);
    }
    alSourcef(src, AL_REFERENCE_DISTANCE, e ? r.emitter->falloffRef : r.falloffRef);
    alSourcef(src, AL_ROLLOFF_FACTOR, e ? r.emitter->falloffFactor : r.falloffFactor);
    alSourcei(src, AL_DISTANCE_MODEL, Audio_GetALDistanceModel());
  } else {
    alSourcef(src, AL_MAX_DISTANCE, 100000);
    // With no position or emitter the source sits on the listener itself, so moving the listener
    // does not change the sound.
    alSourcei(src, AL_SOURCE_RELATIVE, 1);
    alSource3f(src, AL_POSITION, 0, 0, 0);
    alSource3f(src, AL_VELOCITY, 0, 0, 0);
  }
}

}  // namespace

// Turns a slot into a new play with its own instance id. The sound is used without a check, so
// Validate must have passed. The voice becomes active later, in Audio_PlaySoundOn, if the start
// works.
void Audio_InitVoice(CNoise* v, const AudioPlayParams& r) {
  v->stopCounter = 0;
  // Ids count up from kAudioInstanceBase + 1, which lets the calls below tell an instance from a
  // sound index by size alone.
  v->instanceId = g_Audio.nextInstanceId++;
  v->soundId = static_cast<uint32_t>(r.soundId);
  v->priority = r.priority;
  v->loop = IsQueueId(v->soundId) ? false : r.loop;
  v->gain.Set(r.gain, 0);
  v->startOffset = r.offset;
  v->pitch = r.pitch;
  v->listenerMask = r.listenerMask;
  v->emitter = r.emitter;
  v->loopStart = r.sound->loopStart;
  v->loopEnd = r.sound->loopEnd;
  if (r.kind == 2 && r.emitter) r.emitter->AddVoice(v);
  // Comes last, because it reads the gain, pitch, emitter, mask and loop points just set on the
  // voice.
  StartVoice(v, r);
}

// Starts a voice already set up by Audio_InitVoice. A queue plays what is queued on its source, a
// stream goes to the streamer, and a loaded sound needs an AL buffer; without one nothing starts
// and the result is false.
bool Audio_PlaySoundOn(cAudio_Sound* sound, CNoise* voice) {
  if (g_Audio.noAudio) return false;
  bool started = false;
  if (sound->isQueue) {
    alSetPlayMask(voice->listenerMask);
    alSourcePlay(voice->Source());
    started = true;
  } else if (sound->IsStreamed()) {
    // The path is looked up at the first play and kept on the sound, so later plays skip the file
    // check.
    if (sound->streamed && sound->resolvedPath == nullptr && sound->fileName) {
      const std::string path = LoadSave_BundlePath(sound->fileName);
      if (!path.empty() && LoadSave_CanOpenFile(path)) sound->SetResolvedPath(path.c_str());
    }
    started = g_OggAudio.PlaySound(sound, voice, -1) != -1;
  } else if (sound->alBuffer > 0) {
    alBufferName(static_cast<ALuint>(sound->alBuffer), sound->fileName ? sound->fileName : "");
    alSourcePlay(voice->Source());
    started = true;
  }
  if (started) {
    voice->stopped = false;
    voice->streamed = sound->IsStreamed();
    voice->active = true;
  } else if (voice->emitter) {
    // Audio_InitVoice added the voice to the emitter before the start was known to work; this
    // takes it off again.
    voice->emitter->RemoveVoice(voice);
  }
  return started;
}

// Runs the whole request: check, take a slot, set it up, start it, record it. Returns the instance
// id, or -1 if a step fails.
int32_t AudioPlayParams::Play() {
  if (Validate()) return -1;
  CNoise* v = Audio_AllocateVoice(soundId, priority);
  if (v == nullptr) return -1;
  // Reports and clears errors left by earlier calls, so the check after the start shows only what
  // this play caused.
  Audio_CheckError("Before playing sound");
  Audio_InitVoice(v, *this);
  if (!Audio_PlaySoundOn(sound, v)) return -1;
  Audio_CheckError("After playing sound");
  // Recorded only once started, so a failed play sends no ended event.
  if (!IsQueueId(v->soundId)) g_EndOfPlayback.Register(v->Source(), static_cast<int32_t>(v->instanceId), soundId);
  return static_cast<int32_t>(v->instanceId);
}

// ---- slots ---------------------------------------------------------------------------------
CNoise* Audio_AllocateVoice(int32_t soundId, float priority) {
  if (g_Audio.noAudio) return nullptr;
  const cAudio_Sound* s = Audio_GetSound(soundId);
  const bool streamable = s && s->IsStreamed();
  if (IsQueueId(static_cast<uint32_t>(soundId))) {
    // A queue goes back to the voice it had, provided that voice is idle, so its buffers stay on
    // one source.
    if (CNoise* v = Audio_FindVoiceForSound(soundId)) {
      const cAudio_Sound* vs = Audio_GetSound(static_cast<int32_t>(v->soundId));
      if (!v->active || vs == nullptr || (!vs->IsStreamed() && !SourceLive(v))) return v;
    }
  }
  for (CNoise* v : g_Voices) {
    if (IsQueueId(v->soundId)) {
      ALint queued = 0;
      alGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
      // An inactive queue voice may still hold audio waiting to play, so its slot is not free.
      if (queued > 0) continue;
    }
    if (!v->active) return v;
    // A loaded sound that ran to its end is noticed here, by its source state, and its voice is
    // cleared for reuse. A stream's source state is not taken as its end.
    if (!v->streamed) {
      const ALint st = SourceState(v);
      if (st == AL_STOPPED || st == AL_INITIAL) {
        v->Reset();
        return v;
      }
    }
  }
  // Slots are handed out in order and match the voice's index in g_Voices. The limit keeps them
  // within the list of sources.
  if (static_cast<int32_t>(g_Voices.size()) < g_Audio.voiceLimit) {
    auto* v = new CNoise();
    v->slot = static_cast<int32_t>(g_Voices.size());
    v->listenerMask = g_Audio.listenerMask;
    g_Voices.push_back(v);
    return v;
  }
  CNoise* best = nullptr;
  float bound = priority;
  for (CNoise* v : g_Voices) {
    // Looks for the lowest priority strictly below the request's. For a request at 10 and voices
    // at 10, 5 and 3, the bound falls to 5 and then 3, and the third is taken; equal priority is
    // never stolen. A streamed voice gives way only to a streamed sound.
    if (v->priority < bound && (streamable || !v->streamed)) {
      best = v;
      bound = v->priority;
    }
  }
  if (best) best->Stop(true);
  return best;
}

// A voice in a soft stop is not found, so to callers the instance is gone as soon as it is
// stopped.
CNoise* Audio_FindVoice(int32_t instanceId) {
  for (CNoise* v : g_Voices)
    if (v->active && v->stopCounter == 0 && v->instanceId == static_cast<uint32_t>(instanceId)) return v;
  return nullptr;
}

// Unlike Audio_FindVoice this also returns inactive voices, so callers must check;
// Audio_AllocateVoice relies on it to find a queue's idle voice.
CNoise* Audio_FindVoiceForSound(int32_t soundId) {
  for (CNoise* v : g_Voices)
    if (v->stopCounter == 0 && v->soundId == static_cast<uint32_t>(soundId)) return v;
  return nullptr;
}

// ---- operations on a sound or an instance ---------------------------------------------------
void Audio_StopSound(int32_t id) {
  if (!Audio_Active()) return;
  if (id >= kAudioInstanceBase) {
    if (CNoise* v = Audio_FindVoice(id)) v->Stop(false);
    return;
  }
  for (CNoise* v : g_Voices)
    if (v->soundId == static_cast<uint32_t>(id) && !v->stopped) v->Stop(false);
}

void Audio_StopAll(bool immediate) {
  if (!Audio_Active()) return;
  for (CNoise* v : g_Voices) v->Stop(immediate);
}

void Audio_PauseSound(int32_t id) {
  if (!Audio_Active()) return;
  if (id >= kAudioInstanceBase) {
    if (CNoise* v = Audio_FindVoice(id)) v->Pause();
    return;
  }
  for (CNoise* v : g_Voices)
    if (v->soundId == static_cast<uint32_t>(id)) v->Pause();
}

void Audio_ResumeSound(int32_t id) {
  if (!Audio_Active()) return;
  if (id >= kAudioInstanceBase) {
    if (CNoise* v = Audio_FindVoice(id)) v->Resume();
    return;
  }
  for (CNoise* v : g_Voices)
    if (v->soundId == static_cast<uint32_t>(id)) v->Resume();
}

void Audio_PauseAll() {
  if (!Audio_Active()) return;
  for (CNoise* v : g_Voices)
    if (v->active) v->Pause();
}

void Audio_ResumeAll() {
  if (!Audio_Active()) return;
  for (CNoise* v : g_Voices)
    if (v->active) v->Resume();
}

bool Audio_Exists(int32_t id) {
  if (!Audio_Active()) return false;
  // For a sound index, existing means being in the sound tables, playing or not. For an instance
  // it means still playing or paused.
  if (id < kAudioInstanceBase) return Audio_GetSound(id) != nullptr;
  const CNoise* v = Audio_FindVoice(id);
  return v && v->IsPlaying();
}

// A paused sound still counts as playing; one in a soft stop does not, though its source runs for
// two more ticks.
bool Audio_IsPlaying(int32_t id) {
  if (!Audio_Active()) return false;
  if (id >= kAudioInstanceBase) {
    const CNoise* v = Audio_FindVoice(id);
    return v && v->stopCounter == 0 && v->IsPlaying();
  }
  for (const CNoise* v : g_Voices)
    if (v->soundId == static_cast<uint32_t>(id) && v->active && v->stopCounter == 0 && v->IsPlaying()) return true;
  return false;
}

bool Audio_IsPaused(int32_t id) {
  if (!Audio_Active()) return false;
  if (id >= kAudioInstanceBase) {
    const CNoise* v = Audio_FindVoice(id);
    return v && SourceState(v) == AL_PAUSED;
  }
  for (const CNoise* v : g_Voices)
    if (v->soundId == static_cast<uint32_t>(id) && v->active && SourceState(v) == AL_PAUSED) return true;
  return false;
}

void Audio_GroupStopAll(int32_t group) {
  for (CNoise* v : g_Voices) {
    const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(v->soundId));
    if (v->active && s && s->audioGroup == group) v->Stop(false);
  }
}

// Goes by the active flag. Right after Audio_GroupStopAll the group is therefore not yet silent;
// the ticks must first carry the soft stops through.
bool Audio_GroupIsSilent(int32_t group) {
  for (const CNoise* v : g_Voices) {
    const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(v->soundId));
    if (v->active && s && s->audioGroup == group) return false;
  }
  return true;
}

void Audio_TickVoices() {
  for (CNoise* v : g_Voices) {
    // A soft stop runs 1, 2 (stopped for real, the counter left at 3), then back to 0.
    if (v->stopCounter == 1) {
      v->stopCounter = 2;
    } else if (v->stopCounter == 2) {
      v->Stop(true);
      // Set after the stop, because Reset puts the counter back to 0. At 3 the voice stays hidden
      // from Audio_FindVoice for one more tick.
      v->stopCounter = 3;
    } else if (v->stopCounter >= 3) {
      v->stopCounter = 0;
    } else if (v->active) {
      v->gain.Update();
      if (v->slot >= 0) v->SendGainIfChanged();
    }
  }
}

void Audio_FreeVoices() {
  // Queues keep a pointer to their voice, so those are cleared before the voices are deleted.
  for (cAudio_Sound* q : g_Audio.queues)
    if (q) q->queueVoice = nullptr;
  for (CNoise* v : g_Voices) {
    if (v->emitter) v->emitter->RemoveVoice(v);
    delete v;
  }
  g_Voices.clear();
}

// ---- end of playback -----------------------------------------------------------------------
bool EndOfPlaybackManager::QueueEnded(uint32_t source, bool fromMixer) {
  auto it = records_.find(source);
  if (it == records_.end()) return false;
  size_t n = 0;
  for (const Ended& e : ended_) n += e.source == source;
  if (n >= it->second.size()) return false;
  ended_.push_back({source, fromMixer});
  anyEnded_.store(true, std::memory_order_release);
  return true;
}

void EndOfPlaybackManager::Register(uint32_t source, int32_t instanceId, int32_t soundId) {
  std::lock_guard<Mutex> l(lock_);
  // Records for a source queue up oldest first, since it may be playing again before Tick has
  // handled its previous end.
  records_[source].push_back({instanceId, soundId, false});
}

void EndOfPlaybackManager::MarkStopped(uint32_t source) {
  std::lock_guard<Mutex> l(lock_);
  auto it = records_.find(source);
  if (it == records_.end() || it->second.empty()) return;
  Record& newest = it->second.back();
  // A stop concerns the play now on the source, which is the newest record. If its end is already
  // queued, it finished by itself and is not marked as stopped.
  if (QueueEnded(source)) newest.wasStopped = true;
}

void EndOfPlaybackManager::OnSourcesEnded(const int32_t* sources, int32_t count) {
  if (count <= 0) return;
  std::lock_guard<Mutex> l(lock_);
  for (int32_t i = 0; i < count; ++i) QueueEnded(static_cast<uint32_t>(sources[i]));
}

void EndOfPlaybackManager::OnSourcesStopped(const int32_t* sources, int32_t count) {
  if (count <= 0) return;
  std::lock_guard<Mutex> l(lock_);
  for (int32_t i = 0; i < count; ++i) QueueEnded(static_cast<uint32_t>(sources[i]), true);
}

// Works in stages: take the reports under the lock, drop the mixer's reports for sources still
// streaming, match the rest to records under the lock again, then send the events without it.
void EndOfPlaybackManager::Tick() {
  // A report queued after this look is taken at the next tick, as one queued after the lock.
  if (!anyEnded_.load(std::memory_order_acquire) && pending_.empty()) return;
  std::vector<Ended> ended;
  {
    std::lock_guard<Mutex> l(lock_);
    ended.assign(ended_.begin(), ended_.end());
    ended_.clear();
    anyEnded_.store(false, std::memory_order_relaxed);
  }
  // Asked without our lock: the streamer's locks are taken before the mixer's, which calls us.
  std::erase_if(ended, [](const Ended& e) { return e.fromMixer && g_OggAudio.IsStreaming(e.source); });
  {
    std::lock_guard<Mutex> l(lock_);
    for (const Ended& e : ended) {
      auto it = records_.find(e.source);
      if (it == records_.end() || it->second.empty()) continue;
      // Each report uses up the oldest record of its source, so two plays on one source end in the
      // order they began.
      pending_.push_back(it->second.front());
      it->second.pop_front();
    }
  }
  while (!pending_.empty()) {
    const Record r = pending_.front();
    // Removed before the event is queued, so each record is sent once.
    pending_.pop_front();
    const DsMapPair pairs[] = {{"sound_id", double(r.instanceId), nullptr},
                               {"asset_id", double(r.soundId), nullptr},
                               {"was_stopped", r.wasStopped ? 1.0 : 0.0, nullptr}};
    AsyncEvent_QueueMap(DsMap_CreateFromPairs(3, pairs), kAsyncEventPlaybackEnded);
  }
}

// Turns every open record into a pending event marked as stopped, for when the sources are about
// to go. The queued reports are dropped, since their records are already covered. Tick uses
// pending_ without the lock, so this belongs on the same thread.
void EndOfPlaybackManager::Flush() {
  std::lock_guard<Mutex> l(lock_);
  for (auto& [source, queue] : records_)
    for (Record r : queue) {
      r.wasStopped = true;
      pending_.push_back(r);
    }
  records_.clear();
  ended_.clear();
  anyEnded_.store(false, std::memory_order_relaxed);
}

// Unlike Flush, forgets pending events too, so nothing is sent for sounds that were playing.
void EndOfPlaybackManager::Clear() {
  std::lock_guard<Mutex> l(lock_);
  records_.clear();
  ended_.clear();
  anyEnded_.store(false, std::memory_order_relaxed);
  pending_.clear();
}
