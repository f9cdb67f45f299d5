// The bus graph: sample buffers, the gain effect, buses with their effect slots, and the
// per-block processing the mixer asks for.
#include "Files/Sound/Audio_Bus.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Files/Code/GC.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"
#include "Platform/MemoryManager.h"

// Mixes audio through a graph of buses that feed one main bus. For a block, Prepare sizes and
// zeroes the bus buffers; Process then runs the effect chains, sums the buses into the main bus
// and adds that to the output. The garbage collector owns the buses, and the graph holds plain
// pointers that must be taken out before a bus is deleted. Changes to effect slots and emitter
// lists go through the graph's lock.
AudioBusManager* g_AudioBusManager = nullptr;
// Tells an emitter which bus it now feeds. It may be unset, so callers test it first.
void (*g_AudioEmitterSetBus)(CEmitter* emitter, AudioBus* bus) = nullptr;

// ---- buffers ----

AudioBuffer::~AudioBuffer() { MemoryManager::Free(m_data); }

// Memory grows but does not shrink, and samples are not kept, as the used part is zeroed each
// time. A buffer with room for 2 channels by 512 frames that is asked for 1 by 1024 is reallocated
// as 2 by 1024.
void AudioBuffer::Resize(uint64_t channels, uint64_t frames) {
  channels = std::max<uint64_t>(channels, 1);
  frames = std::max<uint64_t>(frames, 1);
  if (m_capacityChannels < channels || m_capacityFrames < frames) {
    MemoryManager::Free(m_data);
    m_capacityChannels = std::max(m_capacityChannels, channels);
    m_capacityFrames = std::max(m_capacityFrames, frames);
    m_data = static_cast<float*>(
        MemoryManager::Alloc(m_capacityChannels * m_capacityFrames * sizeof(float), __FILE__, __LINE__, true));
  }
  // The layout follows these sizes, not the capacity, so samples stay tightly interleaved in a
  // larger allocation.
  m_channels = channels;
  m_frames = frames;
  std::memset(m_data, 0, channels * frames * sizeof(float));
}

// Samples are interleaved: in stereo, channel 1 of frame 3 is at index 1 + 3 * 2 = 7. Positions
// outside the buffer read as silence.
float AudioBuffer::Get(uint64_t channel, uint64_t frame) const {
  if (channel >= m_channels || frame >= m_frames) return 0.0f;
  return m_data[channel + frame * m_channels];
}

void AudioBuffer::Set(uint64_t channel, uint64_t frame, float value) {
  if (channel >= m_channels || frame >= m_frames) return;
  m_data[channel + frame * m_channels] = value;
}

// ---- gain ----

namespace {
// Share of the old gain kept per frame, about 0.974, so the applied gain covers some 2.6% of the
// remaining distance each frame.
const float kGainSmooth = std::exp(-3.14159265f / 120.0f);
// Written as a negated test so that NaN, which fails the comparison, becomes 0 along with negative
// values. Infinity is cut to FLT_MAX.
float ClampGain(float v) { return !(v >= 0) ? 0.0f : v > FLT_MAX ? FLT_MAX : v; }
}  // namespace

GainEffect::GainEffect(const float* params) {
  if (params) {
    SetBypass(params[0]);
    float g = ClampGain(params[1]);
    m_target.Put(g);
    // Starting at the target means a new effect does not fade in.
    m_applied.Put(g);
  }
}

void GainEffect::Process(float* data, int32_t channels, int32_t frames) {
  const float target = m_target.Get();
  const bool bypassed = Bypassed();
  float applied = m_applied.Get();
  for (int32_t f = 0; f < frames; ++f) {
    // From 0 toward a target of 1 this gives about 0.026 after one frame and 0.051 after two. The
    // channels of a frame share one gain.
    applied = (1.0f - kGainSmooth) * target + kGainSmooth * applied;
    // Smoothing goes on while bypassed, so the gain is up to date when bypass ends.
    if (bypassed) continue;
    float* frame = data + (size_t)f * (size_t)channels;
    for (int32_t c = 0; c < channels; ++c) frame[c] *= applied;
  }
  // Stored so that the next block continues from here without a jump.
  m_applied.Put(applied);
}

void GainEffect::SetParam(int32_t index, float value) {
  if (index == 0) {
    SetBypass(value);
  } else if (index == 1) {
    float g = ClampGain(value);
    m_target.Put(g);
    // Moves the smoothed value along with the target, so a new gain applies at once instead of
    // gliding. Indexes other than 0 and 1 are ignored.
    m_applied.Put(g);
  }
}

// ---- buses ----

AudioBus::AudioBus() {
  m_kind = OBJECT_KIND_AUDIOBUS;
  GC_NoteNewObject(this);
  AudioBus_SetupScriptClass(this);
}

AudioBus::~AudioBus() {
  AudioBusManager* graph = g_AudioBusManager;
  if (graph) graph->Lock();
  for (AudioBusSlot& s : slots) s = AudioBusSlot{};
  if (graph) graph->Unlock();
}

// An equal stamp means this collection has already visited the bus, which also ends cycles. If the
// base call leaves the stamp unchanged, it did not mark the bus, so the slots are not followed
// either.
void AudioBus::Mark(uint32_t* bitmap, int32_t bits) {
  if (m_markStamp == GC_CollectionNumber()) return;
  const uint32_t before = m_markStamp;
  KvObjectBase::Mark(bitmap, bits);
  if (m_markStamp == before) return;
  for (AudioBusSlot& s : slots)
    if (s.effectStruct) GC_MarkObject(s.effectStruct, false);
}

void AudioBus::MarkChildren() {
  KvObjectBase::MarkChildren();
  for (AudioBusSlot& s : slots)
    if (s.effectStruct) GC_MarkObject(s.effectStruct, false);
}

void AudioBus::DetachFromEngine() {
  if (AudioBusManager* graph = g_AudioBusManager) {
    std::lock_guard<Mutex> g(graph->GetMutex());
    graph->RemoveBus(this);
  }
}

// The graph has to let go before the delete, or its bus list would keep a dangling pointer.
void AudioBus::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  DetachFromEngine();
  delete this;
}

void AudioBus::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  FreeMembers(keepSmallMap, list);
  DetachFromEngine();  // done on the main thread already; again it finds nothing
  delete this;
}

// Swaps the slot under the graph lock. The old effect is handed back to the struct that made it
// before the slot is overwritten, and a null struct simply empties the slot.
void AudioBus::SetEffect(int32_t slot, AudioEffectStruct* effectStruct) {
  if (slot < 0 || slot > 7) return;
  AudioBusManager* graph = g_AudioBusManager;
  if (graph) graph->Lock();
  AudioBusSlot& s = slots[slot];
  if (s.effectStruct && s.effect) s.effectStruct->DropEffect(s.effect);
  s.effect = nullptr;
  s.effectStruct = effectStruct;
  if (effectStruct) {
    s.effect = effectStruct->CreateEffect();
    // Tells the collector that this bus now refers to the struct.
    GC_WriteBarrier(this, effectStruct);
  }
  if (graph) graph->Unlock();
}

void AudioBus::ForgetEffectStruct(AudioEffectStruct* effectStruct) {
  for (AudioBusSlot& s : slots)
    if (s.effectStruct == effectStruct) s = AudioBusSlot{};
}

AudioEffectStruct* AudioBus::GetEffectStruct(int32_t slot) const {
  return slot >= 0 && slot < 8 ? slots[slot].effectStruct : nullptr;
}

// Works in place, so each slot processes the result of the slots before it, and the bus gain comes
// last.
void AudioBus::RunChain(float* data, int32_t channels, int32_t frames) {
  for (AudioBusSlot& s : slots)
    if (s.effect) s.effect->Process(data, channels, frames);
  gain.Process(data, channels, frames);
}

// ---- the graph ----

AudioBusManager::AudioBusManager() {
  std::lock_guard<Mutex> g(m_lock);
  m_mainBus = new AudioBus();
  // Rooted because nothing else is sure to refer to the main bus, and the collector could
  // otherwise free it.
  GC_AddRootObject(m_mainBus);
}

AudioBusManager::~AudioBusManager() {
  std::lock_guard<Mutex> g(m_lock);
  if (AudioBus* main = m_mainBus) {
    AL_ForgetBus(main);
    m_mainBus = nullptr;
    GC_RemoveRootObject(main);
  }
  for (AudioBus*& b : m_buses) {
    AL_ForgetBus(b);  // no source keeps a bus the graph no longer knows
    b = nullptr;      // the collector owns them
  }
}

AudioBus* AudioBusManager::CreateBus() {
  std::lock_guard<Mutex> g(m_lock);
  AudioBus* bus = new AudioBus();
  // Fills a gap left by RemoveBus before the list grows.
  auto empty = std::find(m_buses.begin(), m_buses.end(), nullptr);
  if (empty != m_buses.end()) *empty = bus; else m_buses.push_back(bus);
  return bus;
}

// Takes no lock itself; DetachFromEngine holds it around the call. Emitters of an ordinary bus
// move to the main bus. When the main bus itself goes, its emitters are told they have none.
void AudioBusManager::RemoveBus(AudioBus* bus) {
  if (!bus) return;
  if (bus == m_mainBus) {
    for (CEmitter* e : bus->emitters)
      if (g_AudioEmitterSetBus) g_AudioEmitterSetBus(e, nullptr);
    AL_ForgetBus(bus);
    m_mainBus = nullptr;
    GC_RemoveRootObject(bus);
  } else {
    auto it = std::find(m_buses.begin(), m_buses.end(), bus);
    // An unknown bus ends here, which makes a repeated detach harmless.
    if (it == m_buses.end()) return;
    *it = nullptr;
    AL_ForgetBus(bus);
    for (CEmitter* e : bus->emitters) {
      if (m_mainBus && std::find(m_mainBus->emitters.begin(), m_mainBus->emitters.end(), e) == m_mainBus->emitters.end())
        m_mainBus->emitters.push_back(e);
      // The main bus may already be gone, and then the emitter is told null.
      if (g_AudioEmitterSetBus) g_AudioEmitterSetBus(e, m_mainBus);
    }
  }
  bus->emitters.clear();
}

// Keeps an emitter in one bus list at a time: it finds the present bus, main first, removes the
// emitter there and adds it to the new one. Choosing the same bus again changes nothing.
void AudioBusManager::SetEmitterBus(CEmitter* emitter, AudioBus* bus) {
  if (!emitter || !bus) return;
  std::lock_guard<Mutex> g(m_lock);
  AudioBus* current = nullptr;
  if (m_mainBus && std::find(m_mainBus->emitters.begin(), m_mainBus->emitters.end(), emitter) != m_mainBus->emitters.end())
    current = m_mainBus;
  for (AudioBus* b : m_buses)
    if (!current && b && std::find(b->emitters.begin(), b->emitters.end(), emitter) != b->emitters.end()) current = b;
  if (current == bus) return;
  if (current) current->emitters.erase(std::find(current->emitters.begin(), current->emitters.end(), emitter));
  bus->emitters.push_back(emitter);
  if (g_AudioEmitterSetBus) g_AudioEmitterSetBus(emitter, bus);
}

void AudioBusManager::SetEmitterMainBus(CEmitter* emitter) {
  if (m_mainBus) SetEmitterBus(emitter, m_mainBus);
}

void AudioBusManager::ForgetEffectStruct(AudioEffectStruct* effectStruct) {
  std::lock_guard<Mutex> g(m_lock);
  if (m_mainBus) m_mainBus->ForgetEffectStruct(effectStruct);
  for (AudioBus* b : m_buses)
    if (b) b->ForgetEffectStruct(effectStruct);
}

// Has to run before a block is mixed, because Process adds into the main buffer and relies on it
// being zeroed. Bus buffers use the device's channel count, the scratch buffer the source's.
void AudioBusManager::Prepare(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) {
  m_scratch.Resize((uint64_t)sourceChannels, (uint64_t)frames);
  if (m_mainBus) m_mainBus->GetBuffer().Resize((uint64_t)deviceChannels, (uint64_t)frames);
  for (AudioBus* b : m_buses)
    if (b) b->GetBuffer().Resize((uint64_t)deviceChannels, (uint64_t)frames);
}

void AudioBusManager::Process(float* output, int32_t channels, int32_t frames) {
  if (!m_mainBus) return;
  float* mainData = m_mainBus->GetBuffer().Data();
  const size_t count = (size_t)channels * (size_t)frames;
  for (AudioBus* b : m_buses) {
    if (!b) continue;
    float* data = b->GetBuffer().Data();
    // Bypass skips both the effects and the bus gain, but the samples still reach the main bus
    // below. Relaxed order is enough for a flag that guards no other data.
    if (!b->bypass.load(std::memory_order_relaxed) && !b->emitters.empty()) b->RunChain(data, channels, frames);
    for (size_t i = 0; i < count; ++i) mainData[i] += data[i];
  }
  // Comes after the loop so that the main chain works on the full sum.
  ProcessMainBus(m_mainBus, output, channels, frames);
}

void AudioBusManager::ProcessMainBus(AudioBus* main, float* output, int32_t channels, int32_t frames) {
  float* data = main->GetBuffer().Data();
  if (!main->bypass.load(std::memory_order_relaxed)) main->RunChain(data, channels, frames);
  const size_t count = (size_t)channels * (size_t)frames;
  // Adds to the output, so whatever the caller already placed there stays in the mix.
  for (size_t i = 0; i < count; ++i) output[i] += data[i];
}
