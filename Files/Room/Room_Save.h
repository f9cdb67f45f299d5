// A room's part of a saved game: its properties, legacy backgrounds, views and tiles, its
// layers and all its instances with their variables. Reading parses and checks a whole room
// into a staging record first; building the room from it cannot fail.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"

class SaveWriter;
class SaveReader;

// Writes the room section; raises "ERROR: game_save unavailable for rooms using physics" for a
// room with a physics world (writing goes on when the error handling returns).
void Room_WriteSave(CRoom* room, SaveWriter& w);
// running: the instance is in the running room (its box goes to the collision tree).
void Instance_WriteSave(CInstance* inst, SaveWriter& w, bool running);

struct SavedInstance {
  int32_t id = 0, objectIndex = -1, spriteIndex = -1, maskIndex = -1, layer = -1;
  uint32_t flags = 0, imageBlend = 0xFFFFFF;
  float imageIndex = 0, imageSpeed = 1, imageXScale = 1, imageYScale = 1, imageAngle = 0, imageAlpha = 1, depth = 0;
  float x = 0, y = 0, xstart = 0, ystart = 0, xprevious = 0, yprevious = 0, direction = 0, speed = 0;
  float friction = 0, gravityDirection = 270, gravity = 0, hspeed = 0, vspeed = 0;
  BBox bbox;
  bool persistent = false, hasPathRecord = false;
  int32_t alarms[CInstance::kAlarmCount] = {};
  InstancePathState path;
  // The instance's variables: a run of the room's list.
  uint32_t firstVariable = 0, variableCount = 0;
};

// A stored variable: its id and the value read (owned by the record until built).
using SavedVariable = std::pair<int32_t, RValue>;

struct SavedRoom {
  std::string caption;
  int32_t width = 0, height = 0, speed = 0;
  bool persistent = false, showColour = false, viewsEnabled = false;
  uint32_t colour = 0;
  RoomBackground backgrounds[kRoomBackgrounds];
  RoomView views[kRoomViews];
  std::vector<RoomTile> tiles;
  // The checked layer records, copied out of the stream (the commit runs scripts that may
  // change the buffer the stream came from), and where each starts among them.
  std::vector<uint8_t> layerBytes;
  std::vector<int64_t> layers;
  // Runs of the stream's instance records: the active ones, then the deactivated ones.
  uint32_t firstInstance = 0, activeCount = 0, deactivatedCount = 0;
};

// Every room's instance records and every instance's variables, for one stream, one run after
// another. A load keeps the lists for the next one: a large room's would otherwise be taken,
// cleared and grown by copying afresh each time.
struct SavedInstances {
  std::vector<SavedInstance> records;
  std::vector<SavedVariable> variables;
};

// The instance ids a stream has named (open addressing over ids, which are all positive).
class SavedIdSet {
 public:
  // False when the id is there already.
  bool Insert(int32_t id);
  // Room for n more ids without growing on the way.
  void Reserve(size_t n);

 private:
  std::vector<int32_t> m_slots;   // 0: empty
  size_t m_count = 0;
};

// What a load checks instances against, shared by every room of one stream.
struct SaveLoadCheck {
  int32_t lastInstanceId = 0;
  SavedIdSet ids;
  // Variable ids looked up lately (by the id's low bits): a stream names few ids many times.
  struct KnownVariable {
    int32_t id = -1;
    bool known = false;
  };
  KnownVariable knownVariables[256];
  // The stream itself, for the layer records (checked in place).
  const uint8_t* stream = nullptr;
  int64_t streamSize = 0;
  // Where the rooms' instance records go.
  SavedInstances* staging = nullptr;
  // The object and sprite indices found last (most instances share them).
  int32_t knownObject = -1, knownSprite = -1;
};

// Parses one room section; false (the reader holds the reason and position) on damage.
bool Room_ParseSave(SaveReader& r, SaveLoadCheck& check, SavedRoom* out);
// Builds a room from its record (the values of its instances are taken over). The room is
// not the running one: its instances are in its lists only.
CRoom* Room_BuildSaved(SavedRoom& saved, SavedInstances& staging, int index);
// Releases the values no room was built with and empties the lists (their room is kept).
void Room_DropSaved(SavedInstances& staging);
