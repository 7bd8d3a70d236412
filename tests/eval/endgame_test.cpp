// Specialised endgames: registries, the ten evaluators and the ten scalers, each
// checked on its worked positions, after exchanging the colours and, where the
// rule does not depend on the files, after mirroring the board left to right.
#include "eval/endgame.h"

#include "eval/material.h"
#include "eval_test_support.h"
#include "support/test_random.h"

namespace {

class EndgameTest : public EvalTest {
 protected:
  // The specialised evaluator's value of a position (side to move's view).
  Value evaluatorValue(const std::string& fen) {
    auto p = at(fen);
    const MaterialEntry* e = probeMaterial(p->board);
    EXPECT_NE(e->evaluation, nullptr) << fen;
    if (!e->evaluation)
      return kValueNone;
    const Value v = e->evaluation->apply(p->board);
    EXPECT_EQ(evaluate(p->board), v) << fen;  // no tempo, grain or scaling on top
    return v;
  }

  // The scaler's factor for the side that owns it.
  ScaleFactor scalerValue(const std::string& fen, Color strong) {
    auto p = at(fen);
    const MaterialEntry* e = probeMaterial(p->board);
    EXPECT_NE(e->scaling[strong], nullptr) << fen;
    return e->scaling[strong] ? e->scaling[strong]->apply(p->board) : kScaleFactorNone;
  }
};

TEST_F(EndgameTest, RegistriesHoldBothColoursOfFifteenSignatures) {
  EXPECT_EQ(endgameRegistries.values.size(), 18u);
  EXPECT_EQ(endgameRegistries.scalers.size(), 12u);

  for (Color strong : { WHITE, BLACK }) {
    BoardState st{};
    Board b{};
    b.setFromMaterialCode("KPK", strong, &st);
    const EndgameBase<Value>* kpk = endgameRegistries.values.find(st.materialKey);
    ASSERT_NE(kpk, nullptr);
    EXPECT_EQ(kpk->strongSide, strong);
    EXPECT_EQ(kpk->weakSide, ~strong);
    EXPECT_EQ(endgameRegistries.scalers.find(st.materialKey), nullptr);
  }
}

TEST_F(EndgameTest, RegisteringAgainReplacesTheObjects) {
  const char* fen = "k7/8/8/8/8/8/8/1R2K1n1 w - - 0 1";  // rook against knight
  const Value before = evaluatorValue(fen);
  // Store the rook-against-bishop rule under the rook-against-knight keys...
  // (fresh contexts: material entries keep pointers to the replaced objects)
  registerEndgame<KRKB>("KRKN");
  EXPECT_EQ(endgameRegistries.values.size(), 18u);
  ctx = std::make_unique<EvalContext>();
  EXPECT_EQ(evaluatorValue(fen), edgeProximity(SQ_A8));
  // ...and put the original back.
  registerEndgame<KRKN>("KRKN");
  ctx = std::make_unique<EvalContext>();
  EXPECT_EQ(evaluatorValue(fen), before);
}

TEST(EdgeProximity, Values) {
  struct Case {
    const char* square;
    int value;
  } cases[] = { { "a1", 90 }, { "h1", 90 }, { "a8", 90 }, { "h8", 90 }, { "b1", 87 }, { "b2", 84 },
                { "a4", 59 }, { "c3", 62 }, { "d4", 28 }, { "e4", 28 }, { "d5", 28 }, { "e5", 28 } };
  for (const Case& c : cases)
    EXPECT_EQ(edgeProximity(sq(c.square)), c.value) << c.square;
}

struct EvaluatorCase {
  const char* fen;
  Value value;
};

TEST_F(EndgameTest, Evaluators) {
  const EvaluatorCase cases[] = {
    // KNNK: no result for either side to move.
    { "k7/8/8/8/8/8/8/1NN1K3 w - - 0 1", 0 },
    { "k7/8/8/8/8/8/8/1NN1K3 b - - 0 1", 0 },
    // KNNKP: 208 + 2 × 90 - 10 × 1.
    { "k7/p7/8/8/8/8/8/1NN1K3 w - - 0 1", 378 },
    // KMaterialK: stalemate, then the queen with the known-win bonus.
    { "7k/5K2/6Q1/8/8/8/8/8 b - - 0 1", 0 },
    { "7k/5K2/6Q1/8/8/8/8/8 w - - 0 1", 2538 + 90 + 140 - 40 + 10000 },
    { "8/8/8/4k3/8/8/8/NNB1K3 w - - 0 1", 2387 + 28 + 140 - 80 + 10000 },
    { "8/8/8/4k3/8/8/8/NNN1K3 w - - 0 1", 2343 + 28 + 140 - 80 },
    { "8/8/8/4k3/8/8/8/2B1KB2 w - - 0 1", 1650 + 28 + 140 - 80 + 10000 },  // both square colours
    { "8/8/8/4k3/8/4B3/8/2B1K3 w - - 0 1", 1650 + 28 + 140 - 80 },         // one square colour
    { "k7/8/8/8/8/1QQQ3K/1QQQ4/1QQQ4 w - - 0 1", 31507 },                  // cut to the limit
    // KBNK: corner of the bishop's colour, then the long diagonal of the other colour.
    { "8/8/8/8/8/2K5/8/k1B3N1 w - - 0 1", 16560 },
    { "8/8/8/8/8/2K5/8/k1B3N1 b - - 0 1", -16560 },
    { "8/8/8/8/8/2K5/8/k2B2N1 w - - 0 1", 13620 },
    // KPK.
    { "3k4/8/3K4/3P4/8/8/8/8 w - - 0 1", 10212 },
    { "3k4/8/3K4/3P4/8/8/8/8 b - - 0 1", -10212 },
    { "k7/8/K7/P7/8/8/8/8 w - - 0 1", 0 },
    // KRKP: the strong king in the pawn's path; the far and near king rules; the race.
    { "7k/1R6/8/8/8/p7/8/K7 w - - 0 1", 1378 },
    { "8/8/4K3/8/8/2k5/2p5/R7 w - - 0 1", 48 },
    { "8/8/4K3/8/8/2k5/2p5/R7 b - - 0 1", -48 },
    { "8/8/8/8/8/1k6/1p6/R6K w - - 0 1", 176 },
    // KRKB and KRKN: edge proximity, and the knight kept away from its king.
    { "k7/8/8/8/8/8/8/1R2K1b1 w - - 0 1", 90 },
    { "8/8/8/8/3k4/8/8/1R2K1b1 b - - 0 1", -28 },
    { "k7/8/8/8/8/8/8/1R2K1n1 w - - 0 1", 90 + 140 - 20 },
    // KQKP: no bonus for a defended c-pawn on its seventh rank, the bonus for a d-pawn.
    { "7Q/8/8/8/6K1/8/2pk4/8 w - - 0 1", 140 - 60 },
    { "7Q/8/8/8/6K1/8/2kp4/8 w - - 0 1", 2614 - 80 },
    { "7Q/8/8/8/6K1/8/2kp4/8 b - - 0 1", -(2614 - 80) },
    // KQKR.
    { "k7/8/2K5/8/8/8/1r6/6Q1 w - - 0 1", 1442 + 90 - 40 },
  };
  // No evaluator rule depends on the files; values are for the side to move.
  for (const EvaluatorCase& c : cases)
    for (const PositionForm& f : symmetricForms(c.fen))
      EXPECT_EQ(evaluatorValue(f.fen), c.value) << f.name << ": " << c.fen;
}

struct ScalerCase {
  const char* fen;
  ScaleFactor factor;
};

TEST_F(EndgameTest, Scalers) {
  const ScalerCase cases[] = {
    // KRPKR: Philidor (rule 1), the strong king near the queening square with
    // the rook behind the pawn (rule 6), the weak king in front of a far-back pawn (rule 8).
    { "3k4/8/7r/8/3PK3/8/8/R7 w - - 0 1", 0 },
    { "7r/1P4k1/2K5/8/8/8/8/1R6 w - - 0 1", 124 },
    { "r7/8/3k4/8/8/3P4/8/K6R w - - 0 1", 10 },
    { "r7/8/4k3/8/8/3P4/8/K6R w - - 0 1", 14 },
    // KQKRPawns: the rook guarded by a pawn next to its king.
    { "7k/6p1/5r2/8/4K3/8/Q7/8 w - - 0 1", 0 },
    { "7k/7p/5r2/8/4K3/8/Q7/8 w - - 0 1", 255 },
    // KRPKB: a rook pawn on the fifth with a bishop of its colour.
    { "7k/8/8/P7/8/8/8/K1b3R1 w - - 0 1", 48 },
    { "1k6/8/8/P7/8/8/8/K1b3R1 w - - 0 1", 24 },
    // KPawnsK: rook pawns ahead of the king, then a b-pawn or both rook files.
    { "k7/8/8/8/8/P7/P7/4K3 w - - 0 1", 0 },
    { "k7/8/8/8/8/P7/PP6/4K3 w - - 0 1", 255 },
    { "k7/8/8/8/8/8/P6P/4K3 w - - 0 1", 255 },
    // KRPPKRP: no passer, the king in front: 7 × 3.
    { "8/6k1/6p1/8/5PP1/8/7r/R3K3 w - - 0 1", 21 },
    // KBPawnsK: rook pawns with the wrong bishop, then the right one.
    { "8/1k6/8/P7/P7/8/8/2B1K3 w - - 0 1", 0 },
    { "8/1k6/8/P7/P7/8/8/3BK3 w - - 0 1", 255 },
    // KBPKB: the weak king in front of the pawn (rule 1), on a square of the
    // strong bishop's colour on the seventh (255), bishops of opposite colours (0).
    { "8/8/2k5/2P5/8/8/8/2B1b1K1 w - - 0 1", 0 },
    { "8/2k5/8/2P5/8/8/8/2B1b1K1 w - - 0 1", 255 },
    { "8/2k5/8/2P5/8/8/8/2Bb2K1 w - - 0 1", 0 },
    // KBPKN.
    { "8/8/2k5/2P5/8/8/8/2B1n1K1 w - - 0 1", 0 },
    { "8/2k5/8/2P5/8/8/8/2B1n1K1 w - - 0 1", 255 },
    // KBPPKB: the weak king and bishop on the two blocking squares.
    { "8/3k4/3Pb3/4P3/8/8/8/2B1K3 w - - 0 1", 0 },
    // KPawnKPawn: an advanced non-rook pawn is not probed; otherwise the bitbase.
    { "4k3/8/8/1P6/8/8/7p/4K3 w - - 0 1", 255 },
    { "k7/8/K7/P7/8/8/7p/8 w - - 0 1", 0 },
    { "8/3k4/8/3K4/3P4/8/7p/8 w - - 0 1", 0 },
    { "8/3k4/8/3K4/3P4/8/7p/8 b - - 0 1", 255 },
  };
  // Exchanging the colours keeps whether the strong side is to move.
  for (const ScalerCase& c : cases)
    for (const PositionForm& f : symmetricForms(c.fen))
      EXPECT_EQ(scalerValue(f.fen, f.owner), c.factor) << f.name << ": " << c.fen;
}

// Random placements of every specialised material, either side strong: no
// accepted position may take an endgame function outside its tables (the
// sanitizer builds check the reads), and every result stays in its range.
TEST_F(EndgameTest, RandomPlacementsStayInRange) {
  const char* const materials[] = {
    "KPK", "KNNK", "KBNK", "KRKP", "KRKB", "KRKN", "KQKP", "KQKR", "KNNKP", "KRPKR", "KRPKB", "KBPKB", "KBPKN",
    "KBPPKB", "KRPPKRP", "KRK", "KQK", "KBBK", "KBPK", "KBPPK", "KBPKP", "KQKRP", "KQKRPP", "KPPK", "KPPPK", "KPKP",
  };
  TestRandom random(0x2545F4914F6CDD1DULL);
  int evaluated = 0;
  for (const char* material : materials) {
    const std::string code(material);
    const size_t second = code.find('K', 1);
    for (int trial = 0; trial < 400; ++trial) {
      const bool whiteStrong = random.next() & 1;
      std::string board(64, '.');
      for (size_t i = 0; i < code.size(); ++i) {
        const bool strongPiece = i < second;
        const bool white = strongPiece == whiteStrong;
        const char letter = white ? code[i] : char(code[i] - 'A' + 'a');
        int s;
        do
          s = int(random.next() % 64);
        while (board[size_t(s)] != '.' || (code[i] == 'P' && (s < 8 || s >= 56)));
        board[size_t(s)] = letter;
      }
      const std::string fen = fenOfSquares(board, random.next() & 1);

      BoardState st{};
      Board b{};
      if (!b.setFromFen(fen, false, &st, ctx.get()))
        continue;  // kings adjacent, or the side not to move in check
      const MaterialEntry* e = probeMaterial(b);
      for (Color c : { WHITE, BLACK }) {
        if (e->scaling[c]) {
          const ScaleFactor sf = e->scaling[c]->apply(b);
          EXPECT_TRUE((sf >= 0 && sf <= kScaleFactorMax) || sf == kScaleFactorNone) << fen << " " << sf;
        }
      }
      EXPECT_LE(std::abs(evaluate(b)), kValueEvalLimit) << fen;
      ++evaluated;
    }
  }
  EXPECT_GT(evaluated, 5000);
}

}  // namespace
