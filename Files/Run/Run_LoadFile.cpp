// Locating and reading the archive file, with the options file and debug companion beside it.
#include <cstring>
#include <filesystem>

#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Paths.h"
#include "Host/System/Host_Files.h"
#include "Host/System/Host_System.h"

namespace {
// Each failure in this file ends with exit code 1; the message is moved into the status for the
// caller to print.
ArchiveStatus Fail(std::string message) { return ArchiveStatus{false, 1, std::move(message)}; }
}  // namespace

// The new image is handed over only in the last step, after the checks. A failed load therefore
// installs no image, yet the debug companion has already been dropped and the options reset.
ArchiveStatus RunnerLoadGame(const std::string& path, bool headless) {
  Archive_Log(ArchiveConsole::Startup, "RunnerLoadGame: %s\n", path.c_str());
  Archive_DropDebugCompanion();
  // Each game starts from the option defaults; its options file and OPTN chunk set them.
  Options_Reset();
  g_IntegerBBoxes = false;
  if (path.empty()) {
    // There is no file dialog on this platform: without a path there is no game.
    return Fail(headless ? "No game archive given (headless run)" : "No game archive given: name one with -game");
  }
  std::string resolved = path;
  // The path as given wins; the save prefix is tried only for a path that does not start with '/'.
  // If neither is readable, resolved stays as given and the read further down reports the failure.
  // The empty-path return above makes path[0] valid here.
  if (!Host_FileReadable(path)) {
    std::string prefix = GetSavePrePend();
    if (!prefix.empty() && path[0] != '/' && Host_FileReadable(prefix + path)) {
      resolved = prefix + path;
      Archive_Log(ArchiveConsole::Startup, "not in bundle\n");
    }
  }
  Archive_Log(ArchiveConsole::Startup, "RunnerLoadGame() - %s\n", resolved.c_str());
  Archive_Log(ArchiveConsole::Startup, "Kvg Game launching. Game file: %s\n", resolved.c_str());
  // A backslash counts only when there is no '/' at all. A bare file name has no separator, so no
  // options.ini is looked for.
  size_t sep = resolved.find_last_of('/');
  if (sep == std::string::npos) sep = resolved.find_last_of('\\');
  if (sep != std::string::npos) {
    std::string ini = resolved.substr(0, sep) + "/options.ini";
    Archive_Log(ArchiveConsole::Startup, "Checking if INIFile exists at %s\n", ini.c_str());
    if (Host_FileReadable(ini)) {
      Archive_Log(ArchiveConsole::Startup, "INIFile %s Exists, loading....\n", ini.c_str());
      std::vector<uint8_t> text;
      std::string err;
      if (Host_ReadWholeFile(ini, text, &err)) {
        std::vector<std::string> warnings;
        LoadRunnerOptions(std::string(text.begin(), text.end()), g_CommandLine.sleepMarginGiven, &warnings);
        for (auto& w : warnings) Archive_Log(ArchiveConsole::Debug, "%s\n", w.c_str());
      } else {
        // An unreadable options file is only logged, and loading goes on with the defaults set
        // above.
        Archive_Log(ArchiveConsole::Debug, "options.ini: %s\n", err.c_str());
      }
    }
  }
  size_t dot = resolved.find_last_of('.');
  size_t slash = resolved.find_last_of("/\\");
  // The dot must come after the last separator, or a folder's dot would be taken for the
  // extension. In "games.v2/data" the dot is at 5 and the slash at 8, so no companion is tried.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string dbg = resolved.substr(0, dot) + ".kvdebug";
    if (Host_FileReadable(dbg)) {
      if (auto st = Archive_LoadDebugCompanion(dbg); !st.ok) Archive_Log(ArchiveConsole::Debug, "%s\n", st.message.c_str());
    }
  }
  Archive_Log(ArchiveConsole::Startup, "Reading File %s\n", resolved.c_str());
  // Offsets are 32-bit: a larger file is refused before it is read into memory.
  std::error_code sizeError;
  // The error_code overload does not throw. If the size can't be had, the check is passed over and
  // the read decides. 4294967295 bytes still pass.
  if (uint64_t bytes = std::filesystem::file_size(resolved, sizeError); !sizeError && bytes > 0xFFFFFFFFull)
    return Fail("Game archive " + resolved + " is larger than 4 GB");
  std::vector<uint8_t> image;
  std::string err;
  if (!Host_ReadWholeFile(resolved, image, &err)) {
    Archive_Log(ArchiveConsole::Output, "FAILED to load File %s\n", resolved.c_str());
    return Fail("Unable to find game!!: " + resolved);
  }
  // Checked again on the bytes really read, since the size query may have failed or the file may
  // have grown.
  if (image.size() > 0xFFFFFFFFull) return Fail("Game archive " + resolved + " is larger than 4 GB");
  Archive_Log(ArchiveConsole::Startup, "Loaded File %s(%d)\n", resolved.c_str(), static_cast<int>(image.size()));
  // The length test comes first so that memcmp never reads past a short image. The tag is accepted
  // in either byte order.
  if (image.size() < 8 || (std::memcmp(image.data(), "FORM", 4) != 0 && std::memcmp(image.data(), "MROF", 4) != 0))
    return Fail("Game archive " + resolved + " is not an archive: it does not start with FORM");
  Archive_Log(ArchiveConsole::Startup, "IFF wad found\n");
  Archive_SetImage(std::move(image), resolved);
  return {};
}
