#include "nnue/accumulator.h"

#include <cstring>

#include "nnue/network.h"

namespace {

// The state check's comparison: a computed accumulator holds the sums of the
// network in use, as a rebuild from scratch with the scalar kernels gives them.
bool accumulatorMatchesRebuild(const Board& b) {
  const TransformerParameters* t = networkBlocks.transformer;
  if (!t)
    return true;
  alignas(64) int16_t fresh[kHalfDimensions];
  for (Color p : { WHITE, BLACK }) {
    rebuildHalf<ScalarKernels>(*t, b, p, fresh);
    if (std::memcmp(fresh, b.currentState()->accumulator.sums[p], sizeof(fresh)))
      return false;
  }
  return true;
}

[[maybe_unused]] const bool accumulatorCheckInstalled = (accumulatorCheck = accumulatorMatchesRebuild, true);

}  // namespace

void rebuildAccumulator(const TransformerParameters& t, const Board& b) {
  rebuildAccumulatorWith<ActiveKernels>(t, b);
}

void updateAccumulatorIncremental(const TransformerParameters& t, const Board& b) {
  updateAccumulatorIncrementalWith<ActiveKernels>(t, b);
}

void computeAccumulator(const TransformerParameters& t, const Board& b) { computeAccumulatorWith<ActiveKernels>(t, b); }
