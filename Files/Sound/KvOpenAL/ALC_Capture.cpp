// The capture device: a microphone (over Host/Audio, or a test source) delivering 16 kHz
// mono 16-bit samples into a two-second ring the main thread reads.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"
#include "Host/Audio/Host_Audio.h"
#include "Platform/RingBuffer.h"
#include "Platform/Timing.h"

namespace {

// Moves microphone samples from a recording thread to the thread that calls the alcCapture
// functions, through a ring buffer. The host's callback or the test thread hands packets to Store,
// which writes them, or zeros while recording is off. Starting and stopping only flip that flag;
// the source runs from open to close. A device opens only by a name that the last enumeration left
// in g_list, so ALC_EnumerateCaptureDevices has to run first.
constexpr int32_t kListBytes = 1024;
constexpr int32_t kCaptureRate = 16000;
constexpr int32_t kCaptureBufferBytes = 32000;
constexpr int32_t kAreaSamples = 2048;

// Guards g_list while it is rebuilt or searched; the pointer the enumeration returns is read
// outside it and shows new text after the next enumeration.
std::mutex g_listLock;
char g_list[kListBytes];
std::atomic<const ALCTestCapture*> g_testCapture{nullptr};

struct ALCdevice_capture final : ALCdevice_struct {
  ~ALCdevice_capture() override {
    // The recording thread writes to the ring, so it has to end before the ring is deleted.
    CaptureClose();
    delete ring;
  }
  void CaptureOpen(int32_t rate, int32_t bufferBytes) override {
    // Made before the thread or the host starts, since packets may arrive at once. 32000 * 2 =
    // 64000 bytes hold 32000 samples, two seconds at 16 kHz.
    ring = new RingBuffer((uint32_t)bufferBytes * 2);
    if (test) {
      Thread_Start(&thread, RunTest, this, "ALCdevice_capture recording", 1);
      open = true;
    } else {
      host = HostAudio_OpenCapture(name.c_str(), Deliver, this);
      open = host != nullptr;
    }
  }
  void CaptureClose() override {
    if (host) {
      HostAudio_CloseCapture(host);  // joins the device's thread
      host = nullptr;
    }
    if (thread.running.load()) {
      thread.RequestStop();
      Thread_WaitForExit(&thread);
    }
    open = false;
  }
  void CaptureStart() override { recording.store(true); }
  void CaptureStop() override { recording.store(false); }
  int32_t CaptureSamples(void* destination, int32_t samples) override {
    if (!ring || !destination || samples <= 0) return 0;
    return (int32_t)ring->Read(destination, (uint32_t)samples * 2);
  }
  int32_t CaptureAvailable() override { return ring ? (int32_t)(ring->Available() / 2) : 0; }

  // One packet: silence unless recording; at most the ring's free space is kept.
  void Store(const int16_t* samples, int32_t count) {
    // A packet of 5000 samples goes out as 2048, 2048 and 904, because area holds 2048.
    while (count > 0) {
      int32_t n = count < kAreaSamples ? count : kAreaSamples;
      // The flag is read for each piece, so a start or stop can take effect within a packet, not
      // only between packets.
      if (recording.load(std::memory_order_relaxed))
        std::memcpy(area, samples, (size_t)n * 2);
      else
        std::memset(area, 0, (size_t)n * 2);
      ring->Write(area, (uint32_t)n * 2);
      samples += n;
      count -= n;
    }
  }
  static void Deliver(void* user, const int16_t* samples, int32_t count) {
    static_cast<ALCdevice_capture*>(user)->Store(samples, count);
  }
  static uint32_t RunTest(CThread* self) {
    ALCdevice_capture* d = static_cast<ALCdevice_capture*>(self->userData);
    int16_t packet[kAreaSamples];
    while (!self->StopRequested()) {
      int32_t n = d->test->produce(d->test->user, packet, kAreaSamples);
      // A count above the packet's size is cut, so Store reads no further than packet.
      if (n > 0) d->Store(packet, n < kAreaSamples ? n : kAreaSamples);
      else Timing_SleepPrecise(1000, false);
    }
    return 0;
  }

  RingBuffer* ring = nullptr;
  HostAudioCapture* host = nullptr;
  const ALCTestCapture* test = nullptr;
  std::string name;
  std::atomic<bool> recording{false};
  bool open = false;
  int16_t area[kAreaSamples] = {};
};

// Appends name to the list block; false when it does not fit.
bool Append(int32_t* used, const char* name) {
  // The length counts the NUL. With 1000 bytes used, a 22-character name fits (1023) and a
  // 23-character one does not (1024).
  int32_t len = (int32_t)std::strlen(name) + 1;
  if (*used + len >= kListBytes) return false;  // one byte stays for the list's end
  std::memcpy(g_list + *used, name, (size_t)len);
  *used += len;
  return true;
}

}  // namespace

void ALC_SetTestCapture(const ALCTestCapture* capture) { g_testCapture.store(capture); }

const char* ALC_EnumerateCaptureDevices() {
  std::lock_guard<std::mutex> g(g_listLock);
  std::memset(g_list, 0, sizeof g_list);
  int32_t used = 0;
  if (const ALCTestCapture* t = g_testCapture.load()) {
    for (const char* n = t->names; n && *n; n += std::strlen(n) + 1)
      if (!Append(&used, n)) break;
    return g_list;
  }
  struct Walk {
    int32_t used;
    bool full;
  } walk{used, false};
  HostAudio_ListCaptureDevices(
      [](void* user, int32_t i, const char* name) {
        Walk* w = static_cast<Walk*>(user);
        // After the first name that does not fit, later ones are dropped too, even short ones.
        if (w->full) return;
        if (!Append(&w->used, name)) {
          DebugConsoleOutput("out of space for device string %d\n", i);
          w->full = true;
        }
      },
      &walk);
  return g_list;
}

ALCdevice_struct* ALC_OpenCaptureDevice(const char* name) {
  if (!name) return nullptr;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(g_listLock);
    for (const char* n = g_list; *n && !found; n += std::strlen(n) + 1) found = std::strcmp(n, name) == 0;
  }
  if (!found) {
    DebugConsoleOutput("could not find device %s\n", name);
    return nullptr;
  }
  ALCdevice_capture* d = new ALCdevice_capture();
  d->frequency = kCaptureRate;
  d->format = AL_FORMAT_MONO16;
  d->name = name;
  // Set before CaptureOpen, which picks the source by it.
  d->test = g_testCapture.load();
  d->CaptureOpen(kCaptureRate, kCaptureBufferBytes);
  if (!d->open) {
    // The destructor also frees the ring, which exists even when the host gave no device.
    delete d;
    return nullptr;
  }
  return d;
}

RingBuffer* ALC_CaptureRing(ALCdevice_struct* device) {
  ALCdevice_capture* d = dynamic_cast<ALCdevice_capture*>(device);
  return d ? d->ring : nullptr;
}

// Rate, format and buffer size are ignored: a device is 16 kHz mono 16-bit whatever the caller
// asks.
ALCdevice* alcCaptureOpenDevice(const ALchar* name, ALuint, ALenum, ALsizei) { return ALC_OpenCaptureDevice(name); }

bool alcCaptureCloseDevice(ALCdevice* device) {
  if (!device) return false;
  device->CaptureStop();
  device->CaptureClose();
  delete device;
  return true;
}

void alcCaptureStart(ALCdevice* device) {
  if (device) device->CaptureStart();
}

void alcCaptureStop(ALCdevice* device) {
  if (device) device->CaptureStop();
}

ALint alcCaptureSamples(ALCdevice* device, ALvoid* destination, ALsizei samples) {
  return device ? device->CaptureSamples(destination, samples) : 0;
}
