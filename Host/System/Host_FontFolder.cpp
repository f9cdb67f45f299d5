// The system font folder and the search for a font file in its tree.
#include "Host/System/Host_FontFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
// Finds a font file by name in a folder tree. Host_FindSystemFont refuses names that could point
// elsewhere and passes the rest to Search, which tries the folder itself before its subfolders.
// Nothing is cached, so each search reads the disk again.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Search(const std::string& folder, const std::string& name, int depth) {
  if (IsFile(folder + "/" + name)) return folder + "/" + name;
  // The top folder has depth 0. At depth 9 a folder's own files are still tried, but its
  // subfolders are not.
  if (depth > 8) return "";
  DIR* d = opendir(folder.c_str());
  if (!d) return "";
  std::vector<std::string> subs;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    const std::string p = folder + "/" + n;
    // lstat keeps linked folders out, so links cannot form a loop.
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(p);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes the choice between equal file names repeatable.
  std::sort(subs.begin(), subs.end());
  for (const std::string& s : subs) {
    std::string found = Search(s, name, depth + 1);
    if (!found.empty()) return found;
  }
  return "";
}
}  // namespace

std::string Host_SystemFontFolder() {
  const char* env = std::getenv("KV_SYSTEM_FONTS");
  return env && *env ? env : "/usr/share/fonts/truetype";
}

std::string Host_FindSystemFont(const std::string& name) {
  if (name.empty()) return "";
  const std::string folder = Host_SystemFontFolder();
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return "";
  return Search(folder, name, 0);
}
