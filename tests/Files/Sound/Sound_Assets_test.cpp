// Sound assets: SOND kinds and their flags, names and lookups, binding of AUDO data, lengths,
// and archives whose sound chunks point outside themselves.
#include "tests/Files/Sound/SoundFixture.h"

namespace {
using kvarchive::AudoEntry;
using kvarchive::SondDesc;
using sndtest::SoundTest;

SondDesc Sound(const std::string& name, int kind, int dataIndex, int group = 0) {
  SondDesc s;
  s.name = name;
  s.kind = kind;
  s.dataIndex = dataIndex;
  s.group = group;
  return s;
}

TEST_F(SoundTest, KindsGiveTheirFlags) {
  struct Case {
    int kind;
    bool streamed, compressed, decodeAtLoad;
  };
  // Kind 5 gets the same flags as 100 (streamed and compressed); 0, -3 and 104 get the same as 101
  // (none). 102 is compressed but not streamed, and 103 is decoded at load.
  const Case cases[] = {{5, true, true, false},    {0, false, false, false},  {-3, false, false, false},
                        {100, true, true, false},  {101, false, false, false}, {102, false, true, false},
                        {103, false, false, true}, {104, false, false, false}};
  std::vector<SondDesc> sounds;
  // A data index of -1 is fine here: the flags are set by the chunk pass alone, and audio is never
  // started. The position in the table becomes the sound id.
  for (const Case& c : cases) sounds.push_back(Sound("k" + std::to_string(c.kind), c.kind, -1));
  ASSERT_TRUE(LoadSounds(sounds, {}).ok);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(i));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->streamed, cases[i].streamed) << cases[i].kind;
    EXPECT_EQ(s->compressed, cases[i].compressed) << cases[i].kind;
    EXPECT_EQ(s->decodeAtLoad, cases[i].decodeAtLoad) << cases[i].kind;
  }
}

TEST_F(SoundTest, NamesIdsAndAbsentSlots) {
  SondDesc absent;
  absent.absent = true;
  SondDesc quiet = Sound("quiet", 101, 0);
  quiet.volume = 0.25f;
  // Slots 0 to 3 are dup, absent, dup, quiet. The absent record still takes id 1, so "quiet" is 3.
  ASSERT_TRUE(LoadSounds({Sound("dup", 101, 0), absent, Sound("dup", 101, 0), quiet}, {{sndtest::OneSecondWav()}}).ok);
  StartAudio();
  // Of two sounds with one name the later wins, and the match is case-sensitive.
  EXPECT_EQ(Audio_FindSound("dup"), 2);
  EXPECT_EQ(Audio_FindSound("Dup"), -1);
  EXPECT_EQ(Audio_GetSound(1), nullptr);
  EXPECT_EQ(Audio_GetSound(100001), nullptr);   // no buffer sounds
  EXPECT_EQ(Audio_GetSound(-1), nullptr);
  EXPECT_EQ(Audio_GetSound(4), nullptr);
  EXPECT_EQ(bt::Call("audio_get_name", {3}).Text(), "quiet");
  EXPECT_EQ(bt::Call("audio_get_name", {7}).Text(), "<undefined>");
  EXPECT_DOUBLE_EQ(bt::Call("audio_sound_get_gain", {3}).Real(), 0.25);
  EXPECT_EQ(bt::Call("audio_exists", {1}).Real(), 0);
  EXPECT_EQ(bt::Call("audio_exists", {2}).Real(), 1);
}

TEST_F(SoundTest, WithoutGroupsEverySoundIsGroupZeroAndPrepared) {
  // The records name groups 3 and 5, but the archive has no AGRP.
  ASSERT_TRUE(LoadSounds({Sound("a", 101, 0, 3), Sound("b", 101, 1, 5)},
                         {{sndtest::OneSecondWav()}, {kvarchive::MakeWavTone(44100, 1, 8, 22050)}})
                  .ok);
  StartAudio();
  for (int i : {0, 1}) {
    EXPECT_EQ(Audio_GetSound(i)->audioGroup, 0);
    // StartAudio prepares the sounds of group 0, so a buffer here shows that groups 3 and 5 were
    // replaced by 0.
    EXPECT_GT(Audio_GetSound(i)->alBuffer, 0);
  }
  EXPECT_DOUBLE_EQ(bt::Call("audio_sound_length", {0}).Real(), 1.0);
  // 22050 frames / 44100 Hz = 0.5 seconds.
  EXPECT_DOUBLE_EQ(bt::Call("audio_sound_length", {1}).Real(), 0.5);
  EXPECT_EQ(bt::Call("audio_sound_get_audio_group", {1}).Real(), 0);
}

TEST_F(SoundTest, BadSondChunksFailNamingTheFieldAndOffset) {
  struct Case {
    const char* what;
    uint32_t word;   // word of the SOND body to overwrite (0 count, 1 first record offset)
    uint32_t value;
    const char* expected;
  };
  // Word 0 replaces the count of 1 with 1000. Word 1 sends the first record to 0x7FFFFFF0, which
  // the message prints in decimal as 2147483632.
  const Case cases[] = {{"count past the chunk", 0, 1000, "chunk SOND: offset table of 1000 sounds"},
                        {"record past the file", 1, 0x7FFFFFF0u, "chunk SOND: record 0 at offset 2147483632"}};
  for (const Case& c : cases) {
    kvarchive::ArchiveWriter w;
    w.AddGen8(kvarchive::Gen8Desc{});
    const int id = kvarchive::AddSond(w, {Sound("a", 101, 0)});
    std::vector<uint8_t> image = w.Finish();
    // Body words are four bytes wide, so word 1 lies 4 bytes past the count.
    const uint32_t at = w.BodyOffset(id) + 4 * c.word;
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    const ArchiveStatus s = LoadImage(image);
    EXPECT_FALSE(s.ok) << c.what;
    EXPECT_NE(s.message.find(c.expected), std::string::npos) << c.what << ": " << s.message;
    // A refused chunk must leave no sounds registered.
    EXPECT_EQ(Audio_SoundCount(), 0) << c.what;
  }
  // A name offset outside the archive.
  kvarchive::ArchiveWriter w;
  w.AddGen8(kvarchive::Gen8Desc{});
  const int id = kvarchive::AddSond(w, {Sound("a", 101, 0)});
  std::vector<uint8_t> image = w.Finish();
  uint32_t record = 0;
  // Follows the table's first offset to the record, whose first word is the name offset.
  for (int i = 0; i < 4; ++i) record |= uint32_t(image[w.BodyOffset(id) + 4 + i]) << (8 * i);
  // The offset becomes 0xEEEEEEEE, about 4 billion, past the end of this small image.
  for (int i = 0; i < 4; ++i) image[record + i] = 0xEE;
  const ArchiveStatus s = LoadImage(image);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find("name of sound 0"), std::string::npos) << s.message;
}

TEST_F(SoundTest, BadAudoEntriesLeaveThatSoundWithoutData) {
  // Sound 0: index past the count; sound 1: its entry's size word passes the file; sound 2 fine.
  kvarchive::ArchiveWriter w;
  w.AddGen8(kvarchive::Gen8Desc{});
  // Three sounds share two AUDO entries: index 9 has no entry, and index 0 gets a spoiled one. The
  // third sound shows that a bad neighbour does no harm.
  kvarchive::AddSond(w, {Sound("past", 101, 9), Sound("long", 101, 0), Sound("fine", 101, 1)});
  const int audo = kvarchive::AddAudo(w, {{sndtest::OneSecondWav()}, {sndtest::OneSecondWav()}});
  std::vector<uint8_t> image = w.Finish();
  uint32_t entry = 0;
  for (int i = 0; i < 4; ++i) entry |= uint32_t(image[w.BodyOffset(audo) + 4 + i]) << (8 * i);
  // The entry's first word is its size; it becomes 4294967295.
  for (int i = 0; i < 4; ++i) image[entry + i] = 0xFF;
  // Bad entries do not fail the archive, only the sounds that use them.
  ASSERT_TRUE(LoadImage(image).ok);
  StartAudio();
  EXPECT_EQ(Audio_GetSound(0)->data, nullptr);
  EXPECT_EQ(Audio_GetSound(1)->data, nullptr);
  EXPECT_NE(Audio_GetSound(2)->data, nullptr);
  EXPECT_TRUE(console_.Has("Audio data index 9 of sound 0 is past the 2 entries"));
  EXPECT_TRUE(console_.Has("passes the end of its file"));
  EXPECT_EQ(Play(0), -1);
  // Unlike a play refused for an unloaded group, which takes no id, this one got as far as using
  // one up.
  EXPECT_EQ(Play(2), 400002);   // the failed start took 400001
  // An AUDO offset table longer than its chunk fails the load.
  kvarchive::ArchiveWriter w2;
  w2.AddGen8(kvarchive::Gen8Desc{});
  kvarchive::AddSond(w2, {Sound("a", 101, 0)});
  const int audo2 = kvarchive::AddAudo(w2, {{sndtest::OneSecondWav()}});
  std::vector<uint8_t> image2 = w2.Finish();
  // The count of 1 becomes 0x700000F0, about 1.9 billion, whose offsets could not fit in the
  // chunk. Only bytes 0 and 3 need changing.
  image2[w2.BodyOffset(audo2)] = 0xF0;
  image2[w2.BodyOffset(audo2) + 3] = 0x70;
  const ArchiveStatus s = LoadImage(image2);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find("chunk AUDO: offset table"), std::string::npos) << s.message;
}

}  // namespace
