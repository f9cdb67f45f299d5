// Two-finger recognisers: pinch and rotate, detected from pairs of live touches at the end of
// each gesture step and updated from the next step on.
#include <cmath>
#include <initializer_list>

#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/IO/IO_GestureLayer.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {

// Detects pinches and rotations between two fingers and follows them until either finger lifts.
// Detection looks at each pair of live touches, skips pairs already in use, and tests the travel
// or the recent turning of the pair; a match appends a recogniser in state 0. Its first Update
// fixes the centre, view and instances and posts the start event, and later ones post changes and
// finally the end. Recognisers hold touch ids, not pointers, because touches are deleted
// independently of them.
constexpr float kPi = 3.14159265358979f;
constexpr float kDegrees = 180.0f / kPi;
enum { kKindPinch = 4, kKindRotate = 5 };

class TwoFinger : public CGesture {
 public:
  explicit TwoFinger(int kind) : CGesture(kind) {}
  // Looks up the touch itself rather than using Live, so a device stays claimed while its ended
  // touch is still in the list.
  bool InvolvesDevice(int d) const override {
    for (int32_t t : {touch1, touch2})
      if (GestureTouch* g = Gesture_FindTouch(t); g && g->device == d) return true;
    return false;
  }
  bool InvolvesTouch(int t) const override { return t == touch1 || t == touch2; }
  int TouchCount() const override { return 2; }

  int32_t touch1 = -1, touch2 = -1;
  float mx = 0, my = 0;   // midpoint (the rotate's pivot), window pixels
  int32_t view = -1;

 protected:
  // The touch, or null when it is missing or ended.
  static GestureTouch* Live(int32_t id) {
    GestureTouch* t = Gesture_FindTouch(id);
    return t && !t->ended ? t : nullptr;
  }
  // The 23-key map: positions of both touches, the centre under the given names, two values.
  int32_t BuildMap(const char* const centre[6], const char* k1, double v1, const char* k2, double v2) const;
  // The first update: the midpoint of the two touches, the instances there (afresh for the
  // first event type, appended for the rest) and the view under it. False, finished, when a
  // touch is already gone.
  bool Begin(GestureTouch* t1, GestureTouch* t2, std::initializer_list<int> types);
};

class Pinch : public TwoFinger {
 public:
  Pinch() : TwoFinger(kKindPinch) {}
  void Update(int64_t now) override;
  // Finger distances in inches: initial is the base of absolutescale, previous the base of
  // relativescale.
  float initial = 0, previous = 0;
};

class Rotate : public TwoFinger {
 public:
  Rotate() : TwoFinger(kKindRotate) {}
  void Update(int64_t now) override;
  float initial = 0, previous = 0, total = 0;
};

const char* const kMidpoint[6] = {"midpointX", "midpointY", "rawmidpointX", "rawmidpointY", "guimidpointX", "guimidpointY"};
const char* const kPivot[6] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY", "guipivotX", "guipivotY"};

// Angle of the vector from a to b in inches, 0..2pi from +y; false when they coincide.
bool PairAngle(const GestureTouchSample& a, const GestureTouchSample& b, float* angle) {
  const float dx = b.ix - a.ix, dy = b.iy - a.iy;
  const float d = std::sqrt(dx * dx + dy * dy);
  // Written as a negated comparison so that a NaN distance is rejected along with zero.
  if (!(d > 0)) return false;
  // Rounding can push the ratio slightly past 1, where acos would return NaN, hence the clamp.
  float r = std::acos(std::fmax(-1.0f, std::fmin(1.0f, dy / d)));
  // acos covers only half a turn, so the sign of dx picks the side: dx 1, dy 0 gives 90 degrees,
  // while dx -1, dy 0 gives 270.
  if (dx / d < 0) r = 2 * kPi - r;
  *angle = r;
  return true;
}

// Takes the short way round: from 350 to 10 degrees the raw difference is -340, which becomes 20.
// Without this, crossing the zero direction would count as almost a full turn.
float AngleStep(float from, float to) {
  float s = to - from;
  if (s > kPi) s -= 2 * kPi;
  if (s < -kPi) s += 2 * kPi;
  return s;
}

// Compares the two newest samples in whole pixels. A touch with a single sample has not moved.
bool Moved(const GestureTouch& t) {
  const int latest = t.LatestIndex();
  const int before = latest < 0 ? -1 : t.Before(latest);
  if (before < 0) return false;
  return t.ring[latest].x != t.ring[before].x || t.ring[latest].y != t.ring[before].y;
}

// Uses any touch still in the list, ended or not, so an end event carries the lifted finger's
// device and last position. A touch that is gone leaves device -1 and zero positions.
int32_t TwoFinger::BuildMap(const char* const centre[6], const char* k1, double v1, const char* k2, double v2) const {
  double pos[2][6] = {};
  double device[2] = {-1, -1};
  int n = 0;
  for (int32_t id : {touch1, touch2}) {
    GestureTouch* t = Gesture_FindTouch(id);
    const GestureTouchSample* s = t ? t->LatestSample() : nullptr;
    if (t) device[n] = t->device;
    if (s) {
      int rx, ry;
      float gx, gy;
      Gesture_RoomPosition(view, static_cast<float>(s->x), static_cast<float>(s->y), &rx, &ry);
      Gesture_GuiPosition(static_cast<float>(s->x), static_cast<float>(s->y), &gx, &gy);
      const double p[6] = {double(rx), double(ry), double(s->x), double(s->y), gx, gy};
      for (int i = 0; i < 6; ++i) pos[n][i] = p[i];
    }
    // Advances even when the touch is missing, so the second touch always fills the second set of
    // keys.
    ++n;
  }
  int cx, cy;
  float gx, gy;
  Gesture_RoomPosition(view, mx, my, &cx, &cy);
  Gesture_GuiPosition(mx, my, &gx, &gy);
  const DsMapPair pairs[] = {
      {"gesture", double(id), nullptr},  {"touch1", device[0], nullptr},  {"touch2", device[1], nullptr},
      {"posX1", pos[0][0], nullptr},     {"posY1", pos[0][1], nullptr},   {"rawposX1", pos[0][2], nullptr},
      {"rawposY1", pos[0][3], nullptr},  {"guiposX1", pos[0][4], nullptr}, {"guiposY1", pos[0][5], nullptr},
      {"posX2", pos[1][0], nullptr},     {"posY2", pos[1][1], nullptr},   {"rawposX2", pos[1][2], nullptr},
      {"rawposY2", pos[1][3], nullptr},  {"guiposX2", pos[1][4], nullptr}, {"guiposY2", pos[1][5], nullptr},
      {centre[0], double(cx), nullptr},  {centre[1], double(cy), nullptr}, {centre[2], mx, nullptr},
      {centre[3], my, nullptr},          {centre[4], gx, nullptr},        {centre[5], gy, nullptr},
      {k1, v1, nullptr},                 {k2, v2, nullptr},
  };
  return DsMap_CreateFromPairs(23, pairs);
}

bool TwoFinger::Begin(GestureTouch* t1, GestureTouch* t2, std::initializer_list<int> types) {
  if (!t1 || !t2 || !t1->LatestSample() || !t2->LatestSample()) {
    state = -1;
    return false;
  }
  const GestureTouchSample& a = *t1->LatestSample();
  const GestureTouchSample& b = *t2->LatestSample();
  // The centre is set once here, and later events report the same point however the fingers move.
  mx = (static_cast<float>(a.x) + static_cast<float>(b.x)) / 2;
  my = (static_cast<float>(a.y) + static_cast<float>(b.y)) / 2;
  const int x = static_cast<int>(mx), y = static_cast<int>(my);
  bool append = false;
  // One list serves every event of the gesture, so it gathers the instances that have any of these
  // types at the centre.
  for (int type : types) {
    Gesture_CollectInstances(Gesture_EventSubKind(type, false), x, y, instances, append);
    append = true;
  }
  view = GR_Window_FindViewAt(x, y);
  return true;
}

void Pinch::Update(int64_t) {
  GestureTouch* t1 = Live(touch1);
  GestureTouch* t2 = Live(touch2);
  if (state == 0) {
    if (!Begin(t1, t2, {kGesturePinchIn, kGesturePinchOut, kGesturePinchStart, kGesturePinchEnd})) return;
    const GestureTouchSample& a = *t1->LatestSample();
    const GestureTouchSample& b = *t2->LatestSample();
    initial = previous = Gesture_InchDistance(static_cast<float>(b.x - a.x), static_cast<float>(b.y - a.y));
    Gesture_Post(kGesturePinchStart, BuildMap(kMidpoint, "relativescale", 1, "absolutescale", 1), instances);
    state = 1;
    return;
  }
  if (state != 1) return;
  // Live gives null for an ended touch, so one lifted finger ends the pinch.
  if (!t1 || !t2) {
    Gesture_Post(kGesturePinchEnd, BuildMap(kMidpoint, "relativescale", 1, "absolutescale", 1), instances);
    state = -1;
    return;
  }
  // Skips the event when neither finger changed pixel position since the last sample.
  if (!Moved(*t1) && !Moved(*t2)) return;
  const GestureTouchSample& a = *t1->LatestSample();
  const GestureTouchSample& b = *t2->LatestSample();
  const float d = Gesture_InchDistance(static_cast<float>(b.x - a.x), static_cast<float>(b.y - a.y));
  if (!(previous > 0)) return;
  // With an initial distance of 2 inches, a previous one of 2.5 and 3 now, relative is 1.2 and
  // absolute 1.5, so a pinch out is posted.
  const float relative = d / previous;
  const float absolute = initial != 0 ? d / initial : 1;
  previous = d;
  if (relative == 1) return;
  const int type = relative > 1 ? kGesturePinchOut : kGesturePinchIn;
  Gesture_Post(type, BuildMap(kMidpoint, "relativescale", relative, "absolutescale", absolute), instances);
}

void Rotate::Update(int64_t) {
  GestureTouch* t1 = Live(touch1);
  GestureTouch* t2 = Live(touch2);
  if (state == 0) {
    if (!Begin(t1, t2, {kGestureRotating, kGestureRotateStart, kGestureRotateEnd})) return;
    float angle = 0;
    if (PairAngle(*t1->LatestSample(), *t2->LatestSample(), &angle)) initial = previous = angle;
    Gesture_Post(kGestureRotateStart, BuildMap(kPivot, "relativeangle", 0, "absoluteangle", 0), instances);
    state = 1;
    return;
  }
  if (state != 1) return;
  if (!t1 || !t2) {
    // The total is still reported at the end, while the relative angle is 0 because this event
    // adds no turn.
    Gesture_Post(kGestureRotateEnd, BuildMap(kPivot, "relativeangle", 0, "absoluteangle", total * kDegrees), instances);
    state = -1;
    return;
  }
  float angle = 0;
  // When the touches coincide there is no angle, so previous is kept and the next usable angle is
  // measured from it.
  if (!PairAngle(*t1->LatestSample(), *t2->LatestSample(), &angle) || angle == previous) return;
  const float step = AngleStep(previous, angle);
  // Adding short steps lets the absolute angle pass 360 degrees, which comparing with the starting
  // angle could not show.
  total += step;
  previous = angle;
  Gesture_Post(kGestureRotating, BuildMap(kPivot, "relativeangle", step * kDegrees, "absoluteangle", total * kDegrees),
               instances);
}

// Whether the pair is already taken: a recogniser of this kind on both, or any two-finger
// recogniser on exactly one of them.
bool PairTaken(const GestureTouch& a, const GestureTouch& b, int kind) {
  // With fingers 1 and 2 pinching, the pair 1 and 3 is taken for either kind, but 1 and 2 may
  // still start a rotate. Single-finger recognisers do not block a pair.
  for (CGesture* g : Gesture_Recognisers()) {
    if (g->TouchCount() < 2) continue;
    const bool onA = g->InvolvesTouch(a.id), onB = g->InvolvesTouch(b.id);
    if ((onA && onB && g->kind == kind) || onA != onB) return true;
  }
  return false;
}

// Each ordered pair of live touches (the first earlier in the list).
template <typename Fn>
void EachPair(Fn&& fn) {
  std::vector<GestureTouch*>& touches = Gesture_Touches();
  // Starting a recogniser inside fn changes only the recogniser list, not the touches walked here.
  // The next pair's PairTaken check already sees it, so three fingers cannot start two overlapping
  // pinches in one pass.
  for (size_t i = 0; i < touches.size(); ++i) {
    if (touches[i]->ended) continue;
    for (size_t j = i + 1; j < touches.size(); ++j)
      if (!touches[j]->ended) fn(*touches[i], *touches[j]);
  }
}

template <typename T>
void StartOn(const GestureTouch& a, const GestureTouch& b, int64_t now) {
  T* g = new T();
  g->touch1 = a.id;
  g->touch2 = b.id;
  g->state = 0;
  g->startTime = g->lastUpdate = now;
  Gesture_Append(g);
}

bool PinchQualifies(const GestureTouch& a, const GestureTouch& b, float cosTowards, float cosAway, float cosOpposed,
                    float minSquared) {
  const GestureTouchSample* la = a.LatestSample();
  const GestureTouchSample* lb = b.LatestSample();
  const float d1x = la ? la->ix - a.start.ix : 0, d1y = la ? la->iy - a.start.iy : 0;
  const float d2x = lb ? lb->ix - b.start.ix : 0, d2y = lb ? lb->iy - b.start.iy : 0;
  // At least one finger must have travelled more than the pinch distance since its press;
  // comparing squares avoids the roots.
  if (!(d1x * d1x + d1y * d1y > minSquared) && !(d2x * d2x + d2y * d2y > minSquared)) return false;
  const float l1 = std::sqrt(d1x * d1x + d1y * d1y), l2 = std::sqrt(d2x * d2x + d2y * d2y);
  float ux = 0, uy = 0;
  // The unit vector from a to b. It stays zero when the touches coincide, as there is then no
  // direction to move along.
  if (la && lb) {
    ux = lb->ix - la->ix;
    uy = lb->iy - la->iy;
    const float ul = std::sqrt(ux * ux + uy * uy);
    if (ul > 0) {
      ux /= ul;
      uy /= ul;
    } else {
      ux = uy = 0;
    }
  }
  // Cosine between a's travel and the direction to b: 1 is straight towards it, -1 straight away.
  // The value for b is negated so that it reads the same way.
  const float c1 = l1 > 0 ? (d1x / l1) * ux + (d1y / l1) * uy : 0;
  const float c2 = l2 > 0 ? -((d2x / l2) * ux + (d2y / l2) * uy) : 0;
  // With the default 45 degree angles the cosine must be above 0.707 or below -0.707, so sideways
  // movement does not count.
  auto clear = [&](float c) { return c > cosTowards || c < -cosAway; };
  // A finger that has barely moved has no reliable direction, so the other finger decides alone.
  if (l1 < 0.001f && l2 >= 0.001f) return clear(c2);
  if (l2 < 0.001f) return clear(c1);
  // When both moved, their directions must be nearly opposite. At the default 45 degrees the dot
  // product must be below -0.707, so they differ by more than 135 degrees, and two fingers
  // dragging side by side are rejected.
  if ((d1x / l1) * (d2x / l2) + (d1y / l1) * (d2y / l2) >= -cosOpposed) return false;
  return clear(c1) || clear(c2);
}

// Walks both rings backwards from the newest samples and adds up the turn of the pair. The steps
// come in reverse time order, so the sum has the opposite sign of the real turn, and only its size
// is used.
bool RotateQualifies(const GestureTouch& a, const GestureTouch& b, int64_t now) {
  const int64_t limit = now - g_GestureSettings.rotateTime;
  int i1 = a.LatestIndex(), i2 = b.LatestIndex();
  if (i1 < 0 || i2 < 0) return false;
  bool haveReference = false;
  float reference = 0, sum = 0;
  int64_t oldest = 0;
  for (;;) {
    const GestureTouchSample& s1 = a.ring[i1];
    const GestureTouchSample& s2 = b.ring[i2];
    oldest = s1.time < s2.time ? s1.time : s2.time;
    // Stops once both samples are older than the window, before their angle is added.
    if (s1.time < limit && s2.time < limit) break;
    float angle;
    if (PairAngle(s1, s2, &angle)) {
      if (haveReference) {
        const float step = AngleStep(reference, angle);
        if (sum != 0 && (sum + step) * sum < 0) break;   // the direction turned back
        sum += step;
      }
      reference = angle;
      haveReference = true;
    }
    // Steps back whichever sample is newer, or both when the times are equal, so the two rings
    // stay aligned in time even if their lengths differ.
    const bool back1 = s1.time >= s2.time, back2 = s2.time >= s1.time;
    const int p1 = back1 ? a.Before(i1) : i1, p2 = back2 ? b.Before(i2) : i2;
    if (p1 < 0 || p2 < 0) break;
    i1 = p1;
    i2 = p2;
  }
  // The samples must reach back the full rotate time, so a pair that has just come down cannot
  // qualify. The turn must also exceed the rotate angle: the default 5 degrees is about 0.087
  // radians.
  return oldest <= limit && std::fabs(sum) > g_GestureSettings.rotateAngle * kPi / 180.0f;
}

}  // namespace

void Gesture_DetectPinch(int64_t now) {
  // No pair without two touches: the usual frame skips the three cosines.
  if (Gesture_Touches().size() < 2) return;
  const GestureSettings& s = g_GestureSettings;
  const float cosTowards = std::cos(s.pinchAngleTowards * kPi / 180.0f);
  const float cosAway = std::cos(s.pinchAngleAway * kPi / 180.0f);
  const float cosOpposed = std::cos(s.pinchOppositionAngle * kPi / 180.0f);
  const float minSquared = s.pinchDistance * s.pinchDistance;
  EachPair([&](GestureTouch& a, GestureTouch& b) {
    // Checked before the geometry, so a running pinch is not started again on its own pair.
    if (PairTaken(a, b, kKindPinch)) return;
    if (PinchQualifies(a, b, cosTowards, cosAway, cosOpposed, minSquared)) StartOn<Pinch>(a, b, now);
  });
}

void Gesture_DetectRotate(int64_t now) {
  EachPair([&](GestureTouch& a, GestureTouch& b) {
    if (PairTaken(a, b, kKindRotate)) return;
    if (RotateQualifies(a, b, now)) StartOn<Rotate>(a, b, now);
  });
}
