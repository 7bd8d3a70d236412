// Position keys and the cuckoo table of reversible moves.
#include "board/keys.h"

#include <gtest/gtest.h>

#include "board_test_support.h"

namespace {

// Pins the position keys to fixed values and checks the contents and lookups of the cuckoo table.
// The fixture makes sure the global tables are filled before a test body reads them; the tests
// then read those tables directly or set up a board through GameLine. The fixed numbers hold only
// for one order of random draws, so an added or moved draw breaks them even if the keys would
// still work.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override { ensureBoardTables(); }
};

TEST_F(Keys, CheckValuesOfTheDrawOrder) {
  EXPECT_EQ(ZobristKeys::pieceSquare[W_PAWN][SQ_A1], 0x83610fb1cd7c6a5ULL);
  EXPECT_EQ(ZobristKeys::enPassant[FILE_A], 0x7d56d658294a9988ULL);
  EXPECT_EQ(ZobristKeys::castling[0], 0x67e85e44a0c80f99ULL);
  EXPECT_EQ(ZobristKeys::castling[15], 0x6cef81b4350535c6ULL);
  EXPECT_EQ(ZobristKeys::sideToMove, 0xa0f520a4c9fa5bccULL);
  EXPECT_EQ(ZobristKeys::noPawns, 0xa3626919c9115b2aULL);
}

TEST_F(Keys, UnusedPieceRowsAreZero) {
  for (Piece pc : { NO_PIECE, Piece(7), Piece(8), Piece(15) })
    for (Square s = SQ_A1; s <= SQ_H8; ++s)
      EXPECT_EQ(ZobristKeys::pieceSquare[pc][s], 0u);
}

TEST_F(Keys, StartPositionKeys) {
  GameLine line;
  ASSERT_TRUE(line.ok);
  EXPECT_EQ(line.board.key(), 0x8F8F01D4562F59FBULL);
  EXPECT_EQ(line.board.pawnKey(), 0x916BB95C438C0BA9ULL);
  EXPECT_EQ(line.board.materialKey(), 0x1E868803D55F83EFULL);
  ASSERT_TRUE(line.play("e2e4"));
  // No black pawn stands beside e4, so this key contains no en-passant part.
  EXPECT_EQ(line.board.key(), 0xB46022469E3DD31BULL);
}

TEST_F(Keys, MaterialKeyOfTheKingsAloneIgnoresTheirSquares) {
  for (const char* fen : { "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "k7/8/8/8/8/8/8/7K b - - 0 1", "8/8/3k4/8/8/4K3/8/8 w - - 5 40" }) {
    GameLine line(fen);
    ASSERT_TRUE(line.ok) << fen;
    EXPECT_EQ(line.board.materialKey(), 0x445E692E77EA541DULL) << fen;
    EXPECT_EQ(line.board.pawnKey(), ZobristKeys::noPawns) << fen;
  }
}

TEST_F(Keys, CuckooTableHoldsEveryReversiblePieceMove) {
  int entries = 0;
  for (int i = 0; i < CuckooTable::kSize; ++i) {
    const Move m = CuckooTable::moves[i];
    if (m == MOVE_NONE) {
      EXPECT_EQ(CuckooTable::keys[i], 0u);
      continue;
    }
    ++entries;
    EXPECT_LT(fromSquare(m), toSquare(m));
    EXPECT_EQ(CuckooTable::find(CuckooTable::keys[i]), i);
    EXPECT_TRUE(i == CuckooTable::slot1(CuckooTable::keys[i]) || i == CuckooTable::slot2(CuckooTable::keys[i]));
  }
  // A move and its reverse share one entry. Each colour has 168 knight, 280 bishop, 448 rook, 728
  // queen and 210 king pairs of squares, 1834 together, so two colours give 3668.
  EXPECT_EQ(entries, 3668);
}

TEST_F(Keys, CuckooLookupOfAKnightMove) {
  const Key d = ZobristKeys::pieceSquare[W_KNIGHT][SQ_G1] ^ ZobristKeys::pieceSquare[W_KNIGHT][SQ_F3] ^
                ZobristKeys::sideToMove;
  // XOR ignores order, so both directions give the same difference and must find the same slot,
  // whose move starts from the lower square.
  const Key reverse = ZobristKeys::pieceSquare[W_KNIGHT][SQ_F3] ^ ZobristKeys::pieceSquare[W_KNIGHT][SQ_G1] ^
                      ZobristKeys::sideToMove;
  const int slot = CuckooTable::find(d);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(CuckooTable::moves[slot], makeMove(SQ_G1, SQ_F3));
  EXPECT_EQ(CuckooTable::find(reverse), slot);
}

TEST_F(Keys, PawnMovesAreNeverInTheCuckooTable) {
  for (Piece pawn : { W_PAWN, B_PAWN })
    for (Square s = SQ_A2; s <= SQ_H6; ++s) {
      const Square up = s + NORTH;
      EXPECT_LT(CuckooTable::find(ZobristKeys::pieceSquare[pawn][s] ^ ZobristKeys::pieceSquare[pawn][up] ^
                                  ZobristKeys::sideToMove), 0);
    }
}

}  // namespace
