// The debug log file written by the real binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "support/scratch_directory.h"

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

// A name the log cannot use is reported and changes nothing, idle or during
// a search: the engine goes on answering, the search reports when stopped,
// and opening never waits (a FIFO without a reader is refused at once).
TEST(DebugLogFile, ANameThatCannotBeOpenedIsReportedAndTheEngineGoesOn) {
  const std::string folder = makeScratchDirectory("e2e-debug-log-names");
  ASSERT_FALSE(folder.empty());
  const std::string fifo = folder + "/log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string names[] = {folder + "/no-such-dir/x.log", fifo, folder};
  for (const std::string& name : names)
    for (bool duringASearch : {false, true}) {
      const std::string what = name + (duringASearch ? " during a search" : " idle");
      EngineProcess engine;
      ASSERT_TRUE(engine.started());
      std::string banner;
      ASSERT_TRUE(engine.readLine(banner));
      if (duringASearch)
        engine.send("go infinite");
      engine.send("setoption name Debug Log File value " + name);
      Lines lines = answerBeforeReady(engine);
      EXPECT_FALSE(anyStartsWith(lines, "bestmove")) << what;
      if (duringASearch) {
        engine.send("stop");
        lines = engine.readUntilPrefix("bestmove");
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << what;
      }
      engine.send("quit");
      EXPECT_EQ(engine.waitExit(), 0) << what;
      EXPECT_EQ(engine.errorOutput(), "Unable to open debug log file " + name + "\n") << what;
    }
  std::filesystem::remove_all(folder);
}

// Names that are no regular file but can be written serve as well: a
// character device, and a FIFO with a reader.
TEST(DebugLogFile, ADeviceOrAFifoWithAReaderServes) {
  const std::string folder = makeScratchDirectory("e2e-debug-log-fifo");
  ASSERT_FALSE(folder.empty());
  const std::string fifo = folder + "/log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const std::string& name : {std::string("/dev/null"), fifo}) {
    EngineProcess engine;
    ASSERT_TRUE(engine.started());
    std::string banner;
    ASSERT_TRUE(engine.readLine(banner));
    engine.send("setoption name Debug Log File value " + name);
    EXPECT_EQ(answerBeforeReady(engine), Lines{}) << name;
    engine.send("quit");
    EXPECT_EQ(engine.waitExit(), 0) << name;
    EXPECT_EQ(engine.errorOutput(), "") << name;
  }
  std::string logged;
  char buffer[256];
  ssize_t n;
  while ((n = read(reader, buffer, sizeof buffer)) > 0)
    logged.append(buffer, size_t(n));
  close(reader);
  EXPECT_EQ(logged, ">> isready\n<< readyok\n>> quit\n");
  std::filesystem::remove_all(folder);
}

// A log change that waits behind a search (here behind an option change that
// waits for it) takes effect in its turn, and every line after it in the
// input is logged, also those read while it waited.
TEST_F(DebugLogTest, AChangeThatWaitsLogsEveryLineAfterIt) {
  engine.send("go infinite");
  engine.send("setoption name Hash value 8");
  engine.send("setoption name Debug Log File value " + first);
  engine.send("stop");
  const Lines stopped = engine.readUntilPrefix("bestmove");
  ASSERT_FALSE(stopped.empty());
  ASSERT_TRUE(startsWith(stopped.back(), "bestmove ")) << stopped.back();
  engine.send("isready");
  engine.readUntilLine("readyok");
  engine.send("quit");
  engine.readToEnd();
  EXPECT_EQ(engine.waitExit(), 0);
  // The "stop" acted at once, and takes its place behind the waiting lines too.
  EXPECT_EQ(fileLines(first), (Lines{">> stop", ">> isready", "<< readyok", ">> quit"}));
}

}  // namespace
