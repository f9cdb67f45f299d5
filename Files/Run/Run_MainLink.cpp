// Hooks between the shell, the code layer, the error path and the archive loader.
#include "Files/Run/Run_MainLink.h"

#include <cstdio>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Script_Object.h"
#include "Files/Support/Builtins/Support_Builtins.h"
#include "Files/IO/IO_Basic.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Load.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Load.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"
#include "Files/Script/Script_Main.h"
#include "Host/Graphics/Host_Graphics.h"

namespace {
CInstance* AsInstance(KvObjectBase* o) {
  return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

// ---- code execution -------------------------------------------------------------------
bool ExecuteCode(KvObjectBase* self, KvObjectBase* other, CCode* code) {
  RValue result;
  RValue_InitUnset(&result);
  bool ok = true;
  try {
    ok = Code_Execute(self, other, code, &result, 1);
  } catch (const KvTQLException& e) {
    FREE_RValue(&result);
    // An event performed from script code lets the exception reach that code's try blocks;
    // the outermost event reports it.
    if (g_EventDepth > 1) throw;
    Exception_ReportUncaught(&e.Value());
    return false;
  }
  FREE_RValue(&result);
  return ok;
}

// ---- error path ---------------------------------------------------------------------------
std::string DescribeContext(const char* message) {
  char head[32768];
  const CurrentEvent& ev = g_CurrentEvent;
  if (ev.type == -2) {
    std::snprintf(head, sizeof head, "FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n",
                  Room_GetName(g_RunRoomIndex), message);
  } else if (ev.type < 0) {
    return message;
  } else {
    int action = 1;
    if (const char* fn = Code_CurrentFunctionName()) {
      std::string name = fn;
      if (name.rfind("tql_Object", 0) == 0) {
        size_t d = name.size();
        while (d > 0 && name[d - 1] >= '0' && name[d - 1] <= '9') --d;
        if (d < name.size()) action = std::atoi(name.c_str() + d);
      }
    }
    std::snprintf(head, sizeof head, "ERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", action,
                  EventName(static_cast<unsigned>(ev.type), static_cast<unsigned>(ev.number)),
                  Object_GetName(ev.object), message);
  }
  std::string text = head;
  text += "\n";
  char stack[8192];
  if (g_CallStackHead && Code_FormatCallStack(stack, sizeof stack, g_CallStackHead) > 0) {
    text += "--------------------------------------------------------------------------------------------\nstack frame is\n";
    text += stack;
  }
  return text;
}

bool ShowDialog(const char* text, bool ignoreAllowed) {
  static std::string held;
  held = text;
  g_ErrorForm.text = held.c_str();
  g_ErrorForm.ignoreAllowed = ignoreAllowed;
  return ShowErrorDialog(&g_ErrorForm) == 1;
}

void EndGameAfterError() {
  g_RoomChange = kRoomChangeEndAfterError;
  if (g_Run.exitCode == 0) g_Run.exitCode = 1;
}

void ExceptionExit(int code) {
  g_Run.exitCode = code;
  g_RoomChange = kRoomChangeEndAfterError;
}

// ---- instance services of the code layer -------------------------------------------------
bool WalkRoom(InstanceVisitor visit, void* ctx) {
  if (!g_RunRoom) return false;
  for (CInstance* i = g_RunRoom->active.head; i;) {
    CInstance* next = i->nextInRoom;
    if (!visit(i, ctx)) break;
    i = next;
  }
  return true;
}

void WalkObject(int32_t index, bool withActivation, InstanceVisitor visit, void* ctx) {
  CObject* o = Object_FindByIndex(index);
  if (o) {
    std::vector<CInstance*> list = o->recursive;
    for (CInstance* i : list)
      if (!visit(i, ctx)) return;
  }
  auto chainHas = [index](CInstance* i) { return i->object && (i->object->index == index || i->object->IsChildOf(index)); };
  std::vector<CInstance*> changed = g_Pending.objectChange;
  for (CInstance* i : changed)
    if (chainHas(i) && !visit(i, ctx)) return;
  if (!withActivation) return;
  std::vector<CInstance*> act = g_Pending.activation;
  for (CInstance* i : act)
    if ((i->flags & kInstInDeactivatedList) && chainHas(i) && !visit(i, ctx)) return;
}

KvObjectBase* FindById(int32_t id) {
  CInstance* i = Instance_FindById(id);
  return i;
}
bool IsActive(KvObjectBase* o) {
  CInstance* i = AsInstance(o);
  return i && i->IsLive();
}
bool IsActiveById(KvObjectBase* o) {
  CInstance* i = AsInstance(o);
  return i && !(i->flags & (kInstDeleted | kInstRollbackDestroy));
}
int32_t InstanceId(KvObjectBase* o) {
  CInstance* i = AsInstance(o);
  return i ? i->id : -4;
}
const char* ObjectName(int32_t index) {
  CObject* o = Object_FindByIndex(index);
  return o ? o->name.c_str() : nullptr;
}
const char* InstanceObjectName(KvObjectBase* o) {
  CInstance* i = AsInstance(o);
  return i ? Object_GetName(i->objectIndex) : "<undefined>";
}

KvObjectBase* FirstOfTarget(KvObjectBase* self, KvObjectBase* other, int32_t target) {
  if (target == -1) return self;
  if (target == -2) return other;
  if (target == -3) return g_RunRoom ? g_RunRoom->active.head : nullptr;
  if (target >= 0 && target < kScriptIdBase) return Instance_FindFirstOfObject(target);
  return Instance_FindById(target);
}

// ---- consoles and collector services -------------------------------------------------------
void ArchiveLog(ArchiveConsole console, const char* text) {
  switch (console) {
    case ArchiveConsole::Startup: StartupConsoleOutput("%s", text); break;
    case ArchiveConsole::Output: OutputConsoleOutput("%s", text); break;
    case ArchiveConsole::Debug: DebugConsoleOutput("%s", text); break;
  }
}
void GraphicsLog(const char* text) { DebugConsoleOutput("%s", text); }
void VariableMessage(const char* text) { ShowMessageBox(text); }
double CollectorFrameRate() { return Run_GetPublishedFrameRate(); }
// Layers, cameras and debugger instances are the service instances; none exist in this build.
int ServiceRoots(KvObjectBase**, int) { return 0; }

// ---- archive link services -----------------------------------------------------------------
int FunctionFind(const char* name) {
  int index = -1;
  return Function_Find(name, &index) ? index : -1;
}
int GlobalRegister(const char* name, int) { return Variable_Global_Register(name); }
void InitNameTables(int globals, int instances, int) { Variable_InitNameTables(globals, instances); }
void SetInstanceName(int position, const char* name) { Variable_RecordSlotName(name, position + 100000); }
void ResetAssetTables() {
  Run_FreeGame();
  Code_FreeAll();
  Script_Init();
}
void MakeGlobalObject(int slots) {
  KvObjectBase* global = Variable_Global_CreateObject(slots, slots);
  GC_InitRoots(global);
}

// ---- builtins ---------------------------------------------------------------------------------
CInstance* SelfInstance(KvObjectBase* self) { return AsInstance(self); }

void F_GameEnd(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  Command_GameEnd(argc > 0 ? Arg_GetInt32(args, 0) : 0);
  RValue_SetUndefined(&result);
}
void F_GameRestart(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  Command_RestartGame();
  RValue_SetUndefined(&result);
}
void F_RoomGoto(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  Command_GotoRoom(Arg_GetInt32(args, 0));
  RValue_SetUndefined(&result);
}
void GotoRelative(bool next) {
  int target = next ? Room_Next(g_RunRoomIndex) : Room_Previous(g_RunRoomIndex);
  if (target < 0) {
    Error_Raise(next ? "Moving to next room after the last room." : "Moving to previous room before the first room.");
    g_RoomChange = kRoomChangeEndAfterError;
    return;
  }
  Command_GotoRoom(target);
}
void F_RoomGotoNext(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  GotoRelative(true);
  RValue_SetUndefined(&result);
}
void F_RoomGotoPrevious(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  GotoRelative(false);
  RValue_SetUndefined(&result);
}
void F_InstanceCreateDepth(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  CInstance* inst = Command_CreateInstance(Arg_GetInt32(args, 3), Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
  if (!inst) {
    RValue_SetReal(&result, -4);
    return;
  }
  inst->depth = Arg_GetFloat(args, 2);
  RValue_SetReal(&result, inst->id);
}
void F_InstanceDestroy(RValue& result, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  CInstance* target = argc > 0 ? Instance_FindById(Arg_GetInt32(args, 0)) : SelfInstance(self);
  if (target) Command_Destroy(target);
  RValue_SetUndefined(&result);
}
void F_AlarmSet(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue* args) {
  if (CInstance* i = SelfInstance(self)) i->SetAlarm(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
  RValue_SetUndefined(&result);
}
void F_AlarmGet(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue* args) {
  CInstance* i = SelfInstance(self);
  RValue_SetReal(&result, i ? i->GetAlarm(Arg_GetInt32(args, 0)) : -1);
}
void F_EventUser(RValue& result, KvObjectBase* self, KvObjectBase* other, int, RValue* args) {
  int n = Arg_GetInt32(args, 0);
  if (CInstance* i = SelfInstance(self); i && n >= 0 && n <= 15)
    Instance_PerformEvent(i, AsInstance(other), kEventOther, 10 + n);
  RValue_SetUndefined(&result);
}

// ---- built-in variables -----------------------------------------------------------------------
template <float CInstance::*Field>
bool GetFloat(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  RValue_SetReal(v, i->*Field);
  return true;
}
bool SetX(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  i->SetPosition(static_cast<float>(RValue_AsReal(v)), i->y);
  return true;
}
bool SetY(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  i->SetPosition(i->x, static_cast<float>(RValue_AsReal(v)));
  return true;
}
bool SetHSpeed(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  i->SetHSpeed(static_cast<float>(RValue_AsReal(v)));
  return true;
}
bool SetVSpeed(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  i->SetVSpeed(static_cast<float>(RValue_AsReal(v)));
  return true;
}
bool SetSpeed(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  i->SetSpeed(static_cast<float>(RValue_AsReal(v)));
  return true;
}
bool SetDirection(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  i->SetDirection(static_cast<float>(RValue_AsReal(v)));
  return true;
}
bool GetId(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  RValue_SetReal(v, i->id);
  return true;
}
bool GetObjectIndex(KvObjectBase* self, int, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  RValue_SetReal(v, i->objectIndex);
  return true;
}
bool GetAlarm(KvObjectBase* self, int index, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  RValue_SetReal(v, i->GetAlarm(index < 0 ? 0 : index));
  return true;
}
bool SetAlarm(KvObjectBase* self, int index, RValue* v) {
  CInstance* i = AsInstance(self);
  if (!i) return false;
  i->SetAlarm(index < 0 ? 0 : index, static_cast<int>(RValue_AsReal(v)));
  return true;
}
bool GetRoom(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, g_RunRoomIndex);
  return true;
}
bool SetRoom(KvObjectBase*, int, RValue* v) {
  Command_GotoRoom(static_cast<int>(RValue_AsReal(v)));
  return true;
}
bool GetRoomSpeed(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, g_RunRoom ? g_RunRoom->speed : 0);
  return true;
}
bool SetRoomSpeed(KvObjectBase*, int, RValue* v) {
  if (g_RunRoom) g_RunRoom->speed = static_cast<int>(RValue_AsReal(v));
  return true;
}

bool s_linked = false;

void AddBuiltin(const char* name, BuiltinFunction fn, int argumentCount, bool flag) {
  Function_Add(name, fn, argumentCount, flag);
}
}  // namespace

void Runner_RegisterBuiltins() {
  // Categories in their fixed order; those whose areas are not built yet register nothing.
  StartupConsoleOutput("HighScore..");
  StartupConsoleOutput("Game..");
  Function_Add("game_end", F_GameEnd, -1);
  Function_Add("game_restart", F_GameRestart, 0);
  Function_Add("room_goto", F_RoomGoto, 1);
  Function_Add("room_goto_next", F_RoomGotoNext, 0);
  Function_Add("room_goto_previous", F_RoomGotoPrevious, 0);
  Function_Add("instance_create_depth", F_InstanceCreateDepth, 4);
  Function_Add("instance_destroy", F_InstanceDestroy, -1);
  Function_Add("alarm_set", F_AlarmSet, 2);
  Function_Add("alarm_get", F_AlarmGet, 1);
  Function_Add("event_user", F_EventUser, 1);
  for (const char* label : {"Math..", "Graphic..", "Action..", "File..", "Resource..", "Interaction..", "3D..",
                            "Particle.."})
    StartupConsoleOutput("%s", label);
  StartupConsoleOutput("Misc..");
  JS_RegisterInternalBuiltins(AddBuiltin);
  for (const char* label : {"Time..", "DS..", "Sound..", "Physics..", "Gamepad..", "Buffers..", "Networking..",
                            "Shaders.."})
    StartupConsoleOutput("%s", label);
  StartupConsoleOutput("Varn..");
  Support_RegisterEncodingBuiltins();
  StartupConsoleOutput("Multiplayer..");
  StartupConsoleOutput("Fini\n");
}

void Runner_RegisterBuiltinVariables() {
  Variable_BuiltIn_Add("x", GetFloat<&CInstance::x>, SetX);
  Variable_BuiltIn_Add("y", GetFloat<&CInstance::y>, SetY);
  Variable_BuiltIn_Add("xprevious", GetFloat<&CInstance::xprevious>, nullptr);
  Variable_BuiltIn_Add("yprevious", GetFloat<&CInstance::yprevious>, nullptr);
  Variable_BuiltIn_Add("hspeed", GetFloat<&CInstance::hspeed>, SetHSpeed);
  Variable_BuiltIn_Add("vspeed", GetFloat<&CInstance::vspeed>, SetVSpeed);
  Variable_BuiltIn_Add("speed", GetFloat<&CInstance::speed>, SetSpeed);
  Variable_BuiltIn_Add("direction", GetFloat<&CInstance::direction>, SetDirection);
  Variable_BuiltIn_Add("id", GetId, nullptr);
  Variable_BuiltIn_Add("object_index", GetObjectIndex, nullptr);
  Variable_BuiltIn_Add("alarm", GetAlarm, SetAlarm);
  Variable_BuiltIn_MarkInstanceEnd();
  Variable_BuiltIn_Add("room", GetRoom, SetRoom);
  Variable_BuiltIn_Add("room_speed", GetRoomSpeed, SetRoomSpeed);
}

bool Game_Prepare() {
  const GameHeader& h = g_Archive.header;
  g_ArchiveMajorVersion = static_cast<int>(h.major);
  if (h.nextInstanceId > 0) SetNextInstanceId(static_cast<int>(h.nextInstanceId));
  std::vector<int> order(g_Archive.roomOrder.begin(), g_Archive.roomOrder.end());
  Room_SetOrder(order);
  if (g_ArchiveMajorVersion >= 2) FrameTimer_SetFPS(g_Archive.hasGameSpeed ? g_Archive.gameSpeed : 0);
  return Script_Prepare();
}

void Runner_StartCollector() {
  ScriptObject_SetGlobal(Variable_Global_Object());
  // A caught exception becomes a struct with named members: without name tables it could not.
  Exception_SetScriptsCanCatch(Variable_NameTablesExist());
  GC_StartThread();
}

void Runner_InstallLinks() {
  ScriptObject_Init();
  GC_InstallValueHooks();
  g_GCFramesPerSecond = CollectorFrameRate;
  g_GCServiceRoots = ServiceRoots;
  g_ExceptionCallStackHead = [] { return g_CallStackHead; };
  Script_InstallLookups();
  g_ScriptObjectServices.instanceFirstOfTarget = FirstOfTarget;
  g_VariableShowMessage = VariableMessage;
  hostgfx::SetLogSink(GraphicsLog);
  Event_SetCodeExecutor(ExecuteCode);

  ErrorHooks hooks = Error_GetHooks();
  hooks.describeContext = DescribeContext;
  hooks.showDialog = ShowDialog;
  hooks.clearInput = IO_Clear;
  hooks.endGame = EndGameAfterError;
  Error_SetHooks(hooks);
  Exception_SetExitHook(ExceptionExit);

  g_InstanceServices.walkRoom = WalkRoom;
  g_InstanceServices.walkObject = WalkObject;
  g_InstanceServices.findById = FindById;
  g_InstanceServices.isActive = IsActive;
  g_InstanceServices.isActiveById = IsActiveById;
  g_InstanceServices.instanceId = InstanceId;
  g_InstanceServices.objectName = ObjectName;
  g_InstanceServices.instanceObjectName = InstanceObjectName;

  if (s_linked) return;
  s_linked = true;
  ArchiveLinkServices services = Archive_GetLinkServices();
  services.functionFind = FunctionFind;
  services.variableGlobalRegister = GlobalRegister;
  services.variableGlobalFindOrAdd = Variable_Global_FindOrAdd;
  services.variableInitNameTables = InitNameTables;
  services.variableAddName = Variable_AddName;
  services.variableSetInstanceName = SetInstanceName;
  services.registerBuiltins = Runner_RegisterBuiltins;
  services.resetAssetTables = ResetAssetTables;
  services.makeGlobalObject = MakeGlobalObject;
  services.variableGlobalAddToList = Variable_Global_AddToList;
  services.log = ArchiveLog;
  Archive_SetLinkServices(services);
  Archive_RegisterChunkLoader("OBJT", Object_Load);
  Archive_RegisterChunkLoader("ROOM", Room_Load);
  Archive_RegisterChunkLoader("SCPT", Script_Load);
}
