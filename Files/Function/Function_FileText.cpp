// The binary and text file builtins: two tables of 31 open files (ids 1 to 31), each an
// engine file handle loaded whole at open and written whole at close.
#include <cstdio>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFile.h"

namespace {

// Gives scripts numbered access to binary and text files. An open builtin takes a free slot from
// its table, opens an engine handle and returns the slot number; later calls pass that number
// back, a lookup checks it, and the work goes to the LoadSave functions. The two tables are
// separate, so id 1 can name one binary and one text file at once. Modes gate reading and writing,
// and CloseSlot frees a slot for reuse. File_CloseOpenFiles empties both tables, and the
// registration at the end ties the bodies to their script names.
#define FILE_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

constexpr int kFileSlots = 32;

// The open flag alone decides whether a slot is taken. A failed open can leave a name behind, and
// the next open of that slot overwrites it.
struct Slot {
  std::string name;
  int mode = 0;          // binary: the open mode; text: 0 closed, 1 read, 2 write
  bool open = false;
  LoadSaveFile* handle = nullptr;
};
Slot s_bin[kFileSlots];
Slot s_text[kFileSlots];

const char* Str(int argc, RValue* args, int i) {
  const char* s = i < argc ? Arg_GetString(args, i) : nullptr;
  return s ? s : "";
}
// With no argument the id is -1, which fails the range checks below instead of reading past the
// arguments.
int32_t Id(int argc, RValue* args) { return argc > 0 ? Arg_GetInt32(args, 0) : -1; }

int FreeSlot(Slot* table) {
  // The search starts at 1, so slot 0 is not handed out. A full table raises the error and returns
  // -1, which callers test before indexing.
  for (int i = 1; i < kFileSlots; ++i)
    if (!table[i].open) return i;
  Error_Raise("Cannot open another file (maximum exceeded).");
  return -1;
}

void CloseSlot(Slot& s) {
  // A write failure shows up here and is printed, not raised. The name is cleared last because the
  // message needs it.
  if (s.handle && !LoadSave_FClose(s.handle)) DebugConsoleOutput("Error writing file %s\n", s.name.c_str());
  s.handle = nullptr;
  s.open = false;
  s.mode = 0;
  s.name.clear();
}

Slot* ValidBin(int argc, RValue* args, const char* message) {
  int32_t id = Id(argc, args);
  // The range is tested before the table is indexed, and the caller supplies the message that is
  // raised on failure.
  if (id >= 1 && id < kFileSlots && s_bin[id].open) return &s_bin[id];
  Error_Raise("%s", message);
  return nullptr;
}

// ---- binary files -------------------------------------------------------------------------

FILE_BUILTIN(F_BinOpen) {
  RValue_SetReal(&result, -1);
  int slot = FreeSlot(s_bin);
  if (slot < 0) return;
  const char* name = Str(argc, args, 0);
  const int mode = argc > 1 ? Arg_GetInt32(args, 1) : 0;
  std::string path = LoadSave_FindReadable(name);
  // A file that is not found for reading falls back to its save-area path, which is where a write
  // mode would create it.
  if (path.empty()) path = LoadSave_SavePath(name);
  Slot& s = s_bin[slot];
  s.name = path;
  LoadSaveFile* h = nullptr;
  if (!path.empty()) {
    if (mode == 0) {
      h = LoadSave_FOpen(path.c_str(), "rb");
    } else {
      // Writes always land in the save area, whichever area the file was found in.
      std::string target = LoadSave_SavePath(name);
      File_CreateParentDirectories(target);
      h = LoadSave_FOpen(path.c_str(), mode == 1 ? "wb" : "rw");
      // The handle was opened on the path where the file was found. Renaming it makes the write at
      // close go to the save area.
      if (h) h->name = target;
    }
  }
  if (!h) {
    DebugConsoleOutput("Error opening binary file %s\n", name);
    return;
  }
  s.handle = h;
  s.mode = mode;
  // The slot is marked open once a handle exists, so the early return above leaves it free and the
  // result at -1.
  s.open = true;
  RValue_SetReal(&result, slot);
}

FILE_BUILTIN(F_BinRewrite) {
  Slot* s = ValidBin(argc, args, "Trying to rewrite unopened file.");
  if (!s) return;
  // The target is copied into a string before the close, because the handle must not be used after
  // it.
  std::string target = s->handle->hasName ? s->handle->name : LoadSave_SavePath(s->name.c_str());
  if (!LoadSave_FClose(s->handle)) DebugConsoleOutput("Error writing file %s\n", s->name.c_str());
  s->handle = LoadSave_FOpen(target.c_str(), "wb+");
  // Mode 1 is write only: from here on a read of a byte raises an error, even if the file was
  // first opened for reading.
  s->mode = 1;
}

FILE_BUILTIN(F_BinClose) {
  if (Slot* s = ValidBin(argc, args, "Trying to close unopened file.")) CloseSlot(*s);
}

FILE_BUILTIN(F_BinPosition) {
  if (Slot* s = ValidBin(argc, args, "File is not opened.")) RValue_SetReal(&result, double(LoadSave_FTell(s->handle)));
}

FILE_BUILTIN(F_BinSize) {
  if (Slot* s = ValidBin(argc, args, "File is not opened.")) RValue_SetReal(&result, double(LoadSave_FSize(s->handle)));
}

FILE_BUILTIN(F_BinSeek) {
  // A missing position seeks to 0. Origin 0 counts from the start of the file, while
  // F_TextReadString uses origin 1 to step back from the current place.
  if (Slot* s = ValidBin(argc, args, "File is not opened.")) LoadSave_FSeek(s->handle, argc > 1 ? Arg_GetInt32(args, 1) : 0, 0);
}

FILE_BUILTIN(F_BinReadByte) {
  RValue_SetReal(&result, 0);
  Slot* s = ValidBin(argc, args, "File is not opened.");
  if (!s) return;
  uint8_t byte = 0;
  // Modes 0 and 2 may read. A wrong mode and a read that delivers no byte raise the same error,
  // with 0 already in the result.
  if ((s->mode != 0 && s->mode != 2) || LoadSave_FRead(&byte, 1, 1, s->handle) != 1) {
    Error_Raise("Error reading byte.");
    return;
  }
  RValue_SetReal(&result, byte);
}

FILE_BUILTIN(F_BinWriteByte) {
  Slot* s = ValidBin(argc, args, "File is not opened.");
  if (!s || (s->mode != 1 && s->mode != 2)) return;
  // The low eight bits are kept: 300 is written as 44 and -1 as 255.
  uint8_t byte = uint8_t(argc > 1 ? Arg_GetInt32(args, 1) : 0);
  LoadSave_FWrite(&byte, 1, 1, s->handle);
}

// ---- text files ---------------------------------------------------------------------------

int OpenText(const char* name, const std::string& path, const char* mode, int slotMode) {
  int slot = FreeSlot(s_text);
  if (slot < 0) return -1;
  Slot& s = s_text[slot];
  s.name = path;
  // An empty path means no usable place was found, so no open is tried and the message shows the
  // script's name instead.
  s.handle = path.empty() ? nullptr : LoadSave_FOpen(path.c_str(), mode);
  if (!s.handle) {
    DebugConsoleOutput("ERROR!!! :: Failed to open file: %s\n", path.empty() ? name : path.c_str());
    return -1;
  }
  s.mode = slotMode;
  s.open = true;
  return slot;
}

FILE_BUILTIN(F_TextOpenRead) {
  const char* name = Str(argc, args, 0);
  RValue_SetReal(&result, OpenText(name, LoadSave_FindReadable(name), "rt", 1));
}

FILE_BUILTIN(F_TextOpenWrite) {
  const char* name = Str(argc, args, 0);
  std::string path = LoadSave_SavePath(name);
  RValue_SetReal(&result, OpenText(name, path, "w", 2));
}

FILE_BUILTIN(F_TextOpenAppend) {
  const char* name = Str(argc, args, 0);
  std::string path = LoadSave_SavePath(name);
  // A file only the game's folder has is appended to as a save-area copy.
  if (!path.empty() && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
    // The copy has to be in place before the append open below, or the appended text would not
    // follow the content of the game's own file.
    std::vector<uint8_t> bytes;
    if (LoadSave_ReadBundleFile(name, &bytes)) LoadSave_WriteWholeFile(path, bytes.data(), bytes.size());
  }
  RValue_SetReal(&result, OpenText(name, path, "a+", 2));
}

FILE_BUILTIN(F_TextOpenFromString) {
  RValue_SetReal(&result, -1);
  if (argc < 1 || (args[0].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
    DebugConsoleOutput("ERROR!!! :: wrong type for filename\n");
    return;
  }
  int slot = FreeSlot(s_text);
  if (slot < 0) return;
  const char* text = Str(argc, args, 0);
  Slot& s = s_text[slot];
  s.name = "FileFromString";
  // The text itself becomes the file content, measured up to its first zero byte, and is then read
  // like a disk file in mode 1.
  s.handle = LoadSave_FOpenMemory(text, std::strlen(text));
  s.mode = 1;
  s.open = true;
  RValue_SetReal(&result, slot);
}

FILE_BUILTIN(F_TextClose) {
  int32_t id = Id(argc, args);
  if (id < 1 || id >= kFileSlots) {
    Error_Raise("Trying to close text file that has not been opened.");
    return;
  }
  // A number from 1 to 31 that is not open is accepted quietly, so closing a text file twice does
  // nothing, whereas F_BinClose raises an error.
  if (s_text[id].open) CloseSlot(s_text[id]);
}

Slot* TextSlot(int argc, RValue* args, int mode) {
  int32_t id = Id(argc, args);
  // The mode must match exactly. Append also uses mode 2, so a file opened for append can be
  // written but not read through these builtins.
  if (id >= 1 && id < kFileSlots && s_text[id].open && s_text[id].mode == mode) return &s_text[id];
  Error_Raise(mode == 1 ? "File is not opened for reading." : "File not opened for writing.");
  return nullptr;
}

FILE_BUILTIN(F_TextReadString) {
  RValue_SetString(&result, "");
  Slot* s = TextSlot(argc, args, 1);
  if (!s) return;
  std::string out;
  // Stops in front of the line end: on "ab\r\ncd" the first call gives "ab" and further calls give
  // empty strings until F_TextReadln moves past the line.
  while (!LoadSave_FEof(s->handle)) {
    int c = LoadSave_FGetC(s->handle);
    if (c == '\r' || c == '\n') {
      LoadSave_FSeek(s->handle, -1, 1);   // the line end stays unread
      break;
    }
    if (c != 0xFF) out += char(c);
  }
  RValue_SetString(&result, out.c_str());
}

FILE_BUILTIN(F_TextReadReal) {
  RValue_SetReal(&result, 0);
  if (Slot* s = TextSlot(argc, args, 1)) RValue_SetReal(&result, LoadSave_FReadReal(s->handle));
}

FILE_BUILTIN(F_TextReadln) {
  RValue_SetString(&result, "");
  Slot* s = TextSlot(argc, args, 1);
  if (!s) return;
  std::string out;
  // Here the line end is part of the result, so "ab\r\n" comes back with both end characters. A
  // last line without a line feed stops at the end of the file.
  while (!LoadSave_FEof(s->handle)) {
    int c = LoadSave_FGetC(s->handle);
    out += char(c);
    if (c == '\n') break;
  }
  RValue_SetString(&result, out.c_str());
}

FILE_BUILTIN(F_TextEof) {
  if (Slot* s = TextSlot(argc, args, 1)) RValue_SetReal(&result, LoadSave_FEof(s->handle) ? 1 : 0);
}
FILE_BUILTIN(F_TextEoln) {
  if (Slot* s = TextSlot(argc, args, 1)) RValue_SetReal(&result, LoadSave_FEoln(s->handle) ? 1 : 0);
}

FILE_BUILTIN(F_TextWriteString) {
  if (Slot* s = TextSlot(argc, args, 2)) LoadSave_FPutText(s->handle, Str(argc, args, 1));
}

FILE_BUILTIN(F_TextWriteReal) {
  Slot* s = TextSlot(argc, args, 2);
  if (!s) return;
  char buf[64];
  // %g keeps six significant digits, so 3.14159265 is written as "3.14159 ", and the trailing
  // space separates it from the next number.
  std::snprintf(buf, sizeof buf, "%g ", argc > 1 ? Arg_GetReal(args, 1) : 0.0);
  LoadSave_FPutText(s->handle, buf);
}

FILE_BUILTIN(F_TextWriteln) {
  if (Slot* s = TextSlot(argc, args, 2)) LoadSave_FPutText(s->handle, "\r\n");
}

}  // namespace

void File_ResetTables() {
  File_CloseOpenFiles();
}

// Binary and text files still open are written (those open for writing) and closed.
void File_CloseOpenFiles() {
  for (int i = 0; i < kFileSlots; ++i) {
    if (s_bin[i].open) CloseSlot(s_bin[i]);
    if (s_text[i].open) CloseSlot(s_text[i]);
    // Resetting the slot after the close also drops a name that a failed open left behind.
    s_bin[i] = Slot{};
    s_text[i] = Slot{};
  }
}

void File_RegisterFileBuiltins() {
  // The number is the argument count the script name is registered with.
  Function_Add("file_bin_open", F_BinOpen, 2);
  Function_Add("file_bin_rewrite", F_BinRewrite, 1);
  Function_Add("file_bin_close", F_BinClose, 1);
  Function_Add("file_bin_position", F_BinPosition, 1);
  Function_Add("file_bin_size", F_BinSize, 1);
  Function_Add("file_bin_seek", F_BinSeek, 2);
  Function_Add("file_bin_read_byte", F_BinReadByte, 1);
  Function_Add("file_bin_write_byte", F_BinWriteByte, 2);
  Function_Add("file_text_open_read", F_TextOpenRead, 1);
  Function_Add("file_text_open_write", F_TextOpenWrite, 1);
  Function_Add("file_text_open_append", F_TextOpenAppend, 1);
  Function_Add("file_text_open_from_string", F_TextOpenFromString, 1);
  Function_Add("file_text_close", F_TextClose, 1);
  Function_Add("file_text_read_string", F_TextReadString, 1);
  Function_Add("file_text_read_real", F_TextReadReal, 1);
  Function_Add("file_text_readln", F_TextReadln, 1);
  Function_Add("file_text_eof", F_TextEof, 1);
  Function_Add("file_text_eoln", F_TextEoln, 1);
  Function_Add("file_text_write_string", F_TextWriteString, 2);
  Function_Add("file_text_write_real", F_TextWriteReal, 2);
  Function_Add("file_text_writeln", F_TextWriteln, 1);
}
