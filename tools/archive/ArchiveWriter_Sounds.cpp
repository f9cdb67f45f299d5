// The sound chunks (SOND, AUDO, AGRP), audio group files, WAV tones and Ogg Vorbis encoding.
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/archive/ArchiveWriter.h"

namespace kvarchive {

namespace {
// Turns sound descriptions and audio bytes into archive chunks, and makes tones and Ogg data to
// fill them. The chunk builders share one pattern: a count, a table of zero offsets, then the
// records, with each slot turned into a reference as its record is reached. AddAudo and
// MakeAudioGroupFile both lay out entries through WriteAudoBody, one inside the writer and one as
// a standalone file. MakeWavTone wraps samples from SineTone, and EncodeOggVorbis reads the same
// interleaved 16-bit layout.
const char* TypeText(int32_t kind) { return kind == 101 || kind <= 0 ? ".wav" : ".ogg"; }

// The AUDO body at the end of `out`: count, offsets (from the start of `out` plus base), then
// each entry as a size word and its bytes, 4-byte aligned.
void WriteAudoBody(std::vector<uint8_t>& out, uint32_t base, const std::vector<AudoEntry>& entries) {
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto patch = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(static_cast<uint32_t>(entries.size()));
  const size_t table = out.size();
  // The whole table is reserved first because an entry's offset is known only once the entries
  // before it are laid out. An absent entry keeps its 0, so later entries keep their index.
  for (size_t i = 0; i < entries.size(); ++i) put(0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].absent) continue;
    while (out.size() % 4) out.push_back(0);
    // The offset points at the size word, not at the bytes. With base 0 and two entries of 5 and 3
    // bytes the table ends at 12, so the first entry lands at 12, ends at 21 and is padded, and
    // the second lands at 24.
    patch(table + 4 * i, base + static_cast<uint32_t>(out.size()));
    put(static_cast<uint32_t>(entries[i].bytes.size()));
    out.insert(out.end(), entries[i].bytes.begin(), entries[i].bytes.end());
  }
}
}  // namespace

int AddSond(ArchiveWriter& writer, const std::vector<SondDesc>& sounds) {
  const int id = writer.AddChunk("SOND");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(sounds.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < sounds.size(); ++i) {
    slots.push_back(b.Size());
    b.U32(0);
  }
  for (size_t i = 0; i < sounds.size(); ++i) {
    const SondDesc& s = sounds[i];
    if (s.absent) continue;
    b.RefAt(slots[i], id, static_cast<uint32_t>(b.Size()));
    if (s.noName) b.U32(0); else b.Str(s.name);
    b.I32(s.kind);
    b.Str(TypeText(s.kind));
    if (s.file.empty()) b.U32(0); else b.Str(s.file);
    b.U32(0);  // effects
    b.F32(s.volume);
    b.F32(1.0f);  // pitch
    b.I32(s.group);
    b.I32(s.dataIndex);
  }
  return id;
}

int AddAudo(ArchiveWriter& writer, const std::vector<AudoEntry>& entries) {
  // The entry offsets are archive offsets: written relative to the body, then made
  // references into the chunk once its place is known.
  const int id = writer.AddChunk("AUDO");
  ChunkBody& b = writer.Body(id);
  std::vector<uint8_t> body;
  WriteAudoBody(body, 0, entries);
  b.Bytes(body.data(), body.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t at = b.ReadU32(4 + 4 * i);
    // A 0 can only mean an absent entry: the count and the table come first, so even a single
    // entry starts at 8.
    if (at != 0) b.RefAt(4 + 4 * i, id, at);
  }
  return id;
}

int AddAgrp(ArchiveWriter& writer, const std::vector<std::string>& names) {
  const int id = writer.AddChunk("AGRP");
  ChunkBody& b = writer.Body(id);
  b.U32(static_cast<uint32_t>(names.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < names.size(); ++i) {
    slots.push_back(b.Size());
    b.U32(0);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    b.RefAt(slots[i], id, static_cast<uint32_t>(b.Size()));
    if (names[i].empty()) b.U32(0); else b.Str(names[i]);
  }
  return id;
}

std::vector<uint8_t> MakeAudioGroupFile(const std::vector<AudoEntry>& entries) {
  std::vector<uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'U', 'D', 'O', 0, 0, 0, 0};
  WriteAudoBody(out, 0, entries);
  // Each size leaves out its own tag and size word and whatever precedes them. With no entries the
  // file is 20 bytes long, AUDO holds 4 and FORM holds 12.
  const uint32_t body = static_cast<uint32_t>(out.size() - 16), form = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(form >> (8 * i));
    out[12 + i] = static_cast<uint8_t>(body >> (8 * i));
  }
  return out;
}

// Samples are interleaved, with the same value in each channel of a frame. At rate 8000 and 2000
// hertz the frames run 0, 12000, 0, -12000.
std::vector<int16_t> SineTone(int rate, int channels, uint32_t frames, double hertz) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
  for (uint32_t f = 0; f < frames; ++f) {
    const double v = std::sin(2.0 * M_PI * hertz * f / rate) * 12000.0;
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(v);
  }
  return pcm;
}

std::vector<uint8_t> MakeWavTone(int rate, int channels, int bits, uint32_t frames, double hertz, uint32_t extraChunk) {
  std::vector<uint8_t> w;
  auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(t[i])); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    w.push_back(static_cast<uint8_t>(v));
    w.push_back(static_cast<uint8_t>(v >> 8));
  };
  tag("RIFF");
  u32(0);
  tag("WAVE");
  if (extraChunk) {
    tag("LIST");
    u32(extraChunk);
    for (uint32_t i = 0; i < extraChunk; ++i) w.push_back(static_cast<uint8_t>('a' + i % 26));
    if (extraChunk & 1) w.push_back(0);
  }
  const int bytes = bits / 8;
  tag("fmt ");
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * bytes));
  u16(static_cast<uint16_t>(channels * bytes));
  u16(static_cast<uint16_t>(bits));
  tag("data");
  const uint32_t size = frames * channels * bytes;
  u32(size);
  const std::vector<int16_t> pcm = SineTone(rate, channels, frames, hertz);
  for (int16_t s : pcm) {
    // 8-bit WAV samples are unsigned around 128, so 12000 becomes 46 + 128 = 174. Widths above two
    // bytes put the sample's high byte last, with zeros before it.
    if (bytes == 1) w.push_back(static_cast<uint8_t>((s >> 8) + 128));
    else if (bytes == 2) u16(static_cast<uint16_t>(s));
    else for (int i = 0; i < bytes; ++i) w.push_back(static_cast<uint8_t>(i == bytes - 1 ? s >> 8 : 0));
  }
  if (size & 1) w.push_back(0);
  const uint32_t riff = static_cast<uint32_t>(w.size() - 8);
  for (int i = 0; i < 4; ++i) w[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return w;
}

std::vector<uint8_t> EncodeOggVorbis(const std::vector<int16_t>& pcm, int channels, int rate) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // A rejected channel count or rate gives an empty result. Only vi has been set up by now, so it
  // alone is cleared.
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet header, comment, code;
  // A Vorbis stream must open with these three packets in this order. Flushing them afterwards
  // ends their page, so the audio starts on a fresh one.
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  auto emit = [&] { out.insert(out.end(), page.header, page.header + page.header_len);
                    out.insert(out.end(), page.body, page.body + page.body_len); };
  while (ogg_stream_flush(&os, &page) != 0) emit();
  const size_t frames = pcm.size() / channels;
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    const size_t n = std::min<size_t>(4096, frames - done);
    if (n == 0) {
      // Reporting 0 frames marks the end of the input, which is what puts the end flag on the last
      // page and lets the loop finish. 10000 frames go in as 4096, 4096, 1808 and then 0.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t f = 0; f < n; ++f)
        for (int c = 0; c < channels; ++c) buf[c][f] = pcm[(done + f) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &page) != 0) {
          emit();
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  // The block is released before the encoder state it was made from, and vi comes last because
  // that state refers to it.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace kvarchive
