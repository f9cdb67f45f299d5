// Room layers: the layer and element records with their pools, the per-room maps that find
// them, depth-ordered layers, element order, removal, and instances on layers.
//
// A room in the layered format (archive major version 2 and later) is a list of layers in
// ascending depth; the draw pass walks it from the tail (deepest first). Each layer holds a
// list of elements. Element order from the head: elements of active instances, then all
// other elements newest first, then elements of deactivated instances.
// Layer ids are max(last id, id floor) + 1; element ids come from one counter for every room
// and kind. Records come from per-kind pools whose batch doubles when one runs dry and are
// never given back to the heap before exit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"

struct CRoom;
class CInstance;
struct CLayer;
class LayerIdTable;

enum LayerElementKind : uint32_t {
  kElementBackground = 1,
  kElementInstance = 2,
  kElementOldTilemap = 3,
  kElementSprite = 4,
  kElementTilemap = 5,
  kElementParticle = 6,
  kElementTile = 7,
  kElementSequence = 8,
};

// Tile word of a tilemap cell.
constexpr uint32_t kTileIndexMask = 0x7FFFF;   // 0: empty cell
constexpr uint32_t kTileMirror = 0x10000000;
constexpr uint32_t kTileFlip = 0x20000000;
constexpr uint32_t kTileRotate = 0x40000000;

// The one lasting copy of a name (every distinct name is kept until exit): elements carry
// the pointer, so an instance's element fits one cache line and copies without allocating.
const char* Layer_InternName(const char* name);

// An element's name: reads as a string, stored as the interned copy.
class LayerElementName {
 public:
  LayerElementName() = default;
  LayerElementName(const char* text) : m_text(Layer_InternName(text)) {}
  LayerElementName(const std::string& text) : m_text(Layer_InternName(text.c_str())) {}
  const char* c_str() const { return m_text; }
  operator std::string() const { return m_text; }
  bool empty() const { return m_text[0] == 0; }
  bool operator==(const char* text) const;
  bool operator==(const std::string& text) const { return *this == text.c_str(); }

 private:
  const char* m_text = "";
};

struct CLayerElement {
  uint32_t kind = 0;
  int32_t id = -1;
  uint8_t runtimeReady = 0;
  LayerElementName name;
  CLayer* layer = nullptr;
  CLayerElement* next = nullptr;
  CLayerElement* prev = nullptr;
};

struct LayerBackgroundData {
  bool visible = false, foreground = false;
  int32_t spriteIndex = -1;
  bool htiled = false, vtiled = false;
  float xscale = 1, yscale = 1;
  bool stretch = false;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1, imageIndex = 0, imageSpeed = 1;
  int32_t speedType = 0;
};

struct CLayerBackgroundElement : CLayerElement {
  LayerBackgroundData* data = nullptr;
};

struct alignas(64) CLayerInstanceElement : CLayerElement {
  int32_t instanceId = -1;
  CInstance* instance = nullptr;
};

// The archive's legacy tile layout (48 bytes), also an old tilemap's source list.
struct LegacyTileRecord {
  int32_t x, y, background, sourceX, sourceY, width, height, depth, tileId;
  float xscale, yscale;
  uint32_t colour;
};
struct OldTilemapTile {
  float x = 0, y = 0;
  int32_t background = -1, sourceX = 0, sourceY = 0, width = 0, height = 0, depth = 0, tileId = 0;
  float xscale = 1, yscale = 1;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1;
  uint8_t visible = 1;
};
struct OldTileBlock {
  OldTilemapTile tiles[32];
  int32_t used = 0;
  OldTileBlock* next = nullptr;
  OldTileBlock* prev = nullptr;
};
struct CLayerOldTilemapElement : CLayerElement {
  std::vector<LegacyTileRecord> legacy;
  int32_t tileCount = 0;
  std::vector<OldTileBlock*> blocks;
};

struct CLayerSpriteElement : CLayerElement {
  int32_t spriteIndex = -1;
  float sequencePosition = 0, playbackDirection = 1, imageIndex = 0, imageSpeed = 1;
  int32_t speedType = 0;
  float xscale = 1, yscale = 1, angle = 0;
  uint32_t blend = 0xFFFFFFFF;
  float alpha = 1, x = 0, y = 0;
};

struct CLayerTilemapElement : CLayerElement {
  int32_t tileset = -1;
  float x = 0, y = 0;
  int32_t width = 0, height = 0;
  float frame = 0;
  std::vector<uint32_t> tiles;   // width x height words, row-major
  uint32_t mask = 0x7FFFFFFF;
  // Sets the grid to w x h (values below 2 become 1), keeping the overlap. False (nothing
  // changed) when w x h words cannot be held.
  bool Resize(int64_t w, int64_t h);
};

struct CLayerParticleElement : CLayerElement {
  int32_t systemId = -1, asset = -1;
  float xscale = 1, yscale = 1, angle = 0;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1, x = 0, y = 0;
};

struct CLayerTileElement : CLayerElement {
  uint8_t visible = 0;
  int32_t background = -1;
  float x = 0, y = 0;
  int32_t width = 0, height = 0;
  float xscale = 1, yscale = 1;
  float spare = 0;   // stored, copied and saved; nothing reads it
  uint32_t blend = 0xFFFFFFFF;
  float alpha = 1;
  int32_t sourceX = 0, sourceY = 0;
};

// Bits of CLayerSequenceElement::changed.
enum : uint32_t { kSeqChangedAngle = 0x100, kSeqChangedPosition = 0x4000, kSeqChangedScale = 0x8000, kSeqChangedHead = 0x4000000 };
struct CLayerSequenceElement : CLayerElement {
  int32_t sequence = -1, instanceId = -1;
  float speedScale = 1;
  int32_t speedType = 0;
  float xscale = 1, yscale = 1, angle = 0;
  uint32_t blend = 0xFFFFFFFF;
  float alpha = 1, x = 0, y = 0, headPosition = 0;
  uint32_t changed = 0;
};

// One parameter of a layer's effect description: floats (type 1), ints (2), bools (3) or
// sprite names (4).
struct LayerEffectParam {
  std::string name;
  int32_t type = 1;
  std::vector<float> floats;
  std::vector<int32_t> ints;
  std::vector<uint8_t> bools;
  std::vector<std::string> texts;
  int32_t Count() const;
};
struct LayerEffectInfo {
  std::string type;
  std::vector<LayerEffectParam> params;
  bool singleLayer = true;   // false: an effect layer, whose effect covers what lies below it
};

// A layer's effect as a saved game keeps it: the name its definition is found by, and each
// parameter's values as numbers (one, or an array of them; integers or reals).
struct LayerEffectState {
  struct Param {
    std::string name;
    bool array = false, integer = false;
    std::vector<double> values;
  };
  std::string type;  // empty: no effect to keep
  std::vector<Param> params;
};
struct CLayer;
// The effects area reads a layer's effect object for a saved game, and gives a layer built
// from one its effect again; without them saved layers keep no effect.
struct LayerEffectHooks {
  bool (*describe)(const CLayer* layer, LayerEffectState* out) = nullptr;
  void (*restore)(CRoom* room, CLayer* layer, const LayerEffectState& state) = nullptr;
};
extern LayerEffectHooks g_LayerEffectHooks;

class Layer_GCProxy;

struct CLayer {
  int32_t id = -1;
  int32_t depth = 0;
  float x = 0, y = 0, hspeed = 0, vspeed = 0;
  bool visible = true;
  bool beingDestroyed = false;
  bool dynamic = false;
  bool hasName = false;
  std::string name;
  RValue beginScript{};
  RValue endScript{};
  bool effectEnabledThisFrame = true;
  bool effectEnabled = true;
  RValue effect{};
  LayerEffectInfo* effectInfo = nullptr;
  int32_t shader = -1;
  CLayerElement* head = nullptr;
  CLayerElement* tail = nullptr;
  int32_t count = 0;
  int32_t instanceCount = 0;   // of the elements listed, those of instance kind
  CLayer* next = nullptr;
  CLayer* prev = nullptr;
  Layer_GCProxy* proxy = nullptr;

  CLayer();
  // Raise "<builtin> :: invalid script reference" for values that cannot name a script.
  void SetBeginScript(const RValue* v);
  void SetEndScript(const RValue* v);
  bool HasBeginScript() const;
  bool HasEndScript() const;
  void SetEffect(const RValue* v);
  // Frees the name, effect description and values, and releases the proxy.
  void Free();
};

// Keeps a layer's script and effect values alive for the collector.
class Layer_GCProxy : public KvGCProxy {
 public:
  explicit Layer_GCProxy(CLayer* layer);
  void MarkReferences() override;
  CLayer* m_layer;
};
void Layer_ReleaseGCProxy(Layer_GCProxy* proxy);

// The layer system is on for archives of major version 2 and later.
bool Layer_SystemActive();

// ---- layers --------------------------------------------------------------------------------
CLayer* Layer_New(CRoom* room, int32_t depth, const char* name);
CLayer* Layer_NewDynamicAtDepth(CRoom* room, int32_t depth);
void Layer_SetIdFloor(int32_t floor);
int32_t Layer_IdFloor();
// A fresh record from the pool: no id, no room (the archive build and copies set both).
CLayer* Layer_TakeLayer();
int32_t Layer_LastId();
CLayer* Layer_FindById(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);
void Layer_SetTargetRoom(int32_t room);
int32_t Layer_TargetRoomIndex();
CRoom* Layer_GetTargetRoom();
void Layer_DeleteById(CRoom* room, int32_t id);
// Unlinked layers only: frees what the layer owns and gives it back to its pool.
void Layer_ReturnToPool(CLayer* layer);
// Links a layer into the room after the layers of equal depth, and into the layer map.
void Layer_InsertByDepth(CRoom* room, CLayer* layer);
void Layer_Unlink(CRoom* room, CLayer* layer);

// ---- elements ------------------------------------------------------------------------------
CLayerElement* Layer_TakeElement(uint32_t kind);
// Resets an unlinked element and gives it back to its pool (owned parts freed).
void Layer_ReleaseElement(CLayerElement* e);
// Gives back instance elements already unlinked whose instances go with them: nothing in
// them is reset or read.
void Layer_ReleaseInstanceElements(CLayerInstanceElement* const* elements, size_t n);
// The same for every element a room's element table holds (all of instance kind, all
// unlinked with their layers): read from the table's pages, the elements are not read.
void Layer_ReleaseFiledInstanceElements(const LayerIdTable& filed);
int32_t Layer_NextElementId();
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* e, bool atTail);
// A new element for an instance no element names, bound to it and placed as
// Layer_InsertElement places one (the instance's own fields are the caller's).
CLayerInstanceElement* Layer_NewInstanceElement(CRoom* room, CLayer* layer, CInstance* inst, bool atTail);
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* e, bool createRuntime);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* e, bool createRuntime, bool dynamic);
CLayerElement* Layer_FindElement(CRoom* room, int32_t id, CLayer** layerOut);
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId);
CLayerInstanceElement* Layer_FindInstanceElement(CRoom* room, int32_t instanceId);
void Layer_RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance);
void Layer_DestroyElement(CRoom* room, int32_t id, bool destroyEmptyDynamic, bool destroyInstance);
void Layer_RemoveInstanceElement(CRoom* room, CLayer* layer, CInstance* inst);
void Layer_RemoveInstance(CRoom* room, CInstance* inst);
// Links an element before another (null: at the tail); maps untouched.
void Layer_LinkElementBefore(CLayer* layer, CLayerElement* before, CLayerElement* e);
// Unlinks an element from its layer's list (maps untouched).
void Layer_UnlinkElement(CLayer* layer, CLayerElement* e);

// Records of each kind currently in the pool and the next batch size (tests).
int32_t Layer_PoolFree(uint32_t kind);
int32_t Layer_PoolBatch(uint32_t kind);
void Layer_InitPools();
OldTileBlock* Layer_TakeOldTileBlock();
void Layer_GiveOldTileBlock(OldTileBlock* b);

// ---- life cycle ----------------------------------------------------------------------------
// Reads the room's layer list at archive offset listAt; false (after refusing the chunk
// with the room, field and offset) when a record lies outside [begin, end).
bool Layer_BuildRoomLayers(CRoom* room, const uint8_t* archive, uint64_t begin, uint64_t end, uint32_t listAt);
void Layer_CopyRoomLayers(CRoom* target, const CRoom* source);
// Every layer and element of the room goes. With instancesGo the room's instances are freed
// next: instance elements let go of them without unbinding them (their records are not read).
void Layer_FreeRoomLayers(CRoom* room, bool instancesGo = false);
void Layer_RoomStart(CRoom* room);
// Room start in two steps around the making of a new room's instances (Run_Main), for a room
// whose layers bind no instance by id (Layer_CanStartElementsFirst): Layer_StartElements makes
// the elements' run-time parts and turns the room live, so each instance made after takes its
// layer as it enters; Layer_StartInstances then places the instances after `placed` in the
// active list (all when null) and the deactivated ones, as Layer_RoomStart does.
bool Layer_CanStartElementsFirst(const CRoom* room);
void Layer_StartElements(CRoom* room);
void Layer_StartInstances(CRoom* room, const CInstance* placed);
// The room's elements let go of their run-time parts (instances leave their layers). A room
// freed next, with nothing run before, skips that walk: the freeing does the same.
void Layer_RoomEnd(CRoom* room, bool freedNext = false);
void Layer_CreateElementRuntime(CRoom* room, CLayer* layer, CLayerElement* e);
void Layer_CleanupElement(CRoom* room, CLayerElement* e);
void Layer_BuildOldTilemapBlocks(CRoom* room, CLayer* layer, CLayerOldTilemapElement* e);
// Saved games: one layer record with its backgrounds, tilemaps, sprites and tiles (instance,
// sequence, particle and old-tilemap elements are not saved). The reader checks the whole
// record before it builds anything: null, with the buffer where it was, for a record that
// does not fit in its buffer; with a room the layer goes in by depth and the elements get
// new ids (and run-time parts in the running room).
void Layer_WriteToBuffer(const CLayer* layer, class IBuffer* buffer);
CLayer* Layer_ReadFromBuffer(CRoom* room, class IBuffer* buffer);
// Parses and checks one record without building anything; on success the buffer's position
// is past the record (Layer_ReadFromBuffer from the same bytes then succeeds).
bool Layer_CheckRecord(class IBuffer* buffer);
// The per-frame layer update: layers move by their speeds; background and sprite elements
// step their image index by the sprite's playback speed times their image speed (per game
// frame or per second of gameSpeed frames, as the sprite counts), wrapped into its frames;
// tilemaps step their animation frame by one tileset frame length of real time.
void Layer_UpdateRoom(CRoom* room, double gameSpeed);

// The scratch instance layer scripts run with (made on first need, dropped at room end).
CInstance* Layer_ScriptInstance();
void Layer_EnsureScriptInstance();
void Layer_DropScriptInstance();

// ---- instances on layers -------------------------------------------------------------------
// The dynamic layer the last placement by depth found, for a batch of placements while no
// code runs (a room start's instances): no layer is removed or moved meanwhile, and a layer
// made for another depth does not change which one a depth finds, so equal depths in a row
// search the layer list once. Only valid within one such batch.
struct LayerDepthHint {
  CLayer* layer = nullptr;
  int32_t depth = 0;
};
void Layer_AddInstance(CRoom* room, CInstance* inst, LayerDepthHint* hint = nullptr);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* inst);
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* inst);
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
void Layer_ReorderInstanceElement(CRoom* room, CInstance* inst);

// Global tile mask ANDed with every tile word before drawing.
extern uint32_t g_LayerTileMask;
