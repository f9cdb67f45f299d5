// Audio groups: the AGRP chunk, "audiogroup%d.dat" files read from the bundle, the loader
// thread that prepares a group's sounds, the states (0 unloaded, 1 loading, 2 loaded,
// 3 unloading), group gains and the load event (asynchronous event 72).
//
// The loader works on copies of what its sounds' records hold and writes its results into a
// staging list; the tick joins the thread and then commits them, so the main thread never
// shares a record with it. Only the progress is shared, under the loader's "TermMutex".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sound/Audio_Sound.h"

enum AudioGroupState : int32_t { kGroupUnloaded = 0, kGroupLoading = 1, kGroupLoaded = 2, kGroupUnloading = 3 };

bool AudioGroup_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
int32_t AudioGroup_Count();
void AudioGroup_AssignSounds();
bool AudioGroup_IsLoaded(int32_t index);
// An audio group file's header: "AUDO" at 8, a body size that is not 0 and stays in the
// file, and an offset table inside the body.
bool AudioGroup_CheckFile(const uint8_t* file, uint64_t size, uint32_t* bodySize);
bool AudioGroup_StartLoad(int32_t index);
bool AudioGroup_Unload(int32_t index);
int32_t AudioGroup_GetProgress(int32_t index);
int32_t AudioGroup_GetState(int32_t index);
std::string AudioGroup_GetName(int32_t index);
double Audio_GroupGetGain(int32_t index);
void Audio_GroupSetGain(int32_t index, float gain, int32_t milliseconds);
std::vector<int32_t> Audio_GroupGetAssets(int32_t index);
void AudioGroup_Tick();
// Waits for running loaders and frees every record.
void AudioGroup_FreeAll();
// Gain of a group for a voice's gain (1 when out of range).
float AudioGroup_GainOf(int32_t index);
