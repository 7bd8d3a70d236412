// Debug counters: two pairs of process-wide counters that code under study
// may feed from any thread (nothing in the engine does), and their report.
//
// The main search thread prints the report about once a second during a
// search, the benchmark at its end. Updates are relaxed atomic additions; the
// report reads the counters without stopping the feeders. The counters live
// for the whole process and are never reset.
#pragma once

#include <cstdint>
#include <iosfwd>

// Adds 1 to the hit total, and 1 to the hit count when `hit` holds.
void debugHit(bool hit);
// debugHit(hit), only when `condition` holds.
void debugHitIf(bool condition, bool hit);
// Adds 1 to the mean count and `value` to the mean sum.
void debugMean(int64_t value);

// The report: a hit line when the hit total is not 0, a mean line when the
// mean count is not 0; nothing when no counter was fed. Onto the error
// stream, or onto `os`.
void printDebugCounters();
void printDebugCounters(std::ostream& os);
