// Time sources: trees of timers counting seconds or frames under three built-in roots (real
// time 0, game time 1, call_later 2), fired by the frame's time-source phase.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"

struct RefDynamicArrayOfRValue;
class CConfigurableTimeSource;

enum TimeSourceKind : int32_t { kTSPlain = 0, kTSStateful = 1, kTSConfigurable = 2, kTSSelfDestructing = 3 };
enum TimeSourceState : int32_t { kTSInitial = 0, kTSActive = 1, kTSPaused = 2, kTSStopped = 3 };
enum TimeSourceUnits : int32_t { kTSSeconds = 0, kTSFrames = 1 };

class CTimeSource {
 public:
  CTimeSource();
  virtual ~CTimeSource();
  CTimeSource(const CTimeSource&) = delete;
  CTimeSource& operator=(const CTimeSource&) = delete;

  virtual void DestroyChild(CTimeSource* source);
  virtual CTimeSource* GetParent() { return this; }
  virtual void Advance(uint64_t delta) { pending += delta; }
  virtual CTimeSource* FindRunningCallback();
  virtual void MarkForDestruction(bool recursive);
  virtual void Start() {}

  // Roots: hands the pending time to every child and empties it.
  void PassTime();
  // Fires the expired children (then their children) and removes the marked ones; the first
  // advanceCount children are advanced by delta just before they are looked at.
  void FireExpired(size_t advanceCount = 0, uint64_t delta = 0);
  // Deletes the child with its subtree. Inside a fire pass over this node the slot becomes
  // a hole that the pass closes at its end, so removing many children stays linear.
  void RemoveChild(CTimeSource* source);
  void DeleteAllChildren();
  // Children in creation order, holes skipped.
  template <typename F>
  void ForEachChild(F&& f) const {
    for (CConfigurableTimeSource* c : children)
      if (c) f(c);
  }
  int32_t ChildCount() const { return static_cast<int32_t>(children.size()) - holes; }
  int32_t CountDescendants() const;

  uint64_t pending = 0;
  std::vector<CConfigurableTimeSource*> children;  // owned; null = a hole
  int32_t kind = kTSPlain;
  int32_t id;

 protected:
  void RemoveAt(size_t index);
  void Compact();
  int32_t holes = 0;
  int32_t passDepth = 0;
};

class CStatefulTimeSource : public CTimeSource {
 public:
  CStatefulTimeSource() { kind = kTSStateful; }
  void Start() override;
  int32_t state = kTSInitial;
};

// Keeps an object callback alive for the collector while its source lives.
class TSCallback_GCProxy : public KvGCProxy {
 public:
  explicit TSCallback_GCProxy(KvObjectBase* callback);
  void MarkReferences() override;
  KvObjectBase* m_callback;
};

class CConfigurableTimeSource : public CStatefulTimeSource {
 public:
  explicit CConfigurableTimeSource(CTimeSource* parent);
  ~CConfigurableTimeSource() override;

  void DestroyChild(CTimeSource* source) override { RemoveChild(source); }
  CTimeSource* GetParent() override { return parent; }
  void Advance(uint64_t delta) final;
  CTimeSource* FindRunningCallback() override;
  void MarkForDestruction(bool recursive) override;
  void Start() override;
  void Expire();

  // Checks and stores a new configuration (messages through Error_Raise and the debug
  // console); the source and its descendants go back to state 0.
  void Configure(double period, int32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
                 int32_t expiry);
  bool ShouldFire() const;
  void Stop();
  void Reset();

  // The fields every tick reads come first.
  int64_t elapsed = 0;
  int64_t period = 1;
  int32_t units = kTSSeconds;
  int32_t expiryType = 1;
  bool markedForDestruction = false;
  CTimeSource* parent;
  TSCallback_GCProxy* proxy = nullptr;
  RValue callback;
  RefDynamicArrayOfRValue* argumentCopy = nullptr;
  RValue** argumentPointers = nullptr;
  int32_t argumentCount = 0;
  int64_t totalRepetitions = 1;
  int64_t repetitionsRemaining = 1;
  int64_t repetitionsCompleted = 0;
  bool inCallback = false;

 protected:
  // The last repetition: a plain source stops, a call_later source goes.
  virtual void Finish();

 private:
  void ReleaseArguments();
};

class CSelfDestructingTimeSource : public CConfigurableTimeSource {
 public:
  explicit CSelfDestructingTimeSource(CTimeSource* parent) : CConfigurableTimeSource(parent) {}

 protected:
  void Finish() override;
};

// The three roots (ids 0, 1, 2).
CTimeSource* TimeSource_RealRoot();
CStatefulTimeSource* TimeSource_GameRoot();
CTimeSource* TimeSource_CallLaterRoot();

// Searches the real-time and game-time trees; marked sources count as missing.
CTimeSource* TimeSource_Find(int32_t id);
int32_t TimeSource_Create(int32_t parentId, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry);
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool repeat);
void TimeSource_Destroy(int32_t id);
void TimeSource_DestroyTree(int32_t id);
void TimeSource_CallCancel(int32_t id);
void TimeSource_Pause(int32_t id);
void TimeSource_Resume(int32_t id);
void TimeSource_Start(int32_t id);
void TimeSource_Stop(int32_t id);
void TimeSource_Reset(int32_t id);

// Sources in the three trees, roots not counted.
int32_t TimeSources_GetCount();
// The frame's tick: pass time down all three roots (the game root gets gameDelta first),
// then fire the expired sources of each tree.
void TimeSources_Tick(uint64_t gameDelta);
// Real time that passed since the previous main-loop iteration, for the real-time and
// call_later roots.
void TimeSources_AdvanceReal(uint64_t delta);
// Shutdown: every source under the roots goes (their callbacks die with the collector).
void TimeSources_DeleteAll();

void Time_RegisterBuiltins();
