// The system font folder fonts added at run time fall back to: a folder tree searched for a
// file name, standing in for the platform's single fonts folder.
#pragma once
#include <string>

// The folder: $KV_SYSTEM_FONTS when set, else /usr/share/fonts/truetype.
std::string Host_SystemFontFolder();
// The path of the first regular file called `name` in the folder or its subfolders (folders
// visited in name order, depth first); "" when none, and for a name with a separator or ".."
// (it could name a file outside the folder).
std::string Host_FindSystemFont(const std::string& name);
