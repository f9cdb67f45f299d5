// A media session over FFmpeg: opens a file, and one decode thread demuxes it, decodes its
// best video and sound streams, hands each picture to the caller as width x height 32-bit
// pixels (bytes B, G, R, 255; BT.601 from libswscale) when the presentation clock reaches
// it, and feeds the sound, as 16-bit interleaved frames at the stream's rate, to an output
// the caller supplies. The clock is the sound's played position while there is sound, else
// the engine clock (injectable). Session events are reported with the numbers the player
// expects. Names no FFmpeg type.
#pragma once
#include <cstdint>
#include <string>

enum HostMediaEventType : int32_t {
  kMediaError = 1,
  kMediaStarted = 103,
  kMediaPaused = 104,
  kMediaStopped = 105,
  kMediaClosed = 106,
  kMediaCapabilitiesChanged = 110,
  kMediaEndOfPresentation = 211,
};
enum : uint32_t { kMediaCapStart = 1, kMediaCapSeek = 2, kMediaCapPause = 4 };

struct HostMediaEvent {
  int32_t type = 0;
  int32_t status = 0;  // negative: the call or the decode failed
  uint32_t capabilities = 0;
};

// Where the session's sound goes. Called on the decode thread, except Begin (the opening
// thread); the output keeps its own lock.
class HostMediaSoundOut {
 public:
  virtual ~HostMediaSoundOut() = default;
  // The stream's format; false plays the video silent on the engine clock.
  virtual bool Begin(int32_t rate, int32_t channels) = 0;
  // Takes frames of interleaved samples starting at `start` (100-ns units); false when full.
  virtual bool Queue(const int16_t* samples, int32_t frames, int64_t start) = 0;
  // The position of the last frame heard, in 100-ns units; -1 before anything was queued
  // since the last flush.
  virtual int64_t Played() = 0;
  // True when every queued frame has been heard.
  virtual bool Drained() = 0;
  virtual void SetRunning(bool running) = 0;
  // Drops everything queued (a seek).
  virtual void Flush() = 0;
};

struct HostMediaHooks {
  void* user = nullptr;
  void (*event)(void* user, const HostMediaEvent& event) = nullptr;
  void (*picture)(void* user, const uint8_t* bgra, int32_t width, int32_t height) = nullptr;
  HostMediaSoundOut* sound = nullptr;  // null: silent
  int64_t (*clock)() = nullptr;        // engine clock in microseconds; null: the steady clock
};

struct HostMediaSession;

// Null with a message when the file cannot be read as media with a video or sound stream.
HostMediaSession* HostMedia_Open(const char* path, const HostMediaHooks& hooks, std::string* error);
// The duration in 100-ns units (0 when unknown).
int64_t HostMedia_Duration(const HostMediaSession* session);
bool HostMedia_CanSeek(const HostMediaSession* session);
// The picture size (0 x 0 without a video stream).
void HostMedia_PictureSize(const HostMediaSession* session, int32_t* width, int32_t* height);
// True when the sound output accepted the stream.
bool HostMedia_HasSound(const HostMediaSession* session);
// Starts or resumes; with a position (100-ns units) seeks there first. Reports started.
// Returns 0, or a negative code when the session cannot seek or is closed.
int32_t HostMedia_Start(HostMediaSession* session, const int64_t* position);
void HostMedia_Pause(HostMediaSession* session);
// Stops decoding; closed is reported once the thread has let go of everything.
void HostMedia_Close(HostMediaSession* session);
// The presentation clock's time in 100-ns units.
int64_t HostMedia_Time(HostMediaSession* session);
// Joins the decode thread and frees the session (after which no hook runs).
void HostMedia_Free(HostMediaSession* session);
