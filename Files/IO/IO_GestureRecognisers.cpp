// One-finger recognisers: an unknown press becomes a tap or a drag; taps count or hand over
// to a double tap; drags post start, dragging, end and flick.
#include <cmath>

#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/IO/IO_GestureLayer.h"
#include "Files/IO/IO_Main.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {

// Turns one finger's press into taps, double taps and drags by passing it between small state
// machines. A press starts as Unknown, which gives way to Tap on release or to Drag once it is
// held too long or moves too fast; Tap can give way to DoubleTap or Drag in turn. A recogniser
// that is done sets its state to -1 and leaves its removal to the list's owner. Drag measures
// speed from lastUpdate, so that field must still hold the previous step's time while Update runs.
enum { kKindUnknown = 0, kKindTap = 1, kKindDoubleTap = 2, kKindDrag = 3 };

const GestureSettings& S() { return g_GestureSettings; }

class Drag : public CSingleFingerGesture {
 public:
  Drag() : CSingleFingerGesture(kKindDrag) {}
  void Update(int64_t now) override;
};

class Tap : public CSingleFingerGesture {
 public:
  explicit Tap(int kind = kKindTap) : CSingleFingerGesture(kind) {}
  void Update(int64_t now) override;
  int32_t tapCount = 0;

 protected:
  void PostTap(int count, int atX, int atY, int fromX, int fromY, int64_t now);

 private:
  void UpdateCounting(int64_t now);
  void UpdateSingle(int64_t now);
};

class DoubleTap : public Tap {
 public:
  DoubleTap() : Tap(kKindDoubleTap) {}
  void Update(int64_t now) override;
};

class Unknown : public CSingleFingerGesture {
 public:
  Unknown() : CSingleFingerGesture(kKindUnknown) {}
  void Update(int64_t now) override;
};

// Whether a held finger is still within the drag time and has not moved a drag distance
// in the last frame.
bool StillPressing(const CSingleFingerGesture& g, int64_t now) {
  // With the defaults at 96 DPI, a 9 pixel move in one frame is 0.094 inches and still a press,
  // while 10 pixels is 0.104 and ends it. Slow creeping stays under the distance limit, so it ends
  // only by time.
  return now - g.startTime <= S().dragTime &&
         Gesture_InchDistance(static_cast<float>(g.dx), static_cast<float>(g.dy)) <= S().dragDistance;
}

// The new recogniser joins the list being walked, so it gets its first Update in this same step.
// The list owns it from then on.
template <typename T>
T* Hand(int64_t now, int device, int cx, int cy, int sx, int sy) {
  T* g = new T();
  g->Begin(now, device, cx, cy, sx, sy);
  Gesture_Append(g);
  return g;
}

void Unknown::Update(int64_t now) {
  Track(now);
  if (FingerDown()) {
    if (StillPressing(*this, now)) return;
    // The drag begins at the press point rather than the current position, so its start event and
    // instance search refer to what was first touched.
    Hand<Drag>(now, device, sx, sy, sx, sy);
  } else {
    Hand<Tap>(now, device, x, y, sx, sy);
  }
  state = -1;
}

// Instances are collected afresh for each tap, as a later tap of a run may land on different ones.
void Tap::PostTap(int count, int atX, int atY, int fromX, int fromY, int64_t now) {
  int32_t map = BuildEventMap(atX, atY, fromX, fromY, now);
  DsMap_AddReal(map, "tapcount", count);
  Gesture_CollectInstances(Gesture_EventSubKind(kGestureTap, false), atX, atY, instances, false);
  Gesture_Post(kGestureTap, map, instances);
}

void Tap::Update(int64_t now) {
  Track(now);
  if (S().tapCount) UpdateCounting(now);
  else UpdateSingle(now);
}

// State 0 posts the first tap, state 1 waits for another press, state 2 holds that press until it
// is released or becomes a drag. Three quick taps post tapcount 1, 2 and 3, with startTime reset
// at each press and release so every wait is timed on its own.
void Tap::UpdateCounting(int64_t now) {
  switch (state) {
    case 0:
      tapCount = 1;
      PostTap(tapCount, x, y, px, py, now);
      startTime = now;
      state = 1;
      return;
    case 1:
      if (now - startTime > S().doubleTapTime) {
        state = -1;
        return;
      }
      if (!FingerDown()) return;
      if (Gesture_InchDistance(static_cast<float>(x - sx), static_cast<float>(y - sy)) < S().doubleTapDistance) {
        state = 2;
        startTime = now;
        // Only the second press of a run creates a DoubleTap; a third tap raises tapcount but
        // posts no further double tap.
        if (tapCount == 1) Hand<DoubleTap>(now, device, x, y, x, y);
      } else {
        state = -1;
      }
      return;
    case 2:
      if (FingerDown()) {
        if (StillPressing(*this, now)) return;
        Hand<Drag>(now, device, sx, sy, sx, sy);
        state = -1;
        return;
      }
      ++tapCount;
      PostTap(tapCount, x, y, px, py, now);
      startTime = now;
      state = 1;
      return;
    default: return;
  }
}

// Without counting, a single tap waits until no second press can come.
void Tap::UpdateSingle(int64_t now) {
  if (now - startTime > S().doubleTapTime) {
    PostTap(1, x, y, px, py, now);
  } else if (!FingerDown()) {
    return;
  } else if (Gesture_InchDistance(static_cast<float>(x - sx), static_cast<float>(y - sy)) < S().doubleTapDistance) {
    // The waiting tap ends without an event: DoubleTap now stands for both presses and posts the
    // single tap itself if the second press is held or moved.
    Hand<DoubleTap>(now, device, x, y, x, y);
  } else {
    PostTap(1, x, y, px, py, now);
  }
  state = -1;
}

void DoubleTap::Update(int64_t now) {
  Track(now);
  if (!FingerDown()) {
    const int32_t map = BuildEventMap(x, y, px, py, now);
    Gesture_CollectInstances(Gesture_EventSubKind(kGestureDoubleTap, false), x, y, instances, false);
    Gesture_Post(kGestureDoubleTap, map, instances);
    state = -1;
    return;
  }
  if (StillPressing(*this, now)) return;
  // When taps are counted, the Tap still alive in state 2 starts the drag and has already posted
  // the first tap, so doing either here would duplicate it.
  if (!S().tapCount) {
    Hand<Drag>(now, device, sx, sy, sx, sy);
    PostTap(1, sx, sy, px, py, now);   // the first tap, at the first press
  }
  state = -1;
}

void Drag::Update(int64_t now) {
  Track(now);
  if (state == 0) {
    const int32_t map = BuildEventMap(sx, sy, sx, sy, now);
    Gesture_CollectInstances(Gesture_EventSubKind(kGestureDragStart, false), sx, sy, instances, false);
    // The list is the union of instances having any of the four drag events at the press point. It
    // is kept for the whole drag, so later events reach them even after the finger has left them.
    for (int type : {kGestureDragging, kGestureDragEnd, kGestureFlick})
      Gesture_CollectInstances(Gesture_EventSubKind(type, false), sx, sy, instances, true);
    Gesture_Post(kGestureDragStart, map, instances);
    state = 1;
    return;
  }
  if (state != 1) return;
  if (FingerDown()) {
    if (x != px || y != py) Gesture_Post(kGestureDragging, BuildEventMap(x, y, px, py, now), instances);
    return;
  }
  // Track leaves x and px alone on release, so this is the speed of the last held frame. For
  // example, 10 pixels in 15625 microseconds is 640 pixels per second, or 6.67 inches per second
  // at 96 DPI, above the default flick speed of 2.
  const double dt = static_cast<double>(now - lastUpdate) / 1000000.0;
  const double vx = dt != 0 ? std::trunc((x - px) / dt) : 0, vy = dt != 0 ? std::trunc((y - py) / dt) : 0;
  const bool flick = Gesture_InchDistance(static_cast<float>(vx), static_cast<float>(vy)) > S().flickSpeed;
  const int32_t map = BuildEventMap(x, y, px, py, now);
  DsMap_AddReal(map, "isflick", flick ? 1 : 0);
  Gesture_Post(kGestureDragEnd, map, instances);
  if (flick) {
    // Appending adds the instances under the release point to those from the drag's start, so both
    // groups can get the flick.
    Gesture_CollectInstances(Gesture_EventSubKind(kGestureFlick, false), x, y, instances, true);
    Gesture_Post(kGestureFlick, BuildEventMap(x, y, px, py, now), instances);
  }
  state = -1;
}

}  // namespace

bool CSingleFingerGesture::FingerDown() const { return IO_MouseButtonDown(1, device); }

void CSingleFingerGesture::Begin(int64_t now, int dev, int cx, int cy, int startX, int startY) {
  device = dev;
  state = 0;
  startTime = lastUpdate = now;
  // A new recogniser has not moved: its previous position is its current one.
  x = px = cx;
  y = py = cy;
  sx = startX;
  sy = startY;
}

// After release nothing changes, which keeps the last held position and movement available for the
// tap, double tap and drag end events. The view is looked up until one is found and then stays
// fixed, even if the finger crosses into another.
void CSingleFingerGesture::Track(int64_t) {
  if (!FingerDown()) return;
  px = x;
  py = y;
  x = IO_MouseX(device);
  y = IO_MouseY(device);
  dx = x - px;
  dy = y - py;
  if (view == -1) view = GR_Window_FindViewAt(x, y);
}

int32_t CSingleFingerGesture::BuildEventMap(int ex, int ey, int fx, int fy, int64_t) const {
  int posX, posY, prevX, prevY, vsX, vsY;
  Gesture_RoomPosition(view, static_cast<float>(ex), static_cast<float>(ey), &posX, &posY);
  Gesture_RoomPosition(view, static_cast<float>(fx), static_cast<float>(fy), &prevX, &prevY);
  Gesture_RoomPosition(view, static_cast<float>(sx), static_cast<float>(sy), &vsX, &vsY);
  float gX, gY, gpX, gpY, gsX, gsY;
  Gesture_GuiPosition(static_cast<float>(ex), static_cast<float>(ey), &gX, &gY);
  Gesture_GuiPosition(static_cast<float>(fx), static_cast<float>(fy), &gpX, &gpY);
  Gesture_GuiPosition(static_cast<float>(sx), static_cast<float>(sy), &gsX, &gsY);
  const DsMapPair pairs[] = {
      {"gesture", double(id), nullptr},         {"touch", double(device), nullptr},
      {"posX", double(posX), nullptr},          {"posY", double(posY), nullptr},
      {"rawposX", double(ex), nullptr},         {"rawposY", double(ey), nullptr},
      {"guiposX", gX, nullptr},                 {"guiposY", gY, nullptr},
      {"diffX", double(posX - prevX), nullptr}, {"diffY", double(posY - prevY), nullptr},
      {"rawdiffX", double(ex - fx), nullptr},   {"rawdiffY", double(ey - fy), nullptr},
      {"guidiffX", gX - gpX, nullptr},          {"guidiffY", gY - gpY, nullptr},
      {"rawstartposX", double(sx), nullptr},    {"rawstartposY", double(sy), nullptr},
      {"guistartposX", gsX, nullptr},           {"guistartposY", gsY, nullptr},
      {"viewstartposX", double(vsX), nullptr},  {"viewstartposY", double(vsY), nullptr},
  };
  // The count must match the rows above when a key is added or removed.
  return DsMap_CreateFromPairs(20, pairs);
}

// Only creates the recogniser; the caller must put it in the list, which then owns it.
CGesture* Gesture_NewUnknown(int64_t now, int device, int x, int y) {
  auto* g = new Unknown();
  g->Begin(now, device, x, y, x, y);
  return g;
}
