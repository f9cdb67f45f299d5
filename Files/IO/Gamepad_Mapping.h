// Controller mappings: how one kind of controller's raw buttons, axes and hat directions
// (identified by a 16-byte GUID) make up the standard layout of 29 named controls. The
// mapping-string and database formats are SDL's game-controller database text; the database
// is a list with the newest mapping first, kept until the program ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kMappingSlots = 29;
// Running platform in a mapping's platform field: 0 windows, 1 mac os x, 4 android, 6 linux.
constexpr int kMappingPlatformLinux = 6;

enum MappingKind : uint32_t { kMapUnset = 0, kMapAxis = 1, kMapButton = 2, kMapHat = 3 };
enum MappingFlags : uint32_t { kMapPlus = 1, kMapMinus = 2, kMapTilde = 4 };

struct SMappingEntry {
  uint32_t kind = kMapUnset;
  int32_t index = -1;
  uint32_t hatMask = 0xFFFFFFFFu;
  uint32_t flags = 0;
};

struct SControllerMapping {
  SControllerMapping* next = nullptr;
  std::string guid;   // compared without regard to case
  std::string name;
  int32_t platform = kMappingPlatformLinux;
  bool inDatabase = false;   // a device holding it never deletes it
  SMappingEntry entries[kMappingSlots];
};

// The key of slot s ("a", "b", ..., "back").
const char* Mapping_SlotKey(int slot);

// One mapping string into a new mapping linked nowhere; null when it has fewer than two commas.
// Values of an unknown kind, or whose index is not a plain decimal number, print "Unable to
// parse gamepad mapping value - <value>" and leave their entry unset.
SControllerMapping* Mapping_Parse(const char* text);
SControllerMapping* Mapping_ParseSpan(const char* text, size_t length);
// Frees a mapping that is in no database (a database mapping is left alone).
void Mapping_Release(SControllerMapping* mapping);

// Lines ended by runs of CR and LF; lines starting with '#' are comments; each other line
// is parsed and linked at the head of the database ("Unable to parse mapping string - <line>"
// for a rejected one). Returns the number added.
int Mapping_ParseDatabase(const char* text, size_t length);
// Links a mapping at the head of the database.
void Mapping_AddToDatabase(SControllerMapping* mapping);
// The file from the save area, else from the game's own files; its count added (0: neither).
int Mapping_LoadFile(const char* name);
// The first database mapping of the running platform for these GUID bytes, or null.
SControllerMapping* Mapping_FindByGuid(const uint8_t guid[16]);
SControllerMapping* Mapping_FindByGuidText(const char* guidText);
// 32 lowercase hexadecimal digits.
std::string Mapping_GuidText(const uint8_t guid[16]);
SControllerMapping* Mapping_DatabaseHead();
int Mapping_DatabaseCount();
// Frees the whole database (shutdown of the process, tests).
void Mapping_ClearDatabase();

// The value of standard control `slot` from the device's raw values: -1..1 for the four
// stick axes, -1..0 for their '-' halves, 0..1 otherwise; 0 when nothing mapped applies.
float getMappedPadValueForMappingInput(const SControllerMapping* mapping, int slot, const float* axes, int axisCount,
                                       const float* buttons, int buttonCount, const int* hats, int hatCount);
// Clears the array, then marks every axis (button) index the mapping uses.
void Mapping_MarkAxes(const SControllerMapping* mapping, uint8_t* used, int length);
void Mapping_MarkButtons(const SControllerMapping* mapping, uint8_t* used, int length);
// "guid,name,platform:<p>," then "key:a<i>," / "key:b<i>," / "key:h<i>.<mask>," per set entry.
std::string Mapping_ToString(const SControllerMapping* mapping);
