// Zip extraction into the save area over libzip: whole entries only, names kept inside the
// destination folder.
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Run/Run_Command.h"

namespace {
// Entry names may not leave the destination: no absolute names, no empty, "." or ".." parts.
const char* RefusedName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return "an absolute name";
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const size_t n = end - start;
    // A trailing separator names a folder: its empty last part is allowed.
    if (n == 0 && end != name.size()) return "an empty part";
    if (n == 1 && name[start] == '.') return "a \".\" part";
    if (n == 2 && name.compare(start, 2, "..") == 0) return "a \"..\" part";
    start = end + 1;
  }
  return nullptr;
}

// The size an entry claims is read into memory whole: a claim no real data makes is refused
// before anything is allocated for it.
constexpr zip_uint64_t kEntryLimit = zip_uint64_t{256} << 20;
constexpr zip_uint64_t kDeflateRatio = 1032;   // the most deflate packs into one byte
const char* RefusedSize(const zip_stat_t& st) {
  if (st.size > kEntryLimit) return "is larger than 256 MiB";
  const bool deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE;
  if (deflated && (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size < st.size / kDeflateRatio)
    return "claims more than its packed bytes can hold";
  return nullptr;
}

// The whole entry, or false when a read comes up short.
bool ReadEntry(zip_t* zip, const char* name, zip_uint64_t size, std::vector<uint8_t>* out) {
  zip_file_t* f = zip_fopen(zip, name, 0);
  if (!f) return false;
  out->resize(size);
  zip_uint64_t done = 0;
  while (done < size) {
    const zip_int64_t n = zip_fread(f, out->data() + done, size - done);
    if (n <= 0) break;
    done += static_cast<zip_uint64_t>(n);
  }
  zip_fclose(f);
  if (done < size) {
    PrintToStdout("read underflow detected\n");
    return false;
  }
  return true;
}
}  // namespace

int UnzipFile(const char* zipPath, const char* dest, std::vector<std::string>* names) {
  int err = 0;
  zip_t* zip = zip_open(zipPath, ZIP_RDONLY, &err);
  if (!zip) {
    DebugConsoleOutput("Unable to open %s for decompression\n", zipPath);
    return 0;
  }
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    const std::string name = raw ? raw : "";
    if (names) names->push_back(std::string(dest) + "/" + name);
    if (const char* why = RefusedName(name)) {
      DebugConsoleOutput("UNZIP: entry \"%s\" has %s and is not written\n", name.c_str(), why);
      continue;
    }
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size == 0)
      continue;
    if (const char* why = RefusedSize(st)) {
      DebugConsoleOutput("UNZIP: entry \"%s\" %s and is not written\n", name.c_str(), why);
      continue;
    }
    std::vector<uint8_t> data;
    if (!ReadEntry(zip, name.c_str(), st.size, &data)) continue;
    const std::string target = std::string(dest) + "/" + name;
    const bool written = target.size() <= 1022 && g_BufferFiles.writeSaveFile &&
                         g_BufferFiles.writeSaveFile(target, data.data(), data.size());
    if (!written) DebugConsoleOutput("UNZIP: Failed to write compressed file entry :o\n");
  }
  zip_close(zip);
  return static_cast<int>(count);
}
