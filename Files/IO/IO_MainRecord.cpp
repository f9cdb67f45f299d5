// The "-record" and "-playback" file: the frame state as raw little-endian records.
#include "Files/IO/IO_Record.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/IO_FrameState.h"

namespace {

// Saves the frame state to a file as one fixed-size record per frame, or plays such a file back.
// IO_EncodeFrameRecord and IO_DecodeFrameRecord walk the same fields in the same order, which is
// the file format, so a change to one needs the same change in the other. IO_PlaybackFileFrame and
// IO_RecordFileFrame work as the first and last hooks of IO_Update and share s_rec, which
// IO_OpenRecordFile sets to one mode at most. A null file in either mode means that opening failed
// or the work has ended.
struct RecordFile {
  std::FILE* file = nullptr;
  std::string name;
  bool playing = false, recording = false;
};
RecordFile s_rec;

// No bounds are checked, so the buffer must hold kIOFrameRecordSize bytes. 0x01020304 is stored as
// 04 03 02 01 whatever the host's byte order.
struct Writer {
  uint8_t* p;
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void I32(int v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(const uint8_t* b, size_t n) {
    std::memcpy(p, b, n);
    p += n;
  }
};

struct Reader {
  const uint8_t* p;
  uint32_t U32() {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    return v;
  }
  int I32() { return static_cast<int>(U32()); }
  // Flags come back as 0 or 1 whatever the byte held.
  void Flags(uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) b[i] = p[i] != 0;
    p += n;
  }
};

}  // namespace

void IO_EncodeFrameRecord(uint8_t* out) {
  const IOFrameState& f = IO_Frame();
  Writer w{out};
  w.U32(f.lastChar);
  for (uint32_t unit : f.text) w.U32(unit);
  w.I32(f.lastKey);
  w.I32(f.currentKey);
  w.Bytes(f.held, kIOKeys);
  w.Bytes(f.released, kIOKeys);
  w.Bytes(f.pressed, kIOKeys);
  for (int b : f.lastButton) w.I32(b);
  for (int b : f.currentButton) w.I32(b);
  w.Bytes(f.bHeld, sizeof f.bHeld);
  w.Bytes(f.bReleased, sizeof f.bReleased);
  w.Bytes(f.bPressed, sizeof f.bPressed);
  w.Bytes(f.wheelUp, kIODevices);
  w.Bytes(f.wheelDown, kIODevices);
  w.I32(f.cursorX);
  w.I32(f.cursorY);
  w.I32(f.mouseX);
  w.I32(f.mouseY);
}

void IO_DecodeFrameRecord(const uint8_t* in) {
  IOFrameState& f = IO_Frame();
  Reader r{in};
  f.lastChar = r.U32();
  for (uint32_t& unit : f.text) unit = r.U32();
  // A record without a terminator must not make keyboard_string read past the text.
  f.text[kIOTextUnits - 1] = 0;
  f.lastKey = r.I32();
  f.currentKey = r.I32();
  r.Flags(f.held, kIOKeys);
  r.Flags(f.released, kIOKeys);
  r.Flags(f.pressed, kIOKeys);
  for (int& b : f.lastButton) b = r.I32();
  for (int& b : f.currentButton) b = r.I32();
  r.Flags(f.bHeld, sizeof f.bHeld);
  r.Flags(f.bReleased, sizeof f.bReleased);
  r.Flags(f.bPressed, sizeof f.bPressed);
  r.Flags(f.wheelUp, kIODevices);
  r.Flags(f.wheelDown, kIODevices);
  f.cursorX = r.I32();
  f.cursorY = r.I32();
  // The record stores one mouse position; IO_MouseX and IO_MouseY read the device array, so slot 0
  // is set as well.
  f.mouseX = f.devX[0] = r.I32();
  f.mouseY = f.devY[0] = r.I32();
}

void IO_CloseRecordFile() {
  if (s_rec.file) std::fclose(s_rec.file);
  s_rec = RecordFile{};
}

void IO_OpenRecordFile(const std::string& recordPath, const std::string& playbackPath) {
  IO_CloseRecordFile();
  if (!playbackPath.empty()) {
    // Set before the open: with a file that cannot be opened, playback still counts as on and live
    // input stays shut out.
    s_rec.playing = true;
    s_rec.name = playbackPath;
    s_rec.file = std::fopen(playbackPath.c_str(), "rb");
    if (!s_rec.file) DebugConsoleOutput("Unable to open input playback file %s\n", playbackPath.c_str());
  } else if (!recordPath.empty()) {
    s_rec.recording = true;
    s_rec.name = recordPath;
    s_rec.file = std::fopen(recordPath.c_str(), "w+b");
    if (!s_rec.file) DebugConsoleOutput("Unable to open input record file %s\n", recordPath.c_str());
  }
  // setvbuf has to come before the first read or write on the stream.
  if (s_rec.file) std::setvbuf(s_rec.file, nullptr, _IONBF, 0);
}

bool IO_PlaybackFileFrame() {
  if (!s_rec.playing) return false;
  // True without new data keeps IO_Update from latching, so the state stays as the last record
  // left it, apart from the cleared edges.
  if (!s_rec.file) return true;
  uint8_t record[kIOFrameRecordSize];
  const size_t got = std::fread(record, 1, sizeof record, s_rec.file);
  if (got == sizeof record) {
    IO_DecodeFrameRecord(record);
    return true;
  }
  // A file that ends exactly between two records gives 0 and needs no message.
  if (got > 0)
    DebugConsoleOutput("Input playback of %s ended: its last record holds %zu of %zu bytes\n", s_rec.name.c_str(), got,
                       kIOFrameRecordSize);
  // The file is done with; the state keeps what the last whole record gave.
  std::fclose(s_rec.file);
  s_rec.file = nullptr;
  return true;
}

void IO_RecordFileFrame() {
  if (!s_rec.recording || !s_rec.file) return;
  uint8_t record[kIOFrameRecordSize];
  IO_EncodeFrameRecord(record);
  // One failed write ends the recording, since records after a partial one would be misaligned.
  if (std::fwrite(record, 1, sizeof record, s_rec.file) != sizeof record || std::fflush(s_rec.file) != 0) {
    DebugConsoleOutput("Input recording to %s stopped: the file could not be written\n", s_rec.name.c_str());
    std::fclose(s_rec.file);
    s_rec.file = nullptr;
  }
}
