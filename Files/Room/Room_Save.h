// A room's part of a saved game: its properties, legacy backgrounds, views and tiles, its
// layers and all its instances with their variables. Reading parses and checks a whole room
// into a staging record first; building the room from it cannot fail.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
  std::vector<std::pair<int32_t, RValue>> variables;   // owned values, ascending ids
};

struct SavedRoom {
  std::string caption;
  int32_t width = 0, height = 0, speed = 0;
  bool persistent = false, showColour = false, viewsEnabled = false;
  uint32_t colour = 0;
  RoomBackground backgrounds[kRoomBackgrounds];
  RoomView views[kRoomViews];
  std::vector<RoomTile> tiles;
  std::vector<int64_t> layers;   // stream offsets of the checked layer records
  std::vector<SavedInstance> active, deactivated;
};

// What a load checks instances against, shared by every room of one stream.
struct SaveLoadCheck {
  int32_t lastInstanceId = 0;
  std::unordered_set<int32_t> ids;
  std::unordered_map<int32_t, bool> knownVariables;
  // The stream itself, for the layer records (read in place).
  const uint8_t* stream = nullptr;
  int64_t streamSize = 0;
};

// Parses one room section; false (the reader holds the reason and position) on damage.
bool Room_ParseSave(SaveReader& r, SaveLoadCheck& check, SavedRoom* out);
// Builds a room from its record (the record's values are taken over). The room is not the
// running one: its instances are in its lists only.
CRoom* Room_BuildSaved(SavedRoom& saved, const SaveLoadCheck& check, int index);
// Releases what an unused record holds.
void Room_DropSaved(SavedRoom& saved);
