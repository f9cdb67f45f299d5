// The timeline table, the TMLN chunk loader and the deferred freeing of what a running moment
// removes.
#include "Files/Timeline/Timeline_Main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Object_Event.h"
#include "Files/Timeline/Timeline_Class.h"

namespace {
// Keeps the timelines in an indexed table, fills it from an archive chunk and delays frees while a
// moment runs. A slot with a null timeline is an empty index, which lookups treat as nonexistent.
// Removal moves ownership into the retire functions: outside a moment the object dies there,
// inside one it waits in a list that the outermost TimeLine_EndMoment empties. Each
// TimeLine_BeginMoment therefore needs its matching end.
struct Slot {
  std::unique_ptr<CTimeLine> timeline;
  std::string name;
};
std::vector<Slot> s_timelines;

// Nesting depth of running moments; the two lists below collect removals while it is above 0.
int s_momentDepth = 0;
std::vector<std::unique_ptr<CTimeLine>> s_retiredTimelines;
std::vector<std::unique_ptr<CEvent>> s_retiredEvents;

bool Refuse(const char* field, int slot, uint64_t offset) {
  char text[160];
  if (slot >= 0)
    std::snprintf(text, sizeof text, "TMLN: %s of timeline %d at offset %llu is invalid", field, slot,
                  static_cast<unsigned long long>(offset));
  else
    std::snprintf(text, sizeof text, "TMLN: %s at offset %llu is invalid", field, static_cast<unsigned long long>(offset));
  // Emptying the table here means a refused chunk leaves no partly loaded timelines behind.
  TimeLine_Init();
  return Archive_RefuseChunk(text);
}

// The event an entry describes: the code index stored in its first action; none for offset 0.
bool LoadEvent(const uint8_t* archive, uint32_t entryAt, std::unique_ptr<CEvent>* out) {
  auto ev = std::make_unique<CEvent>();
  if (entryAt != 0) {
    uint32_t actionAt = 0, codeIndex = 0;
    // The 64-bit constants keep offset sums from wrapping: a 32-bit offset near its maximum plus 8
    // stays large and can fail the bounds test.
    if (!Archive_WordAt(archive, entryAt + 8ull, &actionAt) || !Archive_WordAt(archive, actionAt + 32ull, &codeIndex))
      return false;
    const int code = Code_Create(static_cast<int32_t>(codeIndex), 0);
    // A negative result from Code_Create still yields an event, with null code.
    ev->code = code >= 0 ? Code_Get(code) : nullptr;
  }
  *out = std::move(ev);
  return true;
}

// An entry is a name offset (read by TimeLine_Load), a count at +4, then pairs of time and event
// offset from +8. A count of 3 therefore needs 24 bytes there.
bool LoadEntry(const uint8_t* archive, int slot, uint32_t at, CTimeLine* tl) {
  uint32_t word = 0;
  if (!Archive_WordAt(archive, at + 4ull, &word)) return Refuse("entry", slot, at);
  const int32_t count = static_cast<int32_t>(word);
  const uint64_t momentsAt = at + 8ull;
  if (count < 0 || !Archive_InImage(archive + momentsAt, 8ull * static_cast<uint64_t>(count)))
    return Refuse("moment count", slot, at + 4ull);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t time = 0, eventAt = 0;
    // The range test above covers both words of the pair, so these results go unchecked.
    Archive_WordAt(archive, momentsAt + 8ull * i, &time);
    Archive_WordAt(archive, momentsAt + 8ull * i + 4, &eventAt);
    std::unique_ptr<CEvent> ev;
    if (!LoadEvent(archive, eventAt, &ev)) return Refuse("moment event", slot, momentsAt + 8ull * i + 4);
    tl->LoadMoment(static_cast<int32_t>(time), std::move(ev));
  }
  return true;
}

void FreeRetired() {
  // Freeing a timeline may retire more events; those go at once (no moment is running).
  std::vector<std::unique_ptr<CTimeLine>> timelines;
  // The shared list is already empty when the timeline destructors run.
  timelines.swap(s_retiredTimelines);
  timelines.clear();
  s_retiredEvents.clear();
}
}  // namespace

void TimeLine_Init() {
  std::vector<Slot> old;
  // Taking the table out first means lookups see no timelines while the old ones are retired.
  old.swap(s_timelines);
  for (Slot& s : old) TimeLine_RetireTimeline(std::move(s.timeline));
}

void TimeLine_Free() { TimeLine_Init(); }

bool TimeLine_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  TimeLine_Init();
  const uint64_t base = static_cast<uint64_t>(body - archive);
  uint32_t n = 0;
  if (size < 4 || !Archive_WordAt(archive, base, &n)) return Refuse("timeline count", -1, base);
  // The count word and the offsets must fit the chunk: 3 slots need 16 bytes.
  if (4ull + 4ull * n > size) return Refuse("slot list", -1, base);
  s_timelines.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = 0, nameAt = 0;
    Archive_WordAt(archive, base + 4 + 4ull * i, &at);
    // A zero offset leaves the slot empty, so later timelines keep their archive indices.
    if (at == 0) continue;
    if (!Archive_WordAt(archive, at, &nameAt)) return Refuse("entry", static_cast<int>(i), at);
    const char* name = nameAt ? Archive_StringAt(nameAt) : "";
    if (!name) return Refuse("name", static_cast<int>(i), at);
    auto tl = std::make_unique<CTimeLine>();
    // LoadEntry has already refused the chunk and emptied the table; the half-filled timeline is
    // still local and is freed on return.
    if (!LoadEntry(archive, static_cast<int>(i), at, tl.get())) return false;
    s_timelines[i].timeline = std::move(tl);
    s_timelines[i].name = name;
  }
  return true;
}

bool TimeLine_Prepare(void (*setEvent)(int object, int type, int number)) {
  for (int i = 0; i < TimeLine_Count(); ++i) {
    const CTimeLine* tl = TimeLine_Get(i);
    if (!tl) continue;
    for (int m = 0; m < tl->GetMomentCount(); ++m)
      if (setEvent) setEvent(i, 100000, tl->GetMomentTime(m));
  }
  return true;
}

int TimeLine_Count() { return static_cast<int>(s_timelines.size()); }

CTimeLine* TimeLine_Get(int index) {
  return index >= 0 && index < TimeLine_Count() ? s_timelines[static_cast<size_t>(index)].timeline.get() : nullptr;
}

bool TimeLine_Exists(int index) { return TimeLine_Get(index) != nullptr; }

const char* TimeLine_GetName(int index) {
  return TimeLine_Exists(index) ? s_timelines[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}

int TimeLine_FindByName(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < TimeLine_Count(); ++i)
    if (TimeLine_Exists(i) && s_timelines[static_cast<size_t>(i)].name == name) return i;
  return -1;
}

int TimeLine_Add() {
  const int index = TimeLine_Count();
  // The name uses the index at creation: with 4 slots in the table the new one is
  // "__newtimeline4". A later delete may shift the index but not the name.
  s_timelines.push_back(Slot{std::make_unique<CTimeLine>(), "__newtimeline" + std::to_string(index)});
  return index;
}

bool TimeLine_Delete(int index) {
  if (!TimeLine_Exists(index)) return false;
  const size_t i = static_cast<size_t>(index);
  // Taken out before the shift, so the moves overwrite a null pointer and destroy no timeline.
  // Deleting index 1 of A, B, C, D leaves A, C, D and an empty slot.
  std::unique_ptr<CTimeLine> gone = std::move(s_timelines[i].timeline);
  for (size_t k = i; k + 1 < s_timelines.size(); ++k) s_timelines[k] = std::move(s_timelines[k + 1]);
  s_timelines.back() = Slot{};
  TimeLine_RetireTimeline(std::move(gone));
  return true;
}

void TimeLine_BeginMoment() { ++s_momentDepth; }

void TimeLine_EndMoment() {
  // An end without a begin is ignored. Going from depth 2 to 1 frees nothing, since the outer
  // moment may still be using what was removed.
  if (s_momentDepth > 0 && --s_momentDepth == 0) FreeRetired();
}

void TimeLine_RetireEvent(std::unique_ptr<CEvent> event) {
  // At depth 0 the event is not stored, so the parameter frees it when the call finishes.
  if (event && s_momentDepth > 0) s_retiredEvents.push_back(std::move(event));
}

void TimeLine_RetireTimeline(std::unique_ptr<CTimeLine> timeline) {
  if (timeline && s_momentDepth > 0) s_retiredTimelines.push_back(std::move(timeline));
}
