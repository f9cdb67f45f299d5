// Voices on the memory device driven frame by frame: instance ids, end-of-playback events,
// soft stops, stealing, properties, fades, emitters, the listener and the source count.
#include <cmath>
#include <functional>

#include "Files/Code/Script_Object.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"
#include "tests/Files/Sound/SoundFixture.h"

namespace {
using bt::Call;
using bt::V;
using kvarchive::SondDesc;
using sndtest::Now;
using sndtest::SoundTest;

// Loads two sounds that the tests name by index: 0 lasts one second and 1, called "long", lasts
// ten. Calls that take an index act on the sound, while those given an id from 400001 up act on a
// single voice.
class SoundVoices : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    ASSERT_TRUE(LoadBlipAndLong().ok);
    StartAudio();
  }
};

TEST_F(SoundVoices, ASoundThatPlaysOutPostsOneEndedEvent) {
  EXPECT_EQ(Play(0), 400001);
  EXPECT_EQ(Call("audio_is_playing", {0}).Real(), 1);
  int endedAt = -1;
  // One second is about 60 frames; the limit of 70 ends the loop if the event never comes, leaving
  // endedAt at -1 for the assertion to catch.
  for (int f = 1; f <= 70 && endedAt < 0; ++f) {
    Frame();
    if (!EventsOf(80).empty()) endedAt = f;
  }
  ASSERT_GE(endedAt, 59);
  EXPECT_LE(endedAt, 63);
  // Further frames after the end, so that a second event for the same voice would be counted.
  for (int f = 0; f < 5; ++f) Frame();
  const auto ended = EventsOf(80);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Num("sound_id"), 400001);
  EXPECT_EQ(ended[0].Num("asset_id"), 0);
  EXPECT_EQ(ended[0].Num("was_stopped"), 0);
  EXPECT_EQ(Call("audio_is_playing", {400001}).Real(), 0);
  EXPECT_EQ(Call("audio_exists", {400001}).Real(), 0);
}

TEST_F(SoundVoices, ASoftStopRunsItsCounterAndPostsOneStoppedEvent) {
  const int id = static_cast<int>(Play(0, 0, true));
  Frame();
  // Voice records stay in the table after they stop, so this pointer can still be read once the
  // voice is inactive.
  CNoise* v = g_Voices.at(0);
  Call("audio_stop_sound", {id});
  std::vector<int> counters = {v->stopCounter};
  for (int f = 0; f < 3; ++f) {
    Frame();
    counters.push_back(v->stopCounter);
  }
  // The stop call itself sets the counter to 1. Two ticks take it to 2 and 3, and the third puts
  // it back to 0 and releases the voice. A voice with a nonzero counter is therefore still in use.
  EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 0}));
  EXPECT_FALSE(v->active);
  for (int f = 0; f < 3; ++f) Frame();
  const auto ended = EventsOf(80);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Num("sound_id"), id);
  EXPECT_EQ(ended[0].Num("was_stopped"), 1);
}

// The table holds 128 voices. With all at priority 5, another request at 5 is refused, since equal
// priority does not steal, and one at 6 gets through.
TEST_F(SoundVoices, AFullTableStealsOnlyForAHigherPriority) {
  for (int i = 0; i < 128; ++i) ASSERT_EQ(Play(1, 5, true), 400001 + i);
  EXPECT_EQ(Play(1, 5, true), -1);
  const int stolen = static_cast<int>(Play(1, 6, true));
  EXPECT_EQ(stolen, 400001 + 128);   // the refused request did not take an id
  // The thief takes over the record of the first voice started, under a new id. Code that holds on
  // to a voice pointer must compare the instance id before trusting it.
  EXPECT_EQ(g_Voices.at(0)->instanceId, static_cast<uint32_t>(stolen));
  Frame();
  const auto ended = EventsOf(80);
  ASSERT_EQ(ended.size(), 1u);
  // The voice that lost its place is reported under its old id as stopped, even though its record
  // already belongs to another.
  EXPECT_EQ(ended[0].Num("sound_id"), 400001);
  EXPECT_EQ(ended[0].Num("was_stopped"), 1);
}

TEST_F(SoundVoices, PitchGainAndLoopPointsAreClamped) {
  // Pitch is held between 1/256, about 0.0039, and 256, so 0 does not stay 0.
  Call("audio_sound_pitch", {1, 0});
  EXPECT_NEAR(Call("audio_sound_get_pitch", {1}).Real(), 0.0039, 1e-6);
  Call("audio_sound_pitch", {1, 1000});
  EXPECT_EQ(Call("audio_sound_get_pitch", {1}).Real(), 256);
  // The ten-second sound: loop start 2, then loop ends of 1, 0 and 20.
  Call("audio_sound_loop_start", {1, 2});
  struct Case {
    double set, stored;
  };
  // An end of 1 lies before the start at 2 and is raised to 2. An end of 20 is past the sound and
  // is cut to its 10 seconds. An end of 0 is kept as it is, not raised to the start.
  for (const Case c : {Case{1, 2}, Case{0, 0}, Case{20, 10}}) {
    Call("audio_sound_loop_end", {1, c.set});
    EXPECT_DOUBLE_EQ(Call("audio_sound_get_loop_end", {1}).Real(), c.stored) << c.set;
  }
  Call("audio_sound_loop_end", {1, 4});
  // Moving the start past the end pulls the start back: 7 becomes 4 and the end stays put.
  Call("audio_sound_loop_start", {1, 7});
  EXPECT_DOUBLE_EQ(Call("audio_sound_get_loop_start", {1}).Real(), 4);
  // A negative gain plays silently; sound ids have no loop flag and mask 1.
  Call("audio_sound_gain", {1, -3, 0});
  EXPECT_EQ(Call("audio_sound_get_gain", {1}).Real(), 0);
  EXPECT_EQ(Call("audio_sound_get_loop", {1}).Kind(), VALUE_BOOL);
  EXPECT_FALSE(Call("audio_sound_get_loop", {1}).Real());
  EXPECT_EQ(Call("audio_sound_get_listener_mask", {1}).Real(), 1);
  // Track positions: a sound's start offset, refused at its length.
  Call("audio_sound_set_track_position", {0, 0.5});
  EXPECT_DOUBLE_EQ(Call("audio_sound_get_track_position", {0}).Real(), 0.5);
  // The sound is one second long, so 1.0 is already out of range. The call leaves the earlier 0.5
  // in place and does not clamp.
  Call("audio_sound_set_track_position", {0, 1.0});
  EXPECT_DOUBLE_EQ(Call("audio_sound_get_track_position", {0}).Real(), 0.5);
  // No queue has been made in this test; an id in the queue range is enough to get the message.
  Call("audio_sound_set_track_position", {200001, 0.5});
  EXPECT_TRUE(console_.Has("audio_sound_set_track_position not supported on sound queues"));
}

// Fade times are given in milliseconds while the clock counts microseconds, so 250000 is half of
// 500. The tick is called directly because Frame() would move the clock by a step of its own.
TEST_F(SoundVoices, AFadeIsHalfWayAtHalfItsTime) {
  const int id = static_cast<int>(Play(0, 0, true));
  Call("audio_sound_gain", {id, 0, 500});
  Now() += 250000;
  Audio_TickVoices();
  EXPECT_NEAR(Call("audio_sound_get_gain", {id}).Real(), 0.5, 1e-4);
  Now() += 250000;
  Audio_TickVoices();
  EXPECT_EQ(Call("audio_sound_get_gain", {id}).Real(), 0);
  // The source hears the voice's gain times the sound's and the group's.
  Call("audio_sound_gain", {id, 0.5, 0});
  Call("audio_sound_gain", {0, 0.5, 0});
  float applied = 0;
  alGetSourcef(g_Audio.sources[0], AL_GAIN, &applied);
  Frame();
  alGetSourcef(g_Audio.sources[0], AL_GAIN, &applied);
  // 0.5 for the voice times 0.5 for the sound, with the group at 1, makes 0.25.
  EXPECT_NEAR(applied, 0.25, 1e-4);
}

TEST_F(SoundVoices, PauseResumeAndInstanceProperties) {
  const int id = static_cast<int>(Play(1, 0, false));
  Frame();
  Call("audio_pause_sound", {id});
  EXPECT_EQ(Call("audio_is_paused", {id}).Real(), 1);
  EXPECT_EQ(Call("audio_is_playing", {id}).Real(), 1);   // paused voices count as playing
  // Paused by instance id but resumed by sound index, which reaches the voices playing that sound.
  Call("audio_resume_sound", {1});
  EXPECT_EQ(Call("audio_is_paused", {1}).Real(), 0);
  Call("audio_sound_loop", {id, V::Bool(true)});
  EXPECT_TRUE(Call("audio_sound_get_loop", {id}).Real());
  Call("audio_sound_set_listener_mask", {id, 6});
  // The mask is a set of bits; 6 has bits 1 and 2 set and must come back whole.
  EXPECT_EQ(Call("audio_sound_get_listener_mask", {id}).Real(), 6);
  EXPECT_EQ(Call("audio_get_name", {id}).Text(), "long");
  Call("audio_sound_set_track_position", {id, 3});
  EXPECT_NEAR(Call("audio_sound_get_track_position", {id}).Real(), 3, 1e-3);
  EXPECT_EQ(Call("audio_sound_get_audio_group", {id}).Real(), 0);
  EXPECT_NEAR(Call("audio_sound_length", {id}).Real(), 10, 1e-6);
}

TEST_F(SoundVoices, PlayArgumentsAndTheirCounts) {
  EXPECT_EQ(bt::RaisedBy("audio_play_sound", {0, 0}), "audio_play_sound requires at least 3 arguments");
  EXPECT_EQ(bt::RaisedBy("audio_play_sound_on", {0, 0, 0}), "audio_play_sound_on requires at least 4 arguments");
  // Eight arguments: the optional ones are not read.
  const int id = static_cast<int>(Call("audio_play_sound", {1, 0, V::Bool(false), 0.1, 5, 0.2, 7, 9}).Real());
  const CNoise* v = Audio_FindVoice(id);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->gain.Get(), 1);
  EXPECT_EQ(v->startOffset, -1);
  EXPECT_EQ(v->pitch, 1);
  EXPECT_EQ(v->listenerMask, 1u);
  // Five: undefined gain keeps 1, the offset is read; a negative gain plays at 0.
  const int at = static_cast<int>(Call("audio_play_sound", {1, 0, V::Bool(false), V(), 2}).Real());
  EXPECT_EQ(Audio_FindVoice(at)->gain.Get(), 1);
  EXPECT_EQ(Audio_FindVoice(at)->startOffset, 2);
  const int quiet = static_cast<int>(Call("audio_play_sound", {1, 0, V::Bool(false), -2}).Real());
  EXPECT_EQ(Audio_FindVoice(quiet)->gain.Get(), 0);
  // An unknown sound index is logged and gives -1, whereas too few arguments raise an error.
  EXPECT_EQ(Call("audio_play_sound", {55, 0, V::Bool(false)}).Real(), -1);
  EXPECT_TRUE(console_.Has("Error: No sound found for asset index 55"));
}

TEST_F(SoundVoices, AStructRequestReadsOnlyNumbersAndClampsThem) {
  // Gives the sound a start offset of its own, so that a request without one can be told from a
  // request for 0.
  Call("audio_sound_set_track_position", {1, 4});
  struct Case {
    const char* what;
    double gain, offset;        // NAN: member left out
    const char* loopText;       // a text member of another kind keeps the default
    float wantGain, wantOffset;
  };
  // In the first two rows the stored offset is -1 and playback starts at the sound's 4 seconds. In
  // the last, 0 is a real request and must not fall back to 4. Its loop member is text, so it is
  // ignored and the voice does not loop.
  const Case cases[] = {{"negative gain", -2, NAN, nullptr, 0, -1},
                        {"offset -1 uses the sound's", 0.5, -1, nullptr, 0.5f, -1},
                        {"offset 0 starts at 0", 1, 0, "yes", 1, 0}};
  for (const Case& c : cases) {
    KvObjectBase* o = JS_NewStruct();
    o->AddReal("sound", 1);
    if (!std::isnan(c.gain)) o->AddReal("gain", c.gain);
    if (!std::isnan(c.offset)) o->AddReal("offset", c.offset);
    if (c.loopText) o->AddString("loop", c.loopText);
    const int id = static_cast<int>(Call("audio_play_sound_ext", {V::Object(o)}).Real());
    const CNoise* v = Audio_FindVoice(id);
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(v->gain.Get(), c.wantGain) << c.what;
    EXPECT_EQ(v->startOffset, c.wantOffset) << c.what;
    EXPECT_FALSE(v->loop) << c.what;
    EXPECT_NEAR(v->GetStartOffset(), c.wantOffset == -1 ? 4 : c.wantOffset, 1e-6) << c.what;
  }
  // A position struct makes a positioned request.
  KvObjectBase* o = JS_NewStruct();
  KvObjectBase* pos = JS_NewStruct();
  pos->AddReal("x", 30);
  pos->AddReal("falloff_max", 500);
  o->AddReal("sound", 1);
  o->AddObject("position", pos);
  AudioPlayParams p;
  // Reads the struct without playing it, so the parsed fields can be checked by themselves. Having
  // a position member is what turns the request into kind 1.
  p.FromStruct(o);
  EXPECT_EQ(p.kind, 1);
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.falloffMax, 500);
  EXPECT_EQ(p.listenerMask, 1u);
}

TEST_F(SoundVoices, EmittersGrowByEightAndRaiseForMissingOnes) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Call("audio_emitter_create").Real(), i);
  // The ninth emitter does not fit in a table of eight, so the table grows by another eight to 16.
  EXPECT_EQ(g_Emitters.size(), 16u);
  // debug_event's counts: nine in use, the last at 8, a table of 16; other kinds are not ours.
  int count = 0, last = 0, size = 0;
  ASSERT_TRUE(Audio_ResourceStats("audioEmitter", &count, &last, &size));
  EXPECT_EQ(count, 9);
  EXPECT_EQ(last, 8);
  EXPECT_EQ(size, 16);
  EXPECT_FALSE(Audio_ResourceStats("buffer", &count, &last, &size));
  // Gives emitter 3 unusual falloff values before freeing it. The next create reuses slot 3, not
  // 9, and must reset them to 100, 100000 and 1, or the new emitter would inherit the old one's
  // settings.
  Call("audio_emitter_falloff", {3, 5, 50, 2});
  Call("audio_emitter_free", {3});
  EXPECT_EQ(Call("audio_emitter_create").Real(), 3);
  EXPECT_EQ(g_Emitters[3]->falloffRef, 100);
  EXPECT_EQ(g_Emitters[3]->falloffMax, 100000);
  EXPECT_EQ(g_Emitters[3]->falloffFactor, 1);
  // Negative values are treated differently: the pitch stays at 1, while the gain is clamped to 0.
  Call("audio_emitter_pitch", {3, -1});
  EXPECT_EQ(Call("audio_emitter_get_pitch", {3}).Real(), 1);
  Call("audio_emitter_gain", {3, -1});
  EXPECT_EQ(Call("audio_emitter_get_gain", {3}).Real(), 0);
  Call("audio_emitter_free", {3});
  EXPECT_EQ(bt::RaisedBy("audio_emitter_free", {3}), "Audio emitter with index 3 does not exist!\n");
  EXPECT_FALSE(Call("audio_emitter_exists", {3}).Real());
  // A voice on an emitter follows it from the next tick on.
  Call("audio_emitter_position", {4, 10, 20, 30});
  const int id = static_cast<int>(Call("audio_play_sound_on", {4, 1, V::Bool(true), 0}).Real());
  ASSERT_GT(id, 0);
  Call("audio_emitter_position", {4, 40, 50, 60});
  Frame();
  // Starts at 1 so that the 0 checked below can only come from the source itself, which must be
  // placed in the world and not relative to the listener.
  ALint relative = 1;
  alGetSourcei(Audio_FindVoice(id)->Source(), AL_SOURCE_RELATIVE, &relative);
  EXPECT_EQ(relative, 0);
  EXPECT_EQ(Call("audio_emitter_get_x", {4}).Real(), 40);
  // Playing on a freed emitter only logs and returns -1, unlike freeing it a second time, which
  // raises.
  EXPECT_EQ(Call("audio_play_sound_on", {3, 1, V::Bool(true), 0}).Real(), -1);
  EXPECT_TRUE(console_.Has("Error: Emitter 3 is inactive"));
}

TEST_F(SoundVoices, ListenerFalloffAndConversions) {
  // There is a single listener, index 0; asking for any other gives -1 and no map.
  EXPECT_EQ(Call("audio_get_listener_info", {1}).Real(), -1);
  EXPECT_EQ(Call("audio_listener_get_data", {1}).Real(), -1);
  const int info = static_cast<int>(Call("audio_get_listener_info", {0}).Real());
  ASSERT_GE(info, 0);
  EXPECT_EQ(Call("audio_get_listener_count").Real(), 1);
  // The unknown model is reported but still stored, which is why the positioned play that follows
  // complains about it again.
  Call("audio_falloff_set_model", {9});
  EXPECT_TRUE(console_.Has("Attempting to set audio falloff to unknown model"));
  Call("audio_play_sound_at", {1, 0, 0, 0, 10, 100, 1, V::Bool(false), 0});
  EXPECT_TRUE(console_.Has("Audio falloff is an unknown model"));
  // Decibels convert as 10 to the power of dB / 20, so -6 gives 10^-0.3, about 0.501.
  EXPECT_NEAR(Call("db_to_lin", {-6}).Real(), 0.501, 1e-3);
  EXPECT_EQ(Call("lin_to_db", {1}).Real(), 0);
  EXPECT_EQ(Call("audio_music_is_playing").Real(), 0);
  EXPECT_TRUE(console_.Has("audio_music_is_playing :: deprecated function"));
}

// Each tick leaves the context holding the listener's values, and an AL error left pending
// before the tick is printed once, under the position's message, whether anything changed or
// not. A context made current since the last tick gets the values too.
TEST_F(SoundVoices, TheTickKeepsTheContextsListenerAndPrintsAPendingErrorUnderThePosition) {
  // 40962 is AL_INVALID_ENUM in decimal, the error that pendingError leaves behind.
  const std::string position = "Error setting listener position 40962", velocity = "Error setting listener velocity",
                    orientation = "Error setting listener orientation";
  // Pitch is a property of sources, not of the listener, so this call changes nothing and only
  // records the error.
  auto pendingError = [] { alListenerf(AL_PITCH, 1); };   // AL_INVALID_ENUM, left unread
  struct Step {
    const char* what;
    std::function<void()> act;
    bool newContext;
    size_t positionErrors;
  };
  // Steps run in order and build on each other, since each starts from the listener and contexts
  // the last one left. The quiet steps matter as much as the changes: a tick that skips unchanged
  // values must still collect a pending error, and must still fill a context that has never had
  // them.
  const Step steps[] = {
      {"first tick", [] {}, false, 0},
      {"nothing changed", [] {}, false, 0},
      {"position", [] { Call("audio_listener_position", {10, 20, 30}); }, false, 0},
      {"nothing changed again", [] {}, false, 0},
      {"velocity", [] { Call("audio_listener_velocity", {1, 2, 3}); }, false, 0},
      {"orientation", [] { Call("audio_listener_orientation", {1, 0, 0, 0, 0, 1}); }, false, 0},
      {"pending error, nothing changed", pendingError, false, 1},
      {"pending error and a change", [&] { Call("audio_listener_position", {-4, 5, 6}); pendingError(); }, false, 1},
      {"nothing changed after the errors", [] {}, false, 0},
      {"another context current", [] {}, true, 0},
      {"pending error on the other context", pendingError, true, 1},
      {"back on the first context", [] {}, false, 0},
  };
  ALCcontext* first = alcGetCurrentContext();
  ASSERT_NE(first, nullptr);
  ALCcontext* other = alcCreateContext(alcGetContextsDevice(first));
  for (const Step& step : steps) {
    // Messages pile up over the whole test, so each step compares against the count taken before
    // it.
    const size_t before = console_.Count(position);
    ALCcontext* c = step.newContext ? other : first;
    // OpenAL keeps errors per context, so the context is made current before the step runs;
    // otherwise the pending error would land on the wrong one.
    alcMakeContextCurrent(c);
    step.act();
    // The whole tick on the first context; the other one has none of its sources.
    if (step.newContext) g_Listener->Flush();
    else Frame();
    const AudioListener& l = *g_Listener;
    auto three = [](const float* v) { return std::vector<float>(v, v + 3); };
    EXPECT_EQ(three(c->listenerPosition), (std::vector<float>{l.x, l.y, l.z})) << step.what;
    EXPECT_EQ(three(c->listenerVelocity), (std::vector<float>{l.vx, l.vy, l.vz})) << step.what;
    EXPECT_EQ(three(c->listenerAt), (std::vector<float>{l.atX, l.atY, l.atZ})) << step.what;
    EXPECT_EQ(three(c->listenerUp), (std::vector<float>{l.upX, l.upY, l.upZ})) << step.what;
    EXPECT_EQ(console_.Count(position) - before, step.positionErrors) << step.what;
    // The tick has read the error and cleared it, so it cannot be reported again by the next step.
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << step.what;
  }
  EXPECT_EQ(console_.Count(velocity) + console_.Count(orientation), 0u);
  // The first context still has the last values set on it, after the turn on the other one.
  EXPECT_EQ(first->listenerPosition[0], -4);
  EXPECT_EQ(first->listenerAt[0], 1);
  // A context must not be current when it is destroyed, so the first is made current before the
  // other goes.
  alcMakeContextCurrent(first);
  alcDestroyContext(other);
}

TEST_F(SoundVoices, ChangingTheSourceCountStopsEveryInstance) {
  Play(1, 0, true);
  Play(1, 0, true);
  struct Case {
    int asked, sources;
  };
  // The count asked for is not simply rounded up to an even number: 3 gives 6 and 7 gives 10, yet
  // 5 gives 6 and 8 stays 8. Even a request for 1 gives 4, so code should read sourceCount and not
  // assume it got what it asked for.
  for (const Case c : {Case{1, 4}, Case{3, 6}, Case{5, 6}, Case{7, 10}, Case{8, 8}, Case{9, 10}}) {
    Call("audio_channel_num", {c.asked});
    EXPECT_EQ(g_Audio.sourceCount, c.sources) << c.asked;
    EXPECT_EQ(g_Audio.sources.size(), static_cast<size_t>(c.sources)) << c.asked;
  }
  Frame();
  const auto ended = EventsOf(80);
  // Six changes but only two events: the first change stopped both voices, and the later ones
  // found none left to report.
  ASSERT_EQ(ended.size(), 2u);
  for (const auto& e : ended) EXPECT_EQ(e.Num("was_stopped"), 1);
  // Rebuilding the sources does not restart the ids; they carry on after the two already given
  // out.
  EXPECT_EQ(Play(1), 400003);
}

// The functions must sit in one unbroken run from MCI_command, in the order of the name list.
// Adding, dropping or moving one shifts the index of those after it and fails here.
TEST_F(SoundTest, TheBuiltinsAreRegisteredInOrder) {
  int first = -1;
  ASSERT_TRUE(Function_Find("MCI_command", &first));
  for (int i = 0; i < 116; ++i) {
    int index = -1;
    ASSERT_TRUE(Function_Find(Function_Sound_Name(i), &index)) << Function_Sound_Name(i);
    EXPECT_EQ(index, first + i) << Function_Sound_Name(i);
  }
  EXPECT_STREQ(Function_Sound_Name(25), "audio_play_sound");
  EXPECT_STREQ(Function_Sound_Name(115), "db_to_lin");
  // The name list ends after entry 115, and asking for the next one gives null, not a read past
  // the end.
  EXPECT_EQ(Function_Sound_Name(116), nullptr);
}

TEST_F(SoundTest, WithoutAudioTheBuiltinsLeaveTheirResults) {
  SondDesc s;
  s.name = "a";
  s.dataIndex = 0;
  ASSERT_TRUE(LoadSounds({s}, {{sndtest::OneSecondWav()}}).ok);
  // Starts with audio turned off, although a valid sound has been loaded, so no sources are made.
  StartAudio(true);
  EXPECT_TRUE(g_Audio.sources.empty());
  // An undefined result means the function returned without writing one, so a script sees neither
  // an id nor -1.
  EXPECT_EQ(Call("audio_system").Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("audio_play_sound", {0, 0, V::Bool(false)}).Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("audio_system_is_available").Kind(), VALUE_BOOL);
  // The script function still answers true here, while Audio_IsAvailable, checked below, gives 0.
  // The two are not interchangeable.
  EXPECT_TRUE(Call("audio_system_is_available").Real());
  EXPECT_EQ(Call("audio_sound_is_playable", {0}).Real(), 0);
  EXPECT_EQ(Audio_IsAvailable(), 0);
  EXPECT_EQ(Call("MCI_command", {"open"}).Text(), "");
}

}  // namespace
