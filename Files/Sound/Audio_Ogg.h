// Whole-sound decoding: RIFF WAVE images parsed in place (their PCM is played where it lies),
// Ogg Vorbis decoded whole into 16-bit PCM, the probe of a compressed or streamed sound's
// length, rate and channels, the decoder's in-memory read callbacks and its error texts.
// Every read is bounded by the image; a bad image gives no buffer and a line on the debug
// console, never a read outside it.
#pragma once
#include <cstddef>
#include <cstdint>

struct cAudio_Sound;
struct OggVorbis_File;

// A parsed WAVE image: the PCM inside it and its layout.
struct WavInfo {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  int channels = 0, bits = 0, rate = 0;
};
// RIFF/WAVE with a PCM "fmt " chunk before "data"; odd-sized chunks have a pad byte. False
// for anything else, a chunk passing the end, a rate of 0 or a "data" before "fmt ".
bool Wav_Parse(const uint8_t* image, uint32_t size, WavInfo* out);
// The audio layer's format for a channel count and width; 0 for anything but 1 or 2
// channels of 8 or 16 bits.
int Audio_PcmFormat(int channels, int bits);

// The in-memory image a decoder reads, with its position.
struct OggMemoryImage {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
};
size_t OggMemory_Read(void* destination, size_t size, size_t count, void* image);
int OggMemory_Seek(void* image, int64_t offset, int origin);
int OggMemory_Close(void* image);
long OggMemory_Tell(void* image);
// The decoder's text for a return code.
const char* Ogg_ErrorText(int code);

// Reads decoded samples as ov_read(vf, out, bytes, 0, 2, 1, section) does (interleaved 16-bit
// little-endian, the same rounding and clipping), converting several samples at a time.
// Returns the bytes written (whole frames, at most bytes), 0 at the end or the decoder's error.
long Ogg_Read16(OggVorbis_File* vf, uint8_t* out, int bytes, int* section);
// Interleaves frames of channel planes into 16-bit samples: x * 32768 rounded to nearest (ties
// to even) and clipped to -32768..32767; NaN gives -32768.
void Ogg_FloatToPcm16(const float* const* planes, int channels, long frames, int16_t* out);

// Whole decoding of an Ogg Vorbis image into interleaved 16-bit PCM (a MemoryManager block,
// the caller frees it). False, with the message on the debug console, when the stream does
// not open or its total is negative or makes more than 2^31 - 1 bytes. A short decode keeps
// the bytes that were read.
struct OggPcm {
  uint8_t* data = nullptr;
  uint32_t bytes = 0;
  int channels = 0;
  int rate = 0;
};
bool Ogg_DecodeWhole(const uint8_t* image, size_t size, const char* name, OggPcm* out);

// Stream facts of an Ogg image: frames, seconds (0 when the total is unknown), rate, channels.
struct OggFacts {
  int64_t frames = 0;
  double seconds = 0;
  int rate = 0, channels = 0;
};
bool Ogg_ProbeImage(const uint8_t* image, size_t size, OggFacts* out);
bool Ogg_ProbeFile(const char* path, OggFacts* out);
// Fills a compressed or streamed sound's length, rate, channels and frames (streamed sounds
// resolve their file in the bundle first).
void Ogg_ProbeSound(cAudio_Sound* sound);

// Audio-layer buffers: a WAVE image's PCM played in place (the image must outlive the
// buffer), PCM given directly, and an Ogg sound decoded whole (the buffer owns its PCM).
// 0 when nothing could be made.
int Audio_CreateBufferFromWAV(const uint8_t* image, uint32_t size);
int Audio_CreateBufferFromPCM(const uint8_t* data, uint32_t bytes, int channels, int bits, float rate);
int DecompressOgg(const uint8_t* image, uint32_t size, const char* name);
