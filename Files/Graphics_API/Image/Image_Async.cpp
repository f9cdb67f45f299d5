// Decoder jobs: each decodes its own copy of the data on a job worker and calls back there.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

// Runs image decoding on job workers. Each request, whether its format is named by the caller or
// found by Image_DecodeAsync from the first bytes, goes through Submit, which packs a copy of the
// data and the callback into one heap job. RunDecode then picks the decoder on the worker, calls
// back there and deletes the job. JPEG library errors take a separate path: they collect in a
// locked list until Image_TakeWorkerErrors empties it.
enum class Kind { Png, Qoi, Gif, Jpeg };

struct DecodeJob {
  Kind kind;
  std::vector<uint8_t> data;
  ImageDecodedCallback callback;
  uint64_t callerValue;
  bool allowDownscale;
};

// Guards s_errors, which workers append to and Image_TakeWorkerErrors drains.
Mutex s_errorLock("ImageWorkerErrors");
std::vector<std::string> s_errors;

void RunDecode(void* argument) {
  auto* job = static_cast<DecodeJob*>(argument);
  const uint8_t* d = job->data.data();
  const auto n = static_cast<uint32_t>(job->data.size());
  int w = -1, h = -1;
  uint8_t* px = nullptr;
  switch (job->kind) {
    case Kind::Png: px = ReadPNG_Decode(d, n, &w, &h, job->allowDownscale); break;
    case Kind::Qoi: px = ReadQOI(d, n, &w, &h); break;
    case Kind::Gif: px = ReadGIF(d, n, &w, &h, 0, true); break;
    case Kind::Jpeg: {
      std::string failure;
      // The variant that raises nothing is needed on a worker; its message is queued instead.
      px = ReadJPEG_NoRaise(d, n, &w, &h, &failure);
      if (!failure.empty()) {
        std::lock_guard<Mutex> lock(s_errorLock);
        s_errors.push_back(std::move(failure));
      }
      break;
    }
  }
  // A decoder can return null after setting sizes, as the JPEG one does for an image over its
  // pixel limit, so both are reset here.
  if (!px) w = h = -1;
  job->callback(px, w, h, job->callerValue, job->allowDownscale);
  delete job;
}

bool Submit(Kind kind, const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
            int32_t token, bool allowDownscale) {
  if (!data || size == 0 || !callback || !g_pJobManager) return false;
  auto* job = new DecodeJob{kind, std::vector<uint8_t>(data, data + size), callback, callerValue, allowDownscale};
  // From a successful submit on, RunDecode owns the job. On -1 it is still owned here and must be
  // freed.
  if (g_pJobManager->SubmitJob(RunDecode, callerValue, job, token, nullptr, 0) == -1) {
    delete job;
    return false;
  }
  return true;
}

}  // namespace

bool ReadPNG_Async(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                   int32_t token, bool allowDownscale) {
  return Submit(Kind::Png, data, size, callback, callerValue, token, allowDownscale);
}
bool ReadQOI_Async(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                   int32_t token, bool allowDownscale) {
  return Submit(Kind::Qoi, data, size, callback, callerValue, token, allowDownscale);
}
bool ReadGIF_Async(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                   int32_t token, bool allowDownscale) {
  return Submit(Kind::Gif, data, size, callback, callerValue, token, allowDownscale);
}
bool ReadJPEG_Async(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                    int32_t token, bool allowDownscale) {
  return Submit(Kind::Jpeg, data, size, callback, callerValue, token, allowDownscale);
}

bool Image_DecodeAsync(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                       int32_t token, bool allowDownscale) {
  // Four bytes cover the longest signature compared below, so no test reads past the data.
  if (!data || size < 4) return false;
  if (std::memcmp(data, "GIF8", 4) == 0) return ReadGIF_Async(data, size, callback, callerValue, token, allowDownscale);
  if (data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0)
    return ReadPNG_Async(data, size, callback, callerValue, token, allowDownscale);
  // Both magics share one job because ReadQOI itself unwraps the bzip2 form.
  if (std::memcmp(data, "fioq", 4) == 0 || std::memcmp(data, "2zoq", 4) == 0)
    return ReadQOI_Async(data, size, callback, callerValue, token, allowDownscale);
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return ReadJPEG_Async(data, size, callback, callerValue, token, allowDownscale);
  return false;
}

std::vector<std::string> Image_TakeWorkerErrors() {
  std::lock_guard<Mutex> lock(s_errorLock);
  std::vector<std::string> out;
  // Swapping under the lock hands each message out once and leaves the list empty for the workers.
  out.swap(s_errors);
  return out;
}
