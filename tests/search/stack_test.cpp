// Value conversions, the draw value, the base reduction, node claims and the
// initial search stack.
#include "search/stack.h"

#include <gtest/gtest.h>

#include "frontend/engine_environment.h"

namespace {

// A score counts plies from the root, a stored one from the node. Mate in 5 seen at ply 3 is
// stored as mate in 2, and reading it back at ply 3 gives 5 again. Tablebase scores shift the same
// way, but values up to kValueEvalLimit do not move.
TEST(ValueConversion, MateScoresAreStoredRelativeToTheNode) {
  struct {
    Value v;
    int ply;
    Value stored;
  } cases[] = {
      {mateIn(5), 3, mateIn(2)},      {matedIn(7), 4, matedIn(3)},   {kValueTbWin - 2, 2, kValueTbWin},
      {kValueEvalLimit, 9, kValueEvalLimit}, {-kValueEvalLimit, 9, -kValueEvalLimit}, {0, 100, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valueToHash(c.v, c.ply), c.stored) << c.v;
    // With the halfmove clock at 0, the fifty-move limit does not interfere, so the round trip
    // must be exact.
    EXPECT_EQ(valueFromHash(c.stored, c.ply, 0), c.v) << c.v;
  }
}

// A stored mate is believed only if its distance from the node fits into 99 less the clock. At
// clock 90 only 9 plies remain, so a mate in 10 reads as kValueTbWin, with no shift by the ply.
// kValueNone passes through unchanged.
TEST(ValueConversion, UnreachableMatesReadAsTheBestNonMateScore) {
  struct {
    Value stored;
    int ply, halfmoveClock;
    Value read;
  } cases[] = {
      // A mate 10 plies away from the node with 89 plies of the counter used: 99 - 89 = 10 is enough.
      {mateIn(10), 2, 89, mateIn(12)},
      {mateIn(10), 2, 90, kValueTbWin},
      {matedIn(10), 2, 90, -kValueTbWin},
      {matedIn(10), 2, 89, matedIn(12)},
      // Tablebase values only move by the ply.
      {kValueTbWin, 5, 99, kValueTbWin - 5},
      {-kValueTbWin, 5, 99, -kValueTbWin + 5},
      {kValueNone, 7, 0, kValueNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valueFromHash(c.stored, c.ply, c.halfmoveClock), c.read) << c.stored << " clock " << c.halfmoveClock;
}

TEST(DrawValue, FollowsTheParityOfTheNodeCount) {
  Thread* main = threadPool.main();
  ASSERT_NE(main, nullptr);
  Thread& thread = *main;
  thread.nodeCount = 6;
  EXPECT_EQ(drawValue(thread), -1);
  thread.nodeCount = 7;
  EXPECT_EQ(drawValue(thread), 1);
  // The count lives on the shared main thread, so it is put back to zero.
  thread.nodeCount = 0;
}

// The two table entries are multiplied, 509 is added and the sum is divided by 1024, rounding
// down. Without improvement, a product above 894 adds one more. For depth 3 and move 10, 24 x 50 =
// 1200 gives 1709 / 1024 = 1, or 2 when not improving.
TEST(BaseReduction, GrowsWithDepthAndMoveNumber) {
  // One thread: reductionTable[2, 3, 10] = 15, 24, 50.
  struct {
    bool improving;
    int depth, moveCount, reduction;
  } cases[] = {
      {true, 2, 2, 0},   {false, 2, 2, 0},    // 225: below both thresholds
      {true, 3, 3, 1},   {false, 3, 3, 1},    // 576 + 509 >= 1024, 576 <= 894
      {true, 3, 10, 1},  {false, 3, 10, 2},   // 1200 > 894 without improvement
      {true, 10, 10, 2}, {false, 10, 10, 3},  // 2500
      {true, 1, 30, 0},                       // ln 1 = 0
  };
  // The table figures above hold for one thread, so another pool size would make the expected
  // reductions meaningless.
  ASSERT_EQ(threadPool.size(), 1u);
  for (const auto& c : cases)
    EXPECT_EQ(baseReduction(c.improving, c.depth, c.moveCount), c.reduction)
        << c.depth << "/" << c.moveCount << (c.improving ? " improving" : "");
}

class NodeClaimTest : public ::testing::Test {
 protected:
  // The low ten bits of a key choose its slot, so `slot` must stay below 1024 or it would spill
  // into `high`. Two keys with the same slot and different `high` collide.
  static Key keyInSlot(int slot, Key high) { return (high << 10) | Key(slot); }
  // Only the address matters here. The storage holds no Thread, so nothing may read through this
  // pointer.
  const Thread* other = reinterpret_cast<const Thread*>(&otherStorage);
  const Thread& self = *threadPool.main();
  alignas(64) char otherStorage[64] = {};
};

TEST_F(NodeClaimTest, AFreeSlotIsTakenAndFreedAtScopeEnd) {
  const Key key = keyInSlot(17, 0xABC);
  {
    // The inner block ends the claim's lifetime before the owner is checked again.
    NodeClaimScope claim;
    claim.claim(self, key);
    EXPECT_TRUE(claim.claimed());
    EXPECT_FALSE(claim.claimedByOther());
    EXPECT_EQ(nodeClaims[17].owner.load(), &self);
    EXPECT_EQ(nodeClaims[17].key.load(), key);
  }
  EXPECT_EQ(nodeClaims[17].owner.load(), nullptr);
}

TEST_F(NodeClaimTest, ASlotHeldElsewhereCountsOnlyForTheSamePositionOfAnotherThread) {
  const Key key = keyInSlot(40, 0x123);
  nodeClaims[40].owner = other;
  nodeClaims[40].key = key;
  // In order: the same position held by another thread, a different position that merely shares
  // the slot, and the same position held by the claiming thread itself. Only the first counts as
  // claimed by another.
  struct {
    const Thread* holder;
    Key claimed;
    bool byOther;
  } cases[] = {{other, key, true}, {other, keyInSlot(40, 0x999), false}, {&self, key, false}};
  for (const auto& c : cases) {
    nodeClaims[40].owner = c.holder;
    NodeClaimScope claim;
    claim.claim(self, c.claimed);
    // The slot is occupied in each case, so the claim fails and the scope's end must not free it,
    // even when the holder is the same thread.
    EXPECT_FALSE(claim.claimed());
    EXPECT_EQ(claim.claimedByOther(), c.byOther);
  }
  // The holder's slot stays as it was.
  EXPECT_EQ(nodeClaims[40].owner.load(), &self);
  // The claim table is global, so the slot filled by hand must be emptied by hand.
  nodeClaims[40].owner = nullptr;
}

TEST(SearchStack, FramesStartZeroedWithSentinelRowsAboveTheRoot) {
  Thread& thread = *threadPool.main();
  static SearchStack stack;
  // Static storage starts out as zeros, which would hide a field that reset leaves untouched. The
  // filler makes the zero checks below depend on reset.
  std::memset(static_cast<void*>(&stack), 0x5A, sizeof(stack));
  stack.reset(thread);
  const PieceTargetHistory* sentinel = &thread.followUpHistory[0][0][NO_PIECE][SQ_A1];
  for (int i = 0; i < params::kFramesAboveRoot; ++i)
    EXPECT_EQ(stack.frames[i].followUpRow, sentinel);
  EXPECT_EQ(stack.root(), &stack.frames[7]);
  EXPECT_EQ(stack.root()->line, stack.rootLine);
  EXPECT_EQ(stack.root()->ply, 0);
  // Frames deep below the root hold defined values too (their staticEval is
  // read before the node that uses them sets it).
  for (int i = params::kFramesAboveRoot; i < params::kStackSize; ++i) {
    EXPECT_EQ(stack.frames[i].staticEval, 0) << i;
    EXPECT_EQ(stack.frames[i].move, MOVE_NONE) << i;
  }
  // The sentinel row reads -1 after a clear of the histories.
  EXPECT_EQ(int((*sentinel)[W_PAWN][SQ_E4]), -1);
}

}  // namespace
