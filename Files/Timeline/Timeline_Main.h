// The timeline table: timelines by index with their names, the TMLN chunk loader, and the
// retirement of timelines and events that a running moment removes (freed once the outermost
// moment returns).
#pragma once
#include <cstdint>
#include <memory>

class CTimeLine;
struct CEvent;

void TimeLine_Init();
// TMLN chunk loader (chunk-loader convention). A slot list, entry, name, moment list or event
// entry outside the archive, or a negative moment count, refuses the chunk naming the field
// and its offset.
bool TimeLine_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
// Walks every timeline's moments, telling setEvent (object = timeline index, type 100000,
// number = the moment's time) before each; true.
bool TimeLine_Prepare(void (*setEvent)(int object, int type, int number));
void TimeLine_Free();

int TimeLine_Add();                       // a new empty timeline "__newtimeline<index>"
// Deletes the timeline; the later ones move down one index and the table keeps its length.
bool TimeLine_Delete(int index);
CTimeLine* TimeLine_Get(int index);       // null when the index names no timeline
bool TimeLine_Exists(int index);
int TimeLine_Count();                     // the table length, empty slots included
const char* TimeLine_GetName(int index);  // "<undefined>" when the index names no timeline
int TimeLine_FindByName(const char* name);

// A moment runs between Begin and End; what is removed meanwhile is freed at the outermost End.
void TimeLine_BeginMoment();
void TimeLine_EndMoment();
void TimeLine_RetireEvent(std::unique_ptr<CEvent> event);
void TimeLine_RetireTimeline(std::unique_ptr<CTimeLine> timeline);
