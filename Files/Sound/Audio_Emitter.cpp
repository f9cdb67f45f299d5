// Emitters, the listener and the falloff models.
#include <algorithm>
#include <mutex>

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Support/Support_Data_Structures.h"

// Keeps the emitter table, whose indices are the handles callers use, and the single listener, and
// passes their settings on to OpenAL. A freed emitter stays in the table, inactive, until
// Audio_CreateEmitter reuses it. Gain, pitch, falloff and mask reach live voices at once, while
// position and velocity wait for Audio_TickEmitters, and the listener's wait for
// AudioListener::Flush. Bus changes go through the bus manager when there is one, and a null bus
// on an emitter counts as the main bus.
std::vector<CEmitter*> g_Emitters;
AudioListener* g_Listener = nullptr;

namespace {
// Indexed by the falloff model number 0..8: model 3, for example, gives AL_LINEAR_DISTANCE. Entry
// 0 has the value of AL_NONE, which turns distance attenuation off.
constexpr int32_t kModelCodes[9] = {0,
                                    AL_INVERSE_DISTANCE,
                                    AL_INVERSE_DISTANCE_CLAMPED,
                                    AL_LINEAR_DISTANCE,
                                    AL_LINEAR_DISTANCE_CLAMPED,
                                    AL_EXPONENT_DISTANCE,
                                    AL_EXPONENT_DISTANCE_CLAMPED,
                                    AL_INVERSE_DISTANCE_FADED,
                                    AL_EXPONENT_DISTANCE_FADED};

void ToMainBus(CEmitter* e) {
  if (g_AudioBusManager) g_AudioBusManager->SetEmitterMainBus(e);
  else e->bus = nullptr;
}

void RaiseMissing(int32_t index) { Error_Raise("Audio emitter with index %d does not exist!\n", index); }

// The emitter at index when it is active; raises otherwise.
CEmitter* Active(int32_t index) {
  // The sign is tested before the cast, since a negative index would turn into a huge size_t. A
  // freed emitter still has an object here, so the active flag decides whether it exists.
  CEmitter* e = index >= 0 && static_cast<size_t>(index) < g_Emitters.size() ? g_Emitters[index] : nullptr;
  if (e && e->active) return e;
  RaiseMissing(index);
  return nullptr;
}

// Calls f for voices that are active, have a zero stopCounter and hold a slot; null entries are
// skipped. f must not add voices to the emitter, as that could reallocate the list during the
// walk.
template <typename F>
void EachLive(CEmitter* e, F f) {
  for (CNoise* v : e->voices)
    if (v && v->active && v->stopCounter == 0 && v->slot >= 0) f(v);
}
}  // namespace

// ---- CEmitter ------------------------------------------------------------------------------
CEmitter::CEmitter() : listenerMask(g_Audio.listenerMask) {}

// Takes the first empty or inactive entry, so the list grows only when every entry is in use. Only
// the list changes; voice->emitter is left to the caller.
void CEmitter::AddVoice(CNoise* voice) {
  for (CNoise*& slot : voices)
    if (slot == nullptr || !slot->active) {
      slot = voice;
      return;
    }
  voices.push_back(voice);
}

// The entry is set to null, not erased, so the others keep their places; code that walks the list
// has to expect nulls. The voice's link is cleared even if it was not in the list.
void CEmitter::RemoveVoice(CNoise* voice) {
  for (CNoise*& slot : voices)
    if (slot == voice) slot = nullptr;
  voice->emitter = nullptr;
}

// Unlinks only voices that still name this emitter, since one may have moved to another, then
// returns all fields to their defaults. The listener mask becomes the current global one.
void CEmitter::Reset() {
  for (CNoise* v : voices)
    if (v && v->emitter == this) v->emitter = nullptr;
  *this = CEmitter();
}

// Returns the lowest free index, or -1 when audio is not active. Both an empty entry and an
// inactive emitter count as free.
int32_t Audio_CreateEmitter() {
  if (!Audio_Active()) return -1;
  size_t i = 0;
  for (; i < g_Emitters.size(); ++i) {
    if (g_Emitters[i] == nullptr) {
      g_Emitters[i] = new CEmitter();
      break;
    }
    if (!g_Emitters[i]->active) {
      g_Emitters[i]->Reset();
      break;
    }
  }
  if (i == g_Emitters.size()) {
    // Grows by eight: with entries 0..7 all active, the new emitter lands at 8 and 9..15 stay null
    // for later calls.
    g_Emitters.resize(g_Emitters.size() + 8, nullptr);
    g_Emitters[i] = new CEmitter();
  }
  ToMainBus(g_Emitters[i]);
  g_Emitters[i]->active = true;
  return static_cast<int32_t>(i);
}

// The object is kept, so the index can be handed out again; Audio_CreateEmitter resets it then.
void Audio_EmitterFree(int32_t index) {
  if (!Audio_Active()) return;
  CEmitter* e = Active(index);
  if (e == nullptr) return;
  // The ids are gathered first, so that stopping a sound cannot disturb the voice list while it is
  // being walked.
  std::vector<uint32_t> ids;
  EachLive(e, [&](CNoise* v) { ids.push_back(v->instanceId); });
  for (uint32_t id : ids) Audio_StopSound(static_cast<int32_t>(id));
  ToMainBus(e);
  e->active = false;
}

// Unlike Active, raises no error for a missing emitter, so scripts can ask about any index.
bool Audio_EmitterExists(int32_t index) {
  if (!Audio_Active()) return false;
  return index >= 0 && static_cast<size_t>(index) < g_Emitters.size() && g_Emitters[index] && g_Emitters[index]->active;
}

CEmitter* Audio_GetEmitter(int32_t index) { return Active(index); }

// Only stores the values; Audio_TickEmitters sends them to the sources.
void Audio_EmitterSetPosition(int32_t index, float x, float y, float z) {
  if (!Audio_Active()) return;
  if (CEmitter* e = Active(index)) {
    e->x = x;
    e->y = y;
    e->z = z;
  }
}

void Audio_EmitterSetVelocity(int32_t index, float x, float y, float z) {
  if (!Audio_Active()) return;
  if (CEmitter* e = Active(index)) {
    e->vx = x;
    e->vy = y;
    e->vz = z;
  }
}

void Audio_EmitterGetPosition(int32_t index, float out[3]) {
  // Zeroed first, so inactive audio or a missing emitter gives the caller zeros.
  out[0] = out[1] = out[2] = 0;
  if (!Audio_Active()) return;
  if (const CEmitter* e = Active(index)) {
    out[0] = e->x;
    out[1] = e->y;
    out[2] = e->z;
  }
}

void Audio_EmitterGetVelocity(int32_t index, float out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (!Audio_Active()) return;
  if (const CEmitter* e = Active(index)) {
    out[0] = e->vx;
    out[1] = e->vy;
    out[2] = e->vz;
  }
}

void Audio_EmitterSetFalloff(int32_t index, float reference, float maximum, float factor) {
  if (!Audio_Active()) return;
  CEmitter* e = Active(index);
  if (e == nullptr) return;
  e->falloffRef = reference;
  e->falloffMax = maximum;
  e->falloffFactor = factor;
  // Sent here because the tick only updates position and velocity.
  EachLive(e, [&](CNoise* v) {
    alSourcef(v->Source(), AL_REFERENCE_DISTANCE, reference);
    alSourcef(v->Source(), AL_MAX_DISTANCE, maximum);
    alSourcef(v->Source(), AL_ROLLOFF_FACTOR, factor);
  });
}

void Audio_EmitterSetGain(int32_t index, float gain) {
  if (!Audio_Active()) return;
  CEmitter* e = Active(index);
  if (e == nullptr) return;
  // Negative gain is taken as 0: -0.5 stores 0.
  e->gain = gain < 0 ? 0 : gain;
  EachLive(e, [](CNoise* v) { v->SendGain(); });
}

double Audio_EmitterGetGain(int32_t index) {
  if (!Audio_Active()) return 0;
  const CEmitter* e = Active(index);
  return e ? e->gain : 0;
}

void Audio_EmitterSetPitch(int32_t index, float pitch) {
  // A negative pitch is dropped before the index is looked at, so it raises no error even for a
  // missing emitter.
  if (!Audio_Active() || pitch < 0) return;
  CEmitter* e = Active(index);
  if (e == nullptr) return;
  e->pitch = pitch;
  // The source gets the voice's GetPitch result, not the emitter's raw pitch.
  EachLive(e, [](CNoise* v) { alSourcef(v->Source(), AL_PITCH, v->GetPitch()); });
}

double Audio_EmitterGetPitch(int32_t index) {
  if (!Audio_Active()) return 1;
  const CEmitter* e = Active(index);
  return e ? e->pitch : 1;
}

void Audio_EmitterSetListenerMask(int32_t index, uint32_t mask) {
  if (!Audio_Active()) return;
  CEmitter* e = Active(index);
  if (e == nullptr) return;
  e->listenerMask = mask;
  // Live voices carry their own copy of the mask, so it is updated along with the source's.
  EachLive(e, [&](CNoise* v) {
    v->listenerMask = mask;
    alSourcePlayMask(v->Source(), mask);
  });
}

uint32_t Audio_EmitterGetListenerMask(int32_t index) {
  if (!Audio_Active()) return 1;
  const CEmitter* e = Active(index);
  return e ? e->listenerMask : 1;
}

// Drops voices that have ended and moves the sources of the rest to their emitter's position and
// velocity.
void Audio_TickEmitters() {
  for (size_t i = 0; i < g_Emitters.size(); ++i) {
    CEmitter* e = g_Emitters[i];
    if (e == nullptr || !e->active) continue;
    for (CNoise*& v : e->voices) {
      if (v == nullptr) continue;
      const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(v->soundId));
      bool ended = !v->active || s == nullptr;
      // The source state is not consulted for streamed sounds: such a voice is dropped here only
      // once it is inactive or its sound is gone.
      if (!ended && !s->IsStreamed()) {
        // Starting from AL_INITIAL means that a failed query counts as ended. A paused source
        // keeps its voice.
        ALint state = AL_INITIAL;
        alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
        ended = state != AL_PLAYING && state != AL_PAUSED;
      }
      if (ended) {
        // v is a reference to the list entry, so the voice's fields must be cleared before the
        // entry is set to null.
        v->active = false;
        v->stopCounter = 0;
        v->stopped = false;
        v->emitter = nullptr;
        v = nullptr;
        continue;
      }
      alSource3f(v->Source(), AL_POSITION, e->x, e->y, e->z);
      alSource3f(v->Source(), AL_VELOCITY, e->vx, e->vy, e->vz);
      // alGetError returns and clears the pending error, so what is printed may stem from an
      // earlier AL call, such as the state query above.
      if (const ALenum err = alGetError()) DebugConsoleOutput("Error updating audio emitter %d\n", err);
    }
  }
}

void Audio_FreeEmitters() {
  // The bus graph lists its emitters: they leave it before they go.
  if (g_AudioBusManager) {
    std::lock_guard<Mutex> l(g_AudioBusManager->GetMutex());
    // A copy, so the main bus can be appended without changing the graph's own list.
    std::vector<AudioBus*> buses = g_AudioBusManager->Buses();
    buses.push_back(g_AudioBusManager->GetMainBus());
    for (AudioBus* b : buses)
      if (b) b->emitters.clear();
  }
  // By now no bus lists an emitter, so deleting them leaves no stale pointers in the graph.
  for (CEmitter* e : g_Emitters) delete e;
  g_Emitters.clear();
}

// Counts allocated emitters, freed ones awaiting reuse included. After two creations in an empty
// table it returns 2, with lastIndex 1 and capacity 8; an empty table gives lastIndex -1.
int32_t Audio_GetEmitterStats(int32_t* lastIndex, int32_t* capacity) {
  int32_t n = 0, last = -1;
  for (size_t i = 0; i < g_Emitters.size(); ++i)
    if (g_Emitters[i]) {
      ++n;
      last = static_cast<int32_t>(i);
    }
  if (lastIndex) *lastIndex = last;
  if (capacity) *capacity = static_cast<int32_t>(g_Emitters.size());
  return n;
}

// Answers for "audioEmitter" alone. For that kind count must not be null, while maxIndex and
// allocated may be.
bool Audio_ResourceStats(const char* kind, int* count, int* maxIndex, int* allocated) {
  if (kind == nullptr || std::strcmp(kind, "audioEmitter") != 0) return false;
  *count = Audio_GetEmitterStats(maxIndex, allocated);
  return true;
}

// ---- listener ------------------------------------------------------------------------------
void AudioListener::Flush() {
  const ALCcontext* context = alcGetCurrentContext();
  // Without a context the changed flag stays set, so the values go out on a later call.
  if (context == nullptr) return;
  // Comparing contexts makes a new one receive all the values even if nothing changed since the
  // last flush.
  if (!changed && context == flushedTo) {
    // Setting the same values raises nothing: only an error already pending is read, under
    // the message the position's check prints it with.
    if (const ALenum e = alGetError()) DebugConsoleOutput("Error setting listener position %d\n", e);
    return;
  }
  alListener3f(AL_POSITION, x, y, z);
  // The error is read after each call so that the message names the property that failed.
  if (const ALenum e = alGetError()) DebugConsoleOutput("Error setting listener position %d\n", e);
  alListener3f(AL_VELOCITY, vx, vy, vz);
  if (const ALenum e = alGetError()) DebugConsoleOutput("Error setting listener velocity %d\n", e);
  const float orientation[6] = {atX, atY, atZ, upX, upY, upZ};
  alListenerfv(AL_ORIENTATION, orientation);
  if (const ALenum e = alGetError()) DebugConsoleOutput("Error setting listener orientation %d\n", e);
  // Recorded even if a call failed: errors are printed, and the values are not sent again until
  // something changes.
  flushedTo = context;
  changed = false;
}

void Audio_SetListenerPosition(int32_t index, float x, float y, float z) {
  // There is one listener, index 0; any other index is ignored without an error.
  if (!Audio_Active() || index != 0 || g_Listener == nullptr) return;
  g_Listener->x = x;
  g_Listener->y = y;
  g_Listener->z = z;
  g_Listener->changed = true;
}

void Audio_SetListenerVelocity(int32_t index, float x, float y, float z) {
  if (!Audio_Active() || index != 0 || g_Listener == nullptr) return;
  g_Listener->vx = x;
  g_Listener->vy = y;
  g_Listener->vz = z;
  g_Listener->changed = true;
}

void Audio_SetListenerOrientation(int32_t index, float ax, float ay, float az, float ux, float uy, float uz) {
  if (!Audio_Active() || index != 0 || g_Listener == nullptr) return;
  AudioListener& l = *g_Listener;
  l.atX = ax, l.atY = ay, l.atZ = az, l.upX = ux, l.upY = uy, l.upZ = uz;
  l.changed = true;
}

void Audio_SetMasterGain(int32_t index, float gain) {
  if (!Audio_Active() || index != 0 || g_Listener == nullptr) return;
  g_Listener->gain = gain < 0 ? 0 : gain;
  // Sent at once, as Flush carries only position, velocity and orientation.
  alListenerf(AL_GAIN, g_Listener->gain);
}

double Audio_GetMasterGain(int32_t index) {
  if (!Audio_Active() || index != 0 || g_Listener == nullptr) return 0;
  return g_Listener->gain;
}

int32_t Audio_GetListenerData(int32_t index) {
  if (!Audio_Active() || index != 0 || g_Listener == nullptr) return -1;
  const AudioListener& l = *g_Listener;
  const DsMapPair pairs[] = {{"x", l.x, nullptr},         {"y", l.y, nullptr},         {"z", l.z, nullptr},
                             {"vx", l.vx, nullptr},       {"vy", l.vy, nullptr},       {"vz", l.vz, nullptr},
                             {"lookat_x", l.atX, nullptr}, {"lookat_y", l.atY, nullptr}, {"lookat_z", l.atZ, nullptr},
                             {"up_x", l.upX, nullptr},    {"up_y", l.upY, nullptr},    {"up_z", l.upZ, nullptr}};
  // The count must match the number of pairs above.
  return DsMap_CreateFromPairs(12, pairs);
}

int32_t Audio_GetListenerInfo(int32_t index) {
  if (!Audio_Active() || index != 0) return -1;
  // A pair with a null string carries its number; "name" carries the string.
  const DsMapPair pairs[] = {{"name", 0, "default"}, {"mask", 1, nullptr}, {"index", 0, nullptr}};
  return DsMap_CreateFromPairs(3, pairs);
}

uint32_t Audio_GetListenerMask() { return g_Audio.listenerMask; }
void Audio_SetListenerMask(uint32_t mask) {
  // Emitters copy this mask when they are made or reset, so existing ones keep theirs.
  if (Audio_Active()) g_Audio.listenerMask = mask;
}

// ---- falloff -------------------------------------------------------------------------------
void Audio_SetFalloffModel(int32_t model) {
  if (g_Audio.noAudio) return;
  // Stored before the range check, so an unknown model is remembered too, and
  // Audio_GetALDistanceModel then answers -1.
  g_Audio.falloffModel = model;
  if (model < 0 || model > 8) {
    DebugConsoleOutput("Attempting to set audio falloff to unknown model\n");
    return;
  }
  // With no current context the number is only remembered.
  if (alcGetCurrentContext()) alDistanceModel(kModelCodes[model]);
}

int32_t Audio_GetALDistanceModel() {
  const int32_t m = g_Audio.falloffModel;
  if (m < 0 || m > 8) {
    DebugConsoleOutput("Audio falloff is an unknown model\n");
    return -1;
  }
  return kModelCodes[m];
}

// Points the emitter and its voices at the bus without touching the buses' emitter lists. It walks
// all non-null voices instead of using EachLive, so those with a non-zero stopCounter follow as
// well.
void Audio_EmitterApplyBus(CEmitter* emitter, AudioBus* bus) {
  if (emitter == nullptr) return;
  emitter->bus = bus;
  for (CNoise* v : emitter->voices)
    if (v) alSourceBus(v->Source(), bus);
}

void Audio_EmitterSetBus(int32_t index, AudioBus* bus) {
  if (!Audio_Active() || g_AudioBusManager == nullptr) return;
  // The move is left to the manager, since the buses list their emitters and writing e->bus here
  // would leave those lists behind.
  if (CEmitter* e = Active(index)) g_AudioBusManager->SetEmitterBus(e, bus);
}

AudioBus* Audio_EmitterGetBus(int32_t index) {
  if (!Audio_Active()) return nullptr;
  const CEmitter* e = Active(index);
  if (e == nullptr) return nullptr;
  // Scripts see the main bus in place of null.
  return e->bus ? e->bus : (g_AudioBusManager ? g_AudioBusManager->GetMainBus() : nullptr);
}

AudioBus* Audio_BusCreate() {
  if (!Audio_Active() || g_AudioBusManager == nullptr) return nullptr;
  return g_AudioBusManager->CreateBus();
}

std::vector<int32_t> Audio_BusGetEmitters(AudioBus* bus) {
  std::vector<int32_t> out;
  if (bus == nullptr || g_AudioBusManager == nullptr) return out;
  AudioBus* main = g_AudioBusManager->GetMainBus();
  for (size_t i = 0; i < g_Emitters.size(); ++i) {
    const CEmitter* e = g_Emitters[i];
    // The same rule as Audio_EmitterGetBus: an active emitter with a null bus is listed under the
    // main bus.
    if (e && e->active && (e->bus ? e->bus : main) == bus) out.push_back(static_cast<int32_t>(i));
  }
  return out;
}

void Audio_BusClearEmitters(AudioBus* bus) {
  // The main bus is refused because its emitters would only be moved back onto it.
  if (g_AudioBusManager == nullptr || bus == nullptr || bus == g_AudioBusManager->GetMainBus()) return;
  // Walks the global table, not bus->emitters, because the moves can change that list.
  for (CEmitter* e : g_Emitters)
    if (e && e->active && e->bus == bus) g_AudioBusManager->SetEmitterMainBus(e);
}
