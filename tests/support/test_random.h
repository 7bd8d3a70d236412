// The one random source of the tests: the engine's own xorshift64* generator
// (Prng), with a uniform range on top. A fixed seed gives a fixed sequence, so
// every "random" case is the same on every run.
#pragma once

#include <cstdint>

#include "board/bitboard.h"

class TestRandom {
 public:
  // xorshift stays at zero from a zero state, so seed 0 is taken as 1.
  explicit TestRandom(uint64_t seed) : prng(seed ? seed : 1) {}

  uint64_t next() { return prng.rand64(); }
  // Uniform in [lo, hi].
  int range(int lo, int hi) { return int(int64_t(lo) + int64_t(next() % uint64_t(int64_t(hi) - lo + 1))); }

 private:
  Prng prng;
};
