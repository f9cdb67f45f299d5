// The extension_* and external_* builtins' bodies, put in place of the miscellaneous area's
// rows (which keep their positions).
#pragma once

void Extension_InstallBuiltins();
