// The surface table, the surface target stack and surface drawing.
#include "Files/Graphics/Graphics_Surface.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"

// Keeps a hash table from integer ids to surface records, each naming a texture page, and tracks
// which surfaces are bound to the four render-target slots. Binding slot 0 first saves the
// viewport, view, culling flag and all four slots as a level, and GR_Surface_ResetTarget puts them
// back, so each set of slot 0 needs its own reset. Queued vertices are flushed before a target
// changes or a surface is freed, so they land where they were meant to. The draw functions look up
// the record and hand its page to the texture code. The application surface also has its size
// mirrored in two globals, which answer size queries for it.
int32_t g_ApplicationSurface = kNoApplicationSurface;
int32_t g_ApplicationSurfaceWidth = -1, g_ApplicationSurfaceHeight = -1;
bool g_SpriteCullBypass = false;

namespace {
// State from just before a set of slot 0. It stores all four slots, so the matching reset also
// undoes slots 1 to 3 bound since then.
struct Level {
  GR_Viewport viewport;
  GR_ViewRect view;
  int32_t camera = -1;
  bool cullBypass = false;
  int32_t targets[4] = {-1, -1, -1, -1};
};

CHash<SurfaceRecord>* s_table = nullptr;
// Where the search for a free id starts. It only moves up until GR_Surface_ResetIds, so a freed id
// is not handed out again before then.
int32_t s_nextId = 0;
// The id bound to each slot, -1 for none.
int32_t s_current[4] = {-1, -1, -1, -1};
Level s_stack[kSurfaceStackLevels];
int s_depth = 0;
bool (*s_lastResetHook)() = nullptr;

// The table is made on first use, so even a plain lookup after GR_Surface_ClearTable gets an empty
// table and not a null one.
CHash<SurfaceRecord>& Table() {
  if (!s_table) s_table = new CHash<SurfaceRecord>(128);
  return *s_table;
}

D3DTexture* TextureOf(const SurfaceRecord* r) { return r ? GR_Texture_GetD3DTexture(r->page) : nullptr; }
}  // namespace

// A negative id makes a new record. Any other id must already have one, whose page is overwritten
// without being freed, so the caller releases the old texture first, as GR_Surface_Resize does.
int GR_Surface_Create(int width, int height, int id, uint32_t format) {
  SurfaceRecord* r;
  if (id < 0) {
    // After GR_Surface_ResetIds the counter can sit below ids still alive, so taken ids are
    // stepped over: with 0 and 1 alive, the new surface gets 2 and the counter becomes 3.
    id = s_nextId;
    while (Table().Find(id)) ++id;
    r = new SurfaceRecord();
    r->id = id;
    Table().Insert(id, r);
    s_nextId = id + 1;
  } else {
    r = Table().Find(id);
    if (!r) return -1;
  }
  int page = GR_Texture_CreateSurface(width, height, true, 0, format);
  // A page number alone is not enough: the page must have a device texture and the size must be
  // positive, or the whole creation is undone below.
  if (page >= 0 && GR_Texture_GetD3DTexture(page) && width > 0 && height > 0) {
    r->page = page;
    r->width = width;
    r->height = height;
    if (id == g_ApplicationSurface) {
      g_ApplicationSurfaceWidth = width;
      g_ApplicationSurfaceHeight = height;
    }
    return id;
  }
  // On failure no record will hold this page, so it is freed here. The id goes too, even one that
  // existed before the call, and a failed application surface reports a size of 1 by 1.
  if (page >= 0) GR_Texture_Free(page);
  if (id == g_ApplicationSurface) g_ApplicationSurfaceWidth = g_ApplicationSurfaceHeight = 1;
  Table().RemoveKey(id);
  delete r;
  return -1;
}

// Frees the texture but leaves the record in the table, still naming the freed page. The caller
// must then remove the record, as GR_Surface_Free does, or blank and refill it, as
// GR_Surface_Resize does.
SurfaceRecord* GR_Surface_ReleaseTexture(int id) {
  SurfaceRecord* r = Table().Find(id);
  if (!r) return nullptr;
  for (int32_t t : s_current)
    if (t == id) {
      // The reset rewrites s_current, the very array being walked, so the loop has to stop here.
      GR_Surface_ResetTarget();
      break;
    }
  GR_Texture_Free(r->page);
  return r;
}

// The application surface stays unless force is set. The flush comes before the release because
// queued vertices may still draw from the page about to go.
void GR_Surface_Free(int id, bool force) {
  if (!force && id == g_ApplicationSurface) return;
  VertexBuilder_Flush();
  SurfaceRecord* r = GR_Surface_ReleaseTexture(id);
  if (!r) return;
  Table().RemoveKey(id);
  delete r;
}

void GR_Surface_FreeAll() {
  if (s_table) {
    // Pages are freed by walking the buckets, since deleting the table drops the records without
    // touching their textures.
    for (int b = 0; b <= s_table->m_mask; ++b) {
      for (auto* n = s_table->m_buckets[b].head; n; n = n->next) GR_Texture_Free(n->value->page);
    }
  }
  GR_Surface_ClearTable();
  g_ApplicationSurface = kNoApplicationSurface;
  // The slots and depth are simply emptied. No level is popped, so the viewport and view stay as
  // they are.
  for (int32_t& t : s_current) t = -1;
  s_depth = 0;
}

void GR_Surface_ClearTable() {
  if (!s_table) return;
  delete s_table;   // deletes every record with its node
  s_table = nullptr;
}

// Releases the old texture and creates another under the same id in format 6, so ids held
// elsewhere stay good but the old pixels are gone. If creation fails the record is deleted, and
// false then means the id no longer exists.
bool GR_Surface_Resize(int id, int width, int height) {
  // A surface in a saved level counts as in use too, because a later reset would bind it again.
  if (GR_Surface_IsInStack(id)) {
    Error_Raise("Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
                "surface stack.");
    return false;
  }
  VertexBuilder_Flush();
  SurfaceRecord* r = GR_Surface_ReleaseTexture(id);
  if (!r) return false;
  r->page = -1;
  r->width = r->height = 0;
  if (id == g_ApplicationSurface) g_ApplicationSurfaceWidth = g_ApplicationSurfaceHeight = 1;
  return GR_Surface_Create(width, height, id, 6) >= 0;
}

bool GR_Surface_Exists(int id) { return Table().Find(id) != nullptr; }
SurfaceRecord* GR_Surface_Get(int id) { return Table().Find(id); }

int GR_Surface_GetWidth(int id) {
  // Answered without the table: -1 until the application surface is first created, 1 after a
  // failed creation.
  if (id == g_ApplicationSurface) return g_ApplicationSurfaceWidth;
  SurfaceRecord* r = Table().Find(id);
  return r ? r->width : -1;
}

int GR_Surface_GetHeight(int id) {
  if (id == g_ApplicationSurface) return g_ApplicationSurfaceHeight;
  SurfaceRecord* r = Table().Find(id);
  return r ? r->height : -1;
}

int GR_Surface_GetTexture(int id) {
  SurfaceRecord* r = Table().Find(id);
  return r ? r->page : -1;
}

// Gives 0, which is not a valid format, when the surface or its texture is missing.
uint32_t GR_Surface_GetFormat(int id) {
  D3DTexture* t = TextureOf(Table().Find(id));
  return t ? t->format : 0;
}

bool GR_Surface_IsValidFormat(uint32_t f) { return f == 6 || (f >= 9 && f <= 15); }

const char* GR_Surface_FormatName(uint32_t f) {
  switch (f) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
  }
}

bool GR_D3D_IsFormatSupported(uint32_t f) {
  // With no device to ask, a fixed list answers: every valid format but 11.
  if (!GR_D3D_DeviceReady()) return f == 6 || f == 9 || f == 10 || f == 12 || f == 13 || f == 14 || f == 15;
  uint32_t support = 0;
  if (hostgfx::Failed(GR_D3D_Device()->CheckFormatSupport(GR_D3D_FormatToDXGI(f), &support))) return false;
  const uint32_t need = hostgfx::FORMAT_SUPPORT_TEXTURE2D | hostgfx::FORMAT_SUPPORT_SHADER_SAMPLE |
                        hostgfx::FORMAT_SUPPORT_RENDER_TARGET | hostgfx::FORMAT_SUPPORT_BLENDABLE;
  // Each needed bit must be present, so a format that can be sampled but not blended is refused.
  return (support & need) == need;
}

// Slot 0 pushes a level even when the surface is already bound, which keeps sets and resets in
// step. Only a real change needs the device, a flush and a new viewport.
bool GR_Surface_SetTarget(int index, int id) {
  if (index < 0 || index > 3) return false;
  const bool changed = id != s_current[index];
  if (changed && !GR_D3D_Device()) return false;
  SurfaceRecord* r = Table().Find(id);
  if (!r) {
    Error_Raise("Trying to set a surface target that does not exist.");
    return false;
  }
  D3DTexture* tex = TextureOf(r);
  if (!tex) return false;
  // Slots 1 to 3 push no level of their own. Their earlier values return with the next pop of slot
  // 0.
  if (index != 0) {
    if (changed) {
      if (changed) VertexBuilder_Flush();
      s_current[index] = id;
      return GR_D3D_SetTarget(index, tex);
    }
    return true;
  }
  // Every check comes before anything changes, so a refused set leaves the stacks as they were.
  if (s_depth >= kSurfaceStackLevels) {
    Error_Raise("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  if (changed) {
    VertexBuilder_Flush();
    if (!GR_D3D_PushTargets()) {
      Error_Raise("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
      return false;
    }
  }
  // Saved before the viewport and slots change below, since the level must hold the state to go
  // back to.
  Level& l = s_stack[s_depth];
  l.viewport = GR_GetViewport();
  l.view = GR_GetView2D();
  l.camera = -1;
  l.cullBypass = g_SpriteCullBypass;
  for (int i = 0; i < 4; ++i) l.targets[i] = s_current[i];
  ++s_depth;
  if (changed) {
    if (!GR_D3D_SetTarget(0, tex)) return false;
    GR_SetViewport(0, 0, r->width, r->height);
    // One unit of the view is one pixel of the surface: a 320 by 240 surface gets a view from 0, 0
    // that is 320 by 240 and not turned.
    GR_SetView2D(0, 0, static_cast<float>(r->width), static_cast<float>(r->height), 0);
    s_current[0] = id;
    GR_MarkMatricesDirty();
  }
  return true;
}

void GR_Surface_SetLastResetHook(bool (*hook)()) { s_lastResetHook = hook; }

bool GR_Surface_ResetTarget() {
  if (s_depth < 1) {
    Error_Raise("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    return false;
  }
  const Level& l = s_stack[s_depth - 1];
  bool popped = false;
  // One device pop stands for all four slots, so the first slot that differs settles it. The
  // failures in here return before the depth drops, leaving the level in place.
  for (int i = 3; i >= 0; --i) {
    if (l.targets[i] != s_current[i]) {
      if (!GR_D3D_Device()) return false;
      VertexBuilder_Flush();
      if (!GR_D3D_PopTargets()) return false;
      popped = true;
      break;
    }
  }
  --s_depth;
  for (int i = 0; i < 4; ++i) s_current[i] = l.targets[i];
  g_SpriteCullBypass = l.cullBypass;
  // The hook runs once the slots and depth are updated, so it sees an empty stack. l still points
  // at the level just popped, so nothing may push a new level before the lines below have read it.
  if (s_depth == 0 && s_lastResetHook && s_lastResetHook()) return true;
  // When no slot differed, the present viewport and view are left alone.
  if (!popped) return true;
  GR_SetViewport(l.viewport.x, l.viewport.y, l.viewport.w, l.viewport.h);
  GR_SetView2D(l.view.x, l.view.y, l.view.w, l.view.h, l.view.angle);
  GR_MarkMatricesDirty();
  return true;
}

int GR_Surface_GetTarget() { return s_current[0]; }
int GR_Surface_GetTargetExt(int index) { return index >= 0 && index <= 3 ? s_current[index] : -1; }

// Looks at the bound slots and at every saved level. Pass a real id: -1 matches any empty slot.
bool GR_Surface_IsInStack(int id) {
  for (int32_t t : s_current)
    if (t == id) return true;
  for (int d = 0; d < s_depth; ++d)
    for (int32_t t : s_stack[d].targets)
      if (t == id) return true;
  return false;
}

int GR_Surface_StackDepth() { return s_depth; }
void GR_Surface_ResetIds() { s_nextId = 0; }
int GR_Surface_Count() { return s_table ? s_table->Count() : 0; }

bool GR_Surface_Draw(int id, float x, float y) {
  SurfaceRecord* r = Table().Find(id);
  return r && GR_Texture_DrawSimple(r->page, x, y);
}

bool GR_Surface_DrawExt(int id, float x, float y, float xs, float ys, float degrees, int32_t colour, float alpha) {
  SurfaceRecord* r = Table().Find(id);
  // The factor is pi / 180, as the texture code takes radians: 90 degrees becomes about 1.5708.
  return r && GR_Texture_Draw(r->page, 0, 0, x, y, xs, ys, degrees * 0.017453292f, colour, alpha);
}

bool GR_Surface_DrawStretched(int id, float x, float y, float w, float h, int32_t colour, float alpha) {
  SurfaceRecord* r = Table().Find(id);
  // The size check also keeps the divisions below from dividing by zero. A surface 64 wide drawn
  // at w = 128 gets a scale of 2.
  if (!r || w <= 0 || h <= 0 || r->width <= 0 || r->height <= 0) return false;
  return GR_Texture_Draw(r->page, 0, 0, x, y, w / static_cast<float>(r->width), h / static_cast<float>(r->height), 0,
                         colour, alpha);
}

bool GR_Surface_DrawPart(int id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                         int32_t colour, float alpha) {
  SurfaceRecord* r = Table().Find(id);
  // Raises an error for a missing surface, where the other draws just return false.
  if (!r) {
    Error_Raise("Trying to use non-existing surface.");
    return false;
  }
  return GR_Texture_DrawPart(r->page, left, top, w, h, x, y, xs, ys, 0, colour, alpha);
}

bool GR_Surface_DrawGeneral(int id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                            float degrees, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) {
  SurfaceRecord* r = Table().Find(id);
  return r && GR_Texture_DrawGeneral(r->page, left, top, w, h, x, y, xs, ys, degrees * 0.017453292f, c1, c2, c3, c4,
                                     alpha);
}

bool GR_Surface_DrawTiled(int id, float x, float y, float xs, float ys, bool across, bool down, float rl, float rt,
                          float rw, float rh, int32_t colour, float alpha) {
  SurfaceRecord* r = Table().Find(id);
  return r && GR_Texture_DrawTiled(r->page, 0, 0, x, y, xs, ys, across, down, rl, rt, rw, rh, colour, alpha);
}

TBitmap* GR_Surface_Screenshot_Part(int id, int x, int y, int w, int h) {
  if (!GR_D3D_Device()) return nullptr;
  // Shapes still queued for this surface must reach its texture before it is read.
  VertexBuilder_Flush();
  const SurfaceRecord* s = GR_Surface_Get(id);
  D3DTexture* t = s ? GR_Texture_GetD3DTexture(s->page) : nullptr;
  if (!t || w <= 0 || h <= 0) return nullptr;
  if (GR_Surface_GetFormat(id) != 6) {
    DebugConsoleOutput("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                       GR_Surface_FormatName(GR_Surface_GetFormat(id)), "surface_rgba8unorm");
    return nullptr;
  }
  // 64-bit, so a large w times h does not overflow an int.
  const int64_t rowBytes = int64_t(w) * 4;
  std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes * h), 0);
  const bool outside = x < 0 || y < 0 || int64_t(x) + w > t->width || int64_t(y) + h > t->height;
  if (outside)
    DebugConsoleOutput("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, w, h);
  // The part inside the texture lands at its place; the rest stays zero.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // Clips the rectangle to the texture. With x = -2, w = 10 and a texture 64 wide, x0 is 0 and x1
  // is 8: eight pixels are read and copied 8 bytes into each 40-byte row.
  const int x1 = static_cast<int>(std::min<int64_t>(int64_t(x) + w, t->width));
  const int y1 = static_cast<int>(std::min<int64_t>(int64_t(y) + h, t->height));
  // A rectangle wholly outside reads nothing and still yields a bitmap, all zero.
  if (x1 > x0 && y1 > y0) {
    uint8_t* read = GR_D3D_ReadTexturePixels(t, x0, y0, x1 - x0, y1 - y0);
    if (!read) return nullptr;
    for (int r = 0; r < y1 - y0; ++r)
      std::memcpy(pixels.data() + (int64_t(y0 - y + r) * rowBytes) + int64_t(x0 - x) * 4,
                  read + int64_t(r) * (x1 - x0) * 4, size_t(x1 - x0) * 4);
    MemoryManager::Free(read);
  }
  TBitmap* b = TBitmap::Create();
  b->SetFormat(BITMAP_32);
  b->SetWidth(w);
  b->SetHeight(h);
  int32_t pitch = 0;
  uint8_t* base = b->Lock(0, nullptr, &pitch);
  if (!base) {
    delete b;
    return nullptr;
  }
  // Copied row by row because the bitmap's pitch may differ from w * 4.
  for (int r = 0; r < h; ++r) std::memcpy(base + int64_t(r) * pitch, pixels.data() + r * rowBytes, size_t(rowBytes));
  b->Unlock();
  return b;
}

namespace {
D3DTexture* SurfaceTexture(int32_t id) { return GR_Texture_GetD3DTexture(GR_Surface_GetTexture(id)); }
}  // namespace

void GR_Surface_InstallBufferServices() {
  // Wants the texture as well as the record, since readPixels and writePixels pass the texture on
  // without checking it.
  g_BufferSurfaces.exists = [](int32_t id) { return GR_Surface_Exists(id) && SurfaceTexture(id) != nullptr; };
  // A missing surface reports a size of -1 by -1, so the result is false.
  g_BufferSurfaces.shape = [](int32_t id, int32_t* w, int32_t* h, int32_t* b) {
    *w = GR_Surface_GetWidth(id);
    *h = GR_Surface_GetHeight(id);
    *b = static_cast<int32_t>(Surface_GetBytesPerPixel(GR_Surface_GetFormat(id)));
    return *w > 0 && *h > 0;
  };
  g_BufferSurfaces.readPixels = [](int32_t id, std::vector<uint8_t>* out) {
    const int w = GR_Surface_GetWidth(id), h = GR_Surface_GetHeight(id);
    uint8_t* px = GR_D3D_ReadTexturePixels(SurfaceTexture(id), 0, 0, w, h);
    if (!px) return false;
    // out gets its own copy, so the read buffer can be freed straight after. A 64 by 32 surface at
    // 4 bytes a pixel gives 8192 bytes.
    out->assign(px, px + size_t(w) * h * Surface_GetBytesPerPixel(GR_Surface_GetFormat(id)));
    MemoryManager::Free(px);
    return true;
  };
  // Writes the whole surface, so pixels must cover its full width and height in its own format.
  g_BufferSurfaces.writePixels = [](int32_t id, const uint8_t* pixels) {
    GR_D3D_WriteTexturePixels(pixels, SurfaceTexture(id), 0, 0, GR_Surface_GetWidth(id), GR_Surface_GetHeight(id));
    return true;
  };
}
