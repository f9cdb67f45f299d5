// Process entry: banner, then the game archive beside the executable.
#include <cstdio>
#include <string>

#include "Host/System/Host_System.h"

static const int kMajor = 2023, kMinor = 4, kBuild = 0, kRevision = 113;

int main(int argc, char** argv) {
  std::printf("\n***************************************\n*     Varn Games Runner v%d.%d(%d)[r%d]    *\n"
              "***************************************\t \n",
              kMajor, kMinor, kBuild, kRevision);
  std::string exe = Host_ExecutablePath();
  std::string dir = exe.substr(0, exe.rfind('/') + 1);
  std::string archive = dir + "data.win";
  if (!Host_FileReadable(archive)) {
    std::fprintf(stderr, "Unable to find game!!: %s\n", archive.c_str());
    return 1;
  }
  std::fprintf(stderr, "The game archive reader is not built yet: %s\n", archive.c_str());
  return 1;
}
