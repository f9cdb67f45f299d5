// The engine's runtime-error path: Error_Raise formats a message and hands it to the
// error handler, which decorates it and either throws it into script code (once the
// game is loaded) or shows, records and, when fatal, ends the game.
//
// The script runtime and the shell plug their parts in through ErrorHooks (event and
// object names, the script exception, the dialog, input clearing, ending the game).
// With no hook installed an error is printed ("ERROR!!! :: <text>") and recorded.
//
// Error_Raise off the main thread never throws and never touches the error state: the
// text is logged to the debug console and queued; the frame loop calls Error_FlushQueued
// on the main thread, which handles each queued text as a fatal error that is not thrown.
#pragma once
#include <cstdarg>
#include <string>

struct ErrorState {
  bool suppressed = false;    // errors swallowed: Error_Raise only sets occurred
  bool occurred = false;      // set by every raised error
  bool reported = false;      // an error has been shown (error_occurred)
  bool fatalShown = false;    // a fatal error has been shown; later ones are not displayed
  bool dialogOn = true;       // "-noerrors" clears it
  bool dialogsOff = false;    // "-headless" sets it
  bool errorsFatal = false;   // game option
  bool endRequested = false;  // a shown error asked for the game to end (endGame hook called)
};
extern ErrorState g_Error;

struct ErrorHooks {
  // Builds the decorated text (header with event/object, location lines) for a message.
  // Null: the message itself is the full text.
  std::string (*describeContext)(const char* message) = nullptr;
  // Throws the error as a script exception when scripts can catch it (variable tables
  // exist); returns without throwing otherwise.
  void (*throwAsScriptException)(const char* message, const char* fullText) = nullptr;
  // Shows the error form with the prepared dialog text; returns true for Abort.
  bool (*showDialog)(const char* dialogText, bool ignoreAllowed) = nullptr;
  void (*clearInput)() = nullptr;  // IO_Clear
  void (*endGame)() = nullptr;     // room-change code -400 and the quit message
};
void Error_SetHooks(const ErrorHooks& hooks);
const ErrorHooks& Error_GetHooks();

void Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Error_RaiseV(const char* format, va_list args);
// Raises a ready-made text (never read as a format): the memory manager's failure handler.
void Error_RaiseText(const char* text);
void Error_Handle(const char* message, bool fatal, bool noThrow);
// While set, raised errors read as the compile error of this shader (stage 0 vertex, 1
// fragment) instead of the running event's; a null name clears it.
void Error_SetShaderContext(const char* shaderName, int stage);
void Error_Show(const char* text, bool fatal);
// Formats the dialog text (tabs to spaces, CR/LF line breaks) and calls the showDialog
// hook; true when the game is to end. Without the hook nothing is shown and false returned.
bool Error_ShowDialog(const char* text, bool ignoreAllowed);
std::string Error_FormatDialogText(const char* text);

// Marks the calling thread as the main thread (start-up calls it first thing).
void Error_SetMainThread();
bool Error_IsMainThread();
// Handles the errors other threads raised since the last call; main thread only.
// Returns how many were handled.
int  Error_FlushQueued();
int  Error_QueuedCount();

// The text of the last shown error (the built-in variable error_last), read and replaced
// under MemoryManager::Lock.
std::string Error_GetLastError();
void Error_SetLastError(const char* text);
