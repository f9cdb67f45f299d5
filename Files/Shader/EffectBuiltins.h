// The bodies of the layer-effect builtins (fx_* and layer_*_fx); their rows stand in the
// asset area's table.
#pragma once

struct BuiltinBodies;
BuiltinBodies Effect_Bodies();
