/*
 * Checks whole-position evaluation from two sides. With a randomly filled network the exact value
 * means nothing, so the tests compare an incrementally updated board with a freshly built one and
 * inspect the computed and score flags kept in each state's accumulator. With a constructed
 * network loaded from disk, the value is compared with a count of piece units made here from the
 * board. Both rely on the chain of states that PlayedBoard keeps, where a state can draw its sums
 * from the one before it.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nnue/accumulator.h"
#include "nnue/network.h"
#include "nnue/nnue.h"
#include "test_networks.h"

namespace {

using nnue_test::OwnedNetwork;
using nnue_test::PlayedBoard;

// The network value of a position from scratch: a fresh board, a rebuild.
int freshValue(const std::string& fen) {
  PlayedBoard pb(fen);
  return nnueForward(pb.board);
}

class ForwardPassTest : public ::testing::Test {
 protected:
  // The seed is fixed, so each test sees the same weights and a failure repeats.
  void SetUp() override { nnue_test::fillRandom(net_, 99, 60); }

  OwnedNetwork net_;
};

TEST_F(ForwardPassTest, CachesTheScoreOfAState) {
  nnue_test::NetworkInUse use(net_);
  PlayedBoard pb("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  const int first = nnueForward(pb.board);
  EXPECT_TRUE(pb.current().accumulator.scoreComputed);
  EXPECT_EQ(pb.current().accumulator.score, first);
  // A second evaluation only reads the cache.
  pb.current().accumulator.score = first + 12345;
  // The planted number is 12345 away from what a forward pass would give, so getting it back rules
  // out a recomputation.
  EXPECT_EQ(nnueEvaluate(pb.board), first + 12345);
}

TEST_F(ForwardPassTest, UpdatedAndRebuiltStatesGiveTheSameValue) {
  nnue_test::NetworkInUse use(net_);
  PlayedBoard pb("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  nnueForward(pb.board);
  // Castling, a quiet queen move, a knight capture, a capture by the king and a pawn capture. The
  // two king moves matter most: feature indices depend on the own king's square, so they change
  // every index of that side's perspective.
  for (const char* move : { "e1g1", "e7d6", "e5f7", "e8f7", "d5e6" }) {
    pb.play(nnue_test::findMove(pb.board, move));
    // The evaluation before this move must have left its sums behind; otherwise the line below
    // could compare one rebuild with another.
    ASSERT_TRUE(pb.current().previous->accumulator.computed);
    EXPECT_EQ(nnueForward(pb.board), freshValue(pb.board.toFen())) << move;
  }
}

TEST_F(ForwardPassTest, TwoMovesWithoutEvaluationAreCarriedThroughTheMiddleState) {
  nnue_test::NetworkInUse use(net_);
  PlayedBoard pb("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  nnueForward(pb.board);
  pb.play(nnue_test::findMove(pb.board, "g1f3"));
  const Move reply = nnue_test::findMove(pb.board, "d7d5");
  pb.play(reply);
  // The position after g1f3 was never evaluated, so the nearest finished sums lie two states back.
  const int value = nnueForward(pb.board);
  EXPECT_EQ(value, freshValue(pb.board.toFen()));
  // The middle state got its sums on the way, but no score.
  EXPECT_TRUE(pb.states[1].accumulator.computed);
  EXPECT_FALSE(pb.states[1].accumulator.scoreComputed);
  EXPECT_TRUE(pb.states[2].accumulator.computed);
  // Back in the middle state, which has sums but no score: the layers must now run on those stored
  // sums with black to move.
  pb.board.unmakeMove(reply);
  EXPECT_EQ(nnueForward(pb.board), freshValue(pb.board.toFen()));
}

TEST_F(ForwardPassTest, NullMoveKeepsTheSumsButNotTheScore) {
  nnue_test::NetworkInUse use(net_);
  PlayedBoard pb("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  const int before = nnueForward(pb.board);
  pb.playNull();
  const FeatureAccumulator& copy = pb.current().accumulator;
  // A null move shifts no piece, so both perspectives' sums still hold. The score does not,
  // because it is seen from the side to move, which has changed.
  EXPECT_TRUE(copy.computed);
  EXPECT_FALSE(copy.scoreComputed);
  EXPECT_EQ(std::memcmp(copy.sums, pb.states[0].accumulator.sums, sizeof(copy.sums)), 0);
  EXPECT_EQ(nnueForward(pb.board), freshValue(pb.board.toFen()));
  pb.board.unmakeNullMove();
  EXPECT_TRUE(pb.current().accumulator.scoreComputed);
  EXPECT_EQ(nnueForward(pb.board), before);
}

TEST_F(ForwardPassTest, WithoutAnyNetworkEvaluatesToZeroAndCachesNothing) {
  nnue_test::NetworkInUse none(nullptr, nullptr);
  PlayedBoard pb("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(nnueEvaluate(pb.board), 0);
  // A zero stored here would later be returned as if a network had produced it.
  EXPECT_FALSE(pb.current().accumulator.computed);
  EXPECT_FALSE(pb.current().accumulator.scoreComputed);
}

// The constructed network written by tools/make_network into the build
// folder, against the value it is built to produce, counted here from the
// position itself.
class ConstructedNetworkTest : public ::testing::Test {
 protected:
  static std::string networkPath() { return TORVANE_CONSTRUCTED_NETWORK; }
  void SetUp() override {
    // Saved before the assertion, because TearDown runs even when SetUp fails and writes this name
    // back.
    savedName_ = loadedNetworkName;
    ASSERT_TRUE(loadNetwork(networkPath())) << networkPath();
    networkEnabled = true;
  }
  void TearDown() override {
    networkEnabled = false;
    loadedNetworkName = savedName_;
  }

  // Units of the owner's piece on q (q seen from the owner's side), as the
  // network's documentation states them.
  static int pieceUnits(PieceType pt, Square q) {
    const int file = fileOf(q), rank = rankOf(q);
    // Steps to the nearest edge, 0 to 3: a1 gives 0, d5 gives min(3, 4, 4, 3) = 3.
    const int centre = std::min({ file, 7 - file, rank, 7 - rank });
    const int advance[8] = { 0, 0, 1, 2, 4, 7, 12, 0 };
    switch (pt) {
      // A pawn on e4 has rank 3 and a central file: 40 + 2 + 2 = 44 units. Ranks 0 and 7 of the
      // table are placeholders, as no pawn stands there.
      case PAWN: return 40 + advance[rank] + ((file == 3 || file == 4) && (rank == 3 || rank == 4) ? 2 : 0);
      case KNIGHT: return 168 + 3 * centre;
      case BISHOP: return 180 + 2 * centre;
      case ROOK: return 280 + (rank == 6 ? 4 : 0);
      case QUEEN: return 560 + centre;
      default: return 0;
    }
  }

  static int expectedValue(const Board& b) {
    int units = 0;
    for (Square s = SQ_A1; s <= SQ_H8; ++s) {
      const Piece pc = b.pieceOn(s);
      if (pc == NO_PIECE) continue;
      // The unit tables are written from white's side, so a black pawn on e7 is looked up as if on
      // e2.
      const Square fromOwner = colorOf(pc) == WHITE ? s : flipRank(s);
      units += (colorOf(pc) == b.sideToMove ? 1 : -1) * pieceUnits(typeOf(pc), fromOwner);
    }
    // The limit applies to units, before scaling. Seven queens on the first rank count 7 * 560 =
    // 3920, are cut to 2032 and give 8128.
    return 4 * std::clamp(units, -2032, 2032);
  }

  std::string savedName_;
};

TEST_F(ConstructedNetworkTest, ValueIsMaterialAndPieceSquareUnitsOfTheSideToMove) {
  const struct {
    const char* fen;
    int value;
  } cases[] = {
    { "8/8/8/4k3/8/8/8/4K3 w - - 0 1", 0 },
    { "8/8/8/4k3/8/8/8/4K3 b - - 0 1", 0 },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0 },
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", 0 },
    { "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 4 * 40 },
    { "4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", -4 * 40 },
    { "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", 4 * 52 },         // a pawn about to promote
    { "Q3k3/8/8/8/8/8/8/4K3 b - - 0 1", -4 * 560 },       // after it promoted, black to move
    { "4k3/8/8/8/8/8/8/n3K3 w - - 0 1", -4 * 168 },       // a black knight on a1, in its corner
    { "4k3/8/8/3Nn3/8/8/8/4K3 w - - 0 1", 0 },            // knights on d5 and e5: centre 3 for both
    { "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 0 },
    { "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", 0 },           // castling rights change nothing
    { "r3k2r/8/8/8/8/8/8/R3K1R1 b Qkq - 0 1", 0 },
    { "4k3/1R6/8/8/8/8/8/4K3 w - - 0 1", 4 * 284 },       // a rook on the seventh rank
    { "4k3/8/8/8/8/8/8/QQQQKQQQ w - - 0 1", 4 * 2032 },   // beyond the range the network holds
    { "4k3/8/8/8/8/8/8/QQQQKQQQ b - - 0 1", -4 * 2032 },
  };
  for (const auto& c : cases) {
    PlayedBoard pb(c.fen);
    // The helper is held to the literal values as well, since the game test below has only the
    // helper to compare with.
    EXPECT_EQ(expectedValue(pb.board), c.value) << c.fen;
    EXPECT_EQ(nnueEvaluate(pb.board), c.value) << c.fen;
  }
}

TEST_F(ConstructedNetworkTest, ValueFollowsTheCountThroughAGame) {
  PlayedBoard pb("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  TestRandom rng(5);
  for (int ply = 0; ply < 80; ++ply) {
    const LegalMoveList moves(pb.board);
    // Mate or stalemate ends the game early and would otherwise make the modulo below divide by
    // zero.
    if (moves.size() == 0) break;
    pb.play(moves.moves[rng.next() % moves.size()].move);
    ASSERT_EQ(nnueEvaluate(pb.board), expectedValue(pb.board)) << pb.board.toFen();
  }
}

}  // namespace
