// Buses and effects: the bus graph through the mixer (gains, bypass, emitters, the main
// bus), effect structs (tables, clamping, instances per slot) and each effect's signal.
#include <cmath>
#include <memory>
#include <vector>

#include "AudioTestSupport.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Output.h"
#include "Files/Sound/Effects/WavetableLFO.h"

using namespace audiotest;

namespace {

CEmitter* FakeEmitter(int i) { return reinterpret_cast<CEmitter*>((uintptr_t)(0x1000 + 16 * i)); }

class AudioBuses : public MemoryDeviceTest {
 protected:
  // A constant 0.5 unspatialised mono source on the bus (null: the main bus).
  ALuint Play(AudioBus* bus) {
    data.assign(48000, 0.5f);
    ALuint s = Source();
    alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_MONO_FLOAT32, data.data(), 48000 * 4, 48000));
    alSourcei(s, AL_UNSPATIALISED, 1);
    alSourceBus(s, bus);
    alSourcePlay(s);
    return s;
  }
  std::vector<float> data;
};

TEST_F(AudioBuses, BusGainBypassAndEmittersDecideWhatRuns) {
  struct Case {
    const char* name;
    bool onMain;     // the source plays into the main bus
    bool emitter;    // the other bus has an emitter
    bool bypass;     // that bus is bypassed
    float expected;  // output with the bus gain at 0.5
  } cases[] = {
      {"main bus always runs", true, false, false, 0.25f},
      {"a bus with no emitters runs no effects", false, false, false, 0.5f},
      {"a bus with an emitter runs its gain", false, true, false, 0.25f},
      {"a bypassed bus passes its input", false, true, true, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioBus* bus = c.onMain ? g_AudioBusManager->GetMainBus() : g_AudioBusManager->CreateBus();
    bus->gain.SetParam(1, 0.5f);
    if (c.emitter) bus->emitters.push_back(FakeEmitter(1));
    bus->bypass = c.bypass;
    ALuint s = Play(bus);
    std::vector<float> out = Pull(64);
    EXPECT_FLOAT_EQ(out[0], c.expected);
    EXPECT_FLOAT_EQ(out[127], c.expected);
    alSourceStop(s);
    bus->gain.SetParam(1, 1.0f);
    bus->emitters.clear();
    bus->bypass = false;
  }
}

TEST_F(AudioBuses, OneStructInTwoSlotsKeepsTwoStatesAndFollowsItsParameters) {
  objtest::Setup();
  AudioEffectStruct* delay = AudioEffectStruct_Create(AUDIO_EFFECT_DELAY, nullptr);
  delay->SetParam(1, 0.0f);  // time 0: one frame late
  delay->SetParam(2, 0.0f);
  delay->SetParam(3, 1.0f);  // only the delayed signal
  AudioBus* main = g_AudioBusManager->GetMainBus();
  main->SetEffect(0, delay);
  main->SetEffect(1, delay);
  EXPECT_EQ(delay->EffectCount(), 2);
  // A step 0, 0.5, 0.5, ... through two separate one-frame delays arrives two frames late;
  // one shared line would give something else.
  data.assign(4800, 0.5f);
  data[0] = 0;
  ALuint s = Source();
  alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_MONO_FLOAT32, data.data(), 4800 * 4, 48000));
  alSourcei(s, AL_UNSPATIALISED, 1);
  alSourcePlay(s);
  std::vector<float> out = Pull(8);
  const float expected[8] = {0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (int f = 0; f < 8; ++f) EXPECT_FLOAT_EQ(out[(size_t)f * 2], expected[f]) << f;
  // Emptying one slot drops that slot's instance only.
  main->SetEffect(1, nullptr);
  EXPECT_EQ(delay->EffectCount(), 1);
  // Bypass on the struct reaches its instance: the input passes as it is.
  delay->SetParam(0, 1.0f);
  out = Pull(4);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  main->SetEffect(0, nullptr);
  EXPECT_EQ(delay->EffectCount(), 0);
}

TEST_F(AudioBuses, AStructFreedWhileInSlotsLeavesThemEmpty) {
  objtest::Setup();
  AudioEffectStruct* gain = AudioEffectStruct_Create(AUDIO_EFFECT_GAIN, nullptr);
  AudioBus* main = g_AudioBusManager->GetMainBus();
  AudioBus* other = g_AudioBusManager->CreateBus();
  main->SetEffect(3, gain);
  other->SetEffect(7, gain);
  other->SetEffect(8, gain);  // past the last slot: nothing
  EXPECT_EQ(gain->EffectCount(), 2);
  gain->Free(false);
  EXPECT_EQ(main->GetEffectStruct(3), nullptr);
  EXPECT_EQ(other->GetEffectStruct(7), nullptr);
  EXPECT_EQ(main->slots[3].effect, nullptr);
  ALuint s = Play(nullptr);
  EXPECT_FLOAT_EQ(Pull(4)[0], 0.5f);
  alSourceStop(s);
}

TEST_F(AudioBuses, RemovingABusHandsItsEmittersAndSourcesToTheMainBus) {
  std::vector<std::pair<CEmitter*, AudioBus*>> moves;
  static std::vector<std::pair<CEmitter*, AudioBus*>>* seen;
  seen = &moves;
  g_AudioEmitterSetBus = [](CEmitter* e, AudioBus* b) { seen->push_back({e, b}); };
  AudioBus* bus = g_AudioBusManager->CreateBus();
  g_AudioBusManager->SetEmitterBus(FakeEmitter(1), bus);
  g_AudioBusManager->SetEmitterBus(FakeEmitter(1), bus);  // already there: nothing
  ASSERT_EQ(moves.size(), 1u);
  ALuint s = Play(bus);
  {
    std::lock_guard<Mutex> g(g_AudioBusManager->GetMutex());
    g_AudioBusManager->RemoveBus(bus);
  }
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1].second, g_AudioBusManager->GetMainBus());
  EXPECT_EQ(g_AudioBusManager->GetMainBus()->emitters, std::vector<CEmitter*>{FakeEmitter(1)});
  EXPECT_TRUE(bus->emitters.empty());
  AudioBus* again = g_AudioBusManager->CreateBus();  // takes the emptied slot
  EXPECT_EQ(g_AudioBusManager->Buses().size(), 1u);
  EXPECT_EQ(g_AudioBusManager->Buses()[0], again);
  EXPECT_FLOAT_EQ(Pull(4)[0], 0.5f);  // the source plays on the main bus now
  alSourceStop(s);
  g_AudioEmitterSetBus = nullptr;
  delete bus;
}

TEST(AudioEffectStructs, ParametersAreClampedFlooredAndReadFromTheInitStruct) {
  objtest::Setup();
  std::unique_ptr<AudioEffectStruct> gain(AudioEffectStruct_Create(AUDIO_EFFECT_GAIN, nullptr));
  EXPECT_FLOAT_EQ(gain->Param(1), 0.5f);
  gain->SetParam(1, -3);
  EXPECT_EQ(gain->Param(1), 0.0f);
  gain->SetParam(1, NAN);
  EXPECT_EQ(gain->Param(1), 0.0f);
  EXPECT_EQ(AudioEffectStruct_Create(7, nullptr), nullptr);
  KvObjectBase* init = JS_NewStruct();
  init->AddReal("factor", 7.9, MEMBER_ALL);
  init->AddString("mix", "0.25", MEMBER_ALL);
  init->AddReal("resolution", 99, MEMBER_ALL);
  std::unique_ptr<AudioEffectStruct> crush(AudioEffectStruct_Create(AUDIO_EFFECT_BITCRUSHER, init));
  EXPECT_EQ(crush->Param(2), 7.0f);   // integral: floored
  EXPECT_FLOAT_EQ(crush->Param(4), 0.25f);
  EXPECT_EQ(crush->Param(3), 16.0f);  // clamped
  EXPECT_EQ(crush->Param(1), 1.0f);   // not in the init struct: the default
}

// Runs an effect made from parameters over frames of a block with the given channels.
std::vector<float> RunEffect(int32_t type, std::vector<float> params, std::vector<float> block, int32_t channels,
                             AudioEffect** keep = nullptr) {
  AudioEffect* e = AudioEffect_Create(type, params.data());
  e->Process(block.data(), channels, (int32_t)block.size() / channels);
  if (keep) *keep = e; else delete e;
  return block;
}

TEST(AudioEffects, BitcrusherHoldsAndQuantises) {
  // Resolution 2: positive samples step in halves of 1 level (0 or 1), negative in 2 (-1, -0.5, 0).
  std::vector<float> in = {0.3f, 0.7f, -0.3f, -0.8f, -0.1f};
  std::vector<float> out = RunEffect(AUDIO_EFFECT_BITCRUSHER, {0, 1, 1, 2, 1}, in, 1);
  const float expected[5] = {0, 1, -0.5f, -1, 0};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[(size_t)i], expected[i]) << i;
  // Factor 3 holds each crushed sample three frames.
  out = RunEffect(AUDIO_EFFECT_BITCRUSHER, {0, 1, 3, 16, 1}, {0.5f, 0.1f, 0.2f, -0.25f, 0.9f, 0.9f}, 1);
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(out[2], out[0]);
  EXPECT_NEAR(out[3], -0.25f, 1e-4f);
}

TEST(AudioEffects, DelayTimeZeroDelaysOneFrameAndFeedsBack) {
  // Stereo frames (1, 2), (3, 4): each channel one frame late.
  std::vector<float> out = RunEffect(AUDIO_EFFECT_DELAY, {0, 0, 0, 1}, {1, 2, 3, 4}, 2);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 2}));
  // Feedback 0.5 at one frame: an impulse comes back halved each frame.
  out = RunEffect(AUDIO_EFFECT_DELAY, {0, 0, 0.5f, 1}, {1, 0, 0, 0}, 1);
  EXPECT_EQ(out, (std::vector<float>{0, 1, 0.5f, 0.25f}));
  // Mix 0.35: dry and delayed together.
  out = RunEffect(AUDIO_EFFECT_DELAY, {0, 0, 0, 0.35f}, {1, 0}, 1);
  EXPECT_FLOAT_EQ(out[0], 0.65f);
  EXPECT_FLOAT_EQ(out[1], 0.35f);
}

TEST(AudioEffects, FiltersClampTheirCutoffToTheOutputRate) {
  objtest::Setup();
  std::unique_ptr<AudioEffectStruct> lpf(AudioEffectStruct_Create(AUDIO_EFFECT_LPF2, nullptr));
  lpf->SetParam(1, 30000);
  EXPECT_EQ(lpf->Param(1), 20000.0f);  // no device: 48 kHz, half is 24000, 20000 wins
  EXPECT_EQ(Audio_GetOutputChannels(), 2);  // no device: the defaults
  ASSERT_TRUE(OpenAudio(ALC_OUTPUT_MEMORY, AL_FORMAT_51CHN32, 32000));
  EXPECT_EQ(Audio_GetOutputRate(), 32000);
  EXPECT_EQ(Audio_GetOutputChannels(), 6);
  lpf->SetParam(1, 30000);
  EXPECT_EQ(lpf->Param(1), 16000.0f);
  CloseAudio();
}

TEST(AudioEffects, FiltersPassOrStopAConstantAndKeepTheirMemoryWhileBypassed) {
  std::vector<float> dc(4000, 1.0f);
  std::vector<float> low = RunEffect(AUDIO_EFFECT_LPF2, {0, 500, 1.5f}, dc, 1);
  std::vector<float> high = RunEffect(AUDIO_EFFECT_HPF2, {0, 1500, 1.5f}, dc, 1);
  EXPECT_NEAR(low.back(), 1.0f, 1e-3f);
  EXPECT_NEAR(high.back(), 0.0f, 1e-3f);
  // Bypassed, the input passes, but the filter follows it: taking the bypass off later
  // continues from a settled state instead of a jump.
  AudioEffect* e = nullptr;
  std::vector<float> passed = RunEffect(AUDIO_EFFECT_LPF2, {1, 500, 1.5f}, dc, 1, &e);
  EXPECT_EQ(passed, dc);
  e->SetParam(0, 0);
  std::vector<float> next(4, 1.0f);
  e->Process(next.data(), 1, 4);
  EXPECT_NEAR(next[0], 1.0f, 1e-3f);
  delete e;
}

TEST(AudioEffects, ReverbWithMixZeroPassesTheInput) {
  std::vector<float> in(3000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin((float)i * 0.01f);
  EXPECT_EQ(RunEffect(AUDIO_EFFECT_REVERB1, {0, 0.7f, 0.1f, 0}, in, 2), in);
  std::vector<float> wet = RunEffect(AUDIO_EFFECT_REVERB1, {0, 0.7f, 0.1f, 1}, in, 2);
  EXPECT_EQ(wet[0], 0.0f);      // the combs start empty
  EXPECT_NE(wet[2999], 0.0f);   // and fill
}

TEST(AudioEffects, TremoloOffsetHalfMovesOddChannelsAgainstEvenOnes) {
  std::vector<float> ones(2 * 4800, 1.0f);
  std::vector<float> out = RunEffect(AUDIO_EFFECT_TREMOLO, {0, 5, 1, 0.5f, 2}, ones, 2);
  float lowest = 1, highest = 0;
  for (size_t f = 0; f < 4800; ++f) {
    ASSERT_NEAR(out[2 * f] + out[2 * f + 1], 1.0f, 1e-3f) << f;
    lowest = std::min(lowest, out[2 * f]);
    highest = std::max(highest, out[2 * f]);
  }
  EXPECT_LT(lowest, 0.01f);
  EXPECT_GT(highest, 0.99f);
}

TEST(AudioEffects, OscillatorClampsAndWraps) {
  WavetableLFO lfo;
  lfo.SetFrequency(25);
  EXPECT_EQ(lfo.Frequency(), 20.0f);
  lfo.SetShape(9);
  EXPECT_EQ(lfo.Shape(), 4);
  lfo.SetPhaseOffset(0.75f);
  lfo.SetPhaseOffset(0.25f);
  EXPECT_FLOAT_EQ(lfo.Phase(), 0.25f);
  lfo.SetShape(1);  // saw: the value is the phase
  lfo.SetSampleRate(4);
  lfo.SetFrequency(1);
  const float expected[6] = {0.25f, 0.5f, 0.75f, 0.0f, 0.25f, 0.5f};
  for (float e : expected) EXPECT_NEAR(lfo.Next(), e, 1e-6f);
}

}  // namespace
