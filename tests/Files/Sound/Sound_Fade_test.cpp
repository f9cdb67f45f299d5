// The tick leaves settled gains alone: sound and group ramps are walked only while a fade
// may run, and a voice sets its source's gain only when it changed. Frame by frame, every
// gain must read what a walk of everything would have made, and every live voice's source
// must hold the voice's gain, through fades, stops, emitters, groups and reuse.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"
#include "tests/Files/Sound/SoundFixture.h"

namespace {
using bt::Call;
using bt::V;
using sndtest::Now;
using sndtest::SoundTest;

// What updating the ramp at this time makes, worked out from its fade alone.
float FadeValueAt(const GainRamp& r, int64_t now) {
  if (now >= r.endTime) return r.target;
  float t = static_cast<float>(now - r.startTime) * r.reciprocal;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * r.delta + r.start;
}

float SourceGain(uint32_t name) {
  ALCcontext* c = AL_CurrentContext();
  std::lock_guard<Mutex> l(c->lock);
  return name < c->sourceByName.size() && c->sourceByName[name] ? c->sourceByName[name]->gain : -1;
}

class SoundFades : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    // Both in the default group, which has a gain of its own.
    ASSERT_TRUE(LoadBlipAndLong({"audiogroup_default"}).ok);
    StartAudio();
    ASSERT_EQ(Call("audio_group_is_loaded", {0}).Real(), 1);
  }
  // Every ramp the tick keeps, and every live voice's source, against a walk of everything.
  void ExpectInStep(const std::string& where) {
    for (auto* table : {&g_Audio.sounds, &g_Audio.bufferSounds, &g_Audio.queues})
      for (cAudio_Sound* s : *table)
        if (s) {
          EXPECT_EQ(s->gain.Get(), FadeValueAt(s->gain, Now())) << where;
        }
    for (CNoise* v : g_Voices) {
      if (!v->active || v->stopCounter != 0 || v->slot < 0) continue;
      EXPECT_EQ(v->gain.Get(), FadeValueAt(v->gain, Now())) << where << " voice " << v->instanceId;
      EXPECT_EQ(SourceGain(v->Source()), v->GetGain()) << where << " voice " << v->instanceId;
    }
  }
};

TEST_F(SoundFades, TheTickKeepsEveryGainAsAFullWalkWould) {
  int a = -1, b = -1, onEmitter = -1;
  const int emitter = static_cast<int>(Call("audio_emitter_create").Real());
  struct Step {
    const char* what;
    std::function<void()> act;
    int frames;
  };
  const std::vector<Step> steps = {
      {"two voices start", [&] { a = int(Play(0, 0, true)), b = int(Play(1, 0, true)); }, 3},
      {"quiet frames", [] {}, 4},
      {"a sound fades", [] { Call("audio_sound_gain", {0, 0.2, 100}); }, 9},
      {"an instance fades while its sound settled", [&] { Call("audio_sound_gain", {a, 0.5, 50}); }, 5},
      {"the group fades", [] { Call("audio_group_set_gain", {0, 0.3, 80}); }, 7},
      {"a sound set at once after quiet frames", [] { Call("audio_sound_gain", {1, 0.7, 0}); }, 2},
      {"an instance set at once", [&] { Call("audio_sound_gain", {b, 0.25, 0}); }, 2},
      {"a fade over two ticks", [] { Call("audio_sound_gain", {1, 0.1, 20}); }, 3},
      {"a voice on an emitter", [&] { onEmitter = int(Call("audio_play_sound_on", {emitter, 1, V::Bool(true), 0}).Real()); }, 2},
      {"the emitter's gain", [&] { Call("audio_emitter_gain", {emitter, 0.4}); }, 2},
      {"the emitter's gain and back in one frame",
       [&] {
         Call("audio_emitter_gain", {emitter, 0.9});
         Call("audio_emitter_gain", {emitter, 0.4});
       },
       2},
      {"a soft stop", [&] { Call("audio_stop_sound", {a}); }, 4},
      {"a fade to zero", [&] { Call("audio_sound_gain", {b, 0, 30}); }, 4},
      {"back up from zero", [&] { Call("audio_sound_gain", {b, 1, 0}); }, 2},
      {"a voice started after a tick, its sound faded", [&] {
         Call("audio_sound_gain", {0, 0.6, 40});
         Frame();
         a = int(Play(0, 0, true));
       }, 4},
      {"everything stops at once", [] { Audio_StopAll(true); }, 2},
      {"voices reused at their old gains", [&] { a = int(Play(0, 0, true)), b = int(Play(1, 0, true)); }, 2},
      {"the group stops", [] { Call("audio_group_stop_all", {0}); }, 4},
      {"played again with the group faded in", [&] {
         Call("audio_group_set_gain", {0, 0.8, 60});
         a = int(Play(1, 0, true));
       }, 6},
  };
  for (const Step& s : steps) {
    s.act();
    ExpectInStep(std::string(s.what) + ", before its tick");
    for (int f = 0; f < s.frames; ++f) {
      Frame();
      ExpectInStep(std::string(s.what) + ", frame " + std::to_string(f));
    }
  }
  EXPECT_GT(a, 0);
  EXPECT_GT(onEmitter, 0);
  // The fades ran to their ends.
  EXPECT_FLOAT_EQ(Audio_GetSound(0)->gain.Get(), 0.6f);
  EXPECT_FLOAT_EQ(Audio_GetSound(1)->gain.Get(), 0.1f);
  EXPECT_FLOAT_EQ(AudioGroup_GainOf(0), 0.8f);
}

// A gain set on the source between ticks, then a fade of another factor that brings the
// voice back to the gain of the last tick: the source must end with that gain again, so
// every path that sets a source's gain must say what it set.
TEST_F(SoundFades, AGainSetBetweenTicksIsNotTakenForTheTicks) {
  struct Case {
    const char* what;
    std::function<void(int emitter, int id)> between;
  };
  const std::vector<Case> cases = {
      {"the emitter's gain", [](int e, int) {
         Call("audio_emitter_gain", {e, 1});
         Call("audio_sound_gain", {1, 0.25, 1});
       }},
      {"the sound's gain at once", [](int, int id) {
         Call("audio_sound_gain", {1, 1, 0});
         Call("audio_sound_gain", {id, 0.5, 1});
       }},
      {"the instance's gain at once", [](int, int id) {
         Call("audio_sound_gain", {id, 0.5, 0});
         Call("audio_sound_gain", {1, 1, 1});
       }},
  };
  for (const Case& c : cases) {
    const int e = static_cast<int>(Call("audio_emitter_create").Real());
    Call("audio_emitter_gain", {e, 0.5});
    Call("audio_sound_gain", {1, 0.5, 0});
    const int id = static_cast<int>(Call("audio_play_sound_on", {e, 1, V::Bool(true), 0}).Real());
    ASSERT_GT(id, 0) << c.what;
    Frame();
    const CNoise* v = Audio_FindVoice(id);
    ASSERT_NE(v, nullptr) << c.what;
    ASSERT_EQ(SourceGain(v->Source()), 0.25f) << c.what;
    c.between(e, id);
    EXPECT_NE(SourceGain(v->Source()), 0.25f) << c.what;
    Frame();
    EXPECT_EQ(v->GetGain(), 0.25f) << c.what;
    EXPECT_EQ(SourceGain(v->Source()), 0.25f) << c.what;
    Audio_StopAll(true);
    Call("audio_emitter_free", {e});
    Frame();
  }
}

// A fade set between ticks moves at the next one however long the gains stood still, and
// part-way values are those of its clock.
TEST_F(SoundFades, AFadeAfterQuietFramesMovesAtTheNextTick) {
  const int id = static_cast<int>(Play(0, 0, true));
  for (int f = 0; f < 10; ++f) Frame();
  Call("audio_sound_gain", {0, 0, 100});
  Call("audio_group_set_gain", {0, 0.5, 100});
  Frame();
  EXPECT_NEAR(Audio_GetSound(0)->gain.Get(), 1 - 16667 / 100000.0, 1e-5);
  EXPECT_NEAR(AudioGroup_GainOf(0), 1 - 0.5 * 16667 / 100000.0, 1e-5);
  const CNoise* v = Audio_FindVoice(id);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(SourceGain(v->Source()), v->GetGain());
  for (int f = 0; f < 6; ++f) Frame();
  EXPECT_EQ(Audio_GetSound(0)->gain.Get(), 0);
  EXPECT_EQ(AudioGroup_GainOf(0), 0.5f);
  EXPECT_EQ(SourceGain(v->Source()), 0);
}

}  // namespace
