// The path table, the PATH chunk loader, and the path source the instance path step reads.
#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Error.h"
#include "Files/Object/Instance.h"
#include "Files/Path/Path_Class.h"

namespace {
// Keeps paths in a table by index and fills it from an archive chunk. Indices stay stable:
// additions go at the end, and a deletion empties its slot without removing it, so a null path
// marks an empty slot and lookups must allow for one. Path_Init hands the instance layer two
// callbacks that query this table by index. Path_Load starts from an empty table and leaves
// through Refuse on failure, so a refused chunk leaves no paths behind.
struct Slot {
  std::unique_ptr<CPath> path;
  std::string name;
};
// Slots own their paths through pointers, so a CPath* from Path_Get survives growth of the table.
// It dies with Path_Delete, Path_FreeAll or a new load.
std::vector<Slot> s_paths;

std::string NewName(int index) { return "__newpath" + std::to_string(index); }

float SourceLength(int index) {
  const CPath* p = Path_Get(index);
  // -1 tells a missing path from an existing one of length 0.
  return p ? p->GetLength() : -1.0f;
}
void SourcePosition(int index, float f, float* x, float* y, float* speed) {
  // Without a path the outputs are left as the caller set them.
  if (const CPath* p = Path_Get(index)) p->GetPosition(f, x, y, speed);
}

// A negative slot means the fault belongs to no particular path and drops the number from the
// message. The table is emptied first, so that paths loaded before the fault do not stay.
bool Refuse(const char* field, int slot, uint64_t offset) {
  char text[160];
  if (slot >= 0)
    std::snprintf(text, sizeof text, "PATH: %s of path %d at offset %llu is invalid", field, slot,
                  static_cast<unsigned long long>(offset));
  else
    std::snprintf(text, sizeof text, "PATH: %s at offset %llu is invalid", field, static_cast<unsigned long long>(offset));
  Path_FreeAll();
  return Archive_RefuseChunk(text);
}

bool ReadInt(const uint8_t* archive, uint64_t at, int32_t* out) {
  uint32_t w = 0;
  if (!Archive_WordAt(archive, at, &w)) return false;
  *out = static_cast<int32_t>(w);
  return true;
}
}  // namespace

void Path_Init() {
  Path_FreeAll();
  PathSource source;
  source.length = SourceLength;
  source.position = SourcePosition;
  Instance_SetPathSource(source);
}

void Path_FreeAll() { std::vector<Slot>().swap(s_paths); }

bool Path_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  Path_FreeAll();
  // Words are read by offset from the archive's start, so the chunk body is turned into such an
  // offset.
  const uint64_t base = static_cast<uint64_t>(body - archive);
  uint32_t n = 0;
  if (size < 4 || !Archive_WordAt(archive, base, &n)) return Refuse("path count", -1, base);
  // The sum is done in 64 bits: with n = 0x40000000, 4 * n would wrap to 0 in 32 bits and pass.
  if (4ull + 4ull * n > size) return Refuse("slot list", -1, base);
  s_paths.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const int slot = static_cast<int>(i);
    uint32_t at = 0, nameAt = 0;
    Archive_WordAt(archive, base + 4 + 4ull * i, &at);
    // A zero offset leaves the slot empty but in place, so later paths keep their indices.
    if (at == 0) continue;
    int32_t kind = 0, closed = 0, precision = 0, count = 0;
    if (!Archive_WordAt(archive, at, &nameAt) || !ReadInt(archive, at + 4ull, &kind) ||
        !ReadInt(archive, at + 8ull, &closed) || !ReadInt(archive, at + 12ull, &precision))
      return Refuse("entry", slot, at);
    if (!ReadInt(archive, at + 16ull, &count)) return Refuse("point count", slot, at + 16ull);
    // This must come before the cast to unsigned below, which would turn a negative count into a
    // huge one.
    if (count < 0) return Refuse("point count", slot, at + 16ull);
    // Five words precede the points: name offset, kind, closed flag, precision and count. Each
    // point then takes 12 bytes.
    const uint64_t pointsAt = at + 20ull;
    // Checked before the vector is sized, so a bad count is refused rather than allocated.
    if (!Archive_InImage(archive + pointsAt, 12ull * static_cast<uint64_t>(count)))
      return Refuse("point count", slot, at + 16ull);
    const char* name = Archive_StringAt(nameAt);
    if (!name) return Refuse("name", slot, at);
    std::vector<PathPoint> points(static_cast<size_t>(count));
    // The copy relies on PathPoint being exactly three floats in the order x, y, speed; another
    // field there would break it. memcpy also works when the data is not aligned for floats.
    for (int32_t k = 0; k < count; ++k)
      std::memcpy(&points[static_cast<size_t>(k)], archive + pointsAt + 12ull * static_cast<uint64_t>(k), 12);
    auto path = std::make_unique<CPath>();
    path->LoadFrom(kind, closed != 0, precision, std::move(points));
    s_paths[i].path = std::move(path);
    s_paths[i].name = name;
  }
  return true;
}

int Path_Count() { return static_cast<int>(s_paths.size()); }

CPath* Path_Get(int index) {
  if (index < 0 || index >= Path_Count()) return nullptr;
  return s_paths[static_cast<size_t>(index)].path.get();
}

bool Path_Exists(int index) { return Path_Get(index) != nullptr; }

// The pointer belongs to the slot's string, so use it before the slot changes or the table grows.
const char* Path_GetName(int index) {
  return Path_Exists(index) ? s_paths[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}

int Path_FindByName(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < Path_Count(); ++i)
    if (Path_Exists(i) && s_paths[static_cast<size_t>(i)].name == name) return i;
  return -1;
}

int Path_CountExisting() {
  int n = 0;
  for (const Slot& s : s_paths) n += s.path != nullptr;
  return n;
}

int Path_Add() {
  const int index = Path_Count();
  s_paths.push_back(Slot{std::make_unique<CPath>(), NewName(index)});
  return index;
}

int Path_Duplicate(int index) {
  const CPath* source = Path_Get(index);
  if (!source) return -1;
  auto copy = std::make_unique<CPath>();
  copy->Assign(*source);
  const int added = Path_Count();
  // The copy gets a fresh name built from its own index, not the source's name.
  s_paths.push_back(Slot{std::move(copy), NewName(added)});
  return added;
}

bool Path_Assign(int destination, int source) {
  const CPath* from = Path_Get(source);
  // The source is checked before the self-assignment test, so an empty slot assigned to itself
  // returns false without raising the error.
  if (!from || destination < 0 || destination >= Path_Count()) return false;
  if (destination == source) {
    Error_Raise("ERROR: Can not assign a path to itself!");
    return false;
  }
  Slot& to = s_paths[static_cast<size_t>(destination)];
  // An existing destination object is reused, so pointers to it stay valid and its name is kept.
  if (!to.path) to.path = std::make_unique<CPath>();
  to.path->Assign(*from);
  return true;
}

bool Path_Delete(int index) {
  if (!Path_Exists(index)) return false;
  Slot& s = s_paths[static_cast<size_t>(index)];
  s.path.reset();
  std::string().swap(s.name);
  return true;
}
