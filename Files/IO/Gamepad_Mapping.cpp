// Controller mappings: parsing, the database, lookups, evaluation and the text form.
#include "Files/IO/Gamepad_Mapping.h"

#include <cstdio>
#include <strings.h>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/IBuffer.h"

namespace {
// Turns controller mapping text into slot tables and reads standard controls through them. A
// mapping string is cut at its commas, each key picks a slot, and the value becomes an axis,
// button or hat entry. Parsed mappings belong to the caller until they are linked into the shared
// database list, which then owns them and is searched from the newest. Evaluation takes a mapping,
// a slot and the raw device arrays, and scales the raw reading into that slot's range. The order
// of this table matters: evaluation uses fixed slot numbers, with each stick axis followed by its
// '+' half and then its '-' half.
const char* const kSlotKeys[kMappingSlots] = {
    "a",       "b",      "x",      "y",      "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",   "start",  "leftstick", "rightstick", "dpup", "dpdown", "dpleft", "dpright",
    "leftx",   "+leftx", "-leftx", "lefty",  "+lefty",  "-lefty",  "rightx",  "+rightx",
    "-rightx", "righty", "+righty", "-righty", "back"};

// Head of a singly linked list that owns its mappings; s_databaseCount must change with it.
SControllerMapping* s_database = nullptr;
int s_databaseCount = 0;

// Compares an unterminated span with a terminated word. Setting bit 0x20 folds letter case: 'A'
// (0x41) and 'a' (0x61) both become 0x61. A zero byte would fold to a space, as in "mac os x", so
// it is refused separately.
bool SpanEquals(const char* s, size_t n, const char* word) {
  size_t i = 0;
  for (; i < n && word[i]; ++i)
    if ((s[i] | 0x20) != (word[i] | 0x20) || s[i] == 0) return false;
  // Both must end together, or "left" would match "leftx".
  return i == n && word[i] == 0;
}

int SlotOfKey(const char* key, size_t n) {
  for (int s = 0; s < kMappingSlots; ++s)
    if (SpanEquals(key, n, kSlotKeys[s])) return s;
  return -1;
}

// Unsigned decimal digits at p (up to end); false when there are none or the number is too
// large for an index.
bool ReadIndex(const char*& p, const char* end, int32_t* out) {
  // At least one digit is required. On failure the output is untouched, though p may have moved.
  if (p >= end || *p < '0' || *p > '9') return false;
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Checked after each digit, so the 64-bit value stays far from overflow and the final cast to
    // 32 bits fits.
    if (v > 0x7FFFFFFF) return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// The value points into a longer text with no terminator of its own, so the print is bounded by
// its length.
void ReportValue(const char* value, size_t n) {
  DebugConsoleOutput("Unable to parse gamepad mapping value - %.*s\n", static_cast<int>(n), value);
}

// One value ("b3", "-a1", "a0~", "h0.4") into the entry.
void ParseValue(SMappingEntry& e, const char* value, size_t n) {
  const char* p = value;
  const char* end = value + n;
  // Reads the first character unchecked, so n must be at least 1; Mapping_ParseSpan skips empty
  // values. The literals 1 and 2 are kMapPlus and kMapMinus.
  e.flags = *p == '+' ? 1u : *p == '-' ? 2u : 0u;
  if (e.flags) ++p;
  if (p >= end) return ReportValue(value, n);
  const char kind = *p++;
  const char* afterKind = p;
  int32_t index = 0;
  switch (kind) {
    case 'a':
      if (!ReadIndex(p, end, &index)) return ReportValue(value, n);
      if (afterKind + 1 < end && afterKind[1] == '~') e.flags |= kMapTilde;
      e.kind = kMapAxis;
      e.index = index;
      return;
    case 'b':
      if (!ReadIndex(p, end, &index)) return ReportValue(value, n);
      e.kind = kMapButton;
      e.index = index;
      return;
    case 'h': {
      int32_t mask = 0;
      // The checks run left to right, each moving p on: "h0.4" reads index 0, steps over the dot,
      // then reads mask 4. The entry's kind is set only after both numbers are read.
      if (!ReadIndex(p, end, &index) || p >= end || *p++ != '.' || !ReadIndex(p, end, &mask))
        return ReportValue(value, n);
      e.kind = kMapHat;
      e.index = index;
      e.hatMask = static_cast<uint32_t>(mask);
      return;
    }
    default:
      return ReportValue(value, n);
  }
}

int PlatformOf(const char* v, size_t n) {
  if (SpanEquals(v, n, "mac os x")) return 1;
  if (SpanEquals(v, n, "linux")) return 6;
  if (SpanEquals(v, n, "android")) return 4;
  return 0;   // "windows" and anything else
}

// Mapping_ToString writes these names, and PlatformOf reads them back to the same numbers,
// "Windows" through its fallback to 0.
const char* PlatformName(int platform) {
  switch (platform) {
    case 1: return "Mac OS X";
    case 4: return "android";
    case 6: return "linux";
    default: return "Windows";
  }
}

// Returns end when c is absent, so callers test the result against end before stepping past it.
const char* FindChar(const char* p, const char* end, char c) {
  while (p < end && *p != c) ++p;
  return p;
}
}  // namespace

const char* Mapping_SlotKey(int slot) { return slot >= 0 && slot < kMappingSlots ? kSlotKeys[slot] : ""; }

// Splits off the GUID and name first, then walks the items. "03,Pad,a:b0," gives guid "03", name
// "Pad" and button 0 in slot 0; the final comma leaves p at end and the loop stops. Without a
// platform item the mapping keeps its default, Linux. The caller owns the result.
SControllerMapping* Mapping_ParseSpan(const char* text, size_t length) {
  if (!text) return nullptr;
  const char* end = text + length;
  const char* c1 = FindChar(text, end, ',');
  if (c1 >= end) return nullptr;
  const char* c2 = FindChar(c1 + 1, end, ',');
  if (c2 >= end) return nullptr;
  auto* m = new SControllerMapping();
  m->guid.assign(text, c1);
  m->name.assign(c1 + 1, c2);
  const char* p = c2 + 1;
  while (p < end) {
    const char* itemEnd = FindChar(p, end, ',');
    const char* colon = FindChar(p, itemEnd, ':');
    if (colon >= itemEnd) break;   // an item without ':' ends the mapping
    const size_t keyLength = static_cast<size_t>(colon - p);
    const char* value = colon + 1;
    const size_t valueLength = static_cast<size_t>(itemEnd - value);
    if (SpanEquals(p, keyLength, "platform")) {
      m->platform = PlatformOf(value, valueLength);
    } else if (valueLength > 0) {
      const int slot = SlotOfKey(p, keyLength);
      // Unknown keys are ignored, so extra fields in the text do no harm to the rest of the
      // mapping.
      if (slot >= 0) ParseValue(m->entries[slot], value, valueLength);
    }
    p = itemEnd + 1;
  }
  return m;
}

SControllerMapping* Mapping_Parse(const char* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  return Mapping_ParseSpan(text, n);
}

// The inDatabase test lets a holder release a mapping without knowing whether it was parsed for
// that holder or found in the database.
void Mapping_Release(SControllerMapping* m) {
  if (m && !m->inDatabase) delete m;
}

void Mapping_AddToDatabase(SControllerMapping* m) {
  // Linking a mapping twice would corrupt the list: relinking the head would make it point to
  // itself and lookups could loop forever.
  if (!m || m->inDatabase) return;
  m->inDatabase = true;
  m->next = s_database;
  s_database = m;
  ++s_databaseCount;
}

// Each accepted line goes to the head, so of two lines with the same GUID and platform the later
// one is found first.
int Mapping_ParseDatabase(const char* text, size_t length) {
  if (!text) return 0;
  const char* p = text;
  const char* end = text + length;
  int added = 0;
  while (p < end) {
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    if (lineEnd > p && *p != '#') {
      if (SControllerMapping* m = Mapping_ParseSpan(p, static_cast<size_t>(lineEnd - p))) {
        Mapping_AddToDatabase(m);
        ++added;
      } else {
        DebugConsoleOutput("Unable to parse mapping string - %.*s\n", static_cast<int>(lineEnd - p), p);
      }
    }
    // Skipping the whole run of line ends treats CR LF as one break and drops blank lines.
    p = lineEnd;
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
  }
  return added;
}

int Mapping_LoadFile(const char* name) {
  if (!name || !*name) return 0;
  std::vector<uint8_t> data;
  const std::string file = name;
  bool found = false;
  // The save area decides first: if the file exists there but cannot be read, the bundled one is
  // not tried.
  if (g_BufferFiles.saveFileExists && g_BufferFiles.saveFileExists(file))
    found = g_BufferFiles.readSaveFile && g_BufferFiles.readSaveFile(file, &data);
  else if (g_BufferFiles.bundleFileExists && g_BufferFiles.bundleFileExists(file))
    found = g_BufferFiles.readBundleFile && g_BufferFiles.readBundleFile(file, &data);
  if (!found || data.empty()) return 0;
  return Mapping_ParseDatabase(reinterpret_cast<const char*>(data.data()), data.size());
}

std::string Mapping_GuidText(const uint8_t guid[16]) {
  char text[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands in text[32], hence 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(text + i * 2, 3, "%02x", guid[i]);
  return std::string(text, 32);
}

// Walks from the newest mapping and passes over those for other platforms, even when their GUID
// matches.
SControllerMapping* Mapping_FindByGuidText(const char* guidText) {
  if (!guidText) return nullptr;
  for (SControllerMapping* m = s_database; m; m = m->next)
    if (m->platform == kMappingPlatformLinux && strcasecmp(m->guid.c_str(), guidText) == 0) return m;
  return nullptr;
}

SControllerMapping* Mapping_FindByGuid(const uint8_t guid[16]) { return Mapping_FindByGuidText(Mapping_GuidText(guid).c_str()); }

SControllerMapping* Mapping_DatabaseHead() { return s_database; }
int Mapping_DatabaseCount() { return s_databaseCount; }

void Mapping_ClearDatabase() {
  while (s_database) {
    // The link must be read before its node is deleted. Pointers to database mappings held
    // elsewhere are invalid after this.
    SControllerMapping* next = s_database->next;
    delete s_database;
    s_database = next;
  }
  s_databaseCount = 0;
}

float getMappedPadValueForMappingInput(const SControllerMapping* m, int slot, const float* axes, int axisCount,
                                       const float* buttons, int buttonCount, const int* hats, int hatCount) {
  if (!m || slot < 0 || slot >= kMappingSlots) return 0.0f;
  int candidates[3] = {slot, -1, -1};
  // These are leftx, lefty, rightx and righty in kSlotKeys. A stick axis may be mapped as two
  // halves or as a whole.
  if (slot == 16 || slot == 19 || slot == 22 || slot == 25) {
    candidates[0] = slot + 1;   // the '+' half, the '-' half, then the whole axis
    candidates[1] = slot + 2;
    candidates[2] = slot;
  }
  for (int c : candidates) {
    if (c < 0) continue;
    const SMappingEntry& e = m->entries[c];
    if (e.kind == kMapUnset) continue;
    float low = 0.0f, high = 1.0f;
    // A whole stick axis spans -1..1 and a '-' half -1..0; other slots keep 0..1.
    if (c == 16 || c == 19 || c == 22 || c == 25) low = -1.0f;
    if (c == 18 || c == 21 || c == 24 || c == 27) low = -1.0f, high = 0.0f;
    float d = 0.0f;
    if (e.kind == kMapAxis) {
      const float v = e.index >= 0 && e.index < axisCount ? axes[e.index] : 0.0f;
      if (e.index < 0 || e.index >= axisCount) d = 0.0f;
      else if (e.flags & kMapPlus) {
        // A reading on the wrong side of zero leaves the answer to the next candidate, so a '+'
        // half does not hide the '-' half.
        if (v < 0.0f) continue;
        d = v;
      } else if (e.flags & kMapMinus) {
        if (v > 0.0f) continue;
        // With v = -0.25 in a '-' half, d is 0.75 and the result is -1 + 1 * 0.75 = -0.25.
        d = v + 1.0f;
      } else {
        // An unsigned axis is brought from -1..1 to 0..1. On a trigger slot a raw -1 reads 0; on a
        // stick, 0.5 gives d = 0.75 and comes back as 0.5.
        d = (v + 1.0f) / 2.0f;
      }
    } else if (e.kind == kMapButton) {
      d = e.index >= 0 && e.index < buttonCount ? buttons[e.index] : 0.0f;
    } else if (e.kind == kMapHat) {
      // One shared bit is enough, so a diagonal hat reading can satisfy both of its directions.
      d = e.index >= 0 && e.index < hatCount && (static_cast<uint32_t>(hats[e.index]) & e.hatMask) ? 1.0f : 0.0f;
    } else {
      DebugConsoleOutput("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n", static_cast<int>(e.kind));
      continue;
    }
    return low + (high - low) * d;
  }
  return 0.0f;
}

namespace {
void MarkKind(const SControllerMapping* m, uint32_t kind, uint8_t* used, int length) {
  // Clearing comes before the null test, so a null mapping still gives an all-zero array.
  for (int i = 0; i < length; ++i) used[i] = 0;
  if (!m) return;
  for (const SMappingEntry& e : m->entries)
    if (e.kind == kind && e.index >= 0 && e.index < length) used[e.index] = 1;
}
}  // namespace

void Mapping_MarkAxes(const SControllerMapping* m, uint8_t* used, int length) { MarkKind(m, kMapAxis, used, length); }
void Mapping_MarkButtons(const SControllerMapping* m, uint8_t* used, int length) { MarkKind(m, kMapButton, used, length); }

std::string Mapping_ToString(const SControllerMapping* m) {
  if (!m) return std::string();
  std::string out = m->guid + "," + m->name + ",platform:" + PlatformName(m->platform) + ",";
  // Large enough for the longest item: "rightshoulder" with two ten-digit numbers takes under 40
  // characters.
  char item[64];
  for (int s = 0; s < kMappingSlots; ++s) {
    const SMappingEntry& e = m->entries[s];
    if (e.kind == kMapAxis) std::snprintf(item, sizeof item, "%s:a%d,", kSlotKeys[s], e.index);
    else if (e.kind == kMapButton) std::snprintf(item, sizeof item, "%s:b%d,", kSlotKeys[s], e.index);
    else if (e.kind == kMapHat) std::snprintf(item, sizeof item, "%s:h%d.%u,", kSlotKeys[s], e.index, e.hatMask);
    else continue;
    out += item;
  }
  return out;
}
