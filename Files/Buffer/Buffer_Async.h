// Asynchronous buffer save and load: single requests and groups, run in the frame's
// asynchronous phase and reported as event 72 with {"id", "status", "error"}.
#pragma once

// buffer_save_async, buffer_load_async, buffer_async_group_begin, buffer_async_group_end,
// buffer_async_group_option, in that order.
void Buffer_RegisterAsyncBuiltins();
// Shutdown: drops the entries of an unfinished group.
void Buffer_AsyncFreeAll();
