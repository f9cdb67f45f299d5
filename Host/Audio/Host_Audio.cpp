// SDL2 audio output and capture devices.
#include "Host/Audio/Host_Audio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>


struct HostAudioOutput {
  SDL_AudioDeviceID id = 0;
  HostAudioMixFn mix = nullptr;
  void* user = nullptr;
  int32_t channels = 2;
};

struct HostAudioCapture {
  SDL_AudioDeviceID id = 0;
  HostAudioCaptureFn deliver = nullptr;
  void* user = nullptr;
};

namespace {

// The driver is held while any device is open, and chosen afresh (SDL_AUDIODRIVER) once all
// are closed. Giving it back joins the driver's device watcher, which ALSA wakes only every
// 100 ms: a runner with no sound card (or closing its device) would stand that long, so the
// driver is given back on a thread of its own. Taking it again, and the end of a host that
// goes on, wait for that first; the end of the process does not. The driver is held directly
// rather than as SDL's audio subsystem, whose counts the other subsystems share with the main
// thread.
std::mutex s_driverLock;
int s_driverHolders = 0;   // under s_driverLock
std::thread s_driverRelease;   // under s_driverLock
std::atomic<bool> s_releasing{false};   // the release thread has not finished giving it back
std::atomic<void (*)()> s_release{SDL_AudioQuit};   // tests stand in one they can hold

// ALSA prints each failure of its configuration walk to standard error, some eight lines on a
// machine without a sound card. Its messages are kept quiet (the library is the one SDL loads);
// the engine says once that it runs without sound.
void AlsaSilent(const char*, int, const char*, int, const char*, ...) {}
void QuietAlsa() {
  static bool done = false;
  if (done) return;
  done = true;
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(AlsaSilent);
  // Kept loaded: the handler must outlast every later use of the library.
}

void Release() {
  s_release.load()();
  s_releasing.store(false, std::memory_order_release);
}

void JoinRelease() {
  if (s_driverRelease.joinable()) s_driverRelease.join();
}

bool InitAudio() {
  std::lock_guard<std::mutex> g(s_driverLock);
  if (s_driverHolders == 0) {
    JoinRelease();
    QuietAlsa();
    if (SDL_AudioInit(nullptr) != 0) return false;
  }
  ++s_driverHolders;
  return true;
}

void QuitAudio() {
  std::lock_guard<std::mutex> g(s_driverLock);
  if (--s_driverHolders != 0) return;
  s_releasing.store(true, std::memory_order_relaxed);
  // Closes run from destructors: with no thread to spare the release is made here instead.
  try {
    s_driverRelease = std::thread(Release);
  } catch (const std::system_error&) {
    Release();
  }
}

// At the process's end a release still under way is left to finish or be cut off by the
// exit: waiting for it would hold the exit until the driver's watcher next wakes, and it
// touches nothing of ours that the exit takes down.
struct SettleAtExit {
  ~SettleAtExit() {
    std::lock_guard<std::mutex> g(s_driverLock);
    if (!s_driverRelease.joinable()) return;
    if (s_releasing.load(std::memory_order_acquire)) s_driverRelease.detach();
    else s_driverRelease.join();
  }
} s_settleAtExit;

void OutputCallback(void* user, Uint8* stream, int len) {
  HostAudioOutput* o = static_cast<HostAudioOutput*>(user);
  const int32_t frameBytes = (int32_t)sizeof(float) * o->channels;
  o->mix(o->user, reinterpret_cast<float*>(stream), len / frameBytes);
}

void CaptureCallback(void* user, Uint8* stream, int len) {
  HostAudioCapture* c = static_cast<HostAudioCapture*>(user);
  c->deliver(c->user, reinterpret_cast<const int16_t*>(stream), len / (int)sizeof(int16_t));
}

bool SupportedChannels(int n) { return n == 1 || n == 2 || n == 4 || n == 6 || n == 7 || n == 8; }

}  // namespace

HostAudioOutput* HostAudio_OpenOutput(HostAudioMixFn mix, void* user, int32_t* rate, int32_t* channels) {
  if (!InitAudio()) return nullptr;
  HostAudioOutput* o = new HostAudioOutput();
  o->mix = mix;
  o->user = user;
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = OutputCallback;
  want.userdata = o;
  // Rate and channel count follow the device; the sample format is always float32.
  o->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (o->id == 0) {
    delete o;
    QuitAudio();
    return nullptr;
  }
  if (!SupportedChannels(have.channels)) {
    SDL_CloseAudioDevice(o->id);
    want.channels = 2;
    o->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (o->id == 0) {
      delete o;
      QuitAudio();
      return nullptr;
    }
  }
  o->channels = have.channels;
  *rate = have.freq;
  *channels = have.channels;
  return o;
}

void HostAudio_StartOutput(HostAudioOutput* o) {
  if (o) SDL_PauseAudioDevice(o->id, 0);
}

void HostAudio_StopOutput(HostAudioOutput* o) {
  if (o) SDL_PauseAudioDevice(o->id, 1);
}

void HostAudio_CloseOutput(HostAudioOutput* o) {
  if (!o) return;
  SDL_CloseAudioDevice(o->id);  // joins the callback thread
  delete o;
  QuitAudio();
}

int32_t HostAudio_ListCaptureDevices(void (*each)(void* user, int32_t index, const char* name), void* user) {
  if (!InitAudio()) return 0;
  const int n = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < n; ++i)
    if (const char* name = SDL_GetAudioDeviceName(i, 1)) each(user, i, name);
  QuitAudio();
  return n < 0 ? 0 : n;
}

HostAudioCapture* HostAudio_OpenCapture(const char* name, HostAudioCaptureFn deliver, void* user) {
  if (!InitAudio()) return nullptr;
  HostAudioCapture* c = new HostAudioCapture();
  c->deliver = deliver;
  c->user = user;
  SDL_AudioSpec want{}, have{};
  want.freq = 16000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;
  want.callback = CaptureCallback;
  want.userdata = c;
  c->id = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
  if (c->id == 0) {
    delete c;
    QuitAudio();
    return nullptr;
  }
  SDL_PauseAudioDevice(c->id, 0);
  return c;
}

void HostAudio_CloseCapture(HostAudioCapture* c) {
  if (!c) return;
  SDL_CloseAudioDevice(c->id);
  delete c;
  QuitAudio();
}

bool HostAudio_Settle() {
  std::lock_guard<std::mutex> g(s_driverLock);
  JoinRelease();
  return s_driverHolders == 0;
}

bool HostAudio_Settled() {
  std::lock_guard<std::mutex> g(s_driverLock);
  if (s_driverRelease.joinable() && !s_releasing.load(std::memory_order_acquire)) s_driverRelease.join();
  return s_driverHolders == 0 && !s_driverRelease.joinable();
}

void HostAudio_SetDriverRelease(void (*release)()) { s_release.store(release ? release : SDL_AudioQuit); }
