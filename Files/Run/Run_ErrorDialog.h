// The runtime-error dialog and the readable names of events and keys that error texts use.
#pragma once

// One record for the whole run; the error reporting fills it before showing the dialog.
struct ErrorForm {
  const char* text = nullptr;   // UTF-8, owned by whoever filled the form
  bool ignoreAllowed = false;   // shows "Ignore"
};
extern ErrorForm g_ErrorForm;

// 1 when "Abort" ended the dialog, 0 for "Ignore". Without a display, with "-headless" or
// "-noerrors" the text goes to standard error and the answer is 1 (the game cannot be asked).
int ShowErrorDialog(ErrorForm* form);

// Shows a plain message box with OK (standard error when headless).
int ShowMessageBox(const char* text);

// Names are built into shared buffers; each call overwrites the previous result.
const char* EventName(unsigned kind, unsigned subKind);
const char* KeyName(unsigned key);
const char* MouseEventName(unsigned subKind);
const char* OtherEventName(unsigned subKind);
const char* AsyncEventName(unsigned subKind);

// The dialog's host side, replaceable by tests: shows the text with the buttons and returns
// the button pressed (ErrorButton values), or -1 when no dialog could be shown.
enum ErrorButton { kErrorAbort = 3, kErrorIgnore = 4, kErrorCopy = 1063, kErrorClear = 1064 };
using ErrorDialogHost = int (*)(const char* text, bool ignoreAllowed);
using ClipboardHost = void (*)(const char* utf8);
using MessageBoxHost = int (*)(const char* utf8);
void ErrorDialog_SetHost(ErrorDialogHost dialog, ClipboardHost clipboard, MessageBoxHost messageBox);
// True when dialogs may not be shown (headless run or "-noerrors").
void ErrorDialog_SetSuppressed(bool suppressed);
