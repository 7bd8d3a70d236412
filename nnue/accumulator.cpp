#include "nnue/accumulator.h"

void rebuildAccumulator(const TransformerParameters& t, const Board& b) {
  rebuildAccumulatorWith<ActiveKernels>(t, b);
}

void updateAccumulatorIncremental(const TransformerParameters& t, const Board& b) {
  updateAccumulatorIncrementalWith<ActiveKernels>(t, b);
}
