// The platform-service stubs: console, online-service, mobile and tile names that scripts
// written for other platforms call, each answering a fixed real.
#include "Files/Function/Function_Varn.h"

#include "Files/Base/Console.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Registry.h"

namespace {

// Answers calls to platform services with fixed numbers, so a script that uses them still gets a
// real back. The tables pair a script name with an argument count, and the table a name sits in
// decides its handler: the two registrars pass one table and one handler at a time to AddAll,
// which adds a registry entry per row. At run time the handler ignores the instances and arguments
// and writes only the result. Varn_StubRows exposes the same tables for reading and works before
// or after registration, since neither changes them. The handlers keep no state between calls.
void F_MinusOne(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) { RValue_SetReal(&result, -1); }
// Silent like F_MinusOne, but a script can tell the two answers apart, so moving a name between
// tables changes what the game sees. The prefix is no guide to the value: achievement_load_friends
// answers 0 from here, while xboxlive_achievement_load_friends sits in the other table and answers
// -1.
void F_Zero(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) { RValue_SetReal(&result, 0); }
// Shared by the whole kWin8Stubs table. The handler isn't told which name was called, so the
// console text can only speak of the platform and not of the builtin. Naming the builtin there
// would take a handler of its own or another way to pass the name in.
void F_Windows8(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  // Written on each call, with no flag to limit it to the first. A script that runs
  // win8_livetile_notification_begin, win8_livetile_notification_text_add and
  // win8_livetile_notification_end once puts three identical lines on the console, and a call made
  // in every frame adds a line per frame.
  DebugConsoleOutput("Windows8 functionality not supported\n");
  // The result is set as well as the message, because the console line is invisible to the script.
  // The real 0 is the same answer F_Zero gives, so from the script's side only the console output
  // separates these two handlers.
  RValue_SetReal(&result, 0);
}
// Kept apart from F_Windows8 only for its message; the answer is the same. It serves the rows of
// kUwpStubs and not every name that starts with uwp_: uwp_suspend is a row of kMinusOneStubs, so
// it answers -1 and prints nothing, while uwp_livetile_tile_clear comes here, prints and answers
// 0.
void F_Uwp(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  // The text carries its own line break, as the one in F_Windows8 does, so that repeated calls
  // don't run together in the message text.
  DebugConsoleOutput("Windows UWP functionality not supported\n");
  // Reached whatever arguments came in, as they aren't looked at: uwp_secondarytile_pin with its
  // eight arguments and uwp_livetile_notification_end with none both end with the real 0.
  RValue_SetReal(&result, 0);
}

// 366 names
const BuiltinRow kMinusOneStubs[] = {
    {"ps4_share_screenshot_enable", 1}, {"ps4_share_video_enable", 1}, {"ps4_touchpad_mouse_enable", 1},
    {"xboxone_get_user_count", 0}, {"xboxone_get_user", 1}, {"xboxone_get_activating_user", 1},
    {"xboxone_user_is_active", 1}, {"xboxone_user_is_guest", 1}, {"xboxone_user_is_signed_in", 1},
    {"xboxone_user_is_remote", 1}, {"xboxone_gamedisplayname_for_user", 1}, {"xboxone_appdisplayname_for_user", 1},
    {"xboxone_user_id_for_user", 1}, {"xboxone_agegroup_for_user", 1}, {"xboxone_gamerscore_for_user", 1},
    {"xboxone_reputation_for_user", 1}, {"xboxone_user_for_pad", 1}, {"xboxone_pad_count_for_user", 1},
    {"xboxone_pad_for_user", 2}, {"xboxone_sponsor_for_user", 2}, {"xboxone_show_account_picker", 2},
    {"xboxone_sprite_add_from_gamerpicture", 4}, {"xboxone_show_profile_card_for_user", 2},
    {"xboxone_verify_string_async", 2}, {"xboxone_find_controller_for_user", 1},
    {"xboxone_generate_player_session_id", 0}, {"xboxone_set_savedata_user", 1}, {"xboxone_get_savedata_user", 0},
    {"xboxone_get_file_error", 0}, {"xboxone_was_terminated", 0}, {"xboxone_is_suspending", 0},
    {"xboxone_is_constrained", 0}, {"xboxone_suspend", 0}, {"xboxone_show_help", 1}, {"xboxone_check_privilege", 3},
    {"xboxone_fire_event", -1}, {"xboxone_get_stats_for_user", -1}, {"xboxone_stats_setup", 2},
    {"xboxone_stats_set_stat_real", 3}, {"xboxone_stats_set_stat_int", 3}, {"xboxone_stats_set_stat_string", 3},
    {"xboxone_stats_delete_stat", 2}, {"xboxone_stats_get_stat", 2}, {"xboxone_stats_get_stat_names", 1},
    {"xboxone_stats_add_user", 1}, {"xboxone_stats_remove_user", 1}, {"xboxone_stats_flush_user", 2},
    {"xboxone_stats_get_leaderboard", 6}, {"xboxone_stats_get_social_leaderboard", 7},
    {"xboxone_achievements_set_progress", 3}, {"xboxone_get_achievement", 2}, {"xboxseriesxs_set_high_frame_rate", 1},
    {"xboxseriesxs_get_high_frame_rate", 0}, {"xboxseriesxs_supports_high_frame_rate", 0},
    {"xboxone_streaming_is_enabled", 0}, {"xboxone_streaming_set_show_controls", 1},
    {"xboxone_streaming_get_show_controls", 0}, {"xboxone_streaming_get_info", 0}, {"xboxone_set_rich_presence", 3},
    {"xboxone_update_recent_players", 2}, {"xboxone_matchmaking_create", 4}, {"xboxone_matchmaking_find", 3},
    {"xboxone_matchmaking_start", 1}, {"xboxone_matchmaking_stop", 1}, {"xboxone_matchmaking_session_get_users", 1},
    {"xboxone_matchmaking_session_leave", 1}, {"xboxone_matchmaking_send_invites", 3},
    {"xboxone_matchmaking_set_joinable_session", 2}, {"xboxone_matchmaking_join_invite", 4},
    {"xboxone_matchmaking_join_session", 3}, {"xboxone_matchmaking_set_find_timeout", 1},
    {"xboxone_chat_add_user_to_channel", 2}, {"xboxone_chat_remove_user_from_channel", 2},
    {"xboxone_chat_set_muted", 2}, {"xboxone_chat_get_muted", 1}, {"xboxone_chat_add_user", 1},
    {"xboxone_chat_remove_user", 1}, {"xboxone_chat_set_communication_relationship", 3},
    {"xboxone_set_service_configuration_id", 1}, {"xboxone_read_player_leaderboard", 4},
    {"xboxlive_get_user_count", 0}, {"xboxlive_get_user", 1}, {"xboxlive_get_activating_user", 1},
    {"xboxlive_user_is_active", 1}, {"xboxlive_user_is_guest", 1}, {"xboxlive_user_is_signed_in", 1},
    {"xboxlive_user_is_signing_in", 1}, {"xboxlive_user_is_remote", 1}, {"xboxlive_gamedisplayname_for_user", 1},
    {"xboxlive_appdisplayname_for_user", 1}, {"xboxlive_gamertag_for_user", -1}, {"xboxlive_user_id_for_user", 1},
    {"xboxlive_agegroup_for_user", 1}, {"xboxlive_gamerscore_for_user", 1}, {"xboxlive_reputation_for_user", 1},
    {"xboxlive_user_for_pad", 1}, {"xboxlive_pad_count_for_user", 1}, {"xboxlive_pad_for_user", 2},
    {"xboxlive_sponsor_for_user", 2}, {"xboxlive_show_account_picker", 2},
    {"xboxlive_sprite_add_from_gamerpicture", 4}, {"xboxlive_show_profile_card_for_user", 2},
    {"xboxlive_verify_string_async", 2}, {"xboxlive_get_token_and_signature", -1},
    {"xboxlive_generate_player_session_id", 0}, {"xboxlive_read_player_leaderboard", 4},
    {"xboxlive_achievement_show_achievements", 0}, {"xboxlive_achievement_load_friends", 0},
    {"xboxlive_achievement_load_leaderboard", 4}, {"xboxlive_set_savedata_user", 1},
    {"xboxlive_get_savedata_user", 0}, {"xboxlive_get_file_error", 0}, {"uwp_was_terminated", 0},
    {"uwp_is_suspending", 0}, {"uwp_is_constrained", 0}, {"uwp_suspend", 0}, {"uwp_show_help", 1},
    {"uwp_check_privilege", 3}, {"xboxlive_fire_event", -1}, {"xboxlive_get_stats_for_user", -1},
    {"xboxlive_stats_setup", 2}, {"xboxlive_stats_set_stat_real", 3}, {"xboxlive_stats_set_stat_int", 3},
    {"xboxlive_stats_set_stat_string", 3}, {"xboxlive_stats_delete_stat", 2}, {"xboxlive_stats_get_stat", 2},
    {"xboxlive_stats_get_stat_names", 1}, {"xboxlive_stats_add_user", 1}, {"xboxlive_stats_remove_user", 1},
    {"xboxlive_stats_flush_user", 2}, {"xboxlive_stats_get_leaderboard", 6},
    {"xboxlive_stats_get_social_leaderboard", 7}, {"xboxlive_achievements_set_progress", 3},
    {"xboxlive_set_rich_presence", 3}, {"xboxlive_matchmaking_create", -1}, {"xboxlive_matchmaking_find", -1},
    {"xboxlive_matchmaking_start", 1}, {"xboxlive_matchmaking_stop", 1},
    {"xboxlive_matchmaking_session_get_users", 1}, {"xboxlive_matchmaking_session_leave", 1},
    {"xboxlive_matchmaking_send_invites", 3}, {"xboxlive_matchmaking_set_joinable_session", 2},
    {"xboxlive_matchmaking_join_invite", 4}, {"xboxlive_matchmaking_join_session", 3},
    {"xboxlive_matchmaking_set_find_timeout", 1}, {"xboxlive_chat_add_user_to_channel", 2},
    {"xboxlive_chat_remove_user_from_channel", 2}, {"xboxlive_chat_set_muted", 2}, {"xboxlive_chat_get_muted", 1},
    {"xboxlive_chat_add_user", 1}, {"xboxlive_chat_remove_user", 1},
    {"xboxlive_chat_set_communication_relationship", 3}, {"xboxlive_set_service_configuration_id", 1},
    {"psn_save_data_backup", 2}, {"psn_get_leaderboard_score_range", 4}, {"psn_default_user_name", 0},
    {"psn_name_for_pad", 1}, {"psn_age_level_for_pad", 1}, {"psn_account_id_for_pad", 1}, {"psn_unlock_trophy", 2},
    {"psn_get_trophy_unlock_state", 1}, {"psn_init_np_libs", 3}, {"psn_exit_np_libs", 0},
    {"psn_get_leaderboard_score", 2}, {"psn_post_leaderboard_score", 3}, {"psn_post_leaderboard_score_comment", 4},
    {"psn_check_np_availability", 2}, {"psn_tick_error_dialog", 0}, {"psn_get_friends_scores", 4},
    {"psn_name_for_user", 1}, {"psn_default_user", 0}, {"psn_user_for_pad", 1},
    {"matchmaking_reset_create_params", 0}, {"matchmaking_add_create_param", 2}, {"matchmaking_session_create", 2},
    {"matchmaking_session_get_users", 1}, {"matchmaking_session_get_owner", 1}, {"matchmaking_session_set_closed", 1},
    {"matchmaking_session_set_open", 1}, {"matchmaking_session_set_hidden", 1}, {"matchmaking_reset_find_params", 0},
    {"matchmaking_add_find_param", 3}, {"matchmaking_session_find", 0}, {"matchmaking_session_join", 1},
    {"matchmaking_session_leave", 1}, {"matchmaking_session_update", 1}, {"matchmaking_start", 2},
    {"matchmaking_stop", 0}, {"matchmaking_session_invite_start", 1}, {"matchmaking_send_invites_no_ui", 4},
    {"matchmaking_send_invites", 3}, {"matchmaking_tick_invites", 0}, {"matchmaking_join_invite", 1},
    {"psn_matchmaking_create_game_session", 0}, {"psn_set_content_restriction", 1}, {"psn_load_modules", 0},
    {"psn_get_avatar_url", 1}, {"psn_get_tus_data", 2}, {"psn_set_tus_data", 4}, {"psn_get_tus_variable", 2},
    {"psn_set_tus_variable", 3}, {"psn_delete_tus_data", 2}, {"psn_content_restriction_add", 2},
    {"psn_mask_profanity", 1}, {"psn_tick", 0}, {"psn_init_trophy", 1}, {"psn_init_leaderboard", 1},
    {"psn_np_status", 1}, {"psn_show_error_dialog", 1}, {"ps4_gamepad_reset_color", 1},
    {"ps4_gamepad_reset_colour", 1}, {"kst_start_movie_recording", 4}, {"kst_stop_movie_recording", 1},
    {"kst_pause_movie_recording", 0}, {"kst_resume_movie_recording", 0}, {"ps5_share_features_enable", 1},
    {"ps5_share_features_disable", 1}, {"ps5_gamepad_reset_color", 1}, {"ps5_gamepad_reset_colour", 1},
    {"ps5_gamepad_set_vibration_mode", 2}, {"ps5_gamepad_set_trigger_effect_off", 2},
    {"ps5_gamepad_set_trigger_effect_feedback", 3}, {"ps5_gamepad_set_trigger_effect_weapon", 5},
    {"ps5_gamepad_set_trigger_effect_vibration", 5}, {"ps5_gamepad_get_trigger_effect_state", 2},
    {"ps5_set_high_frame_rate", 1}, {"psn_communication_restriction_status", 1}, {"psn_post_uds_event", 3},
    {"switch_get_operation_mode", 0}, {"switch_get_performance_mode", 0}, {"switch_set_performance_config", 2},
    {"switch_set_cpu_boost_mode", 1}, {"switch_get_performance_config", 1},
    {"switch_language_get_desired_language", 0}, {"switch_set_local_network_mode", 1},
    {"switch_controller_vibration_permitted", 0}, {"switch_controller_show_strap_guide", 0},
    {"switch_controller_support_show", 0}, {"switch_controller_support_set_defaults", 0},
    {"switch_controller_support_set_all", 8}, {"switch_controller_support_set_identification_color", 2},
    {"switch_controller_support_set_identification_colour", 2},
    {"switch_controller_support_set_show_explain_text", 1},
    {"switch_controller_support_set_show_identification_colors", 1},
    {"switch_controller_support_set_show_identification_colours", 1},
    {"switch_controller_support_set_left_justify", 1}, {"switch_controller_support_set_permit_joycon_dual", 1},
    {"switch_controller_support_set_singleplayer_only", 1}, {"switch_controller_support_set_maintain_connections", 1},
    {"switch_controller_support_set_player_min", 1}, {"switch_controller_support_set_player_max", 1},
    {"switch_controller_support_set_explain_text", 2}, {"switch_controller_support_get_player_count", 0},
    {"switch_controller_support_get_selected_id", 0}, {"switch_controller_joycon_set_holdtype", 1},
    {"switch_controller_joycon_get_holdtype", 0}, {"switch_controller_joycon_left_connected", 1},
    {"switch_controller_joycon_right_connected", 1}, {"switch_controller_set_supported_styles", 1},
    {"switch_controller_get_supported_styles", 0}, {"switch_controller_set_handheld_activation_mode", 1},
    {"switch_controller_get_handheld_activation_mode", 0}, {"switch_controller_vibrate_hd", 6},
    {"switch_controller_acceleration", -1}, {"switch_controller_angular_velocity", -1},
    {"switch_controller_direction", -1}, {"switch_controller_angle", -1}, {"switch_controller_is_at_rest", -1},
    {"switch_controller_get_sixaxis_handle_count", 1}, {"switch_controller_set_gyro_zero_drift_mode", 2},
    {"switch_controller_get_gyro_zero_drift_mode", 3}, {"switch_controller_is_sensor_fusion_enabled", 2},
    {"switch_controller_enable_sensor_fusion", 3}, {"switch_controller_set_sensor_fusion_params", 4},
    {"switch_controller_get_sensor_fusion_params", 2}, {"switch_controller_reset_sensor_fusion_params", 2},
    {"switch_screenshot_disable", 0}, {"switch_screenshot_enable", 0}, {"switch_screenshot_set_orientation", 1},
    {"switch_recording_enable", 0}, {"switch_recording_disable", 0}, {"switch_save_data_mount", 1},
    {"switch_save_data_commit", 0}, {"switch_save_data_unmount", 0}, {"switch_theme_set", 1},
    {"switch_add_ssl_certificate", 2}, {"switch_set_net_autoconnect", 1}, {"switch_accounts_get_accounts", 0},
    {"switch_accounts_get_nickname", 1}, {"switch_accounts_get_handle", 1},
    {"switch_accounts_open_preselected_user", 0}, {"switch_accounts_open_user", 1}, {"switch_accounts_close_user", 1},
    {"switch_accounts_login_user", 1}, {"switch_accounts_is_user_open", 1}, {"switch_accounts_is_user_online", 1},
    {"switch_accounts_select_account", -1}, {"switch_accounts_get_online_token", 1},
    {"switch_accounts_network_service_available", 1}, {"switch_irsensor_get_mode", 1},
    {"switch_irsensor_set_mode", 2}, {"switch_accounts_get_netid", 1}, {"switch_irsensor_common_config_set_all", 5},
    {"switch_irsensor_common_config_set_exposure_time", 2}, {"switch_irsensor_common_config_set_light_target", 2},
    {"switch_irsensor_common_config_set_gain", 2}, {"switch_irsensor_common_config_is_negative_image_used", 2},
    {"switch_irsensor_cluster_config_set_defaults", 1}, {"switch_irsensor_cluster_config_set_window_of_interest", 5},
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", 2},
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", 2},
    {"switch_irsensor_cluster_config_set_object_intensity_min", 2},
    {"switch_irsensor_cluster_config_set_external_light_filtering", 2},
    {"switch_irsensor_cluster_create_state_buffer", 1}, {"switch_irsensor_moment_config_set_defaults", 1},
    {"switch_irsensor_moment_config_set_window_of_interest", 5}, {"switch_irsensor_moment_config_set_preprocess", 2},
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", 2},
    {"switch_irsensor_moment_create_state_buffer", 1}, {"switch_irsensor_image_config_set_defaults", 1},
    {"switch_irsensor_image_config_set_format", 2}, {"switch_irsensor_image_config_set_orig_format", 2},
    {"switch_irsensor_image_config_set_trimming_format", 2}, {"switch_irsensor_image_config_set_trimming_start", 3},
    {"switch_irsensor_image_config_set_external_light_filtering", 2},
    {"switch_irsensor_image_create_state_buffers", 1}, {"switch_irsensor_hand_config_set_mode", 2},
    {"switch_irsensor_hand_create_state_buffers", 1}, {"switch_bnvib_load", 1}, {"switch_bnvib_unload", 1},
    {"switch_bnvib_get_value", 2}, {"switch_bnvib_is_looping", 1}, {"switch_bnvib_get_loop_end_position", 1},
    {"switch_bnvib_get_loop_interval", 1}, {"switch_bnvib_get_loop_start_position", 1},
    {"switch_bnvib_get_length", 1}, {"switch_bnvib_get_sampling_rate", 1}, {"switch_matchmaking_start", 1},
    {"switch_matchmaking_stop", 1}, {"switch_matchmaking_session_create", 7}, {"switch_matchmaking_session_leave", 2},
    {"switch_matchmaking_session_find", 3}, {"switch_matchmaking_session_join", 2},
    {"switch_matchmaking_session_autojoin", 7}, {"switch_gameserver_login_user", 3},
    {"switch_gameserver_logout_user", 1}, {"switch_controller_get_default joycon_assignment", 0},
    {"switch_controller_set_default_joycon_assignment", 1}, {"switch_controller_start_lr_assignment", 0},
    {"switch_controller_stop_lr_assignment", 0}, {"switch_leaderboard_get_scores", -1},
    {"switch_leaderboard_post_score", 3}, {"switch_leaderboard_post_common_data", -1},
    {"switch_error_show_os_code", 1}, {"switch_error_get_os_code_info", 1}, {"switch_error_begin", 0},
    {"switch_error_end", 0}, {"switch_error_set_application_code", 1}, {"switch_error_set_dialog_message", 1},
    {"switch_error_set_fullscreen_message", 1}, {"switch_error_set_language_code", 1},
    {"switch_free_communication_start", 1}, {"switch_free_communication_end", 0},
    {"switch_free_communication_available", 0}, {"switch_check_profanity", 1}, {"switch_mask_profanity", 1},
};
// 56 names
const BuiltinRow kZeroStubs[] = {
    {"push_local_notification", 4}, {"push_get_first_local_notification", 1}, {"push_get_next_local_notification", 1},
    {"push_cancel_local_notification", 1}, {"push_get_application_badge_number", 0},
    {"push_set_application_badge_number", 1}, {"achievement_available", 0}, {"achievement_post_score", 2},
    {"achievement_post", 2}, {"achievement_increment", 2}, {"achievement_event", 1}, {"achievement_login", 0},
    {"achievement_logout", 0}, {"achievement_reset", 0}, {"achievement_show_achievements", 0},
    {"achievement_show", 2}, {"achievement_show_leaderboards", 0}, {"achievement_load_friends", 0},
    {"achievement_load_leaderboard", 4}, {"achievement_get_pic", 1}, {"achievement_get_info", 1},
    {"achievement_load_progress", 0}, {"achievement_send_challenge", 5}, {"achievement_get_challenges", 0},
    {"achievement_show_challenge_notifications", 3}, {"clickable_add", 6}, {"clickable_add_ext", 8},
    {"clickable_change", 4}, {"clickable_change_ext", 5}, {"clickable_delete", 1}, {"clickable_exists", 1},
    {"clickable_set_style", 2}, {"Varn_GetPlatform", 0}, {"Varn_GetSessionKey", 0}, {"os_request_permission", 1},
    {"os_check_permission", 1}, {"achievement_login_status", 0}, {"winphone_tile_title", 1},
    {"winphone_tile_count", 1}, {"winphone_tile_back_title", 1}, {"winphone_tile_back_content", 1},
    {"winphone_tile_back_content_wide", 1}, {"winphone_tile_front_image", 1}, {"winphone_tile_front_image_small", 1},
    {"winphone_tile_front_image_wide", 1}, {"winphone_tile_back_image", 1}, {"winphone_tile_back_image_wide", 1},
    {"winphone_tile_background_color", 1}, {"winphone_tile_background_colour", 1}, {"winphone_tile_icon_image", 1},
    {"winphone_tile_small_icon_image", 1}, {"winphone_tile_wide_content", 2}, {"winphone_tile_cycle_images", -1},
    {"winphone_tile_small_background_image", 1}, {"extension_stubfunc_real", 0}, {"kst_rewarded_ad", 6},
};
// 33 names
const BuiltinRow kWin8Stubs[] = {
    {"win8_livetile_tile_notification", 4}, {"win8_livetile_tile_clear", 0}, {"win8_livetile_badge_notification", 1},
    {"win8_livetile_badge_clear", 0}, {"win8_livetile_queue_enable", 1}, {"win8_appbar_enable", 1},
    {"win8_appbar_add_element", 6}, {"win8_appbar_remove_element", 1}, {"win8_share_image", 3},
    {"win8_share_screenshot", 2}, {"win8_share_file", 3}, {"win8_share_url", 3}, {"win8_share_text", 3},
    {"win8_settingscharm_add_entry", 2}, {"win8_settingscharm_add_html_entry", 3},
    {"win8_settingscharm_add_xaml_entry", 4}, {"win8_settingscharm_set_xaml_property", 4},
    {"win8_settingscharm_get_xaml_property", 3}, {"win8_settingscharm_remove_entry", 1}, {"win8_search_enable", 1},
    {"win8_search_disable", 0}, {"win8_search_add_suggestions", 1}, {"win8_device_touchscreen_available", 0},
    {"win8_secondarytile_pin", 8}, {"win8_secondarytile_delete", 1}, {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1}, {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1}, {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1}, {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};
// 21 names
const BuiltinRow kUwpStubs[] = {
    {"uwp_livetile_tile_clear", 0}, {"uwp_livetile_badge_notification", 1}, {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1}, {"uwp_secondarytile_pin", 8}, {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2}, {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1}, {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2}, {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1}, {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1}, {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1}, {"uwp_appbar_enable", 1}, {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1}, {"uwp_device_touchscreen_available", 0},
};

// Takes the table by reference to an array, so the compiler deduces N from the argument and no
// length has to be kept in step by hand: for kUwpStubs N is 21, and a row added to the table is
// registered without a change here. A plain pointer parameter would lose the length, and the range
// loop below wouldn't compile. A table needs at least one row, since C++ has no arrays of length
// zero.
template <size_t N>
void AddAll(const BuiltinRow (&rows)[N], BuiltinFunction fn) {
  // Rows are added from first to last, so the order in a table is the order in which its names
  // reach the registry; sorting or regrouping a table changes that order. The count goes through
  // just as the row has it, including the -1 of rows such as xboxone_fire_event, which gets no
  // special treatment here. The handlers don't check the count themselves, so a wrong number in a
  // row would go unnoticed at this point.
  for (const BuiltinRow& r : rows) Function_Add(r.name, fn, r.argumentCount);
}

}  // namespace

// Covers only the two silent tables; the tile and app-bar names have their own registrar, so both
// functions must run for all four tables to be known to scripts. There is no guard against a
// second run: calling this twice would hand each row to Function_Add twice.
void Varn_RegisterStubs() {
  // The handler is chosen here and nowhere in the rows, so this pairing is what makes the table's
  // names answer -1. Passing F_Zero instead would compile without complaint and change all of them
  // at once.
  AddAll(kMinusOneStubs, F_MinusOne);
  // Comes second, so these names follow the whole of kMinusOneStubs. Registration is meant to keep
  // a fixed order, and swapping the two calls would move both blocks.
  AddAll(kZeroStubs, F_Zero);
}

// Separate from Varn_RegisterStubs so that these names can be added at a different point, after
// the others. It makes 54 additions in one run, 33 from the first table and 21 from the second,
// and like the other registrar it doesn't check whether it has run before.
void LiveTile_RegisterBuiltins() {
  // The win8_ and uwp_ tables have many matching names, such as win8_livetile_badge_clear and
  // uwp_livetile_badge_clear, but they stay separate entries because each table needs its own
  // console message.
  AddAll(kWin8Stubs, F_Windows8);
  // Matching names need not take the same number of arguments: win8_appbar_add_element is listed
  // with 6 and uwp_appbar_add_element with 7. One table therefore can't be derived from the other
  // by changing the prefix.
  AddAll(kUwpStubs, F_Uwp);
}

// Gives read access to a table: the start goes out through rows and the row count is returned. The
// pointer is to static storage, so it stays valid until the program ends and must not be freed.
// rows is written on every path without a test, so it must not be null. The handler isn't part of
// the answer; a caller that needs the fixed value has to work it out from kind.
size_t Varn_StubRows(VarnStubKind kind, const BuiltinRow** rows) {
  // There is no default label, which lets compilers that check switches over enums point out an
  // enumerator without a case. Until such a case is written, a new kind would drop through to the
  // code after the switch and get the UWP table.
  switch (kind) {
    // The length has to be taken from the array's own name. Once stored in *rows the table is a
    // plain pointer, and sizeof on that would give the size of a pointer instead of the size of
    // the table.
    case VarnStubKind::MinusOne: *rows = kMinusOneStubs; return sizeof kMinusOneStubs / sizeof kMinusOneStubs[0];
    // Each case returns at once; without the return, control would run on into the next case and
    // overwrite *rows with the wrong table.
    case VarnStubKind::Zero: *rows = kZeroStubs; return sizeof kZeroStubs / sizeof kZeroStubs[0];
    // Dividing the table's bytes by the bytes of one row gives the row count whatever the layout
    // of BuiltinRow, here 33.
    case VarnStubKind::Windows8: *rows = kWin8Stubs; return sizeof kWin8Stubs / sizeof kWin8Stubs[0];
    // Leaves the switch instead of returning, so the function ends in a plain return and no value
    // of kind can run off its end. A number outside the enum, cast to VarnStubKind, also arrives
    // there and gets the UWP rows.
    case VarnStubKind::Uwp: break;
  }
  *rows = kUwpStubs;
  // Gives 21 with the present rows. The count must come from the same array as the pointer set
  // just before, or a caller looping up to it would stop early or read past the table.
  return sizeof kUwpStubs / sizeof kUwpStubs[0];
}
