// Timelines: moment order and searches, moment and timeline removal, the TMLN chunk, and the
// frame's timeline phase running forward, backward and looping, with a timeline deleted or
// cleared inside its own moment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Run/Run_Load.h"
#include "Files/Timeline/Timeline_Class.h"
#include "Files/Timeline/Timeline_Main.h"
#include "tests/Files/Run/ShellFixture.h"
#include "tools/archive/ArchiveWriter.h"

using namespace shelltest;

namespace {

// Reads the moments back by index, so one comparison checks both their order and their number. It
// sees times only; which script or event sits at an index needs its own check.
std::vector<int32_t> Times(const CTimeLine& tl) {
  std::vector<int32_t> t;
  for (int i = 0; i < tl.GetMomentCount(); ++i) t.push_back(tl.GetMomentTime(i));
  return t;
}

TEST(TimelineTest, MomentsStayInTimeOrderAndAreFound) {
  CTimeLine tl;
  tl.AddMoment(10, 1);
  tl.AddMoment(5, 2);
  tl.AddMoment(20, 3);
  tl.AddMoment(10, 9);   // a second moment at 10 changes nothing
  EXPECT_EQ(Times(tl), (std::vector<int32_t>{5, 10, 20}));
  EXPECT_EQ(tl.GetMoment(1)->script, 1);
  // The moment at 10 keeps index 1 and changes its script from 1 to 7. The count of 3 further down
  // shows that the call for 11 inserted nothing.
  tl.ReplaceMoment(10, 7);
  tl.ReplaceMoment(11, 8);   // no moment there
  EXPECT_EQ(tl.GetMoment(1)->script, 7);
  EXPECT_EQ(tl.GetMomentCount(), 3);
  struct Case {
    double t;
    int first, last;
  } cases[] = {{10.5, 2, 1}, {4, 0, -1}, {25, 3, 2}, {10, 1, 1}, {5, 0, 0}, {-1e9, 0, -1}};
  // FirstMomentFrom gives the lowest index whose time is at or after t, or the count if there is
  // none; LastMomentUpTo gives the highest index whose time is at or before t, or -1. With times
  // 5, 10 and 20, t = 10.5 gives 2 and 1, and t = 25 gives 3 and 2. An exact hit gives the same
  // index from both.
  for (const Case& c : cases) {
    EXPECT_EQ(tl.FirstMomentFrom(c.t), c.first) << c.t;
    EXPECT_EQ(tl.LastMomentUpTo(c.t), c.last) << c.t;
  }
  EXPECT_EQ(tl.FindMoment(20), 2);
  EXPECT_EQ(tl.FindMoment(21), -1);
  EXPECT_EQ(tl.GetMoment(3), nullptr);
  // The 0 returned for a bad index is also a valid moment time, so a caller has to check the index
  // against the count.
  EXPECT_EQ(tl.GetMomentTime(-1), 0);
  CTimeLine empty;
  // On an empty timeline first is 0 and last is -1, so a loop from first to last has no rounds.
  EXPECT_EQ(empty.FirstMomentFrom(3), 0);
  EXPECT_EQ(empty.LastMomentUpTo(3), -1);
}

TEST(TimelineTest, ClearingAMomentDropsItsTimeAndItsEventTogether) {
  CTimeLine tl;
  // Each script is its time times 100, which ties the two together. If clearing 10 removed the
  // time alone, index 1 would show script 1000 instead of 2000.
  for (int32_t t : {5, 10, 20}) tl.AddMoment(t, t * 100);
  // Neither 7, between two moments, nor 30, past the last, names a moment, so both calls must
  // leave the list as it is.
  tl.ClearMoment(7);
  tl.ClearMoment(30);
  EXPECT_EQ(Times(tl), (std::vector<int32_t>{5, 10, 20}));
  tl.ClearMoment(10);
  EXPECT_EQ(Times(tl), (std::vector<int32_t>{5, 20}));
  EXPECT_EQ(tl.GetMoment(0)->script, 500);
  EXPECT_EQ(tl.GetMoment(1)->script, 2000);
  EXPECT_EQ(tl.GetMoment(2), nullptr);
  tl.LoadMoment(30, std::make_unique<CEvent>());
  tl.ClearMoment(30);   // an owned event goes with its moment
  tl.Clear();
  EXPECT_EQ(tl.GetMomentCount(), 0);
  tl.ClearMoment(5);
}

// Moment events name code-table entries 3 and 4.
CompiledFunctionEntry s_codes[5] = {};
NameRefEntry* s_none[] = {nullptr};
// The 5 matches the size of s_codes, so entries 3 and 4 lie inside the table.
CompiledGameDescriptor s_game = {nullptr, 0, 0, 0, 5, s_none, s_none, s_codes, &g_CallStackHead};

class TimelineTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TimeLine_Init();
    Code_SetDescriptor(&s_game);
  }
  // Loaded events point at code, so the timelines are freed before Code_FreeAll, and the
  // descriptor is withdrawn last.
  void TearDown() override {
    TimeLine_Free();
    Archive_SetImage({}, "");
    Code_FreeAll();
    Code_SetDescriptor(nullptr);
  }
  // Builds an archive around one timeline chunk, installs it as the current image and runs the
  // real loader on the chunk's bytes. The result is the loader's own, so a test can expect a
  // refusal.
  bool Load(const std::vector<kvarchive::TmlnDesc>& timelines) {
    kvarchive::ArchiveWriter w;
    int id = kvarchive::AddTmln(w, timelines);
    w.AddStringsChunk();
    Archive_SetImage(w.Finish(), "");
    const uint8_t* a = g_Archive.image.data();
    const uint32_t at = w.BodyOffset(id);
    uint32_t size = 0;
    // The chunk's size is stored in the four bytes just before its body. Copying them avoids a
    // read through a pointer that may not be aligned.
    std::memcpy(&size, a + at - 4, 4);
    return TimeLine_Load(a + at, size, a);
  }
};

TEST_F(TimelineTableTest, DeletingMovesLaterTimelinesDownAndKeepsTheLength) {
  EXPECT_EQ(TimeLine_Add(), 0);
  EXPECT_EQ(TimeLine_Add(), 1);
  EXPECT_EQ(TimeLine_Add(), 2);
  TimeLine_Get(2)->AddMoment(4, 1);
  // Timeline 2 moves into slot 1 with its name and its moment at 4, and slot 2 is left empty. The
  // count stays 3, so an index below TimeLine_Count may have no timeline; check TimeLine_Exists.
  EXPECT_TRUE(TimeLine_Delete(1));
  EXPECT_EQ(TimeLine_Count(), 3);
  EXPECT_STREQ(TimeLine_GetName(1), "__newtimeline2");
  EXPECT_EQ(TimeLine_Get(1)->GetMomentTime(0), 4);
  EXPECT_FALSE(TimeLine_Exists(2));
  EXPECT_STREQ(TimeLine_GetName(2), "<undefined>");
  EXPECT_FALSE(TimeLine_Delete(2));
  EXPECT_EQ(TimeLine_FindByName("__newtimeline2"), 1);
  EXPECT_EQ(TimeLine_FindByName("__newtimeline1"), -1);
  EXPECT_EQ(TimeLine_Add(), 3);   // at the table's length, not into the emptied slot
  // The number in a default name is the index at creation. That is why the moved timeline is still
  // called __newtimeline2 while it sits at index 1.
  EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
}

TEST_F(TimelineTableTest, LoadsTheTimelineChunk) {
  kvarchive::TmlnDesc a;
  a.name = "tl_a";
  // Each pair is a moment time and a code entry; -1 stands for no entry and loads as an event
  // whose code is null.
  a.moments = {{0, 3}, {5, -1}, {60, 4}};
  kvarchive::TmlnDesc none;
  // An absent timeline still takes up its index, so tl_b is found at 2 and not at 1.
  none.absent = true;
  kvarchive::TmlnDesc b;
  b.name = "tl_b";
  ASSERT_TRUE(Load({a, none, b}));
  EXPECT_EQ(TimeLine_Count(), 3);
  EXPECT_EQ(TimeLine_FindByName("tl_b"), 2);
  EXPECT_FALSE(TimeLine_Exists(1));
  const CTimeLine* tl = TimeLine_Get(0);
  ASSERT_NE(tl, nullptr);
  EXPECT_EQ(Times(*tl), (std::vector<int32_t>{0, 5, 60}));
  ASSERT_NE(tl->GetMoment(0)->event, nullptr);
  ASSERT_NE(tl->GetMoment(0)->event->code, nullptr);
  EXPECT_EQ(tl->GetMoment(0)->event->code->index, 3);
  EXPECT_EQ(tl->GetMoment(1)->event->code, nullptr);   // no event entry
  EXPECT_EQ(tl->GetMoment(2)->event->code->index, 4);
  EXPECT_EQ(TimeLine_Get(2)->GetMomentCount(), 0);
}

TEST_F(TimelineTableTest, RefusesMomentCountsOutsideTheArchive) {
  kvarchive::TmlnDesc a;
  a.name = "tl_a";
  a.moments = {{0, 3}};
  // The counts are a negative one, 1048576, which is far more than this small archive can hold,
  // and the largest int, which would overflow if multiplied by an entry size in 32 bits.
  for (int32_t count : {-1, 1 << 20, INT32_MAX}) {
    a.forceMomentCount = count;
    EXPECT_FALSE(Load({a})) << count;
    const std::string why = Archive_TakeRefusal();
    // The text is matched only as far as "at offset", because the number after it depends on the
    // archive's layout.
    EXPECT_NE(why.find("TMLN: moment count of timeline 0 at offset"), std::string::npos) << why;
    EXPECT_EQ(TimeLine_Count(), 0);
  }
}

// ---- the timeline phase -------------------------------------------------------------------

void LogMoment(CInstance*, CInstance*) {
  // During a moment the current event's number is the moment's time and its object is the
  // timeline's index, so the moment at 5 of timeline 0 logs "t5@0".
  Log().push_back("t" + std::to_string(g_CurrentEvent.number) + "@" + std::to_string(g_CurrentEvent.object));
}
void DeleteOwnTimeline(CInstance*, CInstance*) {
  Log().push_back("delete");
  TimeLine_Delete(g_CurrentEvent.object);
}
// The timeline itself stays in the table; only its moments go, including the one whose event is
// running.
void ClearOwnTimeline(CInstance*, CInstance*) {
  Log().push_back("clear");
  TimeLine_Get(g_CurrentEvent.object)->Clear();
}
void JumpTo7(CInstance* self, CInstance*) {
  Log().push_back("jump");
  self->PathState()->timelinePosition = 7;
}

std::unique_ptr<CEvent> Native(EventNativeFn fn) {
  auto ev = std::make_unique<CEvent>();
  ev->native = fn;
  return ev;
}

// Gives the phase tests a running room with a single instance, inst, whose path state and flags
// drive HandleTimelines.
class TimelinePhaseTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    TimeLine_Init();
    AddObject(0, "obj_runner");
    AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
    StartGame();
    // The instance is created from the room's definition, so it can be fetched only after
    // StartGame.
    inst = g_RunRoom->active.head;
  }
  void TearDown() override {
    TimeLine_Free();
    ShellTest::TearDown();
  }
  // A timeline with logging moments at these times, run by the instance.
  int Run(std::vector<int32_t> times, float speed, bool loop = false) {
    const int index = TimeLine_Add();
    for (int32_t t : times) TimeLine_Get(index)->LoadMoment(t, Native(LogMoment));
    InstancePathState* ps = inst->PathState();
    ps->timelineIndex = index;
    ps->timelinePosition = 0;
    ps->timelineSpeed = speed;
    inst->flags |= kInstTimelineRunning;
    // The loop flag is only ever set here, not cleared, so a second Run on the same instance keeps
    // looping if an earlier one asked for it.
    if (loop) inst->flags |= kInstTimelineLoop;
    return index;
  }
  // Frame numbers (from 1) at which each logged line appeared, over n phases.
  std::vector<std::string> Phases(int n) {
    std::vector<std::string> seen;
    for (int f = 1; f <= n; ++f) {
      // The log is emptied before each phase, so what it holds afterwards belongs to phase f;
      // "6:t5@0" is the moment at 5 in the sixth phase.
      Log().clear();
      HandleTimelines();
      for (const std::string& s : Log()) seen.push_back(std::to_string(f) + ":" + s);
    }
    return seen;
  }
  CInstance* inst = nullptr;
};

TEST_F(TimelinePhaseTest, RunsForwardAndLoops) {
  Run({0, 5}, 1);
  // A forward step covers the old position up to but not including the new one: phase 1 covers [0,
  // 1) and runs 0, phase 6 covers [5, 6) and runs 5. Without looping the position goes on past the
  // last moment, to 7.
  EXPECT_EQ(Phases(7), (std::vector<std::string>{"1:t0@0", "6:t5@0"}));
  EXPECT_FLOAT_EQ(inst->PathState()->timelinePosition, 7);
  inst->PathState()->timelinePosition = 0;
  inst->flags |= kInstTimelineLoop;
  // Looping: past the last moment the position returns to 0 and moment 0 runs again.
  EXPECT_EQ(Phases(8), (std::vector<std::string>{"1:t0@0", "6:t5@0", "7:t0@0"}));
}

TEST_F(TimelinePhaseTest, RunsBackwardAndWrapsBelowZero) {
  Run({0, 2, 4}, -1, true);
  inst->PathState()->timelinePosition = 4;
  // (3, 4] holds 4, (2, 3] nothing, (1, 2] holds 2, (0, 1] nothing, (-1, 0] holds 0; then the
  // position is below 0 and wraps to the last moment's time.
  EXPECT_EQ(Phases(6), (std::vector<std::string>{"1:t4@0", "3:t2@0", "5:t0@0", "6:t4@0"}));
  inst->PathState()->timelineSpeed = -3;
  inst->PathState()->timelinePosition = 4.5f;
  // One step may run several moments, latest first when going backward: (1.5, 4.5] holds 4 and
  // then 2.
  EXPECT_EQ(Phases(1), (std::vector<std::string>{"1:t4@0", "1:t2@0"}));
  EXPECT_FLOAT_EQ(inst->PathState()->timelinePosition, 1.5f);
}

TEST_F(TimelinePhaseTest, SpeedZeroRunsTheMomentsAScriptSkipped) {
  Run({1, 5, 9}, 0);
  EXPECT_TRUE(Phases(2).empty());
  // The script's move from 0 to 7 passes 1 and 5 but not 9. The second phase runs nothing, since
  // the position has not moved since the first.
  inst->PathState()->timelinePosition = 7;
  EXPECT_EQ(Phases(2), (std::vector<std::string>{"1:t1@0", "1:t5@0"}));
}

TEST_F(TimelinePhaseTest, AMomentThatMovesThePositionKeepsItsMove) {
  const int index = Run({0}, 1);
  TimeLine_Get(index)->LoadMoment(1, Native(JumpTo7));
  TimeLine_Get(index)->LoadMoment(7, Native(LogMoment));
  // Phase 2 covers [1, 2). If it stored its own end position after the event, the jump would be
  // lost and phase 3 would start at 2 instead of running 7.
  EXPECT_EQ(Phases(3), (std::vector<std::string>{"1:t0@0", "2:jump", "3:t7@0"}));
}

TEST_F(TimelinePhaseTest, ATimelineDeletedOrClearedInItsOwnMomentIsFreedAfterIt) {
  // Speed 3 puts the moments at 0 and 1 in the same step, so the phase still has one to run when
  // the first destroys the timeline. It must notice this and stop.
  const int first = Run({}, 3);
  CTimeLine* tl = TimeLine_Get(first);
  tl->LoadMoment(0, Native(DeleteOwnTimeline));
  tl->LoadMoment(1, Native(LogMoment));
  EXPECT_EQ(Phases(2), (std::vector<std::string>{"1:delete"}));
  EXPECT_FALSE(TimeLine_Exists(first));

  // The deleted timeline keeps its slot, so this one gets a new index. From here on tl points at a
  // timeline that is gone.
  const int second = Run({}, 3);
  TimeLine_Get(second)->LoadMoment(0, Native(ClearOwnTimeline));
  TimeLine_Get(second)->LoadMoment(1, Native(LogMoment));
  EXPECT_EQ(Phases(2), (std::vector<std::string>{"1:clear"}));
  EXPECT_EQ(TimeLine_Get(second)->GetMomentCount(), 0);
}

TEST_F(TimelinePhaseTest, StoppedOrPendingRoomChangeRunsNothing) {
  Run({0, 1}, 1);
  inst->flags &= ~kInstTimelineRunning;
  EXPECT_TRUE(Phases(2).empty());
  inst->flags |= kInstTimelineRunning;
  // 0 is a real room index, so it counts as a pending change; only kRoomChangeNone means there is
  // none.
  g_RoomChange = 0;
  EXPECT_TRUE(Phases(1).empty());
  g_RoomChange = kRoomChangeNone;
  // No timeline has index 9, so the phase has to pass over the instance although its running flag
  // is set.
  inst->PathState()->timelineIndex = 9;
  EXPECT_TRUE(Phases(1).empty());
}

}  // namespace
