// OBJT: slot list, entries by format version, the event block with one code index per event.
#include "Files/Object/Object_Load.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"

namespace {
// Builds the game's objects from the archive's object chunk. Object_Load walks the slot table,
// reads each entry's nine words, lets LoadPhysics take the format-dependent part and report where
// the events begin, and has LoadEvents attach the handlers before the object is added. Parent
// links are checked and events inherited after the last slot, since a parent may stand in a later
// slot than its child. Offsets in the data count from the archive's start, and a failed check ends
// the load through Archive_RefuseChunk.
std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// Refusals name the field, the object and the field's archive offset (in hex), then say what
// is wrong with it.
bool Refuse(const char* what, int object, uint64_t offset, const std::string& why) {
  return Archive_RefuseChunk(std::string("OBJT: ") + what + " of object " + std::to_string(object) + " at offset " +
                             Hex(offset) + " " + why);
}
bool Fail(const char* what, int object, uint64_t offset) { return Refuse(what, object, offset, "lies outside the archive"); }

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0.
float Float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

constexpr int32_t kMaxVertices = 1 << 20;
constexpr uint32_t kMaxEventKinds = 64;

// The physics block (format 6 and later) and the vertices; returns where the events begin.
bool LoadPhysics(CObject* o, const uint8_t* archive, uint64_t at, int version, uint64_t* eventsAt) {
  uint32_t p[12] = {};
  // Format 9 added three words after the vertex count; for older formats those fields keep the
  // values the object was created with.
  const int words = version >= 9 ? 12 : 9;
  for (int f = 0; f < words; ++f)
    if (!Archive_WordAt(archive, at + 36ull + 4ull * f, &p[f])) return Fail("physics fields", o->index, at + 36ull);
  o->usesPhysics = p[0] != 0;
  CObject::Physics& ph = o->physics;
  ph.sensor = p[1] != 0;
  ph.shape = static_cast<int32_t>(p[2]);
  ph.density = Float(p[3]);
  ph.restitution = Float(p[4]);
  ph.group = static_cast<int32_t>(p[5]);
  ph.linearDamping = Float(p[6]);
  ph.angularDamping = Float(p[7]);
  // Read as signed, so 0xFFFFFFFF becomes -1 and is refused below.
  const int32_t vertices = static_cast<int32_t>(p[8]);
  if (version >= 9) {
    ph.friction = Float(p[9]);
    ph.awake = p[10] != 0;
    ph.kinematic = p[11] != 0;
  }
  // The 36-byte entry and 9 or 12 physics words come first: 36 + 36 = 72, or 36 + 48 = 84. With an
  // entry at 1000, format 9 and 3 vertices, the vertices start at 1084 and the events at 1108.
  const uint64_t vertsAt = at + (version >= 9 ? 84ull : 72ull);
  if (vertices < 0 || vertices > kMaxVertices)
    return Refuse("vertex list", o->index, vertsAt,
                  "has a count of " + std::to_string(vertices) + ", outside 0.." + std::to_string(kMaxVertices));
  // This covers the whole list, which is why the reads in the loop ignore their results.
  if (!Archive_InImage(archive + vertsAt, 8ull * static_cast<uint32_t>(vertices)))
    return Refuse("vertex list", o->index, vertsAt, "of " + std::to_string(vertices) + " vertices runs past the archive's end");
  for (int32_t v = 0; v < vertices; ++v) {
    uint32_t x = 0, y = 0;
    Archive_WordAt(archive, vertsAt + 8ull * v, &x);
    Archive_WordAt(archive, vertsAt + 8ull * v + 4, &y);
    ph.vertices.push_back({Float(x), Float(y)});
  }
  *eventsAt = vertsAt + 8ull * static_cast<uint32_t>(vertices);
  return true;
}

// A parent chain that comes back to an object would make inheritance walk forever.
bool RefuseParentCycles() {
  const int n = Object_Count();
  for (int i = 0; i < n; ++i) {
    CObject* o = Object_FindByIndex(i);
    if (!o) continue;
    int steps = 0;
    for (CObject* p = Object_FindByIndex(o->parent); p; p = Object_FindByIndex(p->parent)) {
      // The step limit catches a chain that runs into a loop without returning to its start. With
      // three slots and parents 0 to 1, 1 to 2 and 2 to 1, the walk from 0 never meets 0 but is
      // refused at its fourth step.
      if (p == o || ++steps > n) {
        char text[300];
        std::snprintf(text, sizeof text, "OBJT: object %d (%s): its parent chain (parent %d) comes back to it", i,
                      o->name.c_str(), o->parent);
        return Archive_RefuseChunk(text);
      }
    }
  }
  return true;
}

// The block is a kind count followed by one list offset per kind; a list is a count followed by
// entry offsets. An entry holds the sub-kind at 0 and an action offset at 8, and the action holds
// the code index at 32.
bool LoadEvents(CObject* o, const uint8_t* archive, uint64_t blockAt) {
  uint32_t kinds = 0;
  if (!Archive_WordAt(archive, blockAt, &kinds)) return Fail("event block", o->index, blockAt);
  if (kinds > kMaxEventKinds)
    return Refuse("event kind count", o->index, blockAt,
                  "is " + std::to_string(kinds) + ", more than " + std::to_string(kMaxEventKinds));
  for (uint32_t k = 0; k < kinds; ++k) {
    uint32_t listAt = 0, count = 0;
    if (!Archive_WordAt(archive, blockAt + 4 + 4ull * k, &listAt)) return Fail("event list offset", o->index, blockAt);
    // A zero offset means the object has no events of this kind.
    if (listAt == 0) continue;
    if (!Archive_WordAt(archive, listAt, &count)) return Fail("event list", o->index, listAt);
    // The product is taken in 64 bits; in 32 bits a count of 0x40000000 would wrap to 0 and pass.
    if (!Archive_InImage(archive + listAt + 4, 4ull * count))
      return Refuse("event list", o->index, listAt, "of " + std::to_string(count) + " entries runs past the archive's end");
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t entryAt = 0, sub = 0, actionAt = 0, codeIndex = 0;
      // Each read supplies the offset for the next, and the chain stops at the first failure. The
      // event is allocated after it, so a refusal here leaves none behind.
      if (!Archive_WordAt(archive, listAt + 4 + 4ull * i, &entryAt) || !Archive_WordAt(archive, entryAt, &sub) ||
          !Archive_WordAt(archive, entryAt + 8ull, &actionAt) || !Archive_WordAt(archive, actionAt + 32ull, &codeIndex))
        return Fail("event entry", o->index, listAt + 4 + 4ull * i);
      auto* ev = new CEvent();
      int code = Code_Create(static_cast<int32_t>(codeIndex), 0);
      // When no code can be created the event is still set, with null code.
      ev->code = code >= 0 ? Code_Get(code) : nullptr;
      o->SetEvent(static_cast<int>(k), static_cast<int>(sub), ev);
    }
  }
  return true;
}
}  // namespace

bool Object_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  uint32_t n = 0;
  const uint64_t base = static_cast<uint64_t>(body - archive);
  if (size < 4 || !Archive_WordAt(archive, base, &n)) {
    return Archive_RefuseChunk("OBJT: the chunk at offset " + Hex(base) + " (" + std::to_string(size) +
                               " bytes) is too short for its slot count");
  }
  // Computed in 64 bits because a count of 0x3FFFFFFF would wrap to 0 in 32. Passing it also keeps
  // the slot reads below within the chunk.
  if (4ull + 4ull * n > size) {
    return Archive_RefuseChunk("OBJT: slot count " + std::to_string(n) + " at offset " + Hex(base) +
                               " runs past the chunk's end (" + std::to_string(size) + " bytes)");
  }
  const int version = Archive_FormatVersion();
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = 0;
    Archive_WordAt(archive, base + 4 + 4ull * i, &at);
    // An empty slot creates no object, but later objects keep their slot number as index.
    if (at == 0) continue;
    uint32_t w[10];
    for (int f = 0; f < 9; ++f)
      if (!Archive_WordAt(archive, at + 4ull * f, &w[f])) return Fail("entry", static_cast<int>(i), at);
    auto* o = new CObject();
    o->index = static_cast<int>(i);
    const char* name = w[0] ? Archive_StringAt(w[0]) : nullptr;
    o->name = name ? name : "";
    int32_t sprite = static_cast<int32_t>(w[1]);
    // With bits 28 to 30 clear, the top bit is a mark and not part of the index: 0x80000005 sets
    // the global mark and gives sprite 5. A value such as 0xFFFFFFFF has those bits set and stays
    // -1.
    if ((w[1] & 0x70000000u) == 0) {
      if (w[1] & 0x80000000u) g_ObjectSpriteMark = true;
      sprite = static_cast<int32_t>(w[1] & 0x7FFFFFFFu);
    }
    o->sprite = sprite;
    o->flags = kObjectEligible | (w[2] ? uint32_t{kObjectVisible} : 0u) | (w[3] ? uint32_t{kObjectManaged} : 0u) | (w[4] ? uint32_t{kObjectSolid} : 0u) |
               (w[6] ? uint32_t{kObjectPersistent} : 0u);
    o->depth = static_cast<int32_t>(w[5]);
    o->parent = static_cast<int32_t>(w[7]);
    o->mask = static_cast<int32_t>(w[8]);
    // Before format 6 the events follow the nine words directly; later formats have LoadPhysics
    // move this on.
    uint64_t eventsAt = at + 36ull;
    if (version >= 6 && !LoadPhysics(o, archive, at, version, &eventsAt)) {
      delete o;
      return false;
    }
    const bool loaded = LoadEvents(o, archive, eventsAt);
    // Object_Add runs only once the events have loaded, so a partly read object is never added.
    if (!loaded || !Object_Add(o)) {
      delete o;   // with its handlers
      return loaded ? Refuse("slot", static_cast<int>(i), base + 4 + 4ull * i, "names an object that is already loaded") : false;
    }
  }
  Object_CoverSlots(static_cast<int>(n));   // absent slots count too
  // Must come before Object_InheritEvents, which relies on parent chains that end.
  if (!RefuseParentCycles()) return false;
  Object_InheritEvents();
  Object_AddInternal();
  return true;
}
