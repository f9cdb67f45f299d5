// The audio system: whether audio is on, its life cycle (start-up, preparing the sounds, the
// per-frame tick, the source count, shutdown), the sound tables with their id spaces, the
// SOND and AUDO chunks and the binding of AUDO data to sounds.
//
// Ids: sounds 0..99999, buffer sounds 100000 + slot, play queues 200000 + slot, streams
// 300000 + slot; playing instances count up from 400001, and every operation that takes
// either treats ids of 400000 and more as instances. Everything here runs on the main thread,
// except cAudio_Sound preparation, which an audio group's loader runs into a staging record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sound/Audio_Sound.h"

constexpr int32_t kAudioBufferSoundBase = 100000, kAudioQueueBase = 200000, kAudioStreamBase = 300000,
                  kAudioInstanceBase = 400000;

struct AudioSystem {
  bool on = false;              // the game's option (OPTN); cleared by "-noaudio"
  bool noAudio = false;         // "-noaudio"
  int32_t voiceLimit = 127;
  int32_t sourceCount = 128;
  std::vector<uint32_t> sources;   // voice slot n plays on sources[n]
  uint32_t listenerMask = 1;
  int32_t falloffModel = 0;
  uint32_t nextInstanceId = kAudioInstanceBase + 1;
  int64_t tickTime = 0;
  std::vector<cAudio_Sound*> sounds, bufferSounds, queues, streams;
  std::vector<std::string> names;    // parallel to sounds
  std::vector<bool> hasName;
  bool streamsOnMainThread = false;  // a streaming thread could not be made
};
extern AudioSystem g_Audio;

// Audio is on and not switched off by "-noaudio".
inline bool Audio_Active() { return g_Audio.on && !g_Audio.noAudio; }

// ---- assets --------------------------------------------------------------------------------
// SOND chunk loader: every record offset, name and file name checked; a bad one refuses the
// chunk naming the field and its offset.
bool Audio_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
// Binds an AUDO body (inside a file starting at base, of fileSize bytes) to the sounds of a
// group. An entry outside the file, a size word passing its end or a data index past the
// count leaves that sound without data, with a line on the debug console.
bool Audio_WAVs(const uint8_t* body, uint32_t size, const uint8_t* base, uint64_t fileSize, int32_t group);
// The archive's AUDO chunk (group 0): its table must lie in the chunk.
bool Audio_LoadAudoChunk(const uint8_t* body, uint32_t size, const uint8_t* archive);
// Registers SOND, AUDO and AGRP with the chunk pass and the image release.
void Audio_RegisterChunkLoaders();

cAudio_Sound* Audio_GetSound(int32_t id);
int32_t Audio_FindSound(const char* name);
const char* Audio_GetSoundName(int32_t index);
std::string Audio_GetName(int32_t id);
double Audio_GetLength(int32_t id);
int32_t Audio_SoundCount();

// What preparing a sound needs of its record, copied on the main thread so that an audio
// group's loader never reads a record the main thread may be changing.
struct AudioPrepareInput {
  int32_t index = -1;
  const uint8_t* data = nullptr;
  bool streamed = false, compressed = false, decodeAtLoad = false;
  std::string name;
};
AudioPrepareInput Audio_PrepareInputOf(int32_t index);
// What preparing a sound makes; the loader fills these and the tick commits them.
struct AudioPrepared {
  int32_t sound = -1;
  int32_t alBuffer = 0;
  const uint8_t* compressedData = nullptr;
  uint32_t compressedSize = 0;
  bool clearPath = false;
};
// Works out a sound's preparation (any thread; audio-layer calls take the layer's lock).
AudioPrepared Audio_PrepareFrom(const AudioPrepareInput& input);
void Audio_CommitPrepared(const AudioPrepared& prepared);
// Main thread: prepare a sound of the group and commit at once (others are left alone).
void Audio_PrepareSound(int32_t index, int32_t group);

// ---- life cycle ----------------------------------------------------------------------------
// Audio on from the options chunk and the command line ("-noaudio").
void Audio_Configure(bool optionOn, bool noAudio);
void Audio_Init();
void Audio_GenerateSources(int32_t n);
void Audio_PrepareSounds();
void Audio_PostSystemStatusEvent();
void Audio_Tick();
void Audio_SetChannelCount(int32_t n);
void Audio_Shutdown();
// Reads and clears the layer's error; a non-zero code is written with the label.
int Audio_CheckError(const char* label);
int Audio_IsAvailable();
void Audio_SetDebug(bool on);
int32_t Audio_GetEmitterStats(int32_t* lastIndex, int32_t* capacity);
// debug_event's counts for "audioEmitter" (in use, last index, table size); false for other kinds.
bool Audio_ResourceStats(const char* kind, int* count, int* maxIndex, int* allocated);
// Streams served on the main thread when their thread could not be made; run after each
// event phase.
void Audio_PollStreamsOnMainThread();

// ---- run-time sounds -----------------------------------------------------------------------
// Buffer sounds play a script buffer's bytes where they lie (the buffer's use count keeps it
// from being deleted or resized meanwhile); play queues play buffer sounds one after another
// and post event 74 for each finished one; streams play an Ogg file of the save or bundle
// area through the streamer; sync groups forward to it.
int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels, bool forQueue = false);
int32_t Audio_FreeBufferSound(int32_t id);
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels);
int32_t Audio_QueueBufferSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
int32_t Audio_FreePlayQueue(int32_t id);
void Audio_ReleaseProcessedBuffers(CNoise* voice, int32_t queueId, bool shutdown);
void Audio_TickQueues();
int32_t Audio_CreateStream(const char* name);
int32_t Audio_DestroyStream(int32_t id);
int32_t Audio_CreateSyncGroup(bool looping);
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t sound);
void Audio_DestroySyncGroup(int32_t group);
void Audio_StartSyncGroup(int32_t group);
void Audio_StopSyncGroup(int32_t group);
void Audio_PauseSyncGroup(int32_t group);
void Audio_ResumeSyncGroup(int32_t group);
double Audio_SyncGroupGetTrackPos(int32_t group);
bool Audio_SyncGroupIsPlaying(int32_t group);
bool Audio_SyncGroupIsPaused(int32_t group);
void Audio_SyncGroupDebug(int32_t group);

// ---- recording -----------------------------------------------------------------------------
// Capture devices listed, opened at 16 kHz mono 16-bit; the tick hands more than 0.1 s of
// waiting samples to scripts as a buffer with event 73 (freed after the event).
int32_t Audio_GetRecorderCount();
int32_t Audio_GetRecorderInfo(int32_t index);
int32_t Audio_StartRecording(int32_t device);
int32_t Audio_StopRecording(int32_t recorder);
void Audio_TickRecordings();
void Audio_StopAllRecordings();

// Frees every table (sources let go of their buffers first).
void Audio_FreeTables();
// The image is going: voices stop at once, groups and sounds are freed.
void Audio_ReleaseAssets();
