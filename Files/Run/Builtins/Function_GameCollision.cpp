// The collision and distance builtins of the "Game.." area: collision_* shape queries and their
// list forms, instance_place and instance_position, the place_* and position_* tests, distances.
#include <algorithm>
#include <cmath>

#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Builtins/Function_Game.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {
// Answers script questions about what touches a point, a box, a line or the caller's own shape,
// and how far away things are. Handlers read their arguments from the RValue array, usually
// resolve the target with Game_ResolveTarget, pass the work to a Command_* query and write the
// answer into the result slot. The list forms all go through ListQuery, which collects the hits
// and has FillList append them to the script's list. position_meeting takes its own route through
// Instance_PositionMeeting, which compiled code can call as well and which flushes the shared
// collision tree before searching it.
CInstance* AsInstance(KvObjectBase* o) {
  return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

float F(RValue* a, int i) { return Arg_GetFloat(a, i); }
int Target(KvObjectBase* self, KvObjectBase* other, RValue* a, int i) {
  return Game_ResolveTarget(self, other, Arg_GetInt32(a, i));
}

// Appends the hits to the destination list as references, by distance from (x, y) when ordered.
void FillList(const InstanceHits& hits, CDS_List* dest, float x, float y, bool ordered) {
  // Pairs a squared distance with an id. The root is not needed because squares sort in the same
  // order: offsets of 3 and 4 give 25, which comes before 36 just as 5 comes before 6.
  std::vector<std::pair<float, int>> order;
  for (CInstance* i : hits) {
    const float dx = i->x - x, dy = i->y - y;
    order.emplace_back(dy * dy + dx * dx, i->id);
  }
  // A stable sort keeps hits at equal distance in the order the query found them. Without the flag
  // the whole list stays in that order.
  if (ordered)
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [d, id] : order) {
    RValue v;
    // The id fills the low 32 bits under a fixed upper half, so id 100001 becomes
    // 0x7FF80000000186A1. Going through uint32_t first stops a negative id from spreading its sign
    // bits into the upper half.
    v.v64 = static_cast<int64_t>(static_cast<uint32_t>(id)) | static_cast<int64_t>(0x7FF8000000000000ull);
    v.flags = 0;
    v.kind = VALUE_REF;
    dest->Add(&v);
  }
}

// The list form: the list is looked up first (a missing one leaves the result untouched).
template <typename Query>
void ListQuery(RValue& result, RValue* args, int listArg, int orderedArg, int argc, float ox, float oy, Query&& query) {
  CDS_List* dest = DsList_Get(Arg_GetInt32(args, listArg));
  if (!dest) return;
  InstanceHits hits;
  // Runs only once the list is known to exist, so a bad list index costs no collision query. The
  // query reports through the hits alone; its direct return value is dropped by the callers'
  // lambdas.
  query(&hits);
  // The argument count is checked before the flag is read, so a call that leaves the flag out gets
  // the unordered form.
  const bool ordered = argc > orderedArg && Arg_GetBool(args, orderedArg);
  FillList(hits, dest, ox, oy, ordered);
  // Counts the hits of this call, not the length of the list: three hits added to a list that
  // already held two answer 3.
  RValue_SetReal(&result, static_cast<double>(hits.size()));
}

void F_CollisionPoint(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  Game_SetInstanceRef(&r, Command_CollisionPoint(self, F(a, 0), F(a, 1), Target(self, other, a, 2), Arg_GetBool(a, 3), Arg_GetBool(a, 4)));
}
void F_CollisionRectangle(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  Game_SetInstanceRef(&r, Command_CollisionRectangle(self, F(a, 0), F(a, 1), F(a, 2), F(a, 3), Target(self, other, a, 4),
                                                     Arg_GetBool(a, 5), Arg_GetBool(a, 6)));
}
void F_CollisionCircle(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  // A circle is queried as the ellipse filling its bounding box: centre (100, 50) with radius 20
  // becomes the box from (80, 30) to (120, 70).
  const float x = F(a, 0), y = F(a, 1), rad = F(a, 2);
  Game_SetInstanceRef(&r, Command_CollisionEllipse(self, x - rad, y - rad, x + rad, y + rad, Target(self, other, a, 3),
                                                   Arg_GetBool(a, 4), Arg_GetBool(a, 5)));
}
void F_CollisionEllipse(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  Game_SetInstanceRef(&r, Command_CollisionEllipse(self, F(a, 0), F(a, 1), F(a, 2), F(a, 3), Target(self, other, a, 4),
                                                   Arg_GetBool(a, 5), Arg_GetBool(a, 6)));
}
void F_CollisionLine(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  Game_SetInstanceRef(&r, Command_CollisionLine(self, F(a, 0), F(a, 1), F(a, 2), F(a, 3), Target(self, other, a, 4),
                                                Arg_GetBool(a, 5), Arg_GetBool(a, 6)));
}
void F_InstancePlace(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  Game_SetInstanceRef(&r, Command_InstancePlace(self, F(a, 0), F(a, 1), Target(self, other, a, 2)));
}
void F_InstancePosition(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  // Self serves only to resolve the target here. The query itself is not given the caller, unlike
  // instance_place.
  Game_SetInstanceRef(&r, Command_InstancePosition(F(a, 0), F(a, 1), Target(self, other, a, 2)));
}

void F_CollisionPointList(RValue& r, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  // The list index is argument 5 and the ordered flag argument 6. Hits are ordered by the distance
  // of their origin from the tested point.
  ListQuery(r, a, 5, 6, argc, F(a, 0), F(a, 1), [&](InstanceHits* h) {
    Command_CollisionPoint(self, F(a, 0), F(a, 1), Target(self, other, a, 2), Arg_GetBool(a, 3), Arg_GetBool(a, 4), h);
  });
}
void F_CollisionRectangleList(RValue& r, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  // Ordering is measured from the middle of the rectangle: corners (10, 20) and (30, 60) give (20,
  // 40).
  ListQuery(r, a, 7, 8, argc, (F(a, 0) + F(a, 2)) / 2, (F(a, 1) + F(a, 3)) / 2, [&](InstanceHits* h) {
    Command_CollisionRectangle(self, F(a, 0), F(a, 1), F(a, 2), F(a, 3), Target(self, other, a, 4), Arg_GetBool(a, 5),
                               Arg_GetBool(a, 6), h);
  });
}
void F_CollisionCircleList(RValue& r, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  const float x = F(a, 0), y = F(a, 1), rad = F(a, 2);
  ListQuery(r, a, 6, 7, argc, x, y, [&](InstanceHits* h) {
    Command_CollisionEllipse(self, x - rad, y - rad, x + rad, y + rad, Target(self, other, a, 3), Arg_GetBool(a, 4),
                             Arg_GetBool(a, 5), h);
  });
}
void F_CollisionEllipseList(RValue& r, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  ListQuery(r, a, 7, 8, argc, (F(a, 0) + F(a, 2)) / 2, (F(a, 1) + F(a, 3)) / 2, [&](InstanceHits* h) {
    Command_CollisionEllipse(self, F(a, 0), F(a, 1), F(a, 2), F(a, 3), Target(self, other, a, 4), Arg_GetBool(a, 5),
                             Arg_GetBool(a, 6), h);
  });
}
void F_CollisionLineList(RValue& r, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  // Ordering starts at the first end of the line, not its middle, so swapping the two ends can
  // reverse the list.
  ListQuery(r, a, 7, 8, argc, F(a, 0), F(a, 1), [&](InstanceHits* h) {
    Command_CollisionLine(self, F(a, 0), F(a, 1), F(a, 2), F(a, 3), Target(self, other, a, 4), Arg_GetBool(a, 5),
                          Arg_GetBool(a, 6), h);
  });
}
void F_InstancePlaceList(RValue& r, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  // Distances are taken from the position being tried, not from where the instance stands now.
  ListQuery(r, a, 3, 4, argc, F(a, 0), F(a, 1),
            [&](InstanceHits* h) { Command_InstancePlace(self, F(a, 0), F(a, 1), Target(self, other, a, 2), h); });
}
void F_InstancePositionList(RValue& r, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  ListQuery(r, a, 3, 4, argc, F(a, 0), F(a, 1),
            [&](InstanceHits* h) { Command_InstancePosition(F(a, 0), F(a, 1), Target(self, other, a, 2), h); });
}

void F_PlaceFree(RValue& r, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  RValue_SetReal(&r, Command_PlaceFree(self, F(a, 0), F(a, 1)) ? 1 : 0);
}
void F_PlaceEmpty(RValue& r, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  // The target is optional: with exactly three arguments it narrows the test, otherwise every
  // instance counts.
  const int target = argc == 3 ? Target(self, other, a, 2) : kTargetAll;
  RValue_SetReal(&r, Command_PlaceEmpty(self, F(a, 0), F(a, 1), target) ? 1 : 0);
}
void F_PlaceMeeting(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  const int target = Target(self, other, a, 2);
  // A target of noone answers 0 before any query is made.
  RValue_SetReal(&r, target != kTargetNoone && Command_PlaceMeeting(self, F(a, 0), F(a, 1), target) ? 1 : 0);
}
void F_PlaceSnapped(RValue& r, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  CInstance* s = AsInstance(self);
  const double h = Arg_GetReal(a, 0), v = Arg_GetReal(a, 1);
  // Stays true when nothing contradicts it, so a caller that is not an instance, or a grid step of
  // zero or less on both axes, answers 1.
  bool on = true;
  if (s) {
    // Compares x with the nearest multiple of the step, allowing for float error. With a step of
    // 32, x = 64.0005 is 0.0005 away from 64 and counts as snapped, while 70 is 6 away and does
    // not. The h > 0 test also keeps the division from dividing by zero.
    if (h > 0) on = std::fabs(s->x - static_cast<int32_t>(std::nearbyint(s->x / h)) * h) < 0.001;
    if (on && v > 0) on = std::fabs(s->y - static_cast<int32_t>(std::nearbyint(s->y / v)) * v) < 0.001;
  }
  RValue_SetReal(&r, on ? 1 : 0);
}
void F_PositionEmpty(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  RValue_SetReal(&r, Command_PositionMeeting(F(a, 0), F(a, 1), kTargetAll) ? 0 : 1);
}
void F_PositionMeeting(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  // The target goes in unresolved because Instance_PositionMeeting resolves it itself. The result
  // is written as a bool, where the neighbouring tests write a real 1 or 0.
  RValue_SetBool(&r, Instance_PositionMeeting(self, other, F(a, 0), F(a, 1), Arg_GetInt32(a, 2)));
}

void F_DistanceToPoint(RValue& r, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  CInstance* s = AsInstance(self);
  // Without an instance there is no box to measure from, and the result keeps the value it came in
  // with.
  if (!s) return;
  const double x = Arg_GetReal(a, 0), y = Arg_GetReal(a, 1);
  const BBox& b = s->GetBBox();
  // Measures to the bounding box, not the precise shape. An axis on which the point lies within
  // the box adds 0; a point 5 left of the box and 12 above it is 13 away.
  const double dx = x < b.left ? x - b.left : x > b.right ? x - b.right : 0;
  const double dy = y < b.top ? y - b.top : y > b.bottom ? y - b.bottom : 0;
  RValue_SetReal(&r, std::sqrt(dx * dx + dy * dy));
}

// Gap between two bounding boxes, 0 when they touch or overlap. Each axis gives its own gap, whose
// sign disappears in the squaring: gaps of 3 and 4 give 5.
float BoxDistance(CInstance* i, CInstance* s) {
  const BBox& o = i->GetBBox();
  const BBox& m = s->GetBBox();
  const float dx = m.left > o.right ? o.right - m.left : o.left > m.right ? o.left - m.right : 0;
  const float dy = m.top > o.bottom ? o.bottom - m.top : o.top > m.bottom ? o.top - m.bottom : 0;
  return std::sqrt(dx * dx + dy * dy);
}

void F_DistanceToObject(RValue& r, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  CInstance* s = AsInstance(self);
  // Doubles as the answer when there is nothing to measure, and as a ceiling, since larger
  // distances never replace it.
  float best = 1000000;
  const int target = Arg_GetInt32(a, 0);
  if (s) {
    for (InstanceIterator it(target, self, other, false); KvObjectBase* o = it.Get(); it.Next()) {
      CInstance* i = AsInstance(o);
      // The caller must be skipped: its distance to itself is 0 and would win whenever it belongs
      // to the target.
      if (!i || !i->IsLive() || i == s) continue;
      const float d = BoxDistance(i, s);
      if (d <= best) best = d;
    }
  }
  RValue_SetReal(&r, best);
}

// Carries one point query through the untyped context pointer of the tree search. The target is
// already resolved, and found is the only field the visitor writes.
struct PositionState {
  float x, y;
  int target;
  bool found;
};
// Returns true to pass over a candidate and false once a hit is recorded, since one hit settles
// the question.
bool PositionVisitor(CInstance* i, void* context) {
  PositionState& p = *static_cast<PositionState*>(context);
  if (!i->IsLive() || i->ObjectKind() != CInstance::kObjectKind) return true;
  if (p.target != kTargetAll) {
    // Targets from kInstanceIdBase upward name a single instance. Lower ones name an object and
    // also accept instances of its descendants; the object pointer is checked before its ancestry
    // is asked for.
    if (p.target >= kInstanceIdBase ? i->id != p.target
                                    : !(i->objectIndex == p.target || (i->object && i->object->IsChildOf(p.target))))
      return true;
  }
  if (!i->CollisionPoint(p.x, p.y, true)) return true;
  p.found = true;
  return false;
}
}  // namespace

bool Instance_PositionMeeting(KvObjectBase* self, KvObjectBase* other, float x, float y, int target) {
  // Must come first, because both the preparation and the visitor work with the resolved target.
  target = Game_ResolveTarget(self, other, target);
  CObject* o;
  const int prep = CollisionTree_PrepareQuery(target, &o);
  if (prep == -1 || !g_RunRoom) return false;
  // This preparation result bypasses the tree and leaves the whole test to the general command.
  if (prep == 2) return Command_PositionMeeting(x, y, target);
  CollisionTree_Flush();
  // With whole-number collision coordinates the tree is searched at the truncated point; the
  // shapes are still tested against the point as given.
  const float mn[2] = {g_IntegerBBoxes ? std::trunc(x) : x, g_IntegerBBoxes ? std::trunc(y) : y};
  PositionState state{x, y, target, false};
  // The same array serves as both corners, so the search box is a single point. Truncation goes
  // toward zero: 12.7 searches at 12 and -3.5 at -3.
  CollisionTree_Get()->Search(mn, mn, PositionVisitor, &state);
  return state.found;
}

// The number beside each handler has to cover the argument indexes it reads without checking:
// F_CollisionRectangle reads 0 to 6 and is entered with 7.
void Game_RegisterCollisionBuiltins() {
  Function_Add("collision_point", F_CollisionPoint, 5);
  Function_Add("collision_rectangle", F_CollisionRectangle, 7);
  Function_Add("collision_circle", F_CollisionCircle, 6);
  Function_Add("collision_ellipse", F_CollisionEllipse, 7);
  Function_Add("collision_line", F_CollisionLine, 7);
  Function_Add("collision_point_list", F_CollisionPointList, 7);
  Function_Add("collision_rectangle_list", F_CollisionRectangleList, 9);
  Function_Add("collision_circle_list", F_CollisionCircleList, 8);
  Function_Add("collision_ellipse_list", F_CollisionEllipseList, 9);
  Function_Add("collision_line_list", F_CollisionLineList, 9);
  Function_Add("instance_place", F_InstancePlace, 3);
  Function_Add("instance_place_list", F_InstancePlaceList, 5);
  Function_Add("instance_position", F_InstancePosition, 3);
  // Five arguments: the ordered flag is read only when passed.
  Function_Add("instance_position_list", F_InstancePositionList, 5);
  Function_Add("place_free", F_PlaceFree, 2);
  Function_Add("place_empty", F_PlaceEmpty, 2);
  Function_Add("place_meeting", F_PlaceMeeting, 3);
  Function_Add("place_snapped", F_PlaceSnapped, 2);
  Function_Add("position_empty", F_PositionEmpty, 2);
  Function_Add("position_meeting", F_PositionMeeting, 3);
  Function_Add("distance_to_point", F_DistanceToPoint, 2);
  Function_Add("distance_to_object", F_DistanceToObject, 1);
}
