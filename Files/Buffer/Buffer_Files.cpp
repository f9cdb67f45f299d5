// The buffers' file seam until the files area takes it over: whole-file writes into the
// save area, reads from the save area first and the game's own files second.
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Builtins/Support_Builtins.h"
#include "Files/Support/Support_Paths.h"
#include "Host/System/Host_Files.h"
#include "Host/System/Host_System.h"

namespace {

// Names stay inside the save area: no absolute names, no ".." parts.
bool SafeRelative(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':')) return false;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string SavePath(const std::string& name) {
  const std::string& prefix = GetSavePrePend();
  return prefix.empty() || !SafeRelative(name) ? std::string() : prefix + name;
}

bool WriteSaveFile(const std::string& name, const void* data, size_t size) {
  std::string path = SavePath(name);
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  static const char empty = 0;
  return Host_WriteWholeFile(path, data ? data : &empty, size, nullptr);
}

bool SaveFileExists(const std::string& name) {
  std::string path = SavePath(name);
  return !path.empty() && Host_FileReadable(path);
}

bool ReadSaveFile(const std::string& name, std::vector<uint8_t>* out) {
  std::string path = SavePath(name);
  return !path.empty() && Host_ReadWholeFile(path, *out, nullptr);
}

std::string BundlePath(const std::string& name) {
  if (!SafeRelative(name)) return std::string();
  std::string path = GetGameFileDirectory(g_Archive.path) + name;
  return Host_FileReadable(path) ? path : std::string();
}

bool BundleFileExists(const std::string& name) { return !BundlePath(name).empty(); }

bool ReadBundleFile(const std::string& name, std::vector<uint8_t>* out) {
  std::string path = BundlePath(name);
  return !path.empty() && Host_ReadWholeFile(path, *out, nullptr);
}

bool ReadFile(const std::string& name, std::vector<uint8_t>* out) {
  std::string path = Support_ResolveReadableFile(name.c_str());
  return !path.empty() && Host_ReadWholeFile(path, *out, nullptr);
}

}  // namespace

BufferFileServices g_BufferFiles = {WriteSaveFile, ReadFile, SaveFileExists, ReadSaveFile, ReadBundleFile,
                                    BundleFileExists};
