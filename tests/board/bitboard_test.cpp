// Bitboard tables, slider lookups, the packed score and the generator.
#include "board/bitboard.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "board_test_support.h"

namespace {

// Turns square names into the expected set. Bits are or-ed, so a repeated name changes nothing.
Bitboard squaresOf(std::initializer_list<const char*> names) {
  Bitboard b = 0;
  for (const char* n : names)
    b |= squareBit[sq(n)];
  return b;
}

// These tests read global lookup tables, so each one first calls ensureBoardTables. The Score and
// Prng tests use none of the tables and need no fixture.
class BitboardTables : public ::testing::Test {
 protected:
  void SetUp() override { ensureBoardTables(); }
};

TEST_F(BitboardTables, SliceSizesAddUpToTheTables) {
  const MagicEntry& rookH8 = rookMagicEntries[SQ_H8];
  const MagicEntry& bishopH8 = bishopMagicEntries[SQ_H8];
  // A square owns 2^popcount(mask) entries, so the end of h8's slice is the total size. For rooks:
  // 4 corners * 4096 + 24 other edge squares * 2048 + 36 inner squares * 1024 = 102400.
  EXPECT_EQ(rookH8.attacks + (size_t(1) << popcount(rookH8.mask)) - rookAttackTable, 102400);
  EXPECT_EQ(bishopH8.attacks + (size_t(1) << popcount(bishopH8.mask)) - bishopAttackTable, 5248);
  EXPECT_EQ(rookMagicEntries[SQ_A1].attacks, rookAttackTable);
  // From a1 the relevant blockers are a2-a7 and b1-g1, 12 squares, hence 2^12 = 4096 entries
  // before b1's slice starts.
  EXPECT_EQ(rookMagicEntries[SQ_B1].attacks - rookAttackTable, 4096);
  EXPECT_EQ(bishopMagicEntries[SQ_E4].attacks - bishopMagicEntries[SQ_D4].attacks, 512);
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    EXPECT_GE(popcount(rookMagicEntries[s].mask), 10);
    EXPECT_LE(popcount(rookMagicEntries[s].mask), 12);
    EXPECT_GE(popcount(bishopMagicEntries[s].mask), 5);
    EXPECT_LE(popcount(bishopMagicEntries[s].mask), 9);
  }
}

// Every slider lookup agrees with walking the rays, for many occupancies.
TEST_F(BitboardTables, SliderLookupsMatchRayWalks) {
  // The fixed seed makes a failing occupancy come back on the next run.
  Prng rng(20240601);
  for (int i = 0; i < 4000; ++i) {
    // And-ing two random words leaves about 16 of 64 squares occupied, so rays are met both
    // blocked and open.
    const Bitboard occupied = rng.rand64() & rng.rand64();
    for (Square s = SQ_A1; s <= SQ_H8; ++s) {
      // The origin must be empty, because the ray walk returns nothing from an occupied square and
      // the comparison would fail.
      const Bitboard occ = occupied & ~squareBit[s];
      ASSERT_EQ(attacksBB<ROOK>(s, occ), slidingAttacksByRays(ROOK, s, occ)) << squareName(s);
      ASSERT_EQ(attacksBB<BISHOP>(s, occ), slidingAttacksByRays(BISHOP, s, occ)) << squareName(s);
      ASSERT_EQ(queenAttacks(s, occ), attacksBB<ROOK>(s, occ) | attacksBB<BISHOP>(s, occ));
    }
  }
}

TEST_F(BitboardTables, RookAttackExamples) {
  const Bitboard aFile = kFileABB & ~squareBit[SQ_A1];
  const Bitboard firstRank = kRank1BB & ~squareBit[SQ_A1];
  EXPECT_EQ(pieceAttacks(ROOK, SQ_A1, 0), aFile | firstRank);
  EXPECT_EQ(popcount(pieceAttacks(ROOK, SQ_A1, 0)), 14);
  // The blocker on a4 belongs to the attack set, as it could be captured; the squares behind it do
  // not.
  EXPECT_EQ(pieceAttacks(ROOK, SQ_A1, squareBit[SQ_A4]), squaresOf({ "a2", "a3", "a4" }) | firstRank);
  // The ray walk from an occupied origin is empty: the test is on the square left.
  EXPECT_EQ(slidingAttacksByRays(ROOK, SQ_D4, squareBit[SQ_D4]), 0u);
}

TEST_F(BitboardTables, StepAttacksDoNotWrap) {
  EXPECT_EQ(emptyBoardAttacks[KNIGHT][SQ_A1], squaresOf({ "b3", "c2" }));
  EXPECT_EQ(emptyBoardAttacks[KNIGHT][SQ_H8], squaresOf({ "g6", "f7" }));
  // h4 is square 31 and a5 is square 32, so a king step of +1 without an edge check would land on
  // a5.
  EXPECT_FALSE(emptyBoardAttacks[KING][SQ_H4] & squareBit[SQ_A5]);
  EXPECT_EQ(emptyBoardAttacks[KING][SQ_H4], squaresOf({ "g3", "h3", "g4", "g5", "h5" }));
  EXPECT_EQ(popcount(emptyBoardAttacks[KNIGHT][SQ_D4]), 8);
  for (Square s = SQ_A1; s <= SQ_H8; ++s) {
    EXPECT_EQ(emptyBoardAttacks[NO_PIECE_TYPE][s], 0u);
    // Pawn attacks depend on colour and live in pawnAttackTable, so the colourless pawn row has to
    // stay empty.
    EXPECT_EQ(emptyBoardAttacks[PAWN][s], 0u);
    EXPECT_EQ(emptyBoardAttacks[7][s], 0u);
    EXPECT_EQ(emptyBoardAttacks[QUEEN][s], emptyBoardAttacks[BISHOP][s] | emptyBoardAttacks[ROOK][s]);
    EXPECT_EQ(pieceAttacks(KNIGHT, s, kAllSquares), emptyBoardAttacks[KNIGHT][s]);
    EXPECT_EQ(pieceAttacks(PAWN, s, 0), 0u);
  }
}

TEST_F(BitboardTables, PawnAttacks) {
  EXPECT_EQ(pawnAttackTable[WHITE][SQ_A2], squaresOf({ "b3" }));
  EXPECT_EQ(pawnAttackTable[WHITE][SQ_E4], squaresOf({ "d5", "f5" }));
  EXPECT_EQ(pawnAttackTable[BLACK][SQ_H7], squaresOf({ "g6" }));
  EXPECT_EQ(pawnAttackTable[BLACK][SQ_E4], squaresOf({ "d3", "f3" }));
  for (File f = FILE_A; f <= FILE_H; ++f) {
    EXPECT_EQ(pawnAttackTable[WHITE][makeSquare(f, RANK_8)], 0u);
    EXPECT_EQ(pawnAttackTable[BLACK][makeSquare(f, RANK_1)], 0u);
  }
}

TEST_F(BitboardTables, LinesAndSquaresBetween) {
  struct Case {
    const char* a;
    const char* b;
    Bitboard line;
    Bitboard between;
  };
  // Bits 0, 9, 18 up to 63: the squares from a1 to h8.
  const Bitboard longDiagonal = 0x8040201008040201ULL;
  // A line runs from edge to edge and includes both squares; the squares between leave both out.
  // Neighbours such as b1 and c1 therefore have a line but nothing between, while unaligned or
  // equal squares give 0 for both.
  const Case cases[] = {
    { "a1", "h8", longDiagonal, longDiagonal & ~squaresOf({ "a1", "h8" }) },
    { "c3", "e5", longDiagonal, squaresOf({ "d4" }) },
    { "a1", "b3", 0, 0 },
    { "a1", "a8", kFileABB, squaresOf({ "a2", "a3", "a4", "a5", "a6", "a7" }) },
    { "a8", "a1", kFileABB, squaresOf({ "a2", "a3", "a4", "a5", "a6", "a7" }) },
    { "b1", "c1", kRank1BB, 0 },
    { "e4", "e4", 0, 0 },
    { "h1", "a8", 0x0102040810204080ULL, 0x0002040810204000ULL },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "-" + c.b);
    EXPECT_EQ(lineThrough[sq(c.a)][sq(c.b)], c.line);
    EXPECT_EQ(betweenBB(sq(c.a), sq(c.b)), c.between);
  }
  EXPECT_EQ(popcount(lineThrough[SQ_A1][SQ_H8]), 8);
  EXPECT_TRUE(aligned(SQ_A1, SQ_C3, SQ_H8));
  EXPECT_FALSE(aligned(SQ_A1, SQ_C3, SQ_H7));
}

TEST_F(BitboardTables, PawnForwardSpan) {
  const Bitboard def = kFileDBB | kFileEBB | kFileFBB;
  // The span is the pawn's file and its neighbours, strictly ahead of its own rank, so it is empty
  // on the last rank.
  EXPECT_EQ(pawnForwardSpan(WHITE, SQ_E4), def & (kRank5BB | kRank6BB | kRank7BB | kRank8BB));
  EXPECT_EQ(pawnForwardSpan(BLACK, SQ_E4), def & (kRank1BB | kRank2BB | kRank3BB));
  EXPECT_EQ(pawnForwardSpan(WHITE, SQ_A8), 0u);
}

TEST_F(BitboardTables, DistancesAndCounts) {
  EXPECT_EQ(distance(SQ_A1, SQ_H8), 7);
  // Distance counts king steps, the larger of the file and rank differences: max(1, 2) = 2.
  EXPECT_EQ(distance(SQ_A1, SQ_B3), 2);
  EXPECT_EQ(distance(SQ_E4, SQ_E4), 0);
  EXPECT_EQ(popcount16[0], 0);
  EXPECT_EQ(popcount16[0xFFFF], 16);
  Prng rng(7);
  for (int i = 0; i < 1000; ++i) {
    const Bitboard b = rng.rand64();
    EXPECT_EQ(popcount(b), __builtin_popcountll(b));
    EXPECT_EQ(popcount16[b & 0xFFFF], __builtin_popcountll(b & 0xFFFF));
  }
}

TEST(Score, PacksAndUnpacksBothHalves) {
  struct Case {
    int mg, eg;
  };
  // Includes both ends of the 16-bit range in each half, with opposite signs, where a borrow
  // between the halves would show.
  const Case cases[] = { { -1, 1 }, { 0, 0 }, { 126, 208 }, { -2538, -2682 }, { 32767, -32768 }, { -32768, 32767 } };
  for (const Case& c : cases) {
    const Score s = makeScore(c.mg, c.eg);
    EXPECT_EQ(mgValue(s), c.mg);
    EXPECT_EQ(egValue(s), c.eg);
  }
  // The endgame value sits in the upper 16 bits: 1 * 65536 - 1 = 65535. The upper half then reads
  // 0, so unpacking has to undo the borrow to return 1.
  EXPECT_EQ(int(makeScore(-1, 1)), 65535);
  // Scores are added and scaled as one integer, and both halves must come out right.
  EXPECT_EQ(makeScore(3, 4) + makeScore(-5, 7), makeScore(-2, 11));
  EXPECT_EQ(makeScore(3, -4) * 3, makeScore(9, -12));
}

TEST(Prng, FirstOutputIsTheKeyOfAWhitePawnOnA1) {
  Prng rng(1070372);
  EXPECT_EQ(rng.rand64(), 0x83610fb1cd7c6a5ULL);
}

TEST(Prng, SparseRandIsTheAndOfThreeOutputs) {
  // Equal seeds keep the two generators in step; x, y and z are drawn in that order because each
  // declarator is complete before the next.
  Prng a(99), b(99);
  const uint64_t x = b.rand64(), y = b.rand64(), z = b.rand64();
  EXPECT_EQ(a.sparseRand(), x & y & z);
}

}  // namespace
