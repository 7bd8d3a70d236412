/*
 * Pins down how a piece on a square becomes a network input index, and which indices are listed
 * for a whole position and for the last move. The index formula is checked against literal numbers
 * first; the list tests then use that same function to state what they expect, so a wrong formula
 * shows up only in the first test. Positions and moves come from PlayedBoard, whose current state
 * holds the piece changes that the last test overwrites.
 */
#include "nnue/features.h"

#include <vector>

#include <gtest/gtest.h>

#include "test_networks.h"

namespace {

using nnue_test::PlayedBoard;

// An index is king square * 641 + square + piece base, with bases starting at 1, so offsets within
// a king's block run from 1 to 63 + 577 = 640. Black's view turns the board by 180 degrees rather
// than flipping ranks: e8, square 60, becomes 63 - 60 = 3, where a flip would give 4.
TEST(FeatureIndex, FollowsPerspectiveKingBlockAndPieceBase) {
  const struct {
    Color perspective;
    Square ownKing;
    Piece piece;
    Square square;
    uint32_t index;
  } cases[] = {
    { WHITE, SQ_E1, W_PAWN, SQ_E2, 4 * 641 + 12 + 1 },
    { BLACK, SQ_E8, B_PAWN, SQ_E7, 3 * 641 + 11 + 1 },      // the mirror image of the case above
    { WHITE, SQ_E1, B_QUEEN, SQ_D8, 4 * 641 + 59 + 577 },
    { BLACK, SQ_E8, W_QUEEN, SQ_D1, 3 * 641 + 60 + 577 },
    { WHITE, SQ_H8, W_ROOK, SQ_A1, 63 * 641 + 0 + 385 },
    { BLACK, SQ_A1, B_KNIGHT, SQ_H8, 63 * 641 + 0 + 129 },
    { BLACK, SQ_A1, W_BISHOP, SQ_A8, 63 * 641 + 7 + 321 },
    { WHITE, SQ_H8, B_QUEEN, SQ_H8, 41023 },                // the highest index in use
  };
  for (const auto& c : cases)
    EXPECT_EQ(featureIndex(c.perspective, c.ownKing, c.piece, c.square), c.index)
        << c.perspective << " " << c.ownKing << " " << c.piece << " " << c.square;
}

TEST(ActiveFeatures, ListNonKingPiecesInSquareOrder) {
  PlayedBoard start("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  for (Color p : { WHITE, BLACK }) {
    FeatureIndexList active;
    listActiveFeatures(start.board, p, active);
    std::vector<uint32_t> expected;
    // The expected order is that of the board squares for both perspectives, not ascending index
    // order.
    for (Square s = SQ_A1; s <= SQ_H8; ++s)
      if (!start.board.empty(s) && typeOf(start.board.pieceOn(s)) != KING)
        expected.push_back(featureIndex(p, start.board.kingSquare(p), start.board.pieceOn(s), s));
    // All 32 pieces less the two kings.
    ASSERT_EQ(active.size, 30);
    EXPECT_EQ(std::vector<uint32_t>(active.values, active.values + active.size), expected);
  }
  EXPECT_EQ(featureIndex(WHITE, SQ_E1, W_ROOK, SQ_A1), 4 * 641 + 385u);

  PlayedBoard kings("8/8/3k4/8/8/4K3/8/8 b - - 0 1");
  FeatureIndexList none;
  listActiveFeatures(kings.board, BLACK, none);
  EXPECT_EQ(none.size, 0);
}

struct PieceOn {
  Piece piece;
  Square square;
};

TEST(ChangedFeatures, FollowThePieceChangesOfTheLastMove) {
  networkEnabled = true;
  const struct {
    const char* fen;
    const char* move;
    std::vector<PieceOn> removed;
    std::vector<PieceOn> added;
  } cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", { { W_PAWN, SQ_E2 } }, { { W_PAWN, SQ_E4 } } },
    // The king is skipped: castling moves only the rook's feature.
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", { { W_ROOK, SQ_H1 } }, { { W_ROOK, SQ_F1 } } },
    { "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", { { B_ROOK, SQ_A8 } }, { { B_ROOK, SQ_D8 } } },
    // A promotion with capture: the pawn and the captured piece leave, the new piece arrives.
    { "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8q", { { W_PAWN, SQ_B7 }, { B_ROOK, SQ_A8 } }, { { W_QUEEN, SQ_A8 } } },
    { "4k3/8/8/8/8/8/6p1/4K2N b - - 0 1", "g2h1n", { { B_PAWN, SQ_G2 }, { W_KNIGHT, SQ_H1 } }, { { B_KNIGHT, SQ_H1 } } },
    { "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", { { W_PAWN, SQ_E5 }, { B_PAWN, SQ_D5 } }, { { W_PAWN, SQ_D6 } } },
    // A king capture still removes the captured piece.
    { "4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", "e1d2", { { B_PAWN, SQ_D2 } }, {} },
  };
  for (const auto& c : cases) {
    PlayedBoard pb(c.fen);
    const Move m = nnue_test::findMove(pb.board, c.move);
    // Stops on a move that is not found in the position instead of playing it.
    ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
    pb.play(m);
    for (Color p : { WHITE, BLACK }) {
      FeatureIndexList removed, added;
      listChangedFeatures(pb.board, p, removed, added);
      // Read after the move, so removed and added features both use the king's new square. For
      // e1g1 seen by white the king is on g1: the rook leaves 6 * 641 + 7 + 385 = 4238 and arrives
      // at 6 * 641 + 5 + 385 = 4236.
      const Square king = pb.board.kingSquare(p);
      std::vector<uint32_t> expectedRemoved, expectedAdded;
      for (const PieceOn& r : c.removed) expectedRemoved.push_back(featureIndex(p, king, r.piece, r.square));
      for (const PieceOn& a : c.added) expectedAdded.push_back(featureIndex(p, king, a.piece, a.square));
      // The order counts too: for b7a8q the pawn must be listed before the captured rook.
      EXPECT_EQ(std::vector<uint32_t>(removed.values, removed.values + removed.size), expectedRemoved)
          << c.move << " perspective " << p;
      EXPECT_EQ(std::vector<uint32_t>(added.values, added.values + added.size), expectedAdded)
          << c.move << " perspective " << p;
    }
  }
  networkEnabled = false;
}

TEST(ChangedFeatures, NeverIndexOutsideTheRowsForAnUnwrittenChangeList) {
  PlayedBoard pb("4k3/8/8/8/8/8/8/4K2R w K - 0 1");
  PieceChangeList& changes = pb.current().pieceChanges;
  // An impossible count, with a piece code and squares off the board in the first three entries,
  // stands for a list that no move has filled.
  changes.count = 1000;
  for (int i = 0; i < 3; ++i) {
    changes.piece[i] = Piece(0x7F);
    changes.from[i] = Square(4000);
    changes.to[i] = Square(-7);
  }
  FeatureIndexList removed, added;
  listChangedFeatures(pb.board, WHITE, removed, added);
  // These loops name an offending index if one gets through; the total of zero below is stricter
  // and demands that bad entries are dropped, not forced into range.
  for (int i = 0; i < removed.size; ++i) EXPECT_LT(removed.values[i], uint32_t(kFeatureCount));
  for (int i = 0; i < added.size; ++i) EXPECT_LT(added.values[i], uint32_t(kFeatureCount));
  EXPECT_EQ(removed.size + added.size, 0);
}

}  // namespace
