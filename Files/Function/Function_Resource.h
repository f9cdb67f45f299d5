// The asset area of the builtin library: its registration order and the script-call builtins;
// it keeps the asset-kind table (Archive_AssetKinds.h).
#pragma once
#include "Files/Archive/Archive_AssetKinds.h"

// Registers the area's builtins in their fixed order ("Resource.."): 211 in the newer
// archive mode, 145 without it.
void Function_Resource_Init();
int Function_Resource_Count(bool newerMode);

// The asset type codes and the lookups by name over every kind: Archive_AssetKinds.h.
