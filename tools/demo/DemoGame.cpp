// The demo game, written with the authoring layer as the compiler would emit it from the
// scripts quoted above each function. Two rooms: the persistent meadow and the cave; R takes
// the game to the other room (it stays where it is until then), the walkers count the half
// seconds they spend in their room, the keeper counts the room starts,
// the sign draws a title in the archive's font, a line in a TrueType font it adds and a line
// that the demo extension's native library swings to and fro, and two
// balls bounce around a pen of solid walls in the meadow; the player walks with the arrow keys
// or a pad's left stick and jumps with Space or face button 1, with a blip (a WAV sound), over
// a low hum that loops from the start (an Ogg sound decoded when the game loads); each Space
// adds a score to the high-score table the sign draws in the top right corner.
// The meadow's ground is a tilemap of mirrored, flipped and turned tiles, and its assets layer
// shows a vector badge (a radial gradient, a bitmap from its page entry, a solid diamond); the cave is seen
// through a view whose camera follows its bat at twice the size as the bat flies a smooth
// closed path, turning about as its timeline says. A tap (a click) on a ball flashes it red.
// The keeper saves the game at its 120th frame and loads it at its 240th, once: the balls
// jump back to where they were. V plays a short clip (written beside data.win at build time)
// in the meadow's left corner.
#include "tools/demo/DemoGame.h"

#include "Files/Code/Code_Authoring.h"

// ---- name references ----------------------------------------------------------------------------
KV_VAR(room_starts);
KV_VAR(x);
KV_VAR(room);
KV_VAR(trips);
KV_VAR(label);
KV_FUNC(alarm_set);
KV_FUNC(room_goto_next);
KV_FUNC(room_goto_previous);
KV_VAR(ttf);
KV_VAR(wave);
KV_FUNC(font_add);
KV_FUNC(draw_set_font);
KV_FUNC(draw_text_colour);
KV_FUNC(draw_text_transformed_colour);
KV_FUNC(extension_get_option_value);
KV_FUNC(demo_wave);
KV_VAR(y);
KV_VAR(bounces);
KV_FUNC(motion_set);
KV_FUNC(point_direction);
KV_FUNC(move_bounce_solid);
KV_VAR(vy);
KV_FUNC(keyboard_check);
KV_FUNC(keyboard_check_pressed);
KV_FUNC(layer_enable_fx);
KV_FUNC(layer_fx_is_enabled);
KV_FUNC(gamepad_axis_value);
KV_FUNC(gamepad_button_check_pressed);
KV_FUNC(path_start);
KV_VAR(timeline_index);
KV_VAR(timeline_running);
KV_VAR(timeline_loop);
KV_VAR(image_xscale);
KV_FUNC(audio_play_sound);
KV_VAR(flash);
KV_VAR(image_blend);
KV_VAR(frames);
KV_FUNC(game_save);
KV_FUNC(game_load);
KV_FUNC(file_exists);
KV_FUNC(file_delete);
KV_VAR(shown);
KV_FUNC(video_open);
KV_FUNC(video_draw);
KV_FUNC(draw_surface);
KV_VAR(jumps);
KV_FUNC(highscore_add);
KV_FUNC(draw_highscore);
KV_VAR(sdf);
KV_VAR(sdf_shown);
KV_FUNC(font_enable_sdf);
KV_FUNC(audio_sound_loop_start);
KV_FUNC(audio_sound_loop_end);

namespace {
constexpr int kRoomMeadow = 0;
constexpr int kTripFrames = 30;
constexpr int kWidth = 640;
constexpr int kFontDemo = 0;   // fnt_demo
constexpr int kPenCentreX = 512, kPenCentreY = 232, kBallSpeed = 5;
constexpr int kFlashFrames = 20, kRed = 0x0000FF;
constexpr int kWhite = 0xFFFFFF, kYellow = 0x00FFFF, kOrange = 0x40A0FF, kAqua = 0xFFFF00, kSilver = 0xC0C0C0;
constexpr int kVkLeft = 37, kVkRight = 39, kVkSpace = 32, kVkV = 86, kVkT = 84, kVkF = 70, kVkR = 82;
constexpr int kScreenX = 8, kScreenY = 96;   // where the clip is drawn
constexpr int kGpFace1 = 0x8001, kGpAxisLH = 0x8011;
constexpr int kGround = 300;
constexpr int kPathBat = 0, kTimelineBat = 0;   // pth_bat, tl_bat
constexpr int kPathRestart = 1;
constexpr int kSndBlip = 0, kSndMusic = 1;
constexpr int kSaveFrame = 120, kLoadFrame = 240;
constexpr int kScoresLeft = 448, kScoresTop = 4, kScoresRight = 632, kScoresBottom = 174;
}  // namespace

// ---- scripts ------------------------------------------------------------------------------------------
// function wrap(v, w) { return ((v % w) + w) % w; }
KV_SCRIPT(wrap) {
  KV_LINE(1);
  kv::Value w = ctx.Arg(1);
  ctx.Return(((ctx.Arg(0) % w) + w) % w);
}

// ---- events -------------------------------------------------------------------------------------------
// obj_actor Step: x = wrap(x + 2, 640);
KV_EVENT(obj_actor, Step, 0) {
  KV_LINE(1);
  ctx[kvv_x] = kv::CallScript(tql_Script_wrap, ctx, ctx[kvv_x].Read() + 2, kWidth);
}

// obj_walker Create: trips = 0; alarm_set(0, 30);
KV_EVENT(obj_walker, Create, 0) {
  KV_LINE(1);
  ctx[kvv_trips] = 0;
  KV_LINE(2);
  kv::Call(kvf_alarm_set, ctx, 0, kTripFrames);
}

// obj_walker Alarm 0: trips += 1; alarm_set(0, 30);
KV_EVENT(obj_walker, Alarm, 0) {
  KV_LINE(1);
  ctx[kvv_trips] += 1;
  KV_LINE(2);
  kv::Call(kvf_alarm_set, ctx, 0, kTripFrames);
}

// obj_keeper Create: global.room_starts = 0; frames = 0;
KV_EVENT(obj_keeper, Create, 0) {
  KV_LINE(1);
  kv::Global(kvv_room_starts) = 0;
  KV_LINE(2);
  ctx[kvv_frames] = 0;
}

// obj_keeper Step: frames += 1;
//                  if (frames == 120) game_save("demo.sav");
//                  if (frames == 240 && file_exists("demo.sav")) { game_load("demo.sav"); file_delete("demo.sav"); }
//                  if (keyboard_check_pressed(ord("R"))) {
//                    if (room == rm_meadow) room_goto_next(); else room_goto_previous();
//                  }
// The file goes once it is read: the loaded game counts to 240 again and carries on. The keeper
// is persistent, so R works in either room.
KV_EVENT(obj_keeper, Step, 0) {
  KV_LINE(1);
  ctx[kvv_frames] += 1;
  KV_LINE(2);
  if (ctx[kvv_frames].Read() == kSaveFrame) kv::Call(kvf_game_save, ctx, kv::Value::Literal("demo.sav"));
  KV_LINE(3);
  if (ctx[kvv_frames].Read() == kLoadFrame && kv::Call(kvf_file_exists, ctx, kv::Value::Literal("demo.sav")).Truthy()) {
    kv::Call(kvf_game_load, ctx, kv::Value::Literal("demo.sav"));
    kv::Call(kvf_file_delete, ctx, kv::Value::Literal("demo.sav"));
  }
  KV_LINE(4);
  if (kv::Call(kvf_keyboard_check_pressed, ctx, kVkR).Truthy()) {
    KV_LINE(5);
    if (ctx[kvv_room].Read() == kRoomMeadow) kv::Call(kvf_room_goto_next, ctx);
    else kv::Call(kvf_room_goto_previous, ctx);
  }
}

// obj_keeper Room Start: global.room_starts += 1;
KV_EVENT(obj_keeper, Other, 4) {
  KV_LINE(1);
  kv::Global(kvv_room_starts) += 1;
}

// obj_sign Create: ttf = font_add("DejaVuSans.ttf", 16, false, false, 32, 127);
//                  wave = 0;
//                  sdf = font_add("DejaVuSans.ttf", 16, false, false, 32, 127);
//                  font_enable_sdf(sdf, true);
//                  sdf_shown = false;
KV_EVENT(obj_sign, Create, 0) {
  KV_LINE(1);
  ctx[kvv_ttf] = kv::Call(kvf_font_add, ctx, kv::Value::Literal("DejaVuSans.ttf"), 16, false, false, 32, 127);
  KV_LINE(2);
  ctx[kvv_wave] = 0;
  KV_LINE(3);
  ctx[kvv_sdf] = kv::Call(kvf_font_add, ctx, kv::Value::Literal("DejaVuSans.ttf"), 16, false, false, 32, 127);
  KV_LINE(4);
  kv::Call(kvf_font_enable_sdf, ctx, ctx[kvv_sdf].Read(), true);
  KV_LINE(5);
  ctx[kvv_sdf_shown] = false;
}

// obj_sign Draw: draw_set_font(fnt_demo);
//                draw_text_colour(16, 12, "Varn Demo", c_white, c_white, c_white, c_white, 1);
//                draw_set_font(ttf);
//                draw_text_transformed_colour(16, 36, "Text from a TrueType font", 1, 1, 0,
//                                             c_yellow, c_yellow, c_orange, c_orange, 1);
//                wave += 1;
//                draw_text_colour(16 + demo_wave(wave, extension_get_option_value("DemoExt", "swing")), 60,
//                                 extension_get_option_value("DemoExt", "label"), c_aqua, c_aqua, c_aqua, c_aqua, 1);
//                draw_set_font(fnt_demo); draw_highscore(448, 4, 632, 174);
//                if (keyboard_check_pressed(ord("F"))) sdf_shown = !sdf_shown;
//                if (sdf_shown) {   // drawn through the text shader, which runs in the interpreter
//                  draw_set_font(sdf);
//                  draw_text_transformed_colour(16, 84, "Sharp at any size", 2, 2, 0,
//                                               c_white, c_white, c_aqua, c_aqua, 1);
//                } else draw_text_colour(16, 84, "F: distance-field text", c_silver, ...);
KV_EVENT(obj_sign, Draw, 0) {
  KV_LINE(1);
  kv::Call(kvf_draw_set_font, ctx, kFontDemo);
  kv::Call(kvf_draw_text_colour, ctx, 16, 12, kv::Value::Literal("Varn Demo"), kWhite, kWhite, kWhite, kWhite, 1);
  KV_LINE(2);
  kv::Call(kvf_draw_set_font, ctx, ctx[kvv_ttf].Read());
  KV_LINE(3);
  kv::Call(kvf_draw_text_transformed_colour, ctx, 16, 36, kv::Value::Literal("Text from a TrueType font"), 1, 1, 0,
           kYellow, kYellow, kOrange, kOrange, 1);
  KV_LINE(4);
  ctx[kvv_wave] += 1;
  KV_LINE(5);
  kv::Value swing = kv::Call(kvf_extension_get_option_value, ctx, kv::Value::Literal("DemoExt"), kv::Value::Literal("swing"));
  kv::Value offset = kv::Call(kvf_demo_wave, ctx, ctx[kvv_wave].Read(), swing);
  kv::Value label = kv::Call(kvf_extension_get_option_value, ctx, kv::Value::Literal("DemoExt"), kv::Value::Literal("label"));
  kv::Call(kvf_draw_text_colour, ctx, 16 + offset.Real(), 60, label, kAqua, kAqua, kAqua, kAqua, 1);
  KV_LINE(6);
  kv::Call(kvf_draw_set_font, ctx, kFontDemo);
  kv::Call(kvf_draw_highscore, ctx, kScoresLeft, kScoresTop, kScoresRight, kScoresBottom);
  KV_LINE(7);
  if (kv::Call(kvf_keyboard_check_pressed, ctx, kVkF).Truthy()) ctx[kvv_sdf_shown] = !ctx[kvv_sdf_shown].Read().Truthy();
  KV_LINE(8);
  if (ctx[kvv_sdf_shown].Read().Truthy()) {
    KV_LINE(9);
    kv::Call(kvf_draw_set_font, ctx, ctx[kvv_sdf].Read());
    KV_LINE(10);
    kv::Call(kvf_draw_text_transformed_colour, ctx, 16, 84, kv::Value::Literal("Sharp at any size"), 2, 2, 0, kWhite,
             kWhite, kAqua, kAqua, 1);
  } else {
    KV_LINE(13);
    kv::Call(kvf_draw_text_colour, ctx, 16, 84, kv::Value::Literal("F: distance-field text"), kSilver, kSilver, kSilver,
             kSilver, 1);
  }
}

// obj_mover Create: bounces = 0;
//                  motion_set(point_direction(x, y, 512, 232) + 25, 5);
//                  flash = 0;
KV_EVENT(obj_mover, Create, 0) {
  KV_LINE(1);
  ctx[kvv_bounces] = 0;
  KV_LINE(2);
  kv::Value heading = kv::Call(kvf_point_direction, ctx, ctx[kvv_x].Read(), ctx[kvv_y].Read(), kPenCentreX, kPenCentreY);
  kv::Call(kvf_motion_set, ctx, heading + 25, kBallSpeed);
  KV_LINE(3);
  ctx[kvv_flash] = 0;
}

// obj_mover Collision with obj_wall: move_bounce_solid(false); bounces += 1;
KV_EVENT(obj_mover, Collision, 5) {
  KV_LINE(1);
  kv::Call(kvf_move_bounce_solid, ctx, false);
  KV_LINE(2);
  ctx[kvv_bounces] += 1;
}

// obj_mover Tap (gesture): flash = 20; image_blend = c_red;
KV_EVENT(obj_mover, Gesture, 0) {
  KV_LINE(1);
  ctx[kvv_flash] = kFlashFrames;
  ctx[kvv_image_blend] = kRed;
}

// obj_mover Step: if (flash > 0) { flash -= 1; if (flash == 0) image_blend = c_white; }
KV_EVENT(obj_mover, Step, 0) {
  KV_LINE(1);
  if (ctx[kvv_flash].Read() > 0) {
    ctx[kvv_flash] -= 1;
    if (ctx[kvv_flash].Read() == 0) ctx[kvv_image_blend] = kWhite;
  }
}

// obj_player Step:
//   x += (keyboard_check(vk_right) - keyboard_check(vk_left) + gamepad_axis_value(0, gp_axislh)) * 4;
//   if (y >= 300 && (keyboard_check_pressed(vk_space) || gamepad_button_check_pressed(0, gp_face1))) {
//     vy = -8;
//     audio_play_sound(snd_blip, 1, false);
//   }
//   vy += 0.5;
//   y += vy;
//   if (y > 300) { y = 300; vy = 0; }
//   if (keyboard_check_pressed(vk_space)) { jumps += 1; highscore_add("Space", jumps * 10); }
//   if (keyboard_check_pressed(ord("T"))) layer_enable_fx("Assets", !layer_fx_is_enabled("Assets"));
KV_EVENT(obj_player, Step, 0) {
  KV_LINE(1);
  kv::Value h = kv::Call(kvf_keyboard_check, ctx, kVkRight) - kv::Call(kvf_keyboard_check, ctx, kVkLeft);
  h = h + kv::Call(kvf_gamepad_axis_value, ctx, 0, kGpAxisLH);
  ctx[kvv_x] = ctx[kvv_x].Read() + h * 4;
  KV_LINE(2);
  if (ctx[kvv_y].Read() >= kGround && (kv::Call(kvf_keyboard_check_pressed, ctx, kVkSpace).Truthy() ||
                                       kv::Call(kvf_gamepad_button_check_pressed, ctx, 0, kGpFace1).Truthy())) {
    ctx[kvv_vy] = -8;
    kv::Call(kvf_audio_play_sound, ctx, kSndBlip, 1, false);
  }
  KV_LINE(3);
  ctx[kvv_vy] += 0.5;
  KV_LINE(4);
  ctx[kvv_y] = ctx[kvv_y].Read() + ctx[kvv_vy].Read();
  KV_LINE(5);
  if (ctx[kvv_y].Read() > kGround) {
    ctx[kvv_y] = kGround;
    ctx[kvv_vy] = 0;
  }
  KV_LINE(6);
  if (kv::Call(kvf_keyboard_check_pressed, ctx, kVkSpace).Truthy()) {
    ctx[kvv_jumps] += 1;
    kv::Call(kvf_highscore_add, ctx, kv::Value::Literal("Space"), ctx[kvv_jumps].Read() * 10);
  }
  KV_LINE(7);
  if (kv::Call(kvf_keyboard_check_pressed, ctx, kVkT).Truthy()) {
    const kv::Value on = kv::Call(kvf_layer_fx_is_enabled, ctx, kv::Value::Literal("Assets"));
    kv::Call(kvf_layer_enable_fx, ctx, kv::Value::Literal("Assets"), !on.Truthy());
  }
}

// obj_player Create: vy = 0; jumps = 0;
//                    audio_sound_loop_start(snd_music, 1); audio_sound_loop_end(snd_music, 3);
//                    audio_play_sound(snd_music, 0, true);
// The music streams from "music.ogg" beside the game and loops between 1 s and 3 s.
KV_EVENT(obj_player, Create, 0) {
  KV_LINE(1);
  ctx[kvv_vy] = 0;
  ctx[kvv_jumps] = 0;
  KV_LINE(2);
  kv::Call(kvf_audio_sound_loop_start, ctx, kSndMusic, 1);
  kv::Call(kvf_audio_sound_loop_end, ctx, kSndMusic, 3);
  KV_LINE(3);
  kv::Call(kvf_audio_play_sound, ctx, kSndMusic, 0, true);
}

// obj_bat Create: path_start(pth_bat, 3, path_action_restart, true);
//                timeline_index = tl_bat; timeline_running = true; timeline_loop = true;
KV_EVENT(obj_bat, Create, 0) {
  KV_LINE(1);
  kv::Call(kvf_path_start, ctx, kPathBat, 3, kPathRestart, true);
  KV_LINE(2);
  ctx[kvv_timeline_index] = kTimelineBat;
  ctx[kvv_timeline_running] = true;
  ctx[kvv_timeline_loop] = true;
}

// tl_bat moment 0: image_xscale = 1;   moment 20: image_xscale = -1;   (the bat turns about)
KV_MOMENT(tl_bat, 0) {
  KV_LINE(1);
  ctx[kvv_image_xscale] = 1;
}
KV_MOMENT(tl_bat, 20) {
  KV_LINE(1);
  ctx[kvv_image_xscale] = -1;
}

// room rm_meadow, instance 1: label = "meadow walker";
KV_ROOM_CC(rm_meadow, 1) {
  KV_LINE(1);
  ctx[kvv_label] = kv::Value::Literal("meadow walker");
}

// obj_screen Step: if (keyboard_check_pressed(ord("V"))) video_open("demo_clip.mkv");
KV_EVENT(obj_screen, Step, 0) {
  KV_LINE(1);
  if (kv::Call(kvf_keyboard_check_pressed, ctx, kVkV).Truthy())
    kv::Call(kvf_video_open, ctx, kv::Value::Literal("demo_clip.mkv"));
}

// obj_screen Draw: shown = video_draw(); if (shown[0] == 0) draw_surface(shown[1], 8, 96);
KV_EVENT(obj_screen, Draw, 0) {
  KV_LINE(1);
  ctx[kvv_shown] = kv::Call(kvf_video_draw, ctx);
  KV_LINE(2);
  if (ctx[kvv_shown].At(0).Real() == 0) kv::Call(kvf_draw_surface, ctx, ctx[kvv_shown].At(1), kScreenX, kScreenY);
}

// ---- the descriptor ---------------------------------------------------------------------------------
namespace {
// The order is the archive's: demo.json's "codeTable" lists the same names.
CompiledFunctionEntry g_CodeTable[] = {
    KV_CODE_SCRIPT(wrap),
    KV_CODE_EVENT(obj_actor, Step, 0),
    KV_CODE_EVENT(obj_walker, Create, 0),
    KV_CODE_EVENT(obj_walker, Alarm, 0),
    KV_CODE_EVENT(obj_keeper, Create, 0),
    KV_CODE_EVENT(obj_keeper, Other, 4),
    KV_CODE_ROOM_CC(rm_meadow, 1),
    KV_CODE_EVENT(obj_sign, Create, 0),
    KV_CODE_EVENT(obj_sign, Draw, 0),
    KV_CODE_EVENT(obj_mover, Create, 0),
    KV_CODE_EVENT(obj_mover, Collision, 5),
    KV_CODE_EVENT(obj_player, Create, 0),
    KV_CODE_EVENT(obj_player, Step, 0),
    KV_CODE_EVENT(obj_bat, Create, 0),
    KV_CODE_MOMENT(tl_bat, 0),
    KV_CODE_MOMENT(tl_bat, 20),
    // obj_drifter's Step has no compiled function: the archive carries it as bytecode.
    {"tql_Object_obj_drifter_Step_0", nullptr, nullptr},
    KV_CODE_EVENT(obj_mover, Gesture, 0),
    KV_CODE_EVENT(obj_mover, Step, 0),
    KV_CODE_EVENT(obj_keeper, Step, 0),
    KV_CODE_EVENT(obj_screen, Step, 0),
    KV_CODE_EVENT(obj_screen, Draw, 0),
};
constexpr int kCodeCount = static_cast<int>(sizeof g_CodeTable / sizeof g_CodeTable[0]);

// Globals first, as the compiler lists them.
NameRefEntry* g_VariableRefs[] = {&kvv_room_starts, &kvv_x,   &kvv_room,    &kvv_trips, &kvv_label,
                                  &kvv_ttf,         &kvv_y,   &kvv_bounces, &kvv_vy,    &kvv_timeline_index,
                                  &kvv_timeline_running, &kvv_timeline_loop, &kvv_image_xscale, &kvv_wave,
                                  &kvv_flash, &kvv_image_blend, &kvv_frames, &kvv_jumps, &kvv_shown, &kvv_sdf,
                                  &kvv_sdf_shown, nullptr};
constexpr int kGlobalCount = 1;
NameRefEntry* g_FunctionRefs[] = {&kvf_alarm_set,    &kvf_room_goto_next,      &kvf_room_goto_previous,
                                  &kvf_font_add,     &kvf_draw_set_font,       &kvf_draw_text_colour,
                                  &kvf_draw_text_transformed_colour, &kvf_motion_set, &kvf_point_direction,
                                  &kvf_move_bounce_solid, &kvf_keyboard_check, &kvf_keyboard_check_pressed,
                                  &kvf_gamepad_axis_value, &kvf_gamepad_button_check_pressed, &kvf_path_start,
                                  &kvf_audio_play_sound, &kvf_extension_get_option_value, &kvf_demo_wave,
                                  &kvf_game_save, &kvf_game_load, &kvf_file_exists, &kvf_file_delete,
                                  &kvf_highscore_add, &kvf_draw_highscore, &kvf_video_open, &kvf_video_draw,
                                  &kvf_draw_surface, &kvf_font_enable_sdf,
                                  &kvf_layer_enable_fx, &kvf_layer_fx_is_enabled, &kvf_audio_sound_loop_start,
                                  &kvf_audio_sound_loop_end, nullptr};

CompiledGameDescriptor g_Descriptor = {
    nullptr, 0, kGlobalCount, 64, kCodeCount, g_VariableRefs, g_FunctionRefs, g_CodeTable, &g_CallStackHead,
};
}  // namespace

const CompiledGameDescriptor* DemoGame_Descriptor() { return &g_Descriptor; }
