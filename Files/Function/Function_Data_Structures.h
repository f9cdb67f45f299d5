// The data-structure builtins: ds_exists, ds_set_precision and those of stacks, queues,
// lists, maps, priority queues and grids, registered in that order.
#pragma once

// Registers the 136 builtins (Runner_RegisterBuiltins calls it once, at "DS..").
void Function_Data_Structures_Init();
// True binds the checked bodies of ds_grid_set and ds_grid_get, false the unchecked ones.
void DsGrid_SetReleaseMode(bool checked);
