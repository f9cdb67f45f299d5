// Precise collision tests of a placed sprite frame against another sprite, a rectangle, an
// ellipse, a line and a point; and the collision box a sprite gives an instance for a scale.
#include <algorithm>
#include <cmath>

#include "Files/Code/RValue_Ops.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {
constexpr float kPi = 3.1415927f;

// Floor and ceiling as the sampling rule takes them (integer parts around 32768).
float FloorS(float v) { return static_cast<float>(static_cast<int>(v + 32768.0f) - 32768); }
// Each shift by 32768 makes the value positive, so the cast's cut toward zero becomes a floor or a
// ceiling: FloorS(-1.5) cuts 32766.5 to 32766 and gives -2, while CeilS(1.2) cuts 32766.8 to 32766
// and gives 2. This holds for values whose shifted form stays positive.
float CeilS(float v) { return static_cast<float>(32768 - static_cast<int>(32768.0f - v)); }

// One side of CollideSprite: a sprite frame with its placement, prepared once by Init so that Map
// and Hit can run for each sampled point.
struct Placed {
  const CSprite* s;
  const uint8_t* mask;
  float x, y, xs, ys;
  bool rotated;
  float sn = 0, cs = 1;
  // Sprite box in pixels: [l, r) x [t, b).
  float l, t, r, b;
  void Init(const CSprite* sp, int frame, float px, float py, float sx, float sy, float angle, double eps) {
    s = sp;
    mask = sp->GetMaskData(frame);
    x = px, y = py, xs = sx, ys = sy;
    rotated = std::fabs(angle) > eps;
    if (rotated) {
      // The angle is negated because Map goes from the room back into the frame. With angle 90, sn
      // is -1 and cs is 0, so a point 10 above the position (dy = -10) lands 10 columns right of
      // the origin.
      const float a = -angle * kPi / 180.0f;
      sn = std::sin(a);
      cs = std::cos(a);
    }
    // The box's right and bottom are inclusive, so adding 1 gives the half-open range that Hit
    // compares with. For precise sprites the range is also cut to the frame, which keeps mask
    // lookups inside it.
    l = sp->bbox.left, t = sp->bbox.top, r = sp->bbox.right + 1, b = sp->bbox.bottom + 1;
    if (sp->precise) {
      l = std::max(l, 0.0f), t = std::max(t, 0.0f);
      r = std::min(r, static_cast<float>(sp->width)), b = std::min(b, static_cast<float>(sp->height));
    }
  }
  // Undoes the placement: subtract the position, rotate back, divide by the scale, add the origin.
  // With x 100, xs 2 and originX 8, unrotated room x 110.5 gives 10.5 / 2 + 8 = 13.25, so column
  // 13. Scales must not be zero.
  void Map(float px, float py, float* u, float* v) const {
    const float dx = px - x, dy = py - y;
    if (rotated) {
      *u = (dx * cs + dy * sn) / xs + s->originX;
      *v = (dy * cs - dx * sn) / ys + s->originY;
    } else {
      *u = dx / xs + s->originX;
      *v = dy / ys + s->originY;
    }
  }
  bool Hit(float u, float v) const {
    if (u < l || u >= r || v < t || v >= b) return false;
    return CSprite::MaskPixelSet(static_cast<int>(u), static_cast<int>(v), mask, s->width);
  }
};

// Maps a room point with the rule of the shape tests: rotated, or plain when unrotated and
// unscaled.
void MapPoint(const CSprite* s, float dx, float dy, float xs, float ys, float sn, float cs, int* u, int* v) {
  *u = static_cast<int>(std::floor((dx * cs + dy * sn) / xs + s->originX));
  *v = static_cast<int>(std::floor((dy * cs - dx * sn) / ys + s->originY));
}

// Tests against the whole frame, not the collision box. The range checks come first, so
// MaskPixelSet is not reached for a pixel outside the frame.
bool InFrameBit(const CSprite* s, const uint8_t* mask, int u, int v) {
  return u >= 0 && v >= 0 && u < s->width && v < s->height && CSprite::MaskPixelSet(u, v, mask, s->width);
}

void SinCos(float angle, float* sn, float* cs) {
  const float a = -angle * kPi / 180.0f;
  *sn = std::sin(a);
  *cs = std::cos(a);
}
}  // namespace

// Samples the centres of the room pixels where both instance boxes overlap, maps each into both
// frames and stops at the first one set in both masks. Boxes that do not overlap leave the loops
// empty and give false.
bool CSprite::CollideSprite(int frame, SpriteRect box, float x, float y, float xs, float ys, float angle,
                            const CSprite* other, int otherFrame, SpriteRect obox, float ox, float oy, float oxs,
                            float oys, float oangle) const {
  // Map divides by the scales, so a zero scale on either side has to end here.
  if (!other || xs == 0 || ys == 0 || oxs == 0 || oys == 0) return false;
  const double eps = g_GMLMathEpsilon;
  Placed a, b;
  a.Init(this, frame, x, y, xs, ys, angle, eps);
  b.Init(other, otherFrame, ox, oy, oxs, oys, oangle, eps);
  // Starts on a pixel centre and ends before the rounded-up edge: an overlap from 10.3 to 14.2
  // gives x0 = 10.5 and x1 = 15, so the samples are 10.5 to 14.5.
  const float x0 = FloorS(std::max(box.left, obox.left)) + 0.5f, x1 = CeilS(std::min(box.right, obox.right));
  const float y0 = FloorS(std::max(box.top, obox.top)) + 0.5f, y1 = CeilS(std::min(box.bottom, obox.bottom));
  for (float px = x0; px < x1; px += 1.0f) {
    float ua = 0, ub = 0, dummy;
    // Without rotation u depends on px alone, so a column outside the sprite's range can be
    // skipped whole. With rotation u also changes with py, and the test is left to Hit.
    if (!a.rotated) {
      a.Map(px, 0, &ua, &dummy);
      if (ua < a.l || ua >= a.r) continue;
    }
    if (!b.rotated) {
      b.Map(px, 0, &ub, &dummy);
      if (ub < b.l || ub >= b.r) continue;
    }
    for (float py = y0; py < y1; py += 1.0f) {
      float u, v;
      a.Map(px, py, &u, &v);
      if (!a.Hit(u, v)) continue;
      b.Map(px, py, &u, &v);
      if (b.Hit(u, v)) return true;
    }
  }
  return false;
}

// Variant of CollideSprite that samples whole room coordinates instead of pixel centres and
// includes the last column and row of the overlap: an overlap from 10 to 14 tests five columns. It
// checks against the full frames, not the sprites' collision boxes.
bool CSprite::CollideSpriteCompat(int frame, SpriteRect box, float x, float y, float xs, float ys, float angle,
                                  const CSprite* other, int otherFrame, SpriteRect obox, float ox, float oy,
                                  float oxs, float oys, float oangle) const {
  if (!other || frameCount <= 0 || other->frameCount <= 0 || xs == 0 || ys == 0 || oxs == 0 || oys == 0) return false;
  const double eps = g_GMLMathEpsilon;
  const uint8_t* ma = GetMaskData(frame);
  const uint8_t* mb = other->GetMaskData(otherFrame);
  const int i0 = static_cast<int>(std::max(box.left, obox.left)), i1 = static_cast<int>(std::min(box.right, obox.right));
  const int j0 = static_cast<int>(std::max(box.top, obox.top)), j1 = static_cast<int>(std::min(box.bottom, obox.bottom));
  // One rotated sprite is enough to send both through the rotated formula; the other's angle then
  // gives a sine of about 0 and a cosine of about 1.
  const bool rotated = std::fabs(angle) > eps || std::fabs(oangle) > eps;
  auto one = [eps](float s) { return std::fabs(s - 1.0f) <= eps; };
  // With no rotation or scaling the mapping is pure integer arithmetic on rounded positions: x
  // 100.3 rounds to 100, and with originX 8 room column 103 reads frame column 11.
  if (!rotated && one(xs) && one(ys) && one(oxs) && one(oys)) {
    const int ax = static_cast<int>(std::nearbyint(x)), ay = static_cast<int>(std::nearbyint(y));
    const int bx = static_cast<int>(std::nearbyint(ox)), by = static_cast<int>(std::nearbyint(oy));
    for (int i = i0; i <= i1; ++i)
      for (int j = j0; j <= j1; ++j)
        if (InFrameBit(this, ma, i - ax + originX, j - ay + originY) &&
            InFrameBit(other, mb, i - bx + other->originX, j - by + other->originY))
          return true;
    return false;
  }
  struct P { const CSprite* s; const uint8_t* m; float x, y, xs, ys, sn, cs; };
  P p[2] = {{this, ma, x, y, xs, ys, 0, 1}, {other, mb, ox, oy, oxs, oys, 0, 1}};
  const float angles[2] = {angle, oangle};
  for (int k = 0; k < 2; ++k) {
    // A mirrored frame extends to the left of its position, so column 0 belongs to the room pixel
    // before it. With xs -1, x 100 and originX 0, the shift to 99 makes room column 99 read column
    // 0; without it, column 100 would.
    if (p[k].xs < 0) p[k].x -= 1;
    if (p[k].ys < 0) p[k].y -= 1;
    if (rotated) SinCos(angles[k], &p[k].sn, &p[k].cs);
  }
  for (int i = i0; i <= i1; ++i) {
    for (int j = j0; j <= j1; ++j) {
      bool all = true;
      // Stops after the first sprite when its pixel is clear, so the second mask is read only for
      // candidates.
      for (int k = 0; k < 2 && all; ++k) {
        const P& q = p[k];
        const float dx = i - q.x, dy = j - q.y;
        float u, v;
        if (rotated) {
          u = (dx * q.cs + dy * q.sn) / q.xs + q.s->originX;
          v = (dy * q.cs - dx * q.sn) / q.ys + q.s->originY;
        } else {
          // The cast comes before the range test and cuts toward zero, so a value between -1 and 0
          // counts as column or row 0 here, while the rotated branch rejects it.
          u = static_cast<float>(static_cast<int>(dx / q.xs + q.s->originX));
          v = static_cast<float>(static_cast<int>(dy / q.ys + q.s->originY));
        }
        all = u >= 0 && v >= 0 && u < q.s->width && v < q.s->height &&
              MaskPixelSet(static_cast<int>(u), static_cast<int>(v), q.m, q.s->width);
      }
      if (all) return true;
    }
  }
  return false;
}

bool CSprite::CollideRect(int frame, SpriteRect box, int x, int y, float xs, float ys, float angle,
                          SpriteRect rect) const {
  if (frameCount <= 0) return false;
  const uint8_t* m = GetMaskData(frame);
  // A sprite without mask data counts as solid. The boxes are not compared on this path, so their
  // overlap must be settled before the call.
  if (!m) return true;
  const int i0 = static_cast<int>(std::max(box.left, rect.left)), i1 = static_cast<int>(std::min(box.right, rect.right));
  const int j0 = static_cast<int>(std::max(box.top, rect.top)), j1 = static_cast<int>(std::min(box.bottom, rect.bottom));
  // Subtracting half a pixel from the position makes i - fx the distance to the centre of pixel i.
  // With x 100, originX 8 and i 103 this gives 3.5 + 8 = 11.5, column 11; at scale 2 it is 3.5 / 2
  // + 8 = 9.75, column 9.
  const float fx = x - 0.5f, fy = y - 0.5f;
  const bool plain = xs == 1 && ys == 1 && std::fabs(angle) < 0.0001f;
  float sn = 0, cs = 1;
  if (!plain) SinCos(angle, &sn, &cs);
  for (int i = i0; i <= i1; ++i) {
    for (int j = j0; j <= j1; ++j) {
      int u, v;
      if (plain) {
        u = static_cast<int>(i - fx + originX);
        v = static_cast<int>(j - fy + originY);
      } else {
        MapPoint(this, i - fx, j - fy, xs, ys, sn, cs, &u, &v);
      }
      if (InFrameBit(this, m, u, v)) return true;
    }
  }
  return false;
}

// Works like CollideRect over the ellipse's bounding box, but drops points outside the ellipse
// before looking at the mask.
bool CSprite::CollideEllipse(int frame, SpriteRect box, int x, int y, float xs, float ys, float angle,
                             SpriteRect e) const {
  if (frameCount <= 0) return false;
  const uint8_t* m = GetMaskData(frame);
  if (!m) return true;
  const float cx = (e.left + e.right) / 2, cy = (e.top + e.bottom) / 2;
  const float rx = (e.right - e.left) / 2, ry = (e.bottom - e.top) / 2;
  const int i0 = static_cast<int>(std::max(box.left, e.left)), i1 = static_cast<int>(std::min(box.right, e.right));
  const int j0 = static_cast<int>(std::max(box.top, e.top)), j1 = static_cast<int>(std::min(box.bottom, e.bottom));
  const bool plain = xs == 1 && ys == 1 && std::fabs(angle) < 0.0001f;
  float sn = 0, cs = 1;
  if (!plain) SinCos(angle, &sn, &cs);
  const float fx = x - 0.5f, fy = y - 0.5f;
  for (int i = i0; i <= i1; ++i) {
    for (int j = j0; j <= j1; ++j) {
      // Offsets are measured in radii, so the edge lies at a squared sum of 1. For an ellipse from
      // (0, 0) to (10, 4), point (8, 3) gives 0.36 + 0.25 = 0.61 and is kept, while (9, 4) gives
      // 0.64 + 1 and is skipped.
      const float dx = (i - cx) / rx, dy = (j - cy) / ry;
      if (dx * dx + dy * dy > 1) continue;
      int u, v;
      if (plain) {
        u = i + originX - x;
        v = j + originY - y;
      } else {
        MapPoint(this, i - fx, j - fy, xs, ys, sn, cs, &u, &v);
      }
      if (InFrameBit(this, m, u, v)) return true;
    }
  }
  return false;
}

bool CSprite::CollideLine(int frame, SpriteRect box, int x, int y, float xs, float ys, float angle, int x1, int y1,
                          int x2, int y2) const {
  if (frameCount <= 0) return false;
  const uint8_t* m = GetMaskData(frame);
  if (!m) return true;
  if (x1 == x2 || y1 == y2) {
    const SpriteRect r{static_cast<float>(x1), static_cast<float>(std::min(y1, y2)), static_cast<float>(x2),
                       static_cast<float>(std::max(y1, y2))};
    return CollideRect(frame, box, x, y, xs, ys, angle, r);
  }
  float sn = 0, cs = 1;
  if (std::fabs(angle) >= 0.0001f) SinCos(angle, &sn, &cs);
  const float fx = x - 0.5f, fy = y - 0.5f;
  // Tests one line point, with the same half-pixel shift as the other shape tests; the coordinate
  // across the stepping axis may be fractional.
  auto sample = [&](float sx, float sy) {
    int u, v;
    MapPoint(this, sx - fx, sy - fy, xs, ys, sn, cs, &u, &v);
    return InFrameBit(this, m, u, v);
  };
  // Lines with equal x or equal y have returned above, so both differences are non-zero and
  // neither slope below divides by zero.
  const int dx = x2 - x1, dy = y2 - y1;
  // Stepping along the longer axis moves the other coordinate by at most one pixel per sample, so
  // the walk leaves no gaps.
  if (std::abs(dx) < std::abs(dy)) {
    // Step along y from the lower-y end.
    const int ly = std::min(y1, y2), hy = std::max(y1, y2);
    const int lx = y1 < y2 ? x1 : x2;
    // The sign flips when the ends are swapped. From (5, 10) to (2, 0) the walk starts at lx 2, ly
    // 0 with slope 3 / 10, and reaches x 5 at y 10.
    const float slope = static_cast<float>(y1 < y2 ? dx : -dx) / static_cast<float>(hy - ly);
    const int i0 = static_cast<int>(std::max(box.top, static_cast<float>(ly)));
    const int i1 = static_cast<int>(std::min(box.bottom, static_cast<float>(hy)));
    for (int i = i0; i <= i1; ++i)
      if (sample(lx + (i - ly) * slope, static_cast<float>(i))) return true;
  } else {
    const int lo = std::min(x1, x2), hi = std::max(x1, x2);
    const int ly = x1 < x2 ? y1 : y2;
    const float slope = static_cast<float>(x1 < x2 ? dy : -dy) / static_cast<float>(hi - lo);
    // The box limits the stepping axis alone; samples outside the frame on the other axis are
    // rejected by InFrameBit.
    const int i0 = static_cast<int>(std::max(box.left, static_cast<float>(lo)));
    const int i1 = static_cast<int>(std::min(box.right, static_cast<float>(hi)));
    for (int i = i0; i <= i1; ++i)
      if (sample(static_cast<float>(i), ly + (i - lo) * slope)) return true;
  }
  return false;
}

// The instance box is ignored: the point's pixel centre is mapped into the frame and that single
// mask pixel gives the answer.
bool CSprite::CollidePoint(int frame, SpriteRect, int x, int y, float xs, float ys, float angle, int px,
                           int py) const {
  if (frameCount <= 0) return false;
  const float dx = px - (x - 0.5f), dy = py - (y - 0.5f);
  float sn = 0, cs = 1;
  if (std::fabs(angle) >= 0.0001f) SinCos(angle, &sn, &cs);
  int u, v;
  MapPoint(this, dx, dy, xs, ys, sn, cs, &u, &v);
  if (u < 0 || v < 0 || u >= width || v >= height) return false;
  return MaskPixelSet(u, v, GetMaskData(frame), width);
}

// The result is relative to the instance position and takes no account of rotation. Sizes are
// worked out with absolute scales, and negative scales mirror the box afterwards.
SpriteRect CSprite::GetScaledBBox(float xs, float ys) const {
  const float e = Sprite_CompatibilityMode() ? 1.0f : 0.0f;
  const float ax = std::fabs(xs), ay = std::fabs(ys);
  SpriteRect r;
  if (!NineSliceOn()) {
    r.left = (bbox.left - originX) * ax;
    r.right = (bbox.right + 1 - originX) * ax;
    r.top = (bbox.top - originY) * ay;
    r.bottom = (bbox.bottom + 1 - originY) * ay;
  } else {
    const CNineSliceData& n = *nineSlice;
    // Maps a frame coordinate to the stretched size: outer slices keep their width and the middle
    // takes the rest. With size 32, slices of 8 and scaled 64, g is 48, so 4 stays 4, 16 becomes
    // 32 and 30 becomes 62. When the slices do not fit, g is 0 and the result is capped at scaled.
    auto map = [](float v, float s0, float s1, float size, float scaled) {
      float f = s0, g = scaled - s0 - s1;
      if (scaled < s0 + s1) g = 0;
      if (s0 > scaled) f = scaled, g = 0;
      float out;
      if (v <= s0) out = v;
      else if (v >= size - s1) out = v - (size - s1) + f + g;
      else out = (size - s1 - s0) > 0 ? (v - s0) / (size - s1 - s0) * g + f : f;
      return std::min(out, scaled);
    };
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    // The slices keep their size but the origin scales with the whole sprite, so it is subtracted
    // after the mapping.
    r.left = map(bbox.left, n.left, n.right, W, W * ax) - originX * ax;
    r.right = map(bbox.right + 1, n.left, n.right, W, W * ax) - originX * ax;
    r.top = map(bbox.top, n.top, n.bottom, H, H * ay) - originY * ay;
    r.bottom = map(bbox.bottom + 1, n.top, n.bottom, H, H * ay) - originY * ay;
  }
  if (xs < 0) r.left = -r.left, r.right = -r.right;
  if (ys < 0) r.top = -r.top, r.bottom = -r.bottom;
  // Mirroring reverses the edges: a box from -12 to 16 becomes 12 to -16, and the swap restores
  // -16 to 12. The compatibility pixel comes off afterwards, so it is taken from the larger edges
  // in mirrored boxes too.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  r.right -= e;
  r.bottom -= e;
  return r;
}
