// Game save and load: the stream (header, globals, cameras, room states, virtual keys), the
// request queue, the checked load that parses everything into staging records before it
// commits, and the four builtins.
#include "Files/Run/Run_GameSave.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Camera/Camera_Class.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Code/Function_Table.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKeysSave.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Save.h"
#include "Files/Room/Room_SaveStream.h"
#include "Files/Run/Builtins/Run_Variables.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"

namespace {
// WriteState puts this number first in the stream and ParseHeader compares it before reading
// further. A change to the order or width of what is written needs both sides changed and a new
// number here, as older streams would otherwise be read at shifted offsets. The refusal text in
// ParseHeader spells the number out too.
constexpr int32_t kVersion = 852;

// The request state: a file load holds its bytes; a buffer load only the buffer's index.
struct Requests {
  bool queued = false;
  bool fromFile = false;
  std::vector<uint8_t> fileBytes;
  std::string fileName;
  int32_t buffer = -1;
  // Outlives a processed load: Game_ProcessPendingLoad carries it over when it empties the rest of
  // the request.
  std::string pendingFile;   // what room-change code -300 loads
};
Requests s_req;

// Holds the header values between ParseHeader and CommitHeader, so that a stream refused further
// on has changed no global.
struct SavedHeader {
  int32_t gameId = 0, room = -1, roomChange = -1, transition = 0, score = 0, lives = 0, cursorSprite = -1;
  int32_t drawFrames = 0;
  bool showScore = false, showScoreSet = false, showLives = false, showHealth = false, autoDraw = true;
  std::string captionScore, captionLives, captionHealth;
  double health = 0;
};

// The instance lists of the last load, kept for the next one. A load takes them whole (one
// started from a script while another commits makes its own) and gives back the larger.
SavedInstances s_spareStaging;

// Counts capacity, not size, because emptied lists still hold their memory and that memory is what
// gets reused.
size_t StagingBytes(const SavedInstances& s) {
  return s.records.capacity() * sizeof(SavedInstance) + s.variables.capacity() * sizeof(SavedVariable);
}

void KeepStaging(SavedInstances&& s) {
  constexpr size_t kMostKept = size_t(64) << 20;
  const size_t bytes = StagingBytes(s);
  // Lists above 64 MB are left to their owner and freed with it, so one huge load doesn't pin its
  // memory for the rest of the run. On a tie the spare already kept stays.
  if (bytes <= kMostKept && bytes > StagingBytes(s_spareStaging)) s_spareStaging = std::move(s);
}

// Everything a stream holds, parsed and checked; committing it cannot fail.
struct SavedGame {
  SavedHeader header;
  GlobalSaveRecord globals;
  std::vector<CCamera*> cameras;
  int cameraCapacity = 0;
  int32_t lastInstanceId = 0, lastTileId = 0;
  std::vector<std::unique_ptr<SavedRoom>> rooms;   // by slot; null: no room kept there
  SavedInstances staging = std::exchange(s_spareStaging, {});
  SavedVirtualKeys keys;
  int64_t end = 0;   // where the stream's last value ended
  SavedGame() = default;
  // The destructor releases what the records hold, so a copy would release it twice.
  SavedGame(const SavedGame&) = delete;
  SavedGame& operator=(const SavedGame&) = delete;
  // Runs after a refused parse, after a bare check and after a commit alike, so the drops must
  // cope with records a commit has already emptied. The staging values are dropped before the
  // lists are parked, or the next load would start with leftovers.
  ~SavedGame() {
    Variable_Global_DropRecord(&globals);
    CCameraManager::DropSaved(&cameras);
    Room_DropSaved(staging);
    KeepStaging(std::move(staging));
  }
};

// A byte block written through the camera manager's own writer.
void WriteCameras(SaveWriter& w) {
  Buffer_Standard b;
  CCameraManager::Serialise(&b);
  w.Raw(b.m_data, static_cast<size_t>(b.m_usedSize));
}

// Enough slots for the room table, the kept states and the running room. With 4 rooms, 2 kept
// states and room index 3 running, the answer is max(4, 2, 3 + 1) = 4; the + 1 turns an index into
// a count.
int32_t RoomStateCount() {
  int n = std::max(Room_Count(), Room_StateCount());
  if (g_RunRoom) n = std::max(n, g_RunRoomIndex + 1);
  return n;
}

// The running room is taken from its live object, because a state kept for the same slot would not
// show what has happened since.
CRoom* RoomStateAt(int i) { return g_RunRoom && i == g_RunRoomIndex ? g_RunRoom : Room_GetState(i); }

// CommitHeader stores the code in g_RoomChange without another look, so a code that is neither one
// of the five constants nor an existing room has to be refused while parsing.
bool KnownRoomChange(int32_t code) {
  return code == kRoomChangeNone || code == kRoomChangeEndGame || code == kRoomChangeRestart ||
         code == kRoomChangeLoad || code == kRoomChangeEndAfterError || Room_Exists(code);
}

// Reads the fields in exactly the order WriteState writes them. The checks ask r.ok() first, so a
// value that came from a failed read is not judged and reported as a bad version or room code.
void ParseHeader(SaveReader& r, SavedHeader* h) {
  const int32_t version = r.S32();
  if (r.ok() && version != kVersion) {
    r.Fail("version " + std::to_string(version) + " is not 852");
    return;
  }
  h->gameId = r.S32();
  h->room = r.S32();
  h->roomChange = r.S32();
  if (r.ok() && !KnownRoomChange(h->roomChange))
    r.Fail("room-change code " + std::to_string(h->roomChange) + " names no room");
  h->transition = r.S32();
  h->score = r.S32();
  h->showScore = r.Bool();
  h->showScoreSet = r.Bool();
  h->captionScore = r.Text();
  h->lives = r.S32();
  h->showLives = r.Bool();
  h->captionLives = r.Text();
  h->health = r.F64();
  h->showHealth = r.Bool();
  h->captionHealth = r.Text();
  h->cursorSprite = r.S32();
  h->drawFrames = r.S32();
  h->autoDraw = r.Bool();
}

void ParseGlobals(SaveReader& r, SavedGame* g) {
  // Failures in the globals are reported at the start of their block, not at the place where the
  // inner parser stopped.
  const int64_t at = r.Position();
  bool countDiffers = false;
  if (!Variable_Global_Parse(&r, &g->globals, &countDiffers)) {
    r.Fail(countDiffers ? "Save game format has changed" : "the global variables are damaged", at);
    return;
  }
  // The kinds are checked here because the commit has no way to report a bad value.
  for (RValue& v : g->globals.values)
    if (!SaveReader::Sound(&v)) {
      r.Fail("a global value has an unknown kind", at);
      return;
    }
}

// A block read by another area's reader over the stream's bytes, in place.
template <class F>
bool InPlace(SaveReader& r, const uint8_t* data, size_t size, F&& parse) {
  // The cast only satisfies the constructor's parameter type: parse must do nothing but read, as
  // the bytes may belong to a live buffer that a script still uses.
  Buffer_Standard b(const_cast<uint8_t*>(data), static_cast<int64_t>(size), BUFFER_FIXED, 1, false);
  b.m_usedSize = static_cast<int64_t>(size);
  b.m_position = r.Position();
  if (!parse(&b)) return false;
  // Moves the stream reader past the block the other parser consumed; without it the next read
  // would take camera bytes for the room-state count. On a failed parse the reader stays put and
  // the caller records the failure.
  r.SkipTo(b.m_position);
  return true;
}

// Fills g in WriteState's order and changes nothing in the running game. After the first failure
// the remaining blocks are skipped, and the result is simply whether the reader is still ok.
bool Parse(const uint8_t* data, size_t size, SavedGame* g, SaveReader& r) {
  ParseHeader(r, &g->header);
  if (r.ok()) ParseGlobals(r, g);
  if (r.ok()) {
    const int64_t at = r.Position();
    if (!InPlace(r, data, size, [&](IBuffer* b) { return CCameraManager::ParseSaved(b, &g->cameras, &g->cameraCapacity); }))
      r.Fail("the camera block is damaged", at);
  }
  const int32_t count = r.Count(4, "room-state");
  // The bound is at least 1, so a game with an empty room table can still have one slot.
  if (r.ok() && count > std::max(Room_Count(), 1))
    r.Fail("room-state count " + std::to_string(count) + " is above the room table's " + std::to_string(Room_Count()));
  g->lastInstanceId = r.S32();
  g->lastTileId = r.S32();
  // Shared by the whole room loop: the rooms put their instances into the one staging list in g,
  // which Commit later builds them from.
  SaveLoadCheck check;
  check.lastInstanceId = g->lastInstanceId;
  check.stream = data;
  check.streamSize = static_cast<int64_t>(size);
  check.staging = &g->staging;
  // A count from a failed read is not used for the allocation; the list is then empty.
  g->rooms.resize(static_cast<size_t>(r.ok() ? count : 0));
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    const int32_t present = r.S32();
    if (r.ok() && present != 0 && present != 1)
      return r.Fail("room-state flag " + std::to_string(present) + " is not 0 or 1");
    // An absent room leaves its slot null, and Commit passes over it. Flags 1, 0, 1 fill slots 0
    // and 2, so a room keeps its index.
    if (present != 1) continue;
    g->rooms[static_cast<size_t>(i)] = std::make_unique<SavedRoom>();
    if (!Room_ParseSave(r, check, g->rooms[static_cast<size_t>(i)].get())) return false;
  }
  // Commit ends by resuming this room, so its slot must hold a state. The header gives the index
  // before the slots are known, which is why the check waits until here.
  const int32_t room = g->header.room;
  if (r.ok() && (room < 0 || room >= count || !g->rooms[static_cast<size_t>(room)]))
    return r.Fail("the current room " + std::to_string(room) + " is not a stored room");
  if (r.ok()) IO_ParseVirtualKeys(r, &g->keys);
  g->end = r.Position();
  return r.ok();
}

// Does not apply h.room: the room can be resumed only after its state has been rebuilt, at the end
// of Commit.
void CommitHeader(const SavedHeader& h) {
  g_Archive.header.gameId = static_cast<uint32_t>(h.gameId);
  g_RoomChange = h.roomChange;
  RunGlobals& rg = g_RunGlobals;
  rg.transitionKind = h.transition;
  rg.score = h.score;
  rg.showScore = h.showScore;
  rg.showScoreSet = h.showScoreSet;
  rg.captionScore = h.captionScore;
  rg.lives = h.lives;
  rg.showLives = h.showLives;
  rg.captionLives = h.captionLives;
  rg.health = h.health;
  rg.showHealth = h.showHealth;
  rg.captionHealth = h.captionHealth;
  rg.cursorSprite = h.cursorSprite;
  g_FrameStats.drawFrames = static_cast<uint32_t>(h.drawFrames);
  g_Draw.drawEventEnabled = h.autoDraw;
}

// The commit, in the stream's order after the old rooms are gone: nothing in it can fail.
// It reads only the records (Clean Up scripts may change the buffer the stream came from).
void Commit(SavedGame& g) {
  // Goes first so that whatever a Clean Up script writes to the score or the globals is then
  // replaced by the saved values.
  Run_DiscardRooms();
  CommitHeader(g.header);
  Variable_Global_Commit(&g.globals);
  CCameraManager::CommitSaved(&g.cameras, g.cameraCapacity);
  SetNextInstanceId(g.lastInstanceId);
  g_Archive.header.nextTileId = static_cast<uint32_t>(g.lastTileId);
  for (size_t i = 0; i < g.rooms.size(); ++i)
    if (g.rooms[i]) Room_KeepState(static_cast<int>(i), Room_BuildSaved(*g.rooms[i], g.staging, static_cast<int>(i)));
  // Every stored value now belongs to an instance.
  g.staging.variables.clear();
  // Needs the loop above to have finished, since the resumed room is one of the states it has just
  // kept.
  Run_ResumeRoom(g.header.room);
  Draw_ResizeForRoom();
  IO_CommitVirtualKeys(g.keys);
}

std::string Describe(const SaveReader& r) { return r.Reason() + " at byte " + std::to_string(r.FailedAt()); }

// Parses and, when sound, commits; the warning names the stream. Returns the stream's end.
bool Apply(const uint8_t* data, size_t size, const std::string& name, int64_t* end) {
  // Owns everything parsed, so returning early on a refused stream frees it and leaves the game
  // and *end as they were.
  SavedGame g;
  SaveReader r(data, static_cast<int64_t>(size));
  if (!Parse(data, size, &g, r)) {
    DebugConsoleOutput("WARNING: Game load failed, %s: %s\n", name.c_str(), Describe(r).c_str());
    return false;
  }
  Commit(g);
  if (end) *end = g.end;
  return true;
}

// The bytes of a buffer a load reads: from its start to the end of what was written.
void BufferBytes(IBuffer* b, const uint8_t** data, size_t* size) {
  // Clamps the used size to the range from 0 to the buffer's size: 500 bytes used in a buffer of
  // 300 gives 300, and a negative value gives 0.
  const int64_t used = std::max<int64_t>(0, std::min(b->m_usedSize, b->m_size));
  *data = b->m_data;
  *size = static_cast<size_t>(used);
}
}  // namespace

namespace {
// The size of the last stream written: the next one is usually about as large, so its
// block is taken whole at the start.
size_t s_lastStreamSize = 0;

// The mirror image of Parse: each value written here must be read there at the same place and
// width.
void WriteState(SaveWriter& w) {
  const RunGlobals& rg = g_RunGlobals;
  w.S32(kVersion);
  w.S32(static_cast<int32_t>(g_Archive.header.gameId));
  w.S32(g_RunRoomIndex);
  w.S32(g_RoomChange);
  w.S32(rg.transitionKind);
  w.S32(rg.score);
  w.Bool(rg.showScore);
  w.Bool(rg.showScoreSet);
  w.Text(rg.captionScore.c_str());
  w.S32(rg.lives);
  w.Bool(rg.showLives);
  w.Text(rg.captionLives.c_str());
  w.F64(rg.health);
  w.Bool(rg.showHealth);
  w.Text(rg.captionHealth.c_str());
  w.S32(rg.cursorSprite);
  w.S32(static_cast<int32_t>(g_FrameStats.drawFrames));
  w.Bool(g_Draw.drawEventEnabled);
  Variable_Global_Save(&w);
  WriteCameras(w);
  // The count comes before the two id counters and the room flags follow them; Parse expects
  // exactly this order.
  const int32_t count = RoomStateCount();
  w.S32(count);
  w.S32(Instance_LastId());
  w.S32(static_cast<int32_t>(g_Archive.header.nextTileId));
  for (int32_t i = 0; i < count; ++i) {
    CRoom* room = RoomStateAt(i);
    // The flag is written for empty slots as well, so that the reader can keep slot numbers and
    // room indexes in step.
    w.S32(room ? 1 : 0);
    if (room) Room_WriteSave(room, w);
  }
  IO_SaveVirtualKeys(w);
  s_lastStreamSize = w.size();
}
}  // namespace

void Game_WriteState(std::vector<uint8_t>* out) {
  SaveWriter w(out, s_lastStreamSize);
  WriteState(w);
}

// The stream is completed in memory before the path is even worked out, so a problem while
// collecting the state doesn't touch an earlier file.
bool Game_Save(const char* name) {
  SaveWriter w(nullptr, s_lastStreamSize);
  WriteState(w);
  std::string path;
  LoadSave_GetSavePath(&path, name);
  std::string why;
  if (path.empty()) why = "the name is not allowed";
  else if (!LoadSave_WriteWholeFile(path, w.data(), w.size(), &why) && why.empty()) why = "the file could not be written";
  if (!why.empty()) {
    DebugConsoleOutput("WARNING: Game save failed, %s: %s\n", path.empty() ? (name ? name : "") : path.c_str(), why.c_str());
    return false;
  }
  return true;
}

bool Game_SaveBuffer(int32_t index) {
  IBuffer* b = Buffer_Get(index);
  // Tested before the stream is built, which spares the work when the index names nothing.
  if (!b) return false;
  SaveWriter w(nullptr, s_lastStreamSize);
  WriteState(w);
  // Looked up again: writing may have run an error handler's script.
  if (!(b = Buffer_Get(index))) return false;
  b->WriteBytes(w.data(), 1, static_cast<int64_t>(w.size()));
  return true;
}

// Does the same parse as a real load into a SavedGame that is thrown away, so its answer covers
// everything Apply would refuse.
std::string Game_CheckState(const uint8_t* data, size_t size) {
  SavedGame g;
  SaveReader r(data, static_cast<int64_t>(size));
  return Parse(data, size, &g, r) ? std::string() : Describe(r);
}

bool Game_Load(const char* name) {
  if (!name) {
    DebugConsoleOutput("WARNING: Game load failed, null filename passed\n");
    return false;
  }
  std::string path;
  // A file in the save area wins over a bundled file of the same name. When neither exists the
  // path stays empty and the load is refused below.
  if (LoadSave_SaveFileExists(name)) LoadSave_GetSavePath(&path, name);
  else if (LoadSave_BundleFileExists(name)) LoadSave_GetBundlePath(&path, name);
  std::vector<uint8_t> bytes;
  if (path.empty() || !LoadSave_ReadWholeFile(path, &bytes)) {
    DebugConsoleOutput("WARNING: Game load failed, %s not found\n", path.c_str());
    return false;
  }
  // Only a queued file load blocks a new one; a queued buffer load is replaced by this request.
  if (s_req.queued && s_req.fromFile) {
    DebugConsoleOutput("WARNING: Load game being ignored due to load game already queued\n");
    return false;
  }
  // The stream is parsed here to give the caller an answer at once, and again in Apply, because
  // the room table and globals it is checked against may change before the next frame.
  const std::string why = Game_CheckState(bytes.data(), bytes.size());
  if (!why.empty()) {
    DebugConsoleOutput("WARNING: Game load failed, %s: %s\n", name, why.c_str());
    return false;
  }
  s_req.queued = true;
  s_req.fromFile = true;
  // The bytes themselves are queued, so a later change to the file on disk doesn't alter what gets
  // loaded.
  s_req.fileBytes = std::move(bytes);
  s_req.fileName = name;
  s_req.buffer = -1;
  return true;
}

// Checks only that the buffer exists. Its content is read and judged when the request is
// processed, so true means queued, not loadable, and a second buffer request replaces the first.
bool Game_LoadBuffer(int32_t index) {
  if (s_req.queued && s_req.fromFile) {
    DebugConsoleOutput("WARNING: Load game being ignored due to load game already queued\n");
    return false;
  }
  if (!Buffer_Get(index)) {
    DebugConsoleOutput("WARNING: No buffer available for %d\n", index);
    return false;
  }
  s_req.queued = true;
  s_req.fromFile = false;
  s_req.buffer = index;
  return true;
}

bool Game_ProcessPendingLoad() {
  if (!s_req.queued) return false;
  // The request is taken out and the queue emptied before anything is applied, so a script run by
  // the commit can queue another load without being refused or having its request wiped
  // afterwards.
  Requests req = std::move(s_req);
  s_req = Requests{};
  s_req.pendingFile = req.pendingFile;
  if (req.fromFile) return Apply(req.fileBytes.data(), req.fileBytes.size(), req.fileName, nullptr);
  // Looked up now: the buffer may have been deleted since the request.
  IBuffer* b = Buffer_Get(req.buffer);
  if (!b) {
    DebugConsoleOutput("WARNING: No buffer available for %d\n", req.buffer);
    return false;
  }
  const uint8_t* data;
  size_t size;
  BufferBytes(b, &data, &size);
  // Read in place: the commit works from the parsed records only.
  int64_t end = 0;
  if (!Apply(data, size, "buffer " + std::to_string(req.buffer), &end)) return false;
  // Looked up once more, as a Clean Up script may have deleted the buffer during the commit. The
  // position ends behind the stream, where a script can go on reading.
  if (IBuffer* still = Buffer_Get(req.buffer)) still->m_position = end;
  return true;
}

// Also frees the spare staging lists, so a new run starts without the memory of the last one.
void Game_ResetSaveState() {
  s_req = Requests{};
  s_spareStaging = SavedInstances{};
}
void Game_SetPendingLoadFile(const std::string& name) { s_req.pendingFile = name; }
const std::string& Game_PendingLoadFile() { return s_req.pendingFile; }

namespace {
void F_GameSave(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const char* name = argc > 0 ? Arg_GetString(a, 0) : nullptr;
  const bool ok = Game_Save(name);
  FREE_RValue(&r);
  RValue_SetReal(&r, ok ? 1 : 0);
}
void F_GameSaveBuffer(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const bool ok = Game_SaveBuffer(Arg_GetInt32(a, 0));
  FREE_RValue(&r);
  RValue_SetReal(&r, ok ? 1 : 0);
}
// The 1 returned to the script means the load was queued; the game changes when
// Game_ProcessPendingLoad runs. A call without arguments passes null, which Game_Load refuses with
// its own warning.
void F_GameLoad(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const bool ok = Game_Load(argc > 0 ? Arg_GetString(a, 0) : nullptr);
  FREE_RValue(&r);
  RValue_SetReal(&r, ok ? 1 : 0);
}
void F_GameLoadBuffer(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const bool ok = Game_LoadBuffer(Arg_GetInt32(a, 0));
  FREE_RValue(&r);
  RValue_SetReal(&r, ok ? 1 : 0);
}
}  // namespace

void Game_RegisterSaveBuiltins() {
  Function_Add("game_save", F_GameSave, 1);
  Function_Add("game_save_buffer", F_GameSaveBuffer, 1);
  Function_Add("game_load", F_GameLoad, 1);
  Function_Add("game_load_buffer", F_GameLoadBuffer, 1);
}
