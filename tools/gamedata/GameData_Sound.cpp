// The sound sources: one sound a file in sounds/*.txt, played by the synthesiser.
//
//   sound <index> <name> effect|music   effect: a WAV file (kind 101); music: Ogg (kind 102)
//   volume <0..1>                       the archive's volume, 1 when absent
//   step <milliseconds>                 the length of one sequencer step
//   tail <game steps>                   optional: 1/60 s each, rendered after the last step so
//                                       the last notes ring out under the piece that follows
//   instrument <name> <square|triangle|noise> [<key> <value>]...
//       keys: duty, attack, decay, sustain, release (seconds or level), slide (semitones a
//       second), vibrato (semitones) with rate (cycles a second), volume
//   pattern <name> <tokens>...          a run of steps that channel lines can name
//   channel <1..4> <instrument> <tokens>...   more lines for one channel append
// Tokens, one a step: a note (a letter, then 's' for sharp, since '#' starts a comment, or 'b'
// for flat, then the octave 0-8: C4, Fs3, Bb5), '-' holds the note before, '.' is silence;
// @name inserts a pattern, @name*3 three times. A channel plays one note at a time.
// Peaks are scaled to stay clear of full scale (effects at -1.4 dBFS, music lower still, for
// the Ogg encoder's overshoot).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "tools/archive/ArchiveWriter.h"
#include "tools/gamedata/GameData_Text.h"
#include "tools/gamedata/GameData_Synth.h"

namespace gamedata {

namespace {

constexpr size_t kMaxSteps = 65536;
constexpr double kMaxSeconds = 600.0;

// A token as a MIDI pitch; -1 when it is not a note.
int NotePitch(const std::string& t) {
  static const int base[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (t.size() < 2 || t[0] < 'A' || t[0] > 'G') return -1;
  int pitch = base[t[0] - 'A'];
  size_t k = 1;
  if (t[k] == 's') { ++pitch; ++k; }
  else if (t[k] == 'b') { --pitch; ++k; }
  if (k + 1 != t.size() || t[k] < '0' || t[k] > '8') return -1;
  return pitch + 12 * (t[k] - '0' + 1);
}

std::vector<unsigned char> WavBytes(const std::vector<int16_t>& pcm) {
  std::vector<unsigned char> out;
  auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k))); };
  auto u16 = [&](uint16_t v) { out.push_back(static_cast<unsigned char>(v)); out.push_back(static_cast<unsigned char>(v >> 8)); };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  tag("RIFF");
  u32(36 + data);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);                 // PCM
  u16(1);                 // mono
  u32(kSynthRate);
  u32(kSynthRate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(data);
  for (int16_t s : pcm) u16(static_cast<uint16_t>(s));
  return out;
}

struct ParsedSound {
  SoundOut out;
  Song song;
};

void ReadInstrument(const std::string& file, const TextLine& line, Song& song, std::map<std::string, int>& names) {
  Instrument ins;
  ins.name = Text_Word(file, line, 1, "instrument name");
  const std::string& wave = Text_Word(file, line, 2, "wave");
  if (wave == "square") ins.wave = Wave::Square;
  else if (wave == "triangle") ins.wave = Wave::Triangle;
  else if (wave == "noise") ins.wave = Wave::Noise;
  else throw SourceError(file, line.number, "wave", "'" + wave + "' is not square, triangle or noise");
  for (size_t w = 3; w < line.words.size(); w += 2) {
    const std::string& key = line.words[w];
    if (key == "duty") ins.duty = Text_Real(file, line, w + 1, key, 0.05, 0.95);
    else if (key == "attack") ins.attack = Text_Real(file, line, w + 1, key, 0.0, 10.0);
    else if (key == "decay") ins.decay = Text_Real(file, line, w + 1, key, 0.0, 10.0);
    else if (key == "sustain") ins.sustain = Text_Real(file, line, w + 1, key, 0.0, 1.0);
    else if (key == "release") ins.release = Text_Real(file, line, w + 1, key, 0.0, 10.0);
    else if (key == "slide") ins.slide = Text_Real(file, line, w + 1, key, -200.0, 200.0);
    else if (key == "vibrato") ins.vibratoDepth = Text_Real(file, line, w + 1, key, 0.0, 12.0);
    else if (key == "rate") ins.vibratoRate = Text_Real(file, line, w + 1, key, 0.0, 50.0);
    else if (key == "volume") ins.volume = Text_Real(file, line, w + 1, key, 0.0, 1.0);
    else throw SourceError(file, line.number, "instrument", "unknown key '" + key + "'");
  }
  if (!names.emplace(ins.name, static_cast<int>(song.instruments.size())).second)
    throw SourceError(file, line.number, "instrument name", ins.name + " is given twice");
  song.instruments.push_back(ins);
}

// Expands a line's tokens from word `from` on (patterns inlined).
std::vector<std::string> Tokens(const std::string& file, const TextLine& line, size_t from,
                                const std::map<std::string, std::vector<std::string>>& patterns) {
  std::vector<std::string> out;
  for (size_t w = from; w < line.words.size(); ++w) {
    const std::string& t = line.words[w];
    if (t[0] == '@') {
      std::string name = t.substr(1);
      int times = 1;
      if (auto star = name.find('*'); star != std::string::npos) {
        TextLine count = line;
        count.words = {name.substr(star + 1)};
        times = Text_Int(file, count, 0, "repeat", 1, 64);
        name.erase(star);
      }
      auto it = patterns.find(name);
      if (it == patterns.end()) throw SourceError(file, line.number, "pattern", "'" + name + "' is not defined");
      if (out.size() + it->second.size() * static_cast<size_t>(times) > kMaxSteps)
        throw SourceError(file, line.number, "pattern", "more than 65536 steps");
      for (int k = 0; k < times; ++k) out.insert(out.end(), it->second.begin(), it->second.end());
    } else if (t == "-" || t == "." || NotePitch(t) >= 0) {
      out.push_back(t);
    } else {
      throw SourceError(file, line.number, "note", "'" + t + "' is not a note, '-', '.' or @pattern");
    }
  }
  return out;
}

ParsedSound ReadSound(const fs::path& path) {
  std::string file = path.string();
  std::vector<TextLine> lines = Text_ReadLines(path);
  if (lines.empty()) throw SourceError(file, 0, "sound", "empty file");
  ParsedSound p;
  const TextLine& head = lines[0];
  if (head.words[0] != "sound") throw SourceError(file, head.number, "sound", "the file must start with 'sound'");
  p.out.index = Text_Int(file, head, 1, "index", 0, 65535);
  p.out.name = Text_Word(file, head, 2, "name");
  const std::string& kind = Text_Word(file, head, 3, "kind");
  if (kind == "effect") p.out.kind = 101;
  else if (kind == "music") p.out.kind = 102;
  else throw SourceError(file, head.number, "kind", "'" + kind + "' is not effect or music");
  std::map<std::string, int> instruments;
  std::map<std::string, std::vector<std::string>> patterns;
  std::vector<std::vector<std::string>> channelTokens;
  std::vector<int> channelInstrument;
  std::vector<int> channelLine;
  bool haveStep = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    const std::string& key = line.words[0];
    if (key == "volume") {
      p.out.volume = static_cast<float>(Text_Real(file, line, 1, "volume", 0.0, 1.0));
    } else if (key == "step") {
      p.song.stepSeconds = Text_Real(file, line, 1, "step", 5.0, 2000.0) / 1000.0;
      haveStep = true;
    } else if (key == "tail") {
      p.song.tailSeconds = Text_Int(file, line, 1, "tail", 0, 600) / 60.0;
    } else if (key == "instrument") {
      ReadInstrument(file, line, p.song, instruments);
    } else if (key == "pattern") {
      const std::string& name = Text_Word(file, line, 1, "pattern name");
      if (patterns.count(name)) throw SourceError(file, line.number, "pattern name", name + " is given twice");
      patterns[name] = Tokens(file, line, 2, patterns);
    } else if (key == "channel") {
      size_t ch = static_cast<size_t>(Text_Int(file, line, 1, "channel", 1, 4)) - 1;
      const std::string& insName = Text_Word(file, line, 2, "instrument");
      auto it = instruments.find(insName);
      if (it == instruments.end()) throw SourceError(file, line.number, "instrument", "'" + insName + "' is not defined");
      if (channelTokens.size() <= ch) {
        channelTokens.resize(ch + 1);
        channelInstrument.resize(ch + 1, -1);
        channelLine.resize(ch + 1, 0);
      }
      if (channelInstrument[ch] >= 0 && channelInstrument[ch] != it->second)
        throw SourceError(file, line.number, "instrument", "channel " + std::to_string(ch + 1) + " already plays another");
      channelInstrument[ch] = it->second;
      channelLine[ch] = line.number;
      auto tokens = Tokens(file, line, 3, patterns);
      if (channelTokens[ch].size() + tokens.size() > kMaxSteps)
        throw SourceError(file, line.number, "channel", "more than 65536 steps");
      channelTokens[ch].insert(channelTokens[ch].end(), tokens.begin(), tokens.end());
    } else {
      throw SourceError(file, line.number, "field", "unknown field '" + key + "'");
    }
  }
  if (!haveStep) throw SourceError(file, 0, "step", "missing");
  for (size_t ch = 0; ch < channelTokens.size(); ++ch) {
    if (channelInstrument[ch] < 0) continue;
    SynthChannel c;
    c.instrument = channelInstrument[ch];
    for (size_t s = 0; s < channelTokens[ch].size(); ++s) {
      const std::string& t = channelTokens[ch][s];
      if (t == "-") {
        if (c.notes.empty() || c.notes.back().start + c.notes.back().steps != static_cast<int>(s))
          throw SourceError(file, channelLine[ch], "note", "'-' at step " + std::to_string(s) + " holds no note");
        ++c.notes.back().steps;
      } else if (t != ".") {
        c.notes.push_back({static_cast<int>(s), 1, NotePitch(t)});
      }
    }
    p.song.steps = std::max(p.song.steps, static_cast<int>(channelTokens[ch].size()));
    p.song.channels.push_back(std::move(c));
  }
  if (p.song.steps == 0) throw SourceError(file, 0, "channel", "no notes");
  if (p.song.steps * p.song.stepSeconds + p.song.tailSeconds > kMaxSeconds)
    throw SourceError(file, 0, "step", "the sound would last longer than 600 s");
  // Effects keep clear of clipping; music leaves room for the encoder's overshoot on square edges.
  p.song.peak = p.out.kind == 101 ? 0.85 : 0.70;
  return p;
}

}  // namespace

std::vector<SoundOut> Sounds_Build(const fs::path& dataDir, const fs::path& outDir) {
  std::map<int, SoundOut> byIndex;
  std::set<std::string> names;
  std::vector<std::pair<ParsedSound, std::string>> parsed;
  for (const fs::path& path : Text_ListFiles(dataDir / "sounds")) {
    ParsedSound p = ReadSound(path);
    if (byIndex.count(p.out.index))
      throw SourceError(path.string(), 1, "index", std::to_string(p.out.index) + " is also " + byIndex[p.out.index].name);
    if (!names.insert(p.out.name).second) throw SourceError(path.string(), 1, "name", p.out.name + " is given twice");
    byIndex[p.out.index] = p.out;
    parsed.emplace_back(std::move(p), path.string());
  }
  fs::create_directories(outDir);
  std::vector<SoundOut> out;
  for (auto& [p, file] : parsed) {
    std::vector<int16_t> pcm = Synth_Render(p.song);
    p.out.seconds = static_cast<double>(pcm.size()) / kSynthRate;
    std::vector<unsigned char> bytes;
    if (p.out.kind == 101) {
      p.out.file = "snd_" + std::to_string(p.out.index) + "_" + p.out.name + ".wav";
      bytes = WavBytes(pcm);
    } else {
      p.out.file = "snd_" + std::to_string(p.out.index) + "_" + p.out.name + ".ogg";
      std::vector<uint8_t> ogg = kvarchive::EncodeOggVorbis(pcm, 1, kSynthRate);
      if (ogg.empty()) throw SourceError(file, 0, "music", "the Ogg Vorbis encoder failed");
      bytes.assign(ogg.begin(), ogg.end());
    }
    Output_WriteWhole(outDir / p.out.file, bytes);
    out.push_back(p.out);
  }
  std::sort(out.begin(), out.end(), [](const SoundOut& a, const SoundOut& b) { return a.index < b.index; });
  return out;
}

}  // namespace gamedata
