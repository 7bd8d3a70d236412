// The debug counters' report.
#include "search/debug_counters.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string report() {
  std::ostringstream os;
  printDebugCounters(os);
  return os.str();
}

// The counters live for the whole process, so one test feeds them in order.
TEST(DebugCounters, ReportShowsOnlyTheCountersThatWereFed) {
  EXPECT_EQ(report(), "");

  debugHit(true);
  debugHit(false);
  debugHitIf(false, true);  // not counted: the condition does not hold
  EXPECT_EQ(report(), "Total 2 Hits 1 hit rate (%) 50\n");

  debugMean(1);
  debugMean(2);
  EXPECT_EQ(report(), "Total 2 Hits 1 hit rate (%) 50\nTotal 2 Mean 1.5\n");

  debugHitIf(true, true);
  debugMean(4);
  EXPECT_EQ(report(), "Total 3 Hits 2 hit rate (%) 66\nTotal 3 Mean 2.33333\n");
}

}  // namespace
