// The profiler on the frame driver: sections timed per call path on the made-up clock, the
// merged dump (one line per key, largest first, "<?>" for unknown keys), periodic dumps,
// guards that pop on exceptions and skip pops after a pause, and the remote block with a
// history that a small buffer cannot overrun.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Profiler.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Object/Instance.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {
FrameDriver* s_driver = nullptr;

// A step that takes 2 ms of the made-up clock.
void SlowStep(CInstance*, CInstance*) { s_driver->Advance(2000); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void NoBuiltin(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {}

class ProfilerTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    s_driver = &driver;
    dump_ = ::testing::TempDir() + "prof_" + std::to_string(getpid()) + ".txt";
    std::remove(dump_.c_str());
    Function_FreeTable();
    Function_Add("probe_builtin", NoBuiltin, 0);
  }
  void TearDown() override {
    CProfiler::Free();
    g_CommandLine = CommandLineOptions{};
    Function_FreeTable();
    std::remove(dump_.c_str());
    ShellTest::TearDown();
  }
  // A game whose one instance steps for 2 ms; profiling set up as "-profiledump" would.
  void StartProfiled(int interval) {
    CObject* o = AddObject(0, "obj_slow");
    On(o, kEventStep, kStepNormal, SlowStep);
    AddRoom(0, 30, {RoomInstanceDef{0, 0, 0, 100001}});
    g_CommandLine.profileDumpFile = dump_;
    g_CommandLine.profileDumpSeconds = interval;
    testing::internal::CaptureStdout();
    StartGame();
    testing::internal::GetCapturedStdout();
  }
  std::string dump_;
};

// The dump's line for a name: its fields after the name, "" when absent; counts lines too.
std::string LineOf(const std::string& dump, const std::string& name, int* count = nullptr) {
  std::istringstream in(dump);
  std::string line, found;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + " ") == 0) {
      ++n;
      found = line;
    }
  }
  if (count) *count = n;
  return found;
}

TEST_F(ProfilerTest, AProfiledRunDumpsItsFramesAndSectionsOnlyAtExitWithIntervalZero) {
  StartProfiled(0);
  driver.RunFrames(10);
  EXPECT_EQ(ReadAll(dump_), "");  // interval 0: nothing before the end
  CProfiler::DumpAtExit();
  const std::string dump = ReadAll(dump_);
  EXPECT_NE(dump.find(" (Linux)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Frame Count:                   10\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find(std::string("CALL") + std::string(46, ' ') + " MS/FRAME     MS/CALL      CALLS/FRAME\n"),
            std::string::npos)
      << dump;
  // The step's 2 ms a frame over the three step phases a frame.
  EXPECT_EQ(LineOf(dump, "[HandleStep]").substr(50), " 2.000        0.667        3.000");
  EXPECT_EQ(LineOf(dump, "[DoAStep]").substr(50), " 2.000        2.000        1.000");
  EXPECT_NE(LineOf(dump, "[HandleAlarm]"), "");
  EXPECT_NE(LineOf(dump, "[HandleInstanceMovement]"), "");
  EXPECT_NE(dump.find("Average step time(ms):         2.00\n"), std::string::npos) << dump;
}

TEST_F(ProfilerTest, AnIntervalDumpsWhenMoreThanItHasPassedAtAFrameEnd) {
  StartProfiled(1);
  driver.RunFrames(20);  // 30 frames a second: 0.67 s
  EXPECT_EQ(ReadAll(dump_), "");
  driver.RunFrames(20);  // past 1 s since the first frame end
  const std::string first = ReadAll(dump_);
  ASSERT_NE(first, "");
  EXPECT_EQ(first.find("Frame Count:                   40\n"), std::string::npos);  // the dump came mid-run
  driver.RunFrames(40);
  EXPECT_NE(ReadAll(dump_), first);
}

TEST_F(ProfilerTest, OneKeyUnderTwoParentsIsListedOnceWithItsSumsAndUnknownKeysAreMarked) {
  StartProfiled(0);
  CProfiler::BeginFrame();
  for (int section : {kProfHandleStep, kProfHandleAlarm}) {
    CProfiler::Push(kProfileEngine, section);
    CProfiler::Push(kProfileBuiltin, 0);  // probe_builtin
    driver.Advance(1000);
    CProfiler::Pop();
    CProfiler::Pop();
  }
  CProfiler::Push(kProfileBuiltin, 777);   // past the builtin count
  CProfiler::Pop();
  CProfiler::EndFrame();
  CProfiler::DumpToFile();
  const std::string dump = ReadAll(dump_);
  int lines = 0;
  EXPECT_EQ(LineOf(dump, "probe_builtin", &lines).substr(50), " 2.000        1.000        2.000");
  EXPECT_EQ(lines, 1);
  EXPECT_NE(LineOf(dump, "<?>"), "");
  // A node per call path: root, two sections, the builtin under each, the unknown key.
  EXPECT_EQ(CProfiler::NodeCount(), 6);
}

// A step that pumps messages and tests its instance, its box out of date as after a move,
// against the other one.
void PumpAndCollideStep(CInstance* self, CInstance*) {
  ProcessMessages();
  self->flags |= kInstBBoxDirty;
  self->CollisionInstance(Instance_FindById(self->id == 100001 ? 100002 : 100001), true);
}

TEST_F(ProfilerTest, SoundDrawingMessagesAndCollisionTestsAreTimedAsEngineSections) {
  CObject* o = AddObject(0, "obj_probe");
  On(o, kEventStep, kStepNormal, PumpAndCollideStep);
  AddRoom(0, 30, {RoomInstanceDef{0, 0, 0, 100001}, RoomInstanceDef{8, 0, 0, 100002}});
  const FrameHooks saved = g_FrameHooks;
  g_FrameHooks.audioTick = [] { s_driver->Advance(300); };
  Run_SetMessagePump([] { s_driver->Advance(100); });
  g_CommandLine.profileDumpFile = dump_;
  g_CommandLine.profileDumpSeconds = 0;
  testing::internal::CaptureStdout();
  StartGame();
  testing::internal::GetCapturedStdout();
  driver.RunFrames(4);
  CProfiler::DumpAtExit();
  g_FrameHooks = saved;
  Run_SetMessagePump(nullptr);
  const std::string dump = ReadAll(dump_);
  EXPECT_EQ(LineOf(dump, "[SoundTick]").substr(50), " 0.300        0.300        1.000") << dump;
  // Two instances step, each pumping once: 0.2 ms a frame.
  EXPECT_EQ(LineOf(dump, "[ProcessMessages]").substr(50), " 0.200        0.100        2.000") << dump;
  for (const char* name : {"[DrawRoom]", "[Collision_Instance]", "[Compute_BoundingBox]"})
    EXPECT_NE(LineOf(dump, name), "") << name << "\n" << dump;
}

TEST_F(ProfilerTest, GuardsPopOnExceptionsAndSkipPopsOnceProfilingIsPaused) {
  StartProfiled(0);
  CProfiler::BeginFrame();
  try {
    ProfileScope outer(kProfileEngine, kProfHandleOther);
    driver.Advance(500);
    throw std::runtime_error("left by an exception");
  } catch (const std::runtime_error&) {
  }
  {
    // Popped by the guard: the next push is a child of the root again.
    ProfileScope inner(kProfileEngine, kProfHandleStep);
    CProfiler::SetPaused(true);
    EXPECT_FALSE(g_ProfilerActive);
    driver.Advance(500);
  }  // no pop while paused
  ProfileScope none(kProfileEngine, kProfDrawRoom);   // pushes nothing
  CProfiler::EndFrame();
  CProfiler::SetPaused(false);
  CProfiler::DumpToFile();
  const std::string dump = ReadAll(dump_);
  EXPECT_EQ(LineOf(dump, "[HandleOther]").substr(50, 6), " 0.500");
  EXPECT_EQ(LineOf(dump, "[HandleStep]").substr(50, 6), " 0.000");  // never popped: no time, no call
  EXPECT_EQ(LineOf(dump, "[DrawRoom]"), "");
  EXPECT_EQ(CProfiler::NodeCount(), 3);
}

TEST_F(ProfilerTest, TheRemoteBlockIsTypedAndAHistoryLargerThanTheBufferIsCutToFit) {
  g_ArchiveMajorVersion = 1;
  CObject* o = AddObject(0, "obj_slow");
  On(o, kEventStep, kStepNormal, SlowStep);
  AddRoom(0, 30, {RoomInstanceDef{0, 0, 0, 100001}});
  testing::internal::CaptureStdout();
  StartGame();
  testing::internal::GetCapturedStdout();
  CProfiler::SetEnabled(true);  // as the remote debugger turns it on: history kept (major 1)
  driver.RunFrames(3);
  IBuffer empty(64, BUFFER_FIXED, 1);
  CProfiler::BeginFrame();
  CProfiler::WriteToBuffer(&empty);  // inside a frame: only 0
  EXPECT_EQ(empty.m_position, 4);
  CProfiler::EndFrame();

  IBuffer small(64, BUFFER_FIXED, 1);
  const int32_t nodes = CProfiler::NodeCount();
  CProfiler::WriteToBuffer(&small);
  RValue v;
  RValue_InitUnset(&v);
  auto next = [&](int type) {
    small.Read(type, &v);
    return RValue_ToReal(&v);
  };
  small.Seek(0, 0);
  EXPECT_EQ(next(BUFFER_S32), 4);    // frames
  EXPECT_GT(next(BUFFER_F32), 60);   // total frame time in ms: three paced frames
  EXPECT_EQ(next(BUFFER_F32), 6);    // step time: three steps of 2 ms
  EXPECT_NE(next(BUFFER_F32), 0);    // between frame starts
  EXPECT_EQ(next(BUFFER_S32), nodes);
  EXPECT_EQ(next(BUFFER_U32), 0);    // the root's key
  // The rest (nodes and history) did not fit: the fixed buffer ends full, nothing beyond it.
  EXPECT_EQ(small.m_usedSize, 64);
  // Everything was reset: the next block has no frame.
  IBuffer after(64, BUFFER_GROW, 1);
  CProfiler::WriteToBuffer(&after);
  EXPECT_EQ(after.m_position, 4);
}
}  // namespace
