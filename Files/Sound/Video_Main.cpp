// The video player: open, close, pause, resume, seek, volume, loop and the queries over
// the host's media session; the frame grabber under "VIDEOMutex"; the per-frame tick that
// handles the session's queued events and shuts a closed session down.
#include "Files/Sound/Video_Main.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Sound/Video_Sound.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Media/Host_Media.h"
#include "Platform/Mutex.h"

namespace {

// Guards the grabber pointer and its pixels between the session's thread, which fills them in
// Take, and the main thread, which copies or frees them. The static is built on first call.
Mutex& VideoMutex() {
  static Mutex m("VIDEOMutex");
  return m;
}

// The converted picture the decode thread hands over; read by Video_ReadFrame.
struct FrameGrabber {
  std::vector<uint8_t> frame;  // width x height x 4 bytes once filled
  void Take(const uint8_t* bgra, int32_t width, int32_t height) {
    std::lock_guard<Mutex> g(VideoMutex());
    const size_t size = size_t(width) * size_t(height) * 4;
    // The buffer is resized only when the picture size changes, so frames of one size reuse the
    // same storage.
    if (frame.size() != size) frame.assign(size, 0);
    std::memcpy(frame.data(), bgra, size);
  }
};

void PostVideoEvent(const char* type) {
  const DsMapPair pairs[] = {{"type", 0, type}};
  AsyncEvent_QueueMap(DsMap_CreateFromPairs(1, pairs), kAsyncEventVideo);
}

// Copied into the hooks by Open, so a change reaches the next file opened and not the one playing.
int64_t (*s_clock)() = nullptr;
void (*s_stateObserver)(int) = nullptr;

// A file normally takes the player through 1, 2, 6, 7, 8 and 9, with 5 and 4 while paused or
// stopped. The session's thread only queues events and hands over pictures; the states change on
// the main thread.
class VideoPlayer {
 public:
  int32_t state = 0;
  int64_t duration = 0;  // 100-ns units
  bool looping = false;
  // The -1 differs from the requested 1, so the first ApplyVolume that finds a sound output sets
  // its gain.
  double appliedVolume = -1, requestedVolume = 1;
  int32_t frameHeight = 720, frameWidth = 1280;
  uint32_t capabilities = 0;
  int32_t lastStatus = 0;
  HostMediaSession* session = nullptr;
  std::unique_ptr<FrameGrabber> grabber;
  std::unique_ptr<VideoSoundOut> sound;
  bool rendererReady = false;
  bool sizeKnown = false;  // the sound's volume service appears once the session has started

  ~VideoPlayer() { Release(); }

  void SetState(int32_t to) {
    state = to;
    if (s_stateObserver) s_stateObserver(to);
  }

  // Builds the grabber and sound before the session, because the hooks lead the session's thread
  // to both. On failure the sound is dropped and false returned; the grabber goes when the caller
  // deletes the player.
  bool Open(const char* path) {
    if (!grabber) grabber = std::make_unique<FrameGrabber>();
    sound = std::make_unique<VideoSoundOut>();
    HostMediaHooks hooks;
    hooks.user = this;
    hooks.event = OnEvent;
    hooks.picture = OnPicture;
    hooks.sound = sound.get();
    hooks.clock = s_clock;
    // Reset before the session's thread starts reporting.
    capabilities = 0;
    sizeKnown = false;
    rendererReady = false;
    {
      // Events that the previous session queued after its last tick would otherwise be taken for
      // the new one's; an old kMediaClosed would shut the new file down.
      std::lock_guard<std::mutex> g(eventLock);
      events.clear();
    }
    std::string error;
    session = HostMedia_Open(path, hooks, &error);
    if (!session) {
      DebugConsoleOutput("Error opening video \"%s\": %s\n", path, error.c_str());
      sound.reset();
      return false;
    }
    if (!HostMedia_HasSound(session)) sound.reset();
    duration = HostMedia_Duration(session);
    HostMedia_Start(session, nullptr);
    // The started event waits in the queue until a tick, so setting 1 after the start cannot
    // overwrite a 2.
    SetState(1);
    return true;
  }

  // Null until the started event has been handled, and for a file without sound. Callers must
  // expect null.
  VideoSoundOut* VolumeService() const { return session && rendererReady ? sound.get() : nullptr; }

  // Without a sound output the request stays pending and the next tick tries again. A volume of
  // 0.3 set while preparing leaves applied at -1, and the tick that handles the started event then
  // applies 0.3.
  void ApplyVolume() {
    if (requestedVolume == appliedVolume) return;
    if (VideoSoundOut* s = VolumeService()) {
      appliedVolume = requestedVolume;
      s->SetGain(float(requestedVolume));
    }
  }

  // One session event, on the main thread.
  void Invoke(const HostMediaEvent& e) {
    lastStatus = e.status;
    if (e.status < 0) {
      // A failed event ends playback like an error; the close still completes.
      SetState(6);
      return;
    }
    // Once a close is asked for, late started, paused or stopped events must not move the state
    // back: a 2 written over a 6 would lose the close, since Tick looks for 6 after the events.
    const bool closing = state == 6 || state == 7;
    switch (e.type) {
      case kMediaStarted:
        rendererReady = true;
        if (closing) break;
        SetState(2);
        PostVideoEvent("video_start");
        break;
      case kMediaPaused:
        if (!closing) SetState(5);
        break;
      case kMediaStopped:
        if (!closing) SetState(4);
        break;
      case kMediaClosed: SetState(8); break;
      case kMediaCapabilitiesChanged: capabilities = e.capabilities; break;
      case kMediaEndOfPresentation:
        if (closing) break;
        // Looping restarts the same session at time 0 and leaves the state alone; a restart that
        // fails closes the video instead.
        if (looping) {
          const int64_t zero = 0;
          if (HostMedia_Start(session, &zero) != 0) SetState(6);
        } else {
          SetState(6);
        }
        break;
      case kMediaError: SetState(6); break;
      default: break;
    }
  }

  void Tick() {
    std::vector<HostMediaEvent> taken;
    {
      // The swap keeps the lock short: the events are handled without it, and what the session
      // queues meanwhile waits for the next tick.
      std::lock_guard<std::mutex> g(eventLock);
      taken.swap(events);
    }
    if (!taken.empty() && session && !sizeKnown) {
      // The picture size is the stream's once the session has reported in.
      int32_t w = 0, h = 0;
      HostMedia_PictureSize(session, &w, &h);
      // A size of zero keeps the earlier values, which are 1280 x 720 on a new player or the
      // previous file's on a reused one.
      if (w > 0 && h > 0) frameWidth = w, frameHeight = h;
      sizeKnown = true;
    }
    for (const HostMediaEvent& e : taken) Invoke(e);
    ApplyVolume();
    // Checked after the events, so an end or error in this batch starts the close in the same
    // tick. State 7 then waits for kMediaClosed.
    if (state == 6 && session) {
      SetState(7);
      HostMedia_Close(session);
    }
    if (state == 8) {
      SetState(9);
      Release();
      PostVideoEvent("video_end");
    }
  }

  // The session (its thread joined first), the sound and the frame.
  void Release() {
    // Freed before the sound and grabber, which its thread uses, and before VideoMutex is taken:
    // that thread locks the mutex in Take, so joining it with the mutex held could deadlock.
    HostMedia_Free(session);
    session = nullptr;
    sound.reset();
    std::lock_guard<Mutex> g(VideoMutex());
    grabber.reset();
  }

  int64_t Position() { return session ? HostMedia_Time(session) : 0; }

  std::mutex eventLock;
  std::vector<HostMediaEvent> events;

 private:
  // Runs on the session's thread and touches nothing but the queue.
  static void OnEvent(void* user, const HostMediaEvent& e) {
    auto* p = static_cast<VideoPlayer*>(user);
    std::lock_guard<std::mutex> g(p->eventLock);
    p->events.push_back(e);
  }
  static void OnPicture(void* user, const uint8_t* bgra, int32_t width, int32_t height) {
    // The grabber lives until the session's thread has been joined.
    static_cast<VideoPlayer*>(user)->grabber->Take(bgra, width, height);
  }
};

// Made by the first Video_Open and kept in state 9 after a file ends, for reuse. A failed open or
// Video_Shutdown deletes it.
VideoPlayer* s_player = nullptr;

}  // namespace

void Video_Open(const char* path) {
  if (!s_player) {
    s_player = new VideoPlayer();
  } else if (s_player->state != 9) {
    DebugConsoleOutput("Please close video player before attempting to play a new one\n");
    return;
  }
  // A new file starts at volume 1 whatever the last one used. The loop flag is not reset and
  // carries over.
  s_player->appliedVolume = -1;
  s_player->requestedVolume = 1;
  if (!s_player->Open(path ? path : "")) {
    DebugConsoleOutput("Video player being freed\n");
    delete s_player;
    s_player = nullptr;
  }
}

// Only marks the player; the next Video_Tick closes the session.
void Video_Close() {
  if (s_player && s_player->session) s_player->SetState(6);
}

// The reported status changes when a tick handles the paused event, not on return from here.
void Video_Pause() {
  if (s_player && s_player->session) HostMedia_Pause(s_player->session);
}

void Video_Resume() {
  if (s_player && s_player->session) HostMedia_Start(s_player->session, nullptr);
}

void Video_SeekTo(double milliseconds) {
  if (!s_player || !s_player->session) return;
  if (!(s_player->capabilities & kMediaCapSeek)) {
    DebugConsoleOutput("Error seeking video (No capability)\n");
    return;
  }
  // Milliseconds to 100-ns units: 1500 becomes 15,000,000.
  const int64_t at = int64_t(milliseconds * 10000);
  const int32_t r = HostMedia_Start(s_player->session, &at);
  if (r != 0) DebugConsoleOutput("Error seeking video 0x%x\n", uint32_t(r));
}

void Video_SetVolume(double volume) {
  if (!s_player || volume == s_player->appliedVolume) return;
  s_player->requestedVolume = volume;
  s_player->ApplyVolume();
}

// Reports the gain in effect, not the one requested, so it gives 1.0 until the sound output is
// available.
double Video_GetVolume() {
  VideoSoundOut* s = s_player ? s_player->VolumeService() : nullptr;
  return s ? s->Gain() : 1.0;
}

void Video_EnableLoop(double on) {
  if (s_player) s_player->looping = on > 0.5;
}
int Video_IsLooping() { return s_player && s_player->looping ? 1 : 0; }

// Whole milliseconds, the rest cut off: 15,009,999 units give 1500. The duration stays readable
// after the session is gone, while the position drops to 0.
double Video_GetDuration() { return s_player ? double(s_player->duration / 10000) : 0; }
double Video_GetPosition() { return s_player ? double(s_player->Position() / 10000) : 0; }

int Video_GetStatus() {
  if (!s_player) return 0;
  switch (s_player->state) {
    case 1: return 1;
    case 2: return 2;
    case 5: return 3;
    default: return 0;
  }
}

int Video_GetFrameWidth() { return s_player ? s_player->frameWidth : 0; }
int Video_GetFrameHeight() { return s_player ? s_player->frameHeight : 0; }
int Video_GetDrawStatus() { return !s_player || s_player->state == 9 ? -1 : 0; }

// True means that a grabber exists, not that a picture has arrived: before the first one dst is
// left untouched. The copy is flat and unscaled, so the width must match the stream's. A 640 x 360
// request on a 1280 x 720 frame copies 921,600 bytes, its top 180 rows.
bool Video_ReadFrame(uint8_t* dst, int width, int height) {
  if (!s_player || !dst || width <= 0 || height <= 0) return false;
  std::lock_guard<Mutex> g(VideoMutex());
  if (!s_player->grabber) return false;
  const std::vector<uint8_t>& f = s_player->grabber->frame;
  if (!f.empty()) std::memcpy(dst, f.data(), std::min(size_t(width) * size_t(height) * 4, f.size()));
  return true;
}

void Video_Tick() {
  if (s_player) s_player->Tick();
}

// The destructor releases the session directly, so no "video_end" event is posted.
void Video_Shutdown() {
  delete s_player;
  s_player = nullptr;
}

int Video_GetState() { return s_player ? s_player->state : -1; }
int32_t Video_SoundWaiting() { return s_player && s_player->sound ? s_player->sound->Waiting() : 0; }
void Video_SetClock(int64_t (*clock)()) { s_clock = clock; }
void Video_SetStateObserver(void (*observer)(int state)) { s_stateObserver = observer; }
