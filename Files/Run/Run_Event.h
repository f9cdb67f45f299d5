// Event records and their dispatch: PerformEvent with its nesting limit and its rule for
// pending room changes, dispatch to all instances, and the per-frame event phases.
#pragma once
#include <cstdint>

#include "Files/Object/Object_Event.h"

extern int g_EventDepth;
constexpr int kMaxEventDepth = 32;

void PerformEvent(CInstance* inst, CInstance* other, int objectIndex, int kind, int subKind);
// Instance_PerformEvent: Object_Event.h.
void PerformEventAll(int kind, int subKind);
// A made instance's Pre-Create event, its pre-create code, its Create event and its creation
// code, in turn (each event as Instance_PerformEvent runs it); then it counts as created.
void Instance_PerformCreationEvents(CInstance* inst);
void PerformEvent_Async(CInstance* inst, CInstance* other, int objectIndex, int kind, int subKind);
void PerformAsyncEvent(int subKind);
// Runs moment momentIndex of a timeline (event type 100000, number = the moment's time).
void PerformTimelineMoment(CInstance* inst, CInstance* other, int timelineIndex, int momentIndex);

// Frame phases.
void HandleStepEvents(int subKind);
void HandleAlarmEvents();
void HandleTimelines();
void TickTimeSources();
void HandleOtherEvents();
void HandleAsyncHttpEvents();
void HandleJoystickEvents();
void HandleKeyboardEvents();
void HandleMouseEvents();
// The mouse phase's gesture step (newer archives with gesture listeners only); the listener
// count is taken once per run, and forgotten for the next game.
void Gesture_Update();
void Gesture_ResetListeners();
void HandleCollisionEvents();
// The draw pass's share of events: Draw (kind 8) on visible instances of the running room.
void HandleDrawEvents();
