// Steps toward a goal around obstacles: straight (linear) or turning away from what is in
// the way (potential field), one step at a time or planned as a whole path.
#pragma once
#include <vector>

#include "Files/Motion/Motion_Grid.h"

class CInstance;

// What a step avoids: target -3 (all) with checkAll tests every instance, without it solid
// ones only; any other target (object or instance) is tested alone.
struct MotionTarget {
  int target = -3;
  bool checkAll = false;
};

struct MotionPotentialSettings {
  float maxRotation = 30, rotationStep = 10, lookAhead = 3;
  bool rotateOnSpot = true;
};
// Each float is raised to at least 1.
void Motion_PotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool rotateOnSpot);
const MotionPotentialSettings& Motion_GetPotentialSettings();
void Motion_ResetPotentialSettings();

// Degrees counter-clockwise with y pointing down.
float Motion_PointDirection(float x1, float y1, float x2, float y2);

// True when the goal lay within this step (the instance moves only where it is free).
bool Motion_LinearStep(CInstance* self, float gx, float gy, float step, MotionTarget target);
bool Motion_PotentialStep(CInstance* self, float gx, float gy, float step, MotionTarget target);
// The points of the steps from the instance's position; the instance is put back with its
// direction. True when the goal was reached. False with nothing planned for a step <= 0
// (or a length factor < 1).
bool Motion_LinearPath(CInstance* self, float gx, float gy, float step, MotionTarget target,
                       std::vector<MotionPathPoint>* out);
bool Motion_PotentialPath(CInstance* self, float gx, float gy, float step, float factor, MotionTarget target,
                          std::vector<MotionPathPoint>* out);
