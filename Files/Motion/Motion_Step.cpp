// Linear and potential-field steps and the paths planned from them, over the place queries.
#include "Files/Motion/Motion_Step.h"

#include <algorithm>
#include <cmath>

#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Place.h"

namespace {
// Moves an instance toward a goal, either straight or by trying directions that turn away from
// obstacles, with Free deciding whether a position may be taken. The path functions plan by
// stepping the real instance and recording where it lands, while KeepPlace restores it on return.
// The potential steps and paths share these settings, so a change affects the calls that follow.
MotionPotentialSettings s_settings;

// A plan stops after this many steps: a tiny step toward a far goal would otherwise fill
// memory with points before it arrived.
constexpr int kMaxPlanSteps = 1 << 20;

// Turns the three place queries into one answer; PlaceMeeting reports a hit, so its result is
// inverted.
bool Free(CInstance* self, float x, float y, MotionTarget t) {
  if (t.target == -3) return t.checkAll ? Command_PlaceEmpty(self, x, y, -3) : Command_PlaceFree(self, x, y);
  return !Command_PlaceMeeting(self, x, y, t.target);
}

float Distance(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1, dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

// fmod keeps the sign of its argument, so -30 stays -30 and needs the added turn to become 330.
float Wrap360(float a) {
  float r = std::fmod(a, 360.0f);
  if (r < 0) r += 360.0f;
  return r;
}

// The direction tries of a potential step; true when one moved the instance.
bool TryDirections(CInstance* self, float gx, float gy, float step, MotionTarget t) {
  const float g = Motion_PointDirection(self->x, self->y, gx, gy);
  // Fans out from the goal direction: with a rotation step of 10 the offsets are 0, -10, +10, -20,
  // +20 and so on up to 170. The first free direction wins, so the smallest detour is taken.
  for (int k = 0; static_cast<float>(k) * s_settings.rotationStep < 180; ++k) {
    for (float a : {g - k * s_settings.rotationStep, g + k * s_settings.rotationStep}) {
      float diff = std::fabs(Wrap360(self->direction) - Wrap360(a));
      // Takes the shorter way round: from 350 to 20 the raw difference is 330, which becomes 30
      // and passes a limit of 30.
      if (diff > 180) diff = 360 - diff;
      if (diff > s_settings.maxRotation) continue;
      // The sine is negated because y grows downward while angles run counter-clockwise.
      const float rad = a * 3.1415927f / 180.0f, cx = std::cos(rad), sy = -std::sin(rad);
      // With a step of 4 and a look-ahead of 3 the spot 12 away must be free as well as the
      // landing spot, so the instance turns before it touches an obstacle.
      const float ahead = step * s_settings.lookAhead;
      if (!Free(self, self->x + cx * ahead, self->y + sy * ahead, t)) continue;
      const float nx = self->x + cx * step, ny = self->y + sy * step;
      if (!Free(self, nx, ny, t)) continue;
      self->SetDirection(a);
      self->SetPosition(nx, ny);
      return true;
    }
  }
  // Boxed in, the instance turns by the largest allowed amount, which brings other directions
  // within reach of the next call.
  if (s_settings.rotateOnSpot) self->SetDirection(self->direction + s_settings.maxRotation);
  return false;
}

// Keeps the instance's position and direction and puts them back.
struct KeepPlace {
  CInstance* self;
  float x, y, direction;
  explicit KeepPlace(CInstance* s) : self(s), x(s->x), y(s->y), direction(s->direction) {}
  // Runs on each return of a planning function, so no exit can leave the instance at a planned
  // position.
  ~KeepPlace() {
    self->SetPosition(x, y);
    self->SetDirection(direction);
  }
};
}  // namespace

void Motion_PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool rotateOnSpot) {
  // NaN is raised to 1 too: a NaN rotation step would never end the direction tries.
  auto atLeast1 = [](float v) { return v >= 1 ? v : 1.0f; };
  s_settings = MotionPotentialSettings{atLeast1(maxRotation), atLeast1(rotationStep), atLeast1(lookAhead), rotateOnSpot};
}

const MotionPotentialSettings& Motion_GetPotentialSettings() { return s_settings; }
void Motion_ResetPotentialSettings() { s_settings = MotionPotentialSettings{}; }

float Motion_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1, dy = y2 - y1;
  // Straight up gives 90 and straight down 270; two equal points give 0.
  if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
  const float a = std::atan2(dy, dx) * 180.0f / 3.1415927f;
  // atan2 sees y downward, so its sign is flipped: an offset of (1, -1) gives -45 and returns 45,
  // while (1, 1) gives 45 and returns 315.
  return a <= 0 ? -a : 360.0f - a;
}

bool Motion_LinearStep(CInstance* self, float gx, float gy, float step, MotionTarget t) {
  // Also keeps the division by the distance below from meeting two equal points.
  if (self->x == gx && self->y == gy) return true;
  const float d = Distance(self->x, self->y, gx, gy);
  const bool within = d <= step;
  // Scales the offset by step / distance: a goal 10 away with a step of 4 moves 4 along the line.
  // The last step lands exactly on the goal, so the equality tests on coordinates can succeed.
  const float nx = within ? gx : self->x + (gx - self->x) * step / d;
  const float ny = within ? gy : self->y + (gy - self->y) * step / d;
  if (Free(self, nx, ny, t)) {
    // The direction is taken before the move, while the old position is still there to measure
    // from.
    self->SetDirection(Motion_PointDirection(self->x, self->y, nx, ny));
    self->SetPosition(nx, ny);
  }
  return within;
}

bool Motion_PotentialStep(CInstance* self, float gx, float gy, float step, MotionTarget t) {
  if (self->x == gx && self->y == gy) return true;
  if (step >= Distance(self->x, self->y, gx, gy)) {
    if (Free(self, gx, gy, t)) {
      self->SetDirection(Motion_PointDirection(self->x, self->y, gx, gy));
      self->SetPosition(gx, gy);
    }
    return true;
  }
  // Whether a direction was found does not matter to the result, which only tells if the goal lay
  // within the step.
  TryDirections(self, gx, gy, step, t);
  return false;
}

bool Motion_LinearPath(CInstance* self, float gx, float gy, float step, MotionTarget t,
                       std::vector<MotionPathPoint>* out) {
  // Written as a negated comparison so that a NaN step is refused too.
  if (!out || !(step > 0)) return false;
  KeepPlace keep(self);
  out->clear();
  out->push_back(MotionPathPoint{self->x, self->y, 100});
  for (int n = 0; n < kMaxPlanSteps; ++n) {
    if (self->x == gx && self->y == gy) {
      out->push_back(MotionPathPoint{gx, gy, 100});
      return true;
    }
    const float px = self->x, py = self->y;
    if (Motion_LinearStep(self, gx, gy, step, t)) {
      out->push_back(MotionPathPoint{gx, gy, 100});
      return true;
    }
    // A step that did not move would be blocked again in the same way, so planning ends; the
    // points gathered so far stay in the output.
    if (self->x == px && self->y == py) return false;
    out->push_back(MotionPathPoint{self->x, self->y, 100});
  }
  return false;
}

bool Motion_PotentialPath(CInstance* self, float gx, float gy, float step, float factor, MotionTarget t,
                          std::vector<MotionPathPoint>* out) {
  if (!out || !(factor >= 1) || !(step > 0)) return false;
  KeepPlace keep(self);
  // The longest path allowed: a goal 100 away with a factor of 4 gives up beyond 400.
  const double limit = static_cast<double>(Distance(self->x, self->y, gx, gy)) * factor;
  out->clear();
  out->push_back(MotionPathPoint{self->x, self->y, 100});
  double length = 0, checked = 0;
  int still = 0;
  for (int n = 0; n < kMaxPlanSteps; ++n) {
    if (self->x == gx && self->y == gy) {
      out->push_back(MotionPathPoint{gx, gy, 100});
      return true;
    }
    if (step >= Distance(self->x, self->y, gx, gy)) {
      if (Free(self, gx, gy, t)) {
        self->SetDirection(Motion_PointDirection(self->x, self->y, gx, gy));
        self->SetPosition(gx, gy);
      }
      out->push_back(MotionPathPoint{gx, gy, 100});
      return true;
    }
    TryDirections(self, gx, gy, step, t);
    // This reference is into the vector, so it must be used before the push_back below, which may
    // move the points.
    const MotionPathPoint& last = out->back();
    length += Distance(last.x, last.y, self->x, self->y);
    out->push_back(MotionPathPoint{self->x, self->y, 100});
    if (length > limit) return false;
    // The length grows only when the instance moved. Turning on the spot may open a way after a
    // few tries, so standing still is tolerated for 100 steps in a row and ends the plan on the
    // next.
    if (length > checked) {
      checked = length;
      still = 0;
    } else if (++still > 100) {
      return false;
    }
  }
  return false;
}
