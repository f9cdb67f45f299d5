// Writes the demo's clip (3 s, 160 x 90, a pattern sweeping over changing colours, a quiet
// tone) beside the demo data.win at build time; V in the meadow plays it.
#include <cstdio>
#include <string>

#include "tools/media/ClipWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_demo_clip OUTPUT\n");
    return 2;
  }
  ClipDesc clip;
  clip.width = 160;
  clip.height = 90;
  clip.seconds = 3;
  clip.colours = {0x2060C0, 0xC04020, 0x20A040};
  clip.movingPattern = true;
  clip.toneHz = 330;
  clip.toneAmplitude = 0.15;
  std::string error;
  if (!ClipWriter_Write(argv[1], clip, &error)) {
    std::fprintf(stderr, "write_demo_clip: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
