/*
 * Runs the life cycle of the search threads: creation, sleep, wake-up and deletion, and the set-up
 * of a search. A thread's `searching` flag carries the handshake: wake() sets it, workLoop()
 * clears it, and both sides wait on the same condition variable. startSearch() waits for the main
 * thread, resets the shared flags, gives each thread its own copy of the root and then wakes the
 * main thread alone; helpers start through wakeHelpers(). Thread fields are written while their
 * thread sleeps, and the lock taken in wake() makes those writes visible to it.
 */
#include "search/thread.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "board/movegen.h"
#include "platform/numa.h"
#include "platform/output.h"
#include "protocol/options.h"
#include "search/tt.h"
#include "tablebases/tablebases.h"

ThreadPool threadPool;
SearchLimits searchLimits;

namespace {

// Above this many threads each search thread binds itself to a NUMA node.
constexpr size_t kBindingThreadCount = 8;

// "Threads" as a whole number of threads.
size_t threadsOption() { return size_t(optionTable.asNumber("Threads")); }

void runWorkLoop(void* thread) { static_cast<Thread*>(thread)->workLoop(); }

}  // namespace

Thread::Thread(size_t index) : index(index) {
  // Without its native thread the pool would wait for this thread for ever.
  if (!nativeThread.start(runWorkLoop, this, kSearchThreadStackSize)) {
    std::cerr << "Failed to create search thread " << index << "." << std::endl;
    std::exit(EXIT_FAILURE);
  }
  // `searching` starts out true, so this returns only after workLoop() has cleared it. The virtual
  // search() cannot run before a later wake(), when a MainThread is fully constructed.
  waitUntilIdle();
}

Thread::~Thread() {
  {
    std::lock_guard<std::mutex> guard(lock);
    exitRequested = true;
  }
  // workLoop() looks at exitRequested only after `searching` wakes it. The thread must be idle
  // here: a busy one would clear `searching` again and sleep on, and the join would never return.
  wake();
  nativeThread.join();
}

void Thread::wake() {
  std::lock_guard<std::mutex> guard(lock);
  searching = true;
  wakeSignal.notify_one();
}

void Thread::waitUntilIdle() {
  std::unique_lock<std::mutex> guard(lock);
  wakeSignal.wait(guard, [this] { return !searching; });
}

void Thread::workLoop() {
  // Reads the option, not the pool's size, which is still growing while threads are created.
  // Binding starts at nine threads.
  if (threadsOption() > kBindingThreadCount)
    bindThreadToGroup(index);

  while (true) {
    {
      std::lock_guard<std::mutex> idle(lock);
      searching = false;
      wakeSignal.notify_one();  // releases a caller blocked in waitUntilIdle
    }
    // Outside the lock: the listener may look at `searching` itself.
    if (index == 0)
      if (void (*listener)() = threadPool.mainThreadListener.load())
        listener();
    std::unique_lock<std::mutex> guard(lock);
    wakeSignal.wait(guard, [this] { return searching; });
    if (exitRequested)
      return;
    // Searching with the lock held would block every caller of waitUntilIdle() and
    // ThreadPool::searching() on the mutex.
    guard.unlock();
    search();
  }
}

void Thread::clearHistories() {
  replyMoves.clear();
  quietHistory.clear();
  earlyPlyHistory.clear();
  captureHistory.clear();
  for (auto& inCheck : followUpHistory)
    for (FollowUpHistory& table : inCheck) {
      table.clear();
      // Must follow the clear, which covers this row too.
      table[NO_PIECE][SQ_A1].fill(int16_t(-1));
    }
}

void ThreadPool::resize(size_t n) {
  if (!threads.empty()) {
    main()->waitUntilIdle();
    while (!threads.empty()) {
      delete threads.back();
      threads.pop_back();
    }
  }

  if (n > 0) {
    // The board's null-move hint goes to this table; set before any thread exists.
    nullMovePrefetchHook = prefetchHashBucket;

    // main() casts the first entry to MainThread without a check, so index 0 must hold one.
    threads.push_back(new MainThread(0));
    while (threads.size() < n)
      threads.push_back(new Thread(threads.size()));

    clear();
    resizeHash(size_t(optionTable.asNumber("Hash")));
    initSearch();
    setFullDepthThreads(int(optionTable.asNumber("Full depth threads")));
  }
}

void ThreadPool::resizeHash(size_t mib) {
  if (MainThread* m = main())
    m->waitUntilIdle();
  transpositionTable.resize(mib);
}

void ThreadPool::clear() {
  for (Thread* th : threads)
    th->clearHistories();
  if (MainThread* m = main()) {
    m->checkCountdown = 0;
    m->lastBestScore = kValueInfinite;
    m->lastTimeReduction = 1.0;
  }
}

size_t ThreadPool::setFullDepthThreads(int n) {
  const int count = int(threads.size());
  // With 8 threads and n = 2, indices 6 and 7 are marked; n = 0 unmarks all, and n of 8 or more
  // marks the main thread too.
  for (int i = 0; i < count; ++i)
    threads[size_t(i)]->fullDepthThread = i >= count - n;
  return threads.size();
}

void ThreadPool::startSearch(Board& position, BoardStateListPtr& states, const SearchLimits& limits,
                             bool ponder) {
  MainThread* mainThread = main();
  // Must come before `stop` is cleared, or a search that is still ending could miss its stop
  // request.
  mainThread->waitUntilIdle();

  stop = false;
  mainThread->stopAfterPonderHit = false;
  advanceDepth = true;
  mainThread->pondering = ponder;
  mainThread->reported = false;

  searchLimits = limits;

  // Root candidates in generation order, restricted to "searchmoves".
  RootCandidateList candidates;
  // Only legal moves are walked, so an illegal entry in searchMoves is ignored. The list stays
  // empty when no legal move matches.
  for (const ScoredMove& m : LegalMoveList(position))
    if (limits.searchMoves.empty() ||
        std::find(limits.searchMoves.begin(), limits.searchMoves.end(), m.move) != limits.searchMoves.end())
      candidates.emplace_back(m.move);

  if (!candidates.empty()) {
    std::vector<TablebaseRootMove> ranking;
    for (const RootCandidate& c : candidates)
      ranking.push_back({c.line[0], 0, 0});
    rankRootCandidatesByTablebases(position, ranking.data(), ranking.size());

    // Take the ranking's order, ranks and scores over.
    RootCandidateList ranked;
    for (const TablebaseRootMove& r : ranking) {
      RootCandidate c(r.move);
      c.tablebaseRank = r.tablebaseRank;
      c.tablebaseScore = r.tablebaseScore;
      ranked.push_back(c);
    }
    candidates.swap(ranked);
  }

  if (states)
    gameHistory = std::move(states);

  // Each thread sets up its own board from this text. A FEN holds no earlier positions, so the
  // root state is replaced afterwards from the game history.
  const std::string fen = position.toFen();
  for (Thread* th : threads) {
    th->bestMoveChangeCount = 0;
    th->tablebaseHits = 0;
    th->nodeCount = 0;
    th->nullVerifyMinPly = 0;
    th->iterationDepth = th->finishedDepth = 0;
    th->rootCandidates = candidates;
    th->rootBoard.setFromFen(fen, position.chess960, &th->rootState, th);
    // The root state continues the game history, for repetitions and the fifty-move counter.
    if (gameHistory && !gameHistory->empty())
      th->rootState = gameHistory->back();
  }

  mainThread->wake();
}

void MainThread::report(const std::string& text) {
  lockedOutput(std::cout, OutputAction::Take);
  reported = true;
  std::cout << text << std::endl;
  lockedOutput(std::cout, OutputAction::Release);
  // The listener runs with no lock held (it takes the session's own).
  if (void (*listener)() = threadPool.mainThreadListener.load())
    listener();
}

bool ThreadPool::searching() const {
  MainThread* m = main();
  if (!m)
    return false;
  std::lock_guard<std::mutex> guard(m->lock);
  return m->searching;
}

void ThreadPool::wakeHelpers() {
  for (size_t i = 1; i < threads.size(); ++i)
    threads[i]->wake();
}

void ThreadPool::waitForHelpers() {
  // Index 0 is left out: the main thread waiting for itself would never return, as its own flag
  // stays set while it searches.
  for (size_t i = 1; i < threads.size(); ++i)
    threads[i]->waitUntilIdle();
}

// During a search the counters keep moving, so the sum is a snapshot; it is exact once the threads
// are idle.
uint64_t ThreadPool::nodesSearched() const {
  uint64_t total = 0;
  for (const Thread* th : threads)
    total += th->nodeCount.load(std::memory_order_relaxed);
  return total;
}

uint64_t ThreadPool::tablebaseHitsTotal() const {
  uint64_t total = 0;
  for (const Thread* th : threads)
    total += th->tablebaseHits.load(std::memory_order_relaxed);
  return total;
}
