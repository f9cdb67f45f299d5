// Instance motion: friction and gravity, motion_add, the path step and path start, and the
// path seam the path area installs.
#include <algorithm>
#include <cmath>

#include "Files/Object/Instance.h"

namespace {
// Moves an instance, either freely or along a path. Its velocity is held twice, as speed with
// direction and as hspeed with vspeed, so code that edits one form at once calls ComputeHVSpeed or
// ComputeSpeedDirection for the other. StartPath fills the path state that UpdatePath then
// advances, and both read path data through the functions installed in s_paths.
constexpr float kPi = 3.1415927f;
PathSource s_paths;

float PathLength(int index) { return index >= 0 && s_paths.length ? s_paths.length(index) : -1.0f; }

void PathPoint(int index, float p, float* x, float* y, float* factor) {
  // A factor of 100 is full speed and stands if the source sets none. The position function is
  // called unchecked, so Instance_PathExists must have passed first.
  float f = 100;
  s_paths.position(index, p, x, y, &f);
  if (factor) *factor = f;
}
}  // namespace

void Instance_SetPathSource(const PathSource& source) { s_paths = source; }
bool Instance_PathExists(int pathIndex) { return PathLength(pathIndex) >= 0 && s_paths.position; }

void CInstance::ApplyFrictionGravity() {
  if (friction != 0 || std::isnan(friction)) {
    const float s = speed;
    // Friction pulls speed towards 0 from either side. A step that would cross 0 stops there:
    // speed 0.3 with friction 0.5 gives n = -0.2, so speed becomes 0.
    const float n = s > 0 ? s - friction : s + friction;
    if ((s > 0 && n < 0) || (s < 0 && n > 0)) {
      speed = 0;
      ComputeHVSpeed();
    } else if (s != 0 && n != s) {
      speed = n;
      ComputeHVSpeed();
    }
  }
  if (gravity != 0) {
    const float th = gravityDirection * kPi / 180.0f;
    hspeed += std::cos(th) * gravity;
    // y grows downwards, so the sine is subtracted: direction 270 adds the whole of gravity to
    // vspeed.
    vspeed -= std::sin(th) * gravity;
    ComputeSpeedDirection();
  }
}

void CInstance::AddMotion(float d, float s) {
  const float th = d * kPi / 180.0f;
  hspeed += std::cos(th) * s;
  vspeed -= std::sin(th) * s;
  ComputeSpeedDirection();
}

bool CInstance::UpdatePath() {
  InstancePathState* ps = pathState.get();
  if (!ps || !Instance_PathExists(ps->pathIndex)) return false;
  // Copied because an end action may set pathIndex to -1 while the final point must still be
  // looked up below.
  const int path = ps->pathIndex;
  const float length = PathLength(path);
  if (!(length > 0)) return false;
  const float th = ps->orientation * kPi / 180.0f;
  float px, py, f;
  PathPoint(path, ps->position, &px, &py, &f);
  // Factor 100, scale 1, speed 4 and length 200 advance the position by 0.02. The clamp makes an
  // overshoot land on exactly 0 or 1, where the end actions pick it up.
  ps->position = std::clamp(ps->position + f / (ps->scale * 100.0f) * ps->speed / length, 0.0f, 1.0f);
  float p = ps->position;
  bool ended = false;
  if (!(p > 0 && p < 1)) {
    ended = ps->speed != 0;
    const bool atStart = p < 0 || (p == 0 && ps->speed < 0);
    const bool atEnd = p > 1 || (p == 1 && ps->speed > 0);
    switch (ps->endAction) {
      case 0:
        if (atStart) {
          ps->position = 0;
          ps->pathIndex = -1;
        } else if (atEnd) {
          ps->position = 1;
          ps->pathIndex = -1;
        }
        break;
      case 1:
        if (atStart) ps->position = p + 1;
        else if (atEnd) ps->position = p - 1;
        break;
      case 2: {
        float x0, y0, x1, y1;
        PathPoint(path, 0, &x0, &y0, nullptr);
        PathPoint(path, 1, &x1, &y1, nullptr);
        const float dx0 = x1 - x0, dy0 = y1 - y0;
        // Shifts the origin by the rotated, scaled offset from start to end, so the next lap
        // begins where this one ended: a path from (0,0) to (100,0), unrotated at scale 1, adds
        // 100 to originX.
        const float dx = (std::sin(th) * dy0 + std::cos(th) * dx0) * ps->scale;
        const float dy = (std::cos(th) * dy0 - std::sin(th) * dx0) * ps->scale;
        if (atStart) {
          ps->originX -= dx;
          ps->originY -= dy;
          ps->position = p + 1;
        } else if (atEnd) {
          ps->originX += dx;
          ps->originY += dy;
          ps->position = p - 1;
        }
        break;
      }
      case 3:
        if (atStart) {
          ps->position = -p;
          ps->speed = std::fabs(ps->speed);
        } else if (atEnd) {
          ps->speed = -std::fabs(ps->speed);
          ps->position = 2 - p;
        }
        break;
      default:
        ps->position = 1;
        ps->pathIndex = -1;
        break;
    }
  }
  float x0, y0;
  PathPoint(path, 0, &x0, &y0, nullptr);
  PathPoint(path, ps->position, &px, &py, nullptr);
  px -= x0;
  py -= y0;
  const float nx = (py * std::sin(th) + px * std::cos(th)) * ps->scale + ps->originX;
  const float ny = (py * std::cos(th) - px * std::sin(th)) * ps->scale + ps->originY;
  // The move is written as a velocity first so that direction follows the path; speed is then
  // cleared, since SetPosition makes the move.
  if (hspeed != nx - x) {
    hspeed = nx - x;
    ComputeSpeedDirection();
  }
  if (vspeed != ny - y) {
    vspeed = ny - y;
    ComputeSpeedDirection();
  }
  if (speed != 0) {
    speed = 0;
    ComputeHVSpeed();
  }
  SetPosition(nx, ny);
  return ended;
}

void CInstance::StartPath(int path, float pathSpeed, float scale, float orientation, bool relative, int endAction) {
  InstancePathState* ps = PathState();
  ps->pathIndex = path;
  if (path < 0) return;
  if (!Instance_PathExists(path) || !(PathLength(path) > 0)) {
    ps->pathIndex = -1;
    return;
  }
  ps->speed = pathSpeed;
  ps->position = pathSpeed >= 0 ? 0.0f : 1.0f;
  ps->previousPosition = ps->position;
  ps->scale = scale;
  if (scale < 0) {
    ps->pathIndex = -1;
    return;
  }
  ps->orientation = orientation;
  ps->endAction = endAction;
  if (relative) {
    ps->originX = x;
    ps->originY = y;
  } else {
    float qx, qy, ox, oy;
    // The instance jumps to the end it sets out from, but the origin is point 0 either way,
    // because UpdatePath measures offsets from there.
    PathPoint(path, pathSpeed < 0 ? 1.0f : 0.0f, &qx, &qy, nullptr);
    SetPosition(qx, qy);
    PathPoint(path, 0, &ox, &oy, nullptr);
    ps->originX = ox;
    ps->originY = oy;
  }
}
