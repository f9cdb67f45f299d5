// The high-score table: ten names and scores in descending order, kept in "hiscore.dat" in
// the save area (loaded at start-up, written back at shutdown when it changed), and the
// highscore_* and draw_highscore builtins. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Function/Function_Registry.h"

constexpr int kHighScoreEntries = 10;

// Every entry becomes "<nobody>" with 0; the changed flag is left as it was.
void HighScore_Clear();
// Replaces the table with the file's entries when the file is sound (see HighScore_Parse).
void HighScore_Load();
// Writes the file when the table changed: a temporary file renamed over the old one, so a
// failed write leaves the old file whole (the failure goes to the debug console).
void HighScore_Save();
// Inserts below every entry scoring at least as much; the tenth drops out. Nothing happens
// when no entry scores lower.
void HighScore_Add(const char* name, int32_t score);
// Positions 1..10; others give "" and 0. An entry without a name gives "".
const char* HighScore_GetName(int position);
int32_t HighScore_GetValue(int position);
bool HighScore_Changed();

// The file's bytes for the current table.
std::vector<uint8_t> HighScore_Serialise();
// Reads a file's bytes into the table: used only when it starts with "HISC" and is at least
// its stored length long. Entries are read in order within the stored length; a name longer
// than 256 bytes or a record passing the end stops the reading, and that entry and the ones
// after it keep what they held. Clears the changed flag.
void HighScore_Parse(const uint8_t* data, size_t size);

// Names at x1 and scores ending at x2, one position per (y2 - y1) / 10 pixels from y1, in the
// current font, colour and alignment.
void HighScore_Draw(int x1, int y1, int x2, int y2);

// Bodies of highscore_clear, highscore_add, highscore_value, highscore_name, draw_highscore.
BuiltinBodies HighScore_Bodies();
