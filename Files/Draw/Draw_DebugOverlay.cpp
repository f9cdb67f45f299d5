// The debug overlay: timing markers, frame rate and bar, information panel and menu, its font.
#include "Files/Draw/Draw_DebugOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Camera/Camera_Class.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_DebugFont.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Option.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Load.h"
#include "Files/Draw/Draw_Frame.h"

namespace {
// DrawBar's ticks stand a quarter of this apart, 16,666.666 microseconds, which is one frame at 60
// per second.
constexpr float kBudget = 66666.664f;   // microseconds across the bar's full width
constexpr int kVersionMajor = 2023, kVersionMinor = 4, kVersionBuild = 0;
constexpr const char* kRevision = "r113";

// Textured vertex, texture coordinates first. Its 24 bytes must match the stride DrawText gives
// the vertex builder.
struct V24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// Untextured vertex, position first. Its 16 bytes must match the stride passed by DrawBar and
// DebugOverlay_DrawRect.
struct V16 {
  float x, y, z;
  uint32_t colour;
};

// A tap sequence: cells of a 10 x 10 grid over the base window, each with a tolerance.
struct TapStep {
  int x, y, tolerance;
};
// HandleSwitches passes the lengths of these two tables as plain 7 and 8, so a step added here
// must be counted there too.
constexpr TapStep kPanelTaps[7] = {{0, 0, 1}, {9, 0, 1}, {9, 9, 1}, {0, 9, 1}, {0, 0, 1}, {9, 9, 1}, {5, 5, 1}};
constexpr TapStep kMenuTaps[8] = {{0, 0, 1}, {0, 9, 1}, {9, 9, 1}, {9, 0, 1}, {0, 0, 1}, {9, 9, 1}, {0, 9, 1}, {9, 0, 1}};

struct Overlay {
  DebugOverlayMarker markers[kOverlayMaxMarkers];
  // A stack of pointers into markers. Each push takes a new marker, so the depth cannot pass the
  // array's size.
  DebugOverlayMarker* open[kOverlayMaxMarkers] = {};
  DebugOverlayStats stats;
  D3DTexture* font = nullptr;
  int lineHeight = 15;
  int panelStep = 0, menuStep = 0;
  uint64_t bindsAtStart = 0;
  DebugOverlayPanelFn audio = nullptr, stream = nullptr, textureGroups = nullptr;
  // What Begin saved for End.
  int32_t savedStates[4] = {};
  Matrix44 savedView, savedProjection, savedWorld;
  GR_Viewport savedViewport;
};
Overlay s_o;
// Begin and End pair these ids with savedStates by index, so both arrays must keep the same
// length.
constexpr int kSavedStateIds[4] = {RS_ZTestEnable, RS_CullMode, RS_Lighting, RS_FogEnable};

int64_t Now() { return Run_Now(); }

// Falls back to 640 x 480 while there is no back buffer.
void WindowSize(int* w, int* h) {
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  *w = back ? back->width : 640;
  *h = back ? back->height : 480;
}
// The base window size replaces the back buffer's only when both its sides are positive.
void BaseSize(int* w, int* h) {
  WindowSize(w, h);
  if (GR_Window_GetBaseWidth() > 0 && GR_Window_GetBaseHeight() > 0) {
    *w = GR_Window_GetBaseWidth();
    *h = GR_Window_GetBaseHeight();
  }
}

uint32_t Flags() { return Runner_DebugFlags(); }
void SetFlag(uint32_t bit, bool on) { Runner_SetDebugFlags(on ? Flags() | bit : Flags() & ~bit); }

// A glyph is four bytes: x and y in the font texture, then width and height. Characters outside
// the font's range give null, which callers must test.
const uint8_t* GlyphOf(unsigned char c) {
  return c >= kDebugFontFirst && c < kDebugFontFirst + kDebugFontGlyphs ? DebugOverlay_Glyphs() + 4 * (c - kDebugFontFirst)
                                                                        : nullptr;
}

// The mouse in the overlay's space: window pixels scaled to the room (or view 0's port).
void OverlayMouse(int* x, int* y) {
  int W, H;
  WindowSize(&W, &H);
  float sw = static_cast<float>(W), sh = static_cast<float>(H);
  // A visible view 0 takes precedence over the room's own size. With a 1,280-pixel window and a
  // 640-pixel port, a mouse x of 400 becomes 200.
  if (const CRoom* room = g_RunRoom) {
    sw = static_cast<float>(room->width);
    sh = static_cast<float>(room->height);
    if (room->viewsEnabled && room->views[0].visible) {
      sw = static_cast<float>(room->views[0].portWidth);
      sh = static_cast<float>(room->views[0].portHeight);
    }
  }
  *x = static_cast<int>(IO_MouseX(0) * sw / std::max(1, W));
  *y = static_cast<int>(IO_MouseY(0) * sh / std::max(1, H));
}

// One step of a tap sequence; true when the release completed it (it then starts over).
bool TapStepMatches(const TapStep* steps, int count, int* at, int x, int y) {
  // The progress in *at lasts between calls. At a base width of 640, x 600 falls in cell 9, and a
  // step at cell 9 with tolerance 1 also takes cell 8, from x 512 on. A miss sets the sequence
  // back to its start, and the missed tap is not tried as a new first step.
  int bw, bh;
  BaseSize(&bw, &bh);
  const int cx = x * 10 / std::max(1, bw), cy = y * 10 / std::max(1, bh);
  const TapStep& s = steps[*at];
  if (std::abs(cx - s.x) <= s.tolerance && std::abs(cy - s.y) <= s.tolerance) {
    if (++*at == count) {
      *at = 0;
      return true;
    }
    return false;
  }
  *at = 0;
  return false;
}

void HandleSwitches() {
  // Acts on the button's release, so one click advances a sequence by one step at most.
  if (!IO_MouseButtonReleased(1, 0)) return;
  int x, y, bw, bh;
  OverlayMouse(&x, &y);
  BaseSize(&bw, &bh);
  // While the panel is closed its own sequence is the sole thing tried, and the tap that opens it
  // goes no further.
  if (!(Flags() & kOverlayPanel)) {
    if (TapStepMatches(kPanelTaps, 7, &s_o.panelStep, x, y)) SetFlag(kOverlayPanel, true);
    return;
  }
  // The hit box of the "CLOSE" text that DrawPanel prints at W - 80, 80; the two must move
  // together. Closing also shuts the menu but leaves the bar and audio switches as they are.
  if (x > bw - 80 && x < bw - 16 && y >= 81 && y <= 95) {
    SetFlag(kOverlayPanel, false);
    SetFlag(kOverlayMenu, false);
  }
  if (!(Flags() & kOverlayMenu)) {
    if (TapStepMatches(kMenuTaps, 8, &s_o.menuStep, x, y)) SetFlag(kOverlayMenu, true);
  } else if (x >= 11 && x <= 73) {
    // These rows cover the menu lines DrawPanel prints at y 10 and 30, so a moved line needs its
    // range moved too.
    if (y >= 11 && y <= 25) SetFlag(kOverlayBar, !(Flags() & kOverlayBar));
    else if (y >= 31 && y <= 45) SetFlag(kOverlayAudio, !(Flags() & kOverlayAudio));
  }
}

void DrawBar(int W) {
  const DebugOverlayStats& st = s_o.stats;
  for (int i = 0; i < st.markerCount; ++i) {
    const DebugOverlayMarker& m = s_o.markers[i];
    // Time since the frame's start becomes pixels: at W 1,280 a marker ending 16,666.666
    // microseconds in reaches x 320. An untimed marker starts and ends at the frame's start and so
    // has no width.
    const float x0 = (m.start - st.frameStart) / kBudget * W, x1 = (m.end - st.frameStart) / kBudget * W;
    auto* v = static_cast<V16*>(VertexBuilder_AllocVerts(PR_TriangleList, nullptr, 16, 6));
    const V16 a{x0, 10, 0.5f, m.colour}, b{x1, 10, 0.5f, m.colour}, c{x1, 20, 0.5f, m.colour}, d{x0, 20, 0.5f, m.colour};
    v[0] = a, v[1] = b, v[2] = c, v[3] = a, v[4] = c, v[5] = d;
  }
  const int w = W / 4;
  // Ten vertices make five ticks, at both ends and the three quarters between.
  auto* v = static_cast<V16*>(VertexBuilder_AllocVerts(PR_LineList, nullptr, 16, 10));
  // Through the pixel centres, so each tick lights its own column.
  for (int i = 0; i < 5; ++i) {
    const float x = static_cast<float>(i * w) + 0.5f;
    v[2 * i] = V16{x, 8, 0.4f, 0xFFFFFFFFu};
    v[2 * i + 1] = V16{x, 20, 0.4f, 0xFFFFFFFFu};
  }
}

void DrawPanel(int W) {
  DebugOverlay_DrawRect(0, 0, static_cast<float>(W), 100, 0xC0000000u);
  DebugOverlay_PrintCentred(40, static_cast<float>(W), 0xFFFFFFFFu, "Varn Games Runner v%d.%d(%d)[%s]%c", kVersionMajor,
                            kVersionMinor, kVersionBuild, kRevision, g_ObjectSpriteMark ? '*' : ' ');
  if (g_Archive.header.present)
    DebugOverlay_PrintCentred(54, static_cast<float>(W), 0xFFFFFFFFu, "Game : %s v%d.%d", g_Archive.header.gameName.c_str(),
                              g_RunnerOptions.versionMajor, g_RunnerOptions.versionMinor);
  DebugOverlay_Print(static_cast<float>(W - 80), 80, 0xFFFFFFFFu, "CLOSE");
  if (Flags() & kOverlayMenu) {
    DebugOverlay_Print(10, 10, 0xFFFFFFFFu, (Flags() & kOverlayBar) ? "FPS : ON" : "FPS : OFF");
    DebugOverlay_Print(10, 30, 0xFFFFFFFFu, (Flags() & kOverlayAudio) ? "AUDIO : ON" : "AUDIO : OFF");
  }
}

struct Formatted {
  char text[2048];
  int n = 0;
};
// The caller's va_list is used up here.
void Format(Formatted* out, const char* format, va_list args) {
  // vsnprintf returns the length the full text would need, or a negative value on error. The clamp
  // turns 3,000 into 2,047, the characters that fit before the '\0', and an error into 0.
  out->n = std::clamp(std::vsnprintf(out->text, sizeof out->text, format, args), 0,
                      static_cast<int>(sizeof out->text) - 1);
}
// A macro because va_start has to run in the variadic function itself, with its last named
// parameter. It declares both the result and args, so it fits once in a scope.
#define KV_OVERLAY_FORMAT(out, format) \
  Formatted out;                        \
  va_list args;                         \
  va_start(args, format);               \
  Format(&out, format, args);           \
  va_end(args)
}  // namespace

const DebugOverlayStats& DebugOverlay_Stats() { return s_o.stats; }
// Only the first markerCount entries belong to the current frame; those after it may be left from
// earlier ones.
const DebugOverlayMarker* DebugOverlay_Markers() { return s_o.markers; }
const uint8_t* DebugOverlay_Glyphs() { return GR_DebugFont_Glyphs(); }
D3DTexture* DebugOverlay_FontTexture() { return s_o.font; }

// Other switch bits are ignored. A null function turns a panel off, since DebugOverlay_Draw tests
// the pointer before the call.
void DebugOverlay_SetPanel(uint32_t switchBit, DebugOverlayPanelFn draw) {
  if (switchBit == kOverlayAudio) s_o.audio = draw;
  else if (switchBit == kOverlayStream) s_o.stream = draw;
  else if (switchBit == kOverlayTextureGroups) s_o.textureGroups = draw;
}

void DebugOverlay_Init() {
  // Fills in the default only where none is set, so a panel installed before Init is kept.
  if (!s_o.textureGroups) s_o.textureGroups = TextureLoadManager_DrawDebugInfo;
  s_o.stats.openDepth = 0;
  s_o.stats.frameStarted = false;
  // Made once, and only when a device exists; a later Init can still create it if there was none
  // before.
  if (!s_o.font && GR_D3D_Device()) s_o.font = GR_EmbeddedImages_CreateTexture(kBuiltinDebugFont);
  // The line height is the height byte of the '@' glyph plus 2 pixels.
  s_o.lineHeight = DebugOverlay_Glyphs()[4 * ('@' - kDebugFontFirst) + 3] + 2;
}

// Clearing the pointer lets a second Free do nothing to the texture and a later Init make it anew.
void DebugOverlay_Free() {
  if (s_o.font) GR_D3D_FreeTexture(s_o.font);
  s_o.font = nullptr;
}

void DebugOverlay_ResetTiming() {
  DebugOverlayStats& st = s_o.stats;
  // Must be set before the push below: PushTiming calls this function whenever no frame is
  // started, and the two would call each other without end.
  st.frameStarted = true;
  st.openDepth = 0;
  st.frameStart = Now();
  // With the count at zero, "Total" becomes marker 0, the one DebugOverlay_Draw measures the frame
  // by.
  st.markerCount = 0;
  VertexBuilder_Stats() = VertexBuilderStats{};
  // The bind counter is not reset; the frame's share is found later by subtracting this start
  // value.
  s_o.bindsAtStart = GR_D3D_TextureBinds();
  DebugOverlay_PushTiming(0xFF000080u, "Total");
}

void DebugOverlay_PushTiming(uint32_t colour, const char* name) {
  DebugOverlayStats& st = s_o.stats;
  if (!st.frameStarted) DebugOverlay_ResetTiming();
  if (st.markerCount >= kOverlayMaxMarkers) return;
  // With the bar off, the clock is read for the first marker alone, as the frame rate needs it.
  // The choice is kept in the marker, so its pop acts the same even if the bar is switched in
  // between.
  const bool timed = st.markerCount == 0 || (Flags() & kOverlayBar);
  DebugOverlayMarker& m = s_o.markers[st.markerCount++];
  const int64_t start = timed ? Now() : st.frameStart;
  m = DebugOverlayMarker{start, timed ? 0 : start, colour, name, timed};
  s_o.open[st.openDepth++] = &m;
}

// Closes the marker opened last. A pop with nothing open is ignored.
void DebugOverlay_PopTiming() {
  DebugOverlayStats& st = s_o.stats;
  if (st.openDepth <= 0) return;
  DebugOverlayMarker* m = s_o.open[--st.openDepth];
  if (m->timed) m->end = Now();
}

void DebugOverlay_Begin() {
  // Vertices already queued must be drawn under the old matrices and states, so they go out before
  // anything changes.
  VertexBuilder_Flush();
  RenderStateManager::PushStates();
  for (int i = 0; i < 4; ++i) s_o.savedStates[i] = RenderStateManager::GetRenderState(kSavedStateIds[i]);
  GR_GetMatrix(MATRIX_VIEW, &s_o.savedView);
  GR_GetMatrix(MATRIX_PROJECTION, &s_o.savedProjection);
  GR_GetMatrix(MATRIX_WORLD, &s_o.savedWorld);
  s_o.savedViewport = GR_GetViewport();
  int W, H;
  WindowSize(&W, &H);
  GR_SetViewport(0, 0, W, H);
  Matrix44 projection, view = Matrix44::Identity(), world = Matrix44::Identity();
  // The negative height turns y downwards, and the view's shift by half the window puts 0, 0 at
  // the top left. Truncation keeps that shift near whole pixels: a width of 641 gives -320.
  Matrix_BuildOrtho(&projection, static_cast<float>(W), -static_cast<float>(H), 1.0f, 32000.0f);
  view.m[12] = std::trunc(-W / 2.0f) - 1.0f / W;
  view.m[13] = std::trunc(-H / 2.0f) + 1.0f / H;
  // Places z 0 midway in the 1 to 32,000 depth range, so the small z values used by the overlay
  // stay inside it.
  view.m[14] = 16000.0f;
  GR_SetMatrices(&world, &view, &projection);
  for (int id : kSavedStateIds) RenderStateManager::SetRenderState(id, 0);
  // Blending is needed for the half-clear fills, such as the panel's 0xC0000000 backing.
  RenderStateManager::SetRenderState(RS_BlendEnable, 1);
  RenderStateManager::SetTexture(0, s_o.font);
}

void DebugOverlay_End() {
  // The overlay's last vertices must go out while its own states and matrices are still set.
  VertexBuilder_Flush();
  RenderStateManager::SetTexture(0, nullptr);
  for (int i = 0; i < 4; ++i) RenderStateManager::SetRenderState(kSavedStateIds[i], s_o.savedStates[i]);
  RenderStateManager::SetRenderState(RS_BlendEnable, 1);
  GR_SetMatrices(&s_o.savedWorld, &s_o.savedView, &s_o.savedProjection);
  const GR_Viewport& vp = s_o.savedViewport;
  // An empty saved viewport is not put back.
  if (vp.w > 0 && vp.h > 0) GR_SetViewport(vp.x, vp.y, vp.w, vp.h);
  VertexBuilder_Flush();
  RenderStateManager::PopStates(true);
}

// Returns how far the pen moved, in whole pixels. At most n characters are drawn, fewer if the
// text ends sooner, and none when n is zero or less.
int DebugOverlay_DrawText(float x, float y, float xscale, float yscale, uint32_t colour, const char* text, int n) {
  const int length = static_cast<int>(std::strlen(text));
  const int count = std::min(n, length);
  if (count <= 0) return 0;
  // Reserves six vertices for every character, since spaces, tabs and missing glyphs are not yet
  // known; the unused tail is given back at the end.
  auto* v = static_cast<V24*>(VertexBuilder_AllocVerts(PR_TriangleList, s_o.font, 24, 6 * count));
  int written = 0;
  // Starting on a whole pixel keeps the glyphs on the pixel grid at scale 1.
  const float x0 = std::trunc(x);
  float cx = x0;
  const float cy = std::trunc(y);
  for (int i = 0; i < count; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      // Tab stops are multiples of 64 in the window, not from the text's start: 70 moves to 128,
      // while 64 is already a stop and stays.
      cx = std::trunc((cx + 63) / 64) * 64;
      continue;
    }
    const uint8_t* g = GlyphOf(c);
    if (!g) continue;
    const float w = g[2] * xscale, h = g[3] * yscale;
    // A space moves the pen but makes no vertices.
    if (c != ' ') {
      const float u0 = g[0] / 256.0f, v0 = g[1] / 128.0f, u1 = (g[0] + g[2]) / 256.0f, v1 = (g[1] + g[3]) / 128.0f;
      const V24 a{u0, v0, colour, cx, cy, 0.7f}, b{u1, v0, colour, cx + w, cy, 0.7f}, d{u1, v1, colour, cx + w, cy + h, 0.7f},
          e{u0, v1, colour, cx, cy + h, 0.7f};
      // Placed by glyphs written and not by i, so skipped characters leave no gap. For "a b", 18
      // vertices are reserved, 12 filled and 6 returned.
      V24* q = v + 6 * written++;
      q[0] = a, q[1] = b, q[2] = d, q[3] = a, q[4] = d, q[5] = e;
    }
    cx += w;
  }
  VertexBuilder_ReturnVerts(6 * (count - written));
  return static_cast<int>(cx - x0);
}

int DebugOverlay_Print(float x, float y, uint32_t colour, const char* format, ...) {
  KV_OVERLAY_FORMAT(f, format);
  return DebugOverlay_DrawText(x, y, 1, 1, colour, f.text, f.n);
}

int DebugOverlay_PrintCentred(float y, float width, uint32_t colour, const char* format, ...) {
  KV_OVERLAY_FORMAT(f, format);
  // A half pixel is dropped by DrawText: text 100 wide in a width of 400 gives 150.5 and starts at
  // 150.
  const float x = (width + 1 - static_cast<float>(DebugOverlay_TextWidth(f.text))) / 2;
  return DebugOverlay_DrawText(x, y, 1, 1, colour, f.text, f.n);
}

int DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
  KV_OVERLAY_FORMAT(f, format);
  const float offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  // The outline is the same text drawn one pixel to each side, above and below. The coloured text
  // must come last to lie on top, as Begin turns the depth test off.
  for (const auto& o : offsets) DebugOverlay_DrawText(x + o[0], y + o[1], 1, 1, outline, f.text, f.n);
  DebugOverlay_DrawText(x, y, 1, 1, colour, f.text, f.n);
  // The 2 extra pixels are the outline's, one on the left and one on the right.
  return DebugOverlay_TextWidth(f.text) + 2;
}

int DebugOverlay_TextWidth(const char* text) {
  int w = 0;
  for (const char* p = text; *p; ++p)
    if (const uint8_t* g = GlyphOf(static_cast<unsigned char>(*p))) w += g[2];
  return w;
}

int DebugOverlay_LineHeight() { return s_o.lineHeight; }

// The corners run in strip order, top pair then bottom pair; another order would fold the two
// triangles over each other.
void DebugOverlay_DrawRect(float x, float y, float width, float height, uint32_t colour) {
  auto* v = static_cast<V16*>(VertexBuilder_AllocVerts(PR_TriangleStrip, nullptr, 16, 4));
  v[0] = V16{x, y, 0, colour};
  v[1] = V16{x + width, y, 0, colour};
  v[2] = V16{x, y + height, 0, colour};
  v[3] = V16{x + width, y + height, 0, colour};
}

void DebugOverlay_Draw() {
  DebugOverlayStats& st = s_o.stats;
  // Guarantees a marker 0 to measure even if nothing was timed since the last draw.
  if (!st.frameStarted) DebugOverlay_ResetTiming();
  DebugOverlay_PopTiming();
  const DebugOverlayMarker& total = s_o.markers[0];
  // At least 1 microsecond, so the divisions below cannot be by zero.
  const int64_t span = std::max<int64_t>(1, total.end - total.start);
  // The rate shown is the previous frame's; the new one is kept for the next draw.
  st.shownFps = st.fps;
  st.fps = 1000000.0f / static_cast<float>(span);
  const GR_Pacing& pacing = GR_GetPacing();
  const int64_t waited = std::max<int64_t>(0, pacing.presentWait + pacing.presentTime);
  // Counts the time spent presenting as well: a span of 5,000 with 15,000 waited gives 50, where
  // the span alone gives 200.
  const int withWait = static_cast<int>(1000000.0f / static_cast<float>(span + waited));
  // Start-up frames are kept out of the figures until the count has passed 100.
  if (st.framesDrawn > 100) {
    st.minFps = std::min(st.minFps, withWait);
    st.maxFps = std::max(st.maxFps, withWait);
    // A running mean in which the newest frame weighs half: 60 followed by 50 gives 55.
    st.averageFps = (st.averageFps + withWait) / 2;
  }
  ++st.framesDrawn;
  g_CameraFramesDrawn = static_cast<int64_t>(st.framesDrawn);
  // Drops markers still open, so they do not carry over to the next frame.
  st.openDepth = 0;
  g_Draw.clearMicroseconds = 0;
  st.textureBinds = GR_D3D_TextureBinds() - s_o.bindsAtStart;
  st.batches = VertexBuilder_Stats().drawCalls;
  // Runs before the flags are read, so a tap shows its effect in this same frame.
  HandleSwitches();
  const uint32_t flags = Flags();
  if (GR_D3D_Device() && (flags & (kOverlayPanel | kOverlayBar | kOverlayAudio | kOverlayStream | kOverlayTextureGroups))) {
    int W, H;
    BaseSize(&W, &H);
    DebugOverlay_Begin();
    if (flags & kOverlayBar) {
      DrawBar(W);
      DebugOverlay_PrintOutlined(0, 0, 0xFF000000u, 0xFFFFFFFFu, "%dfps\t\t(%d)(%d)", static_cast<int>(st.shownFps),
                                 static_cast<int>(st.textureBinds), static_cast<int>(st.batches));
    }
    // With the depth test off, later parts cover earlier ones, so the panel's backing goes over
    // the bar and the audio and stream lines over the panel.
    if (flags & kOverlayPanel) DrawPanel(W);
    if ((flags & kOverlayAudio) && s_o.audio) s_o.audio();
    if ((flags & kOverlayStream) && s_o.stream) s_o.stream();
    if ((flags & kOverlayTextureGroups) && s_o.textureGroups) s_o.textureGroups();
    DebugOverlay_End();
  }
  // The next push or draw then starts a new frame through DebugOverlay_ResetTiming.
  st.frameStarted = false;
}
