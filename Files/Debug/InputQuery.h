// The engine's dialogs over the host's dialog provider: the modal text entry, question and
// file dialogs, and the asynchronous ones. Asynchronous requests are DIALOG_REQ_CONTEXTs in
// the request list; one is open at a time (the oldest), the game runs on meanwhile, and
// closing it completes the request under "HttpMutex" so the frame's walk posts event 63.
#pragma once
#include <cstdint>
#include <string>

#include "Files/IO/LoadSaveFOpen.h"

constexpr int kAsyncEventDialog = 63;

enum DialogRequestKind { kDialogTextEntry = 0, kDialogQuestion = 1, kDialogMessage = 2, kDialogLogin = 3 };

class HostDialogSession;

struct DIALOG_REQ_CONTEXT : HTTP_REQ_CONTEXT {
  DIALOG_REQ_CONTEXT(int kind, const char* caption, const char* first, const char* second);
  ~DIALOG_REQ_CONTEXT() override;
  std::string m_caption, m_first, m_second;
  int m_kind;
  DIALOG_REQ_CONTEXT* m_queueNext = nullptr;   // towards older requests
  HostDialogSession* m_session = nullptr;      // while shown
  std::string m_answer;                         // the completed answer (login: user, '\0', password)
  bool m_delivered = false;                     // its event was built
};

// Modal dialogs: the answer once closed. The caption is the game's display name.
bool InputQuery_Show(const char* caller, const std::string& prompt, const std::string& defaultText, std::string* out);
bool Question_Show(const std::string& text);
// File dialogs: the chosen path, or "" when cancelled. A chosen path joins the save area's
// read (open) or write (save) list as a whole file name.
std::string File_OpenDialog(const char* caller, const std::string& filter, const std::string& name,
                            const std::string& directory, const std::string& title);
std::string File_SaveDialog(const char* caller, const std::string& filter, const std::string& name,
                            const std::string& directory, const std::string& title);
// A message in a plain message box (printed when headless).
void Dialog_ShowMessage(const std::string& text);

// Asynchronous requests; each returns the request id.
int32_t Dialog_QueueInputQuery(const std::string& caption, const std::string& prompt, const std::string& defaultText);
int32_t Dialog_QueueQuestion(const std::string& caption, const std::string& text);
int32_t Dialog_QueueMessage(const std::string& caption, const std::string& text);
int32_t Dialog_QueueLogin(const std::string& user, const std::string& password);
// Queued requests not yet delivered (tests).
int Dialog_QueueLength();

// The title every dialog but the login shows: the game's display name.
std::string Dialog_Caption();
