// The dialog builtins: modal messages, questions, text and file dialogs, and their asynchronous forms.
#include "Files/Function/Function_InteractionDialog.h"

#include <cstdlib>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/InputQuery.h"
#include "Files/IO/IO_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Shows dialogs for scripts: the bodies turn script arguments into C++ strings, pass them to a
// dialog routine and write its answer into result. The blocking ones wait for the answer and then
// call IO_Clear, while the asynchronous ones queue a request and return its id as a real. TextForm
// and Text are the two ways an argument becomes a string. kBodies ties script names to bodies, and
// Dialog_Bodies hands that table to the registrar.
#define BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// Any value's text form, as the message dialogs show it.
std::string TextForm(int argc, RValue* args, int i) {
  // A missing argument reads as empty text, so callers can ask for optional arguments without
  // testing argc.
  if (i >= argc) return "";
  size_t capacity = 64;
  char* base = static_cast<char*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
  char* cursor = base;
  *base = 0;
  // The append receives the addresses of cursor, base and capacity, so it can replace the buffer;
  // the length and the Free below must therefore use the updated base.
  RValue_AppendText(&cursor, &base, &capacity, &args[i]);
  std::string text(base, static_cast<size_t>(cursor - base));
  MemoryManager::Free(base);
  return text;
}
std::string Text(int argc, RValue* args, int i) {
  if (i >= argc) return "";
  // Conversion goes through Arg_GetString here, and a null pointer becomes empty text because
  // building a std::string from null is undefined.
  const char* s = Arg_GetString(args, i);
  return s ? s : "";
}

BUILTIN(F_ShowMessage) {
  RValue_SetUndefined(&result);
  Dialog_ShowMessage(TextForm(argc, args, 0));
  IO_Clear();
}

BUILTIN(F_ShowQuestion) {
  const bool yes = Question_Show(TextForm(argc, args, 0));
  RValue_SetReal(&result, yes ? 1 : 0);
  IO_Clear();
}

BUILTIN(F_ShowError) {
  RValue_SetUndefined(&result);
  const std::string text = TextForm(argc, args, 0);
  if (argc >= 2) (void)Arg_GetBool(args, 1);   // the error path decides what follows, abort or not
  Error_RaiseText(text.c_str());
}

BUILTIN(F_ShowInfo) {
  RValue_SetUndefined(&result);
  DebugConsoleOutput("show_info(str) not supported\n");
  IO_Clear();
}

BUILTIN(F_LoadInfo) {
  DebugConsoleOutput("load_info(str) not supported\n");
  RValue_SetReal(&result, 0);
}

BUILTIN(F_GetString) {
  std::string answer;
  const std::string prompt = Text(argc, args, 0), def = TextForm(argc, args, 1);
  const bool ok = InputQuery_Show("get_string", prompt, def, &answer);
  IO_Clear();
  // A cancelled query returns empty text, the same as confirming an empty entry.
  RValue_SetString(&result, ok ? answer.c_str() : "");
}

BUILTIN(F_GetInteger) {
  std::string answer;
  const std::string prompt = Text(argc, args, 0), def = TextForm(argc, args, 1);
  const bool ok = InputQuery_Show("get_integer", prompt, def, &answer);
  IO_Clear();
  // strtod reads the leading number and keeps fractions: 2.5 stays 2.5, 12abc gives 12 and abc
  // gives 0.
  if (ok) RValue_SetReal(&result, std::strtod(answer.c_str(), nullptr));   // cancelled: nothing stored
}

BUILTIN(F_ShowMessageAsync) {
  const int32_t id = Dialog_QueueMessage(Dialog_Caption(), TextForm(argc, args, 0));
  IO_Clear();
  RValue_SetReal(&result, id);
}

BUILTIN(F_ShowQuestionAsync) {
  const int32_t id = Dialog_QueueQuestion(Dialog_Caption(), TextForm(argc, args, 0));
  IO_Clear();
  RValue_SetReal(&result, id);
}

// Also registered for get_integer_async, so both names queue the same kind of request.
BUILTIN(F_GetStringAsync) {
  const std::string prompt = Text(argc, args, 0), def = TextForm(argc, args, 1);
  RValue_SetReal(&result, Dialog_QueueInputQuery(Dialog_Caption(), prompt, def));
}

BUILTIN(F_GetLoginAsync) {
  const std::string user = Text(argc, args, 0), password = Text(argc, args, 1);
  RValue_SetReal(&result, Dialog_QueueLogin(user, password));
}

// Save picks the dialog and Ext decides whether arguments 2 and 3 are read as directory and title.
// Both also index kNames, so Save true with Ext false gives get_save_filename.
template <bool Save, bool Ext>
BUILTIN(F_FileDialog) {
  static const char* const kNames[2][2] = {{"get_open_filename", "get_open_filename_ext"},
                                           {"get_save_filename", "get_save_filename_ext"}};
  const std::string filter = Text(argc, args, 0), name = Text(argc, args, 1);
  const std::string dir = Ext ? Text(argc, args, 2) : "", title = Ext ? Text(argc, args, 3) : "";
  const char* caller = kNames[Save][Ext];
  const std::string path = Save ? File_SaveDialog(caller, filter, name, dir, title)
                                : File_OpenDialog(caller, filter, name, dir, title);
  IO_Clear();
  RValue_SetString(&result, path.c_str());
}

const BuiltinBody kBodies[] = {
    {"show_message", F_ShowMessage},
    {"show_question", F_ShowQuestion},
    {"show_message_async", F_ShowMessageAsync},
    {"show_question_async", F_ShowQuestionAsync},
    {"show_error", F_ShowError},
    {"show_info", F_ShowInfo},
    {"load_info", F_LoadInfo},
    {"get_integer", F_GetInteger},
    {"get_integer_async", F_GetStringAsync},
    {"get_string", F_GetString},
    {"get_string_async", F_GetStringAsync},
    {"get_login_async", F_GetLoginAsync},
    {"get_open_filename", F_FileDialog<false, false>},
    {"get_save_filename", F_FileDialog<true, false>},
    {"get_open_filename_ext", F_FileDialog<false, true>},
    {"get_save_filename_ext", F_FileDialog<true, true>},
};

}  // namespace

BuiltinBodies Dialog_Bodies() { return BodiesOf(kBodies); }
