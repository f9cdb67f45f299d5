// Runs frames in-process on a made-up clock: sleeping only moves the clock, so tests and
// tools can run any number of frames instantly and read what happened.
#pragma once
#include <cstdint>

class FrameDriver {
 public:
  explicit FrameDriver(int64_t startMicroseconds = 1000000);
  ~FrameDriver();   // puts the real clock back
  FrameDriver(const FrameDriver&) = delete;
  FrameDriver& operator=(const FrameDriver&) = delete;

  // Starts the game (first room, Game Start, Room Start) when it is not running yet.
  void Start();
  // Runs frames until n have run or the game stopped; returns how many ran.
  int RunFrames(int n);
  // Runs frames until the clock has moved by the given time; returns how many ran.
  int RunFor(int64_t microseconds);
  // Work time each frame appears to take (moves the clock inside the frame body).
  void SetFrameCost(int64_t microseconds) { m_cost = microseconds; }

  int64_t Now() const { return m_now; }
  // Moves the clock (work that takes time inside a hook).
  void Advance(int64_t microseconds) { m_now += microseconds; }
  int64_t TotalSlept() const { return m_slept; }

 private:
  static int64_t Clock();
  static void Sleep(int64_t us);
  static void Cost();
  int64_t m_now;
  int64_t m_slept = 0;
  int64_t m_cost = 0;
  void (*m_savedIo)() = nullptr;
};
