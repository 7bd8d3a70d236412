// The main thread's driver: the perft answer, the settings read at every
// search start, the waits of infinite and ponder searches, the report, the
// ponder move from the table, the reduction table and clearing the search
// state; and a churn of threaded searches for ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "board/movegen.h"
#include "eval/evaluate.h"
#include "frontend/engine_environment.h"
#include "platform/output.h"
#include "protocol/uci_text.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

namespace {

class MainThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { optionTable.find("Threads")->assign("1"); }

  // Runs "go perft <depth>" on a position and returns what the main thread printed.
  std::string perft(const std::string& fen, int depth) {
    BoardStateListPtr states(new BoardStateList(1));
    Board board;
    board.setFromFen(fen, false, &states->back(), threadPool.main());
    SearchLimits limits;
    limits.perft = depth;
    std::ostringstream text;
    // The main thread prints to std::cout, so the buffer is swapped before the start. It goes back
    // only once that thread is idle: earlier, part of the answer would miss text.
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    threadPool.startSearch(board, states, limits, false);
    threadPool.main()->waitUntilIdle();
    std::cout.rdbuf(saved);
    return text.str();
  }
};

// At depth 1 each legal move counts one leaf, so the expected text is built from the move
// generator itself, which pins the order too.
TEST_F(MainThreadTest, PerftOneListsEveryMoveInGenerationOrder) {
  std::string expected;
  BoardState st;
  Board board;
  board.setFromFen(kStartFen, false, &st, threadPool.main());
  for (const ScoredMove& m : LegalMoveList(board))
    expected += formatMove(m.move, false) + ": 1\n";
  expected += "\nNodes searched: 20\n\n";
  EXPECT_EQ(perft(kStartFen, 1), expected);
  EXPECT_EQ(threadPool.main()->nodeCount, 20u);
}

// The total follows the division lines after a blank line, and nodeCount holds the same number.
// From the start position at depth 3, e2e4 accounts for 600 of the 8902.
TEST_F(MainThreadTest, PerftTotalsAndDivisionLines) {
  struct {
    const char* fen;
    int depth;
    uint64_t total;
  } cases[] = {
      {kStartFen, 2, 400},
      {kStartFen, 3, 8902},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 3, 97862},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 4, 43238},
  };
  for (const auto& c : cases) {
    const std::string text = perft(c.fen, c.depth);
    EXPECT_NE(text.find("\nNodes searched: " + std::to_string(c.total) + "\n\n"), std::string::npos) << c.fen;
    EXPECT_EQ(text.find("bestmove"), std::string::npos);
    EXPECT_EQ(threadPool.main()->nodeCount, c.total);
  }
  EXPECT_NE(perft(kStartFen, 3).find("e2e4: 600\n"), std::string::npos);
}

// Checkmate: without a root move there are no division lines, even at depth 3.
TEST_F(MainThreadTest, PerftOfAPositionWithoutMovesPrintsOnlyTheTotal) {
  EXPECT_EQ(perft("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", 3), "\nNodes searched: 0\n\n");
}

// Assigning Threads brings the table up to date, and the larger pool gets larger entries: entry 10
// goes from 50 to 55 with eight threads. Entries 0 and 1 stay 0.
TEST_F(MainThreadTest, ReductionTableFollowsThePoolSize) {
  struct {
    const char* threads;
    int entries[5];
  } cases[] = {{"1", {15, 24, 50, 91, 121}}, {"8", {16, 26, 55, 100, 133}}};
  const int at[5] = {2, 3, 10, 64, 255};
  for (const auto& c : cases) {
    optionTable.find("Threads")->assign(c.threads);
    EXPECT_EQ(reductionTable[0], 0);
    EXPECT_EQ(reductionTable[1], 0);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(reductionTable[at[i]], c.entries[i]) << c.threads << " threads, entry " << at[i];
  }
}

TEST_F(MainThreadTest, PonderMoveComesFromALegalTableMove) {
  BoardState st, after;
  Board board;
  board.setFromFen(kStartFen, false, &st, threadPool.main());
  const Move e2e4 = makeMove(SQ_E2, SQ_E4);
  board.makeMove(e2e4, after, false);
  // Taken while e2e4 is on the board: ponderMoveFromHash looks up the position after the
  // candidate's move, so the entry must be stored under this key.
  const Key keyAfter = board.key();
  board.unmakeMove(e2e4);

  bool found = false;
  transpositionTable.lookup(keyAfter, found)->store(keyAfter, 0, false, BoundExact, 3, makeMove(SQ_E7, SQ_E5), 0);
  RootCandidate candidate(e2e4);
  EXPECT_TRUE(candidate.ponderMoveFromHash(board));
  ASSERT_EQ(candidate.line.size(), 2u);
  EXPECT_EQ(candidate.line[1], makeMove(SQ_E7, SQ_E5));
  // The lookup has to leave the board as it found it, before the candidate's move.
  EXPECT_EQ(board.toFen(), kStartFen);

  // A stored move that is not legal there gives no ponder move.
  transpositionTable.lookup(keyAfter, found)->store(keyAfter, 0, false, BoundExact, 3, makeMove(SQ_E2, SQ_E4), 0);
  RootCandidate other(e2e4);
  // Black is to move and e2 is empty after the candidate's move, so the stored move is refused and
  // the line keeps its single move.
  EXPECT_FALSE(other.ponderMoveFromHash(board));
  EXPECT_EQ(other.line.size(), 1u);

  // Clearing drops the entry stored above, which could otherwise still be found by later tests.
  clearSearch();
  transpositionTable.lookup(keyAfter, found);
  EXPECT_FALSE(found);
  RootCandidate none(MOVE_NONE);
  EXPECT_FALSE(none.ponderMoveFromHash(board));
}

// Standard output of the search threads, captured while it lives; read
// under the console output lock, since the search threads write it.
class SearchOutput {
 public:
  SearchOutput() : saved(std::cout.rdbuf(text.rdbuf())) {}
  // Stop and wait come first: a search thread could still write into text, which is destroyed
  // right after this body. This also ends an infinite or ponder search when a test fails halfway.
  ~SearchOutput() {
    threadPool.stop = true;
    threadPool.main()->waitUntilIdle();
    std::cout.rdbuf(saved);
  }
  // Copies under the lock and then lets go of it; a Take without its Release would hold up the
  // search threads when they print.
  std::string str() {
    lockedOutput(std::cout, OutputAction::Take);
    const std::string s = text.str();
    lockedOutput(std::cout, OutputAction::Release);
    return s;
  }
  bool hasBestMove() { return str().find("bestmove") != std::string::npos; }
  // Waits until the output holds `wanted`; false after a minute (a safety net:
  // what the tests wait for comes within moments).
  bool waitFor(const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (str().find(wanted) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      // The lock is not held during the sleep, so the search threads can print between two looks.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  // Must stay declared before saved, whose initializer already uses this stream's buffer.
  std::ostringstream text;
  std::streambuf* saved;
};

// Searches started on the pool as "go" starts them.
class DriverTest : public ::testing::Test {
 protected:
  // A search may still run when a test failed early. It has to end before the options are put
  // back, because Threads changes the pool.
  void TearDown() override {
    threadPool.stop = true;
    threadPool.main()->waitUntilIdle();
    for (const char* name : {"Threads", "UCI_Elo", "UCI_LimitStrength", "MultiPV", "Ponder"})
      optionTable.find(name)->assign(optionTable.find(name)->defaultText);
  }

  // limits comes by value, so setting startTime leaves the caller's copy as it was. The fresh list
  // holds the state of the root position.
  void start(const std::string& fen, SearchLimits limits, bool ponder = false) {
    states.reset(new BoardStateList(1));
    board.setFromFen(fen, false, &states->back(), threadPool.main());
    limits.startTime = monotonicMs();
    threadPool.startSearch(board, states, limits, ponder);
  }

  static SearchLimits depth(int d) {
    SearchLimits limits;
    limits.depth = d;
    return limits;
  }

  static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  BoardStateListPtr states;
  Board board;
};

// The three evaluation switches follow UCI_Elo even with the strength limit off: pieces are on at
// 2000 and off at 1999. The depth limit needs UCI_LimitStrength and is 0 without it; with it, 1350
// gives 4 and 2850 gives 33.
TEST_F(DriverTest, SearchStartReadsEloGatesAndDepthLimit) {
  struct {
    const char* elo;
    bool limitStrength;
    bool pieces, winnable, imbalance;
    int depthLimit;
  } cases[] = {
      {"2850", false, true, true, true, 0},   {"2300", false, true, true, false, 0},
      {"2000", false, true, false, false, 0}, {"1999", false, false, false, false, 0},
      {"1350", true, false, false, false, 4}, {"2000", true, true, false, false, 10},
      {"2500", true, true, true, true, 20},   {"2850", true, true, true, true, 33},
  };
  for (const auto& c : cases) {
    optionTable.find("UCI_Elo")->assign(c.elo);
    optionTable.find("UCI_LimitStrength")->assign(c.limitStrength ? "true" : "false");
    // A node limit: with the strength limit a depth limit would become eloDepthLimit.
    SearchLimits limits;
    limits.nodes = 2000;
    SearchOutput out;
    start(kStartFen, limits);
    threadPool.main()->waitUntilIdle();
    EXPECT_EQ(uciElo, std::stoi(c.elo));
    EXPECT_EQ(limitStrengthOn, c.limitStrength) << c.elo;
    EXPECT_EQ(evalPiecesEnabled.load(), c.pieces) << c.elo;
    EXPECT_EQ(evalWinnableEnabled.load(), c.winnable) << c.elo;
    EXPECT_EQ(evalImbalanceEnabled.load(), c.imbalance) << c.elo;
    EXPECT_EQ(eloDepthLimit, c.depthLimit) << c.elo << (c.limitStrength ? " limited" : "");
  }
}

TEST_F(DriverTest, EverySearchStartsANewTableGeneration) {
  const uint8_t before = transpositionTable.currentGeneration();
  SearchOutput out;
  start(kStartFen, depth(1));
  threadPool.main()->waitUntilIdle();
  // The generation is one byte and moves in steps of 8; the cast wraps the sum the same way, so
  // 248 + 8 becomes 0.
  EXPECT_EQ(transpositionTable.currentGeneration(), uint8_t(before + 8));

  // A perft is no search.
  SearchLimits perft;
  perft.perft = 1;
  start(kStartFen, perft);
  threadPool.main()->waitUntilIdle();
  EXPECT_EQ(transpositionTable.currentGeneration(), uint8_t(before + 8));
}

// The first position is checkmate, told as mate 0; the second is stalemate, told as cp 0. With no
// move there is no score to keep, so lastBestScore ends at -kValueInfinite.
TEST_F(DriverTest, RootWithoutMovesReportsNoMoveWithoutSearching) {
  struct {
    const char* fen;
    const char* text;
  } cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0\nbestmove (none)\n"},
      {"7k/8/6QK/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0\nbestmove (none)\n"},
  };
  for (const auto& c : cases) {
    SearchOutput out;
    start(c.fen, depth(5));
    threadPool.main()->waitUntilIdle();
    // After the line that names the evaluation in use.
    const std::string text = out.str();
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.text) << c.fen;
    EXPECT_EQ(threadPool.main()->lastBestScore, -kValueInfinite);
  }
}

TEST_F(DriverTest, InfiniteSearchWaitsForStop) {
  SearchLimits limits = depth(2);
  limits.infinite = 1;
  SearchOutput out;
  start(kStartFen, limits);
  // The search reaches its depth and then waits: a while later it has not reported.
  ASSERT_TRUE(out.waitFor("info depth 2 "));
  // A fixed wait may overlook a report that comes too early, but it cannot fail on a slow machine,
  // since the report needs stop.
  pause(200);
  EXPECT_FALSE(out.hasBestMove());
  threadPool.stop = true;
  threadPool.main()->waitUntilIdle();
  EXPECT_TRUE(out.hasBestMove());
}

TEST_F(DriverTest, PonderSearchWaitsForPonderhit) {
  SearchOutput out;
  start(kStartFen, depth(2), true);
  ASSERT_TRUE(out.waitFor("info depth 2 "));
  pause(200);
  EXPECT_FALSE(out.hasBestMove());
  // Here stop stays unset: clearing pondering is enough for a search that has reached its depth to
  // report.
  threadPool.main()->pondering = false;
  threadPool.main()->waitUntilIdle();
  EXPECT_TRUE(out.hasBestMove());
}

TEST_F(DriverTest, ReportNamesTheFirstCandidateAndKeepsItsScore) {
  SearchOutput out;
  start(kStartFen, depth(6));
  threadPool.main()->waitUntilIdle();
  const RootCandidate& best = threadPool.main()->rootCandidates[0];
  // The report names a ponder move, so line[1] must exist before it is read below.
  ASSERT_GE(best.line.size(), 2u);
  const std::string text = out.str();
  EXPECT_NE(text.find("\nbestmove " + formatMove(best.line[0], false) + " ponder " + formatMove(best.line[1], false) +
                      "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(threadPool.main()->lastBestScore, best.score);
}

// Searches on several threads stopped, ponder-hit and restarted at random
// moments, with option changes in between: run under ThreadSanitizer.
TEST_F(DriverTest, ThreadedSearchChurn) {
  SearchOutput out;
  const char* const fens[] = {kStartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                              "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"};
  const char* const threadCounts[] = {"3", "2", "4"};
  int searches = 0;
  for (const char* threads : threadCounts) {
    // The pool is idle here, since the round before ended with waitUntilIdle.
    optionTable.find("Threads")->assign(threads);
    for (int round = 0; round < 6; ++round) {
      // The same remainder picks the position and the way the search ends, so each position goes
      // with one kind of ending, twice per thread count.
      const char* fen = fens[round % 3];
      SearchLimits limits;
      switch (round % 3) {
        case 0:  // stopped from outside
          limits.infinite = 1;
          start(fen, limits);
          pause(20 + 10 * round);
          // Assigned while the search is still running, so the write can meet reads by the search
          // threads.
          optionTable.find("MultiPV")->assign(round % 2 ? "2" : "1");
          threadPool.stop = true;
          break;
        case 1:  // a ponder search that the opponent's move turns into a timed one
          limits.time[WHITE] = limits.time[BLACK] = 200;
          start(fen, limits, true);
          pause(15);
          threadPool.main()->pondering = false;
          break;
        default:  // ends by itself at its node limit
          limits.nodes = 30000;
          start(fen, limits);
          break;
      }
      threadPool.main()->waitUntilIdle();
      ++searches;
    }
  }
  const std::string text = out.str();
  int reports = 0;
  for (size_t at = text.find("bestmove "); at != std::string::npos; at = text.find("bestmove ", at + 1))
    ++reports;
  // Three thread counts of six rounds make 18 searches, and each must report exactly once, whether
  // it was stopped, ponder-hit or ended by itself.
  EXPECT_EQ(reports, searches);
}

}  // namespace
