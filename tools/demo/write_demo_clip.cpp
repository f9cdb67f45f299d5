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
  ClipSpec spec;
  spec.width = 160;
  spec.height = 90;
  spec.seconds = 3;
  spec.colours = {0x2060C0, 0xC04020, 0x20A040};
  spec.movingPattern = true;
  spec.toneHz = 330;
  spec.toneAmplitude = 0.15;
  std::string error;
  if (!ClipWriter_Write(argv[1], spec, &error)) {
    std::fprintf(stderr, "write_demo_clip: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
