// The calling thread's native stack: how many bytes remain below the current position.
#pragma once
#include <cstddef>

// Bytes between the caller's frame and the low end of the thread's stack; a large number
// when the bounds are unknown.
size_t Host_StackRemaining();

// Runs fn(ctx) on a new thread whose stack holds the given number of bytes and waits for
// it; false when the thread could not be made.
bool Host_RunWithStack(size_t bytes, void (*fn)(void* ctx), void* ctx);
