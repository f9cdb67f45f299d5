// Outputs are written whole: a reader (the build, make_archive) never sees half a file, and a
// failed write leaves the file as it was.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <system_error>

#include "tools/gamedata/GameData.h"

namespace gamedata {

void Output_WriteWhole(const fs::path& path, const std::vector<unsigned char>& bytes) {
  {
    // A file that already holds these bytes is left alone, so what is built from it is not
    // built again.
    std::error_code ec;
    std::ifstream old;
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == bytes.size()) old.open(path, std::ios::binary);
    if (old.is_open() && std::equal(bytes.begin(), bytes.end(), std::istreambuf_iterator<char>(old),
                          std::istreambuf_iterator<char>(), [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
      return;
  }
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw SourceError(path.string(), 0, "output", "cannot be written");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw SourceError(path.string(), 0, "output", "the write failed");
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw SourceError(path.string(), 0, "output", "cannot be put in place: " + ec.message());
  }
}

}  // namespace gamedata
