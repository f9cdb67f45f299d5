// The vertex batch, its ring of vertex buffers, the built-in shader pairs, clears, matrices
// and the failure reporter.
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

#include <algorithm>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Platform/MemoryManager.h"

using namespace hostgfx;

namespace {
// Limits the room AllocVerts reserves ahead: if the old batch's count plus the new request passes
// this, only the request itself is reserved. A single larger request is still served in full.
constexpr int kMaxHintVerts = 16384;

// The open batch. Kind -1 means none is open. The vertex memory outlives each submit and is only
// ever grown. Capacity is in vertices, worked out with the stride in force when the memory last
// grew, so after a change of format it is only a guide; the byte size is the limit that counts.
struct Batch {
  int32_t kind = -1;
  D3DTexture* texture = nullptr;
  uint32_t format = 0;
  int32_t stride = 0;
  int count = 0;
  bool cannotAppend = true;
  uint8_t* verts = nullptr;
  uint64_t size = 0;
  int capacity = 0;
  VertexBufferD3D* ring = nullptr;
  VertexBufferD3D* current = nullptr;
  int ringCount = 0;
  uint64_t frame = 0;
  uint32_t baseStage = 0;
  bool tileQuads = false;   // the batch holds a tilemap's tiles
};

// Pair order: plain, textured, 3D, lit 3D.
struct Shaders {
  Ref<VertexShader> vs[4];
  Ref<PixelShader> ps[4];
  Ref<InputLayout> layout16, layout24, layout36;
  // Layouts of custom formats, one cache per pair, made on first draw.
  std::unordered_map<uint32_t, Ref<InputLayout>> custom[4];
};

// Shared by every function here: the batch together with its ring, then the device objects that
// ReleaseAll drops and CreateBuiltinShaders makes again.
Batch s_b;
Shaders s_sh;
VertexBuilderStats s_stats;
Matrix44 s_matrices[5] = {Matrix44::Identity(), Matrix44::Identity(), Matrix44::Identity(), Matrix44::Identity(),
                          Matrix44::Identity()};
// Starts true so that the first GR_TakeFrustumChanged reports a change.
bool s_frustumChanged = true;

// Rounds up, leaving exact powers alone: 1056 gives 2048, 1024 stays 1024, and 0 gives 1.
uint64_t NextPowerOfTwo(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Hands a freshly created device object to its slot. The reference that came with the create call
// is released once the slot holds the object, otherwise it would never be freed. A null from a
// failed create leaves the slot empty.
template <class T>
void Adopt(Ref<T>* slot, T* fresh) {
  *slot = Ref<T>(fresh);
  if (fresh) fresh->Release();
}

// Finds room for one submit: first behind the last write in the current buffer, then in a ring
// buffer last used in an earlier frame, and failing both in a new one. The chosen buffer's
// writeOffset is where the caller must write.
VertexBufferD3D* ChooseRingBuffer(uint32_t bytes, int32_t stride) {
  if (VertexBufferD3D* c = s_b.current) {
    // Rounds the write position up to a whole number of strides, as the previous batch may have
    // had another one: offset 64 with stride 24 becomes 72.
    int32_t off = (c->writeOffset + stride - 1) / stride * stride;
    if (static_cast<uint64_t>(off) + bytes <= static_cast<uint64_t>(c->size)) {
      c->writeOffset = off;
      return c;
    }
    // Walks the ring once from the buffer after the current one, wrapping at the end and testing
    // the current one last. A buffer stamped with this frame is passed over, because restarting it
    // at 0 would end the run of batches already written into it this frame.
    for (VertexBufferD3D* v = c->next ? c->next : s_b.ring;; v = v->next ? v->next : s_b.ring) {
      if (static_cast<uint32_t>(v->size) >= bytes && v->frameStamp + 1 <= s_b.frame) {
        v->writeOffset = 0;
        return v;
      }
      if (v == c) break;
    }
  }
  auto* v = new VertexBufferD3D();
  uint32_t want = std::max(bytes, kVertexRingBytes);
  // Rounds down to whole vertices: stride 36 gives exactly 589824 bytes, stride 28 gives 21065 *
  // 28 = 589820. The request is itself a multiple of the stride, so the rounding cannot make the
  // buffer too small for it.
  uint32_t size = static_cast<uint32_t>(stride) * (want / static_cast<uint32_t>(stride));
  v->format = s_b.format;
  v->stride = stride;
  v->flags = 2;
  v->size = static_cast<int32_t>(size);
  BufferDesc d;
  d.ByteWidth = size;
  d.usage = Usage::Dynamic;
  d.BindFlags = BIND_VERTEX_BUFFER;
  d.CPUAccessFlags = CPU_ACCESS_WRITE;
  Buffer* b = nullptr;
  HRESULT hr = GR_D3D_Device()->CreateBuffer(&d, nullptr, &b);
  GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
  Adopt(&v->buffer, b);
  // Fresh buffers go to the end of the ring; one whose frame stamp is 0 is usable from frame 1.
  v->frameStamp = 0;
  VertexBufferD3D** tail = &s_b.ring;
  while (*tail) tail = &(*tail)->next;
  *tail = v;
  ++s_b.ringCount;
  return v;
}

// Copies the batch into a ring buffer, draws it and closes it. The batch is closed even when there
// is no device or nothing to draw, so stale vertices never leak into the next one.
void Submit() {
  const int c = s_b.count;
  const bool fan = s_b.kind == PR_TriangleFan;
  // A fan is unrolled into a triangle list because GR_D3D_DrawVertices has no topology for it.
  // Five vertices make 3 * (5 - 2) = 9, and fewer than three make none.
  const int n = fan ? (c >= 2 ? 3 * (c - 2) : 0) : c;
  const int32_t stride = s_b.stride;
  const uint32_t bytes = static_cast<uint32_t>(n) * static_cast<uint32_t>(stride);
  if (n > 0 && GR_D3D_Device()) {
    VertexBufferD3D* v = ChooseRingBuffer(bytes, stride);
    s_b.current = v;
    if (v->buffer) {
      MappedSubresource m;
      // At offset 0 the old contents can be discarded. Further on, earlier batches may still be
      // waiting for the GPU, so the map promises not to touch them; this holds because writing
      // starts at writeOffset, behind them.
      MapType type = v->writeOffset == 0 ? MapType::WriteDiscard : MapType::WriteNoOverwrite;
      // The stamp keeps ChooseRingBuffer from restarting this buffer until a later frame.
      v->frameStamp = s_b.frame;
      if (!Failed(GR_D3D_Context()->Map(v->buffer.get(), 0, type, 0, &m))) {
        uint8_t* dst = static_cast<uint8_t*>(m.pData) + v->writeOffset;
        if (fan) {
          for (int i = 1; i <= c - 2; ++i) {
            std::memcpy(dst, s_b.verts, stride);
            // Each triangle is vertex 0 followed by the neighbours i and i + 1, which lie side by
            // side and are copied together. Five vertices give 0 1 2, 0 2 3 and 0 3 4.
            std::memcpy(dst + stride, s_b.verts + static_cast<size_t>(i) * stride, 2 * static_cast<size_t>(stride));
            dst += 3 * stride;
          }
        } else {
          std::memcpy(dst, s_b.verts, bytes);
        }
        GR_D3D_Context()->Unmap(v->buffer.get(), 0);
      }
      GR_SetTexture(s_b.baseStage, s_b.texture);
      if (s_b.tileQuads) GR_D3D_Context()->SetTileQuadsHint(true);
      GR_D3D_DrawVertices(fan ? PR_TriangleList : s_b.kind, static_cast<uint32_t>(n),
                          static_cast<uint32_t>(v->writeOffset), s_b.format, v->buffer.get());
      if (s_b.tileQuads) GR_D3D_Context()->SetTileQuadsHint(false);
      // Advanced only after the draw, which needs the old value as its byte offset.
      v->writeOffset += static_cast<int32_t>(bytes);
    }
  }
  ++s_stats.drawCalls;
  // Texture, format and stride keep their old values; kind -1 is what marks the batch as closed.
  s_b.count = 0;
  s_b.kind = -1;
  s_b.cannotAppend = true;
  s_b.tileQuads = false;
}

// Must keep the pair order of Shaders, since an input layout is created against the bytecode of
// its pair's vertex shader.
BuiltinShader VertexStageOf(int pair) {
  const BuiltinShader ids[4] = {BuiltinShader::VS_Plain, BuiltinShader::VS_Textured, BuiltinShader::VS_3D,
                                BuiltinShader::VS_Lit3D};
  return ids[pair];
}

// A custom format draws with the pair its usages fit; its layout is made once per pair.
int CustomPairFor(uint32_t format, InputLayout** layout) {
  *layout = s_sh.layout36.get();
  const VertexFormat* f = VertexFormat_Find(format);
  // An unknown format falls back to the plain pair with the 36-byte layout set above.
  if (!f) return 0;
  int pair;
  // The mask has to match exactly: 6 draws plain, 22 (6 + 16) textured, and 30 (22 + 8) as 3D.
  // With 30 the lighting switch picks the pair, so one format can have a layout in two caches.
  switch (f->usageMask) {
    case 6: pair = 0; break;
    case 22: pair = 1; break;
    case 30: pair = GR_D3D_LightingMirror() ? 3 : 2; break;
    default: return 0;
  }
  auto it = s_sh.custom[pair].find(format);
  if (it == s_sh.custom[pair].end()) {
    InputLayout* made = nullptr;
    if (Device* dev = GR_D3D_Device()) {
      ShaderBlob b = BuiltinShaderBlob(VertexStageOf(pair));
      GR_D3D_CheckResult(dev->CreateInputLayout(f->inputElements.data(), static_cast<uint32_t>(f->inputElements.size()),
                                                b.data, b.size, &made),
                         "GR_D3D_Device->CreateInputLayout", __FILE__, __LINE__);
    }
    // The entry is made even if creation failed, so an empty layout is remembered and not tried
    // again until the format is forgotten or everything is released.
    it = s_sh.custom[pair].emplace(format, Ref<InputLayout>()).first;
    Adopt(&it->second, made);
  }
  *layout = it->second.get();
  return pair;
}

int PairFor(uint32_t format, InputLayout** layout) {
  if (format & kCustomFormatBit) return CustomPairFor(format, layout);
  switch (format) {
    case 16: *layout = s_sh.layout16.get(); return 0;
    case 24: *layout = s_sh.layout24.get(); return 1;
    case 36: *layout = s_sh.layout36.get(); return GR_D3D_LightingMirror() ? 3 : 2;
    default: *layout = s_sh.layout36.get(); return 0;
  }
}
}  // namespace

int32_t VertexBuilder_Stride(uint32_t format) {
  if (format & kCustomFormatBit) {
    if (const VertexFormat* f = VertexFormat_Find(format)) return static_cast<int32_t>(f->byteSize);
    DebugConsoleOutput("Invalid vertex format: 0x%x\n", format);
    // The ring and capacity sums divide by the stride, so an unknown custom format must not yield
    // 0.
    return 1;
  }
  return static_cast<int32_t>(format);
}

// Reserves n vertices in the batch and returns where to write them, first submitting the open
// batch if the new vertices cannot join it. The pointer holds only until the next call, which may
// submit the batch or move its memory.
void* VertexBuilder_AllocVerts(int32_t kind, D3DTexture* texture, uint32_t format, int n) {
  ++s_stats.allocCalls;
  int hint;
  // Vertices join only if one draw call can serve them all: same texture, kind and format, no
  // pending state change, and a kind that is not a strip or fan.
  if (texture == s_b.texture && kind == s_b.kind && format == s_b.format && !RenderStateManager::AnyDirty() &&
      !s_b.cannotAppend && s_b.count + n <= s_b.capacity) {
    hint = s_b.count;
  } else {
    // Read before the flush, which sets the count back to 0.
    const int c = s_b.count;
    const bool overflowed = c + n > s_b.capacity;
    VertexBuilder_Flush();
    s_b.kind = kind;
    s_b.texture = texture;
    s_b.format = format;
    s_b.stride = VertexBuilder_Stride(format);
    // Strips and fans stay alone, since appended vertices would be connected to the previous
    // shape.
    s_b.cannotAppend = kind == PR_LineStrip || kind == PR_TriangleStrip || kind == PR_TriangleFan;
    // If the batch ran out of room, space for its old count is reserved as well, so that batches
    // get longer. With 60 of 64 vertices used and 6 more wanted at stride 16, room for 66 needs
    // 1056 bytes, which grows to 2048 bytes or 128 vertices.
    hint = overflowed ? c : 0;
    if (hint + n > kMaxHintVerts) hint = 0;
  }
  uint64_t need = static_cast<uint64_t>(s_b.stride) * static_cast<uint64_t>(hint + n);
  // Checked in bytes on both paths. This is the real guard when capacity was worked out with a
  // smaller stride than the current one.
  if (need > s_b.size) {
    uint64_t size = NextPowerOfTwo(need);
    s_b.verts = static_cast<uint8_t*>(MemoryManager::ReAlloc(s_b.verts, size, __FILE__, __LINE__));
    s_b.size = size;
    s_b.capacity = static_cast<int>(size / static_cast<uint64_t>(s_b.stride));
  }
  void* at = s_b.verts + static_cast<size_t>(s_b.count) * s_b.stride;
  s_b.count += n;
  return at;
}

// Never below empty: the next vertices would be written before the batch's memory.
void VertexBuilder_ReturnVerts(int count) { s_b.count -= std::clamp(count, 0, s_b.count); }

// The queued vertices are drawn before the state manager's own flush, because they were queued
// under the states that held before any pending change.
void VertexBuilder_Flush() {
  if (s_b.kind != -1) Submit();
  RenderStateManager::Flush();
}

// Advancing the frame number is what lets ChooseRingBuffer reuse older buffers. Vertices still
// queued are dropped, not drawn, so flush before calling this.
void VertexBuilder_EndFrame() {
  ++s_b.frame;
  s_b.kind = -1;
  s_b.count = 0;
  s_b.tileQuads = false;
}

// Call it after VertexBuilder_AllocVerts: that call may submit the previous batch, and a mark set
// earlier would go to that batch and be cleared with it.
void VertexBuilder_MarkTileQuads() { s_b.tileQuads = true; }

// Keeps a dead pointer from reaching GR_SetTexture, and keeps a new texture at the same address
// from matching the old batch. Nothing is submitted: vertices still queued are drawn with a null
// texture.
void VertexBuilder_ForgetTexture(D3DTexture* t) {
  if (t && s_b.texture == t) s_b.texture = nullptr;
}

// A stage outside 0 to 7 falls back to 0.
void VertexBuilder_SetBaseStage(uint32_t stage) { s_b.baseStage = stage < 8 ? stage : 0; }

// Drops the device objects but keeps the batch's CPU memory and queued vertices. The ring rebuilds
// itself on the next submit; the built-in shaders and layouts return only through
// GR_D3D_CreateBuiltinShaders.
void VertexBuilder_ReleaseAll() {
  for (VertexBufferD3D* v = s_b.ring; v;) {
    VertexBufferD3D* next = v->next;
    delete v;
    v = next;
  }
  s_b.ring = s_b.current = nullptr;
  s_b.ringCount = 0;
  s_sh = Shaders{};
}

void VertexBuilder_ForgetFormat(uint32_t format) {
  // Submitted before the caches are cleared, as drawing the batch still needs the format's stride
  // and layout.
  if (s_b.kind != -1 && s_b.format == format) VertexBuilder_Flush();
  for (auto& cache : s_sh.custom) cache.erase(format);
  GR_Shader_ForgetFormat(format);
}

void VertexBuilder_DrawBuffer(int32_t kind, uint32_t count, uint32_t offset, uint32_t format, D3DTexture* texture,
                              VertexBufferD3D* buffer) {
  if (!buffer || !buffer->buffer) return;
  // The batch goes first to keep the order of drawing. A fan must not be passed to this function,
  // see VertexBuilder_CanDrawDirect.
  VertexBuilder_Flush();
  GR_SetTexture(s_b.baseStage, texture);
  GR_D3D_DrawVertices(kind, count, offset, format, buffer->buffer.get());
  ++s_stats.drawCalls;
}

uint32_t VertexBuilder_GetMaxBatchBytes() { return kVertexRingBytes; }
bool VertexBuilder_CanDrawDirect(int32_t kind) { return kind != PR_TriangleFan; }
bool VertexFormat_HasPositionColour(uint32_t mask) { return (mask & 6u) == 6u; }
VertexBuilderStats& VertexBuilder_Stats() { return s_stats; }
int VertexBuilder_RingCount() { return s_b.ringCount; }

// Returns -1 past the end of the ring.
int32_t VertexBuilder_RingBufferSize(int index) {
  VertexBufferD3D* v = s_b.ring;
  for (int i = 0; v && i < index; ++i) v = v->next;
  return v ? v->size : -1;
}

// Needs a device. With flag 2 the buffer is dynamic and written by mapping; without it the CPU
// cannot map it and Upload fills it. False means the create call failed, which has already been
// reported.
bool VertexBufferD3D::Create(uint32_t fmt, uint32_t vertexCount, uint32_t fl) {
  format = fmt;
  stride = VertexBuilder_Stride(fmt);
  flags = fl;
  size = static_cast<int32_t>(vertexCount * static_cast<uint32_t>(stride));
  BufferDesc d;
  d.ByteWidth = static_cast<uint32_t>(size);
  d.BindFlags = BIND_VERTEX_BUFFER;
  if (fl & 2) {
    d.usage = Usage::Dynamic;
    d.CPUAccessFlags = CPU_ACCESS_WRITE;
  }
  Buffer* b = nullptr;
  HRESULT hr = GR_D3D_Device()->CreateBuffer(&d, nullptr, &b);
  GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
  Adopt(&buffer, b);
  return buffer.get() != nullptr;
}

void VertexBufferD3D::Upload(const void* data, uint32_t length) {
  if (!buffer) return;
  // Data longer than the buffer is cut off; shorter data leaves the rest of the buffer as it was.
  uint32_t n = std::min(length, static_cast<uint32_t>(size));
  // For a buffer the box counts bytes from left to right, here 0 to n, and must be 1 high and 1
  // deep.
  Box box{0, 0, 0, n, 1, 1};
  GR_D3D_Context()->UpdateSubresource(buffer.get(), 0, &box, data, 0, 0);
}

// Only the device buffer goes; format, stride and size stay readable, and Create can fill the
// record again.
void VertexBufferD3D::ReleaseBuffer() { buffer = Ref<Buffer>(); }

// Starts by releasing everything, so it can be called again for a new device. Without a device it
// leaves no shaders at all.
void GR_D3D_CreateBuiltinShaders() {
  VertexBuilder_ReleaseAll();
  Device* dev = GR_D3D_Device();
  if (!dev) return;
  const BuiltinShader vsIds[4] = {BuiltinShader::VS_Plain, BuiltinShader::VS_Textured, BuiltinShader::VS_3D,
                                  BuiltinShader::VS_Lit3D};
  for (int i = 0; i < 4; ++i) {
    ShaderBlob vb = BuiltinShaderBlob(vsIds[i]);
    VertexShader* vs = nullptr;
    GR_D3D_CheckResult(dev->CreateVertexShader(vb.data, vb.size, &vs), "", __FILE__, __LINE__);
    Adopt(&s_sh.vs[i], vs);
    // Only the plain pair has its own pixel shader; the other three share the textured one.
    ShaderBlob pb = BuiltinShaderBlob(i == 0 ? BuiltinShader::PS_Plain : BuiltinShader::PS_Textured);
    PixelShader* ps = nullptr;
    GR_D3D_CheckResult(dev->CreatePixelShader(pb.data, pb.size, &ps), "", __FILE__, __LINE__);
    Adopt(&s_sh.ps[i], ps);
  }
  // The offsets add up to the format id: 12 + 12 + 4 + 8 = 36, and likewise 16 and 24 below.
  // Elements are matched to shader inputs by name, so the 24-byte format may put its position
  // last.
  const InputElementDesc l36[] = {{"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0},
                                  {"NORMAL", 0, Format::R32G32B32_FLOAT, 0, 12},
                                  {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 24},
                                  {"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 28}};
  const InputElementDesc l16[] = {{"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0}, {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 12}};
  const InputElementDesc l24[] = {{"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 0},
                                  {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 8},
                                  {"POSITION", 0, Format::R32G32B32_FLOAT, 0, 12}};
  // The 36-byte layout is created against the unlit 3D shader and serves the lit pair too.
  struct { const InputElementDesc* e; uint32_t n; BuiltinShader vs; Ref<InputLayout>* out; } layouts[] = {
      {l36, 4, BuiltinShader::VS_3D, &s_sh.layout36},
      {l16, 2, BuiltinShader::VS_Plain, &s_sh.layout16},
      {l24, 3, BuiltinShader::VS_Textured, &s_sh.layout24}};
  for (auto& l : layouts) {
    ShaderBlob b = BuiltinShaderBlob(l.vs);
    InputLayout* lay = nullptr;
    GR_D3D_CheckResult(dev->CreateInputLayout(l.e, l.n, b.data, b.size, &lay), "GR_D3D_Device->CreateInputLayout",
                       __FILE__, __LINE__);
    Adopt(l.out, lay);
  }
}

// The one place where vertices are drawn, both for the batch and for script buffers. The offset is
// in bytes. It does not flush the batch, since Submit itself calls it.
void GR_D3D_DrawVertices(int32_t kind, uint32_t count, uint32_t offset, uint32_t format, Buffer* buffer) {
  DeviceContext* ctx = GR_D3D_Context();
  if (!ctx) return;
  const uint32_t stride = static_cast<uint32_t>(VertexBuilder_Stride(format));
  InputLayout* layout = nullptr;
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  // A current game shader with device objects draws; one without them (its bytecode was
  // refused, or a script caught its compile error) leaves the built-in pair of the format.
  ShaderD3D* game = Shader_CurrentD3D();
  if (game) {
    vs = game->vs.get();
    ps = game->ps.get();
    game->BindConstantBuffers();
    layout = game->GetInputLayout(format);
    // The game shader has bound constant buffers of its own, so the built-in ones are marked to be
    // set again.
    GR_D3D_MarkStatesDirty(SD_BuiltinConstants);
  } else {
    int pair = PairFor(format, &layout);
    vs = s_sh.vs[pair].get();
    ps = s_sh.ps[pair].get();
  }
  if (!layout) {
    DebugConsoleOutput("Draw failed due to invalid input layout\n");
    return;
  }
  ctx->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  // Kinds 1 to 5 have the same values as the topologies. Anything else is drawn as points, which
  // is why Submit turns fans into lists first.
  Topology t = kind >= 1 && kind <= 5 ? static_cast<Topology>(kind) : Topology::PointList;
  ctx->IASetPrimitiveTopology(t);
  ctx->IASetInputLayout(layout);
  ctx->VSSetShader(vs);
  ctx->PSSetShader(ps);
  GR_D3D_ApplyStates(game == nullptr);
  // Without this, GR_D3D_Clear would take the depth buffer for still cleared and skip a clear that
  // is needed.
  if (GR_D3D_DrawWritesDepth()) {
    if (D3DTexture* d = GR_D3D_GetDepthTarget())
      if (d->objects) d->objects->depthClean = false;
  }
  ctx->Draw(count, 0);
}

namespace {
// Clears only the viewport's area by drawing a quad over it, as the device's own clear calls
// ignore the viewport. The matrices, states and targets it changes are put back at the end.
void ClearByDrawing(D3DTexture* const* targets, size_t count, uint32_t colour, float depth, uint32_t flags) {
  VertexBuilder_Flush();
  Matrix44 saved[3];
  GR_GetMatrix(MATRIX_WORLD, &saved[0]);
  GR_GetMatrix(MATRIX_VIEW, &saved[1]);
  GR_GetMatrix(MATRIX_PROJECTION, &saved[2]);
  Matrix44 id = Matrix44::Identity();
  // With identity matrices the corners at -1 and 1 land exactly on the viewport's edges.
  GR_SetMatrices(&id, &id, &id);
  RenderStateManager::PushStates();
  RenderStateManager::SetRenderState(RS_CullMode, 0);
  RenderStateManager::SetRenderState(RS_AlphaTestEnable, 0);
  RenderStateManager::SetRenderState(RS_BlendEnable, 0);
  // A clear of depth alone still draws the quad, but with every colour channel masked off.
  RenderStateManager::SetRenderState(RS_ColourWrite, (flags & 1) ? 15 : 0);
  if (flags & 2) {
    // Direct3D writes depth only while the depth test is enabled, so the test has to be on even
    // though nothing should be rejected.
    RenderStateManager::SetRenderState(RS_ZTestEnable, 1);
    RenderStateManager::SetRenderState(RS_ZFunc, 8);
    RenderStateManager::SetRenderState(RS_ZWriteEnable, 1);
  } else {
    RenderStateManager::SetRenderState(RS_ZTestEnable, 0);
  }
  // With several targets, each is bound in turn as target 0 and gets its own quad. One target, or
  // the swap chain, is already bound and needs a single pass.
  const bool pushed = count > 1 && GR_D3D_PushTargets();
  const size_t passes = std::max<size_t>(count, 1);
  for (size_t i = 0; i < passes; ++i) {
    if (pushed) GR_D3D_SetTarget(0, targets[i]);
    auto* v = static_cast<float*>(VertexBuilder_AllocVerts(PR_TriangleStrip, nullptr, 16, 4));
    const float pos[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
      v[k * 4] = pos[k][0];
      v[k * 4 + 1] = pos[k][1];
      v[k * 4 + 2] = depth;
      // The colour is copied as raw bits into the fourth float's place, byte 12, where the 16-byte
      // layout reads four colour bytes. Converting it to a float would change those bits.
      std::memcpy(&v[k * 4 + 3], &colour, 4);
    }
    // Must happen before the next target is set, or the quad would land in that one.
    VertexBuilder_Flush();
  }
  if (pushed) GR_D3D_PopTargets();
  // The three base matrices are enough, since GR_SetMatrices works out the two products again.
  GR_SetMatrices(&saved[0], &saved[1], &saved[2]);
  RenderStateManager::PopStates(false);
}
}  // namespace

// Flag 1 clears colour, flag 2 depth and stencil. If the viewport covers the whole target the
// device's clear calls are used, otherwise ClearByDrawing.
void GR_D3D_Clear(uint32_t colour, float depth, uint32_t flags) {
  DeviceContext* ctx = GR_D3D_Context();
  if (!ctx || flags == 0) return;
  // At most the four targets (or the swap chain's view): on the stack, as a frame clears a few times.
  D3DTexture* targets[4];
  RenderTargetView* views[4];
  size_t ntargets = 0, nviews = 0;
  int tw = 0, th = 0;
  for (int i = 0; i < 4; ++i) {
    D3DTexture* t = GR_D3D_GetTarget(i);
    if (!t) continue;
    // Device objects are made lazily, so a target not used yet may have no view until this call.
    GR_D3D_EnsureTexture(t, false, -1);
    if (!t->objects || !t->objects->rtv) continue;
    // The first usable target gives the size that the viewport is compared with.
    if (ntargets == 0) {
      tw = t->width;
      th = t->height;
    }
    targets[ntargets++] = t;
    views[nviews++] = t->objects->rtv.get();
  }
  DepthStencilView* dsv = nullptr;
  D3DTextureObjects* depthObjects = nullptr;
  if (D3DTexture* d = GR_D3D_GetDepthTarget()) {
    if (d->objects) {
      dsv = d->objects->dsv.get();
      depthObjects = d->objects;
    }
  }
  if (ntargets == 0) {
    if (RenderTargetView* sv = GR_D3D_SwapChainView()) views[nviews++] = sv;
    tw = GR_Display().swapWidth;
    th = GR_Display().swapHeight;
  }
  const GR_Viewport& vp = GR_GetDeviceViewport();
  // A viewport of 0, 0, 640, 480 on a 640 x 480 target takes the direct way; one of 320 x 480 has
  // to be drawn.
  if (vp.x == 0 && vp.y == 0 && vp.w == tw && vp.h == th) {
    GR_D3D_SaveStateBlock();
    GR_D3D_WriteStateDirect(RS_ColourWrite, 15);
    if (flags & 1) {
      // Red is the lowest byte: 0xFF0000FF becomes 1, 0, 0, 1, an opaque red.
      const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                             static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                             static_cast<float>((colour >> 24) & 0xFF) / 255.0f};
      for (size_t i = 0; i < nviews; ++i) ctx->ClearRenderTargetView(views[i], rgba);
    }
    // A depth buffer nothing wrote since its last clear already holds what the clear writes.
    if ((flags & 2) && dsv && !depthObjects->depthClean) {
      // Writes the fixed values that depthClean stands for; the depth argument is used by the
      // drawn clear.
      ctx->ClearDepthStencilView(dsv, CLEAR_DEPTH | CLEAR_STENCIL, 1.0f, 0);
      depthObjects->depthClean = true;
    }
    GR_D3D_RestoreStateBlock();
    return;
  }
  ClearByDrawing(targets, ntargets, colour, depth, flags);
}

// An index outside 0 to 4 leaves the output untouched.
void GR_GetMatrix(int index, Matrix44* out) {
  if (index >= 0 && index < 5) *out = s_matrices[index];
}

void GR_GetMatrixSet(Matrix44 out[5]) { std::memcpy(out, s_matrices, sizeof s_matrices); }

// The two products cannot be set, as they are derived from these three; other indices are ignored.
void GR_SetMatrix(int index, const Matrix44& m) {
  if (index == MATRIX_WORLD) GR_SetMatrices(&m, nullptr, nullptr);
  else if (index == MATRIX_VIEW) GR_SetMatrices(nullptr, &m, nullptr);
  else if (index == MATRIX_PROJECTION) GR_SetMatrices(nullptr, nullptr, &m);
}

// A null pointer keeps that matrix as it is. Without a device nothing is stored, not even the
// matrices.
void GR_SetMatrices(const Matrix44* world, const Matrix44* view, const Matrix44* projection) {
  if (!GR_D3D_Device()) return;
  // Queued vertices belong to the old matrices and have to be drawn before these change.
  VertexBuilder_Flush();
  if (world) s_matrices[MATRIX_WORLD] = *world;
  if (view) s_matrices[MATRIX_VIEW] = *view;
  if (projection) s_matrices[MATRIX_PROJECTION] = *projection;
  if (world || view) Matrix_Multiply(&s_matrices[MATRIX_WORLD_VIEW], &s_matrices[MATRIX_WORLD], &s_matrices[MATRIX_VIEW]);
  // Always worked out again, since any of the three matrices affects it. It must follow the
  // world-view product it is built from.
  Matrix_Multiply(&s_matrices[MATRIX_WVP], &s_matrices[MATRIX_WORLD_VIEW], &s_matrices[MATRIX_PROJECTION]);
  Shader_UploadMatrices();
  GR_D3D_MarkStatesDirty(SD_Matrices);
  // A new world matrix alone does not move the frustum.
  if (view || projection) s_frustumChanged = true;
}

// Reading clears the flag, so only one caller sees each change.
bool GR_TakeFrustumChanged() {
  bool c = s_frustumChanged;
  s_frustumChanged = false;
  return c;
}

// Does nothing on success. Once a lost device has been reported it stays silent, so the failures
// that follow do not each bring up a message.
void GR_D3D_CheckResult(HRESULT hr, const char* call, const char* path, int line) {
  if (!Failed(hr) || GR_D3D_DeviceLostReported()) return;
  const char* file = "";
  if (path) {
    const char* a = std::strrchr(path, '/');
    const char* b = std::strrchr(path, '\\');
    // Takes the later of the last slash and last backslash, or the whole path if it has neither.
    // The separator stays in the name: "src/a.cpp" gives "/a.cpp".
    file = std::max(a ? a : path, b ? b : path);
  }
  char text[1024];
  std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                static_cast<unsigned>(hr), call ? call : "", line, file);
  if (hr == DXGI_ERROR_DEVICE_REMOVED) {
    // Set before anything else is done about the loss, so that later failures return at the top.
    GR_D3D_SetDeviceLostReported();
    HRESULT reason = GR_D3D_Device() ? GR_D3D_Device()->GetDeviceRemovedReason() : hr;
    size_t n = std::strlen(text);
    std::snprintf(text + n, sizeof text - n, "\nDevice lost - reason: 0x%x\n", static_cast<unsigned>(reason));
    // When the device gives no more specific reason than removal, the text goes to the console
    // only; other reasons are shown as a message.
    if (reason == DXGI_ERROR_DEVICE_REMOVED) {
      DebugConsoleOutput("%s", text);
      return;
    }
  }
  GR_ShowMessage(text);
}
