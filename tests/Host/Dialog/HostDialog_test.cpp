// The dialog host's pure parts: filters and the default extension, folder lists by pattern,
// the save name's extension, and fitting a label's text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Host/Dialog/Host_Dialog.h"

namespace {

// A pattern list splits at each semicolon and drops the space after it, so "*.png; *.jpg" gives
// two patterns.
TEST(HostDialogFilter, DescriptionsPatternsAndTheDefaultExtension) {
  const auto f = Host_Dialog_ParseFilter("Text files|*.txt|All|*.*");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].description, "Text files");
  EXPECT_EQ(f[0].patterns, std::vector<std::string>{"*.txt"});
  EXPECT_EQ(f[1].patterns, std::vector<std::string>{"*.*"});
  const auto g = Host_Dialog_ParseFilter("Images|*.png; *.jpg");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].patterns, (std::vector<std::string>{"*.png", "*.jpg"}));
  // No pair at all: every file.
  EXPECT_EQ(Host_Dialog_ParseFilter("").at(0).patterns, std::vector<std::string>{"*"});

  // The extension comes from the first pattern of the first pair: "Images|*.png;*.jpg" gives png.
  // A wildcard extension, a filter without a bar or a pattern without a dot gives none.
  struct Case {
    const char* filter;
    const char* extension;
  } const cases[] = {
      {"Images|*.png", "png"}, {"Text files|*.txt|All|*.*", "txt"}, {"Images|*.png;*.jpg", "png"},
      {"All|*.*", ""},         {"", ""},                             {"no bar *.txt", ""},
      {"Data|save", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Host_Dialog_DefaultExtension(c.filter), c.extension) << c.filter;

  // A name that already has an extension keeps it. Only a dot in the last path part counts, so
  // "/a.b/shot" still gains ".png", and an empty name stays empty.
  EXPECT_EQ(Host_Dialog_WithExtension("shot", "png"), "shot.png");
  EXPECT_EQ(Host_Dialog_WithExtension("shot.jpg", "png"), "shot.jpg");
  EXPECT_EQ(Host_Dialog_WithExtension("/a.b/shot", "png"), "/a.b/shot.png");
  EXPECT_EQ(Host_Dialog_WithExtension("shot", ""), "shot");
  EXPECT_EQ(Host_Dialog_WithExtension("", "png"), "");
}

TEST(HostDialogFolder, ListsFoldersThenMatchingFiles) {
  char dir[] = "/tmp/kv_dialog_listXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // The names probe the edges: a hidden file that would match *.png, and README, which has no dot.
  for (const char* name : {"b.png", "a.png", "c.txt", ".hidden.png", "README"}) {
    FILE* f = std::fopen((d + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
  // Folders are listed whatever the pattern, first and with a trailing slash.
  EXPECT_EQ(Host_Dialog_ListFolder(d, {"*.png"}), (std::vector<std::string>{"sub/", "a.png", "b.png"}));
  // Files are sorted by name over all patterns together, so a.png precedes c.txt although *.txt is
  // given first.
  EXPECT_EQ(Host_Dialog_ListFolder(d, {"*.txt", "*.png"}), (std::vector<std::string>{"sub/", "a.png", "b.png", "c.txt"}));
  // "*.*" also takes names without a dot, and capitals sort before small letters, which puts
  // README ahead of a.png.
  EXPECT_EQ(Host_Dialog_ListFolder(d, {"*.*"}),
            (std::vector<std::string>{"sub/", "README", "a.png", "b.png", "c.txt"}));
  EXPECT_TRUE(Host_Dialog_ListFolder(d + "/missing", {"*"}).empty());
  // rmdir removes only empty folders, so the files and the subfolder go before the folder itself.
  for (const char* name : {"b.png", "a.png", "c.txt", ".hidden.png", "README"}) std::remove((d + "/" + name).c_str());
  rmdir((d + "/sub").c_str());
  rmdir(dir);
}

// Measures as a label 10 characters wide with 12-pixel lines.
int Wrapped(const std::string& piece, void*) {
  // Rounds up: 24 characters give (24 + 9) / 10 = 3 lines. An empty piece still takes one line.
  const int lines = piece.empty() ? 1 : static_cast<int>((piece.size() + 9) / 10);
  return lines * 12;
}

// The delta is the text's height less one 12-pixel line: three lines give 36 - 12 = 24, and no
// text gives 0 - 12 = -12. A break at the very end adds no line.
TEST(HostDialogFit, TheLabelGrowsByTheLinesItsTextNeeds) {
  struct Case {
    const char* text;
    int lines, delta;
  } const cases[] = {
      {"one", 1, 0},
      {"one\ntwo\nthree", 3, 24},              // three lines: two line heights more
      {"a long prompt that wraps", 3, 24},     // 24 characters in 10-character lines
      {"ends with a break\n", 1, 0},
      {"", 0, -12},
  };
  for (const Case& c : cases) {
    const HostDialogFit fit = Host_Dialog_FitText(c.text, 12, 12, Wrapped, nullptr);
    EXPECT_EQ(fit.lines, c.lines) << c.text;
    EXPECT_EQ(fit.delta, c.delta) << c.text;
  }
}

}  // namespace
