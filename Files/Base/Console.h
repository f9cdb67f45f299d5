// The engine's consoles: debug (engine diagnostics), output (script output and errors)
// and start-up (silent unless "-debugoutput").
//
// Console output goes to standard output, to the log file that "-output" (output console)
// or "-debugoutput" (debug console) names, and with "-outputdebugstring" to standard error
// (our stand-in for the debugger output). Any thread may print.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct tagIConsole {
  virtual ~tagIConsole() = default;
  virtual bool Query() { return true; }
  virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

extern tagIConsole* g_DebugConsole;
extern tagIConsole* g_OutputConsole;
extern tagIConsole* g_StartupConsole;

#define DebugConsoleOutput(...)   g_DebugConsole->Output(__VA_ARGS__)
#define OutputConsoleOutput(...)  g_OutputConsole->Output(__VA_ARGS__)
#define StartupConsoleOutput(...) g_StartupConsole->Output(__VA_ARGS__)

// Command-line setters. A null or empty path turns that log file off.
void Console_SetOutputFile(const char* path);       // "-output <file>"
void Console_SetDebugOutputFile(const char* path);  // "-debugoutput <file>"; also makes the start-up console print
void Console_SetDebugStringOutput(bool on);         // "-outputdebugstring"
// The loaded archive's major version: below 2 the format is printed to standard output
// as given; from 2 on the formatted text is printed with CR LF / LF CR pairs reduced to LF.
void Console_SetArchiveMajorVersion(int major);
int  Console_GetArchiveMajorVersion();

// Builds a long text piece by piece (error texts, uncaught-exception reports).
// Each Append is cut at 16,383 characters.
class TErrStreamConsole : public tagIConsole {
 public:
  TErrStreamConsole();
  ~TErrStreamConsole() override;
  TErrStreamConsole(const TErrStreamConsole&) = delete;
  TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // Appends and returns where the new part begins inside Text().
  const char* Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* AppendV(const char* format, va_list args);
  const char* Text() const { return m_text; }
  size_t Length() const { return m_length; }
  uint32_t Capacity() const { return m_capacity; }

 private:
  uint32_t m_capacity;
  size_t m_length = 0;
  char* m_text;
};
