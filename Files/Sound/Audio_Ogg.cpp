// WAVE parsing, whole Ogg decoding, the Ogg probe, in-memory decoder callbacks and error texts.
#include "Files/Sound/Audio_Ogg.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Platform/MemoryManager.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// These equal OpenAL's own AL_FORMAT values for 8 and 16-bit mono and stereo, so what
// Audio_PcmFormat returns goes straight to alBufferData.
constexpr int kFormatMono8 = 0x1100, kFormatMono16 = 0x1101, kFormatStereo8 = 0x1102, kFormatStereo16 = 0x1103;

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 44 AC 00
// 00 (hex) gives 44100. The top byte is widened to unsigned first, because a value of 0x80 or more
// shifted by 24 would not fit an int.
uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The entries are positional: read, seek, close, tell. The lambda is there because ogg_int64_t
// need not be the same type as int64_t, and a function pointer must match exactly.
const ov_callbacks kMemoryCallbacks = {
    OggMemory_Read,
    [](void* image, ogg_int64_t offset, int origin) { return OggMemory_Seek(image, offset, origin); },
    OggMemory_Close, OggMemory_Tell};

// Opens an in-memory image; the image record must outlive the decoder.
int OpenMemory(OggVorbis_File* vf, OggMemoryImage* image) {
  return ov_open_callbacks(image, vf, nullptr, 0, kMemoryCallbacks);
}

// Returns false only without stream info, and then leaves out untouched. An unknown total still
// succeeds, with 0 frames and 0 seconds, so a caller that must tell unknown from empty has to ask
// ov_pcm_total itself.
bool FactsOf(OggVorbis_File* vf, OggFacts* out) {
  const vorbis_info* info = ov_info(vf, -1);
  if (info == nullptr) return false;
  out->rate = static_cast<int>(info->rate);
  out->channels = info->channels;
  const ogg_int64_t total = ov_pcm_total(vf, -1);
  out->frames = total < 0 ? 0 : total;
  // For example, 66150 frames at 44100 Hz give 1.5 seconds; the rate test keeps the division from
  // running on zero.
  out->seconds = (total == OV_EINVAL || total < 0 || info->rate <= 0) ? 0.0 : double(total) / double(info->rate);
  return true;
}
#if defined(__SSE2__)
// Four samples scaled, clipped and rounded in the current (nearest) mode. The clip keeps a NaN
// (min and max return their second operand then), which converts to INT32_MIN: -32768 once
// packed, as the decoder's own conversion gives.
inline __m128i Pcm16x4(const float* p) {
  __m128 x = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(32768.0f));
  x = _mm_max_ps(_mm_set1_ps(-32768.0f), _mm_min_ps(_mm_set1_ps(32767.0f), x));
  return _mm_cvtps_epi32(x);
}
// Same operand order as Pcm16x4, so a sample converts alike whether it falls in a block of four or
// in the tail.
inline int16_t Pcm16(float f) {
  __m128 x = _mm_mul_ss(_mm_set_ss(f), _mm_set_ss(32768.0f));
  x = _mm_max_ss(_mm_set_ss(-32768.0f), _mm_min_ss(_mm_set_ss(32767.0f), x));
  const int32_t v = _mm_cvtss_si32(x);
  // A NaN arrives here as INT32_MIN, whose low 16 bits are 0; without this clamp it would become
  // silence instead of the -32768 that the saturating pack gives.
  return static_cast<int16_t>(v < -32768 ? -32768 : v);
}
#else
inline int16_t Pcm16(float f) {
  const float x = f * 32768.0f;
  // Must come before the clip: fmin and fmax return the operand that is a number, so a NaN would
  // otherwise come out as 32767.
  if (std::isnan(x)) return -32768;
  return static_cast<int16_t>(std::lrintf(std::fmax(-32768.0f, std::fmin(32767.0f, x))));
}
#endif
}  // namespace

void Ogg_FloatToPcm16(const float* const* planes, int channels, long frames, int16_t* out) {
  // Shared by all the loops below: the vector loops leave it at the first frame not yet converted,
  // and the scalar loop goes on from there.
  long i = 0;
#if defined(__SSE2__)
  if (channels == 2) {
    for (; i + 4 <= frames; i += 4) {
      const __m128i l = Pcm16x4(planes[0] + i), r = Pcm16x4(planes[1] + i);
      // The unpacks give l0 r0 l1 r1 and l2 r2 l3 r3; the pack narrows them to eight shorts in
      // that order, saturating each one.
      const __m128i lr = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), lr);
    }
  } else if (channels == 1) {
    for (; i + 8 <= frames; i += 8) {
      const __m128i v = _mm_packs_epi32(Pcm16x4(planes[0] + i), Pcm16x4(planes[0] + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
  }
#endif
  // Finishes the tail, and does all the work for more than two channels or without SSE2. With 10
  // stereo frames the vector loop converts 0 to 7 and this one 8 and 9.
  for (; i < frames; ++i)
    for (int c = 0; c < channels; ++c) out[i * channels + c] = Pcm16(planes[c][i]);
}

long Ogg_Read16(OggVorbis_File* vf, uint8_t* out, int bytes, int* section) {
  const vorbis_info* before = ov_info(vf, -1);
  // At least one whole frame must fit, 4 bytes for stereo, or the division below would ask for
  // zero frames.
  if (before == nullptr || before->channels < 1 || bytes < 2 * before->channels) return OV_EINVAL;
  float** planes = nullptr;
  // The decoder lends its own planes, good only until its next call, so they are converted at
  // once. It may return fewer frames than asked, which is why callers loop.
  long frames = ov_read_float(vf, &planes, bytes / (2 * before->channels), section);
  if (frames <= 0) return frames;
  // A chained stream may change its channel count at a link: what does not fit is dropped
  // rather than written past the end.
  const int channels = ov_info(vf, -1)->channels;
  // The count asked for was based on the channels before the read. If 4096 bytes were requested as
  // 2048 mono frames and the data turns out stereo, only 1024 frames fit.
  frames = std::min<long>(frames, bytes / (2 * channels));
  Ogg_FloatToPcm16(planes, channels, frames, reinterpret_cast<int16_t*>(out));
  return frames * 2 * channels;
}

bool Wav_Parse(const uint8_t* image, uint32_t size, WavInfo* out) {
  *out = WavInfo{};
  if (image == nullptr || size < 12) return false;
  // Bytes 4 to 7, the RIFF length, are not consulted; the bounds come from size alone.
  if (std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  WavInfo fmt;
  // 64 bits wide, so adding a chunk length of up to 4 GB cannot wrap round and slip past the
  // bounds test.
  uint64_t at = 12;
  while (at + 8 <= size) {
    const uint8_t* head = image + at;
    const uint32_t chunk = U32At(head + 4);
    const uint64_t body = at + 8;
    // Covers the whole chunk body, so the reads of its fields below need no bounds tests of their
    // own.
    if (body + chunk > size) return false;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      // The last field read ends at byte 16 of the body, hence the minimum. Tag 1 is plain PCM;
      // float and extensible formats are refused.
      if (chunk < 16 || U16At(image + body) != 1) return false;
      fmt.channels = U16At(image + body + 2);
      // A rate above INT32_MAX turns negative in this cast and is caught by the test below.
      fmt.rate = static_cast<int>(U32At(image + body + 4));
      fmt.bits = U16At(image + body + 14);
      // A rate of 0 (or past int) would make a source that never advances.
      if (fmt.rate <= 0) return false;
      haveFormat = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFormat) return false;
      *out = fmt;
      // Points into the caller's image, nothing is copied. The result is filled only here, so a
      // failed parse leaves it at its defaults.
      out->data = image + body;
      out->size = chunk;
      return true;
    }
    // Chunks start on even offsets: a 5-byte body at 44 ends at 49, and the next header is at 50.
    at = body + chunk + (chunk & 1);
  }
  return false;
}

int Audio_PcmFormat(int channels, int bits) {
  if (channels != 1 && channels != 2) return 0;
  if (bits == 8) return channels == 1 ? kFormatMono8 : kFormatStereo8;
  if (bits == 16) return channels == 1 ? kFormatMono16 : kFormatStereo16;
  return 0;
}

// Works like fread but returns bytes, which equals the item count for the item size of 1 that
// vorbisfile uses. A request beyond the end gets what is left, and 0 means the end.
size_t OggMemory_Read(void* destination, size_t size, size_t count, void* image) {
  auto* m = static_cast<OggMemoryImage*>(image);
  if (size == 0 || m->position >= m->size) return 0;
  size_t n = m->size - m->position;
  // Compares by division, so size * count is multiplied only when the product is known to fit in
  // what remains.
  if (count <= n / size) n = size * count;
  std::memcpy(destination, m->data + m->position, n);
  m->position += n;
  return n;
}

// Origins 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END. A target before the start fails and
// leaves the position alone.
int OggMemory_Seek(void* image, int64_t offset, int origin) {
  auto* m = static_cast<OggMemoryImage*>(image);
  int64_t to;
  switch (origin) {
    case 0: to = offset; break;
    case 1: to = static_cast<int64_t>(m->position) + offset; break;
    case 2: to = static_cast<int64_t>(m->size) + offset; break;
    default: return -1;
  }
  if (to < 0) return -1;
  // Exactly size is allowed, since vorbisfile seeks to the end and asks for the position to learn
  // the length. Anything further stops at the end and reports failure.
  if (static_cast<uint64_t>(to) > m->size) {
    m->position = m->size;
    return -1;
  }
  m->position = static_cast<size_t>(to);
  return 0;
}

// The image belongs to the caller, so when ov_clear calls this there is nothing to release.
int OggMemory_Close(void*) { return 0; }
long OggMemory_Tell(void* image) { return static_cast<long>(static_cast<OggMemoryImage*>(image)->position); }

// The cases are libvorbis's OV_ codes. The texts are literals, so a caller may keep the pointer
// and must not free it.
const char* Ogg_ErrorText(int code) {
  switch (code) {
    case -1: return "The call returned a 'false' status.";
    case -3:
      return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
             "recapture, or a corrupt page)";
    case -128: return "A read from media returned an error.";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.";
    case -131: return "Invalid argument value.";
    case -132: return "Bitstream/page/packet is not Vorbis data.";
    case -133: return "Invalid Vorbis bitstream header.";
    case -134: return "Vorbis version mismatch.";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
    case -136: return "Invalid packet submitted to vorbis_synthesis.";
    case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
    case -138: return "Bitstream is not seekable.";
    default: return "Unknown return/error code.";
  }
}

// Opens the image, sizes one block from the stream's total, fills it and closes the decoder. Once
// the open has succeeded, each way out must call ov_clear.
bool Ogg_DecodeWhole(const uint8_t* image, size_t size, const char* name, OggPcm* out) {
  *out = OggPcm{};
  if (image == nullptr || size == 0) return false;
  if (name == nullptr) name = "";
  DebugConsoleOutput("Decoding ogg %s ...\n", name);
  OggMemoryImage mem{image, size, 0};
  OggVorbis_File vf;
  const int opened = OpenMemory(&vf, &mem);
  // No ov_clear here: a failed ov_open_callbacks has already cleaned up its own state.
  if (opened != 0) {
    DebugConsoleOutput("Error %d opening ogg stream for %s\n", opened, name);
    return false;
  }
  OggFacts facts;
  // Asked again because FactsOf turns a negative total into 0 frames, and here an unknown length
  // has to fail.
  const ogg_int64_t total = ov_pcm_total(&vf, -1);
  if (!FactsOf(&vf, &facts) || total < 0) {
    DebugConsoleOutput("Error %d reading the length of ogg stream %s\n", static_cast<int>(total), name);
    ov_clear(&vf);
    return false;
  }
  const uint64_t bytesPerFrame = facts.channels == 1 ? 2 : 4;
  // The layer's sizes are int32: a forged total cannot ask for more.
  if (static_cast<uint64_t>(total) > uint64_t(std::numeric_limits<int32_t>::max()) / bytesPerFrame) {
    DebugConsoleOutput("ERROR: ogg stream %s is too long (%lld frames)\n", name, static_cast<long long>(total));
    ov_clear(&vf);
    return false;
  }
  // Fits after the check above: at 4 bytes a frame the most is 536870911 frames, or 2147483644
  // bytes.
  const uint32_t want = static_cast<uint32_t>(total * bytesPerFrame);
  // Not cleared: only the bytes the decoder wrote are handed on.
  uint8_t* block = want ? static_cast<uint8_t*>(MemoryManager::Alloc(want, __FILE__, __LINE__, false)) : nullptr;
  // An empty stream allocates nothing and still succeeds, with a null block and 0 bytes.
  if (want && block == nullptr) {
    DebugConsoleOutput("ERROR: failed to allocate buffer of %d bytes for sound %s\n", static_cast<int>(want), name);
    ov_clear(&vf);
    return false;
  }
  uint32_t got = 0;
  while (got < want) {
    int section = 0;
    const long n = Ogg_Read16(&vf, block + got, static_cast<int>(want - got), &section);
    // An early end or an error only stops the loop; what was decoded so far is kept and the call
    // still returns true.
    if (n < 1) {
      if (n < 0) DebugConsoleOutput("ov_read error: %ld\n", n);
      break;
    }
    got += static_cast<uint32_t>(n);
  }
  if (got != want) DebugConsoleOutput("Ogg unexpected decompressed size: %d (expected: %d)\n", static_cast<int>(got), static_cast<int>(want));
  out->data = block;
  // The count really written, not want: the rest of the block is uninitialised.
  out->bytes = got;
  out->channels = facts.channels;
  out->rate = facts.rate;
  ov_clear(&vf);
  return true;
}

bool Ogg_ProbeImage(const uint8_t* image, size_t size, OggFacts* out) {
  *out = OggFacts{};
  if (image == nullptr || size == 0) return false;
  OggMemoryImage mem{image, size, 0};
  OggVorbis_File vf;
  if (OpenMemory(&vf, &mem) != 0) return false;
  // When this fails, out still holds the defaults set above.
  const bool ok = FactsOf(&vf, out);
  ov_clear(&vf);
  return ok;
}

bool Ogg_ProbeFile(const char* path, OggFacts* out) {
  *out = OggFacts{};
  std::vector<uint8_t> bytes;
  // Streamed files are read through the same bounded image as compressed data.
  if (!LoadSave_ReadWholeFile(path, &bytes)) return false;
  return Ogg_ProbeImage(bytes.data(), bytes.size(), out);
}

// Writes to the sound only after a successful probe. On failure, or for a sound neither streamed,
// compressed nor decoded at load, its earlier values stand.
void Ogg_ProbeSound(cAudio_Sound* sound) {
  if (sound == nullptr) return;
  OggFacts facts;
  bool ok = false;
  if (sound->streamed) {
    // The path is looked up once and kept on the sound, so later probes skip the bundle search.
    if (sound->resolvedPath == nullptr) {
      const std::string path = LoadSave_BundlePath(sound->fileName ? sound->fileName : "");
      if (path.empty() || !LoadSave_CanOpenFile(path)) {
        DebugConsoleOutput("can't find file for %s at %s\n", sound->fileName ? sound->fileName : "", path.c_str());
        return;
      }
      sound->SetResolvedPath(path.c_str());
    }
    ok = Ogg_ProbeFile(sound->resolvedPath, &facts);
  } else if (sound->compressed || sound->decodeAtLoad) {
    // Pointer and size are chosen by the same test, so they describe the same block.
    const uint8_t* bytes = sound->compressedData ? sound->compressedData : sound->DataBytes();
    const uint32_t size = sound->compressedData ? sound->compressedSize : sound->DataSize();
    ok = Ogg_ProbeImage(bytes, size, &facts);
  }
  if (!ok) return;
  sound->frames = facts.frames;
  sound->length = static_cast<float>(facts.seconds);
  sound->sampleRate = facts.rate;
  sound->channels = facts.channels;
}

int Audio_CreateBufferFromPCM(const uint8_t* data, uint32_t bytes, int channels, int bits, float rate) {
  ALuint name = 0;
  alGenBuffers(1, &name);
  if (alGetError() != AL_NO_ERROR || name == 0 || (channels != 1 && channels != 2)) return 0;
  // The rate loses its fraction: 22050.7 becomes 22050.
  alBufferData(name, Audio_PcmFormat(channels, bits), data, static_cast<ALsizei>(bytes), static_cast<ALsizei>(rate));
  if (alGetError() != AL_NO_ERROR) {
    // The name is given back on failure, while data stays the caller's either way.
    alDeleteBuffers(1, &name);
    return 0;
  }
  return static_cast<int>(name);
}

int Audio_CreateBufferFromWAV(const uint8_t* image, uint32_t size) {
  WavInfo w;
  // The upper limit is there because ALsizei is a signed 32-bit count.
  if (!Wav_Parse(image, size, &w) || w.size > uint32_t(INT32_MAX)) return 0;
  // 16-bit samples are read as shorts: PCM at an odd address (an archive may place it so) is
  // played from an aligned copy the buffer owns instead of in place.
  if (w.bits == 16 && (reinterpret_cast<uintptr_t>(w.data) & 1) != 0) {
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(w.size, __FILE__, __LINE__, false));
    if (copy == nullptr) return 0;
    std::memcpy(copy, w.data, w.size);
    const int b = Audio_CreateBufferFromPCM(copy, w.size, w.channels, w.bits, static_cast<float>(w.rate));
    // Exactly one owner remains: without a buffer the copy is freed here, otherwise the buffer
    // takes it over.
    if (b == 0) MemoryManager::Free(copy);
    else alBufferOwnData(static_cast<ALuint>(b));
    return b;
  }
  return Audio_CreateBufferFromPCM(w.data, w.size, w.channels, w.bits, static_cast<float>(w.rate));
}

int DecompressOgg(const uint8_t* image, uint32_t size, const char* name) {
  OggPcm pcm;
  if (!Ogg_DecodeWhole(image, size, name, &pcm)) return 0;
  // Covers both an empty stream, where data is null, and one whose first read failed, where a
  // block exists and must be freed.
  if (pcm.bytes == 0) {
    MemoryManager::Free(pcm.data);
    return 0;
  }
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, pcm.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, pcm.data,
               static_cast<ALsizei>(pcm.bytes), pcm.rate);
  // One check serves both calls above, as AL keeps the first error until it is read.
  const int err = alGetError();
  if (err != AL_NO_ERROR || buffer == 0) {
    DebugConsoleOutput("OpenAL error: %d (%s)\n", err, "DecompressOgg: alBufferData");
    if (buffer) alDeleteBuffers(1, &buffer);
    MemoryManager::Free(pcm.data);
    return 0;
  }
  // Handed over only once the upload is known to be good, so the failure path above can free the
  // PCM without a second owner.
  alBufferOwnData(buffer);
  return static_cast<int>(buffer);
}
