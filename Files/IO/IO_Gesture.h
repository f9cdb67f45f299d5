// What the frame's gesture step needs of the touch and gesture layer. Until that layer
// installs itself the stand-ins find no touch: no events, no recognisers, no device claimed.
// A layer that cannot tell whether it is idle is taken as busy, so its steps always run.
#pragma once
#include <cstdint>

struct GestureLayer {
  void (*clearEvents)() = nullptr;                  // the previous frame's queued events
  void (*updateTouches)(int64_t now) = nullptr;
  // Updates every active recogniser at now and notes the finished ones.
  void (*updateRecognisers)(int64_t now) = nullptr;
  void (*dispatchEvents)() = nullptr;
  void (*deleteFinished)() = nullptr;               // the recognisers noted as finished
  bool (*deviceClaimed)(int device) = nullptr;      // an active recogniser tracks the device
  // A new recogniser of an unknown gesture for a touch starting at (x, y) window pixels.
  void (*startUnknown)(int device, int64_t now, int x, int y) = nullptr;
  void (*detectPinch)(int64_t now) = nullptr;
  void (*detectRotate)(int64_t now) = nullptr;
  // Nothing tracked, pending or finishing: with no finger down every step above does nothing.
  bool (*idle)() = nullptr;
};
// Null entries keep the stand-ins; a default-constructed layer restores them all.
void Gesture_SetLayer(const GestureLayer& layer);
const GestureLayer& Gesture_Layer();
