// Audio devices: the output device the layer plays through (the system's output over
// Host/Audio, a null device that discards the sound but keeps time, or a memory device
// whose blocks tests pull), and the capture device that records into a ring.
//
// Each output device has a mixing thread (the host's callback thread for the system
// output) that asks the mixer for blocks and then advances the sources by the same count;
// the memory device mixes on the thread that pulls; the null device's blocks make no samples.
#pragma once
#include <cstdint>

#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Platform/Thread.h"

class RingBuffer;

// Speakers the output channels feed.
enum : int32_t {
  SPEAKER_FRONT_LEFT = 0,
  SPEAKER_FRONT_RIGHT = 1,
  SPEAKER_FRONT_CENTER = 2,
  SPEAKER_LFE = 3,
  SPEAKER_BACK_LEFT = 4,
  SPEAKER_BACK_RIGHT = 5,
  SPEAKER_BACK_CENTER = 6,
  SPEAKER_SIDE_LEFT = 7,
  SPEAKER_SIDE_RIGHT = 8,
  SPEAKER_COUNT = 9,
};
constexpr int ALC_PAN_ENTRIES = 512;

struct ALCdevice_struct {
  ALCdevice_struct() = default;
  virtual ~ALCdevice_struct();
  ALCdevice_struct(const ALCdevice_struct&) = delete;
  ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

  virtual void SetChannelOrder();  // output channel order of the quad and surround layouts
  virtual void Open() {}
  virtual void Stop() {}
  virtual void Start() {}
  virtual void StartThread() {}
  virtual void StopThread() {}
  // Blocks the frame loop makes for a device that keeps time itself (the null device): how
  // many it made.
  virtual int64_t MakeFrameBlocks() { return 0; }
  virtual void CaptureOpen(int32_t rate, int32_t bufferBytes) {}
  virtual void CaptureClose() {}
  virtual void CaptureStart() {}
  virtual void CaptureStop() {}
  virtual int32_t CaptureSamples(void* destination, int32_t samples) { return 0; }
  virtual int32_t CaptureAvailable() { return 0; }

  int32_t format = AL_FORMAT_STEREO16;
  int32_t frequency = 48000;
  int32_t updateSize = 1600;
  uint32_t deviceMask = 1;
  int32_t channelCount = 2;
  int32_t channelOrder[SPEAKER_COUNT] = {};
  float panTable[ALC_PAN_ENTRIES][SPEAKER_COUNT] = {};
  // The panned speakers of the layout in angle order (radians), from ALC_InitPanning.
  int32_t pannedCount = 0;
  int32_t pannedSpeaker[SPEAKER_COUNT] = {};
  float pannedAngle[SPEAKER_COUNT] = {};
  CThread thread;
};

// Which output ALC_CreateOutputDevice makes (alcOpenDevice calls it). The system output
// falls back to the null device when it cannot be opened.
enum ALCOutputKind : int32_t { ALC_OUTPUT_SYSTEM = 0, ALC_OUTPUT_NULL = 1, ALC_OUTPUT_MEMORY = 2 };
struct ALCOutputRequest {
  ALCOutputKind kind = ALC_OUTPUT_SYSTEM;
  int32_t format = AL_FORMAT_STEREO_FLOAT32;  // memory device only
  int32_t frequency = 48000;                  // memory device only
};
void ALC_SetOutputRequest(const ALCOutputRequest& request);
ALCOutputRequest ALC_GetOutputRequest();

ALCdevice_struct* ALC_CreateOutputDevice();

// Memory device: mixes frames into out (device format) on the calling thread, then
// advances the sources by as many frames. False when the current device is not one.
bool ALC_MemoryDevicePull(void* out, int32_t frames);

// Null device: the clock and the wait its thread uses (tests pace it); null restores the
// real ones. Set before the device is opened. The count of blocks it has mixed, of the
// times its thread woke to look (once per pass of its loop), and of the times the frames
// pushed its backstop back.
void ALC_SetNullDeviceClock(int64_t (*clock)(), void (*sleep)(int64_t microseconds));
int64_t ALC_NullDeviceBlocksMixed(ALCdevice_struct* device);
int64_t ALC_NullDeviceThreadWakes(ALCdevice_struct* device);
int64_t ALC_NullDeviceBackstopSets(ALCdevice_struct* device);
// The frame loop, at its start on the main thread: when the current device is the null
// device on the real clock, makes its blocks due by now there, and its thread only steps
// in while frames stop coming. Returns how many blocks it made.
int64_t ALC_MixNullDeviceBlocks();

// Which kind the device is (tests and diagnostics).
ALCOutputKind ALC_DeviceKind(ALCdevice_struct* device);

// Capture: the device list (NUL-separated names ended by an empty one, in a 1,024-byte
// block) and opening by name. Tests install a capture source in place of the system's.
const char* ALC_EnumerateCaptureDevices();
ALCdevice_struct* ALC_OpenCaptureDevice(const char* name);
// A capture source standing in for the system's microphones: its device names and the
// samples it delivers (16 kHz mono, saturated 16-bit) to the device opened on them.
struct ALCTestCapture {
  const char* names = nullptr;  // NUL-separated, ended by an empty name
  // Called on the recording thread with a destination for up to max samples; returns the
  // count written (0: nothing waits now).
  int32_t (*produce)(void* user, int16_t* destination, int32_t max) = nullptr;
  void* user = nullptr;
};
void ALC_SetTestCapture(const ALCTestCapture* capture);  // null: the system's devices
RingBuffer* ALC_CaptureRing(ALCdevice_struct* device);
