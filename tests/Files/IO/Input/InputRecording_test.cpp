// Input recordings: the command-line file (one raw record a frame, played back in place of
// the window's input, a cut last record ending the playback) and the buffer recorder behind
// the kst_ builtins (compressed into the save area with the generator's state, replayed frame
// for frame, files refused whole before anything changes).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Function_Table.h"
#include "Files/Function/Function_Varn.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Random.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

namespace fs = std::filesystem;
using bt::Call;
using Bytes = std::vector<uint8_t>;

namespace {

struct TextConsole : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[2048];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    text += buf;
  }
};

std::vector<std::string>& Stopped() {
  static std::vector<std::string> events;
  return events;
}
void FireSystem(int kind) {
  if (kind != 75) return;
  CDS_Map* map = DsMap_Get(g_AsyncLoadMap);
  if (!map) return;
  RValue key;
  RValue_InitString(&key, "type");
  SDsMapEntry* type = map->Find(&key);
  RValue_FreeAny(&key);
  Stopped().push_back(type && RValue_Kind(&type->value) == VALUE_STRING ? RValue_GetCString(&type->value) : "?");
}
// The system events posted since the last call.
std::vector<std::string> TakeSystemEvents() {
  Stopped().clear();
  AsyncRequests_Walk(FireSystem);
  return Stopped();
}

// What a frame's input looked like to the game: keys A..Z, buttons 1..3, the mouse, the text.
std::string Snapshot() {
  std::string s;
  for (int k = 'A'; k <= 'Z'; ++k) s += char('0' + IO_KeyDown(k) + 2 * IO_KeyPressed(k) + 4 * IO_KeyReleased(k));
  s += '|';
  for (int b = 1; b <= 3; ++b)
    s += char('0' + IO_MouseButtonDown(b, 0) + 2 * IO_MouseButtonPressed(b, 0) + 4 * IO_MouseButtonReleased(b, 0));
  s.append("|").append(std::to_string(IO_MouseX(0))).append(",").append(std::to_string(IO_MouseY(0)));
  s.append("|").append(std::to_string(IO_LastKey())).append("|").append(std::to_string(IO_GetKey()));
  s.append("|").append(std::to_string(IO_MouseWheelUp(0))).append("|").append(IO_GetKeyboardString());
  return s;
}

// Frame i's window input: a different key each frame, button 1 pressed and released, the
// mouse moving, the wheel now and then, a typed character.
void Feed(int i, int shift = 0) {
  const int key = 'A' + (i + shift) % 26;
  if (i % 2 == 0) IO_OnKeyDown(key, 0, false);
  else IO_OnKeyUp('A' + (i - 1 + shift) % 26, 0);
  if (i % 10 == 0) IO_OnMouseDown(1, i * 3 + shift, i * 2);
  if (i % 10 == 5) IO_OnMouseUp(1, i * 3 + shift, i * 2);
  IO_SetMessageMousePosition(i * 3 + shift, i * 2);
  bool handled = false;
  if (i % 7 == 0) IO_OnWheelUp(0, 0, &handled);
  IO_OnChar(static_cast<uint32_t>('a' + (i + shift) % 26));
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Inflated(const Bytes& packed) {
  Bytes out(1 << 20);
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, packed.data(), packed.size()), Z_OK);
  out.resize(n);
  return out;
}
Bytes Deflated(const Bytes& raw) {
  uLongf n = compressBound(raw.size());
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, raw.data(), raw.size(), 6), Z_OK);
  out.resize(n);
  return out;
}

class InputRecording : public bt::BuiltinTest {
 protected:
  void SetUp() override {
    bt::BuiltinTest::SetUp();
    Function_FreeTable();
    Function_Varn_Init();
    base_ = fs::temp_directory_path() / ("kv_rec_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}()));
    fs::create_directories(base_ / "save");
    fs::create_directories(base_ / "game");
    LoadSaveRoots roots{(base_ / "save").string() + "/", (base_ / "game").string() + "/"};
    LoadSave_OverrideRoots(&roots);
    saved_ = g_DebugConsole;
    g_DebugConsole = &console_;
    g_CommandLine = CommandLineOptions{};
    IO_Init();
    TakeSystemEvents();
  }
  void TearDown() override {
    g_CommandLine = CommandLineOptions{};
    IO_CloseRecordFile();
    IO_Recorder().Reset();
    IO_Clear();
    AsyncRequests_FreeAll();
    Buffer_FreeAll();
    g_DebugConsole = saved_;
    LoadSave_OverrideRoots(nullptr);
    std::error_code ec;
    fs::remove_all(base_, ec);
    Function_FreeTable();
    bt::BuiltinTest::TearDown();
  }
  // Plays the file given to "-playback" for n frames while the window delivers other input.
  std::vector<std::string> PlayFile(const fs::path& file, int n) {
    g_CommandLine = CommandLineOptions{};
    g_CommandLine.playbackInput = true;
    g_CommandLine.playbackPath = file.string();
    IO_Init();
    std::vector<std::string> log;
    for (int i = 0; i < n; ++i) {
      Feed(i, 5);
      IO_Update();
      log.push_back(Snapshot());
    }
    return log;
  }
  static RandomState Generator() {
    RandomState s;
    Random_GetState(&s);
    return s;
  }
  static bool Same(const RandomState& a, const RandomState& b) {
    return std::equal(a.words, a.words + 16, b.words) && a.index == b.index && a.seed == b.seed;
  }
  // A 60-frame keyboard recording made through the builtins; the log of keys and random values.
  std::vector<std::string> RecordKeyboard(const char* file, int flags, int frames) {
    Random_SetSeed(1234);
    Call("kst_record_input_playback", {flags});
    std::vector<std::string> log;
    for (int i = 0; i < frames; ++i) {
      Feed(i);
      IO_Update();
      log.push_back(Snapshot() + "|" + std::to_string(Random_Next()) + "," + std::to_string(Random_Next()));
    }
    Call("kst_save_input_playback", {file});
    return log;
  }
  fs::path base_;
  TextConsole console_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(InputRecording, TheCommandLineFileHoldsARecordAFrameAndPlaysBackInPlaceOfTheWindow) {
  const fs::path file = base_ / "rec.bin";
  g_CommandLine.recordInput = true;
  g_CommandLine.recordPath = file.string();
  IO_Init();
  std::vector<std::string> recorded;
  for (int i = 0; i < 120; ++i) {
    Feed(i);
    IO_Update();
    recorded.push_back(Snapshot());
    // Flushed every frame: the file grows as the game runs.
    if (i == 9) {
      EXPECT_EQ(fs::file_size(file), 10 * kIOFrameRecordSize);
    }
  }
  IO_CloseRecordFile();
  EXPECT_EQ(fs::file_size(file), 120 * kIOFrameRecordSize);
  // The log moved: keys, buttons, wheel and text all changed during the run.
  EXPECT_NE(recorded[0], recorded[1]);
  EXPECT_NE(recorded[5], recorded[15]);

  IO_Clear();
  EXPECT_EQ(PlayFile(file, 120), recorded);
  EXPECT_EQ(console_.text, "");

  // Cut inside record 61: sixty frames play, the cut is reported, then nothing changes.
  Bytes cut = ReadFile(file);
  cut.resize(60 * kIOFrameRecordSize + 1000);
  const fs::path cutFile = base_ / "cut.bin";
  WriteFile(cutFile, cut);
  IO_Clear();
  const std::vector<std::string> played = PlayFile(cutFile, 63);
  EXPECT_EQ(std::vector<std::string>(played.begin(), played.begin() + 60),
            std::vector<std::string>(recorded.begin(), recorded.begin() + 60));
  EXPECT_EQ(console_.text, "Input playback of " + cutFile.string() + " ended: its last record holds 1000 of 5146 bytes\n");
  // Held keys, buttons and the mouse stay as record 60 left them; only the edges are gone.
  auto heldOnly = [](std::string s) {
    for (size_t i = 0; i < 30; ++i)
      if (s[i] >= '0' && s[i] <= '7') s[i] = char('0' + ((s[i] - '0') & 1));
    // After the position, the last key and the current key comes the wheel.
    const size_t wheel = s.find('|', s.find('|', s.find('|', 31) + 1) + 1);
    s[wheel + 1] = '0';
    return s;
  };
  for (int i = 60; i < 63; ++i) EXPECT_EQ(played[size_t(i)], heldOnly(recorded[59])) << i;
}

TEST_F(InputRecording, ARecordWithoutATerminatorKeepsTheTypedTextInsideItsUnits) {
  uint8_t record[kIOFrameRecordSize];
  IO_EncodeFrameRecord(record);
  // Every one of the 1,025 text units an 'x', no zero anywhere.
  for (int u = 0; u < 1025; ++u) {
    record[4 + 4 * u] = 'x';
    record[5 + 4 * u] = record[6 + 4 * u] = record[7 + 4 * u] = 0;
  }
  const fs::path file = base_ / "text.bin";
  WriteFile(file, Bytes(record, record + sizeof record));
  PlayFile(file, 1);
  EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'x'));
  // A record and a playback also ignore "-record": the playback switches recording off.
  g_CommandLine.recordInput = true;
  g_CommandLine.recordPath = (base_ / "never.bin").string();
  g_CommandLine.playbackInput = true;
  g_CommandLine.playbackPath = file.string();
  IO_Init();
  IO_Update();
  EXPECT_FALSE(fs::exists(base_ / "never.bin"));
}

TEST_F(InputRecording, AKeyboardRecordingReplaysKeysAndRandomValuesThenEndsWithOneEvent) {
  const std::vector<std::string> recorded = RecordKeyboard("keys.rec", 4, 60);
  EXPECT_EQ(IO_Recorder().RecordBuffer(), -1);   // saved and freed
  ASSERT_TRUE(fs::exists(base_ / "save" / "keys.rec"));
  const Bytes data = Inflated(ReadFile(base_ / "save" / "keys.rec"));
  // Header (22 words and the one-character label) and 60 frames of 773 values.
  EXPECT_EQ(data.size(), 22u * 4 + 2 + 60u * 773 * 4);

  IO_Clear();
  Random_SetSeed(99);
  console_.text.clear();
  Call("kst_input_playback", {"keys.rec"});
  EXPECT_EQ(console_.text, "Found input playback of 60 frames \n");
  std::vector<std::string> replayed;
  for (int i = 0; i < 60; ++i) {
    Feed(i, 7);   // the window's own keys are overridden by the recording
    IO_Update();
    replayed.push_back(Snapshot() + "|" + std::to_string(Random_Next()) + "," + std::to_string(Random_Next()));
  }
  // The mouse and the text are not recorded with flags 4: keys and random values are compared.
  for (int i = 0; i < 60; ++i) {
    const std::string& a = recorded[size_t(i)];
    const std::string& b = replayed[size_t(i)];
    EXPECT_EQ(a.substr(0, 26), b.substr(0, 26)) << i;
    EXPECT_EQ(a.substr(a.rfind('|')), b.substr(b.rfind('|'))) << i;   // the random values
  }
  EXPECT_TRUE(TakeSystemEvents().empty());
  console_.text.clear();
  IO_Update();
  EXPECT_EQ(console_.text, "Ending playback as we have reached the end of the buffer " + std::to_string(data.size()) + "\n");
  EXPECT_EQ(TakeSystemEvents(), std::vector<std::string>{"ReplayPlaybackStopped"});
  IO_Update();
  EXPECT_TRUE(TakeSystemEvents().empty());
  EXPECT_FALSE(IO_Recorder().Playing());
}

TEST_F(InputRecording, FlagsZeroEndAtOnceAndTheRecorderRefusesWhatItCannotDo) {
  RecordKeyboard("none.rec", 0, 5);
  console_.text.clear();
  Call("kst_input_playback", {"none.rec"});
  IO_Update();
  EXPECT_EQ(console_.text,
            "Found input playback of 5 frames \nEnding playback as we have reached the end of the buffer 90\n");
  EXPECT_EQ(TakeSystemEvents(), std::vector<std::string>{"ReplayPlaybackStopped"});
  // Bytes after the header of a flags-0 recording are no frames: it still ends at once.
  Bytes padded = Inflated(ReadFile(base_ / "save" / "none.rec"));
  padded.resize(padded.size() + 9, 1);
  ASSERT_TRUE(IO_Recorder().LoadData(padded.data(), padded.size(), "padded"));
  IO_Recorder().StartPlayback();
  IO_Update();
  EXPECT_FALSE(IO_Recorder().Playing());
  EXPECT_EQ(TakeSystemEvents(), std::vector<std::string>{"ReplayPlaybackStopped"});

  const struct {
    const char* name;
    void (*act)();
    const char* line;
  } cases[] = {
      {"second start", [] { Call("kst_record_input_playback", {4}); Call("kst_record_input_playback", {4}); },
       "Input already recording, can't record\n"},
      {"playback while recording", [] { Call("kst_input_playback", {"none.rec"}); },
       "Found input playback of 5 frames \nInput already recording, can't playback\n"},
      {"save without a buffer", [] {
         Call("kst_save_input_playback", {"a.rec"});
         Call("kst_save_input_playback", {"b.rec"});
       },
       "Unable to find RecordBuffer, can't save recording\n"},
      {"a file nowhere", [] { Call("kst_input_playback", {"absent.rec"}); IO_Update(); },
       "Unable to load file unable to playback input absent.rec\nEnding playback as we have reached the end of the "
       "buffer 90\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.text.clear();
    c.act();
    EXPECT_EQ(console_.text, c.line);
  }
}

TEST_F(InputRecording, RefusedFilesSayWhyAndLeaveTheGeneratorAndThePlaybackAsTheyWere) {
  RecordKeyboard("good.rec", 5, 10);
  const Bytes good = Inflated(ReadFile(base_ / "save" / "good.rec"));
  const size_t frame = 4 * (21 + 773);
  ASSERT_EQ(good.size(), 90u + 10 * frame);
  auto withWord = [&](size_t at, int32_t v) {
    Bytes b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  Bytes cutFrame(good.begin(), good.end() - 100);
  Bytes cutStream = Deflated(good);
  cutStream.resize(40);
  Bytes noLabelEnd(good.begin(), good.begin() + 88);
  noLabelEnd.push_back('L');
  // A stream of 65 MiB of zeros: refused once 64 MiB are out.
  Bytes huge;
  {
    z_stream z{};
    deflateInit(&z, 1);
    Bytes zeros(1 << 20, 0), out(1 << 20);
    for (int i = 0; i < 65; ++i) {
      z.next_in = zeros.data();
      z.avail_in = static_cast<uInt>(zeros.size());
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, i == 64 ? Z_FINISH : Z_NO_FLUSH);
        huge.insert(huge.end(), out.data(), out.data() + (out.size() - z.avail_out));
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
  }
  const struct {
    const char* name;
    Bytes packed;
    std::string line;
  } cases[] = {
      {"tag 20816", Deflated(withWord(0, 20816)), "Version mismatch in input playback 20816 to 20817 \n"},
      {"a cut frame", Deflated(cutFrame), "frames of 3176 bytes need more than the 31660 bytes"},
      {"flags 9", Deflated(withWord(84, 9)), "its flags 9 are not 0 to 7"},
      {"a negative count", Deflated(withWord(80, -1)), "-1 frames of"},
      {"a label without its end", Deflated(noLabelEnd), "its label has no end"},
      {"a header cut short", Deflated(Bytes(good.begin(), good.begin() + 40)), "its header is cut short"},
      {"not compressed", good, "its compressed data is damaged or cut short"},
      {"compressed data cut short", cutStream, "its compressed data is damaged or cut short"},
      {"past 64 MiB", huge, "it inflates past 64 MiB"},
  };
  // A sound recording is loaded first: a refused file must not replace it.
  Call("kst_input_playback", {"good.rec"});
  const int32_t playing = IO_Recorder().PlayBuffer();
  ASSERT_GE(playing, 0);
  Random_SetSeed(4321);
  Random_Next();
  const RandomState before = Generator();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(base_ / "save" / "bad.rec", c.packed);
    console_.text.clear();
    IO_LoadPlayback(&IO_Recorder(), "bad.rec");
    EXPECT_NE(console_.text.find(c.line), std::string::npos) << console_.text;
    EXPECT_EQ(console_.text.find("Found input playback"), std::string::npos);
    EXPECT_TRUE(Same(Generator(), before));
    EXPECT_EQ(IO_Recorder().PlayBuffer(), playing);
    EXPECT_EQ(IO_Recorder().FrameCount(), 10);
  }
  // The recording loaded before still plays all its frames.
  IO_Clear();
  int frames = 0;
  console_.text.clear();
  while (IO_Recorder().Playing() && frames < 20) {
    IO_Update();
    ++frames;
  }
  EXPECT_EQ(frames, 11);
  EXPECT_EQ(IO_Recorder().FramesDone(), 10);
}

}  // namespace
