// Wiring between the shell, the code layer, the error path, the builtins' commands and the archive loader.
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Video_Main.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Run/Run_MainLink.h"

#include "Files/Extension/Extension_DLL.h"
#include "Files/Run/Builtins/Run_Variables.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/Debug_State.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Script_Object.h"
#include "Files/Code/VM/VM.h"
#include "Files/IO/IO_GestureLayer.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Builtins/Run_Builtins.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Run/Run_Event.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Draw/Draw_AudioPanel.h"
#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Script/Script_Main.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Host/Graphics/Host_Graphics.h"

namespace {
// Gives null both for a null pointer and for an object of another kind, so callers need only one
// test before they read instance fields.
CInstance* AsInstance(KvObjectBase* o) {
  return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

// ---- code execution -------------------------------------------------------------------
bool ExecuteCode(KvObjectBase* self, KvObjectBase* other, CCode* code) {
  // The result starts unset so that it can be freed on each path out of here, even when the code
  // throws before it stores anything.
  RValue result;
  RValue_InitUnset(&result);
  bool ok = true;
  try {
    ok = Code_Execute(self, other, code, &result, 1);
  } catch (const KvTQLException& e) {
    // Both ways out of this handler, the rethrow and the return, skip the free at the end of the
    // function, so the result is released here first.
    FREE_RValue(&result);
    // An event performed from script code lets the exception reach that code's try blocks;
    // the outermost event reports it.
    if (g_EventDepth > 1) throw;
    // Reached at depth 1 or less, where no outer event is left to take the exception. The false
    // returned next tells the event layer that the code failed.
    Exception_ReportUncaught(&e.Value());
    return false;
  }
  FREE_RValue(&result);
  return ok;
}

// ---- bytecode ------------------------------------------------------------------------------
// Hands the archive's bytecode entries to the interpreter with the string table, the debug
// companion's line tables and texts and FUNC's local names.
void InstallBytecode() {
  // Sized up front and filled with null: a string whose offset cannot be read stays null, and the
  // later strings keep their numbers.
  std::vector<const char*> strings(g_Archive.stringCount, nullptr);
  for (uint32_t i = 0; i < g_Archive.stringCount; ++i) {
    uint32_t at = 0;
    // The list holds one 4-byte offset per string, and the text starts 4 bytes past that offset.
    // With the list at 1000, string 3 has its word at 1012; if that holds 5000, the text is at
    // 5004. The sum is done in 64 bits so that a large list offset cannot wrap.
    if (Archive_WordAt(g_Archive.image.data(), uint64_t(g_Archive.stringListOffset) + 4ull * i, &at))
      strings[i] = Archive_StringAt(at + 4);
  }
  VM_SetStringTable(std::move(strings));
  // Entries run parallel to the archive's bytecode list. The same index i also finds the line
  // table and the debug text, so no entry may be skipped or reordered.
  std::vector<VMCodeEntry> entries(g_Archive.bytecode.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveBytecode& c = g_Archive.bytecode[i];
    VMCodeEntry& e = entries[i];
    e.name = c.name ? c.name : "";
    e.words = c.words;
    e.size = c.size;
    e.locals = c.locals;
    e.args = c.args;
    e.flags = c.flags;
    // The first word counts the words after it: with dw[0] at 4, dw[1] to dw[4] are copied. A
    // count of 0xFFFFFFFF wraps to 0 in the loop test and copies nothing.
    if (const uint32_t* dw = GetCodeEntryData(static_cast<int>(i)))
      for (uint32_t k = 0; k + 1 < dw[0] + 1; ++k) e.lineInfo.push_back(static_cast<int32_t>(dw[1 + k]));
    // Line info is kept at an even number of words, so a leftover last word is dropped: 5 words
    // become 4.
    if (e.lineInfo.size() % 2) e.lineInfo.pop_back();
    e.text = Archive_DebugText(Archive_DebugCodeTextOffset(static_cast<int>(i)));
    // Local names are matched by code name, not by index. The search goes on after a match, so
    // when two lists name the same code, the later one wins for a slot that both hold.
    for (const ArchiveCodeLocals& l : g_Archive.codeLocals) {
      if (!l.codeName || !c.name || std::strcmp(l.codeName, c.name) != 0) continue;
      for (const auto& [slot, name] : l.locals) {
        // Keeps the resize below to 65536 names at most, whatever slot number the archive holds.
        if (slot > 65535) continue;
        // Slots may come in any order. The list grows only when needed: slot 7 first makes 8
        // places, and slot 2 after it leaves the size alone.
        if (e.localNames.size() <= slot) e.localNames.resize(slot + 1);
        e.localNames[slot] = name;
      }
    }
  }
  VM_SetCodeTable(std::move(entries));
  VM_SetDefaultLocals(static_cast<int32_t>(g_Archive.maxLocals));
  g_VMTrace = g_CommandLine.trace;
  g_VMPumpMessages = ProcessMessages;  // long bytecode loops keep the window alive
  g_DebuggerState.conditions = g_Archive.header.secondGeneration;
}

// ---- error path ---------------------------------------------------------------------------
std::string DescribeContext(const char* message) {
  // A message too long for this buffer is cut by snprintf. The position and the call stack are
  // appended to a string afterwards, so a long message does not push them out.
  char head[32768];
  const CurrentEvent& ev = g_CurrentEvent;
  std::string where = VM_DescribePosition();
  // RunRoomCode sets the event type to -2 while room creation code runs. There is no object to
  // name then, so the text names the room.
  if (ev.type == -2) {
    std::snprintf(head, sizeof head, "FATAL ERROR in Room Creation Code for room %s\n\n\n%s\n",
                  Room_GetName(g_RunRoomIndex), message);
  } else if (ev.type < 0) {
    // Outside an event there is neither an object nor an action to name, so the message gets only
    // the position, without the call stack added below.
    return message + where;
  } else {
    // The action number is the run of digits ending the function's name, read only from names that
    // start with "tql_Object". A name such as tql_ObjectDoor_Create_12 gives 12; a name without
    // digits at its end, or no current function, leaves 1.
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
  text += where;
  char stack[8192];
  // The stack part is added only when a frame exists and the formatter reports some text, so the
  // heading does not appear with nothing under it.
  if (g_CallStackHead && Code_FormatCallStack(stack, sizeof stack, g_CallStackHead) > 0) {
    text += "--------------------------------------------------------------------------------------------\nstack frame is\n";
    text += stack;
  }
  return text;
}

// The form keeps a bare pointer to the text, so the text is first copied into a static string that
// outlives the call. The next call overwrites it. Only an answer of 1 from the dialog counts as
// true.
bool ShowDialog(const char* text, bool ignoreAllowed) {
  static std::string held;
  held = text;
  g_ErrorForm.text = held.c_str();
  g_ErrorForm.ignoreAllowed = ignoreAllowed;
  return ShowErrorDialog(&g_ErrorForm) == 1;
}

// Only requests the end through g_RoomChange; the room is not torn down here. An exit code already
// set is kept, and 0 becomes 1 so that the process does not report success.
void EndGameAfterError() {
  g_RoomChange = kRoomChangeEndAfterError;
  if (g_Run.exitCode == 0) g_Run.exitCode = 1;
}

// Unlike EndGameAfterError, this takes the given code as it is, even 0, and replaces an exit code
// set before.
void ExceptionExit(int code) {
  g_Run.exitCode = code;
  g_RoomChange = kRoomChangeEndAfterError;
}

// ---- instance services of the code layer -------------------------------------------------
KvObjectBase* FindById(int32_t id) {
  CInstance* i = Instance_FindById(id);
  return i;
}
bool IsActive(KvObjectBase* o) {
  CInstance* i = AsInstance(o);
  return i && i->IsLive();
}
// Tests only the deleted and rollback marks, so a deactivated instance still passes when it is
// reached by its id.
bool IsActiveById(KvObjectBase* o) {
  CInstance* i = AsInstance(o);
  return i && !(i->flags & (kInstDeleted | kInstRollbackDestroy));
}
// Answers -4 for null and for objects that are not instances.
int32_t InstanceId(KvObjectBase* o) {
  CInstance* i = AsInstance(o);
  return i ? i->id : -4;
}
// Null means that no such object exists, while InstanceObjectName answers with a readable
// "<undefined>". The pointer is into the object's own name, so it must not be kept after the
// object is freed.
const char* ObjectName(int32_t index) {
  CObject* o = Object_FindByIndex(index);
  return o ? o->name.c_str() : nullptr;
}
const char* InstanceObjectName(KvObjectBase* o) {
  CInstance* i = AsInstance(o);
  return i ? Object_GetName(i->objectIndex) : "<undefined>";
}

// Resolves -1 to self, -2 to other and -3 to the head of the room's active list, which is null
// without a room. Numbers from 0 up to kScriptIdBase are object indexes. What remains, other
// negative numbers included, is looked up as an instance id.
KvObjectBase* FirstOfTarget(KvObjectBase* self, KvObjectBase* other, int32_t target) {
  if (target == -1) return self;
  if (target == -2) return other;
  if (target == -3) return g_RunRoom ? g_RunRoom->active.head : nullptr;
  if (target >= 0 && target < kScriptIdBase) return Instance_FindFirstOfObject(target);
  return Instance_FindById(target);
}

// ---- consoles and collector services -------------------------------------------------------
void ArchiveLog(ArchiveConsole console, const char* text) {
  // The text goes in as an argument to "%s", so a percent sign inside it is printed and not read
  // as a format.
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
  // The found flag decides, not the index: a failed search gives -1 whatever was written to index.
  return Function_Find(name, &index) ? index : -1;
}
int GlobalRegister(const char* name, int) { return Variable_Global_Register(name); }
void InitNameTables(int globals, int instances, int) { Variable_InitNameTables(globals, instances); }
// Instance variable names are recorded from slot 100000 up, so position 5 is stored as 100005.
void SetInstanceName(int position, const char* name) { Variable_RecordSlotName(name, position + 100000); }
void ResetAssetTables() {
  // Must come before Code_FreeAll: freeing the rooms can still run Clean Up events, which need
  // their code. It also drops the code objects kept from the end-of-game list.
  Run_FreeGame();
  Font_Init();
  Code_FreeAll();
  Script_Init();
  Path_Init();
  TimeLine_Init();
}
void MakeGlobalObject(int slots) {
  KvObjectBase* global = Variable_Global_CreateObject(slots, slots);
  // The new global object becomes the collector's root, so the values it refers to stay reachable.
  GC_InitRoots(global);
}

// Set by the first Runner_InstallLinks, so that the archive services and chunk loaders are
// installed once per process.
bool s_linked = false;

// The draw colour the options chunk names (black without one; older games keep the current
// colour unless it names one), the window cursor as the show-cursor option says, texture
// interpolation as the window flags say, and no frames drawn yet.
void PrepareDrawState(const GameHeader& h) {
  const RunnerOptionState& o = g_RunnerOptions;
  if (g_ArchiveMajorVersion >= 2 || o.hasDrawColour) GR_Draw_SetColour(o.hasDrawColour ? o.drawColour : 0);
  g_Draw.framesDrawn = 0;
  GR_Window_SetCursor(g_GameOptions.showCursor ? 0 : -1);
  GR_SetTextureInterpolation((h.windowFlags & GRF_Interpolate) != 0);
}

}  // namespace

// Makes a loaded archive ready to run. False means that the scripts or the timelines could not be
// prepared. A script failure returns at once; after a timeline failure the sounds are still
// prepared.
bool Game_Prepare() {
  OutputConsoleOutput("Audio_Init()\n");
  Audio_Configure(g_GameOptions.newAudio, !g_CommandLine.audio);
  Audio_Init();
  g_FrameHooks.audioTick = Audio_Tick;
  g_FrameHooks.videoTick = Video_Tick;
  g_FrameHooks.pollStreams = Audio_PollStreamsOnMainThread;
  const GameHeader& h = g_Archive.header;
  // Set before the frame timer choice and PrepareDrawState below, as both branch on it.
  g_ArchiveMajorVersion = static_cast<int>(h.major);
  RunGlobals_ResetForGame();
  // A header value of 0 leaves the id counter as it stands.
  if (h.nextInstanceId > 0) SetNextInstanceId(static_cast<int>(h.nextInstanceId));
  std::vector<int> order(g_Archive.roomOrder.begin(), g_Archive.roomOrder.end());
  Room_SetOrder(order);
  if (g_ArchiveMajorVersion >= 2) FrameTimer_SetFPS(g_Archive.hasGameSpeed ? g_Archive.gameSpeed : 0);
  PrepareDrawState(h);
  // Command_EndGame stores kRoomChangeEndGame, so this callback lets the preparation notice that a
  // script has ended the game.
  if (!Script_Prepare([] { return g_RoomChange == kRoomChangeEndGame; })) return false;
  // The callback below overwrites the current event, which DescribeContext reads to name the
  // object and event in an error. The old value is put back whether or not the preparation
  // succeeded.
  const CurrentEvent saved = g_CurrentEvent;
  const bool prepared = TimeLine_Prepare([](int object, int type, int number) { g_CurrentEvent = {object, type, number}; });
  g_CurrentEvent = saved;
  Audio_PrepareSounds();
  return prepared;
}

void Runner_StartCollector() {
  ScriptObject_SetGlobal(Variable_Global_Object());
  // A caught exception becomes a struct with named members: without name tables it could not.
  Exception_SetScriptsCanCatch(Variable_NameTablesExist());
  // Started last, so the global object and the exception setting are in place before the
  // collector's thread can run.
  GC_StartThread();
}

// Sprite fonts reach the sprite table through here; the glyph cache's clock, the text timing
// marker and the legacy default font come from the debug overlay.
void Runner_InstallFontServices() {
  // Works on a copy of the current services: fields not assigned here keep their values, and
  // nothing changes until Font_SetServices stores the copy at the end.
  FontServices f = Font_Services();
  f.framesDrawn = [] { return static_cast<int32_t>(DebugOverlay_Stats().framesDrawn); };
  f.pushTiming = DebugOverlay_PushTiming;
  f.popTiming = DebugOverlay_PopTiming;
  f.debugFontTexture = DebugOverlay_FontTexture;
  f.debugFontGlyphs = DebugOverlay_Glyphs;
  // Distance-field fonts draw through the archive's "__kv_sdf_shader" unless a script shader is set.
  f.shaderFind = Shader_Find;
  f.scriptShaderSet = [] { return Shader_Pending() != -1; };
  f.shaderSet = [](int index) {
    // Setting only marks the shader as pending. It is applied at once when it differs, so that the
    // drawing that follows uses it.
    Shader_SetPending(index);
    if (Shader_PendingDiffers()) Shader_ApplyPending();
  };
  f.spriteValid = Sprite_IsValid;
  f.spriteFacts = [](int sprite, const char** name, int* width, int* height, int* frames) {
    const CSprite* sp = Sprite_Get(sprite);
    // On false the four outputs are left untouched, so the caller must not read them.
    if (sp == nullptr) return false;
    *name = sp->name;
    *width = sp->width;
    *height = sp->height;
    *frames = sp->frameCount;
    return true;
  };
  // A frame's drawn columns: its entry's place and width inside the frame.
  f.spriteFrameBox = [](int sprite, int frame, float* left, float* right) {
    const CSprite* sp = Sprite_Get(sprite);
    // One null test covers both a missing sprite and a missing frame. The right edge is one past
    // the last drawn column: a place of 3 with a width of 10 gives 3 and 13.
    const TexturePageEntry* e = sp ? sp->Frame(frame) : nullptr;
    if (e == nullptr) return false;
    *left = static_cast<float>(e->targetX);
    *right = static_cast<float>(e->targetX + e->targetWidth);
    return true;
  };
  f.spriteDraw = [](int sprite, int frame, float x, float y, float xs, float ys, float angle, int32_t colour,
                    float alpha) {
    if (const CSprite* sp = Sprite_Get(sprite))
      sp->Draw(static_cast<float>(frame), x, y, xs, ys, angle, static_cast<uint32_t>(colour), alpha);
  };
  // The caller has taken the origin off already: the whole frame goes at (x, y).
  f.spriteDrawGeneral = [](int sprite, int frame, float x, float y, float xs, float ys, int32_t c1, int32_t c2,
                           int32_t c3, int32_t c4, float alpha) {
    const CSprite* sp = Sprite_Get(sprite);
    if (sp == nullptr) return;
    sp->DrawGeneral(frame, 0, 0, static_cast<float>(sp->width), static_cast<float>(sp->height), x, y, xs, ys, 0,
                    static_cast<uint32_t>(c1), static_cast<uint32_t>(c2), static_cast<uint32_t>(c3),
                    static_cast<uint32_t>(c4), alpha);
  };
  f.spriteOrigin = [](int sprite, float* x, float* y) {
    const CSprite* sp = Sprite_Get(sprite);
    if (sp == nullptr) return false;
    *x = static_cast<float>(sp->originX);
    *y = static_cast<float>(sp->originY);
    return true;
  };
  Font_SetServices(f);
}

namespace {
// debug_event's resource counts: audio emitters here, every other kind to the hook before.
bool (*s_otherResourceStats)(const char*, int*, int*, int*) = nullptr;
bool ResourceStats(const char* kind, int* count, int* maxIndex, int* allocated) {
  // Audio gets the first chance at the kind. A kind it does not know goes to the saved hook, and
  // false comes back when there is none or it does not know the kind either.
  if (Audio_ResourceStats(kind, count, maxIndex, allocated)) return true;
  return s_otherResourceStats && s_otherResourceStats(kind, count, maxIndex, allocated);
}
}  // namespace

// Can be called again: the plain hooks are just assigned the same values, while the resource
// counts and the archive services have their own guards below.
void Runner_InstallLinks() {
  DLL_InstallPreGraphicsCall();
  ScriptObject_Init();
  GC_InstallValueHooks();
  g_GCFramesPerSecond = CollectorFrameRate;
  g_GCServiceRoots = ServiceRoots;
  // Reads the head at each call, since the call stack changes while code runs.
  g_ExceptionCallStackHead = [] { return g_CallStackHead; };
  Script_InstallLookups();
  g_ScriptObjectServices.instanceFirstOfTarget = FirstOfTarget;
  g_VariableShowMessage = VariableMessage;
  hostgfx::SetLogSink(GraphicsLog);
  Event_SetCodeExecutor(ExecuteCode);
  Gesture_Install();

  // Reads the hooks, changes four and writes them back, so hooks set elsewhere survive.
  ErrorHooks hooks = Error_GetHooks();
  hooks.describeContext = DescribeContext;
  hooks.showDialog = ShowDialog;
  hooks.clearInput = IO_Clear;
  hooks.endGame = EndGameAfterError;
  Error_SetHooks(hooks);
  Exception_SetExitHook(ExceptionExit);

  g_InstanceCommands.create = Command_CreateInstance;
  g_InstanceCommands.destroy = Command_Destroy;
  g_InstanceCommands.performEvent = Instance_PerformEvent;
  g_RoomCommands.gotoRoom = Command_GotoRoom;
  // Leaves the exit code alone, unlike the error path's EndGameAfterError.
  g_RoomCommands.endAfterError = [] { g_RoomChange = kRoomChangeEndAfterError; };
  // Asks for the version at each call, because Game_Prepare sets it anew for each archive.
  g_RoomCommands.speedTimerMode = [] { return g_ArchiveMajorVersion >= 2; };
  g_RoomCommands.timerFps = FrameTimer_GetFPS;
  g_RoomCommands.setTimerFps = FrameTimer_SetFPS;

  g_InstanceServices.walkRoom = Instance_WalkRoom;
  g_InstanceServices.walkObject = Instance_WalkObject;
  g_InstanceServices.findById = FindById;
  g_InstanceServices.isActive = IsActive;
  g_InstanceServices.isActiveById = IsActiveById;
  g_InstanceServices.instanceId = InstanceId;
  g_InstanceServices.objectName = ObjectName;
  g_InstanceServices.instanceObjectName = InstanceObjectName;
  g_LayerEffectHooks.describe = EffectsManager::DescribeLayerEffect;
  g_LayerEffectHooks.restore = EffectsManager::RestoreLayerEffect;
  Sprite_InstallInstanceSeams();
  Runner_InstallFontServices();
  GR_Surface_InstallBufferServices();
  VertexBuffer_InstallBufferServices();
  DebugOverlay_SetPanel(kOverlayAudio, Audio_DrawDebugOverlay);
  DebugOverlay_SetPanel(kOverlayStream, Audio_DrawStreamDebug);
  // Without this test a second call would save ResourceStats as its own predecessor, and a kind
  // unknown to audio would make it call itself without end.
  if (g_DebugResourceStats != ResourceStats) {
    s_otherResourceStats = g_DebugResourceStats;
    g_DebugResourceStats = ResourceStats;
  }

  if (s_linked) return;
  s_linked = true;
  // Starts from the services already set, so those not named below keep their values.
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
  services.compiledCode = false;  // per entry: compiled functions first, bytecode where there is none
  services.installBytecode = InstallBytecode;
  services.checkBytecode = VM_VerifyCode;
  Archive_SetLinkServices(services);
  Run_RegisterChunkLoaders();
}
