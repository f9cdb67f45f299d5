// Sounds made at run time: buffer sounds over script buffers, play queues and their events,
// streams of Ogg files, and the sync-group forwards.
#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {
// Buffer sounds, play queues and streams are cAudio_Sound records in separate g_Audio tables, and
// an id is the slot plus that table's base. A buffer sound plays a range of a script buffer and
// raises its use count until it is released. Queueing data makes such a sound and appends it to
// the queue's voice, which is taken when first needed. Audio_TickQueues later unqueues what has
// finished, frees those sounds and posts an event for each. Streams store just a file path, and
// g_OggAudio does the work behind the sync-group calls.
constexpr int kAsyncEventAudioPlayback = 74;

// The first empty slot, else the table grows by step slots; -1 when full.
int32_t TakeSlot(std::vector<cAudio_Sound*>& table, size_t step) {
  // Freed slots are used again, so an old id can come to name a newer sound. The slot is not
  // claimed here: it stays null until the caller stores a record, so a caller that fails in
  // between has nothing to undo.
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == nullptr) return static_cast<int32_t>(i);
  if (table.size() >= 100000) return -1;
  const size_t at = table.size();
  // With a step of 16, a full table of 32 grows to 48 and slot 32 is returned. The other new slots
  // are null and serve the next calls.
  table.resize(std::min<size_t>(at + step, 100000), nullptr);
  return static_cast<int32_t>(at);
}

void StopVoicesOf(int32_t id) {
  for (CNoise* v : g_Voices)
    if (v->active && v->soundId == static_cast<uint32_t>(id)) v->Stop(true);
}

// Drops a buffer sound's hold on its script buffer.
void ReleaseScriptBuffer(int32_t index) {
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) return;
  // The count is held at 0 so that one release too many cannot cancel out a later hold.
  if (--b->m_useCount < 0) {
    DebugConsoleOutput("Decrementing buffer ref count to less than zero\n");
    b->m_useCount = 0;
  }
}

// Only 1 leads to stereo data; 0 and 2 are both laid out as mono.
bool ValidChannels(int32_t c) { return c == 0 || c == 1 || c == 2; }
}  // namespace

// ---- buffer sounds -------------------------------------------------------------------------
int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels, bool forQueue) {
  if (format != BUFFER_U8 && format != BUFFER_S16) {
    Error_Raise("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
    return -1;
  }
  IBuffer* b = Buffer_Get(buffer);
  if (b == nullptr) {
    DebugConsoleOutput("audio_create_buffer_sound: Invalid buffer id: %d\n", buffer);
    return -1;
  }
  if (b->m_type == BUFFER_GROW) {
    DebugConsoleOutput("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
    return -1;
  }
  if (b->m_usedSize == 0) {
    DebugConsoleOutput("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", buffer);
    return -1;
  }
  // A queue's own rate (1,000 Hz and up) stands: clamping it here played slow queues fast.
  rate = std::min(std::max(rate, forQueue ? 1000 : 8000), 48000);
  if (!ValidChannels(channels)) {
    Error_Raise("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
    return -1;
  }
  if (offset < 0) offset = 0;
  // The sum is done in 64 bits so a large offset plus length cannot wrap and pass the test. A
  // length of 0 passes here and is turned into the rest of the buffer below.
  if (length < 0 || b->m_usedSize < int64_t(offset) + length) {
    DebugConsoleOutput("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n",
                       offset, length);
    return -1;
  }
  const bool stereo = channels == 1;
  const int32_t sampleBytes = format == BUFFER_S16 ? 2 : 1;
  // One sample for each channel: 16-bit stereo has 4-byte frames, so 176,400 bytes at 44,100 Hz
  // make a length of one second.
  const int32_t frameBytes = sampleBytes * (stereo ? 2 : 1);
  // The rest of the buffer, in whole frames.
  if (length == 0) length = static_cast<int32_t>(std::min<int64_t>(b->m_usedSize - offset, INT32_MAX - 3));
  // A range that reaches the end of the buffer loses its partial last frame: 10 bytes of 16-bit
  // stereo become 8. A range that stops earlier keeps the length asked for. The cap of INT32_MAX -
  // 3 is a multiple of 4 and so already holds whole frames of every layout used here.
  if (length % frameBytes != 0 && int64_t(offset) + length == b->m_usedSize) length -= length % frameBytes;
  // This also catches an offset exactly at the end of the data, where the rest is 0 bytes.
  if (length < frameBytes) {
    DebugConsoleOutput("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n",
                       offset, length);
    return -1;
  }
  // Taken before the al buffer is made, so a full table returns with nothing to clean up.
  const int32_t slot = TakeSlot(g_Audio.bufferSounds, 16);
  if (slot < 0) return -1;
  ALuint name = 0;
  alGenBuffers(1, &name);
  if (Audio_CheckError("Audio_CreateBufferSound(1)") != AL_NO_ERROR || name == 0) return -1;
  const ALenum alFormat = format == BUFFER_U8 ? (stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8)
                                              : (stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16);
  // This points into the script buffer itself. The samples are played from there unless the copy
  // below is made, which is why the sound must hold the buffer's use count.
  const uint8_t* pcm = b->m_data + offset;
  bool owned = false;
  if (sampleBytes == 2 && (reinterpret_cast<uintptr_t>(pcm) & 1) != 0) {
    // 16-bit samples are read as shorts: an odd offset plays from an aligned copy.
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(length), __FILE__, __LINE__, false));
    std::memcpy(copy, pcm, static_cast<size_t>(length));
    pcm = copy;
    owned = true;
  }
  alBufferData(name, alFormat, pcm, length, rate);
  if (Audio_CheckError("Audio_CreateBufferSound(2)") != AL_NO_ERROR) {
    DebugConsoleOutput("audio_create_buffer_sound: can't create buffer from this data - please check the parameters\n");
    alDeleteBuffers(1, &name);
    // The copy still belongs to this function at this point, because it is handed over only after
    // alBufferData has succeeded.
    if (owned) MemoryManager::Free(const_cast<uint8_t*>(pcm));
    return -1;
  }
  // From here the al buffer owns the aligned copy, so this function must not free it.
  if (owned) alBufferOwnData(name);
  auto* s = new cAudio_Sound();
  s->alBuffer = static_cast<int32_t>(name);
  s->channels = stereo ? 2 : 1;
  s->sampleRate = rate;
  // Seconds of the bytes it plays: a slice or stereo data is not the whole buffer in mono.
  s->length = static_cast<float>(double(length) / (double(frameBytes) * rate));
  s->sourceBuffer = buffer;
  g_Audio.bufferSounds[static_cast<size_t>(slot)] = s;
  // Raised last, once no step can fail any more, so the earlier returns need no matching release.
  ++b->m_useCount;
  return kAudioBufferSoundBase + slot;
}

int32_t Audio_FreeBufferSound(int32_t id) {
  const int32_t slot = id - kAudioBufferSoundBase;
  if (slot < 0 || static_cast<size_t>(slot) >= g_Audio.bufferSounds.size() || g_Audio.bufferSounds[slot] == nullptr)
    return 0;
  // The voices have to let go of the al buffer first, as a buffer still attached to a source
  // cannot be deleted.
  StopVoicesOf(id);
  cAudio_Sound* s = g_Audio.bufferSounds[slot];
  s->DeleteBuffer();
  // A name that is still valid after DeleteBuffer means the delete was refused, as OpenAL does for
  // a buffer that a source still has in its queue.
  const bool held = s->alBuffer > 0 && alIsBuffer(static_cast<ALuint>(s->alBuffer));
  if (held) {
    // Still queued on a play queue: the script buffer stays held, or the mixer would read
    // freed memory once the script deleted it.
    DebugConsoleOutput("audio_free_buffer_sound: sound %d is still queued; its buffer stays in use\n", id);
    s->alBuffer = 0;
  } else if (s->sourceBuffer >= 0) {
    ReleaseScriptBuffer(s->sourceBuffer);
  }
  delete s;
  g_Audio.bufferSounds[slot] = nullptr;
  return 1;
}

// ---- play queues ---------------------------------------------------------------------------
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels) {
  if (!ValidChannels(channels)) {
    Error_Raise("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    return -1;
  }
  if (rate < 1000) rate = 1000;
  if (format != BUFFER_U8 && format != BUFFER_S16) {
    Error_Raise("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
    return -1;
  }
  const int32_t slot = TakeSlot(g_Audio.queues, 1);
  if (slot < 0) return -1;
  auto* s = new cAudio_Sound();
  // The queue has no samples of its own. Its format, rate and channel choice are fixed here and
  // used for each piece of data queued later.
  s->alBuffer = -1;
  s->channels = 1;
  s->length = 0;
  // The rate now lies between 1,000 and 48,000, the same range Audio_CreateBufferSound applies for
  // queues, so 4,000 stays 4,000 there. A plain buffer sound would be raised to 8,000.
  s->sampleRate = std::min(rate, 48000);
  s->queueFormat = format;
  s->queueChannels = channels;
  s->isQueue = true;
  g_Audio.queues[static_cast<size_t>(slot)] = s;
  const int32_t id = kAudioQueueBase + slot;
  DebugConsoleOutput("create queue %d\n", id);
  return id;
}

int32_t Audio_QueueBufferSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length) {
  if (!Audio_Active()) return -1;
  const int32_t slot = queue - kAudioQueueBase;
  cAudio_Sound* q = slot >= 0 && static_cast<size_t>(slot) < g_Audio.queues.size() ? g_Audio.queues[slot] : nullptr;
  if (q == nullptr) {
    DebugConsoleOutput("audio_queue_buffer_sound: Invalid queue id: %d\n", queue);
    return -1;
  }
  // Makes a full buffer sound with its own slot and its own hold on the script buffer.
  // Audio_ReleaseProcessedBuffers frees it after it has played.
  const int32_t id = Audio_CreateBufferSound(buffer, q->queueFormat, q->sampleRate, offset, length, q->queueChannels, true);
  cAudio_Sound* bs = Audio_GetSound(id);
  if (id < kAudioBufferSoundBase || bs == nullptr) {
    DebugConsoleOutput("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", id);
    return -1;
  }
  // A voice the queue once had may since play something else.
  if (q->queueVoice && q->queueVoice->soundId != static_cast<uint32_t>(queue)) q->queueVoice = nullptr;
  // The voice is set up once and remembered in queueVoice, so later data joins the same source and
  // plays in the order it was queued.
  if (q->queueVoice == nullptr) {
    AudioPlayParams request;
    request.Init(queue, 10, false);
    CNoise* v = Audio_AllocateVoice(queue, 10);
    if (v == nullptr) {
      DebugConsoleOutput("audio_queue_buffer_sound: Failed to find free voice\n");
      return -1;
    }
    Audio_InitVoice(v, request);
    q->queueVoice = v;
  }
  CNoise* v = q->queueVoice;
  const ALuint name = static_cast<ALuint>(bs->alBuffer);
  alSourceQueueBuffers(v->Source(), 1, &name);
  Audio_CheckError("audio_queue_buffer_sound (queueing buffer)");
  // A looping source does not report its buffers as processed, so with looping on the queue would
  // never release them or post their events.
  alSourcei(v->Source(), AL_LOOPING, 0);
  return static_cast<int32_t>(v->instanceId);
}

// Takes finished buffers off the voice's source, oldest first. Each must be unqueued before
// Audio_FreeBufferSound, which could not delete a buffer still in the queue. The count is read
// once, so a buffer that finishes during the loop waits for the next call.
void Audio_ReleaseProcessedBuffers(CNoise* voice, int32_t queueId, bool shutdown) {
  if (voice == nullptr) return;
  const uint32_t source = voice->Source();
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed; ++i) {
    ALuint name = 0;
    alSourceUnqueueBuffers(source, 1, &name);
    int32_t scriptBuffer = -1;
    for (size_t slot = 0; slot < g_Audio.bufferSounds.size(); ++slot) {
      cAudio_Sound* s = g_Audio.bufferSounds[slot];
      // The test for 0 keeps a failed unqueue, which leaves name at 0, from matching a record
      // whose alBuffer is 0.
      if (s && name != 0 && s->alBuffer == static_cast<int32_t>(name)) {
        // Copied before the free below deletes the record. If no record matches, the event carries
        // -1 as buffer_id.
        scriptBuffer = s->sourceBuffer;
        Audio_FreeBufferSound(kAudioBufferSoundBase + static_cast<int32_t>(slot));
        break;
      }
    }
    // One event goes out for each buffer, so three finished buffers give three maps. A voice whose
    // sound is not a queue frees its buffers without an event.
    if (voice->soundId >= uint32_t(kAudioQueueBase) && voice->soundId < uint32_t(kAudioStreamBase)) {
      const DsMapPair pairs[] = {{"queue_id", double(queueId), nullptr},
                                 {"buffer_id", double(scriptBuffer), nullptr},
                                 {"queue_shutdown", shutdown ? 1.0 : 0.0, nullptr}};
      AsyncEvent_QueueMap(DsMap_CreateFromPairs(3, pairs), kAsyncEventAudioPlayback);
    }
  }
}

int32_t Audio_FreePlayQueue(int32_t id) {
  const int32_t slot = id - kAudioQueueBase;
  if (slot < 0 || static_cast<size_t>(slot) >= g_Audio.queues.size() || g_Audio.queues[slot] == nullptr) return 0;
  cAudio_Sound* q = g_Audio.queues[slot];
  // A queue that never had data queued has no voice, and only its record is removed.
  if (CNoise* v = q->queueVoice) {
    // Playing then stopping counts every queued buffer as processed.
    alSourcePlay(v->Source());
    alSourceStop(v->Source());
    // This comes before v->Stop and the delete, while the voice still has the source with the
    // finished buffers. Passing true marks these last events with queue_shutdown 1.
    Audio_ReleaseProcessedBuffers(v, id, true);
    v->Stop(true);
  }
  delete q;
  g_Audio.queues[slot] = nullptr;
  return 1;
}

void Audio_TickQueues() {
  for (size_t slot = 0; slot < g_Audio.queues.size(); ++slot) {
    if (g_Audio.queues[slot] == nullptr) continue;
    const int32_t id = kAudioQueueBase + static_cast<int32_t>(slot);
    // The voice is found by its soundId and not through queueVoice, so one that has moved on to
    // another sound is passed over. The search ends at the first match, as a queue plays on a
    // single voice.
    for (CNoise* v : g_Voices)
      if (v->stopCounter == 0 && v->soundId == static_cast<uint32_t>(id)) {
        Audio_ReleaseProcessedBuffers(v, id, false);
        break;
      }
  }
}

// ---- streams -------------------------------------------------------------------------------
int32_t Audio_CreateStream(const char* name) {
  if (name == nullptr) name = "";
  std::string path;
  // The save area is tried first, so a saved file hides a bundled one of the same name.
  if (LoadSave_SaveFileExists(name)) LoadSave_GetSavePath(&path, name);
  else if (LoadSave_BundleFileExists(name)) LoadSave_GetBundlePath(&path, name);
  if (path.empty()) {
    DebugConsoleOutput("audio_create_stream : could not file file '%s'\n", name);
    return -1;
  }
  const int32_t slot = TakeSlot(g_Audio.streams, 1);
  if (slot < 0) return -1;
  auto* s = new cAudio_Sound();
  s->alBuffer = 0;
  s->channels = 1;
  // The length is left at 0, which the property calls take as not yet measured.
  s->length = 0;
  s->streamed = s->compressed = true;
  // The record needs its own copy because path is local; the extra byte holds the terminator, so
  // "a.ogg" takes 6.
  s->fileName = static_cast<char*>(MemoryManager::Alloc(path.size() + 1, __FILE__, __LINE__, false));
  std::memcpy(s->fileName, path.c_str(), path.size() + 1);
  s->SetResolvedPath(path.c_str());
  g_Audio.streams[static_cast<size_t>(slot)] = s;
  return kAudioStreamBase + slot;
}

int32_t Audio_DestroyStream(int32_t id) {
  if (id < kAudioStreamBase || id >= kAudioInstanceBase) {
    DebugConsoleOutput("audio_destroy_stream : Invalid stream id: %d\n", id);
    return -1;
  }
  const size_t slot = static_cast<size_t>(id - kAudioStreamBase);
  // A stream already marked destroyed gives -1, so a second call has no effect. Its slot stays
  // taken until the record is freed, which keeps TakeSlot from giving the id to a new stream in
  // the meantime.
  if (slot >= g_Audio.streams.size() || g_Audio.streams[slot] == nullptr || g_Audio.streams[slot]->destroyed) return -1;
  StopVoicesOf(id);
  // The streamer frees the record once no channel plays it.
  g_Audio.streams[slot]->destroyed = true;
  return 1;
}

// ---- sync groups ---------------------------------------------------------------------------
int32_t Audio_CreateSyncGroup(bool looping) {
  if (!Audio_Active()) return -1;
  const int32_t slot = g_OggAudio.CreateSyncGroup(looping);
  Audio_CheckError("Audio_CreateSyncGroup");
  return slot;
}

int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId) {
  if (!Audio_Active()) return -1;
  cAudio_Sound* s = Audio_GetSound(soundId);
  if (s == nullptr) {
    DebugConsoleOutput("Error: no sound exists for soundid %d\n", soundId);
    return -1;
  }
  if (!s->IsStreamed()) {
    DebugConsoleOutput("Error: cannot play uncompressed sounds in a sync group\n");
    return -1;
  }
  // The name and group number are logged so a script can tell which group it has to load before
  // playing.
  if (!AudioGroup_IsLoaded(s->audioGroup)) {
    DebugConsoleOutput("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId).c_str(), s->audioGroup);
    return -1;
  }
  // The bundle path is looked up on first use and kept, so later plays skip this. Sounds from
  // Audio_CreateStream already have theirs.
  if (s->streamed && s->resolvedPath == nullptr && s->fileName && LoadSave_BundleFileExists(s->fileName)) {
    std::string path;
    LoadSave_GetBundlePath(&path, s->fileName);
    s->SetResolvedPath(path.c_str());
  }
  // No voice is passed: the sound is tied to the group, and the result is the streamer's own.
  return g_OggAudio.PlaySound(s, nullptr, group);
}

void Audio_DestroySyncGroup(int32_t group) {
  if (Audio_Active()) g_OggAudio.DestroySyncGroup(group);
}
void Audio_StartSyncGroup(int32_t group) {
  if (Audio_Active()) g_OggAudio.StartSyncGroup(group);
}
void Audio_StopSyncGroup(int32_t group) {
  if (Audio_Active()) g_OggAudio.StopSyncGroup(group);
}
void Audio_PauseSyncGroup(int32_t group) {
  if (Audio_Active()) g_OggAudio.PauseSyncGroup(group);
}
void Audio_ResumeSyncGroup(int32_t group) {
  if (Audio_Active()) g_OggAudio.ResumeSyncGroup(group);
}
// Inactive audio gives -1, which a script can tell apart from a group at position 0.
double Audio_SyncGroupGetTrackPos(int32_t group) { return Audio_Active() ? g_OggAudio.GetSyncGroupPosition(group) : -1; }
bool Audio_SyncGroupIsPlaying(int32_t group) { return Audio_Active() && g_OggAudio.IsSyncGroupPlaying(group); }
bool Audio_SyncGroupIsPaused(int32_t group) { return Audio_Active() && g_OggAudio.IsSyncGroupPaused(group); }

// Writes the whole word, as the audio panel switch does.
void Audio_SyncGroupDebug(int32_t group) {
  // Group -1 clears the debug flags. Any other value leaves just 0x20 set, so other flags that
  // were on are lost in both cases.
  Runner_SetDebugFlags(group == -1 ? 0 : 0x20);
  g_OggAudio.SetDebugSyncGroup(group);
}
