#include "frontend/uci.h"

#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "board/bitboard.h"
#include "eval/context.h"
#include "eval/evaluate.h"
#include "experience/experience.h"
#include "experience/learning.h"
#include "experience/live_book.h"
#include "frontend/bench.h"
#include "frontend/debug_log.h"
#include "frontend/identity.h"
#include "nnue/nnue.h"
#include "platform/clock.h"
#include "platform/native_thread.h"
#include "platform/output.h"
#include "protocol/uci_text.h"
#include "search/thread.h"
#include "tablebases/tablebases.h"

namespace {

void waitForMainThread() {
  if (MainThread* main = threadPool.main())
    main->waitUntilIdle();
}

// Guards the stream buffer of std::cin: the console input thread reads
// through it, and the debug log puts its own in its place.
std::mutex consoleInputLock;

void onDebugLogFile(const Option& o) {
  std::lock_guard<std::mutex> guard(consoleInputLock);
  DebugLog::start(o.asString());
}
void onThreads(const Option& o) { threadPool.resize(size_t(o.asNumber())); }
void onHash(const Option& o) { threadPool.resizeHash(size_t(o.asNumber())); }
void onClearHash(const Option&) { clearSearch(); }

void onSyzygyPath(const Option& o) {
  waitForMainThread();
  initTablebases(o.asString());
}

void onNetworkOption(const Option&) {
  waitForMainThread();
  initNnueFromOptions();
}

void onLiveBookUrl(const Option& o) {
  waitForMainThread();
  setLiveBookUrl(o.asString());
}

void onLiveBookTimeout(const Option& o) {
  waitForMainThread();
  setLiveBookTimeout(long(o.asNumber()));
}

void onLiveBookDepth(const Option& o) {
  waitForMainThread();
  setLiveBookDepth(int(o.asNumber()));
}

void onFullDepthThreads(const Option& o) { threadPool.setFullDepthThreads(int(o.asNumber())); }

void onPersistedLearning(const Option& o) {
  waitForMainThread();
  if (o.equals("Off"))
    readLearningMode();
  else
    initExperience();
}

bool chess960Option() { return optionTable.asNumber("UCI_Chess960") != 0; }

// Only the command thread starts searches, so for the command thread the
// answer holds until its next "go". Reading the flag under the thread's lock
// also makes the ended search's writes to the thread visible here.
bool mainThreadIsSearching() {
  MainThread* main = threadPool.main();
  if (!main)
    return false;
  std::lock_guard<std::mutex> guard(main->lock);
  return main->searching;
}

// The running search has printed (or is printing) its "bestmove" or perft
// total; it may still be busy with what follows (learning, the live book's
// contribution).
bool searchHasReported() {
  MainThread* main = threadPool.main();
  return main && main->reported;
}

// A "Threads" change recreates the search threads; the loop's board must then
// refer to the new main thread before anything makes moves on it.
void followMainThread(Board& board) { board.thread = threadPool.main(); }

// The name of a "setoption" line: the word after "setoption" ("name") is
// skipped, the name runs up to the word "value", which is read too.
std::string readOptionName(std::istringstream& is) {
  std::string token, name;
  is >> token;  // "name"
  while (is >> token && token != "value")
    name += (name.empty() ? "" : " ") + token;
  return name;
}

}  // namespace

const OptionHandlers engineOptionHandlers = [] {
  OptionHandlers h;
  h.onDebugLogFile = onDebugLogFile;
  h.onThreads = onThreads;
  h.onHash = onHash;
  h.onClearHash = onClearHash;
  h.onSyzygyPath = onSyzygyPath;
  h.onUseNnue = onNetworkOption;
  h.onEvalFile = onNetworkOption;
  h.onLiveBookUrl = onLiveBookUrl;
  h.onLiveBookTimeout = onLiveBookTimeout;
  h.onLiveBookDepth = onLiveBookDepth;
  h.onFullDepthThreads = onFullDepthThreads;
  h.onPersistedLearning = onPersistedLearning;
  return h;
}();

void setOption(std::istringstream& is) {
  const std::string name = readOptionName(is);
  std::string token, value;
  while (is >> token)
    value += (value.empty() ? "" : " ") + token;

  if (Option* option = optionTable.find(name))
    option->assign(value);
  else
    std::cout << syncOut << "No such option: " << name << std::endl << syncEnd;
}

void setPosition(Board& board, std::istringstream& is, BoardStateListPtr& states) {
  std::string token, fen;
  is >> token;
  if (token == "startpos") {
    fen = kStartFen;
    is >> token;  // "moves"
  } else if (token == "fen") {
    while (is >> token && token != "moves")
      fen += token + " ";
  } else
    return;

  BoardStateListPtr fresh(new BoardStateList(1));
  if (!board.setFromFen(fen, chess960Option(), &fresh->back(), threadPool.main())) {
    if (!fen.empty() && fen.back() == ' ')
      fen.pop_back();
    std::cout << syncOut << "info string Invalid FEN rejected: " << fen << std::endl << syncEnd;
    return;
  }
  states = std::move(fresh);

  while (is >> token) {
    const Move m = parseMove(board, token);
    if (m == MOVE_NONE)
      break;
    states->emplace_back();
    board.makeMove(m, states->back(), board.givesCheck(m));
  }
}

// Reads the signed decimal number of one "go" field from the stream, as
// `is >> field` would, except that a number too big (or too small) for the
// field gives its largest (or smallest) value and leaves the stream good, so
// that the words after it are still read. Characters after the digits stay
// in the stream. Without a number the field becomes 0 and the stream fails.
template <typename Int>
void readGoNumber(std::istream& is, Int& field) {
  field = 0;
  is >> std::ws;
  const bool negative = is.peek() == '-';
  if (negative || is.peek() == '+')
    is.get();
  if (!std::isdigit(is.peek())) {
    is.setstate(std::ios::failbit);
    return;
  }
  // The magnitude is gathered as an unsigned number, saturating at the
  // largest magnitude the field can take on that side.
  using Limits = std::numeric_limits<Int>;
  const uint64_t most = negative ? uint64_t(-(Limits::min() + 1)) + 1 : uint64_t(Limits::max());
  uint64_t magnitude = 0;
  while (std::isdigit(is.peek())) {
    const uint64_t digit = uint64_t(is.get() - '0');
    magnitude = magnitude > (most - digit) / 10 ? most : magnitude * 10 + digit;
  }
  if (negative)
    field = magnitude == most ? Limits::min() : Int(-Int(magnitude));
  else
    field = Int(magnitude);
}

SearchLimits readGoLimits(const Board& board, std::istringstream& is, bool& ponder) {
  SearchLimits limits;
  limits.startTime = monotonicMs();  // the time spent reading counts against the search
  ponder = false;

  // A malformed number leaves its field at 0 and fails the stream, which
  // ends the reading; the search starts with what was read.
  std::string token;
  while (is >> token) {
    if (token == "searchmoves")
      while (is >> token)
        limits.searchMoves.push_back(parseMove(board, token));
    else if (token == "wtime")
      readGoNumber(is, limits.time[WHITE]);
    else if (token == "btime")
      readGoNumber(is, limits.time[BLACK]);
    else if (token == "winc")
      readGoNumber(is, limits.increment[WHITE]);
    else if (token == "binc")
      readGoNumber(is, limits.increment[BLACK]);
    else if (token == "movestogo")
      readGoNumber(is, limits.movesToGo);
    else if (token == "depth")
      readGoNumber(is, limits.depth);
    else if (token == "nodes")
      readGoNumber(is, limits.nodes);
    else if (token == "movetime")
      readGoNumber(is, limits.moveTime);
    else if (token == "mate")
      readGoNumber(is, limits.mate);
    else if (token == "perft")
      readGoNumber(is, limits.perft);
    else if (token == "infinite")
      limits.infinite = 1;
    else if (token == "ponder")
      ponder = true;
  }
  return limits;
}

void goCommand(Board& board, std::istringstream& is, BoardStateListPtr& states, TimePoint receivedAt) {
  bool ponder = false;
  SearchLimits limits = readGoLimits(board, is, ponder);
  if (receivedAt)
    limits.startTime = receivedAt;
  threadPool.startSearch(board, states, limits, ponder);
}

void runEvalCommand(const Board& board) {
  // An idle engine evaluates with the main thread's tables and style state,
  // as its searches do. A running search keeps its threads' tables to
  // itself, so then the command takes tables of its own.
  std::unique_ptr<EvalContext> ownContext;
  EvalContext* context = threadPool.main();
  if (!context || mainThreadIsSearching()) {
    ownContext.reset(new EvalContext());
    context = ownContext.get();
  }
  BoardStateList states(1);
  Board evalBoard;
  evalBoard.setFromFen(board.toFen(), chess960Option(), &states.back(), context);

  verifyNnue();
  std::cout << syncOut << "\n" << traceEvaluation(evalBoard) << std::endl << syncEnd;
}

std::string boardDisplayText(const Board& board) {
  std::ostringstream ss;
  board.writePicture(ss);

  if (popcount(board.pieces()) <= maxTablebasePieces && !board.canCastle(ANY_CASTLING)) {
    std::unique_ptr<BoardState> st(new BoardState());
    Board probe;
    probe.setFromFen(board.toFen(), board.chess960, st.get(), board.thread);
    ProbeState wdlState, dtzState;
    const WdlOutcome wdl = wdlAt(probe, wdlState);
    const int dtz = dtzAt(probe, dtzState);
    ss << "\nTablebases WDL: " << std::setw(4) << wdlOutcomeText(wdl) << " (" << probeStateText(wdlState) << ")"
       << "\nTablebases DTZ: " << std::setw(4) << dtz << " (" << probeStateText(dtzState) << ")";
  }
  return ss.str();
}

void runBench(Board& board, std::istringstream& arguments, BoardStateListPtr& states) {
  const std::vector<std::string> commands = buildBenchCommands(board, arguments);
  const int64_t positions = benchPositionCount(commands);

  // The benchmark's games are never saved as experience, and the game it
  // interrupts keeps its learning state.
  const LearningStateScope learning;
  TimePoint start = monotonicMs();
  int64_t index = 1;
  uint64_t nodes = 0;
  for (const std::string& command : commands) {
    std::istringstream is(command);
    std::string token;
    is >> std::skipws >> token;

    if (token == "go" || token == "eval") {
      std::cerr << "\nPosition: " << index++ << "/" << positions << std::endl;
      if (token == "go") {
        goCommand(board, is, states);
        threadPool.main()->waitUntilIdle();
        nodes += threadPool.nodesSearched();
      } else
        runEvalCommand(board);
    } else if (token == "setoption") {
      setOption(is);
      // A "Threads" line recreates the search threads; the board follows.
      board.thread = threadPool.main();
    } else if (token == "position")
      setPosition(board, is, states);
    else if (token == "ucinewgame") {
      learningNewGameStep(false);
      clearSearch();
      start = monotonicMs();  // clearing the table is not part of the measurement
    }
  }

  const TimePoint elapsed = monotonicMs() - start + 1;
  printBenchReport(elapsed, nodes);
}

namespace {

// A command line and the time it was read: a "go" counts its time from then,
// also when it has to wait for the search before it.
struct CommandLine {
  std::string text;
  TimePoint receivedAt = 0;
};

std::string firstWord(const std::string& text) {
  std::istringstream is(text);
  std::string word;
  is >> word;
  return word;
}

// A controller that ends its lines with CR LF sends the CR as part of the line.
void dropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
}

// Commands that rebuild or replace what a running search uses, and so run
// only while no search runs: "go", "ucinewgame", "bench", and "setoption" of
// an option whose handler rebuilds a shared object (every handler but those
// of "Debug Log File" and "Full depth threads", which apply at once).
bool needsIdleEngine(const std::string& text) {
  std::istringstream is(text);
  std::string word;
  is >> word;
  if (word == "go" || word == "ucinewgame" || word == "bench")
    return true;
  if (word != "setoption")
    return false;
  const Option* option = optionTable.find(readOptionName(is));
  return option && option->onChange && option->onChange != onDebugLogFile &&
         option->onChange != onFullDepthThreads;
}

// The loop's game: the position and, until "go" hands it over, its history.
struct Game {
  Game() : states(new BoardStateList(1)) {
    board.setFromFen(kStartFen, false, &states->back(), threadPool.main());
  }
  Board board;
  BoardStateListPtr states;
};

// Runs one command to its end on the command thread.
void runCommand(Game& game, const CommandLine& line) {
  Board& board = game.board;
  std::istringstream is(line.text);
  std::string token;
  is >> std::skipws >> token;

  if (token == "quit") {
    threadPool.stop = true;
    waitForMainThread();
    learningQuitStep();
  } else if (token == "stop")
    threadPool.stop = true;
  else if (token == "ponderhit")
    threadPool.main()->pondering = false;
  else if (token == "uci") {
    std::cout << syncOut << "id name " << engineIdText(true) << "\n";
    printOptions(std::cout, optionTable);
    std::cout << "\nuciok" << std::endl << syncEnd;
  } else if (token == "setoption") {
    setOption(is);
    followMainThread(board);
  } else if (token == "go")
    goCommand(board, is, game.states, line.receivedAt);
  else if (token == "position")
    setPosition(board, is, game.states);
  else if (token == "ucinewgame") {
    waitForMainThread();
    learningNewGameStep(true);
    clearSearch();
  } else if (token == "isready")
    std::cout << syncOut << "readyok" << std::endl << syncEnd;
  else if (token == "flip")
    board.flipColours();
  else if (token == "bench") {
    runBench(board, is, game.states);
    followMainThread(board);
  } else if (token == "d") {
    const std::string text = boardDisplayText(board);
    std::cout << syncOut << text << std::endl << syncEnd;
  } else if (token == "eval")
    runEvalCommand(board);
  else if (token == "compiler")
    std::cout << syncOut << compilerInfo() << std::endl << syncEnd;
  else
    std::cout << syncOut << "Unknown command: " << line.text << std::endl << syncEnd;
}

// Where the console input thread and the end of a search meet the command
// thread: the state of a Session marked as such is guarded by sessionLock(),
// and every change of it is signalled on sessionSignal(). Both are never
// destroyed: a command may end the process (std::exit) while the input thread
// waits, and the main search thread may signal just after a session ended.
std::mutex& sessionLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::condition_variable& sessionSignal() {
  static std::condition_variable* const signal = new std::condition_variable;
  return *signal;
}

// The pool's idle listener while a session runs (on the main search thread).
void onMainThreadIdle() {
  { std::lock_guard<std::mutex> guard(sessionLock()); }
  sessionSignal().notify_all();
}

// One line of standard input without its line end; false at the end of the
// input (or a read error) before any character of a line. A last line
// without a line end still counts.
bool readConsoleLine(std::string& line) {
  std::streambuf* input;
  {
    std::lock_guard<std::mutex> guard(consoleInputLock);
    input = std::cin.rdbuf();
  }
  using Traits = std::streambuf::traits_type;
  line.clear();
  for (Traits::int_type c = input->sbumpc(); !Traits::eq_int_type(c, Traits::eof()); c = input->sbumpc()) {
    if (Traits::to_char_type(c) == '\n')
      return true;
    line += Traits::to_char_type(c);
  }
  return !line.empty();
}

// An interactive session: the command thread runs the commands, and a thread
// of its own reads the console, so that the command thread never blocks on a
// search and always hears "stop", "ponderhit", "isready" and "quit".
//
// A command that needs an idle engine, read while a search runs, waits in
// `waiting`, and every line after it waits behind it in arrival order, except
// those four. "stop" and "ponderhit" act at once on the running search, and
// take their place in the queue too, for a search that a waiting "go" starts.
// "isready" is answered at once while a search thinks; once the search has
// printed its "bestmove" the controller takes the engine for idle, and
// "readyok" then waits its turn. "quit" stops everything (see quit()). The
// waiting commands run as soon as the search has ended, before any new line,
// and a "go" among them starts its search then.
//
// The input thread reads a line only once the command thread has dealt with
// the one before (run it or set it aside), so that a command that changes the
// console streams (the debug log) has done so before the next line is read.
class Session {
 public:
  explicit Session(Game& game) : game(game) {
    threadPool.mainIdleListener = onMainThreadIdle;
    if (!inputThread.start(readInput, this, 0)) {
      std::cerr << "Failed to create the console input thread." << std::endl;
      std::exit(EXIT_FAILURE);
    }
  }

  // The session ends with "quit" (or the end of input), after which the input
  // thread reads no more and ends by itself.
  ~Session() {
    closeInput();
    inputThread.join();
    threadPool.mainIdleListener = nullptr;
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs commands until "quit" or the end of input.
  void run() {
    while (true) {
      std::unique_lock<std::mutex> guard(sessionLock());
      sessionSignal().wait(guard, [this] { return lineReady || firstWaitingCanRun(); });
      // The waiting commands came before any new line.
      if (firstWaitingCanRun()) {
        guard.unlock();
        runWaitingCommands();
        continue;
      }
      const CommandLine line = std::move(nextLine);
      lineReady = false;
      guard.unlock();

      if (!take(line))
        return;
      guard.lock();
      readWanted = true;
      guard.unlock();
      sessionSignal().notify_all();
    }
  }

 private:
  static void readInput(void* session) { static_cast<Session*>(session)->readLines(); }

  // The input thread: one line at a time, when the command thread wants one.
  void readLines() {
    while (true) {
      {
        std::unique_lock<std::mutex> guard(sessionLock());
        sessionSignal().wait(guard, [this] { return readWanted || inputClosed; });
        if (inputClosed)
          return;
        readWanted = false;
      }
      CommandLine line;
      const bool read = readConsoleLine(line.text);
      line.receivedAt = monotonicMs();
      if (read)
        dropCarriageReturn(line.text);
      else
        line.text = "quit";  // the end of input ends the session like "quit"
      {
        std::lock_guard<std::mutex> guard(sessionLock());
        nextLine = std::move(line);
        lineReady = true;
      }
      sessionSignal().notify_all();
      if (!read)
        return;
    }
  }

  void closeInput() {
    {
      std::lock_guard<std::mutex> guard(sessionLock());
      inputClosed = true;
    }
    sessionSignal().notify_all();
  }

  // The first waiting command may run now: it needs no idle engine, or no
  // search runs (only this thread starts searches, so that holds until it
  // starts one).
  bool firstWaitingCanRun() const {
    return !waiting.empty() && (!needsIdleEngine(waiting.front().text) || !mainThreadIsSearching());
  }

  void runWaitingCommands() {
    while (firstWaitingCanRun()) {
      const CommandLine next = std::move(waiting.front());
      waiting.pop_front();
      runCommand(game, next);
    }
    // The rest waits for the search that a waiting "go" has just started, and
    // was sent after that "go". So a waiting "stop" or "ponderhit" acts on
    // that search now, as if just read (and again in its place, for a search
    // that a later "go" starts); and until the search reports it thinks for
    // the controller: a waiting "isready" is answered at once.
    if (waiting.empty())
      return;
    const bool thinking = !searchHasReported();
    for (auto it = waiting.begin(); it != waiting.end();) {
      const std::string word = firstWord(it->text);
      if (word == "stop" || word == "ponderhit")
        runCommand(game, *it);
      if (word == "isready" && thinking) {
        runCommand(game, *it);
        it = waiting.erase(it);
      } else
        ++it;
    }
  }

  // Runs a line just read, or sets it aside until the running search has
  // ended. False once the line was "quit".
  bool take(const CommandLine& line) {
    const std::string word = firstWord(line.text);
    if (word == "quit") {
      quit(line);
      return false;
    }
    if (word == "stop" || word == "ponderhit") {
      runCommand(game, line);
      if (!waiting.empty())
        waiting.push_back(line);
      return true;
    }
    bool wait;
    if (word == "isready")
      // "readyok" comes at once while a search runs. Once it has printed its
      // "bestmove" the controller takes the engine for idle: then "readyok"
      // comes after the commands waiting for the search's last steps.
      wait = !waiting.empty() && searchHasReported();
    else
      wait = !waiting.empty() || (needsIdleEngine(line.text) && mainThreadIsSearching());
    if (wait)
      waiting.push_back(line);
    else
      runCommand(game, line);
    return true;
  }

  // "quit" stops the running search at once. What was sent before it still
  // runs, in order, each search it starts stopped at once; then "quit" itself
  // waits for the search to end and runs the learning step.
  void quit(const CommandLine& line) {
    threadPool.stop = true;
    closeInput();
    while (!waiting.empty()) {
      const CommandLine next = std::move(waiting.front());
      waiting.pop_front();
      if (needsIdleEngine(next.text))
        waitForMainThread();
      runCommand(game, next);
      threadPool.stop = true;
    }
    runCommand(game, line);
  }

  Game& game;
  std::deque<CommandLine> waiting;  // command thread only

  // Guarded by sessionLock().
  CommandLine nextLine;     // read, not yet taken by the command thread
  bool lineReady = false;   // nextLine holds a line
  bool readWanted = true;   // the command thread is done with the last line
  bool inputClosed = false; // no more lines are read

  NativeThread inputThread;
};

}  // namespace

void uciLoop(int argc, char* argv[]) {
  Game game;
  if (argc > 1) {
    // The arguments, each followed by one blank, run once as one command line.
    CommandLine line;
    for (int i = 1; i < argc; ++i)
      line.text += std::string(argv[i]) + " ";
    line.receivedAt = monotonicMs();
    runCommand(game, line);
    return;
  }
  Session session(game);
  session.run();
}
