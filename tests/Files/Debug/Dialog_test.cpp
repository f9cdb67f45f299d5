// The dialog builtins over a scripted provider and the headless one: modal answers, the
// asynchronous queue (one open at a time, oldest first, event 63 maps), file dialogs joining
// the permission lists, and the headless answers with their one-time log lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_InteractionDialog.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Dialog/Host_Dialog.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

namespace {

// Runs the dialog builtins by name against a provider with queued answers, then compares return
// values, the requests the provider was shown, and console text. Modal calls return their answer
// directly. Asynchronous calls return an id, and the outcome arrives later, when Walk passes Fire
// to AsyncRequests_Walk and Fire copies the event's map into s_events. Fire is a plain function,
// so it reaches the running test through s_events and s_scripted, which SetUp has to reset.
// Answers are consumed in the order pushed, so the pushes must match the order in which the
// dialogs open.
struct Capture : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    // One call's text is cut to 1023 characters here. Successive calls are joined without a
    // separator, so expected texts must carry their own newlines.
    char buf[1024];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    text += buf;
  }
};

// One delivered event: its kind and its map as key -> text of the value.
struct Delivered {
  int kind;
  std::map<std::string, std::string> map;
  std::vector<std::string> keys;   // in map order
  // How many dialogs the provider had shown when the event arrived. This lets a test prove that an
  // event came before the next dialog opened, which the final count cannot show.
  size_t shownWhenFired;
};
std::vector<Delivered> s_events;
HostDialogScripted* s_scripted = nullptr;

// Strings pass through unchanged and other kinds are printed from val with %g. That keeps six
// significant digits: 12 gives "12", but 1000000 would give "1e+06" and no longer match an id
// written by std::to_string.
std::string ValueText(const RValue* v) {
  if (RValue_Kind(v) == VALUE_STRING) return RValue_GetCString(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v->val);
  return buf;
}

// The map is copied during the callback, so the tests do not depend on g_AsyncLoadMap afterwards.
// If no map is found, the event is still recorded, with an empty one.
void Fire(int kind) {
  Delivered d{kind, {}, {}, s_scripted ? s_scripted->Shown().size() : 0};
  if (CDS_Map* m = DsMap_Get(g_AsyncLoadMap)) {
    for (SDsMapEntry* e = m->FindFirst(); e; e = m->FindNext(&e->key)) {
      d.map[RValue_GetCString(&e->key)] = ValueText(&e->value);
    }
  }
  s_events.push_back(std::move(d));
}

using bt::Call;
using bt::V;

class Dialogs : public ::testing::Test {
 protected:
  // The consoles are replaced first, so whatever the rest of the set-up prints lands in the
  // captures. The table and the allowed paths are emptied so that rows or permissions from an
  // earlier test cannot decide a result here.
  void SetUp() override {
    savedOut_ = g_OutputConsole;
    savedDebug_ = g_DebugConsole;
    g_OutputConsole = &out_;
    g_DebugConsole = &debug_;
    Function_FreeTable();
    // Each row pairs a builtin's name with the number of arguments it is called with below.
    // Dialog_Bodies supplies the implementations for these rows.
    const BuiltinRow rows[] = {
        {"show_message", 1},        {"show_question", 1},         {"show_message_async", 1},
        {"show_question_async", 1}, {"show_error", 2},            {"show_info", 0},
        {"load_info", 1},           {"get_integer", 2},           {"get_integer_async", 2},
        {"get_string", 2},          {"get_string_async", 2},      {"get_login_async", 2},
        {"get_open_filename", 2},   {"get_save_filename", 2},     {"get_open_filename_ext", 4},
        {"get_save_filename_ext", 4},
    };
    Function_AddRows(rows, sizeof rows / sizeof rows[0], {Dialog_Bodies()});
    s_events.clear();
    s_scripted = &scripted_;
    Host_Dialog_SetProvider(&scripted_);
    LoadSave_ClearAllowedPaths();
  }
  void TearDown() override {
    // Pending requests go first, while the provider is still set. The provider and both consoles
    // are members of this fixture, so the globals must stop pointing at them before the fixture is
    // destroyed.
    AsyncRequests_FreeAll();
    Host_Dialog_SetProvider(nullptr);
    s_scripted = nullptr;
    Function_FreeTable();
    LoadSave_ClearAllowedPaths();
    g_OutputConsole = savedOut_;
    g_DebugConsole = savedDebug_;
  }
  static std::string CallText(const char* name, std::vector<V> args) { return Call(name, std::move(args)).Text(); }
  static void Walk() { AsyncRequests_Walk(Fire); }
  static HostDialogAnswer Ok(const char* text = "", const char* second = "") { return HostDialogAnswer{true, text, second}; }

  HostDialogScripted scripted_;
  Capture out_, debug_;
  tagIConsole* savedOut_ = nullptr;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(Dialogs, AsyncDialogsOpenOneAtATimeOldestFirstAfterTheEventBefore) {
  // With one poll before the answer, the first Walk finds the dialog open and the second closes
  // it. That gap is what makes the waiting second dialog observable.
  scripted_.pollsBeforeAnswer = 1;
  scripted_.Push(Ok());
  scripted_.Push(Ok());
  const double first = Call("show_message_async", {"one"}).Real();
  // A number is passed on purpose: the request must show it as the text "2".
  const double second = Call("show_message_async", {2}).Real();
  EXPECT_NE(first, second);
  ASSERT_EQ(scripted_.Shown().size(), 1u);   // the second waits
  EXPECT_EQ(scripted_.Shown()[0].text, "one");
  EXPECT_EQ(scripted_.Shown()[0].kind, HostDialogKind::kMessage);
  Walk();   // still open
  EXPECT_TRUE(s_events.empty());
  Walk();   // the first closes: its event, then the second opens
  ASSERT_EQ(s_events.size(), 1u);
  EXPECT_EQ(s_events[0].kind, kAsyncEventDialog);
  // One dialog had been shown when the event fired, yet two have been shown once Walk returns, so
  // the second opened after the first one's event.
  EXPECT_EQ(s_events[0].shownWhenFired, 1u);
  EXPECT_EQ(s_events[0].map, (std::map<std::string, std::string>{{"id", std::to_string(int(first))}, {"status", "1"}}));
  ASSERT_EQ(scripted_.Shown().size(), 2u);
  EXPECT_EQ(scripted_.Shown()[1].text, "2");
  Walk();
  ASSERT_EQ(s_events.size(), 2u);
  EXPECT_EQ(s_events[1].map.at("id"), std::to_string(int(second)));
  EXPECT_EQ(Dialog_QueueLength(), 0);
  EXPECT_EQ(AsyncRequests_Count(), 0);
}

TEST_F(Dialogs, AsyncAnswersBecomeEventMaps) {
  // One builtin call, the answer it receives and the map its event must hold. For "12abc", result
  // keeps the whole text while value takes the leading number, 12. A cancelled question has an
  // empty result, not "0". Login status is not a plain yes or no: a confirmed dialog with an empty
  // user name gives 0, and one with a name gives 4.
  struct Case {
    const char* builtin;
    std::vector<const char*> args;
    HostDialogAnswer answer;
    std::map<std::string, std::string> expected;   // without "id"
  } const cases[] = {
      {"get_integer_async", {"How many?", "3"}, Ok("12abc"), {{"result", "12abc"}, {"value", "12"}, {"status", "1"}}},
      {"get_string_async", {"Name?", ""}, HostDialogAnswer{}, {{"result", ""}, {"value", "0"}, {"status", "0"}}},
      {"show_question_async", {"Sure?"}, Ok(), {{"result", "1"}, {"value", "1"}, {"status", "1"}}},
      {"show_question_async", {"Sure?"}, HostDialogAnswer{}, {{"result", ""}, {"value", "0"}, {"status", "0"}}},
      {"get_login_async", {"", ""}, Ok("", "secret"), {{"username", ""}, {"password", "secret"}, {"status", "0"}}},
      {"get_login_async", {"ann", ""}, Ok("ann", "pw"), {{"username", "ann"}, {"password", "pw"}, {"status", "4"}}},
      {"get_login_async", {"ann", "x"}, HostDialogAnswer{}, {{"username", ""}, {"password", ""}, {"status", "0"}}},
      {"show_message_async", {"hi"}, HostDialogAnswer{}, {{"status", "1"}}},   // closing a message is its OK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builtin);
    s_events.clear();
    scripted_.Push(c.answer);
    std::vector<V> args;
    for (const char* a : c.args) args.emplace_back(a);
    const double id = Call(c.builtin, std::move(args)).Real();
    Walk();
    ASSERT_EQ(s_events.size(), 1u);
    // The id is known only after the call, so it is added to a copy of the expected map. Comparing
    // whole maps also catches unexpected extra keys.
    auto expected = c.expected;
    expected["id"] = std::to_string(int(id));
    EXPECT_EQ(s_events[0].map, expected);
  }
  // The login dialog keeps its own caption and shows what it was given.
  const HostDialogRequest& login = scripted_.Shown()[5];
  // Index 5 is the sixth row of the table, the login opened with the name "ann". Inserting a row
  // before it shifts this index.
  EXPECT_EQ(login.kind, HostDialogKind::kLogin);
  EXPECT_EQ(login.caption, "Login");
  EXPECT_EQ(login.text, "ann");
  EXPECT_EQ(scripted_.Shown()[0].second, "3");
}

TEST_F(Dialogs, ModalDialogsReturnTheirAnswers) {
  scripted_.Push(Ok("typed"));
  scripted_.Push(HostDialogAnswer{});
  scripted_.Push(Ok("42.5xyz"));
  scripted_.Push(Ok());
  // Five answers serve six dialogs. The last get_integer finds the queue empty, which counts as a
  // cancel.
  scripted_.Push(HostDialogAnswer{});
  EXPECT_EQ(CallText("get_string", {"Name?", 7}), "typed");
  // Cancelling gives an empty text, not the default "x".
  EXPECT_EQ(CallText("get_string", {"Name?", "x"}), "");
  // The leading number is taken with its fraction, despite the builtin's name: "42.5xyz" gives
  // 42.5.
  EXPECT_EQ(Call("get_integer", {"N?", 1}).Real(), 42.5);
  EXPECT_EQ(Call("show_question", {"Sure?"}).Real(), 1);
  EXPECT_EQ(Call("show_question", {"Sure?"}).Real(), 0);
  EXPECT_NE(debug_.text.find("Finished dialog - IDOK\n"), std::string::npos);
  EXPECT_NE(debug_.text.find("Finished dialog - IDCANCEL\n"), std::string::npos);
  // get_integer cancelled stores nothing: the result stays as the caller made it.
  EXPECT_EQ(Call("get_integer", {"N?", 1}).Kind(), VALUE_UNDEFINED);
  const auto& shown = scripted_.Shown();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Name?");
  EXPECT_EQ(shown[0].second, "7");   // the default's text form
  EXPECT_EQ(shown[0].caption, Dialog_Caption());
}

TEST_F(Dialogs, ChosenFilesJoinThePermissionLists) {
  scripted_.Push(Ok("/tmp/kv_dialog_open.txt"));
  scripted_.Push(Ok("/tmp/kv_dialog_saved.png"));
  scripted_.Push(HostDialogAnswer{});
  EXPECT_EQ(CallText("get_open_filename", {"Text|*.txt", "a.txt"}), "/tmp/kv_dialog_open.txt");
  EXPECT_EQ(CallText("get_save_filename_ext", {"Images|*.png", "", "/tmp", "Keep"}),
            "/tmp/kv_dialog_saved.png");
  EXPECT_EQ(CallText("get_open_filename", {"Text|*.txt", ""}), "");
  // Opening grants reading and not writing, and saving grants writing. The lists were emptied in
  // SetUp, so these grants can come only from the dialogs above.
  EXPECT_TRUE(LoadSave_IsAllowedPath(kAllowRead, "/tmp/kv_dialog_open.txt"));
  EXPECT_FALSE(LoadSave_IsAllowedPath(kAllowWrite, "/tmp/kv_dialog_open.txt"));
  EXPECT_TRUE(LoadSave_IsAllowedPath(kAllowWrite, "/tmp/kv_dialog_saved.png"));
  const auto& shown = scripted_.Shown();
  EXPECT_EQ(shown[0].kind, HostDialogKind::kOpenFile);
  // The suggested file name travels in the request's text field. The ext form adds the directory
  // and the caption as its third and fourth arguments.
  EXPECT_EQ(shown[0].text, "a.txt");
  EXPECT_EQ(shown[1].kind, HostDialogKind::kSaveFile);
  EXPECT_EQ(shown[1].caption, "Keep");
  EXPECT_EQ(shown[1].directory, "/tmp");
  EXPECT_EQ(shown[1].filter, "Images|*.png");
}

TEST_F(Dialogs, HeadlessPrintsMessagesAndCancelsTheRest) {
  std::unique_ptr<HostDialogProvider> headless = Host_Dialog_NewHeadless();
  Host_Dialog_SetProvider(headless.get());
  // There is no scripted provider to count dialogs for now, so Fire records 0 for shownWhenFired.
  s_scripted = nullptr;
  Call("show_message", {"Hello there"});
  EXPECT_EQ(CallText("get_string", {"Name?", "default"}), "");
  EXPECT_EQ(CallText("get_string", {"Again?", ""}), "");
  EXPECT_EQ(Call("show_question", {"Sure?"}).Real(), 0);
  EXPECT_EQ(CallText("get_save_filename", {"Images|*.png", ""}), "");
  EXPECT_EQ(Call("get_integer", {"N?", 5}).Kind(), VALUE_UNDEFINED);
  // The comparison covers the whole output, so it also fixes the order. The cancel line is printed
  // once per builtin name, so get_string and get_integer each get their own.
  EXPECT_EQ(out_.text,
            "Hello there\n"
            "get_string: no display, dialog cancelled\n"   // once, though asked twice
            "show_question: no display, dialog cancelled\n"
            "get_save_filename: no display, dialog cancelled\n"
            "get_integer: no display, dialog cancelled\n");
  // Asynchronous forms answer at once: a message OK, a question No.
  out_.text.clear();
  Call("show_message_async", {"later"});
  Call("show_question_async", {"Sure?"});
  Walk();
  Walk();
  ASSERT_EQ(s_events.size(), 2u);
  EXPECT_EQ(s_events[0].map.at("status"), "1");
  EXPECT_EQ(s_events[1].map.at("status"), "0");
  EXPECT_EQ(out_.text, "later\nshow_question_async: no display, dialog cancelled\n");
}

TEST_F(Dialogs, ShowErrorRaisesItsTextAndInfoIsNotSupported) {
  {
    // Raised errors become exceptions while this object lives. The inner block ends that before
    // the unsupported builtins are called.
    bt::ErrorsThrow raising;
    EXPECT_NE(bt::RaisedBy("show_error", {"Broken save", 1}).find("Broken save"), std::string::npos);
    // A number is accepted as the message and raised as its text. The second argument is 1 above
    // and 0 here, and both calls raise.
    EXPECT_NE(bt::RaisedBy("show_error", {42, 0}).find("42"), std::string::npos);
  }
  Call("show_info", {});
  EXPECT_EQ(Call("load_info", {"x"}).Real(), 0);
  EXPECT_EQ(debug_.text, "show_info(str) not supported\nload_info(str) not supported\n");
}

}  // namespace
