// Game and room start and end, and the commands that end the game or change the room.
#include "Files/Extension/Extension_Package.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Run/Run_Main.h"

#include <cstdio>
#include <memory>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/IO/IO_GestureLayer.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Prefetch.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Step.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Camera/Camera_Class.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Profiler.h"
#include "Files/Variable/Variable_Global.h"

RunState g_Run;
void (*g_RunAfterFrame)() = nullptr;
void (*g_RunWindowCreated)() = nullptr;

namespace {
ProcessMessagesFn s_pump = nullptr;
std::vector<CInstance*> s_carried;
// The name of the layer each carried instance was on ("" for none or a layer made for a
// depth): the next room puts it on its layer of that name, made when missing.
std::vector<std::string> s_carriedLayers;

}  // namespace

bool Run_HasCarriedInstances() { return !s_carried.empty(); }

bool Run_IsCarriedInstanceId(int id) {
  for (const CInstance* inst : s_carried)
    if (inst->id == id) return true;
  return false;
}

namespace {
void ForgetCarried() {
  for (CInstance* inst : s_carried) Instance_Free(inst);
  s_carried.clear();
  s_carriedLayers.clear();
}

std::string LayerNameOf(CRoom* room, const CInstance* inst) {
  const CLayer* layer = (inst->flags & kInstOnLayer) ? Layer_FindById(room, inst->layer) : nullptr;
  return layer && layer->hasName && !layer->dynamic ? layer->name : std::string();
}

// Gives a carried instance the layer of its name in the new room (made at its depth when
// the room has none); it joins the layer with the room's other instances at room start.
void PlaceOnNamedLayer(CRoom* room, CInstance* inst, const std::string& name) {
  inst->flags &= ~kInstOnLayer;
  inst->layer = -1;
  if (name.empty() || !Layer_SystemActive()) return;
  CLayer* layer = Layer_FindByName(room, name.c_str());
  if (!layer) layer = Layer_New(room, static_cast<int32_t>(inst->depth), name.c_str());
  inst->layer = layer->id;
}

// A persistent live instance goes with the player: out of the ending room, kept for the next.
void CarryIfPersistent(CRoom* room, CInstance* inst) {
  if ((inst->flags & (kInstDeleted | kInstDeactivated | kInstPersistent | kInstRollbackDestroy)) != kInstPersistent) return;
  s_carriedLayers.push_back(LayerNameOf(room, inst));
  room->DetachInstance(inst);   // its layer element would outlive it in a kept room
  s_carried.push_back(inst);
}

void SettleRoom() {
  Run_ProcessDeferredChanges();
  if (g_RunRoom) g_RunRoom->RemoveDestroyedInstances(false);
}
}  // namespace

void Run_SetMessagePump(ProcessMessagesFn pump) { s_pump = pump; }

void ProcessMessages() {
  if (!s_pump) return;
  ProfileScope profile(kProfileEngine, kProfProcessMessages);
  s_pump();
}

void Run_Start() {
  if (!g_Run.running) {
    g_Run.running = true;
    Run_StartGame();
  }
  Run_ResetFrameTiming();
  if (!(g_Archive.header.debugDisable & 1)) {
    const std::string& dump = g_CommandLine.profileDumpFile;
    CProfiler::Init(dump.empty() ? nullptr : dump.c_str(), g_CommandLine.profileDumpSeconds);
  }
  ProcessMessages();
  OutputConsoleOutput("**********************************.\n");
  OutputConsoleOutput("Entering main loop.\n");
  OutputConsoleOutput("**********************************.\n");
}

void Run_StartGame() {
  ObjectLists_Rebuild();
  OutputConsoleOutput("Done ObjectLists\n");
  if (!Extension_RunInitFunctions()) {
    // The failure was shown; the game does not start.
    g_RoomChange = kRoomChangeEndAfterError;
    g_Run.exitCode = 1;
    g_Run.running = false;
    return;
  }
  OutputConsoleOutput("Done Extension_Initialize\n");
  ForgetCarried();
  int code = g_RoomChange;
  if (code == kRoomChangeEndGame || code == kRoomChangeEndAfterError) {
    DebugConsoleOutput("Game ended before loading first room\n");
    g_Run.running = false;
    return;
  }
  if (code == kRoomChangeRestart || code == kRoomChangeNone || code == kRoomChangeLoad) code = Room_First();
  if (Layer_SystemActive() && !CCameraManager::GetCamera(g_DefaultCameraId)) Draw_CreateDefaultCamera();
  if (Layer_SystemActive()) EffectsManager::Init();
  if (Room_Count() == 0) {
    // A game without any room still runs, in one empty room with the room defaults.
    DebugConsoleOutput("The game has no rooms: running an empty room\n");
    if (code < 0) code = 0;
  } else if (!Room_Exists(code)) {
    // A room order naming a missing room cannot start: end the game with an error.
    DebugConsoleOutput("Game has no room to start (room %d does not exist)\n", code);
    g_RoomChange = kRoomChangeEndAfterError;
    g_Run.running = false;
    return;
  }
  OutputConsoleOutput("About to startroom\n");
  Run_StartRoom(code, true);
  if (g_RoomChange >= 0) SwitchRoom(g_RoomChange);
}

namespace {
// A persistent room visited before: its instances go back into their objects' lists and
// the id table; they get Room Start but no creation events.
void RestoreKeptRoom(CRoom* kept) {
  for (InstanceList* list : {&kept->active, &kept->deactivated})
    for (CInstance* inst = list->head; inst; inst = inst->nextInRoom) {
      if (inst->object && list == &kept->active) inst->object->AddInstance(inst);
      inst->flags |= kInstBBoxDirty;
      Instance_Register(inst);
    }
}

// Carried persistent instances join the room without creation events. When the (kept) room
// already holds an instance of the same id, that instance takes over the carried state and
// keeps its identity; the carried record is then released.
void AddCarriedInstances(CRoom* room) {
  for (size_t i = 0; i < s_carried.size(); ++i) {
    CInstance* inst = s_carried[i];
    const std::string& layerName = i < s_carriedLayers.size() ? s_carriedLayers[i] : std::string();
    if (CInstance* kept = Instance_FindById(inst->id); kept && kept != inst) {
      if (g_ArchiveMajorVersion >= 2) kept->depth = inst->depth;
      Layer_RemoveInstance(room, kept);
      if (kept->flags & kInstInDeactivatedList) {   // the carried state is an active one
        room->deactivated.Remove(kept);
        room->active.Append(kept);
      }
      kept->Copy(inst, true);
      kept->flags |= kInstCarriedIn;
      PlaceOnNamedLayer(room, kept, layerName);
      Instance_Free(inst);
      continue;
    }
    PlaceOnNamedLayer(room, inst, layerName);
    if (inst->object) inst->object->AddInstance(inst);
    inst->flags = (inst->flags | kInstBBoxDirty | kInstCarriedIn) & ~kInstInCollisionTree;
    inst->QueueCollisionUpdate();
    room->active.Append(inst);
    Instance_Register(inst);
  }
  s_carried.clear();
  s_carriedLayers.clear();
}

void RunRoomCode(CCode* code) {
  CurrentEvent saved = g_CurrentEvent;
  g_CurrentEvent = CurrentEvent{-1, -2, -1};
  // Room code runs with a fresh plain struct as self and other.
  RValue scope;
  RValue_InitUnset(&scope);
  Struct_Create(&scope);
  KvObjectBase* self = RValue_Kind(&scope) == VALUE_OBJECT ? scope.pObj : nullptr;
  GC_PushRoot(self);
  Event_ExecuteCode(self, self, code);
  GC_PopRoots(1);
  FREE_RValue(&scope);
  g_CurrentEvent = saved;
}
}  // namespace

void Run_StartRoom(int roomIndex, bool firstRoom) {
  g_RoomChange = kRoomChangeNone;
  g_RunRoomIndex = roomIndex;
  delete g_RunRoom;
  CRoom* kept = Room_TakeState(roomIndex);
  const bool isNew = kept == nullptr;
  if (kept) {
    g_RunRoom = kept;
    RestoreKeptRoom(kept);
    CollisionTree_Rebuild(true);
  } else {
    g_RunRoom = new CRoom();
    if (CRoom* asset = Room_Get(roomIndex)) {
      // Carried instances join before the layers start: with none, the room's instances may
      // take their layers as they are made.
      g_RunRoom->Copy(asset, false, true, s_carried.empty());
      g_RunRoom->index = asset->index;
      g_RunRoom->name = asset->name;
    }
  }
  CollisionTree_Make();
  Room_HoldInstances(g_RunRoom);   // the carried instances are held
  const bool carriedIn = !s_carried.empty();
  AddCarriedInstances(g_RunRoom);
  if (Layer_SystemActive()) CCameraManager::RoomStart();
  if (g_RunRoom->layers.live) {   // started with the copy: the instances it made are placed
    const RoomCreationOrder& made = g_RunRoom->creationOrder;
    Layer_StartInstances(g_RunRoom, made.empty() ? nullptr : made.back().inst);
  } else {
    Layer_RoomStart(g_RunRoom);
  }
  // Each instance's record is cold by now (the room was built whole first): records are
  // fetched ahead; when an instance left meanwhile, ids far ahead have their table entries
  // fetched and are looked up.
  constexpr size_t kEntryAhead = 16, kRecordAhead = 6;
  const RoomCreationOrder& order = g_RunRoom->creationOrder;
  const uint64_t stamp = g_RunRoom->creationStamp;
  for (size_t k = 0; k < order.size(); ++k) {
    CInstance* inst;
    if (Instance_ReleaseStamp() == stamp) {
      if (k + kRecordAhead < order.size()) Instance_PrefetchRecord(order[k + kRecordAhead].inst);
      inst = order[k].inst;
    } else {
      if (k + kEntryAhead < order.size()) Instance_PrefetchIdEntry(order[k + kEntryAhead].id);
      if (k + kRecordAhead < order.size()) Instance_PrefetchRecord(Instance_FindById(order[k + kRecordAhead].id));
      inst = Instance_FindById(order[k].id);
    }
    if (!inst) continue;
    if (inst->flags & kInstCarriedIn) {
      inst->flags &= ~kInstCarriedIn;
      continue;
    }
    if (inst->flags & (kInstDeleted | kInstRollbackDestroy)) continue;
    Instance_PerformCreationEvents(inst);
  }
  g_RunRoom->madeOrder.swap(g_RunRoom->creationOrder);   // kept for the room's end
  g_RunRoom->creationOrder.clear();
  if (carriedIn)   // only carried instances have the mark
    for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom) inst->flags &= ~kInstCarriedIn;
  SettleRoom();
  if (firstRoom) {
    PerformEventAll(kEventOther, kOtherGameStart);
    SettleRoom();
  }
  if (isNew && g_RunRoom->creationCode) RunRoomCode(g_RunRoom->creationCode);
  PerformEventAll(kEventOther, kOtherRoomStart);
  SettleRoom();
  EffectsManager::BroadcastRoomEvent("room_start", g_RunRoom, false);
  g_RunRoom->started = true;
}

void Run_EndRoom(bool gameEnd) {
  CRoom* room = g_RunRoom;
  if (!room) return;
  Run_ProcessDeferredChanges();
  // With no Room End event to run and the game going on, nothing runs before the activation
  // changes below: the deleted instances go in their walk instead of one of their own.
  const bool releaseLater = !gameEnd && ObjectLists_Covers(kEventOther, kOtherRoomEnd) &&
                            ObjectLists_Get(kEventOther, kOtherRoomEnd).empty();
  if (!releaseLater) room->RemoveDestroyedInstances(true);
  int32_t saved = g_RoomChange;
  g_RoomChange = kRoomChangeNone;
  PerformEventAll(kEventOther, kOtherRoomEnd);
  SettleRoom();
  if (gameEnd) {
    PerformEventAll(kEventOther, kOtherGameEnd);
    room->CleanUpPersistentInstances();
    SettleRoom();
  }
  g_RoomChange = saved;
  // Virtual keys belong to the room that made them.
  IO_VirtualKey_ClearAll();
  // A room freed next with no instance to carry, no Clean Up to run, nothing queued or
  // counted destroyed and no layer effect to tell: the walk would only move or free
  // instances that the room's freeing frees as they are, and nothing meanwhile reads them.
  const bool walkless = releaseLater && !room->persistent && !g_InstancePersistenceSeen && g_DestroyedThisFrame == 0 &&
                        g_Pending.activation.empty() && g_Pending.objectChange.empty() &&
                        g_Pending.depthChange.empty() && room->layers.effectLayers.empty() && !room->FreeRunsCleanUp();
  if (releaseLater && !walkless) room->RemoveDestroyedAndApplyActivation(CarryIfPersistent);
  else if (!releaseLater) room->ApplyActivationChanges(gameEnd ? nullptr : CarryIfPersistent);
  if (Layer_SystemActive()) {
    // A persistent room keeps its view cameras for the next visit.
    for (const RoomView& v : room->views)
      if (CCamera* c = CCameraManager::GetCamera(v.camera)) c->kept = room->persistent && !gameEnd;
    CCameraManager::RoomEnd();
  }
  Run_ProcessDeferredChanges();
  room->RemoveDestroyedInstances(false);
  g_ActiveListChanged = g_DeactivatedListChanged = true;
  EffectsManager::BroadcastRoomEvent("room_end", room, false);
  const bool kept = !gameEnd && room->persistent;
  // After the carried instances took their layers' names. A room freed without Clean Up
  // events lets its elements' run-time parts go as it is freed, so they are walked once.
  Layer_RoomEnd(room, !kept && !room->FreeRunsCleanUp());
  g_RunRoom = nullptr;
  if (kept) {
    // The room keeps its instances for the next visit: they leave their objects' lists
    // and the id table meanwhile.
    for (InstanceList* list : {&room->active, &room->deactivated})
      for (CInstance* inst = list->head; inst; inst = inst->nextInRoom) {
        if (inst->object) inst->object->RemoveInstance(inst);
        Instance_Unregister(inst);
      }
    Room_KeepState(g_RunRoomIndex, room);
  } else {
    delete room;
  }
  CollisionTree_Reset();
  g_CollisionTreeAllInstances = false;
  g_Pending.activation.clear();
}

void Run_DiscardRooms() {
  if (CRoom* room = g_RunRoom) {
    if (Layer_SystemActive()) CCameraManager::RoomEnd();
    Layer_RoomEnd(room);
    delete room;   // Clean Up runs with the room still current
    g_RunRoom = nullptr;
  }
  Room_FreeStates();
  ForgetCarried();
  InstanceIdHash_DeleteAll();
  CollisionTree_Reset();
  g_CollisionTreeAllInstances = false;
  g_Pending = PendingLists{};
  g_ActiveListChanged = g_DeactivatedListChanged = true;
}

void Run_ResumeRoom(int roomIndex) {
  g_RunRoomIndex = roomIndex;
  CRoom* kept = Room_TakeState(roomIndex);
  g_RunRoom = kept ? kept : new CRoom();
  RestoreKeptRoom(g_RunRoom);
  CollisionTree_Rebuild(true);
  CollisionTree_Make();
  if (Layer_SystemActive()) CCameraManager::RoomStart();
  Layer_RoomStart(g_RunRoom);
  g_RunRoom->started = true;
  g_ActiveListChanged = g_DeactivatedListChanged = true;
}

// The room ends whatever the extensions' finalisation answers; a failed one (its message shown)
// leaves the rest of the tear-down undone.
void Run_EndGame() {
  Run_EndRoom(true);
  Room_FreeStates();
  g_RunRoomIndex = -1;
  ForgetCarried();
  if (!Extension_RunFinalFunctions()) return;
  GR_Window_SetCursor(0);
  Audio_StopAll(true);
  Text_ResetState();
  RenderStateManager::Reset();
  CollisionTree_Reset();
  if (Layer_SystemActive()) EffectsManager::GameEnd();
  GC_Collect(4);
}

void SwitchRoom(int roomIndex) {
  Run_EndRoom(false);
  Run_StartRoom(roomIndex, false);
}

namespace {
// Code objects of the end-of-game list live until the game is freed: methods made while
// they ran may still name them.
std::vector<std::unique_ptr<CCode>> s_endGameCodes;

void RunEndOfGameCodes() {
  KvObjectBase* global = Variable_Global_Object();
  for (uint32_t index : g_Archive.endOfGame) {
    s_endGameCodes.push_back(std::make_unique<CCode>(static_cast<int32_t>(index), 0));
    CCode* code = s_endGameCodes.back().get();
    if (!code->compiled && !code->vmBuffer) {
      DebugConsoleOutput("End-of-game code %u names no code\n", index);
      continue;
    }
    RValue result;
    RValue_InitUnset(&result);
    try {
      Code_Execute(global, global, code, &result, 0);
    } catch (...) {
      FREE_RValue(&result);
      throw;
    }
    FREE_RValue(&result);
  }
}
}  // namespace

void Command_EndGame() {
  if (!g_Run.endGameListRun) {
    g_Run.endGameListRun = true;   // once, even when an entry raises
    g_Run.endGameCodeRunning = true;
    struct Clear {
      ~Clear() { g_Run.endGameCodeRunning = false; }
    } clear;
    RunEndOfGameCodes();
  }
  g_RoomChange = kRoomChangeEndGame;
}

void Command_GameEnd(int exitCode) {
  g_Run.exitCode = exitCode;
  Command_EndGame();
  // The end-of-game code may have set another exit code through game_end.
  OutputConsoleOutput("###game_end###%d\n", g_Run.exitCode);
  std::fflush(stdout);
}

void Command_GotoRoom(int room) {
  if (g_RoomChange == kRoomChangeEndAfterError || g_RoomChange == kRoomChangeEndGame) {
    DebugConsoleOutput("Unable to change room when exiting the game\n");
    return;
  }
  if (!Room_Exists(room)) {
    Error_Raise("Unexisting room number: %d", room);
    g_RoomChange = kRoomChangeEndAfterError;
    return;
  }
  g_RoomChange = room;
}

void Command_RestartGame() { g_RoomChange = kRoomChangeRestart; }

CInstance* Command_CreateInstance(int objectIndex, float x, float y) {
  if (!g_RunRoom) return nullptr;
  if (!Object_FindByIndex(objectIndex)) {
    Error_Raise("Creating instance for non-existing object: %d", objectIndex);
    return nullptr;
  }
  CInstance* inst = g_RunRoom->CreateInstance(objectIndex, x, y);
  Instance_PerformEvent(inst, inst, kEventPreCreate, 0);
  Instance_PerformEvent(inst, inst, kEventCreate, 0);
  inst->flags |= kInstCreated;
  return inst;
}

void Command_Destroy(CInstance* inst) {
  if (!inst || (inst->flags & kInstDestroying)) return;
  inst->flags |= kInstDestroying;
  Instance_PerformEvent(inst, inst, kEventDestroy, 0);
  Instance_PerformEvent(inst, inst, kEventCleanUp, 0);
  inst->flags |= kInstDeleted;
  ++g_DestroyedThisFrame;
  if (inst->flags & kInstDeactivated) g_DeactivatedListChanged = true;
  else g_ActiveListChanged = true;
}

void Run_FreeGame() {
  Text_ResetState();
  if (g_RunRoom) {
    delete g_RunRoom;
    g_RunRoom = nullptr;
  }
  CollisionTree_Reset();
  g_CollisionTreeAllInstances = false;
  ForgetCarried();
  InstanceIdHash_DeleteAll();
  g_Pending = PendingLists{};
  Room_FreeAll();
  MPGrid_FreeAll();
  Game_ResetSaveState();
  Motion_ResetPotentialSettings();
  CCameraManager::Clear();
  CCameraManager::SetArchiveBoundary(0);
  g_DefaultCameraId = -1;
  Draw_CameraCacheReset();
  Layer_SetTargetRoom(-1);
  ObjectLists_Free();
  Object_FreeAll();
  g_RunRoomIndex = -1;
  g_RoomChange = kRoomChangeNone;
  g_CurrentEvent = CurrentEvent{};
  g_EventDepth = 0;
  Gesture_ResetListeners();
  Gesture_Shutdown();
  g_GestureSettings = GestureSettings{};
  g_FrameTimer = FrameTimer{};
  g_FrameStats = FrameStats{};
  s_endGameCodes.clear();
  bool headless = g_Run.headless;
  g_Run = RunState{};
  g_Run.headless = headless;
  SetNextInstanceId(100000);
}
