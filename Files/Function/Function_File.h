// The builtins of the files area: files and folders, ini, binary and text files, JSON and
// HTTP, registered at "File.." in that order.
#pragma once
#include <cstdint>
#include <string>

void Function_File_Init();
// Shutdown: open binary and text files are closed (written when open for writing) and the
// open ini is flushed and closed.
void File_CloseAll();
// The header lines of a header map ("" for no map): a "Content-Length" entry (any case) may
// lower *limit within 0..*limit, a "Cookie" entry sets *cookie; lines with line ends are dropped.
std::string Http_BuildHeaderText(int32_t map, int64_t* limit, bool* cookie);

// Parts of the registration, each in its own file.
void File_RegisterIniBuiltins();
void File_RegisterFileBuiltins();
void File_RegisterHttpBuiltins();
void File_ResetTables();
void File_CloseOpenFiles();
