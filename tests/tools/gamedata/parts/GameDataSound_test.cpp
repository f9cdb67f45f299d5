// The synthesiser and the sound generator: the game's sounds decode at 44.1 kHz without
// clipping, music is long enough and ends in its tail, and broken sources are named.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "tools/gamedata/GameData.h"
#include "tools/gamedata/GameData_Synth.h"

using namespace gamedata;

namespace {

// The prefix differs from the one in the art tests, so the two sets can use the same case names
// without deleting each other's directories.
fs::path FreshDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("kv_gamesound_" + name + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Gives an empty vector for a file that cannot be opened, which ReadWav below reports as too
// short.
std::vector<unsigned char> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decoded 16-bit samples. When reading fails early the rate and channel count stay 0 and the
// samples empty, which the checks in the tests catch.
struct Pcm {
  int rate = 0, channels = 0;
  std::vector<int16_t> samples;
};

// Reads the plain 44-byte WAV header at fixed offsets, so it suits only files whose format chunk
// is directly followed by the data chunk. The fields are copied in host byte order, which matches
// WAV's on a little-endian machine.
Pcm ReadWav(const fs::path& p) {
  std::vector<unsigned char> b = ReadBytes(p);
  Pcm pcm;
  EXPECT_GE(b.size(), 44u);
  // The EXPECT above does not stop the function, so this return keeps the fixed offsets from being
  // read out of a short file.
  if (b.size() < 44) return pcm;
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVE", 4), 0);
  uint16_t format, channels, bits;
  uint32_t rate, data;
  std::memcpy(&format, &b[20], 2);
  std::memcpy(&channels, &b[22], 2);
  std::memcpy(&rate, &b[24], 4);
  std::memcpy(&bits, &b[34], 2);
  std::memcpy(&data, &b[40], 4);
  EXPECT_EQ(format, 1);
  EXPECT_EQ(bits, 16);
  // The data size plus the header must make up the whole file, so nothing may follow the samples.
  EXPECT_EQ(data + 44, b.size());
  pcm.rate = static_cast<int>(rate);
  pcm.channels = channels;
  pcm.samples.resize(data / 2);
  std::memcpy(pcm.samples.data(), &b[44], pcm.samples.size() * 2);
  return pcm;
}

// Decodes the whole stream to signed 16-bit samples. The rate and channel count are taken before
// ov_clear, which frees the info they are read from.
Pcm ReadOgg(const fs::path& p) {
  Pcm pcm;
  OggVorbis_File vf;
  if (ov_fopen(p.c_str(), &vf) != 0) {
    ADD_FAILURE() << p << " is not Ogg Vorbis";
    return pcm;
  }
  vorbis_info* vi = ov_info(&vf, -1);
  pcm.rate = static_cast<int>(vi->rate);
  pcm.channels = vi->channels;
  char buf[8192];
  int section = 0;
  for (;;) {
    // The arguments ask for little-endian, two-byte, signed samples. The return value is in bytes,
    // so 4096 means 2048 samples; 0 is the end of the stream and a negative value an error, and
    // both end the loop.
    long n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section);
    if (n <= 0) break;
    size_t at = pcm.samples.size();
    pcm.samples.resize(at + static_cast<size_t>(n) / 2);
    std::memcpy(&pcm.samples[at], buf, static_cast<size_t>(n));
  }
  ov_clear(&vf);
  return pcm;
}

// The loudest sample as a part of full scale. Widening to int matters for -32768, whose absolute
// value does not fit 16 bits and gives exactly 1.0. An empty list gives 0.
double Peak(const std::vector<int16_t>& s) {
  int m = 0;
  for (int16_t v : s) m = std::max(m, std::abs(static_cast<int>(v)));
  return m / 32768.0;
}

// The peak a sound may reach: 1 dB under full scale.
const double kMaxPeak = std::pow(10.0, -1.0 / 20.0);

TEST(GameDataSound, GameSoundsDecodeWithoutClipping) {
  fs::path out = FreshDir("game");
  std::vector<SoundOut> sounds = Sounds_Build(KV_GAME_DATA, out);
  ASSERT_FALSE(sounds.empty());
  for (const SoundOut& s : sounds) {
    SCOPED_TRACE(s.name);
    // Kind 101 is stored as WAV and 102 as Ogg Vorbis, so the kind decides which reader is used.
    ASSERT_TRUE(s.kind == 101 || s.kind == 102);
    Pcm pcm = s.kind == 101 ? ReadWav(out / s.file) : ReadOgg(out / s.file);
    EXPECT_EQ(pcm.rate, 44100);
    EXPECT_EQ(pcm.channels, 1);
    ASSERT_FALSE(pcm.samples.empty());
    EXPECT_LT(Peak(pcm.samples), kMaxPeak);
    EXPECT_GT(Peak(pcm.samples), 0.1) << "nearly silent";
    // Dividing the sample count by the rate alone gives seconds only for one channel, as expected
    // above.
    double seconds = static_cast<double>(pcm.samples.size()) / 44100.0;
    EXPECT_NEAR(seconds, s.seconds, 0.05);
    // Three seconds divides the kinds: music must last at least that long and an effect must stay
    // under it.
    if (s.kind == 102) {
      EXPECT_GE(seconds, 3.0);
    } else {
      EXPECT_LT(seconds, 3.0);
    }
  }
  fs::remove_all(out);
}

TEST(GameDataSound, TheGameHasItsEffectsAndMusic) {
  fs::path out = FreshDir("set");
  std::map<int, int> kinds;
  // Looking up an index that was not built gives kind 0, so a missing sound fails against both 101
  // and 102.
  for (const SoundOut& s : Sounds_Build(KV_GAME_DATA, out)) kinds[s.index] = s.kind;
  const int effects[] = {0, 4, 5, 6, 11, 14, 15, 18, 20, 21, 22, 23, 24, 26, 27, 29, 35, 38, 39, 40, 41};
  const int music[] = {47, 42, 1, 9, 3, 7, 49, 17};
  for (int i : effects) EXPECT_EQ(kinds[i], 101) << "sound " << i;
  for (int i : music) EXPECT_EQ(kinds[i], 102) << "sound " << i;
  fs::remove_all(out);
}

TEST(GameDataSound, TwoBuildsAreByteIdentical) {
  fs::path a = FreshDir("a"), b = FreshDir("b");
  auto sa = Sounds_Build(KV_GAME_DATA, a);
  auto sb = Sounds_Build(KV_GAME_DATA, b);
  ASSERT_EQ(sa.size(), sb.size());
  for (size_t i = 0; i < sa.size(); ++i) EXPECT_EQ(ReadBytes(a / sa[i].file), ReadBytes(b / sb[i].file)) << sa[i].file;
  fs::remove_all(a);
  fs::remove_all(b);
}

// Renders hand-made songs with one square instrument and checks where sound begins and ends. At
// 0.1 s a step is 4410 samples, and the tail of 8/60 s adds 5880, so the four steps and the tail
// make 23520.
TEST(GameDataSound, SequencerTimesNotesAndRingsIntoTheTail) {
  Song song;
  Instrument sq;
  sq.wave = Wave::Square;
  sq.attack = 0.001;
  // With no decay and full sustain the note keeps one level until its release, which makes the
  // loudness checks simple.
  sq.decay = 0.0;
  sq.sustain = 1.0;
  sq.release = 0.05;
  song.instruments = {sq};
  song.stepSeconds = 0.1;
  song.steps = 4;
  song.tailSeconds = 8 / 60.0;
  // A note over steps 1 and 2, silence around it.
  song.channels = {SynthChannel{0, {SynthNote{1, 2, 69}}}};
  std::vector<int16_t> pcm = Synth_Render(song);
  ASSERT_EQ(pcm.size(), static_cast<size_t>(4 * 4410 + std::lround(8 / 60.0 * 44100)));
  // Captures pcm by reference, so after the second render below it measures the new samples.
  auto loudest = [&](size_t from, size_t to) {
    int m = 0;
    for (size_t s = from; s < to; ++s) m = std::max(m, std::abs(static_cast<int>(pcm[s])));
    return m;
  };
  EXPECT_EQ(loudest(0, 4410), 0);                  // before the note
  EXPECT_GT(loudest(4410, 3 * 4410), 20000);       // the note, scaled to the peak
  // The loudest sample is scaled to 0.84 of full scale: 0.84 * 32767 is 27524 when cut to a whole
  // number, and 1 is allowed for rounding.
  EXPECT_LE(loudest(4410, 3 * 4410), static_cast<int>(0.84 * 32767) + 1);
  EXPECT_GT(loudest(3 * 4410, 3 * 4410 + 1000), 0);  // its release
  // The release of 0.05 s lasts 2205 samples, so from 2300 on there must be exact silence.
  EXPECT_EQ(loudest(3 * 4410 + 2300, pcm.size()), 0);

  // A note still sounding at the last step rings on into the tail.
  song.channels = {SynthChannel{0, {SynthNote{2, 2, 69}}}};
  pcm = Synth_Render(song);
  EXPECT_GT(loudest(4 * 4410, 4 * 4410 + 1500), 1000);
  // 440 Hz: about 44 rising zero crossings in 0.1 s.
  int crossings = 0;
  // Counts the steps from below zero to zero or above within step 2. It starts one sample late
  // because it looks back at s - 1. The tolerance of 1 covers a cycle cut off at either end.
  for (size_t s = 2 * 4410 + 1; s < 3 * 4410; ++s) crossings += pcm[s - 1] < 0 && pcm[s] >= 0;
  EXPECT_NEAR(crossings, 44, 1);
}

TEST(GameDataSound, MusicTailIsRendered) {
  fs::path dir = FreshDir("tail");
  fs::create_directories(dir / "sounds");
  std::ofstream(dir / "sounds" / "a.txt") << "sound 47 bgm_a music\nstep 250\ntail 6\n"
                                             "instrument t triangle sustain 1 release 0.3\n"
                                             "pattern p C4 - E4 - G4 - C5 -\nchannel 1 t @p*2\n";
  auto sounds = Sounds_Build(dir, dir / "out");
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].kind, 102);
  // The pattern has 8 steps and is played twice, giving 16 steps of 250 ms, or 4 s; the tail of 6
  // adds 6/60 = 0.1 s.
  EXPECT_NEAR(sounds[0].seconds, 16 * 0.25 + 0.1, 1e-3);
  Pcm pcm = ReadOgg(dir / "out" / sounds[0].file);
  ASSERT_GT(pcm.samples.size(), 4410u);
  // The tail is the last 4410 samples. Cutting 500 from both ends leaves its middle, away from the
  // last step and the end of the stream. The release of 0.3 s outlasts the tail, so sound is
  // expected there.
  std::vector<int16_t> tail(pcm.samples.end() - 4410 + 500, pcm.samples.end() - 500);
  EXPECT_GT(Peak(tail), 0.05) << "the last notes ring out over the tail";
  fs::remove_all(dir);
}

TEST(GameDataSound, BadSoundSourcesNameFileLineAndField) {
  struct Case { const char* what; const char* text; int line; const char* field; };
  const Case cases[] = {
      {"unknown kind", "sound 1 a song\nstep 100\n", 1, "kind"},
      {"bad note", "sound 1 a effect\nstep 100\ninstrument i square\nchannel 1 i C4 H4\n", 4, "note"},
      {"undefined instrument", "sound 1 a effect\nstep 100\nchannel 1 i C4\n", 3, "instrument"},
      {"bad wave", "sound 1 a effect\nstep 100\ninstrument i sine\n", 3, "wave"},
      {"duty out of range", "sound 1 a effect\nstep 100\ninstrument i square duty 2\n", 3, "duty"},
      {"channel 5", "sound 1 a effect\nstep 100\ninstrument i square\nchannel 5 i C4\n", 4, "channel"},
      {"hold with no note", "sound 1 a effect\nstep 100\ninstrument i square\nchannel 1 i - C4\n", 4, "note"},
      {"unknown pattern", "sound 1 a effect\nstep 100\ninstrument i square\nchannel 1 i @x\n", 4, "pattern"},
      {"no step", "sound 1 a effect\ninstrument i square\nchannel 1 i C4\n", 0, "step"},
      {"unknown field", "sound 1 a effect\nstep 100\nloud 3\n", 3, "field"},
      {"patterns past the step limit",
       "sound 1 a effect\nstep 100\ninstrument i square\npattern a C4 C4 C4 C4 C4 C4 C4 C4\npattern b @a*64\n"
       "pattern c @b*64\npattern d @c*64\n", 7, "pattern"},
      {"too long to render", "sound 1 a effect\nstep 2000\ninstrument i square\npattern a C4 - - - - - - -\n"
       "channel 1 i @a*64\n", 0, "step"},
  };
  for (const Case& c : cases) {
    fs::path dir = FreshDir("bad");
    fs::create_directories(dir / "sounds");
    std::ofstream(dir / "sounds" / "a.txt") << c.text;
    try {
      Sounds_Build(dir, dir / "out");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const SourceError& e) {
      EXPECT_EQ(e.line, c.line) << c.what << ": " << e.what();
      EXPECT_EQ(e.field, c.field) << c.what << ": " << e.what();
      EXPECT_EQ(fs::path(e.file).filename(), "a.txt") << c.what;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
