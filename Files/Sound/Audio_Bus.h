// The bus graph: every source mixes into a bus (its emitter's, or the main bus); once per
// mixed block each bus runs its effect chain and gain and is added into the main bus,
// which runs its own chain and is added into the output. Buses and effect structs are
// script objects (kinds 24 and 25); the main bus is a collector root.
//
// Everything in the graph is guarded by "Audio Mixer Mutex", taken before the audio
// layer's context lock. Parameter changes (bus gain and bypass, effect parameters) are
// plain 32-bit stores the mixing thread sees from its next frame.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "Files/Code/KvObject.h"
#include "Platform/Mutex.h"

class CEmitter;
class AudioEffectStruct;

// Interleaved float frames: the sample of channel c in frame f is at c + f x channels.
class AudioBuffer {
 public:
  AudioBuffer() = default;
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;
  // Channels and frames taken as at least 1; storage grows (never shrinks); the first
  // channels x frames samples are zeroed.
  virtual void Resize(uint64_t channels, uint64_t frames);
  float Get(uint64_t channel, uint64_t frame) const;
  void Set(uint64_t channel, uint64_t frame, float value);
  float* Data() { return m_data; }
  uint64_t Channels() const { return m_channels; }
  uint64_t Frames() const { return m_frames; }

 protected:
  float* m_data = nullptr;
  uint64_t m_capacityChannels = 0;
  uint64_t m_capacityFrames = 0;
  uint64_t m_channels = 0;
  uint64_t m_frames = 0;
};

// An effect instance: processes interleaved float frames in place on the mixing thread.
// It belongs to the struct that made it (one instance per bus slot the struct is in).
class AudioEffect {
 public:
  virtual ~AudioEffect() = default;
  virtual void Process(float* data, int32_t channels, int32_t frames) = 0;
  virtual void SetParam(int32_t index, float value) = 0;
  void SetBypass(float value) { m_bypass.store(value != 0, std::memory_order_relaxed); }
  bool Bypassed() const { return m_bypass.load(std::memory_order_relaxed); }

 protected:
  std::atomic<bool> m_bypass{false};
};

// A float the main thread stores and the mixing thread reads (plain 32-bit stores).
struct AudioParam {
  std::atomic<float> v{0};
  AudioParam(float x = 0) : v(x) {}
  float Get() const { return v.load(std::memory_order_relaxed); }
  void Put(float x) { v.store(x, std::memory_order_relaxed); }
};

// Gain with a one-pole smoother per frame; a bus's own gain is one of these.
class GainEffect : public virtual AudioEffect {
 public:
  explicit GainEffect(const float* params = nullptr);  // null: gain 1, not bypassed
  void Process(float* data, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  float Gain() const { return m_target.Get(); }

 private:
  AudioParam m_target{1.0f};
  AudioParam m_applied{1.0f};
};

struct AudioBusSlot {
  AudioEffect* effect = nullptr;
  AudioEffectStruct* effectStruct = nullptr;
};

class AudioBus : public KvObjectBase {
 public:
  AudioBus();
  ~AudioBus() override;
  void Mark(uint32_t* bitmap, int32_t bits) override;  // the structs in the slots too
  void MarkChildren() override;
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;
  void DetachFromEngine() override;  // leaves the graph (main thread, before the collector frees it)

  AudioBuffer& GetBuffer() { return m_buffer; }
  // Slot 0..7 takes the struct (null empties it); the slot's old instance goes back to
  // its struct. Takes the graph's lock.
  void SetEffect(int32_t slot, AudioEffectStruct* effectStruct);
  void ForgetEffectStruct(AudioEffectStruct* effectStruct);  // lock held
  AudioEffectStruct* GetEffectStruct(int32_t slot) const;
  void RunChain(float* data, int32_t channels, int32_t frames);  // lock held

  std::atomic<bool> bypass{false};
  GainEffect gain;
  AudioBusSlot slots[8];
  std::vector<CEmitter*> emitters;

 private:
  AudioBuffer m_buffer;
};

class AudioBusManager {
 public:
  AudioBusManager();  // makes the main bus and adds it to the collector's roots
  ~AudioBusManager();
  AudioBusManager(const AudioBusManager&) = delete;
  AudioBusManager& operator=(const AudioBusManager&) = delete;

  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }
  Mutex& GetMutex() { return m_lock; }

  AudioBus* GetMainBus() const { return m_mainBus; }
  AudioBus* CreateBus();
  void RemoveBus(AudioBus* bus);  // lock held
  void SetEmitterBus(CEmitter* emitter, AudioBus* bus);
  void SetEmitterMainBus(CEmitter* emitter);
  void ForgetEffectStruct(AudioEffectStruct* effectStruct);
  const std::vector<AudioBus*>& Buses() const { return m_buses; }

  // Mixer side, lock held: scratch to S x N, every bus buffer to C x N, all zeroed.
  void Prepare(int32_t sourceChannels, int32_t deviceChannels, int32_t frames);
  AudioBuffer& GetScratchBuffer() { return m_scratch; }
  // Runs the chains, adds the buses into the main bus and the main bus into output.
  void Process(float* output, int32_t channels, int32_t frames);
  void ProcessMainBus(AudioBus* main, float* output, int32_t channels, int32_t frames);

 private:
  Mutex m_lock{"Audio Mixer Mutex"};
  AudioBus* m_mainBus = nullptr;
  std::vector<AudioBus*> m_buses;
  AudioBuffer m_scratch;
};

// Gives a new bus or effect struct its script class: members answered by accessors.
void AudioBus_SetupScriptClass(AudioBus* bus);
void AudioEffectStruct_SetupScriptClass(AudioEffectStruct* effect);

// The process-wide graph: the audio start-up makes it, shutdown deletes it.
extern AudioBusManager* g_AudioBusManager;

// Rebinds an emitter's voices to a bus (null: none). The voice layer installs it; the
// graph calls it when emitters move between buses.
extern void (*g_AudioEmitterSetBus)(CEmitter* emitter, AudioBus* bus);
