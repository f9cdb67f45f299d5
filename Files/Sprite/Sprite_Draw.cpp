// Sprite drawing: the frame rule of each operation, culling against the view, dispatch to the
// page-entry or whole-texture quad routines, and the error line of a failed draw.
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {
// Draws a sprite's frame as a textured quad, or hands it to the vector or nine-slice painter. The
// drawing methods share one course: refuse a sprite of the wrong kind or without frames, turn the
// frame number into an index with WrapFrame, and, in some of them, skip what lies outside the
// view. The pixels come from page entries when the sprite has them, otherwise from whole textures
// listed per frame. Angles arrive in degrees and are turned to radians for the texture routines,
// while the vector and nine-slice painters get degrees. A texture routine that answers false leads
// to one console line, whose tag tells the operation and the route.
constexpr float kDegToRad = 3.1415927f / 180.0f;

// A frame whose page is still loading, or could not load and was reported once for its
// texture group, misses quietly rather than print a line each frame.
void Fail(const char* tag, const CSprite* s, int frame) {
  // Stays -1 when the frame has no entry or lies outside the list, so the lookup below still gets
  // a defined value.
  int page = -1;
  // The same choice of source as in the drawing methods, so the page asked about is the one whose
  // draw failed.
  if (!s->frames.empty()) {
    if (const TexturePageEntry* e = s->Frame(frame)) page = e->page;
  } else if (frame >= 0 && frame < static_cast<int>(s->frameTextures.size())) {
    page = s->frameTextures[frame];
  }
  if (GR_Texture_Awaited(page)) return;
  DebugConsoleOutput("Error attempting to draw sprite%s %s\n", tag, s->name ? s->name : "");
}

// The radius must already carry the sprite's own scale; the world matrix scale is added by the
// visibility test. The depth is the current drawing depth, and the bypass flag skips the test
// altogether.
bool Culled(float x, float y, float radius) {
  return !g_SpriteCullBypass && !Sprite_IsSphereVisible(x, y, GR_CurrentDepth, radius);
}

// Callers test NineSliceOn() again after this, so nothing is drawn even if the error call returns.
void RefuseNineSlice(const CSprite* s) {
  if (s->NineSliceOn()) Error_Raise("This function can't be used to draw sprites that have nine-slice drawing enabled");
}

// Rounds down where a cast rounds toward zero: -0.5 becomes -1 here but 0 in DrawSimple and
// DrawSelf, so the two can wrap to different frames.
int FloorFrame(float f) { return static_cast<int>(std::floor(f)); }
}  // namespace

// Moves the centre into world space and compares it with six planes. The answer leans toward
// visible: a sphere near a corner of the view can pass though no part of it shows.
bool Sprite_IsSphereVisible(float x, float y, float z, float r) {
  Matrix44 w;
  GR_GetMatrix(MATRIX_WORLD, &w);
  float s = 0;
  for (int c = 0; c < 3; ++c) {
    // Measures how far the matrix stretches along one world axis, translation left out. A plain
    // scale of 2, 3 and 1 gives s = 3, so a radius of 10 is tested as 30.
    const float len = std::sqrt(w.m[c] * w.m[c] + w.m[4 + c] * w.m[4 + c] + w.m[8 + c] * w.m[8 + c]);
    s = std::max(s, len);
  }
  const float px = x * w.m[0] + y * w.m[4] + z * w.m[8] + w.m[12];
  const float py = x * w.m[1] + y * w.m[5] + z * w.m[9] + w.m[13];
  const float pz = x * w.m[2] + y * w.m[6] + z * w.m[10] + w.m[14];
  const GR_Plane* planes = GR_GetFrustumPlanes();
  for (int i = 0; i < 6; ++i) {
    const GR_Plane& p = planes[i];
    // The planes face inward, so a negative value is outside. With a scaled radius of 4, a value
    // of -5 rejects the sphere and -3 keeps it, since part of it still reaches in.
    if (p.a * px + p.b * py + p.c * pz + p.d < -(s * r)) return false;
  }
  return true;
}

void CSprite::Draw(float frame, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha) const {
  // Vector sprites leave before the frameCount test and take their frame number without WrapFrame.
  if (kind == kSpriteVector) {
    // The larger scale gives a circle that holds the sprite at every angle. The absolute values
    // matter for mirrored sprites: radius 20 with scales -3 and 1 gives 60, where a negative
    // radius would cull sprites in plain view.
    if (!Culled(x, y, std::max(std::fabs(cullRadius * xs), std::fabs(cullRadius * ys))))
      DrawVector(FloorFrame(frame), x, y, xs, ys, angle, colour, alpha);
    return;
  }
  if (frameCount <= 0 || kind != kSpriteBitmap) return;
  // With a sequence offset a negative frame draws nothing instead of wrapping. The test comes
  // before the rounding, so -0.5 is refused too.
  if (sequenceOffset != 0 && frame < 0) return;
  const int f = WrapFrame(FloorFrame(frame));
  if (Culled(x, y, std::max(std::fabs(cullRadius * xs), std::fabs(cullRadius * ys)))) return;
  if (NineSliceOn()) {
    // Takes a size in pixels, not a scale: width 32 at scale 2.5 is passed as 80. DrawStretched is
    // the one caller here that passes true at the end.
    DrawNineSlice(f, x, y, width * xs, height * ys, angle, colour, alpha, false);
    return;
  }
  bool ok;
  if (!frames.empty()) {
    ok = GR_Texture_DrawPageEntry(Frame(f), originX, originY, x, y, xs, ys, angle * kDegToRad,
                                  static_cast<int32_t>(colour), alpha);
  } else {
    // The list can be shorter than frameCount; the test keeps the index inside it and turns a
    // missing texture into a failed draw.
    ok = f < static_cast<int>(frameTextures.size()) &&
         GR_Texture_Draw(frameTextures[f], originX, originY, x, y, xs, ys, angle * kDegToRad,
                         static_cast<int32_t>(colour), alpha);
  }
  if (!ok) Fail("", this, f);
}

// Unscaled, unrotated, white and opaque, so the cull radius is used as it stands.
void CSprite::DrawSimple(float frame, float x, float y) const {
  if (kind == kSpriteVector) {
    if (!Culled(x, y, static_cast<float>(cullRadius))) DrawVector(static_cast<int>(frame), x, y, 1, 1, 0, 0xFFFFFF, 1);
    return;
  }
  if (frameCount <= 0 || kind != kSpriteBitmap) return;
  if (sequenceOffset != 0 && frame < 0) return;
  const int f = WrapFrame(static_cast<int>(frame));
  if (Culled(x, y, static_cast<float>(cullRadius))) return;
  if (NineSliceOn()) {
    DrawNineSlice(f, x, y, static_cast<float>(width), static_cast<float>(height), 0, 0xFFFFFF, 1, false);
    return;
  }
  if (!frames.empty()) {
    // The simple routines take no origin, so it is subtracted here: x 100 with origin 16 puts the
    // left edge at 84.
    if (!GR_Texture_DrawPageEntrySimple(Frame(f), x - originX, y - originY)) Fail(" (7)", this, f);
  } else if (!(f < static_cast<int>(frameTextures.size()) &&
               GR_Texture_DrawSimple(frameTextures[f], x - originX, y - originY))) {
    Fail(" (6)", this, f);
  }
}

// Takes position, scale, angle, blend and alpha from the instance. There is no sequence offset
// test here, so a negative image index goes on to WrapFrame.
void CSprite::DrawSelf(CInstance* inst) const {
  if (kind == kSpriteVector) {
    const float xs = inst->imageXScale, ys = inst->imageYScale;
    if (!Culled(inst->x, inst->y, std::max(std::fabs(cullRadius * xs), std::fabs(cullRadius * ys))))
      DrawVector(static_cast<int>(inst->imageIndex), inst->x, inst->y, xs, ys, inst->imageAngle, inst->imageBlend,
                 inst->imageAlpha);
    return;
  }
  if (frameCount <= 0 || kind != kSpriteBitmap) return;
  const int f = WrapFrame(static_cast<int>(inst->imageIndex));
  const float xs = inst->imageXScale, ys = inst->imageYScale;
  if (Culled(inst->x, inst->y, std::max(std::fabs(cullRadius * xs), std::fabs(cullRadius * ys)))) return;
  if (NineSliceOn()) {
    DrawNineSlice(f, inst->x, inst->y, width * xs, height * ys, inst->imageAngle, inst->imageBlend, inst->imageAlpha,
                  false);
    return;
  }
  bool ok;
  const int32_t colour = static_cast<int32_t>(inst->imageBlend);
  if (!frames.empty()) {
    ok = GR_Texture_DrawPageEntry(Frame(f), originX, originY, inst->x, inst->y, xs, ys, inst->imageAngle * kDegToRad,
                                  colour, inst->imageAlpha);
    if (!ok) Fail(" (3)", this, f);
  } else {
    ok = f < static_cast<int>(frameTextures.size()) &&
         GR_Texture_Draw(frameTextures[f], originX, originY, inst->x, inst->y, xs, ys, inst->imageAngle * kDegToRad,
                         colour, inst->imageAlpha);
    if (!ok) Fail(" (4)", this, f);
  }
}

void CSprite::DrawSelfSimple(CInstance* inst) const {
  // One test serves both kinds, because neither is scaled here.
  if (Culled(inst->x, inst->y, static_cast<float>(cullRadius))) return;
  if (kind == kSpriteVector) {
    DrawVector(static_cast<int>(inst->imageIndex), inst->x, inst->y, 1, 1, 0, 0xFFFFFF, 1);
    return;
  }
  if (frameCount <= 0 || kind != kSpriteBitmap) return;
  const int f = WrapFrame(static_cast<int>(inst->imageIndex));
  if (NineSliceOn()) {
    DrawNineSlice(f, inst->x, inst->y, static_cast<float>(width), static_cast<float>(height), 0, 0xFFFFFF, 1, false);
    return;
  }
  if (!frames.empty()) {
    if (!GR_Texture_DrawPageEntrySimple(Frame(f), inst->x - originX, inst->y - originY)) Fail(" (9)", this, f);
  } else if (!(f < static_cast<int>(frameTextures.size()) &&
               GR_Texture_DrawSimple(frameTextures[f], inst->x - originX, inst->y - originY))) {
    Fail(" (8)", this, f);
  }
}

// Draws a part of a frame with four colours, turned about x, y; the sprite's origin plays no role.
void CSprite::DrawGeneral(int frame, float left, float top, float w, float h, float x, float y, float xs, float ys,
                          float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const {
  RefuseNineSlice(this);
  if (frameCount <= 0 || kind != kSpriteBitmap || NineSliceOn()) return;
  if (sequenceOffset != 0 && frame < 0) return;
  const int f = WrapFrame(frame);
  const float ww = width * xs, hh = height * ys, a = angle * kDegToRad;
  // Centre of the whole scaled sprite with its corner at x, y, turned by the angle. For 100 by 50
  // it lies at x + 50, y + 25 when unturned, and at x + 25, y - 50 at 90 degrees.
  const float cx = x + (ww * std::cos(a) + hh * std::sin(a)) / 2, cy = y + (-ww * std::sin(a) + hh * std::cos(a)) / 2;
  // Half the diagonal, about 55.9 for 100 by 50, reaches the corners from that centre. cullRadius
  // would not fit, as the circle is not centred on x, y.
  if (Culled(cx, cy, std::sqrt(ww * ww + hh * hh) / 2)) return;
  if (!frames.empty()) {
    if (!GR_Texture_DrawPageEntryGeneral(Frame(f), left, top, w, h, x, y, xs, ys, a, static_cast<int32_t>(c1),
                                         static_cast<int32_t>(c2), static_cast<int32_t>(c3), static_cast<int32_t>(c4),
                                         alpha))
      Fail(" (14)", this, f);
  } else if (!(f < static_cast<int>(frameTextures.size()) &&
               GR_Texture_DrawGeneral(frameTextures[f], left, top, w, h, x, y, xs, ys, a, static_cast<int32_t>(c1),
                                      static_cast<int32_t>(c2), static_cast<int32_t>(c3), static_cast<int32_t>(c4),
                                      alpha))) {
    Fail(" (15)", this, f);
  }
}

// Draws a part unrotated and without the origin. No view test is made, so the quad is submitted
// even when off screen.
void CSprite::DrawPart(int frame, float left, float top, float w, float h, float x, float y, float xs, float ys,
                       uint32_t colour, float alpha) const {
  RefuseNineSlice(this);
  if (frameCount <= 0 || kind != kSpriteBitmap || NineSliceOn()) return;
  if (sequenceOffset != 0 && frame < 0) return;
  const int f = WrapFrame(frame);
  if (!frames.empty()) {
    if (!GR_Texture_DrawPageEntryPart(Frame(f), left, top, w, h, x, y, xs, ys, 0, static_cast<int32_t>(colour), alpha))
      Fail(" (12)", this, f);
  } else if (!(f < static_cast<int>(frameTextures.size()) &&
               GR_Texture_DrawPart(frameTextures[f], left, top, w, h, x, y, xs, ys, 0, static_cast<int32_t>(colour),
                                   alpha))) {
    Fail(" (13)", this, f);
  }
}

void CSprite::DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha) const {
  RefuseNineSlice(this);
  // Free corners exist for page entries alone; a sprite with whole textures returns here without a
  // console line.
  if (frameCount <= 0 || kind != kSpriteBitmap || NineSliceOn() || frames.empty()) return;
  if (sequenceOffset != 0 && frame < 0) return;
  if (!GR_Texture_DrawPageEntryPos(Frame(WrapFrame(frame)), x1, y1, x2, y2, x3, y3, x4, y4,
                                   static_cast<int32_t>(colour), alpha))
    Fail(" (5)", this, WrapFrame(frame));
}

void CSprite::DrawStretched(int frame, float x, float y, float w, float h, uint32_t colour, float alpha) const {
  // The width and height tests guard the divisions below. A target size of zero or less draws
  // nothing, so this method cannot mirror.
  if (frameCount <= 0 || kind != kSpriteBitmap || w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
  if (sequenceOffset != 0 && frame < 0) return;
  const int f = WrapFrame(frame);
  if (NineSliceOn()) {
    DrawNineSlice(f, x, y, w, h, 0, colour, alpha, true);
    return;
  }
  // A target width of 96 for a 32 pixel sprite gives a scale of 3. The origin is passed as 0, 0,
  // which makes x, y the top-left corner.
  const float xs = w / width, ys = h / height;
  if (!frames.empty()) {
    if (!GR_Texture_DrawPageEntry(Frame(f), 0, 0, x, y, xs, ys, 0, static_cast<int32_t>(colour), alpha))
      Fail(" (10)", this, f);
  } else if (!(f < static_cast<int>(frameTextures.size()) &&
               GR_Texture_Draw(frameTextures[f], 0, 0, x, y, xs, ys, 0, static_cast<int32_t>(colour), alpha))) {
    Fail(" (11)", this, f);
  }
}

// The tiling itself, with its two directions and its rectangle, is left to the texture routine;
// the origin goes along unsubtracted, and no view test is made.
void CSprite::DrawTiled(int frame, float x, float y, float xs, float ys, bool across, bool down, float rl, float rt,
                        float rw, float rh, uint32_t colour, float alpha) const {
  RefuseNineSlice(this);
  if (frameCount <= 0 || kind != kSpriteBitmap || NineSliceOn()) return;
  if (sequenceOffset != 0 && frame < 0) return;
  const int f = WrapFrame(frame);
  if (!frames.empty()) {
    if (!GR_Texture_DrawPageEntryTiled(Frame(f), originX, originY, x, y, xs, ys, across, down, rl, rt, rw, rh,
                                       static_cast<int32_t>(colour), alpha))
      Fail(" (16)", this, f);
  } else if (!(f < static_cast<int>(frameTextures.size()) &&
               GR_Texture_DrawTiled(frameTextures[f], originX, originY, x, y, xs, ys, across, down, rl, rt, rw, rh,
                                    static_cast<int32_t>(colour), alpha))) {
    Fail(" (17)", this, f);
  }
}
