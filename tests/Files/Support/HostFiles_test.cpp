// Whole-file writes: a file is replaced whole or not at all, also when two threads replace
// the same file at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Host/System/Host_Files.h"

namespace {

// A folder of its own per run: other builds may run the same tests at the same time.
std::filesystem::path FreshDir(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(std::random_device{}()));
}

TEST(HostFiles, CurrentDirectoryOfAnyLength) {
  const std::filesystem::path start = std::filesystem::current_path();
  const std::filesystem::path root = FreshDir("kv_host_cwd");
  for (size_t depth : {1u, 4u, 8u, 40u}) {  // ~130 to ~3,950 characters: both sides of the stack buffer
    std::filesystem::path dir = root;
    for (size_t i = 0; i < depth; ++i) dir /= "d" + std::string(96, static_cast<char>('a' + i % 26));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    EXPECT_EQ(Host_CurrentDirectory(), std::filesystem::current_path().string()) << depth;
    std::filesystem::current_path(start);
  }
  EXPECT_EQ(Host_CurrentDirectory(), start.string());
  std::filesystem::remove_all(root);
}

TEST(HostFiles, ConcurrentWholeWritesLeaveOneWholeFile) {
  std::filesystem::path dir = FreshDir("kv_host_files_race");
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "save.dat").string();
  const std::vector<uint8_t> a(256 * 1024, 'A'), b(128 * 1024, 'B');
  for (int round = 0; round < 40; ++round) {
    bool okA = false, okB = false;
    std::string errA, errB;
    std::thread ta([&] { okA = Host_WriteWholeFile(path, a.data(), a.size(), &errA); });
    std::thread tb([&] { okB = Host_WriteWholeFile(path, b.data(), b.size(), &errB); });
    ta.join();
    tb.join();
    ASSERT_TRUE(okA) << errA;
    ASSERT_TRUE(okB) << errB;
    std::vector<uint8_t> got;
    std::string err;
    ASSERT_TRUE(Host_ReadWholeFile(path, got, &err)) << err;
    ASSERT_TRUE(got == a || got == b) << "round " << round << ": a mixed file of " << got.size() << " bytes";
  }
  // No temporary file is left behind.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) { (void)e; ++files; }
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(dir);
}

// Temporary files left by a crashed run (same process id) do not block later writes.
TEST(HostFiles, LeftoverTemporaryFilesDoNotBlockWrites) {
  std::filesystem::path dir = FreshDir("kv_host_files_left");
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "g.dat").string();
  // Learn this process's temporary names from a write, then leave files under the next ones.
  ASSERT_TRUE(Host_WriteWholeFile(path, "x", 1, nullptr));
  std::string pidPart;
  unsigned long long next = 0;
  {
    // A failed write names its temporary file ".tmp<pid>.<serial>"; the serial counts up.
    std::string err;
    ASSERT_FALSE(Host_WriteWholeFile((dir / "none" / "g.dat").string(), "x", 1, &err));
    size_t at = err.find(".tmp");
    ASSERT_NE(at, std::string::npos) << err;
    size_t dot = err.find('.', at + 4);
    pidPart = err.substr(at + 4, dot - at - 4);
    next = std::stoull(err.substr(dot + 1)) + 1;
  }
  for (unsigned long long serial = next; serial < next + 50; ++serial)
    std::ofstream(path + ".tmp" + pidPart + "." + std::to_string(serial)) << "stale";
  for (int i = 0; i < 5; ++i) {
    std::string err;
    EXPECT_TRUE(Host_WriteWholeFile(path, "new", 3, &err)) << err;
  }
  std::vector<uint8_t> got;
  ASSERT_TRUE(Host_ReadWholeFile(path, got, nullptr));
  EXPECT_EQ(std::string(got.begin(), got.end()), "new");
  std::filesystem::remove_all(dir);
}

TEST(HostFiles, FailedWriteKeepsTheOldFile) {
  std::filesystem::path dir = FreshDir("kv_host_files_fail");
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "f.dat").string();
  const char old[] = "old";
  ASSERT_TRUE(Host_WriteWholeFile(path, old, 3, nullptr));
  std::string err;
  // A folder in the way of the rename: the write fails and the old text stays.
  std::filesystem::create_directories(dir / "d");
  EXPECT_FALSE(Host_WriteWholeFile((dir / "d").string(), old, 3, &err));
  EXPECT_FALSE(err.empty());
  std::vector<uint8_t> got;
  ASSERT_TRUE(Host_ReadWholeFile(path, got, &err));
  EXPECT_EQ(std::string(got.begin(), got.end()), "old");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) { (void)e; ++files; }
  EXPECT_EQ(files, 2u);
  std::filesystem::remove_all(dir);
}

}  // namespace
