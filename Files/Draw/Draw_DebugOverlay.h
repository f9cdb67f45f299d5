// The debug overlay drawn over every finished frame: the frame's named timing markers, the
// frame rate with its frame-time bar, the information panel with its switch menu, the panels
// other areas add, and the small bitmap font and text routines those panels use. Its
// frames-drawn counter is the stamp clock of the camera and glyph caches, so it runs every
// frame, with or without anything shown.
#pragma once
#include <cstdint>

struct D3DTexture;

// Switches in the debug-display flags word (Runner_DebugFlags).
constexpr uint32_t kOverlayPanel = 0x1, kOverlayBar = 0x2, kOverlayMenu = 0x8, kOverlayAudio = 0x10,
                   kOverlayStream = 0x20, kOverlayTextureGroups = 0x80;
constexpr int kOverlayMaxMarkers = 1024;

// Only the bar reads a marker's times: while it is off a marker other than "Total" is kept
// untimed (start and end at the frame's start), which spares two clock reads a phase and a
// text draw. "Total" is always timed, as the frame rate comes from it.
struct DebugOverlayMarker {
  int64_t start = 0, end = 0;
  uint32_t colour = 0;
  const char* name = nullptr;
  bool timed = false;
};

struct DebugOverlayStats {
  int64_t frameStart = 0;
  float fps = 0;            // the last measured frame's real rate
  float shownFps = 0;       // the rate the bar line prints (the frame before)
  uint64_t framesDrawn = 0;
  int minFps = 0x7FFFFFFF, maxFps = 0, averageFps = 0;
  uint64_t textureBinds = 0, batches = 0;   // this frame's, as printed
  int markerCount = 0, openDepth = 0;
  bool frameStarted = false;
};
const DebugOverlayStats& DebugOverlay_Stats();
const DebugOverlayMarker* DebugOverlay_Markers();

void DebugOverlay_Init();
// Frees the font texture (graphics shutdown, tests).
void DebugOverlay_Free();
void DebugOverlay_ResetTiming();
void DebugOverlay_PushTiming(uint32_t colour, const char* name);
void DebugOverlay_PopTiming();
void DebugOverlay_Draw();
void DebugOverlay_Begin();
void DebugOverlay_End();

// Text in the overlay's font (call between Begin and End). DrawText returns the width drawn.
int DebugOverlay_DrawText(float x, float y, float xscale, float yscale, uint32_t colour, const char* text, int n);
int DebugOverlay_Print(float x, float y, uint32_t colour, const char* format, ...);
int DebugOverlay_PrintCentred(float y, float width, uint32_t colour, const char* format, ...);
int DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...);
int DebugOverlay_TextWidth(const char* text);
int DebugOverlay_LineHeight();
void DebugOverlay_DrawRect(float x, float y, float width, float height, uint32_t colour);

D3DTexture* DebugOverlay_FontTexture();
const uint8_t* DebugOverlay_Glyphs();

// Panels other areas draw when their switch is on (audio 0x10, stream lines 0x20, texture
// groups 0x80); a switch with no panel draws nothing.
using DebugOverlayPanelFn = void (*)();
void DebugOverlay_SetPanel(uint32_t switchBit, DebugOverlayPanelFn draw);
// The texture-group panel (each group's name and load status), the overlay's own for 0x80.
void TextureLoadManager_DrawDebugInfo();
