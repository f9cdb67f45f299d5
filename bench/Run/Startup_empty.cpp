// A program linked with the runner's libraries that does nothing: the start-up bench's floor.
#include "Win32/WinMain.h"
#include "game/Game.h"

int main(int argc, char** argv) {
  // Never taken: keeps the runner's code, its static initialisers and its shared libraries
  // linked in exactly as in the runner.
  if (argc < 0) return WinMain(argc, argv, Game_Descriptor());
  return 0;
}
