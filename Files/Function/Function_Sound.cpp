// The audio builtins: 116 rows in their fixed order over the sound, voice, emitter, group,
// bus and effect operations.
#include "Files/Function/Function_Sound.h"

#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Function_Table.h"
#include "Files/Function/Function_ArrayValues.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"

// One signature for each body lets its address fit the fn column of kRows. The caller sets result
// before the call, so a body that returns early or writes nothing leaves that earlier value as the
// answer.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)
// Under "-noaudio" a builtin returns at once and leaves its result as the caller set it.
#define AUDIO_OFF_RETURN \
  if (g_Audio.noAudio) return

namespace {
// Real, Float and Int take no argc and do not check the index. A body may therefore read only
// below the count in its kRows row. The four rows registered with -1 test argc themselves before
// reading anything.
double Real(RValue* a, int i) { return Arg_GetReal(a, i); }
float Float(RValue* a, int i) { return static_cast<float>(Arg_GetReal(a, i)); }
int32_t Int(RValue* a, int i) { return Arg_GetInt32(a, i); }
bool IsUndefined(const RValue* v) { return RValue_Kind(v) == VALUE_UNDEFINED; }

// The optional gain, offset, pitch and listener mask from args[first..], read only when the
// count lies in first + 1 .. first + 4.
void ReadOptional(AudioPlayParams& p, int argc, RValue* args, int first) {
  // The count must fit the window exactly. With first = 3, as for audio_play_sound, 4 to 7
  // arguments are read, while 8 or more make the whole optional tail ignored rather than just the
  // surplus.
  if (argc <= first || argc > first + 4) return;
  // Walks from the last argument to the first. Each index has its own field, so the direction
  // changes only the order of conversion. With first = 3, args[5] gives which = 2, the pitch.
  for (int i = argc - 1; i >= first; --i) {
    // An undefined argument keeps the value the Init call left in p, so a script can give the
    // pitch without giving the gain or offset before it.
    if (IsUndefined(&args[i])) continue;
    const int which = i - first;
    // The mask is a bit pattern, so it is read as unsigned 32 bits and must not go through the
    // clamp below.
    if (which == 3) {
      p.listenerMask = Arg_GetUInt32(args, i);
      continue;
    }
    const double v = Real(args, i);
    // Negative numbers become 0, and so does NaN, because NaN > 0 is false. For example, a gain of
    // -0.5 is stored as 0.
    const float clamped = v > 0 ? static_cast<float>(v) : 0.0f;
    if (which == 0) p.gain = clamped;
    else if (which == 1) p.offset = clamped;
    else p.pitch = clamped;
  }
}

// Does no noAudio test, so the empty string is the answer whether or not audio is switched off.
BUILTIN(F_MCI_command) {
  // The multimedia command interface is a platform of its own that does not exist here.
  static bool told = false;
  // The static flag limits the message to the first call, so a script that calls this in each step
  // does not flood the console.
  if (!told) DebugConsoleOutput("MCI_command: no multimedia command interface on this platform\n");
  told = true;
  RValue_SetString(&result, "");
}

BUILTIN(F_PlaySound) {
  AUDIO_OFF_RETURN;
  // The row has count -1, so too few arguments are caught here, before the readers index args
  // without a check.
  if (argc < 3) {
    Error_Raise("audio_play_sound requires at least 3 arguments");
    return;
  }
  AudioPlayParams p;
  p.Init(Int(args, 0), Float(args, 1), Arg_GetBool(args, 2));
  // Has to follow Init: it overwrites just the fields whose arguments were given, and the rest
  // keep what Init stored.
  ReadOptional(p, argc, args, 3);
  RValue_SetReal(&result, p.Play());
}

BUILTIN(F_PlaySoundOn) {
  AUDIO_OFF_RETURN;
  if (argc < 4) {
    Error_Raise("audio_play_sound_on requires at least 4 arguments");
    return;
  }
  AudioPlayParams p;
  // The flag stands at index 2 and the number at index 3 here, the reverse of audio_play_sound,
  // where the number comes first. Keep this in mind when copying one body into another.
  p.InitOnEmitter(Int(args, 0), Int(args, 1), Arg_GetBool(args, 2), Float(args, 3));
  // The emitter takes one more required argument, so the optional ones begin at 4 and are read for
  // 5 to 8 arguments in all.
  ReadOptional(p, argc, args, 4);
  RValue_SetReal(&result, p.Play());
}

BUILTIN(F_PlaySoundAt) {
  AUDIO_OFF_RETURN;
  if (argc < 9) {
    Error_Raise("audio_play_sound_at requires at least 9 arguments");
    return;
  }
  // The six coordinates come from args[1] to args[6]. A braced list is evaluated left to right, so
  // the arguments are converted in script order.
  AudioPosition pos{Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4), Float(args, 5), Float(args, 6)};
  AudioPlayParams p;
  p.InitAtPosition(Int(args, 0), Arg_GetBool(args, 7), Float(args, 8), pos);
  // Nine required arguments put the optional ones at 9 to 12, so at most 13 arguments are looked
  // at.
  ReadOptional(p, argc, args, 9);
  RValue_SetReal(&result, p.Play());
}

BUILTIN(F_PlaySoundExt) {
  AUDIO_OFF_RETURN;
  AudioPlayParams p;
  // All settings come from the one struct argument, so there is no ReadOptional step. FromStruct
  // takes the place of both the Init call and the optional tail.
  p.FromStruct(Arg_GetStruct(args, 0));
  RValue_SetReal(&result, p.Play());
}

// Bodies that take one id and do one thing.
#define ID_ACTION(fn, op) \
  BUILTIN(fn) {           \
    AUDIO_OFF_RETURN;     \
    op(Int(args, 0));     \
  }
// The expression is pasted in after the local id is declared, so it must name its argument id. The
// answer is converted to double, which is why the yes/no queries below spell out 1 : 0 and reach
// the script as reals, not bools.
#define ID_REAL(fn, expr)                  \
  BUILTIN(fn) {                            \
    AUDIO_OFF_RETURN;                      \
    const int32_t id = Int(args, 0);       \
    RValue_SetReal(&result, double(expr)); \
  }
// The statement may still read args, as the sync group and conversion rows do; the macro merely
// adds no id. Commas are fine inside parentheses, and two statements joined by a semicolon also
// work, as F_MusicIsPlaying shows.
#define NO_ARGS(fn, stmt) \
  BUILTIN(fn) {           \
    AUDIO_OFF_RETURN;     \
    stmt;                 \
  }

// Bodies made with ID_ACTION never write result, so the script receives whatever the caller had
// put there.
ID_ACTION(F_StopSound, Audio_StopSound)
ID_ACTION(F_PauseSound, Audio_PauseSound)
ID_ACTION(F_ResumeSound, Audio_ResumeSound)
NO_ARGS(F_StopAll, Audio_StopAll(false))
NO_ARGS(F_PauseAll, Audio_PauseAll())
NO_ARGS(F_ResumeAll, Audio_ResumeAll())
ID_REAL(F_IsPlaying, Audio_IsPlaying(id) ? 1 : 0)
ID_REAL(F_IsPaused, Audio_IsPaused(id) ? 1 : 0)
ID_REAL(F_Exists, Audio_Exists(id) ? 1 : 0)
ID_REAL(F_GetType, Audio_GetType(id))
ID_REAL(F_SoundLength, Audio_GetLength(id))
ID_REAL(F_SoundGetGain, Audio_GetGain(id))
ID_REAL(F_SoundGetPitch, Audio_GetPitch(id))
ID_REAL(F_SoundGetLoopStart, Audio_GetLoopStart(id))
ID_REAL(F_SoundGetLoopEnd, Audio_GetLoopEnd(id))
ID_REAL(F_SoundGetTrackPosition, Audio_GetTrackPosition(id))
ID_REAL(F_SoundGetListenerMask, Audio_GetSoundListenerMask(id))

BUILTIN(F_SoundIsPlayable) { RValue_SetReal(&result, Audio_Exists(Int(args, 0)) ? 1 : 0); }
BUILTIN(F_GetName) {
  AUDIO_OFF_RETURN;
  // c_str() is used within the same full expression, so even a string returned by value is still
  // alive while RValue_SetString runs.
  RValue_SetString(&result, Audio_GetName(Int(args, 0)).c_str());
}
BUILTIN(F_SoundGain) {
  AUDIO_OFF_RETURN;
  Audio_SetGain(Int(args, 0), Float(args, 1), Int(args, 2));
}
BUILTIN(F_SoundPitch) {
  AUDIO_OFF_RETURN;
  Audio_SetPitch(Int(args, 0), Float(args, 1));
}
BUILTIN(F_SoundLoop) {
  AUDIO_OFF_RETURN;
  Audio_SetLoop(Int(args, 0), Arg_GetBool(args, 1));
}
BUILTIN(F_SoundGetLoop) {
  AUDIO_OFF_RETURN;
  // Answers with a bool value, unlike audio_is_playing and its neighbours, which answer with the
  // reals 1 and 0.
  RValue_SetBool(&result, Audio_GetLoop(Int(args, 0)));
}
BUILTIN(F_SoundLoopStart) {
  AUDIO_OFF_RETURN;
  // Loop points and track positions are passed as double. Reading them with Float would keep only
  // about seven significant digits.
  Audio_SetLoopStart(Int(args, 0), Real(args, 1));
}
BUILTIN(F_SoundLoopEnd) {
  AUDIO_OFF_RETURN;
  Audio_SetLoopEnd(Int(args, 0), Real(args, 1));
}
BUILTIN(F_SoundSetTrackPosition) {
  AUDIO_OFF_RETURN;
  Audio_SetTrackPosition(Int(args, 0), Real(args, 1));
}
BUILTIN(F_SoundSetListenerMask) {
  AUDIO_OFF_RETURN;
  // Read as unsigned so that bit 31 can be part of the mask.
  Audio_SetSoundListenerMask(Int(args, 0), Arg_GetUInt32(args, 1));
}
BUILTIN(F_SoundGetAudioGroup) {
  AUDIO_OFF_RETURN;
  RValue_SetInt32(&result, Audio_GetAudioGroup(Int(args, 0)));
}

// ---- system, listener, falloff -------------------------------------------------------------
NO_ARGS(F_System, RValue_SetReal(&result, Audio_IsAvailable()))
BUILTIN(F_SystemIsAvailable) { RValue_SetBool(&result, true); }
// Like the availability query above it, this answers true without consulting g_Audio.noAudio, so
// "-noaudio" does not change the answer. audio_system is the one that asks Audio_IsAvailable.
BUILTIN(F_SystemIsInitialised) { RValue_SetBool(&result, true); }
ID_ACTION(F_ChannelNum, Audio_SetChannelCount)
ID_ACTION(F_FalloffSetModel, Audio_SetFalloffModel)
BUILTIN(F_MasterGain) {
  AUDIO_OFF_RETURN;
  // The short form works on index 0; audio_set_master_gain below takes the index from the script
  // as its first argument.
  Audio_SetMasterGain(0, Float(args, 0));
}
BUILTIN(F_SetMasterGain) {
  AUDIO_OFF_RETURN;
  Audio_SetMasterGain(Int(args, 0), Float(args, 1));
}
ID_REAL(F_GetMasterGain, Audio_GetMasterGain(id))
BUILTIN(F_ListenerPosition) {
  AUDIO_OFF_RETURN;
  // The older three-argument form is tied to listener 0. The audio_listener_set_ forms further
  // down take the listener index first, which moves the other arguments up by one.
  Audio_SetListenerPosition(0, Float(args, 0), Float(args, 1), Float(args, 2));
}
BUILTIN(F_ListenerVelocity) {
  AUDIO_OFF_RETURN;
  Audio_SetListenerVelocity(0, Float(args, 0), Float(args, 1), Float(args, 2));
}
BUILTIN(F_ListenerOrientation) {
  AUDIO_OFF_RETURN;
  Audio_SetListenerOrientation(0, Float(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                               Float(args, 5));
}
BUILTIN(F_ListenerSetPosition) {
  AUDIO_OFF_RETURN;
  Audio_SetListenerPosition(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_ListenerSetVelocity) {
  AUDIO_OFF_RETURN;
  Audio_SetListenerVelocity(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_ListenerSetOrientation) {
  AUDIO_OFF_RETURN;
  // Seven arguments: the listener index, then the same six numbers that audio_listener_orientation
  // reads from index 0.
  Audio_SetListenerOrientation(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                               Float(args, 5), Float(args, 6));
}
ID_REAL(F_ListenerGetData, Audio_GetListenerData(id))
NO_ARGS(F_GetListenerCount, RValue_SetReal(&result, 1))
ID_REAL(F_GetListenerInfo, Audio_GetListenerInfo(id))
NO_ARGS(F_GetListenerMask, RValue_SetReal(&result, Audio_GetListenerMask()))
BUILTIN(F_SetListenerMask) {
  AUDIO_OFF_RETURN;
  Audio_SetListenerMask(Arg_GetUInt32(args, 0));
}
BUILTIN(F_Debug) {
  AUDIO_OFF_RETURN;
  // Anything above zero switches it on, 0.5 included; zero, a negative number or NaN switches it
  // off.
  Audio_SetDebug(Real(args, 0) > 0);
}

// ---- emitters and buses ----------------------------------------------------------------------
NO_ARGS(F_EmitterCreate, RValue_SetInt32(&result, Audio_CreateEmitter()))
ID_ACTION(F_EmitterFree, Audio_EmitterFree)
BUILTIN(F_EmitterExists) {
  AUDIO_OFF_RETURN;
  RValue_SetBool(&result, Audio_EmitterExists(Int(args, 0)));
}
// One getter call fetches the whole vector and i picks the answer: 0, 1 and 2 are x, y and z. The
// position and velocity getters share the shape (id, float[3]), so both fit the same macro.
#define EMITTER_COMPONENT(fn, getter, i)  \
  BUILTIN(fn) {                           \
    AUDIO_OFF_RETURN;                     \
    float v[3];                           \
    getter(Int(args, 0), v);              \
    RValue_SetReal(&result, v[i]);        \
  }
EMITTER_COMPONENT(F_EmitterGetX, Audio_EmitterGetPosition, 0)
EMITTER_COMPONENT(F_EmitterGetY, Audio_EmitterGetPosition, 1)
EMITTER_COMPONENT(F_EmitterGetZ, Audio_EmitterGetPosition, 2)
EMITTER_COMPONENT(F_EmitterGetVx, Audio_EmitterGetVelocity, 0)
EMITTER_COMPONENT(F_EmitterGetVy, Audio_EmitterGetVelocity, 1)
EMITTER_COMPONENT(F_EmitterGetVz, Audio_EmitterGetVelocity, 2)
BUILTIN(F_EmitterPosition) {
  AUDIO_OFF_RETURN;
  Audio_EmitterSetPosition(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_EmitterVelocity) {
  AUDIO_OFF_RETURN;
  Audio_EmitterSetVelocity(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
BUILTIN(F_EmitterFalloff) {
  AUDIO_OFF_RETURN;
  Audio_EmitterSetFalloff(Int(args, 0), Float(args, 1), Float(args, 2), Float(args, 3));
}
ID_REAL(F_EmitterGetGain, Audio_EmitterGetGain(id))
BUILTIN(F_EmitterGain) {
  AUDIO_OFF_RETURN;
  Audio_EmitterSetGain(Int(args, 0), Float(args, 1));
}
ID_REAL(F_EmitterGetPitch, Audio_EmitterGetPitch(id))
BUILTIN(F_EmitterPitch) {
  AUDIO_OFF_RETURN;
  Audio_EmitterSetPitch(Int(args, 0), Float(args, 1));
}
BUILTIN(F_EmitterGetListenerMask) {
  AUDIO_OFF_RETURN;
  // The cast keeps the bits but makes the number signed: a mask of 0xFFFFFFFF reaches the script
  // as -1.
  RValue_SetInt32(&result, static_cast<int32_t>(Audio_EmitterGetListenerMask(Int(args, 0))));
}
BUILTIN(F_EmitterSetListenerMask) {
  AUDIO_OFF_RETURN;
  Audio_EmitterSetListenerMask(Int(args, 0), Arg_GetUInt32(args, 1));
}
BUILTIN(F_EmitterGetBus) {
  AUDIO_OFF_RETURN;
  // When there is no bus, result is not written and keeps the caller's value.
  if (AudioBus* bus = Audio_EmitterGetBus(Int(args, 0))) RValue_SetObject(&result, bus);
}
BUILTIN(F_EmitterBus) {
  AUDIO_OFF_RETURN;
  // An argument that is not an object, or is an object of another class, becomes a null bus, and
  // that null is passed on to Audio_EmitterSetBus. The kind is tested first because pObj means
  // something only for an object value.
  AudioBus* bus = RValue_Kind(&args[1]) == VALUE_OBJECT ? dynamic_cast<AudioBus*>(args[1].pObj) : nullptr;
  Audio_EmitterSetBus(Int(args, 0), bus);
  RValue_SetUndefined(&result);
}
BUILTIN(F_BusCreate) {
  AUDIO_OFF_RETURN;
  // A failed creation leaves result as it came in, so the script does not get an object.
  if (AudioBus* bus = Audio_BusCreate()) RValue_SetObject(&result, bus);
}
BUILTIN(F_BusGetEmitters) {
  AUDIO_OFF_RETURN;
  AudioBus* bus = RValue_Kind(&args[0]) == VALUE_OBJECT ? dynamic_cast<AudioBus*>(args[0].pObj) : nullptr;
  RValue_SetUndefined(&result);
  // The empty array is made before the walk, so a bus with no emitters answers with an array of
  // length 0 and not with undefined.
  Array_CreateReals(&result, 0);
  for (int32_t i : Audio_BusGetEmitters(bus)) {
    RValue v;
    // The value is filled by hand: the kind and the field must agree, here VALUE_REAL with val.
    // The integer index is converted to double on assignment.
    v.kind = VALUE_REAL;
    v.flags = 0;
    v.val = i;
    Array_PushValue(&result, &v);
  }
}
BUILTIN(F_BusClearEmitters) {
  AUDIO_OFF_RETURN;
  AudioBus* bus = RValue_Kind(&args[0]) == VALUE_OBJECT ? dynamic_cast<AudioBus*>(args[0].pObj) : nullptr;
  Audio_BusClearEmitters(bus);
  RValue_SetUndefined(&result);
}
BUILTIN(F_EffectCreate) {
  AUDIO_OFF_RETURN;
  // Registered with -1 because the second argument is optional, so the body checks the minimum
  // itself.
  if (argc < 1) {
    Error_Raise("audio_effect_create requires at least 1 argument");
    return;
  }
  // args[1] may be touched only when argc is at least 2; otherwise the effect is created with a
  // null initial struct.
  KvObjectBase* init = argc >= 2 ? Arg_GetStruct(args, 1) : nullptr;
  // When creation gives null, nothing is stored in result.
  if (AudioEffectStruct* e = AudioEffectStruct_Create(static_cast<int32_t>(Arg_GetUInt32(args, 0)), init))
    RValue_SetObject(&result, e);
}

// ---- groups --------------------------------------------------------------------------------
ID_REAL(F_GroupLoad, AudioGroup_StartLoad(id) ? 1 : 0)
ID_REAL(F_GroupUnload, AudioGroup_Unload(id) ? 1 : 0)
ID_REAL(F_GroupIsLoaded, AudioGroup_IsLoaded(id) ? 1 : 0)
ID_REAL(F_GroupLoadProgress, AudioGroup_GetProgress(id))
BUILTIN(F_GroupName) {
  AUDIO_OFF_RETURN;
  RValue_SetString(&result, AudioGroup_GetName(Int(args, 0)).c_str());
}
ID_ACTION(F_GroupStopAll, Audio_GroupStopAll)
BUILTIN(F_GroupSetGain) {
  AUDIO_OFF_RETURN;
  Audio_GroupSetGain(Int(args, 0), Float(args, 1), Int(args, 2));
}
ID_REAL(F_GroupGetGain, Audio_GroupGetGain(id))
BUILTIN(F_GroupGetAssets) {
  AUDIO_OFF_RETURN;
  RValue_SetUndefined(&result);
  // Same pattern as audio_bus_get_emitters: a group without assets answers with an empty array.
  Array_CreateReals(&result, 0);
  for (int32_t i : Audio_GroupGetAssets(Int(args, 0))) {
    RValue v;
    // Here the elements are VALUE_INT32 and so must be stored in v32, whereas the emitter list
    // above holds reals in val.
    v.kind = VALUE_INT32;
    v.flags = 0;
    v.v32 = i;
    Array_PushValue(&result, &v);
  }
}

// ---- queues, buffer sounds, streams, sync groups, recording ----------------------------------
#define ANSWER(fn, expr) NO_ARGS(fn, RValue_SetReal(&result, double(expr)))
// Where Audio_Active() is tested, the arguments are converted only while it holds. That gives
// three outcomes: under "-noaudio" result stays untouched, while inactive the answer is the
// fallback (-1 here, 0 for the free calls below), otherwise it is the operation's own answer.
ANSWER(F_CreateBufferSound, Audio_Active() ? Audio_CreateBufferSound(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3),
                                                                     Int(args, 4), Int(args, 5))
                                           : -1)
ANSWER(F_FreeBufferSound, Audio_Active() ? Audio_FreeBufferSound(Int(args, 0)) : 0)
ANSWER(F_CreatePlayQueue, Audio_Active() ? Audio_CreatePlayQueue(Int(args, 0), Int(args, 1), Int(args, 2)) : -1)
ANSWER(F_FreePlayQueue, Audio_Active() ? Audio_FreePlayQueue(Int(args, 0)) : 0)
ANSWER(F_QueueSound, Audio_QueueBufferSound(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3)))
ANSWER(F_StartRecording, Audio_Active() ? Audio_StartRecording(Int(args, 0)) : -1)
BUILTIN(F_StopRecording) { RValue_SetReal(&result, Audio_StopRecording(Int(args, 0))); }
// The fallback is 0, not -1, so a script loop over the recorders runs no times while audio is
// inactive.
ANSWER(F_GetRecorderCount, Audio_Active() ? Audio_GetRecorderCount() : 0)
ANSWER(F_GetRecorderInfo, Audio_Active() ? Audio_GetRecorderInfo(Int(args, 0)) : -1)
ANSWER(F_CreateSyncGroup, Audio_CreateSyncGroup(Real(args, 0) > 0))
NO_ARGS(F_DestroySyncGroup, Audio_DestroySyncGroup(Int(args, 0)))
ANSWER(F_PlayInSyncGroup, Audio_PlayInSyncGroup(Int(args, 0), Int(args, 1)))
NO_ARGS(F_StartSyncGroup, Audio_StartSyncGroup(Int(args, 0)))
NO_ARGS(F_PauseSyncGroup, Audio_PauseSyncGroup(Int(args, 0)))
NO_ARGS(F_ResumeSyncGroup, Audio_ResumeSyncGroup(Int(args, 0)))
NO_ARGS(F_StopSyncGroup, Audio_StopSyncGroup(Int(args, 0)))
ANSWER(F_SyncGroupGetTrackPos, Audio_SyncGroupGetTrackPos(Int(args, 0)))
NO_ARGS(F_SyncGroupDebug, Audio_SyncGroupDebug(Int(args, 0)))
ANSWER(F_SyncGroupIsPlaying, Audio_SyncGroupIsPlaying(Int(args, 0)) ? 1 : 0)
ANSWER(F_SyncGroupIsPaused, Audio_SyncGroupIsPaused(Int(args, 0)) ? 1 : 0)
BUILTIN(F_CreateStream) {
  AUDIO_OFF_RETURN;
  // The string argument is converted only while audio is active; otherwise the answer is -1.
  RValue_SetReal(&result, Audio_Active() ? Audio_CreateStream(Arg_GetString(args, 0)) : -1);
}
// The fallback is -1 here, although the two free calls above answer 0.
ANSWER(F_DestroyStream, Audio_Active() ? Audio_DestroyStream(Int(args, 0)) : -1)

// ---- deprecated and conversions --------------------------------------------------------------
#define DEPRECATED(fn, text) NO_ARGS(fn, DebugConsoleOutput(text " :: deprecated function\n"))
DEPRECATED(F_PlayMusic, "audio_play_music")
DEPRECATED(F_StopMusic, "audio_stop_music")
DEPRECATED(F_PauseMusic, "audio_pause_music")
DEPRECATED(F_ResumeMusic, "audio_resume_music")
DEPRECATED(F_MusicGain, "audio_music_gain")
NO_ARGS(F_MusicIsPlaying, DebugConsoleOutput("audio_music_is_playing :: deprecated function\n");
        RValue_SetReal(&result, 0))
NO_ARGS(F_LinToDb, RValue_SetReal(&result, Audio_LinToDb(Real(args, 0))))
NO_ARGS(F_DbToLin, RValue_SetReal(&result, Audio_DbToLin(Real(args, 0))))

struct Row {
  // The name scripts call; Function_Sound_Name hands out this same pointer.
  const char* name;
  BuiltinFunction fn;
  // Number of arguments, or -1 for a body that accepts a varying number and checks argc itself. A
  // fixed count must cover the highest index its body reads.
  int count;
};
// The position in this table is the order of registration and the index used by
// Function_Sound_Name: row 0 is MCI_command, row 1 audio_listener_position. Inserting or moving a
// row shifts the index of the rows after it.
const Row kRows[] = {
    {"MCI_command", F_MCI_command, 1},
    {"audio_listener_position", F_ListenerPosition, 3},
    {"audio_listener_velocity", F_ListenerVelocity, 3},
    {"audio_listener_orientation", F_ListenerOrientation, 6},
    {"audio_emitter_create", F_EmitterCreate, 0},
    {"audio_emitter_free", F_EmitterFree, 1},
    {"audio_emitter_exists", F_EmitterExists, 1},
    {"audio_emitter_get_x", F_EmitterGetX, 1},
    {"audio_emitter_get_y", F_EmitterGetY, 1},
    {"audio_emitter_get_z", F_EmitterGetZ, 1},
    {"audio_emitter_position", F_EmitterPosition, 4},
    {"audio_emitter_get_vx", F_EmitterGetVx, 1},
    {"audio_emitter_get_vy", F_EmitterGetVy, 1},
    {"audio_emitter_get_vz", F_EmitterGetVz, 1},
    {"audio_emitter_velocity", F_EmitterVelocity, 4},
    {"audio_emitter_falloff", F_EmitterFalloff, 4},
    {"audio_emitter_get_gain", F_EmitterGetGain, 1},
    {"audio_emitter_gain", F_EmitterGain, 2},
    {"audio_emitter_get_pitch", F_EmitterGetPitch, 1},
    {"audio_emitter_pitch", F_EmitterPitch, 2},
    {"audio_emitter_get_listener_mask", F_EmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_EmitterSetListenerMask, 2},
    {"audio_emitter_get_bus", F_EmitterGetBus, 1},
    {"audio_emitter_bus", F_EmitterBus, 2},
    {"audio_system", F_System, 0},
    {"audio_play_sound", F_PlaySound, -1},
    {"audio_play_sound_on", F_PlaySoundOn, -1},
    {"audio_play_sound_at", F_PlaySoundAt, -1},
    {"audio_play_sound_ext", F_PlaySoundExt, 1},
    {"audio_falloff_set_model", F_FalloffSetModel, 1},
    {"audio_stop_sound", F_StopSound, 1},
    {"audio_pause_sound", F_PauseSound, 1},
    {"audio_resume_sound", F_ResumeSound, 1},
    {"audio_pause_all", F_PauseAll, 0},
    {"audio_resume_all", F_ResumeAll, 0},
    {"audio_is_playing", F_IsPlaying, 1},
    {"audio_is_paused", F_IsPaused, 1},
    {"audio_exists", F_Exists, 1},
    {"audio_system_is_available", F_SystemIsAvailable, 0},
    {"audio_system_is_initialised", F_SystemIsInitialised, 0},
    {"audio_sound_is_playable", F_SoundIsPlayable, 1},
    {"audio_master_gain", F_MasterGain, 1},
    {"audio_get_type", F_GetType, 1},
    {"audio_channel_num", F_ChannelNum, 1},
    {"audio_play_music", F_PlayMusic, 2},
    {"audio_stop_music", F_StopMusic, 0},
    {"audio_pause_music", F_PauseMusic, 0},
    {"audio_resume_music", F_ResumeMusic, 0},
    {"audio_music_is_playing", F_MusicIsPlaying, 0},
    {"audio_music_gain", F_MusicGain, 2},
    {"audio_sound_gain", F_SoundGain, 3},
    {"audio_sound_pitch", F_SoundPitch, 2},
    {"audio_stop_all", F_StopAll, 0},
    {"audio_sound_length", F_SoundLength, 1},
    {"audio_listener_set_position", F_ListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_ListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_ListenerSetOrientation, 7},
    {"audio_listener_get_data", F_ListenerGetData, 1},
    {"audio_set_master_gain", F_SetMasterGain, 2},
    {"audio_get_master_gain", F_GetMasterGain, 1},
    {"audio_sound_get_gain", F_SoundGetGain, 1},
    {"audio_sound_get_pitch", F_SoundGetPitch, 1},
    {"audio_get_name", F_GetName, 1},
    {"audio_sound_set_track_position", F_SoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_SoundGetTrackPosition, 1},
    {"audio_sound_loop", F_SoundLoop, 2},
    {"audio_sound_get_loop", F_SoundGetLoop, 1},
    {"audio_sound_loop_start", F_SoundLoopStart, 2},
    {"audio_sound_get_loop_start", F_SoundGetLoopStart, 1},
    {"audio_sound_loop_end", F_SoundLoopEnd, 2},
    {"audio_sound_get_loop_end", F_SoundGetLoopEnd, 1},
    {"audio_group_load", F_GroupLoad, 1},
    {"audio_group_unload", F_GroupUnload, 1},
    {"audio_group_is_loaded", F_GroupIsLoaded, 1},
    {"audio_group_load_progress", F_GroupLoadProgress, 1},
    {"audio_group_name", F_GroupName, 1},
    {"audio_group_stop_all", F_GroupStopAll, 1},
    {"audio_group_set_gain", F_GroupSetGain, 3},
    {"audio_group_get_gain", F_GroupGetGain, 1},
    {"audio_group_get_assets", F_GroupGetAssets, 1},
    {"audio_sound_get_audio_group", F_SoundGetAudioGroup, 1},
    {"audio_create_buffer_sound", F_CreateBufferSound, 6},
    {"audio_free_buffer_sound", F_FreeBufferSound, 1},
    {"audio_create_play_queue", F_CreatePlayQueue, 3},
    {"audio_free_play_queue", F_FreePlayQueue, 1},
    {"audio_queue_sound", F_QueueSound, 4},
    {"audio_start_recording", F_StartRecording, 1},
    {"audio_stop_recording", F_StopRecording, 1},
    {"audio_get_recorder_count", F_GetRecorderCount, 0},
    {"audio_get_recorder_info", F_GetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_SoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_SoundSetListenerMask, 2},
    {"audio_get_listener_mask", F_GetListenerMask, 0},
    {"audio_set_listener_mask", F_SetListenerMask, 1},
    {"audio_get_listener_info", F_GetListenerInfo, 1},
    {"audio_get_listener_count", F_GetListenerCount, 0},
    {"audio_create_sync_group", F_CreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_DestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_PlayInSyncGroup, 4},
    {"audio_start_sync_group", F_StartSyncGroup, 1},
    {"audio_pause_sync_group", F_PauseSyncGroup, 1},
    {"audio_resume_sync_group", F_ResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_StopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_SyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_SyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_SyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_SyncGroupIsPaused, 1},
    {"audio_create_stream", F_CreateStream, 1},
    {"audio_destroy_stream", F_DestroyStream, 1},
    {"audio_bus_create", F_BusCreate, 0},
    {"audio_effect_create", F_EffectCreate, -1},
    {"audio_bus_get_emitters", F_BusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_BusClearEmitters, 1},
    {"audio_debug", F_Debug, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
};
// Stops the build when a row is added or lost. The same 116 bounds the index in
// Function_Sound_Name, so both numbers must change together.
static_assert(sizeof kRows / sizeof kRows[0] == 116, "the audio area registers 116 builtins");
}  // namespace

// A ratio of 1 gives 0 dB, 0.1 gives -20 and 0.5 about -6.02. Zero gives minus infinity and a
// negative number NaN, as log10 does.
double Audio_LinToDb(double x) { return 20.0 * std::log10(x); }
// The inverse of Audio_LinToDb: 0 dB gives 1 and -20 dB gives 0.1. Minus infinity gives 0, so
// silence survives the round trip.
double Audio_DbToLin(double x) { return std::pow(10.0, x / 20.0); }

// Registers the rows in table order, so the order of kRows is also the order in which Function_Add
// sees them.
void Function_Sound_Init() {
  for (const Row& r : kRows) Function_Add(r.name, r.fn, r.count);
}

// Valid indices are 0 to 115; a negative index or 116 and above gives null instead of reading
// outside the table.
const char* Function_Sound_Name(int i) { return i >= 0 && i < 116 ? kRows[i].name : nullptr; }
