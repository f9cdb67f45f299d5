// The audio system's life cycle: on or off, start-up, preparing sounds, the per-frame tick,
// the source count, shutdown and the layer's error reporter.
#include "Files/Base/Console.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Sound/KvOpenAL/Mixer.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Timing.h"

namespace {
constexpr int kAsyncEventSystem = 75;

// Passes the mixer's report on marked as the mixer's own, which lets EndOfPlaybackManager::Tick
// drop it while the streamer still feeds that source.
void EndedSink(const int32_t* names, int32_t count) { g_EndOfPlayback.OnSourcesStopped(names, count); }

// Buffers are detached before the sources go, so no source still holds one. The list is emptied,
// so a second call returns at once.
void DeleteSources() {
  if (g_Audio.sources.empty()) return;
  for (uint32_t s : g_Audio.sources) alSourcei(s, AL_BUFFER, 0);
  alDeleteSources(static_cast<ALsizei>(g_Audio.sources.size()), g_Audio.sources.data());
  g_Audio.sources.clear();
}
}  // namespace

// Only stores the two choices. Audio_Init acts on them, so this comes first; noAudio wins over
// optionOn there.
void Audio_Configure(bool optionOn, bool noAudio) {
  g_Audio.on = optionOn;
  g_Audio.noAudio = noAudio;
}

// Reading the error also clears it, so a call reports what went wrong since the previous check,
// and the label names the step just done. Returns the code, AL_NO_ERROR if there was none.
int Audio_CheckError(const char* label) {
  const ALenum e = alGetError();
  if (e != AL_NO_ERROR) {
    if (label) DebugConsoleOutput("OpenAL error: %d (%s)\n", e, label);
    else DebugConsoleOutput("OpenAL error: %d\n", e);
  }
  return e;
}

// Makes n sources for voice slots 0 to n - 1. The name list is overwritten, so earlier sources
// must already be deleted, as Audio_SetChannelCount does.
void Audio_GenerateSources(int32_t n) {
  g_Audio.sourceCount = n;
  g_Audio.voiceLimit = n - 1;
  g_Audio.sources.assign(static_cast<size_t>(n), 0);
  alGenSources(n, g_Audio.sources.data());
  Audio_CheckError("Generating AL sources");
  g_OggAudio.Init(4, n);
  // The limit stays one lower until the sources and the streamer are set up; from here each of the
  // n slots may hold a voice.
  g_Audio.voiceLimit = n;
}

void Audio_Init() {
  if (g_Audio.noAudio) {
    g_Audio.on = false;
    return;
  }
  if (!g_Audio.on) return;
  // The bus graph exists before the device's mixing thread starts, which reads it.
  if (g_AudioBusManager == nullptr) g_AudioBusManager = new AudioBusManager();
  alcOpenDevice(nullptr, nullptr);
  Audio_CheckError("Initialising AL");
  // Without a context the start is undone: the bus graph goes and the system is left off.
  if (alcGetCurrentContext() == nullptr) {
    DebugConsoleOutput("Audio: no audio device could be opened\n");
    g_Audio.on = false;
    delete g_AudioBusManager;
    g_AudioBusManager = nullptr;
    return;
  }
  Mixer_SetEndedSink(EndedSink);
  Mixer_SetQueueSink(Ogg_WakeForQueues);
  g_AudioEmitterSetBus = [](CEmitter* e, AudioBus* bus) { Audio_EmitterApplyBus(e, bus); };
  if (g_Listener == nullptr) g_Listener = new AudioListener();
  // With the limit of 127 that Audio_Shutdown restores, this makes 128 sources and raises the
  // limit to 128.
  Audio_GenerateSources(g_Audio.voiceLimit + 1);
  alDistanceModel(AL_INVERSE_DISTANCE);
  g_Listener->x = g_Listener->y = g_Listener->z = 0;
  // The listener starts at the origin, facing along +z with +y up.
  g_Listener->atX = 0, g_Listener->atY = 0, g_Listener->atZ = 1;
  g_Listener->upX = 0, g_Listener->upY = 1, g_Listener->upZ = 0;
  g_Listener->changed = true;
  Audio_CheckError("Audio_Init");
}

void Audio_PrepareSounds() {
  if (!Audio_Active()) return;
  AudioGroup_AssignSounds();
  for (int32_t i = 0; i < Audio_SoundCount(); ++i) Audio_PrepareSound(i, 0);
}

void Audio_PostSystemStatusEvent() {
  const DsMapPair pairs[] = {{"event_type", 0, "audio_system_status"}, {"status", 0, "available"}};
  AsyncEvent_QueueMap(DsMap_CreateFromPairs(2, pairs), kAsyncEventSystem);
}

// The order matters for gain. A voice's gain is the product of its own, its sound's, its emitter's
// and its group's, so group and sound fades advance before Audio_TickVoices sends the result.
void Audio_Tick() {
  if (!Audio_Active()) return;
  // The null device's due blocks first, so the tick reads what its thread would have made.
  ALC_MixNullDeviceBlocks();
  g_EndOfPlayback.Tick();
  const int64_t now = Timing_GetMicroseconds();
  if (Mixer_GetPreviousBlockTime() == 0) Mixer_SetPreviousBlockTime(now);
  g_Audio.tickTime = now;
  alSetTickTime(now);
  AudioGroup_Tick();
  if (g_Listener) g_Listener->Flush();
  Audio_CheckError("Audio_Tick Start");
  g_OggAudio.Update(g_Voices);
  // Most frames no sound fades: the tables (a cold line a sound) are left alone.
  static FadeWatch soundFades;
  if (soundFades.Due()) {
    // The |= below calls Update on every ramp. A short-circuit || would stop at the first one
    // still running and leave the rest where they were.
    bool running = false;
    for (auto* table : {&g_Audio.sounds, &g_Audio.bufferSounds, &g_Audio.queues})
      for (cAudio_Sound* s : *table)
        if (s) running |= s->gain.Update();
    soundFades.Walked(running);
  }
  Audio_TickVoices();
  Audio_TickEmitters();
  Audio_TickRecordings();
  Audio_TickQueues();
  Audio_CheckError("Audio_Tick End");
}

void Audio_SetChannelCount(int32_t n) {
  if (!Audio_Active()) return;
  const int32_t m = n < 2 ? 2 : n;
  // Streams use only the whole rows of four sources; the rest play loaded sounds.
  const int32_t count = m + m % 4;
  // An unchanged count leaves playing sounds alone; any other count stops them all.
  if (count == g_Audio.sourceCount) return;
  DebugConsoleOutput("Audio setting channel count to %d\n", count);
  // Voices are stopped while their sources still exist, and the streamer shuts down before the
  // sources it feeds are deleted.
  Audio_StopAll(true);
  g_OggAudio.Shutdown();
  DeleteSources();
  Audio_FreeVoices();
  // Flush and not Clear: sounds cut off here still get their ended event, marked as stopped, at
  // the next tick.
  g_EndOfPlayback.Flush();
  Audio_GenerateSources(count);
}

void Audio_Shutdown() {
  if (!Audio_Active()) return;
  Audio_StopAll(true);
  g_OggAudio.Shutdown();
  // The mixing thread stops with the device, before anything it reads is freed.
  ALCcontext* context = alcGetCurrentContext();
  if (context)
    if (ALCdevice* d = alcGetContextsDevice(context)) alcCloseDevice(d);
  // The sinks are cleared only after the device is closed, so the mixing thread cannot call
  // through a null one.
  Mixer_SetEndedSink(nullptr);
  Mixer_SetQueueSink(nullptr);
  Audio_StopAllRecordings();
  DeleteSources();
  Audio_CheckError("Deleting AL sources");
  delete g_Listener;
  g_Listener = nullptr;
  AudioGroup_FreeAll();
  Audio_FreeEmitters();
  Audio_FreeTables();
  Audio_FreeVoices();
  g_EndOfPlayback.Clear();
  alcMakeContextCurrent(nullptr);
  if (context) alcDestroyContext(context);
  delete g_AudioBusManager;
  g_AudioBusManager = nullptr;
  g_AudioEmitterSetBus = nullptr;
  // Back to the starting values, so a new start makes 128 sources again. Since on ends up false,
  // Audio_Configure must run before the next Audio_Init.
  g_Audio.voiceLimit = 127;
  g_Audio.sourceCount = 128;
  g_Audio.nextInstanceId = kAudioInstanceBase + 1;
  g_Audio.falloffModel = 0;
  g_Audio.listenerMask = 1;
  g_Audio.streamsOnMainThread = false;
  g_Audio.on = false;
}

// Drops the sounds, voices and emitters but keeps the device, the sources and the listener, unlike
// Audio_Shutdown. The streamer is started again over the same number of sources.
void Audio_ReleaseAssets() {
  // Streams read the image: their channels close before it goes.
  if (g_OggAudio.ThreadCount() > 0) {
    g_OggAudio.Shutdown();
    if (alcGetCurrentContext() && !g_Audio.sources.empty()) g_OggAudio.Init(4, static_cast<int32_t>(g_Audio.sources.size()));
  }
  if (alcGetCurrentContext())
    for (CNoise* v : g_Voices) {
      // Sources outlive this call, so each is stopped and let go of its buffer before the sounds
      // that own the buffers are freed.
      alSourceStop(v->Source());
      alSourcei(v->Source(), AL_BUFFER, 0);
    }
  AudioGroup_FreeAll();
  // Freeing voices unlinks them from their emitters and clears the queues' pointers to them, so it
  // runs while both tables still stand.
  Audio_FreeVoices();
  Audio_FreeEmitters();
  Audio_FreeTables();
  g_EndOfPlayback.Clear();
}

// Makes the same streamer update as Audio_Tick, for use between ticks when streams have been put
// on the main thread.
void Audio_PollStreamsOnMainThread() {
  if (Audio_Active() && g_Audio.streamsOnMainThread) g_OggAudio.Update(g_Voices);
}

int Audio_IsAvailable() { return Audio_Active() ? 1 : 0; }

// Writes the whole word, as the audio panel switch always has.
void Audio_SetDebug(bool on) { Runner_SetDebugFlags(on ? 0x10 : 0); }
