// The debug log file written by the real binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a FIFO's reader (opened without waiting) has been sent so far, read
// until it holds `text` or the engine's step limit passes.
std::string readFifoUntil(int reader, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + EngineProcess::defaultStepLimit();
  std::string got;
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready = {reader, POLLIN, 0};
    if (poll(&ready, 1, 100) < 0 && errno != EINTR)
      break;
    char buffer[4096];
    ssize_t n;
    while ((n = read(reader, buffer, sizeof buffer)) > 0)
      got.append(buffer, size_t(n));
  }
  return got;
}

// The engine, banner read (with SIGPIPE at its default action, as every
// EngineProcess starts it). Null when it does not start.
std::unique_ptr<EngineProcess> startEngine() {
  auto engine = std::make_unique<EngineProcess>();
  std::string banner;
  if (!engine->started() || !engine->readLine(banner))
    return nullptr;
  return engine;
}

bool answersReady(EngineProcess& engine) {
  engine.send("isready");
  const Lines lines = engine.readUntilLine("readyok");
  return !lines.empty() && lines.back() == "readyok";
}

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
      std::unique_ptr<EngineProcess> engine = startEngine();
      ASSERT_TRUE(engine) << what;
      if (duringASearch)
        engine->send("go infinite");
      engine->send("setoption name Debug Log File value " + name);
      Lines lines = answerBeforeReady(*engine);
      EXPECT_FALSE(anyStartsWith(lines, "bestmove")) << what;
      if (duringASearch) {
        engine->send("stop");
        lines = engine->readUntilPrefix("bestmove");
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_TRUE(startsWith(lines.back(), "bestmove ")) << what;
      }
      engine->send("quit");
      EXPECT_EQ(engine->waitExit(), 0) << what;
      EXPECT_EQ(engine->errorOutput(), "Unable to open debug log file " + name + "\n") << what;
    }
  std::filesystem::remove_all(folder);
}

// A write into the log that fails ends the log, not the engine: a FIFO whose
// reader leaves (the write would raise SIGPIPE), a full device. The failure
// is said once, idle or during a search, and a later name starts a new log.
TEST(DebugLogFile, AFailedWriteEndsTheLogAndTheEngineGoesOn) {
  const std::string folder = makeScratchDirectory("e2e-debug-log-failure");
  ASSERT_FALSE(folder.empty());
  const std::string fifo = folder + "/log.fifo";
  const std::string next = folder + "/next.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool readerLeaves : {true, false})
    for (const bool duringASearch : {false, true}) {
      const std::string name = readerLeaves ? fifo : "/dev/full";
      const std::string what = name + (duringASearch ? " during a search" : " idle");
      const int reader = readerLeaves ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      ASSERT_TRUE(!readerLeaves || reader >= 0) << what;
      std::unique_ptr<EngineProcess> engine = startEngine();
      ASSERT_TRUE(engine) << what;
      if (duringASearch)
        engine->send("go infinite");
      engine->send("setoption name Debug Log File value " + name);
      // On the full device this is the first write that fails.
      EXPECT_FALSE(anyStartsWith(answerBeforeReady(*engine), "bestmove")) << what;
      if (readerLeaves) {
        EXPECT_NE(readFifoUntil(reader, "<< readyok\n").find("<< readyok\n"), std::string::npos) << what;
        close(reader);
        // A line of the search most likely meets the closed FIFO, on its
        // thread, under the console output lock (those written just before
        // the close still went through); else the isready below meets it on
        // the command thread.
        for (int lines = 0; duringASearch && lines < 2; ++lines)
          engine->readUntilPrefix("info depth");
      }
      EXPECT_TRUE(answersReady(*engine)) << what;
      if (duringASearch) {
        engine->send("stop");
        const Lines lines = engine->readUntilPrefix("bestmove");
        EXPECT_TRUE(!lines.empty() && startsWith(lines.back(), "bestmove ")) << what;
      }
      engine->send("setoption name Debug Log File value " + next);
      EXPECT_TRUE(answersReady(*engine)) << what;
      engine->send("quit");
      EXPECT_EQ(engine->waitExit(), 0) << what;
      EXPECT_EQ(engine->errorOutput(), "Unable to write debug log file " + name + " (" +
                                           std::strerror(readerLeaves ? EPIPE : ENOSPC) + "); the log is closed\n")
          << what;
      EXPECT_EQ(fileLines(next), (Lines{">> isready", "<< readyok", ">> quit"})) << what;
      std::remove(next.c_str());
    }
  std::filesystem::remove_all(folder);
}

// While a log runs, a second name is only checked: one that cannot be opened
// is said, and none is emptied, created or waited on; the log stays in its
// first file.
TEST_F(DebugLogTest, ASecondNameIsOnlyChecked) {
  const std::string folder = makeScratchDirectory("e2e-debug-log-second");
  ASSERT_FALSE(folder.empty());
  const std::string existing = folder + "/existing.log";
  const std::string created = folder + "/new.log";
  const std::string lonelyFifo = folder + "/lonely.fifo";
  const std::string readFifo = folder + "/read.fifo";
  std::ofstream(existing) << "kept\n";
  ASSERT_EQ(mkfifo(lonelyFifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(readFifo.c_str(), 0600), 0);
  const int reader = open(readFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const struct {
    std::string name;
    bool opens;
  } seconds[] = {
      {folder + "/no-such-dir/x.log", false},
      {lonelyFifo, false},
      {folder, false},
      {existing, true},
      {created, true},
      {readFifo, true},
      {"/dev/null", true},
  };

  engine.send("setoption name Debug Log File value " + first);
  Lines expectedLog;
  std::string expectedErrors;
  for (const auto& second : seconds) {
    engine.send("setoption name Debug Log File value " + second.name);
    expectedLog.push_back(">> setoption name Debug Log File value " + second.name);
    if (!second.opens)
      expectedErrors += "Unable to open debug log file " + second.name + "\n";
  }
  EXPECT_EQ(answerBeforeReady(engine), Lines{});
  engine.send("quit");
  EXPECT_EQ(engine.waitExit(), 0);

  for (const char* line : {">> isready", "<< readyok", ">> quit"})
    expectedLog.push_back(line);
  EXPECT_EQ(fileLines(first), expectedLog);
  EXPECT_EQ(engine.errorOutput(), expectedErrors);
  EXPECT_EQ(fileText(existing), "kept\n");
  EXPECT_FALSE(fileExists(created));
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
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
    std::unique_ptr<EngineProcess> engine = startEngine();
    ASSERT_TRUE(engine) << name;
    engine->send("setoption name Debug Log File value " + name);
    EXPECT_EQ(answerBeforeReady(*engine), Lines{}) << name;
    engine->send("quit");
    EXPECT_EQ(engine->waitExit(), 0) << name;
    EXPECT_EQ(engine->errorOutput(), "") << name;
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
