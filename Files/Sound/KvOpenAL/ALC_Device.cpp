// Output devices: the system output over Host/Audio, the null device that keeps time, the
// memory device tests pull from, and the choice between them.
#include "Files/Sound/KvOpenAL/ALC_Device.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Files/Base/Console.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"
#include "Files/Sound/KvOpenAL/Mixer.h"
#include "Host/Audio/Host_Audio.h"
#include "Host/System/Host_Alarm.h"
#include "Platform/Timing.h"

namespace {

std::mutex g_requestLock;
ALCOutputRequest g_request;
std::atomic<int64_t (*)()> g_nullClock{nullptr};
std::atomic<void (*)(int64_t)> g_nullSleep{nullptr};

constexpr int32_t kHostPiece = 1024;  // the system output mixes in pieces of at most this

int32_t FloatFormatFor(int32_t channels) {
  switch (channels) {
    case 2: return AL_FORMAT_STEREO_FLOAT32;
    case 4: return AL_FORMAT_QUAD32;
    case 6: return AL_FORMAT_51CHN32;
    case 7: return AL_FORMAT_61CHN32;
    case 8: return AL_FORMAT_71CHN32;
    default: return AL_FORMAT_MONO_FLOAT32;
  }
}

// Keeps time without sound: blocks of update size frames at the real rate. Nothing reads
// its output, so a block makes no samples; the sources move as after a mix. The frame loop
// makes the blocks due when its frame starts (ALC_MixNullDeviceBlocks), as it wakes anyway;
// the thread then only steps in when no frame came for two blocks' time. The frames push
// that backstop back on an alarm the thread sleeps on, so while frames come the thread does
// not wake at all (a wake is a costly part of an idle second). Either way no more than two
// blocks are made at once, which a stream's two queued buffers outlast.
struct ALCdevice_null final : ALCdevice_struct {
  static constexpr int64_t kNoFrame = INT64_MIN;

  ~ALCdevice_null() override {
    Thread_WaitForExit(&thread);
    HostAlarm_Free(backstop);
  }
  void StartThread() override {
    clock = g_nullClock.load() ? g_nullClock.load() : Timing_GetMicroseconds;
    sleep = g_nullSleep.load();
    start = clock();  // read here, so the pacing starts from the moment the device opened
    if (!backstop) backstop = HostAlarm_Open();   // without one the thread waits timed, as it can
    Thread_Start(&thread, Run, this, "ALCdevice_null thread", 1);
  }
  void StopThread() override {
    thread.RequestStop();
    if (backstop) HostAlarm_Close(backstop);
    std::lock_guard<std::mutex> g(quietLock);
    stopping = true;
    quietWake.notify_all();
  }

  // How long the thread leaves the blocks to the frames: two blocks.
  int64_t FrameQuiet() const { return 2 * ((int64_t)updateSize * 1000000 / frequency); }

  // Makes the blocks due by now; the microseconds until the next one is due (0 after
  // making any). mixLock is held.
  int64_t MixDue(CThread* self, int64_t now) {
    const int64_t elapsed = now - start;
    int64_t due = elapsed * frequency / 1000000;
    if (due < updateSize) return ((int64_t)updateSize * 1000000 + frequency - 1) / frequency - elapsed;
    const int64_t blockMicros = (int64_t)updateSize * 1000000 / frequency;
    while (due >= updateSize && !(self && self->StopRequested())) {
      Mixer_MixUnheardAndAdvance(this, updateSize);
      blocksMixed.fetch_add(1, std::memory_order_relaxed);
      start += blockMicros;
      due -= updateSize;
    }
    return 0;
  }

  // A test's clock or sleep paces the thread alone. One clock read serves the blocks and the
  // frame's mark: the blocks take microseconds, far inside the thread's two-block backstop.
  int64_t MakeFrameBlocks() override {
    if (clock != Timing_GetMicroseconds || sleep) return 0;
    std::lock_guard<std::mutex> g(mixLock);
    const int64_t had = blocksMixed.load(std::memory_order_relaxed), now = clock();
    MixDue(nullptr, now);
    lastFrame.store(now, std::memory_order_relaxed);
    // Pushed back only once it falls due within a block (every other frame at 60 fps): a
    // setting costs the frame a system call. The thread, woken up to a block early, waits
    // out the rest timed.
    if (backstop && now + FrameQuiet() / 2 >= backstopDue.load(std::memory_order_relaxed)) {
      HostAlarm_Set(backstop, FrameQuiet());
      backstopDue.store(now + FrameQuiet(), std::memory_order_relaxed);
      backstopSets.fetch_add(1, std::memory_order_relaxed);
    }
    return blocksMixed.load(std::memory_order_relaxed) - had;
  }

  static uint32_t Run(CThread* self) {
    ALCdevice_null* d = static_cast<ALCdevice_null*>(self->userData);
    const int64_t frameQuiet = d->FrameQuiet();
    while (!self->StopRequested()) {
      d->threadWakes.fetch_add(1, std::memory_order_relaxed);
      // While frames come within the backstop they make the blocks: the latest frame is
      // looked at before anything is made, so a wake timed from an earlier frame makes none.
      const int64_t frame = d->lastFrame.load(std::memory_order_relaxed);
      const int64_t quiet = frame == kNoFrame ? 0 : frame + frameQuiet - d->clock();
      if (quiet > 0) {
        // Back when the alarm the frames keep pushing falls due (they stopped), or at a stop
        // request. Timed when there is no alarm, and once it has fallen due (up to a block
        // before the quiet ends) for the rest.
        if (d->backstop && d->backstopDue.load(std::memory_order_relaxed) > d->clock() && HostAlarm_Wait(d->backstop))
          continue;
        std::unique_lock<std::mutex> l(d->quietLock);
        d->quietWake.wait_for(l, std::chrono::microseconds(quiet), [d] { return d->stopping; });
        continue;
      }
      int64_t wait;
      {
        std::lock_guard<std::mutex> g(d->mixLock);
        wait = d->MixDue(self, d->clock());
      }
      if (wait == 0) continue;
      // Waits until the block is due (rounded up): the device wakes once a block, not every
      // millisecond. A stop request ends the wait, so closing the device never stands a block.
      wait = wait < 100 ? 100 : wait > 50000 ? 50000 : wait;
      if (d->sleep) {
        d->sleep(wait);
      } else {
        std::unique_lock<std::mutex> l(d->quietLock);
        d->quietWake.wait_for(l, std::chrono::microseconds(wait), [d] { return d->stopping; });
      }
    }
    return 0;
  }

  int64_t (*clock)() = nullptr;
  void (*sleep)(int64_t) = nullptr;
  std::mutex mixLock;   // one maker of blocks at a time: the thread or the frame loop
  int64_t start = 0;    // under mixLock once the thread runs
  std::atomic<int64_t> blocksMixed{0};
  std::atomic<int64_t> lastFrame{kNoFrame};   // device clock at the frame loop's last blocks
  std::atomic<int64_t> threadWakes{0};
  std::atomic<int64_t> backstopSets{0};
  HostAlarm* backstop = nullptr;   // due one to two blocks after the latest frame
  std::atomic<int64_t> backstopDue{kNoFrame};   // device clock when it falls due; set under mixLock
  std::mutex quietLock;
  std::condition_variable quietWake;
  bool stopping = false;   // under quietLock
};

// Mixes only when a test pulls.
struct ALCdevice_memory final : ALCdevice_struct {};

// The system's default output, pulled by the host's callback thread.
struct ALCdevice_system final : ALCdevice_struct {
  ~ALCdevice_system() override { HostAudio_CloseOutput(output); }
  void Open() override {
    int32_t rate = 0, channels = 0;
    output = HostAudio_OpenOutput(Pull, this, &rate, &channels);
    if (!output) {
      AL_SetError(AL_INVALID_VALUE);
      return;
    }
    frequency = rate;
    format = FloatFormatFor(channels);
    channelCount = channels;
  }
  void Start() override {}
  void Stop() override { HostAudio_StopOutput(output); }
  void StartThread() override { HostAudio_StartOutput(output); }
  void StopThread() override {
    // Closing joins the callback thread; after it no block is mixed.
    HostAudio_CloseOutput(output);
    output = nullptr;
  }

  static void Pull(void* user, float* out, int32_t frames) {
    ALCdevice_system* d = static_cast<ALCdevice_system*>(user);
    for (int32_t done = 0; done < frames;) {
      int32_t n = frames - done < kHostPiece ? frames - done : kHostPiece;
      Mixer_MixAndAdvance(d, out + (size_t)done * (size_t)d->channelCount, n);
      done += n;
    }
  }

  HostAudioOutput* output = nullptr;
};

// Runs the four opening steps, stopping at the first that leaves an error.
bool Bring(ALCdevice_struct* d, bool checked) {
  alGetError();
  d->Open();
  if (checked && alGetError() != AL_NO_ERROR) return false;
  ALC_InitPanning(d);
  if (checked && alGetError() != AL_NO_ERROR) return false;
  d->Start();
  if (checked && alGetError() != AL_NO_ERROR) return false;
  d->StartThread();
  return !checked || alGetError() == AL_NO_ERROR;
}

}  // namespace

ALCdevice_struct::~ALCdevice_struct() = default;

void ALC_SetOutputRequest(const ALCOutputRequest& request) {
  std::lock_guard<std::mutex> g(g_requestLock);
  g_request = request;
}

ALCOutputRequest ALC_GetOutputRequest() {
  std::lock_guard<std::mutex> g(g_requestLock);
  return g_request;
}

ALCdevice_struct* ALC_CreateOutputDevice() {
  const ALCOutputRequest request = ALC_GetOutputRequest();
  if (request.kind == ALC_OUTPUT_MEMORY) {
    ALCdevice_memory* d = new ALCdevice_memory();
    d->format = request.format;
    d->frequency = request.frequency;
    d->channelCount = alFormatChannels(request.format);
    ALC_InitPanning(d);
    return d;
  }
  if (request.kind == ALC_OUTPUT_SYSTEM) {
    ALCdevice_system* d = new ALCdevice_system();
    if (Bring(d, true)) return d;
    delete d;
    OutputConsoleOutput("Could not initialize audio output device.  Falling back to use dummy output.\n");
  }
  ALCdevice_null* d = new ALCdevice_null();
  Bring(d, false);
  return d;
}

bool ALC_MemoryDevicePull(void* out, int32_t frames) {
  ALCcontext* c = AL_CurrentContext();
  ALCdevice_memory* d = c ? dynamic_cast<ALCdevice_memory*>(c->device) : nullptr;
  if (!d) return false;
  Mixer_MixAndAdvance(d, out, frames);
  return true;
}

void ALC_SetNullDeviceClock(int64_t (*clock)(), void (*sleep)(int64_t)) {
  g_nullClock.store(clock);
  g_nullSleep.store(sleep);
}

int64_t ALC_MixNullDeviceBlocks() {
  // Only on the real clock the thread reads too: a test's clock on this thread would make
  // blocks at another time base. A virtual call, not a type test, every frame.
  if (Timing_ClockOverridden()) return 0;
  ALCcontext* c = AL_CurrentContext();
  return c && c->device ? c->device->MakeFrameBlocks() : 0;
}

int64_t ALC_NullDeviceBlocksMixed(ALCdevice_struct* device) {
  ALCdevice_null* d = dynamic_cast<ALCdevice_null*>(device);
  return d ? d->blocksMixed.load(std::memory_order_relaxed) : 0;
}

int64_t ALC_NullDeviceThreadWakes(ALCdevice_struct* device) {
  ALCdevice_null* d = dynamic_cast<ALCdevice_null*>(device);
  return d ? d->threadWakes.load(std::memory_order_relaxed) : 0;
}

int64_t ALC_NullDeviceBackstopSets(ALCdevice_struct* device) {
  ALCdevice_null* d = dynamic_cast<ALCdevice_null*>(device);
  return d ? d->backstopSets.load(std::memory_order_relaxed) : 0;
}

ALCOutputKind ALC_DeviceKind(ALCdevice_struct* device) {
  if (dynamic_cast<ALCdevice_memory*>(device)) return ALC_OUTPUT_MEMORY;
  if (dynamic_cast<ALCdevice_null*>(device)) return ALC_OUTPUT_NULL;
  return ALC_OUTPUT_SYSTEM;
}
