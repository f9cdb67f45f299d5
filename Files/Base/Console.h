// The engine's consoles: debug (engine diagnostics), output (script output and errors)
// and start-up (silent unless "-debugoutput").
#pragma once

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
