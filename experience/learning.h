// Learning in the game flow: when the engine records, consults and saves its
// experience in the course of a game.
//
// A game, for learning, runs from one "ucinewgame" (or start-up) to the next
// "ucinewgame" or "quit". Standard mode adds each deep enough search's result
// to the table at once; Self mode queues the game's results and, when the
// game ends, blends each score with the one of the position that followed
// before storing it, so that the outcome flows back to earlier positions.
// Once a game is decided its experience is saved and no more records are
// taken in it. Nothing here runs while the learning mode is Off.
//
// Threads: the search-start, end-of-search and after-"bestmove" steps run on
// the main search thread (the first before the helpers are woken, the others
// after they have stopped); the new-game and quit steps on the command thread
// once the main search thread is idle. During a search the search threads
// only read the flags, and set `experienceHitThisSearch`.
#pragma once

#include <atomic>
#include <vector>

#include "board/board.h"
#include "experience/experience.h"

// Set at every search start: the learning mode is not Off.
extern bool learningEnabled;
// The search may consult the experience table; true at start-up.
extern bool experienceProbeEnabled;
// The table answered a lookup in this search. Only ever set to true during a
// search, by any search thread (relaxed: only the value read after the
// helpers have stopped matters).
extern std::atomic<bool> experienceHitThisSearch;
// The current game was found decided and its experience handled.
extern bool learningSavedThisGame;
// Self mode: the results of the current game's searches, in search order.
extern std::vector<ExperienceRecord> gameRecords;
// Set while a LearningStateScope lives (command thread, between searches):
// searches record and consult experience as any others, but a decided game
// saves nothing.
extern bool learningSavesSuspended;

// Records are taken from searches that completed a depth above this.
constexpr int kLearningMinDepth = 4;

// Search start: a new search has not been answered by the table yet, and with
// few pieces left the table is consulted again.
void learningSearchStartStep(const Board& root);
// After the helpers have stopped: records the reported result (root move and
// score of a search that completed `finishedDepth`) unless read-only or the
// game is decided; a search the table never answered turns its probes off
// for the rest of the game.
void learningSearchEndStep(const Board& root, int finishedDepth, Value score, Move move);
// After "bestmove": a decided game back-propagates (Self), saves unless
// read-only, and takes no further records.
void learningAfterBestMoveStep(const Board& root, Value score);

// More than nine pawns either way, past game ply 500, or few enough pieces
// for the tablebases.
bool isGameDecided(const Board& root, Value score);
// Self mode: folds `gameRecords` from the end, stores all but the last, and
// empties the queue.
void backPropagateLearning();
void resetLearningForNewGame();

// "ucinewgame": closes the game; `save` is false for the benchmark's new games.
void learningNewGameStep(bool save);
// "quit": closes a game that was not decided yet.
void learningQuitStep();

// The learning state of the game in progress, taken aside while games of
// another kind run in the middle of it (the benchmark's: its searches record
// and consult experience like any others, and its "ucinewgame" lines start
// games of their own), and put back exactly when this ends, so that the game
// goes on as if they had not been played. The state is whether the game was
// found decided and saved, the probe flags, the Self mode queue and whether
// saves are suspended. While this lives the queue starts empty and a decided
// game saves nothing; at its end what was queued meanwhile is dropped. The
// experience table is not part of it. Command thread, while no search runs.
class LearningStateScope {
 public:
  LearningStateScope();
  ~LearningStateScope();
  LearningStateScope(const LearningStateScope&) = delete;
  LearningStateScope& operator=(const LearningStateScope&) = delete;

 private:
  bool savedThisGame;
  bool probeEnabled;
  bool hitThisSearch;
  bool savesSuspended;
  std::vector<ExperienceRecord> queued;
};
