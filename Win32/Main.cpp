// The runner program: the engine with the game's compiled code (the demo game until the
// game's own code lands).
#include "Win32/WinMain.h"
#include "tools/demo/DemoGame.h"

int main(int argc, char** argv) { return WinMain(argc, argv, DemoGame_Descriptor()); }
