#include "nnue/accumulator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/movegen.h"
#include "test_networks.h"

namespace {

using nnue_test::OwnedNetwork;
using nnue_test::PlayedBoard;

// Updates the current state from the previous one and checks that every byte
// equals a rebuild from scratch of the same position.
void expectUpdateMatchesRebuild(const TransformerParameters& t, const Board& b, const std::string& context) {
  updateAccumulatorIncremental(t, b);
  FeatureAccumulator& acc = b.currentState()->accumulator;
  ASSERT_TRUE(acc.computed);
  int16_t updated[COLOR_NB][kHalfDimensions];
  std::memcpy(updated, acc.sums, sizeof(updated));
  rebuildAccumulator(t, b);
  ASSERT_EQ(std::memcmp(updated, acc.sums, sizeof(updated)), 0) << context << " at " << b.toFen();
}

// Random rows wide enough that many sums leave the int16 range and wrap.
class AccumulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_ = new OwnedNetwork;
    nnue_test::fillRandom(*net_, 2024, 6000);
  }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }
  // The test network is the one in use, as the board's state check expects
  // of every computed accumulator.
  void SetUp() override { inUse_ = std::make_unique<nnue_test::NetworkInUse>(*net_); }
  void TearDown() override { inUse_.reset(); }

  static const TransformerParameters& transformer() { return *net_->transformer; }

  static OwnedNetwork* net_;
  std::unique_ptr<nnue_test::NetworkInUse> inUse_;
};

OwnedNetwork* AccumulatorTest::net_ = nullptr;

TEST_F(AccumulatorTest, KingsOnlyHalvesEqualTheBiases) {
  PlayedBoard pb("8/8/8/4k3/8/8/8/4K3 w - - 0 1");
  rebuildAccumulator(transformer(), pb.board);
  for (Color p : { WHITE, BLACK })
    EXPECT_EQ(std::memcmp(pb.current().accumulator.sums[p], transformer().biases, sizeof(transformer().biases)), 0);
  EXPECT_TRUE(pb.current().accumulator.computed);
  EXPECT_FALSE(pb.current().accumulator.scoreComputed);
}

TEST_F(AccumulatorTest, RowSumsWrapAroundInSixteenBits) {
  PlayedBoard pb("4k3/8/8/8/8/8/QQ6/4K3 w - - 0 1");
  rebuildAccumulator(transformer(), pb.board);
  const Square king = pb.board.kingSquare(WHITE);
  const uint32_t a = featureIndex(WHITE, king, W_QUEEN, SQ_A2), b = featureIndex(WHITE, king, W_QUEEN, SQ_B2);
  for (int i = 0; i < kHalfDimensions; ++i) {
    const int exact = transformer().biases[i] + transformer().weights[a][i] + transformer().weights[b][i];
    ASSERT_EQ(pb.current().accumulator.sums[WHITE][i], int16_t(uint16_t(exact))) << i;
  }
}

// Each special move, made after a computed state, updates to the rebuilt sums.
TEST_F(AccumulatorTest, UpdateAfterEachKindOfMoveEqualsRebuild) {
  const struct {
    const char* fen;
    bool chess960;
    const char* moves;
  } cases[] = {
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1g1 e8c8" },
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1c1 e8g8" },
    { "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", false, "e5d6" },
    { "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, "b7a8q e8d7 a8a1" },
    { "4k3/8/8/8/8/8/6p1/4K2N b - - 0 1", false, "g2h1n e1f1 h1g3" },
    { "4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", false, "e1d2 e8d7" },
    { "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false, "b7b8r" },
    // Chess960: the king and the rook trade places on the first rank.
    { "1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", true, "g1h1 g8h8" },
    { "1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", true, "g1b1 b8b2" },
  };
  for (const auto& c : cases) {
    PlayedBoard pb(c.fen, c.chess960);
    rebuildAccumulator(transformer(), pb.board);
    std::string text = c.moves;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t end = std::min(text.find(' ', pos), text.size());
      const std::string move = text.substr(pos, end - pos);
      pos = end + 1;
      Move m = nnue_test::findMove(pb.board, move);
      if (m == MOVE_NONE && c.chess960) {
        // Chess960 castling is written as the king's step onto its rook here.
        for (const ScoredMove& sm : LegalMoveList(pb.board))
          if (kindOf(sm.move) == CASTLING && nnue_test::squareText(fromSquare(sm.move)) + nnue_test::squareText(toSquare(sm.move)) == move)
            m = sm.move;
      }
      ASSERT_NE(m, MOVE_NONE) << c.fen << " " << move;
      pb.play(m);
      expectUpdateMatchesRebuild(transformer(), pb.board, std::string(c.fen) + " " + move);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(AccumulatorTest, TheBoardStateCheckComparesAComputedAccumulator) {
  // A child of this position that the check samples.
  PlayedBoard pb("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  for (const ScoredMove& sm : LegalMoveList(pb.board)) {
    pb.play(sm.move);
    if (accumulatorCheckedAt(pb.current().positionKey))
      break;
    pb.board.unmakeMove(sm.move);
    pb.states.pop_back();
  }
  ASSERT_TRUE(accumulatorCheckedAt(pb.current().positionKey)) << "no child of the position is sampled";
  std::string why;
  EXPECT_TRUE(boardStateIsConsistent(pb.board, &why)) << why;  // not computed: nothing to compare
  rebuildAccumulator(transformer(), pb.board);
  EXPECT_TRUE(boardStateIsConsistent(pb.board, &why)) << why;
  pb.current().accumulator.sums[BLACK][100] ^= 1;
  EXPECT_FALSE(boardStateIsConsistent(pb.board, &why));
  EXPECT_EQ(why, "network accumulator is wrong");
}

struct Coverage {
  int castlings = 0, enPassants = 0, promotionCaptures = 0, kingMoves = 0, nullMoves = 0;
};

// A random game from fen: at every ply a sibling move is made, checked and
// taken back first (its frame is reused), then the game move or a null move.
void playRandomGame(const char* fen, bool chess960, uint64_t seed, int plies, Coverage& seen,
                    const TransformerParameters& t) {
  PlayedBoard pb(fen, chess960);
  rebuildAccumulator(t, pb.board);
  TestRandom rng(seed);
  BoardState sibling;
  bool lastWasNull = false;
  for (int ply = 0; ply < plies; ++ply) {
    const LegalMoveList moves(pb.board);
    if (moves.size() == 0) break;

    const Move trial = moves.moves[rng.next() % moves.size()].move;
    pb.board.makeMoveComputingCheck(trial, sibling);
    expectUpdateMatchesRebuild(t, pb.board, "sibling " + nnue_test::moveText(trial));
    if (::testing::Test::HasFatalFailure()) return;
    pb.board.unmakeMove(trial);

    if (!lastWasNull && !pb.board.checkers() && rng.next() % 10 == 0) {
      pb.playNull();
      ++seen.nullMoves;
      lastWasNull = true;
      // The copy keeps valid sums; the next move updates from them.
      ASSERT_TRUE(pb.current().accumulator.computed);
      ASSERT_FALSE(pb.current().accumulator.scoreComputed);
      continue;
    }
    lastWasNull = false;

    // Special moves are taken when offered half of the time, so that every
    // kind turns up within a few games.
    Move m = moves.moves[rng.next() % moves.size()].move;
    for (const ScoredMove& sm : moves) {
      const bool special = kindOf(sm.move) == CASTLING || kindOf(sm.move) == EN_PASSANT ||
                           (kindOf(sm.move) == PROMOTION && pb.board.isCapture(sm.move));
      if (special && rng.next() % 2 == 0) m = sm.move;
    }
    if (kindOf(m) == CASTLING) ++seen.castlings;
    else if (kindOf(m) == EN_PASSANT) ++seen.enPassants;
    else if (kindOf(m) == PROMOTION && pb.board.isCapture(m)) ++seen.promotionCaptures;
    else if (typeOf(pb.board.movedPiece(m)) == KING) ++seen.kingMoves;
    pb.play(m);
    expectUpdateMatchesRebuild(t, pb.board, "ply " + std::to_string(ply) + " " + nnue_test::moveText(m));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST_F(AccumulatorTest, RandomGamesUpdateToTheRebuiltSumsAtEveryPly) {
  const struct {
    const char* fen;
    bool chess960;
  } starts[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false },
    { "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false },
    { "r3k2r/1P4P1/8/3pP3/8/8/1p4p1/R3K2R w KQkq d6 0 1", false },
    { "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false },
    { "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true },
  };
  Coverage seen;
  uint64_t seed = 1;
  for (const auto& s : starts)
    for (int game = 0; game < 6 && !HasFatalFailure(); ++game)
      playRandomGame(s.fen, s.chess960, seed++, 120, seen, transformer());
  EXPECT_GT(seen.castlings, 0);
  EXPECT_GT(seen.enPassants, 0);
  EXPECT_GT(seen.promotionCaptures, 0);
  EXPECT_GT(seen.kingMoves, 0);
  EXPECT_GT(seen.nullMoves, 0);
}

}  // namespace

namespace {

// The sums a rebuild from scratch gives the position of a FEN.
struct RebuiltSums {
  int16_t sums[COLOR_NB][kHalfDimensions];
};

RebuiltSums rebuiltSums(const TransformerParameters& t, const std::string& fen, bool chess960) {
  PlayedBoard fresh(fen, chess960);
  rebuildAccumulatorWith<ScalarKernels>(t, fresh.board);
  RebuiltSums r;
  std::memcpy(r.sums, fresh.current().accumulator.sums, sizeof(r.sums));
  return r;
}

// A game line that remembers the FEN of every state, so that any state marked
// computed can be held against a rebuild of its own position.
struct RecordedLine {
  PlayedBoard pb;
  std::vector<std::string> fens;
  bool chess960;

  RecordedLine(const char* fen, bool chess960_) : pb(fen, chess960_), fens{ pb.board.toFen() }, chess960(chess960_) {}
  void play(Move m) {
    pb.play(m);
    fens.push_back(pb.board.toFen());
  }
  // The null move's record starts as a copy of the current one, as a reused
  // search frame may hold the piece changes of some earlier move.
  void playNull() {
    pb.states.emplace_back(*pb.board.currentState());
    pb.board.makeNullMove(pb.states.back());
    fens.push_back(pb.board.toFen());
  }
  // Every state whose accumulator claims to be computed holds its position's sums.
  void expectComputedStatesMatchRebuild(const TransformerParameters& t, const std::string& context) {
    for (size_t i = 0; i < fens.size(); ++i) {
      const FeatureAccumulator& acc = pb.states[i].accumulator;
      if (!acc.computed) continue;
      const RebuiltSums r = rebuiltSums(t, fens[i], chess960);
      ASSERT_EQ(std::memcmp(acc.sums, r.sums, sizeof(r.sums)), 0) << context << ": state " << i << " " << fens[i];
    }
  }
};

}  // namespace

// Moves made without an evaluation between them: the next evaluation goes
// back to the last computed state and carries the sums forward, through null
// moves (which change no piece) and around king moves (whose perspective is
// rebuilt), or rebuilds when the moves change more rows than that costs.
TEST_F(AccumulatorTest, ComputingAfterUnevaluatedMovesMatchesRebuild) {
  const char* const kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
  const struct {
    const char* fen;
    const char* moves;  // "0000" is a null move
    bool parentComputed;  // whether the state before the last is computed afterwards
  } cases[] = {
    { kiwipete, "d5e6 b4c3 d2c3", true },           // captures all the way
    { kiwipete, "d5e6 0000 e5f7", true },           // a null move inside the chain
    { kiwipete, "0000 a6b5 0000", true },           // a null move at each end
    { kiwipete, "e1d1 a6b5 d5e6", false },          // white's king moved first: white is rebuilt
    { kiwipete, "d5e6 e8c8 e6f7", false },          // black castled on the way
    { kiwipete, "e1g1 e8g8", false },               // both kings
    // Eleven knight moves change 33 rows, more than the 30 of a rebuild.
    { kiwipete, "c3b1 b6c8 b1c3 c8b6 c3b1 b6c8 b1c3 c8b6 c3b1 b6c8 b1c3", false },
    { "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e2e3 e8d7 e3e4", false },
    { "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8q e8d7 a8a1", false },
  };
  for (const auto& c : cases) {
    RecordedLine line(c.fen, false);
    rebuildAccumulator(transformer(), line.pb.board);
    std::string text = c.moves;
    for (size_t pos = 0; pos < text.size();) {
      const size_t end = std::min(text.find(' ', pos), text.size());
      const std::string move = text.substr(pos, end - pos);
      pos = end + 1;
      if (move == "0000") {
        line.playNull();
        continue;
      }
      const Move m = nnue_test::findMove(line.pb.board, move);
      ASSERT_NE(m, MOVE_NONE) << c.fen << " " << move;
      line.play(m);
    }
    computeAccumulator(transformer(), line.pb.board);
    EXPECT_TRUE(line.pb.current().accumulator.computed) << c.moves;
    EXPECT_FALSE(line.pb.current().accumulator.scoreComputed) << c.moves;
    EXPECT_EQ(line.pb.current().previous->accumulator.computed, c.parentComputed) << c.moves;
    line.expectComputedStatesMatchRebuild(transformer(), c.moves);
    if (HasFatalFailure()) return;
  }
}

// Random games in which only some positions are evaluated, as in a search
// whose hash table spares it many evaluations: siblings are made, sometimes
// evaluated and taken back, and moves and null moves follow one another
// unevaluated for a few plies. Every state that ends up computed holds the
// sums of its own position.
TEST_F(AccumulatorTest, SparselyEvaluatedRandomGamesKeepEveryComputedStateExact) {
  const struct {
    const char* fen;
    bool chess960;
  } starts[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false },
    { "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false },
    { "r3k2r/1P4P1/8/3pP3/8/8/1p4p1/R3K2R w KQkq d6 0 1", false },
    { "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true },
  };
  uint64_t seed = 100;
  int chainsComputed = 0;
  for (const auto& s : starts)
    for (int game = 0; game < 4; ++game) {
      RecordedLine line(s.fen, s.chess960);
      TestRandom rng(seed++);
      BoardState sibling;
      bool lastWasNull = false;
      for (int ply = 0; ply < 100; ++ply) {
        const LegalMoveList moves(line.pb.board);
        if (moves.size() == 0) break;
        if (rng.next() % 3 == 0) {
          const Move trial = moves.moves[rng.next() % moves.size()].move;
          line.pb.board.makeMoveComputingCheck(trial, sibling);
          if (rng.next() % 2) {
            computeAccumulator(transformer(), line.pb.board);
            const RebuiltSums r = rebuiltSums(transformer(), line.pb.board.toFen(), s.chess960);
            ASSERT_EQ(std::memcmp(sibling.accumulator.sums, r.sums, sizeof(r.sums)), 0)
                << "sibling " << nnue_test::moveText(trial) << " at " << line.pb.board.toFen();
          }
          line.pb.board.unmakeMove(trial);
        }
        if (!lastWasNull && !line.pb.board.checkers() && rng.next() % 8 == 0) {
          line.playNull();
          lastWasNull = true;
        } else {
          line.play(moves.moves[rng.next() % moves.size()].move);
          lastWasNull = false;
        }
        // About one position in three is evaluated.
        if (rng.next() % 3 == 0) {
          chainsComputed += !line.pb.current().previous->accumulator.computed;
          computeAccumulator(transformer(), line.pb.board);
        }
      }
      line.expectComputedStatesMatchRebuild(transformer(), std::string(s.fen) + " game " + std::to_string(game));
      if (HasFatalFailure()) return;
    }
  EXPECT_GT(chainsComputed, 50);
}
