// TGIN groups, their status, and the texture load manager's page and group requests.
#include "Files/Graphics/Graphics_TextureGroups.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/IO/LoadSave.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Loads texture pages from external files, singly or by group, and keeps the group table read from
// the archive. A request is a small state machine: RunTexture or RunGroup steps it to its end
// within the call, or lists it for TextureLoadManager_Update to step later. Workers hand file data
// and pixels back by request id under s_mutex, while StepTexture makes the records. A group
// request spawns page requests, then watches the flags TextureGroup_UpdateStatus derives from the
// pages. The table must be loaded, remapped to page ids and marked, in that order.
int (*g_TextureLoadingSpritePage)(int sprite) = nullptr;
int (*g_TextureFallbackPage)() = nullptr;

namespace {

std::vector<TextureGroupInfo> s_groups;
TextureLoadSettings s_settings;
// Guards both request lists and what workers store in a request. Some holders call functions that
// lock it again on the same thread, so it has to stay recursive.
Mutex s_mutex("TextureLoadMutex");

// Texture request states.
enum : int { T_New = 0, T_Pending = 1, T_Reading = 2, T_Decode = 3, T_Decoding = 4, T_DecodeHere = 5,
             T_Decoded = 6, T_Upload = 7, T_Done = 8, T_Cancelled = 9, T_Finished = 10, T_Invalid = 11,
             T_ReadFailed = 12, T_DecodeFailed = 13 };
// Group request states.
enum : int { G_New = 0, G_Waiting = 1, G_Loaded = 2, G_Cancelled = 3, G_Finished = 4, G_Invalid = 5, G_Failed = 6 };

// Worker callbacks find a request by id under the mutex and store their results and its next
// state there; everything else runs on the main thread.
struct TextureRequest {
  int id = 0, page = -1;
  // With prefetch the device texture is made too, not just the page's record. A cancelled request
  // stays listed until its next step notices the flag.
  bool prefetch = false, cancelled = false, result = false;
  std::atomic<int> state{T_New};
  std::string file;
  std::vector<uint8_t> data;
  uint8_t* pixels = nullptr;  // decoded on a worker
  int width = 0, height = 0;
  ~TextureRequest() { MemoryManager::Free(pixels); }
};
struct GroupRequest {
  int id = 0, group = -1;
  bool prefetch = false, cancelled = false, result = false;
  int state = G_New;
};
// Held by pointer in a list, so a request keeps its address while others are added or erased.
std::list<std::unique_ptr<TextureRequest>> s_textureRequests;
std::list<std::unique_ptr<GroupRequest>> s_groupRequests;
int s_nextTextureId = 0, s_nextGroupId = 0;

// Ids run from 0 to 0x7FFFFFFF and then start again at 0. They are never negative, which leaves -1
// free to mean "no request" in FindGroupRequest.
int NextId(int* counter) {
  const int id = *counter;
  *counter = *counter == 0x7FFFFFFF ? 0 : *counter + 1;
  return id;
}

// Copied byte by byte because archive offsets need not be aligned for a 32-bit read.
uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Zero-terminated text at an archive offset (0: none); null when it runs outside the archive.
const char* Text(const uint8_t* archive, uint32_t offset, bool* ok) {
  // An absent text is not an error, so ok stays as it was; it is cleared only when no terminator
  // is found inside the archive.
  if (offset == 0) return nullptr;
  const uint8_t* p = archive + offset;
  for (uint32_t n = 0; Archive_InImage(p + n, 1); ++n)
    if (p[n] == 0) return reinterpret_cast<const char*>(p);
  *ok = false;
  return nullptr;
}
// Reads a count followed by that many 32-bit values. Offset 0 gives an empty list and success;
// false means the list leaves the archive.
bool List(const uint8_t* archive, uint32_t offset, std::vector<int32_t>* out) {
  out->clear();
  if (offset == 0) return true;
  if (!Archive_InImage(archive + offset, 4)) return false;
  const uint32_t n = Word(archive + offset);
  // The limit keeps four times the count within 32 bits: 4 * 0x3FFFFFFF is 0xFFFFFFFC. The whole
  // list is checked here, so the loop below needs no test of its own.
  if (n > 0x3FFFFFFF || !Archive_InImage(archive + offset + 4, 4ull * n)) return false;
  for (uint32_t i = 0; i < n; ++i) out->push_back(static_cast<int32_t>(Word(archive + offset + 4 + 4 * i)));
  return true;
}

TexturePage* PageOf(int page) { return GR_Texture_GetLoadedPage(page); }

// Directory "tex", group "ui", page number 2 and extension ".bin" give "tex/ui_2.bin"; without a
// directory the name is "ui_2.bin". A page outside any group is named by its TXTR index. Names are
// cut at 259 characters.
std::string PageFileName(int pageId) {
  const TexturePage* p = PageOf(pageId);
  char name[260];
  const TextureGroupInfo* g = p ? TextureGroup_Get(p->groupIndex) : nullptr;
  if (g) {
    const char* ext = g->extension ? g->extension : "";
    const char* gname = g->name ? g->name : "";
    if (g->directory && *g->directory)
      std::snprintf(name, sizeof name, "%s/%s_%d%s", g->directory, gname, p->groupNumber, ext);
    else
      std::snprintf(name, sizeof name, "%s_%d%s", gname, p->groupNumber, ext);
  } else {
    std::snprintf(name, sizeof name, "texture_%d.kvtex", p ? p->txtrIndex : -1);
  }
  return name;
}

bool InSaveArea(const std::string& name) {
  return g_BufferFiles.saveFileExists && g_BufferFiles.saveFileExists(name);
}
// An empty file counts as a failed read, as does a hook that is not set.
bool ReadBundle(const std::string& name, std::vector<uint8_t>* out) {
  return g_BufferFiles.readBundleFile && g_BufferFiles.readBundleFile(name, out) && !out->empty();
}
// The save area's copy first, else the game's own file.
bool ReadPageFile(const std::string& name, std::vector<uint8_t>* out) {
  // Once a saved copy exists it decides the result: if reading it fails, the game's own file is
  // not tried.
  if (InSaveArea(name)) return g_BufferFiles.readSaveFile && g_BufferFiles.readSaveFile(name, out) && !out->empty();
  return ReadBundle(name, out);
}

// The caller must hold s_mutex for as long as it uses the result, since an erased request is
// destroyed at once.
TextureRequest* FindRequest(int id) {
  for (auto& r : s_textureRequests)
    if (r->id == id) return r.get();
  return nullptr;
}

// Completion of a worker read: data and the next state, or a failed read.
void OnTextureFileRead(std::vector<uint8_t> data, int id) {
  std::lock_guard<Mutex> lock(s_mutex);
  TextureRequest* r = FindRequest(id);
  if (!r) return;  // the request is gone: the data go with this call
  if (data.empty()) return void(r->state = T_ReadFailed);
  r->data = std::move(data);
  // Prefetched pages get their pixels from a worker because the device texture will need them; a
  // plain load goes straight to making the record.
  r->state = r->prefetch ? T_Decode : T_DecodeHere;
}

// The bundle path is resolved here, on the main thread (the path rules are not thread-safe);
// the worker only reads the file.
struct ReadJob {
  std::string path;
  int id;
};
// Runs on a worker and owns the job. A failed read is passed on as empty data, which
// OnTextureFileRead turns into T_ReadFailed.
void RunReadJob(void* argument) {
  auto* job = static_cast<ReadJob*>(argument);
  std::vector<uint8_t> data;
  if (job->path.empty() || !LoadSave_ReadWholeFile(job->path, &data)) data.clear();
  OnTextureFileRead(std::move(data), job->id);
  delete job;
}
bool StartRead(const TextureRequest& r) {
  auto* job = new ReadJob{LoadSave_BundlePath(r.file.c_str()), r.id};
  // After a successful submit the job belongs to RunReadJob and must not be touched here; on -1 it
  // never runs, so it is deleted below.
  if (g_pJobManager->SubmitJob(RunReadJob, 0, job, -1, nullptr, 0) != -1) return true;
  delete job;
  return false;
}

// Takes ownership of the pixels: they are freed if the request has gone, otherwise kept in it
// until DropData or the destructor. Null pixels mean the decode failed.
void OnTextureDecoded(uint8_t* pixels, int width, int height, uint64_t id, bool) {
  std::lock_guard<Mutex> lock(s_mutex);
  TextureRequest* r = FindRequest(static_cast<int>(id));
  if (!r) return MemoryManager::Free(pixels);
  if (!pixels) return void(r->state = T_DecodeFailed);
  MemoryManager::Free(r->pixels);
  r->pixels = pixels;
  r->width = width;
  r->height = height;
  r->state = T_Decoded;
}

// Lets go of the encoded data and any decoded pixels; the null pointer keeps the destructor from
// freeing the pixels a second time.
void DropData(TextureRequest& r) {
  r.data.clear();
  MemoryManager::Free(r.pixels);
  r.pixels = nullptr;
}

// The first failure of a page is reported, once for its whole group; draws that meet the
// page later stay quiet, and nothing asks for it again until a script does.
void MarkFailed(int page) {
  TexturePage* p = PageOf(page);
  // Failing paths reach this twice, at the failure and again in the request's last step; the
  // loadFailed test makes the second call do nothing.
  if (!p || p->loadFailed != 0) return;
  p->loadFailed = -1;
  TextureGroupInfo* g = TextureGroup_Get(p->groupIndex);
  if (g && g->reported) return;
  if (g) g->reported = 1;
  DebugConsoleOutput("Texture group %s: page file %s could not be loaded; its images are not drawn\n",
                     g && g->name ? g->name : "(none)", PageFileName(page).c_str());
}
// True when the page has a texture that is its own. A lent image does not count, so a page showing
// one is still treated as not loaded.
bool OwnRecord(const TexturePage* p) { return p && p->texture && !p->borrowed; }

// The page's own record from the encoded data (the record owns a copy).
bool MakeRecord(TextureRequest& r, TexturePage* p) {
  DebugConsoleOutput("Loaded texture - %s - %d(%08x)\n", r.file.c_str(), int(r.data.size()), unsigned(r.data.size()));
  // The record needs memory that outlives the request, whose own data are cleared below. Until
  // ownsImage is set the copy belongs to this function, so a failed creation frees it here.
  auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(r.data.size(), __FILE__, __LINE__, false));
  if (!copy) return false;
  std::memcpy(copy, r.data.data(), r.data.size());
  TextureInfo info;
  D3DTexture* t = GR_D3D_CreateTextureFromImage(copy, static_cast<uint32_t>(r.data.size()), &info, false);
  if (!t) {
    MemoryManager::Free(copy);
    return false;
  }
  t->ownsImage = true;
  t->pageId = r.page;
  p->texture = t;
  // Clearing borrowed makes OwnRecord true for this page; clearing loadFailed lets its group count
  // as loaded again after an earlier failure.
  p->borrowed = 0;
  p->loadFailed = 0;
  p->imageWidth = p->textureWidth = static_cast<uint16_t>(t->width);
  p->imageHeight = p->textureHeight = static_cast<uint16_t>(t->height);
  // Turns pixel positions into texture coordinates: on a page 512 wide, pixel 128 becomes 128 * (1
  // / 512) = 0.25. A size of 0 gives 1 and avoids the division.
  p->rcpWidth = t->width > 0 ? 1.0f / t->width : 1.0f;
  p->rcpHeight = t->height > 0 ? 1.0f / t->height : 1.0f;
  r.data.clear();
  return true;
}

// State 1: the save area's copy is read here; a queued request reads the game's own file on a
// worker (here when no workers run).
void StepPending(TextureRequest& r, bool queue) {
  r.file = PageFileName(r.page);
  if (queue && g_pJobManager && !InSaveArea(r.file)) {
    // Set before the job is submitted, because the worker may finish and store the next state
    // before StartRead returns; setting it afterwards would overwrite that result.
    r.state = T_Reading;
    if (StartRead(r)) return;
    MarkFailed(r.page);
    r.state = T_ReadFailed;
    return;
  }
  if (!ReadPageFile(r.file, &r.data)) {
    MarkFailed(r.page);
    return void(r.state = T_ReadFailed);
  }
  // T_Decode hands the work to a worker, so it is chosen only for a queued prefetch. A request
  // served at once must never enter a state that waits for a worker.
  r.state = !queue || !r.prefetch ? T_DecodeHere : T_Decode;
}

// One step of a page request. Queued requests read and decode on the job workers; a queued
// request moves at most one state a frame, so its page shows the lent image meanwhile.
void StepTexture(TextureRequest& r, bool queue) {
  TexturePage* p = PageOf(r.page);
  // A prefetch has one more step, making the device texture, before it is done.
  const int loadedNext = r.prefetch ? T_Upload : T_Done;
  switch (r.state.load()) {
    case T_New:
      r.state = p ? T_Pending : T_Invalid;
      return;
    case T_Pending:
      if (r.cancelled) return void(r.state = T_Cancelled);
      if (!p) return void(r.state = T_Invalid);
      // Another request may have loaded the page since this one was made; the file is then not
      // read again.
      if (OwnRecord(p)) return void(r.state = loadedNext);
      return StepPending(r, queue);
    case T_Reading:
    case T_Decoding:
      return;  // a worker moves it on
    case T_Decode:
      if (r.cancelled) return DropData(r), void(r.state = T_Cancelled);
      if (!p) return void(r.state = T_Invalid);
      if (OwnRecord(p)) return DropData(r), void(r.state = loadedNext);
      if (r.data.empty()) return MarkFailed(r.page), void(r.state = T_ReadFailed);
      // As with the read, the state goes first so that a quick worker's result is not overwritten.
      // If the decode cannot be queued, the request falls back to T_DecodeHere.
      r.state = T_Decoding;
      if (!Image_DecodeAsync(r.data.data(), static_cast<uint32_t>(r.data.size()), OnTextureDecoded,
                             static_cast<uint64_t>(r.id), -1, false))
        r.state = T_DecodeHere;
      return;
    case T_DecodeHere:
    case T_Decoded:
      if (r.cancelled) return DropData(r), void(r.state = T_Cancelled);
      if (!p) return void(r.state = T_Invalid);
      // From T_Decoded the request ends even for a prefetch; from T_DecodeHere it still passes
      // through T_Upload.
      if (OwnRecord(p)) return DropData(r), void(r.state = r.state == T_Decoded ? T_Done : loadedNext);
      // The record is made from the encoded data in both states, so those data have to survive the
      // worker's decode.
      if (r.data.empty() || !MakeRecord(r, p)) {
        MarkFailed(r.page);
        return void(r.state = T_ReadFailed);
      }
      // Without worker pixels the device texture is left to T_Upload, or is not made at all for a
      // plain load.
      if (r.state == T_DecodeHere) return void(r.state = loadedNext);
      // The device texture from the worker's pixels: nothing is decoded again here.
      GR_D3D_EnsureTexture(p->texture, true, RenderStateManager::GetAppliedSamplerState(0, SS_MipEnable), r.pixels,
                           r.width, r.height);
      DropData(r);
      r.state = T_Done;
      return;
    case T_Upload:
      if (r.cancelled) return void(r.state = T_Cancelled);
      // The page may have been freed since its record was made, hence the second ownership test.
      if (OwnRecord(p)) GR_D3D_PrefetchTexture(p->texture);
      r.state = T_Done;
      return;
    case T_Done:
    case T_Cancelled:
      // A cancelled request also reports true as long as the page exists. The group's flags are
      // refreshed here, which is how a waiting group request learns of the page.
      r.result = p != nullptr;
      if (p) TextureGroup_UpdateStatus(p->groupIndex);
      r.state = T_Finished;
      return;
    case T_Finished:
      return;
    default:
      // Reached by T_Invalid and both failure states. A failed read or decode reported by a worker
      // is first marked on the page here.
      if (r.state == T_ReadFailed || r.state == T_DecodeFailed) MarkFailed(r.page);
      r.result = false;
      if (p) TextureGroup_UpdateStatus(p->groupIndex);
      r.state = T_Finished;
      return;
  }
}

// Returns the outcome when served at once, and false whenever the request is queued. The closing
// loop ends because without a queue no state waits for a worker.
bool RunTexture(std::unique_ptr<TextureRequest> r, bool queue) {
  // The first step only moves T_New to T_Pending or T_Invalid. No worker starts before the request
  // is in the list, where its callback has to find it.
  StepTexture(*r, queue);
  if (queue) {
    std::lock_guard<Mutex> lock(s_mutex);
    s_textureRequests.push_back(std::move(r));
    return false;
  }
  while (r->state != T_Finished) StepTexture(*r, false);
  return r->result;
}

// Spawns one page request per existing page, then decides from the group's flags alone; it keeps
// no link to those page requests.
void StepGroup(GroupRequest& r, bool queue) {
  TextureGroupInfo* g = TextureGroup_Get(r.group);
  switch (r.state) {
    case G_New:
      if (g)
        for (int page : std::vector<int32_t>(g->pages)) {
          if (!PageOf(page)) continue;
          auto t = std::make_unique<TextureRequest>();
          t->id = NextId(&s_nextTextureId);
          t->page = page;
          t->prefetch = r.prefetch;
          RunTexture(std::move(t), queue);
        }
      r.state = g ? G_Waiting : G_Invalid;
      return;
    case G_Waiting:
      // Cancelling ends with result true, just as loading does. Failure is tested before success,
      // so one failed page can end the request while others are still under way.
      if (r.cancelled) return void(r.state = G_Cancelled);
      if (!g) return void(r.state = G_Invalid);
      if (g->failed) return void(r.state = G_Failed);
      if (g->loaded && (!r.prefetch || g->fetched)) return void(r.state = G_Loaded);
      // Served at once, nothing more can arrive: a group with no loadable page ends failed.
      if (!queue) r.state = G_Failed;
      return;
    case G_Loaded:
    case G_Cancelled:
      r.result = true;
      r.state = G_Finished;
      return;
    case G_Finished:
      return;
    default:
      r.result = false;
      r.state = G_Finished;
      return;
  }
}

bool RunGroup(std::unique_ptr<GroupRequest> r, bool queue) {
  StepGroup(*r, queue);
  if (queue) {
    std::lock_guard<Mutex> lock(s_mutex);
    s_groupRequests.push_back(std::move(r));
    return false;
  }
  while (r->state != G_Finished) StepGroup(*r, false);
  return r->result;
}

// With anyPrefetch the prefetch argument is ignored and any unfinished request for the group
// matches.
int FindGroupRequest(int group, bool prefetch, bool anyPrefetch) {
  std::lock_guard<Mutex> lock(s_mutex);
  for (const auto& r : s_groupRequests)
    if (r->group == group && r->state != G_Finished && (anyPrefetch || r->prefetch == prefetch)) return r->id;
  return -1;
}

}  // namespace

// ---- groups --------------------------------------------------------------------------------------
bool TextureGroup_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  // The old table goes first and the new one is moved in only at the end, so a refused chunk
  // leaves no groups at all.
  s_groups.clear();
  if (size < 8) return Archive_RefuseChunk("TGIN is shorter than its header");
  const uint32_t version = Word(body), count = Word(body + 4);
  if (version > 1) return Archive_RefuseChunk("TGIN version is above 1");
  // The header is 8 bytes and each group has a 4-byte offset: a chunk of 20 bytes holds at most
  // (20 - 8) / 4 = 3 groups.
  if (count > (size - 8) / 4) return Archive_RefuseChunk("TGIN count runs past the chunk");
  std::vector<TextureGroupInfo> groups(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = Word(body + 8 + 4 * i);
    // A record is eight 32-bit words: three text offsets, the load type and four list offsets.
    if (!Archive_InImage(archive + off, 32)) return Archive_RefuseChunk("TGIN group record lies outside the archive");
    const uint8_t* rec = archive + off;
    TextureGroupInfo& g = groups[i];
    bool ok = true;
    // The texts are not copied but point into the archive, which must therefore outlive the group
    // table.
    g.name = Text(archive, Word(rec), &ok);
    g.directory = Text(archive, Word(rec + 4), &ok);
    g.extension = Text(archive, Word(rec + 8), &ok);
    g.loadType = static_cast<int32_t>(Word(rec + 12));
    ok = ok && List(archive, Word(rec + 16), &g.pages) && List(archive, Word(rec + 20), &g.sprites) &&
         List(archive, Word(rec + 24), &g.fonts) && List(archive, Word(rec + 28), &g.tilesets);
    if (!ok) return Archive_RefuseChunk("TGIN group text or list lies outside the archive");
    // Pages inside the archive need no file, so such a group starts out loaded.
    g.loaded = g.loadType == 0 ? 1 : 0;
  }
  s_groups = std::move(groups);
  return true;
}

// Must run exactly once per loaded chunk, after the TXTR pages exist: a second pass would take
// page ids for TXTR indices. Numbers outside the TXTR range stay as they are.
void TextureGroup_RemapTextureIds() {
  const int n = GR_Texture_TxtrCount();
  for (TextureGroupInfo& g : s_groups)
    for (int32_t& p : g.pages)
      if (p >= 0 && p < n) p = GR_Texture_TxtrPage(p);
}

// Needs page ids, so it comes after the remap. A page listed in several groups ends up belonging
// to the last of them.
void TextureGroup_MarkEngineGroups() {
  for (size_t i = 0; i < s_groups.size(); ++i) {
    const bool engine = s_groups[i].name && std::strncmp(s_groups[i].name, "__Kv__", 6) == 0;
    for (int32_t page : s_groups[i].pages)
      if (TexturePage* p = page >= 0 && page < GR_Texture_Count() ? PageOf(page) : nullptr) {
        p->groupIndex = static_cast<int32_t>(i);
        p->engineGroup = engine ? 1 : 0;
      }
  }
}

void TextureGroup_FreeAll() {
  // Requests name groups by index, so they are dropped before the table is emptied.
  TextureLoadManager_Reset();
  s_groups.clear();
}

int TextureGroup_Count() { return static_cast<int>(s_groups.size()); }
// The pointer is good until the table is loaded again or freed.
TextureGroupInfo* TextureGroup_Get(int index) {
  return index >= 0 && static_cast<size_t>(index) < s_groups.size() ? &s_groups[index] : nullptr;
}

TextureGroupInfo* TextureGroup_Find(const char* name, int* indexOut) {
  if (!name) return nullptr;
  for (size_t i = 0; i < s_groups.size(); ++i)
    if (s_groups[i].name && std::strcmp(s_groups[i].name, name) == 0) {
      if (indexOut) *indexOut = static_cast<int>(i);
      return &s_groups[i];
    }
  return nullptr;
}

int TextureGroup_FindByTexture(int pageId) {
  for (size_t i = 0; i < s_groups.size(); ++i)
    for (int32_t p : s_groups[i].pages)
      if (p == pageId) return static_cast<int>(i);
  return -1;
}

// Recomputes the flags from the pages: loaded needs every page to own its record, fetched also
// needs each one made on the device. The scan stops at the first page that is missing or not its
// own.
void TextureGroup_UpdateStatus(int group) {
  TextureGroupInfo* g = TextureGroup_Get(group);
  if (!g) return;
  g->loaded = g->fetched = 1;
  g->failed = 0;
  for (int32_t page : g->pages) {
    const TexturePage* p = page >= 0 && page < GR_Texture_Count() ? PageOf(page) : nullptr;
    if (!p) {
      g->loaded = g->fetched = 0;
      break;
    }
    if (p->loadFailed != 0) g->failed = 1;
    if (!OwnRecord(p)) {
      g->loaded = g->fetched = 0;
      break;
    }
    if (!(p->texture->flags & TEX_Made)) g->fetched = 0;
  }
}

// ---- the manager ---------------------------------------------------------------------------------
TextureLoadSettings& TextureLoadManager_Settings() { return s_settings; }

int TextureLoadManager_GetGroupStatus(int group) {
  const TextureGroupInfo* g = TextureGroup_Get(group);
  if (!g) return -1;
  if (g->fetched) return 3;
  // A group already fetched reports 3 even while a request runs. A loaded group being prefetched
  // reports 2, not 1.
  if (FindGroupRequest(group, false, true) >= 0) return g->loaded ? 2 : 1;
  return g->loaded ? 2 : 0;
}

// True only if the group reached the wanted state within this call. A queued request, one already
// under way with the same prefetch setting, and a group already in that state all give false.
bool TextureLoadManager_LoadGroup(int group, bool prefetch, bool queue) {
  const TextureGroupInfo* g = TextureGroup_Get(group);
  if (!g) {
    DebugConsoleOutput("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  if ((g->loaded && (!prefetch || g->fetched)) || FindGroupRequest(group, prefetch, false) >= 0) return false;
  if (!TextureLoadManager_RequestGroup(group, prefetch, queue) && queue) return false;
  return g->loaded && (!prefetch || g->fetched);
}

bool TextureLoadManager_UnloadGroup(int group) {
  const TextureGroupInfo* g = TextureGroup_Get(group);
  if (!g) {
    DebugConsoleOutput("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
    return false;
  }
  if (g->loadType == 0) {
    DebugConsoleOutput("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                       g->name ? g->name : "");
    return false;
  }
  // Requests are cancelled first, so a pending one does not load a page again after it is freed.
  // Vertices waiting to be drawn are flushed while their textures still exist.
  TextureLoadManager_CancelGroupLoad(group, true);
  VertexBuilder_Flush();
  for (int32_t page : std::vector<int32_t>(g->pages))
    if (PageOf(page)) GR_Texture_Free(page);
  TextureGroup_UpdateStatus(group);
  return true;
}

bool TextureLoadManager_RequestPage(int page, bool prefetch, bool queue) {
  auto r = std::make_unique<TextureRequest>();
  r->id = NextId(&s_nextTextureId);
  r->page = page;
  r->prefetch = prefetch;
  return RunTexture(std::move(r), queue);
}

bool TextureLoadManager_RequestGroup(int group, bool prefetch, bool queue) {
  auto r = std::make_unique<GroupRequest>();
  r->id = NextId(&s_nextGroupId);
  r->group = group;
  r->prefetch = prefetch;
  return RunGroup(std::move(r), queue);
}

bool TextureLoadManager_HasPageRequest(int page) {
  std::lock_guard<Mutex> lock(s_mutex);
  for (const auto& r : s_textureRequests)
    if (r->page == page && r->state != T_Finished) return true;
  return false;
}
bool TextureLoadManager_HasGroupRequest(int group) { return FindGroupRequest(group, false, true) >= 0; }

// Only sets flags: a worker already running is not stopped, and its request ends at the first step
// after the result arrives.
void TextureLoadManager_CancelTextureLoad(int page, bool alsoGroups) {
  std::lock_guard<Mutex> lock(s_mutex);
  for (auto& r : s_textureRequests)
    if (r->page == page) r->cancelled = true;
  if (!alsoGroups) return;
  const TexturePage* p = PageOf(page);
  if (p)
    for (auto& r : s_groupRequests)
      if (r->group == p->groupIndex) r->cancelled = true;
}

void TextureLoadManager_CancelGroupLoad(int group, bool alsoPages) {
  std::lock_guard<Mutex> lock(s_mutex);
  for (auto& r : s_groupRequests) {
    if (r->group != group) continue;
    r->cancelled = true;
    if (!alsoPages) continue;
    // The call below locks s_mutex again while it is held here.
    if (const TextureGroupInfo* g = TextureGroup_Get(group))
      for (int32_t page : g->pages) TextureLoadManager_CancelTextureLoad(page, false);
  }
}

void TextureLoadManager_Update() {
  for (const std::string& e : Image_TakeWorkerErrors()) DebugConsoleOutput("%s\n", e.c_str());
  // Held for the whole pass, so workers cannot store results while requests are stepped. Pages
  // come before groups, letting a group request see flags its pages updated in the same pass.
  std::lock_guard<Mutex> lock(s_mutex);
  for (auto it = s_textureRequests.begin(); it != s_textureRequests.end();) {
    StepTexture(**it, true);
    it = (*it)->state == T_Finished ? s_textureRequests.erase(it) : std::next(it);
  }
  for (auto it = s_groupRequests.begin(); it != s_groupRequests.end();) {
    StepGroup(**it, true);
    it = (*it)->state == G_Finished ? s_groupRequests.erase(it) : std::next(it);
  }
}

// Drops all requests and restores the default settings. The id counters keep running, so a late
// worker result finds no request and is discarded instead of landing in a new one.
void TextureLoadManager_Reset() {
  std::lock_guard<Mutex> lock(s_mutex);
  s_textureRequests.clear();
  s_groupRequests.clear();
  s_settings = TextureLoadSettings{};
}
