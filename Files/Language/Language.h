// The archive's language table (LANG): entry names and, per language, its name, region and
// one text per entry. Texts point into the archive image (null for none).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LanguageTable {
  int32_t languageCount = 0, entryCount = 0;
  std::vector<const char*> entryNames;
  struct Language { const char* name; const char* region; std::vector<const char*> texts; };
  std::vector<Language> languages;
  int current = -1;
};
extern LanguageTable g_Languages;

// False (and no table) when a count or offset lies outside the body or image.
bool Language_Load(const uint8_t* body, uint32_t size, const uint8_t* archive, std::string* error = nullptr);
void Language_Free();
