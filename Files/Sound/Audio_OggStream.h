// The Ogg streamer: streamed and compressed sounds decoded while they play, 16 KB at a time,
// into two buffers queued on the voice's own source. Four streaming threads share the voices
// (voice v is channel v / 4 of thread v % 4); each wakes when the main thread posts a command
// and otherwise as often as its streams' chunks need (16 to 100 ms), or, while every stream
// it has open is still decoding, when the mixer finishes a queued buffer or stops a source
// (a second at most), takes the commands,
// starts, seeks and stops streams and refills the buffers the source has finished, honouring
// loop points inside the stream. Sync groups mix several tracks in step
// into one source of their own, each on a thread of its own.
//
// Every COggAudio call is made on the main thread. Locks: a worker's "OggMutex" is taken
// before the audio layer's context lock, never inside it.
#pragma once
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

struct cAudio_Sound;
struct CNoise;
struct HostReadFile;

constexpr int32_t kOggChunkBytes = 16384;

// Commands a channel takes at the start of a pass.
enum : uint8_t { kOggPlay = 1, kOggLoop = 2, kOggPause = 4, kOggStop = 8, kOggStartAt = 16 };

// A streaming thread or a sync group: its lock, its error text (printed by the tick), and
// the wait between passes, which a stop request (or a test) cuts short.
struct SOggWorker {
  Mutex lock{"OggMutex"};
  std::string errorText;
  // Set with the text under the lock; the tick reads it first without the lock, so a frame
  // with nothing to print takes no worker's lock.
  std::atomic<bool> errorFlag{false};
  ~SOggWorker();
  // Whether any worker holds text to print: while none does and no thread is polled, the
  // tick leaves the threads' records alone.
  static bool AnyHoldsErrors();
  // Appends a message (at most 255 characters, the text at most 2,047) under the lock.
  void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Prints "Error (thread index N): " and the text when there is one; clears it.
  void PrintErrors(int32_t index, bool prefix = true);
  void Sleep(int32_t milliseconds);
  void Wake();

 private:
  std::mutex wakeLock_;
  std::condition_variable wakeCv_;
  bool woken_ = false;
};

// Counts what can end a streamed voice: a channel going inactive, a stream posted, a
// thread started or stopped. The tick walks the voices only when it moved since its last
// walk, so an idle frame reads no channel (lines the streaming thread writes).
inline std::atomic<uint32_t> g_OggStreamChanges{0};
inline void Ogg_NoteStreamChange() { g_OggStreamChanges.fetch_add(1, std::memory_order_release); }

// A channel's active flag; clearing it is a change the tick looks at.
struct OggActiveFlag {
  std::atomic<bool> value{false};
  OggActiveFlag& operator=(bool on) {
    value.store(on);
    if (!on) Ogg_NoteStreamChange();
    return *this;
  }
  bool load(std::memory_order order = std::memory_order_seq_cst) const { return value.load(order); }
  operator bool() const { return value.load(); }
};

// (frame inside the chunk, stream frame at that point) pairs of one uploaded chunk.
using OggMarks = std::vector<std::pair<int64_t, int64_t>>;

struct SOggChannel {
  OggVorbis_File decoder{};
  bool decoderOpen = false;
  int32_t channels = 0, rate = 0;
  uint8_t* pcm = nullptr;  // two 16 KB halves
  int32_t half = 0;
  ALuint buffers[2] = {0, 0};
  bool hasSource = false;
  ALuint source = 0;
  int32_t voiceIndex = -1;
  cAudio_Sound* sound = nullptr;
  CNoise* voice = nullptr;
  OggMemoryImage memory;
  int32_t state = 0;  // 0 idle, 1 opening, 2 opened, 3 once, 4 looped, 5 exhausted
  // The decoder gave its last samples: a source that stops now has reached the stream's end
  // (before, it only ran dry). Read by the tick.
  std::atomic<bool> decodedToEnd{false};
  bool loop = false;
  int64_t startTime = 0;  // milliseconds
  int64_t position = 0, length = 0, loopStart = 0, loopEnd = 0;
  std::deque<OggMarks> marks;
  bool ownsBuffers = false;
  // Written under the worker's lock; the tick may read it without, see COggAudio::Update.
  OggActiveFlag active;
  uint8_t command = 0;
  bool startPaused = false;
  int8_t loopRequest = -1;  // a loop change posted by the main thread
  cAudio_Sound* pendingSound = nullptr;
  CNoise* pendingVoice = nullptr;
  uint32_t playMask = 1;
  float startSeconds = 0;
  // Loop points as last asked for, applied once the stream's rate is known.
  double loopStartSeconds = 0, loopEndSeconds = 0;
  // What the thread opens: the stream file's path or the compressed image (copied when the
  // play is posted, so the thread never reads a sound record).
  std::string path, pendingPath;
  const uint8_t* image = nullptr;
  size_t imageSize = 0;
  const uint8_t* pendingImage = nullptr;
  size_t pendingImageSize = 0;
  // Sync-group tracks: the gain of the last chunk and the one the tick asks for.
  float gain = 1, targetGain = 1;
  int64_t decodedFrames = 0;
  int32_t chunkCount = 0;

  SOggChannel() = default;
  ~SOggChannel();
  SOggChannel(const SOggChannel&) = delete;
  SOggChannel& operator=(const SOggChannel&) = delete;

  // Binds the channel to a source (none for sync-group tracks) and makes its buffers.
  void Init(bool withSource, ALuint sourceName);
  void SetLoopStartSeconds(double seconds);  // under the worker's lock
  void SetLoopEndSeconds(double seconds);
  bool IsActive() const { return state >= 1 && state <= 4; }
  bool InLoop(int64_t p) const { return loopStart <= p && p < LoopEnd(); }
  int64_t LoopEnd() const { return loopEnd > 0 ? loopEnd : length; }
  int32_t FrameBytes() const { return channels == 1 ? 2 : 4; }

  // Opening (state 2 on success); messages go to the worker when one is given.
  bool OpenFile(const std::string& filePath, SOggWorker* log);
  bool OpenMemory(SOggWorker* log);
  void ClearDecoder();
  // The streaming steps, on the channel's thread.
  void Begin(SOggWorker* w);
  int32_t DecodeChunk(ALuint buffer, bool looping, SOggWorker* w);
  // The chunk between loop points read before (under the worker's lock); requeue puts the
  // filled buffer back on the source under the same lock that hands it its data.
  int32_t DecodeSpan(ALuint buffer, bool looping, int64_t loopFrom, int64_t loopTo, bool requeue, SOggWorker* w);
  bool RestartAtNewChunks(bool looping, SOggWorker* w);
  // Unqueues and refills what the source has finished; restarts a source that ran dry, closes
  // one that played out. seen: its state and processed count when the pass read them.
  void Refill(bool looping, SOggWorker* w, const ALint* seen = nullptr);
  void Seek(SOggWorker* w);
  void Close(SOggWorker* w);
  void QueueFirstChunks(SOggWorker* w);
};

struct SOggThread : SOggWorker {
  int64_t lastPoll = 0;
  bool stopRequest = false;
  std::vector<std::unique_ptr<SOggChannel>> channels;
  int32_t channelCount = 0, index = 0;
  std::vector<uint8_t> commands;
  // The channels' sources, and their states and processed counts as a pass reads them.
  std::vector<ALuint> sources;
  std::vector<ALint> seen;
  CThread thread;
  bool started = false;
  bool threaded = false;  // false: served by main-thread polling

  ~SOggThread();
  bool Start(int32_t threadIndex, int32_t stride, int32_t count, int32_t voiceCount);
  // Commands the next pass takes; a running thread is woken for it at once.
  void Play(int32_t channel, cAudio_Sound* sound, CNoise* voice);
  void Stop(int32_t channel);
  void SetPaused(int32_t channel, bool paused);
  // One pass; false once a stop request has closed every channel.
  bool Poll();
  // How long the thread may wait after a pass (commands wake it sooner): a quarter of the
  // shortest chunk a playing stream has queued, at the source's pitch, from 16 to 100 ms;
  // 16 while a stream opens; a second with none open.
  int32_t NextWaitMilliseconds();
  // Whether the mixer wakes the thread instead (its wait is then a second): some stream is
  // open and every open one still decodes (none opening, none played to its last chunk,
  // whose close keeps the paced passes). Set before reading its sources; an event after
  // that read cuts the wait short.
  bool WokenByMixer() const;
  std::atomic<bool> mixerWakes{false};
  void CheckErrors();
  void Shutdown();

 private:
  // Sets the channel's play command under the lock (the thread is woken after it is let go).
  void SetPlayCommand(int32_t channel, cAudio_Sound* sound, CNoise* voice);
};

struct SOggSyncGroup;

class COggAudio {
 public:
  void Init(int32_t threadCount, int32_t voiceCount);
  SOggThread* GetVoiceThread(int32_t voice, int32_t* channel);
  int32_t PlaySound(cAudio_Sound* sound, CNoise* voice, int32_t syncGroup);
  void StopSound(CNoise* voice);
  void PauseSound(CNoise* voice);
  void ResumeSound(CNoise* voice);
  void SetStartPosition(CNoise* voice, float seconds);
  void SetLoopStart(CNoise* voice, double seconds);
  void SetLoopEnd(CNoise* voice, double seconds);
  void SetLoop(CNoise* voice, bool flag);
  SOggChannel* FindChannel(int32_t voice, int32_t syncGroup);
  void PrepareSound(cAudio_Sound* sound);
  // True while the voice on this source streams with data still to come: its source may
  // stop for want of data.
  bool IsStreaming(uint32_t source);
  // The stream position of a streamed voice in seconds (0 when it has none).
  double GetTrackPosition(CNoise* voice);
  void Update(std::vector<CNoise*>& voices);
  void Shutdown();
  // True while some channel plays the sound (streams are freed only after that).
  bool IsSoundInUse(const cAudio_Sound* sound);
  // Cuts every thread's wait short (tests; a stop request does it too).
  void WakeThreads();
  int32_t ThreadCount() const { return static_cast<int32_t>(threads_.size()); }
  SOggThread* Thread(int32_t i) { return i >= 0 && i < ThreadCount() ? threads_[i].get() : nullptr; }

  // ---- sync groups ----
  int32_t CreateSyncGroup(bool loop);
  void DestroySyncGroup(int32_t slot);
  void StartSyncGroup(int32_t slot);
  void StopSyncGroup(int32_t slot);
  void PauseSyncGroup(int32_t slot);
  void ResumeSyncGroup(int32_t slot);
  bool IsSyncGroupPlaying(int32_t slot);
  bool IsSyncGroupPaused(int32_t slot);
  double GetSyncGroupPosition(int32_t slot);
  void SetDebugSyncGroup(int32_t slot) { debugGroup_ = slot; }
  int32_t DebugSyncGroup() const { return debugGroup_; }
  // What the stream debug overlay draws for the chosen group: its lines (the first the
  // heading, the second the queued-buffer count, then one per track) with their colours, the
  // buffers queued on its source and the play marker in the first (0..100).
  struct DebugView {
    std::vector<std::pair<std::string, uint32_t>> lines;
    int32_t queued = 0;
    float marker = 0;
  };
  DebugView SyncGroupDebugLines();
  SOggSyncGroup* SyncGroup(int32_t slot);
  int32_t SyncGroupSlotsUsed() const;

 private:
  void UpdateSyncGroups();
  void WalkStreamedVoices(std::vector<CNoise*>& voices);
  std::vector<std::unique_ptr<SOggThread>> threads_;
  int32_t threadCount_ = 4, usableVoices_ = 0, voiceCount_ = 0;
  bool polled_ = false;  // a started thread is served by the tick's polling
  uint32_t changesWalked_ = ~0u;   // g_OggStreamChanges at the tick's last voice walk
  std::vector<SOggSyncGroup*> groups_;
  int32_t debugGroup_ = -1;
};
extern COggAudio g_OggAudio;

// The mixer's queue sink: wakes the streaming threads the mixer drives (mixing thread).
void Ogg_WakeForQueues();

// Test seam: while set, streaming and sync threads cannot be created (as when the system
// refuses a thread), so streams are served by polling on the main thread.
void Ogg_SetThreadStartFails(bool fails);
bool Ogg_ThreadStartFails();

// ---- sync groups ---------------------------------------------------------------------------
struct SOggSyncGroup : SOggWorker {
  bool failed = false, stopRequest = false;
  std::vector<std::unique_ptr<SOggChannel>> tracks;
  int32_t capacity = 0, trackCount = 0, slot = 0;
  int32_t restarts = 0;
  int64_t syncLength = 0;
  int32_t rate = 0;
  ALenum format = 0;
  std::vector<uint8_t> commands;
  CThread thread;
  bool running = false, started = false, released = false;
  int32_t state = 0;    // 0 stopped, 1 playing, 2 paused
  int32_t command = 0;  // 0 none, 1 stop, 2 play, 3 pause, 4 resume
  bool loop = false;
  uint8_t* mixBlock = nullptr;
  int16_t* halves[2] = {nullptr, nullptr};
  ALuint buffers[2] = {0, 0};
  ALuint source = 0;
  int32_t half = 0;

  SOggSyncGroup(int32_t capacity, int32_t slot);
  ~SOggSyncGroup();
  bool Start();
  int32_t AddTrack(cAudio_Sound* sound);
  bool CheckErrors();
  void Shutdown();
  void Release();
  // One cycle of the group's thread; false when the thread should end.
  bool Cycle(bool* restarted);
  void EndThread();
  void MixAllTracks();
  void UpdateSyncLength();
  bool AnyTrackActive();
  int32_t MixChunkIntoGroup(SOggChannel* track);
  void PlayFromStart();
};
// Sample i of group becomes trunc((g0 + (g1 - g0) * i / n) * track[i] + group[i]), clamped to
// -32767..32767, over n = bytes / 2 samples.
void SOggSyncGroup_MixTrack(int16_t* group, const int16_t* track, int32_t bytes, float g0, float g1);
