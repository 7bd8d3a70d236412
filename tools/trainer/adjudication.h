// How datagen's self-play games end: by the board (mate, stalemate, a
// repetition, the fifty-move rule, bare minor pieces, the ply limit), by a
// mate score of a search, or by adjudication on the searches' agreement (a
// win once both sides' searches have put the same side beyond the win score
// for kWinPlies plies in a row; a draw once the score has stayed within
// kDrawScore for kDrawPlies plies after ply kDrawFromPly).
//
// A GameAdjudicator follows one game; plain values otherwise, any thread.
#pragma once

#include "board/board.h"
#include "tools/trainer/training_data.h"

// In internal units (a pawn is 208 in the end game) and plies.
constexpr int kWinPlies = 6;
constexpr Value kDrawScore = 16;
constexpr int kDrawPlies = 16;
constexpr int kDrawFromPly = 80;
constexpr int kMaxGamePly = 400;

// Whether the game is over before ply `ply` is searched (`legalMoves` is the
// number of legal moves of the position), and then its result from white's
// view in `result`.
bool gameOverOnBoard(const Board& b, size_t legalMoves, int ply, GameResult& result);

class GameAdjudicator {
 public:
  enum Verdict {
    kPlayOn,
    kMateScore,    // the search found a mate: the game is over, this position not kept
    kAdjudicated,  // the game is decided after this position (which is kept)
  };

  explicit GameAdjudicator(Value winScore) : winScore(winScore) {}

  // The search score of ply `ply`, from the view of `us`, the side to move.
  // For a verdict other than kPlayOn, `result` is the game's result.
  Verdict afterSearch(int ply, Color us, Value score, GameResult& result);

 private:
  const Value winScore;
  int winStreak = 0;
  int drawStreak = 0;
  Color winner = WHITE;
};
