// Game options: defaults, the OPTN chunk and its constants.
#include "Files/Option/Option.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Archive/Archive_ChunkLoader.h"

// Decodes an OPTN body into g_GameOptions and g_RunnerOptions, which hold defaults until then and
// go back to them through Options_Reset. LoadOptions works in two passes: it first checks the
// layout, the sizes and the constants' string offsets, then writes the flags and sorts the
// constants into settings and name/value lists. A failed load therefore leaves both globals as
// they were.
GameOptions g_GameOptions;
bool g_IntegerBBoxes = false;
RunnerOptionState g_RunnerOptions;

// g_IntegerBBoxes is not touched here and keeps its value across a reset.
void Options_Reset() {
  g_GameOptions = GameOptions{};
  g_RunnerOptions = RunnerOptionState{};
}

int Options_ReadDecimal(const char* text) {
  if (!text) return 0;
  long long v = std::strtoll(text, nullptr, 10);  // saturates at the long long range
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Copies the bytes because p may be unaligned; the value is taken in the machine's byte order.
static int32_t ReadI32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}

static std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

bool LoadOptions(const uint8_t* body, uint32_t size, const uint8_t* archive, std::string* error) {
  auto fail = [&](const std::string& field, uint32_t at) {
    if (error) *error = "chunk OPTN: " + field + " at body offset " + Hex(at) + " lies outside the chunk";
    return false;
  };
  if (size < 4) return fail("layout marker", 0);
  bool newLayout = ReadI32(body) < 0;
  uint32_t countAt = newLayout ? 60 : 140;
  if (newLayout) {
    if (size < 8) return fail("layout version", 4);
    if (ReadI32(body + 4) != 2) {
      if (error) *error = "chunk OPTN: layout version " + std::to_string(ReadI32(body + 4)) + " is not 2";
      return false;
    }
  }
  // Also covers the fixed fields read below: they end before the count, at 60 in the new layout
  // and 140 in the old.
  if (size < countAt + 4) return fail("constant count", countAt);
  uint32_t n = static_cast<uint32_t>(ReadI32(body + countAt));
  // Summed in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and pass.
  if (uint64_t(countAt) + 4 + uint64_t(n) * 8 > size) return fail("constants (" + std::to_string(n) + ")", countAt + 4);
  // Every constant text must be readable before anything is set.
  std::vector<std::pair<const char*, const char*>> constants;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = countAt + 4 + 8 * i;
    uint32_t no = static_cast<uint32_t>(ReadI32(body + at)), vo = static_cast<uint32_t>(ReadI32(body + at + 4));
    // Offset 0 stands for an empty string and skips the lookup; a null from the lookup fails the
    // load.
    const char* name = no ? Archive_StringAt(no) : "";
    const char* value = vo ? Archive_StringAt(vo) : "";
    if (!name) return fail("constant name offset " + Hex(no), at);
    if (!value) return fail("constant value offset " + Hex(vo), at + 4);
    constants.push_back({name, value});
  }
  GameOptions& g = g_GameOptions;
  if (newLayout) {
    uint32_t f = static_cast<uint32_t>(ReadI32(body + 8));
    g.newAudio = f & (1u << 2);
    g.showCursor = f & (1u << 4);
    g.altEnterFullscreen = f & (1u << 9);
    g.freezeWhenInactive = f & (1u << 15);
    g.errorsFatal = f & (1u << 21);
    g.integerBoundingBoxes = f & (1u << 27);
    g.fileSandboxOff = f & (1u << 28);
    g.arrayCopyOnWrite = f & (1u << 29);
    g.windowColour = static_cast<uint32_t>(ReadI32(body + 20)) | 0xFF000000u;
  } else {
    // This layout sets no bounding box, sandbox or array copy flag, so those three keep their
    // values.
    g.newAudio = ReadI32(body + 8) != 0;
    g.showCursor = ReadI32(body + 16) != 0;
    g.windowColour = static_cast<uint32_t>(ReadI32(body + 32)) | 0xFF000000u;
    g.altEnterFullscreen = ReadI32(body + 60) != 0;
    g.freezeWhenInactive = ReadI32(body + 88) != 0;
    g.errorsFatal = ReadI32(body + 128) != 0;
  }
  RunnerOptionState& r = g_RunnerOptions;
  // Only the lists start afresh; settings that no constant names keep their earlier values.
  r.constantNames.clear();
  r.constantValues.clear();
  for (auto& [name, value] : constants) {
    if (std::strcmp(name, "@@SleepMargin") == 0) {
      r.sleepMargin = std::max(0, Options_ReadDecimal(value));   // negative: 0, as options.ini does
      continue;
    }
    if (std::strcmp(name, "@@DrawColour") == 0) {
      // Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8, "10" gives 10.
      r.drawColour = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
      r.hasDrawColour = true;
      continue;
    }
    // No continue here: version constants also stay in the lists.
    if (std::strcmp(name, "VersionMajor") == 0) r.versionMajor = Options_ReadDecimal(value);
    if (std::strcmp(name, "VersionMinor") == 0) r.versionMinor = Options_ReadDecimal(value);
    r.constantNames.emplace_back(name);
    r.constantValues.emplace_back(value);
  }
  return true;
}
