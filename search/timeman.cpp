#include "search/timeman.h"

#include <algorithm>
#include <cmath>

#include "protocol/options.h"
#include "search/debug_counters.h"

TimeManager timeManager;

namespace {

using namespace timecontrol;

// Times are kept well inside the 64-bit range, so that a clock of any size
// the controller sends, and the margins subtracted from it, never overflow.
constexpr int64_t kTimeBound = int64_t(1) << 62;

int64_t saturate(bool overflowed, int64_t result, bool negative) {
  return overflowed ? (negative ? -kTimeBound : kTimeBound) : std::max(-kTimeBound, std::min(result, kTimeBound));
}

int64_t addTimes(int64_t a, int64_t b) {
  int64_t r;
  const bool overflowed = __builtin_add_overflow(a, b, &r);
  return saturate(overflowed, r, a < 0);
}

int64_t multiplyTime(int64_t a, int64_t b) {
  int64_t r;
  const bool overflowed = __builtin_mul_overflow(a, b, &r);
  return saturate(overflowed, r, (a < 0) != (b < 0));
}

// A computed time truncated to whole milliseconds; a value that is not a
// number counts as no time.
TimePoint truncateTime(double t) {
  if (std::isnan(t))
    return 0;
  return TimePoint(std::max(double(-kTimeBound), std::min(t, double(kTimeBound))));
}

// A spin option's value with its fraction dropped.
int64_t optionInteger(const char* name) { return int64_t(optionTable.asNumber(name)); }

}  // namespace

void TimeManager::init(const SearchLimits& limits, Color us, int ply) {
  const int64_t T = limits.time[us];
  const int64_t I = limits.increment[us];
  const int64_t O = optionInteger("Move Overhead");
  const int64_t S = optionInteger("Slow Mover");

  startTime = limits.startTime;

  const int mtg = limits.movesToGo != 0 && limits.movesToGo <= kHorizonMoves ? limits.movesToGo : kHorizonMoves;

  // The time left for the moves to go, with the overhead of each move taken off.
  int64_t left = addTimes(addTimes(T, multiplyTime(int64_t(mtg) - 1, I)), -multiplyTime(int64_t(mtg) + 2, O));
  if (left <= 0)
    left = 1;
  left = multiplyTime(left, S) / 100;
  const double L = double(left);

  double optScale, maxScale;
  if (limits.movesToGo != 0) {
    optScale = (ply * 0.0078125 + 0.8) / mtg;
    if (L > 0)
      optScale = std::min(double(T) * 0.8 / L, optScale);
    maxScale = std::min(mtg * 0.11 + 1.5, 6.3);
  } else {
    optScale = std::pow(ply + 3.0, 0.5) / 250 + 0.008;
    if (L > 0)
      optScale = std::min(double(T) * 0.2 / L, optScale);
    maxScale = std::min(ply / 12.0 + 4.0, 7.0);
  }

  // A clock run down so far that nothing is left after "Slow Mover" (L = 0)
  // gives no optimum time whatever the scale.
  optimumTime = truncateTime(optScale * L);
  maximumTime = truncateTime(std::min(double(optimumTime) * maxScale, double(T) * 0.8 - double(O)));

  if (optionTable.asNumber("Ponder") != 0)
    optimumTime += optimumTime / 4;
}

void MainThread::checkTime() {
  if (--checkCountdown > 0)
    return;

  // A node limit checks about every nodes / 1024 nodes, so that it is not
  // overshot by much; below 1024 nodes every call checks.
  const int64_t nodeLimit = searchLimits.nodes;
  checkCountdown = nodeLimit != 0 ? int(std::min<int64_t>(nodeLimit / 1024, kCheckInterval)) : kCheckInterval;

  const TimePoint elapsed = timeManager.elapsed();
  const TimePoint now = timeManager.startTime + elapsed;
  static TimePoint lastDebugReport = now;
  if (now - lastDebugReport >= kDebugReportInterval) {
    lastDebugReport = now;
    printDebugCounters();
  }

  // A ponder search never stops itself.
  if (pondering)
    return;

  const bool clockInUse = searchLimits.time[WHITE] != 0 || searchLimits.time[BLACK] != 0;
  const bool timeUp = (clockInUse && (elapsed > timeManager.maximumTime - kMaximumTimeMargin || stopAfterPonderHit)) ||
                      (searchLimits.moveTime != 0 && elapsed >= searchLimits.moveTime);
  const bool nodesUp = nodeLimit != 0 && int64_t(threadPool.nodesSearched()) >= nodeLimit;

  // A move is reported only once the first iteration has given every line a
  // value: time that runs out before then ends the search right after it.
  if (timeUp && finishedDepth == 0 && !nodesUp)
    stopAfterFirstIteration = true;
  else if (timeUp || nodesUp)
    threadPool.stop = true;
}
