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

// Requests to end (SIGTERM, SIGINT) are recorded, not acted on in the handler: the message
// pump reports them as the end of the run and modal dialogs close, so the game shuts down
// cleanly. A second request while one is pending ends the process at once with 128 + signal.
// Installing again is harmless; SDL leaves a handler already installed alone.
void Host_Signal_InstallTermination();
// The signal that asked the run to end, 0 while none did.
int Host_Signal_Termination();
// Forgets a recorded request (a test that sent one).
void Host_Signal_ResetTermination();
