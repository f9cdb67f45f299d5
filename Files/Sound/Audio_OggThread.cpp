// The streaming threads and the streamer's main-thread side: starting threads on first use,
// posting commands, the passes, main-thread polling, the voices' stream positions and the
// tick's releases.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/Audio_Voice.h"
#include "Host/System/Host_Clock.h"
#include "Platform/Timing.h"

// Decodes streamed voices on a few threads and gives the main thread the calls to steer them. A
// call such as PlaySound finds the voice's thread and channel, leaves command bits and pending
// data in the channel under the thread's lock, and wakes the thread. The next Poll takes them all
// in one locked step, then opens, seeks or closes streams and refills their sources. A stream that
// ends clears its channel's active flag, which moves a change counter and makes the next Update
// reset the voice. Where no thread could be started, Update runs the same Poll on the main thread.
COggAudio g_OggAudio;

namespace {
std::atomic<bool> s_threadStartFails{false};
// Milliseconds a thread the mixer wakes may sleep at most, so a pass still runs about once a
// second when no wake comes.
constexpr int32_t kMixerDrivenWait = 1000;

// The running streaming threads the mixer's sink may wake; never destroyed, as the mixing
// thread may call in until the device closes.
std::mutex& ListenersLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<SOggThread*>& Listeners() {
  static std::vector<SOggThread*>* v = new std::vector<SOggThread*>;
  return *v;
}

// Whether a source of an open stream finished a buffer or stopped since the pass read it.
bool SourcesMovedOn(SOggThread* t) {
  // One array holds both answers: with 4 channels the states are entries 0 to 3 and the processed
  // counts entries 4 to 7.
  std::vector<ALint> seen(static_cast<size_t>(t->channelCount) * 2, 0);
  alGetSourcesStateProcessed(t->channelCount, t->sources.data(), seen.data(), seen.data() + t->channelCount);
  for (int32_t i = 0; i < t->channelCount; ++i)
    if (t->channels[static_cast<size_t>(i)]->state != 0 &&
        (seen[static_cast<size_t>(t->channelCount + i)] > 0 || seen[static_cast<size_t>(i)] == AL_STOPPED))
      return true;
  return false;
}

// Passes follow each other until Poll reports that a stop has closed every channel. The wait is
// chosen anew after each pass, because the pass may have opened or ended streams.
uint32_t OggThreadMain(CThread* self) {
  auto* t = static_cast<SOggThread*>(self->userData);
  for (;;) {
    const int64_t start = Host_MonotonicNanoseconds();
    if (!t->Poll()) break;
    const int64_t spent = (Host_MonotonicNanoseconds() - start) / 1000000;
    const bool mixer = t->WokenByMixer();
    // The old value tells whether the mixer has just taken over the waking. Only then is the extra
    // look at the sources needed, and after a repeated pass the flag is already set, so the check
    // cannot keep the loop spinning.
    const bool was = t->mixerWakes.exchange(mixer);
    // Newly driven by the mixer: what it did before it could wake us is looked for here.
    if (mixer && !was && SourcesMovedOn(t)) continue;
    const int32_t wait = mixer ? kMixerDrivenWait : t->NextWaitMilliseconds();
    if (spent < wait) t->Sleep(static_cast<int32_t>(wait - spent));
  }
  return 0;
}

// Gives -1 for no voice, which GetVoiceThread answers with null, so the calls below return before
// they touch a null voice.
int32_t SlotOf(const CNoise* v) { return v ? v->slot : -1; }
}  // namespace

void Ogg_SetThreadStartFails(bool fails) { s_threadStartFails = fails; }
bool Ogg_ThreadStartFails() { return s_threadStartFails; }

// ---- thread --------------------------------------------------------------------------------
SOggThread::~SOggThread() { Shutdown(); }

// Takes every stride-th voice from threadIndex on: index 1, stride 4 and count 16 serve voices 1,
// 5 and so on up to 61, and that last one must lie below voiceCount or nothing is set up. Returns
// true even if the system refuses a thread, since the channels are then polled.
bool SOggThread::Start(int32_t threadIndex, int32_t stride, int32_t count, int32_t voiceCount) {
  if (count <= 0 || threadIndex + stride * (count - 1) >= voiceCount) return false;
  index = threadIndex;
  channelCount = count;
  for (int32_t i = 0; i < count; ++i) {
    auto c = std::make_unique<SOggChannel>();
    const int32_t voice = threadIndex + stride * i;
    c->Init(true, g_Audio.sources.at(static_cast<size_t>(voice)));
    c->voiceIndex = voice;
    channels.push_back(std::move(c));
  }
  // These arrays must have their full size before the thread starts, because Poll indexes them
  // without a check.
  commands.assign(static_cast<size_t>(count) * 16, 0);
  sources.clear();
  for (auto& c : channels) sources.push_back(c->source);
  seen.assign(static_cast<size_t>(count) * 2, 0);
  started = true;
  Ogg_NoteStreamChange();
  lastPoll = Timing_GetMicroseconds();
  if (!s_threadStartFails && Thread_Start(&thread, OggThreadMain, this, "OggThread", 2)) {
    threaded = true;
    std::lock_guard<std::mutex> l(ListenersLock());
    // Joining the list after the thread has started misses no wake: no channel can open before the
    // main thread posts a play, which happens after this returns.
    Listeners().push_back(this);
  } else {
    DebugConsoleOutput("Error %d creating ogg thread, swapping to main thread polling\n",
                       s_threadStartFails ? 11 : static_cast<int>(thread.lastError));
    g_Audio.streamsOnMainThread = true;
  }
  return true;
}

bool SOggThread::WokenByMixer() const {
  bool open = false;
  for (int32_t i = 0; i < channelCount; ++i) {
    const int32_t state = channels[static_cast<size_t>(i)]->state;
    if (state == 0) continue;
    // One stream that is still opening or already exhausted needs paced passes, so it rules the
    // mixer out for the whole thread: states 0, 4, 3 give true, while 4, 5 give false.
    if (state != 3 && state != 4) return false;
    open = true;
  }
  return open;
}

// The list's lock is held while waking, so a thread's Shutdown, which first takes itself off the
// list, cannot go on to destroy a thread that is being woken here.
void Ogg_WakeForQueues() {
  std::lock_guard<std::mutex> l(ListenersLock());
  for (SOggThread* t : Listeners())
    if (t->mixerWakes.load(std::memory_order_acquire)) t->Wake();
}

int32_t SOggThread::NextWaitMilliseconds() {
  constexpr int32_t kPass = 16, kLongest = 100, kIdle = 1000;
  double chunkMs = -1;
  for (int32_t i = 0; i < channelCount; ++i) {
    const SOggChannel* c = channels[i].get();
    if (c->state == 0) continue;
    if (c->state < 3 || c->rate <= 0) return kPass;
    ALfloat pitch = 1;
    alGetSourcef(c->source, AL_PITCH, &pitch);
    const double speed = pitch > 1 ? pitch : 1;
    // A stereo chunk at 44100 Hz lasts 16384 / (44100 * 4) s, about 93 ms, and a quarter of that
    // is a 23 ms wait. At pitch 2 the quarter is 11 ms and is raised to 16. A pitch below 1 counts
    // as 1, which only makes the thread wake earlier than it must.
    const double ms = 1000.0 * kOggChunkBytes / (static_cast<double>(c->rate) * c->FrameBytes() * speed);
    chunkMs = chunkMs < 0 ? ms : std::min(chunkMs, ms);
  }
  if (chunkMs < 0) return kIdle;
  return std::clamp(static_cast<int32_t>(chunkMs / 4), kPass, kLongest);
}

void SOggThread::Play(int32_t channel, cAudio_Sound* sound, CNoise* voice) {
  SetPlayCommand(channel, sound, voice);
  if (threaded) Wake();
}

// Copies all the thread needs from the sound and the voice into the pending fields; Poll moves
// them over when it takes the command. The streams now playing are not touched until then.
void SOggThread::SetPlayCommand(int32_t channel, cAudio_Sound* sound, CNoise* voice) {
  std::lock_guard<Mutex> l(lock);
  SOggChannel* c = channels[channel].get();
  // Assigned, not added, so a stop or pause posted earlier and not yet taken is dropped in favour
  // of this play. A looping voice with a start offset ends up with 1 + 2 + 16 = 19.
  c->command = kOggPlay;
  c->playMask = voice->listenerMask;
  c->startSeconds = voice->GetStartOffset();
  if (c->startSeconds > 0) c->command |= kOggStartAt;
  if (voice->loop) c->command |= kOggLoop;
  c->pendingSound = sound;
  c->pendingVoice = voice;
  c->pendingPath = sound->streamed && sound->resolvedPath ? sound->resolvedPath : "";
  c->pendingImage = sound->compressedData ? sound->compressedData : sound->DataBytes();
  c->pendingImageSize = sound->compressedData ? sound->compressedSize : sound->DataSize();
  c->loopStartSeconds = voice->loopStart;
  c->loopEndSeconds = voice->loopEnd;
  // Set already when the play is posted: otherwise a tick that came before the thread's pass would
  // take the voice for ended and reset it.
  c->active = true;
  const char* name = sound->fileName ? sound->fileName : "";
  alBufferName(c->buffers[0], name);
  alBufferName(c->buffers[1], name);
}

void SOggThread::Stop(int32_t channel) {
  {
    std::lock_guard<Mutex> l(lock);
    // Replaces whatever was waiting, so a play the thread has not yet taken never starts.
    channels[channel]->command = kOggStop;
  }
  if (threaded) Wake();
}

void SOggThread::SetPaused(int32_t channel, bool paused) {
  {
    std::lock_guard<Mutex> l(lock);
    SOggChannel* c = channels[channel].get();
    // Changes the pause bit alone and keeps the rest: a waiting play (1) becomes 5 and begins
    // paused, and a resume before the pass turns it back into 1.
    c->command = paused ? (c->command | kOggPause) : (c->command & ~kOggPause);
  }
  if (threaded) Wake();
}

// Commands and pending data are taken for all channels under one lock, then carried out channel by
// channel without it, so the main thread can post while streams are opened and decoded. What is
// posted meanwhile waits for the next pass.
bool SOggThread::Poll() {
  bool stop;
  {
    std::lock_guard<Mutex> l(lock);
    for (int32_t i = 0; i < channelCount; ++i) {
      SOggChannel* c = channels[i].get();
      commands[i * 16] = c->command;
      c->command = 0;
      if (commands[i * 16] & kOggPlay) {
        c->sound = c->pendingSound;
        c->voice = c->pendingVoice;
        c->path = c->pendingPath;
        c->image = c->pendingImage;
        c->imageSize = c->pendingImageSize;
      }
      c->startTime = static_cast<int64_t>(c->startSeconds * 1000.0f);
      if (c->loopRequest >= 0) {
        c->loop = c->loopRequest != 0;
        // Only a stream that is playing changes its state here; in the other states just the loop
        // flag is kept.
        if (c->state == 3 || c->state == 4) c->state = c->loop ? 4 : 3;
        c->loopRequest = -1;
      }
    }
    stop = stopRequest;
  }
  if (stop) {
    // A stop request overrides the commands just taken: open channels are closed, all are marked
    // inactive, and the false returned ends the thread's loop.
    for (auto& c : channels) {
      if (c->state != 0) c->Close(this);
      std::lock_guard<Mutex> l(lock);
      c->active = false;
    }
    return false;
  }
  // Every source's state and processed count in one layer call: the four threads wake
  // together, and a call per channel had them waiting on the layer's lock.
  ALint* states = seen.data();
  ALint* processed = seen.data() + channelCount;
  for (int32_t i = 0; i < channelCount; ++i) states[i] = AL_INITIAL, processed[i] = 0;
  alGetSourcesStateProcessed(channelCount, sources.data(), states, processed);
  for (int32_t i = 0; i < channelCount; ++i) {
    SOggChannel* c = channels[i].get();
    const uint8_t cmd = commands[i * 16];
    // The state from before the commands of this pass; the tests below use it to tell a channel
    // that was already open from one opened just now.
    const int32_t s = c->state;
    if (s == 1) continue;
    if (s == 2) {
      c->Begin(this);
    } else if (cmd != 0 || s != 0) {
      // Any command with the stop bit stops, whatever else was posted after it.
      if ((cmd & kOggPlay) || (cmd & kOggStop)) {
        // A play on a busy channel first closes the old stream, so its decoder and queued buffers
        // are gone before the new one opens.
        if (s != 0) c->Close(this);
        if (cmd & kOggStop) {
          std::lock_guard<Mutex> l(lock);
          // Cleared even if nothing was open, because a stop may have replaced a play whose post
          // had already set the flag.
          c->active = false;
        }
      }
      if (cmd & kOggPlay) {
        // The start time was worked out above from the last start position asked for, so a play
        // without the start bit has to put it back to 0.
        if (!(cmd & kOggStartAt)) c->startTime = 0;
        c->state = 1;
        c->loop = (cmd & kOggLoop) != 0;
        c->startPaused = (cmd & kOggPause) != 0;
        const bool opened = !c->path.empty() ? c->OpenFile(c->path, this) : c->OpenMemory(this);
        if (opened) {
          c->Begin(this);
        } else {
          // Idle and inactive again: the tick sees the cleared flag and resets the voice, so a
          // sound that cannot be opened does not hold its voice.
          c->state = 0;
          std::lock_guard<Mutex> l(lock);
          c->active = false;
        }
      } else if (!(cmd & kOggStop) && (cmd & kOggStartAt) && s != 0) {
        c->Seek(this);
      } else if (!(cmd & kOggStop) && (cmd & kOggPause) && s != 0) {
        // A pause that arrived while the stream was beginning.
        ALint st = AL_INITIAL;
        alGetSourcei(c->source, AL_SOURCE_STATE, &st);
        if (st == AL_PLAYING) alSourcePause(c->source);
      }
    }
    // Idle channels, and those a stop or a failed open has just closed, have nothing to refill.
    if (c->state == 0) continue;
    // A channel a command or its beginning touched reads its source anew.
    const ALint read[2] = {states[i], processed[i]};
    c->Refill(c->state == 4, this, cmd == 0 && s != 0 && s != 2 ? read : nullptr);
  }
  return true;
}

// Prints pending messages and, for a worker without a thread, runs the pass itself on the main
// thread.
void SOggThread::CheckErrors() {
  PrintErrors(index);
  if (threaded || !started) return;
  const int64_t now = Timing_GetMicroseconds();
  // At most one pass every 15 ms, given in microseconds. At 60 frames a second each tick polls; at
  // 144 only every third does, once about 21 ms have gone by.
  if (now - lastPoll > 15000) {
    lastPoll = now;
    Poll();
  }
}

// Leaves the mixer's list first, then stops the passes, and only then frees the channels they work
// on. It also runs from the destructor, where after an earlier call it finds nothing started and
// just clears empty arrays.
void SOggThread::Shutdown() {
  {
    std::lock_guard<std::mutex> l(ListenersLock());
    auto& v = Listeners();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  mixerWakes = false;
  if (started) {
    {
      std::lock_guard<Mutex> l(lock);
      stopRequest = true;
    }
    if (threaded) {
      Wake();
      Thread_WaitForExit(&thread);
      threaded = false;
    } else {
      // With no thread to join, one last pass on the main thread sees the stop request and closes
      // the channels.
      Poll();
    }
    PrintErrors(index);
    started = false;
    // Makes the next tick walk the voices again, which resets those whose channel no longer
    // exists.
    Ogg_NoteStreamChange();
  }
  channels.clear();
  commands.clear();
  sources.clear();
  seen.clear();
}

// ---- streamer ------------------------------------------------------------------------------
void COggAudio::Init(int32_t threadCount, int32_t voiceCount) {
  threads_.clear();
  threadCount_ = threadCount;
  voiceCount_ = voiceCount;
  // Rounded down so that each thread serves the same number of voices: 30 voices on 4 threads
  // leave 28 usable, and voices 28 and 29 cannot stream. The thread count must not be 0.
  usableVoices_ = voiceCount - voiceCount % threadCount;
  polled_ = false;
  for (int32_t i = 0; i < threadCount; ++i) threads_.push_back(std::make_unique<SOggThread>());
  Ogg_NoteStreamChange();
}

// Voice 13 with 4 threads is channel 3 of thread 1. The first request for any voice of a thread
// starts that thread. Null means the voice is out of range, or the thread's channels could not be
// set up.
SOggThread* COggAudio::GetVoiceThread(int32_t voice, int32_t* channel) {
  if (voice < 0 || voice >= usableVoices_ || threads_.empty()) return nullptr;
  SOggThread* t = threads_[static_cast<size_t>(voice % threadCount_)].get();
  if (!t->started) {
    if (!t->Start(voice % threadCount_, threadCount_, usableVoices_ / threadCount_, voiceCount_)) return nullptr;
    if (!t->threaded) polled_ = true;
  }
  if (channel) *channel = voice / threadCount_;
  return t;
}

// Returns the channel the voice plays on, or the track's index when a sync group is given or there
// is no voice; -1 if nothing was posted. A stream that fails to open later is not reported here
// but shows as its voice being reset.
int32_t COggAudio::PlaySound(cAudio_Sound* sound, CNoise* voice, int32_t syncGroup) {
  // The voice it starts is walked at the next tick, whatever comes of the play.
  Ogg_NoteStreamChange();
  if (sound->streamed && sound->resolvedPath == nullptr) {
    DebugConsoleOutput("COggAudio::PlaySound- could not find audio file for sound %s\n",
                       sound->fileName ? sound->fileName : "");
    return -1;
  }
  // A sync group mixes into its own source, so its tracks need no voice.
  if (syncGroup >= 0 || voice == nullptr) {
    SOggSyncGroup* g = SyncGroup(syncGroup);
    return g ? g->AddTrack(sound) : -1;
  }
  int32_t channel = 0;
  SOggThread* t = GetVoiceThread(SlotOf(voice), &channel);
  if (t == nullptr) return -1;
  t->Play(channel, sound, voice);
  return channel;
}

void COggAudio::StopSound(CNoise* voice) {
  int32_t channel = 0;
  if (SOggThread* t = GetVoiceThread(SlotOf(voice), &channel)) t->Stop(channel);
}

void COggAudio::PauseSound(CNoise* voice) {
  int32_t channel = 0;
  SOggThread* t = GetVoiceThread(SlotOf(voice), &channel);
  if (t == nullptr) return;
  ALint st = AL_INITIAL;
  alGetSourcei(voice->Source(), AL_SOURCE_STATE, &st);
  // A playing source is paused at once without the thread. If it is neither playing nor paused the
  // stream may not have begun yet, so the pause is left as a command for the next pass.
  if (st == AL_PLAYING) alSourcePause(voice->Source());
  else if (st != AL_PAUSED) t->SetPaused(channel, true);
}

void COggAudio::ResumeSound(CNoise* voice) {
  int32_t channel = 0;
  SOggThread* t = GetVoiceThread(SlotOf(voice), &channel);
  if (t == nullptr) return;
  ALint st = AL_INITIAL;
  alGetSourcei(voice->Source(), AL_SOURCE_STATE, &st);
  // The counterpart of PauseSound: a paused source goes on directly, and otherwise a pause still
  // waiting for the thread is withdrawn.
  if (st == AL_PAUSED) alSourcePlayMasked(voice->Source(), voice->listenerMask);
  else if (st != AL_PLAYING) t->SetPaused(channel, false);
}

void COggAudio::SetStartPosition(CNoise* voice, float seconds) {
  int32_t channel = 0;
  SOggThread* t = GetVoiceThread(SlotOf(voice), &channel);
  if (t == nullptr) return;
  {
    std::lock_guard<Mutex> l(t->lock);
    SOggChannel* c = t->channels[channel].get();
    c->startSeconds = seconds;
    // Added to the bits already waiting, so after a play in the same pass the stream starts at
    // this position, while a stream already open seeks to it. The bit is set for 0 seconds too,
    // which makes a jump back to the start possible.
    c->command |= kOggStartAt;
  }
  if (t->threaded) t->Wake();
}

void COggAudio::SetLoopStart(CNoise* voice, double seconds) {
  int32_t channel = 0;
  SOggThread* t = GetVoiceThread(SlotOf(voice), &channel);
  if (t == nullptr) return;
  // The thread is not woken for a new loop point; a later pass picks it up. The lock keeps it from
  // changing while the thread reads it.
  std::lock_guard<Mutex> l(t->lock);
  t->channels[channel]->SetLoopStartSeconds(seconds);
}

void COggAudio::SetLoopEnd(CNoise* voice, double seconds) {
  int32_t channel = 0;
  SOggThread* t = GetVoiceThread(SlotOf(voice), &channel);
  if (t == nullptr) return;
  std::lock_guard<Mutex> l(t->lock);
  t->channels[channel]->SetLoopEndSeconds(seconds);
}

void COggAudio::SetLoop(CNoise* voice, bool flag) {
  int32_t channel = 0;
  SOggThread* t = GetVoiceThread(SlotOf(voice), &channel);
  if (t == nullptr) return;
  {
    std::lock_guard<Mutex> l(t->lock);
    // The thread owns the channel's state: it takes the change at its next pass.
    t->channels[channel]->loopRequest = flag ? 1 : 0;
  }
  if (t->threaded) t->Wake();
}

// Looks up a channel without starting its thread, unlike GetVoiceThread, so asking about a voice
// that never streamed costs nothing and gives null.
SOggChannel* COggAudio::FindChannel(int32_t voice, int32_t syncGroup) {
  if (syncGroup >= 0) return nullptr;  // tracks carry no voice
  if (voice < 0 || voice >= usableVoices_ || threads_.empty()) return nullptr;
  SOggThread* t = threads_[static_cast<size_t>(voice % threadCount_)].get();
  return t->started ? t->channels[static_cast<size_t>(voice / threadCount_)].get() : nullptr;
}

bool COggAudio::IsStreaming(uint32_t source) {
  for (CNoise* v : g_Voices) {
    if (!v->active || !v->streamed || v->Source() != source) continue;
    SOggChannel* c = FindChannel(v->slot, -1);
    if (c == nullptr) return false;
    SOggThread* t = threads_[static_cast<size_t>(v->slot % threadCount_)].get();
    std::lock_guard<Mutex> l(t->lock);
    return c->active && !c->decodedToEnd.load(std::memory_order_acquire);
  }
  return false;
}

// Finds the stream's file and probes its format. The path is stored only if the file can be
// opened, so a missing file is looked for again on the next call, and PlaySound refuses the sound
// until it is found.
void COggAudio::PrepareSound(cAudio_Sound* sound) {
  if (sound->streamed && sound->resolvedPath == nullptr && sound->fileName) {
    const std::string path = LoadSave_BundlePath(sound->fileName);
    if (!path.empty() && LoadSave_CanOpenFile(path)) sound->SetResolvedPath(path.c_str());
  }
  Ogg_ProbeSound(sound);
}

double COggAudio::GetTrackPosition(CNoise* voice) {
  if (voice->stopped) return 0;
  cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(voice->soundId));
  if (s == nullptr) return 0;
  if (s->sampleRate <= 0) PrepareSound(s);
  SOggChannel* c = FindChannel(voice->slot, -1);
  int32_t channel = 0;
  SOggThread* t = GetVoiceThread(voice->slot, &channel);
  if (c == nullptr || t == nullptr || s->sampleRate <= 0) return 0;
  std::deque<OggMarks> marks;
  float offset = 0;
  ALint queued = 0, processed = 0;
  {
    // Marks, offset and processed count are read under one lock, because a refill between them
    // would shift the marks against the buffers they describe.
    std::lock_guard<Mutex> l(t->lock);
    marks = c->marks;
    alGetSourcef(c->source, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(c->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
  }
  (void)queued;
  if (marks.empty()) return 0;
  // The marks stand in queue order, so the processed buffers are skipped to reach the chunk now
  // playing. The index is held to the last entry in case every buffer has finished.
  const OggMarks& list = marks[std::min<size_t>(static_cast<size_t>(processed), marks.size() - 1)];
  std::pair<int64_t, int64_t> at{0, 0};
  for (const auto& m : list) {
    // Picks the last mark at or before the offset. For a chunk that loops at its frame 1000, with
    // marks (0, 40000) and (1000, 0), an offset of 500 is stream frame 40500 and an offset of 1500
    // is frame 500.
    if (m.first > offset) break;
    at = m;
  }
  return (static_cast<double>(at.second) + offset - static_cast<double>(at.first)) / s->sampleRate;
}

// Looks at the pending sound as well, since a play not yet taken still points at it. Update
// deletes a destroyed stream only when this is false.
bool COggAudio::IsSoundInUse(const cAudio_Sound* sound) {
  for (auto& t : threads_) {
    if (!t->started) continue;
    std::lock_guard<Mutex> l(t->lock);
    for (auto& c : t->channels)
      if (c->active && (c->sound == sound || c->pendingSound == sound)) return true;
  }
  return false;
}

void COggAudio::Update(std::vector<CNoise*>& voices) {
  // Each thread's check only prints what it holds and polls a thread that runs none of its
  // own: with neither, its record (a cold line or two a frame) is not read.
  if (polled_ || SOggWorker::AnyHoldsErrors())
    for (auto& t : threads_)
      if (t->started) t->CheckErrors();
  // After a walk every active streamed voice has an active channel; nothing else makes one
  // active or streamed than a play, and only a counted change ends a channel or moves it.
  const uint32_t changes = g_OggStreamChanges.load(std::memory_order_acquire);
  if (changes != changesWalked_) {
    // Noted from the value read before the walk, so a stream that ends during the walk leaves the
    // counter ahead and causes another walk at the next tick.
    changesWalked_ = changes;
    WalkStreamedVoices(voices);
  }
  for (cAudio_Sound*& s : g_Audio.streams)
    if (s && s->destroyed && !IsSoundInUse(s)) {
      delete s;
      s = nullptr;
    }
  UpdateSyncGroups();
}

void COggAudio::WalkStreamedVoices(std::vector<CNoise*>& voices) {
  for (CNoise* v : voices) {
    if (!v->active || !v->streamed) continue;
    SOggChannel* c = FindChannel(v->slot, -1);
    // A voice marked as streamed whose thread is not running can never finish by itself, so it is
    // reset here.
    if (c == nullptr) {
      v->Reset();
      continue;
    }
    SOggThread* t = threads_[static_cast<size_t>(v->slot % threadCount_)].get();
    // Only a streaming pass ends a stream, so one seen active without the lock owes nothing
    // this tick; one seen ended is read again under the lock, after that pass let go of it.
    bool channelActive = c->active.load(std::memory_order_acquire);
    if (!channelActive) {
      std::lock_guard<Mutex> l(t->lock);
      channelActive = c->active.load(std::memory_order_relaxed);
    }
    if (!channelActive) {
      // A stream that never reached its source's end (it could not open or started past its
      // end) still ends its playback record; one the mixer already ended is not ended twice.
      const int32_t source = static_cast<int32_t>(v->Source());
      g_EndOfPlayback.OnSourcesEnded(&source, 1);
      v->Reset();
    }
  }
}

// Each thread is stopped before its record is destroyed, and the sync groups follow. With no
// usable voices left, the calls above find no thread and do nothing until Init runs again.
void COggAudio::Shutdown() {
  for (auto& t : threads_) t->Shutdown();
  threads_.clear();
  polled_ = false;
  for (SOggSyncGroup*& g : groups_) {
    if (g) {
      g->Shutdown();
      delete g;
    }
  }
  groups_.clear();
  debugGroup_ = -1;
  usableVoices_ = 0;
}

// Polled workers are left out, as they have no thread that could be waiting.
void COggAudio::WakeThreads() {
  for (auto& t : threads_)
    if (t->threaded) t->Wake();
  for (SOggSyncGroup* g : groups_)
    if (g) g->Wake();
}
