// The history updates a node makes once it has searched: rewards for the
// move that refuted the node or won it, penalties for the moves that did
// not, in the thread's quiet, capture, early-ply and follow-up tables, plus
// the killers of the node's frame and the reply move of the previous move.
//
// All updates use the bounded rule of HistoryEntry::update. The board is the
// node's position with every move taken back; only the owning thread calls
// these, on its own tables and frames.
#pragma once

#include "board/board.h"
#include "search/stack.h"

// `bonus` into the follow-up rows one and two plies back and, unless the
// node is in check, four and six plies back; frames without a real move are
// skipped.
inline void updateFollowUpHistories(SearchStackFrame* frame, Piece pc, Square to, int bonus) {
  const int lastPly = frame->inCheck ? 2 : 6;
  for (int i = 1; i <= lastPly; i += i < 2 ? 1 : 2)  // 1, 2, 4, 6
    if (isOk((frame - i)->move))
      (*(frame - i)->followUpRow)[pc][to].update(bonus);
}

// A quiet move that succeeded: killers, quiet and follow-up histories, the
// reversed move's penalty, the reply move and the early-ply history.
void rewardQuiet(const Board& b, SearchStackFrame* frame, Move move, int bonus, int depth);

// After a node found a best move: reward it, punish the other searched moves
// (up to 64 quiets and 32 captures or promotions), and punish the previous
// move when it was an early or killer move that captured nothing.
void rewardBestMove(const Board& b, SearchStackFrame* frame, Move bestMove, Value bestValue, Value beta,
                    Square previousSquare, const Move* quiets, int quietCount, const Move* captures,
                    int captureCount, int depth);
