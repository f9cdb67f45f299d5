// The main-thread test and a barrier across the process's threads, for a lock whose
// owning thread takes it without a locked instruction.
#pragma once

// True on the process's first thread.
bool Host_IsMainThread();
// Whether Host_ProcessBarrier works here; the first call registers the process for it.
bool Host_ProcessBarrierReady();
// Every running thread of the process passes a full memory barrier before this returns
// (threads not running pass one when they are next scheduled). Only after a true
// Host_ProcessBarrierReady.
void Host_ProcessBarrier();
