/*
 * Ends a self-play game by two tests: gameOverOnBoard judges the position before a search, and
 * GameAdjudicator::afterSearch judges the score the search gave. The adjudicator carries its
 * streaks from call to call, so it must be given one game's scores, in ply order.
 */
#include "tools/trainer/adjudication.h"

#include <cstdlib>

namespace {

// A bare minor piece at most on each side, and no pawns.
bool insufficientMaterial(const Board& b) {
  return !b.pieces(PAWN) && b.nonPawnMaterial(WHITE) <= kBishopValueMg && b.nonPawnMaterial(BLACK) <= kBishopValueMg;
}

GameResult winFor(Color c) { return c == WHITE ? kWhiteWins : kBlackWins; }

}  // namespace

bool gameOverOnBoard(const Board& b, size_t legalMoves, int ply, GameResult& result) {
  result = kDraw;
  if (legalMoves == 0) {
    if (b.checkers())
      result = winFor(~b.sideToMove);
    return true;
  }
  return b.halfmoveClock() >= 100 || b.currentState()->repetition < 0 || insufficientMaterial(b) ||
         ply >= kMaxGamePly;
}

GameAdjudicator::Verdict GameAdjudicator::afterSearch(int ply, Color us, Value score, GameResult& result) {
  if (std::abs(score) >= kValueMateBound) {
    result = winFor(score > 0 ? us : ~us);
    return kMateScore;
  }
  const Color ahead = score > 0 ? us : ~us;
  if (std::abs(score) >= winScore) {
    // The streak follows the colour ahead, not the sign of the score: a winning score for white
    // and then an equally losing one for black both count for white. A change of side restarts at
    // 1, as this ply counts.
    winStreak = winStreak > 0 && ahead == winner ? winStreak + 1 : 1;
    winner = ahead;
  } else
    winStreak = 0;
  drawStreak = std::abs(score) <= kDrawScore ? drawStreak + 1 : 0;
  if (winStreak >= kWinPlies) {
    result = winFor(winner);
    return kAdjudicated;
  }
  // The streak also counts plies before kDrawFromPly: level scores from ply 65 to ply 80 make 16
  // and end the game at ply 80.
  if (ply >= kDrawFromPly && drawStreak >= kDrawPlies) {
    result = kDraw;
    return kAdjudicated;
  }
  return kPlayOn;
}
