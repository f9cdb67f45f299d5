// The video builtins (open, close, draw, volume, loop, seek, pause, resume and the queries),
// registered by the "Varn.." registrar after its other rows.
#pragma once

void Video_RegisterBuiltins();
// Frees video_draw's surface and buffer (game end, tests).
void Video_ForgetDrawTargets();
