// The index tables of the position encoding and the index of a placement.
#include "tablebases/encoding.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(EncodingTables, SquareNumberingsCoverTheirSquaresOnce) {
  // Each test here makes this call, so it has to bear being repeated within one process.
  initEncodingTables();
  std::set<int> below, triangle;
  for (int s = 0; s < 64; ++s) {
    // File above rank means strictly below the a1-h8 diagonal: 7 + 6 + ... + 1 = 28 squares.
    if (s % 8 > s / 8)
      below.insert(belowDiagonalIndex[s]);
    // The triangle a1-d1-d4 with its diagonal, 1 + 2 + 3 + 4 = 10 squares.
    if (s % 8 < 4 && s / 8 <= s % 8)
      triangle.insert(triangleIndex[s]);
  }
  // A set drops duplicates, so 28 entries mean 28 distinct codes; with 27 the highest,
  // non-negative codes leave no gap.
  EXPECT_EQ(below.size(), 28u);
  EXPECT_EQ(*below.rbegin(), 27);
  EXPECT_EQ(triangle.size(), 10u);
  // Squares off the diagonal take 0 to 5, and the four on it follow as 6 to 9.
  EXPECT_EQ(triangleIndex[SQ_B1], 0);
  EXPECT_EQ(triangleIndex[SQ_D3], 5);
  EXPECT_EQ(triangleIndex[SQ_A1], 6);
  EXPECT_EQ(triangleIndex[SQ_D4], 9);

  // The numbers fall from the edge files inwards: a and h use up 47 to 36, twelve squares, so b2
  // comes next with 35.
  const struct {
    Square s;
    int order;
  } pawnOrder[] = { { SQ_A2, 47 }, { SQ_H2, 46 }, { SQ_A3, 45 }, { SQ_H3, 44 }, { SQ_B2, 35 }, { SQ_D7, 1 },
                    { SQ_E7, 0 } };
  for (const auto& c : pawnOrder)
    EXPECT_EQ(pawnSquareOrder[c.s], c.order) << c.s;

  EXPECT_EQ(binomial[0][0], 1u);
  EXPECT_EQ(binomial[2][5], 10u);
  EXPECT_EQ(binomial[5][63], 7028847u);
  // Three items cannot be chosen from two, and the entry must read 0 rather than be left out.
  EXPECT_EQ(binomial[3][2], 0u);
  // One lead pawn: six squares per file.
  for (int f = 0; f < 4; ++f)
    EXPECT_EQ(leadPawnGroupSize[1][f], 6u);
}

// The two-king codes: 462 placements with the first king in the triangle,
// every one numbered once, those with both kings on the diagonal last.
TEST(EncodingTables, KingPairsNumberEveryLegalPlacementOnce) {
  initEncodingTables();
  // Listed in triangleIndex order, because the position t is also the first subscript of
  // kingPairIndex.
  const Square triangleSquares[10] = { SQ_B1, SQ_C1, SQ_D1, SQ_C2, SQ_D2, SQ_D3, SQ_A1, SQ_B2, SQ_C3, SQ_D4 };
  std::set<int> codes;
  int diagonalPairs = 0;
  for (int t = 0; t < 10; ++t) {
    const Square k1 = triangleSquares[t];
    for (int s = 0; s < 64; ++s) {
      const Square k2 = Square(s);
      // Also true when both kings share a square, as both differences are then 0.
      const bool touching = std::abs(fileOf(k1) - fileOf(k2)) <= 1 && std::abs(rankOf(k1) - rankOf(k2)) <= 1;
      const bool k1OnDiagonal = int(fileOf(k1)) == int(rankOf(k1));
      // With the first king on the diagonal, a second king above it mirrors to one below, so only
      // one of the two is counted.
      if (touching || (k1OnDiagonal && int(rankOf(k2)) > int(fileOf(k2))))
        continue;
      codes.insert(kingPairIndex[t][s]);
      if (k1OnDiagonal && int(rankOf(k2)) == int(fileOf(k2))) {
        ++diagonalPairs;
        EXPECT_GE(kingPairIndex[t][s], kKingPairPlacements - 21);
      }
    }
  }
  EXPECT_EQ(codes.size(), size_t(kKingPairPlacements));
  EXPECT_EQ(*codes.rbegin(), kKingPairPlacements - 1);
  // From a1 six diagonal squares are out of reach, from b2, c3 and d4 five each: 6 + 3 * 5 = 21.
  EXPECT_EQ(diagonalPairs, 21);
}

// Symmetric placements share an index, and every index stays below the
// section's size.
TEST(EncodingTables, MirroredPlacementsShareAnIndex) {
  initEncodingTables();
  const Piece pieces[3] = { W_QUEEN, W_KING, B_KING };
  const EncodingShape shape{ 3, false, true, false };
  GroupLayout layout;
  ASSERT_TRUE(setUpGroups(layout, shape, pieces, 0, 15, 0));
  // The three pieces form one group, so the entry after it is the size of the whole section.
  EXPECT_EQ(layout.groupIndex[1], uint64_t(kUniqueTriplePlacements));

  // In turn: the first piece off the diagonal, the first two on it, and all three on it.
  const Square placements[][3] = { { SQ_C2, SQ_E5, SQ_H8 }, { SQ_A1, SQ_B2, SQ_H7 }, { SQ_D4, SQ_A1, SQ_C3 } };
  for (const auto& p : placements) {
    uint64_t first = 0;
    for (int transform = 0; transform < 8; ++transform) {
      Square sq[3];
      for (int i = 0; i < 3; ++i) {
        Square s = p[i];
        if (transform & 1) s = flipFile(s);
        if (transform & 2) s = flipRank(s);
        // Swaps file and rank: c2 is 10, (1 | 80) & 63 = 17, which is b3.
        if (transform & 4) s = Square(((s >> 3) | (s << 3)) & 63);
        sq[i] = s;
      }
      const uint64_t index = encodePlacement(layout, shape, sq, 0);
      EXPECT_LT(index, layout.groupIndex[1]);
      if (transform == 0)
        first = index;
      else
        EXPECT_EQ(index, first) << p[0] << " " << p[1] << " " << p[2] << " transform " << transform;
    }
  }
}

TEST(EncodingTables, LayoutsTheFormatCannotEncodeAreRefused) {
  initEncodingTables();
  const Piece kqk[3] = { W_QUEEN, W_KING, B_KING };
  const EncodingShape shape{ 3, false, true, false };
  GroupLayout layout;
  // These three calls each change one argument of the call accepted in the test above, so that
  // argument alone causes the refusal.
  EXPECT_FALSE(setUpGroups(layout, shape, kqk, 5, 15, 0)) << "an order naming no group";
  EXPECT_FALSE(setUpGroups(layout, shape, kqk, 0, 3, 0)) << "a second order without pawns on both sides";
  EXPECT_FALSE(setUpGroups(layout, shape, kqk, 0, 15, 4)) << "a file beyond d";
  const Piece sixPawns[8] = { W_PAWN, W_PAWN, W_PAWN, W_PAWN, W_PAWN, W_PAWN, W_KING, B_KING };
  EXPECT_FALSE(setUpGroups(layout, EncodingShape{ 8, true, false, false }, sixPawns, 0, 15, 0)) << "eight pieces";
}

}  // namespace
