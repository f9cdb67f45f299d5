// Instance shape tests (point, rectangle, ellipse, line, instance), rotated boxes, and the
// sprite collider seam with its defaults for frames without mask data.
#include <algorithm>
#include <cmath>

#include "Files/Code/RValue_Ops.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Object/Instance.h"

namespace {
constexpr float kPi = 3.1415927f;

// In integer mode a box's right and bottom name its last pixel, so adding 1 makes `>=` reject only
// past it: right 9 still accepts 9.5. In float mode the tiny negative value keeps the far edge
// itself outside.
float Margin() { return g_IntegerBBoxes ? 1.0f : -0.00001f; }
// Margin for the rectangle and instance tests. Boxes meeting at 10 share pixel column 10 in
// integer mode (10 >= 11 fails, so no rejection), but only touch in float mode (10 >= 10 rejects).
float ZeroMargin() { return g_IntegerBBoxes ? 1.0f : 0.0f; }
// Follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5 gives 4.
int Round(float v) { return static_cast<int>(std::nearbyint(v)); }

// Sprite box in sprite pixels, [l, r) x [t, b); a precise sprite's is clipped to its frame.
void SpriteBox(const SpriteShape& sp, float* l, float* t, float* r, float* b) {
  *l = sp.left;
  *t = sp.top;
  *r = sp.right + 1;
  *b = sp.bottom + 1;
  if (sp.kind == kSpritePreciseCollision) {
    *l = std::max(*l, 0.0f);
    *t = std::max(*t, 0.0f);
    *r = std::min(*r, static_cast<float>(sp.width));
    *b = std::min(*b, static_cast<float>(sp.height));
  }
}

// The bias makes the value positive before the cast, so truncation acts as floor for anything from
// -32768 up: -1.5 becomes 32766.5, then 32766, then -2.
float FloorOff(float v) { return static_cast<float>(static_cast<int>(v + 32768.0f)) - 32768.0f; }
// Mirror of FloorOff, valid up to 32768: 1.2 becomes 32766.8, then 32766, then 2.
float CeilOff(float v) { return 32768.0f - static_cast<float>(static_cast<int>(32768.0f - v)); }

// A placed frame without mask data: a room point belongs to it when it maps into the box.
struct Placed {
  // Inside undoes the placement that GetOrientedBox applies, so the two must agree on angle sign
  // and on scaling before rotating. Scales must be non-zero, as both tests divide by them.
  SpriteShape sp;
  float x, y, xs, ys, c = 1, s = 0;
  bool rotated;
  float l, t, r, b;
  Placed(const SpriteShape& shape, float px, float py, float pxs, float pys, float angle, bool rot)
      : sp(shape), x(px), y(py), xs(pxs), ys(pys), rotated(rot) {
    if (rotated) {
      // The angle is in degrees and is negated because room y grows downwards.
      const float th = -angle * kPi / 180.0f;
      s = std::sin(th);
      c = std::cos(th);
    }
    SpriteBox(sp, &l, &t, &r, &b);
  }
  // Valid only without rotation, when the sprite column depends on px alone. A negative scale
  // mirrors by itself: with x 100, scale -2 and origin 0, px 99.5 gives u 0.25 and px 100.5 gives
  // -0.25.
  bool InsideX(float px) const {
    const float u = (px - x) / xs + static_cast<float>(sp.originX);
    return u >= l && u < r;
  }
  bool Inside(float px, float py) const {
    const float dx = px - x, dy = py - y;
    float u, v;
    // Steps run in reverse of placement: subtract the position, rotate back, divide by the scale,
    // add the origin. Dividing before rotating would skew the result when xs and ys differ.
    if (rotated) {
      u = (dx * c + dy * s) / xs + static_cast<float>(sp.originX);
      v = (dy * c - dx * s) / ys + static_cast<float>(sp.originY);
    } else {
      u = dx / xs + static_cast<float>(sp.originX);
      v = dy / ys + static_cast<float>(sp.originY);
    }
    return u >= l && u < r && v >= t && v < b;
  }
};

// Samples the pixel centres in the overlap of the two room boxes and stops at the first one that
// counts as shared. Both boxes must be up to date, since nothing outside their overlap is looked
// at.
bool DefaultCollideSprite(int sprite, int, const BBox& box, float x, float y, float xs, float ys, float angle, int other,
                          int, const BBox& obox, float ox, float oy, float oxs, float oys, float oangle) {
  SpriteShape a, b;
  if (!Instance_GetSpriteShape(sprite, &a) || !Instance_GetSpriteShape(other, &b)) return false;
  // Must come before the sampling, which divides by all four scales.
  if (xs == 0 || ys == 0 || oxs == 0 || oys == 0) return false;
  const float eps = static_cast<float>(g_GMLMathEpsilon);
  const bool rot1 = std::fabs(angle) > eps, rot2 = std::fabs(oangle) > eps;
  const Placed p1(a, x, y, xs, ys, angle, rot1), p2(b, ox, oy, oxs, oys, oangle, rot2);
  // Sampling starts at the centre of the first pixel touched and covers partly overlapped ones: an
  // overlap from 10.3 to 12.2 gives x0 10.5 and xEnd 13, so 10.5, 11.5 and 12.5 are tried.
  const float x0 = FloorOff(std::max(box.left, obox.left)) + 0.5f, xEnd = CeilOff(std::min(box.right, obox.right));
  const float y0 = FloorOff(std::max(box.top, obox.top)) + 0.5f, yEnd = CeilOff(std::min(box.bottom, obox.bottom));
  for (float px = x0; px < xEnd; px += 1) {
    // An unrotated sprite can rule out a whole column at once; a rotated one has to wait for the
    // per-point test.
    if ((!rot1 && !p1.InsideX(px)) || (!rot2 && !p2.InsideX(px))) continue;
    // Needed even when rows are not compared: if the vertical range is empty, the body never runs
    // and the column gives no hit.
    for (float py = y0; py < yEnd; py += 1) {
      // Without mask data and rotation only the columns count; with a rotation both boxes.
      if ((!rot1 && !rot2) || (p1.Inside(px, py) && p2.Inside(px, py))) return true;
    }
  }
  return false;
}

// Integer-box counterpart of DefaultCollideSprite: it steps through whole pixel coordinates
// instead of centres, and tests against the full frame rather than the sprite's collision box.
bool DefaultCollideSpriteCompat(int sprite, int, const BBox& box, float x, float y, float xs, float ys, float angle,
                                int other, int, const BBox& obox, float ox, float oy, float oxs, float oys,
                                float oangle) {
  SpriteShape a, b;
  if (!Instance_GetSpriteShape(sprite, &a) || !Instance_GetSpriteShape(other, &b)) return false;
  if (a.frames <= 0 || b.frames <= 0 || xs == 0 || ys == 0 || oxs == 0 || oys == 0) return false;
  const float eps = static_cast<float>(g_GMLMathEpsilon);
  const bool rotated = std::fabs(angle) > eps || std::fabs(oangle) > eps;
  struct P {
    const SpriteShape& sp;
    float x, y, xs, ys, c, s;
  } p1{a, x, y, xs, ys, 1, 0}, p2{b, ox, oy, oxs, oys, 1, 0};
  // A mirrored sprite starts one pixel earlier, because whole pixels are sampled. With x 100,
  // scale -1, origin 0 and width 8, the base becomes 99 and pixels 92 to 99 map to columns 7 to 0.
  for (P* p : {&p1, &p2}) {
    if (p->xs < 0) p->x -= 1;
    if (p->ys < 0) p->y -= 1;
  }
  if (rotated) {
    for (P* p : {&p1, &p2}) {
      const float th = -(p == &p1 ? angle : oangle) * kPi / 180.0f;
      p->s = std::sin(th);
      p->c = std::cos(th);
    }
  }
  // Unscaled, unrotated pairs use integer arithmetic on rounded positions, so a fractional
  // position cannot shift one sprite's columns against the other's.
  const bool plain = !rotated && std::fabs(xs - 1) <= eps && std::fabs(ys - 1) <= eps && std::fabs(oxs - 1) <= eps &&
                     std::fabs(oys - 1) <= eps;
  // The casts truncate towards zero, and the loops below include both ends because integer boxes
  // hold their last pixel.
  const int i0 = static_cast<int>(std::max(box.left, obox.left)), i1 = static_cast<int>(std::min(box.right, obox.right));
  const int j0 = static_cast<int>(std::max(box.top, obox.top)), j1 = static_cast<int>(std::min(box.bottom, obox.bottom));
  auto inFrame = [](const SpriteShape& sp, float u, float v) {
    return u >= 0 && v >= 0 && u < static_cast<float>(sp.width) && v < static_cast<float>(sp.height);
  };
  for (int i = i0; i <= i1; ++i) {
    for (int j = j0; j <= j1; ++j) {
      bool hit = true;
      for (const P* p : {&p1, &p2}) {
        float u, v;
        if (plain) {
          u = static_cast<float>(i - Round(p == &p1 ? x : ox) + p->sp.originX);
          v = static_cast<float>(j - Round(p == &p1 ? y : oy) + p->sp.originY);
        } else if (!rotated) {
          // Truncation goes towards zero, so a value between -1 and 0 lands on column 0 and passes
          // inFrame. The rotated branch keeps the fraction, so there the same value fails.
          u = std::trunc((static_cast<float>(i) - p->x) / p->xs + static_cast<float>(p->sp.originX));
          v = std::trunc((static_cast<float>(j) - p->y) / p->ys + static_cast<float>(p->sp.originY));
        } else {
          const float dx = static_cast<float>(i) - p->x, dy = static_cast<float>(j) - p->y;
          u = (dx * p->c + dy * p->s) / p->xs + static_cast<float>(p->sp.originX);
          v = (dy * p->c - dx * p->s) / p->ys + static_cast<float>(p->sp.originY);
        }
        if (!inFrame(p->sp, u, v)) hit = false;
      }
      if (hit) return true;
    }
  }
  return false;
}

// Without mask data the caller's box tests are the answer, so this only confirms a sprite with at
// least one frame. The ellipse and line defaults follow the same rule.
bool DefaultCollideRect(int sprite, int, const BBox&, int, int, float, float, float, const BBox&) {
  SpriteShape sp;
  return Instance_GetSpriteShape(sprite, &sp) && sp.frames > 0;
}
bool DefaultCollideEllipse(int sprite, int, const BBox&, int, int, float, float, float, const BBox&) {
  SpriteShape sp;
  return Instance_GetSpriteShape(sprite, &sp) && sp.frames > 0;
}
bool DefaultCollideLine(int sprite, int, const BBox&, int, int, float, float, float, int, int, int, int) {
  SpriteShape sp;
  return Instance_GetSpriteShape(sprite, &sp) && sp.frames > 0;
}

// Maps the room point back to a frame pixel and accepts any pixel of the frame. A zero scale needs
// no guard: the division gives infinity or NaN, which fails the range test at the end.
bool DefaultCollidePoint(int sprite, int, const BBox&, int x, int y, float xs, float ys, float angle, int px, int py) {
  SpriteShape sp;
  if (!Instance_GetSpriteShape(sprite, &sp) || sp.frames <= 0) return false;
  // The sprite is placed half a pixel back, as in GetOrientedBox, so whole coordinates fall inside
  // pixels. With x 10, scale 2 and origin 0, points 10 and 11 give column 0 and point 12 gives
  // column 1.
  const float dx = static_cast<float>(px) - (static_cast<float>(x) - 0.5f);
  const float dy = static_cast<float>(py) - (static_cast<float>(y) - 0.5f);
  float u, v;
  if (std::fabs(angle) < 0.0001f) {
    u = std::floor(dx / xs + static_cast<float>(sp.originX));
    v = std::floor(dy / ys + static_cast<float>(sp.originY));
  } else {
    const float th = -angle * kPi / 180.0f, s = std::sin(th), c = std::cos(th);
    u = std::floor((dx * c + dy * s) / xs + static_cast<float>(sp.originX));
    v = std::floor((dy * c - dx * s) / ys + static_cast<float>(sp.originY));
  }
  return u >= 0 && v >= 0 && u < static_cast<float>(sp.width) && v < static_cast<float>(sp.height);
}

// Returns the box relative to the origin, scaled but neither moved nor rotated; GetOrientedBox
// adds those for nine-slice sprites.
BBox DefaultScaledBBox(int sprite, float xs, float ys) {
  SpriteShape sp;
  if (!Instance_GetSpriteShape(sprite, &sp)) return BBox{};
  const float ax = std::fabs(xs), ay = std::fabs(ys), e = g_IntegerBBoxes ? 1.0f : 0.0f;
  BBox b{(sp.left - static_cast<float>(sp.originX)) * ax, (sp.top - static_cast<float>(sp.originY)) * ay,
         (sp.right + 1 - static_cast<float>(sp.originX)) * ax, (sp.bottom + 1 - static_cast<float>(sp.originY)) * ay};
  // Negating both edges mirrors the box about the origin and reverses their order, which the swaps
  // below repair. Sprite columns 0 to 7 with origin 2 and scale -2 go from -4..12 to 4..-12, then
  // to -12..4.
  if (xs < 0) {
    b.left = -b.left;
    b.right = -b.right;
  }
  if (ys < 0) {
    b.top = -b.top;
    b.bottom = -b.bottom;
  }
  if (b.left > b.right) std::swap(b.left, b.right);
  if (b.top > b.bottom) std::swap(b.top, b.bottom);
  // Done after the swap so that it comes off the larger edge; integer boxes name their last pixel,
  // so 4 becomes 3.
  b.right -= e;
  b.bottom -= e;
  return b;
}

// The instance tests call these pointers without null checks. That holds because it starts with
// the defaults and Instance_SetSpriteCollider fills every gap.
SpriteCollider s_collider = Instance_DefaultSpriteCollider();

// Projection interval of four corners on an axis.
void Project(const float* xs, const float* ys, float ax, float ay, float* lo, float* hi) {
  *lo = *hi = ax * xs[0] + ay * ys[0];
  // Corner 0 has seeded both ends. Corner order does not matter here, unlike in Axes.
  for (int i = 1; i < 4; ++i) {
    const float p = ax * xs[i] + ay * ys[i];
    *lo = std::min(*lo, p);
    *hi = std::max(*hi, p);
  }
}

// Gives the unit normals of edges 0-1 and 1-2; a rectangle's other two edges are parallel to
// these. Corners must therefore run around the box. A zero-length edge yields a NaN axis, whose
// comparisons all come out false.
void Axes(const OrientedBox& b, float ax[2], float ay[2]) {
  for (int e = 0; e < 2; ++e) {
    const float dx = b.x[e + 1] - b.x[e], dy = b.y[e + 1] - b.y[e];
    const float len = std::sqrt(dx * dx + dy * dy);
    ax[e] = -dy / len;
    ay[e] = dx / len;
  }
}
}  // namespace

SpriteCollider Instance_DefaultSpriteCollider() {
  SpriteCollider c;
  c.collideSprite = DefaultCollideSprite;
  c.collideSpriteCompat = DefaultCollideSpriteCompat;
  c.collideRect = DefaultCollideRect;
  c.collideEllipse = DefaultCollideEllipse;
  c.collideLine = DefaultCollideLine;
  c.collidePoint = DefaultCollidePoint;
  c.getScaledBBox = DefaultScaledBBox;
  return c;
}

// An entry left null goes back to the default, even if an earlier call had set it, so each call
// replaces the whole set.
void Instance_SetSpriteCollider(const SpriteCollider& collider) {
  const SpriteCollider d = Instance_DefaultSpriteCollider();
  s_collider.collideSprite = collider.collideSprite ? collider.collideSprite : d.collideSprite;
  s_collider.collideSpriteCompat = collider.collideSpriteCompat ? collider.collideSpriteCompat : d.collideSpriteCompat;
  s_collider.collideRect = collider.collideRect ? collider.collideRect : d.collideRect;
  s_collider.collideEllipse = collider.collideEllipse ? collider.collideEllipse : d.collideEllipse;
  s_collider.collideLine = collider.collideLine ? collider.collideLine : d.collideLine;
  s_collider.collidePoint = collider.collidePoint ? collider.collidePoint : d.collidePoint;
  s_collider.getScaledBBox = collider.getScaledBBox ? collider.getScaledBBox : d.getScaledBBox;
}

// The reference is to the live object, so a later Instance_SetSpriteCollider shows through it.
const SpriteCollider& Instance_GetSpriteCollider() { return s_collider; }

// ---- rotated boxes ------------------------------------------------------------------------

bool OrientedBox::Overlaps(const OrientedBox& other) const {
  // Separating axis test: two convex boxes are apart exactly when their projections are apart on
  // some edge normal, so two normals from each box are enough.
  float ax[4], ay[4];
  Axes(*this, ax, ay);
  Axes(other, ax + 2, ay + 2);
  for (int i = 0; i < 4; ++i) {
    float lo1, hi1, lo2, hi2;
    Project(x, y, ax[i], ay[i], &lo1, &hi1);
    Project(other.x, other.y, ax[i], ay[i], &lo2, &hi2);
    // `>=` makes boxes that merely touch count as apart.
    if (lo1 >= hi2 || lo2 >= hi1) return false;
  }
  return true;
}

bool OrientedBox::ContainsPoint(float px, float py) const {
  float ax[2], ay[2];
  Axes(*this, ax, ay);
  for (int i = 0; i < 2; ++i) {
    float lo, hi;
    Project(x, y, ax[i], ay[i], &lo, &hi);
    const float p = ax[i] * px + ay[i] * py;
    // Strict on both sides, so points on an edge are outside. The negated form also rejects NaN,
    // so a box with a zero-length side contains no point.
    if (!(p > lo && p < hi)) return false;
  }
  return true;
}

bool OrientedBox::OverlapsLine(float x1, float y1, float x2, float y2) const {
  float ax[3], ay[3];
  Axes(*this, ax, ay);
  // The third axis is the segment's own normal, on which the segment shrinks to one value. It
  // catches a diagonal passing a corner, where both box axes still overlap. For a zero-length
  // segment this axis is NaN and never separates, leaving a point test.
  const float dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
  ax[2] = -dy / len;
  ay[2] = dx / len;
  for (int i = 0; i < 3; ++i) {
    float lo, hi;
    Project(x, y, ax[i], ay[i], &lo, &hi);
    const float p1 = ax[i] * x1 + ay[i] * y1, p2 = ax[i] * x2 + ay[i] * y2;
    if (hi <= std::min(p1, p2) || std::max(p1, p2) <= lo) return false;
  }
  return true;
}

bool OrientedBox::OverlapsEllipse(float cx, float cy, float hw, float hh) {
  // Scaling x by hh/hw turns the ellipse into a circle of radius hh: with half sizes 20 and 10, k
  // is 0.5 and a centre x of 100 becomes 50. hw must not be zero.
  const float k = std::fabs(hh / hw);
  // This overwrites the box's own corners, so the box is used up by the call; callers pass a
  // temporary.
  for (float& v : x) v *= k;
  cx *= k;
  const float radius = std::fabs(hh);
  float ax[2], ay[2];
  Axes(*this, ax, ay);
  for (int i = 0; i < 2; ++i) {
    float lo, hi;
    Project(x, y, ax[i], ay[i], &lo, &hi);
    const float c = ax[i] * cx + ay[i] * cy;
    if (c - radius >= hi || c + radius <= lo) return false;
  }
  return true;
}

// Writes the corners in order around the box, as Axes needs. Without a sprite all four collapse
// onto one point.
void CInstance::GetOrientedBox(OrientedBox* out) {
  SpriteShape sp;
  float l = 0, t = 0, r = 0, b = 0;
  const bool hasSprite = Instance_GetSpriteShape(CollisionSprite(), &sp);
  if (hasSprite && sp.nineSlice) {
    // The collider's box already includes the scale, so it must not be multiplied again.
    const BBox n = s_collider.getScaledBBox(CollisionSprite(), imageXScale, imageYScale);
    l = n.left;
    t = n.top;
    r = n.right;
    b = n.bottom;
  } else if (hasSprite) {
    const float ox = static_cast<float>(sp.originX), oy = static_cast<float>(sp.originY);
    // A negative scale leaves l greater than r. That only reverses the winding, which the
    // projections do not notice.
    l = imageXScale * (std::min(sp.left, sp.right) - ox);
    r = (std::max(sp.left, sp.right) - ox + 1) * imageXScale;
    t = imageYScale * (std::min(sp.top, sp.bottom) - oy);
    b = (std::max(sp.top, sp.bottom) - oy + 1) * imageYScale;
  }
  const float th = -imageAngle * kPi / 180.0f, c = std::cos(th), s = std::sin(th);
  // Half a pixel back puts whole coordinates inside the box: columns 0 to 9 at x 100 with scale 1
  // span 99.5 to 109.5, so points 100 to 109 pass the strict test in ContainsPoint.
  const float X = x - 0.5f, Y = y - 0.5f;
  const float us[4] = {l, r, r, l}, vs[4] = {t, t, b, b};
  for (int i = 0; i < 4; ++i) {
    out->x[i] = c * us[i] - s * vs[i] + X;
    out->y[i] = s * us[i] + c * vs[i] + Y;
  }
}

// ---- shape tests --------------------------------------------------------------------------

namespace {
// Deleted flags and the collision sprite; false when the instance cannot collide.
bool ShapeReady(CInstance* inst, SpriteShape* sp) {
  if (inst->flags & (kInstDeleted | kInstRollbackDestroy)) return false;
  return Instance_GetSpriteShape(inst->CollisionSprite(), sp) && sp->frames > 0;
}

// Drops the fraction towards zero and does not wrap to the frame count: 2.9 gives 2.
int Frame(const CInstance* inst) { return static_cast<int>(std::trunc(inst->imageIndex)); }

// True when a pixel centre falls within the overlap on both axes: 10.2 to 10.4 floors to 10 and
// 10, a miss, while 10.2 to 10.6 gives 10 and 11. Callers must first rule out separated boxes,
// since reversed ends would also differ.
bool CentreInOverlap(float l, float r, float t, float b) {
  return std::floor(l + 0.5f) != std::floor(r + 0.5f) && std::floor(t + 0.5f) != std::floor(b + 0.5f);
}
}  // namespace

// Goes from cheap to costly: room box, then sprite state, then rotated box, then mask. The left
// and top edges count as inside, the right and bottom ones do not.
bool CInstance::CollisionPoint(float px, float py, bool precise) {
  const BBox& bb = GetBBox();
  const float m = Margin();
  if (px >= bb.right + m || bb.left > px || py >= bb.bottom + m || bb.top > py) return false;
  SpriteShape sp;
  if (!ShapeReady(this, &sp)) return false;
  if (sp.kind == kSpriteRotatedBoxCollision) {
    OrientedBox ob;
    GetOrientedBox(&ob);
    if (!ob.ContainsPoint(px, py)) return false;
  }
  // Precision depends on the sprite's kind here, whereas the rectangle, ellipse and line tests
  // look at the instance's kInstPrecise flag.
  if (precise && sp.kind == kSpritePreciseCollision)
    return s_collider.collidePoint(CollisionSprite(), Frame(this), bbox, Round(x), Round(y), imageXScale, imageYScale,
                                   imageAngle, Round(px), Round(py));
  return true;
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
  const BBox& bb = GetBBox();
  const float m = ZeroMargin();
  const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  if (minX >= bb.right + m || bb.left > maxX || minY >= bb.bottom + m || bb.top > maxY) return false;
  SpriteShape sp;
  if (!ShapeReady(this, &sp)) return false;
  if (sp.kind == kSpriteRotatedBoxCollision) {
    OrientedBox self, rect;
    GetOrientedBox(&self);
    // The corners in the order the test has always used (not around the rectangle).
    const float rx[4] = {x1, x2, x1, x2}, ry[4] = {y1, y1, y2, y2};
    // Axes reads edges 0-1 and 1-2, so this order yields the vertical normal and the normal of a
    // diagonal. Reordering the corners would change which near misses are reported.
    std::copy(rx, rx + 4, rect.x);
    std::copy(ry, ry + 4, rect.y);
    if (!self.Overlaps(rect)) return false;
  }
  if (precise && (flags & kInstPrecise)) {
    BBox r{minX, minY, maxX, maxY};
    // Integer mode hands the collider whole-pixel edges; float mode keeps the fractions.
    if (g_IntegerBBoxes) r = BBox{std::nearbyint(minX), std::nearbyint(minY), std::nearbyint(maxX), std::nearbyint(maxY)};
    return s_collider.collideRect(CollisionSprite(), Frame(this), bbox, Round(x), Round(y), imageXScale, imageYScale,
                                  imageAngle, r);
  }
  // In float mode an overlap too thin to hold a pixel centre does not count as a hit.
  if (g_IntegerBBoxes) return true;
  return CentreInOverlap(std::max(minX, bb.left), std::min(maxX, bb.right), std::max(minY, bb.top),
                         std::min(maxY, bb.bottom));
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
  const BBox& bb = GetBBox();
  const float m = Margin();
  const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
  if (minX >= bb.right + m || bb.left > maxX || minY >= bb.bottom + m || bb.top > maxY) return false;
  if (flags & (kInstDeleted | kInstRollbackDestroy)) return false;
  // An ellipse that rounds to no width or height is treated as a rectangle. This also keeps rx and
  // ry at 0.5 or more and hw above zero for the divisions that follow.
  if (Round(x1) == Round(x2) || Round(y1) == Round(y2)) return CollisionRectangle(x1, y1, x2, y2, precise);
  const int X0 = Round(minX), Y0 = Round(minY), X1 = Round(maxX), Y1 = Round(maxY);
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  // If the centre lies within the box's span on either axis, the overlap test above suffices.
  // Otherwise the box sits diagonally off, and one of its corners must be inside the ellipse.
  if (!((bb.left <= cx && cx <= bb.right) || (bb.top <= cy && cy <= bb.bottom))) {
    const double ex = (X0 + X1) / 2.0, ey = (Y0 + Y1) / 2.0, rx = (X1 - X0) / 2.0, ry = (Y1 - Y0) / 2.0;
    const float cornersX[4] = {bb.left, bb.left, bb.right, bb.right}, cornersY[4] = {bb.top, bb.bottom, bb.top, bb.bottom};
    bool any = false;
    for (int i = 0; i < 4 && !any; ++i) {
      // Distance in units of the radii. For an ellipse from 0 to 20 both ways, corner (16, 16)
      // gives 0.36 + 0.36 and hits, while (18, 18) gives 0.64 + 0.64 and misses.
      const double u = (cornersX[i] - ex) / rx, v = (cornersY[i] - ey) / ry;
      any = u * u + v * v <= 1;
    }
    if (!any) return false;
  }
  SpriteShape sp;
  if (!ShapeReady(this, &sp)) return false;
  if (sp.kind == kSpriteRotatedBoxCollision) {
    OrientedBox ob;
    GetOrientedBox(&ob);
    if (!ob.OverlapsEllipse(cx, cy, std::fabs(x2 - x1) / 2, std::fabs(y2 - y1) / 2)) return false;
  }
  if (precise && (flags & kInstPrecise)) {
    const BBox e{static_cast<float>(X0), static_cast<float>(Y0), static_cast<float>(X1), static_cast<float>(Y1)};
    return s_collider.collideEllipse(CollisionSprite(), Frame(this), bbox, Round(x), Round(y), imageXScale,
                                     imageYScale, imageAngle, e);
  }
  return true;
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
  const BBox& bb = GetBBox();
  const float R = bb.right + Margin(), B = bb.bottom + Margin();
  if (std::min(x1, x2) >= R || bb.left > std::max(x1, x2) || std::min(y1, y2) >= B || bb.top > std::max(y1, y2))
    return false;
  if (flags & (kInstDeleted | kInstRollbackDestroy)) return false;
  // Ordering the ends by x lets the clipping treat the first as the left end; y must move along
  // with it.
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  // Slides the left end along the line to the box edge: with left 10, (0, 0)-(20, 20) starts at
  // (10, 10). A vertical line never divides by zero, since the rejection above already leaves its
  // x between left and R.
  if (bb.left > x1) {
    y1 += (bb.left - x1) * (y2 - y1) / (x2 - x1);
    x1 = bb.left;
  }
  if (x2 > R) {
    y2 += (R - x2) * (y2 - y1) / (x2 - x1);
    x2 = R;
  }
  // Repeated on the clipped ends, because a slanted line can pass above or below the box within
  // its columns although the full extents overlap.
  if ((bb.top > y1 && bb.top > y2) || (y1 >= B && y2 >= B)) return false;
  SpriteShape sp;
  if (!ShapeReady(this, &sp)) return false;
  if (sp.kind == kSpriteRotatedBoxCollision) {
    OrientedBox ob;
    GetOrientedBox(&ob);
    if (!ob.OverlapsLine(x1, y1, x2, y2)) return false;
  }
  if (precise && (flags & kInstPrecise))
    return s_collider.collideLine(CollisionSprite(), Frame(this), bbox, Round(x), Round(y), imageXScale, imageYScale,
                                  imageAngle, Round(x1), Round(y1), Round(x2), Round(y2));
  return true;
}

bool CInstance::CollisionInstance(CInstance* other, bool updateBoxes) {
  ProfileScope profile(kProfileEngine, kProfCollisionInstance);
  constexpr uint32_t kGone = kInstDeleted | kInstRollbackDestroy;
  if (other == this || (flags & kGone) || (other->flags & kGone)) return false;
  // With updateBoxes false, boxes still marked dirty are used as they are, so the caller must have
  // refreshed them.
  if (updateBoxes) {
    if (other->flags & kInstBBoxDirty) other->ComputeBoundingBox(true);
    if (flags & kInstBBoxDirty) ComputeBoundingBox(true);
  }
  const BBox& a = bbox;
  const BBox& b = other->bbox;
  const float m = ZeroMargin();
  if (b.left >= a.right + m || a.left >= b.right + m || b.top >= a.bottom + m || a.top >= b.bottom + m) return false;
  SpriteShape sa, sb;
  if (!Instance_GetSpriteShape(CollisionSprite(), &sa) || sa.frames <= 0) return false;
  if (!Instance_GetSpriteShape(other->CollisionSprite(), &sb) || sb.frames <= 0) return false;
  const bool precise = sa.kind == kSpritePreciseCollision || sb.kind == kSpritePreciseCollision;
  // For precise pairs with any rotation this is an early way out before the per-pixel test; for
  // rotated-box sprites it is the actual shape test.
  if (sa.kind == kSpriteRotatedBoxCollision || sb.kind == kSpriteRotatedBoxCollision ||
      (precise && (imageAngle != 0 || other->imageAngle != 0))) {
    OrientedBox oa, ob;
    GetOrientedBox(&oa);
    other->GetOrientedBox(&ob);
    if (!oa.Overlaps(ob)) return false;
  }
  if (precise) {
    // The compat test expects inclusive integer boxes and the other one float boxes, so the choice
    // must follow g_IntegerBBoxes. Positions are passed unrounded, unlike in the shape tests
    // above.
    auto test = g_IntegerBBoxes ? s_collider.collideSpriteCompat : s_collider.collideSprite;
    return test(CollisionSprite(), Frame(this), a, x, y, imageXScale, imageYScale, imageAngle,
                other->CollisionSprite(), Frame(other), b, other->x, other->y, other->imageXScale, other->imageYScale,
                other->imageAngle);
  }
  if (g_IntegerBBoxes) return true;
  return CentreInOverlap(std::max(a.left, b.left), std::min(a.right, b.right), std::max(a.top, b.top),
                         std::min(a.bottom, b.bottom));
}
