// Motion-planning grids: rectangles of free (0) and blocked (-1) cells over the room, found
// by index, searched breadth-first for a path between two points.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;

// A point of a planned path: room position and speed factor (100 = plain speed).
struct MotionPathPoint {
  float x = 0, y = 0, speed = 100;
};

class CGrid {
 public:
  CGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
  virtual ~CGrid();
  CGrid(const CGrid&) = delete;
  CGrid& operator=(const CGrid&) = delete;

  void ClearAll();
  // Column and row ranges of a room rectangle (corners in any order), clamped to the grid.
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
  void AddInstance(CInstance* inst, bool precise);
  // The points from (xs, ys) through cell centres to (xg, yg); false (points untouched)
  // when a point is outside the grid, on a blocked cell or cut off from the other.
  bool FindPath(int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonals, std::vector<MotionPathPoint>* out);
  bool Inside(int32_t c, int32_t r) const { return c >= 0 && c < columns && r >= 0 && r < rows; }
  int32_t& Cell(int32_t c, int32_t r) { return cells[static_cast<int64_t>(c) * rows + r]; }

  int32_t left, top, cellWidth, cellHeight;
  int32_t columns, rows;   // horizontal and vertical cell counts
  int32_t* cells;          // column after column: (c, r) at c * rows + r
  int32_t cellCount;
};

// The grid table. Create raises "mp_grid_create: invalid grid size" and answers -1 for a
// cell size or count <= 0 or more than 2^31 - 1 cells; otherwise the first free slot.
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
CGrid* MPGrid_Get(int32_t index);   // null for a bad index or an empty slot
void MPGrid_Destroy(int32_t index);
void MPGrid_ClearAll(int32_t index);
void MPGrid_ClearCell(int32_t index, int32_t c, int32_t r);
void MPGrid_AddCell(int32_t index, int32_t c, int32_t r);
int32_t MPGrid_GetCell(int32_t index, int32_t c, int32_t r);   // -1 for a bad grid or cell
void MPGrid_ClearRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_AddRectangle(int32_t index, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_AddInstance(int32_t index, CInstance* inst, bool precise);
bool MPGrid_Path(int32_t index, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonals,
                 std::vector<MotionPathPoint>* out);
// Every cell as a filled rectangle: red when blocked, green otherwise.
void MPGrid_Draw(int32_t index);
// Raises "Invalid source or destination grid" or the size message; copies nothing then.
void MPGrid_ToDsGrid(int32_t index, int32_t dsGrid);
// Grids in use; the last used index (-1 none) and the table's slot count.
int32_t MPGrid_FindSingle(int32_t* lastIndex, int32_t* slots);
void MPGrid_FreeAll();
