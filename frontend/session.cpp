#include "frontend/session.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "frontend/debug_log.h"
#include "platform/clock.h"
#include "platform/native_thread.h"
#include "search/thread.h"

namespace {

// Where the console input thread and the main search thread meet the command
// thread: the session's incoming lines are guarded by sessionLock(), and
// every new line, report and end of a search is signalled on
// sessionSignal(). Both are never destroyed: a command may end the process
// (std::exit) while the input thread reads, and the main search thread may
// signal just after a session ended.
std::mutex& sessionLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::condition_variable& sessionSignal() {
  static std::condition_variable* const signal = new std::condition_variable;
  return *signal;
}

// The pool's listener while a session runs (on the main search thread).
void onMainThreadEvent() {
  { std::lock_guard<std::mutex> guard(sessionLock()); }
  sessionSignal().notify_all();
}

// One line of `input` without its line end; false at the end of the input (or
// a read error) before any character of a line. A last line without a line
// end still counts.
bool readConsoleLine(std::streambuf& input, std::string& line) {
  using Traits = std::streambuf::traits_type;
  line.clear();
  for (Traits::int_type c = input.sbumpc(); !Traits::eq_int_type(c, Traits::eof()); c = input.sbumpc()) {
    if (Traits::to_char_type(c) == '\n')
      return true;
    line += Traits::to_char_type(c);
  }
  return !line.empty();
}

// A controller that ends its lines with CR LF sends the CR as part of the line.
void dropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
}

bool actsOnTheSearch(const std::string& word) { return word == "stop" || word == "ponderhit"; }

// A search runs that nobody has stopped and that has not reported: it may
// go on until the controller stops it.
bool searchThinks() {
  return threadPool.searching() && !threadPool.stopRequested() && !threadPool.hasReported();
}

// A search has been stopped (or has reached its limit) and its "bestmove" is
// not out yet. Once the report is marked, whatever is printed next comes after
// it (the mark is set under the console output lock, with the line).
bool reportOwed() { return threadPool.searching() && threadPool.stopRequested() && !threadPool.hasReported(); }

class Session : private SearchWaiter {
 public:
  explicit Session(Game& game) : game(game), console(*std::cin.rdbuf()) {
    threadPool.mainThreadListener = onMainThreadEvent;
    if (!inputThread.start(readInput, this, 0)) {
      std::cerr << "Failed to create the console input thread." << std::endl;
      std::exit(EXIT_FAILURE);
    }
  }

  // The session ends with "quit" (or the end of input), the last line the
  // input thread reads before it ends.
  ~Session() {
    inputThread.join();
    threadPool.mainThreadListener = nullptr;
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs commands until "quit" or the end of input.
  void run() {
    while (!quitRead) {
      CommandLine line;
      {
        std::unique_lock<std::mutex> guard(sessionLock());
        sessionSignal().wait(guard, [this] { return !incoming.empty() || firstWaitingCanRun(); });
        // The waiting commands came before any new line.
        if (firstWaitingCanRun()) {
          guard.unlock();
          const CommandLine next = std::move(waiting.front());
          waiting.pop_front();
          runInTurn(next);
          continue;
        }
        line = std::move(incoming.front());
        incoming.pop_front();
      }
      take(line);
    }
    quit();
  }

 private:
  static void readInput(void* session) { static_cast<Session*>(session)->readLines(); }

  // The input thread: every line as soon as it comes, up to "quit" or the
  // end of input.
  void readLines() {
    while (true) {
      CommandLine line;
      const bool read = readConsoleLine(console, line.text);
      line.receivedAt = monotonicMs();
      if (read)
        dropCarriageReturn(line.text);
      else {
        line.text = "quit";  // the end of input ends the session like "quit"
        line.endOfInput = true;
      }
      const bool last = line.endOfInput || commandWord(line.text) == "quit";
      {
        std::lock_guard<std::mutex> guard(sessionLock());
        incoming.push_back(std::move(line));
      }
      sessionSignal().notify_all();
      if (last)
        return;
    }
  }

  // Whether a line may run now, once every line before it has.
  bool canRun(const CommandLine& line) const {
    const std::string word = commandWord(line.text);
    if (word == "isready")
      return !reportOwed();
    return !commandNeedsIdleEngine(line.text) || !threadPool.searching();
  }

  bool firstWaitingCanRun() const { return !waiting.empty() && canRun(waiting.front()); }

  // A line just read, outside a benchmark: runs it, or sets it aside.
  void take(const CommandLine& line) {
    const std::string word = commandWord(line.text);
    if (word == "quit")
      readQuit(line);
    else if (actsOnTheSearch(word))
      actOnTheSearch(line);
    else if (word == "isready" && searchThinks())
      runInTurn(line);
    else if (waiting.empty() && canRun(line))
      runInTurn(line);
    else
      waiting.push_back(line);
  }

  // A line read during a benchmark: only "stop", "ponderhit" and "quit" act.
  void takeDuringBench(const CommandLine& line) {
    const std::string word = commandWord(line.text);
    if (word == "quit")
      readQuit(line);
    else if (!actsOnTheSearch(word))
      waiting.push_back(line);
    else {
      // A "stop" taken once the current search has printed its result (or
      // is printing it) ends the next one: it is never lost between two
      // searches.
      if (word == "stop" && (!threadPool.searching() || threadPool.hasReported()))
        stopNextBenchSearch = true;
      actOnTheSearch(line);
    }
  }

  // "stop" or "ponderhit": in its turn when nothing waits; else on the
  // running search now, and again in its place behind the waiting lines.
  void actOnTheSearch(const CommandLine& line) {
    if (waiting.empty())
      runInTurn(line);
    else {
      runCommand(game, line, *this);
      waiting.push_back(line);
    }
  }

  // "quit" (or the end of input) read: the running search stops now; the
  // session quits once the command running now, if any, has returned.
  void readQuit(const CommandLine& line) {
    quitRead = true;
    quitLine = line;
    threadPool.requestStop();
  }

  // The waiting commands run in order, each search stopped at once; then
  // the quit step.
  void quit() {
    threadPool.requestStop();
    while (!waiting.empty()) {
      const CommandLine next = std::move(waiting.front());
      waiting.pop_front();
      if (!actsOnTheSearch(commandWord(next.text)))
        plainSearchWaiter().waitForSearch();
      runInTurn(next);
      threadPool.requestStop();
    }
    runInTurn(quitLine);
  }

  // Runs a line in its place in the order read: logged, then run. During a
  // benchmark this runs the "stop" and "ponderhit" lines it takes, which
  // leave the benchmark's state alone.
  void runInTurn(const CommandLine& line) {
    if (!line.endOfInput)
      DebugLog::logInput(line.text);
    const std::string word = commandWord(line.text);
    if (word == "bench")
      runBenchmark(line);
    else
      runCommand(game, line, *this);
    if (word == "go")
      reactToNewSearch(true);
  }

  // A benchmark, with the state that its searches' waits carry from one
  // search to the next.
  void runBenchmark(const CommandLine& line) {
    firstBenchSearch = true;
    stopNextBenchSearch = false;
    runCommand(game, line, *this);
    firstBenchSearch = stopNextBenchSearch = false;
  }

  // A search has just started, and the lines still waiting were all sent
  // after the command that started it: they meet it as if just read. A
  // "stop" or "ponderhit" acts on it now (and stays in its place), and, while
  // the search thinks, an "isready" is answered now (not for a benchmark,
  // which answers it at its end).
  void reactToNewSearch(bool answerIsready) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      const std::string word = commandWord(it->text);
      if (actsOnTheSearch(word))
        runCommand(game, *it, *this);
      if (answerIsready && word == "isready" && searchThinks()) {
        runInTurn(*it);
        it = waiting.erase(it);
      } else
        ++it;
    }
  }

  // The benchmark's wait for each of its searches: the console is heard
  // meanwhile. False once the session quits (also for a benchmark that was
  // waiting when "quit" came).
  bool waitForSearch() override {
    if (quitRead) {
      threadPool.requestStop();
      plainSearchWaiter().waitForSearch();
      return false;
    }
    if (firstBenchSearch) {
      firstBenchSearch = false;
      reactToNewSearch(false);
    }
    if (stopNextBenchSearch) {
      stopNextBenchSearch = false;
      threadPool.requestStop();
    }
    while (true) {
      CommandLine line;
      {
        std::unique_lock<std::mutex> guard(sessionLock());
        sessionSignal().wait(guard, [this] { return !incoming.empty() || !threadPool.searching(); });
        if (incoming.empty())
          break;
        line = std::move(incoming.front());
        incoming.pop_front();
      }
      takeDuringBench(line);
    }
    return !quitRead;
  }

  Game& game;
  std::streambuf& console;  // standard input's own buffer, read by the input thread

  // Command thread only.
  std::deque<CommandLine> waiting;  // taken, waiting their turn
  bool firstBenchSearch = false;     // the running benchmark has not waited for a search yet
  bool stopNextBenchSearch = false;  // a "stop" came after its current search's result
  bool quitRead = false;  // "quit" or the end of input has been taken
  CommandLine quitLine;

  // Guarded by sessionLock().
  std::deque<CommandLine> incoming;  // read, not yet taken

  NativeThread inputThread;
};

}  // namespace

void runSession(Game& game) {
  Session session(game);
  session.run();
}
