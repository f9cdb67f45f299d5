// The consoles: output and debug files, the start-up console, line ends and the error stream.
#include "Files/Base/Console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Checks what the consoles send to standard output, standard error and their log files. The
// ConsoleFiles cases capture the standard streams, print, then read the logs back in binary, so
// that "\r\n" is compared byte for byte. The console settings are shared by the whole process, so
// the fixture puts them back after each case. The error stream console is tested by itself, as a
// growing text buffer.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// CTest runs each case in its own process at the same time as the others, so every case
// needs log files of its own.
std::string CaseFile(const char* suffix) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "kv_console_" + info->name() + suffix;
}

struct ConsoleFiles : ::testing::Test {
  std::string out = CaseFile("_output.log");
  std::string dbg = CaseFile("_debug.log");
  // The consoles append, so a log left by an earlier run would put old text before the expected
  // one.
  void SetUp() override {
    std::remove(out.c_str());
    std::remove(dbg.c_str());
  }
  // Detaches the consoles from the files before deleting them, and undoes every setting a case may
  // have changed.
  void TearDown() override {
    Console_SetOutputFile(nullptr);
    Console_SetDebugOutputFile(nullptr);
    Console_SetDebugStringOutput(false);
    Console_SetArchiveMajorVersion(0);
    std::remove(out.c_str());
    std::remove(dbg.c_str());
  }
};

TEST_F(ConsoleFiles, OutputAndDebugConsolesAppendToTheirFiles) {
  Console_SetOutputFile(out.c_str());
  Console_SetDebugOutputFile(dbg.c_str());
  ::testing::internal::CaptureStdout();
  OutputConsoleOutput("line %d\r\n", 1);
  OutputConsoleOutput("line %s\n", "two");
  DebugConsoleOutput("debug %d\n", 3);
  StartupConsoleOutput("startup\n");  // "-debugoutput" makes the start-up console print
  // Null text must be accepted and print nothing: neither the expected log nor the captured output
  // shows a trace of it.
  g_OutputConsole->Output(nullptr);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(out), "line 1\r\nline two\n");
  EXPECT_EQ(ReadFile(dbg), "debug 3\nstartup\n");
  EXPECT_EQ(printed, "line 1\r\nline two\ndebug 3\nstartup\n");
}

TEST_F(ConsoleFiles, StartupConsoleIsSilentByDefault) {
  ::testing::internal::CaptureStdout();
  StartupConsoleOutput("quiet %d\n", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ConsoleFiles, NewArchivesReduceLineEndsOnStandardOutput) {
  Console_SetArchiveMajorVersion(2);
  Console_SetOutputFile(out.c_str());
  Console_SetDebugStringOutput(true);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Holds both orders of the pair, "\r\n" and "\n\r"; each must shrink to a single "\n" on
  // standard output.
  OutputConsoleOutput("a\r\nb\n\rc%d\n", 5);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "a\nb\nc5\n");
  EXPECT_EQ(err, "a\r\nb\n\rc5\n");           // the debugger output gets the text as formatted
  EXPECT_EQ(ReadFile(out), "a\r\nb\n\rc5\n");  // so does the log file
}

TEST_F(ConsoleFiles, UnwritableLogIsSkipped) {
  // The directory does not exist, so the log cannot be opened; standard output must still get the
  // text.
  Console_SetOutputFile("/nonexistent-dir/kv.log");
  ::testing::internal::CaptureStdout();
  OutputConsoleOutput("still printed\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still printed\n");
}

TEST(ErrStreamConsole, AppendsAndGrows) {
  TErrStreamConsole c;
  EXPECT_EQ(c.Capacity(), 102400u);
  EXPECT_STREQ(c.Text(), "");
  // Append returns only the piece just added, while Text returns everything so far.
  const char* part = c.Append("%s-%d", "x", 1);
  EXPECT_STREQ(part, "x-1");
  const char* second = c.Append("|%s", "y");
  EXPECT_STREQ(second, "|y");
  EXPECT_STREQ(c.Text(), "x-1|y");
  std::string chunk(10000, 'z');
  std::string expected = "x-1|y";
  // 5 + 15 * 10,000 = 150,005 characters pass the starting capacity of 102,400, so the buffer has
  // to grow and keep its earlier text.
  for (int i = 0; i < 15; ++i) {
    c.Output("%s", chunk.c_str());
    expected += chunk;
  }
  EXPECT_GT(c.Capacity(), 102400u);
  EXPECT_EQ(std::string(c.Text()), expected);
  std::string huge(20000, 'h');
  c.Append("%s", huge.c_str());
  EXPECT_EQ(c.Length(), expected.size() + 16383);  // one piece is cut at 16,383 characters
}

}  // namespace
