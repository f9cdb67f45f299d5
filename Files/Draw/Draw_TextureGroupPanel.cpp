// The texture-group panel of the debug overlay: each group's load status under its name.
#include <algorithm>
#include <cstring>

#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Graphics/Graphics_TextureGroups.h"

namespace {
// Draws one line per texture group on the debug overlay, with the name at x 10 and the load status
// in a second column placed past the widest name. A first pass over the groups measures the names;
// a second prints the groups that Listed accepts, and StatusText turns each status number into a
// word.
constexpr uint32_t kOutline = 0xFF000000u, kText = 0xFFFFFFFFu;

const char* StatusText(int status) {
  switch (status) {
    case 3: return "Fetched";
    case 2: return "Loaded";
    case 1: return "Loading";
    case 0: return "Unloaded";
    default: return "Unknown";
  }
}

// Groups the engine makes for itself are not listed.
bool Listed(const TextureGroupInfo* g) { return g && (!g->name || std::strncmp(g->name, "__Kv__", 6) != 0); }
}  // namespace

void TextureLoadManager_DrawDebugInfo() {
  const int h = DebugOverlay_LineHeight();
  const int count = TextureGroup_Count();
  // 200 is the least width; with a widest name of 260 the status column starts at 10 + 260 + 20 =
  // 290.
  int column = 200;
  for (int i = 0; i < count; ++i) {
    const TextureGroupInfo* g = TextureGroup_Get(i);
    if (g && g->name) column = std::max(column, DebugOverlay_TextWidth(g->name));
  }
  column += 20;
  DebugOverlay_PrintOutlined(10, 100, kOutline, kText, "Texture Group Info");
  DebugOverlay_PrintOutlined(10, static_cast<float>(100 + 2 * h), kOutline, kText, "Name:");
  DebugOverlay_PrintOutlined(static_cast<float>(10 + column), static_cast<float>(100 + 2 * h), kOutline, kText, "Status:");
  int y = 100 + 3 * h;
  for (int i = 0; i < count; ++i) {
    const TextureGroupInfo* g = TextureGroup_Get(i);
    if (!Listed(g)) continue;
    DebugOverlay_PrintOutlined(10, static_cast<float>(y), kOutline, kText, "%s", g->name ? g->name : "");
    DebugOverlay_PrintOutlined(static_cast<float>(10 + column), static_cast<float>(y), kOutline, kText, "%s",
                               StatusText(TextureLoadManager_GetGroupStatus(i)));
    // Moves down after a printed row only, so skipped groups leave no gap.
    y += h;
  }
}
