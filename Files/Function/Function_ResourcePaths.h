// The bodies of the asset area's path, timeline and object builtins (their rows stand in the
// asset area's table, in its order).
#pragma once

struct BuiltinBodies;
BuiltinBodies Resource_PathBodies();
BuiltinBodies Resource_TimelineBodies();
BuiltinBodies Resource_ObjectBodies();
// draw_path, registered among the graphics builtins.
BuiltinBodies Resource_DrawPathBodies();
