// Sprites from downloads: the record a download carries, its completion that decodes the
// image into the slot's sprite and reports image event 60, the placeholder image, and the
// empty sprites extension libraries fill from their own downloads.
#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/LoadSaveHttp.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/TBitmap.h"

namespace {

// Fills a sprite slot once its download ends. Sprite_StartUrlLoad puts the slot index, origin,
// frame count and flags in a heap record that travels as the request's user data; the completion
// reads it and SpriteLoad_FreeHttpRecord deletes it. The completion builds the result map and, on
// status 200 with data, decodes the image into the slot if the sprite is still there. With
// placeholderOnFailure set, ProcessOrPlaceholder stands in front and draws a circle into the slot
// on any other status. Instance bounding boxes are invalidated after either change to the sprite.
constexpr int kAsyncEventImage = 60;
// Packed into one word of the record: precise and smooth together are 1 | 4 = 5.
enum : int32_t { kPrecise = 1, kRemoveBackground = 2, kSmooth = 4, kReplace = 8 };

SpriteUrlRecord* RecordOf(void* userData) { return static_cast<SpriteUrlRecord*>(userData); }

// A failed download gives the slot the placeholder and no result map.
int ProcessOrPlaceholder(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map) {
  if (request->m_httpStatus == 200) return SpriteLoad_ProcessHttp(request, userData, map);
  // The result is dropped: event 60 is reported whether or not the placeholder could be drawn.
  if (SpriteUrlRecord* r = RecordOf(userData)) Sprite_SetPlaceholderImage(r->index);
  *map = -1;
  return kAsyncEventImage;
}

}  // namespace

bool Sprite_IsUrl(const char* name) {
  return name && (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0);
}

void Sprite_StartUrlLoad(int index, const char* url, int frames, bool precise, bool removeBackground, bool smooth,
                         int xorigin, int yorigin, bool replace, bool placeholderOnFailure) {
  auto* r = new SpriteUrlRecord{index, frames, xorigin, yorigin,
                                (precise ? kPrecise : 0) | (removeBackground ? kRemoveBackground : 0) |
                                    (smooth ? kSmooth : 0) | (replace ? kReplace : 0)};
  Http_Get(url, placeholderOnFailure ? ProcessOrPlaceholder : SpriteLoad_ProcessHttp, SpriteLoad_FreeHttpRecord, r);
  Http_MarkUsed();
}

int SpriteLoad_ProcessHttp(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map) {
  const SpriteUrlRecord* r = RecordOf(userData);
  const char* url = request->m_url ? request->m_url : "";
  const bool arrived = request->m_data && request->m_received > 0;
  // A request without a record still reports a map, with id -1, but changes no sprite.
  const int index = r ? r->index : -1;
  const DsMapPair pairs[] = {{"filename", 0, url},
                             {"id", double(index), nullptr},
                             {"http_status", double(request->m_httpStatus), nullptr},
                             {"status", arrived ? 0.0 : -1.0, nullptr}};
  *map = DsMap_CreateFromPairs(4, pairs);
  // The slot is looked up now because the sprite may have gone while the download ran. A 404 with
  // a body has status 0 in the map, yet is not decoded.
  if (r && request->m_httpStatus == 200 && arrived && Sprite_Get(index)) {
    if (!Sprite_FillFromImageData(index, request->m_data, static_cast<uint32_t>(request->m_received), r->frames,
                                  (r->flags & kPrecise) != 0, (r->flags & kRemoveBackground) != 0,
                                  (r->flags & kSmooth) != 0, r->xorigin, r->yorigin))
      OutputConsoleOutput("Failed to decode data in Sprite_Add %s\n", url);
    Sprite_InvalidateInstanceBBoxes(index);
  }
  return kAsyncEventImage;
}

void SpriteLoad_FreeHttpRecord(HTTP_REQ_CONTEXT* request) {
  if (!request) return;
  delete RecordOf(request->m_userData);
  request->m_userData = nullptr;
}

// a and b become the origin, c the frame count and d the flags. The caller receives the heap
// record and owns it; index may be null.
SpriteUrlRecord* Sprite_AddEmptyForExtension(int* index, int a, int b, int c, int d) {
  const int made = Sprite_AddEmpty();
  if (index) *index = made;
  return new SpriteUrlRecord{made, c, a, b, d};
}

// Draws on a 64 x 64 surface, reads it back and makes it the sprite's only frame. With no surface
// the slot is left alone and index returned; -1 means the surface could not become the target.
int Sprite_SetPlaceholderImage(int index) {
  const int surface = GR_Surface_Create(64, 64, -1, 6);
  if (surface < 0) return index;
  if (!GR_Surface_SetTarget(0, surface)) {
    GR_Surface_Free(surface, true);
    return -1;
  }
  GR_Draw_Circle(32, 32, 32, 0);
  std::unique_ptr<TBitmap> grab(GR_Surface_Screenshot_Part(surface, 0, 0, 64, 64));
  CSprite* s = Sprite_Get(index);
  if (grab && s) {
    SpriteBitmap b;
    int32_t pitch = 0;
    if (const uint8_t* base = grab->Lock(0, nullptr, &pitch)) {
      b.width = b.height = 64;
      b.pixels.resize(64 * 64);
      // Locked rows lie pitch bytes apart, which need not equal the 64 * 4 = 256 bytes of pixels,
      // so each row is copied by itself.
      for (int y = 0; y < 64; ++y) std::memcpy(&b.pixels[static_cast<size_t>(y) * 64], base + int64_t(y) * pitch, 256);
      grab->Unlock();
      b.ClearBackground(true);
      std::vector<SpriteBitmap> frames;
      frames.push_back(std::move(b));
      s->SetFramesFromBitmaps(std::move(frames), 0, 0);
      s->precise = true;
      s->transparent = true;
      s->smooth = true;
      s->preload = false;
      s->CreateMasks();
      Sprite_InvalidateInstanceBBoxes(index);
    }
  }
  // The target is reset before its surface is freed, also when nothing could be grabbed.
  GR_Surface_ResetTarget();
  GR_Surface_Free(surface, true);
  return index;
}
