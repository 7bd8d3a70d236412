/*
 * Feeds command words to the functions behind the command loop and checks the resulting board,
 * limits, options and output without running the loop itself. Most tests share a fixture that
 * gives each of them a fresh board and history, but the thread pool, option table and
 * transposition table are global and must have been set up before the first test. A test that
 * changes those globals therefore has to leave usable values behind. Searches run on the pool's
 * main thread, so a test waits for that thread before it looks at the result.
 */
#include "frontend/uci.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>

#include "eval/evaluate.h"
#include "frontend/engine_environment.h"
#include "nnue/nnue.h"
#include "protocol/uci_text.h"
#include "search/tt.h"

namespace {

// Captures standard output while it lives.
class CapturedOutput {
 public:
  // The text member is declared before the saved pointer, so its buffer exists when it is
  // installed here. Captures may nest, provided they end in reverse order, because each puts back
  // the buffer it found.
  CapturedOutput() : saved(std::cout.rdbuf(text.rdbuf())) {}
  ~CapturedOutput() { std::cout.rdbuf(saved); }
  std::string str() const { return text.str(); }

 private:
  std::ostringstream text;
  std::streambuf* saved;
};

// The command loop's game: a board and its history, set up as the loop does.
class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list starts with one state for the root position, and it must exist before the board is
    // set, since the board keeps a pointer to that state.
    states.reset(new BoardStateList(1));
    board.setFromFen(kStartFen, false, &states->back(), threadPool.main());
  }
  void position(const std::string& words) {
    std::istringstream is(words);
    setPosition(board, is, states);
  }
  void setoption(const std::string& words) {
    std::istringstream is(words);
    setOption(is);
  }
  // The ponder flag is an output: a line without the word "ponder" sets it to false, whatever it
  // held before.
  SearchLimits go(const std::string& words, bool& ponder) {
    std::istringstream is(words);
    return readGoLimits(board, is, ponder);
  }

  Board board;
  BoardStateListPtr states;
};

TEST_F(GameTest, PositionPlaysMovesUntilTheFirstThatIsNoMove) {
  struct {
    const char* words;
    const char* fen;
    // One state for the root plus one for each move played: two legal moves give 3, while a
    // repeated e2e4 is no legal move for Black, so reading stops there with 2 and the e7e5 after
    // it is not played.
    size_t historyLength;
  } cases[] = {
      {"startpos", kStartFen, 1},
      {"startpos moves e2e4 e7e5", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", 3},
      {"startpos e2e4", kStartFen, 1},  // the word after "startpos" is discarded
      {"startpos moves e2e4 e2e4 e7e5", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", 2},
      {"fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4 nonsense e7e5",
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", 2},
      {"fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1g1", "4k3/8/8/8/8/8/8/5RK1 b - - 1 1", 2},
  };
  for (const auto& c : cases) {
    // The cases share one board, so each command also has to replace the game that the previous
    // case left.
    position(c.words);
    EXPECT_EQ(board.toFen(), c.fen) << c.words;
    EXPECT_EQ(states->size(), c.historyLength) << c.words;
    EXPECT_EQ(board.currentState(), &states->back()) << c.words;
  }
}

TEST_F(GameTest, PositionWithoutStartposOrFenChangesNothing) {
  position("startpos moves e2e4");
  // The list's address is kept because equal contents alone would not reveal that the history had
  // been rebuilt.
  const BoardStateList* history = states.get();
  for (const char* words : {"", "   ", "moves e7e5", "Startpos", "FEN 8/8/8/8/8/8/8/8 w - - 0 1"}) {
    position(words);
    EXPECT_EQ(board.toFen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1") << words;
    EXPECT_EQ(states.get(), history) << words;
  }
}

TEST_F(GameTest, UnrepresentableFenIsRejectedWithALine) {
  position("startpos moves e2e4");
  const BoardStateList* history = states.get();
  CapturedOutput out;
  position("fen 8/8/8/8/8/8/8/8 w - - 0 1 moves e2e4");
  // The echoed FEN ends before "moves", and the moves behind a refused FEN are dropped with it.
  EXPECT_EQ(out.str(), "info string Invalid FEN rejected: 8/8/8/8/8/8/8/8 w - - 0 1\n");
  EXPECT_EQ(states.get(), history);
  EXPECT_EQ(board.toFen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

TEST_F(GameTest, GoReadsEveryLimitWord) {
  bool ponder = true;
  SearchLimits l = go("wtime 1000 btime 2000 winc 10 binc 20 movestogo 30 depth 7 nodes 123456789012 "
                      "movetime 500 mate 3 perft 2 infinite",
                      ponder);
  EXPECT_EQ(l.time[WHITE], 1000);
  EXPECT_EQ(l.time[BLACK], 2000);
  EXPECT_EQ(l.increment[WHITE], 10);
  EXPECT_EQ(l.increment[BLACK], 20);
  EXPECT_EQ(l.movesToGo, 30);
  EXPECT_EQ(l.depth, 7);
  // This count does not fit in 32 bits, so it also shows that the field is wider than an int.
  EXPECT_EQ(l.nodes, 123456789012);
  EXPECT_EQ(l.moveTime, 500);
  EXPECT_EQ(l.mate, 3);
  EXPECT_EQ(l.perft, 2);
  EXPECT_EQ(l.infinite, 1);
  EXPECT_FALSE(ponder);
  EXPECT_EQ(l.nodesPerMs, 0);
  EXPECT_GT(l.startTime, 0);

  l = go("ponder", ponder);
  EXPECT_TRUE(ponder);
}

TEST_F(GameTest, GoSkipsUnknownWordsAndStopsAtAMalformedNumber) {
  bool ponder = false;
  SearchLimits l = go("depth 7 whatever nodes 9", ponder);
  EXPECT_EQ(l.depth, 7);
  EXPECT_EQ(l.nodes, 9);

  // Unlike an unknown word, which is skipped alone, a missing number ends the reading, so the
  // valid "nodes 9" is lost too.
  l = go("depth x nodes 9", ponder);
  EXPECT_EQ(l.depth, 0);
  EXPECT_EQ(l.nodes, 0);  // reading ended at the malformed number

  // Negative numbers are taken as they are, and a limit word at the end of the line leaves its
  // field at zero.
  l = go("movetime -20 depth", ponder);
  EXPECT_EQ(l.moveTime, -20);
  EXPECT_EQ(l.depth, 0);
}

TEST_F(GameTest, GoNumbersTooBigForTheirFieldSaturateAndReadingGoesOn) {
  constexpr int64_t kMost64 = std::numeric_limits<int64_t>::max();
  constexpr int64_t kLeast64 = std::numeric_limits<int64_t>::min();
  constexpr int kMost32 = std::numeric_limits<int>::max();
  constexpr int kLeast32 = std::numeric_limits<int>::min();
  bool ponder = false;

  // Plain stream extraction would store the limit but also set the fail state, and "depth 3" would
  // then go unread.
  SearchLimits l = go("wtime 99999999999999999999 depth 3", ponder);
  EXPECT_EQ(l.time[WHITE], kMost64);
  EXPECT_EQ(l.depth, 3);

  // The values lie on or just past the limits: 2147483648 is one above the largest int and
  // -2147483649 one below the least, while the two increments are exactly the 64-bit extremes and
  // must not change.
  l = go("btime -99999999999999999999 winc 9223372036854775807 binc -9223372036854775808 movestogo "
         "2147483648 depth -2147483649 nodes 18446744073709551616 movetime 5 mate 99999999999 perft -3 "
         "infinite",
         ponder);
  EXPECT_EQ(l.time[BLACK], kLeast64);
  EXPECT_EQ(l.increment[WHITE], kMost64);
  EXPECT_EQ(l.increment[BLACK], kLeast64);
  EXPECT_EQ(l.movesToGo, kMost32);
  EXPECT_EQ(l.depth, kLeast32);
  EXPECT_EQ(l.nodes, kMost64);
  EXPECT_EQ(l.moveTime, 5);
  EXPECT_EQ(l.mate, kMost32);
  EXPECT_EQ(l.perft, -3);
  EXPECT_EQ(l.infinite, 1);

  // The numbers that fit read as before: a sign, and digits up to the first
  // other character, which is left for the next word.
  l = go("depth +12 nodes -0 mate 2147483647 movestogo -2147483648 wtime 40x winc 3", ponder);
  EXPECT_EQ(l.depth, 12);
  EXPECT_EQ(l.nodes, 0);
  EXPECT_EQ(l.mate, kMost32);
  EXPECT_EQ(l.movesToGo, kLeast32);
  // The "x" left over from "40x" is then skipped as an unknown word, which is why the increment
  // after it is still read.
  EXPECT_EQ(l.time[WHITE], 40);
  EXPECT_EQ(l.increment[WHITE], 3);

  // A sign without digits is no number.
  l = go("depth - nodes 9", ponder);
  EXPECT_EQ(l.depth, 0);
  EXPECT_EQ(l.nodes, 0);
}

TEST_F(GameTest, SearchmovesTakesTheRestOfTheLine) {
  bool ponder = false;
  const SearchLimits l = go("searchmoves e2e4 depth 5", ponder);
  // Each word after "searchmoves" becomes an entry, so "depth" and "5" turn into MOVE_NONE instead
  // of setting a limit. The assertion guards the indexing below.
  ASSERT_EQ(l.searchMoves.size(), 3u);
  EXPECT_EQ(l.searchMoves[0], makeMove(SQ_E2, SQ_E4));
  EXPECT_EQ(l.searchMoves[1], MOVE_NONE);
  EXPECT_EQ(l.searchMoves[2], MOVE_NONE);
  EXPECT_EQ(l.depth, 0);
}

// A "go" read during a search waits for its end; its clock still starts when
// the line was read, as the controller's clock did.
TEST_F(GameTest, GoStartsItsClockWhenItsLineWasRead) {
  CapturedOutput out;
  // Five seconds back is far enough that a clock started at the call could not be mistaken for
  // this one.
  const TimePoint readAt = monotonicMs() - 5000;
  std::istringstream waited("depth 1");
  goCommand(board, waited, states, readAt);
  // The wait comes before the limits are read and the next search is started, and it keeps the
  // capture in place until the search has finished printing.
  threadPool.main()->waitUntilIdle();
  EXPECT_EQ(searchLimits.startTime, readAt);

  const TimePoint before = monotonicMs();
  std::istringstream now("depth 1");
  // Without a read time, the clock starts during the call.
  goCommand(board, now, states);
  threadPool.main()->waitUntilIdle();
  EXPECT_GE(searchLimits.startTime, before);
}

TEST_F(GameTest, SetoptionNamesIgnoreCaseAndNeedAValue) {
  setoption("name hash value 32");
  EXPECT_EQ(optionTable.asString("Hash"), "32");
  // The table has 2^15 buckets per unit of the option, so 32 gives 1048576.
  EXPECT_EQ(transpositionTable.bucketCount, uint64_t(32) << 15);
  setoption("name Hash");
  EXPECT_EQ(optionTable.asString("Hash"), "32");
  // The table is global, so later tests run with this size.
  setoption("name Hash value 16");
  EXPECT_EQ(transpositionTable.bucketCount, uint64_t(16) << 15);
}

TEST_F(GameTest, SetoptionJoinsMultiWordNamesAndValues) {
  // Runs of blanks between words collapse to one, in the name as in the value.
  setoption("name  Live   Book  URL value http://a b");
  EXPECT_EQ(optionTable.asString("Live Book URL"), "http://a b");
  // Replaces the test's address, since the option table outlives this test.
  setoption("name Live Book URL value http://www.chessdb.cn/cdb.php");
}

TEST_F(GameTest, SetoptionOfAnUndefinedNameSaysSo) {
  CapturedOutput out;
  setoption("name No Such  Option value 3");
  EXPECT_EQ(out.str(), "No such option: No Such Option\n");
}

TEST_F(GameTest, ClearHashButtonEmptiesTheTable) {
  bool found = false;
  const Key key = 0x1234567890ABCDEFull;
  transpositionTable.lookup(key, found)->store(key, 10, false, BoundExact, 5, MOVE_NONE, 3);
  // The second lookup proves that the entry was stored; without it, the final check would also
  // pass if nothing had ever been written.
  transpositionTable.lookup(key, found);
  ASSERT_TRUE(found);
  setoption("name Clear Hash");
  transpositionTable.lookup(key, found);
  EXPECT_FALSE(found);
}

TEST_F(GameTest, EvalOnAnIdleEngineUsesTheMainThreadsTablesAndStyle) {
  // Material far from even: the lazy exit of the even style tier skips terms.
  const char* fen = "r3k3/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQq - 0 1";
  position(std::string("fen ") + fen);
  MainThread& main = *threadPool.main();
  const int savedTier = main.styleTier;

  // The table the same evaluation gives on a context in that style state.
  auto expectedText = [&](int tier) {
    EvalContext context;
    context.styleTier = tier;
    BoardStateList st(1);
    Board b;
    b.setFromFen(fen, false, &st.back(), &context);
    CapturedOutput out;
    verifyNnue();
    return out.str() + "\n" + traceEvaluation(b) + "\n";
  };
  // If both tiers gave the same text, the loop below could not tell which one the command had
  // used.
  ASSERT_NE(expectedText(2), expectedText(0));

  for (int tier : {2, 0}) {
    main.styleTier = tier;
    CapturedOutput out;
    runEvalCommand(board);
    // The nested capture inside expectedText has its own buffer and puts this one back, so the
    // order in which the two arguments are evaluated does not matter.
    EXPECT_EQ(out.str(), expectedText(tier)) << "tier " << tier;
  }

  // The material entry of the position now sits in the main thread's table.
  main.materialEntries.assign(main.materialEntries.size(), MaterialEntry());
  {
    CapturedOutput out;
    runEvalCommand(board);
  }
  // The mask picks the slot from the low bits of the key, which requires a power-of-two table
  // size.
  const MaterialEntry& entry = main.materialEntries[board.materialKey() & (kMaterialTableSize - 1)];
  EXPECT_EQ(entry.key, board.materialKey());
  // The main thread is shared with other tests. The assertion above can leave the test early, but
  // it does so before the tier is changed.
  main.styleTier = savedTier;
}

TEST_F(GameTest, BoardDisplayWithoutTablebasesIsThePicture) {
  std::ostringstream picture;
  board.writePicture(picture);
  EXPECT_EQ(boardDisplayText(board), picture.str());
  // The golden text also holds the newline that ends the printed board, which the function itself
  // does not return.
  EXPECT_EQ(boardDisplayText(board) + "\n", readTestData("d_startpos.golden"));
}

}  // namespace

namespace {

// The commands that wait while a search runs: those that change what it uses.
TEST(CommandNeedsIdleEngine, HoldsForWhatChangesWhatASearchUses) {
  // For "setoption" the answer depends on the option named, so these rows need the engine's option
  // table to be filled; an undefined name does not wait.
  const struct {
    const char* line;
    bool waits;
  } cases[] = {
      {"go depth 1", true},
      {"go infinite", true},
      {"ucinewgame", true},
      {"bench 16 1 1 current", true},
      {"setoption name Threads value 2", true},
      {"setoption name hash value 8", true},  // names ignore case
      {"setoption name Clear Hash", true},
      {"setoption name SyzygyPath value /tmp", true},
      {"setoption name Use NNUE value false", true},
      {"setoption name EvalFile value x.nnue", true},
      {"setoption name Live Book URL value http://localhost/", true},
      {"setoption name Live Book Timeout value 10", true},
      {"setoption name Live Book Depth value 10", true},
      {"setoption name Persisted learning value Standard", true},
      {"setoption name Debug Log File value x.log", false},
      {"setoption name Full depth threads value 1", false},
      {"setoption name MultiPV value 2", false},
      {"setoption name No Such Option value 1", false},
      {"position startpos moves e2e4", false},
      {"isready", false},
      {"stop", false},
      {"d", false},
      {"eval", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commandNeedsIdleEngine(c.line), c.waits) << c.line;
}

// Every engine option with a change handler rebuilds something a search uses,
// but for the two whose handlers act on a running search at once.
TEST(CommandNeedsIdleEngine, EveryRebuildingOptionIsMarked) {
  for (const auto& [name, option] : optionTable) {
    const bool actsAtOnce = name == "Debug Log File" || name == "Full depth threads";
    // The equality works both ways: an option without a handler must not be marked, and a new one
    // with a handler fails here until it is marked or added to the exceptions above.
    EXPECT_EQ(option.needsIdleEngine, option.onChange != nullptr && !actsAtOnce) << name;
  }
}

}  // namespace
