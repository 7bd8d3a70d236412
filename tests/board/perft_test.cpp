// Move-path counts against the known numbers of tests/data: standard chess
// (standard.tsv) and Chess960 (chess960.tsv), every line through the library.
//
// Builds that check the board state after every move (Debug and sanitizer
// builds) are far slower; there a line above kCheckingBuildLeafBudget is
// skipped when the same position is also in the data at a lower depth (the
// four deepest lines are: start position 6 and 5, kiwipete 5 and 4, and the
// two last middle-game positions 5 and 4).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "board_test_support.h"
#include "support/perft_file.h"

namespace {

#if defined(TORVANE_CHECK_STATE)
constexpr bool kCheckingBuild = true;
#else
constexpr bool kCheckingBuild = false;
#endif
constexpr uint64_t kCheckingBuildLeafBudget = 20000000;

std::vector<PerftLine> perftLines() {
  std::vector<PerftLine> all = readPerftFile("standard.tsv", false);
  const std::vector<PerftLine> chess960 = readPerftFile("chess960.tsv", true);
  all.insert(all.end(), chess960.begin(), chess960.end());
  return all;
}

// The line with the same position at a lower depth, if the data has one.
const PerftLine* shallowerLine(const std::vector<PerftLine>& all, const PerftLine& p) {
  for (const PerftLine& q : all)
    if (q.fen == p.fen && q.chess960 == p.chess960 && q.depth < p.depth)
      return &q;
  return nullptr;
}

// Counts as the perft command does: the root moves one by one.
uint64_t perft(Board& b, int depth) {
  if (depth <= 2)
    return countLeaves(b, depth);
  uint64_t leaves = 0;
  for (const ScoredMove& m : LegalMoveList(b)) {
    BoardState st;
    b.makeMoveComputingCheck(m.move, st);
    leaves += countLeaves(b, depth - 1);
    b.unmakeMove(m.move);
  }
  return leaves;
}

class Perft : public ::testing::TestWithParam<PerftLine> {};

TEST_P(Perft, CountsTheKnownNumberOfPaths) {
  const PerftLine& p = GetParam();
  if (kCheckingBuild && p.leaves > kCheckingBuildLeafBudget) {
    static const std::vector<PerftLine> all = perftLines();
    if (const PerftLine* q = shallowerLine(all, p))
      GTEST_SKIP() << "too slow with state checks; the position is counted at depth " << q->depth << " by "
                   << q->file << " line " << q->line;
  }
  GameLine line(p.fen, p.chess960);
  ASSERT_TRUE(line.ok) << p.fen;
  const std::string fenBefore = line.board.toFen();
  EXPECT_EQ(perft(line.board, p.depth), p.leaves) << p.fen << " depth " << p.depth;
  EXPECT_EQ(line.board.toFen(), fenBefore);
  EXPECT_TRUE(boardStateIsConsistent(line.board));
}

std::string lineName(const ::testing::TestParamInfo<PerftLine>& info) {
  std::string name = info.param.file.substr(0, info.param.file.find('.')) + "_line" +
                     std::to_string(info.param.line) + "_depth" + std::to_string(info.param.depth);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(DataFiles, Perft, ::testing::ValuesIn(perftLines()), lineName);

TEST(PerftData, FilesAreThere) {
  EXPECT_EQ(readPerftFile("standard.tsv", false).size(), 26u);
  EXPECT_EQ(readPerftFile("chess960.tsv", true).size(), 40u);
}

TEST(PerftSmallDepths, CountLeavesBelowTwoPlies) {
  GameLine line;
  EXPECT_EQ(countLeaves(line.board, 1), 20u);
  EXPECT_EQ(countLeaves(line.board, 0), 1u);
  EXPECT_EQ(countLeaves(line.board, 3), 8902u);
  // No legal move: nothing below.
  GameLine mate("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1");
  EXPECT_EQ(countLeaves(mate.board, 1), 0u);
  EXPECT_EQ(countLeaves(mate.board, 3), 0u);
}

}  // namespace
