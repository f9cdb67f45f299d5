// Whether an instance would meet others at a position: the place tests motion and path
// planning are built over. The command layer defines them (Run_Command.cpp), through the
// collision tree where it helps; self is moved there for the test and put back.
#pragma once

class KvObjectBase;

bool Command_PlaceMeeting(KvObjectBase* self, float x, float y, int target);
bool Command_PlaceEmpty(KvObjectBase* self, float x, float y, int target);   // true: nothing there
bool Command_PlaceFree(KvObjectBase* self, float x, float y);                // true: no solid there
