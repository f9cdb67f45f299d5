// A small in-memory game for the shell tests: objects with native handlers that log what
// ran, one room, and a frame driver on a made-up clock.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Main.h"

namespace shelltest {

inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

inline CObject* AddObject(int index, const char* name, int parent = -1) {
  auto* o = new CObject();
  o->index = index;
  o->name = name;
  o->parent = parent;
  Object_Add(o);
  return o;
}

inline void On(CObject* o, int kind, int sub, EventNativeFn fn) {
  auto* ev = new CEvent();
  ev->native = fn;
  o->SetEvent(kind, sub, ev);
}

inline CRoom* AddRoom(int index, int speed, std::vector<RoomInstanceDef> defs) {
  auto* r = new CRoom();
  r->index = index;
  r->name = "room" + std::to_string(index);
  r->speed = speed;
  r->width = 320;
  r->height = 240;
  r->instances = std::move(defs);
  Room_Add(r);
  return r;
}

inline int Count(const std::string& what) {
  int n = 0;
  for (auto& s : Log()) n += s == what ? 1 : 0;
  return n;
}

inline int IndexOf(const std::string& what, int occurrence = 0) {
  int seen = 0;
  for (size_t i = 0; i < Log().size(); ++i) {
    if (Log()[i] == what && seen++ == occurrence) return static_cast<int>(i);
  }
  return -1;
}

// Sprite 0 of the collision tests: one 16x16 frame, box 0..15, origin at the top left.
inline bool Square16Sprite(int index, SpriteShape* out) {
  if (index != 0) return false;
  *out = SpriteShape{1, 0, 0, 15, 15, 0, 0, kSpriteBoxCollision, 1, true, 16, 16};
  return true;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Run_FreeGame();
    Log().clear();
    g_ArchiveMajorVersion = 1;
  }
  void TearDown() override {
    if (g_Run.running || g_RunRoom) Run_EndGame();
    Run_FreeGame();
    g_ArchiveMajorVersion = 2;
  }
  void StartGame() {
    Object_InheritEvents();
    Room_SetOrder({0});
    driver.Start();
  }
  FrameDriver driver;
};

}  // namespace shelltest
