// The instance builtins of the "Game.." area: create, change, destroy, exists, count, find,
// nearest and furthest, activation and deactivation with the two instance caches.
#include "Files/Run/Builtins/Function_Game.h"
#include "Files/Run/Run_GameSave.h"

#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Script_Object.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Access.h"

namespace {
// Checks the kind before casting, so a null pointer or an object of another kind gives null.
// Callers must test the result, since self and other need not be instances.
CInstance* AsInstance(KvObjectBase* o) {
  return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}
// Either bit rules an instance out of reactivation: the activation paths below test this mask
// before they call Activate.
constexpr uint32_t kGone = kInstDeleted | kInstRollbackDestroy;
// Compares the whole masked value instead of testing one bit, so an instance that is deactivated
// and also carries another bit of kInstNotLiveMask does not count.
bool Deactivated(const CInstance* i) { return (i->flags & kInstNotLiveMask) == kInstDeactivated; }

// Both caches hold plain pointers and are cleared and refilled in place by the Room_Get functions
// below. Code that switches instances on or off while looping takes a copy of the vector first.
std::vector<CInstance*> s_activeCache, s_deactivatedCache;
// Tells a cache that was never filled from one that was filled and came out empty.
bool s_activeBuilt = false, s_deactivatedBuilt = false;

// The instances a target names (the instance iterator without the deactivated list), taken
// whole before the caller acts on them.
std::vector<CInstance*> Walk(KvObjectBase* self, KvObjectBase* other, int target) {
  std::vector<CInstance*> out;
  // Objects the iterator yields that are not instances are dropped. Liveness is not tested here,
  // so callers check it for each entry when they reach it.
  for (InstanceIterator it(target, self, other, false); KvObjectBase* o = it.Get(); it.Next())
    if (CInstance* i = AsInstance(o)) out.push_back(i);
  return out;
}

void SetRefId(RValue* result, int id) {
  FREE_RValue(result);
  // The id goes through uint32_t so that a negative one cannot sign-extend over the upper half: -1
  // gives 0x7FF80000FFFFFFFF, and its low 32 bits still read back as -1.
  result->v64 = static_cast<int64_t>(static_cast<uint32_t>(id)) | static_cast<int64_t>(0x7FF8000000000000ull);
  result->flags = 0;
  result->kind = VALUE_REF;
}

// The struct's members become the instance's variables of the same ids. A method bound to the
// struct would run on the struct: the instance gets its own copy bound to itself, and the
// struct's method follows it to the instance.
void ApplyStructVariables(CInstance* inst, KvObjectBase* vars) {
  if (!vars || !vars->m_members) return;
  // The ids and value pointers are gathered first, so setting variables and copying methods
  // happens outside the walk over the struct's member table. The pointers refer to the struct's
  // own values, not to copies.
  std::vector<std::pair<int32_t, RValue*>> members;
  vars->m_members->ForEach([&](auto& e) { members.emplace_back(e.key, static_cast<RValue*>(e.value)); });
  for (auto& [id, value] : members) {
    Variable_SetValue(inst, id, ARRAY_INDEX_NO_INDEX, value);
    // Looks up the instance's own slot after the assignment, because that slot, not the struct's,
    // must receive the rebound copy. Values that are not methods are finished at this point.
    RValue* held = inst->FindVarRef(id);
    if (!held || RValue_Kind(held) != VALUE_OBJECT || !held->pObj || held->pObj->m_kind != OBJECT_KIND_METHOD)
      continue;
    auto* method = static_cast<CScriptRef*>(held->pObj);
    // Only a method bound to this very struct is rebound. An unbound method, or one bound to some
    // other object, is kept as assigned.
    if (RValue_Kind(&method->m_boundSelf) != VALUE_OBJECT || method->m_boundSelf.pObj != vars) continue;
    RValue_SetObject(held, Method_CopyBound(method, inst));
    // The slot now refers to a newly made method object, so the collector is told about the new
    // reference held by the instance. The barrier after the rebinding below does the same for the
    // struct's method.
    GC_WriteBarrierValue(inst, held);
    method->m_boundSelf.pObj = inst;
    GC_WriteBarrier(method, inst);
  }
}

KvObjectBase* StructArgument(int argc, RValue* args) {
  // The struct is optional: with four arguments or fewer the result is null, which
  // ApplyStructVariables takes as nothing to apply. A fifth argument of any kind but object raises
  // an error.
  if (argc < 5) return nullptr;
  if (RValue_Kind(&args[4]) != VALUE_OBJECT) {
    Error_Raise("argument 5 needs to be a struct");
    return nullptr;
  }
  return args[4].pObj;
}

// Creates at a depth, or on the given layer when one is named.
CInstance* Create(int objectIndex, float x, float y, int depth, CLayer* layer, KvObjectBase* vars) {
  // A non-null layer wins and depth is then ignored. g_RunRoom is used unchecked here, so callers
  // test it first.
  CInstance* inst = layer ? g_RunRoom->CreateInstanceOnLayer(x, y, layer, objectIndex)
                          : g_RunRoom->CreateInstanceAtDepth(x, y, depth, objectIndex);
  // The order matters: struct variables replace values set by the pre-create event, and they are
  // already in place when the Create event runs, which may read or change them. kInstCreated is
  // set only once that event has returned.
  Instance_PerformEvent(inst, inst, kEventPreCreate, 0);
  ApplyStructVariables(inst, vars);
  Instance_PerformEvent(inst, inst, kEventCreate, 0);
  inst->flags |= kInstCreated;
  return inst;
}

bool ObjectExists(int objectIndex) {
  if (Object_FindByIndex(objectIndex)) return true;
  Error_Raise("Creating instance for non-existing object: %d", objectIndex);
  return false;
}

void F_InstanceCreateDepth(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  // Read before the room and object checks, so a wrong fifth argument raises its error even when
  // nothing can be created.
  KvObjectBase* vars = StructArgument(argc, args);
  const int object = Arg_GetInt32(args, 3);
  CInstance* inst = g_RunRoom && ObjectExists(object)
                        ? Create(object, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2),
                                 nullptr, vars)
                        : nullptr;
  // Failure gives a reference holding -1, not a plain number.
  SetRefId(&result, inst ? inst->id : -1);
}

void F_InstanceCreateLayer(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  KvObjectBase* vars = StructArgument(argc, args);
  const int object = Arg_GetInt32(args, 3);
  CInstance* inst = nullptr;
  if (g_RunRoom && ObjectExists(object)) {
    CLayer* layer;
    // A string names the layer and any other value is converted to a layer id. An unknown name
    // raises an error, while an unknown id only prints to the console; in both cases nothing is
    // created.
    if (RValue_Kind(&args[2]) == VALUE_STRING) {
      const char* name = Arg_GetString(args, 2);
      layer = Layer_FindByName(g_RunRoom, name);
      if (!layer) Error_Raise("instance_create_layer :: specified layer \"%s\" does not exist", name);
    } else {
      layer = Layer_FindById(g_RunRoom, Arg_GetInt32(args, 2));
      if (!layer) DebugConsoleOutput("Specified layer does not exist\n");
    }
    // The 0 is only a filler for the depth, which Create does not use when it has a layer.
    if (layer) inst = Create(object, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), 0, layer, vars);
  }
  SetRefId(&result, inst ? inst->id : kTargetNoone);
}

// A new instance with the next id takes self's state and variables, then its own id back.
void F_InstanceCopy(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue* args) {
  const bool runEvents = Arg_GetBool(args, 0);
  // Without a running room or a self instance there is nothing to copy, and the result is the real
  // number -1 instead of a reference.
  CInstance* source = g_RunRoom ? Command_SelfInstance(self) : nullptr;
  if (!source) {
    RValue_SetReal(&result, -1);
    return;
  }
  const int id = Instance_NextId();
  CInstance* copy = Instance_New(source->x, source->y, id, source->objectIndex);
  copy->Copy(source, true);
  copy->id = id;
  // The copy is in none of the queues and lists these bits speak of, and it is not created yet.
  copy->flags &= ~(kInstOnLayer | kInstCreated | kInstObjectChangeQueued | kInstInDeactivatedList);
  // The copy joins the room before its events run, so code in those events finds it already added.
  g_RunRoom->AddInstance(copy);
  // When the argument is false neither event runs, and this function does not set kInstCreated.
  if (runEvents) {
    Instance_PerformEvent(copy, copy, kEventPreCreate, 0);
    Instance_PerformEvent(copy, copy, kEventCreate, 0);
    copy->flags |= kInstCreated;
  }
  SetRefId(&result, id);
}

void F_InstanceChange(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue* args) {
  Command_InstanceChange(self, Arg_GetInt32(args, 0), Arg_GetBool(args, 1));
  (void)result;
}

void F_InstanceDestroy(RValue&, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args) {
  // Both arguments are optional: without them the target is -1, the calling instance, and the
  // destroy runs with events.
  const int target = argc >= 1 ? Arg_GetInt32(args, 0) : -1;
  const bool run = argc >= 2 ? Arg_GetBool(args, 1) : true;
  Instance_DestroyTarget(self, other, target, run, false);
}

void F_InstanceExists(RValue& result, KvObjectBase* self, KvObjectBase* other, int, RValue* args) {
  const uint32_t k = RValue_Kind(&args[0]);
  bool found = false;
  // Undefined and array arguments answer 0 at once and are never converted to a number.
  if (k != VALUE_UNDEFINED && k != VALUE_ARRAY) {
    for (CInstance* i : Walk(self, other, Arg_GetInt32(args, 0)))
      if (i->IsLive()) {
        found = true;
        break;
      }
  }
  RValue_SetReal(&result, found ? 1 : 0);
}

void F_InstanceNumber(RValue& result, KvObjectBase* self, KvObjectBase* other, int, RValue* args) {
  const int target = Arg_GetInt32(args, 0);
  // Self and other are answered here from the two objects, because Instance_Number receives only
  // the target. The result is then 1 or 0.
  if (target == -1 || target == -2) {
    CInstance* i = AsInstance(target == -1 ? self : other);
    RValue_SetReal(&result, i && i->IsLive() ? 1 : 0);
    return;
  }
  RValue_SetReal(&result, Instance_Number(target));
}

void F_InstanceFind(RValue& result, KvObjectBase* self, KvObjectBase* other, int, RValue* args) {
  const int target = Arg_GetInt32(args, 0), n = Arg_GetInt32(args, 1);
  int seen = 0;
  if (n >= 0) {
    for (CInstance* i : Walk(self, other, target)) {
      if (!i->IsLive()) continue;
      // Only live instances advance the position. With n = 1 the first live one compares 0 with 1
      // and is passed over, and the second compares 1 with 1 and is returned. A negative n skips
      // the walk.
      if (seen++ == n) return Game_SetInstanceRef(&result, i);
    }
  }
  RValue_SetReal(&result, kTargetNoone);
}

void F_InstanceNearest(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  Game_SetInstanceRef(&result, Command_InstanceNearest(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2)));
}
void F_InstanceFurthest(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  Game_SetInstanceRef(&result, Command_InstanceFurthest(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2)));
}

void F_InstanceIdGet(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  const int n = Arg_GetInt32(args, 0);
  // This check also keeps the loop below from running off the list, so active.count must match the
  // number of linked instances. The position counts every entry of the active list, live or not,
  // and each lookup walks from the head.
  if (!g_RunRoom || n < 0 || n >= g_RunRoom->active.count) return RValue_SetReal(&result, kTargetNoone);
  CInstance* i = g_RunRoom->active.head;
  for (int k = 0; k < n; ++k) i = i->nextInRoom;
  RValue_SetReal(&result, i->id);
}

void F_InstanceDeactivateAll(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* args) {
  const bool notMe = Arg_GetBool(args, 0);
  // A copy, not a reference: the loop changes instances, and a rebuild of the shared cache would
  // otherwise pull the vector from under it.
  const std::vector<CInstance*> cache = Room_GetActiveInstances();
  for (CInstance* i : cache)
    if (i->IsLive()) i->Deactivate();
  CInstance* s = AsInstance(self);
  // Self is switched off with the others and then on again, instead of being skipped in the loop.
  if (notMe && s && !(s->flags & kGone)) s->Activate();
}

void F_InstanceDeactivateObject(RValue&, KvObjectBase* self, KvObjectBase* other, int, RValue* args) {
  for (CInstance* i : Walk(self, other, Arg_GetInt32(args, 0)))
    if (i->IsLive()) i->Deactivate();
}

// The edges are room coordinates, and inside selects which side of them is affected: true for
// instances touching the rectangle, false for those wholly outside it.
struct Region {
  float left, top, right, bottom;
  bool inside;
};
// Shared by the region builtins because their per-instance callbacks take only the instance. Each
// builtin fills it before its walk.
Region s_region;

bool OutsideRegion(CInstance* i) {
  const BBox& b = i->GetBBox();
  // The comparisons are strict, so a box that just touches an edge is not outside: with right =
  // 100, a box whose left is 100 still counts as in the region, and one at 101 does not.
  return b.top > s_region.bottom || s_region.top > b.bottom || b.left > s_region.right || s_region.left > b.right;
}

void F_InstanceDeactivateRegion(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* args) {
  const float l = Arg_GetFloat(args, 0), t = Arg_GetFloat(args, 1);
  // Arguments 2 and 3 are a width and a height: left 10 with width 50 gives right 60.
  s_region = Region{l, t, l + Arg_GetFloat(args, 2), t + Arg_GetFloat(args, 3), Arg_GetBool(args, 4)};
  const bool notMe = Arg_GetBool(args, 5);
  if (!g_RunRoom) return;
  auto test = [](CInstance* i) {
    // The inequality covers both modes: with inside true an instance is deactivated when it is not
    // outside, with inside false when it is.
    if (i->IsLive() && OutsideRegion(i) != s_region.inside) i->Deactivate();
  };
  for (CInstance* i = g_RunRoom->active.head; i;) {
    // The link is read before the test, because deactivating may move the instance to another list
    // and change it.
    CInstance* next = i->nextInRoom;
    test(i);
    i = next;
  }
  if (!g_Pending.activation.empty())
    for (CInstance* i = g_RunRoom->deactivated.head; i;) {
      CInstance* next = i->nextInRoom;
      test(i);
      i = next;
    }
  CInstance* s = AsInstance(self);
  // Needed only when the region caught self, hence the extra test for the deactivated bit.
  if (notMe && s && !(s->flags & kGone) && (s->flags & kInstDeactivated)) s->Activate();
}

void F_InstanceActivateAll(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {
  // Copied for the same reason as in F_InstanceDeactivateAll, and each entry is tested again below
  // because the list may hold instances that are no longer deactivated.
  const std::vector<CInstance*> cache = Room_GetDeactivatedInstances();
  for (CInstance* i : cache) {
    if (!Deactivated(i)) continue;
    // Appended once: an instance activated, deactivated and activated again in one phase
    // would otherwise be counted and visited twice.
    if (std::find(g_Pending.activation.begin(), g_Pending.activation.end(), i) == g_Pending.activation.end())
      g_Pending.activation.push_back(i);
    // Clearing the bit takes effect at once, while the instance waits in g_Pending.activation.
    // Until that queue is dealt with, flag and list can disagree, which the list walks in this
    // file allow for.
    i->SetDeactivated(false);
  }
}

void F_InstanceActivateObject(RValue&, KvObjectBase* self, KvObjectBase* other, int, RValue* args) {
  Instance_ActivateTarget(self, other, Arg_GetInt32(args, 0));
}

void ActivateInRegion(CInstance* i) {
  SpriteShape sp;
  bool outside;
  // The bounding box is used if either the sprite or the mask has a shape. With neither, the
  // instance's position is tested as a point, with the same inclusive edges.
  if (Instance_GetSpriteShape(i->spriteIndex, &sp) || Instance_GetSpriteShape(i->maskIndex, &sp)) {
    outside = OutsideRegion(i);
  } else {
    outside = i->y > s_region.bottom || s_region.top > i->y || i->x > s_region.right || i->x < s_region.left;
  }
  if (outside != s_region.inside && !(i->flags & kGone) && (i->flags & kInstDeactivated)) i->Activate();
}

void F_InstanceActivateRegion(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  const float l = Arg_GetFloat(args, 0), t = Arg_GetFloat(args, 1);
  s_region = Region{l, t, l + Arg_GetFloat(args, 2), t + Arg_GetFloat(args, 3), Arg_GetBool(args, 4)};
  // Passing a visitor forces a fresh walk, and ActivateInRegion is called on each deactivated
  // instance as it is reached.
  Room_GetDeactivatedInstances(ActivateInRegion);
}

void F_PositionDestroy(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  Command_PositionDestroy(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}
void F_PositionChange(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  Command_PositionChange(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetInt32(args, 2), Arg_GetBool(args, 3));
}
}  // namespace

void Game_SetInstanceRef(RValue* result, const CInstance* inst) {
  // No instance gives kTargetNoone as a real number, not as a reference.
  if (inst) SetRefId(result, inst->id);
  else RValue_SetReal(result, kTargetNoone);
}

int Game_ResolveTarget(KvObjectBase* self, KvObjectBase* other, int target) {
  // If self or other is not an instance, -1 or -2 comes back unchanged, as does any other target.
  if (target == -1 && AsInstance(self)) return AsInstance(self)->id;
  if (target == -2 && AsInstance(other)) return AsInstance(other)->id;
  return target;
}

const std::vector<CInstance*>& Room_GetActiveInstances() {
  // The reference returned points at the static vector, so its contents last only until the next
  // rebuild.
  if (s_activeBuilt && !g_ActiveListChanged) return s_activeCache;
  s_activeBuilt = true;
  g_ActiveListChanged = false;
  s_activeCache.clear();
  if (!g_RunRoom) return s_activeCache;
  for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom)
    if (i->IsLive()) s_activeCache.push_back(i);
  // While activations are pending, live instances may still be linked in the deactivated list, so
  // it is searched as well. With an empty queue that walk is saved.
  if (!g_Pending.activation.empty())
    for (CInstance* i = g_RunRoom->deactivated.head; i; i = i->nextInRoom)
      if (i->IsLive()) s_activeCache.push_back(i);
  return s_activeCache;
}

const std::vector<CInstance*>& Room_GetDeactivatedInstances(void (*visitor)(CInstance*)) {
  // The cache cannot serve a call with a visitor, since returning it would visit nothing.
  if (s_deactivatedBuilt && !g_DeactivatedListChanged && !visitor) return s_deactivatedCache;
  s_deactivatedBuilt = true;
  g_DeactivatedListChanged = false;
  s_deactivatedCache.clear();
  if (!g_RunRoom) return s_deactivatedCache;
  auto take = [&](CInstance* i) {
    if (!Deactivated(i)) return;
    // The visitor may activate the instance, yet it is still added to the cache afterwards. Users
    // of the list therefore test Deactivated again.
    if (visitor) visitor(i);
    s_deactivatedCache.push_back(i);
  };
  // The mirror of the case in Room_GetActiveInstances: with activations pending, the active list
  // is searched for deactivated instances too.
  if (!g_Pending.activation.empty())
    for (CInstance* i = g_RunRoom->active.head; i;) {
      CInstance* next = i->nextInRoom;
      take(i);
      i = next;
    }
  for (CInstance* i = g_RunRoom->deactivated.head; i;) {
    CInstance* next = i->nextInRoom;
    take(i);
    i = next;
  }
  return s_deactivatedCache;
}

void Instance_DestroyTarget(KvObjectBase* self, KvObjectBase* other, int target, bool runEvent, bool) {
  // Rollback sessions (which defer managed destroys) are not built.
  for (CInstance* i : Walk(self, other, target)) {
    // Tested at each step and not when the list was gathered, because the events of an earlier
    // instance may have destroyed or deactivated a later one.
    if (i->flags & (kInstDeleted | kInstDeactivated)) continue;
    if (runEvent) {
      Command_Destroy(i);
    } else {
      // With events off, Clean Up still runs, and it runs before the deleted bit is set. The
      // instance is only marked and counted here, not freed.
      Instance_PerformEvent(i, i, kEventCleanUp, 0);
      i->flags |= kInstDeleted;
      ++g_DestroyedThisFrame;
    }
  }
}

// Takes an array of pointers to values, unlike the builtin, but applies the same defaults: self as
// target, events on.
void Instance_Destroy(KvObjectBase* self, KvObjectBase* other, int argc, RValue** args) {
  const int target = argc >= 1 ? RValue_ToInt32(args[0]) : -1;
  const bool run = argc >= 2 ? RValue_ToBool(args[1]) : true;
  Instance_DestroyTarget(self, other, target, run, false);
}

int Instance_Exists(KvObjectBase* self, KvObjectBase* other, int target) {
  if (target == -1 || target == -2) {
    CInstance* i = AsInstance(target == -1 ? self : other);
    return i && i->IsLive() ? 1 : 0;
  }
  // For other targets this is a count, so callers should test for non-zero instead of comparing
  // with 1.
  return Instance_Number(target);
}

void Instance_ActivateTarget(KvObjectBase* self, KvObjectBase* other, int target) {
  if (target == -1 || target == -2) {
    CInstance* i = AsInstance(target == -1 ? self : other);
    // Self and other are activated without first testing the deactivated bit, unlike a target
    // given by id.
    if (i && !(i->flags & kGone)) i->Activate();
    return;
  }
  // Numbers from kInstanceIdBase upwards name one instance; smaller ones are taken as an object
  // index or kTargetAll. An id that is not found does nothing.
  if (target >= kInstanceIdBase) {
    CInstance* i = Instance_FindById(target);
    if (i && !(i->flags & kGone) && (i->flags & kInstDeactivated)) i->Activate();
    return;
  }
  const std::vector<CInstance*> cache = Room_GetDeactivatedInstances();
  for (CInstance* i : cache) {
    if (!Deactivated(i)) continue;
    // An object index also matches instances of its descendants. An instance without an object can
    // match only kTargetAll.
    if (target == kTargetAll || (i->object && (i->object->index == target || i->object->IsChildOf(target))))
      i->Activate();
  }
}

void Game_RegisterBuiltins() {
  // The number is the argument count. Both create functions are listed with 4 but read a fifth
  // when argc reports one, and instance_destroy is listed with -1 because its handler fills in
  // missing arguments itself.
  Function_Add("instance_create_depth", F_InstanceCreateDepth, 4);
  Function_Add("instance_create_layer", F_InstanceCreateLayer, 4);
  Function_Add("instance_copy", F_InstanceCopy, 1);
  Function_Add("instance_change", F_InstanceChange, 2);
  Function_Add("instance_destroy", F_InstanceDestroy, -1);
  Function_Add("instance_exists", F_InstanceExists, 1);
  Function_Add("instance_number", F_InstanceNumber, 1);
  Function_Add("instance_find", F_InstanceFind, 2);
  Function_Add("instance_nearest", F_InstanceNearest, 3);
  Function_Add("instance_furthest", F_InstanceFurthest, 3);
  Function_Add("instance_id_get", F_InstanceIdGet, 1);
  Function_Add("instance_deactivate_all", F_InstanceDeactivateAll, 1);
  Function_Add("instance_deactivate_object", F_InstanceDeactivateObject, 1);
  Function_Add("instance_deactivate_region", F_InstanceDeactivateRegion, 6);
  Function_Add("instance_activate_all", F_InstanceActivateAll, 0);
  Function_Add("instance_activate_object", F_InstanceActivateObject, 1);
  Function_Add("instance_activate_region", F_InstanceActivateRegion, 5);
  Function_Add("position_destroy", F_PositionDestroy, 2);
  Function_Add("position_change", F_PositionChange, 4);
  Game_RegisterCollisionBuiltins();
  Game_RegisterMotionBuiltins();
  Game_RegisterMotionPlanningBuiltins();
  Game_RegisterSaveBuiltins();
  Game_RegisterRoomBuiltins();
}
