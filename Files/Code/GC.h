// The garbage collector of script-visible objects: five generations, incremental marking
// within a per-frame budget, a write barrier with per-generation remembered sets, a
// dispose pass, and a "GC Thread" that frees unreachable objects in the background.
// Everything but the background freeing runs on the main thread, between frames.
//
// How it works: every collected object has a slot in the object table and a byte of flags
// beside it (generation, remembered, must-look, may-dispose), so the sweep hands plain dead
// objects to the thread, the dispose pass skips them and compaction walks the table without
// loading them; makers keep the byte with GC_NotePlainObject / GC_NoteWeakTarget /
// GC_NoteDisposeCandidate / GC_NoteGenerationChanged. Arrays are collected through a kind-5
// record (GC_ArrayObject) made in generation 2, so young collections never free them and
// deeper ones free them, cycles included; a depth-3 collection lifts what survives in
// generation 2 to 3 (the old live set leaves the array trigger's depth-2 collections, and
// depth 3 frees it); GC_WriteBarrierValue reaches into counted arrays
// made before the collector owned them. A step runs the phases of one collection (begin,
// mark, dispose, sweep, finish, compaction) within its budget: the compaction after a deep
// collection runs in slices of 400 us (or the step's budget, if larger) over the next
// steps (GC_Compacting), the young remembered sets moving up a generation over its first
// slices; marking slices stop at 400 us once they have kept pace with allocation, and walk
// a large member map a piece at a time (GC_MarkMembers; the map reports its changes
// meanwhile, see KvMemberMap); dead arrays go to the collector thread while it runs (else
// a share per step: GC_DeadArraysPending); steps that only sweep or compact keep the mark
// estimate's live count current, the sweep passes stretches of empty or older slots eight
// records at a time, and a slice that finds the dead sparse stops 1 ms past its deadline
// even with its quota unpaid. The mark bitmap
// grows with the table and dead arrays are chained through their records, so neither is
// reallocated inside a step.
// Remembered sets below a collection's depth are rebuilt by its marking; the dispose pass
// looks at each object once and the sweep always follows; an idle frame (nothing made but
// arrays or objects forgotten again, nothing under way) does no collection work.
// GC_GetStepTrace gives the last step's time per phase (objects_bench writes every step's
// trace to the file named by GC_BENCH_STEPS).
#pragma once
#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

class KvObjectBase;
class GCObjectContainer;

// What the collector thread hands back to the main thread: values whose release touches
// shared counts (strings, arrays, owned pointers) and the member records holding them.
enum : uint8_t {
  GC_RECORD_RELEASE_HEAP = 0,   // release the value, then MemFree the record
  GC_RECORD_RELEASE_POOL = 1,   // release the value, then the record goes back to the value pool
  GC_RECORD_RETURN_POOL = 2,    // value already released: only the record goes back
};
struct GCFreeList {
  RValue** decref = nullptr;
  uint8_t* mode = nullptr;  // GC_RECORD_* for each entry
  int32_t decrefCount = 0;
  int32_t decrefCapacity = 0;
  RValuePoolList records;  // bare value records, spliced into the quick list by the main thread
  void Append(RValue* record, uint8_t mode);
};

struct GCStats {
  int32_t objectsTouched;
  int32_t objectsCollected;
  int64_t traversalTime;
  int64_t collectionTime;
  int32_t gcFrame;
  int32_t generationCollected;
  int32_t numGenerations;
  int32_t objectsInGeneration[5];
};

constexpr int GC_GENERATIONS = 5;

// Where the last step spent its time (microseconds), for finding long pauses.
struct GCStepTrace {
  int64_t total;
  int64_t start;     // hand-over of the waiting batch, set shrinking, collection set-up
  int64_t mark;      // service and temporary roots, the mark stack
  int64_t handBack;  // taking back what the collector thread freed
  int64_t dispose;
  int64_t sweep;
  int64_t finish;    // hand-over, remembered-set promotion, compaction, statistics
  int32_t depth;
  int32_t windowSlots;  // size of the collection's slot window
  int32_t marked;
  int32_t markEntries;        // mark-stack entries processed by this step
  int32_t markEstimate;       // entries a step processes before it reads the clock
  int32_t swept;
  int32_t promoted;           // remembered entries moved up a generation by this step
  int32_t sweptOnMainThread;  // dead objects the main thread had to look at
  int32_t sweepOwed;          // quota this step's sweep left to the next steps
  bool completed;
};
void GC_GetStepTrace(GCStepTrace* out);

// ---- steps and controls ------------------------------------------------------------
void GC_Collect(int32_t depth);  // -1: automatic step of the frame
void GC_CollectAll();            // program end: full collection, waits for the thread
void GC_Shutdown();              // forgets the global roots and the object model's cached objects
void GC_Reset();                 // empties the generations (after GC_CollectAll)
void GC_ShrinkRebuildSets();     // tests: the sets a marking rebuilds into, back to their first size
int32_t GC_RebuildSetsCapacity();  // tests: the entries those sets have room for, together

void GC_SetEnabled(bool on);     // the collector as a whole (off: barriers and steps do nothing)
bool GC_IsEnabled();
void GC_SetAutomatic(bool on);   // gc_enable
bool GC_IsAutomatic();           // gc_is_enabled
void GC_RequestCollection();     // gc_collect: next step collects 0..3 without budget
void GC_SetTargetFrameTime(int64_t microseconds);  // negative becomes 0
int64_t GC_GetTargetFrameTime();
void GC_SetThreaded(bool on);    // "MultithreadGCOn" / "MultithreadGCOff"
void GC_GetStats(GCStats* out);
int32_t GC_LiveCount();
// Arrays found dead whose memory is not deleted yet (a step deletes some; a full
// collection all).
int32_t GC_DeadArraysPending();
uint32_t GC_CollectionNumber();
bool GC_InProgress();
// The compaction after a collection of depth > 1 is still spread over steps.
bool GC_Compacting();
int32_t GC_GetDepth();
// Dispose methods run only while scripts may run (the main loop is running).
void GC_SetScriptsMayRun(bool on);
bool GC_ScriptsMayRun();

// ---- roots ------------------------------------------------------------------------------
void GC_PushRoot(KvObjectBase* obj);
void GC_PopRoots(int32_t n);
KvObjectBase* GC_GetTopRoot();
void GC_AddRootObject(KvObjectBase* obj);
void GC_RemoveRootObject(KvObjectBase* obj);
GCObjectContainer* GC_GetRootContainer();
// Game link: the global object and the root container join generation 4; the container is
// stored in the global object's member "ObjectContainer".
void GC_InitRoots(KvObjectBase* globalObject);
KvObjectBase* GC_GetGlobalObject();
// Engine service instances that every step treats as roots (layer, camera, debugger
// scripts' instances); the shell installs it. Fills at most max entries, returns the count.
extern int (*g_GCServiceRoots)(KvObjectBase** out, int max);
// Roots kept in the engine's own lists instead of the root container (a room's instances,
// flagged KVOBJ_FLAG_HELD): every collection calls it as it begins, and it names each with
// GC_MarkRootObject. Such an object is never swept; it is deleted by its owner.
extern void (*g_GCHeldRoots)();
// Roots held by running script code outside the object graph (the interpreter's operand
// stacks, locals, arguments and `with` states); every mark slice calls it after the
// temporary roots, and it names each with GC_MarkRootObject / GC_MarkRootValue.
extern void (*g_GCScanCodeRoots)();
void GC_MarkRootObject(KvObjectBase* obj);
void GC_MarkRootValue(const RValue* v);
// Called with the object model's cached objects to forget at shutdown.
extern void (*g_GCForgetCachedObjects)();
// Calls a dispose method (Method_CallValue with obj as self); the object model installs it.
extern void (*g_GCCallDispose)(KvObjectBase* obj, RValue* method);
// Frame rate that paces the collector thread (the frame timer's fps).
extern double (*g_GCFramesPerSecond)();

// ---- barrier and marking --------------------------------------------------------------
// Every store that can put a collectable value (struct, method, accessor, weak reference
// holder, array) into an object or array ends in one of the barriers below, after the
// value is in place. The store paths and the barrier each takes:
//   compiled member stores (Code_Authoring.h Set)             GC_WriteBarrierValue
//   KvObjectBase::AddValue, Accessor_Create                    GC_WriteBarrierValue
//   KvObjectBase::AddObject, AddWeakRef, prototypes, methods   GC_WriteBarrier
//   the property path: JS_Put, JS_DefineOwnProperty and any
//     define hook ending in JS_DefaultDefineOwnProperty       GC_WriteBarrierValue
//   variables by id (Variable_SetValue, with, instances),
//     struct and array bracket forms through Array_SetValue   value copy hook, the holder
//                                                             pushed as temporary root
//   array element stores (Array_SetElement, Array_SetValue,
//     array literals, @@NewTQLArray@@)                         GC_WriteBarrierElement
// A new store path takes one of these; a store without one lets a young collection free
// what an older holder still names.
void GC_WriteBarrier(KvObjectBase* a, KvObjectBase* b);
// Barrier for a value stored into `holder`: the struct, accessor or array it refers to;
// for a counted array (no collector record) every struct and array it reaches.
void GC_WriteBarrierValue(KvObjectBase* holder, const RValue* v);
// Barrier for a value stored as an element of `array`.
void GC_WriteBarrierElement(RefDynamicArrayOfRValue* array, const RValue* v);
// The collector's record of an array (kind 5; null for an array it does not own). Use it to
// hold an array as a temporary root or as the holder of a barrier.
KvObjectBase* GC_ArrayObject(RefDynamicArrayOfRValue* array);
void GC_MarkObject(KvObjectBase* obj, bool forced);
void GC_MarkValue(const RValue* v);
// The members of an object being marked: a large map is walked a piece at a time by the mark
// slices (see KvMemberMap for how its changes meanwhile are caught), a small one at once.
void GC_MarkMembers(KvObjectBase* obj);
// Start of KvObjectBase::Mark: true when the object is to be marked now (stamp, count and
// bitmap bit set); false when it is above the collected depth or already marked.
bool GC_MarkBegin(KvObjectBase* obj, uint32_t* bitmap, int32_t bits);
void GC_ClearMarkStack();
// Unreachable and waiting for the rest of an incremental sweep: weak references no longer
// hand it out.
bool GC_IsCondemned(const KvObjectBase* obj);

// ---- object table -------------------------------------------------------------------
int32_t GC_AddObjectSlot(KvObjectBase* obj);
void GC_ReleaseObjectSlot(KvObjectBase* obj);
// An object deleted outside the collector leaves its slot, sets and the mark stack.
void GC_ForgetObject(KvObjectBase* obj);
int32_t GC_GetAllocGeneration();
void GC_SetAllocGeneration(int32_t generation);  // 4 while the archive loads
void GC_NoteNewObject(KvObjectBase* obj);        // slot, generation, creation stamp, range
void GCGeneration_AddObject(int32_t generation, KvObjectBase* obj);
void GCGeneration_NoteSlot(int32_t generation, int32_t slot);
void GC_RemoveFromGenerations(KvObjectBase* obj);
// The collector keeps a record per slot (generation, remembered, whether the sweep must look
// at the object) so that it frees plain dead objects without loading them. Makers keep it:
// an exact KvObjectBase made by Alloc is plain; an object that gains weak references is not.
void GC_NotePlainObject(KvObjectBase* obj);
void GC_NoteWeakTarget(KvObjectBase* obj);
// A plain object that may hold a dispose method (a slot array, or a member of that name):
// the dispose pass looks only at such objects and at non-plain ones.
void GC_NoteDisposeCandidate(KvObjectBase* obj);
// Code that changes an object's m_generation outside the collector calls this afterwards.
void GC_NoteGenerationChanged(KvObjectBase* obj);
// Slot records that disagree with their objects (0 when all agree); for tests and checks.
int32_t GC_CheckSlotTable();

// ---- collector thread ---------------------------------------------------------------
void GC_StartThread();
void GC_StopThread();
bool GC_ThreadBusy();
void GC_WaitForThread();
void GC_ProcessFreeLists();

// Installs the collector's value hooks (barriers of value copies and array stores) and
// takes over every array made from then on.
void GC_InstallValueHooks();
