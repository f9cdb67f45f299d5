// The video player: one process-wide player over the host's media session, polled by the
// video builtins and ticked once per frame after the draw pass. The session's events are
// queued by its decode thread and handled by `Video_Tick` on the main thread, so the
// player's state has one writer. Start and end are posted as asynchronous events (kind 70,
// "type" "video_start" / "video_end").
#pragma once
#include <cstdint>

constexpr int kAsyncEventVideo = 70;

// States: 0 made, 1 preparing, 2 playing, 4 stopped, 5 paused, 6 to be closed, 7 closing,
// 8 closed, 9 shut down (ready for another file).
void Video_Open(const char* path);
void Video_Close();
void Video_Pause();
void Video_Resume();
void Video_SeekTo(double milliseconds);
void Video_SetVolume(double volume);
double Video_GetVolume();
void Video_EnableLoop(double on);
int Video_IsLooping();
double Video_GetDuration();  // milliseconds
double Video_GetPosition();  // milliseconds
int Video_GetStatus();
int Video_GetFrameWidth();
int Video_GetFrameHeight();
int Video_GetDrawStatus();
// Copies the latest frame (B, G, R, 255 per pixel) into dst, at most width x height x 4
// bytes; false without a player or a frame grabber.
bool Video_ReadFrame(uint8_t* dst, int width, int height);
inline bool Video_CopyFrame(uint8_t* dst, int width, int height) { return Video_ReadFrame(dst, width, height); }
void Video_Tick();
// Game end: closes any session at once and frees the player.
void Video_Shutdown();

// For tests and the debug view: the player's state (-1 without a player), the frames of
// sound queued on the mixer and not yet heard, and the clock used when there is no sound
// (microseconds; null: the steady clock).
int Video_GetState();
int32_t Video_SoundWaiting();
void Video_SetClock(int64_t (*clock)());
// Called with each state the player enters (tests; null: none).
void Video_SetStateObserver(void (*observer)(int state));
