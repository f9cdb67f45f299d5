// Saved-game layer records: the writer, and the reader that parses and checks a whole record
// before it builds the layer and its background, tilemap, sprite and tile elements.
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/MemoryManager.h"

// Turns a layer into a flat run of numbers and texts and back again. Layer_WriteToBuffer emits the
// fields in a fixed order with no tags or lengths, so Parse must consume them in precisely that
// order, and a field added on one side has to be added on the other. Parse fills a SavedLayer
// staging struct through Reader, whose failure flag sticks. Layer_CheckRecord stops there, while
// Layer_ReadFromBuffer goes on to build the live layer and hands each element to Place. Effects
// travel through the two hooks held here, describe on writing and restore on reading.
LayerEffectHooks g_LayerEffectHooks;

namespace {

// ---- writing -------------------------------------------------------------------------------

void Put(IBuffer* b, int type, double d) {
  // Numbers pass through an RValue real, that is a double. Int32, uint32 and float values fit in a
  // double exactly, so the detour loses nothing.
  RValue r;
  RValue_InitUnset(&r);
  RValue_SetReal(&r, d);
  b->Write(type, &r);
}
void S32(IBuffer* b, int64_t v) { Put(b, BUFFER_S32, static_cast<double>(static_cast<int32_t>(v))); }
void F64(IBuffer* b, double v) { Put(b, BUFFER_F64, v); }
void U32(IBuffer* b, uint32_t v) { Put(b, BUFFER_U32, v); }
void F32(IBuffer* b, float v) { Put(b, BUFFER_F32, v); }

// Scripts and effects are saved as numbers; methods and effect objects as -1.
int32_t Word(const RValue* v) {
  const uint32_t k = RValue_Kind(v);
  // These kinds have no number to store, so they become -1 before the conversion below is reached.
  if (k == VALUE_OBJECT || k == VALUE_UNDEFINED || k == VALUE_UNSET || k == VALUE_STRING || k == VALUE_ARRAY) return -1;
  return static_cast<int32_t>(RValue_ToInt64(v));
}

// Collects the elements of one kind in list order, so that their count can be written ahead of
// them. The pointers are borrowed from the layer, and E must be the class that belongs to the
// kind, since the cast is unchecked.
template <class E>
std::vector<const E*> OfKind(const CLayer* layer, uint32_t kind) {
  std::vector<const E*> out;
  for (const CLayerElement* e = layer->head; e; e = e->next)
    if (e->kind == kind) out.push_back(static_cast<const E*>(e));
  return out;
}

// ---- reading -------------------------------------------------------------------------------

struct Reader {
  IBuffer* b;
  // Once false it stays false: later reads return 0 or an empty text without touching the buffer,
  // so callers may read a run of fields and test once at the end.
  bool ok = true;
  double Next(int type) {
    RValue r;
    RValue_InitUnset(&r);
    // A nonzero result from Read counts as failure.
    if (ok && b->Read(type, &r) != 0) ok = false;
    const double d = ok ? RValue_ToReal(&r) : 0;
    RValue_FreeAny(&r);
    return d;
  }
  int32_t Int() { return static_cast<int32_t>(Next(BUFFER_S32)); }
  uint32_t UInt() { return static_cast<uint32_t>(Next(BUFFER_U32)); }
  float Float() { return static_cast<float>(Next(BUFFER_F32)); }
  double Double() { return Next(BUFFER_F64); }
  std::string Text() {
    if (!ok) return {};
    char* t = b->ReadString();
    // A null text fails the whole record. Otherwise the returned block belongs to this method,
    // which copies it and releases it with MemFree.
    if (!t) {
      ok = false;
      return {};
    }
    std::string s(t);
    MemFree(t);
    return s;
  }
  int64_t Left() const { return b->m_size - b->m_position; }
  // A count of records of at least `bytes` each that the rest of the buffer can hold.
  int32_t Count(int64_t bytes) {
    const int32_t n = Int();
    // The product is taken in 64 bits so a huge count cannot wrap. With 100 bytes left, 3
    // backgrounds of 52 bytes need 156 and are refused, while 1 is accepted.
    if (ok && (n < 0 || static_cast<int64_t>(n) * bytes > Left())) ok = false;
    // A refused count becomes 0, so callers can pass the result straight to resize.
    return ok ? n : 0;
  }
};

// Staging copy of one tilemap element. Parse overwrites each of these defaults.
struct SavedTilemap {
  int32_t tileset = -1, width = 0, height = 0;
  std::string name;
  float x = 0, y = 0, frame = 0;
  std::vector<uint32_t> tiles;
  uint32_t mask = 0x7FFFFFFF;
};

// Holds a whole parsed record, so a damaged one is discarded before any layer or element has been
// created and nothing has to be undone.
struct SavedLayer {
  int32_t id = -1, depth = 0, beginScript = -1, endScript = -1, effect = -1, shader = -1;
  std::string name;
  float x = 0, y = 0, hspeed = 0, vspeed = 0;
  bool visible = true, dynamic = false, effectEnabled = true;
  LayerEffectState effectState;
  std::vector<LayerBackgroundData> backgrounds;
  std::vector<SavedTilemap> tilemaps;
  // Element classes serve here as plain value holders. They are never linked into a layer; their
  // fields are copied to elements from Layer_TakeElement.
  std::vector<CLayerSpriteElement> sprites;
  std::vector<CLayerTileElement> tiles;
};

// Words of the fixed parts of each record (the buffer holds at least that many bytes each).
constexpr int64_t kBackgroundBytes = 13 * 4, kTilemapBytes = 7 * 4, kSpriteBytes = 10 * 4, kTileBytes = 13 * 4;
// An effect parameter: its name (at least its terminator), value count and kind.
constexpr int64_t kEffectParamBytes = 1 + 4 + 4;

// Returns true only if the whole record was read. The fixed fields are read without tests because
// a failed Reader yields zeros and the last line reports it.
bool Parse(Reader& r, SavedLayer& s) {
  s.id = r.Int();
  s.name = r.Text();
  s.depth = r.Int();
  s.x = r.Float();
  s.y = r.Float();
  s.hspeed = r.Float();
  s.vspeed = r.Float();
  s.visible = r.Int() != 0;
  s.dynamic = r.Int() != 0;
  s.beginScript = r.Int();
  s.endScript = r.Int();
  s.effect = r.Int();
  s.shader = r.Int();
  s.effectEnabled = r.Int() != 0;
  s.effectState.type = r.Text();
  s.effectState.params.resize(static_cast<size_t>(r.Count(kEffectParamBytes)));
  for (LayerEffectState::Param& p : s.effectState.params) {
    p.name = r.Text();
    const int32_t n = r.Int();  // -1: one value, not an array
    p.integer = r.Int() != 0;
    // Values are 8-byte doubles, so n of 10 needs 80 bytes left. The test comes before the resize,
    // which would otherwise allocate whatever the stream asked for.
    if (!r.ok || n < -1 || (n > 0 && static_cast<int64_t>(n) * 8 > r.Left())) return false;
    p.array = n >= 0;
    // A count of -1 gives one value with array false, 0 gives an empty array, and 3 gives an array
    // of three.
    p.values.resize(static_cast<size_t>(n < 0 ? 1 : n));
    for (double& v : p.values) v = r.Double();
  }
  s.backgrounds.resize(static_cast<size_t>(r.Count(kBackgroundBytes)));
  for (LayerBackgroundData& d : s.backgrounds) {
    d.visible = r.Int() != 0;
    d.foreground = r.Int() != 0;
    d.spriteIndex = r.Int();
    d.htiled = r.Int() != 0;
    d.vtiled = r.Int() != 0;
    d.xscale = r.Float();
    d.yscale = r.Float();
    d.stretch = r.Int() != 0;
    // The colour's bits travel as a signed number: 0xFFFFFFFF is written as -1 and the cast turns
    // it back.
    d.blend = static_cast<uint32_t>(r.Int());
    d.alpha = r.Float();
    d.imageIndex = r.Float();
    d.imageSpeed = r.Float();
    d.speedType = r.Int();
  }
  // The 28 bytes leave out the name and the cells, whose length varies, so this is a lower bound.
  // The cells are checked per map below.
  s.tilemaps.resize(static_cast<size_t>(r.Count(kTilemapBytes)));
  for (SavedTilemap& m : s.tilemaps) {
    m.tileset = r.Int();
    m.name = r.Text();
    m.x = r.Float();
    m.y = r.Float();
    m.width = r.Int();
    m.height = r.Int();
    m.frame = r.Float();
    // The cells must be in the buffer: sizes are bounded by what is left of it.
    const int64_t cells = static_cast<int64_t>(m.width) * m.height;
    if (!r.ok || m.width < 0 || m.height < 0 || cells * 4 + 4 > r.Left()) return false;
    m.tiles.resize(static_cast<size_t>(cells));
    for (uint32_t& t : m.tiles) t = r.UInt();
    m.mask = r.UInt();
  }
  s.sprites.resize(static_cast<size_t>(r.Count(kSpriteBytes)));
  for (CLayerSpriteElement& e : s.sprites) {
    e.spriteIndex = r.Int();
    e.imageSpeed = r.Float();
    e.speedType = r.Int();
    e.xscale = r.Float();
    e.yscale = r.Float();
    e.angle = r.Float();
    e.blend = static_cast<uint32_t>(r.Int());
    e.alpha = r.Float();
    e.x = r.Float();
    e.y = r.Float();
  }
  s.tiles.resize(static_cast<size_t>(r.Count(kTileBytes)));
  for (CLayerTileElement& t : s.tiles) {
    t.visible = r.Int() != 0 ? 1 : 0;
    t.background = r.Int();
    t.x = r.Float();
    t.y = r.Float();
    t.width = r.Int();
    t.height = r.Int();
    t.xscale = r.Float();
    t.yscale = r.Float();
    t.spare = r.Float();
    t.blend = r.UInt();
    t.alpha = r.Float();
    t.sourceX = r.Int();
    t.sourceY = r.Int();
  }
  return r.ok;
}

// Gives the element a fresh id, as saved records carry none, and attaches it to the layer. Callers
// fill in the element's fields first, so they are in place when the runtime part is created.
void Place(CRoom* room, CLayer* layer, CLayerElement* e) {
  e->id = Layer_NextElementId();
  if (!room) {
    // Without a room there is no room bookkeeping to do: the element is linked ahead of the
    // current head and its layer pointer is set by hand.
    Layer_LinkElementBefore(layer, layer->head, e);
    e->layer = layer;
    return;
  }
  Layer_InsertElement(room, layer, e, false);
  // Runtime data is made just for the room being run; other rooms get the bare element.
  if (room == g_RunRoom) Layer_CreateElementRuntime(room, layer, e);
}

void Number(RValue* v, double d) {
  RValue_InitUnset(v);
  RValue_SetReal(v, d);
}

}  // namespace

void Layer_WriteToBuffer(const CLayer* layer, IBuffer* b) {
  S32(b, layer->id);
  // An unnamed layer is stored as an empty text, and the reader sets hasName from whether the text
  // is empty. A layer whose name is set but empty therefore comes back as unnamed.
  b->WriteString(layer->hasName ? layer->name.c_str() : "");
  S32(b, layer->depth);
  for (float f : {layer->x, layer->y, layer->hspeed, layer->vspeed}) F32(b, f);
  S32(b, layer->visible ? 1 : 0);
  S32(b, layer->dynamic ? 1 : 0);
  S32(b, Word(&layer->beginScript));
  S32(b, Word(&layer->endScript));
  S32(b, Word(&layer->effect));
  S32(b, layer->shader);
  // The effect object itself cannot be saved: its definition's name and parameters are.
  LayerEffectState effect;
  // With no hook, or when it returns false, the state is reset, so anything the hook had half
  // filled in is not written. An empty type tells the reader that there is nothing to restore.
  if (!g_LayerEffectHooks.describe || !g_LayerEffectHooks.describe(layer, &effect)) effect = LayerEffectState{};
  S32(b, layer->effectEnabled ? 1 : 0);
  b->WriteString(effect.type.c_str());
  S32(b, static_cast<int64_t>(effect.params.size()));
  for (const LayerEffectState::Param& p : effect.params) {
    b->WriteString(p.name.c_str());
    // The count doubles as the array flag: -1 is a single value, 0 or more is an array of that
    // length.
    S32(b, p.array ? static_cast<int64_t>(p.values.size()) : -1);
    S32(b, p.integer ? 1 : 0);
    for (double v : p.values) F64(b, v);
  }
  // Elements without data are dropped before counting, because the count written must match the
  // number of records that follow.
  std::vector<const LayerBackgroundData*> backgrounds;
  for (const auto* e : OfKind<CLayerBackgroundElement>(layer, kElementBackground))
    if (e->data) backgrounds.push_back(e->data);
  S32(b, static_cast<int64_t>(backgrounds.size()));
  for (const LayerBackgroundData* d : backgrounds) {
    for (int64_t v : {int64_t(d->visible), int64_t(d->foreground), int64_t(d->spriteIndex), int64_t(d->htiled),
                      int64_t(d->vtiled)})
      S32(b, v);
    F32(b, d->xscale);
    F32(b, d->yscale);
    S32(b, d->stretch ? 1 : 0);
    S32(b, static_cast<int32_t>(d->blend));
    for (float f : {d->alpha, d->imageIndex, d->imageSpeed}) F32(b, f);
    S32(b, d->speedType);
  }
  const auto maps = OfKind<CLayerTilemapElement>(layer, kElementTilemap);
  S32(b, static_cast<int64_t>(maps.size()));
  for (const CLayerTilemapElement* m : maps) {
    S32(b, m->tileset);
    b->WriteString(m->name.c_str());
    F32(b, m->x);
    F32(b, m->y);
    S32(b, m->width);
    S32(b, m->height);
    F32(b, m->frame);
    // The number of cells is not stored. The reader takes width times height, so tiles must hold
    // that many, or the fields after it would be read from the wrong place.
    for (uint32_t t : m->tiles) U32(b, t);
    U32(b, m->mask);
  }
  const auto sprites = OfKind<CLayerSpriteElement>(layer, kElementSprite);
  S32(b, static_cast<int64_t>(sprites.size()));
  for (const CLayerSpriteElement* e : sprites) {
    S32(b, e->spriteIndex);
    F32(b, e->imageSpeed);
    S32(b, e->speedType);
    for (float f : {e->xscale, e->yscale, e->angle}) F32(b, f);
    S32(b, static_cast<int32_t>(e->blend));
    for (float f : {e->alpha, e->x, e->y}) F32(b, f);
  }
  const auto tiles = OfKind<CLayerTileElement>(layer, kElementTile);
  S32(b, static_cast<int64_t>(tiles.size()));
  for (const CLayerTileElement* t : tiles) {
    S32(b, t->visible);
    S32(b, t->background);
    F32(b, t->x);
    F32(b, t->y);
    S32(b, t->width);
    S32(b, t->height);
    for (float f : {t->xscale, t->yscale, t->spare}) F32(b, f);
    U32(b, t->blend);
    F32(b, t->alpha);
    S32(b, t->sourceX);
    S32(b, t->sourceY);
  }
}

// Parses into a throwaway record and creates nothing. On success the buffer stands just past the
// record, which is how Room_ParseSave finds the next one; on failure the position is not restored.
bool Layer_CheckRecord(IBuffer* b) {
  Reader r{b};
  SavedLayer s;
  return Parse(r, s);
}

// Returns null for a damaged record, with the buffer back where it started. The room may be null,
// in which case the layer is in no room list and reaches the caller solely through the return
// value.
CLayer* Layer_ReadFromBuffer(CRoom* room, IBuffer* b) {
  Reader r{b};
  SavedLayer s;
  const int64_t start = b->m_position;
  if (!Parse(r, s)) {
    b->Seek(0, start);
    return nullptr;
  }
  CLayer* layer = Layer_TakeLayer();
  layer->id = s.id;
  layer->name = s.name;
  layer->hasName = !s.name.empty();
  layer->depth = s.depth;
  layer->x = s.x;
  layer->y = s.y;
  layer->hspeed = s.hspeed;
  layer->vspeed = s.vspeed;
  layer->visible = s.visible;
  layer->dynamic = s.dynamic;
  RValue v;
  // The same RValue is set up anew for each number; a real owns no memory, so nothing has to be
  // freed between uses.
  Number(&v, s.beginScript);
  layer->SetBeginScript(&v);
  Number(&v, s.endScript);
  layer->SetEndScript(&v);
  Number(&v, s.effect);
  layer->SetEffect(&v);
  layer->shader = s.shader;
  layer->effectEnabled = layer->effectEnabledThisFrame = s.effectEnabled;
  if (layer->HasBeginScript() || layer->HasEndScript()) Layer_EnsureScriptInstance();
  // The depth has to be set by now, since it decides the place in the room's list. The layer is
  // inserted before its elements because Place works on a layer that is already in the room.
  if (room) Layer_InsertByDepth(room, layer);
  for (const LayerBackgroundData& d : s.backgrounds) {
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_TakeElement(kElementBackground));
    // The element gets its own heap copy, as the staging record dies with this call.
    e->data = new LayerBackgroundData(d);
    Place(room, layer, e);
  }
  for (SavedTilemap& m : s.tilemaps) {
    auto* e = static_cast<CLayerTilemapElement*>(Layer_TakeElement(kElementTilemap));
    e->tileset = m.tileset;
    e->name = m.name;
    e->x = m.x;
    e->y = m.y;
    e->width = m.width;
    e->height = m.height;
    e->frame = m.frame;
    e->tiles = std::move(m.tiles);
    e->mask = m.mask;
    Place(room, layer, e);
  }
  // Fields are copied one by one because assigning the whole object would also overwrite the new
  // element's id and list links.
  for (const CLayerSpriteElement& saved : s.sprites) {
    auto* e = static_cast<CLayerSpriteElement*>(Layer_TakeElement(kElementSprite));
    e->spriteIndex = saved.spriteIndex;
    e->imageSpeed = saved.imageSpeed;
    e->speedType = saved.speedType;
    e->xscale = saved.xscale;
    e->yscale = saved.yscale;
    e->angle = saved.angle;
    e->blend = saved.blend;
    e->alpha = saved.alpha;
    e->x = saved.x;
    e->y = saved.y;
    Place(room, layer, e);
  }
  for (const CLayerTileElement& saved : s.tiles) {
    auto* e = static_cast<CLayerTileElement*>(Layer_TakeElement(kElementTile));
    e->visible = saved.visible;
    e->background = saved.background;
    e->x = saved.x;
    e->y = saved.y;
    e->width = saved.width;
    e->height = saved.height;
    e->xscale = saved.xscale;
    e->yscale = saved.yscale;
    e->spare = saved.spare;
    e->blend = saved.blend;
    e->alpha = saved.alpha;
    e->sourceX = saved.sourceX;
    e->sourceY = saved.sourceY;
    Place(room, layer, e);
  }
  // Comes last, so the hook receives a layer that already has its fields and elements.
  if (!s.effectState.type.empty() && g_LayerEffectHooks.restore) g_LayerEffectHooks.restore(room, layer, s.effectState);
  return layer;
}
