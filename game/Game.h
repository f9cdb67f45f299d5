// The game's compiled code: the descriptor over the code table that game/data/codetable.txt
// lists (generated at build time) and the functions written so far. The runner links it.
#pragma once

struct CompiledGameDescriptor;

const CompiledGameDescriptor* Game_Descriptor();
