// Ranking of the root moves by tablebase results, and the search settings
// that it writes.
#include <gtest/gtest.h>

#include <sstream>

#include "board/movegen.h"
#include "frontend/uci.h"
#include "protocol/options.h"
#include "protocol/uci_text.h"
#include "tablebase_test_support.h"

namespace {

class RootRanking : public ::testing::Test {
 protected:
  void SetUp() override {
    loadTables(testTablesDirectory());
    setOption("SyzygyProbeLimit", "7");
    setOption("SyzygyProbeDepth", "1");
  }
  void TearDown() override {
    loadTables("<empty>");
    setOption("SyzygyProbeLimit", "7");
    setOption("SyzygyProbeDepth", "1");
  }
  static void setOption(const std::string& name, const std::string& value) {
    ASSERT_TRUE(optionTable.find(name)->assign(value));
  }

  // Sets the root from "position" words (with the game's moves, for the
  // history) and ranks its legal moves.
  void rank(const std::string& positionWords) {
    states.reset(new BoardStateList(1));
    root.setFromFen(kStartFen, false, &states->back(), nullptr);
    std::istringstream is(positionWords);
    setPosition(root, is, states);
    moves.clear();
    for (const ScoredMove& m : LegalMoveList(root))
      moves.push_back({ m.move, 12345, 0 });
    const std::string before = root.toFen();
    rankRootCandidatesByTablebases(root, moves.data(), moves.size());
    EXPECT_EQ(root.toFen(), before);
  }
  const TablebaseRootMove& candidate(const std::string& move) const {
    for (const TablebaseRootMove& m : moves)
      if (formatMove(m.move, false) == move)
        return m;
    ADD_FAILURE() << "no candidate " << move;
    return moves.front();
  }
  bool sortedByRank() const {
    for (size_t i = 1; i < moves.size(); ++i)
      if (moves[i - 1].tablebaseRank < moves[i].tablebaseRank)
        return false;
    return true;
  }

  Board root;
  BoardStateListPtr states;
  std::vector<TablebaseRootMove> moves;
};

TEST_F(RootRanking, AMateRanksFirstWithTheWinScore) {
  rank("fen k7/7Q/1K6/8/8/8/8/8 w - - 90 80");
  EXPECT_TRUE(rootInTablebases);
  EXPECT_TRUE(sortedByRank());
  for (const char* mate : { "h7b7", "h7a7" }) {
    EXPECT_EQ(candidate(mate).tablebaseRank, 1000) << mate;
    EXPECT_EQ(candidate(mate).tablebaseScore, kValueTbWin) << mate;
  }
  EXPECT_EQ(moves[0].tablebaseRank, 1000);
  // A stalemating move ranks as a draw.
  EXPECT_EQ(candidate("h7c7").tablebaseRank, 0);
  EXPECT_EQ(candidate("h7c7").tablebaseScore, 0);
  // Ranked by DTZ, the search needs no probes of its own.
  EXPECT_EQ(tbPieceLimit, 0);
  EXPECT_TRUE(tbRule50);
}

// Rook move d2e2 wins in 15 plies to the next zeroing move; within the
// fifty-move rule it ranks with every other win, beyond it lower the longer it is.
TEST_F(RootRanking, WinsRankByDistanceOnlyNearTheFiftyMoveLimit) {
  const struct {
    int clock;
    int rank;
  } cases[] = { { 0, 1000 }, { 50, 1000 }, { 84, 1000 }, { 85, 900 }, { 90, 895 } };
  for (const auto& c : cases) {
    rank("fen 8/8/4K3/8/8/8/3R4/k7 w - - " + std::to_string(c.clock) + " 60");
    EXPECT_EQ(candidate("d2e2").tablebaseRank, c.rank) << "clock " << c.clock;
    EXPECT_EQ(candidate("d2e2").tablebaseScore, kValueTbWin) << "clock " << c.clock;
    EXPECT_TRUE(sortedByRank());
  }
}

// King move b4c5 loses in 30 plies; the longest defence only counts once
// the loser can reach the fifty-move limit.
TEST_F(RootRanking, LossesRankByDistanceOnlyWhenTheLimitIsInReach) {
  const struct {
    int clock;
    int rank;
  } cases[] = { { 0, -1000 }, { 20, -1000 }, { 39, -1000 }, { 40, -930 }, { 50, -920 } };
  for (const auto& c : cases) {
    rank("fen 8/8/6R1/8/1k6/8/K7/8 b - - " + std::to_string(c.clock) + " 60");
    EXPECT_EQ(candidate("b4c5").tablebaseRank, c.rank) << "clock " << c.clock;
    EXPECT_EQ(candidate("b4c5").tablebaseScore, -kValueTbWin) << "clock " << c.clock;
  }
}

// After a repetition the shortest win ranks first even far from the limit.
TEST_F(RootRanking, ARepetitionInTheHistoryRanksWinsByDistance) {
  rank("fen 8/8/4K3/8/8/8/3R4/k7 w - - 4 60");
  EXPECT_EQ(candidate("d2e2").tablebaseRank, 1000);

  rank("fen 8/8/4K3/8/8/8/3R4/k7 w - - 0 60 moves d2d3 a1b2 d3d2 b2a1");
  ASSERT_TRUE(root.hasRepetitionInHistory());
  EXPECT_EQ(candidate("d2e2").tablebaseRank, 1000 - 4 - 15);
  EXPECT_TRUE(sortedByRank());
  for (const TablebaseRootMove& m : moves)
    EXPECT_LT(m.tablebaseRank, 1000) << formatMove(m.move, false);
}

TEST_F(RootRanking, RootsWithCastlingRightsAreNeverRanked) {
  rank("fen 4k3/8/8/8/8/8/8/R3K3 w Q - 0 1");
  EXPECT_FALSE(rootInTablebases);
  std::vector<TablebaseRootMove> generated;
  for (const ScoredMove& m : LegalMoveList(root))
    generated.push_back({ m.move, 0, 0 });
  ASSERT_EQ(moves.size(), generated.size());
  for (size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(moves[i].move, generated[i].move) << "the order stays";
    EXPECT_EQ(moves[i].tablebaseRank, 0);
  }
}

TEST_F(RootRanking, TheProbeLimitFollowsTheTablesFound) {
  const struct {
    const char* paths;
    const char* limit;
    const char* fen;
    bool ranked;
    int pieceLimit, probeDepth;
  } cases[] = {
      // A limit above the largest table: the largest table, probed at any depth.
      { nullptr, "7", "8/8/8/2k5/8/2P5/1P6/2KR4 w - - 0 1", false, 4, 0 },
      // Ranked by DTZ: no node probes.
      { nullptr, "7", "8/8/8/4k3/8/8/2Q5/K7 w - - 0 1", true, 0, 0 },
      // A limit below the root's pieces: not ranked, probed as set.
      { nullptr, "3", "8/8/8/4k3/8/8/2Q5/K2R4 w - - 0 1", false, 3, 1 },
      // No tables: nothing ranked, nothing probed.
      { "<empty>", "7", "8/8/8/4k3/8/8/2Q5/K7 w - - 0 1", false, 0, 0 },
  };
  for (const auto& c : cases) {
    if (c.paths)
      loadTables(c.paths);
    setOption("SyzygyProbeLimit", c.limit);
    rank(std::string("fen ") + c.fen);
    EXPECT_EQ(rootInTablebases, c.ranked) << c.fen;
    EXPECT_EQ(tbPieceLimit, c.pieceLimit) << c.fen;
    EXPECT_EQ(tbProbeDepth, c.probeDepth) << c.fen;
    if (!c.ranked) {
      for (const TablebaseRootMove& m : moves)
        EXPECT_EQ(m.tablebaseRank, 0);
    }
  }
}

// Without DTZ files the WDL results rank the moves; the search keeps
// probing only when the best move wins.
TEST_F(RootRanking, WithoutDtzFilesTheWdlResultsRank) {
  ScratchTables tables;
  for (const char* name : { "KQvK", "KRvK", "KBvK", "KNvK", "KPvK", "KQvKR" })
    tables.copy(std::string(name) + ".rtbw");
  loadTables(tables.directory);

  rank("fen 8/8/8/4k3/8/8/2Q5/K7 w - - 0 1");
  EXPECT_TRUE(rootInTablebases);
  EXPECT_EQ(moves[0].tablebaseRank, 1000);
  EXPECT_EQ(moves[0].tablebaseScore, kValueTbWin);
  EXPECT_EQ(tbPieceLimit, 4);

  rank("fen 8/8/8/8/8/2k5/8/KB6 w - - 0 1");
  EXPECT_TRUE(rootInTablebases);
  EXPECT_EQ(moves[0].tablebaseRank, 0);
  EXPECT_EQ(tbPieceLimit, 0);

  // A rook that can be taken: the moves that leave it there rank last.
  rank("fen 8/8/8/8/8/2k5/3R4/K7 w - - 0 1");
  EXPECT_TRUE(sortedByRank());
  EXPECT_EQ(moves[0].tablebaseRank, 1000);
  EXPECT_EQ(moves.back().tablebaseRank, 0);
}

// Cursed wins and blessed losses (hand-made KBvK tables): ranked below the
// clean results, scored as the results they would be without the rule.
TEST_F(RootRanking, CursedWinsAndBlessedLossesRankBetweenTheOthers) {
  std::vector<uint8_t> wdl = readBytes(testTablesDirectory() + "/KBvK.rtbw");
  std::vector<uint8_t> dtz = readBytes(testTablesDirectory() + "/KBvK.rtbz");
  wdl[11] = WdlCursedWin + 2;
  wdl[13] = WdlBlessedLoss + 2;
  dtz[11] = 5;
  for (bool withDtz : { true, false }) {
    ScratchTables tables;
    tables.write("KBvK.rtbw", wdl);
    if (withDtz)
      tables.write("KBvK.rtbz", dtz);
    loadTables(tables.directory);

    rank("fen 8/8/8/4k3/8/8/8/KB6 w - - 0 1");
    ASSERT_TRUE(rootInTablebases);
    // DTZ: 2 * 5 + 1 + 100 plies for black, one more from the root.
    EXPECT_EQ(moves[0].tablebaseRank, withDtz ? 1000 - 113 : 899);
    EXPECT_EQ(moves[0].tablebaseScore, kValueTbWin);

    rank("fen 8/8/8/4k3/8/8/8/KB6 b - - 0 1");
    ASSERT_TRUE(rootInTablebases);
    EXPECT_EQ(moves[0].tablebaseRank, withDtz ? 112 - 1000 : -899);
    EXPECT_EQ(moves[0].tablebaseScore, -kValueTbWin);
  }
}

}  // namespace
