// The "info" lines of the root's principal variations.
#include "search/info.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "frontend/engine_environment.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tablebases.h"

namespace {

const Move e2e4 = makeMove(SQ_E2, SQ_E4), d2d4 = makeMove(SQ_D2, SQ_D4), e7e5 = makeMove(SQ_E7, SQ_E5);

// The idle main thread set up as a search leaves it: the start position, two
// candidates, a node count and a search that began a moment ago.
class FormatPvInfoTest : public ::testing::Test {
 protected:
  // The main thread belongs to the pool and outlives each test, so its fields are set anew here.
  // Adding e7e5 gives the first candidate a line of two moves, the second keeps one.
  void SetUp() override {
    main = threadPool.main();
    main->rootBoard.setFromFen(kStartFen, false, &main->rootState, main);
    main->rootCandidates = {RootCandidate(e2e4), RootCandidate(d2d4)};
    main->rootCandidates[0].line.push_back(e7e5);
    main->lineIndex = 0;
    main->nodeCount = 5000;
    main->tablebaseHits = 0;
    // Below one second, so the expected lines carry no hashfull.
    startedAgo(0);
  }
  // The options, rootInTablebases and the pool's main thread are shared by the whole process; what
  // a test changed is put back for the next one.
  void TearDown() override {
    for (const char* name : {"MultiPV", "UCI_ShowWDL"})
      optionTable.find(name)->assign(optionTable.find(name)->defaultText);
    rootInTablebases = false;
    main->rootCandidates.clear();
    main->nodeCount = 0;
  }

  // Moves the start into the past, so a test gets a long search time without sleeping.
  static void startedAgo(int64_t ms) { timeManager.startTime = monotonicMs() - ms; }

  RootCandidate& candidate(size_t i) { return main->rootCandidates[i]; }

  // The lines with the time-dependent speed and time replaced by placeholders.
  std::vector<std::string> lines(int depth, Value alpha = -kValueInfinite, Value beta = kValueInfinite) {
    const std::string text = formatPvInfo(main->rootBoard, depth, alpha, beta);
    std::vector<std::string> result;
    size_t start = 0;
    // An empty text gives no lines; a line end after the last line would add an empty string and
    // fail the comparisons.
    while (start <= text.size() && !text.empty()) {
      const size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      line = std::regex_replace(line, std::regex(" nps \\d+"), " nps N");
      line = std::regex_replace(line, std::regex(" time \\d+"), " time T");
      result.push_back(line);
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    return result;
  }

  MainThread* main = nullptr;
};

// MultiPV is 2, but candidate 1 keeps the score it was built with and so counts as not searched,
// and depth 1 has no earlier result to show for it.
TEST_F(FormatPvInfoTest, DepthOneLeavesOutLinesNotSearchedYet) {
  optionTable.find("MultiPV")->assign("2");
  candidate(0).score = 208;
  candidate(0).selectiveDepth = 3;
  EXPECT_EQ(lines(1), (std::vector<std::string>{
                          "info depth 1 seldepth 3 multipv 1 score cp 100 nodes 5000 nps N tbhits 0 time T pv e2e4 e7e5"}));
}

// The second line is told as depth 6, one less than asked, with previousScore: -20 * 100 / 208 is
// cut to -9.
TEST_F(FormatPvInfoTest, LaterDepthsShowThePreviousResultOfLinesNotSearchedYet) {
  optionTable.find("MultiPV")->assign("2");
  candidate(0).score = 35;
  candidate(1).previousScore = -20;
  candidate(1).selectiveDepth = 9;
  EXPECT_EQ(lines(7), (std::vector<std::string>{
                          "info depth 7 seldepth 0 multipv 1 score cp 16 nodes 5000 nps N tbhits 0 time T pv e2e4 e7e5",
                          "info depth 6 seldepth 9 multipv 2 score cp -9 nodes 5000 nps N tbhits 0 time T pv d2d4"}));
}

TEST_F(FormatPvInfoTest, NoMoreLinesThanCandidates) {
  optionTable.find("MultiPV")->assign("3");
  candidate(0).score = candidate(1).score = 0;
  EXPECT_EQ(lines(4).size(), 2u);
  optionTable.find("MultiPV")->assign("1");
  EXPECT_EQ(lines(4).size(), 1u);
}

// A score above beta is a lower bound, one at or below alpha an upper bound: 100 is marked when
// alpha is 100, but not between 99 and 101. The mark goes to the line at lineIndex; the other line
// has none.
TEST_F(FormatPvInfoTest, TheSearchedLineOutsideItsWindowIsABound) {
  optionTable.find("MultiPV")->assign("2");
  candidate(0).score = 100;
  candidate(1).score = 100;
  struct {
    size_t lineIndex;
    Value alpha, beta;
    const char* first;
    const char* second;
  } cases[] = {
      {0, -50, 50, " lowerbound", ""},
      {0, 100, 150, " upperbound", ""},
      {0, 99, 101, "", ""},
      {1, 150, 200, "", " upperbound"},
  };
  for (const auto& c : cases) {
    main->lineIndex = c.lineIndex;
    const auto text = lines(5, c.alpha, c.beta);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[0], std::string("info depth 5 seldepth 0 multipv 1 score cp 48") + c.first +
                           " nodes 5000 nps N tbhits 0 time T pv e2e4 e7e5");
    EXPECT_EQ(text[1], std::string("info depth 5 seldepth 0 multipv 2 score cp 48") + c.second +
                           " nodes 5000 nps N tbhits 0 time T pv d2d4");
  }
}

TEST_F(FormatPvInfoTest, TablebaseScoreReplacesAScoreThatIsNoMate) {
  optionTable.find("MultiPV")->assign("2");
  rootInTablebases = true;
  main->tablebaseHits = 7;
  candidate(0).score = 50;
  candidate(0).tablebaseScore = kValueTbWin - 10;
  candidate(1).score = kValueMate - 3;  // a mate stays, and may be a bound
  const auto text = lines(3, -100, 0);
  ASSERT_EQ(text.size(), 2u);
  // The 9 is the 7 hits counted by the thread plus 2 more for a root found in the tablebases.
  EXPECT_EQ(text[0], "info depth 3 seldepth 0 multipv 1 score cp 15261 nodes 5000 nps N tbhits 9 time T pv e2e4 e7e5");
  EXPECT_EQ(text[1], "info depth 3 seldepth 0 multipv 2 score mate 2 nodes 5000 nps N tbhits 9 time T pv d2d4");
  // Now the mate is the line being searched and lies above beta, so the bound shows.
  main->lineIndex = 1;
  EXPECT_NE(lines(3, -100, 0)[1].find("score mate 2 lowerbound nodes"), std::string::npos);
}

// The chances are those of wdlText for value 0 at ply 0, placed right after the score.
TEST_F(FormatPvInfoTest, WinDrawLossFollowsTheScoreWhenAsked) {
  optionTable.find("UCI_ShowWDL")->assign("true");
  candidate(0).score = 0;
  EXPECT_EQ(lines(2)[0],
            "info depth 2 seldepth 0 multipv 1 score cp 0 wdl 106 788 106 nodes 5000 nps N tbhits 0 time T pv e2e4 e7e5");
}

// Past a second the line shows how full the table is. The time and the speed
// come from one reading of the clock, a moment after the search's start
// (longer on a loaded machine).
TEST_F(FormatPvInfoTest, HashfullOnlyAfterOneSecond) {
  candidate(0).score = 0;
  EXPECT_EQ(lines(2)[0].find("hashfull"), std::string::npos);
  startedAgo(2000);
  const std::string line = formatPvInfo(main->rootBoard, 2, -kValueInfinite, kValueInfinite);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex(" nps (\\d+) hashfull (\\d+) tbhits 0 time (\\d+) pv"))) << line;
  EXPECT_EQ(std::stoi(m[2]), transpositionTable.hashfull()) << line;
  const long long time = std::stoll(m[3]);
  EXPECT_GT(time, 2000) << line;
  // Speed is nodes * 1000 / milliseconds in whole numbers: 2001 ms gives 2498.
  EXPECT_EQ(std::stoll(m[1]), 5000 * 1000 / time) << line;
}

TEST_F(FormatPvInfoTest, NodesAndSpeedSumEveryThread) {
  optionTable.find("Threads")->assign("3");
  main = threadPool.main();
  // A new pool size can bring a new main thread, so the fixture is set up again on it. The nodes
  // then add up to 5000 + 1000 + 4000 and the hits to 0 + 3.
  SetUp();
  threadPool.threads[1]->nodeCount = 1000;
  threadPool.threads[2]->nodeCount = 4000;
  threadPool.threads[2]->tablebaseHits = 3;
  candidate(0).score = 0;
  EXPECT_EQ(lines(2)[0], "info depth 2 seldepth 0 multipv 1 score cp 0 nodes 10000 nps N tbhits 3 time T pv e2e4 e7e5");
  // TearDown does not restore Threads, and it clears the candidates through main, so main must be
  // fetched again once the pool has changed.
  optionTable.find("Threads")->assign("1");
  main = threadPool.main();
}

}  // namespace
