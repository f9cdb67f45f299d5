// Console objects: formatting, the log files of "-output" / "-debugoutput", the
// debugger-output stand-in (standard error) and standard output.
#include "Files/Base/Console.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/MemoryManager.h"

namespace {

// Each console line is formatted into a fixed buffer, copied to standard error if that is switched
// on, appended to its console's log file and written to standard output. The debug and output
// consoles share this path and differ only in the file they pick, while the start-up console
// forwards to the debug one once a debug log file is set. The setters may run while other threads
// print, since paths change under a lock and flags are atomic. TErrStreamConsole stands apart: it
// gathers text in a growing buffer and prints nothing itself.
struct ConsoleSettings {
  std::mutex lock;  // guards the paths; also keeps lines of different threads whole in a file
  std::string outputFile;
  std::string debugOutputFile;
};
ConsoleSettings& Settings() {
  static ConsoleSettings* s = new ConsoleSettings();  // never destroyed: consoles print during exit
  return *s;
}
std::atomic<bool> g_DebugString{false};
std::atomic<int> g_ArchiveMajor{0};
std::atomic<bool> g_StartupPrints{false};

void WriteReduced(FILE* f, const char* text) {
  // Windows line ends of the game's texts become plain LFs.
  std::string out;
  out.reserve(std::strlen(text));
  for (const char* p = text; *p; ++p) {
    // Either order of the pair counts as one break, and a lone CR or LF passes unchanged. Looking
    // at p[1] is within bounds because *p is not the terminator.
    if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) {
      out.push_back('\n');
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  std::fwrite(out.data(), 1, out.size(), f);
}

class TConsole : public tagIConsole {
 public:
  constexpr explicit TConsole(int selector) : m_selector(selector) {}
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
  }
  void OutputV(const char* format, va_list args) {
    int major = g_ArchiveMajor.load(std::memory_order_relaxed);
    if (major < 2) {
      // vprintf uses up the list it is given, and args is still needed for the buffer below, so it
      // gets a copy.
      va_list copy;
      va_copy(copy, args);
      std::vprintf(format, copy);
      va_end(copy);
    }
    char text[4096];
    // Text beyond 4,095 characters is cut here for standard error and the log file, and from major
    // version 2 for standard output too.
    std::vsnprintf(text, sizeof text, format, args);
    if (g_DebugString.load(std::memory_order_relaxed)) {
      std::fputs(text, stderr);
      std::fflush(stderr);
    }
    {
      ConsoleSettings& s = Settings();
      std::lock_guard<std::mutex> guard(s.lock);
      const std::string& path = m_selector == 1 ? s.debugOutputFile : s.outputFile;
      if (!path.empty()) {
        // Opened per line so the log survives a crash; a file that cannot be opened is skipped.
        if (FILE* f = std::fopen(path.c_str(), "a+")) {
          std::fputs(text, f);
          std::fclose(f);
        }
      }
    }
    if (major >= 2) WriteReduced(stdout, text);
    std::fflush(stdout);
  }

 private:
  int m_selector;
};

// Constant-initialised: other files' static initialisers may print before ours run.
constinit TConsole g_DebugConsoleObject(1);
constinit TConsole g_OutputConsoleObject(0);

class DummyConsole : public tagIConsole {
 public:
  constexpr DummyConsole() = default;
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    if (!g_StartupPrints.load(std::memory_order_relaxed) || format == nullptr) return;
    va_list args;
    va_start(args, format);
    // Arguments already held in a va_list cannot go through the variadic Output, hence OutputV.
    // The line ends up in the debug console's log file.
    g_DebugConsoleObject.OutputV(format, args);
    va_end(args);
  }
};
constinit DummyConsole g_StartupConsoleObject;

}  // namespace

// These are constant addresses, so the pointers are set before any static initialiser runs and
// prints.
tagIConsole* g_DebugConsole = &g_DebugConsoleObject;
tagIConsole* g_OutputConsole = &g_OutputConsoleObject;
tagIConsole* g_StartupConsole = &g_StartupConsoleObject;

void Console_SetOutputFile(const char* path) {
  ConsoleSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.outputFile = path ? path : "";
}

void Console_SetDebugOutputFile(const char* path) {
  ConsoleSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.debugOutputFile = path ? path : "";
  // This follows the path both ways: clearing the path silences the start-up console again.
  g_StartupPrints.store(!s.debugOutputFile.empty());
}

void Console_SetDebugStringOutput(bool on) { g_DebugString.store(on); }
void Console_SetArchiveMajorVersion(int major) { g_ArchiveMajor.store(major); }
int Console_GetArchiveMajorVersion() { return g_ArchiveMajor.load(); }

// ---- TErrStreamConsole ----

static const uint32_t kErrStreamCapacity = 102400;

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kErrStreamCapacity),
      m_text(static_cast<char*>(MemoryManager::Alloc(kErrStreamCapacity, __FILE__, __LINE__, false))) {
  m_text[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole() { MemoryManager::Free(m_text); }

void TErrStreamConsole::Output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(format, args);
  va_end(args);
}

// The returned pointer lies inside the buffer, so a later append that grows the buffer can leave
// it dangling.
const char* TErrStreamConsole::Append(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* r = AppendV(format, args);
  va_end(args);
  return r;
}

const char* TErrStreamConsole::AppendV(const char* format, va_list args) {
  char piece[16384];
  // Nothing is appended, and the result points at the terminator, which reads as an empty string.
  if (format == nullptr) return m_text + m_length;
  int n = std::vsnprintf(piece, sizeof piece, format, args);
  if (n < 0) n = 0;
  // vsnprintf returns the length before cutting, so a 20,000-character piece has to be counted as
  // the 16,383 actually held.
  size_t add = static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1;
  // With capacity 102,400 and length 102,000, adding 398 reaches the limit and grows the buffer to
  // 103,822.
  if (m_length + add + 2 >= m_capacity) {
    uint32_t capacity = m_capacity + static_cast<uint32_t>(add) + 1024;
    char* text = static_cast<char*>(MemoryManager::ReAlloc(m_text, capacity, __FILE__, __LINE__));
    if (text == nullptr) return m_text + m_length;  // out of memory: the piece is dropped
    // Pointer and capacity change only after success, so a failed growth leaves the earlier text
    // usable.
    m_text = text;
    m_capacity = capacity;
  }
  char* at = m_text + m_length;
  std::memcpy(at, piece, add);
  m_length += add;
  m_text[m_length] = '\0';
  return at;
}
