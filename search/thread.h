// The search threads and their pool, the limits of a search, and the root
// moves every thread searches.
//
// One process-wide pool, `threadPool`, owns a MainThread (index 0), which
// drives every search and reports its result, and the helper Threads, which
// search the same root on their own and share only the transposition table
// and the stop flag. Each Thread runs on its own native thread (8 MiB stack)
// that sleeps on the thread's own mutex and condition variable until woken.
//
// Threads: the command thread resizes, clears and starts searches, always
// after waiting until the main search thread is idle; it writes a Thread's
// fields only then. It follows a search through the pool's questions
// (searching, hasReported, stopRequested) and the listener that the main
// search thread calls once the search has printed its result and again when
// it has become idle, so that it learns of both without blocking on the
// search. During a search each thread touches only its
// own fields, except for the atomic counters, which other threads sum with
// relaxed loads. `stop`, `advanceDepth` and `pondering` are written with
// sequentially consistent stores.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "eval/context.h"
#include "platform/clock.h"
#include "platform/native_thread.h"
#include "search/history.h"

// The limits of one search as "go" gives them. Time management is in use
// when the time of either colour is non-zero.
struct SearchLimits {
  std::vector<Move> searchMoves;  // root moves to consider; empty: all
  int64_t time[COLOR_NB] = {0, 0};       // remaining clock time, ms
  int64_t increment[COLOR_NB] = {0, 0};  // increment per move, ms
  int64_t moveTime = 0;                  // fixed time for this move, ms; 0: none
  TimePoint startTime = 0;               // monotonic clock when "go" arrived
  int movesToGo = 0;
  int depth = 0;
  int mate = 0;
  int perft = 0;     // non-zero: count move paths instead of searching
  int infinite = 0;  // 1: search until "stop"
  int64_t nodes = 0;
  int64_t nodesPerMs = 0;  // never set by "go"
};

// The limits of the running search; written by ThreadPool::startSearch only.
extern SearchLimits searchLimits;

// One root move with its scores and principal variation.
struct RootCandidate {
  explicit RootCandidate(Move m) : line(1, m) {}
  bool operator==(Move m) const { return line[0] == m; }
  // Appends a legal ponder move from the transposition table when the line
  // has only the root move; true when the line now holds two moves or more.
  bool ponderMoveFromHash(Board& root);

  Value score = -kValueInfinite;
  Value previousScore = -kValueInfinite;
  int selectiveDepth = 0;
  int tablebaseRank = 0;
  int bestMoveCount = 0;
  Value tablebaseScore = 0;
  std::vector<Move> line;
};

using RootCandidateList = std::vector<RootCandidate>;

class Thread : public EvalContext {
 public:
  // Starts the native thread and returns once it waits idle.
  explicit Thread(size_t index);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Asks the native thread to end and joins it.
  virtual ~Thread();

  // The search of a helper thread (iterative deepening).
  virtual void search();

  // Tells an idle thread to search.
  void wake();
  // Blocks the caller until the thread is idle.
  void waitUntilIdle();
  // Zeroes the history tables and reply moves; the sentinel follow-up row
  // (no piece, square a1) of each of the four tables is filled with -1.
  void clearHistories();
  // The bestMoveCount of the first root candidate of the current line group
  // [lineIndex, lineGroupEnd) that starts with `m`, else 0.
  int rootBestMoveCount(Move m) const;

  // The body of the native thread: binding, then the idle loop.
  void workLoop();

  std::mutex lock;                     // guards searching and exitRequested
  std::condition_variable wakeSignal;  // signalled when searching changes
  size_t index;
  bool exitRequested = false;
  bool searching = true;
  NativeThread nativeThread;

  // Reset at every search start (nodeCount comes with the board owner part).
  size_t lineIndex = 0;
  size_t lineGroupEnd = 0;
  uint64_t hashHitAverage = 0;
  int selectiveDepth = 0;
  int nullVerifyMinPly = 0;
  int nullVerifyColor = 0;
  std::atomic<uint64_t> tablebaseHits{0};
  std::atomic<uint64_t> bestMoveChangeCount{0};
  Board rootBoard;
  BoardState rootState;
  RootCandidateList rootCandidates;
  int iterationDepth = 0;
  int finishedDepth = 0;

  // Kept from search to search until the search state is cleared.
  ReplyMoveTable replyMoves;
  QuietHistory quietHistory;
  EarlyPlyHistory earlyPlyHistory;
  CaptureHistory captureHistory;
  FollowUpHistory followUpHistory[2][2];  // [earlier mover in check][earlier move captured or promoted]

  // Search without pruning, extensions or reductions. Changed by "Full depth
  // threads" also during a search, hence atomic (relaxed reads suffice).
  std::atomic<bool> fullDepthThread{false};
};

class MainThread : public Thread {
 public:
  explicit MainThread(size_t index) : Thread(index) {}
  // Drives one search: perft, or the search with its report.
  void search() override;
  // Called at every node of the main thread's search: every so many calls
  // reads the clock and the node total and raises the stop flag at a limit
  // (defined with the time manager). Time that runs out before the first
  // iteration has ended only sets stopAfterFirstIteration: iterative
  // deepening stops once that iteration is complete.
  void checkTime();

  // Time-control memory, kept between searches until the search state is cleared.
  double lastTimeReduction = 1.0;
  Value lastBestScore = kValueInfinite;
  Value recentScores[4] = {0, 0, 0, 0};
  int checkCountdown = 0;
  bool stopAfterPonderHit = false;
  bool stopAfterFirstIteration = false;  // the time ran out before the first iteration ended
  std::atomic<bool> pondering{false};
  // The running search has printed its result ("bestmove", or the perft
  // total); what follows it (learning, the live book's contribution) may
  // still be running. Set by report() in one step with the line: under the
  // console output lock, just before the line is written. So a thread that
  // finds it set and then writes to the console writes after the result, and
  // a console line that arrives once the result is out finds it set; while
  // it is clear, the result is not out. Cleared by startSearch.
  std::atomic<bool> reported{false};

  // Prints the search's result (`text`, its line end added) and marks the
  // search as reported, in one step under the console output lock; then
  // tells the pool's listener.
  void report(const std::string& text);
};

class ThreadPool {
 public:
  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Recreates the pool with n threads (0: none): waits for the main thread,
  // destroys all threads, creates the new ones, clears them, resizes the
  // transposition table to "Hash", sets the search up and marks the
  // full-depth threads from "Full depth threads".
  void resize(size_t n);
  // Waits for the main thread, if there is one, then resizes the
  // transposition table to `mib` MiB (which clears it).
  void resizeHash(size_t mib);
  // Clears every thread's histories and the main thread's time-control memory.
  void clear();
  // Marks the last n threads as full-depth threads; returns the thread count.
  size_t setFullDepthThreads(int n);
  // Starts a search of `position` and returns at once. Takes over `states`
  // as the game history when it holds a list (a null pointer keeps the
  // history of the previous search). The tablebase ranking may make and take
  // back moves on `position`; it is left as it was.
  void startSearch(Board& position, BoardStateListPtr& states, const SearchLimits& limits, bool ponder);

  void wakeHelpers();
  void waitForHelpers();

  // What the command thread asks of the running search. Only the command
  // thread starts searches, so for it `searching() == false` holds until its
  // next "go".
  // The main search thread is busy: searching, or still at what follows its
  // report. Reading under the thread's lock also makes the writes of an
  // ended search visible to the caller.
  bool searching() const;
  // The running search has printed its "bestmove" (or perft total), or is
  // printing it under the console output lock (see MainThread::reported).
  bool hasReported() const { return !threads.empty() && main()->reported; }
  // "stop" (or the search's own limit) has ended the running search, which
  // then reports soon.
  bool stopRequested() const { return stop; }
  // "stop": every thread ends its search; nothing is waited for. A perft
  // count does not look at it: it runs to its end.
  void requestStop() { stop = true; }
  // "ponderhit": the main thread leaves pondering for normal time control.
  void ponderhit() {
    if (MainThread* m = main())
      m->pondering = false;
  }

  MainThread* main() const { return threads.empty() ? nullptr : static_cast<MainThread*>(threads[0]); }
  size_t size() const { return threads.size(); }
  uint64_t nodesSearched() const;
  uint64_t tablebaseHitsTotal() const;

  std::vector<Thread*> threads;  // the MainThread first; owned
  // Called on the main search thread, with no lock held, once a search has
  // printed its result and each time the thread has become idle (once when
  // it is created, then after every search): how the command loop learns of
  // a search's report and end. Null: nobody listens.
  std::atomic<void (*)()> mainThreadListener{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<bool> advanceDepth{false};
  BoardStateListPtr gameHistory;
};

extern ThreadPool threadPool;

// Search set-up outside a search.

// Late-move reductions by move number, for the pool's thread count at the last resize.
extern int reductionTable[256];

// Refills the reduction table and sets up the live book; run by every resize.
void initSearch();
// A new game: waits for the main thread, resets the live-book retries,
// clears the transposition table and the threads' histories and
// re-initialises the tablebases from "SyzygyPath".
void clearSearch();
