// Shared set-up of the extension tests: a game folder and a save area in a fresh temporary
// folder holding a copy of the test library as "native.so", the extension builtins in a
// fresh table, raised errors as exceptions, and the consoles captured line by line.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Function_Table.h"
#include "Files/Extension/Extension_Builtins.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_Package.h"
#include "Files/Function/Function_Misc.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

namespace exttest {

using bt::Call;
using bt::RaisedBy;

struct LinesConsole : tagIConsole {
  std::vector<std::string> lines;
  void Output(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char* s = nullptr;
    if (vasprintf(&s, format, ap) >= 0) lines.emplace_back(s);
    std::free(s);
    va_end(ap);
  }
  bool Has(const std::string& line) const {
    for (auto& l : lines)
      if (l == line) return true;
    return false;
  }
};

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int run = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_ext_" + std::to_string(getpid()) + "_" + std::to_string(run++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "game");
    std::filesystem::create_directories(dir_ / "save");
    std::filesystem::copy_file(KV_TEST_NATIVE, Path("native.so"));
    roots_.game = (dir_ / "game").string() + "/";
    roots_.save = (dir_ / "save").string() + "/";
    LoadSave_OverrideRoots(&roots_);
    objtest::Setup();
    Function_FreeTable();
    g_CommandLine.steam = false;
    g_CommandLine.nativeCalls = true;
    Function_Misc_Init();
    Extension_InstallBuiltins();
    errors_ = std::make_unique<bt::ErrorsThrow>();
    savedDebug_ = g_DebugConsole;
    savedOutput_ = g_OutputConsole;
    g_DebugConsole = &debug_;
    g_OutputConsole = &output_;
  }
  void TearDown() override {
    g_DebugConsole = savedDebug_;
    g_OutputConsole = savedOutput_;
    errors_.reset();
    DLL_FreeAll();
    Extension_FreeAll();
    g_FunctionLookup.extensionFind = nullptr;
    g_FunctionLookup.extensionCall = nullptr;
    Function_FreeTable();
    LoadSave_OverrideRoots(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // A path inside the game folder, as the registry resolves it.
  std::string Path(const std::string& name) const {
    return std::filesystem::canonical(dir_ / "game").string() + "/" + name;
  }
  std::string SavePath(const std::string& name) const { return (dir_ / "save" / name).string(); }

  int Define(const char* name, int resultType, const std::vector<int>& types, const std::string& library = "native.so") {
    std::vector<bt::V> args = {library, name, 0, resultType, static_cast<int>(types.size())};
    for (int t : types) args.emplace_back(t);
    return static_cast<int>(Call("external_define", args).Real());
  }
  bt::V CallNative(const char* name, int resultType, const std::vector<int>& types, std::vector<bt::V> args) {
    const int id = Define(name, resultType, types);
    args.insert(args.begin(), bt::V(id));
    return Call("external_call", args);
  }

  // The log the library keeps of its last typed call.
  std::string LastLog() { return CallNative("kv_test_log", 1, {}, {}).Text(); }

  std::filesystem::path dir_;
  LoadSaveRoots roots_;
  std::string library_ = "native.so";
  LinesConsole debug_, output_;
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedOutput_ = nullptr;
  std::unique_ptr<bt::ErrorsThrow> errors_;
};

}  // namespace exttest
