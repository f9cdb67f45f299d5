// CTimeLine: a timeline asset's moments in ascending time order, each an owned event
// (moments loaded from the archive) or a script reference (moments added by scripts).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Object/Object_Event.h"

struct TimelineMoment {
  int32_t time = 0;
  std::unique_ptr<CEvent> event;   // an owned event, or
  int32_t script = -1;             // a script index or id (when hasScript)
  bool hasScript = false;
  bool HasAction() const { return event || hasScript; }
};

class CTimeLine {
 public:
  CTimeLine() = default;
  virtual ~CTimeLine();
  CTimeLine(const CTimeLine&) = delete;
  CTimeLine& operator=(const CTimeLine&) = delete;

  int GetMomentCount() const { return static_cast<int>(m_moments.size()); }
  // Moment i, null when out of range; its time, 0 when out of range.
  const TimelineMoment* GetMoment(int i) const;
  int32_t GetMomentTime(int i) const;

  // Adds a script moment after the moments of lower time; nothing when one has that time.
  void AddMoment(int32_t time, int32_t script);
  // The moment of exactly that time runs the script instead; nothing when there is none.
  void ReplaceMoment(int32_t time, int32_t script);
  // Removes the moment of that time (its event retired through TimeLine_RetireEvent).
  void ClearMoment(int32_t time);
  void Clear();
  // Appends a moment as the archive gives it (no ordering applied).
  void LoadMoment(int32_t time, std::unique_ptr<CEvent> event);

  int FindMoment(int32_t time) const;        // first moment of that time, -1
  int FirstMomentFrom(double t) const;       // first moment at or after t; the count when none
  int LastMomentUpTo(double t) const;        // last moment at or before t; -1 when none

 private:
  std::vector<TimelineMoment> m_moments;
};
