// Persisted learning: the experience table of search results by position and
// move, its files, and the learning steps of the game flow.
//
// This build carries no experience store: the learning mode stays Off,
// nothing is recorded, consulted or saved, and switching "Persisted learning"
// on reports that learning is not available.
//
// Threads: the mode, the flags and the table change only while no search
// runs (command thread, or the main search thread before it wakes the helpers
// and after they have stopped); search threads only read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "board/board.h"

enum class LearningMode : int { Off = 1, Standard = 2, Self = 3 };

extern LearningMode learningMode;

// Learning flags of the game flow.
extern bool learningEnabled;          // set at every search start: the mode is not Off
extern bool experienceProbeEnabled;   // the search may consult the table
// The table answered a lookup in this search; written by every search thread
// (relaxed: only its final value, read after the helpers stopped, matters).
extern std::atomic<bool> experienceHitThisSearch;
extern bool learningSavedThisGame;    // the current game was decided and handled

// One move's record for a position.
struct ExperienceEntry {
  int move;
  int depth;
  int score;
  int performance;
};

struct PositionExperience {
  Key key;
  ExperienceEntry best;
  std::vector<ExperienceEntry> entries;
};

// Sets the mode from "Persisted learning" (Off in this build).
void readLearningMode();
// Called when "Persisted learning" is set to a value other than "Off".
void initExperience();

// The experience of a position, or null.
const PositionExperience* findExperience(Key key);

// Game-flow steps.
void resetLearningForNewGame();
// "ucinewgame": closes the game; `save` is false for the benchmark's new games.
void learningNewGameStep(bool save);
// "quit": closes the game.
void learningQuitStep();
