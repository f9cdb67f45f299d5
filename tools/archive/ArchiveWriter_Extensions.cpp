// The EXTN chunk: package records, their file and option lists, function records.
#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

namespace {

// A list of `n` offset slots after its count; returns where the slots start.
size_t ListSlots(ChunkBody& b, size_t n) {
  b.U32(static_cast<uint32_t>(n));
  const size_t at = b.Size();
  for (size_t i = 0; i < n; ++i) b.U32(0);
  return at;
}

// The record's length depends on the number of argument types, which is why WriteFile gives each
// function an offset slot.
void WriteFunction(ChunkBody& b, const ExtnFunctionDesc& f) {
  b.Str(f.name);
  b.I32(f.id);
  b.U32(f.callingKind);
  b.U32(f.returnType);
  b.Str(f.externalName);
  b.U32(static_cast<uint32_t>(f.argumentTypes.size()));
  for (uint32_t t : f.argumentTypes) b.U32(t);
}

// The function list follows the four head words directly, so no offset word leads to it, unlike
// the two lists of a package.
void WriteFile(ArchiveWriter& w, int id, const ExtnFileDesc& f) {
  ChunkBody& b = w.Body(id);
  b.Str(f.fileName);
  b.Str(f.finalName);
  b.Str(f.initName);
  b.U32(f.kind);
  const size_t slots = ListSlots(b, f.functions.size());
  for (size_t i = 0; i < f.functions.size(); ++i) {
    b.RefAt(slots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    WriteFunction(b, f.functions[i]);
  }
}

void WritePackage(ArchiveWriter& w, int id, const ExtnPackageDesc& p) {
  ChunkBody& b = w.Body(id);
  b.Str(p.id);
  b.Str(p.name);
  b.Str(p.version);
  b.Str(p.extra);
  // The two list offsets stand side by side in the head while the lists come later, so their
  // positions are kept and filled as each list starts. An empty list still gets an offset, leading
  // to a zero count.
  const size_t fileList = b.Size();
  b.U32(0);
  const size_t optionList = b.Size();
  b.U32(0);
  b.RefAt(fileList, id, static_cast<uint32_t>(b.Size()));
  const size_t fileSlots = ListSlots(b, p.files.size());
  for (size_t i = 0; i < p.files.size(); ++i) {
    b.RefAt(fileSlots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    WriteFile(w, id, p.files[i]);
  }
  b.RefAt(optionList, id, static_cast<uint32_t>(b.Size()));
  const size_t optionSlots = ListSlots(b, p.options.size());
  for (size_t i = 0; i < p.options.size(); ++i) {
    b.RefAt(optionSlots + 4 * i, id, static_cast<uint32_t>(b.Size()));
    b.Str(p.options[i].name);
    b.Str(p.options[i].value);
    b.U32(p.options[i].type);
  }
}

}  // namespace

// Packages, files and functions nest in a single chunk body. Each slot is set to the body's
// current end just before its record is appended, so nothing may be written between those two
// steps.
int AddExtn(ArchiveWriter& writer, const std::vector<ExtnPackageDesc>& packages) {
  const int id = writer.AddChunk("EXTN");
  const size_t slots = ListSlots(writer.Body(id), packages.size());
  for (size_t i = 0; i < packages.size(); ++i) {
    writer.Body(id).RefAt(slots + 4 * i, id, static_cast<uint32_t>(writer.Body(id).Size()));
    WritePackage(writer, id, packages[i]);
  }
  return id;
}

}  // namespace kvarchive
