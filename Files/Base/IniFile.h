// Ini files: sections of key/value texts parsed whole into memory, changed there, and written
// back whole into the save area when flushed after a change. Lists are newest first, so each
// load and save reverses the order of sections and of keys (stored key files rely on it).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct IniKey {
  std::unique_ptr<IniKey> next;
  std::string name;
  std::string value;
};

struct IniSection {
  std::unique_ptr<IniSection> next;
  std::unique_ptr<IniKey> keys;
  std::string name;
};

class IniFile {
 public:
  // A named file: read (save area first, then the game's folder) and parsed. preload only
  // says when the text is read; both forms parse at once.
  IniFile(const char* fileName, bool preload);
  IniFile();
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  bool ParseText(const char* text, size_t length);
  bool Parse();
  IniSection* FindSection(const char* section) const;
  IniKey* Find(const char* section, const char* key) const;
  // Sets the changed flag; the "SYSTEM_COMMAND" section's "INI_FILE_FLUSH" = "NOW" flushes at
  // once and stores nothing. False for a null name.
  bool Write(const char* section, const char* key, const char* value);
  bool DeleteKey(const char* section, const char* key);
  bool DeleteSection(const char* section);
  // The file's text; when changed and named, written whole into the save area. The changed
  // flag is cleared only when that write succeeded. *written (when given) tells whether it did.
  std::string Flush(bool* written = nullptr);

  const std::string* FileName() const { return m_hasName ? &m_fileName : nullptr; }
  bool Changed() const { return m_changed; }
  IniSection* Sections() const { return m_sections.get(); }

 private:
  void SkipBlanksAndComments(int* lineEnds);
  bool ReadSectionHeader();
  bool ReadKey();

  std::string m_fileName;
  bool m_hasName = false;
  std::unique_ptr<IniSection> m_sections;
  std::string m_data;
  bool m_hasData = false;
  size_t m_pos = 0;
  bool m_changed = false;
};

// The current ini of the builtins and of compiled code's entry points.
IniFile* Ini_Current();
// Flushes (writes when changed) and frees the current ini, then installs next (may be null).
// The text the flush built comes back in *text when asked.
void Ini_Replace(IniFile* next, std::string* text = nullptr);
void Ini_Open(const char* fileName);
bool Ini_OpenFromString(const char* text);
double Ini_ReadReal(const char* section, const char* key, double defaultValue);
void Ini_WriteReal(const char* section, const char* key, double value);
// The text of a real as ini_write_real stores it ("%f", whole).
std::string Ini_RealText(double value);
// Shutdown: the open ini is flushed and closed.
void Ini_CloseAll();
