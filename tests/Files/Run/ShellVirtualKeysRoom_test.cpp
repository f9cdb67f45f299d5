// Virtual keys belong to the room that made them: a room change frees them all.
#include <gtest/gtest.h>

#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Run/Run_Command.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

// Marks three virtual keys as used in the first room, runs frames there to show that they stay,
// then moves to the second room and expects them freed. The keys outlast a test, so the teardown
// resets them.
class VirtualKeysRoom : public ShellTest {
 protected:
  void TearDown() override {
    IO_VirtualKey_Reset();
    ShellTest::TearDown();
  }
};

TEST_F(VirtualKeysRoom, ARoomChangeFreesEveryVirtualKeyAndFramesInTheRoomKeepThem) {
  AddRoom(0, 30, {});
  AddRoom(1, 30, {});
  Object_InheritEvents();
  Room_SetOrder({0, 1});
  driver.Start();
  for (int slot : {0, 7, 127}) {
    VirtualKey* k = IO_VirtualKey_Get(slot);
    k->inUse = k->shown = true;
    k->key = 65;
  }
  driver.RunFrames(2);
  EXPECT_TRUE(IO_VirtualKey_Get(7)->inUse);
  Command_GotoRoom(1);
  driver.RunFrames(1);
  ASSERT_EQ(g_RunRoomIndex, 1);
  for (int slot : {0, 7, 127}) EXPECT_FALSE(IO_VirtualKey_Get(slot)->inUse) << slot;
  // Slot 0 was taken above, so getting it back shows it can be handed out again.
  EXPECT_EQ(IO_VirtualKey_FindFree(), 0);
}

}  // namespace
