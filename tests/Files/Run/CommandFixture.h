// A running room for the command and builtin tests: object 0 a player, 1 a solid wall, 2 a
// non-solid marker, all 16x16; raised errors are recorded, not shown.
#pragma once
#include "Files/Base/Error.h"
#include "tests/Files/Run/ShellFixture.h"

namespace shelltest {
class CommandTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Instance_SetSpriteSource(Square16Sprite);
    g_Error = ErrorState{};
    g_Error.dialogsOff = true;
    for (int i = 0; i < 3; ++i) AddObject(i, "obj")->sprite = 0;
    Object_FindByIndex(1)->flags |= kObjectSolid;
  }
  void TearDown() override {
    ShellTest::TearDown();
    Instance_SetSpriteSource(nullptr);
    g_Error = ErrorState{};
  }
  CInstance* Start(std::vector<RoomInstanceDef> defs) {
    AddRoom(0, 60, std::move(defs));
    StartGame();
    return Instance_FindFirstOfObject(0);
  }
};
}  // namespace shelltest
