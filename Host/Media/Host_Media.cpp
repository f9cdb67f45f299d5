// The media session: its decode thread, the commands the caller posts to it (start, seek,
// pause, close), the presentation clock and the events it reports.
#include "Host/Media/Host_Media.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Host/Media/Host_MediaDecode.h"

namespace {

enum class Phase { Ready, Playing, Paused, Ended, Closed };

int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int32_t kNotSeekable = -2;  // a seek on a session without the capability
constexpr int32_t kSessionClosed = -3;

}  // namespace

struct HostMediaSession {
  HostMediaHooks hooks;
  MediaDecoder decoder;
  bool soundOn = false;
  std::thread thread;

  std::mutex lock;
  std::condition_variable wake;
  // Commands, taken by the decode thread.
  bool startRequested = false, hasTarget = false, pauseRequested = false, closeRequested = false;
  int64_t target = 0;
  // The clock: the sound's played position while soundClock, else base + engine time since
  // anchor while running.
  Phase phase = Phase::Ready;
  bool soundClock = false, running = false;
  int64_t base = 0, anchor = 0;

  // Decode-thread state.
  MediaPicture picture;
  MediaSound sound;
  bool havePicture = false, haveSound = false, picturesEnded = false, soundEnded = false;
  bool showNext = true;  // the first picture after a start at a position shows at once
  int64_t dropBefore = 0, lastPictureEnd = 0;

  int64_t Now() const { return hooks.clock ? hooks.clock() : SteadyMicroseconds(); }
  void Post(int32_t type, int32_t status = 0, uint32_t caps = 0) {
    if (hooks.event) hooks.event(hooks.user, HostMediaEvent{type, status, caps});
  }
  // Under lock.
  int64_t TimeLocked() {
    if (soundClock) {
      const int64_t played = hooks.sound->Played();
      return played >= 0 ? std::max(played, base) : base;
    }
    return base + (running ? (Now() - anchor) * 10 : 0);
  }
  int64_t Time() {
    std::lock_guard<std::mutex> g(lock);
    return TimeLocked();
  }
  void Run();
  bool Step();
  bool BeginAt(int64_t position);
  void HandleCommands(bool* quit);
};

bool HostMediaSession::BeginAt(int64_t position) {
  const int r = decoder.Seek(position);
  if (r < 0) {
    {
      std::lock_guard<std::mutex> g(lock);
      phase = Phase::Ended;
    }
    Post(kMediaError, r);
    return false;
  }
  if (soundOn) hooks.sound->Flush();
  havePicture = haveSound = false;
  picturesEnded = !decoder.HasPictures();
  soundEnded = !soundOn;
  showNext = true;
  dropBefore = position;
  lastPictureEnd = position;
  std::lock_guard<std::mutex> g(lock);
  base = position;
  anchor = Now();
  soundClock = soundOn;
  return true;
}

void HostMediaSession::HandleCommands(bool* quit) {
  bool start, seek, pause;
  int64_t to;
  Phase was;
  {
    std::unique_lock<std::mutex> g(lock);
    if (closeRequested) return void(*quit = true);
    start = startRequested;
    seek = hasTarget;
    pause = pauseRequested;
    to = target;
    was = phase;
    startRequested = hasTarget = pauseRequested = false;
  }
  if (start) {
    // A start after the end without a position plays again from the beginning.
    bool ok = true;
    if (seek || was == Phase::Ended) ok = decoder.seekable && BeginAt(seek ? to : 0);
    if (ok) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (!running) anchor = Now();
        running = true;
        phase = Phase::Playing;
      }
      if (soundOn) hooks.sound->SetRunning(true);
      Post(kMediaStarted);
    }
  }
  if (pause) {
    bool paused = false;
    {
      std::lock_guard<std::mutex> g(lock);
      if (phase == Phase::Playing) {
        base = TimeLocked();
        running = false;
        phase = Phase::Paused;
        paused = true;
      }
    }
    if (paused) {
      if (soundOn) hooks.sound->SetRunning(false);
      Post(kMediaPaused);
    }
  }
}

// One round of decoding while playing; false when nothing moved (the thread may wait).
bool HostMediaSession::Step() {
  bool progress = false;
  while (!picturesEnded && !havePicture) {
    const int r = decoder.NextPicture(&picture);
    if (r < 0) Post(kMediaError, r);
    if (r <= 0) {
      picturesEnded = true;
      break;
    }
    progress = true;
    // Pictures wholly before a seek's target are decoded but not shown.
    if (picture.start + picture.length > dropBefore || picture.start >= dropBefore) havePicture = true;
  }
  if (havePicture && (showNext || Time() >= picture.start)) {
    if (hooks.picture) hooks.picture(hooks.user, picture.bgra.data(), picture.width, picture.height);
    lastPictureEnd = picture.start + picture.length;
    havePicture = showNext = false;
    progress = true;
  }
  // A few blocks of sound per round, so a fast consumer cannot hold the pictures back.
  for (int blocks = 0; blocks < 4 && soundOn && !soundEnded; ++blocks) {
    if (!haveSound) {
      const int r = decoder.NextSound(&sound);
      if (r < 0) Post(kMediaError, r);
      if (r <= 0) {
        soundEnded = true;
        break;
      }
      // Sound before a seek's target is cut off.
      const int64_t skip = sound.start < dropBefore ? (dropBefore - sound.start) * decoder.rate / 10000000 : 0;
      if (skip >= sound.frames) {
        progress = true;
        continue;
      }
      if (skip > 0) {
        sound.samples.erase(sound.samples.begin(), sound.samples.begin() + skip * decoder.channels);
        sound.frames -= int32_t(skip);
        sound.start = dropBefore;
      }
      haveSound = true;
    }
    if (!hooks.sound->Queue(sound.samples.data(), sound.frames, sound.start)) break;
    haveSound = false;
    progress = true;
  }
  const bool soundDone = !soundOn || (soundEnded && !haveSound && hooks.sound->Drained());
  if (soundOn && soundDone) {
    // The sound has run out before the pictures: the engine clock carries on from it.
    std::lock_guard<std::mutex> g(lock);
    if (soundClock) {
      base = TimeLocked();
      anchor = Now();
      soundClock = false;
    }
  }
  // A millisecond's grace: the sound's end, counted in whole samples, may fall just short.
  if (picturesEnded && !havePicture && soundDone && Time() + 10000 >= lastPictureEnd) {
    {
      std::lock_guard<std::mutex> g(lock);
      phase = Phase::Ended;
      base = TimeLocked();
      running = false;
    }
    Post(kMediaEndOfPresentation);
    return true;
  }
  return progress;
}

void HostMediaSession::Run() {
  Post(kMediaCapabilitiesChanged, 0, kMediaCapStart | kMediaCapPause | (decoder.seekable ? kMediaCapSeek : 0u));
  bool quit = false;
  for (;;) {
    HandleCommands(&quit);
    if (quit) break;
    Phase now;
    {
      std::lock_guard<std::mutex> g(lock);
      now = phase;
    }
    const bool progress = now == Phase::Playing && Step();
    if (progress) continue;
    std::unique_lock<std::mutex> g(lock);
    const auto pending = [this] { return startRequested || pauseRequested || closeRequested; };
    // While playing, the clock moves on its own: look again shortly.
    if (phase == Phase::Playing)
      wake.wait_for(g, std::chrono::milliseconds(2), pending);
    else
      wake.wait(g, pending);
  }
  if (soundOn) {
    hooks.sound->SetRunning(false);
    hooks.sound->Flush();
  }
  {
    std::lock_guard<std::mutex> g(lock);
    phase = Phase::Closed;
    running = false;
  }
  Post(kMediaClosed);
}

HostMediaSession* HostMedia_Open(const char* path, const HostMediaHooks& hooks, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!path || !*path) return *error = "no file name", nullptr;
  auto s = std::make_unique<HostMediaSession>();
  s->hooks = hooks;
  if (!s->decoder.Open(path, hooks.sound != nullptr, error)) return nullptr;
  s->soundOn = s->decoder.HasSound() && hooks.sound->Begin(s->decoder.rate, s->decoder.channels);
  if (!s->decoder.HasPictures() && !s->soundOn) return *error = "no picture stream, and sound is off", nullptr;
  s->soundClock = s->soundOn;
  s->soundEnded = !s->soundOn;
  s->picturesEnded = !s->decoder.HasPictures();
  HostMediaSession* raw = s.release();
  raw->thread = std::thread([raw] { raw->Run(); });
  return raw;
}

int64_t HostMedia_Duration(const HostMediaSession* s) { return s ? s->decoder.duration : 0; }
bool HostMedia_CanSeek(const HostMediaSession* s) { return s && s->decoder.seekable; }
void HostMedia_PictureSize(const HostMediaSession* s, int32_t* width, int32_t* height) {
  *width = s ? s->decoder.width : 0;
  *height = s ? s->decoder.height : 0;
}
bool HostMedia_HasSound(const HostMediaSession* s) { return s && s->soundOn; }

int32_t HostMedia_Start(HostMediaSession* s, const int64_t* position) {
  if (!s) return kSessionClosed;
  if (position && !s->decoder.seekable) return kNotSeekable;
  std::lock_guard<std::mutex> g(s->lock);
  if (s->closeRequested) return kSessionClosed;
  s->startRequested = true;
  s->hasTarget = position != nullptr;
  s->target = position ? std::max<int64_t>(*position, 0) : 0;
  s->wake.notify_all();
  return 0;
}

void HostMedia_Pause(HostMediaSession* s) {
  if (!s) return;
  std::lock_guard<std::mutex> g(s->lock);
  s->pauseRequested = true;
  s->wake.notify_all();
}

void HostMedia_Close(HostMediaSession* s) {
  if (!s) return;
  std::lock_guard<std::mutex> g(s->lock);
  s->closeRequested = true;
  s->wake.notify_all();
}

int64_t HostMedia_Time(HostMediaSession* s) { return s ? s->Time() : 0; }

void HostMedia_Free(HostMediaSession* s) {
  if (!s) return;
  HostMedia_Close(s);
  if (s->thread.joinable()) s->thread.join();
  delete s;
}
