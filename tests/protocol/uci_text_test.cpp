/*
 * Pins the text for scores, win-draw-loss chances, squares and moves, and the way back from a word
 * to a legal move. The formatting tests run plain functions over tables of cases; parsing needs a
 * position, so its fixture sets up a board first. Both directions agree on castling: the king's
 * target square in standard chess, the rook's square in Chess960.
 */
#include "protocol/uci_text.h"

#include <gtest/gtest.h>

#include "frontend/engine_environment.h"

namespace {

// 208 makes 100 centipawns, cut toward zero: -209 gives -100. From 31754 on, the distance to 32000
// is told in moves, rounded up for the winner: 31997 is 3 plies away, so mate 2, while -31997 is
// cut to mate -1.
TEST(FormatScore, CentipawnsUpToTheTablebaseWinThenMoves) {
  struct {
    Value v;
    const char* text;
  } cases[] = {
      {0, "cp 0"},         {208, "cp 100"},      {-1, "cp 0"},        {-209, "cp -100"},
      {31753, "cp 15265"}, {-31753, "cp -15265"}, {31999, "mate 1"},   {31998, "mate 1"},
      {31997, "mate 2"},   {-31998, "mate -1"},   {-31997, "mate -1"}, {-31996, "mate -2"},
      {-32000, "mate 0"},  {31754, "mate 123"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatScore(c.v), c.text) << c.v;
}

// Win, draw and loss are per mille and add up to 1000; negating the value swaps win and loss.
TEST(WdlText, ChancesFromValueAndGamePly) {
  struct {
    Value v;
    int ply;
    const char* text;
  } cases[] = {
      {0, 0, " wdl 106 788 106"},
      {0, 60, " wdl 59 882 59"},
      {208, 0, " wdl 321 650 29"},
      {208, 60, " wdl 417 577 6"},
      {-208, 60, " wdl 6 577 417"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wdlText(c.v, c.ply), c.text) << c.v << " at ply " << c.ply;
}

// The value stops counting at 2080, ten times 208, and the ply at 240.
TEST(WinPerMille, SaturatesInValueAndPly) {
  EXPECT_EQ(winPerMille(2080, 60), 1000);
  EXPECT_EQ(winPerMille(20000, 60), winPerMille(2080, 60));
  EXPECT_EQ(winPerMille(5000, 10), winPerMille(2080, 10));
  EXPECT_EQ(winPerMille(150, 300), winPerMille(150, 240));
  EXPECT_EQ(winPerMille(150, 1000), winPerMille(150, 240));
}

TEST(FormatSquare, FileLetterAndRankDigit) {
  EXPECT_EQ(formatSquare(SQ_A1), "a1");
  EXPECT_EQ(formatSquare(SQ_H8), "h8");
  EXPECT_EQ(formatSquare(SQ_E4), "e4");
}

// A castling move is stored as the king's square and its rook's square, so e1h1 prints as e1g1
// unless chess960 is set.
TEST(FormatMove, CoordinateTextByKind) {
  struct {
    Move m;
    bool chess960;
    const char* text;
  } cases[] = {
      {MOVE_NONE, false, "(none)"},
      {MOVE_NULL, false, "0000"},
      {makeMove(SQ_E2, SQ_E4), false, "e2e4"},
      {makeMove<CASTLING>(SQ_E1, SQ_H1), false, "e1g1"},
      {makeMove<CASTLING>(SQ_E1, SQ_H1), true, "e1h1"},
      {makeMove<CASTLING>(SQ_E1, SQ_A1), false, "e1c1"},
      {makeMove<CASTLING>(SQ_E8, SQ_H8), false, "e8g8"},
      {makeMove<CASTLING>(SQ_E8, SQ_A8), true, "e8a8"},
      {makeMove<CASTLING>(SQ_B1, SQ_A1), false, "b1c1"},  // Chess960 start shown in standard form
      {makeMove<PROMOTION>(SQ_E7, SQ_E8, QUEEN), false, "e7e8q"},
      {makeMove<PROMOTION>(SQ_B2, SQ_A1, KNIGHT), false, "b2a1n"},
      {makeMove<EN_PASSANT>(SQ_E5, SQ_D6), false, "e5d6"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatMove(c.m, c.chess960), c.text);
}

class ParseMoveTest : public ::testing::Test {
 protected:
  // Each call reuses the same board and state, so it replaces the position set before.
  Board& set(const char* fen, bool chess960 = false) {
    board.setFromFen(fen, chess960, &state, threadPool.main());
    return board;
  }
  Board board;
  BoardState state;
};

TEST_F(ParseMoveTest, FindsTheLegalMoveWithThatText) {
  const char* castleFen = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  struct {
    const char* fen;
    bool chess960;
    const char* word;
    Move expected;
  } cases[] = {
      {kStartFen, false, "e2e4", makeMove(SQ_E2, SQ_E4)},
      {kStartFen, false, "E2E4", MOVE_NONE},  // only a fifth character is lowered
      {kStartFen, false, "e2e5", MOVE_NONE},
      {kStartFen, false, "e2e4 ", MOVE_NONE},
      {castleFen, false, "e1g1", makeMove<CASTLING>(SQ_E1, SQ_H1)},
      {castleFen, false, "e1h1", MOVE_NONE},
      {castleFen, true, "e1h1", makeMove<CASTLING>(SQ_E1, SQ_H1)},
      {castleFen, true, "e1g1", MOVE_NONE},
      {castleFen, false, "e1c1", makeMove<CASTLING>(SQ_E1, SQ_A1)},
  };
  for (const auto& c : cases) {
    set(c.fen, c.chess960);
    EXPECT_EQ(parseMove(board, c.word), c.expected) << c.fen << " " << c.word;
  }
}

// The bare squares e7e8 do not say which piece is meant, and k names no promotion piece, so
// neither finds a move.
TEST_F(ParseMoveTest, PromotionNeedsItsLetterInEitherCase) {
  set("1k6/4P3/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(parseMove(board, "e7e8q"), makeMove<PROMOTION>(SQ_E7, SQ_E8, QUEEN));
  EXPECT_EQ(parseMove(board, "e7e8Q"), makeMove<PROMOTION>(SQ_E7, SQ_E8, QUEEN));
  EXPECT_EQ(parseMove(board, "e7e8N"), makeMove<PROMOTION>(SQ_E7, SQ_E8, KNIGHT));
  EXPECT_EQ(parseMove(board, "e7e8"), MOVE_NONE);
  EXPECT_EQ(parseMove(board, "e7e8k"), MOVE_NONE);
}

}  // namespace
