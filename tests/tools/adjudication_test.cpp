// How datagen's games end: by the board, by a mate score, and by the
// searches' agreement on a win or a draw.
#include "tools/trainer/adjudication.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/movegen.h"
#include "nnue/test_networks.h"

namespace {

using nnue_test::PlayedBoard;

// Feeds score sequences to a GameAdjudicator and positions to gameOverOnBoard, and compares when
// and how the game ends. adjudicate() keeps one adjudicator for a whole sequence, because runs of
// agreeing scores build up from one afterSearch() call to the next, and it stops at the first
// verdict other than kPlayOn. The board tests pass a position, its number of legal moves and the
// ply instead; for the repetition test the history comes from moves played on one PlayedBoard.
struct Outcome {
  int ply;  // the ply whose search ended the game, or -1 when it goes on
  GameAdjudicator::Verdict verdict;
  GameResult result;
};

// Feeds the scores ply after ply, white to move at ply 0 and the sides
// alternating, the first score at ply `firstPly`.
Outcome adjudicate(Value winScore, const std::vector<Value>& scores, int firstPly = 0) {
  GameAdjudicator a(winScore);
  for (size_t i = 0; i < scores.size(); ++i) {
    const int ply = firstPly + int(i);
    GameResult result = kDraw;
    // A steady white advantage alternates in sign here: 2100 at ply 0 and -2100 at ply 1 both
    // speak for white. The colour follows the ply and not the index, or an odd firstPly would swap
    // the sides.
    const GameAdjudicator::Verdict v = a.afterSearch(ply, ply % 2 == 0 ? WHITE : BLACK, scores[i], result);
    if (v != GameAdjudicator::kPlayOn)
      return { ply, v, result };
  }
  return { -1, GameAdjudicator::kPlayOn, kDraw };
}

// A win needs six plies in a row for the same side. With 1999 at ply 2 the run restarts at ply 3
// and ends at ply 8; where the sides disagree, ply 2 itself opens black's run, which ends at ply
// 7. A draw needs sixteen plies within 16 of zero and ply 80 reached: a run from ply 80 ends at
// 95, one from ply 60 is long enough at 75 but waits until 80.
TEST(GameAdjudicatorTest, ScoreSequencesEndAsTheRulesSay) {
  const Value W = 2000;
  const struct {
    const char* what;
    std::vector<Value> scores;  // from the side to move's view
    int firstPly;
    Outcome expected;
  } cases[] = {
    { "six plies beyond the win score for white", { 2100, -2100, 2100, -2100, 2100, -2100 }, 0,
      { 5, GameAdjudicator::kAdjudicated, kWhiteWins } },
    { "five plies are not enough", { 2100, -2100, 2100, -2100, 2100 }, 0, { -1, GameAdjudicator::kPlayOn, kDraw } },
    { "exactly the win score counts", { -2000, 2000, -2000, 2000, -2000, 2000 }, 0,
      { 5, GameAdjudicator::kAdjudicated, kBlackWins } },
    { "a ply below the win score starts again", { 2100, -2100, 1999, -2100, 2100, -2100, 2100, -2100, 2100 }, 0,
      { 8, GameAdjudicator::kAdjudicated, kWhiteWins } },
    { "the sides disagreeing on the winner starts again", { 2100, -2100, -2100, 2100, -2100, 2100, -2100, 2100, -2100 },
      0, { 7, GameAdjudicator::kAdjudicated, kBlackWins } },
    { "a mate score ends the game at once", { 100, -31800 }, 0, { 1, GameAdjudicator::kMateScore, kWhiteWins } },
    { "a mate score for the side to move", { 31790 }, 0, { 0, GameAdjudicator::kMateScore, kWhiteWins } },
    { "a tablebase-range score is no mate", { 31700 }, 0, { -1, GameAdjudicator::kPlayOn, kDraw } },
    { "sixteen quiet plies after ply 80 draw",
      std::vector<Value>(16, 16), 80, { 95, GameAdjudicator::kAdjudicated, kDraw } },
    { "quiet plies before ply 80 do not", std::vector<Value>(16, 0), 60, { -1, GameAdjudicator::kPlayOn, kDraw } },
    { "quiet plies counted before ply 80 draw once it is reached", std::vector<Value>(30, -5), 60,
      { 80, GameAdjudicator::kAdjudicated, kDraw } },
    { "a score of 17 breaks the quiet stretch", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17, 0 }, 80,
      { -1, GameAdjudicator::kPlayOn, kDraw } },
  };
  for (const auto& c : cases) {
    const Outcome o = adjudicate(W, c.scores, c.firstPly);
    EXPECT_EQ(o.ply, c.expected.ply) << c.what;
    EXPECT_EQ(o.verdict, c.expected.verdict) << c.what;
    EXPECT_EQ(o.result, c.expected.result) << c.what;
  }
  // The win score is the caller's.
  EXPECT_EQ(adjudicate(1200, { 1300, -1300, 1300, -1300, 1300, -1300 }).result, kWhiteWins);
}

TEST(GameOverOnBoardTest, TheBoardEndsGamesByTheRules) {
  const struct {
    const char* what;
    const char* fen;
    int ply;
    bool over;
    GameResult result;
  } cases[] = {
    { "white is mated", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 3, true, kBlackWins },
    { "black is mated", "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 10, true, kWhiteWins },
    { "stalemate", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 10, true, kDraw },
    { "the fifty-move rule", "4k3/8/8/8/8/8/4P3/R3K3 w - - 100 80", 10, true, kDraw },
    { "one move short of it", "4k3/8/8/8/8/8/4P3/R3K3 w - - 99 80", 10, false, kDraw },
    { "bare kings", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 10, true, kDraw },
    { "a minor piece each", "4k1n1/8/8/8/8/8/8/2B1K3 w - - 0 1", 10, true, kDraw },
    { "two bishops play on", "4k3/8/8/8/8/8/8/2BBK3 w - - 0 1", 10, false, kDraw },
    { "a pawn plays on", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 10, false, kDraw },
    { "the ply limit", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", kMaxGamePly, true, kDraw },
  };
  for (const auto& c : cases) {
    PlayedBoard pb(c.fen);
    // Starts as a value that no drawn row expects, so a draw has to be written by the call.
    GameResult result = kWhiteWins;
    EXPECT_EQ(gameOverOnBoard(pb.board, LegalMoveList(pb.board).size(), c.ply, result), c.over) << c.what;
    // The result has a meaning only once the game is over; in the rows that play on, kDraw is a
    // filler.
    if (c.over) {
      EXPECT_EQ(result, c.result) << c.what;
    }
  }
}

// The four-move shuffle is played twice, so the starting position stands on the board at plies 0,
// 4 and 8. The FEN grants no castling rights, so moving the rook away and back loses nothing and
// the positions are truly equal.
TEST(GameOverOnBoardTest, ARepeatedPositionEndsTheGame) {
  PlayedBoard pb("4k3/8/8/8/8/8/4P3/R3K3 w - - 0 1");
  GameResult result = kWhiteWins;
  const char* shuffle[] = { "a1a2", "e8d8", "a2a1", "d8e8", "a1a2", "e8d8", "a2a1", "d8e8" };
  int ply = 0;
  for (const char* text : shuffle) {
    // Asked before every move, so the second occurrence at ply 4 must not end the game yet.
    ASSERT_FALSE(gameOverOnBoard(pb.board, LegalMoveList(pb.board).size(), ply, result)) << "before " << text;
    const Move found = nnue_test::findMove(pb.board, text);
    ASSERT_NE(found, MOVE_NONE) << text;
    pb.play(found);
    ++ply;
  }
  EXPECT_TRUE(gameOverOnBoard(pb.board, LegalMoveList(pb.board).size(), ply, result));
  EXPECT_EQ(result, kDraw);
}

}  // namespace
