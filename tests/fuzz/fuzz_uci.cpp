// Fuzz target: whole UCI sessions through the engine's command loop.
//
// An input is the console input of one session: its lines (at most
// kMaxLines) are fed to uciLoop, which runs here in the process on the engine
// started once, with its search threads and its console input thread (which
// calls this harness's stream buffer). The harness plays the controller's
// part and keeps a minute of fuzzing within bounds, and does nothing else:
//   - before every "go" it sends "stop", as a GUI does (option changes,
//     "ucinewgame" and "quit" go in as they come, also during a search:
//     they wait for its end without blocking the loop);
//   - after a "go" that must end by itself soon (depth 1 to 3 with at most
//     64 lines, depth 4 with at most four, either without the strength
//     limit, or at most 50000 nodes; neither "infinite", "ponder" nor
//     "perft"), for the first two such searches of a session, it waits for
//     that search's "bestmove" before the next line: one missing after
//     kSearchDeadline is a hang, and the run aborts;
//   - a "bench" runs as one of the current position, with the classical
//     evaluation and a node limit (at most kMostBenchNodes), so that it ends
//     by itself; lines after it meet it as they meet a search;
//   - a "perft" deeper than 3 is left out (it never looks at "stop"), and so
//     are options that reach outside the process (files, folders, the
//     network file, HTTP); "Threads" and "Hash" are capped;
//   - the session ends with "isready": the loop must get to it and answer
//     before the end of input ends the session like "quit". libFuzzer's own
//     -timeout bounds the whole session.
// Options a session changed are set back before the next one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "board/board.h"
#include "frontend/uci.h"
#include "fuzz_support.h"
#include "nnue/network.h"
#include "nnue/nnue.h"
#include "protocol/options.h"
#include "search/thread.h"

namespace {

constexpr size_t kMaxLines = 64;
constexpr std::chrono::seconds kSearchDeadline(8);
constexpr int kMostPerftDepth = 3;
constexpr int kMostAwaitedDepth = 4;
constexpr int kMostAwaitedLinesAtMostDepth = 4;
constexpr int kMostAwaitedLines = 64;
constexpr int64_t kMostAwaitedNodes = 50000;
constexpr int64_t kMostBenchNodes = 20000;
constexpr int kMostAwaitedSearches = 2;  // so that a session stays well inside libFuzzer's -timeout
constexpr double kMostThreads = 2;
constexpr double kMostHashMb = 16;

std::set<const Option*> leftOutOptions;
std::map<std::string, std::string> startValues;  // every option but the buttons
// The options as the session's lines so far leave them, once every line
// before has run (the engine's own table may not have them yet while a
// change waits for a search to end). No handlers.
OptionTable sessionOptions;

// Standard output: nothing is kept, but the "bestmove" lines are counted,
// every search's one report. Lines are written whole under the console
// output lock, from the search threads and the command thread.
class ReportCounter : public std::streambuf {
 public:
  // Waits until `count` reports have been written since the start; false
  // when kSearchDeadline passes first.
  bool awaitReports(uint64_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return written.wait_for(guard, kSearchDeadline, [&] { return reports >= count; });
  }

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    static const std::string kReport = "bestmove";
    std::lock_guard<std::mutex> guard(lock);
    for (std::streamsize i = 0; i < n; ++i) {
      if (text[i] == '\n') {
        column = 0;
        matching = true;
        continue;
      }
      if (matching && column < kReport.size()) {
        matching = text[i] == kReport[column];
        if (matching && column + 1 == kReport.size()) {
          ++reports;
          written.notify_all();
        }
      }
      ++column;
    }
    return n;
  }

 private:
  std::mutex lock;
  std::condition_variable written;
  uint64_t reports = 0;
  size_t column = 0;
  bool matching = true;  // the line so far is a beginning of "bestmove"
};

ReportCounter reportCounter;
uint64_t reportsSent = 0;  // "go" lines handed to the loop that report with "bestmove"

// Whether a "go" line may run, and whether it ends by itself soon, judged by
// the engine's own reading of its limits and the options in force.
struct GoVerdict {
  bool run = true;
  bool reports = false;  // ends with "bestmove" (every search but perft)
  bool awaited = false;
};

GoVerdict judgeGo(const std::string& line) {
  static BoardState st;
  static Board board;
  static const bool ready = board.setFromFen(kStartFen, false, &st, nullptr);
  (void)ready;
  std::istringstream is(line);
  std::string go;
  is >> go;
  bool ponder = false;
  const SearchLimits limits = readGoLimits(board, is, ponder);

  GoVerdict v;
  v.reports = limits.perft == 0;
  if (limits.perft)
    v.run = limits.perft <= kMostPerftDepth;
  if (limits.perft || limits.infinite || ponder)
    return v;
  const double lines = sessionOptions.asNumber("MultiPV");
  const bool strengthLimit = sessionOptions.asNumber("UCI_LimitStrength") != 0;
  const bool shallow = limits.depth >= 1 && limits.depth <= kMostAwaitedDepth &&
                       lines <= (limits.depth < kMostAwaitedDepth ? kMostAwaitedLines : kMostAwaitedLinesAtMostDepth);
  v.awaited = (shallow && !strengthLimit) || (limits.nodes >= 1 && limits.nodes <= kMostAwaitedNodes);
  return v;
}

// A "setoption" line as it may run: empty when it is left out.
std::string judgeSetoption(std::string line) {
  // The name and the value as the command loop reads them.
  std::istringstream is(line);
  std::string token, name, value;
  is >> token >> token;
  while (is >> token && token != "value")
    name += (name.empty() ? "" : " ") + token;
  while (is >> token)
    value += (value.empty() ? "" : " ") + token;

  const Option* option = optionTable.find(name);
  if (!option)
    return line;
  if (leftOutOptions.count(option))
    return "";
  const double most = option == optionTable.find("Threads") ? kMostThreads
                      : option == optionTable.find("Hash")  ? kMostHashMb
                                                            : 0;
  if (most > 0 && std::strtod(value.c_str(), nullptr) > most) {
    value = std::to_string(int(most));
    line = "setoption name " + name + " value " + value;
  }
  sessionOptions.find(name)->assign(value);
  return line;
}

// A "bench" line as it may run: the current position, classical, within a
// node limit taken from its third word when that is a number. Its "bestmove"
// is one more report.
std::string judgeBench(const std::string& line) {
  std::istringstream is(line);
  std::string word, hash, threads, limit;
  is >> word >> hash >> threads >> limit;
  const long long nodes = std::strtoll(limit.c_str(), nullptr, 10);
  const long long bounded = nodes >= 1 && nodes <= kMostBenchNodes ? nodes : kMostBenchNodes;
  // Its option lines leave "Threads" at 1, "Hash" at 16 and the classical evaluation on.
  sessionOptions.find("Threads")->assign("1");
  sessionOptions.find("Hash")->assign("16");
  sessionOptions.find("Use NNUE")->assign("false");
  return "bench 16 1 " + std::to_string(bounded) + " current nodes classical";
}

// One session's console input, handed to the command loop a line at a time.
// Each line is judged when the loop's input thread asks for it, once every
// line before it has run or waits its turn.
class SessionInput : public std::streambuf {
 public:
  SessionInput(const uint8_t* data, size_t size) {
    std::string line;
    for (size_t i = 0; i < size && raw.size() < kMaxLines; ++i) {
      if (data[i] == '\n') {
        raw.push_back(line);
        line.clear();
      } else
        line += char(data[i]);
    }
    if (!line.empty() && raw.size() < kMaxLines)
      raw.push_back(line);
  }

 protected:
  int_type underflow() override {
    if (awaiting) {
      if (!reportCounter.awaitReports(awaitedReports)) {
        std::fprintf(stderr, "fuzz_uci: a search that ends by itself has not reported after %lld s: %s\n",
                     static_cast<long long>(kSearchDeadline.count()), awaitedGoLine.c_str());
        std::abort();
      }
      awaiting = false;
    }
    if (!refill())
      return traits_type::eof();
    setg(&current[0], &current[0], &current[0] + current.size());
    return traits_type::to_int_type(current[0]);
  }

 private:
  struct Step {
    std::string text;
    bool reports;
    bool awaited;
  };

  bool refill() {
    while (queue.empty()) {
      if (next < raw.size())
        judge(raw[next++]);
      else if (!readySent) {
        readySent = true;
        queue.push_back({"isready", false, false});
      } else
        return false;
    }
    current = queue.front().text + "\n";
    reportsSent += queue.front().reports;
    awaiting = queue.front().awaited;
    if (awaiting) {
      awaitedReports = reportsSent;
      awaitedGoLine = queue.front().text;
    }
    queue.pop_front();
    return true;
  }

  void judge(std::string line) {
    std::string word = commandWord(line);
    if (word == "bench")
      line = judgeBench(line);
    if (word == "setoption") {
      line = judgeSetoption(line);
      if (line.empty())
        return;
    }
    GoVerdict go;
    if (word == "go") {
      go = judgeGo(line);
      if (!go.run)
        return;
    }
    if (word == "bench")
      go.reports = true;
    if (word == "go" || word == "bench")
      queue.push_back({"stop", false, false});
    const bool awaited = go.awaited && awaitedSearches < kMostAwaitedSearches;
    awaitedSearches += awaited;
    queue.push_back({line, go.reports, awaited});
  }

  std::vector<std::string> raw;
  size_t next = 0;
  std::deque<Step> queue;
  std::string current;
  bool awaiting = false;
  uint64_t awaitedReports = 0;  // the report count once the awaited search has reported
  std::string awaitedGoLine;
  bool readySent = false;
  int awaitedSearches = 0;
};

// Options a session changed go back to their values at the start.
void restoreOptions() {
  for (const auto& entry : startValues) {
    Option* option = optionTable.find(entry.first);
    if (option->asString() != entry.second)
      option->assign(entry.second);
    sessionOptions.find(entry.first)->assign(entry.second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startQuietEngine();
  std::cout.rdbuf(&reportCounter);
  initOptions(sessionOptions);

  // The network evaluation with the default network of the build, when it is
  // there; else the classical evaluation (a search would end the process on
  // a missing network).
  Option& evalFile = *optionTable.find("EvalFile");
  evalFile.assign(std::string(TORVANE_BUILD_FOLDER) + "/" + kDefaultEvalFile);
  initNnueFromOptions();
  if (!networkLoaded)
    optionTable.find("Use NNUE")->assign("false");

  for (const char* name : {"Debug Log File", "SyzygyPath", "EvalFile", "Persisted learning", "Read only learning"})
    leftOutOptions.insert(optionTable.find(name));
  if (!networkLoaded)
    leftOutOptions.insert(optionTable.find("Use NNUE"));
  for (const auto& entry : optionTable) {
    if (entry.first.compare(0, 9, "Live Book") == 0)
      leftOutOptions.insert(optionTable.find(entry.first));
    if (entry.second.kind() != "button")
      startValues[entry.first] = entry.second.asString();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  restoreOptions();
  SessionInput input(data, size);
  std::streambuf* saved = std::cin.rdbuf(&input);
  char program[] = "torvane";
  char* argv[] = {program, nullptr};
  uciLoop(1, argv);
  std::cin.rdbuf(saved);
  return 0;
}
