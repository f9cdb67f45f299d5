// Fuzzes the controller database reader and what reads the mappings it makes: evaluation of
// every standard control, the mask helpers and the text form.
#include <cstddef>
#include <cstdint>

#include "Files/IO/Gamepad_Mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Mapping_ParseDatabase(reinterpret_cast<const char*>(data), size);
  const float axes[3] = {-1.0f, 0.25f, 1.0f};
  const float buttons[3] = {0.0f, 1.0f, 0.5f};
  const int hats[2] = {1, 12};
  uint8_t used[16];
  for (const SControllerMapping* m = Mapping_DatabaseHead(); m; m = m->next) {
    for (int s = 0; s < kMappingSlots; ++s) getMappedPadValueForMappingInput(m, s, axes, 3, buttons, 3, hats, 2);
    Mapping_MarkAxes(m, used, 16);
    Mapping_MarkButtons(m, used, 16);
    Mapping_ToString(m);
  }
  Mapping_ClearDatabase();
  return 0;
}
