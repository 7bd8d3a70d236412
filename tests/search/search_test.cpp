// The node searches and iterative deepening: mates found at fixed depths,
// roots and nodes without moves, draws, the ply limit, the opening-variety
// bonus, determinism, MultiPV, full-depth threads and the strength limit.
#include "search/search.h"

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "eval/evaluate.h"
#include "frontend/engine_environment.h"
#include "frontend/uci.h"
#include "platform/output.h"
#include "protocol/uci_text.h"
#include "search/style.h"
#include "search/tt.h"

namespace {

// What a finished search left on the main thread.
struct SearchResult {
  std::string output;
  uint64_t nodes = 0;
  Value score = 0;
  std::vector<Move> line;
  int finishedDepth = 0;
};

// Whole searches, started as "go" starts them, one at a time on a cleared
// search state.
class SearchRunTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name :
         {"Threads", "MultiPV", "Full depth threads", "UCI_LimitStrength", "UCI_Elo", "Opening variety"})
      optionTable.find(name)->assign(optionTable.find(name)->defaultText);
    clearSearch();
  }

  SearchResult run(const std::string& fen, int depth, int mate = 0) {
    clearSearch();
    BoardStateListPtr states(new BoardStateList(1));
    Board board;
    board.setFromFen(fen, false, &states->back(), threadPool.main());
    SearchLimits limits;
    limits.depth = depth;
    limits.mate = mate;
    limits.startTime = monotonicMs();

    std::ostringstream text;
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    threadPool.startSearch(board, states, limits, false);
    MainThread& main = *threadPool.main();
    main.waitUntilIdle();
    std::cout.rdbuf(saved);

    SearchResult r;
    r.output = text.str();
    r.nodes = main.nodeCount;
    r.score = main.rootCandidates[0].score;
    r.line = main.rootCandidates[0].line;
    r.finishedDepth = main.finishedDepth;
    return r;
  }

  // Whether playing `line` from `fen` ends in checkmate.
  static bool endsInMate(const std::string& fen, const std::vector<Move>& line) {
    BoardStateList states(1);
    Board board;
    board.setFromFen(fen, false, &states.back(), nullptr);
    for (Move m : line) {
      if (!LegalMoveList(board).contains(m))
        return false;
      states.emplace_back();
      board.makeMoveComputingCheck(m, states.back());
    }
    return board.checkers() && LegalMoveList(board).size() == 0;
  }
};

TEST_F(SearchRunTest, FindsForcedMatesAtAFixedDepth) {
  struct {
    const char* fen;
    int depth;
    Value score;
  } cases[] = {
      {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 3, mateIn(1)},
      {"k7/8/2K5/8/8/8/8/7R w - - 0 1", 5, mateIn(3)},
      {"1k6/8/1K6/8/8/8/8/2R5 w - - 0 1", 5, mateIn(3)},
      {"8/k7/8/2K5/8/8/8/7R w - - 0 1", 8, mateIn(5)},
      {"r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 8, mateIn(5)},
  };
  for (const auto& c : cases) {
    const SearchResult r = run(c.fen, c.depth);
    EXPECT_EQ(r.score, c.score) << c.fen;
    EXPECT_TRUE(endsInMate(c.fen, r.line)) << c.fen;
    EXPECT_NE(r.output.find("score mate " + std::to_string((kValueMate - c.score + 1) / 2)), std::string::npos)
        << c.fen;
  }
}

TEST_F(SearchRunTest, ASideAboutToBeMatedSeesItsMate) {
  const SearchResult r = run("k7/8/1K6/8/8/8/8/7R b - - 0 1", 4);
  EXPECT_EQ(r.score, matedIn(2));
  ASSERT_FALSE(r.line.empty());
  EXPECT_EQ(formatMove(r.line[0], false), "a8b8");
}

TEST_F(SearchRunTest, RootsWithoutMovesSearchNothing) {
  struct {
    const char* fen;
    const char* info;
  } cases[] = {{"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0"},
               {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"}};
  for (const auto& c : cases) {
    const SearchResult r = run(c.fen, 5);
    EXPECT_NE(r.output.find(c.info), std::string::npos) << c.fen;
    EXPECT_NE(r.output.find("bestmove (none)"), std::string::npos) << c.fen;
    EXPECT_EQ(r.nodes, 0u) << c.fen;
  }
}

TEST_F(SearchRunTest, ASingleThreadSearchIsDeterministic) {
  const char* fens[] = {kStartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"};
  for (const char* fen : fens) {
    const SearchResult first = run(fen, 9);
    const SearchResult second = run(fen, 9);
    EXPECT_GT(first.nodes, 1000u) << fen;
    EXPECT_EQ(first.nodes, second.nodes) << fen;
    EXPECT_EQ(first.score, second.score) << fen;
    EXPECT_EQ(first.line, second.line) << fen;
    EXPECT_EQ(first.finishedDepth, 9) << fen;
  }
}

TEST_F(SearchRunTest, WithHelperThreadsTheMainThreadReportsTheMate) {
  optionTable.find("Threads")->assign("3");
  optionTable.find("Full depth threads")->assign("1");
  const char* fen = "8/k7/8/2K5/8/8/8/7R w - - 0 1";
  // Threads share the table, so which mate the main thread reports first may
  // vary; it must be a real one. Helpers change the main thread's tree, so
  // the depth leaves room beyond the one that finds the mate alone (10).
  const SearchResult r = run(fen, 16);
  EXPECT_GE(r.score, kValueMateBound);
  EXPECT_TRUE(endsInMate(fen, r.line));
}

TEST_F(SearchRunTest, AMateLimitStopsTheSearchOnceTheMateIsShortEnough) {
  // No depth limit: only the mate limit ends this search.
  const SearchResult r = run("k7/8/2K5/8/8/8/8/7R w - - 0 1", 0, 2);
  EXPECT_EQ(r.score, mateIn(3));
  EXPECT_LT(r.finishedDepth, 20);
  EXPECT_NE(r.output.find("bestmove"), std::string::npos);

  // A limit too big to double still takes any mate.
  for (int mate : {1 << 30, std::numeric_limits<int>::max()}) {
    const SearchResult big = run("k7/8/2K5/8/8/8/8/7R w - - 0 1", 0, mate);
    EXPECT_EQ(big.score, mateIn(3)) << mate;
    EXPECT_LT(big.finishedDepth, 20) << mate;
  }
}

TEST_F(SearchRunTest, OpeningVarietyKeepsAForcedMateAndEndsAtTheDepthLimit) {
  optionTable.find("Opening variety")->assign("40");
  const char* fen = "rnbqkb1r/1p1pp1Qp/2p4n/5p2/p3P2P/P7/RPPPBPP1/1NB1K1NR w Kk - 0 8";
  const SearchResult r = run(fen, 2);
  EXPECT_EQ(r.finishedDepth, 2);
  EXPECT_EQ(r.score, mateIn(3));
  EXPECT_TRUE(endsInMate(fen, r.line));
  EXPECT_EQ(r.output.find("lowerbound"), std::string::npos) << r.output;
}


TEST_F(SearchRunTest, MultiPvSearchesTheBestLinesInOrder) {
  optionTable.find("MultiPV")->assign("3");
  const SearchResult r = run(kStartFen, 6);
  const RootCandidateList& candidates = threadPool.main()->rootCandidates;
  std::set<Move> firstMoves;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GT(candidates[i].score, -kValueInfinite) << i;
    if (i) {
      EXPECT_LE(candidates[i].score, candidates[i - 1].score) << i;
    }
    firstMoves.insert(candidates[i].line[0]);
  }
  EXPECT_EQ(firstMoves.size(), 3u);
  for (const char* multipv : {" multipv 1 ", " multipv 2 ", " multipv 3 "})
    EXPECT_NE(r.output.find(multipv), std::string::npos) << multipv;
  EXPECT_EQ(r.output.find(" multipv 4 "), std::string::npos);
}

TEST_F(SearchRunTest, AFullDepthThreadPrunesNothingButFindsTheSameMate) {
  const char* fen = "k7/8/2K5/8/8/8/8/7R w - - 0 1";
  const SearchResult normal = run(fen, 5);
  optionTable.find("Full depth threads")->assign("1");
  ASSERT_TRUE(threadPool.main()->fullDepthThread);
  const SearchResult full = run(fen, 5);
  EXPECT_EQ(full.score, mateIn(3));
  EXPECT_TRUE(endsInMate(fen, full.line));
  EXPECT_GT(full.nodes, normal.nodes);
}

TEST_F(SearchRunTest, TheStrengthLimitSearchesFourLinesToItsOwnDepth) {
  optionTable.find("UCI_LimitStrength")->assign("true");
  optionTable.find("UCI_Elo")->assign("1350");  // depth limit 4, level 0 or 1
  const SearchResult r = run(kStartFen, 12);
  EXPECT_EQ(r.finishedDepth, 4);
  const RootCandidateList& candidates = threadPool.main()->rootCandidates;
  int searched = 0;
  for (const RootCandidate& c : candidates)
    searched += c.score > -kValueInfinite;
  EXPECT_GE(searched, 4);
}

TEST(StrengthLevel, FromEloWithARandomRounding) {
  struct {
    int elo;
    uint64_t randomBits;
    int level;
  } cases[] = {
      // 2000: L = 6.5639, 0.5639 x 1024 = 577.4
      {2000, 0, 7},    {2000, 577, 7},    {2000, 578, 6},    {2000, 1023 + 1024 * 5, 6},
      // 1350: L = 0.0096, 9.9 of 1024
      {1350, 9, 1},    {1350, 10, 0},
      // 2850: L = 18.457, 467.9 of 1024
      {2850, 467, 19}, {2850, 468, 18},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StrengthLimit::levelFor(c.elo, c.randomBits), c.level) << c.elo << " / " << c.randomBits;
  EXPECT_NEAR(strengthLevelOf(2500), 13.285, 0.001);
}

TEST(StrengthLevel, PickedMoveFavoursTheBestScoreAndTheLaterCandidateOnATie) {
  RootCandidateList candidates;
  for (Move m : {makeMove(SQ_E2, SQ_E4), makeMove(SQ_D2, SQ_D4), makeMove(SQ_G1, SQ_F3)})
    candidates.emplace_back(m);
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    // All equal, no spread: no push at all, the last one wins the tie.
    for (RootCandidate& c : candidates)
      c.score = 40;
    Prng rng(seed);
    EXPECT_EQ(pickWeakenedMove(candidates, 3, 0, rng), makeMove(SQ_G1, SQ_F3));
    // A lead of 2000: no random push makes up for it, even at level 0.
    candidates[0].score = 2040;
    EXPECT_EQ(pickWeakenedMove(candidates, 3, 0, rng), makeMove(SQ_E2, SQ_E4));
  }
}

// Single nodes on the main thread's board, two plies below a fresh stack.
class SearchNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    searchLimits = SearchLimits();
    threadPool.stop = false;
    openingVariety = 0;
    clearSearch();
    thread.nodeCount = 0;
    thread.iterationDepth = 1;
    thread.nullVerifyMinPly = 0;
    stack.reset(thread);
    setPly(1);
  }
  void TearDown() override {
    threadPool.stop = false;
    openingVariety = 0;
  }

  // The node `ply` plies below the root; the frames above it look like
  // frames above the root (no move, the sentinel follow-up row).
  void setPly(int ply) {
    frame = stack.frames + params::kFramesAboveRoot + ply;
    for (SearchStackFrame* f = stack.root(); f < frame; ++f)
      f->followUpRow = stack.frames[0].followUpRow;
    frame->ply = ply;
    frame->line = line;
  }
  void setPosition(const std::string& fen) { ASSERT_TRUE(board.setFromFen(fen, false, &st, &thread)); }

  Thread& thread = *threadPool.main();
  static SearchStack stack;
  SearchStackFrame* frame = nullptr;
  Move line[params::kLineCapacity];
  BoardState st;
  Board board;
};

SearchStack SearchNodeTest::stack;

constexpr const char* kCheckmated = "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1";
constexpr const char* kStalemated = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
// Fifty moves without a capture or pawn move, and not mate.
constexpr const char* kFiftyMoves = "8/8/4k3/8/8/3K4/8/3R4 w - - 100 80";
constexpr const char* kQuietMiddlegame = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";

TEST_F(SearchNodeTest, NodesWithoutMovesScoreMateOrExactlyZero) {
  struct {
    const char* fen;
    Value value;
  } cases[] = {{kCheckmated, matedIn(1)}, {kStalemated, 0}};
  for (const auto& c : cases) {
    for (int parity = 0; parity < 2; ++parity) {
      setPosition(c.fen);
      thread.nodeCount = uint64_t(parity);
      EXPECT_EQ(searchPv(board, frame, -kValueInfinite, kValueInfinite, 3), c.value) << c.fen;
      EXPECT_EQ(searchZeroWindow(board, frame, -1, 0, 3, false), c.value < 0 ? c.value : 0) << c.fen;
      EXPECT_EQ(quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0), c.value < 0 ? c.value : evaluate(board))
          << c.fen;
    }
  }
}

TEST_F(SearchNodeTest, DrawsScoreByParityInFullWidthNodesAndZeroInQuiescence) {
  setPosition(kFiftyMoves);
  for (uint64_t nodes : {4u, 5u}) {
    thread.nodeCount = nodes;
    EXPECT_EQ(searchPv(board, frame, -kValueInfinite, kValueInfinite, 4), drawValue(thread));
    EXPECT_EQ(searchZeroWindow(board, frame, -100, -99, 4, true), drawValue(thread));
    // A draw leaves the state of an even position.
    EXPECT_EQ(thread.styleTier, 2);
    EXPECT_EQ(quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0), 0);
    EXPECT_EQ(quiesceZeroWindow(board, frame, -100, -99, 0), 0);
    EXPECT_EQ(thread.styleTier, 2);
    EXPECT_EQ(thread.closeEval, 1);
    EXPECT_EQ(thread.moderateEval, 1);
  }
}

TEST_F(SearchNodeTest, TheStopFlagEndsAFullWidthNodeAtEntry) {
  setPosition(kQuietMiddlegame);
  threadPool.stop = true;
  thread.nodeCount = 3;
  const uint64_t before = thread.nodeCount;
  EXPECT_EQ(searchPv(board, frame, -kValueInfinite, kValueInfinite, 8), 1);
  EXPECT_EQ(searchZeroWindow(board, frame, 0, 1, 8, false), 1);
  EXPECT_EQ(thread.nodeCount, before);
  // Quiescence does not look at the flag (here: the stand pat, Nxe5 loses the knight).
  EXPECT_EQ(quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0), evaluate(board));
}

TEST_F(SearchNodeTest, AtThePlyLimitNodesReturnTheirEvaluation) {
  setPly(kMaxPly);
  setPosition(kQuietMiddlegame);
  // The evaluation reads the flag the node sets and the style state left by
  // the node before, so each expected value is taken just before its node.
  board.shallowZeroWindow = 0;
  Value eval = evaluate(board);
  EXPECT_EQ(searchPv(board, frame, -kValueInfinite, kValueInfinite, 5), eval);
  board.shallowZeroWindow = 1;
  eval = evaluate(board);
  EXPECT_EQ(searchZeroWindow(board, frame, 0, 1, 5, true), eval);
  eval = evaluate(board);
  EXPECT_EQ(quiescePv(board, frame, -kValueInfinite, kValueInfinite, -3), eval);
  EXPECT_EQ(quiesceZeroWindow(board, frame, 0, 1, -3), eval);

  // In check: a draw (by parity in full-width nodes, exactly 0 in quiescence).
  setPosition("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
  thread.nodeCount = 10;
  EXPECT_EQ(searchPv(board, frame, -kValueInfinite, kValueInfinite, 5), -1);
  EXPECT_EQ(quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0), 0);
}

TEST_F(SearchNodeTest, QuiescenceWithoutCapturesIsTheStandPat) {
  setPosition(kStartFen);
  const Value eval = evaluate(board);
  EXPECT_EQ(quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0), eval);
  EXPECT_EQ(frame->line[0], MOVE_NONE);
  EXPECT_EQ(thread.styleTier, styleTierOf(eval));
}

TEST_F(SearchNodeTest, OpeningVarietyLiftsQuiescenceResultsByAtMostItsValue) {
  setPosition(kStartFen);
  const Value eval = evaluate(board);
  openingVariety = 40;
  std::set<Value> seen;
  for (int i = 0; i < 30; ++i) {
    transpositionTable.clear();
    const Value v = quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0);
    EXPECT_GE(v, eval);
    EXPECT_LE(v, eval + 40);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 1u);

  // Twelve pawns or fewer: no bonus.
  setPosition("4k3/pppppp2/8/8/8/8/PPPPPP2/4K3 w - - 0 1");
  const Value fewPawns = evaluate(board);
  for (int i = 0; i < 10; ++i) {
    transpositionTable.clear();
    EXPECT_EQ(quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0), fewPawns);
  }
}

// White is a rook up and has neither a capture nor a check; black, after a
// null move, has neither either. So a quiescence search here is its stand pat.
constexpr const char* kRookUpNoTactics = "6k1/p4ppp/8/8/8/8/P4PPP/R5K1 w - - 0 1";

class NodeMarginTest : public SearchNodeTest {
 protected:
  void SetUp() override {
    SearchNodeTest::SetUp();
    setPosition(kRookUpNoTactics);
    // Two plies back the evaluation was far better: not improving.
    (frame - 2)->staticEval = 20000;
  }

  // The static evaluation the node will compute at `depth` (the zero-window
  // node lets the evaluation take a shortcut at shallow depth).
  Value staticEvalAt(bool pv, int depth) {
    transpositionTable.clear();
    board.shallowZeroWindow = !pv && depth <= 7;
    return evaluate(board);
  }

  struct Outcome {
    Value value;
    uint64_t movesMade;
  };
  // A node of either kind whose window ends at beta: (beta - 1, beta) for the
  // zero-window node, (beta - 2, beta) for the principal-variation node.
  Outcome search(bool pv, Value beta, int depth) {
    transpositionTable.clear();
    const uint64_t before = thread.nodeCount;
    const Value v = pv ? searchPv(board, frame, beta - 2, beta, depth)
                       : searchZeroWindow(board, frame, beta - 1, beta, depth, false);
    return {v, thread.nodeCount - before};
  }
};

TEST_F(NodeMarginTest, RazoringLeavesTheLastPlyToQuiescence) {
  for (bool pv : {false, true}) {
    const Value eval = staticEvalAt(pv, 1);
    ASSERT_GT(eval, 800);
    // alpha 510 above the evaluation: the stand pat of the quiescence search, nothing played.
    const Value beta = eval + 510 + (pv ? 2 : 1);
    Outcome o = search(pv, beta, 1);
    EXPECT_EQ(o.value, eval) << pv;
    EXPECT_EQ(o.movesMade, 0u) << pv;
    // One less: the moves are searched.
    o = search(pv, beta - 1, 1);
    EXPECT_GT(o.movesMade, 0u) << pv;
  }
}

TEST_F(NodeMarginTest, FutilityAndNullMoveAtTheirMargins) {
  const int depth = 3;
  for (bool pv : {false, true}) {
    const Value eval = staticEvalAt(pv, depth);
    // 223 per ply above beta: the evaluation itself.
    Outcome o = search(pv, eval - 3 * 223, depth);
    EXPECT_EQ(o.value, eval) << pv;
    EXPECT_EQ(o.movesMade, 0u) << pv;
    // Just short of it, the null move holds: the opponent's stand pat after
    // passing is the tempo 56 less our evaluation.
    o = search(pv, eval - 3 * 223 + 1, depth);
    EXPECT_EQ(o.value, eval - 56) << pv;
    EXPECT_EQ(o.movesMade, 0u) << pv;
    // The null move needs the static evaluation 182 (principal variation:
    // 266) less 30 per ply above beta.
    const Value margin = (pv ? 266 : 182) - 30 * depth;
    o = search(pv, eval - margin, depth);
    EXPECT_EQ(o.value, eval - 56) << pv;
    o = search(pv, eval - margin + 1, depth);
    EXPECT_NE(o.value, eval - 56) << pv;
    EXPECT_GT(o.movesMade, 0u) << pv;
  }
}

TEST_F(SearchNodeTest, QuiescenceFutilityCountsTheVictimAndAMarginOf145) {
  // exd5 is white's only capture, and white has no check.
  setPosition("4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1");
  transpositionTable.clear();
  const Value eval = evaluate(board);
  const Value futile = eval + 145 + 208;
  // A capture that cannot reach alpha is not played; it still counts as a bound.
  uint64_t before = thread.nodeCount;
  EXPECT_EQ(quiesceZeroWindow(board, frame, futile, futile + 1, 0), futile);
  EXPECT_EQ(thread.nodeCount, before);
  transpositionTable.clear();
  EXPECT_EQ(quiescePv(board, frame, futile, futile + 10, 0), futile);
  // With alpha one lower it is played.
  transpositionTable.clear();
  before = thread.nodeCount;
  quiesceZeroWindow(board, frame, futile - 1, futile, 0);
  EXPECT_EQ(thread.nodeCount, before + 1);
}

TEST_F(SearchNodeTest, OpeningVarietyLeavesMateScoresExact) {
  // Fifteen pawns, and Qxf7 mates: the mate distance must not be lifted.
  setPosition("rnbqkb1r/1p1ppnQp/2p5/5p1B/p3P2P/P7/RPPP1PP1/1NB1K1NR w Kk - 2 9");
  openingVariety = 40;
  for (int i = 0; i < 20; ++i) {
    transpositionTable.clear();
    EXPECT_EQ(quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0), mateIn(frame->ply + 1));
    EXPECT_EQ(quiesceZeroWindow(board, frame, kValueMate - 100, kValueMate - 99, 0), mateIn(frame->ply + 1));
  }
}

TEST_F(SearchNodeTest, QuiescenceFindsTheWinningCaptureAndWritesItsLine) {
  // The black queen on d5 hangs to the e4 pawn.
  setPosition("rnb1kbnr/pppp1ppp/8/3q4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3");
  const Value v = quiescePv(board, frame, -kValueInfinite, kValueInfinite, 0);
  EXPECT_GT(v, 1500);
  EXPECT_EQ(formatMove(frame->line[0], false), "e4d5");
}

}  // namespace
