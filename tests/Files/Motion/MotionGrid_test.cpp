// Motion-planning grids: the table, rectangles, the breadth-first path (edges, ties, corners,
// agreement with a plain search, queue growth), instance blocking, drawing and ds_grid copies.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Support/Support_Data_Structures.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/Files/Run/CommandFixture.h"

namespace {
using Points = std::vector<MotionPathPoint>;

// While one of these lives, each message given to the error context hook is also appended to a log
// that tests can compare. The destructor installs default hooks, not those found on entry, so two
// of these must not be nested.
struct Raised {
  std::string text;
  Raised() {
    ErrorHooks h;
    h.describeContext = [](const char* m) {
      Log() += m;
      return std::string(m);
    };
    Error_SetHooks(h);
    g_Error = ErrorState{};
    g_Error.dialogsOff = true;
    Log().clear();
  }
  ~Raised() { Error_SetHooks(ErrorHooks{}); }
  static std::string& Log() {
    static std::string s;
    return s;
  }
};

class MotionGrid : public ::testing::Test {
 protected:
  // Empties the grid table after each test; the creation test counts on an empty table and on
  // index 0 for its first grid.
  void TearDown() override { MPGrid_FreeAll(); }
  // A grid from rows of text: '#' blocked, anything else free; cells 10 x 10 at (0, 0).
  static int32_t FromText(const std::vector<std::string>& rows) {
    const int32_t g = MPGrid_Create(0, 0, static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), 10, 10);
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c)
        if (rows[r][c] == '#') MPGrid_AddCell(g, static_cast<int32_t>(c), static_cast<int32_t>(r));
    return g;
  }
  // The cells a path runs through (its inner points are cell centres).
  static std::vector<std::pair<int, int>> Cells(const Points& p) {
    std::vector<std::pair<int, int>> out;
    // Drops the first and last points, which are the exact start and goal. Dividing by 10 turns a
    // centre back into its cell, 15 / 10 = 1, and holds just for FromText's cells. Writing i + 1 <
    // size rather than i < size - 1 keeps an empty path from wrapping the unsigned size.
    for (size_t i = 1; i + 1 < p.size(); ++i) out.emplace_back(int(p[i].x) / 10, int(p[i].y) / 10);
    return out;
  }
};

TEST_F(MotionGrid, CreationRefusesBadSizesAndReusesFreedSlots) {
  Raised raised;
  struct Bad { int32_t h, v, w, ht; };
  // Zero and negative values are refused for counts and cell sizes alike. In the last case each
  // value is positive, but 65536 x 65536 is 2^32 cells, which a 32-bit product would wrap to 0.
  for (Bad b : {Bad{10, 10, 0, 16}, Bad{0, 10, 16, 16}, Bad{10, -1, 16, 16}, Bad{10, 10, 16, -3}, Bad{65536, 65536, 1, 1}}) {
    Raised::Log().clear();
    EXPECT_EQ(MPGrid_Create(0, 0, b.h, b.v, b.w, b.ht), -1) << b.h << "x" << b.v;
    EXPECT_EQ(Raised::Log(), "mp_grid_create: invalid grid size");
  }
  int32_t last = 7, slots = 7;
  EXPECT_EQ(MPGrid_FindSingle(&last, &slots), 0);
  EXPECT_EQ(last, -1);
  const int32_t a = MPGrid_Create(0, 0, 4, 4, 8, 8), b = MPGrid_Create(0, 0, 2, 2, 8, 8);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  MPGrid_Destroy(a);
  EXPECT_EQ(MPGrid_GetCell(a, 0, 0), -1);   // gone: answers like a blocked cell
  // The freed slot 0 is taken before a new slot 2. After that last is 1 although slot 0 was filled
  // later: it is the highest live index, not the newest grid.
  EXPECT_EQ(MPGrid_Create(0, 0, 3, 3, 8, 8), 0);
  EXPECT_EQ(MPGrid_FindSingle(&last, &slots), 2);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(slots, 2);
  MPGrid_Destroy(99);   // ignored
}

TEST_F(MotionGrid, CellsAndRectanglesStayInsideTheGridWithCornersInAnyOrder) {
  const int32_t g = MPGrid_Create(5, 5, 6, 4, 10, 10);
  for (auto [c, r] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {6, 0}, {0, 4}}) {
    MPGrid_AddCell(g, c, r);   // outside: nothing
    EXPECT_EQ(MPGrid_GetCell(g, c, r), -1);
  }
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(MPGrid_GetCell(g, c, r), 0);
  auto blocked = [&] {
    std::string s;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 6; ++c) s += MPGrid_GetCell(g, c, r) == -1 ? '#' : '.';
    return s;
  };
  // x 24..44 covers columns 1..3 (19/10 .. 39/10), y -100..16 rows 0..1 (clamped).
  MPGrid_AddRectangle(g, 24, -100, 44, 16);
  const std::string forward = blocked();
  EXPECT_EQ(forward, ".###...###..............");
  // Without this clear the swapped rectangle could do nothing and the comparison would still hold.
  MPGrid_ClearAll(g);
  MPGrid_AddRectangle(g, 44, 16, 24, -100);
  EXPECT_EQ(blocked(), forward);
  MPGrid_AddRectangle(g, 1000, 1000, -1000, -1000);
  MPGrid_ClearRectangle(g, 15, 15, 15, 15);   // one cell
  EXPECT_EQ(blocked(), "#######.################");   // (10 - 5) / 10 = column 1, row 1
  MPGrid_ClearCell(g, 5, 3);
  EXPECT_EQ(MPGrid_GetCell(g, 5, 3), 0);
}

TEST_F(MotionGrid, PathEndsAndEdges) {
  const int32_t g = FromText({"....", "....", "...."});   // 40 x 30
  // One placeholder point shows that a failed search leaves the caller's list alone. The case that
  // succeeds must come last, because it replaces the list the failing ones check.
  Points p{{1, 2, 3}};
  struct Case { int xs, ys, xg, yg; bool found; };
  // The right and bottom edges are outside: x 39 falls in column 3, x 40 in none. A start at -1
  // needs its own test, since -1 / 10 is 0 in integer division and would pass for column 0.
  for (Case c : {Case{40, 5, 5, 5, false}, Case{5, 5, 40, 5, false}, Case{-1, 5, 5, 5, false},
                 Case{5, 30, 5, 5, false}, Case{39, 29, 0, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.xs) + "," + std::to_string(c.ys));
    const bool found = MPGrid_Path(g, c.xs, c.ys, c.xg, c.yg, false, &p);
    EXPECT_EQ(found, c.found);
    if (!c.found) {
      EXPECT_EQ(p.size(), 1u);   // untouched
    }
  }
  ASSERT_TRUE(MPGrid_Path(g, 2, 3, 7, 8, true, &p));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].x, 2);
  EXPECT_EQ(p[0].y, 3);
  EXPECT_EQ(p[1].x, 7);
  EXPECT_EQ(p[1].y, 8);
  EXPECT_EQ(p[1].speed, 100);
  // Blocked ends and a goal walled off.
  const int32_t w = FromText({"..#.", "..#.", "..#."});
  EXPECT_FALSE(MPGrid_Path(w, 5, 5, 25, 5, true, &p));
  EXPECT_FALSE(MPGrid_Path(w, 5, 5, 35, 5, true, &p));
  EXPECT_FALSE(MPGrid_Path(99, 5, 5, 5, 5, true, &p));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(MPGrid_GetCell(w, c, r), c == 2 ? -1 : 0);   // distances reset
}

TEST_F(MotionGrid, PathRunsStartCentresGoalAndPrefersLeftRightUpDownFromTheGoal) {
  // Two equal routes around a block: walking back from the goal, left comes before up.
  const int32_t g = FromText({"...", ".#.", "..."});
  Points p;
  // Both ways round the block take 4 steps, so the order in which neighbours are tried decides the
  // route. Another order would change paths without making them longer or shorter.
  ASSERT_TRUE(MPGrid_Path(g, 3, 4, 26, 27, false, &p));
  ASSERT_EQ(p.size(), 6u);   // start, four centres (goal cell included), goal
  EXPECT_EQ(p.front().x, 3);
  EXPECT_EQ(p.front().y, 4);
  EXPECT_EQ(p.back().x, 26);
  EXPECT_EQ(p.back().y, 27);
  // From the goal (2,2): left to (1,2), left to (0,2), up to (0,1), up to start (0,0).
  const std::vector<std::pair<int, int>> want{{0, 1}, {0, 2}, {1, 2}, {2, 2}};
  EXPECT_EQ(Cells(p), want);
  EXPECT_EQ(p[1].x, 5);   // centre of column 0
  EXPECT_EQ(p[1].y, 15);
}

TEST_F(MotionGrid, DiagonalsNeverCutABlockedCorner) {
  const int32_t g = FromText({"..", "#."});
  Points p;
  // (0,0) -> (1,1): the step past the blocked (0,1) goes round through (1,0).
  ASSERT_TRUE(MPGrid_Path(g, 5, 5, 15, 15, true, &p));
  const std::vector<std::pair<int, int>> round{{1, 0}, {1, 1}};
  EXPECT_EQ(Cells(p), round);
  const int32_t open = FromText({"..", ".."});
  ASSERT_TRUE(MPGrid_Path(open, 5, 5, 15, 15, true, &p));
  const std::vector<std::pair<int, int>> straight{{1, 1}};
  EXPECT_EQ(Cells(p), straight);
  ASSERT_TRUE(MPGrid_Path(open, 5, 5, 15, 15, false, &p));
  EXPECT_EQ(Cells(p).size(), 2u);
}

// Random grids against a plain breadth-first search: the same reachability and, without
// diagonals, the same length; every path step joins neighbours over free cells without
// cutting corners.
TEST_F(MotionGrid, RandomGridsAgreeWithAPlainSearchAndGiveSoundSteps) {
  std::mt19937 rng(27);
  for (int round = 0; round < 40; ++round) {
    const int W = 5 + int(rng() % 30), H = 5 + int(rng() % 30);
    const int32_t g = MPGrid_Create(0, 0, W, H, 10, 10);
    // Cells are stored column by column, at c * H + r, and the queue below holds that same number.
    // With H = 10, column 3 of row 4 is 34, and 34 / 10 and 34 % 10 give both back.
    std::vector<char> blocked(size_t(W) * H);
    for (int c = 0; c < W; ++c)
      for (int r = 0; r < H; ++r)
        if (rng() % 100 < 30) {
          blocked[size_t(c) * H + r] = 1;
          MPGrid_AddCell(g, c, r);
        }
    const int sc = int(rng() % W), sr = int(rng() % H), gc = int(rng() % W), gr = int(rng() % H);
    // -1 marks a cell not reached yet, which also keeps cells from being queued twice. A blocked
    // start is not queued, so the search ends at once and nothing counts as reachable.
    std::vector<int> dist(blocked.size(), -1);
    std::deque<int> q;
    if (!blocked[size_t(sc) * H + sr]) {
      dist[size_t(sc) * H + sr] = 0;
      q.push_back(sc * H + sr);
    }
    while (!q.empty()) {
      const int at = q.front();
      q.pop_front();
      const int c = at / H, r = at % H;
      for (auto [dc, dr] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        const int nc = c + dc, nr = r + dr;
        // The bounds tests must stay ahead of the lookups: row -1 of column 2 would otherwise read
        // the last row of column 1.
        if (nc < 0 || nr < 0 || nc >= W || nr >= H || blocked[size_t(nc) * H + nr] || dist[size_t(nc) * H + nr] >= 0) continue;
        dist[size_t(nc) * H + nr] = dist[size_t(at)] + 1;
        q.push_back(nc * H + nr);
      }
    }
    const bool reachable = !blocked[size_t(gc) * H + gr] && dist[size_t(gc) * H + gr] >= 0;
    // Diagonals must not change what is reachable: a diagonal step needs both side cells free, so
    // two straight steps can replace it. One expected answer therefore serves both modes.
    for (bool diagonals : {false, true}) {
      SCOPED_TRACE(std::to_string(round) + (diagonals ? " diagonal" : ""));
      Points p;
      const bool found = MPGrid_Path(g, sc * 10 + 1, sr * 10 + 2, gc * 10 + 3, gr * 10 + 4, diagonals, &p);
      ASSERT_EQ(found, reachable);
      if (!found) continue;
      const bool same = sc == gc && sr == gr;
      // A path of n steps has n centres, the goal cell's included, plus the exact start and goal.
      // Diagonals may shorten it, so the length isn't compared then.
      if (!diagonals) {
        EXPECT_EQ(p.size(), same ? 2u : size_t(dist[size_t(gc) * H + gr]) + 2);
      }
      // Cells leaves out the start cell, so it is put back to have the first step checked too. If
      // start and goal share a cell, the loop doesn't run.
      std::vector<std::pair<int, int>> cells{{sc, sr}};
      for (auto cell : Cells(p)) cells.push_back(cell);
      for (size_t i = 1; i < cells.size(); ++i) {
        const int dc = cells[i].first - cells[i - 1].first, dr = cells[i].second - cells[i - 1].second;
        ASSERT_TRUE(std::abs(dc) <= 1 && std::abs(dr) <= 1 && (dc || dr));
        ASSERT_FALSE(blocked[size_t(cells[i].first) * H + cells[i].second]);
        // A step from (c, r) by (dc, dr) passes between (c + dc, r) and (c, r + dr); both must be
        // free.
        if (dc && dr) {
          ASSERT_TRUE(diagonals);
          ASSERT_FALSE(blocked[size_t(cells[i - 1].first + dc) * H + cells[i - 1].second]);
          ASSERT_FALSE(blocked[size_t(cells[i - 1].first) * H + cells[i - 1].second + dr]);
        }
      }
      EXPECT_EQ(cells.back(), std::make_pair(gc, gr));
    }
    for (int c = 0; c < W; ++c)
      for (int r = 0; r < H; ++r) ASSERT_EQ(MPGrid_GetCell(g, c, r), blocked[size_t(c) * H + r] ? -1 : 0);
    MPGrid_Destroy(g);
  }
}

TEST_F(MotionGrid, AWideSearchGrowsItsQueueWithoutLosingCells) {
  // With diagonals the frontier from the centre is a square ring: past 4096 cells at 1100 x 1100.
  const int32_t g = MPGrid_Create(0, 0, 1100, 1100, 1, 1);
  Points p;
  // The goal is 550 columns and 549 rows away; diagonal steps cover both at once, so the larger
  // number is the step count. A ring d steps out has 8 * d cells and passes 4096 beyond d = 512,
  // before the goal.
  ASSERT_TRUE(MPGrid_Path(g, 550, 550, 0, 1099, true, &p));
  EXPECT_EQ(p.size(), 552u);   // start, 550 centres (one cell a step), goal
  ASSERT_TRUE(MPGrid_Path(g, 550, 550, 1099, 0, true, &p));
  EXPECT_EQ(p.size(), 552u);
  ASSERT_TRUE(MPGrid_Path(g, 550, 550, 0, 550, false, &p));
  EXPECT_EQ(p.size(), 552u);
}

TEST_F(MotionGrid, ToDsGridChecksBothIndicesAndTheSize) {
  Raised raised;
  const int32_t g = FromText({"#..", "..#"});
  // The second grid has the same 6 cells with width and height swapped, so comparing cell counts
  // wouldn't be enough to refuse it.
  const int32_t same = DsGrid_Create(3, 2), other = DsGrid_Create(2, 3);
  RValue old;
  RValue_InitUnset(&old);
  RValue_SetReal(&old, 55);
  g_DsGrids.Get(other)->StoreCell(0, 0, &old);
  MPGrid_ToDsGrid(g, other);
  EXPECT_EQ(Raised::Log(), "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
  EXPECT_EQ(g_DsGrids.Get(other)->Cell(0, 0)->val, 55);
  for (auto [a, b] : {std::pair{g, 99}, std::pair{5, same}}) {
    Raised::Log().clear();
    MPGrid_ToDsGrid(a, b);
    EXPECT_EQ(Raised::Log(), "Invalid source or destination grid");
  }
  MPGrid_ToDsGrid(g, same);
  CDS_Grid* d = g_DsGrids.Get(same);
  const double want[2][3] = {{-1, 0, 0}, {0, 0, -1}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(d->Cell(c, r)->kind, VALUE_REAL);
      EXPECT_EQ(d->Cell(c, r)->val, want[r][c]) << c << "," << r;
    }
  DS_FreeAll();
}

class MotionGridInstances : public shelltest::CommandTest {
 protected:
  void TearDown() override {
    MPGrid_FreeAll();
    CommandTest::TearDown();
  }
};

TEST_F(MotionGridInstances, InstancesBlockTheCellsUnderTheirBoxesInsetAHair) {
  // 16 x 16 walls at (20, 0) and (48, 32) over 16-pixel cells: columns 1..2 of row 0, and
  // column 3 of row 2.
  Start({RoomInstanceDef{200, 200, 0}, RoomInstanceDef{20, 0, 1}, RoomInstanceDef{48, 32, 1}});
  const int32_t g = MPGrid_Create(0, 0, 5, 4, 16, 16);
  for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom)
    if (i->objectIndex == 1) MPGrid_AddInstance(g, i, false);
  // The wall in row 0 also ends exactly on an edge, y 16: without the inset row 1 would be marked
  // under it.
  std::string s;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) s += MPGrid_GetCell(g, c, r) == -1 ? '#' : '.';
  // The wall at x 48 ends exactly on column 4's edge (64): the inset keeps column 4 free.
  EXPECT_EQ(s, ".##.." "....." "...#." ".....");
}

// Starts each test inside an open frame on a black 32 x 32 target, at full alpha so that colours
// read back aren't blended with the background.
class MotionGridDraw : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(32, 32);
    ASSERT_TRUE(GR_StartFrame());
    GR_Draw_Clear(0xFF000000u);
    GR_Draw_SetAlpha(1.0f);
  }
  void TearDown() override {
    MPGrid_FreeAll();
    GraphicsTest::TearDown();
  }
};

TEST_F(MotionGridDraw, BlockedCellsAreRedAndFreeOnesGreen) {
  const int32_t g = MPGrid_Create(4, 4, 3, 2, 8, 8);
  MPGrid_AddCell(g, 1, 0);
  MPGrid_AddCell(g, 2, 1);
  MPGrid_Draw(g);
  VertexBuilder_Flush();
  // Masks off alpha. Red is the low byte of a pixel here, so 0x0000FF is the red of a blocked cell
  // and 0x008000 a half-bright green.
  auto at = [](int x, int y) { return PixelAt(GR_D3D_GetBackBufferTexture(), x, y) & 0xFFFFFFu; };
  EXPECT_EQ(at(8, 8), 0x008000u);    // cell (0, 0)
  EXPECT_EQ(at(16, 8), 0x0000FFu);   // cell (1, 0)
  EXPECT_EQ(at(24, 8), 0x008000u);   // cell (2, 0)
  EXPECT_EQ(at(24, 16), 0x0000FFu);  // cell (2, 1)
  EXPECT_EQ(at(8, 16), 0x008000u);   // cell (0, 1)
  EXPECT_EQ(at(2, 2), 0u);           // outside the grid
}
}  // namespace
