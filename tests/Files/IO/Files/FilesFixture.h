// A save area, a game folder and a folder outside both, fresh for each test; the current
// directory is the game folder while the test runs, and the debug console is recorded.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Option/Option.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

namespace filestest {

struct Recorder : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
};

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("kv_files_" + std::to_string(getpid()) + "_" +
                                                      std::to_string(std::random_device{}()));
    save_ = base_ / "save";
    game_ = base_ / "game";
    outside_ = base_ / "outside";
    for (auto& d : {save_, game_, outside_}) std::filesystem::create_directories(d);
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(game_);
    LoadSaveRoots roots{save_.string() + "/", game_.string() + "/"};
    LoadSave_OverrideRoots(&roots);
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    Options_Reset();
  }
  void TearDown() override {
    g_DebugConsole = savedDebug_;
    LoadSave_OverrideRoots(nullptr);
    LoadSave_ClearAllowedPaths();
    Options_Reset();
    std::filesystem::current_path(oldCwd_);
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  // Every file or link under the folder, as paths relative to it, sorted.
  static std::vector<std::string> FilesUnder(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (!e.is_directory() || e.is_symlink()) out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path base_, save_, game_, outside_, oldCwd_;
  Recorder debug_;
  tagIConsole* savedDebug_ = nullptr;
};

// FilesTest with the files area's builtins registered and raised errors thrown as bt::Raised.
class FileBuiltinsTest : public FilesTest {
 protected:
  void SetUp() override {
    // Other suites in the same binary may have reset the builtin table: register again then.
    bt::RegisterOnce();
    int index = -1;
    if (!Function_Find("file_bin_open", &index)) {
      Function_File_Init();
      Function_Data_Structures_Init();
      Buffer_RegisterBuiltins();
    }
    FilesTest::SetUp();
    errors_ = std::make_unique<bt::ErrorsThrow>();
  }
  void TearDown() override {
    File_CloseAll();
    errors_.reset();
    FilesTest::TearDown();
  }
  std::unique_ptr<bt::ErrorsThrow> errors_;
};

}  // namespace filestest
