// The sprite table: SPRT loading, lookups by index and name, run-time slots, and the sprite
// answers the instance layer asks for.
#include "Files/Sprite/Sprite_Main.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/Support/Builtins/Support_Builtins.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Load.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {
// Keeps the sprites in a table whose slot number is the sprite's index, with a parallel list of
// names and a map from name to index. Loading the archive fills the table, run-time additions
// append to it, and removal leaves an empty slot so that other indices stand. Images from files or
// memory are decoded into a strip of equal frames before a sprite is touched, while URL names
// start a download for a slot that exists at once. The instance layer reaches the table through
// functions installed at the end, which look the sprite up by index at each call.
std::vector<std::unique_ptr<CSprite>> s_sprites;
// Same length as s_sprites. Sprites hold bare pointers into these strings, so whatever lengthens
// this list must be followed by RelinkNames.
std::vector<std::string> s_names;
// One index per name, though two sprites may share a name. Code that erases an entry first checks
// that it belongs to the slot in hand.
std::unordered_map<std::string, int> s_nameMap;

// Little-endian: bytes 34 12 00 00 give 0x1234. The last byte is widened to unsigned first, since
// shifting 0x80 or more by 24 would overflow an int. The caller must ensure that four bytes are
// there.
uint32_t Word(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// False for an empty or unknown slot, with *out left untouched.
bool ShapeOf(int index, SpriteShape* out) {
  const CSprite* s = Sprite_Get(index);
  if (!s) return false;
  out->frames = s->frameCount;
  out->left = s->bbox.left;
  out->top = s->bbox.top;
  out->right = s->bbox.right;
  out->bottom = s->bbox.bottom;
  out->originX = s->originX;
  out->originY = s->originY;
  // Precise masks win over rotated bounds when both are set.
  out->kind = s->precise ? kSpritePreciseCollision : (s->rotatedBounds ? kSpriteRotatedBoxCollision : kSpriteBoxCollision);
  out->width = s->width;
  out->height = s->height;
  out->nineSlice = s->NineSliceOn();
  if (g_ArchiveMajorVersion >= 2) {
    out->speed = s->playbackSpeed;
    out->speedPerFrame = s->speedType == 1;
  } else {
    // Archives before major version 2 report a fixed speed of 1 per frame, whatever the sprite
    // holds.
    out->speed = 1;
    out->speedPerFrame = true;
  }
  return true;
}

// The mask tests the instance layer calls through its collider seam.
SpriteRect R(const BBox& b) { return SpriteRect{b.left, b.top, b.right, b.bottom}; }
// A missing first sprite means no hit. The second is passed on as Sprite_Get answers it, null
// included, so the sprite's own method has to cope with that.
bool CollideSprite(int sprite, int frame, const BBox& box, float x, float y, float xs, float ys, float angle, int other,
                   int otherFrame, const BBox& obox, float ox, float oy, float oxs, float oys, float oangle) {
  const CSprite* s = Sprite_Get(sprite);
  return s && s->CollideSprite(frame, R(box), x, y, xs, ys, angle, Sprite_Get(other), otherFrame, R(obox), ox, oy, oxs,
                               oys, oangle);
}
bool CollideSpriteCompat(int sprite, int frame, const BBox& box, float x, float y, float xs, float ys, float angle,
                         int other, int otherFrame, const BBox& obox, float ox, float oy, float oxs, float oys,
                         float oangle) {
  const CSprite* s = Sprite_Get(sprite);
  return s && s->CollideSpriteCompat(frame, R(box), x, y, xs, ys, angle, Sprite_Get(other), otherFrame, R(obox), ox,
                                     oy, oxs, oys, oangle);
}
// This test and the ellipse, line and point tests take whole-number positions, unlike the two
// sprite tests above.
bool CollideRect(int sprite, int frame, const BBox& box, int x, int y, float xs, float ys, float angle, const BBox& r) {
  const CSprite* s = Sprite_Get(sprite);
  return s && s->CollideRect(frame, R(box), x, y, xs, ys, angle, R(r));
}
bool CollideEllipse(int sprite, int frame, const BBox& box, int x, int y, float xs, float ys, float angle,
                    const BBox& e) {
  const CSprite* s = Sprite_Get(sprite);
  return s && s->CollideEllipse(frame, R(box), x, y, xs, ys, angle, R(e));
}
bool CollideLine(int sprite, int frame, const BBox& box, int x, int y, float xs, float ys, float angle, int x1, int y1,
                 int x2, int y2) {
  const CSprite* s = Sprite_Get(sprite);
  return s && s->CollideLine(frame, R(box), x, y, xs, ys, angle, x1, y1, x2, y2);
}
bool CollidePoint(int sprite, int frame, const BBox& box, int x, int y, float xs, float ys, float angle, int px,
                  int py) {
  const CSprite* s = Sprite_Get(sprite);
  return s && s->CollidePoint(frame, R(box), x, y, xs, ys, angle, px, py);
}
BBox ScaledBBox(int sprite, float xs, float ys) {
  const CSprite* s = Sprite_Get(sprite);
  if (!s) return BBox{};
  const SpriteRect r = s->GetScaledBBox(xs, ys);
  return BBox{r.left, r.top, r.right, r.bottom};
}

// The new index is the old size, so a table of 12 gets "__newsprite12". The list may move its
// strings here, which leaves other sprites' name pointers stale until the caller runs RelinkNames;
// the name is not in the map yet either.
int Grow() {
  const int index = static_cast<int>(s_sprites.size());
  char name[256];
  std::snprintf(name, sizeof name, "__newsprite%d", index);
  s_names.emplace_back(name);
  s_sprites.push_back(std::make_unique<CSprite>());
  CSprite* s = s_sprites.back().get();
  s->index = index;
  s->name = s_names.back().c_str();
  return index;
}

// Names live in the vector; its growth moves the texts, so every sprite's pointer is renewed.
void RelinkNames() {
  // Empty slots are passed over; their names stay in the list for a sprite built there later.
  for (size_t i = 0; i < s_sprites.size(); ++i)
    if (s_sprites[i]) s_sprites[i]->name = s_names[i].c_str();
}
}  // namespace

void Sprite_Init() {
  // Sprites go before the names they point into. Pointers handed out by Sprite_Get end here.
  s_sprites.clear();
  s_names.clear();
  s_nameMap.clear();
}

void Sprite_Free() { Sprite_Init(); }

// Starts from an empty table and empties it again on a failed record, so a refused chunk leaves no
// half-filled table behind.
bool Sprite_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  Sprite_Init();
  if (size < 4) return Archive_RefuseChunk("SPRT: the chunk is shorter than its count");
  const uint32_t count = Word(body);
  // Dividing avoids the overflow that 4 * count could have: a count of 0x40000000 would wrap to 0
  // and pass. A chunk of 20 bytes allows at most 4 records.
  if (count > (size - 4) / 4) return Archive_RefuseChunk("SPRT: the count runs past the chunk");
  const bool newerMode = g_Archive.header.major >= 2;
  // Both lists get their full length before the loop, so the name pointers taken inside it stay
  // valid.
  s_sprites.resize(count);
  s_names.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t record = Word(body + 4 + 4 * i);
    // A zero offset leaves an empty slot, which keeps the later sprites at their own indices.
    if (record == 0) continue;
    uint32_t nameOffset = 0;
    if (!Archive_WordAt(archive, record, &nameOffset)) {
      char text[160];
      std::snprintf(text, sizeof text, "SPRT: record %u at offset %u lies outside the archive", i, record);
      Sprite_Init();
      return Archive_RefuseChunk(text);
    }
    const char* name = Archive_StringAt(nameOffset);
    s_names[i] = name ? name : "";
    auto sprite = std::make_unique<CSprite>();
    sprite->name = s_names[i].c_str();
    std::string error;
    if (!sprite->LoadFromArchive(archive, record, newerMode, &error)) {
      Sprite_Init();
      return Archive_RefuseChunk(error);
    }
    sprite->index = static_cast<int>(i);
    // emplace keeps an existing entry, so among equal names in the archive the lowest index is the
    // one found.
    s_nameMap.emplace(s_names[i], static_cast<int>(i));
    s_sprites[i] = std::move(sprite);
  }
  RelinkNames();
  // The texture page entries may already be there (TXTR read first).
  if (GR_TexturePageEntry_Count() > 0) Sprite_InitTextures();
  return true;
}

// Runs from Sprite_Load when page entries already exist, or later once they have been read, so the
// chunks may come in either order. Empty slots are skipped.
bool Sprite_InitTextures() {
  for (auto& s : s_sprites)
    if (s) s->ResolveFrames();
  return true;
}

// Null for an index out of range and for an emptied slot. Growth of the table moves the owning
// pointers and not the sprites, so the result lasts until that sprite is removed or replaced, or
// the table is emptied.
CSprite* Sprite_Get(int index) {
  return index >= 0 && index < static_cast<int>(s_sprites.size()) ? s_sprites[index].get() : nullptr;
}
bool Sprite_IsValid(int index) { return Sprite_Get(index) != nullptr; }
int Sprite_Find(const char* name) {
  if (!name) return -1;
  auto it = s_nameMap.find(name);
  return it == s_nameMap.end() ? -1 : it->second;
}
const char* Sprite_GetName(int index) {
  const CSprite* s = Sprite_Get(index);
  return s && s->name ? s->name : "<undefined>";
}
// Counts emptied slots too: ten slots with two removed give 10 here and 8 from Sprite_CountUsed.
// Loops over indices need this one.
int Sprite_Count() { return static_cast<int>(s_sprites.size()); }
int Sprite_CountUsed() {
  int n = 0;
  for (auto& s : s_sprites) n += s != nullptr;
  return n;
}

// The order matters: the pointers are renewed straight after the growth, then the finished name
// enters the map.
int Sprite_AddEmpty() {
  const int index = Grow();
  RelinkNames();
  Sprite_EnterName(index);
  return index;
}

void Sprite_EnterName(int index) {
  // Overwrites an existing entry, so the latest sprite entered takes the name, whereas the archive
  // load keeps the first.
  if (index >= 0 && index < static_cast<int>(s_names.size())) s_nameMap[s_names[index]] = index;
}

void Sprite_ShrinkLast() {
  if (s_sprites.empty()) return;
  auto it = s_nameMap.find(s_names.back());
  // Another sprite may own the entry of the same name, so it goes only when it points to the last
  // slot. This must precede the pops, which take away the name and the size it is compared with.
  if (it != s_nameMap.end() && it->second == static_cast<int>(s_sprites.size()) - 1) s_nameMap.erase(it);
  s_sprites.pop_back();
  s_names.pop_back();
}

bool Sprite_Remove(int index) {
  if (!Sprite_Get(index)) return false;
  // Pending loads are cancelled while the sprite still exists.
  Sprite_CancelLoads(index);
  // The slot and its name stay in the lists, so no other sprite changes index.
  s_sprites[index].reset();
  auto it = s_nameMap.find(s_names[index]);
  if (it != s_nameMap.end() && it->second == index) s_nameMap.erase(it);
  return true;
}

int Sprite_Clone(int source) {
  const CSprite* src = Sprite_Get(source);
  if (!src) return -1;
  const int index = Sprite_AddEmpty();
  CSprite* copy = s_sprites[index].get();
  copy->CopyFrom(*Sprite_Get(source));
  // A copy of archive frames reads their pixels back and gets pages of its own, so that it
  // can be edited.
  if (copy->bitmaps.empty() && copy->GenerateBitmapData()) copy->RebuildFromBitmaps(false);
  return index;
}

bool Sprite_CopyInto(int destination, int source) {
  const CSprite* src = Sprite_Get(source);
  if (!src || destination < 0 || destination >= static_cast<int>(s_sprites.size())) return false;
  // Copying a sprite onto itself succeeds without work.
  if (destination == source) return true;
  // An emptied slot can be a destination; it gets a new sprite with the slot's old index and name.
  // An index past the end was refused above, so the table does not grow here.
  if (!s_sprites[destination]) {
    s_sprites[destination] = std::make_unique<CSprite>();
    s_sprites[destination]->index = destination;
    s_sprites[destination]->name = s_names[destination].c_str();
  }
  s_sprites[destination]->CopyFrom(*src);
  return true;
}

void Sprite_InvalidateInstanceBBoxes(int index) {
  if (!g_RunRoom) return;
  for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom) {
    // The mask counts as well as the drawn sprite, since an instance may take its collision shape
    // from another sprite. Instances outside the running room's active list are not visited.
    if (inst->spriteIndex == index || inst->maskIndex == index) inst->ComputeBoundingBox(true);
  }
}

int Sprite_FirstFramePage(int index) {
  const CSprite* s = Sprite_Get(index);
  // The answer is one number with two meanings: a page id, or the address of a page entry.
  const int64_t t = s ? s->GetTexture(0) : -1;
  // Numbers below the texture count are taken as page ids: with 12 textures, 0 to 11.
  if (t >= 0 && t < GR_Texture_Count()) return static_cast<int>(t);
  const auto* e = reinterpret_cast<const TexturePageEntry*>(static_cast<uintptr_t>(t));
  // The entry is read after it is known to be live, so a stale or made-up address is not followed.
  return t != -1 && GR_TexturePageEntry_IsLive(e) ? e->page : -1;
}

bool Sprite_DecodeStrip(const uint8_t* data, uint32_t size, int frames, bool removeBackground,
                        std::vector<SpriteBitmap>* out, bool smooth) {
  int w = 0, h = 0;
  uint8_t* px = nullptr;
  // The format is told by the leading bytes, not by a file name. Each size test comes first, so
  // short data is not read past its end.
  if (size >= 4 && data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0) px = ReadPNG_Decode(data, size, &w, &h, false);
  else if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) px = ReadGIF(data, size, &w, &h, -1, false);
  else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) px = ReadJPEG(data, size, &w, &h);
  if (!px) return false;
  // A count of 0 or less means one frame. The division drops leftover columns: 100 pixels in 3
  // frames give 33 each and the last column is unused. More frames than columns gives width 0,
  // which is refused.
  const int n = std::max(1, frames), fw = w / n;
  if (fw <= 0 || h <= 0) {
    MemoryManager::Free(px);
    return false;
  }
  // The whole image is keyed once (its bottom-left pixel is the background), then cut.
  SpriteBitmap whole;
  whole.width = w;
  whole.height = h;
  whole.pixels.resize(static_cast<size_t>(w) * h);
  std::memcpy(whole.pixels.data(), px, whole.pixels.size() * 4);
  MemoryManager::Free(px);
  if (removeBackground) whole.ClearBackground(smooth);
  // Reached after the last refusal, so a failed decode leaves the caller's vector as it was.
  out->assign(n, SpriteBitmap{});
  for (int i = 0; i < n; ++i) {
    SpriteBitmap& b = (*out)[i];
    b.width = fw;
    b.height = h;
    b.pixels.resize(static_cast<size_t>(fw) * h);
    // Frames lie side by side, so each row is copied separately. With an image 96 wide and frames
    // of 32, row 1 of frame 2 starts at pixel 96 + 64 = 160.
    for (int y = 0; y < h; ++y)
      std::memcpy(&b.pixels[static_cast<size_t>(y) * fw], &whole.pixels[static_cast<size_t>(y) * w + i * fw],
                  static_cast<size_t>(fw) * 4);
  }
  return true;
}

namespace {
// The frames of an image file found in the save area or the game's folder; false when it is
// found nowhere or does not decode.
bool ReadStrip(const char* name, int frames, bool removeBackground, bool smooth, std::vector<SpriteBitmap>* strip) {
  if (!name) return false;
  const std::string path = Support_ResolveReadableFile(name);
  if (path.empty()) return false;
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // An unreadable or empty file yields no bytes and stops here, before the decoder sees it.
  return !bytes.empty() &&
         Sprite_DecodeStrip(bytes.data(), static_cast<uint32_t>(bytes.size()), frames, removeBackground, strip,
                            smooth);
}
void FillFromStrip(CSprite* s, std::vector<SpriteBitmap> strip, bool precise, bool removeBackground, bool smooth,
                   int xorigin, int yorigin) {
  // Frames first, then the flags, and the masks last, as CreateMasks needs both in place.
  s->SetFramesFromBitmaps(std::move(strip), xorigin, yorigin);
  s->precise = precise;
  s->transparent = removeBackground;
  s->smooth = smooth;
  s->CreateMasks();
}
}  // namespace

bool Sprite_FillFromImageData(int index, const uint8_t* data, uint32_t size, int frames, bool precise,
                              bool removeBackground, bool smooth, int xorigin, int yorigin) {
  CSprite* s = Sprite_Get(index);
  std::vector<SpriteBitmap> strip;
  // Decoding comes before any change, so bad data leaves the sprite as it was. Instance boxes are
  // not recomputed here, unlike in Sprite_ReplaceFromFile.
  if (!s || !data || !Sprite_DecodeStrip(data, size, frames, removeBackground, &strip, smooth)) return false;
  FillFromStrip(s, std::move(strip), precise, removeBackground, smooth, xorigin, yorigin);
  return true;
}

int Sprite_AddFromFile(const char* name, int frames, bool precise, bool removeBackground, bool smooth, int xorigin,
                       int yorigin, bool placeholderOnFailure) {
  if (!name) return -1;
  if (Sprite_IsUrl(name)) {
    // The slot exists and is named before the download starts, so the caller gets a usable index
    // at once.
    const int index = Grow();
    RelinkNames();
    Sprite_EnterName(index);
    Sprite_StartUrlLoad(index, name, frames, precise, removeBackground, smooth, xorigin, yorigin, false,
                        placeholderOnFailure);
    return index;
  }
  std::vector<SpriteBitmap> strip;
  // Read and decoded before the table grows, so a failure needs no slot taken back.
  if (!ReadStrip(name, frames, removeBackground, smooth, &strip)) return -1;
  const int index = Grow();
  RelinkNames();
  FillFromStrip(s_sprites[index].get(), std::move(strip), precise, removeBackground, smooth, xorigin, yorigin);
  Sprite_EnterName(index);
  return index;
}

bool Sprite_ReplaceFromFile(int index, const char* name, int frames, bool precise, bool removeBackground, bool smooth,
                            int xorigin, int yorigin) {
  // The range is checked here because the URL branch indexes the table directly, and an emptied
  // slot is valid there.
  if (index < 0 || index >= static_cast<int>(s_sprites.size()) || !name) return false;
  if (Sprite_IsUrl(name)) {
    // An emptied slot gets a sprite again for the download to fill; the answer is false
    // until then.
    if (!s_sprites[index]) {
      s_sprites[index] = std::make_unique<CSprite>();
      s_sprites[index]->index = index;
      s_sprites[index]->name = s_names[index].c_str();
    }
    Sprite_StartUrlLoad(index, name, frames, precise, removeBackground, smooth, xorigin, yorigin, true, false);
    return false;
  }
  CSprite* s = Sprite_Get(index);
  std::vector<SpriteBitmap> strip;
  // Unlike a URL, a file cannot fill an emptied slot: s is null then and the answer is false.
  if (!s || !ReadStrip(name, frames, removeBackground, smooth, &strip)) return false;
  FillFromStrip(s, std::move(strip), precise, removeBackground, smooth, xorigin, yorigin);
  // Size, origin and masks may have changed, so boxes worked out from the old image no longer
  // hold.
  Sprite_InvalidateInstanceBBoxes(index);
  return true;
}

bool Sprite_BitmapFromSurface(int surface, int x, int y, int w, int h, bool removeBackground, bool smooth,
                              SpriteBitmap* out) {
  // The screenshot belongs to this function and is released on every return.
  std::unique_ptr<TBitmap> grab(GR_Surface_Screenshot_Part(surface, x, y, w, h));
  if (!grab) return false;
  int32_t pitch = 0;
  const uint8_t* base = grab->Lock(0, nullptr, &pitch);
  if (!base) return false;
  out->width = w;
  out->height = h;
  out->pixels.resize(static_cast<size_t>(w) * h);
  // Rows are copied one at a time because the pitch may be wider than w * 4 bytes.
  for (int r = 0; r < h; ++r)
    std::memcpy(&out->pixels[static_cast<size_t>(r) * w], base + static_cast<int64_t>(r) * pitch, static_cast<size_t>(w) * 4);
  grab->Unlock();
  // Works on the copy, after the screenshot is unlocked.
  if (removeBackground) out->ClearBackground(smooth);
  return true;
}

// Hands over functions and reads no sprite, so the table may be empty when this runs and be
// refilled later without installing again.
void Sprite_InstallInstanceSeams() {
  // Pages still loading show the loading sprite's first frame.
  g_TextureLoadingSpritePage = Sprite_FirstFramePage;
  Instance_SetSpriteSource(ShapeOf);
  SpriteCollider c;
  c.collideSprite = CollideSprite;
  c.collideSpriteCompat = CollideSpriteCompat;
  c.collideRect = CollideRect;
  c.collideEllipse = CollideEllipse;
  c.collideLine = CollideLine;
  c.collidePoint = CollidePoint;
  c.getScaledBBox = ScaledBBox;
  Instance_SetSpriteCollider(c);
}
