// The audio layer's records, shared by the calls, the devices and the mixer. Everything
// here is read and written under the context lock.
#pragma once
#include <cfloat>
#include <cstdint>
#include <vector>

#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Platform/Mutex.h"

struct ALsource;

struct ALbuffer {
  ALbuffer* prev = nullptr;  // context's buffer list
  ALbuffer* next = nullptr;
  ALbuffer* queuePrev = nullptr;  // one source's queue
  ALbuffer* queueNext = nullptr;
  ALsource* queuedOn = nullptr;  // the source whose queue holds it
  const void* data = nullptr;  // never copied
  int32_t size = 0;
  int32_t format = 0;
  int32_t frequency = 0;
  int32_t frameBytes = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t length = 0;
  int32_t useCount = 0;  // sources holding it as current or queued
  uint32_t flags = 0;    // bit 0: owns its data
  int32_t name = 0;
  char* label = nullptr;
};

enum : uint32_t { ALBUFFER_OWNS_DATA = 1 };

struct ALsource {
  ALsource* prev = nullptr;  // active list (or free list through next)
  ALsource* next = nullptr;
  ALbuffer* queueHead = nullptr;  // null: a single current buffer set with AL_BUFFER
  ALbuffer* queueTail = nullptr;
  int32_t buffersQueued = 0;
  int32_t buffersProcessed = 0;
  uint32_t playMask = 1;
  int32_t name = 0;
  int32_t state = AL_INITIAL;
  uint8_t justStarted = 0;
  uint8_t unspatialised = 0;
  float previousGains[9] = {};  // mixer-owned: gains of the last mixed block
  float previousRatio = 0;
  int64_t startTime = 0;
  int32_t framesAfterStart = 0;
  float pitch = 1.0f;
  float appliedGain = 1.0f;
  float gain = 1.0f;
  float coneOuterGain = 0.0f;
  float minGain = 0.0f, maxGain = 1.0f;
  float coneInnerAngle = 360.0f, coneOuterAngle = 360.0f;
  float referenceDistance = 1.0f;
  float maxDistance = FLT_MAX;
  float rolloffFactor = 1.0f;
  float position[3] = {}, velocity[3] = {}, direction[3] = {};
  uint8_t relative = 0;
  uint8_t looping = 0;
  int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
  uint32_t bufferPosition = 0;  // frames into the current buffer
  uint32_t fraction = 0;        // 14-bit sub-frame position
  float dopplerFactor = 1.0f;
  ALbuffer* currentBuffer = nullptr;
  int32_t sourceType = AL_UNDETERMINED;
  float dopplerRatio = 0;  // mixer-owned
  AudioBus* bus = nullptr;  // null: the main bus
};

struct ALCcontext {
  int32_t distanceModel = 0;
  float listenerPosition[3] = {0, 0, 0};
  float listenerVelocity[3] = {0, 0, 0};
  float listenerUp[3] = {0, 1, 0};
  float listenerAt[3] = {0, 0, -1};
  float listenerGain = 1.0f;
  float dopplerFactor = 1.0f;
  float dopplerVelocity = 1.0f;
  float speedOfSound = 343.3f;
  uint32_t playMask = 1;
  Mutex lock{"ALC"};
  ALsource* sourcesHead = nullptr;
  ALsource* sourcesTail = nullptr;
  // Listed sources in AL_PLAYING: the block walks stop once they have met that many, so a
  // block reads the records up to the last playing one, not every voice's source.
  int32_t playingSources = 0;
  int32_t nextSourceName = 1;
  ALsource* freeSources = nullptr;
  ALbuffer* buffersHead = nullptr;
  ALbuffer* buffersTail = nullptr;
  int32_t nextBufferName = 1;
  // Names to records (null: no such live source or buffer): a call finds its record without
  // walking the lists, which hold every voice's source and buffers.
  std::vector<ALsource*> sourceByName;
  std::vector<ALbuffer*> bufferByName;
  ALCdevice_struct* device = nullptr;
};

// Sets the calling thread's error slot (device steps report through it too).
void AL_SetError(ALenum code);
// The current context (the mixer and the devices read it).
ALCcontext* AL_CurrentContext();
ALbuffer* AL_FindBuffer(ALCcontext* context, ALuint name);
// Makes buffer the source's current one (null: none), keeping both use counts.
void AL_SetCurrentBuffer(ALsource* source, ALbuffer* buffer);
// Every change of a listed source's state goes through here, for the playing count.
void AL_SetSourceState(ALCcontext* context, ALsource* source, int32_t state);
// Capture device list (defined with the capture device).
const char* ALC_EnumerateCaptureDevices();
// Sources on a bus that goes away fall back to the main bus.
void AL_ForgetBus(AudioBus* bus);
