// Pawn table: structure scores, passed pawns, blocked count and king cover.
#include "eval/pawns.h"

#include "eval_test_support.h"

namespace {

// The structure weights as (middle game, end game).
const Score isolated = makeScore(5, 17), doubled = makeScore(11, 55), weakUnopposed = makeScore(15, 25);

class PawnsTest : public EvalTest {
 protected:
  // The pawn entry of a FEN, computed with the given style tier.
  PawnEntry& entryOf(const std::string& fen, int styleTier = 0) {
    ctx = std::make_unique<EvalContext>();
    ctx->styleTier = styleTier;
    pos = at(fen);
    return *probePawnTable(pos->board);
  }
  std::unique_ptr<EvalPosition> pos;
};

TEST_F(PawnsTest, StartPositionIsSymmetricPhalanxBonus) {
  const PawnEntry& e = entryOf("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(e.scores[WHITE], makeScore(112, -24));
  EXPECT_EQ(e.scores[BLACK], makeScore(112, -24));
  EXPECT_EQ(e.blockedCount, 0);
  EXPECT_EQ(e.passedPawns[WHITE] | e.passedPawns[BLACK], 0u);
  EXPECT_EQ(e.pawnAttacks[WHITE], kRank3BB);
  EXPECT_EQ(e.pawnAttacks[BLACK], kRank6BB);
  EXPECT_EQ(e.kingSquare[WHITE], 64);
  EXPECT_EQ(e.kingSquare[BLACK], 64);
}

// White's structure score, by style tier (the isolated-pawn rule depends on it).
TEST_F(PawnsTest, StructureScores) {
  struct Case {
    const char* fen;
    int styleTier;
    Score white;
    int blockedCount;
  } cases[] = {
    // Blocked, opposed and isolated; r = 3 earns no blocked-pawn term.
    { "4k3/8/8/4p3/4P3/8/8/4K3 w - - 0 1", 0, -isolated, 2 },
    // Doubled and isolated, one enemy pawn ahead: the front pawn counts Doubled
    // instead of Isolated, plus Doubled for the pawn behind it.
    { "4k3/8/4p3/8/4P3/4P3/8/4K3 w - - 0 1", 0, -doubled * 2 - isolated, 0 },
    { "4k3/8/4p3/8/4P3/4P3/8/4K3 w - - 0 1", 2, -doubled * 2 - isolated * 2, 0 },
    // Two enemy pawns ahead: tier 2 no longer adds Doubled for the isolated rule.
    { "4k3/4p3/4p3/8/4P3/4P3/8/4K3 w - - 0 1", 0, -doubled * 2 - isolated, 0 },
    { "4k3/4p3/4p3/8/4P3/4P3/8/4K3 w - - 0 1", 2, -doubled - isolated * 2, 0 },
    // An unopposed isolated pawn is weak as well.
    { "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 0, -isolated - weakUnopposed, 0 },
    // e4 supported by d3, r = 3: 11 × 2 + 21 = 43, end game 43 × 1 / 4; the
    // supporter itself is neither connected, isolated nor backward.
    { "4k3/8/8/8/4P3/3P4/8/4K3 w - - 0 1", 0, makeScore(43, 10), 0 },
    // The phalanx d5-e5 on r = 4: e5 opposed 24 × 2 = 48, d5 unopposed 24 × 3 = 72,
    // end game halves; e5 is blocked, which adds BlockedPawn of r = 4, (-13, -4).
    { "4k3/8/4p3/3PP3/8/8/8/4K3 w - - 0 1", 0, makeScore(48 - 13, 24 - 4) + makeScore(72, 36), 2 },
  };
  for (const Case& c : cases)
    for (const PositionForm& f : symmetricForms(c.fen)) {
      const PawnEntry& e = entryOf(f.fen, c.styleTier);
      EXPECT_EQ(mgValue(e.scores[f.owner]), mgValue(c.white)) << f.name << ": " << c.fen << " tier " << c.styleTier;
      EXPECT_EQ(egValue(e.scores[f.owner]), egValue(c.white)) << f.name << ": " << c.fen << " tier " << c.styleTier;
      EXPECT_EQ(e.blockedCount, c.blockedCount) << f.name << ": " << c.fen;
    }
}

TEST_F(PawnsTest, PassedPawnsAndCandidates) {
  struct Case {
    const char* fen;
    Bitboard whitePassed;
  } cases[] = {
    { "4k3/8/8/4P3/8/8/8/4K3 w - - 0 1", bitOf(SQ_E5) },
    // The only stopper can be captured now.
    { "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", bitOf(SQ_E4) },
    // A stopper that the push meets, with a phalanx partner to outnumber it.
    // (d4 has no stopper at all.)
    { "4k3/8/5p2/8/3PP3/8/8/4K3 w - - 0 1", bitOf(SQ_D4) | bitOf(SQ_E4) },
    { "4k3/8/5p2/8/4P3/8/8/4K3 w - - 0 1", 0 },
    // Blocked on r = 4, but the supporter d4 can advance to d5 safely.
    { "4k3/8/4p3/4P3/3P4/8/8/4K3 w - - 0 1", bitOf(SQ_E5) },
    // An own pawn in front takes the passer's place.
    { "4k3/8/4P3/8/4P3/8/8/4K3 w - - 0 1", bitOf(SQ_E6) },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entryOf(c.fen).passedPawns[WHITE], c.whitePassed) << c.fen;
    Bitboard flipped = 0;
    for (Bitboard b = c.whitePassed; b;)
      flipped |= flipRank(popLsb(b));
    EXPECT_EQ(entryOf(colourFlippedFen(c.fen)).passedPawns[BLACK], flipped) << c.fen;
  }
}

TEST_F(PawnsTest, ShelterAndStorm) {
  // No pawns: files a-c for a king on a1 or b1 (centre clamped to b).
  PawnEntry& bare = entryOf("4k3/8/8/8/8/8/8/K7 w - - 0 1");
  const Score noPawns = makeScore(5 + (-6 - 85) + (-43 - 46) + (-10 + 6), 5);
  EXPECT_EQ(bare.shelterAndStorm<WHITE>(pos->board, SQ_A1), noPawns);
  EXPECT_EQ(bare.shelterAndStorm<WHITE>(pos->board, SQ_B1), noPawns);
  EXPECT_EQ(bare.shelterAndStorm<BLACK>(pos->board, SQ_H8), noPawns);
  EXPECT_EQ(bare.shelterAndStorm<BLACK>(pos->board, SQ_G8), noPawns);

  // An own shelter pawn on g3 met by an enemy pawn on g4: blocked storm[3].
  PawnEntry& blocked = entryOf("4k3/8/8/8/6p1/6P1/8/6K1 w - - 0 1");
  EXPECT_EQ(blocked.shelterAndStorm<WHITE>(pos->board, SQ_G1),
            makeScore(5 + (-10 + 6) + 35 + (-6 - 85) + 10, 5 - 15));  // blocked storm[3] is (-10, 15)
}

TEST_F(PawnsTest, KingCoverWithoutPawnsCountsTheFullPawnDistance) {
  PawnEntry& e = entryOf("4k3/8/8/8/8/8/8/K7 w - - 0 1");
  EXPECT_EQ(e.refreshKingCover<WHITE>(pos->board), makeScore(-179, 5 - 96));
  EXPECT_EQ(e.kingSquare[WHITE], SQ_A1);
  EXPECT_EQ(e.castlingRights[WHITE], 0);
}

TEST_F(PawnsTest, KingCoverTakesTheBestCastlingTarget) {
  const char* fen = "r3k2r/pppppppp/8/8/8/8/5PPP/R3K2R w KQkq - 0 1";
  PawnEntry& e = entryOf(fen);
  const Board& b = pos->board;
  const Score e1 = e.shelterAndStorm<WHITE>(b, SQ_E1);
  const Score g1 = e.shelterAndStorm<WHITE>(b, SQ_G1);
  const Score c1 = e.shelterAndStorm<WHITE>(b, SQ_C1);
  ASSERT_GT(mgValue(g1), mgValue(e1));
  ASSERT_GT(mgValue(g1), mgValue(c1));
  // The king stands next to f2.
  EXPECT_EQ(e.refreshKingCover<WHITE>(b), g1 - makeScore(0, 16));
  EXPECT_EQ(e.castlingRights[WHITE], 3);

  // Without the king-side right only e1 and c1 compete.
  PawnEntry& q = entryOf("r3k2r/pppppppp/8/8/8/8/5PPP/R3K2R w Qkq - 0 1");
  const Score best = mgValue(c1) > mgValue(e1) ? c1 : e1;
  EXPECT_EQ(q.refreshKingCover<WHITE>(pos->board), best - makeScore(0, 16));
  EXPECT_EQ(q.castlingRights[WHITE], 2);
}

TEST_F(PawnsTest, KingCoverIsCachedUntilTheKingOrItsRightsChange) {
  PawnEntry& e = entryOf("4k3/8/8/8/8/8/PPP5/1K6 w - - 0 1");
  const Score first = e.kingCover<WHITE>(pos->board);
  EXPECT_EQ(e.kingSquare[WHITE], SQ_B1);
  e.kingSafety[WHITE] = makeScore(1, 2);  // a stale value is reused while nothing changed
  EXPECT_EQ(e.kingCover<WHITE>(pos->board), makeScore(1, 2));
  e.kingSquare[WHITE] = SQ_A1;            // a moved king recomputes
  EXPECT_EQ(e.kingCover<WHITE>(pos->board), first);
  e.castlingRights[WHITE] = 1;            // so do changed rights
  e.kingSafety[WHITE] = makeScore(1, 2);
  EXPECT_EQ(e.kingCover<WHITE>(pos->board), first);
}

}  // namespace
