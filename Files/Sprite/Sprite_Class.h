// The sprite asset: a strip of equal frames with an origin, a collision box, masks, a playback
// speed and optional nine-slice data; its collision tests and drawing. Frames are texture page
// entries (archive sprites use the TPAG records in place) or whole textures; sprites made at
// run time keep their pixels as frame bitmaps too. The sprite table is Sprite_Main.h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/KvObject.h"

struct TexturePageEntry;
class CInstance;

enum SpriteKind : int32_t { kSpriteBitmap = 0, kSpriteVector = 1, kSpriteSkeletal = 2 };
enum SpriteBBoxMode : int32_t { kBBoxAutomatic = 0, kBBoxFull = 1, kBBoxManual = 2 };
enum SpriteMaskKind : int32_t { kMaskPrecise = 0, kMaskRectangle = 1, kMaskEllipse = 2, kMaskDiamond = 3 };

// Pixels of one run-time frame: words with alpha in the top byte (0xAARRGGBB read as bytes
// R, G, B, A in memory order).
struct SpriteBitmap {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool Opaque(int x, int y) const { return (At(x, y) >> 24) != 0; }
  // Nearest-neighbour resize: new (x, y) takes old (x * old width / new width, likewise y).
  void Resize(int newWidth, int newHeight);
  // Remove background: pixels of the bottom-left pixel's colour (alpha ignored) become
  // transparent and take an opaque neighbour's colour; with smooth, every transparent pixel
  // then takes 32 of alpha from each pixel around it.
  void ClearBackground(bool smooth = false);
};

struct SpriteMask {
  int32_t size = 0;
  std::unique_ptr<uint8_t[]> bits;
};

struct SpriteRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// Four slice widths cutting each frame into three columns and rows; tile modes per region
// (left, top, right, bottom, centre): 0 stretch, 1 repeat, 2 mirror, 3 blank repeat, 4 hide.
// Scripts hold it as a "NineSlice" struct (object kind 20), so the collector owns it; a
// sprite keeps its own alive through a rooted proxy (Sprite_NineSliceObject.cpp).
class CNineSliceData : public KvObjectBase {
 public:
  CNineSliceData();
  ~CNineSliceData() override;
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;
  // Slices, enabled flag and modes of the other; the cache starts dirty.
  void CopySettings(const CNineSliceData& other);
  // The class, its prototype and the six members (once the variable names exist).
  void EnsureScriptClass();

  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = false;
  int32_t tileMode[5] = {0, 0, 0, 0, 0};
  // The tiled drawing of the last target size, frame and sprite: quads before placement
  // (corners x0, y0, x1, y1 and texture rectangle u0, v0, u1, v1 each), rebuilt when dirty.
  bool dirty = true;
  float cacheWidth = 0, cacheHeight = 0;
  int32_t cacheSprite = -1, cacheFrame = -1;
  float cacheOriginX = 0, cacheOriginY = 0;
  std::vector<float> cacheQuads;
};

// The collector's view of a sprite's nine-slice data: a root that marks it.
class SpriteGCProxy : public KvGCProxy {
 public:
  explicit SpriteGCProxy(class CSprite* s) : sprite(s) {}
  void MarkReferences() override;
  class CSprite* sprite;
};

class CSprite {
 public:
  CSprite();
  ~CSprite();
  CSprite(const CSprite&) = delete;
  CSprite& operator=(const CSprite&) = delete;

  void Clear();
  // Reads the SPRT record at `record` (archive offset) with the archive start; false with a
  // reason (chunk, field, offset) in *error when a field points outside the image.
  bool LoadFromArchive(const uint8_t* archive, uint32_t record, bool newerMode, std::string* error);
  // Links the frame offsets read from the record to the loaded page entries.
  void ResolveFrames();

  // The frame's handle: a page entry address, a page id, or -1.
  int64_t GetTexture(int frame) const;
  SpriteRect GetFrameRect(int frame) const;
  void ComputeCullRadius();
  int WrapFrame(int frame) const;
  bool HasFrames() const { return frameCount > 0; }
  TexturePageEntry* Frame(int i) const { return i >= 0 && i < static_cast<int>(frames.size()) ? frames[i] : nullptr; }
  bool NineSliceOn() const { return nineSlice && nineSlice->enabled; }
  // Attaches the nine-slice data (null detaches); the proxy root keeps it from the collector.
  void SetNineSlice(CNineSliceData* data);

  // Masks.
  const uint8_t* GetMaskData(int frame) const;
  static bool MaskPixelSet(int x, int y, const uint8_t* bits, int width);
  void SetCollisionMask(bool separate, int mode, SpriteRect box, int kind, uint32_t tolerance);
  void CreateMasks();
  void BuildFrameMask(const uint8_t* from, uint8_t* to, const SpriteBitmap& bitmap, int kind) const;
  void FreeMasks();
  void ComputeBBox();
  void SetBBox(SpriteRect box);
  void SetBBoxMode(int mode);

  // Collision tests (instance boxes in room coordinates).
  bool CollideSprite(int frame, SpriteRect box, float x, float y, float xs, float ys, float angle, const CSprite* other,
                     int otherFrame, SpriteRect otherBox, float ox, float oy, float oxs, float oys, float oangle) const;
  bool CollideSpriteCompat(int frame, SpriteRect box, float x, float y, float xs, float ys, float angle,
                           const CSprite* other, int otherFrame, SpriteRect otherBox, float ox, float oy, float oxs,
                           float oys, float oangle) const;
  bool CollideRect(int frame, SpriteRect box, int x, int y, float xs, float ys, float angle, SpriteRect rect) const;
  bool CollideEllipse(int frame, SpriteRect box, int x, int y, float xs, float ys, float angle, SpriteRect ellipse) const;
  bool CollideLine(int frame, SpriteRect box, int x, int y, float xs, float ys, float angle, int x1, int y1, int x2,
                   int y2) const;
  bool CollidePoint(int frame, SpriteRect box, int x, int y, float xs, float ys, float angle, int px, int py) const;
  SpriteRect GetScaledBBox(float xs, float ys) const;

  // Drawing (angles in degrees, colours 0xBBGGRR).
  void Draw(float frame, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha) const;
  void DrawSimple(float frame, float x, float y) const;
  void DrawSelf(CInstance* inst) const;
  void DrawSelfSimple(CInstance* inst) const;
  void DrawGeneral(int frame, float left, float top, float w, float h, float x, float y, float xs, float ys,
                   float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const;
  void DrawPart(int frame, float left, float top, float w, float h, float x, float y, float xs, float ys,
                uint32_t colour, float alpha) const;
  void DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
               uint32_t colour, float alpha) const;
  void DrawStretched(int frame, float x, float y, float w, float h, uint32_t colour, float alpha) const;
  void DrawTiled(int frame, float x, float y, float xs, float ys, bool across, bool down, float rl, float rt, float rw,
                 float rh, uint32_t colour, float alpha) const;
  // One frame of a vector sprite (Sprite_VectorDraw.cpp): the frame's items in depth order, clip
  // items masking through the stencil buffer.
  void DrawVector(int frame, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha) const;
  // Reads the vector block at `block` (size bytes to the end of the image); false with the
  // reason in *error.
  bool LoadVectorData(const uint8_t* block, uint64_t size, std::string* error);
  // Nine-slice drawing at a target size; ignoreOrigin places the top-left at (x, y).
  void DrawNineSlice(int frame, float x, float y, float w, float h, float angle, uint32_t colour, float alpha,
                     bool ignoreOrigin) const;

  // Run-time building: frames from pixels (one page per frame, entries owned).
  void SetFramesFromBitmaps(std::vector<SpriteBitmap> bitmaps, int xorigin, int yorigin);
  void CopyFrom(const CSprite& source);
  // Pages and owned entries for the frame bitmaps, and their release.
  void MakeFramePages();
  void FreeFramePages();
  // The rest is Sprite_Runtime.cpp.
  // Frees the frames' pages, entries and masks and makes them again from the bitmaps, with
  // the box and masks computed anew (the finishing steps of every run-time change).
  void RebuildFromBitmaps(bool recomputeShape = true);
  // Reads archive frames back from their pages into frame bitmaps; false when a page is
  // missing, still loading or not rgba8 (that one raised).
  bool GenerateBitmapData();
  void AddFrameFromBitmap(SpriteBitmap bitmap);
  // Appends copies of the other's frames resized to this size (both need frame bitmaps).
  bool Merge(const CSprite& other);
  // Each frame's alpha becomes at most the grey level of the other's frame i mod its count.
  bool SetAlphaFromSprite(const CSprite& other);

  // Fields.
  std::vector<SpriteMask> runtimeMasks;
  std::vector<SpriteBitmap> bitmaps;
  std::vector<int32_t> frameTextures;         // page ids, -1 none
  std::vector<TexturePageEntry*> frames;      // entries (archive ones not owned)
  std::vector<uint32_t> frameOffsets;         // archive offsets of the entries, until resolved
  std::vector<std::unique_ptr<TexturePageEntry>> ownedEntries;
  const uint8_t* archiveMasks = nullptr;
  const char* name = nullptr;
  CNineSliceData* nineSlice = nullptr;
  std::unique_ptr<struct VectorData> vectorData;
  SpriteGCProxy* gcProxy = nullptr;
  uint32_t sequenceOffset = 0;   // the embedded sequence, read by the sequence area
  int32_t bboxMode = kBBoxAutomatic;
  SpriteRect bbox;
  int32_t frameCount = 0;
  int32_t width = 1, height = 1;
  int32_t originX = 0, originY = 0;
  int32_t cullRadius = 0;
  int32_t index = -1;
  int32_t archiveMaskCount = 0;
  float playbackSpeed = 30.0f;
  int32_t speedType = 0;
  int32_t kind = kSpriteBitmap;
  bool precise = true, rotatedBounds = false, transparent = true, smooth = false, preload = true,
       perFrameMasks = true, vectorFormat = false;
};

// The sprite-culling test against the view frustum through the world matrix.
bool Sprite_IsSphereVisible(float x, float y, float z, float radius);
float Math_WrapFloat(float value, float n);
// Collision-compatibility sampling (boxes one pixel smaller), from the game options.
bool Sprite_CompatibilityMode();
