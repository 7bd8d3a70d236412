// History rewards after a node: killers, reply moves, the quiet, capture,
// early-ply and follow-up tables.
#include "search/rewards.h"

#include <gtest/gtest.h>

#include "frontend/engine_environment.h"

namespace {

// A node two plies below the root of a fresh stack, on a board owned by the
// main thread, with clean histories.
class RewardTest : public ::testing::Test {
 protected:
  // Frame -6, the furthest one these tests touch, is root - 4. It still lies inside the stack,
  // because frames above the root are part of it.
  void SetUp() override {
    thread.clearHistories();
    stack.reset(thread);
    frame = stack.root() + 2;
    for (int i = 0; i <= 2; ++i)
      (stack.root() + i)->ply = i;
  }
  // The tables belong to the shared main thread, so rewards left here would change the exact
  // values that later tests expect.
  void TearDown() override { thread.clearHistories(); }

  // The position, entered by `previous` from the frame above (piece `previousPiece`).
  void setPosition(const std::string& fen, Move previous, bool previousCaptured = false) {
    // The board must be set first: the follow-up row is picked by the piece now standing on the
    // target of `previous`, so the FEN has to show the position after that move. After e2e4 this
    // gives the row of W_PAWN on e4.
    board.setFromFen(fen, false, &st, &thread);
    (frame - 1)->move = previous;
    (frame - 1)->followUpRow = &thread.followUpHistory[0][previousCaptured][board.pieceOn(toSquare(previous))]
                                                     [toSquare(previous)];
  }

  static Move mv(Square from, Square to) { return makeMove(from, to); }

  Thread& thread = *threadPool.main();
  static SearchStack stack;
  SearchStackFrame* frame = nullptr;
  BoardState st;
  Board board;
};

SearchStack RewardTest::stack;

TEST_F(RewardTest, FollowUpRowsOfRealMovesOnlyAndOnlyTwoPliesBackInCheck) {
  PieceTargetHistory* rows[7];
  for (int i = 1; i <= 6; ++i) {
    // A different square for each frame gives six separate rows, so a reward written to the wrong
    // frame shows up. The index is the number of plies back; rows[0] stays unset and is never
    // read.
    rows[i] = &thread.followUpHistory[1][1][W_KNIGHT][Square(i)];
    (frame - i)->followUpRow = rows[i];
    (frame - i)->move = mv(SQ_A2, Square(SQ_A3 + i));
  }
  (frame - 4)->move = MOVE_NULL;

  frame->inCheck = false;
  updateFollowUpHistories(frame, B_BISHOP, SQ_C5, 500);
  // Plies 1, 2 and 6 back take the full 500. Row 4 stays at 0 because its move is null, while rows
  // 3 and 5 stay at 0 although their moves are real.
  const int expected[7] = {0, 500, 500, 0, 0, 0, 500};
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(int((*rows[i])[B_BISHOP][SQ_C5]), expected[i]) << "frame -" << i;

  // The second round uses another piece and square, so the cells it reads do not hold the 500 from
  // the first. In check, the row six plies back is left out as well.
  frame->inCheck = true;
  updateFollowUpHistories(frame, B_ROOK, SQ_H5, 300);
  const int inCheck[7] = {0, 300, 300, 0, 0, 0, 0};
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(int((*rows[i])[B_ROOK][SQ_H5]), inCheck[i]) << "frame -" << i;
}

TEST_F(RewardTest, QuietRewardShiftsKillersAndSetsTheReply) {
  setPosition("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", mv(SQ_E2, SQ_E4));
  const Move nf6 = mv(SQ_G8, SQ_F6), e5 = mv(SQ_E7, SQ_E5);
  frame->killers[0] = e5;
  frame->killers[1] = mv(SQ_A7, SQ_A6);

  rewardQuiet(board, frame, nf6, 900, 5);
  EXPECT_EQ(frame->killers[0], nf6);
  EXPECT_EQ(frame->killers[1], e5);
  EXPECT_EQ(int(thread.quietHistory[BLACK][fromTo(nf6)]), 900);
  // A piece (not a pawn) is told that going back is the opposite idea.
  EXPECT_EQ(int(thread.quietHistory[BLACK][SQ_F6 * 64 + SQ_G8]), -900);
  EXPECT_EQ(int((*(frame - 1)->followUpRow)[B_KNIGHT][SQ_F6]), 900);
  EXPECT_EQ(thread.replyMoves[W_PAWN][SQ_E4], nf6);

  // The same killer again does not shift; a pawn move gets no reversed penalty.
  rewardQuiet(board, frame, nf6, 100, 5);
  // A second shift would have put nf6 here and lost e5.
  EXPECT_EQ(frame->killers[1], e5);
  rewardQuiet(board, frame, e5, 100, 5);
  EXPECT_EQ(int(thread.quietHistory[BLACK][SQ_E5 * 64 + SQ_E7]), 0);
}

TEST_F(RewardTest, EarlyPlyHistoryOnlyForDeepNodesNearTheRoot) {
  setPosition("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", mv(SQ_E2, SQ_E4));
  const Move nf6 = mv(SQ_G8, SQ_F6);
  // The bonus is taken at seven plies less than the depth: 12 gives historyBonus(5), 14 gives
  // historyBonus(7). Depth 11 is one too shallow, and ply 4 is too far from the root even at depth
  // 20.
  struct {
    int ply, depth;
    int expected;
  } cases[] = {{2, 11, 0}, {2, 12, historyBonus(5)}, {3, 14, historyBonus(7)}, {4, 20, 0}};
  for (const auto& c : cases) {
    thread.earlyPlyHistory.clear();
    frame->ply = c.ply;
    rewardQuiet(board, frame, nf6, 10, c.depth);
    // Ply 4 is looked up in row 3, which shows that its reward is not folded into that row.
    EXPECT_EQ(int(thread.earlyPlyHistory[std::min(c.ply, 3)][fromTo(nf6)]), c.expected)
        << "ply " << c.ply << " depth " << c.depth;
  }
}

TEST_F(RewardTest, BestMoveBonusIsBigOnlyWellAboveBeta) {
  setPosition("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", mv(SQ_E2, SQ_E4));
  const Move nf6 = mv(SQ_G8, SQ_F6), d5 = mv(SQ_D7, SQ_D5);
  // With beta 100 and depth 5, a lead of 126 keeps the bonus of depth 5, and a lead of 127 takes
  // that of depth 6.
  struct {
    Value bestValue;
    int bonus;
  } cases[] = {{100 + 126, historyBonus(5)}, {100 + 127, historyBonus(6)}};
  for (const auto& c : cases) {
    thread.clearHistories();
    const Move quiets[] = {d5};
    rewardBestMove(board, frame, nf6, c.bestValue, 100, SQ_E4, quiets, 1, nullptr, 0, 5);
    EXPECT_EQ(int(thread.quietHistory[BLACK][fromTo(nf6)]), c.bonus) << c.bestValue;
    // The quiet move that was searched but was not best loses exactly what the best move gains.
    EXPECT_EQ(int(thread.quietHistory[BLACK][fromTo(d5)]), -c.bonus) << c.bestValue;
    EXPECT_EQ(int((*(frame - 1)->followUpRow)[B_PAWN][SQ_D5]), -c.bonus) << c.bestValue;
  }
}

TEST_F(RewardTest, CaptureBestMoveAndSearchedCapturesUseTheBigBonus) {
  setPosition("rnbqkbnr/ppp1pppp/8/3p4/4P3/2N5/PPPP1PPP/R1BQKBNR w KQkq - 0 2", mv(SQ_D7, SQ_D5));
  const Move exd5 = mv(SQ_E4, SQ_D5), nxd5 = mv(SQ_C3, SQ_D5);
  const Move captures[] = {nxd5};
  // The best value 0 is below beta, yet the bonus checked is that of depth 5 + 1: captures do not
  // need the lead over beta that quiet moves need.
  rewardBestMove(board, frame, exd5, 0, 100, SQ_D5, nullptr, 0, captures, 1, 5);
  EXPECT_EQ(int(thread.captureHistory[W_PAWN][SQ_D5][PAWN]), historyBonus(6));
  EXPECT_EQ(int(thread.captureHistory[W_KNIGHT][SQ_D5][PAWN]), -historyBonus(6));
  EXPECT_EQ(frame->killers[0], MOVE_NONE);
}

TEST_F(RewardTest, PreviousEarlyMoveThatCapturedNothingIsPunished) {
  setPosition("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", mv(SQ_E2, SQ_E4));
  // Frame -1 made the first move of its node; its own follow-up rows (frames
  // -2 and -3) learn that the move was refuted.
  PieceTargetHistory* grandRow = &thread.followUpHistory[0][0][B_PAWN][SQ_E5];
  (frame - 2)->move = mv(SQ_E7, SQ_E5);
  (frame - 2)->followUpRow = grandRow;
  // The parent's move is punished at depth 5 + 1 if it was the first one tried, or if it was the
  // parent's first killer. A third move that is no killer is left alone.
  struct {
    int parentMoveCount;
    bool killer;
    int expected;
  } cases[] = {{1, false, -historyBonus(6)}, {3, false, 0}, {3, true, -historyBonus(6)}};
  for (const auto& c : cases) {
    // The cases share this row, so without the clear a penalty from one would show up in the next.
    grandRow->clear();
    (frame - 1)->moveCount = c.parentMoveCount;
    (frame - 1)->killers[0] = c.killer ? (frame - 1)->move : MOVE_NONE;
    rewardBestMove(board, frame, mv(SQ_G8, SQ_F6), 500, 100, SQ_E4, nullptr, 0, nullptr, 0, 5);
    EXPECT_EQ(int((*grandRow)[W_PAWN][SQ_E4]), c.expected) << c.parentMoveCount << (c.killer ? " killer" : "");
  }
}

}  // namespace
