// "h12" and the like, built by appending: `"h" + std::to_string(i)` inserts at the front of
// the number's text, where GCC 12 at -O3 warns falsely of an overlapping copy.
#pragma once
#include <string>

inline std::string NumberedName(const char* prefix, long long n) {
  std::string name(prefix);
  name += std::to_string(n);
  return name;
}
