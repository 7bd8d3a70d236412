// The transposition table: the one hash table of search results shared by
// every search thread.
//
// Sharing: all search threads look up and store entries at the same time
// without any lock. Every field access is a relaxed atomic access, so a
// reader may see fields of two different stores mixed in one entry; callers
// check a stored move for legality before they play it. resize and clear run
// on the command thread while no search runs (the thread pool waits for the
// main search thread before it has the table resized or cleared); the generation is advanced by the main search thread
// at a search start before any helper is woken.
//
// Failure: memory that cannot be obtained or released is fatal (a message on
// the error stream, exit code 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/types.h"
#include "platform/memory.h"

// The high 64 bits of the 128-bit product a * b: maps a key onto [0, b).
inline uint64_t mulHi64Portable(uint64_t a, uint64_t b) {
  const uint64_t aLow = uint32_t(a), aHigh = a >> 32, bLow = uint32_t(b), bHigh = b >> 32;
  const uint64_t middle = aHigh * bLow + ((aLow * bLow) >> 32);
  const uint64_t cross = aLow * bHigh + uint32_t(middle);
  return aHigh * bHigh + (middle >> 32) + (cross >> 32);
}

// 64-bit builds use the compiler's 128-bit product; 32-bit builds have none.
inline uint64_t mulHi64(uint64_t a, uint64_t b) {
#if defined(TORVANE_IS_64BIT) && defined(__SIZEOF_INT128__)
  return uint64_t((unsigned __int128)a * (unsigned __int128)b >> 64);
#else
  return mulHi64Portable(a, b);
#endif
}

enum Bound : int { BoundNone = 0, BoundUpper = 1, BoundLower = 2, BoundExact = BoundUpper | BoundLower };

// Stored depths are offset so that 0 marks an empty entry; every stored depth is at least -6.
constexpr int kDepthByteOffset = 7;

// 10 bytes: the low 16 bits of the key, depth + 7, generation / pv flag /
// bound, move, value (converted for storage by the caller), static evaluation.
struct HashEntry {
  Move move() const { return Move(load(move16)); }
  Value value() const { return Value(int16_t(load(value16))); }
  Value staticEval() const { return Value(int16_t(load(staticEval16))); }
  int depth() const { return int(load(depthByte)) - kDepthByteOffset; }
  Bound bound() const { return Bound(load(genBound) & 3); }
  bool isPv() const { return load(genBound) & 4; }

  // Writes a search result under the overwrite rule: the move whenever one is
  // given or the position differs; the rest only for an exact bound, another
  // position, or a depth not 4 or more below the stored one.
  void store(Key key, Value v, bool pv, Bound b, int depth, Move m, Value eval);

  template <typename T>
  static T load(const T& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
  template <typename T>
  static void save(T& field, T v) { __atomic_store_n(&field, v, __ATOMIC_RELAXED); }

  uint16_t keyCheck;
  uint8_t depthByte;
  uint8_t genBound;  // bits 3-7 generation, bit 2 pv flag, bits 0-1 bound
  uint16_t move16;
  uint16_t value16;
  uint16_t staticEval16;
};

// Three entries and two spare bytes: two buckets fill one cache line.
struct HashBucket {
  HashEntry entries[3];
  char padding[2];
};

static_assert(sizeof(HashEntry) == 10, "a hash entry is 10 bytes");
static_assert(sizeof(HashBucket) == 32, "a hash bucket is 32 bytes");

class TranspositionTable {
 public:
  TranspositionTable() = default;
  TranspositionTable(const TranspositionTable&) = delete;
  TranspositionTable& operator=(const TranspositionTable&) = delete;
  ~TranspositionTable();

  // The entry that holds `key` (found = true), or the empty entry or the
  // least worthy entry of its bucket that the caller should overwrite
  // (found = false). A hit and an empty entry are stamped with the current
  // generation.
  HashEntry* lookup(Key key, bool& found) const;

  // First entry of the key's bucket, for the prefetch hint before a move.
  HashEntry* bucketFor(Key key) const {
    return &buckets[size_t(mulHi64(key, bucketCount))].entries[0];
  }

  // Releases the table and allocates `mib` MiB, then clears it; no search may
  // run (ThreadPool::resizeHash waits for it). Every call after the first
  // prints whether huge pages were used (64-bit builds).
  void resize(size_t mib);
  // Zeroes the table, one temporary thread per "Threads".
  void clear();
  // Per mille of the first 1000 buckets' entries that belong to the current generation.
  int hashfull() const;

  // Called once per search start by the main search thread.
  void advanceGeneration() { generation = uint8_t(generation + 8); }
  uint8_t currentGeneration() const { return generation; }

  // Fields in the order of the table record.
  uint64_t bucketCount = 0;
  HashBucket* buckets = nullptr;
  LargePageBlock rawMemory;
  uint8_t generation = 0;  // always a multiple of 8

 private:
  bool firstAllocationDone = false;
};

extern TranspositionTable transpositionTable;

// The prefetch hint for a key's bucket (also the board's null-move hook).
void prefetchHashBucket(Key key);

// The buckets [start, start + length) that clear task `index` of `tasks`
// zeroes: equal strides, the last task takes the remainder.
void clearSlice(uint64_t bucketCount, size_t tasks, size_t index, uint64_t& start, uint64_t& length);
