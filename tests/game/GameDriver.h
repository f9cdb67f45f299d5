// The game run for tests: WinMain on the build's data.win and the game's code under a
// FrameDriver, with no window. A function called after every frame reads the game and
// presses keys and pad buttons as a player would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Host/Gamepad/Host_GamepadFake.h"

namespace gametest {

class GameDriver {
 public:
  // Runs the game; `each` is called after frame 1, 2... and ends the run by returning false
  // (the end takes effect in the next frame) or when maxFrames have run. The exit code, and
  // everything the game printed when `output` is given (else it goes to the test's own).
  static int Run(const std::function<bool(int frame)>& each, int maxFrames, std::string* output);

  // Keys by virtual-key code, as the window would report them.
  static void KeyDown(int vk);
  static void KeyUp(int vk);
  // The pads the game reads while the run lasts (fake controllers in four slots).
  static FakeControllers& Pads();

  static int Room();
  // The id of the first instance of an object (or a child), -1 when none.
  static int FirstInstance(int object);
  // An instance by id (its built-in variables), null when gone.
  static CInstance* Instance(int id);
  // An instance variable of an instance (by id) or a global by name; false when unknown.
  static bool Variable(int instanceId, const char* name, RValue* out);
  static bool Global(const char* name, RValue* out);
  // A builtin or a script called by name with real arguments; the result as a real.
  static double Call(const char* name, const std::vector<double>& args);
  // The same with text arguments among the reals.
  using Arg = std::variant<double, std::string>;
  static double CallArgs(const char* name, const std::vector<Arg>& args);
  // The presented pixel at (x, y) of the 320 x 240 view, as 0xAABBGGRR.
  static uint32_t Pixel(int x, int y);
};

}  // namespace gametest
