// Event dispatch: nesting limit, the rule for pending room changes, and event and key names.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {
int s_depthReached = 0;
int s_nested = 0;

void Recurse(CInstance* self, CInstance*) {
  ++s_nested;
  s_depthReached = std::max(s_depthReached, g_EventDepth);
  Instance_PerformEvent(self, self, kEventOther, 10);   // User Defined 0 calls itself
}
void Mark(CInstance*, CInstance*) { Log().push_back("ran"); }
}  // namespace

class EventTest : public ShellTest {};

TEST_F(EventTest, NestingDeeperThan32ReportsTheErrorAndStops) {
  CObject* o = AddObject(0, "obj_loop");
  On(o, kEventOther, 10, Recurse);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  g_Error = ErrorState{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  s_nested = s_depthReached = 0;
  Instance_PerformEvent(g_RunRoom->active.head, nullptr, kEventOther, 10);
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(s_nested, kMaxEventDepth);
  EXPECT_EQ(s_depthReached, kMaxEventDepth);
  EXPECT_EQ(g_EventDepth, 0);
  EXPECT_TRUE(g_Error.occurred);
  EXPECT_NE(out.find("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
            std::string::npos);
  g_Error = ErrorState{};
}

TEST_F(EventTest, PendingRoomChangeLetsOnlyPersistentLifeEventsRun) {
  CObject* plain = AddObject(0, "obj_plain");
  CObject* keeper = AddObject(1, "obj_keeper");
  keeper->flags |= kObjectPersistent;
  for (CObject* o : {plain, keeper}) {
    On(o, kEventAlarm, 0, Mark);
    On(o, kEventStep, kStepNormal, Mark);
    On(o, kEventCleanUp, 0, Mark);
  }
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}, RoomInstanceDef{0, 0, 1, 0}});
  AddRoom(1, 60, {});
  Room_SetOrder({0, 1});
  StartGame();
  CInstance* a = g_RunRoom->active.head;
  CInstance* b = a->nextInRoom;
  g_RoomChange = 1;
  struct Case {
    CInstance* inst;
    int kind;
    bool runs;
  } cases[] = {{a, kEventAlarm, false}, {a, kEventStep, false}, {a, kEventCleanUp, true},
               {b, kEventAlarm, true},  {b, kEventStep, false}, {b, kEventCleanUp, true}};
  for (const Case& c : cases) {
    Log().clear();
    Instance_PerformEvent(c.inst, c.inst, c.kind, 0);
    EXPECT_EQ(Log().size(), c.runs ? 1u : 0u) << "kind " << c.kind << " persistent " << (c.inst == b);
  }
  g_RoomChange = kRoomChangeNone;
}

TEST_F(EventTest, InheritedEventsComeFromTheNearestAncestor) {
  CObject* base = AddObject(0, "obj_base");
  CObject* mid = AddObject(1, "obj_mid", 0);
  AddObject(2, "obj_leaf", 1);
  On(base, kEventStep, kStepNormal, Mark);
  On(base, kEventDraw, 0, Mark);
  On(mid, kEventDraw, 0, Recurse);
  Object_InheritEvents();
  CObject* leaf = Object_FindByIndex(2);
  ASSERT_NE(leaf->GetEvent(kEventStep, 0), nullptr);
  EXPECT_EQ(leaf->GetEvent(kEventStep, 0)->owner, 0);
  EXPECT_EQ(leaf->GetEvent(kEventDraw, 0)->owner, 1);
  EXPECT_EQ(leaf->GetEvent(kEventCreate, 0), nullptr);
  ObjectLists_Rebuild();
  EXPECT_EQ(ObjectLists_Get(kEventStep, 0), (std::vector<int>{0, 1, 2}));
}

namespace {
// Each line names the instance, the event or code and the event being performed meanwhile.
std::string Made(const CInstance* self, const char* what) {
  return std::to_string(self->id) + " " + what + " (object " + std::to_string(g_CurrentEvent.object) + ", type " +
         std::to_string(g_CurrentEvent.type) + ")";
}
void MadePre(CInstance* self, CInstance*) { Log().push_back(Made(self, "pre")); }
void MadeCreate(CInstance* self, CInstance*) { Log().push_back(Made(self, "create")); }
// Becomes object 3 in its Pre-Create: its Create is object 3's.
void ShiftPre(CInstance* self, CInstance*) {
  Log().push_back(Made(self, "pre"));
  Command_InstanceChange(self, 3, false);
}
// The first plain instance asks for another room and takes the last instance with it.
void LeaveCreate(CInstance* self, CInstance*) {
  Log().push_back(Made(self, "create"));
  if (self->id != 100002) return;
  Command_GotoRoom(1);
  Instance_FindById(100005)->flags |= kInstDeleted;
}
int s_preCode, s_creationCode;   // their addresses stand for two codes
bool LogCode(KvObjectBase* self, KvObjectBase*, CCode* code) {
  const void* which = code;
  Log().push_back(Made(static_cast<CInstance*>(self), which == &s_preCode ? "pre code" : "creation code"));
  return true;
}
}  // namespace

// Each made instance in turn: Pre-Create, its pre-create code, Create (of the object it is by
// then), its creation code. Once a room change is pending only persistent instances get the
// events, while every instance still runs its codes; an instance destroyed meanwhile gets none.
TEST_F(EventTest, RoomStartRunsEachInstancesCreationStepsInOrder) {
  CObject* shifter = AddObject(0, "obj_shifter");
  CObject* plain = AddObject(1, "obj_plain");
  CObject* keeper = AddObject(2, "obj_keeper");
  CObject* target = AddObject(3, "obj_target");
  keeper->flags |= kObjectPersistent;
  On(shifter, kEventPreCreate, 0, ShiftPre);
  On(shifter, kEventCreate, 0, MadeCreate);
  On(plain, kEventPreCreate, 0, MadePre);
  On(plain, kEventCreate, 0, LeaveCreate);
  On(keeper, kEventPreCreate, 0, MadePre);
  On(keeper, kEventCreate, 0, MadeCreate);
  On(target, kEventCreate, 0, MadeCreate);
  std::vector<RoomInstanceDef> defs;
  for (auto [object, id] : {std::pair{0, 100001}, {1, 100002}, {2, 100003}, {1, 100004}, {1, 100005}}) {
    RoomInstanceDef d;
    d.objectIndex = object;
    d.id = id;
    d.preCreateCode = reinterpret_cast<CCode*>(&s_preCode);
    d.creationCode = reinterpret_cast<CCode*>(&s_creationCode);
    defs.push_back(d);
  }
  AddRoom(0, 60, defs);
  AddRoom(1, 60, {});
  Room_SetOrder({0, 1});
  Event_SetCodeExecutor(LogCode);
  StartGame();
  Event_SetCodeExecutor(nullptr);
  g_RoomChange = kRoomChangeNone;
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "100001 pre (object 0, type 14)", "100001 pre code (object -1, type -1)",
                       "100001 create (object 3, type 0)", "100001 creation code (object -1, type -1)",
                       "100002 pre (object 1, type 14)", "100002 pre code (object -1, type -1)",
                       "100002 create (object 1, type 0)", "100002 creation code (object -1, type -1)",
                       "100003 pre (object 2, type 14)", "100003 pre code (object -1, type -1)",
                       "100003 create (object 2, type 0)", "100003 creation code (object -1, type -1)",
                       "100004 pre code (object -1, type -1)", "100004 creation code (object -1, type -1)"}));
  for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom)
    EXPECT_EQ((inst->flags & kInstCreated) != 0, inst->id != 100005) << inst->id;
}

namespace {
void ParentPre(CInstance* self, CInstance*) { Log().push_back(Made(self, "parent pre")); }
void ParentCreate(CInstance* self, CInstance*) { Log().push_back(Made(self, "parent create")); }
void OwnCreate(CInstance* self, CInstance*) { Log().push_back(Made(self, "own create")); }
void NewCreate(CInstance* self, CInstance*) { Log().push_back(Made(self, "new create")); }
void TakeParent(int index, int parent) {
  CObject* o = Object_FindByIndex(index);
  o->parent = parent;
  o->RemoveInheritedEvents();
  o->InheritEvents();
}
// Object 1 gets a new Create of its own, object 2 a parent with creation handlers, object 4
// loses its parent.
void Rewire(CInstance* self, CInstance*) {
  Log().push_back(Made(self, "rewire"));
  On(Object_FindByIndex(1), kEventCreate, 0, NewCreate);
  TakeParent(2, 3);
  TakeParent(4, -1);
}
}  // namespace

// The handlers a room start runs are the tables' when each instance's turn comes: a Create
// that replaces or reparents handlers changes them for the instances after it.
TEST_F(EventTest, RoomStartRunsTheHandlersTheTablesHoldAtEachInstance) {
  On(AddObject(0, "obj_rewire"), kEventCreate, 0, Rewire);
  On(AddObject(1, "obj_own"), kEventCreate, 0, OwnCreate);
  AddObject(2, "obj_orphan");
  CObject* parent = AddObject(3, "obj_parent");
  On(parent, kEventPreCreate, 0, ParentPre);
  On(parent, kEventCreate, 0, ParentCreate);
  AddObject(4, "obj_child", 3);
  std::vector<RoomInstanceDef> defs;
  for (auto [object, id] : {std::pair{1, 100001}, {2, 100002}, {4, 100003}, {0, 100004}, {1, 100005}, {2, 100006},
                            {4, 100007}}) {
    RoomInstanceDef d;
    d.objectIndex = object;
    d.id = id;
    defs.push_back(d);
  }
  AddRoom(0, 60, defs);
  StartGame();
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "100001 own create (object 1, type 0)", "100003 parent pre (object 3, type 14)",
                       "100003 parent create (object 3, type 0)", "100004 rewire (object 0, type 0)",
                       "100005 new create (object 1, type 0)", "100006 parent pre (object 3, type 14)",
                       "100006 parent create (object 3, type 0)"}));
}

TEST(EventNames, TableOfKindsKeysAndSubKinds) {
  struct Case {
    unsigned kind, sub;
    const char* text;
  } cases[] = {
      {0, 0, "Create Event"},
      {2, 3, "Alarm Event for alarm 3"},
      {3, 1, " Step Event1"},
      {4, 999, " Step Event<undefined>"},
      {5, 112, "Keyboard Event for F1 Key"},
      {5, 108, "Keyboard Event for <unknown> Key"},
      {5, 100, "Keyboard Event for Keypad-4 Key"},
      {6, 23, "Mouse Event for Joystick 1 Button 3"},
      {6, 34, "Mouse Event for Joystick 2 Down"},
      {6, 20, "Mouse Event for <unknown>"},
      {7, 4, "Other Event: Room Start"},
      {7, 12, "Other Event: User Defined 2"},
      {7, 45, "Other Event: Outside View 5"},
      {7, 26, "Other Event: <unknown>"},
      {7, 62, "Async Event: HTTP"},
      {7, 64, "Async Event: <unknown>"},
      {8, 64, "Draw Event"},
      {9, 65, "Key Press Event for A-key Key"},
      {10, 32, "Key Release Event for <Space> Key"},
      {12, 0, "<Unknown Event>"},
      {14, 0, "PreCreate Event"},
      {15, 0, "<Unknown Event>"},
  };
  for (const Case& c : cases) EXPECT_STREQ(EventName(c.kind, c.sub), c.text) << c.kind << "," << c.sub;
}

namespace {
std::vector<int> s_buttons;
std::vector<std::string> s_shown;
std::string s_clipboard = "unchanged";
int FakeDialog(const char* text, bool) {
  s_shown.push_back(text);
  int b = s_buttons.front();
  s_buttons.erase(s_buttons.begin());
  return b;
}
void FakeClipboard(const char* text) { s_clipboard = text; }
}  // namespace

TEST(ErrorDialog, CopyClearAndTheButtonsThatEndIt) {
  ErrorDialog_SetHost(FakeDialog, FakeClipboard, nullptr);
  ErrorDialog_SetSuppressed(false);
  ErrorForm form;
  std::string text = "ERROR in\naction number 1\n\xc3\xa9";
  form.text = text.c_str();
  // Ignore is not offered: pressing it does nothing; Copy puts the UTF-8 text on the
  // clipboard; Clear empties the box, after which Copy leaves the clipboard alone.
  s_buttons = {kErrorIgnore, kErrorCopy, kErrorClear, kErrorCopy, kErrorAbort};
  s_clipboard = "unchanged";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ShowErrorDialog(&form), 1);
  // The text is on standard error once as the dialog shows, however often it is shown again.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), text + "\n");
  EXPECT_EQ(s_clipboard, text);
  EXPECT_EQ(form.text, nullptr);
  ASSERT_EQ(s_shown.size(), 5u);
  EXPECT_EQ(s_shown[4], " ");
  // With Ignore allowed it ends the dialog with 0.
  form.text = text.c_str();
  form.ignoreAllowed = true;
  s_buttons = {kErrorIgnore};
  EXPECT_EQ(ShowErrorDialog(&form), 0);
  ErrorDialog_SetHost(nullptr, nullptr, nullptr);
}

namespace {
int s_boxResult = 0;
int FakeMessageBox(const char*) { return s_boxResult; }
}  // namespace

// Start-up errors reach the user: the text goes to standard error once, whether the message box
// shows it too or cannot be shown (a display whose dialogs fail); the host's answer comes back.
TEST(ErrorDialog, MessageBoxTextGoesToStandardErrorOnceShownOrNot) {
  ErrorDialog_SetHost(nullptr, nullptr, FakeMessageBox);
  ErrorDialog_SetSuppressed(false);
  for (int hostResult : {-1, 1}) {
    SCOPED_TRACE(hostResult);
    s_boxResult = hostResult;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox("Unable to find game!!: /nowhere/empty.win"), hostResult);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unable to find game!!: /nowhere/empty.win\n");
  }
  ErrorDialog_SetHost(nullptr, nullptr, nullptr);
}

// A draw event's walk over the layers runs while any object has the event, whether or not it
// has instances (the walk sets each layer's depth), and not once none has: a deleted object
// stays on the event's list until the lists are rebuilt, yet no longer counts.
TEST_F(EventTest, DrawEventWalksRunWhileAnObjectHasTheEvent) {
  g_ArchiveMajorVersion = 2;   // rooms of layers
  constexpr int kDrawBegin = 72, kDrawEnd = 73, kPreDraw = 76;
  CObject* drawn = AddObject(0, "obj_drawn");
  On(drawn, kEventDraw, kDrawBegin, Mark);
  CObject* absent = AddObject(1, "obj_absent");   // no instance of it
  On(absent, kEventDraw, kDrawEnd, Mark);
  On(absent, kEventDraw, kPreDraw, Mark);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 100001}});
  StartGame();
  ASSERT_NE(g_RunRoom->layers.tail, nullptr);
  g_RunRoom->active.head->depth = 40;
  struct Case {
    int sub;
    bool walks;   // the layers' depth was set
    size_t ran;
  };
  auto check = [](const std::vector<Case>& cases, const char* when) {
    for (const Case& c : cases) {
      Log().clear();
      GR_CurrentDepth = 12345;
      Draw_PerformEvent(DrawRect{0, 0, 320, 240}, kEventDraw, c.sub);
      EXPECT_EQ(GR_CurrentDepth != 12345, c.walks) << when << ", sub-kind " << c.sub;
      EXPECT_EQ(Log().size(), c.ran) << when << ", sub-kind " << c.sub;
    }
  };
  check({{kDrawBegin, true, 1}, {kDrawEnd, true, 0}, {kPreDraw, true, 0}, {74, false, 0}}, "all objects");
  Object_Remove(1);
  ASSERT_EQ(ObjectLists_Get(kEventDraw, kDrawEnd), std::vector<int>{1});   // listed still
  check({{kDrawBegin, true, 1}, {kDrawEnd, false, 0}, {kPreDraw, false, 0}}, "the absent object deleted");
  GR_CurrentDepth = 12345;
  EXPECT_FALSE(Draw_PerformPreDrawEvent(DrawRect{0, 0, 320, 240}, kEventDraw, kPreDraw, false));
  EXPECT_EQ(GR_CurrentDepth, 12345);
}
