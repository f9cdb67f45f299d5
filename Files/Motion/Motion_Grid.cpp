// Motion-planning grids: the grid table, cell and rectangle edits, instance blocking, the
// breadth-first path search over a shared ring queue, drawing and the copy into a ds_grid.
#include "Files/Motion/Motion_Grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Object/Instance.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {
// Keeps a table of grids whose slot numbers serve as handles: the MPGrid functions look a grid up
// by index and pass the work to its CGrid, and an index that finds no grid is mostly a quiet
// no-op. A cell holds 0 for free and -1 for blocked between calls. During a path search the same
// cells also hold positive step counts, which FindPath wipes before it returns. The searches share
// one queue and write into the grid itself, so two of them must not overlap.
std::vector<CGrid*> s_grids;

// The search queue: cell indices in a ring whose capacity is a power of two, kept between
// searches so a game that plans every frame does not allocate.
struct RingQueue {
  // The size starts at 4096 and only doubles, because the wrap-around by masking with size - 1
  // works only for powers of two.
  std::vector<int32_t> items;
  size_t head = 0, tail = 0;   // head: oldest; tail: next free
  // Must run before the first Push: with no items the mask would be all ones and the write would
  // land outside the vector.
  void Reset() {
    if (items.empty()) items.resize(4096);
    head = tail = 0;
  }
  bool Empty() const { return head == tail; }
  // Copies oldest first, so the order of the search survives the move; a full ring of 4096 holds
  // 4095 cells and leaves head at 0 and tail at 4095 of 8192.
  void Grow() {
    // The contents move to the start of the doubled ring.
    std::vector<int32_t> bigger(items.size() * 2);
    size_t n = 0;
    for (size_t i = head; i != tail; i = (i + 1) & (items.size() - 1)) bigger[n++] = items[i];
    items.swap(bigger);
    head = 0;
    tail = n;
  }
  void Push(int32_t cell) {
    // One slot stays unused, since a completely full ring would have head == tail and look empty.
    if (((tail + 1) & (items.size() - 1)) == head) Grow();
    items[tail] = cell;
    tail = (tail + 1) & (items.size() - 1);
  }
  // Call only when Empty is false; otherwise head would run past tail and stale cells would be
  // read as queued ones.
  int32_t Pop() {
    const int32_t cell = items[head];
    head = (head + 1) & (items.size() - 1);
    return cell;
  }
};
RingQueue s_queue;

// With cells of 32, an offset of 70 gives 2, -40 gives -1 and -5 gives 0. The 64-bit operand keeps
// a far-off coordinate minus the origin from overflowing.
int32_t FloorDiv(int64_t a, int64_t b) { return static_cast<int32_t>(a / b); }   // toward zero, as stored
}  // namespace

// The product h * v is taken in 32 bits, so the caller must have checked it as MPGrid_Create does.
// The trailing parentheses zero the array, which makes each cell start free.
CGrid::CGrid(int32_t l, int32_t t, int32_t h, int32_t v, int32_t w, int32_t ht)
    : left(l), top(t), cellWidth(w), cellHeight(ht), columns(h), rows(v), cellCount(h * v) {
  cells = new int32_t[static_cast<size_t>(cellCount)]();
}

CGrid::~CGrid() { delete[] cells; }

void CGrid::ClearAll() { std::memset(cells, 0, sizeof(int32_t) * static_cast<size_t>(cellCount)); }

// Both corners are inclusive: with left 0 and cells of 32, x from 10 to 64 covers columns 0 to 2.
// A rectangle past the far edge ends up with its first column above its last, so the loops write
// nothing.
void CGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
  const int32_t c0 = std::max(0, FloorDiv(int64_t(std::min(x1, x2)) - left, cellWidth));
  const int32_t c1 = std::min(columns - 1, FloorDiv(int64_t(std::max(x1, x2)) - left, cellWidth));
  const int32_t r0 = std::max(0, FloorDiv(int64_t(std::min(y1, y2)) - top, cellHeight));
  const int32_t r1 = std::min(rows - 1, FloorDiv(int64_t(std::max(y1, y2)) - top, cellHeight));
  for (int32_t c = c0; c <= c1; ++c)
    for (int32_t r = r0; r <= r1; ++r) Cell(c, r) = value;
}

// Blocks the cells under the instance's bounding box, either all of them or, for precise or
// rotated shapes, those a collision test confirms. It never frees a cell.
void CGrid::AddInstance(CInstance* inst, bool precise) {
  if (!inst) return;
  // The stored box is stale while this flag is set, so it has to be refreshed before its edges are
  // read.
  if (inst->flags & kInstBBoxDirty) inst->ComputeBoundingBox(true);
  const BBox& b = inst->bbox;
  // A hair inside the box, so an instance flush with a cell edge does not block the next cell.
  const double e = g_IntegerBBoxes ? 0.0 : 0.0001;
  // Converting an out-of-range double to an integer is undefined in C++, so such values are pinned
  // to the limits first. NaN fails the comparison too and becomes INT32_MIN, which leaves the
  // column or row range empty.
  auto index = [](double v) {
    if (!(v > INT32_MIN && v < INT32_MAX)) return v > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<int32_t>(std::trunc(v));
  };
  // With left 0 and cells of 32, a box from 32 to 64 gives column 1 at both ends, as 63.9999 / 32
  // truncates to 1; without the small inset the right edge would give 2.
  const int32_t c0 = std::max(0, index((b.left + e - left) / cellWidth));
  const int32_t c1 = std::min(index((b.right - e - left) / cellWidth), columns - 1);
  const int32_t r0 = std::max(0, index((b.top + e - top) / cellHeight));
  const int32_t r1 = std::min(index((b.bottom - e - top) / cellHeight), rows - 1);
  // The bounding box of a rotated shape also covers corners the shape does not reach, so its cells
  // are tested one by one even when precise is false. This applies only when the instance uses its
  // sprite's shape and not a separate mask.
  bool rotated = false;
  SpriteShape shape;
  if (inst->maskIndex < 0 && Instance_GetSpriteShape(inst->spriteIndex, &shape))
    rotated = shape.kind == kSpriteRotatedBoxCollision;
  for (int32_t c = c0; c <= c1; ++c)
    for (int32_t r = r0; r <= r1; ++r) {
      int32_t& cell = Cell(c, r);
      if (!precise && !rotated) {
        cell = -1;
        continue;
      }
      // Already blocked, so the costlier collision test could change nothing.
      if (cell == -1) continue;
      const float x1 = static_cast<float>(int64_t(left) + int64_t(c) * cellWidth);
      const float y1 = static_cast<float>(int64_t(top) + int64_t(r) * cellHeight);
      // The far edges are the cell's last pixel: a cell of 32 at 0 tests 0 to 31 and leaves 32 to
      // its neighbour.
      if (inst->CollisionRectangle(x1, y1, x1 + cellWidth - 1, y1 + cellHeight - 1, true)) cell = -1;
    }
}

// Floods outward from the start, numbering cells by steps, then walks the numbers back down from
// the goal. A diagonal counts as one step like a straight one, so the path has the fewest steps,
// not the least length.
bool CGrid::FindPath(int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonals, std::vector<MotionPathPoint>* out) {
  const int64_t right = int64_t(left) + int64_t(cellWidth) * columns;
  const int64_t bottom = int64_t(top) + int64_t(cellHeight) * rows;
  auto inside = [&](int64_t x, int64_t y) { return x >= left && x < right && y >= top && y < bottom; };
  if (!inside(xs, ys) || !inside(xg, yg)) return false;
  const int32_t sc = FloorDiv(int64_t(xs) - left, cellWidth), sr = FloorDiv(int64_t(ys) - top, cellHeight);
  const int32_t gc = FloorDiv(int64_t(xg) - left, cellWidth), gr = FloorDiv(int64_t(yg) - top, cellHeight);
  // These early returns come before any cell is written, so they need no cleanup.
  if (Cell(sc, sr) == -1 || Cell(gc, gr) == -1) return false;

  s_queue.Reset();
  const int32_t V = rows;
  // Cells lie column after column, so a neighbour to the side is V away and one above or below is
  // 1 away. With 10 rows, (3, 4) is 34, its left neighbour 24 and the one below 35.
  const int32_t start = sc * V + sr, goal = gc * V + gr;
  int32_t* cell = cells;
  // The count starts at 1 because 0 means free; the start would otherwise be visited again.
  cell[start] = 1;
  s_queue.Push(start);
  bool found = false;
  while (!s_queue.Empty()) {
    const int32_t at = s_queue.Pop();
    // Cells leave the queue in order of distance, so the goal's number is final here. Whatever is
    // still queued is dropped by the next Reset.
    if (at == goal) {
      found = true;
      break;
    }
    const int32_t c = at / V, r = at - c * V, next = cell[at] + 1;
    // Free (0) before this cell's expansion: the diagonals test these.
    const bool l = c > 0 && cell[at - V] == 0, rt = c + 1 < columns && cell[at + V] == 0;
    // The row limits matter as much as the column ones: index - 1 from row 0 would be the last row
    // of the previous column.
    const bool u = r > 0 && cell[at - 1] == 0, d = r + 1 < V && cell[at + 1] == 0;
    // A cell is numbered when it is queued, not when it is popped, so it enters the queue at most
    // once and keeps its smallest count.
    auto visit = [&](int32_t n) {
      if (cell[n] != 0) return;
      cell[n] = next;
      s_queue.Push(n);
    };
    if (l) visit(at - V);
    if (rt) visit(at + V);
    if (u) visit(at - 1);
    if (d) visit(at + 1);
    if (diagonals) {
      // Both side flags being true already proves that the diagonal cell lies inside the grid, so
      // no further range check is needed.
      if (l && d) visit(at - V + 1);
      if (l && u) visit(at - V - 1);
      if (rt && d) visit(at + V + 1);
      if (rt && u) visit(at + V - 1);
    }
  }
  if (found) {
    // The output is touched only once a path is known, so a failed search leaves the caller's
    // points as they were.
    out->clear();
    out->push_back(MotionPathPoint{float(xg), float(yg), 100});
    int32_t c = gc, r = gr;
    // Adds the centre of each cell except the start's. When both points share a cell the loop is
    // skipped and the path is just the two points.
    while (c != sc || r != sr) {
      out->push_back(MotionPathPoint{float(int64_t(left) + int64_t(c) * cellWidth + cellWidth / 2),
                                     float(int64_t(top) + int64_t(r) * cellHeight + cellHeight / 2), 100});
      // The parent of a cell numbered 4 is a neighbour numbered 3, and so on down to the start at
      // 1.
      const int32_t want = Cell(c, r) - 1;
      auto at = [&](int32_t dc, int32_t dr) { return Inside(c + dc, r + dr) && Cell(c + dc, r + dr) == want; };
      // A diagonal back-step needs both cells beside the corner open, as the search did.
      auto corner = [&](int32_t dc, int32_t dr) {
        // The test of the diagonal cell comes first and covers the range check, so the two side
        // cells can then be read directly.
        return diagonals && at(dc, dr) && Cell(c + dc, r) != -1 && Cell(c, r + dr) != -1;
      };
      // Straight neighbours come before diagonal ones, so of several equally short ways back a
      // straight step is preferred.
      static constexpr int32_t kOrder[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
      int k = 0;
      for (; k < 8; ++k) {
        const int32_t dc = kOrder[k][0], dr = kOrder[k][1];
        if (k < 4 ? at(dc, dr) : corner(dc, dr)) break;
      }
      if (k == 8) break;   // cannot happen: every reached cell has a parent one less
      c += kOrder[k][0];
      r += kOrder[k][1];
    }
    out->push_back(MotionPathPoint{float(xs), float(ys), 100});
    std::reverse(out->begin(), out->end());
  }
  // Runs after a failed search as well: leftover counts would look like visited cells to the next
  // one. Blocked cells are negative and stay.
  for (int32_t i = 0; i < cellCount; ++i)
    if (cell[i] > 0) cell[i] = 0;
  return found;
}

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight) {
  // The product is checked in 64 bits, since 50000 by 50000 cells would overflow the constructor's
  // 32-bit count.
  if (columns <= 0 || rows <= 0 || cellWidth <= 0 || cellHeight <= 0 || int64_t(columns) * rows > INT32_MAX) {
    Error_Raise("mp_grid_create: invalid grid size");
    return -1;
  }
  auto* grid = new CGrid(left, top, columns, rows, cellWidth, cellHeight);
  // Freed slots are reused first, so an index kept after its grid was destroyed may later name a
  // different grid.
  for (size_t i = 0; i < s_grids.size(); ++i)
    if (!s_grids[i]) {
      s_grids[i] = grid;
      return static_cast<int32_t>(i);
    }
  s_grids.push_back(grid);
  return static_cast<int32_t>(s_grids.size() - 1);
}

CGrid* MPGrid_Get(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < s_grids.size() ? s_grids[static_cast<size_t>(index)] : nullptr;
}

void MPGrid_Destroy(int32_t index) {
  if (!MPGrid_Get(index)) return;
  delete s_grids[static_cast<size_t>(index)];
  // The slot is emptied, not erased, so the indices of the other grids stay valid.
  s_grids[static_cast<size_t>(index)] = nullptr;
}

void MPGrid_ClearAll(int32_t index) {
  if (CGrid* g = MPGrid_Get(index)) g->ClearAll();
}

void MPGrid_ClearCell(int32_t index, int32_t c, int32_t r) {
  CGrid* g = MPGrid_Get(index);
  if (g && g->Inside(c, r)) g->Cell(c, r) = 0;
}

void MPGrid_AddCell(int32_t index, int32_t c, int32_t r) {
  CGrid* g = MPGrid_Get(index);
  if (g && g->Inside(c, r)) g->Cell(c, r) = -1;
}

int32_t MPGrid_GetCell(int32_t index, int32_t c, int32_t r) {
  CGrid* g = MPGrid_Get(index);
  return g && g->Inside(c, r) ? g->Cell(c, r) : -1;
}

void MPGrid_ClearRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (CGrid* g = MPGrid_Get(index)) g->SetRectangle(x1, y1, x2, y2, 0);
}

void MPGrid_AddRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (CGrid* g = MPGrid_Get(index)) g->SetRectangle(x1, y1, x2, y2, -1);
}

void MPGrid_AddInstance(int32_t index, CInstance* inst, bool precise) {
  if (CGrid* g = MPGrid_Get(index)) g->AddInstance(inst, precise);
}

bool MPGrid_Path(int32_t index, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonals,
                 std::vector<MotionPathPoint>* out) {
  CGrid* g = MPGrid_Get(index);
  return g && out && g->FindPath(xs, ys, xg, yg, diagonals, out);
}

void MPGrid_Draw(int32_t index) {
  CGrid* g = MPGrid_Get(index);
  if (!g) return;
  // The vertex colours carry the draw alpha, as the colour-taking shapes of the builtins expect.
  const uint32_t red = Colour_WithAlpha(255u, GR_Draw_GetAlphaByte());
  const uint32_t green = Colour_WithAlpha(0x8000u, GR_Draw_GetAlphaByte());
  for (int32_t c = 0; c < g->columns; ++c)
    for (int32_t r = 0; r < g->rows; ++r) {
      const uint32_t colour = g->Cell(c, r) == -1 ? red : green;
      const float x1 = static_cast<float>(int64_t(g->left) + int64_t(g->cellWidth) * c);
      const float y1 = static_cast<float>(int64_t(g->top) + int64_t(g->cellHeight) * r);
      GR_Draw_Rectangle_Colour(x1, y1, x1 + g->cellWidth, y1 + g->cellHeight, colour, colour, colour, colour, 0);
    }
}

void MPGrid_ToDsGrid(int32_t index, int32_t dsGrid) {
  CGrid* g = MPGrid_Get(index);
  CDS_Grid* d = g_DsGrids.Get(dsGrid);
  if (!g || !d) {
    Error_Raise("Invalid source or destination grid");
    return;
  }
  // Cells are copied one to one without scaling, so both dimensions must match exactly.
  if (d->m_width != g->columns || d->m_height != g->rows) {
    Error_Raise("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    return;
  }
  RValue v;
  RValue_InitUnset(&v);
  for (int32_t c = 0; c < g->columns; ++c)
    for (int32_t r = 0; r < g->rows; ++r) {
      RValue_SetReal(&v, g->Cell(c, r));
      d->StoreCell(c, r, &v);
    }
}

// With slots empty, used, empty it returns 1, last index 1 and slot count 3. Either output pointer
// may be null.
int32_t MPGrid_FindSingle(int32_t* lastIndex, int32_t* slots) {
  int32_t n = 0, last = -1;
  for (size_t i = 0; i < s_grids.size(); ++i)
    if (s_grids[i]) {
      ++n;
      last = static_cast<int32_t>(i);
    }
  if (lastIndex) *lastIndex = last;
  if (slots) *slots = static_cast<int32_t>(s_grids.size());
  return n;
}

void MPGrid_FreeAll() {
  for (CGrid* g : s_grids) delete g;
  // Unlike MPGrid_Destroy this drops the slots too, so the next grid created gets index 0.
  s_grids.clear();
}
