// The audio panel of the debug overlay (its 0x10 switch): every playing, paused or stopped
// source with its buffer, counts, gain, label and position, and its queue as boxes.
#pragma once

void Audio_DrawDebugOverlay();
// The stream lines (its 0x20 switch): the chosen sync group's tracks and queued chunks.
void Audio_DrawStreamDebug();
