// The sprite record: defaults, clearing, reading a SPRT record, frames, cull radius, copies.
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Load.h"

namespace {
// The frame count given to skeletal sprites. It is so large that WrapFrame returns indexes from 0
// to 2147483646 unchanged.
constexpr int32_t kSkeletalFrames = 2147483647;

// Reinterprets the bits, where a cast would convert the number: 0x3F800000 becomes 1.0.
float AsFloat(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

// Reads words of one record; the first failing read names its field and offset.
struct RecordReader {
  const uint8_t* archive;
  uint32_t record;
  const char* spriteName;
  std::string* error;
  // The offset is relative to the record and added in 64 bits, so a large record offset cannot
  // wrap round to a low address.
  bool Word(uint32_t at, const char* field, uint32_t* out) const {
    if (Archive_WordAt(archive, static_cast<uint64_t>(record) + at, out)) return true;
    return Fail(field, static_cast<uint64_t>(record) + at);
  }
  // Always returns false, so a caller can report and leave in one statement. The error pointer may
  // be null.
  bool Fail(const char* field, uint64_t offset) const {
    char text[256];
    std::snprintf(text, sizeof text, "SPRT: %s of sprite %s at offset %llu lies outside the archive", field,
                  spriteName ? spriteName : "?", static_cast<unsigned long long>(offset));
    if (error) *error = text;
    return false;
  }
};

// Collects the atlas page offsets and checks that the header words lie in the archive; apart from
// the version their values are dropped.
bool ReadSkeletalBlock(const RecordReader& rd, const uint8_t* archive, uint32_t record, uint32_t at,
                       std::vector<uint32_t>* frameOffsets) {
  // The atlas pages' entries, then the header: data version, a word, the JSON and atlas text
  // lengths, and three page words (version 0, 1) or a page count (2, 3).
  uint32_t n = 0;
  if (!rd.Word(at, "skeleton page entry count", &n)) return false;
  at += 4;
  // The whole list is checked before the resize, so a count the archive cannot hold fails without
  // allocating. It also means the reads in the loop need no check of their own.
  if (!Archive_InImage(archive + record + at, 4ull * n))
    return rd.Fail("skeleton page entries", static_cast<uint64_t>(record) + at);
  frameOffsets->resize(n);
  for (uint32_t i = 0; i < n; ++i, at += 4) {
    rd.Word(at, "skeleton page entry", &(*frameOffsets)[i]);
    // Offset 0 stands for no entry and is accepted. Other offsets must match a known texture page
    // entry, so those have to be loaded before the sprites.
    if ((*frameOffsets)[i] != 0 && GR_TexturePageEntry_IndexAtOffset((*frameOffsets)[i]) < 0)
      return rd.Fail("skeleton page entry (no TPAG record there)", static_cast<uint64_t>(record) + at);
  }
  uint32_t version = 0;
  if (!rd.Word(at, "skeleton data version", &version)) return false;
  // The counts include the version word: four common words, plus three page words (7) or one page
  // count (5). The loop starts at 1 because the version has been read.
  const int words = version <= 1 ? 7 : version <= 3 ? 5 : 4;
  for (int i = 1; i < words; ++i) {
    uint32_t v = 0;
    if (!rd.Word(at + 4 * i, "skeleton block", &v)) return false;
  }
  return true;
}
}  // namespace

// Brings value into 0 up to but not including n; with n zero or negative it comes back unchanged.
// The inner fmod keeps the sign, so n is added and the remainder taken again: -1 with n 4 gives
// -1, 3, 3, and -4 gives 0, 4, 0.
float Math_WrapFloat(float value, float n) {
  if (n <= 0 || (value >= 0 && value < n)) return value;
  return std::fmod(std::fmod(value, n) + n, n);
}

bool Sprite_CompatibilityMode() { return g_IntegerBBoxes; }

CSprite::CSprite() = default;
CSprite::~CSprite() { Clear(); }

void CSprite::FreeFramePages() {
  // The registry holds raw pointers to these entries, so they are unregistered before the clear
  // destroys them. Entries that came from the archive are not in this list and stay registered.
  for (auto& e : ownedEntries) GR_TexturePageEntry_Unregister(e.get());
  ownedEntries.clear();
  // A page that could not be created is kept in the list as a negative id and has nothing to free.
  for (int32_t id : frameTextures)
    if (id >= 0) GR_Texture_Free(id);
  frameTextures.clear();
  frames.clear();
  frameOffsets.clear();
}

// Frees what the sprite owns and returns it to an empty 1 x 1 bitmap sprite. The name, index,
// playback speed and speed type are not touched.
void CSprite::Clear() {
  FreeFramePages();
  bitmaps.clear();
  SetNineSlice(nullptr);
  vectorData.reset();
  vectorFormat = false;
  runtimeMasks.clear();
  archiveMasks = nullptr;
  archiveMaskCount = 0;
  sequenceOffset = 0;
  kind = kSpriteBitmap;
  frameCount = 0;
  width = height = 1;
  originX = originY = 0;
  bbox = SpriteRect{};
  bboxMode = kBBoxAutomatic;
  transparent = true;
  smooth = false;
  preload = true;
  precise = true;
}

// Wraps in both directions: with 4 frames, 9 gives 1 and -1 gives 3. A sprite without frames gives
// 0, which also avoids a division by zero, so 0 does not prove that a frame exists.
int CSprite::WrapFrame(int frame) const {
  if (frameCount <= 0) return 0;
  int f = frame % frameCount;
  return f < 0 ? f + frameCount : f;
}

// The distance from the origin to the farthest corner, rounded up, so that a circle around the
// origin covers the unscaled sprite at any angle. A 32 x 32 sprite with its origin at 16, 16 gives
// 22.6, so 23. The result is stored and must be computed again when size or origin changes.
void CSprite::ComputeCullRadius() {
  const float xo = static_cast<float>(originX), yo = static_cast<float>(originY);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float d[4] = {std::sqrt(xo * xo + yo * yo), std::sqrt((w - xo) * (w - xo) + yo * yo),
                      std::sqrt(xo * xo + (h - yo) * (h - yo)), std::sqrt((w - xo) * (w - xo) + (h - yo) * (h - yo))};
  int r = 0;
  for (float v : d) r = std::max(r, static_cast<int>(std::ceil(v)));
  cullRadius = r;
}

// Reads the fixed 15-word header, then the part that belongs to the sprite's kind. The name member
// is used in error texts as it stands; the record's name word is not stored. On false the sprite
// may be partly filled.
bool CSprite::LoadFromArchive(const uint8_t* archive, uint32_t record, bool newerMode, std::string* error) {
  Clear();
  RecordReader rd{archive, record, name, error};
  uint32_t w[15];
  static const char* kFields[15] = {"name", "width", "height", "bbox left", "bbox right", "bbox bottom", "bbox top",
                                    "transparent", "smooth", "preload", "bbox mode", "collision kind", "x origin",
                                    "y origin", "frame count"};
  for (int i = 0; i < 15; ++i)
    if (!rd.Word(4 * i, kFields[i], &w[i])) return false;
  width = static_cast<int32_t>(w[1]);
  height = static_cast<int32_t>(w[2]);
  // The record stores left, right, bottom, top. The step through int32_t keeps negative edges:
  // 0xFFFFFFFF becomes -1, not 4294967295.
  bbox.left = static_cast<float>(static_cast<int32_t>(w[3]));
  bbox.right = static_cast<float>(static_cast<int32_t>(w[4]));
  bbox.bottom = static_cast<float>(static_cast<int32_t>(w[5]));
  bbox.top = static_cast<float>(static_cast<int32_t>(w[6]));
  transparent = w[7] != 0;
  smooth = w[8] != 0;
  preload = w[9] != 0;
  bboxMode = static_cast<int32_t>(w[10]);
  // Collision kind 1 means precise masks and 2 rotated bounds; other values set neither flag.
  precise = w[11] == 1;
  rotatedBounds = w[11] == 2;
  originX = static_cast<int32_t>(w[12]);
  originY = static_cast<int32_t>(w[13]);
  // The limit lets width and height fit the 16-bit fields of a page entry and keeps the mask size
  // computed below within 64 bits.
  if (width < 0 || height < 0 || width > 32767 || height > 32767) return rd.Fail("size", record + 4);
  int32_t count = static_cast<int32_t>(w[14]);
  uint32_t at = 60;
  uint32_t nineSliceOffset = 0;
  // A count of -1 marks the longer layout, with version and kind words after the header. Otherwise
  // the frame list starts at byte 60 and the kind stays bitmap, as Clear set it.
  if (count == -1) {
    uint32_t version = 0, k = 0;
    if (!rd.Word(60, "version", &version) || !rd.Word(64, "kind", &k)) return false;
    kind = static_cast<int32_t>(k);
    at = 68;
    if (newerMode) {
      uint32_t speed = 0, type = 0;
      if (!rd.Word(68, "playback speed", &speed) || !rd.Word(72, "speed type", &type)) return false;
      playbackSpeed = AsFloat(speed);
      speedType = static_cast<int32_t>(type);
      at = 76;
      // The optional words build on one another: version 3 also has the version 2 word, so the
      // fixed offsets 76 and 80 hold. The data then starts at 76, 80 or 84.
      if (version >= 2) {
        if (!rd.Word(76, "sequence offset", &sequenceOffset)) return false;
        at = 80;
      }
      if (version >= 3) {
        if (!rd.Word(80, "nine-slice offset", &nineSliceOffset)) return false;
        at = 84;
      }
    }
    // The -1 was only a marker. Zero makes the bitmap branch below read the real count from the
    // word before the frame list.
    count = 0;
  }
  frameCount = count;
  if (kind == kSpriteBitmap) {
    if (newerMode && frameCount == 0) {
      uint32_t n = 0;
      if (!rd.Word(at, "frame count", &n)) return false;
      at += 4;
      frameCount = static_cast<int32_t>(n);
    }
    // The extra 4 bytes cover the mask count after the list: 3 frames need 16 bytes. The negative
    // test comes first, because the cast would turn such a count into a huge one.
    if (frameCount < 0 || !Archive_InImage(archive + record + at, 4ull * static_cast<uint32_t>(frameCount) + 4))
      return rd.Fail("frame list", static_cast<uint64_t>(record) + at);
    frameOffsets.resize(frameCount);
    for (int i = 0; i < frameCount; ++i) {
      rd.Word(at, "frame", &frameOffsets[i]);
      if (frameOffsets[i] != 0 && GR_TexturePageEntry_IndexAtOffset(frameOffsets[i]) < 0)
        return rd.Fail("frame (no TPAG record there)", static_cast<uint64_t>(record) + at);
      at += 4;
    }
    uint32_t masks = 0;
    if (!rd.Word(at, "mask count", &masks)) return false;
    at += 4;
    const int32_t m = static_cast<int32_t>(masks);
    if (m >= 1) {
      // One bit per pixel, with rows padded to whole bytes: a width of 17 takes 3 bytes, so two
      // masks of 17 x 10 take 60.
      const uint64_t bytes = static_cast<uint64_t>(m) * height * ((static_cast<uint32_t>(width) + 7) >> 3);
      if (!Archive_InImage(archive + record + at, bytes)) return rd.Fail("masks", static_cast<uint64_t>(record) + at);
      // Points into the archive and copies nothing, so the image must stay in memory as long as
      // the sprite uses its masks.
      archiveMasks = archive + record + at;
      archiveMaskCount = m;
      perFrameMasks = m == frameCount;
    }
    ComputeCullRadius();
  } else if (kind == kSpriteSkeletal) {
    if (!ReadSkeletalBlock(rd, archive, record, at, &frameOffsets)) return false;
    // Replaces the count after the block is read; frameOffsets then holds atlas pages and not one
    // entry per frame.
    frameCount = kSkeletalFrames;
    // Without a skeletal runtime the sprite stays, its block unread past the header.
    Archive_Log(ArchiveConsole::Output, "%s",
                "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"
                "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    Archive_Log(ArchiveConsole::Output, "Spine Error Detected: %s - %s\n", name ? name : "",
                "skeletal sprites are not supported");
    Archive_Log(ArchiveConsole::Output, "%s",
                "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"
                "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
  } else if (kind == kSpriteVector) {
    uint32_t version = 0;
    if (!rd.Word(at, "vector data version", &version)) return false;
    at += 4;
    if (version >= 8) {
      // Page entries that hold the vector data's gradients and bitmaps.
      uint32_t n = 0;
      if (!rd.Word(at, "vector page entry count", &n)) return false;
      at += 4;
      if (!Archive_InImage(archive + record + at, 4ull * n)) return rd.Fail("vector page entries", record + at);
      frameOffsets.resize(n);
      for (uint32_t i = 0; i < n; ++i, at += 4) {
        rd.Word(at, "vector page entry", &frameOffsets[i]);
        if (frameOffsets[i] != 0 && GR_TexturePageEntry_IndexAtOffset(frameOffsets[i]) < 0)
          return rd.Fail("vector page entry (no TPAG record there)", static_cast<uint64_t>(record) + at);
      }
    }
    vectorFormat = true;
    const uint64_t position = static_cast<uint64_t>(record) + at;
    std::string why;
    // The position is compared first because the unsigned subtraction would wrap if it lay past
    // the end. The size comes from g_Archive, so the archive argument must be the start of that
    // image.
    if (position > g_Archive.image.size() ||
        !LoadVectorData(archive + position, g_Archive.image.size() - position, &why)) {
      *error = "SPRT: sprite " + std::string(name ? name : "") + ": " + why;
      return false;
    }
  }
  if (!newerMode) return true;
  // This offset counts from the start of the archive, not from the record. Ten words follow: four
  // margins, the enabled flag and five tile modes.
  if (nineSliceOffset != 0) {
    uint32_t v[10];
    for (int i = 0; i < 10; ++i) {
      if (!Archive_WordAt(archive, static_cast<uint64_t>(nineSliceOffset) + 4 * i, &v[i]))
        return rd.Fail("nine-slice block", nineSliceOffset);
    }
    auto* ns = new CNineSliceData();
    ns->left = static_cast<int32_t>(v[0]);
    ns->top = static_cast<int32_t>(v[1]);
    ns->right = static_cast<int32_t>(v[2]);
    ns->bottom = static_cast<int32_t>(v[3]);
    ns->enabled = v[4] != 0;
    for (int i = 0; i < 5; ++i) ns->tileMode[i] = static_cast<int32_t>(v[5 + i]);
    SetNineSlice(ns);
  }
  return true;
}

// Turns the offsets kept by the load into entry pointers. Offset 0 leaves a null in its slot so
// that frame numbers still match. Sprites made from bitmaps have no offsets and keep their frames.
void CSprite::ResolveFrames() {
  if (frameOffsets.empty()) return;
  frames.assign(frameOffsets.size(), nullptr);
  for (size_t i = 0; i < frameOffsets.size(); ++i) {
    if (frameOffsets[i] != 0) frames[i] = GR_TexturePageEntry_Get(GR_TexturePageEntry_IndexAtOffset(frameOffsets[i]));
  }
}

// The result is either a page entry's address, when the sprite has entries, or a plain texture id;
// -1 means none. The frame number wraps, but a slot that is null or past the end of the list still
// gives -1.
int64_t CSprite::GetTexture(int frame) const {
  if (kind == kSpriteVector || frameCount <= 0) return -1;
  const int f = WrapFrame(frame);
  if (!frames.empty()) return f < static_cast<int>(frames.size()) && frames[f] ? reinterpret_cast<int64_t>(frames[f]) : -1;
  return f < static_cast<int>(frameTextures.size()) ? frameTextures[f] : -1;
}

// Unlike GetTexture this does not wrap: a frame out of range gives the default rectangle.
SpriteRect CSprite::GetFrameRect(int frame) const {
  SpriteRect r;
  if (frame < 0 || frame >= frameCount) return r;
  if (!frames.empty()) {
    if (const TexturePageEntry* e = Frame(frame)) {
      r.left = e->targetX;
      r.top = e->targetY;
      // Here right and bottom are the edge plus the size: target x 4 and width 10 give 14. The
      // bitmap path below gives the last opaque pixel, 13 for the same columns.
      r.right = r.left + e->sourceWidth;
      r.bottom = r.top + e->sourceHeight;
    }
    return r;
  }
  if (frame < static_cast<int>(bitmaps.size())) {
    const SpriteBitmap& b = bitmaps[frame];
    // The bounds start inside out, so the first opaque pixel sets all four. If rr is still -1 the
    // frame is fully transparent and the default rectangle is returned.
    int l = b.width, t = b.height, rr = -1, bb = -1;
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x)
        if (b.Opaque(x, y)) {
          l = std::min(l, x), t = std::min(t, y), rr = std::max(rr, x), bb = std::max(bb, y);
        }
    if (rr >= 0) r = SpriteRect{static_cast<float>(l), static_cast<float>(t), static_cast<float>(rr), static_cast<float>(bb)};
  }
  return r;
}

// Takes the list by value because Clear empties the sprite's own bitmaps before the new ones move
// in. The first frame sets the size; an empty list leaves 1 x 1 and no frames. The pages, box and
// masks are made last, from the new bitmaps.
void CSprite::SetFramesFromBitmaps(std::vector<SpriteBitmap> frameBitmaps, int xorigin, int yorigin) {
  const char* n = name;
  const int32_t idx = index;
  const float speed = playbackSpeed;
  const int32_t type = speedType;
  Clear();
  name = n;
  index = idx;
  playbackSpeed = speed;
  speedType = type;
  bitmaps = std::move(frameBitmaps);
  frameCount = static_cast<int32_t>(bitmaps.size());
  if (frameCount > 0) {
    width = bitmaps[0].width;
    height = bitmaps[0].height;
  }
  originX = xorigin;
  originY = yorigin;
  MakeFramePages();
  ComputeBBox();
  CreateMasks();
}

// Gives each bitmap a texture page of its own and an entry that covers the whole page, untrimmed.
void CSprite::MakeFramePages() {
  for (const SpriteBitmap& b : bitmaps) {
    const int page = GR_Texture_CreateFromPixels(b.width, b.height, b.pixels.data(),
                                                 static_cast<uint32_t>(b.pixels.size() * 4));
    frameTextures.push_back(page);
    // Allocated on its own so that the pointers held by the registry and by frames stay valid when
    // ownedEntries grows.
    auto e = std::make_unique<TexturePageEntry>();
    *e = TexturePageEntry{0, 0, static_cast<int16_t>(b.width), static_cast<int16_t>(b.height), 0, 0,
                          static_cast<int16_t>(b.width), static_cast<int16_t>(b.height),
                          static_cast<int16_t>(b.width), static_cast<int16_t>(b.height), static_cast<int16_t>(page)};
    GR_TexturePageEntry_Register(e.get());
    frames.push_back(e.get());
    ownedEntries.push_back(std::move(e));
  }
}

// A source with bitmaps is rebuilt with pages of its own; otherwise the entry and mask pointers
// are shared. The target keeps its own name and index in both cases.
void CSprite::CopyFrom(const CSprite& s) {
  const char* n = name;
  const int32_t idx = index;
  if (!s.bitmaps.empty()) {
    std::vector<SpriteBitmap> copy = s.bitmaps;
    SetFramesFromBitmaps(std::move(copy), s.originX, s.originY);
    // Trimmed entries keep their placement within the frame.
    for (size_t i = 0; i < frames.size() && i < s.frames.size(); ++i) {
      if (!s.frames[i]) continue;
      // The source's entry brings its trimmed placement but also its page number, so this sprite's
      // own page is put back after the assignment.
      const int16_t page = frames[i]->page;
      *frames[i] = *s.frames[i];
      frames[i]->page = page;
    }
  } else {
    Clear();
    // These entries are not added to ownedEntries, so clearing the copy does not unregister them.
    // They must outlive the copy.
    frames = s.frames;
    frameOffsets = s.frameOffsets;
    archiveMasks = s.archiveMasks;
    archiveMaskCount = s.archiveMaskCount;
    frameCount = s.frameCount;
    width = s.width;
    height = s.height;
    originX = s.originX;
    originY = s.originY;
  }
  name = n;
  index = idx;
  // Set after the rebuild on purpose: the source's box and mode replace what ComputeBBox worked
  // out from the pixels.
  kind = s.kind;
  bbox = s.bbox;
  bboxMode = s.bboxMode;
  cullRadius = s.cullRadius;
  playbackSpeed = s.playbackSpeed;
  speedType = s.speedType;
  precise = s.precise;
  rotatedBounds = s.rotatedBounds;
  transparent = s.transparent;
  smooth = s.smooth;
  preload = s.preload;
  perFrameMasks = s.perFrameMasks;
  sequenceOffset = s.sequenceOffset;
  if (s.nineSlice) {
    // A separate object, so that later changes to one sprite's nine-slice do not show in the
    // other. SetNineSlice takes it over.
    auto* ns = new CNineSliceData();
    ns->CopySettings(*s.nineSlice);
    SetNineSlice(ns);
  }
  // Drops masks that the rebuild may have made. The source's are then copied byte by byte, since
  // each mask owns its bits and cannot share them.
  runtimeMasks.clear();
  for (const SpriteMask& m : s.runtimeMasks) {
    SpriteMask c;
    c.size = m.size;
    c.bits = std::make_unique<uint8_t[]>(m.size);
    std::memcpy(c.bits.get(), m.bits.get(), m.size);
    runtimeMasks.push_back(std::move(c));
  }
}
