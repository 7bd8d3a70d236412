// Piece-square table: piece value plus bonus, black entries mirrored and negated.
#include "eval/psqt.h"

#include "eval/weights.h"
#include "eval_test_support.h"

namespace {

// The two squares are rank mirrors of each other, so the black entry must be the exact negative of
// the white one in both the middle game and end game halves.
TEST(PieceSquareTable, KnightInTheCornerIsValueMinusBonus) {
  ensureEvalTables();
  EXPECT_EQ(pieceSquareScore[W_KNIGHT][SQ_A1], makeScore(606, 758));
  EXPECT_EQ(pieceSquareScore[B_KNIGHT][SQ_A8], makeScore(-606, -758));
}

// Expected values are spelled as piece value plus square bonus. Black rows negate the whole sum of
// the mirrored square: e5 mirrors e4, so 126 + 40 = 166 and 208 - 13 = 195 become (-166, -195).
TEST(PieceSquareTable, SpotEntries) {
  ensureEvalTables();
  struct Case {
    Piece piece;
    const char* square;
    int mg, eg;
  } cases[] = {
    { W_PAWN, "e4", 126 + 40, 208 - 13 },   // pawn table is a full board
    { W_PAWN, "d4", 126 + 20, 208 - 4 },
    { W_PAWN, "h2", 126 - 5, 208 - 19 },
    { W_PAWN, "a7", 126 - 7, 208 + 0 },
    { W_BISHOP, "c1", 825 - 8, 915 - 37 },
    { W_BISHOP, "f1", 825 - 8, 915 - 37 },  // files c and f share a column
    { W_ROOK, "h8", 1276 - 17, 1380 + 18 },
    { W_QUEEN, "d1", 2538 + 4, 2682 - 26 },
    { W_KING, "g1", 327, 45 },              // a king has no piece value
    { W_KING, "e8", -1, 78 },
    { B_KING, "g8", -327, -45 },
    { B_PAWN, "e5", -(126 + 40), -(208 - 13) },
  };
  for (const Case& c : cases)
    EXPECT_EQ(pieceSquareScore[c.piece][sq(c.square)], makeScore(c.mg, c.eg)) << int(c.piece) << " " << c.square;
}

// Covers all six piece types on all 64 squares, so the spot entries above need only a few black
// samples.
TEST(PieceSquareTable, BlackIsTheNegatedMirrorAndUnusedRowsStayZero) {
  ensureEvalTables();
  for (PieceType pt = PAWN; pt <= KING; ++pt)
    for (Square s = SQ_A1; s <= SQ_H8; ++s)
      EXPECT_EQ(pieceSquareScore[makePiece(BLACK, pt)][flipRank(s)], -pieceSquareScore[makePiece(WHITE, pt)][s]);
  for (int row : { 0, 7, 8, 15 })
    for (Square s = SQ_A1; s <= SQ_H8; ++s)
      EXPECT_EQ(pieceSquareScore[row][s], SCORE_ZERO);
}

TEST(PieceSquareTable, StartPositionSumsToZero) {
  ensureEvalTables();
  BoardState st{};
  Board b{};
  // A rejected FEN ends the test here, so the zero below is not read from a board that failed to
  // set up.
  ASSERT_TRUE(b.setFromFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, &st, nullptr));
  // Every white piece has a black twin on the mirrored square, so the entries cancel in pairs.
  EXPECT_EQ(b.psqScore, SCORE_ZERO);
}

}  // namespace
