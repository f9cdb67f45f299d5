// Writes short video clips with FFmpeg's own encoders (mpeg4 pictures, 16-bit PCM sound) for
// tests, benchmarks and the demo: solid colours that change once a second, or a moving
// pattern, with an optional sine tone. Nothing here is part of the runner.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ClipDesc {
  int width = 64, height = 48, fps = 25;
  double seconds = 2;
  // 0xRRGGBB for each second of the clip; the last one holds to the end.
  std::vector<uint32_t> colours{0xFF0000, 0x0000FF};
  // A bright bar sweeping across a gradient over the colours (detail for the decoder).
  bool movingPattern = false;
  int toneHz = 440;  // 0: no sound stream
  int sampleRate = 44100;
  int channels = 1;
  double toneAmplitude = 0.5;  // of full scale
  const char* container = "matroska";
  int keyframeInterval = 12;  // pictures between key frames
};

// False with a message naming the step that failed.
bool ClipWriter_Write(const std::string& path, const ClipDesc& clip, std::string* error);
// The colour the clip gives a picture shown at `seconds` (without the moving pattern).
uint32_t ClipWriter_ColourAt(const ClipDesc& clip, double seconds);
