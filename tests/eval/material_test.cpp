// Material table: phase, imbalance, evaluator and scaler choice, default factors.
#include "eval/material.h"

#include "eval_test_support.h"

namespace {

class MaterialTest : public EvalTest {
 protected:
  // The entry of a FEN's material, probed on a fresh position.
  const MaterialEntry& entryOf(const std::string& fen) {
    positions.push_back(at(fen));
    return *probeMaterial(positions.back()->board);
  }
  std::vector<std::unique_ptr<EvalPosition>> positions;
};

TEST_F(MaterialTest, GamePhase) {
  struct Case {
    const char* fen;
    int phase;
  } cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 128 },  // 8302 each
    { "4k3/8/8/8/8/8/8/2Q1K2r w - - 0 1", 0 },                            // 3814 is below 3915
    { "4k3/8/8/8/8/8/8/1Q2K1rr w - - 0 1", (2538 + 2552 - 3915) * 128 / 11343 },
    { "r3k3/8/8/8/8/8/8/1Q2K1rr w - - 0 1", (2538 + 3828 - 3915) * 128 / 11343 },
  };
  for (const Case& c : cases)
    EXPECT_EQ(entryOf(c.fen).gamePhase, c.phase) << c.fen;
}

TEST_F(MaterialTest, LoneKingAgainstMatingMaterialGetsTheStaticEvaluator) {
  const MaterialEntry& whiteRook = entryOf("8/8/8/4k3/8/8/8/R3K3 w - - 0 1");
  EXPECT_EQ(whiteRook.evaluation, &staticEndgames.materialK[WHITE]);
  const MaterialEntry& blackRook = entryOf(colourFlippedFen("8/8/8/4k3/8/8/8/R3K3 w - - 0 1"));
  EXPECT_EQ(blackRook.evaluation, &staticEndgames.materialK[BLACK]);
}

TEST_F(MaterialTest, LoneKnightIsNoWinForEitherSide) {
  const MaterialEntry& e = entryOf("8/8/8/4k3/8/8/8/N3K3 w - - 0 1");
  EXPECT_EQ(e.evaluation, nullptr);
  EXPECT_EQ(e.factor[WHITE], 0);
  EXPECT_EQ(e.factor[BLACK], 0);
}

TEST_F(MaterialTest, RegisteredSignaturesStopTheProbe) {
  const MaterialEntry& kpk = entryOf("8/8/8/4k3/8/8/4P3/4K3 w - - 0 1");
  ASSERT_NE(kpk.evaluation, nullptr);
  EXPECT_EQ(kpk.evaluation->strongSide, WHITE);

  const MaterialEntry& krpkr = entryOf("4k3/7r/8/8/8/8/4P3/R3K3 w - - 0 1");
  EXPECT_EQ(krpkr.evaluation, nullptr);
  ASSERT_NE(krpkr.scaling[WHITE], nullptr);
  EXPECT_EQ(krpkr.scaling[BLACK], nullptr);
  EXPECT_EQ(krpkr.factor[WHITE], 64);
  EXPECT_EQ(krpkr.imbalance, 0);
}

// Pawnless default factors, and the static scalers chosen by material shape.
TEST_F(MaterialTest, ShapeRules) {
  const auto* none = static_cast<const EndgameBase<ScaleFactor>*>(nullptr);
  struct Case {
    const char* fen;
    int factorWhite, factorBlack;
    const EndgameBase<ScaleFactor>* scalingWhite;
    const EndgameBase<ScaleFactor>* scalingBlack;
  } cases[] = {
    // Rook and bishop against rook: the difference is exactly a bishop.
    { "4k3/8/8/8/8/8/7r/R1B1K3 w - - 0 1", 14, 14, none, none },
    // Rook against bishop and pawn: the bishop side gets its scaler.
    { "4k3/4p3/8/8/8/8/8/R3K2b w - - 0 1", 4, 64, none, &staticEndgames.bishopPawns[BLACK] },
    // Two pawns against a lone king.
    { "4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1", 64, 0, &staticEndgames.pawnsVsKing[WHITE], none },
    // One pawn each, no pieces.
    { "4k3/4p3/8/8/8/8/3P4/4K3 w - - 0 1", 64, 64, &staticEndgames.pawnVsPawn[WHITE], &staticEndgames.pawnVsPawn[BLACK] },
    // Pawns on both sides, not one each: nothing special.
    { "4k3/4pp2/8/8/8/8/3P4/4K3 w - - 0 1", 64, 64, none, none },
    // Queen against rook and pawn.
    { "4k3/4p3/8/8/8/8/7r/Q3K3 w - - 0 1", 64, 64, &staticEndgames.queenVsRookPawns[WHITE], none },
    // Bishop and pawns against pawns.
    { "4k3/4p3/8/8/8/8/2PP4/2B1K3 w - - 0 1", 64, 64, &staticEndgames.bishopPawns[WHITE], none },
  };
  for (const Case& c : cases) {
    const MaterialEntry& e = entryOf(c.fen);
    EXPECT_EQ(e.evaluation, nullptr) << c.fen;
    EXPECT_EQ(e.factor[WHITE], c.factorWhite) << c.fen;
    EXPECT_EQ(e.factor[BLACK], c.factorBlack) << c.fen;
    EXPECT_EQ(e.scaling[WHITE], c.scalingWhite) << c.fen;
    EXPECT_EQ(e.scaling[BLACK], c.scalingBlack) << c.fen;

    // The colour-exchanged material gives the same answers with the colours swapped.
    const MaterialEntry& f = entryOf(colourFlippedFen(c.fen));
    EXPECT_EQ(f.factor[BLACK], c.factorWhite) << c.fen;
    EXPECT_EQ(f.factor[WHITE], c.factorBlack) << c.fen;
    EXPECT_EQ(f.scaling[BLACK] != nullptr, c.scalingWhite != nullptr) << c.fen;
    EXPECT_EQ(f.scaling[WHITE] != nullptr, c.scalingBlack != nullptr) << c.fen;
    if (f.scaling[BLACK]) {
      EXPECT_EQ(f.scaling[BLACK]->strongSide, BLACK);
    }
  }
}

TEST_F(MaterialTest, Imbalance) {
  struct Case {
    const char* fen;
    int imbalance;
  } cases[] = {
    // 1438 + 78 + 2 × 169 = 1854 against 74: (1854 - 74) / 16 truncated.
    { "4k3/4p3/8/8/8/8/4P3/2B1KB2 w - - 0 1", 111 },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0 },
    { "r3k3/pp6/8/8/8/8/PP6/R3K3 w - - 0 1", 0 },
    // Truncation towards zero on the black side: -111.
    { "2b1kb2/4p3/8/8/8/8/4P3/4K3 w - - 0 1", -111 },
  };
  for (const Case& c : cases)
    EXPECT_EQ(entryOf(c.fen).imbalance, c.imbalance) << c.fen;
}

TEST_F(MaterialTest, ProbeHitsReturnTheSameEntry) {
  auto p = at("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  MaterialEntry* first = probeMaterial(p->board);
  EXPECT_EQ(first->key, p->board.materialKey());
  EXPECT_EQ(first, &ctx->materialEntries[p->board.materialKey() & 8191]);
  EXPECT_EQ(probeMaterial(p->board), first);
}

}  // namespace
