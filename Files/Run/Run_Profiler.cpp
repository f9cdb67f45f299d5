// The profiler: key tree, section stack with overhead correction, frame brackets, history,
// the text dump and the remote debugger's block.
#include "Files/Run/Run_Profiler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Function_Table.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Load.h"

namespace {

// Times nested sections and keeps one tree node per call path, so a builtin reached from two
// scripts has two nodes. Init builds the root node and hooks Push and Pop into the code layer.
// Push moves the current position down to a child, and Pop adds the elapsed time there and moves
// back up. BeginFrame and EndFrame bracket this and gather frame totals. The state sits in one
// record, which leaves either as a text dump, merged per key, or as a buffer block that then
// restarts the tree. Times are in microseconds until they are printed or sent.
const char* const kSectionNames[kProfSectionCount] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame"};

// Links are indices into the node vector, with -1 for none, because pointers would break when the
// vector grows. The total includes the time of the children.
struct KeyNode {
  uint32_t key;
  uint64_t calls;
  uint64_t total;
  int32_t firstChild;
  int32_t nextSibling;
  int32_t frameTime;
};

// The start is stored with the overhead known at that moment already taken off, so Pop only has to
// subtract the overhead again.
struct StackEntry {
  int32_t kind, id, node;
  int64_t start;
};

struct Record {
  // Time spent inside Push since the frame began. It is taken off clock readings so that the
  // profiler does not measure itself.
  int64_t overhead = 0;
  int64_t publishedOverhead = 0;
  std::vector<StackEntry> stack;
  std::vector<KeyNode> nodes;
  bool initialised = false, enabled = false, paused = false, inFrame = false, keepHistory = false, dumpToFile = false;
  std::string dumpFile;
  int64_t lastDump = 0;
  bool namesBuilt = false;
  std::unordered_map<int32_t, std::string> scriptNames;
  int32_t interval = 0;
  int32_t frameCount = 0;
  int32_t builtinCount = 0, codeCount = 0;
  int64_t frameStart = 0;
  uint64_t totalFrame = 0, totalBetween = 0, totalStep = 0;
  int64_t stepStart = 0, lastStep = 0;
  // Index of the node whose section is open. Push looks for its key among this node's children; 0
  // is the root.
  int32_t current = 0;
  std::vector<int32_t> history;
};
Record s_p;

int64_t Now() { return Run_Now(); }

// The kind takes the top 4 bits and the id the low 28: kind 1 with id 5 gives 0x10000005. KindOf
// and IdOf undo this, and higher bits of an id are cut off.
uint32_t KeyOf(int32_t kind, int32_t id) { return (static_cast<uint32_t>(kind) << 28) | (static_cast<uint32_t>(id) & 0x0FFFFFFFu); }
int32_t KindOf(uint32_t key) { return static_cast<int32_t>(key >> 28); }
int32_t IdOf(uint32_t key) { return static_cast<int32_t>(key & 0x0FFFFFFFu); }

// Stack entries hold node indices, so the stack has to be emptied together with the nodes. Node 0
// is the root that FindOrAddKey needs to exist.
void ResetTree() {
  s_p.stack.clear();
  s_p.stack.reserve(10);
  s_p.nodes.clear();
  s_p.nodes.reserve(128);
  s_p.nodes.push_back(KeyNode{0, 0, 0, -1, -1, 0});
  s_p.current = 0;
}

// Looks only among the children of the current node, which is what makes the tree one of call
// paths. A new key goes to the end of the sibling list, so siblings stay in order of first call.
int32_t FindOrAddKey(uint32_t key) {
  KeyNode& parent = s_p.nodes[static_cast<size_t>(s_p.current)];
  int32_t last = -1;
  for (int32_t c = parent.firstChild; c >= 0; c = s_p.nodes[static_cast<size_t>(c)].nextSibling) {
    if (s_p.nodes[static_cast<size_t>(c)].key == key) return c;
    last = c;
  }
  const int32_t n = static_cast<int32_t>(s_p.nodes.size());
  const int32_t cur = s_p.current;
  s_p.nodes.push_back(KeyNode{key, 0, 0, -1, -1, 0});
  // The push_back may have moved the nodes, so the parent reference can no longer be used and the
  // link is written through a fresh index.
  if (last < 0) s_p.nodes[static_cast<size_t>(cur)].firstChild = n;
  else s_p.nodes[static_cast<size_t>(last)].nextSibling = n;
  return n;
}

// Runs once, at the first dump. Where two code entries share an index, emplace keeps the name met
// first.
void BuildScriptNames() {
  s_p.namesBuilt = true;
  for (const CCode* c = g_CodeList; c; c = c->next)
    if (c->name && c->index < s_p.codeCount) s_p.scriptNames.emplace(c->index, c->name);
}

std::string KeyName(uint32_t key) {
  const int32_t kind = KindOf(key), id = IdOf(key);
  if (kind == kProfileEngine) return id < kProfSectionCount ? std::string("[") + kSectionNames[id] + "]" : "<?>";
  if (kind == kProfileCode) {
    auto it = s_p.scriptNames.find(id);
    return it != s_p.scriptNames.end() ? it->second : "<?>";
  }
  const char* name = nullptr;
  if (kind == kProfileBuiltin && id < s_p.builtinCount && Function_GetInfo(id, &name, nullptr, nullptr) && name)
    return name;
  return "<?>";
}

void PushCall(int32_t kind, int32_t id) { CProfiler::Push(kind, id); }
void PopCall() { CProfiler::Pop(); }

std::string CommandLineText() {
  std::string s;
  for (const std::string& p : g_Parameters) s += (s.empty() ? "" : " ") + p;
  return s;
}
}  // namespace

void CProfiler::Init(const char* fileName, int interval) {
  Free();
  s_p = Record{};
  s_p.initialised = true;
  s_p.dumpToFile = fileName && *fileName;
  // History is kept only without a dump file and for archives below major version 2.
  s_p.keepHistory = !s_p.dumpToFile && g_ArchiveMajorVersion < 2;
  s_p.interval = interval;
  s_p.builtinCount = g_BuiltinCount;
  s_p.codeCount = Code_GetDescriptor() ? Code_GetDescriptor()->codeCount : Code_Count();
  g_ProfilerActive = false;
  g_ProfilerCalls.push = PushCall;
  g_ProfilerCalls.pop = PopCall;
  g_ProfilerCalls.setPaused = CProfiler::SetPaused;
  ResetTree();
  if (s_p.keepHistory) s_p.history.reserve(32768);
  if (s_p.dumpToFile) {
    // With a dump file profiling starts by itself; without one it waits for SetEnabled.
    s_p.enabled = true;
    std::string name = fileName;
    // A bare name goes into the save area.
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos) {
      std::string resolved;
      if (LoadSave_GetSavePath(&resolved, fileName) == 0 && !resolved.empty()) name = resolved;
    }
    s_p.dumpFile = name;
  }
}

void CProfiler::BeginFrame() {
  if (!s_p.initialised || !s_p.enabled || s_p.paused) {
    g_ProfilerActive = false;
    // Zero marks a break, so the time spent disabled or paused is not added to totalBetween when
    // profiling resumes.
    s_p.frameStart = 0;
    return;
  }
  g_ProfilerActive = true;
  s_p.inFrame = true;
  // The finished frame's overhead is published before the counter restarts. Entries left on the
  // stack were measured against the old counter, so they are dropped as well.
  s_p.publishedOverhead = s_p.overhead;
  s_p.overhead = 0;
  s_p.stack.clear();
  s_p.current = 0;
  const int64_t now = Now();
  // Measured from frame start to frame start, overhead included: starts at 1000 and 17700 add
  // 16700.
  if (s_p.frameStart != 0) s_p.totalBetween += static_cast<uint64_t>(now - s_p.frameStart);
  s_p.frameStart = now;
}

void CProfiler::Push(int32_t kind, int32_t id) {
  const int64_t t0 = Now();
  s_p.current = FindOrAddKey(KeyOf(kind, id));
  s_p.stack.push_back(StackEntry{kind, id, s_p.current, t0 - s_p.overhead});
  // The cost of the tree search counts as overhead. With t0 1000 and overhead 20, start is 980; if
  // this call takes 3, overhead becomes 23, and a Pop at 1103 gets 1103 - 23 - 980 = 100.
  s_p.overhead += Now() - t0;
}

void CProfiler::Pop() {
  // A section opened before BeginFrame cleared the stack can still be closed afterwards; that Pop
  // is ignored.
  if (s_p.stack.empty()) return;
  const StackEntry e = s_p.stack.back();
  s_p.stack.pop_back();
  const uint32_t elapsed = static_cast<uint32_t>(Now() - s_p.overhead - e.start);
  KeyNode& n = s_p.nodes[static_cast<size_t>(e.node)];
  n.calls += 1;
  n.total += elapsed;
  n.frameTime += static_cast<int32_t>(elapsed);
  s_p.current = s_p.stack.empty() ? 0 : s_p.stack.back().node;
}

// For scopes that may outlive the active state. If profiling stops inside one, its entry stays
// until the next profiled frame clears the stack.
void CProfiler::PopScope() {
  if (g_ProfilerActive) Pop();
}

void CProfiler::BeginStep() {
  // Taken before the Push, whose cost then lands in the overhead and cancels out. Clock 5000 with
  // overhead 40 stores 4960; an end at 9100 with overhead 90 gives 4050.
  s_p.stepStart = Now() - s_p.overhead;
  s_p.lastStep = 0;
  Push(kProfileEngine, kProfDoAStep);
}

void CProfiler::EndStep() {
  Pop();
  const int64_t d = Now() - (s_p.overhead + s_p.stepStart);
  s_p.totalStep += static_cast<uint64_t>(d);
  s_p.lastStep = d;
}

void CProfiler::EndFrame() {
  // Cleared before the active test, so that a frame cut short by a pause does not keep
  // WriteToBuffer from reporting.
  s_p.inFrame = false;
  if (!g_ProfilerActive) return;
  ++s_p.frameCount;
  const int64_t f = Now() - s_p.overhead - s_p.frameStart;
  s_p.totalFrame += static_cast<uint64_t>(f);
  if (s_p.keepHistory) {
    // f, the step time, the node count, then three entries a node.
    s_p.history.push_back(static_cast<int32_t>(f));
    s_p.history.push_back(static_cast<int32_t>(s_p.lastStep));
    s_p.history.push_back(static_cast<int32_t>(s_p.nodes.size()));
    for (KeyNode& n : s_p.nodes) {
      // Kind 1 with id 42 becomes 100042.
      s_p.history.push_back(KindOf(n.key) * 100000 + IdOf(n.key));
      s_p.history.push_back(n.frameTime);
      n.frameTime = 0;
      // Two 16-bit halves: next sibling 3 and first child 2 give 0x00030002, and a missing link
      // reads as 0xffff.
      s_p.history.push_back(static_cast<int32_t>((static_cast<uint32_t>(n.nextSibling) << 16) |
                                                 (static_cast<uint32_t>(n.firstChild) & 0xffffu)));
    }
  }
  if (s_p.dumpToFile && s_p.interval > 0) {
    const int64_t now = Now();
    // The first interval counts from the end of the first profiled frame, not from Init.
    if (s_p.lastDump == 0) s_p.lastDump = now;
    if (now - s_p.lastDump > static_cast<int64_t>(s_p.interval) * 1000000) {
      DumpToFile();
      s_p.lastDump = now;
    }
  }
}

// Switching off takes effect at once and the running frame is not counted. Switching on waits for
// the next BeginFrame, so that no frame is measured from its middle.
void CProfiler::SetEnabled(bool on) {
  s_p.enabled = on;
  if (!on) g_ProfilerActive = false;
}

void CProfiler::SetPaused(bool on) {
  s_p.paused = on;
  if (on) g_ProfilerActive = false;
}

void CProfiler::DumpToFile() {
  DebugConsoleOutput("Dumping profile data to %s\n", s_p.dumpFile.c_str());
  // Written whole to a temporary file, then renamed over the dump.
  const std::string temp = s_p.dumpFile + ".tmp";
  File_CreateParentDirectories(s_p.dumpFile);
  FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) {
    DebugConsoleOutput("...FAILED to open file\n");
    return;
  }
  if (!s_p.namesBuilt) BuildScriptNames();
  struct Merged {
    uint32_t key;
    uint64_t calls, total;
  };
  std::map<uint32_t, Merged> byKey;
  // Starts at 1 to leave out the root. Nodes with the same key on different paths become one row;
  // since totals include children, the rows do not add up to the frame time.
  for (size_t i = 1; i < s_p.nodes.size(); ++i) {
    const KeyNode& n = s_p.nodes[i];
    Merged& m = byKey.try_emplace(n.key, Merged{n.key, 0, 0}).first->second;
    m.calls += n.calls;
    m.total += n.total;
  }
  std::vector<Merged> merged;
  for (auto& [key, m] : byKey) merged.push_back(m);
  std::stable_sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.total > b.total; });

  bool ok = true;
  auto line = [&](const char* format, auto... args) {
    char text[1023];
    std::snprintf(text, sizeof text, format, args...);
    // After the first failed write the rest is skipped, and the flag stops the rename below.
    ok = ok && std::fprintf(f, "%s\n", text) >= 0;
  };
  // A dump before any profiled frame divides by one, not by zero.
  const double frames = s_p.frameCount > 0 ? s_p.frameCount : 1;
  line("%s (%s)", CommandLineText().c_str(), "Linux");
  line("%-30s %d", "Frame Count:", s_p.frameCount);
  line("%-30s %d", "Frame total ms:", static_cast<int>(s_p.totalFrame / 1000));
  line("%-30s %.2f", "Average frame time(ms):", static_cast<double>(s_p.totalFrame) / 1000.0 / frames);
  line("%-30s %.2f", "Average step time(ms):", static_cast<double>(s_p.totalStep) / 1000.0 / frames);
  line("%s", "");
  line("%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
  for (const Merged& m : merged) {
    // Microseconds to milliseconds: a total of 30000 over 60 frames prints 0.500.
    const float perFrame = static_cast<float>(static_cast<double>(m.total) / frames * 0.001);
    const float perCall = static_cast<float>(m.calls ? static_cast<double>(m.total) / static_cast<double>(m.calls) * 0.001 : 0);
    const float callsPerFrame = static_cast<float>(static_cast<double>(m.calls) / frames);
    line("%-50s %-12.3f %-12.3f %.3f", KeyName(m.key).c_str(), static_cast<double>(perFrame),
         static_cast<double>(perCall), static_cast<double>(callsPerFrame));
  }
  // The close stands first so that it also runs after a failed write. It can fail itself when
  // buffered text cannot be flushed.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), s_p.dumpFile.c_str()) != 0) {
    std::remove(temp.c_str());
    DebugConsoleOutput("...FAILED to write file\n");
  }
}

void CProfiler::DumpAtExit() {
  // Has to run before Free, which clears the flag tested here.
  if (s_p.initialised && s_p.dumpToFile) DumpToFile();
}

void CProfiler::WriteToBuffer(IBuffer* buffer) {
  auto put = [&](int type, double v) {
    RValue r;
    RValue_InitUnset(&r);
    RValue_SetReal(&r, v);
    buffer->Write(type, &r);
  };
  // Inside a frame the tree cannot be reset, as open sections still point into it. The reader gets
  // a single zero and the data waits for a later call.
  if (s_p.inFrame || s_p.frameCount == 0) {
    put(BUFFER_S32, 0);
    return;
  }
  put(BUFFER_S32, s_p.frameCount);
  put(BUFFER_F32, static_cast<double>(s_p.totalFrame) / 1000.0);
  put(BUFFER_F32, static_cast<double>(s_p.totalStep) / 1000.0);
  put(BUFFER_F32, static_cast<double>(s_p.totalBetween) / 1000.0);
  put(BUFFER_S32, static_cast<double>(s_p.nodes.size()));
  // With only the root present, the count of 1 is sent but no node records follow.
  if (s_p.nodes.size() > 1) {
    for (const KeyNode& n : s_p.nodes) {
      put(BUFFER_U32, KindOf(n.key) * 100000 + IdOf(n.key));
      put(BUFFER_U32, static_cast<uint32_t>(n.calls));
      put(BUFFER_U32, static_cast<uint32_t>(n.total));
      put(BUFFER_S32, n.firstChild);
      put(BUFFER_S32, n.nextSibling);
    }
  }
  if (s_p.keepHistory) {
    put(BUFFER_U32, 1);
    // Checked: a buffer that cannot take the whole history takes what fits.
    if (!s_p.history.empty()) buffer->WriteBytes(s_p.history.data(), 4, static_cast<int64_t>(s_p.history.size()));
    s_p.history.clear();
  } else {
    put(BUFFER_U32, 0);
  }
  s_p.frameCount = 0;
  s_p.totalFrame = s_p.totalStep = s_p.totalBetween = 0;
  // Each block therefore covers the time since the last one written.
  ResetTree();
}

void CProfiler::Free() {
  if (!s_p.initialised) return;
  s_p.initialised = false;
  s_p.enabled = false;
  g_ProfilerActive = false;
  // Swapping with an empty vector gives the memory back; clear would keep the capacity.
  std::vector<StackEntry>().swap(s_p.stack);
  std::vector<KeyNode>().swap(s_p.nodes);
  std::vector<int32_t>().swap(s_p.history);
  s_p.scriptNames.clear();
  s_p.dumpFile.clear();
}

bool CProfiler::Initialised() { return s_p.initialised; }
int32_t CProfiler::FrameCount() { return s_p.frameCount; }
// Includes the root, so a fresh tree gives 1.
int32_t CProfiler::NodeCount() { return static_cast<int32_t>(s_p.nodes.size()); }
const std::string& CProfiler::DumpFileName() { return s_p.dumpFile; }
int64_t CProfiler::PublishedOverhead() { return s_p.publishedOverhead; }
