// How the memory manager and the job manager report: debug text, output text and errors.
// The error area installs the hooks at start-up; until it has (or in a program without it)
// debug and output text go to standard output and errors to standard error.
#pragma once

struct PlatformReportHooks {
  void (*debug)(const char* text) = nullptr;   // the debug console
  void (*output)(const char* text) = nullptr;  // the output console
  void (*error)(const char* text) = nullptr;   // a raised error
};
void Platform_SetReportHooks(const PlatformReportHooks& hooks);

void Platform_ReportDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Platform_ReportOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Platform_RaiseError(const char* format, ...) __attribute__((format(printf, 1, 2)));
