// Sprites loaded in the background: the file is read, decoded on a job worker and cut into
// trimmed frames there; the frame's asynchronous walk builds the sprite on the main thread
// and reports it with the image event and its map.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/LoadSaveHttp.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Builtins/Support_Builtins.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {
constexpr int kAsyncEventImage = 60;
// Request states: waiting for the download or the decode, decoded, cancelled, the download
// failed, failed to decode.
enum : int { kWaiting = 1, kDecoded = 6, kCancelled = 8, kFetchFailed = 13, kNoDecode = 14 };

struct SpriteLoadRequest : HTTP_REQ_CONTEXT {
  SpriteLoadRequest(const char* file, int sprite, int frames, int xorigin, int yorigin);
  int sprite, frames, xorigin, yorigin;
  std::string file;
  std::atomic<int> state{kWaiting};
  int httpStatus = 200;   // a download's status
  // Filled by the worker under the table's lock.
  uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  std::vector<TexturePageEntry> entries;
  SpriteRect box;
};

// Live requests by id: the worker's callback finds its request here, or learns it is gone.
std::mutex& TableLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::unordered_map<int32_t, SpriteLoadRequest*>& Table() {
  static auto* t = new std::unordered_map<int32_t, SpriteLoadRequest*>;
  return *t;
}

// A frame's entry trimmed to its opaque pixels (source and target alike); an empty frame
// keeps one pixel.
TexturePageEntry TrimmedEntry(const uint8_t* px, int width, int frame, int fw, int height) {
  int left = fw, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < fw; ++x)
      if (px[(static_cast<size_t>(y) * width + frame * fw + x) * 4 + 3] != 0) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < 0) left = right = top = bottom = 0;
  const int16_t w = static_cast<int16_t>(right - left + 1), h = static_cast<int16_t>(bottom - top + 1);
  return TexturePageEntry{static_cast<int16_t>(frame * fw + left), static_cast<int16_t>(top), w, h,
                          static_cast<int16_t>(left), static_cast<int16_t>(top), w, h, static_cast<int16_t>(fw),
                          static_cast<int16_t>(height), -1};
}

// On a worker: the frames are cut and trimmed before the lock is taken.
void OnDecoded(uint8_t* pixels, int width, int height, uint64_t id, bool) {
  std::vector<TexturePageEntry> entries;
  SpriteRect box{1e9f, 1e9f, -1e9f, -1e9f};
  int frames = 1;
  {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(static_cast<int32_t>(id));
    if (it == Table().end()) {
      MemoryManager::Free(pixels);
      return;
    }
    frames = it->second->frames;
  }
  if (pixels && width > 0 && height > 0) {
    const int fw = std::max(1, width / frames);
    for (int i = 0; i < frames; ++i) {
      const TexturePageEntry e = TrimmedEntry(pixels, width, i, fw, height);
      entries.push_back(e);
      box.left = std::min<float>(box.left, e.targetX);
      box.top = std::min<float>(box.top, e.targetY);
      box.right = std::max<float>(box.right, e.targetX + e.targetWidth - 1);
      box.bottom = std::max<float>(box.bottom, e.targetY + e.targetHeight - 1);
    }
  }
  std::lock_guard<std::mutex> lock(TableLock());
  auto it = Table().find(static_cast<int32_t>(id));
  if (it == Table().end()) {
    MemoryManager::Free(pixels);
    return;
  }
  SpriteLoadRequest* r = it->second;
  if (r->state == kCancelled) {
    MemoryManager::Free(pixels);
    return;
  }
  if (!pixels) {
    r->state = kNoDecode;
    return;
  }
  r->pixels = pixels;
  r->width = width;
  r->height = height;
  r->entries = std::move(entries);
  r->box = box;
  r->state = kDecoded;
}

void Poll(HTTP_REQ_CONTEXT* request) {
  const int state = static_cast<SpriteLoadRequest*>(request)->state;
  if (state != kWaiting) request->m_status = kAsyncStatusFinished;
}

// The sprite takes the whole image as one page and the trimmed entries as its frames.
bool BuildSprite(SpriteLoadRequest* r) {
  CSprite* s = Sprite_Get(r->sprite);
  if (!s) return false;
  const char* name = s->name;
  s->Clear();
  s->name = name;
  s->index = r->sprite;
  s->transparent = s->smooth = s->precise = false;
  s->preload = true;
  s->frameCount = r->frames;
  s->width = std::max(1, r->width / r->frames);
  s->height = r->height;
  s->originX = r->xorigin;
  s->originY = r->yorigin;
  const int page = GR_Texture_CreateFromPixels(r->width, r->height, r->pixels,
                                               static_cast<uint32_t>(r->width) * static_cast<uint32_t>(r->height) * 4);
  if (page < 0) return false;
  s->frameTextures.push_back(page);
  for (TexturePageEntry e : r->entries) {
    e.page = static_cast<int16_t>(page);
    auto owned = std::make_unique<TexturePageEntry>(e);
    GR_TexturePageEntry_Register(owned.get());
    s->frames.push_back(owned.get());
    s->ownedEntries.push_back(std::move(owned));
  }
  s->bbox = r->box;
  s->ComputeCullRadius();
  Sprite_InvalidateInstanceBBoxes(r->sprite);
  return true;
}

int32_t EventMap(const char* file, int id, int status, int httpStatus = 200) {
  const DsMapPair pairs[] = {{"filename", 0, file}, {"id", double(id), nullptr},
                             {"http_status", double(httpStatus), nullptr}, {"status", double(status), nullptr}};
  return DsMap_CreateFromPairs(4, pairs);
}

int Process(HTTP_REQ_CONTEXT* request, void*, int32_t* map) {
  auto* r = static_cast<SpriteLoadRequest*>(request);
  int status = 0;
  if (r->state == kCancelled) status = -2;
  else if (r->state == kFetchFailed) status = -1;
  else if (r->state == kNoDecode) status = -5;
  else if (!Sprite_IsValid(r->sprite)) status = -3;
  else if (!BuildSprite(r)) status = -6;
  *map = EventMap(r->file.c_str(), r->sprite, status, r->httpStatus);
  return kAsyncEventImage;
}

void Cleanup(HTTP_REQ_CONTEXT* request) {
  auto* r = static_cast<SpriteLoadRequest*>(request);
  std::lock_guard<std::mutex> lock(TableLock());
  Table().erase(r->m_id);
  MemoryManager::Free(r->pixels);
  r->pixels = nullptr;
}

SpriteLoadRequest::SpriteLoadRequest(const char* name, int index, int n, int x, int y)
    : HTTP_REQ_CONTEXT(nullptr, 0, Process, Cleanup, nullptr, true),
      sprite(index), frames(std::max(1, n)), xorigin(x), yorigin(y), file(name) {
  m_poll = Poll;
}

// A download's completion, in the asynchronous walk: its bytes go to the decoder and the
// request reports the image event; the download itself reports nothing.
int OnUrlLoaded(HTTP_REQ_CONTEXT* http, void* userData, int32_t* map) {
  *map = -1;
  const int32_t id = userData ? *static_cast<int32_t*>(userData) : -1;
  SpriteLoadRequest* r = nullptr;
  {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(id);
    if (it == Table().end() || it->second->state != kWaiting) return -1;
    r = it->second;
    r->httpStatus = http->m_httpStatus;
    if (http->m_httpStatus != 200 || !http->m_data || http->m_received <= 0 || !Sprite_IsValid(r->sprite)) {
      r->state = kFetchFailed;
      return -1;
    }
  }
  // The decoder keeps its own copy; the request stays until the walk on this thread ends it.
  if (!Image_DecodeAsync(http->m_data, static_cast<uint32_t>(http->m_received), OnDecoded, static_cast<uint64_t>(id), -1,
                         true))
    r->state = kNoDecode;
  return -1;
}

void FreeUrlId(HTTP_REQ_CONTEXT* http) {
  delete static_cast<int32_t*>(http->m_userData);
  http->m_userData = nullptr;
}

// A failure known at once: reported in the next asynchronous walk, nothing added.
int Refuse(const char* file, int status) {
  AsyncEvent_QueueMap(EventMap(file, -1, status), kAsyncEventImage);
  Sprite_ShrinkLast();
  return -1;
}
}  // namespace

int Sprite_AddExt(const char* name, int frames, int xorigin, int yorigin, bool prefetch) {
  (void)prefetch;   // the decoded pixels always go to the page at once
  if (!name) return -1;
  const int index = Sprite_AddEmpty();
  if (Sprite_IsUrl(name)) {
    auto* r = new SpriteLoadRequest(name, index, frames, xorigin, yorigin);
    {
      std::lock_guard<std::mutex> lock(TableLock());
      Table()[r->m_id] = r;
    }
    Http_Get(name, OnUrlLoaded, FreeUrlId, new int32_t(r->m_id));
    Http_MarkUsed();
    return index;
  }
  const std::string path = Support_ResolveReadableFile(name);
  if (path.empty()) return Refuse(name, -3);
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto* r = new SpriteLoadRequest(name, index, frames, xorigin, yorigin);
  {
    std::lock_guard<std::mutex> lock(TableLock());
    Table()[r->m_id] = r;
  }
  if (bytes.empty() ||
      !Image_DecodeAsync(bytes.data(), static_cast<uint32_t>(bytes.size()), OnDecoded, static_cast<uint64_t>(r->m_id), -1,
                         true))
    r->state = kNoDecode;
  return index;
}

void Sprite_CancelLoads(int index) {
  std::lock_guard<std::mutex> lock(TableLock());
  for (auto& [id, r] : Table())
    // A decode that finished before the removal is cancelled too: the sprite was never built.
    if (r->sprite == index && (r->state == kWaiting || r->state == kDecoded)) r->state = kCancelled;
}
