// The swap chain and its output: one B8G8R8A8 buffer that Present shows in the host window
// (or keeps in memory when headless). There is no real vertical blank: the output's wait
// sleeps to the next tick of a clock at the display's refresh rate, and headless there is no
// output at all, so callers fall back to their own timing.
// Depends on: Host_GraphicsInternal.h, Host/Window.
#include <algorithm>
#include <chrono>
#include <thread>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "Host/Window/Host_Window.h"

namespace hostgfx {

namespace {
// CreateSwapChain validates a description and constructs a SwapChain, which holds a single
// Texture2D however many buffers the description asks for. GetBuffer hands that texture out with
// an added reference, the caller draws into it, and Present passes its pixels to the host window.
// ResizeBuffers replaces the texture, so callers have to release theirs first. The stored
// description ties these together: it carries the size and format that Present uses, and a null
// window in it means nothing is shown.
Texture2D* MakeBuffer(uint32_t w, uint32_t h, Format f) {
  Texture2DDesc d;
  d.Width = w;
  d.Height = h;
  d.format = f;
  d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
  return new Texture2D(d);
}
}  // namespace

SwapChain::SwapChain(Device* d, const SwapChainDesc& desc) : device_(d), desc_(desc) {
  Texture2D* t = MakeBuffer(desc.Width, desc.Height, desc.format);
  buffer_ = Ref<Texture2D>(t);
  // The Ref holds its own reference, so the one from creation is dropped here. That leaves a count
  // of 1, which ResizeBuffers relies on to tell whether anyone else holds the buffer.
  t->Release();
  fullscreen_ = !desc.Windowed;
}

HRESULT CreateSwapChain(Device* device, const SwapChainDesc* desc, SwapChain** out) {
  if (!device || !desc || !out) {
    Log("CreateSwapChain: device, description or output missing");
    return DXGI_ERROR_INVALID_CALL;
  }
  *out = nullptr;
  if (device->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc->format != Format::B8G8R8A8_UNORM && desc->format != Format::R8G8B8A8_UNORM) {
    Log("CreateSwapChain: format %u refused (B8G8R8A8 or R8G8B8A8)", static_cast<unsigned>(desc->format));
    return DXGI_ERROR_INVALID_CALL;
  }
  if (desc->Width < 1 || desc->Height < 1 || desc->Width > MAX_TEXTURE_DIMENSION || desc->Height > MAX_TEXTURE_DIMENSION) {
    Log("CreateSwapChain: size %u x %u refused", desc->Width, desc->Height);
    return DXGI_ERROR_INVALID_CALL;
  }
  *out = new SwapChain(device, *desc);
  return S_OK;
}

HRESULT SwapChain::GetBuffer(uint32_t index, Texture2D** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Every index below BufferCount yields the same texture. A count of 0 is treated as 1, so index
  // 0 is accepted in that case too.
  if (index >= std::max<uint32_t>(desc_.BufferCount, 1)) {
    Log("SwapChain::GetBuffer: buffer %u does not exist", index);
    return DXGI_ERROR_INVALID_CALL;
  }
  // This reference belongs to the caller; until it is released, ResizeBuffers refuses to run.
  buffer_->AddRef();
  *out = buffer_.get();
  return S_OK;
}

HRESULT SwapChain::ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format f, uint32_t) {
  if (buffer_->RefCount() > 1) {
    Log("SwapChain::ResizeBuffers: the buffer is still referenced (release views and pointers first)");
    return DXGI_ERROR_INVALID_CALL;
  }
  // Zero sizes and UNKNOWN keep the current values: (0, 720) on a 1280 x 1024 chain gives 1280 x
  // 720.
  if (width == 0) width = desc_.Width;
  if (height == 0) height = desc_.Height;
  if (f == Format::UNKNOWN) f = desc_.format;
  // Checked before desc_ changes, so a refused size leaves the chain as it was.
  if (width > MAX_TEXTURE_DIMENSION || height > MAX_TEXTURE_DIMENSION) return DXGI_ERROR_INVALID_CALL;
  if (count) desc_.BufferCount = count;
  desc_.Width = width;
  desc_.Height = height;
  desc_.format = f;
  Texture2D* t = MakeBuffer(width, height, f);
  buffer_ = Ref<Texture2D>(t);
  t->Release();
  return S_OK;
}

HRESULT SwapChain::SetFullscreenState(bool on) {
  // A failed window switch returns before fullscreen_ changes; without a window the flag is simply
  // recorded.
  if (desc_.window && !Host_Window_SetFullscreen(desc_.window, on)) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
  fullscreen_ = on;
  return S_OK;
}

HRESULT SwapChain::GetContainingOutput(Output** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!desc_.window) return DXGI_ERROR_NOT_FOUND;   // headless: no display output
  *out = new Output(Host_Window_RefreshRate(desc_.window));
  return S_OK;
}

HRESULT Output::WaitForVBlank() {
  using namespace std::chrono;
  // A rate of 1 Hz or less, or NaN, falls back to 60, which also keeps the division below away
  // from zero.
  float hz = refreshHz > 1.0f ? refreshHz : 60.0f;
  auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / hz));
  auto now = steady_clock::now().time_since_epoch();
  // Integer division counts the whole periods so far, and one more gives the next tick. With a
  // period of 16 ms at time 100, 100 / 16 is 6, so the tick is at 112 and the sleep lasts 12.
  // Exactly on a tick, the wait is a full period.
  auto next = (now / period + 1) * period;
  std::this_thread::sleep_for(next - now);
  return S_OK;
}

HRESULT SwapChain::Present(uint32_t, uint32_t) {
  // A pending failure is taken first, so it is reported ahead of device removal. Neither case
  // counts in presents_.
  HRESULT fail = device_->TakePendingPresentFailure();
  if (fail != S_OK) return fail;
  if (device_->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  ++presents_;
  if (!desc_.window) return S_OK;
  const Texture2D* t = buffer_.get();   // read only: the buffer's known fill stays
  if (desc_.format == Format::B8G8R8A8_UNORM) {
    Host_Window_Present(desc_.window, t->Pixels(0), static_cast<int>(desc_.Width), static_cast<int>(desc_.Height),
                        static_cast<int>(t->RowPitch(0)));
  } else {
    const uint8_t* px = t->Pixels(0);
    // Red and blue are swapped in a copy, because the buffer itself must stay in its own format
    // for later drawing. Bytes 10 20 30 FF become 30 20 10 FF. The whole level is copied, so the
    // row pitch still applies.
    std::vector<uint8_t> bgra(px, px + t->levels[0].size());
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    Host_Window_Present(desc_.window, bgra.data(), static_cast<int>(desc_.Width), static_cast<int>(desc_.Height),
                        static_cast<int>(t->RowPitch(0)));
  }
  return S_OK;
}

}  // namespace hostgfx
