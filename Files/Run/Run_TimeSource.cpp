// Time sources: the three roots, configuration, advancing, firing and destroying sources.
#include "Files/Run/Run_TimeSource.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Object.h"

namespace {
// Runs timers kept in three trees: real time, game time and call-later. Parents own their
// children, and a shared map finds a source by id. Each tick first moves time down the trees and
// then walks them again to fire what has expired, so TimeSources_AdvanceReal belongs before
// TimeSources_Tick. Callbacks may create, reconfigure or destroy sources during that walk. Removal
// therefore leaves holes in the child lists, and a source in its own callback is only marked and
// deleted later by the walk.
int32_t s_nextId = 3;

// The id map is declared before the roots so that it outlives their subtrees at exit.
struct Trees {
  std::unordered_map<int32_t, CConfigurableTimeSource*> byId;
  CStatefulTimeSource game;
  CTimeSource real;
  CTimeSource callLater;
  Trees() {
    game.id = 1;
    game.state = kTSActive;
    real.id = 0;
    callLater.id = 2;
  }
};
// Built on first use, so the order of static initialisation between files does not matter.
Trees& T() {
  static Trees t;
  return t;
}

// Relies on the order of the kinds: the roots lie below kTSConfigurable, and whatever is at or
// above it has a parent.
CTimeSource* RootOf(CTimeSource* s) {
  while (s->kind >= kTSConfigurable) s = static_cast<CConfigurableTimeSource*>(s)->parent;
  return s;
}

// Keeps call-later handles apart from ordinary sources, so neither set of functions can reach the
// other's. Id 2 is found only with callLaterTree set, ids 0 and 1 only without it. A source marked
// for destruction counts as gone although it still exists.
CTimeSource* FindIn(int32_t id, bool callLaterTree) {
  Trees& t = T();
  if (id == 0) return callLaterTree ? nullptr : &t.real;
  if (id == 1) return callLaterTree ? nullptr : &t.game;
  if (id == 2) return callLaterTree ? &t.callLater : nullptr;
  auto it = t.byId.find(id);
  if (it == t.byId.end() || it->second->markedForDestruction) return nullptr;
  const bool inCallLater = RootOf(it->second) == &t.callLater;
  return inCallLater == callLaterTree ? it->second : nullptr;
}

void NotFound(int32_t id) { DebugConsoleOutput("Error: Index %d does not correspond to an existing time source\n", id); }

// Visits the node itself before its children.
template <typename F>
void ForSubtree(CTimeSource* s, F&& f) {
  f(s);
  s->ForEachChild([&](CConfigurableTimeSource* c) { ForSubtree(c, f); });
}

// A negative from matches whatever state a node is in. Plain nodes have no state and are skipped,
// which keeps the cast below valid.
void SetStateTree(CTimeSource* s, int32_t from, int32_t to) {
  ForSubtree(s, [&](CTimeSource* n) {
    if (n->kind == kTSPlain) return;
    auto* st = static_cast<CStatefulTimeSource*>(n);
    if (from < 0 || st->state == from) st->state = to;
  });
}
}  // namespace

// ---- the base --------------------------------------------------------------------------------

CTimeSource::CTimeSource() : id(s_nextId) { s_nextId = id + 1; }

CTimeSource::~CTimeSource() { DeleteAllChildren(); }

void CTimeSource::DeleteAllChildren() {
  std::vector<CConfigurableTimeSource*> gone;
  // The list is emptied before the first delete, so nothing that looks at this node meanwhile
  // meets a deleted child.
  gone.swap(children);
  holes = 0;
  for (CConfigurableTimeSource* c : gone) delete c;
}

// Passing the node itself deletes its children but keeps the node.
void CTimeSource::DestroyChild(CTimeSource* source) {
  if (source == this) DeleteAllChildren();
  else RemoveChild(source);
}

// Looks only below this node; the configurable override tests itself first.
CTimeSource* CTimeSource::FindRunningCallback() {
  for (CConfigurableTimeSource* c : children)
    if (c)
      if (CTimeSource* r = c->FindRunningCallback()) return r;
  return nullptr;
}

// The base has no mark of its own, so marking a root reaches its descendants and the root stays.
void CTimeSource::MarkForDestruction(bool recursive) {
  if (!recursive) return;
  ForEachChild([](CConfigurableTimeSource* c) { c->MarkForDestruction(true); });
}

void CTimeSource::PassTime() {
  // Taken and cleared first, so the same time is handed down only once.
  const uint64_t d = pending;
  pending = 0;
  // Children made by a callback during this are appended: index, not iterator.
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i]) children[i]->Advance(d);
}

void CTimeSource::RemoveChild(CTimeSource* source) {
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i] == source) return RemoveAt(i);
}

void CTimeSource::RemoveAt(size_t i) {
  CConfigurableTimeSource* c = children[i];
  // The slot is emptied before the delete and stays in place, because a running pass walks the
  // list by index.
  children[i] = nullptr;
  ++holes;
  delete c;
  // Closes the gaps only outside a pass and when more than half the slots are empty: of 10 slots,
  // 5 holes stay and 6 are closed.
  if (passDepth == 0 && holes * 2 > static_cast<int32_t>(children.size())) Compact();
}

// Keeps the children in order, which is also the order they fire in.
void CTimeSource::Compact() {
  if (holes == 0) return;
  size_t out = 0;
  for (CConfigurableTimeSource* c : children)
    if (c) children[out++] = c;
  children.resize(out);
  holes = 0;
}

int32_t CTimeSource::CountDescendants() const {
  int32_t n = 0;
  ForEachChild([&](CConfigurableTimeSource* c) { n += 1 + c->CountDescendants(); });
  return n;
}

void CTimeSource::FireExpired(size_t advanceCount, uint64_t delta) {
  // The children at the start are the snapshot: sources added by callbacks wait for the next
  // pass; removed ones leave holes that are skipped and closed at the end.
  const size_t n = children.size();
  // Nested removals see this count and leave the list uncompacted, so index i keeps its meaning
  // through the callbacks.
  ++passDepth;
  for (size_t i = 0; i < n; ++i) {
    CConfigurableTimeSource* c = children[i];
    if (!c) continue;
    // Used for the call-later tree, where advancing and firing share one walk. Only children that
    // were there when the count was taken receive the time.
    if (i < advanceCount) c->Advance(delta);
    // An earlier callback may have marked this source; it is removed with its subtree and does not
    // fire.
    if (c->markedForDestruction) {
      RemoveAt(i);
      continue;
    }
    if (c->state == kTSActive && c->ShouldFire()) c->Expire();
    if (children[i] != c) continue;  // gone during its callback
    // Children fire after their parent in the same pass. One of their callbacks can mark the
    // parent, which is why the mark is tested once more below.
    if (!c->children.empty()) c->FireExpired();
    if (c->markedForDestruction) RemoveAt(i);
  }
  --passDepth;
  if (passDepth == 0) Compact();
}

void CStatefulTimeSource::Start() { SetStateTree(this, -1, kTSActive); }

// ---- the collector proxy -------------------------------------------------------------------

TSCallback_GCProxy::TSCallback_GCProxy(KvObjectBase* callback) : m_callback(callback) { GC_AddRootObject(this); }

// The owner clears the pointer before it drops the proxy, so a proxy that is still visited then
// marks nothing.
void TSCallback_GCProxy::MarkReferences() {
  if (m_callback) GC_MarkObject(m_callback, false);
}

// ---- configurable sources ----------------------------------------------------------------------

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* p) : parent(p) {
  kind = kTSConfigurable;
  RValue_InitUnset(&callback);
  callback.kind = VALUE_UNDEFINED;
  // The map holds plain pointers; the destructor must take the entry out again.
  T().byId[id] = this;
}

CConfigurableTimeSource::~CConfigurableTimeSource() {
  // The base destructor would do this too, but here the children go while this object is still
  // whole.
  DeleteAllChildren();
  if (proxy) {
    proxy->m_callback = nullptr;
    GC_RemoveRootObject(proxy);
  }
  RValue_FreeAny(&callback);
  ReleaseArguments();
  T().byId.erase(id);
}

// The pointer array points into the elements of the copy, so both go together. Everything is
// reset, so a second call finds nothing to release.
void CConfigurableTimeSource::ReleaseArguments() {
  delete[] argumentPointers;
  argumentPointers = nullptr;
  if (argumentCopy) {
    GC_RemoveRootObject(GC_ArrayObject(argumentCopy));
    Array_Release(argumentCopy);
  }
  argumentCopy = nullptr;
  argumentCount = 0;
}

void CConfigurableTimeSource::Advance(uint64_t delta) {
  // Kept beyond this call because ShouldFire needs the length of the tick.
  pending = delta;
  // A source in seconds counts microseconds and one in frames counts calls. Children are advanced
  // even when this source is not active, as their own state decides for them.
  if (state == kTSActive) elapsed += units == kTSSeconds ? static_cast<int64_t>(delta) : 1;
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i]) children[i]->Advance(delta);
}

CTimeSource* CConfigurableTimeSource::FindRunningCallback() {
  return inCallback ? this : CTimeSource::FindRunningCallback();
}

void CConfigurableTimeSource::MarkForDestruction(bool recursive) {
  markedForDestruction = true;
  CTimeSource::MarkForDestruction(recursive);
}

void CConfigurableTimeSource::Start() {
  // Zero left means the source has run out, so it begins afresh. One that still has repetitions
  // continues from its elapsed time. Children are only made active; their counts stay.
  if (repetitionsRemaining == 0) {
    repetitionsRemaining = totalRepetitions;
    elapsed = 0;
  }
  CStatefulTimeSource::Start();
}

bool CConfigurableTimeSource::ShouldFire() const {
  if (elapsed >= period) return true;
  if (expiryType != 0 || units != kTSSeconds) return false;
  // Fire in the tick nearest to expiry: the time to go is within this tick's delta and
  // nearer than the next tick would be.
  const int64_t r = period - elapsed;
  const int64_t d = static_cast<int64_t>(pending);
  // With 5000 to go in a tick of 16000 it fires now, since the next tick would be 11000 late. With
  // 10000 to go it waits, as the next tick is only 6000 late. A tie waits.
  return r <= d && r < d - r;
}

// The source stays in its tree and can be started again.
void CConfigurableTimeSource::Finish() { state = kTSStopped; }

// FireExpired deletes the source once its callback has returned.
void CSelfDestructingTimeSource::Finish() { markedForDestruction = true; }

void CConfigurableTimeSource::Expire() {
  ++repetitionsCompleted;
  // An endless source holds -1, which is left alone and so never reaches 0.
  if (repetitionsRemaining > 0) --repetitionsRemaining;
  if (repetitionsRemaining == 0) {
    Finish();
    elapsed = period;
  } else {
    // An early firing carries the remainder over: 995000 of 1000000 leaves -5000, so the next one
    // does not come early by that much again. A late one drops whole periods: 2300000 leaves
    // 300000 after a single call.
    elapsed = elapsed < period ? elapsed - period : elapsed % period;
  }
  // The callback and its arguments are held for the call: a reconfigure inside it replaces
  // the stored ones.
  RValue method, scratch;
  RValue_InitUnset(&method);
  RValue_InitUnset(&scratch);
  RValue_CopyTo(&method, &callback);
  RefDynamicArrayOfRValue* arguments = argumentCopy;
  // The pointer array is copied because ReleaseArguments deletes the original; the elements stay
  // alive through the reference added to the array below.
  std::vector<RValue*> pointers(argumentPointers, argumentPointers + argumentCount);
  KvObjectBase* argumentRoot = arguments ? GC_ArrayObject(arguments) : nullptr;
  if (arguments) Array_AddRef(arguments);
  if (argumentRoot) GC_PushRoot(argumentRoot);
  // Its destructor does the clean-up on whichever way the function is left. It writes to the
  // source, which must therefore outlive its own callback.
  struct Done {
    CConfigurableTimeSource* s;
    RValue* m;
    RValue* r;
    RefDynamicArrayOfRValue* a;
    bool rooted;
    ~Done() {
      s->inCallback = false;
      RValue_FreeAny(r);
      RValue_FreeAny(m);
      if (rooted) GC_PopRoots(1);
      if (a) Array_Release(a);
    }
  } done{this, &method, &scratch, arguments, argumentRoot != nullptr};
  // From here on the destroy functions mark this source instead of deleting it.
  inCallback = true;
  KvObjectBase* global = GC_GetGlobalObject();
  Method_Call(global, global, &scratch, static_cast<int>(pointers.size()), &method, pointers.data());
}

// The arguments are checked before the first field is written, so an error that leaves from a
// check keeps the old configuration.
void CConfigurableTimeSource::Configure(double p, int32_t u, const RValue* cb, const RValue* arguments,
                                        int64_t repetitions, int32_t expiry) {
  if (u != kTSSeconds && u != kTSFrames) Error_Raise("Illegal time source unit type: %d", u);
  if (u == kTSSeconds) {
    // A NaN period fails every comparison: it takes the minimum, with the warning.
    if (!(p >= 0.000001)) {
      DebugConsoleOutput("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
      p = 0.000001;
    }
  } else if (u == kTSFrames) {
    if (!(p >= 1)) {
      DebugConsoleOutput("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
      p = 1;
    } else if (p != std::floor(p)) {
      DebugConsoleOutput("Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    }
  } else {
    DebugConsoleOutput("Error: Time source units were invalid and so the period could not be validated.\n");
    Error_Raise("Illegal time source unit type: %d", u);
    if (!(p >= 1)) p = 1;
  }
  if (!RValue_IsCallable(cb)) Error_Raise("Time source callback must be a method or function");
  if (arguments) {
    const bool isArray = RValue_Kind(arguments) == VALUE_ARRAY;
    const RefDynamicArrayOfRValue* a = isArray ? arguments->pArray : nullptr;
    // An empty array is accepted; one that claims elements but has no storage is not.
    if (!isArray || !a || (!a->m_Array && a->m_length > 0)) Error_Raise("Time source callback arguments must be an array");
  }
  // -1 repeats without end. 0 is refused because a remaining count of 0 means finished.
  if (repetitions == 0 || repetitions < -1) Error_Raise("Illegal time source repetition value: %d", static_cast<int>(repetitions));
  if (expiry != 0 && expiry != 1) Error_Raise("Illegal time source expiry type: %d", expiry);

  const double stored = u == kTSSeconds ? p * 1000000.0 : p;
  // Half a second is stored as 500000, and 2.7 frames as 2. Converting a double beyond the 64-bit
  // range is undefined, so large and infinite periods take the greatest double below 2^63.
  period = stored > 9.223372036854775e18 ? 0x7ffffffffffffc00LL : static_cast<int64_t>(stored);
  // Rounding can bring a tiny period down to 0, and Expire divides by it.
  if (period < 1) period = 1;
  units = u;
  totalRepetitions = repetitions;
  expiryType = expiry;

  if (proxy) {
    proxy->m_callback = nullptr;
    GC_RemoveRootObject(proxy);
    proxy = nullptr;
  }
  RValue_FreeAny(&callback);
  callback.kind = VALUE_UNDEFINED;
  RValue_CopyTo(&callback, cb);
  // Only object callbacks need the proxy, which makes the collector see the object held here.
  if (RValue_Kind(cb) == VALUE_OBJECT && cb->pObj) proxy = new TSCallback_GCProxy(cb->pObj);

  ReleaseArguments();
  if (arguments && RValue_Kind(arguments) == VALUE_ARRAY && arguments->pArray) {
    Array_AddRef(arguments->pArray);  // the duplicate takes one reference of its source
    // The source works on its own copy, so later changes to the script's array do not alter the
    // arguments.
    argumentCopy = Array_Duplicate(arguments->pArray, nullptr, 0, INT32_MAX);
    GC_AddRootObject(GC_ArrayObject(argumentCopy));
    argumentCount = argumentCopy->m_length;
    if (argumentCount > 0) {
      argumentPointers = new RValue*[argumentCount]();
      // These addresses hold only as long as the copy is not resized.
      for (int32_t i = 0; i < argumentCount; ++i) argumentPointers[i] = &argumentCopy->m_Array[i];
    }
  }
  // The whole subtree returns to the initial state, but only this source's counters restart.
  SetStateTree(this, -1, kTSInitial);
  elapsed = 0;
  repetitionsRemaining = totalRepetitions;
  repetitionsCompleted = 0;
}

void CConfigurableTimeSource::Stop() {
  ForSubtree(this, [](CTimeSource* n) {
    auto* c = static_cast<CConfigurableTimeSource*>(n);
    // Sources that were never started or have run out are left alone, so a finished one keeps its
    // elapsed time equal to its period.
    if (c->state != kTSInitial && c->repetitionsRemaining != 0) {
      c->state = kTSStopped;
      c->elapsed = 0;
    }
  });
}

// Descendants go back to the initial state but keep their elapsed time and counts.
void CConfigurableTimeSource::Reset() {
  SetStateTree(this, -1, kTSInitial);
  repetitionsRemaining = totalRepetitions;
  elapsed = 0;
  repetitionsCompleted = 0;
}

// ---- the operations the builtins call ---------------------------------------------------------

CTimeSource* TimeSource_RealRoot() { return &T().real; }
CStatefulTimeSource* TimeSource_GameRoot() { return &T().game; }
CTimeSource* TimeSource_CallLaterRoot() { return &T().callLater; }

CTimeSource* TimeSource_Find(int32_t id) { return FindIn(id, false); }

int32_t TimeSource_Create(int32_t parentId, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry) {
  CTimeSource* parent = TimeSource_Find(parentId);
  if (!parent) {
    NotFound(parentId);
    return -1;
  }
  auto* s = new (std::nothrow) CConfigurableTimeSource(parent);
  if (!s) {
    DebugConsoleOutput("Error: Failed to create the time source\n");
    return -1;
  }
  s->Configure(period, units, callback, arguments, repetitions, expiry);
  // Linked to the parent only after Configure, so no pass meets a source that is not set up. It
  // stays in the initial state until it is started.
  parent->children.push_back(s);
  return s->id;
}

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool repeat) {
  CTimeSource* root = &T().callLater;
  auto* s = new (std::nothrow) CSelfDestructingTimeSource(root);
  if (!s) {
    DebugConsoleOutput("Error: Failed to create the time source\n");
    return -1;
  }
  // Expiry type 1 fires only once the full period has passed, never in the tick before.
  s->Configure(period, units, callback, nullptr, repeat ? -1 : 1, 1);
  s->kind = kTSSelfDestructing;
  // Configure leaves the initial state behind, so this must follow it; a call-later source runs
  // without being started.
  s->state = kTSActive;
  root->children.push_back(s);
  return s->id;
}

void TimeSource_Destroy(int32_t id) {
  CTimeSource* s = TimeSource_Find(id);
  if (!s) return NotFound(id);
  if (s->kind < kTSConfigurable) {
    DebugConsoleOutput("Error: Cannot destroy a built-in time source\n");
    return;
  }
  if (s->ChildCount() > 0) {
    DebugConsoleOutput("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", id);
    return;
  }
  auto* c = static_cast<CConfigurableTimeSource*>(s);
  // Expire still uses the source while its callback runs, so it is only marked, and FireExpired
  // removes it afterwards.
  if (c->inCallback) c->MarkForDestruction(false);
  else c->parent->DestroyChild(c);
}

void TimeSource_DestroyTree(int32_t id) {
  CTimeSource* s = TimeSource_Find(id);
  if (!s) return NotFound(id);
  // One running callback anywhere in the subtree puts off the deletion of the whole subtree. For a
  // root only the descendants go.
  if (s->FindRunningCallback()) s->MarkForDestruction(true);
  else s->GetParent()->DestroyChild(s);
}

void TimeSource_CallCancel(int32_t id) {
  CTimeSource* s = FindIn(id, true);
  if (!s) return NotFound(id);
  if (s->kind < kTSConfigurable) {
    DebugConsoleOutput("Error: Cannot destroy a built-in time source\n");
    return;
  }
  auto* c = static_cast<CConfigurableTimeSource*>(s);
  if (c->inCallback) c->MarkForDestruction(false);
  else c->parent->DestroyChild(c);
}

namespace {
// Accepts the game root and configurable sources; the real-time root has no state to change.
CTimeSource* FindStateful(int32_t id) {
  CTimeSource* s = TimeSource_Find(id);
  if (!s) {
    NotFound(id);
    return nullptr;
  }
  if (s->kind != kTSStateful && s->kind != kTSConfigurable) {
    DebugConsoleOutput("Error: Cannot change the state of a stateless built-in time source\n");
    return nullptr;
  }
  return s;
}
}  // namespace

// Only active sources change, so a later resume does not start ones that were stopped or never
// started.
void TimeSource_Pause(int32_t id) {
  if (CTimeSource* s = FindStateful(id)) SetStateTree(s, kTSActive, kTSPaused);
}

void TimeSource_Resume(int32_t id) {
  if (CTimeSource* s = FindStateful(id)) SetStateTree(s, kTSPaused, kTSActive);
}

void TimeSource_Start(int32_t id) {
  if (CTimeSource* s = FindStateful(id)) s->Start();
}

void TimeSource_Stop(int32_t id) {
  CTimeSource* s = TimeSource_Find(id);
  if (!s) return NotFound(id);
  if (s->kind < kTSConfigurable) {
    DebugConsoleOutput("Error: Cannot stop a built-in time source\n");
    return;
  }
  static_cast<CConfigurableTimeSource*>(s)->Stop();
}

void TimeSource_Reset(int32_t id) {
  CTimeSource* s = TimeSource_Find(id);
  if (!s) return NotFound(id);
  if (s->kind < kTSConfigurable) {
    DebugConsoleOutput("Error: Cannot reset a built-in time source\n");
    return;
  }
  static_cast<CConfigurableTimeSource*>(s)->Reset();
}

// Call-later sources are included, the three roots are not.
int32_t TimeSources_GetCount() {
  Trees& t = T();
  return t.real.CountDescendants() + t.game.CountDescendants() + t.callLater.CountDescendants();
}

void TimeSources_AdvanceReal(uint64_t delta) {
  Trees& t = T();
  t.real.Advance(delta);
  t.callLater.Advance(delta);
}

void TimeSources_Tick(uint64_t gameDelta) {
  Trees& t = T();
  t.real.PassTime();
  // Nothing reads a call_later source between its advance and its fire pass (builtins cannot
  // reach them), so one walk does both: the sources there now are advanced, those the
  // real-time callbacks add meanwhile are only looked at, as two walks would.
  const size_t callLaterCount = t.callLater.children.size();
  const uint64_t callLaterDelta = t.callLater.pending;
  // Cleared here because this root skips PassTime; its time goes into FireExpired as an argument
  // instead.
  t.callLater.pending = 0;
  t.game.Advance(gameDelta);
  t.game.PassTime();
  // Firing begins only after the real and game trees have received their time. The order is real,
  // call-later, game, so a game source created by a real-time callback is already looked at in
  // this tick, with no time elapsed.
  t.real.FireExpired();
  t.callLater.FireExpired(callLaterCount, callLaterDelta);
  t.game.FireExpired();
}

// Deletes outright without looking for running callbacks, so it must not be reached from inside
// one. The roots survive with no time pending, and a paused game root becomes active again.
void TimeSources_DeleteAll() {
  Trees& t = T();
  for (CTimeSource* root : {static_cast<CTimeSource*>(&t.real), static_cast<CTimeSource*>(&t.game), &t.callLater}) {
    root->DeleteAllChildren();
    root->pending = 0;
  }
  t.game.state = kTSActive;
}
