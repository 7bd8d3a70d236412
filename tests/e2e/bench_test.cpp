// The "bench" command through the real binary: its report, its failure on a
// missing position file, and the node-count signature kept in tests/data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "frontend/bench.h"
#include "support/sanitizers.h"
#include "support/scratch_directory.h"

namespace {

#ifdef NDEBUG
constexpr bool kOptimised = !kSanitizedBuild;
#else
constexpr bool kOptimised = false;
#endif

std::vector<std::string> words(const std::string& text) {
  std::istringstream is(text);
  std::vector<std::string> result;
  std::string w;
  while (is >> w)
    result.push_back(w);
  return result;
}

// Runs "bench" with the arguments on the command line; returns the exit code
// and the error stream.
int runBench(const std::string& arguments, std::string& errors) {
  std::vector<std::string> args = words(arguments);
  args.insert(args.begin(), "bench");
  EngineProcess engine(args);
  if (!engine.started())
    return -1;
  engine.readToEnd();
  const int code = engine.waitExit();
  errors = engine.errorOutput();
  return code;
}

long long reported(const std::string& errors, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(errors, m, std::regex(label + " *: (\\d+)")))
    return -1;
  return std::stoll(m[1]);
}

TEST(Bench, EvaluationOfTheCurrentPositionCountsOnePositionAndNoNodes) {
  std::string errors;
  ASSERT_EQ(runBench("16 1 13 current eval", errors), 0) << errors;
  EXPECT_NE(errors.find("\nPosition: 1/1\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Position: 2"), std::string::npos) << errors;
  EXPECT_EQ(reported(errors, "Nodes searched"), 0) << errors;
  EXPECT_EQ(reported(errors, "Nodes/second"), 0) << errors;
  EXPECT_GE(reported(errors, "Total time \\(ms\\)"), 1) << errors;
  // No debug counter is fed, so no counter line precedes the summary.
  EXPECT_EQ(errors.find("Total "), errors.find("Total time")) << errors;
}

TEST(Bench, MissingPositionFileEndsWithExitCodeOne) {
  std::string errors;
  EXPECT_EQ(runBench("16 1 13 /nonexistent/positions.epd", errors), 1);
  EXPECT_EQ(errors, "Unable to open file /nonexistent/positions.epd\n");
}

// A benchmark keeps the console heard, as a search does. Its searches here
// would not end by themselves within any test's patience: an infinite one,
// and one whose depth the strength limit replaces by 33.
class StoppableBench : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.started());
    std::string banner;
    ASSERT_TRUE(engine.readLine(banner));
  }

  // Starts a benchmark with `arguments` and waits until its search runs.
  void startBench(const std::string& arguments) {
    engine.send("bench " + arguments);
    const std::vector<std::string> lines = engine.readUntilPrefix("info depth");
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(startsWith(lines.back(), "info depth")) << lines.back();
  }

  EngineProcess engine;
};

const char* const kNeverEndingBenches[] = {"16 1 0 current infinite classical", "16 1 1 current depth classical"};

// "stop" ends the benchmark's current search; the benchmark then reports, and
// an "isready" sent before the "stop" is answered only once it is done.
TEST_F(StoppableBench, StopEndsItsSearchAndIsreadyWaitsForItsEnd) {
  for (const char* arguments : kNeverEndingBenches) {
    if (std::string(arguments).find("depth") != std::string::npos)
      engine.send("setoption name UCI_LimitStrength value true");
    ASSERT_NO_FATAL_FAILURE(startBench(arguments));
    engine.send("isready\nstop");
    const std::vector<std::string> lines = engine.readUntilLine("readyok");
    ASSERT_FALSE(lines.empty()) << arguments;
    ASSERT_EQ(lines.back(), "readyok") << arguments;
    ASSERT_GE(lines.size(), 2u) << arguments;
    EXPECT_TRUE(startsWith(lines[lines.size() - 2], "bestmove ")) << arguments << ": " << lines[lines.size() - 2];
  }
  engine.send("quit");
  ASSERT_EQ(engine.waitExit(), 0);
  const std::string errors = engine.errorOutput();
  EXPECT_EQ(reported(errors, "Nodes searched") > 0, true) << errors;
  // Both benchmarks reported.
  EXPECT_NE(errors.find("Nodes searched"), errors.rfind("Nodes searched")) << errors;
}

// The longest search time that the "info" lines among `lines` report, ms (0
// without any).
long long longestReportedTime(const std::vector<std::string>& lines) {
  long long longest = 0;
  for (const std::string& line : lines) {
    const size_t at = line.find(" time ");
    if (startsWith(line, "info") && at != std::string::npos)
      longest = std::max(longest, std::stoll(line.substr(at + 6)));
  }
  return longest;
}

// A benchmark stopped as a GUI stops it: its first search once it runs, and
// then every next one by a "stop" sent the moment the "bestmove" before it is
// read. Such a "stop" ends the next search, which would otherwise run its
// whole movetime. It meets the benchmark anywhere between a search's report
// and the next search's start, hence several searches and a few tries (the
// in-process session test holds the exact moment).
TEST_F(StoppableBench, AStopSentOnReadingABestmoveEndsTheNextSearch) {
  // The built-in list's first middle games (after its option line and the start position).
  const std::vector<std::string> middleGames(benchDefaultList.begin() + 2, benchDefaultList.begin() + 10);
  const int searches = int(middleGames.size());
  const std::string folder = makeScratchDirectory("e2e-bench-stops");
  ASSERT_FALSE(folder.empty());
  const std::string positions = folder + "/middle-games.epd";
  {
    std::ofstream file(positions);
    for (const std::string& fen : middleGames)
      file << fen << "\n";
  }
  // A stopped search reports within milliseconds; one that was not stopped
  // reports this movetime.
  const long long moveTime = 10000;
  const int tries = kThreadSanitizer ? 2 : 4;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(startBench("16 1 " + std::to_string(moveTime) + " " + positions + " movetime classical"));
    engine.send("stop");
    for (int search = 1; search <= searches; ++search) {
      const std::vector<std::string> lines = engine.readUntilPrefix("bestmove");
      ASSERT_FALSE(lines.empty()) << "try " << attempt << ", search " << search;
      ASSERT_TRUE(startsWith(lines.back(), "bestmove ")) << "try " << attempt << ", search " << search;
      if (search < searches)
        engine.send("stop");
      if (search > 1) {
        EXPECT_LT(longestReportedTime(lines), moveTime / 2)
            << "try " << attempt << ": the \"stop\" after search " << search - 1 << " did not end search " << search;
      }
    }
    answerBeforeReady(engine);  // the benchmark's end
  }
  engine.send("quit");
  ASSERT_EQ(engine.waitExit(), 0);
  // Every benchmark ran to its end and reported.
  const std::string errors = engine.errorOutput();
  size_t reports = 0;
  for (size_t at = errors.find("Nodes searched"); at != std::string::npos; at = errors.find("Nodes searched", at + 1))
    ++reports;
  EXPECT_EQ(reports, size_t(tries)) << errors;
  std::filesystem::remove_all(folder);
}

// "quit" and the end of input end a running benchmark, without its report,
// and then the engine.
TEST(Bench, QuitAndTheEndOfInputEndARunningBenchAndTheEngine) {
  for (bool endOfInput : {false, true}) {
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    engine.send("bench 16 1 0 current infinite classical");
    engine.readUntilPrefix("info depth");
    if (endOfInput)
      engine.closeInput();
    else
      engine.send("quit");
    const std::vector<std::string> lines = engine.readToEnd();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << lines.back();
    EXPECT_EQ(engine.waitExit(), 0) << (endOfInput ? "end of input" : "quit");
    EXPECT_EQ(engine.errorOutput().find("Nodes searched"), std::string::npos) << engine.errorOutput();
  }
}

// tests/data/bench.sig holds one line per bench variant: the arguments, a
// colon and the expected node total. Lines starting with '#' are comments.
TEST(Bench, NodeCountsMatchTheSignature) {
  if (!kOptimised)
    GTEST_SKIP() << "the signature is checked by the optimised builds";
  std::ifstream sig(std::string(TORVANE_TEST_DATA) + "/bench.sig");
  ASSERT_TRUE(sig.is_open());
  std::string line;
  int variants = 0;
  while (std::getline(sig, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    const size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string arguments = line.substr(0, colon);
    const long long expected = std::stoll(line.substr(colon + 1));
    std::string errors;
    ASSERT_EQ(runBench(arguments, errors), 0) << arguments << "\n" << errors;
    EXPECT_EQ(reported(errors, "Nodes searched"), expected) << "bench " << arguments;
    ++variants;
  }
  EXPECT_GT(variants, 0);
}

}  // namespace
