// The motion, point-and-shape and room-and-game-control builtins of the "Game.." area.
#include <algorithm>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Builtins/Function_Game.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Random.h"
#include "Platform/Timing.h"

namespace {
// Moves the calling instance, tests points and rectangles against simple shapes, and lets scripts
// change rooms or end the game. Motion handlers act on self, either directly or through a
// Command_* function, while the shape tests and the room functions ignore it. move_and_collide is
// the one long algorithm: it keeps its state in a MoveAndCollide object, advances through TryStep
// and hands back the instances it bumped into. The shape tests are plain float arithmetic, with
// PointInTriangle and Project as shared helpers.
float F(RValue* a, int i) { return Arg_GetFloat(a, i); }

void F_MotionSet(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  if (CInstance* s = Command_SelfInstance(self)) {
    s->SetDirection(F(a, 0));
    s->SetSpeed(F(a, 1));
  }
}
void F_MotionAdd(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  if (CInstance* s = Command_SelfInstance(self)) s->AddMotion(F(a, 0), F(a, 1));
}
void F_MoveTowardsPoint(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  if (CInstance* s = Command_SelfInstance(self)) Command_MoveTowardsPoint(s, F(a, 0), F(a, 1), F(a, 2));
}
void F_MoveSnap(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) { Command_MoveSnap(self, F(a, 0), F(a, 1)); }

void F_MoveWrap(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  CInstance* s = Command_SelfInstance(self);
  // The wrap needs the size of the running room, so without a room the instance stays where it is.
  if (!s || !g_RunRoom) return;
  const float m = F(a, 2), w = static_cast<float>(g_RunRoom->width), h = static_cast<float>(g_RunRoom->height);
  if (Arg_GetBool(a, 0)) {
    // Shifts by the room width plus both margins. With width 640 and margin 16, x = -20 becomes
    // 652, still short of the 656 at which the next test would send it back. One call shifts an
    // axis by one such span at most, so an instance further out needs several calls.
    if (s->x < -m) s->SetPosition(w + s->x + 2 * m, s->y);
    if (s->x > w + m) s->SetPosition(s->x - w - 2 * m, s->y);
  }
  if (Arg_GetBool(a, 1)) {
    if (s->y < -m) s->SetPosition(s->x, h + s->y + 2 * m);
    if (s->y > h + m) s->SetPosition(s->x, s->y - h - 2 * m);
  }
}

// A draw over [lo, hi); an empty or reversed range takes its low bound without drawing.
float Draw(float lo, float hi) {
  // The span is cut to a whole number, so results lie whole units above lo, and a span below 1
  // counts as empty.
  const int32_t range = static_cast<int32_t>(hi - lo);
  if (range <= 0) return lo;
  return static_cast<float>(Random_Int(range)) + lo;
}

void F_MoveRandom(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  CInstance* s = Command_SelfInstance(self);
  if (!s || !g_RunRoom) return;
  // These are grid steps for the drawn position; zero or less leaves that axis unsnapped.
  const int h = Arg_GetInt32(a, 0), v = Arg_GetInt32(a, 1);
  const float w = static_cast<float>(g_RunRoom->width), ht = static_cast<float>(g_RunRoom->height);
  float x0 = 0, x1 = w, y0 = 0, y1 = ht;
  SpriteShape sp;
  // Only the existence of a shape matters here, from the sprite or else the mask. With one, the
  // range is narrowed so that the box fits in the room: width 640, x = 100 and a box from 84 to
  // 116 give draws from 16 up to 624. Without one, the origin may land anywhere in the room.
  if (Instance_GetSpriteShape(s->spriteIndex, &sp) || Instance_GetSpriteShape(s->maskIndex, &sp)) {
    const BBox& b = s->GetBBox();
    x0 = std::nearbyint(s->x - b.left);
    x1 = std::nearbyint(w + s->x - b.right);
    y0 = std::nearbyint(s->y - b.top);
    y1 = std::nearbyint(ht + s->y - b.bottom);
  }
  // Gives up after 100 occupied spots and leaves the instance where it was, with no sign to the
  // script.
  for (int tries = 0; tries < 100; ++tries) {
    float x = Draw(x0, x1);
    // Rounds down to the grid: a draw of 75 with a step of 32 becomes 64.
    if (h > 0) x = static_cast<float>(h) * std::floor(x / static_cast<float>(h));
    float y = Draw(y0, y1);
    if (v > 0) y = static_cast<float>(v) * std::floor(y / static_cast<float>(v));
    if (Command_PlaceFree(s, x, y)) {
      s->SetPosition(x, y);
      return;
    }
  }
}

// Each solid and all pair shares one command; the last argument is false for solid instances only
// and true for all of them.
void F_MoveContactSolid(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) { Command_MoveContact(self, F(a, 0), F(a, 1), false); }
void F_MoveContactAll(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) { Command_MoveContact(self, F(a, 0), F(a, 1), true); }
void F_MoveOutsideSolid(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) { Command_MoveOutside(self, F(a, 0), F(a, 1), false); }
void F_MoveOutsideAll(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) { Command_MoveOutside(self, F(a, 0), F(a, 1), true); }
void F_MoveBounceSolid(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) { Command_MoveBounce(self, Arg_GetBool(a, 0), false); }
void F_MoveBounceAll(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) { Command_MoveBounce(self, Arg_GetBool(a, 0), true); }

// An argument given as undefined counts as left out, so a script can skip one optional argument
// and still set a later one.
bool Passed(int argc, RValue* a, int i) { return argc > i && RValue_Kind(&a[i]) != VALUE_UNDEFINED; }

// State of one move_and_collide call. The bounds matter only while their limit flag is set, and
// met holds each instance once, in the order first bumped into.
struct MoveAndCollide {
  CInstance* s;
  int target;
  float minX, maxX, minY, maxY;
  bool limitX, limitY;
  std::vector<CInstance*> met;
  // Self meets nothing of the target at (x, y) (clamped): moves there and answers true.
  bool TryStep(float x, float y) {
    // std::clamp needs its low bound no higher than its high one. That holds because the flag is
    // set only for a limit of zero or more.
    if (limitX) x = std::clamp(x, minX, maxX);
    if (limitY) y = std::clamp(y, minY, maxY);
    CInstance* hit = Command_InstancePlace(s, x, y, target);
    if (!hit) {
      s->SetPosition(x, y);
      return true;
    }
    // Several tries can hit the same instance, and the script should see it once.
    if (std::find(met.begin(), met.end(), hit) == met.end()) met.push_back(hit);
    return false;
  }
};

// Builds the array before releasing the old result. With nothing met, the script gets an array of
// length zero.
void MoveAndCollideResult(RValue& result, const std::vector<CInstance*>& met) {
  RefDynamicArrayOfRValue* array = Array_CreateSized(static_cast<int32_t>(met.size()));
  for (size_t i = 0; i < met.size(); ++i) Game_SetInstanceRef(&array->m_Array[i], met[i]);
  FREE_RValue(&result);
  RValue_InitArray(&result, array);
}

void F_MoveAndCollide(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* a) {
  // Returns before the Finish object exists, so on this error the result is left alone.
  if (!self || self->m_kind != OBJECT_KIND_INSTANCE) {
    Error_Raise("Error:: move_and_collide::current self is not an instance");
    return;
  }
  MoveAndCollide m{static_cast<CInstance*>(self), 0, 0, 0, 0, 0, false, false, {}};
  // Writes the result array on every return below, so the early exits answer with an empty array
  // and a blocked move with what it met. It is declared after m and therefore destroyed first,
  // while m.met is still alive.
  struct Finish {
    RValue& result;
    MoveAndCollide& m;
    ~Finish() { MoveAndCollideResult(result, m.met); }
  } finish{result, m};
  const float dx = F(a, 0), dy = F(a, 1);
  // Four iterations unless the script says otherwise.
  const int iterations = argc >= 4 && Passed(argc, a, 3) ? Arg_GetInt32(a, 3) : 4;
  // The slide direction is read only when both of its arguments are present; five arguments in
  // total leave it at zero. The limits on the next line follow the same rule, with -1 meaning no
  // limit.
  float sx = argc >= 6 && Passed(argc, a, 4) ? F(a, 4) : 0, sy = argc >= 6 && Passed(argc, a, 5) ? F(a, 5) : 0;
  const float maxX = argc >= 8 && Passed(argc, a, 6) ? F(a, 6) : -1, maxY = argc >= 8 && Passed(argc, a, 7) ? F(a, 7) : -1;
  m.target = Game_ResolveTarget(self, other, Arg_GetInt32(a, 2));
  if (m.target == kTargetNoone) return;
  CInstance* s = m.s;
  // An instance that already overlaps the target is not moved at all, and the overlap is not
  // reported.
  if (Command_InstancePlace(s, s->x, s->y, m.target)) return;
  const float eps = static_cast<float>(g_GMLMathEpsilon);
  // Besides skipping pointless moves, this keeps r above zero for the division below, as long as
  // the epsilon is positive.
  if (std::fabs(dx) < eps && std::fabs(dy) < eps) return;
  // A limit of 0 is a real limit: it pins the instance to its current coordinate on that axis.
  m.limitX = maxX >= 0;
  m.limitY = maxY >= 0;
  // Taken from the starting position, so the limits cap the travel of the whole call, not of each
  // step.
  m.minX = s->x - maxX, m.maxX = s->x + maxX, m.minY = s->y - maxY, m.maxY = s->y + maxY;
  float r = std::sqrt(dx * dx + dy * dy);
  const float ux = dx / r, uy = dy / r;
  if (iterations < 1) return;
  // A move of 8 in 4 iterations goes in steps of 2. From here on r is the distance still to be
  // spent.
  const float step = r / static_cast<float>(iterations);
  const bool slide = sx != 0 || sy != 0;
  if (slide) {
    // Reduced to unit length so that only its direction counts; the slide test has ruled out a
    // zero length.
    const float l = std::sqrt(sx * sx + sy * sy);
    sx /= l;
    sy /= l;
  }
  // One over the square root of two, which gives the first sideways try the same length as a
  // straight step.
  constexpr float c = 0.70710677f;
  for (int k = 0; k < iterations; ++k) {
    // Sideways tries get fewer as the move goes on: with 4 iterations the first step may try 4 and
    // the last only 1.
    const int tries = iterations - k;
    float st = step;
    // Sidesteps can use up more than one step's worth, so the last step is cut to what remains,
    // and the move ends when nothing does.
    if (step > r) {
      if (r <= 0) return;
      st = r;
    }
    if (m.TryStep(s->x + st * ux, s->y + st * uy)) {
      r -= st;
      continue;
    }
    bool moved = false;
    for (int j = 1; j <= tries && !moved; ++j) {
      const float fj = static_cast<float>(j);
      const float x = s->x, y = s->y;
      if (!slide) {
        // Without a slide direction both perpendiculars are tried, bending further from the
        // heading as j grows. Moving right with a step of 2, j = 1 first tries (+1.41, -1.41) and
        // then (+1.41, +1.41).
        moved = m.TryStep(x + c * st * (ux + fj * uy), y + c * st * (uy - fj * ux)) ||
                m.TryStep(x + c * st * (ux - fj * uy), y + c * st * (uy + fj * ux));
      } else {
        moved = m.TryStep(x + c * st * (ux + fj * sx), y + c * st * (uy + fj * sy));
      }
      // A sharper detour costs more of the remaining distance: with a step of 2, success at j = 3
      // takes 6.
      if (moved) r -= fj * st;
    }
    // The instance has not moved, so a further pass would only repeat the same positions with
    // fewer tries.
    if (!moved) return;
  }
}

void F_PathStart(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  if (CInstance* s = Command_SelfInstance(self))
    s->StartPath(Arg_GetInt32(a, 0), F(a, 1), 1, 0, !Arg_GetBool(a, 3), Arg_GetInt32(a, 2));
}
void F_PathEnd(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  // Ending a path is done by starting path -1 at speed zero.
  if (CInstance* s = Command_SelfInstance(self)) s->StartPath(-1, 0, 1, 0, false, 0);
}

// ---- point and shape tests ------------------------------------------------------------------

bool PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
  // Expresses the point as the first corner plus r times one edge and s times the other. For
  // corners (0, 0), (10, 0) and (0, 10), the point (2, 3) gives r = 0.2 and s = 0.3 and is inside.
  const float ax = x2 - x1, ay = y2 - y1, bx = x3 - x1, by = y3 - y1, cx = px - x1, cy = py - y1;
  const float aa = ax * ax + ay * ay, ab = ax * bx + ay * by, bb = bx * bx + by * by;
  const float ca = cx * ax + cy * ay, cb = cx * bx + cy * by;
  const float k = 1.0f / (aa * bb - ab * ab);
  const float s = (aa * cb - ca * ab) * k;
  // Written as a negation so that NaN is rejected too. A triangle without area makes k infinite
  // and so contains no point.
  if (!(s >= 0)) return false;
  const float r = (ca * bb - cb * ab) * k;
  // The strict comparison leaves out the edge facing the first corner, where r + s is 1; the two
  // edges meeting at that corner count as inside.
  return r >= 0 && r + s < 1;
}

// Finds the span a polygon covers along an axis. The axis need not have unit length, as only spans
// on the same axis are compared. At least one point is required.
void Project(const float* xs, const float* ys, int n, float ax, float ay, float* lo, float* hi) {
  *lo = *hi = xs[0] * ax + ys[0] * ay;
  for (int i = 1; i < n; ++i) {
    const float p = xs[i] * ax + ys[i] * ay;
    *lo = std::min(*lo, p);
    *hi = std::max(*hi, p);
  }
}

void F_PointInRectangle(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const float px = F(a, 0), py = F(a, 1);
  // Borders count as inside. The corners are not sorted, so the left, top corner must come first;
  // a reversed rectangle contains nothing.
  RValue_SetReal(&r, F(a, 2) <= px && px <= F(a, 4) && F(a, 3) <= py && py <= F(a, 5) ? 1 : 0);
}
void F_PointInCircle(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const float dx = F(a, 0) - F(a, 2), dy = F(a, 1) - F(a, 3);
  RValue_SetReal(&r, std::sqrt(dx * dx + dy * dy) <= F(a, 4) ? 1 : 0);
}
void F_PointInTriangle(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  RValue_SetReal(&r, PointInTriangle(F(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), F(a, 7)) ? 1 : 0);
}
void F_RectangleInRectangle(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  // Sorting the corners lets the script give them in either order.
  const float sx1 = std::min(F(a, 0), F(a, 2)), sx2 = std::max(F(a, 0), F(a, 2));
  const float sy1 = std::min(F(a, 1), F(a, 3)), sy2 = std::max(F(a, 1), F(a, 3));
  const float dx1 = std::min(F(a, 4), F(a, 6)), dx2 = std::max(F(a, 4), F(a, 6));
  const float dy1 = std::min(F(a, 5), F(a, 7)), dy2 = std::max(F(a, 5), F(a, 7));
  // Answers 1 when the first rectangle lies wholly in the second, 2 when they merely overlap or
  // touch, and 0 when apart. A second rectangle inside the first is therefore a 2.
  if (sx1 >= dx1 && sx2 <= dx2 && sy1 >= dy1 && sy2 <= dy2) return RValue_SetReal(&r, 1);
  RValue_SetReal(&r, sx1 <= dx2 && dx1 <= sx2 && sy1 <= dy2 && dy1 <= sy2 ? 2 : 0);
}
void F_RectangleInCircle(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const float x1 = F(a, 0), y1 = F(a, 1), x2 = F(a, 2), y2 = F(a, 3), cx = F(a, 4), cy = F(a, 5), rad = F(a, 6);
  // Clamping the centre into the rectangle gives its nearest point. For a rectangle from (0, 0) to
  // (10, 10) and a centre at (13, 5) the offset is (-3, 0), so radius 2 answers 0 and radius 5
  // answers 2. The corners must be in order for the clamp to work.
  const float dx = std::min(x2, std::max(x1, cx)) - cx, dy = std::min(y2, std::max(y1, cy)) - cy;
  const float r2 = rad * rad;
  if (r2 < dx * dx + dy * dy) return RValue_SetReal(&r, 0);
  const float xs[4] = {x1, x2, x2, x1}, ys[4] = {y1, y1, y2, y2};
  bool all = true;
  for (int i = 0; i < 4; ++i) {
    const float ex = xs[i] - cx, ey = ys[i] - cy;
    // A circle is convex, so four corners inside it put the whole rectangle inside.
    all = all && ex * ex + ey * ey <= r2;
  }
  RValue_SetReal(&r, all ? 1 : 2);
}
void F_RectangleInTriangle(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const float x1 = F(a, 0), y1 = F(a, 1), x2 = F(a, 2), y2 = F(a, 3);
  const float tx[3] = {F(a, 4), F(a, 6), F(a, 8)}, ty[3] = {F(a, 5), F(a, 7), F(a, 9)};
  const float rx[4] = {x1, x2, x2, x1}, ry[4] = {y1, y1, y2, y2};
  int inside = 0;
  for (int i = 0; i < 4; ++i) inside += PointInTriangle(rx[i], ry[i], tx[0], ty[0], tx[1], ty[1], tx[2], ty[2]) ? 1 : 0;
  if (inside == 4) return RValue_SetReal(&r, 1);
  // No corner inside does not settle it: the triangle may lie within the rectangle or poke through
  // a side, which the axis test below decides.
  if (inside > 0) return RValue_SetReal(&r, 2);
  // The two rectangle axes and a normal to each triangle edge. Two convex shapes are apart exactly
  // when their spans are apart on one of these.
  const float axes[5][2] = {{0, 1}, {1, 0}, {-(ty[1] - ty[0]), tx[1] - tx[0]}, {-(ty[2] - ty[1]), tx[2] - tx[1]},
                            {-(ty[0] - ty[2]), tx[0] - tx[2]}};
  for (const auto& ax : axes) {
    float tlo, thi, rlo, rhi;
    Project(tx, ty, 3, ax[0], ax[1], &tlo, &thi);
    Project(rx, ry, 4, ax[0], ax[1], &rlo, &rhi);
    // Spans that only touch, such as 0 to 10 and 10 to 20, count as apart, unlike in
    // rectangle_in_rectangle.
    if (tlo >= rhi || rlo >= thi) return RValue_SetReal(&r, 0);
  }
  RValue_SetReal(&r, 2);
}

// ---- rooms and the game ---------------------------------------------------------------------

int s_schedulerResolution = -1;

void F_RoomGoto(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) { Command_GotoRoom(Arg_GetInt32(a, 0)); }
void F_RoomGotoNext(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) { Command_GotoNextRoom(); }
void F_RoomGotoPrevious(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) { Command_GotoPreviousRoom(); }
void F_RoomRestart(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) { Command_GotoRoom(g_RunRoomIndex); }
void F_RoomNext(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const int room = Arg_GetInt32(a, 0);
  // An unknown room or the last one answers -1 without asking for a successor.
  RValue_SetReal(&r, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}
void F_RoomPrevious(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const int room = Arg_GetInt32(a, 0);
  RValue_SetReal(&r, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}
void F_GameEnd(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // Stored before the check below, so a call made inside the end-of-game code can still change the
  // exit code without starting a second end.
  if (argc > 0) g_Run.exitCode = Arg_GetInt32(a, 0);
  if (g_Run.endGameCodeRunning) return;   // game_end from inside the end-of-game code
  Command_GameEnd(g_Run.exitCode);
}
void F_GameRestart(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) { Command_RestartGame(); }
void F_TransitionStub(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) { RValue_SetReal(&r, -1); }
void F_Sleep(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  // Widened to 64 bits before multiplying, as 3000000 times 1000 would overflow 32.
  Timing_SleepPrecise(static_cast<int64_t>(Arg_GetInt32(a, 0)) * 1000, false);
}
// No scheduler period exists to change on this platform: the value is kept and answered.
void F_SchedulerSet(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) { s_schedulerResolution = Arg_GetInt32(a, 0); }
// Answers -1 until a script has set a value.
void F_SchedulerGet(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) { RValue_SetReal(&r, s_schedulerResolution); }
}  // namespace

void Game_RegisterMotionBuiltins() {
  Function_Add("motion_set", F_MotionSet, 2);
  Function_Add("motion_add", F_MotionAdd, 2);
  Function_Add("move_towards_point", F_MoveTowardsPoint, 3);
  Function_Add("move_snap", F_MoveSnap, 2);
  Function_Add("move_wrap", F_MoveWrap, 3);
  Function_Add("move_random", F_MoveRandom, 2);
  Function_Add("move_contact_solid", F_MoveContactSolid, 2);
  Function_Add("move_contact_all", F_MoveContactAll, 2);
  Function_Add("move_outside_solid", F_MoveOutsideSolid, 2);
  Function_Add("move_outside_all", F_MoveOutsideAll, 2);
  Function_Add("move_bounce_solid", F_MoveBounceSolid, 1);
  Function_Add("move_bounce_all", F_MoveBounceAll, 1);
  Function_Add("move_and_collide", F_MoveAndCollide, 5);
  Function_Add("path_start", F_PathStart, 4);
  Function_Add("path_end", F_PathEnd, 0);
  Function_Add("point_in_rectangle", F_PointInRectangle, 6);
  Function_Add("point_in_circle", F_PointInCircle, 5);
  Function_Add("point_in_triangle", F_PointInTriangle, 8);
  Function_Add("rectangle_in_rectangle", F_RectangleInRectangle, 8);
  Function_Add("rectangle_in_circle", F_RectangleInCircle, 7);
  Function_Add("rectangle_in_triangle", F_RectangleInTriangle, 10);
}

void Game_RegisterRoomBuiltins() {
  Function_Add("room_goto", F_RoomGoto, 1);
  Function_Add("room_goto_next", F_RoomGotoNext, 0);
  Function_Add("room_goto_previous", F_RoomGotoPrevious, 0);
  Function_Add("room_restart", F_RoomRestart, 0);
  Function_Add("room_next", F_RoomNext, 1);
  Function_Add("room_previous", F_RoomPrevious, 1);
  // Entered with -1 instead of a fixed count; the handler checks argc before it reads the exit
  // code.
  Function_Add("game_end", F_GameEnd, -1);
  Function_Add("game_restart", F_GameRestart, 0);
  Function_Add("transition_define", F_TransitionStub, 2);
  Function_Add("transition_exists", F_TransitionStub, 1);
  Function_Add("sleep", F_Sleep, 1);
  Function_Add("scheduler_resolution_set", F_SchedulerSet, 1);
  Function_Add("scheduler_resolution_get", F_SchedulerGet, 0);
}
