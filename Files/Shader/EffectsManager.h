// Layer effects: the catalogue of effect definitions (read from FEDS, from a "<name>_info"
// global, or made by naming rules on first use), and the manager that attaches effects to
// room layers, steps them once a frame, tells them when a room starts and ends, and lends
// the effect passes temporary surfaces it frees lazily. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRoom;
class KvObjectBase;
struct CLayer;
struct LayerEffectState;
class EffectInstance;

enum : int32_t { EFFECT_TYPE_NONE = 0, EFFECT_TYPE_FILTER = 1, EFFECT_TYPE_SCRIPT = 2 };
enum : int32_t { EFFECT_PARAM_FLOAT = 1, EFFECT_PARAM_INT = 2, EFFECT_PARAM_BOOL = 3, EFFECT_PARAM_SAMPLER = 4 };

// Defaults, minimum or maximum of one parameter: `count` values of its type (floats in
// `floats`, ints and bools in `ints`, sprite names in `texts`), zero where none was given.
struct EffectValues {
  std::vector<float> floats;
  std::vector<int32_t> ints;
  std::vector<std::string> texts;
};

struct EffectParameterDef {
  std::string name, displayName;
  int32_t type = 0;   // EFFECT_PARAM_*, 0 for an unknown type text
  int32_t elements = 0, arraySize = 0;
  std::unique_ptr<EffectValues> defaults, min, max;
  bool repeat = false, filter = false;
  int32_t Count() const { return (arraySize > 1 ? arraySize : 1) * elements; }
};

struct EffectDefinition {
  std::string name, displayName;
  std::string shaderName;   // the constructor script's name for script effects
  int32_t type = EFFECT_TYPE_NONE;
  std::vector<EffectParameterDef> parameters;
};

// Fills a cleared definition from its JSON text. Text that does not parse raises "JSON parse
// error" and leaves the definition empty (false).
bool EffectDef_Parse(EffectDefinition* definition, const char* json);

// The FEDS chunk loader: every entry's text is parsed and entered under its name.
bool EffectDefs_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);

namespace EffectsManager {
// Enters or replaces (a replaced definition stays readable by effects made from it).
EffectDefinition* AddDefinition(const char* name, std::unique_ptr<EffectDefinition> definition);
// Never null for a name: the stored one, one parsed from the "<name>_info" global, or a new
// one by the naming rule ("effect_..." / "_effect_..." script effects, otherwise filters).
EffectDefinition* FindDefinition(const char* name);
// Once a game: the scratch instance, then every room definition's effect layers.
void Init();
bool Initialised();
void AttachLayerEffect(CRoom* room, CLayer* layer);
// A layer's effect for a saved game: the name its definition is registered under and the
// values of its parameters; false when the layer has no effect object that can be made again.
bool DescribeLayerEffect(const CLayer* layer, LayerEffectState* out);
// A layer of a room built from a saved game gets the effect described again (none when its
// definition no longer makes one).
void RestoreLayerEffect(CRoom* room, CLayer* layer, const LayerEffectState& state);
// Latches each effect layer's enabled flag, steps visible enabled effects, sweeps the
// temporary surfaces and counts the frame. Null: the running room.
void Step(CRoom* room);
// Calls the named method of every effect layer's host that has it (null room: the running one).
void BroadcastRoomEvent(const char* method, CRoom* room, bool onlyVisible);
// Takes the effects off every room's layers and frees the temporary surfaces; the next game
// start sets the effects up again.
void GameEnd();
int AcquireTempSurface(int width, int height);
void ReleaseTempSurface(int surface);
// A new effect from the named definition, null when it cannot be made.
EffectInstance* CreateEffect(const char* name);
// The scratch instance constructors run with (null before Init).
KvObjectBase* ScratchInstance();
int32_t FrameCounter();
int32_t NextSerial();
int TempSurfaceCount();
// Forgets definitions, surfaces and the set-up (tests and a new game data load).
void Reset();
}  // namespace EffectsManager
