// Process entry: start-up in its fixed order, the main loop, shutdown, and the restart loop
// that lets one process run the game again.
#include "Win32/WinMain.h"
#include "Win32/Win32_Splash.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Object.h"
#include "Files/Graphics/Graphics_DisplayMode.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_TimeSource.h"
#include "Files/Run/Run_Profiler.h"
#include "Files/Run/Run_MainLink.h"
#include "Files/Run/Run_Score.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Option/Option.h"
#include "Files/Path/Path_Main.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_GifWriter.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Video.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Platform/JobManager.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Host/System/Host_Signal.h"
#include "Host/System/Host_System.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Video_Main.h"
#include "Host/Window/Host_Messages.h"
#include "Host/Window/Host_Window.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Win32/Win32_Window.h"

namespace fs = std::filesystem;

namespace {
const int kMajor = 2023, kMinor = 4, kBuild = 0, kRevision = 113;
ArchiveDescriptorView s_view;
bool s_launched = false;

void MemoryFailure(const char* text) { Error_Raise("%s", text); }

// The error dialog in a window of our own: a SIGTERM or a close ends it (as Abort) together
// with the run.
int DialogHost(const char* text, bool ignoreAllowed) {
  HostDialogRequest q;
  q.kind = HostDialogKind::kMessage;
  q.caller = "error";
  q.caption = "Code Error";
  q.text = text;
  std::vector<int> ids{kErrorAbort};
  q.buttons = {"Abort"};
  if (ignoreAllowed) {
    q.buttons.push_back("Ignore");
    ids.push_back(kErrorIgnore);
  }
  q.buttons.push_back("Copy");
  ids.push_back(kErrorCopy);
  q.buttons.push_back("Clear");
  ids.push_back(kErrorClear);
  const HostDialogAnswer a = Host_Dialog_Provider().Run(q);
  if (a.button >= 0 && static_cast<size_t>(a.button) < ids.size()) return ids[static_cast<size_t>(a.button)];
  return a.button == kDialogClosed ? kErrorAbort : -1;
}
int ShowPlainMessage(const char* text) {
  HostDialogRequest q;
  q.kind = HostDialogKind::kMessage;
  q.caller = "message";
  q.caption = "Varn Games Runner";
  q.text = text;
  q.buttons = {"OK"};
  const HostDialogAnswer a = Host_Dialog_Provider().Run(q);
  return a.button == kDialogNotShown ? -1 : 1;
}

// Set once the main window is up: a crash report names the mode the run was in.
volatile sig_atomic_t s_windowed = 0;

void CrashReport(int) {
  Host_Signal_Write(s_windowed ? "\nException detected in a window!\nTQL stack frame is!\n"
                               : "\nException detected during headless!\nTQL stack frame is!\n");
  // The frames are plain records on the stack; reading them allocates nothing.
  for (const CallStackFrame* f = g_CallStackHead; f; f = f->previous) {
    if (f->name) Host_Signal_Write(f->name);
    Host_Signal_Write("\n");
  }
}

// The draw pass clears the window when the room asks for it; a clear here as well would fill
// the whole back buffer a second time every frame.
void StartFrame() {
  GR_StartFrame();
  DebugOverlay_ResetTiming();
}
// The overlay closes the frame's markers and draws over the finished frame before the present.
void EndFrame(bool present) {
  DebugOverlay_Draw();
  IO_DrawVirtualKeys();
  GR_EndFrame(present);
}
void ResetDisplay() { GR_ResetDisplay(); }
bool DeviceMouse(int device, int* x, int* y) {
  *x = IO_MouseX(device);
  *y = IO_MouseY(device);
  return true;
}

// Five frames of the splash image with texture interpolation on.
void RunSplash() {
  const bool interpolation = GR_GetTextureInterpolation();
  GR_SetTextureInterpolation(true);
  for (int i = 0; i < 5; ++i) {
    if (GR_StartFrame()) GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    ShowSplash(i);
    GR_EndFrame(true);
    ProcessMessages();
    VertexBuilder_Flush();
  }
  GR_SetTextureInterpolation(interpolation);
  ShowSplash(-1);
}

bool InitGraphics(uint32_t windowFlags) {
  GR_ShellServices services;
  services.now = Run_Now;
  services.sleep = Run_Sleep;
  services.deleteDeferred = Run_DeleteDeferredObjects;
  services.messageBox = ShowMessageBox;
  services.pumpMessages = Win32_ProcessMessages;
  GR_SetShellServices(services);
  GR_Window_SetMouseSource(DeviceMouse);
  const GR_DisplayState& d = GR_Display();
  if (!GR_D3D_Init(Win32_GetHostWindow(), d.clientWidth, d.clientHeight, windowFlags)) return false;
  uint32_t imagesSize = 0;
  const uint8_t* images = GR_EmbeddedImages_BuiltinBlock(&imagesSize);
  GR_EmbeddedImages_Set(images, imagesSize);
  DebugOverlay_Init();
  GR_Window_InitViewPorts();
  g_FrameHooks.startFrame = StartFrame;
  g_FrameHooks.endFrame = EndFrame;
  g_FrameHooks.applyWindowSize = GR_ApplyWindowSize;
  g_FrameHooks.resetDisplay = ResetDisplay;
  g_FrameHooks.flushStates = RenderStateManager::FlushAll;
  g_FrameHooks.planWait = GR_PlanFrameWait;
  Draw_Install();
  Draw_SetTilemapDrawer([](const DrawRect& v, CLayer* layer, CLayerTilemapElement* map) {
    Tilemap_Draw(TileRect{v.left, v.top, v.right, v.bottom}, layer, map, 0, 0, 0);
  });
  return true;
}

void ApplyOptions() {
  const CommandLineOptions& o = g_CommandLine;
  Console_SetOutputFile(o.outputFile.c_str());
  Console_SetDebugOutputFile(o.debugOutputFile.c_str());
  Console_SetDebugStringOutput(o.outputDebugString);
  g_Error.dialogOn = !o.noErrors;
  g_Error.dialogsOff = o.headless;
  g_CodeExecutionOn = o.codeExecution;
  g_Run.headless = o.headless;
  ErrorDialog_SetSuppressed(o.headless || o.noErrors || Host_Window_IsHeadless());
  if (o.headless) Host_Window_ForceHeadless(true);
  if (o.sleepMarginGiven) Timing_SetSleepMargin(o.sleepMargin);
  Runner_SetDebugFlags(static_cast<uint32_t>(o.debugFlags));
  // A headless run (tests, servers) collects only when asked.
  GC_SetAutomatic(!o.headless);
}

// Without any display nothing could show the game or close it, so the run would go on for
// ever: it runs as "-headless" instead. KV_HEADLESS still asks for frames without a window.
bool RunHeadlessWithoutDisplay() {
  CommandLineOptions& o = g_CommandLine;
  if (o.headless || !Host_Window_NoDisplay() || Host_Window_WindowlessAsked()) return false;
  o.headless = o.noErrors = o.minidump = true;
  return true;
}

bool Runner_Init() {
  MemoryManager::SetFailureHandler(MemoryFailure);
  Timing_Init();
  CRC32_InitTable();
  MemoryManager::Init();
  LoadSave_InitTempDirectory();
  std::memset(g_PointerTable, 0, sizeof g_PointerTable);
  g_Pending = PendingLists{};
  Runner_InstallLinks();
  Run_SetPoolRelease(ObjectPool_ReleaseOne);
  Variable_BuiltIn_Clear();
  Runner_RegisterBuiltinVariables();
  ProcessMessages();
  return true;
}

// The start-up after the tables: archive, window, input, game. False when the game could
// not start; exitCode then says why.
bool Runner_LaunchGame(const std::string& archivePath, int* exitCode) {
  StartupConsoleOutput("Create Error Form\n");
  g_ErrorForm = ErrorForm{};
  JobManager_Start();
  std::printf("\n***************************************\n*     Varn Games Runner v%d.%d(%d)[r%d]    *\n"
              "***************************************\t \n",
              kMajor, kMinor, kBuild, kRevision);
  std::fflush(stdout);
  MemoryManager_InitMutex();

  ArchiveLinkServices services = Archive_GetLinkServices();
  services.descriptor = nullptr;
  Code_SetLinkedCodeTable(nullptr, 0);  // the module's own table: the last game's link is undone
  services.linkCodeTable = [](const ArchiveCodeEntry* table, int count) {
    Code_SetLinkedCodeTable(reinterpret_cast<const CompiledFunctionEntry*>(table), count);
  };
  if (const CompiledGameDescriptor* d = Code_GetDescriptor()) {
    s_view.globalCount = d->globalCount;
    s_view.instanceCount = d->instanceCount;
    s_view.codeCount = d->codeCount;
    s_view.variableRefs = reinterpret_cast<ArchiveNameRef**>(d->variableRefs);
    s_view.functionRefs = reinterpret_cast<ArchiveNameRef**>(d->functionRefs);
    s_view.codeTable = reinterpret_cast<ArchiveCodeEntry*>(d->codeTable);
    services.descriptor = &s_view;
  }
  Archive_SetLinkServices(services);

  ArchiveStatus st = RunnerLoadGame(archivePath, g_CommandLine.headless);
  if (!st.ok) {
    ShowMessageBox(st.message.c_str());
    *exitCode = st.exitCode ? st.exitCode : 1;
    return false;
  }
  Console_SetArchiveMajorVersion(static_cast<int>(g_Archive.header.major));
  // The options file's Debug shows the debug overlay as "-debug" does.
  if (g_RunnerOptions.debugSet && g_RunnerOptions.debug) Runner_SetDebugFlags(Runner_DebugFlags() | kDebugFlagOverlay);
  StartupConsoleOutput("Get Resolution\n");
  Function_FreeTable();
  st = PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
  if (!st.ok) {
    ShowMessageBox(st.message.c_str());   // on standard error, and in a dialog where one can show
    *exitCode = st.exitCode ? st.exitCode : 1;
    return false;
  }
  StartupConsoleOutput("Create Window\n");
  const GameHeader& h = g_Archive.header;
  uint32_t flags = h.windowFlags;
  if (g_CommandLine.inAWindow) flags &= ~1u;
  if (!CreateMainWindow(static_cast<int>(h.windowWidth), static_cast<int>(h.windowHeight), h.displayName.c_str(),
                        flags)) {
    std::fprintf(stderr, "Failed to create mainwindow: %s\n", Host_Window_LastError());
    *exitCode = 1;
    return false;
  }
  s_windowed = Win32_HaveWindow() ? 1 : 0;
  if (g_RunWindowCreated) g_RunWindowCreated();
  // Gamepads are read only while the game has the focus (always, without a window).
  Gamepad_SetFocusQuery([] { return !Win32_MainWindowInactive(); });
  DirectInput_CreatePadPool();
  DirectInput_Init();
  StartupConsoleOutput("Init Graphics\n");
  if (!InitGraphics(flags)) {
    std::fprintf(stderr, "Failed to start the graphics device\n");
    *exitCode = 1;
    return false;
  }
  StartupConsoleOutput("IO Init\n");
  IO_Init();
  StartupConsoleOutput("Process Messages\n");
  ProcessMessages();
  StartupConsoleOutput("Splash!\n");
  if (!g_CommandLine.headless && Splash_Exists()) RunSplash();
  StartupConsoleOutput("Start Frame\n");
  StartupConsoleOutput("Part Create Textures\n");
  StartupConsoleOutput("Debug Init Remote Interface\n");
  StartupConsoleOutput("VM Init\n");
  StartupConsoleOutput("Create Load Form\n");
  StartupConsoleOutput("Do The Work\n");
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  CRC32_InitTable();
  // Loading resets the run state; a close that came while the window was being made outlives it.
  const RunState early = g_Run;
  st = LoadGameData();
  if (!st.ok) {
    DebugConsoleOutput("Failed to load the game\n");
    ShowMessageBox(st.message.c_str());
    *exitCode = st.exitCode ? st.exitCode : 1;
    return false;
  }
  // The options chunk or file gives the margin unless "-sleepmargin" did.
  if (!g_CommandLine.sleepMarginGiven) Timing_SetSleepMargin(g_RunnerOptions.sleepMargin);
  GR_Window_SetColour(g_GameOptions.windowColour);
  GR_Window_SetSystemCursorOption(g_GameOptions.showCursor);
  Runner_StartCollector();
  OutputConsoleOutput("Variable_Global_Init()\n");
  Variable_Global_InitFlags();
  OutputConsoleOutput("PrepareGame()\n");
  Exception_InstallErrorHook();
  if (!Game_Prepare()) {
    *exitCode = 1;
    return false;
  }
  Object_Prepare();
  OutputConsoleOutput("Run_Start\n");
  Run_Start();
  Audio_PostSystemStatusEvent();
  if (early.exitCode != 0 && g_Run.exitCode == 0) g_Run.exitCode = early.exitCode;
  if (early.endedByQuit) {
    g_Run.running = false;
    g_Run.endedByQuit = true;
  }
  return true;
}

void Runner_Shutdown() {
  // The final dump names builtins and scripts: before their tables go.
  CProfiler::DumpAtExit();
  GC_SetScriptsMayRun(false);
  Exception_SetScriptsCanCatch(false);
  Run_FreeGame();
  HighScore_Save();
  // The video's decode thread and sound go before the tables and the audio layer they use.
  Video_Shutdown();
  Video_ForgetDrawTargets();
  // Sources would outlive the callbacks the collector frees below; game_restart keeps them.
  TimeSources_DeleteAll();
  File_CloseAll();
  AsyncRequests_FreeAll();
  Buffer_AsyncFreeAll();
  DS_FreeAll();
  Gif_FreeAll();
  Buffer_FreeAll();
  VertexBuffer_FreeAll();
  VertexFormat_FreeAll();
  Function_FreeTable();
  Code_ResetMethodCaches();
  Script_Free();
  Path_FreeAll();
  TimeLine_Free();
  Variable_BuiltIn_Clear();
  Code_FreeAll();
  Text_Shutdown();
  UnloadGameData();
  CProfiler::Free();
  Audio_Shutdown();
  IO_End();
  DebugOverlay_Free();
  GR_Shutdown();
  DestroyMainWindow();
  g_FrameHooks = FrameHooks{};
  Variable_Global_FreeFlags();
  GC_Shutdown();
  GC_CollectAll();
  GC_Reset();
  GC_StopThread();
  JobManager_Stop();
  TempArena_Free();
  Variable_Global_SetObject(nullptr);
  ScriptObject_SetGlobal(nullptr);
  Variable_FreeNameTables();
  Exception_ResetState();
}

// A following run: "-exit" names the game to run when this one ends.
bool Runner_Restart(std::string* commandLine) {
  if (g_CommandLine.exitPath.empty() || Host_Signal_Termination() != 0) return false;
  *commandLine = "-game \"" + g_CommandLine.exitPath + "\"";
  g_CommandLine.exitPath.clear();
  g_Error.fatalShown = false;
  return true;
}

// A run SIGTERM or SIGINT ended, after its clean shutdown, exits as the shell reports a run a
// signal ended: 128 + the signal (143 for SIGTERM).
int TerminationExitCode(int exitCode) {
  const int sig = Host_Signal_Termination();
  return sig != 0 ? 128 + sig : exitCode;
}

bool SafeAtPart(const std::string& part) { return !part.empty() && part != "." && part != ".."; }
}  // namespace

int Runner_MoveAtFiles(const std::string& folder) {
  int moved = 0;
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.find('@') == std::string::npos || name.size() > 2047) continue;
    if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
    // Hidden and read-only files are left alone.
    if (name[0] == '.') continue;
    fs::perms p = e.status(ec).permissions();
    if ((p & fs::perms::owner_write) == fs::perms::none) continue;
    candidates.push_back(e.path());
  }
  for (const fs::path& file : candidates) {
    std::string name = file.filename().string();
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = name.find('@', start)) != std::string::npos; start = at + 1) parts.push_back(name.substr(start, at - start));
    parts.push_back(name.substr(start));
    bool safe = true;
    for (const std::string& part : parts) safe = safe && SafeAtPart(part);
    if (!safe) {
      DebugConsoleOutput("Not moving \"%s\": its name would leave the game's folder\n", name.c_str());
      continue;
    }
    // No folder on the way may be a link: it could lead out of the game's folder.
    fs::path dir = fs::path(folder);
    bool throughLink = false;
    for (size_t i = 0; i + 1 < parts.size() && !throughLink; ++i) {
      dir /= parts[i];
      throughLink = fs::is_symlink(fs::symlink_status(dir, ec));
      if (!throughLink) fs::create_directory(dir, ec);
    }
    if (throughLink) {
      DebugConsoleOutput("Not moving \"%s\": a folder on its way is a link\n", name.c_str());
      continue;
    }
    // An existing target is left alone and the source stays, as a move onto a file does.
    fs::path target = dir / parts.back();
    if (fs::exists(fs::symlink_status(target, ec))) {
      DebugConsoleOutput("Not moving \"%s\": its target already exists\n", name.c_str());
      continue;
    }
    fs::rename(file, target, ec);
    if (!ec) ++moved;
  }
  return moved;
}

int WinMain(int argc, char** argv, const CompiledGameDescriptor* game) {
  Error_SetMainThread();
  g_Run = RunState{};
  g_CommandLine = CommandLineOptions{};   // a new process starts from the defaults
  g_Error = ErrorState{};
  s_windowed = 0;
  Host_Window_ForceHeadless(false);
  int exitCode = 0;
  Runner_MoveAtFiles(".");
  if (game) Code_SetDescriptor(game);
  Run_SetMessagePump(Win32_ProcessMessages);
  Timing_SetProcessMessagesHook(Win32_ProcessMessages);
  ErrorDialog_SetHost(DialogHost, Host_Messages_SetClipboardText, ShowPlainMessage);
  Host_Messages_Init();

  std::string exe = Host_ExecutablePath();
  std::string besideExe = exe.substr(0, exe.rfind('/') + 1) + "data.win";
  std::string nextCommandLine;
  bool restart = false;
  do {
    restart = false;
    std::string archivePath = Host_FileReadable(besideExe) ? besideExe : std::string();
    if (nextCommandLine.empty()) ParseCommandLine(argc, argv, !archivePath.empty());
    else ParseCommandLine(std::string(argc > 0 ? argv[0] : "runner") + " " + nextCommandLine, !archivePath.empty());
    if (g_CommandLine.hasGamePath) archivePath = g_CommandLine.gamePath;
    const bool noDisplay = RunHeadlessWithoutDisplay();
    ApplyOptions();
    if (noDisplay) OutputConsoleOutput("No display to open a window on: running headless, as with -headless\n");
    // Every run reports a crash with the script call stack and exit code 1.
    Host_Signal_Install(CrashReport);
    if (!archivePath.empty()) {
      std::error_code ec;
      fs::path full = fs::absolute(archivePath, ec);
      if (!ec) archivePath = full.string();
    }
    if (!Runner_Init()) return 0;
    int launchExit = 0;
    s_launched = Runner_LaunchGame(archivePath, &launchExit);
    if (!s_launched) {
      Runner_Shutdown();
      Run_FreeGame();
      Host_Signal_Uninstall();
      Host_Messages_Shutdown();
      return TerminationExitCode(launchExit);
    }
    if (!g_CommandLine.headless) {
      GC_SetScriptsMayRun(true);
      while (g_Run.running) {
        IO_CopyPointers();
        Run_Frame();
        Win32_ProcessMessages();
        if (g_RunAfterFrame) g_RunAfterFrame();
      }
      GC_SetScriptsMayRun(false);
    }
    if (!g_Run.running) Run_EndGame();
    exitCode = g_Run.exitCode;
    if (g_RoomChange == kRoomChangeEndAfterError && exitCode == 0) exitCode = 1;
    Runner_Shutdown();
    restart = Runner_Restart(&nextCommandLine);
    Run_FreeGame();
  } while (restart);
  Host_Signal_Uninstall();
  Host_Messages_Shutdown();
  return TerminationExitCode(exitCode);
}
