// The dialog window on a private X server: text typed into the entry window comes back
// through OK, Escape cancels, the login's two fields, the prompt's lines grow the window, and
// the file dialogs (open needs an existing file; save proposes the filter's extension and asks
// before replacing). Skipped when no display can be opened.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Host/Dialog/Host_Dialog.h"
#include "Host/System/Host_Signal.h"
#include "Host/Window/Host_Window.h"
#include "tests/support/PrivateXServer.h"

namespace {

class DialogWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PrivateXServer(170);
    available_ = server_->Start() && !Host_Window_IsHeadless() && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  static void TearDownTestSuite() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!available_) GTEST_SKIP() << "no display can be opened";
    display_ = Host_Dialog_NewDisplay();
  }
  std::unique_ptr<HostDialogSession> Open(HostDialogRequest q) {
    auto s = display_->Open(q);
    EXPECT_NE(s->WindowId(), 0u) << "the dialog window was not made";
    return s;
  }
  static void Type(const HostDialogSession& s, const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = s.WindowId();
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
  }
  static void Key(const HostDialogSession& s, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = s.WindowId();
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
  }
  // Polls as the frame loop would; false when no answer came.
  static bool Answer(HostDialogSession& s, HostDialogAnswer* a) {
    for (int i = 0; i < 20; ++i)
      if (s.Poll(a)) return true;
    return false;
  }
  static int Height(const HostDialogSession& s) {
    int w = 0, h = 0;
    SDL_GetWindowSize(SDL_GetWindowFromID(s.WindowId()), &w, &h);
    return h;
  }

  static PrivateXServer* server_;
  static bool available_;
  std::unique_ptr<HostDialogProvider> display_;
};
PrivateXServer* DialogWindowTest::server_ = nullptr;
bool DialogWindowTest::available_ = false;

HostDialogRequest Entry(const char* prompt, const char* def) {
  HostDialogRequest q;
  q.kind = HostDialogKind::kTextEntry;
  q.caption = "Test";
  q.text = prompt;
  q.second = def;
  return q;
}

TEST_F(DialogWindowTest, TypedTextComesBackThroughOk) {
  auto s = Open(Entry("Your name?", "Lady "));
  HostDialogAnswer a;
  EXPECT_FALSE(s->Poll(&a));   // open, nothing typed yet
  Type(*s, "Adx");
  Key(*s, SDLK_BACKSPACE);
  Type(*s, "a \xC3\xA9");
  Key(*s, SDLK_RETURN);
  ASSERT_TRUE(Answer(*s, &a));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "Lady Ada \xC3\xA9");

  auto cancelled = Open(Entry("Your name?", "x"));
  Type(*cancelled, "y");
  Key(*cancelled, SDLK_ESCAPE);
  ASSERT_TRUE(Answer(*cancelled, &a));
  EXPECT_FALSE(a.ok);
}

// A message with buttons of its own answers the one pressed: Return the first, a click any;
// closing its window answers "closed". Shown modally it also ends, as closed, when the run is
// asked to end (SIGTERM) or another window is being closed, which is left for the game.
TEST_F(DialogWindowTest, MessagesWithButtonsAnswerThePressAndEndOnACloseOrASignal) {
  HostDialogRequest q;
  q.kind = HostDialogKind::kMessage;
  q.caption = "Code Error";
  q.text = "Something went wrong\nat line 3";
  q.buttons = {"Abort", "Ignore", "Copy"};
  HostDialogAnswer a;
  auto byKey = Open(q);
  Key(*byKey, SDLK_RETURN);
  ASSERT_TRUE(Answer(*byKey, &a));
  EXPECT_EQ(a.button, 0);

  // The buttons sit right-aligned along the bottom, 57 units apart: the middle one's centre.
  auto byClick = Open(q);
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = byClick->WindowId();
  e.button.button = SDL_BUTTON_LEFT;
  e.button.clicks = 1;
  e.button.x = static_cast<int>((316 - 2 * 57 + 25) * 1.5);
  e.button.y = Height(*byClick) - static_cast<int>(14 * 1.625);
  SDL_PushEvent(&e);
  ASSERT_TRUE(Answer(*byClick, &a));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.button, 1);

  auto closed = Open(q);
  SDL_Event c{};
  c.type = SDL_WINDOWEVENT;
  c.window.event = SDL_WINDOWEVENT_CLOSE;
  c.window.windowID = closed->WindowId();
  SDL_PushEvent(&c);
  ASSERT_TRUE(Answer(*closed, &a));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.button, kDialogClosed);

  // Modal: a SIGTERM already recorded ends it at once.
  Host_Signal_InstallTermination();
  std::raise(SIGTERM);
  auto start = std::chrono::steady_clock::now();
  a = display_->Run(q);
  EXPECT_EQ(a.button, kDialogClosed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  Host_Signal_ResetTermination();

  // Modal: another window's close ends it and stays queued for the game's pump.
  SDL_Event other{};
  other.type = SDL_WINDOWEVENT;
  other.window.event = SDL_WINDOWEVENT_CLOSE;
  other.window.windowID = 4242;
  SDL_PushEvent(&other);
  start = std::chrono::steady_clock::now();
  a = display_->Run(q);
  EXPECT_EQ(a.button, kDialogClosed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  SDL_PumpEvents();
  SDL_Event left[16];
  const int n = SDL_PeepEvents(left, 16, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  bool kept = false;
  for (int i = 0; i < n; ++i) kept = kept || (left[i].window.windowID == 4242 && left[i].window.event == SDL_WINDOWEVENT_CLOSE);
  EXPECT_TRUE(kept);
}

TEST_F(DialogWindowTest, LoginFieldsAndPromptLinesGrowTheWindow) {
  HostDialogRequest q;
  q.kind = HostDialogKind::kLogin;
  q.caption = "Login";
  q.text = "ann";
  auto s = Open(q);
  Type(*s, "e");
  Key(*s, SDLK_TAB);
  Type(*s, "s3cret");
  Key(*s, SDLK_RETURN);
  HostDialogAnswer a;
  ASSERT_TRUE(Answer(*s, &a));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "anne");
  EXPECT_EQ(a.second, "s3cret");

  auto one = Open(Entry("one", ""));
  auto two = Open(Entry("one\ntwo", ""));
  auto three = Open(Entry("one\ntwo\nthree", ""));
  EXPECT_GT(Height(*two), Height(*one));
  EXPECT_EQ(Height(*three) - Height(*two), Height(*two) - Height(*one));   // a line height each
}

TEST_F(DialogWindowTest, FileDialogsCheckTheFileAndProposeTheExtension) {
  char dir[] = "/tmp/kv_dialog_filesXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  FILE* f = std::fopen((d + "/old.png").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  HostDialogRequest save;
  save.kind = HostDialogKind::kSaveFile;
  save.filter = "Images|*.png";
  save.directory = d;
  auto s = Open(save);
  Type(*s, "shot");
  Key(*s, SDLK_RETURN);
  HostDialogAnswer a;
  ASSERT_TRUE(Answer(*s, &a));
  EXPECT_EQ(a.text, d + "/shot.png");   // the filter's extension proposed

  auto replace = Open(save);
  Type(*replace, "old");
  Key(*replace, SDLK_RETURN);
  EXPECT_FALSE(Answer(*replace, &a));   // asks before replacing
  Key(*replace, SDLK_RETURN);
  ASSERT_TRUE(Answer(*replace, &a));
  EXPECT_EQ(a.text, d + "/old.png");

  HostDialogRequest open;
  open.kind = HostDialogKind::kOpenFile;
  open.filter = "Images|*.png";
  open.directory = d;
  open.text = "missing.png";
  auto o = Open(open);
  Key(*o, SDLK_RETURN);
  EXPECT_FALSE(Answer(*o, &a));   // must exist
  for (int i = 0; i < 11; ++i) Key(*o, SDLK_BACKSPACE);
  Type(*o, "old.png");
  Key(*o, SDLK_RETURN);
  ASSERT_TRUE(Answer(*o, &a));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, d + "/old.png");
  std::remove((d + "/old.png").c_str());
  rmdir(dir);
}

}  // namespace
