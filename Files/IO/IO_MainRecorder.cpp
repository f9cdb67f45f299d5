// The buffer recorder: recording into a buffer, the compressed file, checked loading and
// playback into the frame state; the three kst_ builtins.
#include "Files/IO/IO_Recorder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_FrameState.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"

namespace {

// Records chosen parts of the frame state into a growing buffer, saves it compressed, and plays a
// loaded one back into the frame state. A recording is a header with the random generator's state,
// a frame count and flags, then a zero-ended label, then frames of equal size whose content the
// flags select. IO_RecorderStep, a hook of IO_Update, does either recording or playback, since the
// start methods refuse while the other is on. Loading inflates and checks the data first and
// replaces the earlier recording only afterwards. The frame count reaches the header when
// SaveRecording runs.
constexpr int64_t kHeaderWords = 1 + 18 + 3;   // tag, generator, reserved, count, flags
// Counted in 32-bit values. With five buttons a device takes 4 + 15 + 2 = 21, and 256 keys make
// the keyboard 2 + 768 + 3 = 773; EncodeFrame must write exactly that many.
constexpr int kDeviceValues = 4 + 3 * kIOButtons + 2;
constexpr int kKeyboardValues = 2 + 3 * kIOKeys + 3;

InputRecorder s_recorder;

// The ten-mice bit wins when both mouse bits are set.
int Devices(int32_t flags) { return flags & kRecordTenMice ? kIODevices : flags & kRecordOneMouse ? 1 : 0; }

void PutI32(std::vector<uint8_t>* out, int32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// One frame of the state the flags select.
void EncodeFrame(int32_t flags, std::vector<uint8_t>* out) {
  // Each flag takes four bytes, like the numbers. Devices come first, then the keyboard, and
  // DecodeFrame reads back in this order.
  const IOFrameState& f = IO_Frame();
  for (int d = 0; d < Devices(flags); ++d) {
    for (int v : {f.devX[d], f.devY[d], f.lastButton[d], f.currentButton[d]}) PutI32(out, v);
    for (int b = 0; b < kIOButtons; ++b) {
      const int i = d * kIOButtons + b;
      for (int v : {f.bHeld[i], f.bReleased[i], f.bPressed[i]}) PutI32(out, v);
    }
    PutI32(out, f.wheelUp[d]);
    PutI32(out, f.wheelDown[d]);
  }
  if (!(flags & kRecordKeyboard)) return;
  PutI32(out, f.lastKey);
  PutI32(out, f.currentKey);
  for (int k = 0; k < kIOKeys; ++k)
    for (int v : {f.held[k], f.released[k], f.pressed[k]}) PutI32(out, v);
  for (bool v : {f.injected.pressed, f.injected.released, f.injected.held}) PutI32(out, v);
}

// The reverse of EncodeFrame; the caller has checked that a whole frame is there.
void DecodeFrame(int32_t flags, const uint8_t* p) {
  IOFrameState& f = IO_Frame();
  // Each call moves p on, so the assignments below must stay in the order EncodeFrame wrote them.
  auto next = [&p] {
    const int32_t v = GetI32(p);
    p += 4;
    return v;
  };
  for (int d = 0; d < Devices(flags); ++d) {
    f.devX[d] = next();
    f.devY[d] = next();
    if (d == 0) {
      f.mouseX = f.devX[0];
      f.mouseY = f.devY[0];
    }
    f.lastButton[d] = next();
    f.currentButton[d] = next();
    for (int b = 0; b < kIOButtons; ++b) {
      const int i = d * kIOButtons + b;
      f.bHeld[i] = next() != 0;
      f.bReleased[i] = next() != 0;
      f.bPressed[i] = next() != 0;
    }
    f.wheelUp[d] = next() != 0;
    f.wheelDown[d] = next() != 0;
  }
  if (!(flags & kRecordKeyboard)) return;
  f.lastKey = next();
  f.currentKey = next();
  for (int k = 0; k < kIOKeys; ++k) {
    f.held[k] = next() != 0;
    f.released[k] = next() != 0;
    f.pressed[k] = next() != 0;
  }
  f.injected.pressed = next() != 0;
  f.injected.released = next() != 0;
  f.injected.held = next() != 0;
}

}  // namespace

bool IO_InflateRecording(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, std::string* why) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    *why = "the inflater could not start";
    return false;
  }
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  // Room for one byte past the limit, so a stream that reaches it is known to go on.
  out->assign(static_cast<size_t>(std::min<int64_t>(kRecorderMaxData + 1, std::max<size_t>(in.size() * 4, 65536))), 0);
  int rc = Z_OK;
  while (rc == Z_OK) {
    // The buffer grows only when full: 10,000 bytes of input start at the 65,536 minimum, then go
    // to 131,072, and so on up to one byte past the limit.
    if (z.total_out == out->size()) {
      if (int64_t(out->size()) > kRecorderMaxData) break;
      out->resize(static_cast<size_t>(std::min<int64_t>(kRecorderMaxData + 1, int64_t(out->size()) * 2)));
    }
    // Recomputed on each pass, because resize may have moved the data.
    z.next_out = out->data() + z.total_out;
    z.avail_out = static_cast<uInt>(out->size() - z.total_out);
    // Input that stops early makes zlib return Z_BUF_ERROR once no progress is possible, which
    // ends the loop and is refused below.
    rc = inflate(&z, Z_NO_FLUSH);
  }
  const size_t got = z.total_out;
  inflateEnd(&z);
  if (int64_t(got) > kRecorderMaxData) {
    *why = "it inflates past 64 MiB";
    return false;
  }
  if (rc != Z_STREAM_END) {
    *why = "its compressed data is damaged or cut short";
    return false;
  }
  out->resize(got);
  return true;
}

namespace {

void Refuse(const char* file, const std::string& why) {
  DebugConsoleOutput("Input playback %s refused: %s\n", file ? file : "", why.c_str());
}

}  // namespace

InputRecorder& IO_Recorder() { return s_recorder; }

// With 5 buttons, 256 keys and 10 devices, the flags for ten mice and keyboard give 4 * (210 +
// 773) = 3,932 bytes; flags 0 gives 0.
int64_t InputRecorder::FrameSize(int32_t flags) {
  return 4 * (int64_t(Devices(flags)) * kDeviceValues + (flags & kRecordKeyboard ? kKeyboardValues : 0));
}

void InputRecorder::Reset() { *this = InputRecorder{}; }

void InputRecorder::StartRecording(int32_t flags) {
  if (m_playing) {
    DebugConsoleOutput("Input already playing back, can't record\n");
    return;
  }
  if (m_recording) {
    DebugConsoleOutput("Input already recording, can't record\n");
    return;
  }
  // A recording whose save failed still occupies the buffer, so it blocks a new one until a save
  // succeeds or Reset forgets it.
  if (Buffer_Get(m_recordBuffer)) {
    DebugConsoleOutput("Record buffer already set, can't record\n");
    return;
  }
  m_recordBuffer = Buffer_Create(1024, BUFFER_GROW, 1);
  IBuffer* b = Buffer_Get(m_recordBuffer);
  if (!b) return;
  m_recording = true;
  // Only the three known bits are kept: a recording must load again.
  m_flags = flags & (kRecordOneMouse | kRecordTenMice | kRecordKeyboard);
  // The generator's state goes into the header so that loading can restore it and a replay starts
  // from the same random sequence.
  RandomState rs;
  Random_GetState(&rs);
  std::vector<uint8_t> head;
  PutI32(&head, kRecorderTag);
  PutI32(&head, static_cast<int32_t>(rs.seed));
  PutI32(&head, static_cast<int32_t>(rs.index));
  for (uint32_t w : rs.words) PutI32(&head, static_cast<int32_t>(w));
  PutI32(&head, m_reserved);
  // Byte offset 4 * (1 + 18 + 1) = 80. The count is unknown now, so a zero holds its place until
  // SaveRecording fills it in.
  m_countAt = static_cast<int64_t>(head.size());
  PutI32(&head, 0);
  PutI32(&head, m_flags);
  // A lone byte 4 stands for no label; LoadData turns it back into an unset one.
  const std::string label = m_hasLabel ? m_label : std::string("\x04");
  head.insert(head.end(), label.begin(), label.end());
  head.push_back(0);
  b->WriteBytes(head.data(), 1, static_cast<int64_t>(head.size()));
  m_frameCount = 0;
  m_frames = 0;
}

void InputRecorder::RecordFrame() {
  if (!m_recording) {
    DebugConsoleOutput("Not recording, can't record frame\n");
    return;
  }
  IBuffer* b = Buffer_Get(m_recordBuffer);
  if (!b) {
    DebugConsoleOutput("Unable to find RecordBuffer, can't record frame\n");
    return;
  }
  ++m_frameCount;
  ++m_frames;
  std::vector<uint8_t> frame;
  EncodeFrame(m_flags, &frame);
  // With flags 0 a frame has no bytes, yet it is counted.
  if (!frame.empty()) b->WriteBytes(frame.data(), 1, static_cast<int64_t>(frame.size()));
}

void InputRecorder::SaveRecording(const char* file) {
  // Recording stops here whatever happens to the save, so no frame can follow the count written
  // below.
  m_recording = false;
  IBuffer* b = Buffer_Get(m_recordBuffer);
  if (!b) {
    DebugConsoleOutput("Unable to find RecordBuffer, can't save recording\n");
    return;
  }
  // Skipped when the buffer no longer reaches as far as the count field.
  if (m_countAt + 4 <= b->m_usedSize && m_countAt + 4 <= b->m_size) {
    std::vector<uint8_t> count;
    PutI32(&count, m_frameCount);
    std::memcpy(b->m_data + m_countAt, count.data(), 4);
  }
  int64_t length = 0;
  // The compressed block belongs to this method and is freed whether or not the write succeeds.
  uint8_t* packed = b->Compress(0, b->m_usedSize, &length);
  if (!packed || length <= 0) {
    if (packed) MemoryManager::Free(packed);
    DebugConsoleOutput("Unable to Compress buffer\n");
    return;
  }
  const bool written = file && LoadSave_WriteSaveFile(file, packed, static_cast<size_t>(length));
  MemoryManager::Free(packed);
  if (!written) {
    // The recording is kept so a save under another name can still succeed.
    DebugConsoleOutput("Unable to save input recording %s\n", file ? file : "");
    return;
  }
  Buffer_Free(m_recordBuffer);
  m_recordBuffer = -1;
}

bool InputRecorder::LoadData(const uint8_t* data, size_t size, const char* file) {
  if (size < 4) {
    Refuse(file, "it is shorter than its tag");
    return false;
  }
  const int32_t tag = GetI32(data);
  // The tag is compared before the full header length, so a file of another format is reported as
  // a mismatch even if it is short.
  if (tag != kRecorderTag) {
    DebugConsoleOutput("Version mismatch in input playback %d to %d \n", tag, kRecorderTag);
    return false;
  }
  // The fixed header is 22 words, 88 bytes; the label and its zero come on top.
  if (int64_t(size) < kHeaderWords * 4) {
    Refuse(file, "its header is cut short");
    return false;
  }
  const uint8_t* p = data + 4;
  RandomState rs;
  rs.seed = static_cast<uint32_t>(GetI32(p));
  rs.index = static_cast<uint32_t>(GetI32(p + 4));
  for (int i = 0; i < 16; ++i) rs.words[i] = static_cast<uint32_t>(GetI32(p + 8 + 4 * i));
  p += 4 * 18;
  const int32_t reserved = GetI32(p), frames = GetI32(p + 4), flags = GetI32(p + 8);
  p += 12;
  if (flags < 0 || flags > 7) {
    Refuse(file, "its flags " + std::to_string(flags) + " are not 0 to 7");
    return false;
  }
  const uint8_t* end = data + size;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
  if (!zero) {
    Refuse(file, "its label has no end");
    return false;
  }
  const int64_t frameBytes = FrameSize(flags), rest = end - (zero + 1);
  // Multiplied in 64 bits, so a huge count cannot wrap and pass. Extra bytes after the frames are
  // allowed.
  if (frames < 0 || int64_t(frames) * frameBytes > rest) {
    Refuse(file, std::to_string(frames) + " frames of " + std::to_string(frameBytes) + " bytes need more than the " +
                     std::to_string(rest) + " bytes that follow the header");
    return false;
  }
  // Checked: the recording replaces whatever was loaded before.
  const int32_t index = Buffer_Create(static_cast<int64_t>(size), BUFFER_FIXED, 1);
  IBuffer* b = Buffer_Get(index);
  if (!b) return false;
  b->WriteBytes(data, 1, static_cast<int64_t>(size));
  // The old buffer is released after the new one exists, so a failed creation loses nothing.
  if (Buffer_Get(m_playBuffer)) Buffer_Free(m_playBuffer);
  m_playBuffer = index;
  // The random sequence changes at loading, not at the first played frame.
  Random_SetState(&rs);
  m_reserved = reserved;
  m_frameCount = frames;
  m_flags = flags;
  m_label.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(zero - p));
  m_hasLabel = m_label != "\x04";
  if (!m_hasLabel) m_label.clear();
  m_playLength = static_cast<int64_t>(size);
  // The first frame starts after the label's zero: without a label that is 88 + 1 + 1 = 90.
  m_playAt = zero + 1 - data;
  m_frames = 0;
  DebugConsoleOutput("Found input playback of %d frames \n", frames);
  return true;
}

// Whether a recording is loaded is not tested here; PlaybackFrame looks for the buffer on each
// frame.
void InputRecorder::StartPlayback() {
  if (m_playing) {
    DebugConsoleOutput("Input already playing back\n");
    return;
  }
  if (m_recording) {
    DebugConsoleOutput("Input already recording, can't playback\n");
    return;
  }
  m_playing = true;
}

void InputRecorder::PlaybackFrame() {
  if (m_recording) {
    DebugConsoleOutput("Recording, can't playback frame\n");
    return;
  }
  IBuffer* b = Buffer_Get(m_playBuffer);
  if (!b) {
    DebugConsoleOutput("Unable to find PlayBuffer, can't playback frame\n");
    return;
  }
  // A script may have resized the buffer: only bytes it still holds are read.
  const int64_t length = std::min({m_playLength, b->m_usedSize, b->m_size});
  // The end is found from the bytes left; m_frameCount is not consulted.
  const int64_t frameBytes = FrameSize(m_flags), left = length - m_playAt;
  // Frames of no values (flags 0) end the playback at once, whatever bytes follow.
  if (frameBytes == 0 || left < frameBytes) {
    DebugConsoleOutput("Ending playback as we have reached the end of the buffer %d\n", static_cast<int>(m_playLength));
    // Cleared before the event is queued, so playback already counts as off when the event is
    // handled.
    m_playing = false;
    const DsMapPair pairs[] = {{"type", 0, "ReplayPlaybackStopped"}};
    AsyncEvent_QueueMap(DsMap_CreateFromPairs(1, pairs), kAsyncEventSystem);
    return;
  }
  ++m_frames;
  DecodeFrame(m_flags, b->m_data + m_playAt);
  m_playAt += frameBytes;
}

void IO_LoadPlayback(InputRecorder* recorder, const char* file) {
  std::vector<uint8_t> packed;
  // The bundle is tried first; the save area is read only if that fails.
  if (!file || !(LoadSave_ReadBundleFile(file, &packed) || LoadSave_ReadSaveFile(file, &packed))) {
    DebugConsoleOutput("Unable to load file unable to playback input %s\n", file ? file : "");
    return;
  }
  std::vector<uint8_t> data;
  std::string why;
  if (!IO_InflateRecording(packed, &data, &why)) {
    Refuse(file, why);
    return;
  }
  recorder->LoadData(data.data(), data.size(), file);
}

void IO_RecorderStep() {
  // IO_Update calls this after the latch, so recording captures the frame's live input and
  // playback overwrites the parts its flags select.
  if (s_recorder.Recording()) s_recorder.RecordFrame();
  else if (s_recorder.Playing()) s_recorder.PlaybackFrame();
}

// Without an argument the call does nothing and returns undefined.
void F_KstRecordInputPlayback(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetUndefined(&result);
  if (argc >= 1) s_recorder.StartRecording(Arg_GetInt32(args, 0));
}

void F_KstSaveInputPlayback(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetUndefined(&result);
  if (argc >= 1) s_recorder.SaveRecording(Arg_GetString(args, 0));
}

void F_KstInputPlayback(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetUndefined(&result);
  if (argc < 1) return;
  IO_LoadPlayback(&s_recorder, Arg_GetString(args, 0));
  s_recorder.StartPlayback();
}
