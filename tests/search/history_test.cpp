/*
 * Tests the history statistics: the bonus for a depth, the entry that takes bonuses without
 * leaving its bound, and the tables made of such entries.
 */
#include "search/history.h"

#include <gtest/gtest.h>

#include "support/test_random.h"

namespace {

// Up to depth 13 the bonus is 17 * d * d + 134 * d - 134: depth 2 gives 68 + 268 - 134 = 202.
TEST(HistoryBonus, QuadraticUpToDepthThirteenThenSmall) {
  struct {
    int depth, bonus;
  } cases[] = {{1, 17}, {2, 202}, {13, 4481}, {14, 29}, {40, 29}, {0, -134}};
  for (const auto& c : cases)
    EXPECT_EQ(historyBonus(c.depth), c.bonus) << c.depth;
}

// An update adds bonus - entry * |bonus| / limit. At the limit a further +100 adds 100 - 100 = 0,
// while -100 takes off 200.
TEST(HistoryEntry, UpdateSaturatesAtTheTableBound) {
  HistoryEntry<kQuietHistoryLimit> entry;
  entry = int16_t(10692);
  entry.update(100);
  EXPECT_EQ(int(entry), 10692);
  entry.update(-100);
  EXPECT_EQ(int(entry), 10492);
  entry = int16_t(-500);
  entry.update(-300);  // -500 - 300 - (-500 * 300) / 10692, truncated toward zero
  EXPECT_EQ(int(entry), -500 - 300 + 14);
}

TEST(HistoryEntry, StaysWithinItsBoundForAnyBonusUpToIt) {
  TestRandom random(7);
  HistoryEntry<kFollowUpHistoryLimit> follow;
  HistoryEntry<kCaptureHistoryLimit> capture;
  follow = int16_t(0);
  capture = int16_t(0);
  for (int i = 0; i < 100000; ++i) {
    const int b = random.range(-kFollowUpHistoryLimit, kFollowUpHistoryLimit);
    follow.update(b);
    // A third of the bonus, because an entry keeps its bound for bonuses no larger than its own
    // limit.
    capture.update(b / 3);
    ASSERT_LE(std::abs(int(follow)), kFollowUpHistoryLimit);
    ASSERT_LE(std::abs(int(capture)), kCaptureHistoryLimit);
  }
}

TEST(HistoryTables, ShapesAndClearing) {
  static CaptureHistory table;
  table[W_KNIGHT][SQ_E5][ROOK].update(4000);
  EXPECT_EQ(int(table[W_KNIGHT][SQ_E5][ROOK]), 4000);
  table.clear();
  EXPECT_EQ(int(table[W_KNIGHT][SQ_E5][ROOK]), 0);
  static ReplyMoveTable replies;
  replies.fill(makeMove(SQ_E2, SQ_E4));
  EXPECT_EQ(replies[B_KING][SQ_H8], makeMove(SQ_E2, SQ_E4));
  EXPECT_EQ(sizeof(QuietHistory), size_t(2 * 4096 * 2));
  EXPECT_EQ(sizeof(CaptureHistory), size_t(16 * 64 * 8 * 2));
}

}  // namespace
