// ROOM: slot list, room records, instance entries (48 bytes each).
#include "Files/Room/Room_Load.h"

#include <cstring>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Room/Room_Class.h"

namespace {
float Float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

bool Fail(const char* what, int room, uint64_t offset) {
  DebugConsoleOutput("ROOM: %s of room %d at offset %llu lies outside the archive\n", what, room,
                     static_cast<unsigned long long>(offset));
  return false;
}

CCode* CodeOf(uint32_t index) {
  if (static_cast<int32_t>(index) < 0) return nullptr;
  int code = Code_Create(static_cast<int32_t>(index), 0);
  return code >= 0 ? Code_Get(code) : nullptr;
}
}  // namespace

bool Room_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  uint32_t n = 0;
  const uint64_t base = static_cast<uint64_t>(body - archive);
  if (size < 4 || !Archive_WordAt(archive, base, &n) || 4ull + 4ull * n > size) return Fail("slot list", -1, base);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = 0;
    Archive_WordAt(archive, base + 4 + 4ull * i, &at);
    if (at == 0) continue;
    uint32_t w[13];
    for (int f = 0; f < 13; ++f)
      if (!Archive_WordAt(archive, at + 4ull * f, &w[f])) return Fail("record", static_cast<int>(i), at);
    auto* r = new CRoom();
    r->index = static_cast<int>(i);
    const char* name = w[0] ? Archive_StringAt(w[0]) : nullptr;
    r->name = name ? name : "";
    r->width = static_cast<int32_t>(w[2]);
    r->height = static_cast<int32_t>(w[3]);
    r->speed = static_cast<int32_t>(w[4]);
    r->persistent = w[5] != 0;
    r->creationCode = CodeOf(w[8]);
    uint32_t listAt = w[12], count = 0;
    if (listAt != 0) {
      if (!Archive_WordAt(archive, listAt, &count) || count > (1u << 24) || !Archive_InImage(archive + listAt + 4, 4ull * count)) {
        delete r;
        return Fail("instance list", static_cast<int>(i), listAt);
      }
      for (uint32_t k = 0; k < count; ++k) {
        uint32_t entryAt = 0, e[12];
        Archive_WordAt(archive, listAt + 4 + 4ull * k, &entryAt);
        for (int f = 0; f < 12; ++f) {
          if (!Archive_WordAt(archive, entryAt + 4ull * f, &e[f])) {
            delete r;
            return Fail("instance entry", static_cast<int>(i), entryAt);
          }
        }
        RoomInstanceDef d;
        d.x = static_cast<float>(static_cast<int32_t>(e[0]));
        d.y = static_cast<float>(static_cast<int32_t>(e[1]));
        d.objectIndex = static_cast<int32_t>(e[2]);
        d.id = static_cast<int32_t>(e[3]);
        d.creationCode = CodeOf(e[4]);
        d.xscale = Float(e[5]);
        d.yscale = Float(e[6]);
        d.imageSpeed = Float(e[7]);
        d.imageIndex = static_cast<float>(static_cast<int32_t>(e[8]));
        d.colour = e[9];
        d.angle = Float(e[10]);
        d.preCreateCode = CodeOf(e[11]);
        r->instances.push_back(d);
      }
    }
    if (!Room_Add(r)) {
      delete r;
      return Fail("slot", static_cast<int>(i), at);
    }
  }
  return true;
}
