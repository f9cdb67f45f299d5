// Error dialog loop (Copy and Clear keep it open) and the event, key and sub-kind names.
#include "Files/Run/Run_ErrorDialog.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Files/Object/Object_Class.h"
#include "Files/Run/Run_Main.h"

// Shows error texts through replaceable host callbacks, writing them to standard error in every
// case, and turns event and key numbers into readable names. ShowErrorDialog keeps asking the host
// until an answer ends the loop. EventName chooses the wording by event kind and gets the detail
// from the key, mouse, other or async name function. Formatted names live in static buffers
// without locking, so a caller that wants to keep one must copy it before the next call.
ErrorForm g_ErrorForm;

namespace {
ErrorDialogHost s_dialogHost = nullptr;
ClipboardHost s_clipboardHost = nullptr;
MessageBoxHost s_messageBoxHost = nullptr;
bool s_suppressed = false;
// EventName formats into its own buffer while its argument may still point into s_keyName or
// s_subName. With one shared buffer, snprintf would read and write overlapping memory, which is
// undefined.
char s_eventName[512];
char s_keyName[64];
char s_subName[64];
}  // namespace

// Null hosts are accepted: without a dialog or message box host the text goes to standard error
// only, and without a clipboard host Copy does nothing.
void ErrorDialog_SetHost(ErrorDialogHost dialog, ClipboardHost clipboard, MessageBoxHost messageBox) {
  s_dialogHost = dialog;
  s_messageBoxHost = messageBox;
  s_clipboardHost = clipboard;
}

void ErrorDialog_SetSuppressed(bool suppressed) { s_suppressed = suppressed; }

// Returns -1, besides 1 and 0, when the host's answer is no known button. A null form is accepted
// only on the fallback path; once a dialog can be shown, form must point to a record.
int ShowErrorDialog(ErrorForm* form) {
  if (s_suppressed || s_dialogHost == nullptr) {
    std::fprintf(stderr, "%s\n", form && form->text ? form->text : "");
    return 1;
  }
  // The text is on standard error too while the dialog shows: a run started from a terminal or
  // a script keeps it whatever becomes of the dialog.
  std::fprintf(stderr, "%s\n", form->text ? form->text : "");
  // Flushed before the waits and the modal dialog, so the text is out even if the process is ended
  // while the dialog is open.
  std::fflush(stderr);
  // Let the main window catch up before the modal dialog takes over.
  for (int i = 0; i < 2; ++i) {
    // Two rounds of 100 ms, each followed by message handling, delay the dialog by about 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ProcessMessages();
  }
  for (;;) {
    // Read again on each turn because Clear nulls form->text; the reopened dialog then shows a
    // single space.
    const char* shown = form->text ? form->text : " ";
    int button = s_dialogHost(shown, form->ignoreAllowed);
    switch (button) {
      case kErrorAbort: return 1;
      case kErrorIgnore:
        // An Ignore answer that the form does not allow only leaves the switch, so the dialog is
        // shown again.
        if (form->ignoreAllowed) return 0;
        break;
      case kErrorCopy:
        if (form->text && s_clipboardHost) s_clipboardHost(form->text);
        break;
      // Drops the pointer without freeing it, since the text belongs to whoever filled the form. A
      // later Copy then has nothing to copy.
      case kErrorClear: form->text = nullptr; break;
      default: return -1;   // no dialog could be made: the text is on standard error
    }
  }
}

// Returns 1 when no box can be shown, otherwise the host's own answer. Null text is treated as
// empty.
int ShowMessageBox(const char* text) {
  if (s_suppressed || s_messageBoxHost == nullptr) {
    std::fprintf(stderr, "%s\n", text ? text : "");
    return 1;
  }
  // On standard error too, whether or not a box can be shown.
  std::fprintf(stderr, "%s\n", text ? text : "");
  std::fflush(stderr);
  return s_messageBoxHost(text ? text : "");
}

// Named keys are matched first; the rest fall into ranges whose label is computed from the code.
// Every result is in s_keyName, including the fixed ones.
const char* KeyName(unsigned key) {
  const char* fixed = nullptr;
  switch (key) {
    case 0: fixed = "<no key>"; break;
    case 1: fixed = "<any key>"; break;
    case 8: fixed = "<Backspace>"; break;
    case 9: fixed = "<Tab>"; break;
    case 13: fixed = "<Enter>"; break;
    case 16: fixed = "<Shift>"; break;
    case 17: fixed = "<Ctrl>"; break;
    case 18: fixed = "<Alt>"; break;
    case 27: fixed = "<Escape>"; break;
    case 32: fixed = "<Space>"; break;
    case 33: fixed = "<Page Up>"; break;
    case 34: fixed = "<Page Down>"; break;
    case 35: fixed = "<End>"; break;
    case 36: fixed = "<Home>"; break;
    case 37: fixed = "<Left>"; break;
    case 38: fixed = "<Up>"; break;
    case 39: fixed = "<Right>"; break;
    case 40: fixed = "<Down>"; break;
    case 45: fixed = "<Insert>"; break;
    case 46: fixed = "<Delete>"; break;
    case 106: fixed = "Keypad *"; break;
    case 107: fixed = "Keypad +"; break;
    case 109: fixed = "Keypad -"; break;
    case 110: fixed = "Keypad ."; break;
    case 111: fixed = "Keypad /"; break;
    default: break;
  }
  if (fixed) {
    std::snprintf(s_keyName, sizeof s_keyName, "%s", fixed);
  } else if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
    // Codes 48..57 and 65..90 equal the ASCII digits and capitals, so the code prints as its own
    // character: 65 gives "A-key".
    std::snprintf(s_keyName, sizeof s_keyName, "%c-key", static_cast<char>(key));
  } else if (key >= 96 && key <= 105) {
    std::snprintf(s_keyName, sizeof s_keyName, "Keypad-%d", static_cast<int>(key - 96));
  } else if (key >= 112 && key <= 123) {
    // 112 gives F1 and 123 gives F12.
    std::snprintf(s_keyName, sizeof s_keyName, "F%d", static_cast<int>(key - 111));
  } else {
    std::snprintf(s_keyName, sizeof s_keyName, "<unknown>");
  }
  return s_keyName;
}

// Results are either string literals or s_subName, which OtherEventName also writes, so treat each
// one as short-lived.
const char* MouseEventName(unsigned sub) {
  static const char* const kFixed[] = {"Left Button",     "Right Button",   "Middle Button",  "No Button",
                                       "Left Pressed",    "Right Pressed",  "Middle Pressed", "Left Released",
                                       "Right Released",  "Middle Released", "Mouse Enter",   "Mouse Leave"};
  static const char* const kDirs[] = {"Left", "Right", "Up", "Down"};
  static const char* const kGlob[] = {"Glob Left Button",    "Glob Right Button",   "Glob Middle Button",
                                      "Glob Left Pressed",   "Glob Right Pressed",  "Glob Middle Pressed",
                                      "Glob Left Released",  "Glob Right Released", "Glob Middle Released"};
  // sub is unsigned, so the upper bound alone keeps the index inside the twelve entries.
  if (sub <= 11) return kFixed[sub];
  if (sub >= 16 && sub <= 19) {
    std::snprintf(s_subName, sizeof s_subName, "Joystick 1 %s", kDirs[sub - 16]);
  } else if (sub >= 21 && sub <= 28) {
    // Buttons count from 1: 21 gives "Joystick 1 Button 1" and 28 gives button 8.
    std::snprintf(s_subName, sizeof s_subName, "Joystick 1 Button %u", sub - 20);
  } else if (sub >= 31 && sub <= 34) {
    std::snprintf(s_subName, sizeof s_subName, "Joystick 2 %s", kDirs[sub - 31]);
  } else if (sub >= 36 && sub <= 43) {
    std::snprintf(s_subName, sizeof s_subName, "Joystick 2 Button %u", sub - 35);
  } else if (sub >= 50 && sub <= 58) {
    return kGlob[sub - 50];
  } else if (sub == 60) {
    return "Mouse Wheel Up";
  } else if (sub == 61) {
    return "Mouse Wheel Down";
  } else {
    return "<unknown>";
  }
  return s_subName;
}

const char* OtherEventName(unsigned sub) {
  static const char* const kFixed[] = {"Outside Room", "Intersect Boundary", "Game Start",    "Game End",
                                       "Room Start",   "Room End",           "No More Lives", "Animation End",
                                       "End Of Path",  "No More Health"};
  if (sub <= 9) return kFixed[sub];
  if (sub >= 10 && sub <= 25) {
    // User events count from 0: 10 gives "User Defined 0" and 25 gives "User Defined 15".
    std::snprintf(s_subName, sizeof s_subName, "User Defined %u", sub - 10);
  } else if (sub == 30) {
    return "Close Button";
  } else if (sub >= 40 && sub <= 47) {
    std::snprintf(s_subName, sizeof s_subName, "Outside View %u", sub - 40);
  } else if (sub >= 50 && sub <= 57) {
    std::snprintf(s_subName, sizeof s_subName, "Boundary View %u", sub - 50);
  } else if (sub == 58) {
    return "Animation Update";
  } else {
    return "<unknown>";
  }
  return s_subName;
}

// Returns literals only, so these names stay valid and leave s_subName untouched.
const char* AsyncEventName(unsigned sub) {
  switch (sub) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
  }
}

const char* EventName(unsigned kind, unsigned sub) {
  char* out = s_eventName;
  // snprintf cuts a longer text to 511 characters plus the terminator, which matters for object
  // names of unknown length.
  const size_t n = sizeof s_eventName;
  switch (kind) {
    case 0: std::snprintf(out, n, "Create Event"); break;
    case 1: std::snprintf(out, n, "Destroy Event"); break;
    case 2: std::snprintf(out, n, "Alarm Event for alarm %d", static_cast<int>(sub)); break;
    case 3: std::snprintf(out, n, " Step Event%d", static_cast<int>(sub)); break;
    case 4: std::snprintf(out, n, " Step Event%s", Object_GetName(static_cast<int>(sub))); break;
    case 5: std::snprintf(out, n, "Keyboard Event for %s Key", KeyName(sub)); break;
    case 6: std::snprintf(out, n, "Mouse Event for %s", MouseEventName(sub)); break;
    case 7:
      // Kind 7 covers two families split at 60: sub 4 gives "Other Event: Room Start", sub 62
      // gives "Async Event: HTTP".
      if (sub >= 60) std::snprintf(out, n, "Async Event: %s", AsyncEventName(sub));
      else std::snprintf(out, n, "Other Event: %s", OtherEventName(sub));
      break;
    case 8: std::snprintf(out, n, "Draw Event"); break;
    // sub is a key code here: 13 gives "Key Press Event for <Enter> Key".
    case 9: std::snprintf(out, n, "Key Press Event for %s Key", KeyName(sub)); break;
    case 10: std::snprintf(out, n, "Key Release Event for %s Key", KeyName(sub)); break;
    case 14: std::snprintf(out, n, "PreCreate Event"); break;
    default: std::snprintf(out, n, "<Unknown Event>"); break;
  }
  return out;
}
