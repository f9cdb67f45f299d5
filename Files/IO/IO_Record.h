// The command-line recorder: with "-record" every frame's input state is appended to a file
// (one 5,146-byte record a frame, flushed), with "-playback" each frame's state is read from
// such a file in place of the window's input. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kIOFrameRecordSize = 5146;

// Opens the file the options name (a playback name wins and switches recording off); a file
// already open is closed first. Empty names open nothing.
void IO_OpenRecordFile(const std::string& recordPath, const std::string& playbackPath);
void IO_CloseRecordFile();
// The frame's playback step: true while the run plays input back (the window's input is then
// not latched), whether or not a record was left to read. A last record cut short ends the
// playback with a line naming the file and the bytes it held; the state is then left alone.
bool IO_PlaybackFileFrame();
// Appends the frame's state when recording and flushes it.
void IO_RecordFileFrame();

// The frame state as one record and back (the typed text's last unit is always 0 after).
void IO_EncodeFrameRecord(uint8_t* out);
void IO_DecodeFrameRecord(const uint8_t* in);
