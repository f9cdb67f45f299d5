#include "game/Game.h"

#include "Files/Code/Code_Authoring.h"

// Names, by position, with the function of every written entry and null for the others.
#include "GameCodeTable.inc"

namespace {
// The game's global and instance variable slots.
constexpr int kGlobalCount = 441;
constexpr int kInstanceCount = 441;
NameRefEntry* g_VariableRefs[] = {nullptr};
NameRefEntry* g_FunctionRefs[] = {nullptr};

CompiledGameDescriptor g_Descriptor = {
    nullptr, 0, kGlobalCount, kInstanceCount, kGameCodeCount, g_VariableRefs, g_FunctionRefs, kGameCodeTable,
    &g_CallStackHead,
};
}  // namespace

const CompiledGameDescriptor* Game_Descriptor() { return &g_Descriptor; }
