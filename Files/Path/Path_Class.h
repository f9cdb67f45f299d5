// CPath: a path asset's control points and the point list worked out from them (straight or
// smooth, open or closed), positions along it by fraction of its length, the transforms and
// drawing through a vertex sink.
#pragma once
#include <cstdint>
#include <vector>

struct PathPoint {
  float x = 0, y = 0, speed = 0;
};
// A worked-out point with its distance along the path from the first one.
struct PathInternalPoint {
  float x = 0, y = 0, speed = 0, length = 0;
};

// Where CPath::Draw puts its line strip: Begin with the vertex count, then each vertex.
class PathDrawSink {
 public:
  virtual ~PathDrawSink() = default;
  virtual void Begin(int count) = 0;
  virtual void Vertex(float x, float y) = 0;
};

class CPath {
 public:
  // Queries.
  int GetPointCount() const { return static_cast<int>(m_points.size()); }
  int GetKind() const { return m_kind; }
  bool IsClosed() const { return m_closed; }
  int GetPrecision() const { return m_precision; }
  float GetLength() const { return m_length; }
  // Control point i; (0, 0) with speed 1 when i is out of range.
  PathPoint GetPoint(int i) const;
  int GetInternalCount() const { return static_cast<int>(m_internal.size()); }
  const PathInternalPoint* GetInternal() const { return m_internal.data(); }

  // x, y and speed at a fraction (clamped to 0..1) of the length.
  void GetPosition(float fraction, float* x, float* y, float* speed) const;
  float GetX(float fraction) const;
  float GetY(float fraction) const;
  float GetSpeed(float fraction) const;

  // Editing; an index out of range does nothing.
  int AddPoint(float x, float y, float speed);
  void InsertPoint(int i, float x, float y, float speed);   // i in 0..count
  void ChangePoint(int i, float x, float y, float speed);
  void DeletePoint(int i);
  void Clear();                        // kind, closed flag and precision stay
  void Append(const CPath& other);
  void Assign(const CPath& other);     // kind, closed flag, precision and points

  void SetKind(int kind);              // 0 straight, 1 smooth; anything else is 0
  void SetClosed(bool closed);
  void SetPrecision(int precision);    // clamped to 0..8

  // Transforms of the control points; speeds never change.
  void Shift(float dx, float dy);
  void Flip();                         // y about the centre
  void Mirror();                       // x about the centre
  void Scale(float sx, float sy);      // about the centre
  void Rotate(float degrees);          // about the centre
  void Reverse();
  // Centre of the control points' bounding box; (0, 0) without points.
  void GetCentre(float* x, float* y) const;

  // A line strip of one vertex per 4 pixels of length, starting at (x, y) unless absolute.
  void Draw(float x, float y, bool absolute, PathDrawSink& sink) const;

  // Sets everything at once, as the archive entry gives it (kind and precision as stored).
  void LoadFrom(int kind, bool closed, int precision, std::vector<PathPoint> points);

 private:
  void ComputeInternal();
  void ComputeCurved();
  void CurveSpan(int depth, const PathPoint& s, const PathPoint& c, const PathPoint& e);
  void AddInternal(const PathPoint& p);
  template <typename F>
  void TransformAboutCentre(F f);

  std::vector<PathPoint> m_points;
  std::vector<PathInternalPoint> m_internal;
  int m_kind = 0;
  bool m_closed = true;
  int m_precision = 4;
  float m_length = 0;
};
