// The audio layer's source calls: creation and reuse, properties, play state and queues.
#include <cmath>
#include <mutex>

#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"

namespace {

// Names count up from 1, so slot 0 stays null and name 0 is never a live source. A deleted
// source's slot is null too, which makes its name unknown until alGenSources hands the record out
// again.
ALsource* FindSource(ALCcontext* c, ALuint name) {
  return name < c->sourceByName.size() ? c->sourceByName[name] : nullptr;
}

// Grows the table on demand; new slots start as null. Because deleted records are reused with
// their names, the table's size follows the peak number of sources, not the number of alGenSources
// calls.
void NameSource(ALCcontext* c, ALsource* s, bool live) {
  const size_t name = (size_t)s->name;
  if (name >= c->sourceByName.size()) c->sourceByName.resize(name + 1, nullptr);
  c->sourceByName[name] = live ? s : nullptr;
}

void LinkTail(ALCcontext* c, ALsource* s) {
  // A reused source keeps the state it was deleted in.
  if (s->state == AL_PLAYING) ++c->playingSources;
  s->next = nullptr;
  s->prev = c->sourcesTail;
  if (c->sourcesTail) c->sourcesTail->next = s; else c->sourcesHead = s;
  c->sourcesTail = s;
}

// Must run while s->state still holds the state that was counted, or playingSources drifts. It
// clears both links, so the caller may reuse next for the free list only afterwards.
void Unlink(ALCcontext* c, ALsource* s) {
  if (s->state == AL_PLAYING) --c->playingSources;
  if (s->prev) s->prev->next = s->next; else c->sourcesHead = s->next;
  if (s->next) s->next->prev = s->prev; else c->sourcesTail = s->prev;
  s->prev = s->next = nullptr;
}

bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }  // NaN fails

// Runs body with the current context locked and the named source, or does nothing.
template <class F> void WithSource(ALuint name, F&& body) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  if (ALsource* s = FindSource(c, name)) body(c, s);
}

}  // namespace

// A buffer that is both current and queued on a source counts twice, once for each hold. Queuing
// one on an empty source takes useCount from 0 to 2, and unqueuing it gives both back.
void AL_SetCurrentBuffer(ALsource* source, ALbuffer* buffer) {
  if (source->currentBuffer == buffer) return;
  if (source->currentBuffer) --source->currentBuffer->useCount;
  if (buffer) ++buffer->useCount;
  source->currentBuffer = buffer;
}

void AL_SetSourceState(ALCcontext* context, ALsource* source, int32_t state) {
  // The comparisons yield 0 or 1, so stopped to playing adds 1, playing to paused subtracts 1 and
  // playing to playing adds 0. The old state has to be read before the next line overwrites it.
  context->playingSources += (state == AL_PLAYING) - (source->state == AL_PLAYING);
  source->state = state;
}

void alGenSources(ALsizei n, ALuint* names) {
  ALCcontext* c = AL_CurrentContext();
  if (!c || !names) return;
  std::lock_guard<Mutex> g(c->lock);
  for (ALsizei i = 0; i < n; ++i) {
    ALsource* s = c->freeSources;
    if (s) {
      // The free list runs through next, which LinkTail clears, so the head has to move on before
      // the source is linked.
      c->freeSources = s->next;  // last deleted first, as it was
    } else {
      s = new ALsource();
      // The name belongs to the record for good. After a delete and a reuse the same number refers
      // to the new owner's source, so callers must drop names they have deleted.
      s->name = c->nextSourceName++;
    }
    LinkTail(c, s);
    NameSource(c, s, true);
    names[i] = (ALuint)s->name;
  }
}

void alDeleteSources(ALsizei n, const ALuint* names) {
  ALCcontext* c = AL_CurrentContext();
  if (!c || !names) return;
  std::lock_guard<Mutex> g(c->lock);
  for (ALsizei i = 0; i < n; ++i) {
    ALsource* s = FindSource(c, names[i]);
    // Covers unknown names and a name given twice in one call: the first pass clears its slot, so
    // the second finds null and the source can't enter the free list twice.
    if (!s) continue;
    Unlink(c, s);
    NameSource(c, s, false);
    s->next = c->freeSources;
    c->freeSources = s;
  }
}

// Most cases only pick a field and an upper bound, then share the range check at the end. Cases
// that clamp, convert or store nothing return from inside the switch.
void alSourcef(ALuint source, ALenum param, ALfloat v) {
  WithSource(source, [&](ALCcontext*, ALsource* s) {
    float* field = nullptr;
    float lo = 0, hi = INFINITY;
    switch (param) {
      case AL_CONE_INNER_ANGLE: field = &s->coneInnerAngle, hi = 360; break;
      case AL_CONE_OUTER_ANGLE: field = &s->coneOuterAngle, hi = 360; break;
      case AL_PITCH:
        // Written as a negated test so that NaN is refused along with negative values. Pitches
        // from 0 up to 0.001 are raised to 0.001, so the stored pitch is never zero.
        if (!(v >= 0)) return AL_SetError(AL_INVALID_VALUE);
        s->pitch = v < 0.001f ? 0.001f : v;
        return;
      case AL_GAIN: field = &s->gain; break;
      case AL_MIN_GAIN: field = &s->minGain, hi = 1; break;
      case AL_MAX_GAIN: field = &s->maxGain, hi = 1; break;
      case AL_CONE_OUTER_GAIN: field = &s->coneOuterGain, hi = 1; break;
      case AL_REFERENCE_DISTANCE: field = &s->referenceDistance; break;
      case AL_ROLLOFF_FACTOR: field = &s->rolloffFactor; break;
      case AL_MAX_DISTANCE: field = &s->maxDistance; break;
      case AL_DOPPLER_FACTOR: field = &s->dopplerFactor, hi = 1; break;
      case AL_SEC_OFFSET:
      case AL_SAMPLE_OFFSET: {
        if (!(v >= 0)) return AL_SetError(AL_INVALID_VALUE);
        const ALbuffer* b = s->currentBuffer;
        if (!b) return;
        double frames = param == AL_SEC_OFFSET ? (double)v * b->frequency : (double)v;
        // The comparison is made in double before the cast, so a huge offset ends at the buffer's
        // length instead of overflowing. At 44100 Hz, 0.5 seconds becomes frame 22050.
        s->bufferPosition = frames >= b->length ? b->length : (uint32_t)frames;
        return;
      }
      case AL_BYTE_OFFSET:
        if (!(v >= 0)) AL_SetError(AL_INVALID_VALUE);
        return;
      default: return AL_SetError(AL_INVALID_ENUM);
    }
    if (!InRange(v, lo, hi)) return AL_SetError(AL_INVALID_VALUE);
    *field = v;
  });
}

void alSource3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z) {
  WithSource(source, [&](ALCcontext*, ALsource* s) {
    float* dst = param == AL_POSITION ? s->position
                 : param == AL_DIRECTION ? s->direction
                 : param == AL_VELOCITY ? s->velocity : nullptr;
    if (!dst) return AL_SetError(AL_INVALID_ENUM);
    dst[0] = x, dst[1] = y, dst[2] = z;
  });
}

void alSourcei(ALuint source, ALenum param, ALint value) {
  WithSource(source, [&](ALCcontext* c, ALsource* s) {
    switch (param) {
      case AL_SOURCE_RELATIVE:
      case AL_LOOPING:
        if (value != 0 && value != 1) return AL_SetError(AL_INVALID_VALUE);
        (param == AL_LOOPING ? s->looping : s->relative) = (uint8_t)value;
        return;
      case AL_BUFFER: {
        // The buffer can't be swapped under a playing or paused source; stop it first.
        if (s->state != AL_STOPPED && s->state != AL_INITIAL) return AL_SetError(AL_INVALID_VALUE);
        ALbuffer* b = value ? AL_FindBuffer(c, (ALuint)value) : nullptr;
        AL_SetCurrentBuffer(s, b);
        if (b) {
          // Rewinds even when b was already the current buffer, a case in which
          // AL_SetCurrentBuffer itself changes nothing.
          s->bufferPosition = 0;
        } else {
          // Unqueue finished buffers before detaching: with this count at 0,
          // alSourceUnqueueBuffers refuses to hand any back.
          s->buffersProcessed = 0;
          if (value == 0) s->bufferPosition = 0;
        }
        return;
      }
      case AL_DISTANCE_MODEL: s->distanceModel = value; return;
      case AL_UNSPATIALISED: s->unspatialised = value != 0; return;
      default: AL_SetError(AL_INVALID_ENUM);
    }
  });
}

// The loop points are stored in the buffer, so they apply to every source that plays it. Each call
// clamps against the other point, so order matters: to move a loop from frames 0-100 to 200-300,
// set the end first, because a start of 200 would be cut to 99.
void alSourced(ALuint source, ALenum param, ALdouble seconds) {
  WithSource(source, [&](ALCcontext*, ALsource* s) {
    if (param != AL_LOOP_START_SEC && param != AL_LOOP_END_SEC) return AL_SetError(AL_INVALID_ENUM);
    ALbuffer* b = s->currentBuffer;
    if (!b) return;
    double f = std::trunc(seconds * b->frequency);
    // Negative and NaN times become frame 0, and values too large for 32 bits saturate before the
    // cast.
    uint32_t frames = f <= 0 || std::isnan(f) ? 0 : f >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)f;
    if (param == AL_LOOP_START_SEC) {
      // A loopEnd of 0 stands for the buffer's end. The start is kept at least one frame before
      // the end: with a length of 1000 and no loopEnd, a requested start of 1000 becomes 999.
      uint32_t end = b->loopEnd ? b->loopEnd : b->length;
      uint32_t last = end >= 2 ? end - 1 : 0;
      b->loopStart = frames < last ? frames : last;
    } else if (frames == 0) {
      // An end of 0 selects the whole buffer, so it skips the clamp against loopStart below.
      b->loopEnd = b->length;
    } else {
      // Keeps the loop at least one frame long: with loopStart at 500, a requested end of 200
      // becomes 501.
      if (frames < b->loopStart + 1) frames = b->loopStart + 1;
      b->loopEnd = frames > b->length ? b->length : frames;
    }
  });
}

namespace {

// The float-valued source properties; false for another param.
bool ReadFloat(const ALsource* s, ALenum param, float* out) {
  // Offsets read as 0 unless the source is playing or paused, whatever bufferPosition still holds.
  bool live = s->state == AL_PLAYING || s->state == AL_PAUSED;
  switch (param) {
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return true;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return true;
    case AL_PITCH: *out = s->pitch; return true;
    // Reads appliedGain, not the gain field that alSourcef writes, so the result can differ from
    // the value last set.
    case AL_GAIN: *out = s->appliedGain; return true;
    case AL_MIN_GAIN: *out = s->minGain; return true;
    case AL_MAX_GAIN: *out = s->maxGain; return true;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return true;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return true;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return true;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return true;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return true;
    case AL_SEC_OFFSET:
      *out = live && s->currentBuffer && s->currentBuffer->frequency > 0
                 ? (float)s->bufferPosition / (float)s->currentBuffer->frequency : 0.0f;
      return true;
    case AL_SAMPLE_OFFSET: *out = live ? (float)s->bufferPosition : 0.0f; return true;
    case AL_BYTE_OFFSET: *out = 0; return true;
    default: return false;
  }
}

// Shared frame of the single-source getters: a null out or an unknown name sets an error and
// leaves the output alone. Without a context it returns with no error.
template <class T, class F> void GetSource(ALuint name, T* out, F&& body) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  if (!out) return AL_SetError(AL_INVALID_VALUE);
  ALsource* s = FindSource(c, name);
  if (!s) return AL_SetError(AL_INVALID_NAME);
  body(s);
}

}  // namespace

void alGetSourcef(ALuint source, ALenum param, ALfloat* out) {
  GetSource(source, out, [&](ALsource* s) {
    if (!ReadFloat(s, param, out)) AL_SetError(AL_INVALID_ENUM);
  });
}

void alGetSourcei(ALuint source, ALenum param, ALint* out) {
  GetSource(source, out, [&](ALsource* s) {
    float f;
    // Float properties are tried first and truncated toward zero, so a pitch of 1.9 reads as 1.
    // Values beyond the integer range saturate: the default maxDistance, FLT_MAX, reads as
    // INT32_MAX. NaN gives 0.
    if (ReadFloat(s, param, &f)) {
      *out = std::isfinite(f) ? (f >= 2147483647.0f ? INT32_MAX : (ALint)f) : (f > 0 ? INT32_MAX : 0);
      return;
    }
    switch (param) {
      case AL_SOURCE_RELATIVE: *out = s->relative; break;
      case AL_LOOPING: *out = s->looping; break;
      case AL_BUFFER: *out = s->currentBuffer ? s->currentBuffer->name : 0; break;
      case AL_SOURCE_STATE: *out = s->state; break;
      case AL_BUFFERS_QUEUED: *out = s->buffersQueued; break;
      case AL_BUFFERS_PROCESSED: *out = s->buffersProcessed; break;
      case AL_SOURCE_TYPE: *out = s->sourceType; break;
      case AL_DISTANCE_MODEL: *out = s->distanceModel; break;
      default: AL_SetError(AL_INVALID_ENUM);
    }
  });
}

void alGetSourcesStateProcessed(ALsizei n, const ALuint* sources, ALint* states, ALint* processed) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);
  if (!sources || !states || !processed) return AL_SetError(AL_INVALID_VALUE);
  for (ALsizei i = 0; i < n; ++i) {
    const ALsource* s = FindSource(c, sources[i]);
    if (!s) {
      AL_SetError(AL_INVALID_NAME);
      // One dead name doesn't stop the pass; the remaining sources are still reported.
      continue;
    }
    states[i] = s->state;
    processed[i] = s->buffersProcessed;
  }
}

// Copies the context's mask at this moment, so a later alSetPlayMask doesn't affect this source.
// Playing a source that already plays stamps it afresh but leaves the playing count unchanged.
void alSourcePlay(ALuint source) {
  WithSource(source, [&](ALCcontext* c, ALsource* s) {
    AL_SetSourceState(c, s, AL_PLAYING);
    s->playMask = c->playMask;
    s->startTime = alGetTickTime();
    s->justStarted = 1;
    s->framesAfterStart = 0;
  });
}

// Apart from the mask this repeats alSourcePlay, so a change to the start fields belongs in both.
// The context's own mask is neither read nor changed.
void alSourcePlayMasked(ALuint source, ALuint mask) {
  WithSource(source, [&](ALCcontext* c, ALsource* s) {
    AL_SetSourceState(c, s, AL_PLAYING);
    s->playMask = mask;
    s->startTime = alGetTickTime();
    s->justStarted = 1;
    s->framesAfterStart = 0;
  });
}

void alSourcePause(ALuint source) {
  WithSource(source, [&](ALCcontext* c, ALsource* s) { AL_SetSourceState(c, s, AL_PAUSED); });
}

void alSourceStop(ALuint source) {
  WithSource(source, [&](ALCcontext* c, ALsource* s) {
    // Marks the whole queue as processed, so a streamer can take every buffer back after a stop:
    // with 4 queued and 1 processed, the count becomes 4.
    s->buffersProcessed = s->buffersQueued;
    AL_SetSourceState(c, s, AL_STOPPED);
  });
}

// Zero, unknown and already queued names are skipped without an error, so fewer than n buffers may
// be added. A name repeated in the list is queued once, since its first pass sets queuedOn.
void alSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* names) {
  if (!names) return;
  WithSource(source, [&](ALCcontext* c, ALsource* s) {
    for (ALsizei i = 0; i < n; ++i) {
      ALbuffer* b = names[i] ? AL_FindBuffer(c, names[i]) : nullptr;
      // A buffer sits in at most one queue.
      if (!b || b->queuedOn) continue;
      b->queuedOn = s;
      b->queuePrev = s->queueTail;
      b->queueNext = nullptr;
      if (s->queueTail) s->queueTail->queueNext = b; else s->queueHead = b;
      s->queueTail = b;
      ++b->useCount;
      ++s->buffersQueued;
    }
    // Only a source without a current buffer takes the queue's head, so appending to a running
    // stream doesn't disturb what it plays.
    if (!s->currentBuffer && s->queueHead) AL_SetCurrentBuffer(s, s->queueHead);
  });
}

void alSourceQueueBufferData(ALuint source, ALuint buffer, ALenum format, const ALvoid* data, ALsizei size,
                             ALsizei frequency) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return;
  std::lock_guard<Mutex> g(c->lock);  // recursive: the mixer sees both or neither
  // The data has to be attached first: queuing raises useCount, and alBufferData refuses a buffer
  // in use.
  alBufferData(buffer, format, data, size, frequency);
  alSourceQueueBuffers(source, 1, &buffer);
}

void alSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* names) {
  if (!names) return;
  WithSource(source, [&](ALCcontext*, ALsource* s) {
    // All or nothing: asking for 4 when 3 are processed removes none and leaves names untouched.
    if (s->buffersProcessed < n) return AL_SetError(AL_INVALID_VALUE);
    for (ALsizei i = 0; i < n && s->queueHead; ++i) {
      ALbuffer* b = s->queueHead;
      s->queueHead = b->queueNext;
      if (s->queueHead) s->queueHead->queuePrev = nullptr; else s->queueTail = nullptr;
      b->queueNext = b->queuePrev = nullptr;
      b->queuedOn = nullptr;
      --b->useCount;
      names[i] = (ALuint)b->name;
      --s->buffersQueued;
      --s->buffersProcessed;
      // Drops the second hold if the buffer was also current; otherwise useCount would stay above
      // 0 and alDeleteBuffers would refuse it.
      if (s->currentBuffer == b) AL_SetCurrentBuffer(s, nullptr);
    }
  });
}

// Lasts until the next alSourcePlay or alSourcePlayMasked, which overwrites the mask.
void alSourcePlayMask(ALuint source, ALuint mask) {
  WithSource(source, [&](ALCcontext*, ALsource* s) { s->playMask = mask; });
}

// The source keeps the bare pointer, so AL_ForgetBus has to run before the bus is destroyed.
void alSourceBus(ALuint source, AudioBus* bus) {
  WithSource(source, [&](ALCcontext*, ALsource* s) { s->bus = bus; });
}

void AL_ForgetBus(AudioBus* bus) {
  ALCcontext* c = AL_CurrentContext();
  if (!c || !bus) return;
  std::lock_guard<Mutex> g(c->lock);
  for (ALsource* s = c->sourcesHead; s; s = s->next)
    if (s->bus == bus) s->bus = nullptr;
  // Deleted sources keep their bus and are handed out again with it, so the free list must be
  // cleared as well or a reused source would carry a dangling pointer.
  for (ALsource* s = c->freeSources; s; s = s->next)
    if (s->bus == bus) s->bus = nullptr;
}
