// The evaluate entry: colour symmetry, the value grain, fifty-move damping,
// lazy exits, the network path, the trace rows and the golden "eval" texts.
#include "eval/evaluate.h"

#include <climits>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "eval/material.h"
#include "eval/terms.h"
#include "eval_test_support.h"
#include "support/test_random.h"
#include "frontend/bench.h"
#include "nnue/nnue.h"

namespace {

struct TablePosition {
  std::string fen;
  bool chess960;
};

// Plays the legal move with this coordinate text; false when there is none.
bool playMove(Board& b, std::deque<BoardState>& states, const std::string& text) {
  for (const ScoredMove& m : LegalMoveList(b)) {
    const Square from = fromSquare(m.move), to = toSquare(m.move);
    std::string t{ char('a' + fileOf(from)), char('1' + rankOf(from)), char('a' + fileOf(to)), char('1' + rankOf(to)) };
    if (kindOf(m.move) == PROMOTION)
      t += "  nbrq"[promotionType(m.move)];
    if (t == text) {
      states.emplace_back();
      b.makeMoveComputingCheck(m.move, states.back());
      return true;
    }
  }
  return false;
}

// FEN after the entry's moves.
std::string entryFen(const std::string& entry, bool chess960) {
  const size_t at = entry.find(" moves ");
  std::deque<BoardState> states(1);
  Board b{};
  b.setFromFen(entry.substr(0, at), chess960, &states.back(), nullptr);
  if (at != std::string::npos) {
    for (const std::string& m : splitWords(entry.substr(at + 7))) {
      EXPECT_TRUE(playMove(b, states, m)) << entry << " " << m;
    }
  }
  return b.toFen();
}

// The bench positions plus positions reached by seeded random play from them.
const std::vector<TablePosition>& positionTable() {
  static const std::vector<TablePosition> table = [] {
    ensureEvalTables();
    std::vector<TablePosition> t;
    // The benchmark's default positions with their moves played; its option
    // lines switch Chess960 on and off between them.
    const std::string chess960Option = "setoption name UCI_Chess960 value ";
    bool chess960 = false;
    for (const std::string& entry : benchDefaultList) {
      if (entry.rfind("setoption ", 0) == 0) {
        if (entry.rfind(chess960Option, 0) == 0)
          chess960 = entry.substr(chess960Option.size()) == "true";
        continue;
      }
      t.push_back({ entryFen(entry, chess960), chess960 });
    }

    TestRandom random(0x9E3779B97F4A7C15ULL);
    const size_t roots = t.size();
    for (size_t i = 0; i < roots; ++i) {
      std::deque<BoardState> states(1);
      Board b{};
      b.setFromFen(t[i].fen, t[i].chess960, &states.back(), nullptr);
      for (int ply = 1; ply <= 48; ++ply) {
        const LegalMoveList moves(b);
        if (!moves.size())
          break;
        states.emplace_back();
        b.makeMoveComputingCheck(moves.moves[random.next() % moves.size()].move, states.back());
        if (ply % 6 == 0)
          t.push_back({ b.toFen(), t[i].chess960 });
      }
    }
    return t;
  }();
  return table;
}

class EvaluateTest : public EvalTest {
 protected:
  // A fresh context with the given style state, for tests that vary it.
  void freshContext(int styleTier) {
    ctx = std::make_unique<EvalContext>();
    ctx->styleTier = styleTier;
  }

  static int sumRows(Phase ph, int lastRow) {
    const EvalTraceTable& t = lastEvalTrace();
    int sum = 0;
    for (int row = TermPawns; row <= lastRow; ++row) {
      const Score d = t.rows[row][WHITE] - t.rows[row][BLACK];
      sum += ph == MG ? mgValue(d) : egValue(d);
    }
    return sum;
  }

  static Score row(int r, Color c) { return lastEvalTrace().rows[r][c]; }

  // A trace row of a case's side in every form of its position: as given,
  // with the colours exchanged and, when `mirrored`, mirrored left to right.
  void expectRowInEveryForm(const char* fen, int r, Score expected, bool mirrored = true) {
    for (const PositionForm& f : symmetricForms(fen, mirrored)) {
      auto p = at(f.fen);
      traceEvaluation(p->board);
      EXPECT_EQ(row(r, f.owner), expected) << f.name << ": " << fen;
    }
  }
};

// ---------------------------------------------------------------------------
// Colour symmetry and the value grain

TEST_F(EvaluateTest, ExchangingTheColoursNegatesTheEvaluation) {
  struct Config {
    bool gates;
    int styleTier;
    bool shallow;
  } configs[] = { { true, 0, false }, { false, 0, false }, { true, 2, false }, { true, 0, true }, { false, 2, true } };
  for (const Config& cfg : configs) {
    const GateScope gates(cfg.gates, cfg.gates, cfg.gates);
    freshContext(cfg.styleTier);
    for (const TablePosition& tp : positionTable()) {
      auto p = at(tp.fen, tp.chess960);
      auto f = at(tp.fen, tp.chess960);
      f->board.flipColours();
      p->board.shallowZeroWindow = f->board.shallowZeroWindow = cfg.shallow;
      ASSERT_EQ(p->whiteEval(), -f->whiteEval())
          << tp.fen << " gates " << cfg.gates << " tier " << cfg.styleTier << " shallow " << cfg.shallow;
    }
  }
}

TEST_F(EvaluateTest, ClassicalValuesAreTempoPlusAMultipleOf16) {
  for (bool on : { true, false }) {
    const GateScope gates(on, on, on);
    int classical = 0;
    for (const TablePosition& tp : positionTable()) {
      auto p = at(tp.fen, tp.chess960);
      p->setHalfmoveClock(0);  // no damping
      if (probeMaterial(p->board)->hasEvaluation())
        continue;
      const Value v = p->eval();
      ASSERT_LT(std::abs(v), kValueEvalLimit) << tp.fen;
      EXPECT_EQ(((v - 28) % 16 + 16) % 16, 0) << tp.fen << " value " << v;
      ++classical;
    }
    EXPECT_GT(classical, 100);
  }
}

TEST_F(EvaluateTest, TraceRowsAddUpToTheTotal) {
  const GateScope gates = GateScope::allOn();
  for (const TablePosition& tp : positionTable()) {
    auto p = at(tp.fen, tp.chess960);
    if (p->board.checkers() || probeMaterial(p->board)->hasEvaluation())
      continue;
    traceEvaluation(p->board);
    const Score total = row(TermTotal, WHITE);
    EXPECT_EQ(sumRows(MG, TermWinnable), mgValue(total)) << tp.fen;
    EXPECT_EQ(sumRows(EG, TermWinnable), egValue(total)) << tp.fen;
  }
}

// ---------------------------------------------------------------------------
// Fifty-move damping

// v × (100 - clock) / 100, truncated, computed exactly.
__int128 damp(__int128 v, int clock) { return v * (100 - __int128(clock)) / 100; }
Value clampToLimit(__int128 v) { return Value(v > kValueEvalLimit ? kValueEvalLimit : v < -kValueEvalLimit ? -kValueEvalLimit : v); }

TEST_F(EvaluateTest, FiftyMoveDampingTwiceOrOnceByStyleTier) {
  const GateScope gates = GateScope::allOn();
  // A classical position whose winnable sum is not zero, so the clock changes nothing else.
  const char* fen = "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 0 16";
  const int clocks[] = { 0, 1, 20, 50, 99, 100, 101, 150, 1000, 123456789, INT_MAX };
  for (int tier : { 0, 2 }) {
    freshContext(tier);
    auto p = at(fen);
    p->setHalfmoveClock(0);
    const Value v0 = p->eval();
    ASSERT_NE(v0, 0);
    for (int clock : clocks) {
      p->setHalfmoveClock(clock);
      const __int128 once = damp(v0, clock);
      const Value expected = clampToLimit(tier == 2 ? once : damp(once, clock));
      EXPECT_EQ(p->eval(), expected) << "tier " << tier << " clock " << clock;
    }
  }
}

TEST_F(EvaluateTest, TraceTurnsASaturatedValueToWhitesSide) {
  const GateScope gates = GateScope::allOn();
  // Black is better and to move; with a clock far past fifty moves the damped
  // classical value saturates at the int minimum, whose negation is no int.
  auto p = at("r4rk1/pp1n2pp/1bp1b3/3p4/3P3q/4N3/PPP1NPPP/R1BQ1RK1 b - - 0 16");
  p->setHalfmoveClock(INT_MAX);
  const std::string text = traceEvaluation(p->board);
  EXPECT_NE(text.find("\nClassical evaluation: 10324440.62 (white side)\n"), std::string::npos) << text;
  p->setHalfmoveClock(0);
  EXPECT_EQ(traceEvaluation(p->board).find("-0.00"), std::string::npos);
}

TEST_F(EvaluateTest, SpecialisedEvaluatorsAreDampedOnce) {
  auto p = at("8/8/8/8/8/2K5/8/k1B3N1 w - - 0 1");  // 16560 for white to move
  for (int clock : { 0, 50, 100, 101, 200, INT_MAX }) {
    p->setHalfmoveClock(clock);
    EXPECT_EQ(p->eval(), clampToLimit(damp(16560, clock))) << clock;
  }
}

// ---------------------------------------------------------------------------
// Network path

TEST_F(EvaluateTest, TheNetworkIsUsedWheneverItIsEnabled) {
  const GateScope gates = GateScope::allOn();
  networkEnabled = true;
  // A specialised ending too is left to the network.
  for (const char* fen : { "8/8/8/4k3/8/8/8/R3K3 w - - 0 1", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" }) {
    auto p = at(fen);
    for (int clock : { 0, 50, 100 }) {
      p->setHalfmoveClock(clock);
      const Value network = nnueEvaluate(p->board) * 5 / 4 + 28;
      EXPECT_EQ(p->eval(), network * (100 - clock) / 100) << fen << " clock " << clock;
    }
  }
  auto p = at("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const std::string text = traceEvaluation(p->board);
  EXPECT_NE(text.find("\nNNUE evaluation:      "), std::string::npos);
}

// ---------------------------------------------------------------------------
// Lazy exits

TEST_F(EvaluateTest, LazyExitsSkipTermsForLopsidedPositions) {
  const GateScope gates = GateScope::allOn();
  // Four queens up: the early value is far beyond both thresholds.
  const char* fen = "4k3/pppppppp/8/8/8/8/PPPPP3/QQQQK3 w - - 0 1";

  // Tier 0 in the trace: only lazy exit 2, which drops space and threats.
  freshContext(0);
  auto p = at(fen);
  traceEvaluation(p->board);
  EXPECT_NE(row(TermMobility, WHITE), SCORE_ZERO);
  EXPECT_NE(row(TermKingSafety, BLACK), SCORE_ZERO);
  for (int r : { TermThreats, TermSpace })
    EXPECT_EQ(row(r, WHITE) | row(r, BLACK), 0) << r;

  // Tier 2: lazy exit 1 drops every piece, king, passed, space and threat term.
  freshContext(2);
  auto q = at(fen);
  traceEvaluation(q->board);
  for (int r : { TermKnights, TermBishops, TermRooks, TermQueens, TermMobility, TermKingSafety, TermThreats, TermPassed, TermSpace })
    EXPECT_EQ(row(r, WHITE) | row(r, BLACK), 0) << r;
  const Value tier2 = q->eval();

  // The shallow zero-window flag allows lazy exit 1 in the search's evaluation too.
  freshContext(0);
  auto s = at(fen);
  const Value full = s->eval();
  s->board.shallowZeroWindow = 1;
  EXPECT_EQ(s->eval(), tier2);
  EXPECT_NE(s->eval(), full);
}

// ---------------------------------------------------------------------------
// Terms seen through the trace rows (all gates on, tier 0 unless stated)

TEST_F(EvaluateTest, LoneKingsShelterWithoutPawnsAndPawnlessFlank) {
  const GateScope gates = GateScope::allOn();
  auto p = at("8/8/8/8/8/8/8/K6k w - - 0 1");
  traceEvaluation(p->board);
  // No shelter (-179, 5), no pawn within reach (0, -96), no pawn on the flank (17, 95).
  const Score expected = makeScore(-179 - 17, 5 - 96 - 95);
  EXPECT_EQ(row(TermKingSafety, WHITE), expected);
  EXPECT_EQ(row(TermKingSafety, BLACK), expected);
}

TEST_F(EvaluateTest, RookFiles) {
  const GateScope gates = GateScope::allOn();
  struct Case {
    const char* fen;
    Score rooks;
  } cases[] = {
    { "1n2k3/7p/8/8/8/8/7P/R3K3 w - - 0 1", makeScore(48, 29) },    // open file
    { "1n2k3/p6p/8/8/8/8/7P/R3K3 w - - 0 1", makeScore(19, 7) },    // semi-open file
    { "1n2k3/p6p/8/8/8/8/P6P/R3K3 w - - 0 1", SCORE_ZERO },         // own pawn, not on the far side of the king
    { "1n2k3/p7/8/8/8/8/7P/4K2R w - - 0 1", makeScore(-110, -26) }, // trapped, no castling left
    { "1n2k3/p7/8/8/8/8/7P/4K2R w K - 0 1", makeScore(-55, -13) },  // trapped, castling still possible
  };
  // The castling right does not survive the mirror.
  for (const Case& c : cases)
    expectRowInEveryForm(c.fen, TermRooks, c.rooks, std::string(c.fen).find(" K ") == std::string::npos);
}

TEST_F(EvaluateTest, AQueenWithOnePieceBeforeAnEnemySliderIsWeak) {
  const GateScope gates = GateScope::allOn();
  struct Case {
    const char* fen;
    Score queens;
  } cases[] = {
    { "3rk3/8/8/3p4/8/8/8/3QK3 w - - 0 1", makeScore(-56, -15) },   // a black pawn before the rook
    { "3rk3/8/8/3p4/3P4/8/8/3QK3 w - - 0 1", SCORE_ZERO },          // two pieces before it
    { "4k3/8/8/7b/8/5N2/8/3QK3 w - - 0 1", makeScore(-56, -15) },   // our own knight before the bishop
    { "3qk3/8/8/3p4/8/8/8/3QK3 w - - 0 1", SCORE_ZERO },            // a queen does not count
  };
  for (const Case& c : cases)
    expectRowInEveryForm(c.fen, TermQueens, c.queens);
}

TEST_F(EvaluateTest, KnightMobilityByReachableSquares) {
  const GateScope gates = GateScope::allOn();
  // A lone knight (a pawn each keeps the position out of the specialised
  // endgames). Its own king and the squares a pawn of the other side attacks
  // are no mobility squares.
  struct Case {
    const char* fen;
    Score mobility;
  } cases[] = {
    { "7k/7p/8/8/8/1K6/7P/N7 w - - 0 1", makeScore(-53, -56) },     // a1: c2 (b3 holds the king)
    { "7k/7p/8/8/8/8/7P/N6K w - - 0 1", makeScore(-12, -31) },      // a1: b3 c2
    { "7k/7p/8/8/8/8/7P/1N5K w - - 0 1", makeScore(-4, -16) },      // b1
    { "7k/7p/8/8/N7/8/7P/7K w - - 0 1", makeScore(3, 5) },          // a4
    { "7k/3p3p/8/8/3N4/8/4K2P/8 w - - 0 1", makeScore(13, 11) },    // d4 less e2, c6, e6
    { "7k/7p/8/8/1N6/8/7P/7K w - - 0 1", makeScore(22, 17) },       // b4
    { "7k/7p/8/8/3N4/8/4K2P/8 w - - 0 1", makeScore(28, 20) },      // d4 less e2
    { "7k/7p/8/8/3N4/8/7P/7K w - - 0 1", makeScore(33, 25) },       // d4
  };
  for (const Case& c : cases)
    expectRowInEveryForm(c.fen, TermMobility, c.mobility);
}

TEST_F(EvaluateTest, PinnedKnightHasNoMobility) {
  const GateScope gates = GateScope::allOn();
  auto p = at("k3r3/7p/8/8/8/8/P3N3/4K3 w - - 0 1");
  traceEvaluation(p->board);
  EXPECT_EQ(row(TermMobility, WHITE), makeScore(-62, -81));
}

TEST_F(EvaluateTest, BishopKingRingBonusIsDroppedInStyleTier2) {
  const GateScope gates = GateScope::allOn();
  // The bishop's line to the king's zone is blocked by its own knight, not by pawns.
  const char* fen = "n5k1/p7/b7/8/3N4/8/1B5P/4K3 w - - 0 1";
  freshContext(0);
  auto p = at(fen);
  traceEvaluation(p->board);
  const Score tier0 = row(TermBishops, WHITE);
  freshContext(2);
  auto q = at(fen);
  traceEvaluation(q->board);
  EXPECT_EQ(tier0 - row(TermBishops, WHITE), makeScore(24, 0));
}

TEST_F(EvaluateTest, CorneredBishopCostsOnlyInChess960) {
  const GateScope gates = GateScope::allOn();
  struct Case {
    const char* fen;
    Score cost;
  } cases[] = {
    { "4k3/p7/8/8/8/1P6/1P6/B3K3 w - - 0 1", makeScore(200, 200) },  // the pawn in front is blocked
    { "4k3/p7/8/8/8/2P5/1P6/B3K3 w - - 0 1", makeScore(100, 100) },  // a second pawn on c3
    { "4k3/p7/8/8/8/8/1P6/B3K3 w - - 0 1", makeScore(50, 50) },
  };
  for (const Case& c : cases) {
    auto standard = at(c.fen, false);
    traceEvaluation(standard->board);
    const Score bishops = row(TermBishops, WHITE);
    auto c960 = at(c.fen, true);
    traceEvaluation(c960->board);
    EXPECT_EQ(bishops - row(TermBishops, WHITE), c.cost) << c.fen;

    // The same in the h1 corner.
    auto mirrored = at(fileMirroredFen(c.fen), false);
    traceEvaluation(mirrored->board);
    const Score mirroredBishops = row(TermBishops, WHITE);
    auto mirrored960 = at(fileMirroredFen(c.fen), true);
    traceEvaluation(mirrored960->board);
    EXPECT_EQ(mirroredBishops - row(TermBishops, WHITE), c.cost) << "mirrored " << c.fen;
  }
}

TEST_F(EvaluateTest, PassedPawns) {
  const GateScope gates = GateScope::allOn();
  struct Case {
    const char* fen;
    Score passed;
  } cases[] = {
    // Relative rank 2 or lower: the rank bonus (17, 33) and the file penalty
    // (11, 8) per file from the edge only.
    { "4k3/8/8/8/8/P7/8/4K1n1 w - - 0 1", makeScore(17, 33) },
    { "4k3/8/8/8/8/2P5/8/4K1n1 w - - 0 1", makeScore(17 - 2 * 11, 33 - 2 * 8) },
    // e6, w = 12: rank bonus (168, 177), king proximity (4 × 19 / 4 - 5 × 2)
    // × 12, the square beyond the stop -5 × 12, a path watched only on f7 (k = 20).
    { "k6n/8/4P3/8/8/8/8/4K3 w - - 0 1", makeScore(168 + 240 - 3 * 11, 177 + 108 - 60 + 240 - 3 * 8) },
    // e7, w = 17: rank bonus (276, 260), no second king term; nothing attacks the span (k = 35).
    { "k6n/4P3/8/8/8/8/8/4K3 w - - 0 1", makeScore(276 + 595 - 3 * 11, 260 + 153 + 595 - 3 * 8) },
    // A blocked passer whose helper square d5 the knight and pawn hold twice: nothing.
    { "4k3/8/1n2p3/4P3/3P4/8/8/4K3 w - - 0 1", SCORE_ZERO },
  };
  for (const Case& c : cases)
    expectRowInEveryForm(c.fen, TermPassed, c.passed);
  // Without the knight the helper square is safe and the passer counts.
  auto p = at("4k3/8/4p3/4P3/3P4/8/8/4K3 w - - 0 1");
  traceEvaluation(p->board);
  EXPECT_NE(row(TermPassed, WHITE), SCORE_ZERO);
}

TEST_F(EvaluateTest, SpaceNeedsMuchMaterial) {
  const GateScope gates = GateScope::allOn();
  auto below = at("rnbnknnr/pppppp2/8/8/8/8/PPPPPPP1/RNBNK1NR w - - 0 1");  // 12221 of pieces
  ASSERT_EQ(below->board.nonPawnMaterial(), 12221);
  traceEvaluation(below->board);
  EXPECT_EQ(row(TermSpace, WHITE) | row(TermSpace, BLACK), 0);  // (balanced: no lazy exit)

  auto above = at("rn1qk2r/pppppppp/8/8/8/8/PPPPPPP1/R2QKQ2 w - - 0 1");  // 12223 of pieces
  ASSERT_EQ(above->board.nonPawnMaterial(), 12223);
  traceEvaluation(above->board);
  // Eight safe squares in the area, no rear square among them, crowd 11 - 3.
  EXPECT_EQ(row(TermSpace, WHITE), makeScore(8 * 8 * 8 / 16, 0));
}

TEST_F(EvaluateTest, WinnableSumIsZeroOnlyForStyleTier2InThisRookEnding) {
  const GateScope gates = GateScope::allOn();
  // Rooks only, kings a1 and h8: as far apart in files as in ranks, no advance.
  const char* fen = "1r5k/8/8/8/4R3/8/8/K7 w - - 0 1";
  for (int tier : { 0, 2 }) {
    freshContext(tier);
    auto p = at(fen);
    p->setHalfmoveClock(10);
    traceEvaluation(p->board);
    const int mg = sumRows(MG, TermSpace);  // the middle-game half before the adjustment
    ASSERT_NE(mg, 0);
    const int c = tier == 2 ? -110 - 2 * 10 : 0;
    const int u = (mg > 0 ? 1 : -1) * std::max(-std::abs(mg), std::min(c + 50, 0));
    EXPECT_EQ(mgValue(row(TermWinnable, WHITE)), u) << "tier " << tier;
    EXPECT_EQ(mgValue(row(TermTotal, WHITE)), mg + u) << "tier " << tier;
  }
}

TEST(KingDanger, PenaltyStartsAboveOneHundred) {
  EXPECT_EQ(kingDangerPenalty(-500), SCORE_ZERO);
  EXPECT_EQ(kingDangerPenalty(100), SCORE_ZERO);
  EXPECT_EQ(kingDangerPenalty(101), makeScore(2, 6));
  EXPECT_EQ(kingDangerPenalty(200), makeScore(9, 12));
  EXPECT_EQ(kingDangerPenalty(1000), makeScore(244, 62));
}

TEST(KingDanger, QueenCheckWeights) {
  ensureEvalTables();
  const Bitboard one = bitOf(SQ_E4), two = bitOf(SQ_E4) | bitOf(SQ_D5);
  EXPECT_EQ(queenCheckWeight(0, 0), 0);
  EXPECT_EQ(queenCheckWeight(one, one), 772);
  // One queen-check square left after the rook-check squares, of more.
  EXPECT_EQ(queenCheckWeight(two, one), 965);
  EXPECT_EQ(queenCheckWeight(two, two), 1119);
}

// ---------------------------------------------------------------------------
// The "eval" text

TEST_F(EvaluateTest, InCheckThereIsNoTable) {
  auto p = at("rnbqkbnr/ppppp1pp/8/5p1Q/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 2");
  EXPECT_EQ(traceEvaluation(p->board), "Final evaluation: none (in check)");
}

TEST_F(EvaluateTest, BeforeTheFirstSearchThePieceRowsAreEmpty) {
  const GateScope gates = GateScope::allOff();
  auto p = at("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  traceEvaluation(p->board);
  for (int r : { TermKnights, TermBishops, TermRooks, TermQueens, TermMobility, TermPassed })
    EXPECT_EQ(row(r, WHITE) | row(r, BLACK), 0) << r;
  EXPECT_NE(row(TermPawns, WHITE), SCORE_ZERO);
  EXPECT_NE(row(TermKingSafety, WHITE), SCORE_ZERO);
}

// Every trace row of five positions, worked out by hand from the rules of the
// terms (the piece-square sums, the pawn structure, each piece's attacks and
// mobility squares, king cover and danger, threats, passed pawns and space),
// without this code. The first two are the positions of the golden "eval"
// texts below; in the next two the king danger passes its threshold, in the
// third with a safe queen check (772); the last has a knight outpost on d5 and
// a safe pawn threat against the e6 bishop. All gates on, style tier 0.
TEST_F(EvaluateTest, TraceRowsOfWorkedPositions) {
  constexpr auto S = makeScore;
  struct Case {
    const char* fen;
    // White and black, in the order of `terms`.
    Score rows[14][2];
    Value eval;  // for the side to move
  } cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      { { S(112, -24), S(112, -24) }, { S(-4, -39), S(-4, -39) }, { S(-6, -77), S(-6, -77) },
        { S(-55, -13), S(-55, -13) }, { S(0, 0), S(0, 0) }, { S(166, -11), S(166, -11) },
        { S(0, 0), S(0, 0) }, { S(0, 0), S(0, 0) }, { S(-172, -244), S(-172, -244) }, { S(0, 0), S(0, 0) },
        { S(0, 0), S(0, 0) }, { S(84, 0), S(84, 0) }, { S(0, 0), S(0, 0) }, { S(0, 0), S(0, 0) } },
      28 },
    { "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 0 15",
      { { S(157, -7), S(23, -117) }, { S(-48, -54), S(-16, -18) }, { S(0, 0), S(-40, -79) },
        { S(35, 7), S(25, 18) }, { S(0, 0), S(0, 0) }, { S(25, -11), S(86, -11) },
        { S(95, 125), S(0, 0) }, { S(80, 80), S(0, 0) }, { S(142, 369), S(159, 374) }, { S(173, 155), S(127, 89) },
        { S(0, 0), S(0, 0) }, { S(75, 0), S(35, 0) }, { S(0, 0), S(0, 0) }, { S(335, 408), S(0, 0) } },
      -308 },
    { "2r3k1/5p1p/p3pBp1/1p6/3q4/P5Q1/1P3PPP/3R2K1 w - - 0 1",
      { { S(71, -9), S(119, 8) }, { S(0, 0), S(0, 0) }, { S(51, -47), S(0, 0) },
        { S(54, 40), S(48, 29) }, { S(0, 0), S(0, 0) }, { S(-28, -59), S(-99, -58) },
        { S(706, 666), S(0, 0) }, { S(45, 45), S(0, 0) }, { S(183, 368), S(141, 315) }, { S(639, 461), S(229, 163) },
        { S(0, 0), S(0, 0) }, { S(0, 0), S(0, 0) }, { S(0, 0), S(0, 0) }, { S(1283, 1008), S(0, 0) } },
      1132 },
    { "r1b2rk1/pp3ppp/2n5/3qN3/3P4/2PB4/P4PPP/R2QK2R w KQ - 0 1",
      { { S(80, -16), S(77, -17) }, { S(-32, -36), S(-32, -36) }, { S(-10, -48), S(-33, -57) },
        { S(-39, -13), S(16, 0) }, { S(0, 0), S(0, 0) }, { S(94, -11), S(-23, -52) },
        { S(74, 276), S(0, 0) }, { S(30, 30), S(0, 0) }, { S(159, 257), S(111, 191) }, { S(254, 214), S(244, 186) },
        { S(-18, 19), S(0, 0) }, { S(60, 0), S(36, 0) }, { S(0, 0), S(0, 0) }, { S(256, 457), S(0, 0) } },
      316 },
    { "r2q1rk1/pp3ppp/2n1b3/3N1P2/4P3/8/PPP3PP/R2QKB1R w KQ - 0 1",
      { { S(122, 5), S(70, -15) }, { S(24, 0), S(-1, -14) }, { S(-21, -44), S(-20, -28) },
        { S(-39, -13), S(16, 0) }, { S(0, 0), S(0, 0) }, { S(-154, -88), S(18, -35) },
        { S(155, 433), S(0, 0) }, { S(66, 66), S(0, 0) }, { S(129, 187), S(111, 285) }, { S(208, 129), S(106, 90) },
        { S(0, 0), S(0, 0) }, { S(93, 0), S(32, 0) }, { S(0, 0), S(0, 0) }, { S(251, 392), S(0, 0) } },
      300 },
  };
  const int terms[14] = { TermPawns,    TermKnights,  TermBishops,   TermRooks,  TermQueens,
                          TermKingSafety, TermMaterial, TermImbalance, TermMobility, TermThreats,
                          TermPassed,   TermSpace,    TermWinnable,  TermTotal };
  const GateScope gates = GateScope::allOn();
  for (const Case& c : cases) {
    freshContext(0);
    auto p = at(c.fen);
    traceEvaluation(p->board);
    for (int i = 0; i < 14; ++i)
      for (Color side : { WHITE, BLACK }) {
        const Score got = row(terms[i], side);
        EXPECT_EQ(got, c.rows[i][side]) << c.fen << " row " << terms[i] << " colour " << side << ": ("
                                        << mgValue(got) << ", " << egValue(got) << ")";
      }
    EXPECT_EQ(p->eval(), c.eval) << c.fen;
  }
}

// Whether a value prints at an exact rounding tie of the two-decimal pawn text.
bool atRoundingTie(int v) { return ((v % 52) + 52) % 52 == 26; }

// Golden texts in tests/data; TORVANE_UPDATE_GOLDEN=1 rewrites them. Their
// numbers are not the program's say-so: the start position's and the middle
// game's rows are the worked values of TraceRowsOfWorkedPositions, the
// specialised ending's value is the worked KBNK value of the endgame tests
// (16560 / 208 = 79.62), and the others hold no number. So a text that
// changes is a wrong format or a wrong number, never a new truth.
TEST_F(EvaluateTest, GoldenTexts) {
  struct Case {
    const char* file;
    const char* fen;
    bool gates;
  } cases[] = {
    { "eval_startpos_before_search.txt", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false },
    { "eval_startpos.txt", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true },
    { "eval_middlegame.txt", "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 0 15", true },
    { "eval_kbnk.txt", "8/8/8/8/8/2K5/8/k1B3N1 w - - 0 1", true },
    { "eval_in_check.txt", "rnbqkbnr/ppppp1pp/8/5p1Q/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 2", true },
  };
  for (const Case& c : cases) {
    const GateScope gates(c.gates, c.gates, c.gates);
    freshContext(0);
    auto p = at(c.fen);
    const std::string text = traceEvaluation(p->board);

    // Every number of the table and the closing lines must round unambiguously.
    if (!p->board.checkers()) {
      for (int r = 0; r < TermNb; ++r)
        for (Score s : { row(r, WHITE), row(r, BLACK), row(r, WHITE) - row(r, BLACK) })
          EXPECT_FALSE(atRoundingTie(mgValue(s)) || atRoundingTie(egValue(s))) << c.file << " row " << r;
      EXPECT_FALSE(atRoundingTie(p->whiteEval())) << c.file;
    }

    const std::string path = std::string(TORVANE_TEST_DATA) + "/" + c.file;
    if (std::getenv("TORVANE_UPDATE_GOLDEN")) {
      std::ofstream(path, std::ios::binary) << text;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << c.file;
  }
}

TEST_F(EvaluateTest, StartPositionRows) {
  const GateScope gates = GateScope::allOff();
  auto p = at("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const std::string text = traceEvaluation(p->board);
  EXPECT_NE(text.find("    Material |  ----  ---- |  ----  ---- |  0.00  0.00\n"), std::string::npos) << text;
  // 8 × (14, -3) for each side.
  EXPECT_NE(text.find("       Pawns |  0.54 -0.12 |  0.54 -0.12 |  0.00  0.00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("     Knights |  0.00  0.00 |  0.00  0.00 |  0.00  0.00\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("NNUE"), std::string::npos);
  // The start position evaluates to the tempo, 28 / 208 = 0.13.
  EXPECT_NE(text.find("\nFinal evaluation:     0.13 (white side)\n"), std::string::npos) << text;
}

}  // namespace
