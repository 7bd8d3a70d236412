// The session run in the process on a scripted console, where a test can
// hold the main search thread at an exact moment of a search and see what
// the session makes of a line read then.
#include "frontend/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "search/thread.h"
#include "support/scratch_directory.h"

namespace {

using Lines = std::vector<std::string>;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Console input that the test writes line by line. Its reader (the session's
// input thread) blocks once it has read everything sent.
class ScriptedInput : public std::streambuf {
 public:
  void send(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    sent.push_back(line + "\n");
    changed.notify_all();
  }

  // Blocks until the reader has read every line sent and asks for more: the
  // session's input thread has handed the last line on to the session.
  void waitUntilAllRead() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return sent.empty() && readerWaits; });
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> guard(lock);
    readerWaits = true;
    changed.notify_all();
    changed.wait(guard, [this] { return !sent.empty(); });
    readerWaits = false;
    reading = std::move(sent.front());
    sent.pop_front();
    setg(&reading[0], &reading[0], &reading[0] + reading.size());
    return traits_type::to_int_type(reading[0]);
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> sent;  // not read yet
  bool readerWaits = false;
  std::string reading;  // the reader's own
};

// Standard output in whole lines. Each line is handed to `onLine` on the
// thread that wrote it, at its flush, while that thread holds the console
// output lock (which also guards the text not yet flushed).
class ConsoleOutput : public std::stringbuf {
 public:
  std::function<void(const std::string&)> onLine;  // set before anything is written

  // Waits until a line starting with `prefix` has been written; false when
  // `patience` passes first.
  bool waitForLine(const std::string& prefix, std::chrono::seconds patience) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, patience, [&] {
      for (const std::string& line : written)
        if (startsWith(line, prefix))
          return true;
      return false;
    });
  }

  Lines lines() {
    std::lock_guard<std::mutex> guard(lock);
    return written;
  }

 protected:
  int sync() override {
    std::istringstream flushed(str());
    str("");
    for (std::string line; std::getline(flushed, line);) {
      if (onLine)
        onLine(line);
      std::lock_guard<std::mutex> guard(lock);
      written.push_back(line);
      changed.notify_all();
    }
    return 0;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  Lines written;
};

// A session on the scripted console, run on a thread of its own; standard
// error is kept too (the benchmark's progress and report).
class ScriptedSession {
 public:
  ScriptedSession()
      : savedIn(std::cin.rdbuf(&input)), savedOut(std::cout.rdbuf(&output)), savedErr(std::cerr.rdbuf(errors.rdbuf())) {}

  ~ScriptedSession() {
    quit();
    std::cin.rdbuf(savedIn);
    std::cout.rdbuf(savedOut);
    std::cerr.rdbuf(savedErr);
  }

  void start() {
    session = std::thread([this] { runSession(game); });
  }

  // Sends "quit" and waits for the session's end.
  void quit() {
    if (session.joinable()) {
      input.send("quit");
      session.join();
    }
  }

  ScriptedInput input;
  ConsoleOutput output;
  std::ostringstream errors;  // read once the session has ended

 private:
  std::streambuf* savedIn;
  std::streambuf* savedOut;
  std::streambuf* savedErr;
  Game game;
  std::thread session;
};

class ScriptedSessionTest : public ScratchDirectoryTest {
 protected:
  ScriptedSessionTest() : ScratchDirectoryTest("session") {}
};

// Two middle-game positions, searched without limit: a benchmark's search
// here ends only when it is stopped.
const char* const kBenchPositions = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10\n"
                                    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19\n";

// Far longer than a healthy run takes (milliseconds, under a sanitizer
// too): the fault leaves the second search running for ever.
constexpr std::chrono::seconds kPatience(60);

// A "stop" read once a benchmark's search has printed its "bestmove" ends the
// benchmark's next search. The main search thread is held inside the write
// of the first search's "bestmove" (the line is out), while the test sends a
// "stop" and waits until the session's input thread has read it: the session
// takes it before that search has ended (while the main thread is held, or
// just after). The report's mark is set by then too.
TEST_F(ScriptedSessionTest, AStopReadJustAfterABenchSearchsBestmoveEndsTheNextSearch) {
  {
    std::ofstream file(path("positions.epd"));
    file << kBenchPositions;
  }
  ScriptedSession console;
  bool held = false, markedWhileWritten = false;
  console.output.onLine = [&](const std::string& line) {
    if (held || !startsWith(line, "bestmove"))
      return;
    held = true;
    markedWhileWritten = threadPool.hasReported();
    console.input.send("stop");
    console.input.waitUntilAllRead();
  };
  console.start();
  // The first "stop" meets the first search, which runs until stopped.
  console.input.send("bench 16 1 0 " + path("positions.epd") + " infinite classical");
  console.input.send("stop");
  ASSERT_TRUE(console.output.waitForLine("bestmove", kPatience));

  // "isready" waits for the benchmark's end.
  console.input.send("isready");
  const bool ready = console.output.waitForLine("readyok", kPatience);
  if (!ready)
    console.input.send("stop");  // the second search still runs
  EXPECT_TRUE(markedWhileWritten) << "the \"bestmove\" line was out before its search was marked as reported";
  EXPECT_TRUE(ready) << "the \"stop\" sent after the first \"bestmove\" did not end the second search";
  ASSERT_TRUE(console.output.waitForLine("readyok", kPatience));
  int bestMoves = 0;
  for (const std::string& line : console.output.lines())
    bestMoves += startsWith(line, "bestmove ");
  EXPECT_EQ(bestMoves, 2);
  console.quit();
  EXPECT_NE(console.errors.str().find("Nodes searched"), std::string::npos) << console.errors.str();
}

}  // namespace
