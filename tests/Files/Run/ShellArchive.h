// Writes small game archives for the shell tests through the archive writer: a header,
// objects with events bound to code-table entries, rooms of instances, and the string pool.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/archive/ArchiveWriter.h"

namespace shelltest {
using namespace kvarchive;

struct ArchEvent {
  int kind, sub, codeIndex;
};
struct ArchObject {
  std::string name;
  bool persistent = false;
  int parent = -1;
  std::vector<ArchEvent> events;
};
struct ArchRoom {
  std::string name;
  int speed = 30;
  std::vector<std::pair<int, int>> instances;
  int creationCode = -1;   // object index, id (0: next id)
  int width = 320, height = 240;
  uint16_t flags = 0;   // bit 0 views on, bit 1 clear the window, bit 2 keep the display buffer
};

// beforeFunc adds chunks ahead of FUNC (scripts, global codes); funcs are FUNC's names.
inline std::vector<uint8_t> BuildArchive(uint32_t major, float gameSpeed, const std::vector<ArchObject>& objects,
                                         const std::vector<ArchRoom>& rooms,
                                         const std::function<void(ArchiveWriter&)>& beforeFunc = nullptr,
                                         const std::vector<RefDesc>& funcs = {}, uint32_t windowFlags = 0) {
  ArchiveWriter w;
  Gen8Desc g;
  g.major = major;
  g.gameSpeed = gameSpeed;
  g.gameName = "ShellProbe";
  g.displayName = "Shell Probe";
  g.windowWidth = 320;
  g.windowHeight = 240;
  g.windowFlags = windowFlags;
  for (size_t i = 0; i < rooms.size(); ++i) g.roomOrder.push_back(static_cast<uint32_t>(i));
  w.AddGen8(g);
  if (beforeFunc) beforeFunc(w);
  w.AddFunc(funcs);
  w.AddVari({});

  std::vector<ObjtDesc> objt;
  for (const ArchObject& o : objects) {
    ObjtDesc d;
    d.name = o.name;
    d.persistent = o.persistent;
    d.parent = o.parent;
    for (const ArchEvent& e : o.events) d.events.push_back({e.kind, e.sub, e.codeIndex});
    objt.push_back(d);
  }
  AddObjt(w, objt);
  std::vector<RoomDesc> roomDescs;
  for (const ArchRoom& a : rooms) {
    RoomDesc d;
    d.name = a.name;
    d.width = a.width;
    d.height = a.height;
    d.speed = a.speed;
    d.creationCode = a.creationCode;
    d.flags = a.flags;
    for (size_t k = 0; k < a.instances.size(); ++k)
      d.instances.push_back({10 + 10 * static_cast<int32_t>(k), 20, a.instances[k].first, a.instances[k].second});
    roomDescs.push_back(d);
  }
  AddRoom(w, roomDescs);
  w.AddStringsChunk();
  return w.Finish();
}

}  // namespace shelltest
