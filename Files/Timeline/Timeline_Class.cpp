// CTimeLine: moments kept in time order, their searches, and the edits scripts make.
#include "Files/Timeline/Timeline_Class.h"

#include "Files/Timeline/Timeline_Main.h"

// Holds a timeline's moments in one vector and edits it by time. Script edits insert in ascending
// order, while archive loading appends in the order given. The searches return indices into that
// vector, which an insert or erase shifts. Events taken out by an edit go through
// TimeLine_RetireEvent, which decides whether they are freed now or after the running moment.
CTimeLine::~CTimeLine() { Clear(); }

const TimelineMoment* CTimeLine::GetMoment(int i) const {
  return i >= 0 && i < GetMomentCount() ? &m_moments[static_cast<size_t>(i)] : nullptr;
}

int32_t CTimeLine::GetMomentTime(int i) const {
  const TimelineMoment* m = GetMoment(i);
  return m ? m->time : 0;
}

// Walks back from the end to the last moment not later than the new one. With times 10, 20, 40,
// adding 30 stops at index 1 and inserts at 2; adding 5 runs down to -1 and inserts at 0.
void CTimeLine::AddMoment(int32_t time, int32_t script) {
  int at = GetMomentCount() - 1;
  while (at >= 0 && m_moments[static_cast<size_t>(at)].time > time) --at;
  if (at >= 0 && m_moments[static_cast<size_t>(at)].time == time) return;
  TimelineMoment m;
  m.time = time;
  m.script = script;
  m.hasScript = true;
  m_moments.insert(m_moments.begin() + (at + 1), std::move(m));
}

void CTimeLine::ReplaceMoment(int32_t time, int32_t script) {
  const int i = FindMoment(time);
  if (i < 0) return;
  TimelineMoment& m = m_moments[static_cast<size_t>(i)];
  // Moving the event out leaves the moment's pointer null, so the script is its one remaining
  // action.
  TimeLine_RetireEvent(std::move(m.event));
  m.script = script;
  m.hasScript = true;
}

void CTimeLine::ClearMoment(int32_t time) {
  if (m_moments.empty()) return;
  int i = FirstMomentFrom(time);
  // A time past the last moment gives the count; stepping back one keeps the next access in range.
  if (i == GetMomentCount()) i = GetMomentCount() - 1;
  if (m_moments[static_cast<size_t>(i)].time != time) return;
  // Times and events leave together, so the two never disagree in length.
  TimeLine_RetireEvent(std::move(m_moments[static_cast<size_t>(i)].event));
  m_moments.erase(m_moments.begin() + i);
}

void CTimeLine::Clear() {
  for (TimelineMoment& m : m_moments) TimeLine_RetireEvent(std::move(m.event));
  std::vector<TimelineMoment>().swap(m_moments);
}

void CTimeLine::LoadMoment(int32_t time, std::unique_ptr<CEvent> event) {
  TimelineMoment m;
  m.time = time;
  m.event = std::move(event);
  m_moments.push_back(std::move(m));
}

int CTimeLine::FindMoment(int32_t time) const {
  for (int i = 0; i < GetMomentCount(); ++i)
    if (m_moments[static_cast<size_t>(i)].time == time) return i;
  return -1;
}

// Scans rather than binary searches: archive moments keep the archive's order, sorted or not.
int CTimeLine::FirstMomentFrom(double t) const {
  const int n = GetMomentCount();
  if (n == 0) return 0;
  if (t > static_cast<double>(m_moments.back().time)) return n;
  for (int i = 0; i < n; ++i)
    if (static_cast<double>(m_moments[static_cast<size_t>(i)].time) >= t) return i;
  return n;
}

// Scans from the back, so among equal times the last index wins, where FindMoment gives the first.
int CTimeLine::LastMomentUpTo(double t) const {
  const int n = GetMomentCount();
  if (n == 0 || t < static_cast<double>(m_moments.front().time)) return -1;
  for (int i = n - 1; i >= 0; --i)
    if (static_cast<double>(m_moments[static_cast<size_t>(i)].time) <= t) return i;
  return -1;
}
