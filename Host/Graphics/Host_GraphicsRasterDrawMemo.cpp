// Whole sprite lists kept per thread with their records: the key a list's records depend on,
// and the lookup of a list among those kept.
// Depends on: Host_GraphicsRasterDrawMemo.h.
#include "Host/Graphics/Host_GraphicsRasterDrawMemo.h"

#include <cstring>

namespace hostgfx::raster {

DrawKey MakeDrawKey(const Setup& s, const SpriteStream& st, size_t entries) {
  DrawKey k;
  k.entries = entries;
  k.stride = st.stride;
  k.posOff = st.posOff;
  k.colOff = st.colOff;
  k.uvOff = st.uvOff;
  k.extent = st.extent;
  k.cb0Size = st.cb0 ? st.cb0Size : 0;
  k.cx0 = s.cx0;
  k.cy0 = s.cy0;
  k.cx1 = s.cx1;
  k.cy1 = s.cy1;
  k.vp[0] = std::bit_cast<uint32_t>(s.vp.Width);
  k.vp[1] = std::bit_cast<uint32_t>(s.vp.Height);
  k.vp[2] = std::bit_cast<uint32_t>(s.vp.TopLeftX);
  k.vp[3] = std::bit_cast<uint32_t>(s.vp.TopLeftY);
  k.tw = s.fastTex->MipWidth(0);
  k.th = s.fastTex->MipHeight(0);
  k.addressU = static_cast<uint8_t>(s.fastSampler->AddressU);
  k.addressV = static_cast<uint8_t>(s.fastSampler->AddressV);
  k.cull = static_cast<uint8_t>(s.raster.cullMode);
  k.ccw = s.raster.FrontCounterClockwise ? 1 : 0;
  k.depthClip = s.raster.DepthClipEnable ? 1 : 0;
  k.swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM ? 1 : 0;
  k.bgra = st.bgra ? 1 : 0;
  k.grid = st.tileGrid && TileGrid_On() ? 1 : 0;
  k.wide = WideVectors() ? 1 : 0;
  return k;
}

DrawMemo& Draws() {
  thread_local DrawMemo memo;
  return memo;
}

bool DrawMemo_Find(DrawMemo& memo, const Setup& s, const SpriteStream& st, size_t entries, size_t ntris,
                   DrawMemo::Entry** entry, const DrawMemo::Entry** earlier, uint64_t* entryTag) {
  const DrawKey k = MakeDrawKey(s, st, entries);
  const size_t vbBytes = (entries - 1) * st.stride + st.extent;
  if (vbBytes + k.cb0Size > DrawMemo::kMaxBytes) return false;
  const DrawMemo::Lead lead(st.base, vbBytes);
  const uint64_t keyTag = DrawMemo::KeyTag(k);
  *entryTag = DrawMemo::Tag(keyTag, lead);
  int victim = -1;
  for (int i = 0; i < DrawMemo::kDraws; ++i) {
    const DrawMemo::Slot& sl = memo.slots[i];
    if (sl.tag == *entryTag && DrawMemo::Same(memo.entries[i], k, lead, st.base, vbBytes, st.cb0)) {
      *entry = &memo.entries[i];
      memo.slots[i].lastUse = ++memo.clock;
      return true;
    }
    if (victim < 0 || (memo.slots[victim].tag != 0 && (sl.tag == 0 || sl.lastUse < memo.slots[victim].lastUse))) victim = i;
  }
  DrawMemo::Entry* e = &memo.entries[victim];
  // The tile grid takes tiles by its own key: its lists are made whole.
  if (!k.grid && ntris >= 4) *earlier = memo.Earlier(k, keyTag, vbBytes, st.cb0, nullptr);
  if (*earlier == e) e = memo.Oldest(*earlier);   // read while the new records are made
  DrawMemo::Slot& sl = memo.slots[e - memo.entries];
  sl.tag = 0;   // not valid until its records are made
  sl.keyTag = keyTag;
  sl.lastUse = ++memo.clock;
  e->key = k;
  memcpy(e->lead, lead.w, sizeof lead.w);
  e->bytes.reserve(vbBytes + k.cb0Size);   // one block for both
  e->bytes.assign(st.base, st.base + vbBytes);
  if (k.cb0Size) e->bytes.insert(e->bytes.end(), st.cb0, st.cb0 + k.cb0Size);
  e->rowsInOrder = -1;
  *entry = e;
  return false;
}

}  // namespace hostgfx::raster
