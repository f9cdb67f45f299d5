// The gesture layer seam and its stand-ins (no touch is ever found).
#include "Files/IO/IO_Gesture.h"

namespace {
GestureLayer Complete(GestureLayer g) {
  if (!g.clearEvents) g.clearEvents = [] {};
  if (!g.updateTouches) g.updateTouches = [](int64_t) {};
  if (!g.updateRecognisers) g.updateRecognisers = [](int64_t) {};
  if (!g.dispatchEvents) g.dispatchEvents = [] {};
  if (!g.deleteFinished) g.deleteFinished = [] {};
  if (!g.deviceClaimed) g.deviceClaimed = [](int) { return false; };
  if (!g.startUnknown) g.startUnknown = [](int, int64_t, int, int) {};
  if (!g.detectPinch) g.detectPinch = [](int64_t) {};
  if (!g.detectRotate) g.detectRotate = [](int64_t) {};
  if (!g.idle) g.idle = [] { return false; };
  return g;
}
GestureLayer s_layer = Complete(GestureLayer{});
}  // namespace

// Stores a completed copy, so later changes to the caller's struct have no effect.
void Gesture_SetLayer(const GestureLayer& layer) { s_layer = Complete(layer); }
const GestureLayer& Gesture_Layer() { return s_layer; }
