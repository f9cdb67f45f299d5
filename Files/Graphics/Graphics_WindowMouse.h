// Mouse-to-view mapping: the room draw pass records each view port it draws in one of 32
// slots; window positions map through a slot (or whichever view is under the point) into
// the room, and room positions back into window pixels, through the letterbox of the
// application surface when its aspect ratio is kept.
#pragma once
#include <cstdint>

struct GR_AppSurfaceSettings {
  bool enabled = true, autoDraw = true;
  float drawScaleX = 1.0f, drawScaleY = 1.0f;
};
GR_AppSurfaceSettings& GR_AppSurface();

// What the mapping needs of the running room (installed by the shell): its size, and whether
// its view n is visible and draws to the screen. Null: no room.
struct GR_RoomViews {
  bool (*roomSize)(int* width, int* height) = nullptr;
  bool (*viewOnScreen)(int view) = nullptr;
};
void GR_Window_SetRoomViews(const GR_RoomViews& views);

void GR_Window_InitViewPorts();
void GR_Window_RecordViewPort(int slot, float px, float py, float pw, float ph, float vx, float vy, float vw, float vh,
                              float angle, int32_t value, int32_t camera);
void GR_Window_ClearViewPort(int slot);
void GR_Window_MapMouseToView(int slot, int wx, int wy, int* ox, int* oy);
void GR_Window_MapViewToWindow(int slot, float rx, float ry, int* ox, int* oy);
void GR_Window_MapMouseToRoom(int wx, int wy, int* ox, int* oy);
int GR_Window_FindViewAt(int wx, int wy);
int GR_Window_ViewMouseGetX(int slot);
int GR_Window_ViewMouseGetY(int slot);
int GR_Window_ViewsMouseGetX(int device);
int GR_Window_ViewsMouseGetY(int device);
// Both of the above from one reading of the device and one mapping.
void GR_Window_ViewsMouseGet(int device, int* x, int* y);
void GR_GetApplicationPosition(int* left, int* top, int* right, int* bottom);
void GR_Window_LetterboxOffsets(int* lx, int* ly);
// Float to integer with saturation: NaN gives 0, values past the int range its ends.
int GR_SaturateToInt(double v);
