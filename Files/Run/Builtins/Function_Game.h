// The "Game.." builtins: instances (create, change, destroy, count, find, activate and
// deactivate), collisions and distances, motion, point and shape tests, room and game control;
// and the functions compiled code calls without the builtin table.
#pragma once
#include <vector>

class CInstance;
class KvObjectBase;
struct RValue;

void Game_RegisterBuiltins();

// For compiled code.
void Instance_Destroy(KvObjectBase* self, KvObjectBase* other, int argc, RValue** args);
int Instance_Exists(KvObjectBase* self, KvObjectBase* other, int target);
void Instance_ActivateTarget(KvObjectBase* self, KvObjectBase* other, int target);
void Instance_DestroyTarget(KvObjectBase* self, KvObjectBase* other, int target, bool runEvent, bool immediate);
bool Instance_PositionMeeting(KvObjectBase* self, KvObjectBase* other, float x, float y, int target);

// The two instance caches (rebuilt when their change flags are set).
const std::vector<CInstance*>& Room_GetActiveInstances();
const std::vector<CInstance*>& Room_GetDeactivatedInstances(void (*visitor)(CInstance*) = nullptr);

// Shared by the builtin files of the area.
void Game_SetInstanceRef(RValue* result, const CInstance* inst);   // a ref, or -4 for none
int Game_ResolveTarget(KvObjectBase* self, KvObjectBase* other, int target);
void Game_RegisterCollisionBuiltins();
void Game_RegisterMotionBuiltins();
void Game_RegisterRoomBuiltins();
void Game_RegisterMotionPlanningBuiltins();
