// The "bench" command through the real binary: its report, its failure on a
// missing position file, and the node-count signature kept in tests/data.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "support/sanitizers.h"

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
