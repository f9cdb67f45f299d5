// A room's part of a saved game: the writer of the room section and the instance record, the
// checked parse into staging records and the build of a room from them.
#include "Files/Room/Room_Save.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "Files/Base/Error.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/KvObject.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_SaveStream.h"
#include "Files/Timeline/Timeline_Main.h"

namespace {
// Transient bits of a stored instance: lists, queues and trees it is not in once read.
constexpr uint32_t kTransientFlags = kInstOnLayer | kInstInCollisionTree | kInstObjectChangeQueued |
                                     kInstInDeactivatedList | kInstCarriedIn;

// Bytes of the fixed parts of the records, the least each can take in the stream. An
// instance: 44 fields up to its path record flag, then its layer and variable count.
constexpr int64_t kTileBytes = 14 * 4, kLayerBytes = 18 * 4 + 2, kInstanceFixedBytes = 44 * 4,
                  kInstanceBytes = kInstanceFixedBytes + 2 * 4, kPathRecordBytes = 13 * 4;

// The 13 fields must stay in the order in which ReadBackground takes them, since the stream has no
// field tags.
void WriteBackground(const RoomBackground& b, SaveWriter& w) {
  w.Bool(b.visible);
  w.Bool(b.foreground);
  w.S32(b.index);
  w.F32(b.x);
  w.F32(b.y);
  w.Bool(b.tileX);
  w.Bool(b.tileY);
  w.F32(b.speedX);
  w.F32(b.speedY);
  w.F32(b.xscale);
  w.F32(b.yscale);
  w.S32(static_cast<int32_t>(b.blend));
  w.F32(b.alpha);
}

// Does no checks of its own; the reader remembers a failure and Room_ParseSave tests it later.
void ReadBackground(SaveReader& r, RoomBackground* b) {
  b->visible = r.Bool();
  b->foreground = r.Bool();
  b->index = r.S32();
  b->x = r.F32();
  b->y = r.F32();
  b->tileX = r.Bool();
  b->tileY = r.Bool();
  b->speedX = r.F32();
  b->speedY = r.F32();
  b->xscale = r.F32();
  b->yscale = r.F32();
  b->blend = static_cast<uint32_t>(r.S32());
  b->alpha = r.F32();
}

// View positions and sizes are stored as whole numbers.
int32_t Whole(float f) {
  // Written as a negated range test so that NaN, for which each comparison is false, also gives 0.
  // In range, the fraction is cut: 1.9 becomes 1 and -1.9 becomes -1.
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
  return static_cast<int32_t>(f);
}

void WriteView(const RoomView& v, SaveWriter& w) {
  w.Bool(v.visible);
  for (float f : {v.x, v.y, v.width, v.height}) w.S32(Whole(f));
  for (int32_t i : {v.portX, v.portY, v.portWidth, v.portHeight}) w.S32(i);
  w.F32(v.angle);
  for (int32_t i : {v.borderX, v.borderY, v.speedX, v.speedY, v.follow, v.surface, v.camera}) w.S32(i);
}

void ReadView(SaveReader& r, RoomView* v) {
  v->visible = r.Bool();
  // Fractions do not survive a save: a view at 100.7 comes back at 100.
  for (float* f : {&v->x, &v->y, &v->width, &v->height}) *f = static_cast<float>(r.S32());
  for (int32_t* i : {&v->portX, &v->portY, &v->portWidth, &v->portHeight}) *i = r.S32();
  v->angle = r.F32();
  for (int32_t* i : {&v->borderX, &v->borderY, &v->speedX, &v->speedY, &v->follow, &v->surface, &v->camera})
    *i = r.S32();
}

void WriteTile(const RoomTile& t, SaveWriter& w) {
  w.F32(t.x);
  w.F32(t.y);
  for (int32_t i : {t.background, t.left, t.top, t.width, t.height}) w.S32(i);
  w.F32(t.depth);
  w.S32(t.id);
  w.F32(t.xscale);
  w.F32(t.yscale);
  w.S32(static_cast<int32_t>(t.blend));
  w.F32(t.alpha);
  w.Bool(true);   // tiles of this runner are always visible
}

void ReadTile(SaveReader& r, RoomTile* t) {
  t->x = r.F32();
  t->y = r.F32();
  for (int32_t* i : {&t->background, &t->left, &t->top, &t->width, &t->height}) *i = r.S32();
  t->depth = r.F32();
  t->id = r.S32();
  t->xscale = r.F32();
  t->yscale = r.F32();
  t->blend = static_cast<uint32_t>(r.S32());
  t->alpha = r.F32();
  // The visibility word has no field in RoomTile, but it must be consumed or the next tile would
  // start four bytes early.
  r.S32();
}

// Without a name hook any id of 0 or more passes. With one, a null name or the placeholder text
// means unknown.
bool LookUpVariable(int32_t id) {
  bool known = id >= 0;
  if (known && g_KvObjectNames.getName) {
    const char* name = g_KvObjectNames.getName(id);
    known = name && std::strcmp(name, "<unknown variable>") != 0;
  }
  return known;
}

// A cache in front of LookUpVariable with 256 slots, chosen by the id's low 8 bits. Ids 5 and 261
// share slot 5 and push each other out, which costs a new lookup but never gives a wrong answer,
// because the full id is compared.
bool KnownVariable(SaveLoadCheck& c, int32_t id) {
  if (id < 0) return false;
  SaveLoadCheck::KnownVariable& e = c.knownVariables[static_cast<uint32_t>(id) & 255];
  // Stores a negative answer too, so a repeated unknown id is not looked up again.
  if (e.id != id) e = {id, LookUpVariable(id)};
  return e.known;
}

// Remembers the last index found, as neighbouring instances often share an object. A miss is not
// remembered, since it fails the load anyway.
bool ObjectExists(SaveLoadCheck& c, int32_t index) {
  if (index == c.knownObject) return true;
  if (!Object_FindByIndex(index)) return false;
  c.knownObject = index;
  return true;
}

// Works like ObjectExists, with one remembered index shared by the sprite and mask fields.
bool SpriteExists(SaveLoadCheck& c, int32_t index) {
  if (index == c.knownSprite) return true;
  SpriteShape shape;
  if (!Instance_GetSpriteShape(index, &shape)) return false;
  c.knownSprite = index;
  return true;
}

// The fields of a record the stream is known to hold whole, read in place without a bound
// check each. A fault is reported at its field's byte, as the checked reader reports it.
class InPlaceFields {
 public:
  // The caller must have checked that the stream holds all the fields to be read, because Get does
  // no bound check. The reader itself stays at the start until the destructor runs, so it must not
  // be read from meanwhile.
  explicit InPlaceFields(SaveReader& r) : m_r(r), m_base(r.Position()), m_data(r.Here()) {}
  // Moves the reader on past the fields read.
  ~InPlaceFields() { m_r.SkipTo(m_base + m_pos); }
  // A copy would have a destructor of its own and move the reader a second time.
  InPlaceFields(const InPlaceFields&) = delete;
  InPlaceFields& operator=(const InPlaceFields&) = delete;

  bool ok() const { return m_r.ok(); }
  int64_t Position() const { return m_base + m_pos; }
  bool Fail(const std::string& reason, int64_t at) { return m_r.Fail(reason, at); }
  // Reports at the start of the field read last, not behind it.
  bool Fail(const std::string& reason) { return m_r.Fail(reason, m_base + m_last); }
  int32_t S32() { return Get<int32_t>(); }
  uint32_t U32() { return Get<uint32_t>(); }
  float F32() { return Get<float>(); }
  // Negative numbers count as false, since the test is for greater than zero.
  bool Bool() { return S32() > 0; }

 private:
  template <typename T>
  T Get() {
    T v;
    // Copied bytewise because texts earlier in the stream can leave a field at an unaligned
    // address.
    std::memcpy(&v, m_data + m_pos, sizeof v);
    m_last = m_pos;
    m_pos += static_cast<int64_t>(sizeof v);
    return v;
  }

  SaveReader& m_r;
  int64_t m_base;
  const uint8_t* m_data;
  int64_t m_pos = 0, m_last = 0;
};

// The refusals, out of line: the fields' reads stay small enough to inline.
template <class Reader>
[[gnu::noinline, gnu::cold]] void FailNotANumber(Reader& r, const char* what) {
  r.Fail(std::string(what) + " is not a number");
}

template <class Reader>
[[gnu::noinline, gnu::cold]] void FailMissing(Reader& r, const char* what, int32_t i) {
  r.Fail(std::string(what) + " " + std::to_string(i) + " does not exist");
}

// A float that must be a finite number (positions and boxes).
template <class Reader>
float Finite(Reader& r, const char* what) {
  const float f = r.F32();
  // The ok test keeps a read that has already failed from being reported again as a bad number.
  if (!std::isfinite(f) && r.ok()) FailNotANumber(r, what);
  return f;
}

// Reads an index field that must be -1 or name something that exists.
template <class Reader, class Exists>
int32_t Index(Reader& r, const char* what, Exists&& exists) {
  const int32_t i = r.S32();
  // -1 stands for none and skips the lookup. After a failed read the value means nothing, so it is
  // not judged either.
  if (i != -1 && r.ok() && !exists(i)) FailMissing(r, what, i);
  return i;
}

// An instance record from its id to its path record flag.
template <class Reader>
bool ParseFixedPart(Reader& r, SaveLoadCheck& c, SavedInstance* s) {
  // Works with either reader, the in-place one or the bounds-checked SaveReader. The 44 fields
  // must match the order in Instance_WriteSave, and their number is what kInstanceFixedBytes is
  // built on.
  const int64_t start = r.Position();
  s->id = r.S32();
  if (r.ok()) {
    // The id is checked before it goes into the set, which relies on ids not being 0.
    if (s->id < 100000 || s->id > c.lastInstanceId)
      return r.Fail("instance id " + std::to_string(s->id) + " is outside 100000.." + std::to_string(c.lastInstanceId), start);
    // The set lives in the shared check, so an id is also refused if it turns up in another list
    // parsed with the same check, such as a room's active and deactivated ones.
    if (!c.ids.Insert(s->id)) return r.Fail("instance id " + std::to_string(s->id) + " appears twice", start);
  }
  // Kept as stored; BuildInstance strips the transient bits.
  s->flags = r.U32();
  s->objectIndex = Index(r, "object", [&](int32_t i) { return ObjectExists(c, i); });
  s->spriteIndex = Index(r, "sprite", [&](int32_t i) { return SpriteExists(c, i); });
  for (float* f : {&s->imageIndex, &s->imageSpeed, &s->imageXScale, &s->imageYScale, &s->imageAngle, &s->imageAlpha})
    *f = r.F32();
  s->imageBlend = r.U32();
  s->maskIndex = Index(r, "mask", [&](int32_t i) { return SpriteExists(c, i); });
  s->depth = r.F32();
  s->x = Finite(r, "x");
  s->y = Finite(r, "y");
  for (float* f : {&s->xstart, &s->ystart, &s->xprevious, &s->yprevious, &s->direction, &s->speed, &s->friction,
                   &s->gravityDirection, &s->gravity, &s->hspeed, &s->vspeed})
    *f = r.F32();
  // The order here is left, right, top, bottom, as the writer has it.
  s->bbox.left = Finite(r, "bounding box");
  s->bbox.right = Finite(r, "bounding box");
  s->bbox.top = Finite(r, "bounding box");
  s->bbox.bottom = Finite(r, "bounding box");
  s->persistent = r.Bool();
  for (int32_t& a : s->alarms) a = r.S32();
  const int32_t record = r.S32();
  // The flag decides whether 13 more fields follow. Any other number means that the reader has
  // lost its place, so it is refused instead of taken as true.
  if (r.ok() && record != 0 && record != 1) return r.Fail("path record flag " + std::to_string(record) + " is not 0 or 1");
  s->hasPathRecord = record == 1;
  return r.ok();
}

template <class Reader>
bool ParsePathRecord(Reader& r, InstancePathState* p) {
  p->pathIndex = Index(r, "path", [](int32_t i) { return Path_Exists(i); });
  // Positions along a path are held to 0..1, so a stored 1.5 becomes 1.
  p->position = std::clamp(r.F32(), 0.0f, 1.0f);
  p->previousPosition = std::clamp(r.F32(), 0.0f, 1.0f);
  p->speed = r.F32();
  p->scale = r.F32();
  p->orientation = r.F32();
  p->endAction = r.S32();
  p->originX = r.F32();
  p->originY = r.F32();
  p->timelineIndex = Index(r, "timeline", [](int32_t i) { return TimeLine_Exists(i); });
  p->timelinePrevious = r.F32();
  p->timelinePosition = r.F32();
  p->timelineSpeed = r.F32();
  return r.ok();
}

template <class Reader>
bool ParseRecordHead(Reader& r, SaveLoadCheck& c, SavedInstance* s) {
  // The path record is read just when its flag is set. If the fixed part fails, the short circuit
  // ends the parse there.
  return ParseFixedPart(r, c, s) && (!s->hasPathRecord || ParsePathRecord(r, &s->path));
}

// Fills one staging record and appends its variables to the shared list. Nothing live is created,
// so on failure the caller has only the staging lists to drop.
bool ParseInstance(SaveReader& r, SaveLoadCheck& c, SavedInstance* s, std::vector<SavedVariable>* variables) {
  // Most records are read in place; near the end of the stream each field is checked.
  if (r.Left() >= kInstanceFixedBytes + kPathRecordBytes) {
    // The block scope matters: leaving it runs the destructor that moves the reader past these
    // fields, and the layer below is read from the reader.
    InPlaceFields in(r);
    if (!ParseRecordHead(in, c, s)) return false;
  } else if (!ParseRecordHead(r, c, s)) {
    return false;
  }
  s->layer = r.S32();
  // A variable takes at least 8 bytes, 4 for its id and 4 for the kind of its value.
  const int32_t count = r.Count(8, "variable");
  // An index and not a pointer, because the shared list may move in memory as it grows.
  s->firstVariable = static_cast<uint32_t>(variables->size());
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    const int32_t id = r.S32();
    if (r.ok() && !KnownVariable(c, id)) return r.Fail("variable id " + std::to_string(id) + " is unknown");
    // Read straight into the list: a value read elsewhere and copied in whole would wait on
    // the reader's narrower stores.
    SavedVariable& e = variables->emplace_back();
    e.first = id;
    if (!r.Value(&e.second)) {
      // Takes the failed entry off again, so the list holds nothing but values that were read
      // whole and variableCount agrees with it.
      variables->pop_back();
      return false;
    }
    ++s->variableCount;
  }
  return r.ok();
}

// Room for n more elements; the list doubles at least, as it would growing one at a time.
template <class T>
void MakeRoom(std::vector<T>* list, size_t n) {
  // With 100 elements in a capacity of 128, room for 40 more raises the capacity to 256, not 140.
  // Reserving the exact size for each room would cause a copy each time.
  if (list->capacity() - list->size() < n) list->reserve(std::max(list->size() + n, 2 * list->capacity()));
}

// Appends to the records shared by the whole load, so a room's instances form one unbroken run.
// The count is bounded by what the stream can hold at 184 bytes each before any memory is
// reserved.
bool ParseInstances(SaveReader& r, SaveLoadCheck& c, uint32_t* count, const char* what) {
  const int32_t n = r.Count(kInstanceBytes, what);
  std::vector<SavedInstance>& records = c.staging->records;
  MakeRoom(&records, static_cast<size_t>(n));
  c.ids.Reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    records.emplace_back();
    ++*count;
    // The pointer to the last record stays valid during the call, which appends to the variables
    // but not to the records.
    if (!ParseInstance(r, c, &records.back(), &c.staging->variables)) return false;
  }
  return r.ok();
}

// A new instance's member map made at the size its stored variables need (it would grow and
// rehash on the way).
void ReserveMembers(CInstance* inst, uint32_t count) {
  // An existing map is left alone, and counts within the threshold for a capacity of 8 are not
  // worth sizing in advance.
  if (inst->m_members || count <= static_cast<uint32_t>(KvMemberMap::ThresholdFor(8))) return;
  // Capacity goes up in powers of two until its threshold covers the count. The limit of 1 << 30
  // keeps the shift from overflowing an int.
  int32_t capacity = 16;
  while (static_cast<uint32_t>(KvMemberMap::ThresholdFor(capacity)) < count && capacity < (1 << 30)) capacity <<= 1;
  inst->m_members = new KvMemberMap();
  inst->m_members->Init(capacity);
}

// Turns a staging record into a live instance, which the caller then appends to a room list. The
// indexes were checked during the parse and are not checked again here.
CInstance* BuildInstance(SavedInstance& s, SavedVariable* variables, bool deactivatedList) {
  CInstance* inst = Instance_NewHeld(0, 0, 0, -1);   // the room built for it holds it
  inst->id = s.id;
  inst->flags = s.flags & ~kTransientFlags;
  // This bit was stripped with the transient ones and is set from the list that the record came
  // from, so the stored flags have no say in it.
  if (deactivatedList) inst->flags |= kInstInDeactivatedList;
  // Called ahead of the assignments below, so that the saved values have the last word over
  // anything it sets. The object index is stored again right after for the same reason.
  inst->SetObjectIndex(s.objectIndex, false);
  inst->objectIndex = s.objectIndex;
  inst->skeletonFrameCount = -1;
  inst->spriteIndex = s.spriteIndex;
  inst->imageIndex = s.imageIndex;
  inst->imageSpeed = s.imageSpeed;
  inst->imageXScale = s.imageXScale;
  inst->imageYScale = s.imageYScale;
  inst->imageAngle = s.imageAngle;
  inst->imageAlpha = s.imageAlpha;
  inst->imageBlend = s.imageBlend;
  inst->maskIndex = s.maskIndex;
  inst->depth = s.depth;
  inst->x = s.x;
  inst->y = s.y;
  inst->xstart = s.xstart;
  inst->ystart = s.ystart;
  inst->xprevious = s.xprevious;
  inst->yprevious = s.yprevious;
  inst->direction = s.direction;
  inst->speed = s.speed;
  inst->friction = s.friction;
  inst->gravityDirection = s.gravityDirection;
  inst->gravity = s.gravity;
  inst->hspeed = s.hspeed;
  inst->vspeed = s.vspeed;
  inst->bbox = s.bbox;
  // The writer brings a dirty box up to date before saving it, so the stored box is current and
  // need not be worked out again.
  inst->flags &= ~kInstBBoxDirty;
  // The separate persistent field overrides the bit in the stored flags.
  if (s.persistent) {
    inst->flags |= kInstPersistent;
    g_InstancePersistenceSeen = true;
  } else {
    inst->flags &= ~kInstPersistent;
  }
  std::copy(s.alarms, s.alarms + CInstance::kAlarmCount, inst->alarms);
  // PathState is used for writing here, where PathStateIfAny is the variant that can return null.
  // Instances saved without a record end up with no path state.
  if (s.hasPathRecord) *inst->PathState() = s.path;
  else inst->pathState.reset();
  inst->layer = s.layer;
  ReserveMembers(inst, s.variableCount);
  for (uint32_t i = 0; i < s.variableCount; ++i) {
    // A record's variables lie next to each other in the shared list, because each record is
    // parsed to its end before the next one starts.
    auto& [id, v] = variables[s.firstVariable + i];
    inst->TakeVarById(id, &v);
  }
  return inst;
}
}  // namespace

// Checks a value read by the general reader and, for arrays, each element in turn. Besides
// judging, it rewrites objects to undefined, so it changes what it is given.
bool SaveReader::Sound(RValue* v) {
  switch (v->kind) {
    case VALUE_REAL: case VALUE_STRING: case VALUE_PTR: case VALUE_UNDEFINED: case VALUE_INT32:
    case VALUE_INT64: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET: return true;
    case VALUE_OBJECT:   // no members in the stream: undefined
      // The payload is cleared along with the kind, so no bits from the stream can be taken for a
      // pointer.
      v->v64 = 0;
      v->kind = VALUE_UNDEFINED;
      return true;
    case VALUE_ARRAY:
      // An array without storage is refused before its length is used.
      if (!v->pArray) return false;
      for (int32_t i = 0; i < v->pArray->m_length; ++i)
        if (!Sound(&v->pArray->m_Array[i])) return false;
      return true;
    default: return false;
  }
}

// Reads a value from its kind word on. Out is set to unset first, so the caller finds an
// initialised value even after a failure.
bool SaveReader::Value(RValue* out) {
  const int64_t at = Position();
  RValue_InitUnset(out);
  if (!m_ok) return false;
  // Kinds with a fixed payload are read here; texts and arrays by the general reader.
  if (Left() >= 4) {
    uint32_t kind;
    // Only peeks: the position does not move, so if the kind has no fixed payload the general
    // reader starts at the same kind word.
    std::memcpy(&kind, m_data + m_pos, 4);
    // Stays -1 for kinds that are not handled here, since 0 is a valid payload size for undefined
    // and unset.
    int64_t payload = -1;
    switch (kind) {
      case VALUE_REAL: case VALUE_BOOL: case VALUE_INT64: case VALUE_PTR: case VALUE_REF: payload = 8; break;
      case VALUE_INT32: payload = 4; break;
      case VALUE_UNDEFINED: case VALUE_UNSET: payload = 0; break;
      default: break;
    }
    if (payload >= 0) {
      if (Left() < 4 + payload) return Fail("a value is damaged", at);
      // Clears all 8 bytes first, because an int32 fills just 4 of them and the rest would
      // otherwise keep old content.
      out->v64 = 0;
      out->flags = 0;
      std::memcpy(&out->v64, m_data + m_pos + 4, static_cast<size_t>(payload));
      out->kind = kind;
      m_pos += 4 + payload;
      return true;
    }
  }
  if (!RValue_ReadFromBuffer(out, this)) return Fail("a value is damaged", at);
  // Needed on this path alone, as the kinds read above are already known to be good. A refused
  // value is freed and reset so the caller does not have to release it.
  if (!Sound(out)) {
    FREE_RValue(out);
    RValue_InitUnset(out);
    return Fail("a value has an unknown kind", at);
  }
  return true;
}

// Writes one record in the order that ParseInstance reads. It can change the instance, since a
// dirty bounding box is worked out first.
void Instance_WriteSave(CInstance* inst, SaveWriter& w, bool running) {
  // A kept room's instances are in no collision tree: their box is worked out alone.
  if (inst->flags & kInstBBoxDirty) inst->ComputeBoundingBox(running);
  w.S32(inst->id);
  // List and tree membership is left out, as it would not be true of the instance after loading.
  w.U32(inst->flags & ~kTransientFlags);
  w.S32(inst->objectIndex);
  w.S32(inst->spriteIndex);
  for (float f : {inst->imageIndex, inst->imageSpeed, inst->imageXScale, inst->imageYScale, inst->imageAngle,
                  inst->imageAlpha})
    w.F32(f);
  w.U32(inst->imageBlend);
  w.S32(inst->maskIndex);
  w.F32(inst->depth);
  for (float f : {inst->x, inst->y, inst->xstart, inst->ystart, inst->xprevious, inst->yprevious, inst->direction,
                  inst->speed, inst->friction, inst->gravityDirection, inst->gravity, inst->hspeed, inst->vspeed})
    w.F32(f);
  for (float f : {inst->bbox.left, inst->bbox.right, inst->bbox.top, inst->bbox.bottom}) w.F32(f);
  w.Bool(inst->flags & kInstPersistent);
  for (int a : inst->alarms) w.S32(a);
  // Asks without creating, so saving does not give an instance a path state that it never had.
  const InstancePathState* p = inst->PathStateIfAny();
  w.S32(p ? 1 : 0);
  if (p) {
    w.S32(p->pathIndex);
    for (float f : {p->position, p->previousPosition, p->speed, p->scale, p->orientation}) w.F32(f);
    w.S32(p->endAction);
    w.F32(p->originX);
    w.F32(p->originY);
    w.S32(p->timelineIndex);
    for (float f : {p->timelinePrevious, p->timelinePosition, p->timelineSpeed}) w.F32(f);
  }
  w.S32(inst->layer);
  // Ascending ids: the map's bucket order differs after a load, and a second save must not.
  // The list is kept between instances (nothing here runs scripts or saves again).
  static thread_local std::vector<std::pair<int32_t, const RValue*>> members;
  members.clear();
  if (KvMemberMap* m = inst->m_members)
    for (int32_t i = 0; i < m->m_curSize; ++i)
      if (m->m_elements[i].hash > 0) {
        const int32_t id = m->m_elements[i].key;
        // An id inside the slot array reads the slot, as a lookup by id would.
        const RValue* v = inst->m_slots ? inst->FindVarRef(id) : static_cast<const RValue*>(m->m_elements[i].value);
        members.emplace_back(id, v);
      }
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Counted after collecting, so the number always equals the pairs written below.
  w.S32(static_cast<int32_t>(members.size()));
  RValue unset;
  RValue_InitUnset(&unset);
  for (const auto& [id, v] : members) {
    w.S32(id);
    // A member without a value is written as unset, because the count above has already promised
    // an entry for it.
    w.Value(v ? v : &unset);
  }
}

// Writes the room section in the order that Room_ParseSave reads. The room's name is not part of
// it.
void Room_WriteSave(CRoom* room, SaveWriter& w) {
  if (room->physicsWorld) Error_Raise("ERROR: game_save unavailable for rooms using physics");
  w.Text(room->caption.c_str());
  w.S32(room->width);
  w.S32(room->height);
  w.S32(room->speed);
  w.Bool(room->persistent);
  w.U32(room->colour);
  w.Bool(room->showColour);
  w.Text(nullptr);   // the creation code's text: this runner keeps only compiled code
  for (const RoomBackground& b : room->backgrounds) WriteBackground(b, w);
  w.Bool(room->viewsEnabled);
  for (const RoomView& v : room->views) WriteView(v, w);
  w.S32(static_cast<int32_t>(room->tiles.size()));
  for (const RoomTile& t : room->tiles) WriteTile(t, w);
  w.S32(room->layers.count);
  if (room->layers.count > 0) {
    Buffer_Standard b;
    // Layer records follow each other with no lengths between them, so a reader has to parse each
    // one to find where the next begins. The count written above must equal the number of layers
    // in this list.
    for (CLayer* l = room->layers.head; l; l = l->next) Layer_WriteToBuffer(l, &b);
    w.Raw(b.m_data, static_cast<size_t>(b.m_usedSize));
  }
  // Active instances come before deactivated ones, and the reader tells them apart by this order.
  for (InstanceList* list : {&room->active, &room->deactivated}) {
    w.S32(list->count);
    for (CInstance* inst = list->head; inst; inst = inst->nextInRoom) Instance_WriteSave(inst, w, room == g_RunRoom);
  }
}

// Checks the whole section and fills the staging room without making a live one. On false, what
// was staged so far is left for the caller to drop.
bool Room_ParseSave(SaveReader& r, SaveLoadCheck& check, SavedRoom* s) {
  s->caption = r.Text();
  s->width = r.S32();
  s->height = r.S32();
  if (r.ok() && (s->width <= 0 || s->height <= 0))
    return r.Fail("room size " + std::to_string(s->width) + "x" + std::to_string(s->height) + " is not positive");
  s->speed = r.S32();
  s->persistent = r.Bool();
  s->colour = r.U32();
  s->showColour = r.Bool();
  // Reads past the creation code's text, which is not used but has to be consumed.
  r.Text();
  for (RoomBackground& b : s->backgrounds) ReadBackground(r, &b);
  s->viewsEnabled = r.Bool();
  for (RoomView& v : s->views) ReadView(r, &v);
  s->tiles.resize(static_cast<size_t>(r.Count(kTileBytes, "tile")));
  for (RoomTile& t : s->tiles) ReadTile(r, &t);
  // The least a layer can take is 74 bytes: 18 words plus the terminators of its name and effect
  // type.
  const int32_t layers = r.Count(kLayerBytes, "layer");
  // Belongs to this call, so layer ids must be unique within a room but may recur in another.
  std::unordered_set<int32_t> layerIds;
  for (int32_t i = 0; i < layers && r.ok(); ++i) {
    const int64_t at = r.Position();
    // The layer reader checks its record in place over the stream's bytes.
    Buffer_Standard b(const_cast<uint8_t*>(check.stream), check.streamSize, BUFFER_FIXED, 1, false);
    b.m_usedSize = check.streamSize;
    b.m_position = at;
    // Moves the reader past the id alone. The layer buffer was placed at the record's start and
    // reads the id again as part of the record.
    const int32_t id = r.S32();
    if (!r.ok()) break;
    if (!layerIds.insert(id).second) return r.Fail("layer id " + std::to_string(id) + " appears twice", at);
    if (!Layer_CheckRecord(&b)) return r.Fail("layer record is damaged", at);
    // Brings the stream reader level with the layer buffer, which now stands right behind the
    // record.
    r.SkipTo(b.m_position);
    s->layers.push_back(at);
  }
  if (r.ok() && !s->layers.empty()) {
    const int64_t first = s->layers.front();
    // The records lie back to back, so one copy from the first start to the current position holds
    // them all, and building needs no access to the stream.
    s->layerBytes.assign(check.stream + first, check.stream + r.Position());
    // Makes the offsets relative to that copy: records at 500 and 620 become 0 and 120.
    for (int64_t& at : s->layers) at -= first;
  }
  // Remembers where this room's run begins in the shared records. The active instances start here
  // and the deactivated ones follow directly.
  s->firstInstance = static_cast<uint32_t>(check.staging->records.size());
  if (!ParseInstances(r, check, &s->activeCount, "instance")) return false;
  if (!ParseInstances(r, check, &s->deactivatedCount, "deactivated instance")) return false;
  return r.ok();
}

// Builds a live room from a section that Room_ParseSave accepted and returns it to the caller, who
// owns it. It uses up the staging room: tiles are moved out and the instance counts are reset.
CRoom* Room_BuildSaved(SavedRoom& s, SavedInstances& staging, int index) {
  auto* room = new CRoom();
  Room_HoldInstances(room);
  room->index = index;
  // The name comes from the room table, as the save does not carry it. An index without a name
  // leaves it as CRoom made it.
  if (const char* name = Room_GetName(index)) room->name = name;
  room->caption = s.caption;
  room->width = s.width;
  room->height = s.height;
  room->speed = s.speed;
  room->persistent = s.persistent;
  room->colour = s.colour;
  room->showColour = s.showColour;
  std::copy(s.backgrounds, s.backgrounds + kRoomBackgrounds, room->backgrounds);
  room->viewsEnabled = s.viewsEnabled;
  std::copy(s.views, s.views + kRoomViews, room->views);
  room->tiles = std::move(s.tiles);
  const auto layerBytes = static_cast<int64_t>(s.layerBytes.size());
  for (int64_t at : s.layers) {
    Buffer_Standard b(s.layerBytes.data(), layerBytes, BUFFER_FIXED, 1, false);
    b.m_usedSize = layerBytes;
    b.m_position = at;
    // The result is not tested, because the same bytes already passed Layer_CheckRecord during the
    // parse.
    Layer_ReadFromBuffer(room, &b);
  }
  // Raw pointers into the staging lists hold up here because building adds nothing to either list.
  SavedInstance* records = staging.records.data() + s.firstInstance;
  SavedVariable* variables = staging.variables.data();
  for (uint32_t i = 0; i < s.activeCount; ++i) room->active.Append(BuildInstance(records[i], variables, false));
  records += s.activeCount;
  for (uint32_t i = 0; i < s.deactivatedCount; ++i) room->deactivated.Append(BuildInstance(records[i], variables, true));
  // Marks the records as used, so a second build from the same staging room would create no
  // instances from them.
  s.activeCount = s.deactivatedCount = 0;
  return room;
}

// Frees the values before the lists are cleared, since afterwards nothing would lead to them.
// Records hold only indexes into the variables, so they come after.
void Room_DropSaved(SavedInstances& staging) {
  for (auto& [id, v] : staging.variables) FREE_RValue(&v);
  staging.variables.clear();
  staging.records.clear();
}

// Keeps the table at most half full and its size a power of two from 1024 up. An empty table asked
// to take 600 ids needs 1200 slots and so gets 2048.
void SavedIdSet::Reserve(size_t n) {
  size_t size = std::max<size_t>(m_slots.size(), 1024);
  while ((m_count + n) * 2 > size) size *= 2;
  if (size == m_slots.size()) return;
  std::vector<int32_t> old = std::move(m_slots);
  m_slots.assign(size, 0);
  // Insert counts each id again as it is put back. The new size already covers them, so Insert
  // does not grow the table during this loop.
  m_count = 0;
  for (int32_t k : old)
    if (k != 0) Insert(k);
}

// Returns false if the id is already present. The id must not be 0, which marks a free slot;
// ParseFixedPart ensures this by refusing ids below 100000 first.
bool SavedIdSet::Insert(int32_t id) {
  // Asking for as many again as are already held makes the table at least double, so repeated
  // inserts rarely rebuild it.
  if ((m_count + 1) * 2 > m_slots.size()) Reserve(std::max<size_t>(m_count, 1));
  const size_t mask = m_slots.size() - 1;
  // Multiplying spreads consecutive ids over the table, and the mask works as a remainder because
  // the size is a power of two. On a collision the search moves to the next slot, wrapping at the
  // end, and it must stop because at least half the slots are free.
  for (size_t i = (static_cast<uint32_t>(id) * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == id) return false;
    if (m_slots[i] == 0) {
      m_slots[i] = id;
      ++m_count;
      return true;
    }
  }
}
