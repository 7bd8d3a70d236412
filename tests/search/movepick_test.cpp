// The move selector's stages and orders.
#include "search/movepick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/engine_environment.h"
#include "protocol/uci_text.h"

namespace {

// Histories owned by the test (zeroed for every test), a board, and the
// moves a selector hands out.
class MoveSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables().quiet.clear();
    tables().earlyPly.clear();
    tables().capture.clear();
    tables().row.clear();
    for (auto& r : rows)
      r = &tables().row;
    rows[2] = rows[4] = nullptr;
  }

  void setPosition(const std::string& fen) { ASSERT_TRUE(board.setFromFen(fen, false, &st, threadPool.main())); }

  Move mv(const std::string& text) const {
    const Move m = parseMove(board, text);
    EXPECT_NE(m, MOVE_NONE) << text;
    return m;
  }

  // Every move of the selector, in order, as text.
  static std::vector<std::string> drain(MoveSelector& selector, bool skipQuiets = false) {
    std::vector<std::string> out;
    for (Move m; (m = selector.nextMove(skipQuiets)) != MOVE_NONE;)
      out.push_back(formatMove(m, false));
    // Once done, it stays done.
    EXPECT_EQ(selector.nextMove(skipQuiets), MOVE_NONE);
    return out;
  }

  void initSearch(MoveSelector& s, Move hash, int depth = 5, Move k0 = MOVE_NONE, Move k1 = MOVE_NONE,
                  Move reply = MOVE_NONE, int ply = 5) {
    const Move killers[2] = {k0, k1};
    s.initForSearch(board, hash, depth, &tables().quiet, &tables().earlyPly, &tables().capture, rows, reply,
                    killers, ply);
  }

  void initQuiescence(MoveSelector& s, Move hash, int depth, Square recapture) {
    s.initForQuiescence(board, hash, depth, &tables().quiet, &tables().capture, rows, recapture);
  }

  // The texts of the pseudo-legal moves of a kind, in generation order.
  std::vector<std::string> generated(ScoredMove* (*generator)(const Board&, ScoredMove*)) const {
    ScoredMove list[kMaxMoves];
    std::vector<std::string> out;
    for (ScoredMove* end = generator(board, list), *m = list; m < end; ++m)
      out.push_back(formatMove(m->move, false));
    return out;
  }

  static size_t count(const std::vector<std::string>& moves, const std::string& m) {
    return size_t(std::count(moves.begin(), moves.end(), m));
  }

  struct Tables {
    QuietHistory quiet;
    EarlyPlyHistory earlyPly;
    CaptureHistory capture;
    PieceTargetHistory row;
  };
  static Tables& tables() {
    static Tables t;
    return t;
  }

  const PieceTargetHistory* rows[6];
  BoardState st;
  Board board;
};

// A white knight on c3 can take four lone black pawns; nothing defends them.
constexpr const char* kFourCaptures = "7k/8/8/3p4/p7/2N5/p3p3/7K w - - 0 1";
// A white queen whose only capture loses her to a pawn.
constexpr const char* kLosingCapture = "4k3/8/4p3/3p4/8/3Q4/8/4K3 w - - 0 1";
// After 1.e4 d5: exd5 is an even exchange, the rest is quiet.
constexpr const char* kScandinavian = "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";

TEST_F(MoveSelectorTest, EqualCapturesComeNearestTheCursorFirst) {
  setPosition(kFourCaptures);
  const std::vector<std::string> captures = generated(generateCaptures);
  ASSERT_EQ(captures.size(), 4u);
  // Scores A 5, B 7, C 5, D 7 in generation order (each capture takes a pawn
  // worth 6 x 126 on top of its history).
  const int scores[4] = {5, 7, 5, 7};
  for (int i = 0; i < 4; ++i)
    tables().capture[W_KNIGHT][toSquare(mv(captures[i]))][PAWN] = int16_t(scores[i] - 6 * kPawnValueMg);

  MoveSelector selector;
  initSearch(selector, MOVE_NONE);
  const std::vector<std::string> moves = drain(selector);
  ASSERT_GE(moves.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(moves.begin(), moves.begin() + 4),
            (std::vector<std::string>{captures[1], captures[3], captures[2], captures[0]}));
}

TEST_F(MoveSelectorTest, AHashMoveThatIsNotPseudoLegalIsNeverReturned) {
  struct {
    const char* fen;
    SelectorStage firstStage;
  } cases[] = {{kScandinavian, CaptureInit}, {"4k3/8/8/8/8/8/3q4/4K3 w - - 0 1", EvasionInit}};
  const Move nowhere = makeMove(SQ_E3, SQ_E5);  // no piece on e3
  for (const auto& c : cases) {
    setPosition(c.fen);
    MoveSelector selector;
    initSearch(selector, nowhere);
    EXPECT_EQ(selector.stage, c.firstStage) << c.fen;
    const std::vector<std::string> moves = drain(selector);
    EXPECT_EQ(count(moves, "e3e5"), 0u) << c.fen;
    EXPECT_FALSE(moves.empty());
  }
}

TEST_F(MoveSelectorTest, AValidHashMoveComesFirstAndOnlyOnce) {
  setPosition(kScandinavian);
  MoveSelector selector;
  initSearch(selector, mv("g1f3"));
  EXPECT_EQ(selector.stage, MainHashMove);
  const std::vector<std::string> moves = drain(selector);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves[0], "g1f3");
  EXPECT_EQ(count(moves, "g1f3"), 1u);
  EXPECT_EQ(moves.size(), generated(generateNonEvasions).size());
}

TEST_F(MoveSelectorTest, RefutationsFollowTheGoodCapturesAndAreNotRepeated) {
  setPosition(kScandinavian);
  struct {
    const char *hash, *killer0, *killer1, *reply;
    std::vector<std::string> start;  // the first moves handed out
  } cases[] = {
      // A killer that is a capture here is left to the capture stages.
      {"", "g1f3", "e4d5", "b1c3", {"e4d5", "g1f3", "b1c3"}},
      // A killer equal to the hash move is not offered again.
      {"g1f3", "g1f3", "f1c4", "b1c3", {"g1f3", "e4d5", "f1c4", "b1c3"}},
      // A reply equal to a killer is offered once, as the killer.
      {"", "g1f3", "f1c4", "f1c4", {"e4d5", "g1f3", "f1c4"}},
  };
  for (const auto& c : cases) {
    MoveSelector selector;
    const Move hash = *c.hash ? mv(c.hash) : MOVE_NONE;
    initSearch(selector, hash, 5, mv(c.killer0), mv(c.killer1), mv(c.reply));
    const std::vector<std::string> moves = drain(selector);
    ASSERT_GE(moves.size(), c.start.size());
    EXPECT_EQ(std::vector<std::string>(moves.begin(), moves.begin() + long(c.start.size())), c.start) << c.killer1;
    for (const char* m : {c.killer0, c.killer1, c.reply})
      EXPECT_EQ(count(moves, m), 1u) << m;
    EXPECT_EQ(moves.size(), generated(generateNonEvasions).size());
  }
}

TEST_F(MoveSelectorTest, LosingCapturesComeLastAndSkippingQuietsSkipsTheirGeneration) {
  setPosition(kLosingCapture);
  const Move killer = mv("d3a6");
  {
    MoveSelector selector;
    initSearch(selector, MOVE_NONE, 5, killer);
    const std::vector<std::string> moves = drain(selector);
    ASSERT_EQ(moves.size(), generated(generateNonEvasions).size());
    EXPECT_EQ(moves.front(), "d3a6");
    EXPECT_EQ(moves.back(), "d3d5");
  }
  {
    // Quiets skipped from the start: the killer still comes, then the bad capture.
    MoveSelector selector;
    initSearch(selector, MOVE_NONE, 5, killer);
    EXPECT_EQ(drain(selector, true), (std::vector<std::string>{"d3a6", "d3d5"}));
  }
}

TEST_F(MoveSelectorTest, QuietMovesFollowTheirHistoriesAndTheEarlyPlyTable) {
  setPosition("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  const Move a1a5 = mv("a1a5"), e1d1 = mv("e1d1");
  tables().quiet[WHITE][fromTo(a1a5)] = 300;
  tables().earlyPly[2][fromTo(e1d1)] = 200;  // x min(depth / 3, 4) = x2 at depth 6
  struct {
    int ply;
    const char* first;
  } cases[] = {{2, "e1d1"}, {4, "a1a5"}};
  for (const auto& c : cases) {
    MoveSelector selector;
    initSearch(selector, MOVE_NONE, 6, MOVE_NONE, MOVE_NONE, MOVE_NONE, c.ply);
    EXPECT_EQ(drain(selector).front(), c.first) << "ply " << c.ply;
  }
}

TEST_F(MoveSelectorTest, QuietEvasionsComeAfterEveryCapture) {
  setPosition("4k3/8/8/8/8/8/3q4/4K3 w - - 0 1");
  tables().quiet[WHITE][fromTo(makeMove(SQ_E1, SQ_F1))] = int16_t(kQuietHistoryLimit);
  tables().row[W_KING][SQ_F1] = int16_t(kFollowUpHistoryLimit);
  MoveSelector selector;
  initSearch(selector, MOVE_NONE);
  const std::vector<std::string> moves = drain(selector);
  ASSERT_GE(moves.size(), 2u);
  EXPECT_EQ(moves[0], "e1d2");
  EXPECT_EQ(moves.size(), generated(generateEvasions).size());
}

TEST_F(MoveSelectorTest, DeepQuiescenceOffersOnlyRecaptures) {
  setPosition("4k3/8/8/3p1p2/4P3/8/8/4K3 w - - 0 1");
  const Move exf5 = mv("e4f5");
  struct {
    int depth;
    std::vector<std::string> moves;
  } cases[] = {{-5, {"e4d5"}}, {-4, {"e4f5", "e4d5"}}};
  for (const auto& c : cases) {
    MoveSelector selector;
    initQuiescence(selector, exf5, c.depth, SQ_D5);
    EXPECT_EQ(drain(selector), c.moves) << "depth " << c.depth;
  }
}

TEST_F(MoveSelectorTest, OnlyTheFirstQuiescencePlyAddsQuietChecks) {
  setPosition("4k3/8/8/3p4/4P3/8/8/R3K3 w - - 0 1");
  std::vector<std::string> atZero = {"e4d5"};
  for (const std::string& m : generated(generateQuietChecks))
    atZero.push_back(m);
  ASSERT_GT(atZero.size(), 1u);
  struct {
    int depth;
    std::vector<std::string> moves;
  } cases[] = {{0, atZero}, {-1, {"e4d5"}}};
  for (const auto& c : cases) {
    MoveSelector selector;
    initQuiescence(selector, MOVE_NONE, c.depth, SQ_A1);
    EXPECT_EQ(drain(selector), c.moves) << "depth " << c.depth;
  }
}

TEST_F(MoveSelectorTest, ProbCutOffersCapturesPassingTheThreshold) {
  setPosition(kFourCaptures);
  struct {
    Move hash;
    Value threshold;
    size_t count;
    bool hashFirst;
  } cases[] = {
      {MOVE_NONE, kPawnValueMg, 4, false},
      {MOVE_NONE, kPawnValueMg + 1, 0, false},
      {makeMove(SQ_C3, SQ_D5), 0, 4, true},
      {makeMove(SQ_C3, SQ_E4), 0, 4, false},  // not a capture: not first, and not repeated
  };
  for (const auto& c : cases) {
    MoveSelector selector;
    selector.initForProbCut(board, c.hash, c.threshold, &tables().capture);
    const std::vector<std::string> moves = drain(selector);
    EXPECT_EQ(moves.size(), c.count) << c.threshold;
    if (c.hashFirst) {
      EXPECT_EQ(moves.front(), formatMove(c.hash, false));
    }
    EXPECT_EQ(count(moves, "c3d5"), c.count ? 1u : 0u);
  }
}

TEST(PartialInsertionSort, SortsOnlyMovesAtOrAboveTheLimit) {
  struct {
    std::vector<int> scores;
    int limit;
    std::vector<int> sorted;
  } cases[] = {
      {{1, 5, 3, 9}, -100, {9, 5, 3, 1}},
      {{-500, 10, -9000, 20}, -3000, {20, 10, -500, -9000}},
      // The first move counts as sorted even below the limit.
      {{-9000, 10, -8000, 5}, -3000, {10, 5, -9000, -8000}},
      // Equal scores keep their order (told apart by the move).
      {{4, 4, 7, 4}, 0, {7, 4, 4, 4}},
  };
  for (const auto& c : cases) {
    std::vector<ScoredMove> list;
    for (size_t i = 0; i < c.scores.size(); ++i)
      list.push_back({Move(i + 1), c.scores[i]});
    partialInsertionSort(list.data(), list.data() + list.size(), c.limit);
    std::vector<int> got;
    for (const ScoredMove& m : list)
      got.push_back(m.value);
    EXPECT_EQ(got, c.sorted);
  }
  // Stability: the three 4s keep moves 1, 2, 4.
  std::vector<ScoredMove> list = {{Move(1), 4}, {Move(2), 4}, {Move(3), 7}, {Move(4), 4}};
  partialInsertionSort(list.data(), list.data() + 4, 0);
  EXPECT_EQ(list[1].move, Move(1));
  EXPECT_EQ(list[2].move, Move(2));
  EXPECT_EQ(list[3].move, Move(4));
}

}  // namespace
