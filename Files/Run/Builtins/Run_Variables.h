// The global built-in variables: the run state they read and write (score, lives, health,
// captions, show flags, cursor, transition) and the registration of the global block in its
// fixed order after the instance mark.
#pragma once
#include <string>

struct RunGlobals {
  int score = 0, lives = -1, transitionKind = 0, cursorSprite = -1;
  double health = 100;
  bool showScore = true, showLives = false, showHealth = false, showScoreSet = false;
  std::string captionScore, captionLives, captionHealth = "Health: ";
};
extern RunGlobals g_RunGlobals;

// Start-of-game values: score 0, lives -1, transition 0, cursor -1 (Game_Prepare).
void RunGlobals_ResetForGame();
// The global block, from argument_relative to wallpaper_config.
void Run_RegisterGlobalVariables();
