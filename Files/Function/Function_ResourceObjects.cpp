// The object builtins: object flags, sprite, mask and parent (with the instance lists and
// inherited events kept in step with the parent), new and removed objects, ancestry.
#include "Files/Function/Function_ResourcePaths.h"

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"

namespace {

#define BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

CObject* ObjectArg(int argc, RValue* args) { return argc > 0 ? Object_FindByIndex(Arg_GetInt32(args, 0)) : nullptr; }

BUILTIN(F_ObjectExists) { RValue_SetReal(&result, argc > 0 && Object_Exists(Arg_GetInt32(args, 0)) ? 1 : 0); }
BUILTIN(F_ObjectGetName) { RValue_SetString(&result, Object_GetName(argc > 0 ? Arg_GetInt32(args, 0) : -1)); }

template <double (*Get)(const CObject&), int kMissing>
BUILTIN(F_ObjectQuery) {
  const CObject* o = ObjectArg(argc, args);
  RValue_SetReal(&result, o ? Get(*o) : kMissing);
}
double Sprite(const CObject& o) { return o.sprite; }
double Mask(const CObject& o) { return o.mask; }
double Parent(const CObject& o) { return o.parent; }
double Physics(const CObject& o) { return o.usesPhysics ? 1 : 0; }
template <uint32_t kFlag>
double Flag(const CObject& o) {
  return (o.flags & kFlag) ? 1 : 0;
}

BUILTIN(F_ObjectIsAncestor) {
  const CObject* o = ObjectArg(argc, args);
  const int ancestor = argc > 1 ? Arg_GetInt32(args, 1) : -1;
  int guard = 0;
  for (; o && guard < 100000; ++guard) {
    if (o->parent == ancestor) return RValue_SetReal(&result, 1);
    o = Object_FindByIndex(o->parent);
  }
  RValue_SetReal(&result, 0);
}

BUILTIN(F_ObjectSetSprite) {
  if (CObject* o = ObjectArg(argc, args)) o->sprite = Arg_GetInt32(args, 1);
}
BUILTIN(F_ObjectSetMask) {
  if (CObject* o = ObjectArg(argc, args)) o->mask = Arg_GetInt32(args, 1);
}
template <uint32_t kFlag>
BUILTIN(F_ObjectSetFlag) {
  CObject* o = ObjectArg(argc, args);
  if (!o) return;
  if (Arg_GetBool(args, 1)) o->flags |= kFlag;
  else o->flags &= ~kFlag;
}

// Walks the ancestors of a parent index.
template <typename F>
void ForAncestors(int parent, F f) {
  int guard = 0;
  for (CObject* p = Object_FindByIndex(parent); p && guard < 100000; p = Object_FindByIndex(p->parent), ++guard) f(p);
}

// Moves the object under a new parent: the old parent's children map, the instance lists of
// every old ancestor (which hold the instances of the object and its descendants) and the
// parent index change together, so instances never stay in lists they have left.
void Reparent(CObject* o, int parent) {
  const std::vector<CInstance*> held = o->recursive.ToVector();
  ForAncestors(o->parent, [&](CObject* a) {
    for (CInstance* inst : held) a->recursive.Remove(&inst->objectNodes);
  });
  if (CObject* old = Object_FindByIndex(o->parent)) old->children.Remove(o->index);
  o->parent = parent;
  if (CObject* now = Object_FindByIndex(parent)) now->children.Insert(o->index, o);
  ForAncestors(parent, [&](CObject* a) {
    for (CInstance* inst : held) a->recursive.Add(inst, &inst->objectNodes);
  });
}

BUILTIN(F_ObjectSetParent) {
  CObject* o = ObjectArg(argc, args);
  const int parent = argc > 1 ? Arg_GetInt32(args, 1) : -1;
  if (!o || parent == o->index) return;
  if (parent < 0) {
    Reparent(o, -1);
  } else if (!Object_Exists(parent)) {
    Error_Raise("Setting a non-existing parent.");
  } else if (Object_FindByIndex(parent)->IsChildOf(o->index)) {
    Error_Raise("Creating a cycle in the parent relation.");
  } else {
    Reparent(o, parent);
  }
  // Not only o and what lies below it: collision handlers elsewhere that name o's old or new
  // ancestors reach o by inheritance too.
  Object_RefreshInheritedEvents();
  ObjectLists_Rebuild();
  // Objects that now take part in collision pairs have their instances in the tree from the
  // next collision pass on.
  if (g_RunRoom) CollisionTree_Rebuild(false);
}

BUILTIN(F_ObjectAdd) { RValue_SetReal(&result, Object_AddInternal()); }
BUILTIN(F_ObjectDelete) {
  const int index = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  if (!Object_Exists(index)) {
    RValue_SetReal(&result, 0);
    return Error_Raise("Trying to delete non-existing object.");
  }
  RValue_SetReal(&result, Object_Remove(index) ? 1 : 0);
}
BUILTIN(F_ObjectEventClear) {
  const CObject* o = ObjectArg(argc, args);
  if (o && argc > 2 && o->GetOwnEvent(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2))) ObjectLists_Rebuild();
}
BUILTIN(F_ObjectEventAdd) { DebugConsoleOutput("object_event_add :: deprecated function\n"); }

#undef BUILTIN

const BuiltinBody kObjectBodies[] = {
    {"object_exists", F_ObjectExists},
    {"object_get_name", F_ObjectGetName},
    {"object_get_sprite", F_ObjectQuery<Sprite, -1>},
    {"object_get_solid", F_ObjectQuery<Flag<kObjectSolid>, 0>},
    {"object_get_visible", F_ObjectQuery<Flag<kObjectVisible>, 0>},
    {"object_get_persistent", F_ObjectQuery<Flag<kObjectPersistent>, 0>},
    {"object_get_mask", F_ObjectQuery<Mask, -1>},
    {"object_get_parent", F_ObjectQuery<Parent, -1>},
    {"object_get_physics", F_ObjectQuery<Physics, 0>},
    {"object_is_ancestor", F_ObjectIsAncestor},
    {"object_set_sprite", F_ObjectSetSprite},
    {"object_set_solid", F_ObjectSetFlag<kObjectSolid>},
    {"object_set_visible", F_ObjectSetFlag<kObjectVisible>},
    {"object_set_persistent", F_ObjectSetFlag<kObjectPersistent>},
    {"object_set_mask", F_ObjectSetMask},
    {"object_set_parent", F_ObjectSetParent},
    {"object_add", F_ObjectAdd},
    {"object_delete", F_ObjectDelete},
    {"object_event_clear", F_ObjectEventClear},
    {"object_event_add", F_ObjectEventAdd},
};

}  // namespace

BuiltinBodies Resource_ObjectBodies() { return BodiesOf(kObjectBodies); }
