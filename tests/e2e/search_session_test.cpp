// Searches driven through the real binary as a GUI drives them: limits,
// stop and ponderhit, MultiPV, thread changes, and how the report reads.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_process.h"

namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// One "info" line of a principal variation.
const std::regex pvInfoLine(
    "info depth \\d+ seldepth \\d+ multipv \\d+ score (cp -?\\d+|mate -?\\d+)( lowerbound| upperbound)? "
    "nodes \\d+ nps \\d+( hashfull \\d+)? tbhits \\d+ time \\d+ pv( [a-h][1-8][a-h][1-8][nbrq]?)+");

// The number after `key` in an info line, or -1.
long long field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + " ");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 2));
}

std::string word(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + " ");
  if (at == std::string::npos)
    return "";
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

class SearchSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.started());
    std::string banner;
    ASSERT_TRUE(engine.readLine(banner));
    // Start-up (tables, threads, network) ends before the first command is read.
    ASSERT_EQ(answerBeforeReady(engine), Lines{});
  }

  // Sends the commands and returns the lines up to and including "bestmove".
  Lines search(const std::vector<std::string>& commands) {
    for (const std::string& c : commands)
      engine.send(c);
    return engine.readUntilPrefix("bestmove");
  }

  // Every session ends with "quit" and exit code 0 (a test that ended the
  // engine itself has its exit code kept).
  void TearDown() override {
    engine.send("quit");
    EXPECT_EQ(engine.waitExit(), 0) << engine.errorOutput();
  }

  // Lines written so far, without waiting for a search to end.
  Lines pending() { return answerBeforeReady(engine); }

  static std::string lastInfo(const Lines& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (startsWith(*it, "info depth"))
        return *it;
    return "";
  }

  // The last line of every principal variation reported at `depth`, by its
  // multipv number. A search slower than the report pacing (a loaded machine,
  // a sanitizer build) also reports lines during the iteration and adds
  // "currmove" lines; the last line of each number is the final one.
  static std::map<long long, std::string> finalLinesAt(const Lines& lines, long long depth) {
    std::map<long long, std::string> last;
    for (const std::string& line : lines)
      if (std::regex_match(line, pvInfoLine) && field(line, "depth") == depth)
        last[field(line, "multipv")] = line;
    return last;
  }

  static void expectNoBestMove(const Lines& lines) {
    for (const std::string& line : lines)
      EXPECT_FALSE(startsWith(line, "bestmove")) << line;
  }

  EngineProcess engine;
};

// White mates in two: 1. Ra6, and every defence allows mate next move.
const char* const kMateInTwo = "position fen kbK5/pp6/1P6/8/8/8/8/R7 w - - 0 1";

TEST_F(SearchSessionTest, MateIsFoundWithADepthOrAMateLimit) {
  struct {
    const char* go;
  } cases[] = {{"go depth 6"}, {"go mate 2"}};
  // How soon the rook sacrifice is searched depends on the evaluation: the
  // constructed network (a material count) keeps the depth predictable.
  engine.send("setoption name EvalFile value constructed-network.nnue");
  for (const auto& c : cases) {
    engine.send("ucinewgame");
    const Lines lines = search({kMateInTwo, c.go});
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines.back(), "bestmove a1a6")) << c.go << ": " << lines.back();
    EXPECT_EQ(word(lastInfo(lines), "score"), "mate") << lastInfo(lines);
    EXPECT_NE(lastInfo(lines).find(" score mate 2 "), std::string::npos) << lastInfo(lines);
  }
  // A mate limit stops as soon as the mate is found, long before the last depth.
  const Lines mated = search({"position fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "go mate 1"});
  EXPECT_TRUE(startsWith(mated.back(), "bestmove d1d8")) << mated.back();
  EXPECT_LT(field(lastInfo(mated), "depth"), 20) << lastInfo(mated);
}

TEST_F(SearchSessionTest, MateLimitsTooBigToDoubleStillEndTheSearch) {
  for (const char* go : {"go mate 1073741824", "go mate 2147483647", "go mate 99999999999"}) {
    engine.send("ucinewgame");
    const Lines lines = search({kMateInTwo, go});
    ASSERT_FALSE(lines.empty()) << go;
    EXPECT_TRUE(startsWith(lines.back(), "bestmove a1a6")) << go << ": " << lines.back();
    EXPECT_NE(lastInfo(lines).find(" score mate 2 "), std::string::npos) << lastInfo(lines);
  }
}

// "Opening variety" lifts evaluations only: a forced mate keeps its distance
// and sign, and a depth-limited search ends by itself.
TEST_F(SearchSessionTest, OpeningVarietyLeavesMatesAloneAndSearchesEnd) {
  engine.send("setoption name Opening variety value 40");
  Lines lines = search({"position fen rnbqkb1r/1p1pp1Qp/2p4n/5p2/p3P2P/P7/RPPPBPP1/1NB1K1NR w Kk - 0 8", "go depth 2"});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "bestmove e2h5 ponder h6f7");
  EXPECT_EQ(field(lastInfo(lines), "depth"), 2) << lastInfo(lines);
  EXPECT_NE(lastInfo(lines).find(" score mate 2 "), std::string::npos) << lastInfo(lines);
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("bound"), std::string::npos) << line;

  // Black is lost in every line here: no line may claim a mate for Black.
  engine.send("setoption name MultiPV value 50");
  engine.send("setoption name Opening variety value 20");
  lines = search({"position fen 1rb2b2/2pp2pr/5pPn/pP1k3p/1P2pB1P/1P1PqP1B/4P3/RNQK2NR b - - 4 20", "go depth 3"});
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
  for (const std::string& line : lines)
    if (startsWith(line, "info depth") && word(line, "score") == "mate") {
      EXPECT_LT(field(line, "mate"), 0) << line;
    }
  const auto last = finalLinesAt(lines, 3);
  EXPECT_EQ(last.size(), 36u);  // every legal move has its line
  int mates = 0;
  for (const auto& numbered : last)
    mates += word(numbered.second, "score") == "mate";
  EXPECT_GT(mates, 0);
}

TEST_F(SearchSessionTest, RootWithoutLegalMovesReportsMateOrStalemateAndNoMove) {
  struct {
    const char* position;
    const char* info;
  } cases[] = {
      {"position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0"},
      {"position fen 7k/8/6QK/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},
      // No legal move among the "searchmoves": nothing to search either.
      {"position startpos", "info depth 0 score cp 0"},
  };
  for (const auto& c : cases) {
    const bool restricted = std::string(c.position) == "position startpos";
    const Lines lines = search({c.position, restricted ? "go depth 3 searchmoves e2e5 e7e5" : "go depth 3"});
    // The search start names the evaluation in use first.
    ASSERT_EQ(lines.size(), 3u) << c.position;
    EXPECT_TRUE(startsWith(lines[0], "info string ")) << lines[0];
    EXPECT_EQ(lines[1], c.info);
    EXPECT_EQ(lines[2], "bestmove (none)");
  }
}

TEST_F(SearchSessionTest, InfiniteSearchReportsOnlyAfterStop) {
  engine.send("go infinite depth 3");  // ends by itself at depth 3, then waits
  const Lines searched = engine.readUntilPrefix("info depth 3 ");
  expectNoBestMove(searched);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  expectNoBestMove(pending());

  engine.send("stop");
  const Lines after = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(std::regex_match(after.back(), std::regex("bestmove [a-h][1-8][a-h][1-8]( ponder [a-h][1-8][a-h][1-8])?")))
      << after.back();
}

TEST_F(SearchSessionTest, StopEndsARunningSearchAtOnce) {
  engine.send("go infinite");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto sent = Clock::now();
  engine.send("stop");
  const Lines lines = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));  // only catches a search that ignores it
}

TEST_F(SearchSessionTest, PonderSearchContinuesUnderTheClockAfterPonderhit) {
  // While pondering no limit stops the search, however short the clock.
  engine.send("go ponder wtime 500 btime 500");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  expectNoBestMove(pending());

  // After "ponderhit" the clock counts from the "go": the time is already used up.
  const auto sent = Clock::now();
  engine.send("ponderhit");
  const Lines lines = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));  // only catches a search that ignores it
}

TEST_F(SearchSessionTest, PonderSearchThatEndsByItselfWaitsForPonderhit) {
  engine.send("go ponder depth 2");
  expectNoBestMove(engine.readUntilPrefix("info depth 2 "));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  expectNoBestMove(pending());
  engine.send("ponderhit");
  const Lines lines = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
}

TEST_F(SearchSessionTest, MultiPvLinesAreNumberedAndOrdered) {
  engine.send("setoption name MultiPV value 3");
  const Lines lines = search({"position startpos moves e2e4", "go depth 6"});
  for (const std::string& line : lines)
    if (startsWith(line, "info depth") && line.find(" currmove ") == std::string::npos) {
      EXPECT_TRUE(std::regex_match(line, pvInfoLine)) << line;
    }
  Lines last;  // the three lines of the final iteration
  for (const auto& numbered : finalLinesAt(lines, 6))
    last.push_back(numbered.second);
  ASSERT_EQ(last.size(), 3u);
  std::set<std::string> firstMoves;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(field(last[i], "multipv"), long(i + 1)) << last[i];
    firstMoves.insert(word(last[i], "pv"));
    if (i > 0 && word(last[i], "score") == "cp" && word(last[i - 1], "score") == "cp") {
      EXPECT_LE(field(last[i], "cp"), field(last[i - 1], "cp"));
    }
  }
  EXPECT_EQ(firstMoves.size(), 3u);
  EXPECT_TRUE(startsWith(lines.back(), "bestmove " + word(last[0], "pv") + " ")) << lines.back();

  // With fewer legal moves than lines only the legal moves are shown.
  const Lines few = search({"position fen 7k/8/8/8/8/8/8/K6R b - - 0 1", "go depth 3"});
  int lastDepthLines = 0;
  for (const std::string& line : few)
    if (startsWith(line, "info depth 3 ")) {
      EXPECT_EQ(field(line, "multipv"), ++lastDepthLines) << line;
    }
  EXPECT_EQ(lastDepthLines, 2);
}

TEST_F(SearchSessionTest, SearchmovesRestrictsEveryLine) {
  const Lines lines = search({"position startpos", "go depth 5 searchmoves a2a3 h2h4"});
  for (const std::string& line : lines) {
    if (startsWith(line, "info depth")) {
      const std::string first = word(line, "pv");
      EXPECT_TRUE(first == "a2a3" || first == "h2h4") << line;
    }
  }
  EXPECT_TRUE(startsWith(lines.back(), "bestmove a2a3") || startsWith(lines.back(), "bestmove h2h4")) << lines.back();
}

TEST_F(SearchSessionTest, ThreadChangesBetweenSearches) {
  const char* const threadCounts[] = {"4", "1", "3"};
  for (const char* threads : threadCounts) {
    engine.send(std::string("setoption name Threads value ") + threads);
    const Lines lines = search({"position startpos moves d2d4 d7d5", "go depth 7"});
    ASSERT_FALSE(lines.empty()) << threads;
    EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << threads << ": " << lines.back();
    EXPECT_EQ(field(lastInfo(lines), "depth"), 7) << lastInfo(lines);
  }
  // A search of the loop's position, set before the threads were recreated.
  engine.send("position startpos moves e2e4");
  engine.send("setoption name Threads value 2");
  EXPECT_TRUE(startsWith(search({"go depth 5"}).back(), "bestmove ")) << "after a thread change";
}

TEST_F(SearchSessionTest, EvalAndDisplayDuringASearchLeaveItAlone) {
  engine.send("position startpos moves d2d4 g8f6");
  engine.send("go infinite");
  for (int i = 0; i < 3; ++i) {
    engine.send("eval");
    engine.send("d");
  }
  const Lines during = pending();
  expectNoBestMove(during);
  bool table = false;
  for (const std::string& line : during)
    table = table || line.find("Final evaluation") != std::string::npos;
  EXPECT_TRUE(table);
  engine.send("stop");
  EXPECT_TRUE(startsWith(engine.readUntilPrefix("bestmove").back(), "bestmove ")) << "after stop";
}

TEST_F(SearchSessionTest, NodeLimitStopsCloseAboveIt) {
  const Lines lines = search({"position startpos", "go nodes 20000"});
  const long long nodes = field(lastInfo(lines), "nodes");
  EXPECT_GE(nodes, 20000) << lastInfo(lines);
  EXPECT_LT(nodes, 21000) << lastInfo(lines);
}

// Keeping the clock is measured by tools/clock_check.py; here only what does
// not depend on the machine's load: a fixed move time is used up, and a clock
// search ends by itself well within a generous bound.
TEST_F(SearchSessionTest, MoveTimeAndClockLimitsEndTheSearch) {
  struct {
    const char* go;
    int atLeastMs;
  } cases[] = {
      // The engine's clock counts whole milliseconds, so allow for the truncation.
      {"go movetime 300", 298},
      {"go wtime 1000 btime 1000 winc 10 binc 10", 0},
      {"go wtime 50 btime 50", 0},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    const Lines lines = search({"position startpos moves g1f3", c.go});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << c.go;
    EXPECT_GE(ms, c.atLeastMs) << c.go;
    EXPECT_LT(ms, 20000) << c.go;
  }
}

// A clock too short for any thinking still gets a searched move: the search
// ends right after its first iteration, with that iteration's line.
TEST_F(SearchSessionTest, ATinyClockEndsTheSearchRightAfterTheFirstIteration) {
  for (const char* go : {"go wtime 100 btime 100", "go wtime 500 btime 500"}) {
    engine.send("ucinewgame");  // the first node checks the clock
    const Lines lines = search({"position startpos", go});
    ASSERT_FALSE(lines.empty()) << go;
    const std::string info = lastInfo(lines);
    ASSERT_TRUE(std::regex_match(info, pvInfoLine)) << go << ": " << info;
    EXPECT_EQ(field(info, "depth"), 1) << info;
    EXPECT_LT(field(info, "nodes"), 1000) << info;
    EXPECT_EQ(lines.back().substr(0, lines.back().find(" ponder ")), "bestmove " + word(info, "pv")) << go;
  }
}

// A number too big for its field reads as the field's largest value, and the
// words after it still count.
TEST_F(SearchSessionTest, AnOversizedGoNumberKeepsTheLimitsAfterIt) {
  const Lines lines = search({"position startpos", "go wtime 99999999999999999999 depth 3"});
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
  EXPECT_EQ(field(lastInfo(lines), "depth"), 3) << lastInfo(lines);
}

TEST_F(SearchSessionTest, TheBestMoveComesWithItsExpectedReply) {
  const Lines lines = search({"position startpos", "go depth 8"});
  const std::string pv = lastInfo(lines).substr(lastInfo(lines).find(" pv ") + 4);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines.back(), m, std::regex("bestmove (\\S+) ponder (\\S+)"))) << lines.back();
  EXPECT_EQ(pv.substr(0, m[1].length() + 1 + m[2].length()), m[1].str() + " " + m[2].str()) << pv;
}

}  // namespace
