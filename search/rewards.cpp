/*
 * Turns a node's outcome into history updates that the search later reads for move ordering,
 * pruning and reductions. rewardBestMove runs after a move loop and hands a quiet best move to
 * rewardQuiet, which the search also calls directly for a quiet stored move that fails high. Both
 * reach the tables through the board's thread and read the frames above, which must still hold the
 * moves that led here.
 */
#include "search/rewards.h"

namespace {

Thread& ownerOf(const Board& b) { return *static_cast<Thread*>(b.thread); }

}  // namespace

void rewardQuiet(const Board& b, SearchStackFrame* frame, Move move, int bonus, int depth) {
  Thread& thread = ownerOf(b);
  const Color us = b.sideToMove;
  const Piece pc = b.movedPiece(move);
  const Square from = fromSquare(move), to = toSquare(move);

  // Without this test a repeated killer would fill both slots and push out the second one.
  if (move != frame->killers[0]) {
    frame->killers[1] = frame->killers[0];
    frame->killers[0] = move;
  }

  thread.quietHistory[us][fromTo(move)].update(bonus);
  updateFollowUpHistories(frame, pc, to, bonus);

  // Moving back where it came from is the opposite idea (pawns cannot).
  if (typeOf(pc) != PAWN)
    thread.quietHistory[us][to * SQUARE_NB + from].update(-bonus);

  const Move previous = (frame - 1)->move;
  if (isOk(previous)) {
    // The previous move has been made, so its piece now stands on its target square; the move
    // selector's set-up looks the reply up by the same pair.
    const Square prevSq = toSquare(previous);
    thread.replyMoves[b.pieceOn(prevSq)][prevSq] = move;
  }

  if (depth >= params::kEarlyPlyRewardMinDepth && frame->ply <= params::kEarlyPlyRewardMaxPly)
    thread.earlyPlyHistory[frame->ply][fromTo(move)].update(historyBonus(depth - params::kEarlyPlyRewardDepthOffset));
}

// `quiets` and `captures` must leave out bestMove, or its penalty would work against its reward.
void rewardBestMove(const Board& b, SearchStackFrame* frame, Move bestMove, Value bestValue, Value beta,
                    Square previousSquare, const Move* quiets, int quietCount, const Move* captures,
                    int captureCount, int depth) {
  Thread& thread = ownerOf(b);
  const Color us = b.sideToMove;
  const int big = historyBonus(depth + 1);
  const int small = bestValue > beta + params::kBigBonusMargin ? big : historyBonus(depth);

  if (!b.isCaptureOrPromotion(bestMove)) {
    rewardQuiet(b, frame, bestMove, small, depth);
    for (int i = 0; i < quietCount; ++i) {
      thread.quietHistory[us][fromTo(quiets[i])].update(-small);
      updateFollowUpHistories(frame, b.movedPiece(quiets[i]), toSquare(quiets[i]), -small);
    }
  } else {
    const Square to = toSquare(bestMove);
    thread.captureHistory[b.movedPiece(bestMove)][to][typeOf(b.pieceOn(to))].update(big);
  }

  // The previous move was refuted early: it looked good and was not.
  const SearchStackFrame* parent = frame - 1;
  if ((parent->moveCount == 1 || parent->move == parent->killers[0]) && b.capturedPiece() == NO_PIECE)
    updateFollowUpHistories(frame - 1, b.pieceOn(previousSquare), previousSquare, -big);

  // Captures are penalised whatever kind the best move is, quiets only when a quiet move won.
  for (int i = 0; i < captureCount; ++i) {
    const Square to = toSquare(captures[i]);
    thread.captureHistory[b.movedPiece(captures[i])][to][typeOf(b.pieceOn(to))].update(-big);
  }
}
