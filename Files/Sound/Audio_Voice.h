// Voices (one playing instance of a sound, on the source of its slot), play requests with
// the choice of a slot (priorities, stealing), stops (at once, or softly over two ticks),
// pause and resume, the per-sound and per-instance properties, emitters, the listener and
// the falloff models, and the end-of-playback events (asynchronous event 80).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Files/Sound/Audio_Sound.h"
#include "Platform/Mutex.h"

class AudioBus;
class CEmitter;
class KvObjectBase;

struct CNoise {
  bool active = false;
  int32_t stopCounter = 0;
  bool streamed = false, stopped = false;
  int32_t slot = -1;
  uint32_t instanceId = 0;
  uint32_t soundId = 0;
  float priority = 1;
  bool loop = false;
  GainRamp gain;
  float startOffset = -1;
  float pitch = 1;
  uint32_t listenerMask = 1;
  CEmitter* emitter = nullptr;
  double loopStart = 0, loopEnd = 0;
  // The gain last set on the source, which source and in which context: the tick sets it
  // again only when one of them changed. Every gain the voice sets goes through SendGain.
  float sentGain = 0;
  uint32_t sentSource = 0;
  const void* sentTo = nullptr;  // null: nothing known on the source

  uint32_t Source() const;
  bool IsPlaying() const;
  float GetGain() const;
  float GetPitch() const;
  float GetStartOffset() const;
  AudioBus* GetBus() const;
  double GetLoopLimit() const;
  bool Live() const { return active && stopCounter <= 0 && slot >= 0; }
  // Sets GetGain() on the source; the tick's form skips it when the source holds it already.
  void SendGain();
  void SendGainIfChanged();
  void Stop(bool immediate);
  void Reset();
  void Pause();
  void Resume();
  void SetGain(float value, int32_t milliseconds);
  void SetLoop(bool flag);
  void SetLoopStart(double seconds);
  void SetLoopEnd(double seconds);
};

struct AudioPosition {
  float x = 0, y = 0, z = 0, falloffRef = 0, falloffMax = 1, falloffFactor = 1;
};

struct AudioPlayParams {
  int32_t kind = 0;  // 0 plain, 1 at a position, 2 on an emitter
  float x = 0, y = 0, z = 0;
  float falloffRef = 0, falloffMax = 1, falloffFactor = 1;
  cAudio_Sound* sound = nullptr;
  int32_t soundId = -1;
  CEmitter* emitter = nullptr;
  int32_t emitterIndex = -1;
  float priority = 0;
  bool loop = false;
  float gain = 1;
  float offset = -1;
  float pitch = 1;
  uint32_t listenerMask = 1;

  void SetCommon(int32_t sound, int32_t emitter, float priority, bool loop);
  void Init(int32_t sound, float priority, bool loop);
  void InitAtPosition(int32_t sound, bool loop, float priority, const AudioPosition& position);
  void InitOnEmitter(int32_t emitter, int32_t sound, bool loop, float priority);
  // The struct of audio_play_sound_ext (a script object); members of other kinds keep defaults.
  void FromStruct(KvObjectBase* object);
  bool Validate() const;  // true: refuse
  int32_t Play();
};

class CEmitter {
 public:
  float x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0;
  bool active = false;
  float falloffRef = 100, falloffMax = 100000, falloffFactor = 1;
  float gain = 1, pitch = 1;
  uint32_t listenerMask = 1;
  std::vector<CNoise*> voices;
  AudioBus* bus = nullptr;

  CEmitter();
  void AddVoice(CNoise* voice);
  void RemoveVoice(CNoise* voice);
  void Reset();
};

struct AudioListener {
  float x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0;
  float atX = 0, atY = 0, atZ = -1, upX = 0, upY = 0, upZ = 1;
  float gain = 1;
  bool changed = true;
  // The context the values were last set on: another one (or a changed value) sets them again.
  const void* flushedTo = nullptr;
  void Flush();
};

// Playback records per source; the mixer reports sources that ran out of data from its own
// thread, everything else runs on the main thread.
class EndOfPlaybackManager {
 public:
  struct Record {
    int32_t instanceId;
    int32_t soundId;
    bool wasStopped;
  };
  void Register(uint32_t source, int32_t instanceId, int32_t soundId);
  void MarkStopped(uint32_t source);
  void OnSourcesEnded(const int32_t* sources, int32_t count);
  // The mixer's report that sources stopped. A streamed voice's source also stops when it runs
  // dry before its thread refills it; the tick drops those while the stream goes on (the
  // streamer ends the record when the stream itself ends).
  void OnSourcesStopped(const int32_t* sources, int32_t count);
  void Tick();
  void Flush();
  void Clear();

 private:
  bool QueueEnded(uint32_t source, bool fromMixer = false);  // under the lock
  Mutex lock_{"EndOfPlaybackManager Mutex"};
  std::map<uint32_t, std::deque<Record>> records_;
  struct Ended {
    uint32_t source;
    bool fromMixer;
  };
  std::deque<Ended> ended_;
  // ended_ is not empty (set under the lock): a tick with none queued takes no lock.
  std::atomic<bool> anyEnded_{false};
  std::deque<Record> pending_;
};
extern EndOfPlaybackManager g_EndOfPlayback;

// ---- voices --------------------------------------------------------------------------------
extern std::vector<CNoise*> g_Voices;
CNoise* Audio_AllocateVoice(int32_t soundId, float priority);
// Gives the voice an instance id and the request's settings on its source (not started).
void Audio_InitVoice(CNoise* voice, const AudioPlayParams& request);
CNoise* Audio_FindVoice(int32_t instanceId);
CNoise* Audio_FindVoiceForSound(int32_t soundId);
bool Audio_PlaySoundOn(cAudio_Sound* sound, CNoise* voice);
void Audio_StopSound(int32_t id);
void Audio_StopAll(bool immediate);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_Exists(int32_t id);
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
void Audio_GroupStopAll(int32_t group);
bool Audio_GroupIsSilent(int32_t group);
// The tick's voice step (soft-stop counters, gain fades).
void Audio_TickVoices();
void Audio_FreeVoices();

// ---- properties ----------------------------------------------------------------------------
void Audio_SetGain(int32_t id, float gain, int32_t milliseconds);
double Audio_GetGain(int32_t id);
void Audio_SetPitch(int32_t id, float pitch);
double Audio_GetPitch(int32_t id);
void Audio_SetLoop(int32_t id, bool flag);
bool Audio_GetLoop(int32_t id);
void Audio_SetLoopStart(int32_t id, double seconds);
void Audio_SetLoopEnd(int32_t id, double seconds);
double Audio_GetLoopStart(int32_t id);
double Audio_GetLoopEnd(int32_t id);
void Audio_SetTrackPosition(int32_t id, double seconds);
double Audio_GetTrackPosition(int32_t id);
void Audio_SetSoundListenerMask(int32_t id, uint32_t mask);
uint32_t Audio_GetSoundListenerMask(int32_t id);
int32_t Audio_GetAudioGroup(int32_t id);
int32_t Audio_GetType(int32_t id);

// ---- emitters, listener, falloff -----------------------------------------------------------
extern std::vector<CEmitter*> g_Emitters;
extern AudioListener* g_Listener;
int32_t Audio_CreateEmitter();
void Audio_EmitterFree(int32_t index);
bool Audio_EmitterExists(int32_t index);
CEmitter* Audio_GetEmitter(int32_t index);  // raises for a missing or inactive emitter
void Audio_EmitterSetPosition(int32_t index, float x, float y, float z);
void Audio_EmitterSetVelocity(int32_t index, float x, float y, float z);
void Audio_EmitterGetPosition(int32_t index, float out[3]);
void Audio_EmitterGetVelocity(int32_t index, float out[3]);
void Audio_EmitterSetFalloff(int32_t index, float reference, float maximum, float factor);
void Audio_EmitterSetGain(int32_t index, float gain);
double Audio_EmitterGetGain(int32_t index);
void Audio_EmitterSetPitch(int32_t index, float pitch);
double Audio_EmitterGetPitch(int32_t index);
void Audio_EmitterSetListenerMask(int32_t index, uint32_t mask);
uint32_t Audio_EmitterGetListenerMask(int32_t index);
// Buses (nothing without a bus graph): an emitter's bus (the main bus by default), moving it,
// new buses, the active emitters on a bus, and moving them back to the main bus.
void Audio_EmitterSetBus(int32_t index, AudioBus* bus);
AudioBus* Audio_EmitterGetBus(int32_t index);
AudioBus* Audio_BusCreate();
std::vector<int32_t> Audio_BusGetEmitters(AudioBus* bus);
void Audio_BusClearEmitters(AudioBus* bus);
void Audio_TickEmitters();
// The emitter's bus (null: the main bus) given to every voice in its list.
void Audio_EmitterApplyBus(CEmitter* emitter, AudioBus* bus);
void Audio_FreeEmitters();
void Audio_SetListenerPosition(int32_t index, float x, float y, float z);
void Audio_SetListenerVelocity(int32_t index, float x, float y, float z);
void Audio_SetListenerOrientation(int32_t index, float ax, float ay, float az, float ux, float uy, float uz);
void Audio_SetMasterGain(int32_t index, float gain);
double Audio_GetMasterGain(int32_t index);
int32_t Audio_GetListenerData(int32_t index);
int32_t Audio_GetListenerInfo(int32_t index);
uint32_t Audio_GetListenerMask();
void Audio_SetListenerMask(uint32_t mask);
void Audio_SetFalloffModel(int32_t model);
int32_t Audio_GetALDistanceModel();
