// Cameras: following with borders, speeds and room edges; the saved-game block and refused
// blocks; the camera area cache; room start and end with cloned view cameras; the camera and
// view builtins with their errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Camera/Camera_Class.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/Script_Object.h"
#include "Files/Object/Object_Event.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/Files/Run/ShellFixture.h"
#include "tests/support/TestGame.h"

using namespace shelltest;

namespace {

// Drives cameras through a running game: they follow instances, are saved and loaded, are cached
// by area, are cloned for rooms and run scripts. CCameraManager holds the cameras in numbered
// slots, and the tests mostly keep the id and look the camera up again, since a pointer would
// dangle after a destroy or a room change. Most tests build their rooms first, start the game and
// only then create cameras or step frames. The derived fixture makes the same checks by way of the
// builtin table, where errors come back as messages.
class Cameras : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_ArchiveMajorVersion = 2;
    AddObject(0, "obj");
  }
  // The size is set before StartGame, so the running room already has the edges that following
  // cameras are held to.
  void StartRoom(int w, int h) {
    CRoom* r = AddRoom(0, 30, {});
    r->width = w;
    r->height = h;
    StartGame();
  }
  // Makes an instance of object 0 and a 640 by 360 camera that targets it by id. The fields are
  // written directly, so Rebuild is needed to bring the matrices into line with them. The view
  // starts at 0, 0, and the manager keeps ownership of the camera.
  CCamera* Following(float x, float y, float border, float speed) {
    CInstance* inst = Command_CreateInstance(0, x, y);
    CCamera* c = CCameraManager::CreateCamera();
    c->viewWidth = 640;
    c->viewHeight = 360;
    c->borderX = c->borderY = border;
    c->speedX = c->speedY = speed;
    c->target = inst->id;
    c->Rebuild();
    return c;
  }
};

TEST_F(Cameras, FollowingKeepsTheTargetInsideTheBorderAtTheSpeedLimit) {
  StartRoom(2000, 1000);
  CCamera* c = Following(1000, 500, 32, -1);
  c->Update();
  // The view moves just far enough to leave the border beyond the target: 1000 + 32 - 640 = 392
  // across and 500 + 32 - 360 = 172 down. A speed of -1 sets no limit, so it gets there in one
  // update.
  EXPECT_FLOAT_EQ(c->viewX, 392);
  EXPECT_FLOAT_EQ(c->viewY, 172);
  CCamera* slow = Following(1000, 500, 32, 10);
  slow->Update();
  // With a speed of 10 the same goal is approached ten units per update on each axis.
  EXPECT_FLOAT_EQ(slow->viewX, 10);
  EXPECT_FLOAT_EQ(slow->viewY, 10);
  slow->Update();
  EXPECT_FLOAT_EQ(slow->viewX, 20);
  // A border of half the width or more centres the target.
  CCamera* centred = Following(1000, 500, 400, -1);
  // Two borders of 400 do not fit into a width of 640, so the target goes to the middle: 1000 -
  // 320 = 680.
  centred->Update();
  EXPECT_FLOAT_EQ(centred->viewX, 1000 - 320);
  // Followed by object index as well; an update script that names a script stops following.
  CCamera* byObject = Following(1000, 500, 32, -1);
  // A target can be an object index as well as an instance id; 0 is the object added by the
  // fixture.
  byObject->target = 0;
  byObject->Update();
  EXPECT_GT(byObject->viewX, 0);
  // The view rectangle is what Apply reads back from the matrices.
  c->Apply();
  // The rectangle is recovered from float matrices, which is why these checks allow a small
  // tolerance.
  const GR_ViewRect& v = GR_GetView2D();
  EXPECT_NEAR(v.x, 392, 0.01);
  EXPECT_NEAR(v.y, 172, 0.01);
  EXPECT_NEAR(v.w, 640, 0.01);
  EXPECT_NEAR(v.h, 360, 0.01);
}

TEST_F(Cameras, ARoomNarrowerThanTheViewStartsAtANegativeX) {
  StartRoom(500, 1000);
  CCamera* c = Following(100, 500, 32, -1);
  c->Update();
  // The view cannot fit between both room edges, and the right one wins: 500 - 640 = -140. The
  // target alone would not move the view, as 100 is already more than 32 from its left side.
  EXPECT_FLOAT_EQ(c->viewX, 500 - 640);
}

TEST_F(Cameras, SavedTablesComeBackInTheirSlotsAndBadBlocksAreRefused) {
  for (int i = 0; i < 6; ++i) CCameraManager::CreateCamera();
  // Leaves slots 0, 2 and 5 in use with gaps between them. A loader that packed the cameras
  // together would change their ids and break every script that stored one.
  for (int i : {1, 3, 4}) CCameraManager::DestroyCamera(i);
  CCameraManager::GetCamera(5)->viewX = 55;
  CCameraManager::GetCamera(2)->target = 100007;
  IBuffer saved(64, BUFFER_GROW, 1);
  CCameraManager::Serialise(&saved);
  CCameraManager::Clear();
  saved.Seek(0, 0);
  ASSERT_TRUE(CCameraManager::Deserialise(&saved));
  for (int slot : {0, 2, 5}) {
    ASSERT_NE(CCameraManager::GetCamera(slot), nullptr) << slot;
    EXPECT_EQ(CCameraManager::GetCamera(slot)->id, slot);
  }
  EXPECT_EQ(CCameraManager::GetCamera(1), nullptr);
  EXPECT_FLOAT_EQ(CCameraManager::GetCamera(5)->viewX, 55);
  EXPECT_EQ(CCameraManager::GetCamera(2)->target, 100007);
  // A block naming slot -5, or one cut short, leaves the table as it is.
  auto block = [](int capacity, int id, bool cut) {
    // Builds a block by hand: capacity, a count of one, the slot, then the record. The caller
    // deletes the buffer.
    auto* b = new IBuffer(64, BUFFER_GROW, 1);
    RValue v;
    RValue_InitUnset(&v);
    for (double d : {double(capacity), 1.0, double(id)}) {
      RValue_SetReal(&v, d);
      b->Write(BUFFER_S32, &v);
    }
    // A whole record here is 105 floats followed by six integers. The cut one ends after three
    // floats, so the loader runs out of data in the middle of a camera.
    for (int k = 0; k < (cut ? 3 : 96 + 9); ++k) {
      RValue_SetReal(&v, 0);
      b->Write(BUFFER_F32, &v);
    }
    for (int k = 0; !cut && k < 6; ++k) b->Write(BUFFER_S32, &v);
    b->Seek(0, 0);
    return b;
  };
  // The three cases are a negative slot, a record that ends early and a negative capacity.
  for (auto [capacity, id, cut] : {std::tuple{1, -5, false}, std::tuple{1, 3, true}, std::tuple{-1, 0, false}}) {
    IBuffer* b = block(capacity, id, cut);
    EXPECT_FALSE(CCameraManager::Deserialise(b)) << id;
    delete b;
    // The cameras loaded earlier must still be there, so a block has to be checked in full before
    // it replaces anything.
    EXPECT_FLOAT_EQ(CCameraManager::GetCamera(5)->viewX, 55);
    EXPECT_EQ(CCameraManager::GetCamera(0)->id, 0);
  }
}

TEST_F(Cameras, TheAreaCacheReusesBuiltCamerasAndReplacesTheOldest) {
  Draw_CameraCacheReset();
  CCamera* c = CCameraManager::CreateCamera();
  g_CameraFramesDrawn = 1;
  Draw_SetCameraArea(0, 0, 320, 240, 0, c);
  Draw_SetCameraArea(0, 0, 320, 240, 0, c);
  // The same area set twice takes up one entry, not two.
  EXPECT_EQ(Draw_CameraCacheUsed(), 1);
  for (int i = 0; i < 20; ++i) {
    // Each area gets its own frame number, so the entries differ in age and there is a definite
    // oldest one to replace. Twenty different areas pass through, and the count stops at 16.
    g_CameraFramesDrawn = 2 + i;
    Draw_SetCameraArea(float(i), 0, 320, 240, 0, c);
  }
  EXPECT_EQ(Draw_CameraCacheUsed(), 16);
  EXPECT_FLOAT_EQ(c->viewX, 19);
  // Repeating the latest area can be served from the cache, but the view must still be set.
  Draw_SetCameraArea(19, 0, 320, 240, 0, c);
  EXPECT_NEAR(GR_GetView2D().x, 19, 0.01);
}

TEST_F(Cameras, RoomsLookThroughClonesThatGoAtRoomEndUnlessPersistent) {
  CRoom* r0 = AddRoom(0, 30, {});
  CRoom* r1 = AddRoom(1, 30, {});
  r0->persistent = true;
  CCamera* def0 = CCameraManager::CreateCamera();
  CCamera* def1 = CCameraManager::CreateCamera();
  r0->views[0].camera = def0->id;
  r1->views[0].camera = def1->id;
  // Set once both default cameras exist and before a room starts, so that the clones are created
  // after the boundary.
  CCameraManager::SetArchiveBoundary(CCameraManager::CachedIndex());
  Object_InheritEvents();
  Room_SetOrder({0, 1});
  driver.Start();
  // The clone's number is kept, not its pointer, because the checks below ask whether that slot
  // still holds a camera.
  const int clone0 = g_RunRoom->views[0].camera;
  EXPECT_NE(clone0, def0->id);
  ASSERT_NE(CCameraManager::GetCamera(clone0), nullptr);
  EXPECT_TRUE(CCameraManager::GetCamera(clone0)->clone);
  // View 1 was given no camera here, yet asking for it returns the clone of view 0.
  EXPECT_EQ(CCameraManager::ViewCamera(1), CCameraManager::GetCamera(clone0));
  Command_GotoRoom(1);
  // The room change is carried out by the frame loop, so one frame has to run before its effects
  // can be checked.
  driver.RunFrames(1);
  EXPECT_NE(CCameraManager::GetCamera(clone0), nullptr);   // the persistent room keeps it
  const int clone1 = g_RunRoom->views[0].camera;
  Command_GotoRoom(0);
  driver.RunFrames(1);
  EXPECT_EQ(CCameraManager::GetCamera(clone1), nullptr);   // gone with its room
  // Coming back to the persistent room reuses its first clone and does not make another.
  EXPECT_EQ(g_RunRoom->views[0].camera, clone0);
}

// Each room start makes the instance camera scripts run as; its room end frees it, so room
// changes leave the root set as they found it.
// A camera script reads its camera's id as event_object, also around another camera's script
// run inside it; the event's object comes back afterwards.
std::vector<int> s_seenEventObjects;
// While set, the next recorded script call runs this camera's begin script from inside itself.
CCamera* s_innerCamera = nullptr;
// Notes the event object on entry and, after a nested run, once more, which shows whether the
// inner camera's run put the outer value back.
RValue* RecordEventObject(KvObjectBase*, KvObjectBase*, RValue* result, int, RValue**) {
  s_seenEventObjects.push_back(g_CurrentEvent.object);
  if (s_innerCamera) {
    CCamera* inner = s_innerCamera;
    // Cleared before the nested call, because the inner camera runs this same function and would
    // otherwise call itself without end.
    s_innerCamera = nullptr;
    inner->RunBeginScript();
    s_seenEventObjects.push_back(g_CurrentEvent.object);
  }
  return result;
}

TEST_F(Cameras, CameraScriptsReadTheirCameraAsTheEventObject) {
  StartRoom(640, 480);
  CCamera* outer = CCameraManager::CreateCamera();
  CCamera* inner = CCameraManager::CreateCamera();
  if (!Variable_NameTablesExist()) Variable_InitNameTables(0, 0);   // method objects name their members
  RValue fn;
  fn.pObj = Method_CreateCompiled(RecordEventObject, nullptr, 0, false, nullptr);
  fn.flags = 0;
  fn.kind = VALUE_OBJECT;
  // One camera uses its update script and the other its begin script, so both kinds are covered by
  // the same recorder.
  outer->SetUpdateScript(&fn);
  inner->SetBeginScript(&fn);
  s_seenEventObjects.clear();
  s_innerCamera = inner;
  // An arbitrary value that is neither reset nor left over: it must be back once the outermost
  // script ends.
  g_CurrentEvent.object = 7;
  EXPECT_TRUE(outer->RunScript(&outer->updateScript));
  // The outer id on entry, the inner id from the nested run, then the outer id again after it
  // returns.
  EXPECT_EQ(s_seenEventObjects, (std::vector<int>{outer->id, inner->id, outer->id}));
  EXPECT_EQ(g_CurrentEvent.object, 7);
  g_CurrentEvent.object = -1;
}

TEST_F(Cameras, RoomChangesLeaveNoScriptInstanceBehind) {
  AddRoom(0, 30, {});
  AddRoom(1, 30, {});
  Object_InheritEvents();
  Room_SetOrder({0, 1});
  driver.Start();
  ASSERT_NE(CCameraManager::ScriptInstance(), nullptr);
  // Counts the objects in the garbage collector's root container; one that a room end failed to
  // remove would raise the number.
  auto roots = [] {
    int n = 0;
    ObjectSet_ForEach(GC_GetRootContainer()->m_set, [&](KvObjectBase*) { ++n; });
    return n;
  };
  // Taken after the first room has started, so its script instance is already counted and each
  // change should swap one for another.
  const int before = roots();
  for (int i = 0; i < 3; ++i) {
    // Switches between rooms 0 and 1, so three changes include a return to a room already visited.
    Command_GotoRoom(1 - g_RunRoomIndex);
    driver.RunFrames(1);
  }
  EXPECT_EQ(roots(), before);
}

// ---- builtins ----------------------------------------------------------------------------

class CameraBuiltins : public Cameras {
 protected:
  void SetUp() override {
    Cameras::SetUp();
    // Empties the function table first, so that lookups find only the camera builtins registered
    // next.
    Function_FreeTable();
    Camera_RegisterBuiltins();
  }
  void TearDown() override {
    Function_FreeTable();
    Cameras::TearDown();
  }
  // Looks the builtin up by name and calls it as a script would, with pointers into args. The
  // arguments are freed after the call, so callers must not use them again; the result is theirs
  // to release.
  RValue Call(const char* name, std::vector<RValue> args) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    RValue result;
    RValue_InitUnset(&result);
    std::vector<RValue*> ptrs;
    for (RValue& a : args) ptrs.push_back(&a);
    Function_CallBuiltin(nullptr, nullptr, &result, static_cast<int>(args.size()), index, ptrs.data());
    for (RValue& a : args) RValue_FreeAny(&a);
    return result;
  }
  static RValue Real(double d) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, d);
    return v;
  }
  static RValue Array(int n) {
    RValue v;
    RValue_InitUnset(&v);
    RefDynamicArrayOfRValue* a = Array_CreateSized(n);
    a->m_Owner = nullptr;
    RValue_InitArray(&v, a);
    return v;
  }
  // Returns the message of the error that the call raised, or an empty string when it raised none,
  // so a successful call can be checked in the same way.
  std::string ErrorOf(const char* name, std::vector<RValue> args) {
    TestGameErrorCapture capture;
    try {
      RValue r = Call(name, std::move(args));
      RValue_FreeAny(&r);
    } catch (const TestGameError& e) {
      return e.message;
    }
    return "";
  }
};

TEST_F(CameraBuiltins, ViewsMatricesActiveAndDefaults) {
  StartRoom(2000, 1000);
  const double id = Call("camera_create_view", {Real(10), Real(20), Real(320), Real(240)}).val;
  EXPECT_EQ(Call("camera_get_view_speed_x", {Real(id)}).val, -1);
  EXPECT_EQ(Call("camera_get_view_target", {Real(id)}).val, -1);
  EXPECT_EQ(Call("camera_get_view_x", {Real(999)}).val, -1);   // no such camera: silent
  Call("camera_set_view_pos", {Real(id), Real(100), Real(50)});
  RValue m = Call("camera_get_view_mat", {Real(id)});
  ASSERT_EQ(RValue_Kind(&m), uint32_t{VALUE_ARRAY});
  // Element 12 holds the sideways shift, the negated centre of the view: x 100 plus half of the
  // width 320 gives -260. The old position would have given -170.
  EXPECT_FLOAT_EQ(static_cast<float>(m.pArray->m_Array[12].val), -(100 + 160));   // rebuilt for the new place
  RValue_FreeAny(&m);
  Call("camera_apply", {Real(id)});
  CCameraManager::SetActiveCamera(static_cast<int>(id));
  EXPECT_EQ(Call("camera_get_active", {}).val, id);
  Call("camera_destroy", {Real(id)});
  // Destroying the active camera must not leave its id behind as the active one.
  EXPECT_EQ(Call("camera_get_active", {}).val, -1);
  Call("camera_set_default", {Real(0)});
  EXPECT_EQ(Call("camera_get_default", {}).val, 0);
  // View ports: halves to even.
  Call("view_set_xport", {Real(9), Real(10.5)});
  // The value was written to view 9 but is read from view 0, so an index out of range falls back
  // to the first view. 10.5 goes to 10 and 11.5 to 12, the even neighbour each time.
  EXPECT_EQ(Call("view_get_xport", {Real(0)}).val, 10);
  Call("view_set_xport", {Real(0), Real(11.5)});
  EXPECT_EQ(Call("view_get_xport", {Real(0)}).val, 12);
}

TEST_F(CameraBuiltins, WrongArgumentsRaiseTheirMessages) {
  const double id = Call("camera_create", {}).val;
  const double other = Call("camera_create", {}).val;
  struct Case {
    const char* name;
    std::vector<RValue> args;
    const char* message;
  };
  // Each row breaks one rule: the argument count, the array length, the argument type or the
  // cameras named. In camera_copy_transforms the destination comes first, so the missing camera 77
  // is reported as the one to copy to.
  Case cases[] = {
      {"camera_apply", {}, "camera_apply() - wrong number of arguments"},
      {"camera_create", {Real(1)}, "camera_create() - doesn't take any arguments"},
      {"camera_create_view", {Real(1), Real(2)}, "camera_create_view() - must have at least 4 arguments"},
      {"camera_set_view_mat", {Real(id), Array(15)}, "camera_set_view_mat() - must be 16 entries in array"},
      {"camera_set_proj_mat", {Real(id), Real(3)}, "camera_set_proj_mat() - array invalid (has it been created properly?)"},
      {"camera_copy_transforms", {Real(id), Real(id)}, "camera_copy_transforms() - source and destination cameras are the same"},
      {"camera_copy_transforms", {Real(77), Real(id)}, "camera_copy_transforms() - camera to copy to doesn't exist"},
      {"camera_set_update_script", {Real(id), Array(1)}, "camera_set_update_script :: invalid script reference"},
  };
  // A copy of the matrix taken beforehand, compared byte by byte afterwards, shows that the
  // refused calls changed nothing in it.
  const Matrix44 before = CCameraManager::GetCamera(static_cast<int>(id))->view;
  for (Case& c : cases) EXPECT_EQ(ErrorOf(c.name, std::move(c.args)), c.message);
  EXPECT_EQ(std::memcmp(&before, &CCameraManager::GetCamera(static_cast<int>(id))->view, sizeof before), 0);
  // Two different existing cameras raise no error, which shows that the refusals above come from
  // the arguments.
  EXPECT_EQ(ErrorOf("camera_copy_transforms", {Real(id), Real(other)}), "");
}

}  // namespace
