// Fuzzes the input recordings: the first byte picks the "-playback" record decoder, the
// recorder's loader over raw stream bytes, or the inflater in front of it; a loaded recording
// is then played to its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/LoadSaveFOpen.h"

namespace {
// The recorder's lines are not needed here and printing them slows every run.
struct Quiet : tagIConsole {
  void Output(const char*, ...) override {}
};
Quiet s_quiet;

void Play(const uint8_t* data, size_t size) {
  InputRecorder& r = IO_Recorder();
  if (!r.LoadData(data, size, "fuzz")) return;
  r.StartPlayback();
  // Every frame read moves on by a whole frame, so this ends; the bound is a guard.
  for (int i = 0; i < 1 << 20 && r.Playing(); ++i) r.PlaybackFrame();
  if (r.Playing()) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_DebugConsole = &s_quiet;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    // Short inputs fill the front of an otherwise zero record.
    std::vector<uint8_t> record(kIOFrameRecordSize, 0);
    std::copy(data, data + std::min(size, kIOFrameRecordSize), record.begin());
    IO_DecodeFrameRecord(record.data());
    IO_GetKeyboardString();
  } else if (mode == 1) {
    Play(data, size);
  } else {
    std::vector<uint8_t> raw;
    std::string why;
    if (IO_InflateRecording(std::vector<uint8_t>(data, data + size), &raw, &why)) Play(raw.data(), raw.size());
  }
  IO_Recorder().Reset();
  AsyncRequests_FreeAll();
  Buffer_FreeAll();
  return 0;
}
