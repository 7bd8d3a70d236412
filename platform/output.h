// The process-wide console output lock.
//
// Every line written to standard output, from any thread, is written between
// a take and a release of this lock, in one chained expression:
//
//   std::cout << syncOut << "readyok" << std::endl << syncEnd;
//
// The lock is created on first use and destroyed at process exit. It is not
// recursive: a holder must not take it again, so functions that only produce
// text for a line (such as printOptions) write to the stream they are given
// and never take the lock themselves. The error stream takes no lock.
#pragma once

#include <iosfwd>

enum class OutputAction { Take, Release };

// Takes or releases the lock and returns the stream unchanged.
std::ostream& lockedOutput(std::ostream& os, OutputAction action);

inline std::ostream& operator<<(std::ostream& os, OutputAction action) {
  return lockedOutput(os, action);
}

constexpr OutputAction syncOut = OutputAction::Take;
constexpr OutputAction syncEnd = OutputAction::Release;
