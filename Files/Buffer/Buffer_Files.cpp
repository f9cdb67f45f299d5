// The buffers' file seam over the save area: whole-file writes into the save area, reads from
// the save area first and the game's own files second, all through its path rules.
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/IO/LoadSave.h"

namespace {

bool WriteSaveFile(const std::string& name, const void* data, size_t size) {
  return LoadSave_WriteSaveFile(name.c_str(), data, size);
}
bool SaveFileExists(const std::string& name) { return LoadSave_SaveFileExists(name.c_str()); }
bool ReadSaveFile(const std::string& name, std::vector<uint8_t>* out) { return LoadSave_ReadSaveFile(name.c_str(), out); }
bool BundleFileExists(const std::string& name) { return LoadSave_BundleFileExists(name.c_str()); }
bool ReadBundleFile(const std::string& name, std::vector<uint8_t>* out) {
  return LoadSave_ReadBundleFile(name.c_str(), out);
}
bool ReadFile(const std::string& name, std::vector<uint8_t>* out) {
  return LoadSave_ReadWholeFile(LoadSave_FindReadable(name.c_str()), out);
}

}  // namespace

BufferFileServices g_BufferFiles = {WriteSaveFile, ReadFile, SaveFileExists, ReadSaveFile, ReadBundleFile,
                                    BundleFileExists};
