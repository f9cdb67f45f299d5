// The sound record and the gain ramp every sound, voice and audio group carries.
#pragma once
#include <cstdint>

struct CNoise;

// A linear gain fade on the engine clock (Timing_GetMicroseconds).
struct GainRamp {
  float current = 1, start = 1, target = 1, delta = 0;
  int64_t startTime = 0, endTime = 0;
  float reciprocal = 0;
  // A fade set and not yet seen at its end. A settled ramp holds its target, and the clock
  // only moves on, so updating it again would change nothing: it is not read.
  bool moving = false;

  explicit GainRamp(float value = 1) : current(value), start(value), target(value) {}
  // To value over time milliseconds; 0 or less settles at once.
  void Set(float value, int32_t milliseconds);
  // True while the fade runs on.
  bool Update();
  float Get() const { return current; }
  // Fades started so far (main thread): a table of ramps that all settled at a walk needs no
  // walk until this moves.
  static inline uint32_t fadesStarted = 0;
};

// Whether a set of ramps needs its walk: after a walk that left every one settled, none
// moves until a fade starts somewhere.
class FadeWatch {
 public:
  bool Due() const { return running_ || seen_ != GainRamp::fadesStarted; }
  void Walked(bool running) {
    running_ = running;
    seen_ = GainRamp::fadesStarted;
  }

 private:
  bool running_ = true;
  uint32_t seen_ = 0;
};

// One sound, buffer sound, play queue or stream.
struct cAudio_Sound {
  char* fileName = nullptr;        // owned copy
  GainRamp gain;
  float pitch = 1;
  double loopStart = 0, loopEnd = 0;   // seconds; loop end 0 = end of the sound
  const uint8_t* data = nullptr;   // AUDO entry: size word, then the bytes
  int32_t sourceBuffer = -1;
  int32_t dataIndex = -1;
  int32_t alBuffer = 0;            // 0 or -1: none
  bool streamed = false, compressed = false, decodeAtLoad = false, destroyed = false;
  const uint8_t* compressedData = nullptr;
  uint32_t compressedSize = 0;
  char* resolvedPath = nullptr;    // owned copy
  float length = -1;               // seconds; computed on demand
  int32_t sampleRate = 0;
  int32_t channels = 1;
  int64_t frames = 0;              // stream length in frames (probed)
  float startOffset = 0;
  int32_t audioGroup = 0;
  int32_t queueFormat = 0, queueChannels = 0;
  CNoise* queueVoice = nullptr;
  bool isQueue = false;

  cAudio_Sound() = default;
  ~cAudio_Sound();
  cAudio_Sound(const cAudio_Sound&) = delete;
  cAudio_Sound& operator=(const cAudio_Sound&) = delete;

  bool IsStreamed() const { return streamed || compressed; }
  // Kind word of a SOND record to its flags.
  void SetKind(int32_t kind);
  // The AUDO entry's size and bytes (0 / null without data).
  uint32_t DataSize() const;
  const uint8_t* DataBytes() const { return data ? data + 4 : nullptr; }
  void SetResolvedPath(const char* path);
  void DeleteBuffer();
  double GetLoopLimit();
};
