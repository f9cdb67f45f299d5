// The grid, stack, queue and priority-queue builtins (main thread only, no lock) and the
// release-mode switch of ds_grid_set and ds_grid_get.
#include "Files/Base/Console.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Data_Structures_Args.h"

using namespace dsargs;

namespace {

// ---- stacks and queues ------------------------------------------------------------------
template <class T>
bool DestroyChecked(DsPool<T>& pool, int argc, RValue* args) {
  // The converted index is kept because the slot must be emptied as well as the object deleted,
  // and Find hands back only the pointer.
  int32_t index = Int(argc, args, 0);
  T* s = pool.Get(index);
  // Past this test the index is one the pool accepted, which is what makes the direct write to
  // slots[index] below valid.
  if (s == nullptr) {
    NoIndex();
    return false;
  }
  // The slot is emptied before the delete, so a lookup of this index made while the destructor
  // runs does not find a half-destroyed object.
  pool.slots[index] = nullptr;
  delete s;
  return true;
}

// Defines a builtin whose body runs with s naming the structure in argument 0. On a bad index Find
// raises the error and the body is skipped, so result keeps what the caller put there. The body
// may be an if or for statement, but a comma in it must lie inside parentheses, or the
// preprocessor takes it as the start of another macro argument.
#define POOL_BUILTIN(name, pool, type, body)                       \
  DS_BUILTIN(name) {                                               \
    if (type* s = Find(pool, argc, args, 0)) body;                 \
  }
// Argument 0 is the destination and argument 1 the source. The destination is looked up first and
// a miss returns at once, so two bad indexes raise one error. The same index given twice passes
// the structure to its own Copy.
#define COPY_BUILTIN(name, pool, type)                             \
  DS_BUILTIN(name) {                                               \
    type* d = Find(pool, argc, args, 0);                           \
    if (!d) return;                                                \
    if (type* s = Find(pool, argc, args, 1)) d->Copy(s);           \
  }

// The script's handle is the index that the create call returns, sent as a real; the other
// builtins turn it back into an integer through Int, so 3.0 names slot 3.
DS_BUILTIN(F_StackCreate) { SetReal(result, DsStack_Create()); }
DS_BUILTIN(F_StackDestroy) { DestroyChecked(g_DsStacks, argc, args); }
POOL_BUILTIN(F_StackClear, g_DsStacks, CDS_Stack, s->Clear())
COPY_BUILTIN(F_StackCopy, g_DsStacks, CDS_Stack)
POOL_BUILTIN(F_StackSize, g_DsStacks, CDS_Stack, SetReal(result, s->Size()))
POOL_BUILTIN(F_StackEmpty, g_DsStacks, CDS_Stack, SetReal(result, s->Empty()))
DS_BUILTIN(F_StackPush) {
  // A push without a value raises the index error before the stack is looked up, even when the
  // index is good.
  if (argc < 2) return NoIndex();
  // Values go in from left to right: ds_stack_push(s, 1, 2, 3) pushes 1, then 2, then 3.
  if (CDS_Stack* s = Find(g_DsStacks, argc, args, 0))
    for (int i = 1; i < argc; ++i) s->Push(&args[i]);
}
// Pop is given result to fill itself, while Top returns a pointer into the stack that has to be
// copied out. When Top gives null, result is left as the caller set it. The queue's Dequeue, Head
// and Tail below follow the same split.
POOL_BUILTIN(F_StackPop, g_DsStacks, CDS_Stack, s->Pop(&result))
POOL_BUILTIN(F_StackTop, g_DsStacks, CDS_Stack, if (RValue* v = s->Top()) CopyOut(result, v))
POOL_BUILTIN(F_StackWrite, g_DsStacks, CDS_Stack, TakeText(result, s->Write()))
POOL_BUILTIN(F_StackRead, g_DsStacks, CDS_Stack, s->Read(Arg_GetString(Arg(argc, args, 1), 0), Legacy(argc, args)))

DS_BUILTIN(F_QueueCreate) { SetReal(result, DsQueue_Create()); }
DS_BUILTIN(F_QueueDestroy) { DestroyChecked(g_DsQueues, argc, args); }
// Unlike ds_stack_push, the enqueue below has no argument count test: with the queue alone its
// loop runs zero times and no error is raised.
POOL_BUILTIN(F_QueueClear, g_DsQueues, CDS_Queue, s->Clear())
COPY_BUILTIN(F_QueueCopy, g_DsQueues, CDS_Queue)
POOL_BUILTIN(F_QueueSize, g_DsQueues, CDS_Queue, SetReal(result, s->Size()))
POOL_BUILTIN(F_QueueEmpty, g_DsQueues, CDS_Queue, SetReal(result, s->Empty()))
POOL_BUILTIN(F_QueueEnqueue, g_DsQueues, CDS_Queue, for (int i = 1; i < argc; ++i) s->Enqueue(&args[i]))
POOL_BUILTIN(F_QueueDequeue, g_DsQueues, CDS_Queue, s->Dequeue(&result))
POOL_BUILTIN(F_QueueHead, g_DsQueues, CDS_Queue, if (RValue* v = s->Head()) CopyOut(result, v))
POOL_BUILTIN(F_QueueTail, g_DsQueues, CDS_Queue, if (RValue* v = s->Tail()) CopyOut(result, v))
POOL_BUILTIN(F_QueueWrite, g_DsQueues, CDS_Queue, TakeText(result, s->Write()))
POOL_BUILTIN(F_QueueRead, g_DsQueues, CDS_Queue, s->Read(Arg_GetString(Arg(argc, args, 1), 0), Legacy(argc, args)))

// ---- priority queues --------------------------------------------------------------------
DS_BUILTIN(F_PriorityCreate) { SetReal(result, DsPriority_Create()); }
DS_BUILTIN(F_PriorityDestroy) { DestroyChecked(g_DsPriorities, argc, args); }
// The find builtins in this group copy from a returned pointer and leave result alone on null,
// while the two delete builtins for min and max fill result themselves. The read differs from the
// other structures' reads: its third argument is converted as a bool, where Legacy truncates to an
// integer first, so that 0.7 becomes 0 and counts as off.
POOL_BUILTIN(F_PriorityClear, g_DsPriorities, CDS_Priority, s->Clear())
COPY_BUILTIN(F_PriorityCopy, g_DsPriorities, CDS_Priority)
POOL_BUILTIN(F_PrioritySize, g_DsPriorities, CDS_Priority, SetReal(result, s->Size()))
POOL_BUILTIN(F_PriorityEmpty, g_DsPriorities, CDS_Priority, SetReal(result, s->Empty()))
POOL_BUILTIN(F_PriorityAdd, g_DsPriorities, CDS_Priority, s->Add(Arg(argc, args, 1), Arg(argc, args, 2)))
POOL_BUILTIN(F_PriorityChange, g_DsPriorities, CDS_Priority, s->ChangePriority(Arg(argc, args, 1), Arg(argc, args, 2)))
POOL_BUILTIN(F_PriorityFind, g_DsPriorities, CDS_Priority,
             if (RValue* v = s->FindPriority(Arg(argc, args, 1))) CopyOut(result, v))
POOL_BUILTIN(F_PriorityDeleteValue, g_DsPriorities, CDS_Priority, s->DeleteValue(Arg(argc, args, 1)))
POOL_BUILTIN(F_PriorityDeleteMin, g_DsPriorities, CDS_Priority, s->DeleteMin(&result))
POOL_BUILTIN(F_PriorityFindMin, g_DsPriorities, CDS_Priority, if (RValue* v = s->FindMin()) CopyOut(result, v))
POOL_BUILTIN(F_PriorityDeleteMax, g_DsPriorities, CDS_Priority, s->DeleteMax(&result))
POOL_BUILTIN(F_PriorityFindMax, g_DsPriorities, CDS_Priority, if (RValue* v = s->FindMax()) CopyOut(result, v))
POOL_BUILTIN(F_PriorityWrite, g_DsPriorities, CDS_Priority, TakeText(result, s->Write()))
POOL_BUILTIN(F_PriorityRead, g_DsPriorities, CDS_Priority,
             s->Read(Arg_GetString(Arg(argc, args, 1), 0), argc == 3 && Bool(argc, args, 2)))

// ---- grids ------------------------------------------------------------------------------
DS_BUILTIN(F_GridCreate) {
  int32_t index = DsGrid_Create(Int(argc, args, 0), Int(argc, args, 1));
  // A negative index means there is no grid to name, so result stays as the caller set it.
  if (index >= 0) SetReal(result, index);
}
DS_BUILTIN(F_GridDestroy) { DestroyChecked(g_DsGrids, argc, args); }
COPY_BUILTIN(F_GridCopy, g_DsGrids, CDS_Grid)
POOL_BUILTIN(F_GridResize, g_DsGrids, CDS_Grid, s->Resize(Int(argc, args, 1), Int(argc, args, 2)))
DS_BUILTIN(F_GridWidth) {
  // Zero is stored before the lookup, so a bad index yields 0 along with the error; ds_stack_size
  // and its like leave result untouched in that case.
  SetReal(result, 0);
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0)) SetReal(result, g->m_width);
}
DS_BUILTIN(F_GridHeight) {
  SetReal(result, 0);
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0)) SetReal(result, g->m_height);
}
// A missing fill value reaches Clear as undefined, because Arg returns a pointer to its own
// undefined value and not null.
POOL_BUILTIN(F_GridClear, g_DsGrids, CDS_Grid, s->Clear(Arg(argc, args, 1)))

void OutOfBounds(int32_t index, int32_t x, int32_t y, const CDS_Grid* g) {
  // This prints a console line and raises no error, so the caller decides what the script gets
  // back. Reads share the text with writes. Cell 5,2 of a grid 4 wide and 3 high ends in "[5,2] -
  // size is [4,3]".
  OutputConsoleOutput("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", index, x, y, g->m_width,
                      g->m_height);
}

// 0 plain set, 1 result = new value, 2 result = old value.
template <int ResultMode>
DS_BUILTIN(F_GridSet) {
  // Converted separately from Find because the out-of-bounds line prints the index, which the grid
  // pointer does not give.
  int32_t index = Int(argc, args, 0);
  CDS_Grid* g = Find(g_DsGrids, argc, args, 0);
  if (!g) return;
  int32_t x = Int(argc, args, 1), y = Int(argc, args, 2);
  // Both tests are needed before Cell or StoreCell: the position must lie in the grid, and the
  // grid must have cell storage at all. On failure the write is dropped and result is not touched.
  if (!g->Inside(x, y) || !g->m_cells) return OutOfBounds(index, x, y, g);
  // The old value has to be copied before StoreCell replaces it. With 5 in the cell and 7 written,
  // mode 2 returns 5 and mode 1 returns 7.
  if (ResultMode == 2) CopyOut(result, g->Cell(x, y));
  g->StoreCell(x, y, Arg(argc, args, 3));
  // The new value is taken from the argument, not read back from the cell.
  if (ResultMode == 1) CopyOut(result, Arg(argc, args, 3));
}
DS_BUILTIN(F_GridGet) {
  int32_t index = Int(argc, args, 0);
  CDS_Grid* g = Find(g_DsGrids, argc, args, 0);
  if (!g) return;
  int32_t x = Int(argc, args, 1), y = Int(argc, args, 2);
  // A failed read sets result to undefined explicitly, so the script does not receive whatever
  // result held before.
  if (!g->Inside(x, y) || !g->m_cells) {
    OutOfBounds(index, x, y, g);
    RValue_SetUndefined(&result);
    return;
  }
  CopyOut(result, g->Cell(x, y));
}
// Release mode: no index message, no out-of-bounds line; a bad cell changes nothing.
DS_BUILTIN(DsGrid_SetUnchecked) {
  // Get is called directly instead of through Find, which is what keeps a bad index silent; the
  // null test moves into the condition below.
  CDS_Grid* g = g_DsGrids.Get(Int(argc, args, 0));
  int32_t x = Int(argc, args, 1), y = Int(argc, args, 2);
  if (g && g->m_cells && g->Inside(x, y)) g->StoreCell(x, y, Arg(argc, args, 3));
}
// On a bad grid or cell result is not written, so the caller's initial value is what the script
// sees; F_GridGet stores undefined there.
DS_BUILTIN(DsGrid_GetUnchecked) {
  CDS_Grid* g = g_DsGrids.Get(Int(argc, args, 0));
  int32_t x = Int(argc, args, 1), y = Int(argc, args, 2);
  if (g && g->m_cells && g->Inside(x, y)) CopyOut(result, g->Cell(x, y));
}

// Op selects the operation: the registrations use 1 for set, 2 for add and 3 for multiply. The
// single-cell form is bound for 2 and 3, as ds_grid_set has its own body. It also passes the
// grid's index along, which the region and disk forms do not.
template <int Op>
DS_BUILTIN(F_GridApplyCell) {
  int32_t index = Int(argc, args, 0);
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0))
    g->ApplyCell(index, Op, Int(argc, args, 1), Int(argc, args, 2), Arg(argc, args, 3));
}
// Arguments 1 to 4 are integer cell coordinates, so 2.9 is truncated to 2, and the operand comes
// last, in argument 5.
template <int Op>
DS_BUILTIN(F_GridApplyRegion) {
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0))
    g->ApplyRegion(Op, Int(argc, args, 1), Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4),
                   Arg(argc, args, 5));
}
// The three shape arguments stay reals, so a fraction such as 2.5 reaches ApplyDisk whole. With
// one coordinate fewer than a region, the operand is argument 4.
template <int Op>
DS_BUILTIN(F_GridApplyDisk) {
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0))
    g->ApplyDisk(Op, Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3), Arg(argc, args, 4));
}
// Argument 0 is the grid that is changed and argument 1 the one read from. They may be the same
// grid, in which case src equals g.
template <int Op>
DS_BUILTIN(F_GridApplyGridRegion) {
  CDS_Grid* g = Find(g_DsGrids, argc, args, 0);
  if (!g) return;
  if (CDS_Grid* src = Find(g_DsGrids, argc, args, 1))
    g->ApplyGridRegion(Op, src, Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4), Int(argc, args, 5),
                       Int(argc, args, 6), Int(argc, args, 7));
}

using RectQuery = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t);
using DiskQuery = void (CDS_Grid::*)(RValue*, double, double, double);
// The query is a template argument, so every instance is an ordinary function with the builtin
// signature and can be registered without extra data. A further CDS_Grid query of the same shape
// needs just a registration line.
template <RectQuery Q>
DS_BUILTIN(F_GridRect) {
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0))
    (g->*Q)(&result, Int(argc, args, 1), Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4));
}
template <DiskQuery Q>
DS_BUILTIN(F_GridDisk) {
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0))
    (g->*Q)(&result, Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3));
}
// Which picks the answer wanted from one shared search: 0 whether the value exists, 1 its x, 2 its
// y. The value looked for is argument 5, after the four coordinates.
template <int Which>
DS_BUILTIN(F_GridValue) {
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0))
    g->ValueFind(&result, Which, Int(argc, args, 1), Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4),
                 Arg(argc, args, 5));
}
// Takes the same Which codes as F_GridValue, but three reals describe the area, so the value
// looked for is argument 4.
template <int Which>
DS_BUILTIN(F_GridValueDisk) {
  if (CDS_Grid* g = Find(g_DsGrids, argc, args, 0))
    g->ValueDiskFind(&result, Which, Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3), Arg(argc, args, 4));
}
// In the sort below, the third argument becomes a direction: true passes 1 and false passes -1.
POOL_BUILTIN(F_GridShuffle, g_DsGrids, CDS_Grid, s->Shuffle())
POOL_BUILTIN(F_GridWrite, g_DsGrids, CDS_Grid, TakeText(result, s->Write()))
POOL_BUILTIN(F_GridRead, g_DsGrids, CDS_Grid, s->Read(Arg_GetString(Arg(argc, args, 1), 0), Legacy(argc, args)))
POOL_BUILTIN(F_GridSort, g_DsGrids, CDS_Grid, s->Sort(Int(argc, args, 1), Bool(argc, args, 2) ? 1 : -1))

#undef POOL_BUILTIN
#undef COPY_BUILTIN

}  // namespace

// Call this after the grid builtins are registered, since registration binds ds_grid_get and
// ds_grid_set to their checked bodies. Just these two names switch: ds_grid_set_pre and
// ds_grid_set_post report bad cells in both modes.
void DsGrid_SetReleaseMode(bool checked) {
  Function_Replace("ds_grid_set", checked ? F_GridSet<0> : DsGrid_SetUnchecked);
  Function_Replace("ds_grid_get", checked ? F_GridGet : DsGrid_GetUnchecked);
  // Kept in step with the two bindings, so code that consults the flag agrees with the bodies in
  // force.
  g_DsCheckedMode = checked;
}

// The last number of a registration is the builtin's argument count, the structure included; -1
// marks a variable count, as push and enqueue need for their lists of values.
void Function_Data_Structures_RegisterStacksAndQueues() {
  Function_Add("ds_stack_create", F_StackCreate, 0);
  Function_Add("ds_stack_destroy", F_StackDestroy, 1);
  Function_Add("ds_stack_clear", F_StackClear, 1);
  Function_Add("ds_stack_copy", F_StackCopy, 2);
  Function_Add("ds_stack_size", F_StackSize, 1);
  Function_Add("ds_stack_empty", F_StackEmpty, 1);
  Function_Add("ds_stack_push", F_StackPush, -1);
  Function_Add("ds_stack_pop", F_StackPop, 1);
  Function_Add("ds_stack_top", F_StackTop, 1);
  Function_Add("ds_stack_write", F_StackWrite, 1);
  Function_Add("ds_stack_read", F_StackRead, 2);
  Function_Add("ds_queue_create", F_QueueCreate, 0);
  Function_Add("ds_queue_destroy", F_QueueDestroy, 1);
  Function_Add("ds_queue_clear", F_QueueClear, 1);
  Function_Add("ds_queue_copy", F_QueueCopy, 2);
  Function_Add("ds_queue_size", F_QueueSize, 1);
  Function_Add("ds_queue_empty", F_QueueEmpty, 1);
  Function_Add("ds_queue_enqueue", F_QueueEnqueue, -1);
  Function_Add("ds_queue_dequeue", F_QueueDequeue, 1);
  Function_Add("ds_queue_head", F_QueueHead, 1);
  Function_Add("ds_queue_tail", F_QueueTail, 1);
  Function_Add("ds_queue_write", F_QueueWrite, 1);
  Function_Add("ds_queue_read", F_QueueRead, 2);
}

// Add and change take the queue, a value and a priority, hence 3; the min and max builtins need
// just the queue, as their answer travels through result.
void Function_Data_Structures_RegisterPriorities() {
  Function_Add("ds_priority_create", F_PriorityCreate, 0);
  Function_Add("ds_priority_destroy", F_PriorityDestroy, 1);
  Function_Add("ds_priority_clear", F_PriorityClear, 1);
  Function_Add("ds_priority_copy", F_PriorityCopy, 2);
  Function_Add("ds_priority_size", F_PrioritySize, 1);
  Function_Add("ds_priority_empty", F_PriorityEmpty, 1);
  Function_Add("ds_priority_add", F_PriorityAdd, 3);
  Function_Add("ds_priority_change_priority", F_PriorityChange, 3);
  Function_Add("ds_priority_find_priority", F_PriorityFind, 2);
  Function_Add("ds_priority_delete_value", F_PriorityDeleteValue, 2);
  Function_Add("ds_priority_delete_min", F_PriorityDeleteMin, 1);
  Function_Add("ds_priority_find_min", F_PriorityFindMin, 1);
  Function_Add("ds_priority_delete_max", F_PriorityDeleteMax, 1);
  Function_Add("ds_priority_find_max", F_PriorityFindMax, 1);
  Function_Add("ds_priority_write", F_PriorityWrite, 1);
  Function_Add("ds_priority_read", F_PriorityRead, 2);
}

// The template arguments here select the behaviour, so they must match the codes the bodies pass
// on. The counts follow the argument layouts: a region operation takes 6 (grid, four coordinates,
// operand), a disk operation 5, and a grid-to-grid operation 8 (two grids and six coordinates).
void Function_Data_Structures_RegisterGrids() {
  Function_Add("ds_grid_create", F_GridCreate, 2);
  Function_Add("ds_grid_destroy", F_GridDestroy, 1);
  Function_Add("ds_grid_copy", F_GridCopy, 2);
  Function_Add("ds_grid_resize", F_GridResize, 3);
  Function_Add("ds_grid_width", F_GridWidth, 1);
  Function_Add("ds_grid_height", F_GridHeight, 1);
  Function_Add("ds_grid_clear", F_GridClear, 2);
  // The checked body is the starting binding; DsGrid_SetReleaseMode(false) swaps it out by name,
  // so this string must match the one used there.
  Function_Add("ds_grid_set", F_GridSet<0>, 4);
  Function_Add("ds_grid_set_pre", F_GridSet<1>, 4);
  Function_Add("ds_grid_set_post", F_GridSet<2>, 4);
  Function_Add("ds_grid_add", F_GridApplyCell<2>, 4);
  Function_Add("ds_grid_multiply", F_GridApplyCell<3>, 4);
  Function_Add("ds_grid_set_region", F_GridApplyRegion<1>, 6);
  Function_Add("ds_grid_add_region", F_GridApplyRegion<2>, 6);
  Function_Add("ds_grid_multiply_region", F_GridApplyRegion<3>, 6);
  Function_Add("ds_grid_set_disk", F_GridApplyDisk<1>, 5);
  Function_Add("ds_grid_add_disk", F_GridApplyDisk<2>, 5);
  Function_Add("ds_grid_multiply_disk", F_GridApplyDisk<3>, 5);
  Function_Add("ds_grid_set_grid_region", F_GridApplyGridRegion<1>, 8);
  Function_Add("ds_grid_add_grid_region", F_GridApplyGridRegion<2>, 8);
  Function_Add("ds_grid_multiply_grid_region", F_GridApplyGridRegion<3>, 8);
  Function_Add("ds_grid_get", F_GridGet, 3);
  // The rectangle queries take 5 arguments, the grid and four coordinates; the disk queries below
  // take 4, as they have three reals in place of the coordinates.
  Function_Add("ds_grid_get_sum", F_GridRect<&CDS_Grid::GetSum>, 5);
  Function_Add("ds_grid_get_max", F_GridRect<&CDS_Grid::GetMax>, 5);
  Function_Add("ds_grid_get_min", F_GridRect<&CDS_Grid::GetMin>, 5);
  Function_Add("ds_grid_get_mean", F_GridRect<&CDS_Grid::GetMean>, 5);
  Function_Add("ds_grid_get_disk_sum", F_GridDisk<&CDS_Grid::GetDiskSum>, 4);
  Function_Add("ds_grid_get_disk_max", F_GridDisk<&CDS_Grid::GetDiskMax>, 4);
  Function_Add("ds_grid_get_disk_min", F_GridDisk<&CDS_Grid::GetDiskMin>, 4);
  Function_Add("ds_grid_get_disk_mean", F_GridDisk<&CDS_Grid::GetDiskMean>, 4);
  Function_Add("ds_grid_value_exists", F_GridValue<0>, 6);
  Function_Add("ds_grid_value_x", F_GridValue<1>, 6);
  Function_Add("ds_grid_value_y", F_GridValue<2>, 6);
  Function_Add("ds_grid_value_disk_exists", F_GridValueDisk<0>, 5);
  Function_Add("ds_grid_value_disk_x", F_GridValueDisk<1>, 5);
  Function_Add("ds_grid_value_disk_y", F_GridValueDisk<2>, 5);
  Function_Add("ds_grid_shuffle", F_GridShuffle, 1);
  Function_Add("ds_grid_write", F_GridWrite, 1);
  Function_Add("ds_grid_read", F_GridRead, 2);
  Function_Add("ds_grid_sort", F_GridSort, 3);
}
