// The save area's file operations: every path below a root is walked folder by folder with
// openat and O_NOFOLLOW, writes go through a temporary file, fsync and rename.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "Host/System/Host_Files.h"

namespace {

// Reads, writes, lists, renames and deletes places given as a root and a relative path. Most
// operations start in OpenParent, which walks to the folder holding the last part and returns its
// descriptor with that last name; the operation then works on the name relative to the descriptor,
// so the path is not resolved again from the top. An empty last name means the root itself: a
// listing accepts it, while file operations and tree removal refuse it. Between calls only the
// write fault and the serial number of temporary names persist.
std::atomic<int64_t> s_writeFault{-1};

// Sole owner of a descriptor, with -1 for none. It can be moved but not copied, so two owners
// never close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    // Without this test a self-move would close the descriptor and keep -1.
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it; the caller must close it from then on.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset() {
    // 0 is a valid descriptor, so only negative values count as empty.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string Describe(const HostPlace& p) {
  if (p.root.empty()) return p.rel;
  return p.rel.empty() ? p.root : p.root + "/" + p.rel;
}

void Fail(std::string* error, const HostPlace& p, const char* what) {
  if (error) *error = Describe(p) + ": " + what;
}

// The parts of rel; false for an empty part, "." or "..".
bool SplitParts(const std::string& rel, std::vector<std::string>* parts) {
  parts->clear();
  if (rel.empty()) return true;
  size_t start = 0;
  // The bound includes rel.size() so that a trailing "/" is caught: "a/" yields "a", then an empty
  // part at position 2, and is refused.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts->push_back(std::move(part));
    start = end + 1;
  }
  return true;
}

// O_NOFOLLOW checks only the last component of the path it is given, which is why the walks open
// one part per openat call.
int FollowFlag(const HostPlace& p) { return p.root.empty() ? 0 : O_NOFOLLOW; }

// Opens the folder that holds the place's last part (or, for the root itself, the root) and
// gives that last part in *leaf ("" for the root). Missing folders are made when create is set.
Fd OpenParent(const HostPlace& p, bool create, std::string* leaf) {
  std::vector<std::string> parts;
  std::string rel = p.rel;
  if (p.root.empty()) {
    // The leading "/" is dropped before splitting because it would count as an empty part. A bare
    // "/" becomes "", the root folder.
    if (rel.empty() || rel[0] != '/') return Fd();
    rel.erase(0, 1);
  }
  if (!SplitParts(rel, &parts)) return Fd();
  const std::string start = p.root.empty() ? std::string("/") : p.root;
  // The root is opened without O_NOFOLLOW, so it may itself be reached through a link.
  Fd dir(open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Host_MakeFolders comes back into OpenParent with an empty root, for which this branch is
  // closed, so the recursion ends there.
  if (dir.get() < 0 && create && errno == ENOENT && !p.root.empty()) {
    // The save area's own folder is trusted and made on first use.
    if (!Host_MakeFolders(HostPlace{"", p.root})) return Fd();
    dir = Fd(open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (dir.get() < 0) return Fd();
  *leaf = parts.empty() ? std::string() : parts.back();
  // Stops before the last part: for "a/b/c" it opens "a", then "b", and leaves "c" to the caller.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | FollowFlag(p);
    Fd next(openat(dir.get(), parts[i].c_str(), flags));
    if (next.get() < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because another thread or process may have made the folder since the
      // failed open. The second open, under the same link rule, decides.
      if (mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return Fd();
      next = Fd(openat(dir.get(), parts[i].c_str(), flags));
    }
    if (next.get() < 0) return Fd();
    dir = std::move(next);
  }
  return dir;
}

// Below a root a link is described as itself; with an empty root its target is described. The
// parent and leaf go back to the caller for further queries in the same folder.
bool StatAt(const HostPlace& p, struct stat* st, Fd* parent, std::string* leaf) {
  *parent = OpenParent(p, false, leaf);
  if (parent->get() < 0) return false;
  if (leaf->empty()) return fstat(parent->get(), st) == 0;
  return fstatat(parent->get(), leaf->c_str(), st, p.root.empty() ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// The bits add up: a folder named ".x" that is not writable gives 16 + 2 + 1 = 19.
int AttributesOf(int dirfd, const char* name, const struct stat& st) {
  int a = 0;
  if (S_ISDIR(st.st_mode)) a |= 16;
  if (name[0] == '.') a |= 2;
  if (faccessat(dirfd, name, W_OK, 0) != 0) a |= 1;
  return a;
}

// Removes everything inside the open folder, entering no link.
bool EmptyFolder(int dirfd) {
  // closedir also closes the descriptor given to fdopendir, so the stream gets a copy and dirfd
  // stays usable for the removals below.
  int dupfd = dup(dirfd);
  if (dupfd < 0) return false;
  DIR* d = fdopendir(dupfd);
  if (!d) {
    close(dupfd);
    return false;
  }
  // Names are collected before anything is removed, since readdir makes no promise about entries
  // that change during the scan.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& n : names) {
    struct stat st;
    // A link to a folder is seen as a link here and takes the plain unlink branch, which leaves
    // its target alone.
    if (fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // The first failure ends the whole removal; what was already removed stays removed.
      if (sub.get() < 0 || !EmptyFolder(sub.get())) return false;
      if (unlinkat(dirfd, n.c_str(), AT_REMOVEDIR) != 0) return false;
    } else if (unlinkat(dirfd, n.c_str(), 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Host_WritePlace reads the value once per write, so a change applies to writes that reach that
// point later. A negative value turns the fault off.
void Host_SetWriteFault(int64_t failAfterBytes) { s_writeFault.store(failAfterBytes); }

// Belongs to the caller from Host_OpenPlaceRead until Host_CloseFile, which must be called since
// the struct does not close fd by itself.
struct HostReadFile {
  int fd = -1;
};

HostReadFile* Host_OpenPlaceRead(const HostPlace& p, std::string* error) {
  std::string leaf;
  Fd dir = OpenParent(p, false, &leaf);
  if (dir.get() < 0 || leaf.empty()) {
    Fail(error, p, dir.get() < 0 ? std::strerror(errno) : "is a folder");
    return nullptr;
  }
  Fd fd(openat(dir.get(), leaf.c_str(), O_RDONLY | O_CLOEXEC | FollowFlag(p)));
  struct stat st;
  // Opening a folder read-only succeeds too, so the type is checked on the open descriptor.
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail(error, p, fd.get() < 0 ? std::strerror(errno) : "not a regular file");
    return nullptr;
  }
  auto* f = new HostReadFile();
  f->fd = fd.release();
  return f;
}

// May return fewer bytes than asked for; callers that need a full block must loop until 0 or -1.
int64_t Host_ReadFilePart(HostReadFile* f, void* destination, size_t bytes) {
  if (f == nullptr) return -1;
  for (;;) {
    const ssize_t n = read(f->fd, destination, bytes);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int64_t Host_SeekFile(HostReadFile* f, int64_t offset, int origin) {
  if (f == nullptr || origin < 0 || origin > 2) return -1;
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return lseek(f->fd, static_cast<off_t>(offset), whence);
}

int64_t Host_TellFile(HostReadFile* f) { return f ? lseek(f->fd, 0, SEEK_CUR) : -1; }

void Host_CloseFile(HostReadFile* f) {
  if (f == nullptr) return;
  close(f->fd);
  delete f;
}

// out is emptied first and is empty after every failure, so no partial content reaches the caller.
bool Host_ReadPlace(const HostPlace& p, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  std::string leaf;
  Fd dir = OpenParent(p, false, &leaf);
  if (dir.get() < 0 || leaf.empty()) {
    Fail(error, p, dir.get() < 0 ? std::strerror(errno) : "is a folder");
    return false;
  }
  Fd fd(openat(dir.get(), leaf.c_str(), O_RDONLY | O_CLOEXEC | FollowFlag(p)));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail(error, p, fd.get() < 0 ? std::strerror(errno) : "not a regular file");
    return false;
  }
  try {
    out.resize(static_cast<size_t>(st.st_size));
  } catch (const std::exception&) {
    Fail(error, p, "does not fit in memory");
    return false;
  }
  size_t done = 0;
  // The size was taken once: bytes appended later are not read, and a file that shrinks meanwhile
  // ends early and counts as a failed read. An empty file skips the loop and succeeds.
  while (done < out.size()) {
    ssize_t n = read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(error, p, "read failed");
      out.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Host_WritePlace(const HostPlace& p, const void* data, size_t size, std::string* error, unsigned mode) {
  std::string leaf;
  // Folders made here remain even when the write fails later.
  Fd dir = OpenParent(p, true, &leaf);
  if (dir.get() < 0 || leaf.empty()) {
    Fail(error, p, dir.get() < 0 ? "its folder cannot be opened or made" : "is a folder");
    return false;
  }
  // Each write has its own temporary name: two threads saving one file must not share one.
  static std::atomic<uint64_t> s_serial{0};
  std::string tmp;
  Fd fd;
  for (int attempt = 0; attempt < 1000 && fd.get() < 0; ++attempt) {
    // For leaf "a.dat", process 42 and serial 7 the name is ".a.dat.tmp42.7". It lies in the
    // target's folder so that the rename stays within one folder.
    tmp = "." + leaf + ".tmp" + std::to_string(getpid()) + "." + std::to_string(s_serial.fetch_add(1));
    fd = Fd(openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    // O_EXCL refuses a name that exists, such as a leftover of an earlier process with the same
    // number. Only then is the next serial tried.
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) {
    Fail(error, p, std::strerror(errno));
    return false;
  }
  // Common exit for failures once the temporary file exists. The message is copied before the
  // close and unlink, which can set errno themselves.
  auto abandon = [&](const char* why) {
    Fail(error, p, why);
    fd.Reset();
    unlinkat(dir.get(), tmp.c_str(), 0);
    return false;
  };
  const int64_t fault = s_writeFault.load();
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    size_t chunk = size - done;
    // With a fault at 10 and 25 bytes to write, the first chunk is cut to 10 and the next round
    // abandons. A write of exactly 10 bytes still succeeds.
    if (fault >= 0) {
      if (int64_t(done) >= fault) return abandon("write failed (no space left)");
      chunk = std::min<size_t>(chunk, size_t(fault - int64_t(done)));
    }
    ssize_t n = write(fd.get(), bytes + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(n < 0 ? std::strerror(errno) : "write failed");
    done += static_cast<size_t>(n);
  }
  if (fault >= 0 && int64_t(done) > fault) return abandon("write failed (no space left)");
  // The data reaches the disk before the name does, so a crash leaves the old file or the new.
  if (fsync(fd.get()) != 0) return abandon(std::strerror(errno));
  // Released first, so the descriptor is not closed a second time when close reports an error.
  if (close(fd.release()) != 0) return abandon(std::strerror(errno));
  // Replaces an existing file in one step. If the name is a link, the link itself is replaced and
  // its target is left alone.
  if (renameat(dir.get(), tmp.c_str(), dir.get(), leaf.c_str()) != 0) return abandon(std::strerror(errno));
  // Makes the rename durable. The new file already stands under its name, so the result does not
  // alter the answer.
  fsync(dir.get());
  return true;
}

// None also covers malformed paths and parents that cannot be opened. A link below a root gives
// Other.
HostKind Host_PlaceKind(const HostPlace& p) {
  struct stat st;
  Fd parent;
  std::string leaf;
  if (!StatAt(p, &st, &parent, &leaf)) return HostKind::None;
  if (S_ISREG(st.st_mode)) return HostKind::File;
  if (S_ISDIR(st.st_mode)) return HostKind::Directory;
  return HostKind::Other;
}

// 0 means a plain writable file as well as a failed lookup or a link; Host_PlaceKind tells a
// missing place apart.
int Host_PlaceAttributes(const HostPlace& p) {
  struct stat st;
  Fd parent;
  std::string leaf;
  if (!StatAt(p, &st, &parent, &leaf)) return 0;
  if (S_ISLNK(st.st_mode)) return 0;
  if (leaf.empty()) return 16;
  return AttributesOf(parent.get(), leaf.c_str(), st);
}

// Repeats the walk of OpenParent without making anything. The first missing folder settles the
// answer, because nothing can exist below it.
bool Host_PlaceWritable(const HostPlace& p) {
  std::vector<std::string> parts;
  std::string rel = p.rel;
  if (p.root.empty()) {
    if (rel.empty() || rel[0] != '/') return false;
    rel.erase(0, 1);
  }
  if (!SplitParts(rel, &parts) || parts.empty()) return false;
  Fd dir(open(p.root.empty() ? "/" : p.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return !p.root.empty() && errno == ENOENT;   // the save area is made on first write
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | FollowFlag(p)));
    if (next.get() < 0) return errno == ENOENT;   // made by the write
    dir = std::move(next);
  }
  struct stat st;
  // A link in the last position counts as writable, since the rename in Host_WritePlace replaces
  // the link.
  if (fstatat(dir.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return !S_ISDIR(st.st_mode);
}

bool Host_DeletePlaceFile(const HostPlace& p) {
  std::string leaf;
  Fd dir = OpenParent(p, false, &leaf);
  if (dir.get() < 0 || leaf.empty()) return false;
  struct stat st;
  // Looks at the name itself, so a link to a folder can be deleted here while a real folder is
  // refused.
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlinkat(dir.get(), leaf.c_str(), 0) == 0;
}

bool Host_RenamePlace(const HostPlace& from, const HostPlace& to) {
  std::string a, b;
  Fd da = OpenParent(from, false, &a);
  // The target's missing folders are made before the source is known to exist, so they can remain
  // after a false result.
  Fd db = OpenParent(to, true, &b);
  if (da.get() < 0 || db.get() < 0 || a.empty() || b.empty()) return false;
  return renameat(da.get(), a.c_str(), db.get(), b.c_str()) == 0;
}

bool Host_MakeFolders(const HostPlace& p) {
  if (p.root.empty() && p.rel == "/") return true;
  std::string leaf;
  Fd dir = OpenParent(p, true, &leaf);
  if (dir.get() < 0) return false;
  if (leaf.empty()) return true;
  // EEXIST also arises when a file has this name; the stat below accepts only a folder.
  if (mkdirat(dir.get(), leaf.c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat st;
  return fstatat(dir.get(), leaf.c_str(), &st, FollowFlag(p) ? AT_SYMLINK_NOFOLLOW : 0) == 0 && S_ISDIR(st.st_mode);
}

bool Host_DeleteTree(const HostPlace& p) {
  std::string leaf;
  Fd dir = OpenParent(p, false, &leaf);
  if (dir.get() < 0 || leaf.empty()) return false;
  struct stat st;
  if (fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  Fd sub(openat(dir.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The contents go first because AT_REMOVEDIR removes only an empty folder.
  if (sub.get() < 0 || !EmptyFolder(sub.get())) return false;
  return unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR) == 0;
}

bool Host_ListFolder(const HostPlace& folder, const std::string& mask, std::vector<HostDirEntry>* out) {
  out->clear();
  std::string leaf;
  Fd parent = OpenParent(folder, false, &leaf);
  if (parent.get() < 0) return false;
  Fd dir = leaf.empty() ? Fd(dup(parent.get()))
                        : Fd(openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | FollowFlag(folder)));
  if (dir.get() < 0) return false;
  int dupfd = dup(dir.get());
  DIR* d = dupfd >= 0 ? fdopendir(dupfd) : nullptr;
  if (!d) {
    if (dupfd >= 0) close(dupfd);
    return false;
  }
  // fnmatch would demand a dot for "*.*" and miss a name like "README", so this mask bypasses it.
  const bool all = mask == "*.*" || mask == "*";
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!all && fnmatch(mask.c_str(), e->d_name, 0) != 0) continue;
    struct stat st;
    // An entry that vanished since readdir is skipped and does not fail the listing.
    if (fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode) && !folder.root.empty()) continue;   // links below the save area are not offered
    out->push_back(HostDirEntry{e->d_name, AttributesOf(dir.get(), e->d_name, st)});
  }
  closedir(d);
  return true;
}
