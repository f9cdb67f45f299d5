// The sprite residency builtins (sprite_prefetch, sprite_flush and their _multi forms).
#pragma once

// Puts their bodies in the asset area's rows.
void Sprite_RegisterResidencyBuiltins();
