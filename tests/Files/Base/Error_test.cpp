// The error path: records printed, dialogs, ending the game once.
#include "Files/Base/Error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Files/Base/Console.h"

namespace {

// Follows an error from Error_Raise or Error_Show through the hooks, the printed record and the
// dialog to the end of the game. g_Error and the hooks are globals, so the ErrorPath fixture
// resets both around each case. The hook cases install RecordingHooks, whose functions write to
// g_log; the fixture does not touch that log, so each of these cases resets it first. The last
// test checks only the layout of the dialog text.
struct ErrorPath : ::testing::Test {
  void SetUp() override {
    g_Error = ErrorState{};
    Error_SetHooks(ErrorHooks{});
    Error_SetLastError("");
  }
  void TearDown() override {
    g_Error = ErrorState{};
    Error_SetHooks(ErrorHooks{});
  }
};

TEST_F(ErrorPath, PlainPathPrintsRecordsAndEndsOnce) {
  ::testing::internal::CaptureStdout();
  Error_Raise("bad value %d in %s", 42, "thing");
  Error_Raise("second error");
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "ERROR!!! :: bad value 42 in thing\n");  // a second fatal error is not shown
  EXPECT_TRUE(g_Error.occurred);
  EXPECT_TRUE(g_Error.reported);
  EXPECT_TRUE(g_Error.fatalShown);
  EXPECT_TRUE(g_Error.endRequested);
  EXPECT_EQ(Error_GetLastError(), "bad value 42 in thing");
}

TEST_F(ErrorPath, SuppressedErrorsOnlyMarkOccurred) {
  // A suppressed error must not replace the last error either, which SetUp left empty.
  g_Error.suppressed = true;
  ::testing::internal::CaptureStdout();
  Error_Raise("hidden");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(g_Error.occurred);
  EXPECT_FALSE(g_Error.reported);
  EXPECT_EQ(Error_GetLastError(), "");
}

TEST_F(ErrorPath, LongMessagesAreCut) {
  std::string longText(3000, 'q');
  ::testing::internal::CaptureStdout();
  Error_Raise("%s", longText.c_str());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Error_GetLastError(), std::string(1023, 'q'));
}

// Records what the hooks were given and how often they ran; throwIt chooses whether the throw hook
// throws or just returns.
struct HookLog {
  std::string thrownMessage, thrownFull, dialog;
  bool ignoreAllowed = true;
  int clears = 0, ends = 0, dialogs = 0;
  bool throwIt = true;
} g_log;

// A type of its own lets EXPECT_THROW tell the hook's exception from any other runtime_error.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

ErrorHooks RecordingHooks() {
  ErrorHooks h;
  h.describeContext = [](const char* m) { return std::string("ERROR in\naction number 1\n\n\n") + m; };
  h.throwAsScriptException = [](const char* m, const char* full) {
    g_log.thrownMessage = m;
    g_log.thrownFull = full;
    if (g_log.throwIt) throw ScriptError(m);
  };
  h.showDialog = [](const char* text, bool ignore) {
    ++g_log.dialogs;
    g_log.dialog = text;
    g_log.ignoreAllowed = ignore;
    // False counts as the answer Ignore. It spares the game only for a non-fatal error: a fatal
    // one calls endGame all the same.
    return false;
  };
  h.clearInput = [] { ++g_log.clears; };
  h.endGame = [] { ++g_log.ends; };
  return h;
}

TEST_F(ErrorPath, HooksDecorateThrowShowAndEnd) {
  g_log = HookLog{};
  Error_SetHooks(RecordingHooks());
  EXPECT_THROW(Error_Raise("oops %d", 1), ScriptError);
  EXPECT_EQ(g_log.thrownMessage, "oops 1");
  EXPECT_EQ(g_log.thrownFull, "ERROR in\naction number 1\n\n\noops 1");
  EXPECT_EQ(g_log.dialogs, 0);  // thrown errors are not shown here

  // g_Error is not reset here on purpose of the check: had the thrown error been marked as shown,
  // this second one would print nothing.
  g_log.throwIt = false;  // before the game is loaded the hook declines to throw
  ::testing::internal::CaptureStdout();
  Error_Raise("late");
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "ERROR!!! :: ERROR in\naction number 1\n\n\nlate\n");
  EXPECT_EQ(g_log.dialogs, 1);
  EXPECT_FALSE(g_log.ignoreAllowed);  // fatal: no Ignore
  EXPECT_EQ(g_log.clears, 1);
  EXPECT_EQ(g_log.ends, 1);
}

TEST_F(ErrorPath, DialogSkippedWhenHeadlessOrDisabled) {
  g_log = HookLog{};
  g_log.throwIt = false;
  Error_SetHooks(RecordingHooks());
  for (int mode = 0; mode < 2; ++mode) {
    // Without this reset the second round would find a fatal error already shown and stay silent.
    // g_log is kept, so its end count adds up to 2 over both rounds.
    g_Error = ErrorState{};
    if (mode == 0) g_Error.dialogsOff = true;
    else g_Error.dialogOn = false;
    ::testing::internal::CaptureStdout();
    Error_Raise("quiet");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_log.dialogs, 0);
    EXPECT_TRUE(g_Error.fatalShown);
  }
  EXPECT_EQ(g_log.ends, 2);
}

TEST_F(ErrorPath, NonFatalShowOffersIgnore) {
  g_log = HookLog{};
  Error_SetHooks(RecordingHooks());
  ::testing::internal::CaptureStdout();
  // throwIt is still true here, so the case would fail with a ScriptError if Error_Show went
  // through the throw hook.
  Error_Show("warn", false);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(g_log.ignoreAllowed);
  EXPECT_FALSE(g_Error.fatalShown);  // the dialog answered Ignore
  EXPECT_EQ(g_log.ends, 0);
  g_Error.errorsFatal = true;  // the game option makes every error end the game
  ::testing::internal::CaptureStdout();
  Error_Show("warn again", false);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_log.ignoreAllowed);
  EXPECT_EQ(g_log.ends, 1);
}

TEST(ErrorDialogText, TabsAndLineBreaks) {
  // The text starts with a rule of 43 underscores, even when the message is empty. Each break
  // becomes one "\r\n", whether it was "\r\n", "\n\r", "\n" or a lone "\r", so "\n\n" stays two
  // breaks.
  std::string rule = "\r\n" + std::string(43, '_') + "\r\n";
  EXPECT_EQ(Error_FormatDialogText("a\tb\r\nc\n\nd"), rule + "a       b\r\nc\r\n\r\nd");
  EXPECT_EQ(Error_FormatDialogText("x\n\ry\r"), rule + "x\r\ny\r\n");
  EXPECT_EQ(Error_FormatDialogText(""), rule);
}

}  // namespace
