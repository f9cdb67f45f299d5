// Sound assets: the sound record, the four tables and their ids, SOND and AUDO, binding,
// preparing and lengths.
#include "Files/Sound/Audio_Main.h"

#include <cstring>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Run/Run_Load.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

// Holds the sound tables and takes a sound from its SOND record to something that can be played.
// Audio_Load builds the records, Audio_WAVs points each at its bytes, Audio_PrepareFrom turns
// those bytes into an OpenAL buffer or a compressed range, and Audio_CommitPrepared stores the
// result in the record. Binding walks the sounds table, so the records must exist before it. Sound
// bytes are borrowed from the archive image or a group's file, which must outlive the pointers.
// Audio_GetSound turns an id into a record for the other lookups, and GainRamp does the timed gain
// changes.
AudioSystem g_Audio;

namespace {
uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The copy belongs to the caller and must go back through MemoryManager::Free; null stays null.
char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* c = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
  std::memcpy(c, text, n);
  return c;
}

void FreeTable(std::vector<cAudio_Sound*>& table) {
  for (cAudio_Sound*& s : table) delete s;
  table.clear();
}

cAudio_Sound* Slot(const std::vector<cAudio_Sound*>& table, int32_t slot) {
  return slot >= 0 && static_cast<size_t>(slot) < table.size() ? table[slot] : nullptr;
}
}  // namespace

// ---- GainRamp ------------------------------------------------------------------------------
void GainRamp::Set(float value, int32_t milliseconds) {
  const int64_t now = Timing_GetMicroseconds();
  target = value;
  // No time to fade over: the value applies at once and any running fade ends.
  if (milliseconds <= 0) {
    current = value;
    endTime = now;
    moving = false;
    return;
  }
  moving = true;
  ++fadesStarted;
  // Starts from the present value and not the old target, so a new fade set during another goes on
  // without a jump.
  start = current;
  delta = value - current;
  startTime = now;
  const int64_t duration = int64_t(milliseconds) * 1000;
  // For a fade from 1 to 0 over 2000 ms the duration is 2000000 microseconds and delta is -1;
  // after 500000 of them t is 0.25 and Update sets current to 0.75.
  reciprocal = 1.0f / static_cast<float>(duration);
  endTime = now + duration;
}

// True means the ramp is still moving. The call that reaches the end already returns false.
bool GainRamp::Update() {
  if (!moving) return false;
  const int64_t now = Timing_GetMicroseconds();
  if (now < endTime) {
    float t = static_cast<float>(now - startTime) * reciprocal;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    current = t * delta + start;
    return true;
  }
  // Takes the target itself rather than start + delta, so no rounding error is left at the end.
  current = target;
  moving = false;
  return false;
}

// ---- cAudio_Sound --------------------------------------------------------------------------
cAudio_Sound::~cAudio_Sound() {
  // Frees only what the record owns; data and compressedData are borrowed and left alone.
  MemoryManager::Free(fileName);
  MemoryManager::Free(resolvedPath);
  DeleteBuffer();
  queueVoice = nullptr;
}

void cAudio_Sound::SetKind(int32_t kind) {
  // Below 100, a positive kind sets both flags and zero or less clears both. The other kinds only
  // switch flags on, and a value not listed, such as 101, changes nothing.
  if (kind < 100) {
    streamed = compressed = kind > 0;
  } else if (kind == 100) {
    streamed = compressed = true;
  } else if (kind == 102) {
    compressed = true;
  } else if (kind == 103) {
    decodeAtLoad = true;
  }
}

// Reads the little-endian size word that stands before the sound's bytes; an unbound sound gives
// 0.
uint32_t cAudio_Sound::DataSize() const { return data ? U32At(data) : 0; }

void cAudio_Sound::SetResolvedPath(const char* path) {
  MemoryManager::Free(resolvedPath);
  resolvedPath = CopyText(path);
}

void cAudio_Sound::DeleteBuffer() {
  // OpenAL calls need a current context. Without one nothing is deleted and alBuffer keeps its
  // name; after a deletion it is -1, so a second call does nothing.
  if (alBuffer > 0 && alcGetCurrentContext() && alIsBuffer(static_cast<ALuint>(alBuffer))) {
    const ALuint name = static_cast<ALuint>(alBuffer);
    alDeleteBuffers(1, &name);
    alBuffer = -1;
  }
}

double cAudio_Sound::GetLoopLimit() {
  if (loopEnd > 0) return loopEnd;
  return length;
}

// ---- SOND and AUDO -------------------------------------------------------------------------
bool Audio_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  Archive_Log(ArchiveConsole::Startup, "Audio_Load()\n");
  auto refuse = [&](const std::string& what, uint64_t at) {
    Audio_FreeTables();
    return Archive_RefuseChunk("chunk SOND: " + what + " at offset " + std::to_string(at) +
                               " lies outside the chunk or archive");
  };
  const uint64_t bodyAt = static_cast<uint64_t>(body - archive);
  if (size < 4) return refuse("sound count", bodyAt);
  const uint32_t count = U32At(body);
  if (count > (size - 4) / 4) return refuse("offset table of " + std::to_string(count) + " sounds", bodyAt + 4);
  Audio_FreeTables();
  g_Audio.sounds.assign(count, nullptr);
  g_Audio.names.assign(count, std::string());
  g_Audio.hasName.assign(count, false);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32At(body + 4 + 4ull * i);
    // The slot stays null, so later sounds keep their index; code that walks the table has to
    // expect nulls.
    if (at == 0) continue;
    const uint8_t* r = archive + at;
    // 36 bytes reach to the end of the last field read, the data index at 32.
    if (!Archive_InImage(r, 36)) return refuse("record " + std::to_string(i), at);
    const uint32_t nameAt = U32At(r), fileAt = U32At(r + 12);
    const char* name = nameAt ? Archive_StringAt(nameAt) : nullptr;
    if (nameAt && name == nullptr) return refuse("name of sound " + std::to_string(i), at);
    const char* file = fileAt ? Archive_StringAt(fileAt) : nullptr;
    if (fileAt && file == nullptr) return refuse("file name of sound " + std::to_string(i), at + 12);
    auto* s = new cAudio_Sound();
    s->fileName = CopyText(file);
    float volume;
    // Copied bytewise because the record need not be aligned for a float.
    std::memcpy(&volume, r + 20, 4);
    s->gain = GainRamp(volume);
    s->SetKind(static_cast<int32_t>(U32At(r + 4)));
    s->audioGroup = static_cast<int32_t>(U32At(r + 28));
    s->dataIndex = static_cast<int32_t>(U32At(r + 32));
    // The record is made and stored only after every check on it has passed, so a refusal finds
    // all earlier ones in the table and can free them.
    g_Audio.sounds[i] = s;
    if (name) {
      g_Audio.names[i] = name;
      // Tells a sound without a name from one whose name is empty, so Audio_FindSound does not
      // match the former.
      g_Audio.hasName[i] = true;
    }
  }
  return true;
}

bool Audio_WAVs(const uint8_t* body, uint32_t size, const uint8_t* base, uint64_t fileSize, int32_t group) {
  Archive_Log(ArchiveConsole::Startup, "Audio_WAVs()\n");
  const uint32_t count = size >= 4 ? U32At(body) : 0;
  const bool noGroups = AudioGroup_Count() == 0;
  for (size_t i = 0; i < g_Audio.sounds.size(); ++i) {
    cAudio_Sound* s = g_Audio.sounds[i];
    if (s == nullptr) continue;
    // In a game without groups every sound falls to group 0, whatever its record says, so the
    // archive's own AUDO chunk binds them all.
    if (noGroups) s->audioGroup = 0;
    if (s->audioGroup != group) continue;
    // Cleared before the checks, so a sound that fails one is left without data instead of with a
    // pointer from an earlier binding.
    s->data = nullptr;
    const int32_t index = s->dataIndex;
    // Entry n ends at 4 + 4n + 4 bytes into the body, so index 2 needs a body of at least 20
    // bytes.
    if (index < 0 || static_cast<uint32_t>(index) >= count || 8ull + 4ull * index > size) {
      DebugConsoleOutput("Audio data index %d of sound %zu is past the %u entries of group %d\n", index, i, count, group);
      continue;
    }
    const uint32_t at = U32At(body + 4 + 4ull * index);
    if (at == 0) continue;
    // The first test proves that the size word can be read before the second one reads it. Sums
    // are in 64 bits, so large offsets cannot wrap.
    if (uint64_t(at) + 4 > fileSize || uint64_t(at) + 4 + U32At(base + at) > fileSize) {
      DebugConsoleOutput("Audio entry %d of group %d at offset %u passes the end of its file\n", index, group, at);
      continue;
    }
    // Points at the size word; the sound's own bytes begin 4 further on.
    s->data = base + at;
  }
  return true;
}

bool Audio_LoadAudoChunk(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  const uint64_t bodyAt = static_cast<uint64_t>(body - archive);
  if (size < 4) return Archive_RefuseChunk("chunk AUDO: entry count at offset " + std::to_string(bodyAt) + " lies outside the chunk");
  const uint32_t count = U32At(body);
  if (count > (size - 4) / 4)
    return Archive_RefuseChunk("chunk AUDO: offset table of " + std::to_string(count) + " entries at offset " +
                               std::to_string(bodyAt + 4) + " lies outside the chunk");
  // Entries may lie anywhere in the image.
  const uint64_t imageSize = archive == g_Archive.image.data() ? g_Archive.image.size() : bodyAt + size;
  // Entry offsets count from the archive's start. When archive is not the loaded image, the end of
  // this chunk is the limit instead of the image's end.
  return Audio_WAVs(body, size, archive, imageSize, 0);
}

cAudio_Sound* Audio_GetSound(int32_t id) {
  if (id < 0) return nullptr;
  // The id splits into table and slot: 200003 gives 2 and 3, the fourth play queue. A stream
  // marked destroyed is reported as null although its slot is still filled.
  const int32_t slot = id % 100000;
  switch (id / 100000) {
    case 1: return Slot(g_Audio.bufferSounds, slot);
    case 2: return Slot(g_Audio.queues, slot);
    case 3: {
      cAudio_Sound* s = Slot(g_Audio.streams, slot);
      return s && !s->destroyed ? s : nullptr;
    }
    default: return Slot(g_Audio.sounds, slot);
  }
}

int32_t Audio_FindSound(const char* name) {
  if (name == nullptr) return -1;
  // Walks from the end, so of several sounds with the same name the one with the highest index is
  // found.
  for (size_t i = g_Audio.names.size(); i-- > 0;)
    if (g_Audio.hasName[i] && g_Audio.names[i] == name) return static_cast<int32_t>(i);
  return -1;
}

// The index is not checked and must lie inside the table. The text belongs to the names table and
// lasts only until that changes.
const char* Audio_GetSoundName(int32_t index) { return g_Audio.names[index].c_str(); }
int32_t Audio_SoundCount() { return static_cast<int32_t>(g_Audio.sounds.size()); }

std::string Audio_GetName(int32_t id) {
  if (!Audio_Active()) return "<undefined>";
  if (id >= kAudioInstanceBase) {
    CNoise* v = Audio_FindVoice(id);
    if (v == nullptr) return "<undefined>";
    // An instance id is replaced by the id of the sound it plays, and the lookup goes on as for an
    // asset.
    id = static_cast<int32_t>(v->soundId);
  }
  if (id >= 0 && static_cast<size_t>(id) < g_Audio.names.size()) return g_Audio.names[id];
  return "<undefined>";
}

double Audio_GetLength(int32_t id) {
  if (!Audio_Active()) return -1;
  if (id >= kAudioInstanceBase) {
    CNoise* v = Audio_FindVoice(id);
    if (v == nullptr) return -1;
    id = static_cast<int32_t>(v->soundId);
  }
  cAudio_Sound* s = Audio_GetSound(id);
  if (s == nullptr) return -1;
  // The length is worked out once and kept in the record; later calls return here.
  if (s->length > 0) return s->length;
  if (s->IsStreamed()) {
    Ogg_ProbeSound(s);
  } else if (s->alBuffer > 0) {
    ALint bytes = 0, bits = 0, channels = 0, rate = 0;
    const ALuint b = static_cast<ALuint>(s->alBuffer);
    alGetBufferi(b, AL_SIZE, &bytes);
    alGetBufferi(b, AL_BITS, &bits);
    alGetBufferi(b, AL_CHANNELS, &channels);
    alGetBufferi(b, AL_FREQUENCY, &rate);
    // One error check covers the four queries, and the tests on channels, bits and rate keep the
    // divisions below away from zero.
    if (alGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || rate <= 0) return -1;
    // Bytes to seconds: 176400 bytes, 2 channels, 16 bits at 44100 Hz give 88200 bytes per
    // channel, 44100 samples and 1 second.
    s->length = static_cast<float>(double((bytes / channels) / (bits / 8)) / double(rate));
  }
  return s->length;
}

// ---- preparing -----------------------------------------------------------------------------
AudioPrepareInput Audio_PrepareInputOf(int32_t index) {
  AudioPrepareInput in;
  const cAudio_Sound* s = Slot(g_Audio.sounds, index);
  // An empty slot returns the defaults, with index -1 and null data, which the later steps pass
  // over.
  if (s == nullptr) return in;
  in.index = index;
  in.data = s->data;
  in.streamed = s->streamed;
  in.compressed = s->compressed;
  in.decodeAtLoad = s->decodeAtLoad;
  in.name = g_Audio.names[index];
  return in;
}

AudioPrepared Audio_PrepareFrom(const AudioPrepareInput& in) {
  AudioPrepared out;
  out.sound = in.index;
  // This result carries only the sound's index, so committing it changes nothing in the record.
  if (g_Audio.noAudio || in.data == nullptr) return out;
  const uint32_t size = U32At(in.data);
  const uint8_t* bytes = in.data + 4;
  if (in.streamed) out.clearPath = true;
  // Tested before compressed, so a sound with both flags is decoded. It keeps its compressed range
  // as well as the buffer.
  if (in.decodeAtLoad) {
    out.compressedData = bytes;
    out.compressedSize = size;
    out.alBuffer = DecompressOgg(bytes, size, in.name.c_str());
  } else if (in.compressed) {
    out.compressedData = bytes;
    out.compressedSize = size;
  } else if (!in.streamed) {
    const int b = Audio_CreateBufferFromWAV(bytes, size);
    // On failure alBuffer stays 0, and the commit then leaves the sound's present buffer alone.
    if (b != 0 && alGetError() == AL_NO_ERROR) out.alBuffer = b;
  }
  return out;
}

void Audio_CommitPrepared(const AudioPrepared& p) {
  // Looks the sound up again by index, so a result whose sound is gone, or whose index is -1, is
  // dropped.
  cAudio_Sound* s = Slot(g_Audio.sounds, p.sound);
  if (s == nullptr) return;
  if (p.clearPath) {
    MemoryManager::Free(s->resolvedPath);
    s->resolvedPath = nullptr;
  }
  if (p.compressedData) {
    s->compressedData = p.compressedData;
    s->compressedSize = p.compressedSize;
  }
  if (p.alBuffer > 0) {
    // The old buffer goes first; once its name is overwritten nothing could delete it.
    s->DeleteBuffer();
    s->alBuffer = p.alBuffer;
  }
}

void Audio_PrepareSound(int32_t index, int32_t group) {
  cAudio_Sound* s = Slot(g_Audio.sounds, index);
  if (g_Audio.noAudio || s == nullptr || s->data == nullptr) return;
  // Without groups the record is moved to group 0 and prepared whatever group was asked for.
  if (AudioGroup_Count() == 0) s->audioGroup = 0;
  else if (s->audioGroup != group) return;
  Audio_CommitPrepared(Audio_PrepareFrom(Audio_PrepareInputOf(index)));
}

// Deletes the records themselves, so pointers from Audio_GetSound end here. Names are cleared too,
// to stay parallel to the sounds table.
void Audio_FreeTables() {
  FreeTable(g_Audio.sounds);
  FreeTable(g_Audio.bufferSounds);
  FreeTable(g_Audio.queues);
  FreeTable(g_Audio.streams);
  g_Audio.names.clear();
  g_Audio.hasName.clear();
}

// Audio_LoadAudoChunk relies on the other two having run: it fills records that Audio_Load made
// and asks how many groups AudioGroup_Load found.
void Audio_RegisterChunkLoaders() {
  Archive_RegisterChunkLoader("SOND", Audio_Load);
  Archive_RegisterChunkLoader("AGRP", AudioGroup_Load);
  Archive_RegisterChunkLoader("AUDO", Audio_LoadAudoChunk);
  // Sounds point into the image (names are copied, data is not).
  Archive_RegisterImageRelease([](bool) { Audio_ReleaseAssets(); });
}
