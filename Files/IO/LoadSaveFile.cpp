// Engine file handles over grow buffers: open loads whole, close writes whole.
#include "Files/IO/LoadSaveFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

// Gives C-style file handles over a buffer in memory. LoadSave_FOpen loads the whole file, the
// read, write and seek functions work on the buffer and its m_position, and LoadSave_FClose writes
// the bytes back when the handle was opened for writing. Nothing reaches the save area before that
// close, so a handle that is never closed loses its changes. Apart from the handles,
// LoadSave_ReadBundleFileAsync reads a bundle file on a job worker and passes it to a callback.
std::unique_ptr<IBuffer> NewBuffer(const void* bytes, size_t size) {
  auto b = std::make_unique<Buffer_Standard>(int64_t(size), BUFFER_GROW, 1);
  if (size) std::memcpy(b->m_data, bytes, size);
  b->m_usedSize = int64_t(size);
  return b;
}

}  // namespace

LoadSaveFile::~LoadSaveFile() = default;

LoadSaveFile* LoadSave_FOpen(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  const bool text = std::strchr(mode, 't'), r = std::strchr(mode, 'r'), w = std::strchr(mode, 'w'),
             a = std::strchr(mode, 'a'), plus = std::strchr(mode, '+');
  const bool reading = r || a, writing = w || a || plus;
  std::unique_ptr<LoadSaveFile> file;
  if (reading) {
    std::vector<uint8_t> bytes;
    // The bundle is tried first, so its copy is the one loaded when both areas have the file.
    if (LoadSave_ReadBundleFile(name, &bytes) || LoadSave_ReadSaveFile(name, &bytes)) {
      file = std::make_unique<LoadSaveFile>();
      file->buffer = NewBuffer(bytes.data(), bytes.size());
      file->loadedSize = int64_t(bytes.size());
      if (text && bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) file->buffer->m_position = 3;
    }
  }
  if (writing) {
    // A handle that could never be written is refused at open, not at close.
    if (!LoadSave_CanWriteFile(LoadSave_SavePath(name))) return nullptr;
    // Reached for "w", which loads nothing, and for "a" or "r+" when neither area has the file:
    // these start empty instead of failing.
    if (!file) {
      file = std::make_unique<LoadSaveFile>();
      file->buffer = NewBuffer(nullptr, 0);
    } else if (a) {
      file->buffer->m_position = file->buffer->m_size;
    }
    IBuffer* b = file->buffer.get();
    // "rw" starts writing at 0 but keeps the loaded bytes (see close).
    b->m_usedSize = std::min(std::max(b->m_usedSize, b->m_position), b->m_size);
    if (r && !a) b->m_usedSize = 0;
    file->name = name;
    file->hasName = true;
    file->write = true;
  }
  if (file) file->textMode = text;
  return file.release();
}

LoadSaveFile* LoadSave_FOpenMemory(const void* bytes, size_t size) {
  auto* file = new LoadSaveFile();
  file->buffer = NewBuffer(bytes, size);
  return file;
}

bool LoadSave_FClose(LoadSaveFile* file) {
  if (!file) return false;
  bool ok = true;
  if (file->write && file->hasName) {
    // With 10 bytes loaded and a used size of 4, max(4, 10) writes all 10; with a used size of 14,
    // 14 are written.
    IBuffer* b = file->buffer.get();
    // A read-write handle writes the loaded bytes with its changes, not only what it wrote.
    int64_t used = std::min(std::max(b->m_usedSize, file->loadedSize), b->m_size);
    ok = LoadSave_WriteWholeFile(LoadSave_SavePath(file->name.c_str()), used > 0 ? b->m_data : nullptr, size_t(used));
  }
  // The handle is gone even when the write failed, so the caller must not use it or close it
  // again.
  delete file;
  return ok;
}

int64_t LoadSave_FRead(void* dst, int64_t elementSize, int64_t count, LoadSaveFile* file) {
  return file ? file->buffer->ReadBytes(dst, elementSize, count) : 0;
}

int64_t LoadSave_FWrite(const void* src, int64_t elementSize, int64_t count, LoadSaveFile* file) {
  return file ? file->buffer->WriteBytes(src, elementSize, count) : 0;
}

// Returns the new position, not a success code. Origin 2 subtracts the offset: 10 in a 100-byte
// file gives 90. Positions below 0 become 0, but there is no upper limit, and an unknown origin
// moves nothing. Unlike LoadSave_FRead, the handle must not be null.
int64_t LoadSave_FSeek(LoadSaveFile* file, int32_t offset, int origin) {
  IBuffer* b = file->buffer.get();
  switch (origin) {
    case 0: b->m_position = std::max<int64_t>(offset, 0); break;
    case 1: b->m_position = std::max<int64_t>(b->m_position + offset, 0); break;
    case 2: b->m_position = std::max<int64_t>(b->m_size - offset, 0); break;
    default: break;
  }
  return b->m_position;
}

int64_t LoadSave_FTell(LoadSaveFile* file) { return file->buffer->m_position; }
int64_t LoadSave_FSize(LoadSaveFile* file) { return file->buffer->m_size; }
bool LoadSave_FEof(LoadSaveFile* file) { return file->buffer->m_position >= file->buffer->m_size; }

bool LoadSave_FEoln(LoadSaveFile* file) {
  IBuffer* b = file->buffer.get();
  if (b->m_position >= b->m_size) return true;
  uint8_t c = b->m_data[b->m_position];
  return c == '\r' || c == '\n';
}

// A stored 0xFF byte looks the same as the end, so callers tell them apart with LoadSave_FEof
// before the call.
int LoadSave_FGetC(LoadSaveFile* file) {
  IBuffer* b = file->buffer.get();
  int c = b->m_position >= 0 && b->m_position < b->m_size ? b->m_data[b->m_position] : 0xFF;
  ++b->m_position;
  return c;
}

// "a\nb" goes out as 4 bytes, while "a\r\nb" is unchanged. Only this text is examined: a CR that
// ended an earlier call does not count for an LF that starts this one.
int64_t LoadSave_FPutText(LoadSaveFile* file, const char* text) {
  if (!text || !*text) return 0;
  std::string out;
  for (size_t i = 0; text[i]; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return LoadSave_FWrite(out.data(), 1, int64_t(out.size()), file);
}

double LoadSave_FReadReal(LoadSaveFile* file) {
  IBuffer* b = file->buffer.get();
  // strchr also finds the terminating zero of its list, so a zero byte in the data would pass as
  // white space without the last test.
  while (b->m_position < b->m_size && std::strchr(" \t\n\v\f\r", b->m_data[b->m_position]) && b->m_data[b->m_position])
    ++b->m_position;
  if (b->m_position >= b->m_size) return 0;
  // The data need not end in a zero byte: convert a bounded copy.
  std::string rest(reinterpret_cast<const char*>(b->m_data + b->m_position),
                   size_t(std::min<int64_t>(b->m_size - b->m_position, 512)));
  char* end = nullptr;
  double v = std::strtod(rest.c_str(), &end);
  // Moves past only what strtod used: "12.5abc" advances by 4. With no number end stays at the
  // start, so just the white space is skipped.
  b->m_position += end - rest.c_str();
  return v;
}

namespace {

struct ReadJob {
  std::string path;
  LoadSaveReadCallback callback;
  uint64_t user;
};

void RunReadJob(void* argument) {
  std::unique_ptr<ReadJob> job(static_cast<ReadJob*>(argument));
  std::vector<uint8_t> bytes;
  uint8_t* block = nullptr;
  int32_t size = 0;
  // The limit lets the size fit int32_t with room for the extra zero byte.
  if (LoadSave_ReadWholeFile(job->path, &bytes) && bytes.size() < size_t(INT32_MAX)) {
    block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size() + 1, __FILE__, __LINE__, false));
    if (block) {
      if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
      // An empty file still gives a one-byte block, so the callback can tell it from a failed
      // read, which gives null.
      block[bytes.size()] = 0;
      size = int32_t(bytes.size());
    }
  }
  job->callback(block, size, job->user);
}

}  // namespace

bool LoadSave_ReadBundleFileAsync(const char* name, LoadSaveReadCallback callback, uint64_t user) {
  if (!name || !callback || !g_pJobManager) return false;
  auto* job = new ReadJob{LoadSave_BundlePath(name), callback, user};
  // Once submitted, the job belongs to the worker, which may already have deleted it, so it is not
  // touched again. On refusal it is deleted here and the callback is not called.
  if (g_pJobManager->SubmitJob(RunReadJob, 0, job, -1, nullptr, 0) < 0) {
    delete job;
    return false;
  }
  return true;
}
