// The debug log file written by the real binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

using Lines = std::vector<std::string>;

Lines fileLines(const std::string& path) {
  std::ifstream in(path);
  Lines lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.started());
    std::string banner;
    ASSERT_TRUE(engine.readLine(banner));
  }
  void TearDown() override {
    std::remove(first.c_str());
    std::remove(second.c_str());
  }

  // Files of this test alone: CTest runs the tests side by side.
  static std::string logPath(const char* which) {
    return testing::TempDir() + "torvane_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(getpid()) + "_" + which + ".log";
  }

  const std::string first = logPath("first");
  const std::string second = logPath("second");
  EngineProcess engine;
};

TEST_F(DebugLogTest, ConsoleTrafficIsLoggedWithItsDirection) {
  engine.send("setoption name Debug Log File value " + first);
  EXPECT_EQ(answerBeforeReady(engine), Lines{});
  // A second name leaves the first file in use.
  engine.send("setoption name Debug Log File value " + second);
  EXPECT_EQ(answerBeforeReady(engine), Lines{});
  // The benchmark's progress and totals go to the error stream, which is not logged.
  engine.send("bench 16 1 13 current eval");
  engine.send("quit");
  engine.readToEnd();
  EXPECT_EQ(engine.waitExit(), 0);

  const Lines log = fileLines(first);
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(Lines(log.begin(), log.begin() + 5),
            (Lines{">> isready", "<< readyok", ">> setoption name Debug Log File value " + second, ">> isready",
                   "<< readyok"}));
  EXPECT_EQ(log[5], ">> bench 16 1 13 current eval");
  EXPECT_EQ(log.back(), ">> quit");
  for (const std::string& line : log) {
    EXPECT_TRUE(line.rfind(">> ", 0) == 0 || line.rfind("<< ", 0) == 0) << line;
    EXPECT_EQ(line.find("Position:"), std::string::npos) << line;
    EXPECT_EQ(line.find("Nodes searched"), std::string::npos) << line;
  }
  EXPECT_FALSE(fileExists(second));
  EXPECT_NE(engine.errorOutput().find("Nodes searched"), std::string::npos);
}

TEST_F(DebugLogTest, EndOfInputStillEndsTheEngine) {
  engine.send("setoption name Debug Log File value " + first);
  engine.send("isready");
  EXPECT_EQ(engine.readUntilLine("readyok").back(), "readyok");
  EXPECT_EQ(engine.waitExit(), 0);  // closes the input first
  EXPECT_EQ(fileLines(first), (Lines{">> isready", "<< readyok"}));
}

TEST_F(DebugLogTest, UnopenableLogFileEndsWithExitCodeOne) {
  engine.send("setoption name Debug Log File value /nonexistent/dir/debug.log");
  EXPECT_EQ(engine.waitExit(), 1);
  EXPECT_EQ(engine.errorOutput(), "Unable to open debug log file /nonexistent/dir/debug.log\n");
}

}  // namespace
