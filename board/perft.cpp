// Leaf counting below a perft root.
#include "board/movegen.h"

uint64_t countLeaves(Board& b, int depth) {
  // Below two plies the count is the plain one: the moves, or the empty path.
  if (depth < 2)
    return depth == 1 ? LegalMoveList(b).size() : 1;

  uint64_t leaves = 0;
  const LegalMoveList moves(b);
  for (const ScoredMove& m : moves) {
    BoardState st;
    b.makeMoveComputingCheck(m.move, st);
    leaves += depth == 2 ? LegalMoveList(b).size() : countLeaves(b, depth - 1);
    b.unmakeMove(m.move);
  }
  return leaves;
}
