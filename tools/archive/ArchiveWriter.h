// Builds game archives (data.win) in memory, chunk by chunk. Used by the tests, the
// fuzzer, the benchmarks and make_archive. Strings go into a pool that is written into the
// "STRG" chunk; every reference to a string or to a place inside another chunk is resolved
// when the archive is finished, so chunks can be written in any order.
// It can also write deliberately broken archives (wrong sizes, truncated data).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvarchive {

class ArchiveWriter;

// The body of one chunk under construction.
class ChunkBody {
 public:
  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v);
  void F32(float v);
  void Bytes(const void* data, size_t n);
  void Zeros(size_t n);
  // u32 archive offset of the pooled string (the byte after its length word).
  void Str(const std::string& text);
  // u32 archive offset of a place inside a chunk (by chunk id) plus a byte delta.
  void Ref(int chunkId, uint32_t bodyPos, int32_t delta = 0);
  // Makes the word already written at pos a reference to a place laid out later.
  void RefAt(size_t pos, int chunkId, uint32_t bodyPos) { refFixes_.push_back({pos, chunkId, bodyPos, 0}); }
  void PatchU32(size_t pos, uint32_t v);
  uint32_t ReadU32(size_t pos) const;
  size_t Size() const { return data_.size(); }
  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& MutableData() { return data_; }

 private:
  friend class ArchiveWriter;
  struct StrFix { size_t pos; std::string text; };
  struct RefFix { size_t pos; int chunk; uint32_t bodyPos; int32_t delta; };
  std::vector<uint8_t> data_;
  std::vector<StrFix> strFixes_;
  std::vector<RefFix> refFixes_;
};

// One reference occurrence: a place inside a chunk's body (normally the CODE chunk).
struct Occurrence {
  int chunk;
  uint32_t pos;
};

struct Gen8Desc {
  uint8_t debugDisable = 0;
  uint8_t version = 15;           // format version v
  std::string configName = "Default";
  uint32_t nextInstanceId = 100000;
  uint32_t nextTileId = 10000000;
  uint32_t gameId = 1;
  std::string gameName = "Game";
  uint32_t major = 2;
  uint32_t windowWidth = 640, windowHeight = 480, windowFlags = 0;
  std::string displayName = "Game";
  uint64_t featureMask = ~0ull;
  std::vector<uint32_t> roomOrder;
  float gameSpeed = 60.0f;        // written with v >= 14 and major >= 2
};

struct OptnDesc {
  bool newLayout = true;
  int32_t layoutVersion = 2;
  // Option values (both layouts).
  bool newAudio = false, showCursor = true, altEnterFullscreen = true, freezeInactive = false,
       errorsFatal = false, integerBBoxes = false, sandboxOff = false, arrayCopyOnWrite = true;
  uint32_t windowColour = 0xFF000000u;
  uint32_t extraFlags = 0;  // further new-layout flag bits or-ed in
  std::vector<std::pair<std::string, std::string>> constants;
};

struct LangDesc {
  std::vector<std::string> entries;
  struct Language { std::string name, region; std::vector<std::string> texts; };
  std::vector<Language> languages;
  int32_t forceLanguageCount = -1;  // >= 0 writes this count instead (tests)
  int32_t forceEntryCount = -1;
};

// One CODE entry. The v >= 15 layout gives locals, arguments and flags; older versions write
// {name, length, words}. A child entry (parent >= 0) has no words of its own: it starts
// parentOffset bytes into an earlier entry's words and runs to their end.
struct CodeDesc {
  std::string name;
  std::vector<uint32_t> words;
  uint16_t locals = 0;
  uint16_t args = 0;          // 13 bits
  uint16_t flags = 0;         // 3 bits: the top of the argument word
  int parent = -1;
  uint32_t parentOffset = 0;  // bytes, a multiple of 4
};
// FUNC's code-locals list: the local names of one code by local index.
struct CodeLocalsDesc {
  std::string codeName;
  std::vector<std::pair<uint32_t, std::string>> locals;
};

// A name with its occurrences, for FUNC and VARI.
struct RefDesc {
  std::string name;
  std::vector<Occurrence> occurrences;  // in chain order
  int32_t instanceKind = -1;            // VARI v >= 15
  int32_t varId = 0;                    // VARI v >= 15
};

class ArchiveWriter {
 public:
  // Appends a chunk with an empty body; returns its id.
  int AddChunk(const std::string& tag);
  ChunkBody& Body(int chunkId) { return chunks_.at(chunkId).body; }
  int AddRawChunk(const std::string& tag, const std::vector<uint8_t>& body);
  // Writes the string pool at this place in the chunk order (else it is appended last).
  int AddStringsChunk();
  // Overrides the size written in a chunk's header (broken archives).
  void SetDeclaredSize(int chunkId, uint32_t size) { chunks_.at(chunkId).declared = size; chunks_.at(chunkId).hasDeclared = true; }
  // Changes the FORM size by delta (broken archives).
  void SetFormSizeDelta(int64_t delta) { formDelta_ = delta; }
  uint8_t Version() const { return version_; }

  int AddGen8(const Gen8Desc& d);
  int AddOptn(const OptnDesc& d);
  int AddLang(const LangDesc& d);
  // FUNC for the header's version; with v >= 15 the code-locals list follows (empty here).
  int AddFunc(const std::vector<RefDesc>& refs);
  int AddFunc(const std::vector<RefDesc>& refs, const std::vector<struct CodeLocalsDesc>& codeLocals);
  // CODE (ArchiveWriter_Code.cpp); wordsPos receives each entry's first word position in the
  // chunk body (a child's is its parent's plus its offset). Returns the chunk id.
  int AddCode(const std::vector<struct CodeDesc>& codes, std::vector<uint32_t>* wordsPos = nullptr);
  // Strings that take the first places of STRG, in this order (bytecode indexes them).
  void ReserveStrings(const std::vector<std::string>& texts) { reserved_.insert(reserved_.end(), texts.begin(), texts.end()); }
  // VARI for the header's version; v >= 15 writes the head with these counts.
  int AddVari(const std::vector<RefDesc>& refs, uint32_t globals = 0, uint32_t instances = 0,
              uint32_t maxLocals = 0);
  int AddIndexList(const std::string& tag, const std::vector<uint32_t>& values);  // GLOB, QDEN
  int AddFeat(const std::vector<std::string>& names);

  // The finished archive image.
  std::vector<uint8_t> Finish();
  // Archive offset of a chunk's body, valid after Finish.
  uint32_t BodyOffset(int chunkId) const { return chunks_.at(chunkId).bodyOffset; }

 private:
  struct Chunk {
    std::string tag;
    ChunkBody body;
    bool isStrings = false;
    bool hasDeclared = false;
    uint32_t declared = 0;
    uint32_t bodyOffset = 0;
  };
  struct ChainFix { std::vector<Occurrence> occ; uint32_t wordDelta; uint32_t mask; };
  void AddChain(const std::vector<Occurrence>& occ, uint32_t wordDelta, uint32_t mask);
  std::vector<Chunk> chunks_;
  std::vector<ChainFix> chains_;
  std::vector<std::string> reserved_;
  int64_t formDelta_ = 0;
  uint8_t version_ = 15;
};

// Room-order position inside the header for a format version: {count offset, indexes offset}.
std::pair<uint32_t, uint32_t> RoomOrderOffsets(uint8_t version);

// One slot of the script table (SCPT); absent slots are written as offset 0.
struct ScriptDesc {
  std::string name;
  uint32_t codeIndex = 0;
  bool absent = false;
};
// Writes the SCPT chunk (ArchiveWriter_Scripts.cpp); returns its id.
int AddScpt(ArchiveWriter& writer, const std::vector<ScriptDesc>& scripts);

}  // namespace kvarchive

namespace kvarchive {

// ---- objects (OBJT) ----------------------------------------------------------------------
// One event handler: kind (0 create .. 14 pre-create), sub-kind and the code index its
// first action runs.
struct ObjtEventDesc {
  int32_t kind = 0;
  int32_t sub = 0;
  int32_t codeIndex = -1;
  uint32_t actions = 1;  // written, not read back
};
struct ObjtDesc {
  bool absent = false;   // slot written as offset 0
  std::string name;
  uint32_t spriteWord = 0xFFFFFFFFu;  // the raw word (bit 31 may carry the mark)
  bool visible = true, managed = false, solid = false, persistent = false;
  int32_t depth = 0, parent = -1, mask = -1;
  // Physics (format 6 and later; friction, awake and kinematic 9 and later).
  bool physics = false, sensor = false, awake = true, kinematic = false;
  int32_t shape = 0, group = 0;
  float density = 0.5f, restitution = 0.1f, linearDamping = 0.1f, angularDamping = 0.1f, friction = 0.2f;
  std::vector<std::pair<float, float>> vertices;
  std::vector<ObjtEventDesc> events;
  uint32_t eventKinds = 15;         // kinds in the block's table
  int32_t forceVertexCount = -1;    // >= 0 writes this count instead (broken archives)
};
// Writes OBJT laid out for the header's format version; returns its id.
int AddObjt(ArchiveWriter& writer, const std::vector<ObjtDesc>& objects);

// ---- rooms (ROOM) -----------------------------------------------------------------------
struct RoomBackgroundDesc {
  bool visible = false, foreground = false, tileX = true, tileY = true, stretch = false;
  int32_t background = -1, x = 0, y = 0, speedX = 0, speedY = 0;
};
struct RoomViewDesc {
  bool visible = false;
  int32_t x = 0, y = 0, width = 640, height = 480;
  int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
  int32_t borderX = 32, borderY = 32, speedX = -1, speedY = -1, follow = -1;
};
struct RoomInstanceDesc {
  int32_t x = 0, y = 0, object = 0, id = 0;
  int32_t creationCode = -1, preCreateCode = -1;
  float xscale = 1, yscale = 1, imageSpeed = 1, angle = 0;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFFu;
};
struct RoomTileDesc {
  int32_t x = 0, y = 0, background = -1, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFFu;
};
// One layer of a room's layer list (record version 2 and later).
struct LayerEffectEntryDesc {
  int32_t type = 0;   // 0 number, 1 colour, 2 sprite name
  std::string name, value;
  bool noValue = false;   // value offset 0
};
struct LayerBackgroundDesc {
  bool visible = true, foreground = false, htiled = false, vtiled = false, stretch = false;
  int32_t sprite = -1;
  uint32_t colour = 0xFFFFFFFFu;
  float imageIndex = 0, imageSpeed = 1;
  int32_t speedType = 0;
};
struct LayerSpriteDesc {   // also a sequence (speed = speed scale, frame = head position)
  std::string name;
  int32_t index = 0, x = 0, y = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFFu;
  float speed = 1;
  int32_t speedType = 0;
  float frame = 0, rotation = 0;
};
struct LayerParticleDesc {
  std::string name;
  int32_t asset = 0, x = 0, y = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFFu;
  float rotation = 0;
};
struct LayerDesc {
  std::string name;
  int32_t id = 0;
  int32_t kind = 2;   // 1 background, 2 instances, 3 assets, 4 tilemap, 6 effect
  int32_t depth = 0;
  float x = 0, y = 0, hspeed = 0, vspeed = 0;
  bool visible = true, effectEnabled = true;
  std::string effectType;   // empty: no effect description
  std::vector<LayerEffectEntryDesc> effectEntries;
  LayerBackgroundDesc background;
  std::vector<int32_t> instances;
  std::vector<RoomTileDesc> tiles;
  std::vector<LayerSpriteDesc> sprites, sequences;
  std::vector<LayerParticleDesc> particles;
  int32_t tileset = -1, tilesWide = 0, tilesHigh = 0;
  std::vector<uint32_t> tileWords;   // tilesWide x tilesHigh, row-major
};

struct RoomDesc {
  bool absent = false;   // slot written as offset 0
  std::string name, caption;
  int32_t width = 640, height = 480, speed = 30;
  bool persistent = false, showColour = true;
  uint32_t colour = 0xC0C0C0;
  int32_t creationCode = -1;
  uint16_t flags = 0;          // bit 0 views on, bit 1 clear window, bit 2 keep display buffer
  int16_t recordVersion = 1;   // 2 adds the layer list, 3 the sequence list
  bool physicsWorld = false;   // format 6 and later
  float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
  std::vector<RoomBackgroundDesc> backgrounds;
  std::vector<RoomViewDesc> views;
  std::vector<RoomInstanceDesc> instances;
  std::vector<RoomTileDesc> tiles;
  std::vector<LayerDesc> layers;   // record version 2 and later; the sequence list is written empty
  int32_t forceInstanceCount = -1;  // >= 0 writes this count instead (broken archives)
  uint32_t forceLayerListOffset = 0;  // non-zero: written as the layer list's offset (broken archives)
};
// Writes ROOM laid out for the header's format version; returns its id.
int AddRoom(ArchiveWriter& writer, const std::vector<RoomDesc>& rooms);

}  // namespace kvarchive

namespace kvarchive {

// ---- texture pages (TXTR) and page entries (TPAG) ------------------------------------------
struct TxtrDesc {
  bool absent = false;            // slot written as offset 0
  std::vector<uint8_t> image;     // encoded data (PNG, QOI...); empty: an external page
  uint32_t flags = 0;             // bit 0 allows a reduced-size decode
  uint32_t mipLevels = 0;
  uint32_t width = 0, height = 0; // only read for an external page
  uint32_t groupNumber = 0;
};
// Writes TXTR (entries, then each page's data); returns its id.
int AddTxtr(ArchiveWriter& writer, const std::vector<TxtrDesc>& pages);

struct TpagDesc {
  int16_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
  int16_t targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
  int16_t boundWidth = 0, boundHeight = 0;
  int16_t page = 0;               // TXTR index
};
int AddTpag(ArchiveWriter& writer, const std::vector<TpagDesc>& entries);
// The TPAG body (count, offsets, 24-byte records) into an existing chunk.
void WriteTpagBody(ArchiveWriter& writer, int chunkId, const std::vector<TpagDesc>& entries);

// ---- texture groups (TGIN) ----------------------------------------------------------------------
struct TginDesc {
  std::string name;
  std::string directory{}, extension{};  // empty: offset 0
  uint32_t loadType = 0;                 // 1: pages in external files
  std::vector<uint32_t> pages{};         // TXTR indices
  std::vector<uint32_t> sprites{}, fonts{}, tilesets{};
};
int AddTgin(ArchiveWriter& writer, const std::vector<TginDesc>& groups, uint32_t version = 1);

// ---- embedded images (EMBI): names and the TPAG records (by index) they place ----------------
struct EmbiDesc {
  std::string name;
  int32_t entry = -1;  // TPAG record index; -1: none
};
// tpagChunk is the id AddTpag returned (its records are referred to by offset).
int AddEmbi(ArchiveWriter& writer, int tpagChunk, const std::vector<EmbiDesc>& images, uint32_t version = 1);

}  // namespace kvarchive

namespace kvarchive {

// ---- sprites (SPRT) and the texture packer ---------------------------------------------------
// Pixels as 32-bit words 0xAABBGGRR (bytes R, G, B, A in memory).
struct FrameImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Packs frame images onto texture pages (shelves on pages up to 2048 wide), written as TXTR
// pages in the engine's QOI format with one TPAG entry per image. Images of a named page group
// get pages of their own; an external group's pages are written without data (their encoded
// files are handed back for writing beside the archive).
class TexturePacker {
 public:
  // Adds an image (to a page group; "" the common pages); returns its TPAG index.
  int Add(const FrameImage& image, const std::string& group = "");
  void SetExternal(const std::string& group) { external_.push_back(group); }
  // The TPAG chunk, made (empty until WriteTxtr) on first use so records can point into it.
  int TpagChunk(ArchiveWriter& writer);
  // The word at pos of a chunk becomes the archive offset of entry `index`, resolved when
  // the pages are written (more images may be added before that).
  void PointAt(int chunkId, size_t pos, int index) { pointers_.push_back({chunkId, pos, index}); }
  // Lays the pages out and writes TXTR and the TPAG body; returns the TXTR chunk id.
  int WriteTxtr(ArchiveWriter& writer);
  size_t EntryCount() const { return entries_.size(); }
  // After WriteTxtr: the TXTR indices of a group's pages, and the external pages' files (the
  // group's page number within it, QOI data).
  std::vector<uint32_t> PagesOf(const std::string& group) const;
  struct ExternalPage {
    std::string group;
    int number;
    std::vector<uint8_t> data;
  };
  const std::vector<ExternalPage>& ExternalPages() const { return externalPages_; }

 private:
  struct Pointer { int chunk; size_t pos; int index; };
  uint32_t EntryPos(int index) const { return static_cast<uint32_t>(4 + 4 * entries_.size() + 24 * index); }
  std::vector<Pointer> pointers_;
  std::vector<FrameImage> images_;
  std::vector<std::string> groupOf_;
  std::vector<TpagDesc> entries_;
  std::vector<std::string> external_, pageGroup_;
  std::vector<ExternalPage> externalPages_;
  int tpag_ = -1;
};
// The engine's plain QOI stream ("fioq") of an image.
std::vector<uint8_t> EncodeQoi(const FrameImage& image);
// A precise collision mask: rows of (width + 7) / 8 bytes, a set bit for alpha >= 1.
std::vector<uint8_t> MaskOf(const FrameImage& image);

struct NineSliceDesc {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = true;
  int32_t tileModes[5] = {0, 0, 0, 0, 0};
};
// Kind 2: the skeleton block's data version and texts (written as given); the frames are
// its atlas pages.
struct SkeletonDesc {
  int32_t version = 3;
  std::string json, atlas;
};
struct SprtDesc {
  bool absent = false;
  std::string name;
  int32_t width = 0, height = 0;
  int32_t bboxLeft = 0, bboxRight = -1, bboxBottom = -1, bboxTop = 0;   // -1: full image
  bool transparent = true, smooth = false, preload = true;
  int32_t bboxMode = 0, collisionKind = 1, originX = 0, originY = 0;
  bool versioned = true;          // frame count -1 with the versioned head
  int32_t version = 3, kind = 0, speedType = 0;
  float speed = 15.0f;
  std::vector<FrameImage> frames; // packed by the texture packer
  std::vector<int32_t> tpagFrames;// or TPAG indices given directly (-1: a null frame)
  std::string pageGroup;          // the packer's page group of the frames ("": common pages)
  int32_t maskCount = -1;         // -1: one precise mask per frame; else this many masks
  bool hasNineSlice = false;
  NineSliceDesc nineSlice;
  // Kind 1 (versioned, newer layout): the vector data version and block (ArchiveWriter_Vector.h)
  // instead of masks; from version 8 on the frames are the block's page entries.
  int32_t vectorVersion = 6;
  std::vector<uint8_t> vectorBlock;
  SkeletonDesc skeleton;
  // Broken archives: the first frame offset becomes this archive offset (>= 0).
  int64_t forceFrameOffset = -1;
};
// Writes SPRT for the header's mode (major >= 2: the newer layout words); frames go through
// the packer, whose TPAG chunk the records point into. Returns the SPRT chunk id.
int AddSprt(ArchiveWriter& writer, TexturePacker& packer, const std::vector<SprtDesc>& sprites, bool newerMode = true);

}  // namespace kvarchive

namespace kvarchive {

// ---- fonts (FONT) ------------------------------------------------------------------------
struct FontGlyphDesc {
  uint16_t ch = 0;
  int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
  std::vector<std::pair<int16_t, int16_t>> kerning;   // (previous character, amount), sorted
};
struct FontDesc {
  bool absent = false;            // slot written as offset 0
  std::string name, faceName;
  float size = 12;                // written as an integer before format 17
  bool bold = false, italic = false;
  uint16_t first = 32;
  uint8_t charset = 0, antialiasByte = 0;   // the range word's upper bytes
  uint32_t last = 127;
  int32_t entry = -1;             // TPAG index of the glyph sheet, -1 none
  float scaleX = 1, scaleY = 1;
  int32_t ascenderOffset = 0, ascender = 0, sdfSpread = 0;   // format 17 and later
  std::vector<FontGlyphDesc> glyphs;   // ascending by character
  int32_t forceGlyphOffset = -1;  // >= 0: the first glyph's offset word is this (broken archives)
};
// Writes FONT laid out for the header's format version; entries refer into the TPAG chunk.
int AddFont(ArchiveWriter& writer, const std::vector<FontDesc>& fonts, int tpagChunk);

// A TrueType face rasterised into a glyph sheet of white pixels with alpha.
struct GlyphSheetImage {
  int width = 0, height = 0;
  std::vector<uint8_t> alpha;
  std::vector<FontGlyphDesc> glyphs;
};
// Characters first..last present in the face at `points` (96 dpi), laid out in rows of the
// given width with 2 clear pixels around each glyph; kerning between characters of the range.
bool RasteriseFont(const std::vector<uint8_t>& ttf, float points, uint32_t first, uint32_t last, int width,
                   GlyphSheetImage* out, std::string* error);
// An 8-bit alpha map as an RGBA PNG of white pixels.
std::vector<uint8_t> EncodeAlphaPng(int width, int height, const std::vector<uint8_t>& alpha);
// An RGBA PNG of an image.
std::vector<uint8_t> EncodePng(const FrameImage& image);
// A PNG file's pixels as RGBA words; false with a message for data that is no PNG.
bool DecodePng(const std::vector<uint8_t>& png, FrameImage* out, std::string* error);
// The smallest box holding every pixel of alpha above 0 over all the images (all of one
// size); false when every pixel is clear.
bool OpaqueBox(const std::vector<FrameImage>& images, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// ---- backgrounds and tilesets (BGND) ---------------------------------------------------------
struct BgndDesc {
  bool absent = false;               // slot written as offset 0
  std::string name;
  bool transparent = false, smooth = false, preload = false;
  FrameImage image;                  // packed onto a page; empty: no page entry
  uint32_t tilesetVersion = 2;
  int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, columns = 0, framesPerTile = 0, tileCount = 0;
  int64_t frameLength = 0;
  std::vector<uint32_t> frames;      // tileCount x framesPerTile
  int32_t forceTileCount = -1;       // >= 0 writes this count instead (broken archives)
};
// Writes BGND with each image packed by the packer; returns its id.
int AddBgnd(ArchiveWriter& writer, TexturePacker& packer, const std::vector<BgndDesc>& backgrounds);

}  // namespace kvarchive

namespace kvarchive {

// ---- asset tags (TAGS) ---------------------------------------------------------------------
struct TagsDesc {
  uint32_t version = 1;
  std::vector<std::string> tags;
  struct Asset {
    uint32_t key;   // type << 24 | index
    std::vector<std::string> tags;
  };
  std::vector<Asset> assets;
};
int AddTags(ArchiveWriter& writer, const TagsDesc& tags);

// ---- layer effect definitions (FEDS) -------------------------------------------------------
struct EffectDefDesc {
  std::string name;
  std::string json;   // the definition text, written as given
};
int AddFeds(ArchiveWriter& writer, const std::vector<EffectDefDesc>& definitions);

// EXTN: extension packages with their files, functions and options (values as given: the
// caller Base64-encodes them).
struct ExtnFunctionDesc {
  std::string name, externalName;
  int32_t id = 0;
  uint32_t callingKind = 12, returnType = 2;
  std::vector<uint32_t> argumentTypes;  // 1 text, 2 real
};
struct ExtnFileDesc {
  std::string fileName, initName, finalName;
  uint32_t kind = 1;
  std::vector<ExtnFunctionDesc> functions;
};
struct ExtnOptionDesc {
  std::string name, value;
  uint32_t type = 2;
};
struct ExtnPackageDesc {
  std::string id, name, version, extra;
  std::vector<ExtnFileDesc> files;
  std::vector<ExtnOptionDesc> options;
};
int AddExtn(ArchiveWriter& writer, const std::vector<ExtnPackageDesc>& packages);

}  // namespace kvarchive

namespace kvarchive {

// ---- paths (PATH) --------------------------------------------------------------------------
struct PathPointDesc {
  float x = 0, y = 0, speed = 100;
};
struct PathDesc {
  bool absent = false;   // slot written as offset 0
  std::string name;
  int32_t kind = 0;      // 0 straight, 1 smooth
  bool closed = true;
  int32_t precision = 4;
  std::vector<PathPointDesc> points;
  int32_t forcePointCount = INT32_MIN;   // another value is written instead of the count (broken archives)
};
// Writes the PATH chunk (ArchiveWriter_Paths.cpp); returns its id.
int AddPath(ArchiveWriter& writer, const std::vector<PathDesc>& paths);

}  // namespace kvarchive

namespace kvarchive {

// ---- timelines (TMLN) ----------------------------------------------------------------------
struct TmlnMomentDesc {
  int32_t time = 0;
  int32_t codeIndex = -1;   // the moment's event runs this code entry; -1 writes event offset 0
};
struct TmlnDesc {
  bool absent = false;      // slot written as offset 0
  std::string name;
  std::vector<TmlnMomentDesc> moments;
  int32_t forceMomentCount = INT32_MIN;   // another value is written instead of the count (broken archives)
};
// Writes the TMLN chunk (ArchiveWriter_Timelines.cpp); returns its id.
int AddTmln(ArchiveWriter& writer, const std::vector<TmlnDesc>& timelines);

}  // namespace kvarchive

namespace kvarchive {

// ---- sounds (SOND), their data (AUDO), audio groups (AGRP) and audio group files ----------
struct SondDesc {
  bool absent = false;          // slot written as offset 0
  std::string name;             // "" with noName: name offset 0
  bool noName = false;
  int32_t kind = 101;           // 100 streamed, 101 WAV, 102 compressed, 103 decoded at load
  std::string file;             // "" : file name offset 0
  float volume = 1.0f;
  int32_t group = 0;
  int32_t dataIndex = -1;       // index into the AUDO table of its group
};
int AddSond(ArchiveWriter& writer, const std::vector<SondDesc>& sounds);

// One AUDO entry: the bytes, or absent (offset 0).
struct AudoEntry {
  std::vector<uint8_t> bytes;
  bool absent = false;
};
// The archive's AUDO chunk (the sounds of group 0); returns its id.
int AddAudo(ArchiveWriter& writer, const std::vector<AudoEntry>& entries);
// Group names; returns the AGRP chunk's id.
int AddAgrp(ArchiveWriter& writer, const std::vector<std::string>& names);
// A whole "audiogroup%d.dat" file: container header, "AUDO", body size, body whose offsets
// count from the start of the file.
std::vector<uint8_t> MakeAudioGroupFile(const std::vector<AudoEntry>& entries);

// A RIFF WAVE image of a sine tone (PCM, 8 or 16 bits, unsigned 8-bit), of `frames` frames;
// extraChunk adds a "LIST" chunk of that many bytes before "fmt " (odd sizes get the pad byte).
std::vector<uint8_t> MakeWavTone(int rate, int channels, int bits, uint32_t frames, double hertz = 440.0,
                                 uint32_t extraChunk = 0);
// Interleaved 16-bit PCM encoded as Ogg Vorbis (quality 0.4); empty on failure.
std::vector<uint8_t> EncodeOggVorbis(const std::vector<int16_t>& pcm, int channels, int rate);
// A sine tone of the given length as interleaved 16-bit PCM.
std::vector<int16_t> SineTone(int rate, int channels, uint32_t frames, double hertz = 440.0);

}  // namespace kvarchive
