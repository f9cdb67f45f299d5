// Whole-file reads and writes, the environment and the home folder.
#include "Host/System/Host_Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

bool Host_ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = path + ": not a regular file";
    close(fd);
    return false;
  }
  try {
    out.resize(static_cast<size_t>(st.st_size));
  } catch (const std::exception&) {
    if (error) *error = path + ": " + std::to_string(st.st_size) + " bytes do not fit in memory";
    close(fd);
    out.clear();
    return false;
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = path + ": read failed after " + std::to_string(done) + " bytes";
      close(fd);
      out.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

bool Host_WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
  // Each write has its own temporary file: two threads saving the same file at once must not
  // share (and truncate) one.
  // A name left by a crashed process of the same id is skipped, not reused.
  static std::atomic<uint64_t> s_serial{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
    tmp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(s_serial.fetch_add(1));
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (error) *error = tmp + ": " + std::strerror(errno);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = tmp + ": write failed";
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the name does, so a crash leaves the old file or the new.
  if (fsync(fd) != 0) {
    if (error) *error = tmp + ": " + std::strerror(errno);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string Host_GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Host_HomeDirectory() {
  std::string h = Host_GetEnv("HOME");
  if (!h.empty()) return h;
  if (struct passwd* pw = getpwuid(getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return "";
}

std::string Host_CurrentDirectory() {
  // Save paths ask for this a few times a second: most directories fit the stack buffer.
  char small[512];
  if (getcwd(small, sizeof small)) return small;
  if (errno != ERANGE) return "";
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

std::string Host_MachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::vector<uint8_t> bytes;
    if (!Host_ReadWholeFile(path, bytes, nullptr)) continue;
    std::string id(bytes.begin(), bytes.end());
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) return id;
  }
  return "";
}

bool Host_RandomBytes(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(p + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}
