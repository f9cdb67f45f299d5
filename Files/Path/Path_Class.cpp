// CPath: the worked-out point list (straight or adaptive smooth curve), positions by length,
// editing, transforms about the centre and drawing through a vertex sink.
#include "Files/Path/Path_Class.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// Works out a path's internal points from its control points and answers positions along them.
// Changes to the points or settings end in ComputeInternal, which rebuilds m_internal, the running
// lengths and m_length together; Clear empties them directly instead. GetPosition reads that
// result by fraction of the length, and GetX, GetY, GetSpeed and Draw build on it. Code that
// alters m_points, m_kind, m_closed or m_precision must recompute afterwards, or positions will
// come from the old shape.
PathPoint Mid(const PathPoint& a, const PathPoint& b) {
  return PathPoint{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}
float DistanceSquared(const PathPoint& a, const PathPoint& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}
}  // namespace

PathPoint CPath::GetPoint(int i) const {
  if (i < 0 || i >= GetPointCount()) return PathPoint{0, 0, 1};
  return m_points[static_cast<size_t>(i)];
}

// The length stays 0 until the closing pass of ComputeInternal fills it in.
void CPath::AddInternal(const PathPoint& p) { m_internal.push_back(PathInternalPoint{p.x, p.y, p.speed, 0}); }

// Splits a quadratic Bezier from s to e with control point c. m is the curve's midpoint: s (0,0),
// c (8,0), e (8,8) give (6,2). The left half is emitted before m and the right half after it, so
// points come out in path order. The ends s and e are not emitted here, and depth 0 emits nothing.
void CPath::CurveSpan(int depth, const PathPoint& s, const PathPoint& c, const PathPoint& e) {
  if (depth == 0) return;
  const PathPoint m{(s.x + 2 * c.x + e.x) / 4, (s.y + 2 * c.y + e.y) / 4, (s.speed + 2 * c.speed + e.speed) / 4};
  // The 16 is a squared distance: a side whose control point lies within 4 pixels of its end is
  // not split further.
  if (DistanceSquared(c, s) > 16) CurveSpan(depth - 1, s, Mid(s, c), m);
  AddInternal(m);
  if (DistanceSquared(c, e) > 16) CurveSpan(depth - 1, m, Mid(c, e), e);
}

void CPath::ComputeCurved() {
  m_internal.clear();
  const int n = GetPointCount();
  if (n == 0) return;
  if (!m_closed) AddInternal(m_points[0]);
  // Each span rounds the corner at its middle point. A closed path wraps round and has n spans; an
  // open one has n - 2, because its end points are no corners. With four open points, last is 1
  // and the corners are points 1 and 2. One or two open points give no span, just the end points
  // added around the loop.
  const int last = m_closed ? n - 1 : n - 3;
  for (int i = 0; i <= last; ++i) {
    const PathPoint& a = m_points[static_cast<size_t>(i % n)];
    const PathPoint& b = m_points[static_cast<size_t>((i + 1) % n)];
    const PathPoint& c = m_points[static_cast<size_t>((i + 2) % n)];
    CurveSpan(m_precision, Mid(a, b), b, Mid(b, c));
  }
  if (m_closed) {
    // Repeating the first worked-out point closes the loop. The list can be empty here, since
    // precision 0 makes CurveSpan emit nothing.
    if (!m_internal.empty()) m_internal.push_back(m_internal.front());
  } else {
    AddInternal(m_points[static_cast<size_t>(n - 1)]);
  }
}

void CPath::ComputeInternal() {
  if (m_kind == 1) {
    ComputeCurved();
  } else {
    m_internal.clear();
    m_internal.reserve(m_points.size() + 1);
    for (const PathPoint& p : m_points) AddInternal(p);
    // The first point is repeated so that the closing edge counts towards the length.
    if (m_closed && !m_points.empty()) AddInternal(m_points.front());
  }
  m_length = 0;
  for (size_t i = 0; i < m_internal.size(); ++i) {
    if (i > 0) {
      const float dx = m_internal[i].x - m_internal[i - 1].x, dy = m_internal[i].y - m_internal[i - 1].y;
      // Lengths are running totals: (0,0), (3,4), (3,10) get 0, 5 and 11, and m_length ends as the
      // total.
      m_length = m_internal[i - 1].length + std::sqrt(dx * dx + dy * dy);
    }
    m_internal[i].length = m_length;
  }
}

void CPath::GetPosition(float fraction, float* x, float* y, float* speed) const {
  const size_t m = m_internal.size();
  const PathInternalPoint* p = nullptr;
  if (m == 0) {
    *x = 0, *y = 0, *speed = 100;
    return;
  }
  // A single point, or points that all coincide, leave no length to measure along, so the first
  // point answers for every fraction.
  if (m == 1 || m_length == 0) {
    p = &m_internal.front();
  } else {
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    if (fraction == 0) p = &m_internal.front();
    else if (fraction == 1) p = &m_internal.back();
  }
  if (p) {
    *x = p->x, *y = p->y, *speed = p->speed;
    return;
  }
  // The span starts at the point before the first of points 1..m-2 whose length lies past d
  // (the lengths never fall, so a binary search finds the same span a scan would).
  const float d = m_length * fraction;
  // The last point is left out of the search so that a + 1 stays a valid index: when nothing lies
  // past d, hit is m - 1 and a is m - 2. With lengths 0, 5, 11 and fraction 0.5, d is 5.5, the
  // search ends at point 2, a is 1 and t is 0.5 / 6.
  const auto first = m_internal.begin() + 1, end = m_internal.begin() + static_cast<std::ptrdiff_t>(m - 1);
  const auto hit = std::upper_bound(first, end, d, [](float v, const PathInternalPoint& q) { return v < q.length; });
  const size_t a = static_cast<size_t>(hit - m_internal.begin()) - 1;
  const PathInternalPoint& p0 = m_internal[a];
  const PathInternalPoint& p1 = m_internal[a + 1];
  // Coinciding neighbours would make the division below divide by zero.
  if (p1.length == p0.length) {
    *x = p0.x, *y = p0.y, *speed = p0.speed;
    return;
  }
  const float t = (d - p0.length) / (p1.length - p0.length);
  *x = p0.x + (p1.x - p0.x) * t;
  *y = p0.y + (p1.y - p0.y) * t;
  *speed = p0.speed + (p1.speed - p0.speed) * t;
}

float CPath::GetX(float fraction) const {
  float x, y, s;
  GetPosition(fraction, &x, &y, &s);
  return x;
}
float CPath::GetY(float fraction) const {
  float x, y, s;
  GetPosition(fraction, &x, &y, &s);
  return y;
}
float CPath::GetSpeed(float fraction) const {
  float x, y, s;
  GetPosition(fraction, &x, &y, &s);
  return s;
}

int CPath::AddPoint(float x, float y, float speed) {
  m_points.push_back(PathPoint{x, y, speed});
  ComputeInternal();
  return GetPointCount() - 1;
}

void CPath::InsertPoint(int i, float x, float y, float speed) {
  if (i < 0 || i > GetPointCount()) return;
  m_points.insert(m_points.begin() + i, PathPoint{x, y, speed});
  ComputeInternal();
}

void CPath::ChangePoint(int i, float x, float y, float speed) {
  if (i < 0 || i >= GetPointCount()) return;
  m_points[static_cast<size_t>(i)] = PathPoint{x, y, speed};
  ComputeInternal();
}

void CPath::DeletePoint(int i) {
  if (i < 0 || i >= GetPointCount()) return;
  m_points.erase(m_points.begin() + i);
  ComputeInternal();
}

void CPath::Clear() {
  // Swapping with an empty temporary also gives the memory back, which clear() need not do.
  std::vector<PathPoint>().swap(m_points);
  std::vector<PathInternalPoint>().swap(m_internal);
  m_length = 0;
}

void CPath::Append(const CPath& other) {
  if (other.m_points.empty()) return;
  const std::vector<PathPoint> copy = other.m_points;   // the other path may be this one
  m_points.insert(m_points.end(), copy.begin(), copy.end());
  ComputeInternal();
}

void CPath::Assign(const CPath& other) {
  // Nothing would change, so the recomputation is skipped.
  if (&other == this) return;
  m_kind = other.m_kind;
  m_closed = other.m_closed;
  m_precision = other.m_precision;
  m_points = other.m_points;
  ComputeInternal();
}

void CPath::SetKind(int kind) {
  m_kind = kind == 1 ? 1 : 0;
  ComputeInternal();
}
void CPath::SetClosed(bool closed) {
  m_closed = closed;
  ComputeInternal();
}
void CPath::SetPrecision(int precision) {
  m_precision = std::clamp(precision, 0, 8);
  ComputeInternal();
}

void CPath::LoadFrom(int kind, bool closed, int precision, std::vector<PathPoint> points) {
  m_kind = kind;
  m_closed = closed;
  m_precision = precision;
  m_points = std::move(points);
  m_points.shrink_to_fit();
  ComputeInternal();
}

void CPath::Shift(float dx, float dy) {
  for (PathPoint& p : m_points) p.x += dx, p.y += dy;
  ComputeInternal();
}

void CPath::GetCentre(float* x, float* y) const {
  if (m_points.empty()) {
    *x = 0, *y = 0;
    return;
  }
  float minX = 100000000.0f, minY = 100000000.0f, maxX = -100000000.0f, maxY = -100000000.0f;
  for (const PathPoint& p : m_points) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  *x = (minX + maxX) / 2;
  *y = (minY + maxY) / 2;
}

// f receives a point's offset from the centre by reference and changes it in place. Speeds are not
// passed to it.
template <typename F>
void CPath::TransformAboutCentre(F f) {
  float cx, cy;
  // The centre is taken once, before the loop, because moving points changes the bounding box it
  // comes from.
  GetCentre(&cx, &cy);
  for (PathPoint& p : m_points) {
    float x = p.x - cx, y = p.y - cy;
    f(x, y);
    p.x = x + cx, p.y = y + cy;
  }
  ComputeInternal();
}

void CPath::Flip() { TransformAboutCentre([](float&, float& y) { y = -y; }); }
void CPath::Mirror() { TransformAboutCentre([](float& x, float&) { x = -x; }); }
void CPath::Scale(float sx, float sy) { TransformAboutCentre([=](float& x, float& y) { x *= sx, y *= sy; }); }

void CPath::Rotate(float degrees) {
  const float r = degrees * 3.1415927f / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  TransformAboutCentre([=](float& x, float& y) {
    // nx is kept apart because the next line still needs the old x. At 90 degrees an offset of
    // (10,0) becomes (0,-10), which is counter-clockwise where y grows downwards.
    const float nx = c * x + s * y;
    y = c * y - s * x;
    x = nx;
  });
}

void CPath::Reverse() {
  if (m_points.size() < 2) return;
  // Speeds travel with their points.
  std::reverse(m_points.begin(), m_points.end());
  ComputeInternal();
}

void CPath::Draw(float x, float y, bool absolute, PathDrawSink& sink) const {
  float ox = x, oy = y;
  if (!absolute) {
    float sx, sy, sp;
    GetPosition(0, &sx, &sy, &sp);
    // Taking away the path's own start makes the first vertex land on (x, y).
    ox -= sx, oy -= sy;
  }
  // One vertex per 4 pixels; a length past what a strip can hold draws nothing.
  const float steps = std::nearbyint(m_length * 0.25f);
  // The negated test also catches a NaN length, which a plain steps < 1 would let through.
  if (!(steps >= 1) || steps >= static_cast<float>(INT_MAX / 2)) return;
  const int count = static_cast<int>(steps) + (m_closed ? 1 : 0);
  sink.Begin(count);
  for (int k = 0; k < count; ++k) {
    float px, py, sp;
    // Fractions are k / count, so four vertices sit at 0, 0.25, 0.5 and 0.75 of the length.
    GetPosition(static_cast<float>(k) / static_cast<float>(count), &px, &py, &sp);
    sink.Vertex(px + ox, py + oy);
  }
}
