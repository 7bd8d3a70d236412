/*
 * Counts events with relaxed atomic additions, so concurrent feeders lose no update, but nothing
 * orders one counter against another: a report taken meanwhile can pair a total with slightly
 * newer hits.
 */
#include "search/debug_counters.h"

#include <atomic>
#include <iostream>

namespace {

std::atomic<int64_t> hitTotal{0};
std::atomic<int64_t> hitCount{0};
std::atomic<int64_t> meanCount{0};
std::atomic<int64_t> meanSum{0};

}  // namespace

void debugHit(bool hit) {
  hitTotal.fetch_add(1, std::memory_order_relaxed);
  if (hit)
    hitCount.fetch_add(1, std::memory_order_relaxed);
}

void debugHitIf(bool condition, bool hit) {
  if (condition)
    debugHit(hit);
}

void debugMean(int64_t value) {
  meanCount.fetch_add(1, std::memory_order_relaxed);
  meanSum.fetch_add(value, std::memory_order_relaxed);
}

void printDebugCounters() { printDebugCounters(std::cerr); }

void printDebugCounters(std::ostream& os) {
  const int64_t total = hitTotal.load(std::memory_order_relaxed);
  if (total != 0) {
    const int64_t hits = hitCount.load(std::memory_order_relaxed);
    // Integer division cuts the rate down: 2 hits of 3 print 66. The test above keeps the divisor
    // from being 0.
    os << "Total " << total << " Hits " << hits << " hit rate (%) " << hits * 100 / total << std::endl;
  }
  const int64_t count = meanCount.load(std::memory_order_relaxed);
  if (count != 0)
    os << "Total " << count << " Mean " << double(meanSum.load(std::memory_order_relaxed)) / double(count)
       << std::endl;
}
