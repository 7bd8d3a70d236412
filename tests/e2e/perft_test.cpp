// "go perft" on the real binary: the exact answer, and the leaf counts of the
// perft suites in tests/data for standard chess and Chess960.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_process.h"
#include "support/perft_file.h"

namespace {

using Lines = std::vector<std::string>;

// Positions of a perft suite file, those small enough for a quick run.
std::vector<PerftLine> suite(const std::string& name, uint64_t mostLeaves) {
  std::vector<PerftLine> cases;
  for (const PerftLine& p : readPerftFile(name, false))
    if (p.leaves <= mostLeaves)
      cases.push_back(p);
  return cases;
}

// Runs every case in one engine session; the division lines must add up to the total.
void runSuite(const std::vector<PerftLine>& cases, bool chess960) {
  ASSERT_FALSE(cases.empty());
  EngineProcess engine;
  std::string banner, blank;
  ASSERT_TRUE(engine.readLine(banner));
  engine.send(std::string("setoption name UCI_Chess960 value ") + (chess960 ? "true" : "false"));
  for (const PerftLine& c : cases) {
    engine.send("position fen " + c.fen);
    engine.send("go perft " + std::to_string(c.depth));
    const Lines lines = engine.readUntilPrefix("Nodes searched: ");
    ASSERT_TRUE(engine.readLine(blank));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Nodes searched: " + std::to_string(c.leaves)) << c.fen << " depth " << c.depth;
    uint64_t sum = 0;
    for (auto it = lines.begin(); it < lines.end() - 2; ++it) {
      const size_t colon = it->find(": ");
      ASSERT_NE(colon, std::string::npos) << *it;
      sum += std::stoull(it->substr(colon + 2));
    }
    EXPECT_EQ(sum, c.leaves) << c.fen;
  }
  engine.send("quit");
  EXPECT_EQ(engine.waitExit(), 0);
}

// Both suites, limited to positions of at most this many leaves.
constexpr uint64_t kQuickSuiteLeaves = 2500000;

TEST(PerftSuite, StandardPositions) { runSuite(suite("standard.tsv", kQuickSuiteLeaves), false); }

TEST(PerftSuite, Chess960Positions) { runSuite(suite("chess960.tsv", kQuickSuiteLeaves), true); }

TEST(PerftCommandLine, DepthThreeFromTheStartPosition) {
  EngineProcess engine({"go", "perft", "3"});
  const Lines lines = engine.readToEnd();
  const Lines expected = {
      "a2a3: 380", "b2b3: 420", "c2c3: 420", "d2d3: 539", "e2e3: 599", "f2f3: 380", "g2g3: 420",
      "h2h3: 380", "a2a4: 420", "b2b4: 421", "c2c4: 441", "d2d4: 560", "e2e4: 600", "f2f4: 401",
      "g2g4: 421", "h2h4: 420", "b1a3: 400", "b1c3: 440", "g1f3: 440", "g1h3: 400", "",
      "Nodes searched: 8902", ""};
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines[0].rfind("Torvane ", 0), 0u);
  EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), expected);
  EXPECT_EQ(engine.waitExit(), 0);
}

TEST(PerftCommandLine, DepthOneAndPositionsWithoutMoves) {
  EngineProcess engine;
  engine.send("go perft 1");
  Lines lines = engine.readUntilPrefix("Nodes searched: ");
  ASSERT_EQ(lines.size(), 1 + 20 + 2u);  // banner, moves, blank line, total
  for (size_t i = 1; i <= 20; ++i)
    EXPECT_EQ(lines[i].substr(4), ": 1") << lines[i];
  EXPECT_EQ(lines.back(), "Nodes searched: 20");
  std::string blank;
  ASSERT_TRUE(engine.readLine(blank));
  EXPECT_EQ(blank, "");

  engine.send("position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1");
  engine.send("go perft 4");
  lines = engine.readUntilPrefix("Nodes searched: ");
  EXPECT_EQ(lines, (Lines{"", "Nodes searched: 0"}));
  engine.send("quit");
  EXPECT_EQ(engine.waitExit(), 0);
}

}  // namespace
