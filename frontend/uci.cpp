#include "frontend/uci.h"

#include <cctype>
#include <cstdint>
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

void onDebugLogFile(const Option& o) { DebugLog::start(o.asString()); }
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

// A "Threads" change recreates the search threads; the loop's board must then
// refer to the new main thread before anything makes moves on it.
void followMainThread(Board& board) { board.thread = threadPool.main(); }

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
  std::string token, name, value;
  is >> token;  // "name"

  while (is >> token && token != "value")
    name += (name.empty() ? "" : " ") + token;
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

void goCommand(Board& board, std::istringstream& is, BoardStateListPtr& states) {
  bool ponder = false;
  const SearchLimits limits = readGoLimits(board, is, ponder);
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
  const BenchLearningScope learning;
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

void uciLoop(int argc, char* argv[]) {
  BoardStateListPtr states(new BoardStateList(1));
  Board board;
  board.setFromFen(kStartFen, false, &states->back(), threadPool.main());

  std::string commandLine;
  for (int i = 1; i < argc; ++i)
    commandLine += std::string(argv[i]) + " ";

  std::string line, token;
  do {
    if (argc == 1 && !std::getline(std::cin, line))
      line = "quit";  // the end of input ends the session like "quit"
    else if (argc > 1)
      line = commandLine;
    // A controller that ends its lines with CR LF sends the CR as part of the line.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();

    std::istringstream is(line);
    token.clear();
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
      goCommand(board, is, states);
    else if (token == "position")
      setPosition(board, is, states);
    else if (token == "ucinewgame") {
      waitForMainThread();
      learningNewGameStep(true);
      clearSearch();
    } else if (token == "isready")
      std::cout << syncOut << "readyok" << std::endl << syncEnd;
    else if (token == "flip")
      board.flipColours();
    else if (token == "bench") {
      runBench(board, is, states);
      followMainThread(board);
    } else if (token == "d") {
      const std::string text = boardDisplayText(board);
      std::cout << syncOut << text << std::endl << syncEnd;
    } else if (token == "eval")
      runEvalCommand(board);
    else if (token == "compiler")
      std::cout << syncOut << compilerInfo() << std::endl << syncEnd;
    else
      std::cout << syncOut << "Unknown command: " << line << std::endl << syncEnd;
  } while (argc == 1 && token != "quit");
}
