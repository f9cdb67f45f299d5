// Opening links with the desktop's opener, and the per-game device identifier.
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Function/Function_Varn.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Hash.h"
#include "Host/System/Host_Files.h"
#include "Host/System/Host_OS.h"

namespace {

// Hands links and files to the desktop's opener and derives a text identifier from a machine id
// and game values. OS_OpenURLText sorts its text by the first colon: a web or mail link goes to
// OpenURL, anything read as a path goes to OpenFile. Both refuse control characters before the
// desktop is called and answer 0 on success, 1 on refusal or failure. The identifier functions
// stand apart and keep no state here.
constexpr size_t kMaxUrl = 1024;

bool HasControlCharacters(const char* s) {
  for (; *s; ++s) {
    // The unsigned cast keeps bytes above 0x7F, as in UTF-8 text, from turning negative and
    // passing for control characters.
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Lowers s but not prefix, so the prefix must be given in lower case. A text shorter than the
// prefix ends the loop at its terminating zero, which differs from the prefix character.
bool StartsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix) {
    char a = *s, b = *prefix;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// "\" read as "/", and a doubled "/" not after ":" made single.
std::string NormaliseSlashes(const char* url) {
  std::string s(url);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/' && (i == 0 || s[i - 1] != ':')) continue;
    out += s[i];
  }
  return out;
}

// A real path below root's real path (links resolved on both sides).
bool InsideRoot(const std::string& real, const std::string& root) {
  std::string realRoot;
  if (root.empty() || !Host_OS_RealPath(root, &realRoot)) return false;
  // The closing slash stops a sibling from matching: with root "/save", "/saves/x" is refused and
  // "/save/x" accepted.
  if (realRoot.back() != '/') realRoot += '/';
  return real.compare(0, realRoot.size(), realRoot) == 0;
}

int OpenFile(const char* name) {
  const std::string path = LoadSave_FindReadable(name);
  std::string real;
  if (path.empty() || !Host_OS_RealPath(path, &real) ||
      !(InsideRoot(real, LoadSave_SavePrefix()) || InsideRoot(real, LoadSave_GameDirectory()))) {
    DebugConsoleOutput(
        "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included "
        "file.\n");
    return 1;
  }
  const std::string url = "file://" + real;
  if (url.size() > kMaxUrl || HasControlCharacters(url.c_str())) {
    DebugConsoleOutput("Requested URI protocol is not supported.\n");
    return 1;
  }
  if (Host_OS_OpenWithDesktop(url)) return 0;
  DebugConsoleOutput("OpenURL: the desktop opener failed.\n");
  return 1;
}

}  // namespace

int OpenURL(const char* url) {
  if (!url || HasControlCharacters(url) ||
      !(StartsWithNoCase(url, "http:") || StartsWithNoCase(url, "https:") || StartsWithNoCase(url, "mailto:"))) {
    DebugConsoleOutput("Requested URI protocol is not supported.\n");
    return 1;
  }
  if (Host_OS_OpenWithDesktop(NormaliseSlashes(url))) return 0;
  DebugConsoleOutput("OpenURL: the desktop opener failed.\n");
  return 1;
}

int OS_OpenURLText(const char* text) {
  const char* colon = std::strchr(text, ':');
  // A colon at index 1 is read as a drive letter, as in "C:\a.txt", so that text is a file and not
  // a one-letter protocol. The text must not be null.
  if (!colon || colon - text == 1) return OpenFile(text);
  return OpenURL(text);
}

std::string OS_DeviceIdFor(const std::string& machineId, const uint8_t identity[16], uint32_t gameId) {
  if (machineId.empty()) return "NOT SUPPORTED";
  uint8_t message[20];
  std::memcpy(message, identity, 16);
  // The game id goes in low byte first whatever the host's byte order: 0x01020304 gives 04 03 02
  // 01.
  for (int i = 0; i < 4; ++i) message[16 + i] = static_cast<uint8_t>(gameId >> (8 * i));
  uint8_t mac[20];
  Hmac_Sha1(machineId.data(), machineId.size(), message, sizeof message, mac);
  // Room for 32 hex digits, 4 hyphens and the closing zero. The first 16 of the 20 digest bytes
  // are printed.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5], mac[6], mac[7], mac[8], mac[9], mac[10], mac[11], mac[12],
                mac[13], mac[14], mac[15]);
  return out;
}

std::string OS_GetDeviceId() {
  return OS_DeviceIdFor(Host_MachineId(), g_Archive.header.identity, g_Archive.header.gameId);
}
