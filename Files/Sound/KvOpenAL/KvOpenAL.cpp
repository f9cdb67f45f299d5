// The audio layer's device and context calls, errors, formats, listener and buffers.
#include "Files/Sound/KvOpenAL/KvOpenAL.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Files/Base/Console.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"
#include "Platform/MemoryManager.h"

namespace {

// Holds the audio layer's shared state: one open output device, one current context, and that
// context's listener and buffers. alcOpenDevice creates the device, then a context on it, and
// makes that context current; the listener and buffer calls then load it, give up when it is null,
// and work under its lock. Buffers sit both in a linked list, for teardown, and in a table indexed
// by name, for lookup. Errors go into a value kept per thread, which alGetError reads and clears.
thread_local ALenum t_error = AL_NO_ERROR;
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// context it points to filled in.
std::atomic<ALCcontext*> g_current{nullptr};
ALCdevice_struct* g_openDevice = nullptr;
std::atomic<int64_t> g_tickTime{0};

struct FormatInfo {
  ALenum format;
  int32_t bytes;
  int32_t channels;
  bool bufferData;  // accepted by alBufferData
};
// Bytes are per sample of one channel, so a frame is bytes * channels: 16-bit stereo is 2 * 2 = 4.
constexpr FormatInfo kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1, true},           {AL_FORMAT_MONO16, 2, 1, true},
    {AL_FORMAT_STEREO8, 1, 2, true},         {AL_FORMAT_STEREO16, 2, 2, true},
    {AL_FORMAT_QUAD8, 1, 4, false},          {AL_FORMAT_QUAD16, 2, 4, false},
    {AL_FORMAT_QUAD32, 4, 4, false},         {AL_FORMAT_51CHN8, 1, 6, false},
    {AL_FORMAT_51CHN16, 2, 6, false},        {AL_FORMAT_51CHN32, 4, 6, false},
    {AL_FORMAT_61CHN8, 1, 7, false},         {AL_FORMAT_61CHN16, 2, 7, false},
    {AL_FORMAT_61CHN32, 4, 7, false},        {AL_FORMAT_71CHN8, 1, 8, false},
    {AL_FORMAT_71CHN16, 2, 8, false},        {AL_FORMAT_71CHN32, 4, 8, false},
    {AL_FORMAT_QUAD8_LOKI, 1, 4, false},     {AL_FORMAT_QUAD16_LOKI, 2, 4, false},
    {AL_FORMAT_MONO_FLOAT32, 4, 1, true},    {AL_FORMAT_STEREO_FLOAT32, 4, 2, true},
    {AL_FORMAT_MONO_DOUBLE_EXT, 8, 1, true}, {AL_FORMAT_STEREO_DOUBLE_EXT, 8, 2, true},
};

const FormatInfo* FindFormat(ALenum format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

// Null for a name past the table or of a deleted buffer. The caller holds c->lock, as alGenBuffers
// can move the table while growing it.
ALbuffer* FindBuffer(ALCcontext* c, ALuint name) {
  return name < c->bufferByName.size() ? c->bufferByName[name] : nullptr;
}

void FreeBuffer(ALbuffer* b) {
  // Sample data belongs to the caller unless alBufferOwnData was called; the label is a copy the
  // buffer owns.
  if (b->flags & ALBUFFER_OWNS_DATA) MemoryManager::Free(const_cast<void*>(b->data));
  MemoryManager::Free(b->label);
  delete b;
}

}  // namespace

// A newer error replaces one not yet read.
void AL_SetError(ALenum code) { t_error = code; }
ALCcontext* AL_CurrentContext() { return g_current.load(std::memory_order_acquire); }
ALbuffer* AL_FindBuffer(ALCcontext* context, ALuint name) { return FindBuffer(context, name); }

ALenum alGetError() {
  ALenum e = t_error;
  t_error = AL_NO_ERROR;
  return e;
}

ALint alFormatBytes(ALenum format) {
  const FormatInfo* f = FindFormat(format);
  return f ? f->bytes : 0;
}

ALint alFormatChannels(ALenum format) {
  const FormatInfo* f = FindFormat(format);
  return f ? f->channels : 0;
}

void alSetTickTime(int64_t microseconds) { g_tickTime.store(microseconds, std::memory_order_relaxed); }
int64_t alGetTickTime() { return g_tickTime.load(std::memory_order_relaxed); }

// ---- device and context ----

bool alcOpenDevice(const char* name, const ALint* attributes) {
  if (g_openDevice != nullptr) return false;
  // Both arguments are given or both are null; one alone is refused.
  if ((name == nullptr) != (attributes == nullptr)) return false;
  ALCdevice_struct* device = ALC_CreateOutputDevice();
  if (device == nullptr) return false;
  g_openDevice = device;
  ALCcontext* context = alcCreateContext(device);
  if (context == nullptr) {
    alcCloseDevice(device);
    return false;
  }
  alcMakeContextCurrent(context);
  return true;
}

ALCcontext* alcGetCurrentContext() { return AL_CurrentContext(); }

bool alcMakeContextCurrent(ALCcontext* context) {
  g_current.store(context, std::memory_order_release);
  return true;
}

ALCcontext* alcCreateContext(ALCdevice* device) {
  ALCcontext* c = new ALCcontext();
  c->device = device;
  return c;
}

ALCdevice* alcGetContextsDevice(ALCcontext* context) { return context ? context->device : nullptr; }

// Call it once no other thread uses the context: it takes no lock and frees the buffers whatever
// their useCount.
void alcDestroyContext(ALCcontext* context) {
  if (context == nullptr) return;
  if (AL_CurrentContext() == context) alcMakeContextCurrent(nullptr);
  for (ALsource* s = context->sourcesHead; s;) {
    ALsource* n = s->next;
    delete s;
    s = n;
  }
  for (ALsource* s = context->freeSources; s;) {
    ALsource* n = s->next;
    delete s;
    s = n;
  }
  for (ALbuffer* b = context->buffersHead; b;) {
    ALbuffer* n = b->next;
    FreeBuffer(b);
    b = n;
  }
  delete context;
}

// Closes a device but leaves its context alive: the current one stays current with a null device,
// and its sources and buffers remain until alcDestroyContext.
bool alcCloseDevice(ALCdevice* device) {
  if (device == nullptr) return false;
  device->StopThread();
  device->Stop();
  ALCcontext* c = AL_CurrentContext();
  if (c && c->device == device) {
    std::lock_guard<Mutex> g(c->lock);
    // Cleared under the lock before the delete, so calls that look for c->device afterwards find
    // null and not freed memory.
    c->device = nullptr;
  }
  delete device;
  if (device == g_openDevice) g_openDevice = nullptr;
  return true;
}

const ALchar* alcGetString(ALCdevice* device, ALenum param) {
  if (param == ALC_CAPTURE_DEVICE_SPECIFIER) {
    if (device == nullptr) return ALC_EnumerateCaptureDevices();
    DebugConsoleOutput("KvOpenAl alcGetString currently does not support getting the name of a device\n");
    return nullptr;
  }
  if (param == ALC_DEVICE_SPECIFIER) return device ? "KvOpenAL Device" : nullptr;
  DebugConsoleOutput("KvOpenAl alcGetIntegerv currently does not support parameter %d\n", param);
  return nullptr;
}

void alcGetIntegerv(ALCdevice* device, ALenum param, ALsizei size, ALint* out) {
  if (param != ALC_CAPTURE_SAMPLES) {
    DebugConsoleOutput("KvOpenAl alcGetIntegerv currently does not support parameter %d\n", param);
    return;
  }
  if (out != nullptr && size > 0) *out = device ? device->CaptureAvailable() : 0;
}

// ---- globals and listener ----

void alSetPlayMask(ALuint mask) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  c->playMask = mask;
}

void alDistanceModel(ALenum model) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  if (model == 0 || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_FADED))
    c->distanceModel = model;
  else
    AL_SetError(AL_INVALID_VALUE);
}

void alListener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  float* dst = param == AL_POSITION ? c->listenerPosition : param == AL_VELOCITY ? c->listenerVelocity : nullptr;
  if (!dst) {
    AL_SetError(AL_INVALID_ENUM);
    return;
  }
  dst[0] = x, dst[1] = y, dst[2] = z;
}

void alListenerf(ALenum param, ALfloat value) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  if (param != AL_GAIN) {
    AL_SetError(AL_INVALID_ENUM);
    return;
  }
  // Negated so that NaN is refused along with negative gains.
  if (!(value >= 0)) {
    AL_SetError(AL_INVALID_VALUE);
    return;
  }
  c->listenerGain = value;
}

void alListenerfv(ALenum param, const ALfloat* v) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  if (v == nullptr) {
    AL_SetError(AL_INVALID_VALUE);
    return;
  }
  switch (param) {
    case AL_POSITION:
    // alListener3f and alListenerf lock c->lock again on this thread, so this relies on Mutex
    // being recursive.
    case AL_VELOCITY: alListener3f(param, v[0], v[1], v[2]); break;
    case AL_GAIN: alListenerf(param, v[0]); break;
    case AL_ORIENTATION:
      // Reads six floats, the at vector and then the up vector; position and velocity read three
      // and gain one.
      for (int i = 0; i < 3; ++i) c->listenerAt[i] = v[i], c->listenerUp[i] = v[3 + i];
      break;
    default: AL_SetError(AL_INVALID_ENUM);
  }
}

// ---- buffers ----

void alGenBuffers(ALsizei n, ALuint* names) {
  ALCcontext* c = AL_CurrentContext();
  if (!c || !names) return;
  std::lock_guard<Mutex> g(c->lock);
  for (ALsizei i = 0; i < n; ++i) {
    ALbuffer* b = new ALbuffer();
    // Numbers only count up here and deletion does not give them back, so an old name finds null
    // instead of a newer buffer.
    b->name = c->nextBufferName++;
    if ((size_t)b->name >= c->bufferByName.size()) c->bufferByName.resize((size_t)b->name + 1, nullptr);
    c->bufferByName[(size_t)b->name] = b;
    b->prev = c->buffersTail;
    if (c->buffersTail) c->buffersTail->next = b; else c->buffersHead = b;
    c->buffersTail = b;
    names[i] = (ALuint)b->name;
  }
}

// Unknown names and buffers still in use are passed over without an error, so a caller has to
// release a buffer from its sources first.
void alDeleteBuffers(ALsizei n, const ALuint* names) {
  ALCcontext* c = AL_CurrentContext();
  if (!c || !names) return;
  std::lock_guard<Mutex> g(c->lock);
  for (ALsizei i = 0; i < n; ++i) {
    ALbuffer* b = FindBuffer(c, names[i]);
    if (!b || b->useCount != 0) continue;  // a source may still read it
    if (b->prev) b->prev->next = b->next; else c->buffersHead = b->next;
    if (b->next) b->next->prev = b->prev; else c->buffersTail = b->prev;
    // Cleared so that a name given twice in names is found once and freed once.
    c->bufferByName[(size_t)b->name] = nullptr;
    FreeBuffer(b);
  }
}

ALboolean alIsBuffer(ALuint name) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return AL_FALSE;
  std::lock_guard<Mutex> g(c->lock);
  return FindBuffer(c, name) ? AL_TRUE : AL_FALSE;
}

// Points the buffer at the caller's samples without copying them, so data has to stay valid as
// long as the buffer can be played. The checks come before the first assignment, so a refused call
// leaves the buffer as it was.
void alBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  ALbuffer* b = FindBuffer(c, buffer);
  if (!b || size <= 0 || b->useCount != 0) {
    AL_SetError(AL_INVALID_VALUE);
    return;
  }
  const FormatInfo* f = FindFormat(format);
  if (!f || !f->bufferData) {
    AL_SetError(AL_INVALID_ENUM);
    return;
  }
  int32_t frameBytes = f->bytes * f->channels;
  // Whole frames only: 16-bit stereo has 4-byte frames, so 4000 bytes pass and 4002 do not.
  if (size % frameBytes != 0) {
    AL_SetError(AL_INVALID_VALUE);
    return;
  }
  b->data = data;
  b->size = size;
  b->format = format;
  b->frequency = frequency;
  b->frameBytes = frameBytes;
  // Counted in frames, not bytes: 4000 bytes of 16-bit stereo give 1000, and the loop spans the
  // whole buffer at first.
  b->length = b->loopEnd = (uint32_t)(size / frameBytes);
  b->loopStart = 0;
}

void alGetBufferi(ALuint buffer, ALenum param, ALint* out) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  if (!out) {
    AL_SetError(AL_INVALID_VALUE);
    return;
  }
  ALbuffer* b = FindBuffer(c, buffer);
  if (!b) {
    AL_SetError(AL_INVALID_NAME);
    return;
  }
  switch (param) {
    case AL_FREQUENCY: *out = b->frequency; break;
    case AL_BITS: *out = alFormatBytes(b->format) * 8; break;
    case AL_CHANNELS: *out = alFormatChannels(b->format); break;
    case AL_SIZE: *out = b->size; break;
    default: AL_SetError(AL_INVALID_ENUM);
  }
}

void alBufferName(ALuint buffer, const char* label) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  ALbuffer* b = FindBuffer(c, buffer);
  if (!b) return;
  // The old label goes first, so a null label just clears it. New text is copied, and the caller
  // may drop its string.
  MemoryManager::Free(b->label);
  b->label = nullptr;
  if (label) {
    size_t n = std::strlen(label) + 1;
    b->label = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(b->label, label, n);
  }
}

// From here on FreeBuffer releases the samples with MemoryManager::Free, so they must have come
// from MemoryManager and the caller must not free them. An unknown name is ignored.
void alBufferOwnData(ALuint buffer) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  if (ALbuffer* b = FindBuffer(c, buffer)) b->flags |= ALBUFFER_OWNS_DATA;
}
