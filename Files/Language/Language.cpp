// The LANG chunk: the archive's language table.
#include "Files/Language/Language.h"

#include <cstring>

#include "Files/Archive/Archive_ChunkLoader.h"

// Turns the LANG chunk into the global table of entry names and, per language, a name, a region
// and one text per entry. Language_Load checks the counts against the chunk size before it
// allocates, and a failure empties the table, so it is never left half filled. The table keeps the
// pointers Archive_StringAt returns, so those strings must outlive it.
LanguageTable g_Languages;

void Language_Free() { g_Languages = LanguageTable{}; }

bool Language_Load(const uint8_t* body, uint32_t size, const uint8_t* archive, std::string* error) {
  Language_Free();
  // Copies the bytes because the offset may be unaligned. It checks no bounds; the size tests
  // below must come first.
  auto word = [&](uint64_t at) { int32_t v; std::memcpy(&v, body + at, 4); return v; };
  auto fail = [&](const std::string& what, uint64_t at) {
    if (error) *error = "chunk LANG: " + what + " at body offset " + std::to_string(at) + " lies outside the chunk or archive";
    Language_Free();
    return false;
  };
  if (size < 12) return fail("header", 0);
  int32_t L = word(4), N = word(8);
  g_Languages.languageCount = L;
  g_Languages.entryCount = N;
  if (L <= 0 || N <= 0) { g_Languages.current = -1; return true; }
  // Bounding each count first keeps the 64-bit product below from overflowing.
  if (uint64_t(N) > size / 4 || uint64_t(L) > size / 8) return fail("counts " + std::to_string(L) + " x " + std::to_string(N), 4);
  // With 3 entries and 2 languages: 12 + 12 + (8 + 12) * 2 = 64 bytes.
  uint64_t need = 12 + 4ull * N + (8ull + 4ull * N) * L;
  if (need > size) return fail("table of " + std::to_string(L) + " languages x " + std::to_string(N) + " entries", 12);
  auto text = [&](uint64_t at, const char** out) {
    uint32_t o = static_cast<uint32_t>(word(at));
    *out = o ? Archive_StringAt(o) : nullptr;
    // Offset 0 means no string and gives null; any other offset must resolve.
    return o == 0 || *out != nullptr;
  };
  g_Languages.entryNames.resize(N);
  for (int32_t i = 0; i < N; ++i)
    if (!text(12 + 4ull * i, &g_Languages.entryNames[i])) return fail("entry name offset", 12 + 4ull * i);
  uint64_t at = 12 + 4ull * N;
  for (int32_t l = 0; l < L; ++l) {
    LanguageTable::Language lang{};
    if (!text(at, &lang.name)) return fail("language name offset", at);
    if (!text(at + 4, &lang.region)) return fail("language region offset", at + 4);
    at += 8;
    lang.texts.resize(N);
    for (int32_t i = 0; i < N; ++i, at += 4)
      if (!text(at, &lang.texts[i])) return fail("text offset", at);
    g_Languages.languages.push_back(std::move(lang));
  }
  g_Languages.languageCount = L;
  g_Languages.entryCount = N;
  g_Languages.current = 0;
  return true;
}
