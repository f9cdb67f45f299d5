// The engine's runtime-error path: Error_Raise formats a message and hands it to the
// error handler, which decorates it and either throws it into script code (once the
// game is loaded) or shows, records and, when fatal, ends the game.
#pragma once
#include <cstdarg>

struct ErrorState {
  bool suppressed = false;    // errors swallowed: Error_Raise only sets occurred
  bool occurred = false;      // set by every raised error
  bool reported = false;      // an error has been shown (error_occurred)
  bool fatalShown = false;    // a fatal error has been shown; later ones are not displayed
  bool dialogOn = true;       // "-noerrors" clears it
  bool dialogsOff = false;    // "-headless" sets it
  bool errorsFatal = false;   // game option
};
extern ErrorState g_Error;

void Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Error_RaiseV(const char* format, va_list args);
void Error_Handle(const char* message, bool fatal, bool noThrow);
void Error_Show(const char* text, bool fatal);
