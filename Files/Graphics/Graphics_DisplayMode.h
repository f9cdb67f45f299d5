// Display modes: window-size, border and fullscreen requests wait for the display-change
// countdown; while it runs the window follows the pending size each frame, and at 1 the
// display is reset into windowed or fullscreen presentation.
#pragma once

void GR_ApplyWindowSize();
void GR_D3D_ApplyWindowSize();
bool GR_ResetDisplay();
void GR_Window_ApplyDisplayMode();
