/*
 * Drives the global thread pool through resizing, full-depth marking, clearing and searching, and
 * checks the state its threads are left in. Searches run on the pool's own threads, so their
 * results may be read only once the main thread is idle; two stream buffers swapped into std::cout
 * wait for that in their destructors. The pool and the option table outlive each test, so the
 * fixture puts options back. startSearch takes over the caller's list of board states, hence a
 * fresh list before each new position.
 */
#include "search/thread.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "frontend/engine_environment.h"
#include "protocol/uci_text.h"

namespace {

// Standard output of the search threads, captured until the main thread is idle.
class CapturedSearchOutput {
 public:
  // text is declared before saved, so its buffer already exists when this initialiser hands it to
  // std::cout; with the members swapped it would not.
  CapturedSearchOutput() : saved(std::cout.rdbuf(text.rdbuf())) {}
  ~CapturedSearchOutput() {
    // Waiting has to come first: a search still printing would otherwise write to the real output,
    // or into text during its destruction.
    threadPool.main()->waitUntilIdle();
    std::cout.rdbuf(saved);
  }

 private:
  std::ostringstream text;
  std::streambuf* saved;
};

class ThreadPoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    optionTable.find("Full depth threads")->assign("0");
    optionTable.find("Threads")->assign("1");
  }

  // A "perft 1" search: every step up to the start of the counting runs,
  // and it ends at once whatever the search does.
  void start(const std::string& fen, BoardStateListPtr& states, std::vector<Move> searchMoves = {}) {
    // The position is written into the last state of the list, so states must be non-null and hold
    // at least one element.
    board.setFromFen(fen, false, &states->back(), threadPool.main());
    SearchLimits limits;
    limits.perft = 1;
    limits.searchMoves = searchMoves;
    // Its destructor runs as start returns and waits for the main thread, so callers can read
    // rootCandidates straight away.
    CapturedSearchOutput quiet;
    threadPool.startSearch(board, states, limits, false);
  }

  static std::vector<bool> fullDepthMarks() {
    std::vector<bool> marks;
    for (const Thread* th : threadPool.threads)
      marks.push_back(th->fullDepthThread);
    return marks;
  }

  Board board;
};

TEST_F(ThreadPoolTest, ResizeCreatesTheMainThreadFirstAndIndexesTheHelpers) {
  threadPool.resize(4);
  ASSERT_EQ(threadPool.size(), 4u);
  EXPECT_NE(dynamic_cast<MainThread*>(threadPool.threads[0]), nullptr);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(threadPool.threads[i]->index, i);
    // A new thread's tables are already in their cleared state, in which the NO_PIECE, SQ_A1 slice
    // holds -1 instead of 0.
    EXPECT_EQ(int(threadPool.threads[i]->followUpHistory[1][0][NO_PIECE][SQ_A1][W_PAWN][SQ_E4]), -1);
  }
  threadPool.wakeHelpers();
  threadPool.waitForHelpers();
  threadPool.resize(1);
  EXPECT_EQ(threadPool.size(), 1u);
  threadPool.wakeHelpers();  // nothing to wake with one thread
  threadPool.waitForHelpers();
}

TEST_F(ThreadPoolTest, FullDepthThreadsAreTheLastOnes) {
  struct {
    size_t threads;
    int n;
    std::vector<bool> marks;
  } cases[] = {
      {4, 2, {false, false, true, true}},
      {1, 1, {true}},
      {4, 0, {false, false, false, false}},
      {3, 5, {true, true, true}},
      {3, -1, {false, false, false}},
  };
  for (const auto& c : cases) {
    threadPool.resize(c.threads);
    // The return value is the size of the pool, not the number marked: with 3 threads, n = 5
    // returns 3 and marks all three, while n = -1 also returns 3 and marks none.
    EXPECT_EQ(threadPool.setFullDepthThreads(c.n), c.threads);
    EXPECT_EQ(fullDepthMarks(), c.marks) << c.threads << " threads, " << c.n;
  }
}

TEST_F(ThreadPoolTest, ThreadCountChangesKeepTheFullDepthOption) {
  optionTable.find("Threads")->assign("4");
  optionTable.find("Full depth threads")->assign("2");
  EXPECT_EQ(fullDepthMarks(), (std::vector<bool>{false, false, true, true}));
  optionTable.find("Threads")->assign("8");
  EXPECT_EQ(fullDepthMarks(), (std::vector<bool>{false, false, false, false, false, false, true, true}));
  optionTable.find("Threads")->assign("2.9");  // a fractional count is its whole part
  EXPECT_EQ(threadPool.size(), 2u);
}

TEST_F(ThreadPoolTest, ClearResetsHistoriesAndTimeMemory) {
  threadPool.resize(2);
  // The reference is used again after clear(), which therefore has to reset the thread objects in
  // place instead of creating new ones.
  Thread& helper = *threadPool.threads[1];
  helper.quietHistory[WHITE][100].update(500);
  helper.replyMoves[W_KNIGHT][SQ_F3] = makeMove(SQ_E7, SQ_E5);
  helper.followUpHistory[0][1][W_PAWN][SQ_E4][B_PAWN][SQ_E5].update(300);
  threadPool.main()->lastBestScore = 77;
  threadPool.main()->checkCountdown = 12;
  threadPool.main()->lastTimeReduction = 0.5;
  threadPool.clear();
  EXPECT_EQ(int(helper.quietHistory[WHITE][100]), 0);
  EXPECT_EQ(helper.replyMoves[W_KNIGHT][SQ_F3], MOVE_NONE);
  EXPECT_EQ(int(helper.followUpHistory[0][1][W_PAWN][SQ_E4][B_PAWN][SQ_E5]), 0);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      // In each of the four tables only the SQ_A1 slice of NO_PIECE is set to -1; the neighbouring
      // SQ_B1 stays 0.
      EXPECT_EQ(int(helper.followUpHistory[i][j][NO_PIECE][SQ_A1][B_QUEEN][SQ_H8]), -1);
      EXPECT_EQ(int(helper.followUpHistory[i][j][NO_PIECE][SQ_B1][B_QUEEN][SQ_H8]), 0);
    }
  EXPECT_EQ(threadPool.main()->lastBestScore, kValueInfinite);
  EXPECT_EQ(threadPool.main()->checkCountdown, 0);
  EXPECT_EQ(threadPool.main()->lastTimeReduction, 1.0);
}

TEST_F(ThreadPoolTest, RootCandidatesFollowGenerationOrderAndSearchmoves) {
  threadPool.resize(1);
  // One state is enough for a position without earlier moves. startSearch leaves this pointer
  // null, so it needs a new list before start dereferences it again.
  BoardStateListPtr states(new BoardStateList(1));
  start(kStartFen, states);
  const RootCandidateList& all = threadPool.main()->rootCandidates;
  ASSERT_EQ(all.size(), 20u);
  size_t i = 0;
  for (const ScoredMove& m : LegalMoveList(board)) {
    EXPECT_TRUE(all[i] == m.move);
    EXPECT_EQ(all[i].score, -kValueInfinite);
    EXPECT_EQ(all[i].previousScore, -kValueInfinite);
    EXPECT_EQ(all[i].line.size(), 1u);
    ++i;
  }

  // Generation order, not the order of "searchmoves"; unknown moves match nothing.
  states.reset(new BoardStateList(1));
  start(kStartFen, states, {makeMove(SQ_E2, SQ_E4), MOVE_NONE, makeMove(SQ_G1, SQ_F3), makeMove(SQ_A2, SQ_A3)});
  std::vector<std::string> kept;
  for (const RootCandidate& c : threadPool.main()->rootCandidates)
    kept.push_back(formatMove(c.line[0], false));
  EXPECT_EQ(kept, (std::vector<std::string>{"a2a3", "e2e4", "g1f3"}));

  states.reset(new BoardStateList(1));
  // A list in which no move matches leaves no candidates, unlike an empty list, which admits all
  // 20 moves.
  start(kStartFen, states, {MOVE_NONE});
  EXPECT_TRUE(threadPool.main()->rootCandidates.empty());
}

TEST_F(ThreadPoolTest, EveryThreadGetsTheRootContinuingTheGameHistory) {
  threadPool.resize(3);
  BoardStateListPtr states(new BoardStateList(1));
  board.setFromFen(kStartFen, false, &states->back(), threadPool.main());
  // Both knights go out and come back, so the root has the start position's 20 moves but a
  // halfmove clock of 4.
  for (const char* word : {"g1f3", "g8f6", "f3g1", "f6g8"}) {
    states->emplace_back();
    board.makeMoveComputingCheck(parseMove(board, word), states->back());
  }
  const BoardStateList* history = states.get();
  SearchLimits limits;
  limits.perft = 1;
  {
    CapturedSearchOutput quiet;
    threadPool.startSearch(board, states, limits, false);
  }
  EXPECT_EQ(states, nullptr);
  EXPECT_EQ(threadPool.gameHistory.get(), history);
  for (Thread* th : threadPool.threads) {
    EXPECT_EQ(th->rootBoard.toFen(), board.toFen());
    EXPECT_EQ(th->rootBoard.thread, th);
    EXPECT_EQ(th->rootBoard.currentState(), &th->rootState);
    EXPECT_EQ(th->rootState.previous, history->back().previous);  // linked into the history
    EXPECT_EQ(th->rootState.repetition, history->back().repetition);
    EXPECT_EQ(th->rootState.halfmoveClock, 4);
    EXPECT_EQ(th->rootCandidates.size(), 20u);
    if (th != threadPool.main()) {
      EXPECT_EQ(th->nodeCount, 0u);
    }
  }

  // A second "go" without a new position keeps the history.
  {
    CapturedSearchOutput quiet;
    // states is null by now, which startSearch takes to mean that the list it already holds stays
    // in use.
    threadPool.startSearch(board, states, limits, false);
  }
  EXPECT_EQ(threadPool.gameHistory.get(), history);
  EXPECT_EQ(threadPool.threads[2]->rootState.previous, history->back().previous);
}

// Standard output as the main search thread flushes it: each flush's text
// (one line, or the lines of the perft total) and whether the search was
// marked as reported at that moment. Read once the main thread is idle.
class ReportMarkRecorder : public std::stringbuf {
 public:
  struct Flush {
    std::string text;
    bool reported;
  };

  ReportMarkRecorder() : saved(std::cout.rdbuf(this)) {}
  ~ReportMarkRecorder() {
    threadPool.main()->waitUntilIdle();
    std::cout.rdbuf(saved);
  }

  std::vector<Flush> flushes;

 protected:
  // std::cout calls this at each flush, on the flushing thread, so the mark is read as it stands
  // when the text goes out. Emptying the buffer limits the next entry to its own text. Returning
  // -1 instead of 0 would put the stream in a failed state.
  int sync() override {
    flushes.push_back({str(), threadPool.hasReported()});
    str("");
    return 0;
  }

 private:
  std::streambuf* saved;
};

// The search's report mark and its result line are one step: the mark is
// already set while the line is written (so that a "stop" read once the
// line is out never finds the search unreported), and not before.
TEST_F(ThreadPoolTest, TheReportIsMarkedWithItsLineAndNotBefore) {
  // Each case sets either depth or perft and leaves the other 0. The perft total is 20 first moves
  // times 20 replies, 400.
  const struct {
    const char* fen;
    int depth;
    int perft;
    const char* result;
  } cases[] = {
      {kStartFen, 2, 0, "bestmove "},
      {kStartFen, 0, 2, "\nNodes searched: 400\n"},
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", 5, 0, "bestmove (none)"},  // mate: no search
  };
  threadPool.resize(1);
  for (const auto& c : cases) {
    BoardStateListPtr states(new BoardStateList(1));
    board.setFromFen(c.fen, false, &states->back(), threadPool.main());
    SearchLimits limits;
    limits.depth = c.depth;
    limits.perft = c.perft;
    std::vector<ReportMarkRecorder::Flush> flushes;
    {
      ReportMarkRecorder recorder;
      threadPool.startSearch(board, states, limits, false);
      threadPool.main()->waitUntilIdle();
      flushes = recorder.flushes;
    }
    // With fewer than two flushes the loop below would check nothing, and back() needs at least
    // one.
    ASSERT_GE(flushes.size(), 2u) << c.result;
    for (size_t i = 0; i + 1 < flushes.size(); ++i)
      EXPECT_FALSE(flushes[i].reported) << c.result << ": marked before " << flushes[i].text;
    EXPECT_EQ(flushes.back().text.find(c.result), 0u) << flushes.back().text;
    EXPECT_TRUE(flushes.back().reported) << c.result << ": the line was out before the mark";
    EXPECT_TRUE(threadPool.hasReported());
  }
}

}  // namespace
