// The code table: one source for the archive's code references and the linked module's table.
#include <sstream>

#include "tools/gamedata/GameData_Game.h"

namespace gamedata {

namespace {

bool IsCodeName(const std::string& s) {
  if (s.rfind("tql_", 0) != 0) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

bool IsScript(const std::string& s) { return s.rfind("tql_Script_", 0) == 0 || s.rfind("tql_GlobalScript_", 0) == 0; }

}  // namespace

CodeTable CodeTable_Read(const fs::path& dataDir) {
  const fs::path path = dataDir / "codetable.txt";
  const std::string file = path.string();
  CodeTable t;
  NameTable names;
  std::vector<int> writtenAt;
  for (const SourceLine& line : Source_ReadLines(path)) {
    const int position = Source_Int(file, line, 0, "position");
    if (position < 0 || position > 65535) throw SourceError(file, line.number, "position", "must be 0 to 65535");
    const std::string& name = Source_Field(file, line, 1, "name");
    if (!IsCodeName(name)) throw SourceError(file, line.number, "name", "\"" + name + "\" is not a tql_ name of letters, digits and _");
    names.Add(file, line.number, "name", position, name);
    if (line.fields.size() > 2) {
      if (line.fields[2] != "written" || line.fields.size() > 3)
        throw SourceError(file, line.number, "written", "only the word \"written\" may follow the name");
      writtenAt.push_back(position);
    }
  }
  t.names = names.names;
  t.byName = names.byName;
  t.written.assign(t.names.size(), false);
  for (int p : writtenAt) t.written[static_cast<size_t>(p)] = true;
  return t;
}

std::string CodeTable_Include(const CodeTable& t) {
  std::ostringstream o;
  o << "// Written by the game-data generator from game/data/codetable.txt; not edited by hand.\n";
  for (size_t i = 0; i < t.names.size(); ++i) {
    if (!t.written[i]) continue;
    if (IsScript(t.names[i]))
      o << "RValue* " << t.names[i] << "(KvObjectBase*, KvObjectBase*, RValue*, int, RValue**);\n";
    else
      o << "void " << t.names[i] << "(KvObjectBase*, KvObjectBase*);\n";
  }
  o << "constexpr int kGameCodeCount = " << t.names.size() << ";\n";
  o << "CompiledFunctionEntry kGameCodeTable[kGameCodeCount] = {\n";
  for (size_t i = 0; i < t.names.size(); ++i) {
    if (t.names[i].empty())
      o << "    {nullptr, nullptr, nullptr},\n";
    else if (t.written[i])
      o << "    {\"" << t.names[i] << "\", reinterpret_cast<CompiledFunctionPtr>(&" << t.names[i] << "), nullptr},\n";
    else
      o << "    {\"" << t.names[i] << "\", nullptr, nullptr},\n";
  }
  o << "};\n";
  return o.str();
}

}  // namespace gamedata
