// The builtins of the files area: files and folders, ini, binary and text files, JSON and
// HTTP, registered at "File.." in that order.
#pragma once

void Function_File_Init();
// Shutdown: open binary and text files are closed (written when open for writing) and the
// open ini is flushed and closed.
void File_CloseAll();

// Parts of the registration, each in its own file.
void File_RegisterIniBuiltins();
void File_RegisterFileBuiltins();
void File_ResetTables();
void File_CloseOpenFiles();
