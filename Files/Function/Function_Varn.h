// The runner's own builtins at "Varn..": os, display, device and window queries, opening
// links, GUI size, virtual keys, application-surface switches, cloud and analytics calls,
// the video rows (Function_Video), the encoding builtins, and the platform-service
// stubs. Also the pause event that tells a game it lost the foreground.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Function/Function_Registry.h"

// Registers every name in its fixed order (the encoding and device-mouse rows through their
// own areas' registrars at their places), then the tile and app-bar stubs.
void Function_Varn_Init();
// The tile and app-bar names (Windows 8 and UWP stubs).
void LiveTile_RegisterBuiltins();
// The minus-one and zero stubs.
void Varn_RegisterStubs();
enum class VarnStubKind { MinusOne, Zero, Windows8, Uwp };
size_t Varn_StubRows(VarnStubKind kind, const BuiltinRow** rows);

// The window lost the foreground to another application (window procedure).
void OS_RegisterPauseEvent();
// Once per frame after the input step: os_is_paused is true for the one frame after a loss.
void OS_UpdatePauseEvent();
bool OS_IsPaused();
void OS_ResetPauseEvent();

// Opens a URL with the desktop's opener: 0 when it was started, 1 when not. Only http:,
// https: and mailto: (any case) are handed on, and never a text with control characters.
int OpenURL(const char* url);
// url_open's rules: a bare name is a file of the save area or the bundle opened as a file
// URL; other schemes are refused. 0 opened, 1 not (with the reason on the debug console).
int OS_OpenURLText(const char* text);

// The identifier games get as "udid": HMAC-SHA-1 keyed by the machine identifier over the
// game's identity bytes and id, in GUID form; "NOT SUPPORTED" without a machine identifier.
std::string OS_GetDeviceId();
std::string OS_DeviceIdFor(const std::string& machineId, const uint8_t identity[16], uint32_t gameId);

double GetDisplayDPIX();
double GetDisplayDPIY();
int GetDeviceMouseWindowX(int device);
int GetDeviceMouseWindowY(int device);
void DeviceToGUICoords(float x, float y, float* gx, float* gy);
