// The profiler: nested timed sections per call path in a tree of keys, bracketed per frame,
// dumped as text ("-profiledump") or written as typed values for the remote debugger.
#pragma once
#include <cstdint>
#include <string>

#include "Files/Code/Code_Profile.h"

class IBuffer;

class CProfiler {
 public:
  // Set-up at the start of the main loop; a file name (may be null) turns profiling on from
  // the first frame with a dump each `interval` seconds (0: only at shutdown).
  static void Init(const char* fileName, int interval);
  static void BeginFrame();
  static void EndFrame();
  static void BeginStep();
  static void EndStep();
  static void Push(int32_t kind, int32_t id);
  static void Pop();
  static void PopScope();
  static void SetEnabled(bool on);
  static void SetPaused(bool on);
  static void DumpToFile();
  static void DumpAtExit();
  // The remote debugger's block; the buffer's typed writes.
  static void WriteToBuffer(IBuffer* buffer);
  static void Free();

  static bool Initialised();
  static int32_t FrameCount();
  static int32_t NodeCount();
  static const std::string& DumpFileName();
  // The previous frame's own cost, which frame pacing leaves out while profiling runs.
  static int64_t PublishedOverhead();
};
