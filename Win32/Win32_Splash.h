// The start-up splash: "splash.png" from the game's own files, fitted into the window.
#pragma once

// Whether the game ships a "splash.png".
bool Splash_Exists();
// frame >= 0: the image (read and made into a texture on the first call) into the vertex batch,
// fitted into the window with bars keeping its aspect; every call after the first waits 500 ms
// first. frame < 0: frees the image and its texture.
void ShowSplash(int frame);
