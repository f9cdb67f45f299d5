// One streaming channel: opening a stream, decoding 16 KB chunks with loop jumps and their
// marks, refilling the source's queue, seeking and closing; and the workers' error texts.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Host/System/Host_Files.h"
#include "Platform/MemoryManager.h"

namespace {
size_t FileRead(void* destination, size_t size, size_t count, void* file) {
  if (size == 0) return 0;
  const int64_t n = Host_ReadFilePart(static_cast<HostReadFile*>(file), destination, size * count);
  return n <= 0 ? 0 : static_cast<size_t>(n) / size;
}
int FileSeek(void* file, ogg_int64_t offset, int origin) {
  return Host_SeekFile(static_cast<HostReadFile*>(file), offset, origin) < 0 ? -1 : 0;
}
int FileClose(void* file) {
  Host_CloseFile(static_cast<HostReadFile*>(file));
  return 0;
}
long FileTell(void* file) { return static_cast<long>(Host_TellFile(static_cast<HostReadFile*>(file))); }
const ov_callbacks kFileCallbacks = {FileRead, FileSeek, FileClose, FileTell};
const ov_callbacks kMemoryCallbacks = {
    OggMemory_Read, [](void* image, ogg_int64_t offset, int origin) { return OggMemory_Seek(image, offset, origin); },
    OggMemory_Close, OggMemory_Tell};

// Unqueues every buffer of a stopped source (all of them count as processed then).
void UnqueueAll(ALuint source) {
  ALint queued = 0;
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  for (ALint i = 0; i < queued; ++i) {
    ALuint b = 0;
    alSourceUnqueueBuffers(source, 1, &b);
  }
}
}  // namespace

// ---- workers -------------------------------------------------------------------------------
namespace {
std::atomic<int32_t> s_workersHoldingErrors{0};
}

SOggWorker::~SOggWorker() {
  if (errorFlag.load(std::memory_order_relaxed)) s_workersHoldingErrors.fetch_sub(1, std::memory_order_relaxed);
}

bool SOggWorker::AnyHoldsErrors() { return s_workersHoldingErrors.load(std::memory_order_acquire) != 0; }

void SOggWorker::LogError(const char* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::lock_guard<Mutex> l(lock);
  const size_t room = errorText.size() < 2047 ? 2047 - errorText.size() : 0;
  errorText.append(line, std::min(room, std::strlen(line)));
  if (!errorFlag.load(std::memory_order_relaxed)) {
    errorFlag.store(true, std::memory_order_release);
    s_workersHoldingErrors.fetch_add(1, std::memory_order_release);
  }
}

void SOggWorker::PrintErrors(int32_t index, bool prefix) {
  if (!errorFlag.load(std::memory_order_acquire)) return;
  std::string text;
  {
    std::lock_guard<Mutex> l(lock);
    if (!errorFlag.load(std::memory_order_relaxed)) return;
    text.swap(errorText);
    errorFlag.store(false, std::memory_order_relaxed);
    s_workersHoldingErrors.fetch_sub(1, std::memory_order_relaxed);
  }
  if (prefix) DebugConsoleOutput("Error (thread index %d): %s", index, text.c_str());
  else DebugConsoleOutput("%s", text.c_str());
}

void SOggWorker::Sleep(int32_t milliseconds) {
  std::unique_lock<std::mutex> l(wakeLock_);
  wakeCv_.wait_for(l, std::chrono::milliseconds(milliseconds), [this] { return woken_; });
  woken_ = false;
}

void SOggWorker::Wake() {
  {
    std::lock_guard<std::mutex> l(wakeLock_);
    woken_ = true;
  }
  wakeCv_.notify_all();
}

// ---- channel -------------------------------------------------------------------------------
SOggChannel::~SOggChannel() {
  ClearDecoder();
  if (ownsBuffers && alcGetCurrentContext()) alDeleteBuffers(2, buffers);
  MemoryManager::Free(pcm);
}

void SOggChannel::Init(bool withSource, ALuint sourceName) {
  hasSource = withSource;
  source = sourceName;
  Audio_CheckError("SOggChannel before alGenBuffers");
  alGenBuffers(2, buffers);
  Audio_CheckError("SOggChannel alGenBuffers");
  ownsBuffers = true;
  pcm = static_cast<uint8_t*>(MemoryManager::Alloc(2 * kOggChunkBytes, __FILE__, __LINE__, true));
}

void SOggChannel::SetLoopStartSeconds(double seconds) {
  loopStartSeconds = seconds;
  if (rate <= 0) return;
  const int64_t f = static_cast<int64_t>(std::floor(rate * seconds));
  int64_t last = (loopEnd > 0 ? loopEnd : length) - 1;
  if (last < 1) last = 0;
  loopStart = std::min(last, std::max<int64_t>(f, 0));
}

void SOggChannel::SetLoopEndSeconds(double seconds) {
  loopEndSeconds = seconds;
  if (rate <= 0) return;
  const int64_t f = static_cast<int64_t>(std::floor(rate * seconds));
  if (f <= 0) {
    loopEnd = 0;
    return;
  }
  loopEnd = std::min(std::max(f, loopStart + 1), length);
}

bool SOggChannel::OpenFile(const std::string& filePath, SOggWorker* log) {
  HostReadFile* file = LoadSave_OpenRead(filePath);
  if (file == nullptr) {
    if (log) log->LogError("Could not open Ogg file %s\n", filePath.c_str());
    return false;
  }
  const int r = ov_open_callbacks(file, &decoder, nullptr, 0, kFileCallbacks);
  if (r != 0) {
    // A failed open leaves the file to us.
    Host_CloseFile(file);
    if (log) log->LogError("ov_open returned %d -> %s\n", r, Ogg_ErrorText(r));
    return false;
  }
  decoderOpen = true;
  state = 2;
  return true;
}

bool SOggChannel::OpenMemory(SOggWorker* log) {
  memory = OggMemoryImage{image, imageSize, 0};
  const int r = image ? ov_open_callbacks(&memory, &decoder, nullptr, 0, kMemoryCallbacks) : OV_EREAD;
  if (r != 0) {
    if (log) log->LogError("ov_open_callbacks returned %d -> %s\n", r, Ogg_ErrorText(r));
    return false;
  }
  decoderOpen = true;
  state = 2;
  return true;
}

void SOggChannel::ClearDecoder() {
  if (!decoderOpen) return;
  ov_clear(&decoder);
  decoderOpen = false;
}

void SOggChannel::Close(SOggWorker* w) {
  if (state == 0) return;
  if (hasSource) {
    alSourceStop(source);
    std::lock_guard<Mutex> l(w->lock);
    UnqueueAll(source);
    marks.clear();
  }
  ClearDecoder();
  state = 0;
}

void SOggChannel::QueueFirstChunks(SOggWorker* w) {
  const int32_t second = DecodeChunk(buffers[1], state == 4, w);
  {
    std::lock_guard<Mutex> l(w->lock);
    alSourceQueueBuffers(source, second > 0 ? 2 : 1, buffers);
  }
  alSourcef(source, AL_SAMPLE_OFFSET, 0);
}

void SOggChannel::Begin(SOggWorker* w) {
  state = loop ? 4 : 3;
  const vorbis_info* info = ov_info(&decoder, -1);
  {
    std::lock_guard<Mutex> l(w->lock);
    channels = info ? info->channels : 0;
    rate = info ? static_cast<int32_t>(info->rate) : 0;
  }
  if (channels < 1 || channels > 2 || rate <= 0) {
    // Only mono and stereo streams have a buffer format.
    w->LogError("Ogg stream with %d channels at %d Hz cannot be played\n", channels, rate);
    Close(w);
    std::lock_guard<Mutex> l(w->lock);
    active = false;
    return;
  }
  alGetError();
  alSourcei(source, AL_BUFFER, 0);
  if (const ALenum e = alGetError()) w->LogError("AL Error %x detaching buffer\n", e);
  alSourcei(source, AL_LOOPING, 0);
  if (const ALenum e = alGetError()) w->LogError("AL Error %x set looping to false\n", e);
  if (startTime > 0) {
    const double total = ov_time_total(&decoder, -1) * 1000.0;
    const double t = std::min(static_cast<double>(startTime), total);
    // The end: a raw seek there lands on the last page's start, which still has samples.
    const int r = t < total ? ov_time_seek(&decoder, t / 1000.0) : ov_pcm_seek(&decoder, ov_pcm_total(&decoder, -1));
    if (r != 0) w->LogError("seek to %lld ms returned %d -> %s\n", static_cast<long long>(t), r, Ogg_ErrorText(r));
  }
  position = ov_pcm_tell(&decoder);
  {
    std::lock_guard<Mutex> l(w->lock);
    length = std::max<int64_t>(ov_pcm_total(&decoder, -1), 0);
    loopStart = loopEnd = 0;
    SetLoopStartSeconds(loopStartSeconds);
    SetLoopEndSeconds(loopEndSeconds);
  }
  half = 0;
  const int32_t first = DecodeChunk(buffers[0], state == 4, w);
  if (first == 0) {
    Close(w);
    std::lock_guard<Mutex> l(w->lock);
    active = false;
    return;
  }
  QueueFirstChunks(w);
  // A pause asked for before the stream began holds it at its start.
  if (startPaused) alSourcePause(source);
  else alSourcePlayMasked(source, playMask);
}

int32_t SOggChannel::DecodeChunk(ALuint buffer, bool looping, SOggWorker* w) {
  int64_t from, to;
  {
    std::lock_guard<Mutex> l(w->lock);
    from = loopStart;
    to = LoopEnd();
  }
  return DecodeSpan(buffer, looping, from, to, false, w);
}

int32_t SOggChannel::DecodeSpan(ALuint buffer, bool looping, int64_t loopFrom, int64_t loopTo, bool requeue,
                                SOggWorker* w) {
  uint8_t* destination = pcm + half * kOggChunkBytes;
  const int32_t C = FrameBytes();
  int64_t p = position;
  const int64_t e = loopTo, start = loopFrom;
  OggMarks chunkMarks{{0, p}};
  // A loop switched on after the end, or a seek, brings more data.
  decodedToEnd.store(false, std::memory_order_release);
  int32_t filled = 0;
  int32_t emptyJumps = 0;  // a loop that gives nothing after its jump would spin for ever
  while (filled < kOggChunkBytes) {
    const bool before = p < e;
    int32_t want = kOggChunkBytes - filled;
    if (looping && start <= p && p < e)
      want = static_cast<int32_t>(std::min<int64_t>(kOggChunkBytes / C - filled / C, e - p)) * C;
    int section = 0;
    const long n = Ogg_Read16(&decoder, destination + filled, want, &section);
    if (n < 0) {
      w->LogError("ov_read returned %d -> %s\n", static_cast<int>(n), Ogg_ErrorText(static_cast<int>(n)));
      half ^= 1;
      return 0;
    }
    if (n == 0) {
      if (!(looping && before) || ++emptyJumps > 2) {
        decodedToEnd.store(true, std::memory_order_release);
        break;
      }
      const int r = ov_pcm_seek(&decoder, start);
      p = ov_pcm_tell(&decoder);
      chunkMarks.emplace_back(filled / C, p);
      if (r != 0) {
        w->LogError("ov_raw_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
        break;
      }
      continue;
    }
    emptyJumps = 0;
    filled += static_cast<int32_t>(n);
    p = ov_pcm_tell(&decoder);
    if (looping && before && p >= e) {
      const int r = ov_pcm_seek(&decoder, start);
      p = ov_pcm_tell(&decoder);
      chunkMarks.emplace_back(filled / C, p);
      if (r != 0) {
        w->LogError("ov_pcm_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
        break;
      }
    }
  }
  if (filled > 0) {
    std::lock_guard<Mutex> l(w->lock);
    const ALenum format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    if (requeue) alSourceQueueBufferData(source, buffer, format, destination, filled, rate);
    else alBufferData(buffer, format, destination, filled, rate);
    position = ov_pcm_tell(&decoder);
    marks.push_back(std::move(chunkMarks));
  }
  half ^= 1;
  return filled;
}

void SOggChannel::Refill(bool looping, SOggWorker* w, const ALint* seen) {
  ALint st = AL_INITIAL, processed = 0;
  if (seen) st = seen[0], processed = seen[1];
  else alGetSourcesStateProcessed(1, &source, &st, &processed);
  for (ALint i = 0; i < processed; ++i) {
    ALuint b = 0;
    int64_t from, to;
    {
      std::lock_guard<Mutex> l(w->lock);
      alSourceUnqueueBuffers(source, 1, &b);
      if (!marks.empty()) marks.pop_front();
      from = loopStart;
      to = LoopEnd();
    }
    if (b == 0) break;
    // A chunk that decodes nothing stays off the queue: the stream is exhausted.
    if (state == 5 || DecodeSpan(b, looping, from, to, true, w) == 0) state = 5;
  }
  // Nothing processed: the state read with the count stands (a source that runs dry after it
  // shows its processed buffers at the next pass).
  if (processed > 0) alGetSourcei(source, AL_SOURCE_STATE, &st);
  if (st != AL_STOPPED) return;
  if (state != 5) {
    // It ran dry before or during this refill: start it again where the new chunks begin
    // (unless nothing is left to play: then it has played out).
    if (RestartAtNewChunks(looping, w)) {
      alSourcePlayMasked(source, playMask);
      return;
    }
  }
  Close(w);
  // Only the channel's own flag: the main thread's tick releases the voice.
  std::lock_guard<Mutex> l(w->lock);
  active = false;
}

// A source that runs dry while a refill decodes has finished the chunks still queued ahead of
// the new ones, and queueing made the first of them current again: played from there, it
// would be heard twice and counted processed twice, and a later refill would take the chunk
// being heard off the queue and leave the source playing nothing for good. Once stopped the
// mixer leaves the source alone: the finished chunks come off, the new ones are queued again
// so that the first is current, and the finished ones are refilled after them. False when no
// chunk is left on the queue.
bool SOggChannel::RestartAtNewChunks(bool looping, SOggWorker* w) {
  ALuint finished[2] = {0, 0};
  ALint stale = 0, fresh = 0;
  ALuint names[2] = {0, 0};
  {
    std::lock_guard<Mutex> l(w->lock);
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &stale);
    if (stale <= 0) {   // nothing finished ahead: the head is a new chunk
      alGetSourcei(source, AL_BUFFERS_QUEUED, &fresh);
      return fresh > 0;
    }
    stale = std::min<ALint>(stale, 2);
    for (ALint i = 0; i < stale; ++i) {
      alSourceUnqueueBuffers(source, 1, &finished[i]);
      if (!marks.empty()) marks.pop_front();
    }
    alGetSourcei(source, AL_BUFFERS_QUEUED, &fresh);
    fresh = std::min<ALint>(fresh, 2);
    if (fresh > 0) {
      alSourceStop(source);   // the new chunks count processed, so that they may come off
      alSourceUnqueueBuffers(source, fresh, names);
      alSourceQueueBuffers(source, fresh, names);
    }
  }
  for (ALint i = 0; i < stale; ++i) {
    if (finished[i] == 0) continue;
    int64_t from, to;
    {
      std::lock_guard<Mutex> l(w->lock);
      from = loopStart;
      to = LoopEnd();
    }
    if (state == 5 || DecodeSpan(finished[i], looping, from, to, true, w) == 0) state = 5;
  }
  std::lock_guard<Mutex> l(w->lock);
  alGetSourcei(source, AL_BUFFERS_QUEUED, &fresh);
  return fresh > 0;
}

void SOggChannel::Seek(SOggWorker* w) {
  ALint was = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &was);
  alSourceStop(source);
  {
    std::lock_guard<Mutex> l(w->lock);
    UnqueueAll(source);
    marks.clear();
  }
  ov_time_seek(&decoder, static_cast<double>(startTime) / 1000.0);
  position = ov_pcm_tell(&decoder);
  half = 0;
  const int32_t first = DecodeChunk(buffers[0], state == 4, w);
  if (first == 0) {
    Close(w);
    std::lock_guard<Mutex> l(w->lock);
    active = false;
    return;
  }
  if (state == 5) state = loop ? 4 : 3;
  QueueFirstChunks(w);
  // A paused stream stays paused at its new place: it is not started in between.
  if (was == AL_PAUSED) alSourcePause(source);
  else alSourcePlayMasked(source, playMask);
}
