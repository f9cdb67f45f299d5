// Ini files: the parser, the in-memory edits, the flush into the save area, and the current
// ini with the entry points compiled code calls.
#include "Files/Base/IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/IO/LoadSave.h"

namespace {

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Moving head->next into head detaches the rest of the chain before the old node is destroyed, so
// each node dies with an empty next.
template <class T>
void FreeChain(std::unique_ptr<T>& head) {
  // Iteratively, so a file of many keys does not recurse through the destructors.
  while (head) head = std::move(head->next);
}

// Owned here: Ini_Replace flushes and deletes it before another takes its place. Null means that
// no ini is open.
IniFile* s_current = nullptr;

}  // namespace

IniFile::IniFile() = default;

// The result of Parse is dropped, so a name that can't be read gives an ini without sections,
// which later writes can fill and Flush can store under that name. A null name leaves the object
// nameless, and Flush then writes no file.
IniFile::IniFile(const char* fileName, bool preload) {
  if (fileName) {
    m_fileName = fileName;
    m_hasName = true;
  }
  (void)preload;
  Parse();
}

// The keys of each section go first, because destroying a section would otherwise destroy its
// whole key chain recursively.
IniFile::~IniFile() {
  for (IniSection* s = m_sections.get(); s; s = s->next.get()) FreeChain(s->keys);
  FreeChain(m_sections);
}

// Setting m_hasData makes Parse use this text instead of reading a file. Sections already held
// stay, and the new ones go in front of them.
bool IniFile::ParseText(const char* text, size_t length) {
  m_data.assign(text ? text : "", text ? length : 0);
  m_hasData = true;
  return Parse();
}

// Adds the line ends it passes to *lineEnds, which lets ReadKey tell a value on the same line from
// text on a later one. A "\r\n" pair counts once, so "\r\n\n" adds 2.
void IniFile::SkipBlanksAndComments(int* lineEnds) {
  const size_t n = m_data.size();
  while (m_pos < n) {
    char c = m_data[m_pos];
    if (c == '#' || c == ';') {
      while (m_pos < n && m_data[m_pos] != '\r' && m_data[m_pos] != '\n') ++m_pos;
      continue;   // the line end is counted below
    }
    if (!IsBlank(c)) return;
    if (c == '\r') {
      ++*lineEnds;
      if (m_pos + 1 < n && m_data[m_pos + 1] == '\n') ++m_pos;
    } else if (c == '\n') {
      ++*lineEnds;
    }
    ++m_pos;
  }
}

// Expects m_pos on the '['. The name is taken untrimmed, so "[ a ]" is named " a ". A repeated
// header makes a second section, which FindSection meets first because it is nearer the head.
// Without a ']' it returns false, which ends the parse.
bool IniFile::ReadSectionHeader() {
  size_t close = m_data.find(']', m_pos + 1);
  if (close == std::string::npos) return false;
  auto s = std::make_unique<IniSection>();
  s->name = m_data.substr(m_pos + 1, close - m_pos - 1);
  s->next = std::move(m_sections);
  m_sections = std::move(s);
  m_pos = close + 1;
  return true;
}

// Expects m_pos on the first character of the name, with blanks already skipped, so only the end
// of the name needs trimming. Returns false when no '=' is left, and Parse then stops with what it
// has gathered.
bool IniFile::ReadKey() {
  const size_t n = m_data.size();
  size_t eq = m_data.find('=', m_pos);
  if (eq == std::string::npos) return false;
  size_t nameEnd = eq;
  // Comment signs just before the '=' are trimmed along with blanks: "a ;=1" gives the name "a".
  while (nameEnd > m_pos && (IsBlank(m_data[nameEnd - 1]) || m_data[nameEnd - 1] == '#' || m_data[nameEnd - 1] == ';'))
    --nameEnd;
  std::string name = m_data.substr(m_pos, nameEnd - m_pos);
  m_pos = eq + 1;
  // For "a= ;note" followed by a line "b=2", the skip passes the comment and one line end, so "a"
  // is not stored and m_pos already stands on "b". An "a=" that ends the text has no line end
  // after it and is stored with an empty value.
  int lineEnds = 0;
  SkipBlanksAndComments(&lineEnds);
  if (lineEnds > 0) return true;   // nothing after the "=" on its line: no key
  std::string value;
  // Inside quotes, blanks, '#', ';' and the other kind of quote belong to the value. The same
  // quote or the line end closes it.
  if (m_pos < n && (m_data[m_pos] == '"' || m_data[m_pos] == '\'')) {
    const char quote = m_data[m_pos];
    size_t end = m_pos + 1;
    while (end < n && m_data[end] != quote && m_data[end] != '\r' && m_data[end] != '\n') ++end;
    value = m_data.substr(m_pos + 1, end - m_pos - 1);
    m_pos = end;
    // Whatever follows the closing quote on the line is dropped, so it can't be taken for the next
    // key.
    if (end < n && m_data[end] == quote) {
      while (m_pos < n && m_data[m_pos] != '\r' && m_data[m_pos] != '\n') ++m_pos;
    }
  } else {
    // strchr also finds the terminating zero of its list, so a zero byte in the data ends the
    // value too. With "k=a b ;x" the scan stops at the ';' and the trim below leaves "a b".
    size_t end = m_pos;
    while (end < n && std::strchr("#;\r\n", m_data[end]) == nullptr) ++end;
    size_t cut = end;
    while (cut > m_pos && (m_data[cut - 1] == ' ' || m_data[cut - 1] == '\t')) --cut;
    value = m_data.substr(m_pos, cut - m_pos);
    m_pos = end;
  }
  auto k = std::make_unique<IniKey>();
  k->name = std::move(name);
  k->value = std::move(value);
  // m_sections can't be null here: Parse reads keys only after a first header has succeeded, and
  // the head is the section read last.
  k->next = std::move(m_sections->keys);
  m_sections->keys = std::move(k);
  return true;
}

bool IniFile::Parse() {
  if (!m_hasData) {
    if (!m_hasName) return false;
    std::vector<uint8_t> bytes;
    // A save file of this name hides the bundled one completely: if reading it fails, the bundled
    // file is not tried.
    bool read = LoadSave_SaveFileExists(m_fileName.c_str()) ? LoadSave_ReadSaveFile(m_fileName.c_str(), &bytes)
                                                             : LoadSave_ReadBundleFile(m_fileName.c_str(), &bytes);
    if (!read) return false;
    m_data.assign(bytes.begin(), bytes.end());
    m_hasData = true;
  }
  m_pos = 0;
  if (m_data.size() > 2 && m_data.compare(0, 3, "\xEF\xBB\xBF") == 0) m_pos = 3;
  // Everything before the first header belongs to no section.
  m_pos = m_data.find('[', m_pos);
  // Text without any '[' is no error: the ini gets no sections and Parse still returns true.
  if (m_pos != std::string::npos && ReadSectionHeader()) {
    for (;;) {
      int lineEnds = 0;
      SkipBlanksAndComments(&lineEnds);
      if (m_pos >= m_data.size()) break;
      if (!(m_data[m_pos] == '[' ? ReadSectionHeader() : ReadKey())) break;
    }
  }
  // Names and values are copies, so the text can go. With m_hasData false, another Parse would
  // read the named file again.
  m_data.clear();
  m_data.shrink_to_fit();
  m_hasData = false;
  m_pos = 0;
  return true;
}

// Names must match exactly, case included. Among sections of the same name, the one nearest the
// head wins.
IniSection* IniFile::FindSection(const char* section) const {
  if (!section) return nullptr;
  for (IniSection* s = m_sections.get(); s; s = s->next.get())
    if (s->name == section) return s;
  return nullptr;
}

IniKey* IniFile::Find(const char* section, const char* key) const {
  IniSection* s = FindSection(section);
  if (!s || !key) return nullptr;
  for (IniKey* k = s->keys.get(); k; k = k->next.get())
    if (k->name == key) return k;
  return nullptr;
}

bool IniFile::Write(const char* section, const char* key, const char* value) {
  if (!section || !key) return false;
  // Set before the command test, so that a flush command writes the file even if nothing else was
  // changed.
  m_changed = true;
  if (std::strcmp(section, "SYSTEM_COMMAND") == 0) {
    if (std::strcmp(key, "INI_FILE_FLUSH") == 0 && value && std::strcmp(value, "NOW") == 0) Flush();
    return true;
  }
  IniKey* k = Find(section, key);
  if (!k) {
    IniSection* s = FindSection(section);
    // A new section or key goes to the head of its list, while an existing key keeps its place and
    // only changes its value.
    if (!s) {
      auto fresh = std::make_unique<IniSection>();
      fresh->name = section;
      fresh->next = std::move(m_sections);
      m_sections = std::move(fresh);
      s = m_sections.get();
    }
    auto fresh = std::make_unique<IniKey>();
    fresh->name = key;
    fresh->next = std::move(s->keys);
    s->keys = std::move(fresh);
    k = s->keys.get();
  }
  k->value = value ? value : "";
  return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
  IniSection* s = FindSection(section);
  if (!s || !key) return false;
  // link points at the unique_ptr that owns the node, so the first key and later ones are unlinked
  // in the same way. Only the first match goes, so an older key of the same name becomes visible
  // to Find.
  for (std::unique_ptr<IniKey>* link = &s->keys; *link; link = &(*link)->next) {
    if ((*link)->name == key) {
      *link = std::move((*link)->next);
      m_changed = true;
      return true;
    }
  }
  return false;
}

bool IniFile::DeleteSection(const char* section) {
  if (!section) return false;
  for (std::unique_ptr<IniSection>* link = &m_sections; *link; link = &(*link)->next) {
    if ((*link)->name == section) {
      // Emptied first, so that dropping the section does not recurse through its keys.
      FreeChain((*link)->keys);
      *link = std::move((*link)->next);
      m_changed = true;
      return true;
    }
  }
  return false;
}

std::string IniFile::Flush(bool* written) {
  std::string text;
  for (IniSection* s = m_sections.get(); s; s = s->next.get()) {
    text += "[" + s->name + "]\r\n";
    for (IniKey* k = s->keys.get(); k; k = k->next.get()) {
      // A value holding a double quote but no single one goes between single quotes, so it
      // reads back whole.
      const char q = k->value.find('"') != std::string::npos && k->value.find('\'') == std::string::npos ? '\'' : '"';
      text += k->name + "=" + q + k->value + q + "\r\n";
    }
  }
  // Stays false when no write was due, so *written tells of a write done now, not of whether the
  // file is up to date.
  bool ok = false;
  if (m_changed && m_hasName) {
    ok = LoadSave_WriteSaveFile(m_fileName.c_str(), text.data(), text.size());
    if (ok) m_changed = false;   // a failed write stays pending for the next flush
  }
  if (written) *written = ok;
  return text;
}

// ---- the current ini ----------------------------------------------------------------------

IniFile* Ini_Current() { return s_current; }

// The old ini is deleted, so next must be another object. With no ini open, *text is left as it
// was.
void Ini_Replace(IniFile* next, std::string* text) {
  if (s_current) {
    std::string t = s_current->Flush();
    if (text) *text = std::move(t);
    delete s_current;
  }
  s_current = next;
}

void Ini_Open(const char* fileName) {
  if (!fileName || !*fileName) return;
  // Closed before the new file is read, so that pending changes to the same file are in the save
  // area by then.
  Ini_Replace(nullptr);
  s_current = new IniFile(fileName, false);
}

bool Ini_OpenFromString(const char* text) {
  Ini_Replace(nullptr);
  // Without a file name, Flush never writes it. The edited text comes back only as the text
  // Ini_Replace hands out.
  s_current = new IniFile();
  return s_current->ParseText(text ? text : "", text ? std::strlen(text) : 0);
}

double Ini_ReadReal(const char* section, const char* key, double defaultValue) {
  if (!s_current) {
    Error_Raise("Trying to read from undefined INI file");
    return defaultValue;
  }
  IniKey* k = s_current->Find(section, key);
  // The default stands in for a missing key only: atof turns a value that is not a number into 0.
  return k ? std::atof(k->value.c_str()) : defaultValue;
}

std::string Ini_RealText(double value) {
  // The first call only measures: 1.5 becomes "1.500000", so n is 8. The second may write its
  // closing zero one past the size, where the string keeps its own.
  int n = std::snprintf(nullptr, 0, "%f", value);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, "%f", value);
  return out;
}

void Ini_WriteReal(const char* section, const char* key, double value) {
  if (!s_current) {
    Error_Raise("Trying to write to undefined INI file");
    return;
  }
  s_current->Write(section, key, Ini_RealText(value).c_str());
}

void Ini_CloseAll() { Ini_Replace(nullptr); }
