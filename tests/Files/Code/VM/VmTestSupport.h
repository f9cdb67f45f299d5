// Runs assembled bytecode inside the test game: the program's codes become code objects
// after the test game's compiled ones, its codes are callable as scripts by name, and
// runtime errors arrive as TestGameError (or as script exceptions when asked).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM/VM.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/support/TestGame.h"
#include "tools/bytecode/Assembler.h"
#include "tools/bytecode/CodeEntries.h"

// Script index of the program's first code (its codes are scripts kVmScriptBase + i).
constexpr int kVmScriptBase = 5000;

class VmProgram {
 public:
  // Assembles and installs; fails the test on an assembly error.
  explicit VmProgram(const std::string& text) {
    kvbytecode::AsmResolver r;
    r.function = [this](const std::string& name) -> int32_t {
      for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return kScriptIdBase + kVmScriptBase + static_cast<int32_t>(i);
      int index;
      if (Function_Find(name.c_str(), &index)) return index;
      if (g_FunctionLookup.scriptFindByName) {
        int s = g_FunctionLookup.scriptFindByName(name.c_str());
        if (s >= 0) return kScriptIdBase + s;
      }
      return -1;
    };
    r.variable = [](const std::string& name, int32_t scope) -> int32_t {
      if (scope == -6) return Variable_BuiltIn_Find(name.c_str());
      int b = Variable_BuiltIn_Find(name.c_str());
      if (b >= 0) return b;
      return Variable_Global_Register(name.c_str());
    };
    // Names first, so calls to later codes resolve.
    for (size_t at = text.find(".code "); at != std::string::npos; at = text.find(".code ", at + 1)) {
      size_t e = text.find_first_of(" \n", at + 6);
      names_.push_back(text.substr(at + 6, e - at - 6));
    }
    std::string error;
    ok_ = kvbytecode::Assemble(text, &program_, &error, &r);
    EXPECT_TRUE(ok_) << error;
    for (const std::string& s : program_.strings) strings_.push_back(s.c_str());
    VM_SetStringTable(strings_);
    std::vector<VMCodeEntry> entries(static_cast<size_t>(base_));
    for (auto& c : program_.codes) entries.push_back(kvbytecode::CodeEntry(c));
    VM_SetCodeTable(entries);
    for (size_t i = 0; i < program_.codes.size(); ++i) codes_.push_back(new CCode(base_ + static_cast<int32_t>(i), 0));
    saved_ = g_FunctionLookup;
    s_current = this;
    g_FunctionLookup.scriptCode = [](int index) -> CCode* {
      int i = index - kVmScriptBase;
      return s_current && i >= 0 && static_cast<size_t>(i) < s_current->codes_.size() ? s_current->codes_[i] : nullptr;
    };
  }
  ~VmProgram() {
    for (CCode* c : codes_) delete c;
    g_FunctionLookup = saved_;
    s_current = nullptr;
    VM_Reset();
  }
  VmProgram(const VmProgram&) = delete;
  VmProgram& operator=(const VmProgram&) = delete;

  bool ok() const { return ok_; }
  CCode* Code(const std::string& name) {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return codes_[i];
    ADD_FAILURE() << "no code " << name;
    return nullptr;
  }
  const kvbytecode::AsmProgram& Program() const { return program_; }

  // Runs a code with arguments; the result is returned (undefined when none).
  kv::Value Run(const std::string& name, KvObjectBase* self, std::vector<kv::Value> args = {}) {
    kv::Value result;
    std::vector<RValue> raw;
    for (kv::Value& a : args) {
      RValue c;
      RValue_CopyTo(&c, &a);
      raw.push_back(c);
    }
    struct Release {
      std::vector<RValue>& raw;
      ~Release() {
        for (RValue& r : raw) RValue_FreeAny(&r);
      }
    } release{raw};  // also when the code throws
    VM_Exec(Code(name), self, self, &result, nullptr, static_cast<int>(raw.size()), raw.data());
    return result;
  }

 private:
  static inline VmProgram* s_current = nullptr;
  int32_t base_ = 64;
  bool ok_ = false;
  std::vector<std::string> names_;
  kvbytecode::AsmProgram program_;
  std::vector<const char*> strings_;
  std::vector<CCode*> codes_;
  FunctionLookupServices saved_;
};
