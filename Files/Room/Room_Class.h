// Rooms: the room assets of the archive (room table and room order) and the running room
// with its active and deactivated instance lists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CInstance;
class CCode;

struct RoomInstanceDef {
  float x = 0, y = 0;
  int objectIndex = 0;
  int id = 0;
  CCode* creationCode = nullptr;
  CCode* preCreateCode = nullptr;
  float xscale = 1, yscale = 1, angle = 0, imageSpeed = 1, imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;
};

// An intrusive list of instances through their room links.
struct InstanceList {
  CInstance* head = nullptr;
  CInstance* tail = nullptr;
  int count = 0;
  void Append(CInstance* inst);
  void Remove(CInstance* inst);
};

struct CRoom {
  int index = -1;
  std::string name;
  int width = 640, height = 480;
  int speed = 30;
  bool persistent = false;
  bool started = false;
  CCode* creationCode = nullptr;
  std::vector<RoomInstanceDef> instances;   // asset: creation order

  // Running state.
  InstanceList active;
  InstanceList deactivated;
  std::vector<int> creationOrder;

  ~CRoom();
  // Makes this running room from an asset: settings and a new instance for each definition.
  void Copy(const CRoom& asset);
  // New instance of an object at (x, y), appended to the active list and the id table.
  CInstance* CreateInstance(int objectIndex, float x, float y, int id = 0);
  // Unlinks, unregisters and frees deleted instances.
  void RemoveDestroyedInstances(bool all);
  void ApplyActivationChanges();
};

// Room table (assets) and room order.
bool Room_Add(CRoom* asset);   // at asset->index; takes ownership
CRoom* Room_Get(int index);
int Room_Count();
bool Room_Exists(int index);
const char* Room_GetName(int index);
void Room_SetOrder(const std::vector<int>& order);
int Room_First();
int Room_Last();
int Room_Next(int room);
int Room_Previous(int room);
void Room_FreeAll();

// The running room.
extern CRoom* g_RunRoom;
extern int g_RunRoomIndex;
