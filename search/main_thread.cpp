// The main search thread's driver and the search set-up outside a search.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>

#include "board/movegen.h"
#include "eval/evaluate.h"
#include "experience/learning.h"
#include "experience/live_book.h"
#include "nnue/nnue.h"
#include "platform/output.h"
#include "protocol/options.h"
#include "protocol/uci_text.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tablebases.h"

int reductionTable[256];

namespace {

// Evaluation terms that "UCI_Elo" switches on above these ratings.
constexpr int kPiecesGateElo = 1999;
constexpr int kWinnableGateElo = 2199;
constexpr int kImbalanceGateElo = 2399;

// The strength limit's depth limit: round(a * exp(b * Elo)).
constexpr double kEloDepthFactor = 0.604686101;
constexpr double kEloDepthExponent = 0.001399511228;

// How often the wait for "stop" or "ponderhit" looks at the flags.
constexpr std::chrono::milliseconds kWaitPollInterval(1);

// Counts the move paths of `depth` plies below the root and prints one line
// per root move, then the total. It never looks at the stop flag: a count
// always runs to its end.
void runPerft(MainThread& main, int depth) {
  Board& root = main.rootBoard;
  uint64_t total = 0;
  for (const ScoredMove& m : LegalMoveList(root)) {
    uint64_t count = 1;
    if (depth > 1) {
      BoardState st;
      root.makeMoveComputingCheck(m.move, st);
      count = depth == 2 ? LegalMoveList(root).size() : countLeaves(root, depth - 1);
      root.unmakeMove(m.move);
    }
    total += count;
    std::cout << syncOut << formatMove(m.move, root.chess960) << ": " << count << std::endl << syncEnd;
  }
  main.nodeCount = total;
  main.report("\nNodes searched: " + std::to_string(total) + "\n");
}

bool checkOption(const char* name) { return optionTable.asNumber(name) != 0; }

// The options a search reads once, before any helper is woken; the helpers
// read the values without locks while they search.
void readStyleAndStrengthOptions() {
  kestrinStyleOn = checkOption("Kestrin");
  mirellanStyleOn = checkOption("Mirellan");
  dovrathStyleOn = checkOption("Dovrath");

  const int elo = int(optionTable.asNumber("UCI_Elo"));
  uciElo = elo;
  eloDepthLimit = limitStrengthOn ? int(std::round(kEloDepthFactor * std::exp(kEloDepthExponent * elo))) : 0;

  // The gates follow "UCI_Elo" whether or not the strength limit is on. The
  // wake-up of the helpers orders these stores before their reads.
  evalPiecesEnabled.store(elo > kPiecesGateElo, std::memory_order_relaxed);
  evalWinnableEnabled.store(elo > kWinnableGateElo, std::memory_order_relaxed);
  evalImbalanceEnabled.store(elo > kImbalanceGateElo, std::memory_order_relaxed);
}

// A live-book request waiting for its answer gives up once the search is
// stopped or its time is up (then the search that follows runs only its
// first iteration).
bool bookRequestMustEnd() {
  MainThread& main = *threadPool.main();
  main.checkCountdown = 0;
  main.checkTime();
  return threadPool.stop || main.stopAfterFirstIteration;
}

// Puts the book move first in every thread's candidates (the others keep
// their places); false when the book has no move among them.
bool playBookMove(MainThread& main) {
  std::vector<Move> firstMoves;
  for (const RootCandidate& c : main.rootCandidates)
    firstMoves.push_back(c.line[0]);
  const Move bookMove = liveBook.query(main.rootBoard, firstMoves.data(), firstMoves.size(),
                                       searchLimits.infinite != 0, searchLimits.mate != 0, bookRequestMustEnd);
  if (bookMove == MOVE_NONE)
    return false;

  for (Thread* th : threadPool.threads) {
    RootCandidateList& candidates = th->rootCandidates;
    auto it = std::find(candidates.begin(), candidates.end(), bookMove);
    if (it != candidates.end())
      std::swap(*it, candidates[0]);
  }
  return true;
}

}  // namespace

bool RootCandidate::ponderMoveFromHash(Board& root) {
  if (line[0] == MOVE_NONE)
    return false;
  BoardState st;
  root.makeMoveComputingCheck(line[0], st);
  bool found = false;
  const HashEntry* entry = transpositionTable.lookup(root.key(), found);
  if (found && LegalMoveList(root).contains(entry->move()))
    line.push_back(entry->move());
  root.unmakeMove(line[0]);
  return line.size() > 1;
}

void MainThread::search() {
  // Step 1. Learning follows the mode for every "go", perft included.
  learningEnabled = learningMode != LearningMode::Off;

  // Step 2. Perft answers at once, without a "bestmove".
  if (searchLimits.perft) {
    runPerft(*this, searchLimits.perft);
    return;
  }

  // Steps 3-10. Time, table generation and the options read once per search,
  // all before any helper is woken.
  limitStrengthOn = checkOption("UCI_LimitStrength");
  timeManager.init(searchLimits, rootBoard.sideToMove, rootBoard.gamePly);
  transpositionTable.advanceGeneration();
  if (learningEnabled)
    learningSearchStartStep(rootBoard);
  openingVariety = int(optionTable.asNumber("Opening variety"));
  verifyNnue();
  readStyleAndStrengthOptions();

  stopAfterFirstIteration = false;
  if (rootCandidates.empty()) {
    // Step 11. No legal move: report mate or stalemate and search nothing.
    rootCandidates.emplace_back(MOVE_NONE);
    std::cout << syncOut << "info depth 0 score " << formatScore(rootBoard.checkers() ? -kValueMate : kValueDraw)
              << std::endl
              << syncEnd;
  } else if (!playBookMove(*this)) {
    // Steps 12-13. Without a book move every thread searches (just the
    // first iteration when a book request already used up the time).
    threadPool.wakeHelpers();
    Thread::search();
  }

  // Step 14. "bestmove" may not come before "stop" in an infinite search, nor
  // before "ponderhit" or "stop" in a ponder search.
  while (!threadPool.stop && (pondering || searchLimits.infinite))
    std::this_thread::sleep_for(kWaitPollInterval);

  // Step 15. Every helper has stopped before the result is read.
  threadPool.stop = true;
  threadPool.waitForHelpers();

  // Steps 16-17. The main thread's own result is the one reported.
  RootCandidate& best = rootCandidates[0];
  lastBestScore = best.score;
  if (learningEnabled)
    learningSearchEndStep(rootBoard, finishedDepth, best.score, best.line[0]);

  // Step 18. The move, and the reply we expect when one is known.
  std::string text = "bestmove " + formatMove(best.line[0], rootBoard.chess960);
  if (best.line.size() > 1 || best.ponderMoveFromHash(rootBoard))
    text += " ponder " + formatMove(best.line[1], rootBoard.chess960);
  report(text);

  // Steps 19-20. Learning at the end of a decided game; the book hears of our
  // move (sent in the background: neither the next search nor "quit" waits
  // for it). A book move, or a search stopped before its first iteration,
  // has no score (only a root without moves reports -infinite as its result).
  if (learningEnabled)
    learningAfterBestMoveStep(rootBoard,
                              best.line[0] != MOVE_NONE && best.score == -kValueInfinite ? kValueNone : best.score);
  liveBook.contribute(rootBoard, best.line[0]);
}

void initSearch() {
  // Reductions grow with the logarithm of the move number, a little more
  // with more threads.
  const double threadTerm = 22.0 + std::log(double(threadPool.size()));
  reductionTable[0] = 0;
  for (int i = 1; i < 256; ++i)
    reductionTable[i] = int(threadTerm * std::log(double(i)));
  liveBook.setUp();
}

void clearSearch() {
  if (MainThread* m = threadPool.main())
    m->waitUntilIdle();
  liveBook.resetForNewGame();
  transpositionTable.clear();
  threadPool.clear();
  initTablebases(optionTable.asString("SyzygyPath"));
}
