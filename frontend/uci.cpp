#include "frontend/uci.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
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
#include "frontend/session.h"
#include "nnue/nnue.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "protocol/uci_text.h"
#include "search/thread.h"
#include "tablebases/tablebases.h"

namespace {

void waitForMainThread() {
  if (MainThread* main = threadPool.main())
    main->waitUntilIdle();
}

// The handlers of the options marked as needing an idle engine run only once
// the main search thread is idle (setOption sees to it).
void onDebugLogFile(const Option& o) { DebugLog::start(o.asString()); }
void onThreads(const Option& o) { threadPool.resize(size_t(o.asNumber())); }
void onHash(const Option& o) { threadPool.resizeHash(size_t(o.asNumber())); }
void onClearHash(const Option&) { clearSearch(); }
void onSyzygyPath(const Option& o) { initTablebases(o.asString()); }
void onNetworkOption(const Option&) { initNnueFromOptions(); }
void onLiveBookUrl(const Option& o) { setLiveBookUrl(o.asString()); }
void onLiveBookTimeout(const Option& o) { setLiveBookTimeout(long(o.asNumber())); }
void onLiveBookDepth(const Option& o) { setLiveBookDepth(int(o.asNumber())); }
void onFullDepthThreads(const Option& o) { threadPool.setFullDepthThreads(int(o.asNumber())); }

void onPersistedLearning(const Option& o) {
  if (o.equals("Off"))
    readLearningMode();
  else
    initExperience();
}

bool chess960Option() { return optionTable.asNumber("UCI_Chess960") != 0; }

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

class PlainSearchWaiter : public SearchWaiter {
 public:
  bool waitForSearch() override {
    waitForMainThread();
    return true;
  }
};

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

  if (Option* option = optionTable.find(name)) {
    if (option->needsIdleEngine)
      waitForMainThread();
    option->assign(value);
  } else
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
  if (!context || threadPool.searching()) {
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

void runBench(Board& board, std::istringstream& arguments, BoardStateListPtr& states, SearchWaiter* waiter) {
  const std::vector<std::string> commands = buildBenchCommands(board, arguments);
  const int64_t positions = benchPositionCount(commands);
  SearchWaiter& searches = waiter ? *waiter : plainSearchWaiter();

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
        const bool goOn = searches.waitForSearch();
        nodes += threadPool.nodesSearched();
        if (!goOn)
          return;  // given up (the engine quits): no report of a part
      } else
        runEvalCommand(board);
    } else if (token == "setoption") {
      setOption(is);
      // A "Threads" line recreates the search threads; the board follows.
      followMainThread(board);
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

SearchWaiter& plainSearchWaiter() {
  static PlainSearchWaiter waiter;
  return waiter;
}

std::string commandWord(const std::string& text) {
  std::istringstream is(text);
  std::string word;
  is >> word;
  return word;
}

bool commandNeedsIdleEngine(const std::string& text) {
  std::istringstream is(text);
  std::string word;
  is >> word;
  if (word == "go" || word == "ucinewgame" || word == "bench")
    return true;
  if (word != "setoption")
    return false;
  const Option* option = optionTable.find(readOptionName(is));
  return option && option->needsIdleEngine;
}

Game::Game() : states(new BoardStateList(1)) {
  board.setFromFen(kStartFen, false, &states->back(), threadPool.main());
}

void runCommand(Game& game, const CommandLine& line, SearchWaiter& waiter) {
  Board& board = game.board;
  std::istringstream is(line.text);
  std::string token;
  is >> std::skipws >> token;

  if (token == "quit") {
    threadPool.requestStop();
    waitForMainThread();
    learningQuitStep();
  } else if (token == "stop")
    threadPool.requestStop();
  else if (token == "ponderhit")
    threadPool.ponderhit();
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
    runBench(board, is, game.states, &waiter);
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

void uciLoop(int argc, char* argv[]) {
  Game game;
  if (argc > 1) {
    // The arguments, each followed by one blank, run once as one command line.
    CommandLine line;
    for (int i = 1; i < argc; ++i)
      line.text += std::string(argv[i]) + " ";
    line.receivedAt = monotonicMs();
    runCommand(game, line, plainSearchWaiter());
    return;
  }
  runSession(game);
}
