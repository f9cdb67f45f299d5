// Asynchronous buffer save and load requests, their groups and builtins.
#include "Files/Buffer/Buffer_Async.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Data_Structures_Args.h"
#include "Files/IO/LoadSaveFOpen.h"

using dsargs::Arg;
using dsargs::Int;

namespace {

// One file of a request. A save carries its bytes in data, while a load keeps only the buffer
// index and applies size and offset when Step copies the file in.
struct FileEntry {
  int32_t buffer = -1;
  std::string name;
  std::vector<uint8_t> data;  // saves: the bytes taken at call time
  int64_t size = 0;
  int64_t offset = 0;
};

// Entries are handled newest first, as the calls put them at the head of their list.
std::vector<FileEntry> s_saves, s_loads;
std::string s_group;
bool s_groupOpen = false;

// Decides whether Step puts the group folder in front of a name. "C:\a" and "/ab" are absolute,
// "C:ab" is not. The length test covers the reads of n[1] and n[2].
bool Absolute(const std::string& n) {
  if (n.size() < 3) return false;
  return (n[1] == ':' && (n[2] == '\\' || n[2] == '/')) || n[0] == '\\' || n[0] == '/' || n.compare(0, 4, "\\\\?\\") == 0;
}

// Takes back the use that F_LoadAsync added. A bad index or an empty slot is only logged, and the
// count is held at 0 so that a surplus call can't hide a later use.
void DecUse(int32_t index) {
  int32_t capacity = 0;
  Buffer_CountInUse(nullptr, &capacity);
  if (index < 0 || index >= capacity) {
    DebugConsoleOutput("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
    return;
  }
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    DebugConsoleOutput("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
    return;
  }
  if (--b->m_useCount < 0) {
    DebugConsoleOutput("Decrementing buffer ref count to less than zero\n");
    b->m_useCount = 0;
  }
}

// Owns the entries from Start on, so the static lists are free for the next group. m_result starts
// at 1 and drops to 0 as soon as one entry fails.
struct ASYNC_SAVE_LOAD_REQ_CONTEXT : HTTP_REQ_CONTEXT {
  ASYNC_SAVE_LOAD_REQ_CONTEXT(std::vector<FileEntry> entries, std::string group, bool save);
  std::vector<FileEntry> m_entries;
  std::string m_group;
  bool m_isSave;
  int32_t m_result = 1;
  int32_t m_error = 0;
};

// Once a save file of that name exists, only that one is read; a failure there does not fall back
// to the bundle. A hook that is not set counts as a failure.
bool ReadEither(const std::string& name, std::vector<uint8_t>* out) {
  if (g_BufferFiles.saveFileExists && g_BufferFiles.saveFileExists(name))
    return g_BufferFiles.readSaveFile && g_BufferFiles.readSaveFile(name, out);
  return g_BufferFiles.readBundleFile && g_BufferFiles.readBundleFile(name, out);
}

// Handles the whole request in a single call. The entries were appended, so walking them backwards
// gives newest first. A failed entry does not stop the others.
void Step(HTTP_REQ_CONTEXT* request) {
  auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
  for (auto it = r->m_entries.rbegin(); it != r->m_entries.rend(); ++it) {
    FileEntry& e = *it;
    bool plain = Absolute(e.name) || r->m_group.empty();
    // In group "default", "a.sav" becomes "default/a.sav"; absolute names and an empty group name
    // leave it as given.
    std::string target = plain ? e.name : r->m_group + "/" + e.name;
    if (r->m_isSave) {
      if (!g_BufferFiles.writeSaveFile || !g_BufferFiles.writeSaveFile(target, e.data.data(), e.data.size()))
        r->m_result = 0;
      continue;
    }
    std::vector<uint8_t> bytes;
    // A load tries the group's folder first and then the bare name, so "default/a.dat" is followed
    // by "a.dat". With a plain name both would be the same, so there is no second try.
    if (!ReadEither(target, &bytes) && (plain || !ReadEither(e.name, &bytes))) {
      r->m_result = 0;
      continue;
    }
    IBuffer* b = Buffer_Get(e.buffer);
    // An empty file counts as read but leaves the buffer as it was.
    if (b && !bytes.empty())
      Buffer_CopyMemory(b, bytes.data(), int64_t(bytes.size()), 0, e.size, e.offset, true, false, false);
  }
  // Finished means done, not successful: m_result carries the outcome.
  r->m_status = kAsyncStatusFinished;
}

int Complete(HTTP_REQ_CONTEXT* request, void*, int32_t* map) {
  auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(request);
  // Each load entry took one use of its buffer, so each gives one back, whether or not its file
  // was read. Saves copied their bytes and hold no use.
  if (!r->m_isSave)
    for (const FileEntry& e : r->m_entries) DecUse(e.buffer);
  DsMapPair pairs[] = {{"id", double(r->m_id), nullptr}, {"status", double(r->m_result), nullptr}, {"error", 0, nullptr}};
  *map = DsMap_CreateFromPairs(3, pairs);
  return kAsyncEventSaveLoad;
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(std::vector<FileEntry> entries, std::string group, bool save)
    : HTTP_REQ_CONTEXT(nullptr, 0, Complete, nullptr, nullptr, false),
      m_entries(std::move(entries)), m_group(std::move(group)), m_isSave(save) {
  m_poll = Step;
}

// Hands the collected entries to a new request and returns its id, the same id Complete later puts
// in the event's map. -1 means that no request was made.
int32_t Start(bool save, const std::string& group) {
  std::vector<FileEntry> entries = save ? std::move(s_saves) : std::move(s_loads);
  // Both lists must be empty afterwards, or NewEntry would refuse the other kind in the next
  // group.
  s_saves.clear();
  s_loads.clear();
  if (!save) {
    int32_t bundleFiles = 0;
    // A single load may come from the bundle. With two or more, one bundled name is enough to
    // refuse them all, so the search stops at the first hit and bundleFiles is only ever 0 or 1.
    if (entries.size() > 1) {
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        DebugConsoleOutput("LOAD: checking file %s\n", it->name.c_str());
        if (g_BufferFiles.bundleFileExists && g_BufferFiles.bundleFileExists(it->name)) {
          bundleFiles = 1;
          break;
        }
      }
    }
    DebugConsoleOutput("LOAD: numFiles %d, numBundleFiles %d\n", int(entries.size()), bundleFiles);
    if (bundleFiles) {
      // No request: the buffers are no longer waiting for it.
      for (const FileEntry& e : entries) DecUse(e.buffer);
      Error_Raise("Do not mix buffer loads from bundle and savedata in one group.");
      return -1;
    }
  }
  return (new ASYNC_SAVE_LOAD_REQ_CONTEXT(std::move(entries), group, save))->m_id;
}

// The checks both calls make and the entry they start; null after an error.
IBuffer* NewEntry(RValue& result, int argc, RValue* args, const std::vector<FileEntry>& other, FileEntry* e) {
  RValue_SetReal(&result, -1);
  // The other list can only hold entries while a group is open, so single calls pass this test.
  if (!other.empty()) {
    Error_Raise("mixing async save and loads in the same group");
    return nullptr;
  }
  e->buffer = Int(argc, args, 0);
  IBuffer* b = Buffer_Get(e->buffer);
  if (!b) {
    Error_Raise("Illegal Buffer Index %d", e->buffer);
    return nullptr;
  }
  e->name = Arg_GetString(Arg(argc, args, 1), 0);
  e->offset = Arg_GetInt64(Arg(argc, args, 2), 0);
  e->size = Arg_GetInt64(Arg(argc, args, 3), 0);
  return b;
}

DS_BUILTIN(F_SaveAsync) {
  FileEntry e;
  IBuffer* b = NewEntry(result, argc, args, s_loads, &e);
  if (!b) return;
  // The bytes are taken now, from the used part.
  e.offset = std::clamp<int64_t>(e.offset, 0, b->m_usedSize);
  // A negative size, or one past the end, means up to the end of the used part: with 100 bytes
  // used, offset 80 and size 50 give 20 bytes.
  if (e.size < 0 || e.offset + e.size > b->m_usedSize) e.size = b->m_usedSize - e.offset;
  e.data.assign(b->m_data + e.offset, b->m_data + e.offset + e.size);
  s_saves.push_back(std::move(e));
  // Outside a group the request starts at once. Inside one the result stays -1, and the id comes
  // from buffer_async_group_end.
  if (!s_groupOpen) RValue_SetReal(&result, Start(true, "default"));
}

DS_BUILTIN(F_LoadAsync) {
  FileEntry e;
  IBuffer* b = NewEntry(result, argc, args, s_saves, &e);
  if (!b) return;
  // Held until Complete, so that buffer_delete and buffer_resize refuse the buffer while the load
  // is waiting.
  ++b->m_useCount;
  s_loads.push_back(std::move(e));
  if (!s_groupOpen) RValue_SetReal(&result, Start(false, "default"));
}

DS_BUILTIN(F_GroupBegin) {
  if (s_groupOpen) return Error_Raise("only one buffer group at a time");
  std::string name = Arg_GetString(Arg(argc, args, 0), 0);
  // Step uses the name as a folder in front of each relative file name, so it has to be a single
  // path part.
  if (name.find_first_of(" \t\r\n\\/") != std::string::npos)
    return Error_Raise("Group name should not contain whitespace or slash characters.");
  s_group = name;
  s_groupOpen = true;
}

DS_BUILTIN(F_GroupEnd) {
  RValue_SetReal(&result, -1);
  if (!s_groupOpen) return Error_Raise("no matching buffer_group_begin");
  // The group is closed before its content is checked, so even an empty one ends here and a new
  // one can begin.
  std::string group = std::move(s_group);
  s_group.clear();
  s_groupOpen = false;
  if (s_loads.empty() && s_saves.empty()) return Error_Raise("no content in group to save");
  // NewEntry keeps the kinds apart, so an empty load list means that the group holds saves.
  RValue_SetReal(&result, Start(s_loads.empty(), group));
}

// The name alone decides the answer: 1 for those in kTexts, 0 for all others, known or not.
DS_BUILTIN(F_GroupOption) {
  RValue_SetReal(&result, 0);
  const char* name = Arg_GetString(Arg(argc, args, 0), 0);
  static const char* const kTexts[] = {"subtitle", "slottitle", "ps4_titleid", "ps4_fingerprint", "ps5_titleid",
                                       "ps5_fingerprint", "showdialog"};
  static const char* const kOthers[] = {"ps5_nospace_dialog", "ps5_retrysavewhennospace", "savepadindex",
                                        "saveslotsize", "vita_outofspace_msg", "accountindex", "ps_create_backup"};
  for (const char* t : kTexts)
    if (std::strcmp(name, t) == 0) return RValue_SetReal(&result, 1);
  for (const char* t : kOthers)
    if (std::strcmp(name, t) == 0) return;
  if (std::strcmp(name, "temprloc") == 0) {
    // A script may not widen where files are written: the folder is not added.
    DebugConsoleOutput("buffer_async_group_option: \"temprloc\" is ignored\n");
    return;
  }
  DebugConsoleOutput("unknown option %s passed to F_BUFFER_Async_Group_Option\n", name);
}

}  // namespace

void Buffer_RegisterAsyncBuiltins() {
  Function_Add("buffer_save_async", F_SaveAsync, 4);
  Function_Add("buffer_load_async", F_LoadAsync, 4);
  Function_Add("buffer_async_group_begin", F_GroupBegin, 1);
  Function_Add("buffer_async_group_end", F_GroupEnd, 0);
  Function_Add("buffer_async_group_option", F_GroupOption, 2);
}

// Requests already started own their entries and are not touched.
void Buffer_AsyncFreeAll() {
  s_saves.clear();
  s_loads.clear();
  s_group.clear();
  s_groupOpen = false;
}
