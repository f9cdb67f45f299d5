// The system's sound devices over SDL2: the default output, pulled in float32 at the
// device's own rate by a callback thread (SDL converts for the hardware), and microphones
// delivering 16 kHz mono 16-bit samples (SDL converts and saturates). Names no SDL type.
// Headless-safe: with no usable driver opening fails and the caller falls back; the sound
// library's own messages about it are kept off standard error.
#pragma once
#include <cstdint>

struct HostAudioOutput;
struct HostAudioCapture;

// Fills frames x channels interleaved floats; runs on the device's callback thread.
using HostAudioMixFn = void (*)(void* user, float* out, int32_t frames);

// Opens the default output paused. Channels as the device gives them when 1, 2, 4, 6, 7
// or 8, else 2; rate as the device gives it. Null when no output can be opened.
HostAudioOutput* HostAudio_OpenOutput(HostAudioMixFn mix, void* user, int32_t* rate, int32_t* channels);
void HostAudio_StartOutput(HostAudioOutput* output);
void HostAudio_StopOutput(HostAudioOutput* output);
// Closes it; waits for a callback under way, after which none runs.
void HostAudio_CloseOutput(HostAudioOutput* output);

// Calls each with every capture device's name, in the system's order; returns the count.
int32_t HostAudio_ListCaptureDevices(void (*each)(void* user, int32_t index, const char* name), void* user);
// Receives converted samples on the device's thread.
using HostAudioCaptureFn = void (*)(void* user, const int16_t* samples, int32_t count);
// Opens a capture device by name at 16000 Hz mono s16, started; null when it cannot.
HostAudioCapture* HostAudio_OpenCapture(const char* name, HostAudioCaptureFn deliver, void* user);
void HostAudio_CloseCapture(HostAudioCapture* capture);

// Waits until a driver given back by the last close has shut down (it may take up to 100 ms,
// off the caller's thread until now); false while a device still holds the driver. Call
// before the host's other subsystems shut down.
bool HostAudio_Settle();
// The same without waiting: true when no device holds the driver and none is being given
// back (a release that has finished is joined here).
bool HostAudio_Settled();
// What gives the driver back, on the release thread; null for the system's. Tests stand in
// one they can hold.
void HostAudio_SetDriverRelease(void (*release)());
