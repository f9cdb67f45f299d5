// The runner program: the engine with the game's compiled code.
#include "Host/Window/Host_Messages.h"
#include "Win32/WinMain.h"
#include "game/Game.h"

int main(int argc, char** argv) {
  Host_Messages_EndWithProcess(true);   // the process ends when the runner returns
  return WinMain(argc, argv, Game_Descriptor());
}
