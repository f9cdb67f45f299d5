// Assembled bytecode into archive chunks and the debug companion file.
#include "tools/bytecode/BytecodeArchive.h"

#include <map>

namespace kvbytecode {

using kvarchive::ArchiveWriter;
using kvarchive::RefDesc;

// Writes the assembled blocks as CODE, then gathers their open names into the function and
// variable lists that AddFunc and AddVari receive. The order matters: AddCode fills pos with where
// each block landed, and a reference can only be placed once that is known. BuildDebugCompanion is
// separate and uses its own writer, but indexes its tables by the same code index, so both need
// the same codes vector.
int AddBytecode(ArchiveWriter& w, const std::vector<const AsmCode*>& codes, const std::vector<std::string>& strings,
                std::vector<RefDesc> extraFuncs, std::vector<RefDesc> extraVars) {
  // Instructions hold indices into this list, so it must take the table's first places before any
  // other string is added.
  w.ReserveStrings(strings);
  std::vector<kvarchive::CodeDesc> descs(codes.size());
  std::vector<kvarchive::CodeLocalsDesc> locals;
  uint32_t maxLocals = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    // A null code keeps its default descriptor, so later blocks stay at their own index.
    if (!codes[i]) continue;
    const AsmCode& c = *codes[i];
    descs[i].name = c.name;
    descs[i].words = c.words;
    descs[i].locals = static_cast<uint16_t>(c.locals);
    descs[i].args = static_cast<uint16_t>(c.args);
    descs[i].flags = static_cast<uint16_t>(c.flags);
    maxLocals = std::max<uint32_t>(maxLocals, static_cast<uint32_t>(c.locals));
    if (!c.localNames.empty()) {
      kvarchive::CodeLocalsDesc l{c.name, {}};
      for (size_t k = 0; k < c.localNames.size(); ++k) l.locals.push_back({static_cast<uint32_t>(k), c.localNames[k]});
      locals.push_back(l);
    }
  }
  std::vector<uint32_t> pos;
  const int chunk = w.AddCode(descs, &pos);
  std::map<std::string, size_t> funcAt, varAt;
  for (size_t i = 0; i < extraFuncs.size(); ++i) funcAt[extraFuncs[i].name] = i;
  for (size_t i = 0; i < extraVars.size(); ++i) varAt[extraVars[i].name] = i;
  uint32_t globals = 0, instances = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (!codes[i]) continue;
    for (const AsmRef& r : codes[i]->refs) {
      // r.pos counts from the block's start: a block at 256 with a reference at 8 gives 264.
      kvarchive::Occurrence o{chunk, pos[i] + r.pos};
      if (r.function) {
        // The size is the index a new name will get: with two entries, a fresh name maps to 2 and
        // is pushed there. A known name keeps its index and only gains an occurrence.
        auto [it, fresh] = funcAt.emplace(r.name, extraFuncs.size());
        if (fresh) extraFuncs.push_back({r.name, {}});
        extraFuncs[it->second].occurrences.push_back(o);
        continue;
      }
      auto [it, fresh] = varAt.emplace(r.name, extraVars.size());
      if (fresh) {
        RefDesc d{r.name, {}};
        // The first reference to a new name settles its kind; later ones only add occurrences.
        d.instanceKind = r.scope == -5 ? -5 : -1;
        d.varId = r.scope == -6 ? -6 : 0;
        extraVars.push_back(d);
        ++(r.scope == -5 ? globals : instances);
      }
      extraVars[it->second].occurrences.push_back(o);
    }
  }
  w.AddFunc(extraFuncs, locals);
  w.AddVari(extraVars, globals + 1, instances + 1, maxLocals);
  return chunk;
}

std::vector<uint8_t> BuildDebugCompanion(const std::vector<const AsmCode*>& codes) {
  ArchiveWriter d;
  std::vector<uint32_t> texts(codes.size(), 0);
  int words = d.AddChunk("WRDS");
  std::vector<uint32_t> blockAt(codes.size(), 0);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (!codes[i]) continue;
    blockAt[i] = static_cast<uint32_t>(d.Body(words).Size());
    // The count is of integers, not pairs: two {offset, position} pairs write 4.
    d.Body(words).U32(static_cast<uint32_t>(codes[i]->lineInfo.size()));
    for (int32_t v : codes[i]->lineInfo) d.Body(words).I32(v);
  }
  int info = d.AddChunk("DBGI");
  kvarchive::ChunkBody& b = d.Body(info);
  b.U32(static_cast<uint32_t>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i) b.U32(static_cast<uint32_t>(i));
  b.U32(static_cast<uint32_t>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i) {
    // Points back at the block's count in WRDS, which is why that chunk is filled first; a null
    // code writes 0 to hold its place.
    if (codes[i]) b.Ref(words, blockAt[i]);
    else b.U32(0);
  }
  int scpt = d.AddChunk("SCPT");
  d.Body(scpt).U32(static_cast<uint32_t>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] && !codes[i]->source.empty()) d.Body(scpt).Str(codes[i]->source);
    else d.Body(scpt).U32(0);
  }
  return d.Finish();
}

}  // namespace kvbytecode
