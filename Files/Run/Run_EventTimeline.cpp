// The timeline phase: each running instance's position advances and the moments it passes run.
#include "Files/Run/Run_Event.h"

#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Script/Script_Main.h"
#include "Files/Timeline/Timeline_Class.h"
#include "Files/Timeline/Timeline_Main.h"

namespace {
// Moves each running instance's timeline position by its speed and performs the moments that lie
// between the old and the new position. AdvanceInstance turns the two positions into a range of
// moment numbers, RunMoments walks it, and PerformTimelineMoment runs the script or event of one
// moment. Moment code can change the timeline, the position or the room, so these are checked
// again after it has run.
constexpr int kTimelineEventType = 100000;

// Runs moments first..last (inclusive, stepping by step) while the instance's timeline stays the
// one the walk began with.
void RunMoments(CInstance* inst, int index, const CTimeLine* tl, int first, int last, int step) {
  for (int m = first; step > 0 ? m <= last : m >= last; m += step) {
    PerformTimelineMoment(inst, inst, index, m);
    // The moment numbers were worked out from tl, so they mean nothing once another timeline
    // stands at this index.
    if (TimeLine_Get(index) != tl) return;
  }
}

void AdvanceInstance(CInstance* inst) {
  InstancePathState* ps = inst->PathState();
  const int index = ps->timelineIndex;
  const CTimeLine* tl = TimeLine_Get(index);
  if (!tl || tl->GetMomentCount() == 0) return;
  const float p = ps->timelinePosition, v = ps->timelineSpeed, q = ps->timelinePrevious;
  const double target = static_cast<double>(p) + static_cast<double>(v);
  if (v >= 0) {
    // At speed 0 the moments a script skipped by setting the position run.
    const double from = v == 0 ? q : p;
    // The range includes its start but not its end. With moments at 0, 5 and 10, position 4 and
    // speed 2, it covers 4 up to 6 and runs the moment at 5.
    RunMoments(inst, index, tl, tl->FirstMomentFrom(from), tl->FirstMomentFrom(v == 0 ? p : target) - 1, 1);
  } else {
    // Backwards: the moments in (p + v, p], latest first.
    RunMoments(inst, index, tl, tl->LastMomentUpTo(p), tl->LastMomentUpTo(target) + 1, -1);
  }
  // A position set by a moment's code wins over the normal advance.
  if (ps->timelinePosition == p) ps->timelinePosition = static_cast<float>(target);
  ps->timelinePrevious = p;
  if (!(inst->flags & kInstTimelineLoop)) return;
  const CTimeLine* now = TimeLine_Get(ps->timelineIndex);
  if (!now || now->GetMomentCount() == 0) return;
  const float lastTime = static_cast<float>(now->GetMomentTime(now->GetMomentCount() - 1));
  // The wrap waits until the last moment's time is passed, since that moment runs in the step that
  // starts on it. With the last at 10 and speed 1, 10 stays, then 11 becomes 0.
  if (v >= 0 && ps->timelinePosition > lastTime) ps->timelinePosition = 0;
  else if (v < 0 && ps->timelinePosition < 0) ps->timelinePosition = lastTime;
}
}  // namespace

void PerformTimelineMoment(CInstance* inst, CInstance* other, int timelineIndex, int momentIndex) {
  if (g_RoomChange != kRoomChangeNone) return;
  CTimeLine* tl = TimeLine_Get(timelineIndex);
  const TimelineMoment* m = tl ? tl->GetMoment(momentIndex) : nullptr;
  if (!m || !m->HasAction()) return;
  // The destructor puts the outer event back on every way out of the function.
  struct Restore {
    CurrentEvent saved = g_CurrentEvent;
    Restore() { TimeLine_BeginMoment(); }
    ~Restore() {
      g_CurrentEvent = saved;
      TimeLine_EndMoment();
    }
  } restore;
  g_CurrentEvent = CurrentEvent{timelineIndex, kTimelineEventType, m->time};
  if (m->hasScript) {
    RValue result;
    RValue_InitUnset(&result);
    Script_Perform(m->script, inst, other, 0, &result, nullptr);
    RValue_FreeAny(&result);
  } else {
    m->event->Execute(inst, other);
  }
}

void HandleTimelines() {
  if (!g_RunRoom) return;
  // Instances made by a moment during this walk count as made after s and wait for the next frame.
  const int64_t s = g_StepCounter++;
  for (CInstance* inst = g_RunRoom->active.head; inst;) {
    CInstance* next = inst->nextInRoom;
    const InstancePathState* ps = inst->PathStateIfAny();
    if (inst->IsLive() && !Instance_MadeAfter(inst, s) && (inst->flags & kInstTimelineRunning) && ps && ps->timelineIndex >= 0)
      AdvanceInstance(inst);
    inst = next;
  }
}
