// Paths: the worked-out points of straight and smooth paths, positions by length (checked
// against a plain scan), transforms, drawing, the path table and the PATH chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Error.h"
#include "Files/Object/Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Load.h"
#include "tools/archive/ArchiveWriter.h"

namespace {

// Side length 100 gives round numbers: length 300 open and 400 closed. Only the second point has
// speed 50, so a test can see speed being interpolated along the first two sides and can tell
// which corner ended up where after a transform.
CPath Square(bool closed, int kind = 0) {
  CPath p;
  p.SetClosed(closed);
  p.SetKind(kind);
  p.AddPoint(0, 0, 100);
  p.AddPoint(100, 0, 50);
  p.AddPoint(100, 100, 100);
  p.AddPoint(0, 100, 100);
  return p;
}

struct Pos {
  float x, y, speed;
};
Pos At(const CPath& p, float f) {
  Pos r{};
  p.GetPosition(f, &r.x, &r.y, &r.speed);
  return r;
}

// Drops the running length that each worked-out point also carries, leaving what ExpectPoints
// compares.
std::vector<Pos> Internal(const CPath& p) {
  std::vector<Pos> out;
  for (int i = 0; i < p.GetInternalCount(); ++i) out.push_back({p.GetInternal()[i].x, p.GetInternal()[i].y, p.GetInternal()[i].speed});
  return out;
}

void ExpectPoints(const std::vector<Pos>& got, const std::vector<Pos>& want) {
  // A fatal check, because the loop indexes want by got's size. It leaves only this helper; the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i].x, want[i].x) << "point " << i;
    EXPECT_FLOAT_EQ(got[i].y, want[i].y) << "point " << i;
    EXPECT_FLOAT_EQ(got[i].speed, want[i].speed) << "point " << i;
  }
}

// Each expected position is length times fraction, walked along the sides. Open at 0.25: 300 *
// 0.25 = 75, three quarters along the first side, so speed is 100 - 50 * 0.75 = 62.5. Closed at
// 0.5: 200 falls exactly on the third corner. A closed path has 5 worked-out points because the
// first is repeated at the end.
TEST(PathTest, StraightPathsHaveTheirCornersAndLengths) {
  struct Case {
    bool closed;
    int internal;
    float length, fraction;
    Pos at;
  } cases[] = {
      {true, 5, 400, 0.5f, {100, 100, 100}},
      {false, 4, 300, 0.25f, {75, 0, 62.5f}},
      {true, 5, 400, 0.125f, {50, 0, 75}},
      {false, 4, 300, 1.5f, {0, 100, 100}},    // clamped to the end
      {true, 5, 400, -2, {0, 0, 100}},         // clamped to the start
      {true, 5, 400, 1, {0, 0, 100}},          // the closing point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "closed " << c.closed << " at " << c.fraction);
    CPath p = Square(c.closed);
    EXPECT_EQ(p.GetInternalCount(), c.internal);
    EXPECT_FLOAT_EQ(p.GetLength(), c.length);
    Pos r = At(p, c.fraction);
    EXPECT_FLOAT_EQ(r.x, c.at.x);
    EXPECT_FLOAT_EQ(r.y, c.at.y);
    EXPECT_FLOAT_EQ(r.speed, c.at.speed);
    // The single-value getters must give the same answer as GetPosition, clamping included.
    EXPECT_FLOAT_EQ(p.GetX(c.fraction), c.at.x);
    EXPECT_FLOAT_EQ(p.GetY(c.fraction), c.at.y);
    EXPECT_FLOAT_EQ(p.GetSpeed(c.fraction), c.at.speed);
  }
}

TEST(PathTest, EmptyAndSinglePointPathsAnswerWithoutSpans) {
  CPath empty;
  Pos e = At(empty, 0.5f);
  EXPECT_EQ(e.x, 0);
  EXPECT_EQ(e.y, 0);
  EXPECT_EQ(e.speed, 100);
  EXPECT_EQ(empty.GetInternalCount(), 0);
  EXPECT_TRUE(empty.IsClosed());
  EXPECT_EQ(empty.GetPrecision(), 4);
  // Asking for a point that does not exist yields a zero point with speed 1, unlike the speed of
  // 100 that a position on an empty path reports.
  PathPoint none = empty.GetPoint(0);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.speed, 1);

  // With one point the length is 0 and there is nothing to interpolate, so the fractions tried all
  // give the point itself with its own speed.
  CPath one;
  one.AddPoint(7, 9, 30);
  EXPECT_EQ(one.GetLength(), 0);
  for (float f : {0.0f, 0.3f, 1.0f}) {
    Pos r = At(one, f);
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.y, 9);
    EXPECT_EQ(r.speed, 30);
  }
}

TEST(PathTest, SmoothPathsSubdivideAdaptively) {
  auto smooth = [](bool closed, int precision, std::vector<PathPoint> pts) {
    CPath p;
    p.SetKind(1);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (const PathPoint& q : pts) p.AddPoint(q.x, q.y, q.speed);
    return p;
  };
  // Two points open: just the ends.
  ExpectPoints(Internal(smooth(false, 8, {{0, 0, 100}, {50, 0, 100}})), {{0, 0, 100}, {50, 0, 100}});
  // One span from (50,0) to (100,50) pulled toward (100,0): its midpoint at depth 1 ...
  const std::vector<PathPoint> corner = {{0, 0, 100}, {100, 0, 20}, {100, 100, 100}};
  // Smooth spans are quadratic curves between the middles of neighbouring sides, with the corner
  // as control point. The midpoint is (start + 2 * control + end) / 4: x = (50 + 200 + 100) / 4 =
  // 87.5, y = (0 + 0 + 50) / 4 = 12.5. Speed follows the same rule with 60, 20 and 60, giving 40.
  // An open path adds its own first and last points, not the span ends (50,0) and (100,50).
  ExpectPoints(Internal(smooth(false, 1, corner)), {{0, 0, 100}, {87.5f, 12.5f, 40}, {100, 100, 100}});
  // ... and the quarter points at depth 2.
  ExpectPoints(Internal(smooth(false, 2, corner)),
               {{0, 0, 100}, {71.875f, 3.125f, 45}, {87.5f, 12.5f, 40}, {96.875f, 28.125f, 45}, {100, 100, 100}});
  // A control point within 4 pixels of both ends gives only the midpoint, whatever the depth.
  ExpectPoints(Internal(smooth(false, 8, {{0, 0, 100}, {4, 0, 100}, {4, 4, 100}})),
               {{0, 0, 100}, {3.5f, 0.5f, 100}, {4, 4, 100}});
  // Precision 0: the ends when open, nothing when closed.
  ExpectPoints(Internal(smooth(false, 0, corner)), {{0, 0, 100}, {100, 100, 100}});
  // Without subdivision a closed smooth path has no points at all, so its length is 0 although it
  // has three corners. Callers cannot infer a usable path from its point count.
  CPath closed0 = smooth(true, 0, corner);
  EXPECT_EQ(closed0.GetInternalCount(), 0);
  EXPECT_EQ(closed0.GetLength(), 0);
  // Closed: every span, and the first point again at the end.
  CPath closed = smooth(true, 4, corner);
  // Fatal, because the index of the last point below would be -1 on an empty list.
  ASSERT_GT(closed.GetInternalCount(), 3);
  const PathInternalPoint& first = closed.GetInternal()[0];
  const PathInternalPoint& last = closed.GetInternal()[closed.GetInternalCount() - 1];
  EXPECT_EQ(first.x, last.x);
  EXPECT_EQ(first.y, last.y);
  // The deepest point left of the first span's midpoint comes first.
  EXPECT_FLOAT_EQ(first.x, 56.0546875f);
  // Depth 4 halves the span four times, so the first point lies at t = 1/16. There y = 50 / 256 =
  // 0.1953125 and x = (225 * 50 + 30 * 100 + 100) / 256 = 56.0546875.
  EXPECT_FLOAT_EQ(first.y, 0.1953125f);
}

TEST(PathTest, SettingsAreClampedAndEveryChangeRebuilds) {
  CPath p = Square(false);
  p.SetKind(7);
  EXPECT_EQ(p.GetKind(), 0);
  p.SetPrecision(-3);
  EXPECT_EQ(p.GetPrecision(), 0);
  p.SetPrecision(12);
  EXPECT_EQ(p.GetPrecision(), 8);
  p.SetClosed(true);
  EXPECT_FLOAT_EQ(p.GetLength(), 400);
  p.ChangePoint(1, 200, 0, 100);
  // The corners are now (0,0), (200,0), (100,100) and (0,100): sides of 200, the diagonal, 100 and
  // the closing 100. The length is right only if ChangePoint rebuilt the path.
  EXPECT_FLOAT_EQ(p.GetLength(), 200 + std::sqrt(100.0f * 100 + 100 * 100) + 100 + 100);
  p.InsertPoint(4, 0, 200, 100);   // at the end
  EXPECT_EQ(p.GetPoint(4).y, 200);
  p.InsertPoint(9, 1, 1, 1);       // out of range: nothing
  p.ChangePoint(-1, 1, 1, 1);
  // Index 5 equals the point count here, so it is one past the last point and nothing is deleted.
  // InsertPoint differs: there an index equal to the count is valid and appends.
  p.DeletePoint(5);
  EXPECT_EQ(p.GetPointCount(), 5);
  p.DeletePoint(4);
  p.DeletePoint(1);
  EXPECT_FLOAT_EQ(p.GetLength(), std::sqrt(100.0f * 100 + 100 * 100) + 100 + 100);
  p.Clear();
  EXPECT_EQ(p.GetPointCount(), 0);
  EXPECT_EQ(p.GetInternalCount(), 0);
  EXPECT_EQ(p.GetLength(), 0);
  // Clear drops the points but keeps the settings, so precision and closedness are still those set
  // above.
  EXPECT_EQ(p.GetPrecision(), 8);
  EXPECT_TRUE(p.IsClosed());
}

TEST(PathTest, AppendAndAssignCopyPoints) {
  CPath a = Square(false), b;
  b.SetKind(1);
  b.SetClosed(false);
  b.SetPrecision(2);
  b.AddPoint(0, 300, 10);
  a.Append(CPath{});
  EXPECT_EQ(a.GetPointCount(), 4);
  a.Append(b);
  EXPECT_EQ(a.GetPointCount(), 5);
  // Only b's points are taken over, not its settings. The added side from (0,100) to (0,300)
  // brings 300 to 500, which holds only while a stays straight and open.
  EXPECT_FLOAT_EQ(a.GetLength(), 500);
  // The point count must be fixed before copying starts: a loop running to the live count would
  // never end, since each added point raises it.
  a.Append(a);   // onto itself
  EXPECT_EQ(a.GetPointCount(), 10);
  EXPECT_EQ(a.GetPoint(9).y, 300);
  CPath c;
  c.Assign(b);
  EXPECT_EQ(c.GetKind(), 1);
  EXPECT_FALSE(c.IsClosed());
  EXPECT_EQ(c.GetPrecision(), 2);
  EXPECT_EQ(c.GetPointCount(), 1);
  // An open smooth path emits its first and last points separately, so a single point appears
  // twice.
  EXPECT_EQ(c.GetInternalCount(), 2);
}

// The centre of the square is (50,50). Scaling the first corner by (2, 0.5) gives x = 50 - 50 * 2
// = -50 and y = 50 - 50 * 0.5 = 25. Rotating by 90 takes an offset (dx, dy) from the centre to
// (dy, -dx), so (0,0) becomes (0,100): counter-clockwise when y points down. Shift ignores the
// centre, and reverse only changes the order, each speed moving with its point.
TEST(PathTest, TransformsTurnAboutTheCentreAndKeepSpeeds) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*apply)(CPath&);
    std::vector<Pos> corners;
  } cases[] = {
      {"shift", [](CPath& p) { p.Shift(10, -5); }, {{10, -5, 100}, {110, -5, 50}, {110, 95, 100}, {10, 95, 100}}},
      {"flip", [](CPath& p) { p.Flip(); }, {{0, 100, 100}, {100, 100, 50}, {100, 0, 100}, {0, 0, 100}}},
      {"mirror", [](CPath& p) { p.Mirror(); }, {{100, 0, 100}, {0, 0, 50}, {0, 100, 100}, {100, 100, 100}}},
      {"scale", [](CPath& p) { p.Scale(2, 0.5f); }, {{-50, 25, 100}, {150, 25, 50}, {150, 75, 100}, {-50, 75, 100}}},
      {"rotate", [](CPath& p) { p.Rotate(90); }, {{0, 100, 100}, {0, 0, 50}, {100, 0, 100}, {100, 100, 100}}},
      {"reverse", [](CPath& p) { p.Reverse(); }, {{0, 100, 100}, {100, 100, 100}, {100, 0, 50}, {0, 0, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPath p = Square(false);
    c.apply(p);
    for (size_t i = 0; i < c.corners.size(); ++i) {
      PathPoint q = p.GetPoint(static_cast<int>(i));
      // Coordinates get a tolerance because rotation works with inexact floats; speeds must come
      // through unchanged.
      EXPECT_NEAR(q.x, c.corners[i].x, 1e-3) << i;
      EXPECT_NEAR(q.y, c.corners[i].y, 1e-3) << i;
      EXPECT_EQ(q.speed, c.corners[i].speed) << i;
    }
    EXPECT_EQ(p.GetInternal()[0].x, p.GetPoint(0).x);   // rebuilt
  }
  // An odd count, where the middle point has no partner to swap with.
  CPath three;
  three.AddPoint(1, 0, 100);
  three.AddPoint(2, 0, 100);
  three.AddPoint(3, 0, 100);
  three.Reverse();
  EXPECT_EQ(three.GetPoint(0).x, 3);
  EXPECT_EQ(three.GetPoint(2).x, 1);
  // Left unset on purpose: the checks below hold only if GetCentre writes both values for an empty
  // path.
  float cx, cy;
  CPath none;
  none.GetCentre(&cx, &cy);
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 0);
}

// The span rule written as the plain scan over the points.
Pos ScanPosition(const CPath& p, float f) {
  // Needs at least two worked-out points; with fewer, the span index below would be negative. The
  // caller skips such paths.
  const int m = p.GetInternalCount();
  const PathInternalPoint* q = p.GetInternal();
  const float d = p.GetLength() * f;
  // The last span is the default, taken when the distance is not below the length at any inner
  // point. The loop therefore stops at m - 3, whose end is the last inner point.
  int a = m - 2;
  for (int i = 0; i <= m - 3; ++i)
    if (d < q[i + 1].length) {
      a = i;
      break;
    }
  // Only the default last span can have length 0 here. A span chosen by the loop ends beyond the
  // distance and starts at or before it, as the strict comparison passes over earlier empty spans.
  // Without this check the next line would divide by zero.
  if (q[a + 1].length == q[a].length) return {q[a].x, q[a].y, q[a].speed};
  const float t = (d - q[a].length) / (q[a + 1].length - q[a].length);
  return {q[a].x + (q[a + 1].x - q[a].x) * t, q[a].y + (q[a + 1].y - q[a].y) * t,
          q[a].speed + (q[a + 1].speed - q[a].speed) * t};
}

TEST(PathTest, PositionFindsTheSameSpanAsAScan) {
  // The fixed seed repeats the same paths on every run, so a reported round can be run again.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-200, 200);
  for (int round = 0; round < 60; ++round) {
    CPath p;
    p.SetKind(round % 2);
    p.SetClosed(round % 3 == 0);
    const int n = 2 + round % 9;
    for (int i = 0; i < n; ++i) {
      // Some repeated points give spans of length 0.
      if (i > 0 && round % 4 == 1) p.AddPoint(p.GetPoint(i - 1).x, p.GetPoint(i - 1).y, 30);
      else p.AddPoint(std::round(coord(rng)), std::round(coord(rng)), coord(rng));
    }
    const int m = p.GetInternalCount();
    // The scan needs a span, and the fractions below are divided by the length.
    if (m < 2 || p.GetLength() == 0) continue;
    std::vector<float> fractions = {0.001f, 0.5f, 0.999f};
    // These land on the borders between spans, where the choice of span is most delicate; rounding
    // in the division and the later multiplication can push the distance to either side.
    for (int i = 0; i < m; ++i) fractions.push_back(p.GetInternal()[i].length / p.GetLength());   // on the points
    for (int k = 0; k < 50; ++k) fractions.push_back(std::uniform_real_distribution<float>(0, 1)(rng));
    for (float f : fractions) {
      // The first and last points give exactly 0 and 1. The scan has no clamping, so it is
      // compared only strictly inside the path.
      if (f <= 0 || f >= 1) continue;
      Pos got = At(p, f), want = ScanPosition(p, f);
      // Equality is exact, so reordering the float operations in either calculation can fail this
      // test even when the span is right.
      ASSERT_EQ(got.x, want.x) << "round " << round << " fraction " << f;
      ASSERT_EQ(got.y, want.y) << "round " << round << " fraction " << f;
      ASSERT_EQ(got.speed, want.speed) << "round " << round << " fraction " << f;
    }
  }
}

// Records what Draw sends. The count starts at -1 so that a missing Begin cannot be mistaken for
// Begin(0).
struct Strip : PathDrawSink {
  int begun = -1;
  std::vector<std::pair<float, float>> v;
  void Begin(int count) override { begun = count; }
  void Vertex(float x, float y) override { v.emplace_back(x, y); }
};

// The counts follow length / 4 with halves rounded to even, plus one for a closed path: 10 / 4 =
// 2.5 gives 2, 18 / 4 = 4.5 gives 4, and 6 / 4 = 1.5 gives 2, which closing makes 3.
TEST(PathTest, DrawsOneVertexPerFourPixels) {
  struct Case {
    float length;
    bool closed;
    int vertices;
  } cases[] = {{2, false, 0}, {10, false, 2}, {6, true, 3}, {18, false, 4}, {400, false, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.closed ? " closed" : " open"));
    CPath p;
    p.SetClosed(c.closed);
    p.AddPoint(0, 0, 100);
    // A closed path runs there and back, so half the length between the points gives the full
    // length.
    p.AddPoint(c.closed ? c.length / 2 : c.length, 0, 100);
    Strip s;
    p.Draw(0, 0, true, s);
    EXPECT_EQ(s.v.size(), static_cast<size_t>(c.vertices));
    // With no vertices expected, the test leaves open whether Begin is called.
    if (c.vertices) {
      EXPECT_EQ(s.begun, c.vertices);
    }
  }
  // Relative drawing starts the path at (x, y); the last vertex stops one step short.
  CPath p;
  p.SetClosed(false);
  p.AddPoint(100, 100, 100);
  p.AddPoint(110, 100, 100);
  Strip rel, abs;
  p.Draw(5, 7, false, rel);
  p.Draw(5, 7, true, abs);
  ASSERT_EQ(rel.v.size(), 2u);
  EXPECT_EQ(rel.v[0], std::make_pair(5.0f, 7.0f));
  EXPECT_EQ(rel.v[1], std::make_pair(10.0f, 7.0f));
  ASSERT_EQ(abs.v.size(), 2u);
  // With true, (5,7) is added to the path's own coordinates: 100 + 5 and 100 + 7. The relative
  // form first takes off the path's start.
  EXPECT_EQ(abs.v[0], std::make_pair(105.0f, 107.0f));
}

// ---- the path table and the PATH chunk ------------------------------------------------------

class PathTableTest : public testing::Test {
 protected:
  void SetUp() override { Path_Init(); }
  // The table, the archive image, the hooks and the error state are global, so each is reset here
  // to keep one test from affecting the next.
  void TearDown() override {
    Path_FreeAll();
    Archive_SetImage({}, "");
    Error_SetHooks(saved_);
    g_Error = ErrorState{};
  }
  // Writes the chunk into an archive image and runs the loader over it; change may alter the
  // finished image (the chunk body's offset is given).
  bool Load(const std::vector<kvarchive::PathDesc>& paths,
            void (*change)(std::vector<uint8_t>&, uint32_t) = nullptr) {
    kvarchive::ArchiveWriter w;
    int id = kvarchive::AddPath(w, paths);
    w.AddStringsChunk();
    std::vector<uint8_t> image = w.Finish();
    if (change) change(image, w.BodyOffset(id));
    Archive_SetImage(std::move(image), "");
    // Taken from the archive, since the local image was moved from in the line above.
    const uint8_t* a = g_Archive.image.data();
    const uint32_t at = w.BodyOffset(id);
    uint32_t size = 0;
    // The chunk's size stands in the four bytes just before its body; memcpy reads it without
    // needing alignment.
    std::memcpy(&size, a + at - 4, 4);
    return Path_Load(a + at, size, a);
  }
  void RecordErrors() {
    ErrorHooks h;
    // The hook records the message and returns, so the failing call runs on and its return value
    // can be checked as well.
    h.throwAsScriptException = [](const char* message, const char*) { s_raised.push_back(message); };
    Error_SetHooks(h);
    s_raised.clear();
  }
  // Static because the hook lambda captures nothing and cannot reach the fixture. It outlives each
  // test, hence the clear in RecordErrors.
  static std::vector<std::string> s_raised;
  // Read when the fixture is constructed, before a test can replace the hooks; TearDown puts them
  // back.
  ErrorHooks saved_ = Error_GetHooks();
};
std::vector<std::string> PathTableTest::s_raised;

TEST_F(PathTableTest, AddsDeletesAndFindsByName) {
  EXPECT_EQ(Path_Add(), 0);
  EXPECT_EQ(Path_Add(), 1);
  EXPECT_EQ(Path_Add(), 2);
  EXPECT_STREQ(Path_GetName(1), "__newpath1");
  EXPECT_EQ(Path_FindByName("__newpath2"), 2);
  EXPECT_TRUE(Path_Delete(1));
  EXPECT_FALSE(Path_Delete(1));
  EXPECT_FALSE(Path_Exists(1));
  EXPECT_EQ(Path_Get(1), nullptr);
  EXPECT_STREQ(Path_GetName(1), "<undefined>");
  EXPECT_EQ(Path_FindByName("__newpath1"), -1);
  // New indexes come from the number of slots, not of existing paths: one slot of three is empty
  // here, yet the next index is 3.
  EXPECT_EQ(Path_Add(), 3);   // deleted indexes are not reused
  EXPECT_EQ(Path_CountExisting(), 3);
  EXPECT_EQ(Path_Get(-1), nullptr);
  EXPECT_EQ(Path_Get(4), nullptr);
  Path_Get(0)->AddPoint(3, 4, 100);
  const int copy = Path_Duplicate(0);
  EXPECT_EQ(copy, 4);
  EXPECT_STREQ(Path_GetName(4), "__newpath4");
  EXPECT_EQ(Path_Get(4)->GetPoint(0).y, 4);
  EXPECT_EQ(Path_Duplicate(1), -1);
}

TEST_F(PathTableTest, AssignCopiesIntoAnyExistingSlotButNotOntoItself) {
  RecordErrors();
  Path_Add();
  Path_Add();
  Path_Get(0)->AddPoint(1, 2, 3);
  Path_Get(0)->SetKind(1);
  ASSERT_TRUE(Path_Delete(1));
  EXPECT_TRUE(Path_Assign(1, 0));   // the empty slot gets a path first
  ASSERT_TRUE(Path_Exists(1));
  EXPECT_EQ(Path_Get(1)->GetKind(), 1);
  EXPECT_EQ(Path_Get(1)->GetPoint(0).x, 1);
  EXPECT_STREQ(Path_GetName(1), "");
  // Slot 1 was emptied but is still inside the table, so it could be filled; slot 2 was never
  // made. A bad target or source only returns false, and assigning a path to itself is the case
  // that also raises an error.
  EXPECT_FALSE(Path_Assign(2, 0));
  EXPECT_FALSE(Path_Assign(0, 7));
  EXPECT_TRUE(s_raised.empty());
  EXPECT_FALSE(Path_Assign(0, 0));
  ASSERT_EQ(s_raised.size(), 1u);
  EXPECT_NE(s_raised[0].find("ERROR: Can not assign a path to itself!"), std::string::npos);
}

TEST_F(PathTableTest, LoadsThePathChunk) {
  kvarchive::PathDesc square;
  square.name = "pth_square";
  for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {100, 100}, {0, 100}}) square.points.push_back({float(x), float(y), 100});
  kvarchive::PathDesc smooth = square;
  smooth.name = "pth_round";
  smooth.kind = 1;
  smooth.closed = false;
  // The loader does not apply the limit of 8 that SetPrecision enforces, so loaded paths can hold
  // larger values.
  smooth.precision = 12;   // kept as stored
  kvarchive::PathDesc none;
  // An absent entry still takes up index 1, which keeps the later paths at their stored indexes.
  // It differs from pth_empty, which exists but has no points.
  none.absent = true;
  kvarchive::PathDesc empty;
  empty.name = "pth_empty";
  ASSERT_TRUE(Load({square, none, smooth, empty}));
  EXPECT_EQ(Path_Count(), 4);
  EXPECT_EQ(Path_CountExisting(), 3);
  EXPECT_EQ(Path_FindByName("pth_round"), 2);
  EXPECT_FLOAT_EQ(Path_Get(0)->GetLength(), 400);
  EXPECT_FALSE(Path_Exists(1));
  EXPECT_EQ(Path_Get(2)->GetKind(), 1);
  EXPECT_EQ(Path_Get(2)->GetPrecision(), 12);
  EXPECT_FALSE(Path_Get(2)->IsClosed());
  EXPECT_GT(Path_Get(2)->GetInternalCount(), 4);
  EXPECT_EQ(Path_Get(3)->GetPointCount(), 0);
  // The instance path step reads the table.
  EXPECT_TRUE(Instance_PathExists(0));
  EXPECT_FALSE(Instance_PathExists(1));
  EXPECT_EQ(Path_Add(), 4);
}

TEST_F(PathTableTest, RefusesCountsAndOffsetsOutsideTheArchive) {
  kvarchive::PathDesc p;
  p.name = "pth_a";
  p.points = {{0, 0, 100}, {10, 0, 100}};
  struct Case {
    const char* name;
    // Written in place of the real count of two. INT32_MAX also probes the size check itself, as
    // the count times a point's size does not fit in 32 bits.
    int32_t count;
    const char* why;
  } cases[] = {{"negative count", -1, "point count of path 0"},
               {"count past the end", 1000000, "point count of path 0"},
               {"count far past the end", INT32_MAX, "point count of path 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.forcePointCount = c.count;
    EXPECT_FALSE(Load({p}));
    const std::string why = Archive_TakeRefusal();
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_NE(why.find("offset"), std::string::npos) << why;
    // A refused chunk leaves no slots behind.
    EXPECT_EQ(Path_Count(), 0);
  }
  p.forcePointCount = INT32_MIN;
  // An entry offset past the image and a slot list longer than the chunk.
  EXPECT_FALSE(Load({p}, [](std::vector<uint8_t>& image, uint32_t body) {
    const uint32_t far = 0x7FFFFF00u;
    // The body opens with the slot count and the entry offsets follow, so body + 4 holds the
    // offset of path 0.
    std::memcpy(image.data() + body + 4, &far, 4);
  }));
  EXPECT_NE(Archive_TakeRefusal().find("entry of path 0"), std::string::npos);
  EXPECT_FALSE(Load({p}, [](std::vector<uint8_t>& image, uint32_t body) {
    // At four bytes per offset this asks for 0x40000000 bytes, which still fits in 32 bits, so the
    // refusal must come from comparing with the chunk's size.
    const uint32_t many = 0x10000000u;
    std::memcpy(image.data() + body, &many, 4);
  }));
  EXPECT_NE(Archive_TakeRefusal().find("slot list"), std::string::npos);
}

}  // namespace
