// Command-line tokens and options.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Files/Run/Run_CommandLine.h"

namespace {

// Checks how ParseCommandLine turns one text line, or an argv array, into the token list
// g_Parameters and the option fields of g_CommandLine. Both are globals that the parser writes and
// the tests read back, so SetUp gives each test fresh ones. Several tests parse more than once
// without a reset, because what carries over from one parse to the next is part of what they
// check.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed because a parse does not restore every field: trace, once set, would leak into the
    // next test.
    g_CommandLine = CommandLineOptions{};
    g_Parameters.clear();
  }
};

TEST_F(CommandLineTest, TokenizerQuotesAndSeparators) {
  struct Case { std::string line; std::vector<std::string> tokens; };
  // A quote may open and close inside a token, so d"e f"g is the single token "de fg". A run of
  // separators splits once, yet a separator at the very end still yields an empty last token.
  const Case cases[] = {
      {"run d\"e f\"g", {"run", "de fg"}},
      {"run   -game  \"/my games/data.win\"", {"run", "-game", "/my games/data.win"}},
      {"run\t-noaudio\n-trace", {"run", "-noaudio", "-trace"}},
      // Bytes of 128 and above separate unless quoted.
      {"run /g\xC3\xA9n/x", {"run", "/g", "n/x"}},
      {"run \"/g\xC3\xA9n/x\"", {"run", "/g\xC3\xA9n/x"}},
      {"run \"\"", {"run", ""}},
      {"run a ", {"run", "a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParseCommandLine(c.line, true);
    EXPECT_EQ(g_Parameters, c.tokens);
  }
}

TEST_F(CommandLineTest, LongTokensAndManyTokensAreKeptWhole) {
  std::string big(10000, 'x');
  std::string line = "run -game " + big;
  for (int i = 0; i < 250; ++i) line += " t" + std::to_string(i);
  ParseCommandLine(line, true);
  EXPECT_EQ(g_CommandLine.gamePath, big);
  // 253 is run, -game and its path, plus t0 to t249: an option and its value stay in the list
  // after being read.
  ASSERT_EQ(g_Parameters.size(), 253u);
  EXPECT_EQ(g_Parameters.back(), "t249");
}

TEST_F(CommandLineTest, EveryOption) {
  ParseCommandLine(
      "run -trace -vmtrace -ext -noerrors -oldexec -noaudio -inawindow -minidump -fullminidump -outputdebugstring "
      "-minidumpdir dumps -game a.win -exit next.win -dir d -kvdebugpath dbg -record rec.bin -steam -software -intel "
      "-audiodebug -networkdebug -vanillaGFX -playback play.bin -output out.log -debugoutput dbg.log -headless "
      "-profiledump prof.txt 30 -sleepmargin 4 -multivb -novb -compresstextures -manualvsync -nodirectinput -runTest "
      "-wallpaper -monitor span",
      true);
  const CommandLineOptions& o = g_CommandLine;
  EXPECT_TRUE(o.trace && o.vmTrace && o.noErrors && o.minidump && o.fullMinidump && o.outputDebugString);
  // These three are switched off by -ext, -oldexec and -noaudio; a plain "run" leaves them on.
  EXPECT_FALSE(o.nativeCalls);
  EXPECT_FALSE(o.codeExecution);
  EXPECT_FALSE(o.audio);
  EXPECT_TRUE(o.inAWindow);
  EXPECT_EQ(o.minidumpDir, "dumps");
  EXPECT_EQ(o.gamePath, "a.win");
  EXPECT_EQ(o.exitPath, "next.win");
  EXPECT_EQ(o.dir, "d");
  EXPECT_EQ(o.debugPath, "dbg");
  EXPECT_TRUE(o.recordInput);
  EXPECT_EQ(o.recordPath, "rec.bin");
  EXPECT_TRUE(o.steam && o.software && o.intel && o.networkDebug && o.vanillaGfx);
  // Compares the whole value, so a stray bit set by another option on this line would fail here.
  EXPECT_EQ(o.debugFlags, 0x10);
  EXPECT_TRUE(o.playbackInput);
  EXPECT_EQ(o.playbackPath, "play.bin");
  EXPECT_EQ(o.outputFile, "out.log");
  EXPECT_EQ(o.debugOutputFile, "dbg.log");
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.profileDumpFile, "prof.txt");
  // -profiledump takes two tokens, the file and then the seconds.
  EXPECT_EQ(o.profileDumpSeconds, 30);
  EXPECT_TRUE(o.sleepMarginGiven);
  EXPECT_EQ(o.sleepMargin, 4);
  EXPECT_TRUE(o.multiVb && o.noVb && o.compressTextures && o.manualVsync && o.noDirectInput && o.runTest && o.wallpaper);
  EXPECT_EQ(o.monitorMode, MonitorMode::Span);
}

TEST_F(CommandLineTest, ResetsApplyOnEachParse) {
  ParseCommandLine("run -noaudio -oldexec -inawindow -ext -trace", true);
  ParseCommandLine("run", true);
  EXPECT_TRUE(g_CommandLine.audio);
  EXPECT_TRUE(g_CommandLine.codeExecution);
  EXPECT_FALSE(g_CommandLine.inAWindow);
  EXPECT_TRUE(g_CommandLine.nativeCalls);
  EXPECT_TRUE(g_CommandLine.trace);  // not reset
}

TEST_F(CommandLineTest, CaseMattersAndUnknownTokensStayParameters) {
  ParseCommandLine("run -NOAUDIO -whatever", true);
  EXPECT_TRUE(g_CommandLine.audio);
  EXPECT_EQ(g_Parameters, (std::vector<std::string>{"run", "-NOAUDIO", "-whatever"}));
}

TEST_F(CommandLineTest, DebugOnlyWithoutAnArchive) {
  ParseCommandLine("run -debug", true);
  EXPECT_FALSE(g_CommandLine.debugMode);
  ParseCommandLine("run -debug", false);
  EXPECT_TRUE(g_CommandLine.debugMode);
  EXPECT_EQ(g_CommandLine.debugFlags, 2);
  // Drops the debugMode set just above, so the last check depends on the next parse alone.
  g_CommandLine = CommandLineOptions{};
  // The argument is false again, but -game on the line is enough to keep debugMode off.
  ParseCommandLine("run -game x.win -debug", false);
  EXPECT_FALSE(g_CommandLine.debugMode);
}

TEST_F(CommandLineTest, NumbersBeyondIntAreClamped) {
  // Cut to 32 bits, 4294967297 would become 1 and -4294967296 would become 0, so the expected
  // limits tell clamping from wrapping. In "12abc" the leading digits count and the rest is
  // ignored.
  ParseCommandLine("run -sleepmargin 4294967297 -profiledump p.txt -4294967296 -monitor 12abc", true);
  EXPECT_EQ(g_CommandLine.sleepMargin, INT_MAX);
  EXPECT_EQ(g_CommandLine.profileDumpSeconds, INT_MIN);
  EXPECT_EQ(g_CommandLine.monitorIndex, 12);
}

TEST_F(CommandLineTest, MonitorAndRepeatedGame) {
  ParseCommandLine("run -monitor 2", true);
  EXPECT_EQ(g_CommandLine.monitorMode, MonitorMode::Index);
  EXPECT_EQ(g_CommandLine.monitorIndex, 2);
  ParseCommandLine("run -monitor main", true);
  EXPECT_EQ(g_CommandLine.monitorMode, MonitorMode::Main);
  // With no value after it, -monitor means index 0; the 2 from the first parse must not show
  // through.
  ParseCommandLine("run -monitor", true);
  EXPECT_EQ(g_CommandLine.monitorMode, MonitorMode::Index);
  EXPECT_EQ(g_CommandLine.monitorIndex, 0);
  ParseCommandLine("run -game one.win -game two.win", true);
  EXPECT_EQ(g_CommandLine.gamePath, "two.win");
}

TEST_F(CommandLineTest, ArgvIsQuotedSoPathsSurvive) {
  // Unquoted, the space and the two bytes of the accented letter would split this path in three,
  // giving six tokens instead of four.
  const char* argv[] = {"/opt/run", "-game", "/home/me/My Games/d\xC3\xA9mo.win", "-noaudio"};
  ParseCommandLine(4, const_cast<char**>(argv), true);
  EXPECT_EQ(g_CommandLine.gamePath, "/home/me/My Games/d\xC3\xA9mo.win");
  EXPECT_FALSE(g_CommandLine.audio);
  EXPECT_EQ(g_Parameters.size(), 4u);
}

}  // namespace

// A negative margin from the command line or the options chunk is 0, as options.ini makes it.
TEST_F(CommandLineTest, NegativeSleepMarginsAreClampedToZero) {
  struct Case {
    const char* line;
    int margin;
  } cases[] = {{"run -sleepmargin -5", 0}, {"run -sleepmargin -4294967296", 0}, {"run -sleepmargin 0", 0},
               {"run -sleepmargin 7", 7}};
  for (const Case& c : cases) {
    ParseCommandLine(c.line, true);
    EXPECT_EQ(g_CommandLine.sleepMargin, c.margin) << c.line;
    // Set even when the margin ends up as 0, so an explicit 0 can be told from no option at all.
    EXPECT_TRUE(g_CommandLine.sleepMarginGiven) << c.line;
  }
}
