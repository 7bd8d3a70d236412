// The benchmark's command lines from its arguments.
#include "frontend/bench.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/engine_environment.h"
#include "frontend/uci.h"

namespace {

using Lines = std::vector<std::string>;

// The two switch lines a run may place just before a position. Tests compare whole strings, so
// spelling and spacing must match the builder's output exactly.
const std::string classical = "setoption name Use NNUE value false";
const std::string network = "setoption name Use NNUE value true";

// Feeds an argument string to the builder as a stream, the way words after a command name would
// arrive. The board starts at the initial position and matters to the list only when the arguments
// say "current".
class BenchCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { board.setFromFen(kStartFen, false, &state, threadPool.main()); }

  Lines commands(const std::string& arguments) {
    std::istringstream is(arguments);
    return buildBenchCommands(board, is);
  }

  BoardState state;
  Board board;
};

TEST_F(BenchCommandsTest, DefaultsRunTheBuiltInListAtDepthThirteen) {
  // The 50 entries are 3 option lines and 47 positions, so the full run has 3 + 3 + 141 = 147
  // lines.
  ASSERT_EQ(benchDefaultList.size(), 50u);
  const Lines lines = commands("");
  // Spelling out every default must give the same list as passing none. The order is hash size,
  // threads, limit, position source, limit kind, evaluation kind.
  EXPECT_EQ(commands("16 1 13 default depth mixed"), lines);

  // Three set-up lines, the three Chess960 option lines unchanged, and three
  // lines for each of the 47 positions.
  ASSERT_EQ(lines.size(), 3u + 3u + 47u * 3u);
  // Index 3 is an option line from the list itself, so the first position takes indices 4 to 6
  // (switch, position, go) and the second begins at 7.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 7),
            (Lines{"setoption name Threads value 1", "setoption name Hash value 16", "ucinewgame",
                   "setoption name UCI_Chess960 value false", classical,
                   "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "go depth 13"}));
  EXPECT_EQ(lines[7], network);
  EXPECT_EQ(lines[8], "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  // The 47th position is odd in counting from 1, so the run ends on the classical evaluation.
  EXPECT_EQ(Lines(lines.end() - 5, lines.end()),
            (Lines{"setoption name UCI_Chess960 value true", classical,
                   "position fen bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 moves g2g3 d7d5 d2d4 "
                   "c8h3 c1g5 e8d6 g5e7 f7f6",
                   "go depth 13", "setoption name UCI_Chess960 value false"}));
}

TEST_F(BenchCommandsTest, MissingArgumentsTakeTheirDefaults) {
  const Lines lines = commands("64 4 5000 default movetime");
  // The hash size comes first in the arguments, but the Threads line comes first in the output:
  // "64 4" gives Threads 4 and Hash 64.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"setoption name Threads value 4", "setoption name Hash value 64", "ucinewgame"}));
  EXPECT_EQ(lines[6], "go movetime 5000");
  EXPECT_EQ(lines[4], classical);  // the mixed evaluation kind is the default
  EXPECT_EQ(commands("32")[1], "setoption name Hash value 32");
  EXPECT_EQ(commands("32")[6], "go depth 13");
}

TEST_F(BenchCommandsTest, CurrentPositionWithTheEvaluationTable) {
  std::istringstream moves("startpos moves e2e4");
  BoardStateListPtr states;
  // The move is already played on the board, so the expected line below holds the resulting FEN
  // and no "moves" part.
  setPosition(board, moves, states);
  // With "eval" as the limit kind the last line is a bare "eval", and the limit 13 appears
  // nowhere. A single position under the mixed kind gets the classical switch.
  EXPECT_EQ(commands("16 1 13 current eval"),
            (Lines{"setoption name Threads value 1", "setoption name Hash value 16", "ucinewgame", classical,
                   "position fen rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "eval"}));
}

TEST_F(BenchCommandsTest, EvaluationKindDecidesTheNetworkSwitch) {
  struct {
    const char* kind;
    std::string first, second;
  } cases[] = {{"mixed", classical, network}, {"classical", classical, classical}, {"NNUE", network, network}};
  for (const auto& c : cases) {
    // Indices 4 and 7 are the switch lines of the first two positions, enough to tell alternation
    // from a constant choice.
    const Lines lines = commands(std::string("16 1 5 default depth ") + c.kind);
    EXPECT_EQ(lines[4], c.first) << c.kind;
    EXPECT_EQ(lines[7], c.second) << c.kind;
  }
  // Any other word switches nothing.
  const Lines lines = commands("16 1 5 default depth nnue");
  // The kind is case-sensitive: "nnue" is not "NNUE". Without switch lines a position takes two
  // lines, 3 + 3 + 94 = 100 in all, and the first one moves up to index 4.
  EXPECT_EQ(lines.size(), 3u + 3u + 47u * 2u);
  EXPECT_EQ(lines[4], "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
}

// The list is a function of the settings and the entries alone: any entry
// list, option lines included, gives the same lines wherever it came from.
TEST(BenchCommands, FollowTheSettingsOverAnyEntryList) {
  // The hash size is left at its default, which is where the 16 below comes from.
  BenchSettings settings;
  settings.threads = "3";
  settings.limit = "7";
  settings.limitKind = "nodes";
  settings.evalKind = "NNUE";
  // The first FEN lacks its move counters and must come through as written, not completed.
  const Lines lines = benchCommands(settings, {"8/8/8/8/8/6k1/6p1/6K1 w - -", "setoption name MultiPV value 2",
                                               "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"});
  EXPECT_EQ(lines, (Lines{"setoption name Threads value 3", "setoption name Hash value 16", "ucinewgame", network,
                          "position fen 8/8/8/8/8/6k1/6p1/6K1 w - -", "go nodes 7", "setoption name MultiPV value 2",
                          network, "position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "go nodes 7"}));
  EXPECT_EQ(benchPositionCount(lines), 2);

  settings.limitKind = "eval";
  // An empty entry list still yields the three set-up lines.
  EXPECT_EQ(benchCommands(settings, {}), (Lines{"setoption name Threads value 3", "setoption name Hash value 16",
                                                "ucinewgame"}));
  // A position that ends in "eval" instead of "go" counts too.
  EXPECT_EQ(benchPositionCount(benchCommands(settings, {"8/8/8/8/8/6k1/6p1/6K1 w - -"})), 1);
}

TEST_F(BenchCommandsTest, PositionFileSkipsEmptyLinesAndRunsOptionLinesUnchanged) {
  // The process id keeps test processes running at the same time from sharing a file.
  const std::string path = testing::TempDir() + "torvane_bench_positions_" + std::to_string(getpid()) + ".txt";
  {
    // The inner scope closes the stream, so the text is on disk before the builder reads it.
    std::ofstream file(path);
    file << "8/8/8/8/8/6k1/6p1/6K1 w - -\n\nsetoption name MultiPV value 2\n\n"
         << "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1 moves e2e4\n";
  }
  // Option lines don't advance the alternation: the second position gets the network switch
  // although it is the third entry.
  EXPECT_EQ(commands("16 2 1000 " + path + " nodes"),
            (Lines{"setoption name Threads value 2", "setoption name Hash value 16", "ucinewgame", classical,
                   "position fen 8/8/8/8/8/6k1/6p1/6K1 w - -", "go nodes 1000", "setoption name MultiPV value 2",
                   network, "position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1 moves e2e4", "go nodes 1000"}));
  std::remove(path.c_str());
}

}  // namespace
