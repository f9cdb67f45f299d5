// The runner program: the engine with the game's compiled code (the demo game until the
// game's own code lands).
#include "Host/Window/Host_Messages.h"
#include "Win32/WinMain.h"
#include "tools/demo/DemoGame.h"

int main(int argc, char** argv) {
  Host_Messages_EndWithProcess(true);   // the process ends when the runner returns
  return WinMain(argc, argv, DemoGame_Descriptor());
}
