// Shared set-up of the sound tests: archives with SOND, AGRP and AUDO built by the writer
// into a temporary game folder (group files beside them), the audio system started on the
// memory device, frames driven by hand on an injected clock, and the asynchronous events
// and debug-console lines they produce.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Function/Function_Sound.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_Load.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Paths.h"
#include "Platform/Timing.h"
#include "tests/Files/Function/BuiltinTestSupport.h"
#include "tools/archive/ArchiveWriter.h"

namespace sndtest {

// A debug console that keeps what it is given (the group loader prints from its thread).
struct CaptureConsole : tagIConsole {
  std::mutex lock;
  std::string text;
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> l(lock);
    text += buf;
  }
  bool Has(const std::string& piece) {
    std::lock_guard<std::mutex> l(lock);
    return text.find(piece) != std::string::npos;
  }
  size_t Count(const std::string& piece) {
    std::lock_guard<std::mutex> l(lock);
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
};
struct QuietConsole : tagIConsole {
  void Output(const char*, ...) override {}
};

// One fired asynchronous event: its kind and the map's values.
struct Event {
  int kind = 0;
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;
  double Num(const char* key) const {
    auto it = numbers.find(key);
    return it == numbers.end() ? -999 : it->second;
  }
};
inline std::vector<Event>& Events() {
  static std::vector<Event> events;
  return events;
}
inline void Fire(int kind) {
  Event e;
  e.kind = kind;
  CDS_Map* map = DsMap_Get(g_AsyncLoadMap);
  for (const char* key : {"sound_id", "asset_id", "was_stopped", "type", "group_id", "event_type", "status", "queue_id",
                          "buffer_id", "queue_shutdown", "channel_index", "data_len"}) {
    RValue k;
    RValue_InitString(&k, key);
    if (SDsMapEntry* entry = map ? map->Find(&k) : nullptr) {
      if (RValue_Kind(&entry->value) == VALUE_STRING) e.texts[key] = RValue_GetCString(&entry->value);
      else e.numbers[key] = RValue_ToReal(&entry->value);
    }
    RValue_FreeAny(&k);
  }
  Events().push_back(e);
}

inline std::atomic<int64_t>& Now() {
  static std::atomic<int64_t> now{1000000};
  return now;
}

// One second of a 16-bit stereo 22,050 Hz tone: 88,200 bytes of PCM.
inline std::vector<uint8_t> OneSecondWav() { return kvarchive::MakeWavTone(22050, 2, 16, 22050); }

class SoundTest : public bt::BuiltinTest {
 protected:
  void SetUp() override {
    bt::BuiltinTest::SetUp();
    static bool registered = false;
    if (!registered) {
      registered = true;
      Function_Sound_Init();
    }
    saved_ = g_DebugConsole;
    savedStartup_ = g_StartupConsole;
    g_DebugConsole = &console_;
    g_StartupConsole = &quiet_;
    ArchiveLinkServices s;
    s.log = [](ArchiveConsole c, const char* text) {
      if (c == ArchiveConsole::Debug) DebugConsoleOutput("%s", text);
    };
    Archive_SetLinkServices(s);
    Archive_ClearChunkLoaders();
    Audio_RegisterChunkLoaders();
    Now() = 1000000;
    Timing_SetClockOverride([] { return Now().load(); });
    Events().clear();
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_sound_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    Audio_Shutdown();
    UnloadGameData();
    Audio_ReleaseAssets();
    AsyncRequests_FreeAll();
    DS_FreeAll();
    Archive_ClearChunkLoaders();
    Archive_SetLinkServices(ArchiveLinkServices{});
    Timing_SetClockOverride(nullptr);
    ALC_SetOutputRequest(ALCOutputRequest{});
    g_DebugConsole = saved_;
    g_StartupConsole = savedStartup_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ResetShellPaths();
    bt::BuiltinTest::TearDown();
  }

  // Writes the archive (header, SOND, AGRP when groups are given, AUDO) and runs the chunk pass.
  ArchiveStatus LoadSounds(const std::vector<kvarchive::SondDesc>& sounds, const std::vector<kvarchive::AudoEntry>& audo,
                           const std::vector<std::string>& groups = {}) {
    kvarchive::ArchiveWriter w;
    w.AddGen8(kvarchive::Gen8Desc{});
    kvarchive::AddSond(w, sounds);
    if (!groups.empty()) kvarchive::AddAgrp(w, groups);
    kvarchive::AddAudo(w, audo);
    return LoadImage(w.Finish());
  }
  // Sound 0 "blip": one second of 16-bit stereo at 22,050 Hz; sound 1 "long": ten seconds of
  // 8-bit mono at 8 kHz.
  ArchiveStatus LoadBlipAndLong(const std::vector<std::string>& groups = {}) {
    kvarchive::SondDesc a, b;
    a.name = "blip";
    a.dataIndex = 0;
    b.name = "long";
    b.dataIndex = 1;
    return LoadSounds({a, b}, {{OneSecondWav()}, {kvarchive::MakeWavTone(8000, 1, 8, 80000)}}, groups);
  }
  ArchiveStatus LoadImage(std::vector<uint8_t> image) {
    Archive_SetImage(std::move(image), (dir_ / "game.win").string());
    ResetShellPaths();
    uint8_t* p = g_Archive.image.data();
    const uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus s = PreScanChunks(p, n);
    return s.ok ? ProcessChunks(p, n) : s;
  }
  void WriteGameFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Audio on the memory device (48 kHz stereo float), the sounds of group 0 prepared.
  void StartAudio(bool noAudio = false, int rate = 48000) {
    ALCOutputRequest r;
    r.kind = ALC_OUTPUT_MEMORY;
    r.frequency = rate;
    ALC_SetOutputRequest(r);
    Audio_Configure(true, noAudio);
    Audio_Init();
    Audio_PrepareSounds();
  }
  // One frame at 60 per second: the tick, a block of the device's output, the events.
  void Frame() {
    Now() += 16667;
    Audio_Tick();
    std::vector<float> block(800 * 2);
    ALC_MemoryDevicePull(block.data(), 800);
    AsyncRequests_Walk(Fire);
  }
  std::vector<Event> EventsOf(int kind) {
    std::vector<Event> out;
    for (const Event& e : Events())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  double Play(int sound, double priority = 0, bool loop = false) {
    return bt::Call("audio_play_sound", {sound, priority, bt::V::Bool(loop)}).Real();
  }

  CaptureConsole console_;
  QuietConsole quiet_;
  tagIConsole* saved_ = nullptr;
  tagIConsole* savedStartup_ = nullptr;
  std::filesystem::path dir_;
};

}  // namespace sndtest
