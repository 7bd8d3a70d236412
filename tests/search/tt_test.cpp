/*
 * Checks how the transposition table places, refreshes, replaces and counts entries, using the
 * global table shrunk to 1 MiB. Keys are built to land in a chosen bucket; lookup then yields an
 * entry, and the entry's own store decides what to write. Some tests edit the raw bucket fields
 * directly. Two tests without the fixture cover the high half of a 64-bit product and the split of
 * the table among clearing tasks.
 */
#include "search/tt.h"

#include <gtest/gtest.h>

#include "frontend/engine_environment.h"

namespace {

// A 1 MiB table (32768 buckets): keys that differ only in their low 16 bits
// share a bucket, since the bucket index is the key's top 15 bits.
class TranspositionTableTest : public ::testing::Test {
 protected:
  void SetUp() override { tt.resize(1); }
  void TearDown() override { tt.resize(16); }

  // The shift leaves 15 bits for bucket, so it must stay below 32768. The constant fills bits 16
  // to 34, clear of both the index and the low 16 bits, which entries keep as keyCheck.
  static Key keyInBucket(uint64_t bucket, uint16_t low) { return (bucket << 49) | (0x5A5A5ull << 16) | low; }

  HashEntry* store(Key key, int depth, Bound bound = BoundLower, Move m = MOVE_NONE, Value v = 0) {
    bool found = false;
    HashEntry* e = tt.lookup(key, found);
    e->store(key, v, false, bound, depth, m, 0);
    return e;
  }

  TranspositionTable& tt = transpositionTable;
};

TEST_F(TranspositionTableTest, SizeInMebibytesGivesThirtyTwoByteBuckets) {
  EXPECT_EQ(tt.bucketCount, 32768u);
  tt.resize(16);
  EXPECT_EQ(tt.bucketCount, 524288u);
}

TEST_F(TranspositionTableTest, LookupInACleanTableGivesEntryZeroStamped) {
  tt.advanceGeneration();
  const Key key = keyInBucket(77, 0x1234);
  bool found = true;
  HashEntry* e = tt.lookup(key, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(e, tt.bucketFor(key));
  EXPECT_EQ(e->genBound & 0xF8, tt.generation);
}

TEST_F(TranspositionTableTest, HitIsFoundAndMovesToTheCurrentGeneration) {
  const Key key = keyInBucket(5, 0xBEEF);
  store(key, 9, BoundExact, makeMove(SQ_E2, SQ_E4), 123);
  tt.advanceGeneration();
  EXPECT_EQ(tt.hashfull(), 0);

  bool found = false;
  const HashEntry* e = tt.lookup(key, found);
  ASSERT_TRUE(found);
  EXPECT_EQ(e->depth(), 9);
  EXPECT_EQ(e->bound(), BoundExact);
  EXPECT_EQ(e->move(), makeMove(SQ_E2, SQ_E4));
  EXPECT_EQ(e->value(), 123);
  EXPECT_EQ(e->genBound & 0xF8, tt.generation);
  EXPECT_EQ(tt.hashfull(), 0);  // one entry of 3000 is below one per mille
}

// All stores use one key, so lookup returns the same entry and e can be checked after each.
// MOVE_NONE never replaces a stored move here.
TEST_F(TranspositionTableTest, ShallowStoreForTheSamePositionKeepsTheEntry) {
  const Key key = keyInBucket(9, 0x0101);
  HashEntry* e = store(key, 10, BoundLower, makeMove(SQ_E2, SQ_E4), 50);

  store(key, 6, BoundUpper, makeMove(SQ_D2, SQ_D4), -7);  // 4 below: only the move changes
  EXPECT_EQ(e->depth(), 10);
  EXPECT_EQ(e->bound(), BoundLower);
  EXPECT_EQ(e->value(), 50);
  EXPECT_EQ(e->move(), makeMove(SQ_D2, SQ_D4));

  store(key, 7, BoundUpper, MOVE_NONE, -7);  // 3 below: written, the move stays
  EXPECT_EQ(e->depth(), 7);
  EXPECT_EQ(e->bound(), BoundUpper);
  EXPECT_EQ(e->value(), -7);
  EXPECT_EQ(e->move(), makeMove(SQ_D2, SQ_D4));

  store(key, 1, BoundExact, MOVE_NONE, 99);  // an exact bound is always written
  EXPECT_EQ(e->depth(), 1);
  EXPECT_EQ(e->value(), 99);
}

TEST_F(TranspositionTableTest, StoreForAnotherPositionWritesEverything) {
  const Key first = keyInBucket(3, 0x0001), second = keyInBucket(3, 0x0002);
  HashEntry* e = store(first, 20, BoundExact, makeMove(SQ_E2, SQ_E4), 5);
  // Stored straight through e, since a lookup of the second key would offer an empty entry of the
  // bucket. For the same key a depth 26 lower without an exact bound would be refused; here it is
  // written, and MOVE_NONE erases the old move.
  e->store(second, -3, true, BoundUpper, -6, MOVE_NONE, 11);
  EXPECT_EQ(e->keyCheck, 0x0002);
  EXPECT_EQ(e->depth(), -6);
  EXPECT_EQ(e->move(), MOVE_NONE);
  EXPECT_EQ(e->value(), -3);
  EXPECT_EQ(e->staticEval(), 11);
  EXPECT_TRUE(e->isPv());
}

TEST_F(TranspositionTableTest, FullBucketReplacesTheLeastWorthyEntry) {
  const uint64_t bucket = 11;
  HashEntry* entries = tt.bucketFor(keyInBucket(bucket, 0));
  bool found = true;

  // Equal worth: entry 0.
  for (uint16_t i = 1; i <= 3; ++i)
    store(keyInBucket(bucket, i), 8);
  EXPECT_EQ(tt.lookup(keyInBucket(bucket, 9), found), &entries[0]);
  EXPECT_FALSE(found);

  // The shallowest entry.
  tt.clear();
  store(keyInBucket(bucket, 1), 10);
  store(keyInBucket(bucket, 2), 5);
  store(keyInBucket(bucket, 3), 8);
  // Key i went into entry i - 1, so the depths are 10, 5 and 8 and the middle entry is offered.
  EXPECT_EQ(tt.lookup(keyInBucket(bucket, 9), found), &entries[1]);
  EXPECT_EQ(entries[1].keyCheck, 2);  // the victim is left for the caller to overwrite
}

TEST_F(TranspositionTableTest, AgeCostsEightPerGenerationModuloThirtyTwo) {
  const uint64_t bucket = 21;
  HashEntry* entries = tt.bucketFor(keyInBucket(bucket, 0));
  store(keyInBucket(bucket, 1), 40, BoundExact);
  // Each step adds 8 to the generation, so 31 steps give an age of 248 and a 32nd wraps at 256 to
  // 0. Depths enter the sums below with 7 added: 40 counts as 47 and 20 as 27.
  for (int i = 0; i < 31; ++i)
    tt.advanceGeneration();
  store(keyInBucket(bucket, 2), 20);
  store(keyInBucket(bucket, 3), 20);

  bool found = true;
  // 31 generations old: 47 - 248 against 27.
  EXPECT_EQ(tt.lookup(keyInBucket(bucket, 9), found), &entries[0]);
  // One more and the age wraps to 0 again: 47 against 27 - 8.
  tt.advanceGeneration();
  // Entries 1 and 2 tie at 19, and the earlier one is taken.
  EXPECT_EQ(tt.lookup(keyInBucket(bucket, 9), found), &entries[1]);
}

TEST_F(TranspositionTableTest, HashfullCountsCurrentEntriesOfTheFirstThousandBuckets) {
  EXPECT_EQ(tt.hashfull(), 0);
  for (uint64_t i = 0; i < 1000; ++i)
    for (HashEntry& e : tt.buckets[i].entries) {
      e.depthByte = 1;
      e.genBound = tt.generation;
    }
  EXPECT_EQ(tt.hashfull(), 1000);
  // A depthByte of 0 makes this entry empty, and the next line moves another to a different
  // generation. That leaves 2998 of 3000 entries, and 2998 / 3 rounds down to 999.
  tt.buckets[0].entries[0].depthByte = 0;
  tt.buckets[1].entries[0].genBound = uint8_t(tt.generation + 8);
  tt.buckets[2].entries[0].genBound = uint8_t(tt.generation | BoundExact | 4);  // pv and bound don't matter
  EXPECT_EQ(tt.hashfull(), 999);
  tt.advanceGeneration();
  EXPECT_EQ(tt.hashfull(), 0);
  tt.clear();
  tt.advanceGeneration();
  tt.advanceGeneration();  // back to the generation of the filled entries: all zeroed
  EXPECT_EQ(tt.hashfull(), 0);
}

TEST(BucketIndex, PortableHighProductMatchesTheWideOne) {
  const uint64_t values[] = {0, 1, 2, 0xFFFFFFFFull, 0x100000000ull, 0x8000000000000000ull, ~0ull,
                             0x9E3779B97F4A7C15ull, 0x123456789ABCDEF0ull, 524288, 32768};
  for (uint64_t a : values)
    for (uint64_t b : values) {
#if defined(__SIZEOF_INT128__)
      EXPECT_EQ(mulHi64Portable(a, b), uint64_t((unsigned __int128)a * b >> 64)) << a << " * " << b;
#endif
      EXPECT_EQ(mulHi64Portable(a, b), mulHi64Portable(b, a));
    }
  // (2^64 - 1)^2 is 2^128 - 2^65 + 1, whose high half is 2^64 - 2. In the next check 2^63 * 4 is
  // 2^65, whose high half is 2.
  EXPECT_EQ(mulHi64Portable(~0ull, ~0ull), ~0ull - 1);
  EXPECT_EQ(mulHi64Portable(0x8000000000000000ull, 4), 2u);
}

TEST(ClearSlice, LastTaskTakesTheRemainder) {
  // With more tasks than buckets the common slice, 3 / 4, is 0: the first three tasks clear
  // nothing and the last clears all three buckets.
  struct {
    uint64_t buckets;
    size_t tasks;
    uint64_t starts[4];
    uint64_t lengths[4];
  } cases[] = {
      {10, 3, {0, 3, 6}, {3, 3, 4}},
      {10, 1, {0}, {10}},
      {32768, 4, {0, 8192, 16384, 24576}, {8192, 8192, 8192, 8192}},
      {3, 4, {0, 0, 0, 0}, {0, 0, 0, 3}},
  };
  for (const auto& c : cases)
    for (size_t i = 0; i < c.tasks; ++i) {
      uint64_t start = 99, length = 99;
      clearSlice(c.buckets, c.tasks, i, start, length);
      EXPECT_EQ(start, c.starts[i]) << c.buckets << "/" << c.tasks << " task " << i;
      EXPECT_EQ(length, c.lengths[i]) << c.buckets << "/" << c.tasks << " task " << i;
    }
}

TEST_F(TranspositionTableTest, ClearWithSeveralThreadsZeroesEveryBucket) {
  // A fractional thread count clears with its whole part, the last task
  // taking the remainder, and never writes past the table.
  optionTable.find("Threads")->assign("2.5");
  tt.resize(1);
  for (uint64_t i = 0; i < tt.bucketCount; ++i)
    tt.buckets[i].entries[2].depthByte = 5;
  tt.clear();
  uint64_t dirty = 0;
  for (uint64_t i = 0; i < tt.bucketCount; ++i)
    dirty += tt.buckets[i].entries[2].depthByte != 0;
  EXPECT_EQ(dirty, 0u);
  // The fixture's TearDown restores only the table size, so the option is put back here.
  optionTable.find("Threads")->assign("1");
}

}  // namespace
