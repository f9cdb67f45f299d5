// The demo program: the engine with the demo game's compiled code, run on the demo archive
// beside it.
#include "Host/Window/Host_Messages.h"
#include "Win32/WinMain.h"
#include "tools/demo/DemoGame.h"

int main(int argc, char** argv) {
  Host_Messages_EndWithProcess(true);   // the process ends when the program returns
  return WinMain(argc, argv, DemoGame_Descriptor());
}
