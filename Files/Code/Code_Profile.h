// The profiler as the rest of the engine sees it: a one-byte active flag that instrumented
// places test before calling in, the calls the shell's profiler installs, and the scope
// guard that pairs every push with one pop on every way out, exceptions included.
#pragma once
#include <cstdint>

// Key kinds of timed sections.
enum ProfileKind : int32_t { kProfileBuiltin = 0, kProfileCode = 1, kProfileEngine = 6 };
// Engine sections (kind 6) by id.
enum ProfileSection : int32_t {
  kProfHandleCollision = 0, kProfCollisionInstance = 1, kProfComputeBoundingBox = 2, kProfPreciseCollision = 3,
  kProfHandleStep = 4, kProfHandleInstanceMovement = 5, kProfPhysicsWorldUpdate = 6, kProfUpdateActiveLists = 7,
  kProfHandleAlarm = 8, kProfHandleMouse = 9, kProfHandleOther = 10, kProfParticleUpdateAll = 11, kProfDrawRoom = 12,
  kProfDrawTheRoom = 13, kProfGraphicsFlush = 14, kProfSpriteDraw = 15, kProfSpriteDrawSimple = 16,
  kProfSoundTick = 17, kProfProcessMessages = 18, kProfMainloopProcess = 19, kProfRoomSpeedSync = 20,
  kProfDoAStep = 21, kProfRoundTrip = 22, kProfProfileCode = 23, kProfTickDebugger = 24, kProfStartFrame = 25,
  kProfEndFrame = 26, kProfSectionCount = 27
};

extern bool g_ProfilerActive;
struct ProfilerCalls {
  void (*push)(int32_t kind, int32_t id) = nullptr;
  void (*pop)() = nullptr;
  void (*setPaused)(bool on) = nullptr;  // a breakpoint stop pauses the profiler
};
extern ProfilerCalls g_ProfilerCalls;

// Pushes only while profiling is active; pops only what it pushed and only while still
// active (a pause mid-frame has already stopped all timing).
class ProfileScope {
 public:
  ProfileScope(int32_t kind, int32_t id) : m_pushed(g_ProfilerActive) {
    if (m_pushed) g_ProfilerCalls.push(kind, id);
  }
  ~ProfileScope() {
    if (m_pushed && g_ProfilerActive) g_ProfilerCalls.pop();
  }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  bool m_pushed;
};
