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
#include "tablebase_test_support.h"

namespace {

// The FEN of an oracle position: white king and piece, black king.
std::string oracleFen(int wk, int bk, int piece, char letter, int stm) {
  std::string squares(64, '.');
  squares[size_t(wk)] = 'K';
  squares[size_t(bk)] = 'k';
  squares[size_t(piece)] = letter;
  std::string fen;
  for (int r = 7; r >= 0; --r) {
    int empty = 0;
    for (int f = 0; f < 8; ++f) {
      const char c = squares[size_t(r * 8 + f)];
      if (c == '.') {
        ++empty;
        continue;
      }
      if (empty)
        fen += char('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty)
      fen += char('0' + empty);
    if (r)
      fen += '/';
  }
  return fen + (stm ? " b - - 0 1" : " w - - 0 1");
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

}  // namespace
