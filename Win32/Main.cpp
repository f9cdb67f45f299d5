// The runner program: the engine with the game's compiled code.
#include "Win32/WinMain.h"

int main(int argc, char** argv) { return WinMain(argc, argv, nullptr); }
