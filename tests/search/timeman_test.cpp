// Thinking times from the clock, and the check that stops a search at its
// time and node limits.
#include "search/timeman.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "frontend/engine_environment.h"

namespace {

class TimeManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setOption("Move Overhead", "10");
    setOption("Slow Mover", "100");
    setOption("Ponder", "false");
  }

  static void setOption(const char* name, const char* value) { ASSERT_TRUE(optionTable.find(name)->assign(value)); }

  // init for white with the given clock; returns {optimum, maximum}.
  static std::pair<int64_t, int64_t> times(int64_t time, int64_t increment, int movesToGo, int ply) {
    SearchLimits limits;
    limits.time[WHITE] = time;
    limits.increment[WHITE] = increment;
    limits.movesToGo = movesToGo;
    limits.startTime = 12345;
    timeManager.init(limits, WHITE, ply);
    EXPECT_EQ(timeManager.startTime, 12345);
    return {timeManager.optimumTime, timeManager.maximumTime};
  }
};

TEST_F(TimeManagerTest, OptimumAndMaximumFromTheClock) {
  struct {
    int64_t time, increment;
    int movesToGo, ply;
    int64_t optimum, maximum;
  } cases[] = {
      {60000, 0, 0, 0, 887, 3548},
      {60000, 1000, 0, 40, 3713, 25991},
      {300000, 0, 40, 20, 7161, 42249},
      {1000, 0, 0, 100, 23, 161},
  };
  for (const auto& c : cases) {
    const auto t = times(c.time, c.increment, c.movesToGo, c.ply);
    EXPECT_EQ(t.first, c.optimum) << c.time << " ms, ply " << c.ply;
    EXPECT_EQ(t.second, c.maximum) << c.time << " ms, ply " << c.ply;
  }
}

TEST_F(TimeManagerTest, OnlyTheSideToMovesClockCounts) {
  SearchLimits limits;
  limits.time[WHITE] = 1000;
  limits.time[BLACK] = 60000;
  timeManager.init(limits, BLACK, 0);
  EXPECT_EQ(timeManager.optimumTime, 887);
  EXPECT_EQ(timeManager.maximumTime, 3548);
}

TEST_F(TimeManagerTest, PonderLengthensOnlyTheOptimum) {
  setOption("Ponder", "true");
  EXPECT_EQ(times(60000, 0, 0, 0), std::make_pair(int64_t(1108), int64_t(3548)));
}

TEST_F(TimeManagerTest, MovesToGoAboveFiftyCountsAsFifty) {
  // The moves-to-go formulas are used, with 50 moves.
  const auto seventy = times(300000, 0, 70, 20);
  EXPECT_EQ(seventy, times(300000, 0, 50, 20));
  EXPECT_NE(seventy, times(300000, 0, 0, 20));
}

TEST_F(TimeManagerTest, OverheadAndSlowMoverScaleTheTimeLeft) {
  setOption("Move Overhead", "0");
  setOption("Slow Mover", "200");
  // left = 120000 without overhead and doubled by "Slow Mover".
  EXPECT_EQ(times(60000, 0, 0, 0), std::make_pair(int64_t(1791), int64_t(7164)));
}

// A clock that has run out must give times of about zero, never a division
// by zero or a conversion of a value that is not a number.
TEST_F(TimeManagerTest, ExhaustedClockGivesNoTime) {
  struct {
    const char* slowMover;
    int64_t time, increment;
    int movesToGo;
  } cases[] = {
      {"100", 0, 0, 0},   // left is 1 after the overhead
      {"10", 0, 0, 0},    // and 0 after "Slow Mover"
      {"10", 0, 0, 40},
      {"10", 5, 0, 0},
      {"10", 5, 0, 40},
      {"10", 0, 2, 1},
      {"10", -500, 0, 0},  // a clock already over
  };
  for (const auto& c : cases) {
    setOption("Slow Mover", c.slowMover);
    const auto t = times(c.time, c.increment, c.movesToGo, 30);
    EXPECT_LE(t.first, 0) << c.slowMover << " " << c.time << " " << c.movesToGo;
    EXPECT_LE(t.second, 0) << c.slowMover << " " << c.time << " " << c.movesToGo;
  }
}

TEST_F(TimeManagerTest, HugeClockValuesDoNotOverflow) {
  const int64_t huge = std::numeric_limits<int64_t>::max();
  auto t = times(huge, huge, 0, 0);
  EXPECT_GT(t.first, 0);
  EXPECT_GT(t.second, t.first);
  t = times(huge, huge, std::numeric_limits<int>::min(), 0);
  EXPECT_LE(t.first, 0);
  t = times(std::numeric_limits<int64_t>::min(), 0, 0, 0);
  EXPECT_LE(t.first, 0);
  EXPECT_LE(t.second, 0);
}

// The clock check on the idle main thread, with limits set as "go" would,
// in a search whose first iteration has ended.
class CheckTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main = threadPool.main();
    searchLimits = SearchLimits();
    threadPool.stop = false;
    main->checkCountdown = 0;
    main->pondering = false;
    main->stopAfterPonderHit = false;
    main->stopAfterFirstIteration = false;
    main->finishedDepth = 1;
    main->nodeCount = 0;
    started(0);
  }
  void TearDown() override {
    searchLimits = SearchLimits();
    threadPool.stop = false;
    main->checkCountdown = 0;
    main->pondering = false;
    main->stopAfterFirstIteration = false;
    main->finishedDepth = 0;
    main->nodeCount = 0;
  }

  // The search began `ms` milliseconds ago. The check reads the real clock a
  // moment later (longer on a loaded machine), so a case that must not stop
  // keeps far from its limit; one that must stop is already past it.
  static void started(int64_t ms) { timeManager.startTime = monotonicMs() - ms; }

  MainThread* main = nullptr;
};

TEST_F(CheckTimeTest, MoveTimeStopsAtTheFirstCheckPastIt) {
  searchLimits.moveTime = 60000;
  started(30000);
  main->checkTime();
  EXPECT_FALSE(threadPool.stop);

  // The clock is read only every 1024 calls.
  started(60000);
  for (int i = 0; i < 1023; ++i)
    main->checkTime();
  EXPECT_FALSE(threadPool.stop);
  main->checkTime();
  EXPECT_TRUE(threadPool.stop);
}

TEST_F(CheckTimeTest, SmallNodeLimitChecksAtEveryCall) {
  searchLimits.nodes = 500;
  main->nodeCount = 499;
  main->checkTime();
  EXPECT_FALSE(threadPool.stop);
  EXPECT_EQ(main->checkCountdown, 0);
  main->nodeCount = 500;
  main->checkTime();
  EXPECT_TRUE(threadPool.stop);
}

TEST_F(CheckTimeTest, NodeLimitReloadsTheCountdownByItsSize) {
  struct {
    int64_t nodes;
    int countdown;
  } cases[] = {{0, 1024}, {1023, 0}, {4096, 4}, {2000000, 1024}};
  for (const auto& c : cases) {
    searchLimits.nodes = c.nodes;
    main->checkCountdown = 0;
    main->checkTime();
    EXPECT_EQ(main->checkCountdown, c.countdown) << c.nodes;
  }
}

TEST_F(CheckTimeTest, ClockStopsNearTheMaximumOrAtPonderhit) {
  searchLimits.time[BLACK] = 1000;  // either colour's clock puts the time control in use
  timeManager.maximumTime = 60000;
  started(30000);
  main->checkTime();
  EXPECT_FALSE(threadPool.stop);

  // Within the margin before the maximum.
  started(60000 - timecontrol::kMaximumTimeMargin + 1);
  main->checkCountdown = 0;
  main->checkTime();
  EXPECT_TRUE(threadPool.stop);

  threadPool.stop = false;
  started(0);
  main->stopAfterPonderHit = true;
  main->checkCountdown = 0;
  main->checkTime();
  EXPECT_TRUE(threadPool.stop);
}

TEST_F(CheckTimeTest, TimeUpInTheFirstIterationOnlyMarksTheSearchToEndAfterIt) {
  struct {
    int64_t clock;
    int64_t moveTime;
  } cases[] = {{100, 0}, {0, 5}};
  for (const auto& c : cases) {
    searchLimits = SearchLimits();
    searchLimits.time[WHITE] = searchLimits.time[BLACK] = c.clock;
    searchLimits.moveTime = c.moveTime;
    timeManager.maximumTime = 0;  // an exhausted clock
    started(50);
    main->finishedDepth = 0;
    main->stopAfterFirstIteration = false;
    main->checkCountdown = 0;
    main->checkTime();
    EXPECT_FALSE(threadPool.stop) << c.clock << " " << c.moveTime;
    EXPECT_TRUE(main->stopAfterFirstIteration) << c.clock << " " << c.moveTime;

    // Once the first iteration has ended the same check stops at once.
    main->finishedDepth = 1;
    main->checkCountdown = 0;
    main->checkTime();
    EXPECT_TRUE(threadPool.stop) << c.clock << " " << c.moveTime;
    threadPool.stop = false;
  }

  // A node limit is no clock: it stops also in the first iteration.
  searchLimits = SearchLimits();
  searchLimits.nodes = 10;
  main->nodeCount = 10;
  main->finishedDepth = 0;
  main->stopAfterFirstIteration = false;
  main->checkCountdown = 0;
  main->checkTime();
  EXPECT_TRUE(threadPool.stop);
  EXPECT_FALSE(main->stopAfterFirstIteration);
}

TEST_F(CheckTimeTest, WithoutAClockTheMaximumIsIgnored) {
  timeManager.maximumTime = -1000;
  main->stopAfterPonderHit = true;
  main->checkTime();
  EXPECT_FALSE(threadPool.stop);
}

TEST_F(CheckTimeTest, APonderSearchNeverStopsItself) {
  searchLimits.moveTime = 10;
  searchLimits.nodes = 1;
  main->nodeCount = 100;
  started(1000);
  main->pondering = true;
  main->checkTime();
  EXPECT_FALSE(threadPool.stop);
  // After "ponderhit" the limits count from the "go" of the ponder search.
  main->pondering = false;
  main->checkTime();
  EXPECT_TRUE(threadPool.stop);
}

}  // namespace
