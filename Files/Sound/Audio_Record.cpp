// Recording: the capture device list, starting and stopping recorders, and the tick's
// hand-over of captured audio to scripts as buffers (event 73).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {
// This number must match the event id that receives captured audio; the map and its buffer are
// queued under it in Audio_TickRecordings.
constexpr int kAsyncEventAudioRecording = 73;
constexpr uint32_t kRecordRate = 16000;

// One open capture device. The record lives from a successful Audio_StartRecording to
// Audio_StopRecording, which closes the device and frees the record.
struct SRecordingInfo {
  uint32_t sampleRate = 0;
  uint32_t format = 0;
  std::string deviceName;
  bool active = false;
  ALCdevice* device = nullptr;
};

// Filled by Audio_GetRecorderCount alone: until that has run, every index is refused, and after
// another run an index may name a different device.
std::vector<std::string> s_devices;                        // capture device list
// A stopped recorder leaves a null slot instead of being erased, so the ids of the others still
// hold.
std::vector<std::unique_ptr<SRecordingInfo>> s_recordings;  // recorder id = slot

// Matches by name and not by list index, because the device list can be rebuilt while a recorder
// runs.
int32_t FindRecording(const std::string& name) {
  for (size_t i = 0; i < s_recordings.size(); ++i)
    if (s_recordings[i] && s_recordings[i]->deviceName == name) return static_cast<int32_t>(i);
  return -1;
}
}  // namespace

int32_t Audio_GetRecorderCount() {
  s_devices.clear();
  const char* names = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  // The names lie end to end, each closed by a zero byte, with an empty name closing the list. For
  // Mic and Line, p steps four bytes to Line, five more to the empty name, and stops. A null
  // answer gives no devices.
  for (const char* p = names; p && *p; p += std::strlen(p) + 1) s_devices.emplace_back(p);
  return static_cast<int32_t>(s_devices.size());
}

int32_t Audio_GetRecorderInfo(int32_t index) {
  // With two devices, -1 and 3 stop here, 2 gets its own message below, and 0 and 1 go on to the
  // lookup.
  if (index < 0 || index > static_cast<int32_t>(s_devices.size())) {
    DebugConsoleOutput("audio_get_recorder_info: device %d not available\n", index);
    return -1;
  }
  if (index == static_cast<int32_t>(s_devices.size())) {
    DebugConsoleOutput("audio_get_recorder_info: device %d no longer attached\n", index);
    return -1;
  }
  const DsMapPair pairs[] = {{"name", 0, s_devices[index].c_str()},
                             {"index", double(index), nullptr},
                             {"data_format", 4, nullptr},
                             {"sample_rate", double(kRecordRate), nullptr},
                             {"channels", 0, nullptr}};
  return DsMap_CreateFromPairs(5, pairs);
}

// Returns the recorder id, which is a slot in s_recordings and not the device index d, or -1 on
// failure. The same id stops the recorder and arrives in the event as channel_index.
int32_t Audio_StartRecording(int32_t d) {
  if (d < 0 || d > static_cast<int32_t>(s_devices.size())) {
    DebugConsoleOutput("audio_start_recording: device %d out of range\n", d);
    return -1;
  }
  if (d == static_cast<int32_t>(s_devices.size())) {
    DebugConsoleOutput("audio_start_recording: device %d not available\n", d);
    return -1;
  }
  const std::string name = s_devices[d];
  int32_t slot = FindRecording(name);
  if (slot >= 0 && s_recordings[slot]->active) {
    DebugConsoleOutput("audio_start_recording: device %d already recording\n", d);
    return -1;
  }
  if (slot < 0) {
    for (size_t i = 0; i < s_recordings.size() && slot < 0; ++i)
      if (!s_recordings[i]) slot = static_cast<int32_t>(i);
    if (slot < 0) {
      slot = static_cast<int32_t>(s_recordings.size());
      s_recordings.emplace_back();
    }
    // The record moves into its slot only once the device is open. If opening fails it is freed on
    // return, and the null slot is there for the next start.
    auto r = std::make_unique<SRecordingInfo>();
    r->device = alcCaptureOpenDevice(name.c_str(), kRecordRate, AL_FORMAT_MONO16, 32000);
    Audio_CheckError("alcCaptureOpenDevice");
    if (r->device == nullptr) {
      DebugConsoleOutput("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
      return -1;
    }
    r->sampleRate = kRecordRate;
    r->format = AL_FORMAT_MONO16;
    r->deviceName = name;
    s_recordings[slot] = std::move(r);
  }
  SRecordingInfo* r = s_recordings[slot].get();
  alcCaptureStart(r->device);
  Audio_CheckError("alcCaptureStart");
  r->active = true;
  return slot;
}

int32_t Audio_StopRecording(int32_t id) {
  // An id out of range and an empty slot both come out as null, so one test below covers them.
  SRecordingInfo* r = id >= 0 && static_cast<size_t>(id) < s_recordings.size() ? s_recordings[id].get() : nullptr;
  if (r == nullptr || !r->active) {
    DebugConsoleOutput("audio_stop_recording : recorder %d is not currently recording\n", id);
    return -1;
  }
  alcCaptureStop(r->device);
  alcCaptureCloseDevice(r->device);
  // This frees the id too: a later start may give it to another device.
  s_recordings[id].reset();
  return 0;
}

void Audio_TickRecordings() {
  for (size_t slot = 0; slot < s_recordings.size(); ++slot) {
    SRecordingInfo* r = s_recordings[slot].get();
    if (r == nullptr || !r->active) continue;
    ALint n = 0;
    alcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &n);
    // Audio waits until there is more than a tenth of a second of it. At 16000 a second, 1600
    // samples still wait, while 1601 go out as 3202 bytes, two for each sample.
    if (n <= 0 || double(n) / r->sampleRate <= 0.1) continue;
    const int32_t index = Buffer_Create(2 * int64_t(n), BUFFER_FAST, 1);
    IBuffer* b = Buffer_Get(index);
    // Without a buffer nothing is taken from the device, so the samples are still there to ask for
    // at the next tick.
    if (b == nullptr) continue;
    alcCaptureSamples(r->device, b->m_data, n);
    b->m_usedSize = std::min<int64_t>(2 * int64_t(n), b->m_size);
    const DsMapPair pairs[] = {{"buffer_id", double(index), nullptr},
                               {"channel_index", double(slot), nullptr},
                               {"data_len", 2.0 * n, nullptr}};
    AsyncEvent_QueueMapBuffer(DsMap_CreateFromPairs(3, pairs), index, kAsyncEventAudioRecording);
  }
}

void Audio_StopAllRecordings() {
  // Stopping a recorder empties its slot but does not shorten the vector, so the loop's indices
  // hold until the clear.
  for (size_t i = 0; i < s_recordings.size(); ++i) Audio_StopRecording(static_cast<int32_t>(i));
  s_recordings.clear();
  s_devices.clear();
}
