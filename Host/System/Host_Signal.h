// Stands in for the unhandled-exception filter: fatal signals (segmentation fault, bus error,
// illegal instruction, arithmetic fault, abort) call one report function on an alternate
// stack and end the process with exit code 1. The report may only write text through
// Host_Signal_Write (async-signal-safe); it must not allocate, lock or raise engine errors.
#pragma once

using HostCrashReport = void (*)(int signalNumber);
void Host_Signal_Install(HostCrashReport report);
void Host_Signal_Uninstall();
// Writes a zero-terminated text to standard output with write(2).
void Host_Signal_Write(const char* text);
