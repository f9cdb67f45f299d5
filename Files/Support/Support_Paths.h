// Shell paths: the executable, the game archive's folder and the save-area prefix.
#pragma once
#include <string>

// The running executable's path, read once and kept.
const std::string& GetExecutablePath();
// The game archive's folder with a trailing "/" (a path without separator gives "/"),
// computed once per run from gamePath; ResetShellPaths forgets it.
const std::string& GetGameFileDirectory(const std::string& gamePath);
// The save-area prefix: $XDG_DATA_HOME (else ~/.local/share), then the game's name, with a
// trailing "/". Empty while the game name is empty. The name cannot leave the folder:
// separators in it become "_", and "." or ".." give no prefix.
const std::string& GetSavePrePend();
// The same from explicit inputs (tests): env values and game name.
std::string Paths_MakeSavePrePend(const std::string& xdgDataHome, const std::string& home, const std::string& gameName);
void ResetShellPaths();

// Draw depth limited to -16000..16000.
float ClampDepth(float depth);
void SetDrawDepth(float depth);
extern float g_CurrentDrawDepth;

// The machine's identifier ("NOT SUPPORTED" when it cannot be read).
std::string GetDeviceId();
