// The buffer recorder scripts drive through the kst_ builtins: it records the mouse devices
// and keyboard the flags select into a buffer, saves it zlib-compressed into the save area
// with the random generator's state, and plays such a file back into the frame state. All
// problems print a line on the debug console and leave the recorder as it was. Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"

// Stream tag and flag bits.
constexpr int32_t kRecorderTag = 20817;
constexpr int32_t kRecordOneMouse = 1, kRecordTenMice = 2, kRecordKeyboard = 4;
// A recording never inflates past this.
constexpr int64_t kRecorderMaxData = int64_t(64) << 20;

class InputRecorder {
 public:
  void StartRecording(int32_t flags);
  void RecordFrame();
  void SaveRecording(const char* file);
  void StartPlayback();
  void PlaybackFrame();
  // The data of a recording file after inflation, checked whole before anything changes.
  bool LoadData(const uint8_t* data, size_t size, const char* file);

  bool Recording() const { return m_recording; }
  bool Playing() const { return m_playing; }
  int32_t FrameCount() const { return m_frameCount; }
  int32_t FramesDone() const { return m_frames; }
  int32_t RecordBuffer() const { return m_recordBuffer; }
  int32_t PlayBuffer() const { return m_playBuffer; }
  // Bytes one frame takes with the given flags.
  static int64_t FrameSize(int32_t flags);
  // Idle, buffers freed (shutdown, tests).
  void Reset();

 private:
  bool m_hasLabel = false;
  std::string m_label;
  int32_t m_reserved = 0;
  int32_t m_recordBuffer = -1, m_playBuffer = -1;
  int32_t m_frameCount = 0;
  int64_t m_countAt = 0;      // where the frame count sits in the record buffer
  int64_t m_playLength = 0;   // the inflated size
  int64_t m_playAt = 0;       // the next frame's position in the play buffer
  int32_t m_flags = 0;
  int32_t m_frames = 0;
  bool m_playing = false, m_recording = false;
};

InputRecorder& IO_Recorder();
// A recording file's zlib stream inflated, at most kRecorderMaxData bytes; false with the
// reason when it is damaged, cut short or too large.
bool IO_InflateRecording(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out, std::string* why);
// The file read from the bundle, else the save area, inflated and loaded into the recorder.
void IO_LoadPlayback(InputRecorder* recorder, const char* file);
// The frame's step after the latch: a frame recorded while recording, else played back while
// playing.
void IO_RecorderStep();

// kst_record_input_playback (flags), kst_save_input_playback (file), kst_input_playback (file).
void F_KstRecordInputPlayback(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_KstSaveInputPlayback(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_KstInputPlayback(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
