// Dynamic libraries over dlopen, and the explanation of load failures.
#include "Host/Library/Host_Library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

// Loads libraries through the dlopen family and, separately from the loader, diagnoses a file by
// its header. Host_Library_Explain runs its tests from missing file to wrong machine and returns
// the first reason that fits. For the last test it compares the file's machine number with
// Host_Library_OwnMachine and names both through Host_Library_MachineName. Opening clears any
// earlier dlerror text first, so the message reported belongs to this dlopen.
void* Host_Library_Open(const std::string& path, std::string* error) {
  dlerror();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module && error) {
    const char* e = dlerror();
    *error = e ? e : "?";
  }
  return module;
}

void* Host_Library_Symbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void Host_Library_Close(void* module) {
  if (module) dlclose(module);
}

// Fixed at compile time by the target architecture; 0 stands for one not listed and is named
// "Unknown".
int Host_Library_OwnMachine() {
#if defined(__x86_64__)
  return 62;
#elif defined(__aarch64__)
  return 183;
#elif defined(__i386__)
  return 3;
#elif defined(__arm__)
  return 40;
#else
  return 0;
#endif
}

const char* Host_Library_MachineName(int machine) {
  switch (machine) {
    case 2: return "SPARC";
    case 3: return "x86";
    case 8: return "MIPS";
    case 20: return "PowerPC";
    case 21: return "PowerPC64";
    case 22: return "S390";
    case 40: return "ARM";
    case 43: return "SPARCV9";
    case 50: return "IA-64";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
    case 258: return "LoongArch";
    default: return "Unknown";
  }
}

std::string Host_Library_Explain(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "File doesn't exist.";
  if (S_ISDIR(st.st_mode)) return "Path points to a directory, not a file.";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "Couldn't open the file for inspection.";
  uint8_t h[64] = {};
  const ssize_t n = read(fd, h, sizeof h);
  close(fd);
  if (st.st_size == 0) return "The file is empty.";
  // 64 bytes is the size of a 64-bit ELF header. A short read is refused too, so the bytes
  // examined below really come from the file.
  if (st.st_size <= 64 || n < 64) return "The file is too small to be a valid library.";
  if (!(h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F')) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "The file is not a valid library (expected a 0x7f454c46 signature, got 0x%02x%02x%02x%02x).",
                  h[0], h[1], h[2], h[3]);
    std::string s = msg;
    if (h[0] == 'M' && h[1] == 'Z') s += " Looks like a Windows binary (PE).";
    // Assembled lowest byte first, so a file starting CF FA ED FE gives 0xFEEDFACF.
    const uint32_t magic = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
    if (magic == 0xFEEDFACEu || magic == 0xFEEDFACFu || magic == 0xBEBAFECAu) s += " Looks like a Mac binary (DyLib).";
    return s;
  }
  if (h[4] != 2) return "The file is a 32-bit library; the game is 64-bit.";
  // Must precede the machine number, which is read low byte first: 3E 00 gives 62 and B7 00 gives
  // 183.
  if (h[5] != 1) return "The file is a big-endian library; the game is little-endian.";
  const int machine = h[18] | h[19] << 8;
  const int own = Host_Library_OwnMachine();
  if (machine == own) return "";
  // For a machine outside these four the message says only "Possible".
  const bool known = machine == 3 || machine == 40 || machine == 62 || machine == 183;
  char msg[200];
  std::snprintf(msg, sizeof msg, "%s mismatch - library is type %d (%s), game is type %d (%s).",
                known ? "Machine type" : "Possible machine type", machine, Host_Library_MachineName(machine), own,
                Host_Library_MachineName(own));
  return msg;
}
