// The immediate context of the software device: binding, Map/Unmap, sub-resource updates,
// copies, clears, and the front of the pipeline (vertex fetch and vertex stage). All work
// is done at once on the calling thread, so Flush has nothing to do.
// Depends on: Host_GraphicsInternal.h, Host_GraphicsShader.h.
#include <algorithm>
#include <unordered_map>

#include "Host/Graphics/Host_GraphicsShader.h"

namespace hostgfx {

namespace {
// Byte comparison of two short runs (a vertex's inputs), inline.
inline bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  // Eight bytes are compared a step, through memcpy because vertex data need not be aligned; a
  // length that is no multiple of eight ends in single bytes. A run of 28 bytes takes three word
  // compares and four byte compares, and a run of zero bytes counts as equal.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A box empty in any dimension (front >= back included) selects nothing: updates and copies
// through it do nothing, as on Direct3D 11.
// A slot given the object it already holds keeps it: no count taken and given back.
template <class T>
inline void Hold(Ref<T>& slot, T* p) {
  if (slot.get() != p) slot = Ref<T>(p);
}

// A null box is not empty: it stands for the whole sub-resource, and the callers fill in the full
// extent after this test.
bool BoxIsEmpty(const Box* b) { return b && (b->left >= b->right || b->top >= b->bottom || b->front >= b->back); }

// Counts changes of any context's vertex stage or input layout. What a draw finds of the layout
// elements the stage reads is kept for the next draw while the count stays: a stage or layout
// can only be freed after it was unbound, so a kept pointer never names a newer object.
std::atomic<uint64_t> g_inputBindings{0};

// The layout element of each input the vertex stage reads, kept from the last draw.
struct InputMap {
  // The value of g_inputBindings when the map was built; another value now means a stage or layout
  // was changed somewhere and the map must be built again.
  uint64_t bindings = 0;
  const DeviceContext* ctx = nullptr;
  const ShaderProgram* vs = nullptr;
  const InputLayout* layout = nullptr;
  // Stays false after a failed lookup, so an incomplete map is never taken for the next draw.
  bool valid = false;
  // One pointer per vertex stage input, in the order the program lists them, each pointing into
  // the elements of the bound layout.
  std::vector<const InputLayout::Element*> map;
};
}  // namespace

// The state object exists from construction on, so the methods below use state_ without testing
// it.
DeviceContext::DeviceContext(Device* device) : device_(device), state_(std::make_unique<PipelineState>()) {}
DeviceContext::~DeviceContext() = default;

void DeviceContext::ClearState() {
  *state_ = PipelineState();
  // The assignment above drops the stage and layout without going through their setters, so the
  // count must be raised here, or a draw could go on using pointers into a freed layout.
  g_inputBindings.fetch_add(1, std::memory_order_relaxed);
}

void DeviceContext::IASetInputLayout(InputLayout* l) {
  // Binding the same layout again leaves the count alone, which is what lets the kept input map
  // survive from draw to draw.
  if (state_->layout.get() == l) return;
  Hold(state_->layout, l);
  g_inputBindings.fetch_add(1, std::memory_order_relaxed);
}

void DeviceContext::IASetVertexBuffers(uint32_t start, uint32_t count, Buffer* const* b, const uint32_t* strides,
                                       const uint32_t* offsets) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t slot = start + i;
    // Null entries for other slots pass silently, since unbinding a slot that is not served
    // changes nothing.
    if (slot != 0) {
      if (b && b[i]) Log("IASetVertexBuffers: slot %u is not served (vertex slot 0 only)", slot);
      continue;
    }
    // A null buffer unbinds the slot; a draw then still runs, with its vertex inputs read as zero.
    Hold(state_->vb, b ? b[i] : nullptr);
    state_->vbStride = strides ? strides[i] : 0;
    state_->vbOffset = offsets ? offsets[i] : 0;
  }
}

void DeviceContext::IASetIndexBuffer(Buffer* b, Format f, uint32_t offset) {
  // A refused format unbinds the buffer, so DrawIndexed logs and stops. Were it kept, DrawIndexed
  // would read it as 16-bit indices, which is how it treats whatever is not R32_UINT.
  if (b && f != Format::R16_UINT && f != Format::R32_UINT) {
    Log("IASetIndexBuffer: index format %u refused (R16_UINT or R32_UINT)", static_cast<unsigned>(f));
    b = nullptr;
  }
  state_->ib = Ref<Buffer>(b);
  state_->ibFormat = f;
  state_->ibOffset = offset;
}

void DeviceContext::IASetPrimitiveTopology(Topology t) { state_->topology = t; }
void DeviceContext::VSSetShader(VertexShader* s) {
  // As with the layout, an unchanged stage must not raise the count, or each draw would search the
  // layout elements again.
  if (state_->vs.get() == s) return;
  Hold(state_->vs, s);
  g_inputBindings.fetch_add(1, std::memory_order_relaxed);
}
void DeviceContext::PSSetShader(PixelShader* s) { Hold(state_->ps, s); }

void DeviceContext::VSSetConstantBuffers(uint32_t start, uint32_t count, Buffer* const* b) {
  // Slots from 14 up are dropped without a message; a null array unbinds the whole range.
  for (uint32_t i = 0; i < count && start + i < 14; ++i) Hold(state_->vsCB[start + i], b ? b[i] : nullptr);
}
void DeviceContext::PSSetConstantBuffers(uint32_t start, uint32_t count, Buffer* const* b) {
  for (uint32_t i = 0; i < count && start + i < 14; ++i) Hold(state_->psCB[start + i], b ? b[i] : nullptr);
}
void DeviceContext::PSSetShaderResources(uint32_t start, uint32_t count, ShaderResourceView* const* v) {
  for (uint32_t i = 0; i < count; ++i) {
    if (start + i >= 8) {
      Log("PSSetShaderResources: stage %u is not served (8 stages)", start + i);
      // Later entries have higher stage numbers still, so one message covers them and the loop can
      // end.
      break;
    }
    Hold(state_->srv[start + i], v ? v[i] : nullptr);
  }
}
void DeviceContext::PSSetSamplers(uint32_t start, uint32_t count, SamplerState* const* s) {
  for (uint32_t i = 0; i < count; ++i) {
    if (start + i >= 8) {
      Log("PSSetSamplers: stage %u is not served (8 stages)", start + i);
      break;
    }
    Hold(state_->sampler[start + i], s ? s[i] : nullptr);
  }
}

void DeviceContext::OMSetRenderTargets(uint32_t count, RenderTargetView* const* views, DepthStencilView* dsv) {
  if (count > kMaxTargets) Log("OMSetRenderTargets: %u targets given, only %d are served", count, kMaxTargets);
  // Every slot is written, not just the first count: binding fewer targets than before unbinds the
  // others, and a null array unbinds them all.
  for (uint32_t i = 0; i < kMaxTargets; ++i) state_->rtv[i] = Ref<RenderTargetView>(i < count && views ? views[i] : nullptr);
  state_->dsv = Ref<DepthStencilView>(dsv);
}

void DeviceContext::OMGetRenderTargets(uint32_t count, RenderTargetView** views, DepthStencilView** dsv) {
  for (uint32_t i = 0; i < count && views; ++i) {
    // Slots past kMaxTargets are reported as null. Each view handed out gets a reference of its
    // own below, which the caller has to release.
    views[i] = i < kMaxTargets ? state_->rtv[i].get() : nullptr;
    if (views[i]) views[i]->AddRef();
  }
  if (dsv) {
    *dsv = state_->dsv.get();
    if (*dsv) (*dsv)->AddRef();
  }
}

void DeviceContext::OMSetBlendState(BlendState* s, const float factor[4], uint32_t mask) {
  Hold(state_->blend, s);
  // A null factor stands for 1 in all four channels.
  for (int i = 0; i < 4; ++i) state_->blendFactor[i] = factor ? factor[i] : 1.0f;
  state_->sampleMask = mask;
}
void DeviceContext::OMSetDepthStencilState(DepthStencilState* s, uint32_t ref) {
  Hold(state_->depth, s);
  state_->stencilRef = ref;
}
void DeviceContext::RSSetState(RasterizerState* s) { Hold(state_->raster, s); }
void DeviceContext::RSSetViewports(uint32_t count, const Viewport* vps) {
  // A count of zero or a null array leaves no viewport set; the old values stay in the state but
  // the flag says they do not count.
  state_->hasViewport = count > 0 && vps;
  if (state_->hasViewport) {
    const Viewport& v = vps[0];
    auto ok = [](float f, float lo, float hi) { return f >= lo && f <= hi; };   // false for NaN
    if (!ok(v.TopLeftX, -32768.0f, 32767.0f) || !ok(v.TopLeftY, -32768.0f, 32767.0f) || !ok(v.Width, 0.0f, 32768.0f) ||
        !ok(v.Height, 0.0f, 32768.0f) || !ok(v.MinDepth, 0.0f, 1.0f) || !ok(v.MaxDepth, 0.0f, 1.0f)) {
      Log("RSSetViewports: viewport (%g, %g, %g, %g, depth %g..%g) outside the device's range; nothing will be drawn",
          v.TopLeftX, v.TopLeftY, v.Width, v.Height, v.MinDepth, v.MaxDepth);
      // The refused viewport is not stored, and the previous one must not be used in its place, so
      // the flag is cleared.
      state_->hasViewport = false;
      return;
    }
    state_->viewport = v;
  }
  if (count > 1) Log("RSSetViewports: %u viewports given, only the first is served", count);
}
void DeviceContext::RSSetScissorRects(uint32_t count, const Rect* r) {
  // The stored rectangle means something only while this flag is set; without a rectangle the old
  // one is left as it was.
  state_->hasScissor = count > 0 && r;
  if (state_->hasScissor) state_->scissor = r[0];
}

void DeviceContext::ClearRenderTargetView(RenderTargetView* v, const float rgba[4]) {
  if (!v || !rgba) return;
  Clear_ColourView(v->texture.get(), v->mip, rgba);
}

void DeviceContext::ClearDepthStencilView(DepthStencilView* v, uint32_t flags, float depth, uint8_t stencil) {
  if (!v) return;
  Texture2D* t = v->texture.get();
  float d = depth > 0.0f ? (depth < 1.0f ? depth : 1.0f) : 0.0f;   // NaN counts as 0
  // Depth is scaled to 24 bits and rounded to nearest: 0.5 gives 8388608 and 1.0 gives 16777215.
  // The sum needs double, because in float 16777215.5 rounds to 16777216, whose set bit 24 would
  // run into the stencil.
  uint32_t dq = static_cast<uint32_t>(static_cast<double>(d) * 16777215.0 + 0.5);
  auto* p = reinterpret_cast<uint32_t*>(t->Pixels(v->mip));
  size_t n = static_cast<size_t>(t->MipWidth(v->mip)) * t->MipHeight(v->mip);
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = p[i];
    // A texel holds depth in its low 24 bits and stencil in the top 8. Each flag replaces only its
    // own part, so clearing one keeps the other.
    if (flags & CLEAR_DEPTH) x = (x & 0xFF000000u) | dq;
    if (flags & CLEAR_STENCIL) x = (x & 0x00FFFFFFu) | (static_cast<uint32_t>(stencil) << 24);
    p[i] = x;
  }
}

HRESULT DeviceContext::Map(Resource* r, uint32_t sub, MapType type, uint32_t flags, MappedSubresource* out) {
  if (!r || !out) {
    Log("Map: no resource or no output");
    return E_INVALIDARG;
  }
  *out = MappedSubresource();
  Usage usage;
  uint32_t cpu;
  // The kind decides which class the resource is cast to, here and in the other methods that take
  // a Resource; the casts themselves check nothing.
  if (r->Kind() == ResourceKind::Buffer) {
    auto* b = static_cast<Buffer*>(r);
    usage = b->desc.usage;
    cpu = b->desc.CPUAccessFlags;
    if (sub != 0) { Log("Map: buffer sub-resource %u does not exist", sub); return E_INVALIDARG; }
  } else {
    auto* t = static_cast<Texture2D*>(r);
    usage = t->desc.usage;
    cpu = t->desc.CPUAccessFlags;
    if (sub >= t->desc.MipLevels) { Log("Map: texture sub-resource %u does not exist", sub); return E_INVALIDARG; }
  }
  bool read = type == MapType::Read || type == MapType::ReadWrite;
  // WriteDiscard and WriteNoOverwrite count as writing too; only Read does not.
  bool write = type != MapType::Read;
  // Stays false for usages other than dynamic and staging, so those can never be mapped.
  bool ok = false;
  if (usage == Usage::Dynamic) {
    // A dynamic resource is mapped for writing only, and a texture only with WriteDiscard;
    // WriteNoOverwrite is served for buffers alone.
    ok = type == MapType::WriteDiscard || (type == MapType::WriteNoOverwrite && r->Kind() == ResourceKind::Buffer);
  } else if (usage == Usage::Staging) {
    // Staging needs the CPU access flag of each direction asked for: ReadWrite on a resource with
    // only CPU_ACCESS_READ passes the read test, fails the write test and is refused.
    ok = (type == MapType::Read || type == MapType::Write || type == MapType::ReadWrite) && (!read || (cpu & CPU_ACCESS_READ)) &&
         (!write || (cpu & CPU_ACCESS_WRITE));
  }
  if (!ok) {
    Log("Map: map type %u is not allowed on a resource of usage %u with CPU access 0x%x", static_cast<unsigned>(type),
        static_cast<unsigned>(usage), cpu);
    return E_INVALIDARG;
  }
  if (r->Kind() == ResourceKind::Buffer) {
    auto* b = static_cast<Buffer*>(r);
    b->mapped = true;
    // The caller gets the buffer's own storage. WriteDiscard brings no fresh memory, so the old
    // bytes are still there until they are overwritten.
    out->pData = b->data.data();
    out->RowPitch = out->DepthPitch = b->desc.ByteWidth;
  } else {
    auto* t = static_cast<Texture2D*>(r);
    // One bit per level. CanTakeLevel0Of refuses a texture with any bit set, because exchanging
    // levels would leave the caller's pointer aimed at bytes that now belong to the other texture.
    t->mappedMask |= 1u << sub;
    out->pData = t->Pixels(sub);
    out->RowPitch = t->RowPitch(sub);
    out->DepthPitch = out->RowPitch * t->MipHeight(sub);
  }
  return S_OK;
}

void DeviceContext::Unmap(Resource* r, uint32_t sub) {
  if (!r) return;
  if (r->Kind() == ResourceKind::Buffer) {
    // Nothing is copied back, since the mapped pointer was the storage itself.
    static_cast<Buffer*>(r)->mapped = false;
  } else {
    // Only this level's bit is cleared, so other levels stay mapped. The mask with 31 keeps the
    // shift within the width of the word.
    static_cast<Texture2D*>(r)->mappedMask &= ~(1u << (sub & 31));
  }
}

void DeviceContext::UpdateSubresource(Resource* r, uint32_t sub, const Box* box, const void* data, uint32_t rowPitch,
                                      uint32_t) {
  if (!r || !data) { Log("UpdateSubresource: no resource or no data"); return; }
  if (BoxIsEmpty(box)) return;
  if (r->Kind() == ResourceKind::Buffer) {
    auto* b = static_cast<Buffer*>(r);
    if (b->desc.usage != Usage::Default) { Log("UpdateSubresource: only default-usage buffers can be updated"); return; }
    // For a buffer, left and right of the box are byte offsets and the other fields choose
    // nothing.
    uint32_t left = box ? box->left : 0, right = box ? box->right : b->desc.ByteWidth;
    if (sub != 0 || left >= right || right > b->desc.ByteWidth) {
      Log("UpdateSubresource: byte range %u..%u outside the buffer of %u", left, right, b->desc.ByteWidth);
      return;
    }
    memcpy(b->data.data() + left, data, right - left);
    return;
  }
  auto* t = static_cast<Texture2D*>(r);
  if (t->desc.usage != Usage::Default) { Log("UpdateSubresource: only default-usage textures can be updated"); return; }
  if (sub >= t->desc.MipLevels) { Log("UpdateSubresource: sub-resource %u does not exist", sub); return; }
  uint32_t w = t->MipWidth(sub), h = t->MipHeight(sub), bpp = FormatBytes(t->desc.format);
  Box b = box ? *box : Box{0, 0, 0, w, h, 1};
  // Only the far edges need a test: an empty box has already returned, so left is below right and
  // top below bottom.
  if (b.right > w || b.bottom > h) {
    Log("UpdateSubresource: box (%u,%u)-(%u,%u) outside the %u x %u level", b.left, b.top, b.right, b.bottom, w, h);
    return;
  }
  uint32_t bytes = (b.right - b.left) * bpp;
  // The pitch is only used to step from one row to the next, so a single-row update may pass any
  // value, zero included.
  if (rowPitch < bytes && b.bottom - b.top > 1) { Log("UpdateSubresource: row pitch %u below the row of %u bytes", rowPitch, bytes); return; }
  // The source data begins at the box's corner, not the level's: with top at 10, level row 10 is
  // read from data row 0 and row 11 from one rowPitch further on.
  for (uint32_t y = b.top; y < b.bottom; ++y) {
    memcpy(t->Pixels(sub) + static_cast<size_t>(y) * t->RowPitch(sub) + b.left * bpp,
           static_cast<const uint8_t*>(data) + static_cast<size_t>(y - b.top) * rowPitch, bytes);
  }
}

void DeviceContext::CopyResource(Resource* dst, Resource* src) {
  if (!dst || !src || dst == src || dst->Kind() != src->Kind()) { Log("CopyResource: resources missing, equal or of different kinds"); return; }
  if (dst->Kind() == ResourceKind::Buffer) {
    auto *d = static_cast<Buffer*>(dst), *s = static_cast<Buffer*>(src);
    if (d->desc.ByteWidth != s->desc.ByteWidth) { Log("CopyResource: buffer sizes %u and %u differ", d->desc.ByteWidth, s->desc.ByteWidth); return; }
    d->data = s->data;
    return;
  }
  auto *d = static_cast<Texture2D*>(dst), *s = static_cast<Texture2D*>(src);
  if (d->desc.Width != s->desc.Width || d->desc.Height != s->desc.Height || d->desc.MipLevels != s->desc.MipLevels ||
      FormatBytes(d->desc.format) != FormatBytes(s->desc.format)) {
    Log("CopyResource: textures differ in size, levels or format");
    return;
  }
  // The source must hold its real bytes before they are copied. This comes first because the
  // source may stand for the destination's own level, which is about to be replaced.
  if (s->ContentPending()) s->WritePending();
  // Another texture may still stand for the destination's bytes, so that link is settled before
  // they change.
  d->DetachCopies();
  d->DropPending();   // every byte is replaced
  d->levels = s->levels;
  // The fill record describes the bytes just replaced. If it stayed, a later fill with the same
  // word would skip blocks that now hold copied pixels.
  d->ForgetFill();
}

void DeviceContext::CopySubresourceRegion(Resource* dst, uint32_t dstSub, uint32_t x, uint32_t y, uint32_t, Resource* src,
                                          uint32_t srcSub, const Box* box) {
  if (!dst || !src || dst->Kind() != src->Kind()) { Log("CopySubresourceRegion: resources missing or of different kinds"); return; }
  if (BoxIsEmpty(box)) return;
  if (dst->Kind() == ResourceKind::Buffer) {
    auto *d = static_cast<Buffer*>(dst), *s = static_cast<Buffer*>(src);
    uint32_t l = box ? box->left : 0, r = box ? box->right : s->desc.ByteWidth;
    // The end of the destination range is summed in 64 bits: x = 0xFFFFFFF0 with 32 bytes would
    // wrap to 16 in 32 bits and pass the test.
    if (r > s->desc.ByteWidth || l >= r || static_cast<uint64_t>(x) + (r - l) > d->desc.ByteWidth) { Log("CopySubresourceRegion: byte range outside a buffer"); return; }
    // Source and destination may be the same buffer with overlapping ranges, which memcpy does not
    // allow.
    memmove(d->data.data() + x, s->data.data() + l, r - l);
    return;
  }
  auto *d = static_cast<Texture2D*>(dst), *s = static_cast<Texture2D*>(src);
  if (dstSub >= d->desc.MipLevels || srcSub >= s->desc.MipLevels || FormatBytes(d->desc.format) != FormatBytes(s->desc.format)) {
    Log("CopySubresourceRegion: sub-resource missing or formats of different size");
    return;
  }
  uint32_t sw = s->MipWidth(srcSub), sh = s->MipHeight(srcSub), dw = d->MipWidth(dstSub), dh = d->MipHeight(dstSub);
  Box b = box ? *box : Box{0, 0, 0, sw, sh, 1};
  // The corner test on x and y also protects the subtractions below, which are unsigned and would
  // wrap if x were beyond dw.
  if (b.right > sw || b.bottom > sh || b.left >= b.right || b.top >= b.bottom || x >= dw || y >= dh) {
    Log("CopySubresourceRegion: box (%u,%u)-(%u,%u) to (%u,%u) outside a texture", b.left, b.top, b.right, b.bottom, x, y);
    return;
  }
  // A box reaching past the destination is clipped without a message, while one reaching past the
  // source was refused above. A box 64 wide placed at x = 200 in a level of 256 copies 56 texels a
  // row.
  uint32_t w = std::min(b.right - b.left, dw - x), h = std::min(b.bottom - b.top, dh - y), bpp = FormatBytes(d->desc.format);
  for (uint32_t r = 0; r < h; ++r) {
    memmove(d->Pixels(dstSub) + (static_cast<size_t>(y + r) * dw + x) * bpp,
            s->Pixels(srcSub) + (static_cast<size_t>(b.top + r) * sw + b.left) * bpp, static_cast<size_t>(w) * bpp);
  }
}

void DeviceContext::ResolveSubresource(Resource* dst, uint32_t dstSub, Resource* src, uint32_t srcSub, Format) {
  // Single-sampled everywhere: resolving is a copy.
  CopySubresourceRegion(dst, dstSub, 0, 0, 0, src, srcSub, nullptr);
}

void DeviceContext::Draw(uint32_t count, uint32_t start) { DrawPrimitives(count, nullptr, start, 0); }

void DeviceContext::DrawIndexed(uint32_t count, uint32_t startIndex, int32_t baseVertex) {
  PipelineState& st = *state_;
  if (!st.ib) { Log("DrawIndexed: no index buffer bound"); return; }
  // Tested before the index array is allocated, so a wild count costs no memory.
  if (count > (1u << 24)) {
    Log("DrawIndexed: %u indices in one call is more than this device serves (16M); draw skipped", count);
    return;
  }
  uint32_t isz = st.ibFormat == Format::R32_UINT ? 4 : 2;
  std::vector<uint32_t> idx(count);
  const std::vector<uint8_t>& data = st.ib->data;
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = st.ibOffset + static_cast<size_t>(startIndex + i) * isz;
    // An index read beyond the buffer stays 0, so it names the vertex at baseVertex and the draw
    // goes on.
    uint32_t v = 0;
    if (at + isz <= data.size()) {
      if (isz == 4) {
        memcpy(&v, data.data() + at, 4);
      } else {
        uint16_t s;
        memcpy(&s, data.data() + at, 2);
        // The 16-bit strip cut is widened to the 32-bit one, so DrawPrimitives has a single value
        // to test for whatever the index size.
        v = s == 0xFFFF ? 0xFFFFFFFFu : s;
      }
    }
    idx[i] = v;
  }
  DrawPrimitives(count, idx.data(), 0, baseVertex);
}

void DeviceContext::DrawPrimitives(uint32_t count, const uint32_t* indices, uint32_t startVertex, int32_t baseVertex) {
  PipelineState& st = *state_;
  // Counts calls that reach this point, including those skipped below; a draw that DrawIndexed
  // refuses is not counted.
  ++drawCalls_;
  if (count == 0) return;
  if (count > (1u << 24)) {
    Log("Draw: %u vertices in one call is more than this device serves (16M); draw skipped", count);
    return;
  }
  if (!st.vs || !st.layout || st.topology == Topology::Undefined) {
    Log("Draw: vertex shader, input layout or topology missing; draw skipped");
    return;
  }
  ShaderProgram* vs = st.vs->program.get();
  thread_local InputMap kept;
  const uint64_t bindings = g_inputBindings.load(std::memory_order_relaxed);
  // The map is reused only if nothing it was built from has changed. The context is compared too,
  // because the map belongs to the thread and several contexts may draw on it.
  if (!kept.valid || kept.bindings != bindings || kept.ctx != this || kept.vs != vs || kept.layout != st.layout.get()) {
    // Cleared before the search, as the return for a missing element leaves the old map and its
    // keys in place.
    kept.valid = false;
    std::vector<ShaderInput> inputs = vs->Inputs();
    std::vector<const InputLayout::Element*> found(inputs.size(), nullptr);
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Inputs are matched by semantic name and index; the first matching element wins.
      for (const auto& e : st.layout->elements) {
        if (e.semantic == inputs[i].semantic && e.index == inputs[i].index) { found[i] = &e; break; }
      }
      if (!found[i]) {
        Log("Draw: the bound input layout lacks %s%u that the vertex shader reads; draw skipped", inputs[i].semantic.c_str(), inputs[i].index);
        return;
      }
    }
    kept.map = std::move(found);
    kept.valid = true;
    kept.bindings = bindings;
    kept.ctx = this;
    kept.vs = vs;
    kept.layout = st.layout.get();
  }
  const std::vector<const InputLayout::Element*>& map = kept.map;
  const size_t ninputs = map.size();
  ShaderEnv env;
  for (int i = 0; i < 14; ++i) {
    // These point straight into the bound buffers, so the buffers must stay as they are until the
    // draw is finished.
    if (st.vsCB[i]) { env.vsCB[i] = st.vsCB[i]->data.data(); env.vsCBSize[i] = st.vsCB[i]->desc.ByteWidth; }
  }
  int nvar = std::min(vs->VaryingCount(), kMaxVaryings);
  const std::vector<uint8_t>* vb = st.vb ? &st.vb->data : nullptr;
  uint32_t elementBytes[16] = {};
  for (size_t i = 0; i < ninputs && i < 16; ++i) elementBytes[i] = FormatBytes(map[i]->format);
  // The built-in textured stage with fog off on the sprite layout (position as three floats,
  // 8-bit colour, texture coordinate as two floats): the values RunVertex gives, read
  // straight from the vertex bytes.
  const bool sprite = vs->BuiltinId() == static_cast<uint32_t>(BuiltinShader::VS_Textured) && ninputs == 3 &&
                      map[0]->format == Format::R32G32B32_FLOAT &&
                      (map[1]->format == Format::R8G8B8A8_UNORM || map[1]->format == Format::B8G8R8A8_UNORM) &&
                      map[2]->format == Format::R32G32_FLOAT && !Shader_BuiltinFogOn(env);
  const bool spriteBgra = sprite && map[1]->format == Format::B8G8R8A8_UNORM;
  // Turns one vertex number into position and varyings, from the vertex bytes directly for the
  // sprite layout and through RunVertex otherwise.
  auto shade = [&](uint32_t vertex, ShadedVertex& out) {
    float in[16][4];
    size_t base = static_cast<size_t>(st.vbOffset) + static_cast<size_t>(vertex) * st.vbStride;
    // All three elements must lie inside the buffer. If one does not, the general path below takes
    // over and gives zero to just the elements that are outside.
    if (sprite && vb && base + map[0]->offset + 12 <= vb->size() && base + map[1]->offset + 4 <= vb->size() &&
        base + map[2]->offset + 8 <= vb->size()) {
      const uint8_t* b = vb->data() + base;
      float p[3];
      memcpy(p, b + map[0]->offset, 12);
      Shader_MulPoint(env.vsCB[0], env.vsCBSize[0], 128, p, out.pos);
      const uint8_t* c = b + map[1]->offset;
      // Varyings are in red, green, blue, alpha order; a BGRA vertex has red in byte 2 and blue in
      // byte 0, so those two trade places.
      out.var[0] = kUnormToFloat[c[spriteBgra ? 2 : 0]];
      out.var[1] = kUnormToFloat[c[1]];
      out.var[2] = kUnormToFloat[c[spriteBgra ? 0 : 2]];
      out.var[3] = kUnormToFloat[c[3]];
      memcpy(out.var + 4, b + map[2]->offset, 8);
      out.var[6] = 0.0f;
      out.var[7] = 0.0f;   // the rest is never read: every later stage stops at the stage's varying count
      return;
    }
    for (size_t i = 0; i < ninputs && i < 16; ++i) {
      size_t at = base + map[i]->offset;
      uint32_t bytes = elementBytes[i];
      if (vb && at + bytes <= vb->size()) {
        DecodeVertexElement(map[i]->format, vb->data() + at, in[i]);
      } else {
        in[i][0] = in[i][1] = in[i][2] = in[i][3] = 0.0f;   // reads outside the buffer give zero
      }
    }
    // Varyings the program leaves unwritten come out as zero instead of values from an earlier
    // draw, since the output entry may be reused.
    memset(out.var, 0, sizeof out.var);
    vs->RunVertex(env, in, out.pos, out.var);
  };
  // Kept between draws: no allocation or clearing in the steady state.
  thread_local std::vector<ShadedVertex> verts;
  // For each position in the draw, the entry of verts that holds its shaded vertex, or 0xFFFFFFFF
  // for a strip cut.
  thread_local std::vector<uint32_t> order;
  order.resize(count);
  if (!indices) {
    // The array only grows, so it can be longer than count and hold vertices of earlier draws. An
    // entry belongs to this draw only where order names it.
    if (verts.size() < count) verts.resize(count);
    // The workers must write this thread's arrays.
    ShadedVertex* shaded = verts.data();
    uint32_t* ord = order.data();
    // A vertex whose input bytes equal one of the three before it (sprite lists repeat two
    // corners per quad) shades the same: it refers to that one instead of being shaded again.
    size_t extent = 0;
    // The bytes from the start of a vertex to the end of its furthest input. Elements of 12, 4 and
    // 8 bytes at offsets 0, 12 and 16 give 24.
    for (size_t i = 0; i < ninputs && i < 16; ++i) extent = std::max<size_t>(extent, map[i]->offset + elementBytes[i]);
    auto inputBytes = [&](uint32_t vertex) -> const uint8_t* {
      size_t base = static_cast<size_t>(st.vbOffset) + static_cast<size_t>(vertex) * st.vbStride;
      // A vertex not wholly inside the buffer yields null and is never matched with another; shade
      // then handles its elements one at a time.
      return vb && extent > 0 && base + extent <= vb->size() ? vb->data() + base : nullptr;
    };
    auto shadeRange = [&](uint32_t first, uint32_t end) {
      for (uint32_t i = first; i < end; ++i) {
        ord[i] = i;
        if (const uint8_t* src = inputBytes(startVertex + i)) {
          // The search stops at the start of the range: ranges may be shaded on different threads,
          // so a vertex of another range may not be ready yet.
          for (uint32_t back = 1; back <= 3 && i >= first + back; ++back) {
            const uint8_t* prev = inputBytes(startVertex + i - back);
            if (prev && SameBytes(src, prev, extent)) {
              // Takes the neighbour's own reference, which already leads to a shaded entry. For
              // quad corners A B C C B D the order becomes 0 1 2 2 1 5, so four vertices are
              // shaded instead of six.
              ord[i] = ord[i - back];
              break;
            }
          }
        }
        if (ord[i] == i) shade(startVertex + i, shaded[i]);
      }
    };
    // The built-in vertex stages are pure functions of their inputs: the rasteriser shades
    // them in pieces, on the pool and next to where it uses them. An installed interpreter's
    // programs run here, on this thread, first.
    if (vs->BuiltinId() != 0) {
      const Rasterizer::ShadeRange lazy = [&](size_t first, size_t end) {
        shadeRange(static_cast<uint32_t>(first), static_cast<uint32_t>(end));
      };
      SpriteStream stream;
      const size_t firstByte = static_cast<size_t>(st.vbOffset) + static_cast<size_t>(startVertex) * st.vbStride;
      // True when every vertex of the draw lies inside the buffer, so the stream can be read
      // without a test per vertex. Six vertices of stride and extent 24 need 5 * 24 + 24 = 144
      // bytes. The count is at least 1 here, so count - 1 cannot wrap.
      const bool whole = sprite && vb && st.vbStride > 0 &&
                         firstByte + static_cast<size_t>(count - 1) * st.vbStride + extent <= vb->size();
      if (whole) {
        stream.base = vb->data() + firstByte;
        stream.stride = st.vbStride;
        stream.posOff = map[0]->offset;
        stream.colOff = map[1]->offset;
        stream.uvOff = map[2]->offset;
        stream.extent = static_cast<uint32_t>(extent);
        stream.bgra = spriteBgra;
        stream.cb0 = env.vsCB[0];
        stream.cb0Size = env.vsCBSize[0];
        stream.tileGrid = tileQuads_;
      }
      // At this point verts has its size but no shaded contents; the callback fills it range by
      // range. Callback and stream refer to locals of this call, so they must not be kept after it
      // returns.
      Rasterizer::DrawShaded(*this, verts, order, st.topology, nvar, &lazy, whole ? &stream : nullptr);
      return;
    }
    // One range over the whole draw, so repeated vertices are found across all of it.
    shadeRange(0, count);
  } else {
    // Emptied here, unlike in the branch above, because the size of the array is the number the
    // next new vertex gets.
    verts.clear();
    std::unordered_map<uint32_t, uint32_t> seen;
    seen.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      // The cut is tested before baseVertex is added, so an offset can neither hide a cut nor turn
      // an ordinary index into one.
      if (indices[i] == 0xFFFFFFFFu) { order[i] = 0xFFFFFFFFu; continue; }
      // Added as signed 64-bit values, so a negative base works: index 10 with base -4 gives
      // vertex 6.
      uint32_t v = static_cast<uint32_t>(static_cast<int64_t>(indices[i]) + baseVertex);
      auto it = seen.find(v);
      if (it == seen.end()) {
        // Each distinct vertex is shaded once and numbered by first appearance: indices 100, 101,
        // 100 shade two vertices and give the order 0, 1, 0.
        it = seen.emplace(v, static_cast<uint32_t>(verts.size())).first;
        verts.emplace_back();
        shade(v, verts.back());
      }
      order[i] = it->second;
    }
  }
  // Every vertex that order names is shaded by now, so no callback is passed.
  Rasterizer::DrawShaded(*this, verts, order, st.topology, nvar, nullptr);
}

}  // namespace hostgfx
