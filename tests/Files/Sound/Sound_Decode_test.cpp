// Whole-sound decoding: WAVE images parsed in place (layouts, pads, refusals), Ogg Vorbis
// decoded whole against a plain vorbisfile read loop, the in-memory callbacks and the probe.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "Files/Sound/Audio_Ogg.h"
#include "Platform/MemoryManager.h"
#include "tests/Files/Sound/SoundFixture.h"

namespace {
using sndtest::SoundTest;

// Little-endian, and without a bounds check: at + 4 must not pass the end.
void PutU32(std::vector<uint8_t>& w, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Scans byte by byte from 12, past "RIFF", the size and "WAVE", and returns the first match. It
// does not walk chunks, so equal bytes inside the samples would match too. The callers add to the
// result unchecked, so the tag has to be there.
size_t Find(const std::vector<uint8_t>& w, const char* tag) {
  for (size_t i = 12; i + 4 <= w.size(); ++i)
    if (std::memcmp(&w[i], tag, 4) == 0) return i;
  return std::string::npos;
}

// Every 16-bit sample of an image decoded by a bare ov_read loop.
std::vector<uint8_t> ReadLoop(const std::vector<uint8_t>& ogg) {
  // The decoder reads through this struct until ov_clear, so it has to outlive vf.
  OggMemoryImage mem{ogg.data(), ogg.size(), 0};
  OggVorbis_File vf;
  ov_callbacks cb = {OggMemory_Read, [](void* m, ogg_int64_t o, int w) { return OggMemory_Seek(m, o, w); },
                     OggMemory_Close, OggMemory_Tell};
  EXPECT_EQ(ov_open_callbacks(&mem, &vf, nullptr, 0, cb), 0);
  std::vector<uint8_t> out;
  char buf[4096];
  int section = 0;
  // The arguments 0, 2, 1 ask ov_read for little-endian, two-byte, signed samples. A result of 0
  // is the end and a negative one an error; both end the loop, so a caller has to check the size
  // it gets.
  long n;
  while ((n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section)) > 0) out.insert(out.end(), buf, buf + n);
  ov_clear(&vf);
  return out;
}

TEST(SoundWav, LayoutsPadsAndRefusals) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool parses;
    int format;
  };
  std::vector<uint8_t> dataFirst = kvarchive::MakeWavTone(8000, 1, 16, 100);
  {
    // Swap the order: "data" chunk moved before "fmt ".
    const size_t fmt = Find(dataFirst, "fmt "), data = Find(dataFirst, "data");
    std::vector<uint8_t> f(dataFirst.begin() + fmt, dataFirst.begin() + data), d(dataFirst.begin() + data, dataFirst.end());
    dataFirst.resize(fmt);
    dataFirst.insert(dataFirst.end(), d.begin(), d.end());
    dataFirst.insert(dataFirst.end(), f.begin(), f.end());
  }
  std::vector<uint8_t> rate0 = kvarchive::MakeWavTone(8000, 1, 16, 100);
  // Past the 8-byte chunk header come the format tag and the channel count, two bytes each, so the
  // sample rate is at 12.
  PutU32(rate0, Find(rate0, "fmt ") + 12, 0);
  std::vector<uint8_t> longData = kvarchive::MakeWavTone(8000, 1, 16, 100);
  PutU32(longData, Find(longData, "data") + 4, 1000000);
  std::vector<uint8_t> notRiff = kvarchive::MakeWavTone(8000, 1, 16, 100);
  notRiff[0] = 'X';
  std::vector<uint8_t> floatTag = kvarchive::MakeWavTone(8000, 1, 16, 100);
  // Tag 3 is IEEE float, where plain PCM is 1.
  floatTag[Find(floatTag, "fmt ") + 8] = 3;
  // "24-bit" parses yet has format 0: the parser accepts it, and the refusal comes later, in
  // Audio_CreateBufferFromWAV. The 11 frames of 8-bit mono make a data chunk of odd length.
  const std::vector<Case> cases = {
      {"16-bit stereo", kvarchive::MakeWavTone(22050, 2, 16, 10), true, AL_FORMAT_STEREO16},
      {"8-bit stereo", kvarchive::MakeWavTone(22050, 2, 8, 10), true, AL_FORMAT_STEREO8},
      {"8-bit mono", kvarchive::MakeWavTone(22050, 1, 8, 11), true, AL_FORMAT_MONO8},
      {"odd LIST before fmt", kvarchive::MakeWavTone(22050, 1, 16, 10, 440, 7), true, AL_FORMAT_MONO16},
      {"24-bit", kvarchive::MakeWavTone(22050, 1, 24, 10), true, 0},
      {"data before fmt", dataFirst, false, 0},
      {"rate 0", rate0, false, 0},
      {"data passing the end", longData, false, 0},
      {"not RIFF", notRiff, false, 0},
      {"not PCM", floatTag, false, 0},
      {"cut header", {'R', 'I', 'F', 'F', 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    WavInfo w;
    EXPECT_EQ(Wav_Parse(c.image.data(), static_cast<uint32_t>(c.image.size()), &w), c.parses) << c.what;
    if (!c.parses) continue;
    EXPECT_EQ(Audio_PcmFormat(w.channels, w.bits), c.format) << c.what;
    // The PCM is found in place, not copied.
    EXPECT_GE(w.data, c.image.data()) << c.what;
    EXPECT_LE(w.data + w.size, c.image.data() + c.image.size()) << c.what;
  }
}

TEST_F(SoundTest, WavBuffersPlayFromTheImageAndRefuseWhatTheMixerCannotPlay) {
  StartAudio();
  const std::vector<uint8_t> stereo8 = kvarchive::MakeWavTone(22050, 2, 8, 100);
  const int b = Audio_CreateBufferFromWAV(stereo8.data(), static_cast<uint32_t>(stereo8.size()));
  ASSERT_GT(b, 0);
  ALint bits = 0, channels = 0, size = 0;
  alGetBufferi(b, AL_BITS, &bits);
  alGetBufferi(b, AL_CHANNELS, &channels);
  alGetBufferi(b, AL_SIZE, &size);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(channels, 2);
  // 100 frames x 2 channels x 1 byte.
  EXPECT_EQ(size, 200);
  const ALuint name = static_cast<ALuint>(b);
  alDeleteBuffers(1, &name);
  const std::vector<uint8_t> deep = kvarchive::MakeWavTone(22050, 1, 24, 100);
  EXPECT_EQ(Audio_CreateBufferFromWAV(deep.data(), static_cast<uint32_t>(deep.size())), 0);
  // 16-bit PCM at an odd address plays (from a copy) without a misaligned read in the mixer.
  const std::vector<uint8_t> wav = kvarchive::MakeWavTone(22050, 1, 16, 2000);
  // One spare byte at the front puts the image, and its 16-bit samples with it, at an odd address.
  std::vector<uint8_t> odd(wav.size() + 1);
  std::memcpy(odd.data() + 1, wav.data(), wav.size());
  const int moved = Audio_CreateBufferFromWAV(odd.data() + 1, static_cast<uint32_t>(wav.size()));
  ASSERT_GT(moved, 0);
  ALuint source = 0;
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, moved);
  alSourcePlay(source);
  std::vector<float> block(800 * 2);
  ASSERT_TRUE(ALC_MemoryDevicePull(block.data(), 800));
  float peak = 0;
  for (float f : block) peak = std::max(peak, std::fabs(f));
  // 800 frames are 1/60 second of output; the peak shows that the tone reached it and not silence.
  EXPECT_GT(peak, 0.1f);
  alSourceStop(source);
  // The source has to release the buffer first, as OpenAL refuses to delete one that is still
  // attached.
  alSourcei(source, AL_BUFFER, 0);
  alDeleteSources(1, &source);
  const ALuint movedName = static_cast<ALuint>(moved);
  alDeleteBuffers(1, &movedName);
}

TEST(SoundOgg, WholeDecodeEqualsAPlainReadLoop) {
  sndtest::QuietConsole quiet;
  tagIConsole* saved = g_DebugConsole;
  // This test has no fixture, so the console is swapped by hand. It points at a local, so it has
  // to be put back before the test returns.
  g_DebugConsole = &quiet;
  const std::vector<uint8_t> ogg = kvarchive::EncodeOggVorbis(kvarchive::SineTone(44100, 1, 44100), 1, 44100);
  ASSERT_FALSE(ogg.empty());
  OggPcm pcm;
  ASSERT_TRUE(Ogg_DecodeWhole(ogg.data(), ogg.size(), "tone", &pcm));
  EXPECT_EQ(pcm.bytes, 88200u);
  EXPECT_EQ(pcm.channels, 1);
  EXPECT_EQ(pcm.rate, 44100);
  const std::vector<uint8_t> reference = ReadLoop(ogg);
  ASSERT_EQ(reference.size(), 88200u);
  EXPECT_EQ(std::memcmp(pcm.data, reference.data(), reference.size()), 0);
  // The decoded block belongs to the caller.
  MemoryManager::Free(pcm.data);

  OggFacts facts;
  ASSERT_TRUE(Ogg_ProbeImage(ogg.data(), ogg.size(), &facts));
  EXPECT_EQ(facts.frames, 44100);
  EXPECT_DOUBLE_EQ(facts.seconds, 1.0);
  // Garbage and a cut stream give nothing, without reading outside them.
  std::vector<uint8_t> garbage(500, 0x5A);
  EXPECT_FALSE(Ogg_DecodeWhole(garbage.data(), garbage.size(), "garbage", &pcm));
  // 60 bytes cannot hold all three Vorbis header packets, so opening has to fail.
  std::vector<uint8_t> cut(ogg.begin(), ogg.begin() + 60);
  EXPECT_FALSE(Ogg_DecodeWhole(cut.data(), cut.size(), "cut", &pcm));
  EXPECT_FALSE(Ogg_ProbeImage(cut.data(), cut.size(), &facts));
  g_DebugConsole = saved;
}

// The conversion at every place of the four- and eight-wide steps and of the tail: ties go to
// even, the clip holds at both ends and far past them, NaN gives -32768 as the decoder does.
TEST(SoundOgg, FloatToPcm16RoundsTiesToEvenAndClips) {
  // One PCM step. 1.5 steps and 2.5 steps both give 2, the even neighbour, while 32766.5 goes to
  // 32766. 0.99999 x 32768 is about 32767.67, which rounds to 32768 and is clipped to 32767.
  const float k = 1.0f / 32768.0f;
  const std::vector<std::pair<float, int16_t>> table = {
      {0.0f, 0},         {0.5f * k, 0},      {1.5f * k, 2},     {2.5f * k, 2},         {-0.5f * k, 0},
      {-1.5f * k, -2},   {-2.5f * k, -2},    {0.25f, 8192},     {-0.3f, -9830},        {1.0f, 32767},
      {0.99999f, 32767}, {-1.0f, -32768},    {-1.00001f, -32768}, {3.0f, 32767},        {-1e30f, -32768},
      {1e30f, 32767},    {INFINITY, 32767},  {-INFINITY, -32768}, {NAN, -32768},        {32766.5f * k, 32766},
      {-32767.5f * k, -32768}};
  const int n = static_cast<int>(table.size());
  for (int channels : {1, 2}) {
    for (long frames : {1L, 3L, 4L, 7L, 8L, 9L, 23L}) {
      // Rotating the table brings each value to each position. With c * 5 the two channels of a
      // frame take different rows, so mixed-up planes would show.
      for (int shift = 0; shift < n; ++shift) {
        std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
        std::vector<int16_t> expected(frames * channels), out(frames * channels + 1, 0x5A5A);
        for (long i = 0; i < frames; ++i)
          for (int c = 0; c < channels; ++c) {
            const auto& [value, pcm] = table[(shift + i * channels + c * 5) % n];
            planes[c][i] = value;
            expected[i * channels + c] = pcm;
          }
        // In mono both pointers name the one plane.
        const float* p[2] = {planes[0].data(), planes[channels - 1].data()};
        Ogg_FloatToPcm16(p, channels, frames, out.data());
        ASSERT_EQ(std::vector<int16_t>(out.begin(), out.end() - 1), expected)
            << channels << " channels, " << frames << " frames, shift " << shift;
        ASSERT_EQ(out.back(), 0x5A5A) << "wrote past the frames";
      }
    }
  }
}

// Loud noise that the decoder overshoots (so samples clip) read in odd-sized pieces equals a
// bare ov_read loop byte for byte, mono and stereo.
TEST(SoundOgg, Read16EqualsTheDecodersOwnRead) {
  for (int channels : {1, 2}) {
    std::vector<int16_t> noise(44100 / 2 * channels);
    uint32_t seed = 12345;
    for (int16_t& v : noise) {
      seed = seed * 1664525u + 1013904223u;
      v = (seed >> 16) & 1 ? 32767 : -32768;
    }
    const std::vector<uint8_t> ogg = kvarchive::EncodeOggVorbis(noise, channels, 44100);
    const std::vector<uint8_t> reference = ReadLoop(ogg);
    ASSERT_GT(reference.size(), 40000u);
    const auto* ref16 = reinterpret_cast<const int16_t*>(reference.data());
    // Makes sure the clipping path is really exercised; the comparison below could pass without
    // it.
    const size_t clipped = std::count_if(ref16, ref16 + reference.size() / 2, [](int16_t v) { return v == 32767 || v == -32768; });
    EXPECT_GT(clipped, 100u) << "the image should clip";

    OggMemoryImage mem{ogg.data(), ogg.size(), 0};
    OggVorbis_File vf;
    ov_callbacks cb = {OggMemory_Read, [](void* m, ogg_int64_t o, int w) { return OggMemory_Seek(m, o, w); },
                       OggMemory_Close, OggMemory_Tell};
    ASSERT_EQ(ov_open_callbacks(&mem, &vf, nullptr, 0, cb), 0);
    // The size is 1 byte in mono and 3 in stereo. The refusal comes without touching the null
    // buffer, and the full comparison below shows that no samples were lost to it.
    EXPECT_EQ(Ogg_Read16(&vf, nullptr, channels * 2 - 1, nullptr), OV_EINVAL);  // less than a frame
    std::vector<uint8_t> got;
    uint8_t buf[1001];
    int section = 0;
    long r;
    // Pieces go 997, 797, 597 and round again. All are odd, so none is a whole number of frames,
    // and each read must still return whole frames.
    for (int piece = 0; (r = Ogg_Read16(&vf, buf, 997 - (piece % 3) * 200, &section)) > 0; ++piece) {
      ASSERT_EQ(r % (2 * channels), 0);
      got.insert(got.end(), buf, buf + r);
    }
    // The loop ended at the end of the stream and not on an error.
    EXPECT_EQ(r, 0);
    ov_clear(&vf);
    EXPECT_TRUE(got == reference) << channels << " channels: " << got.size() << " vs " << reference.size() << " bytes";
  }
}

TEST(SoundOgg, MemoryCallbacksSeekWithinTheImage) {
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  OggMemoryImage m{bytes, sizeof bytes, 0};
  uint8_t out[16] = {};
  EXPECT_EQ(OggMemory_Read(out, 1, 4, &m), 4u);
  EXPECT_EQ(out[3], 3);
  // Origins follow fseek: 0 is the start, 1 the current position, 2 the end. Here 4 - 2 = 2.
  EXPECT_EQ(OggMemory_Seek(&m, -2, 1), 0);
  EXPECT_EQ(OggMemory_Tell(&m), 2);
  // The result counts bytes, not items: 4 x 4 = 16 are asked for and 10 - 2 = 8 are left. fread
  // would give 2 here.
  EXPECT_EQ(OggMemory_Read(out, 4, 4, &m), 8u);  // only what is left
  EXPECT_EQ(out[7], 9);
  EXPECT_EQ(OggMemory_Seek(&m, 0, 2), 0);
  EXPECT_EQ(OggMemory_Tell(&m), 10);
  // The end itself is a valid position; beyond it the seek fails and the position stays at 10.
  EXPECT_EQ(OggMemory_Seek(&m, 5, 2), -1);
  EXPECT_EQ(OggMemory_Tell(&m), 10);
  EXPECT_EQ(OggMemory_Seek(&m, 0, 7), -1);
  EXPECT_EQ(OggMemory_Seek(&m, -1, 0), -1);
  EXPECT_STREQ(Ogg_ErrorText(-132), "Bitstream/page/packet is not Vorbis data.");
  EXPECT_STREQ(Ogg_ErrorText(5), "Unknown return/error code.");
}

TEST_F(SoundTest, DecodedAtLoadOggPlaysFromItsOwnBuffer) {
  const std::vector<uint8_t> ogg = kvarchive::EncodeOggVorbis(kvarchive::SineTone(44100, 2, 22050), 2, 44100);
  kvarchive::SondDesc s;
  s.name = "loop";
  s.kind = 103;
  s.dataIndex = 0;
  ASSERT_TRUE(LoadSounds({s}, {{ogg}}).ok);
  StartAudio();
  const cAudio_Sound* snd = Audio_GetSound(0);
  ASSERT_NE(snd, nullptr);
  EXPECT_GT(snd->alBuffer, 0);
  // The size of the Ogg image is kept, not that of the PCM, which is 22050 x 2 x 2 = 88200 bytes.
  EXPECT_EQ(snd->compressedSize, ogg.size());
  EXPECT_EQ(bt::Call("audio_get_type", {0}).Real(), 0);
  EXPECT_NEAR(bt::Call("audio_sound_length", {0}).Real(), 0.5, 1e-6);
  EXPECT_EQ(Play(0), 400001);
  EXPECT_TRUE(console_.Has("Decoding ogg loop ..."));
}

}  // namespace
