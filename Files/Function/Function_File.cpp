// The file and directory builtins (existence, delete, rename, copy, folders, searching,
// attributes, name parts, parameters, environment, zip, CSV) and the registration of every
// builtin of the files area in its table order.
#include "Files/Function/Function_File.h"

#include <algorithm>
#include <mutex>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures_Json.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Support_Csv.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/System/Host_Env.h"
#include "Platform/Mutex.h"

namespace {

// Script file names are resolved here against two places, the save area and the game's bundle,
// before the LoadSave functions touch the disk. Reading and searching look in both, while writing,
// renaming, deleting and unpacking go to save paths only. A search collects its whole result in
// s_find at file_find_first, and the next and close calls only walk or drop that list.
// Function_File_Init resets the tables, gives the CSV loader its hooks, adds the builtins of this
// group and then calls the other groups' registrations; File_CloseAll is the counterpart at
// shutdown.
#define FILE_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// Gives "" for a missing argument or a null string, so callers can use the pointer without a null
// check.
const char* Str(int argc, RValue* args, int i) {
  const char* s = i < argc ? Arg_GetString(args, i) : nullptr;
  return s ? s : "";
}
void SetBool(RValue& r, bool b) { RValue_SetReal(&r, b ? 1.0 : 0.0); }

// The one search in progress. index is the position of the name handed out last, and active is set
// only when names holds at least one entry.
struct FindState {
  std::vector<std::string> names;
  size_t index = 0;
  bool active = false;
} s_find;

FILE_BUILTIN(F_FileExists) {
  const char* n = Str(argc, args, 0);
  SetBool(result, LoadSave_BundleFileExists(n) || LoadSave_SaveFileExists(n));
}

FILE_BUILTIN(F_FileDelete) {
  const char* n = Str(argc, args, 0);
  // Only the save area counts: a file that exists just in the bundle makes file_exists true but
  // gives false here.
  SetBool(result, LoadSave_SaveFileExists(n) && LoadSave_DeleteSaveFile(n));
}

FILE_BUILTIN(F_FileRename) {
  const char* from = Str(argc, args, 0);
  // A source outside the save area ends the call before result is written.
  if (!LoadSave_SaveFileExists(from)) return;
  const std::string to = LoadSave_SavePath(Str(argc, args, 1));
  // An empty save path means the name has no usable place there. LoadSave_RenameFile reports
  // success as 0, hence the comparison.
  SetBool(result, !to.empty() && LoadSave_RenameFile(LoadSave_SavePath(from), to) == 0);
}

// Read whole, then written whole: copying a file onto itself leaves it as it was.
FILE_BUILTIN(F_FileCopy) {
  // Stays -1 unless both the read and the write succeed; success is 0, not 1.
  RValue_SetReal(&result, -1);
  const char* from = Str(argc, args, 0);
  std::vector<uint8_t> bytes;
  // The source may come from either area, but the destination below is a save path, so copying is
  // how a bundled file gets a writable twin.
  if (!LoadSave_ReadWholeFile(LoadSave_FindReadable(from), &bytes)) {
    DebugConsoleOutput("Unable to open source file %s\n", from);
    return;
  }
  const std::string to = LoadSave_SavePath(Str(argc, args, 1));
  if (!LoadSave_WriteWholeFile(to, bytes.data(), bytes.size())) {
    DebugConsoleOutput("Unable to open destination file %s\n", to.c_str());
    return;
  }
  RValue_SetReal(&result, 0);
}

FILE_BUILTIN(F_DirectoryExists) {
  const char* n = Str(argc, args, 0);
  SetBool(result, LoadSave_DirectoryExists(LoadSave_SavePath(n)) || LoadSave_DirectoryExists(LoadSave_BundlePath(n)));
}

FILE_BUILTIN(F_DirectoryCreate) {
  const std::string p = LoadSave_SavePath(Str(argc, args, 0));
  SetBool(result, !p.empty() && LoadSave_CreateDirectoryTree(p));
}

FILE_BUILTIN(F_DirectoryDestroy) {
  const std::string p = LoadSave_SavePath(Str(argc, args, 0));
  // The empty check keeps a name without a save path from reaching the delete. No result is
  // written either way.
  if (!p.empty()) LoadSave_DeleteDirectory(p);
}

// Appends the matches of one area to s_find. It does not clear the list, so file_find_first can
// call it once for each area.
void AddFound(const std::string& maskPath, int attributes) {
  std::vector<LoadSaveEntry> entries;
  if (maskPath.empty() || !LoadSave_ListMatching(maskPath, &entries)) return;
  // Sorted by name so that scripts do not depend on the order in which the file system lists
  // entries.
  std::sort(entries.begin(), entries.end(), [](const LoadSaveEntry& a, const LoadSaveEntry& b) { return a.name < b.name; });
  for (const LoadSaveEntry& e : entries) {
    // Entries with bit 16 appear only when that bit is asked for. The others all pass when
    // attributes is 0 or 16; otherwise they must share a requested bit. With attributes 2, an
    // entry of 34 passes and an entry of 32 is skipped.
    if (e.attributes & 16) {
      if (!(attributes & 16)) continue;
    } else if ((attributes & ~16) != 0 && (e.attributes & attributes & (1 | 2 | 4 | 16 | 32)) == 0) {
      continue;
    }
    // A name present in both areas is listed once. Sorting is per area: a and c from the save area
    // and b from the bundle come out as a, c, b.
    if (std::find(s_find.names.begin(), s_find.names.end(), e.name) == s_find.names.end()) s_find.names.push_back(e.name);
  }
}

FILE_BUILTIN(F_FileFindFirst) {
  RValue_SetString(&result, "");
  // Starting a search discards the one before it, even when the new one finds nothing.
  s_find = FindState{};
  const char* mask = Str(argc, args, 0);
  const int attributes = argc > 1 ? Arg_GetInt32(args, 1) : 0;
  // The save area goes first, so its names come before those found only in the bundle.
  AddFound(LoadSave_SavePath(mask), attributes);
  AddFound(LoadSave_BundlePath(mask), attributes);
  if (s_find.names.empty()) return;
  s_find.active = true;
  RValue_SetString(&result, s_find.names[0].c_str());
}

FILE_BUILTIN(F_FileFindNext) {
  RValue_SetString(&result, "");
  // With three names the index goes 0, 1, 2; the next call sets it to 3 and gives "", as do later
  // calls. Before any search the list is empty and the same branch answers.
  if (!s_find.active || s_find.index + 1 >= s_find.names.size()) {
    s_find.index = s_find.names.size();
    return;
  }
  RValue_SetString(&result, s_find.names[++s_find.index].c_str());
}

FILE_BUILTIN(F_FileFindClose) { s_find = FindState{}; }

FILE_BUILTIN(F_FileAttributes) {
  // Returns only the bits asked for: attributes 33 with mask 1 give 1. Without a mask the result
  // is 0.
  RValue_SetReal(&result, LoadSave_GetFileAttributes(Str(argc, args, 0)) & (argc > 1 ? Arg_GetInt32(args, 1) : 0));
}

FILE_BUILTIN(F_FilenameName) { RValue_SetString(&result, LoadSave_GetFileName(Str(argc, args, 0)).c_str()); }

// The folder part of a name; a bare file name is looked up in the save area, then the game's.
std::string FolderOf(const char* name, bool withSeparator) {
  std::string n = name;
  // Both separators are accepted, so names written in Windows style split correctly on other
  // platforms too.
  size_t sep = n.find_last_of("/\\");
  std::string dir;
  if (sep != std::string::npos) {
    // "a/b.txt" gives "a/" with the separator and "a" without.
    dir = n.substr(0, withSeparator ? sep + 1 : sep);
  }
  if (dir.empty() && !n.empty()) {
    std::string found = LoadSave_FindReadable(name);
    // A bare name that exists in neither area has no folder to report.
    if (found.empty()) return "";
    dir = found.substr(0, found.find_last_of('/') + (withSeparator ? 1 : 0));
  }
  return dir;
}

FILE_BUILTIN(F_FilenamePath) {
  std::string dir = FolderOf(Str(argc, args, 0), true);
  // An empty folder stays empty, as adding a separator would turn it into the root.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  RValue_SetString(&result, dir.c_str());
}

FILE_BUILTIN(F_FilenameDir) {
  std::string dir = FolderOf(Str(argc, args, 0), false);
  // A doubled separator leaves one behind: "a//b.txt" arrives as "a/" and is cut to "a". The size
  // check keeps a lone "/", which is the root.
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  RValue_SetString(&result, dir.c_str());
}

FILE_BUILTIN(F_FilenameDrive) { RValue_SetString(&result, LoadSave_GetFileDrive(Str(argc, args, 0)).c_str()); }
FILE_BUILTIN(F_FilenameExt) { RValue_SetString(&result, LoadSave_GetFileExtension(Str(argc, args, 0)).c_str()); }

FILE_BUILTIN(F_FilenameChangeExt) {
  std::string name = Str(argc, args, 0), ext = Str(argc, args, 1);
  size_t dot = name.find_last_of('.');
  // When the name has a dot, everything from the last one on is replaced, so ext must bring its
  // own: "a.txt" with ".bak" gives "a.bak". A name without a dot gets one added if ext lacks it,
  // so "a" with "bak" also gives "a.bak".
  if (dot != std::string::npos) name = name.substr(0, dot) + ext;
  else if (!ext.empty() && ext[0] != '.') name += "." + ext;
  else name += ext;
  RValue_SetString(&result, name.c_str());
}

FILE_BUILTIN(F_ParameterCount) { RValue_SetReal(&result, double(g_Parameters.size())); }

FILE_BUILTIN(F_ParameterString) {
  // Parameters count from 0. A missing argument becomes -1, which like any index out of range
  // gives "".
  int32_t i = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  RValue_SetString(&result, i >= 0 && size_t(i) < g_Parameters.size() ? g_Parameters[size_t(i)].c_str() : "");
}

FILE_BUILTIN(F_EnvironmentGetVariable) {
  std::string value;
  // value starts empty, so a lookup that sets nothing gives the script "".
  Host_GetEnvironmentVariable(Str(argc, args, 0), &value);
  RValue_SetString(&result, value.c_str());
}

FILE_BUILTIN(F_ZipUnzip) {
  const char* zip = Str(argc, args, 0);
  std::string archive = LoadSave_FindReadable(zip);
  // An archive found in neither area is still tried under its save path; unpacking is given up
  // only when no path can be formed.
  if (archive.empty()) archive = LoadSave_SavePath(zip);
  const std::string dest = LoadSave_SavePath(Str(argc, args, 1));
  int n = 0;
  if (archive.empty() || dest.empty()) DebugConsoleOutput("Unable to open %s for decompression\n", zip);
  else n = UnzipFile(archive.c_str(), dest.c_str());
  RValue_SetReal(&result, n);
}

FILE_BUILTIN(F_LoadCsv) {
  RValue_SetReal(&result, -1);
  // The kind is tested before the argument is read as text, so a number raises the error and is
  // not taken for a file name. The result is then -1.
  if (argc < 1 || (args[0].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
    Error_Raise("load_csv - parameter should be a filename");
    return;
  }
  RValue_SetReal(&result, LoadCSV(Str(argc, args, 0)));
}

// The CSV loader's grid and file services.
bool CsvRead(const char* name, std::string& out) {
  std::vector<uint8_t> bytes;
  // On failure out keeps its contents and the loader gets false.
  if (!LoadSave_ReadWholeFile(LoadSave_FindReadable(name), &bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}
int CsvGridCreate(int w, int h) { return DsGrid_Create(w, h); }
// The grid table is shared, so the lookup is done under the data structure lock.
bool CsvGridExists(int grid) {
  std::lock_guard<DsLock> lock(DsMutex());
  return g_DsGrids.Get(grid) != nullptr;
}
void CsvGridSet(int grid, int x, int y, const char* text) {
  std::lock_guard<DsLock> lock(DsMutex());
  // The grid is looked up again for each cell. A grid destroyed in the meantime, or a cell outside
  // it, drops the text silently.
  CDS_Grid* g = g_DsGrids.Get(grid);
  if (!g || !g->Inside(x, y)) return;
  RValue v{};
  // Marks v as holding nothing before a string is put in it. v belongs to this function and is
  // freed once the cell has been stored.
  v.kind = VALUE_UNDEFINED;
  RValue_SetString(&v, text);
  g->StoreCell(x, y, &v);
  RValue_FreeAny(&v);
}

}  // namespace

void Function_File_Init() {
  // Comes first, before any builtin of the area is added.
  File_ResetTables();
  LoadCSV_SetHooks(CsvGridHooks{CsvRead, CsvGridCreate, CsvGridExists, CsvGridSet, nullptr});
  // The order of these calls is the order of the function table, so a new builtin put in the
  // middle shifts those behind it. The number is the argument count.
  Function_Add("file_exists", F_FileExists, 1);
  Function_Add("file_delete", F_FileDelete, 1);
  Function_Add("file_rename", F_FileRename, 2);
  Function_Add("file_copy", F_FileCopy, 2);
  Function_Add("directory_exists", F_DirectoryExists, 1);
  Function_Add("directory_create", F_DirectoryCreate, 1);
  Function_Add("directory_destroy", F_DirectoryDestroy, 1);
  Function_Add("file_find_first", F_FileFindFirst, 2);
  Function_Add("file_find_next", F_FileFindNext, 0);
  Function_Add("file_find_close", F_FileFindClose, 0);
  Function_Add("file_attributes", F_FileAttributes, 2);
  Function_Add("filename_name", F_FilenameName, 1);
  Function_Add("filename_path", F_FilenamePath, 1);
  Function_Add("filename_dir", F_FilenameDir, 1);
  Function_Add("filename_drive", F_FilenameDrive, 1);
  Function_Add("filename_ext", F_FilenameExt, 1);
  Function_Add("filename_change_ext", F_FilenameChangeExt, 2);
  Function_Add("parameter_count", F_ParameterCount, 0);
  Function_Add("parameter_string", F_ParameterString, 1);
  Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1);
  Function_Add("zip_unzip", F_ZipUnzip, 2);
  Function_Add("load_csv", F_LoadCsv, 1);
  // The ini, file, JSON and HTTP groups follow in this order, which is part of the table order as
  // well.
  File_RegisterIniBuiltins();
  File_RegisterFileBuiltins();
  File_RegisterJsonBuiltins();
  File_RegisterHttpBuiltins();
}

void File_CloseAll() {
  File_CloseOpenFiles();
  Ini_CloseAll();
  // Drops the search list too, so a later file_find_next answers "".
  s_find = FindState{};
}
