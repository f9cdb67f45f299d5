// Host-private side of the host window: the SDL window behind it, for the message pump, and
// the read-back of what it shows, for the tests. Engine code uses Host_Window.h only.
// Depends on: Host_Window.h.
#pragma once
#include <cstdint>
#include <vector>

#include "Host/Window/Host_Window.h"

struct SDL_Window;

// The SDL window behind a host window; null for null.
SDL_Window* Host_Window_SDLWindow(HostWindow* w);
// Reads what the window shows, as R, G, B, A bytes of the client area.
bool Host_Window_ReadPixels(HostWindow* w, std::vector<uint8_t>* rgba, int* width, int* height);
