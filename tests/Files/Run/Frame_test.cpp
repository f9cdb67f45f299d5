// Frame loop: phase order, alarms, game_end, room changes and pacing on a made-up clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/IO/IO_Main.h"
#include "Platform/Timing.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {
// Counts calls of Step across frames. It is static and outlives a test, so the test using it sets
// it to 0 first.
int s_frame = 0;

void BeginStep(CInstance*, CInstance*) { Log().push_back("begin"); }
// The increment comes before the comparison, so the fifth call asks for the end of the game, with
// exit code 7.
void Step(CInstance*, CInstance*) {
  Log().push_back("step");
  if (++s_frame == 5) Command_GameEnd(7);
}
void EndStep(CInstance*, CInstance*) { Log().push_back("end"); }
void Draw(CInstance*, CInstance*) { Log().push_back("draw"); }
void Alarm0(CInstance*, CInstance*) { Log().push_back("alarm0"); }
void Alarm1(CInstance*, CInstance*) { Log().push_back("alarm1"); }
// Alarm 0 counts down from 3, while alarm 1 starts at 0 and so has nothing to count. The test
// expects the first to fire once and the second not at all.
void CreateSetsAlarms(CInstance* self, CInstance*) {
  Log().push_back("create");
  self->SetAlarm(0, 3);
  self->SetAlarm(1, 0);
}
void GameStart(CInstance*, CInstance*) { Log().push_back("gamestart"); }
void RoomStart(CInstance*, CInstance*) { Log().push_back("roomstart"); }
void PlainStep(CInstance*, CInstance*) { Log().push_back("step"); }
}  // namespace

class FrameTest : public ShellTest {};

// The frame that ends the game still counts as run, so RunFrames returns 5 of the 100 asked for.
// Its Begin Step and Step have happened by then, but End Step and Draw are skipped, hence 5 and 5
// against 4 and 4.
TEST_F(FrameTest, GameEndInFifthStepEndsWithItsCodeAfterFourFullFrames) {
  s_frame = 0;
  CObject* probe = AddObject(0, "obj_probe");
  On(probe, kEventStep, kStepBegin, BeginStep);
  On(probe, kEventStep, kStepNormal, Step);
  On(probe, kEventStep, kStepEnd, EndStep);
  On(probe, kEventDraw, 0, Draw);
  AddRoom(0, 30, {RoomInstanceDef{10, 10, 0, 100001}});
  StartGame();
  testing::internal::CaptureStdout();
  int ran = driver.RunFrames(100);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ran, 5);
  EXPECT_FALSE(g_Run.running);
  EXPECT_EQ(g_Run.exitCode, 7);
  EXPECT_NE(out.find("###game_end###7\n"), std::string::npos);
  EXPECT_EQ(Count("begin"), 5);
  EXPECT_EQ(Count("step"), 5);
  EXPECT_EQ(Count("end"), 4);
  EXPECT_EQ(Count("draw"), 4);
}

TEST_F(FrameTest, PhasesRunInOrderAndAlarmsFireWhenTheyReachZero) {
  CObject* o = AddObject(0, "obj_order");
  On(o, kEventCreate, 0, CreateSetsAlarms);
  On(o, kEventStep, kStepBegin, BeginStep);
  On(o, kEventStep, kStepNormal, PlainStep);
  On(o, kEventStep, kStepEnd, EndStep);
  On(o, kEventAlarm, 0, Alarm0);
  On(o, kEventAlarm, 1, Alarm1);
  On(o, kEventOther, kOtherGameStart, GameStart);
  On(o, kEventOther, kOtherRoomStart, RoomStart);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  ASSERT_EQ(Log(), (std::vector<std::string>{"create", "gamestart", "roomstart"}));
  Log().clear();
  driver.RunFrames(5);
  // The alarm set to 3 fires in the third frame, between Begin Step and Step.
  EXPECT_EQ(Count("alarm0"), 1);
  EXPECT_EQ(Count("alarm1"), 0);
  // The second argument of IndexOf counts occurrences from 0, so 2 means the third frame. Two
  // frames log three entries each, which puts the third "begin" at 6, the alarm at 7 and "step" at
  // 8.
  int alarm = IndexOf("alarm0");
  EXPECT_EQ(alarm, IndexOf("begin", 2) + 1);
  EXPECT_EQ(IndexOf("step", 2), alarm + 1);
  EXPECT_LT(IndexOf("step", 2), IndexOf("end", 2));
  CInstance* inst = g_RunRoom->active.head;
  ASSERT_NE(inst, nullptr);
  // Both alarms end at -1, the idle value: alarm 0 after firing, alarm 1 without having fired.
  EXPECT_EQ(inst->GetAlarm(0), -1);
  EXPECT_EQ(inst->GetAlarm(1), -1);
}

// One pacing setup. With major 1 the room speed sets the rate. With major 2 the game speed does,
// and a game speed of 0 means the loop does not wait.
struct PacingCase {
  int major;
  int roomSpeed;
  double gameSpeed;
  int expectedFramesPerSecond;   // -1: no waiting at all
};

class PacingTest : public ShellTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(PacingTest, FramesPerSecondOfClock) {
  const PacingCase& c = GetParam();
  AddObject(0, "obj_idle");
  AddRoom(0, c.roomSpeed, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  // Version and game speed are set after StartGame, so they govern the frames run below and not
  // the start-up.
  g_ArchiveMajorVersion = c.major;
  FrameTimer_SetFPS(c.gameSpeed);
  // An unpaced loop must get through all 1000 frames without sleeping on the made-up clock at all.
  if (c.expectedFramesPerSecond < 0) {
    EXPECT_EQ(driver.RunFrames(1000), 1000);
    EXPECT_EQ(driver.TotalSlept(), 0);
    return;
  }
  driver.RunFrames(1);   // settle the first frame's timing
  int64_t start = driver.Now();
  int frames = 0;
  while (driver.Now() - start < 3000000) frames += driver.RunFrames(1);
  // The loop covers three seconds of the clock. One frame more or less changes the result by 1/3,
  // which the tolerance of 0.34 just lets through.
  EXPECT_NEAR(frames / 3.0, c.expectedFramesPerSecond, 0.34);
}

// Room speed 0 under major 1 is paced as 1 frame a second. The last two cases share room speed 30
// under major 2, yet one runs without waiting and the other at 50, so the room speed has no say
// there.
INSTANTIATE_TEST_SUITE_P(Rates, PacingTest,
                         ::testing::Values(PacingCase{1, 30, 0, 30}, PacingCase{1, 60, 0, 60},
                                           PacingCase{1, 0, 0, 1}, PacingCase{2, 30, 0, -1},
                                           PacingCase{2, 30, 50, 50}));

TEST_F(FrameTest, BusyFramesWaitOnlyTheRestOfThePeriod) {
  AddObject(0, "obj_idle");
  AddRoom(0, 50, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  // At 50 frames a second a period is 1,000,000 / 50 = 20,000 us. A frame that costs 5,000 leaves
  // 15,000 to wait, and one that costs 30,000 leaves nothing. The wait is clamped to 0 and does
  // not go negative.
  driver.SetFrameCost(5000);
  driver.RunFrames(2);
  EXPECT_EQ(g_FrameStats.lastWait, 20000 - 5000);
  driver.SetFrameCost(30000);   // slower than the period: no wait
  driver.RunFrames(2);
  EXPECT_EQ(g_FrameStats.lastWait, 0);
}

TEST_F(FrameTest, RoomSpeedZeroIsRaisedToOneAndStoredBack) {
  AddObject(0, "obj_idle");
  AddRoom(0, 0, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  driver.RunFrames(1);
  // The raised value is written to the running room itself, so whatever reads the speed afterwards
  // sees 1 and not the 0 the room was defined with.
  EXPECT_EQ(g_RunRoom->speed, 1);
}

namespace {
// The call only requests the change. The room is still the old one when this handler returns, and
// the switch happens at the end of the frame.
void GotoNextInBeginStep(CInstance*, CInstance*) {
  Log().push_back("begin");
  Command_GotoRoom(1);
}
void RoomEnd(CInstance*, CInstance*) { Log().push_back("roomend"); }
void Create(CInstance*, CInstance*) { Log().push_back("create"); }
}  // namespace

// The mover has Step and Draw handlers so that their absence from the log proves the skip. The old
// room's Room End comes before the new room's Create and Room Start, all within the one frame.
TEST_F(FrameTest, RoomGotoInBeginStepSkipsTheRestOfTheFrameAndSwitchesAtItsEnd) {
  CObject* mover = AddObject(0, "obj_mover");
  On(mover, kEventStep, kStepBegin, GotoNextInBeginStep);
  On(mover, kEventStep, kStepNormal, PlainStep);
  On(mover, kEventDraw, 0, Draw);
  On(mover, kEventOther, kOtherRoomEnd, RoomEnd);
  CObject* resident = AddObject(1, "obj_resident");
  On(resident, kEventCreate, 0, Create);
  On(resident, kEventOther, kOtherRoomStart, RoomStart);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  AddRoom(1, 60, {RoomInstanceDef{0, 0, 1, 0}});
  Room_SetOrder({0, 1});
  StartGame();
  Log().clear();
  driver.RunFrames(1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"begin", "roomend", "create", "roomstart"}));
  EXPECT_EQ(g_RunRoomIndex, 1);
  // The pending request must be cleared by the switch, or the next frame would change rooms again.
  EXPECT_EQ(g_RoomChange, kRoomChangeNone);
  EXPECT_TRUE(g_Run.running);
}

namespace {
int s_restartFrames = 0;
// Only the second call restarts. The counter is not reset by the restart, so the step in the new
// game makes it 3 and the game is not restarted again.
void RestartOnce(CInstance*, CInstance*) {
  Log().push_back("step");
  if (++s_restartFrames == 2) Command_RestartGame();
}
}  // namespace

TEST_F(FrameTest, RestartEndsTheGameAndStartsTheFirstRoomAgain) {
  s_restartFrames = 0;
  CObject* o = AddObject(0, "obj_restarter");
  On(o, kEventStep, kStepNormal, RestartOnce);
  On(o, kEventOther, kOtherGameStart, GameStart);
  On(o, kEventCreate, 0, Create);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  Log().clear();
  driver.RunFrames(3);
  // Frames one and two log a step each. The restart at the end of the second logs "create" and
  // "gamestart", and the third frame steps the new instance.
  EXPECT_EQ(Log(), (std::vector<std::string>{"step", "step", "create", "gamestart", "step"}));
  EXPECT_TRUE(g_Run.running);
  EXPECT_EQ(g_RunRoom->active.count, 1);
  // A count of one shows that the instance of the ended game is gone and not merely out of the
  // room.
  EXPECT_EQ(Instance_Count(), 1u);
}

namespace {
// Objects left in each made-up pool. ReleaseOne takes from these counts in place of the engine's
// real pools.
int s_poolObjects[kObjectPoolKinds];
FrameDriver* s_poolDriver = nullptr;
// Returns false for an empty pool, which sends the wait on to the next one. Only a real deletion
// moves the clock, so time spent can be worked out from the counts.
bool ReleaseOne(int pool) {
  if (s_poolObjects[pool] == 0) return false;
  --s_poolObjects[pool];
  s_poolDriver->Advance(100);   // each deletion takes 100 microseconds
  return true;
}
}  // namespace

// The eighths are counted within each pool. Pool 0 costs 500 us without a clock reading. In pool 1
// the reading after 192 deletions sees 19,700 us, still short of 20,000, so eight more follow
// before the wait stops.
TEST_F(FrameTest, WaitingReleasesPooledObjectsReadingTheClockEveryEighth) {
  AddObject(0, "obj_idle");
  AddRoom(0, 50, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  driver.RunFrames(1);
  for (int& n : s_poolObjects) n = 0;
  s_poolObjects[0] = 5;      // fewer than 8: always emptied once its turn comes
  s_poolObjects[1] = 1000;
  s_poolObjects[2] = 3;      // never reached this frame
  s_poolDriver = &driver;
  Run_SetPoolRelease(ReleaseOne);
  int64_t slept = driver.TotalSlept();
  driver.RunFrames(1);
  // 20,000 us to wait: 5 + 200 deletions (the check after the 200th sees 20,500 us spent).
  EXPECT_EQ(s_poolObjects[0], 0);
  EXPECT_EQ(s_poolObjects[1], 800);
  EXPECT_EQ(s_poolObjects[2], 3);
  EXPECT_EQ(driver.TotalSlept(), slept);   // nothing left of the wait to sleep
  // The release hook is global, so it is taken out again before another test's frames can call it.
  Run_SetPoolRelease(nullptr);
}

namespace {
FrameDriver* s_releaseDriver = nullptr;
int s_released = 0;
// The engine's own release, each deletion taking 100 microseconds of the made-up clock.
bool TimedRelease(int pool) {
  // An empty pool neither counts as a deletion nor costs time, so s_released times 100 us is the
  // time spent deleting.
  if (!ObjectPool_ReleaseOne(pool)) return false;
  ++s_released;
  s_releaseDriver->Advance(100);
  return true;
}
}  // namespace

TEST_F(FrameTest, ObjectsPooledByTheCollectorAreDeletedWhileTheFrameWaits) {
  AddObject(0, "obj_idle");
  AddRoom(0, 50, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  driver.RunFrames(1);
  // Empties the pools first, so that the count of 300 below comes from this test's structs alone.
  ObjectPool_ReleaseAll();
  // Unreachable structs: the collector frees them into the struct pool.
  for (int i = 0; i < 300; ++i) KvObjectBase::Alloc(1, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
  // The collector works partly on its own thread. It is waited for and its free lists are
  // processed before the pool is counted, otherwise the count could be read too early.
  for (int i = 0; i < 3; ++i) GC_Collect(4);
  GC_WaitForThread();
  GC_ProcessFreeLists();
  ASSERT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 300);
  s_releaseDriver = &driver;
  s_released = 0;
  Run_SetPoolRelease(TimedRelease);
  int64_t slept = driver.TotalSlept();
  driver.RunFrames(1);
  // 20,000 us to wait. The clock is read only after every 8th deletion, so the first reading
  // past the wait comes after the 208th (20,800 us), not the 201st.
  EXPECT_EQ(s_released, 208);
  // 300 pooled less 208 deleted leaves 92 for the next frame.
  EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 92);
  EXPECT_EQ(driver.TotalSlept(), slept);
  // The next frame empties the pool and sleeps what is left of its wait.
  driver.RunFrames(1);
  EXPECT_EQ(s_released, 300);
  EXPECT_EQ(ObjectPool_Count(OBJECT_KIND_STRUCT), 0);
  // The 92 remaining deletions take 9,200 us of the 20,000, so the frame sleeps the other 10,800.
  EXPECT_EQ(driver.TotalSlept(), slept + 20000 - 92 * 100);
  Run_SetPoolRelease(nullptr);
}

namespace {
// Destroys the instance whose Step is running, so the walk over instances must survive losing its
// current one.
void DestroySelf(CInstance* self, CInstance*) {
  Log().push_back("step");
  Command_Destroy(self);
}
void Destroyed(CInstance*, CInstance*) { Log().push_back("destroy"); }
void CleanUp(CInstance*, CInstance*) { Log().push_back("cleanup"); }
}  // namespace

// The bystander has no events and stays in the room, so the final count of 1 shows that just the
// destroyed instance was removed.
TEST_F(FrameTest, DestroyedInstancesRunTheirEventsAndLeaveAtTheEndOfTheFrame) {
  CObject* o = AddObject(0, "obj_mortal");
  On(o, kEventStep, kStepNormal, DestroySelf);
  On(o, kEventStep, kStepEnd, EndStep);
  On(o, kEventDestroy, 0, Destroyed);
  On(o, kEventCleanUp, 0, CleanUp);
  AddObject(1, "obj_bystander");
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}, RoomInstanceDef{0, 0, 1, 0}});
  StartGame();
  Log().clear();
  // The id is copied because the instance is freed during the first frame, after which a pointer
  // to it must not be used.
  int id = g_RunRoom->active.head->id;
  driver.RunFrames(2);
  // Destroyed in Step: no End Step, freed before drawing, never seen again.
  EXPECT_EQ(Log(), (std::vector<std::string>{"step", "destroy", "cleanup"}));
  EXPECT_EQ(Instance_FindById(id), nullptr);
  EXPECT_EQ(g_RunRoom->active.count, 1);
  EXPECT_TRUE(Object_FindByIndex(0)->instances.empty());
}

namespace {
// Each Step of obj_maker (object 1) makes one instance of the object s_makes names, once.
int s_makes = -1;
// Two makers stand in the room, but s_makes goes back to -1 after the first creation, so one
// instance is made in all. The speed of 3 lets the test see from x whether the motion walk reached
// it.
void MakerStep(CInstance* self, CInstance*) {
  Log().push_back("step maker " + std::to_string(self->id));
  if (s_makes < 0) return;
  CInstance* made = Command_CreateInstance(s_makes, 0, 0);
  made->SetHSpeed(3);
  s_makes = -1;
}
void MadeStep(CInstance* self, CInstance*) { Log().push_back("step " + std::to_string(self->id)); }
}  // namespace

// An instance made by a Step is left out of the Step walk under way, whether its object's list
// is walked before, after or during the maker's; later walks of the frame (motion) reach it.
TEST_F(FrameTest, InstancesMadeByAStepJoinTheStepWalksOfTheNextFrame) {
  // Objects 0, 1 and 2 stand for a list walked before, during and after the maker's own. With 1
  // the new instance is itself a maker.
  for (int makes : {0, 1, 2}) {
    SCOPED_TRACE(makes);
    // Ends and frees the previous pass's game, since the same object and room indices are added
    // again below.
    if (g_Run.running || g_RunRoom) Run_EndGame();
    Run_FreeGame();
    On(AddObject(0, "obj_before"), kEventStep, kStepNormal, MadeStep);
    On(AddObject(1, "obj_maker"), kEventStep, kStepNormal, MakerStep);
    On(AddObject(2, "obj_after"), kEventStep, kStepNormal, MadeStep);
    AddRoom(0, 60, {RoomInstanceDef{0, 0, 1, 0}, RoomInstanceDef{0, 0, 1, 0}});
    StartGame();
    Log().clear();
    s_makes = makes;
    driver.RunFrames(1);
    EXPECT_EQ(Count("step maker " + std::to_string(g_RunRoom->active.head->id)), 1);
    ASSERT_EQ(g_RunRoom->active.count, 3);
    // New instances join the end of the room's list, so the made one is third, after the two
    // makers.
    CInstance* made = g_RunRoom->active.head->nextInRoom->nextInRoom;
    // The log text depends on which object was made: an instance of object 1 logs as a maker, the
    // others as plain steps.
    const std::string madeStep = (makes == 1 ? "step maker " : "step ") + std::to_string(made->id);
    EXPECT_EQ(Count(madeStep), 0) << "stepped in the walk that made it";
    // It moved by 3 in the frame that made it although it did not step. The second frame brings
    // both its first step and x to 6.
    EXPECT_EQ(made->x, 3);
    driver.RunFrames(1);
    EXPECT_EQ(Count(madeStep), 1);
    EXPECT_EQ(made->x, 6);
    EXPECT_EQ(Count("step maker " + std::to_string(g_RunRoom->active.head->id)), 2);
  }
}

namespace {
void KeyHeld(CInstance*, CInstance*) { Log().push_back("held A"); }
void KeyPressed(CInstance*, CInstance*) { Log().push_back("pressed A"); }
void KeyReleased(CInstance*, CInstance*) { Log().push_back("released A"); }
void AnyHeld(CInstance*, CInstance*) { Log().push_back("held any"); }
void NoKey(CInstance*, CInstance*) { Log().push_back("no key"); }
void StepMark(CInstance*, CInstance*) { Log().push_back("step"); }
}  // namespace

// Sub-event 1 answers to any held key and 0 to no key held. The log fixes their order too: events
// of the key itself first, then the general one, then Step.
TEST_F(FrameTest, KeyMessagesBecomeKeyboardEventsBeforeStep) {
  CObject* o = AddObject(0, "obj_keys");
  On(o, kEventKeyboard, 'A', KeyHeld);
  On(o, kEventKeyPress, 'A', KeyPressed);
  On(o, kEventKeyRelease, 'A', KeyReleased);
  On(o, kEventKeyboard, 1, AnyHeld);
  On(o, kEventKeyboard, 0, NoKey);
  On(o, kEventStep, kStepNormal, StepMark);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  // Drops input left from before, so the first frame sees only the key pressed below.
  IO_Clear();
  Log().clear();
  IO_OnKeyDown('A', 0, false);
  driver.RunFrames(1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"held A", "pressed A", "held any", "step"}));
  Log().clear();
  IO_OnKeyDown('A', 0, true);   // auto-repeat: still held, no new press
  driver.RunFrames(1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"held A", "held any", "step"}));
  Log().clear();
  IO_OnKeyUp('A', 0);
  driver.RunFrames(1);
  // In the frame of the release the key no longer counts as held, so "no key" already fires along
  // with "released A".
  EXPECT_EQ(Log(), (std::vector<std::string>{"released A", "no key", "step"}));
  Log().clear();
  driver.RunFrames(1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"no key", "step"}));
}

namespace {
void GlobalLeftHeld(CInstance*, CInstance*) { Log().push_back("glob left"); }
void GlobalLeftPressed(CInstance*, CInstance*) { Log().push_back("glob left pressed"); }
void GlobalLeftReleased(CInstance*, CInstance*) { Log().push_back("glob left released"); }
void AnyPressed(CInstance*, CInstance*) { Log().push_back("any pressed"); }
void WheelDown(CInstance*, CInstance*) { Log().push_back("wheel down"); }
}  // namespace

TEST_F(FrameTest, GlobalMouseEventsFollowTheButtonsAndTheWheel) {
  CObject* o = AddObject(0, "obj_mouse");
  On(o, kEventMouse, 50, GlobalLeftHeld);
  On(o, kEventMouse, 53, GlobalLeftPressed);
  On(o, kEventMouse, 56, GlobalLeftReleased);
  On(o, kEventMouse, 12, AnyPressed);
  On(o, kEventMouse, 61, WheelDown);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  // The order of pressed and held events depends on the archive version, so it is set before the
  // first frame with input.
  g_ArchiveMajorVersion = 2;
  IO_Clear();
  Log().clear();
  IO_OnMouseDown(1, 5, 5);
  bool handled = false;
  IO_OnWheelDown(5, 5, &handled);
  driver.RunFrames(1);
  // Newer archives run the pressed step before the held step.
  EXPECT_EQ(Log(), (std::vector<std::string>{"any pressed", "glob left pressed", "glob left", "wheel down"}));
  Log().clear();
  IO_OnMouseUp(1, 5, 5);
  driver.RunFrames(1);
  // The wheel event is not repeated, because a wheel turn lasts for one frame, and the held event
  // stops in the frame of the release.
  EXPECT_EQ(Log(), (std::vector<std::string>{"glob left released"}));
}

namespace {
void Outside(CInstance*, CInstance*) { Log().push_back("outside"); }
}  // namespace

// The event fires on the crossing and not for each frame spent outside: the first leg ends with
// three frames outside but one entry. Coming back logs nothing, and the log is not cleared in
// between, so the second exit makes the total 2.
TEST_F(FrameTest, OutsideRoomFiresOnceEachTimeTheInstanceLeaves) {
  CObject* o = AddObject(0, "obj_walker");
  On(o, kEventOther, kOtherOutsideRoom, Outside);
  AddRoom(0, 60, {RoomInstanceDef{300, 100, 0, 0}});   // the room is 320 wide
  StartGame();
  CInstance* inst = g_RunRoom->active.head;
  inst->SetHSpeed(15);
  Log().clear();
  driver.RunFrames(4);   // 315, 330 (leaves), 345, 360
  EXPECT_EQ(Log().size(), 1u);
  inst->SetHSpeed(-30);
  driver.RunFrames(3);   // 330, 300 (back inside), 270
  inst->SetHSpeed(30);
  driver.RunFrames(3);   // 300, 330 (leaves again), 360
  EXPECT_EQ(Log().size(), 2u);
}

namespace {
void KeeperCreate(CInstance*, CInstance*) { Log().push_back("keeper create"); }
void KeeperRoomEnd(CInstance*, CInstance*) { Log().push_back("keeper roomend"); }
void KeeperRoomStart(CInstance*, CInstance*) { Log().push_back("keeper roomstart"); }
// The check on the room index keeps the carried instance from asking for room 1 again once it is
// there.
void KeeperStep(CInstance* self, CInstance*) {
  if (g_RunRoomIndex == 0) Command_GotoRoom(1);
}
}  // namespace

TEST_F(FrameTest, PersistentInstanceIsCarriedToTheNextRoomWithoutCreateEvents) {
  CObject* keeper = AddObject(0, "obj_keeper");
  keeper->flags |= kObjectPersistent;
  On(keeper, kEventCreate, 0, KeeperCreate);
  On(keeper, kEventOther, kOtherRoomEnd, KeeperRoomEnd);
  On(keeper, kEventOther, kOtherRoomStart, KeeperRoomStart);
  On(keeper, kEventStep, kStepNormal, KeeperStep);
  AddObject(1, "obj_local");
  AddRoom(0, 60, {RoomInstanceDef{1, 2, 0, 0}, RoomInstanceDef{0, 0, 1, 0}});
  // The second room defines no instances, so whatever is found in it was carried over.
  AddRoom(1, 60, {});
  Room_SetOrder({0, 1});
  StartGame();
  CInstance* inst = g_RunRoom->active.head;
  const int id = inst->id;
  // Moved away from its defined place at (1, 2), so that x being 40 later shows the instance kept
  // its state and was not built afresh.
  inst->SetPosition(40, 50);
  Log().clear();
  driver.RunFrames(1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"keeper roomend", "keeper roomstart"}));
  EXPECT_EQ(g_RunRoomIndex, 1);
  ASSERT_EQ(g_RunRoom->active.count, 1);   // the local instance stayed behind
  CInstance* carried = g_RunRoom->active.head;
  EXPECT_EQ(carried, inst);
  EXPECT_EQ(carried->id, id);
  EXPECT_EQ(carried->x, 40);
  EXPECT_EQ(Instance_FindById(id), carried);
  EXPECT_EQ(Object_FindByIndex(0)->instances.size(), 1u);
  EXPECT_TRUE(Object_FindByIndex(1)->instances.empty());
}

// The driver's clock paces the frames of the thread that made it. Another thread sleeping
// and reading the clock meanwhile (a job worker, the collector's thread) neither moves it
// nor reaches the driver, also once the driver is gone (under ASan: no use after free).
TEST(FrameDriverThreads, OtherThreadsKeepTheRealClockAcrossTheDriversLife) {
  const int64_t kMadeUp = int64_t(1) << 50;  // far beyond any real reading
  std::atomic<bool> stop{false};
  std::atomic<int> turns{0};
  std::atomic<int64_t> otherStart{0}, otherEnd{0};
  // Made on the heap so it can be deleted while the other thread is still running.
  auto* driver = new FrameDriver(kMadeUp);
  std::thread other([&] {
    otherStart = Timing_GetMicroseconds();
    while (!stop.load()) {
      Timing_Sleep(100, false);
      turns.fetch_add(1);
    }
    otherEnd = Timing_GetMicroseconds();
  });
  while (turns.load() < 5) std::this_thread::yield();
  // The other thread has slept at least five times by now, and none of that may show in the
  // driver's clock or its total.
  EXPECT_EQ(driver->Now(), kMadeUp);
  EXPECT_EQ(driver->TotalSlept(), 0);
  EXPECT_EQ(Timing_GetMicroseconds(), kMadeUp);  // this thread reads the made-up clock
  EXPECT_EQ(Run_Now(), kMadeUp);
  delete driver;
  // Five further turns counted from after the deletion make sure the other thread sleeps with the
  // driver gone.
  int target = turns.load() + 5;
  while (turns.load() < target) std::this_thread::yield();
  stop = true;
  // Joined before otherEnd is read, as the thread stores it last, and before the atomics it uses
  // go out of scope.
  other.join();
  EXPECT_LT(otherStart.load(), kMadeUp);
  // At least ten sleeps of 100 us lie between the two readings, five on each side of the deletion,
  // so the real clock must have moved by 1,000 us or more.
  EXPECT_GE(otherEnd.load() - otherStart.load(), 10 * 100);
}

namespace {
// A digest of the event log of a long run: each event adds (frame, event, instance id).
uint64_t s_digest = 0;
// The frame number the handlers put into the digest. The test uses it as its loop variable, as
// handlers are not passed a frame.
int s_logFrame = 0;
int64_t s_eventCounts[6] = {};
// Each part is mixed in by XOR and then a multiplication that wraps modulo 2^64, so the result
// depends on the order of events and not just on which occurred. The event is also the index into
// the counts and must be below 6.
void Digest(int event, int id) {
  for (uint64_t part : {uint64_t(s_logFrame), uint64_t(event), uint64_t(id)}) {
    s_digest ^= part;
    s_digest *= 1099511628211ull;
  }
  ++s_eventCounts[event];
}
void LogBegin(CInstance* self, CInstance*) { Digest(1, self->id); }
void LogAlarm(CInstance* self, CInstance*) { Digest(2, self->id); }
// Instance 100001 leaves 6 when divided by 7, so its turn comes in frame 6. It sets 1 + 1 = 2,
// which counts to 1 in frame 7 and fires in frame 8. No alarm exceeds 5 frames, so each is over
// before the next turn 7 frames on.
void LogStep(CInstance* self, CInstance*) {
  Digest(3, self->id);
  // Every seventh instance in turn starts an alarm of 1 to 5 frames when it has none running.
  if (self->GetAlarm(0) < 0 && self->id % 7 == s_logFrame % 7) self->SetAlarm(0, 1 + self->id % 5);
}
void LogEnd(CInstance* self, CInstance*) { Digest(4, self->id); }
void LogDraw(CInstance* self, CInstance*) { Digest(5, self->id); }
}  // namespace

// 600 frames of 10,000 instances give the event log the frame's phase order prescribes: every
// instance's Begin Step, due alarms, Step, End Step and Draw, in instance order, each frame.
TEST_F(FrameTest, SixHundredFramesOfTenThousandInstancesKeepTheirEventLog) {
  constexpr int kInstances = 10000, kFrames = 600, kFirstId = 100001;
  CObject* o = AddObject(0, "obj_logged");
  On(o, kEventStep, kStepBegin, LogBegin);
  On(o, kEventAlarm, 0, LogAlarm);
  On(o, kEventStep, kStepNormal, LogStep);
  On(o, kEventStep, kStepEnd, LogEnd);
  On(o, kEventDraw, 0, LogDraw);
  std::vector<RoomInstanceDef> defs;
  // Lays the instances out 100 to a row, for example number 205 at (5, 2). The ids are given
  // explicitly and run upwards from kFirstId, so the second half can compute them.
  for (int i = 0; i < kInstances; ++i) defs.push_back(RoomInstanceDef{float(i % 100), float(i / 100), 0, kFirstId + i});
  AddRoom(0, 60, std::move(defs));
  StartGame();
  s_digest = 14695981039346656037ull;
  for (int64_t& n : s_eventCounts) n = 0;
  for (s_logFrame = 0; s_logFrame < kFrames; ++s_logFrame) ASSERT_EQ(driver.RunFrames(1), 1);
  const uint64_t got = s_digest;
  int64_t gotCounts[6];
  // Saved because the expected log below is computed with the same Digest function and the same
  // globals.
  std::copy(std::begin(s_eventCounts), std::end(s_eventCounts), gotCounts);

  // The same log from the rules alone.
  s_digest = 14695981039346656037ull;
  for (int64_t& n : s_eventCounts) n = 0;
  // Holds alarm 0 of each instance, with -1 for idle. A fired alarm stays at 0 until the next
  // frame takes it to -1, where the test for 0 no longer matches, so it fires once.
  std::vector<int> alarm(kInstances, -1);
  for (s_logFrame = 0; s_logFrame < kFrames; ++s_logFrame) {
    // Each phase finishes for all instances before the next begins, hence one loop per phase and
    // not one loop over instances.
    for (int i = 0; i < kInstances; ++i) Digest(1, kFirstId + i);
    for (int i = 0; i < kInstances; ++i)
      if (alarm[i] >= 0 && --alarm[i] == 0) Digest(2, kFirstId + i);
    for (int i = 0; i < kInstances; ++i) {
      int id = kFirstId + i;
      Digest(3, id);
      if (alarm[i] < 0 && id % 7 == s_logFrame % 7) alarm[i] = 1 + id % 5;
    }
    for (int i = 0; i < kInstances; ++i) Digest(4, kFirstId + i);
    for (int i = 0; i < kInstances; ++i) Digest(5, kFirstId + i);
  }
  EXPECT_EQ(got, s_digest);
  // The digest can only tell that the logs differ. The counts show which event has too many or too
  // few entries.
  for (int e = 1; e <= 5; ++e) EXPECT_EQ(gotCounts[e], s_eventCounts[e]) << "event " << e;
  EXPECT_EQ(gotCounts[1], int64_t(kInstances) * kFrames);
  // Guards against a run in which no alarm fired on either side, which would match without testing
  // the alarm phase.
  EXPECT_GT(gotCounts[2], 0);
}
