// Audio groups: AGRP, group files, the loader thread, states, gains and the load event.
#include "Files/Sound/Audio_Group.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Thread.h"

namespace {
// Keeps the table of audio groups and moves each one from unloaded through loading, loaded and
// unloading back to unloaded. AudioGroup_StartLoad reads a group's file, binds its sounds to the
// bytes and gives a loader thread copies to prepare; AudioGroup_Tick sees the thread finish, joins
// it, commits the results and queues the event. Unloading is split the same way: the request stops
// the voices and a later tick frees the bytes. AudioGroup_AssignSounds has to run once groups and
// sounds are both in place, because a group without sounds refuses to load. Group 0 counts as
// loaded from the start and has no file here.
uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

struct AudioGroup {
  int32_t state = kGroupUnloaded;
  int32_t index = 0;
  int32_t soundCount = 0;
  int32_t preparedCount = 0;  // under the loader's lock while it runs
  int32_t progress = 0;       // under the loader's lock while it runs
  // Tells JoinLoader whether there is a thread to wait for; it stays false when the work ran on
  // the calling thread instead.
  bool threadStarted = false;
  // The data and compressedData of the group's sounds point into these bytes, so they must not
  // move or go before ReleaseSounds has cleared those pointers.
  std::vector<uint8_t> fileData;
  std::string name;
  std::unique_ptr<CThread> loader;
  std::vector<int32_t> sounds;  // indices into the sounds table
  GainRamp gain{1};
  // The loader's work: copies of its sounds' records in, prepared results out.
  std::vector<AudioPrepareInput> inputs;
  // Filled without the lock, so the main thread may read it only after the loader has been joined.
  std::vector<AudioPrepared> staged;
};

// Groups are held by pointer so that their addresses stay put when the vector grows; a loader
// thread keeps a raw pointer to its group.
std::vector<std::unique_ptr<AudioGroup>> s_groups;

AudioGroup* Group(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < s_groups.size() ? s_groups[index].get() : nullptr;
}

void Log(int32_t index, const char* what) { DebugConsoleOutput("Audio group %d -> %s\n", index, what); }

// Runs on the loader thread with its lock, or on the main thread with a null lockOwner when no
// thread could be started.
void PrepareSounds(AudioGroup* g, CThread* lockOwner) {
  for (const AudioPrepareInput& in : g->inputs) {
    AudioPrepared p = Audio_PrepareFrom(in);
    g->staged.push_back(p);
    if (lockOwner) lockOwner->lock.Lock();
    ++g->preparedCount;
    // Whole percent, rounded down: 1 of 3 sounds gives 33. Sounds without data count in soundCount
    // but are never prepared, so with 2 of 4 bound this ends at 50, and 100 is reported only
    // through the loaded state.
    g->progress = g->soundCount > 0 ? g->preparedCount * 100 / g->soundCount : 100;
    if (lockOwner) lockOwner->lock.Unlock();
  }
}

uint32_t LoadThread(CThread* self) {
  PrepareSounds(static_cast<AudioGroup*>(self->userData), self);
  return 0;
}

// Needs a joined loader. With empty lists it does nothing, so AudioGroup_FreeAll can call it for a
// group in any state.
void Commit(AudioGroup* g) {
  for (const AudioPrepared& p : g->staged) Audio_CommitPrepared(p);
  g->staged.clear();
  g->inputs.clear();
}

// Sounds of a group let go of its file's bytes.
void ReleaseSounds(AudioGroup* g) {
  for (int32_t i : g->sounds) {
    cAudio_Sound* s = Audio_GetSound(i);
    if (s == nullptr) continue;
    s->DeleteBuffer();
    s->data = nullptr;
    s->compressedData = nullptr;
    s->compressedSize = 0;
  }
}

// Clears the flag after waiting, so a second call returns at once.
void JoinLoader(AudioGroup* g) {
  if (g->loader && g->threadStarted) Thread_WaitForExit(g->loader.get());
  g->threadStarted = false;
}
}  // namespace

bool AudioGroup_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  Archive_Log(ArchiveConsole::Startup, "AudioGroup_Load()\n");
  const uint64_t bodyAt = static_cast<uint64_t>(body - archive);
  // Frees the groups built so far, so a refused chunk leaves no half-filled table behind.
  auto refuse = [&](const std::string& what, uint64_t at) {
    AudioGroup_FreeAll();
    return Archive_RefuseChunk("chunk AGRP: " + what + " at offset " + std::to_string(at) +
                               " lies outside the chunk or archive");
  };
  if (size < 4) return refuse("group count", bodyAt);
  const uint32_t count = U32At(body);
  // Dividing the size avoids the overflow that count * 4 could have: a chunk of 20 bytes has room
  // for (20 - 4) / 4 = 4 offsets.
  if (count > (size - 4) / 4) return refuse("offset table of " + std::to_string(count) + " groups", bodyAt + 4);
  AudioGroup_FreeAll();
  for (uint32_t i = 0; i < count; ++i) {
    auto g = std::make_unique<AudioGroup>();
    g->index = static_cast<int32_t>(i);
    const uint32_t at = U32At(body + 4 + 4ull * i);
    // A zero offset still adds a nameless group, which keeps each group's index equal to its place
    // in the chunk.
    if (at != 0) {
      if (!Archive_InImage(archive + at, 4)) return refuse("record " + std::to_string(i), at);
      const uint32_t nameAt = U32At(archive + at);
      const char* name = nameAt ? Archive_StringAt(nameAt) : nullptr;
      if (nameAt && name == nullptr) return refuse("name of group " + std::to_string(i), at);
      if (name) g->name = name;
    }
    s_groups.push_back(std::move(g));
  }
  return true;
}

int32_t AudioGroup_Count() { return static_cast<int32_t>(s_groups.size()); }

void AudioGroup_AssignSounds() {
  if (s_groups.empty()) return;
  // Lists are emptied first so that a repeated call counts no sound twice. A sound whose group
  // index is out of range joins no list.
  for (auto& g : s_groups) {
    g->soundCount = 0;
    g->sounds.clear();
  }
  for (int32_t i = 0; i < Audio_SoundCount(); ++i)
    if (const cAudio_Sound* s = Audio_GetSound(i))
      if (AudioGroup* g = Group(s->audioGroup)) {
        ++g->soundCount;
        g->sounds.push_back(i);
      }
}

bool AudioGroup_IsLoaded(int32_t index) {
  if (index == 0) return true;
  const AudioGroup* g = Group(index);
  return g && g->state == kGroupLoaded;
}

int32_t AudioGroup_GetState(int32_t index) {
  if (index == 0) return kGroupLoaded;
  const AudioGroup* g = Group(index);
  return g ? g->state : kGroupUnloaded;
}

bool AudioGroup_CheckFile(const uint8_t* file, uint64_t size, uint32_t* bodySize) {
  // The body must hold its own count and offset table; entries are checked when bound.
  if (size < 20 || std::memcmp(file + 8, "AUDO", 4) != 0) return false;
  const uint32_t body = U32At(file + 12);
  // The sum is made in 64 bits so that a huge body size cannot wrap. A body of 12 bytes holds the
  // count and at most (12 - 4) / 4 = 2 offsets.
  if (body < 4 || 16ull + body > size || U32At(file + 16) > (body - 4) / 4) return false;
  *bodySize = body;
  return true;
}

bool AudioGroup_StartLoad(int32_t index) {
  AudioGroup* g = index > 0 ? Group(index) : nullptr;
  // Only an unloaded group may go on: replacing fileData in another state would pull the bytes
  // from under a loader or a playing voice.
  if (g == nullptr || g->soundCount <= 0 || g->state != kGroupUnloaded) return false;
  char path[128];
  std::snprintf(path, sizeof path, "audiogroup%d.dat", index);
  std::vector<uint8_t> file;
  if (!LoadSave_ReadBundleFile(path, &file)) {
    DebugConsoleOutput("Failed to load %s\n", path);
    return false;
  }
  uint32_t bodySize = 0;
  if (!AudioGroup_CheckFile(file.data(), file.size(), &bodySize)) {
    DebugConsoleOutput("Format error loading %s\n", path);
    return false;
  }
  g->fileData = std::move(file);
  if (g->state != kGroupLoading) {
    g->state = kGroupLoading;
    Log(index, "Loading...");
  }
  g->preparedCount = 0;
  g->progress = 0;
  // Comes after the move, since the sounds get pointers into fileData, and before the inputs are
  // made, since those copy the pointers. The body starts at 16, but entry offsets count from the
  // start of the file.
  Audio_WAVs(g->fileData.data() + 16, bodySize, g->fileData.data(), g->fileData.size(), index);
  g->inputs.clear();
  g->staged.clear();
  for (int32_t i : g->sounds) {
    const cAudio_Sound* s = Audio_GetSound(i);
    if (s && s->data) g->inputs.push_back(Audio_PrepareInputOf(i));
  }
  if (!g->loader) g->loader = std::make_unique<CThread>();
  g->threadStarted = Thread_Start(g->loader.get(), LoadThread, g, "Audio group load thread", 1);
  // Without a thread the same work is done here before returning; committing and the event are
  // still left to the tick.
  if (!g->threadStarted) PrepareSounds(g, nullptr);
  return true;
}

bool AudioGroup_Unload(int32_t index) {
  AudioGroup* g = index > 0 ? Group(index) : nullptr;
  if (g == nullptr || g->state != kGroupLoaded) return false;
  // The file's bytes stay for now because voices may still be reading them; the tick waits for
  // silence before it lets go.
  g->state = kGroupUnloading;
  Log(index, "Unloading...");
  Audio_GroupStopAll(index);
  return true;
}

int32_t AudioGroup_GetProgress(int32_t index) {
  if (index == 0) return 100;
  AudioGroup* g = Group(index);
  if (g == nullptr) return 0;
  if (g->state == kGroupLoaded) return 100;
  if (g->state != kGroupLoading) return 0;
  if (!g->loader) return g->progress;
  // Only progress needs the lock: the loader writes it, while state is changed by the main thread
  // alone.
  std::lock_guard<Mutex> l(g->loader->lock);
  return g->progress;
}

std::string AudioGroup_GetName(int32_t index) {
  const AudioGroup* g = Group(index);
  return g ? g->name : "<undefined>";
}

double Audio_GroupGetGain(int32_t index) {
  const AudioGroup* g = Group(index);
  return g ? g->gain.Get() : 1.0;
}

float AudioGroup_GainOf(int32_t index) {
  const AudioGroup* g = Group(index);
  return g ? g->gain.Get() : 1.0f;
}

void Audio_GroupSetGain(int32_t index, float gain, int32_t milliseconds) {
  if (AudioGroup* g = Group(index)) g->gain.Set(gain < 0 ? 0 : gain, milliseconds < 0 ? 0 : milliseconds);
}

std::vector<int32_t> Audio_GroupGetAssets(int32_t index) {
  std::vector<int32_t> out;
  // Searches the sounds table instead of the group's own list, so it also answers for an index
  // that has no group record.
  for (int32_t i = 0; i < Audio_SoundCount(); ++i)
    if (const cAudio_Sound* s = Audio_GetSound(i))
      if (s->audioGroup == index) out.push_back(i);
  return out;
}

void AudioGroup_Tick() {
  for (size_t i = 1; i < s_groups.size(); ++i) {
    AudioGroup* g = s_groups[i].get();
    const int32_t index = static_cast<int32_t>(i);
    if (g->state == kGroupUnloading) {
      if (Audio_GroupIsSilent(index)) {
        // The sounds drop their pointers before the bytes they point to are freed.
        ReleaseSounds(g);
        g->fileData = std::vector<uint8_t>();
        g->state = kGroupUnloaded;
        Log(index, "Unloaded");
      }
    } else if (g->state == kGroupLoading && g->loader && !g->loader->running.load()) {
      g->state = kGroupLoaded;
      Log(index, "Loaded");
      // The join must come before the commit, as waiting for the thread's end is what makes the
      // unlocked staging list readable.
      JoinLoader(g);
      Commit(g);
      const DsMapPair pairs[] = {{"type", 0, "audiogroup_load"}, {"group_id", double(index), nullptr}};
      AsyncEvent_QueueMap(DsMap_CreateFromPairs(2, pairs), kAsyncEventSaveLoad);
    }
  }
  static FadeWatch groupFades;
  if (!groupFades.Due()) return;
  bool running = false;
  // Uses |= and not a short-circuiting ||, so every group's ramp is updated even after one has
  // reported that it is moving.
  for (auto& g : s_groups) running |= g->gain.Update();
  groupFades.Walked(running);
}

void AudioGroup_FreeAll() {
  for (auto& g : s_groups) {
    JoinLoader(g.get());
    // Commits even though the group is going: buffers the loader has made reach their sounds this
    // way, and ReleaseSounds can then delete them.
    Commit(g.get());
    ReleaseSounds(g.get());
  }
  s_groups.clear();
}
