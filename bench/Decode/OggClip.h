// The sound benches' clip: 60 seconds of a stereo 44.1 kHz tone as Ogg Vorbis, encoded once
// per run (with the memory pools up and the console quiet) and shared by every bench.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"
#include "tools/archive/ArchiveWriter.h"

namespace oggbench {
struct Quiet : tagIConsole {
  void Output(const char*, ...) override {}
};

inline const std::vector<uint8_t>& Clip() {
  static const std::vector<uint8_t> clip = [] {
    MemoryManager::Init();
    static Quiet quiet;
    g_DebugConsole = &quiet;
    return kvarchive::EncodeOggVorbis(kvarchive::SineTone(44100, 2, 44100 * 60, 330.0), 2, 44100);
  }();
  return clip;
}
}  // namespace oggbench
