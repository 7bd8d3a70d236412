/*
 * Keeps search results in buckets of three entries and manages the memory behind them. lookup
 * picks an entry for a key, either a hit or one to overwrite, and the caller fills it through
 * store. Both write the current generation into entries, by which lookup later judges age and
 * hashfull counts. The table has no buckets until resize has run; resize ends in clear, which
 * zeroes them with several threads.
 */
#include "search/tt.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/native_thread.h"
#include "platform/numa.h"
#include "platform/output.h"
#include "platform/prefetch.h"
#include "protocol/options.h"

TranspositionTable transpositionTable;

namespace {

// Threads above which the clear tasks, like search threads, bind to a node.
constexpr size_t kBindingThreadCount = 8;

struct ClearTask {
  HashBucket* buckets;
  uint64_t bucketCount;
  size_t tasks;
  size_t index;
};

void runClearTask(void* argument) {
  const ClearTask& task = *static_cast<const ClearTask*>(argument);
  // Binding precedes the writes because Linux by default places a fresh page on the memory node of
  // the thread that first touches it.
  if (task.tasks > kBindingThreadCount)
    bindThreadToGroup(task.index);
  uint64_t start = 0, length = 0;
  clearSlice(task.bucketCount, task.tasks, task.index, start, length);
  std::memset(static_cast<void*>(task.buckets + start), 0, size_t(length) * sizeof(HashBucket));
}

void releaseOrDie(LargePageBlock& block) {
  int errorCode = 0;
  if (!freeLargePages(block, errorCode)) {
    std::cerr << "Failed to free transposition table. Error code: 0x" << std::hex << errorCode << std::dec
              << std::endl;
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace

void prefetchHashBucket(Key key) { prefetch(transpositionTable.bucketFor(key)); }

void clearSlice(uint64_t bucketCount, size_t tasks, size_t index, uint64_t& start, uint64_t& length) {
  // tasks must be at least 1. For 10 buckets and 3 tasks the stride is 3, and the slices cover
  // 0-2, 3-5 and 6-9.
  const uint64_t stride = uint64_t(double(bucketCount) / double(tasks));
  start = stride * index;
  length = index == tasks - 1 ? bucketCount - start : stride;
}

TranspositionTable::~TranspositionTable() { releaseOrDie(rawMemory); }

void HashEntry::store(Key key, Value v, bool pv, Bound b, int depth, Move m, Value eval) {
  const uint16_t key16 = uint16_t(key);
  const bool otherPosition = key16 != load(keyCheck);

  // A store without a move keeps the move already stored for the position.
  if (m || otherPosition)
    save(move16, uint16_t(m));

  // Over a stored depth of 10 (byte 17), a bound at depth 6 (byte 13) is dropped and one at depth
  // 7 goes in. The move was written above, so even a dropped result can refresh it.
  if (b != BoundExact && !otherPosition && depth + kDepthByteOffset <= int(load(depthByte)) - 4)
    return;

  save(keyCheck, key16);
  save(depthByte, uint8_t(depth + kDepthByteOffset));
  save(value16, uint16_t(v));
  save(staticEval16, uint16_t(eval));
  save(genBound, uint8_t((int(pv) << 2) | b | transpositionTable.generation));
}

HashEntry* TranspositionTable::lookup(Key key, bool& found) const {
  HashEntry* const entries = bucketFor(key);
  const uint16_t key16 = uint16_t(key);

  for (int i = 0; i < 3; ++i) {
    HashEntry& e = entries[i];
    const uint8_t depthByte = HashEntry::load(e.depthByte);
    if (HashEntry::load(e.keyCheck) == key16 || depthByte == 0) {
      HashEntry::save(e.genBound, uint8_t((HashEntry::load(e.genBound) & 7) | generation));
      // Zeroed memory matches a key whose low 16 bits are 0, so the depth byte, not the key,
      // decides whether this is a hit.
      found = depthByte != 0;
      return &e;
    }
  }

  // The worth of an entry is its depth less 8 per generation of age; the 7
  // in 263 keeps the pv and bound bits from borrowing into the age.
  auto worth = [this](const HashEntry& e) {
    // The 256 in 263 lets the age wrap: generation 8 against a byte of 255 (generation 248) gives
    // 16, two generations. With depth byte 20 that entry is worth 4 and goes before a current one
    // at 5.
    return int(HashEntry::load(e.depthByte)) - ((263 + generation - HashEntry::load(e.genBound)) & 0xF8);
  };
  HashEntry* victim = &entries[0];
  for (int i = 1; i < 3; ++i)
    if (worth(*victim) > worth(entries[i]))
      victim = &entries[i];
  found = false;
  return victim;
}

void TranspositionTable::resize(size_t mib) {
  releaseOrDie(rawMemory);
  buckets = nullptr;
  bucketCount = 0;

  const uint64_t bytes = uint64_t(mib) << 20;
  LargePageBlock block;
  // The first test catches bits lost in the shift, the second a size beyond size_t, such as 4096
  // MiB in a 32-bit build.
  if (bytes >> 20 == mib && bytes <= SIZE_MAX)
    block = allocLargePages(size_t(bytes));

#if defined(TORVANE_IS_64BIT)
  // The first allocation happens at start-up, before the controller has said anything.
  if (firstAllocationDone)
    std::cout << syncOut << "info string Hash table allocation: Linux huge pages "
              << (block.largePages ? "used." : "not used.") << std::endl
              << syncEnd;
#endif
  firstAllocationDone = true;

  if (!block.address) {
    std::cerr << "Failed to allocate " << mib << "MB for transposition table." << std::endl;
    std::exit(EXIT_FAILURE);
  }

  rawMemory = block;
  buckets = static_cast<HashBucket*>(block.address);
  bucketCount = bytes / sizeof(HashBucket);
  clear();
}

void TranspositionTable::clear() {
  // Whole threads only: a fractional "Threads" value counts as its integer part.
  size_t tasks = size_t(optionTable.asNumber("Threads"));
  if (tasks == 0)
    tasks = 1;

  std::vector<ClearTask> work(tasks);
  std::vector<NativeThread> workers(tasks);
  for (size_t i = 0; i < tasks; ++i) {
    work[i] = ClearTask{buckets, bucketCount, tasks, i};
    if (!workers[i].start(runClearTask, &work[i], 0))
      runClearTask(&work[i]);  // no thread to spare: zero the slice here
  }
  for (NativeThread& worker : workers)
    worker.join();
}

int TranspositionTable::hashfull() const {
  int count = 0;
  for (uint64_t i = 0; i < 1000 && i < bucketCount; ++i)
    for (const HashEntry& e : buckets[i].entries)
      count += HashEntry::load(e.depthByte) != 0 && (HashEntry::load(e.genBound) & 0xF8) == generation;
  // 1000 buckets hold 3000 entries, so 1500 current ones give 500.
  return count / 3;
}
