// Sync groups: tracks decoded in step by one thread per group, mixed with per-track gain
// ramps into 16 KB chunks on one unspatialised source; the group table, position and
// debug lines.
#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Host/System/Host_Clock.h"
#include "Platform/MemoryManager.h"

namespace {
// Runs a sync group on a thread of its own: each turn of the loop is one Cycle, which takes the
// command the main thread posted, starts, pauses or stops the group's source, and refills the
// buffers it has played. Every refill clears a chunk, decodes the next piece of each active track
// and adds it in with a gain ramp before the upload. The main thread changes tracks, commands and
// target gains under the group's lock, while decoding runs outside it. Start must come before
// anything else, and Shutdown joins the thread before Release frees what it used.
uint32_t SyncThreadMain(CThread* self) {
  auto* g = static_cast<SOggSyncGroup*>(self->userData);
  bool restarted = false;
  for (;;) {
    const int64_t start = Host_MonotonicNanoseconds();
    if (!g->Cycle(&restarted)) break;
    // The time a cycle took comes off the 16 ms period: after 5 ms of work the thread sleeps 11,
    // and after 20 ms it goes straight into the next cycle.
    const int64_t spent = (Host_MonotonicNanoseconds() - start) / 1000000;
    if (spent < 16) g->Sleep(static_cast<int32_t>(16 - spent));
  }
  g->EndThread();
  return 0;
}

// Takes finished buffers off the source one at a time and drops their names, which the group still
// holds in its buffers array. Once a source has been stopped OpenAL counts its whole queue as
// processed, so calling this after alSourceStop empties the queue.
void UnqueueProcessed(ALuint source) {
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed; ++i) {
    ALuint b = 0;
    alSourceUnqueueBuffers(source, 1, &b);
  }
}
}  // namespace

// Adds one track into the group's chunk in place, so the tracks accumulate over successive calls.
// With 4 bytes there are n = 2 samples; for g0 = 0, g1 = 1, a track of 1000 and a group of 200,
// the results are 200 and 700. The ramp stops one step short of g1, which the next chunk starts
// from.
void SOggSyncGroup_MixTrack(int16_t* group, const int16_t* track, int32_t bytes, float g0, float g1) {
  const int32_t n = bytes / 2;
  if (n <= 0) return;
  const float step = (g1 - g0) / static_cast<float>(n);
  for (int32_t i = 0; i < n; ++i) {
    const float g = g0 + step * static_cast<float>(i);
    int32_t v = static_cast<int32_t>(g * static_cast<float>(track[i]) + static_cast<float>(group[i]));
    // The clamp has to come before the narrowing cast, or a loud sum would wrap to the opposite
    // sign. It applies after each track, so the order counts: 30000 + 10000 is held at 32767, and
    // a following -10000 gives 22767 instead of 30000.
    v = v > 32767 ? 32767 : (v < -32767 ? -32767 : v);
    group[i] = static_cast<int16_t>(v);
  }
}

// ---- group ---------------------------------------------------------------------------------
SOggSyncGroup::SOggSyncGroup(int32_t capacity_, int32_t slot_) : capacity(capacity_), slot(slot_) {}

// Both calls are guarded by flags, so destroying a group that was already shut down, or whose
// thread never started, frees nothing twice.
SOggSyncGroup::~SOggSyncGroup() {
  Shutdown();
  Release();
}

// Builds everything the thread will touch before starting it: one channel without a source per
// possible track, the two mix halves, and the source with its two buffers. If the thread cannot be
// created it releases all of that and returns false.
bool SOggSyncGroup::Start() {
  for (int32_t i = 0; i < capacity; ++i) {
    auto t = std::make_unique<SOggChannel>();
    t->Init(false, 0);
    tracks.push_back(std::move(t));
  }
  mixBlock = static_cast<uint8_t*>(MemoryManager::Alloc(2 * kOggChunkBytes + 127, __FILE__, __LINE__, true));
  // The block carries 127 spare bytes so that its start can be rounded up to a multiple of 128 and
  // still hold both halves. An address ending in 0x01 moves up to 0x80, using all 127. Only
  // mixBlock may be handed to Free, because the halves point inside the block.
  auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(mixBlock) + 127) & ~uintptr_t(127));
  halves[0] = reinterpret_cast<int16_t*>(aligned);
  halves[1] = reinterpret_cast<int16_t*>(aligned + kOggChunkBytes);
  alGenSources(1, &source);
  // Silent until PlayFromStart has queued the first two chunks and raises the gain to 1.
  alSourcef(source, AL_GAIN, 0);
  alSourcei(source, AL_DISTANCE_MODEL, 0);
  alSourcei(source, AL_UNSPATIALISED, 1);
  alGenBuffers(2, buffers);
  half = 0;
  commands.assign(static_cast<size_t>(capacity) * 16, 0);
  running = true;
  if (Ogg_ThreadStartFails() || !Thread_Start(&thread, SyncThreadMain, this, "Ogg Sync Thread", 0)) {
    DebugConsoleOutput("Error %d creating ogg thread\n", Ogg_ThreadStartFails() ? 11 : static_cast<int>(thread.lastError));
    running = false;
    // The group keeps its slot but does nothing; the tick frees it.
    failed = true;
    Release();
    return false;
  }
  started = true;
  return true;
}

// Frees the source, buffers, tracks and mix block, once. The thread must have ended or never
// started, since it uses all of them without asking whether they still exist.
void SOggSyncGroup::Release() {
  if (released) return;
  released = true;
  // Without a current context the OpenAL calls have nothing to act on, so only the memory is
  // freed.
  if (alcGetCurrentContext()) {
    if (source) {
      // The order matters: stopping marks the queued buffers processed, unqueuing detaches them,
      // and only then can they be deleted, as OpenAL refuses to delete a buffer that is still
      // attached to a source.
      alSourceStop(source);
      UnqueueProcessed(source);
      alDeleteSources(1, &source);
    }
    alDeleteBuffers(2, buffers);
  }
  tracks.clear();
  commands.clear();
  MemoryManager::Free(mixBlock);
  mixBlock = nullptr;
  halves[0] = halves[1] = nullptr;
}

// Fills the next unused channel under the lock and returns its index, or -1 when the group is
// full, failed or released. Nothing is opened here: the thread copies the pending fields in its
// next Cycle, and the decoder is opened by PlayFromStart. A track added while the group plays
// therefore stays unheard until the group is started again.
int32_t SOggSyncGroup::AddTrack(cAudio_Sound* sound) {
  std::lock_guard<Mutex> l(lock);
  if (released || failed) return -1;
  if (trackCount >= capacity) {
    DebugConsoleOutput("Warning: Audio sync groups cannot contain more than %d tracks.\n", capacity);
    return -1;
  }
  SOggChannel* t = tracks[static_cast<size_t>(trackCount)].get();
  t->active = true;
  t->command = kOggPlay;
  t->playMask = 1;
  t->chunkCount = 0;
  t->startSeconds = 0;
  t->pendingSound = sound;
  // An empty path is what makes PlayFromStart open the memory image instead of a file.
  t->pendingPath = sound->streamed && sound->resolvedPath ? sound->resolvedPath : "";
  t->pendingImage = sound->compressedData ? sound->compressedData : sound->DataBytes();
  t->pendingImageSize = sound->compressedData ? sound->compressedSize : sound->DataSize();
  t->targetGain = sound->gain.Get();
  return trackCount++;
}

bool SOggSyncGroup::CheckErrors() {
  PrintErrors(slot);
  std::lock_guard<Mutex> l(lock);
  return failed;
}

// Asks the thread to end, wakes it from its sleep and waits for it before releasing anything. A
// thread that already ended because the group failed is joined the same way. The started flag
// makes a second call return at once.
void SOggSyncGroup::Shutdown() {
  if (!started) return;
  {
    std::lock_guard<Mutex> l(lock);
    stopRequest = true;
  }
  Wake();
  Thread_WaitForExit(&thread);
  started = false;
  PrintErrors(slot, false);
  Release();
}

bool SOggSyncGroup::AnyTrackActive() {
  std::lock_guard<Mutex> l(lock);
  for (int32_t i = 0; i < trackCount; ++i)
    if (tracks[i]->active) return true;
  return false;
}

// Sets how far the group has been mixed: the furthest track's decoded frames, but no more than the
// longest track's length. GetSyncGroupPosition counts back from this figure.
void SOggSyncGroup::UpdateSyncLength() {
  std::lock_guard<Mutex> l(lock);
  int64_t decoded = 0, longest = 0;
  for (int32_t i = 0; i < trackCount; ++i) {
    decoded = std::max(decoded, tracks[i]->decodedFrames);
    longest = std::max(longest, tracks[i]->length);
  }
  syncLength = std::min(decoded, longest);
}

// Decodes up to one chunk of a track into the half of its own pcm it is due to fill, then mixes
// that into the group's current half. Returns the bytes mixed; 0 means the track is over, through
// its end or an error, and the callers then close it. A short last chunk is mixed as it is,
// leaving the silence already in the rest of the group's half.
int32_t SOggSyncGroup::MixChunkIntoGroup(SOggChannel* t) {
  uint8_t* destination = t->pcm + t->half * kOggChunkBytes;
  const bool looping = t->state == 4;
  int32_t filled = 0, emptyJumps = 0;
  while (filled < kOggChunkBytes) {
    int section = 0;
    const long n = Ogg_Read16(&t->decoder, destination + filled, kOggChunkBytes - filled, &section);
    if (n < 0) {
      LogError("ov_read returned %d -> %s\n", static_cast<int>(n), Ogg_ErrorText(static_cast<int>(n)));
      t->half ^= 1;
      return 0;
    }
    if (n == 0) {
      // At the end of the stream the decoder stands at its length, and the remainder by the length
      // is 0, so the seek goes back to the start and the chunk goes on filling without a gap. Two
      // jumps in a row with no data between them are the limit; without it a stream that yields
      // nothing would loop here forever.
      if (looping && t->length > 0 && ++emptyJumps <= 2) {
        const int r = ov_pcm_seek(&t->decoder, ov_pcm_tell(&t->decoder) % t->length);
        if (r == 0) continue;
        LogError("ov_pcm_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
      }
      break;
    }
    emptyJumps = 0;
    filled += static_cast<int32_t>(n);
  }
  if (filled == 0) {
    t->half ^= 1;
    return 0;
  }
  // The target is copied once under the lock, so the ramp's end and the gain kept for the next
  // chunk are the same value even if the tick changes the target meanwhile.
  float g1;
  {
    std::lock_guard<Mutex> l(lock);
    g1 = t->targetGain;
  }
  SOggSyncGroup_MixTrack(halves[half], reinterpret_cast<const int16_t*>(destination), filled, t->gain, g1);
  t->gain = g1;
  t->decodedFrames += filled / t->FrameBytes();
  // Keeps the count inside the stream, in step with the decoder after a jump. A stereo chunk is
  // 16384 / 4 = 4096 frames, so with a length of 10000 the third chunk brings the count to 12288,
  // which becomes 2288.
  if (looping && t->length > 0) t->decodedFrames %= t->length;
  t->half ^= 1;
  return filled;
}

// Decodes one chunk of each active track into the group's current half, which the caller must have
// cleared. The lock is taken only for short reads and writes, so the main thread does not wait for
// the decoding.
void SOggSyncGroup::MixAllTracks() {
  int32_t count;
  {
    std::lock_guard<Mutex> l(lock);
    count = trackCount;
  }
  for (int32_t i = 0; i < count; ++i) {
    SOggChannel* t = tracks[i].get();
    {
      std::lock_guard<Mutex> l(lock);
      if (!t->active) continue;
    }
    // A track added since the last start is already active but has no decoder yet.
    if (!t->decoderOpen) continue;
    ++t->chunkCount;
    // Brings a decoder that has drifted from the frame count back to it, which keeps the tracks in
    // step. It also catches a loop that ended exactly on a chunk: with a length of 8192 frames the
    // count has wrapped to 0 while the decoder still stands at 8192, so it seeks to 0.
    if (ov_pcm_tell(&t->decoder) != t->decodedFrames && t->length >= t->decodedFrames)
      ov_pcm_seek(&t->decoder, t->decodedFrames);
    if (MixChunkIntoGroup(t) == 0) {
      t->ClearDecoder();
      t->state = 0;
      t->chunkCount = 0;
      std::lock_guard<Mutex> l(lock);
      t->active = false;
    }
  }
  UpdateSyncLength();
}

// Opens every track at its beginning, mixes two chunks ahead, queues both and starts the source.
// The first chunk is mixed while the tracks are opened, the second by MixAllTracks. One track that
// cannot be opened fails the whole group: the next Cycle ends the thread, and the tick destroys
// the group.
void SOggSyncGroup::PlayFromStart() {
  std::memset(halves[0], 0, 2 * kOggChunkBytes);
  int32_t count;
  {
    std::lock_guard<Mutex> l(lock);
    count = trackCount;
  }
  half = 0;
  for (int32_t i = 0; i < count; ++i) {
    SOggChannel* t = tracks[i].get();
    {
      std::lock_guard<Mutex> l(lock);
      // Starts at the target gain, so the first chunk has no ramp from an old value.
      t->gain = t->targetGain;
    }
    // A stopped group keeps its decoders: a new play opens them afresh.
    t->ClearDecoder();
    const bool opened = !t->path.empty() ? t->OpenFile(t->path, nullptr) : t->OpenMemory(nullptr);
    if (!opened) {
      LogError("failed to open stream file!");
      std::lock_guard<Mutex> l(lock);
      failed = true;
      return;
    }
    const vorbis_info* info = ov_info(&t->decoder, -1);
    {
      std::lock_guard<Mutex> l(lock);
      t->active = true;
      t->channels = info ? info->channels : 1;
      t->rate = info ? static_cast<int32_t>(info->rate) : 0;
      t->length = std::max<int64_t>(ov_pcm_total(&t->decoder, -1), 0);
    }
    t->state = loop ? 4 : 3;
    t->chunkCount = 0;
    t->decodedFrames = 0;
    t->half = 0;
    if (MixChunkIntoGroup(t) == 0) {
      t->ClearDecoder();
      t->state = 0;
      std::lock_guard<Mutex> l(lock);
      t->active = false;
    }
  }
  {
    std::lock_guard<Mutex> l(lock);
    // The first track sets the rate and format of the whole mix. Samples are added one to one with
    // no conversion, so the tracks of a group need the same rate and channel count.
    rate = tracks[0]->rate;
    format = tracks[0]->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  }
  UpdateSyncLength();
  alBufferData(buffers[0], format, halves[0], kOggChunkBytes, rate);
  half = 1;
  MixAllTracks();
  alBufferData(buffers[1], format, halves[1], kOggChunkBytes, rate);
  {
    std::lock_guard<Mutex> l(lock);
    alSourceQueueBuffers(source, 2, buffers);
  }
  alSourcef(source, AL_GAIN, 1);
  alSourcePlay(source);
  // The first buffer finishes first, so the first half is the next to be refilled.
  half = 0;
  std::lock_guard<Mutex> l(lock);
  state = 1;
}

// Takes the posted command and new track data in one locked step, then acts on them without
// holding the lock. Commands are 1 stop, 2 play, 3 pause and 4 resume. A play is ignored while the
// source is playing or when the group has no tracks.
bool SOggSyncGroup::Cycle(bool* restarted) {
  int32_t cmd, count;
  bool stop, fail;
  {
    std::lock_guard<Mutex> l(lock);
    cmd = command;
    command = 0;
    stop = stopRequest;
    fail = failed;
    count = trackCount;
    for (int32_t i = 0; i < count; ++i) {
      SOggChannel* t = tracks[i].get();
      commands[i * 16] = t->command;
      if (t->command & kOggPlay) {
        t->sound = t->pendingSound;
        t->path = t->pendingPath;
        t->image = t->pendingImage;
        t->imageSize = t->pendingImageSize;
      }
      t->command = 0;
      t->startTime = static_cast<int64_t>(t->startSeconds * 1000.0f);
    }
  }
  ALint sourceState = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &sourceState);
  if (stop || fail) return false;
  if (cmd == 1) {
    alSourceStop(source);
    std::lock_guard<Mutex> l(lock);
    UnqueueProcessed(source);
    state = 0;
  } else if (cmd == 3) {
    if (sourceState == AL_PLAYING) alSourcePause(source);
    std::lock_guard<Mutex> l(lock);
    state = 2;
  } else if (cmd == 4) {
    if (sourceState == AL_PAUSED) alSourcePlay(source);
    std::lock_guard<Mutex> l(lock);
    state = 1;
  } else if (cmd == 2 && sourceState != AL_PLAYING && count > 0) {
    PlayFromStart();
    return true;
  }
  int32_t now;
  {
    std::lock_guard<Mutex> l(lock);
    now = state;
  }
  if (now != 1) {
    *restarted = false;
    return true;
  }
  if (AnyTrackActive()) {
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // Buffers come back in the order they were queued, so switching halves after each one keeps
    // the halves in step. The lock is let go around the mixing because MixAllTracks takes it
    // itself.
    for (ALint i = 0; i < processed; ++i) {
      ALuint b = 0;
      {
        std::lock_guard<Mutex> l(lock);
        alSourceUnqueueBuffers(source, 1, &b);
      }
      std::memset(halves[half], 0, kOggChunkBytes);
      MixAllTracks();
      alBufferData(b, format, halves[half], kOggChunkBytes, rate);
      {
        std::lock_guard<Mutex> l(lock);
        alSourceQueueBuffers(source, 1, &b);
      }
      half ^= 1;
    }
    if (sourceState != AL_PLAYING) {
      // It ran dry: start again at once; every restart after the first counts as a fail.
      if (*restarted) ++restarts;
      *restarted = true;
      alSourcePlay(source);
    }
  } else {
    std::lock_guard<Mutex> l(lock);
    UnqueueProcessed(source);
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    // With every track ended the chunks already queued still have to be heard, so the group counts
    // as playing until the last of them has been unqueued.
    if (queued == 0) state = 0;
  }
  return true;
}

// Last work of the thread: empties the source and closes every decoder, so that Release finds
// nothing in use.
void SOggSyncGroup::EndThread() {
  ALint st = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &st);
  if (st == AL_PLAYING || st == AL_PAUSED) alSourceStop(source);
  {
    std::lock_guard<Mutex> l(lock);
    alSourceStop(source);
    UnqueueProcessed(source);
  }
  for (int32_t i = 0; i < static_cast<int32_t>(tracks.size()); ++i) {
    SOggChannel* t = tracks[i].get();
    t->ClearDecoder();
    t->state = 0;
    t->chunkCount = 0;
    std::lock_guard<Mutex> l(lock);
    t->active = false;
  }
  std::lock_guard<Mutex> l(lock);
  running = false;
}

// ---- the streamer's group table ------------------------------------------------------------
SOggSyncGroup* COggAudio::SyncGroup(int32_t slot) {
  return slot >= 0 && static_cast<size_t>(slot) < groups_.size() ? groups_[slot] : nullptr;
}

int32_t COggAudio::SyncGroupSlotsUsed() const {
  int32_t n = 0;
  for (SOggSyncGroup* g : groups_) n += g != nullptr;
  return n;
}

// Uses the first empty slot and grows the table by 8 when there is none. A group may hold a
// quarter of the usable voices as tracks, at least one: 30 sources round down to 28 and give 7.
// The slot is returned even if the thread could not start; the next tick then frees it.
int32_t COggAudio::CreateSyncGroup(bool loop) {
  size_t slot = 0;
  while (slot < groups_.size() && groups_[slot]) ++slot;
  if (slot == groups_.size()) groups_.resize(groups_.size() + 8, nullptr);
  const int32_t usable = usableVoices_ > 0 ? usableVoices_ : g_Audio.sourceCount - g_Audio.sourceCount % 4;
  auto* g = new SOggSyncGroup(std::max(usable / 4, 1), static_cast<int32_t>(slot));
  g->loop = loop;
  groups_[slot] = g;
  g->Start();
  return static_cast<int32_t>(slot);
}

void COggAudio::DestroySyncGroup(int32_t slot) {
  SOggSyncGroup* g = SyncGroup(slot);
  if (g == nullptr) return;
  // The thread has to be joined before the delete, because it works on the group until it ends.
  g->Shutdown();
  delete g;
  groups_[static_cast<size_t>(slot)] = nullptr;
  if (debugGroup_ == slot) debugGroup_ = -1;
}

namespace {
// Leaves one command for the thread's next cycle. There is a single place for it, so a later
// command replaces one not yet taken: a pause followed at once by a resume arrives as the resume
// alone.
void Post(SOggSyncGroup* g, int32_t command, bool needsTracks) {
  if (g == nullptr || g->released) return;
  std::lock_guard<Mutex> l(g->lock);
  if (needsTracks && g->trackCount == 0) return;
  g->command = command;
}
}  // namespace

void COggAudio::StartSyncGroup(int32_t slot) { Post(SyncGroup(slot), 2, true); }
void COggAudio::StopSyncGroup(int32_t slot) { Post(SyncGroup(slot), 1, false); }
void COggAudio::PauseSyncGroup(int32_t slot) { Post(SyncGroup(slot), 3, false); }
void COggAudio::ResumeSyncGroup(int32_t slot) { Post(SyncGroup(slot), 4, false); }

bool COggAudio::IsSyncGroupPlaying(int32_t slot) {
  SOggSyncGroup* g = SyncGroup(slot);
  if (g == nullptr) return false;
  std::lock_guard<Mutex> l(g->lock);
  // A paused group counts as playing. The thread sets the state, so a start just posted still
  // reads as not playing until the first chunks are queued.
  return g->state == 1 || g->state == 2;
}

bool COggAudio::IsSyncGroupPaused(int32_t slot) {
  SOggSyncGroup* g = SyncGroup(slot);
  if (g == nullptr) return false;
  std::lock_guard<Mutex> l(g->lock);
  return g->state == 2;
}

// Returns seconds, or -1 for an empty slot or a group that has not yet been started and so has no
// rate.
double COggAudio::GetSyncGroupPosition(int32_t slot) {
  SOggSyncGroup* g = SyncGroup(slot);
  if (g == nullptr || g->released) return -1;
  int32_t rate;
  ALenum format;
  int64_t length;
  {
    std::lock_guard<Mutex> l(g->lock);
    rate = g->rate;
    format = g->format;
    length = g->syncLength;
  }
  const int32_t channels = alFormatChannels(format);
  if (rate <= 0 || channels <= 0) return -1;
  float offset = 0;
  ALint queued = 0, processed = 0;
  alGetSourcef(g->source, AL_SAMPLE_OFFSET, &offset);
  alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
  const int32_t waiting = queued - processed;
  // Goes back from the mixed frames by the buffers not yet finished, 8192 samples each, and adds
  // the offset inside the one playing. In stereo with 40960 frames mixed, two waiting and an
  // offset of 1000, that is 40960 + 1000 - 8192 = 33768 frames, about 0.77 s at 44100 Hz.
  const int64_t frames = static_cast<int64_t>(length + offset - (waiting >= 1 ? waiting * 8192 / channels : 0));
  return static_cast<double>(frames) / rate;
}

void COggAudio::UpdateSyncGroups() {
  for (size_t i = 0; i < groups_.size(); ++i) {
    SOggSyncGroup* g = groups_[i];
    if (g == nullptr) continue;
    // A failed group is destroyed here, on the main thread, since the group's own thread could not
    // join itself. The pointer is dead afterwards, hence the continue before the lock is taken.
    if (g->CheckErrors()) {
      DestroySyncGroup(static_cast<int32_t>(i));
      continue;
    }
    // The thread ramps each track towards its sound's gain of this tick.
    std::lock_guard<Mutex> l(g->lock);
    for (int32_t t = 0; t < g->trackCount; ++t)
      if (const cAudio_Sound* s = g->tracks[t]->pendingSound) g->tracks[t]->targetGain = s->gain.Get();
  }
}

COggAudio::DebugView COggAudio::SyncGroupDebugLines() {
  DebugView view;
  char text[512];
  SOggSyncGroup* g = SyncGroup(debugGroup_);
  if (g == nullptr || g->released) {
    std::snprintf(text, sizeof text, "Audio Sync Count %d", SyncGroupSlotsUsed());
    view.lines.emplace_back(text, 0xFFFFFFFFu);
    return view;
  }
  ALint queued = 0, state = AL_INITIAL;
  float offset = 0;
  alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(g->source, AL_SOURCE_STATE, &state);
  alGetSourcef(g->source, AL_SAMPLE_OFFSET, &offset);
  view.queued = queued;
  std::lock_guard<Mutex> l(g->lock);
  const cAudio_Sound* first = g->trackCount > 0 ? g->tracks[0]->pendingSound : nullptr;
  // Turns the offset in frames into a percentage of one chunk's bytes: 2048 stereo frames are 8192
  // bytes, so the marker stands at 50.
  view.marker = offset * 2 * (first ? first->channels : 1) * 100.0f / kOggChunkBytes;
  std::snprintf(text, sizeof text, "Audio Sync Count %d Debug %d, %d channels, %d fails", SyncGroupSlotsUsed(),
                debugGroup_, g->trackCount, g->restarts);
  view.lines.emplace_back(text, 0xFFFFFFFFu);
  std::snprintf(text, sizeof text, "%d buffers queued", queued);
  view.lines.emplace_back(text, 0xFFFFFFFFu);
  const bool live = state == AL_PLAYING || state == AL_PAUSED || state == AL_STOPPED;
  for (int32_t i = 0; i < g->trackCount; ++i) {
    const SOggChannel* t = g->tracks[i].get();
    cAudio_Sound* s = t->pendingSound;
    if (s && s->sampleRate <= 0) g_OggAudio.PrepareSound(s);
    std::snprintf(text, sizeof text, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i,
                  s && s->fileName ? s->fileName : "NULL", static_cast<long long>(live ? t->length : 0),
                  s ? s->channels : 1, s && s->sampleRate > 0 ? s->sampleRate : 44100,
                  static_cast<long long>(t->length), static_cast<long long>(g->syncLength));
    uint32_t colour = 0xFF00FFFFu;
    // A track is coloured by whether its gain is audible, but a paused or stopped source overrides
    // that for all tracks, so these checks come last.
    if (state != AL_INITIAL) {
      colour = s && s->gain.Get() > 0.01f ? 0xFF00FF00u : 0xFF0000FFu;
      if (state == AL_PAUSED) colour = 0xFFFF0000u;
      if (state == AL_STOPPED) colour = 0xFFFF00FFu;
    }
    view.lines.emplace_back(text, colour);
  }
  return view;
}
