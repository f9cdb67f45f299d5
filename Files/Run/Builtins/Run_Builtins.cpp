// The runner's builtin registration in category order, and the game builtins the shell owns.
#include "Files/Run/Builtins/Run_Builtins.h"

#include "Files/Base/Console.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Script_Object.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Run/Builtins/Function_Game.h"
#include "Files/Run/Builtins/Run_Variables.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Score.h"
#include "Files/Run/Run_TimeSource.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Extension/Extension_Builtins.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Varn.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Camera/Camera_Class.h"
#include "Files/Room/Builtins/Room_LayerBuiltins.h"
#include "Files/Font/Font_Builtins.h"
#include "Files/Graphics/Builtins/Graphics_ShaderBuiltins.h"
#include "Files/Graphics/Builtins/Graphics3D_Builtins.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/IO/Gamepad_Builtins.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Sprite/Sprite_Residency.h"
#include "Files/Support/Builtins/Support_Builtins.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

// Fills the two tables that scripts are resolved against, builtin functions and built-in
// variables, by calling the registration function of each area in a fixed sequence.
// Runner_RegisterBuiltins prints a progress label per category and, on the way, loads the high
// scores, publishes how sounds are looked up as assets and installs the hook that queues
// asynchronous event maps. It ends by applying checked mode, the one piece of state kept here,
// which is also passed on to the grid and vertex buffer code. Runner_RegisterBuiltinVariables does
// the same for variables, instance ones before global ones.
void AddBuiltin(const char* name, BuiltinFunction fn, int argumentCount, bool flag) {
  Function_Add(name, fn, argumentCount, flag);
}
// Written only by Runner_ApplyReleaseMode, so that it agrees with what the grids and vertex
// buffers were last told.
bool g_RunnerCheckedMode = true;
}  // namespace

bool Runner_CheckedMode() { return g_RunnerCheckedMode; }

void Runner_ApplyReleaseMode(bool checked) {
  // The parameter is the checked state, so turning release mode on arrives here as false. Change
  // the mode through this function, since setting the flag alone would leave the other two areas
  // behind.
  g_RunnerCheckedMode = checked;
  DsGrid_SetReleaseMode(checked);
  VertexBuffer_SetReleaseMode(checked);
}

void Runner_RegisterBuiltins() {
  // Categories in their fixed order; those whose areas are not built yet register nothing.
  StartupConsoleOutput("HighScore..");
  // Cleared before loading, so that entries left from an earlier run do not mix with the loaded
  // ones.
  HighScore_Clear();
  HighScore_Load();
  StartupConsoleOutput("Game..");
  Game_RegisterBuiltins();
  StartupConsoleOutput("Math..");
  Function_Math_Init();
  StartupConsoleOutput("Graphic..");
  Graphics_RegisterBuiltins();
  Camera_RegisterBuiltins();
  StartupConsoleOutput("Action..");
  StartupConsoleOutput("File..");
  Function_File_Init();
  StartupConsoleOutput("Resource..");
  Function_Resource_Init();
  Graphics_RegisterSpriteBuiltins();
  Sprite_RegisterResidencyBuiltins();
  Object_InstallAssetBuiltins();
  Font_RegisterBuiltins();
  StartupConsoleOutput("Interaction..");
  Function_Interaction_Init();
  StartupConsoleOutput("3D..");
  Graphics3D_RegisterFunctions();
  VertexFormat_RegisterFunctions();
  VertexBuffer_RegisterFunctions();
  StartupConsoleOutput("Particle..");
  StartupConsoleOutput("Misc..");
  Function_Misc_Init();
  Extension_InstallBuiltins();
  StartupConsoleOutput("Time..");
  Time_RegisterBuiltins();
  StartupConsoleOutput("DS..");
  Function_Data_Structures_Init();
  StartupConsoleOutput("Sound..");
  Function_Sound_Init();
  AssetKindLookup sounds;
  sounds.find = Audio_FindSound;
  // The range test has to come first, as it keeps a bad index from reaching Audio_GetSound. With
  // three sounds, -1 and 3 are refused at once, and 0 to 2 exist only if their slot is not null.
  sounds.exists = [](int index) { return index >= 0 && index < Audio_SoundCount() && Audio_GetSound(index) != nullptr; };
  // Repeats the test of exists, so a missing sound yields a null name instead of a lookup on an
  // empty slot.
  sounds.name = [](int index) -> const char* {
    return index >= 0 && index < Audio_SoundCount() && Audio_GetSound(index) ? Audio_GetSoundName(index) : nullptr;
  };
  Asset_RegisterKind(kAssetSound, sounds);
  for (const char* label : {"Physics..", "Gamepad.."}) StartupConsoleOutput("%s", label);
  Gamepad_Init();
  StartupConsoleOutput("Buffers..");
  Buffer_RegisterBuiltins();
  // The hook receives kind then map, while AsyncEvent_QueueMap takes map then kind. Both are ints,
  // so the compiler would not notice a mix-up.
  g_AsyncEventQueueMap = [](int kind, int map) { AsyncEvent_QueueMap(map, kind); };
  for (const char* label : {"Networking..", "Shaders.."}) StartupConsoleOutput("%s", label);
  Graphics_RegisterShaderBuiltins();
  StartupConsoleOutput("Varn..");
  Function_Varn_Init();
  LiveTile_RegisterBuiltins();
  // The internal builtins are handed AddBuiltin as a callback and reach the table through it, with
  // their flag passed along.
  JS_RegisterInternalBuiltins(AddBuiltin);
  Layer_RegisterBuiltins();
  StartupConsoleOutput("Multiplayer..");
  StartupConsoleOutput("Fini\n");
  // Applied last because the mode rebinds builtins, which must already be in the table.
  Runner_ApplyReleaseMode(true);  // a new table starts checked, whatever a run before chose
}

void Runner_RegisterBuiltinVariables() {
  // async_load reads the map of the asynchronous event being dispatched.
  g_InstanceVariableServices.asyncLoad = AsyncLoad_Get;
  Object_RegisterBuiltinVariables();
  // Closes the instance section: an instance variable must be registered above this call and a
  // global one below it.
  Variable_BuiltIn_MarkInstanceEnd();
  Run_RegisterGlobalVariables();
}
