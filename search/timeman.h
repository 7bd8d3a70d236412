// Time management: how long the engine thinks about one move, and the check
// that stops a search at its time and node limits.
//
// One process-wide object, `timeManager`. The main search thread computes it
// at every search start (init), before any helper is woken, and it keeps its
// values until the next search. During a search the main thread reads it
// (MainThread::checkTime, iterative deepening, the "info" lines); no other
// thread touches it.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "platform/clock.h"
#include "search/thread.h"

class TimeManager {
 public:
  // Optimum and maximum thinking time from the clock of the side to move
  // `us`, its increment, the moves to go, the root's game ply and the options
  // "Move Overhead", "Slow Mover" and "Ponder". Runs for every search, also
  // without a clock (the results are then not used for stopping). Never
  // divides by zero: an exhausted clock gives times of about zero or below.
  void init(const SearchLimits& limits, Color us, int ply);

  // Milliseconds since "go" arrived.
  TimePoint elapsed() const { return monotonicMs() - startTime; }

  // Fields in the order of the time record.
  TimePoint startTime = 0;
  TimePoint optimumTime = 0;  // time the search should normally use for this move, ms
  TimePoint maximumTime = 0;  // time after which the search is stopped at once, ms
};

extern TimeManager timeManager;

namespace timecontrol {

// Moves to go assumed in sudden death, and the most a "movestogo" counts for.
constexpr int kHorizonMoves = 50;
// The safety margin before the maximum time at which a check stops the search, ms.
constexpr TimePoint kMaximumTimeMargin = 10;
// Calls of MainThread::checkTime between two clock reads without a node limit.
constexpr int kCheckInterval = 1024;
// Least time between two debug-counter reports, ms.
constexpr TimePoint kDebugReportInterval = 1000;

}  // namespace timecontrol
