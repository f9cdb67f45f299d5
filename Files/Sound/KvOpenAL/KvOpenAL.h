// The engine's audio layer: sources, buffers and one listener addressed by integer names,
// with the call names, enumeration values and error codes of the common 3D audio API
// (1.1 plus the multichannel and float format extensions) and a few extensions of our own
// (loop points in seconds, per-source distance model, unspatialised sources, play masks,
// buses). One output device and one context; the device's mixing thread reads the same
// records under the context lock ("ALC", re-entrant), which every al* call holds.
//
// Buffers play from the memory handed to alBufferData: PCM is never copied, so it must
// stay valid while the buffer holds it. A buffer that a source holds (as its current
// buffer or in its queue) counts as in use: alBufferData and alDeleteBuffers refuse it.
// The last error lives in a slot per thread (alGetError reads the caller's own).
#pragma once
#include <cstdint>

typedef char ALboolean;
typedef char ALchar;
typedef int32_t ALint;
typedef uint32_t ALuint;
typedef int32_t ALsizei;
typedef int32_t ALenum;
typedef float ALfloat;
typedef double ALdouble;
typedef void ALvoid;

struct ALCdevice_struct;
struct ALCcontext;
typedef ALCdevice_struct ALCdevice;
class AudioBus;

enum : ALenum {
  AL_NONE = 0,
  AL_FALSE = 0,
  AL_TRUE = 1,

  AL_NO_ERROR = 0,
  AL_INVALID_NAME = 0xA001,
  AL_INVALID_ENUM = 0xA002,
  AL_INVALID_VALUE = 0xA003,

  AL_SOURCE_RELATIVE = 0x202,
  AL_CONE_INNER_ANGLE = 0x1001,
  AL_CONE_OUTER_ANGLE = 0x1002,
  AL_PITCH = 0x1003,
  AL_POSITION = 0x1004,
  AL_DIRECTION = 0x1005,
  AL_VELOCITY = 0x1006,
  AL_LOOPING = 0x1007,
  AL_BUFFER = 0x1009,
  AL_GAIN = 0x100A,
  AL_MIN_GAIN = 0x100D,
  AL_MAX_GAIN = 0x100E,
  AL_ORIENTATION = 0x100F,
  AL_SOURCE_STATE = 0x1010,
  AL_INITIAL = 0x1011,
  AL_PLAYING = 0x1012,
  AL_PAUSED = 0x1013,
  AL_STOPPED = 0x1014,
  AL_BUFFERS_QUEUED = 0x1015,
  AL_BUFFERS_PROCESSED = 0x1016,
  AL_LOOP_START_SEC = 0x1018,  // ours: loop points of the current buffer, in seconds
  AL_LOOP_END_SEC = 0x1019,
  AL_REFERENCE_DISTANCE = 0x1020,
  AL_ROLLOFF_FACTOR = 0x1021,
  AL_CONE_OUTER_GAIN = 0x1022,
  AL_MAX_DISTANCE = 0x1023,
  AL_SEC_OFFSET = 0x1024,
  AL_SAMPLE_OFFSET = 0x1025,
  AL_BYTE_OFFSET = 0x1026,
  AL_SOURCE_TYPE = 0x1027,
  AL_STATIC = 0x1028,
  AL_STREAMING = 0x1029,
  AL_UNDETERMINED = 0x1030,

  AL_FREQUENCY = 0x2001,
  AL_BITS = 0x2002,
  AL_CHANNELS = 0x2003,
  AL_SIZE = 0x2004,

  AL_DOPPLER_FACTOR = 0xC000,

  AL_DISTANCE_MODEL = 0xD000,  // per source (ours); also the global setter's values below
  AL_INVERSE_DISTANCE = 0xD001,
  AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
  AL_LINEAR_DISTANCE = 0xD003,
  AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
  AL_EXPONENT_DISTANCE = 0xD005,
  AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,
  AL_INVERSE_DISTANCE_FADED = 0xD007,  // ours
  AL_EXPONENT_DISTANCE_FADED = 0xD008,  // ours

  AL_UNSPATIALISED = 0xE000,  // ours: full gain on every channel, no panning or doppler

  AL_FORMAT_MONO8 = 0x1100,
  AL_FORMAT_MONO16 = 0x1101,
  AL_FORMAT_STEREO8 = 0x1102,
  AL_FORMAT_STEREO16 = 0x1103,
  AL_FORMAT_QUAD8 = 0x1204,
  AL_FORMAT_QUAD16 = 0x1205,
  AL_FORMAT_QUAD32 = 0x1206,
  AL_FORMAT_REAR8 = 0x1207,
  AL_FORMAT_REAR16 = 0x1208,
  AL_FORMAT_REAR32 = 0x1209,
  AL_FORMAT_51CHN8 = 0x120A,
  AL_FORMAT_51CHN16 = 0x120B,
  AL_FORMAT_51CHN32 = 0x120C,
  AL_FORMAT_61CHN8 = 0x120D,
  AL_FORMAT_61CHN16 = 0x120E,
  AL_FORMAT_61CHN32 = 0x120F,
  AL_FORMAT_71CHN8 = 0x1210,
  AL_FORMAT_71CHN16 = 0x1211,
  AL_FORMAT_71CHN32 = 0x1212,
  AL_FORMAT_QUAD8_LOKI = 0x10004,
  AL_FORMAT_QUAD16_LOKI = 0x10005,
  AL_FORMAT_MONO_FLOAT32 = 0x10010,
  AL_FORMAT_STEREO_FLOAT32 = 0x10011,
  AL_FORMAT_MONO_DOUBLE_EXT = 0x10012,
  AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013,

  ALC_CAPTURE_DEVICE_SPECIFIER = 0x310,
  ALC_CAPTURE_SAMPLES = 0x312,
  ALC_DEVICE_SPECIFIER = 0x1005,
};

// Device and context (main thread; these take no lock).
bool alcOpenDevice(const char* name, const ALint* attributes);
ALCcontext* alcGetCurrentContext();
bool alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcCreateContext(ALCdevice* device);
void alcDestroyContext(ALCcontext* context);
bool alcCloseDevice(ALCdevice* device);
ALCdevice* alcGetContextsDevice(ALCcontext* context);
const ALchar* alcGetString(ALCdevice* device, ALenum param);
void alcGetIntegerv(ALCdevice* device, ALenum param, ALsizei size, ALint* out);

// Capture (the device list comes from alcGetString(null, ALC_CAPTURE_DEVICE_SPECIFIER)).
ALCdevice* alcCaptureOpenDevice(const ALchar* name, ALuint rate, ALenum format, ALsizei bufferSize);
bool alcCaptureCloseDevice(ALCdevice* device);
void alcCaptureStart(ALCdevice* device);
void alcCaptureStop(ALCdevice* device);
// Reads up to samples 16-bit samples into destination; returns the bytes read.
ALint alcCaptureSamples(ALCdevice* device, ALvoid* destination, ALsizei samples);

// Errors, formats, globals.
ALenum alGetError();
ALint alFormatBytes(ALenum format);     // bytes per sample, 0 for an unknown format
ALint alFormatChannels(ALenum format);  // channels, 0 for an unknown format
void alSetPlayMask(ALuint mask);        // copied into a source by alSourcePlay
void alDistanceModel(ALenum model);

// Listener.
void alListener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z);
void alListenerf(ALenum param, ALfloat value);
void alListenerfv(ALenum param, const ALfloat* values);

// Sources. Deleted sources are kept and handed out again, last deleted first, with every
// property they had.
void alGenSources(ALsizei n, ALuint* names);
void alDeleteSources(ALsizei n, const ALuint* names);
void alSourcef(ALuint source, ALenum param, ALfloat value);
void alSource3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z);
void alSourcei(ALuint source, ALenum param, ALint value);
void alSourced(ALuint source, ALenum param, ALdouble seconds);
void alGetSourcef(ALuint source, ALenum param, ALfloat* out);
void alGetSourcei(ALuint source, ALenum param, ALint* out);
void alSourcePlay(ALuint source);
// Plays with the given listener mask instead of the one alSetPlayMask left (the streaming
// threads start sources while the main thread sets its own mask).
void alSourcePlayMasked(ALuint source, ALuint mask);
void alSourcePause(ALuint source);
void alSourceStop(ALuint source);
// AL_SOURCE_STATE and AL_BUFFERS_PROCESSED of n sources under one lock (a streamer's pass
// asks both of every channel); an unknown name leaves its two values and sets the error.
void alGetSourcesStateProcessed(ALsizei n, const ALuint* sources, ALint* states, ALint* processed);
void alSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* names);
// alBufferData then alSourceQueueBuffers of that one buffer, as one step.
void alSourceQueueBufferData(ALuint source, ALuint buffer, ALenum format, const ALvoid* data, ALsizei size,
                             ALsizei frequency);
void alSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* names);
void alSourcePlayMask(ALuint source, ALuint mask);
void alSourceBus(ALuint source, AudioBus* bus);  // null: the main bus

// Buffers.
void alGenBuffers(ALsizei n, ALuint* names);
void alDeleteBuffers(ALsizei n, const ALuint* names);
ALboolean alIsBuffer(ALuint name);
void alBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency);
void alGetBufferi(ALuint buffer, ALenum param, ALint* out);
void alBufferName(ALuint buffer, const char* label);
void alBufferOwnData(ALuint buffer);  // alDeleteBuffers then frees the PCM (MemoryManager::Free)

// The time (microseconds) alSourcePlay stamps on a source: the audio tick sets it once a
// frame, so sounds started during a frame begin at that frame's place in the next block.
void alSetTickTime(int64_t microseconds);
int64_t alGetTickTime();
