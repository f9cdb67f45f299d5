// Rooms: the room assets of the archive (room table and room order) and the running room
// with its active and deactivated instance lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Room/Room_LayerIds.h"
#include "Platform/Hash.h"

class CInstance;
class CCode;
struct CLayer;
struct CLayerElement;

// An instance a room made from its definitions, with the id it was given.
struct RoomCreation {
  int id;
  CInstance* inst;
};

// Storage of the creation orders: uncleared (the global new clears every block), since a
// room start writes each entry it reserves before reading it.
void* Room_TakeOrderStorage(size_t bytes);
void Room_GiveOrderStorage(void* p);
template <class T>
struct RoomOrderAllocator {
  using value_type = T;
  RoomOrderAllocator() = default;
  template <class U>
  RoomOrderAllocator(const RoomOrderAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(Room_TakeOrderStorage(n * sizeof(T))); }
  void deallocate(T* p, size_t) { Room_GiveOrderStorage(p); }
  friend bool operator==(const RoomOrderAllocator&, const RoomOrderAllocator&) { return true; }
};
using RoomCreationOrder = std::vector<RoomCreation, RoomOrderAllocator<RoomCreation>>;

struct LayerDepthHint;

struct RoomInstanceDef {
  float x = 0, y = 0;
  int objectIndex = 0;
  int id = 0;
  CCode* creationCode = nullptr;
  CCode* preCreateCode = nullptr;
  float xscale = 1, yscale = 1, angle = 0, imageSpeed = 1, imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;
};

// One background slot of a room.
struct RoomBackground {
  bool visible = false, foreground = false, tileX = true, tileY = true, stretch = false;
  int32_t index = -1;
  float x = 0, y = 0, speedX = 0, speedY = 0;
  float xscale = 1, yscale = 1;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1;
};

// One view slot of a room; the camera id is the camera layer's (-1 none).
struct RoomView {
  bool visible = false;
  float x = 0, y = 0, width = 640, height = 480, angle = 0;
  int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
  int32_t borderX = 32, borderY = 32, speedX = -1, speedY = -1, follow = -1;
  int32_t surface = -1;
  int32_t camera = -1;
};

// A tile of a room, carried as data until the tile layer lands.
struct RoomTile {
  float x = 0, y = 0, depth = 0, xscale = 1, yscale = 1, alpha = 1;
  int32_t background = -1, left = 0, top = 0, width = 0, height = 0, id = 0;
  uint32_t blend = 0xFFFFFF;
};

constexpr int kRoomBackgrounds = 8;
constexpr int kRoomViews = 8;

// A room's layers (Room_Layers): the list in ascending depth, the map from layer id, the
// tables from element id and instance id, the sequence element ids and the ids of layers
// that carry an effect.
struct RoomLayerState {
  CLayer* head = nullptr;
  CLayer* tail = nullptr;
  int count = 0;
  CHashMapIntPtr layers;
  LayerIdTable elements, instances;
  std::vector<int> sequenceElements;
  std::vector<int> effectLayers;
  bool live = false;   // between room start and room end: new instances go onto layers
};

// An intrusive list of instances through their room links.
struct InstanceList {
  CInstance* head = nullptr;
  CInstance* tail = nullptr;
  int count = 0;
  // Appends and removals since the list was made: as many as `count` means none removed.
  uint64_t changes = 0;
  void Append(CInstance* inst);
  void Remove(CInstance* inst);
};

struct CRoom {
  int index = -1;
  std::string name;
  std::string caption;
  int width = 640, height = 480;
  int speed = 30;
  bool persistent = false;
  bool started = false;
  uint32_t colour = 0xC0C0C0;
  bool showColour = true;
  bool viewsEnabled = false;
  bool clearViewBackground = false;
  bool clearDisplayBuffer = true;
  CCode* creationCode = nullptr;
  RoomBackground backgrounds[kRoomBackgrounds];
  RoomView views[kRoomViews];
  std::vector<RoomInstanceDef> instances;   // asset: creation order
  std::vector<RoomTile> tiles;
  // Physics world settings (made by the physics layer when it lands).
  bool physicsWorld = false;
  int32_t gravityX = 0, gravityY = 0;
  float pixelsToMetres = 0.1f;
  // Archive offsets of the layer and sequence lists, checked and kept for their loaders (0: none).
  uint32_t layerList = 0, sequenceList = 0;
  RoomLayerState layers;

  // Running state.
  InstanceList active;
  InstanceList deactivated;
  // The instances made from definitions, in creation order: each id, and its record as made.
  // The record stands for the id while no instance left the id table or was freed since
  // (creationStamp, from Instance_ReleaseStamp); otherwise the id is looked up.
  using Creation = RoomCreation;
  RoomCreationOrder creationOrder;
  uint64_t creationStamp = 0;
  // The creation order once the start has run it: the free walk at the room's end fetches
  // records ahead from it where it still matches the lists. Entries may name freed records,
  // so they are only compared and fetched, never read through.
  RoomCreationOrder madeOrder;
  bool holdsInstances = false;   // its lists root held instances (Room_HoldInstances)

  ~CRoom();
  // Whether freeing the room may run Clean Up events: newer archives, instances in the room
  // and an object with the event (objects are looked at only when instances outnumber them).
  bool FreeRunsCleanUp() const;
  // Every setting back to the room defaults; instances, layers, definitions and tiles go.
  void Clear();
  // Copies a room into this one: settings, cameras (cloned), layers and the definition and tile
  // lists. With createInstances each definition whose object index is not negative and whose
  // id is not a carried instance's makes an instance instead, and the definitions are not kept
  // (a room that made its instances never reads them); the source's own instances are cloned.
  // With startLayers as well, layers that bind no instance by id start first
  // (Layer_StartElements): the instances made take their layers as they enter.
  void Copy(const CRoom* source, bool clearFirst, bool createInstances, bool startLayers = false);
  // A new instance definition at (x, y) of the object with the next instance id; returns the id.
  int AddInstanceDefinition(float x, float y, int objectIndex);

  // Creation: a new instance with the next instance id (or the given free id), in the active
  // list, the id table, on a layer while the room runs, and in the collision tree.
  // hint: placement by depth within a batch where no code runs (see LayerDepthHint).
  CInstance* CreateInstance(int objectIndex, float x, float y, int id = 0, LayerDepthHint* hint = nullptr);
  CInstance* CreateInstanceAtDepth(float x, float y, int depth, int objectIndex);
  // Null (nothing made) without a layer; the instance takes the layer's depth.
  CInstance* CreateInstanceOnLayer(float x, float y, CLayer* layer, int objectIndex);
  // Takes in an instance made elsewhere (a copy): active list, id table, layer, collision tree.
  void AddInstance(CInstance* inst);

  // Removal. Delete frees the instance; Detach takes it out of the room, its layer, the id
  // table and its object's lists but keeps it (and its object) for another room; Remove only
  // unlinks it from whichever list holds it.
  void DeleteInstance(CInstance* inst);
  void DetachInstance(CInstance* inst);
  void RemoveInstance(CInstance* inst);
  void DeleteActiveInstances();
  void DeleteInactiveInstances();
  void DeleteManagedInstances();   // active managed instances, persistent or not
  // Clean Up on every active persistent instance (game end).
  void CleanUpPersistentInstances();
  // Unlinks, unregisters and frees deleted instances.
  void RemoveDestroyedInstances(bool all);
  // Each legacy background moves by its speed (once a frame, after drawing).
  void ScrollBackgrounds();
  // Queued activation changes move instances between the lists. `staying`, when given, is
  // called in list order for each instance left in the active list (it may unlink the one
  // it is given): a walk the caller would make next, folded into this one.
  void ApplyActivationChanges(void (*staying)(CRoom*, CInstance*) = nullptr);
  // RemoveDestroyedInstances(true) and then ApplyActivationChanges(staying), in one walk of
  // each list, for a caller that runs nothing between the two.
  void RemoveDestroyedAndApplyActivation(void (*staying)(CRoom*, CInstance*));
  void AddSequenceElement(int id);
  void RemoveSequenceElement(int id);
  void RegisterEffectLayer(int layerId);
  void UnregisterEffectLayer(int layerId);
  void ClearEffectLayers() { layers.effectLayers.clear(); }
};

// Room table (assets) and room order.
bool Room_Add(CRoom* asset);   // at asset->index; takes ownership
// A new empty room at index = count, named "__newroom<index>"; not in the room order.
int Room_Add();
// A copy of an existing room at index = count, named "__newroom<index>"; -1 when absent.
int Room_Duplicate(int index);
// The target slot gets a copy of the source room; false unless both exist. A room assigned
// to itself is left as it is.
bool Room_Assign(int target, int source);
CRoom* Room_Get(int index);
int Room_Count();
int Room_CountExisting();
bool Room_Exists(int index);
const char* Room_GetName(int index);
int Room_FindByName(const char* name);
void Room_SetOrder(const std::vector<int>& order);
int Room_First();
int Room_Last();
// Next searches the order from its end, previous from its start: a room listed twice answers
// for its last and its first place.
int Room_Next(int room);
int Room_Previous(int room);
void Room_FreeAll();

// From now until it is freed, the room's lists root the held instances in them for the
// collector (every room that makes or takes in instances, and the running room).
void Room_HoldInstances(CRoom* room);

// Whether an instance of this id came along from the previous room (Run_Main carries them).
bool Run_IsCarriedInstanceId(int id);
// Whether any instance came along at all.
bool Run_HasCarriedInstances();

// Kept states of persistent rooms, by room index (null: none kept); Run_Main fills them.
CRoom* Room_TakeState(int index);
void Room_KeepState(int index, CRoom* state);
void Room_FreeStates();
// The kept state of a room without taking it (null: none); the length of the state table.
CRoom* Room_GetState(int index);
int Room_StateCount();

// The running room.
extern CRoom* g_RunRoom;
extern int g_RunRoomIndex;
