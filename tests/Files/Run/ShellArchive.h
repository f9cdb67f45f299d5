// Writes small game archives for the shell tests: a header, one object with events bound to
// code-table entries, rooms of instances, and the string pool.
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
};

// beforeFunc adds chunks ahead of FUNC (scripts, global codes); funcs are FUNC's names.
inline std::vector<uint8_t> BuildArchive(uint32_t major, float gameSpeed, const std::vector<ArchObject>& objects,
                                         const std::vector<ArchRoom>& rooms,
                                         const std::function<void(ArchiveWriter&)>& beforeFunc = nullptr,
                                         const std::vector<RefDesc>& funcs = {}) {
  ArchiveWriter w;
  Gen8Desc g;
  g.major = major;
  g.gameSpeed = gameSpeed;
  g.gameName = "ShellProbe";
  g.displayName = "Shell Probe";
  g.windowWidth = 320;
  g.windowHeight = 240;
  for (size_t i = 0; i < rooms.size(); ++i) g.roomOrder.push_back(static_cast<uint32_t>(i));
  w.AddGen8(g);
  if (beforeFunc) beforeFunc(w);
  w.AddFunc(funcs);
  w.AddVari({});

  int objt = w.AddChunk("OBJT");
  ChunkBody& ob = w.Body(objt);
  // Lay out: count, slot offsets, then each entry followed by its event block.
  const uint32_t n = static_cast<uint32_t>(objects.size());
  std::vector<uint32_t> entryAt(n);
  uint32_t pos = 4 + 4 * n;
  auto eventBlockSize = [](const ArchObject& o) {
    uint32_t kinds = 15, size = 4 + 4 * kinds;
    for (uint32_t k = 0; k < kinds; ++k) {
      uint32_t m = 0;
      for (const ArchEvent& e : o.events) m += e.kind == static_cast<int>(k) ? 1 : 0;
      if (m) size += 4 + 4 * m + m * (12 + 36);
    }
    return size;
  };
  for (uint32_t i = 0; i < n; ++i) {
    entryAt[i] = pos;
    pos += 84 + eventBlockSize(objects[i]);
  }
  ob.U32(n);
  for (uint32_t i = 0; i < n; ++i) ob.Ref(objt, entryAt[i]);
  for (uint32_t i = 0; i < n; ++i) {
    const ArchObject& o = objects[i];
    ob.Str(o.name);
    ob.I32(-1);                // sprite
    ob.U32(1);                 // visible
    ob.U32(0);                 // managed
    ob.U32(0);                 // solid
    ob.I32(0);                 // depth
    ob.U32(o.persistent ? 1 : 0);
    ob.I32(o.parent);
    ob.I32(-1);                // mask
    for (int f = 0; f < 12; ++f) ob.U32(0);   // physics words, vertex count 0
    const uint32_t block = static_cast<uint32_t>(ob.Size());
    const uint32_t kinds = 15;
    ob.U32(kinds);
    uint32_t listPos = block + 4 + 4 * kinds;
    std::vector<uint32_t> listAt(kinds, 0);
    for (uint32_t k = 0; k < kinds; ++k) {
      uint32_t m = 0;
      for (const ArchEvent& e : o.events) m += e.kind == static_cast<int>(k) ? 1 : 0;
      if (m) {
        listAt[k] = listPos;
        listPos += 4 + 4 * m + m * (12 + 36);
      }
    }
    for (uint32_t k = 0; k < kinds; ++k) {
      if (listAt[k]) ob.Ref(objt, listAt[k]);
      else ob.U32(0);
    }
    for (uint32_t k = 0; k < kinds; ++k) {
      if (!listAt[k]) continue;
      std::vector<ArchEvent> ev;
      for (const ArchEvent& e : o.events)
        if (e.kind == static_cast<int>(k)) ev.push_back(e);
      const uint32_t m = static_cast<uint32_t>(ev.size());
      const uint32_t entries = listAt[k] + 4 + 4 * m;
      ob.U32(m);
      for (uint32_t j = 0; j < m; ++j) ob.Ref(objt, entries + j * 48);
      for (uint32_t j = 0; j < m; ++j) {
        ob.I32(ev[j].sub);
        ob.U32(1);
        ob.Ref(objt, entries + j * 48 + 12);
        for (int f = 0; f < 8; ++f) ob.U32(0);   // action record: only the code index is read
        ob.I32(ev[j].codeIndex);
      }
    }
  }

  int room = w.AddChunk("ROOM");
  ChunkBody& rb = w.Body(room);
  const uint32_t r = static_cast<uint32_t>(rooms.size());
  rb.U32(r);
  std::vector<uint32_t> recordAt(r);
  pos = 4 + 4 * r;
  for (uint32_t i = 0; i < r; ++i) {
    recordAt[i] = pos;
    pos += 96 + 4 + 8 /* bg, view lists */ + 4 + 4 * static_cast<uint32_t>(rooms[i].instances.size()) +
           48 * static_cast<uint32_t>(rooms[i].instances.size()) + 4;
  }
  for (uint32_t i = 0; i < r; ++i) rb.Ref(room, recordAt[i]);
  for (uint32_t i = 0; i < r; ++i) {
    const ArchRoom& a = rooms[i];
    const uint32_t base = recordAt[i];
    const uint32_t bgAt = base + 96, viewAt = bgAt + 4, instAt = viewAt + 4;
    const uint32_t count = static_cast<uint32_t>(a.instances.size());
    const uint32_t tilesAt = instAt + 4 + 4 * count + 48 * count;
    rb.Str(a.name);
    rb.U32(0);                 // caption
    rb.I32(320);
    rb.I32(240);
    rb.I32(a.speed);
    rb.U32(0);                 // persistent
    rb.U32(0);
    rb.U32(0);
    rb.I32(a.creationCode);
    rb.U16(0);
    rb.U16(1);                 // record level
    rb.Ref(room, bgAt);
    rb.Ref(room, viewAt);
    rb.Ref(room, instAt);
    rb.Ref(room, tilesAt);
    for (int f = 0; f < 5; ++f) rb.U32(0);
    rb.F32(0);
    rb.F32(0);
    rb.F32(0.1f);
    rb.U32(0);
    rb.U32(0);
    rb.U32(0);                 // backgrounds: none
    rb.U32(0);                 // views: none
    rb.U32(count);
    for (uint32_t k = 0; k < count; ++k) rb.Ref(room, instAt + 4 + 4 * count + 48 * k);
    for (uint32_t k = 0; k < count; ++k) {
      rb.I32(10 + 10 * static_cast<int>(k));
      rb.I32(20);
      rb.I32(a.instances[k].first);
      rb.I32(a.instances[k].second);
      rb.I32(-1);
      rb.F32(1);
      rb.F32(1);
      rb.F32(1);
      rb.I32(0);
      rb.U32(0xFFFFFFFF);
      rb.F32(0);
      rb.I32(-1);
    }
    rb.U32(0);                 // tiles: none
  }
  w.AddStringsChunk();
  return w.Finish();
}

}  // namespace shelltest
