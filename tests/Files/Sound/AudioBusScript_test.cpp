// Buses and effect structs as scripts see them: members through the class accessors, the
// effects array by element, and the errors of bad indexes and values.
#include <functional>
#include <string>

#include "AudioTestSupport.h"
#include "Files/Code/Array.h"
#include "Files/Code/Exception.h"
#include "Files/Sound/Audio_Effect.h"

using namespace audiotest;

namespace {

// Drives a bus and its effect structs through the script member accessors and checks the outcome
// on the native objects. SetUp puts a fresh manager into the global pointer, and each bus is made
// or fetched through it. Read and Write go by member name and optional index, Real and Object
// build the values to store, and ErrorOf turns a thrown script error into text the error table can
// search. The collector test sets its slots natively instead and checks what survives a full
// collection.
class AudioBusScript : public ::testing::Test {
 protected:
  void SetUp() override {
    objtest::Setup();
    graph = new AudioBusManager();
    g_AudioBusManager = graph;
  }
  void TearDown() override {
    // The global still points to the manager while its destructor runs, and is cleared only
    // afterwards.
    delete graph;
    g_AudioBusManager = nullptr;
  }
  // Without an index the whole member is meant. That marker is distinct from -1, which the error
  // table passes as a real, invalid index.
  static RValue Read(KvObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
    return objtest::ReadMember(o, name, index);
  }
  static void Write(KvObjectBase* o, const char* name, const RValue& v, int32_t index = ARRAY_INDEX_NO_INDEX) {
    objtest::WriteMember(o, name, v, index);
  }
  static RValue Real(double d) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, d);
    return v;
  }
  static RValue Object(KvObjectBase* o) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetObject(&v, o);
    return v;
  }
  // The message of the script error the call raises, or "" when none.
  template <class F> static std::string ErrorOf(F&& f) {
    try {
      f();
    } catch (const KvTQLException& e) {
      // Expects the thrown value to be a struct. One without a message gives "?", which matches no
      // expected text, so the case fails.
      RValue* m = e.Value().pObj->FindMember("message");
      return m ? RValue_GetCString(m) : "?";
    }
    return "";
  }
  AudioBusManager* graph = nullptr;
};

TEST_F(AudioBusScript, BusMembers) {
  AudioBus* bus = graph->CreateBus();
  EXPECT_STREQ(bus->m_className, "AudioBus");
  EXPECT_STREQ(bus->m_prototype->m_className, "AudioBusPrototype");
  EXPECT_EQ(Read(bus, "gain").val, 1.0);
  // A negative gain is clamped, not refused: the next read gives 0, not the earlier 1.
  Write(bus, "gain", Real(-2));
  EXPECT_EQ(Read(bus, "gain").val, 0.0);
  Write(bus, "gain", Real(0.5));
  EXPECT_EQ(bus->gain.Gain(), 0.5f);
  Write(bus, "bypass", Real(1));
  EXPECT_TRUE(bus->bypass.load());
  RValue b = Read(bus, "bypass");
  EXPECT_TRUE(RValue_ToBool(&b));
}

TEST_F(AudioBusScript, EffectsByElementAndTheirErrors) {
  AudioBus* bus = graph->CreateBus();
  AudioEffectStruct* reverb = AudioEffectStruct_Create(AUDIO_EFFECT_REVERB1, nullptr);
  Write(bus, "effects", Object(reverb), 3);
  EXPECT_EQ(bus->GetEffectStruct(3), reverb);
  EXPECT_NE(bus->slots[3].effect, nullptr);
  RValue one = Read(bus, "effects", 3);
  EXPECT_EQ(one.pObj, reverb);
  // Read without an index, the member comes back as an array of all 8 slots, with undefined for
  // the empty ones.
  RValue all = Read(bus, "effects");
  ASSERT_EQ(all.kind & MASK_KIND_RVALUE, (uint32_t)VALUE_ARRAY);
  ASSERT_EQ(all.pArray->m_length, 8);
  EXPECT_EQ(all.pArray->m_Array[3].pObj, reverb);
  EXPECT_EQ(all.pArray->m_Array[0].kind & MASK_KIND_RVALUE, (uint32_t)VALUE_UNDEFINED);
  RValue_FreeAny(&all);
  RValue undefined;
  RValue_InitUnset(&undefined);
  RValue_SetUndefined(&undefined);
  Write(bus, "effects", undefined, 3);
  EXPECT_EQ(bus->GetEffectStruct(3), nullptr);
  EXPECT_EQ(reverb->EffectCount(), 0);  // the slot's instance went with it
  // Each case has one fault: the index cases that write use an acceptable struct, and the bad
  // values go to the valid index 0. Valid indexes are 0 to 7, so 8 is the first past the end.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* message;
  } cases[] = {
      {"read past the end", [&] { Read(bus, "effects", 8); }, "Invalid index 8 for array of size 8."},
      {"write past the end", [&] { Write(bus, "effects", Object(reverb), 8); }, "Invalid index 8 for array of size 8."},
      {"negative index", [&] { Write(bus, "effects", Object(reverb), -1); }, "Invalid index -1 for array of size 8."},
      {"whole member", [&] { Write(bus, "effects", undefined); },
       "Cannot overwrite AudioBus.effects - access elements by index."},
      {"a number", [&] { Write(bus, "effects", Real(4), 0); },
       "Elements in AudioBus.effects must be either an AudioEffect struct or undefined."},
      {"another struct", [&] { Write(bus, "effects", Object(JS_NewStruct()), 0); },
       "Elements in AudioBus.effects must be either an AudioEffect struct or undefined."},
  };
  // A call that raises nothing yields "", where the search finds no message, so a missing error
  // fails too.
  for (const Case& c : cases) EXPECT_NE(ErrorOf(c.act).find(c.message), std::string::npos) << c.name;
  delete reverb;
}

TEST_F(AudioBusScript, EffectStructMembersFollowTheKindsTable) {
  KvObjectBase* init = JS_NewStruct();
  init->AddReal("cutoff", 30000, MEMBER_ALL);
  // With no device open the rate counts as 48000, so the cutoff limit is the smaller of 24000 and
  // 20000, and 30000 becomes 20000. The q left out of the init struct takes its default, 1.5.
  AudioEffectStruct* lpf = AudioEffectStruct_Create(AUDIO_EFFECT_LPF2, init);
  EXPECT_STREQ(lpf->m_className, "LPF2Effect");
  EXPECT_STREQ(lpf->m_prototype->m_className, "LPF2EffectPrototype");
  EXPECT_EQ(Read(lpf, "type").val, 4.0);
  EXPECT_EQ(Read(lpf, "cutoff").val, 20000.0);
  EXPECT_FLOAT_EQ((float)Read(lpf, "q").val, 1.5f);
  Write(lpf, "q", Real(500));
  EXPECT_EQ(lpf->Param(2), 100.0f);
  // Truncation would store 0 and a plain copy 0.7; going through a bool stores exactly 1.
  Write(lpf, "bypass", Real(0.7));  // as a script bool: true
  EXPECT_EQ(lpf->Param(0), 1.0f);
  // The write is dropped without a script error, since an exception here would fail the test.
  Write(lpf, "type", Real(0));  // not writable
  EXPECT_EQ(lpf->Type(), AUDIO_EFFECT_LPF2);
  AudioEffectStruct* trem = AudioEffectStruct_Create(AUDIO_EFFECT_TREMOLO, nullptr);
  // The shape is integral, so 3.7 is floored to 3.
  Write(trem, "shape", Real(3.7));
  EXPECT_EQ(Read(trem, "shape").val, 3.0);
  EXPECT_EQ(objtest::MemberRef(trem, "cutoff"), nullptr);  // only its own kind's parameters
  delete lpf;
  delete trem;
}

}  // namespace

namespace {

TEST_F(AudioBusScript, TheCollectorKeepsSlottedStructsAndFreesUnreachedBuses) {
  GC_SetEnabled(true);
  AudioBus* main = graph->GetMainBus();
  // The test keeps no pointer of its own, so only the slot can keep this struct alive.
  main->SetEffect(0, AudioEffectStruct_Create(AUDIO_EFFECT_TREMOLO, nullptr));
  AudioBus* lost = graph->CreateBus();
  lost->SetEffect(1, AudioEffectStruct_Create(AUDIO_EFFECT_GAIN, nullptr));
  // A made-up address that serves only as a list entry; nothing may follow it.
  lost->emitters.push_back(reinterpret_cast<CEmitter*>(uintptr_t{0x40}));
  // From here on lost points to a freed bus, so the checks go through the manager.
  GC_CollectAll();
  // The main bus is a root and holds its struct; the other bus was reached by nothing.
  ASSERT_NE(main->GetEffectStruct(0), nullptr);
  EXPECT_EQ(main->GetEffectStruct(0)->Type(), AUDIO_EFFECT_TREMOLO);
  // The list leaves out the main bus, and a freed bus leaves a null entry instead of shortening
  // it.
  ASSERT_EQ(graph->Buses().size(), 1u);
  EXPECT_EQ(graph->Buses()[0], nullptr);
  EXPECT_EQ(main->emitters.size(), 1u);  // its emitter went to the main bus
  main->SetEffect(0, nullptr);
}

}  // namespace
