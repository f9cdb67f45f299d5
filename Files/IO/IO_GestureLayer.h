// The touch gesture layer: each mouse/touch device 0..9 is a finger (down while its button 1
// is held). Tracked touches keep a ring of samples; recognisers (unknown press, tap, double
// tap, drag, pinch, rotate) turn them into gesture events (kind 13) that go to the instances
// under the gesture and to every instance with the global form, with event_data holding the
// event's map. The frame's mouse phase drives it through the seam in IO_Gesture.h.
#pragma once
#include <cstdint>
#include <vector>

// Settings: times in microseconds, distances in inches, angles in degrees.
struct GestureSettings {
  int64_t dragTime = 160000;
  float dragDistance = 0.1f;
  float flickSpeed = 2.0f;
  int64_t doubleTapTime = 100000;
  float doubleTapDistance = 0.1f;
  float pinchDistance = 0.1f;
  float pinchAngleTowards = 45;
  float pinchAngleAway = 45;
  float pinchOppositionAngle = 45;
  int64_t rotateTime = 160000;
  float rotateAngle = 5;
  bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

enum GestureEventType {
  kGestureTap = 0, kGestureDoubleTap, kGestureDragStart, kGestureDragging, kGestureDragEnd, kGestureFlick,
  kGesturePinchStart, kGesturePinchIn, kGesturePinchOut, kGesturePinchEnd,
  kGestureRotateStart, kGestureRotating, kGestureRotateEnd,
};
// Instance form: the type; global form: 64 + type; -1 above 12.
int Gesture_EventSubKind(int type, bool global);

struct GestureTouchSample {
  int64_t time = 0;
  int32_t x = 0, y = 0;
  float ix = 0, iy = 0;   // inches
  float vx = 0, vy = 0;   // inches per second
};

struct GestureTouch {
  static constexpr int kRing = 64;
  int32_t device = -1;
  int32_t id = -1;
  GestureTouchSample start;
  GestureTouchSample ring[kRing];
  int write = 0, oldest = 0;   // empty when equal; at most 63 samples held
  bool ended = false;
  int64_t endTime = -1;

  void AddSample(int64_t now, int x, int y);
  const GestureTouchSample* LatestSample() const;
  // Ring positions: the latest sample's, and the one before p (-1 when p is the oldest).
  int LatestIndex() const { return write == oldest ? -1 : (write + kRing - 1) % kRing; }
  int Before(int p) const { return p == oldest ? -1 : (p + kRing - 1) % kRing; }
};

class CGesture {
 public:
  explicit CGesture(int kind);
  virtual ~CGesture() = default;
  virtual void Update(int64_t now) = 0;
  virtual bool InvolvesDevice(int device) const = 0;
  virtual bool InvolvesTouch(int touchId) const = 0;
  virtual int TouchCount() const = 0;

  int32_t id;
  int32_t kind;
  std::vector<int32_t> instances;
  int32_t state = -2;
  int64_t startTime = -1;
  int64_t lastUpdate = 0;
};

class CSingleFingerGesture : public CGesture {
 public:
  using CGesture::CGesture;
  bool InvolvesDevice(int d) const override { return device == d; }
  bool InvolvesTouch(int) const override { return false; }
  int TouchCount() const override { return 1; }
  void Track(int64_t now);
  // The 20-key map of an event at (x, y) coming from (px, py).
  int32_t BuildEventMap(int x, int y, int px, int py, int64_t now) const;
  bool FingerDown() const;
  // Starts it in state 0 at now for the device, at the given current and start positions.
  void Begin(int64_t now, int dev, int cx, int cy, int sx, int sy);

  int32_t device = -1, view = -1;
  int32_t x = 0, y = 0, px = 0, py = 0, sx = 0, sy = 0, dx = 0, dy = 0;
};

// Lists and services the recognisers share.
std::vector<GestureTouch*>& Gesture_Touches();
const std::vector<CGesture*>& Gesture_Recognisers();
GestureTouch* Gesture_FindTouch(int32_t id);
void Gesture_Append(CGesture* recogniser);
// Appends an event of the type with the map and the recogniser's instance list.
void Gesture_Post(int type, int32_t map, const std::vector<int32_t>& instances);
// Instances whose object has (13, sub) and that contain the window point mapped into the
// room; without append the list is emptied first, with it ids already present are skipped.
void Gesture_CollectInstances(int sub, int x, int y, std::vector<int32_t>& list, bool append);
float Gesture_InchDistance(float dx, float dy);
// Positions for event maps: room (through the view when one is fixed), GUI.
void Gesture_RoomPosition(int view, float x, float y, int* ox, int* oy);
void Gesture_GuiPosition(float x, float y, float* gx, float* gy);
// DPI of the display (96 when unknown), read once per step.
float Gesture_DpiX();
float Gesture_DpiY();

// One-finger recognisers (IO_GestureRecognisers) and the two-finger ones (IO_GestureTwoFinger).
CGesture* Gesture_NewUnknown(int64_t now, int device, int x, int y);
void Gesture_DetectPinch(int64_t now);
void Gesture_DetectRotate(int64_t now);

// Installs the layer behind the frame's gesture step and event_data.
void Gesture_Install();
// Destroys every recogniser, touch and pending event with its map.
void Gesture_Shutdown();
// Counts of the live lists (tests).
int Gesture_RecogniserCount();
int Gesture_PendingEventCount();
// The 22 gesture builtins, in their order.
void Gesture_RegisterBuiltins();
