// WDL and DTZ probes: against an independent retrograde solution of every
// position of KQvK, KRvK and KPvK, against the KPK bitbase, against chess
// facts, and on the positions the probes treat specially.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "board/movegen.h"
#include "eval/bitbase.h"
#include "retrograde_solver.h"
#include "support/test_random.h"
#include "tablebase_test_support.h"
#include "tablebases/table.h"

namespace {

// The FEN of an oracle position: white king and piece, black king.
std::string oracleFen(int wk, int bk, int piece, char letter, int stm) {
  std::string squares(64, '.');
  squares[size_t(wk)] = 'K';
  squares[size_t(bk)] = 'k';
  squares[size_t(piece)] = letter;
  return fenOfSquares(squares, stm == 0);
}

// The solutions are shared by the tests of this file and solved once.
const oracle::Solution& solution(oracle::PieceKind kind) {
  static std::map<int, oracle::Solution> solved;
  auto it = solved.find(kind);
  if (it != solved.end())
    return it->second;
  const oracle::Solution* promotions[6] = {};
  if (kind == oracle::Pawn) {
    promotions[oracle::Queen] = &solution(oracle::Queen);
    promotions[oracle::Rook] = &solution(oracle::Rook);
  }
  return solved[kind] = oracle::Solver(kind, promotions).solve();
}

class TablebaseProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTables(testTablesDirectory()); }
  static void TearDownTestSuite() { loadTables("<empty>"); }
};

struct OracleCase {
  oracle::PieceKind kind;
  char letter;
};

class OracleAgreement : public TablebaseProbe, public ::testing::WithParamInterface<OracleCase> {};

// Every legal position: the same result, and the same DTZ or, where the
// table keeps the distance in moves rather than plies, one ply more than an
// even distance.
TEST_P(OracleAgreement, EveryPositionMatchesTheRetrogradeSolution) {
  SKIP_LONG_SWEEP_UNDER_TSAN();
  const OracleCase c = GetParam();
  const oracle::Solution& sol = solution(c.kind);
  int positions = 0, exactDtz = 0;
  BoardState st;
  Board b;
  for (int wk = 0; wk < 64; ++wk)
    for (int bk = 0; bk < 64; ++bk)
      for (int p = 0; p < 64; ++p)
        for (int stm = 0; stm < 2; ++stm) {
          const int i = oracle::indexOf(wk, bk, p, stm);
          if (!sol.legal[size_t(i)])
            continue;
          const std::string fen = oracleFen(wk, bk, p, c.letter, stm);
          ASSERT_TRUE(b.setFromFen(fen, false, &st, nullptr)) << fen;
          ProbeState wdlState, dtzState;
          const int wdl = wdlAt(b, wdlState);
          const int dtz = dtzAt(b, dtzState);
          ASSERT_NE(wdlState, ProbeFailed) << fen;
          ASSERT_NE(dtzState, ProbeFailed) << fen;
          ASSERT_EQ(wdl, sol.wdl[size_t(i)]) << fen;
          const int want = sol.dtz[size_t(i)];
          // A distance kept in moves reads back as the odd number of plies
          // at or just above the true one.
          const bool roundedUp = want % 2 == 0 && dtz == want + (want > 0 ? 1 : -1);
          ASSERT_TRUE(dtz == want || roundedUp) << fen << ": dtz " << dtz << ", solution " << want;
          ++positions;
          exactDtz += dtz == want;
        }
  EXPECT_GT(positions, 300000);
  EXPECT_GT(exactDtz, positions / 2);
}

INSTANTIATE_TEST_SUITE_P(ThreePieces, OracleAgreement,
                         ::testing::Values(OracleCase{ oracle::Queen, 'Q' }, OracleCase{ oracle::Rook, 'R' },
                                           OracleCase{ oracle::Pawn, 'P' }),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                           return std::string("K") + info.param.letter + "vK";
                         });

// The bitbase of the classical evaluation and the table say the same of every
// king and pawn against king (the bitbase's frame: pawn on files a-d).
TEST_F(TablebaseProbe, KpkBitbaseAgreesWithTheTableEverywhere) {
  SKIP_LONG_SWEEP_UNDER_TSAN();
  const oracle::Solution& sol = solution(oracle::Pawn);
  BoardState st;
  Board b;
  int compared = 0;
  for (int wk = 0; wk < 64; ++wk)
    for (int bk = 0; bk < 64; ++bk)
      for (int p = 8; p < 56; ++p)
        for (int stm = 0; stm < 2; ++stm) {
          if ((p & 7) > 3 || !sol.legal[size_t(oracle::indexOf(wk, bk, p, stm))])
            continue;
          const std::string fen = oracleFen(wk, bk, p, 'P', stm);
          ASSERT_TRUE(b.setFromFen(fen, false, &st, nullptr));
          ProbeState state;
          const WdlOutcome wdl = wdlAt(b, state);
          ASSERT_EQ(state != ProbeFailed, true) << fen;
          const bool whiteWins = wdl == (stm ? WdlLoss : WdlWin);
          ASSERT_EQ(probeKpkBitbase(Square(wk), Square(p), Square(bk), stm), whiteWins) << fen;
          ++compared;
        }
  EXPECT_GT(compared, 150000);
}

// A bare minor piece never wins; bishop and knight together win most
// positions and lose none.
TEST_F(TablebaseProbe, ChessFactsHoldForTheMinorPieces) {
  for (const auto& [kind, letter] : { std::pair<oracle::PieceKind, char>{ oracle::Knight, 'N' },
                                      std::pair<oracle::PieceKind, char>{ oracle::Bishop, 'B' } }) {
    BoardState st;
    Board b;
    int probed = 0;
    for (int wk = 0; wk < 64; wk += 3)
      for (int bk = 0; bk < 64; ++bk)
        for (int p = 0; p < 64; ++p) {
          if (wk == bk || wk == p || bk == p || (std::abs(wk % 8 - bk % 8) <= 1 && std::abs(wk / 8 - bk / 8) <= 1))
            continue;
          if (!b.setFromFen(oracleFen(wk, bk, p, letter, 1), false, &st, nullptr))
            continue;
          ProbeState state;
          ASSERT_EQ(wdlAt(b, state), WdlDraw) << b.toFen();
          ASSERT_NE(state, ProbeFailed);
          ASSERT_EQ(dtzAt(b, state), 0);
          ++probed;
        }
    EXPECT_GT(probed, 20000) << letter;
  }

  const struct {
    const char* fen;
    WdlOutcome wdl;
  } kbnk[] = {
      { "8/8/8/4k3/8/8/8/KBN5 w - - 0 1", WdlWin },
      { "8/8/8/4k3/8/8/8/KBN5 b - - 0 1", WdlLoss },
      { "k7/8/1K6/8/8/8/8/1B1N4 w - - 0 1", WdlWin },
      { "7k/8/8/8/8/8/8/KBN5 b - - 0 1", WdlLoss },
      { "8/8/8/8/8/8/8/KBNk4 b - - 0 1", WdlDraw },  // the king takes the knight
  };
  for (const auto& c : kbnk) {
    const ProbeResult r = probeFen(c.fen);
    EXPECT_EQ(r.wdl, c.wdl) << c.fen;
    EXPECT_NE(r.wdlState, ProbeFailed) << c.fen;
    EXPECT_NE(r.dtzState, ProbeFailed) << c.fen;
    EXPECT_EQ(r.dtz > 0, c.wdl == WdlWin) << c.fen;
    EXPECT_EQ(r.dtz < 0, c.wdl == WdlLoss) << c.fen;
  }
}

// A DTZ whose value is beside the point: only its sign is checked.
constexpr int kAnyLoss = -1000;

// The positions the probes treat on the board before any table.
TEST_F(TablebaseProbe, SpecialPositionsGiveTheirResultsAndStates) {
  const struct {
    const char* fen;
    WdlOutcome wdl;
    ProbeState wdlState;
    int dtz;
    ProbeState dtzState;
    const char* what;
  } cases[] = {
      { "8/8/8/4k3/8/8/8/4K3 w - - 0 1", WdlDraw, ProbeSuccess, 0, ProbeSuccess, "two kings" },
      { "6k1/3r4/8/8/3Q4/8/8/K7 w - - 0 1", WdlWin, ProbeZeroingBestMove, 1, ProbeZeroingBestMove,
        "a capture that wins" },
      { "k7/1Q6/7p/8/8/8/8/K7 b - - 0 1", WdlWin, ProbeZeroingBestMove, 1, ProbeZeroingBestMove,
        "the only legal move captures and wins" },
      { "kR2K3/2R5/8/8/8/8/8/8 b - - 0 1", WdlLoss, ProbeZeroingBestMove, -1, ProbeZeroingBestMove,
        "the only legal move captures and loses" },
      { "2k5/8/2K5/2Pp4/8/8/8/8 w - d6 0 1", WdlWin, ProbeZeroingBestMove, 1, ProbeZeroingBestMove,
        "en passant wins" },
      { "2k5/8/2K5/2Pp4/8/8/8/8 w - - 0 1", WdlDraw, ProbeSuccess, 0, ProbeSuccess,
        "the same without the en passant right" },
      { "6K1/3k4/8/2pP4/8/8/8/8 w - c6 0 1", WdlDraw, ProbeSuccess, 0, ProbeSuccess, "en passant saves" },
      { "6K1/3k4/8/2pP4/8/8/8/8 w - - 0 1", WdlLoss, ProbeSuccess, kAnyLoss, ProbeSuccess,
        "the same without the en passant right" },
      { "8/4P3/8/8/8/k7/8/K7 w - - 0 1", WdlWin, ProbeSuccess, 1, ProbeZeroingBestMove,
        "the winning move is a pawn move" },
      { "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", WdlLoss, ProbeSuccess, -1, ProbeOpponentSide,
        "mated, where the table keeps only the other side to move" },
      { "k7/7Q/1K6/8/8/8/8/8 w - - 0 1", WdlWin, ProbeSuccess, 1, ProbeSuccess, "mate in one" },
      { "k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", WdlDraw, ProbeSuccess, 0, ProbeSuccess, "stalemate" },
  };
  for (const auto& c : cases) {
    const ProbeResult r = probeFen(c.fen);
    EXPECT_EQ(r.wdl, c.wdl) << c.what << ": " << c.fen;
    EXPECT_EQ(r.wdlState, c.wdlState) << c.what << ": " << c.fen;
    if (c.dtz == kAnyLoss)
      EXPECT_LT(r.dtz, 0) << c.what << ": " << c.fen;
    else
      EXPECT_EQ(r.dtz, c.dtz) << c.what << ": " << c.fen;
    EXPECT_EQ(r.dtzState, c.dtzState) << c.what << ": " << c.fen;
  }
}

// The same material with the colours swapped is one table read the other
// way round: every position and its colour-mirrored twin agree.
TEST_F(TablebaseProbe, ColourMirroredTwinsAgree) {
  const char* fens[] = {
      "8/8/8/4k3/8/8/2Q5/K7 w - - 0 1",        "8/8/2k5/8/3r4/8/5P2/4K3 b - - 0 3",
      "8/2p5/8/3k4/8/8/4P3/4K3 w - - 0 1",     "8/8/1k6/8/8/2K5/1P1P4/8 b - - 0 1",
      "8/8/8/8/1n6/8/4KP2/k7 w - - 0 1",       "2k5/8/2K5/2Pp4/8/8/8/8 w - d6 0 1",
      "8/8/4k3/8/8/8/1R6/4K2r w - - 0 1",      "3q4/8/8/4k3/8/8/8/3QK3 b - - 0 1",
      "8/6B1/8/8/8/4k3/8/K3N3 w - - 0 1",      "8/8/8/8/8/1k6/7p/K6B w - - 0 1",
  };
  for (const char* fen : fens) {
    BoardState st;
    Board b;
    ASSERT_TRUE(b.setFromFen(fen, false, &st, nullptr));
    b.flipColours();
    const std::string twin = b.toFen();
    const ProbeResult r = probeFen(fen), t = probeFen(twin);
    EXPECT_NE(r.wdlState, ProbeFailed) << fen;
    EXPECT_NE(r.dtzState, ProbeFailed) << fen;
    EXPECT_EQ(r.wdl, t.wdl) << fen << " / " << twin;
    EXPECT_EQ(r.dtz, t.dtz) << fen << " / " << twin;
  }
}

// Every legal move's child, probed on its own, gives the parent's result and
// distance: a check of the four-piece tables (pawns on both sides, symmetric
// material, leading colours, value maps) without an oracle of their own.
TEST_F(TablebaseProbe, FourPieceResultsFollowFromTheirChildren) {
  const char* materials[] = { "KQvKR", "KRvKP", "KPvKP", "KRvKR", "KBNvK", "KPPvK",
                              "KNvKP", "KQvKQ", "KNNvK", "KBBvK", "KRRvK", "KQPvK" };
  const size_t materialCount = sizeof(materials) / sizeof(materials[0]);
  TestRandom random(0x9E3779B97F4A7C15ULL);
  int checked = 0, distances = 0;
  for (int n = 0; checked < 6000 && n < 300000; ++n) {
    const std::string material = materials[size_t(n) % materialCount];
    std::string squares(64, '.');
    bool black = false, ok = true;
    for (char c : material) {
      if (c == 'v') {
        black = true;
        continue;
      }
      size_t s;
      do
        s = size_t(random.next() % 64);
      while (squares[s] != '.');
      ok &= c != 'P' || (s >= 8 && s < 56);
      squares[s] = black ? char(std::tolower(c)) : c;
    }
    const std::string fen = fenOfSquares(squares, random.next() % 2);
    BoardState st;
    Board b;
    if (!ok || !b.setFromFen(fen, false, &st, nullptr))
      continue;

    ProbeState state, dtzState;
    const WdlOutcome wdl = wdlAt(b, state);
    const int dtz = dtzAt(b, dtzState);
    ASSERT_NE(state, ProbeFailed) << fen;
    ASSERT_NE(dtzState, ProbeFailed) << fen;
    // The best child, and the distance of the best way on from the children
    // (the shortest win, the longest defence; a zeroing move counts 1).
    int best = -3, shortestWin = 1000, longestDefence = 0;
    const LegalMoveList moves(b);
    for (const ScoredMove& m : moves) {
      const bool zeroing = b.isCapture(m.move) || typeOf(b.movedPiece(m.move)) == PAWN;
      BoardState childState;
      b.makeMoveComputingCheck(m.move, childState);
      ProbeState s, ds;
      const int v = -wdlAt(b, s);
      const int childDtz = dtzAt(b, ds);
      b.unmakeMove(m.move);
      ASSERT_NE(s, ProbeFailed) << fen;
      ASSERT_NE(ds, ProbeFailed) << fen;
      best = std::max(best, v);
      if (v == WdlWin && !zeroing)
        shortestWin = std::min(shortestWin, 1 - childDtz);
      longestDefence = std::max(longestDefence, zeroing ? 1 : childDtz + 1);
    }
    if (moves.size() == 0)
      best = b.checkers() ? WdlLoss : WdlDraw;
    ASSERT_EQ(int(wdl), best) << fen;

    // A distance read from the table is the children's, give or take the one
    // ply of a distance kept in moves.
    if (dtzState == ProbeSuccess && wdl == WdlWin) {
      EXPECT_LE(std::abs(dtz - shortestWin), 1) << fen << ": dtz " << dtz;
      ++distances;
    }
    if (dtzState == ProbeSuccess && wdl == WdlLoss && moves.size() > 0) {
      EXPECT_LE(std::abs(-dtz - longestDefence), 1) << fen << ": dtz " << dtz;
      ++distances;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 6000);
  EXPECT_GT(distances, 1000);
}

// Probes from many threads at once, the first of them mapping the tables.
TEST_F(TablebaseProbe, ConcurrentFirstProbesMapEachTableOnce) {
  loadTables(testTablesDirectory());
  const char* fens[] = { "8/8/8/4k3/8/8/2Q5/K7 w - - 0 1", "8/8/2k5/8/3r4/8/5P2/4K3 b - - 0 3",
                         "8/2p5/8/3k4/8/8/4P3/4K3 w - - 0 1", "8/8/4k3/8/8/8/1R6/4K2r w - - 0 1" };
  std::vector<ProbeResult> expected;
  for (const char* fen : fens)
    expected.push_back(probeFen(fen));
  loadTables(testTablesDirectory());

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const size_t k = size_t(t + i) % 4;
        BoardState st;
        Board b;
        b.setFromFen(fens[k], false, &st, nullptr);
        ProbeState ws, ds;
        const WdlOutcome w = wdlAt(b, ws);
        const int d = dtzAt(b, ds);
        if (w != expected[k].wdl || d != expected[k].dtz || ws == ProbeFailed || ds == ProbeFailed)
          ++mismatches;
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(mismatches, 0);
}

// Hand-made KBvK tables in which white's bishop wins, though not within the
// fifty-move rule (stored DTZ 5, counted in moves), next to the real KBvKP.
class CursedTablebaseProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> wdl = readBytes(testTablesDirectory() + "/KBvK.rtbw");
    std::vector<uint8_t> dtz = readBytes(testTablesDirectory() + "/KBvK.rtbz");
    ASSERT_EQ(wdl.size(), 80u);
    ASSERT_EQ(dtz.size(), 80u);
    // Both WDL sections and the DTZ section hold a single value.
    ASSERT_EQ(wdl[10], 0x80);
    ASSERT_EQ(wdl[12], 0x80);
    ASSERT_EQ(dtz[10], 0x80);
    wdl[11] = WdlCursedWin + 2;    // white to move
    wdl[13] = WdlBlessedLoss + 2;  // black to move
    dtz[11] = 5;
    tables.write("KBvK.rtbw", wdl);
    tables.write("KBvK.rtbz", dtz);
    tables.copy("KBvKP.rtbw");
    tables.copy("KBvKP.rtbz");
    loadTables(tables.directory);
  }
  void TearDown() override { loadTables("<empty>"); }

  ScratchTables tables;
};

TEST_F(CursedTablebaseProbe, CursedWinsAndBlessedLossesCarryTheirMarks) {
  const struct {
    const char* fen;
    WdlOutcome wdl;
    int dtz;
    const char* what;
  } cases[] = {
      { "8/8/8/4k3/8/8/8/KB6 w - - 0 1", WdlCursedWin, 2 * 5 + 1 + 100, "stored for white to move" },
      { "8/8/8/4k3/8/8/8/KB6 b - - 0 1", WdlBlessedLoss, -(2 * 5 + 1 + 100 + 1),
        "black to move: one ply to the stored side" },
      { "7k/8/8/8/8/2p5/1B6/K7 w - - 0 1", WdlCursedWin, 101, "reached only by taking the pawn" },
  };
  for (const auto& c : cases) {
    const ProbeResult r = probeFen(c.fen);
    EXPECT_EQ(r.wdl, c.wdl) << c.what;
    EXPECT_NE(r.wdlState, ProbeFailed) << c.what;
    EXPECT_EQ(r.dtz, c.dtz) << c.what;
    EXPECT_NE(r.dtzState, ProbeFailed) << c.what;
  }
  EXPECT_EQ(probeFen("7k/8/8/8/8/2p5/1B6/K7 w - - 0 1").dtzState, ProbeZeroingBestMove);
}

// A symmetric table with pawns is read from white's side for both sides to
// move; one whose sections claim to store black to move would hand every
// probe to the other side and back. The probe fails instead of recursing.
TEST(DamagedTablebaseProbe, ADtzTableThatStoresNeitherSideFails) {
  std::vector<uint8_t> dtz = readBytes(testTablesDirectory() + "/KPvKP.rtbz");
  DtzTable t;
  ASSERT_TRUE(describeMaterial(t, "KPvKP"));
  ASSERT_TRUE(parseTable(t, dtz.data(), dtz.size()));
  for (const TableSection& s : t.sections[0]) {
    ASSERT_FALSE(s.flags & kSingleValue);
    dtz[size_t(s.lowestSym) - 10] |= kStoresBlackToMove;  // the section's flags byte
  }
  ScratchTables tables;
  tables.copy("KPvKP.rtbw");
  tables.write("KPvKP.rtbz", dtz);
  for (const char* name : { "KPvK", "KQvKP", "KRvKP", "KBvKP", "KNvKP" }) {
    tables.copy(std::string(name) + ".rtbw");
    tables.copy(std::string(name) + ".rtbz");
  }
  loadTables(tables.directory);
  for (const char* fen : { "8/8/8/5k2/2K5/6p1/6P1/8 b - - 0 1", "8/8/8/3P4/4p3/5k2/3K4/8 w - - 0 1" }) {
    const ProbeResult r = probeFen(fen);
    EXPECT_NE(r.wdlState, ProbeFailed) << fen;
    EXPECT_EQ(r.dtzState, ProbeFailed) << fen;
    EXPECT_EQ(r.dtz, 0) << fen;
  }
  loadTables("<empty>");
}

}  // namespace
