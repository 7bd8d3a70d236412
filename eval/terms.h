// Small pure pieces of the classical king-safety term, shared by the
// evaluation and its tests. Any thread.
#pragma once

#include "board/bitboard.h"
#include "eval/weights.h"

// What a king danger costs: nothing up to the threshold, then quadratic in the
// middle game and linear in the end game.
inline Score kingDangerPenalty(int danger) {
  using namespace Weights;
  return danger > kDangerThreshold ? makeScore(danger * danger / kDangerMgDivisor, danger / kDangerEgDivisor)
                                   : SCORE_ZERO;
}

// The danger of safe queen checks. queenLines are all safe queen-check squares,
// queenChecks those left after the rook-check squares are taken out.
inline int queenCheckWeight(Bitboard queenLines, Bitboard queenChecks) {
  using namespace Weights;
  if (!queenChecks)
    return 0;
  if (moreThanOne(queenChecks))
    return kSafeCheck[QUEEN][1];
  return moreThanOne(queenLines) ? kQueenCheckAfterRookChecks : kSafeCheck[QUEEN][0];
}
